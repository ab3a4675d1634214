#pragma once

#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/drivers/V4l2Device.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"

#include <QStringList>
#include <mutex>
#include <optional>
#include <thread>


// A V4L2 camera, single- or multi-planar. Connect opens the node, gives the
// camera its kept setup and starts streaming mmap buffers on a thread of its
// own, which keeps only the newest buffer, unread, and gives every older one
// straight back to the driver. The newest buffer's frame is made (copied or
// decoded) only when something asks for it, so a camera nobody looks at
// costs next to nothing between frame requests.
//
// A camera that fails while streaming (ENODEV, EIO or an error from poll,
// as when it is unplugged) or gives no frame for a few seconds is lost: the
// streaming thread releases it at once (stream off, buffers unmapped and
// freed, node closed, so that the kernel may bring it back), tells the lost
// listener why, and looks for the same camera again by its identity, on any
// node: at once, then as soon as a video node comes or changes in /dev
// (VideoNodeWatch: a camera plugged back in), with no wake-up in between but
// a rare one for a camera that kept its node. When it is back, it gets the format and control
// values it had and streams again.
//
// Resting, the stream is off and its buffers freed, the node stays open with
// its format and controls, and there is no streaming thread; a camera
// unplugged meanwhile is found lost when it wakes, and looked for again.
// After each start, frames are published from the first one whose
// brightness holds from the frame before (StartSettling).
//
// The camera itself (its stream, and setting it up: start, readFormat,
// applyFormat, release) belongs to one thread at a time, the camera's
// thread below: the streaming thread while it runs, the owner's thread once
// it is joined (setFormat and disconnect join it first; connect does
// nothing while it runs). What the owner's thread reads meanwhile is shared
// under m_mutex, member by member as set out below.
//
// A frame, or a preview, is made from its buffer by whichever thread asks
// for it first, with no lock on the format, and that relies on two things.
// The format changes only while there is no stream, so never while a buffer
// is out (readFormat checks this in debug builds). And a buffer is read
// only while it is out: it goes back only once its frame has let go of its
// source, which waits for a making in hand, and the last one goes back
// before the stream ends.
class V4l2Driver : public CaptureDriver {
public:
    explicit V4l2Driver(QString path);
    ~V4l2Driver() override;

    ErrorOr<void> connect() override;
    void disconnect() override;
    VideoFormat format() const override;
    std::vector<PixelFormatOption> formatOptions() const override;
    ErrorOr<void> setFormat(const VideoFormat &format) override;
    std::vector<ControlInfo> controls() const override;
    ErrorOr<void> setControl(std::uint32_t id, std::int64_t value) override;
    QString identity() const override;
    bool rest() override;
    void wake() override;

    // What a node that captures video says of itself; nothing for any other
    // node. A node the user may not open is described from sysfs, without
    // version or identity, so that it can be listed.
    struct Description {
        QString name;
        QString version;
        QString identity;
        bool accessDenied = false;
        // The node streams only once its media pipeline is set up, as
        // libcamera does for the sensor behind it (see needsPipelineSetup).
        bool needsPipelineSetup = false;
    };
    static std::optional<Description> describe(const QString &path);
    // The video nodes there are now, by their number.
    static QStringList videoNodes();

private:
    // Takes an open node as the camera, if it is the camera (or, at the
    // first connect, any camera that streams): gives it the setup and starts
    // its stream. On failure the node is closed again.
    ErrorOr<void> start(std::unique_ptr<V4l2Device> device, const CameraSetup &setup);
    void release();
    void startThread();
    void stopThread();
    // The streaming thread: streams, and finds the camera again after a loss.
    void run(std::stop_token stop);
    // Streams until a stop (nothing) or a loss (why).
    std::optional<QString> stream(std::stop_token stop);
    bool findAgain();
    void readFormat();
    // Sets the format and rate on the device, with no stream running: 0 or
    // the errno value of the refusal.
    int applyFormat(const VideoFormat &format);
    // The picture of a buffer, which is still out.
    Frame decode(const FilledBuffer &buffer, qint64 taken);
    // A preview straight from a buffer, which is still out; false if the
    // whole frame is needed for one.
    bool showPreview(const FilledBuffer &buffer, QSize cover, const Frame::Show &show);
    // The newest buffer, kept out of the queue with its frame, which is
    // made only when asked for.
    struct Held {
        const V4l2Stream *stream;
        std::uint32_t index;
        Frame frame;
    };
    // Gives the buffer back to the camera, having made its frame first if
    // anything still holds it.
    static void giveBack(std::optional<Held> &held);

    mutable std::mutex m_mutex;

    // Set by the camera's thread under m_mutex; read there without it and
    // on the owner's thread under it.
    QString m_path;
    QString m_identity;
    std::unique_ptr<V4l2Device> m_device;
    v4l2_buf_type m_type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool m_pipelineConfigured = false;

    // The camera's thread's.
    std::unique_ptr<V4l2Stream> m_stream;

    // The format, and the decoder's with it: set likewise, and only while
    // there is no stream. Frames are made from it with no lock, as it
    // cannot change while their buffers are out.
    VideoFormat m_format;
    std::vector<std::uint32_t> m_planeBytesPerLine;

    // Under m_mutex on every thread.
    CameraSetup m_keep; // what the camera gets back when it returns

    // Under m_decodeMutex while frames are made, since two may be made at
    // once: the one given back, on the streaming thread, and the newest,
    // on a thread that asks for it.
    std::mutex m_decodeMutex;
    V4l2FrameDecoder m_decoder;
    std::vector<std::uint8_t> m_joined; // the picture of separate planes

    // The owner's thread's.
    std::jthread m_thread;
    bool m_resting = false;
};
