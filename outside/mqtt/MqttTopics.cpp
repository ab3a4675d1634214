/*
 * Maps a run's state and events to MQTT messages. The constructor fixes the base topic once from
 * the cleaned machine and camera names, and each message's topic is that base with a leaf added.
 * State goes out as plain text, one retained message a leaf; an event is a single JSON object that
 * is not retained.
 */
#include "outside/mqtt/MqttTopics.h"

#include <QJsonDocument>
#include <QJsonObject>

// Replaces character by character, so the length stays: "Garden/East #2" becomes "Garden_East _2".
// Two names that differ only in replaced characters share a topic.
QString mqttTopicPart(const QString &name)
{
    QString part;
    part.reserve(name.size());
    for (const QChar c : name) {
        const bool unsafe = c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('/') ||
                            c.category() == QChar::Other_Control || c.isNull();
        part += unsafe ? QLatin1Char('_') : c;
    }
    // Only a leading $ matters: "$cam" becomes "_cam", while "cam$1" stays.
    if (part.startsWith(QLatin1Char('$')))
        part[0] = QLatin1Char('_');
    // An empty name would leave an empty level, as in "zemrak//cam".
    return part.isEmpty() ? QStringLiteral("_") : part;
}

MqttTopics::MqttTopics(const QString &machine, const QString &camera)
    : m_machineName(machine), m_cameraName(camera),
      m_base(QStringLiteral("zemrak/") + mqttTopicPart(machine) + QLatin1Char('/') + mqttTopicPart(camera))
{
}

namespace {

// Home Assistant takes "None" for a value that is not known.
QByteArray unknown() { return QByteArrayLiteral("None"); }

QByteArray number(quint64 value) { return QByteArray::number(value); }

// The switch has no default, so a compiler can warn of a new enumerator; the last return serves a
// value outside the enum.
const char *runName(RunStatus::Run run)
{
    switch (run) {
    case RunStatus::Run::Idle: return "idle";
    case RunStatus::Run::TimeLapse: return "time-lapse";
    case RunStatus::Run::SingleFrame: return "single-frame";
    }
    return "idle";
}

const char *cameraStateName(RunStatus::Camera camera)
{
    switch (camera) {
    case RunStatus::Camera::None: return "none";
    case RunStatus::Camera::Streaming: return "streaming";
    case RunStatus::Camera::Resting: return "resting";
    case RunStatus::Camera::Lost: return "lost";
    }
    return "none";
}

QByteArray text(const QString &value) { return value.isEmpty() ? unknown() : value.toUtf8(); }

} // namespace

// The leaves here must stay the same as those in kStateLeaves, from which the discovery configs
// are made.
std::vector<MqttMessage> MqttTopics::state(const RunStatus &status) const
{
    std::vector<MqttMessage> messages;
    const auto add = [&](const char *leaf, QByteArray payload) {
        messages.push_back({topic(leaf), std::move(payload), true});
    };
    add("run", runName(status.run));
    add("frames_stored", number(status.framesStored));
    add("frames_asked", number(status.framesAsked));
    add("file", text(status.file));
    add("file_bytes", number(status.fileBytes));
    // Tests whether there is a value, not whether it is zero: a full disk goes out as "0", an
    // unknown one as "None".
    add("disk_left", status.diskLeft ? number(*status.diskLeft) : unknown());
    add("seconds_to_floor", status.secondsToFloor ? QByteArray::number(qint64(*status.secondsToFloor)) : unknown());
    add("camera", text(status.camera));
    add("camera_state", cameraStateName(status.cameraState));
    add("next_frame", status.nextFrame ? status.nextFrame->toUTC().toString(Qt::ISODate).toUtf8() : unknown());
    add("not_recording", text(status.notRecording));
    add("waiting", text(status.waiting));
    return messages;
}

MqttMessage MqttTopics::event(const RunEvent &event) const
{
    QJsonObject object{
        {QStringLiteral("event_type"), runEventName(event.kind)},
        {QStringLiteral("at"), event.at.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("file"), event.file},
        {QStringLiteral("frames_asked"), qint64(event.framesAsked)},
        {QStringLiteral("frames_stored"), qint64(event.framesStored)},
    };
    // The message key is left out when empty, whereas file is there even as an empty string.
    if (!event.message.isEmpty())
        object.insert(QStringLiteral("message"), event.message);
    // Not retained, or a late subscriber would take an old event for a new one. The parameter
    // hides the method of the same name, hence this->.
    return {this->event(), QJsonDocument(object).toJson(QJsonDocument::Compact), false};
}
