// The capture window says, for as long as it is true, that the frames asked
// for are not going into the file, and why: over the picture and in its
// tooltip. Frame Count goes on counting the frames asked for.

#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/SingleFrameCapture.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/MountedOver.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Another program writing the file at path: a write lock over all of it on
// an open file description of its own, as another copy holds it.
class WriterOf {
public:
    explicit WriterOf(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644))
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        m_holding = m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
    }
    ~WriterOf()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriterOf(const WriterOf &) = delete;
    WriterOf &operator=(const WriterOf &) = delete;
    bool holding() const { return m_holding; }

private:
    int m_fd;
    bool m_holding = false;
};

// Whether the band that says so is over the top of the picture: the
// window's own red where the picture's top is a light bar.
bool bannerShown(CaptureWindowWidget &window)
{
    const QImage shot = window.grab().toImage();
    const QColor corner = shot.pixelColor(8, 8);
    return corner.red() > 140 && corner.green() < 40 && corner.blue() < 40;
}

struct NotRecording : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir folder;
    TForm1 form;
    CaptureWindowWidget &window = *form.CaptureWindow;

    void SetUp() override { form.show(); }
    void choose(const QString &path)
    {
        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), TRUE);
    }
    QString firstTooltipLine() const { return form.CaptureWindow->session().statusText().split('\n').value(0); }
};

} // namespace

TEST_F(NotRecording, ARefusedStartSaysSoOverThePictureForTheWholeRun)
{
    const QString notForMp4 = "an .mp4 file holds H.264 or Motion JPEG, not FFV1 (lossless). Choose one of them in "
                              "Video Compression, or a file name that ends in .avi";
    const struct {
        const char *what;
        QString name;
        const char *codec;
        QString why;
    } cases[] = {
        {"another program writes the file", "run.avi", "Motion JPEG", "another program is writing it"},
        {"a compressor an .mp4 cannot hold", "run.mp4", "FFV1 (lossless)", notForMp4},
        {"a folder that is gone", "gone/run.avi", "Motion JPEG", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(c.name);
        std::optional<WriterOf> writer;
        if (c.why.startsWith("another program")) {
            ASSERT_TRUE(writer.emplace(path).holding());
        }
        useCodec(form, c.codec);
        // The folder is there when the name is chosen, and gone at Start.
        QDir().mkpath(QFileInfo(path).path());
        choose(path);
        if (c.name.startsWith("gone/"))
            QDir(QFileInfo(path).path()).removeRecursively();

        setIntervalMs(form, 100);
        form.SpeedButton1->performClick();
        ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 3; }));
        const QString expected = "Not recording: cannot create " + QFileInfo(path).fileName() + ": " + c.why;
        EXPECT_EQ(window.session().notRecordingText(), expected);
        EXPECT_EQ(firstTooltipLine(), expected);
        EXPECT_TRUE(bannerShown(window)) << "nothing over the picture says so";
        ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 5; })) << "Frame Count counts frames asked for";
        EXPECT_EQ(window.session().notRecordingText(), expected) << "for as long as it is true";

        form.SpeedButton2->performClick();
        EXPECT_EQ(window.session().notRecordingText(), "");
        EXPECT_FALSE(bannerShown(window));
    }
}

TEST_F(NotRecording, AFullDiskSaysSoUntilFramesAreStoredAgainAndTheEndTellsWhatItCost)
{
    const QString path = folder.filePath("full.avi");
    choose(path);
    setIntervalMs(form, 0);
    const auto snap = [&](int times) {
        for (int i = 0; i < times; ++i)
            form.SpeedButton4->performClick();
        window.session().drainCapture();
    };
    form.SpeedButton1->performClick();
    snap(2);
    EXPECT_EQ(window.session().notRecordingText(), "");
    EXPECT_FALSE(bannerShown(window));
    {
        FileSizeLimit full(QFileInfo(path).size() + 4);
        snap(3);
        EXPECT_EQ(window.session().notRecordingText(), "Not recording: cannot add frames to full.avi: File too large");
        EXPECT_EQ(firstTooltipLine(), window.session().notRecordingText());
        EXPECT_TRUE(bannerShown(window));
    }
    snap(1);
    EXPECT_EQ(window.session().notRecordingText(), "") << "frames are stored again";
    EXPECT_FALSE(bannerShown(window));
    EXPECT_TRUE(window.session().statusText().contains("\nFrames stored: 3\n"))
        << window.session().statusText().toStdString();
    form.SpeedButton2->performClick();
    runEventLoop(20);
    ASSERT_FALSE(answers.shown().empty());
    EXPECT_EQ(answers.shown().back().text,
              "3 of the 6 frames asked for were not stored in " + path +
                  ": the disk refused frames (full, at its floor or failing).");
    EXPECT_EQ(readVideoFile(path).frames.size(), 3u);
}

// A file system of its own, filled to just above its floor, then given room.
TEST_F(NotRecording, ADiskAtItsFloorSaysSoUntilThereIsRoomAgain)
{
    QTemporaryDir small;
    const QByteArray mountPoint = QFile::encodeName(small.path());
    const MountedOver disk(small.path(), "64m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    choose(small.filePath("floor.avi"));
    setIntervalMs(form, 0);
    const auto snap = [&] {
        form.SpeedButton4->performClick();
        window.session().drainCapture();
    };
    form.SpeedButton1->performClick();
    snap();

    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mountPoint.constData(), &fs), 0);
    const std::uint64_t floor = AviWriter::freeSpaceFloor(std::uint64_t(fs.f_blocks) * fs.f_frsize);
    QFile ballast(small.filePath("ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    ASSERT_TRUE(ballast.resize(qint64(std::uint64_t(fs.f_bavail) * fs.f_frsize - floor)));
    // resize leaves a hole: the blocks are taken only once written.
    const QByteArray block(1 << 20, 'b');
    while (ballast.pos() < ballast.size())
        ASSERT_GT(ballast.write(block.constData(), std::min<qint64>(block.size(), ballast.size() - ballast.pos())), 0);
    ballast.close();
    snap();
    EXPECT_EQ(window.session().notRecordingText(),
              QStringLiteral("Not recording: cannot add frames to floor.avi: its disk would have less than %1 MiB "
                             "free, which the system keeps for itself")
                  .arg(floor >> 20));
    EXPECT_TRUE(bannerShown(window));

    ASSERT_TRUE(QFile::remove(ballast.fileName()));
    snap();
    EXPECT_EQ(window.session().notRecordingText(), "");
    EXPECT_FALSE(bannerShown(window));
}

// Frames handed over faster than the encoder takes them: the loss is the
// encoder's, and the user is told so, not that the disk is behind.
TEST(EncoderBehind, IsNamedAsTheCauseWhileTheRunGoesOnAndAtItsEnd)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("fast.avi");
    const VideoFormat format{V4L2_PIX_FMT_RGB24, 1920, 1080, 30};
    std::vector<QString> told;
    std::mutex toldMutex;
    const auto listen = [&](const QString &text) {
        std::lock_guard lock(toldMutex);
        told.push_back(text);
    };
    constexpr int frames = 40;
    SingleFrameCapture capture(path, {VideoCodec::MotionJpeg, 1920, 1080, 15, 3}, listen, listen);
    const Frame frame = TestPatternDriver::render(format, {}, 0);
    // Far quicker than any encoder: the waiting pictures are full long before
    // the last is handed over.
    for (int i = 0; i < frames; ++i)
        capture.addFrame(frame);
    const QString whileRunning = capture.progress().notStoring;
    capture.drain();
    EXPECT_EQ(whileRunning, "the encoder cannot keep up with the frames asked for");
    const quint64 dropped = capture.framesNotStored();
    ASSERT_GT(dropped, 0u);
    ASSERT_TRUE(capture.close());

    std::lock_guard lock(toldMutex);
    // On a busy machine the encoder may catch up between two drops: then the
    // news that frames go in again comes between the two, and nothing else.
    const QString again = QStringLiteral("Frames go into %1 again").arg(path);
    const auto news = std::count_if(told.begin(), told.end(), [&](const QString &text) { return text.startsWith(again); });
    ASSERT_EQ(told.size() - std::size_t(news), 2u) << QStringList(told.begin(), told.end()).join('\n').toStdString();
    ASSERT_FALSE(told.front().startsWith(again));
    ASSERT_FALSE(told.back().startsWith(again));
    EXPECT_TRUE(told.front().startsWith("Frames are not being stored in " + path + ": the encoder cannot keep up"))
        << told.front().toStdString();
    EXPECT_FALSE(told.front().contains("disk")) << told.front().toStdString();
    EXPECT_EQ(told.back(), QStringLiteral("%1 of the %2 frames asked for were not stored in %3: the encoder could not keep up.")
                           .arg(dropped)
                           .arg(frames)
                           .arg(path));
    EXPECT_EQ(readVideoFile(path).frames.size(), size_t(frames) - dropped);
}
