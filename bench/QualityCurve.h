#pragma once

#include "bench/VideoQuality.h"

#include <QJsonArray>
#include <QJsonObject>
#include <optional>
#include <vector>

namespace report {

// One encoder's size and quality at each quantiser, finest first: a curve
// to read another encoder's point against.
struct QualityPoint {
    double q;
    VideoQuality quality;
};

// What a quantity of the curve would be at PSNR-Y psnr, between its two
// points around it (linear in PSNR-Y; give log bytes for bytes); nothing
// when none are.
inline std::optional<double> atPsnr(const std::vector<QualityPoint> &curve, double psnr,
                                    double (*value)(const VideoQuality &))
{
    for (size_t i = 0; i + 1 < curve.size(); ++i) {
        const VideoQuality &finer = curve[i].quality, &coarser = curve[i + 1].quality;
        if (psnr <= finer.psnrY && psnr >= coarser.psnrY) {
            const double t = (psnr - coarser.psnrY) / (finer.psnrY - coarser.psnrY);
            return value(coarser) + t * (value(finer) - value(coarser));
        }
    }
    return std::nullopt;
}

// The curve as zemrak-size-chart reads it.
inline QJsonArray chartPoints(const std::vector<QualityPoint> &curve)
{
    QJsonArray array;
    for (const QualityPoint &p : curve)
        array.append(QJsonObject{{QStringLiteral("q"), p.q},
                                 {QStringLiteral("kB"), p.quality.bytesPerFrame / 1000},
                                 {QStringLiteral("psnrY"), p.quality.psnrY},
                                 {QStringLiteral("psnrUV"), p.quality.psnrUV}});
    return array;
}

} // namespace report
