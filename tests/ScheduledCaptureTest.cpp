// A run under the schedule kept in the service's store: the store's text
// read back whole or not at all, and the real window, whose requests take
// no frame outside a window or after the schedule's end while Frame Count
// goes on counting them. The schedule's clock is set by the test, so
// nothing waits for a real window to open.

#include "capture/service/Autostart.h"
#include "capture/service/CaptureSession.h"
#include "capture/vfw.h"
#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/schedule/ScheduleClock.h"
#include "capture/service/schedule/WallClock.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QScopeGuard>
#include <algorithm>
#include <functional>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string readAllText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void writeStore(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

// The schedule's clock at a wall time of the machine's zone, on a day
// without a clock change.
struct SetClock {
    QDateTime now;
    explicit SetClock(const char *time)
        : now(wallClockMoment(QDate(2027, 1, 5), QTime::fromString(time, "HH:mm:ss"), QTimeZone::systemTimeZone()))
    {
        setScheduleClock([this] { return now; });
    }
    ~SetClock() { setScheduleClock({}); }
};

} // namespace

TEST(ScheduleStore, TheScheduleIsKeptWholeAndAnOddValueGivesNoneAndSaysWhy)
{
    QTemporaryDir home;
    const QString path = home.filePath("capture.ini");

    Schedule kept;
    kept.daily = {{QTime(22, 0), QTime(2, 0), workingDays}, {QTime(7, 30), QTime(9, 0), everyDay}};
    kept.sun = {{SunWindow::Kind::Daylight, 10, -15, -6.0, Weekdays(0x60)}, {SunWindow::Kind::Below, 0, 0, -6.5}};
    kept.place = {52.52, 13.405};
    kept.end = {500, 86400, QDateTime(QDate(2027, 1, 10), QTime(18, 0), QTimeZone(3600)), 7200};
    {
        CaptureSettings store = CaptureSettings::load(path);
        store.setSchedule(kept);
        QString error;
        ASSERT_TRUE(store.save(&error)) << error.toStdString();
    }
    QString problem = "unset";
    EXPECT_EQ(CaptureSettings::load(path).schedule(&problem), kept);
    EXPECT_EQ(problem, "");
    EXPECT_NE(readAllText(path).find("Windows=22:00-02:00 Mon-Fri; 07:30-09:00"), std::string::npos) << readAllText(path);

    // Clearing it leaves no schedule behind.
    {
        CaptureSettings store = CaptureSettings::load(path);
        store.setSchedule({});
        ASSERT_TRUE(store.save(nullptr));
    }
    EXPECT_EQ(CaptureSettings::load(path).schedule(), Schedule{});

    const struct {
        const char *section;
        const char *problem; // empty where it is read
    } cases[] = {
        {"Windows = 8:00-18:00 Mon-Fri; 19:00-19:30 Fri-Mon\n", ""},
        {"Windows = 08:00-25:00\n", "Windows = 08:00-25:00 is not understood"},
        {"Windows = 08:00-18:00 Someday\n", "Windows = 08:00-18:00 Someday is not understood"},
        {"Windows = 08:00\n", "Windows = 08:00 is not understood"},
        {"Windows = 1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;"
         "1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;"
         "1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00;1:00-2:00\n",
         "Windows = (25 windows) is not understood"},
        {"Sun = daylight +10 -5\n", "Latitude =  is not understood"},
        {"Sun = above nan\nLatitude = 10\nLongitude = 10\n", "Sun = above nan is not understood"},
        {"Sun = daylight +10.5 0\nLatitude = 10\nLongitude = 10\n", "Sun = daylight +10.5 0 is not understood"},
        {"Sun = sideways\nLatitude = 10\nLongitude = 10\n", "Sun = sideways is not understood"},
        {"Sun = below -6\nLatitude = 91\nLongitude = 10\n", "Latitude = 91 is not understood"},
        {"Sun = below -6\nLatitude = 10\nLongitude = inf\n", "Longitude = inf is not understood"},
        {"EndAfterFrames = -3\n", "EndAfterFrames = -3 is not understood"},
        {"EndAfterFrames = 99999999999999999999999\n", "EndAfterFrames = 99999999999999999999999 is not understood"},
        {"EndAfterSeconds = 1e9\n", "EndAfterSeconds = 1e9 is not understood"},
        {"EndAt = tomorrow\n", "EndAt = tomorrow is not understood"},
        {"EndDiskFullWithinSeconds = soon\n", "EndDiskFullWithinSeconds = soon is not understood"},
    };
    for (const auto &c : cases) {
        writeStore(path, QByteArray("[Schedule]\n") + c.section);
        const Schedule schedule = CaptureSettings::load(path).schedule(&problem);
        EXPECT_EQ(problem, c.problem) << c.section;
        if (*c.problem)
            EXPECT_EQ(schedule, Schedule{}) << c.section;
        else
            EXPECT_TRUE(schedule.hasWindows()) << c.section;
    }
}

struct ScheduledCapture : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir folder;
    QString file = folder.filePath("scheduled.avi");

    void SetUp() override { CaptureSession::setFinishGrace(std::chrono::seconds(60)); }
    void TearDown() override { QFile::remove(CaptureSettings::standardPath()); }

    static void keepSchedule(const QByteArray &section)
    {
        writeStore(CaptureSettings::standardPath(), "[Schedule]\n" + section);
    }
    static qint64 stored(TForm1 &form)
    {
        form.CaptureWindow->session().drainCapture();
        return form.CaptureWindow->session().captureProgress()->framesStored;
    }
};

TEST_F(ScheduledCapture, AWindowThatOpensAfterStartTakesNoFrameBeforeIt)
{
    SetClock clock("11:59:55");
    keepSchedule("Windows = 12:00-13:00\n");
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(file).constData()), TRUE);
    CaptureSession &session = form.CaptureWindow->session();

    setIntervalMs(form, 50);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 6; }));
    EXPECT_EQ(stored(form), 0) << "a frame before the window opened";
    EXPECT_EQ(session.notRecordingText(), "Not recording: waiting until 12:00");
    EXPECT_EQ(session.statusText().split('\n').value(0), "Not recording: waiting until 12:00");

    clock.now = clock.now.addSecs(5);
    ASSERT_TRUE(waitFor([&] { return stored(form) >= 3; }));
    EXPECT_EQ(session.notRecordingText(), "");
    const int askedFor = form.FrameCount;
    form.SpeedButton2->performClick();
    EXPECT_GT(askedFor, stored(form)) << "Frame Count counts every request, in the window or not";
    const VideoFile video = readVideoFile(file);
    EXPECT_GE(video.frames.size(), 3u);
}

TEST_F(ScheduledCapture, ARunEndsByItsScheduleAndAnOddScheduleIsToldAndNotUsed)
{
    SetClock clock("12:00:00");
    keepSchedule("Windows = 11:00-13:00\nEndAfterFrames = 3\n");
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(file).constData()), TRUE);
    CaptureSession &session = form.CaptureWindow->session();

    setIntervalMs(form, 0);
    form.SpeedButton1->performClick();
    for (int i = 0; i < 6; ++i)
        form.SpeedButton4->performClick();
    EXPECT_EQ(stored(form), 3);
    EXPECT_EQ(session.notRecordingText(), "Not recording: the schedule ended after 3 frames");
    form.SpeedButton2->performClick();
    EXPECT_EQ(readVideoFile(file).frames.size(), 3u);

    // A value the schedule cannot hold: every request takes its frame, and the user hears why.
    std::vector<QString> told;
    const ErrorReporter before = setErrorReporter([&](const Notice &notice) { told.push_back(notice.text); });
    keepSchedule("Windows = 11:00-13:00 Caturday\n");
    form.SpeedButton1->performClick();
    for (int i = 0; i < 4; ++i)
        form.SpeedButton4->performClick();
    EXPECT_EQ(stored(form), 4);
    runEventLoop(20);
    setErrorReporter(before);
    form.SpeedButton2->performClick();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front().startsWith("The schedule in capture.ini is not used (Windows = 11:00-13:00 Caturday is "
                                        "not understood)"))
        << told.front().toStdString();
}

// With no picture seen (a window minimised, or no window), a camera waits
// for the window to open at rest, and the first request in it wakes it.
TEST(ScheduledCaptureRest, TheCameraRestsWhileTheWindowIsShut)
{
    QTemporaryDir home;
    writeStore(home.filePath("capture.ini"), "[Schedule]\nWindows = 12:00-13:00\n");
    SetClock clock("11:30:00");
    CaptureSession session(home.filePath("capture.ini"), [](const QString &) {
        return std::vector<DriverEntry>{
            {"Test pattern", "1", "test-pattern", {}, [] { return std::make_unique<TestPatternDriver>(); }}};
    });
    ASSERT_TRUE(session.connectDriver(0));
    ASSERT_TRUE(session.setCaptureFile(home.filePath("rest.avi")));
    ASSERT_TRUE(session.openCapture());
    EXPECT_TRUE(session.cameraResting()) << "from Start, while the window is shut";
    EXPECT_FALSE(session.captureFrame());
    EXPECT_TRUE(session.cameraResting());
    EXPECT_EQ(session.notRecordingText(), "Not recording: waiting until 12:00");

    clock.now = clock.now.addSecs(30 * 60);
    EXPECT_TRUE(session.captureFrame());
    EXPECT_FALSE(session.cameraResting());
    session.closeCapture();
}

// Setup → Schedule… opens the service's dialog; as the windows are typed
// it shows the next start and stop times and a day's cost, refuses what it
// cannot read, and keeps what is accepted for the next Start.
TEST_F(ScheduledCapture, TheScheduleItemOpensItsDialogWhichShowsTheNextTimesAndKeepsTheSchedule)
{
    SetClock clock("06:00:00"); // a Tuesday
    std::vector<QString> times;
    QString refused;
    bool okWhileRefused = true;
    ModalAnswers dialogs([&](QDialog &dialog) {
        auto *schedule = dynamic_cast<ScheduleDialog *>(&dialog);
        if (!schedule)
            return int(QDialog::Rejected);
        schedule->windowsEdit->setText("08:00-18:00 Mon-Fri; 25:00-26:00");
        refused = schedule->timesLabel->text();
        okWhileRefused = schedule->buttons->button(QDialogButtonBox::Ok)->isEnabled();
        schedule->windowsEdit->setText("08:00-18:00 Mon-Fri; 22:00-23:00 Sat");
        schedule->intervalBox->setValue(60);
        times = {schedule->timesLabel->text(), schedule->costLabel->text()};
        if (const char *shot = std::getenv("ZEMRAK_SCHEDULE_SHOT"))
            schedule->grab().save(shot);
        return int(QDialog::Accepted);
    });
    TForm1 form;
    form.show();
    form.Schedule1->trigger();

    EXPECT_TRUE(refused.startsWith("Cannot be read: Windows = 25:00-26:00 is not understood")) << refused.toStdString();
    EXPECT_FALSE(okWhileRefused);
    ASSERT_EQ(times.size(), 2u) << "the dialog did not open";
    EXPECT_EQ(times[0], "Next:\nTue 5 Jan 08:00 \u2013 18:00\nWed 6 Jan 08:00 \u2013 18:00\nThu 7 Jan 08:00 \u2013 18:00\n"
                        "Fri 8 Jan 08:00 \u2013 18:00\nSat 9 Jan 22:00 \u2013 23:00")
        << times[0].toStdString();
    // Five days of ten hours and one of an hour, a week: 7.3 h and 437 frames a day at a minute.
    EXPECT_TRUE(times[1].startsWith("About 7.3 h open and 437 frames a day,\nabout ")) << times[1].toStdString();
    EXPECT_TRUE(times[1].contains("of disk a day at the current format and compressor")) << times[1].toStdString();

    Schedule expected;
    expected.daily = {{QTime(8, 0), QTime(18, 0), workingDays}, {QTime(22, 0), QTime(23, 0), Weekdays(0x20)}};
    QString problem;
    EXPECT_EQ(CaptureSettings::load(CaptureSettings::standardPath()).schedule(&problem), expected)
        << problem.toStdString();
}

// A schedule set by hand in the store with more than the dialog shows (the
// days of a window by the sun, a second one; values its boxes show rounded:
// ends in whole hours or up to a billion frames, the sun's altitude and the
// place to their decimals) comes back from OK as it was.
TEST_F(ScheduledCapture, TheDialogKeepsWhatItDoesNotShow)
{
    Schedule bySun;
    bySun.sun = {{SunWindow::Kind::Daylight, 10, -5, -6.0, Weekdays(0x60)}, {SunWindow::Kind::Below, 0, 0, -12.0}};
    bySun.place = {69.5, 19.0};
    Schedule roundedEnds;
    roundedEnds.end.afterFrames = 5'000'000'000;
    roundedEnds.end.afterSeconds = 5400;
    roundedEnds.end.diskFloorSeconds = 1800;
    Schedule finerThanShown; // the altitude in tenths, the place in 1/10000ths
    finerThanShown.sun = {{SunWindow::Kind::Above, 0, 0, -0.833}};
    finerThanShown.place = {69.123456, -19.987654};
    for (const Schedule &kept : {bySun, roundedEnds, finerThanShown}) {
        const ScheduleDialog dialog(kept, 0, 60, QTimeZone::utc());
        QString problem;
        EXPECT_EQ(dialog.schedule(&problem), kept) << problem.toStdString();
    }
}

// How long until the disk's floor comes from the room the running capture
// last measured, never from the disk asked by the dialog; with none
// measured yet the dialog says so instead of guessing.
TEST_F(ScheduledCapture, TheDialogShowsHowLongUntilTheDisksFloorFromTheRoomLastMeasured)
{
    SetClock clock("06:00:00");
    // A frame a minute all day, a megabyte each: 1.44 GB a day.
    ScheduleDialog dialog(Schedule{}, 1'000'000, 60, QTimeZone::utc());
    EXPECT_TRUE(dialog.costLabel->text().endsWith("\nRoom on the disk: known once a run has started."))
        << dialog.costLabel->text().toStdString();
    dialog.setRoomLeft(14'400'000'000);
    EXPECT_TRUE(dialog.costLabel->text().endsWith(
        ",\nabout 10 days until the disk's floor (14.4 GB left above it when last measured)."))
        << dialog.costLabel->text().toStdString();

    // From the window, while a run is open: its capture's own figure.
    QString shown;
    ModalAnswers dialogs([&](QDialog &opened) {
        if (auto *schedule = dynamic_cast<ScheduleDialog *>(&opened))
            shown = schedule->costLabel->text();
        return int(QDialog::Rejected);
    });
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(file).constData()), TRUE);
    setIntervalMs(form, 50);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return stored(form) >= 2; }));
    ASSERT_TRUE(form.CaptureWindow->session().captureProgress()->roomLeft) << "the capture measured no room";
    form.Schedule1->trigger();
    form.SpeedButton2->performClick();
    EXPECT_TRUE(shown.contains("until the disk's floor (")) << shown.toStdString();
}

// Start with the system: ticking writes Zemrak's own autostart entry, which
// desktop-file-validate passes and whose Exec runs this program; clearing
// removes it; the store keeps the choice. An entry that is not Zemrak's, a
// link or a folder that cannot be made is left as it is, and the user told.
TEST_F(ScheduledCapture, StartWithTheSystemWritesOurOwnEntryRemovesItAndLeavesAnythingElseAsItIs)
{
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
    const QString entry = config.filePath("autostart/org.example.Zemrak.desktop");
    ASSERT_EQ(autostart::entryPath(), entry);

    bool tick = false;
    bool shownTicked = false;
    ModalAnswers dialogs([&](QDialog &opened) {
        auto *schedule = dynamic_cast<ScheduleDialog *>(&opened);
        if (!schedule)
            return int(QDialog::Rejected);
        shownTicked = schedule->startWithSystemCheck->isChecked();
        schedule->startWithSystemCheck->setChecked(tick);
        return int(QDialog::Accepted);
    });
    TForm1 form;
    form.show();
    CaptureSession &session = form.CaptureWindow->session();
    const auto choose = [&](bool start) {
        tick = start;
        form.Schedule1->trigger();
        QCoreApplication::processEvents();
    };
    const auto noticesSaying = [&](const QString &text) {
        QCoreApplication::processEvents();
        return std::count_if(dialogs.shown().begin(), dialogs.shown().end(),
                             [&](const ModalAnswers::Shown &shown) {
                                 return shown.className == "ServiceNotice" && shown.text.contains(text);
                             });
    };

    choose(true);
    QFile written(entry);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "ticking wrote no entry";
    const QString text = QString::fromUtf8(written.readAll());
    written.close();
    EXPECT_TRUE(text.contains("\nExec=" + QCoreApplication::applicationFilePath() + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nX-Zemrak-Autostart=true\n"));
    EXPECT_EQ(QProcess::execute("desktop-file-validate", {entry}), 0) << text.toStdString();
    EXPECT_TRUE(CaptureSettings::load(CaptureSettings::standardPath()).startWithSystem());
    choose(true);
    EXPECT_TRUE(shownTicked) << "the dialog did not show the choice kept";
    EXPECT_TRUE(QFile::exists(entry));

    choose(false);
    EXPECT_FALSE(QFileInfo(entry).exists()) << "clearing left the entry";
    EXPECT_FALSE(session.startWithSystem());
    EXPECT_EQ(noticesSaying(""), 0) << "a notice while all went well";

    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    const QString elsewhere = config.filePath("elsewhere.desktop");
    const struct {
        const char *what;
        std::function<void()> make;
        const char *told;
        bool toldOnClearing; // where there is a file in the entry's place
    } cases[] = {
        {"another program's entry", [&] { writeStore(entry, foreign); }, "not Zemrak's own", true},
        {"a link",
         [&] {
             writeStore(elsewhere, foreign);
             QFile::link(elsewhere, entry);
         },
         "a link stands there", true},
        {"a file where the folder would be",
         [&] {
             QDir(config.filePath("autostart")).removeRecursively();
             writeStore(config.filePath("autostart"), foreign);
         },
         "cannot make the folder", false},
    };
    for (const auto &c : cases) {
        QDir(config.filePath("autostart")).removeRecursively();
        QFile::remove(config.filePath("autostart"));
        QDir().mkpath(config.filePath("autostart"));
        c.make();
        CaptureSettings settings = CaptureSettings::load(CaptureSettings::standardPath());
        settings.setStartWithSystem(false);
        ASSERT_TRUE(settings.save(nullptr));
        const QString path = QFileInfo(entry).exists() || QFileInfo(entry).isSymLink() ? entry : config.filePath("autostart");
        const QFileInfo before(path);
        const long told = noticesSaying(c.told);
        choose(true);
        EXPECT_EQ(noticesSaying(c.told), told + 1) << c.what << ": the user was not told";
        EXPECT_FALSE(session.startWithSystem()) << c.what;
        // Kept as on by hand: clearing it leaves what stands there too.
        settings = CaptureSettings::load(CaptureSettings::standardPath());
        settings.setStartWithSystem(true);
        ASSERT_TRUE(settings.save(nullptr));
        choose(false);
        EXPECT_EQ(noticesSaying(c.told), told + 1 + int(c.toldOnClearing)) << c.what << ": not told on clearing";
        const QFileInfo after(path);
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.what;
        QFile left(path);
        ASSERT_TRUE(left.open(QIODevice::ReadOnly)) << c.what << " is gone";
        EXPECT_EQ(left.readAll(), foreign) << c.what;
        QFile target(elsewhere);
        if (target.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(target.readAll(), foreign) << c.what;
        }
    }
}
