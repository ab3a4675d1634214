#pragma once

#include "capture/vfw.h"

#include <QMainWindow>
#include <chrono>
#include <memory>

class QAction;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
namespace backgroundWrite {
class Pending;
}
class TForm3;
class Copies;
class EventCommands;
class MqttReporter;

namespace vcl {
class SpeedButton;
class SpinEdit;
class StatusBar;
class Timer;
} // namespace vcl

// The main window: the interval fields, the frame counter, the display area
// with the capture window, the toolbar, the menu and the status line.
//
// It is a thin view. The handlers set controls and send capture operations;
// the capture window owns the device, its threads and the capture file. The
// state of a capture run is the enabled state of the buttons, the menu items
// and Timer1. Everything here lives on the user-interface thread.
class TForm1 : public QMainWindow {
public:
    // Creates the controls, then runs FormCreate.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The About box, which the entry creates after this window.
    void setAboutBox(TForm3 *aboutBox) { m_aboutBox = aboutBox; }

    // Close leaves the settings to a thread of their own, so that the window
    // goes at once whatever the disk does. This waits for that write until
    // the deadline and tells once of a write that failed: in the
    // application's error box, or on standard error where no one may be at
    // the screen to answer a box. False when the disk has not finished it
    // by the deadline; true too when close wrote nothing.
    enum class Telling { Box, StandardError };
    bool waitForSettings(std::chrono::steady_clock::time_point deadline, Telling telling = Telling::Box);

    // Once the window shows: a capture run that ended without Stop (a kill,
    // a crash, a power cut) is offered to be carried on in the same file, or
    // with "Carry on by itself" chosen, carried on at once. What cannot be
    // carried on is said, and a new run offered.
    void offerToCarryOn();

    // The least height a start gives the window: its menu, toolbar and
    // interval fields show.
    int leastHeight() const;

    QWidget *ToolBar1;
    vcl::SpeedButton *SpeedButton3; // File
    vcl::SpeedButton *SpeedButton1; // Start
    vcl::SpeedButton *SpeedButton2; // Stop
    vcl::SpeedButton *SpeedButton4; // Snap
    vcl::SpeedButton *SpeedButton5; // Exit

    QGroupBox *GroupBox3;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label17;
    vcl::SpinEdit *SpinEdit1; // hours
    vcl::SpinEdit *SpinEdit2; // minutes
    vcl::SpinEdit *SpinEdit3; // seconds
    vcl::SpinEdit *SpinEdit4; // milliseconds
    QLineEdit *Edit1;         // frame counter
    QLabel *Label1;           // no-driver notice

    QGroupBox *GroupBox4; // display area
    QLabel *Label9;
    QFrame *Panel1;
    QLabel *Label12;
    QLabel *Label14;
    QLabel *Label15;

    vcl::StatusBar *StatusBar1;
    vcl::Timer *Timer1;
    // The save dialog while a choice of file is made; none otherwise, since
    // a file dialog watches its folder, and wakes the program, for as long
    // as it lives.
    QFileDialog *SaveDialog1 = nullptr;

    QAction *Setup1;
    QAction *sTop1;
    QAction *eXit1;
    QAction *VideoFormat1;
    QAction *VideoSettings1;
    QAction *VideoCompression1;
    QAction *Schedule1; // after the four setup items: the run's schedule
    QAction *VideoFile1;
    QAction *About1;

    HWND CaptureWindow = nullptr;
    // The capture file's path. The classic buffer held 60 characters; this
    // holds any path the system accepts.
    QString CaptureFileName;
    qint32 FrameCount = 0;

    // Window handlers.
    void FormCreate();
    void FormClose();
    void FormResize();

    // Capture run.
    void SpeedButton1Click(); // Start
    void SpeedButton2Click(); // Stop
    void SpeedButton4Click(); // Snap
    void Timer1Timer();

    // Capture setup.
    void VideoFormat1Click();
    void VideoSettings1Click();
    void VideoCompression1Click();
    void VideoFile1Click();
    void Schedule1Click();

    // Commands that forward to others.
    void SpeedButton3Click();
    void SpeedButton5Click();
    void Setup1Click();
    void sTop1Click();
    void eXit1Click();
    void About1Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void createControls();
    void createMenu();
    std::unique_ptr<QFileDialog> createSaveDialog();
    void bindHandlers();
    void fitFrameOnScreen();

    TForm3 *m_aboutBox = nullptr;
    std::unique_ptr<Copies> m_copies; // of each file a run finishes, where the service's store says
    std::shared_ptr<backgroundWrite::Pending> m_settingsWrite; // the one close began, until told
    // The store's command for each of a run's events; it outlives the
    // capture window, whose last file may be finished after close.
    std::unique_ptr<EventCommands> m_eventCommands;
    std::unique_ptr<MqttReporter> m_mqtt; // the runs to the store's MQTT broker, where one is set
    QString m_settingsPath;
    bool m_frameFitted = false;
};
