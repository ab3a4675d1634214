/*
 * Compares the mean grey level of successive frames to tell when a newly started stream has
 * settled. start() resets the comparison, and settles() then takes the frames in order until it
 * returns true. brightness() measures a small grey copy, so the mean is over 192 pixels whatever
 * the frame's size.
 */
#include "capture/service/drivers/StartSettling.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/picture/Frame.h"

#include <QSize>

namespace {

constexpr double settledBrightness = 2;
constexpr auto settleLimit = std::chrono::seconds(2);
// The size a frame's brightness is judged at.
constexpr QSize brightnessSize(16, 12);

} // namespace

void StartSettling::start(Clock::time_point startedAt)
{
    m_startedAt = startedAt;
    m_last = NAN;
    m_settled = false;
}

bool StartSettling::settles(const Frame &frame, Clock::time_point arrived)
{
    if (m_settled)
        return true;
    const double now = brightness(frame);
    // Any comparison with NAN is false, so the first frame, or one that could not be measured,
    // never holds. Means of 100 and then 101.5 hold; 100 and then 103 do not.
    const bool holds = std::abs(now - m_last) <= settledBrightness;
    m_last = now;
    if (!holds && arrived - m_startedAt < settleLimit)
        return false;
    m_settled = true;
    m_took = arrived - m_startedAt;
    return true;
}

double StartSettling::brightness(const Frame &frame)
{
    double mean = NAN;
    frame.showPreview(brightnessSize, [&](const AVFrame &picture) {
        AVFramePtr small = allocatePicture(brightnessSize.width(), brightnessSize.height(), AV_PIX_FMT_GRAY8);
        if (!small)
            return;
        // Full range, so that grey levels span 0 to 255 and the threshold means the same for each
        // source.
        small->color_range = AVCOL_RANGE_JPEG;
        if (!m_scaler.scale(picture, *small))
            return;
        double sum = 0;
        for (int y = 0; y < small->height; ++y)
            for (int x = 0; x < small->width; ++x)
                sum += small->data[0][y * small->linesize[0] + x];
        mean = sum / (small->width * small->height);
    });
    return mean;
}
