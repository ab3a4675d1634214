#include "capture/window/dialogs/OutsideDialog.h"

#include "capture/service/CaptureSettings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

OutsideDialog::OutsideDialog(const CaptureSettings &store, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Beyond This Machine"));
    auto *layout = new QVBoxLayout(this);

    auto *events = new QGroupBox(QStringLiteral("Tell me when something goes wrong"), this);
    auto *eventsForm = new QFormLayout(events);
    eventCommandEdit = new QLineEdit(store.eventCommand(), events);
    eventCommandEdit->setMinimumWidth(360);
    eventCommandEdit->setPlaceholderText(QStringLiteral("none"));
    eventCommandEdit->setToolTip(QStringLiteral("Run by /bin/sh for each event, for at most 30 seconds"));
    eventsForm->addRow(QStringLiteral("&Command for each event:"), eventCommandEdit);
    auto *help = new QLabel(QStringLiteral("The event is in its environment: $ZEMRAK_EVENT (camera-lost, "
                                           "frames-not-stored, file-finished, ...), $ZEMRAK_FILE, $ZEMRAK_FRAMES "
                                           "and $ZEMRAK_MESSAGE. What it prints goes to the log."),
                            events);
    help->setWordWrap(true);
    eventsForm->addRow(help);
    layout->addWidget(events);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void OutsideDialog::keepIn(CaptureSettings &store) const
{
    store.setEventCommand(eventCommandEdit->text().trimmed());
}
