// Zemrak: time-lapse video capture.

#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/Application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));

    TForm1 Form1;
    TForm3 Form3;
    Form1.setAboutBox(&Form3);
    Form1.show();
    return application.exec();
}
