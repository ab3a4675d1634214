#pragma once

#include <QMessageBox>
#include <QString>

namespace vcl {

// A message box with one OK button.
void showMessageBox(const QString &caption, const QString &text, QMessageBox::Icon icon);

// The plain message box: the application title as caption, no icon.
void showMessage(const QString &text);

// The error dialog: caption "Error", the error icon.
void showErrorDialog(const QString &text);

} // namespace vcl
