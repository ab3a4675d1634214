#include "capture/window/ServiceNotice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

ServiceNotice::Observer &observer()
{
    static ServiceNotice::Observer installed;
    return installed;
}

constexpr int margin = 4;
// The one name a notice has among its host's children.
const QString noticeName = QStringLiteral("ServiceNotice");

} // namespace

ServiceNotice::ServiceNotice(QWidget *host)
    : QFrame(host), m_text(new QLabel(this)), m_close(new QToolButton(this))
{
    setObjectName(noticeName);
    // A notice that took the focus could swallow the key or click meant for
    // the window; it has nothing to type into.
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 244, 206));
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::ButtonText, Qt::black);
    setPalette(colours);
    setAccessibleName(QStringLiteral("Capture notice"));

    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setToolTip(QStringLiteral("Close this notice"));
    m_close->setAccessibleName(QStringLiteral("Close this notice"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QToolButton::clicked, this, &ServiceNotice::putAway);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 2, 4);
    row->addWidget(m_text, 1);
    row->addWidget(m_close, 0, Qt::AlignTop);

    m_endedTimer.setSingleShot(true);
    connect(&m_endedTimer, &QTimer::timeout, this, &ServiceNotice::putAway);
    // It keeps to the foot of its host as the window is resized.
    host->installEventFilter(this);
}

void ServiceNotice::show(QWidget *host, const Notice &notice)
{
    ServiceNotice *shown = shownIn(host);
    if (notice.ended && (!shown || shown->m_topic != notice.topic))
        return;
    if (!shown)
        shown = new ServiceNotice(host);
    shown->take(notice);
    if (const Observer &watching = observer())
        watching(notice);
}

ServiceNotice *ServiceNotice::shownIn(const QWidget *host)
{
    // One closed is on its way out: it no longer counts as shown.
    for (QFrame *frame : host->findChildren<QFrame *>(noticeName, Qt::FindDirectChildrenOnly))
        if (!frame->isHidden())
            return static_cast<ServiceNotice *>(frame);
    return nullptr;
}

QString ServiceNotice::text() const { return m_text->text(); }

ServiceNotice::Observer ServiceNotice::setObserver(Observer observer)
{
    return std::exchange(::observer(), std::move(observer));
}

void ServiceNotice::take(const Notice &notice)
{
    m_text->setText(notice.text);
    m_topic = notice.topic;
    m_ended = notice.ended;
    if (m_ended)
        m_endedTimer.start(endedShownFor);
    else
        m_endedTimer.stop();
    place();
    QFrame::show();
    raise();
}

void ServiceNotice::place()
{
    const QWidget *host = parentWidget();
    const int width = std::max(0, host->width() - 2 * margin);
    const int height = std::min(heightForWidth(width), std::max(0, host->height() - 2 * margin));
    setGeometry(margin, host->height() - margin - height, width, height);
}

bool ServiceNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

void ServiceNotice::mousePressEvent(QMouseEvent *)
{
    // Read and put away with one click, like a tooltip.
    putAway();
}

void ServiceNotice::putAway()
{
    // Hidden at once, so that a notice told before it is deleted is shown
    // anew rather than taken by this one.
    hide();
    deleteLater();
}
