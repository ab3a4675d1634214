/*
 * Paints a driver's newest frame, letterboxed, and lets the streaming thread ask for repaints
 * through a small shared Wake block. The listener posts a queued call to the application object,
 * that call runs update() on the user-interface thread, and paintEvent then fetches the latest
 * frame itself. The listener owns a share of Wake, not the widget, so after the destructor has
 * nulled the pointer a late call finds nothing to update.
 */
#include "capture/window/dialogs/CameraPreview.h"

#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/picture/ImageScaler.h"

#include <QCoreApplication>
#include <QPainter>

CameraPreview::CameraPreview(QWidget *parent)
    : QWidget(parent), m_scaler(std::make_unique<ImageScaler>(ImageScaler::Filter::Fast))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(400, 300);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Camera picture"));
    m_wake->widget = this;
}

CameraPreview::~CameraPreview() { m_wake->widget = nullptr; }

void CameraPreview::setDriver(CaptureDriver *driver)
{
    // The driver is not owned and paintEvent calls into it, so null has to be set here before the
    // driver is destroyed.
    m_driver = driver;
    m_picture = QImage();
    update();
}

std::function<void()> CameraPreview::frameListener() const
{
    return [wake = m_wake] {
        // A picture nobody sees wakes nobody; one repaint waits at a time.
        if (!wake->shown || wake->queued.exchange(true))
            return;
        QMetaObject::invokeMethod(
            qApp,
            [wake] {
                // Cleared before the repaint, so that a frame arriving from here on can queue
                // another.
                wake->queued = false;
                if (wake->widget)
                    wake->widget->update();
            },
            Qt::QueuedConnection);
    };
}

void CameraPreview::showEvent(QShowEvent *)
{
    m_wake->shown = true;
    // Frames that came while hidden woke nobody.
    update();
}

void CameraPreview::hideEvent(QHideEvent *) { m_wake->shown = false; }

void CameraPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    quint64 serial = 0;
    const Frame frame = m_driver ? m_driver->frames().latest(&serial) : Frame();
    if (frame.isNull()) {
        painter.setPen(Qt::lightGray);
        painter.drawText(rect(), Qt::AlignCenter,
                         m_driver ? QStringLiteral("Waiting for a picture") : QStringLiteral("No camera"));
        return;
    }
    // Keep the picture's shape; bars fill the rest.
    QSize size(frame.width(), frame.height());
    // For example, 640 × 480 in a 400 × 400 widget becomes 400 × 300, with bars of 50 above and
    // below.
    size.scale(this->size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    frame.showPreview(size, [&](const AVFrame &picture) { m_picture = m_scaler->toImage(picture, size); });
    painter.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), m_picture);
    // A repaint of the same frame, after a resize for instance, is not counted again.
    if (serial != m_serial) {
        m_serial = serial;
        ++m_shown;
    }
}
