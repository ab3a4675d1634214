// A capture file whose name ends in .mp4: a fragmented MP4 that a browser,
// ffprobe and GStreamer play, whole up to its last checkpoint whenever the
// program is killed.

#include "capture/service/CaptureFile.h"
#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Browser.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <set>
#include <sys/resource.h>

namespace {

struct Codec {
    const char *name;
    VideoCodec codec;
    const char *probed; // ffprobe's name for it
    const char *tag;    // the sample entry
};

void PrintTo(const Codec &codec, std::ostream *out) { *out << codec.name; }

struct Mp4Codecs : ::testing::TestWithParam<Codec> {};

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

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

// ffprobe's frame count of a file, or -1 with what it said when it complained.
qint64 probedFrames(const QString &path, QString *complaint)
{
    const QJsonObject probe = probeVideoFile(path);
    if (probe["exitCode"].toInt() != 0 || !probe["stderr"].toString().isEmpty()) {
        *complaint = probe["stderr"].toString();
        return -1;
    }
    return probe["nb_read_frames"].toString().toLongLong();
}

} // namespace

// A kill leaves the file as its last write, or a part of it, left it. At
// every write that lengthens the file the bytes written are cut at points
// from its first to its last (within the box headers, and beyond), and
// ffprobe reads each cut without a complaint, with every frame of the
// checkpoints before it; after each checkpoint's syncs the file shows every
// frame added so far.
TEST_P(Mp4Codecs, CutAnywhereInAWriteItPlaysEveryFrameOfTheCheckpointsBefore)
{
    const Codec codec = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath("cut.mp4");
    const QString cut = folder.filePath("cut-copy.mp4");
    constexpr int count = 40;
    const std::vector<Frame> frames = patternFrames(count, 160, 120);
    QString error;
    auto capture = CaptureFile::open(path, {codec.codec, 160, 120, 15, 3}, &error);
    ASSERT_TRUE(capture) << error.toStdString();

    qint64 shown = 0; // frames the file showed at its last sync
    qint64 size = QFileInfo(path).size();
    int cuts = 0;
    QStringList faults;
    const DurableFile::Observer previous = DurableFile::setObserver([&](const DurableFile::Change &change) {
        if (change.kind == DurableFile::Change::Sync) {
            QString complaint;
            const qint64 frames = probedFrames(path, &complaint);
            if (frames < shown)
                faults << QStringLiteral("after a sync, %1 frames where %2 were: %3").arg(frames).arg(shown).arg(complaint);
            shown = std::max(shown, frames);
            return;
        }
        const qint64 end = qint64(change.at + change.bytes);
        if (change.kind != DurableFile::Change::Write || end <= size)
            return;
        size = end;
        const QByteArray bytes = fileContents(path);
        const qint64 at = qint64(change.at);
        std::set<qint64> points = {at, at + 1, at + 4, at + 7, at + 8, at + 9, at + 12, at + 16, at + 100,
                                   at + (end - at) / 2, end - 9, end - 8, end - 1};
        for (const qint64 point : points) {
            if (point < at || point >= end)
                continue;
            QFile file(cut);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.left(point)) != point)
                faults << QStringLiteral("cannot write %1").arg(cut);
            file.close();
            ++cuts;
            QString complaint;
            const qint64 frames = probedFrames(cut, &complaint);
            if (frames < shown)
                faults << QStringLiteral("cut at %1 of a write at %2 to %3: %4 frames where %5 were shown: %6")
                              .arg(point)
                              .arg(at)
                              .arg(end)
                              .arg(frames)
                              .arg(shown)
                              .arg(complaint);
        }
    });
    const auto restore = qScopeGuard([&] { DurableFile::setObserver(previous); });
    for (int n = 1; n <= count; ++n) {
        ASSERT_TRUE(capture->addFrame(frames[size_t(n - 1)], &error)) << error.toStdString();
        // The first frame, then every sixteenth, is on the disk when it returns.
        if (n == 1 || n % 16 == 1) {
            EXPECT_EQ(shown, n) << "frame " << n;
        }
    }
    ASSERT_TRUE(capture->close(&error)) << error.toStdString();
    DurableFile::setObserver(previous);

    EXPECT_EQ(faults.mid(0, 10).join('\n'), "") << faults.size() << " faults in " << cuts << " cuts";
    EXPECT_GT(cuts, 30);
    EXPECT_EQ(shown, count);
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["codec_name"].toString(), codec.probed);
    EXPECT_EQ(probe["codec_tag_string"].toString(), codec.tag);
    EXPECT_EQ(probe["nb_read_frames"].toString(), QString::number(count));
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), size_t(count));
    EXPECT_EQ(video.framesPerSecond, 15);
    // Each picture is the frame it was made from, in order.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(TimeStrip::read(video.frames[i]), frames[i].takenMsSinceEpoch()) << "frame " << i;
}

namespace {

// The finished file holds the frames kept, in order, and nothing else: ffprobe
// counts them, and each decodes to its own picture, none leaning on a frame
// that was refused.
void expectHoldsExactly(const QString &path, const std::vector<Frame> &frames, const std::vector<size_t> &kept)
{
    QString complaint;
    EXPECT_EQ(probedFrames(path, &complaint), qint64(kept.size())) << complaint.toStdString();
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(TimeStrip::read(video.frames[i]), frames[kept[i]].takenMsSinceEpoch()) << "frame " << i;
}

} // namespace

// A full disk at the checkpoint a frame brings: that frame is refused and is
// not in the file, the frames accepted before it wait in memory, and the
// finished file holds exactly the frames that were accepted.
TEST_P(Mp4Codecs, AFrameWhoseCheckpointMeetsAFullDiskIsRefusedAndNotInTheFile)
{
    const Codec codec = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath("full.mp4");
    const std::vector<Frame> frames = patternFrames(25, 640, 480);
    QString error;
    auto capture = CaptureFile::open(path, {codec.codec, 640, 480, 15, 3}, &error);
    ASSERT_TRUE(capture) << error.toStdString();

    std::vector<size_t> kept;
    for (size_t i = 0; i < 13; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
        if (i == 9) {
            ASSERT_TRUE(capture->checkpoint(&error)) << error.toStdString();
        }
    }
    // The next frame comes after the checkpoint interval, so that it brings
    // a checkpoint, whatever the machine's speed.
    QThread::msleep(1200);
    {
        FileSizeLimit full(QFileInfo(path).size() + 4);
        EXPECT_FALSE(capture->addFrame(frames[13], &error)) << "the frame whose checkpoint failed";
        EXPECT_EQ(error, "File too large");
        EXPECT_FALSE(capture->addFrame(frames[14], &error));
        EXPECT_EQ(error, "File too large");
    }
    for (size_t i = 15; i < 25; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
    }
    ASSERT_TRUE(capture->close(&error)) << error.toStdString();
    expectHoldsExactly(path, frames, kept);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4Codecs,
                         ::testing::Values(Codec{"H264", VideoCodec::H264, "h264", "avc1"},
                                           Codec{"MotionJpeg", VideoCodec::MotionJpeg, "mjpeg", "mp4v"}),
                         [](const ::testing::TestParamInfo<Codec> &info) { return std::string(info.param.name); });

namespace {

// GStreamer's count of the pictures it decodes from an H.264 MP4, or -1
// with its output in *output.
int gstreamerPictures(const QString &gstLaunch, const QString &path, QString *output)
{
    QProcess gst;
    gst.start(gstLaunch, {"-v", "filesrc", "location=" + path, "!", "qtdemux", "!", "avdec_h264", "!", "fakesink",
                          "silent=false"});
    if (!gst.waitForFinished(30000))
        return -1;
    *output = QString::fromUtf8(gst.readAllStandardOutput() + gst.readAllStandardError());
    return gst.exitCode() == 0 ? int(output->count("chain   ******* (fakesink0:sink)")) : -1;
}

} // namespace

// A time lapse of a plant, H.264 into plant.mp4 through the main window:
// what a phone or a browser plays. Chromium plays it to its end, frame by
// frame; ffprobe and GStreamer find every frame too.
TEST(Mp4Capture, AnH264TimeLapsePlaysInABrowserWithEveryFrame)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    const QString path = folder.filePath("plant.mp4");
    ModalAnswers answers;
    TForm1 form;
    form.show();
    useCodec(form, "H.264");
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    setIntervalMs(form, 250);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 12; }, 20000));
    const int frames = form.FrameCount;
    form.SpeedButton2->performClick();
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_EQ(entries(folder.path()), QStringList({"plant.mp4"}));

    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["codec_name"].toString(), "h264");
    EXPECT_EQ(probe["codec_tag_string"].toString(), "avc1");
    EXPECT_EQ(probe["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ(probe["r_frame_rate"].toString(), "15/1");
    EXPECT_EQ(probe["nb_read_frames"].toString(), QString::number(frames));
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.frames.size(), size_t(frames));
    expectRisingTimes(video);

    const QString gstLaunch = QStandardPaths::findExecutable("gst-launch-1.0");
    if (gstLaunch.isEmpty() || QProcess::execute("gst-inspect-1.0", {"--exists", "avdec_h264"}) != 0) {
        std::cout << "GStreamer's reading is not checked: gst-launch-1.0 or its avdec_h264 is missing "
                     "(packages gstreamer1.0-tools, gstreamer1.0-libav)\n";
    } else {
        QString output;
        EXPECT_EQ(gstreamerPictures(gstLaunch, path, &output), frames) << output.toStdString();
    }

    const QString chromium = findChromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is missing (package chromium): the browser's playback is not checked";
    const BrowserPlayback played = playInBrowser(chromium, path);
    ASSERT_EQ(played.error, "");
    EXPECT_EQ(played.totalFrames, frames);
    EXPECT_NEAR(played.duration, frames / 15.0, 0.5 / 15);
    std::cout << "Chromium: " << played.duration << " s, " << played.totalFrames << " frames, "
              << played.presentedFrames << " presented\n";
}

// Motion JPEG in an .mp4 plays in desktop players alone, which a user who
// chose .mp4 for a phone would find out only there: the first Start of such
// a capture says, once, that phones and browsers need H.264, in one notice
// with where it kept the file at the name, so that neither takes the
// other's place. Neither H.264 in an .mp4 nor Motion JPEG in an AVI hears
// of it.
TEST(Mp4Capture, AMotionJpegCaptureIntoAnMp4IsToldOnceAtStartThatPhonesAndBrowsersNeedH264)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    ModalAnswers answers;
    TForm1 form;
    form.show();
    const struct {
        const char *file;
        const char *codec;
        int toldSoFar;
    } runs[] = {
        {"plant.avi", "Motion JPEG", 0}, {"plant.mp4", "H.264", 0},     {"plant.mp4", "Motion JPEG", 1},
        {"plant.mp4", "Motion JPEG", 1}, {"other.mp4", "Motion JPEG", 1},
    };
    const QString hint = "plant.mp4 will hold Motion JPEG, which phones and browsers do not play: they need H.264 "
                         "(Setup → Video Compression). Desktop players such as VLC or mpv play it.";
    for (const auto &run : runs) {
        SCOPED_TRACE(std::string(run.file) + " " + run.codec);
        useCodec(form, run.codec);
        const QString path = folder.filePath(run.file);
        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
        form.SpeedButton1->performClick();
        form.CaptureWindow->session().drainCapture(); // the file is made
        runEventLoop(20); // for the notice, which comes once the handler is done
        QStringList told;
        for (const ModalAnswers::Shown &shown : answers.shown())
            if (shown.text.contains("phones and browsers do not play"))
                told << shown.text;
        EXPECT_EQ(told.size(), run.toldSoFar) << told.join('\n').toStdString();
        if (!told.isEmpty()) {
            EXPECT_EQ(told[0], "The file already at " + folder.filePath("plant.mp4") + " is kept as " +
                                   folder.filePath("plant-1.mp4") + "; this capture goes into a new plant.mp4. " + hint);
        }
        form.SpeedButton2->performClick();
        EXPECT_EQ(probeVideoFile(path)["codec_name"].toString(), run.codec == QString("H.264") ? "h264" : "mjpeg");
    }
}

// Children run a 250 ms H.264 time lapse into an .mp4 through the real main
// window and are killed at random moments from 0.3 to 3 s into their runs.
// Just before each kill the file is read: what it showed then were frames
// of checkpoints the kill came after, and they are all there after it.
TEST(Mp4Capture, KilledAtAnyMomentPlaysUpToItsLastCheckpoint)
{
    DriverChoice driver{"test-pattern"};
    CaptureSettings settings = CaptureSettings::load();
    EncoderSettings encoder;
    encoder.codec = VideoCodec::H264;
    settings.setEncoder(encoder);
    QString error;
    ASSERT_TRUE(settings.save(&error)) << error.toStdString();

    QTemporaryDir folder;
    constexpr int runs = 10;
    struct Run {
        QString path;
        int moment = 0; // ms after the run started
        std::unique_ptr<QProcess> child;
        QByteArray output;
        QElapsedTimer clock;
        qint64 killedAt = -1;
        qint64 shownBefore = 0;
    };
    std::vector<Run> all(runs);
    QRandomGenerator random(11);
    for (int i = 0; i < runs; ++i) {
        Run &run = all[size_t(i)];
        run.path = folder.filePath(QStringLiteral("killed-%1.mp4").arg(i));
        run.moment = 300 + int(random.bounded(2700));
        run.child = std::make_unique<QProcess>();
        run.child->start(QStringLiteral(ZEMRAK_CAPTURE_CHILD), {run.path, QStringLiteral("250")});
    }
    const bool allKilled = waitFor(
        [&] {
            bool done = true;
            for (Run &run : all) {
                if (run.killedAt >= 0)
                    continue;
                done = false;
                run.output += run.child->readAllStandardOutput();
                if (!run.clock.isValid() && run.output.contains("started\n"))
                    run.clock.start();
                if (run.clock.isValid() && run.clock.elapsed() >= run.moment) {
                    run.shownBefore = qint64(readVideoFile(run.path).frames.size());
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

    std::cout << "kill at ms | frames shown before | after: ffprobe, decoded\n";
    for (const Run &run : all) {
        SCOPED_TRACE(run.path.toStdString());
        EXPECT_EQ(run.child->exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(run.output.contains("dialog:")) << run.output.toStdString();
        const QJsonObject probe = probeVideoFile(run.path);
        EXPECT_EQ(probe["exitCode"].toInt(), 0);
        EXPECT_EQ(probe["stderr"].toString(), "");
        EXPECT_EQ(probe["codec_name"].toString(), "h264");
        const qint64 probed = probe["nb_read_frames"].toString().toLongLong();
        const VideoFile video = readVideoFile(run.path);
        EXPECT_EQ(video.error, "");
        std::cout << run.killedAt << " | " << run.shownBefore << " | " << probed << " " << video.frames.size() << "\n";
        EXPECT_GE(probed, run.shownBefore);
        EXPECT_GE(probed, 1) << "the first frame is taken in at once";
        EXPECT_EQ(qint64(video.frames.size()), probed);
        expectRisingTimes(video);
        // A checkpoint came within a second of the first frame.
        if (run.killedAt >= 1500) {
            EXPECT_GE(probed, 2);
        }
    }
}

// A full disk at a checkpoint: the frames taken before it stay, waiting in
// memory; frames are refused while the disk is full, and once it has room
// the waiting fragment goes in ahead of the frames after it.
TEST_P(Mp4Codecs, AFullDiskLosesNoFrameItAcceptedAndWritingGoesOnWhenThereIsRoom)
{
    const Codec codec = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath("full.mp4");
    const std::vector<Frame> frames = patternFrames(25, 640, 480);
    QString error;
    auto capture = CaptureFile::open(path, {codec.codec, 640, 480, 15, 3}, &error);
    ASSERT_TRUE(capture) << error.toStdString();

    std::vector<size_t> kept;
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
    }
    {
        FileSizeLimit full(QFileInfo(path).size() + 4);
        EXPECT_FALSE(capture->checkpoint(&error));
        EXPECT_EQ(error, "File too large");
        for (size_t i = 10; i < 15; ++i) {
            EXPECT_FALSE(capture->addFrame(frames[i], &error));
            EXPECT_EQ(error, "File too large");
        }
        QString complaint;
        EXPECT_EQ(probedFrames(path, &complaint), 1) << complaint.toStdString() << ": the first checkpoint's frame";
    }
    for (size_t i = 15; i < 25; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
    }
    ASSERT_TRUE(capture->close(&error)) << error.toStdString();
    expectHoldsExactly(path, frames, kept);
}
