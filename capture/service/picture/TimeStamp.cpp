/*
 * Stamps a frame by keeping a small ready-made box of text in the picture's own pixel format and
 * copying its bytes in, plane by plane. Drawing first gets the cached layout for the picture's
 * size and format, then has the text rendered and converted if the cached box shows another second
 * or colour range, then copies. The order matters: conversion takes the box, text size and padding
 * from the layout, and a new layout throws the converted box away.
 */
#include "capture/service/picture/TimeStamp.h"

#include "base/Failure.h"
#include "capture/service/picture/Avutil.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <cstring>

namespace {

// The text's height in pixels is the picture's height over this, but never
// less than smallestPixels, the size still read easily at 120 lines.
constexpr int heightsPerText = 30;
constexpr int smallestPixels = 12;
// Below this, a picture too narrow for the text gets none.
constexpr int tiniestPixels = 6;

bool canDrawInto(const Swscale &sws, AVPixelFormat format)
{
    // The copy works on whole bytes of planes in memory, so formats with palette indices, pixels
    // packed below a byte, a Bayer mosaic or hardware surfaces are turned away before swscale is
    // asked.
    const AVPixFmtDescriptor *d = avutil().pixFmtDescGet(format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER |
                           AV_PIX_FMT_FLAG_HWACCEL)))
        return false;
    return sws.isSupportedOutput(format) > 0;
}

int alignDown(int value, int step) { return value / step * step; }
int alignUp(int value, int step) { return (value + step - 1) / step * step; }

// The widest the text can be at the font's size: every digit as wide as the widest.
int textWidth(const StampFont &font)
{
    // Measures at the size last set on the font, so setPixelSize() comes first. Fitting the widest
    // digit keeps the box from changing size as the time runs.
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (font.advance(QString(QChar(digit))) > font.advance(QString(widest)))
            widest = QChar(digit);
    QString sample = QStringLiteral("0000-00-00 00:00:00");
    sample.replace(u'0', widest);
    return font.advance(sample);
}

} // namespace

QString TimeStamp::text(qint64 msSinceEpoch)
{
    // Its 19 characters match the sample that textWidth() measures; a longer pattern here would
    // outgrow the box.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

const TimeStamp::Layout &TimeStamp::layout(int width, int height, AVPixelFormat format)
{
    if (m_layout && m_layout->width == width && m_layout->height == height && m_layout->format == format)
        return *m_layout;
    // convert() compares only text and range, so a box left from the old size or format would pass
    // for current.
    m_converted.reset();
    m_text.clear();
    Layout l;
    l.width = width;
    l.height = height;
    l.format = format;
    // A failed open leaves its reason in m_fontProblem, which keeps later layouts from searching
    // again.
    if (!m_font && m_fontProblem.isEmpty())
        m_font = StampFont::open(&m_fontProblem);
    const AVPixFmtDescriptor *d = avutil().pixFmtDescGet(format);
    if (m_font && d && width > 0 && height > 0) {
        // Whole chroma samples, so that the box's colours stay its own.
        const int stepX = 1 << d->log2_chroma_w, stepY = 1 << d->log2_chroma_h;
        // Starts at 36 for 1080 lines, and at 12 for 240, where 240 / 30 gives only 8. It shrinks
        // a pixel at a time until the box fits; if none does, the box stays empty.
        for (int pixels = std::max(smallestPixels, height / heightsPerText); pixels >= tiniestPixels; --pixels) {
            m_font->setPixelSize(pixels);
            const int padding = std::max(2, pixels / 4);
            // With 4:2:0 the step is 2: a text of 235 and padding of 9 make 253, widened to 254.
            // In a 1920-pixel row, x is then 1657, moved down to 1656.
            const int boxWidth = alignUp(textWidth(*m_font) + 2 * padding, stepX);
            const int boxHeight = alignUp(m_font->capHeight() + 2 * padding, stepY);
            // As far from the edges as the text is from the box's.
            const int x = alignDown(width - padding - boxWidth, stepX);
            const int y = alignDown(height - padding - boxHeight, stepY);
            if (x >= 0 && y >= 0) {
                l.box = QRect(x, y, boxWidth, boxHeight);
                l.pixels = pixels;
                l.padding = padding;
                break;
            }
        }
    }
    m_layout = l;
    return *m_layout;
}

QRect TimeStamp::box(int width, int height, AVPixelFormat format) { return layout(width, height, format).box; }

bool TimeStamp::convert(const QString &text, int colourRange)
{
    if (m_converted && text == m_text && colourRange == m_colourRange)
        return true;
    // Needs a layout with a font and a box that is not empty, which drawIntoRows() checks before
    // calling.
    const Layout &l = *m_layout;
    QImage image(l.box.size(), QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    m_font->setPixelSize(l.pixels);
    // The box was sized for the widest digits, so the slack of narrower ones is split between both
    // sides.
    const int left = (l.box.width() - m_font->advance(text)) / 2;
    m_font->draw(image, QPoint(left, l.padding + m_font->capHeight()), text);

    // This frame only borrows the image's pixels, so the image has to live until the scaling is
    // done.
    AVFramePtr source(avutil().frameAlloc());
    if (!m_converted)
        m_converted = allocatePicture(l.box.width(), l.box.height(), AVPixelFormat(l.format));
    if (!source || !m_converted)
        return false;
    // QImage's RGB32 is FFmpeg's: a native-endian 32-bit 0xffRRGGBB.
    source->data[0] = image.bits();
    source->linesize[0] = int(image.bytesPerLine());
    source->width = image.width();
    source->height = image.height();
    source->format = AV_PIX_FMT_RGB32;
    m_converted->color_range = AVColorRange(colourRange);
    if (!m_scaler.scale(*source, *m_converted)) {
        // Dropped so that the next call converts again, rather than matching the old text against
        // a half-written box.
        m_converted.reset();
        return false;
    }
    m_text = text;
    m_colourRange = colourRange;
    return true;
}

bool TimeStamp::draw(AVFrame &picture, qint64 msSinceEpoch, QString *error)
{
    return drawIntoRows(picture, 0, picture.height, msSinceEpoch, error);
}

bool TimeStamp::drawIntoRows(AVFrame &rows, int firstRow, int pictureHeight, qint64 msSinceEpoch, QString *error)
{
    const QString cannot = QStringLiteral("Cannot draw the time stamp");
    const Swscale *sws = swscale(error);
    if (!sws)
        return false;
    const auto format = AVPixelFormat(rows.format);
    if (!canDrawInto(*sws, format))
        return fail(error, cannot);
    const QRect box = layout(rows.width, pictureHeight, format).box;
    // Tested before the empty box, since a missing font leaves the box empty too and would
    // otherwise count as success.
    if (!m_font)
        return fail(error, QStringLiteral("%1: %2").arg(cannot, m_fontProblem));
    if (box.isEmpty())
        return true; // no room for it
    // From picture rows to rows of this buffer: a box at 1040 with firstRow 1000 starts at row 40,
    // and must end within the buffer.
    const int top = box.top() - firstRow;
    if (top < 0 || top + box.height() > rows.height)
        return fail(error, cannot);
    if (!convert(text(msSinceEpoch), rows.color_range))
        return fail(error, cannot);

    const Avutil &av = avutil();
    const AVPixFmtDescriptor *d = av.pixFmtDescGet(format);
    const int planes = av.pixFmtCountPlanes(format);
    for (int p = 0; p < planes; ++p) {
        // Planes 1 and 2 hold chroma and may have fewer rows; luma and an alpha plane have them
        // all.
        const bool chroma = p == 1 || p == 2;
        const int shiftY = chroma ? d->log2_chroma_h : 0;
        // Bytes of the plane's row before the box, and in it.
        const int before = av.imageGetLinesize(format, box.left(), p);
        const int inside = av.imageGetLinesize(format, box.width(), p);
        if (before < 0 || inside <= 0)
            return fail(error, cannot);
        const int count = AV_CEIL_RSHIFT(box.height(), shiftY);
        // Row 40 of luma is row 20 of 4:2:0 chroma. The shift drops any remainder, so firstRow has
        // to lie on a whole chroma row, as the box does.
        uint8_t *to = rows.data[p] + qsizetype(top >> shiftY) * rows.linesize[p] + before;
        const uint8_t *from = m_converted->data[p];
        for (int r = 0; r < count; ++r)
            std::memcpy(to + qsizetype(r) * rows.linesize[p], from + qsizetype(r) * m_converted->linesize[p],
                        size_t(inside));
    }
    return true;
}
