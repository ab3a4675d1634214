#pragma once

#include "capture/service/picture/Frame.h"
#include "capture/service/run/RunEvent.h"
#include "capture/service/run/RunStatus.h"
#include "outside/mqtt/MqttAddress.h"
#include "outside/mqtt/MqttTopics.h"

#include <QString>
#include <functional>
#include <memory>

// Publishes a capture run to an MQTT broker through libmosquitto, on a
// thread of its own: the run's state (retained, only what changed), each
// event, the latest frame as a JPEG, availability with a last will, and
// Home Assistant's discovery configs.
//
// Nothing here ever waits on the broker: publishStatus, publishEvent and
// publishFrame only leave their news in a small mailbox and return. The
// thread takes it from there. While the broker is away (refusing, gone, or
// not answering) nothing is published and nothing piles up: events are
// dropped and counted, only the latest state is kept, and on the next
// connection the whole state goes out again; while the first connection is
// being made, the events wait in the mailbox, at most kMaxEventsWaiting. A
// broker that is reached but slow holds at most kMaxUnacknowledged messages
// and one frame in flight; beyond that the same holds. A broker away is
// tried again after 1 s, then twice as long each time up to a minute.
//
// libmosquitto is driven through its external loop (socket, read, write,
// misc) on the thread, not its own loop thread: that thread gives up for
// good on a name that does not resolve yet (a Pi whose network is not up
// at boot) or a TLS or authentication failure, where a capture box that
// runs for weeks must keep trying.
class MqttPublisher {
public:
    static constexpr int kMaxUnacknowledged = 64;
    static constexpr int kMaxEventsWaiting = 32;

    struct Counts {
        quint64 published = 0;    // handed to the broker's connection
        quint64 acknowledged = 0; // of those, confirmed by the broker (all but frames)
        quint64 dropped = 0;      // events and states not sent: the broker away or behind
        quint64 connections = 0;  // connections made (the first and every reconnection)
    };

    // Where the publisher says how the broker is: reached, or (trouble)
    // lost, refusing, not to be reached. Called on the publisher's thread;
    // it must return at once.
    using Log = std::function<void(const QString &line, bool trouble)>;

    // Starts the thread; never waits on the network, not even for a name.
    MqttPublisher(MqttAddress address, MqttTopics topics, QString version, Log log = {});
    // Says offline and disconnects, waiting at most about a second for the
    // broker; a thread stuck in a name look-up is left to end with the program.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Any thread. Each returns at once.
    void publishStatus(const RunStatus &status);
    void publishEvent(const RunEvent &event);
    // The frame goes out as a JPEG made on the publisher's thread (a
    // camera's own JPEG as it came); a newer frame replaces one not sent yet.
    void publishFrame(const Frame &frame);

    bool connected() const;
    Counts counts() const;
    const MqttTopics &topics() const;

    struct Link; // the state the thread shares, outliving this object if it must

private:
    std::shared_ptr<Link> m_link;
};
