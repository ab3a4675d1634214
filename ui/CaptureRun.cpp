// The main window's capture run: Start, Stop, Snap and the frame tick.

#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/StatusBar.h"
#include "ui/vcl/Timer.h"

#include <QAction>
#include <QFrame>
#include <QLineEdit>

// Starts a run in one of two modes, chosen by the sum of the four spin boxes: above zero Timer1
// paces the frames, at zero each click on SpeedButton4 takes one. Both modes open the capture
// before a frame is taken, and SpeedButton2Click closes it.
void TForm1::SpeedButton1Click()
{
    FrameCount = 0;
    Panel1->hide();
    // These menu items stay disabled until SpeedButton2Click, so they can't be used to change
    // settings or file mid-run.
    VideoSettings1->setEnabled(false);
    VideoCompression1->setEnabled(false);
    VideoFile1->setEnabled(false);
    SpeedButton1->setEnabled(false);
    SpeedButton2->setEnabled(true);

    const auto milliseconds = unsigned(SpinEdit4->value());
    const auto seconds = unsigned(SpinEdit3->value());
    const auto minutes = unsigned(SpinEdit2->value());
    const auto hours = unsigned(SpinEdit1->value());
    // For example, 1 minute, 2 seconds and 500 milliseconds give 60000 + 2000 + 500 = 62500.
    const std::uint32_t IntervalMs = milliseconds + seconds * 1000 + minutes * 60000 + hours * 3600000;

    Timer1->setInterval(IntervalMs);
    if (IntervalMs != 0) {
        StatusBar1->setSimpleText(QStringLiteral("Time Lapse video capture"));
        Timer1->setEnabled(true);
        capCaptureSingleFrameOpen(CaptureWindow);
        // Takes the first frame now; otherwise it would come only after a full interval.
        Timer1Timer();
    } else {
        StatusBar1->setSimpleText(QStringLiteral("Single frame video capture"));
        capCaptureSingleFrameOpen(CaptureWindow);
        SpeedButton4->setEnabled(true);
    }
}

// Shared by timed and manual runs, so both count frames in the same way.
void TForm1::Timer1Timer()
{
    capCaptureSingleFrame(CaptureWindow);
    ++FrameCount;
    Edit1->setText(QString::number(FrameCount));
    ShowWindow(CaptureWindow, SW_SHOW);
}

void TForm1::SpeedButton4Click() { Timer1Timer(); }

void TForm1::SpeedButton2Click()
{
    FrameCount = 0;
    Edit1->setText(QStringLiteral("0"));
    Timer1->setEnabled(false);
    VideoSettings1->setEnabled(true);
    VideoCompression1->setEnabled(true);
    VideoFile1->setEnabled(true);
    SpeedButton1->setEnabled(true);
    SpeedButton2->setEnabled(false);
    SpeedButton4->setEnabled(false);
    StatusBar1->setSimpleText(QStringLiteral("Idle"));
    // Closed last, once the timer and SpeedButton4 are off and can't ask for another frame.
    capCaptureSingleFrameClose(CaptureWindow);
}
