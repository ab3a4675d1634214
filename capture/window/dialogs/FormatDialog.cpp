/*
 * Offers a driver's formats as three dependent lists: the pixel format decides the sizes, and the
 * size decides the rates. A change in one box refills those below it through fillSizes and
 * fillRates, which block the signals of the box they fill. Therefore m_wanted changes only when a
 * size or rate is picked, not when a list is rebuilt, and a choice survives a detour through a
 * format that lacks it. The chosen... methods look the current indexes up in m_options, whose
 * order the boxes share.
 */
#include "capture/window/dialogs/FormatDialog.h"

#include "capture/service/drivers/CameraSetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The first character is in the lowest byte: 0x56595559 gives 59, 55, 59, 56 in hexadecimal, which
// reads "YUYV". Codes padded with spaces lose the padding.
QString fourccText(std::uint32_t code)
{
    QString text;
    for (int shift = 0; shift < 32; shift += 8)
        text += QChar(char((code >> shift) & 0xFF));
    return text.trimmed();
}

QString rateText(double rate) { return QStringLiteral("%1 fps").arg(rate, 0, 'g', 4); }

} // namespace

FormatDialog::FormatDialog(std::vector<PixelFormatOption> options, const VideoFormat &current, int playbackRate,
                           QWidget *parent)
    : QDialog(parent), m_options(std::move(options)), m_wanted(current)
{
    setWindowTitle(QStringLiteral("Video Format"));

    pixelFormatBox = new QComboBox(this);
    frameSizeBox = new QComboBox(this);
    frameRateBox = new QComboBox(this);
    m_noRates = new QLabel(QStringLiteral("as the camera gives it"), this);
    playbackRateBox = new QSpinBox(this);
    playbackRateBox->setRange(1, 120);
    playbackRateBox->setValue(playbackRate);
    playbackRateBox->setSuffix(QStringLiteral(" frames per second"));

    int currentIndex = -1;
    for (size_t i = 0; i < m_options.size(); ++i) {
        const PixelFormatOption &option = m_options[i];
        QString label = QStringLiteral("%1 (%2)").arg(option.name, fourccText(option.pixelFormat));
        if (!option.supported)
            label += QStringLiteral(", not supported");
        pixelFormatBox->addItem(label);
        // An unsupported format stays in the list, greyed out, so that box indexes keep matching
        // m_options. The cast relies on the standard item model a QComboBox has by default.
        if (!option.supported)
            qobject_cast<QStandardItemModel *>(pixelFormatBox->model())->item(int(i))->setEnabled(false);
        if (option.pixelFormat == current.pixelFormat && option.supported)
            currentIndex = int(i);
    }
    // Adding the first item made it current by itself, so -1 is set explicitly when the current
    // format is unknown or unsupported. No signal is connected yet, hence the direct call to
    // fillSizes.
    pixelFormatBox->setCurrentIndex(currentIndex);
    fillSizes(current);

    connect(pixelFormatBox, &QComboBox::currentIndexChanged, this, [this] { fillSizes(m_wanted); });
    connect(frameSizeBox, &QComboBox::currentIndexChanged, this, [this] {
        // After picking 1280 × 720, a pixel format without that size shows its first one, yet
        // m_wanted still holds 1280 × 720 and returning to the earlier format selects it again.
        if (const FrameSizeOption *size = chosenSize()) {
            m_wanted.width = size->width;
            m_wanted.height = size->height;
        }
        fillRates(m_wanted.framesPerSecond);
    });
    connect(frameRateBox, &QComboBox::currentIndexChanged, this,
            [this] { m_wanted.framesPerSecond = chosenFormat().framesPerSecond; });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Pixel format:"), pixelFormatBox);
    form->addRow(QStringLiteral("Frame size:"), frameSizeBox);
    auto *rates = new QVBoxLayout;
    rates->setContentsMargins(0, 0, 0, 0);
    rates->addWidget(frameRateBox);
    rates->addWidget(m_noRates);
    form->addRow(QStringLiteral("Camera frame rate:"), rates);
    form->addRow(QStringLiteral("Playback rate:"), playbackRateBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(chosenSize() != nullptr);
    connect(frameSizeBox, &QComboBox::currentIndexChanged, this,
            [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(chosenSize() != nullptr); });

    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(buttons);
}

void FormatDialog::fillSizes(const VideoFormat &wanted)
{
    // Without this, clearing and filling the box would run the size handler, which writes to
    // m_wanted. The parameter can be a reference to m_wanted itself, so the size searched for
    // would change during the loop.
    const QSignalBlocker block(frameSizeBox);
    frameSizeBox->clear();
    int index = 0;
    if (const PixelFormatOption *option = chosenPixelFormat())
        for (size_t i = 0; i < option->sizes.size(); ++i) {
            const FrameSizeOption &size = option->sizes[i];
            frameSizeBox->addItem(QStringLiteral("%1 × %2").arg(size.width).arg(size.height));
            if (size.width == wanted.width && size.height == wanted.height)
                index = int(i);
        }
    // A size that is not offered falls back to the first entry; an empty list has no selection.
    frameSizeBox->setCurrentIndex(frameSizeBox->count() ? index : -1);
    // The blocked signal would have refilled the rates, so it is done here.
    fillRates(wanted.framesPerSecond);
}

void FormatDialog::fillRates(double wanted)
{
    // Keeps the fallback rate out of m_wanted: with 30 wanted and only 10 and 15 offered, 15 is
    // shown, but the next size that has 30 gets it.
    const QSignalBlocker block(frameRateBox);
    frameRateBox->clear();
    const FrameSizeOption *size = chosenSize();
    const bool offered = size && !size->framesPerSecond.empty();
    frameRateBox->setVisible(offered);
    m_noRates->setVisible(!offered);
    if (!offered)
        return;
    // The wanted rate, else the nearest one the size offers.
    const double nearest = nearestRate(size->framesPerSecond, wanted);
    int index = 0;
    for (size_t i = 0; i < size->framesPerSecond.size(); ++i) {
        frameRateBox->addItem(rateText(size->framesPerSecond[i]));
        // An exact comparison, which relies on the nearest rate being one of the listed values
        // unchanged; with no match the first is selected.
        if (size->framesPerSecond[i] == nearest)
            index = int(i);
    }
    frameRateBox->setCurrentIndex(index);
}

const PixelFormatOption *FormatDialog::chosenPixelFormat() const
{
    // The pointer leads into m_options, which is not changed after construction, so it stays valid
    // as long as the dialog.
    const int index = pixelFormatBox->currentIndex();
    return index >= 0 && size_t(index) < m_options.size() ? &m_options[size_t(index)] : nullptr;
}

const FrameSizeOption *FormatDialog::chosenSize() const
{
    const PixelFormatOption *option = chosenPixelFormat();
    const int index = frameSizeBox->currentIndex();
    return option && index >= 0 && size_t(index) < option->sizes.size() ? &option->sizes[size_t(index)] : nullptr;
}

VideoFormat FormatDialog::chosenFormat() const
{
    // Whatever has no selection keeps VideoFormat's default, such as the rate of a size that lists
    // none.
    VideoFormat format;
    if (const PixelFormatOption *option = chosenPixelFormat())
        format.pixelFormat = option->pixelFormat;
    if (const FrameSizeOption *size = chosenSize()) {
        format.width = size->width;
        format.height = size->height;
        const int rate = frameRateBox->currentIndex();
        if (rate >= 0 && size_t(rate) < size->framesPerSecond.size())
            format.framesPerSecond = size->framesPerSecond[size_t(rate)];
    }
    return format;
}

int FormatDialog::playbackRate() const { return playbackRateBox->value(); }
