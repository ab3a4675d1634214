// Our Motion JPEG against libavcodec's at the same quantiser scale: the same
// quantiser tables, a picture as close to the camera's (luma PSNR), and on a
// noisy picture a file no larger, which takes a quantiser that drops the
// noise as libavcodec's does.

#include "bench/CameraFrames.h"
#include "capture/service/encoding/DeadZone.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/encoding/Libavcodec.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/JpegErrorJump.h"
#include "tests/support/VideoFile.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}
#include <gtest/gtest.h>
#include <vector>

namespace {

// The encoder that rounds each coefficient alone, with its dead zone, at
// libavcodec's steps.
EncoderSettings deadZone(EncoderSettings settings)
{
    settings.rateDistortion = false;
    return settings;
}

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

// The marker segments of a JPEG before its scan, in order, each as its
// marker and what follows its length, and where the scan header starts.
struct Header {
    std::vector<std::pair<uint8_t, QByteArray>> segments;
    qsizetype scan = 0;
};

Header header(const QByteArray &jpeg)
{
    Header h;
    const auto *d = reinterpret_cast<const uint8_t *>(jpeg.constData());
    qsizetype i = 2;
    for (; i + 4 <= jpeg.size() && d[i] == 0xFF && d[i + 1] != 0xDA; i += 2 + (d[i + 2] << 8 | d[i + 3]))
        h.segments.emplace_back(d[i + 1], jpeg.mid(i + 4, (d[i + 2] << 8 | d[i + 3]) - 2));
    h.scan = i;
    return h;
}

// The quantiser tables a JPEG defines, in the order it stores them.
std::vector<std::vector<int>> quantiserTables(const QByteArray &jpeg)
{
    std::vector<std::vector<int>> tables;
    for (const auto &[marker, body] : header(jpeg).segments)
        if (marker == 0xDB)
            for (qsizetype at = 0; at + 65 <= body.size(); at += 65)
                tables.emplace_back(reinterpret_cast<const uint8_t *>(body.constData()) + at + 1,
                                    reinterpret_cast<const uint8_t *>(body.constData()) + at + 65);
    return tables;
}

// How many marker segments of one kind a JPEG has before its scan.
int segments(const QByteArray &jpeg, uint8_t marker)
{
    const auto all = header(jpeg).segments;
    return int(std::count_if(all.begin(), all.end(), [&](const auto &segment) { return segment.first == marker; }));
}

// A JPEG from its scan header on.
QByteArray scan(const QByteArray &jpeg)
{
    return jpeg.mid(header(jpeg).scan);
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
            auto ours = createEncoder(deadZone({VideoCodec::MotionJpeg, 640, 480, 15, scale})).valueOr(nullptr);
            std::vector<EncodedFrame> out;
            ASSERT_TRUE(ours->encode(*frame, out, nullptr));
            ASSERT_EQ(out.size(), 1u);
            const QByteArray reference = libavcodecJpeg(frame->picture(), scale);
            ASSERT_FALSE(reference.isEmpty());

            // The same steps, in one table for luma and chroma as its.
            EXPECT_EQ(quantiserTables(out[0].data), quantiserTables(reference));
            // And its four Huffman tables in one segment, as its.
            constexpr uint8_t defineHuffmanTables = 0xC4;
            EXPECT_EQ(segments(out[0].data, defineHuffmanTables), 1);
            EXPECT_EQ(segments(reference, defineHuffmanTables), 1);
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

namespace {

// A camera's limited-range frame of smooth ramps whose luma and chroma both
// overshoot their range in the corners, as a camera's do: luma 0 to 255
// down the diagonal, blue-difference across, red-difference down, with
// 4:2:2's rows taking turns a long way either side of it. Its rows
// are padding bytes longer than the picture, filled with what must not
// show.
Frame rampFrame(AVPixelFormat format, int width, int height, int padding)
{
    AVFramePtr picture = allocatePicture(width + padding, height, format);
    picture->color_range = AVCOL_RANGE_MPEG;
    const auto ramp = [](int at, int length, int from, int to) { return uint8_t(from + (to - from) * at / length); };
    const auto y = [&](int x, int row) { return uint8_t((ramp(x, width, 0, 255) + ramp(row, height, 0, 255)) / 2); };
    const auto cb = [&](int x, int) { return ramp(x, width, 0, 255); };
    const auto cr = [&](int, int row) { return uint8_t(ramp(row, height, 223, 32) + (row % 2 ? 32 : -32)); };
    for (int p = 0; p < 4 && picture->data[p]; ++p)
        std::memset(picture->data[p], 255, size_t(picture->linesize[p]) * size_t(p == 0 ? height : (height + 1) / 2));
    for (int row = 0; row < height; ++row) {
        uint8_t *line = picture->data[0] + qsizetype(row) * picture->linesize[0];
        for (int x = 0; x < width; ++x) {
            if (format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_UYVY422) {
                const bool yuyv = format == AV_PIX_FMT_YUYV422;
                line[2 * x + (yuyv ? 0 : 1)] = y(x, row);
                line[2 * x + (yuyv ? 1 : 0)] = x % 2 ? cr(x, row) : cb(x, row);
            } else {
                line[x] = y(x, row);
            }
        }
    }
    if (format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P)
        for (int row = 0; row < (height + 1) / 2; ++row)
            for (int x = 0; x < (width + 1) / 2; ++x) {
                const uint8_t u = cb(2 * x, 2 * row), v = cr(2 * x, 2 * row);
                if (format == AV_PIX_FMT_NV12) {
                    uint8_t *line = picture->data[1] + qsizetype(row) * picture->linesize[1];
                    line[2 * x] = u;
                    line[2 * x + 1] = v;
                } else {
                    picture->data[1][qsizetype(row) * picture->linesize[1] + x] = u;
                    picture->data[2][qsizetype(row) * picture->linesize[2] + x] = v;
                }
            }
    picture->width = width;
    return Frame(std::move(picture), 0);
}

} // namespace

// A camera's YUV frame of the file's size goes to libjpeg in its own range
// and layout, with no picture converted in between: the file shows what the
// full-range 4:2:0 picture swscale makes of it would show, at every size and
// with the samples beyond the camera's range.
TEST(MotionJpeg, ACameraFrameCodedAsItCameShowsWhatItsConvertedPictureShows)
{
    struct Case {
        AVPixelFormat format;
        int width, height, padding;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUYV422, 320, 240, 0},  {AV_PIX_FMT_UYVY422, 320, 240, 0},
        {AV_PIX_FMT_YUYV422, 250, 141, 64}, // neither side whole blocks, nor whole 4:2:0 rows
        {AV_PIX_FMT_NV12, 320, 240, 0},     {AV_PIX_FMT_NV12, 251, 141, 40},
        {AV_PIX_FMT_YUV420P, 320, 240, 0},  {AV_PIX_FMT_YUV420P, 251, 139, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + " × " +
                     std::to_string(c.height) + ", rows " + std::to_string(c.padding) + " longer");
        const Frame camera = rampFrame(c.format, c.width, c.height, c.padding);
        AVFramePtr converted = allocatePicture(c.width, c.height, AV_PIX_FMT_YUV420P);
        converted->color_range = AVCOL_RANGE_JPEG;
        ASSERT_TRUE(ImageScaler().scale(camera.picture(), *converted));
        const Frame reference(std::move(converted), 0);

        std::vector<QImage> pictures;
        for (const Frame *frame : {&camera, &reference}) {
            auto encoder = createEncoder({VideoCodec::MotionJpeg, c.width, c.height, 15, 2}).valueOr(nullptr);
            std::vector<EncodedFrame> out;
            ASSERT_TRUE(encoder->encode(*frame, out, nullptr));
            pictures.push_back(decoded(out.at(0).data));
            ASSERT_EQ(pictures.back().size(), QSize(c.width, c.height));
        }
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const QRgb p = pictures[0].pixel(x, y), q = pictures[1].pixel(x, y);
                for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                    sum += std::abs(d);
                    // swscale's longer vertical filter for 4:2:2's chroma
                    // meets the top and bottom rows its own way.
                    if (y >= 4 && y < c.height - 2)
                        worst = std::max(worst, std::abs(d));
                }
            }
        const double mean = sum / (3.0 * c.width * c.height);
        EXPECT_LT(mean, 1.0);
        EXPECT_LE(worst, 12);
    }
}

namespace {

// A JPEG's Huffman tables, DC then AC, each as its code counts by length
// and its symbols.
using HuffmanTables = std::vector<std::vector<int>>;

HuffmanTables huffmanTables(const QByteArray &jpeg)
{
    jpeg_decompress_struct info{};
    JpegErrorJump errors{};
    info.err = errors.use();
    HuffmanTables tables;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    for (JHUFF_TBL **kind : {info.dc_huff_tbl_ptrs, info.ac_huff_tbl_ptrs})
        for (int n = 0; n < NUM_HUFF_TBLS && kind[n]; ++n) {
            const JHUFF_TBL &t = *kind[n];
            int symbols = 0;
            for (int length = 1; length <= 16; ++length)
                symbols += t.bits[length];
            tables.emplace_back(t.bits + 1, t.bits + 17);
            tables.back().insert(tables.back().end(), t.huffval, t.huffval + symbols);
        }
    jpeg_destroy_decompress(&info);
    return tables;
}

// The same coefficients coded again by libjpeg alone, with the tables its
// own statistics pass fits to them.
QByteArray refittedByLibjpeg(const QByteArray &jpeg)
{
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    JpegErrorJump errors{};
    in.err = out.err = errors.use();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    QByteArray result;
    if (!setjmp(errors.jump)) {
        jpeg_create_decompress(&in);
        jpeg_create_compress(&out);
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char *>(jpeg.constData()), jpeg.size());
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
        jpeg_copy_critical_parameters(&in, &out);
        out.optimize_coding = TRUE;
        jpeg_mem_dest(&out, &buffer, &size);
        jpeg_write_coefficients(&out, coefficients);
        jpeg_finish_compress(&out);
        jpeg_finish_decompress(&in);
        result = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    }
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
}

Frame patternFrame(int width, int height, const std::function<QRgb(int x, int y)> &colour)
{
    AVFramePtr picture = allocatePicture(width, height, AV_PIX_FMT_RGB24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = picture->data[0] + qsizetype(y) * picture->linesize[0] + 3 * x;
            const QRgb c = colour(x, y);
            p[0] = uint8_t(qRed(c));
            p[1] = uint8_t(qGreen(c));
            p[2] = uint8_t(qBlue(c));
        }
    return Frame(std::move(picture), 0);
}

} // namespace

// The Huffman tables fitted to each frame are the ones libjpeg's own
// statistics pass fits to the same coefficients, on pictures that make
// every kind of symbol: runs of zeros longer than sixteen, a coefficient in
// the block's last place, blocks with nothing but a DC, and large levels.
TEST(MotionJpeg, EachFramesHuffmanTablesAreTheOnesLibjpegFitsToItsCoefficients)
{
    const int width = 320, height = 240;
    uint32_t seed = 1;
    const auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return int(seed >> 16) & 0xFF;
    };
    // The highest frequency of the DCT along one side of a block, and a
    // grey from -1 to 1.
    const auto basis = [](int x) { return std::cos((2 * (x % 8) + 1) * 7 * M_PI / 16); };
    const auto grey = [](double level) {
        const int g = int(std::lround(127.5 + 127 * level));
        return qRgb(g, g, g);
    };
    struct Case {
        const char *name;
        Frame frame;
        int scale;
    };
    AVFramePtr yuyv = allocatePicture(640, 480, AV_PIX_FMT_YUYV422);
    yuyv->color_range = AVCOL_RANGE_MPEG;
    const Frame cameraLike = cameraLikeFrames(640, 480, 1).at(0);
    ImageScaler().scale(cameraLike.picture(), *yuyv);
    const Case cases[] = {
        {"camera-like at 2", cameraLikeFrames(width, height, 1).at(0), 2},
        {"camera-like at 8", cameraLikeFrames(width, height, 1).at(0), 8},
        {"a camera's YUYV", Frame(std::move(yuyv), 0), 3},
        {"flat grey", patternFrame(width, height, [](int, int) { return qRgb(90, 90, 90); }), 3},
        // The pictures of single coefficients: the block's last, after a
        // run of 62 zeros, and the first row's last, after a run of 27.
        {"the last coefficient's picture", patternFrame(width, height, [&](int x, int y) { return grey(basis(x) * basis(y)); }),
         2},
        {"the first row's last coefficient's picture", patternFrame(width, height, [&](int x, int) { return grey(basis(x)); }),
         4},
        {"pixel checkerboard",
         patternFrame(width, height, [](int x, int y) { return (x + y) % 2 ? qRgb(255, 0, 255) : qRgb(0, 255, 0); }), 2},
        {"noise", patternFrame(width, height, [&](int, int) { return qRgb(noise(), noise(), noise()); }), 2},
        {"noise at 31", patternFrame(width, height, [&](int, int) { return qRgb(noise(), noise(), noise()); }), 31},
        // Steps between blocks as high as the DC goes.
        {"black and white blocks",
         patternFrame(width, height, [](int x, int y) { return (x / 8 + y / 8) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); }),
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AVFrame &picture = c.frame.picture();
        auto encoder = createEncoder({VideoCodec::MotionJpeg, picture.width, picture.height, 15, c.scale}).valueOr(nullptr);
        std::vector<EncodedFrame> out;
        ASSERT_TRUE(encoder->encode(c.frame, out, nullptr));
        const QByteArray &ours = out.at(0).data;
        const QByteArray libjpegs = refittedByLibjpeg(ours);
        ASSERT_FALSE(libjpegs.isEmpty()) << "libjpeg reads our file";
        const HuffmanTables tables = huffmanTables(ours);
        EXPECT_EQ(tables.size(), 4u) << "a DC and an AC table for luma and for chroma";
        EXPECT_EQ(tables, huffmanTables(libjpegs));
        // The same coded blocks; its tables take four segments, ours one.
        EXPECT_EQ(scan(ours), scan(libjpegs));
        EXPECT_EQ(ours.size(), libjpegs.size() - 12);
        EXPECT_FALSE(decoded(ours).isNull());
    }
}

namespace {

// The luma levels of a baseline JPEG, block by block in raster order.
std::vector<std::array<int, 64>> lumaLevels(const QByteArray &jpeg, std::array<int, 64> *steps)
{
    std::vector<std::array<int, 64>> levels;
    jpeg_decompress_struct in{};
    JpegErrorJump errors{};
    in.err = errors.use();
    if (!setjmp(errors.jump)) {
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char *>(jpeg.constData()), jpeg.size());
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
        const jpeg_component_info &luma = in.comp_info[0];
        for (int i = 0; i < 64; ++i)
            (*steps)[size_t(i)] = luma.quant_table->quantval[i];
        for (JDIMENSION row = 0; row < luma.height_in_blocks; ++row) {
            JBLOCKARRAY blocks =
                in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), coefficients[0], row, 1, FALSE);
            for (JDIMENSION column = 0; column < luma.width_in_blocks; ++column) {
                std::array<int, 64> block{};
                for (int i = 0; i < 64; ++i)
                    block[size_t(i)] = blocks[0][column][i];
                levels.push_back(block);
            }
        }
        jpeg_finish_decompress(&in);
    }
    jpeg_destroy_decompress(&in);
    return levels;
}

} // namespace

// Each luma level is the exact DCT coefficient of the block's samples, in
// steps, with the dead zone (5/8 of a step to become 1): the quantiser works
// from the transform's fractions, not from whole numbers, which at small
// steps (q 2 has steps of 4 and 5) would move where a level begins by up to
// half a unit. Full-range 4:2:0 noise, so that the luma goes in untouched;
// the second frame, once the encoder trusts what it reads of libjpeg.
// libjpeg-turbo's DCT output is eight times the coefficient, so a level's
// edge is met exactly: there the lower level is taken, and one output more
// takes the upper one, at the smallest steps and the largest.
TEST(MotionJpeg, AnOutputOnALevelsEdgeTakesTheLowerLevel)
{
    for (const int step : {2, 4, 5, 7, 16, 255}) {
        SCOPED_TRACE(step);
        const float inverse = 1.0f / float(8 * step);
        for (int level = 1; level <= 3; ++level) {
            const int edge = 8 * level * step - 3 * step; // (level - 3/8) steps, in eighths
            EXPECT_EQ(deadZoneLevel(edge, inverse), level - 1);
            EXPECT_EQ(deadZoneLevel(edge + 1, inverse), level);
            EXPECT_EQ(deadZoneLevel(edge - 1, inverse), level - 1);
        }
    }
}

// A block whose DC lies halfway between two steps takes the upper one, below
// mid-grey as above it, on the first frame (libjpeg's whole numbers) and once
// the DCT's own output is trusted (the second). Luma blocks of 127 and 128
// side by side have a DC of -1/2 step; of 128 and 129, +1/2.
TEST(MotionJpeg, ADcHalfwayBetweenTwoStepsTakesTheUpperOne)
{
    constexpr int width = 128, height = 64;
    AVFramePtr picture = allocatePicture(width, height, AV_PIX_FMT_YUVJ420P);
    picture->color_range = AVCOL_RANGE_JPEG;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture->data[0][y * picture->linesize[0] + x] = uint8_t(127 + (x / 8) % 2 + (x % 8) / 4);
    for (int p = 1; p < 3; ++p)
        std::memset(picture->data[p], 128, size_t(picture->linesize[p]) * height / 2);
    const Frame frame(std::move(picture), 0);
    auto encoder = createEncoder(deadZone({VideoCodec::MotionJpeg, width, height, 15, 2})).valueOr(nullptr);
    for (const char *which : {"first frame", "second frame"}) {
        SCOPED_TRACE(which);
        std::vector<EncodedFrame> out;
        ASSERT_TRUE(encoder->encode(frame, out, nullptr));
        std::array<int, 64> steps{};
        const std::vector<std::array<int, 64>> levels = lumaLevels(out.at(0).data, &steps);
        ASSERT_EQ(levels.size(), size_t(width / 8 * height / 8));
        for (size_t b = 0; b < levels.size(); ++b)
            ASSERT_EQ(levels[b][0], int(b % 2)) << "block " << b;
    }
}

TEST(MotionJpeg, EachLevelIsTheExactCoefficientInStepsWithTheDeadZone)
{
    constexpr int width = 128, height = 64;
    AVFramePtr picture = allocatePicture(width, height, AV_PIX_FMT_YUVJ420P);
    picture->color_range = AVCOL_RANGE_JPEG;
    uint32_t seed = 7;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24) % 81 - 40;
    };
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? height / 2 : height); ++y)
            for (int x = 0; x < (p ? width / 2 : width); ++x)
                picture->data[p][y * picture->linesize[p] + x] = uint8_t(p ? 128 + noise() / 4 : 128 + x / 4 + noise());
    const Frame frame(std::move(picture), 0);

    for (const int scale : {2, 8}) {
        SCOPED_TRACE(scale);
        auto encoder = createEncoder(deadZone({VideoCodec::MotionJpeg, width, height, 15, scale})).valueOr(nullptr);
        std::vector<EncodedFrame> out;
        ASSERT_TRUE(encoder->encode(frame, out, nullptr));
        out.clear();
        ASSERT_TRUE(encoder->encode(frame, out, nullptr));
        std::array<int, 64> steps{};
        const std::vector<std::array<int, 64>> levels = lumaLevels(out.at(0).data, &steps);
        ASSERT_EQ(levels.size(), size_t(width / 8 * height / 8));

        int checked = 0, wrong = 0, nonzero = 0;
        for (size_t b = 0; b < levels.size(); ++b) {
            const int left = int(b % (width / 8)) * 8, top = int(b / (width / 8)) * 8;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double c = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            c += (frame.picture().data[0][(top + y) * frame.picture().linesize[0] + left + x] - 128.0) *
                                 std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    c *= (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) / 4;
                    const int i = 8 * v + u;
                    // The DC rounds to the nearest step; the others with the
                    // dead zone. Where that lands within 1/20 of a step of a
                    // level's edge, the transform's own rounding may decide.
                    const double inSteps =
                        std::abs(c) / steps[size_t(i)] + (i == 0 ? 0.5 : 0.375);
                    if (std::abs(inSteps - std::round(inSteps)) < 0.05)
                        continue;
                    const int expected = int(inSteps) * (c < 0 ? -1 : 1);
                    ++checked;
                    nonzero += expected != 0 && i != 0;
                    if (levels[b][size_t(i)] != expected && ++wrong <= 5)
                        ADD_FAILURE() << "block " << b << " (" << v << ", " << u << "): " << c << " in steps of "
                                      << steps[size_t(i)] << " is level " << levels[b][size_t(i)] << ", not "
                                      << expected;
                }
        }
        EXPECT_EQ(wrong, 0) << "of " << checked;
        EXPECT_GT(nonzero, checked / 20) << "too few levels beyond zero to show anything";
    }
}

// Levels chosen for bits as well as error: at each quantiser a picture as
// good as the dead zone's at that quantiser, and at equal PSNR-Y a smaller
// file (0.92-0.95 of its bytes at q 2 and 3), from RGB and from a camera's
// YUYV. The second frame of each is
// measured, coded under the first one's fitted tables as a time lapse's are.
TEST(MotionJpeg, LevelsChosenForBitsTooKeepEachQuantisersPictureInASmallerFile)
{
    constexpr int width = 640, height = 480;
    const std::vector<Frame> frames = cameraLikeFrames(width, height, 2);
    ImageScaler scaler;
    const QImage source = scaler.toImage(frames[1].picture(), QSize(width, height));
    const auto asYuyv = [&](const Frame &rgb) {
        AVFramePtr yuyv = allocatePicture(width, height, AV_PIX_FMT_YUYV422);
        yuyv->color_range = AVCOL_RANGE_MPEG;
        scaler.scale(rgb.picture(), *yuyv);
        return Frame(std::move(yuyv), rgb.takenMsSinceEpoch());
    };
    const std::vector<Frame> yuyv{asYuyv(frames[0]), asYuyv(frames[1])};
    // Bytes and PSNR-Y of the second frame.
    const auto measure = [&](const std::vector<Frame> &input, const EncoderSettings &settings) {
        auto encoder = createEncoder(settings).valueOr(nullptr);
        std::vector<EncodedFrame> out;
        for (const Frame &frame : input)
            EXPECT_TRUE(encoder->encode(frame, out, nullptr));
        EXPECT_EQ(out.size(), 2u);
        return std::pair{double(out.back().data.size()), psnr(decoded(out.back().data), source)};
    };
    for (const auto *input : {&frames, &yuyv}) {
        SCOPED_TRACE(input == &frames ? "RGB" : "YUYV");
        std::vector<std::pair<double, double>> plain; // at q 1 to 12
        for (int q = 1; q <= 12; ++q)
            plain.push_back(measure(*input, deadZone({VideoCodec::MotionJpeg, width, height, 15, q})));
        for (const int q : {2, 3, 6}) {
            SCOPED_TRACE(q);
            const auto [bytes, quality] = measure(*input, {VideoCodec::MotionJpeg, width, height, 15, q});
            EXPECT_NEAR(quality, plain[size_t(q - 1)].second, 0.3) << "the quantiser keeps its picture";
            // The dead zone's bytes at this PSNR-Y, between its two
            // quantisers either side, log bytes linear in PSNR.
            std::optional<double> there;
            for (size_t i = 0; i + 1 < plain.size(); ++i) {
                const auto [finerBytes, finer] = plain[i];
                const auto [coarserBytes, coarser] = plain[i + 1];
                if (quality <= finer && quality >= coarser) {
                    const double t = (quality - coarser) / (finer - coarser);
                    there = std::exp(std::log(coarserBytes) + t * (std::log(finerBytes) - std::log(coarserBytes)));
                }
            }
            ASSERT_TRUE(there) << quality << " dB is outside the dead zone's q 1-12";
            // On these noisy frames the dead zone alone already drops most
            // of what costs bits for little (at q 6, 1-4 % is left to gain).
            if (q <= 3) {
                EXPECT_LT(bytes, *there * 0.97) << bytes << " bytes at " << quality << " dB, the dead zone's " << *there;
            }
        }
    }
}
