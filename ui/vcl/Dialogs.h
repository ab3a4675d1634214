#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;

namespace vcl {

// Every modal dialog and message box of the program is shown through
// execModal. The program shows it with QDialog::exec(); a test installs a
// handler that looks at the dialog, answers it and returns its result, so that
// no test ever waits on a modal loop.
using ModalHandler = std::function<int(QDialog &)>;

int execModal(QDialog &dialog);

// Installs a handler (an empty one restores exec()) and returns the previous one.
ModalHandler setModalHandler(ModalHandler handler);

// A message box with one OK button.
void showMessageBox(const QString &caption, const QString &text, QMessageBox::Icon icon);

// The plain message box: the application title as caption, no icon.
void showMessage(const QString &text);

// The error dialog: caption "Error", the error icon.
void showErrorDialog(const QString &text);

} // namespace vcl
