#pragma once

#include "capture/service/CaptureDriver.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// The built-in camera: moving colour bars under a strip that holds the time
// each frame was taken (see TimeStrip). It streams 24-bit RGB on a thread of
// its own at the size and rate of its format.
//
// format and the thread's lifetime belong to the owner's thread; the worker
// reads the format under m_mutex.
class TestPatternDriver : public CaptureDriver {
public:
    TestPatternDriver() = default;
    ~TestPatternDriver() override;

    bool connect(QString *error) override;
    void disconnect() override;
    VideoFormat format() const override;

    // Takes effect at the next frame.
    void setFormat(const VideoFormat &format);

    static QString name();
    static QString version();

private:
    void stream(std::stop_token stop);
    Frame makeFrame(const VideoFormat &format, qint64 msSinceEpoch) const;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    VideoFormat m_format{640, 480, 30};
    std::jthread m_thread;
};
