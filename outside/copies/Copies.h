#pragma once

#include "capture/service/run/RunEvent.h"
#include "outside/copies/CopyQueue.h"
#include "outside/copies/RcloneCopy.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Copies off the machine: each capture file finished whole (each part of a
// split run) is copied with rclone to the REMOTE:PATH the service's store
// names (CopyTo), one at a time, in the order they were finished. The local
// file is always kept, unless the store says DeleteAfterCopy and rclone has
// reported the copy whole and the far end holds every byte of it.
//
// A copy that fails is tried again, the wait doubling from firstRetry up to
// longestRetry; the user hears once that copies fail, and once that they go
// again. What waits is kept in a queue beside the store (see CopyQueue.h),
// written behind the window after each change, so that a restart, or a kill,
// copies what was not copied yet. At most copyQueue::maxWaiting files wait:
// one more is told and kept here, never copied.
//
// Nothing here waits: rclone runs as a process of its own, and the session
// hands over a finished file as an event.
//
// Threads: all of it belongs to the user-interface thread.
class Copies {
public:
    explicit Copies(QString storePath, QString queuePath = copyQueue::standardPath());
    ~Copies();
    Copies(const Copies &) = delete;
    Copies &operator=(const Copies &) = delete;

    // Where the session tells its events: a file-finished one queues its file.
    // A sink that outlives this does nothing.
    RunEventSink sink();
    // Queues the file at path for the store's CopyTo, if it names one.
    void fileFinished(const QString &path);

    // In place of the store's, for the files this program finishes from now
    // on (zemrak-lapse's --copy-to and --delete-after-copy); none gives the
    // store's again.
    void setCopyTo(std::optional<QString> remotePath) { m_copyTo = std::move(remotePath); }
    void setDeleteAfterCopy(std::optional<bool> remove) { m_deleteAfterCopy = remove; }

    // Runs the event loop until every file waiting is copied, or a try
    // fails (the rest wait for the next start), or stop is set: for the
    // end of a program that copies what it captured.
    void finishBeforeExit(const bool &stop);

    // The files waiting, the one being copied first.
    const std::vector<QueuedCopy> &waiting() const { return m_queue; }

    // The waits between tries; tests make them short.
    static void setRetryWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest);

private:
    void startNext();
    void copyDone(const RcloneCopy::Result &result);
    void keepQueue();

    const std::shared_ptr<int> m_alive = std::make_shared<int>();
    const QString m_storePath;
    const QString m_queuePath;
    QObject m_context;
    QTimer m_retry;
    std::vector<QueuedCopy> m_queue;
    std::unique_ptr<RcloneCopy> m_running;
    std::optional<QString> m_copyTo;
    std::optional<bool> m_deleteAfterCopy;
    int m_failures = 0; // tries in a row that failed
    bool m_failingTold = false;
    QString m_placeTold; // a CopyTo that cannot be used, as told
};
