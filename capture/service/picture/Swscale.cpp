/*
 * Opens libswscale at run time and looks up the functions the program calls, all or none. The
 * first call to swscale() does this under a once flag, and the outcome, good or bad, is kept:
 * later calls return the same table, or null with the same reason, without another try.
 */
#include "capture/service/picture/Swscale.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <dlfcn.h>
#include <mutex>

namespace {

// The major version is the library's ABI: the one built against.
constexpr const char *soname = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// An empty error is what marks the functions as usable, so each failure has to set it.
struct Loaded {
    Swscale functions;
    QString error;
};

template <typename Function>
bool resolve(void *library, const char *name, Function &function, QString &error)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        error = QStringLiteral("Cannot load libswscale: %1 has no %2").arg(QLatin1String(soname), QLatin1String(name));
    return function;
}

Loaded load()
{
    Loaded loaded;
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = QStringLiteral("Cannot load libswscale: %1").arg(QString::fromLocal8Bit(::dlerror()));
        return loaded;
    }
    Swscale &f = loaded.functions;
    // The chain stops at the first missing function, so the error names that one.
    if (resolve(library, "sws_alloc_context", f.allocContext, loaded.error) &&
        resolve(library, "sws_init_context", f.initContext, loaded.error) &&
        resolve(library, "sws_freeContext", f.freeContext, loaded.error) &&
        resolve(library, "sws_getCoefficients", f.getCoefficients, loaded.error) &&
        resolve(library, "sws_setColorspaceDetails", f.setColorspaceDetails, loaded.error) &&
        resolve(library, "sws_scale", f.scale, loaded.error) &&
        resolve(library, "sws_isSupportedOutput", f.isSupportedOutput, loaded.error))
        return loaded;
    ::dlclose(library);
    // The pointers found before the missing one lead into the library just closed.
    loaded.functions = {};
    return loaded;
}

} // namespace

const Swscale *swscale(QString *error)
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.error.isEmpty()) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}
