#include "outside/mqtt/MqttAddress.h"

#include "base/ConfigFolder.h"
#include "base/ErrnoText.h"
#include "base/Failure.h"
#include "base/UniqueFd.h"

#include <QByteArray>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString MqttAddress::shown() const
{
    QString text = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!user.isEmpty())
        text += QString::fromUtf8(QUrl::toPercentEncoding(user)) + QLatin1Char('@');
    const bool ipv6 = host.contains(QLatin1Char(':'));
    text += ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return text + QLatin1Char(':') + QString::number(port);
}

std::optional<MqttAddress> parseMqttAddress(const QString &url, QString *error)
{
    // Never quote the address back: it may hold the password.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        fail(error, QStringLiteral("The MQTT broker is given as mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://..."));
        return std::nullopt;
    }
    if (parsed.host().isEmpty()) {
        fail(error, QStringLiteral("The MQTT broker's address names no host."));
        return std::nullopt;
    }
    if (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) {
        fail(error, QStringLiteral("The MQTT broker's address has a path; topics are Zemrak's own (zemrak/...)."));
        return std::nullopt;
    }
    MqttAddress address;
    address.tls = scheme == QLatin1String("mqtts");
    address.host = parsed.host();
    address.port = parsed.port(address.tls ? 8883 : 1883);
    address.user = parsed.userName(QUrl::FullyDecoded);
    address.password = parsed.password(QUrl::FullyDecoded);
    return address;
}

std::optional<QString> passwordFromFile(const QString &path, QString *error)
{
    const QByteArray name = path.toLocal8Bit();
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        fail(error, QStringLiteral("Cannot read the MQTT password file %1: %2").arg(path, errnoText(errno)));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(error, QStringLiteral("The MQTT password file %1 is not a regular file.").arg(path));
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fail(error, QStringLiteral("The MQTT password file %1 may be read by others than its owner; make it yours "
                                   "with mode 0600 (chmod 600 %1).")
                        .arg(path));
        return std::nullopt;
    }
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(error, QStringLiteral("Cannot read the MQTT password file %1: %2").arg(path, errnoText(errno)));
            return std::nullopt;
        }
        if (got == 0 || content.size() > 65536)
            break;
        content.append(buffer, got);
    }
    const qsizetype end = content.indexOf('\n');
    QByteArray line = end < 0 ? content : content.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    const QString password = QString::fromUtf8(line);
    content.fill('\0');
    line.fill('\0');
    return password;
}

bool completePassword(MqttAddress &address, const QString &passwordFile, QString *error)
{
    if (!address.password.isEmpty())
        return true;
    if (!passwordFile.isEmpty()) {
        const auto password = passwordFromFile(passwordFile, error);
        if (!password)
            return false;
        address.password = *password;
        return true;
    }
    if (qEnvironmentVariableIsSet("ZEMRAK_MQTT_PASSWORD")) {
        address.password = qEnvironmentVariable("ZEMRAK_MQTT_PASSWORD");
        return true;
    }
    if (address.user.isEmpty() || !QFileInfo::exists(standardPasswordFile()))
        return true;
    const auto password = passwordFromFile(standardPasswordFile(), error);
    if (!password)
        return false;
    address.password = *password;
    return true;
}

QString standardPasswordFile() { return configFolder() + QStringLiteral("/zemrak/mqtt-password"); }

void hidePasswordInArgument(char *argument)
{
    if (!argument)
        return;
    char *start = std::strstr(argument, "://");
    if (!start)
        return;
    start += 3;
    // The user part ends at the last '@' before the host's path, if any.
    char *end = start + std::strcspn(start, "/?#");
    char *at = nullptr;
    for (char *p = start; p < end; ++p)
        if (*p == '@')
            at = p;
    if (!at)
        return;
    char *colon = static_cast<char *>(std::memchr(start, ':', std::size_t(at - start)));
    if (!colon)
        return;
    for (char *p = colon + 1; p < at; ++p)
        *p = 'x';
}
