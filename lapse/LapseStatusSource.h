#pragma once

#include "outside/status/StatusSource.h"

class CaptureSession;
class LapseOutput;
class LapseRun;

// zemrak-lapse's run as its status page sees it. Stop from the page stops
// the run but not the program, which goes on serving the page until Start
// or a signal; whatever the page asks is said on the output too.
class LapseStatusSource : public StatusSource {
public:
    LapseStatusSource(CaptureSession &session, LapseRun &run, LapseOutput &output)
        : m_session(session), m_run(run), m_output(output)
    {
    }

    RunStatus runStatus() const override;
    Frame latestFrame(quint64 *serial) const override;
    void start() override;
    void stop() override;
    void snap() override;

    // Whether the run's last stop came from the page.
    bool stoppedFromThePage() const { return m_stoppedFromThePage; }

private:
    CaptureSession &m_session;
    LapseRun &m_run;
    LapseOutput &m_output;
    bool m_stoppedFromThePage = false;
};
