#pragma once

#include "capture/service/CameraRest.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/SingleFrameCapture.h"
#include "capture/service/SleepInhibitor.h"
#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/encoding/EncoderSettings.h"
#include "capture/service/run/FileSplit.h"
#include "capture/service/run/RunEvent.h"
#include "capture/service/run/RunStatus.h"
#include "capture/service/run/UnfinishedRun.h"
#include "capture/service/schedule/ScheduledRun.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The capture service without its window: the connected driver, the capture
// run with its writer, the service's own store, the sleep inhibitor and the
// rule for telling the user what went wrong. The capture window only hands
// it the operations and shows the driver's picture.
//
// What goes wrong reaches the user through reportError (see ErrorReporter.h),
// always after the operation in hand is done, never inside it.
//
// Threads: everything here belongs to the user-interface thread, except the
// driver's streaming thread, which calls the frame listener and the driver's
// lost listener; that one touches only m_keyFrameDue and posts the rest to
// this thread.
class CaptureSession {
public:
    // The drivers there are, with the camera chosen last (the store's) first.
    using DriverListing = std::function<std::vector<DriverEntry>(const QString &preferredIdentity)>;

    explicit CaptureSession(QString storePath = CaptureSettings::standardPath(),
                            DriverListing listing = availableDrivers);
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // The drivers in index order: driver 0 is the camera chosen last.
    std::vector<DriverEntry> drivers() const;

    // Connects the driver at that place in the list; tells the user why not.
    bool connectDriver(std::size_t index);
    // Connects a camera with its kept setup, or says why not.
    ErrorOr<void> connectCamera(const DriverEntry &entry);
    // Finishes a capture still open, keeps the camera's setup and lets it go.
    bool disconnectDriver();
    CaptureDriver *driver() const { return m_driver.get(); }

    // Called on the streaming thread for each new frame; see FrameSlot.
    void setFrameListener(std::function<void()> listener);
    // A second one, called after it, for a picture shown for a while beside
    // the window's (the Source dialog's); an empty one ends it. It may be
    // called once more after it is replaced.
    void setPreviewListener(std::function<void()> listener);
    // Whether the capture window's picture is seen now: the camera streams
    // while it is (see CameraRest).
    void setPictureSeen(bool seen);
    // Whether the camera rests now, between frame requests.
    bool cameraResting() const { return m_rest.isResting(); }
    // What the timer that makes the frame requests says of the run: its
    // interval (0 while it does not tick, as in a single-frame run) and
    // when its next tick is due. The camera's rest learns from it when the
    // next request comes, so that a time lapse rests from its first tick,
    // and runStatus() tells the run by it.
    struct RequestPace {
        std::chrono::milliseconds interval{0};
        std::optional<CameraRest::Clock::time_point> next;
    };
    using RequestTimer = std::function<RequestPace()>;
    void setRequestTimer(RequestTimer timer);
    // Called on this thread when the picture changes other than by a new
    // frame, as when the camera is lost.
    void setPictureChangedListener(std::function<void()> listener) { m_pictureChanged = std::move(listener); }

    // Whether a capture could be made there; the file itself is made at open.
    // The file chosen is kept in the store, and the next session captures
    // into it until another is chosen; one for this session alone (the
    // headless program's --output) leaves the store's choice as it is.
    enum class Keep { InStore, ThisSessionOnly };
    bool setCaptureFile(const QString &path, Keep keep = Keep::InStore);
    const QString &captureFile() const { return m_captureFile; }

    // How a run's file is cut into parts (see run/FileSplit.h): the store's,
    // unless the front-end says otherwise for the runs it opens.
    FileSplit fileSplit() const;
    void setFileSplit(std::optional<FileSplit> split) { m_splitAsked = split; }

    const EncoderSettings &encoderSettings() const { return m_encoderSettings; }
    void setEncoder(VideoCodec codec, int quality, bool timeStamp);
    void setPlaybackRate(int framesPerSecond) { m_encoderSettings.framesPerSecond = framesPerSecond; }

    // Keeps the connected camera's setup and the encoder in the store;
    // ThisCamera also makes the camera the one chosen.
    enum class Choice { Keep, ThisCamera };
    enum class When { Now, Behind };
    void rememberSetup(Choice choice, When when = When::Now);

    // The schedule kept in the store (none where it cannot be read), and a
    // new one to keep, for the next Start; a store that cannot be written
    // is told.
    Schedule schedule() const;
    bool setSchedule(const Schedule &schedule);
    // A schedule for this session's runs in place of the store's (the
    // headless program's --schedule, --frames, --duration); nothing is kept.
    void setRunSchedule(std::optional<Schedule> schedule) { m_runSchedule = std::move(schedule); }
    // Whether the open run's schedule has come to its end: it takes no frame
    // any more, and notRecordingText says why.
    bool runScheduleEnded() const { return m_scheduled && m_scheduled->ended(); }
    // Whether the window starts when the user logs in, as kept in the store;
    // setting it writes or removes the autostart entry, and keeps the choice
    // once that is done. What cannot be done is told.
    bool startWithSystem() const;
    bool setStartWithSystem(bool start);
    // The store as it is now; a change to it, kept at once after the writes
    // still going on behind; one that cannot be kept is told, after `cannot`.
    CaptureSettings store() const { return CaptureSettings::load(m_storePath); }
    bool changeStore(const std::function<void(CaptureSettings &store)> &change, const QString &cannot);
    // What a frame takes in the file at the current format and compressor:
    // as the open capture measures it, else a rough guess; 0 with no camera.
    std::uint64_t bytesPerFrame() const;
    // The time between the last two frame requests of the capture, if known.
    std::optional<std::chrono::seconds> lastRequestInterval() const;

    // The run a kill, a crash or a power cut left unfinished, as the store
    // notes it (a run going on is noted from the moment its file is made
    // until Stop finishes it), and why it cannot be carried on, empty when
    // it can (see UnfinishedFileCheck.h); nothing when no run was left so.
    // May wait a moment for the file's disk, never long.
    struct Unfinished {
        UnfinishedRun run;
        QString whyNot;
        bool inUse = false; // held locked: perhaps still going on in another copy
    };
    std::optional<Unfinished> unfinishedRun() const;
    // The next capture opened writes on in that run's file, if it is still
    // the file at the capture file's name, instead of setting it aside as a
    // new run does; refused when it comes to it, a new file is made as for
    // a new run and the user is told why.
    void carryOnAtNextOpen(const UnfinishedRun &run);
    // The note of an unfinished run is let go: the user chose a new run.
    void forgetUnfinishedRun();
    // Whether a run left unfinished is carried on at start without asking,
    // as kept in the store; a store that cannot be written is told.
    bool carryOnByItself() const;
    bool setCarryOnByItself(bool byItself);

    bool openCapture();
    // Adds the freshest frame to the capture.
    bool captureFrame();
    // Called on this thread after each frame request, with whether it added
    // a frame: where what reports the run beyond the machine learns of it.
    void setRequestListener(std::function<void(bool added)> listener) { m_requestListener = std::move(listener); }
    // Every frame asked for is written, then the file finished: at once on
    // a disk that answers, else behind (see FinishingCaptures.h). Never
    // waits on the disk for longer than the finish grace.
    bool closeCapture();
    // How long closeCapture waits for a file to be finished before it
    // leaves that to go on behind. Tests that read a file right after Stop
    // set a long one.
    static void setFinishGrace(std::chrono::milliseconds grace);
    bool isCapturing() const { return m_capture != nullptr; }
    // Waits until every frame asked for so far is in the capture file, or
    // failed. For tests and benchmarks.
    void drainCapture();
    // When the frame that the last frame request added was taken.
    qint64 lastFrameTakenMs() const { return m_lastFrameTakenMs; }
    // The frame that the last frame request added, and how many this
    // session has added so far, in *count; a null frame before the first.
    Frame lastFrameAdded(quint64 *count) const
    {
        *count = m_framesAdded;
        return m_lastFrameAdded;
    }
    // How far the open capture's file has got; nothing with none open.
    std::optional<SingleFrameCapture::Progress> captureProgress() const;
    // While frames asked for are not going into the file, why, as "Not
    // recording: the camera is lost"; else empty. Never waits on the disk.
    QString notRecordingText() const;
    // What the capture has come to and how long its disk lasts at this pace,
    // for the capture window's tooltip. Never waits on the disk.
    QString statusText() const;
    // The run as it stands, whichever front-end drives it: a capture open is
    // a run, a time lapse while the request timer ticks. Never waits on the
    // disk.
    RunStatus runStatus() const;
    const SleepInhibitor &sleepInhibitor() const { return m_sleepInhibitor; }

    // Where the events of this session's runs go from now on (see RunEvent.h),
    // each on this thread as the session learns of it: a run opened and
    // closed, its file finished (after Stop too, behind), the camera lost
    // and back, the disk stalled and back, a stretch of frames not stored,
    // the disk a day and then an hour from its floor at the run's pace, a
    // window of the schedule opened and closed. A sink is kept until the
    // last run has finished its file, which may be after this session is
    // gone: what it reaches must live as long, or be held by it.
    void addEventSink(RunEventSink sink);

    // A fault of the camera or the disk, which may repeat with every frame:
    // the user hears of the first one in each capture, and outside a
    // capture of the first one since a camera was connected or a capture
    // ended.
    void reportError(const QString &text);
    // The answer to something the user just did: always told.
    void reportActionError(const QString &text);

private:
    bool takeFrame();
    // The capture of a run's file, or of a part of it, at path.
    std::unique_ptr<SingleFrameCapture> makeCapture(const QString &path);
    // The run's file is made or carried on: the store notes it, behind.
    void noteUnfinished(quint64 serial, const QString &path, const SingleFrameCapture::FileStart::Made &made);
    void clearUnfinishedNote();
    // Once the part's time is over, finishes it behind and begins the next,
    // which the frame asked for now goes into.
    void startNextPartIfDue();
    void onCameraLost(const QString &reason, bool comesBack);
    void onCameraBack();
    // reportError's rule; true when the user is told.
    bool reportFault(const Notice &notice);
    void giveDriverTheListeners();
    // The newest frame, if it was taken at most one frame period ago and no
    // earlier request stored it; else the next one the camera gives.
    // A request that woke the camera may wait as long as a wake takes.
    Frame freshFrame(bool woke);
    void notePictureNeeded();
    void tellUser(const Notice &notice);
    // The store's schedule for the run that opens; a request outside its
    // windows, or after its end, takes no frame and the camera rests.
    void startSchedule();
    bool scheduleTakesFrame();
    // How long the disk lasts at the run's pace, if that is known yet.
    std::optional<double> secondsToFloor() const;
    void tellEvent(RunEventKind kind, const QString &message = {});
    // Tells the run's events once the disk is a day, and again an hour, from its floor.
    void noteDiskFloor();

    const QString m_storePath;
    // Lets work posted by a run that outlives this session see that it is gone.
    const std::shared_ptr<int> m_alive = std::make_shared<int>();
    const DriverListing m_listing;
    QObject m_thread; // the context of the work posted to this thread
    std::unique_ptr<CaptureDriver> m_driver;
    std::function<void()> m_frameListener;
    std::function<void()> m_previewListener;
    std::function<void()> m_pictureChanged;
    std::function<void(bool added)> m_requestListener;

    QString m_captureFile;
    QString m_cameraName; // of the driver connected
    RequestTimer m_requestTimer;
    quint64 m_framesAsked = 0; // frame requests of the open capture
    std::optional<UnfinishedRun> m_carryOnNext; // for the next capture opened
    quint64 m_captureSerial = 0;                // of the capture made last
    bool m_unfinishedNoted = false;             // the store notes the open run
    EncoderSettings m_encoderSettings;
    std::unique_ptr<SingleFrameCapture> m_capture;
    EncoderSettings m_runSettings; // of the run open: its parts are made alike
    std::optional<FileSplit> m_splitAsked;
    FileSplit m_split = FileSplit::Never; // of the run open
    QDateTime m_partEnds;                 // when the part open ends, while a run is split
    bool m_errorTold = false; // see reportError
    bool m_motionJpegMp4Told = false;
    qint64 m_lastFrameTakenMs = 0;
    quint64 m_storedSerial = 0; // of the frame the last request stored
    // What the status page shows: the frame added last, and the count.
    Frame m_lastFrameAdded;
    quint64 m_framesAdded = 0;
    SleepInhibitor m_sleepInhibitor;
    bool m_pictureSeen = false;
    CameraRest m_rest;
    std::optional<ScheduledRun> m_scheduled; // while a run with a schedule is open
    std::optional<Schedule> m_runSchedule;   // in place of the store's, see setRunSchedule
    std::atomic<bool> m_keyFrameDue = false; // the camera was lost since the last frame added
    // The user was told the camera was lost, and is to hear that it is back
    // with its first frame after the gap. Read by the streaming thread.
    std::atomic<bool> m_backToTell = false;
    bool m_backNoticeDue = false; // the user heard of the loss, so hears of the return

    using EventSinks = std::vector<RunEventSink>;
    // Shared with the runs that finish behind.
    std::shared_ptr<EventSinks> m_eventSinks = std::make_shared<EventSinks>();
    int m_floorTold = 0;                // of this run's two warnings of the disk's floor
    std::optional<bool> m_windowOpen;   // of this run's schedule, as last seen
};
