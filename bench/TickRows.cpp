// Ticks of the shipped program as a user runs it (File → Start on its real
// window, Xvfb with a window manager), seen from outside: each tick by when
// its frame's write reached the capture file (inotify), its frame's picture
// time read back from the file (the test pattern's time strip), and, beside
// another program writing to the same file system, when the file's headers
// counted it, which they do only once it is on the disk. The peer is a plain
// Qt program whose precise QTimer adds a byte to a file at each tick,
// running beside ours through the same run and watched the same way.

#include "bench/FileGrowth.h"
#include "bench/ReportTable.h"
#include "bench/Shipped.h"
#include "bench/Stats.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/VideoFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace report {

namespace {

// Another program writing to the file system the capture file is on, for as
// long as it lives: dd of 1 GiB with a sync at its end, again and again.
class ConcurrentWriter {
public:
    explicit ConcurrentWriter(const QString &folder)
        : m_rounds(folder + QStringLiteral("/rounds")),
          m_child(Child::start(QStringLiteral("sh"),
                               {QStringLiteral("-c"),
                                QStringLiteral("while :; do dd if=/dev/zero of=\"$0\" bs=1M count=1024 conv=fsync "
                                               "status=none && echo done; done"),
                                folder + QStringLiteral("/dd.bin")},
                               Child::Options({}, m_rounds, true))),
          m_from(Clock::now())
    {
    }
    ~ConcurrentWriter() { stop(); }

    // Ends it; what it wrote a second, counting the GiB it finished.
    double stop()
    {
        if (m_child)
            m_child->end();
        m_child.reset();
        QFile rounds(m_rounds);
        const double gib = rounds.open(QIODevice::ReadOnly) ? double(rounds.readAll().count('\n')) : 0;
        return 1024 * gib / std::chrono::duration<double>(Clock::now() - m_from).count();
    }

private:
    QString m_rounds;
    std::optional<Child> m_child;
    Clock::time_point m_from;
};

// Where each frame's chunk ends in the file, in the file's order.
std::vector<qint64> chunkEnds(const QString &path)
{
    std::vector<qint64> ends;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return ends;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->pos >= 0)
            ends.push_back(packet->pos + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return ends;
}

// The first time the file reached each size.
std::vector<const FileGrowth::Grew *> reached(const FileGrowth &watch, const std::vector<qint64> &sizes)
{
    std::vector<const FileGrowth::Grew *> out;
    size_t at = 0;
    for (const qint64 size : sizes) {
        while (at < watch.growth().size() && watch.growth()[at].size < size)
            ++at;
        out.push_back(at < watch.growth().size() ? &watch.growth()[at] : nullptr);
    }
    return out;
}

// Each tick against the grid: times[0] is the start (for ours the frame
// taken at Start, which also opens the encoder, so it is written a few
// milliseconds later than a tick's), times[k] tick k, due k - 1 intervals
// after the grid's first point. That point is tick 1; beside a busy disk,
// where any write may wait, the grid goes through the earliest tick instead,
// so that each offset is how much later than that one a tick was seen.
std::vector<double> againstGrid(const std::vector<Clock::time_point> &times, int intervalMs, bool throughEarliest)
{
    std::vector<double> late;
    for (size_t k = 2; k < times.size(); ++k)
        late.push_back(std::chrono::duration<double, std::milli>(times[k] - times[1]).count() -
                       double(k - 1) * intervalMs);
    if (throughEarliest && !late.empty()) {
        const double earliest = std::min(0.0, minimum(late));
        for (double &v : late)
            v -= earliest;
    }
    return late;
}

struct TickRun {
    std::vector<double> late; // each tick's, ms
    std::vector<double> ages; // each frame's picture age when its write reached the file, ms
    std::vector<double> toDisk; // each frame's picture time to the headers counting it, ms
    double due = 0, kept = 0; // frames
};

TickRun runOurs(const XServer &server, int ticks, int intervalMs, bool concurrentWriter, QString *why)
{
    TickRun result;
    const std::unique_ptr<ShippedRun> run =
        ShippedRun::start(server, QStringLiteral(ZEMRAK_PROGRAM), {intervalMs, 320, 240, 30}, why);
    if (!run)
        return result;
    FileGrowth watch(run->folder(), QStringLiteral("capture.avi"), concurrentWriter);
    if (const QString error = run->pressStart(); !error.isEmpty()) {
        *why = error;
        return result;
    }
    // Stop half an interval after the last tick, counted from the file's
    // birth, which the first frame follows at once.
    const QDateTime born = QFileInfo(run->captureFile()).birthTime();
    const qint64 left = (born.isValid() ? born.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch()) +
                        ticks * intervalMs + intervalMs / 2 - QDateTime::currentMSecsSinceEpoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(left, 0)));
    run->stop();
    watch.stop();

    const std::vector<const FileGrowth::Grew *> written = reached(watch, chunkEnds(run->captureFile()));
    const VideoFile video = readVideoFile(run->captureFile());
    std::vector<Clock::time_point> times;
    for (size_t k = 0; k < written.size() && written[k]; ++k) {
        times.push_back(written[k]->at);
        if (k < video.frames.size())
            if (const std::optional<qint64> taken = TimeStrip::read(video.frames[k]))
                result.ages.push_back(double(written[k]->epochMs - *taken));
    }
    result.late = againstGrid(times, intervalMs, concurrentWriter);
    result.due = ticks + 1;
    result.kept = double(video.frames.size());
    size_t counted = 0;
    for (size_t k = 0; k < video.frames.size(); ++k) {
        while (counted < watch.counts().size() && watch.counts()[counted].frames < k + 1)
            ++counted;
        const std::optional<qint64> taken = TimeStrip::read(video.frames[k]);
        if (concurrentWriter && taken && counted < watch.counts().size())
            result.toDisk.push_back(double(watch.counts()[counted].epochMs - *taken));
    }
    if (times.empty())
        *why = QStringLiteral("no frame's write was seen");
    return result;
}

// The plain QTimer program, ticking beside ours through the same run.
class PeerTicks {
public:
    PeerTicks(const XServer &server, int intervalMs, QString *why)
        : m_intervalMs(intervalMs), m_watch(m_folder.path(), QStringLiteral("ticks"), false),
          m_run(ShippedRun::start(server,
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-floor-window"), {},
                                  why, {QStringLiteral("ticks"), file(), QString::number(intervalMs)}))
    {
    }

    // Waits for its ticks, ends it, and gives each one's offset from the grid.
    std::vector<double> finish(int ticks, bool throughEarliest)
    {
        if (!m_run)
            return {};
        const auto until = Clock::now() + std::chrono::milliseconds(qint64(ticks + 4) * m_intervalMs);
        while (QFile(file()).size() < ticks + 1 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_intervalMs / 2));
        m_run->stop();
        m_watch.stop();
        std::vector<qint64> sizes;
        for (int k = 0; k <= ticks; ++k)
            sizes.push_back(k + 1);
        std::vector<Clock::time_point> times;
        for (const FileGrowth::Grew *grew : reached(m_watch, sizes))
            if (grew)
                times.push_back(grew->at);
        return againstGrid(times, m_intervalMs, throughEarliest);
    }

private:
    QString file() const { return m_folder.filePath(QStringLiteral("ticks")); }

    int m_intervalMs;
    QTemporaryDir m_folder;
    FileGrowth m_watch;
    std::unique_ptr<ShippedRun> m_run;
};

std::vector<double> absolute(std::vector<double> values)
{
    for (double &v : values)
        v = std::abs(v);
    return values;
}

} // namespace

void tickRows(const ReportOptions &, int runs, int ticks, int intervalMs, const QString &label, bool concurrentWriter)
{
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(true, &why);
    if (!server) {
        printMissing(label, why);
        return;
    }
    std::vector<double> drift, p50, p99, worst, peerDrift, peerP99, age50, age99, ageMax, dd, disk50, disk99,
        diskMax, lost;
    QString peerWhy;
    for (int i = 0; i < runs; ++i) {
        // dd, when asked, and the peer run through the whole of our run.
        QTemporaryDir ddFolder;
        std::optional<ConcurrentWriter> writer;
        if (concurrentWriter)
            writer.emplace(ddFolder.path());
        PeerTicks plain(*server, intervalMs, &peerWhy);
        const TickRun ours = runOurs(*server, ticks, intervalMs, concurrentWriter, &why);
        if (!ours.late.empty()) {
            const std::vector<double> jitter = absolute(ours.late);
            drift.push_back(ours.late.back());
            p50.push_back(percentile(jitter, 0.5));
            p99.push_back(percentile(jitter, 0.99));
            worst.push_back(maximum(jitter));
            age50.push_back(percentile(ours.ages, 0.5));
            age99.push_back(percentile(ours.ages, 0.99));
            ageMax.push_back(maximum(ours.ages));
            lost.push_back(ours.due - ours.kept);
        }
        if (!ours.toDisk.empty()) {
            disk50.push_back(percentile(ours.toDisk, 0.5));
            disk99.push_back(percentile(ours.toDisk, 0.99));
            diskMax.push_back(maximum(ours.toDisk));
        }
        const std::vector<double> peerLate = plain.finish(ticks, concurrentWriter);
        if (writer)
            dd.push_back(writer->stop());
        if (!peerLate.empty()) {
            peerDrift.push_back(peerLate.back());
            peerP99.push_back(percentile(absolute(peerLate), 0.99));
        }
    }
    const QString peer = QStringLiteral("plain QTimer program, its byte seen the same way");
    const std::optional<double> noPeer;
    // Beside dd a frame's write waits for the disk after its tick: what the
    // file shows then is the disk's delay as much as the timer's.
    const QString drifted = concurrentWriter ? QStringLiteral(": the last frame's write behind the grid through the earliest")
                                             : QStringLiteral(": final drift");
    const QString jitter = concurrentWriter ? QStringLiteral(": frame writes behind the grid through the earliest "
                                                             "(the disk's delay and the timer's), ")
                                            : QStringLiteral(": jitter ");
    print({label + drifted, drift, QStringLiteral("ms"), peerDrift.empty() ? noPeer : median(peerDrift), peer,
           concurrentWriter ? QString() : QStringLiteral("≤ 2 ms")},
          why);
    print({label + jitter + QStringLiteral("p50"), p50, QStringLiteral("ms"), {}, {}, {}}, why);
    print({label + jitter + QStringLiteral("p99"), p99, QStringLiteral("ms"), peerP99.empty() ? noPeer : median(peerP99),
           peer, concurrentWriter ? QString() : QStringLiteral("≤ 5 ms")},
          why);
    print({label + jitter + QStringLiteral("max"), worst, QStringLiteral("ms"), {}, {}, {}}, why);
    print({label + QStringLiteral(": frames lost (due less kept)"), lost, QStringLiteral("frames"), {}, {},
           QStringLiteral("0")},
          why);
    if (concurrentWriter) {
        print({label + QStringLiteral(": what dd wrote meanwhile"), dd, QStringLiteral("MiB/s"), {}, {}, {}}, why);
        const QString toDisk = label + QStringLiteral(": from a frame's picture to the headers counting it on the disk");
        print({toDisk + QStringLiteral(", p50"), disk50, QStringLiteral("ms"), {}, {}, {}}, why);
        print({toDisk + QStringLiteral(", p99"), disk99, QStringLiteral("ms"), {}, {}, {}}, why);
        print({toDisk + QStringLiteral(", max"), diskMax, QStringLiteral("ms"), {}, {}, {}}, why);
    } else if (intervalMs <= 250) {
        const QString age = QStringLiteral("Frame age when its write reached the file, test pattern 30 fps");
        print({age + QStringLiteral(": p50"), age50, QStringLiteral("ms"), {}, {}, {}}, why);
        print({age + QStringLiteral(": p99"), age99, QStringLiteral("ms"), {}, {}, QStringLiteral("≤ 33 ms (one frame)")},
              why);
        print({age + QStringLiteral(": max"), ageMax, QStringLiteral("ms"), {}, {}, {}}, why);
    }
}

} // namespace report
