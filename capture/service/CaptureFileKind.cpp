#include "capture/service/CaptureFileKind.h"

#include "base/Failure.h"
#include "capture/service/ModuleLoader.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/mp4/Mp4Writer.h"

bool isMp4Name(const QString &path) { return path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive); }

bool fileTakes(const QString &path, VideoCodec codec, QString *error)
{
    if (!isMp4Name(path) || codec == VideoCodec::H264 || codec == VideoCodec::MotionJpeg)
        return true;
    return fail(error, QStringLiteral("an .mp4 file holds H.264 or Motion JPEG, not %1. Choose one of them in Video "
                                      "Compression, or a file name that ends in .avi")
                           .arg(codecName(codec)));
}

EncoderSettings encoderSettingsFor(const QString &path, EncoderSettings settings)
{
    settings.headersApart = isMp4Name(path);
    return settings;
}

namespace {

std::unique_ptr<Mp4Muxer> mp4Muxer(const StreamFormat &format, int framesPerSecond, QString *error)
{
    const ErrorOr<void *> entry = moduleEntry("zemrak-mp4.so", "zemrak-libav", "zemrak_create_mp4_muxer");
    if (!entry) {
        fail(error, QStringLiteral("Cannot load the MP4 writer: %1").arg(entry.errorText()));
        return nullptr;
    }
    const auto create = reinterpret_cast<CreateMp4Muxer>(entry.value());
    return std::unique_ptr<Mp4Muxer>(create(format, framesPerSecond, error));
}

} // namespace

std::unique_ptr<CaptureFileWriter> createFileWriter(const QString &path, const RunMark &mark,
                                                    const StreamFormat &format, int framesPerSecond, QString *error,
                                                    QString *keptAs)
{
    if (!isMp4Name(path))
        return AviWriter::create(path, mark, format, framesPerSecond, error, keptAs);
    std::unique_ptr<Mp4Muxer> muxer = mp4Muxer(format, framesPerSecond, error);
    if (!muxer)
        return nullptr;
    return Mp4Writer::create(path, mark, std::move(muxer), error, keptAs);
}

std::unique_ptr<CaptureFileWriter> carryOnFileWriter(const QString &path, const RunMark &mark,
                                                     const StreamFormat &format, int framesPerSecond, QString *error)
{
    if (!isMp4Name(path))
        return AviWriter::carryOn(path, mark, format, framesPerSecond, error);
    std::unique_ptr<Mp4Muxer> muxer = mp4Muxer(format, framesPerSecond, error);
    if (!muxer)
        return nullptr;
    return Mp4Writer::carryOn(path, mark, std::move(muxer), error);
}
