/*
 * Runs child programs and measures their wall time, CPU time and peak memory. A start builds the
 * arguments, environment and redirections, spawns, and returns an object that owns the process. A
 * positive pid in it means a process still to be reaped; a successful reap or a move away sets it
 * to -1, which turns later waits, signals and the destructor into no-ops. Both wait and end
 * collect the cost through the same wait4 call.
 */
#include "bench/Process.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

} // namespace

std::optional<Child> Child::start(const QString &program, const QStringList &arguments, const Options &options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the first = splits, so A=b=c sets A to b=c; a name already in our environment gets the
    // new value.
    for (const QString &setting : options.environment)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));

    // Owns the bytes argv and envp point into, so it is filled before the pointers are taken and
    // lives until the spawn has returned.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    const qsizetype argumentCount = qsizetype(storage.size());
    for (const QString &setting : environment.toStringList())
        storage.push_back(setting.toLocal8Bit());
    std::vector<char *> argv, envp;
    // With a program and two arguments argumentCount is 3: entries 0 to 2 go to argv, the rest to
    // envp.
    for (qsizetype i = 0; i < qsizetype(storage.size()); ++i)
        (i < argumentCount ? argv : envp).push_back(storage[size_t(i)].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = QFile::encodeName(options.standardOutput.isEmpty() ? QStringLiteral("/dev/null")
                                                                                 : options.standardOutput);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes a new group whose id is the child's pid, which lets signal() address it as
        // -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // Returns the error number itself rather than -1 with errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return std::nullopt;
    return Child(pid, options.ownProcessGroup, started);
}

Child::Child(Child &&other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_group(other.m_group), m_started(other.m_started)
{
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        // Assigning over a running child ends it first, which can block for the whole grace
        // period.
        if (m_pid > 0)
            end();
        m_pid = std::exchange(other.m_pid, -1);
        m_group = other.m_group;
        m_started = other.m_started;
    }
    return *this;
}

Child::~Child()
{
    if (m_pid > 0)
        end();
}

std::optional<ChildUsage> Child::reap(int options)
{
    int status = 0;
    rusage usage{};
    pid_t done;
    while ((done = wait4(m_pid, &status, options, &usage)) < 0 && errno == EINTR)
        ;
    // Under WNOHANG a child still running makes wait4 return 0, so end() gets nullopt and keeps
    // polling.
    if (done != m_pid)
        return std::nullopt;
    // Forgotten once reaped, because the system may then give the number to another process.
    m_pid = -1;
    ChildUsage result;
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux counts ru_maxrss in KiB.
    result.maxRssMiB = double(usage.ru_maxrss) / 1024;
    return result;
}

void Child::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_group ? -m_pid : m_pid, number);
}

ChildUsage Child::wait()
{
    if (m_pid <= 0)
        return {};
    return reap(0).value_or(ChildUsage{});
}

ChildUsage Child::end(std::chrono::milliseconds grace)
{
    if (m_pid <= 0)
        return {};
    signal(SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until) {
        if (const std::optional<ChildUsage> usage = reap(WNOHANG))
            return *usage;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    signal(SIGKILL);
    return wait();
}

ChildUsage runMeasured(const QString &program, const QStringList &arguments, const Child::Options &options)
{
    std::optional<Child> child = Child::start(program, arguments, options);
    return child ? child->wait() : ChildUsage{};
}

bool haveProgram(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty() || QFile::exists(name);
}
