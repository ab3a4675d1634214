#pragma once

#include "base/ErrorOr.h"
#include "capture/service/drivers/FrameSlot.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// What a driver streams: its pixel format (a V4L2 FourCC), size and rate.
struct VideoFormat {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;

    bool operator==(const VideoFormat &) const = default;
};

// A frame size a driver offers, with the frame rates it offers at that size
// (none when it offers no choice).
struct FrameSizeOption {
    int width = 0;
    int height = 0;
    std::vector<double> framesPerSecond;
};

// A pixel format a driver offers. One the service cannot convert is listed
// but not supported.
struct PixelFormatOption {
    std::uint32_t pixelFormat = 0;
    QString name;
    bool supported = true;
    std::vector<FrameSizeOption> sizes;
};

// A control of the picture, such as brightness, as the driver describes it.
struct ControlInfo {
    enum class Type { Integer, Boolean, Menu, IntegerMenu, Button };

    std::uint32_t id = 0;
    QString name;
    Type type = Type::Integer;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;
    std::int64_t defaultValue = 0;
    std::int64_t value = 0;
    std::vector<std::pair<std::int64_t, QString>> menuItems; // for the two menu types
    bool inactive = false; // shown, but changing it has no effect now
    bool disabled = false; // not shown
    bool readOnly = false;
    bool grabbed = false; // cannot change while streaming
    bool changesItself = false; // volatile: the device changes the value, as an auto gain does
};

// A value to give a control.
struct ControlSetting {
    std::uint32_t id;
    std::int64_t value;

    bool operator==(const ControlSetting &) const = default;
};

// What a camera is set to: its format and the values of its controls worth
// keeping. A camera gets it back at connect, before its first frame.
struct CameraSetup {
    std::optional<VideoFormat> format;
    std::map<std::uint32_t, std::int64_t> controls;

    bool operator==(const CameraSetup &) const = default;
};

// A frame source. Once connected it streams on a thread of its own and always
// holds its newest frame with the time it was taken.
//
// Everything but frames() belongs to the thread that owns the driver (the
// user-interface thread); frames() may be read from any thread.
class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    // Opens the device and starts streaming, or says why not.
    virtual ErrorOr<void> connect() = 0;
    virtual void disconnect() = 0;

    virtual VideoFormat format() const = 0;
    virtual std::vector<PixelFormatOption> formatOptions() const = 0;
    // Streams in the new format from its next frame on.
    virtual ErrorOr<void> setFormat(const VideoFormat &format) = 0;

    // The controls with their current values.
    virtual std::vector<ControlInfo> controls() const = 0;
    virtual ErrorOr<void> setControl(std::uint32_t id, std::int64_t value) = 0;
    // Sets them in order, stopping at the first the camera refuses.
    virtual ErrorOr<void> setControls(const std::vector<ControlSetting> &settings);

    // What fixes the values the camera's automatic modes (exposure, gain,
    // white balance, focus) have found: each mode that is on turned off,
    // its values kept as manual ones (see lockingSettings). Empty when no
    // mode is on.
    virtual std::vector<ControlSetting> automaticModesLock() const;
    ErrorOr<void> lockAutomaticModes() { return setControls(automaticModesLock()); }

    // Which camera this is, the same whichever node or port it is reached
    // through today: the key its setup is kept under. Empty for a driver
    // that cannot tell, whose setup is not kept.
    virtual QString identity() const { return {}; }

    // The setup to put back at the next connect, before the first frame. A
    // format or value the camera no longer offers is left at the camera's
    // own.
    void setSetupToRestore(CameraSetup setup) { m_setupToRestore = std::move(setup); }
    // The setup to keep: the format, and the value of every control that the
    // user may set and the camera does not change by itself.
    CameraSetup currentSetup() const;

    // A camera may rest while nothing needs its frames for a while: rest()
    // stops its stream but keeps the device open with its format and
    // controls, drops the newest frame, and then nothing of the driver runs
    // until wake() starts the stream again. The frames after a start come
    // once the camera has settled (see settleTime). A driver that cannot
    // rest, or a camera in a gap, streams on and rest() says false. The
    // setup calls work while it rests; a new format wakes it.
    virtual bool rest() { return false; }
    virtual void wake() {}
    // How long the camera took from a start of its stream to its first
    // frame worth storing (the first one whose picture is usable, once an
    // automatic exposure has found its level), the longest since connect;
    // nothing until it has been measured.
    std::optional<std::chrono::milliseconds> settleTime() const;

    const FrameSlot &frames() const { return m_frames; }
    void setFrameListener(std::function<void()> listener) { m_frames.setListener(std::move(listener)); }

    // A camera that stops answering, or is unplugged, is lost: it streams
    // nothing until it is back. A driver that can find it again does so by
    // itself; until then the camera is in a gap. The listener hears of each
    // loss once, on the streaming thread, before the gap can end, and
    // whether the camera can come back at all in this run.
    using LostListener = std::function<void(const QString &reason, bool comesBack)>;
    bool isLost() const { return m_lost; }
    void setLostListener(LostListener listener);

protected:
    void reportLost(const QString &reason, bool comesBack = true);
    void reportBack() { m_lost = false; }
    // Called on the streaming thread when a start has given its first frame.
    void noteSettled(std::chrono::steady_clock::duration took);

    FrameSlot m_frames;
    CameraSetup m_setupToRestore;

private:
    std::atomic<bool> m_lost = false;
    std::atomic<std::int64_t> m_settleUs = -1;
    std::mutex m_lostMutex;
    LostListener m_lostListener;
};

inline void CaptureDriver::setLostListener(LostListener listener)
{
    std::lock_guard lock(m_lostMutex);
    m_lostListener = std::move(listener);
}

inline void CaptureDriver::reportLost(const QString &reason, bool comesBack)
{
    if (m_lost.exchange(true))
        return;
    LostListener listener;
    {
        std::lock_guard lock(m_lostMutex);
        listener = m_lostListener;
    }
    if (listener)
        listener(reason, comesBack);
}

inline std::optional<std::chrono::milliseconds> CaptureDriver::settleTime() const
{
    const std::int64_t us = m_settleUs;
    if (us < 0)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::microseconds(us));
}

inline void CaptureDriver::noteSettled(std::chrono::steady_clock::duration took)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::int64_t longest = m_settleUs;
    while (us > longest && !m_settleUs.compare_exchange_weak(longest, us)) {
    }
}
