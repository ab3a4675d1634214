#include "capture/service/picture/Avutil.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/macros.h>
}

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

// The major version is the library's ABI: the one built against.
constexpr const char *soname = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

[[noreturn]] void cannotLoad(const char *why)
{
    std::fprintf(stderr, "zemrak: cannot load %s: %s\n", soname, why);
    std::_Exit(127);
}

template <typename Function>
void resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        cannotLoad((std::string("it has no ") + name).c_str());
}

Avutil load()
{
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        cannotLoad(::dlerror());
    Avutil f;
    resolve(library, "av_frame_alloc", f.frameAlloc);
    resolve(library, "av_frame_free", f.frameFree);
    resolve(library, "av_frame_get_buffer", f.frameGetBuffer);
    resolve(library, "av_malloc", f.malloc);
    resolve(library, "av_free", f.free);
    resolve(library, "av_image_copy", f.imageCopy);
    resolve(library, "av_image_copy_plane", f.imageCopyPlane);
    resolve(library, "av_image_fill_linesizes", f.imageFillLinesizes);
    resolve(library, "av_image_fill_pointers", f.imageFillPointers);
    resolve(library, "av_image_get_linesize", f.imageGetLinesize);
    resolve(library, "av_opt_set_int", f.optSetInt);
    resolve(library, "av_pix_fmt_count_planes", f.pixFmtCountPlanes);
    resolve(library, "av_pix_fmt_desc_get", f.pixFmtDescGet);
    resolve(library, "av_strerror", f.strerror);
    decltype(&av_log_get_level) logLevel = nullptr;
    decltype(&av_log_set_level) setLogLevel = nullptr;
    resolve(library, "av_log_get_level", logLevel);
    resolve(library, "av_log_set_level", setLogLevel);
    if (logLevel() == AV_LOG_INFO)
        setLogLevel(AV_LOG_ERROR);
    return f;
}

} // namespace

const Avutil &avutil()
{
    static std::once_flag once;
    static Avutil loaded;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}
