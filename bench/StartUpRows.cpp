// Start-up: from the spawn of the process to its first picture on a real X
// server (Xvfb, no window manager), by the server's own account (see
// FirstPicture.h), for the program itself and for the toolkit's floor (a
// plain Qt Widgets window), each run a fresh process, warm and cold.
//
// Cold: before each run, the pages of every file the program mapped in an
// earlier run (its binary, every shared object, fonts and caches) are dropped
// from the page cache with posix_fadvise. Pages that another process maps
// stay; the row beside says how many did.

#include "bench/FirstPicture.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/Stats.h"
#include "bench/XServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace report {

namespace {

struct Launch {
    std::optional<double> ms;
    std::set<QString> files;
    int sharedObjects = 0;
    QString why;
};

// The files a process maps, and how many of them are shared objects.
void readMaps(pid_t pid, Launch &launch)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf(" /");
        if (at < 0 || line.endsWith(" (deleted)"))
            continue;
        const QString path = QFile::decodeName(line.mid(at + 1).trimmed());
        if (!path.startsWith(QLatin1String("/dev/")) && QFileInfo(path).isFile())
            launch.files.insert(path);
    }
    for (const QString &path : launch.files)
        if (QFileInfo(path).fileName().contains(QLatin1String(".so")))
            ++launch.sharedObjects;
}

Launch launch(const XServer &server, const QString &program, const QStringList &environment)
{
    Launch result;
    const std::unique_ptr<FirstPictureWatch> watch = FirstPictureWatch::start(server.display(), &result.why);
    if (!watch)
        return result;
    std::optional<Child> child = Child::start(program, {}, Child::Options(environment));
    if (!child) {
        result.why = QStringLiteral("cannot start %1").arg(program);
        return result;
    }
    if (const auto shown = watch->wait(std::chrono::seconds(30)))
        result.ms = std::chrono::duration<double, std::milli>(*shown - child->startedAt()).count();
    else
        result.why = QStringLiteral("no picture within 30 s");
    readMaps(child->pid(), result);
    child->end();
    return result;
}

// Drops the files' pages from the page cache; the share of their pages that
// stayed (mapped by another process).
double evict(const std::set<QString> &files)
{
    const long page = sysconf(_SC_PAGESIZE);
    double pages = 0, stayed = 0;
    for (const QString &path : files) {
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const off_t size = lseek(fd, 0, SEEK_END);
        if (size > 0) {
            if (void *map = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
                std::vector<unsigned char> resident(size_t((size + page - 1) / page));
                if (mincore(map, size_t(size), resident.data()) == 0) {
                    pages += double(resident.size());
                    for (unsigned char r : resident)
                        stayed += r & 1;
                }
                munmap(map, size_t(size));
            }
        }
        close(fd);
    }
    return pages > 0 ? 100 * stayed / pages : NAN;
}

struct Program {
    explicit Program(QString path) : program(std::move(path)) {}
    QString program;
    std::set<QString> files; // from the warm-up run
    std::vector<double> warm, cold, sharedObjects, stayed;
    QString why;

    void take(const Launch &launch, std::vector<double> &into)
    {
        if (launch.ms)
            into.push_back(*launch.ms);
        else
            why = launch.why;
        if (launch.sharedObjects > 0)
            sharedObjects.push_back(launch.sharedObjects);
    }
};

std::vector<double> pairedRatios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        out.push_back(a[i] / b[i]);
    return out;
}

} // namespace

void startUpRows(const ReportOptions &, int runs)
{
    const QString figure = QStringLiteral("Start-up to the first picture on the X server (Xvfb), test pattern");
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(false, &why);
    if (!server) {
        printMissing(figure, why);
        return;
    }
    QTemporaryDir scratch;
    QStringList environment = server->environment() + runtimeFolder();
    environment << QStringLiteral("ZEMRAK_DRIVER=test-pattern") << QStringLiteral("XDG_CONFIG_HOME=") + scratch.path();
    Program ours{QStringLiteral(ZEMRAK_PROGRAM)};
    Program floor{QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-floor-window")};
    for (Program *p : {&ours, &floor}) {
        const Launch first = launch(*server, p->program, environment);
        p->files = first.files;
        p->why = first.why;
    }
    // Each pair in turn goes first: a cold run costs the one after it a
    // little, whichever program that is.
    const auto inTurn = [&](int i) {
        return i % 2 ? std::array<Program *, 2>{&floor, &ours} : std::array<Program *, 2>{&ours, &floor};
    };
    for (int i = 0; i < runs; ++i)
        for (Program *p : inTurn(i))
            p->take(launch(*server, p->program, environment), p->warm);
    for (int i = 0; i < runs; ++i)
        for (Program *p : inTurn(i)) {
            p->stayed.push_back(evict(p->files));
            p->take(launch(*server, p->program, environment), p->cold);
        }

    const QString peer = QStringLiteral("plain Qt window, the toolkit's floor");
    print({figure + QStringLiteral(", warm"), ours.warm, QStringLiteral("ms"), medianOrNan(floor.warm), peer,
           QStringLiteral("≤ 1.5× the floor"),
           pairedRatios(ours.warm, floor.warm)},
          ours.why);
    print({figure + QStringLiteral(", cold (its files dropped from the page cache)"), ours.cold, QStringLiteral("ms"),
           medianOrNan(floor.cold), peer, QStringLiteral("≤ 1.3× the floor"), pairedRatios(ours.cold, floor.cold)},
          ours.why);
    print({QStringLiteral("Shared objects mapped at the first picture"), ours.sharedObjects, QStringLiteral("objects"),
           medianOrNan(floor.sharedObjects), peer, {}},
          ours.why);
    print({QStringLiteral("Cold start-up: pages of its mapped files still cached after the drop (mapped elsewhere)"),
           ours.stayed, QStringLiteral("%"), medianOrNan(floor.stayed), peer, {}},
          ours.why);
}

} // namespace report
