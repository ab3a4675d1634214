// Whole runs through the real main window and the test-pattern camera, read
// back from the capture file with libavformat and ffprobe.

#include "tests/support/Succeeded.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <set>

namespace {

// Drives the main window by clicks and spin values as a user would, then judges the run by the
// frames read back from the capture file. The fixture only names a file in a temporary folder;
// nothing is made there until a run opens it. Members build in the order declared, so the driver
// choice and dialog answers are in place before the form, and the folder outlives it. CapCallLog
// gives the time of a frame request and TimeStrip::read the time a picture was made, so the two
// can be compared.
struct WholeRun : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir folder;
    TForm1 form;
    QString path = folder.filePath("lapse.avi");

    void SetUp() override
    {
        form.show();
        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
        // With these three at zero SpinEdit4 alone sets the interval, in milliseconds. At 0 there
        // the run has no ticks, and frames come only from clicks on SpeedButton4.
        form.SpinEdit1->setValue(0);
        form.SpinEdit2->setValue(0);
        form.SpinEdit3->setValue(0);
    }
};

} // namespace

TEST_F(WholeRun, TimeLapseFileHoldsEveryCountedFrameEachTakenAfterTheTickBefore)
{
    // Must stand before the start click, or the first requests would be missing and frame i would
    // no longer pair with request i.
    CapCallLog log;
    form.SpinEdit4->setValue(250);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 6; }));
    const int counted = form.Edit1->text().toInt();
    form.SpeedButton2->performClick();
    EXPECT_TRUE(answers.shown().empty());

    std::vector<qint64> requests;
    for (const CapCallLog::Call &call : log.calls())
        if (call.message == WM_CAP_SINGLE_FRAME)
            requests.push_back(call.msSinceEpoch);
    ASSERT_EQ(int(requests.size()), counted);

    const VideoFile video = readVideoFile(path);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.codec, "mjpeg");
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    // This is the playback rate, not the pace of the run: six frames asked for 250 ms apart play
    // back in 6 / 15 = 0.4 s.
    EXPECT_DOUBLE_EQ(video.framesPerSecond, 15.0);
    EXPECT_EQ(video.headerFrames, counted);
    ASSERT_EQ(int(video.frames.size()), counted);

    qint64 previousTaken = 0;
    for (int i = 0; i < counted; ++i) {
        SCOPED_TRACE(i);
        const std::optional<qint64> taken = TimeStrip::read(video.frames[size_t(i)]);
        ASSERT_TRUE(taken) << "the time strip does not read back";
        EXPECT_GT(*taken, previousTaken) << "times rise with the ticks";
        EXPECT_LE(*taken, requests[size_t(i)]) << "a frame cannot come from after its request";
        // Two requests box a frame in: with requests at 1000 and 1250, frame 1 must carry a time
        // from 1001 to 1250. Frame 0 has no request before it, so only the upper bound holds
        // there.
        if (i > 0) {
            EXPECT_GT(*taken, requests[size_t(i - 1)]) << "a stale frame from before the previous tick";
        }
        previousTaken = *taken;
    }

    // A second reader beside libavformat. nb_frames is what the header claims, nb_read_frames what
    // ffprobe counted by reading the stream, so a header that disagrees with the data shows here.
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["codec_name"].toString(), "mjpeg");
    EXPECT_EQ(probe["nb_frames"].toString().toInt(), counted);
    EXPECT_EQ(probe["nb_read_frames"].toString().toInt(), counted);
    EXPECT_EQ(probe["r_frame_rate"].toString(), "15/1");
}

TEST_F(WholeRun, ThreeSnapsGiveThreeFramesAndAStartAgainKeepsWritingTheSameFile)
{
    form.SpinEdit4->setValue(0);
    form.SpeedButton1->performClick();
    for (int i = 0; i < 2; ++i)
        form.SpeedButton4->performClick();
    form.Setup1->trigger(); // open again: refused, the file goes on
    form.SpeedButton4->performClick();
    form.SpeedButton2->performClick();

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    // Two snaps before the second open and one after it: a file begun anew there would hold 1
    // frame, not 3.
    EXPECT_EQ(video.headerFrames, 3);
    EXPECT_EQ(video.frames.size(), 3u);
    EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), "3");
}

// Snaps faster than the camera's frames: each waits for a frame of its own
// rather than store the one the snap before it stored.
TEST_F(WholeRun, NoTwoRequestsStoreTheSameFrame)
{
    // At 5 frames a second a new picture comes each 200 ms, while the clicks below follow at once,
    // so a snap that took the latest picture would store one twice.
    ASSERT_TRUE(succeeded(form.CaptureWindow->driver()->setFormat({V4L2_PIX_FMT_RGB24, 320, 240, 5})));
    runEventLoop(300);
    form.SpinEdit4->setValue(0);
    form.SpeedButton1->performClick();
    for (int i = 0; i < 4; ++i)
        form.SpeedButton4->performClick();
    form.SpeedButton2->performClick();

    const VideoFile video = readVideoFile(path);
    ASSERT_EQ(video.frames.size(), 4u);
    std::set<qint64> taken;
    for (const QImage &frame : video.frames)
        taken.insert(TimeStrip::read(frame).value_or(0));
    EXPECT_EQ(taken.size(), 4u) << "four frames, each taken at its own moment";
}

TEST_F(WholeRun, FrameRequestsAndClosesWithNothingOpenDoNoHarm)
{
    EXPECT_EQ(capCaptureSingleFrame(form.CaptureWindow), FALSE);
    EXPECT_EQ(capCaptureSingleFrameClose(form.CaptureWindow), FALSE);
    EXPECT_FALSE(QFile::exists(path)) << "choosing a file does not create it";

    EXPECT_EQ(capCaptureSingleFrameOpen(form.CaptureWindow), TRUE);
    // The second open is refused without harming the first: the frame and the close after it still
    // succeed, and the file ends with 1 frame.
    EXPECT_EQ(capCaptureSingleFrameOpen(form.CaptureWindow), FALSE);
    EXPECT_EQ(capCaptureSingleFrame(form.CaptureWindow), TRUE);
    EXPECT_EQ(capCaptureSingleFrameClose(form.CaptureWindow), TRUE);
    EXPECT_EQ(capCaptureSingleFrameClose(form.CaptureWindow), FALSE);
    EXPECT_EQ(readVideoFile(path).frames.size(), 1u);
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(WholeRun, AFileThatCannotBeCreatedIsReportedOnceAndNothingBreaks)
{
    // The folder goes away after the file was chosen.
    folder.remove();
    form.SpinEdit4->setValue(250);
    form.SpeedButton1->performClick();
    // FrameCount goes up for frames asked for, stored or not, so it reaches 3 although no file
    // exists.
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 3; }));
    const int asked = form.FrameCount;
    form.SpeedButton2->performClick();
    runEventLoop(20);
    // The fault once, and at the end how much of the run it cost.
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].className, "ServiceNotice") << "told without a box";
    EXPECT_TRUE(answers.shown()[0].text.contains(path)) << answers.shown()[0].text.toStdString();
    EXPECT_TRUE(answers.shown()[0].text.contains("No such file or directory"));
    EXPECT_EQ(answers.shown()[1].text,
              QStringLiteral("None of the %1 frames asked for went into %2: the file could not be made.")
                  .arg(asked)
                  .arg(path));
}

TEST_F(WholeRun, OverlayPaintsTheCameraPictureOnceTheWindowIsShown)
{
    form.SpinEdit4->setValue(0);
    form.SpeedButton1->performClick();
    form.SpeedButton4->performClick();
    ASSERT_TRUE(form.CaptureWindow->isVisible());
    runEventLoop(200);
    const QImage shown = form.CaptureWindow->grab().toImage();
    form.SpeedButton2->performClick();

    // The bars' colours show, and the strip at the top reads as a time.
    ASSERT_EQ(shown.size(), QSize(320, 240));
    // Row 200 is sampled at 320 / 8 = 40 points, and more than half must be strongly coloured.
    // Grey, black and white have no saturation, so a blank window counts 0.
    int colourful = 0;
    for (int x = 0; x < shown.width(); x += 8) {
        const QColor c = shown.pixelColor(x, 200);
        colourful += c.saturation() > 200;
    }
    EXPECT_GT(colourful, 20);
    const std::optional<qint64> time = TimeStrip::read(shown);
    ASSERT_TRUE(time);
    EXPECT_NEAR(double(*time), double(QDateTime::currentMSecsSinceEpoch()), 5000);
}

namespace {

// Counts the calls that other threads post to an object's thread for it.
struct WakeUpCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // MetaCall is the event by which Qt delivers a queued call. Returning false passes it on;
        // true would keep it from the window and so stall the preview.
        count += event->type() == QEvent::MetaCall;
        return false;
    }
};

} // namespace

TEST_F(WholeRun, AMinimisedWindowIsNotWokenByTheCameraAndTicksStillStoreFreshFrames)
{
    form.SpinEdit4->setValue(0);
    form.SpeedButton1->performClick();
    form.SpeedButton4->performClick();
    WakeUpCounter wakeUps;
    form.CaptureWindow->installEventFilter(&wakeUps);
    runEventLoop(1000);
    EXPECT_GT(wakeUps.count, 10) << "a shown preview follows the camera's 30 frames a second";

    form.showMinimized();
    runEventLoop(200);
    wakeUps.count = 0;
    // Begins after the first snap, so the log holds 3 requests against 4 frames in the file, and
    // request i belongs to frame i + 1.
    CapCallLog log;
    runEventLoop(1000);
    EXPECT_LE(wakeUps.count, 2);

    for (int i = 0; i < 3; ++i) {
        form.SpeedButton4->performClick();
        runEventLoop(150);
    }
    std::vector<qint64> requests;
    for (const CapCallLog::Call &call : log.calls())
        if (call.message == WM_CAP_SINGLE_FRAME)
            requests.push_back(call.msSinceEpoch);
    form.showNormal();
    runEventLoop(300);
    wakeUps.count = 0;
    runEventLoop(500);
    EXPECT_GT(wakeUps.count, 5) << "the preview comes back with the window";
    form.SpeedButton2->performClick();

    const VideoFile video = readVideoFile(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(requests.size(), 3u);
    // The first snap showed the window; the three after it came while minimised.
    ASSERT_EQ(video.frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        const std::optional<qint64> taken = TimeStrip::read(video.frames[i + 1]);
        ASSERT_TRUE(taken);
        EXPECT_LE(*taken, requests[i]);
        // The snaps lie at least 150 ms apart, so a picture kept from the one before would be
        // older than the 100 ms allowed here.
        EXPECT_GT(*taken, requests[i] - 100) << "a fresh frame, made when the tick asked";
    }
}
