// Zemrak: time-lapse video capture.

#include "capture/service/ErrorReporter.h"
#include "capture/service/run/ExitWait.h"
#include "ui/NoDisplayMessage.h"
#include "ui/NoPluginStyle.h"
#include "ui/ProgramIcon.h"
#include "ui/SignalClose.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/WindowStatusPage.h"
#include "ui/vcl/Application.h"

#include <QApplication>
#include <cstdlib>
#include <optional>

int main(int argc, char *argv[])
{
    std::optional<NoDisplayMessage> noDisplay(std::in_place);
    QApplication application(argc, argv);
    noDisplay.reset();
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
    // The run's page for a phone, where the service's store asks for one.
    const WindowStatusPage statusPage(Form1);
    Form1.offerToCarryOn();
    const int result = application.exec();
    // The window is gone; the settings and a capture file may still be being
    // written to a slow disk. What they still have to say goes to the
    // terminal: there is no window left for a box, but for a failed
    // settings write, told as ever when the user closed the window.
    setErrorReporter({});
    const TForm1::Telling telling =
        closeOnSignal.received() ? TForm1::Telling::StandardError : TForm1::Telling::Box;
    if (!exitWait::forFiles(QStringLiteral("zemrak"), [&](exitWait::Clock::time_point deadline) {
            return Form1.waitForSettings(deadline, telling);
        }))
        std::_Exit(EXIT_FAILURE);
    return result;
}
