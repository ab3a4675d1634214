#pragma once

#include "capture/service/picture/Frame.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Holds a driver's newest frame, and only that: every new frame replaces the
// one before, so a reader never gets a stale queued picture. The streaming
// thread publishes; any thread reads.
class FrameSlot {
public:
    void publish(Frame frame);
    // Drops the frame, as when the camera is gone; a wait for a newer one
    // ends at once with nothing.
    void clear();

    // Each frame published gets the next serial number, given in *serial.
    Frame latest(quint64 *serial = nullptr) const;
    // The first frame published after this call, or a null frame after the
    // timeout or a clear.
    Frame waitForNewer(std::chrono::milliseconds timeout, quint64 *serial = nullptr) const;

    // Called on the publishing thread after each new frame.
    void setListener(std::function<void()> listener);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_published;
    Frame m_frame;
    quint64 m_serial = 0;
    quint64 m_clears = 0;
    std::function<void()> m_listener;
};
