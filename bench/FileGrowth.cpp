#include "bench/FileGrowth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

FileGrowth::FileGrowth(const QString &folder, const QString &name, bool countFrames)
    : m_path(QDir(folder).filePath(name)), m_name(QFile::encodeName(name)), m_countFrames(countFrames),
      m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MODIFY) < 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_thread = std::thread([this] { run(); });
}

void FileGrowth::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void FileGrowth::run()
{
    const QByteArray path = QFile::encodeName(m_path);
    qint64 size = 0;
    quint32 frames = 0;
    int file = -1;
    qint64 countAt = -1; // where the dmlh frame count sits, once found
    alignas(inotify_event) char buffer[4096];
    while (!m_stop) {
        pollfd ready{m_fd, POLLIN, 0};
        const int woke = poll(&ready, 1, m_countFrames ? 5 : 50);
        const auto now = std::chrono::steady_clock::now();
        const qint64 epochMs = QDateTime::currentMSecsSinceEpoch();
        bool ours = false;
        if (woke > 0)
            for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;)
                for (char *at = buffer; at < buffer + got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    ours = ours || (event->len > 0 && m_name == event->name);
                    at += sizeof(inotify_event) + event->len;
                }
        struct stat status {};
        if (ours && stat(path.constData(), &status) == 0 && status.st_size > size) {
            size = status.st_size;
            m_growth.push_back({now, epochMs, size});
        }
        if (!m_countFrames)
            continue;
        if (file < 0)
            file = open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        if (countAt < 0) {
            QByteArray head(1 << 20, '\0');
            const ssize_t got = pread(file, head.data(), size_t(head.size()), 0);
            countAt = frameCountAt(head.left(qsizetype(std::max<ssize_t>(got, 0))));
            if (countAt < 0)
                continue;
        }
        quint32 count = 0;
        if (pread(file, &count, sizeof count, countAt) == sizeof count && count > frames) { // little-endian, as AVI
            frames = count;
            m_counts.push_back({QDateTime::currentMSecsSinceEpoch(), frames});
        }
    }
    if (file >= 0)
        close(file);
}

qsizetype frameCountAt(const QByteArray &head)
{
    const qsizetype at = head.indexOf("dmlh");
    return at < 0 || at + 12 > head.size() ? -1 : at + 8;
}
