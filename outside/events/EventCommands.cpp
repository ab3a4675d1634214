/*
 * Runs a shell command for the capture's events on a thread of its own, so that whoever reports an
 * event does not wait for the command. add queues an event under the mutex and wakes the thread
 * through an eventfd; run takes it off the queue, start spawns the command, readOutput logs what
 * it prints, and finish judges how it ended. The mutex guards the fields from waiting to busy,
 * while running, failureTold and dropTold are touched by the thread alone. Logging, telling and
 * spawning happen with the lock released.
 */
#include "outside/events/EventCommands.h"

#include "base/ErrnoText.h"
#include "capture/service/ErrorReporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is logged in pieces: a command that prints without
// end never grows what is held for it.
constexpr qsizetype longestLine = 4096;
// How often a command whose output has ended is asked whether it has too.
constexpr auto exitPoll = std::chrono::milliseconds(20);

// Must name each variable environmentFor adds, or a command could get the same name twice. The
// equals sign belongs to the match: without it, "ZEMRAK_FRAMES" would also match any longer name
// that begins so.
const char *const ownVariables[] = {"ZEMRAK_EVENT=",  "ZEMRAK_TIME=",         "ZEMRAK_FILE=",
                                    "ZEMRAK_FRAMES=", "ZEMRAK_FRAMES_ASKED=", "ZEMRAK_MESSAGE="};

// The program's environment without the variables each command gets of its own.
std::vector<QByteArray> inheritedEnvironment()
{
    // Copied once, while State is made and before its thread runs, so the thread does not read
    // environ while other code may be changing it. A variable set later does not reach the
    // commands.
    std::vector<QByteArray> all;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        if (std::none_of(std::begin(ownVariables), std::end(ownVariables),
                         [&](const char *own) { return text.startsWith(own); }))
            all.push_back(text);
    }
    return all;
}

// What a message says when the event brings none.
QString messageOf(const RunEvent &event)
{
    if (!event.message.isEmpty())
        return event.message;
    switch (event.kind) {
    case RunEventKind::RunStarted: return QStringLiteral("A capture into %1 started.").arg(event.file);
    case RunEventKind::RunStopped:
        return QStringLiteral("The capture into %1 stopped after %2 frames asked for.").arg(event.file).arg(event.framesAsked);
    case RunEventKind::ScheduleWindowOpened: return QStringLiteral("A window of the schedule opened: frames are taken.");
    default: return runEventName(event.kind);
    }
}

std::vector<QByteArray> environmentFor(const std::vector<QByteArray> &inherited, const RunEvent &event)
{
    std::vector<QByteArray> all = inherited;
    all.push_back("ZEMRAK_EVENT=" + runEventName(event.kind).toUtf8());
    // Local time in whole seconds, with no zone offset in the text.
    all.push_back("ZEMRAK_TIME=" + event.at.toLocalTime().toString(Qt::ISODate).toUtf8());
    // The bytes of the name as the file system holds them.
    all.push_back("ZEMRAK_FILE=" + QFile::encodeName(event.file));
    all.push_back("ZEMRAK_FRAMES=" + QByteArray::number(event.framesStored));
    all.push_back("ZEMRAK_FRAMES_ASKED=" + QByteArray::number(event.framesAsked));
    all.push_back("ZEMRAK_MESSAGE=" + messageOf(event).toUtf8());
    return all;
}

void logToStandardError(const QString &line)
{
    // One write, so that lines of other threads never run into it.
    const QByteArray text = "zemrak: " + line.toLocal8Bit() + '\n';
    // One write may take only part of the text, and done counts what is out. An interrupted write
    // is tried again; any other error drops the rest, as there is nowhere left to report it.
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void tellTheUser(const QString &text)
{
    // Called on the commands' thread, so the report is posted to the application's thread. Without
    // an application there is no event loop to post to.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [text] { reportToUser(text); }, Qt::QueuedConnection);
    else
        logToStandardError(text);
}

QString secondsText(std::chrono::milliseconds time)
{
    // 1500 ms gives "1.5 seconds", 1000 ms gives "1 second".
    const double seconds = std::chrono::duration<double>(time).count();
    return QString::number(seconds, 'g', 3) + (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

} // namespace

// EventCommands holds this through a shared_ptr and each sink through a weak one, so a sink called
// after the end finds nothing and does nothing. An empty log or tell is replaced by the default
// above.
struct EventCommands::State {
    State(CommandSource command, Limits limits, Log log, Tell tell)
        : command(std::move(command)), limits(limits), log(log ? std::move(log) : logToStandardError),
          tell(tell ? std::move(tell) : tellTheUser), inherited(inheritedEnvironment()),
          wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    // wake is closed here and not in ~EventCommands: a sink in the middle of add may be the last
    // holder, and it still writes to wake.
    ~State()
    {
        if (wake >= 0)
            ::close(wake);
    }

    // One command from its spawn to finish. Its exit and the end of its output can come in either
    // order: a shell may leave a child behind that holds the output, or close its output and run
    // on.
    struct Running {
        pid_t pid = -1;
        int output = -1; // the read end of its standard output and error
        QString event;
        Clock::time_point deadline;
        QByteArray partial; // of a line not yet ended
        bool exited = false;
        int status = 0;
        bool killed = false;
    };

    void add(const RunEvent &event);
    void run();
    void start(const RunEvent &event);
    void readOutput(Running &r);
    void logLine(const Running &r, const QByteArray &line);
    void finish(Running &r);
    void failed(const QString &event, const QString &why);
    void wakeUp();

    const CommandSource command;
    const Limits limits;
    const Log log;
    const Tell tell;
    const std::vector<QByteArray> inherited;
    const int wake;

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<RunEvent> waiting;
    QStringList dropped; // events found no room, not yet logged
    quint64 droppedCount = 0;
    bool stopping = false;
    std::optional<Clock::time_point> endBy; // once stopping: every command ends by then
    bool busy = false; // a command runs, or the thread is starting one

    // The thread's own.
    std::vector<Running> running;
    bool failureTold = false;
    bool dropTold = false;

    std::thread thread;
};

void EventCommands::State::wakeUp()
{
    // The eventfd keeps its count until it is read, so a wake sent before the thread reaches poll
    // is not lost. A write that fails because the count is full does no harm: the descriptor is
    // readable then anyway.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
}

void EventCommands::State::add(const RunEvent &event)
{
    {
        // With the queue full, the newcomer is dropped and those already waiting keep their
        // places. It is counted, and up to ten names are kept for the log; the thread is woken for
        // a drop too, so that it gets logged. Once stopping is set, events are ignored without a
        // count.
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (waiting.size() >= std::size_t(limits.waiting)) {
            ++droppedCount;
            if (dropped.size() < 10)
                dropped << runEventName(event.kind);
        } else {
            waiting.push_back(event);
        }
    }
    wakeUp();
}

void EventCommands::State::run()
{
    // Each turn settles under the lock what to start and what was dropped, then works without it:
    // log the drops, start commands, or else sleep in poll, read outputs, collect exits and
    // enforce the deadlines.
    for (;;) {
        std::vector<RunEvent> toStart;
        QStringList droppedNow;
        quint64 droppedHere = 0;
        bool done = false;
        std::optional<Clock::time_point> stopAt;
        {
            std::lock_guard lock(mutex);
            stopAt = endBy;
            // Past the end, what still waits is not run.
            if (stopAt && Clock::now() >= *stopAt) {
                // Events given up at the end join the dropped ones, so the log below reports them
                // too.
                droppedCount += waiting.size();
                for (const RunEvent &event : waiting)
                    if (dropped.size() < 10)
                        dropped << runEventName(event.kind);
                waiting.clear();
            }
            // toStart counts as running already: with atOnce at 4 and 3 commands running, one
            // event is taken and the rest stay queued.
            while (running.size() + toStart.size() < std::size_t(limits.atOnce) && !waiting.empty()) {
                toStart.push_back(std::move(waiting.front()));
                waiting.pop_front();
            }
            droppedNow = std::exchange(dropped, {});
            droppedHere = std::exchange(droppedCount, 0);
            // Final once true: add refuses events when stopping is set, so nothing can arrive
            // after this look.
            done = stopping && waiting.empty() && running.empty() && toStart.empty();
            busy = !running.empty() || !toStart.empty() || !waiting.empty();
            if (!busy)
                idle.notify_all();
        }
        if (droppedHere > 0) {
            // With 12 dropped, the log shows ten names and ", ...".
            log(QStringLiteral("events: %1 not run (at most %2 commands run at once, and %3 events wait for them): %4%5")
                    .arg(droppedHere)
                    .arg(limits.atOnce)
                    .arg(limits.waiting)
                    .arg(droppedNow.join(QStringLiteral(", ")), droppedHere > quint64(droppedNow.size()) ? QStringLiteral(", ...") : QString()));
            // dropTold is not reset, so the user hears this once in the life of the object, while
            // the log gets every batch.
            if (!std::exchange(dropTold, true))
                tell(QStringLiteral("The commands for the capture's events are behind: some events were not run. "
                                    "The log names them."));
        }
        if (done)
            return;
        // Back to the top before sleeping, so that busy is worked out again. If nothing was
        // started, poll could otherwise sleep without a limit while waitUntilIdle still waits for
        // its notice.
        if (!toStart.empty()) {
            for (const RunEvent &event : toStart)
                start(event);
            // An event with no command to run leaves nothing running.
            continue;
        }

        // wake must stay first: its place, 0, is looked up after poll.
        std::vector<pollfd> fds{{wake, POLLIN, 0}};
        for (const Running &r : running)
            if (r.output >= 0)
                fds.push_back({r.output, POLLIN, 0});
        // A command's time limit, or, for one whose output has ended or that
        // was killed, a look soon at whether it has ended.
        std::optional<Clock::time_point> due;
        for (Running &r : running) {
            // Once stopping, the common end can only shorten a command's time, not lengthen it.
            if (stopAt)
                r.deadline = std::min(r.deadline, *stopAt);
            const Clock::time_point at = r.output < 0 || r.killed ? Clock::now() + exitPoll : r.deadline;
            due = due ? std::min(*due, at) : at;
        }
        // With no command running there is no time to keep, and -1 sleeps until a wake. Rounding
        // up matters near a deadline: 0.4 ms left gives 1 ms, where 0 would make the loop spin
        // until the time is reached.
        int timeout = -1;
        if (due)
            timeout = int(std::max<qint64>(
                0, std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count()));
        // The pause keeps a poll that fails again and again from turning this loop into a busy
        // one.
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(exitPoll);
        if (fds[0].revents & POLLIN) {
            // Reading sets the count back to zero, so several wakes become one turn. Left unread,
            // it would make every later poll return at once.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        }
        for (Running &r : running)
            if (r.output >= 0)
                readOutput(r);

        const Clock::time_point now = Clock::now();
        for (Running &r : running) {
            if (!r.exited) {
                int status = 0;
                // Asks for this pid alone, so other children of the program are left to whoever
                // started them. Once exited is set it is not asked again, as the number may then
                // belong to another process.
                const pid_t got = ::waitpid(r.pid, &status, WNOHANG);
                if (got == r.pid) {
                    r.exited = true;
                    r.status = status;
                } else if (got < 0 && errno == ECHILD) {
                    // Reaped by someone else in this process: how it ended
                    // is not known, so it is not told as a failure.
                    r.exited = true;
                    r.status = 0;
                }
            }
            // The whole group: what the command started goes with it.
            if (!r.killed && now >= r.deadline) {
                ::kill(-r.pid, SIGKILL);
                // From here the end of the shell is enough for finish, and the poll above looks
                // for it every exitPoll.
                r.killed = true;
            }
        }
        // Done once it has ended and its output too; one that was killed
        // is done once it has ended, whoever still holds its output.
        for (auto it = running.begin(); it != running.end();) {
            if (it->exited && (it->output < 0 || it->killed)) {
                finish(*it);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void EventCommands::State::start(const RunEvent &event)
{
    // Asked on this thread for each event, so a changed command counts from the next event on. A
    // blank one uses the event up without running anything.
    const QString text = command ? command() : QString();
    const QString name = runEventName(event.kind);
    if (text.trimmed().isEmpty())
        return;
    int pipe[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a write end held
    // there would keep this output from ending. The copies made by dup2 for the command do not
    // carry the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        failed(name, QStringLiteral("it could not be started: %1").arg(errnoText(errno)));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its input finds the end at once, instead of taking the program's own.
    // The actions run in the order added, so the pipe must be copied to 1 and 2 before closefrom
    // closes its original number.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    // Nothing of the program's own reaches it: no capture file, no lock.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, with every signal as a new program has it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A spawned program inherits blocked and ignored signals, so the mask is emptied and the
    // handling set back to the default. SIGKILL and SIGSTOP are left out because their handling
    // cannot be set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without its flag, each of the settings above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray commandText = text.toLocal8Bit();
    char shell[] = "/bin/sh", dashC[] = "-c";
    char *argv[] = {shell, dashC, const_cast<char *>(commandText.constData()), nullptr};
    // envp points into these arrays, as argv does into commandText, so they must stay unchanged
    // until posix_spawn has returned.
    const std::vector<QByteArray> environment = environmentFor(inherited, event);
    std::vector<char *> envp;
    for (const QByteArray &entry : environment)
        envp.push_back(const_cast<char *>(entry.constData()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The error is the return value, not errno. A command the shell cannot find is no error here:
    // the shell starts and ends with status 127, which finish reports.
    const int error = ::posix_spawn(&pid, shell, &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[1]);
    // The parent's write end is closed in both cases; left open, it would keep readOutput from
    // ever seeing the end of the output.
    if (error != 0) {
        ::close(pipe[0]);
        failed(name, QStringLiteral("it could not be started: %1").arg(errnoText(error)));
        return;
    }
    ::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
    Running r;
    r.pid = pid;
    r.output = pipe[0];
    r.event = name;
    // Counted from the start of the command, so time spent in the queue does not shorten it.
    r.deadline = Clock::now() + limits.timeLimit;
    running.push_back(std::move(r));
}

void EventCommands::State::readOutput(Running &r)
{
    char buffer[16384];
    // The descriptor does not block, so this takes what is there and returns when nothing more has
    // come. At the end of the output, or on an error, a last line without a newline is logged and
    // output becomes -1, which run takes as ended.
    for (;;) {
        const ssize_t n = ::read(r.output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            if (!r.partial.isEmpty())
                logLine(r, std::exchange(r.partial, {}));
            ::close(r.output);
            r.output = -1;
            return;
        }
        r.partial.append(buffer, n);
        // Without a newline, 10000 bytes give two pieces of 4096 and leave 1808 in partial for the
        // next read. A newline is removed with its line and not logged.
        for (;;) {
            const qsizetype end = r.partial.indexOf('\n');
            if (end < 0 && r.partial.size() < longestLine)
                break;
            const qsizetype cut = end < 0 ? longestLine : end;
            logLine(r, r.partial.left(cut));
            r.partial.remove(0, end < 0 ? cut : cut + 1);
        }
    }
}

void EventCommands::State::logLine(const Running &r, const QByteArray &line)
{
    log(QStringLiteral("event %1: %2").arg(r.event, QString::fromLocal8Bit(line)));
}

void EventCommands::State::finish(Running &r)
{
    // Output is still open here only for a killed command. What it printed last is read before the
    // descriptor is closed, even if a process outside its group still holds the other end.
    if (r.output >= 0) {
        readOutput(r);
        if (r.output >= 0) {
            ::close(r.output);
            r.output = -1;
        }
    }
    // A shell that ended with 0 but left a child holding its output is killed at the deadline, and
    // still counts as a success.
    if (r.killed && !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)) {
        failed(r.event, QStringLiteral("it was still running after %1 and was stopped").arg(secondsText(limits.timeLimit)));
        return;
    }
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) {
        // A success lets the next failure be told to the user again. A command whose exit status
        // was lost counts here too, as its status was set to 0.
        failureTold = false;
        return;
    }
    if (WIFEXITED(r.status))
        failed(r.event, QStringLiteral("it ended with exit status %1").arg(WEXITSTATUS(r.status)));
    else
        failed(r.event, QStringLiteral("it was ended by signal %1").arg(WTERMSIG(r.status)));
}

void EventCommands::State::failed(const QString &event, const QString &why)
{
    // Three failures in a row give three log lines but one message to the user.
    log(QStringLiteral("event %1: the command failed: %2").arg(event, why));
    if (std::exchange(failureTold, true))
        return;
    tell(QStringLiteral("The command for the capture's events failed on %1: %2. Until it succeeds again, its "
                        "failures go only to the log.")
             .arg(event, why));
}

EventCommands::EventCommands(CommandSource command, Limits limits, Log log, Tell tell)
    : m_state(std::make_shared<State>(std::move(command), limits, std::move(log), std::move(tell)))
{
    // Started only once State is complete. The plain pointer is enough because the destructor
    // joins the thread before it lets go of m_state.
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

EventCommands::~EventCommands()
{
    {
        // What has come still runs, the program's last file finished among
        // it, but all of it ends within one time limit.
        std::lock_guard lock(m_state->mutex);
        // Set together under the lock, so the thread cannot see the stop without its end time.
        m_state->stopping = true;
        m_state->endBy = Clock::now() + m_state->limits.timeLimit;
    }
    // Without the wake, a thread asleep in poll might not notice the end time. The join then holds
    // the caller until the last command has been dealt with.
    m_state->wakeUp();
    m_state->thread.join();
}

RunEventSink EventCommands::sink()
{
    return [state = std::weak_ptr<State>(m_state)](const RunEvent &event) {
        // The lock keeps State alive until add returns, even if EventCommands is destroyed
        // meanwhile.
        if (const std::shared_ptr<State> alive = state.lock())
            alive->add(event);
    };
}

bool EventCommands::isIdle() const
{
    std::lock_guard lock(m_state->mutex);
    // busy changes only when the thread makes a turn, so waiting is checked too: an event just
    // added may not have been seen yet.
    return !m_state->busy && m_state->waiting.empty();
}

void EventCommands::waitUntilIdle()
{
    std::unique_lock lock(m_state->mutex);
    // run gives the notice with the mutex held, so it cannot slip in between this check and the
    // sleep. Events that keep coming prolong the wait.
    m_state->idle.wait(lock, [&] { return !m_state->busy && m_state->waiting.empty(); });
}
