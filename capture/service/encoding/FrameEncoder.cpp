#include "capture/service/encoding/FrameEncoder.h"

#include "base/Failure.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/TimeStamp.h"
#include "capture/service/encoding/LibavModule.h"
#include "capture/service/encoding/MotionJpegEncoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Full frames as the classic capture default stores them: 24-bit BGR rows,
// bottom row first, each padded to four bytes. Each frame is converted
// straight into the buffer it is stored from, then turned upside down in
// place: a frame costs no second picture of its size beside it.
class UncompressedEncoder : public FrameEncoder {
public:
    bool open(const EncoderSettings &settings, QString *error)
    {
        // Only a header: it points into each frame's own buffer in turn.
        m_rows.reset(avutil().frameAlloc());
        if (!m_rows)
            return fail(error, QStringLiteral("Out of memory"));
        m_rows->width = settings.width;
        m_rows->height = settings.height;
        m_rows->format = AV_PIX_FMT_BGR24;
        m_format = {settings.width, settings.height, 0, 24, {}, {}};
        if (settings.timeStamp)
            m_stamp.emplace();
        return true;
    }

    const StreamFormat &format() const override { return m_format; }

    bool encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error) override
    {
        const int rowBytes = m_format.width * 3;
        const int stride = (rowBytes + 3) & ~3;
        QByteArray data(qsizetype(stride) * m_format.height, Qt::Uninitialized);
        m_rows->data[0] = reinterpret_cast<uint8_t *>(data.data());
        m_rows->linesize[0] = stride;
        const bool made = m_scaler.scale(frame.picture(), *m_rows, error) &&
                          (!m_stamp || m_stamp->draw(*m_rows, frame.takenMsSinceEpoch(), error));
        m_rows->data[0] = nullptr;
        if (!made)
            return false;
        m_row.resize(size_t(rowBytes));
        for (int top = 0, bottom = m_format.height - 1; top < bottom; ++top, --bottom) {
            char *a = data.data() + qsizetype(top) * stride, *b = data.data() + qsizetype(bottom) * stride;
            std::memcpy(m_row.data(), a, size_t(rowBytes));
            std::memcpy(a, b, size_t(rowBytes));
            std::memcpy(b, m_row.data(), size_t(rowBytes));
        }
        for (int y = 0; stride > rowBytes && y < m_format.height; ++y)
            std::memset(data.data() + qsizetype(y) * stride + rowBytes, 0, size_t(stride - rowBytes));
        out.push_back({std::move(data), true});
        return true;
    }

    bool flush(std::vector<EncodedFrame> &, QString *) override { return true; }

private:
    StreamFormat m_format;
    AVFramePtr m_rows;
    std::vector<char> m_row;
    ImageScaler m_scaler;
    std::optional<TimeStamp> m_stamp;
};

} // namespace

ErrorOr<std::unique_ptr<FrameEncoder>> createEncoder(const EncoderSettings &settings)
{
    if (settings.width <= 0 || settings.height <= 0 || settings.framesPerSecond <= 0)
        return Error::fromText(QStringLiteral("No frame size to capture at"));
    if (settings.codec == VideoCodec::MotionJpeg)
        return createMotionJpegEncoder(settings);
    if (settings.codec == VideoCodec::Ffv1 || settings.codec == VideoCodec::UtVideo || settings.codec == VideoCodec::H264)
        return createLibavEncoder(settings);
    auto encoder = std::make_unique<UncompressedEncoder>();
    QString why;
    if (!encoder->open(settings, &why))
        return Error::fromText(why);
    return encoder;
}

std::vector<VideoCodec> availableCodecs()
{
    static const std::vector<VideoCodec> available = [] {
        std::vector<VideoCodec> codecs;
        for (VideoCodec codec : {VideoCodec::Uncompressed, VideoCodec::MotionJpeg, VideoCodec::Ffv1, VideoCodec::UtVideo,
                                  VideoCodec::H264})
            if (createEncoder({codec, 64, 64, 15, 3}))
                codecs.push_back(codec);
        return codecs;
    }();
    return available;
}

bool codecAvailable(VideoCodec codec)
{
    if (codec == VideoCodec::Uncompressed || codec == VideoCodec::MotionJpeg)
        return true;
    const std::vector<VideoCodec> available = availableCodecs();
    return std::find(available.begin(), available.end(), codec) != available.end();
}
