#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class CaptureDriver;
class ImageScaler;

// A driver's live picture, for aiming and focusing a camera before a run:
// each new frame is drawn, scaled to fit with its shape kept, while the
// widget is shown.
//
// Everything here belongs to the user-interface thread, except the frame
// listener, which the driver's streaming thread calls: it touches only the
// shared atomics and posts the repaint to this thread.
class CameraPreview : public QWidget {
public:
    explicit CameraPreview(QWidget *parent = nullptr);
    ~CameraPreview() override;

    // The driver shown, or null for none.
    void setDriver(CaptureDriver *driver);
    // To be called for each new frame, on any thread; it may outlive the
    // widget.
    std::function<void()> frameListener() const;

    // The last picture drawn, and how many frames have been drawn.
    const QImage &picture() const { return m_picture; }
    quint64 picturesShown() const { return m_shown; }

    QSize sizeHint() const override { return {480, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Wake {
        std::atomic<bool> shown = false;
        std::atomic<bool> queued = false;
        CameraPreview *widget = nullptr; // the user-interface thread's
    };

    const std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
    CaptureDriver *m_driver = nullptr;
    std::unique_ptr<ImageScaler> m_scaler;
    QImage m_picture;
    quint64 m_serial = 0; // of the frame drawn last
    quint64 m_shown = 0;
};
