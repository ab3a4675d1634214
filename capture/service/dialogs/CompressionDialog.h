#pragma once

#include "capture/service/encoding/EncoderSettings.h"

#include <QDialog>

class QComboBox;
class QSpinBox;

// The compression dialog: the encoders this build can open for the capture
// file, and Motion JPEG's quality.
class CompressionDialog : public QDialog {
public:
    CompressionDialog(const EncoderSettings &current, QWidget *parent = nullptr);

    VideoCodec codec() const;
    int quality() const;

    QComboBox *codecBox;
    QSpinBox *qualityBox;

private:
    std::vector<VideoCodec> m_codecs;
};
