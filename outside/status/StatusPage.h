#pragma once

#include "capture/service/run/RunEvent.h"
#include "outside/status/ClientLimits.h"
#include "outside/status/ListenAddress.h"
#include "outside/status/StatusSource.h"

#include <QString>
#include <QThread>
#include <memory>

class StatusBoard;
class StatusServer;

// The status page of a run, served from a thread of its own while the
// object lives. Made and ended on the thread that owns the run.
class StatusPage {
public:
    struct Options {
        ListenAddress listen;
        // The password file; empty for the default one, which is used only
        // where the page is seen beyond this machine.
        QString passwordFile;
        ClientLimits limits;
    };

    // Starts serving. On an address beyond this machine it needs a
    // password: it reads the file, or makes one with a new password and
    // gives that in *madePassword, for the user to be told this once.
    static std::unique_ptr<StatusPage> start(StatusSource &source, const Options &options,
                                             QString *madePassword, QString *error);
    ~StatusPage();

    // Where the run's events go for the page's notices.
    RunEventSink eventSink() const;
    // The address it serves, as http://ADDRESS:PORT/.
    QString url() const;
    quint16 port() const { return m_port; }

private:
    StatusPage() = default;

    std::unique_ptr<StatusBoard> m_board;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    StatusServer *m_server = nullptr; // made, used and deleted on m_thread
    ListenAddress m_listen;
    quint16 m_port = 0;
};
