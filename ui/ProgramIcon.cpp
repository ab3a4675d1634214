#include "ui/ProgramIcon.h"

#include "ui/RawPicture.h"

#include <QPixmap>

namespace ProgramIcon {

QString desktopId() { return QStringLiteral("org.example.Zemrak"); }

QIcon icon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QImage picture = rawPicture(QStringLiteral(":/icons/%1x%1/apps/%2.rgba").arg(size).arg(desktopId()));
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

} // namespace ProgramIcon
