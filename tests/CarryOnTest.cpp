// A run that ended without Stop is carried on in the same file: killed at
// random moments (the same ones on every run of the test), carried on and
// killed again, the file reads as one without an error and holds every frame
// each part had checkpointed, then each later part's. A power cut at any
// moment of the append leaves a file that reads cleanly and can be carried on
// again. A file that is not the run's own is never written on.

#include "capture/service/CaptureFileKind.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "tests/support/AviStructure.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/PowerCuts.h"
#include "tests/support/VideoFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace
{

struct Kind {
    const char *name;
    const char *file; // its name says AVI or MP4
    VideoCodec codec;
    int frames;       // each part's
    int padEvery = 0; // frames between holes of 700 MiB, in an AVI; 0 for none
};

void PrintTo(const Kind &kind, std::ostream *out) { *out << kind.name; }

bool available(VideoCodec codec)
{
    return std::find(availableCodecs().begin(), availableCodecs().end(), codec) != availableCodecs().end();
}

constexpr int width = 160;
constexpr int height = 120;
constexpr int framesPerSecond = 15;

// The stream the writers are given for frames of this codec into this file.
StreamFormat formatOf(const QString &path, VideoCodec codec, int w = width, int h = height)
{
    StreamFormat format;
    encodeFrames(encoderSettingsFor(path, {codec, w, h, framesPerSecond, 3}), numberedFrames(0, 1, w, h), &format);
    return format;
}

// What one run of the child said.
struct Part {
    int carriedOnFrom = -1; // frames in the file when it began; -1 when it never did
    int checkpointed = -1;  // frames the file held for sure when it ended
    int changes = 0;        // changes to the disk, when it closed the file
    bool killed = false;
    QString refused;
};

Part runChild(const QString &path, const Kind &kind, const RunMark &mark, int first, int killAt, bool hold = false,
              QProcess *held = nullptr)
{
    QProcess own;
    QProcess &child = held ? *held : own;
    QStringList arguments{path,
                          QString::number(int(kind.codec)),
                          QString::number(width),
                          QString::number(height),
                          mark.toHex(),
                          QString::number(first),
                          QString::number(kind.frames),
                          QString::number(kind.padEvery),
                          QString::number(killAt)};
    if (hold)
        arguments << QStringLiteral("--hold");
    child.start(QStringLiteral(ZEMRAK_CARRY_ON_CHILD), arguments);
    Part part;
    if (held) {
        while (child.waitForReadyRead(60000) && !child.canReadLine())
            ;
        while (child.canReadLine() || child.waitForReadyRead(60000))
            if (child.readLine().startsWith("holding"))
                return part;
        return part;
    }
    child.waitForFinished(100000);
    part.killed = child.exitStatus() == QProcess::CrashExit;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const int number = line.mid(line.lastIndexOf(' ') + 1).toInt();
        if (line.startsWith("carried on from "))
            part.carriedOnFrom = number;
        else if (line.startsWith("checkpointed "))
            part.checkpointed = number;
        else if (line.startsWith("changes "))
            part.changes = number;
        else if (line.startsWith("refused: "))
            part.refused = QString::fromUtf8(line.mid(9));
    }
    return part;
}

// What ffmpeg says of the file as it decodes all of it.
QString ffmpegErrors(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    if (!ffmpeg.waitForFinished(100000) || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg ended with %1: %2")
            .arg(ffmpeg.exitCode())
            .arg(QString::fromUtf8(ffmpeg.readAllStandardError()));
    return QString::fromUtf8(ffmpeg.readAllStandardError());
}

// Whether each packet's time is one frame after the one before, as ffprobe
// reads them: what a player shows them by.
QString unevenTimes(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(100000);
    const QList<QByteArray> lines = ffprobe.readAllStandardOutput().trimmed().split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i)
        if (lines[i].toLongLong() - lines[i - 1].toLongLong() != lines[1].toLongLong() - lines[0].toLongLong())
            return QStringLiteral("packet %1 at %2 after %3, %4")
                .arg(i)
                .arg(QString::fromLatin1(lines[i]), QString::fromLatin1(lines[i - 1]),
                     QString::fromLatin1(lines[0] + " " + lines[1]));
    return {};
}

// The numbers of the pictures in the file, in order; -1 for one that tells none.
std::vector<int> numbersIn(const QString &path, QString *error)
{
    const VideoFile video = readVideoFile(path);
    *error = video.error;
    std::vector<int> numbers;
    for (const QImage &picture : video.frames)
        numbers.push_back(numberOf(picture).value_or(-1));
    return numbers;
}

struct KilledAndCarriedOn : ::testing::TestWithParam<Kind> {
};

} // namespace

TEST_P(KilledAndCarriedOn, OneFileReadsCleanlyWithEveryCheckpointedFrameOfEachPart)
{
    const Kind kind = GetParam();
    if (!available(kind.codec))
        GTEST_SKIP() << "this libavcodec cannot encode " << codecName(kind.codec).toStdString();
    QTemporaryDir folder;
    const RunMark mark = RunMark::fresh();
    // A whole run first, to learn how many changes to the disk one makes.
    const Part whole =
        runChild(folder.filePath(QStringLiteral("whole.") + QFileInfo(kind.file).suffix()), kind, mark, 0, 0);
    ASSERT_GT(whole.changes, 10) << whole.refused.toStdString();

    const QString path = folder.filePath(kind.file);
    std::mt19937 random(31);
    // Killed nine times at random, then closed; each part's pictures numbered
    // from 1000 times the part's number.
    constexpr int parts = 10;
    std::vector<Part> done; // the parts that wrote frames
    int lastWriting = 0;    // the number of the last of them
    std::vector<int> expected;
    for (int p = 0; p < parts; ++p) {
        // The first kill comes once the file has a name.
        const int killAt =
            p + 1 == parts ? 0 : std::uniform_int_distribution<int>(p == 0 ? 6 : 1, whole.changes)(random);
        const Part part = runChild(path, kind, mark, 1000 * p, killAt);
        SCOPED_TRACE(QStringLiteral("part %1, killed at change %2").arg(p).arg(killAt).toStdString());
        ASSERT_EQ(part.refused, "");
        if (p + 1 == parts) {
            ASSERT_FALSE(part.killed);
        }
        if (p > 0 && part.carriedOnFrom < 0)
            continue; // killed while it carried on
        if (p > 0) {
            // Every frame the parts before had checkpointed is in the file.
            for (const Part &before : done) {
                EXPECT_GE(part.carriedOnFrom, before.checkpointed);
            }
            // Those of the last part before it that the file kept.
            const int kept = part.carriedOnFrom - int(expected.size());
            ASSERT_GE(kept, 0);
            ASSERT_LE(kept, kind.frames);
            for (int i = 0; i < kept; ++i)
                expected.push_back(1000 * lastWriting + i);
        }
        done.push_back(part);
        lastWriting = p;
        std::cout << "part " << p << " killed at change " << killAt << " of " << whole.changes << ": carried on from "
                  << part.carriedOnFrom << ", checkpointed " << part.checkpointed << "\n";
    }
    for (int i = 0; i < kind.frames; ++i)
        expected.push_back(1000 * (parts - 1) + i);

    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_read_frames"].toString(), QString::number(expected.size()));
    EXPECT_EQ(ffmpegErrors(path), "");
    EXPECT_EQ(unevenTimes(path), "");
    QString error;
    EXPECT_EQ(numbersIn(path, &error), expected);
    EXPECT_EQ(error, "");
    if (kind.padEvery) {
        const AviStructure structure = readAviStructure(path);
        EXPECT_EQ(structure.error, "");
        EXPECT_GE(structure.riffs.size(), 3u) << "past 1 GiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledAndCarriedOn,
                         ::testing::Values(Kind{"AviMotionJpeg", "run.avi", VideoCodec::MotionJpeg, 40},
                                           Kind{"AviH264", "run.avi", VideoCodec::H264, 40},
                                           // Holes of 700 MiB: each part goes past another RIFF.
                                           Kind{"AviAcross1GiB", "run.avi", VideoCodec::Uncompressed, 24, 8},
                                           Kind{"Mp4H264", "run.mp4", VideoCodec::H264, 40},
                                           Kind{"Mp4MotionJpeg", "run.mp4", VideoCodec::MotionJpeg, 40}),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

namespace
{

struct PowerCutOnAppend : ::testing::TestWithParam<Kind> {
};

} // namespace

TEST_P(PowerCutOnAppend, EveryStateReadsCleanlyAndCarriesOnWithEveryCheckpointedFrame)
{
    const Kind kind = GetParam();
    if (!available(kind.codec))
        GTEST_SKIP() << "this libavcodec cannot encode " << codecName(kind.codec).toStdString();
    QTemporaryDir folder;
    const QString path = folder.filePath(kind.file);
    const QString killed = folder.filePath(QStringLiteral("killed.") + QFileInfo(kind.file).suffix());
    const RunMark mark = RunMark::fresh();
    StreamFormat format;
    const EncoderSettings settings = encoderSettingsFor(path, {kind.codec, width, height, framesPerSecond, 3});
    const std::vector<EncodedFrame> before =
        encodeFrames(settings, numberedFrames(0, kind.frames, width, height), &format);
    const std::vector<EncodedFrame> after =
        encodeFrames(settings, numberedFrames(1000, kind.frames, width, height), &format);
    const auto pad = [&](CaptureFileWriter &writer, int i) {
        auto *avi = dynamic_cast<AviWriter *>(&writer);
        return !kind.padEvery || i == 0 || i % kind.padEvery || (avi && avi->addPadding(700ull << 20, nullptr));
    };

    // The file as a kill leaves it: frames after its last checkpoint.
    QString error;
    int checkpointed = 0;
    {
        std::unique_ptr<CaptureFileWriter> writer = createFileWriter(path, mark, format, framesPerSecond, &error);
        ASSERT_TRUE(writer) << error.toStdString();
        for (int i = 0; i < kind.frames; ++i) {
            ASSERT_TRUE(pad(*writer, i));
            ASSERT_TRUE(writer->addFrame(before[std::size_t(i)], &error)) << error.toStdString();
            if (!writer->checkpointDue())
                checkpointed = writer->frameCount();
        }
        ASSERT_TRUE(writer->checkpointDue()) << "frames wait for a checkpoint";
        ASSERT_TRUE(copyKeepingHoles(path, killed));
    }

    // Each state a power cut leaves is carried on again, with every frame
    // its last checkpoint held.
    // On a memory file system where there is one: its syncs cost nothing.
    QTemporaryDir memory(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/zemrak-test-XXXXXX")
                                                   : folder.filePath("m-XXXXXX"));
    const QString again = memory.filePath(QStringLiteral("again.") + QFileInfo(kind.file).suffix());
    PowerCuts *watching = nullptr;
    int statesCarriedOn = 0;
    const auto carriesOn = [&](const QString &disk) -> QString {
        const DurableFile::Observer observer = DurableFile::setObserver(nullptr);
        const auto restore = qScopeGuard([&] { DurableFile::setObserver(observer); });
        if (!copyKeepingHoles(disk, again))
            return QStringLiteral("cannot copy the state");
        QString why;
        std::unique_ptr<CaptureFileWriter> writer = carryOnFileWriter(again, mark, format, framesPerSecond, &why);
        if (!writer)
            return QStringLiteral("not carried on: %1").arg(why);
        const int frames = writer->frameCount();
        if (frames < checkpointed)
            return QStringLiteral("carried on with %1 frames of %2 checkpointed").arg(frames).arg(checkpointed);
        // Closed at once, it holds as many frames as it counted; a file past
        // 1 GiB is decoded now and then, each decode reading all of it.
        if (!writer->close(&why))
            return QStringLiteral("not closed: %1").arg(why);
        // Every count of an AVI, and its index, take in all of them.
        if (!isMp4Name(again)) {
            const AviStructure structure = readAviStructure(again);
            if (!structure.error.isEmpty())
                return QStringLiteral("carried on and closed: %1").arg(structure.error);
            for (const qint64 count : {qint64(structure.frames), structure.indexedFrames, structure.strhFrames,
                                       structure.dmlhFrames})
                if (count != frames)
                    return QStringLiteral("carried on with %1 frames and closed, it counts %2, %3 indexed, %4 and %5 "
                                          "in its headers")
                        .arg(frames)
                        .arg(structure.frames)
                        .arg(structure.indexedFrames)
                        .arg(structure.strhFrames)
                        .arg(structure.dmlhFrames);
        }
        if (kind.padEvery && ++statesCarriedOn % 16)
            return {};
        const StrictReading reading = readStrictly(again);
        if (!reading.errors.isEmpty())
            return QStringLiteral("carried on and closed, the reader says: %1").arg(reading.errors.trimmed());
        if (int(reading.frames.size()) != frames)
            return QStringLiteral("carried on with %1 frames and closed, it holds %2")
                .arg(frames)
                .arg(reading.frames.size());
        return {};
    };
    PowerCuts cuts(killed, folder.filePath(QStringLiteral("disk.") + QFileInfo(kind.file).suffix()), carriesOn);
    watching = &cuts;
    cuts.decodeStates(kind.padEvery ? 4 : 1 << 20);
    cuts.setCheckpointed(checkpointed);
    const DurableFile::Observer previous =
        DurableFile::setObserver([&](const DurableFile::Change &change) { watching->observe(change); });
    const auto restore = qScopeGuard([&] { DurableFile::setObserver(previous); });
    std::unique_ptr<CaptureFileWriter> writer = carryOnFileWriter(killed, mark, format, framesPerSecond, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    EXPECT_GE(writer->frameCount(), checkpointed);
    EXPECT_LT(writer->frameCount(), kind.frames) << "the frames after the last checkpoint are cut off";
    const int carriedOnFrom = writer->frameCount();
    checkpointed = carriedOnFrom;
    cuts.setCheckpointed(checkpointed);
    for (int i = 0; i < kind.frames; ++i) {
        ASSERT_TRUE(pad(*writer, i));
        ASSERT_TRUE(writer->addFrame(after[std::size_t(i)], &error)) << error.toStdString();
        if (!writer->checkpointDue()) {
            checkpointed = writer->frameCount();
            cuts.setCheckpointed(checkpointed);
        }
    }
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();
    writer.reset();
    DurableFile::setObserver(previous);
    cuts.compareWith(killed);

    std::cout << kind.name << ": " << cuts.states << " states, " << cuts.decodedStates << " decoded, "
              << cuts.faults.size() << " faulty\n";
    EXPECT_EQ(cuts.faults.mid(0, 10).join('\n').toStdString(), "") << cuts.faults.size() << " faults";
    EXPECT_GT(cuts.decodedStates, 4);
    std::vector<int> expected;
    for (int i = 0; i < carriedOnFrom; ++i)
        expected.push_back(i);
    for (int i = 0; i < kind.frames; ++i)
        expected.push_back(1000 + i);
    EXPECT_EQ(numbersIn(killed, &error), expected);
    if (kind.padEvery) {
        EXPECT_GE(readAviStructure(killed).riffs.size(), 3u) << "past 1 GiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerCutOnAppend,
                         ::testing::Values(Kind{"AviMotionJpeg", "cut.avi", VideoCodec::MotionJpeg, 40},
                                           Kind{"AviAcross1GiB", "cut.avi", VideoCodec::Uncompressed, 20, 7},
                                           Kind{"Mp4H264", "cut.mp4", VideoCodec::H264, 40}),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

namespace
{

// A file that must not be carried on, and why.
struct Foreign {
    const char *name;
    const char *file;
    // Makes the file at path, with a run of mark whose frames are of format;
    // carryOn is then asked with mark and format as they are after.
    std::function<void(const QString &path, RunMark &mark, StreamFormat &format)> make;
    const char *said;
};

void PrintTo(const Foreign &foreign, std::ostream *out) { *out << foreign.name; }

// A file of ours, finished, of five frames.
void ourFile(const QString &path, const RunMark &mark, const StreamFormat &format, VideoCodec codec)
{
    StreamFormat encoded;
    const std::vector<EncodedFrame> frames =
        encodeFrames(encoderSettingsFor(path, {codec, width, height, framesPerSecond, 3}),
                     numberedFrames(0, 5, width, height), &encoded);
    QString error;
    std::unique_ptr<CaptureFileWriter> writer = createFileWriter(path, mark, format, framesPerSecond, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    for (const EncodedFrame &frame : frames)
        ASSERT_TRUE(writer->addFrame(frame, &error)) << error.toStdString();
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();
}

struct NeverCarriedOn : ::testing::TestWithParam<Foreign> {
};

QProcess *holder = nullptr; // the other copy that holds a file locked

const Kind heldKind{"held", "held.avi", VideoCodec::MotionJpeg, 5};

} // namespace

TEST_P(NeverCarriedOn, ItIsRefusedInWordsAndStaysByteForByteAsItWas)
{
    const Foreign foreign = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(foreign.file);
    RunMark mark = RunMark::fresh();
    StreamFormat format = formatOf(path, VideoCodec::MotionJpeg);
    foreign.make(path, mark, format);
    if (HasFatalFailure() || IsSkipped())
        return;
    const QByteArray before = fileContents(path);
    ASSERT_FALSE(before.isEmpty());
    QString error;
    EXPECT_FALSE(carryOnFileWriter(path, mark, format, framesPerSecond, &error));
    EXPECT_EQ(error, QString::fromUtf8(foreign.said).arg(QFileInfo(path).fileName()));
    EXPECT_TRUE(fileContents(path) == before) << "not one byte changed";
    if (holder) {
        holder->write("\n");
        holder->closeWriteChannel();
        EXPECT_TRUE(holder->waitForFinished(60000));
        EXPECT_EQ(holder->exitCode(), 0) << "the other copy finishes its file";
        delete std::exchange(holder, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NeverCarriedOn,
    ::testing::Values(Foreign{"AviOfFfmpeg", "ffmpeg.avi",
                              [](const QString &path, RunMark &, StreamFormat &) {
                                  QProcess ffmpeg;
                                  ffmpeg.start("ffmpeg",
                                               {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15",
                                                "-frames:v", "5", "-c:v", "mjpeg", path});
                                  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
                                  ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
                              },
                              "%1 was written by another program"},
                      Foreign{"AviWithoutMark", "none.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  ourFile(path, RunMark(), format, VideoCodec::MotionJpeg);
                                  (void)mark;
                              },
                              "%1 was written by another program"},
                      Foreign{"AviOfAnotherRun", "other.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  ourFile(path, RunMark::fresh(), format, VideoCodec::MotionJpeg);
                                  (void)mark;
                              },
                              "%1 was written by another capture run"},
                      Foreign{"AviOfAnotherSize", "size.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  ourFile(path, mark, format, VideoCodec::MotionJpeg);
                                  format = formatOf(path, VideoCodec::MotionJpeg, 320, 240);
                              },
                              "%1 holds video of another kind (its codec, size or frame rate differs)"},
                      Foreign{"AviOfAnotherCodec", "codec.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  ourFile(path, mark, format, VideoCodec::MotionJpeg);
                                  format = formatOf(path, VideoCodec::Uncompressed);
                              },
                              "%1 holds video of another kind (its codec, size or frame rate differs)"},
                      Foreign{"AviDamagedBeforeItsLastCheckpoint", "damaged.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  ourFile(path, mark, format, VideoCodec::MotionJpeg);
                                  const AviStructure structure = readAviStructure(path);
                                  ASSERT_EQ(structure.error, "");
                                  QFile file(path);
                                  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                                  // The third frame's code, past the first segment's index.
                                  const QByteArray bytes = file.readAll();
                                  qsizetype at = bytes.indexOf("ix00") + 20;
                                  for (int i = 0; i < 3; ++i)
                                      at = bytes.indexOf("00dc", at + 1);
                                  ASSERT_GT(at, 0);
                                  file.seek(at);
                                  file.write("01wb");
                              },
                              "%1 is damaged before its last checkpoint"},
                      Foreign{"Mp4OfFfmpeg", "ffmpeg.mp4",
                              [](const QString &path, RunMark &, StreamFormat &) {
                                  QProcess ffmpeg;
                                  ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                          "testsrc=size=160x120:rate=15", "-frames:v", "5", "-c:v",
                                                          "mjpeg", "-movflags", "frag_keyframe+empty_moov", path});
                                  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
                                  ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
                              },
                              "%1 was written by another program"},
                      Foreign{"Mp4OfAnotherRun", "other.mp4",
                              [](const QString &path, RunMark &, StreamFormat &format) {
                                  ourFile(path, RunMark::fresh(), format, VideoCodec::MotionJpeg);
                              },
                              "%1 was written by another capture run"},
                      Foreign{"Mp4OfOtherH264Headers", "headers.mp4",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  if (!available(VideoCodec::H264))
                                      GTEST_SKIP() << "this libavcodec cannot encode H.264";
                                  format = formatOf(path, VideoCodec::H264);
                                  ourFile(path, mark, format, VideoCodec::H264);
                                  // Another level in the sequence parameter set.
                                  ASSERT_GT(format.extradata.size(), 8);
                                  format.extradata[3] = char(format.extradata[3] + 1);
                              },
                              "%1 holds video of another kind (its codec, size or frame rate differs)"},
                      Foreign{"Link", "link.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &format) {
                                  const QString target = path + ".target.avi";
                                  ourFile(target, mark, format, VideoCodec::MotionJpeg);
                                  ASSERT_TRUE(QFile::link(target, path));
                              },
                              "%1 is a link, not a capture file"},
                      Foreign{"InUseByAnotherCopy", "held.avi",
                              [](const QString &path, RunMark &mark, StreamFormat &) {
                                  holder = new QProcess;
                                  runChild(path, heldKind, mark, 0, 0, true, holder);
                                  ASSERT_EQ(holder->state(), QProcess::Running);
                              },
                              "%1 is in use by another copy of Zemrak"}),
    [](const ::testing::TestParamInfo<Foreign> &info) { return std::string(info.param.name); });
