#include "lapse/LapseRun.h"

#include "capture/service/CaptureSession.h"
#include "capture/service/QuantityText.h"

#include <QDateTime>
#include <QStringList>

using namespace std::chrono;

LapseRun::LapseRun(CaptureSession &session, Plan plan, LapseOutput &output)
    : m_session(session), m_plan(std::move(plan)), m_output(output), m_run(session)
{
    m_durationTimer.setSingleShot(true);
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_durationTimer, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("the run's %1 are over").arg(durationText(double(m_plan.duration->count()))));
    });
    m_run.setRequestListener([this](bool added) { afterRequest(added); });
}

ErrorOr<void> LapseRun::start()
{
    m_output.line(QStringLiteral("Time lapse into %1: a frame every %2 from %3.")
                      .arg(m_session.captureFile(),
                           m_plan.interval < 1s ? QStringLiteral("%1 ms").arg(m_plan.interval.count())
                                                : durationText(duration<double>(m_plan.interval).count()),
                           m_plan.camera));
    m_running = true;
    if (m_plan.duration)
        m_durationTimer.start(duration_cast<milliseconds>(*m_plan.duration));
    // The first frame is taken here, and may be the run's last. A run of
    // this file that a kill or a power cut left unfinished goes on in it.
    if (ErrorOr<void> started = m_run.start(m_plan.interval, CaptureRun::IfUnfinished::CarryOn); !started) {
        m_running = false;
        m_durationTimer.stop();
        return started;
    }
    return {};
}

void LapseRun::stop(const QString &why)
{
    if (!std::exchange(m_running, false))
        return;
    m_durationTimer.stop();
    m_output.endProgress();
    const RunStatus status = m_run.status();
    m_output.line(QStringLiteral("Stopped (%1) after %2 frames taken, %3 stored so far in %4.")
                      .arg(why)
                      .arg(m_framesTaken)
                      .arg(status.framesStored)
                      .arg(m_session.captureFile()));
    m_run.stop();
    if (onFinished)
        // After the request that may have called this has returned.
        QTimer::singleShot(0, this, [this] { onFinished(); });
}

void LapseRun::afterRequest(bool added)
{
    if (!m_running)
        return;
    if (added)
        ++m_framesTaken;
    if (onRequest)
        onRequest(added);
    const RunStatus status = m_run.status();
    // Whether frames are going into the file, and why not, as it changes.
    if (status.notRecording != m_notRecording) {
        m_output.line(status.notRecording.isEmpty() ? QStringLiteral("Recording again.") : status.notRecording);
        m_notRecording = status.notRecording;
    }
    if (m_session.runScheduleEnded()) {
        stop(QStringLiteral("the schedule's end"));
        return;
    }
    if (m_plan.frames && m_framesTaken >= *m_plan.frames) {
        stop(QStringLiteral("%1 frames taken").arg(*m_plan.frames));
        return;
    }
    showProgress(status);
}

void LapseRun::showProgress(const RunStatus &status)
{
    const QString text = progressText(status);
    if (m_output.kind() == LapseOutput::Kind::Terminal) {
        m_output.progress(text);
        return;
    }
    // In a log, a line an hour says the run is alive and how it goes, with
    // no wake-up of its own: it comes with the first request of the hour.
    const int hour = QDateTime::currentDateTime().time().hour();
    if (m_lastSummaryHour >= 0 && hour != m_lastSummaryHour)
        m_output.line(text);
    m_lastSummaryHour = hour;
}

QString progressText(const RunStatus &status)
{
    QStringList parts;
    parts << (status.framesStored == 1 ? QStringLiteral("1 frame stored")
                                       : QStringLiteral("%1 frames stored").arg(status.framesStored));
    parts << bytesText(double(status.fileBytes));
    if (status.diskLeft) {
        QString disk = QStringLiteral("%1 left").arg(bytesText(double(*status.diskLeft)));
        if (status.secondsToFloor)
            disk += QStringLiteral(" (%1)").arg(durationText(*status.secondsToFloor));
        parts << disk;
    }
    if (!status.notRecording.isEmpty())
        parts << status.notRecording;
    else if (status.nextFrame)
        parts << QStringLiteral("next frame %1").arg(status.nextFrame->toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    return parts.join(QStringLiteral(", "));
}
