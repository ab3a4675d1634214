// Zemrak: time-lapse video capture.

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

    TForm1 Form1;
    TForm3 Form3;
    Form1.setAboutBox(&Form3);
    Form1.show();
    return application.exec();
}
