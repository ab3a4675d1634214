#include "capture/service/picture/Frame.h"

#include "capture/service/picture/JpegDecoder.h"


Frame::Frame(AVFramePtr picture, qint64 takenMsSinceEpoch)
{
    if (!picture)
        return;
    auto shared = std::make_shared<Shared>();
    shared->width = picture->width;
    shared->height = picture->height;
    shared->takenMs = takenMsSinceEpoch;
    shared->picture = std::move(picture);
    m_shared = std::move(shared);
}

Frame::Frame(QByteArray jpeg, int width, int height, AVFramePtr preview, qint64 takenMsSinceEpoch)
{
    if (!preview)
        return;
    auto shared = std::make_shared<Shared>();
    shared->width = width;
    shared->height = height;
    shared->takenMs = takenMsSinceEpoch;
    shared->jpeg = std::move(jpeg);
    shared->preview = std::move(preview);
    m_shared = std::move(shared);
}

const AVFrame &Frame::picture() const
{
    const Shared &s = *m_shared;
    if (s.jpeg.isEmpty())
        return *s.picture;
    std::call_once(s.decoded, [&s] {
        thread_local JpegDecoder decoder;
        s.picture = decoder.decode(reinterpret_cast<const uint8_t *>(s.jpeg.constData()), size_t(s.jpeg.size()));
    });
    // A JPEG that decoded small but not whole: the preview is what there is.
    return s.picture ? *s.picture : *s.preview;
}

const AVFrame &Frame::preview() const { return m_shared->preview ? *m_shared->preview : picture(); }
