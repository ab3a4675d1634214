// A camera's black and white reach the file as black and white, whatever the
// camera's pixel format and whatever the encoder: a limited-range YUV frame
// that goes into a full-range file unexpanded plays washed out.

#include "capture/service/avi/AviWriter.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "tests/support/Frames.h"
#include "tests/support/VideoFile.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <string>

namespace {

// Left half black, right half 75 % white, as a camera's bars have them:
// limited-range luma 16 and 180 with neutral chroma, or RGB 0 and 191.
constexpr int blackY = 16, whiteY = 180, whiteRgb = 191;

// A camera's buffer of a picture given as luma and chroma at each pixel
// (the chroma of a pair or a 2 × 2 block is its first pixel's), or for an
// RGB camera as its red, green and blue.
struct Pixel {
    char a, b, c; // Y, U, V; or R, G, B
};

QByteArray cameraBuffer(std::uint32_t format, int w, int h, const std::function<Pixel(int x, int y)> &yuv,
                        const std::function<Pixel(int x, int y)> &rgb)
{
    QByteArray b;
    switch (format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                const Pixel p = yuv(x, y), q = yuv(x + 1, y);
                if (format == V4L2_PIX_FMT_YUYV)
                    b.append(p.a).append(p.b).append(q.a).append(p.c);
                else
                    b.append(p.b).append(p.a).append(p.c).append(q.a);
            }
        break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.append(yuv(x, y).a);
        for (int plane = 0; plane < (format == V4L2_PIX_FMT_NV12 ? 1 : 2); ++plane)
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2) {
                    const Pixel p = yuv(x, y);
                    if (format == V4L2_PIX_FMT_NV12)
                        b.append(p.b).append(p.c);
                    else
                        b.append(plane == 0 ? p.b : p.c);
                }
        break;
    case V4L2_PIX_FMT_RGB24:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Pixel p = rgb(x, y);
                b.append(p.a).append(p.b).append(p.c);
            }
        break;
    }
    return b;
}

QByteArray blackAndWhiteBuffer(std::uint32_t format, int w, int h)
{
    return cameraBuffer(
        format, w, h, [&](int x, int) { return Pixel{char(x < w / 2 ? blackY : whiteY), char(128), char(128)}; },
        [&](int x, int) {
            const char v = char(x < w / 2 ? 0 : whiteRgb);
            return Pixel{v, v, v};
        });
}

} // namespace

TEST(ColourRange, EveryCameraFormatKeepsItsBlackAndWhiteInEveryEncoder)
{
    const std::uint32_t cameraFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12,
                                           V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_RGB24};
    QTemporaryDir dir;
    int files = 0;
    for (const VideoCodec codec : availableCodecs())
        for (const std::uint32_t cameraFormat : cameraFormats)
            // The file's own size, and a camera of another size, which takes
            // swscale's scaling path rather than its plain copy.
            for (const int cameraWidth : {320, 640}) {
                const int cameraHeight = cameraWidth * 3 / 4;
                const std::string name = codecName(codec).toStdString() + " from " +
                                         std::string(reinterpret_cast<const char *>(&cameraFormat), 4) + " " +
                                         std::to_string(cameraWidth);
                SCOPED_TRACE(name);
                V4l2FrameDecoder decoder;
                decoder.setFormat(cameraFormat, cameraWidth, cameraHeight, 0);
                const QByteArray buffer = blackAndWhiteBuffer(cameraFormat, cameraWidth, cameraHeight);
                const Frame frame =
                    decoder.decode(reinterpret_cast<const uint8_t *>(buffer.constData()), size_t(buffer.size()), 0);
                ASSERT_FALSE(frame.isNull());

                StreamFormat format;
                const std::vector<EncodedFrame> encoded =
                    encodeFrames({codec, 320, 240, 15, 2}, {frame, frame}, &format);
                ASSERT_EQ(encoded.size(), 2u);
                const QString path = dir.filePath(QString::number(++files) + ".avi");
                QString error;
                auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
                ASSERT_TRUE(writer) << error.toStdString();
                for (const EncodedFrame &e : encoded)
                    ASSERT_TRUE(writer->addFrame(e, &error)) << error.toStdString();
                ASSERT_TRUE(writer->close(&error)) << error.toStdString();

                const VideoFile file = readVideoFile(path);
                ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
                ASSERT_EQ(file.frames.size(), 2u);
                const QImage &picture = file.frames.back();
                // Away from the edge, where a lossy encoder blurs the two.
                const QRgb black = picture.pixel(60, 120), white = picture.pixel(260, 120);
                for (const int channel : {qRed(black), qGreen(black), qBlue(black)})
                    EXPECT_LE(channel, 4);
                for (const int channel : {qRed(white), qGreen(white), qBlue(white)})
                    EXPECT_NEAR(channel, whiteRgb, 4);
            }
}

namespace {

// A picture with colour everywhere, in the camera's own format: luma and
// each chroma component run across and down the frame at their own slopes.
QByteArray colourfulBuffer(std::uint32_t format, int w, int h)
{
    const auto colours = [](int x, int y) {
        return Pixel{char(16 + (x * 7 + y * 3) % 220), char(16 + (x * 2 + y * 5) % 225), char(240 - (x * 3 + y) % 225)};
    };
    return cameraBuffer(format, w, h, colours, colours);
}

} // namespace

// The lossless encoders store one and the same picture of a frame, whatever
// the camera's format and whether or not it is scaled: Ut Video's file
// decodes to exactly FFV1's.
TEST(ColourRange, UtVideoStoresExactlyThePictureFfv1Stores)
{
    if (!codecAvailable(VideoCodec::Ffv1) || !codecAvailable(VideoCodec::UtVideo))
        GTEST_SKIP() << "this libavcodec lacks FFV1 or Ut Video";
    QTemporaryDir dir;
    int files = 0;
    for (const std::uint32_t cameraFormat :
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_RGB24})
        for (const int cameraWidth : {320, 640}) {
            const int cameraHeight = cameraWidth * 3 / 4;
            SCOPED_TRACE(std::string(reinterpret_cast<const char *>(&cameraFormat), 4) + " " +
                         std::to_string(cameraWidth));
            V4l2FrameDecoder decoder;
            decoder.setFormat(cameraFormat, cameraWidth, cameraHeight, 0);
            const QByteArray buffer = colourfulBuffer(cameraFormat, cameraWidth, cameraHeight);
            const Frame frame =
                decoder.decode(reinterpret_cast<const uint8_t *>(buffer.constData()), size_t(buffer.size()), 0);
            ASSERT_FALSE(frame.isNull());
            std::vector<QImage> pictures;
            for (const VideoCodec codec : {VideoCodec::Ffv1, VideoCodec::UtVideo}) {
                StreamFormat format;
                const std::vector<EncodedFrame> encoded = encodeFrames({codec, 320, 240, 15, 2}, {frame}, &format);
                ASSERT_EQ(encoded.size(), 1u);
                const QString path = dir.filePath(QString::number(++files) + ".avi");
                QString error;
                auto writer = AviWriter::create(path, RunMark::fresh(), format, 15, &error);
                ASSERT_TRUE(writer) << error.toStdString();
                ASSERT_TRUE(writer->addFrame(encoded.front(), &error)) << error.toStdString();
                ASSERT_TRUE(writer->close(&error)) << error.toStdString();
                const VideoFile file = readVideoFile(path);
                ASSERT_EQ(file.error, "");
                ASSERT_EQ(file.frames.size(), 1u);
                pictures.push_back(file.frames.front());
            }
            EXPECT_EQ(meanDifference(pictures[0], pictures[1]), 0.0);
            EXPECT_TRUE(pictures[0] == pictures[1]);
        }
}
