#pragma once

#include "base/ErrorOr.h"
#include "base/UniqueFd.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <linux/videodev2.h>
#include <memory>
#include <optional>
#include <span>
#include <sys/time.h>
#include <vector>

// A V4L2 device node: the open file descriptor, one thin function per ioctl
// we use, and the mmap'd buffers of a stream. Each function returns 0 or an
// errno value.
class V4l2Device {
public:
    // Opens the node, or says why not (for a node the user may not open,
    // also what to do about it).
    static ErrorOr<std::unique_ptr<V4l2Device>> open(const QString &path);

    int fd() const { return m_fd.get(); }
    const QString &path() const { return m_path; }

    int queryCapabilities(v4l2_capability &capability) const;
    // The capabilities of this node (not of the whole device).
    static std::uint32_t nodeCapabilities(const v4l2_capability &capability);
    // The buffer type a node captures video with, single- or multi-planar,
    // or nothing for a node that captures no video.
    static std::optional<v4l2_buf_type> captureType(std::uint32_t nodeCapabilities);
    // Which camera the node belongs to, however it is reached today (see
    // CaptureDriver::identity): the driver, card and bus the node reports,
    // and the camera's USB serial number where it has one.
    QString identity(const v4l2_capability &capability) const;

    int getFormat(v4l2_format &format) const;
    int setFormat(v4l2_format &format) const;
    int getParameters(v4l2_streamparm &parameters) const;
    int setParameters(v4l2_streamparm &parameters) const;
    int enumFormat(v4l2_fmtdesc &description) const;
    int enumFrameSizes(v4l2_frmsizeenum &size) const;
    int enumFrameIntervals(v4l2_frmivalenum &interval) const;
    int queryControl(v4l2_query_ext_ctrl &control) const;
    int queryMenu(v4l2_querymenu &item) const;
    int getControl(std::uint32_t id, std::int64_t &value) const;
    int setControl(std::uint32_t id, std::int64_t value) const;

private:
    V4l2Device(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    UniqueFd m_fd;
    QString m_path;
};

// One mmap'd buffer (or plane of a buffer) of a stream, unmapped with it.
class MappedBuffer {
public:
    MappedBuffer(void *start, size_t length) : m_start(start), m_length(length) {}
    MappedBuffer(MappedBuffer &&other) noexcept;
    MappedBuffer &operator=(MappedBuffer &&) = delete;
    MappedBuffer(const MappedBuffer &) = delete;
    ~MappedBuffer();

    const uint8_t *data() const { return static_cast<const uint8_t *>(m_start); }
    size_t length() const { return m_length; }

private:
    void *m_start;
    size_t m_length;
};

// A buffer the camera has filled, until it is given back.
struct FilledBuffer {
    std::uint32_t index = 0;
    std::uint32_t flags = 0;
    timeval timestamp{};
    // What each plane holds, from its data offset to its last byte used.
    // Single-planar buffers have one plane.
    std::vector<std::span<const std::uint8_t>> planes;
};

// A running stream of mmap'd capture buffers, of either buffer type: started
// by start, stopped and released on every path by the destructor, also
// after a start that failed half-way.
class V4l2Stream {
public:
    static ErrorOr<std::unique_ptr<V4l2Stream>> start(const V4l2Device &device, v4l2_buf_type type,
                                                      unsigned bufferCount);
    ~V4l2Stream();

    // The next filled buffer, if one is ready: 0, EAGAIN, or the error.
    int dequeue(FilledBuffer &buffer) const;
    int enqueue(std::uint32_t index) const;
    // When it was started: just before VIDIOC_STREAMON.
    std::chrono::steady_clock::time_point startedAt() const { return m_startedAt; }

private:
    V4l2Stream(const V4l2Device &device, v4l2_buf_type type) : m_device(device), m_type(type) {}
    bool multiPlanar() const { return m_type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }

    const V4l2Device &m_device;
    const v4l2_buf_type m_type;
    std::vector<std::vector<MappedBuffer>> m_buffers; // each buffer's planes
    bool m_requested = false;
    bool m_streaming = false;
    std::chrono::steady_clock::time_point m_startedAt;
};
