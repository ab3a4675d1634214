// Saves pictures of the main window and the setup dialogs, for the README and
// for looking at:
//   zemrak-grab FOLDER
// writes main-window-idle.png (just started), main-window-run.png (during a
// time-lapse run), one picture of each setup dialog and of the Beyond This
// Machine dialog, and time-stamp.png (a
// frame of a capture file with the date and time on it). Runs offscreen with
// the built-in test pattern.

#include "capture/window/Modal.h"
#include "capture/service/CaptureSession.h"
#include "capture/window/CaptureWindowWidget.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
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

    const std::pair<QAction *, QString> dialogs[] = {
        {form.VideoFormat1, QStringLiteral("video-format.png")},
        {form.VideoSettings1, QStringLiteral("video-source.png")},
        {form.VideoCompression1, QStringLiteral("video-compression.png")},
        {form.Schedule1, QStringLiteral("schedule.png")},
    };
    for (const auto &[item, name] : dialogs) {
        modal::setHandler([&, name = name](QDialog &dialog) {
            dialog.show();
            wait(100);
            saved = dialog.grab().save(out.filePath(name)) && saved;
            return int(QDialog::Rejected);
        });
        item->trigger();
    }

    // What reaches beyond this machine, on the offscreen screen's 800 × 600.
    CaptureSession &session = form.CaptureWindow->session();
    {
        OutsideDialog beyond(session.store());
        beyond.show();
        wait(100);
        saved = beyond.grab().save(out.filePath(QStringLiteral("beyond-this-machine.png"))) && saved;
    }

    // A frame of a capture with the date and time on it, as its file holds
    // it. The setting is put back, so that the store keeps the user's own.
    const EncoderSettings kept = session.encoderSettings();
    session.setEncoder(kept.codec, kept.quality, true);
    const QString stamped = scratch.filePath(QStringLiteral("stamped.avi"));
    capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(stamped).constData());
    form.SpeedButton1->performClick(); // Start takes the first frame at once
    wait(300);
    form.SpeedButton2->performClick();
    session.setEncoder(kept.codec, kept.quality, kept.timeStamp);
    wait(200);
    const VideoFile video = readVideoFile(stamped);
    saved = !video.frames.empty() && video.frames.front().save(out.filePath(QStringLiteral("time-stamp.png"))) && saved;
    return saved ? 0 : 1;
}
