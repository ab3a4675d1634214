/*
 * Keeps the status page's password in a file and checks what visitors offer against it.
 * readOrMakePasswordFile opens the file and checks it through the open descriptor, or makes one
 * with a random password when nothing stands at the path. Either way it returns a PagePassword
 * holding a random salt and the SHA-256 of salt and password. For a request, acceptsAuthorization
 * decodes the header, hashes the offered password with the same salt and compares the two hashes.
 * Errors come back as text in *error beside an empty result.
 */
#include "outside/status/PagePassword.h"

#include "base/ConfigFolder.h"
#include "base/ErrnoText.h"
#include "base/Failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also the size of the read buffer: a file of exactly 4096 bytes is still taken.
constexpr qsizetype longestFile = 4096;
constexpr int madeLength = 20; // 100 bits from 32 letters and digits

// The generator fills whole 32-bit words, so count must be a multiple of 4: 16 gives four words.
// With any other count the last bytes would stay uninitialized.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// Letters and digits that read back without doubt (no 0/O, 1/l/I).
QByteArray newPassword()
{
    static const char letters[] = "abcdefghjkmnpqrstuvwxyz23456789ACDEFGHJKLMNPQRSTUVWXYZ";
    QByteArray password;
    // sizeof counts the closing NUL too, hence the minus one: 54 characters give indexes 0 to 53,
    // and the NUL is never drawn.
    for (int i = 0; i < madeLength; ++i)
        password.append(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    return password;
}

// The loop runs to the end even after a difference, gathering the differing bits with OR. Only
// unequal lengths return early, which tells nothing here because both sides are SHA-256 results of
// 32 bytes.
bool equalInConstantTime(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Closes the descriptor on every way out of a scope. A copy would close the same number twice, so
// it stays a local variable and is not passed on; functions get the bare fd.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// All checks use fstat on the open descriptor, not the path, so the file that was checked is the
// file that is read, even if the path is replaced meanwhile. The caller keeps the descriptor and
// closes it.
std::optional<QByteArray> readPassword(int fd, const QString &path, QString *error)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail(error, QStringLiteral("Cannot read %1: %2").arg(path, errnoText(errno)));
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        fail(error, QStringLiteral("%1 is not a regular file").arg(path));
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid()) {
        fail(error, QStringLiteral("%1 belongs to another user").arg(path));
        return std::nullopt;
    }
    // Any right for group or others refuses the file: 0640 & 077 leaves 040, while 0600 and 0400
    // leave 0.
    if ((status.st_mode & 077) != 0) {
        fail(error, QStringLiteral("%1 can be read or changed by others (mode %2): make it the owner's alone "
                                   "(chmod 600 %1)")
                        .arg(path)
                        .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0')));
        return std::nullopt;
    }
    if (status.st_size > longestFile) {
        fail(error, QStringLiteral("%1 is too large for a password file").arg(path));
        return std::nullopt;
    }
    QByteArray text(longestFile, Qt::Uninitialized);
    qsizetype done = 0;
    // A read may return less than asked for, so it goes on until end of file or a full buffer. An
    // interrupted read is tried again.
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(error, QStringLiteral("Cannot read %1: %2").arg(path, errnoText(errno)));
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    text.truncate(done);
    // Only the first line counts, and a missing newline at the end is fine. Trimming drops blanks
    // at both ends, and the \r of a Windows line ending, so a password cannot begin or end with a
    // space.
    const qsizetype end = text.indexOf('\n');
    QByteArray password = (end < 0 ? text : text.left(end)).trimmed();
    text.fill('\0');
    if (password.isEmpty()) {
        fail(error, QStringLiteral("%1 holds no password on its first line").arg(path));
        return std::nullopt;
    }
    return password;
}

// Makes the file, never over anything that stands at the path meanwhile.
bool makePasswordFile(const QString &path, const QByteArray &password, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(error, QStringLiteral("Cannot make the folder %1").arg(folder));
    // O_EXCL makes the open fail if anything has the name already, even a dangling link. The mode
    // is given at creation, so there is no moment when others could open the file.
    FileDescriptor file{::open(QFile::encodeName(path).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0)
        return fail(error, QStringLiteral("Cannot make %1: %2").arg(path, errnoText(errno)));
    const QByteArray line = password + '\n';
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(file.fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A half-written file must not stay: the next start would take the fragment as the
        // password. errno is saved first because unlink may change it.
        if (n <= 0) {
            const int saved = errno;
            ::unlink(QFile::encodeName(path).constData());
            return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, errnoText(saved)));
        }
        done += n;
    }
    // The password is shown to the user once, so success is reported only after the file has been
    // flushed to disk.
    if (::fsync(file.fd) != 0) {
        const int saved = errno;
        ::unlink(QFile::encodeName(path).constData());
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, errnoText(saved)));
    }
    return true;
}

} // namespace

// hashOf reads m_salt, so the salt must be initialized first. That follows from the order of the
// members in the class, not from the order written here.
PagePassword::PagePassword(QByteArrayView password) : m_salt(randomBytes(16)), m_hash(hashOf(password)) {}

QByteArray PagePassword::hashOf(QByteArrayView password) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(m_salt);
    hash.addData(password);
    return hash.result();
}

// The scheme's name may be in any case, as HTTP allows. An empty or shorter header fails the first
// comparison, and one bad Base64 character refuses the whole offer.
bool PagePassword::acceptsAuthorization(const QByteArray &header) const
{
    const QByteArray scheme = header.left(6);
    if (scheme.compare("Basic ", Qt::CaseInsensitive) != 0)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(header.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QByteArray &credentials = decoded.decoded;
    // The first colon ends the user name and later ones belong to the password: u:p:q offers p:q.
    // With nothing after the colon the offer is the empty password, which no file can hold.
    const qsizetype colon = credentials.indexOf(':');
    if (colon < 0)
        return false;
    // The hashes are compared, not the texts: the time taken tells nothing
    // of how much of an offer was right.
    return equalInConstantTime(hashOf(QByteArrayView(credentials).sliced(colon + 1)), m_hash);
}

std::optional<PagePassword> readOrMakePasswordFile(const QString &path, QString *made, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Two rounds settle a race: if the first finds no file but another process makes one before
    // ours, the second reads that one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Not blocking, should a FIFO stand there; never through a link.
        FileDescriptor file{::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        if (file.fd >= 0) {
            std::optional<QByteArray> password = readPassword(file.fd, path, error);
            // A file that stands there but is refused ends the call. It is never replaced by a new
            // password, so the user can mend it.
            if (!password)
                return std::nullopt;
            PagePassword kept(*password);
            password->fill('\0');
            return kept;
        }
        if (errno == ELOOP) {
            fail(error, QStringLiteral("%1 is a link: the password file must be a file of its own").arg(path));
            return std::nullopt;
        }
        if (errno != ENOENT) {
            fail(error, QStringLiteral("Cannot read %1: %2").arg(path, errnoText(errno)));
            return std::nullopt;
        }
        // *made is set only after the file is complete, and left untouched when an existing file
        // was read, so the caller can tell whether there is a new password to show.
        QByteArray password = newPassword();
        QString makeError;
        if (makePasswordFile(path, password, &makeError)) {
            if (made)
                *made = QString::fromLatin1(password);
            return PagePassword(password);
        }
        // Made by someone else meanwhile: read that one.
        if (!QFileInfo::exists(path)) {
            // Still nothing at the path, so another process was not the cause, and the reason
            // making it failed is the one to report.
            fail(error, makeError);
            return std::nullopt;
        }
    }
    fail(error, QStringLiteral("Cannot read %1").arg(path));
    return std::nullopt;
}

QString defaultPasswordFile()
{
    return configFolder() + QStringLiteral("/zemrak/status-password");
}
