#pragma once

#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/StampFont.h"

#include <QRect>
#include <QString>
#include <memory>
#include <optional>

// The date and time a frame was taken, drawn into its picture: local time as
// YYYY-MM-DD HH:MM:SS, white on a dark box in the bottom right corner. The
// text grows with the picture's height, and never gets smaller than stays
// readable at 120 lines, unless the picture is too narrow for it.
//
// Only the box's pixels are touched, in the picture's own format: the box is
// drawn once a second as a small RGB image, converted to that format, and
// copied in. The text is drawn through FreeType (StampFont), so a program
// with no GUI application stamps as the window does. Not thread-safe: one
// per user.
class TimeStamp {
public:
    // The text for a time.
    static QString text(qint64 msSinceEpoch);

    // Where the box goes in a picture of this size and format, on whole
    // chroma samples; empty when the picture has no room for it.
    QRect box(int width, int height, AVPixelFormat format);

    // Draws the stamp into a picture. False, with the reason in *error, for
    // a format it cannot draw in (a palette, Bayer or bit-packed one), which
    // is left as it was, or where swscale does not load.
    bool draw(AVFrame &picture, qint64 msSinceEpoch, QString *error = nullptr);

    // The same for a copy of the rows the box covers: rows holds the
    // picture's rows from firstRow on, at the picture's width and format, and
    // the box is placed as in the whole picture of pictureHeight rows.
    bool drawIntoRows(AVFrame &rows, int firstRow, int pictureHeight, qint64 msSinceEpoch, QString *error = nullptr);

private:
    // What stays the same while the picture keeps its size and format.
    struct Layout {
        int width = 0;
        int height = 0;
        int format = -1;
        QRect box;
        int pixels = 0; // the text's size
        int padding = 0;
    };

    const Layout &layout(int width, int height, AVPixelFormat format);
    // Makes m_converted show the text in the picture's format and range.
    bool convert(const QString &text, int colourRange);

    std::unique_ptr<StampFont> m_font; // once the first stamp is laid out
    QString m_fontProblem;             // why there is none
    std::optional<Layout> m_layout;
    AVFramePtr m_converted; // the box in the picture's format, or null
    QString m_text;         // what m_converted shows
    int m_colourRange = -1; // and in which range
    ImageScaler m_scaler;
};
