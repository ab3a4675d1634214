#include "capture/service/dialogs/SourceDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <climits>

namespace {

int toInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

} // namespace

SourceDialog::SourceDialog(const QStringList &cameras, int current, CaptureDriver *driver, Connect connectCamera,
                           QWidget *parent)
    : QDialog(parent), m_connect(std::move(connectCamera)), m_driver(driver), m_current(current), m_openedCamera(current)
{
    setWindowTitle(QStringLiteral("Video Source"));

    cameraBox = new QComboBox(this);
    cameraBox->addItems(cameras);
    cameraBox->setCurrentIndex(current);
    connect(cameraBox, &QComboBox::activated, this, &SourceDialog::choose);
    auto *top = new QFormLayout;
    top->addRow(QStringLiteral("Camera:"), cameraBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    defaultsButton = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(defaultsButton, &QPushButton::clicked, this, [this] {
        for (const ControlInfo &control : m_shownControls)
            if (auto show = m_show.find(control.id); show != m_show.end() && m_editors[control.id]->isEnabled())
                show->second(control.defaultValue);
    });

    m_column = new QVBoxLayout(this);
    m_column->addLayout(top);
    m_column->addWidget(buttons);
    showControls();
    m_openedControls = m_shownControls;
}

void SourceDialog::choose(int index)
{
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
    showControls();
}

void SourceDialog::showControls()
{
    delete m_panel;
    m_panel = new QWidget(this);
    m_editors.clear();
    m_show.clear();
    m_shownControls = m_driver ? m_driver->controls() : std::vector<ControlInfo>{};
    auto *form = new QFormLayout(m_panel);
    form->setContentsMargins(0, 0, 0, 0);

    for (const ControlInfo &control : m_shownControls) {
        if (control.disabled)
            continue;
        const std::uint32_t id = control.id;
        QWidget *editor = nullptr;
        switch (control.type) {
        case ControlInfo::Type::Integer: {
            auto *row = new QWidget(m_panel);
            auto *slider = new QSlider(Qt::Horizontal, row);
            auto *shown = new QLabel(row);
            slider->setRange(toInt(control.minimum), toInt(control.maximum));
            slider->setSingleStep(toInt(std::max<std::int64_t>(control.step, 1)));
            slider->setPageStep(toInt(std::max<std::int64_t>(control.step, 1) * 10));
            slider->setValue(toInt(control.value));
            slider->setMinimumWidth(200);
            shown->setNum(toInt(control.value));
            shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QString::number(control.minimum)) + 8);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(slider, 1);
            layout->addWidget(shown);
            connect(slider, &QSlider::valueChanged, this, [this, id, shown, step = control.step,
                                                            minimum = control.minimum](int value) {
                // Sliders move in ones; the control takes only its steps.
                const std::int64_t stepped =
                    step > 1 ? minimum + (value - minimum + step / 2) / step * step : std::int64_t(value);
                shown->setNum(toInt(stepped));
                apply(id, stepped);
            });
            m_show[id] = [slider](std::int64_t v) { slider->setValue(toInt(v)); };
            editor = slider;
            form->addRow(control.name + QStringLiteral(":"), row);
            break;
        }
        case ControlInfo::Type::Boolean: {
            auto *box = new QCheckBox(control.name, m_panel);
            box->setChecked(control.value != 0);
            connect(box, &QCheckBox::toggled, this, [this, id](bool on) { apply(id, on ? 1 : 0); });
            m_show[id] = [box](std::int64_t v) { box->setChecked(v != 0); };
            editor = box;
            form->addRow(QString(), box);
            break;
        }
        case ControlInfo::Type::Menu:
        case ControlInfo::Type::IntegerMenu: {
            auto *list = new QComboBox(m_panel);
            for (const auto &[value, text] : control.menuItems)
                list->addItem(text, QVariant::fromValue<qlonglong>(value));
            list->setCurrentIndex(list->findData(QVariant::fromValue<qlonglong>(control.value)));
            connect(list, &QComboBox::activated, this,
                    [this, id, list](int index) { apply(id, list->itemData(index).toLongLong()); });
            m_show[id] = [this, id, list](std::int64_t v) {
                list->setCurrentIndex(list->findData(QVariant::fromValue<qlonglong>(v)));
                apply(id, v);
            };
            editor = list;
            form->addRow(control.name + QStringLiteral(":"), list);
            break;
        }
        case ControlInfo::Type::Button: {
            auto *button = new QPushButton(control.name, m_panel);
            connect(button, &QPushButton::clicked, this, [this, id] { apply(id, 1); });
            editor = button;
            form->addRow(QString(), button);
            break;
        }
        }
        editor->setEnabled(!control.readOnly && !control.grabbed && !control.inactive);
        if (control.grabbed)
            editor->setToolTip(QStringLiteral("Cannot change while the camera streams"));
        else if (control.inactive)
            editor->setToolTip(QStringLiteral("Has no effect in the current mode"));
        m_editors[id] = editor;
    }
    if (!m_driver)
        form->addRow(new QLabel(QStringLiteral("No camera is connected."), m_panel));
    else if (m_editors.empty())
        form->addRow(new QLabel(QStringLiteral("This camera has no controls."), m_panel));
    m_column->insertWidget(1, m_panel);
    defaultsButton->setEnabled(!m_editors.empty());
}

QWidget *SourceDialog::editor(std::uint32_t id) const
{
    const auto found = m_editors.find(id);
    return found == m_editors.end() ? nullptr : found->second;
}

void SourceDialog::apply(std::uint32_t id, std::int64_t value)
{
    // A control the driver refuses keeps its old value; nothing else to do.
    if (m_driver)
        m_driver->setControl(id, value, nullptr);
}

void SourceDialog::putBack(const std::vector<ControlInfo> &opened)
{
    for (const ControlInfo &control : opened)
        if (control.type != ControlInfo::Type::Button && !control.readOnly && !control.disabled)
            m_driver->setControl(control.id, control.value, nullptr);
}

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
    QDialog::done(result);
}
