#include "capture/service/avi/DurableFile.h"

#include "capture/service/avi/SetAside.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

DurableFile::Observer &observer()
{
    static DurableFile::Observer instance;
    return instance;
}

// Passes a result on, telling the observer of a change.
bool changed(bool succeeded, const DurableFile::Change &change)
{
    if (succeeded && observer())
        observer()(change);
    return succeeded;
}

// Reads or writes all of a range, through short transfers and signals. A
// transfer that moves nothing (the end of the file, for a read) is EIO.
template <typename Transfer, typename Byte>
bool everyByte(Transfer transfer, int fd, Byte *data, std::size_t size, std::uint64_t at)
{
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size, off_t(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        at += std::uint64_t(n);
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A write lock over the whole file, held by its open file description until
// it is closed; EBUSY when another holds one.
bool lockWhole(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // from 0 for a length of 0: all of it, however it grows
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES)
        errno = EBUSY;
    return false;
}

// Why the regular file that lstat found as found at name may not be set
// aside: 0 when it may; EBUSY when another open file description holds a
// lock on it, as a copy of ours writing it does, or a lease; EAGAIN when
// something else stands there by now, to be looked at again; else the
// reason it could not be asked, and then it is left alone. It is opened to
// ask without following a link or waiting: what stands there may change
// under us into a FIFO or a device.
int whyNotMoved(const QByteArray &name, const struct stat &found)
{
    const UniqueFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT || errno == ELOOP ? EAGAIN : errno == EWOULDBLOCK ? EBUSY : errno;
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0)
        return errno;
    if (!S_ISREG(now.st_mode) || !sameFile(now, found))
        return EAGAIN;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0)
        return errno;
    return lock.l_type == F_UNLCK ? 0 : EBUSY;
}

} // namespace

DurableFile::Observer DurableFile::setObserver(Observer observer)
{
    return std::exchange(::observer(), std::move(observer));
}

DurableFile DurableFile::create(const QString &path, const QByteArray &contents, int *errorNumber)
{
    const auto failed = [errorNumber] {
        *errorNumber = errno;
        return DurableFile();
    };
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd;
    // Another program may put something at the name between the look and
    // the create; then look again.
    for (int tries = 0; !fd && tries < 10; ++tries) {
        struct stat old {};
        if (::lstat(name.constData(), &old) == 0) {
            if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
                errno = EEXIST;
                return failed();
            }
            if (S_ISREG(old.st_mode)) {
                const int why = whyNotMoved(name, old);
                if (why == EAGAIN) {
                    errno = EEXIST;
                    continue;
                }
                if (why != 0) {
                    errno = why;
                    return failed();
                }
            }
            if (!setAside(path))
                return failed();
            changed(true, {DurableFile::Change::Name});
        } else if (errno != ENOENT) {
            return failed();
        }
        // Exclusive: never an existing file, nor one a link at the name leads to.
        fd = UniqueFd(::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST)
            return failed();
    }
    if (!fd)
        return failed();
    // Locked before anything else, so that another copy of the program
    // starting on the same name sees at once that the file is taken.
    const bool locked = lockWhole(fd.get());
    changed(true, {DurableFile::Change::Name});

    DurableFile file(std::move(fd));
    if (!locked || !file.write(0, contents) || !file.sync()) {
        *errorNumber = errno;
        // Ours alone and holding nothing yet, if the name still leads to it.
        struct stat ours {}, there {};
        if (::fstat(file.m_fd.get(), &ours) == 0 && ::lstat(name.constData(), &there) == 0 && sameFile(ours, there))
            ::unlink(name.constData());
        return {};
    }
    // Puts the names on the disk too. Should that fail, the capture still
    // works; only a power cut could bring back the old names.
    const UniqueFd folder(::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && ::fsync(folder.get()) == 0)
        changed(true, {DurableFile::Change::Name});
    return file;
}

bool DurableFile::canCreate(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (info.fileName().isEmpty() || QFile::encodeName(info.fileName()).size() > NAME_MAX ||
        name.size() >= PATH_MAX)
        return false;
    struct stat place {};
    if (::stat(folder.constData(), &place) != 0 || !S_ISDIR(place.st_mode) ||
        ::access(folder.constData(), W_OK | X_OK) != 0)
        return false;
    struct stat old {};
    if (::lstat(name.constData(), &old) != 0)
        return errno == ENOENT;
    if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
        return false;
    // In a folder such as /tmp, only its owner may rename another's file.
    const uid_t user = ::geteuid();
    return !(place.st_mode & S_ISVTX) || user == 0 || user == old.st_uid || user == place.st_uid;
}

bool DurableFile::write(std::uint64_t at, const QByteArray &bytes)
{
    return write(at, bytes.constData(), std::size_t(bytes.size()));
}

bool DurableFile::write(std::uint64_t at, const char *data, std::size_t size)
{
    return changed(everyByte(::pwrite, m_fd.get(), data, size, at), {Change::Write, at, size});
}

bool DurableFile::read(std::uint64_t at, char *data, std::size_t size)
{
    return everyByte(::pread, m_fd.get(), data, size, at);
}

bool DurableFile::truncate(std::uint64_t size)
{
    return changed(::ftruncate(m_fd.get(), off_t(size)) == 0, {Change::Truncate, size});
}

bool DurableFile::sync() { return changed(::fdatasync(m_fd.get()) == 0, {Change::Sync}); }

bool DurableFile::close() { return m_fd.close() == 0; }

bool DurableFile::space(std::uint64_t *available, std::uint64_t *total) const
{
    struct statvfs fs {};
    if (::fstatvfs(m_fd.get(), &fs) != 0)
        return false;
    *available = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    *total = std::uint64_t(fs.f_blocks) * fs.f_frsize;
    return true;
}
