#include "capture/service/ErrorReporter.h"

#include <cstdio>

namespace {
ErrorReporter &installed()
{
    static ErrorReporter reporter;
    return reporter;
}
} // namespace

ErrorReporter setErrorReporter(ErrorReporter reporter) { return std::exchange(installed(), std::move(reporter)); }

void reportToUser(const QString &text)
{
    if (const ErrorReporter &reporter = installed())
        reporter(text);
    else
        std::fprintf(stderr, "zemrak: %s\n", qPrintable(text));
}
