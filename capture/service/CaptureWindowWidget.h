#pragma once

#include "capture/vfw.h"
#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/SingleFrameCapture.h"
#include "capture/service/SleepInhibitor.h"

#include <QWidget>
#include <atomic>
#include <memory>

// The capture window: receives the capture operations through its one message
// entry, shows the connected driver's picture while overlay is on, and writes
// single-frame captures.
//
// Everything here belongs to the user-interface thread, except the driver's
// streaming thread, which only calls the frame and lost listeners; those
// touch nothing but m_pictureSeen, m_repaintQueued and m_keyFrameDue and
// post the work to this thread.
class CaptureWindowWidget : public QWidget {
public:
    CaptureWindowWidget(QWidget *parent, int id);
    ~CaptureWindowWidget() override;

    LRESULT message(UINT message, WPARAM wParam, LPARAM lParam);

    int id() const { return m_id; }
    CaptureDriver *driver() const { return m_driver.get(); }
    QString captureFile() const { return m_captureFile; }
    const EncoderSettings &encoderSettings() const { return m_encoderSettings; }
    bool isCapturing() const { return m_capture != nullptr; }
    // When the frame that the last frame request added was taken.
    qint64 lastFrameTakenMs() const { return m_lastFrameTakenMs; }
    // Waits until every frame asked for so far is in the capture file, or
    // failed. For tests and benchmarks.
    void drainCapture();
    const SleepInhibitor &sleepInhibitor() const { return m_sleepInhibitor; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BOOL connectDriver(WPARAM index);
    BOOL disconnectDriver();
    // Connects a camera with its kept setup; on failure says why.
    bool connectCamera(const DriverEntry &entry, QString *error);
    // Keeps the connected camera's setup and the encoder in the service's
    // store; ThisCamera also makes the camera the one chosen.
    enum class Choice { Keep, ThisCamera };
    void rememberSetup(Choice choice);
    BOOL setOverlay(bool on);
    BOOL setCaptureFile(const char *path);
    BOOL openSingleFrameCapture();
    BOOL captureSingleFrame();
    BOOL closeSingleFrameCapture();
    BOOL showFormatDialog();
    BOOL showSourceDialog();
    BOOL showCompressionDialog();

    void onFrameArrived();
    void notePictureSeen();
    void onCameraLost(const QString &reason);
    // The newest frame, if it was taken at most one frame period ago and no
    // earlier request stored it; else the next one the camera gives.
    Frame freshFrame();
    // Shows one error box once the current handler is done, never nested
    // inside it; at most one per capture.
    void reportError(const QString &text);

    int m_id;
    std::unique_ptr<CaptureDriver> m_driver;
    bool m_overlay = false;
    // Whether a picture shown now would be seen: overlay on, this window
    // shown, the main window neither minimised nor hidden. Read by the
    // streaming thread, which wakes this one only then.
    std::atomic<bool> m_pictureSeen = false;
    std::atomic<bool> m_repaintQueued = false;
    ImageScaler m_previewScaler{ImageScaler::Filter::Fast};

    QString m_captureFile;
    EncoderSettings m_encoderSettings;
    std::unique_ptr<SingleFrameCapture> m_capture;
    bool m_errorShown = false;
    qint64 m_lastFrameTakenMs = 0;
    quint64 m_storedSerial = 0; // of the frame the last request stored
    SleepInhibitor m_sleepInhibitor;
    std::atomic<bool> m_keyFrameDue = false; // the camera was lost since the last frame added
};
