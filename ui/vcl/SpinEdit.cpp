#include "ui/vcl/SpinEdit.h"

#include <QLineEdit>

namespace vcl {

SpinEdit::SpinEdit(QWidget *parent) : QSpinBox(parent)
{
    // Read-only on the spin box itself would also block the arrows and keys.
    lineEdit()->setReadOnly(true);
    setFocusPolicy(Qt::ClickFocus);
}

void SpinEdit::setMaxLength(int characters)
{
    lineEdit()->setMaxLength(characters > 0 ? characters : 32767);
}

} // namespace vcl
