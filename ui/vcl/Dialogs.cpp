#include "ui/vcl/Dialogs.h"

#include "ui/vcl/Application.h"

#include <QDialog>

namespace vcl {

namespace {
ModalHandler &installedHandler()
{
    static ModalHandler handler;
    return handler;
}
} // namespace

int execModal(QDialog &dialog)
{
    if (const ModalHandler &handler = installedHandler())
        return handler(dialog);
    return dialog.exec();
}

ModalHandler setModalHandler(ModalHandler handler)
{
    return std::exchange(installedHandler(), std::move(handler));
}

void showMessageBox(const QString &caption, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    execModal(box);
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
