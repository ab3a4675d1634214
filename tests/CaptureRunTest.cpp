// Start-up, Start, Stop, Snap and the frame tick: the capture operations each
// handler sends and the controls it leaves behind.

#include "capture/window/CaptureWindowWidget.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/StatusBar.h"
#include "ui/vcl/Timer.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

enum class RunState { Idle, TimeLapse, SingleFrame };

// What the handlers leave behind in each state.
void expectState(const TForm1 &form, RunState state)
{
    const bool running = state != RunState::Idle;
    EXPECT_EQ(form.SpeedButton1->isEnabled(), !running) << "Start";
    EXPECT_EQ(form.SpeedButton2->isEnabled(), running) << "Stop";
    EXPECT_EQ(form.VideoSettings1->isEnabled(), !running);
    EXPECT_EQ(form.VideoCompression1->isEnabled(), !running);
    EXPECT_EQ(form.VideoFile1->isEnabled(), !running);
    EXPECT_TRUE(form.VideoFormat1->isEnabled()) << "Video Format stays available";
    EXPECT_TRUE(form.Setup1->isEnabled());
    EXPECT_TRUE(form.sTop1->isEnabled());
    EXPECT_TRUE(form.eXit1->isEnabled());
    switch (state) {
    case RunState::Idle:
        EXPECT_FALSE(form.SpeedButton4->isEnabled()) << "Snap";
        EXPECT_FALSE(form.Timer1->enabled());
        EXPECT_EQ(form.StatusBar1->simpleText(), "Idle");
        EXPECT_EQ(form.FrameCount, 0);
        EXPECT_EQ(form.Edit1->text(), "0");
        break;
    case RunState::TimeLapse:
        EXPECT_TRUE(form.Timer1->enabled());
        EXPECT_TRUE(form.Timer1->nextTickAt());
        EXPECT_EQ(form.StatusBar1->simpleText(), "Time Lapse video capture");
        break;
    case RunState::SingleFrame:
        EXPECT_TRUE(form.SpeedButton4->isEnabled()) << "Snap";
        EXPECT_EQ(form.Timer1->interval(), 0u);
        EXPECT_FALSE(form.Timer1->nextTickAt());
        EXPECT_EQ(form.StatusBar1->simpleText(), "Single frame video capture");
        break;
    }
}


struct CaptureRun : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    CapCallLog log;
    TForm1 form;

    void SetUp() override
    {
        form.show();
        log.clear();
    }
};

} // namespace

TEST(StartUp, ProbesCreatesTheHiddenCaptureWindowConnectsAndTurnsOverlayOn)
{
    DriverChoice driver("test-pattern");
    ModalAnswers answers;
    CapCallLog log;
    TForm1 form;

    EXPECT_EQ(log.names(), QStringList({"capGetDriverDescriptionA", "capCreateCaptureWindowA", "capDriverConnect",
                                        "capOverlay"}));
    EXPECT_EQ(log.calls()[0].result, TRUE);
    EXPECT_EQ(log.calls()[2].wParam, 0u) << "driver 0";
    EXPECT_EQ(log.calls()[2].result, TRUE);
    EXPECT_EQ(log.calls()[3].wParam, WPARAM(-1));
    EXPECT_TRUE(answers.shown().empty());

    ASSERT_NE(form.CaptureWindow, nullptr);
    EXPECT_EQ(form.CaptureWindow->parentWidget(), form.GroupBox4);
    EXPECT_EQ(form.CaptureWindow->geometry(), QRect(10, 15, 320, 240));
    EXPECT_EQ(form.CaptureWindow->windowTitle(), "Preview Window");
    EXPECT_EQ(form.CaptureWindow->id(), 1);
    EXPECT_TRUE(form.CaptureWindow->isHidden());
    EXPECT_NE(form.CaptureWindow->driver(), nullptr);

    EXPECT_TRUE(form.SpeedButton1->isEnabled());
    EXPECT_FALSE(form.SpeedButton2->isEnabled());
    EXPECT_FALSE(form.SpeedButton4->isEnabled());
    EXPECT_FALSE(form.Timer1->enabled());
    EXPECT_EQ(form.StatusBar1->simpleText(), "");
    EXPECT_TRUE(form.Label1->isHidden());
    EXPECT_EQ(form.CaptureFileName, QDir::home().filePath("capture.avi"));
    EXPECT_EQ(form.CaptureWindow->session().captureFile(), form.CaptureFileName) << "both start on the same file";
}

TEST(StartUp, WithoutADriverSaysSoBeforeTheWindowShowsAndARunStillGoesAhead)
{
    DriverChoice driver(nullptr);
    bool windowWasVisible = true;
    ModalAnswers answers([&](QDialog &) {
        windowWasVisible = false;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (dynamic_cast<TForm1 *>(w) && w->isVisible())
                windowWasVisible = true;
        return int(QDialog::Accepted);
    });
    CapCallLog log;
    TForm1 form;

    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Zemrak");
    EXPECT_EQ(answers.shown()[0].text, "No video capture hardware detected");
    EXPECT_EQ(answers.shown()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(answers.shown()[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(windowWasVisible);
    EXPECT_FALSE(form.Label1->isHidden());
    EXPECT_EQ(form.Label1->text(), "No video capture hardware detected");
    EXPECT_EQ(log.names(), QStringList({"capGetDriverDescriptionA", "capCreateCaptureWindowA", "capDriverConnect",
                                        "capOverlay"}));
    EXPECT_EQ(log.calls()[2].result, FALSE);

    form.show();
    log.clear();
    form.SpeedButton1->performClick();
    expectState(form, RunState::TimeLapse);
    EXPECT_EQ(form.Edit1->text(), "1") << "frames asked for are counted";
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameOpen", "capCaptureSingleFrame", "ShowWindow"}));
    EXPECT_EQ(log.calls()[0].result, FALSE);
    form.SpeedButton2->performClick();
    expectState(form, RunState::Idle);
    EXPECT_EQ(answers.shown().size(), 1u) << "no further box";
}

TEST_F(CaptureRun, TimeLapseStartTakesTheFirstFrameAtOnceAndStopClosesTheCapture)
{
    form.SpeedButton1->performClick();
    expectState(form, RunState::TimeLapse);
    EXPECT_FALSE(form.SpeedButton4->isEnabled()) << "Snap is left as it was";
    EXPECT_EQ(form.Timer1->interval(), 20000u);
    EXPECT_EQ(form.FrameCount, 1);
    EXPECT_EQ(form.Edit1->text(), "1");
    EXPECT_TRUE(form.Panel1->isHidden());
    EXPECT_TRUE(form.CaptureWindow->isVisible());
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameOpen", "capCaptureSingleFrame", "ShowWindow"}));
    EXPECT_EQ(log.calls()[0].result, TRUE);
    EXPECT_EQ(log.calls()[1].result, TRUE);
    EXPECT_EQ(log.calls()[2].wParam, WPARAM(SW_SHOW));

    log.clear();
    form.SpeedButton2->performClick();
    expectState(form, RunState::Idle);
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameClose"}));
    EXPECT_EQ(log.calls()[0].result, TRUE);
    EXPECT_TRUE(form.CaptureWindow->isVisible()) << "the picture stays after Stop";
    EXPECT_TRUE(form.Panel1->isHidden());
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(CaptureRun, AllFieldsZeroStartsASingleFrameRunDrivenBySnap)
{
    setIntervalMs(form, 0);
    form.SpeedButton1->performClick();
    expectState(form, RunState::SingleFrame);
    EXPECT_FALSE(form.Timer1->enabled()) << "the enabled flag is left as it was";
    EXPECT_EQ(form.FrameCount, 0);
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameOpen"}));
    EXPECT_TRUE(form.CaptureWindow->isHidden()) << "no frame yet";

    log.clear();
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form.Edit1->text(), "2");
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrame", "ShowWindow", "capCaptureSingleFrame", "ShowWindow"}));
    runEventLoop(300);
    EXPECT_EQ(form.FrameCount, 2) << "the timer never ticks in a single-frame run";

    form.SpeedButton2->performClick();
    expectState(form, RunState::Idle);
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form.FrameCount, 0) << "a disabled Snap does nothing";
}

TEST_F(CaptureRun, StartFromTheMenuDuringARunStartsAgainAndKeepsAnUnchangedSchedule)
{
    setIntervalMs(form, 0);
    form.SpeedButton1->performClick(); // single frame: Snap on
    form.SpeedButton4->performClick();
    setIntervalMs(form, 30000);
    form.Setup1->trigger(); // Start is disabled; the menu item clicks it anyway
    expectState(form, RunState::TimeLapse);
    EXPECT_TRUE(form.SpeedButton4->isEnabled()) << "an enabled Snap stays so in a time-lapse run";
    EXPECT_EQ(form.FrameCount, 1);
    const auto schedule = form.Timer1->nextTickAt();

    log.clear();
    runEventLoop(50);
    form.Setup1->trigger();
    EXPECT_EQ(form.FrameCount, 1) << "counted afresh";
    EXPECT_EQ(form.Timer1->nextTickAt(), schedule) << "an unchanged interval keeps the old schedule";
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameOpen", "capCaptureSingleFrame", "ShowWindow"}));
    EXPECT_EQ(log.calls()[0].result, FALSE) << "the capture is already open";

    runEventLoop(50);
    form.SpinEdit4->setValue(250);
    form.Setup1->trigger();
    ASSERT_TRUE(form.Timer1->nextTickAt());
    EXPECT_GT(*form.Timer1->nextTickAt(), *schedule) << "a new interval restarts the timer";

    setIntervalMs(form, 0);
    form.Setup1->trigger();
    expectState(form, RunState::SingleFrame);
    EXPECT_EQ(form.FrameCount, 0);
    EXPECT_EQ(form.Edit1->text(), "1") << "Start does not touch the counter box";
}

TEST_F(CaptureRun, StopFromTheMenuWhileIdleStopsAgain)
{
    form.Edit1->setText("7");
    form.sTop1->trigger();
    expectState(form, RunState::Idle);
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameClose"}));
    EXPECT_EQ(log.calls()[0].result, FALSE) << "nothing was open";
}

TEST_F(CaptureRun, TicksComeEveryIntervalAndGoOnWhileADialogIsOpen)
{
    TForm3 about;
    form.setAboutBox(&about);
    setIntervalMs(form, 250);
    form.SpeedButton1->performClick();
    EXPECT_TRUE(waitFor([&] { return form.FrameCount >= 3; }));

    int countWhileOpen = 0;
    ModalAnswers waitInDialog([&](QDialog &) {
        const int before = form.FrameCount;
        runEventLoop(900);
        countWhileOpen = form.FrameCount - before;
        return int(QDialog::Accepted);
    });
    form.About1->trigger();
    EXPECT_GE(countWhileOpen, 2);
    form.SpeedButton2->performClick();
}

TEST_F(CaptureRun, FileButtonActsOnlyWhileVideoFileIsEnabled)
{
    int dialogs = 0;
    ModalAnswers cancel([&](QDialog &dialog) {
        EXPECT_EQ(&dialog, form.SaveDialog1);
        ++dialogs;
        return int(QDialog::Rejected);
    });
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    form.SpeedButton1->performClick();
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1) << "during a run the File button does nothing";
    form.SpeedButton2->performClick();
}

TEST(Close, EveryWayOfClosingRunsTheCloseSequence)
{
    const struct {
        const char *way;
        std::function<void(TForm1 &)> close;
    } ways[] = {
        {"Exit button", [](TForm1 &f) { QTest::mouseClick(f.SpeedButton5, Qt::LeftButton); }},
        {"Exit menu item", [](TForm1 &f) { f.eXit1->trigger(); }},
        {"window frame", [](TForm1 &f) { f.close(); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        DriverChoice driver("test-pattern");
        ModalAnswers answers;
        TForm1 form;
        form.show();
        CapCallLog log;
        way.close(form);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(log.names(), QStringList({"capDriverDisconnect", "DestroyWindow"}));
        EXPECT_EQ(form.CaptureWindow, nullptr);
    }
}

TEST(Close, DuringARunFinishesTheCaptureFileFirst)
{
    DriverChoice driver("test-pattern");
    ModalAnswers answers;
    TForm1 form;
    form.show();
    QTemporaryDir folder;
    const QString path = folder.filePath("run.avi");
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    setIntervalMs(form, 250);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 3; }));
    const int frames = form.FrameCount;

    CapCallLog log;
    form.close();
    EXPECT_EQ(log.names(), QStringList({"capCaptureSingleFrameClose", "capDriverDisconnect", "DestroyWindow"}));
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.headerFrames, frames);
    EXPECT_EQ(int(video.frames.size()), frames);
}
