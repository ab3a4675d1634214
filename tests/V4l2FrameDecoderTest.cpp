// Camera buffers into pictures: raw formats with their line lengths, and
// Motion JPEG, whole, cut off or damaged. Also which nodes count as cameras.

#include "capture/service/CaptureWindowWidget.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

const VideoFormat rgb640{V4L2_PIX_FMT_RGB24, 640, 480, 30};

QImage asImage(const Frame &frame)
{
    ImageScaler scaler;
    return scaler.toImage(frame.picture(), QSize(frame.width(), frame.height()));
}

QByteArray jpegOf(const Frame &frame)
{
    auto encoder = createEncoder({VideoCodec::MotionJpeg, frame.width(), frame.height(), 15, 3}, nullptr);
    std::vector<EncodedFrame> out;
    encoder->encode(frame, out, nullptr);
    return out.at(0).data;
}

Frame decoded(const QByteArray &bytes, std::uint32_t format, int width, int height, std::uint32_t bytesPerLine = 0)
{
    V4l2FrameDecoder decoder;
    decoder.setFormat(format, width, height, bytesPerLine);
    return decoder.decode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), 1234);
}

} // namespace

TEST(CameraBuffers, MotionJpegDecodesAndADamagedOneIsSkipped)
{
    const Frame source = TestPatternDriver::render(rgb640, {}, 1'700'000'000'000);
    const QByteArray jpeg = jpegOf(source);

    const Frame whole = decoded(jpeg, V4L2_PIX_FMT_MJPEG, 640, 480);
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.takenMsSinceEpoch(), 1234);
    EXPECT_EQ(whole.jpeg(), jpeg) << "the camera's JPEG is kept as it came";
    EXPECT_EQ(QSize(whole.preview().width, whole.preview().height), QSize(320, 240))
        << "decoded at the smallest scale that fills the preview";
    EXPECT_EQ(QSize(whole.width(), whole.height()), QSize(640, 480));
    EXPECT_EQ(QSize(whole.picture().width, whole.picture().height), QSize(640, 480));
    EXPECT_LT(meanDifference(asImage(whole), asImage(source)), 4.0);
    EXPECT_FALSE(decoded(jpeg + QByteArray(300, '\0'), V4L2_PIX_FMT_MJPEG, 640, 480).isNull())
        << "cameras pad after the end of the picture";

    QByteArray garbledHeader = jpeg;
    for (int i = 2; i < 200; ++i)
        garbledHeader[i] = char(0x5A);
    const std::pair<const char *, QByteArray> damaged[] = {
        {"cut off", jpeg.left(jpeg.size() / 2)},
        {"empty", QByteArray()},
        {"no start marker", jpeg.mid(2)},
        {"garbled header", garbledHeader},
        {"not a JPEG", QByteArray(5000, 'x')},
    };
    for (const auto &[what, bytes] : damaged)
        EXPECT_TRUE(decoded(bytes, V4L2_PIX_FMT_MJPEG, 640, 480).isNull()) << what;

    // Noise inside the picture data must never bring the program down; the
    // decoder refuses it or conceals it.
    QByteArray noisy = jpeg;
    for (int i = noisy.size() / 2; i < noisy.size() / 2 + 64; ++i)
        noisy[i] = char(i * 37);
    const Frame survived = decoded(noisy, V4L2_PIX_FMT_MJPEG, 640, 480);
    if (!survived.isNull()) {
        EXPECT_EQ(survived.width(), 640);
    }
}

TEST(CameraBuffers, ACamerasJpegGoesIntoAMotionJpegFileAsItCame)
{
    const Frame source = TestPatternDriver::render(rgb640, {}, 1'700'000'000'000);
    const QByteArray jpeg = jpegOf(source);
    const Frame camera = decoded(jpeg, V4L2_PIX_FMT_MJPEG, 640, 480);
    QTemporaryDir folder;
    const struct {
        VideoCodec codec;
        int width, height;
        bool asItCame;
    } files[] = {
        {VideoCodec::MotionJpeg, 640, 480, true},
        {VideoCodec::MotionJpeg, 320, 240, false}, // another size: decoded and encoded again
        {VideoCodec::Ffv1, 640, 480, false},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(codecName(f.codec).toStdString() + " " + std::to_string(f.width));
        const QString path = folder.filePath(QStringLiteral("camera-%1-%2.avi").arg(int(f.codec)).arg(f.width));
        QString error;
        auto capture = CaptureFile::open(path, {f.codec, f.width, f.height, 15, 3}, &error);
        ASSERT_TRUE(capture);
        ASSERT_TRUE(capture->addFrame(camera, &error)) << error.toStdString();
        ASSERT_TRUE(capture->close(&error));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().contains(jpeg), f.asItCame);
        const VideoFile video = readVideoFile(path);
        EXPECT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 1u);
        EXPECT_EQ(video.frames[0].size(), QSize(f.width, f.height));
        EXPECT_LT(meanDifference(video.frames[0], asImage(source).scaled(f.width, f.height, Qt::IgnoreAspectRatio,
                                                                          Qt::SmoothTransformation)),
                  6.0);
    }
}

TEST(CameraBuffers, RawFormatsFollowTheDriversLineLength)
{
    // A 4 x 2 YUYV picture with 4 bytes of padding at the end of each line.
    const QByteArray padded("\x10\x80\x20\x80\x30\x80\x40\x80....\x50\x80\x60\x80\x70\x80\x80\x80....", 24);
    const Frame frame = decoded(padded, V4L2_PIX_FMT_YUYV, 4, 2, 12);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.picture().format, AV_PIX_FMT_YUYV422);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.picture().data[0]), 8), padded.left(8));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.picture().data[0] + frame.picture().linesize[0]), 8),
              padded.mid(12, 8));
    EXPECT_TRUE(decoded(padded.left(20), V4L2_PIX_FMT_YUYV, 4, 2, 12).isNull()) << "a short buffer is skipped";

    // YV12 is YU12 with the chroma planes swapped.
    const QByteArray yu12 = QByteArray(8, '\x50') + "\x11\x11" + "\x22\x22"; // Y, then U, then V
    const Frame yu = decoded(yu12, V4L2_PIX_FMT_YUV420, 4, 2, 4);
    QByteArray yv12 = yu12;
    std::swap(yv12[8], yv12[10]);
    std::swap(yv12[9], yv12[11]);
    const Frame yv = decoded(yv12, V4L2_PIX_FMT_YVU420, 4, 2, 4);
    ASSERT_FALSE(yu.isNull());
    ASSERT_FALSE(yv.isNull());
    EXPECT_EQ(yv.picture().data[1][0], yu.picture().data[1][0]);
    EXPECT_EQ(yv.picture().data[2][0], yu.picture().data[2][0]);

    for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420,
                                       V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_MJPEG})
        EXPECT_TRUE(V4l2FrameDecoder::supports(format));
    EXPECT_FALSE(V4l2FrameDecoder::supports(V4L2_PIX_FMT_SBGGR8));
    EXPECT_TRUE(decoded(padded, V4L2_PIX_FMT_SBGGR8, 4, 2, 12).isNull());
}

TEST(CameraList, ANamedNodeThatIsNoCameraGivesNoDriver)
{
    for (const char *path : {"/dev/no-such-camera", "/dev/null"}) {
        ScopedEnvironment choice("ZEMRAK_DRIVER", path);
        EXPECT_TRUE(availableDrivers().empty()) << path;
    }
}

TEST(CameraList, WithoutACameraStartUpSaysThereIsNoHardware)
{
    if (!QDir("/dev").entryList({"video*"}, QDir::System).isEmpty())
        GTEST_SKIP() << "this machine has video nodes";
    ScopedEnvironment enumerate("ZEMRAK_DRIVER", {}, false);
    EXPECT_TRUE(availableDrivers().empty());
    ModalAnswers answers;
    TForm1 form;
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text, "No video capture hardware detected");
    EXPECT_EQ(form.CaptureWindow->driver(), nullptr);
}

TEST(Preview, PackedRgbInEitherOrderShowsTheSamePictureAsTheSmoothScaler)
{
    const Frame rgb = TestPatternDriver::render(rgb640, {}, 1'700'000'000'000);
    AVFramePtr swapped = allocatePicture(640, 480, AV_PIX_FMT_BGR24);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c)
                swapped->data[0][y * swapped->linesize[0] + x * 3 + c] =
                    rgb.picture().data[0][y * rgb.picture().linesize[0] + x * 3 + 2 - c];
    const Frame bgr(std::move(swapped), rgb.takenMsSinceEpoch());

    ImageScaler fast(ImageScaler::Filter::Fast);
    ImageScaler smooth;
    const QImage shown = fast.toImage(rgb.picture(), QSize(320, 240));
    EXPECT_EQ(fast.toImage(bgr.picture(), QSize(320, 240)), shown);
    EXPECT_LT(meanDifference(shown, smooth.toImage(rgb.picture(), QSize(320, 240))), 8.0);
    EXPECT_EQ(TimeStrip::read(shown), rgb.takenMsSinceEpoch());
}
