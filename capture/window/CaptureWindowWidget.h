#pragma once

#include "capture/window/CaptureMessages.h"
#include "capture/service/CaptureSession.h"
#include "capture/service/ErrorReporter.h"

#include <QWidget>
#include <atomic>
#include <memory>

class ImageScaler;
class QPainter;

// The capture window: receives the capture operations through its one message
// entry and hands them to its capture session, and shows the connected
// driver's picture while overlay is on. While it lives, what the service
// tells the user is shown as a notice over its parent (see ServiceNotice).
//
// Everything here belongs to the user-interface thread, except the frame
// listener, which the driver's streaming thread calls; it touches nothing
// but m_pictureSeen and m_repaintQueued and posts the repaint to this thread.
class CaptureWindowWidget : public QWidget {
public:
    CaptureWindowWidget(QWidget *parent, int id);
    ~CaptureWindowWidget() override;

    LRESULT message(UINT message, WPARAM wParam, LPARAM lParam);

    int id() const { return m_id; }
    CaptureSession &session() { return m_session; }
    CaptureDriver *driver() const { return m_session.driver(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BOOL setOverlay(bool on);
    void paintPicture(QPainter &painter);
    void paintNotRecording(QPainter &painter);
    void onFrameArrived();
    void notePictureSeen();

    int m_id;
    bool m_overlay = false;
    // Whether a picture shown now would be seen: overlay on, this window
    // shown, the main window neither minimised nor hidden. Read by the
    // streaming thread, which wakes this one only then.
    std::atomic<bool> m_pictureSeen = false;
    std::atomic<bool> m_repaintQueued = false;
    std::unique_ptr<ImageScaler> m_previewScaler;
    ErrorReporter m_previousReporter;
    CaptureSession m_session; // last: its driver's thread stops before the rest goes
};
