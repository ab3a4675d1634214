#include "capture/service/FrameEncoder.h"

#include "capture/service/ImageScaler.h"

namespace {

// An encoder from libavcodec, fed frames converted to its pixel format.
class LibavEncoder : public FrameEncoder {
public:
    bool open(const EncoderSettings &settings, QString *error);

    const StreamFormat &format() const override { return m_format; }
    bool encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error) override;
    bool flush(std::vector<EncodedFrame> &out, QString *error) override;

private:
    bool drain(std::vector<EncodedFrame> &out, QString *error);

    StreamFormat m_format;
    AVCodecContextPtr m_context;
    AVFramePtr m_picture;
    AVPacketPtr m_packet;
    ImageScaler m_scaler;
    int64_t m_nextPts = 0;
};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool LibavEncoder::open(const EncoderSettings &settings, QString *error)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return fail(error, QStringLiteral("This FFmpeg has no Motion JPEG encoder"));
    m_context.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    if (!m_context || !m_packet)
        return fail(error, QStringLiteral("Out of memory"));

    AVCodecContext &c = *m_context;
    c.width = settings.width;
    c.height = settings.height;
    c.time_base = AVRational{1, settings.framesPerSecond};
    c.framerate = AVRational{settings.framesPerSecond, 1};
    // Full-range 4:2:0, as JPEG defines it; limited range looks washed out.
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.color_range = AVCOL_RANGE_JPEG;
    // A fixed quantiser rather than rate control, which starves large frames.
    c.flags |= AV_CODEC_FLAG_QSCALE;
    c.global_quality = FF_QP2LAMBDA * settings.quality;
    c.thread_count = 1;

    const int opened = avcodec_open2(m_context.get(), codec, nullptr);
    if (opened < 0)
        return fail(error, QStringLiteral("Cannot open the Motion JPEG encoder: %1").arg(avErrorText(opened)));

    m_picture = allocatePicture(c.width, c.height, c.pix_fmt);
    if (!m_picture)
        return fail(error, QStringLiteral("Out of memory"));
    m_picture->color_range = c.color_range;

    m_format.width = c.width;
    m_format.height = c.height;
    m_format.compression = fourCC('M', 'J', 'P', 'G');
    m_format.bitCount = 24;
    return true;
}

bool LibavEncoder::encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error)
{
    // The encoder may still hold the last picture; never write into it.
    const int writable = av_frame_make_writable(m_picture.get());
    if (writable < 0)
        return fail(error, avErrorText(writable));
    if (!m_scaler.scale(frame.picture(), *m_picture))
        return fail(error, QStringLiteral("Cannot convert the camera's picture"));
    m_picture->pts = m_nextPts++;
    m_picture->quality = m_context->global_quality;
    const int sent = avcodec_send_frame(m_context.get(), m_picture.get());
    if (sent < 0)
        return fail(error, QStringLiteral("Cannot encode the frame: %1").arg(avErrorText(sent)));
    return drain(out, error);
}

bool LibavEncoder::flush(std::vector<EncodedFrame> &out, QString *error)
{
    const int sent = avcodec_send_frame(m_context.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF)
        return fail(error, avErrorText(sent));
    return drain(out, error);
}

bool LibavEncoder::drain(std::vector<EncodedFrame> &out, QString *error)
{
    for (;;) {
        const int received = avcodec_receive_packet(m_context.get(), m_packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return fail(error, QStringLiteral("Cannot encode the frame: %1").arg(avErrorText(received)));
        out.push_back({QByteArray(reinterpret_cast<const char *>(m_packet->data), m_packet->size),
                       (m_packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(m_packet.get());
    }
}

} // namespace

std::unique_ptr<FrameEncoder> createEncoder(const EncoderSettings &settings, QString *error)
{
    auto encoder = std::make_unique<LibavEncoder>();
    if (!encoder->open(settings, error))
        return nullptr;
    return encoder;
}
