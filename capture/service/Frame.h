#pragma once

#include "capture/service/FFmpeg.h"

#include <QtGlobal>
#include <memory>

// One picture from a driver with the time it was taken. Immutable once a
// driver has published it, so copies are cheap and may cross threads.
class Frame {
public:
    Frame() = default;
    Frame(AVFramePtr picture, qint64 takenMsSinceEpoch);

    bool isNull() const { return !m_picture; }
    const AVFrame &picture() const { return *m_picture; }
    int width() const { return m_picture ? m_picture->width : 0; }
    int height() const { return m_picture ? m_picture->height : 0; }
    qint64 takenMsSinceEpoch() const { return m_takenMs; }

private:
    std::shared_ptr<const AVFrame> m_picture;
    qint64 m_takenMs = 0;
};
