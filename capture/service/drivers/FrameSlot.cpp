/*
 * Passes the newest frame from a publisher to readers on other threads. One mutex guards the
 * frame, two counters and the listener. Waiters compare the counters with the values they saw on
 * entry, which tells a publish from a clear.
 */
#include "capture/service/drivers/FrameSlot.h"

void FrameSlot::publish(Frame frame)
{
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        m_frame = std::move(frame);
        ++m_serial;
        listener = m_listener;
    }
    m_published.notify_all();
    // Runs a copy made under the lock, after the lock is released, so the listener may itself call
    // latest() without deadlock.
    if (listener)
        listener();
}

void FrameSlot::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_frame = Frame();
        ++m_clears;
    }
    m_published.notify_all();
}

Frame FrameSlot::latest(quint64 *serial) const
{
    std::lock_guard lock(m_mutex);
    if (serial)
        *serial = m_serial;
    return m_frame;
}

Frame FrameSlot::waitForNewer(std::chrono::milliseconds timeout, quint64 *serial) const
{
    std::unique_lock lock(m_mutex);
    const quint64 seen = m_serial;
    const quint64 clears = m_clears;
    // A clear also ends the wait; m_frame is then null unless another publish came first.
    if (!m_published.wait_for(lock, timeout,
                              [&] { return (m_serial != seen && !m_frame.isNull()) || m_clears != clears; }))
        return Frame();
    if (serial)
        *serial = m_serial;
    return m_frame;
}

void FrameSlot::setListener(std::function<void()> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}
