/*
 * Asks the X server itself what has become of a Qt window, since showing or minimising one is only
 * a request that the window manager carries out later. One function takes a snapshot of the state,
 * and the two waits poll it until their condition holds, an error appears or time runs out. Qt's
 * events keep running between polls.
 */
#include "bench/WindowState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// A nested event loop rather than a sleep, so that the window still handles its events meanwhile.
// Other timers and slots can therefore run inside this call.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The 0 asks the server to create the atom if it doesn't exist, so XCB_ATOM_NONE comes back only
// when the request fails.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// The state is tested before the clock, so even a timeout of 0 gets one look. Returns an empty
// string on success.
template <typename Test>
QString waitFor(QWidget &window, int timeoutMs, Test test, const char *failure)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const WindowState state = windowState(window);
        if (!state.error.isEmpty())
            return state.error;
        if (test(state))
            return {};
        if (clock.elapsed() > timeoutMs)
            return QString::fromLatin1(failure);
        wait(20);
    }
}

} // namespace

WindowState windowState(QWidget &window)
{
    WindowState state;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window.windowHandle()) {
        state.error = QStringLiteral("not on an X server (QT_QPA_PLATFORM=xcb)");
        return state;
    }
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.windowHandle()->winId());
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    if (!attributes) {
        state.error = QStringLiteral("the X server knows no such window");
        return state;
    }
    // Both flags are false for a window that is mapped inside an unmapped parent.
    state.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    state.unmapped = attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    free(attributes);
    const xcb_atom_t wmState = atom(connection, "WM_STATE");
    xcb_get_property_reply_t *property =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, wmState, wmState, 0, 2), nullptr);
    // Without the property the length is 0, and iconic keeps its initial value.
    if (property && xcb_get_property_value_length(property) >= 4)
        state.iconic = *static_cast<const uint32_t *>(xcb_get_property_value(property)) == 3; // IconicState
    free(property);
    return state;
}

// Both conditions are needed: a window can also be unmapped because it was hidden, without being
// iconic.
QString minimise(QWidget &window, int timeoutMs)
{
    window.showMinimized();
    return waitFor(window, timeoutMs, [](const WindowState &s) { return s.unmapped && s.iconic; },
                   "the window manager did not unmap the minimised window");
}

// Only waits; the caller must have shown the window already.
QString waitUntilViewable(QWidget &window, int timeoutMs)
{
    return waitFor(window, timeoutMs, [](const WindowState &s) { return s.viewable; },
                   "the window is not viewable on the X server");
}
