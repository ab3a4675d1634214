/*
 * Answers the HTTP requests for the status page. Each request passes the listener's limit, then
 * the password or, where there is none, a check of the Host header, and only then is its path
 * looked at. Fixed pages come from a table, /status and /frame.jpg from one snapshot of the board,
 * and the three POST paths are handed to the board without waiting for the result. Two sets of
 * handlers cover Qt before and since 6.8; both end in answerRequest.
 */
#include "outside/status/StatusServer.h"

#include "base/Failure.h"
#include "outside/status/FrameJpeg.h"
#include "outside/status/PageContent.h"
#include "outside/status/StatusJson.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Every answer goes through here, errors included, so all carry the same headers. The policy lets
// the page load scripts, styles and images from this server alone, and no-store keeps a browser
// from showing an old status or frame.
void answer(QHttpServerResponder &responder, Status status, const QByteArray &type, const QByteArray &body,
            const Headers &extra = {})
{
    const Headers always{
        {"Content-Type", type},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'"},
    };
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Qt 6.8 gives the length of the body itself.
    QHttpHeaders headers;
    for (const auto &[name, value] : always + extra)
        headers.append(name, value);
    responder.write(body, headers, status);
#else
    // Written piece by piece, so the order matters: status line, headers, body. The length must be
    // given here, or the client could not tell where the body ends on a connection that stays
    // open.
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    for (const auto &[name, value] : always + extra)
        responder.writeHeader(name, value);
    responder.writeBody(body);
#endif
}

void answerText(QHttpServerResponder &responder, Status status, const QByteArray &text, const Headers &extra = {})
{
    answer(responder, status, "text/plain; charset=utf-8", text + '\n', extra);
}

// A request to start, stop or snap comes from the page itself: with the
// page's own header, which another site's page cannot add without asking
// (and is never let), and with no sign of another site.
bool fromThePage(const QHttpServerRequest &request)
{
    if (request.value(QByteArray(requestHeader).toLower()) != "1")
        return false;
    // Browsers set this header themselves and a page's script cannot change it. A client that does
    // not send it is not refused for that; "none" means the user opened the address directly.
    const QByteArray site = request.value("sec-fetch-site");
    if (!site.isEmpty() && site != "same-origin" && site != "none")
        return false;
    const QByteArray origin = request.value("origin");
    return origin.isEmpty() || origin == "http://" + request.value("host");
}

} // namespace

// An empty password means that none is asked for, and answerRequest then checks the Host header
// instead.
StatusServer::StatusServer(StatusBoard &board, std::optional<PagePassword> password, ClientLimits limits)
    : m_board(board), m_password(std::move(password)), m_listener(new BoundedListener(limits, this))
{
}

// On failure nothing is bound and m_address stays unset. The address is kept for hostIsOurs, which
// needs it from the first request on.
bool StatusServer::listen(const ListenAddress &address, QString *error)
{
    if (!m_listener->listen(address.address, address.port))
        return fail(error, QStringLiteral("Cannot listen on %1: %2").arg(address.text(), m_listener->errorString()));
    m_address = address.address;
    bind(m_listener);
    return true;
}

quint16 StatusServer::port() const
{
    return m_listener->serverPort();
}

// Another site's name may be made to resolve to this machine, but the browser still sends that
// name as Host, so it matches nothing here. The port is part of the comparison: on port 8080,
// localhost:8080 passes and localhost:81 does not.
bool StatusServer::hostIsOurs(const QByteArray &host) const
{
    const QByteArray port = ':' + QByteArray::number(this->port());
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (host.compare(name + port, Qt::CaseInsensitive) == 0)
            return true;
    // An IPv6 address stands in brackets in a Host header, to keep its colons apart from the one
    // before the port.
    const QByteArray own = m_address.protocol() == QAbstractSocket::IPv6Protocol
                               ? '[' + m_address.toString().toLatin1() + ']'
                               : m_address.toString().toLatin1();
    return host.compare(own + port, Qt::CaseInsensitive) == 0;
}

// Keeps the last JPEG, so that many visitors cost one encoding for each new frame. The serial
// tells whether the frame is new; an empty result is not kept as final but tried again at the next
// request. Empty also means that there is no frame.
QByteArray StatusServer::currentJpeg(const StatusSnapshot &snapshot)
{
    if (snapshot.frame.isNull())
        return {};
    if (snapshot.frameSerial != m_jpegSerial || m_jpeg.isEmpty()) {
        m_jpeg = frameJpeg(snapshot.frame);
        m_jpegSerial = snapshot.frameSerial;
    }
    return m_jpeg;
}

void StatusServer::answerRequest(const QHttpServerRequest &request, QHttpServerResponder &responder)
{

    // A client past its share is told so before anything else is looked
    // at, its password included: guesses come no faster than that.
    if (!m_listener->takeRequest(request.remoteAddress())) {
        answerText(responder, Status::TooManyRequests, "Too many requests", {{"Retry-After", "1"}});
        return;
    }
    if (m_password) {
        if (!m_password->acceptsAuthorization(request.value("authorization"))) {
            // With this header on a 401 the browser asks the user for a name and password and
            // repeats the request with them.
            answerText(responder, Status::Unauthorized, "A password is needed",
                       {{"WWW-Authenticate", "Basic realm=\"Zemrak\", charset=\"UTF-8\""}});
            return;
        }
    } else if (!hostIsOurs(request.value("host"))) {
        answerText(responder, Status::MisdirectedRequest, "Not this machine's address");
        return;
    }

    // The path comes without the query, so /frame.jpg?7 is still /frame.jpg.
    const QString path = request.url().path(QUrl::FullyEncoded);
    const Method method = request.method();
    struct Page {
        const char *path;
        QByteArray type;
        QByteArray (*content)();
    };
    static const Page pages[] = {
        {"/", "text/html; charset=utf-8", pageHtml},
        {"/page.css", "text/css; charset=utf-8", pageCss},
        {"/page.js", "text/javascript; charset=utf-8", pageScript},
    };
    for (const Page &page : pages)
        if (path == QLatin1String(page.path)) {
            if (method != Method::Get)
                answerText(responder, Status::MethodNotAllowed, "Only GET here", {{"Allow", "GET"}});
            else
                answer(responder, Status::Ok, page.type, page.content());
            return;
        }
    if (path == QLatin1String("/status") || path == QLatin1String("/frame.jpg")) {
        if (method != Method::Get) {
            answerText(responder, Status::MethodNotAllowed, "Only GET here", {{"Allow", "GET"}});
            return;
        }
        // May hold up this thread, and with it the other visitors, for up to a second while the
        // owner's thread is busy. It is taken only after path and method have proved right.
        const StatusSnapshot snapshot = m_board.snapshot();
        if (path == QLatin1String("/status")) {
            answer(responder, Status::Ok, "application/json",
                   QJsonDocument(statusJson(snapshot)).toJson(QJsonDocument::Compact));
        } else if (const QByteArray jpeg = currentJpeg(snapshot); !jpeg.isEmpty()) {
            answer(responder, Status::Ok, "image/jpeg", jpeg);
        } else {
            // Given before the first frame, and also when encoding gave nothing.
            answerText(responder, Status::NotFound, "No frame yet");
        }
        return;
    }
    static const std::pair<const char *, PageRequest> requests[] = {
        {"/start", PageRequest::Start}, {"/stop", PageRequest::Stop}, {"/snap", PageRequest::Snap}};
    for (const auto &[name, what] : requests)
        if (path == QLatin1String(name)) {
            // The method is checked before the page's own header, so a GET typed into the address
            // bar is told 405 and starts nothing.
            if (method != Method::Post)
                answerText(responder, Status::MethodNotAllowed, "Only POST here", {{"Allow", "POST"}});
            else if (!fromThePage(request))
                answerText(responder, Status::Forbidden, "Only the status page itself may ask that");
            else {
                // 202 and not 200: the request is only queued, and its effect shows in a later
                // /status.
                m_board.ask(what);
                answerText(responder, Status::Accepted, "Asked");
            }
            return;
        }
    answerText(responder, Status::NotFound, "Not found");
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// This Qt hands over no socket, so the listener is told of the request by address and port. True
// means that the request is dealt with, even where the answer was an error, so Qt does not go on
// to missingHandler.
bool StatusServer::handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    m_listener->answered(request.remoteAddress(), request.remotePort());
    answerRequest(request, responder);
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &, QHttpServerResponder &responder)
{
    answerText(responder, Status::NotFound, "Not found");
}
#else
// Before 6.8 the socket itself is handed over, and the responder has to be made from it here.
bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_listener->answered(socket);
    QHttpServerResponder responder = makeResponder(request, socket);
    answerRequest(request, responder);
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    answerText(responder, Status::NotFound, "Not found");
}
#endif
