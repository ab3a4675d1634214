/*
 * Picks the dialog font by family preference and shrinks label text to fit.
 */
#include "ui/vcl/Font.h"

#include <QFontMetrics>
#include <QLabel>

namespace vcl {

QFont dialogFont(int height, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(height < 0 ? -height : height);
    font.setBold(bold);
    return font;
}

void shrinkToFit(QLabel *label)
{
    QFont font = label->font();
    // Stops at 6 pixels even if the text is still too wide; a font sized in points reports -1 and
    // keeps its size.
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}

} // namespace vcl
