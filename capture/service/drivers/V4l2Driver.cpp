#include "capture/service/drivers/V4l2Driver.h"

#include "base/ErrnoText.h"
#include "capture/service/drivers/CameraSetup.h"
#include "capture/service/drivers/MediaGraph.h"
#include "capture/service/drivers/StartSettling.h"
#include "capture/service/drivers/V4l2Planes.h"
#include "capture/service/drivers/VideoNodeWatch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned bufferCount = 4;

// When a lost camera is looked for again: just after a video node comes or
// changes in /dev, and every quarter of a second for a second after that
// (its node may come before udev gives it its group); otherwise after a
// pause that doubles from a second to a minute, for a camera that kept its
// node (one that another program held, say). Without inotify, every quarter
// of a second.
constexpr auto rescanInterval = std::chrono::milliseconds(250);
constexpr int rescansAfterANode = 4;
constexpr auto firstSlowRescan = std::chrono::milliseconds(1000);
constexpr auto slowestRescan = std::chrono::milliseconds(60000);

// Sizes and rates offered where a camera gives a range rather than a list.
constexpr std::pair<int, int> commonSizes[] = {
    {160, 120}, {176, 144}, {320, 180}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600},
    {960, 540}, {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160},
};
constexpr double commonRates[] = {1, 2, 5, 10, 12.5, 15, 20, 24, 25, 30, 50, 60};


// When a buffer was filled, in milliseconds since the epoch. Drivers stamp
// buffers on the monotonic clock; the age of the stamp carries over to the
// wall clock that frame times use.
qint64 takenMsSinceEpoch(const FilledBuffer &buffer)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return now;
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const qint64 ageUs = (qint64(monotonic.tv_sec) - buffer.timestamp.tv_sec) * 1000000 +
                         (monotonic.tv_nsec / 1000 - buffer.timestamp.tv_usec);
    return now - std::max<qint64>(ageUs, 0) / 1000;
}

QString text(const __u8 *bytes, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(strnlen(reinterpret_cast<const char *>(bytes), size)));
}

std::vector<double> frameRates(const V4l2Device &device, std::uint32_t pixelFormat, int width, int height)
{
    std::vector<double> rates;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = std::uint32_t(width);
    interval.height = std::uint32_t(height);
    for (interval.index = 0; device.enumFrameIntervals(interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (interval.discrete.numerator)
                rates.push_back(double(interval.discrete.denominator) / interval.discrete.numerator);
            continue;
        }
        // A range: its ends and the common rates between them.
        const v4l2_frmival_stepwise &range = interval.stepwise;
        if (!range.min.numerator || !range.max.numerator)
            break;
        const double fastest = double(range.min.denominator) / range.min.numerator;
        const double slowest = double(range.max.denominator) / range.max.numerator;
        rates.push_back(fastest);
        for (double rate : commonRates)
            if (rate < fastest && rate > slowest)
                rates.push_back(rate);
        rates.push_back(slowest);
        break;
    }
    std::sort(rates.begin(), rates.end(), std::greater<>());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// What a node the user may not open is called, from sysfs, which anyone may
// read; nothing for a node that is not the first of its device (the
// metadata node beside a webcam's picture node, say), which would only list
// the same camera twice.
std::optional<QString> deniedNodeName(const QString &path)
{
    const QString folder = QStringLiteral("/sys/class/video4linux/") + QFileInfo(path).fileName();
    QFile index(folder + QStringLiteral("/index"));
    if (index.open(QIODevice::ReadOnly) && index.read(16).trimmed() != "0")
        return std::nullopt;
    QFile name(folder + QStringLiteral("/name"));
    const QString text = name.open(QIODevice::ReadOnly) ? QString::fromUtf8(name.read(64)).trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("Camera") : text;
}

} // namespace

V4l2Driver::V4l2Driver(QString path) : m_path(std::move(path)) {}

V4l2Driver::~V4l2Driver() { disconnect(); }

std::optional<V4l2Driver::Description> V4l2Driver::describe(const QString &path)
{
    ErrorOr<std::unique_ptr<V4l2Device>> opened = V4l2Device::open(path);
    if (!opened) {
        // Listed all the same, so that connecting it can say what to do.
        if (const int e = opened.error().errorNumber(); e != EACCES && e != EPERM)
            return std::nullopt;
        const std::optional<QString> name = deniedNodeName(path);
        if (!name)
            return std::nullopt;
        return Description{*name, QString(), QString(), true, false};
    }
    const std::unique_ptr<V4l2Device> device = opened.release();
    v4l2_capability capability{};
    if (device->queryCapabilities(capability) != 0 ||
        !V4l2Device::captureType(V4l2Device::nodeCapabilities(capability)))
        return std::nullopt;
    const std::uint32_t v = capability.version;
    Description description{text(capability.card, sizeof capability.card),
                            QStringLiteral("%1 %2.%3.%4")
                                .arg(text(capability.driver, sizeof capability.driver))
                                .arg(v >> 16)
                                .arg((v >> 8) & 0xFF)
                                .arg(v & 0xFF),
                            device->identity(capability)};
    const bool mediaControllerCentric = V4l2Device::nodeCapabilities(capability) & V4L2_CAP_IO_MC;
    struct stat node {};
    if (::fstat(device->fd(), &node) == 0 && S_ISCHR(node.st_mode)) {
        const std::uint32_t nodeMajor = major(node.st_rdev), nodeMinor = minor(node.st_rdev);
        description.needsPipelineSetup =
            needsPipelineSetup(mediaGraphOf(nodeMajor, nodeMinor), nodeMajor, nodeMinor, mediaControllerCentric);
    } else {
        description.needsPipelineSetup = mediaControllerCentric;
    }
    return description;
}

QString V4l2Driver::identity() const
{
    std::lock_guard lock(m_mutex);
    return m_identity;
}

QStringList V4l2Driver::videoNodes()
{
    QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    const auto number = [](const QString &node) { return node.mid(5).toInt(); };
    std::sort(nodes.begin(), nodes.end(), [&](const QString &a, const QString &b) { return number(a) < number(b); });
    for (QString &node : nodes)
        node.prepend(QStringLiteral("/dev/"));
    return nodes;
}

ErrorOr<void> V4l2Driver::connect()
{
    if (m_thread.joinable() || m_resting)
        return {};
    std::unique_ptr<V4l2Device> device = TRY(V4l2Device::open(m_path));
    TRY(start(std::move(device), m_setupToRestore));
    const CameraSetup setup = currentSetup();
    {
        std::lock_guard lock(m_mutex);
        m_keep = setup;
    }
    startThread();
    return {};
}

void V4l2Driver::disconnect()
{
    stopThread();
    release();
    m_resting = false;
    m_frames.clear();
}

bool V4l2Driver::rest()
{
    if (m_resting)
        return true;
    if (!m_thread.joinable() || isLost())
        return false;
    // The newest frame goes first, so that its buffer goes back unread.
    m_frames.clear();
    stopThread();
    if (!m_stream) {
        // Lost just now: look for it again.
        startThread();
        return false;
    }
    m_stream.reset();
    m_frames.clear();
    m_resting = true;
    return true;
}

void V4l2Driver::wake()
{
    if (!m_resting)
        return;
    m_resting = false;
    ErrorOr<std::unique_ptr<V4l2Stream>> started =
        m_device ? V4l2Stream::start(*m_device, m_type, bufferCount) : Error::fromText({});
    if (started) {
        m_stream = started.release();
    } else {
        // Gone while it rested: lost, and looked for as after any loss.
        m_stream.reset();
        release();
        reportLost(started.errorText());
        m_frames.clear();
    }
    startThread();
}

ErrorOr<void> V4l2Driver::start(std::unique_ptr<V4l2Device> device, const CameraSetup &setup)
{
    v4l2_capability capability{};
    const std::uint32_t caps =
        device->queryCapabilities(capability) == 0 ? V4l2Device::nodeCapabilities(capability) : 0;
    const std::optional<v4l2_buf_type> type = V4l2Device::captureType(caps);
    if (!type || !(caps & V4L2_CAP_STREAMING))
        return Error::fromText(QStringLiteral("%1 is not a camera that streams video").arg(device->path()));
    const QString identity = device->identity(capability);
    if (!m_identity.isEmpty() && identity != m_identity)
        return Error::fromText(QStringLiteral("%1 is another camera now").arg(device->path()));
    {
        std::lock_guard lock(m_mutex);
        m_device = std::move(device);
        m_type = *type;
        m_pipelineConfigured = caps & V4L2_CAP_IO_MC;
        m_identity = identity;
        m_path = m_device->path();
    }
    readFormat();
    if (const std::optional<VideoFormat> wanted =
            formatAtConnect(m_pipelineConfigured, format(), formatOptions(), setup.format))
        applyFormat(*wanted);
    restoreControls(*this, setup.controls);
    ErrorOr<std::unique_ptr<V4l2Stream>> started = V4l2Stream::start(*m_device, m_type, bufferCount);
    if (!started) {
        release();
        return started.error();
    }
    m_stream = started.release();
    return {};
}

void V4l2Driver::release()
{
    // Unmapped and freed before the node is closed, so that the camera is
    // free to come back.
    m_stream.reset();
    std::lock_guard lock(m_mutex);
    m_device.reset();
}

void V4l2Driver::readFormat()
{
    // Frames are made from the buffers out with no lock on the format: it
    // may change only while there is no stream, so no buffer out.
    assert(!m_stream);
    v4l2_format format{};
    format.type = m_type;
    if (m_device->getFormat(format) != 0)
        return;
    std::lock_guard lock(m_mutex);
    std::uint32_t bytesPerLine = 0;
    if (m_type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        m_format.pixelFormat = format.fmt.pix_mp.pixelformat;
        m_format.width = int(format.fmt.pix_mp.width);
        m_format.height = int(format.fmt.pix_mp.height);
        bytesPerLine = format.fmt.pix_mp.plane_fmt[0].bytesperline;
        m_planeBytesPerLine.clear();
        for (int p = 0; p < std::min<int>(format.fmt.pix_mp.num_planes, VIDEO_MAX_PLANES); ++p)
            m_planeBytesPerLine.push_back(format.fmt.pix_mp.plane_fmt[p].bytesperline);
    } else {
        m_format.pixelFormat = format.fmt.pix.pixelformat;
        m_format.width = int(format.fmt.pix.width);
        m_format.height = int(format.fmt.pix.height);
        bytesPerLine = format.fmt.pix.bytesperline;
        m_planeBytesPerLine = {bytesPerLine};
    }
    // Separate planes are joined with no padding.
    if (v4l2planes::bufferCount(m_format.pixelFormat) > 1)
        bytesPerLine = std::uint32_t(m_format.width);
    m_decoder.setFormat(v4l2planes::contiguousFormat(m_format.pixelFormat), m_format.width, m_format.height,
                        bytesPerLine);

    v4l2_streamparm parameters{};
    parameters.type = m_type;
    const v4l2_fract &period = parameters.parm.capture.timeperframe;
    m_format.framesPerSecond =
        m_device->getParameters(parameters) == 0 && period.numerator ? double(period.denominator) / period.numerator : 0;
}

int V4l2Driver::applyFormat(const VideoFormat &wanted)
{
    v4l2_format format{};
    format.type = m_type;
    m_device->getFormat(format);
    if (m_type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        v4l2_pix_format_mplane &pix = format.fmt.pix_mp;
        pix.pixelformat = wanted.pixelFormat;
        pix.width = std::uint32_t(wanted.width);
        pix.height = std::uint32_t(wanted.height);
        pix.field = V4L2_FIELD_ANY;
        for (v4l2_plane_pix_format &plane : pix.plane_fmt)
            plane.bytesperline = 0;
    } else {
        format.fmt.pix.pixelformat = wanted.pixelFormat;
        format.fmt.pix.width = std::uint32_t(wanted.width);
        format.fmt.pix.height = std::uint32_t(wanted.height);
        format.fmt.pix.field = V4L2_FIELD_ANY;
        format.fmt.pix.bytesperline = 0;
    }
    const int set = m_device->setFormat(format);
    if (set == 0 && wanted.framesPerSecond > 0) {
        v4l2_streamparm parameters{};
        parameters.type = m_type;
        // A frame period in thousandths, so that rates like 12.5 come through.
        parameters.parm.capture.timeperframe = {1000, std::uint32_t(std::lround(wanted.framesPerSecond * 1000))};
        m_device->setParameters(parameters);
    }
    readFormat();
    return set;
}

void V4l2Driver::startThread()
{
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    // Named, so that it can be told apart in top, and by the tests.
    ::pthread_setname_np(m_thread.native_handle(), "v4l2 camera");
}

void V4l2Driver::stopThread()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    m_thread = std::jthread();
}

void V4l2Driver::run(std::stop_token stop)
{
    for (;;) {
        if (m_stream) {
            const std::optional<QString> lost = stream(stop);
            if (!lost)
                return;
            release();
            // Lost before the frame goes, so that whoever waited for a frame
            // sees why none came.
            reportLost(*lost);
            m_frames.clear();
        }
        // In a gap: look for the camera until it is back, woken by /dev.
        VideoNodeWatch nodes;
        int soon = 0;
        auto slow = firstSlowRescan;
        while (!findAgain()) {
            const bool quick = !nodes.watching() || soon > 0;
            if (nodes.wait(stop, quick ? rescanInterval : slow))
                soon = rescansAfterANode;
            else if (soon > 0)
                --soon;
            else if (!quick)
                slow = std::min(slow * 2, slowestRescan);
            if (stop.stop_requested())
                return;
        }
        reportBack();
    }
}

bool V4l2Driver::findAgain()
{
    // Where it was first: a camera that comes back mostly comes back there.
    QStringList nodes = videoNodes();
    nodes.removeAll(m_path);
    nodes.prepend(m_path);
    CameraSetup setup;
    {
        std::lock_guard lock(m_mutex);
        setup = m_keep;
    }
    for (const QString &node : nodes) {
        const std::optional<Description> description = describe(node);
        if (!description || description->identity != m_identity)
            continue;
        ErrorOr<std::unique_ptr<V4l2Device>> device = V4l2Device::open(node);
        if (device && !start(device.release(), setup).isError()) {
            // What the camera was set to stays what is kept, also where it
            // took another value this time.
            std::lock_guard lock(m_mutex);
            m_keep = setup;
            return true;
        }
    }
    return false;
}

Frame V4l2Driver::decode(const FilledBuffer &buffer, qint64 taken)
{
    // Frames are made on whichever thread asks first. The format stays as
    // it is while this buffer is out.
    std::lock_guard lock(m_decodeMutex);
    if (v4l2planes::bufferCount(m_format.pixelFormat) == 1)
        return buffer.planes.empty() ? Frame()
                                     : m_decoder.decode(buffer.planes[0].data(), buffer.planes[0].size(), taken);
    std::vector<v4l2planes::Plane> planes;
    for (size_t p = 0; p < buffer.planes.size(); ++p)
        planes.push_back({buffer.planes[p], p < m_planeBytesPerLine.size() ? m_planeBytesPerLine[p] : 0});
    if (!v4l2planes::join(m_format.pixelFormat, m_format.width, m_format.height, planes, m_joined))
        return Frame();
    return m_decoder.decode(m_joined.data(), m_joined.size(), taken);
}

bool V4l2Driver::showPreview(const FilledBuffer &buffer, QSize cover, const Frame::Show &show)
{
    // Separate planes are joined first: a preview of them is the whole frame.
    if (v4l2planes::bufferCount(m_format.pixelFormat) != 1 || buffer.planes.empty())
        return false;
    std::lock_guard lock(m_decodeMutex);
    return m_decoder.showPreview(buffer.planes[0].data(), buffer.planes[0].size(), cover, show);
}

std::optional<QString> V4l2Driver::stream(std::stop_token stop)
{
    const double period = m_format.framesPerSecond > 0 ? 1.0 / m_format.framesPerSecond : 1.0;
    const auto silenceLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(3.0, 3 * period)));
    auto lastFrame = Clock::now();
    pollfd watched{m_device->fd(), POLLIN, 0};
    std::optional<Held> held;
    StartSettling settling;
    settling.start(m_stream->startedAt());
    // Whichever way the stream ends, the frame of the buffer still out is
    // made before the buffers go, if anything holds it.
    const std::unique_ptr<std::optional<Held>, void (*)(std::optional<Held> *)> giveBackAtTheEnd(
        &held, [](std::optional<Held> *last) { giveBack(*last); });

    while (!stop.stop_requested()) {
        // A short timeout, so that a stop is seen at once.
        const int ready = ::poll(&watched, 1, 100);
        if (ready < 0 && errno != EINTR)
            return errnoText(errno);
        if (ready <= 0) {
            if (Clock::now() - lastFrame > silenceLimit)
                return QStringLiteral("it gave no picture for %1 seconds")
                    .arg(std::chrono::duration<double>(silenceLimit).count(), 0, 'g', 2);
            continue;
        }

        // Take every buffer that is ready, keep the newest and give the
        // others straight back.
        std::optional<FilledBuffer> newest;
        for (;;) {
            FilledBuffer buffer;
            const int result = m_stream->dequeue(buffer);
            if (result == EAGAIN)
                break;
            if (result != 0)
                return errnoText(result);
            if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
                m_stream->enqueue(buffer.index);
                continue;
            }
            if (newest)
                m_stream->enqueue(newest->index);
            newest = std::move(buffer);
        }
        if (!newest) {
            // Woken with nothing to take. Every buffer but the newest one is
            // always queued, so an error here is the camera's.
            if (watched.revents & (POLLERR | POLLHUP | POLLNVAL))
                return QStringLiteral("it reported an error");
            if (Clock::now() - lastFrame > silenceLimit)
                return QStringLiteral("it stopped streaming");
            continue;
        }
        lastFrame = Clock::now();
        const qint64 taken = takenMsSinceEpoch(*newest);
        // The newest buffer stays out, unread, until a newer one comes: its
        // frame is made only if something asks for it, and made from it
        // before it goes back only if something still holds the frame.
        Frame::Source source;
        source.whole = [this, buffer = *newest, taken] { return decode(buffer, taken); };
        source.preview = [this, buffer = *newest](QSize cover, const Frame::Show &show) {
            return showPreview(buffer, cover, show);
        };
        Frame frame(std::move(source), m_format.width, m_format.height, taken);
        if (!settling.settled()) {
            // Just started: a picture may be dark, or its exposure still on
            // the way.
            if (!settling.settles(frame, lastFrame)) {
                m_stream->enqueue(newest->index);
                continue;
            }
            noteSettled(settling.took());
        }
        std::optional<Held> previous = std::move(held);
        held = Held{m_stream.get(), newest->index, std::move(frame)};
        m_frames.publish(held->frame);
        giveBack(previous);
    }
    return std::nullopt;
}

void V4l2Driver::giveBack(std::optional<Held> &held)
{
    if (!held)
        return;
    held->frame.letGoOfSource();
    held->stream->enqueue(held->index);
    held.reset();
}

VideoFormat V4l2Driver::format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

std::vector<PixelFormatOption> V4l2Driver::formatOptions() const
{
    std::lock_guard lock(m_mutex);
    std::vector<PixelFormatOption> options;
    if (!m_device)
        return options;
    v4l2_fmtdesc description{};
    description.type = m_type;
    for (description.index = 0; m_device->enumFormat(description) == 0; ++description.index) {
        PixelFormatOption option;
        option.pixelFormat = description.pixelformat;
        option.name = text(description.description, sizeof description.description);
        option.supported = V4l2FrameDecoder::supports(v4l2planes::contiguousFormat(description.pixelformat));

        v4l2_frmsizeenum size{};
        size.pixel_format = description.pixelformat;
        for (size.index = 0; m_device->enumFrameSizes(size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const int w = int(size.discrete.width), h = int(size.discrete.height);
                option.sizes.push_back({w, h, frameRates(*m_device, description.pixelformat, w, h)});
                continue;
            }
            // A range: the common sizes that fit it, and its largest.
            const v4l2_frmsize_stepwise &range = size.stepwise;
            const auto fits = [&](int w, int h) {
                return std::uint32_t(w) >= range.min_width && std::uint32_t(w) <= range.max_width &&
                       std::uint32_t(h) >= range.min_height && std::uint32_t(h) <= range.max_height &&
                       (std::uint32_t(w) - range.min_width) % std::max(range.step_width, 1u) == 0 &&
                       (std::uint32_t(h) - range.min_height) % std::max(range.step_height, 1u) == 0;
            };
            for (const auto &[w, h] : commonSizes)
                if (fits(w, h))
                    option.sizes.push_back({w, h, frameRates(*m_device, description.pixelformat, w, h)});
            const int w = int(range.max_width), h = int(range.max_height);
            if (option.sizes.empty() || option.sizes.back().width != w || option.sizes.back().height != h)
                option.sizes.push_back({w, h, frameRates(*m_device, description.pixelformat, w, h)});
            break;
        }
        if (option.sizes.empty()) // no list of sizes: offer the current one
            option.sizes.push_back({m_format.width, m_format.height, {}});
        options.push_back(std::move(option));
    }
    return options;
}

ErrorOr<void> V4l2Driver::setFormat(const VideoFormat &wanted)
{
    const auto notConnected = [] { return Error::fromText(QStringLiteral("The camera is not connected")); };
    wake();
    if (!m_thread.joinable() || isLost())
        return notConnected();
    stopThread();
    if (!m_device) {
        // Lost just now: look for it again.
        startThread();
        return notConnected();
    }
    m_stream.reset();
    const int set = applyFormat(wanted);
    ErrorOr<std::unique_ptr<V4l2Stream>> started = V4l2Stream::start(*m_device, m_type, bufferCount);
    if (started)
        m_stream = started.release();
    if (set == 0 && m_stream) {
        std::lock_guard lock(m_mutex);
        m_keep.format = m_format;
    }
    // Without a stream the camera is in a gap, and is looked for again.
    startThread();
    if (set != 0)
        return Error::fromErrno(set, {});
    if (!started)
        return started.error();
    return {};
}

std::vector<ControlInfo> V4l2Driver::controls() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ControlInfo> controls;
    if (!m_device)
        return controls;
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    while (m_device->queryControl(query) == 0) {
        ControlInfo control;
        bool shown = true;
        switch (query.type) {
        case V4L2_CTRL_TYPE_INTEGER:
        case V4L2_CTRL_TYPE_INTEGER64: control.type = ControlInfo::Type::Integer; break;
        case V4L2_CTRL_TYPE_BOOLEAN: control.type = ControlInfo::Type::Boolean; break;
        case V4L2_CTRL_TYPE_MENU: control.type = ControlInfo::Type::Menu; break;
        case V4L2_CTRL_TYPE_INTEGER_MENU: control.type = ControlInfo::Type::IntegerMenu; break;
        case V4L2_CTRL_TYPE_BUTTON: control.type = ControlInfo::Type::Button; break;
        default: shown = false; // classes, strings, bitmasks and compound controls
        }
        if (shown) {
            control.id = query.id;
            control.name = text(reinterpret_cast<const __u8 *>(query.name), sizeof query.name);
            control.minimum = query.minimum;
            control.maximum = query.maximum;
            control.step = std::max<std::int64_t>(std::int64_t(query.step), 1);
            control.defaultValue = query.default_value;
            control.inactive = query.flags & V4L2_CTRL_FLAG_INACTIVE;
            control.disabled = query.flags & V4L2_CTRL_FLAG_DISABLED;
            control.readOnly = query.flags & V4L2_CTRL_FLAG_READ_ONLY;
            control.grabbed = query.flags & V4L2_CTRL_FLAG_GRABBED;
            control.changesItself = query.flags & V4L2_CTRL_FLAG_VOLATILE;
            if (control.type != ControlInfo::Type::Button && !(query.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
                m_device->getControl(query.id, control.value);
            if (control.type == ControlInfo::Type::Menu || control.type == ControlInfo::Type::IntegerMenu)
                for (std::int64_t index = query.minimum; index <= query.maximum; ++index) {
                    v4l2_querymenu item{};
                    item.id = query.id;
                    item.index = std::uint32_t(index);
                    if (m_device->queryMenu(item) != 0)
                        continue;
                    control.menuItems.emplace_back(
                        index, control.type == ControlInfo::Type::Menu
                                   ? text(item.name, sizeof item.name)
                                   : QString::number(qlonglong(item.value)));
                }
            controls.push_back(std::move(control));
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
    return controls;
}

ErrorOr<void> V4l2Driver::setControl(std::uint32_t id, std::int64_t value)
{
    std::lock_guard lock(m_mutex);
    if (const int result = m_device ? m_device->setControl(id, value) : ENODEV)
        return Error::fromErrno(result, {});
    m_keep.controls[id] = value;
    return {};
}
