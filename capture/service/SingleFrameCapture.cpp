#include "capture/service/SingleFrameCapture.h"

#include <QAbstractEventDispatcher>
#include <chrono>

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
    m_checkpointTimer.setSingleShot(true);
    m_checkpointTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_checkpointTimer, &QTimer::timeout, [this] { checkpoint(); });
}

bool SingleFrameCapture::addFrame(const Frame &frame, QString *error)
{
    if (m_lostFrame)
        m_encoder->forceKeyFrame();
    std::vector<EncodedFrame> encoded;
    const bool added = m_encoder->encode(frame, encoded, error) && write(encoded, error);
    scheduleCheckpoint();
    return added;
}

void SingleFrameCapture::forceKeyFrame() { m_encoder->forceKeyFrame(); }

bool SingleFrameCapture::close(QString *error)
{
    m_checkpointTimer.stop();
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
    for (const EncodedFrame &frame : frames) {
        if (m_lostFrame && !frame.keyFrame)
            continue;
        if (!m_writer->addFrame(frame, error)) {
            m_lostFrame = true;
            return false;
        }
        m_lostFrame = false;
    }
    return true;
}

void SingleFrameCapture::scheduleCheckpoint()
{
    const std::optional<AviWriter::Clock::time_point> due = m_writer->checkpointDue();
    // Without an event loop here no timer fires: the next frame or the close
    // takes the checkpoint.
    if (!due || !QAbstractEventDispatcher::instance()) {
        m_checkpointTimer.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - AviWriter::Clock::now());
    m_checkpointTimer.start(std::max<int>(0, int(wait.count())));
}

void SingleFrameCapture::checkpoint()
{
    // A failure here shows at the next frame, which tries again.
    if (!m_writer->checkpoint(nullptr))
        m_lostFrame = true;
}
