#pragma once

#include <QString>
#include <optional>

// Where the run's state goes: a broker given as
//   mqtt://[USER[:PASSWORD]@]HOST[:PORT]    (1883 unless told)
//   mqtts://[USER[:PASSWORD]@]HOST[:PORT]   (TLS against the system's CAs, 8883 unless told)
// A password in the address is seen by every local user in /proc while the
// program runs, so the password may instead come from a file that only its
// owner can read (passwordFromFile) or from ZEMRAK_MQTT_PASSWORD; the front
// ends wipe the address they were given once it is read.
struct MqttAddress {
    bool tls = false;
    QString host;
    int port = 1883;
    QString user;     // empty: no user name is sent
    QString password; // never shown, logged or stored in the program's settings

    // The address as it may be shown or kept: never with the password.
    QString shown() const;
};

std::optional<MqttAddress> parseMqttAddress(const QString &url, QString *error = nullptr);

// The password kept in a file: its first line. Refused when the file is
// not a regular file of this user's, or when anyone else may read or write
// it (as ssh does with a private key), since then it is not a secret.
std::optional<QString> passwordFromFile(const QString &path, QString *error = nullptr);

// Where the password is kept for the window and for zemrak-lapse when no
// other is given: $XDG_CONFIG_HOME/zemrak/mqtt-password, mode 0600.
QString standardPasswordFile();

// Fills in the password where the address gave none: from the file when
// one is named, else from ZEMRAK_MQTT_PASSWORD, else from the standard file
// where there is one. False, with why, when a file is refused.
bool completePassword(MqttAddress &address, const QString &passwordFile, QString *error = nullptr);

// Overwrites the password in a command-line argument that holds an MQTT
// address, in place, as other clients do, so that /proc/PID/cmdline shows
// "mqtt://user:xxxx@host" once it is read. The argument keeps its length.
void hidePasswordInArgument(char *argument);
