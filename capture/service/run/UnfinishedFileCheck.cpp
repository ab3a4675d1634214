#include "capture/service/run/UnfinishedFileCheck.h"

#include "base/ErrnoText.h"
#include "base/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

CarryOnCheck look(const UnfinishedRun &run)
{
    const QString name = QFileInfo(run.file).fileName();
    const QByteArray path = QFile::encodeName(run.file);
    struct stat atName{};
    if (::lstat(path.constData(), &atName) != 0)
        return {errno == ENOENT ? QStringLiteral("%1 is not there any more").arg(name)
                                : QStringLiteral("cannot look at %1: %2").arg(name, errnoText(errno))};
    if (S_ISLNK(atName.st_mode))
        return {QStringLiteral("%1 is a link, not the run's file").arg(name)};
    if (!S_ISREG(atName.st_mode))
        return {QStringLiteral("%1 is not a capture file").arg(name)};
    if (atName.st_dev != run.device || atName.st_ino != run.inode)
        return {QStringLiteral("%1 is another file than the one the run wrote").arg(name)};
    if (atName.st_uid != ::getuid())
        return {QStringLiteral("%1 belongs to another user").arg(name)};
    // Opened to read, and never followed: nothing here changes the file.
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid())
        return {QStringLiteral("cannot open %1: %2").arg(name, errnoText(errno))};
    struct stat opened{};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != run.device || opened.st_ino != run.inode)
        return {QStringLiteral("%1 is another file than the one the run wrote").arg(name)};
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        return {QStringLiteral("%1 is in use by another copy of Zemrak or another program").arg(name), true};
    return {};
}

} // namespace

CarryOnCheck checkCarryOn(const UnfinishedRun &run, std::chrono::milliseconds patience)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        CarryOnCheck check;
    };
    const auto answer = std::make_shared<Answer>();
    std::thread([answer, run] {
        CarryOnCheck check = look(run);
        std::lock_guard lock(answer->mutex);
        answer->check = std::move(check);
        answer->done = true;
        answer->given.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    if (!answer->given.wait_for(lock, patience, [&] { return answer->done; }))
        return {QStringLiteral("the disk of %1 does not answer").arg(QFileInfo(run.file).fileName())};
    return answer->check;
}
