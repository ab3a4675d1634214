#include "settings/ProfileFile.h"

#include "settings/ProfileText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace profile {

namespace {

std::string toText(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromText(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool failWith(QString *error, int errorNumber)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errorNumber));
    return false;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool replaceAtomically(const QString &path, std::string_view content, QString *error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return failWith(error, errno ? errno : EACCES);

    struct stat old {};
    const QByteArray target = QFile::encodeName(path);
    const mode_t mode = ::stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();

    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                             QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failWith(error, errno);
    const bool written = writeAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int closeError = written ? errno : writeError;
        ::unlink(temporary.constData());
        return failWith(error, closeError);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.constData());
        return failWith(error, renameError);
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace

QString readString(const QString &path, const QString &section, const QString &key,
                   const QString &defaultValue, int bufferSize)
{
    std::string value = toText(defaultValue);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll();
        if (auto found = findValue(std::string_view(content.constData(), size_t(content.size())), toText(section),
                                   toText(key)))
            value = std::move(*found);
    }
    if (bufferSize > 0 && value.size() > size_t(bufferSize - 1))
        value.resize(size_t(bufferSize - 1));
    return fromText(value);
}

bool writeString(const QString &path, const QString &section, const QString &key, const QString &value,
                 QString *error)
{
    // Write through a link to the file it names, rather than replace the link.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path;

    QByteArray content;
    QFile file(target);
    if (file.open(QIODevice::ReadOnly)) {
        content = file.readAll();
        file.close();
    } else if (file.exists()) {
        return failWith(error, EACCES);
    }
    const std::optional<std::string> updated =
        withValue(std::string_view(content.constData(), size_t(content.size())), toText(section), toText(key),
                  toText(value));
    if (!updated)
        return failWith(error, EINVAL);
    return replaceAtomically(target, *updated, error);
}

} // namespace profile
