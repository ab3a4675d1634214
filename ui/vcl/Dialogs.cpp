#include "ui/vcl/Dialogs.h"

#include "capture/window/Modal.h"
#include "ui/vcl/Application.h"

namespace vcl {

void showMessageBox(const QString &caption, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    modal::exec(box);
}

void showMessage(const QString &text)
{
    showMessageBox(Application::title(), text, QMessageBox::NoIcon);
}

void showErrorDialog(const QString &text)
{
    showMessageBox(QStringLiteral("Error"), text, QMessageBox::Critical);
}

} // namespace vcl
