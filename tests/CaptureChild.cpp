// A time lapse for the tests to kill: the real main window, offscreen, with
// the driver ZEMRAK_DRIVER names, capturing into the file given every so many
// milliseconds. Prints "started" once the run's first frame is written, and
// "told: <text>" for every box and notice it would show. Ends by itself after a
// minute, should nobody kill it. With KILL_AT, it kills itself right after the KILL_AT-th change it
// makes to the disk (a rename, a create, a write or a sync of the capture).
//
// With --frames, it prints "ready" and presses Start once a line comes on
// its standard input, so that a test can start several at one moment; after
// FRAMES ticks it presses Stop, prints "stored: <n>" with the frames its
// finished file holds (0 when the file was never made) and ends, once the
// box saying why has been shown.
//
//   zemrak_capture_child FILE INTERVAL_MS [KILL_AT]
//   zemrak_capture_child FILE INTERVAL_MS --frames FRAMES

#include "capture/window/Modal.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/ServiceNotice.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/run/ExitWait.h"
#include "ui/Unit1.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const bool counted = argc == 5 && QByteArray(argv[3]) == "--frames";
    if (argc != 3 && argc != 4 && !counted)
        return 2;
    if (argc == 4)
        DurableFile::setObserver([changes = 0, killAt = QByteArray(argv[3]).toInt()](const DurableFile::Change &) mutable {
            if (++changes == killAt)
                ::raise(SIGKILL);
        });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    int boxes = 0;
    modal::setHandler([&boxes](QDialog &dialog) {
        const auto *box = qobject_cast<QMessageBox *>(&dialog);
        std::printf("told: %s\n", qPrintable(box ? box->text() : dialog.windowTitle()));
        std::fflush(stdout);
        ++boxes;
        return int(QDialog::Rejected);
    });
    ServiceNotice::setObserver([&boxes](const Notice &notice) {
        std::printf("told: %s\n", qPrintable(notice.text));
        std::fflush(stdout);
        ++boxes;
    });

    TForm1 form;
    form.show();
    if (capFileSetCaptureFile(form.CaptureWindow, argv[1]) != TRUE)
        return 3;
    form.SpinEdit1->setValue(0);
    form.SpinEdit2->setValue(0);
    form.SpinEdit3->setValue(0);
    form.SpinEdit4->setValue(QByteArray(argv[2]).toInt());
    if (counted) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
    }
    form.SpeedButton1->performClick();
    form.CaptureWindow->session().drainCapture();
    std::printf("started\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &application, &QApplication::quit);
    QTimer ticks;
    if (counted) {
        QObject::connect(&ticks, &QTimer::timeout, [&, frames = QByteArray(argv[4]).toInt(), stored = -1]() mutable {
            if (stored < 0 && form.FrameCount >= frames) {
                const int ticked = form.FrameCount;
                // What Stop does, but with the answer whether the file was made and finished.
                stored = capCaptureSingleFrameClose(form.CaptureWindow) == TRUE ? ticked : 0;
                form.SpeedButton2->performClick();
                std::printf("stored: %d\n", stored);
                std::fflush(stdout);
            }
            if (stored > 0 || (stored == 0 && boxes > 0))
                application.quit();
        });
        ticks.start(10);
    }
    const int result = application.exec();
    // As the program ends: the store's writes and the files still finishing
    // behind are waited for, not cut off by the end of the process.
    if (!exitWait::forFiles(QStringLiteral("zemrak_capture_child")))
        std::_Exit(EXIT_FAILURE);
    return result;
}
