#include "capture/service/SingleFrameCapture.h"

std::unique_ptr<SingleFrameCapture> SingleFrameCapture::open(const QString &path,
                                                             const EncoderSettings &settings, QString *error)
{
    std::unique_ptr<FrameEncoder> encoder = createEncoder(settings, error);
    if (!encoder)
        return nullptr;
    std::unique_ptr<AviWriter> writer = AviWriter::create(path, encoder->format(), settings.framesPerSecond, error);
    if (!writer)
        return nullptr;
    return std::unique_ptr<SingleFrameCapture>(new SingleFrameCapture(path, std::move(encoder), std::move(writer)));
}

SingleFrameCapture::SingleFrameCapture(QString path, std::unique_ptr<FrameEncoder> encoder,
                                       std::unique_ptr<AviWriter> writer)
    : m_path(std::move(path)), m_encoder(std::move(encoder)), m_writer(std::move(writer))
{
}

bool SingleFrameCapture::addFrame(const Frame &frame, QString *error)
{
    std::vector<EncodedFrame> encoded;
    return m_encoder->encode(frame, encoded, error) && write(encoded, error);
}

bool SingleFrameCapture::close(QString *error)
{
    std::vector<EncodedFrame> encoded;
    const bool flushed = m_encoder->flush(encoded, error) && write(encoded, error);
    QString closeError;
    const bool closed = m_writer->close(&closeError);
    if (!closed && flushed && error)
        *error = closeError;
    return flushed && closed;
}

bool SingleFrameCapture::write(const std::vector<EncodedFrame> &frames, QString *error)
{
    for (const EncodedFrame &frame : frames)
        if (!m_writer->addFrame(frame, error))
            return false;
    return true;
}
