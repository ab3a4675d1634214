#include "capture/service/run/CaptureRun.h"

#include "capture/service/CaptureSession.h"

#include <QScopeGuard>
#include <thread>

using namespace std::chrono;

namespace {

// Qt's timers count whole milliseconds and may come up to one late, so the
// timer is set to come a little early and the tick sleeps the rest: ticks
// land within a fraction of a millisecond of the grid.
constexpr milliseconds early(1);
constexpr milliseconds longestSleep(3);

} // namespace

CaptureRun::CaptureRun(CaptureSession &session) : m_session(session)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_session.setRequestTimer([this] {
        CaptureSession::RequestPace pace;
        if (m_ticking) {
            pace.interval = m_grid.interval;
            pace.next = m_nextTick;
        }
        return pace;
    });
}

CaptureRun::~CaptureRun()
{
    stop();
    m_session.setRequestTimer({});
}

ErrorOr<void> CaptureRun::start(milliseconds interval, IfUnfinished ifUnfinished)
{
    m_timer.stop();
    m_ticking = false;
    if (ifUnfinished == IfUnfinished::CarryOn && !m_session.isCapturing()) {
        if (const std::optional<CaptureSession::Unfinished> unfinished = m_session.unfinishedRun()) {
            if (unfinished->whyNot.isEmpty())
                m_session.carryOnAtNextOpen(unfinished->run);
            else
                m_session.reportActionError(
                    QStringLiteral("The capture run into %1 that did not end with Stop cannot be carried on: %2. "
                                   "A new run starts.")
                        .arg(unfinished->run.file, unfinished->whyNot));
        }
    }
    if (!m_session.isCapturing() && !m_session.openCapture()) {
        m_running = false;
        return Error::fromText(m_session.driver() ? QStringLiteral("The capture could not be opened")
                                                  : QStringLiteral("No camera is connected"));
    }
    m_running = true;
    m_grid = {Clock::now(), std::max(interval, milliseconds(0))};
    if (m_grid.interval.count() > 0) {
        // The ticks go from the first frame's request, armed before it so
        // that however long it takes the grid holds.
        m_ticking = true;
        m_nextTick = m_grid.start + m_grid.interval;
        armForNextTick();
        request();
    }
    return {};
}

bool CaptureRun::snap()
{
    if (!m_running)
        return false;
    return request();
}

bool CaptureRun::stop()
{
    m_timer.stop();
    m_ticking = false;
    if (!std::exchange(m_running, false))
        return false;
    return m_session.closeCapture();
}

std::optional<CaptureRun::Clock::time_point> CaptureRun::nextTickAt() const
{
    if (!m_ticking)
        return std::nullopt;
    return m_nextTick;
}

RunStatus CaptureRun::status() const { return m_session.runStatus(); }

void CaptureRun::armForNextTick()
{
    const auto wait = floor<milliseconds>(m_nextTick - Clock::now()) - early;
    m_timer.start(std::max(wait, milliseconds(0)));
}

void CaptureRun::tick()
{
    if (!m_ticking)
        return;
    const auto woken = Clock::now();
    if (woken < m_nextTick) {
        if (m_nextTick - woken > longestSleep) {
            armForNextTick();
            return;
        }
        std::this_thread::sleep_until(m_nextTick);
    }
    // The next tick is armed before this one's request, so that the grid
    // holds however long the request takes.
    m_nextTick = m_grid.nextAfter(Clock::now());
    armForNextTick();
    request();
}

bool CaptureRun::request()
{
    // A request that waits for a picture runs no nested loop, but a
    // listener may: a tick that comes meanwhile is not run inside it.
    if (m_inRequest)
        return false;
    m_inRequest = true;
    const auto leave = qScopeGuard([this] { m_inRequest = false; });
    const bool added = m_session.captureFrame();
    if (m_requestListener)
        m_requestListener(added);
    return added;
}
