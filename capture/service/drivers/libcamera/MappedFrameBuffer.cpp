/*
 * Maps the dma-buf files behind a libcamera frame buffer and hands a reader its picture as one run
 * of bytes. The constructor maps them and finds out whether the planes adjoin; read() then passes
 * on the mapping itself or joins the planes in a buffer kept between calls. The pointer a reader
 * gets is good only during its call, as the cache bracket closes right after. The frame buffer is
 * held by reference and must outlive this object.
 */
#include "capture/service/drivers/libcamera/MappedFrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <libcamera/framebuffer.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

// Brackets CPU reads of a dma-buf, so that caches hold what the device wrote.
// Buffers without cache maintenance accept and ignore it.
void syncForReading(int fd, bool start)
{
    dma_buf_sync sync{};
    sync.flags = (start ? DMA_BUF_SYNC_START : DMA_BUF_SYNC_END) | DMA_BUF_SYNC_READ;
    ::ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
}

} // namespace

MappedFrameBuffer::MappedFrameBuffer(const libcamera::FrameBuffer &buffer) : m_buffer(buffer)
{
    const std::vector<libcamera::FrameBuffer::Plane> &planes = buffer.planes();
    if (planes.empty())
        return;
    // Each file is mapped once, far enough for every plane in it.
    for (const libcamera::FrameBuffer::Plane &plane : planes) {
        const int fd = plane.fd.get();
        if (fd < 0 || plane.offset == libcamera::FrameBuffer::Plane::kInvalidOffset)
            return;
        // The mapping starts at the file's beginning, since mmap wants page-aligned offsets and a
        // plane's may not be. Planes of 307200 bytes at 0 and 153600 at 307200 in one file share a
        // mapping of 460800.
        const size_t end = size_t(plane.offset) + plane.length;
        auto mapping = std::find_if(m_mappings.begin(), m_mappings.end(), [fd](const Mapping &m) { return m.fd == fd; });
        if (mapping == m_mappings.end())
            m_mappings.push_back({fd, nullptr, end});
        else
            mapping->length = std::max(mapping->length, end);
    }
    for (Mapping &mapping : m_mappings) {
        void *address = ::mmap(nullptr, mapping.length, PROT_READ, MAP_SHARED, mapping.fd, 0);
        // The buffer stays invalid; the destructor unmaps what was mapped so far and passes over
        // the addresses still null.
        if (address == MAP_FAILED)
            return;
        mapping.address = address;
    }
    for (const libcamera::FrameBuffer::Plane &plane : planes) {
        const int fd = plane.fd.get();
        const auto &mapping = *std::find_if(m_mappings.begin(), m_mappings.end(), [fd](const Mapping &m) { return m.fd == fd; });
        m_planes.push_back({static_cast<const std::uint8_t *>(mapping.address) + plane.offset, plane.length, fd});
    }
    // A gap between two planes, or planes in reverse order, is enough to make read() copy.
    for (size_t i = 1; i < m_planes.size(); ++i)
        if (m_planes[i].data != m_planes[i - 1].data + m_planes[i - 1].length)
            m_contiguous = false;
    m_valid = true;
}

MappedFrameBuffer::~MappedFrameBuffer()
{
    for (const Mapping &mapping : m_mappings)
        if (mapping.address)
            ::munmap(mapping.address, mapping.length);
}

void MappedFrameBuffer::read(const std::function<void(const std::uint8_t *, size_t)> &use)
{
    if (!m_valid)
        return;
    const libcamera::FrameMetadata &metadata = m_buffer.metadata();
    // The filled size is capped at the plane's length, so that reading stays inside the mapping; a
    // plane without metadata counts as full.
    const auto used = [&](size_t i) {
        return i < metadata.planes().size() ? std::min<size_t>(metadata.planes()[i].bytesused, m_planes[i].length)
                                            : m_planes[i].length;
    };
    for (const Mapping &mapping : m_mappings)
        syncForReading(mapping.fd, true);
    if (m_contiguous) {
        // Whole planes before the last, then as much of the last as is filled.
        const size_t last = m_planes.size() - 1;
        use(m_planes[0].data, size_t(m_planes[last].data - m_planes[0].data) + used(last));
    } else {
        // Clearing keeps the capacity, so later frames of the same size are joined without
        // allocating.
        m_joined.clear();
        for (size_t i = 0; i < m_planes.size(); ++i)
            m_joined.insert(m_joined.end(), m_planes[i].data, m_planes[i].data + used(i));
        use(m_joined.data(), m_joined.size());
    }
    for (const Mapping &mapping : m_mappings)
        syncForReading(mapping.fd, false);
}
