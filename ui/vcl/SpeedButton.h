#pragma once

#include <QImage>
#include <QToolButton>
#include <functional>

namespace vcl {

// A flat toolbar button with its caption under a glyph. The glyph is one
// bitmap that holds two square pictures side by side: the enabled look on the
// left, the disabled look on the right.
//
// A click by the user does nothing while the button is disabled.
// performClick(), as the menu items use it, runs onClick whether the button is
// enabled or not.
class SpeedButton : public QToolButton {
public:
    explicit SpeedButton(QWidget *parent = nullptr);

    std::function<void()> onClick;

    void setGlyph(const QImage &twoPictures);
    void performClick();
};

} // namespace vcl
