#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <QStringList>
#include <vector>

// Debian's mosquitto broker, started by a test on 127.0.0.1 on a free port
// with a config of its own (anonymous, no persistence unless asked), and
// stopped when the object goes. Tests skip where mosquitto is not installed.
class MosquittoBroker {
public:
    explicit MosquittoBroker(bool persistent = false);
    ~MosquittoBroker();

    static bool installed();
    // Starts it (again, on the same port) and waits until it takes connections.
    bool start();
    // Ends it (SIGTERM) and waits for it.
    void stop();
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    int port() const { return m_port; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    QString log() const;

private:
    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_persistent = false;
    std::unique_ptr<QProcess> m_process;
};

// mosquitto_sub on every topic of the broker, collecting what it receives.
class MqttSubscriber {
public:
    struct Message {
        bool retained = false;
        QString topic;
        QByteArray payload;
    };

    // Subscribes to the topics (all by default) and waits until it is
    // subscribed: it publishes a retained marker of its own and waits to see it.
    explicit MqttSubscriber(int port, QStringList topics = {QStringLiteral("#")});
    ~MqttSubscriber();

    bool ready() const { return m_ready; }
    // Runs the event loop until the condition holds on what has come (at
    // most the time given, as a last resort for a test that fails).
    bool waitFor(const std::function<bool(const std::vector<Message> &)> &condition, int milliseconds = 60000);
    const std::vector<Message> &messages();
    // The last payload on the topic, and whether one came.
    std::optional<QByteArray> last(const QString &topic);
    std::vector<Message> on(const QString &topic);

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    std::vector<Message> m_messages;
    QString m_marker;
    bool m_ready = false;
};

// Publishes one message with mosquitto_pub.
bool mosquittoPublish(int port, const QString &topic, const QByteArray &payload, bool retained);

// A free TCP port on 127.0.0.1 at this moment.
int freeLocalPort();
