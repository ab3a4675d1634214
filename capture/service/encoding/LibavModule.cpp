#include "capture/service/encoding/LibavModule.h"

#include "capture/service/ModuleLoader.h"

ErrorOr<std::unique_ptr<FrameEncoder>> createLibavEncoder(const EncoderSettings &settings)
{
    const ErrorOr<void *> entry = moduleEntry("zemrak-libav-encoders.so", "zemrak-libav", "zemrak_create_libav_encoder");
    if (!entry)
        return Error::fromText(
            QStringLiteral("Cannot load the %1 encoder: %2").arg(codecName(settings.codec), entry.errorText()));
    // The module's entry is plain C++ across a shared object: a pointer it
    // gives up, or null and the reason.
    QString why;
    std::unique_ptr<FrameEncoder> encoder(reinterpret_cast<CreateLibavEncoder>(entry.value())(settings, &why));
    if (!encoder)
        return Error::fromText(why);
    return encoder;
}
