#include "base/ErrnoText.h"

#include <cstring>

QString errnoText(int errorNumber)
{
    char buffer[256];
    // The GNU strerror_r: it returns its text, in the buffer or a static one.
    return QString::fromLocal8Bit(::strerror_r(errorNumber, buffer, sizeof buffer));
}
