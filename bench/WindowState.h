#pragma once

#include <QString>

class QWidget;

// What the X server says of a top-level widget's window: the map state, as
// xwininfo shows it, and the ICCCM state the window manager set, as xprop
// shows WM_STATE. Probes use it to know that a window they call shown or
// minimised really is so.
struct WindowState {
    QString error;     // empty when the server answered
    bool viewable = false;  // mapped, and every ancestor mapped
    bool unmapped = false;  // not mapped at all
    bool iconic = false;    // WM_STATE says Iconic
};

WindowState windowState(QWidget &window);

// Shows the window minimised and waits until the server has it unmapped;
// the error, or an empty text.
QString minimise(QWidget &window, int timeoutMs = 5000);
// Waits until the window is viewable on the server; the error, or an empty text.
QString waitUntilViewable(QWidget &window, int timeoutMs = 5000);
