// Saves pictures of the main window, for the README and for looking at:
//   zemrak-grab FOLDER
// writes main-window-idle.png (just started) and main-window-run.png (during
// a time-lapse run). Runs offscreen with the built-in test pattern.

#include "ui/Unit1.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zemrak-grab FOLDER\n");
        return 2;
    }
    qputenv("ZEMRAK_DRIVER", "test-pattern");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    const QDir out(QString::fromLocal8Bit(argv[1]));

    TForm1 form;
    form.show();
    // Capture into a scratch file rather than the user's videos.
    QTemporaryDir scratch;
    const QByteArray file = QFile::encodeName(scratch.filePath(QStringLiteral("grab.avi")));
    capFileSetCaptureFile(form.CaptureWindow, file.constData());
    wait(200);
    bool saved = form.grab().save(out.filePath(QStringLiteral("main-window-idle.png")));

    form.SpinEdit3->setValue(1);
    form.SpeedButton1->performClick();
    wait(3200);
    saved = form.grab().save(out.filePath(QStringLiteral("main-window-run.png"))) && saved;
    form.SpeedButton2->performClick();
    return saved ? 0 : 1;
}
