#pragma once

#include <QString>
#include <string>
#include <sys/types.h>
#include <vector>

// A finished capture file waiting to be copied off the machine, as it was
// when it was finished: its size and which file it is on its disk, so that
// another file that comes to stand at its name is neither copied nor
// removed in its place.
struct QueuedCopy {
    QString path;   // absolute
    QString remote; // rclone's REMOTE:PATH, the folder it goes into
    bool deleteAfterCopy = false;
    quint64 size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modifiedNs = 0; // an inode freed may be taken by the next file made

    bool operator==(const QueuedCopy &) const = default;
};

// The copies still to be made, kept beside the service's store
// ($XDG_CONFIG_HOME/zemrak/copies.queue) so that they are made after a
// restart: one line a file, its path and remote percent-encoded so that no
// name can break a line. A damaged line is passed over; a missing or
// unreadable file is an empty queue.
namespace copyQueue {

// The most files that wait at once; what finds no place is told, and its
// local file kept.
constexpr std::size_t maxWaiting = 1000;

QString standardPath();
std::vector<QueuedCopy> load(const QString &path);
std::string text(const std::vector<QueuedCopy> &queue);

} // namespace copyQueue
