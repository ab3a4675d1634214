#pragma once

#include <QImage>
#include <QRect>
#include <QString>

// Bright enough to be the time stamp's white text, and brighter than any
// pixel of the mid-tone pictures the tests stamp.
constexpr int inkGrey = 190;

// What a part of a decoded frame says in bright text, by tesseract, and
// where that text is in the frame. The part is the bottom sixth unless told,
// and never less than a third of 120 lines: more than any stamp needs.
struct Stamp {
    QString text;
    QRect ink;
};

Stamp readStamp(const QImage &frame, QRect part = {});

bool haveTesseract();
