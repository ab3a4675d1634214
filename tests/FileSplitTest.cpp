// A long run cut into a file a day (or an hour): each part a whole file that
// plays from a key frame of its own, named so that the parts sort in time
// and nothing standing at a name is touched, and no frame lost or doubled
// at the seam. The run's clock is set by the test, so the day ends at once.

#include "capture/service/CaptureSession.h"
#include "capture/service/FinishingCaptures.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/run/FileSplit.h"
#include "capture/service/schedule/ScheduleClock.h"
#include "capture/service/schedule/WallClock.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QDateTime at(const QTimeZone &zone, QDate date, const char *time)
{
    return wallClockMoment(date, QTime::fromString(time, "HH:mm:ss"), zone);
}

std::vector<DriverEntry> testPattern(const QString &)
{
    return {{"Test pattern", "1", "test-pattern", {}, [] { return std::make_unique<TestPatternDriver>(); }}};
}

// Whether each frame ffprobe reads is a key frame, in order.
QStringList keyFrames(const QString &path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of",
                            "csv=p=0", path});
    probe.waitForFinished(60000);
    QStringList keys;
    for (const QString &line : QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        keys << line.section(',', 0, 0); // an MP4's frames carry side data after it
    return keys;
}

} // namespace

TEST(FileSplit, PartsEndAtTheWallClocksMidnightOrHourAndTakeAFreeNameThatSortsInTime)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone kolkata("Asia/Kolkata"); // half an hour off UTC's hours
    const struct {
        FileSplit split;
        QTimeZone zone;
        QDate date;
        const char *now;
        QDateTime ends;
    } cases[] = {
        {FileSplit::Daily, berlin, {2027, 1, 5}, "14:37:02", at(berlin, {2027, 1, 6}, "00:00:00")},
        {FileSplit::Daily, berlin, {2027, 1, 5}, "00:00:00", at(berlin, {2027, 1, 6}, "00:00:00")},
        {FileSplit::Hourly, berlin, {2027, 1, 5}, "14:37:02", at(berlin, {2027, 1, 5}, "15:00:00")},
        {FileSplit::Hourly, berlin, {2027, 1, 5}, "23:59:59", at(berlin, {2027, 1, 6}, "00:00:00")},
        {FileSplit::Hourly, kolkata, {2027, 1, 5}, "14:37:02", at(kolkata, {2027, 1, 5}, "15:00:00")},
        // The clocks go back at 03:00 summer time: that day has 25 hours,
        // and its first 02:00 hour is a part of its own.
        {FileSplit::Daily, berlin, {2027, 10, 31}, "01:00:00", at(berlin, {2027, 11, 1}, "00:00:00")},
        {FileSplit::Hourly, berlin, {2027, 10, 31}, "02:30:00",
         at(berlin, {2027, 10, 31}, "02:00:00").addSecs(3600)},
    };
    for (const auto &c : cases) {
        const QDateTime now = at(c.zone, c.date, c.now);
        EXPECT_EQ(partEnds(c.split, now, c.zone), c.ends)
            << c.now << " " << c.date.toString().toStdString() << " " << fileSplitText(c.split).toStdString();
    }
    EXPECT_EQ(at(berlin, {2027, 10, 31}, "00:00:00").secsTo(partEnds(FileSplit::Daily, at(berlin, {2027, 10, 31}, "00:00:00"), berlin)),
              25 * 3600);

    // Whatever stands at a part's name (a part still to be copied, a link
    // to someone else's file) stays; the new part takes the next free name.
    QTemporaryDir folder;
    const QString file = folder.filePath("capture.avi");
    const QDateTime start = at(berlin, {2027, 1, 5}, "14:37:02");
    EXPECT_EQ(partPath(file, start, berlin), folder.filePath("capture-2027-01-05-143702.avi"));
    QFile(folder.filePath("capture-2027-01-05-143702.avi")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link("/nonexistent", folder.filePath("capture-2027-01-05-143702_2.avi")));
    EXPECT_EQ(partPath(file, start, berlin), folder.filePath("capture-2027-01-05-143702_3.avi"));
    EXPECT_EQ(partPath(folder.filePath("capture"), start, berlin), folder.filePath("capture-2027-01-05-143702"));
    QStringList names{"capture-2027-01-05-143702_3.avi", "capture-2027-01-06-000000.avi",
                      "capture-2027-01-05-143702.avi", "capture-2027-01-05-143702_2.avi"};
    names.sort();
    EXPECT_EQ(names, QStringList({"capture-2027-01-05-143702.avi", "capture-2027-01-05-143702_2.avi",
                                  "capture-2027-01-05-143702_3.avi", "capture-2027-01-06-000000.avi"}));

    for (const char *word : {"daily", "hourly", "Daily", ""})
        EXPECT_EQ(fileSplitText(*fileSplitFromText(word)), QString(word).toLower());
    EXPECT_FALSE(fileSplitFromText("weekly"));
}

// A run across midnight, an AVI of Motion JPEG and an MP4 of H.264: the
// frames asked for before midnight are the first part's, the rest the
// second's, both parts play from a key frame, and each is told finished.
TEST(FileSplit, ADailyRunAcrossMidnightGivesTwoWholePartsWhoseFramesAddUpToTheTicks)
{
    CaptureSession::setFinishGrace(std::chrono::seconds(60));
    const struct {
        const char *name;
        VideoCodec codec;
    } kinds[] = {{"night.avi", VideoCodec::MotionJpeg}, {"night.mp4", VideoCodec::H264}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir home;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        QDateTime now = at(zone, {2027, 1, 5}, "23:59:20");
        setScheduleClock([&] { return now; });
        CaptureSession session{home.filePath("capture.ini"), testPattern};
        std::vector<RunEvent> finished;
        session.addEventSink([&](const RunEvent &e) {
            if (e.kind == RunEventKind::FileFinished)
                finished.push_back(e);
        });
        ASSERT_TRUE(session.connectDriver(0));
        ASSERT_TRUE(session.setCaptureFile(home.filePath(kind.name)));
        session.setEncoder(kind.codec, 75, false);
        session.setFileSplit(FileSplit::Daily);
        ASSERT_TRUE(session.openCapture());
        const int before = 4, after = 5; // ticks 10 s apart, midnight between
        for (int tick = 0; tick < before + after; ++tick) {
            ASSERT_TRUE(session.captureFrame());
            now = now.addSecs(10);
        }
        EXPECT_TRUE(session.closeCapture());
        ASSERT_TRUE(finishing::waitForAll(std::chrono::seconds(60)));
        runEventLoop(50);
        setScheduleClock({});

        const QString base = QFileInfo(kind.name).completeBaseName();
        const QString suffix = QFileInfo(kind.name).suffix();
        const QString first = home.filePath(base + "-2027-01-05-235920." + suffix);
        const QString second = home.filePath(base + "-2027-01-06-000000." + suffix);
        QStringList files = QDir(home.path()).entryList({base + "*"}, QDir::Files, QDir::Name);
        EXPECT_EQ(files, QStringList({QFileInfo(first).fileName(), QFileInfo(second).fileName()}));
        for (const auto &[path, frames] : {std::pair{first, before}, std::pair{second, after}}) {
            const VideoFile video = readVideoFile(path);
            EXPECT_EQ(video.error, "") << path.toStdString();
            EXPECT_EQ(video.frames.size(), size_t(frames)) << path.toStdString();
            EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), QString::number(frames));
            const QStringList keys = keyFrames(path);
            ASSERT_EQ(keys.size(), frames) << path.toStdString();
            EXPECT_EQ(keys.front(), "1") << path.toStdString();
        }
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_EQ(finished[0].file, first);
        EXPECT_EQ(finished[0].framesStored, quint64(before));
        EXPECT_EQ(finished[1].file, second);
        EXPECT_EQ(finished[1].framesStored, quint64(after));
        for (const RunEvent &e : finished)
            EXPECT_EQ(runEventName(e.kind), "file-finished");
    }
}
