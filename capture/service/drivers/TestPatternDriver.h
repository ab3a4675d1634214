#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <condition_variable>
#include <linux/videodev2.h>
#include <mutex>
#include <thread>

// The built-in camera: moving colour bars under a strip that holds the time
// each frame was taken (see TimeStrip). It streams 24-bit RGB on a thread of
// its own, at the common sizes from 160 x 120 to 3840 x 2160, and its
// brightness, contrast, saturation and hue change the bars.
//
// The format and controls are set on the owner's thread and read by the
// streaming thread, both under m_mutex.
class TestPatternDriver : public CaptureDriver {
public:
    struct Picture {
        int brightness = 128; // 0..255
        int contrast = 128;   // 0..255
        int saturation = 128; // 0..255
        int hue = 0;          // -128..128, a half turn each way

        bool operator==(const Picture &) const = default;
    };

    TestPatternDriver() = default;
    ~TestPatternDriver() override;

    ErrorOr<void> connect() override;
    void disconnect() override;
    VideoFormat format() const override;
    std::vector<PixelFormatOption> formatOptions() const override;
    ErrorOr<void> setFormat(const VideoFormat &format) override;
    std::vector<ControlInfo> controls() const override;
    ErrorOr<void> setControl(std::uint32_t id, std::int64_t value) override;
    QString identity() const override;
    // Resting, its thread waits with no timeout until woken.
    bool rest() override;
    void wake() override;

    // The frame this driver streams at a moment: the same format, picture
    // and time always give the same pixels.
    static Frame render(const VideoFormat &format, const Picture &picture, qint64 msSinceEpoch);
    Picture picture() const;

    static QString name();
    static QString version();

private:
    void stream(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    VideoFormat m_format{V4L2_PIX_FMT_RGB24, 640, 480, 30};
    Picture m_picture;
    bool m_resting = false;
    // When the stream last started, until its first frame.
    std::optional<std::chrono::steady_clock::time_point> m_startedAt;
    std::jthread m_thread;
};
