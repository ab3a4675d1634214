#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <functional>

class QDBusPendingCall;

// Keeps the machine awake while a capture run is open: a "block" inhibitor
// lock for sleep and idle from logind on the system bus, or, where there is
// no logind (a sandbox), the same from the desktop portal on the session
// bus. Where there is neither, nothing is done and nothing reported.
//
// Asking never waits: the answer comes back through the event loop, and an
// answer to a hold already released is let go at once. Belongs to the thread
// that created it, which runs an event loop.
class SleepInhibitor : public QObject {
public:
    using QObject::QObject;
    ~SleepInhibitor() override;

    void hold();
    void release();

    // Whether a lock is held now (once an answer has come).
    bool isHeld() const { return m_lock.isValid() || !m_portalRequest.isEmpty(); }

private:
    void askLogind(quint64 hold);
    void askPortal(quint64 hold);
    // Calls answered(reply) once the answer comes, unless it is an error.
    void whenAnswered(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> answered,
                      std::function<void()> failed);
    void closePortalRequest(const QString &request);

    bool m_wanted = false;
    quint64 m_hold = 0; // which hold an answer belongs to
    QDBusUnixFileDescriptor m_lock; // logind's: closing the last copy releases it
    QString m_portalRequest;        // the portal's: closing the request releases it
};
