/*
 * Starts and ends the status page's thread and everything that lives on it. start() settles the
 * password first, then makes the board on the caller's thread and the server on the new one. The
 * destructor undoes this in an order that keeps the two threads from waiting on each other.
 */
#include "outside/status/StatusPage.h"

#include "base/Failure.h"
#include "outside/status/PagePassword.h"
#include "outside/status/StatusBoard.h"
#include "outside/status/StatusServer.h"

std::unique_ptr<StatusPage> StatusPage::start(StatusSource &source, const Options &options,
                                              QString *madePassword, QString *error)
{
    std::optional<PagePassword> password;
    // A password file named in the options is used on a local address too. Otherwise a local page
    // gets no password.
    if (!options.listen.onThisMachineOnly() || !options.passwordFile.isEmpty()) {
        const QString file = options.passwordFile.isEmpty() ? defaultPasswordFile() : options.passwordFile;
        QString why;
        password = readOrMakePasswordFile(file, madePassword, &why);
        if (!password) {
            fail(error, QStringLiteral("The status page needs a password on %1: %2").arg(options.listen.text(), why));
            return nullptr;
        }
    }

    std::unique_ptr<StatusPage> page(new StatusPage);
    page->m_board = std::make_unique<StatusBoard>(source);
    page->m_listen = options.listen;
    page->m_thread.setObjectName(QStringLiteral("status page"));
    page->m_context = new QObject;
    page->m_context->moveToThread(&page->m_thread);
    page->m_thread.start();

    bool listening = false;
    QString why;
    StatusPage *made = page.get();
    // The server is made on its own thread, so that its sockets belong there. The call must block:
    // the lambda uses this function's local variables by reference.
    QMetaObject::invokeMethod(
        page->m_context,
        [&] {
            made->m_server = new StatusServer(*made->m_board, std::move(password), options.limits);
            listening = made->m_server->listen(options.listen, &why);
            made->m_port = made->m_server->port();
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        fail(error, QStringLiteral("The status page: %1").arg(why));
        return nullptr;
    }
    return page;
}

// The board is closed first: the server thread may be waiting in snapshot() for this very thread,
// which is about to block. The server then goes on its own thread, while that still runs its event
// loop and the board still exists.
StatusPage::~StatusPage()
{
    if (m_board)
        m_board->close();
    if (m_context) {
        QMetaObject::invokeMethod(
            m_context, [this] { delete std::exchange(m_server, nullptr); }, Qt::BlockingQueuedConnection);
        m_context->deleteLater();
    }
    m_thread.quit();
    m_thread.wait();
}

RunEventSink StatusPage::eventSink() const
{
    return m_board->eventSink();
}

QString StatusPage::url() const
{
    ListenAddress shown = m_listen;
    // The port the server reports, which differs from the one asked for when that was 0.
    shown.port = m_port;
    // An address that means every address is reached at this one.
    if (shown.address == QHostAddress::AnyIPv4 || shown.address == QHostAddress::Any)
        shown.address = QHostAddress(QHostAddress::LocalHost);
    else if (shown.address == QHostAddress::AnyIPv6)
        shown.address = QHostAddress(QHostAddress::LocalHostIPv6);
    return QStringLiteral("http://%1/").arg(shown.text());
}
