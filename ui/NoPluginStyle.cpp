/*
 * Puts off or replaces the picture loading that the base style would do. Group box frames are
 * drawn with a pixmap made from raw pixels, either directly or by placing it in the pixmap cache
 * before the base style draws. Requests for the extension arrows get an icon whose engine asks the
 * base style for the real one when it is first painted or measured. Everything else goes straight
 * to the base style.
 */
#include "ui/NoPluginStyle.h"

#include "ui/RawPicture.h"

#include <qdrawutil.h>
#include <QGroupBox>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QStyleOption>

namespace {

// Fetches the style's icon on its first use and passes every call on to it.
class DeferredIcon : public QIconEngine {
public:
    DeferredIcon(QStyle *style, QStyle::StandardPixmap which) : m_style(style), m_which(which) {}

    // The copy takes along the real icon if it has been fetched already.
    QIconEngine *clone() const override { return new DeferredIcon(*this); }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return real().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return real().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return real().availableSizes(mode, state);
    }
    // Answered without calling real(), since a mere test for an empty icon would otherwise fetch
    // it.
    bool isNull() override { return false; }

private:
    const QIcon &real()
    {
        // The guarded pointer turns null if the style is destroyed first; an icon not yet fetched
        // then stays empty.
        if (m_real.isNull() && m_style)
            m_real = m_style->standardIcon(m_which);
        return m_real;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    QIcon m_real;
};

const QPixmap &groupBoxFrame()
{
    // Made on the first call and kept, even when the resource gave a null picture; drawPrimitive
    // then leaves the frame to the base style.
    static const QPixmap frame = QPixmap::fromImage(rawPicture(QStringLiteral(":/frames/fusion_groupbox.rgba")));
    return frame;
}

} // namespace

bool NoPluginStyle::baseIsFusion() const { return baseStyle()->name().compare(u"fusion", Qt::CaseInsensitive) == 0; }

void NoPluginStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    if (element != PE_FrameGroupBox || !baseIsFusion() || groupBoxFrame().isNull())
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Fusion's own drawing in Qt 6.4, with the same picture.
    constexpr int groupBoxTopMargin = 3;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    // A box without title or check mark starts its frame 3 pixels down. Otherwise the taller of
    // indicator and text is added: 14 and 17 give 20. A widget that is not a QGroupBox is treated
    // as titled.
    const int topMargin = box && !box->isCheckable() && box->title().isEmpty()
                              ? groupBoxTopMargin
                              : qMax(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) +
                                    groupBoxTopMargin;
    qDrawBorderPixmap(painter, option->rect.adjusted(0, topMargin, 0, 0), QMargins(6, 6, 6, 6), groupBoxFrame());
#else
    // Later Fusions look for their picture in the pixmap cache first.
    QPixmap cached;
    // Checked at every draw, because the cache may drop its entries at any time.
    if (!QPixmapCache::find(QStringLiteral("fusion_groupbox"), &cached))
        QPixmapCache::insert(QStringLiteral("fusion_groupbox"), groupBoxFrame());
    QProxyStyle::drawPrimitive(element, option, painter, widget);
#endif
}

QIcon NoPluginStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    // The engine gets the base style, not this one: its own request has no option either, so it
    // would come back here and be given another deferred icon.
    if (!option && (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton))
        return QIcon(new DeferredIcon(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, option, widget);
}
