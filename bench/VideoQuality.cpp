#include "bench/VideoQuality.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <cmath>
#include <memory>
#include <vector>

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *p) const { Free(&p); }
};

} // namespace

VideoQuality measureQuality(const QString &avi, const QString &raw, int width, int height)
{
    VideoQuality quality;
    const auto fail = [&](const char *text) {
        quality.error = QString::fromLatin1(text);
        return quality;
    };
    QFile source(raw);
    if (!source.open(QIODevice::ReadOnly))
        return fail("cannot read the raw frames");
    AVFormatContext *rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, QFile::encodeName(avi).constData(), nullptr, nullptr) < 0)
        return fail("cannot open the file");
    std::unique_ptr<AVFormatContext, Deleter<avformat_close_input>> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return fail("no stream info");
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return fail("no video stream");
    const AVCodecParameters &parameters = *format->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec || parameters.width != width || parameters.height != height)
        return fail("not the source's size, or no decoder");
    std::unique_ptr<AVCodecContext, Deleter<avcodec_free_context>> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), &parameters);
    decoder->thread_count = 0; // every core: only the result counts here
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return fail("cannot open the decoder");

    std::unique_ptr<AVPacket, Deleter<av_packet_free>> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, Deleter<av_frame_free>> frame(av_frame_alloc());
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    double squaredError = 0;
    qint64 bytes = 0;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (frame->decode_error_flags || frame->width != width || frame->height != height)
                quality.error = QStringLiteral("decode error");
            if (source.read(reinterpret_cast<char *>(rgb.data()), qint64(rgb.size())) != qint64(rgb.size()))
                quality.error = QStringLiteral("more frames than the source");
            else
                for (int y = 0; y < height; ++y) {
                    const uint8_t *decoded = frame->data[0] + qsizetype(y) * frame->linesize[0];
                    const uint8_t *p = rgb.data() + size_t(y) * size_t(width) * 3;
                    for (int x = 0; x < width; ++x, p += 3) {
                        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                        const double d = double(decoded[x]) - luma;
                        squaredError += d * d;
                    }
                }
            ++quality.frames;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            bytes += packet->size;
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
                quality.error = QStringLiteral("decode error");
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    if (quality.frames == 0)
        return fail("no frames");
    if (source.pos() != source.size())
        quality.error = QStringLiteral("fewer frames than the source");
    const double meanSquared = squaredError / (double(quality.frames) * width * height);
    quality.bytesPerFrame = double(bytes) / quality.frames;
    quality.psnrY = 10 * std::log10(255.0 * 255.0 / meanSquared);
    return quality;
}
