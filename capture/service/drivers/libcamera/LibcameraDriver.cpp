#include "capture/service/drivers/libcamera/LibcameraDriver.h"

#include "capture/service/drivers/libcamera/LibcameraFormats.h"
#include "capture/service/drivers/libcamera/LibcameraManager.h"
#include "capture/service/drivers/libcamera/MappedFrameBuffer.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <libcamera/base/object.h>
#include <libcamera/control_ids.h>
#include <optional>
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

enum class Kind { Hundredths, Integer, Boolean };

struct ControlMapping {
    LibcameraDriver::Control id;
    const char *name;
    const libcamera::ControlId *control;
    Kind kind;
    int element;    // of a pair such as the colour gains: 0 or 1; -1 for a single value
    double neutral; // the value where the camera names no default
};

namespace controls = libcamera::controls;

const ControlMapping mappings[] = {
    {LibcameraDriver::Brightness, "Brightness", &controls::Brightness, Kind::Hundredths, -1, 0},
    {LibcameraDriver::Contrast, "Contrast (%)", &controls::Contrast, Kind::Hundredths, -1, 1},
    {LibcameraDriver::Saturation, "Saturation (%)", &controls::Saturation, Kind::Hundredths, -1, 1},
    {LibcameraDriver::Sharpness, "Sharpness (%)", &controls::Sharpness, Kind::Hundredths, -1, 1},
    {LibcameraDriver::AutoExposure, "Auto exposure", &controls::AeEnable, Kind::Boolean, -1, 1},
    {LibcameraDriver::ExposureTime, "Exposure time (µs)", &controls::ExposureTime, Kind::Integer, -1, 0},
    {LibcameraDriver::AnalogueGain, "Analogue gain (%)", &controls::AnalogueGain, Kind::Hundredths, -1, 1},
    {LibcameraDriver::AutoWhiteBalance, "Auto white balance", &controls::AwbEnable, Kind::Boolean, -1, 1},
    {LibcameraDriver::RedGain, "Red gain (%)", &controls::ColourGains, Kind::Hundredths, 0, 1},
    {LibcameraDriver::BlueGain, "Blue gain (%)", &controls::ColourGains, Kind::Hundredths, 1, 1},
};

const ControlMapping *mappingOf(std::uint32_t id)
{
    for (const ControlMapping &mapping : mappings)
        if (mapping.id == id)
            return &mapping;
    return nullptr;
}

// Sizes offered where a stream gives a range rather than a list, and rates
// where a camera gives a range of frame durations.
constexpr std::pair<unsigned, unsigned> commonSizes[] = {
    {160, 120}, {320, 240}, {640, 360}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720},
    {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160},
};
constexpr double commonRates[] = {1, 2, 5, 10, 12.5, 15, 20, 24, 25, 30, 50, 60};

QString errorText(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

// One element of a control value as a number, whatever its type.
std::optional<double> number(const libcamera::ControlValue &value, int element)
{
    if (value.isNone())
        return std::nullopt;
    const size_t i = value.isArray() ? size_t(std::max(element, 0)) : 0;
    if (value.isArray() && i >= value.numElements())
        return std::nullopt;
    const auto pick = [&](auto type) -> double {
        using T = decltype(type);
        if (value.isArray())
            return double(value.get<libcamera::Span<const T>>()[i]);
        return double(value.get<T>());
    };
    switch (value.type()) {
    case libcamera::ControlTypeBool: return pick(bool());
    case libcamera::ControlTypeByte: return pick(std::uint8_t());
    case libcamera::ControlTypeInteger32: return pick(std::int32_t());
    case libcamera::ControlTypeInteger64: return pick(std::int64_t());
    case libcamera::ControlTypeFloat: return pick(float());
    default: return std::nullopt;
    }
}

std::int64_t toSetting(const ControlMapping &mapping, double value)
{
    switch (mapping.kind) {
    case Kind::Hundredths: return std::llround(value * 100);
    case Kind::Integer: return std::llround(value);
    case Kind::Boolean: return value != 0 ? 1 : 0;
    }
    return 0;
}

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

std::vector<double> ratesBetween(double fastest, double slowest)
{
    std::vector<double> rates{fastest};
    for (double rate : commonRates)
        if (rate < fastest && rate > slowest)
            rates.push_back(rate);
    if (slowest < fastest)
        rates.push_back(slowest);
    return rates;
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

bool LibcameraDriver::connect(QString *error)
{
    return m_tasks->run([&] {
        if (m_wanted)
            return true;
        m_manager = libcameraManager();
        if (!m_manager) {
            if (error)
                *error = QStringLiteral("libcamera did not start");
            return false;
        }
        if (!open(error))
            return false;
        m_wanted = true;
        return true;
    });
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

bool LibcameraDriver::open(QString *error)
{
    std::shared_ptr<libcamera::Camera> camera = m_manager->get(m_id);
    if (!camera) {
        if (error)
            *error = QStringLiteral("libcamera does not list it");
        return false;
    }
    if (const int result = camera->acquire(); result < 0) {
        if (error)
            *error = result == -EBUSY ? QStringLiteral("another program is using it") : errorText(-result);
        return false;
    }
    m_camera = std::move(camera);
    m_cameraEvents = new Events(this);
    m_cameraEvents->moveToThread(m_camera->thread());
    m_camera->requestCompleted.connect(m_cameraEvents, &Events::requestCompleted);
    m_camera->disconnected.connect(m_cameraEvents, &Events::disconnected);
    if (!m_managerEvents) {
        m_managerEvents = new Events(this);
        m_managerEvents->moveToThread(m_camera->thread());
        m_manager->cameraAdded.connect(m_managerEvents, &Events::cameraAdded);
    }

    VideoFormat wanted;
    {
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
        m_camera->release();
        m_camera.reset();
    }
}

bool LibcameraDriver::startStream(const VideoFormat &wanted, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stopStream();
        return false;
    };
    // The viewfinder stream where the camera has one; any video stream else.
    for (libcamera::StreamRole role : {libcamera::StreamRole::Viewfinder, libcamera::StreamRole::VideoRecording,
                                       libcamera::StreamRole::StillCapture}) {
        m_configuration = m_camera->generateConfiguration({role});
        if (m_configuration && !m_configuration->empty())
            break;
    }
    if (!m_configuration || m_configuration->empty())
        return fail(QStringLiteral("it offers no video stream"));
    libcamera::StreamConfiguration &stream = m_configuration->at(0);
    readFormats(stream.formats());

    // The wanted format, else the camera's own if we can show it, else the
    // first we can show.
    const auto showable = [](const libcamera::PixelFormat &format) {
        return format.isValid() && V4l2FrameDecoder::supports(v4l2FourccOf(format));
    };
    libcamera::PixelFormat pixelFormat = libcameraFormatOf(wanted.pixelFormat);
    if (!showable(pixelFormat))
        pixelFormat = stream.pixelFormat;
    if (!showable(pixelFormat)) {
        std::lock_guard lock(m_mutex);
        for (const libcamera::PixelFormat &offered : m_optionFormats)
            if (showable(offered)) {
                pixelFormat = offered;
                break;
            }
    }
    if (!showable(pixelFormat))
        return fail(QStringLiteral("it offers no pixel format that can be shown"));
    stream.pixelFormat = pixelFormat;
    if (wanted.width > 0 && wanted.height > 0)
        stream.size = libcamera::Size(unsigned(wanted.width), unsigned(wanted.height));
    // Adjusted is fine: the camera names what it will stream.
    if (m_configuration->validate() == libcamera::CameraConfiguration::Invalid || !showable(stream.pixelFormat))
        return fail(QStringLiteral("it cannot stream %1 at %2 × %3")
                        .arg(pixelFormatName(pixelFormat))
                        .arg(wanted.width)
                        .arg(wanted.height));
    if (const int result = m_camera->configure(m_configuration.get()); result < 0)
        return fail(errorText(-result));

    m_allocator = std::make_unique<libcamera::FrameBufferAllocator>(m_camera);
    if (const int result = m_allocator->allocate(stream.stream()); result < 0)
        return fail(QStringLiteral("no buffers: %1").arg(errorText(-result)));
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
    readControlLimits();

    // The frame rate, where the camera lets it be chosen.
    const double rate = m_hasFrameDurationLimits ? wanted.framesPerSecond : 0;
    libcamera::ControlList startControls(controls::controls);
    {
        std::lock_guard lock(m_mutex);
        m_stream = stream.stream();
        m_mapped = std::move(mapped);
        const std::uint32_t fourcc = v4l2FourccOf(stream.pixelFormat);
        m_decoder.setFormat(fourcc, int(stream.size.width), int(stream.size.height), stream.stride);
        m_format = {fourcc, int(stream.size.width), int(stream.size.height), 0};
        m_frameRateLimit = rate > 0 ? rate : 0;
        m_framePeriodNs = 0;
        m_lastSensorTime = 0;
        m_lastFrame = Clock::now();
        // Every value the owner set, again: a new stream starts from the
        // camera's defaults.
        m_pending.clear();
        startControls = controlListLocked(m_values);
        m_streaming = true;
    }
    if (rate > 0) {
        const std::int64_t periodUs = std::llround(1e6 / rate);
        startControls.set(controls::FrameDurationLimits, {periodUs, periodUs});
    }
    if (const int result = m_camera->start(&startControls); result < 0)
        return fail(errorText(-result));
    for (size_t i = 0; i < m_requests.size(); ++i) {
        if (i == 0)
            for (const auto &[id, value] : startControls)
                m_requests[i]->controls().set(id, value);
        if (const int result = m_camera->queueRequest(m_requests[i].get()); result < 0)
            return fail(errorText(-result));
    }
    return true;
}

void LibcameraDriver::stopStream()
{
    {
        std::lock_guard lock(m_mutex);
        m_streaming = false;
    }
    // Waits for the requests in flight; they come back cancelled, and are not
    // queued again.
    if (m_camera)
        m_camera->stop();
    {
        std::lock_guard lock(m_mutex);
        m_mapped.clear();
        m_stream = nullptr;
    }
    m_requests.clear();
    m_allocator.reset();
    m_configuration.reset();
}

void LibcameraDriver::readFormats(const libcamera::StreamFormats &formats)
{
    std::lock_guard lock(m_mutex);
    if (!m_options.empty())
        return; // a camera's formats do not change
    for (const libcamera::PixelFormat &pixelFormat : formats.pixelformats()) {
        PixelFormatOption option;
        const std::uint32_t fourcc = v4l2FourccOf(pixelFormat);
        option.pixelFormat = fourcc ? fourcc : pixelFormat.fourcc();
        option.name = pixelFormatName(pixelFormat);
        option.supported = fourcc && V4l2FrameDecoder::supports(fourcc);
        std::vector<libcamera::Size> sizes = formats.sizes(pixelFormat);
        if (sizes.empty()) {
            const libcamera::SizeRange range = formats.range(pixelFormat);
            for (const auto &[w, h] : commonSizes)
                if (range.contains(libcamera::Size(w, h)))
                    sizes.emplace_back(w, h);
            if (!range.max.isNull() && (sizes.empty() || sizes.back() != range.max))
                sizes.push_back(range.max);
        }
        for (const libcamera::Size &size : sizes)
            option.sizes.push_back({int(size.width), int(size.height), {}});
        m_options.push_back(std::move(option));
        m_optionFormats.push_back(pixelFormat);
    }
}

void LibcameraDriver::readControlLimits()
{
    // Some pipelines change the limits with the configuration: read them anew.
    const libcamera::ControlInfoMap &info = m_camera->controls();
    std::map<std::uint32_t, ControlRange> ranges;
    for (const ControlMapping &mapping : mappings) {
        const auto found = info.find(mapping.control->id());
        if (found == info.end())
            continue;
        const std::optional<double> low = number(found->second.min(), mapping.element);
        const std::optional<double> high = number(found->second.max(), mapping.element);
        if (!low || !high || *low > *high)
            continue;
        const double fallback = std::clamp(mapping.neutral, *low, *high);
        const double byDefault = std::clamp(number(found->second.def(), mapping.element).value_or(fallback), *low, *high);
        ranges[mapping.id] = {toSetting(mapping, *low), toSetting(mapping, *high), toSetting(mapping, byDefault)};
    }
    std::vector<double> rates;
    const auto limits = info.find(controls::FrameDurationLimits.id());
    m_hasFrameDurationLimits = limits != info.end();
    if (m_hasFrameDurationLimits) {
        const double shortestUs = number(limits->second.min(), 0).value_or(0);
        const double longestUs = number(limits->second.max(), 1).value_or(0);
        if (shortestUs > 0 && longestUs >= shortestUs)
            rates = ratesBetween(1e6 / shortestUs, 1e6 / longestUs);
        else
            m_hasFrameDurationLimits = false;
    }
    std::lock_guard lock(m_mutex);
    m_ranges = std::move(ranges);
    for (PixelFormatOption &option : m_options)
        for (FrameSizeOption &size : option.sizes)
            size.framesPerSecond = rates;
}

std::int64_t LibcameraDriver::currentLocked(std::uint32_t id) const
{
    if (const auto set = m_values.find(id); set != m_values.end())
        return set->second;
    if (const auto told = m_reported.find(id); told != m_reported.end())
        return told->second;
    const auto range = m_ranges.find(id);
    return range == m_ranges.end() ? 0 : range->second.defaultValue;
}

libcamera::ControlList LibcameraDriver::controlListLocked(const std::map<std::uint32_t, std::int64_t> &changes) const
{
    libcamera::ControlList list(controls::controls);
    for (const auto &[id, setting] : changes) {
        const ControlMapping *mapping = mappingOf(id);
        if (!mapping || !m_ranges.count(id))
            continue;
        if (mapping->control == &controls::ColourGains) {
            // The two gains go together; the one not changed keeps its value.
            const std::array<float, 2> gains{float(currentLocked(RedGain)) / 100, float(currentLocked(BlueGain)) / 100};
            list.set(controls::ColourGains, libcamera::Span<const float, 2>(gains));
            continue;
        }
        switch (mapping->kind) {
        case Kind::Hundredths: list.set(mapping->control->id(), libcamera::ControlValue(float(setting) / 100)); break;
        case Kind::Integer: list.set(mapping->control->id(), libcamera::ControlValue(std::int32_t(setting))); break;
        case Kind::Boolean: list.set(mapping->control->id(), libcamera::ControlValue(setting != 0)); break;
        }
    }
    return list;
}

void LibcameraDriver::requestCompleted(libcamera::Request *request)
{
    Frame frame;
    {
        std::lock_guard lock(m_mutex);
        if (!m_streaming || request->status() == libcamera::Request::RequestCancelled)
            return;
        libcamera::FrameBuffer *buffer = request->findBuffer(m_stream);
        if (buffer && buffer->metadata().status == libcamera::FrameMetadata::FrameSuccess) {
            const libcamera::ControlList &metadata = request->metadata();
            const std::int64_t sensorNs =
                metadata.get(controls::SensorTimestamp).value_or(std::int64_t(buffer->metadata().timestamp));
            if (const auto mapped = m_mapped.find(buffer); mapped != m_mapped.end())
                mapped->second->read([&](const std::uint8_t *data, size_t size) {
                    frame = m_decoder.decode(data, size, takenMsSinceEpoch(sensorNs));
                });
            // What automatic exposure and white balance chose, to show
            // until the owner sets a value.
            for (const ControlMapping &mapping : mappings)
                if (metadata.contains(mapping.control->id()))
                    if (const std::optional<double> told = number(metadata.get(mapping.control->id()), mapping.element))
                        m_reported[mapping.id] = toSetting(mapping, *told);
            if (m_lastSensorTime > 0 && sensorNs > m_lastSensorTime) {
                const double period = double(sensorNs - m_lastSensorTime);
                m_framePeriodNs = m_framePeriodNs > 0 ? 0.8 * m_framePeriodNs + 0.2 * period : period;
            }
            m_lastSensorTime = sensorNs;
            if (!frame.isNull())
                m_lastFrame = Clock::now();
        }
        request->reuse(libcamera::Request::ReuseBuffers);
        if (!m_pending.empty()) {
            for (const auto &[id, value] : controlListLocked(m_pending))
                request->controls().set(id, value);
            m_pending.clear();
        }
        m_camera->queueRequest(request);
    }
    if (!frame.isNull())
        m_frames.publish(std::move(frame));
}

void LibcameraDriver::disconnected()
{
    {
        std::lock_guard lock(m_mutex);
        m_streaming = false;
    }
    m_tasks->post([this] { lose(QStringLiteral("it was disconnected")); });
}

void LibcameraDriver::cameraAdded(const std::shared_ptr<libcamera::Camera> &camera)
{
    if (camera->id() == m_id)
        m_tasks->post([this] { comeBack(); });
}

void LibcameraDriver::lose(const QString &reason)
{
    if (!m_camera)
        return;
    close();
    m_lastTry = Clock::now();
    reportLost(reason);
}

void LibcameraDriver::comeBack()
{
    if (!m_wanted || m_camera)
        return;
    m_lastTry = Clock::now();
    if (!m_manager->get(m_id))
        return;
    if (open(nullptr))
        reportBack();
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

bool LibcameraDriver::setFormat(const VideoFormat &wanted, QString *error)
{
    return m_tasks->run([&] {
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
}

std::vector<ControlInfo> LibcameraDriver::controls() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ControlInfo> list;
    for (const ControlMapping &mapping : mappings) {
        const auto range = m_ranges.find(mapping.id);
        if (range == m_ranges.end())
            continue;
        ControlInfo control;
        control.id = mapping.id;
        control.name = QString::fromUtf8(mapping.name);
        control.type = mapping.kind == Kind::Boolean ? ControlInfo::Type::Boolean : ControlInfo::Type::Integer;
        control.minimum = range->second.minimum;
        control.maximum = range->second.maximum;
        control.defaultValue = range->second.defaultValue;
        control.value = currentLocked(mapping.id);
        list.push_back(std::move(control));
    }
    return list;
}

bool LibcameraDriver::setControl(std::uint32_t id, std::int64_t value, QString *error)
{
    std::lock_guard lock(m_mutex);
    const auto range = m_ranges.find(id);
    if (range == m_ranges.end()) {
        if (error)
            *error = QStringLiteral("The camera has no such control");
        return false;
    }
    if (value < range->second.minimum || value > range->second.maximum) {
        if (error)
            *error = errorText(ERANGE);
        return false;
    }
    // With the next request; kept for every stream after it.
    m_values[id] = value;
    m_pending[id] = value;
    return true;
}
