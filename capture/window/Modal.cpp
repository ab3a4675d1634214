/*
 * Holds the one process-wide handler in a function-local static; exec passes the dialog to it when
 * set, else runs the dialog's own modal loop.
 */
#include "capture/window/Modal.h"

#include <QDialog>

namespace modal {

namespace {
Handler &installedHandler()
{
    static Handler handler;
    return handler;
}
} // namespace

int exec(QDialog &dialog)
{
    if (const Handler &handler = installedHandler())
        return handler(dialog);
    return dialog.exec();
}

Handler setHandler(Handler handler) { return std::exchange(installedHandler(), std::move(handler)); }

} // namespace modal
