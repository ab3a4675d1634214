/*
 * Decodes a Motion JPEG file, or a single JPEG, with FFmpeg and compares it with the raw RGB
 * frames it was made from. Frames are paired purely by order: each decoded frame consumes the next
 * width × height × 3 bytes of the source, so a surplus or a shortfall on either side is an error.
 * Squared errors of luma and chroma add up over the whole file and become decibels only at the
 * end.
 */
#include "bench/VideoQuality.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// FFmpeg's free functions take the address of a pointer, while unique_ptr hands over the pointer
// itself. The parameter p is a local copy whose address can be passed on, and which they may set
// to null.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *p) const { Free(&p); }
};

// The squared error of one decoded 4:2:0 chroma plane against the source's
// chroma, from the RGB rows, at every pixel.
double chromaSquaredError(const AVFrame &frame, int plane, const uint8_t *rgb, int width, int height,
                          const double weights[3], std::vector<double> &row)
{
    // A pixel between two chroma samples: 3/4 of the nearer, 1/4 of the other.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    // The row is the caller's, so its memory is reused from plane to plane and frame to frame.
    row.resize(size_t(chromaWidth));
    double squares = 0;
    for (int y = 0; y < height; ++y) {
        // Row 5 lies between chroma rows 2 (near) and 3 (far), row 4 between 2 and 1. The clamp
        // makes row 0, and the last row of an even height, use their nearest row twice.
        const int near = y / 2, far = std::clamp(y % 2 ? near + 1 : near - 1, 0, chromaHeight - 1);
        const uint8_t *a = frame.data[plane] + qsizetype(near) * frame.linesize[plane];
        const uint8_t *b = frame.data[plane] + qsizetype(far) * frame.linesize[plane];
        // The vertical blend is done once per picture row at chroma width; the loop below then
        // blends horizontally. A pixel's four samples so weigh 9/16, 3/16, 3/16 and 1/16.
        for (int x = 0; x < chromaWidth; ++x)
            row[size_t(x)] = 0.75 * a[x] + 0.25 * b[x];
        const uint8_t *p = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x, p += 3) {
            const int nearX = x / 2, farX = std::clamp(x % 2 ? nearX + 1 : nearX - 1, 0, chromaWidth - 1);
            const double decoded = 0.75 * row[size_t(nearX)] + 0.25 * row[size_t(farX)];
            // Each set of weights sums to zero, so a grey pixel gives exactly 128, the neutral
            // chroma value.
            const double source = 128 + weights[0] * p[0] + weights[1] * p[1] + weights[2] * p[2];
            squares += (decoded - source) * (decoded - source);
        }
    }
    return squares;
}

} // namespace

// Width and height describe the raw file, which has no header of its own. On failure the reason is
// in error, and the figures may be partly filled, so check error before using them.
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
    // Ownership starts only after a successful open, as avformat_open_input frees the context
    // itself when it fails.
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
    double squaredError = 0, chromaError = 0;
    static const double cb[3] = {-0.168736, -0.331264, 0.5}, cr[3] = {0.5, -0.418688, -0.081312};
    std::vector<double> chromaRow;
    qint64 bytes = 0;
    // Takes every frame the decoder has ready. An error set here or by a failed send stays set, so
    // later good frames don't hide it.
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const auto format = AVPixelFormat(frame->format);
            if (frame->decode_error_flags || frame->width != width || frame->height != height ||
                (format != AV_PIX_FMT_YUVJ420P && format != AV_PIX_FMT_YUV420P))
                quality.error = QStringLiteral("decode error, or not 4:2:0");
            if (source.read(reinterpret_cast<char *>(rgb.data()), qint64(rgb.size())) != qint64(rgb.size()))
                quality.error = QStringLiteral("more frames than the source");
            else
                for (int y = 0; y < height; ++y) {
                    // The decoder's rows may be padded, hence linesize; the raw rows are packed.
                    const uint8_t *decoded = frame->data[0] + qsizetype(y) * frame->linesize[0];
                    const uint8_t *p = rgb.data() + size_t(y) * size_t(width) * 3;
                    for (int x = 0; x < width; ++x, p += 3) {
                        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                        const double d = double(decoded[x]) - luma;
                        squaredError += d * d;
                    }
                }
            if (quality.error.isEmpty()) {
                chromaError += chromaSquaredError(*frame, 1, rgb.data(), width, height, cb, chromaRow);
                chromaError += chromaSquaredError(*frame, 2, rgb.data(), width, height, cr, chromaRow);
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
            // Emptying the decoder after each packet leaves it room to accept the next one.
            receive();
        }
        av_packet_unref(packet.get());
    }
    // A null packet ends the stream, and the decoder gives up the frames its threads still hold.
    // Without it the last ones would be missing from the count.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    if (quality.frames == 0)
        return fail("no frames");
    // Bytes left unread mean that the source holds more than was decoded.
    if (source.pos() != source.size())
        quality.error = QStringLiteral("fewer frames than the source");
    // A mean squared error of 1 gives 48.13 dB, and an exact match gives infinity.
    const double meanSquared = squaredError / (double(quality.frames) * width * height);
    quality.bytesPerFrame = double(bytes) / quality.frames;
    quality.psnrY = 10 * std::log10(255.0 * 255.0 / meanSquared);
    // The 2 is for the two chroma planes, each compared at every pixel of the full picture.
    quality.psnrUV = 10 * std::log10(255.0 * 255.0 / (chromaError / (2.0 * quality.frames * width * height)));
    return quality;
}
