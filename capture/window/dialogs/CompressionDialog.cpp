/*
 * Builds a form from the encoders available and the current settings, and afterwards answers what
 * was chosen. The list of codecs is taken once, at construction, and fills the combo box in the
 * same order, so a box index is also an index into that list. Nothing is written back to the
 * settings passed in: the caller reads codec(), quality() and timeStamp() once the dialog has been
 * accepted.
 */
#include "capture/window/dialogs/CompressionDialog.h"

#include "capture/service/encoding/FrameEncoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// "A", "A and B", "A, B and C".
QString listed(const QStringList &names)
{
    // None or one needs no joining word, and back() below must not be reached with an empty list.
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

// Where the files of the compressors offered play: the choice that matters
// most for sharing them. Only what is offered is spoken of; without the
// package zemrak-libav, which brings the rest, it is named.
QString playersText(const std::vector<VideoCodec> &offered)
{
    // Each sentence depends on what is offered. With only Motion JPEG and Full Frames, the text
    // reads "Motion JPEG and Full Frames play in desktop players such as VLC or mpv.", followed by
    // the hint about the package; with H.264 offered as well, the sentence on phones comes first
    // and the one on .mp4 files last.
    const auto has = [&](VideoCodec codec) { return std::find(offered.begin(), offered.end(), codec) != offered.end(); };
    QStringList desktop;
    for (const auto &[codec, name] : {std::pair{VideoCodec::MotionJpeg, "Motion JPEG"}, {VideoCodec::Ffv1, "FFV1"},
                                      {VideoCodec::UtVideo, "Ut Video"}, {VideoCodec::Uncompressed, "Full Frames"}})
        if (has(codec))
            desktop << QLatin1String(name);
    const bool mp4 = has(VideoCodec::H264);
    QString text = mp4 ? QStringLiteral("Phones and browsers play H.264 in a file named .mp4. ") : QString();
    text += listed(desktop) + QStringLiteral(" play in desktop players such as VLC or mpv");
    text += mp4 ? QStringLiteral("; an .mp4 file takes H.264 or Motion JPEG.") : QStringLiteral(".");
    if (!has(VideoCodec::Ffv1) && !has(VideoCodec::UtVideo) && !mp4)
        text += QStringLiteral(" The package zemrak-libav adds FFV1, Ut Video and H.264, and .mp4 files for phones "
                               "and browsers.");
    return text;
}

} // namespace

CompressionDialog::CompressionDialog(const EncoderSettings &current, QWidget *parent)
    : QDialog(parent), m_codecs(availableCodecs())
{
    setWindowTitle(QStringLiteral("Video Compression"));

    codecBox = new QComboBox(this);
    for (VideoCodec codec : m_codecs)
        codecBox->addItem(codecName(codec));
    // A codec from the settings that is not available here falls back to the first entry.
    const auto found = std::find(m_codecs.begin(), m_codecs.end(), current.codec);
    codecBox->setCurrentIndex(found == m_codecs.end() ? 0 : int(found - m_codecs.begin()));

    qualityBox = new QSpinBox(this);
    qualityBox->setRange(1, 31);
    qualityBox->setValue(current.quality);
    qualityBox->setToolTip(QStringLiteral("The quantiser scale: 1 is the finest picture, 31 the smallest file"));
    // Only Motion JPEG uses the quality. For the others the box is disabled but keeps its value,
    // so quality() still returns it and switching back restores it.
    const auto showQuality = [this] { qualityBox->setEnabled(codec() == VideoCodec::MotionJpeg); };
    connect(codecBox, &QComboBox::currentIndexChanged, this, showQuality);
    // Run once by hand, because the index was set before the signal was connected.
    showQuality();

    timeStampBox = new QCheckBox(QStringLiteral("Date and time on each frame"), this);
    timeStampBox->setChecked(current.timeStamp);
    timeStampBox->setToolTip(QStringLiteral("The date and time each frame was taken, in its bottom right corner"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Compressor:"), codecBox);
    form->addRow(QStringLiteral("Quality (1 best, 31 smallest):"), qualityBox);
    form->addRow(timeStampBox);
    auto *note = new QLabel(QStringLiteral("Takes effect at the next Start."), this);
    auto *players = new QLabel(playersText(m_codecs), this);
    players->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(players);
    column->addWidget(note);
    column->addWidget(buttons);
}

VideoCodec CompressionDialog::codec() const
{
    // The index is -1 when the box is empty; Motion JPEG is the answer then.
    const int index = codecBox->currentIndex();
    return index >= 0 && size_t(index) < m_codecs.size() ? m_codecs[size_t(index)] : VideoCodec::MotionJpeg;
}

int CompressionDialog::quality() const { return qualityBox->value(); }

bool CompressionDialog::timeStamp() const { return timeStampBox->isChecked(); }
