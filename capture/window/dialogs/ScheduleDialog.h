#pragma once

#include "capture/service/schedule/Schedule.h"

#include <QDialog>
#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The schedule dialog: the daily windows, a window by the sun at a place,
// and when a run ends; as the user edits, the next start and stop times
// worked out from them and what a day of them costs at one frame every so
// many seconds. OK stays disabled while something cannot be read.
class ScheduleDialog : public QDialog {
public:
    // `bytesPerFrame` is what a frame takes in the file at the current format
    // and compressor, as measured or estimated; 0 where it is not known.
    ScheduleDialog(const Schedule &current, std::uint64_t bytesPerFrame, int intervalSeconds, QTimeZone zone,
                   QWidget *parent = nullptr);

    // The room left above the disk's floor, as the running capture last
    // measured it; none while no run has measured it. The dialog never asks
    // the disk itself: one that hangs would freeze the window.
    void setRoomLeft(std::optional<std::uint64_t> bytes);

    // What the fields say now; with a problem, what cannot be read.
    Schedule schedule(QString *problem = nullptr) const;

    QLineEdit *windowsEdit;
    QComboBox *sunKindBox;
    QSpinBox *sunriseOffsetBox;
    QSpinBox *sunsetOffsetBox;
    QDoubleSpinBox *altitudeBox;
    QDoubleSpinBox *latitudeBox;
    QDoubleSpinBox *longitudeBox;
    QSpinBox *endFramesBox;
    QSpinBox *endHoursBox;
    QCheckBox *endAtCheck;
    QDateTimeEdit *endAtEdit;
    QSpinBox *endDiskHoursBox;
    QSpinBox *intervalBox;
    QCheckBox *startWithSystemCheck;
    QCheckBox *carryOnByItselfCheck;
    QLabel *timesLabel;
    QLabel *costLabel;
    QDialogButtonBox *buttons;
    QPushButton *outsideButton; // opens what reaches beyond this machine

private:
    void showTimes();

    std::uint64_t m_bytesPerFrame;
    std::optional<std::uint64_t> m_roomLeft;
    // What the dialog does not show of a schedule set by hand in the store,
    // kept as it was: the days of its window by the sun, and its further
    // windows by the sun; and its ends, which the boxes show rounded (whole
    // hours, at most mostFramesShown), the sun's altitude and the place,
    // which they show to their decimals, as long as the boxes still show them.
    Weekdays m_sunDays = everyDay;
    std::vector<SunWindow> m_moreSunWindows;
    ScheduleEnd m_end;
    struct KeptNumber {
        double kept = 0, shown = 0;
        // The box's value, or the one kept while the box shows it unchanged.
        double unlessChanged(double now) const { return now == shown ? kept : now; }
    };
    KeptNumber m_altitude, m_latitude, m_longitude;
    QTimeZone m_zone;
};
