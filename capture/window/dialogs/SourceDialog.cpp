/*
 * Lets the user pick a camera and set its controls while watching its picture. Changes go to the
 * driver at once, through apply, so it is Cancel that has work to do: done() writes back
 * remembered values and reconnects the camera the dialog opened with. showControls builds one
 * editor for each usable control and files under its id the editor, a way to set it that reaches
 * the camera and a way that only displays. choose() runs it for each new camera, while
 * refreshControls reads the values back into the same editors.
 */
#include "capture/window/dialogs/SourceDialog.h"

#include "capture/window/dialogs/CameraPreview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <climits>

namespace {

// Qt's sliders take int while controls are 64 bits wide; a maximum of 4,294,967,295 becomes
// 2,147,483,647 instead of wrapping to a negative number.
int toInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

bool editable(const ControlInfo &control) { return !control.readOnly && !control.grabbed && !control.inactive; }

// Empty for a control that can be edited, and also for one that is only read, which is disabled
// without a reason given.
QString whyNotEditable(const ControlInfo &control)
{
    if (control.grabbed)
        return QStringLiteral("Cannot change while the camera streams");
    if (control.inactive)
        return QStringLiteral("Has no effect in the current mode");
    return {};
}

} // namespace

SourceDialog::SourceDialog(const QStringList &cameras, int current, CaptureDriver *driver, Connect connectCamera,
                           QWidget *parent)
    : QDialog(parent), m_connect(std::move(connectCamera)), m_driver(driver), m_current(current), m_openedCamera(current)
{
    setWindowTitle(QStringLiteral("Video Source"));

    cameraBox = new QComboBox(this);
    cameraBox->addItems(cameras);
    cameraBox->setCurrentIndex(current);
    // The signal activated comes only from the user, so setting the row in choose() does not call
    // choose() again.
    connect(cameraBox, &QComboBox::activated, this, &SourceDialog::choose);
    auto *top = new QFormLayout;
    top->addRow(QStringLiteral("Camera:"), cameraBox);

    // The picture, to aim and focus by, beside the controls.
    preview = new CameraPreview(this);
    preview->setDriver(m_driver);
    lockButton = new QPushButton(QStringLiteral("Lock exposure, white balance and focus"), this);
    connect(lockButton, &QPushButton::clicked, this, &SourceDialog::lock);
    m_lockState = new QLabel(this);
    auto *lockRow = new QHBoxLayout;
    lockRow->addWidget(lockButton);
    lockRow->addWidget(m_lockState, 1);
    auto *pictureColumn = new QVBoxLayout;
    pictureColumn->addWidget(preview, 1);
    pictureColumn->addLayout(lockRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *middle = new QHBoxLayout;
    middle->addLayout(pictureColumn, 3);
    middle->addWidget(m_scroll, 2);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    defaultsButton = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Goes through m_show, so that the defaults reach the camera as if set by hand. Buttons have
    // no entry there and are passed over, as are editors disabled at that moment. The refresh then
    // shows what the camera made of it.
    connect(defaultsButton, &QPushButton::clicked, this, [this] {
        for (const ControlInfo &control : m_shownControls)
            if (auto show = m_show.find(control.id); show != m_show.end() && m_editors[control.id]->isEnabled())
                show->second(control.defaultValue);
        refreshControls();
    });

    auto *column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addLayout(middle, 1);
    column->addWidget(buttons);
    showControls();
    // Copied after showControls has read them: m_shownControls is replaced with each camera
    // chosen, while this copy stays with the first one for done().
    m_openedControls = m_shownControls;

    // However many controls the camera has, the dialog fits the screen: they scroll.
    QSize size = sizeHint();
    if (const QScreen *shown = screen())
        size = size.boundedTo(shown->availableGeometry().size() - QSize(16, 48));
    resize(size);
}

// Connecting lets the old camera go even when the new one fails, so staying with the old one means
// connecting it again. If that fails too, the index becomes -1, no row is selected and the panel
// says that no camera is connected.
void SourceDialog::choose(int index)
{
    // The signal also comes when the user picks the row already selected, and that must not
    // reconnect the camera.
    if (index == m_current)
        return;
    CaptureDriver *driver = m_connect(index);
    if (!driver && m_current >= 0) {
        // The camera before stays in use.
        index = m_current;
        driver = m_connect(index);
    }
    m_driver = driver;
    m_current = driver ? index : -1;
    cameraBox->setCurrentIndex(m_current);
    preview->setDriver(m_driver);
    showControls();
}

// Builds the panel anew for the current driver. The maps are emptied first, since their functions
// hold pointers to widgets of the old panel, which is deleted when the scroll area takes the new
// one.
void SourceDialog::showControls()
{
    auto *panel = new QWidget;
    m_editors.clear();
    m_show.clear();
    m_display.clear();
    // This reading is also what Cancel writes back, so refreshControls leaves it alone.
    m_shownControls = m_driver ? m_driver->controls() : std::vector<ControlInfo>{};
    auto *form = new QFormLayout(panel);
    form->setContentsMargins(0, 0, 0, 0);

    for (const ControlInfo &control : m_shownControls) {
        // Such a control gets no editor, so it is not in the maps either.
        if (control.disabled)
            continue;
        const std::uint32_t id = control.id;
        QWidget *editor = nullptr;
        switch (control.type) {
        case ControlInfo::Type::Integer: {
            auto *row = new QWidget(panel);
            auto *slider = new QSlider(Qt::Horizontal, row);
            auto *shown = new QLabel(row);
            slider->setRange(toInt(control.minimum), toInt(control.maximum));
            // A step of 0 would leave the arrow keys without effect, so it counts as 1.
            slider->setSingleStep(toInt(std::max<std::int64_t>(control.step, 1)));
            slider->setPageStep(toInt(std::max<std::int64_t>(control.step, 1) * 10));
            slider->setValue(toInt(control.value));
            slider->setMinimumWidth(200);
            shown->setNum(toInt(control.value));
            // Wide enough for the longer of the two limits, so the slider beside it does not
            // change its length as the number changes.
            shown->setMinimumWidth(std::max(shown->fontMetrics().horizontalAdvance(QString::number(control.minimum)),
                                            shown->fontMetrics().horizontalAdvance(QString::number(control.maximum))) +
                                   8);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(slider, 1);
            layout->addWidget(shown);
            // Rounds to the nearest step counted from the minimum: with minimum 0 and step 5, 7
            // gives (7 + 2) / 5 * 5 = 5 and 8 gives 10. The label and the camera get the stepped
            // value, while the slider stays where it was dragged.
            connect(slider, &QSlider::valueChanged, this, [this, id, shown, step = control.step,
                                                            minimum = control.minimum](int value) {
                // Sliders move in ones; the control takes only its steps.
                const std::int64_t stepped =
                    step > 1 ? minimum + (value - minimum + step / 2) / step * step : std::int64_t(value);
                shown->setNum(toInt(stepped));
                apply(id, stepped);
            });
            // Reaches the camera through valueChanged, which fires only if the slider moves.
            m_show[id] = [slider](std::int64_t v) { slider->setValue(toInt(v)); };
            // The blocker keeps a value read from the camera from being written to it again. It
            // also silences the slot that sets the label, so the label is set here.
            m_display[id] = [slider, shown](std::int64_t v) {
                const QSignalBlocker quiet(slider);
                slider->setValue(toInt(v));
                shown->setNum(toInt(v));
            };
            editor = slider;
            form->addRow(control.name + QStringLiteral(":"), row);
            break;
        }
        case ControlInfo::Type::Boolean: {
            auto *box = new QCheckBox(control.name, panel);
            box->setChecked(control.value != 0);
            // Switching a mode can change which other controls are editable and what they hold, so
            // they are all read again.
            connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                apply(id, on ? 1 : 0);
                refreshControls();
            });
            m_show[id] = [box](std::int64_t v) { box->setChecked(v != 0); };
            m_display[id] = [box](std::int64_t v) {
                const QSignalBlocker quiet(box);
                box->setChecked(v != 0);
            };
            editor = box;
            form->addRow(QString(), box);
            break;
        }
        case ControlInfo::Type::Menu:
        case ControlInfo::Type::IntegerMenu: {
            auto *list = new QComboBox(panel);
            // Each row carries its control value, as the values need not count up from 0 like the
            // rows do.
            for (const auto &[value, text] : control.menuItems)
                list->addItem(text, QVariant::fromValue<qlonglong>(value));
            // A value that is not among the items gives -1, and the list shows no choice.
            list->setCurrentIndex(list->findData(QVariant::fromValue<qlonglong>(control.value)));
            connect(list, &QComboBox::activated, this, [this, id, list](int index) {
                apply(id, list->itemData(index).toLongLong());
                refreshControls();
            });
            // Setting the row from code does not raise activated, so the value is applied here by
            // hand. For the same reason m_display needs no blocker.
            m_show[id] = [this, id, list](std::int64_t v) {
                list->setCurrentIndex(list->findData(QVariant::fromValue<qlonglong>(v)));
                apply(id, v);
            };
            m_display[id] = [list](std::int64_t v) {
                list->setCurrentIndex(list->findData(QVariant::fromValue<qlonglong>(v)));
            };
            editor = list;
            form->addRow(control.name + QStringLiteral(":"), list);
            break;
        }
        // A button holds no value: pressing it writes 1, and it has no entry in m_show or
        // m_display.
        case ControlInfo::Type::Button: {
            auto *button = new QPushButton(control.name, panel);
            connect(button, &QPushButton::clicked, this, [this, id] { apply(id, 1); });
            editor = button;
            form->addRow(QString(), button);
            break;
        }
        }
        editor->setEnabled(editable(control));
        editor->setToolTip(whyNotEditable(control));
        // For an integer this is the slider and not its row, so disabling it leaves the name and
        // the number as they are.
        m_editors[id] = editor;
    }
    if (!m_driver)
        form->addRow(new QLabel(QStringLiteral("No camera is connected."), panel));
    else if (m_editors.empty())
        form->addRow(new QLabel(QStringLiteral("This camera has no controls."), panel));
    // The old panel goes with it.
    m_scroll->setWidget(panel);
    // The horizontal scroll bar is off, so a narrower area would cut the editors off with no way
    // to reach them. Room for the vertical bar is counted in.
    m_scroll->setMinimumWidth(panel->minimumSizeHint().width() + m_scroll->verticalScrollBar()->sizeHint().width() +
                              2 * m_scroll->frameWidth());
    defaultsButton->setEnabled(!m_editors.empty());
    // What it said was about the camera or panel shown before.
    m_lockState->clear();
    showLockable();
}

// Asked again after each refresh, since a change to one control can switch an automatic mode on or
// off.
void SourceDialog::showLockable()
{
    const bool lockable = m_driver && !m_driver->automaticModesLock().empty();
    lockButton->setEnabled(lockable);
    lockButton->setToolTip(lockable ? QStringLiteral("Turns the camera's automatic modes off and keeps what they found")
                                    : QStringLiteral("No automatic mode of this camera is on"));
}

// Reads all controls from the driver again and updates the editors in place. It uses m_display,
// not m_show, which would send each value straight back to the camera.
void SourceDialog::refreshControls()
{
    if (!m_driver)
        return;
    for (const ControlInfo &control : m_driver->controls()) {
        const auto found = m_editors.find(control.id);
        if (found == m_editors.end())
            continue;
        found->second->setEnabled(editable(control));
        found->second->setToolTip(whyNotEditable(control));
        if (const auto display = m_display.find(control.id); display != m_display.end())
            display->second(control.value);
    }
    showLockable();
}

void SourceDialog::lock()
{
    if (!m_driver)
        return;
    const ErrorOr<void> locked = m_driver->lockAutomaticModes();
    // Done after a refusal too, so that the panel shows the modes and values the camera holds now.
    refreshControls();
    m_lockState->setText(locked ? QStringLiteral("Locked.")
                                : QStringLiteral("The camera refused: %1").arg(locked.errorText()));
}

// Null for an id without an editor. The pointer is good only until showControls builds the next
// panel.
QWidget *SourceDialog::editor(std::uint32_t id) const
{
    const auto found = m_editors.find(id);
    return found == m_editors.end() ? nullptr : found->second;
}

void SourceDialog::apply(std::uint32_t id, std::int64_t value)
{
    // A control the driver refuses keeps its old value; nothing else to do.
    if (m_driver)
        (void)m_driver->setControl(id, value);
}

// Needs a driver, which both calls in done() check first. Buttons are left out because writing to
// one would press it. A value the driver refuses is passed over and the rest are still written.
void SourceDialog::putBack(const std::vector<ControlInfo> &opened)
{
    for (const ControlInfo &control : opened)
        if (control.type != ControlInfo::Type::Button && !control.readOnly && !control.disabled)
            (void)m_driver->setControl(control.id, control.value);
}

// OK, Cancel and closing the window all end here. On anything but OK the camera in use gets its
// values back first, because connecting another lets it go; then the camera from the opening is
// connected and given its own. An opening index of -1 names no camera to return to.
void SourceDialog::done(int result)
{
    if (result != QDialog::Accepted) {
        if (m_driver)
            putBack(m_shownControls);
        if (m_current != m_openedCamera && m_openedCamera >= 0) {
            m_driver = m_connect(m_openedCamera);
            m_current = m_driver ? m_openedCamera : -1;
            if (m_driver)
                putBack(m_openedControls);
        }
    }
    // Comes last, since it hides the dialog and ends the modal run, after which the caller removes
    // the preview's listener.
    QDialog::done(result);
}
