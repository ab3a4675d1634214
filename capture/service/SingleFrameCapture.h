#pragma once

#include "capture/service/ErrorReporter.h"
#include "capture/service/avi/RunMark.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/run/RunEvent.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CaptureFileWriter;

// How the capture begins its file. A new one holds the run's mark. To
// carry on is to write on in the file of an unfinished run of that mark;
// a file that is not its own to carry on (see carryOnFileWriter) is
// left as it is and the user told why, and the capture goes into a new
// file at the name as it would have at first, the old one kept aside.
// Once the file is made or carried on, `made` is called on the writer
// thread with which file it is.
struct CaptureFileStart {
    RunMark mark = RunMark::fresh();
    bool carryOn = false;
    struct Made {
        dev_t device = 0;
        ino_t inode = 0;
        RunMark mark;           // the file holds
        bool carriedOn = false; // else made new
    };
    std::function<void(const Made &made)> made;
};

// One single-frame capture, from open until its file is finished. The thread
// that asks for frames only hands them over and never waits: an encoder
// thread turns each frame into the file's encoded frame (CPU), and a writer
// thread creates the file, appends the encoded frames and takes the
// checkpoints (the disk). So a disk that is slow, or stops answering for a
// while, holds up neither a frame request nor Stop: encoded frames wait for
// it in memory and go in, in order, once it answers.
//
// What the capture holds is bounded by maxWaitingBytes: every picture handed
// over and not yet encoded, the one being encoded with room kept for what it
// gives, the encoded frames waiting and the one being written. A frame that
// finds no room in it is not encoded or kept; each encoded frame is then
// compact again, so a run holds the most frames a hang lets it.
//
// Nothing is lost without a word. A frame that finds no room (the disk
// behind for so long that the waiting frames fill the memory allowed, or the
// encoder behind by maxWaitingPictures) is not stored but counted; each of
// the two is told once while the run goes on, by its own cause. For as long
// as frames are not going into the file, for whatever reason, progress()
// says why; and once the file is finished, how many of the frames asked for
// did not go in is told once, with the causes. A disk that has not finished
// a write or sync for diskStall is told once per run.
//
// Faults of the file (it cannot be made, a frame cannot be added, it cannot
// be finished) go to the fault listener, the rest (where the file that stood
// at the name went, a stalled disk, frames not stored) to the notice
// listener; both are called on the capture's own threads, with the text to
// show the user.
//
// Two captures of this program never write one path at once: a capture
// whose path an earlier one is still finishing waits for it before it
// creates its file.
//
// Threads: the queues, counts and flags under m_mutex are shared; m_encoder
// belongs to the encoder thread, m_file and m_lostFrame to the writer
// thread; the rest to the thread that opened the capture.
class SingleFrameCapture {
public:
    static constexpr std::size_t maxWaitingPictures = 8;
    // Half a minute of 1080p Motion JPEG at four frames a second several
    // times over; still only ten 4K uncompressed frames, pictures and
    // encoded frames together.
    static constexpr std::size_t maxWaitingBytes = std::size_t(256) << 20;
    static constexpr std::chrono::seconds diskStall{5};

    // What the user is to be told. A notice may say that what an earlier one
    // told has ended (the disk answers again, frames go into the file
    // again); see Notice.
    using Listener = std::function<void(const Notice &notice)>;
    using NoticeListener = Listener;
    // What the run's events hear of from the capture (see RunEvent.h): the
    // disk stalled and answering again, and the first frame of each stretch
    // not stored, with why (the file finished has a listener of its own,
    // below). Called on the capture's
    // threads, at times with its lock held: it only hands the event on.
    using EventListener = std::function<void(const RunEvent &event)>;

    using FileStart = CaptureFileStart;

    // Starts the capture's threads, which create the file at once: an empty
    // capture of the given size and rate, an AVI or an MP4 by its name (see
    // CaptureFileKind.h); what stood at its name is kept.
    SingleFrameCapture(QString path, EncoderSettings settings, Listener onFault, NoticeListener onNotice = {},
                       EventListener onEvent = {}, FileStart start = {});
    // Closes the capture if nothing did, and waits until its file is finished.
    ~SingleFrameCapture();

    // Never waits.
    void addFrame(Frame frame);
    // A frame asked for that the camera could not give: counted among those
    // not stored.
    enum class Missed { CameraLost, NoPicture };
    void addMissedFrame(Missed why);
    // The next frame handed over depends on none before it, as after a gap.
    void forceKeyFrame();
    // Tells the user text once the file is made, in one notice with what its
    // making has to tell (where the file that stood at the name went), so
    // that neither takes the other's place; at once if it is made already,
    // and never if it cannot be.
    void tellOnceMade(const QString &text);
    // Waits until every frame handed over so far is in the file, failed or
    // counted as not stored. For tests and benchmarks.
    void drain();
    // Asks for the file to be finished once every frame handed over is in,
    // and returns at once.
    void closeInBackground();
    // Waits up to timeout for the file to be finished; true once it is (or
    // was never made).
    bool waitUntilFinished(std::chrono::milliseconds timeout);
    // Closes, and waits until the file is finished: false when it was not
    // made or not finished (the fault listener heard why).
    bool close();

    // A file finished whole: where it is now (it may have been moved while it
    // was written) and the frames it holds. Called once, on the writer
    // thread, before waitUntilFinished says it is finished; never for a file
    // that could not be made or finished, or that is removed.
    struct Finished {
        QString path;
        quint64 frames = 0;      // in the file
        quint64 framesAsked = 0; // handed over or missed
    };
    using FinishedListener = std::function<void(const Finished &finished)>;
    void setFinishedListener(FinishedListener listener);

    const QString &path() const { return m_path; }
    // Frames handed over that were not stored for want of room.
    quint64 framesNotStored() const;

    // How far the file has got, as its writer last saw it.
    struct Progress {
        quint64 framesStored = 0;
        quint64 fileBytes = 0;
        std::optional<quint64> roomLeft; // on its disk above the floor, when known
        // Why the frames asked for lately are not going into the file, as
        // "cannot create run.avi: ..."; empty while they are.
        QString notStoring;
        QString keptAs; // where the file that stood at the name went, if one did
        quint64 framesAsked = 0; // handed over or missed
    };
    Progress progress() const;

private:
    struct Picture {
        Frame frame;
        std::size_t bytes = 0; // what it holds, counted in m_heldBytes
        quint64 number = 0;    // of the frames asked for, from 1
    };
    struct Encoded {
        std::vector<EncodedFrame> frames; // what one picture gave
        std::size_t bytes = 0;
        quint64 number = 0; // the picture's
    };
    // Why frames were not stored.
    enum Cause : unsigned {
        CameraLost = 1,
        NoPicture = 2,
        EncoderBehind = 4,
        DiskBehind = 8,
        NoFile = 16,
        NotEncoded = 32,
        NotWritten = 64,
        FileGone = 128,
    };
    // The frame of that number, and those after it until one is stored,
    // are not going into the file; the lock is held.
    void stopsStoring(Cause cause, QString why, quint64 number);
    // True when that ends a time of frames not stored that a notice about
    // storing told of (see storingTopic).
    bool stored(quint64 number);
    QString endOfRunText(quint64 asked, quint64 stored) const;

    void encode();
    void write();
    // True when the picture's frames went into the file.
    bool writeFrames(const std::vector<EncodedFrame> &frames, quint64 number);
    // A frame did not reach the file: the next one written must be a key frame.
    void frameLost();
    // Marks the disk busy (or answering again) for the stall watch.
    void diskBusy(bool busy);
    void notStored(std::unique_lock<std::mutex> &lock, Cause cause, quint64 number);
    // Who is behind when the memory allowed is full.
    Cause memoryFullCause() const;
    void tellNotice(const Notice &notice);
    // With the lock held.
    void tellEvent(RunEventKind kind, QString message);

    const QString m_path;
    const EncoderSettings m_settings;
    const FileStart m_start;
    const Listener m_onFault;
    const NoticeListener m_onNotice;
    const EventListener m_onEvent;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // anything below changed
    std::deque<Picture> m_pictures;    // for the encoder
    std::deque<Encoded> m_encoded;     // for the writer
    std::size_t m_heldBytes = 0;        // pictures and encoded frames, up to maxWaitingBytes
    std::size_t m_lastEncodedBytes = 0; // what the last picture gave: the room the next one needs
    bool m_formatKnown = false;
    std::optional<StreamFormat> m_format; // none when no encoder could be made
    bool m_closing = false;
    bool m_encoderDone = false;
    bool m_finished = false;
    bool m_keyFrameWanted = false; // a frame was lost: the next one encoded depends on none
    quint64 m_handedOver = 0;
    quint64 m_settled = 0; // stored, failed or not stored
    quint64 m_notStored = 0;
    unsigned m_notStoredTold = 0; // the causes told while the run goes on
    quint64 m_asked = 0;         // frames asked for: handed over or missed
    unsigned m_causes = 0;       // of every frame not stored in this run
    // Since which frame, and why, frames are not going into the file.
    quint64 m_notStoringSince = 0;
    QString m_notStoring;
    Cause m_notStoringCause = NoFile;
    QString m_keptAs; // where the file that stood at the name went, if one did
    bool m_made = false;
    QString m_madeNote; // for the notice of the file's making; see tellOnceMade
    std::optional<std::chrono::steady_clock::time_point> m_diskBusySince;
    bool m_stallTold = false;
    bool m_stallGoesOn = false; // told, and the disk has not answered since
    bool m_madeAndFinished = false;
    quint64 m_framesCarried = 0; // in the file already, when it was carried on
    FinishedListener m_onFinished;
    Progress m_progress;

    std::unique_ptr<FrameEncoder> m_encoder;
    std::unique_ptr<CaptureFileWriter> m_file;
    bool m_lostFrame = false; // the next frame written must be a key frame

    // Last: they start once everything above is there.
    std::thread m_encoderThread;
    std::thread m_writerThread;
};
