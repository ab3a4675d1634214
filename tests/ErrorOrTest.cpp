// The service's result type: TRY hands a failure up unchanged, its errno
// with it, and hands a value (one that only moves) on to the caller.

#include "base/ErrorOr.h"

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

namespace {

ErrorOr<std::unique_ptr<int>> made(int errorNumber)
{
    if (errorNumber)
        return Error::fromErrno(errorNumber, QStringLiteral("Cannot open /x"));
    return std::make_unique<int>(7);
}

ErrorOr<void> checked(int errorNumber)
{
    if (errorNumber)
        return Error::fromErrno(errorNumber, QStringLiteral("Cannot sync /x"));
    return {};
}

// Two steps, each through TRY: the first failure ends it.
ErrorOr<int> both(int openErrno, int syncErrno)
{
    std::unique_ptr<int> value = TRY(made(openErrno));
    TRY(checked(syncErrno));
    return *value;
}

} // namespace

TEST(ErrorOr, TryHandsTheFirstFailureUpWithItsErrno)
{
    struct Case {
        int openErrno, syncErrno;
        int wantErrno;
        QString wantText;
    };
    const Case cases[] = {
        {0, 0, 0, {}},
        {ENOENT, ENOSPC, ENOENT, QStringLiteral("Cannot open /x: No such file or directory")},
        {0, ENOSPC, ENOSPC, QStringLiteral("Cannot sync /x: No space left on device")},
    };
    for (const Case &c : cases) {
        const ErrorOr<int> result = both(c.openErrno, c.syncErrno);
        ASSERT_EQ(result.isError(), c.wantErrno != 0) << c.openErrno << " " << c.syncErrno;
        if (result) {
            EXPECT_EQ(result.value(), 7);
            continue;
        }
        EXPECT_EQ(result.error().errorNumber(), c.wantErrno);
        EXPECT_EQ(result.errorText(), c.wantText);
    }
    const ErrorOr<int> plain = Error::fromText(QStringLiteral("No codec"));
    EXPECT_EQ(plain.error().errorNumber(), 0);
    EXPECT_EQ(plain.errorText(), QStringLiteral("No codec"));
}
