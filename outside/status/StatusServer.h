#pragma once

#include "outside/status/ClientLimits.h"
#include "outside/status/ListenAddress.h"
#include "outside/status/PagePassword.h"
#include "outside/status/StatusBoard.h"

#include <QAbstractHttpServer>
#include <optional>

// The page's HTTP server, on a thread of its own. Its addresses are fixed
// and none of a request's URL is ever a file name: /, /page.css, /page.js,
// /status and /frame.jpg answer GET; /start, /stop and /snap answer a POST
// from the page itself. With a password, every request without it is
// answered 401; without one (only on a loopback address), a request must
// name this machine as its host, so that no other site's page can reach
// it through a name of its own.
class StatusServer : public QAbstractHttpServer {
public:
    StatusServer(StatusBoard &board, std::optional<PagePassword> password, ClientLimits limits = {});

    bool listen(const ListenAddress &address, QString *error);
    quint16 port() const;

protected:
    // Qt 6.8 hands a request over with its responder, 6.4 with its socket.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    bool handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder) override;
    void missingHandler(const QHttpServerRequest &request, QHttpServerResponder &responder) override;
#else
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;
#endif

private:
    void answerRequest(const QHttpServerRequest &request, QHttpServerResponder &responder);
    bool hostIsOurs(const QByteArray &host) const;
    QByteArray currentJpeg(const StatusSnapshot &snapshot);

    StatusBoard &m_board;
    std::optional<PagePassword> m_password;
    BoundedListener *m_listener;
    QHostAddress m_address;
    // The latest frame's JPEG, made once for each new frame.
    quint64 m_jpegSerial = 0;
    QByteArray m_jpeg;
};
