#include "lapse/LapseRun.h"

#include "capture/service/CaptureSession.h"
#include "capture/service/QuantityText.h"

#include <QDateTime>
#include <QStringList>
#include <thread>

using namespace std::chrono;

LapseRun::LapseRun(CaptureSession &session, Plan plan, LapseOutput &output)
    : m_session(session), m_plan(std::move(plan)), m_output(output)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LapseRun::onTimer);
    m_durationTimer.setSingleShot(true);
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_durationTimer, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("the run's %1 are over").arg(durationText(double(m_plan.duration->count()))));
    });
}

LapseRun::~LapseRun()
{
    m_session.setRequestSchedule({});
}

std::optional<LapseRun::Clock::time_point> LapseRun::nextTickAt() const
{
    if (!m_running)
        return std::nullopt;
    return m_nextTick;
}

bool LapseRun::start()
{
    // The camera learns when the next frame is due, so that it rests between
    // frames far apart from the first one on.
    m_session.setRequestSchedule([this] { return nextTickAt(); });
    if (!m_session.openCapture())
        return false;
    m_running = true;
    m_nextTick = Clock::now() + m_plan.interval;
    armForNextTick();
    if (m_plan.duration)
        m_durationTimer.start(duration_cast<milliseconds>(*m_plan.duration));
    m_output.line(QStringLiteral("Time lapse into %1: a frame every %2 from %3.")
                      .arg(m_session.captureFile(),
                           m_plan.interval < 1s ? QStringLiteral("%1 ms").arg(m_plan.interval.count())
                                                  : durationText(duration<double>(m_plan.interval).count()),
                           m_plan.camera));
    tick();
    return true;
}

void LapseRun::stop(const QString &why)
{
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    m_durationTimer.stop();
    m_output.endProgress();
    const quint64 stored = m_session.captureProgress() ? m_session.captureProgress()->framesStored : 0;
    m_output.line(QStringLiteral("Stopped (%1) after %2 frames taken, %3 stored so far in %4.")
                      .arg(why)
                      .arg(m_framesTaken)
                      .arg(stored)
                      .arg(m_session.captureFile()));
    m_session.closeCapture();
    if (onFinished)
        onFinished();
}

// Qt's timers count whole milliseconds and may come up to one late, so the
// timer is set to come a little early and the rest is slept: frames are
// asked for within a fraction of a millisecond of the grid.
constexpr milliseconds early(1);
constexpr milliseconds longestSleep(3);

void LapseRun::armForNextTick()
{
    const auto wait = floor<milliseconds>(m_nextTick - Clock::now()) - early;
    m_timer.start(std::max(wait, milliseconds(0)));
}

void LapseRun::onTimer()
{
    const auto woken = Clock::now();
    if (woken < m_nextTick) {
        if (m_nextTick - woken > longestSleep) {
            armForNextTick();
            return;
        }
        std::this_thread::sleep_until(m_nextTick);
    }
    // The grid holds however long a frame request takes: ticks missed while
    // one ran are not made up, the next comes on the grid.
    m_nextTick += m_plan.interval;
    const auto now = Clock::now();
    if (m_nextTick <= now)
        m_nextTick += m_plan.interval * ((now - m_nextTick) / m_plan.interval + 1);
    armForNextTick();
    tick();
}

void LapseRun::tick()
{
    if (m_session.captureFrame())
        ++m_framesTaken;
    // Whether frames are going into the file, and why not, as it changes.
    const QString notRecording = m_session.notRecordingText();
    if (notRecording != m_notRecording) {
        m_output.line(notRecording.isEmpty() ? QStringLiteral("Recording again.") : notRecording);
        m_notRecording = notRecording;
    }
    if (m_session.runScheduleEnded()) {
        stop(QStringLiteral("the schedule's end"));
        return;
    }
    if (m_plan.frames && m_framesTaken >= *m_plan.frames) {
        stop(QStringLiteral("%1 frames taken").arg(*m_plan.frames));
        return;
    }
    showProgress();
}

void LapseRun::showProgress()
{
    const QString text = progressText();
    if (m_output.kind() == LapseOutput::Kind::Terminal) {
        m_output.progress(text);
        return;
    }
    // In a log, a line an hour says the run is alive and how it goes.
    const int hour = QDateTime::currentDateTime().time().hour();
    if (m_lastSummaryHour >= 0 && hour != m_lastSummaryHour)
        m_output.line(text);
    m_lastSummaryHour = hour;
}

QString LapseRun::progressText() const
{
    QStringList parts;
    const std::optional<SingleFrameCapture::Progress> p = m_session.captureProgress();
    const quint64 stored = p ? p->framesStored : 0;
    parts << (stored == 1 ? QStringLiteral("1 frame stored") : QStringLiteral("%1 frames stored").arg(stored));
    if (p) {
        parts << bytesText(double(p->fileBytes));
        if (p->roomLeft) {
            QString disk = QStringLiteral("%1 left").arg(bytesText(double(*p->roomLeft)));
            if (stored > 0 && p->fileBytes > 0) {
                const double perFrame = double(p->fileBytes) / double(stored);
                const double seconds = double(*p->roomLeft) / perFrame * duration<double>(m_plan.interval).count();
                disk += QStringLiteral(" (%1)").arg(durationText(seconds));
            }
            parts << disk;
        }
    }
    if (!m_notRecording.isEmpty())
        parts << m_notRecording;
    else if (m_running) {
        const auto wall = QDateTime::currentDateTime().addMSecs(
            duration_cast<milliseconds>(m_nextTick - Clock::now()).count());
        parts << QStringLiteral("next frame %1").arg(wall.toString(QStringLiteral("HH:mm:ss")));
    }
    return parts.join(QStringLiteral(", "));
}
