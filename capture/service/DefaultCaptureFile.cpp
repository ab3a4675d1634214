#include "capture/service/DefaultCaptureFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString defaultCaptureFile()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("capture.avi"));
}
