#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <map>

class CameraPreview;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The driver's source dialog: at its top the cameras the service can use;
// below, the live picture of the camera connected beside its controls
// (scrolled where they are many), applied to it as they change. Choosing
// another camera connects it at once, and its controls take the place of
// the last one's; one that cannot be connected leaves the one before (or
// none) shown, with its name. Lock fixes what the automatic modes found.
// Defaults puts every control back to its default; Cancel puts back the
// camera and the values the dialog opened with.
class SourceDialog : public QDialog {
public:
    // Connects a camera by its place in the list: the driver, or null when it
    // cannot be connected (after telling the user why).
    using Connect = std::function<CaptureDriver *(int index)>;

    SourceDialog(const QStringList &cameras, int current, CaptureDriver *driver, Connect connectCamera,
                 QWidget *parent = nullptr);

    // The widget that edits a control of the camera shown, by the control's id.
    QWidget *editor(std::uint32_t id) const;
    CaptureDriver *driver() const { return m_driver; }

    QComboBox *cameraBox;
    CameraPreview *preview;
    QPushButton *lockButton;
    QPushButton *defaultsButton;

protected:
    void done(int result) override;

private:
    void choose(int index);
    void showControls();
    // Shows the camera's values and which controls take effect now, after
    // a change that may move others (an automatic mode on or off).
    void refreshControls();
    void lock();
    void showLockable();
    void apply(std::uint32_t id, std::int64_t value);
    void putBack(const std::vector<ControlInfo> &opened);

    Connect m_connect;
    CaptureDriver *m_driver;
    int m_current;
    const int m_openedCamera;
    std::vector<ControlInfo> m_openedControls; // of the camera the dialog opened with
    std::vector<ControlInfo> m_shownControls;  // of the camera shown, as it was shown
    QScrollArea *m_scroll;
    QLabel *m_lockState;
    std::map<std::uint32_t, QWidget *> m_editors;
    std::map<std::uint32_t, std::function<void(std::int64_t)>> m_show;    // and apply
    std::map<std::uint32_t, std::function<void(std::int64_t)>> m_display; // only
};
