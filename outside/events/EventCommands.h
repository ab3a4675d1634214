#pragma once

#include "capture/service/run/RunEvent.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// The user's command, run once for each of a run's events: `/bin/sh -c
// COMMAND`, as the user wrote it, with the event in its environment and
// never in its text, so that nothing in a file name or a message can change
// what it does:
//
//   ZEMRAK_EVENT        run-started, camera-lost, ... (see RunEvent.h)
//   ZEMRAK_TIME         when it happened, ISO 8601 with the offset from UTC
//   ZEMRAK_FILE         the capture file
//   ZEMRAK_FRAMES       frames in the file
//   ZEMRAK_FRAMES_ASKED frames asked for in the run
//   ZEMRAK_MESSAGE      what happened, in words
//
// Each runs in a process group of its own, started by a thread of this
// object's, so that a frame request never waits for a process to start, and
// is killed, the whole group, once it has run for the time limit. A few run
// at once; the events that wait for them are bounded too, and those that
// find no room are dropped and counted in the log. What a command prints
// goes to the log (standard error), line by line, each marked with its
// event. A command that fails, or is killed, is told once; its failures
// after that go only to the log until it succeeds again.
struct EventCommandLimits {
    std::chrono::milliseconds timeLimit{30000};
    int atOnce = 4;   // commands running
    int waiting = 64; // events waiting for one to end
};

class EventCommands {
public:
    using Limits = EventCommandLimits;
    // The command for an event, asked on this object's thread just before it
    // starts (it may read the store); empty runs none.
    using CommandSource = std::function<QString()>;
    // Where a line of the log goes; called on this object's thread.
    using Log = std::function<void(const QString &line)>;
    // Where what the user is to be told goes (a notice); called on this
    // object's thread, it only hands the text on.
    using Tell = std::function<void(const QString &text)>;

    // The defaults: lines to standard error as "zemrak: ...", and notices
    // through the service's reportToUser, on the user-interface thread.
    explicit EventCommands(CommandSource command, Limits limits = {}, Log log = {}, Tell tell = {});
    // Takes no more events; those that have come still run, and every one
    // of them ends within one time limit from now (what has not started by
    // then is dropped, and counted in the log).
    ~EventCommands();
    EventCommands(const EventCommands &) = delete;
    EventCommands &operator=(const EventCommands &) = delete;

    // What a session's run gives its events to (CaptureSession::addEventSink).
    // It returns at once and may outlive this object; then it drops them.
    RunEventSink sink();

    // Whether no event waits and no command runs, and a wait until then.
    // For tests.
    bool isIdle() const;
    void waitUntilIdle();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
