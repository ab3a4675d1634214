#pragma once

#include <QProxyStyle>

// The platform's own style, drawn without Qt's image reader where the window
// needs it at start-up: the reader loads every image format plugin there is
// on its first use, a cost to each start of the program.
//
// - Fusion's group box frame is its own picture, built into the program as
//   raw pixels (data/RawPictures.cpp), not read from Qt's PNG.
// - The menu bar's extension arrow (the button it shows when its menus do
//   not fit, which the menu bar asks for when it is made) is read from the
//   style only when it is drawn.
class NoPluginStyle : public QProxyStyle {
public:
    // Over the platform's default style, or over base.
    explicit NoPluginStyle(QStyle *base = nullptr) : QProxyStyle(base) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

private:
    bool baseIsFusion() const;
};
