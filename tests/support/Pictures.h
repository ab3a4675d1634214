#pragma once

#include <QColor>
#include <QImage>
#include <vector>

// The colours of a camera's eight test bars, sampled low in the picture,
// away from any on-screen text.
std::vector<QColor> bars(const QImage &picture);

// Luma with the weights of BT.601, which the bars' order follows.
double luma(const QColor &c);

// The mean grey of the picture's lower half.
double meanLuma(const QImage &image);
