#include "capture/service/CaptureWindowWidget.h"

#include "capture/service/dialogs/CompressionDialog.h"
#include "capture/service/DefaultCaptureFile.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/dialogs/FormatDialog.h"
#include "capture/service/dialogs/SourceDialog.h"
#include "ui/vcl/Dialogs.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// How long a frame request waits at most for a picture.
constexpr auto frameTimeout = 2s;

} // namespace

CaptureWindowWidget::CaptureWindowWidget(QWidget *parent, int id)
    : QWidget(parent), m_id(id), m_captureFile(defaultCaptureFile())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CaptureWindowWidget::~CaptureWindowWidget()
{
    closeSingleFrameCapture();
    // Stops the streaming thread before anything it could reach goes away.
    m_driver.reset();
}

LRESULT CaptureWindowWidget::message(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
        return connectDriver(wParam);
    case WM_CAP_DRIVER_DISCONNECT:
        return disconnectDriver();
    case WM_CAP_SET_OVERLAY:
        return setOverlay(wParam != 0);
    case WM_CAP_FILE_SET_CAPTURE_FILE:
        return setCaptureFile(reinterpret_cast<const char *>(lParam));
    case WM_CAP_SINGLE_FRAME_OPEN:
        return openSingleFrameCapture();
    case WM_CAP_SINGLE_FRAME:
        return captureSingleFrame();
    case WM_CAP_SINGLE_FRAME_CLOSE:
        return closeSingleFrameCapture();
    case WM_CAP_DLG_VIDEOFORMAT:
        return showFormatDialog();
    case WM_CAP_DLG_VIDEOSOURCE:
        return showSourceDialog();
    case WM_CAP_DLG_VIDEOCOMPRESSION:
        return showCompressionDialog();
    default:
        return FALSE;
    }
}

BOOL CaptureWindowWidget::connectDriver(WPARAM index)
{
    disconnectDriver();
    std::vector<DriverEntry> drivers = availableDrivers();
    if (index >= drivers.size())
        return FALSE;
    std::unique_ptr<CaptureDriver> driver = drivers[index].create();
    QString error;
    if (!driver->connect(&error)) {
        reportError(QStringLiteral("Cannot connect to %1: %2").arg(drivers[index].name, error));
        return FALSE;
    }
    m_driver = std::move(driver);
    m_storedSerial = 0;
    m_driver->setFrameListener([this] { onFrameArrived(); });
    m_driver->setLostListener([this](const QString &reason) {
        QMetaObject::invokeMethod(this, [this, reason] { onCameraLost(reason); }, Qt::QueuedConnection);
    });
    return TRUE;
}

BOOL CaptureWindowWidget::disconnectDriver()
{
    if (!m_driver)
        return FALSE;
    // A capture still open is finished with the frames taken so far.
    closeSingleFrameCapture();
    m_driver.reset();
    update();
    return TRUE;
}

BOOL CaptureWindowWidget::setOverlay(bool on)
{
    if (!m_driver)
        return FALSE;
    m_overlay = on;
    update();
    return TRUE;
}

BOOL CaptureWindowWidget::setCaptureFile(const char *path)
{
    if (!path || !*path)
        return FALSE;
    // The capture is made as a new file at Start; an existing one is kept
    // then. So the question is only whether one could be made there.
    const QString name = QFile::decodeName(path);
    if (!DurableFile::canCreate(name))
        return FALSE;
    m_captureFile = name;
    return TRUE;
}

BOOL CaptureWindowWidget::openSingleFrameCapture()
{
    // A lost camera gives no frames: the last file stays as it is.
    if (!m_driver || m_capture || m_driver->isLost())
        return FALSE;
    const VideoFormat format = m_driver->format();
    EncoderSettings settings = m_encoderSettings;
    settings.width = format.width;
    settings.height = format.height;
    m_errorShown = false;
    // The writer creates the file and says so should it fail; its words
    // reach the user from this thread.
    m_capture = std::make_unique<SingleFrameCapture>(m_captureFile, settings, [this](const QString &text) {
        QMetaObject::invokeMethod(this, [this, text] { reportError(text); }, Qt::QueuedConnection);
    });
    m_sleepInhibitor.hold();
    return TRUE;
}

Frame CaptureWindowWidget::freshFrame()
{
    const double rate = m_driver->format().framesPerSecond;
    const std::chrono::milliseconds period(rate > 0 ? qint64(std::ceil(1000 / rate)) : 1000);
    quint64 serial = 0;
    Frame frame = m_driver->frames().latest(&serial);
    // Never the frame an earlier request stored, nor one older than a period.
    if (frame.isNull() || serial == m_storedSerial ||
        QDateTime::currentMSecsSinceEpoch() - frame.takenMsSinceEpoch() > period.count())
        frame = m_driver->frames().waitForNewer(std::max<std::chrono::milliseconds>(frameTimeout, 3 * period), &serial);
    if (!frame.isNull())
        m_storedSerial = serial;
    return frame;
}

BOOL CaptureWindowWidget::captureSingleFrame()
{
    if (!m_driver || !m_capture || m_driver->isLost())
        return FALSE;
    const Frame frame = freshFrame();
    if (frame.isNull()) {
        reportError(QStringLiteral("The camera gives no picture"));
        return FALSE;
    }
    m_lastFrameTakenMs = frame.takenMsSinceEpoch();
    m_capture->addFrame(frame);
    return TRUE;
}

BOOL CaptureWindowWidget::closeSingleFrameCapture()
{
    if (!m_capture)
        return FALSE;
    // Every frame asked for is written before the file is finished.
    const bool finished = m_capture->close();
    m_capture.reset();
    m_sleepInhibitor.release();
    return finished ? TRUE : FALSE;
}

void CaptureWindowWidget::drainCapture()
{
    if (m_capture)
        m_capture->drain();
}

// The dialogs are modal in the usual way, so time-lapse ticks go on while one
// is open. Only disconnectDriver drops the driver, and no tick does that, so
// it is still there when a dialog closes.

BOOL CaptureWindowWidget::showFormatDialog()
{
    if (!m_driver)
        return FALSE;
    FormatDialog dialog(m_driver->formatOptions(), m_driver->format(), m_encoderSettings.framesPerSecond, window());
    if (vcl::execModal(dialog) != QDialog::Accepted)
        return FALSE;
    // A capture already open keeps its size and rate; its frames are scaled.
    m_encoderSettings.framesPerSecond = dialog.playbackRate();
    QString error;
    if (!m_driver->setFormat(dialog.chosenFormat(), &error)) {
        vcl::showErrorDialog(QStringLiteral("Cannot use that format: %1").arg(error));
        return FALSE;
    }
    return TRUE;
}

BOOL CaptureWindowWidget::showSourceDialog()
{
    if (!m_driver)
        return FALSE;
    SourceDialog dialog(*m_driver, window());
    return vcl::execModal(dialog) == QDialog::Accepted ? TRUE : FALSE;
}

BOOL CaptureWindowWidget::showCompressionDialog()
{
    if (!m_driver)
        return FALSE;
    CompressionDialog dialog(m_encoderSettings, window());
    if (vcl::execModal(dialog) != QDialog::Accepted)
        return FALSE;
    m_encoderSettings.codec = dialog.codec();
    m_encoderSettings.quality = dialog.quality();
    return TRUE;
}

void CaptureWindowWidget::onFrameArrived()
{
    if (!m_repaintQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_repaintQueued = false;
                if (m_overlay && isVisible())
                    update();
            },
            Qt::QueuedConnection);
}

void CaptureWindowWidget::onCameraLost(const QString &reason)
{
    const QString path = m_capture ? m_capture->path() : QString();
    closeSingleFrameCapture();
    QString text = QStringLiteral("The camera was lost: %1.").arg(reason);
    if (!path.isEmpty())
        text += QStringLiteral(" %1 holds the frames taken until then.").arg(path);
    reportError(text);
}

void CaptureWindowWidget::reportError(const QString &text)
{
    if (m_errorShown)
        return;
    m_errorShown = true;
    QTimer::singleShot(0, this, [text] { vcl::showErrorDialog(text); });
}

void CaptureWindowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_overlay || !m_driver)
        return;
    const Frame frame = m_driver->frames().latest();
    if (frame.isNull())
        return;
    // Keep the picture's shape; bars fill the rest.
    QSize size(frame.width(), frame.height());
    size.scale(this->size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    const QImage picture = m_previewScaler.toImage(frame.preview(), size);
    painter.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), picture);
}
