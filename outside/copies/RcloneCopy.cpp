/*
 * Copies one file with rclone and reports once how it went. The constructor opens the file,
 * compares it with what was queued and starts rcat; when that ends well, verify asks the far end
 * for the size and, if wanted, removes the local file. Both steps go through run, which turns an
 * rclone that fails into a Failed result, and finish is the one way out to m_done. m_file stays
 * open until finish, so the inode number cannot pass to another file while the checks rely on it.
 */
#include "outside/copies/RcloneCopy.h"

#include "base/ErrnoText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// What rclone said last on its standard error: the reason it gives up.
QString lastWords(const QByteArray &errors)
{
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    QString last = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.back()).trimmed();
    // Its lines begin with the date and time, and maybe a level; of several
    // errors, the last is the reason.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (?:[A-Z]+ *: )?"));
    last.remove(stamp);
    // The 16 is the length of the text searched for: "ERROR : Attempt 3: last error was: no
    // space", its stamp and level removed, gives "no space".
    if (const qsizetype at = last.indexOf(QLatin1String("last error was: ")); at >= 0)
        last = last.mid(at + 16);
    return last.left(300);
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

qint64 modifiedNs(const struct stat &st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

} // namespace

QString RcloneCopy::destination(const QueuedCopy &copy)
{
    // "nas:caps" gives "nas:caps/a.mkv", and "nas:caps/" gives the same without a second slash.
    // "nas:" gives "nas:a.mkv": a slash after the colon could name the remote's root instead.
    const QString name = QFileInfo(copy.path).fileName();
    return copy.remote.endsWith(u':') || copy.remote.endsWith(u'/') ? copy.remote + name : copy.remote + u'/' + name;
}

RcloneCopy::RcloneCopy(QueuedCopy copy, Done done) : m_copy(std::move(copy)), m_done(std::move(done))
{
    // Opened without following a link or waiting on a FIFO: only the file
    // that was finished is copied.
    const QByteArray path = QFile::encodeName(m_copy.path);
    m_file.reset(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!m_file || ::fstat(m_file.get(), &st) != 0) {
        // Taken before the reset, which may change errno.
        const int error = errno;
        m_file.reset();
        // Posted, so that done never runs inside the constructor.
        QMetaObject::invokeMethod(&m_context, [this, error] {
            if (error == ENOENT)
                finish({Outcome::NotThere, QStringLiteral("it is no longer there")});
            else
                finish({Outcome::Failed, QStringLiteral("cannot open it: %1").arg(errnoText(error))});
        }, Qt::QueuedConnection);
        return;
    }
    // Everything noted at queueing must still hold. The time of change is compared too, because a
    // new file may have been given the old one's inode number, and a file written to since then no
    // longer counts as the one finished.
    if (!S_ISREG(st.st_mode) || st.st_dev != m_copy.device || st.st_ino != m_copy.inode ||
        quint64(st.st_size) != m_copy.size || modifiedNs(st) != m_copy.modifiedNs) {
        m_file.reset();
        QMetaObject::invokeMethod(&m_context, [this] {
            finish({Outcome::NotThere, QStringLiteral("another file stands at its name now")});
        }, Qt::QueuedConnection);
        return;
    }
    // rclone reads the very file opened here, through this process's own
    // descriptor (a name that cannot lead anywhere else).
    m_process = std::make_unique<QProcess>();
    // Opening this path gives a fresh read position at the start of the file. It works only while
    // m_file is open.
    m_process->setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(m_file.get()));
    // A stream does not tell its length, so --size passes it on.
    run({QStringLiteral("rcat"), QStringLiteral("--size"), QString::number(m_copy.size), QStringLiteral("--"),
         destination(m_copy)},
        [this](int exitCode, const QByteArray &) {
            if (exitCode == 0)
                verify();
        });
}

RcloneCopy::~RcloneCopy()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Disconnected before the kill: otherwise the end of the process would reach finish and
        // call m_done on an object being destroyed. No result is reported in this case.
        m_process->disconnect();
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void RcloneCopy::run(const QStringList &arguments, std::function<void(int, const QByteArray &)> then)
{
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    // Looked for on each run and counted as Failed, so a later try finds an rclone installed
    // meanwhile.
    if (rclone.isEmpty()) {
        QMetaObject::invokeMethod(&m_context, [this] {
            finish({Outcome::Failed, QStringLiteral("rclone is not installed (Debian's package rclone)")});
        }, Qt::QueuedConnection);
        return;
    }
    if (!m_process)
        m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    QObject::connect(process, &QProcess::errorOccurred, &m_context, [this, process](QProcess::ProcessError error) {
        // A process that does not start gives no finished signal, so it is reported here. A crash
        // gives both signals and is left to the handler below.
        if (error == QProcess::FailedToStart)
            finish({Outcome::Failed, QStringLiteral("rclone does not start: %1").arg(process->errorString())});
    });
    QObject::connect(process, &QProcess::finished, &m_context,
                     [this, process, then](int exitCode, QProcess::ExitStatus status) {
                         const QByteArray out = process->readAllStandardOutput();
                         const QByteArray errors = process->readAllStandardError();
                         // The step after this one runs only when rclone ended normally with 0.
                         // Without words on standard error, the exit code serves as the reason.
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             const QString words = lastWords(errors);
                             finish({Outcome::Failed,
                                     words.isEmpty() ? QStringLiteral("rclone ended with %1").arg(exitCode) : words});
                             return;
                         }
                         then(exitCode, out);
                     });
    process->start(rclone, arguments);
}

void RcloneCopy::verify()
{
    // A fresh process for the look at the far end.
    m_process.release()->deleteLater();
    run({QStringLiteral("lsjson"), QStringLiteral("--stat"), QStringLiteral("--"), destination(m_copy)},
        [this](int, const QByteArray &out) {
            const QJsonObject there = QJsonDocument::fromJson(out).object();
            // Output that is not JSON, or has no Size, gives -1 and so fails the check. With 2048
            // bytes queued and 1024 found, the reason reads "the copy there holds 1024 of its 2048
            // bytes".
            const qint64 size = there.value(QStringLiteral("Size")).toInteger(-1);
            if (size < 0 || quint64(size) != m_copy.size) {
                finish({Outcome::Failed, QStringLiteral("the copy there holds %1 of its %2 bytes")
                                             .arg(std::max<qint64>(size, 0))
                                             .arg(m_copy.size)});
                return;
            }
            Result result{Outcome::Copied, {}};
            if (m_copy.deleteAfterCopy) {
                // Only the file copied, and only while its name still leads
                // to it.
                struct stat ours {}, there {};
                const QByteArray path = QFile::encodeName(m_copy.path);
                // ours comes from the descriptor and there from the name, without following a
                // link. A file written to since it was queued fails the size or time check and is
                // kept. If the unlink fails, the outcome is still Copied, with removed left false.
                if (::fstat(m_file.get(), &ours) == 0 && ::lstat(path.constData(), &there) == 0 &&
                    sameFile(ours, there) && quint64(ours.st_size) == m_copy.size &&
                    modifiedNs(ours) == m_copy.modifiedNs)
                    result.removed = ::unlink(path.constData()) == 0;
            }
            finish(result);
        });
}

void RcloneCopy::finish(Result result)
{
    // Only the first result counts. finish may be running inside a signal of m_process, so done
    // must not destroy this object at once; Copies posts copyDone for that reason.
    if (std::exchange(m_finished, true))
        return;
    m_file.reset();
    m_done(result);
}
