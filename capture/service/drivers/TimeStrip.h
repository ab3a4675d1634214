#pragma once

#include <QImage>
#include <QtGlobal>
#include <cstdint>
#include <optional>

// A machine-readable strip across the top of a test picture that holds the
// time the picture was taken, so that a test or a benchmark can tell from a
// captured frame when it was taken.
//
// The strip is two rows of 32 black or white blocks: 48 bits of milliseconds
// since the epoch and a 16-bit check, most significant bit first, white for 1.
namespace TimeStrip {

// The height of the strip for a picture of this size.
int height(int pictureWidth);

// Paints the strip into the top rows of a packed 24-bit RGB picture.
void paint(uint8_t *rgb, int lineSize, int width, qint64 msSinceEpoch);

// Reads the time back from a picture, or nothing if the strip does not check.
std::optional<qint64> read(const QImage &picture);

} // namespace TimeStrip
