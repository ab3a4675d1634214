#include "capture/service/CaptureFile.h"

#include "base/Failure.h"
#include "capture/service/CaptureFileKind.h"

namespace {

// The encoder for a file at path, or null and the reason in *error.
std::unique_ptr<FrameEncoder> encoderFor(const QString &path, const EncoderSettings &settings, QString *error)
{
    ErrorOr<std::unique_ptr<FrameEncoder>> made = createEncoder(encoderSettingsFor(path, settings));
    if (!made) {
        fail(error, made.errorText());
        return nullptr;
    }
    return made.release();
}

} // namespace

std::unique_ptr<CaptureFile> CaptureFile::open(const QString &path, const EncoderSettings &settings, QString *error,
                                               const RunMark &mark)
{
    return make(path, mark, settings, error,
                [](const QString &path, const RunMark &mark, const StreamFormat &format, int framesPerSecond,
                   QString *error) { return createFileWriter(path, mark, format, framesPerSecond, error); });
}

std::unique_ptr<CaptureFile> CaptureFile::carryOn(const QString &path, const RunMark &mark,
                                                  const EncoderSettings &settings, QString *error)
{
    std::unique_ptr<CaptureFile> file = make(path, mark, settings, error, carryOnFileWriter);
    // The frame the run encoded last may not have reached the file.
    if (file)
        file->m_lostFrame = true;
    return file;
}

std::unique_ptr<CaptureFile> CaptureFile::make(const QString &path, const RunMark &mark, const EncoderSettings &settings,
                                               QString *error, WriterFactory writerFor)
{
    if (!fileTakes(path, settings.codec, error))
        return nullptr;
    std::unique_ptr<FrameEncoder> encoder = encoderFor(path, settings, error);
    if (!encoder)
        return nullptr;
    std::unique_ptr<CaptureFileWriter> writer =
        writerFor(path, mark, encoder->format(), settings.framesPerSecond, error);
    if (!writer)
        return nullptr;
    return std::unique_ptr<CaptureFile>(new CaptureFile(path, mark, std::move(encoder), std::move(writer)));
}

CaptureFile::CaptureFile(QString path, const RunMark &mark, std::unique_ptr<FrameEncoder> encoder,
                         std::unique_ptr<CaptureFileWriter> writer)
    : m_path(std::move(path)), m_mark(mark), m_encoder(std::move(encoder)), m_writer(std::move(writer))
{
}

bool CaptureFile::addFrame(const Frame &frame, QString *error)
{
    if (m_lostFrame)
        m_encoder->forceKeyFrame();
    std::vector<EncodedFrame> encoded;
    return m_encoder->encode(frame, encoded, error) && write(encoded, error);
}

bool CaptureFile::checkpoint(QString *error)
{
    // A failure shows again at the next frame, which tries again.
    if (m_writer->checkpoint(error))
        return true;
    m_lostFrame = true;
    return false;
}

bool CaptureFile::close(QString *error)
{
    std::vector<EncodedFrame> encoded;
    const bool flushed = m_encoder->flush(encoded, error) && write(encoded, error);
    QString closeError;
    const bool closed = m_writer->close(&closeError);
    if (!closed && flushed && error)
        *error = closeError;
    return flushed && closed;
}

bool CaptureFile::write(const std::vector<EncodedFrame> &frames, QString *error)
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
