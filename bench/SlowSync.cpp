// Slow storage on a fast disk, for the benchmarks and the tests: with this
// library in LD_PRELOAD, every fdatasync and fsync takes ZEMRAK_SYNC_DELAY_MS
// milliseconds longer, as on an SD card, a USB stick or a network share,
// where one sync takes 50 to 500 ms.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <time.h>

namespace {

void delay()
{
    const char *value = getenv("ZEMRAK_SYNC_DELAY_MS");
    const long ms = value ? std::atol(value) : 0;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (ms > 0 && nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

using Sync = int (*)(int);

} // namespace

extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    delay();
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    delay();
    return real(fd);
}
