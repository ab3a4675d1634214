#include "capture/service/encoding/MotionJpegEncoder.h"

#include "base/Failure.h"
#include "capture/service/encoding/CameraBands.h"
#include "capture/service/encoding/DctOutput.h"
#include "capture/service/encoding/DeadZone.h"
#include "capture/service/encoding/HuffmanCounts.h"
#include "capture/service/encoding/HuffmanSegment.h"
#include "capture/service/encoding/RateDistortion.h"
#include "capture/service/picture/Avutil.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/JpegErrorJump.h"
#include "capture/service/picture/TimeStamp.h"

#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <functional>
#include <optional>
#include <jpeglib.h>
#include <jpegint.h> // the forward DCT's and the entropy coder's methods, which we take over

namespace {

// The length of each DC size's code in a table; a size it has no code for
// takes a little more than its longest.
void takeDcLengths(const JHUFF_TBL &table, std::array<std::uint8_t, 16> &bits)
{
    bits.fill(0);
    int symbol = 0, longest = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < table.bits[length]; ++i, ++symbol)
            if (table.huffval[symbol] < 16) {
                bits[table.huffval[symbol]] = std::uint8_t(length);
                longest = length;
            }
    for (auto &b : bits)
        if (b == 0)
            b = std::uint8_t(longest + 2);
}

// The MPEG-1 default intra matrix, in row order, which libavcodec's Motion
// JPEG scales by the quantiser: an entry is matrix * scale / 8, and the DC
// step stays 8.
//
// Choosing the levels for bits as well as error (RateDistortion.h) gives a
// coarser picture at the same steps, as libavcodec's trellis does: q 3 lost
// 0.35-0.4 dB of PSNR-Y on photographs. Steps of 0.85 times libavcodec's
// give each quantiser back its picture (within 0.1 dB at q 2-8, bench/run),
// so that q keeps its meaning, in smaller files.
constexpr float rateDistortionFineness = 0.85f;
// The weight of bits against squared error, per squared quantiser scale:
// the least bytes at equal PSNR-Y on photographs lay between 0.12 and 0.25
// (bench/run), and the weight grows with the steps' square, as the error a
// bit saves does.
constexpr float lambdaPerSquaredScale = 0.72f;
// Chroma's bits a little dearer than luma's: at luma's weight, the
// photographs' PSNR-UV from RGB fell up to 0.2 dB below libavcodec's
// trellis at equal PSNR-Y; at 0.92 of it, none did, for 0.5 % more bytes.
constexpr float chromaLambdaShare = 0.92f;
constexpr std::array<int, 64> intraMatrix{
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};


// The packed RGB layouts libjpeg-turbo reads directly.
struct PackedRgb {
    J_COLOR_SPACE space;
    int components;
};

std::optional<PackedRgb> packedRgb(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_RGB24: return PackedRgb{JCS_EXT_RGB, 3};
    case AV_PIX_FMT_BGR24: return PackedRgb{JCS_EXT_BGR, 3};
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_RGBA: return PackedRgb{JCS_EXT_RGBX, 4};
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA: return PackedRgb{JCS_EXT_BGRX, 4};
    default: return std::nullopt;
    }
}

bool isRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = avutil().pixFmtDescGet(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

// A DC halfway between two steps takes the upper one, below mid-grey as
// above it, as libavcodec's does: rounding those below away from zero made
// files 0.1-0.3 % larger at equal PSNR-Y on both of bench/run's inputs. No
// call into libm for every block: a DC is within +-1024 steps.
JCOEF roundDc(float dc)
{
    return JCOEF(int(dc + 1024.5f) - 1024);
}

class MotionJpegEncoder : public FrameEncoder {
public:
    MotionJpegEncoder() = default;
    MotionJpegEncoder(const MotionJpegEncoder &) = delete;
    MotionJpegEncoder &operator=(const MotionJpegEncoder &) = delete;
    ~MotionJpegEncoder() override;

    bool open(const EncoderSettings &settings, QString *error);
    const StreamFormat &format() const override { return m_format; }
    bool encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error) override;
    bool flush(std::vector<EncodedFrame> &, QString *) override { return true; }

private:
    // Rows from bandTop on are read from band instead, where there is one.
    bool compressRgb(const uint8_t *pixels, int lineSize, PackedRgb layout, QByteArray &jpeg, QString *error,
                     const AVFrame *band = nullptr, int bandTop = 0);
    // Copies the rows of a picture that the time stamp covers into m_band,
    // and draws the stamp there; their first row in *top.
    bool stampRows(const AVFrame &picture, qint64 takenMs, int *top, QString *error);
    // Sixteen luma rows and eight of each chroma plane at a time, which
    // band(top, planes) points at; the samples in the camera's range.
    using BandRows = std::function<void(int top, JSAMPARRAY planes[3])>;
    bool compressYuv(bool fullRange, const BandRows &band, QByteArray &jpeg, QString *error);
    // The parts of one JPEG around its pixels; libjpeg may jump out of any.
    void begin(J_COLOR_SPACE space, int components);
    void start();
    static void transformAndQuantise(j_compress_ptr info, jpeg_component_info *component, JSAMPARRAY samples,
                                     JBLOCKROW blocks, JDIMENSION startRow, JDIMENSION startColumn, JDIMENSION count);
    static void quantiseOutput(void *self, const int16_t *output, JCOEF *block);
    static boolean countSymbols(j_compress_ptr info, JBLOCKROW *mcu);
    JCOEF chooseDc(int sixtyFourths, int component, int kind);
    // A block's DC as the file will have it, or in 64ths to be chosen.
    JCOEF dcLevel(float dc) const { return m_dcChosen ? JCOEF(std::lround(dc * 64.0f)) : roundDc(dc); }
    static void makeTables(j_compress_ptr info);
    static void writeScanHeader(j_compress_ptr info);
    bool finish(QByteArray &jpeg);
    bool failed(QString *error);

    StreamFormat m_format;
    std::array<unsigned int, 64> m_table{};
    // How one kind of samples (full or limited range) is quantised, for luma
    // (0) and chroma (1).
    struct Quantiser {
        // Per coefficient: the range's scale / step, and what is added to
        // |coefficient| * that before it is truncated.
        std::array<float, 64> inverseStep[2], bias[2];
        // The DC coefficient rounds to the nearest of coefficient * dcScale + dcOffset.
        float dcScale[2], dcOffset[2];
        // The same for the DCT's output, eight times the coefficients, with
        // its fractions (see DctOutput), and the plain dead zone of 3/8.
        std::array<float, 64> outputInverseStep[2];
        float outputDcScale[2];
    };
    Quantiser m_quantisers[2]{}; // limited range, full range
    const Quantiser *m_quantiser = nullptr; // the picture's in hand, set by each compress
    int m_kind = 0; // of the component whose blocks are in hand: luma (0) or chroma (1)
    CameraBands m_bands;
    DctOutput m_dctOutput;
    HuffmanCounts m_counts;
    // Where the levels are chosen for bits as well as error: the weight of
    // a bit (0: the dead zone alone), each coefficient's squared step, and
    // what each symbol costs, for luma (0) and chroma (1), under the last
    // frame's fitted tables (the standard ones before the first): a time
    // lapse's frames are alike, and its tables with them.
    float m_lambda = 0;
    float lambdaOf(int kind) const { return kind == 0 ? m_lambda : m_lambda * chromaLambdaShare; }
    std::array<float, 64> m_weight{};
    AcRates m_rates[2];
    std::array<std::uint8_t, 16> m_dcBits[2]{};
    bool m_haveTables = false;
    // The DC of each block is chosen in the order the blocks are coded,
    // where its difference from the one before is known: until then a
    // block holds its DC in 64ths of a step.
    bool m_dcChosen = false;
    int m_previousDc[MAX_COMPS_IN_SCAN] = {};
    decltype(jpeg_forward_dct::forward_DCT) m_transform = nullptr; // libjpeg's own, with steps of 1
    decltype(jpeg_marker_writer::write_scan_header) m_writeScanHeader = nullptr; // libjpeg's own
    JpegErrorJump m_errors{};
    jpeg_compress_struct m_info{};
    bool m_created = false;
    unsigned char *m_buffer = nullptr;
    unsigned long m_size = 0;
    AVFramePtr m_rgb; // RGB frames that are not packed RGB of the file's size
    AVFramePtr m_yuv; // YUV frames, as full-range 4:2:0 planes
    ImageScaler m_scaler;
    std::optional<TimeStamp> m_stamp;
    AVFramePtr m_band; // the stamped rows of a picture that goes to libjpeg as it is
};

MotionJpegEncoder::~MotionJpegEncoder()
{
    if (m_created)
        jpeg_destroy_compress(&m_info);
    std::free(m_buffer);
}

bool MotionJpegEncoder::open(const EncoderSettings &settings, QString *error)
{
    // q 1 has the finest steps of all, 1 where the matrix is below 16.
    const int scale = std::clamp(settings.quality, 1, 31);
    const float steps = float(scale) * (settings.rateDistortion ? rateDistortionFineness : 1.0f);
    for (size_t i = 0; i < m_table.size(); ++i)
        m_table[i] = i == 0 ? 8u : unsigned(std::clamp(int(float(intraMatrix[i]) * steps / 8), 1, 255));
    // A limited-range picture goes to libjpeg as it is, and its
    // coefficients are scaled instead: the DCT is linear, so scaling them
    // by 255/219 (luma) or 255/224 (chroma) is expanding the samples. Only
    // the luma DC moves too, since libjpeg centres samples on 128, not on
    // the middle of 16..235: for the mean m of a block's samples, its DC is
    // 8 (m - 128), and expanded 8 ((m - 16) 255/219 - 128).
    for (const bool full : {false, true}) {
        Quantiser &q = m_quantisers[full];
        for (int t = 0; t < 2; ++t) {
            const float scale = full ? 1.0f : 255.0f / (t == 0 ? 219.0f : 224.0f);
            for (size_t i = 0; i < m_table.size(); ++i) {
                q.inverseStep[t][i] = scale / float(m_table[i]);
                // An AC coefficient needs 5/8 of a step to become 1, not
                // half of one (see DeadZone.h). Where only libjpeg's
                // whole numbers are to be had (see start()), a bias of 3/8 on
                // them lets through more noise than on exact ones; half a
                // unit less brings the sizes at equal PSNR-Y near
                // libavcodec's, whose coefficients keep their fractions
                // (measured by bench/run on camera-like frames).
                q.bias[t][i] = 0.375f - 0.5f * q.inverseStep[t][i];
            }
            q.dcScale[t] = scale / float(m_table[0]);
            for (size_t i = 0; i < m_table.size(); ++i)
                q.outputInverseStep[t][i] = q.inverseStep[t][i] / 8;
            q.outputDcScale[t] = q.dcScale[t] / 8;
            q.dcOffset[t] = full || t != 0 ? 0.0f : (896.0f * scale - 1024.0f) / float(m_table[0]);
        }
    }
    if (settings.rateDistortion)
        m_lambda = lambdaPerSquaredScale * steps * steps;
    for (size_t i = 0; i < m_table.size(); ++i)
        m_weight[i] = float(m_table[i]) * float(m_table[i]);
    m_info.err = m_errors.use();
    if (setjmp(m_errors.jump))
        return fail(error, QStringLiteral("Cannot start the Motion JPEG encoder: %1").arg(m_errors.message));
    jpeg_create_compress(&m_info);
    m_created = true;

    m_rgb = allocatePicture(settings.width, settings.height, AV_PIX_FMT_RGB24);
    m_yuv = allocatePicture(settings.width, settings.height, AV_PIX_FMT_YUV420P);
    if (!m_rgb || !m_yuv)
        return fail(error, QStringLiteral("Out of memory"));
    m_yuv->color_range = AVCOL_RANGE_JPEG;
    // A JFIF picture: BT.601's matrix over the full range, in sRGB (whose
    // primaries are BT.709's), as a camera's own JPEG frames are too.
    const ColourDescription jfif{AVCOL_SPC_BT470BG, AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, ColourDescription::Full};
    m_format = {settings.width, settings.height, fourCC('M', 'J', 'P', 'G'), 24, {}, jfif};
    if (settings.timeStamp)
        m_stamp.emplace();
    return true;
}

bool MotionJpegEncoder::encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error)
{
    // A camera's own JPEG of the file's size goes in as it came: no second
    // encoding, and no second loss. With the time stamp, it is decoded and
    // encoded again like any picture.
    if (!m_stamp && !frame.jpeg().isEmpty() && frame.width() == m_format.width &&
        frame.height() == m_format.height) {
        out.push_back({frame.jpeg(), true});
        return true;
    }

    // Packed RGB of the file's size goes to libjpeg as it is, and other RGB
    // as packed RGB; YUV goes as 4:2:0 planes, never through RGB, which
    // would cost more than the JPEG: a camera's YUYV, UYVY, NV12 or 4:2:0
    // of the file's size straight from its buffer (CameraBands), any other
    // YUV, and a picture that gets the time stamp, through swscale.
    const AVFrame &picture = frame.picture();
    QByteArray jpeg;
    const std::optional<PackedRgb> packed = packedRgb(AVPixelFormat(picture.format));
    const bool sameSize = picture.width == m_format.width && picture.height == m_format.height;
    // The time stamp goes into the picture made for libjpeg; a frame's own
    // picture is never written, so it goes into a copy of the rows it covers.
    const qint64 taken = frame.takenMsSinceEpoch();
    if (packed && sameSize) {
        int bandTop = 0;
        if (m_stamp && !stampRows(picture, taken, &bandTop, error))
            return false;
        if (!compressRgb(picture.data[0], picture.linesize[0], *packed, jpeg, error, m_stamp ? m_band.get() : nullptr,
                         bandTop))
            return false;
    } else if (isRgb(AVPixelFormat(picture.format))) {
        if (!m_scaler.scale(picture, *m_rgb, error))
            return false;
        if (m_stamp && !m_stamp->draw(*m_rgb, taken, error))
            return false;
        if (!compressRgb(m_rgb->data[0], m_rgb->linesize[0], {JCS_EXT_RGB, 3}, jpeg, error))
            return false;
    } else if (!m_stamp && sameSize && CameraBands::takes(picture)) {
        // A camera's own YUV goes to libjpeg band by band, unconverted.
        const auto band = [&](int top, JSAMPARRAY planes[3]) {
            m_bands.fill(picture, top);
            planes[0] = m_bands.luma;
            planes[1] = m_bands.cb;
            planes[2] = m_bands.cr;
        };
        if (!compressYuv(CameraBands::fullRange(picture), band, jpeg, error))
            return false;
    } else {
        if (!m_scaler.scale(picture, *m_yuv, error))
            return false;
        if (m_stamp && !m_stamp->draw(*m_yuv, taken, error))
            return false;
        // Rows past the bottom repeat the last one.
        JSAMPROW rows[3][16];
        const auto band = [&](int top, JSAMPARRAY planes[3]) {
            for (int p = 0; p < 3; ++p) {
                const int height = p == 0 ? m_format.height : (m_format.height + 1) / 2;
                const int first = p == 0 ? top : top / 2;
                for (int i = 0; i < (p == 0 ? 16 : 8); ++i)
                    rows[p][i] = m_yuv->data[p] + qsizetype(std::min(first + i, height - 1)) * m_yuv->linesize[p];
                planes[p] = rows[p];
            }
        };
        if (!compressYuv(true, band, jpeg, error))
            return false;
    }
    out.push_back({std::move(jpeg), true});
    return true;
}

bool MotionJpegEncoder::stampRows(const AVFrame &picture, qint64 takenMs, int *top, QString *error)
{
    const auto format = AVPixelFormat(picture.format);
    const QRect box = m_stamp->box(picture.width, picture.height, format);
    *top = box.top();
    if (box.isEmpty()) {
        m_band.reset();
        return true; // no room for it
    }
    if (!m_band || m_band->width != picture.width || m_band->height != box.height() || m_band->format != format)
        m_band = allocatePicture(picture.width, box.height(), format);
    if (!m_band)
        return fail(error, QStringLiteral("Out of memory"));
    const Avutil &av = avutil();
    const int rowBytes = av.imageGetLinesize(format, picture.width, 0);
    av.imageCopyPlane(m_band->data[0], m_band->linesize[0],
                      picture.data[0] + qsizetype(box.top()) * picture.linesize[0], picture.linesize[0], rowBytes,
                      box.height());
    m_band->color_range = picture.color_range;
    return m_stamp->drawIntoRows(*m_band, box.top(), picture.height, takenMs, error);
}

bool MotionJpegEncoder::compressRgb(const uint8_t *pixels, int lineSize, PackedRgb layout, QByteArray &jpeg,
                                    QString *error, const AVFrame *band, int bandTop)
{
    // Nothing here needs a destructor between setjmp and a jump back.
    if (setjmp(m_errors.jump))
        return failed(error);
    begin(layout.space, layout.components);
    start();
    m_quantiser = &m_quantisers[true];
    while (m_info.next_scanline < m_info.image_height) {
        const int y = int(m_info.next_scanline);
        const bool inBand = band && y >= bandTop && y < bandTop + band->height;
        JSAMPROW row = const_cast<JSAMPROW>(inBand ? band->data[0] + qsizetype(y - bandTop) * band->linesize[0]
                                                   : pixels + qsizetype(y) * lineSize);
        jpeg_write_scanlines(&m_info, &row, 1);
    }
    return finish(jpeg);
}

bool MotionJpegEncoder::compressYuv(bool fullRange, const BandRows &band, QByteArray &jpeg, QString *error)
{
    // Nothing here needs a destructor between setjmp and a jump back.
    if (setjmp(m_errors.jump))
        return failed(error);
    begin(JCS_YCbCr, 3);
    m_info.raw_data_in = TRUE;
    m_info.comp_info[0].h_samp_factor = m_info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
        m_info.comp_info[c].h_samp_factor = m_info.comp_info[c].v_samp_factor = 1;
    start();
    m_quantiser = &m_quantisers[fullRange];
    JSAMPARRAY planes[3];
    while (m_info.next_scanline < m_info.image_height) {
        band(int(m_info.next_scanline), planes);
        jpeg_write_raw_data(&m_info, planes, 16);
    }
    return finish(jpeg);
}

void MotionJpegEncoder::begin(J_COLOR_SPACE space, int components)
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_size = 0;
    jpeg_mem_dest(&m_info, &m_buffer, &m_size);
    m_info.image_width = JDIMENSION(m_format.width);
    m_info.image_height = JDIMENSION(m_format.height);
    m_info.input_components = components;
    m_info.in_color_space = space;
    jpeg_set_defaults(&m_info);
    // libjpeg divides by these steps when it starts; see start().
    static constexpr std::array<unsigned int, 64> ones = [] {
        std::array<unsigned int, 64> t{};
        t.fill(1);
        return t;
    }();
    jpeg_add_quant_table(&m_info, 0, ones.data(), 100, TRUE);
    // Luma and chroma have the same steps, so one table serves them all, as
    // in libavcodec's files: a second, equal one would cost 69 bytes a frame.
    for (int c = 1; c < m_info.num_components; ++c)
        m_info.comp_info[c].quant_tbl_no = 0;
    m_info.dct_method = JDCT_ISLOW;
    // Huffman tables fitted to each frame, as libavcodec's are: a second
    // pass over the coefficients for files as small as its.
    m_info.optimize_coding = TRUE;
}

// libjpeg rounds each coefficient to the nearest step. So that ours round
// with a dead zone, libjpeg starts with steps of 1, and the file gets our
// steps afterwards, in time for its frame header. Its DCT (its fast vector
// code) then runs as it is, and each block is quantised here: from the
// DCT's own output, with its fractions, where DctOutput can reach it
// (quantiseOutput), or else from the whole numbers libjpeg's quantiser
// makes of it with steps of 1 (transformAndQuantise).
//
// Its statistics pass for the Huffman tables is ours too (HuffmanCounts):
// the same tables in a fraction of the time. The pass it codes the blocks
// in stays libjpeg's, after a scan header whose tables share one segment
// (HuffmanSegment).
void MotionJpegEncoder::start()
{
    jpeg_start_compress(&m_info, TRUE);
    std::copy(m_table.begin(), m_table.end(), m_info.quant_tbl_ptrs[0]->quantval);
    m_info.client_data = this;
    if (!m_haveTables) {
        for (int t = 0; t < 2; ++t) {
            m_rates[t].take(*m_info.ac_huff_tbl_ptrs[t], lambdaOf(t));
            takeDcLengths(*m_info.dc_huff_tbl_ptrs[t], m_dcBits[t]);
        }
        m_haveTables = true;
    }
    m_dctOutput.install(&m_info, quantiseOutput, this); // before its forward_DCT is ours
    m_transform = m_info.fdct->forward_DCT;
    m_info.fdct->forward_DCT = transformAndQuantise;
    // Counted as libjpeg counts for one sequential scan with no restarts,
    // which is all we make.
    // The DCs are chosen in our count, which sees every block before the
    // file gets one.
    m_dcChosen = false;
    if (m_info.optimize_coding && m_info.restart_interval == 0 && !m_info.progressive_mode) {
        m_dcChosen = m_lambda > 0;
        std::fill(std::begin(m_previousDc), std::end(m_previousDc), 0);
        m_counts.start(&m_info);
        m_info.entropy->encode_mcu = countSymbols;
        m_info.entropy->finish_pass = makeTables;
    }
    m_writeScanHeader = m_info.marker->write_scan_header;
    m_info.marker->write_scan_header = writeScanHeader;
}

boolean MotionJpegEncoder::countSymbols(j_compress_ptr info, JBLOCKROW *mcu)
{
    auto *self = static_cast<MotionJpegEncoder *>(info->client_data);
    if (self->m_dcChosen)
        for (int b = 0; b < info->blocks_in_MCU; ++b) {
            const int c = info->MCU_membership[b];
            const int kind = info->cur_comp_info[c]->component_index == 0 ? 0 : 1;
            JCOEF &dc = mcu[b][0][0];
            dc = self->chooseDc(dc, c, kind);
        }
    self->m_counts.count(info, mcu);
    return TRUE;
}

// Of the nearest level and those either side, the one whose error and the
// bits of its difference from the block before cost least. The chain of
// differences goes on past this block, which the choice leaves out: it
// takes the block in hand alone.
JCOEF MotionJpegEncoder::chooseDc(int sixtyFourths, int component, int kind)
{
    const float x = float(sixtyFourths) / 64.0f;
    const int nearest = int(std::floor(x + 0.5f));
    const int previous = m_previousDc[component];
    const float weight = float(m_table[0]) * float(m_table[0]);
    float best = INFINITY;
    int chosen = nearest;
    for (int level = nearest - 1; level <= nearest + 1; ++level) {
        const float e = x - float(level);
        const int difference = level - previous;
        const int size = std::bit_width(unsigned(difference < 0 ? -difference : difference));
        const float cost = e * e * weight + lambdaOf(kind) * float(m_dcBits[kind][size_t(size)] + size);
        if (cost < best) {
            best = cost;
            chosen = level;
        }
    }
    m_previousDc[component] = chosen;
    return JCOEF(chosen);
}

void MotionJpegEncoder::makeTables(j_compress_ptr info)
{
    auto *self = static_cast<MotionJpegEncoder *>(info->client_data);
    self->m_counts.makeTables(info);
    for (int t = 0; t < 2; ++t) {
        if (info->ac_huff_tbl_ptrs[t])
            self->m_rates[t].take(*info->ac_huff_tbl_ptrs[t], self->lambdaOf(t));
        if (info->dc_huff_tbl_ptrs[t])
            takeDcLengths(*info->dc_huff_tbl_ptrs[t], self->m_dcBits[t]);
    }
}

void MotionJpegEncoder::writeScanHeader(j_compress_ptr info)
{
    writeHuffmanSegment(info);
    static_cast<MotionJpegEncoder *>(info->client_data)->m_writeScanHeader(info);
}

void MotionJpegEncoder::transformAndQuantise(j_compress_ptr info, jpeg_component_info *component, JSAMPARRAY samples,
                                             JBLOCKROW blocks, JDIMENSION startRow, JDIMENSION startColumn,
                                             JDIMENSION count)
{
    auto *self = static_cast<MotionJpegEncoder *>(info->client_data);
    const int t = component->component_index == 0 ? 0 : 1;
    self->m_kind = t;
    const bool quantised = self->m_dctOutput.beginCall();
    self->m_transform(info, component, samples, blocks, startRow, startColumn, count);
    if (quantised)
        return; // by quantiseOutput, block by block
    const Quantiser &q = *self->m_quantiser;
    const float *inverse = q.inverseStep[t].data();
    const float *bias = q.bias[t].data();
    for (JDIMENSION b = 0; b < count; ++b) {
        JCOEF *block = blocks[b];
        const float dc = float(block[0]) * q.dcScale[t] + q.dcOffset[t];
        if (self->m_lambda > 0) {
            std::int16_t whole[DCTSIZE2];
            std::copy(block, block + DCTSIZE2, whole);
            chooseAcLevels(whole, inverse, self->m_weight.data(), self->m_rates[t], block);
        } else {
            for (int i = 0; i < DCTSIZE2; ++i) {
                const int c = block[i];
                const auto level = int(float(c < 0 ? -c : c) * inverse[i] + bias[i]);
                block[i] = JCOEF(c < 0 ? -level : level);
            }
        }
        // To the nearest, half up (see roundDc), or chosen in our count.
        block[0] = self->dcLevel(dc);
    }
}

void MotionJpegEncoder::quantiseOutput(void *context, const int16_t *output, JCOEF *block)
{
    // From the DCT's own output, eight times each coefficient with its
    // fraction, with the dead zone (see DeadZone.h).
    const auto &self = *static_cast<const MotionJpegEncoder *>(context);
    const Quantiser &q = *self.m_quantiser;
    const int kind = self.m_kind;
    const float *inverse = q.outputInverseStep[kind].data();
    // libjpeg's workspace and its block are apart.
    const int16_t *__restrict from = output;
    JCOEF *__restrict to = block;
    if (self.m_lambda > 0) {
        chooseAcLevels(from, inverse, self.m_weight.data(), self.m_rates[kind], to);
    } else {
        for (int i = 0; i < DCTSIZE2; ++i) {
            const int c = from[i];
            const int level = deadZoneLevel(c < 0 ? -c : c, inverse[i]);
            to[i] = JCOEF(c < 0 ? -level : level);
        }
    }
    const float dc = float(output[0]) * q.outputDcScale[kind] + q.dcOffset[kind];
    block[0] = self.dcLevel(dc);
}

bool MotionJpegEncoder::finish(QByteArray &jpeg)
{
    jpeg_finish_compress(&m_info);
    jpeg = QByteArray(reinterpret_cast<const char *>(m_buffer), qsizetype(m_size));
    return true;
}

bool MotionJpegEncoder::failed(QString *error)
{
    jpeg_abort_compress(&m_info);
    std::free(m_buffer);
    m_buffer = nullptr;
    return fail(error, QStringLiteral("Cannot encode the frame: %1").arg(m_errors.message));
}

} // namespace

ErrorOr<std::unique_ptr<FrameEncoder>> createMotionJpegEncoder(const EncoderSettings &settings)
{
    auto encoder = std::make_unique<MotionJpegEncoder>();
    QString why;
    if (!encoder->open(settings, &why))
        return Error::fromText(why);
    return encoder;
}
