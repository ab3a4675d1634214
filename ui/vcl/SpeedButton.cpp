/*
 * Routes user clicks and performClick to the same onClick, and cuts the button's two icon states
 * from one image.
 */
#include "ui/vcl/SpeedButton.h"

#include <QIcon>
#include <QPixmap>

namespace vcl {

SpeedButton::SpeedButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setFocusPolicy(Qt::NoFocus);
    // QToolButton emits clicked only while enabled.
    connect(this, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (onClick)
            onClick();
    });
}

void SpeedButton::setGlyph(const QImage &twoPictures)
{
    // The height gives the side: a 32 by 16 image yields pictures at x 0 and x 16.
    const int side = twoPictures.height();
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(twoPictures.copy(0, 0, side, side)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(twoPictures.copy(side, 0, side, side)), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(side, side));
}

void SpeedButton::performClick()
{
    if (onClick)
        onClick();
}

} // namespace vcl
