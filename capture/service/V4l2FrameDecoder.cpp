#include "capture/service/V4l2FrameDecoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <array>
#include <linux/videodev2.h>

namespace {

struct RawFormat {
    std::uint32_t v4l2;
    AVPixelFormat av;
};

// The raw formats swscale reads as they are. YV12 is YU12 with its chroma
// planes the other way round; it is read by swapping them.
constexpr std::array<RawFormat, 14> rawFormats{{
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422},   {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422},   {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21},      {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P}, {V4L2_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8},     {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE},
    {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0},    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA},
}};

AVPixelFormat rawFormat(std::uint32_t pixelFormat)
{
    for (const RawFormat &f : rawFormats)
        if (f.v4l2 == pixelFormat)
            return f.av;
    return AV_PIX_FMT_NONE;
}

bool isJpeg(std::uint32_t pixelFormat)
{
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

// Whether a JPEG ends: its end-of-image marker within the buffer. Cameras
// may pad after it, so it need not be last.
bool hasEndOfImage(const uint8_t *data, size_t size)
{
    for (size_t i = size; i >= 2; --i)
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9)
            return true;
    return false;
}

} // namespace

bool V4l2FrameDecoder::supports(std::uint32_t pixelFormat)
{
    return rawFormat(pixelFormat) != AV_PIX_FMT_NONE || isJpeg(pixelFormat);
}

void V4l2FrameDecoder::setFormat(std::uint32_t pixelFormat, int width, int height, std::uint32_t bytesPerLine)
{
    m_pixelFormat = pixelFormat;
    m_width = width;
    m_height = height;
    m_bytesPerLine = bytesPerLine;
}

Frame V4l2FrameDecoder::decode(const uint8_t *data, size_t size, qint64 takenMsSinceEpoch)
{
    if (isJpeg(m_pixelFormat))
        return decodeJpeg(data, size, takenMsSinceEpoch);
    return copyRaw(data, size, takenMsSinceEpoch);
}

Frame V4l2FrameDecoder::copyRaw(const uint8_t *data, size_t size, qint64 takenMs) const
{
    const AVPixelFormat format = rawFormat(m_pixelFormat);
    if (format == AV_PIX_FMT_NONE || m_width <= 0 || m_height <= 0)
        return Frame();

    // The planes follow each other in the buffer; the driver's line length
    // for the first plane sets the others in proportion.
    int lineSizes[4] = {};
    if (av_image_fill_linesizes(lineSizes, format, m_width) < 0 || lineSizes[0] <= 0)
        return Frame();
    const auto stride = int(std::max<std::uint32_t>(m_bytesPerLine, std::uint32_t(lineSizes[0])));
    for (int &line : lineSizes)
        line = int(qint64(line) * stride / lineSizes[0]);
    uint8_t *planes[4] = {};
    const int needed = av_image_fill_pointers(planes, format, m_height, const_cast<uint8_t *>(data), lineSizes);
    if (needed < 0 || size_t(needed) > size)
        return Frame();
    if (m_pixelFormat == V4L2_PIX_FMT_YVU420) {
        std::swap(planes[1], planes[2]);
        std::swap(lineSizes[1], lineSizes[2]);
    }

    AVFramePtr picture = allocatePicture(m_width, m_height, format);
    if (!picture)
        return Frame();
    // Cameras give limited-range YUV unless they say otherwise.
    picture->color_range = AVCOL_RANGE_MPEG;
    av_image_copy(picture->data, picture->linesize, const_cast<const uint8_t **>(planes), lineSizes, format,
                  m_width, m_height);
    return Frame(std::move(picture), takenMs);
}

Frame V4l2FrameDecoder::decodeJpeg(const uint8_t *data, size_t size, qint64 takenMs)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || !hasEndOfImage(data, size))
        return Frame();
    if (!m_jpeg) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return Frame();
        m_jpeg.reset(avcodec_alloc_context3(codec));
        m_packet.reset(av_packet_alloc());
        if (!m_jpeg || !m_packet)
            return Frame();
        // A damaged picture is refused rather than concealed.
        m_jpeg->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
        m_jpeg->thread_count = 1;
        if (avcodec_open2(m_jpeg.get(), codec, nullptr) < 0) {
            m_jpeg.reset();
            return Frame();
        }
    }
    // The packet borrows the buffer; the decoder copies what it keeps.
    m_packet->data = const_cast<uint8_t *>(data);
    m_packet->size = int(size);
    const int sent = avcodec_send_packet(m_jpeg.get(), m_packet.get());
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0)
        return Frame();
    AVFramePtr picture(av_frame_alloc());
    if (!picture || avcodec_receive_frame(m_jpeg.get(), picture.get()) < 0)
        return Frame();
    if (picture->decode_error_flags || (picture->flags & AV_FRAME_FLAG_CORRUPT))
        return Frame();
    return Frame(std::move(picture), takenMs);
}
