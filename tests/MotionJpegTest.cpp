// Our Motion JPEG against libavcodec's at the same quantiser scale: the same
// quantiser tables, a picture as close to the camera's (luma PSNR), and on a
// noisy picture a file no larger, which takes a quantiser that drops the
// noise as libavcodec's does.

#include "bench/CameraFrames.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/encoding/Libavcodec.h"
#include "capture/service/picture/ImageScaler.h"
#include "tests/support/VideoFile.h"

#include <QImage>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// libavcodec's own Motion JPEG of a picture at a quantiser scale.
QByteArray libavcodecJpeg(const AVFrame &picture, int scale)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = picture.width;
    c->height = picture.height;
    c->time_base = {1, 15};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_JPEG;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * scale;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return {};
    AVFramePtr yuv = allocatePicture(picture.width, picture.height, AV_PIX_FMT_YUV420P);
    yuv->color_range = AVCOL_RANGE_JPEG;
    ImageScaler scaler;
    scaler.scale(picture, *yuv);
    yuv->quality = c->global_quality;
    yuv->pts = 0;
    AVPacketPtr packet(av_packet_alloc());
    if (avcodec_send_frame(c.get(), yuv.get()) < 0 || avcodec_receive_packet(c.get(), packet.get()) < 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
}

// The distinct quantiser tables a JPEG defines, in the order it stores them.
std::set<std::vector<int>> quantiserTables(const QByteArray &jpeg)
{
    std::set<std::vector<int>> tables;
    const auto *d = reinterpret_cast<const uint8_t *>(jpeg.constData());
    for (qsizetype i = 2; i + 4 <= jpeg.size() && d[i] == 0xFF && d[i + 1] != 0xDA;) {
        const int length = d[i + 2] << 8 | d[i + 3];
        if (d[i + 1] == 0xDB)
            for (int at = 4; at + 65 <= length + 2; at += 65)
                tables.insert(std::vector<int>(d + i + at + 1, d + i + at + 65));
        i += 2 + length;
    }
    return tables;
}

QImage decoded(const QByteArray &jpeg)
{
    // Qt's own JPEG reader, so neither encoder's library decodes its own.
    QImage image;
    image.loadFromData(jpeg, "JPEG");
    return image.convertToFormat(QImage::Format_RGB32);
}

double psnr(const QImage &a, const QImage &b)
{
    double squares = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = qGray(p) - qGray(q);
            squares += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (squares / (double(a.width()) * a.height())));
}

} // namespace

TEST(MotionJpeg, QuantisesAsLibavcodecDoesAtEachScaleWithAPictureAsGood)
{
    const Frame rgb = cameraLikeFrames(640, 480, 1).at(0);
    ImageScaler scaler;
    const QImage source = scaler.toImage(rgb.picture(), QSize(640, 480));
    // A camera's YUYV of the same picture takes the encoder's other road.
    AVFramePtr yuyv = allocatePicture(640, 480, AV_PIX_FMT_YUYV422);
    yuyv->color_range = AVCOL_RANGE_MPEG;
    scaler.scale(rgb.picture(), *yuyv);
    const Frame camera(std::move(yuyv), rgb.takenMsSinceEpoch());

    for (const Frame *frame : {&rgb, &camera})
        for (const int scale : {2, 3, 8, 31}) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(AVPixelFormat(frame->picture().format))) + " at " +
                         std::to_string(scale));
            auto ours = createEncoder({VideoCodec::MotionJpeg, 640, 480, 15, scale}, nullptr);
            std::vector<EncodedFrame> out;
            ASSERT_TRUE(ours->encode(*frame, out, nullptr));
            ASSERT_EQ(out.size(), 1u);
            const QByteArray reference = libavcodecJpeg(frame->picture(), scale);
            ASSERT_FALSE(reference.isEmpty());

            EXPECT_EQ(quantiserTables(out[0].data), quantiserTables(reference));
            const double oursPsnr = psnr(decoded(out[0].data), source);
            const double theirs = psnr(decoded(reference), source);
            EXPECT_GT(oursPsnr, theirs - 0.5) << "ours " << oursPsnr << " dB, libavcodec " << theirs << " dB";
            // At equal quality, no larger: rounding every coefficient to the
            // nearest step costs half as much again on this picture.
            if (oursPsnr < theirs + 0.05) {
                EXPECT_LT(out[0].data.size(), reference.size() * 1.05)
                    << "ours " << out[0].data.size() << " bytes at " << oursPsnr << " dB, libavcodec "
                    << reference.size() << " at " << theirs << " dB";
            }
        }
}
