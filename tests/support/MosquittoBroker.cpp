#include "tests/support/MosquittoBroker.h"

#include "tests/support/Helpers.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <csignal>
#include <pwd.h>
#include <unistd.h>
#include <optional>

int freeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

MosquittoBroker::MosquittoBroker(bool persistent) : m_persistent(persistent) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

bool MosquittoBroker::installed()
{
    return QFile::exists(QStringLiteral("/usr/sbin/mosquitto")) &&
           !QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")).isEmpty();
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool MosquittoBroker::start()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_port == 0 || attempt > 0)
            m_port = freeLocalPort();
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\nallow_anonymous true\n";
        text += "log_dest file " + m_dir.filePath(QStringLiteral("mosquitto.log")).toUtf8() + "\n";
        text += "log_type all\n";
        // Run as root, it would become the user mosquitto, who may not write here.
        if (const passwd *me = ::getpwuid(::geteuid()))
            text += QByteArray("user ") + me->pw_name + "\n";
        if (m_persistent) {
            text += "persistence true\npersistence_location " + m_dir.path().toUtf8() + "/\n";
            text += "autosave_interval 0\nmax_queued_messages 0\nmax_inflight_messages 0\n";
        } else {
            text += "persistence false\n";
        }
        config.write(text);
        config.close();
        m_process = std::make_unique<QProcess>();
        m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("mosquitto.stderr")), QIODevice::Append);
        m_process->start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), config.fileName()});
        if (!m_process->waitForStarted())
            return false;
        // Ready once it takes a connection; gone at once where the port was taken.
        const bool up = ::waitFor(
            [&] {
                if (m_process->state() == QProcess::NotRunning)
                    return true;
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                return probe.waitForConnected(1000);
            },
            30000);
        if (up && m_process->state() == QProcess::Running)
            return true;
        stop();
    }
    return false;
}

void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        signalChild(*m_process, SIGTERM);
        if (!m_process->waitForFinished(30000)) {
            signalChild(*m_process, SIGKILL);
            m_process->waitForFinished();
        }
    }
    m_process.reset();
}

bool mosquittoPublish(int port, const QString &topic, const QByteArray &payload, bool retained)
{
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), topic, QStringLiteral("-m"), QString::fromUtf8(payload)};
    if (retained)
        arguments << QStringLiteral("-r");
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), arguments);
    return pub.waitForFinished(30000) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}

MqttSubscriber::MqttSubscriber(int port, QStringList topics)
    : m_marker(QStringLiteral("zemrak-test/ready/") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    topics << m_marker;
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                          // retained flag, payload in hex, topic (which may hold spaces) last
                          QStringLiteral("-F"), QStringLiteral("%r %x %t")};
    for (const QString &topic : topics)
        arguments << QStringLiteral("-t") << topic;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(QStringLiteral("mosquitto_sub"), arguments);
    if (!m_process.waitForStarted())
        return;
    // The marker, retained, reaches the subscriber once it is subscribed,
    // whether it was published before or after.
    if (!mosquittoPublish(port, m_marker, "1", true))
        return;
    waitFor([&](const std::vector<Message> &) { return m_ready; });
    mosquittoPublish(port, m_marker, QByteArray(), true);
}

MqttSubscriber::~MqttSubscriber()
{
    if (m_process.state() != QProcess::NotRunning) {
        signalChild(m_process, SIGTERM);
        m_process.waitForFinished(10000);
    }
}

void MqttSubscriber::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            continue;
        Message message;
        message.retained = line.left(first) == "1";
        message.payload = QByteArray::fromHex(line.mid(first + 1, second - first - 1));
        message.topic = QString::fromUtf8(line.mid(second + 1));
        if (message.topic == m_marker) {
            m_ready = m_ready || message.payload == "1";
            continue;
        }
        m_messages.push_back(std::move(message));
    }
}

bool MqttSubscriber::waitFor(const std::function<bool(const std::vector<Message> &)> &condition, int milliseconds)
{
    return ::waitFor(
        [&] {
            readLines();
            return condition(m_messages);
        },
        milliseconds);
}

const std::vector<MqttSubscriber::Message> &MqttSubscriber::messages()
{
    readLines();
    return m_messages;
}

std::optional<QByteArray> MqttSubscriber::last(const QString &topic)
{
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return std::nullopt;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::on(const QString &topic)
{
    readLines();
    std::vector<Message> found;
    for (const Message &message : m_messages)
        if (message.topic == topic)
            found.push_back(message);
    return found;
}
