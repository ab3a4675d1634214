#include "capture/service/encoding/LibavModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <mutex>

namespace {

constexpr const char *moduleName = "zemrak-libav-encoders.so";

QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

// The module's entry, or why there is none. Loaded once, never unloaded:
// the encoders it makes run its code.
struct Module {
    CreateLibavEncoder create = nullptr;
    QString error;
};

const Module &module()
{
    static const Module loaded = [] {
        Module m;
        const QString folder = programFolder();
        const QStringList places = {folder, folder + QStringLiteral("/.."),
                                    folder + QStringLiteral("/../" ZEMRAK_INSTALL_LIBDIR "/zemrak")};
        for (const QString &place : places) {
            const QString path = QDir(place).filePath(QLatin1String(moduleName));
            if (!QFileInfo::exists(path))
                continue;
            void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                m.error = QString::fromLocal8Bit(::dlerror());
                return m;
            }
            m.create = reinterpret_cast<CreateLibavEncoder>(::dlsym(handle, "zemrak_create_libav_encoder"));
            if (!m.create)
                m.error = QStringLiteral("%1 has no encoders").arg(path);
            return m;
        }
        m.error = QStringLiteral("%1 is missing").arg(QLatin1String(moduleName));
        return m;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<FrameEncoder> createLibavEncoder(const EncoderSettings &settings, QString *error)
{
    const Module &m = module();
    if (!m.create) {
        if (error)
            *error = QStringLiteral("Cannot load the %1 encoder: %2").arg(codecName(settings.codec), m.error);
        return nullptr;
    }
    return std::unique_ptr<FrameEncoder>(m.create(settings, error));
}
