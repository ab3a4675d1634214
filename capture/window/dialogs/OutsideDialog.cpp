/*
 * Edits the settings for event commands, file copies, the status page and MQTT in one scrolling
 * form. The constructor fills the fields from the store, which it only reads. OK first runs the
 * checks on the copy target and the broker, and closes the dialog only if both pass; otherwise the
 * problem appears within its group and the dialog stays open. Keeping the result is a separate
 * step: the caller passes a store to keepIn after the dialog was accepted, and on Cancel simply
 * does not call it.
 */
#include "capture/window/dialogs/OutsideDialog.h"

#include "capture/service/CaptureSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

OutsideDialog::OutsideDialog(const CaptureSettings &store, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Beyond This Machine"));
    // The groups scroll where the screen is too low for all of them (a Pi's
    // 800 × 600), rather than squeezing their texts into each other.
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the groups follow the width of the scroll area, so that the wrapped help texts flow to
    // it.
    scroll->setWidgetResizable(true);
    // There is no sideways scrolling, so the minimum width set further down has to fit the groups
    // in full.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *groups = new QWidget(scroll);
    auto *layout = new QVBoxLayout(groups);
    layout->setContentsMargins(0, 0, 0, 0);

    // The groups start as children of the dialog; adding them to the layout moves them into the
    // scrolled widget.
    auto *events = new QGroupBox(QStringLiteral("Tell me when something goes wrong"), this);
    auto *eventsForm = new QFormLayout(events);
    // An empty field stands for "none" here and in the fields below that show it as their
    // placeholder.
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

    auto *copies = new QGroupBox(QStringLiteral("Copies to my NAS or S3"), this);
    auto *copiesForm = new QFormLayout(copies);
    copyToEdit = new QLineEdit(store.copyTo(), copies);
    copyToEdit->setPlaceholderText(QStringLiteral("none"));
    copyToEdit->setToolTip(QStringLiteral("REMOTE:PATH, with a remote of your rclone.conf (rclone listremotes)"));
    copiesForm->addRow(QStringLiteral("Copy each finished file &to:"), copyToEdit);
    splitBox = new QComboBox(copies);
    // The order of the entries has to match the values of FileSplit: the index is cast from it
    // here and back to it in keepIn. A new entry needs its place in both.
    splitBox->addItems({QStringLiteral("One file for the whole run"), QStringLiteral("A new file every day, at midnight"),
                        QStringLiteral("A new file every hour")});
    splitBox->setCurrentIndex(int(store.fileSplit()));
    copiesForm->addRow(QStringLiteral("&Files:"), splitBox);
    deleteAfterCopyBox = new QCheckBox(QStringLiteral("&Remove a file from this machine once it is copied whole"), copies);
    deleteAfterCopyBox->setChecked(store.deleteAfterCopy());
    copiesForm->addRow(deleteAfterCopyBox);
    copyToProblem = new QLabel(copies);
    copyToProblem->setWordWrap(true);
    // Hidden until OK finds a problem, so that it takes no room in the form before then.
    copyToProblem->hide();
    copiesForm->addRow(copyToProblem);
    auto *copiesHelp = new QLabel(QStringLiteral("rclone copies them, with the remotes you set up with rclone "
                                                 "config. A file that cannot be copied now is tried again, also "
                                                 "after a restart."),
                                  copies);
    copiesHelp->setWordWrap(true);
    copiesForm->addRow(copiesHelp);
    layout->addWidget(copies);

    auto *page = new QGroupBox(QStringLiteral("A page for my phone"), this);
    auto *pageForm = new QFormLayout(page);
    statusPageEdit = new QLineEdit(store.statusPageAddress(), page);
    statusPageEdit->setPlaceholderText(QStringLiteral("none, or 127.0.0.1:8080"));
    statusPageEdit->setToolTip(QStringLiteral("ADDRESS:PORT; 127.0.0.1 keeps the page on this machine"));
    pageForm->addRow(QStringLiteral("Status &page at:"), statusPageEdit);
    passwordFileEdit = new QLineEdit(store.statusPagePasswordFile(), page);
    passwordFileEdit->setPlaceholderText(QStringLiteral("~/.config/zemrak/status-password"));
    pageForm->addRow(QStringLiteral("Pass&word file:"), passwordFileEdit);
    auto *pageHelp = new QLabel(QStringLiteral("On any address but 127.0.0.1 the page asks for the password on the "
                                               "file's first line; a file others can read is refused, and a "
                                               "missing one is made, its password shown once. From the next "
                                               "start of Zemrak."),
                                page);
    pageHelp->setWordWrap(true);
    pageForm->addRow(pageHelp);
    layout->addWidget(page);

    auto *mqtt = new QGroupBox(QStringLiteral("Home Assistant and MQTT"), this);
    auto *mqttForm = new QFormLayout(mqtt);
    mqttBrokerEdit = new QLineEdit(store.mqttBroker(), mqtt);
    mqttBrokerEdit->setPlaceholderText(QStringLiteral("none, or mqtt://user@broker.lan:1883"));
    // The dialog is full: what the field means is in its tooltip.
    mqttBrokerEdit->setToolTip(QStringLiteral("mqtt://[USER@]HOST[:PORT], or mqtts:// for TLS. The run goes under "
                                              "zemrak/MACHINE/NAME/ and Home Assistant finds the camera by itself; "
                                              "a password goes on the first line of ~/.config/zemrak/mqtt-password "
                                              "(chmod 600). From the next start."));
    mqttForm->addRow(QStringLiteral("&Publish to the broker:"), mqttBrokerEdit);
    mqttNameEdit = new QLineEdit(store.mqttName(), mqtt);
    mqttNameEdit->setPlaceholderText(QStringLiteral("the camera's name"));
    mqttForm->addRow(QStringLiteral("&Name in its topics:"), mqttNameEdit);
    mqttProblem = new QLabel(mqtt);
    mqttProblem->setWordWrap(true);
    mqttProblem->hide();
    mqttForm->addRow(mqttProblem);
    layout->addWidget(mqtt);

    // Takes up spare height at the bottom, so the groups are not stretched apart when the dialog
    // is enlarged.
    layout->addStretch();
    // Set once the groups are complete, since the size hints used next are taken from their
    // finished layout.
    scroll->setWidget(groups);
    // As tall as the groups want, but for what the screen has room for.
    const int room = (screen() ? screen()->availableGeometry().height() : 600) - 120;
    // The 120 leave room for what surrounds the scroll area. With 600 available, 480 remain, so
    // groups 700 tall get a minimum of 480 and scroll; with 1080 available they get their full
    // 700. On a very low screen the minimum does not fall below 200, unless the groups themselves
    // are shorter. The scroll bar's width is added so that it does not cover the texts when it
    // appears.
    scroll->setMinimumSize(groups->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width(),
                           std::min(groups->sizeHint().height(), std::max(room, 200)));
    outer->addWidget(scroll);

    // Outside the scroll area, so that OK and Cancel stay in view wherever the groups are scrolled
    // to.
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    // Connected to these checks instead of straight to accept(), which is reached only at the end.
    // They stop at the first problem, so with both fields wrong the copy target is reported first
    // and the broker at the next OK.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const QString place = copyToEdit->text().trimmed();
        // Empty means no copies and is accepted without a check. Otherwise the check returns a
        // text that says what is wrong, or an empty one if nothing is.
        if (const QString problem = place.isEmpty() ? QString() : CaptureSettings::copyToProblem(place);
            !problem.isEmpty()) {
            copyToProblem->setText(QStringLiteral("Copies cannot go there: %1.").arg(problem));
            copyToProblem->show();
            // Puts the cursor in the field to correct; giving it the focus can also scroll it into
            // view.
            copyToEdit->setFocus();
            return;
        }
        // Clears the message of an earlier attempt, which would otherwise remain while the broker
        // is being corrected.
        copyToProblem->hide();
        const QString broker = mqttBrokerEdit->text().trimmed();
        if (const QString problem = broker.isEmpty() ? QString() : CaptureSettings::mqttBrokerProblem(broker);
            !problem.isEmpty()) {
            mqttProblem->setText(QStringLiteral("Not that broker: %1.").arg(problem));
            mqttProblem->show();
            mqttBrokerEdit->setFocus();
            return;
        }
        mqttProblem->hide();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Writes every field, changed or not, and checks nothing itself, so it belongs after an accepted
// dialog. Texts are trimmed as they were for the checks, so what is stored is what was checked,
// and a field of blanks counts as empty.
void OutsideDialog::keepIn(CaptureSettings &store) const
{
    store.setEventCommand(eventCommandEdit->text().trimmed());
    store.setCopyTo(copyToEdit->text().trimmed());
    store.setFileSplit(FileSplit(splitBox->currentIndex()));
    store.setDeleteAfterCopy(deleteAfterCopyBox->isChecked());

    // The address and the password file are handed over in one call, as a pair.
    store.setStatusPage(statusPageEdit->text().trimmed(), passwordFileEdit->text().trimmed());
    store.setMqttBroker(mqttBrokerEdit->text().trimmed());
    store.setMqttName(mqttNameEdit->text().trimmed());
}
