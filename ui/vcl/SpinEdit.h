#pragma once

#include <QSpinBox>

namespace vcl {

// A spin edit that refuses typed text: its value changes only by the arrow
// buttons, the Up and Down keys and the wheel. Every value given to it is
// clamped to its range. It is not a tab stop, but a click gives it focus so
// that the keys reach it.
class SpinEdit : public QSpinBox {
public:
    explicit SpinEdit(QWidget *parent = nullptr);

    // At most this many characters in the box; 0 means no limit.
    void setMaxLength(int characters);
};

} // namespace vcl
