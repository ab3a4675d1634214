// Zemrak: time-lapse video capture.

#include "ui/ProgramIcon.h"
#include "ui/SignalClose.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/Application.h"

#include <QApplication>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // FFmpeg's notes go to the terminal otherwise; errors reach the user in boxes.
    av_log_set_level(AV_LOG_ERROR);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    // The icon for every window; the desktop entry's id lets a Wayland
    // compositor find the entry and its icon.
    QApplication::setWindowIcon(ProgramIcon::icon());
    QGuiApplication::setDesktopFileName(ProgramIcon::desktopId());

    TForm1 Form1;
    TForm3 Form3;
    Form1.setAboutBox(&Form3);
    const SignalClose closeOnSignal(Form1);
    Form1.show();
    return application.exec();
}
