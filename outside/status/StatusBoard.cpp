/*
 * Passes data and requests between the server thread and the thread that owns the run. snapshot()
 * queues refresh() on the owner's thread and waits a limited time for it; ask() queues carryOut()
 * and returns at once. m_mutex guards the last look and its flags, while the notices have a mutex
 * of their own, shared with the event sinks.
 */
#include "outside/status/StatusBoard.h"

#include <QMetaObject>

namespace {

using namespace std::chrono_literals;

// A look younger than that serves every visitor meanwhile.
constexpr auto freshFor = 500ms;
// How long a visitor waits for the owner's thread before it is given the
// last look as it stands.
constexpr auto longestWait = 1s;

} // namespace

StatusBoard::StatusBoard(StatusSource &source) : m_source(source) {}

StatusBoard::~StatusBoard()
{
    close();
}

RunEventSink StatusBoard::eventSink() const
{
    return [notices = m_notices](const RunEvent &event) {
        std::lock_guard lock(notices->mutex);
        notices->kept.append(event);
        while (notices->kept.size() > noticesKept)
            notices->kept.removeFirst();
    };
}

StatusSnapshot StatusBoard::snapshot()
{
    std::unique_lock lock(m_mutex);
    if (!m_closed && std::chrono::steady_clock::now() - m_taken >= freshFor) {
        if (!m_refreshAsked) {
            m_refreshAsked = true;
            QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        }
        // Read under the lock that refresh() needs to raise it, so a look finished before the wait
        // begins cannot be missed.
        const quint64 before = m_refreshes;
        m_refreshed.wait_for(lock, longestWait, [&] { return m_closed || m_refreshes != before; });
    }
    StatusSnapshot snapshot = m_snapshot;
    lock.unlock();
    std::lock_guard noticesLock(m_notices->mutex);
    snapshot.notices = m_notices->kept;
    return snapshot;
}

void StatusBoard::refresh()
{
    // The source is asked before the lock is taken, so a slow answer does not hold the mutex
    // against visitors.
    StatusSnapshot fresh;
    fresh.status = m_source.runStatus();
    fresh.frame = m_source.latestFrame(&fresh.frameSerial);
    std::lock_guard lock(m_mutex);
    m_snapshot = std::move(fresh);
    m_taken = std::chrono::steady_clock::now();
    m_refreshAsked = false;
    ++m_refreshes;
    m_refreshed.notify_all();
}

void StatusBoard::ask(PageRequest request)
{
    if (m_asked[size_t(request)].exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this, request] { carryOut(request); }, Qt::QueuedConnection);
}

void StatusBoard::carryOut(PageRequest request)
{
    // Cleared before the work, so that a request arriving while it runs is queued anew and not
    // lost.
    m_asked[size_t(request)] = false;
    switch (request) {
    case PageRequest::Start:
        m_source.start();
        break;
    case PageRequest::Stop:
        m_source.stop();
        break;
    case PageRequest::Snap:
        m_source.snap();
        break;
    }
    // The next visitor sees what it did.
    std::lock_guard lock(m_mutex);
    m_taken = {};
}

void StatusBoard::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_refreshed.notify_all();
}
