#pragma once

#include "capture/service/picture/FFmpeg.h"

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <mutex>

// One picture from a driver with the time it was taken. Immutable once a
// driver has published it, so copies are cheap and may cross threads.
//
// A camera's JPEG is kept as it came, with a smaller picture of it for the
// preview; the full picture is decoded only when something asks for it, on
// the thread that asks first.
class Frame {
public:
    Frame() = default;
    Frame(AVFramePtr picture, qint64 takenMsSinceEpoch);
    Frame(QByteArray jpeg, int width, int height, AVFramePtr preview, qint64 takenMsSinceEpoch);

    bool isNull() const { return !m_shared; }
    int width() const { return m_shared ? m_shared->width : 0; }
    int height() const { return m_shared ? m_shared->height : 0; }
    qint64 takenMsSinceEpoch() const { return m_shared ? m_shared->takenMs : 0; }

    // The full-size picture.
    const AVFrame &picture() const;
    // A picture no smaller than a preview needs, cheap to scale down.
    const AVFrame &preview() const;
    // The camera's JPEG, or nothing for a frame that came as a picture.
    const QByteArray &jpeg() const { return m_shared->jpeg; }

private:
    struct Shared {
        int width = 0;
        int height = 0;
        qint64 takenMs = 0;
        QByteArray jpeg;
        AVFramePtr preview;
        mutable std::once_flag decoded;
        mutable AVFramePtr picture;
    };
    std::shared_ptr<const Shared> m_shared;
};
