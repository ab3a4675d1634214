#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// The program's icon and the desktop entry it is installed under. The icon's
// pictures are built into the program, so that it shows before it is
// installed too.
namespace ProgramIcon {

// The desktop entry's name without ".desktop"; the icon has the same name.
QString desktopId();

// The icon, from 16 to 256 pixels.
QIcon icon();

// Makes the icon every window's just after the window's first picture, or a
// second after the call if it draws none by then (shown minimised). Its six
// pictures, made and sent to the window manager, would otherwise hold the
// window's first picture back by a few milliseconds.
void giveOnceDrawn(QWidget &window);

} // namespace ProgramIcon
