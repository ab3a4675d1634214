#pragma once

#include "outside/status/StatusPage.h"
#include "outside/status/StatusSource.h"

#include <memory>

class TForm1;

// The window's status page, where the service's store asks for one
// ([StatusPage] Listen in capture.ini): the run as the session tells it,
// and Start, Stop and Snap as presses of the window's own buttons, which
// do nothing while a button is disabled, as for the user. Made after the
// window has made its capture window, and gone before the window.
class WindowStatusPage : public StatusSource {
public:
    explicit WindowStatusPage(TForm1 &form);
    ~WindowStatusPage() override;

    // Where the page is served; empty where the store asks for none, or
    // it could not start (and the user was told why).
    QString url() const { return m_page ? m_page->url() : QString(); }

    RunStatus runStatus() const override;
    Frame latestFrame(quint64 *serial) const override;
    void start() override;
    void stop() override;
    void snap() override;

private:
    TForm1 &m_form;
    std::unique_ptr<StatusPage> m_page;
};
