#include "ui/vcl/Timer.h"

#include "ui/vcl/Application.h"

#include <QScopeGuard>
#include <thread>

namespace vcl {

using namespace std::chrono;

Timer::Timer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
}

void Timer::setInterval(unsigned milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    restart();
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

std::optional<Timer::Clock::time_point> Timer::nextTickAt() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return m_nextTick;
}

void Timer::restart()
{
    m_timer.stop();
    if (!m_enabled || m_interval == 0)
        return;
    m_nextTick = Clock::now() + milliseconds(m_interval);
    armForNextTick();
    if (!m_timer.isActive())
        throw Exception(QStringLiteral("Not enough timers available"));
}

// Qt's timers count whole milliseconds and may come up to one late, so the
// timer is set to come a little early and tick() sleeps the rest: ticks land
// within a fraction of a millisecond of the grid.
constexpr milliseconds early(1);
constexpr milliseconds longestSleep(3);

void Timer::armForNextTick()
{
    const auto wait = floor<milliseconds>(m_nextTick - Clock::now()) - early;
    m_timer.start(std::max(wait, milliseconds(0)));
}

void Timer::tick()
{
    const auto woken = Clock::now();
    if (woken < m_nextTick) {
        if (m_nextTick - woken > longestSleep) {
            armForNextTick();
            return;
        }
        std::this_thread::sleep_until(m_nextTick);
    }
    // Arm the next tick before the handler runs, so that the grid holds
    // however long the handler takes, and ticks go on while it waits on a
    // dialog.
    const milliseconds period(m_interval);
    m_nextTick += period;
    const auto now = Clock::now();
    if (m_nextTick <= now)
        m_nextTick += period * ((now - m_nextTick) / period + 1);
    armForNextTick();

    if (m_inHandler || !onTimer)
        return;
    m_inHandler = true;
    const auto leaveHandler = qScopeGuard([this] { m_inHandler = false; });
    onTimer();
}

} // namespace vcl
