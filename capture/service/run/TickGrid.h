#pragma once

#include <chrono>

// When a time lapse's ticks come: at start + n × interval on the monotonic
// clock, n counted from the start, never from the tick before. A tick that
// came late, or a request that took its time, moves no later tick, so a
// run keeps its pace over days and weeks. A tick that could not run in
// time (the machine too busy) runs late, once; the ticks it overlapped are
// not made up, and the grid goes on.
struct TickGrid {
    using Clock = std::chrono::steady_clock;

    Clock::time_point start;
    std::chrono::milliseconds interval{0}; // more than 0

    // The first tick of the grid after `now`.
    Clock::time_point nextAfter(Clock::time_point now) const;
};
