#include "capture/service/picture/JpegDecoder.h"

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

} // namespace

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
    // The scale is fixed when the decoder opens.
    if (!m_context || scale != m_scale) {
        m_context.reset();
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return nullptr;
        AVCodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context)
            return nullptr;
        context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
        context->thread_count = 1;
        context->lowres = scale;
        if (avcodec_open2(context.get(), codec, nullptr) < 0)
            return nullptr;
        m_context = std::move(context);
        m_scale = scale;
    }
    if (!m_packet)
        m_packet.reset(av_packet_alloc());
    if (!m_packet)
        return nullptr;
    // The packet borrows the buffer; the decoder copies what it keeps.
    m_packet->data = const_cast<uint8_t *>(data);
    m_packet->size = int(size);
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0)
        return nullptr;
    AVFramePtr picture(av_frame_alloc());
    if (!picture || avcodec_receive_frame(m_context.get(), picture.get()) < 0)
        return nullptr;
    if (picture->decode_error_flags || (picture->flags & AV_FRAME_FLAG_CORRUPT))
        return nullptr;
    return picture;
}
