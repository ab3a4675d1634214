/*
 * Edits one Schedule in a form and shows at once what it comes to. The constructor fills the
 * boxes, sets aside what they cannot show exactly, and only then connects their signals. From
 * there an edit to the schedule or the interval runs showTimes, which has schedule() turn the
 * fields into the store's text values and read them through readSchedule. A problem disables OK
 * and takes the place of the preview; otherwise ScheduleTimes gives the spans for the list and for
 * the cost of a day. The caller takes the result from schedule() after OK.
 */
#include "capture/window/dialogs/ScheduleDialog.h"

#include "capture/service/QuantityText.h"
#include "capture/service/schedule/ScheduleClock.h"
#include "capture/service/schedule/ScheduleText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Sets both how many spans are asked for and the height kept for them, so the two change together.
constexpr int shownSpans = 5;
// A QSpinBox holds an int, at most 2,147,483,647, while a schedule counts frames in 64 bits. A
// larger end is shown as this number and kept whole in m_end.
constexpr int mostFramesShown = 1'000'000'000;
constexpr qint64 week = 7 * 86400;

// The C locale gives English names whatever the desktop's language, as in "Mon 3 Jun 07:00". The
// moment is moved into the zone first, so that it reads as wall time there.
QString momentText(const QDateTime &moment, const QTimeZone &zone)
{
    return QLocale::c().toString(moment.toTimeZone(zone), QStringLiteral("ddd d MMM HH:mm"));
}

} // namespace

// In each number box the range, and the decimals where it has them, are set before the value,
// since Qt clamps and rounds a value as it is set: an offset of -30 put into a fresh QSpinBox,
// which starts at 0 to 99, would become 0.
ScheduleDialog::ScheduleDialog(const Schedule &current, std::uint64_t bytesPerFrame, int intervalSeconds,
                               QTimeZone zone, QWidget *parent)
    : QDialog(parent), m_bytesPerFrame(bytesPerFrame), m_zone(std::move(zone))
{
    setWindowTitle(QStringLiteral("Schedule"));
    auto *layout = new QVBoxLayout(this);

    auto *daily = new QGroupBox(QStringLiteral("Daily windows"), this);
    auto *dailyForm = new QFormLayout(daily);
    windowsEdit = new QLineEdit(daily);
    windowsEdit->setPlaceholderText(QStringLiteral("07:00-19:00 Mon-Fri; 22:00-02:00"));
    // Counts on the text of the daily windows being the first pair scheduleValues gives;
    // schedule() hands the edited text back under the key Windows.
    windowsEdit->setText(scheduleValues(current).front().second);
    dailyForm->addRow(QStringLiteral("&Windows:"), windowsEdit);
    windowsEdit->setToolTip(QStringLiteral("From-to times, each on the days given (every day where none are), "
                                           "separated by \";\". Empty: a frame at every request."));
    layout->addWidget(daily);

    // The form has room for one window by the sun, the first. With none, a default SunWindow fills
    // the boxes, which stay disabled until a kind is chosen.
    const SunWindow sun = current.sun.empty() ? SunWindow{} : current.sun.front();
    m_sunDays = sun.days;
    // The second window and those after it have no fields; schedule() appends them again behind
    // the first.
    if (current.sun.size() > 1)
        m_moreSunWindows.assign(current.sun.begin() + 1, current.sun.end());
    auto *bySun = new QGroupBox(QStringLiteral("By the sun"), this);
    auto *sunForm = new QFormLayout(bySun);
    sunKindBox = new QComboBox(bySun);
    sunKindBox->addItems({QStringLiteral("No window by the sun"), QStringLiteral("From sunrise to sunset"),
                          QStringLiteral("While the sun is above"), QStringLiteral("While the sun is below")});
    // Index 0 stands for no window, so the kinds sit one further down: kind 0 is row 1. The rows
    // must stay in the order of SunWindow's kinds.
    sunKindBox->setCurrentIndex(current.sun.empty() ? 0 : int(sun.kind) + 1);
    sunForm->addRow(QStringLiteral("&Window:"), sunKindBox);
    const auto offsetBox = [bySun](int value) {
        auto *box = new QSpinBox(bySun);
        box->setRange(-720, 720);
        box->setSuffix(QStringLiteral(" min"));
        box->setValue(value);
        return box;
    };
    sunriseOffsetBox = offsetBox(sun.sunriseOffsetMinutes);
    sunsetOffsetBox = offsetBox(sun.sunsetOffsetMinutes);
    sunriseOffsetBox->setPrefix(QStringLiteral("sunrise "));
    sunsetOffsetBox->setPrefix(QStringLiteral("sunset "));
    auto *offsets = new QHBoxLayout;
    offsets->addWidget(sunriseOffsetBox);
    offsets->addWidget(sunsetOffsetBox);
    sunForm->addRow(QStringLiteral("&Offsets:"), offsets);
    // A form row given a layout instead of a widget gets a label without a buddy, and without one
    // the label's Alt key would lead nowhere.
    static_cast<QLabel *>(sunForm->labelForField(offsets))->setBuddy(sunriseOffsetBox);
    altitudeBox = new QDoubleSpinBox(bySun);
    altitudeBox->setRange(-90, 90);
    altitudeBox->setDecimals(1);
    altitudeBox->setSuffix(QStringLiteral("\u00b0"));
    altitudeBox->setValue(sun.altitude);
    // The box is read back after it has rounded, so the pair holds both numbers: a stored -6.04 is
    // kept beside a shown -6.0, and schedule() gives back -6.04 as long as the box still says
    // -6.0.
    m_altitude = {sun.altitude, altitudeBox->value()};
    sunForm->addRow(QStringLiteral("&Altitude (civil twilight \u22126\u00b0):"), altitudeBox);
    const auto degreesBox = [bySun](double limit, double value) {
        auto *box = new QDoubleSpinBox(bySun);
        box->setRange(-limit, limit);
        box->setDecimals(4);
        box->setSuffix(QStringLiteral("\u00b0"));
        box->setValue(value);
        return box;
    };
    latitudeBox = degreesBox(90, current.place.latitude);
    longitudeBox = degreesBox(180, current.place.longitude);
    m_latitude = {current.place.latitude, latitudeBox->value()};
    m_longitude = {current.place.longitude, longitudeBox->value()};
    latitudeBox->setPrefix(QStringLiteral("N "));
    longitudeBox->setPrefix(QStringLiteral("E "));
    latitudeBox->setToolTip(QStringLiteral("Latitude, north positive"));
    longitudeBox->setToolTip(QStringLiteral("Longitude, east positive"));
    auto *place = new QHBoxLayout;
    place->addWidget(latitudeBox);
    place->addWidget(longitudeBox);
    sunForm->addRow(QStringLiteral("&Place:"), place);
    static_cast<QLabel *>(sunForm->labelForField(place))->setBuddy(latitudeBox);
    layout->addWidget(bySun);

    auto *end = new QGroupBox(QStringLiteral("The run ends"), this);
    auto *endForm = new QFormLayout(end);
    endFramesBox = new QSpinBox(end);
    // The ends as stored, in frames and seconds; schedule() compares the boxes with these to tell
    // an end left alone from one the user has changed.
    m_end = current.end;
    endFramesBox->setRange(0, mostFramesShown);
    endFramesBox->setSpecialValueText(QStringLiteral("never"));
    endFramesBox->setValue(int(std::min<std::int64_t>(current.end.afterFrames, mostFramesShown)));
    endForm->addRow(QStringLiteral("After &frames:"), endFramesBox);
    endHoursBox = new QSpinBox(end);
    endHoursBox->setRange(0, 100 * 8784);
    endHoursBox->setSpecialValueText(QStringLiteral("never"));
    endHoursBox->setSuffix(QStringLiteral(" h"));
    // Whole hours, rounded down: 5400 s shows as 1 h. While the box stays at 1, schedule() still
    // answers 5400; set to 2, it answers 7200.
    endHoursBox->setValue(int(current.end.afterSeconds / 3600));
    endForm->addRow(QStringLiteral("After a &time:"), endHoursBox);
    endAtCheck = new QCheckBox(QStringLiteral("At"), end);
    endAtEdit = new QDateTimeEdit(end);
    endAtEdit->setCalendarPopup(true);
    endAtEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    endAtCheck->setChecked(current.end.at.isValid());
    // With no end date stored, the edit proposes the present time a week on, which counts only
    // once the box beside it is ticked.
    endAtEdit->setDateTime(current.end.at.isValid() ? current.end.at.toTimeZone(m_zone)
                                                    : scheduleNow().toTimeZone(m_zone).addDays(7));
    auto *atRow = new QHBoxLayout;
    atRow->addWidget(endAtCheck);
    atRow->addWidget(endAtEdit, 1);
    endForm->addRow(QStringLiteral("A date and time:"), atRow);
    endDiskHoursBox = new QSpinBox(end);
    endDiskHoursBox->setRange(0, 100 * 8784);
    endDiskHoursBox->setSpecialValueText(QStringLiteral("never"));
    endDiskHoursBox->setSuffix(QStringLiteral(" h"));
    endDiskHoursBox->setValue(int(current.end.diskFloorSeconds / 3600));
    endForm->addRow(QStringLiteral("When the &disk is full within:"), endDiskHoursBox);
    layout->addWidget(end);

    auto *worked = new QGroupBox(QStringLiteral("Worked out"), this);
    auto *workedLayout = new QVBoxLayout(worked);
    auto *intervalRow = new QHBoxLayout;
    intervalBox = new QSpinBox(worked);
    intervalBox->setRange(1, 86400);
    intervalBox->setSuffix(QStringLiteral(" s"));
    intervalBox->setValue(std::clamp(intervalSeconds, 1, 86400));
    auto *intervalLabel = new QLabel(QStringLiteral("At one frame &every"), worked);
    intervalLabel->setBuddy(intervalBox);
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(intervalBox);
    intervalRow->addStretch();
    workedLayout->addLayout(intervalRow);
    timesLabel = new QLabel(worked);
    timesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for every line, so that the dialog does not jump as the user types.
    timesLabel->setMinimumHeight(timesLabel->fontMetrics().lineSpacing() * (shownSpans + 1));
    timesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    costLabel = new QLabel(worked);
    workedLayout->addWidget(timesLabel);
    workedLayout->addWidget(costLabel);
    layout->addWidget(worked);

    startWithSystemCheck = new QCheckBox(QStringLiteral("Start with the &system (when you log in)"), this);
    startWithSystemCheck->setToolTip(QStringLiteral("Adds Zemrak to the programs your desktop starts as you log in, "
                                                    "and takes it away again when cleared"));
    layout->addWidget(startWithSystemCheck);
    carryOnByItselfCheck = new QCheckBox(QStringLiteral("&Carry on by itself"), this);
    carryOnByItselfCheck->setToolTip(QStringLiteral("After a power cut, a crash or a kill, Zemrak carries the run on "
                                                    "in the same file as it starts, without asking"));
    layout->addWidget(carryOnByItselfCheck);

    layout->addWidget(new QLabel(QStringLiteral("A new schedule applies from the next Start."), this));
    // Beside the dialog's own answer: what it opens is kept by its own OK.
    auto *bottom = new QHBoxLayout;
    outsideButton = new QPushButton(QStringLiteral("&Beyond This Machine\u2026"), this);
    // Push buttons in a QDialog are auto-default, so without this Enter could open the other
    // dialog instead of meaning OK.
    outsideButton->setAutoDefault(false);
    outsideButton->setToolTip(QStringLiteral("Commands for the capture's events, and what else reaches beyond this "
                                             "machine"));
    bottom->addWidget(outsideButton);
    bottom->addStretch(1);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // One slot serves all the signals, whatever value they carry, because showTimes reads every
    // field afresh.
    const auto changed = [this] { showTimes(); };
    connect(windowsEdit, &QLineEdit::textChanged, this, changed);
    connect(sunKindBox, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox *box : {sunriseOffsetBox, sunsetOffsetBox, endFramesBox, endHoursBox, endDiskHoursBox, intervalBox})
        connect(box, &QSpinBox::valueChanged, this, changed);
    for (QDoubleSpinBox *box : {altitudeBox, latitudeBox, longitudeBox})
        connect(box, &QDoubleSpinBox::valueChanged, this, changed);
    connect(endAtCheck, &QCheckBox::toggled, this, changed);
    connect(endAtEdit, &QDateTimeEdit::dateTimeChanged, this, changed);
    // Has to come last: showTimes reads nearly all the widgets made above. No room on the disk is
    // known yet; setRoomLeft runs it again.
    showTimes();
}

// Answers readSchedule's questions key by key from the fields, then puts back what the fields
// cannot show. showTimes calls it at each edit, so it changes nothing in the dialog. Where
// something cannot be read, the problem is the only part of the answer to go by.
Schedule ScheduleDialog::schedule(QString *problem) const
{
    // Read through the same rules as the store, so that what the dialog
    // accepts is what a Start reads back.
    const int kind = sunKindBox->currentIndex();
    // Ten significant digits and a decimal point in any locale, so that a kept coordinate is not
    // cut to the four decimals of its box.
    const auto number = [](double value) { return QLocale::c().toString(value, 'g', 10); };
    QString sun;
    // Gives "daylight -30 15" for offsets of -30 and 15 minutes, or "above -6" for row 2 at six
    // degrees below the horizon. With row 0 the text stays empty.
    if (kind == 1)
        sun = QStringLiteral("daylight %1 %2").arg(sunriseOffsetBox->value()).arg(sunsetOffsetBox->value());
    else if (kind > 1)
        sun = QStringLiteral("%1 %2").arg(kind == 2 ? QStringLiteral("above") : QStringLiteral("below"),
                                          number(m_altitude.unlessChanged(altitudeBox->value())));
    // An end as its box shows it, in units; the one kept, set by hand to
    // what the box can only round, while the box still shows it so.
    const auto end = [](std::int64_t kept, std::int64_t keptShown, const QSpinBox *box,
                        std::int64_t unit) -> std::optional<QString> {
        // Multiplied in 64 bits, since the longest time the boxes take, 878,400 h, is
        // 3,162,240,000 s and would overflow an int.
        const std::int64_t chosen = box->value() == keptShown ? kept : box->value() * unit;
        // An end of 0, which the box shows as "never", is answered as a key that is not set.
        return chosen > 0 ? std::optional(QString::number(chosen)) : std::nullopt;
    };
    // The lookup readSchedule calls in place of the store. No value means that the key is not set,
    // which is also the answer to a key not named here.
    const auto value = [&](const QString &key) -> std::optional<QString> {
        if (key == QLatin1String("Windows"))
            return windowsEdit->text();
        if (key == QLatin1String("Sun"))
            return sun;
        // The place is given only along with a window by the sun; with row 0 neither coordinate
        // is.
        if (key == QLatin1String("Latitude") && kind > 0)
            return number(m_latitude.unlessChanged(latitudeBox->value()));
        if (key == QLatin1String("Longitude") && kind > 0)
            return number(m_longitude.unlessChanged(longitudeBox->value()));
        // The kept count is cut the same way as in the constructor before it is compared with the
        // box. An end after 3,000,000,000 frames shows as 1,000,000,000 and comes back whole if
        // the box is not touched.
        if (key == QLatin1String("EndAfterFrames"))
            return end(m_end.afterFrames, std::min<std::int64_t>(m_end.afterFrames, mostFramesShown), endFramesBox, 1);
        if (key == QLatin1String("EndAfterSeconds"))
            return end(m_end.afterSeconds, m_end.afterSeconds / 3600, endHoursBox, 3600);
        if (key == QLatin1String("EndDiskFullWithinSeconds"))
            return end(m_end.diskFloorSeconds, m_end.diskFloorSeconds / 3600, endDiskHoursBox, 3600);
        // Unticked, this falls through to no value, whatever date the edit holds.
        if (key == QLatin1String("EndAt") && endAtCheck->isChecked())
            return endAtEdit->dateTime().toTimeZone(m_zone).toString(Qt::ISODate);
        return std::nullopt;
    };
    StoredSchedule read = readSchedule(value);
    if (problem)
        *problem = read.problem;
    // What could not be read gets none of the kept parts below.
    if (!read.problem.isEmpty())
        return read.schedule;
    // The text made above names no days, so those of the stored window are put back on it here.
    if (!read.schedule.sun.empty())
        read.schedule.sun.front().days = m_sunDays;
    // Choosing no window by the sun drops the further ones as well; they come back if a kind is
    // chosen again before OK, since the member still holds them.
    if (kind > 0)
        read.schedule.sun.insert(read.schedule.sun.end(), m_moreSunWindows.begin(), m_moreSunWindows.end());
    return read.schedule;
}

// Works the cost out again at once, so it may be called at any time after the dialog is made.
// Without a value the label says that the room is not known yet.
void ScheduleDialog::setRoomLeft(std::optional<std::uint64_t> bytes)
{
    m_roomLeft = bytes;
    showTimes();
}

// Brings everything that depends on the fields up to date: which boxes are enabled, whether OK is,
// the list of spans and the cost. It sets no field's value, so it does not set itself off again.
void ScheduleDialog::showTimes()
{
    // Row 1 uses the offsets, rows 2 and 3 the altitude, and all three need the place.
    const bool sunWindow = sunKindBox->currentIndex() > 0;
    const bool daylight = sunKindBox->currentIndex() == 1;
    sunriseOffsetBox->setEnabled(daylight);
    sunsetOffsetBox->setEnabled(daylight);
    altitudeBox->setEnabled(sunWindow && !daylight);
    latitudeBox->setEnabled(sunWindow);
    longitudeBox->setEnabled(sunWindow);
    endAtEdit->setEnabled(endAtCheck->isChecked());

    QString problem;
    const Schedule schedule = this->schedule(&problem);
    // Because of this, whoever calls schedule() after OK need not ask for a problem.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    // There is no schedule to work out, so the old cost is cleared rather than left beside the new
    // text.
    if (!problem.isEmpty()) {
        timesLabel->setText(QStringLiteral("Cannot be read: %1").arg(problem));
        costLabel->clear();
        return;
    }
    const QDateTime now = scheduleNow();
    if (!schedule.hasWindows()) {
        timesLabel->setText(QStringLiteral("No window: a frame at every request."));
    } else {
        const ScheduleTimes times(schedule, m_zone);
        QStringList lines;
        // A span already open is written from "now". One that starts later and ends the same day
        // gives its end as a time alone, "Mon 3 Jun 07:00 – 19:00"; one past midnight names both
        // days, "Mon 3 Jun 22:00 – Tue 4 Jun 02:00".
        for (const OpenSpan &span : times.next(now, shownSpans)) {
            QString line = span.start <= now ? QStringLiteral("now") : momentText(span.start, m_zone);
            // Compared in the schedule's zone, since the same two moments can fall on one day
            // there and on two in UTC.
            const bool sameDay = span.start.toTimeZone(m_zone).date() == span.end.toTimeZone(m_zone).date();
            line += QStringLiteral(" \u2013 ")
                    + (sameDay && span.start > now ? span.end.toTimeZone(m_zone).toString(QStringLiteral("HH:mm"))
                                                   : momentText(span.end, m_zone));
            if (!span.opens.isEmpty())
                line += QStringLiteral("  (%1)").arg(span.opens);
            lines << line;
        }
        timesLabel->setText(lines.isEmpty() ? QStringLiteral("No window opens within a year.")
                                            : QStringLiteral("Next:\n") + lines.join(u'\n'));
    }

    // The week ahead, a day on average.
    double openSeconds = 0;
    if (!schedule.hasWindows()) {
        openSeconds = 86400;
    } else {
        // Each span is cut to the seven days from now, so that one already open counts only for
        // what is left of it and one running past the end only up to it. Windows of 12 h on five
        // days make 60 h, or about 8.6 h a day.
        const QDateTime weekEnd = now.addSecs(week);
        for (const OpenSpan &span : ScheduleTimes(schedule, m_zone).next(now, 7 * 24))
            if (span.start < weekEnd)
                openSeconds += double(std::max(span.start, now).secsTo(std::min(span.end, weekEnd))) / 7.0;
    }
    // The interval box starts at 1, so this never divides by zero. Those 8.6 h, 30,857 s, at one
    // frame every 10 s make 3085.7 frames, shown as 3086.
    const double frames = openSeconds / intervalBox->value();
    QString cost = QStringLiteral("About %1 h open and %2 frames a day")
                       .arg(QLocale::c().toString(openSeconds / 3600, 'f', 1))
                       .arg(qint64(frames + 0.5));
    // Without a frame size the text stops at hours and frames. Each part added below brings the
    // punctuation that joins it to the one before, and the last full stop is added at the end.
    if (m_bytesPerFrame > 0) {
        const double perDay = frames * double(m_bytesPerFrame);
        cost += QStringLiteral(",\nabout %1 of disk a day at the current format and compressor")
                    .arg(bytesText(perDay));
        // With no frames in the week ahead nothing fills the disk, and the test on perDay avoids a
        // division by zero. Otherwise 8640 frames a day of 1,000,000 bytes take 8.64 GB, and 86.4
        // GB of room lasts ten days.
        if (!m_roomLeft)
            cost += QStringLiteral(".\nRoom on the disk: known once a run has started");
        else if (perDay > 0)
            cost += QStringLiteral(",\nabout %1 until the disk's floor (%2 left above it when last measured)")
                        .arg(durationText(double(*m_roomLeft) / perDay * 86400), bytesText(double(*m_roomLeft)));
    }
    costLabel->setText(cost + u'.');
}
