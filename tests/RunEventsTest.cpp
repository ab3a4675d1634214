// A run's events, as what listens beyond the window hears them: each once,
// where the session learns of it, in the order it happened, with the file
// and the frames so far; a fault that repeats with every frame is one event
// for each stretch of it. A real command sees each of them too.

#include "tests/support/Succeeded.h"
#include "capture/service/CaptureSession.h"
#include "capture/service/FinishingCaptures.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/schedule/ScheduleClock.h"
#include "capture/service/schedule/WallClock.h"
#include "outside/events/EventCommands.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Helpers.h"
#include "tests/support/MountedOver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

// The test pattern, lost and back at the test's word.
class LosableCamera : public TestPatternDriver {
public:
    void lose() { reportLost(QStringLiteral("unplugged"), true); }
    void comeBack() { reportBack(); }
};

struct RunEvents : ::testing::Test {
    RunEvents()
        : previous(setErrorReporter([](const Notice &) {}))
    {
        session.addEventSink([this](const RunEvent &event) { events.push_back(event); });
        session.addEventSink(commands.sink());
    }
    ~RunEvents() override
    {
        setErrorReporter(previous);
        CaptureSession::setFinishGrace(std::chrono::milliseconds(50));
    }
    void SetUp() override
    {
        ASSERT_TRUE(session.connectDriver(0));
        ASSERT_TRUE(session.setCaptureFile(path));
    }
    // The command saw every event the session gave, in the same order.
    void TearDown() override
    {
        commands.waitUntilIdle();
        QFile file(home.filePath("seen"));
        QStringList seen;
        if (file.open(QIODevice::ReadOnly))
            seen = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QStringList given;
        for (const RunEvent &e : events)
            given << runEventName(e.kind);
        EXPECT_EQ(seen, given);
    }

    LosableCamera &camera() { return static_cast<LosableCamera &>(*session.driver()); }
    // Lets what the capture's threads posted arrive.
    void settle() { runEventLoop(50); }
    // Of the events but the disk's floor, which a run of quick requests
    // may be near on this machine's disk.
    QStringList names() const
    {
        QStringList all;
        for (const RunEvent &e : events)
            if (e.kind != RunEventKind::DiskNearFloor)
                all << runEventName(e.kind);
        return all;
    }
    int count(RunEventKind kind) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const RunEvent &e) { return e.kind == kind; }));
    }
    const RunEvent *find(RunEventKind kind, int nth = 0) const
    {
        for (const RunEvent &e : events)
            if (e.kind == kind && nth-- == 0)
                return &e;
        return nullptr;
    }
    void writeStore(const QByteArray &text)
    {
        QFile file(home.filePath("capture.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir home;
    const QString path = home.filePath("run.avi");
    ErrorReporter previous;
    std::vector<RunEvent> events; // before the session, whose end tells the run's
    // One at a time, so that the order they ran in is the order they came in.
    EventCommands commands{[seen = home.filePath("seen")] { return "printf '%s\\n' \"$ZEMRAK_EVENT\" >> '" + seen + "'"; },
                           {std::chrono::seconds(30), 1, 64}};
    CaptureSession session{home.filePath("capture.ini"), [](const QString &) {
                               return std::vector<DriverEntry>{{"Losable camera", "1", "losable", {}, [] {
                                                                    return std::make_unique<LosableCamera>();
                                                                }}};
                           }};
};

// The schedule's clock at a wall time of the machine's zone.
struct SetClock {
    QDateTime now;
    explicit SetClock(const char *time)
        : now(wallClockMoment(QDate(2027, 1, 5), QTime::fromString(time, "HH:mm:ss"), QTimeZone::systemTimeZone()))
    {
        setScheduleClock([this] { return now; });
    }
    ~SetClock() { setScheduleClock({}); }
};

} // namespace

TEST_F(RunEvents, ARunWithACameraThatComesAndGoesTellsEachLossAndReturnAndOneStretchOfFramesEach)
{
    CaptureSession::setFinishGrace(std::chrono::seconds(60));
    ASSERT_TRUE(session.openCapture());
    ASSERT_TRUE(session.captureFrame());
    for (int loss = 0; loss < 2; ++loss) {
        camera().lose();
        settle();
        // Requests in the gap: not stored, one event for all of them.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(session.captureFrame());
        camera().comeBack();
        ASSERT_TRUE(waitFor([&] { return find(RunEventKind::CameraBack, loss) != nullptr; }));
        ASSERT_TRUE(session.captureFrame());
        session.drainCapture();
        settle();
    }
    EXPECT_TRUE(session.closeCapture());
    settle();

    EXPECT_EQ(names(), QStringList({"run-started", "camera-lost", "frames-not-stored", "camera-back", "camera-lost",
                                    "frames-not-stored", "camera-back", "run-stopped", "file-finished"}))
        << names().join(' ').toStdString();
    for (const RunEvent &e : events)
        EXPECT_EQ(e.file, path) << runEventName(e.kind).toStdString();
    EXPECT_EQ(find(RunEventKind::CameraLost)->message,
              "The camera was lost: unplugged. Capture goes on when it is back.");
    EXPECT_EQ(find(RunEventKind::FramesNotStored)->message, "the camera is lost");
    EXPECT_EQ(find(RunEventKind::FramesNotStored)->framesAsked, 2u) << "the first frame of the stretch";
    const RunEvent &finished = *find(RunEventKind::FileFinished);
    EXPECT_EQ(finished.framesAsked, 9u);
    EXPECT_EQ(finished.framesStored, 3u);
    EXPECT_EQ(finished.message, path + " is finished: 3 of the 9 frames asked for are in it.");
    EXPECT_TRUE(finished.at.isValid());
}

// Stop leaves the file to be finished behind: its event comes when it is,
// after the run's end, and still once the session is gone.
TEST_F(RunEvents, AFileFinishedBehindIsToldWhenItIsFinished)
{
    CaptureSession::setFinishGrace(std::chrono::milliseconds(0));
    ASSERT_TRUE(session.openCapture());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(session.captureFrame());
    session.closeCapture();
    ASSERT_TRUE(finishing::waitForAll(std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(names(), QStringList({"run-started", "run-stopped", "file-finished"})) << names().join(' ').toStdString();
    ASSERT_NE(find(RunEventKind::FileFinished), nullptr);
    EXPECT_EQ(find(RunEventKind::FileFinished)->framesStored, 3u);
    EXPECT_EQ(find(RunEventKind::FileFinished)->message, path + " is finished: 3 of the 3 frames asked for are in it.");
}

TEST_F(RunEvents, AFullDiskIsOneEventForEachStretchOfFramesItRefuses)
{
    CaptureSession::setFinishGrace(std::chrono::seconds(60));
    ASSERT_TRUE(session.openCapture());
    const auto take = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(session.captureFrame());
            session.drainCapture();
        }
        settle();
    };
    take(2);
    for (int stretch = 0; stretch < 2; ++stretch) {
        FileSizeLimit full(QFileInfo(path).size() + 4);
        take(3);
        full.lift();
        take(1);
    }
    EXPECT_TRUE(session.closeCapture());
    settle();
    EXPECT_EQ(names(), QStringList({"run-started", "frames-not-stored", "frames-not-stored", "run-stopped",
                                    "file-finished"}))
        << names().join(' ').toStdString();
    ASSERT_NE(find(RunEventKind::FramesNotStored, 1), nullptr);
    EXPECT_EQ(find(RunEventKind::FramesNotStored, 0)->message, "cannot add frames to run.avi: File too large");
    EXPECT_EQ(find(RunEventKind::FramesNotStored, 0)->framesAsked, 3u);
    EXPECT_EQ(find(RunEventKind::FramesNotStored, 1)->framesAsked, 7u);
}

TEST_F(RunEvents, TheScheduleTellsEachWindowThatOpensOrClosesDuringTheRun)
{
    writeStore("[Schedule]\nWindows = 12:00-12:10; 12:20-12:30\n");
    SetClock clock("11:59:00");
    ASSERT_TRUE(session.openCapture());
    EXPECT_FALSE(session.captureFrame());
    const struct {
        int minutes; // from 11:59
        bool takes;
    } steps[] = {{1, true}, {5, true}, {11, false}, {15, false}, {21, true}, {31, false}};
    for (const auto &step : steps) {
        clock.now = wallClockMoment(QDate(2027, 1, 5), QTime(11, 59).addSecs(60 * step.minutes),
                                    QTimeZone::systemTimeZone());
        EXPECT_EQ(session.captureFrame(), step.takes) << step.minutes;
    }
    EXPECT_TRUE(session.closeCapture());
    settle();
    EXPECT_EQ(names(), QStringList({"run-started", "schedule-window-opened", "schedule-window-closed",
                                    "schedule-window-opened", "schedule-window-closed", "run-stopped",
                                    "file-finished"}))
        << names().join(' ').toStdString();
    EXPECT_EQ(find(RunEventKind::ScheduleWindowClosed)->message, "waiting until 12:20");
    EXPECT_EQ(find(RunEventKind::ScheduleWindowOpened, 1)->framesAsked, 2u) << "two frames in the first window";
}

// A file system of its own, of some thousand frames above its floor: at
// the pace of the last two requests, less than a day's worth is told once,
// and less than an hour's once more. Each request sees the room its last
// frame left.
TEST_F(RunEvents, ADiskNearItsFloorIsToldADayAheadAndAgainAnHourAhead)
{
    QTemporaryDir small;
    const MountedOver disk(small.path(), "128m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    const QString file = small.filePath("floor.avi");
    ASSERT_TRUE(session.setCaptureFile(file));
    CaptureSession::setFinishGrace(std::chrono::seconds(60));
    ASSERT_TRUE(succeeded(session.driver()->setFormat({V4L2_PIX_FMT_RGB24, 160, 120, 30})));
    ASSERT_TRUE(session.openCapture());
    const auto take = [&](std::chrono::seconds after) {
        std::this_thread::sleep_for(after);
        ASSERT_TRUE(session.captureFrame());
        session.drainCapture();
        settle();
    };
    using std::chrono::seconds;
    take(seconds(0));
    // A file's first frame carries its headers: room for some 1500 frames
    // at the start, 3000 at the next, four seconds apart (more on a busy
    // machine): hours, not a day.
    const std::uint64_t room = *session.captureProgress()->roomLeft;
    ASSERT_GT(room / session.bytesPerFrame(), 1000u) << "frames too large for this disk";
    ASSERT_LT(room / session.bytesPerFrame(), 10000u) << "frames too small for this disk";
    take(seconds(4));
    take(seconds(4));
    EXPECT_EQ(count(RunEventKind::DiskNearFloor), 1);

    // Room for a hundred frames, less than a second apart: minutes.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(small.path()).constData(), &fs), 0);
    const std::uint64_t floor = AviWriter::freeSpaceFloor(std::uint64_t(fs.f_blocks) * fs.f_frsize);
    const std::uint64_t grow = std::uint64_t(fs.f_bavail) * fs.f_frsize - floor - 100 * session.bytesPerFrame();
    QFile ballast(small.filePath("ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 20, 'b');
    for (std::uint64_t written = 0; written < grow;) {
        const qint64 n = ballast.write(block.constData(), qint64(std::min<std::uint64_t>(block.size(), grow - written)));
        ASSERT_GT(n, 0);
        written += std::uint64_t(n);
    }
    ASSERT_TRUE(ballast.flush());
    for (int i = 0; i < 3; ++i)
        take(seconds(0));
    EXPECT_TRUE(session.closeCapture());
    settle();
    ASSERT_EQ(count(RunEventKind::DiskNearFloor), 2);
    const RunEvent &day = *find(RunEventKind::DiskNearFloor, 0);
    const RunEvent &hour = *find(RunEventKind::DiskNearFloor, 1);
    EXPECT_TRUE(day.message.startsWith("At this pace the disk holding " + file + " reaches its floor in "))
        << day.message.toStdString();
    EXPECT_TRUE(day.message.contains(" minutes (") || day.message.contains(" hours (")) << day.message.toStdString();
    EXPECT_TRUE(hour.message.contains(" minutes (") || hour.message.contains(" seconds ("))
        << hour.message.toStdString();
}
