/*
 * Hands what the page asks to the session and the run. Start while running, and stop or snap while
 * not, do nothing.
 */
#include "lapse/LapseStatusSource.h"

#include "capture/service/CaptureSession.h"
#include "lapse/LapseOutput.h"
#include "lapse/LapseRun.h"

RunStatus LapseStatusSource::runStatus() const
{
    return m_session.runStatus();
}

Frame LapseStatusSource::latestFrame(quint64 *serial) const
{
    return m_session.lastFrameAdded(serial);
}

void LapseStatusSource::start()
{
    if (m_run.isRunning())
        return;
    m_output.line(QStringLiteral("Start asked on the status page."));
    m_stoppedFromThePage = false;
    if (const ErrorOr<void> started = m_run.start(); !started)
        m_output.line(QStringLiteral("No time lapse: %1.").arg(started.errorText()));
}

void LapseStatusSource::stop()
{
    if (!m_run.isRunning())
        return;
    // Set before the stop, because the run's finished listener reads it to decide whether the
    // program quits.
    m_stoppedFromThePage = true;
    m_run.stop(QStringLiteral("asked on the status page"));
}

void LapseStatusSource::snap()
{
    if (m_run.isRunning())
        m_run.snap();
}
