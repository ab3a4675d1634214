// The capture run of a front-end other than the window (CaptureRun) over a
// real session and the test-pattern camera, read back from its file; and
// the run's state as both front-ends give it to the session.

#include "capture/service/CameraRest.h"
#include "capture/service/CaptureSession.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"
#include "capture/service/run/CaptureRun.h"
#include "capture/service/run/TickGrid.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

struct GridCase {
    const char *name;
    milliseconds interval;
    TickGrid::Clock::duration sinceStart;
    TickGrid::Clock::duration nextSinceStart;
};

// A session over the test pattern with a capture file in a folder of the
// test's own, and a run over it.
struct HeadlessRun : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers quiet;
    QTemporaryDir folder;
    QString path = folder.filePath("lapse.avi");
    CaptureSession session{folder.filePath("capture.ini")};
    CaptureRun run{session};
    std::vector<bool> requests; // whether each added a frame

    void SetUp() override
    {
        ASSERT_TRUE(session.connectDriver(0));
        ASSERT_TRUE(session.setCaptureFile(path));
        run.setRequestListener([this](bool added) { requests.push_back(added); });
    }
};

} // namespace

TEST(TickGrid, TicksComeAtStartPlusAWholeNumberOfIntervalsHoweverLateTheyAreAsked)
{
    const GridCase cases[] = {
        {"before the start", 250ms, -1ms, 0ms},
        {"at the start", 250ms, 0ms, 250ms},
        {"just before the first tick", 250ms, 249ms, 250ms},
        {"at a tick", 250ms, 250ms, 500ms},
        {"late by less than an interval", 250ms, 260ms, 500ms},
        {"three ticks overlapped", 250ms, 1010ms, 1250ms},
        // 333 ms a million times is 3.85 days: counted from the start, not
        // added up, so not a nanosecond off.
        {"after a million ticks", 333ms, 333'000'000ms + 1ns, 333'000'333ms},
        {"a day's interval after two weeks", 24h, 14 * 24h + 1s, 15 * 24h},
    };
    const TickGrid::Clock::time_point start{hours(1000)};
    for (const GridCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TickGrid grid{start, c.interval};
        EXPECT_EQ((grid.nextAfter(start + c.sinceStart) - start).count(), duration_cast<TickGrid::Clock::duration>(c.nextSinceStart).count());
    }
}

TEST_F(HeadlessRun, ATimeLapseTakesAFrameAtStartAndOneEachTickOnItsGridIntoAFileThatPlays)
{
    constexpr auto interval = 150ms;
    std::vector<CaptureRun::Clock::time_point> nextTicks;
    std::vector<RunStatus> statuses;
    run.setRequestListener([&](bool added) {
        requests.push_back(added);
        nextTicks.push_back(*run.nextTickAt());
        statuses.push_back(run.status());
        if (requests.size() == 6)
            run.stop();
    });
    ASSERT_FALSE(run.start(interval).isError());
    EXPECT_EQ(requests.size(), 1u) << "the first frame is taken at start";
    ASSERT_TRUE(waitFor([&] { return !run.isRunning(); }, 30000));
    EXPECT_EQ(requests, std::vector<bool>(6, true));

    for (std::size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(i);
        const RunStatus &s = statuses[i];
        EXPECT_EQ(s.run, RunStatus::Run::TimeLapse);
        EXPECT_EQ(s.interval, interval);
        EXPECT_EQ(s.framesAsked, i + 1);
        EXPECT_LE(s.framesStored, s.framesAsked);
        EXPECT_TRUE(s.nextFrame);
        EXPECT_EQ(s.file, path);
        EXPECT_EQ(s.camera, TestPatternDriver::name());
        EXPECT_EQ(s.notRecording, "");
        // Each tick's successor is on the grid of the first, however late
        // the tick itself ran.
        const auto sinceFirst = nextTicks[i] - nextTicks[0];
        EXPECT_EQ(sinceFirst % interval, CaptureRun::Clock::duration::zero());
        if (i > 0) {
            EXPECT_GT(nextTicks[i], nextTicks[i - 1]);
        }
    }
    const RunStatus after = run.status();
    EXPECT_EQ(after.run, RunStatus::Run::Idle);
    EXPECT_FALSE(after.nextFrame);

    const VideoFile video = readVideoFile(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), 6u);
    qint64 previous = 0;
    for (const QImage &frame : video.frames) {
        const std::optional<qint64> taken = TimeStrip::read(frame);
        ASSERT_TRUE(taken);
        EXPECT_GT(*taken, previous) << "a frame stored twice";
        previous = *taken;
    }
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_read_frames"].toString(), "6");
}

TEST_F(HeadlessRun, ASingleFrameRunTakesFramesOnlyAtSnap)
{
    ASSERT_FALSE(run.start(0ms).isError());
    EXPECT_FALSE(run.nextTickAt());
    RunStatus status = run.status();
    EXPECT_EQ(status.run, RunStatus::Run::SingleFrame);
    EXPECT_FALSE(status.nextFrame);
    runEventLoop(300);
    EXPECT_TRUE(requests.empty()) << "a single-frame run ticked";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(run.snap());
    session.drainCapture();
    status = run.status();
    EXPECT_EQ(status.framesAsked, 3u);
    EXPECT_EQ(status.framesStored, 3u);
    EXPECT_GT(status.fileBytes, 0u);
    EXPECT_TRUE(run.stop());
    EXPECT_FALSE(run.snap()) << "a snap after stop";
    EXPECT_FALSE(run.stop()) << "a second stop";
    EXPECT_EQ(readVideoFile(path, Reading::HeaderOnly).indexedFrames, 3);
}

TEST_F(HeadlessRun, TheCameraRestsFromTheFirstFrameOfALongTimeLapse)
{
    // Without the run telling the camera when its next tick is due, the
    // camera would stream until it had judged a pace from three requests.
    CameraRest::setShortestRest(1s);
    ASSERT_FALSE(run.start(3s).isError());
    const bool rested = waitFor([&] { return session.cameraResting() || requests.size() > 1; }, 10000);
    CameraRest::setShortestRest(10s);
    EXPECT_TRUE(rested);
    EXPECT_EQ(requests.size(), 1u) << "the camera did not rest before the second tick";
    EXPECT_EQ(run.status().cameraState, RunStatus::Camera::Resting);
    EXPECT_TRUE(run.stop());
}

TEST(HeadlessRunWithoutCamera, StartSaysWhyAndTakesNoFrame)
{
    DriverChoice none{nullptr};
    ModalAnswers quiet;
    QTemporaryDir folder;
    CaptureSession session{folder.filePath("capture.ini")};
    EXPECT_FALSE(session.connectDriver(0));
    CaptureRun run{session};
    const ErrorOr<void> started = run.start(1s);
    EXPECT_EQ(started.errorText(), "No camera is connected");
    EXPECT_FALSE(run.isRunning());
    EXPECT_FALSE(run.nextTickAt());
    EXPECT_EQ(run.status().run, RunStatus::Run::Idle);
    EXPECT_EQ(run.status().cameraState, RunStatus::Camera::None);
}

// The window's run fills the same state from what its timer tells the
// session.
TEST(WindowRunStatus, TheWindowsTimerGivesTheRunItsIntervalAndNextFrame)
{
    DriverChoice driver{"test-pattern"};
    ModalAnswers quiet;
    QTemporaryDir folder;
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(folder.filePath("w.avi")).constData()), 1);
    CaptureSession &session = form.CaptureWindow->session();
    EXPECT_EQ(session.runStatus().run, RunStatus::Run::Idle);

    setIntervalMs(form, 20000);
    form.SpeedButton1->performClick();
    RunStatus status = session.runStatus();
    EXPECT_EQ(status.run, RunStatus::Run::TimeLapse);
    EXPECT_EQ(status.interval, 20s);
    ASSERT_TRUE(status.nextFrame);
    const qint64 untilNext = QDateTime::currentDateTime().msecsTo(*status.nextFrame);
    EXPECT_GT(untilNext, 0);
    EXPECT_LE(untilNext, 20000);
    EXPECT_EQ(status.framesAsked, 1u);
    form.SpeedButton2->performClick();
    EXPECT_EQ(session.runStatus().run, RunStatus::Run::Idle);

    setIntervalMs(form, 0);
    form.SpeedButton1->performClick();
    status = session.runStatus();
    EXPECT_EQ(status.run, RunStatus::Run::SingleFrame);
    EXPECT_FALSE(status.nextFrame);
    form.SpeedButton4->performClick();
    form.SpeedButton4->performClick();
    EXPECT_EQ(session.runStatus().framesAsked, 2u) << "a new run counts from 0";
    form.SpeedButton2->performClick();
}
