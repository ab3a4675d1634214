#include "capture/service/ModuleLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

struct Loaded {
    void *handle = nullptr;
    QString error;
};

Loaded load(const QString &module, const QString &package)
{
    const QString folder = programFolder();
    const QStringList places = {folder, folder + QStringLiteral("/.."),
                                folder + QStringLiteral("/../" ZEMRAK_INSTALL_LIBDIR "/zemrak")};
    for (const QString &place : places) {
        const QString path = QDir(place).filePath(module);
        if (!QFileInfo::exists(path))
            continue;
        if (void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))
            return {handle, {}};
        return {nullptr, QStringLiteral("%1 of the package %2 does not load: %3")
                             .arg(module, package, QString::fromLocal8Bit(::dlerror()))};
    }
    return {nullptr, QStringLiteral("the package %1 is not installed").arg(package)};
}

} // namespace

ErrorOr<void *> moduleEntry(const char *module, const char *package, const char *entry)
{
    static std::mutex mutex;
    static std::map<QString, Loaded> modules;
    std::lock_guard lock(mutex);
    const QString name = QString::fromLatin1(module);
    auto found = modules.find(name);
    if (found == modules.end())
        found = modules.emplace(name, load(name, QString::fromLatin1(package))).first;
    const Loaded &loaded = found->second;
    if (!loaded.handle)
        return Error::fromText(loaded.error);
    if (void *symbol = ::dlsym(loaded.handle, entry))
        return symbol;
    return Error::fromText(QStringLiteral("%1 has no %2").arg(name, QLatin1String(entry)));
}
