// The camera rests between frame requests that come far apart at a steady
// pace, and every request still stores a fresh frame: the test pattern
// through the real capture session, at a "long" interval of a second.

#include "capture/service/CameraRest.h"
#include "capture/service/CaptureSession.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "tests/support/Helpers.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int intervalMs = 1000;

std::vector<DriverEntry> testPattern(const QString &)
{
    return {{"Test pattern", "1", "test-pattern", {}, [] { return std::make_unique<TestPatternDriver>(); }}};
}

struct Rest : ::testing::Test {
    void SetUp() override
    {
        CameraRest::setShortestRest(std::chrono::milliseconds(intervalMs / 2));
        ASSERT_TRUE(session.connectDriver(0));
        session.setFrameListener([this] { ++published; });
        ASSERT_TRUE(session.setCaptureFile(home.filePath("rest.avi")));
        ASSERT_TRUE(session.openCapture());
        clock.start();
    }
    void TearDown() override
    {
        session.closeCapture();
        CameraRest::setShortestRest(10s);
    }

    // Waits until so long after the first request.
    void waitUntil(qint64 ms) { runEventLoop(int(std::max<qint64>(0, ms - clock.elapsed()))); }
    // A frame request; the frame it stores must be newer than the request
    // less one frame period, and not from after it.
    void request(int i)
    {
        const qint64 period = qint64(std::ceil(1000 / session.driver()->format().framesPerSecond));
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(session.captureFrame()) << "request " << i;
        EXPECT_GE(session.lastFrameTakenMs(), asked - period) << "request " << i << ": a stale frame";
        EXPECT_LE(session.lastFrameTakenMs(), QDateTime::currentMSecsSinceEpoch()) << "request " << i;
    }
    // Frames published over a while.
    int framesDuring(int ms)
    {
        const int before = published;
        runEventLoop(ms);
        return published - before;
    }

    QTemporaryDir home;
    CaptureSession session{home.filePath("capture.ini"), testPattern};
    std::atomic<int> published = 0;
    QElapsedTimer clock;
};

} // namespace

TEST_F(Rest, AtASteadyLongPaceTheCameraStopsBetweenRequestsAndEachStillStoresAFreshFrame)
{
    for (int i = 0; i < 7; ++i) {
        waitUntil(qint64(i) * intervalMs);
        EXPECT_FALSE(session.cameraResting()) << "request " << i << ": the camera was not woken for it";
        request(i);
        // Two gaps make a pace.
        if (i < 2) {
            EXPECT_FALSE(session.cameraResting()) << "request " << i << ": rested before the pace was known";
            continue;
        }
        EXPECT_TRUE(session.cameraResting()) << "request " << i;
        runEventLoop(50);
        EXPECT_EQ(framesDuring(intervalMs / 2), 0) << "request " << i << ": the camera ran while it rested";
    }
    EXPECT_TRUE(session.closeCapture());
    EXPECT_FALSE(session.cameraResting());
    EXPECT_GT(framesDuring(300), 3) << "the camera streams again once the capture ends";
}

TEST_F(Rest, ARequestThatComesWhileTheCameraRestsStillStoresAFreshFrame)
{
    for (int i = 0; i < 3; ++i) {
        waitUntil(qint64(i) * intervalMs);
        request(i);
    }
    ASSERT_TRUE(session.cameraResting());
    // Early, long before the camera would wake for it.
    waitUntil(2 * intervalMs + intervalMs / 4);
    ASSERT_TRUE(session.cameraResting());
    request(3);
    // The pace is broken: the camera streams until it is steady again.
    EXPECT_FALSE(session.cameraResting());
    EXPECT_GT(framesDuring(300), 3);
}

TEST_F(Rest, ASnapPaceOrAPictureThatIsSeenKeepsTheCameraStreaming)
{
    // Snap: requests that come when the user clicks.
    for (const int gap : {0, 700, 1600, 900, 1300}) {
        runEventLoop(gap);
        request(gap);
        EXPECT_FALSE(session.cameraResting()) << "after a gap of " << gap << " ms";
    }
    EXPECT_GT(framesDuring(300), 3);

    // A steady pace while the picture is seen.
    session.setPictureSeen(true);
    clock.restart();
    for (int i = 0; i < 4; ++i) {
        waitUntil(qint64(i) * intervalMs);
        request(i);
        EXPECT_FALSE(session.cameraResting()) << "request " << i << " while the picture is seen";
    }
    // Once nobody sees it, it rests at once; and the Source dialog's preview
    // wakes it at once.
    session.setPictureSeen(false);
    EXPECT_TRUE(session.cameraResting());
    session.setPreviewListener([] {});
    EXPECT_FALSE(session.cameraResting());
    EXPECT_GT(framesDuring(300), 3) << "the preview gets no frames";
    session.setPreviewListener({});
    waitUntil(4 * intervalMs);
    request(4);
    EXPECT_TRUE(session.cameraResting());
}
