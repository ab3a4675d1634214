/*
 * Wraps a V4L2 device node and its memory-mapped capture stream. V4l2Device opens the node without
 * blocking and passes queries and settings to the driver as ioctls, whose result is 0 or an error
 * number. V4l2Stream::start asks for buffers, maps them, queues them all and only then turns
 * streaming on; after that, a buffer goes round from dequeue to the reader and back through
 * enqueue. The stream's destructor undoes the same steps in reverse, also for a start that failed
 * halfway, so the device's descriptor must stay open until the stream is gone.
 */
#include "capture/service/drivers/V4l2Device.h"

#include "base/ErrnoText.h"
#include "base/Ioctl.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The driver's fixed-size fields need not end in a zero byte when full, so the length is bounded
// by the field.
QString text(const __u8 *bytes, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes),
                             qsizetype(strnlen(reinterpret_cast<const char *>(bytes), size)));
}

// A part of an identity, kept to one line of plain text.
QString identityPart(QString part)
{
    // identity joins its parts with commas, so a comma inside a part must not look like a
    // separator: "Cam, HD[2]" becomes "Cam_ HD_2_".
    for (QChar &c : part)
        if (c.category() == QChar::Other_Control || c == u'[' || c == u']' || c == u',')
            c = u'_';
    return part.simplified();
}

// The USB serial number of the camera a device node belongs to, if it has
// one: the serial attribute of the USB device above the node's interface.
QString usbSerial(int fd)
{
    // Asks the open descriptor rather than the path, so the answer is about the node really in
    // use. Its device number leads to the sysfs folder.
    struct stat node {};
    if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    QString folder = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2/device")
                                   .arg(major(node.st_rdev))
                                   .arg(minor(node.st_rdev)))
                         .canonicalFilePath();
    // The node's device is the USB interface; the USB device is one or two
    // levels up, and no camera sits deeper than that below a USB device.
    for (int level = 0; level < 4 && folder.startsWith(QLatin1String("/sys/devices/")); ++level) {
        // Only a USB device's folder has idVendor; its interfaces do not.
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            QFile serial(folder + QStringLiteral("/serial"));
            // A device without a serial number ends the search here. Climbing on would reach the
            // hub above it and could return the hub's serial.
            if (!serial.open(QIODevice::ReadOnly))
                return {};
            // Sysfs ends the attribute with a newline, which trimmed takes off.
            return QString::fromUtf8(serial.read(256)).trimmed();
        }
        folder = QFileInfo(folder).path();
    }
    return {};
}

} // namespace

// Why a user may not open a node, and what to do about it. Cameras belong
// to a group (video on most systems) whose members may use them.
QString permissionText(const QString &path)
{
    // The fallback when the node cannot be examined, belongs to root's group or gives its group no
    // rights; joining such a group would not help.
    QString group = QStringLiteral("video");
    struct stat node {};
    if (::stat(QFile::encodeName(path).constData(), &node) == 0 && node.st_gid != 0 && (node.st_mode & S_IRWXG))
        if (const ::group *owner = ::getgrgid(node.st_gid))
            group = QString::fromLocal8Bit(owner->gr_name);
    // Without a password entry the text keeps $USER, which the shell fills in when the command is
    // pasted.
    const ::passwd *user = ::getpwuid(::getuid());
    const QString name = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("$USER");
    // One arg call fills in all three, so a "%1" inside a path is not replaced in turn.
    return QStringLiteral("Permission denied: only members of the %1 group may open %2. "
                          "Join it (sudo usermod -aG %1 %3) and log in again.")
        .arg(group, path, name);
}

ErrorOr<std::unique_ptr<V4l2Device>> V4l2Device::open(const QString &path)
{
    // Non-blocking, so that a dequeue never waits; the stream polls instead.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Saved first, since the calls that build the message may change errno.
        const int e = errno;
        if (e == EACCES || e == EPERM)
            return Error::fromErrnoWithText(e, permissionText(path));
        return Error::fromErrno(e, QStringLiteral("Cannot open %1").arg(path));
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
    // capabilities covers the whole physical device, device_caps this node alone. A webcam's
    // metadata node can show video capture in the first but not in the second, so the second is
    // used where the driver fills it in.
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
}

std::optional<v4l2_buf_type> V4l2Device::captureType(std::uint32_t nodeCapabilities)
{
    // A node that offers both kinds is used as single-planar. Nodes that only put out video or
    // carry metadata give nothing.
    if (nodeCapabilities & V4L2_CAP_VIDEO_CAPTURE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (nodeCapabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    return std::nullopt;
}

QString V4l2Device::identity(const v4l2_capability &capability) const
{
    // Reads like "uvcvideo, HD Camera, usb-0000:00:14.0-1, serial 1234", the last part only where
    // there is a serial. The bus position is included, so a USB camera moved to another port gets
    // another identity.
    QStringList parts{identityPart(text(capability.driver, sizeof capability.driver)),
                      identityPart(text(capability.card, sizeof capability.card)),
                      identityPart(text(capability.bus_info, sizeof capability.bus_info))};
    if (const QString serial = identityPart(usbSerial(fd())); !serial.isEmpty())
        parts << QStringLiteral("serial ") + serial;
    return parts.join(QStringLiteral(", "));
}

// The caller fills in the buffer type first, here and in the other format and parameter calls.
int V4l2Device::getFormat(v4l2_format &format) const { return xioctl(fd(), VIDIOC_G_FMT, &format); }
// The driver may change the request to what it can do and writes that back, so success does not
// mean the format asked for; the caller reads the structure again.
int V4l2Device::setFormat(v4l2_format &format) const { return xioctl(fd(), VIDIOC_S_FMT, &format); }
int V4l2Device::getParameters(v4l2_streamparm &parameters) const { return xioctl(fd(), VIDIOC_G_PARM, &parameters); }
int V4l2Device::setParameters(v4l2_streamparm &parameters) const { return xioctl(fd(), VIDIOC_S_PARM, &parameters); }
// For the enumerating calls the caller counts index up from 0 until the driver answers EINVAL.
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
// A menu may have gaps: an error for one index does not mean that the later ones are missing.
int V4l2Device::queryMenu(v4l2_querymenu &item) const { return xioctl(fd(), VIDIOC_QUERYMENU, &item); }

namespace {

// One control's current value, read or written through the extended
// control ioctls, which also carry 64-bit values.
int currentValueIoctl(int fd, unsigned long request, v4l2_ext_control &control)
{
    // controls only points at the caller's control, so a read leaves the value there.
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
    // Written even when the ioctl fails, so it has a meaning only with a result of 0.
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

// The source is left holding MAP_FAILED, so the memory is unmapped once. The vectors in V4l2Stream
// rely on this when they grow and move their buffers.
MappedBuffer::MappedBuffer(MappedBuffer &&other) noexcept
    : m_start(std::exchange(other.m_start, MAP_FAILED)), m_length(std::exchange(other.m_length, 0))
{
}

MappedBuffer::~MappedBuffer()
{
    if (m_start != MAP_FAILED)
        ::munmap(m_start, m_length);
}

ErrorOr<std::unique_ptr<V4l2Stream>> V4l2Stream::start(const V4l2Device &device, v4l2_buf_type type,
                                                       unsigned bufferCount)
{
    // Created before the first ioctl, so every early return below runs the destructor, which
    // releases what has been set up by then.
    std::unique_ptr<V4l2Stream> stream(new V4l2Stream(device, type));
    const auto fail = [](const char *what, int errorNumber) {
        return Error::fromErrno(errorNumber, QStringLiteral("%1 failed").arg(QLatin1String(what)));
    };

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int e = xioctl(device.fd(), VIDIOC_REQBUFS, &request))
        return fail("VIDIOC_REQBUFS", e);
    // Set before the count is checked, so that buffers already granted are given back when there
    // are too few.
    stream->m_requested = true;
    // The driver may grant another number than asked for, and the loops below follow its count: 3
    // granted for 4 is fine. With a single buffer, the driver would have none to fill while that
    // one is read.
    if (request.count < 2)
        return fail("VIDIOC_REQBUFS", ENOMEM);

    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
        v4l2_buffer buffer{};
        buffer.type = type;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        // m is a union: a multi-planar buffer points to the plane array, a single-planar one holds
        // its offset there. length goes in as the size of the array and comes back as the number
        // of planes.
        if (stream->multiPlanar()) {
            buffer.m.planes = planes;
            buffer.length = VIDEO_MAX_PLANES;
        }
        if (const int e = xioctl(device.fd(), VIDIOC_QUERYBUF, &buffer))
            return fail("VIDIOC_QUERYBUF", e);
        std::vector<MappedBuffer> &mapped = stream->m_buffers.emplace_back();
        const std::uint32_t count = stream->multiPlanar() ? std::min<std::uint32_t>(buffer.length, VIDEO_MAX_PLANES) : 1;
        for (std::uint32_t p = 0; p < count; ++p) {
            const size_t length = stream->multiPlanar() ? planes[p].length : buffer.length;
            const off_t offset = stream->multiPlanar() ? off_t(planes[p].m.mem_offset) : off_t(buffer.m.offset);
            void *start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, device.fd(), offset);
            if (start == MAP_FAILED)
                return fail("mmap", errno);
            // Handed to the stream at once, so a failure at a later plane still unmaps this one.
            mapped.emplace_back(start, length);
        }
    }
    // After all the mapping, because enqueue takes the number of planes from m_buffers.
    for (std::uint32_t i = 0; i < request.count; ++i)
        if (const int e = stream->enqueue(i))
            return fail("VIDIOC_QBUF", e);
    int streamType = type;
    // Taken before the call, so the time the driver needs to start the camera counts as part of
    // the start.
    stream->m_startedAt = std::chrono::steady_clock::now();
    if (const int e = xioctl(device.fd(), VIDIOC_STREAMON, &streamType)) {
        // The formats along the node's media pipeline do not match: it has
        // not been set up for this node.
        if (e == EPIPE)
            return Error::fromErrnoWithText(
                e, QStringLiteral("VIDIOC_STREAMON failed: %1: its media pipeline is not set up for it "
                                  "(libcamera lists the camera by its sensor; media-ctl sets a pipeline up by hand)")
                       .arg(errnoText(e)));
        return fail("VIDIOC_STREAMON", e);
    }
    stream->m_streaming = true;
    return stream;
}

V4l2Stream::~V4l2Stream()
{
    int type = m_type;
    // Stopping first takes all buffers back from the driver, so it no longer writes into them when
    // they are unmapped.
    if (m_streaming)
        xioctl(m_device.fd(), VIDIOC_STREAMOFF, &type);
    // The buffers must be unmapped before the driver may free them.
    m_buffers.clear();
    if (m_requested) {
        // The count stays 0, which asks the driver to free its buffers.
        v4l2_requestbuffers release{};
        release.type = m_type;
        release.memory = V4L2_MEMORY_MMAP;
        xioctl(m_device.fd(), VIDIOC_REQBUFS, &release);
    }
}

int V4l2Stream::dequeue(FilledBuffer &filled) const
{
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer buffer{};
    buffer.type = m_type;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (multiPlanar()) {
        buffer.m.planes = planes;
        buffer.length = VIDEO_MAX_PLANES;
    }
    // With no frame ready this returns EAGAIN at once, as the node is open non-blocking. After a
    // success the buffer is out of the driver's hands until enqueue returns it.
    if (const int e = xioctl(m_device.fd(), VIDIOC_DQBUF, &buffer))
        return e;
    filled.index = buffer.index;
    filled.flags = buffer.flags;
    filled.timestamp = buffer.timestamp;
    filled.planes.clear();
    if (buffer.index >= m_buffers.size())
        return EINVAL;
    const std::vector<MappedBuffer> &mapped = m_buffers[buffer.index];
    if (!multiPlanar()) {
        const MappedBuffer &only = mapped.front();
        // bytesused comes from the driver, so it is limited to what is mapped.
        filled.planes.emplace_back(only.data(), std::min<size_t>(buffer.bytesused, only.length()));
        return 0;
    }
    for (std::uint32_t p = 0; p < buffer.length && p < mapped.size(); ++p) {
        const MappedBuffer &plane = mapped[p];
        // bytesused counts from the start of the plane and includes data_offset: 1000 used with an
        // offset of 64 gives 936 bytes from byte 64. An offset beyond the end gives an empty
        // plane.
        const size_t end = std::min<size_t>(planes[p].bytesused, plane.length());
        const size_t begin = std::min<size_t>(planes[p].data_offset, end);
        filled.planes.emplace_back(plane.data() + begin, end - begin);
    }
    return 0;
}

int V4l2Stream::enqueue(std::uint32_t index) const
{
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer buffer{};
    buffer.type = m_type;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (multiPlanar()) {
        buffer.m.planes = planes;
        // An index out of range must not reach into m_buffers; it goes on with one plane, and the
        // driver refuses it.
        buffer.length = index < m_buffers.size() ? std::uint32_t(m_buffers[index].size()) : 1;
    }
    return xioctl(m_device.fd(), VIDIOC_QBUF, &buffer);
}
