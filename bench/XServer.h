#pragma once

#include "bench/Process.h"

#include <QString>
#include <QStringList>
#include <memory>

// A real X server of the report's own (Xvfb, on a display no one uses),
// optionally with a window manager (openbox) on it, so that windows are
// measured as a desktop shows them and can be minimised. Both end with it.
class XServer {
public:
    // Nothing, and why in *why, when a program it needs is missing or does
    // not come up.
    static std::unique_ptr<XServer> start(bool windowManager, QString *why);
    ~XServer();

    const QString &display() const { return m_display; }
    // What a client on it needs in its environment.
    QStringList environment() const;

private:
    XServer() = default;

    QString m_display;
    std::optional<Child> m_server;
    std::optional<Child> m_windowManager;
};
