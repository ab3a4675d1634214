/*
 * Turns the queue of waiting copies into text and back. text writes a heading and one line of
 * seven space-separated fields for each entry, and load reads such lines, keeping only those whose
 * fields all make sense. The two must agree on the order of the fields.
 */
#include "outside/copies/CopyQueue.h"

#include "base/ConfigFolder.h"
#include "settings/ProfileFile.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

namespace copyQueue {

namespace {

const QByteArray heading = "# Files Zemrak still copies with rclone: size device inode modified delete remote path\n";

QString decoded(const QString &field) { return QUrl::fromPercentEncoding(field.toLatin1()); }
// Spaces, newlines and percent signs are encoded too, so a space can part the fields: "/data/a b"
// becomes "%2Fdata%2Fa%20b".
QByteArray encoded(const QString &text) { return QUrl::toPercentEncoding(text); }

} // namespace

QString standardPath() { return QDir(configFolder()).filePath(QStringLiteral("zemrak/copies.queue")); }

std::vector<QueuedCopy> load(const QString &path)
{
    std::vector<QueuedCopy> queue;
    const std::optional<QByteArray> content = profile::readRegularFile(path);
    if (!content)
        return queue;
    for (const QByteArray &line : content->split('\n')) {
        const QStringList fields = QString::fromLatin1(line).split(u' ');
        // The text after the last newline is empty and splits into one field, so it is dropped
        // here with the heading. Lines beyond maxWaiting entries are passed over as well.
        if (line.startsWith('#') || fields.size() != 7 || queue.size() >= maxWaiting)
            continue;
        bool sizeOk = false, deviceOk = false, inodeOk = false, modifiedOk = false;
        QueuedCopy copy;
        copy.size = fields[0].toULongLong(&sizeOk);
        copy.device = dev_t(fields[1].toULongLong(&deviceOk));
        copy.inode = ino_t(fields[2].toULongLong(&inodeOk));
        copy.modifiedNs = fields[3].toLongLong(&modifiedOk);
        copy.deleteAfterCopy = fields[4] == QLatin1String("1");
        copy.remote = decoded(fields[5]);
        copy.path = decoded(fields[6]);
        // The delete field must be exactly 0 or 1. Any other text drops the whole line, rather
        // than being taken as a choice about the local file.
        if (sizeOk && deviceOk && inodeOk && modifiedOk && (fields[4] == QLatin1String("0") || copy.deleteAfterCopy) &&
            !copy.remote.isEmpty() && QDir::isAbsolutePath(copy.path))
            queue.push_back(copy);
    }
    return queue;
}

std::string text(const std::vector<QueuedCopy> &queue)
{
    QByteArray out = heading;
    for (const QueuedCopy &copy : queue)
        out += QByteArray::number(copy.size) + ' ' + QByteArray::number(quint64(copy.device)) + ' ' +
               QByteArray::number(quint64(copy.inode)) + ' ' + QByteArray::number(copy.modifiedNs) + ' ' +
               (copy.deleteAfterCopy ? '1' : '0') + ' ' +
               encoded(copy.remote) + ' ' + encoded(copy.path) + '\n';
    return out.toStdString();
}

} // namespace copyQueue
