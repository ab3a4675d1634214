#include "ui/WindowStatusPage.h"

#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/window/CaptureWindowWidget.h"
#include "outside/status/PagePassword.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

namespace {

void press(vcl::SpeedButton *button)
{
    if (button->isEnabled())
        button->performClick();
}

} // namespace

WindowStatusPage::WindowStatusPage(TForm1 &form) : m_form(form)
{
    const CaptureSettings store = CaptureSettings::load();
    const QString address = store.statusPageAddress();
    if (address.isEmpty() || !m_form.CaptureWindow)
        return;
    QString problem;
    const std::optional<ListenAddress> listen = parseListenAddress(address, &problem);
    if (!listen) {
        reportToUser(QStringLiteral("No status page: capture.ini's Listen %1").arg(problem));
        return;
    }
    StatusPage::Options options;
    options.listen = *listen;
    options.passwordFile = store.statusPagePasswordFile();
    QString made;
    m_page = StatusPage::start(*this, options, &made, &problem);
    if (!m_page) {
        reportToUser(problem);
        return;
    }
    if (!made.isEmpty())
        reportToUser(QStringLiteral("The status page at %1 asks for the password %2, kept in %3. It is shown "
                                    "only this once.")
                         .arg(m_page->url(), made,
                              options.passwordFile.isEmpty() ? defaultPasswordFile() : options.passwordFile));
    m_form.CaptureWindow->session().addEventSink(m_page->eventSink());
}

WindowStatusPage::~WindowStatusPage() = default;

RunStatus WindowStatusPage::runStatus() const
{
    return m_form.CaptureWindow->session().runStatus();
}

Frame WindowStatusPage::latestFrame(quint64 *serial) const
{
    return m_form.CaptureWindow->session().lastFrameAdded(serial);
}

void WindowStatusPage::start()
{
    press(m_form.SpeedButton1);
}

void WindowStatusPage::stop()
{
    press(m_form.SpeedButton2);
}

void WindowStatusPage::snap()
{
    press(m_form.SpeedButton4);
}
