#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace vcl {

// A message-loop timer with an Interval and an Enabled flag.
//
// It ticks only while enabled with an interval other than 0. Setting either
// property to a new value stops it; if it is then enabled with an interval
// other than 0 it starts afresh, so the next tick is a full interval later.
// Setting a property to the value it already has changes nothing, and the
// schedule goes on.
//
// Ticks keep a fixed grid, start + k * interval, on the monotonic clock: a tick
// that comes late does not shift the ones after it. When the handler overruns
// one or more ticks, one tick comes as soon as it returns and the grid goes
// on. A tick due while the handler waits in a nested loop (a dialog it
// opened) is dropped rather than run inside it.
//
// It starts disabled, with an interval of 1000 ms. The handler must not
// throw; wrap it in Application::handle. Lives on the user-interface thread.
class Timer : public QObject {
public:
    explicit Timer(QObject *parent = nullptr);

    std::function<void()> onTimer;

    unsigned interval() const { return m_interval; }
    void setInterval(unsigned milliseconds);

    bool enabled() const { return m_enabled; }
    // Throws vcl::Exception "Not enough timers available" when the platform
    // cannot give a timer.
    void setEnabled(bool enabled);

    using Clock = std::chrono::steady_clock;
    // When the next tick is due, on the monotonic clock; nothing while the
    // timer does not tick.
    std::optional<Clock::time_point> nextTickAt() const;

private:
    void restart();
    void armForNextTick();
    void tick();

    QTimer m_timer;
    unsigned m_interval = 1000;
    bool m_enabled = false;
    bool m_inHandler = false;
    Clock::time_point m_nextTick;
};

} // namespace vcl
