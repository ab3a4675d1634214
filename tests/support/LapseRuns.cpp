#include "tests/support/LapseRuns.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/picture/TimeStamp.h"

#include <QDir>
#include <QFile>
#include <QProcess>

QProcessEnvironment headless(const QTemporaryDir &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZEMRAK_DRIVER"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    return environment;
}

bool writeStore(const QTemporaryDir &folder, const QString &lines)
{
    QDir().mkpath(folder.filePath(QStringLiteral("config/zemrak")));
    QFile file(folder.filePath(QStringLiteral("config/zemrak/capture.ini")));
    return file.open(QIODevice::WriteOnly) && file.write(lines.toUtf8()) == lines.toUtf8().size();
}

Ended runLapse(const QTemporaryDir &folder, const QStringList &arguments, int waitMs)
{
    QProcess lapse;
    lapse.setProcessEnvironment(headless(folder));
    lapse.start(QStringLiteral(ZEMRAK_LAPSE), arguments);
    lapse.waitForFinished(waitMs);
    return {lapse.exitCode(), lapse.exitStatus() != QProcess::NormalExit,
            QString::fromLocal8Bit(lapse.readAllStandardOutput()), QString::fromLocal8Bit(lapse.readAllStandardError())};
}

QRect stampBox(const QImage &frame)
{
    return TimeStamp().box(frame.width(), frame.height(), AV_PIX_FMT_YUV420P);
}
