#pragma once

#include <QDialog>

class CaptureSettings;
class QDialogButtonBox;
class QLineEdit;

// What reaches beyond this machine, as the store keeps it: the command run
// for each of a run's events. Opened from the Schedule dialog; each of what
// reaches out adds its fields here, read from the store and kept back in it.
class OutsideDialog : public QDialog {
public:
    explicit OutsideDialog(const CaptureSettings &store, QWidget *parent = nullptr);

    // Puts what the fields say into the store.
    void keepIn(CaptureSettings &store) const;

    QLineEdit *eventCommandEdit;
    QDialogButtonBox *buttons;
};
