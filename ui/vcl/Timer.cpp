#include "ui/vcl/Timer.h"

#include "ui/vcl/Application.h"

#include <QScopeGuard>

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

void Timer::armForNextTick()
{
    const auto wait = ceil<milliseconds>(m_nextTick - Clock::now());
    m_timer.start(std::max(wait, milliseconds(0)));
}

void Timer::tick()
{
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
