#include "capture/service/run/TickGrid.h"

TickGrid::Clock::time_point TickGrid::nextAfter(Clock::time_point now) const
{
    if (now < start)
        return start;
    // Counted in the clock's own units: n × interval from the start, so no
    // rounding adds up from one tick to the next.
    const Clock::duration period = interval;
    const auto ticksDone = (now - start) / period;
    return start + period * (ticksDone + 1);
}
