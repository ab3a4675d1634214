#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

struct xcb_connection_t;

// Watches an X server for the first picture a new client puts on the screen,
// by the server's own account (the DAMAGE extension): every window created
// at the top level after the watch began gets a damage object, and the first
// drawing into any of them ends the wait. It needs nothing of the client, so
// that our program and its peers are timed the same way, unchanged.
//
// The server must have no window manager, whose frames would be drawn first.
class FirstPictureWatch {
public:
    static std::unique_ptr<FirstPictureWatch> start(const QString &display, QString *why);
    ~FirstPictureWatch();

    // When the first picture reached the server, or nothing by the timeout.
    std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds timeout);

private:
    explicit FirstPictureWatch(xcb_connection_t *connection) : m_connection(connection) {}

    xcb_connection_t *m_connection;
    unsigned char m_damageEvent = 0; // the extension's first event code
};
