#pragma once

#include "capture/service/FrameSlot.h"

#include <QString>

// The size and rate a driver streams at.
struct VideoFormat {
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;

    bool operator==(const VideoFormat &) const = default;
};

// A frame source. Once connected it streams on a thread of its own and always
// holds its newest frame with the time it was taken.
//
// connect, disconnect and the format belong to the thread that owns the
// driver (the user-interface thread); frames() may be read from any thread.
class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    // Opens the device and starts streaming; on failure says why.
    virtual bool connect(QString *error) = 0;
    virtual void disconnect() = 0;
    virtual VideoFormat format() const = 0;

    const FrameSlot &frames() const { return m_frames; }
    void setFrameListener(std::function<void()> listener) { m_frames.setListener(std::move(listener)); }

protected:
    FrameSlot m_frames;
};
