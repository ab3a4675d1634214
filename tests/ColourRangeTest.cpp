// A camera's black and white reach the file as black and white, whatever the
// camera's pixel format and whatever the encoder: a limited-range YUV frame
// that goes into a full-range file unexpanded plays washed out.

#include "capture/service/avi/AviWriter.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "tests/support/Frames.h"
#include "tests/support/VideoFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <string>

namespace {

// Left half black, right half 75 % white, as a camera's bars have them:
// limited-range luma 16 and 180 with neutral chroma, or RGB 0 and 191.
constexpr int blackY = 16, whiteY = 180, whiteRgb = 191;

QByteArray cameraBuffer(std::uint32_t format, int w, int h)
{
    const auto luma = [&](int x) { return char(x < w / 2 ? blackY : whiteY); };
    QByteArray b;
    switch (format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                const char Y = luma(x), C = char(128);
                if (format == V4L2_PIX_FMT_YUYV)
                    b.append(Y).append(C).append(Y).append(C);
                else
                    b.append(C).append(Y).append(C).append(Y);
            }
        break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.append(luma(x));
        b.append(QByteArray(w * h / 2, char(128)));
        break;
    case V4L2_PIX_FMT_RGB24:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.append(QByteArray(3, char(x < w / 2 ? 0 : whiteRgb)));
        break;
    }
    return b;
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
                const QByteArray buffer = cameraBuffer(cameraFormat, cameraWidth, cameraHeight);
                const Frame frame =
                    decoder.decode(reinterpret_cast<const uint8_t *>(buffer.constData()), size_t(buffer.size()), 0);
                ASSERT_FALSE(frame.isNull());

                StreamFormat format;
                const std::vector<EncodedFrame> encoded =
                    encodeFrames({codec, 320, 240, 15, 2}, {frame, frame}, &format);
                ASSERT_EQ(encoded.size(), 2u);
                const QString path = dir.filePath(QString::number(++files) + ".avi");
                QString error;
                auto writer = AviWriter::create(path, format, 15, &error);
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
    const auto Y = [&](int x, int y) { return char(16 + (x * 7 + y * 3) % 220); };
    const auto U = [&](int x, int y) { return char(16 + (x * 2 + y * 5) % 225); };
    const auto V = [&](int x, int y) { return char(240 - (x * 3 + y) % 225); };
    QByteArray b;
    switch (format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                if (format == V4L2_PIX_FMT_YUYV)
                    b.append(Y(x, y)).append(U(x, y)).append(Y(x + 1, y)).append(V(x, y));
                else
                    b.append(U(x, y)).append(Y(x, y)).append(V(x, y)).append(Y(x + 1, y));
            }
        break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.append(Y(x, y));
        for (int plane = 0; plane < (format == V4L2_PIX_FMT_NV12 ? 1 : 2); ++plane)
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2) {
                    if (format == V4L2_PIX_FMT_NV12)
                        b.append(U(x, y)).append(V(x, y));
                    else
                        b.append(plane == 0 ? U(x, y) : V(x, y));
                }
        break;
    case V4L2_PIX_FMT_RGB24:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.append(Y(x, y)).append(U(x, y)).append(V(x, y));
        break;
    }
    return b;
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
                auto writer = AviWriter::create(path, format, 15, &error);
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
