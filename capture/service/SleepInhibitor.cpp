/*
 * Asks logind for a lock against sleep and idling, and turns to the desktop portal when the system
 * bus cannot be reached or logind answers with an error. hold() starts with askLogind(),
 * askPortal() follows if needed, and the answer lands in m_lock or m_portalRequest. Each request
 * carries the value m_hold had when it was made. Both hold() and release() raise that counter, so
 * an answer is kept only while its own hold is still the current one.
 */
#include "capture/service/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString who = QStringLiteral("Zemrak");
const QString why = QStringLiteral("Time-lapse capture in progress");

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
// The portal's flags for suspending and for going idle.
constexpr uint portalSuspend = 4;
constexpr uint portalIdle = 8;

const QString systemConnection = QStringLiteral("zemrak-system");
const QString sessionConnection = QStringLiteral("zemrak-session");

// Qt gives back the connection already open under a name, so the calls of one hold share one
// connection per bus. The names of their own keep hold()'s disconnecting away from Qt's default
// bus connections.
QDBusConnection bus(QDBusConnection::BusType type)
{
    return QDBusConnection::connectToBus(type, type == QDBusConnection::SystemBus ? systemConnection
                                                                                  : sessionConnection);
}

} // namespace

// The session connection is registered by name and outlives this object, so a portal request left
// open here would go on keeping the machine awake.
SleepInhibitor::~SleepInhibitor() { release(); }

void SleepInhibitor::hold()
{
    // Holds are not counted: a second one changes nothing, and one release() ends them.
    if (m_wanted)
        return;
    m_wanted = true;
    // Connected afresh for each run, should a bus have gone or come since.
    // The portal's lock lasts as long as its connection, which stays open.
    QDBusConnection::disconnectFromBus(systemConnection);
    QDBusConnection::disconnectFromBus(sessionConnection);
    askLogind(++m_hold);
}

void SleepInhibitor::release()
{
    m_wanted = false;
    // An answer still on its way now finds another number: asked for as hold 1, it meets 2 here,
    // or 3 after a new hold().
    ++m_hold;
    m_lock = QDBusUnixFileDescriptor();
    closePortalRequest(std::exchange(m_portalRequest, QString()));
}

void SleepInhibitor::askLogind(quint64 hold)
{
    const QDBusConnection system = bus(QDBusConnection::SystemBus);
    if (!system.isConnected())
        return askPortal(hold);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    whenAnswered(
        system.asyncCall(call),
        [this, hold](const QDBusPendingCall &answer) {
            // A lock for a hold since released is let go with the answer.
            if (hold == m_hold)
                m_lock = QDBusPendingReply<QDBusUnixFileDescriptor>(answer).value();
        },
        [this, hold] {
            // After a release, an error from logind must not open a portal request that nobody
            // wants.
            if (hold == m_hold)
                askPortal(hold);
        });
}

void SleepInhibitor::askPortal(quint64 hold)
{
    const QDBusConnection session = bus(QDBusConnection::SessionBus);
    if (!session.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                       QStringLiteral("Inhibit"));
    call << QString() << (portalSuspend | portalIdle) << QVariantMap{{QStringLiteral("reason"), why}};
    whenAnswered(
        session.asyncCall(call),
        [this, hold](const QDBusPendingCall &answer) {
            // Dropping a path releases nothing, unlike dropping a descriptor, so a late one has to
            // be closed by a call.
            const QString request = QDBusPendingReply<QDBusObjectPath>(answer).value().path();
            if (hold == m_hold)
                m_portalRequest = request;
            else
                closePortalRequest(request);
        },
        [] {});
}

void SleepInhibitor::whenAnswered(const QDBusPendingCall &call,
                                  std::function<void(const QDBusPendingCall &)> answered, std::function<void()> failed)
{
    // As a child of this object, a waiting watcher is deleted with it, so the callbacks cannot run
    // on a destroyed inhibitor.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, answered, failed] {
        watcher->deleteLater();
        if (watcher->isError())
            failed();
        else
            answered(*watcher);
    });
}

void SleepInhibitor::closePortalRequest(const QString &request)
{
    if (request.isEmpty())
        return;
    const QDBusMessage close = QDBusMessage::createMethodCall(
        portalService, request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
    bus(QDBusConnection::SessionBus).send(close);
}
