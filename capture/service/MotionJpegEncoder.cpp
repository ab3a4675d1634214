#include "capture/service/MotionJpegEncoder.h"

#include "capture/service/ImageScaler.h"

#include <array>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <optional>
#include <jpeglib.h>

namespace {

// The MPEG-1 default intra matrix, in row order, which libavcodec's Motion
// JPEG scales by the quantiser: an entry is matrix * scale / 8, and the DC
// step stays 8.
constexpr std::array<int, 64> intraMatrix{
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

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

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the compress call that failed.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpOut(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorJump *>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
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
    bool compress(const uint8_t *pixels, int lineSize, J_COLOR_SPACE space, int components, QByteArray &jpeg,
                  QString *error);

    StreamFormat m_format;
    std::array<unsigned int, 64> m_table{};
    ErrorJump m_errors{};
    jpeg_compress_struct m_info{};
    bool m_created = false;
    unsigned char *m_buffer = nullptr;
    AVFramePtr m_rgb; // for frames that are not packed RGB of the file's size
    ImageScaler m_scaler;
};

MotionJpegEncoder::~MotionJpegEncoder()
{
    if (m_created)
        jpeg_destroy_compress(&m_info);
    std::free(m_buffer);
}

bool MotionJpegEncoder::open(const EncoderSettings &settings, QString *error)
{
    const int scale = std::clamp(settings.quality, 2, 31);
    for (size_t i = 0; i < m_table.size(); ++i)
        m_table[i] = i == 0 ? 8u : unsigned(std::clamp(intraMatrix[i] * scale / 8, 1, 255));

    m_info.err = jpeg_std_error(&m_errors.manager);
    m_errors.manager.error_exit = jumpOut;
    if (setjmp(m_errors.jump))
        return fail(error, QStringLiteral("Cannot start the Motion JPEG encoder: %1").arg(m_errors.message));
    jpeg_create_compress(&m_info);
    m_created = true;

    m_rgb = allocatePicture(settings.width, settings.height, AV_PIX_FMT_RGB24);
    if (!m_rgb)
        return fail(error, QStringLiteral("Out of memory"));
    m_format = {settings.width, settings.height, fourCC('M', 'J', 'P', 'G'), 24, {}};
    return true;
}

bool MotionJpegEncoder::encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error)
{
    // A camera's own JPEG of the file's size goes in as it came: no second
    // encoding, and no second loss.
    if (!frame.jpeg().isEmpty() && frame.width() == m_format.width && frame.height() == m_format.height) {
        out.push_back({frame.jpeg(), true});
        return true;
    }

    // Packed RGB of the file's size goes to libjpeg as it is; anything else
    // is converted first.
    const AVFrame &picture = frame.picture();
    std::optional<PackedRgb> packed = packedRgb(AVPixelFormat(picture.format));
    const uint8_t *pixels = picture.data[0];
    int lineSize = picture.linesize[0];
    if (!packed || picture.width != m_format.width || picture.height != m_format.height) {
        if (!m_scaler.scale(picture, *m_rgb))
            return fail(error, QStringLiteral("Cannot convert the camera's picture"));
        packed = PackedRgb{JCS_EXT_RGB, 3};
        pixels = m_rgb->data[0];
        lineSize = m_rgb->linesize[0];
    }
    QByteArray jpeg;
    if (!compress(pixels, lineSize, packed->space, packed->components, jpeg, error))
        return false;
    out.push_back({std::move(jpeg), true});
    return true;
}

bool MotionJpegEncoder::compress(const uint8_t *pixels, int lineSize, J_COLOR_SPACE space, int components,
                                 QByteArray &jpeg, QString *error)
{
    // Nothing here needs a destructor between setjmp and a jump back.
    unsigned long size = 0;
    if (setjmp(m_errors.jump)) {
        jpeg_abort_compress(&m_info);
        std::free(m_buffer);
        m_buffer = nullptr;
        return fail(error, QStringLiteral("Cannot encode the frame: %1").arg(m_errors.message));
    }
    std::free(m_buffer);
    m_buffer = nullptr;
    jpeg_mem_dest(&m_info, &m_buffer, &size);
    m_info.image_width = JDIMENSION(m_format.width);
    m_info.image_height = JDIMENSION(m_format.height);
    m_info.input_components = components;
    m_info.in_color_space = space;
    jpeg_set_defaults(&m_info);
    jpeg_add_quant_table(&m_info, 0, m_table.data(), 100, TRUE);
    jpeg_add_quant_table(&m_info, 1, m_table.data(), 100, TRUE);
    m_info.dct_method = JDCT_ISLOW;
    // Huffman tables fitted to each frame, as libavcodec's are: a second
    // pass over the coefficients for files as small as its.
    m_info.optimize_coding = TRUE;
    jpeg_start_compress(&m_info, TRUE);
    while (m_info.next_scanline < m_info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + qsizetype(m_info.next_scanline) * lineSize);
        jpeg_write_scanlines(&m_info, &row, 1);
    }
    jpeg_finish_compress(&m_info);
    jpeg = QByteArray(reinterpret_cast<const char *>(m_buffer), qsizetype(size));
    return true;
}

} // namespace

std::unique_ptr<FrameEncoder> createMotionJpegEncoder(const EncoderSettings &settings, QString *error)
{
    auto encoder = std::make_unique<MotionJpegEncoder>();
    if (!encoder->open(settings, error))
        return nullptr;
    return encoder;
}
