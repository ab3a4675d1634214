/*
 * Turns what happens in a session into calls on the publisher. The sink left with the session
 * sends each event and then the state it led to; the other calls send the state, and after a
 * request that added a frame, that frame too.
 */
#include "outside/mqtt/MqttReporter.h"

#include "capture/service/CaptureSession.h"

MqttReporter::MqttReporter(CaptureSession &session, std::unique_ptr<MqttPublisher> publisher)
    : m_shared(std::make_shared<Shared>(Shared{&session, std::move(publisher)}))
{
    // Held weakly, so that a sink the session keeps for longer does not keep the publisher and its
    // thread alive.
    session.addEventSink([weak = std::weak_ptr<Shared>(m_shared)](const RunEvent &event) {
        const auto shared = weak.lock();
        if (!shared || !shared->session)
            return;
        shared->publisher->publishEvent(event);
        shared->publisher->publishStatus(shared->session->runStatus());
    });
    publishStatus();
}

MqttReporter::~MqttReporter() { m_shared->session = nullptr; }

void MqttReporter::publishStatus() { m_shared->publisher->publishStatus(m_shared->session->runStatus()); }

void MqttReporter::afterRequest(bool added)
{
    CaptureSession &session = *m_shared->session;
    m_shared->publisher->publishStatus(session.runStatus());
    if (!added || !session.driver())
        return;
    // The camera's newest frame: the one just added, or one a moment newer.
    const Frame frame = session.driver()->frames().latest();
    if (!frame.isNull())
        m_shared->publisher->publishFrame(frame);
}
