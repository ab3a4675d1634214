/*
 * Writes a time as black and white blocks and reads it back from the middle of each block. paint()
 * and read() share withCheck(), blockWidth() and height(), so a change to the layout applies to
 * both.
 */
#include "capture/service/drivers/TimeStrip.h"

#include <cstring>

namespace TimeStrip {

namespace {

constexpr int columns = 32;
constexpr int rows = 2;

quint64 withCheck(qint64 ms)
{
    const auto time = quint64(ms) & 0xFFFF'FFFF'FFFFull;
    // The three 16-bit words of the time are XORed and inverted. Through the inversion an
    // all-black strip fails: time 0 needs the check 0xFFFF.
    const quint64 check = ~((time >> 32) ^ (time >> 16) ^ time) & 0xFFFF;
    return (time << 16) | check;
}

int blockWidth(int pictureWidth) { return pictureWidth / columns; }

} // namespace

// At a width of 640 the blocks are 20 wide and 10 high, so the strip takes 20 lines; narrow
// pictures keep 4 lines a block.
int height(int pictureWidth) { return rows * std::max(blockWidth(pictureWidth) / 2, 4); }

void paint(uint8_t *rgb, int lineSize, int width, qint64 msSinceEpoch)
{
    const quint64 bits = withCheck(msSinceEpoch);
    const int bw = blockWidth(width);
    const int bh = height(width) / rows;
    for (int row = 0; row < rows; ++row) {
        uint8_t *first = rgb + qsizetype(row) * bh * lineSize;
        // Black is laid down first, for the zero bits and for the columns left over when the width
        // is no multiple of 32.
        std::memset(first, 0, size_t(width) * 3);
        for (int column = 0; column < columns; ++column) {
            const int bit = 63 - (row * columns + column);
            if ((bits >> bit) & 1)
                std::memset(first + column * bw * 3, 0xFF, size_t(bw) * 3);
        }
        for (int y = 1; y < bh; ++y)
            std::memcpy(first + qsizetype(y) * lineSize, first, size_t(width) * 3);
    }
}

std::optional<qint64> read(const QImage &picture)
{
    const int bw = blockWidth(picture.width());
    const int bh = height(picture.width()) / rows;
    // Pictures narrower than 64 pixels are refused here, though paint() accepts them.
    if (bw < 2 || picture.height() < rows * bh)
        return std::nullopt;
    quint64 bits = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const QRgb centre = picture.pixel(column * bw + bw / 2, row * bh + bh / 2);
            bits = (bits << 1) | (qGray(centre) >= 128 ? 1 : 0);
        }
    // The shift leaves 48 bits, so the result is never negative.
    const auto ms = qint64(bits >> 16);
    if (withCheck(ms) != bits)
        return std::nullopt;
    return ms;
}

} // namespace TimeStrip
