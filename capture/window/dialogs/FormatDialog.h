#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QSpinBox;

// The driver's format dialog: pixel format, frame size and frame rate from
// what the driver offers, and the playback rate of the capture file.
class FormatDialog : public QDialog {
public:
    FormatDialog(std::vector<PixelFormatOption> options, const VideoFormat &current, int playbackRate,
                 QWidget *parent = nullptr);

    VideoFormat chosenFormat() const;
    int playbackRate() const;

    QComboBox *pixelFormatBox;
    QComboBox *frameSizeBox;
    QComboBox *frameRateBox;
    QSpinBox *playbackRateBox;

private:
    void fillSizes(const VideoFormat &wanted);
    void fillRates(double wanted);
    const PixelFormatOption *chosenPixelFormat() const;
    const FrameSizeOption *chosenSize() const;

    std::vector<PixelFormatOption> m_options;
    // The size and rate last chosen: another pixel format or size offers
    // the nearest it has.
    VideoFormat m_wanted;
    QLabel *m_noRates;
};
