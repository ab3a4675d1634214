// What the capture session tells the user: a fault that may repeat with
// every frame once per capture, and outside a capture once per camera, so
// that no earlier box silences the news of a later fault.

#include "capture/service/CaptureSession.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "tests/support/Helpers.h"
#include "settings/BackgroundWrite.h"

#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The test pattern, lost and back at the test's word.
class LosableCamera : public TestPatternDriver {
public:
    // comesBack is handed on with the report and decides which of two endings the user reads.
    void lose(bool comesBack = true) { reportLost(QStringLiteral("unplugged"), comesBack); }
    void comeBack() { reportBack(); }
};

class BrokenCamera : public TestPatternDriver {
public:
    ErrorOr<void> connect() override { return Error::fromText(QStringLiteral("it is busy")); }
};

std::vector<DriverEntry> twoCameras(const QString &)
{
    // The position in this list is the number given to connectDriver: 0 is the broken camera, 1
    // the losable one.
    return {{"Broken camera", "1", "broken", {}, [] { return std::make_unique<BrokenCamera>(); }},
            {"Losable camera", "1", "losable", {}, [] { return std::make_unique<LosableCamera>(); }}};
}

struct Session : ::testing::Test {
    Session() : previous(setErrorReporter([this](const Notice &notice) { (notice.ended ? ended : told).push_back(notice.text); })) {}
    ~Session() override { setErrorReporter(previous); }

    // The cast is unchecked, so this may be called only after connectDriver(1) has succeeded.
    LosableCamera &camera() { return static_cast<LosableCamera &>(*session.driver()); }
    // Lets the posted work run, and what it tells be told.
    void settle() { runEventLoop(50); }

    QTemporaryDir home;
    CaptureSession session{home.filePath("capture.ini"), twoCameras};
    std::vector<QString> told;
    std::vector<QString> ended; // the news that a fault told of is over
    ErrorReporter previous;
};

} // namespace

TEST_F(Session, AFailedConnectDoesNotSilenceTheLossOfTheCameraConnectedAfterIt)
{
    EXPECT_FALSE(session.connectDriver(0));
    settle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Cannot connect to Broken camera: it is busy");

    ASSERT_TRUE(session.connectDriver(1));
    camera().lose();
    settle();
    ASSERT_EQ(told.size(), 2u) << "the loss of the camera connected since was silenced";
    EXPECT_TRUE(told[1].startsWith("The camera was lost: unplugged")) << told[1].toStdString();
}

TEST_F(Session, ALostCameraIsPromisedBackOnlyWhenItCanComeBack)
{
    ASSERT_TRUE(session.connectDriver(1));
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack);
        // A file of each run's own: a Start over the last one would say where it went.
        ASSERT_TRUE(session.setCaptureFile(home.filePath(comesBack ? "back.avi" : "gone.avi")));
        told.clear();
        ASSERT_TRUE(session.openCapture());
        camera().lose(comesBack);
        settle();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], comesBack ? "The camera was lost: unplugged. Capture goes on when it is back."
                                     : "The camera was lost: unplugged. Press Stop to finish the capture file.");
        camera().comeBack();
        EXPECT_TRUE(session.closeCapture());
    }
}

TEST_F(Session, FaultsInOneCaptureAreToldOnceAndTheFirstAfterItEndsIsToldAgain)
{
    ASSERT_TRUE(session.connectDriver(1));
    ASSERT_TRUE(session.setCaptureFile(home.filePath("run.avi")));
    ASSERT_TRUE(session.openCapture());
    for (int loss = 0; loss < 3; ++loss) {
        camera().lose();
        // Settling after each loss gives a second or third box time to turn up, so the count of 1
        // is not merely early.
        settle();
        camera().comeBack();
    }
    EXPECT_EQ(told.size(), 1u) << "one box for a camera that comes and goes during a capture";

    EXPECT_TRUE(session.closeCapture());
    camera().lose();
    settle();
    EXPECT_EQ(told.size(), 2u) << "a loss after the capture ended is news";
}

TEST_F(Session, TheStatusSaysWhatTheFileHoldsAndHowLongItsDiskLastsAtThisPace)
{
    ASSERT_TRUE(session.connectDriver(1));
    const QString path = home.filePath("status.avi");
    ASSERT_TRUE(session.setCaptureFile(path));
    EXPECT_EQ(session.statusText(), "Capture file: " + path);

    ASSERT_TRUE(session.openCapture());
    for (int frame = 0; frame < 3; ++frame) {
        // The waits spread three frames over about one second, which gives the session a pace to
        // work out the remaining time from.
        if (frame > 0)
            runEventLoop(500);
        ASSERT_TRUE(session.captureFrame());
    }
    // Comes before the status is read so that all three frames count as stored.
    session.drainCapture();
    const QStringList lines = session.statusText().split('\n');
    // Asserted because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5) << session.statusText().toStdString();
    EXPECT_EQ(lines[1], "Frames stored: 3");
    EXPECT_TRUE(lines[2].contains(" a frame)")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("Room left on its disk: ")) << lines[3].toStdString();
    // Half a second a frame, some tens of KB each, on a disk of some GB:
    // days, not seconds.
    EXPECT_TRUE(lines[4].startsWith("At this interval, room for ")) << lines[4].toStdString();
    EXPECT_TRUE(lines[4].endsWith(" days more") || lines[4].endsWith(" hours more")) << lines[4].toStdString();
    EXPECT_TRUE(session.closeCapture());
    EXPECT_TRUE(told.empty());
}

// A choice kept in the store now is not undone by a write begun before it
// that still goes on behind (a camera's setup kept at a disconnect): that
// write read the store before the choice, and waits here on its disk.
TEST_F(Session, AChoiceKeptNowOutlastsAWriteBegunBeforeIt)
{
    const QString store = home.filePath("capture.ini");
    std::promise<void> read, diskAnswers;
    const std::shared_future<void> answered = diskAnswers.get_future().share();
    backgroundWrite::start([store, answered, &read](QString *error) {
        const CaptureSettings before = CaptureSettings::load(store);
        read.set_value();
        answered.wait();
        return before.save(error);
    });
    read.get_future().wait();
    std::thread disk([&diskAnswers] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        diskAnswers.set_value();
    });
    const QString chosen = home.filePath("chosen.avi");
    EXPECT_TRUE(session.setCaptureFile(chosen));
    disk.join();
    ASSERT_TRUE(backgroundWrite::waitForAll(backgroundWrite::Clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(CaptureSettings::load(store).captureFile(), chosen);
}
