#pragma once

#include "capture/service/picture/ImageScaler.h"

#include <chrono>
#include <cmath>

class Frame;

// When the frames of a stream just started are worth storing: from the first
// whose brightness holds within two levels of the frame before (an automatic
// exposure has found its level), or once the stream has run for two seconds,
// whatever its frames do. Belongs to the thread that takes the frames.
class StartSettling {
public:
    using Clock = std::chrono::steady_clock;

    // A start of the stream: its frames are judged anew.
    void start(Clock::time_point startedAt);
    bool settled() const { return m_settled; }
    // For each frame after a start until it says true. The time from the
    // start to the frame that settled it is then took().
    bool settles(const Frame &frame, Clock::time_point arrived);
    Clock::duration took() const { return m_took; }

private:
    double brightness(const Frame &frame);

    ImageScaler m_scaler{ImageScaler::Filter::Fast};
    Clock::time_point m_startedAt;
    Clock::duration m_took{};
    double m_last = NAN;
    bool m_settled = true;
};
