#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <QDialog>
#include <functional>
#include <map>

class QPushButton;

// The driver's source dialog: every control the driver lists, applied to the
// driver as it changes. Defaults puts every control back to its default;
// Cancel puts back the values the dialog opened with.
class SourceDialog : public QDialog {
public:
    explicit SourceDialog(CaptureDriver &driver, QWidget *parent = nullptr);

    // The widget that edits a control, by the control's id.
    QWidget *editor(std::uint32_t id) const;
    QPushButton *defaultsButton;

protected:
    void done(int result) override;

private:
    void apply(std::uint32_t id, std::int64_t value);

    CaptureDriver &m_driver;
    std::vector<ControlInfo> m_opened;
    std::map<std::uint32_t, QWidget *> m_editors;
    std::map<std::uint32_t, std::function<void(std::int64_t)>> m_show;
};
