#pragma once

#include "capture/service/run/RunEvent.h"
#include "outside/status/StatusSource.h"

#include <QList>
#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The run as the page last saw it: its state, its latest frame and the
// last few notices.
struct StatusSnapshot {
    RunStatus status;
    Frame frame;
    quint64 frameSerial = 0;
    QList<RunEvent> notices; // oldest first
};

enum class PageRequest { Start, Stop, Snap };

// Where the page's server thread meets the thread that owns the run. It
// lives on the owner's thread and asks the source only there: the server
// thread takes a copy of the last look, and asks for a fresh one no more
// often than twice a second however many visitors there are; a request
// to start, stop or snap is handed over to the owner's thread, never run
// on the server's.
class StatusBoard : public QObject {
public:
    static constexpr int noticesKept = 8;

    explicit StatusBoard(StatusSource &source);
    ~StatusBoard() override;

    // Where the run's events go for the page (add it to the run's sinks);
    // it may outlive the board.
    RunEventSink eventSink() const;

    // On the server thread: the run as the owner's thread last told it,
    // fresh unless that thread is busy for a while.
    StatusSnapshot snapshot();
    // On the server thread: hands the request over to the owner's thread.
    // One already waiting there is not asked for again.
    void ask(PageRequest request);

    // Wakes and ends every wait of the server thread, for good.
    void close();

private:
    struct Notices {
        std::mutex mutex;
        QList<RunEvent> kept;
    };

    void refresh();
    void carryOut(PageRequest request);

    StatusSource &m_source;
    std::shared_ptr<Notices> m_notices = std::make_shared<Notices>();

    std::mutex m_mutex;
    std::condition_variable m_refreshed;
    StatusSnapshot m_snapshot;
    std::chrono::steady_clock::time_point m_taken{};
    quint64 m_refreshes = 0;
    bool m_refreshAsked = false;
    bool m_closed = false;
    std::array<std::atomic<bool>, 3> m_asked{};
};
