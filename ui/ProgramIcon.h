#pragma once

#include <QIcon>
#include <QString>

// The program's icon and the desktop entry it is installed under. The icon's
// pictures are built into the program, so that it shows before it is
// installed too.
namespace ProgramIcon {

// The desktop entry's name without ".desktop"; the icon has the same name.
QString desktopId();

// The icon, from 16 to 256 pixels.
QIcon icon();

} // namespace ProgramIcon
