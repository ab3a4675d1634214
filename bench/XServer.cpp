#include "bench/XServer.h"

#include <QTemporaryDir>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the display number Xvfb writes to the pipe once it takes clients.
QString readDisplay(int fd, std::chrono::milliseconds timeout)
{
    QByteArray text;
    const auto until = Clock::now() + timeout;
    while (!text.contains('\n') && Clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, got);
    }
    return text.contains('\n') ? QStringLiteral(":") + QString::fromLatin1(text.trimmed()) : QString();
}

// Whether a window manager says it runs, as EWMH asks it to.
bool windowManagerRuns(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLatin1().constData(), nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = property && xcb_get_property_value_length(property) == 4;
            free(property);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

} // namespace

std::unique_ptr<XServer> XServer::start(bool windowManager, QString *why)
{
    const auto fail = [&](const QString &text) {
        *why = text;
        return std::unique_ptr<XServer>();
    };
    if (!haveProgram(QStringLiteral("Xvfb")))
        return fail(QStringLiteral("no Xvfb: scripts/install-deps installs it"));
    if (windowManager && !haveProgram(QStringLiteral("openbox")))
        return fail(QStringLiteral("no openbox: scripts/install-deps installs it"));
    int pipe[2];
    if (::pipe(pipe) != 0)
        return fail(QStringLiteral("no pipe"));
    std::unique_ptr<XServer> server(new XServer);
    server->m_server = Child::start(QStringLiteral("Xvfb"),
                                    {QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-noreset")},
                                    {});
    close(pipe[1]);
    server->m_display = server->m_server ? readDisplay(pipe[0], std::chrono::seconds(10)) : QString();
    close(pipe[0]);
    if (server->m_display.isEmpty())
        return fail(QStringLiteral("Xvfb did not start"));
    if (windowManager) {
        static QTemporaryDir home; // openbox keeps its session files there
        server->m_windowManager = Child::start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                                               Child::Options({QStringLiteral("DISPLAY=") + server->m_display,
                                                               QStringLiteral("HOME=") + home.path()}));
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!windowManagerRuns(server->m_display) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!windowManagerRuns(server->m_display))
            return fail(QStringLiteral("openbox did not start"));
    }
    return server;
}

XServer::~XServer()
{
    m_windowManager.reset();
    m_server.reset();
}

QStringList XServer::environment() const
{
    return {QStringLiteral("DISPLAY=") + m_display, QStringLiteral("QT_QPA_PLATFORM=xcb")};
}
