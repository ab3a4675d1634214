#include "tests/support/PowerCuts.h"

#include "tests/support/VideoFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QHash>
#include <QScopeGuard>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <cstdarg>
#include <cstdio>

namespace {

QString list(const std::vector<qint64> &pages)
{
    QStringList numbers;
    for (const qint64 page : pages)
        numbers << QString::number(page);
    return numbers.join(',');
}

// Where libav's error messages go while a file is read strictly.
QString *loggedErrors = nullptr;

void logError(void *avcl, int level, const char *format, va_list args)
{
    if (level > AV_LOG_ERROR || !loggedErrors)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    *loggedErrors += QString::fromLocal8Bit(line);
}

} // namespace

StrictReading readStrictly(const QString &path)
{
    StrictReading reading;
    loggedErrors = &reading.errors;
    av_log_set_callback(logError);
    const VideoFile video = readVideoFile(path);
    av_log_set_callback(av_log_default_callback);
    loggedErrors = nullptr;
    if (!video.error.isEmpty())
        reading.errors += video.error;
    for (const QImage &image : video.frames)
        reading.frames.push_back(
            qHash(QByteArrayView(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes())));
    return reading;
}

bool copyKeepingHoles(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto closeBoth = qScopeGuard([&] {
        ::close(in);
        ::close(out);
    });
    const off_t size = in < 0 ? -1 : ::lseek(in, 0, SEEK_END);
    if (size < 0 || out < 0 || ::ftruncate(out, size) != 0)
        return false;
    std::vector<char> buffer(1 << 20);
    for (off_t at = ::lseek(in, 0, SEEK_DATA); at >= 0 && at < size;) {
        const off_t hole = ::lseek(in, at, SEEK_HOLE);
        for (; at < hole;) {
            const auto want = std::size_t(std::min<off_t>(hole - at, off_t(buffer.size())));
            const ssize_t n = ::pread(in, buffer.data(), want, at);
            if (n <= 0 || ::pwrite(out, buffer.data(), std::size_t(n), at) != n)
                return false;
            at += n;
        }
        at = ::lseek(in, hole, SEEK_DATA);
    }
    return true;
}

PowerCuts::PowerCuts(const QString &path, const QString &disk, Check check)
    : m_live(path), m_disk(disk), m_check(std::move(check))
{
    QFile::remove(disk);
    copyKeepingHoles(path, disk);
    if (!m_live.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !m_disk.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        faults << QStringLiteral("cannot open the file or its copy");
}

void PowerCuts::observe(const DurableFile::Change &change)
{
    if (change.kind == DurableFile::Change::Write && change.bytes > 0) {
        for (auto page = qint64(change.at) / pageBytes; page <= qint64(change.at + change.bytes - 1) / pageBytes;
             ++page)
            m_pending.insert(page);
    }
    // A truncation's size is on the disk with the next sync.
    if (change.kind != DurableFile::Change::Sync)
        return;
    ++m_syncs;
    const std::vector<qint64> pending(m_pending.begin(), m_pending.end());
    const std::size_t n = pending.size();
    std::vector<std::vector<bool>> mixes;
    if (n <= 8) {
        for (std::size_t mask = 0; mask < (std::size_t(1) << n); ++mask) {
            std::vector<bool> mix(n);
            for (std::size_t i = 0; i < n; ++i)
                mix[i] = mask >> i & 1;
            mixes.push_back(mix);
        }
    } else {
        mixes = {std::vector<bool>(n, false), std::vector<bool>(n, true)};
        for (std::size_t i = 0; i < n; ++i) {
            mixes.emplace_back(n, false)[i] = true;
            mixes.emplace_back(n, true)[i] = false;
        }
    }
    const std::size_t decodeStep =
        m_decodedPerSync > 0 ? (mixes.size() + std::size_t(m_decodedPerSync) - 1) / std::size_t(m_decodedPerSync) : 0;
    for (std::size_t m = 0; m < mixes.size(); ++m) {
        std::vector<qint64> pages;
        for (std::size_t i = 0; i < n; ++i)
            if (mixes[m][i])
                pages.push_back(pending[i]);
        // The mix whose pages all reached the disk, always.
        look(pages, pending, decodeStep > 0 && (m % decodeStep == 0 || pages.size() == n));
    }
    // The sync put them all there.
    for (const qint64 page : pending)
        put(page, livePage(page));
    m_disk.resize(m_live.size());
    m_pending.clear();
}

QByteArray PowerCuts::livePage(qint64 page)
{
    m_live.seek(page * pageBytes);
    return m_live.read(pageBytes);
}

void PowerCuts::put(qint64 page, const QByteArray &bytes)
{
    m_disk.seek(page * pageBytes);
    m_disk.write(bytes);
}

void PowerCuts::look(const std::vector<qint64> &pages, const std::vector<qint64> &pending, bool decode)
{
    ++states;
    const qint64 size = m_disk.size();
    std::vector<QByteArray> before;
    for (const qint64 page : pages) {
        m_disk.seek(page * pageBytes);
        before.push_back(m_disk.read(pageBytes));
        put(page, livePage(page));
    }
    const QString where = QStringLiteral("sync %1, pages [%2] of [%3] on the disk").arg(m_syncs).arg(list(pages), list(pending));
    QString fault = m_check ? m_check(m_disk.fileName()) : QString();
    if (fault.isEmpty() && decode) {
        ++decodedStates;
        StrictReading reading = readStrictly(m_disk.fileName());
        if (!reading.errors.isEmpty())
            fault = QStringLiteral("the reader says: %1").arg(reading.errors.trimmed());
        else
            m_decoded.push_back({where, m_checkpointed, std::move(reading.frames)});
    }
    if (!fault.isEmpty())
        faults << QStringLiteral("%1: %2").arg(where, fault);
    for (std::size_t i = 0; i < pages.size(); ++i)
        put(pages[i], before[i]);
    m_disk.resize(size);
}

void PowerCuts::compareWith(const QString &finished)
{
    const StrictReading whole = readStrictly(finished);
    if (!whole.errors.isEmpty())
        faults << QStringLiteral("the finished file: %1").arg(whole.errors.trimmed());
    for (const Decoded &state : m_decoded) {
        if (int(state.frames.size()) < state.checkpointed)
            faults << QStringLiteral("%1: %2 frames, the last checkpoint held %3")
                          .arg(state.where)
                          .arg(state.frames.size())
                          .arg(state.checkpointed);
        else if (state.frames.size() > whole.frames.size() ||
                 !std::equal(state.frames.begin(), state.frames.end(), whole.frames.begin()))
            faults << QStringLiteral("%1: its %2 frames are not the first of the finished file's %3")
                          .arg(state.where)
                          .arg(state.frames.size())
                          .arg(whole.frames.size());
    }
}
