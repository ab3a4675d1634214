// A capture file whose name ends in .mp4: a fragmented MP4 that a browser,
// ffprobe and GStreamer play, whole up to its last checkpoint whenever the
// program is killed.

#include "capture/service/CaptureFile.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {

struct Codec {
    const char *name;
    VideoCodec codec;
    const char *probed; // ffprobe's name for it
    const char *tag;    // the sample entry
};

void PrintTo(const Codec &codec, std::ostream *out) { *out << codec.name; }

struct Mp4Codecs : ::testing::TestWithParam<Codec> {};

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

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4Codecs,
                         ::testing::Values(Codec{"H264", VideoCodec::H264, "h264", "avc1"},
                                           Codec{"MotionJpeg", VideoCodec::MotionJpeg, "mjpeg", "mp4v"}),
                         [](const ::testing::TestParamInfo<Codec> &info) { return std::string(info.param.name); });
