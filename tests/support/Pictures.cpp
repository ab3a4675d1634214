#include "tests/support/Pictures.h"

std::vector<QColor> bars(const QImage &picture)
{
    std::vector<QColor> colours;
    for (int bar = 0; bar < 8; ++bar)
        colours.push_back(picture.pixelColor((2 * bar + 1) * picture.width() / 16, picture.height() * 3 / 4));
    return colours;
}

double luma(const QColor &c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); }

double meanLuma(const QImage &image)
{
    double total = 0;
    int count = 0;
    for (int y = image.height() / 2; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++count)
            total += qGray(image.pixel(x, y));
    return total / count;
}
