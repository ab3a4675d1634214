#include "capture/service/SingleFrameCapture.h"

#include "capture/service/CaptureFileKind.h"
#include "capture/service/NamedCaptureFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <set>
#include <sys/stat.h>

namespace {

// What the notices of frames not stored, and of frames stored again, are about.
const QString storingTopic = QStringLiteral("storing");

// The paths this program's captures are writing, so that a capture started
// while an earlier one still finishes the same path waits for it.
struct PathsInUse {
    std::mutex mutex;
    std::condition_variable released;
    std::multiset<QString> paths;
};

PathsInUse &pathsInUse()
{
    static PathsInUse instance;
    return instance;
}

class PathClaim {
public:
    explicit PathClaim(QString path) : m_path(std::move(path))
    {
        PathsInUse &in = pathsInUse();
        std::unique_lock lock(in.mutex);
        in.released.wait(lock, [&] { return in.paths.count(m_path) == 0; });
        in.paths.insert(m_path);
    }
    ~PathClaim()
    {
        PathsInUse &in = pathsInUse();
        {
            std::lock_guard lock(in.mutex);
            in.paths.erase(in.paths.find(m_path));
        }
        in.released.notify_all();
    }
    PathClaim(const PathClaim &) = delete;
    PathClaim &operator=(const PathClaim &) = delete;

private:
    const QString m_path;
};

} // namespace

SingleFrameCapture::SingleFrameCapture(QString path, EncoderSettings settings, Listener onFault,
                                       NoticeListener onNotice, EventListener onEvent, FileStart start)
    : m_path(std::move(path)), m_settings(settings), m_start(std::move(start)), m_onFault(std::move(onFault)),
      m_onNotice(onNotice ? std::move(onNotice) : m_onFault), m_onEvent(std::move(onEvent)), m_encoderThread([this] { encode(); }),
      m_writerThread([this] { write(); })
{
}

SingleFrameCapture::~SingleFrameCapture() { close(); }

void SingleFrameCapture::addFrame(Frame frame)
{
    std::unique_lock lock(m_mutex);
    if (m_closing)
        return; // the file is being finished: nothing more goes in
    ++m_handedOver;
    const quint64 number = ++m_asked;
    const std::size_t bytes = frame.bytes();
    const bool noRoom = m_heldBytes + bytes > maxWaitingBytes;
    if (m_pictures.size() >= maxWaitingPictures || noRoom) {
        // The encoder or the disk is behind: this frame is dropped rather
        // than wait, or grow the memory held past its bound.
        m_keyFrameWanted = true;
        notStored(lock, noRoom ? memoryFullCause() : EncoderBehind, number);
        return;
    }
    m_heldBytes += bytes;
    m_pictures.push_back({std::move(frame), bytes, number});
    m_changed.notify_all();
}

void SingleFrameCapture::addMissedFrame(Missed why)
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return;
    if (why == Missed::CameraLost)
        stopsStoring(CameraLost, QStringLiteral("the camera is lost"), ++m_asked);
    else
        stopsStoring(NoPicture, QStringLiteral("the camera gives no picture"), ++m_asked);
}

void SingleFrameCapture::stopsStoring(Cause cause, QString why, quint64 number)
{
    // Once for each stretch of frames not stored, by what began it.
    if (m_notStoring.isEmpty())
        tellEvent(RunEventKind::FramesNotStored, why);
    m_causes |= cause;
    m_notStoringCause = cause;
    m_notStoring = std::move(why);
    m_notStoringSince = std::max(m_notStoringSince, number);
}

bool SingleFrameCapture::stored(quint64 number)
{
    std::lock_guard lock(m_mutex);
    // A frame asked for before the last one missed says nothing of now.
    if (number <= m_notStoringSince || m_notStoring.isEmpty())
        return false;
    m_notStoring.clear();
    return m_notStoringCause & (NotWritten | DiskBehind | EncoderBehind);
}

void SingleFrameCapture::forceKeyFrame()
{
    std::lock_guard lock(m_mutex);
    m_keyFrameWanted = true;
}

void SingleFrameCapture::drain()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_settled == m_handedOver; });
}

void SingleFrameCapture::closeInBackground()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
}

bool SingleFrameCapture::waitUntilFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_finished; });
}

bool SingleFrameCapture::close()
{
    closeInBackground();
    if (m_encoderThread.joinable())
        m_encoderThread.join();
    if (m_writerThread.joinable())
        m_writerThread.join();
    std::lock_guard lock(m_mutex);
    return m_madeAndFinished;
}

SingleFrameCapture::Progress SingleFrameCapture::progress() const
{
    std::lock_guard lock(m_mutex);
    Progress now = m_progress;
    now.notStoring = m_notStoring;
    now.keptAs = m_keptAs;
    now.framesAsked = m_asked;
    return now;
}

void SingleFrameCapture::setFinishedListener(FinishedListener listener)
{
    std::lock_guard lock(m_mutex);
    m_onFinished = std::move(listener);
}

quint64 SingleFrameCapture::framesNotStored() const
{
    std::lock_guard lock(m_mutex);
    return m_notStored;
}

SingleFrameCapture::Cause SingleFrameCapture::memoryFullCause() const
{
    // Encoded frames waiting: the disk takes them more slowly than they come.
    return m_encoded.empty() ? EncoderBehind : DiskBehind;
}

void SingleFrameCapture::notStored(std::unique_lock<std::mutex> &lock, Cause cause, quint64 number)
{
    ++m_notStored;
    ++m_settled;
    m_changed.notify_all();
    const QString name = QFileInfo(m_path).fileName();
    // Which one is behind matters: a slow disk wants another disk, a slow
    // encoder a smaller picture or a lighter codec.
    stopsStoring(cause,
                 cause == EncoderBehind ? QStringLiteral("the encoder cannot keep up with the frames asked for")
                                        : QStringLiteral("the disk holding %1 is too far behind").arg(name),
                 number);
    if (m_notStoredTold & cause)
        return;
    m_notStoredTold |= cause;
    lock.unlock();
    if (cause == EncoderBehind)
        tellNotice({QStringLiteral("Frames are not being stored in %1: the encoder cannot keep up with the frames "
                                   "asked for, and %2 of them wait for it already. A smaller frame size or a "
                                   "lighter compressor helps. The capture goes on; the frames missed are counted.")
                        .arg(m_path)
                        .arg(maxWaitingPictures),
                    storingTopic});
    else
        tellNotice({QStringLiteral("Frames are not being stored in %1: the disk is too far behind, and the frames "
                                   "waiting for it fill the memory set aside for them. The capture goes on; the "
                                   "frames missed are counted.")
                        .arg(m_path),
                    storingTopic});
    lock.lock();
}

QString SingleFrameCapture::endOfRunText(quint64 asked, quint64 stored) const
{
    static const std::pair<Cause, const char *> causes[] = {
        {CameraLost, "the camera was lost"},
        {NoPicture, "the camera gave no picture"},
        {EncoderBehind, "the encoder could not keep up"},
        {DiskBehind, "the disk was too far behind"},
        {NoFile, "the file could not be made"},
        {NotEncoded, "frames could not be encoded"},
        {NotWritten, "the disk refused frames (full, at its floor or failing)"},
        {FileGone, "the file was removed"},
    };
    QStringList why;
    for (const auto &[cause, text] : causes)
        if (m_causes & cause)
            why << QString::fromLatin1(text);
    const QString because = why.isEmpty() ? QString() : QStringLiteral(": ") + why.join(QStringLiteral("; "));
    if (stored == 0)
        return QStringLiteral("None of the %1 frames asked for went into %2%3.").arg(asked).arg(m_path, because);
    return QStringLiteral("%1 of the %2 frames asked for were not stored in %3%4.")
        .arg(asked - stored)
        .arg(asked)
        .arg(m_path, because);
}

void SingleFrameCapture::tellOnceMade(const QString &text)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_made) {
            m_madeNote = text;
            return;
        }
    }
    tellNotice(text);
}

void SingleFrameCapture::tellNotice(const Notice &notice)
{
    if (m_onNotice)
        m_onNotice(notice);
}

void SingleFrameCapture::tellEvent(RunEventKind kind, QString message)
{
    if (m_onEvent)
        m_onEvent({kind, QDateTime::currentDateTimeUtc(), m_path, m_asked, m_progress.framesStored, std::move(message)});
}

void SingleFrameCapture::encode()
{
    QString error;
    // A file that cannot hold the codec's frames is refused before anything
    // is encoded, and its name left as it is.
    if (fileTakes(m_path, m_settings.codec, &error)) {
        ErrorOr<std::unique_ptr<FrameEncoder>> encoder = createEncoder(encoderSettingsFor(m_path, m_settings));
        if (encoder)
            m_encoder = encoder.release();
        else
            error = encoder.errorText();
    }
    std::unique_lock lock(m_mutex);
    m_formatKnown = true;
    if (m_encoder)
        m_format = m_encoder->format();
    m_changed.notify_all();
    if (!m_encoder) {
        stopsStoring(NoFile, QStringLiteral("cannot create %1: %2").arg(QFileInfo(m_path).fileName(), error), 0);
        lock.unlock();
        if (m_onFault)
            m_onFault(QStringLiteral("Cannot create the capture file %1: %2").arg(m_path, error));
        lock.lock();
    }

    // Between frames this thread also watches the disk: a write or sync that
    // has not come back for diskStall is told, whatever the frames do.
    const auto stallDue = [this] {
        return m_diskBusySince && !m_stallTold ? std::optional(*m_diskBusySince + diskStall) : std::nullopt;
    };
    for (;;) {
        const auto ready = [this] { return !m_pictures.empty() || (m_closing && !m_encoderDone) || m_finished; };
        if (const auto due = stallDue())
            m_changed.wait_until(lock, *due, [&] { return ready() || stallDue() != due; });
        else
            m_changed.wait(lock, [&] { return ready() || stallDue(); });
        if (const auto due = stallDue(); due && *due <= std::chrono::steady_clock::now()) {
            m_stallTold = true;
            m_stallGoesOn = true;
            const QString stalled = QStringLiteral("The disk holding %1 has not answered for %2 seconds. The frames "
                                                   "wait in memory and go into the file once it answers.")
                                        .arg(m_path)
                                        .arg(diskStall.count());
            tellEvent(RunEventKind::DiskStalled, stalled);
            lock.unlock();
            tellNotice({stalled, QStringLiteral("disk")});
            lock.lock();
            continue;
        }
        if (!ready())
            continue;
        if (m_finished)
            break;
        if (m_pictures.empty()) {
            if (m_closing && !m_encoderDone) {
                // Everything handed over is encoded: what the encoder still
                // holds goes last, then the writer may finish the file.
                lock.unlock();
                Encoded last;
                if (m_encoder)
                    m_encoder->flush(last.frames, nullptr);
                for (const EncodedFrame &f : last.frames)
                    last.bytes += std::size_t(f.data.size());
                lock.lock();
                if (!last.frames.empty()) {
                    m_heldBytes += last.bytes;
                    ++m_handedOver; // settled by the writer like any other
                    m_encoded.push_back(std::move(last));
                }
                m_encoderDone = true;
                m_changed.notify_all();
            }
            continue;
        }
        Picture picture = std::move(m_pictures.front());
        m_pictures.pop_front();
        // What it gives is made beside it: room for that, by the last one
        // (at first, by its own size), is kept before it is encoded.
        const std::size_t room = m_encoder ? (m_lastEncodedBytes ? m_lastEncodedBytes : picture.bytes) : 0;
        if (m_heldBytes + room > maxWaitingBytes) {
            m_heldBytes -= picture.bytes;
            m_keyFrameWanted = true;
            notStored(lock, memoryFullCause(), picture.number);
            continue;
        }
        m_heldBytes += room;
        const bool keyFrame = std::exchange(m_keyFrameWanted, false);
        lock.unlock();

        Encoded encoded;
        QString encodeError;
        bool encodedWell = true;
        if (m_encoder) {
            if (keyFrame)
                m_encoder->forceKeyFrame();
            encodedWell = m_encoder->encode(picture.frame, encoded.frames, &encodeError);
            for (const EncodedFrame &f : encoded.frames)
                encoded.bytes += std::size_t(f.data.size());
        }
        const quint64 number = picture.number;
        const std::size_t pictureBytes = picture.bytes;
        picture = {}; // its encoded frame stands for it now
        if (!encodedWell && m_onFault)
            m_onFault(QStringLiteral("Cannot add a frame to %1: %2").arg(m_path, encodeError));

        lock.lock();
        m_heldBytes -= pictureBytes + room;
        encoded.number = number;
        if (!encodedWell)
            stopsStoring(NotEncoded, QStringLiteral("cannot encode frames: %1").arg(encodeError), number);
        if (m_encoder && encodedWell) {
            m_lastEncodedBytes = encoded.bytes;
            if (m_heldBytes + encoded.bytes > maxWaitingBytes) {
                // The disk is too far behind: this frame is dropped, and the
                // next one must not depend on it.
                m_keyFrameWanted = true;
                lock.unlock();
                encoded = {};
                lock.lock();
                notStored(lock, memoryFullCause(), number);
                continue;
            }
        }
        m_heldBytes += encoded.bytes;
        m_encoded.push_back(std::move(encoded));
        m_changed.notify_all();
    }
}

void SingleFrameCapture::diskBusy(bool busy)
{
    std::unique_lock lock(m_mutex);
    if (busy)
        m_diskBusySince = std::chrono::steady_clock::now();
    else
        m_diskBusySince.reset();
    m_changed.notify_all();
    if (busy || !std::exchange(m_stallGoesOn, false))
        return;
    const QString back =
        QStringLiteral("The disk holding %1 answers again; the frames that waited for it are going into the file.")
            .arg(m_path);
    tellEvent(RunEventKind::DiskBack, back);
    lock.unlock();
    // The notice of the stall is out of date now: this takes its place.
    tellNotice({back, QStringLiteral("disk"), true});
}

void SingleFrameCapture::write()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_formatKnown; });
    const std::optional<StreamFormat> format = m_format;
    lock.unlock();

    std::optional<PathClaim> claim;
    QString keptAs; // where the file that stood at the name went
    if (format) {
        // An earlier capture of ours may still be finishing this path, on a
        // disk that does not answer: waiting for it is waiting for the disk.
        diskBusy(true);
        claim.emplace(QFileInfo(m_path).absoluteFilePath());
        QString error;
        const NamedCaptureFile::Listeners listeners{[this](const QString &text) { tellNotice(text); },
                                                    [this] { forceKeyFrame(); }};
        RunMark mark = m_start.mark;
        bool carriedOn = false;
        QString refused; // why the run's file could not be carried on
        if (m_start.carryOn) {
            m_file = NamedCaptureFile::carryOn(m_path, mark, *format, m_settings.framesPerSecond, listeners, &refused);
            carriedOn = m_file != nullptr;
            if (carriedOn) {
                std::lock_guard lock(m_mutex);
                m_framesCarried = quint64(m_file->frameCount());
            } else
                // A new run's file, then, as at any Start: a mark of its own.
                mark = RunMark::fresh();
        }
        // Should the file go from its name, the capture goes on in a new one.
        if (!m_file)
            m_file = NamedCaptureFile::create(m_path, mark, *format, m_settings.framesPerSecond, listeners, &error,
                                              &keptAs);
        diskBusy(false);
        // Said with what the making has to say, in one notice.
        const QString notCarriedOn =
            refused.isEmpty() ? QString()
                              : QStringLiteral("The run cannot be carried on in %1: %2. It goes into a new file.")
                                    .arg(m_path, refused);
        if (!m_file) {
            if (!notCarriedOn.isEmpty())
                tellNotice(notCarriedOn);
            {
                std::lock_guard lock(m_mutex);
                stopsStoring(NoFile, QStringLiteral("cannot create %1: %2").arg(QFileInfo(m_path).fileName(), error),
                             0);
            }
            // The user's old file is not where it was: say where it is.
            if (m_onFault)
                m_onFault(keptAs.isEmpty()
                              ? QStringLiteral("Cannot create the capture file %1: %2").arg(m_path, error)
                              : QStringLiteral("Cannot create the capture file %1: %2. The file that was there is "
                                               "kept as %3.")
                                    .arg(m_path, error, keptAs));
        } else {
            // Which file it is, for the note of the unfinished run: the
            // name leads to it now, on this thread that may wait on its disk.
            struct stat made{};
            if (m_start.made && ::stat(QFile::encodeName(m_path).constData(), &made) == 0)
                m_start.made({made.st_dev, made.st_ino, mark, carriedOn});
            QString note;
            {
                std::lock_guard lock(m_mutex);
                m_keptAs = keptAs;
                m_made = true;
                note = std::exchange(m_madeNote, QString());
            }
            QStringList told;
            if (!notCarriedOn.isEmpty())
                told << notCarriedOn;
            if (!keptAs.isEmpty())
                told << QStringLiteral("The file already at %1 is kept as %2; this capture goes into a new %3.")
                            .arg(m_path, keptAs, QFileInfo(m_path).fileName());
            if (!note.isEmpty())
                told << note;
            if (!told.isEmpty())
                tellNotice(told.join(u' '));
        }
    }

    lock.lock();
    for (;;) {
        const auto ready = [this] { return !m_encoded.empty() || m_encoderDone; };
        // Between frames, a checkpoint falls due by the clock.
        const std::optional<CaptureFileWriter::Clock::time_point> due = m_file ? m_file->checkpointDue() : std::nullopt;
        if (due ? !m_changed.wait_until(lock, *due, ready) : (m_changed.wait(lock, ready), false)) {
            lock.unlock();
            diskBusy(true);
            // A failure shows at the next frame, which tries again.
            if (!m_file->checkpoint(nullptr))
                frameLost();
            diskBusy(false);
            lock.lock();
            continue;
        }
        if (m_encoded.empty())
            break; // the encoder is done, and everything is written
        Encoded encoded = std::move(m_encoded.front());
        m_encoded.pop_front();
        lock.unlock();
        // Held, and counted, until the disk has taken it.
        // The notice of frames not stored is out of date now: this takes
        // its place.
        if (writeFrames(encoded.frames, encoded.number) && stored(encoded.number))
            tellNotice({QStringLiteral("Frames go into %1 again.").arg(m_path), storingTopic, true});
        const std::size_t writtenBytes = encoded.bytes;
        encoded = {};
        Progress now;
        if (m_file) {
            diskBusy(true);
            now = {quint64(m_file->frameCount()), m_file->fileBytes(), m_file->roomLeft(), {}, {}};
            diskBusy(false);
        }
        lock.lock();
        m_heldBytes -= writtenBytes;
        m_progress = now;
        ++m_settled;
        m_changed.notify_all();
    }
    lock.unlock();

    bool finished = false;
    Finished whole;
    if (m_file) {
        QString error;
        diskBusy(true);
        whole.frames = quint64(m_file->frameCount());
        // Where the file is now: the name it was made at may lead elsewhere,
        // or nowhere once it is removed.
        whole.path = m_file->file().nameNow();
        finished = m_file->close(&error);
        diskBusy(false);
        if (!finished && m_onFault)
            m_onFault(QStringLiteral("Cannot finish the capture file %1: %2").arg(m_path, error));
        m_file.reset();
    }
    claim.reset();
    // Once, the whole run's loss, whatever its causes.
    lock.lock();
    const quint64 asked = m_asked;
    // A file carried on held frames of the run's earlier part.
    const quint64 inFile = std::min(asked, m_progress.framesStored - std::min(m_progress.framesStored, m_framesCarried));
    const QString lost = asked > inFile ? endOfRunText(asked, inFile) : QString();
    lock.unlock();
    if (!lost.isEmpty())
        tellNotice(lost);
    lock.lock();
    const FinishedListener onFinished = m_onFinished;
    whole.framesAsked = m_asked;
    lock.unlock();
    if (finished && onFinished && !whole.path.isEmpty())
        onFinished(whole);
    lock.lock();
    m_madeAndFinished = finished;
    m_finished = true;
    m_changed.notify_all();
}

void SingleFrameCapture::frameLost()
{
    // Frames already encoded may lean on the one lost: they are passed by
    // until a key frame, and the encoder makes the next one such.
    m_lostFrame = true;
    forceKeyFrame();
}

bool SingleFrameCapture::writeFrames(const std::vector<EncodedFrame> &frames, quint64 number)
{
    if (!m_file)
        return false; // the file was never made: said once already
    bool written = false;
    for (const EncodedFrame &frame : frames) {
        // After a lost frame, only a key frame may follow.
        if (m_lostFrame && !frame.keyFrame)
            continue;
        QString error;
        diskBusy(true);
        const int before = m_file->frameCount();
        const bool added = m_file->addFrame(frame, &error);
        const int after = m_file->frameCount();
        diskBusy(false);
        if (added && after == before) {
            // Taken, but kept nowhere: the file went from its name and no
            // new one could take it yet.
            std::lock_guard lock(m_mutex);
            stopsStoring(FileGone, QStringLiteral("%1 is gone, and no new file has taken its place yet")
                                       .arg(QFileInfo(m_path).fileName()),
                         number);
            continue;
        }
        if (added && after < before) {
            // A new file at the name: the frames of the one removed are gone.
            std::lock_guard lock(m_mutex);
            m_causes |= FileGone;
        }
        if (!added) {
            frameLost();
            {
                std::lock_guard lock(m_mutex);
                stopsStoring(NotWritten,
                             QStringLiteral("cannot add frames to %1: %2").arg(QFileInfo(m_path).fileName(), error),
                             number);
            }
            if (m_onFault)
                m_onFault({QStringLiteral("Cannot add a frame to %1: %2").arg(m_path, error), storingTopic});
            return false;
        }
        m_lostFrame = false;
        written = true;
    }
    return written;
}
