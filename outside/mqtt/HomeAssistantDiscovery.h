#pragma once

#include "outside/mqtt/MqttTopics.h"

#include <vector>

// Home Assistant's MQTT discovery: one retained config for each entity
// under homeassistant/<component>/<node>/<object>/config, so that an
// install that listens there shows the camera, its picture, its sensors and
// its events as one device, with no set-up. Each names the availability
// topic, so that all of them show unavailable once the program is gone.
std::vector<MqttMessage> homeAssistantDiscovery(const MqttTopics &topics, const QString &version);

// What discovery ids may hold: letters, digits, _ and -.
QString discoveryId(const QString &name);
