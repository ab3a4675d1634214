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

void answer(QHttpServerResponder &responder, Status status, const QByteArray &type, const QByteArray &body,
            const Headers &extra = {})
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                          "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
    for (const auto &[name, value] : extra)
        responder.writeHeader(name, value);
    responder.writeBody(body);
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
    const QByteArray site = request.value("sec-fetch-site");
    if (!site.isEmpty() && site != "same-origin" && site != "none")
        return false;
    const QByteArray origin = request.value("origin");
    return origin.isEmpty() || origin == "http://" + request.value("host");
}

} // namespace

StatusServer::StatusServer(StatusBoard &board, std::optional<PagePassword> password, ClientLimits limits)
    : m_board(board), m_password(std::move(password)), m_listener(new BoundedListener(limits, this))
{
}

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

bool StatusServer::hostIsOurs(const QByteArray &host) const
{
    const QByteArray port = ':' + QByteArray::number(this->port());
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (host.compare(name + port, Qt::CaseInsensitive) == 0)
            return true;
    const QByteArray own = m_address.protocol() == QAbstractSocket::IPv6Protocol
                               ? '[' + m_address.toString().toLatin1() + ']'
                               : m_address.toString().toLatin1();
    return host.compare(own + port, Qt::CaseInsensitive) == 0;
}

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

bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_listener->answered(socket);
    QHttpServerResponder responder = makeResponder(request, socket);

    // A client past its share is told so before anything else is looked
    // at, its password included: guesses come no faster than that.
    if (!m_listener->takeRequest(request.remoteAddress())) {
        answerText(responder, Status::TooManyRequests, "Too many requests", {{"Retry-After", "1"}});
        return true;
    }
    if (m_password) {
        if (!m_password->acceptsAuthorization(request.value("authorization"))) {
            answerText(responder, Status::Unauthorized, "A password is needed",
                       {{"WWW-Authenticate", "Basic realm=\"Zemrak\", charset=\"UTF-8\""}});
            return true;
        }
    } else if (!hostIsOurs(request.value("host"))) {
        answerText(responder, Status::MisdirectedRequest, "Not this machine's address");
        return true;
    }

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
            return true;
        }
    if (path == QLatin1String("/status") || path == QLatin1String("/frame.jpg")) {
        if (method != Method::Get) {
            answerText(responder, Status::MethodNotAllowed, "Only GET here", {{"Allow", "GET"}});
            return true;
        }
        const StatusSnapshot snapshot = m_board.snapshot();
        if (path == QLatin1String("/status")) {
            answer(responder, Status::Ok, "application/json",
                   QJsonDocument(statusJson(snapshot)).toJson(QJsonDocument::Compact));
        } else if (const QByteArray jpeg = currentJpeg(snapshot); !jpeg.isEmpty()) {
            answer(responder, Status::Ok, "image/jpeg", jpeg);
        } else {
            answerText(responder, Status::NotFound, "No frame yet");
        }
        return true;
    }
    static const std::pair<const char *, PageRequest> requests[] = {
        {"/start", PageRequest::Start}, {"/stop", PageRequest::Stop}, {"/snap", PageRequest::Snap}};
    for (const auto &[name, what] : requests)
        if (path == QLatin1String(name)) {
            if (method != Method::Post)
                answerText(responder, Status::MethodNotAllowed, "Only POST here", {{"Allow", "POST"}});
            else if (!fromThePage(request))
                answerText(responder, Status::Forbidden, "Only the status page itself may ask that");
            else {
                m_board.ask(what);
                answerText(responder, Status::Accepted, "Asked");
            }
            return true;
        }
    answerText(responder, Status::NotFound, "Not found");
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    answerText(responder, Status::NotFound, "Not found");
}
