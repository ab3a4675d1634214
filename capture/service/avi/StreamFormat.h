#pragma once

#include <QByteArray>
#include <cstdint>

// What the capture file's stream header says about the encoded frames.
struct StreamFormat {
    int width = 0;
    int height = 0;
    std::uint32_t compression = 0; // a FourCC, or 0 for uncompressed RGB
    std::uint16_t bitCount = 24;
    QByteArray extradata; // codec data that follows the bitmap header
};

// One frame as the encoder gave it, ready for the file.
struct EncodedFrame {
    QByteArray data;
    bool keyFrame = true;
};

constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    return std::uint32_t(uint8_t(a)) | std::uint32_t(uint8_t(b)) << 8 | std::uint32_t(uint8_t(c)) << 16 |
           std::uint32_t(uint8_t(d)) << 24;
}
