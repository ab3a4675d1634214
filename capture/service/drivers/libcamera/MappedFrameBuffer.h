#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace libcamera {
class FrameBuffer;
}

// A libcamera frame buffer mapped for reading, each of its dma-buf files
// once. The frame decoder wants a picture's planes one after the other in
// memory, as one V4L2 buffer holds them; where the planes lie apart, they
// are copied together.
//
// Used by one thread at a time.
class MappedFrameBuffer {
public:
    explicit MappedFrameBuffer(const libcamera::FrameBuffer &buffer);
    ~MappedFrameBuffer();
    MappedFrameBuffer(const MappedFrameBuffer &) = delete;
    MappedFrameBuffer &operator=(const MappedFrameBuffer &) = delete;

    bool isValid() const { return m_valid; }
    // Whether its planes lie one after the other, so that reading copies
    // nothing.
    bool isContiguous() const { return m_contiguous; }

    // Hands the picture the buffer holds now, as far as its planes are
    // filled, to use; nothing if the buffer could not be mapped.
    void read(const std::function<void(const std::uint8_t *data, size_t size)> &use);

private:
    struct Mapping {
        int fd = -1;
        void *address = nullptr;
        size_t length = 0;
    };
    struct Plane {
        const std::uint8_t *data = nullptr;
        size_t length = 0;
        int fd = -1;
    };

    const libcamera::FrameBuffer &m_buffer;
    std::vector<Mapping> m_mappings;
    std::vector<Plane> m_planes;
    bool m_contiguous = true;
    bool m_valid = false;
    std::vector<std::uint8_t> m_joined;
};
