/*
 * Turns one camera buffer into a picture by one of two paths, chosen by the pixel format last
 * given to setFormat. A raw picture is first wrapped in an AVFrame that points into the buffer,
 * and is then either copied into a Frame or shown directly as a preview. JPEG data goes through
 * m_jpeg at a reduced scale, and its Frame keeps the compressed bytes beside the small picture.
 * setFormat has to come before the first buffer: until then the format and size are 0 and the
 * result is a null frame.
 */
#include "capture/service/drivers/V4l2FrameDecoder.h"

#include "capture/service/picture/Avutil.h"

#include <array>
#include <linux/videodev2.h>

namespace {

struct RawFormat {
    std::uint32_t v4l2;
    AVPixelFormat av;
};

// The raw formats kept as they came, each in the pixel format of swscale
// that reads it. YV12 is YU12 with its chroma planes the other way round; it
// is read by swapping them. Greyscale of 10 to 16 bits comes in 16-bit
// little-endian words; Bayer is demosaiced when a picture is made of it.
constexpr std::array<RawFormat, 21> rawFormats{{
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422},   {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422},   {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21},      {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P}, {V4L2_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8},     {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE},
    {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0},    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA},
    {V4L2_PIX_FMT_Y10, AV_PIX_FMT_GRAY10LE},   {V4L2_PIX_FMT_Y12, AV_PIX_FMT_GRAY12LE},
    {V4L2_PIX_FMT_Y16, AV_PIX_FMT_GRAY16LE},   {V4L2_PIX_FMT_SBGGR8, AV_PIX_FMT_BAYER_BGGR8},
    {V4L2_PIX_FMT_SGBRG8, AV_PIX_FMT_BAYER_GBRG8}, {V4L2_PIX_FMT_SGRBG8, AV_PIX_FMT_BAYER_GRBG8},
    {V4L2_PIX_FMT_SRGGB8, AV_PIX_FMT_BAYER_RGGB8},
}};

// Gives AV_PIX_FMT_NONE for whatever the table lacks, JPEG included, which is why supports asks
// isJpeg as well.
AVPixelFormat rawFormat(std::uint32_t pixelFormat)
{
    for (const RawFormat &f : rawFormats)
        if (f.v4l2 == pixelFormat)
            return f.av;
    return AV_PIX_FMT_NONE;
}

// The capture window's size: a preview needs no more.
constexpr int previewWidth = 320;
constexpr int previewHeight = 240;

bool isJpeg(std::uint32_t pixelFormat)
{
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

} // namespace

bool V4l2FrameDecoder::supports(std::uint32_t pixelFormat)
{
    return rawFormat(pixelFormat) != AV_PIX_FMT_NONE || isJpeg(pixelFormat);
}

// Only stores the layout and checks nothing: for a raw format, an unknown code or a size of 0
// shows up later as a null view from viewRaw.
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

// The AVFrame returned borrows the buffer and holds no reference that would keep its bytes alive,
// so it must be finished with before the buffer goes back to the driver.
AVFramePtr V4l2FrameDecoder::viewRaw(const uint8_t *data, size_t size) const
{
    const AVPixelFormat format = rawFormat(m_pixelFormat);
    if (format == AV_PIX_FMT_NONE || m_width <= 0 || m_height <= 0)
        return nullptr;

    // The planes follow each other in the buffer; the driver's line length
    // for the first plane sets the others in proportion.
    int lineSizes[4] = {};
    if (avutil().imageFillLinesizes(lineSizes, format, m_width) < 0 || lineSizes[0] <= 0)
        return nullptr;
    const int natural = lineSizes[0];
    const auto stride = int(std::max<std::uint32_t>(m_bytesPerLine, std::uint32_t(natural)));
    for (int &line : lineSizes)
        line = int(qint64(line) * stride / natural);
    uint8_t *planes[4] = {};
    // The call only computes plane addresses and returns the bytes the whole layout takes: 460800
    // for NV12 at 640x480 without padding. A shorter buffer is refused here, before a pixel is
    // read.
    const int needed = avutil().imageFillPointers(planes, format, m_height, const_cast<uint8_t *>(data), lineSizes);
    if (needed < 0 || size_t(needed) > size)
        return nullptr;
    if (m_pixelFormat == V4L2_PIX_FMT_YVU420) {
        // The swap has to follow imageFillPointers, which fills in the planes in the order they
        // lie in memory.
        std::swap(planes[1], planes[2]);
        std::swap(lineSizes[1], lineSizes[2]);
    }

    AVFramePtr view(avutil().frameAlloc());
    if (!view)
        return nullptr;
    view->width = m_width;
    view->height = m_height;
    view->format = format;
    // Cameras give limited-range YUV unless they say otherwise.
    view->color_range = AVCOL_RANGE_MPEG;
    for (int i = 0; i < 4; ++i) {
        view->data[i] = planes[i];
        view->linesize[i] = lineSizes[i];
    }
    return view;
}

Frame V4l2FrameDecoder::copyRaw(const uint8_t *data, size_t size, qint64 takenMs) const
{
    const AVFramePtr view = viewRaw(data, size);
    if (!view)
        return Frame();
    AVFramePtr picture = allocatePicture(m_width, m_height, AVPixelFormat(view->format));
    if (!picture)
        return Frame();
    // imageCopy moves pixel bytes only, so the colour range has to be carried over separately.
    picture->color_range = view->color_range;
    avutil().imageCopy(picture->data, picture->linesize, const_cast<const uint8_t **>(view->data), view->linesize,
                  AVPixelFormat(view->format), m_width, m_height);
    return Frame(std::move(picture), takenMs);
}

// The picture is held only by a local here, so show must finish with it before returning. A raw
// picture is shown at its full size whatever cover asks; only the JPEG path uses cover to pick a
// scale.
bool V4l2FrameDecoder::showPreview(const uint8_t *data, size_t size, QSize cover, const Frame::Show &show)
{
    if (isJpeg(m_pixelFormat)) {
        const AVFramePtr small =
            m_jpeg.decode(data, size, JpegDecoder::scaleCovering(m_width, m_height, cover.width(), cover.height()));
        if (small)
            show(*small);
        return bool(small);
    }
    const AVFramePtr view = viewRaw(data, size);
    if (view)
        show(*view);
    return bool(view);
}

Frame V4l2FrameDecoder::decodeJpeg(const uint8_t *data, size_t size, qint64 takenMs)
{
    const int scale = JpegDecoder::scaleCovering(m_width, m_height, previewWidth, previewHeight);
    AVFramePtr preview = m_jpeg.decode(data, size, scale);
    if (!preview)
        return Frame();
    // This QByteArray constructor copies the bytes, so the Frame does not depend on the buffer.
    // The size passed is that of the full picture, not of the smaller preview.
    return Frame(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), m_width, m_height,
                 std::move(preview), takenMs);
}
