#pragma once

#include <QString>

// How large and how faithful a Motion JPEG file is against the raw 24-bit RGB
// frames it was made from: the encoded bytes per frame (the stream's packets,
// not the container) and PSNR of the luma over every frame, from the file's
// own decoded Y plane against the source's luma, 0.299 R + 0.587 G + 0.114 B
// in full range, unrounded, so that neither encoder's colour conversion is
// the reference. PSNR-UV likewise: the source's full-range BT.601 Cb and Cr
// at every pixel against the file's chroma brought up to the full size as a
// JPEG decoder does (centred samples, linear between them), both planes'
// squared errors together.
struct VideoQuality {
    QString error; // empty when every frame decoded
    int frames = 0;
    double bytesPerFrame = 0;
    double psnrY = 0; // dB, from the mean squared error over all frames
    double psnrUV = 0;
};

VideoQuality measureQuality(const QString &avi, const QString &raw, int width, int height);
