#pragma once

#include "outside/mqtt/MqttPublisher.h"

#include <memory>

class CaptureSession;

// Reports a session's runs through a publisher: each event as it comes,
// the run's state after each event and each frame request, and the frame
// a request added (at most one a request). Everything it does on the
// session's thread is a copy into the publisher's mailbox: the JPEG is
// made, and the broker waited for, on the publisher's thread.
//
// Belongs to the session's thread; the session must outlive it. The event
// sink it leaves with the session (which may outlive this object while a
// file is finished behind) does nothing once this is gone.
class MqttReporter {
public:
    MqttReporter(CaptureSession &session, std::unique_ptr<MqttPublisher> publisher);
    ~MqttReporter();
    MqttReporter(const MqttReporter &) = delete;
    MqttReporter &operator=(const MqttReporter &) = delete;

    // After each frame request (a tick, a snap), with whether it added a frame.
    void afterRequest(bool added);
    // The run's state now, as after a change that brought no event.
    void publishStatus();

    MqttPublisher &publisher() { return *m_shared->publisher; }

private:
    struct Shared {
        CaptureSession *session = nullptr;
        std::unique_ptr<MqttPublisher> publisher;
    };
    std::shared_ptr<Shared> m_shared;
};
