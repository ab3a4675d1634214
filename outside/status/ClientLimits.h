#pragma once

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <chrono>
#include <memory>

// What one client may ask of the status page, so that no visitor, however
// eager, takes more than a small share of the machine the capture runs on.
struct ClientLimits {
    int connectionsPerClient = 8;  // a browser opens up to six to one host
    int connections = 32;
    qint64 requestBytes = 16 * 1024; // a request's line, headers and body together
    std::chrono::milliseconds idle{30000}; // a connection with no request answered for that long goes
    double requestBurst = 30;       // requests at once, after a quiet while
    double requestsPerSecond = 4;   // and then, on and on
};

// The page's listening socket. It closes a connection beyond a client's
// share at once, answers a request larger than its bound with 400 and
// closes it, and closes a connection that has had no request answered for
// a while. Every socket it gives out reads at most a request's bound ahead.
class BoundedListener : public QTcpServer {
    Q_OBJECT
public:
    explicit BoundedListener(ClientLimits limits, QObject *parent = nullptr);

    // A request on this connection has been answered: the next one may be
    // as large again, and the connection's idle time starts anew.
    void answered(QTcpSocket *socket);
    // The same for the connection from that address and port.
    void answered(const QHostAddress &address, quint16 port);

    // Whether the client may have one more request answered now (a token
    // bucket, one for each client address).
    bool takeRequest(const QHostAddress &client);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Bucket {
        double tokens = 0;
        std::chrono::steady_clock::time_point filled;
    };

    ClientLimits m_limits;
    QList<QPointer<QTcpSocket>> m_sockets; // the connections taken, while they last
    // Open connections by client; shared with the connections, which may
    // outlive this object by a moment as its children go.
    std::shared_ptr<QHash<QString, int>> m_open = std::make_shared<QHash<QString, int>>();
    QHash<QString, Bucket> m_buckets;
};
