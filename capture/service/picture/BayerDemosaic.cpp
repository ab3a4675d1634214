#include "capture/service/picture/BayerDemosaic.h"

#include <algorithm>

namespace {

// What a sensor site measured, and so which neighbours give the other two
// colours. Green sites differ by the colour beside them in their row.
enum class Site { Red, Blue, GreenInRedRow, GreenInBlueRow };

// Where the red site sits in the pattern's 2 x 2 cell; blue is diagonal to it.
struct RedAt {
    int x, y;
};

RedAt redAt(int format)
{
    switch (format) {
    case AV_PIX_FMT_BAYER_RGGB8: return {0, 0};
    case AV_PIX_FMT_BAYER_GRBG8: return {1, 0};
    case AV_PIX_FMT_BAYER_GBRG8: return {0, 1};
    default: return {1, 1}; // BGGR
    }
}

Site siteAt(RedAt red, int x, int y)
{
    const bool redRow = (y & 1) == red.y;
    const bool redColumn = (x & 1) == red.x;
    if (redRow)
        return redColumn ? Site::Red : Site::GreenInRedRow;
    return redColumn ? Site::GreenInBlueRow : Site::Blue;
}

// A row or column index past an edge, mirrored about the edge pixel: the
// mirror of a site measured the same colour, since the pattern repeats
// every two pixels.
int mirrored(int i, int size)
{
    if (i < 0)
        i = -i;
    if (i >= size)
        i = 2 * (size - 1) - i;
    return std::clamp(i, 0, size - 1);
}

uint8_t mean2(int a, int b) { return uint8_t((a + b + 1) >> 1); }
uint8_t mean4(int a, int b, int c, int d) { return uint8_t((a + b + c + d + 2) >> 2); }

// The pixel in column x of row, with up and down the rows around it and l
// and r the columns beside it.
inline void interpolate(Site site, const uint8_t *up, const uint8_t *row, const uint8_t *down, int l, int x, int r,
                        uint8_t *out)
{
    switch (site) {
    case Site::Red:
    case Site::Blue: {
        const uint8_t own = row[x];
        const uint8_t diagonal = mean4(up[l], up[r], down[l], down[r]);
        out[0] = site == Site::Red ? own : diagonal;
        out[1] = mean4(row[l], row[r], up[x], down[x]);
        out[2] = site == Site::Red ? diagonal : own;
        break;
    }
    case Site::GreenInRedRow:
        out[0] = mean2(row[l], row[r]);
        out[1] = row[x];
        out[2] = mean2(up[x], down[x]);
        break;
    case Site::GreenInBlueRow:
        out[0] = mean2(up[x], down[x]);
        out[1] = row[x];
        out[2] = mean2(row[l], row[r]);
        break;
    }
}

const uint8_t *line(const AVFrame &bayer, int y) { return bayer.data[0] + qsizetype(y) * bayer.linesize[0]; }

// The columns between the edge ones, two at a time: with each site's kind
// known to the compiler, a pixel is a few adds and no branch.
template <Site Even, Site Odd>
void inner(const uint8_t *up, const uint8_t *row, const uint8_t *down, int width, uint8_t *out)
{
    int x = 1;
    if (x < width - 1) {
        interpolate(Odd, up, row, down, x - 1, x, x + 1, out + 3 * x);
        ++x;
    }
    for (; x + 1 < width - 1; x += 2) {
        interpolate(Even, up, row, down, x - 1, x, x + 1, out + 3 * x);
        interpolate(Odd, up, row, down, x, x + 1, x + 2, out + 3 * (x + 1));
    }
    if (x < width - 1)
        interpolate(Even, up, row, down, x - 1, x, x + 1, out + 3 * x);
}

using Inner = void (*)(const uint8_t *, const uint8_t *, const uint8_t *, int, uint8_t *);

Inner innerFor(Site even)
{
    switch (even) {
    case Site::Red: return inner<Site::Red, Site::GreenInRedRow>;
    case Site::GreenInRedRow: return inner<Site::GreenInRedRow, Site::Red>;
    case Site::GreenInBlueRow: return inner<Site::GreenInBlueRow, Site::Blue>;
    case Site::Blue: return inner<Site::Blue, Site::GreenInBlueRow>;
    }
    return nullptr;
}

} // namespace

namespace BayerDemosaic {

bool isBayer(int format)
{
    switch (format) {
    case AV_PIX_FMT_BAYER_BGGR8:
    case AV_PIX_FMT_BAYER_GBRG8:
    case AV_PIX_FMT_BAYER_GRBG8:
    case AV_PIX_FMT_BAYER_RGGB8: return true;
    default: return false;
    }
}

void toRgb(const AVFrame &bayer, uint8_t *rgb, int rgbLineSize)
{
    const RedAt red = redAt(bayer.format);
    const int w = bayer.width, h = bayer.height;
    for (int y = 0; y < h; ++y) {
        const uint8_t *up = line(bayer, mirrored(y - 1, h));
        const uint8_t *row = line(bayer, y);
        const uint8_t *down = line(bayer, mirrored(y + 1, h));
        uint8_t *out = rgb + qsizetype(y) * rgbLineSize;
        const Site sites[2] = {siteAt(red, 0, y), siteAt(red, 1, y)};
        // The edge columns mirror; those between need no bounds.
        interpolate(sites[0], up, row, down, mirrored(-1, w), 0, mirrored(1, w), out);
        innerFor(sites[0])(up, row, down, w, out);
        if (w > 1)
            interpolate(sites[(w - 1) & 1], up, row, down, w - 2, w - 1, mirrored(w, w), out + 3 * (w - 1));
    }
}

void pixel(const AVFrame &bayer, int x, int y, uint8_t rgb[3])
{
    const int w = bayer.width, h = bayer.height;
    interpolate(siteAt(redAt(bayer.format), x, y), line(bayer, mirrored(y - 1, h)), line(bayer, y),
                line(bayer, mirrored(y + 1, h)), mirrored(x - 1, w), x, mirrored(x + 1, w), rgb);
}

} // namespace BayerDemosaic
