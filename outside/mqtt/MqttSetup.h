#pragma once

#include "outside/mqtt/MqttReporter.h"

#include <QString>
#include <memory>
#include <optional>

class CaptureSession;
class CaptureSettings;

// What a front-end was told of MQTT: on its command line, else in the store.
struct MqttChoice {
    std::optional<QString> broker;       // the address, perhaps with a password
    std::optional<QString> passwordFile; // where the password is kept instead
    std::optional<QString> name;         // the camera's part of the topics
};

// The reporter of the session's runs to the broker chosen (the command
// line's, else the store's), or none where no broker is chosen; on this
// machine's name and the camera's (or the name chosen). Fails, with why,
// for an address or a password file that cannot be used. The log is called
// on this thread, with whether the line tells of trouble.
std::unique_ptr<MqttReporter> startMqtt(CaptureSession &session, const CaptureSettings &store,
                                        const MqttChoice &choice, const QString &cameraName,
                                        const QString &version, MqttPublisher::Log log,
                                        QString *error);
