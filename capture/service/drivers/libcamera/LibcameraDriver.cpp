#include "capture/service/drivers/libcamera/LibcameraDriver.h"

#include "base/ErrnoText.h"
#include "capture/service/drivers/CameraSetup.h"

#include "capture/service/drivers/libcamera/LibcameraCompat.h"
#include "capture/service/drivers/libcamera/LibcameraFormats.h"
#include "capture/service/drivers/libcamera/LibcameraManager.h"
#include "capture/service/drivers/libcamera/MappedFrameBuffer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <libcamera/base/object.h>
#include <libcamera/control_ids.h>
#include <optional>
#include <sys/stat.h>
#include <time.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How often the task thread looks for silence, and for a lost camera's
// return.
constexpr auto checkPeriod = 250ms;
constexpr auto retryPeriod = 1s;
// A camera that gives no picture for this long, or for three of its frame
// periods if they are longer, is lost.
constexpr auto silenceLimit = 4s;


// When a frame was taken, in milliseconds since the epoch. Pipelines stamp
// frames with the V4L2 buffer's time on the monotonic clock (libcamera names
// the boot-time clock, which differs only by the time spent suspended); the
// age of the stamp carries over to the wall clock that frame times use.
qint64 takenMsSinceEpoch(std::int64_t sensorNs)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (sensorNs <= 0)
        return now;
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const std::int64_t ageNs = std::int64_t(monotonic.tv_sec) * 1000000000 + monotonic.tv_nsec - sensorNs;
    return now - std::max<std::int64_t>(ageNs, 0) / 1000000;
}

} // namespace

// Receives libcamera's signals on libcamera's own thread, where it lives and
// is deleted, so that no signal is ever delivered to a receiver another
// thread is removing. Detached before the driver goes away.
class LibcameraDriver::Events : public libcamera::Object {
public:
    explicit Events(LibcameraDriver *driver) : m_driver(driver) {}

    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_driver = nullptr;
    }

    void requestCompleted(libcamera::Request *request)
    {
        std::lock_guard lock(m_mutex);
        if (m_driver)
            m_driver->requestCompleted(request);
    }

    void disconnected()
    {
        std::lock_guard lock(m_mutex);
        if (m_driver)
            m_driver->disconnected();
    }

    void cameraAdded(std::shared_ptr<libcamera::Camera> camera)
    {
        std::lock_guard lock(m_mutex);
        if (m_driver)
            m_driver->cameraAdded(camera);
    }

    void removeCamera(libcamera::CameraManager *manager, std::shared_ptr<libcamera::Camera> camera)
    {
        libcamera_compat::removeCamera(*manager, std::move(camera));
    }

private:
    std::mutex m_mutex;
    LibcameraDriver *m_driver;
};

LibcameraDriver::LibcameraDriver(std::string cameraId)
    : m_id(std::move(cameraId)), m_tasks(std::make_unique<TaskThread>(checkPeriod, [this] { check(); }))
{
}

LibcameraDriver::~LibcameraDriver()
{
    disconnect();
    m_tasks.reset();
}

ErrorOr<void> LibcameraDriver::connect()
{
    QString why;
    QString *const error = &why;
    const bool connected = m_tasks->run([&] {
        if (m_wanted)
            return true;
        m_manager = libcameraManager();
        if (!m_manager) {
            if (error)
                *error = QStringLiteral("libcamera did not start");
            return false;
        }
        if (!open(&m_setupToRestore, error))
            return false;
        m_wanted = true;
        return true;
    });
    if (!connected)
        return Error::fromText(why);
    return {};
}

void LibcameraDriver::disconnect()
{
    m_tasks->run([this] {
        m_wanted = false;
        close();
        if (m_managerEvents) {
            m_managerEvents->detach();
            m_managerEvents->deleteLater();
            m_managerEvents = nullptr;
        }
    });
    m_frames.clear();
}

QString LibcameraDriver::identityOf(const std::string &cameraId)
{
    // libcamera's ids are stable: the same camera, attached the same way,
    // has the same id after unplugging and across reboots.
    return QStringLiteral("libcamera, ") + QString::fromStdString(cameraId);
}

QString LibcameraDriver::identity() const { return identityOf(m_id); }

bool LibcameraDriver::open(const CameraSetup *setup, QString *error)
{
    std::shared_ptr<libcamera::Camera> camera = m_manager->get(m_id);
    if (!camera) {
        if (error)
            *error = QStringLiteral("libcamera does not list it");
        return false;
    }
    if (const int result = camera->acquire(); result < 0) {
        if (error)
            *error = result == -EBUSY ? QStringLiteral("another program is using it") : errnoText(-result);
        return false;
    }
    m_camera = std::move(camera);
    m_disconnected = false;
    findNodes();
    m_cameraEvents = new Events(this);
    m_cameraEvents->moveToThread(m_camera->thread());
    m_camera->requestCompleted.connect(m_cameraEvents, &Events::requestCompleted);
    m_camera->disconnected.connect(m_cameraEvents, &Events::disconnected);
    if (!m_managerEvents) {
        m_managerEvents = new Events(this);
        m_managerEvents->moveToThread(m_camera->thread());
        m_manager->cameraAdded.connect(m_managerEvents, &Events::cameraAdded);
    }

    // The viewfinder stream where the camera has one; any video stream else.
    std::unique_ptr<libcamera::CameraConfiguration> own;
    for (libcamera::StreamRole role : {libcamera::StreamRole::Viewfinder, libcamera::StreamRole::VideoRecording,
                                       libcamera::StreamRole::StillCapture}) {
        own = m_camera->generateConfiguration({role});
        m_role = role;
        if (own && !own->empty())
            break;
    }
    if (!own || own->empty()) {
        if (error)
            *error = QStringLiteral("it offers no video stream");
        close();
        return false;
    }
    readFormats();
    {
        std::lock_guard lock(m_mutex);
        m_controls.readLimits(m_camera->controls());
    }

    VideoFormat wanted;
    if (setup) {
        // The setup kept from before, given back before the first frame.
        const libcamera::StreamConfiguration &stream = own->at(0);
        const VideoFormat camerasOwn{v4l2FourccOf(stream.pixelFormat), int(stream.size.width),
                                     int(stream.size.height), 0};
        wanted = formatAtConnect(false, camerasOwn, formatOptions(), setup->format).value_or(camerasOwn);
        restoreControls(*this, setup->controls);
    } else {
        // Back after a loss: as it was.
        std::lock_guard lock(m_mutex);
        wanted = m_format;
        wanted.framesPerSecond = m_frameRateLimit;
    }
    if (!startStream(wanted, error)) {
        close();
        return false;
    }
    return true;
}

void LibcameraDriver::close()
{
    stopStream();
    if (m_cameraEvents) {
        m_cameraEvents->detach();
        m_cameraEvents->deleteLater();
        m_cameraEvents = nullptr;
    }
    if (m_camera) {
        // A camera left running cannot be released; libcamera keeps it.
        if (m_abandoned.lock() != m_camera)
            m_camera->release();
        m_camera.reset();
    }
}

void LibcameraDriver::findNodes()
{
    m_nodes.clear();
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString &node : nodes) {
        const QByteArray path = QFile::encodeName(QStringLiteral("/dev/") + node);
        struct stat status {};
        if (::stat(path.constData(), &status) == 0 && S_ISCHR(status.st_mode) &&
            libcamera_compat::cameraOfNode(*m_manager, status.st_rdev) == m_camera)
            m_nodes.emplace_back(path, status.st_rdev);
    }
}

bool LibcameraDriver::nodesGone() const
{
    for (const auto &[path, device] : m_nodes) {
        struct stat status {};
        if (::stat(path.constData(), &status) != 0 || status.st_rdev != device)
            return true;
    }
    return false;
}

bool LibcameraDriver::startStream(const VideoFormat &wanted, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stopStream();
        return false;
    };
    m_configuration = m_camera->generateConfiguration({m_role});
    if (!m_configuration || m_configuration->empty())
        return fail(QStringLiteral("it offers no video stream"));
    libcamera::StreamConfiguration &stream = m_configuration->at(0);

    // The wanted format, else the camera's own if we can show it, else the
    // first we can show.
    const auto showable = [](const libcamera::PixelFormat &format) {
        return format.isValid() && V4l2FrameDecoder::supports(v4l2FourccOf(format));
    };
    libcamera::PixelFormat pixelFormat = libcameraFormatOf(wanted.pixelFormat);
    if (!showable(pixelFormat))
        pixelFormat = stream.pixelFormat;
    if (!showable(pixelFormat))
        for (const libcamera::PixelFormat &offered : stream.formats().pixelformats())
            if (showable(offered)) {
                pixelFormat = offered;
                break;
            }
    if (!showable(pixelFormat))
        return fail(QStringLiteral("it offers no pixel format that can be shown"));
    stream.pixelFormat = pixelFormat;
    if (wanted.width > 0 && wanted.height > 0)
        stream.size = libcamera::Size(unsigned(wanted.width), unsigned(wanted.height));
    // One buffer more than the pipeline asks for, where it lets us: the
    // newest is held out of the queue until a newer one comes.
    stream.bufferCount += 1;
    // Adjusted is fine: the camera names what it will stream.
    if (m_configuration->validate() == libcamera::CameraConfiguration::Invalid || !showable(stream.pixelFormat))
        return fail(QStringLiteral("it cannot stream %1 at %2 × %3")
                        .arg(pixelFormatName(pixelFormat))
                        .arg(wanted.width)
                        .arg(wanted.height));
    if (const int result = m_camera->configure(m_configuration.get()); result < 0)
        return fail(errnoText(-result));

    m_allocator = std::make_unique<libcamera::FrameBufferAllocator>(m_camera);
    if (const int result = m_allocator->allocate(stream.stream()); result < 0)
        return fail(QStringLiteral("no buffers: %1").arg(errnoText(-result)));
    std::map<const libcamera::FrameBuffer *, std::unique_ptr<MappedFrameBuffer>> mapped;
    for (const std::unique_ptr<libcamera::FrameBuffer> &buffer : m_allocator->buffers(stream.stream())) {
        auto mapping = std::make_unique<MappedFrameBuffer>(*buffer);
        if (!mapping->isValid())
            return fail(QStringLiteral("its buffers cannot be read"));
        std::unique_ptr<libcamera::Request> request = m_camera->createRequest();
        if (!request || request->addBuffer(stream.stream(), buffer.get()) < 0)
            return fail(QStringLiteral("it takes no requests"));
        mapped[buffer.get()] = std::move(mapping);
        m_requests.push_back(std::move(request));
    }

    // Some pipelines change their limits with the configuration: read them
    // anew. The frame rate is chosen where the camera lets it be.
    const std::vector<double> rates = frameRatesOf(m_camera->controls());
    const double rate = rates.empty() ? 0 : wanted.framesPerSecond;
    libcamera::ControlList startControls;
    {
        std::lock_guard lock(m_mutex);
        m_controls.readLimits(m_camera->controls());
        for (PixelFormatOption &option : m_options)
            for (FrameSizeOption &size : option.sizes)
                size.framesPerSecond = rates;
        m_stream = stream.stream();
        m_mapped = std::move(mapped);
        const std::uint32_t fourcc = v4l2FourccOf(stream.pixelFormat);
        {
            // No frame of the last stream holds a buffer any more.
            std::lock_guard decoding(m_decodeMutex);
            m_decoder.setFormat(fourcc, int(stream.size.width), int(stream.size.height), stream.stride);
        }
        m_format = {fourcc, int(stream.size.width), int(stream.size.height), 0};
        m_frameRateLimit = rate > 0 ? rate : 0;
        m_framePeriodNs = 0;
    }
    QString why;
    if (!startCamera(&why))
        return fail(why);
    return true;
}

bool LibcameraDriver::startCamera(QString *error)
{
    libcamera::ControlList startControls;
    double rate = 0;
    {
        std::lock_guard lock(m_mutex);
        rate = m_frameRateLimit;
        m_lastSensorTime = 0;
        m_lastFrame = Clock::now();
        m_controls.takeChanges();
        startControls = m_controls.forNewStream();
        m_streaming = true;
    }
    if (rate > 0) {
        const std::int64_t periodUs = std::llround(1e6 / rate);
        startControls.set(libcamera::controls::FrameDurationLimits, {periodUs, periodUs});
    }
    {
        std::lock_guard completing(m_completing);
        m_settling.start(Clock::now());
    }
    if (const int result = m_camera->start(&startControls); result < 0) {
        if (error)
            *error = errnoText(-result);
        return false;
    }
    m_running = true;
    for (size_t i = 0; i < m_requests.size(); ++i) {
        // A request of the last start came back cancelled, or was held.
        m_requests[i]->reuse(libcamera::Request::ReuseBuffers);
        if (i == 0)
            for (const auto &[id, value] : startControls)
                m_requests[i]->controls().set(id, value);
        if (const int result = m_camera->queueRequest(m_requests[i].get()); result < 0) {
            if (error)
                *error = errnoText(-result);
            return false;
        }
    }
    return true;
}

bool LibcameraDriver::rest()
{
    return m_tasks->run([this] {
        if (m_resting)
            return true;
        // A camera gone is lost at the next check, not rested.
        if (!m_camera || !m_running || m_disconnected || isLost() || nodesGone())
            return false;
        std::optional<Held> held;
        {
            // No request is being handled meanwhile, so none publishes
            // after this.
            std::lock_guard completing(m_completing);
            {
                std::lock_guard lock(m_mutex);
                m_streaming = false;
                held = std::move(m_held);
                m_held.reset();
            }
            // The newest frame goes first, so that its buffer goes back
            // unread.
            m_frames.clear();
        }
        if (held)
            held->frame.letGoOfSource();
        // The requests in flight come back cancelled, and are not queued
        // again.
        m_camera->stop();
        m_running = false;
        m_resting = true;
        m_tasks->setChecking(false);
        return true;
    });
}

void LibcameraDriver::wake()
{
    m_tasks->run([this] {
        if (!m_resting)
            return;
        m_resting = false;
        m_tasks->setChecking(true);
        // Gone while it rested: lost, and looked for as after any loss.
        if (m_disconnected || nodesGone()) {
            lose(whyGone(), libcamera_compat::canRemoveCameras);
            return;
        }
        QString error;
        if (!startCamera(&error))
            lose(QStringLiteral("it would not stream again: %1").arg(error));
    });
}

void LibcameraDriver::readFormats()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_options.empty()) // a camera's formats do not change
            return;
    }
    const std::unique_ptr<libcamera::CameraConfiguration> probe = m_camera->generateConfiguration({m_role});
    if (!probe || probe->empty())
        return;
    // libcamera lists the common sizes inside a stream's range, but a
    // pipeline may give a size near one rather than the size itself (vimc
    // gives 636 × 480 for 640 × 480): offer what it gives.
    std::vector<PixelFormatOption> options = pixelFormatOptions(probe->at(0).formats());
    const std::vector<double> rates = frameRatesOf(m_camera->controls());
    for (PixelFormatOption &option : options) {
        if (!option.supported)
            continue;
        const libcamera::PixelFormat pixelFormat = libcameraFormatOf(option.pixelFormat);
        std::vector<FrameSizeOption> given;
        for (const FrameSizeOption &size : option.sizes) {
            libcamera::StreamConfiguration &trial = probe->at(0);
            trial.pixelFormat = pixelFormat;
            trial.size = libcamera::Size(unsigned(size.width), unsigned(size.height));
            if (probe->validate() == libcamera::CameraConfiguration::Invalid || trial.pixelFormat != pixelFormat)
                continue;
            const int w = int(trial.size.width), h = int(trial.size.height);
            if (std::none_of(given.begin(), given.end(), [&](const FrameSizeOption &g) { return g.width == w && g.height == h; }))
                given.push_back({w, h, rates});
        }
        option.sizes = std::move(given);
    }
    std::lock_guard lock(m_mutex);
    m_options = std::move(options);
}

void LibcameraDriver::stopStream()
{
    // The held request first: its frame is made from its buffer if anything
    // still holds it, and nothing reads the buffer after that.
    std::optional<Held> held;
    {
        std::lock_guard lock(m_mutex);
        m_streaming = false;
        held = std::move(m_held);
        m_held.reset();
    }
    if (held)
        held->frame.letGoOfSource();
    // Waits for the requests in flight; they come back cancelled, and are not
    // queued again.
    //
    // But a camera whose device went away without libcamera noticing (only
    // its UVC pipeline watches for unplugging) cannot give them back, and
    // libcamera ends the process when it stops, or destroys, such a camera.
    // It is left running and kept to the end. libcamera would also end the
    // process when the camera comes back under the same id while the old
    // one is listed, so the old one is taken off the list, on libcamera's
    // thread as it asks.
    //
    // libcamera 0.1 and later let no program take a camera off the list: the
    // old one stays listed, is never opened again, and libcamera ends the
    // process should its device come back before Zemrak is started anew.
    const bool gone = m_camera && !m_disconnected && nodesGone();
    if (gone && m_running) {
        m_abandoned = m_camera;
        keepPastExit(m_camera);
        // The requests in flight, and the buffers they carry, stay with it:
        // libcamera still holds them and may yet complete them.
        struct InFlight {
            std::unique_ptr<libcamera::FrameBufferAllocator> allocator;
            std::vector<std::unique_ptr<libcamera::Request>> requests;
        };
        new InFlight{std::move(m_allocator), std::move(m_requests)}; // never deleted, on purpose
    } else if (m_camera) {
        m_camera->stop();
    }
    // Gone, running or stopped already (resting): the old one leaves the list.
    if (gone && libcamera_compat::canRemoveCameras)
        m_cameraEvents->invokeMethod(&Events::removeCamera, libcamera::ConnectionTypeBlocking, m_manager.get(),
                                     m_camera);
    m_running = false;
    {
        // A request still being handled on libcamera's thread (of a camera
        // left running) ends before its buffer goes.
        std::lock_guard completing(m_completing);
        std::lock_guard lock(m_mutex);
        m_mapped.clear();
        m_stream = nullptr;
    }
    m_requests.clear();
    m_allocator.reset();
    m_configuration.reset();
    // Not resting any more: stopped for good, or started anew.
    if (m_resting) {
        m_resting = false;
        m_tasks->setChecking(true);
    }
}

Frame LibcameraDriver::makeFrame(MappedFrameBuffer &buffer, qint64 taken)
{
    // The format stays as it is while a request is held.
    std::lock_guard lock(m_decodeMutex);
    Frame frame;
    buffer.read([&](const std::uint8_t *data, size_t size) { frame = m_decoder.decode(data, size, taken); });
    return frame;
}

bool LibcameraDriver::showPreview(MappedFrameBuffer &buffer, QSize cover, const Frame::Show &show)
{
    // Planes that lie apart are joined first: a preview of them is the whole
    // frame.
    if (!buffer.isContiguous())
        return false;
    std::lock_guard lock(m_decodeMutex);
    bool shown = false;
    buffer.read([&](const std::uint8_t *data, size_t size) { shown = m_decoder.showPreview(data, size, cover, show); });
    return shown;
}

void LibcameraDriver::requeue(libcamera::Request *request)
{
    request->reuse(libcamera::Request::ReuseBuffers);
    for (const auto &[id, value] : m_controls.takeChanges())
        request->controls().set(id, value);
    m_camera->queueRequest(request);
}

void LibcameraDriver::requestCompleted(libcamera::Request *request)
{
    std::lock_guard completing(m_completing);
    Frame frame;
    std::optional<Held> previous;
    {
        std::lock_guard lock(m_mutex);
        // A request of a stream that stops is not queued again.
        if (!m_streaming || request->status() == libcamera::Request::RequestCancelled)
            return;
        libcamera::FrameBuffer *buffer = request->findBuffer(m_stream);
        const auto mapped = buffer ? m_mapped.find(buffer) : m_mapped.end();
        if (mapped != m_mapped.end() && buffer->metadata().status == libcamera::FrameMetadata::FrameSuccess) {
            const libcamera::ControlList &metadata = request->metadata();
            const std::int64_t sensorNs =
                metadata.get(libcamera::controls::SensorTimestamp).value_or(std::int64_t(buffer->metadata().timestamp));
            const qint64 taken = takenMsSinceEpoch(sensorNs);
            // Made only when asked for, from the buffer while it is held.
            Frame::Source source;
            source.whole = [this, mapping = mapped->second.get(), taken] { return makeFrame(*mapping, taken); };
            source.preview = [this, mapping = mapped->second.get()](QSize cover, const Frame::Show &show) {
                return showPreview(*mapping, cover, show);
            };
            frame = Frame(std::move(source), m_format.width, m_format.height, taken);
            m_controls.noteReported(metadata);
            if (m_lastSensorTime > 0 && sensorNs > m_lastSensorTime) {
                const double period = double(sensorNs - m_lastSensorTime);
                m_framePeriodNs = m_framePeriodNs > 0 ? 0.8 * m_framePeriodNs + 0.2 * period : period;
            }
            m_lastSensorTime = sensorNs;
            m_lastFrame = Clock::now();
            if (m_reopened) {
                m_reopened = false;
                reportBack();
            }
        }
        if (frame.isNull()) {
            requeue(request);
            return;
        }
    }
    // Just started: the picture may be dark, or its exposure on the way.
    if (!m_settling.settled()) {
        const Clock::time_point arrived = Clock::now();
        if (!m_settling.settles(frame, arrived)) {
            std::lock_guard lock(m_mutex);
            if (m_streaming)
                requeue(request);
            return;
        }
        noteSettled(m_settling.took());
    }
    {
        std::lock_guard lock(m_mutex);
        // Stopped meanwhile: the request stays out, as the stop wants.
        if (!m_streaming)
            return;
        previous = std::move(m_held);
        m_held = Held{request, frame};
    }
    // The newer frame first, so that the slot no longer holds the older one:
    // that is made before its buffer goes back only if something else does.
    m_frames.publish(std::move(frame));
    if (!previous)
        return;
    previous->frame.letGoOfSource();
    std::lock_guard lock(m_mutex);
    if (m_streaming)
        requeue(previous->request);
}

void LibcameraDriver::disconnected()
{
    {
        std::lock_guard lock(m_mutex);
        m_streaming = false;
    }
    m_tasks->post([this] {
        m_disconnected = true;
        lose(QStringLiteral("it was disconnected"));
    });
}

void LibcameraDriver::cameraAdded(const std::shared_ptr<libcamera::Camera> &camera)
{
    if (camera->id() == m_id)
        m_tasks->post([this] { comeBack(); });
}

void LibcameraDriver::lose(const QString &reason, bool comesBack)
{
    if (!m_camera)
        return;
    close();
    m_lastTry = Clock::now();
    // Lost before the frame goes, so that whoever waited for a frame sees
    // why none came.
    reportLost(reason, comesBack);
    m_frames.clear();
}

void LibcameraDriver::comeBack()
{
    if (!m_wanted || m_camera)
        return;
    m_lastTry = Clock::now();
    const std::shared_ptr<libcamera::Camera> camera = m_manager->get(m_id);
    if (!camera || camera == m_abandoned.lock())
        return;
    // Back once it gives a picture again.
    if (open(nullptr, nullptr)) {
        std::lock_guard lock(m_mutex);
        m_reopened = true;
    }
}

void LibcameraDriver::check()
{
    if (!m_wanted)
        return;
    if (!m_camera) {
        if (Clock::now() - m_lastTry >= retryPeriod)
            comeBack();
        return;
    }
    // libcamera notices an unplugged camera only through its UVC pipeline;
    // for the others, a camera whose nodes went away is gone.
    if (m_running && !m_disconnected && nodesGone()) {
        lose(whyGone(), libcamera_compat::canRemoveCameras);
        return;
    }
    Clock::duration limit;
    bool silent;
    {
        std::lock_guard lock(m_mutex);
        const auto periods = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
            std::llround(3 * m_framePeriodNs)));
        limit = std::max<Clock::duration>(silenceLimit, periods);
        silent = m_streaming && Clock::now() - m_lastFrame > limit;
    }
    if (silent)
        lose(QStringLiteral("it gave no picture for %1 seconds")
                 .arg(std::chrono::duration<double>(limit).count(), 0, 'g', 2));
}

QString LibcameraDriver::whyGone() const
{
    return libcamera_compat::canRemoveCameras
               ? QStringLiteral("it was disconnected")
               : QStringLiteral("it was disconnected, and this libcamera cannot take it back: quit Zemrak "
                                "before you connect it again");
}

VideoFormat LibcameraDriver::format() const
{
    std::lock_guard lock(m_mutex);
    VideoFormat format = m_format;
    // Held to a rate, or as fast as it goes: then the rate it keeps.
    format.framesPerSecond = m_frameRateLimit > 0 ? m_frameRateLimit : m_framePeriodNs > 0 ? 1e9 / m_framePeriodNs : 0;
    return format;
}

std::vector<PixelFormatOption> LibcameraDriver::formatOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

ErrorOr<void> LibcameraDriver::setFormat(const VideoFormat &wanted)
{
    QString why;
    QString *const error = &why;
    const bool set = m_tasks->run([&] {
        if (!m_camera) {
            if (error)
                *error = QStringLiteral("The camera is not connected");
            return false;
        }
        if (!V4l2FrameDecoder::supports(wanted.pixelFormat) || !libcameraFormatOf(wanted.pixelFormat).isValid()) {
            if (error)
                *error = QStringLiteral("The camera does not offer that pixel format");
            return false;
        }
        VideoFormat previous;
        {
            std::lock_guard lock(m_mutex);
            previous = m_format;
            previous.framesPerSecond = m_frameRateLimit;
        }
        stopStream();
        if (startStream(wanted, error))
            return true;
        QString again;
        if (!startStream(previous, &again))
            lose(QStringLiteral("it would not stream again: %1").arg(again));
        return false;
    });
    if (!set)
        return Error::fromText(why);
    return {};
}

std::vector<ControlInfo> LibcameraDriver::controls() const
{
    std::lock_guard lock(m_mutex);
    return m_controls.list();
}

ErrorOr<void> LibcameraDriver::setControl(std::uint32_t id, std::int64_t value)
{
    // Goes with the next request, and with every stream after it.
    std::lock_guard lock(m_mutex);
    QString why;
    if (!m_controls.set(id, value, &why))
        return Error::fromText(why);
    return {};
}

ErrorOr<void> LibcameraDriver::setControls(const std::vector<ControlSetting> &settings)
{
    std::lock_guard lock(m_mutex);
    QString why;
    for (const ControlSetting &setting : settings)
        if (!m_controls.set(setting.id, setting.value, &why))
            return Error::fromText(why);
    return {};
}

std::vector<ControlSetting> LibcameraDriver::automaticModesLock() const
{
    std::lock_guard lock(m_mutex);
    return m_controls.lockingSettings();
}
