#include "capture/service/drivers/V4l2Device.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

int xioctl(int fd, unsigned long request, void *argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

QString errorText(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

} // namespace

std::unique_ptr<V4l2Device> V4l2Device::open(const QString &path, QString *error)
{
    // Non-blocking, so that a dequeue never waits; the stream polls instead.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(path, errorText(errno));
        return nullptr;
    }
    return std::unique_ptr<V4l2Device>(new V4l2Device(std::move(fd), path));
}

int V4l2Device::queryCapabilities(v4l2_capability &capability) const
{
    capability = {};
    return xioctl(fd(), VIDIOC_QUERYCAP, &capability);
}

std::uint32_t V4l2Device::nodeCapabilities(const v4l2_capability &capability)
{
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
}

int V4l2Device::getFormat(v4l2_format &format) const { return xioctl(fd(), VIDIOC_G_FMT, &format); }
int V4l2Device::setFormat(v4l2_format &format) const { return xioctl(fd(), VIDIOC_S_FMT, &format); }
int V4l2Device::getParameters(v4l2_streamparm &parameters) const { return xioctl(fd(), VIDIOC_G_PARM, &parameters); }
int V4l2Device::setParameters(v4l2_streamparm &parameters) const { return xioctl(fd(), VIDIOC_S_PARM, &parameters); }
int V4l2Device::enumFormat(v4l2_fmtdesc &description) const { return xioctl(fd(), VIDIOC_ENUM_FMT, &description); }
int V4l2Device::enumFrameSizes(v4l2_frmsizeenum &size) const { return xioctl(fd(), VIDIOC_ENUM_FRAMESIZES, &size); }
int V4l2Device::enumFrameIntervals(v4l2_frmivalenum &interval) const
{
    return xioctl(fd(), VIDIOC_ENUM_FRAMEINTERVALS, &interval);
}
int V4l2Device::queryControl(v4l2_query_ext_ctrl &control) const
{
    return xioctl(fd(), VIDIOC_QUERY_EXT_CTRL, &control);
}
int V4l2Device::queryMenu(v4l2_querymenu &item) const { return xioctl(fd(), VIDIOC_QUERYMENU, &item); }

namespace {

// One control's current value, read or written through the extended
// control ioctls, which also carry 64-bit values.
int currentValueIoctl(int fd, unsigned long request, v4l2_ext_control &control)
{
    v4l2_ext_controls controls{};
    controls.which = V4L2_CTRL_WHICH_CUR_VAL;
    controls.count = 1;
    controls.controls = &control;
    return xioctl(fd, request, &controls);
}

} // namespace

int V4l2Device::getControl(std::uint32_t id, std::int64_t &value) const
{
    v4l2_ext_control control{};
    control.id = id;
    const int result = currentValueIoctl(fd(), VIDIOC_G_EXT_CTRLS, control);
    value = control.value64;
    return result;
}

int V4l2Device::setControl(std::uint32_t id, std::int64_t value) const
{
    v4l2_ext_control control{};
    control.id = id;
    control.value64 = value;
    return currentValueIoctl(fd(), VIDIOC_S_EXT_CTRLS, control);
}

MappedBuffer::MappedBuffer(MappedBuffer &&other) noexcept
    : m_start(std::exchange(other.m_start, MAP_FAILED)), m_length(std::exchange(other.m_length, 0))
{
}

MappedBuffer::~MappedBuffer()
{
    if (m_start != MAP_FAILED)
        ::munmap(m_start, m_length);
}

std::unique_ptr<V4l2Stream> V4l2Stream::start(const V4l2Device &device, unsigned bufferCount, QString *error)
{
    std::unique_ptr<V4l2Stream> stream(new V4l2Stream(device));
    const auto fail = [&](const char *what, int errorNumber) {
        if (error)
            *error = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), errorText(errorNumber));
        return nullptr;
    };

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int e = xioctl(device.fd(), VIDIOC_REQBUFS, &request))
        return fail("VIDIOC_REQBUFS", e);
    stream->m_requested = true;
    if (request.count < 2)
        return fail("VIDIOC_REQBUFS", ENOMEM);

    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (const int e = xioctl(device.fd(), VIDIOC_QUERYBUF, &buffer))
            return fail("VIDIOC_QUERYBUF", e);
        void *start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, device.fd(), buffer.m.offset);
        if (start == MAP_FAILED)
            return fail("mmap", errno);
        stream->m_buffers.emplace_back(start, buffer.length);
    }
    for (std::uint32_t i = 0; i < request.count; ++i)
        if (const int e = stream->enqueue(i))
            return fail("VIDIOC_QBUF", e);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int e = xioctl(device.fd(), VIDIOC_STREAMON, &type))
        return fail("VIDIOC_STREAMON", e);
    stream->m_streaming = true;
    return stream;
}

V4l2Stream::~V4l2Stream()
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_streaming)
        xioctl(m_device.fd(), VIDIOC_STREAMOFF, &type);
    // The buffers must be unmapped before the driver may free them.
    m_buffers.clear();
    if (m_requested) {
        v4l2_requestbuffers release{};
        release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        release.memory = V4L2_MEMORY_MMAP;
        xioctl(m_device.fd(), VIDIOC_REQBUFS, &release);
    }
}

int V4l2Stream::dequeue(v4l2_buffer &buffer) const
{
    buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    return xioctl(m_device.fd(), VIDIOC_DQBUF, &buffer);
}

int V4l2Stream::enqueue(std::uint32_t index) const
{
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return xioctl(m_device.fd(), VIDIOC_QBUF, &buffer);
}
