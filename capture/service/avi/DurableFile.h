#pragma once

#include "capture/service/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// A file written at offsets and made durable on request. It appears under its
// name whole: its first contents go to a new file beside it, which, once they
// are on disk, is renamed over the name. So the name shows the old file or the
// new one, never a half-written one.
//
// Every other operation returns false with errno set when it fails.
class DurableFile {
public:
    DurableFile() = default;

    // Replaces path (or the file a link at path points to) with a file
    // holding contents. On failure leaves path as it was and returns a
    // closed file, the reason in *errorNumber.
    static DurableFile create(const QString &path, const QByteArray &contents, int *errorNumber);

    bool isOpen() const { return m_fd.isValid(); }
    bool write(std::uint64_t at, const QByteArray &bytes);
    bool write(std::uint64_t at, const char *data, std::size_t size);
    bool read(std::uint64_t at, char *data, std::size_t size);
    bool truncate(std::uint64_t size);
    // Puts everything written so far on the disk (data and size, not times).
    bool sync();
    bool close();

    // Lets a test look at the file at every moment a crash could leave it
    // in: called after each write, truncation and sync that succeeds, on the
    // writing thread. Returns the observer it replaces.
    using Observer = std::function<void()>;
    static Observer setObserver(Observer observer);

private:
    explicit DurableFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    UniqueFd m_fd;
};
