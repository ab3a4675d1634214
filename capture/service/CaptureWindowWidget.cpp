#include "capture/service/CaptureWindowWidget.h"

#include "capture/service/CaptureSettings.h"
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
#include <QWindow>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// How long a frame request waits at most for a picture.
constexpr auto frameTimeout = 2s;

} // namespace

CaptureWindowWidget::CaptureWindowWidget(QWidget *parent, int id)
    : QWidget(parent), m_id(id), m_captureFile(defaultCaptureFile()),
      m_encoderSettings(CaptureSettings::load().encoder())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Whether the picture can be seen follows the main window too.
    window()->installEventFilter(this);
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
    QString error;
    if (!connectCamera(drivers[index], &error)) {
        reportError(QStringLiteral("Cannot connect to %1: %2").arg(drivers[index].name, error));
        return FALSE;
    }
    return TRUE;
}

bool CaptureWindowWidget::connectCamera(const DriverEntry &entry, QString *error)
{
    std::unique_ptr<CaptureDriver> driver = entry.create();
    driver->setSetupToRestore(CaptureSettings::load().camera(entry.identity));
    if (!driver->connect(error))
        return false;
    m_driver = std::move(driver);
    m_storedSerial = 0;
    m_driver->setFrameListener([this] { onFrameArrived(); });
    m_driver->setLostListener([this](const QString &reason) {
        // Set on the streaming thread, before the gap can end, so that the
        // first frame after even the shortest gap is a key frame.
        m_keyFrameDue = true;
        QMetaObject::invokeMethod(this, [this, reason] { onCameraLost(reason); }, Qt::QueuedConnection);
    });
    return true;
}

BOOL CaptureWindowWidget::disconnectDriver()
{
    if (!m_driver)
        return FALSE;
    // A capture still open is finished with the frames taken so far.
    closeSingleFrameCapture();
    rememberSetup(Choice::Keep);
    m_driver.reset();
    update();
    return TRUE;
}

void CaptureWindowWidget::rememberSetup(Choice choice)
{
    CaptureSettings settings = CaptureSettings::load();
    settings.setEncoder(m_encoderSettings);
    // A camera in a gap has no controls to read: what it had stays kept.
    if (m_driver && !m_driver->isLost()) {
        settings.setCamera(m_driver->identity(), m_driver->currentSetup());
        if (choice == Choice::ThisCamera)
            settings.setChosenCamera(m_driver->identity());
    }
    // The store only saves the user setting things up again: a write that
    // fails is not worth a box.
    settings.save(nullptr);
}

BOOL CaptureWindowWidget::setOverlay(bool on)
{
    if (!m_driver)
        return FALSE;
    m_overlay = on;
    notePictureSeen();
    update();
    return TRUE;
}

void CaptureWindowWidget::notePictureSeen()
{
    const QWindow *shown = window()->windowHandle();
    const bool seen = m_overlay && isVisible() && !window()->isMinimized() && shown && shown->isExposed();
    if (seen && !m_pictureSeen)
        update();
    m_pictureSeen = seen;
}

bool CaptureWindowWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // The window's own handle is there once it is shown.
        if (watched == window() && window()->windowHandle())
            window()->windowHandle()->installEventFilter(this);
        [[fallthrough]];
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        // After Qt has dealt with it, so that the window's state is the new one.
        QMetaObject::invokeMethod(this, &CaptureWindowWidget::notePictureSeen, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void CaptureWindowWidget::showEvent(QShowEvent *)
{
    notePictureSeen();
}

void CaptureWindowWidget::hideEvent(QHideEvent *)
{
    notePictureSeen();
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
    // A camera in a gap still has its format; its frames come once it is back.
    if (!m_driver || m_capture)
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
    const auto timeout = std::max<std::chrono::milliseconds>(frameTimeout, 3 * period);
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    quint64 serial = 0;
    Frame frame = m_driver->frames().latest(&serial);
    // Never the frame an earlier request stored, nor one older than a
    // period; and a camera's picture that turns out damaged is passed by.
    if (frame.isNull() || serial == m_storedSerial ||
        QDateTime::currentMSecsSinceEpoch() - frame.takenMsSinceEpoch() > period.count() || !frame.make()) {
        do {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            frame = left.count() > 0 ? m_driver->frames().waitForNewer(left, &serial) : Frame();
        } while (!frame.isNull() && !frame.make());
    }
    if (!frame.isNull())
        m_storedSerial = serial;
    return frame;
}

BOOL CaptureWindowWidget::captureSingleFrame()
{
    // In a gap there is no picture to add, and the loss has been reported.
    if (!m_driver || !m_capture || m_driver->isLost())
        return FALSE;
    const Frame frame = freshFrame();
    if (frame.isNull()) {
        if (!m_driver->isLost())
            reportError(QStringLiteral("The camera gives no picture"));
        return FALSE;
    }
    m_lastFrameTakenMs = frame.takenMsSinceEpoch();
    if (m_keyFrameDue.exchange(false))
        m_capture->forceKeyFrame();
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
    const bool set = m_driver->setFormat(dialog.chosenFormat(), &error);
    rememberSetup(Choice::Keep);
    if (!set) {
        vcl::showErrorDialog(QStringLiteral("Cannot use that format: %1").arg(error));
        return FALSE;
    }
    return TRUE;
}

BOOL CaptureWindowWidget::showSourceDialog()
{
    // Open also with no camera connected, so that another can be chosen.
    const std::vector<DriverEntry> drivers = availableDrivers();
    if (drivers.empty())
        return FALSE;
    QStringList cameras;
    int current = -1;
    for (const DriverEntry &entry : drivers) {
        if (m_driver && !entry.identity.isEmpty() && entry.identity == m_driver->identity())
            current = int(cameras.size());
        cameras << (entry.place.isEmpty() ? entry.name : QStringLiteral("%1 (%2)").arg(entry.name, entry.place));
    }
    const auto connectOne = [this, &drivers](int index) -> CaptureDriver * {
        disconnectDriver();
        QString error;
        if (!connectCamera(drivers[size_t(index)], &error)) {
            vcl::showErrorDialog(QStringLiteral("Cannot connect to %1: %2").arg(drivers[size_t(index)].name, error));
            return nullptr;
        }
        return m_driver.get();
    };
    SourceDialog dialog(cameras, current, m_driver.get(), connectOne, window());
    if (vcl::execModal(dialog) != QDialog::Accepted)
        return FALSE;
    rememberSetup(Choice::ThisCamera);
    return TRUE;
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
    rememberSetup(Choice::Keep);
    return TRUE;
}

void CaptureWindowWidget::onFrameArrived()
{
    // A picture nobody would see wakes nobody: the frame is not even made.
    if (!m_pictureSeen)
        return;
    if (!m_repaintQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_repaintQueued = false;
                if (m_pictureSeen)
                    update();
            },
            Qt::QueuedConnection);
}

void CaptureWindowWidget::onCameraLost(const QString &reason)
{
    // The capture stays open: the driver looks for the camera, and the
    // frames go on into the same file once it is back.
    reportError(QStringLiteral("The camera was lost: %1. Capture goes on when it is back.").arg(reason));
    update();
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
    frame.showPreview(size, [&](const AVFrame &picture) {
        painter.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                          m_previewScaler.toImage(picture, size));
    });
}
