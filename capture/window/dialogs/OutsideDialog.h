#pragma once

#include <QDialog>

class CaptureSettings;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// What reaches beyond this machine, as the store keeps it: the command run
// for each of a run's events, and where rclone copies each finished file
// (with the run's file cut into a part a day or an hour, and the local file
// removed once copied, if asked), where the window serves its status
// page, and the MQTT broker the run is published to, with Home Assistant's
// discovery. OK refuses a place rclone cannot take, or a broker the store
// cannot keep, and says why. Opened from the Schedule dialog; each of what
// reaches out adds its fields here, read from the store and kept back in it.
class OutsideDialog : public QDialog {
public:
    explicit OutsideDialog(const CaptureSettings &store, QWidget *parent = nullptr);

    // Puts what the fields say into the store.
    void keepIn(CaptureSettings &store) const;

    QLineEdit *eventCommandEdit;
    QLineEdit *copyToEdit;
    QComboBox *splitBox; // in FileSplit's order: Never, Daily, Hourly
    QCheckBox *deleteAfterCopyBox;
    QLabel *copyToProblem; // why OK did not take the place, while it does not
    QLineEdit *statusPageEdit;      // ADDRESS:PORT, or empty for no page
    QLineEdit *passwordFileEdit;    // empty for the default file
    QLineEdit *mqttBrokerEdit;
    QLineEdit *mqttNameEdit;
    QLabel *mqttProblem; // why OK did not take the broker, while it does not
    QDialogButtonBox *buttons;
};
