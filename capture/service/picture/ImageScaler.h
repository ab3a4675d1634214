#pragma once

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/picture/Swscale.h"

#include <QImage>
#include <QSize>
#include <tuple>

// Converts and scales pictures with swscale, keeping one context for as long
// as the sizes and formats stay the same; Bayer pictures are demosaiced
// first. swscale is loaded by the first conversion that needs it (see
// Swscale.h). Not thread-safe: one per user.
class ImageScaler {
public:
    // Smooth for pictures that are kept; fast for a preview that is shown
    // thirty times a second and then gone.
    enum class Filter { Smooth, Fast };
    explicit ImageScaler(Filter filter = Filter::Smooth) : m_filter(filter) {}

    // Scales src into dst, whose size, format, colour range and buffers are set.
    bool scale(const AVFrame &src, AVFrame &dst, QString *error = nullptr);

    // The picture as a QImage of the given size, for painting; null where it
    // cannot be converted.
    QImage toImage(const AVFrame &src, QSize size);

private:
    using Key = std::tuple<int, int, int, bool, int, int, int, bool>;

    bool scale(const AVFrame &src, uint8_t *const dstData[], const int dstLinesize[], int dstWidth,
               int dstHeight, AVPixelFormat dstFormat, bool dstFullRange, QString *error);

    Filter m_filter;
    SwsContextPtr m_context;
    Key m_key{};
    AVFramePtr m_demosaiced; // a Bayer picture's colours, for swscale to scale
};
