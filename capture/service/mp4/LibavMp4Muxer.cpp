// libavformat's mp4 muxer behind Mp4Muxer, built into a module of its own,
// zemrak-mp4.so, so that only an .mp4 capture loads libavformat and the
// libraries it pulls in.

#include "base/Failure.h"
#include "capture/service/ModuleLoader.h"
#include "capture/service/mp4/Mp4Muxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QtEndian>
#include <cstring>
#include <memory>

namespace {

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

class LibavMp4Muxer final : public Mp4Muxer {
public:
    ~LibavMp4Muxer() override;
    bool open(const StreamFormat &format, int framesPerSecond, QString *error);

    QByteArray take() override;
    bool addFrame(const EncodedFrame &frame, QString *error) override;
    bool endFragment(QString *error) override;
    bool finish(QString *error) override;
    void continueAfter(int frames, int fragments) override;

private:
    // Moves the fragments in bytes on by what continueAfter says.
    void moveOn(QByteArray &bytes) const;

    // The muxer's output: every byte it writes lands at its offset, from
    // m_takenBytes on, in m_bytes. It never goes back before that.
    int write(const uint8_t *data, int size);
    int64_t seek(int64_t offset, int whence);

    AVFormatContext *m_context = nullptr;
    AVStream *m_stream = nullptr;
    AVRational m_frameTime{1, 15};
    QByteArray m_bytes;
    int64_t m_takenBytes = 0;
    int64_t m_position = 0;
    int64_t m_nextPts = 0;
    bool m_headerWritten = false;
    bool m_finished = false;
    // What continueAfter adds to each fragment's decode time, in the
    // track's time base, and to its sequence number.
    int64_t m_timeBefore = 0;
    uint32_t m_fragmentsBefore = 0;
};

// The boxes in bytes from at to end, each as its type, where its content
// starts and where it ends; stops at one that does not fit.
template <typename Visit> void eachBox(QByteArray &bytes, qsizetype at, qsizetype end, Visit visit)
{
    while (at + 8 <= end) {
        const auto size = qsizetype(qFromBigEndian<quint32>(bytes.constData() + at));
        if (size < 8 || at + size > end)
            return;
        visit(bytes.mid(at + 4, 4), at + 8, at + size);
        at += size;
    }
}

LibavMp4Muxer::~LibavMp4Muxer()
{
    if (!m_context)
        return;
    if (m_headerWritten && !m_finished)
        av_write_trailer(m_context);
    if (m_context->pb) {
        av_freep(&m_context->pb->buffer);
        avio_context_free(&m_context->pb);
    }
    avformat_free_context(m_context);
}

bool LibavMp4Muxer::open(const StreamFormat &format, int framesPerSecond, QString *error)
{
    AVCodecID codec = AV_CODEC_ID_NONE;
    if (format.compression == fourCC('H', '2', '6', '4'))
        codec = AV_CODEC_ID_H264;
    else if (format.compression == fourCC('M', 'J', 'P', 'G'))
        codec = AV_CODEC_ID_MJPEG;
    else
        return fail(error, QStringLiteral("an .mp4 file holds H.264 or Motion JPEG"));
    if (codec == AV_CODEC_ID_H264 && format.extradata.isEmpty())
        return fail(error, QStringLiteral("the H.264 encoder gave no stream headers for the .mp4 file"));

    if (avformat_alloc_output_context2(&m_context, nullptr, "mp4", nullptr) < 0 || !m_context)
        return fail(error, QStringLiteral("This FFmpeg has no MP4 muxer"));
    constexpr int bufferBytes = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferBytes));
    if (!buffer)
        return fail(error, QStringLiteral("Out of memory"));
    // FFmpeg 7 passes the bytes as const, earlier ones not: the lambda takes either.
    m_context->pb = avio_alloc_context(
        buffer, bufferBytes, 1, this, nullptr,
        [](void *opaque, auto *data, int size) { return static_cast<LibavMp4Muxer *>(opaque)->write(data, size); },
        [](void *opaque, int64_t offset, int whence) {
            return static_cast<LibavMp4Muxer *>(opaque)->seek(offset, whence);
        });
    if (!m_context->pb) {
        av_free(buffer);
        return fail(error, QStringLiteral("Out of memory"));
    }
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    m_stream = avformat_new_stream(m_context, nullptr);
    if (!m_stream)
        return fail(error, QStringLiteral("Out of memory"));
    m_frameTime = AVRational{1, framesPerSecond};
    m_stream->time_base = m_frameTime;
    m_stream->avg_frame_rate = AVRational{framesPerSecond, 1};
    AVCodecParameters &p = *m_stream->codecpar;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_id = codec;
    p.width = format.width;
    p.height = format.height;
    p.format = codec == AV_CODEC_ID_H264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
    // Into the colr box, which the muxer writes once all three are given:
    // what the encoder made, so that a player need not guess by the size.
    p.color_range = AVColorRange(format.colour.range);
    p.color_space = AVColorSpace(format.colour.matrix);
    p.color_primaries = AVColorPrimaries(format.colour.primaries);
    p.color_trc = AVColorTransferCharacteristic(format.colour.transfer);
    if (!format.extradata.isEmpty()) {
        p.extradata = static_cast<uint8_t *>(av_mallocz(size_t(format.extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p.extradata)
            return fail(error, QStringLiteral("Out of memory"));
        std::memcpy(p.extradata, format.extradata.constData(), size_t(format.extradata.size()));
        p.extradata_size = int(format.extradata.size());
    }

    // An empty moov at the start, then a fragment whenever asked for, each
    // counting its offsets from its own moof; no index at the end, so that
    // nothing in the file points at where a fragment stands.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+frag_custom+default_base_moof+skip_trailer", 0);
    const int written = avformat_write_header(m_context, &options);
    av_dict_free(&options);
    if (written < 0)
        return fail(error, QStringLiteral("Cannot start the MP4 file: %1").arg(avErrorText(written)));
    m_headerWritten = true;
    avio_flush(m_context->pb);
    return true;
}

int LibavMp4Muxer::write(const uint8_t *data, int size)
{
    const int64_t at = m_position - m_takenBytes;
    if (at < 0)
        return AVERROR(EIO);
    if (at + size > m_bytes.size())
        m_bytes.resize(qsizetype(at + size));
    std::memcpy(m_bytes.data() + at, data, size_t(size));
    m_position += size;
    return size;
}

int64_t LibavMp4Muxer::seek(int64_t offset, int whence)
{
    const int64_t end = m_takenBytes + m_bytes.size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return end;
    case SEEK_SET: break;
    case SEEK_CUR: offset += m_position; break;
    case SEEK_END: offset += end; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < m_takenBytes)
        return AVERROR(EIO);
    m_position = offset;
    return offset;
}

QByteArray LibavMp4Muxer::take()
{
    if (m_context && m_context->pb)
        avio_flush(m_context->pb);
    m_takenBytes += m_bytes.size();
    QByteArray bytes = std::exchange(m_bytes, QByteArray());
    if (m_timeBefore || m_fragmentsBefore)
        moveOn(bytes);
    return bytes;
}

void LibavMp4Muxer::continueAfter(int frames, int fragments)
{
    // The muxer itself starts at time 0, as in a new file (it would shift a
    // later start to 0); its fragments are moved on as they come.
    m_timeBefore = av_rescale_q(frames, m_frameTime, m_stream->time_base);
    m_fragmentsBefore = uint32_t(fragments);
}

void LibavMp4Muxer::moveOn(QByteArray &bytes) const
{
    // Each fragment is whole in what one take gives: the muxer writes it at
    // once when it ends.
    eachBox(bytes, 0, bytes.size(), [&](const QByteArray &type, qsizetype content, qsizetype end) {
        if (type != "moof")
            return;
        eachBox(bytes, content, end, [&](const QByteArray &type, qsizetype content, qsizetype end) {
            if (type == "mfhd" && content + 8 <= end) {
                char *number = bytes.data() + content + 4;
                qToBigEndian<quint32>(qFromBigEndian<quint32>(number) + m_fragmentsBefore, number);
            }
            if (type != "traf")
                return;
            eachBox(bytes, content, end, [&](const QByteArray &type, qsizetype content, qsizetype end) {
                if (type != "tfdt")
                    return;
                char *time = bytes.data() + content + 4;
                if (bytes[content] == 1 && content + 12 <= end)
                    qToBigEndian<quint64>(qFromBigEndian<quint64>(time) + quint64(m_timeBefore), time);
                else if (content + 8 <= end)
                    qToBigEndian<quint32>(qFromBigEndian<quint32>(time) + quint32(m_timeBefore), time);
            });
        });
    });
}

bool LibavMp4Muxer::addFrame(const EncodedFrame &frame, QString *error)
{
    if (m_finished)
        return fail(error, QStringLiteral("The MP4 file is finished"));
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return fail(error, QStringLiteral("Out of memory"));
    const std::unique_ptr<AVPacket, void (*)(AVPacket *)> owner(packet, [](AVPacket *p) { av_packet_free(&p); });
    // The muxer keeps what it is given until the fragment ends: a copy of its own.
    if (av_new_packet(packet, int(frame.data.size())) < 0)
        return fail(error, QStringLiteral("Out of memory"));
    std::memcpy(packet->data, frame.data.constData(), size_t(frame.data.size()));
    packet->stream_index = m_stream->index;
    packet->pts = packet->dts = av_rescale_q(m_nextPts, m_frameTime, m_stream->time_base);
    packet->duration = av_rescale_q(1, m_frameTime, m_stream->time_base);
    if (frame.keyFrame)
        packet->flags |= AV_PKT_FLAG_KEY;
    const int written = av_write_frame(m_context, packet);
    if (written < 0)
        return fail(error, QStringLiteral("Cannot add the frame to the MP4 file: %1").arg(avErrorText(written)));
    ++m_nextPts;
    return true;
}

bool LibavMp4Muxer::endFragment(QString *error)
{
    if (m_finished)
        return true;
    const int flushed = av_write_frame(m_context, nullptr);
    if (flushed < 0)
        return fail(error, QStringLiteral("Cannot end the MP4 fragment: %1").arg(avErrorText(flushed)));
    return true;
}

bool LibavMp4Muxer::finish(QString *error)
{
    if (m_finished)
        return true;
    m_finished = true;
    const int written = av_write_trailer(m_context);
    if (written < 0)
        return fail(error, QStringLiteral("Cannot finish the MP4 file: %1").arg(avErrorText(written)));
    return true;
}

} // namespace

ZEMRAK_MODULE_ENTRY Mp4Muxer *zemrak_create_mp4_muxer(const StreamFormat &format, int framesPerSecond, QString *error)
{
    auto muxer = std::make_unique<LibavMp4Muxer>();
    if (!muxer->open(format, framesPerSecond, error))
        return nullptr;
    return muxer.release();
}
