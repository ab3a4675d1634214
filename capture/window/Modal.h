#pragma once

#include <functional>

class QDialog;

namespace modal {

// Every modal dialog and message box of the program is shown through exec.
// The program shows it with QDialog::exec(); a test installs a handler that
// looks at the dialog, answers it and returns its result, so that no test
// ever waits on a modal loop.
using Handler = std::function<int(QDialog &)>;

int exec(QDialog &dialog);

// Installs a handler (an empty one restores QDialog::exec()) and returns the
// previous one.
Handler setHandler(Handler handler);

} // namespace modal
