#include "outside/mqtt/HomeAssistantDiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString discoveryId(const QString &name)
{
    QString id;
    for (const QChar c : name) {
        const bool fits = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        id += fits ? c : QLatin1Char('_');
    }
    return id;
}

namespace {

struct Entity {
    const char *component;
    const char *object;  // its part of the unique id and of the config topic
    const char *name;    // as Home Assistant shows it, after the device's name
    const char *leaf;    // the state topic under zemrak/<machine>/<camera>/
    QJsonObject extra;
};

QJsonArray eventTypes()
{
    QJsonArray types;
    for (int kind = int(RunEventKind::RunStarted); kind <= int(RunEventKind::ScheduleWindowClosed); ++kind)
        types.append(runEventName(RunEventKind(kind)));
    return types;
}

} // namespace

std::vector<MqttMessage> homeAssistantDiscovery(const MqttTopics &topics, const QString &version)
{
    const QString node = discoveryId(QStringLiteral("zemrak_") + topics.machine() + QLatin1Char('_') + topics.camera());
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("Zemrak %1 on %2").arg(topics.camera(), topics.machine())},
        {QStringLiteral("manufacturer"), QStringLiteral("Zemrak")},
        {QStringLiteral("model"), QStringLiteral("Time-lapse capture")},
        {QStringLiteral("sw_version"), version},
    };
    const QJsonObject bytes{{QStringLiteral("device_class"), QStringLiteral("data_size")},
                            {QStringLiteral("unit_of_measurement"), QStringLiteral("B")},
                            {QStringLiteral("state_class"), QStringLiteral("measurement")}};
    const QJsonObject frames{{QStringLiteral("unit_of_measurement"), QStringLiteral("frames")},
                             {QStringLiteral("state_class"), QStringLiteral("total_increasing")}};
    const std::vector<Entity> entities{
        {"camera", "picture", "Picture", "frame", {}},
        {"event", "event", "Event", "event", {{QStringLiteral("event_types"), eventTypes()}}},
        {"sensor", "frames_stored", "Frames stored", "frames_stored", frames},
        {"sensor", "frames_asked", "Frames asked", "frames_asked", frames},
        {"sensor", "file", "File", "file", {{QStringLiteral("icon"), QStringLiteral("mdi:filmstrip")}}},
        {"sensor", "file_bytes", "File size", "file_bytes", bytes},
        {"sensor", "disk_left", "Disk left", "disk_left", bytes},
        {"sensor",
         "seconds_to_floor",
         "Disk lasts",
         "seconds_to_floor",
         {{QStringLiteral("device_class"), QStringLiteral("duration")},
          {QStringLiteral("unit_of_measurement"), QStringLiteral("s")}}},
        {"sensor", "camera", "Camera", "camera", {{QStringLiteral("icon"), QStringLiteral("mdi:camera")}}},
        {"sensor",
         "camera_state",
         "Camera state",
         "camera_state",
         {{QStringLiteral("device_class"), QStringLiteral("enum")},
          {QStringLiteral("options"),
           QJsonArray{QStringLiteral("none"), QStringLiteral("streaming"), QStringLiteral("resting"),
                      QStringLiteral("lost")}}}},
        {"sensor",
         "run",
         "Run",
         "run",
         {{QStringLiteral("device_class"), QStringLiteral("enum")},
          {QStringLiteral("options"),
           QJsonArray{QStringLiteral("idle"), QStringLiteral("time-lapse"), QStringLiteral("single-frame")}}}},
        {"sensor", "next_frame", "Next frame", "next_frame", {{QStringLiteral("device_class"), QStringLiteral("timestamp")}}},
        {"sensor", "not_recording", "Not recording", "not_recording", {{QStringLiteral("icon"), QStringLiteral("mdi:alert")}}},
        {"sensor", "waiting", "Waiting", "waiting", {{QStringLiteral("icon"), QStringLiteral("mdi:timer-sand")}}},
    };

    std::vector<MqttMessage> configs;
    for (const Entity &entity : entities) {
        QJsonObject config = entity.extra;
        config.insert(QStringLiteral("name"), QLatin1String(entity.name));
        config.insert(QStringLiteral("unique_id"), node + QLatin1Char('_') + QLatin1String(entity.object));
        config.insert(QStringLiteral("object_id"), node + QLatin1Char('_') + QLatin1String(entity.object));
        config.insert(QLatin1String(entity.component) == QLatin1String("camera") ? QStringLiteral("topic")
                                                                                 : QStringLiteral("state_topic"),
                      topics.topic(entity.leaf));
        config.insert(QStringLiteral("availability_topic"), topics.availability());
        config.insert(QStringLiteral("device"), device);
        configs.push_back({QStringLiteral("homeassistant/%1/%2/%3/config")
                               .arg(QLatin1String(entity.component), node, QLatin1String(entity.object)),
                           QJsonDocument(config).toJson(QJsonDocument::Compact), true});
    }
    return configs;
}
