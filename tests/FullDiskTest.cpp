// Writes that fail part-way through a run, as on a full disk: the frames that
// fit stay in a whole file, one error box says so, and writing goes on once
// there is room again.
//
// The full disk is this process's file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored): the kernel then fails a write past the limit with EFBIG
// after writing what fits, as a full file system fails it with ENOSPC. Unlike
// a small file system made for the test, it needs no mount, which the
// containers that run these tests may not allow.

#include "capture/service/CaptureFile.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/AviStructure.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/MountedOver.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

namespace {

// Less room than any chunk needs: the next frame is cut short in its header.
constexpr qint64 littleRoom = 4;

struct FullDisk : ::testing::TestWithParam<VideoCodec> {};

} // namespace

TEST_P(FullDisk, TheFramesThatFitStayWholeAndTheFramesAfterTheDiskHasRoomAgainFollowThem)
{
    const VideoCodec codec = GetParam();
    if (std::find(availableCodecs().begin(), availableCodecs().end(), codec) == availableCodecs().end())
        GTEST_SKIP() << "this libavcodec cannot encode " << codecName(codec).toStdString();
    QTemporaryDir folder;
    const QString path = folder.filePath("full.avi");
    // Big enough that H.264 makes long runs of frames that depend on the one before.
    const std::vector<Frame> frames = patternFrames(25, 640, 480);
    QString error;
    auto capture = CaptureFile::open(path, {codec, 640, 480, 15, 3}, &error);
    ASSERT_TRUE(capture) << error.toStdString();

    std::vector<size_t> kept;
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
    }
    {
        FileSizeLimit full(QFileInfo(path).size() + littleRoom);
        for (size_t i = 10; i < 15; ++i) {
            EXPECT_FALSE(capture->addFrame(frames[i], &error));
            EXPECT_EQ(error, "File too large");
        }
        const VideoFile meanwhile = readVideoFile(path);
        EXPECT_EQ(meanwhile.error, "");
        EXPECT_EQ(meanwhile.frames.size(), kept.size());
        EXPECT_EQ(readAviStructure(path).error, "");
    }
    for (size_t i = 15; i < 25; ++i) {
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
        kept.push_back(i);
    }
    ASSERT_TRUE(capture->close(&error)) << error.toStdString();

    const AviStructure structure = readAviStructure(path);
    EXPECT_EQ(structure.error, "");
    EXPECT_EQ(structure.indexedFrames, 20);
    EXPECT_EQ(structure.legacyIndexFrames, 20);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.headerFrames, 20);
    ASSERT_EQ(video.frames.size(), kept.size());
    // Each decodes to its own picture: none leans on a frame that was lost.
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(TimeStrip::read(video.frames[i]), frames[kept[i]].takenMsSinceEpoch()) << "frame " << i;
        EXPECT_LT(meanDifference(video.frames[i], pictureOf(frames[kept[i]])), 4.0) << "frame " << i;
    }
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_read_frames"].toString(), "20");
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, FullDisk,
                         ::testing::Values(VideoCodec::Uncompressed, VideoCodec::MotionJpeg, VideoCodec::Ffv1,
                                           VideoCodec::UtVideo, VideoCodec::H264),
                         [](const ::testing::TestParamInfo<VideoCodec> &info) {
                             switch (info.param) {
                             case VideoCodec::Uncompressed: return "Uncompressed";
                             case VideoCodec::MotionJpeg: return "MotionJpeg";
                             case VideoCodec::Ffv1: return "Ffv1";
                             case VideoCodec::UtVideo: return "UtVideo";
                             case VideoCodec::H264: return "H264";
                             }
                             return "";
                         });

// The whole program: snaps that meet a full disk show one notice naming the
// file and the reason, the counter still counts the frames asked for, and
// the frames asked for once there is room are written into the same file.
TEST(FullDiskRun, OneNoticeThenTheRunGoesOnIntoTheSameWholeFile)
{
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir folder;
    const QString path = folder.filePath("lapse.avi");
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    setIntervalMs(form, 0);
    const auto snap = [&](int times) {
        for (int i = 0; i < times; ++i)
            form.SpeedButton4->performClick();
        form.CaptureWindow->session().drainCapture();
    };

    form.SpeedButton1->performClick();
    snap(3);
    {
        FileSizeLimit full(QFileInfo(path).size() + littleRoom);
        snap(5);
        runEventLoop(20);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].className, "ServiceNotice") << "told without a box";
        EXPECT_EQ(answers.shown()[0].text, QStringLiteral("Cannot add a frame to %1: File too large").arg(path));
        const VideoFile meanwhile = readVideoFile(path);
        EXPECT_EQ(meanwhile.error, "");
        EXPECT_EQ(meanwhile.frames.size(), 3u);
    }
    snap(5);
    EXPECT_EQ(form.Edit1->text(), "13") << "the counter counts frames asked for";
    form.SpeedButton2->performClick();
    runEventLoop(20);
    // No more faults: once there is room, in the fault's place, that frames
    // go in again; at the end, once, what the full disk cost.
    ASSERT_EQ(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[1].text, QStringLiteral("Frames go into %1 again.").arg(path));
    EXPECT_EQ(answers.shown()[2].text, QStringLiteral("5 of the 13 frames asked for were not stored in %1: the disk "
                                                      "refused frames (full, at its floor or failing).")
                                           .arg(path));

    const AviStructure structure = readAviStructure(path);
    EXPECT_EQ(structure.error, "");
    EXPECT_EQ(structure.indexedFrames, 8);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.headerFrames, 8);
    EXPECT_EQ(video.frames.size(), 8u);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
}

TEST(FreeSpaceFloor, IsAHundredthOfTheDiskAndNeverAllOfASmallOne)
{
    constexpr std::uint64_t MiB = 1 << 20, GiB = MiB << 10;
    const struct {
        std::uint64_t disk, floor;
    } cases[] = {
        {250 * GiB, 250 * GiB / 100}, // a desktop's disk: 1 %
        {16 * GiB, 256 * MiB},        // a Raspberry Pi's card
        {1 * GiB, 1 * GiB / 20},      // a small stick keeps 5 %
        {64 * MiB, 64 * MiB / 20},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AviWriter::freeSpaceFloor(c.disk), c.floor) << c.disk;
}

// A file system of its own, small enough to come near its floor: writing
// stops short of it, as on a full disk, and goes on once room is made.
TEST(FreeSpaceFloor, AFrameThatWouldPassItIsRefusedAndWritingGoesOnWhenRoomIsBack)
{
    QTemporaryDir folder;
    const QByteArray mountPoint = QFile::encodeName(folder.path());
    const MountedOver disk(folder.path(), "64m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();

    const QString path = folder.filePath("near-full.avi");
    const std::vector<Frame> frames = patternFrames(6, 640, 480);
    QString error;
    auto capture = CaptureFile::open(path, {VideoCodec::Uncompressed, 640, 480, 15, 3}, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    ASSERT_TRUE(capture->addFrame(frames[0], &error)) << error.toStdString();

    // Leaves room above the floor for one more frame of 900 KB and its headroom.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mountPoint.constData(), &fs), 0);
    const std::uint64_t floor = AviWriter::freeSpaceFloor(std::uint64_t(fs.f_blocks) * fs.f_frsize);
    const std::uint64_t available = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    const std::uint64_t ballastBytes = available - floor - (5 << 19);
    QFile ballast(folder.filePath("ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 20, 'b');
    for (std::uint64_t left = ballastBytes; left > 0;) {
        const qint64 n = qint64(std::min<std::uint64_t>(left, std::uint64_t(block.size())));
        ASSERT_EQ(ballast.write(block.constData(), n), n);
        left -= std::uint64_t(n);
    }
    ballast.close();

    ASSERT_TRUE(capture->addFrame(frames[1], &error)) << error.toStdString();
    EXPECT_FALSE(capture->addFrame(frames[2], &error));
    EXPECT_TRUE(error.contains(QStringLiteral("less than %1 MiB free").arg(floor >> 20))) << error.toStdString();
    EXPECT_EQ(readAviStructure(path).error, "");
    EXPECT_EQ(readVideoFile(path).frames.size(), 2u);

    ASSERT_TRUE(QFile::remove(ballast.fileName()));
    for (size_t i = 3; i < 6; ++i)
        ASSERT_TRUE(capture->addFrame(frames[i], &error)) << error.toStdString();
    ASSERT_TRUE(capture->close(&error)) << error.toStdString();
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.frames.size(), 5u);
    EXPECT_EQ(readAviStructure(path).error, "");
}
