#include "capture/service/CaptureSession.h"

#include "capture/service/schedule/ScheduleClock.h"

#include "capture/service/Autostart.h"
#include "capture/service/CaptureFileKind.h"
#include "capture/service/DefaultCaptureFile.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/FinishingCaptures.h"
#include "capture/service/QuantityText.h"
#include "capture/service/run/UnfinishedFileCheck.h"
#include "capture/service/avi/DurableFile.h"
#include "settings/BackgroundWrite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// How long a frame request waits at most for a picture.
constexpr auto frameTimeout = 2s;

// How long Stop waits for the file to be finished before it leaves that to
// go on behind: long enough for a healthy disk, so that the file is whole
// when Stop returns, and too short for the window to be seen waiting.
std::chrono::milliseconds finishGrace = 50ms;

// Where a capture goes: the file chosen last, whichever run of the program
// chose it, so that a week's time lapse restarted stays in one file.
QString keptCaptureFile(const CaptureSettings &store)
{
    const QString kept = store.captureFile();
    return kept.isEmpty() ? defaultCaptureFile() : kept;
}

// A write of the store comes after those still going on behind it (a
// camera's setup kept at a disconnect): each of those read the store before
// it, and would put back what this one changes. Their disk is this one's,
// so this waits no longer than the write itself would.
void afterWritesBehind()
{
    while (!backgroundWrite::waitForAll(backgroundWrite::Clock::now() + std::chrono::hours(1))) {
    }
}

// When the run's events say that the disk nears its floor: a day ahead, at
// the run's pace, leaves time to bring another disk; an hour ahead is the
// last call.
constexpr double floorWarnings[] = {24 * 3600.0, 3600.0};

void deliver(const std::vector<RunEventSink> &sinks, const RunEvent &event)
{
    // A copy: a sink may add another.
    const std::vector<RunEventSink> now = sinks;
    for (const RunEventSink &sink : now)
        sink(event);
}

} // namespace

CaptureSession::CaptureSession(QString storePath, DriverListing listing)
    : m_storePath(std::move(storePath)), m_listing(std::move(listing)),
      m_captureFile(keptCaptureFile(CaptureSettings::load(m_storePath))),
      m_encoderSettings(CaptureSettings::load(m_storePath).encoder())
{
}

CaptureSession::~CaptureSession()
{
    closeCapture();
    m_rest.setDriver(nullptr);
    // Stops the streaming thread before anything it could reach goes away.
    m_driver.reset();
}

std::vector<DriverEntry> CaptureSession::drivers() const
{
    return m_listing(CaptureSettings::load(m_storePath).chosenCamera());
}

bool CaptureSession::connectDriver(std::size_t index)
{
    disconnectDriver();
    const std::vector<DriverEntry> all = drivers();
    if (index >= all.size())
        return false;
    if (const ErrorOr<void> connected = connectCamera(all[index]); connected.isError()) {
        reportError(QStringLiteral("Cannot connect to %1: %2").arg(all[index].name, connected.errorText()));
        return false;
    }
    return true;
}

ErrorOr<void> CaptureSession::connectCamera(const DriverEntry &entry)
{
    std::unique_ptr<CaptureDriver> driver = entry.create();
    driver->setSetupToRestore(CaptureSettings::load(m_storePath).camera(entry.identity));
    TRY(driver->connect());
    m_driver = std::move(driver);
    m_cameraName = entry.name;
    m_rest.setDriver(m_driver.get());
    m_storedSerial = 0;
    m_backToTell = false;
    m_backNoticeDue = false;
    // A camera of its own: its faults are news, whatever an earlier one did.
    if (!m_capture)
        m_errorTold = false;
    giveDriverTheListeners();
    m_driver->setLostListener([this](const QString &reason, bool comesBack) {
        // Set on the streaming thread, before the gap can end, so that the
        // first frame after even the shortest gap is a key frame.
        m_keyFrameDue = true;
        QMetaObject::invokeMethod(&m_thread, [this, reason, comesBack] { onCameraLost(reason, comesBack); },
                                  Qt::QueuedConnection);
    });
    return {};
}

bool CaptureSession::disconnectDriver()
{
    if (!m_driver)
        return false;
    // A capture still open is finished with the frames taken so far.
    closeCapture();
    rememberSetup(Choice::Keep, When::Behind);
    m_rest.setDriver(nullptr);
    m_driver.reset();
    m_cameraName.clear();
    if (m_pictureChanged)
        m_pictureChanged();
    return true;
}

void CaptureSession::setFrameListener(std::function<void()> listener)
{
    m_frameListener = std::move(listener);
    giveDriverTheListeners();
}

void CaptureSession::setPreviewListener(std::function<void()> listener)
{
    m_previewListener = std::move(listener);
    giveDriverTheListeners();
    notePictureNeeded();
}

void CaptureSession::setRequestTimer(RequestTimer timer)
{
    m_requestTimer = std::move(timer);
    if (!m_requestTimer) {
        m_rest.setSchedule({});
        return;
    }
    m_rest.setSchedule([timer = m_requestTimer] { return timer().next; });
}

void CaptureSession::setPictureSeen(bool seen)
{
    m_pictureSeen = seen;
    notePictureNeeded();
}

void CaptureSession::notePictureNeeded() { m_rest.setPictureNeeded(m_pictureSeen || m_previewListener); }

void CaptureSession::giveDriverTheListeners()
{
    if (!m_driver)
        return;
    // Copies of both, so that the streaming thread never reads a member but
    // the flag that a return is awaited.
    m_driver->setFrameListener([this, driver = m_driver.get(), window = m_frameListener,
                                preview = m_previewListener] {
        if (m_backToTell.load(std::memory_order_relaxed) && !driver->isLost() && m_backToTell.exchange(false))
            QMetaObject::invokeMethod(&m_thread, [this] { onCameraBack(); }, Qt::QueuedConnection);
        if (window)
            window();
        if (preview)
            preview();
    });
}

void CaptureSession::rememberSetup(Choice choice, When when)
{
    // A camera in a gap has no controls to read: what it had stays kept.
    std::optional<std::pair<QString, CameraSetup>> camera;
    if (m_driver && !m_driver->isLost())
        camera.emplace(m_driver->identity(), m_driver->currentSetup());
    const auto remember = [path = m_storePath, encoder = m_encoderSettings, camera, choice](QString *error) {
        CaptureSettings settings = CaptureSettings::load(path);
        settings.setEncoder(encoder);
        if (camera) {
            settings.setCamera(camera->first, camera->second);
            if (choice == Choice::ThisCamera)
                settings.setChosenCamera(camera->first);
        }
        return settings.save(error);
    };
    // The store only saves the user setting things up again: a write that
    // fails is not worth a box. A camera let go, at close too, does not
    // wait on the disk for it: the program's end does, with its own
    // settings, and so does the next write asked for now.
    if (when == When::Now) {
        afterWritesBehind();
        remember(nullptr);
    } else
        backgroundWrite::start(remember);
}

bool CaptureSession::setCaptureFile(const QString &path, Keep keep)
{
    // The capture is made as a new file at open; an existing one is kept
    // then. So the question is only whether one could be made there.
    if (!DurableFile::canCreate(path))
        return false;
    m_captureFile = path;
    if (keep == Keep::InStore) {
        afterWritesBehind();
        CaptureSettings settings = CaptureSettings::load(m_storePath);
        settings.setCaptureFile(QFileInfo(path).absoluteFilePath());
        // As with the rest of the store: a failed write is not worth a box.
        settings.save(nullptr);
    }
    // A name that says neither kind gets one; the user hears which.
    if (!isMp4Name(path) && !path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive))
        tellUser(QStringLiteral("%1 does not end in .avi or .mp4: Zemrak writes it as an AVI file.")
                     .arg(QFileInfo(path).fileName()));
    return true;
}

void CaptureSession::setEncoder(VideoCodec codec, int quality, bool timeStamp)
{
    m_encoderSettings.codec = codec;
    m_encoderSettings.quality = quality;
    m_encoderSettings.timeStamp = timeStamp;
}

FileSplit CaptureSession::fileSplit() const
{
    return m_splitAsked.value_or(CaptureSettings::load(m_storePath).fileSplit());
}

std::unique_ptr<SingleFrameCapture> CaptureSession::makeCapture(const QString &path)
{
    // The capture's threads create the file and say what goes wrong; their
    // words reach the user from this thread, and still reach the user once
    // this session is gone, its run finishing behind.
    const auto toThisThread = [this, alive = std::weak_ptr<void>(m_alive)](bool fault) {
        return [this, alive, fault](const Notice &notice) {
            QMetaObject::invokeMethod(
                qApp,
                [this, alive, fault, notice] {
                    if (alive.expired()) {
                        reportToUser(notice);
                        return;
                    }
                    if (fault)
                        reportFault(notice);
                    else
                        tellUser(notice);
                    // Whether frames are being stored may have changed.
                    if (m_pictureChanged)
                        m_pictureChanged();
                },
                Qt::QueuedConnection);
        };
    };
    // The capture's events reach the sinks on this thread, also once this
    // session is gone.
    const auto eventsToThisThread = [sinks = m_eventSinks](const RunEvent &event) {
        QMetaObject::invokeMethod(qApp, [sinks, event] { deliver(*sinks, event); }, Qt::QueuedConnection);
    };
    // A run carried on writes on in its own file, when that is the one at
    // this name; any other file here is set aside as for a new run.
    SingleFrameCapture::FileStart start;
    if (m_carryOnNext && m_carryOnNext->file == QFileInfo(path).absoluteFilePath()) {
        start.mark = m_carryOnNext->mark;
        start.carryOn = true;
        // The store notes it already: Stop lets that go, however soon.
        m_unfinishedNoted = true;
    }
    m_carryOnNext.reset();
    start.made = [this, alive = std::weak_ptr<void>(m_alive), serial = ++m_captureSerial,
                  path = QFileInfo(path).absoluteFilePath()](const SingleFrameCapture::FileStart::Made &made) {
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, serial, path, made] {
                if (!alive.expired())
                    noteUnfinished(serial, path, made);
            },
            Qt::QueuedConnection);
    };
    auto capture = std::make_unique<SingleFrameCapture>(path, m_runSettings, toThisThread(true), toThisThread(false),
                                                        eventsToThisThread, std::move(start));
    capture->setFinishedListener([sinks = m_eventSinks](const SingleFrameCapture::Finished &f) {
        QMetaObject::invokeMethod(
            qApp,
            [sinks, f] {
                RunEvent event;
                event.kind = RunEventKind::FileFinished;
                event.at = QDateTime::currentDateTimeUtc();
                event.file = f.path;
                event.framesAsked = f.framesAsked;
                event.framesStored = f.frames;
                event.message = QStringLiteral("%1 is finished: %2 of the %3 frames asked for are in it.")
                                    .arg(f.path)
                                    .arg(f.frames)
                                    .arg(f.framesAsked);
                deliver(*sinks, event);
            },
            Qt::QueuedConnection);
    });
    return capture;
}

void CaptureSession::noteUnfinished(quint64 serial, const QString &path, const SingleFrameCapture::FileStart::Made &made)
{
    // Only for the file the open capture writes: one that Stop, or the next
    // part, has closed since is not a run's unfinished file any more.
    if (serial != m_captureSerial || !m_capture)
        return;
    const RequestPace pace = m_requestTimer ? m_requestTimer() : RequestPace{};
    const UnfinishedRun run{path, made.mark, made.device, made.inode, pace.next ? pace.interval : std::chrono::milliseconds(0)};
    m_unfinishedNoted = true;
    // Behind, like every store write that the user did not ask for: no
    // frame waits on the store's disk.
    backgroundWrite::start([storePath = m_storePath, run](QString *error) {
        CaptureSettings settings = CaptureSettings::load(storePath);
        settings.setUnfinishedRun(run);
        return settings.save(error);
    });
}

void CaptureSession::clearUnfinishedNote()
{
    if (!std::exchange(m_unfinishedNoted, false))
        return;
    backgroundWrite::start([storePath = m_storePath](QString *error) {
        CaptureSettings settings = CaptureSettings::load(storePath);
        if (!settings.unfinishedRun())
            return true;
        settings.setUnfinishedRun(std::nullopt);
        return settings.save(error);
    });
}

std::optional<CaptureSession::Unfinished> CaptureSession::unfinishedRun() const
{
    const std::optional<UnfinishedRun> run = CaptureSettings::load(m_storePath).unfinishedRun();
    if (!run)
        return std::nullopt;
    const CarryOnCheck check = checkCarryOn(*run);
    return Unfinished{*run, check.whyNot, check.inUse};
}

void CaptureSession::carryOnAtNextOpen(const UnfinishedRun &run) { m_carryOnNext = run; }

void CaptureSession::forgetUnfinishedRun()
{
    m_carryOnNext.reset();
    backgroundWrite::start([storePath = m_storePath](QString *error) {
        CaptureSettings settings = CaptureSettings::load(storePath);
        if (!settings.unfinishedRun())
            return true;
        settings.setUnfinishedRun(std::nullopt);
        return settings.save(error);
    });
}

bool CaptureSession::carryOnByItself() const { return CaptureSettings::load(m_storePath).carryOnByItself(); }

bool CaptureSession::setCarryOnByItself(bool byItself)
{
    afterWritesBehind();
    CaptureSettings settings = CaptureSettings::load(m_storePath);
    settings.setCarryOnByItself(byItself);
    QString error;
    if (settings.save(&error))
        return true;
    reportActionError(QStringLiteral("Cannot keep the choice to carry on by itself: %1").arg(error));
    return false;
}

void CaptureSession::startNextPartIfDue()
{
    if (!m_capture || m_split == FileSplit::Never)
        return;
    const QDateTime now = scheduleNow();
    if (now < m_partEnds)
        return;
    // The part ends with the last frame asked for before its time was over;
    // it is finished behind, never holding up this frame, which begins the
    // next part with a key frame of a new file.
    m_capture->closeInBackground();
    finishing::adopt(std::move(m_capture));
    m_partEnds = partEnds(m_split, now, QTimeZone::systemTimeZone());
    m_capture = makeCapture(partPath(m_captureFile, now, QTimeZone::systemTimeZone()));
}

bool CaptureSession::openCapture()
{
    // A camera in a gap still has its format; its frames come once it is back.
    if (!m_driver || m_capture)
        return false;
    const VideoFormat format = m_driver->format();
    EncoderSettings settings = m_encoderSettings;
    settings.width = format.width;
    settings.height = format.height;
    m_errorTold = false;
    m_framesAsked = 0;
    m_runSettings = settings;
    m_split = fileSplit();
    QString path = m_captureFile;
    // A run carried on goes on in its own file, the part it was writing too.
    if (m_carryOnNext && (m_carryOnNext->file == QFileInfo(m_captureFile).absoluteFilePath() ||
                          m_split != FileSplit::Never)) {
        path = m_carryOnNext->file;
        if (m_split != FileSplit::Never)
            m_partEnds = partEnds(m_split, scheduleNow(), QTimeZone::systemTimeZone());
    } else if (m_split != FileSplit::Never) {
        const QDateTime now = scheduleNow();
        path = partPath(m_captureFile, now, QTimeZone::systemTimeZone());
        m_partEnds = partEnds(m_split, now, QTimeZone::systemTimeZone());
    }
    m_capture = makeCapture(path);
    m_floorTold = 0;
    m_windowOpen.reset();
    tellEvent(RunEventKind::RunStarted);
    // Such a file plays in desktop players alone; once is enough to say so.
    if (settings.codec == VideoCodec::MotionJpeg && isMp4Name(m_captureFile) && !m_motionJpegMp4Told) {
        m_motionJpegMp4Told = true;
        m_capture->tellOnceMade(
            QStringLiteral("%1 will hold Motion JPEG, which phones and browsers do not play: they need H.264 "
                           "(Setup → Video Compression). Desktop players such as VLC or mpv play it.")
                .arg(QFileInfo(m_captureFile).fileName()));
    }
    m_sleepInhibitor.hold();
    m_rest.startCapture();
    startSchedule();
    return true;
}

Frame CaptureSession::freshFrame(bool woke)
{
    const double rate = m_driver->format().framesPerSecond;
    const std::chrono::milliseconds period(rate > 0 ? qint64(std::ceil(1000 / rate)) : 1000);
    const auto timeout =
        std::max<std::chrono::milliseconds>(frameTimeout, 3 * period) + (woke ? m_rest.wakeLead() : 0ms);
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    quint64 serial = 0;
    Frame frame = m_driver->frames().latest(&serial);
    // Never the frame an earlier request stored, nor one older than a
    // period; and a camera's picture that turns out damaged is passed by.
    if (frame.isNull() || serial == m_storedSerial ||
        QDateTime::currentMSecsSinceEpoch() - frame.takenMsSinceEpoch() > period.count() || !frame.make()) {
        do {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            frame = left.count() > 0 ? m_driver->frames().waitForNewer(left, &serial) : Frame();
        } while (!frame.isNull() && !frame.make());
    }
    if (!frame.isNull())
        m_storedSerial = serial;
    return frame;
}

bool CaptureSession::captureFrame()
{
    const bool added = takeFrame();
    if (m_requestListener)
        m_requestListener(added);
    return added;
}

bool CaptureSession::takeFrame()
{
    if (!m_driver || !m_capture)
        return false;
    ++m_framesAsked;
    if (!scheduleTakesFrame())
        return false;
    startNextPartIfDue();
    // In a gap there is no picture to add, and the loss has been reported;
    // the frame is counted as not stored.
    if (m_driver->isLost()) {
        m_capture->addMissedFrame(SingleFrameCapture::Missed::CameraLost);
        return false;
    }
    const auto requested = CameraRest::Clock::now();
    const bool woke = m_rest.wakeForRequest();
    // A camera that went while it rested is found lost as it wakes.
    if (m_driver->isLost()) {
        m_capture->addMissedFrame(SingleFrameCapture::Missed::CameraLost);
        return false;
    }
    const Frame frame = freshFrame(woke);
    if (frame.isNull()) {
        const bool lost = m_driver->isLost();
        m_capture->addMissedFrame(lost ? SingleFrameCapture::Missed::CameraLost
                                       : SingleFrameCapture::Missed::NoPicture);
        if (!lost)
            reportError(QStringLiteral("The camera gives no picture"));
        return false;
    }
    m_lastFrameTakenMs = frame.takenMsSinceEpoch();
    if (m_keyFrameDue.exchange(false))
        m_capture->forceKeyFrame();
    m_capture->addFrame(frame);
    m_lastFrameAdded = frame;
    ++m_framesAdded;
    if (m_scheduled)
        m_scheduled->frameTaken();
    m_rest.requestServed(requested);
    noteDiskFloor();
    return true;
}

bool CaptureSession::closeCapture()
{
    if (!m_capture)
        return false;
    tellEvent(RunEventKind::RunStopped);
    // Every frame asked for goes in before the file is finished; a disk that
    // takes its time to do so finishes it behind.
    m_capture->closeInBackground();
    bool finished = true;
    if (m_capture->waitUntilFinished(finishGrace))
        finished = m_capture->close();
    else
        finishing::adopt(std::move(m_capture));
    m_capture.reset();
    m_sleepInhibitor.release();
    m_rest.endCapture();
    m_scheduled.reset();
    m_split = FileSplit::Never;
    // Stopped: the run is over, whether its file finished now or finishes
    // behind, and is not to be carried on.
    clearUnfinishedNote();
    // What goes wrong from now on is news again, however this run went.
    m_errorTold = false;
    return finished;
}

void CaptureSession::setFinishGrace(std::chrono::milliseconds grace) { finishGrace = grace; }

void CaptureSession::drainCapture()
{
    if (m_capture)
        m_capture->drain();
}

std::optional<SingleFrameCapture::Progress> CaptureSession::captureProgress() const
{
    if (!m_capture)
        return std::nullopt;
    return m_capture->progress();
}

QString CaptureSession::notRecordingText() const
{
    if (!m_capture)
        return {};
    if (m_driver && m_driver->isLost())
        return QStringLiteral("Not recording: the camera is lost");
    QString why = m_capture->progress().notStoring;
    if (why.isEmpty() && m_scheduled)
        why = m_scheduled->pauseText();
    return why.isEmpty() ? QString() : QStringLiteral("Not recording: ") + why;
}

Schedule CaptureSession::schedule() const { return CaptureSettings::load(m_storePath).schedule(); }

bool CaptureSession::setSchedule(const Schedule &schedule)
{
    afterWritesBehind();
    CaptureSettings settings = CaptureSettings::load(m_storePath);
    settings.setSchedule(schedule);
    QString error;
    if (settings.save(&error))
        return true;
    reportActionError(QStringLiteral("Cannot keep the schedule: %1").arg(error));
    return false;
}

bool CaptureSession::startWithSystem() const { return CaptureSettings::load(m_storePath).startWithSystem(); }

bool CaptureSession::setStartWithSystem(bool start)
{
    if (const QString problem = start ? autostart::install() : autostart::remove(); !problem.isEmpty()) {
        reportActionError(problem);
        return false;
    }
    afterWritesBehind();
    CaptureSettings settings = CaptureSettings::load(m_storePath);
    settings.setStartWithSystem(start);
    QString error;
    if (settings.save(&error))
        return true;
    reportActionError(QStringLiteral("Cannot keep the choice to start with the system: %1").arg(error));
    return false;
}

bool CaptureSession::changeStore(const std::function<void(CaptureSettings &store)> &change, const QString &cannot)
{
    afterWritesBehind();
    CaptureSettings settings = CaptureSettings::load(m_storePath);
    change(settings);
    QString error;
    if (settings.save(&error))
        return true;
    reportActionError(QStringLiteral("%1: %2").arg(cannot, error));
    return false;
}

std::uint64_t CaptureSession::bytesPerFrame() const
{
    if (m_capture) {
        const SingleFrameCapture::Progress p = m_capture->progress();
        if (p.framesStored > 0)
            return p.fileBytes / p.framesStored;
    }
    if (!m_driver)
        return 0;
    // Bytes a pixel, roughly, for a picture of a scene rather than of a test chart.
    const VideoFormat format = m_driver->format();
    double perPixel = 0.3;
    switch (m_encoderSettings.codec) {
    case VideoCodec::Uncompressed: perPixel = 3.0; break;
    case VideoCodec::MotionJpeg: perPixel = 0.3; break;
    case VideoCodec::Ffv1:
    case VideoCodec::UtVideo: perPixel = 1.2; break;
    case VideoCodec::H264: perPixel = 0.05; break;
    }
    return std::uint64_t(double(format.width) * format.height * perPixel);
}

std::optional<std::chrono::seconds> CaptureSession::lastRequestInterval() const
{
    const std::optional<CameraRest::Clock::duration> interval = m_rest.lastInterval();
    if (!interval)
        return std::nullopt;
    return std::chrono::round<std::chrono::seconds>(*interval);
}

void CaptureSession::startSchedule()
{
    QString problem;
    Schedule schedule = m_runSchedule ? *m_runSchedule : CaptureSettings::load(m_storePath).schedule(&problem);
    if (!problem.isEmpty())
        tellUser(QStringLiteral("The schedule in capture.ini is not used (%1): this run takes a frame at every "
                                "request, as without a schedule.")
                     .arg(problem));
    if (!schedule.hasWindows() && schedule.end == ScheduleEnd{})
        return;
    const QDateTime now = scheduleNow();
    m_scheduled.emplace(std::move(schedule), QTimeZone::systemTimeZone(), now);
    scheduleTakesFrame();
}

std::optional<double> CaptureSession::secondsToFloor() const
{
    // At the pace of the last requests served, as if every one took a frame:
    // a schedule with windows lasts longer, and its run ends early rather
    // than late.
    const std::optional<CameraRest::Clock::duration> interval = m_rest.lastInterval();
    if (!m_capture || !interval)
        return std::nullopt;
    const SingleFrameCapture::Progress p = m_capture->progress();
    if (!p.roomLeft || p.framesStored == 0 || p.fileBytes == 0)
        return std::nullopt;
    const double perFrame = double(p.fileBytes) / double(p.framesStored);
    return double(*p.roomLeft) / perFrame * std::chrono::duration<double>(*interval).count();
}

bool CaptureSession::scheduleTakesFrame()
{
    if (!m_scheduled)
        return true;
    const QString before = m_scheduled->pauseText();
    const bool takes = m_scheduled->takesFrameAt(scheduleNow(), secondsToFloor());
    // No request comes for the camera until the window opens.
    m_rest.setPaused(!takes);
    if (m_scheduled->pauseText() != before && m_pictureChanged)
        m_pictureChanged();
    // A run that opens in a window or outside one has not seen one open or close.
    if (m_windowOpen && *m_windowOpen != takes)
        tellEvent(takes ? RunEventKind::ScheduleWindowOpened : RunEventKind::ScheduleWindowClosed,
                  takes ? QString() : m_scheduled->pauseText());
    m_windowOpen = takes;
    return takes;
}

QString CaptureSession::statusText() const
{
    QStringList lines{QStringLiteral("Capture file: %1").arg(m_capture ? m_capture->path() : m_captureFile)};
    if (!m_capture)
        return lines.join(u'\n');
    const SingleFrameCapture::Progress p = m_capture->progress();
    if (const QString notRecording = notRecordingText(); !notRecording.isEmpty())
        lines.insert(0, notRecording);
    if (!p.keptAs.isEmpty())
        lines << QStringLiteral("The file there before is kept as %1").arg(p.keptAs);
    lines << QStringLiteral("Frames stored: %1").arg(p.framesStored);
    const quint64 perFrame = p.framesStored ? p.fileBytes / p.framesStored : 0;
    lines << (p.framesStored ? QStringLiteral("Size: %1 (%2 a frame)").arg(bytesText(p.fileBytes), bytesText(perFrame))
                             : QStringLiteral("Size: %1").arg(bytesText(p.fileBytes)));
    if (!p.roomLeft)
        return lines.join(u'\n');
    lines << QStringLiteral("Room left on its disk: %1").arg(bytesText(*p.roomLeft));
    const std::optional<CameraRest::Clock::duration> interval = m_rest.lastInterval();
    if (perFrame > 0 && interval && interval->count() > 0) {
        const double seconds = std::chrono::duration<double>(*interval).count();
        lines << QStringLiteral("At this interval, room for %1 more")
                     .arg(durationText(double(*p.roomLeft / perFrame) * seconds));
    }
    return lines.join(u'\n');
}

RunStatus CaptureSession::runStatus() const
{
    RunStatus status;
    status.file = m_capture ? m_capture->path() : m_captureFile;
    status.camera = m_cameraName;
    if (!m_driver)
        status.cameraState = RunStatus::Camera::None;
    else if (m_driver->isLost())
        status.cameraState = RunStatus::Camera::Lost;
    else if (m_rest.isResting())
        status.cameraState = RunStatus::Camera::Resting;
    else
        status.cameraState = RunStatus::Camera::Streaming;
    if (!m_capture)
        return status;
    const RequestPace pace = m_requestTimer ? m_requestTimer() : RequestPace{};
    const bool ticking = pace.interval.count() > 0 && pace.next;
    status.run = ticking ? RunStatus::Run::TimeLapse : RunStatus::Run::SingleFrame;
    if (ticking) {
        status.interval = pace.interval;
        const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(
            *pace.next - CameraRest::Clock::now());
        status.nextFrame = QDateTime::currentDateTime().addMSecs(std::max<qint64>(untilNext.count(), 0));
    }
    const SingleFrameCapture::Progress p = m_capture->progress();
    status.framesAsked = m_framesAsked;
    status.framesStored = p.framesStored;
    status.fileBytes = p.fileBytes;
    status.diskLeft = p.roomLeft;
    status.secondsToFloor = secondsToFloor();
    status.notRecording = notRecordingText();
    if (m_scheduled)
        status.waiting = m_scheduled->pauseText();
    return status;
}

void CaptureSession::onCameraLost(const QString &reason, bool comesBack)
{
    // The capture stays open: the driver looks for the camera, and the
    // frames go on into the same file once it is back. A camera that cannot
    // come back in this run is not promised back; the file holds what it
    // took, and Stop finishes it.
    const QString text = QStringLiteral("The camera was lost: %1. %2")
                             .arg(reason, comesBack ? QStringLiteral("Capture goes on when it is back.")
                                                    : QStringLiteral("Press Stop to finish the capture file."));
    // Every loss is the run's news; the user hears of the first.
    tellEvent(RunEventKind::CameraLost, text);
    if (reportFault({text, QStringLiteral("camera")}) && comesBack)
        m_backNoticeDue = true;
    if (comesBack)
        m_backToTell = true;
    if (m_pictureChanged)
        m_pictureChanged();
}

void CaptureSession::onCameraBack()
{
    const QString text = m_capture ? QStringLiteral("The camera is back. The capture goes on into %1.").arg(m_capture->path())
                                   : QStringLiteral("The camera is back.");
    tellEvent(RunEventKind::CameraBack, text);
    if (std::exchange(m_backNoticeDue, false))
        tellUser({text, QStringLiteral("camera"), true});
    if (m_pictureChanged)
        m_pictureChanged();
}

void CaptureSession::addEventSink(RunEventSink sink) { m_eventSinks->push_back(std::move(sink)); }

void CaptureSession::tellEvent(RunEventKind kind, const QString &message)
{
    // Only a run has events; the camera outside one is the window's news.
    if (!m_capture)
        return;
    const SingleFrameCapture::Progress p = m_capture->progress();
    deliver(*m_eventSinks,
            {kind, QDateTime::currentDateTimeUtc(), m_capture->path(), p.framesAsked, p.framesStored, message});
}

void CaptureSession::noteDiskFloor()
{
    if (m_floorTold == int(std::size(floorWarnings)))
        return;
    const std::optional<double> seconds = secondsToFloor();
    if (!seconds || *seconds > floorWarnings[m_floorTold])
        return;
    // A run that starts within the hour hears it once.
    while (m_floorTold < int(std::size(floorWarnings)) && *seconds <= floorWarnings[m_floorTold])
        ++m_floorTold;
    const std::optional<quint64> room = m_capture->progress().roomLeft;
    tellEvent(RunEventKind::DiskNearFloor,
              QStringLiteral("At this pace the disk holding %1 reaches its floor in %2 (%3 left).")
                  .arg(m_capture->path(), durationText(*seconds), bytesText(double(room.value_or(0)))));
}

void CaptureSession::reportError(const QString &text) { reportFault({text}); }

bool CaptureSession::reportFault(const Notice &notice)
{
    if (m_errorTold)
        return false;
    m_errorTold = true;
    tellUser(notice);
    return true;
}

void CaptureSession::reportActionError(const QString &text) { tellUser({text}); }

void CaptureSession::tellUser(const Notice &notice)
{
    QTimer::singleShot(0, &m_thread, [notice] { reportToUser(notice); });
}
