#pragma once

#include <QImage>

// The toolbar's glyphs: 32 x 16, 16 colours, the enabled picture on the left
// and the disabled one on the right.
namespace Glyphs {

QImage file();
QImage start();
QImage stop();
QImage snap();
QImage exit();

} // namespace Glyphs
