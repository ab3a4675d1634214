#pragma once

#include "capture/service/encoding/EncoderSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;

// The compression dialog: the encoders this build can open for the capture
// file, Motion JPEG's quality, and whether each frame gets the date and time
// it was taken.
class CompressionDialog : public QDialog {
public:
    CompressionDialog(const EncoderSettings &current, QWidget *parent = nullptr);

    VideoCodec codec() const;
    int quality() const;
    bool timeStamp() const;

    QComboBox *codecBox;
    QSpinBox *qualityBox;
    QCheckBox *timeStampBox;

private:
    std::vector<VideoCodec> m_codecs;
};
