// A time lapse for the tests to kill: the real main window, offscreen, with
// the driver ZEMRAK_DRIVER names, capturing into the file given every so many
// milliseconds. Prints "started" once the run's first frame is written, and
// "dialog: <text>" for every box it would show. Ends by itself after a
// minute, should nobody kill it. With KILL_AT, it kills itself right after the KILL_AT-th change it
// makes to the disk (a rename, a create, a write or a sync of the capture).
//
//   zemrak_capture_child FILE INTERVAL_MS [KILL_AT]

#include "base/Modal.h"
#include "capture/service/CaptureWindowWidget.h"
#include "capture/service/avi/DurableFile.h"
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

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    if (argc == 4)
        DurableFile::setObserver([changes = 0, killAt = QByteArray(argv[3]).toInt()](const DurableFile::Change &) mutable {
            if (++changes == killAt)
                ::raise(SIGKILL);
        });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    modal::setHandler([](QDialog &dialog) {
        const auto *box = qobject_cast<QMessageBox *>(&dialog);
        std::printf("dialog: %s\n", qPrintable(box ? box->text() : dialog.windowTitle()));
        std::fflush(stdout);
        return int(QDialog::Rejected);
    });

    TForm1 form;
    form.show();
    if (capFileSetCaptureFile(form.CaptureWindow, argv[1]) != TRUE)
        return 3;
    form.SpinEdit1->setValue(0);
    form.SpinEdit2->setValue(0);
    form.SpinEdit3->setValue(0);
    form.SpinEdit4->setValue(QByteArray(argv[2]).toInt());
    form.SpeedButton1->performClick();
    form.CaptureWindow->session().drainCapture();
    std::printf("started\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &application, &QApplication::quit);
    return application.exec();
}
