/*
 * Plays a camera by drawing its pictures on a worker thread. connect() starts stream(), which in
 * each round copies the format, has makeFrame() draw the picture for the current time, publishes
 * it through m_frames and sleeps until the next one is due. setFormat() cuts that sleep short, and
 * disconnect() ends the loop.
 */
#include "capture/service/TestPatternDriver.h"

#include "capture/service/TimeStrip.h"

#include <QDateTime>
#include <array>
#include <cstring>

namespace {

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<std::array<uint8_t, 3>, 8> bars{{
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
}};

// The bars cross the picture once in this time.
constexpr qint64 crossingMs = 4000;

} // namespace

TestPatternDriver::~TestPatternDriver() { disconnect(); }

QString TestPatternDriver::name() { return QStringLiteral("Zemrak test pattern"); }

QString TestPatternDriver::version() { return QStringLiteral("1.3"); }

bool TestPatternDriver::connect(QString *)
{
    if (m_thread.joinable())
        return true;
    m_thread = std::jthread([this](std::stop_token stop) { stream(stop); });
    return true;
}

void TestPatternDriver::disconnect()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
    m_thread = std::jthread();
    // Only after the join, or the worker could publish one more frame behind the clearing.
    m_frames.clear();
}

VideoFormat TestPatternDriver::format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

void TestPatternDriver::setFormat(const VideoFormat &format)
{
    {
        std::lock_guard lock(m_mutex);
        m_format = format;
    }
    m_wake.notify_all();
}

void TestPatternDriver::stream(std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        const VideoFormat format = this->format();
        m_frames.publish(makeFrame(format, QDateTime::currentMSecsSinceEpoch()));

        // 30 frames a second give about 33 ms. The floor of 0.1 caps the period at ten seconds and
        // keeps a rate of zero from dividing by zero.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(format.framesPerSecond, 0.1)));
        // Counting from the last due time keeps the drawing time out of the pace. When the worker
        // has fallen behind, the missed frames are skipped, not sent in a burst.
        next += period;
        if (next < Clock::now())
            next = Clock::now();
        std::unique_lock lock(m_mutex);
        // A new format wakes the stream, so that it shows at once.
        m_wake.wait_until(lock, stop, next, [&] { return !(m_format == format); });
    }
}

Frame TestPatternDriver::makeFrame(const VideoFormat &format, qint64 msSinceEpoch) const
{
    AVFramePtr picture = allocatePicture(format.width, format.height, AV_PIX_FMT_RGB24);
    if (!picture)
        return Frame();

    uint8_t *data = picture->data[0];
    const int lineSize = picture->linesize[0];
    const int width = format.width;
    const int stripHeight = std::min(TimeStrip::height(width), format.height);

    uint8_t *row = data + qsizetype(stripHeight) * lineSize;
    if (stripHeight < format.height) {
        // At width 640, 1000 ms into a crossing gives offset 160, so x = 0 takes bar 160 * 8 / 640
        // = 2, cyan: the bars move left. The modulo by width keeps the index within 0 to 7.
        const qint64 offset = (msSinceEpoch % crossingMs) * width / crossingMs;
        for (int x = 0; x < width; ++x) {
            const auto &colour = bars[size_t(((x + offset) % width) * 8 / width)];
            std::memcpy(row + x * 3, colour.data(), 3);
        }
        for (int y = stripHeight + 1; y < format.height; ++y)
            std::memcpy(data + qsizetype(y) * lineSize, row, size_t(width) * 3);
    }
    // paint() is given no height, so it is called only where the whole strip fits.
    if (stripHeight == TimeStrip::height(width))
        TimeStrip::paint(data, lineSize, width, msSinceEpoch);
    return Frame(std::move(picture), msSinceEpoch);
}
