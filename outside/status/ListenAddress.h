#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// Where the status page listens, from "ADDRESS:PORT" ("127.0.0.1:8080",
// "0.0.0.0:8080", "[::]:8080", "localhost:8080"). Port 0 takes any free one.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;

    // Only a loopback address keeps the page on this machine; anything else
    // needs a password.
    bool onThisMachineOnly() const { return address.isLoopback(); }
    QString text() const;
};

std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error);
