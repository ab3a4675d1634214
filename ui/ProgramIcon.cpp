#include "ui/ProgramIcon.h"

namespace ProgramIcon {

QString desktopId() { return QStringLiteral("org.example.Zemrak"); }

QIcon icon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(desktopId()), QSize(size, size));
    return icon;
}

} // namespace ProgramIcon
