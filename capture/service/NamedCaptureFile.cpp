#include "capture/service/NamedCaptureFile.h"

#include "capture/service/CaptureFileKind.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

// Whether the folder of path is there, on the given file system. A folder
// on another one is the bare mount point of a disk that has gone, or a disk
// put there since: no place for this run's frames.
bool folderOn(const QString &path, dev_t fileSystem)
{
    struct stat folder {};
    return ::stat(QFile::encodeName(folderOf(path)).constData(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           folder.st_dev == fileSystem;
}

} // namespace

std::unique_ptr<NamedCaptureFile> NamedCaptureFile::create(const QString &path, const RunMark &mark,
                                                           const StreamFormat &format, int framesPerSecond,
                                                           Listeners listeners, QString *error, QString *keptAs)
{
    std::unique_ptr<CaptureFileWriter> writer = createFileWriter(path, mark, format, framesPerSecond, error, keptAs);
    if (!writer)
        return nullptr;
    return std::unique_ptr<NamedCaptureFile>(
        new NamedCaptureFile(path, mark, format, framesPerSecond, std::move(listeners), std::move(writer)));
}

std::unique_ptr<NamedCaptureFile> NamedCaptureFile::carryOn(const QString &path, const RunMark &mark,
                                                            const StreamFormat &format, int framesPerSecond,
                                                            Listeners listeners, QString *error)
{
    std::unique_ptr<CaptureFileWriter> writer = carryOnFileWriter(path, mark, format, framesPerSecond, error);
    if (!writer)
        return nullptr;
    auto file = std::unique_ptr<NamedCaptureFile>(
        new NamedCaptureFile(path, mark, format, framesPerSecond, std::move(listeners), std::move(writer)));
    // The frame the run had encoded last before it ended may not be in the file.
    file->m_keyFrameFirst = true;
    if (file->m_listeners.wantKeyFrame)
        file->m_listeners.wantKeyFrame();
    return file;
}

NamedCaptureFile::NamedCaptureFile(QString path, const RunMark &mark, StreamFormat format, int framesPerSecond,
                                   Listeners listeners, std::unique_ptr<CaptureFileWriter> writer)
    : m_path(std::move(path)), m_mark(mark), m_format(std::move(format)), m_framesPerSecond(framesPerSecond),
      m_listeners(std::move(listeners)), m_fileSystem(writer->file().fileSystem()), m_writer(std::move(writer))
{
}

bool NamedCaptureFile::addFrame(const EncodedFrame &frame, QString *error)
{
    follow();
    // Not stored, as frameCount() shows.
    if (!m_writer || (m_keyFrameFirst && !frame.keyFrame))
        return true;
    if (!m_writer->addFrame(frame, error))
        return false;
    m_keyFrameFirst = false;
    return true;
}

bool NamedCaptureFile::checkpoint(QString *error)
{
    const bool done = !m_writer || m_writer->checkpoint(error);
    follow();
    return done;
}

std::optional<NamedCaptureFile::Clock::time_point> NamedCaptureFile::checkpointDue() const
{
    return m_writer ? m_writer->checkpointDue() : std::nullopt;
}

bool NamedCaptureFile::close(QString *error)
{
    bool closed = true;
    if (m_writer) {
        // Gone since the last frame: told, but no new file for no frames.
        switch (m_writer->file().whereabouts(m_path)) {
        case DurableFile::Whereabouts::AtName:
            break;
        case DurableFile::Whereabouts::Elsewhere:
            tellElsewhere();
            break;
        case DurableFile::Whereabouts::Removed:
            tell(QStringLiteral("The capture file %1 was removed before the capture ended; the frames in it are gone.")
                     .arg(m_path));
            break;
        }
        closed = m_writer->close(error);
    }
    return closed;
}

int NamedCaptureFile::frameCount() const { return m_writer ? m_writer->frameCount() : 0; }

std::uint64_t NamedCaptureFile::fileBytes() const { return m_writer ? m_writer->fileBytes() : 0; }

std::optional<std::uint64_t> NamedCaptureFile::roomLeft() const
{
    return m_writer ? m_writer->roomLeft() : std::nullopt;
}

const DurableFile &NamedCaptureFile::file() const
{
    static const DurableFile none;
    return m_writer ? m_writer->file() : none;
}

void NamedCaptureFile::follow()
{
    if (!m_writer) {
        makeNewFile({});
        return;
    }
    switch (m_writer->file().whereabouts(m_path)) {
    case DurableFile::Whereabouts::AtName:
        m_elsewhereTold = false; // put back: a later move is news again
        return;
    case DurableFile::Whereabouts::Elsewhere:
        tellElsewhere();
        return;
    case DurableFile::Whereabouts::Removed:
        break;
    }
    m_writer.reset(); // finished where nobody will read it
    m_elsewhereTold = false;
    makeNewFile(QStringLiteral("The capture file %1 was removed while it was being written; the frames in it are gone.")
                    .arg(m_path));
}

void NamedCaptureFile::tellElsewhere()
{
    if (std::exchange(m_elsewhereTold, true))
        return;
    const QString now = m_writer->file().nameNow();
    tell(now.isEmpty() ? QStringLiteral("The capture file %1 was moved or renamed while it was being written, or its "
                                        "disk was taken from that folder. The capture goes on in it where it is now.")
                             .arg(m_path)
                       : QStringLiteral("The capture file %1 was moved or renamed while it was being written. The "
                                        "capture goes on in it, now %2.")
                             .arg(m_path, now));
}

void NamedCaptureFile::makeNewFile(const QString &removed)
{
    const QString folder = folderOf(m_path);
    QString why;
    QString keptAs;
    const bool folderThere = folderOn(m_path, m_fileSystem);
    if (folderThere)
        m_writer = createFileWriter(m_path, m_mark, m_format, m_framesPerSecond, &why, &keptAs);
    else
        why = QStringLiteral("its folder %1 is gone").arg(folder);
    const QString before = removed.isEmpty() ? QString() : removed + u' ';
    if (m_writer) {
        // Frames already encoded may lean on ones in the file that went.
        m_keyFrameFirst = true;
        if (m_listeners.wantKeyFrame)
            m_listeners.wantKeyFrame();
        const bool folderWasGone = std::exchange(m_folderGone, false);
        m_notMadeTold.clear();
        // Whatever stood at the name by then is kept, and the user hears where.
        const QString kept =
            keptAs.isEmpty() ? QString() : QStringLiteral(" The file that stood there is kept as %1.").arg(keptAs);
        tell(before + (folderWasGone ? QStringLiteral("The folder %1 is back: the capture goes on in a new file %2.")
                                           .arg(folder, m_path)
                                     : QStringLiteral("The capture goes on in a new file %1.").arg(m_path)) +
             kept);
        return;
    }
    m_folderGone = !folderThere;
    if (why == m_notMadeTold)
        return; // said already; each frame tries again
    m_notMadeTold = why;
    if (folderThere) {
        tell(before + QStringLiteral("A new capture file %1 cannot be made: %2. Frames are not stored until it can be.")
                          .arg(m_path, why));
        return;
    }
    const QString gone = removed.isEmpty() ? QStringLiteral("The folder %1 is gone.")
                                           : QStringLiteral("Its folder %1 is gone too.");
    tell(before + gone.arg(folder) +
         QStringLiteral(" Frames are not stored until it is back on its disk; the capture then goes on in a new file "
                        "there. The folder is not made again: it may be where a disk is mounted."));
}

void NamedCaptureFile::tell(const QString &text)
{
    if (m_listeners.tell)
        m_listeners.tell(text);
}
