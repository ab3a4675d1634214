#include "base/ConfigFolder.h"

#include <QDir>

QString configFolder()
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return QDir::homePath() + QStringLiteral("/.config");
    return folder;
}
