#pragma once

#include "capture/service/run/RunEvent.h"
#include "capture/service/run/RunStatus.h"

#include <QByteArray>
#include <QString>
#include <vector>

// One message for the broker.
struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retained = true;
};

// A name made fit to be one level of a topic: the wildcards + and #, the
// level separator /, a leading $ (the broker's own topics) and control
// characters become _, so that a camera called "Garden/East #2" can never
// publish into another's topics or match a subscription it should not.
QString mqttTopicPart(const QString &name);

// Where one capture box's camera publishes: zemrak/<machine>/<camera>/...
class MqttTopics {
public:
    MqttTopics(const QString &machine, const QString &camera);

    const QString &machine() const { return m_machineName; }
    const QString &camera() const { return m_cameraName; }
    const QString &base() const { return m_base; }
    QString topic(const char *leaf) const { return m_base + QLatin1Char('/') + QLatin1String(leaf); }
    QString availability() const { return topic("availability"); }
    QString event() const { return topic("event"); }
    QString frame() const { return topic("frame"); }

    // The run's state, one retained message for each part of it.
    std::vector<MqttMessage> state(const RunStatus &status) const;
    // The event as a JSON object whose event_type is its outside name.
    MqttMessage event(const RunEvent &event) const;

private:
    QString m_machineName;
    QString m_cameraName;
    QString m_base;
};

// The parts of a run's state as published, for the discovery configs.
constexpr const char *kStateLeaves[] = {"run",         "frames_stored", "frames_asked", "file",
                                        "file_bytes",  "disk_left",     "seconds_to_floor",
                                        "camera",      "camera_state",  "next_frame",   "not_recording",
                                        "waiting"};
