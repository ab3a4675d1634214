// A run left unfinished by a kill: the store's note of it, whether its file
// may be carried on, and the main window's offer at start.

#include "capture/service/CaptureSession.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/run/CaptureRun.h"
#include "capture/service/run/UnfinishedFileCheck.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "settings/BackgroundWrite.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Takes the note of an unfinished run through its life: saved and loaded by CaptureSettings,
// checked against the file by whyNotCarryOn, written and removed by CaptureRun, and acted on by
// the form's offerToCarryOn. The note ties a path to a device, an inode and a mark, so tests build
// one from the file as it stands and then change the file or the note until they disagree. A run's
// changes to the store go through a background writer, so it must be waited for, 30 seconds at
// most, before the store is read.
void writtenBehind() { ASSERT_TRUE(backgroundWrite::waitForAll(backgroundWrite::Clock::now() + std::chrono::seconds(30))); }

// A note for the file at path as it stands.
UnfinishedRun noteFor(const QString &path, std::chrono::milliseconds interval = 250ms)
{
    struct stat st{};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mark is a fresh one, not that of a run that wrote the file. whyNotCarryOn still accepts
    // such a note; a wrong mark only shows once a run tries to carry the file on.
    return {path, RunMark::fresh(), st.st_dev, st.st_ino, interval};
}

void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
}

QMessageBox *offer()
{
    // The offer is not modal, so ModalAnswers does not see it and it is looked for by name. Null
    // means that no offer is up, which tests also use to check that it went away.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("CarryOnOffer") && widget->isVisible())
            return static_cast<QMessageBox *>(widget);
    return nullptr;
}

} // namespace

TEST(UnfinishedNote, TheStoreKeepsTheNoteWholeAndANoteItCannotReadIsNone)
{
    QTemporaryDir home;
    const QString store = home.filePath("capture.ini");
    const UnfinishedRun run{home.filePath("week.avi"), RunMark::fresh(), 2049, 1234567, 20000ms};
    CaptureSettings settings = CaptureSettings::load(store);
    settings.setUnfinishedRun(run);
    ASSERT_TRUE(settings.save(nullptr));
    const std::optional<UnfinishedRun> read = CaptureSettings::load(store).unfinishedRun();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file, run.file);
    EXPECT_EQ(read->mark, run.mark);
    EXPECT_EQ(read->device, run.device);
    EXPECT_EQ(read->inode, run.inode);
    EXPECT_EQ(read->interval, run.interval);

    const struct {
        const char *key, *value;
    } damaged[] = {{"File", "week.avi"}, {"Mark", "not hex"}, {"Inode", "0"}, {"Device", "x"}, {"IntervalMs", "-5"}};
    // Each round damages one key in the text as saved, so a refusal can only come from that key.
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.key);
        QByteArray text = fileContents(store);
        QByteArray line = QByteArray(d.key) + '=';
        // The leading newline ties the match to the start of a line, and + 1 steps past it. A
        // missing key gives -1 + 1 = 0, which the assert stops before the replace. In the third
        // round Inode=1234567 becomes Inode=0.
        const qsizetype at = text.indexOf("\n" + line) + 1;
        ASSERT_GT(at, 0);
        text.replace(at, text.indexOf('\n', at) - at, line + d.value);
        QTemporaryDir other;
        QFile file(other.filePath("capture.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        EXPECT_FALSE(CaptureSettings::load(file.fileName()).unfinishedRun());
    }
    settings.setUnfinishedRun(std::nullopt);
    ASSERT_TRUE(settings.save(nullptr));
    EXPECT_FALSE(CaptureSettings::load(store).unfinishedRun());
}

TEST(UnfinishedFile, OnlyTheRunsOwnFileThatNoOneHoldsMayBeCarriedOn)
{
    struct Case {
        const char *name;
        // Makes what stands at the path once the note is taken; the lock
        // of a copy writing it lives in `holder`.
        std::function<void(const QString &path, DurableFile &holder)> change;
        const char *why; // empty when it may be carried on
    };
    const Case cases[] = {
        {"the same file", [](const QString &, DurableFile &) {}, ""},
        {"gone", [](const QString &path, DurableFile &) { QFile::remove(path); }, "week.avi is not there any more"},
        {"another file at the name",
         [](const QString &path, DurableFile &) {
             // The old file is renamed, not deleted, so its inode stays taken and the new file is
             // sure to get a different one.
             QFile::rename(path, path + ".old");
             makeFile(path);
         },
         "week.avi is another file than the one the run wrote"},
        {"a link to it",
         [](const QString &path, DurableFile &) {
             // Followed, the link leads to the very inode in the note, so device and inode alone
             // would match.
             QFile::rename(path, path + ".old");
             QFile::link(path + ".old", path);
         },
         "week.avi is a link, not the run's file"},
        {"a folder",
         [](const QString &path, DurableFile &) {
             QFile::remove(path);
             QDir().mkdir(path);
         },
         "week.avi is not a capture file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("week.avi");
        makeFile(path);
        const UnfinishedRun run = noteFor(path);
        DurableFile holder;
        c.change(path, holder);
        EXPECT_EQ(whyNotCarryOn(run), c.why);
    }

    // Another copy of the program writing it holds it locked.
    QTemporaryDir folder;
    const QString path = folder.filePath("week.avi");
    int error = 0;
    DurableFile held = DurableFile::create(path, "RIFF", &error);
    ASSERT_TRUE(held.isOpen()) << error;
    EXPECT_EQ(whyNotCarryOn(noteFor(path)), "week.avi is in use by another copy of Zemrak or another program");
    held.close();
    // The same file passes once the handle is closed, so the lock was the only reason against it.
    EXPECT_EQ(whyNotCarryOn(noteFor(path)), "");
}

TEST(UnfinishedNote, ARunIsNotedOnceItsFileIsMadeAndTheNoteGoesAtStop)
{
    DriverChoice driver{"test-pattern"};
    ModalAnswers quiet;
    QTemporaryDir folder;
    const QString store = folder.filePath("capture.ini");
    const QString path = folder.filePath("week.avi");
    CaptureSession session{store};
    ASSERT_TRUE(session.connectDriver(0));
    ASSERT_TRUE(session.setCaptureFile(path));
    CaptureRun run{session};
    ASSERT_FALSE(run.start(20s).isError());
    std::optional<UnfinishedRun> noted;
    // The note follows the making of the file, which may come after start returns, so waiting once
    // for the background writer could be too early. The loop drains the writer and reads the store
    // until a note appears.
    ASSERT_TRUE(waitFor([&] {
        backgroundWrite::waitForAll(backgroundWrite::Clock::now() + std::chrono::seconds(30));
        return bool(noted = CaptureSettings::load(store).unfinishedRun());
    }));
    const UnfinishedRun made = noteFor(path);
    EXPECT_EQ(noted->file, path);
    EXPECT_EQ(noted->device, made.device);
    EXPECT_EQ(noted->inode, made.inode);
    EXPECT_EQ(noted->interval, 20s);
    EXPECT_FALSE(noted->mark.isNull());
    // The session reports the note even while its own run goes on; whyNot is what tells the caller
    // to keep off the file, which this run holds locked.
    const std::optional<CaptureSession::Unfinished> offered = session.unfinishedRun();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->whyNot, "week.avi is in use by another copy of Zemrak or another program")
        << "the file this run writes is not another's to carry on";

    EXPECT_TRUE(run.stop());
    writtenBehind();
    EXPECT_FALSE(CaptureSettings::load(store).unfinishedRun()) << "a run that Stop ended is not unfinished";
    EXPECT_FALSE(session.unfinishedRun());
}

// What the window does at start with a note its file no longer fits: it says
// why, and offers a new run as Start makes it; by itself, it starts one.
TEST(CarryOnOffer, AFileThatCannotBeCarriedOnIsSaidAndANewRunOffered)
{
    for (const bool byItself : {false, true}) {
        SCOPED_TRACE(byItself);
        DriverChoice driver{"test-pattern"};
        ModalAnswers answers;
        QTemporaryDir home;
        // Must be set before the first load and before the form, since both find the store through
        // it. The form is declared later, so it is gone before this object is.
        ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
        const QString path = home.filePath("week.avi");
        makeFile(path);
        const UnfinishedRun run = noteFor(path, 1500ms);
        // Another file at its name now; the run's own is kept, so that its
        // inode is not the new one's.
        ASSERT_TRUE(QFile::rename(path, home.filePath("moved.avi")));
        makeFile(path);
        CaptureSettings settings = CaptureSettings::load();
        settings.setCaptureFile(path);
        settings.setUnfinishedRun(run);
        settings.setCarryOnByItself(byItself);
        ASSERT_TRUE(settings.save(nullptr));

        TForm1 form;
        form.show();
        form.offerToCarryOn();
        const QString why = "week.avi is another file than the one the run wrote";
        if (!byItself) {
            QMessageBox *box = offer();
            ASSERT_TRUE(box);
            EXPECT_TRUE(box->text().contains(why)) << box->text().toStdString();
            ASSERT_TRUE(box->defaultButton());
            EXPECT_EQ(box->defaultButton()->text(), "Start a new run");
            EXPECT_FALSE(form.SpeedButton2->isEnabled()) << "a run started before the answer";
            box->defaultButton()->click();
        }
        runEventLoop(50);
        EXPECT_FALSE(offer());
        EXPECT_TRUE(form.SpeedButton2->isEnabled()) << "no new run";
        // The new run takes its interval from the note: 1500 ms splits into 1 s here and 500 ms in
        // SpinEdit4.
        EXPECT_EQ(form.SpinEdit3->value(), 1);
        EXPECT_EQ(form.SpinEdit4->value(), 500);
        if (byItself) {
            // With no offer to carry the reason, it has to reach the user as a notice, which
            // ModalAnswers records.
            bool told = false;
            for (const ModalAnswers::Shown &shown : answers.shown())
                told = told || shown.text.contains(why);
            EXPECT_TRUE(told) << "the user did not hear why";
        }
        form.SpeedButton2->performClick();
        writtenBehind();
        EXPECT_TRUE(QFile::exists(home.filePath("week-1.avi"))) << "the file at the name was not kept aside";
        EXPECT_FALSE(CaptureSettings::load().unfinishedRun());
    }
}

TEST(CarryOnOffer, NotNowLeavesTheWindowIdleAndLetsTheNoteGo)
{
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir home;
    ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = home.filePath("week.avi");
    makeFile(path);
    CaptureSettings settings = CaptureSettings::load();
    settings.setCaptureFile(path);
    settings.setUnfinishedRun(noteFor(path));
    ASSERT_TRUE(settings.save(nullptr));

    TForm1 form;
    form.show();
    form.offerToCarryOn();
    QMessageBox *box = offer();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), "Carry on");
    EXPECT_FALSE(box->isModal()) << "nobody at the screen would keep it up over everything";
    EXPECT_TRUE(answers.shown().empty()) << "the offer was shown as a modal box";
    // The escape button is the way to say not now: unlike the default button it starts no run, yet
    // it still removes the note from the store.
    box->escapeButton()->click();
    runEventLoop(50);
    writtenBehind();
    EXPECT_FALSE(form.SpeedButton2->isEnabled());
    EXPECT_FALSE(CaptureSettings::load().unfinishedRun());
}

// A second copy started while the first one's run goes on: the file is held,
// and the first copy's note is not this copy's to let go.
TEST(CarryOnOffer, ARunGoingOnInAnotherCopyIsNeitherOfferedNorLetGo)
{
    for (const bool byItself : {false, true}) {
        SCOPED_TRACE(byItself);
        DriverChoice driver{"test-pattern"};
        ModalAnswers answers;
        QTemporaryDir home;
        ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
        const QString path = home.filePath("week.avi");
        int error = 0;
        // Held open for the whole round, since the lock goes with it. The note fits the file's
        // device and inode, so the lock must be what keeps the form from offering, starting a run
        // or dropping the note.
        DurableFile held = DurableFile::create(path, "RIFF", &error);
        ASSERT_TRUE(held.isOpen()) << error;
        CaptureSettings settings = CaptureSettings::load();
        settings.setCaptureFile(path);
        settings.setUnfinishedRun(noteFor(path));
        settings.setCarryOnByItself(byItself);
        ASSERT_TRUE(settings.save(nullptr));

        TForm1 form;
        form.show();
        form.offerToCarryOn();
        runEventLoop(50);
        EXPECT_FALSE(offer());
        EXPECT_FALSE(form.SpeedButton2->isEnabled()) << "a run started";
        // Closed before the store is read, so that a note dropped on the way out is caught too.
        form.close();
        writtenBehind();
        EXPECT_TRUE(CaptureSettings::load().unfinishedRun()) << "the other copy's note was let go";
    }
}

TEST(CarryOnOffer, TheScheduleDialogKeepsCarryOnByItself)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir home;
    ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
    // Shared with the dialog handler by reference: the loop sets tick before it opens the dialog,
    // and the handler leaves in shownTicked what the box showed before it was changed.
    bool tick = false, shownTicked = true;
    ModalAnswers dialogs([&](QDialog &opened) {
        auto *schedule = dynamic_cast<ScheduleDialog *>(&opened);
        if (!schedule)
            return int(QDialog::Rejected);
        shownTicked = schedule->carryOnByItselfCheck->isChecked();
        schedule->carryOnByItselfCheck->setChecked(tick);
        return int(QDialog::Accepted);
    });
    TForm1 form;
    form.show();
    for (const bool byItself : {true, false}) {
        SCOPED_TRACE(byItself);
        tick = byItself;
        form.Schedule1->trigger();
        QCoreApplication::processEvents();
        // The order true, false matters: round one must find the default, unticked, and round two
        // the tick that round one saved. That makes the expected state !byItself in both.
        EXPECT_EQ(shownTicked, !byItself) << "the dialog does not show the choice kept";
        EXPECT_EQ(CaptureSettings::load().carryOnByItself(), byItself);
    }
}

namespace {

// A run through CaptureRun into path, of `frames` snaps, stopped; the store
// then notes it again as a kill would have left it, with `mark` in place of
// its own where one is given.
struct HeadlessRuns : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    QTemporaryDir folder;
    QString store = folder.filePath("capture.ini");
    QString path = folder.filePath("week.avi");

    // Gives the state after a kill without killing anything: the note is read while the run still
    // goes on, the run stops properly and so removes it, then the note is written back. The file
    // is thus complete and closed, and only the note says otherwise. The interval of 0 ms leaves
    // the snaps as the sole source of frames.
    void runAndLeaveUnfinished(int frames, std::optional<RunMark> mark = std::nullopt)
    {
        CaptureSession session{store};
        ASSERT_TRUE(session.connectDriver(0));
        ASSERT_TRUE(session.setCaptureFile(path));
        CaptureRun run{session};
        ASSERT_FALSE(run.start(0ms).isError());
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(run.snap());
        std::optional<UnfinishedRun> noted;
        ASSERT_TRUE(waitFor([&] {
            writtenBehind();
            return bool(noted = CaptureSettings::load(store).unfinishedRun());
        }));
        ASSERT_TRUE(run.stop());
        writtenBehind();
        // A foreign mark makes the note disagree with the run that wrote the file, while path,
        // device and inode still agree.
        if (mark)
            noted->mark = *mark;
        CaptureSettings settings = CaptureSettings::load(store);
        settings.setUnfinishedRun(noted);
        ASSERT_TRUE(settings.save(nullptr));
    }

    // A second run of `frames` snaps; what it told the user.
    QStringList secondRun(int frames, CaptureRun::IfUnfinished ifUnfinished)
    {
        QStringList told;
        // The handler writes into the local list by reference, so the previous one must be back
        // before this method returns.
        const ErrorReporter previous = setErrorReporter([&](const Notice &notice) { told << notice.text; });
        CaptureSession session{store};
        EXPECT_TRUE(session.connectDriver(0));
        CaptureRun run{session};
        EXPECT_FALSE(run.start(0ms, ifUnfinished).isError());
        for (int i = 0; i < frames; ++i)
            EXPECT_TRUE(run.snap());
        EXPECT_TRUE(run.stop());
        // Late notices can still come through the background writer or the event loop, so both get
        // their time before the reporter is put back.
        writtenBehind();
        runEventLoop(50);
        setErrorReporter(previous);
        return told;
    }
};

} // namespace

TEST_F(HeadlessRuns, ASecondRunCarriesOnTheFileTheFirstLeftUnfinished)
{
    runAndLeaveUnfinished(3);
    // Three frames from the first run and two from the second make 5 in one file; the unchanged
    // inode rules out a new file put in its place.
    const ino_t inode = noteFor(path).inode;
    secondRun(2, CaptureRun::IfUnfinished::CarryOn);
    EXPECT_EQ(noteFor(path).inode, inode) << "the run went into another file";
    EXPECT_FALSE(QFile::exists(folder.filePath("week-1.avi"))) << "the run's file was set aside";
    const QJsonObject probe = probeVideoFile(path);
    EXPECT_EQ(probe["stderr"].toString(), "");
    EXPECT_EQ(probe["nb_read_frames"].toString(), "5");
    EXPECT_FALSE(CaptureSettings::load(store).unfinishedRun());
}

TEST_F(HeadlessRuns, AFileOfAnotherRunIsNeverCarriedOnButSaidAndSetAside)
{
    // The fresh mark is the only thing wrong with the note, so carrying on is asked for and
    // refused for that alone. The frames stay apart: 3 in week-1.avi, 2 in a new week.avi.
    runAndLeaveUnfinished(3, RunMark::fresh());
    const QStringList told = secondRun(2, CaptureRun::IfUnfinished::CarryOn);
    EXPECT_TRUE(told.join('\n').contains("week.avi was written by another capture run")) << told.join('\n').toStdString();
    EXPECT_EQ(probeVideoFile(folder.filePath("week-1.avi"))["nb_read_frames"].toString(), "3")
        << "the other run's file was not kept as it was";
    EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), "2");
}

TEST_F(HeadlessRuns, WithoutCarryOnASecondRunSetsTheFileAside)
{
    // Here the note fits the file in full, mark included, so it is the argument SetAside that
    // sends the 3 frames to week-1.avi.
    runAndLeaveUnfinished(3);
    secondRun(2, CaptureRun::IfUnfinished::SetAside);
    EXPECT_EQ(probeVideoFile(folder.filePath("week-1.avi"))["nb_read_frames"].toString(), "3");
    EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), "2");
}
