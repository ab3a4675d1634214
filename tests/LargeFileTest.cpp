// A capture file past 4 GiB, as a run of some days makes one: OpenDML RIFFs
// of at most 1 GiB each, read back whole. Between the frames lie JUNK chunks
// of 500 MiB whose content is never written, so the file costs almost no
// disk and no time to write.

#include "capture/service/avi/AviWriter.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/AviStructure.h"
#include "tests/support/Frames.h"
#include "tests/support/VideoFile.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(LargeFile, PastFourGiBTheFileIsOpenDmlAndReadsWholeWithItsCount)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("days.avi");
    constexpr int count = 10;
    StreamFormat format;
    const std::vector<Frame> pictures = patternFrames(count, 160, 120);
    const std::vector<EncodedFrame> frames = encodeFrames({VideoCodec::MotionJpeg, 160, 120, 15, 3}, pictures, &format);
    ASSERT_EQ(frames.size(), size_t(count));

    QString error;
    auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            ASSERT_TRUE(writer->addPadding(500ull << 20, &error)) << error.toStdString();
        }
        ASSERT_TRUE(writer->addFrame(frames[size_t(i)], &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer->checkpoint(&error)) << error.toStdString();
    const VideoFile open = readVideoFile(path, Reading::HeaderOnly);
    EXPECT_EQ(open.error, "");
    EXPECT_EQ(open.headerFrames, count) << "whole while it is still open";
    EXPECT_EQ(open.indexedFrames, count);
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();

    const qint64 size = QFileInfo(path).size();
    EXPECT_GT(size, 4ll << 30);
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_LT(qint64(status.st_blocks) * 512, 64ll << 20) << "the padding takes no disk";

    const AviStructure structure = readAviStructure(path);
    ASSERT_EQ(structure.error, "");
    EXPECT_EQ(structure.end, size);
    ASSERT_GE(structure.riffs.size(), 5u);
    int riffFrames = 0;
    for (const AviStructure::Riff &riff : structure.riffs) {
        EXPECT_EQ(riff.type, &riff == &structure.riffs.front() ? "AVI " : "AVIX");
        EXPECT_LE(riff.size, 1ll << 30);
        riffFrames += riff.frames;
    }
    EXPECT_EQ(riffFrames, count);
    EXPECT_EQ(structure.avihFrames, structure.riffs.front().frames) << "the first RIFF's own count";
    EXPECT_EQ(structure.legacyIndexFrames, structure.riffs.front().frames);
    EXPECT_EQ(structure.strhFrames, count);
    EXPECT_EQ(structure.dmlhFrames, count);
    EXPECT_EQ(structure.indexedFrames, count);

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.headerFrames, count);
    EXPECT_EQ(video.indexedFrames, count);
    ASSERT_EQ(video.frames.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(TimeStrip::read(video.frames[size_t(i)]), pictures[size_t(i)].takenMsSinceEpoch()) << "frame " << i;
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_frames"].toString(), QString::number(count));
    EXPECT_EQ(probe["nb_read_frames"].toString(), QString::number(count));
}
