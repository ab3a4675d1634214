#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <sys/types.h>

// What a child process cost, from its own rusage (wait4): the same account
// for our programs and for their peers.
struct ChildUsage {
    bool succeeded = false; // ran to its end with status 0
    double wallSeconds = 0; // from just before the spawn to its end
    double cpuSeconds = 0;  // user + system, every thread
    double maxRssMiB = 0;
};

// One child process, started with posix_spawn. Its standard output goes to
// /dev/null unless told otherwise; its errors go where ours go. A child not
// waited for is ended (SIGTERM, then SIGKILL) when this goes away.
class Child {
public:
    struct Options {
        Options(QStringList environment = {}, QString standardOutput = {}, bool ownProcessGroup = false)
            : environment(std::move(environment)), standardOutput(std::move(standardOutput)),
              ownProcessGroup(ownProcessGroup)
        {
        }
        QStringList environment; // KEY=VALUE, added to ours
        QString standardOutput;  // a file to write it to, or /dev/null
        bool ownProcessGroup;    // so that end() reaches its children too
    };

    static std::optional<Child> start(const QString &program, const QStringList &arguments, const Options &options);
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    ~Child();

    pid_t pid() const { return m_pid; }
    std::chrono::steady_clock::time_point startedAt() const { return m_started; }
    // Waits for the end.
    ChildUsage wait();
    // Asks it to end (SIGTERM; SIGKILL after the grace), then waits.
    ChildUsage end(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

private:
    Child(pid_t pid, bool group, std::chrono::steady_clock::time_point started)
        : m_pid(pid), m_group(group), m_started(started)
    {
    }
    std::optional<ChildUsage> reap(int options);
    void signal(int number) const;

    pid_t m_pid = -1;
    bool m_group = false;
    std::chrono::steady_clock::time_point m_started;
};

// Runs a program to its end and says what it cost.
ChildUsage runMeasured(const QString &program, const QStringList &arguments, const Child::Options &options = {});

// Whether a program of that name is on the PATH (or is that file).
bool haveProgram(const QString &name);
