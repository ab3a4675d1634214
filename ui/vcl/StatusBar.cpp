/*
 * Keeps the status text in one stretching label, so reading it returns what was last set.
 */
#include "ui/vcl/StatusBar.h"

#include <QLabel>

namespace vcl {

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent), m_field(new QLabel(this))
{
    addWidget(m_field, 1);
}

QString StatusBar::simpleText() const { return m_field->text(); }

void StatusBar::setSimpleText(const QString &text) { m_field->setText(text); }

} // namespace vcl
