/*
 * Keeps the application title and shows error text under it in a critical message box.
 */
#include "ui/vcl/Application.h"

#include "ui/vcl/Dialogs.h"

#include <QMessageBox>

namespace vcl::Application {

namespace {
QString &storedTitle()
{
    static QString title;
    return title;
}
} // namespace

void setTitle(const QString &title) { storedTitle() = title; }

QString title() { return storedTitle(); }

QString exceptionText(const QString &message)
{
    // "Disk full" gains a full stop; "Disk full." and "Failed (5)" do not, since ')' sorts before
    // '.'.
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

void showException(const QString &message)
{
    showMessageBox(title(), exceptionText(message), QMessageBox::Critical);
}

} // namespace vcl::Application
