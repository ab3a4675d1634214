#include "capture/service/avi/CarryOnFile.h"

#include "base/ErrnoText.h"
#include "base/Failure.h"

#include <QFileInfo>
#include <cerrno>

namespace carryOn
{

namespace
{

QString nameOf(const QString &path) { return QFileInfo(path).fileName(); }

} // namespace

DurableFile open(const QString &path, const RunMark &mark, QString *error)
{
    if (mark.isNull()) {
        fail(error, QStringLiteral("%1 cannot be carried on: nothing says which run wrote it").arg(nameOf(path)));
        return {};
    }
    int why = 0;
    DurableFile file = DurableFile::openExisting(path, &why);
    if (file.isOpen())
        return file;
    switch (why) {
    case ENOENT:
        fail(error, QStringLiteral("%1 is not there any more").arg(nameOf(path)));
        break;
    case ELOOP:
        fail(error, QStringLiteral("%1 is a link, not a capture file").arg(nameOf(path)));
        break;
    case EINVAL:
        fail(error, QStringLiteral("%1 is not a capture file").arg(nameOf(path)));
        break;
    case EPERM:
        fail(error, QStringLiteral("%1 belongs to another user").arg(nameOf(path)));
        break;
    case EBUSY:
        fail(error, QStringLiteral("%1 is in use by another copy of Zemrak").arg(nameOf(path)));
        break;
    default:
        fail(error, unreadable(path, why));
    }
    return {};
}

QString notOurs(const QString &path) { return QStringLiteral("%1 was written by another program").arg(nameOf(path)); }

QString otherRun(const QString &path)
{
    return QStringLiteral("%1 was written by another capture run").arg(nameOf(path));
}

QString otherFormat(const QString &path)
{
    return QStringLiteral("%1 holds video of another kind (its codec, size or frame rate differs)").arg(nameOf(path));
}

QString damaged(const QString &path)
{
    return QStringLiteral("%1 is damaged before its last checkpoint").arg(nameOf(path));
}

QString unreadable(const QString &path, int errorNumber)
{
    return QStringLiteral("cannot open %1: %2").arg(nameOf(path), errnoText(errorNumber));
}

QByteArray Pieces::operator()(std::uint64_t at, std::uint64_t size)
{
    QByteArray bytes;
    if (!readable || at + size > fileSize || size > (std::uint64_t(1) << 30)) {
        readable = false;
        return bytes;
    }
    bytes.resize(qsizetype(size));
    readable = file.read(at, bytes.data(), std::size_t(size));
    return bytes;
}

} // namespace carryOn
