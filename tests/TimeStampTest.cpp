// The date and time on each frame: what a capture file's frames show in their
// corner, read back by OCR at the smallest and the largest sizes and through
// every encoder; the frames left as they were without it; and the choice made
// in the compression dialog kept across a restart.

#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/SingleFrameCapture.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"
#include "capture/service/picture/FFmpeg.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/TimeStamp.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/StampReading.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>

namespace {

// Local times that use every digit, far from any time a test runs at, and
// away from the hours a clock change skips.
const QDateTime firstTime(QDate(2026, 12, 22), QTime(14, 3, 5));
const QDateTime secondTime(QDate(2031, 7, 19), QTime(8, 46, 59));
const char *const firstText = "2026-12-22 14:03:05";
const char *const secondText = "2031-07-19 08:46:59";

// A picture in mid tones only (grey 40 to 150), so that the stamp's text is
// the only bright thing in it: slow colour gradients with a fine texture.
AVFramePtr midTones(QSize size)
{
    AVFramePtr rgb = allocatePicture(size.width(), size.height(), AV_PIX_FMT_RGB24);
    for (int y = 0; y < size.height(); ++y) {
        uint8_t *row = rgb->data[0] + qsizetype(y) * rgb->linesize[0];
        for (int x = 0; x < size.width(); ++x) {
            const int texture = (x * 7 + y * 13) % 17;
            row[3 * x] = uint8_t(40 + (x * 90 / size.width()) + texture);
            row[3 * x + 1] = uint8_t(40 + (y * 90 / size.height()) + texture);
            row[3 * x + 2] = uint8_t(130 - ((x + y) * 90 / (size.width() + size.height())) + texture);
        }
    }
    return rgb;
}

QImage imageOf(const AVFrame &rgb)
{
    return QImage(rgb.data[0], rgb.width, rgb.height, rgb.linesize[0], QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// What a camera hands over: packed RGB, YUYV or its own JPEG.
enum class Source { Rgb, Yuyv, CameraJpeg };

Frame cameraFrame(Source source, QSize size, const QDateTime &taken)
{
    AVFramePtr rgb = midTones(size);
    const qint64 ms = taken.toMSecsSinceEpoch();
    if (source == Source::Rgb)
        return Frame(std::move(rgb), ms);
    if (source == Source::Yuyv) {
        AVFramePtr yuyv = allocatePicture(size.width(), size.height(), AV_PIX_FMT_YUYV422);
        yuyv->color_range = AVCOL_RANGE_MPEG;
        ImageScaler().scale(*rgb, *yuyv);
        return Frame(std::move(yuyv), ms);
    }
    std::vector<EncodedFrame> jpeg;
    createEncoder({VideoCodec::MotionJpeg, size.width(), size.height(), 15, 2}).valueOr(nullptr)
        ->encode(Frame(midTones(size), 0), jpeg, nullptr);
    return Frame(jpeg.at(0).data, size.width(), size.height(), std::move(rgb), ms);
}

// The frames through a capture, read back from its file.
VideoFile capture(const EncoderSettings &settings, const std::vector<Frame> &frames)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("stamp.avi");
    QStringList faults;
    {
        SingleFrameCapture run(path, settings, [&](const QString &text) { faults << text; });
        for (const Frame &frame : frames)
            run.addFrame(frame);
        run.close();
    }
    VideoFile video = readVideoFile(path);
    if (!faults.isEmpty())
        video.error += faults.join('\n');
    return video;
}


// Local time at an offset from UTC that no test machine has, for as long
// as it lives.
struct FarTimeZone {
    FarTimeZone() { tzset(); }
    ~FarTimeZone()
    {
        zone.reset();
        tzset();
    }
    std::optional<ScopedEnvironment> zone{std::in_place, "TZ", "XST-5:45"};
};

} // namespace

TEST(TimeStamp, EachFrameShowsTheLocalTimeItWasTakenInItsBottomRightCornerAtEverySize)
{
    ASSERT_TRUE(haveTesseract()) << "tesseract is missing: scripts/install-deps installs it";
    FarTimeZone zone;
    struct Case {
        const char *what;
        VideoCodec codec;
        Source source;
        QSize camera;
        QSize file;
    };
    const Case cases[] = {
        {"160 × 120, Motion JPEG from RGB", VideoCodec::MotionJpeg, Source::Rgb, {160, 120}, {160, 120}},
        {"160 × 120, full frames", VideoCodec::Uncompressed, Source::Rgb, {160, 120}, {160, 120}},
        {"160 × 120, H.264 from YUYV", VideoCodec::H264, Source::Yuyv, {160, 120}, {160, 120}},
        {"1920 × 1080, Motion JPEG from the camera's JPEG", VideoCodec::MotionJpeg, Source::CameraJpeg,
         {1920, 1080}, {1920, 1080}},
        {"1920 × 1080, Motion JPEG from YUYV", VideoCodec::MotionJpeg, Source::Yuyv, {1920, 1080}, {1920, 1080}},
        {"1920 × 1080, FFV1", VideoCodec::Ffv1, Source::Rgb, {1920, 1080}, {1920, 1080}},
        {"640 × 480, Ut Video from YUYV", VideoCodec::UtVideo, Source::Yuyv, {640, 480}, {640, 480}},
        {"1280 × 720 scaled into a 640 × 480 file", VideoCodec::MotionJpeg, Source::Rgb, {1280, 720}, {640, 480}},
        {"3840 × 2160, Motion JPEG from RGB", VideoCodec::MotionJpeg, Source::Rgb, {3840, 2160}, {3840, 2160}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!codecAvailable(c.codec)) {
            std::cout << "no " << codecName(c.codec).toStdString() << " in this build: " << c.what << " left out\n";
            continue;
        }
        EncoderSettings settings{c.codec, c.file.width(), c.file.height(), 15, 3};
        settings.timeStamp = true;
        const VideoFile video =
            capture(settings, {cameraFrame(c.source, c.camera, firstTime), cameraFrame(c.source, c.camera, secondTime)});
        ASSERT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const QImage &frame = video.frames[size_t(i)];
            const Stamp stamp = readStamp(frame);
            EXPECT_EQ(stamp.text, i == 0 ? firstText : secondText) << "frame " << i;
            // Whole, in the corner, and as large as the picture allows.
            EXPECT_GT(stamp.ink.right(), frame.width() * 9 / 10);
            EXPECT_LT(stamp.ink.right(), frame.width() - 2);
            EXPECT_LT(stamp.ink.bottom(), frame.height() - 2);
            EXPECT_GE(stamp.ink.height(), std::max(8, frame.height() / 50));
        }
    }
}

TEST(TimeStamp, OnlyTheCornerChangesAndWithoutItTheFramesAreAsTheCameraGaveThem)
{
    const QSize size(320, 240);
    const Frame frame = cameraFrame(Source::Rgb, size, firstTime);
    const QImage original = imageOf(frame.picture());

    // A fresh store has no stamp.
    QTemporaryDir folder;
    EncoderSettings settings = CaptureSettings::load(folder.filePath("none.ini")).encoder();
    EXPECT_FALSE(settings.timeStamp);
    settings.codec = VideoCodec::Uncompressed;
    settings.width = size.width();
    settings.height = size.height();
    const VideoFile plain = capture(settings, {frame});
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0], original);

    settings.timeStamp = true;
    const VideoFile stamped = capture(settings, {frame});
    ASSERT_EQ(stamped.frames.size(), 1u);
    const QImage &picture = stamped.frames[0];
    // Motion JPEG reads a packed RGB frame where it is: its stamp goes into
    // a copy of the rows it covers.
    settings.codec = VideoCodec::MotionJpeg;
    EXPECT_EQ(capture(settings, {frame}).frames.size(), 1u);
    EXPECT_EQ(imageOf(frame.picture()), original) << "the camera's frame itself, which the preview shows, is left alone";
    // Every pixel that changed is in the bottom right corner: in the right
    // half, the bottom fifth, and off the edges.
    QRect changed;
    int dark = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (picture.pixel(x, y) != original.pixel(x, y)) {
                changed |= QRect(x, y, 1, 1);
                dark += qGray(picture.pixel(x, y)) < 30;
            }
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_GE(changed.left(), size.width() / 2);
    EXPECT_GT(changed.top(), size.height() * 4 / 5);
    EXPECT_LT(changed.right(), size.width() - 1);
    EXPECT_LT(changed.bottom(), size.height() - 1);
    EXPECT_GT(dark, changed.width() * changed.height() / 2) << "a dark box around the text";
}

TEST(TimeStamp, TheChoiceInTheCompressionDialogIsKeptAcrossARestartAndStampsEachFrameOfTheNextRun)
{
    ASSERT_TRUE(haveTesseract()) << "tesseract is missing: scripts/install-deps installs it";
    DriverChoice driver("test-pattern");
    QTemporaryDir folder;
    const QString path = folder.filePath("restart.avi");
    {
        TForm1 form;
        form.show();
        ModalAnswers answers([](QDialog &dialog) {
            auto &compression = dynamic_cast<CompressionDialog &>(dialog);
            EXPECT_FALSE(compression.timeStampBox->isChecked()) << "off by default";
            compression.codecBox->setCurrentIndex(compression.codecBox->findText("Full Frames (Uncompressed)"));
            compression.timeStampBox->setChecked(true);
            return int(QDialog::Accepted);
        });
        form.VideoCompression1->trigger();
        ASSERT_EQ(answers.shown().size(), 1u);
        form.close();
    }
    EXPECT_TRUE(CaptureSettings::load().encoder().timeStamp);

    TForm1 form;
    form.show();
    EXPECT_TRUE(form.CaptureWindow->session().encoderSettings().timeStamp);
    {
        ModalAnswers answers([](QDialog &dialog) {
            EXPECT_TRUE(dynamic_cast<CompressionDialog &>(dialog).timeStampBox->isChecked());
            return int(QDialog::Rejected);
        });
        form.VideoCompression1->trigger();
    }
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    snapRun(form, 2);
    const VideoFile video = readVideoFile(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), 2u);
    for (const QImage &frame : video.frames) {
        // The frame as the camera made it, from the time in its strip.
        const std::optional<qint64> taken = TimeStrip::read(frame);
        ASSERT_TRUE(taken);
        const Frame made = TestPatternDriver::render({V4L2_PIX_FMT_RGB24, 640, 480, 30}, {}, *taken);
        const QImage original = imageOf(made.picture());
        QRect changed;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (frame.pixel(x, y) != original.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        EXPECT_GE(changed.left(), frame.width() / 2);
        EXPECT_GE(changed.top(), frame.height() * 4 / 5);
        // Read where the picture changed, away from the pattern's white bar.
        EXPECT_EQ(readStamp(frame, changed).text, TimeStamp::text(*taken)) << "the time the frame was taken";
    }
}
