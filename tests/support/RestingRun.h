#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <vector>

class CaptureSession;
class TForm1;

// A time lapse at an interval the camera rests through, the shortest rest
// lowered to a test's "long" interval to keep the test short, minimised so
// that nobody sees the picture. It records each tick: when it asked, when
// its stored frame was taken, and whether the camera rested just before and
// after it.
struct RestingRun {
    struct Tick {
        qint64 asked = 0, taken = 0;
        bool restingBefore = false, restingAfter = false;
    };

    RestingRun(TForm1 &form, int intervalMs);
    ~RestingRun();
    RestingRun(const RestingRun &) = delete;
    RestingRun &operator=(const RestingRun &) = delete;

    bool waitForTicks(std::size_t count);

    TForm1 &form;
    CaptureSession &session;
    const int intervalMs;
    const std::function<void()> tick;
    std::vector<Tick> ticks;
};
