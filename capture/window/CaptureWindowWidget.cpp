#include "capture/window/CaptureWindowWidget.h"

#include "capture/window/dialogs/SetupDialogs.h"
#include "capture/window/ServiceNotice.h"
#include "capture/service/picture/ImageScaler.h"

#include <QFile>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWindow>

CaptureWindowWidget::CaptureWindowWidget(QWidget *parent, int id)
    : QWidget(parent), m_id(id), m_previewScaler(std::make_unique<ImageScaler>(ImageScaler::Filter::Fast))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_session.setFrameListener([this] { onFrameArrived(); });
    m_session.setPictureChangedListener([this] { update(); });
    // Whether the picture can be seen follows the main window too.
    window()->installEventFilter(this);
    // The notices go over the display area, where the picture is, and stay
    // clear of the toolbar and the menus.
    m_previousReporter = setErrorReporter([host = QPointer<QWidget>(parent ? parent : this)](const Notice &notice) {
        if (host)
            ServiceNotice::show(host, notice);
    });
}

CaptureWindowWidget::~CaptureWindowWidget()
{
    // What the service says once this window is gone (a file finished late)
    // goes where it went before, in the end to the terminal.
    setErrorReporter(std::move(m_previousReporter));
    // The session goes first of the members: it finishes a capture still
    // open and stops the driver's thread while everything its listeners
    // reach is here.
}

LRESULT CaptureWindowWidget::message(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
        return m_session.connectDriver(wParam) ? TRUE : FALSE;
    case WM_CAP_DRIVER_DISCONNECT:
        return m_session.disconnectDriver() ? TRUE : FALSE;
    case WM_CAP_SET_OVERLAY:
        return setOverlay(wParam != 0);
    case WM_CAP_FILE_SET_CAPTURE_FILE: {
        const auto *path = reinterpret_cast<const char *>(lParam);
        return path && *path && m_session.setCaptureFile(QFile::decodeName(path)) ? TRUE : FALSE;
    }
    case WM_CAP_SINGLE_FRAME_OPEN:
        return m_session.openCapture() ? TRUE : FALSE;
    case WM_CAP_SINGLE_FRAME:
        return m_session.captureFrame() ? TRUE : FALSE;
    case WM_CAP_SINGLE_FRAME_CLOSE:
        return m_session.closeCapture() ? TRUE : FALSE;
    case WM_CAP_DLG_VIDEOFORMAT:
        return runFormatDialog(m_session, window()) ? TRUE : FALSE;
    case WM_CAP_DLG_VIDEOSOURCE:
        return runSourceDialog(m_session, window()) ? TRUE : FALSE;
    case WM_CAP_DLG_VIDEOCOMPRESSION:
        return runCompressionDialog(m_session, window()) ? TRUE : FALSE;
    case WM_CAP_DLG_SCHEDULE:
        return runScheduleDialog(m_session, window()) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

bool CaptureWindowWidget::event(QEvent *event)
{
    // The tooltip says how the capture goes, asked for only when shown.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_session.statusText(), this);
        return true;
    }
    return QWidget::event(event);
}

BOOL CaptureWindowWidget::setOverlay(bool on)
{
    if (!m_session.driver())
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
    m_session.setPictureSeen(seen);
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

void CaptureWindowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    paintPicture(painter);
    paintNotRecording(painter);
}

void CaptureWindowWidget::paintPicture(QPainter &painter)
{
    if (!m_overlay || !m_session.driver())
        return;
    const Frame frame = m_session.driver()->frames().latest();
    if (frame.isNull())
        return;
    // Keep the picture's shape; bars fill the rest.
    QSize size(frame.width(), frame.height());
    size.scale(this->size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    frame.showPreview(size, [&](const AVFrame &picture) {
        painter.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                          m_previewScaler->toImage(picture, size));
    });
}

void CaptureWindowWidget::paintNotRecording(QPainter &painter)
{
    // A picture that moves and a Frame Count that climbs look like a run
    // that works: while frames are not being stored, a band over the
    // picture says so and why, for as long as it is true.
    QString text = m_session.notRecordingText();
    if (text.isEmpty())
        return;
    if (const auto progress = m_session.captureProgress())
        text += QStringLiteral("\n%1 stored so far")
                    .arg(progress->framesStored == 1 ? QStringLiteral("1 frame")
                                                     : QStringLiteral("%1 frames").arg(progress->framesStored));
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    constexpr int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    const QRect room = rect().adjusted(4, 4, -4, -4);
    const QRect words = painter.boundingRect(room.adjusted(6, 4, -6, 0), flags, text);
    const QRect band(room.left(), room.top(), room.width(), std::min(room.height(), words.height() + 8));
    painter.fillRect(band, QColor(176, 0, 0, 230));
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(6, 4, -6, -4), flags, text);
}
