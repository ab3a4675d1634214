/*
 * Acts as a camera without hardware: a thread publishes frames at the chosen rate, and each frame
 * carries only the format, picture settings and time from which render draws its pixels when they
 * are asked for. The owner's calls store the format, controls and resting flag under m_mutex, and
 * the thread copies them once for each frame, so a change shows from a later frame on. connect
 * restores the earlier setup before it starts the thread; disconnect joins the thread before it
 * drops the newest frame. A joinable m_thread is what counts as connected.
 */
#include "capture/service/drivers/TestPatternDriver.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/drivers/CameraSetup.h"
#include "capture/service/drivers/TimeStrip.h"

#include <QDateTime>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using Colour = std::array<uint8_t, 3>;

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Colour, 8> bars{{
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
}};

// The bars cross the picture once in this time.
constexpr qint64 crossingMs = 4000;

// Width and height pairs. setFormat takes only an exact match, so 640 x 400 is refused rather than
// moved to 640 x 360.
constexpr std::array<std::pair<int, int>, 13> sizes{{
    {160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600},
    {1024, 768}, {1280, 720}, {1280, 960}, {1920, 1080}, {2560, 1440}, {3840, 2160},
}};
const std::vector<double> rates{5, 10, 15, 24, 25, 30, 60};

// The limit comes before the cast, since a shifted colour can leave the byte range: 300 gives 255,
// where a bare cast would wrap to 44.
uint8_t clamp(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// One bar colour with the picture controls applied, worked in luma and
// colour difference as a camera's processing would.
Colour adjusted(const Colour &c, const TestPatternDriver::Picture &p)
{
    // Settings at their defaults keep the exact bar colours, with no rounding on the way.
    if (p == TestPatternDriver::Picture{})
        return c;
    // u and v are plain blue minus luma and red minus luma, without the usual scaling, so adding
    // luma gives blue and red back.
    const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    double u = c[2] - y;
    double v = c[0] - y;
    // Hue turns the (u, v) pair by an angle: 128 is half a turn, 64 a quarter.
    const double turn = p.hue / 128.0 * std::numbers::pi;
    const double saturation = p.saturation / 128.0;
    const double u2 = (u * std::cos(turn) - v * std::sin(turn)) * saturation;
    const double v2 = (u * std::sin(turn) + v * std::cos(turn)) * saturation;
    // Contrast stretches luma about 128, then brightness shifts it: luma 228 at contrast 64 and
    // brightness 138 becomes 100 * 0.5 + 128 + 10 = 188.
    const double y2 = (y - 128) * p.contrast / 128.0 + 128 + (p.brightness - 128);
    const double r = y2 + v2;
    const double b = y2 + u2;
    // The luma equation solved for green, so the colour keeps the luma y2 until it is clamped.
    const double g = (y2 - 0.299 * r - 0.114 * b) / 0.587;
    return {clamp(r), clamp(g), clamp(b)};
}

} // namespace

TestPatternDriver::~TestPatternDriver() { disconnect(); }

QString TestPatternDriver::name() { return QStringLiteral("Zemrak test pattern"); }

QString TestPatternDriver::version() { return QStringLiteral("1.3"); }

QString TestPatternDriver::identity() const { return QStringLiteral("test-pattern"); }

ErrorOr<void> TestPatternDriver::connect()
{
    if (m_thread.joinable())
        return {};
    if (std::optional<VideoFormat> wanted =
            formatAtConnect(false, format(), formatOptions(), m_setupToRestore.format)) {
        // setFormat refuses a rate that is not listed, and 0 is not, so a format without a rate
        // takes the current one. If the format is refused all the same, the driver connects with
        // the one it has.
        if (wanted->framesPerSecond == 0)
            wanted->framesPerSecond = format().framesPerSecond;
        (void)setFormat(*wanted);
    }
    restoreControls(*this, m_setupToRestore.controls);
    {
        // The setup above runs before this lock, because setFormat takes the same non-recursive
        // mutex. m_resting may still be set from a disconnect while resting, and would stop the
        // new stream at once.
        std::lock_guard lock(m_mutex);
        m_resting = false;
        m_startedAt = std::chrono::steady_clock::now();
    }
    m_thread = std::jthread([this](std::stop_token stop) { stream(stop); });
    return {};
}

bool TestPatternDriver::rest()
{
    if (!m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_resting = true;
    }
    m_wake.notify_all();
    return true;
}

void TestPatternDriver::wake()
{
    {
        std::lock_guard lock(m_mutex);
        // A stream that is not resting keeps its start time, so a needless wake does not report a
        // second start.
        if (!m_resting)
            return;
        m_resting = false;
        m_startedAt = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
}

void TestPatternDriver::disconnect()
{
    if (!m_thread.joinable())
        return;
    // Both waits in stream take the stop token, so a resting thread ends too.
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
    m_thread = std::jthread();
    // Only after the join, or the thread could publish one more frame behind the clear.
    m_frames.clear();
}

VideoFormat TestPatternDriver::format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

std::vector<PixelFormatOption> TestPatternDriver::formatOptions() const
{
    PixelFormatOption rgb{V4L2_PIX_FMT_RGB24, QStringLiteral("24-bit RGB"), true, {}};
    for (const auto &[w, h] : sizes)
        rgb.sizes.push_back({w, h, rates});
    return {rgb};
}

ErrorOr<void> TestPatternDriver::setFormat(const VideoFormat &format)
{
    const bool offered = format.pixelFormat == V4L2_PIX_FMT_RGB24 &&
                         std::find(sizes.begin(), sizes.end(), std::pair{format.width, format.height}) != sizes.end() &&
                         std::find(rates.begin(), rates.end(), format.framesPerSecond) != rates.end();
    if (!offered)
        return Error::fromText(QStringLiteral("The test pattern does not offer that format"));
    {
        std::lock_guard lock(m_mutex);
        m_format = format;
    }
    m_wake.notify_all();
    return {};
}

TestPatternDriver::Picture TestPatternDriver::picture() const
{
    std::lock_guard lock(m_mutex);
    return m_picture;
}

std::vector<ControlInfo> TestPatternDriver::controls() const
{
    // One locked copy, so the four values belong to the same moment.
    const Picture p = picture();
    using T = ControlInfo::Type;
    return {
        {V4L2_CID_BRIGHTNESS, QStringLiteral("Brightness"), T::Integer, 0, 255, 1, 128, p.brightness, {}},
        {V4L2_CID_CONTRAST, QStringLiteral("Contrast"), T::Integer, 0, 255, 1, 128, p.contrast, {}},
        {V4L2_CID_SATURATION, QStringLiteral("Saturation"), T::Integer, 0, 255, 1, 128, p.saturation, {}},
        {V4L2_CID_HUE, QStringLiteral("Hue"), T::Integer, -128, 128, 1, 0, p.hue, {}},
    };
}

ErrorOr<void> TestPatternDriver::setControl(std::uint32_t id, std::int64_t value)
{
    std::lock_guard lock(m_mutex);
    // The pointer leads into m_picture, so the lock is held until the value is written.
    int *control = id == V4L2_CID_BRIGHTNESS   ? &m_picture.brightness
                   : id == V4L2_CID_CONTRAST   ? &m_picture.contrast
                   : id == V4L2_CID_SATURATION ? &m_picture.saturation
                   : id == V4L2_CID_HUE        ? &m_picture.hue
                                               : nullptr;
    if (!control)
        return Error::fromText(QStringLiteral("No such control"));
    // Out-of-range values are limited, not refused: brightness 300 is stored as 255. The clamp
    // works in 64 bits, before the value is narrowed to int.
    const auto [low, high] = id == V4L2_CID_HUE ? std::pair{-128, 128} : std::pair{0, 255};
    *control = int(std::clamp<std::int64_t>(value, low, high));
    return {};
}

void TestPatternDriver::stream(std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        VideoFormat format;
        Picture picture;
        std::optional<Clock::time_point> startedAt;
        {
            std::unique_lock lock(m_mutex);
            if (m_resting) {
                // Nothing runs while the camera rests, and it has no
                // newest frame. Dropped here, so that none comes after.
                m_frames.clear();
                m_wake.wait(lock, stop, [&] { return !m_resting; });
                if (stop.stop_requested())
                    return;
                // Time spent resting is not lateness; with the old due time a second frame would
                // follow the first at once.
                next = Clock::now();
            }
            format = m_format;
            picture = m_picture;
            // Taken out as it is read, so only the first frame after a start reports a settling
            // time.
            startedAt = std::exchange(m_startedAt, std::nullopt);
        }
        // Drawn only when something asks for it, as a camera's frame is
        // decoded only then; a preview is drawn at about its own size.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        Frame::Source source;
        // Everything is captured by value and render is static, so a frame can be drawn later
        // without the driver or its lock.
        source.whole = [format, picture, now] { return render(format, picture, now); };
        source.preview = [format, picture, now](QSize cover, const Frame::Show &show) {
            // The larger ratio wins, so the preview covers the asked size in both directions, and
            // it is not drawn larger than the frame: 1920 x 1080 for a cover of 960 x 270 gives
            // scale 0.5 and 960 x 540.
            const double scale = std::min(1.0, std::max(double(cover.width()) / format.width,
                                                         double(cover.height()) / format.height));
            VideoFormat small = format;
            small.width = std::max(16, int(std::ceil(format.width * scale)));
            small.height = std::max(16, int(std::ceil(format.height * scale)));
            const Frame drawn = render(small, picture, now);
            if (!drawn.isNull())
                show(drawn.picture());
            return !drawn.isNull();
        };
        m_frames.publish(Frame(std::move(source), format.width, format.height, now));
        // Its first frame is as good as any other.
        if (startedAt)
            noteSettled(Clock::now() - *startedAt);

        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(format.framesPerSecond, 0.1)));
        // Counted from the last due time, not from now, so small delays do not add up. A thread
        // that has fallen behind starts again from now instead of sending a burst.
        next += period;
        if (next < Clock::now())
            next = Clock::now();
        std::unique_lock lock(m_mutex);
        // A new format wakes the stream, so that it shows at once.
        m_wake.wait_until(lock, stop, next, [&] { return !(m_format == format) || m_resting; });
    }
}

Frame TestPatternDriver::render(const VideoFormat &format, const Picture &picture, qint64 msSinceEpoch)
{
    AVFramePtr frame = allocatePicture(format.width, format.height, AV_PIX_FMT_RGB24);
    if (!frame)
        return Frame();

    uint8_t *data = frame->data[0];
    const int lineSize = frame->linesize[0];
    const int width = format.width;
    const int stripHeight = std::min(TimeStrip::height(width), format.height);

    std::array<Colour, 8> colours;
    for (size_t i = 0; i < bars.size(); ++i)
        colours[i] = adjusted(bars[i], picture);

    uint8_t *row = data + qsizetype(stripHeight) * lineSize;
    if (stripHeight < format.height) {
        // At width 640, 1000 ms into a crossing, the offset is 160 pixels, so x = 0 shows bar 160
        // * 8 / 640 = 2, cyan. The bars move left and wrap round.
        const qint64 offset = (msSinceEpoch % crossingMs) * width / crossingMs;
        for (int x = 0; x < width; ++x)
            std::memcpy(row + x * 3, colours[size_t(((x + offset) % width) * 8 / width)].data(), 3);
        // All rows under the strip are alike, so the first is worked out and the others are
        // copies.
        for (int y = stripHeight + 1; y < format.height; ++y)
            std::memcpy(data + qsizetype(y) * lineSize, row, size_t(width) * 3);
    }
    // paint is not told the picture's height, so the strip is painted only where all its rows fit.
    if (stripHeight == TimeStrip::height(width))
        TimeStrip::paint(data, lineSize, width, msSinceEpoch);
    return Frame(std::move(frame), msSinceEpoch);
}
