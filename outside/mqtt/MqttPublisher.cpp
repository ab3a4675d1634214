#include "outside/mqtt/MqttPublisher.h"

#include "capture/service/encoding/MotionJpegEncoder.h"
#include "outside/mqtt/HomeAssistantDiscovery.h"

#include <QHash>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mosquitto.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 30;
constexpr auto kFirstRetry = 1s;
constexpr auto kLongestRetry = 60s;
// A frame larger than this is scaled down before it is sent: the broker and
// every subscriber keep the retained picture, and a glance needs no more.
constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;
constexpr int kFrameQuality = 6;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

struct MqttPublisher::Link {
    MqttAddress address;
    const MqttTopics topics;
    const QString version;
    const Log log;

    int wake = -1; // an eventfd: news in the mailbox, or the end

    // The mailbox, under the mutex.
    mutable std::mutex mutex;
    bool stopping = false;
    std::optional<RunStatus> status;
    std::deque<RunEvent> events;
    Frame frame;
    bool connected = false; // a copy of the thread's, for callers
    // The broker is known to be away: refused, lost, or not reached. Until
    // the first try has told, events wait (as many as the mailbox holds).
    bool brokerAway = false;
    Counts counts;
    bool finished = false;     // the thread is done
    std::condition_variable done;

    // The thread's own.
    mosquitto *client = nullptr;
    bool up = false;                  // CONNACK received, not lost since
    bool freshConnection = false;     // everything is to go out again
    std::set<int> unacknowledged;     // QoS 1 messages in flight
    int frameInFlight = -1;           // the mid of the frame being written, if any
    QHash<QString, QByteArray> sent;  // the retained state as the broker has it
    std::optional<RunStatus> latest;  // the newest state, sent or not
    std::unique_ptr<FrameEncoder> encoder;
    QSize encoderSize;
    bool toldAway = false;            // the broker's absence was told
    QString lastReason;

    Link(MqttAddress a, MqttTopics t, QString v, Log l)
        : address(std::move(a)), topics(std::move(t)), version(std::move(v)), log(std::move(l))
    {
    }
    ~Link()
    {
        if (client)
            mosquitto_destroy(client);
        if (wake >= 0)
            ::close(wake);
    }

    void say(const QString &line, bool trouble = true)
    {
        if (log)
            log(line, trouble);
    }
    void wakeUp()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }
    void setConnected(bool now)
    {
        up = now;
        std::lock_guard lock(mutex);
        connected = now;
        if (now)
            brokerAway = false;
    }
    void count(quint64 Counts::*field, quint64 n = 1)
    {
        std::lock_guard lock(mutex);
        counts.*field += n;
    }

    bool create();
    void run();
    bool publish(const MqttMessage &message, int qos);
    void sendNews();
    void sendFrame(Frame frame);
    void away(const QString &reason);
    void sayGoodbye();
};

bool MqttPublisher::Link::create()
{
    initLibrary();
    client = mosquitto_new(nullptr, true, this);
    if (!client) {
        say(QStringLiteral("MQTT: cannot make a client: out of memory"));
        return false;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // libmosquitto itself never holds more than we let into flight.
    mosquitto_max_inflight_messages_set(client, kMaxUnacknowledged);
    if (!address.user.isEmpty()) {
        const QByteArray user = address.user.toUtf8();
        QByteArray password = address.password.toUtf8();
        mosquitto_username_pw_set(client, user.constData(), address.password.isEmpty() ? nullptr : password.constData());
        password.fill('\0');
    }
    // The secret is libmosquitto's now; ours goes.
    address.password.fill(QLatin1Char('\0'));
    address.password.clear();
    if (address.tls) {
        mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const int rc = mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            say(QStringLiteral("MQTT: cannot set up TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
            return false;
        }
    }
    const QByteArray will = topics.availability().toUtf8();
    mosquitto_will_set(client, will.constData(), 7, "offline", 1, true);

    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int rc) {
        auto *link = static_cast<Link *>(self);
        if (rc != 0) {
            link->away(QString::fromUtf8(mosquitto_connack_string(rc)));
            return;
        }
        link->setConnected(true);
        link->freshConnection = true;
        // What was in flight on the connection before is libmosquitto's
        // to send again or forget; our bound starts afresh.
        link->unacknowledged.clear();
        link->frameInFlight = -1;
        link->count(&Counts::connections);
        if (std::exchange(link->toldAway, false) || link->counts.connections == 1)
            link->say(QStringLiteral("MQTT: publishing to %1").arg(link->address.shown()), false);
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto *, void *self, int rc) {
        auto *link = static_cast<Link *>(self);
        link->setConnected(false);
        if (rc != 0)
            link->away(QString::fromUtf8(mosquitto_strerror(rc)));
    });
    mosquitto_publish_callback_set(client, [](mosquitto *, void *self, int mid) {
        auto *link = static_cast<Link *>(self);
        if (mid == link->frameInFlight) {
            link->frameInFlight = -1;
            return;
        }
        if (link->unacknowledged.erase(mid))
            link->count(&Counts::acknowledged);
    });
    return true;
}

void MqttPublisher::Link::away(const QString &reason)
{
    setConnected(false);
    {
        std::lock_guard lock(mutex);
        brokerAway = true;
    }
    lastReason = reason;
    if (!std::exchange(toldAway, true))
        say(QStringLiteral("MQTT: the broker at %1 is away (%2); the run goes on, and its state is sent once it is "
                           "back")
                .arg(address.shown(), reason));
}

bool MqttPublisher::Link::publish(const MqttMessage &message, int qos)
{
    if (qos > 0 && int(unacknowledged.size()) >= kMaxUnacknowledged)
        return false;
    const QByteArray topic = message.topic.toUtf8();
    int mid = 0;
    const int rc = mosquitto_publish(client, &mid, topic.constData(), int(message.payload.size()),
                                     message.payload.constData(), qos, message.retained);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    if (qos > 0)
        unacknowledged.insert(mid);
    else
        frameInFlight = mid;
    count(&Counts::published);
    return true;
}

void MqttPublisher::Link::sendNews()
{
    std::deque<RunEvent> newEvents;
    Frame newFrame;
    {
        std::lock_guard lock(mutex);
        if (status)
            latest = std::exchange(status, std::nullopt);
        if (!up && !brokerAway)
            return; // still connecting: the events wait in the mailbox
        newEvents.swap(events);
        newFrame = std::exchange(frame, Frame());
    }
    if (!up) {
        count(&Counts::dropped, newEvents.size());
        return;
    }
    if (std::exchange(freshConnection, false)) {
        sent.clear();
        publish({topics.availability(), QByteArrayLiteral("online"), true}, 1);
        for (const MqttMessage &config : homeAssistantDiscovery(topics, version))
            publish(config, 1);
    }
    for (const RunEvent &event : newEvents)
        if (!publish(topics.event(event), 1))
            count(&Counts::dropped);
    if (latest) {
        for (const MqttMessage &part : topics.state(*latest)) {
            const auto known = sent.constFind(part.topic);
            if (known != sent.constEnd() && *known == part.payload)
                continue;
            // A part the broker is too far behind for waits for the next
            // news, as the newest value, not in a queue.
            if (publish(part, 1))
                sent.insert(part.topic, part.payload);
        }
    }
    if (!newFrame.isNull())
        sendFrame(std::move(newFrame));
}

void MqttPublisher::Link::sendFrame(Frame frame)
{
    // One picture at a time: a broker that takes long to read one gets the
    // next only once it has it.
    if (frameInFlight >= 0)
        return;
    QByteArray jpeg = frame.jpeg();
    if (jpeg.isEmpty()) {
        QSize size(frame.width(), frame.height());
        if (size.width() > kFrameWidth || size.height() > kFrameHeight)
            size.scale(kFrameWidth, kFrameHeight, Qt::KeepAspectRatio);
        size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
        if (!encoder || encoderSize != size) {
            EncoderSettings settings;
            settings.codec = VideoCodec::MotionJpeg;
            settings.width = size.width();
            settings.height = size.height();
            settings.quality = kFrameQuality;
            encoder = createMotionJpegEncoder(settings).valueOr(nullptr);
            encoderSize = size;
        }
        std::vector<EncodedFrame> out;
        if (!encoder || !frame.make() || !encoder->encode(frame, out, nullptr) || out.empty())
            return;
        jpeg = std::move(out.front().data);
    }
    publish({topics.frame(), std::move(jpeg), true}, 0);
}

void MqttPublisher::Link::sayGoodbye()
{
    if (!up)
        return;
    // The will is for a death; an orderly end says offline itself.
    unacknowledged.clear();
    publish({topics.availability(), QByteArrayLiteral("offline"), true}, 1);
    const auto deadline = Clock::now() + 1s;
    while (up && !unacknowledged.empty() && Clock::now() < deadline) {
        const int sock = mosquitto_socket(client);
        if (sock < 0)
            break;
        pollfd fd{sock, short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
        ::poll(&fd, 1, 100);
        if (fd.revents & (POLLOUT | POLLERR | POLLHUP))
            mosquitto_loop_write(client, 1);
        if (fd.revents & (POLLIN | POLLERR | POLLHUP))
            mosquitto_loop_read(client, 1);
    }
    mosquitto_disconnect(client);
    if (mosquitto_want_write(client))
        mosquitto_loop_write(client, 1);
}

void MqttPublisher::Link::run()
{
    std::minstd_rand random(std::random_device{}());
    auto retry = std::chrono::milliseconds(kFirstRetry);
    auto nextTry = Clock::now();
    bool everTried = false;
    const QByteArray host = address.host.toUtf8();
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
        }
        int sock = mosquitto_socket(client);
        if (sock < 0 && Clock::now() >= nextTry) {
            const int rc = everTried ? mosquitto_reconnect_async(client)
                                     : mosquitto_connect_async(client, host.constData(), address.port,
                                                               kKeepAliveSeconds);
            everTried = true;
            if (rc != MOSQ_ERR_SUCCESS)
                away(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                          : QString::fromUtf8(mosquitto_strerror(rc)));
            sock = mosquitto_socket(client);
            // The next try, if this one fails: later each time, a little
            // apart from the other boxes that lost the same broker.
            const auto jitter = std::chrono::milliseconds(random() % (retry.count() / 4 + 1));
            nextTry = Clock::now() + retry + jitter;
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
        }
        if (up)
            retry = kFirstRetry;

        pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
        int timeout = 1000; // libmosquitto's keep-alive wants a look each second
        if (sock >= 0) {
            fds[1] = {sock, short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
        } else {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTry - Clock::now());
            timeout = int(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60000));
        }
        if (::poll(fds, sock >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto got = ::read(wake, &n, sizeof n);
        }
        if (sock >= 0) {
            if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
                mosquitto_loop_read(client, 1);
            if (mosquitto_socket(client) >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)))
                mosquitto_loop_write(client, 1);
            if (mosquitto_socket(client) >= 0)
                mosquitto_loop_misc(client);
        }
        if (mosquitto_socket(client) < 0 && up)
            away(lastReason.isEmpty() ? QStringLiteral("connection lost") : lastReason);
        sendNews();
        if (mosquitto_socket(client) >= 0 && mosquitto_want_write(client))
            mosquitto_loop_write(client, 1);
    }
    sayGoodbye();
}

MqttPublisher::MqttPublisher(MqttAddress address, MqttTopics topics, QString version, Log log)
    : m_link(std::make_shared<Link>(std::move(address), std::move(topics), std::move(version), std::move(log)))
{
    m_link->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_link->wake < 0 || !m_link->create()) {
        std::lock_guard lock(m_link->mutex);
        m_link->finished = true;
        return;
    }
    std::thread([link = m_link] {
        link->run();
        std::lock_guard lock(link->mutex);
        link->finished = true;
        link->done.notify_all();
    }).detach();
}

MqttPublisher::~MqttPublisher()
{
    std::unique_lock lock(m_link->mutex);
    m_link->stopping = true;
    lock.unlock();
    if (m_link->wake >= 0)
        m_link->wakeUp();
    lock.lock();
    // The goodbye waits a second at most; a name look-up may take longer,
    // and the thread, which owns its share of the link, ends on its own.
    m_link->done.wait_for(lock, 2s, [&] { return m_link->finished; });
}

void MqttPublisher::publishStatus(const RunStatus &status)
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->status = status;
    }
    m_link->wakeUp();
}

void MqttPublisher::publishEvent(const RunEvent &event)
{
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->brokerAway) {
            ++m_link->counts.dropped;
            return;
        }
        if (int(m_link->events.size()) >= kMaxEventsWaiting) {
            m_link->events.pop_front();
            ++m_link->counts.dropped;
        }
        m_link->events.push_back(event);
    }
    m_link->wakeUp();
}

void MqttPublisher::publishFrame(const Frame &frame)
{
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->brokerAway)
            return;
        m_link->frame = frame;
    }
    m_link->wakeUp();
}

bool MqttPublisher::connected() const
{
    std::lock_guard lock(m_link->mutex);
    return m_link->connected;
}

MqttPublisher::Counts MqttPublisher::counts() const
{
    std::lock_guard lock(m_link->mutex);
    return m_link->counts;
}

const MqttTopics &MqttPublisher::topics() const { return m_link->topics; }
