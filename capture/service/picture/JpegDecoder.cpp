#include "capture/service/picture/JpegDecoder.h"

#include "capture/service/picture/Avutil.h"
#include "capture/service/picture/JpegErrorJump.h"

#include <algorithm>
#include <jerror.h>

namespace {

// Whether the JPEG ends: its end-of-image marker within the buffer. Cameras
// may pad after it, so it need not be last.
bool hasEndOfImage(const uint8_t *data, size_t size)
{
    for (size_t i = size; i >= 2; --i)
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9)
            return true;
    return false;
}

// A few bytes before the end marker, which many webcams put there in every
// frame of a whole picture.
constexpr int mostStrayBytesBeforeTheEnd = 16;

// libjpeg warns of data it finds wrong (a JPEG cut short, a bad code, bytes
// out of place) and goes on with a concealed picture. Here a warning is a
// failure like any other, but for a webcam's few stray bytes at the end; the
// other messages only trace.
void warningsFail(j_common_ptr info, int level)
{
    const jpeg_error_mgr &e = *info->err;
    const bool strayAtTheEnd = e.msg_code == JWRN_EXTRANEOUS_DATA && e.msg_parm.i[1] == 0xD9 &&
                               e.msg_parm.i[0] <= mostStrayBytesBeforeTheEnd;
    if (level < 0 && !strayAtTheEnd)
        JpegErrorJump::jumpOut(info);
}

int roundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// The planar format swscale reads whose chroma planes are this much
// narrower and lower than luma.
AVPixelFormat planarYuv(int narrower, int lower)
{
    const struct {
        int narrower, lower;
        AVPixelFormat format;
    } formats[] = {
        {1, 1, AV_PIX_FMT_YUV444P}, {2, 1, AV_PIX_FMT_YUV422P}, {2, 2, AV_PIX_FMT_YUV420P},
        {1, 2, AV_PIX_FMT_YUV440P}, {4, 1, AV_PIX_FMT_YUV411P}, {4, 4, AV_PIX_FMT_YUV410P},
    };
    for (const auto &f : formats)
        if (f.narrower == narrower && f.lower == lower)
            return f.format;
    return AV_PIX_FMT_NONE;
}

// Output columns and rows of one component in each iMCU row.
int columnsPerBlock(const jpeg_component_info &c) { return c.h_samp_factor * c.DCT_scaled_size; }
int rowsPerIMcu(const jpeg_component_info &c) { return c.v_samp_factor * c.DCT_scaled_size; }

// The planar format that holds the components as libjpeg gives them raw at
// the chosen scale (which decodes chroma at luma's size where it can), or
// none where only libjpeg's colour conversion will do.
AVPixelFormat rawFormat(const jpeg_decompress_struct &info)
{
    if (info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1)
        return AV_PIX_FMT_GRAY8;
    if (info.jpeg_color_space != JCS_YCbCr || info.num_components != 3)
        return AV_PIX_FMT_NONE;
    const jpeg_component_info &y = info.comp_info[0], &cb = info.comp_info[1], &cr = info.comp_info[2];
    if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor ||
        cb.DCT_scaled_size != cr.DCT_scaled_size || columnsPerBlock(y) % columnsPerBlock(cb) != 0 ||
        rowsPerIMcu(y) % rowsPerIMcu(cb) != 0)
        return AV_PIX_FMT_NONE;
    return planarYuv(columnsPerBlock(y) / columnsPerBlock(cb), rowsPerIMcu(y) / rowsPerIMcu(cb));
}

} // namespace

// libjpeg's state for one picture, created afresh for each: a decompressor
// kept from one JPEG to the next would keep its tables too, and decode a
// camera's JPEG without Huffman tables with the last one's instead of the
// standard ones.
struct JpegDecoder::Decompression {
    JpegErrorJump errors{};
    jpeg_decompress_struct info{};
    AVFramePtr picture;

    bool run(const uint8_t *data, size_t size, int scale);
    bool readPlanes(AVPixelFormat format);
    bool readRgb();
};

bool JpegDecoder::Decompression::run(const uint8_t *data, size_t size, int scale)
{
    // Nothing here needs a destructor between setjmp and a jump back.
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 1u << scale;
    info.dct_method = JDCT_ISLOW;
    // The planes as stored are the fastest road, and what swscale reads.
    info.raw_data_out = TRUE;
    jpeg_calc_output_dimensions(&info);
    const AVPixelFormat format = rawFormat(info);
    if (format == AV_PIX_FMT_NONE) {
        info.raw_data_out = FALSE;
        info.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&info);
    if (!(format == AV_PIX_FMT_NONE ? readRgb() : readPlanes(format)))
        return false;
    jpeg_finish_decompress(&info);
    return true;
}

bool JpegDecoder::Decompression::readPlanes(AVPixelFormat format)
{
    // libjpeg writes whole blocks and whole iMCU rows: the picture's buffers
    // are padded to hold them, and its size is the JPEG's.
    const int rowsPerCall = info.max_v_samp_factor * info.min_DCT_scaled_size;
    const int paddedWidth = roundUp(int(info.output_width), info.max_h_samp_factor * info.min_DCT_scaled_size);
    const int paddedHeight = int(info.total_iMCU_rows) * rowsPerCall;
    picture = allocatePicture(paddedWidth, paddedHeight, format);
    if (!picture)
        return false;
    const AVPixFmtDescriptor *descriptor = avutil().pixFmtDescGet(format);
    const int components = info.num_components;
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        const int chroma = c == 0 ? 0 : 1;
        const int planeHeight = AV_CEIL_RSHIFT(paddedHeight, chroma * descriptor->log2_chroma_h);
        if (int(component.width_in_blocks) * component.DCT_scaled_size > picture->linesize[c] ||
            int(info.total_iMCU_rows) * rowsPerIMcu(component) > planeHeight ||
            rowsPerIMcu(component) > 4 * DCTSIZE)
            return false;
    }
    picture->width = int(info.output_width);
    picture->height = int(info.output_height);
    picture->color_range = AVCOL_RANGE_JPEG;
    picture->colorspace = AVCOL_SPC_BT470BG;
    picture->chroma_location = AVCHROMA_LOC_CENTER;

    JSAMPROW rows[MAX_COMPONENTS][4 * DCTSIZE];
    JSAMPARRAY planes[MAX_COMPONENTS];
    for (JDIMENSION iMcuRow = 0; info.output_scanline < info.output_height; ++iMcuRow) {
        for (int c = 0; c < components; ++c) {
            const int count = rowsPerIMcu(info.comp_info[c]);
            for (int i = 0; i < count; ++i)
                rows[c][i] = picture->data[c] + (qsizetype(iMcuRow) * count + i) * picture->linesize[c];
            planes[c] = rows[c];
        }
        if (jpeg_read_raw_data(&info, planes, JDIMENSION(rowsPerCall)) == 0)
            return false;
    }
    return true;
}

bool JpegDecoder::Decompression::readRgb()
{
    picture = allocatePicture(int(info.output_width), int(info.output_height), AV_PIX_FMT_RGB24);
    if (!picture)
        return false;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->data[0] + qsizetype(info.output_scanline) * picture->linesize[0];
        if (jpeg_read_scanlines(&info, &row, 1) == 0)
            return false;
    }
    return true;
}

JpegDecoder::JpegDecoder() : m_decompression(std::make_unique<Decompression>()) {}

JpegDecoder::~JpegDecoder() = default;

int JpegDecoder::scaleCovering(int width, int height, int coverWidth, int coverHeight)
{
    int scale = 0;
    while (scale < 3 && (width >> (scale + 1)) >= coverWidth && (height >> (scale + 1)) >= coverHeight)
        ++scale;
    return scale;
}

AVFramePtr JpegDecoder::decode(const uint8_t *data, size_t size, int scale)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || !hasEndOfImage(data, size))
        return nullptr;
    Decompression &d = *m_decompression;
    d.info.err = d.errors.use();
    d.errors.manager.emit_message = warningsFail;
    const bool decoded = d.run(data, size, std::clamp(scale, 0, 3));
    jpeg_destroy_decompress(&d.info);
    AVFramePtr picture = std::move(d.picture);
    return decoded ? std::move(picture) : nullptr;
}
