/*
 * Sends finished capture files to their remote, one after another, and keeps on disk the list of
 * what waits. A file-finished event goes through sink to fileFinished, which appends to m_queue;
 * startNext hands the front entry to an RcloneCopy, and copyDone removes that entry or starts the
 * retry timer. The entry being copied stays at the front until copyDone, so new ones may only be
 * added at the back. Each change to m_queue is followed by keepQueue.
 */
#include "outside/copies/Copies.h"

#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/QuantityText.h"
#include "settings/BackgroundWrite.h"
#include "settings/ProfileFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds firstRetry = 30s;
std::chrono::milliseconds longestRetry = 1h;

const QString copiesTopic = QStringLiteral("copies");

qint64 modifiedNs(const struct stat &st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

} // namespace

void Copies::setRetryWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    // Both waits are shared by every Copies in the process. A wait already running keeps the
    // length it was started with.
    firstRetry = first;
    longestRetry = longest;
}

Copies::Copies(QString storePath, QString queuePath)
    : m_storePath(std::move(storePath)), m_queuePath(std::move(queuePath)), m_queue(copyQueue::load(m_queuePath))
{
    m_retry.setSingleShot(true);
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { startNext(); });
    // What a run before this one left waiting goes first.
    QMetaObject::invokeMethod(&m_context, [this] { startNext(); }, Qt::QueuedConnection);
}

Copies::~Copies() = default;

RunEventSink Copies::sink()
{
    return [this, alive = std::weak_ptr<int>(m_alive)](const RunEvent &event) {
        if (event.kind == RunEventKind::FileFinished && !alive.expired())
            fileFinished(event.file);
    };
}

void Copies::fileFinished(const QString &path)
{
    // Read afresh for each file, so a change in the store counts from the next file on. Entries
    // already queued keep the remote and the delete choice they were queued with.
    const CaptureSettings store = CaptureSettings::load(m_storePath);
    const QString remote = m_copyTo.value_or(store.copyTo());
    const bool deleteAfterCopy = m_deleteAfterCopy.value_or(store.deleteAfterCopy());
    if (remote.isEmpty())
        return;
    if (const QString problem = CaptureSettings::copyToProblem(remote); !problem.isEmpty()) {
        // The same unusable place is told once, not for every file of a long capture; a different
        // one is told again.
        if (m_placeTold != remote)
            reportToUser(QStringLiteral("%1 is not copied: CopyTo %2. It is kept here.").arg(path, problem));
        m_placeTold = remote;
        return;
    }
    // lstat does not follow a link, so a link at this name is no regular file and is not queued.
    // What it reports is the identity RcloneCopy later compares with the file it opens.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (m_queue.size() >= copyQueue::maxWaiting) {
        reportToUser(QStringLiteral("%1 is not copied to %2: %3 files wait to be copied already. It is kept here.")
                         .arg(path, remote)
                         .arg(copyQueue::maxWaiting));
        return;
    }
    m_queue.push_back({QFileInfo(path).absoluteFilePath(), remote, deleteAfterCopy, quint64(st.st_size),
                       st.st_dev, st.st_ino, modifiedNs(st)});
    keepQueue();
    // Never inside the session's own call.
    QMetaObject::invokeMethod(&m_context, [this] { startNext(); }, Qt::QueuedConnection);
}

void Copies::finishBeforeExit(const bool &stop)
{
    // m_failures may already be above zero here, so only a failure that comes during this wait
    // ends it.
    const int failuresBefore = m_failures;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (stop || (m_queue.empty() && !m_running) || m_failures > failuresBefore)
            loop.quit();
    });
    look.start(100);
    loop.exec();
    // The last change to the queue may still be on its way to the disk; leaving before it is
    // written would let the next start read an older list.
    backgroundWrite::waitForAll(backgroundWrite::Clock::now() + std::chrono::seconds(30));
}

void Copies::startNext()
{
    // Callers need not check anything first: a copy under way, an empty queue or a running wait
    // makes this do nothing. The single-shot timer is no longer active when its timeout arrives,
    // so a retry passes.
    if (m_running || m_queue.empty() || m_retry.isActive())
        return;
    m_running = std::make_unique<RcloneCopy>(m_queue.front(), [this](const RcloneCopy::Result &result) {
        // The copy is let go once its own signal handler has returned.
        QMetaObject::invokeMethod(&m_context, [this, result] { copyDone(result); }, Qt::QueuedConnection);
    });
}

void Copies::copyDone(const RcloneCopy::Result &result)
{
    m_running.reset();
    if (m_queue.empty())
        return;
    const QueuedCopy copy = m_queue.front();
    const QString where = RcloneCopy::destination(copy);
    switch (result.outcome) {
    case RcloneCopy::Outcome::Copied:
        m_queue.erase(m_queue.begin());
        keepQueue();
        m_failures = 0;
        if (std::exchange(m_failingTold, false))
            reportToUser(Notice(QStringLiteral("Copies go to %1 again: %2 is there.").arg(copy.remote, where),
                                copiesTopic, true));
        break;
    case RcloneCopy::Outcome::NotThere:
        m_queue.erase(m_queue.begin());
        keepQueue();
        reportToUser(QStringLiteral("%1 is not copied to %2: %3.").arg(copy.path, copy.remote, result.why));
        break;
    // With the waits of 30 s and 1 h, failures in a row give 30 s, 60 s, 120 s and so on; the
    // eighth would give 30 s * 128 = 3840 s and is held to 3600 s. The shift stops at 20 so that
    // the product cannot overflow however long the failures go on.
    case RcloneCopy::Outcome::Failed: {
        // The file stays first: copies go in the order the files were finished.
        const auto wait = std::min<std::chrono::milliseconds>(longestRetry, firstRetry * (1LL << std::min(m_failures, 20)));
        ++m_failures;
        if (!std::exchange(m_failingTold, true))
            reportToUser(Notice(QStringLiteral("Cannot copy %1 to %2: %3. It is kept here, and the copy is tried "
                                               "again, first in %4.")
                                    .arg(copy.path, copy.remote, result.why,
                                         durationText(std::chrono::duration<double>(wait).count())),
                                copiesTopic));
        m_retry.start(wait);
        // Leaves without startNext: the timer calls it when the wait is over.
        return;
    }
    }
    startNext();
}

void Copies::keepQueue()
{
    // Behind the window, one write after another: the queue's disk may be slow.
    backgroundWrite::start([path = m_queuePath, text = copyQueue::text(m_queue)](QString *error) {
        QDir().mkpath(QFileInfo(path).path());
        return profile::replaceFile(path, text, error);
    });
}
