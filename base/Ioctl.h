#pragma once

#include <cerrno>
#include <sys/ioctl.h>

// An ioctl that a signal does not interrupt: 0, or the errno it failed with.
inline int xioctl(int fd, unsigned long request, void *argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}
