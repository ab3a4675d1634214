#pragma once

#include <QFont>

class QLabel;

namespace vcl {

// The classic dialog font at a height in the class library's sense: a
// negative height is the character height in pixels. Where "MS Sans Serif" is
// missing, an Arial-metric face stands in, else DejaVu Sans.
QFont dialogFont(int height, bool bold = false);

// Makes a fixed-size label's font smaller until its text fits its width, for
// systems whose stand-in font runs wider than the classic one.
void shrinkToFit(QLabel *label);

} // namespace vcl
