// zemrak-size-chart POINTS.json OUT.png
//
// Draws the size-against-quality points that the report measured (see
// SizeQualityRows.cpp, PhotographRows.cpp): one panel per input, bytes per
// frame across on a log scale, PSNR-Y (solid) and PSNR-UV (dashed) up, ours
// against ffmpeg's plain quantiser and its trellis (-trellis 1) where they
// were measured, each point marked with its quantiser.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

// Starts inverted, so the first value added becomes both ends; a range that nothing was added to
// stays infinite.
struct Range {
    double low = INFINITY, high = -INFINITY;
    void add(double v) { low = std::min(low, v), high = std::max(high, v); }
};

// The curves a panel may have, in the points' file under these names.
struct Series {
    const char *name;
    const char *label;
    QColor colour;
};
const Series allSeries[] = {
    {"ours", "ours", QColor(30, 90, 200)},
    {"ffmpeg", "ffmpeg", QColor(220, 110, 20)},
    {"ffmpegTrellis", "ffmpeg -trellis 1", QColor(40, 150, 60)},
};

// Works in two passes: the first finds the ranges of all the curves, since no point can be placed
// until both axes are fixed, and the second draws the grid, then the curves over it, then the key
// over both.
void drawPanel(QPainter &p, const QRectF &area, const QJsonObject &input)
{
    // Pointers into allSeries, so its order is also the order of drawing and of the key's rows. A
    // series the input lacks gets neither curve nor row.
    std::vector<const Series *> present;
    for (const Series &s : allSeries)
        if (input.contains(QLatin1String(s.name)))
            present.push_back(&s);
    // Leaves room for the title and the axis labels: a 640 by 480 panel has a plot of 550 by 390.
    const QRectF plot = area.adjusted(70, 40, -20, -50);
    Range kB, dB;
    // The key goes midway between the lowest PSNR-Y and the highest PSNR-UV.
    double lowestY = HUGE_VAL, highestUV = -HUGE_VAL;
    for (const Series *series : present)
        for (const QJsonValue v : input[QLatin1String(series->name)].toArray()) {
            // This range holds natural logarithms, not kB, so sizes must be above zero.
            kB.add(std::log(v[QLatin1String("kB")].toDouble()));
            dB.add(v[QLatin1String("psnrY")].toDouble());
            dB.add(v[QLatin1String("psnrUV")].toDouble());
            lowestY = std::min(lowestY, v[QLatin1String("psnrY")].toDouble());
            highestUV = std::max(highestUV, v[QLatin1String("psnrUV")].toDouble());
        }
    // Whole decibels with at least half a one to spare, so the grid's integer loops meet both
    // edges: 38.2 to 44.7 becomes 37 to 46.
    dB.low = std::floor(dB.low - 0.5), dB.high = std::ceil(dB.high + 0.5);
    // Five per cent of the logarithmic span at each end: sizes of 20 to 200 kB give an axis from
    // about 17.8 to 224 kB.
    const double margin = 0.05 * (kB.high - kB.low);
    kB.low -= margin, kB.high += margin;
    // Takes plain kB and does the logarithm itself, so callers holding a logarithm must undo it
    // with exp first. Decibels are subtracted from the bottom because the painter's y grows
    // downwards.
    const auto at = [&](double kilobytes, double decibels) {
        return QPointF(plot.left() + (std::log(kilobytes) - kB.low) / (kB.high - kB.low) * plot.width(),
                       plot.bottom() - (decibels - dB.low) / (dB.high - dB.low) * plot.height());
    };

    p.setPen(Qt::black);
    p.drawText(QRectF(area.left(), area.top() + 8, area.width(), 24), Qt::AlignCenter,
               QStringLiteral("Motion JPEG, ") + input[QLatin1String("input")].toString());
    p.setPen(QColor(220, 220, 220));
    for (int d = int(dB.low); d <= int(dB.high); ++d)
        p.drawLine(at(std::exp(kB.low), d), at(std::exp(kB.high), d));
    // Lines up and down at 1, 2, 3, 5 times the powers of ten.
    for (double decade = 1; decade < 1e5; decade *= 10)
        for (const double step : {1.0, 2.0, 3.0, 5.0}) {
            const double k = decade * step;
            if (std::log(k) < kB.low || std::log(k) > kB.high)
                continue;
            p.setPen(QColor(220, 220, 220));
            p.drawLine(at(k, dB.low), at(k, dB.high));
            p.setPen(Qt::black);
            p.drawText(QRectF(at(k, dB.low).x() - 30, plot.bottom() + 4, 60, 18), Qt::AlignCenter, QString::number(k));
        }
    p.setPen(Qt::black);
    // Only the y of the mapped point is used, so the size of 1 kB passed here has no effect.
    for (int d = int(dB.low); d <= int(dB.high); ++d)
        p.drawText(QRectF(plot.left() - 45, at(1, d).y() - 9, 40, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(d));
    p.drawRect(plot);
    p.drawText(QRectF(plot.left(), plot.bottom() + 24, plot.width(), 20), Qt::AlignCenter,
               QStringLiteral("kB per frame (log scale)"));
    // Without the save and restore, the quarter turn would apply to the curves and the key as
    // well.
    p.save();
    p.translate(area.left() + 16, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-150, -10, 300, 20), Qt::AlignCenter, QStringLiteral("PSNR, dB"));
    p.restore();

    for (const Series *series : present) {
        const char *side = series->name;
        const QColor colour = series->colour;
        for (const char *figure : {"psnrY", "psnrUV"}) {
            QPainterPath line;
            const QJsonArray points = input[QLatin1String(side)].toArray();
            for (const QJsonValue v : points) {
                const QPointF point = at(v[QLatin1String("kB")].toDouble(), v[QLatin1String(figure)].toDouble());
                // Points are joined in the order of the file's array, without sorting.
                line.elementCount() == 0 ? line.moveTo(point) : line.lineTo(point);
            }
            p.setPen(QPen(colour, 2, QLatin1String(figure) == QLatin1String("psnrY") ? Qt::SolidLine : Qt::DashLine));
            p.drawPath(line);
            for (const QJsonValue v : points) {
                const QPointF point = at(v[QLatin1String("kB")].toDouble(), v[QLatin1String(figure)].toDouble());
                p.setBrush(colour);
                p.drawEllipse(point, 3, 3);
                // The brush must be cleared, or drawPath would fill the next curve's path with
                // colour.
                p.setBrush(Qt::NoBrush);
                // Our labels go above their points and the others below, which keeps them apart
                // where curves run close.
                p.drawText(point + QPointF(5, QLatin1String(side) == QLatin1String("ours") ? -5 : 14),
                           QString::number(v[QLatin1String("q")].toDouble()));
            }
        }
    }
    // The key, on the right between the curves, where no point is, on a
    // white ground in case one is.
    const int rows = 2 * int(present.size());
    // Rows are 18 pixels high, so 9 for each row lifts the key by half its height: six rows start
    // 54 pixels above the middle.
    const QPointF key(plot.right() - 220, at(1, (lowestY + highestUV) / 2).y() - 9 * rows);
    p.fillRect(QRectF(key - QPointF(8, 12), QSizeF(210, rows * 18 + 6)), Qt::white);
    int row = 0;
    for (const Series *series : present)
        for (const auto &[figure, style] : {std::pair{"PSNR-Y", Qt::SolidLine}, std::pair{"PSNR-UV", Qt::DashLine}}) {
            const QPointF y = key + QPointF(0, 18 * row++);
            p.setPen(QPen(series->colour, 2, style));
            p.drawLine(y, y + QPointF(30, 0));
            p.setPen(Qt::black);
            p.drawText(y + QPointF(38, 5), QStringLiteral("%1, %2").arg(QLatin1String(series->label), QLatin1String(figure)));
        }
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the count of arguments is checked because Qt removes the options it recognises
    // from argc and argv; drawing text also needs it.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zemrak-size-chart POINTS.json OUT.png\n");
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // Text that does not parse, or is not an array, gives an empty array here and so ends with 1
    // as well.
    const QJsonArray inputs = QJsonDocument::fromJson(file.readAll()).array();
    if (inputs.isEmpty())
        return 1;
    const QSize panel(640, 480);
    QImage image(panel.width() * int(inputs.size()), panel.height(), QImage::Format_RGB32);
    // A new QImage's pixels are uninitialised, and the panels paint no background of their own.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < int(inputs.size()); ++i)
        drawPanel(painter, QRectF(QPointF(i * panel.width(), 0), panel), inputs[i].toObject());
    // Painting has to be finished before the image is saved.
    painter.end();
    return image.save(QFile::decodeName(argv[2]), "PNG") ? 0 : 1;
}
