// Camera buffers into pictures: raw formats with their line lengths, deep
// greyscale and Bayer, and Motion JPEG, whole, cut off or damaged, in every
// sampling. Also which nodes count as cameras.

#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/encoding/Libavcodec.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "bench/CameraFrames.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <map>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Every picture rendered by TestPatternDriver here has this size, and the tests repeat 640 and 480
// as plain numbers when they decode, so a change here has to be made there as well.
const VideoFormat rgb640{V4L2_PIX_FMT_RGB24, 640, 480, 30};

// Asks the scaler for the frame's own size, so the picture is converted but not resized, and a
// difference between two such images comes from the pictures themselves.
QImage asImage(const Frame &frame)
{
    ImageScaler scaler;
    return scaler.toImage(frame.picture(), QSize(frame.width(), frame.height()));
}

// The encoder may hand back several packets or none. One frame in is expected to give one packet,
// and at() throws if there is none, which fails the test instead of reading past the end.
QByteArray jpegOf(const Frame &frame)
{
    auto encoder = createEncoder({VideoCodec::MotionJpeg, frame.width(), frame.height(), 15, 3}).valueOr(nullptr);
    std::vector<EncodedFrame> out;
    encoder->encode(frame, out, nullptr);
    return out.at(0).data;
}

// Uses a new decoder for each buffer, so nothing carries over from one call to the next. The fixed
// 1234 is the time handed in with the buffer, which a test reads back from the frame. A
// bytesPerLine of 0 stands for a driver that names no line length, and the callers that leave it
// out pass rows without padding.
Frame decoded(const QByteArray &bytes, std::uint32_t format, int width, int height, std::uint32_t bytesPerLine = 0)
{
    V4l2FrameDecoder decoder;
    decoder.setFormat(format, width, height, bytesPerLine);
    return decoder.decode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), 1234);
}

// A picture in RGB through the capture path's own scaler, by way of a buffer
// with FFmpeg's padding, which swscale may write into.
QImage rgbOf(const AVFrame &picture, QSize size = {})
{
    // An empty size means the picture's own, which makes this a pure conversion of the pixel
    // format.
    if (size.isEmpty())
        size = QSize(picture.width, picture.height);
    AVFramePtr rgb = allocatePicture(size.width(), size.height(), AV_PIX_FMT_RGB24);
    ImageScaler scaler;
    if (!rgb || !scaler.scale(picture, *rgb))
        return QImage();
    // This QImage borrows the memory of rgb, which is freed on return. The conversion to RGB32
    // makes a copy with its own pixels, so returning the borrowed image directly would leave it
    // pointing at freed memory.
    return QImage(rgb->data[0], rgb->width, rgb->height, rgb->linesize[0], QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

using Rgb = std::array<int, 3>;
Rgb rgbAt(const QImage &image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

// Little-endian 16-bit samples, each row padded to bytesPerLine.
QByteArray words(const std::vector<std::vector<int>> &rows, int bytesPerLine)
{
    // The gap after the samples is filled with dots, not zeros, so that padding taken for samples
    // shows up as wrong grey. bytesPerLine has to be at least twice the number of samples in the
    // longest row.
    QByteArray bytes;
    for (const auto &row : rows) {
        QByteArray line(bytesPerLine, '.');
        for (size_t x = 0; x < row.size(); ++x) {
            // The low byte goes first: 1023 is 0x3FF and is stored as FF 03.
            line[qsizetype(2 * x)] = char(row[x] & 0xFF);
            line[qsizetype(2 * x + 1)] = char(row[x] >> 8);
        }
        bytes += line;
    }
    return bytes;
}

// The V4L2 Bayer orders, each with the colour of its 2 x 2 cell's sites in
// reading order.
struct BayerOrder {
    std::uint32_t fourcc;
    const char *name;
    // Four letters, R, G or B, read as the top row and then the bottom row of the cell. It differs
    // from the name for BA81, and it is the key under which the demosaic test looks up its
    // expected edge pixels.
    const char *cell;
};
// The position matters, since a later test takes GRBG as element 2.
constexpr BayerOrder bayerOrders[] = {
    {V4L2_PIX_FMT_SBGGR8, "BA81", "BGGR"},
    {V4L2_PIX_FMT_SGBRG8, "GBRG", "GBRG"},
    {V4L2_PIX_FMT_SGRBG8, "GRBG", "GRBG"},
    {V4L2_PIX_FMT_SRGGB8, "RGGB", "RGGB"},
};

// What a Bayer sensor in this order measures of a picture of one colour.
QByteArray mosaicOf(const BayerOrder &order, int width, int height, Rgb colour)
{
    QByteArray bytes(qsizetype(width) * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The cell repeats every two pixels both ways. In GRBG the pixel at x 1, y 2 gives
            // index 0 * 2 + 1, an R site, and x 0, y 1 gives index 1 * 2 + 0, a B site.
            const char site = order.cell[(y % 2) * 2 + x % 2];
            bytes[qsizetype(y) * width + x] = char(colour[site == 'R' ? 0 : site == 'G' ? 1 : 2]);
        }
    return bytes;
}

// A JPEG made by libjpeg itself, as cameras and other programs make them:
// standard Huffman tables, in the colour space and luma sampling asked for
// (chroma one sample per block).
QByteArray libjpegOf(const QImage &picture, J_COLOR_SPACE space, int lumaColumns = 2, int lumaRows = 2)
{
    // RGB888 holds three bytes a pixel in the order red, green, blue, which is what
    // input_components and in_color_space promise libjpeg below.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer and a size of 0 make jpeg_mem_dest allocate the memory itself and enlarge it
    // as needed. The caller then owns it and releases it with free.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The order of these calls counts. The defaults depend on in_color_space, so that is set
    // before. Choosing the colour space resets the components and their sampling factors, so it
    // comes after the defaults and before the factors are set.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, space);
    jpeg_set_quality(&info, 95, TRUE);
    // Chroma keeps its factors of 1 x 1, so luma's factors alone decide the sampling: 2 and 2 give
    // 4:2:0, 4 and 1 give 4:1:1. Grey and RGB ignore the two arguments.
    if (space == JCS_YCbCr) {
        info.comp_info[0].h_samp_factor = lumaColumns;
        info.comp_info[0].v_samp_factor = lumaRows;
    }
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines moves next_scanline forward, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const although the compressor just reads from it, hence the
        // cast.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last bytes and sets buffer and size to their final values, so neither
    // may be read before this. Destroying the compressor leaves the buffer alone, which is why it
    // is copied and freed afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray jpeg(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return jpeg;
}

// The JPEG without its Huffman tables, as many USB cameras send it: a
// decoder is to take the standard ones.
QByteArray withoutHuffmanTables(const QByteArray &jpeg)
{
    // The first two bytes are the start marker, which has no length field, so the walk over the
    // segments begins after it.
    QByteArray out = jpeg.left(2);
    for (qsizetype i = 2; i + 4 <= jpeg.size();) {
        const auto marker = uint8_t(jpeg[i + 1]);
        // The length is big-endian and counts its own two bytes but not the two of the marker. A
        // segment with length 31 therefore takes 33 bytes, and the next marker follows at i + 33.
        const int length = uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]);
        // After the start of scan comes compressed data that has no length to step over, so the
        // rest is copied as it is and the walk ends.
        if (marker == 0xDA) {
            out += jpeg.mid(i);
            break;
        }
        // 0xC4 marks a Huffman table segment. Leaving it out of the copy while still stepping over
        // it is what removes the tables.
        if (marker != 0xC4)
            out += jpeg.mid(i, 2 + length);
        i += 2 + length;
    }
    return out;
}

// The decoder is the caller's, so that a test can put several pictures through the same one. The
// scale is a power of two: 0 is the whole size and 3 is an eighth.
AVFramePtr jpegDecoded(JpegDecoder &decoder, const QByteArray &jpeg, int scale = 0)
{
    return decoder.decode(reinterpret_cast<const uint8_t *>(jpeg.constData()), size_t(jpeg.size()), scale);
}

// libavcodec's own decoding of a JPEG: the decoder we had before.
AVFramePtr libavcodecDecoded(const QByteArray &jpeg)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr picture(av_frame_alloc());
    // av_new_packet allocates the zeroed padding after the data that libavcodec's readers may run
    // into, so the JPEG is copied into the packet instead of being pointed at.
    if (!context || !packet || !picture || avcodec_open2(context.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), int(jpeg.size())) < 0)
        return nullptr;
    std::memcpy(packet->data, jpeg.constData(), size_t(jpeg.size()));
    // A JPEG depends on no other picture, so one packet sent is enough to receive its frame.
    if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_receive_frame(context.get(), picture.get()) < 0)
        return nullptr;
    return picture;
}

// Peak signal-to-noise ratio in decibels over the first width x height samples of one plane; line
// padding is stepped over and not compared. Every sample off by 1 gives about 48. A limit of 60
// allows a mean square error of about 0.065, or one sample in fifteen off by 1. Equal planes would
// divide by zero, so they give 99, and a test relies on exactly that value to mean identical.
double planePsnr(const AVFrame &a, const AVFrame &b, int plane, int width, int height)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int d = a.data[plane][y * a.linesize[plane] + x] - b.data[plane][y * b.linesize[plane] + x];
            squares += d * d;
        }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * width * height / squares);
}

// A smooth picture of many colours, as a scene is.
QImage gradient(int width, int height)
{
    // The channels stay between 30 and 229, clear of both ends of the range, so rounding in a
    // colour conversion is not hidden or made worse by clipping.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40 + 180 * x / width, 30 + 200 * y / height, 220 - 90 * (x + y) / (width + height)));
    return image;
}

} // namespace

// Takes one good JPEG through three kinds of change: additions that leave the picture whole and
// have to be accepted, damage that has to give a null frame, and noise in the compressed data,
// where either answer will do.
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
    // The limit leaves room for what JPEG compression loses, since the source here is the picture
    // before it was encoded.
    EXPECT_LT(meanDifference(asImage(whole), asImage(source)), 4.0);
    EXPECT_FALSE(decoded(jpeg + QByteArray(300, '\0'), V4L2_PIX_FMT_MJPEG, 640, 480).isNull())
        << "cameras pad after the end of the picture";
    // Many webcams put a byte or two before the end marker, which libjpeg
    // warns of; their pictures are whole.
    const QByteArray stray = jpeg.left(jpeg.size() - 2) + QByteArray(8, '\x5A') + "\xFF\xD9";
    EXPECT_FALSE(decoded(stray, V4L2_PIX_FMT_MJPEG, 640, 480).isNull()) << "a few stray bytes before the end";

    QByteArray garbledHeader = jpeg;
    // Starts at 2 to leave the start marker intact, so the buffer still begins like a JPEG and has
    // to be refused for what follows.
    for (int i = 2; i < 200; ++i)
        garbledHeader[i] = char(0x5A);
    // An end marker alone proves nothing, so half a picture is tried both without and with one.
    // The last but one differs from the accepted case above just in the number of stray bytes, 200
    // against 8, so the two together hold the decoder's tolerance between those numbers.
    const std::pair<const char *, QByteArray> damaged[] = {
        {"cut off", jpeg.left(jpeg.size() / 2)},
        {"cut off, then an end marker", jpeg.left(jpeg.size() / 2) + "\xFF\xD9"},
        {"empty", QByteArray()},
        {"no start marker", jpeg.mid(2)},
        {"garbled header", garbledHeader},
        {"many stray bytes before the end", jpeg.left(jpeg.size() - 2) + QByteArray(200, '\x5A') + "\xFF\xD9"},
        {"not a JPEG", QByteArray(5000, 'x')},
    };
    for (const auto &[what, bytes] : damaged)
        EXPECT_TRUE(decoded(bytes, V4L2_PIX_FMT_MJPEG, 640, 480).isNull()) << what;

    // Noise inside the picture data must never bring the program down; the
    // decoder refuses it or conceals it.
    QByteArray noisy = jpeg;
    // The noise is computed from the position, so a failure comes back the same on each run.
    for (int i = noisy.size() / 2; i < noisy.size() / 2 + 64; ++i)
        noisy[i] = char(i * 37);
    const Frame survived = decoded(noisy, V4L2_PIX_FMT_MJPEG, 640, 480);
    // A null frame passes too. When the picture is concealed instead, it still has to have the
    // size that was set.
    if (!survived.isNull()) {
        EXPECT_EQ(survived.width(), 640);
    }
}

// Encodes a known gradient with libjpeg in each sampling, decodes it at 1/1 to 1/8, and compares
// it with Qt's own reduction of the source. This covers the size, the pixel format and the
// colours.
TEST(CameraJpegs, EverySamplingDecodesAtEveryScale)
{
    const struct {
        const char *what;
        J_COLOR_SPACE space;
        int lumaColumns, lumaRows;
        // The pixel format expected at full size. At the smaller scales the format is left open
        // and just the size and the colours are checked.
        AVPixelFormat whole;
    } samplings[] = {
        {"4:2:0", JCS_YCbCr, 2, 2, AV_PIX_FMT_YUV420P}, {"4:2:2", JCS_YCbCr, 2, 1, AV_PIX_FMT_YUV422P},
        {"4:4:4", JCS_YCbCr, 1, 1, AV_PIX_FMT_YUV444P}, {"4:4:0", JCS_YCbCr, 1, 2, AV_PIX_FMT_YUV440P},
        {"4:1:1", JCS_YCbCr, 4, 1, AV_PIX_FMT_YUV411P}, {"grey", JCS_GRAYSCALE, 1, 1, AV_PIX_FMT_GRAY8},
        {"RGB", JCS_RGB, 1, 1, AV_PIX_FMT_RGB24},
    };
    // Sizes that fill no whole block row or column, or whole blocks only.
    for (const QSize size : {QSize(270, 150), QSize(256, 128)})
        for (const auto &s : samplings) {
            QImage source = gradient(size.width(), size.height());
            // Going through grey and back takes the colour out of the source too, as a grey JPEG
            // could not give it back for the comparison.
            if (s.space == JCS_GRAYSCALE)
                source = source.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
            const QByteArray jpeg = libjpegOf(source, s.space, s.lumaColumns, s.lumaRows);
            // The same decoder serves all four scales, so a scale left over from the picture
            // before would show as a wrong size.
            JpegDecoder decoder;
            for (int scale = 0; scale <= 3; ++scale) {
                SCOPED_TRACE(std::string(s.what) + " " + std::to_string(size.width()) + " at 1/" +
                             std::to_string(1 << scale));
                const AVFramePtr picture = jpegDecoded(decoder, jpeg, scale);
                ASSERT_TRUE(picture);
                // Sizes are rounded up, so a partly filled block still gives a pixel. At 1/8, 270
                // x 150 becomes 277 >> 3 = 34 by 157 >> 3 = 19.
                const QSize scaled((size.width() + (1 << scale) - 1) >> scale, (size.height() + (1 << scale) - 1) >> scale);
                ASSERT_EQ(QSize(picture->width, picture->height), scaled);
                if (scale == 0) {
                    EXPECT_EQ(picture->format, s.whole) << av_get_pix_fmt_name(AVPixelFormat(picture->format));
                }
                // JPEG's YCbCr uses the full range of 0 to 255. A picture not marked so would be
                // converted as limited range, with too much contrast.
                if (s.space == JCS_YCbCr) {
                    EXPECT_EQ(picture->color_range, AVCOL_RANGE_JPEG);
                }
                const QImage expected = source.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                // At full size little but the compression differs. The reduced pictures are
                // compared with another method of scaling, so they get a wider limit.
                EXPECT_LT(meanDifference(rgbOf(*picture), expected), scale == 0 ? 1.5 : 4.0);
            }
        }
}

// Decodes the same JPEGs with JpegDecoder and with libavcodec and compares the planes before any
// conversion to RGB, so that a shift in one plane cannot be hidden by a scaler.
TEST(CameraJpegs, TheWholePictureIsLibavcodecsToTheRounding)
{
    const Frame source = cameraLikeFrames(640, 480, 1).at(0);
    const QByteArray ours = jpegOf(source);
    const QByteArray fourTwoTwo = libjpegOf(rgbOf(source.picture()), JCS_YCbCr, 2, 1);
    for (const QByteArray &jpeg : {ours, fourTwoTwo}) {
        JpegDecoder decoder;
        const AVFramePtr picture = jpegDecoded(decoder, jpeg);
        const AVFramePtr reference = libavcodecDecoded(jpeg);
        ASSERT_TRUE(picture && reference);
        SCOPED_TRACE(av_get_pix_fmt_name(AVPixelFormat(reference->format)));
        ASSERT_EQ(QSize(picture->width, picture->height), QSize(reference->width, reference->height));
        // The chroma shifts are compared and not the formats, because libavcodec has separate YUVJ
        // names for full-range pictures with the same layout.
        const AVPixFmtDescriptor *ourLayout = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
        const AVPixFmtDescriptor *theirLayout = av_pix_fmt_desc_get(AVPixelFormat(reference->format));
        ASSERT_EQ(ourLayout->log2_chroma_w, theirLayout->log2_chroma_w);
        ASSERT_EQ(ourLayout->log2_chroma_h, theirLayout->log2_chroma_h);
        EXPECT_EQ(picture->color_range, AVCOL_RANGE_JPEG);
        EXPECT_EQ(picture->chroma_location, reference->chroma_location);
        for (int plane = 0; plane < 3; ++plane) {
            const int chroma = plane == 0 ? 0 : 1;
            // Luma is not shifted and chroma is, rounding up. For 640 x 480 in 4:2:2 the shifts
            // are 1 and 0, which gives chroma planes of 320 x 480.
            const int w = AV_CEIL_RSHIFT(picture->width, chroma * ourLayout->log2_chroma_w);
            const int h = AV_CEIL_RSHIFT(picture->height, chroma * ourLayout->log2_chroma_h);
            EXPECT_GT(planePsnr(*picture, *reference, plane, w, h), 60) << "plane " << plane;
        }
    }
}

TEST(CameraJpegs, AJpegWithoutHuffmanTablesTakesTheStandardOnes)
{
    const Frame source = cameraLikeFrames(640, 480, 1).at(0);
    const QByteArray standard = libjpegOf(rgbOf(source.picture()), JCS_YCbCr);
    const QByteArray bare = withoutHuffmanTables(standard);
    // Makes sure that tables were in fact removed; otherwise the comparison below would pass
    // without testing anything.
    ASSERT_LT(bare.size(), standard.size());

    JpegDecoder decoder;
    const AVFramePtr expected = jpegDecoded(decoder, standard);
    ASSERT_TRUE(expected);
    // Our encoder's JPEG has tables of its own, fitted to its picture; they
    // are not to linger into the next one.
    ASSERT_TRUE(jpegDecoded(decoder, jpegOf(source)));
    // The order of the three decodes is the point: the JPEG with fitted tables goes through this
    // decoder just before the one without any. The compressed data is the same as in the first, so
    // the planes have to match it exactly, which planePsnr reports as 99.
    const AVFramePtr picture = jpegDecoded(decoder, bare);
    ASSERT_TRUE(picture);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ(planePsnr(*picture, *expected, plane, plane == 0 ? 640 : 320, plane == 0 ? 480 : 240), 99)
            << "plane " << plane;
}

// Writes one camera frame into three files and searches each for the camera's JPEG. It has to be
// there byte for byte when codec and size both match, and each file has to play back as the same
// picture.
TEST(CameraBuffers, ACamerasJpegGoesIntoAMotionJpegFileAsItCame)
{
    const Frame source = TestPatternDriver::render(rgb640, {}, 1'700'000'000'000);
    const QByteArray jpeg = jpegOf(source);
    const Frame camera = decoded(jpeg, V4L2_PIX_FMT_MJPEG, 640, 480);
    QTemporaryDir folder;
    const struct {
        VideoCodec codec;
        int width, height;
        // Whether the camera's bytes are expected in the file unchanged.
        bool asItCame;
    } files[] = {
        {VideoCodec::MotionJpeg, 640, 480, true},
        {VideoCodec::MotionJpeg, 320, 240, false}, // another size: decoded and encoded again
        {VideoCodec::Ffv1, 640, 480, false},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(codecName(f.codec).toStdString() + " " + std::to_string(f.width));
        // Codec and width are both in the name, because two of the files share a codec and two
        // share a width.
        const QString path = folder.filePath(QStringLiteral("camera-%1-%2.avi").arg(int(f.codec)).arg(f.width));
        QString error;
        auto capture = CaptureFile::open(path, {f.codec, f.width, f.height, 15, 3}, &error);
        ASSERT_TRUE(capture);
        ASSERT_TRUE(capture->addFrame(camera, &error)) << error.toStdString();
        // The file is closed before it is read back, so that the checks see it finished.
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
    // Each line is 4 pixels of 2 bytes plus 4 of padding, so 12 bytes, and the second line starts
    // at byte 12.
    const Frame frame = decoded(padded, V4L2_PIX_FMT_YUYV, 4, 2, 12);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.picture().format, AV_PIX_FMT_YUYV422);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.picture().data[0]), 8), padded.left(8));
    // The frame's own line length is used to reach the second row, as it need not be the camera's
    // 12.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.picture().data[0] + frame.picture().linesize[0]), 8),
              padded.mid(12, 8));
    // Twenty bytes hold every pixel, 12 + 8, and lack just the padding of the last line. The
    // buffer is refused all the same: a line counts with its full length.
    EXPECT_TRUE(decoded(padded.left(20), V4L2_PIX_FMT_YUYV, 4, 2, 12).isNull()) << "a short buffer is skipped";

    // Planar rows padded as the driver says: the chroma rows are padded in
    // proportion (V4L2 gives one line length, the first plane's).
    {
        // 4 x 2 NV12 in rows of 8: two luma rows, then one row of CbCr pairs.
        const QByteArray nv12 = QByteArray("\x10\x20\x30\x40....\x50\x60\x70\x80....", 16) +
                                QByteArray("\x11\x22\x33\x44....", 8);
        // The chroma row starts after two luma rows of 8, at byte 16. A decoder that went by the
        // width of 4 would look at byte 8 and find luma.
        const Frame frame = decoded(nv12, V4L2_PIX_FMT_NV12, 4, 2, 8);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.picture().data[1]), 4), "\x11\x22\x33\x44");
        // 4 x 2 YU12 in rows of 8: each chroma plane's rows are 4 long.
        const QByteArray yu12 = QByteArray(16, '\x50') + QByteArray("\x11\x12..", 4) + QByteArray("\x21\x22..", 4);
        // With luma rows of 8 the chroma rows are 4 long, 2 samples and 2 of padding, so the first
        // chroma plane starts at byte 16 and the second at byte 20.
        const Frame yu = decoded(yu12, V4L2_PIX_FMT_YUV420, 4, 2, 8);
        ASSERT_FALSE(yu.isNull());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(yu.picture().data[1]), 2), "\x11\x12");
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(yu.picture().data[2]), 2), "\x21\x22");
    }

    // YV12 is YU12 with the chroma planes swapped.
    const QByteArray yu12 = QByteArray(8, '\x50') + "\x11\x11" + "\x22\x22"; // Y, then U, then V
    const Frame yu = decoded(yu12, V4L2_PIX_FMT_YUV420, 4, 2, 4);
    QByteArray yv12 = yu12;
    // Bytes 0 to 7 are luma, 8 and 9 are U, 10 and 11 are V. Swapping the pairs gives the order of
    // YV12, and the decoded frame still has to show U in plane 1 and V in plane 2.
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
    // Packed 10-bit forms are not read.
    for (const std::uint32_t format : {V4L2_PIX_FMT_Y10BPACK, V4L2_PIX_FMT_SBGGR10P}) {
        EXPECT_FALSE(V4l2FrameDecoder::supports(format));
        // The 24 bytes fill two lines of 12, so it is the format that is refused here and not a
        // short buffer.
        EXPECT_TRUE(decoded(padded, format, 4, 2, 12).isNull());
    }
}

TEST(CameraBuffers, DeepGreyscaleShowsEachLevel)
{
    // Black, a quarter, a half and white, in the low bits of 16-bit words,
    // then the other way round, in rows padded to 12 bytes.
    const struct {
        std::uint32_t fourcc;
        const char *name;
        // The highest sample value of the format, which has to come out as 255.
        int white;
    } formats[] = {{V4L2_PIX_FMT_Y10, "Y10", 1023}, {V4L2_PIX_FMT_Y12, "Y12", 4095}, {V4L2_PIX_FMT_Y16, "Y16", 65535}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(V4l2FrameDecoder::supports(f.fourcc));
        // For Y10 these are 256 and 512. Scaled by 255 / 1023 they give 63.8 and 127.6, hence the
        // 64 and 128 expected below.
        const int quarter = (f.white + 1) / 4, half = (f.white + 1) / 2;
        // The second row is the first one reversed, so reading it at the wrong offset or repeating
        // the first row cannot pass.
        const QByteArray bytes = words({{0, quarter, half, f.white}, {f.white, half, quarter, 0}}, 12);
        const Frame frame = decoded(bytes, f.fourcc, 4, 2, 12);
        ASSERT_FALSE(frame.isNull());
        const QImage image = rgbOf(frame.picture());
        const int expected[2][4] = {{0, 64, 128, 255}, {255, 128, 64, 0}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const Rgb p = rgbAt(image, x, y);
                EXPECT_NEAR(p[0], expected[y][x], 1) << x << "," << y << ": the full range, as 8-bit grey has it";
                EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            }
        // The missing byte belongs to the padding of the last row; the samples end at byte 20 of
        // 24.
        EXPECT_TRUE(decoded(bytes.left(bytes.size() - 1), f.fourcc, 4, 2, 12).isNull()) << "a short buffer";
    }
}

TEST(CameraBuffers, BayerDemosaicsBilinearlyToTheEdgesInEachOrder)
{
    // A grey ramp, 10 + 10x + 40y, as each order's sensor measures it: the
    // same bytes. Inside, bilinear interpolation gives the ramp back; at the
    // edges the pattern is mirrored, which gives these known pixels.
    QByteArray ramp;
    // The highest value is 10 + 30 + 120 = 160, so the ramp fits in a byte without wrapping.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            ramp += char(10 + 10 * x + 40 * y);
        ramp += "..";  // rows of 6 bytes
    }
    // Keyed by the cell's letters. For RGGB at 0,0 the site itself gives red 10. The mirror puts
    // column 1 at column -1 and row 1 at row -1, so green is the mean of 20, 20, 50 and 50, which
    // is 35, and all four diagonal neighbours are the blue 60.
    const std::map<std::string, std::vector<std::pair<QPoint, Rgb>>> edges = {
        {"RGGB", {{{0, 0}, {10, 35, 60}}, {{1, 0}, {20, 20, 60}}, {{3, 0}, {30, 40, 80}},
                  {{0, 1}, {50, 50, 60}}, {{0, 3}, {90, 130, 140}}, {{3, 3}, {110, 135, 160}}}},
        {"GRBG", {{{0, 0}, {20, 10, 50}}, {{1, 0}, {20, 40, 60}}, {{3, 0}, {40, 55, 70}},
                  {{0, 1}, {60, 55, 50}}, {{0, 3}, {100, 115, 130}}, {{3, 3}, {120, 160, 150}}}},
        {"GBRG", {{{0, 0}, {50, 10, 20}}, {{1, 0}, {60, 40, 20}}, {{3, 0}, {70, 55, 40}},
                  {{0, 1}, {50, 55, 60}}, {{0, 3}, {130, 115, 100}}, {{3, 3}, {150, 160, 120}}}},
        {"BGGR", {{{0, 0}, {60, 35, 10}}, {{1, 0}, {60, 20, 20}}, {{3, 0}, {80, 40, 30}},
                  {{0, 1}, {60, 50, 50}}, {{0, 3}, {140, 130, 90}}, {{3, 3}, {160, 135, 110}}}},
    };
    for (const BayerOrder &order : bayerOrders) {
        SCOPED_TRACE(order.name);
        EXPECT_TRUE(V4l2FrameDecoder::supports(order.fourcc));
        const Frame frame = decoded(ramp, order.fourcc, 4, 4, 6);
        ASSERT_FALSE(frame.isNull());
        const QImage image = rgbOf(frame.picture());
        // The inner four pixels have real neighbours on all sides. On a linear ramp opposite
        // neighbours average to the pixel's own value: at 1,1 the mean of 50, 70, 20 and 100 is
        // 60, so all three channels agree.
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 3; ++x) {
                const int v = 10 + 10 * x + 40 * y;
                EXPECT_EQ(rgbAt(image, x, y), (Rgb{v, v, v})) << x << "," << y;
            }
        for (const auto &[at, rgb] : edges.at(order.cell))
            EXPECT_EQ(rgbAt(image, at.x(), at.y()), rgb) << at.x() << "," << at.y();
        EXPECT_TRUE(decoded(ramp.left(ramp.size() - 1), order.fourcc, 4, 4, 6).isNull()) << "a short buffer";

        // One colour comes back whole, to the corners: each order puts red,
        // green and blue where its sensor has them.
        const Frame flat = decoded(mosaicOf(order, 6, 4, {200, 100, 50}), order.fourcc, 6, 4, 6);
        ASSERT_FALSE(flat.isNull());
        const QImage colour = rgbOf(flat.picture());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(rgbAt(colour, x, y), (Rgb{200, 100, 50})) << x << "," << y;
    }
}

// Follows two kinds of raw frame from decoding through each encoder this build offers and back out
// of the file. The pictures are of one colour, so a wrong result points to a wrong conversion and
// not to lost detail.
TEST(CameraBuffers, DeepGreyAndBayerFramesReachEveryEncodersFile)
{
    const BayerOrder &grbg = bayerOrders[2];
    const struct {
        const char *what;
        Frame frame;
        // The colour expected in the file. For Y16 a sample of 0x8000 is half of the range, which
        // is 128 in 8 bits.
        Rgb colour;
    } frames[] = {
        {"GRBG", decoded(mosaicOf(grbg, 64, 48, {200, 100, 50}), grbg.fourcc, 64, 48), {200, 100, 50}},
        {"Y16", decoded(words(std::vector<std::vector<int>>(48, std::vector<int>(64, 0x8000)), 128), V4L2_PIX_FMT_Y16,
                        64, 48),
         {128, 128, 128}},
    };
    QTemporaryDir folder;
    for (const auto &[what, frame, colour] : frames)
        for (const VideoCodec codec : availableCodecs()) {
            SCOPED_TRACE(std::string(what) + " into " + codecName(codec).toStdString());
            ASSERT_FALSE(frame.isNull());
            const QString path = folder.filePath(QStringLiteral("%1-%2.avi").arg(what).arg(int(codec)));
            QString error;
            auto capture = CaptureFile::open(path, {codec, 64, 48, 15, 3}, &error);
            ASSERT_TRUE(capture) << error.toStdString();
            ASSERT_TRUE(capture->addFrame(frame, &error)) << error.toStdString();
            ASSERT_TRUE(capture->close(&error)) << error.toStdString();
            const VideoFile video = readVideoFile(path);
            ASSERT_EQ(video.error, "");
            ASSERT_EQ(video.frames.size(), 1u);
            // One pixel in the middle stands for the picture, which is flat. The limit of 4 allows
            // for the rounding and loss of the lossy codecs.
            const Rgb shown = rgbAt(video.frames[0], 32, 24);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(shown[size_t(c)], colour[size_t(c)], 4) << "channel " << c;
        }
}

TEST(CameraList, ANamedNodeThatIsNoCameraGivesNoDriver)
{
    // One path does not exist and the other can be opened but is no video device, so both ways of
    // failing have to end in an empty list.
    for (const char *path : {"/dev/no-such-camera", "/dev/null"}) {
        ScopedEnvironment choice("ZEMRAK_DRIVER", path);
        EXPECT_TRUE(availableDrivers({}).empty()) << path;
    }
}

TEST(CameraList, WithoutACameraStartUpSaysThereIsNoHardware)
{
    // Device nodes are not regular files, and Qt lists them only when QDir::System is given. On a
    // machine with video nodes the outcome would depend on its hardware, so the test is skipped.
    if (!QDir("/dev").entryList({"video*"}, QDir::System).isEmpty())
        GTEST_SKIP() << "this machine has video nodes";
    ScopedEnvironment enumerate("ZEMRAK_DRIVER", {}, false);
    EXPECT_TRUE(availableDrivers({}).empty());
    // Has to exist before the form, since the message is shown while the form is being
    // constructed.
    ModalAnswers answers;
    TForm1 form;
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text, "No video capture hardware detected");
    EXPECT_EQ(form.CaptureWindow->driver(), nullptr);
}

TEST(Preview, PackedRgbInEitherOrderShowsTheSamePictureAsTheSmoothScaler)
{
    const Frame rgb = TestPatternDriver::render(rgb640, {}, 1'700'000'000'000);
    // The same picture with the first and third byte of each pixel exchanged, and nothing else
    // changed. Both pictures are walked with their own line lengths.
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
    // The two byte orders have to give identical pixels, while the smooth scaler just has to come
    // close, as it weighs the pixels differently.
    EXPECT_EQ(fast.toImage(bgr.picture(), QSize(320, 240)), shown);
    EXPECT_LT(meanDifference(shown, smooth.toImage(rgb.picture(), QSize(320, 240))), 8.0);
    // The time drawn into the picture has to stay readable after the fast scaler has halved it.
    EXPECT_EQ(TimeStrip::read(shown), rgb.takenMsSinceEpoch());
}

TEST(Preview, ABayerPreviewShowsThePixelsOfTheWholeDemosaic)
{
    // Noise, the hardest picture to get right by any shortcut.
    QByteArray noise(64 * 48, '\0');
    // The values are fixed, and they repeat after 251 bytes, which does not fit the row length of
    // 64, so neighbouring rows differ. The first three bytes are 0, 138 and 25.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) % 251);
    for (const BayerOrder &order : bayerOrders) {
        SCOPED_TRACE(order.name);
        const Frame frame = decoded(noise, order.fourcc, 64, 48);
        ASSERT_FALSE(frame.isNull());
        const QImage whole = rgbOf(frame.picture());
        ImageScaler fast(ImageScaler::Filter::Fast);
        // The preview is asked for at half the size, so each of its pixels answers to one 2 x 2
        // cell of the sensor.
        const QImage shown = fast.toImage(frame.preview(), QSize(32, 24));
        ASSERT_EQ(shown.size(), QSize(32, 24));
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(shown.pixel(x, y), whole.pixel(2 * x, 2 * y)) << x << "," << y;
    }
}
