#pragma once

#include "capture/service/run/FileSplit.h"
#include "capture/service/schedule/Schedule.h"
#include "outside/status/ListenAddress.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

// What zemrak-lapse was told on its command line. Whatever is not given
// comes from the window's settings (ZEMRAK.INI) and the service's store
// (capture.ini), as they stand.
struct LapseOptions {
    std::optional<QString> camera;                 // an index, a device path, an identity or a name
    bool listCameras = false;
    std::optional<std::chrono::milliseconds> interval;
    std::optional<std::int64_t> frames;            // the run ends after so many frames taken
    std::optional<std::int64_t> durationSeconds;   // the run ends so long after its start
    std::optional<Schedule> schedule;              // windows in place of the store's
    std::optional<QString> output;                 // the capture file, for this run alone
    std::optional<QString> copyTo;                 // rclone's REMOTE:PATH for each finished file
    std::optional<FileSplit> split;                // a file a day or an hour
    bool deleteAfterCopy = false;                  // a file copied whole goes from here
    std::optional<ListenAddress> http;             // where the status page listens
    std::optional<QString> passwordFile;           // the status page's password file
    std::optional<QString> onEvent;                // the command for each event, in place of the store's
    std::optional<QString> mqtt;                   // the MQTT broker, mqtt://[USER[:PASSWORD]@]HOST[:PORT]
    std::optional<QString> mqttPasswordFile;       // its password, from a file only its owner reads
    std::optional<QString> mqttName;               // the camera's part of the topics, in place of its name
    bool help = false;
    bool version = false;
};

// The command line read, or what is wrong with it, said so that the user
// can mend it.
using ParsedOptions = std::variant<LapseOptions, QString>;

// `arguments` without the program's name. Each option is given as
// "--name VALUE" or "--name=VALUE".
ParsedOptions parseLapseOptions(const QStringList &arguments);

// The text of --help: every option with its words, in the order of the table.
QString lapseUsage();
