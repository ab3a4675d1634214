#pragma once

#include "base/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>

// A file written at offsets and made durable on request. It is always a new
// regular file: whatever stood at its name is kept, never written, truncated
// or followed. While open it holds a write lock over all of it (an open file
// description lock), so that another copy of the program, or any program
// that asks, knows the file is being written. The lock is taken, and the
// contents given to create are on the disk, before the name leads to it.
//
// Every other operation returns false with errno set when it fails.
class DurableFile {
public:
    DurableFile() = default;

    // Creates a new regular file at path holding contents, on the disk with
    // its name when this returns. What stood at path is kept: a file, empty
    // or not, or a link is renamed to the first free numbered name beside it
    // (see SetAside.h); a file that another open file description holds
    // locked, as another copy writing it does, is left as it is and the call
    // fails with EBUSY; anything else (a folder, a FIFO, a device) makes the
    // call fail with EEXIST. Where an entry was kept, its new path is in
    // *keptAs, whether the call then succeeds or not. On failure returns a
    // closed file, the reason in *errorNumber; a kept entry stays under its
    // new name, and nothing new is left behind.
    static DurableFile create(const QString &path, const QByteArray &contents, int *errorNumber,
                              QString *keptAs = nullptr);

    // Opens the file at path that a capture of ours made, to write on after
    // the capture ended unfinished. Never follows a link; only a regular file
    // of this user's; locked as create locks it, before anything is read. On
    // failure returns a closed file, the reason in *errorNumber: ELOOP for a
    // link, EINVAL for anything but a regular file, EPERM for another user's,
    // EBUSY when another open file description holds a lock on it, as
    // another copy writing it does.
    static DurableFile openExisting(const QString &path, int *errorNumber);

    // Whether create could make a file at path now: its folder is there and
    // takes new names, the name fits, and what stands at it (if anything) is
    // a file or a link that may be renamed. Opens nothing and never waits.
    static bool canCreate(const QString &path);

    bool isOpen() const { return m_fd.isValid(); }
    bool write(std::uint64_t at, const QByteArray &bytes);
    bool write(std::uint64_t at, const char *data, std::size_t size);
    bool read(std::uint64_t at, char *data, std::size_t size);
    bool truncate(std::uint64_t size);
    // How long the file is now.
    bool length(std::uint64_t *bytes) const;
    // Puts everything written so far on the disk (data and size, not times).
    bool sync();
    // The room left on the file system that holds the file for an
    // unprivileged user, and its whole size, in bytes.
    bool space(std::uint64_t *available, std::uint64_t *total) const;
    bool close();

    // Where the file is now, against the name it was made at: still there;
    // somewhere else (renamed or moved by name or with its folder, or out of
    // sight under a disk mounted over it), and still written there; or
    // removed, with whatever it held.
    enum class Whereabouts { AtName, Elsewhere, Removed };
    Whereabouts whereabouts(const QString &path) const;
    // The name that leads to the file now, as the system tells it; empty when
    // it cannot tell or none does.
    QString nameNow() const;
    // The file system that holds the file, 0 when it cannot tell.
    dev_t fileSystem() const;

    // Lets a test look at the file at every moment a crash could leave it
    // in: called after each step of create that changes the disk, and after
    // each write, truncation and sync that succeeds, on the writing thread,
    // with what changed. Returns the observer it replaces.
    struct Change {
        enum Kind { Name, Write, Truncate, Sync };
        Kind kind;
        std::uint64_t at = 0;    // where a write began, or the size a truncation left
        std::uint64_t bytes = 0; // how many a write wrote
    };
    using Observer = std::function<void(const Change &)>;
    static Observer setObserver(Observer observer);

private:
    UniqueFd m_fd;
    UniqueFd m_lock; // where the lock is held, when not on m_fd (see create)
};
