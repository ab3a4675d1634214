// Zemrak: time-lapse video capture.

#include "capture/service/ErrorReporter.h"
#include "capture/service/FinishingCaptures.h"
#include "ui/NoPluginStyle.h"
#include "ui/ProgramIcon.h"
#include "ui/SignalClose.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/Application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle(new NoPluginStyle);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    // The desktop entry's id lets a Wayland compositor find the entry and
    // its icon; the icon itself becomes every window's once the main window
    // has drawn itself.
    QGuiApplication::setDesktopFileName(ProgramIcon::desktopId());

    TForm1 Form1;
    TForm3 Form3;
    Form1.setAboutBox(&Form3);
    const SignalClose closeOnSignal(Form1);
    ProgramIcon::giveOnceDrawn(Form1);
    Form1.show();
    const int result = application.exec();
    // The window is gone; a capture file may still be being finished on a
    // slow disk. It gets a while, then the program ends as a kill would end
    // it: the file is whole up to its last checkpoint. What it still has to
    // say goes to the terminal: there is no window left for a box.
    setErrorReporter({});
    if (!finishing::waitForAll(std::chrono::seconds(30))) {
        std::fprintf(stderr, "zemrak: a capture file was not finished within 30 seconds: its disk does not "
                             "answer. It holds the frames up to its last checkpoint.\n");
        std::_Exit(EXIT_FAILURE);
    }
    return result;
}
