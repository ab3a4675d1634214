// Many boxes, one broker: N zemrak-lapse processes (the test pattern, a
// frame a second) publish to one local mosquitto for a while, beside N
// more that publish nothing, all at once; the broker is restarted half-way.
// One subscriber, with a persistent session at QoS 1, counts what reaches
// it of what each process's broker acknowledged: nothing may be lost, and
// each process's CPU is set against one without MQTT from the same run.
//
//   ZEMRAK_BENCH_MQTT_SECONDS  how long the processes run (120; 20 with --quick)
//   ZEMRAK_BENCH_MQTT_PROCESSES  how many publish, and how many do not (50)

#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "outside/mqtt/HomeAssistantDiscovery.h"
#include "outside/mqtt/MqttTopics.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace report {

namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the kernel choose an unused loopback port, and getsockname reads back
// which one, in network byte order. The socket is closed before returning so that the broker can
// bind the same number itself. If either call fails the result is 0.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// One TCP connection, opened and closed at once. It shows that something listens on the port,
// without speaking any MQTT.
bool takesConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

// The broker, on 127.0.0.1 alone, keeping the subscriber's session and
// what waits for it across a restart.
std::optional<Child> startBroker(const QString &folder, int port)
{
    // Configuration and store share one folder. A second call with the same folder and port
    // therefore gives a broker that finds the first one's sessions and queued messages, which is
    // what the restart in mqttRows relies on.
    QFile config(folder + QStringLiteral("/mosquitto.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    // A limit of 0 means no limit for queued and in-flight messages, so the broker does not itself
    // discard what waits for the subscriber and make it look lost. With autosave_interval 0 the
    // store is written when the broker exits, not on a timer.
    QByteArray text = "listener " + QByteArray::number(port) + " 127.0.0.1\nallow_anonymous true\n"
                      "persistence true\npersistence_location " + folder.toUtf8() + "/\nautosave_interval 0\n"
                      "max_queued_messages 0\nmax_inflight_messages 0\nlog_dest none\n";
    // Started as root, mosquitto would change to an account of its own, which cannot write in this
    // private scratch folder. Naming the present user keeps the store writable.
    if (const passwd *me = ::getpwuid(::geteuid()))
        text += QByteArray("user ") + me->pw_name + "\n";
    config.write(text);
    // The text has to be on disk before the broker starts, as the broker reads it at once. The
    // shell below gets the file's name as $0 and replaces itself by exec, so the child is the
    // broker and not a shell around it.
    config.close();
    // Its warning about running as root would land in the table.
    auto broker = Child::start(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("exec /usr/sbin/mosquitto -c \"$0\" 2>/dev/null"),
                                config.fileName()},
                               {});
    // At most 1500 waits of 20 ms, about 30 s. The child is returned even if the port never
    // opened, so callers ask takesConnections once more.
    for (int i = 0; broker && i < 1500 && !takesConnections(port); ++i)
        QThread::msleep(20);
    return broker;
}

// A file that cannot be opened reads as empty, so a caller can poll for one that its writer has
// not created yet.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the whole file again every 50 ms until the text turns up or the time is over. The match is
// on any part of the file, not on a whole line, which lets a caller leave off the front of the
// line it waits for.
bool waitForLine(const QString &path, const QByteArray &line, std::chrono::seconds most)
{
    const auto end = Clock::now() + most;
    while (Clock::now() < end) {
        if (fileText(path).contains(line))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Retained, the marker reaches a subscriber that subscribes after it too.
bool publishMarker(int port, const QString &topic, bool retained = false)
{
    // At QoS 1 mosquitto_pub ends only after the broker's acknowledgement, so success here means
    // that the broker has the marker. The payload plays no part: the counter records topics alone.
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                          QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topic, QStringLiteral("-m"),
                          QStringLiteral("1")};
    if (retained)
        arguments << QStringLiteral("-r");
    return runMeasured(QStringLiteral("mosquitto_pub"), arguments).succeeded;
}

// What one process says of itself at its end. The flag said tells a process that printed no such
// line from one that published nothing.
struct Publisher {
    quint64 published = 0, acknowledged = 0, dropped = 0, connections = 0;
    bool said = false;
};

Publisher mqttLine(const QByteArray &output)
{
    // The four numbers must stand on one line, as the dot does not match a line break; the words
    // between "dropped" and the last comma are free. "MQTT: 130 messages published, 128
    // acknowledged, 2 dropped meanwhile, 2 connections" gives 130, 128, 2 and 2.
    static const QRegularExpression line(QStringLiteral(
        R"(MQTT: (\d+) messages published, (\d+) acknowledged, (\d+) dropped .*, (\d+) connections)"));
    const auto match = line.match(QString::fromUtf8(output));
    Publisher p;
    if (!match.hasMatch())
        return p;
    p.published = match.captured(1).toULongLong();
    p.acknowledged = match.captured(2).toULongLong();
    p.dropped = match.captured(3).toULongLong();
    p.connections = match.captured(4).toULongLong();
    p.said = true;
    return p;
}

// An unset variable, one that is not a number, and zero or less all give the fallback, so a run
// has at least one process and one second.
int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

void mqttRows(const ReportOptions &options)
{
    const int seconds = setting("ZEMRAK_BENCH_MQTT_SECONDS", options.quick ? 20 : 120);
    // This is the number of one kind only: the default of 50 starts 100 processes.
    const int count = setting("ZEMRAK_BENCH_MQTT_PROCESSES", 50);
    const QString label = QStringLiteral("MQTT, %1 zemrak-lapse at 1 s for %2 s, broker restarted half-way").arg(count).arg(seconds);
    // The broker is looked for by the full path that startBroker runs, since /usr/sbin is often
    // not in a user's PATH. The clients are found through the PATH, and mosquitto_sub stands for
    // mosquitto_pub too.
    if (!QFile::exists(QStringLiteral("/usr/sbin/mosquitto")) || !haveProgram(QStringLiteral("mosquitto_sub"))) {
        printMissing(label, QStringLiteral("mosquitto and mosquitto-clients are not installed"), QStringLiteral("0 lost"));
        return;
    }
    // Holds the broker's store, the counter's output and a folder for each process. It is declared
    // before the children, so it is removed after their objects are gone.
    QTemporaryDir scratch;
    const int port = freePort();
    std::optional<Child> broker = startBroker(scratch.path(), port);
    if (!broker || !takesConnections(port)) {
        printMissing(label, QStringLiteral("mosquitto did not start"), QStringLiteral("0 lost"));
        return;
    }
    // The counter: what it was sent live (not retained), topic by topic.
    const QString received = scratch.filePath(QStringLiteral("received.txt"));
    // The fixed client id together with -c makes the session persistent, so the broker keeps QoS 1
    // messages for this client while it is disconnected. Each message becomes one line, the retain
    // flag and the topic, such as "0 bench/end"; the processes must not start before this
    // subscription stands.
    auto counter = Child::start(QStringLiteral("mosquitto_sub"),
                                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                 QString::number(port), QStringLiteral("-c"), QStringLiteral("-i"),
                                 QStringLiteral("zemrak-bench-counter"), QStringLiteral("-q"), QStringLiteral("1"),
                                 QStringLiteral("-t"), QStringLiteral("zemrak/#"), QStringLiteral("-t"),
                                 QStringLiteral("homeassistant/#"), QStringLiteral("-t"), QStringLiteral("bench/#"),
                                 QStringLiteral("-F"), QStringLiteral("%r %t")},
                                {{}, received});
    // It is not known whether the subscription or the marker comes first, so the marker is
    // retained. The text waited for starts with the space, which accepts both "0 bench/ready"
    // (live) and "1 bench/ready" (retained).
    if (!counter || !publishMarker(port, QStringLiteral("bench/ready"), true) ||
        !waitForLine(received, " bench/ready", 60s)) {
        printMissing(label, QStringLiteral("the subscriber did not subscribe"), QStringLiteral("0 lost"));
        return;
    }

    const QString host = QSysInfo::machineHostName();
    // One process and what it leaves behind. The usage is filled in only after the restart, when
    // the process has been waited for.
    struct Box {
        QString name, output;
        bool mqtt = false;
        std::optional<Child> child;
        ChildUsage usage;
    };
    std::vector<Box> boxes;
    // Even places publish and odd ones do not, so places i and i + 1 are a pair that ran under the
    // same load. The CPU ratios below depend on this order.
    for (int i = 0; i < 2 * count; ++i) {
        Box box;
        box.mqtt = i % 2 == 0; // side by side, started in turn
        // Padded to three digits: place 7 is cam-007. The name serves as folder and as MQTT name,
        // so it must differ between processes for their messages to be told apart.
        box.name = QStringLiteral("cam-%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString folder = scratch.filePath(box.name);
        QDir().mkpath(folder + QStringLiteral("/config"));
        box.output = folder + QStringLiteral("/output.txt");
        QStringList arguments{QStringLiteral("--camera"), QStringLiteral("test-pattern"),
                              QStringLiteral("--interval"), QStringLiteral("1"),
                              QStringLiteral("--duration"), QString::number(seconds),
                              QStringLiteral("--output"), folder + QStringLiteral("/lapse.avi")};
        if (box.mqtt)
            arguments << QStringLiteral("--mqtt") << QStringLiteral("mqtt://127.0.0.1:%1").arg(port)
                      << QStringLiteral("--mqtt-name") << box.name;
        // A home and a settings folder of its own keep each process from sharing settings with the
        // others or with the user. What it prints goes to its output file, where mqttLine looks
        // for the summary.
        box.child = Child::start(QStringLiteral(ZEMRAK_LAPSE), arguments,
                                 {{QStringLiteral("XDG_CONFIG_HOME=") + folder + QStringLiteral("/config"),
                                   QStringLiteral("HOME=") + folder},
                                  box.output});
        boxes.push_back(std::move(box));
    }
    // Half-way, the broker goes and comes back on the same port.
    QThread::msleep(unsigned(seconds) * 500);
    broker->end();
    // For this second the port refuses connections while the processes go on taking frames, so
    // they have to hold or drop what they would publish.
    QThread::msleep(1000);
    broker = startBroker(scratch.path(), port);
    // A failed restart does not return here: the processes still have to be waited for, and the
    // other rows still have something to say. It only withholds the figure for lost messages.
    const bool restarted = broker && takesConnections(port);

    // All processes must have ended before the end marker is published. A message sent after the
    // marker could be acknowledged and yet be missing from the file when it is read.
    for (Box &box : boxes)
        if (box.child)
            box.usage = box.child->wait();
    // Everything the broker acknowledged reaches the counter before this.
    publishMarker(port, QStringLiteral("bench/end"));
    // This marker is not retained, so it arrives with flag 0. The two minutes leave the subscriber
    // time to work off what was queued for it.
    const bool drained = waitForLine(received, "0 bench/end", 120s);
    counter->end();
    broker->end();

    QHash<QString, quint64> live; // messages sent live, by the camera's part of the topic or its discovery node
    for (const QByteArray &line : fileText(received).split('\n')) {
        // Flag 1 marks a retained copy, which the broker sends upon subscribing. Counting it would
        // count a message a second time.
        if (!line.startsWith("0 "))
            continue;
        // Without its flag, "0 zemrak/a/b/c" splits into zemrak, a, b and c and is counted under
        // b. Discovery topics are also counted under their third part, while the bench markers
        // match neither branch.
        const QList<QByteArray> parts = line.mid(2).split('/');
        if (parts.size() >= 4 && parts[0] == "zemrak" && parts[3] != "frame") // frames go at QoS 0
            ++live[QString::fromUtf8(parts[2])];
        else if (parts.size() >= 4 && parts[0] == "homeassistant")
            ++live[QString::fromUtf8(parts[2])];
    }

    std::vector<double> lost, duplicates, acknowledged, dropped, cpuWith, cpuWithout, ratios, connections;
    int ended = 0, reconnected = 0, toldCounts = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box &box = boxes[i];
        // Counted before the two kinds part ways, so the total is compared with twice the count.
        ended += box.usage.succeeded ? 1 : 0;
        if (!box.mqtt) {
            cpuWithout.push_back(box.usage.cpuSeconds);
            continue;
        }
        cpuWith.push_back(box.usage.cpuSeconds);
        // The next place is the partner without MQTT. If it used no measurable CPU, perhaps
        // because it never started, the pair gives no ratio, which also avoids dividing by zero.
        if (i + 1 < boxes.size() && boxes[i + 1].usage.cpuSeconds > 0)
            ratios.push_back(box.usage.cpuSeconds / boxes[i + 1].usage.cpuSeconds);
        const Publisher p = mqttLine(fileText(box.output));
        if (!p.said)
            continue;
        ++toldCounts;
        const MqttTopics topics(host, box.name);
        // A process publishes under two keys, its camera's topic part and its discovery node, and
        // its acknowledged count covers both. A key never seen counts as 0.
        const quint64 got = live.value(topics.base().section(u'/', 2, 2)) +
                            live.value(discoveryId(QStringLiteral("zemrak_") + host + QLatin1Char('_') + box.name));
        // The numbers are unsigned, so the comparison comes before the subtraction. With 130
        // acknowledged, 128 received gives 2 lost and 0 beyond; 133 received gives 0 lost and 3
        // beyond, since QoS 1 allows a message to arrive twice.
        lost.push_back(double(p.acknowledged > got ? p.acknowledged - got : 0));
        duplicates.push_back(double(got > p.acknowledged ? got - p.acknowledged : 0));
        acknowledged.push_back(double(p.acknowledged));
        dropped.push_back(double(p.dropped));
        connections.push_back(double(p.connections));
        // One connection at the start and one after the restart make 2, the least that shows a
        // process came back.
        reconnected += p.connections >= 2 ? 1 : 0;
    }
    double lostTotal = 0;
    for (double l : lost)
        lostTotal += l;
    // The earliest failure is named first, as a broker that stayed away also explains a missing
    // end marker.
    const QString why = !restarted ? QStringLiteral("the broker did not start again")
                        : !drained ? QStringLiteral("the subscriber never saw the end marker")
                                   : QStringLiteral("no process said what it published");
    // An empty list instead of a zero when the broker stayed away, the marker never came or no
    // process reported: a sum of 0 would then read as a perfect result.
    print({label + QStringLiteral(": messages lost, all processes (acknowledged by the broker, not received)"),
           toldCounts && restarted && drained ? std::vector<double>{lostTotal} : std::vector<double>{},
           QStringLiteral("messages"), std::nullopt, {}, QStringLiteral("0")},
          why);
    print({label + QStringLiteral(": messages acknowledged a process"), acknowledged, QStringLiteral("messages"),
           std::nullopt, {}, {}});
    print({label + QStringLiteral(": received beyond those acknowledged a process (in flight as the broker went)"), duplicates,
           QStringLiteral("messages"), std::nullopt, {}, {}});
    print({label + QStringLiteral(": events and states dropped a process while the broker was away"), dropped,
           QStringLiteral("messages"), std::nullopt, {}, QStringLiteral("bounded")});
    print({label + QStringLiteral(": connections a process"), connections, QStringLiteral("connections"),
           std::nullopt, {}, QStringLiteral("2")});
    print({label + QStringLiteral(": processes that connected again after the restart"),
           {double(reconnected)}, QStringLiteral("processes"), double(count), QStringLiteral("all"), {}});
    print({label + QStringLiteral(": processes that ended cleanly (both kinds)"), {double(ended)},
           QStringLiteral("processes"), double(2 * count), QStringLiteral("all"), {}});
    // The median of the processes without MQTT is the reference, while the ratios come from the
    // neighbouring pairs.
    print({label + QStringLiteral(": CPU a process with MQTT"), cpuWith, QStringLiteral("s"), medianOrNan(cpuWithout),
           QStringLiteral("without MQTT, side by side"), QStringLiteral("ratio ≈ 1"), ratios});
}

} // namespace report
