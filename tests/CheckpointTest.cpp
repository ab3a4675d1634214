// The capture file while it grows: whole at every moment, its index and
// counts at most a checkpoint behind the frames, and still whole after the
// program is killed at any moment.

#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/SingleFrameCapture.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/AviStructure.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/PowerCuts.h"
#include "tests/support/VideoFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <span>

namespace {

// The frames decode to pictures taken one after the other.
void expectRisingTimes(const VideoFile &video)
{
    qint64 previous = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const std::optional<qint64> taken = TimeStrip::read(video.frames[i]);
        ASSERT_TRUE(taken) << "frame " << i << " does not decode to its picture";
        EXPECT_GT(*taken, previous) << "frame " << i;
        previous = *taken;
    }
}

} // namespace

// Past the first index segment too, which holds 1024 frames.
TEST(Checkpoint, TheGrowingFileIsWholeAfterEveryFrameAndItsIndexAtMostSixteenFramesBehind)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("growing.avi");
    constexpr int count = 1040;
    StreamFormat format;
    const std::vector<EncodedFrame> frames =
        encodeFrames({VideoCodec::MotionJpeg, 160, 120, 15, 3}, patternFrames(count, 160, 120), &format);
    ASSERT_EQ(frames.size(), size_t(count));
    QString error;
    auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
    ASSERT_TRUE(writer) << error.toStdString();

    for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(writer->addFrame(frames[size_t(n - 1)], &error)) << error.toStdString();
        if (n > 40 && std::abs(n - 1024) > 20)
            continue;
        const AviStructure structure = readAviStructure(path);
        ASSERT_EQ(structure.error, "");
        EXPECT_EQ(structure.strayFrames, 0);
        EXPECT_GE(structure.indexedFrames, n - 15);
        EXPECT_EQ(structure.strhFrames, structure.indexedFrames);
        EXPECT_EQ(structure.frames, structure.indexedFrames) << "a checkpoint takes in every frame written";
        // libavformat agrees, and its scan finds no frame that no checkpoint
        // took in yet: those are hidden until they are on the disk.
        const VideoFile video = readVideoFile(path, n <= 40 ? Reading::Frames : Reading::HeaderOnly);
        ASSERT_EQ(video.error, "");
        EXPECT_EQ(video.headerFrames, structure.indexedFrames);
        EXPECT_EQ(video.indexedFrames, structure.indexedFrames);
        if (n <= 40) {
            EXPECT_EQ(int(video.frames.size()), structure.indexedFrames);
        }
    }
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();

    const AviStructure structure = readAviStructure(path);
    ASSERT_EQ(structure.error, "");
    EXPECT_EQ(structure.end, QFileInfo(path).size());
    EXPECT_EQ(structure.riffs.size(), 1u);
    for (const qint64 frames : {structure.indexedFrames, structure.legacyIndexFrames, structure.avihFrames,
                                structure.strhFrames, structure.dmlhFrames})
        EXPECT_EQ(frames, count);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), size_t(count));
    expectRisingTimes(video);
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_frames"].toString(), QString::number(count));
    EXPECT_EQ(probe["nb_read_frames"].toString(), QString::number(count));
}

// A kill leaves the file as it was between two of the writer's writes. Here
// every such moment is looked at, from the replacing of an old file through
// checkpoints, two new RIFFs and the close: the name holds the old file or a
// whole new one, libavformat reads the index the strict walk finds, and the
// index never loses a frame it once held.
TEST(Checkpoint, BetweenAnyTwoWritesTheFileIsWholeAndItsIndexOnlyGrows)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("moments.avi");
    const QByteArray old(1 << 16, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    StreamFormat format;
    const std::vector<EncodedFrame> frames =
        encodeFrames({VideoCodec::MotionJpeg, 160, 120, 15, 3}, patternFrames(40, 160, 120), &format);
    ASSERT_EQ(frames.size(), 40u);
    int moments = 0;
    qint64 indexed = 0;
    qint64 counted = 0;
    QStringList faults;
    const QString kept = folder.filePath("moments-1.avi");
    const DurableFile::Observer previous = DurableFile::setObserver([&](const DurableFile::Change &) {
        if (moments == 0 && QFileInfo(path).size() == 0) {
            // The capture is being created: the old file is kept aside by now.
            if (QFileInfo::exists(kept) && fileContents(kept) != old)
                faults << QStringLiteral("the kept file changed");
            return;
        }
        ++moments;
        const AviStructure structure = readAviStructure(path);
        const VideoFile video = readVideoFile(path, Reading::HeaderOnly);
        const QString fault = [&] {
            if (!structure.error.isEmpty() || !video.error.isEmpty())
                return structure.error + video.error;
            if (video.indexedFrames != structure.indexedFrames)
                return QStringLiteral("libavformat reads %1 index entries").arg(video.indexedFrames);
            if (structure.strhFrames > structure.indexedFrames)
                return QStringLiteral("%1 frames counted, %2 indexed").arg(structure.strhFrames).arg(structure.indexedFrames);
            if (structure.indexedFrames < indexed || structure.strhFrames < counted)
                return QStringLiteral("the index or the count went back");
            return QString();
        }();
        if (!fault.isEmpty())
            faults << QStringLiteral("moment %1: %2").arg(moments).arg(fault);
        indexed = structure.indexedFrames;
        counted = structure.strhFrames;
    });
    QString error;
    auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i % 10 == 0 && i > 0) {
            ASSERT_TRUE(writer->addPadding(700ull << 20, &error)) << error.toStdString();
        }
        ASSERT_TRUE(writer->addFrame(frames[i], &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();
    DurableFile::setObserver(previous);

    EXPECT_EQ(faults.join('\n'), "");
    EXPECT_GT(moments, 150);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"moments-1.avi", "moments.avi"}));
    EXPECT_EQ(fileContents(kept), old) << "the file that was there is kept as it was";
    EXPECT_EQ(indexed, 40);
    EXPECT_EQ(readAviStructure(path).riffs.size(), 3u) << "a RIFF for each padding";
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.frames.size(), 40u);
}

namespace {

struct PowerCutRun {
    const char *name;
    int frames;
    int paddedEvery; // frames between JUNK chunks that fill a RIFF; 0 for none
    std::size_t riffs;
    // Where in its page the second RIFF starts; -1 wherever the frames, whose
    // sizes vary with the time in their pictures, put it.
    int riffPageOffset = -1;
};

void PrintTo(const PowerCutRun &run, std::ostream *out) { *out << run.name; }

struct PowerCut : ::testing::TestWithParam<PowerCutRun> {};

} // namespace

// Each run starts a new ix00 chunk, which the super index must list before
// any frame count takes in its frames: once the first one is full, or with
// each new RIFF, whose header may fall across two pages.
TEST_P(PowerCut, LeavesAWholeFileWhoseFrameCountsTheIndexHolds)
{
    const PowerCutRun run = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath("cut.avi");
    StreamFormat format;
    const std::vector<EncodedFrame> frames = encodeFrames({VideoCodec::MotionJpeg, 160, 120, 15, 3},
                                                          patternFrames(run.frames, 160, 120), &format);
    ASSERT_EQ(frames.size(), size_t(run.frames));
    QString error;
    auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    PowerCuts cuts(path, folder.filePath("disk.avi"), [](const QString &disk) {
        const AviStructure s = readAviStructure(disk);
        QString fault = s.error;
        for (const auto &[name, frames] : {std::pair{"strh", s.strhFrames}, {"dmlh", s.dmlhFrames}, {"avih", s.avihFrames}})
            if (fault.isEmpty() && frames > s.indexedFrames)
                fault = QStringLiteral("%1 counts %2 frames, the index holds %3").arg(name).arg(frames).arg(s.indexedFrames);
        return fault;
    });
    const DurableFile::Observer previous =
        DurableFile::setObserver([&](const DurableFile::Change &change) { cuts.observe(change); });
    const auto restore = qScopeGuard([&] { DurableFile::setObserver(previous); });
    for (int i = 0; i < run.frames; ++i) {
        if (run.paddedEvery && i % run.paddedEvery == 0 && i > 0) {
            std::uint64_t bytes = 700ull << 20;
            if (run.riffPageOffset >= 0 && i == 2 * run.paddedEvery) {
                // This padding finds no room in the first RIFF, which ends
                // after the frames up to it with its legacy index (a header
                // and 16 bytes a frame). A small one first, which fits, puts
                // the end of the frames on a multiple of four and the second
                // RIFF's start where the run wants it.
                const qint64 end = QFileInfo(path).size() + 8;
                const qint64 framesEnd = run.riffPageOffset - 8 - 16 * i;
                const qint64 small = ((framesEnd - end) % PowerCuts::pageBytes + PowerCuts::pageBytes) %
                                     PowerCuts::pageBytes;
                ASSERT_TRUE(writer->addPadding(std::uint64_t(small), &error)) << error.toStdString();
            }
            ASSERT_TRUE(writer->addPadding(bytes, &error)) << error.toStdString();
        }
        ASSERT_TRUE(writer->addFrame(frames[size_t(i)], &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();

    EXPECT_EQ(cuts.faults.mid(0, 10).join('\n'), "") << cuts.faults.size() << " of " << cuts.states << " states";
    EXPECT_GT(cuts.states, 200);
    const AviStructure structure = readAviStructure(path);
    EXPECT_EQ(structure.error, "");
    EXPECT_EQ(structure.riffs.size(), run.riffs);
    if (run.riffPageOffset >= 0 && structure.riffs.size() > 1) {
        EXPECT_EQ(structure.riffs[1].at % PowerCuts::pageBytes, run.riffPageOffset) << "where the second RIFF starts";
    }
    EXPECT_EQ(structure.indexedFrames, run.frames);
    EXPECT_EQ(structure.dmlhFrames, run.frames);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut,
                         ::testing::Values(PowerCutRun{"AFullIndexChunk", 1040, 0, 1},
                                           PowerCutRun{"NewRiffs", 40, 10, 3},
                                           // A new RIFF's header across two pages: its
                                           // type, or its size and type, on the second one.
                                           PowerCutRun{"NewRiffsWhoseTypeStartsAPage", 40, 10, 3, 4088},
                                           PowerCutRun{"NewRiffsWhoseSizeStartsAPage", 40, 10, 3, 4092}),
                         [](const ::testing::TestParamInfo<PowerCutRun> &info) { return std::string(info.param.name); });

// The first frame is taken in at once; a second, alone, by the writer's clock.
TEST(Checkpoint, ALoneFrameReachesTheIndexWithinASecondWhileTheFileStaysOpen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("snap.avi");
    QStringList errors;
    SingleFrameCapture capture(path, {VideoCodec::MotionJpeg, 160, 120, 15, 3},
                               [&](const QString &text) { errors << text; });
    const std::vector<Frame> frames = patternFrames(2, 160, 120);
    capture.addFrame(frames[0]);
    capture.drain();
    EXPECT_EQ(readVideoFile(path, Reading::HeaderOnly).indexedFrames, 1);
    capture.addFrame(frames[1]);
    capture.drain();
    // The index takes it in first, then the counts, each in a step of its own.
    EXPECT_TRUE(waitFor(
        [&] {
            const VideoFile video = readVideoFile(path, Reading::HeaderOnly);
            return video.indexedFrames == 2 && video.headerFrames == 2;
        },
        3000));
    EXPECT_EQ(readAviStructure(path).error, "");
    ASSERT_TRUE(capture.close());
    EXPECT_EQ(errors.join('\n'), "");
}

namespace {

// How much slower each sync is made for the child: 0, or as on slow storage.
struct KilledTimeLapse : ::testing::TestWithParam<int> {};

} // namespace

// A child runs a 250 ms time lapse through the real main window; it is killed
// at moments from 0.3 to 3 s into the run. Just before each kill the file is
// read, which gives a checkpoint the kill came after.
TEST_P(KilledTimeLapse, LeavesAWholeFileWithEveryFrameUpToItsLastCheckpoint)
{
    DriverChoice driver{"test-pattern"};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", ZEMRAK_SLOW_SYNC);
    environment.insert("ZEMRAK_SYNC_DELAY_MS", QString::number(GetParam()));
    QTemporaryDir folder;
    constexpr int runs = 20;
    constexpr int atOnce = 10;
    struct Run {
        QString path;
        int moment = 0; // ms after the run started
        std::unique_ptr<QProcess> child;
        QByteArray output;
        QElapsedTimer clock;
        qint64 killedAt = -1;
        VideoFile before;
    };
    std::vector<Run> all(runs);
    for (int i = 0; i < runs; ++i) {
        all[size_t(i)].path = folder.filePath(QStringLiteral("killed-%1.avi").arg(i));
        all[size_t(i)].moment = 300 + i * 2700 / (runs - 1);
    }

    for (int first = 0; first < runs; first += atOnce) {
        const auto batch = std::span(all).subspan(size_t(first), size_t(std::min(atOnce, runs - first)));
        for (Run &run : batch) {
            run.child = std::make_unique<QProcess>();
            run.child->setProcessEnvironment(environment);
            run.child->start(QStringLiteral(ZEMRAK_CAPTURE_CHILD), {run.path, QStringLiteral("250")});
        }
        const bool allKilled = waitFor(
            [&] {
                bool done = true;
                for (Run &run : batch) {
                    if (run.killedAt >= 0)
                        continue;
                    done = false;
                    run.output += run.child->readAllStandardOutput();
                    if (!run.clock.isValid() && run.output.contains("started\n"))
                        run.clock.start();
                    if (run.clock.isValid() && run.clock.elapsed() >= run.moment) {
                        run.before = readVideoFile(run.path, Reading::HeaderOnly);
                        run.child->kill();
                        run.killedAt = run.clock.elapsed();
                        run.child->waitForFinished(5000);
                        run.output += run.child->readAllStandardOutput();
                    }
                }
                return done;
            },
            60000);
        ASSERT_TRUE(allKilled);
    }

    std::cout << "kill at ms | before: header index | after: header index frames\n";
    for (const Run &run : all) {
        SCOPED_TRACE(run.path.toStdString());
        EXPECT_EQ(run.child->exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(run.output.contains("dialog:")) << run.output.toStdString();
        const AviStructure structure = readAviStructure(run.path);
        ASSERT_EQ(structure.error, "");
        const VideoFile video = readVideoFile(run.path);
        EXPECT_EQ(video.error, "");
        const QJsonObject probe = probeVideoFile(run.path);
        EXPECT_EQ(probe["exitCode"].toInt(), 0);
        EXPECT_EQ(probe["stderr"].toString(), "");
        EXPECT_EQ(probe["nb_read_frames"].toString().toLongLong(), qint64(video.frames.size()));
        std::cout << run.killedAt << " | " << run.before.headerFrames << " " << run.before.indexedFrames << " | "
                  << video.headerFrames << " " << video.indexedFrames << " " << video.frames.size() << "\n";

        // What the last checkpoint before the kill had written is all there...
        EXPECT_GE(video.headerFrames, run.before.headerFrames);
        EXPECT_GE(video.indexedFrames, run.before.indexedFrames);
        EXPECT_GE(structure.indexedFrames, video.headerFrames) << "no count passes the index";
        EXPECT_EQ(video.indexedFrames, structure.indexedFrames);
        // ...every frame in it decodes, and the ones after it too...
        EXPECT_GE(qint64(video.frames.size()), structure.indexedFrames);
        expectRisingTimes(video);
        // ...and a checkpoint came at least every 16 frames, and within a
        // second of the first frame.
        EXPECT_LE(qint64(video.frames.size()) - video.headerFrames, 16);
        if (run.killedAt >= 2500) {
            EXPECT_GE(video.headerFrames, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SyncDelay, KilledTimeLapse, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("FastDisk") : std::string("EverySyncSlowerBy100ms");
                         });
