#pragma once

#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/drivers/V4l2Device.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"

#include <optional>
#include <thread>

// A V4L2 camera, single- or multi-planar. Connect opens the node, gives the
// camera its kept setup and starts streaming mmap buffers on a thread of its
// own, which keeps only the newest frame and gives every older buffer
// straight back to the driver.
//
// A camera that fails while streaming (ENODEV or EIO, as when it is
// unplugged) or gives no frame for a few seconds is lost: the stream stops
// and the lost listener hears why.
//
// The device, format and controls belong to the owner's thread; the
// streaming thread uses the device's fd and its own decoder, and is stopped
// and joined before the owner changes the stream.
class V4l2Driver : public CaptureDriver {
public:
    explicit V4l2Driver(QString path);
    ~V4l2Driver() override;

    bool connect(QString *error) override;
    void disconnect() override;
    VideoFormat format() const override;
    std::vector<PixelFormatOption> formatOptions() const override;
    bool setFormat(const VideoFormat &format, QString *error) override;
    std::vector<ControlInfo> controls() const override;
    bool setControl(std::uint32_t id, std::int64_t value, QString *error) override;
    QString identity() const override;

    // What a node that captures video says of itself; nothing for any other
    // node. A node the user may not open is described from sysfs, without
    // version or identity, so that it can be listed.
    struct Description {
        QString name;
        QString version;
        QString identity;
        bool accessDenied = false;
    };
    static std::optional<Description> describe(const QString &path);

private:
    bool startStream(QString *error);
    void stopStream();
    void stream(std::stop_token stop);
    void readFormat();
    // Sets the format and rate on the device, with no stream running: 0 or
    // the errno value of the refusal.
    int applyFormat(const VideoFormat &format);
    Frame decode(const FilledBuffer &buffer);

    QString m_path;
    QString m_identity;
    std::unique_ptr<V4l2Device> m_device;
    std::unique_ptr<V4l2Stream> m_stream;
    v4l2_buf_type m_type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool m_pipelineConfigured = false;
    V4l2FrameDecoder m_decoder;
    VideoFormat m_format;
    std::vector<std::uint32_t> m_planeBytesPerLine;
    std::vector<std::uint8_t> m_joined; // the streaming thread's picture of separate planes
    std::jthread m_thread;
};
