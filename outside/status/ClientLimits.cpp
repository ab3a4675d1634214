#include "outside/status/ClientLimits.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

const QByteArray tooLarge = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n"
                            "Connection: close\r\n\r\nRequest too large\n";

// One connection's count of bytes since its last answer, and its idle
// timer; a child of its socket, so it goes with it.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket *socket, const ClientLimits &limits, QString client,
                    std::shared_ptr<QHash<QString, int>> open)
        : QObject(socket), m_socket(socket), m_limit(limits.requestBytes), m_client(std::move(client)),
          m_open(std::move(open))
    {
        ++(*m_open)[m_client];
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idle);
        connect(&m_idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        m_idle.start();
        // Connected before the HTTP server's own reader, which then reads
        // all there is: what is available here is what came since.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::count);
    }

    ~ConnectionGuard() override
    {
        if (--(*m_open)[m_client] <= 0)
            m_open->remove(m_client);
    }

    void answered()
    {
        m_bytes = 0;
        m_idle.start();
    }

private:
    void count()
    {
        m_bytes += m_socket->bytesAvailable();
        if (m_bytes <= m_limit)
            return;
        // Nothing more of it reaches the HTTP server, this reader included.
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_socket->write(tooLarge);
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    qint64 m_limit;
    qint64 m_bytes = 0;
    QString m_client;
    std::shared_ptr<QHash<QString, int>> m_open;
    QTimer m_idle;
};

int openCount(const QHash<QString, int> &open)
{
    int total = 0;
    for (const int n : open)
        total += n;
    return total;
}

} // namespace

BoundedListener::BoundedListener(ClientLimits limits, QObject *parent) : QTcpServer(parent), m_limits(limits) {}

void BoundedListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString client = socket->peerAddress().toString();
    if (m_open->value(client) >= m_limits.connectionsPerClient || openCount(*m_open) >= m_limits.connections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The HTTP server keeps a request's bytes in the socket's buffer until
    // it has answered it: a byte more than a request's bound is room
    // enough to see one that is too large.
    socket->setReadBufferSize(m_limits.requestBytes + 1);
    new ConnectionGuard(socket, m_limits, client, m_open);
    m_sockets.removeAll(nullptr);
    m_sockets.append(socket);
    addPendingConnection(socket);
}

void BoundedListener::answered(const QHostAddress &address, quint16 port)
{
    m_sockets.removeAll(nullptr);
    for (const QPointer<QTcpSocket> &socket : m_sockets)
        if (socket->peerPort() == port && socket->peerAddress().isEqual(address))
            answered(socket);
}

void BoundedListener::answered(QTcpSocket *socket)
{
    for (QObject *child : socket->children())
        if (auto *guard = dynamic_cast<ConnectionGuard *>(child))
            guard->answered();
}

bool BoundedListener::takeRequest(const QHostAddress &client)
{
    const auto now = std::chrono::steady_clock::now();
    const QString key = client.toString();
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        // Clients seen long ago are forgotten before the table grows.
        if (m_buckets.size() >= 1024)
            m_buckets.clear();
        found = m_buckets.insert(key, Bucket{m_limits.requestBurst, now});
    }
    Bucket &bucket = *found;
    const double seconds = std::chrono::duration<double>(now - bucket.filled).count();
    bucket.tokens = std::min(m_limits.requestBurst, bucket.tokens + seconds * m_limits.requestsPerSecond);
    bucket.filled = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}
