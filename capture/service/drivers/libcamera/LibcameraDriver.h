#pragma once

#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/drivers/StartSettling.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "capture/service/drivers/libcamera/LibcameraControls.h"
#include "capture/service/drivers/libcamera/TaskThread.h"

#include <chrono>
#include <libcamera/camera.h>
#include <libcamera/camera_manager.h>
#include <libcamera/controls.h>
#include <libcamera/framebuffer_allocator.h>
#include <libcamera/request.h>
#include <libcamera/stream.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class MappedFrameBuffer;

// A camera that libcamera drives: a Raspberry Pi camera module, or any raw
// sensor behind a media-controller pipeline and an ISP. It streams one
// viewfinder stream into buffers from libcamera's allocator and keeps only
// the newest frame, stamped with the sensor's time. That frame is made only
// when something asks for it: the newest completed request is held, out of
// the camera's queue, until a newer one completes; it then goes back, its
// frame made from its buffer first if anything still holds it.
//
// Threads: libcamera calls back on its own thread, which only ever waits for
// m_mutex, never for us. Every change to the camera (acquire, configure,
// start, stop, release) runs on this driver's task thread, so that the
// user-interface thread and libcamera's callbacks never change it at once.
// The owner's calls wait for their task; callbacks post theirs.
//
// A camera that is unplugged, or gives no picture for a few seconds, is lost:
// it is released at once and the lost listener hears why. When a camera with
// the same id is there again, it is opened with the same format and control
// values and streams on, and the driver is no longer lost.
//
// Resting, the camera is stopped but stays acquired and configured, with its
// buffers and requests; nothing of the driver runs, its task thread's checks
// included, until wake() starts the camera again. A camera gone meanwhile is
// found lost when it wakes. After each start, frames are published from the
// first one whose brightness holds from the frame before (StartSettling).
class LibcameraDriver : public CaptureDriver {
public:
    explicit LibcameraDriver(std::string cameraId);
    ~LibcameraDriver() override;

    ErrorOr<void> connect() override;
    void disconnect() override;
    VideoFormat format() const override;
    std::vector<PixelFormatOption> formatOptions() const override;
    ErrorOr<void> setFormat(const VideoFormat &format) override;
    std::vector<ControlInfo> controls() const override;
    ErrorOr<void> setControl(std::uint32_t id, std::int64_t value) override;
    // All with the same request.
    ErrorOr<void> setControls(const std::vector<ControlSetting> &settings) override;
    // At the values of the last frame's metadata.
    std::vector<ControlSetting> automaticModesLock() const override;
    QString identity() const override;
    bool rest() override;
    void wake() override;

    // The identity of the camera libcamera names so.
    static QString identityOf(const std::string &cameraId);

private:
    class Events;

    // On the task thread.
    bool open(const CameraSetup *setup, QString *error);
    void close();
    bool startStream(const VideoFormat &wanted, QString *error);
    // Starts the configured camera and queues every request.
    bool startCamera(QString *error);
    void stopStream();
    void readFormats();
    void findNodes();
    bool nodesGone() const;
    void lose(const QString &reason, bool comesBack = true);
    void comeBack();
    void check();
    QString whyGone() const;

    // The newest completed request, held out of the queue with its frame.
    struct Held {
        libcamera::Request *request = nullptr;
        Frame frame;
    };
    // Makes the frame of a held request, or shows a preview straight from
    // its buffer; on whichever thread asks.
    Frame makeFrame(MappedFrameBuffer &buffer, qint64 taken);
    bool showPreview(MappedFrameBuffer &buffer, QSize cover, const Frame::Show &show);
    // Queues a request again with the controls changed since; under m_mutex.
    void requeue(libcamera::Request *request);

    // On libcamera's thread.
    void requestCompleted(libcamera::Request *request);
    void disconnected();
    void cameraAdded(const std::shared_ptr<libcamera::Camera> &camera);

    const std::string m_id;

    // The task thread's.
    std::shared_ptr<libcamera::CameraManager> m_manager;
    std::shared_ptr<libcamera::Camera> m_camera;
    std::unique_ptr<libcamera::CameraConfiguration> m_configuration;
    std::unique_ptr<libcamera::FrameBufferAllocator> m_allocator;
    std::vector<std::unique_ptr<libcamera::Request>> m_requests;
    Events *m_cameraEvents = nullptr;  // deleted on libcamera's thread
    Events *m_managerEvents = nullptr; // likewise
    bool m_wanted = false;             // connected by the owner, lost or not
    libcamera::StreamRole m_role = libcamera::StreamRole::Viewfinder;
    bool m_running = false;            // started, and not stopped since
    bool m_disconnected = false;       // libcamera said so
    bool m_resting = false;            // stopped by rest(), configured still
    std::vector<std::pair<QByteArray, dev_t>> m_nodes; // the camera's video nodes
    std::weak_ptr<libcamera::Camera> m_abandoned;      // left running: its device went away
    std::chrono::steady_clock::time_point m_lastTry;

    // Shared with libcamera's thread and the owner, under m_mutex.
    mutable std::mutex m_mutex;
    bool m_streaming = false;
    bool m_reopened = false; // lost, opened again, no picture yet
    libcamera::Stream *m_stream = nullptr;
    std::map<const libcamera::FrameBuffer *, std::unique_ptr<MappedFrameBuffer>> m_mapped;
    std::optional<Held> m_held;
    VideoFormat m_format;
    double m_frameRateLimit = 0; // what FrameDurationLimits holds it to, if anything
    std::int64_t m_lastSensorTime = 0;
    double m_framePeriodNs = 0; // measured, smoothed
    std::chrono::steady_clock::time_point m_lastFrame;
    std::vector<PixelFormatOption> m_options;
    LibcameraControls m_controls;

    // Held for the whole of a completed request's handling, so that a stream
    // that stops knows when nothing uses its buffers any more.
    std::mutex m_completing;
    // Whether the frames since the last start are worth publishing yet;
    // under m_completing.
    StartSettling m_settling;
    // The decoder, and the mapped buffers' reading, for the threads that make
    // frames. Taken after a frame's own lock, never before m_mutex.
    std::mutex m_decodeMutex;
    V4l2FrameDecoder m_decoder;

    // Last: stopped first, while everything it uses is still there.
    std::unique_ptr<TaskThread> m_tasks;
};
