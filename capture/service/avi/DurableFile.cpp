#include "capture/service/avi/DurableFile.h"

#include "capture/service/avi/SetAside.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

// A new file in folder that no name leads to yet, for create to lock and fill
// before it names it: an unnamed one (O_TMPFILE), which a kill takes away
// with it; or, where the file system has none (FAT, NFS, CIFS) or /proc is
// not there to name it by, one under a hidden name of its own, *hidden. That
// name has no capture's extension and is never a numbered name, so that one
// a kill leaves behind is never taken for a capture.
UniqueFd fileWithoutName(const QByteArray &folder, QByteArray *hidden)
{
    hidden->clear();
    if (::access("/proc/self/fd", X_OK) == 0) {
        UniqueFd fd(::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        QByteArray name = folder + "/.zemrak-new-";
        for (int i = 0; i < 8; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        UniqueFd fd(::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd)
            *hidden = name;
        if (fd || errno != EEXIST)
            return fd;
    }
    return {};
}

// Gives the new file its name, never over anything: EEXIST when it is taken.
bool giveName(int fd, const QByteArray &hidden, const QByteArray &name)
{
    if (!hidden.isEmpty())
        return renameNoReplace(hidden, name);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Takes away a name create gave its file for a while, if it still leads there.
void removeIfOurs(int fd, const QByteArray &name)
{
    const int saved = errno;
    struct stat ours {}, there {};
    if (fd >= 0 && ::fstat(fd, &ours) == 0 && ::lstat(name.constData(), &there) == 0 && sameFile(ours, there))
        ::unlink(name.constData());
    errno = saved;
}

} // namespace

DurableFile::Observer DurableFile::setObserver(Observer observer)
{
    return std::exchange(::observer(), std::move(observer));
}

DurableFile DurableFile::create(const QString &path, const QByteArray &contents, int *errorNumber, QString *keptAs)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    DurableFile file;  // the new file, locked and whole before any name leads to it
    QByteArray hidden; // the name it has meanwhile, on a file system that needs one
    const auto failed = [&] {
        *errorNumber = errno;
        if (!hidden.isEmpty())
            removeIfOurs(file.m_fd.get(), hidden);
        return DurableFile();
    };
    bool named = false;
    // Another program may put something at the name between the look and
    // the naming; then look again.
    for (int tries = 0; !named && tries < 10; ++tries) {
        struct stat old {};
        if (::lstat(name.constData(), &old) == 0) {
            if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
                errno = EEXIST;
                return failed();
            }
            if (S_ISREG(old.st_mode)) {
                const int why = whyNotMoved(name, old);
                if (why == EAGAIN)
                    continue;
                if (why != 0) {
                    errno = why;
                    return failed();
                }
            }
            // The user's own file is the first one kept, should another
            // program put something at the name before the create.
            QString aside;
            if (!setAside(path, &aside))
                return failed();
            if (keptAs && keptAs->isEmpty())
                *keptAs = aside;
            changed(true, {DurableFile::Change::Name});
        } else if (errno != ENOENT) {
            return failed();
        }
        if (!file.isOpen()) {
            file.m_fd = fileWithoutName(folder, &hidden);
            if (!file.isOpen())
                return failed();
            if (!hidden.isEmpty())
                changed(true, {DurableFile::Change::Name});
            // Locked before any name leads to it, however long the lock takes
            // (on a network file system): another copy of the program starting
            // on the same name never finds it there unlocked.
            if (!lockWhole(file.m_fd.get()) || !file.write(0, contents) || !file.sync())
                return failed();
        }
        named = giveName(file.m_fd.get(), hidden, name);
        if (!named && errno != EEXIST)
            return failed();
    }
    if (!named) {
        errno = EEXIST;
        return failed();
    }
    changed(true, {DurableFile::Change::Name});
    if (hidden.isEmpty()) {
        // An unnamed file's descriptor goes on calling it nameless; one
        // opened by its name says where it is, to this program and to anyone
        // who looks (lsof). The first stays open only to hold the lock.
        UniqueFd byName(::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat ours {}, opened {};
        if (byName && ::fstat(file.m_fd.get(), &ours) == 0 && ::fstat(byName.get(), &opened) == 0 &&
            sameFile(ours, opened)) {
            file.m_lock = std::move(file.m_fd);
            file.m_fd = std::move(byName);
        }
    }
    // Puts the names on the disk too. Should that fail, the capture still
    // works; only a power cut could bring back the old names.
    const UniqueFd folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd && ::fsync(folderFd.get()) == 0)
        changed(true, {DurableFile::Change::Name});
    return file;
}

DurableFile DurableFile::openExisting(const QString &path, int *errorNumber)
{
    const QByteArray name = QFile::encodeName(path);
    const auto failed = [errorNumber](int why) {
        *errorNumber = why;
        return DurableFile();
    };
    // Looked at before it is opened for writing: opening a device or a FIFO
    // may do something of its own.
    struct stat found {};
    if (::lstat(name.constData(), &found) != 0)
        return failed(errno);
    if (S_ISLNK(found.st_mode))
        return failed(ELOOP);
    if (!S_ISREG(found.st_mode))
        return failed(EINVAL);
    DurableFile file;
    file.m_fd = UniqueFd(::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        return failed(errno);
    struct stat opened {};
    if (::fstat(file.m_fd.get(), &opened) != 0)
        return failed(errno);
    // Something else may have been put at the name since the look.
    if (!S_ISREG(opened.st_mode) || !sameFile(opened, found))
        return failed(EINVAL);
    if (opened.st_uid != ::geteuid())
        return failed(EPERM);
    if (!lockWhole(file.m_fd.get()))
        return failed(errno);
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

bool DurableFile::length(std::uint64_t *bytes) const
{
    struct stat now {};
    if (::fstat(m_fd.get(), &now) != 0)
        return false;
    *bytes = std::uint64_t(now.st_size);
    return true;
}

bool DurableFile::sync() { return changed(::fdatasync(m_fd.get()) == 0, {Change::Sync}); }

bool DurableFile::close()
{
    const bool closed = m_fd.close() == 0;
    m_lock.reset();
    return closed;
}

bool DurableFile::space(std::uint64_t *available, std::uint64_t *total) const
{
    struct statvfs fs {};
    if (::fstatvfs(m_fd.get(), &fs) != 0)
        return false;
    *available = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    *total = std::uint64_t(fs.f_blocks) * fs.f_frsize;
    return true;
}

DurableFile::Whereabouts DurableFile::whereabouts(const QString &path) const
{
    struct stat ours {}, there {};
    // A file that cannot even be asked is left to its writes to tell.
    if (::fstat(m_fd.get(), &ours) != 0)
        return Whereabouts::AtName;
    if (ours.st_nlink == 0)
        return Whereabouts::Removed;
    // Another file system at the name's folder (a disk mounted over it, or
    // the bare mount point of one gone) gives another device: not ours.
    if (::lstat(QFile::encodeName(path).constData(), &there) == 0 && sameFile(ours, there))
        return Whereabouts::AtName;
    return Whereabouts::Elsewhere;
}

QString DurableFile::nameNow() const
{
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    const ssize_t n = ::readlink(self.constData(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const QByteArray name(target, n);
    struct stat ours {}, there {};
    if (::fstat(m_fd.get(), &ours) != 0 || ::lstat(name.constData(), &there) != 0 || !sameFile(ours, there))
        return {};
    return QFile::decodeName(name);
}

dev_t DurableFile::fileSystem() const
{
    struct stat ours {};
    return ::fstat(m_fd.get(), &ours) == 0 ? ours.st_dev : 0;
}
