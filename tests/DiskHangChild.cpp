// A time lapse for the tests of a disk that stops answering: the real main
// window, offscreen, with the driver ZEMRAK_DRIVER names, capturing into FILE
// every INTERVAL_MS. After RUN_MS it presses Stop and closes the window; with
// RUN_MS 0 it runs until a signal closes it. Then it ends as the program
// does, giving a file still being finished FINISH_WAIT_MS.
//
// Prints "started" once the run's first frame is written, "told: <text>"
// for every box and notice, and at the end "ticks N" (frames taken), "stop-ms" and
// "close-ms" (how long each handler took), "longest-gap-ms" (the longest
// the user-interface thread was away from its event loop during the run),
// then "finished", or "unfinished" with exit code 1.
//
//   zemrak_disk_hang_child FILE INTERVAL_MS RUN_MS FINISH_WAIT_MS

#include "capture/window/Modal.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/FinishingCaptures.h"
#include "capture/window/ServiceNotice.h"
#include "ui/SignalClose.h"
#include "ui/Unit1.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

void say(const char *format, qint64 value)
{
    std::printf(format, static_cast<long long>(value));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    modal::setHandler([](QDialog &dialog) {
        const auto *box = qobject_cast<QMessageBox *>(&dialog);
        std::printf("told: %s\n", qPrintable(box ? box->text() : dialog.windowTitle()));
        std::fflush(stdout);
        return int(QDialog::Rejected);
    });
    ServiceNotice::setObserver([](const Notice &notice) {
        std::printf("told: %s\n", qPrintable(notice.text));
        std::fflush(stdout);
    });
    const int runMs = QByteArray(argv[3]).toInt();
    const int finishWaitMs = QByteArray(argv[4]).toInt();

    TForm1 form;
    const SignalClose closeOnSignal(form);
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

    // A heartbeat: the longest time between two of its beats is the longest
    // the window could not answer.
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    heartbeat.start(10);

    qint64 ticks = 0;
    const auto report = [&] {
        ticks = std::max(ticks, form.Edit1->text().toLongLong());
        say("ticks %lld\n", ticks);
        say("longest-gap-ms %lld\n", longestGap);
    };
    QObject::connect(&application, &QApplication::aboutToQuit, [&] {
        if (runMs == 0)
            report();
    });
    // Frame Count is cleared by Stop; keep the last count seen.
    QObject::connect(form.Edit1, &QLineEdit::textChanged,
                     [&](const QString &text) { ticks = std::max(ticks, text.toLongLong()); });
    if (runMs > 0)
        QTimer::singleShot(runMs, Qt::PreciseTimer, &application, [&] {
            heartbeat.stop();
            report();
            QElapsedTimer handler;
            handler.start();
            form.SpeedButton2->performClick();
            say("stop-ms %lld\n", handler.elapsed());
            handler.restart();
            form.close();
            say("close-ms %lld\n", handler.elapsed());
        });
    application.exec();
    if (!finishing::waitForAll(std::chrono::milliseconds(finishWaitMs))) {
        std::printf("unfinished\n");
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    std::printf("finished\n");
    std::fflush(stdout);
    return 0;
}
