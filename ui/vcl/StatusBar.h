#pragma once

#include <QStatusBar>

class QLabel;

namespace vcl {

// A status line with one text field across the window. Unlike
// QStatusBar::showMessage, the text stays when the pointer passes over a menu.
class StatusBar : public QStatusBar {
public:
    explicit StatusBar(QWidget *parent = nullptr);

    QString simpleText() const;
    void setSimpleText(const QString &text);

private:
    QLabel *m_field;
};

} // namespace vcl
