/*
 * Converts a listening address from text and back. Parsing splits at the last colon, checks host
 * and port apart, and on failure gives a reason and no value.
 */
#include "outside/status/ListenAddress.h"

#include "base/Failure.h"

// Puts the brackets back around an IPv6 address, so that the result can be parsed again.
QString ListenAddress::text() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error)
{
    // The last colon, as an IPv6 host has its own: "[::1]:8080" splits into "[::1]" and "8080".
    const qsizetype colon = text.lastIndexOf(u':');
    // Catches both no colon (-1) and an empty host, as in ":8080" (0).
    if (colon <= 0) {
        fail(error, QStringLiteral("\"%1\" is not ADDRESS:PORT").arg(text));
        return std::nullopt;
    }
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':')) {
        fail(error, QStringLiteral("\"%1\": an IPv6 address goes in brackets, as [::1]:8080").arg(text));
        return std::nullopt;
    }
    bool numeric = false;
    const uint port = text.mid(colon + 1).toUInt(&numeric);
    // The check comes before the narrowing to 16 bits, which would turn 65616 into port 80.
    if (!numeric || port > 65535) {
        fail(error, QStringLiteral("\"%1\": the port is a number up to 65535").arg(text));
        return std::nullopt;
    }
    ListenAddress listen;
    listen.port = quint16(port);
    // A name other than localhost would ask the resolver, and could change
    // under a running program: the page listens on an address as given.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        listen.address = QHostAddress(QHostAddress::LocalHost);
    else if (!listen.address.setAddress(host)) {
        fail(error, QStringLiteral("\"%1\": \"%2\" is not an IP address").arg(text, host));
        return std::nullopt;
    }
    return listen;
}
