// What the capture service tells the user while a run goes on: a notice that
// stands in the way of nothing, one at a time, and the news that a lost
// camera is back in place of the news of its loss.

// Clicks go through the window system, as a user's do, so that a modal box
// keeps them from the window as it would keep the user's.
#define QTEST_QPA_MOUSE_HANDLING

#include "tests/support/Succeeded.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/ServiceNotice.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The test pattern, lost and back at the test's word.
class LosableCamera : public TestPatternDriver {
public:
    void lose() { reportLost(QStringLiteral("unplugged"), true); }
    void comeBack() { reportBack(); }
};

// Runs every box in a modal loop of its own, as the program does, and puts
// away one still open after a while, so that a test never waits on it for
// good. Counts the boxes it saw.
class RealModalLoops {
public:
    RealModalLoops()
        : m_previous(modal::setHandler([this](QDialog &dialog) {
              ++shown;
              QTimer::singleShot(3000, &dialog, [&dialog] { dialog.reject(); });
              return dialog.exec();
          }))
    {
    }
    ~RealModalLoops() { modal::setHandler(std::move(m_previous)); }

    int shown = 0;

private:
    modal::Handler m_previous;
};

struct RunWithANotice : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    const QString path = folder.filePath("run.avi");
    TForm1 form;
    CaptureSession &session = form.CaptureWindow->session();

    void SetUp() override
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), TRUE);
        // The window's camera, made one the test can unplug.
        session.disconnectDriver();
        ASSERT_TRUE(succeeded(session.connectCamera(
            {"Losable camera", "1", "losable", {}, [] { return std::make_unique<LosableCamera>(); }})));
        capOverlay(form.CaptureWindow, TRUE);
    }
    void TearDown() override
    {
        if (form.SpeedButton2->isEnabled())
            form.SpeedButton2->performClick();
    }

    LosableCamera &camera() { return static_cast<LosableCamera &>(*session.driver()); }
    quint64 stored() const
    {
        form.CaptureWindow->session().drainCapture();
        const auto progress = form.CaptureWindow->session().captureProgress();
        return progress ? progress->framesStored : 0;
    }
    const ServiceNotice *notice() const { return ServiceNotice::shownIn(form.GroupBox4); }
};

} // namespace

// The camera goes, a notice says so, the camera comes back, and the user
// presses Stop with the mouse while the notice is still up.
TEST_F(RunWithANotice, StopActsAtOnceFromTheToolbarAndTheMenuAndNoFrameIsStoredAfterIt)
{
    RealModalLoops modalLoops;
    const std::pair<const char *, std::function<void()>> ways[] = {
        {"toolbar", [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); }},
        {"menu",
         [&] {
             QMenuBar *bar = form.menuBar();
             QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().at(0)).center());
             auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
             if (menu)
                 QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form.sTop1).center());
         }},
    };
    for (const auto &[way, pressStop] : ways) {
        SCOPED_TRACE(way);
        setIntervalMs(form, 100);
        QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return stored() >= 2; }));

        camera().lose();
        bool stopped = false;
        quint64 storedAtStop = 0;
        QString shownAtStop;
        // Timers, so that they run inside whatever loop is running then.
        QTimer::singleShot(300, &form, [&] { camera().comeBack(); });
        QTimer::singleShot(900, &form, [&] {
            storedAtStop = stored();
            shownAtStop = notice() ? notice()->text() : QString();
            pressStop();
            stopped = !form.SpeedButton2->isEnabled();
        });
        runEventLoop(1500);
        EXPECT_TRUE(stopped) << "Stop did nothing";
        EXPECT_EQ(modalLoops.shown, 0) << "a box kept the user from the window";
        EXPECT_TRUE(shownAtStop.startsWith("The camera ")) << shownAtStop.toStdString();

        runEventLoop(600);
        if (form.SpeedButton2->isEnabled())
            form.SpeedButton2->performClick();
        EXPECT_GT(storedAtStop, 2u) << "frames went on after the camera came back";
        EXPECT_EQ(readVideoFile(path).frames.size(), storedAtStop) << "frames stored after Stop";
        QFile::remove(path);
    }
}

TEST_F(RunWithANotice, OneNoticeAtATimeTheNewestInPlaceOfTheOlderAndNoneTakesTheFocus)
{
    ModalAnswers answers;
    form.SpinEdit3->setFocus();
    session.reportActionError(QStringLiteral("First news"));
    session.reportActionError(QStringLiteral("Second news"));
    runEventLoop(20);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text(), "Second news");
    EXPECT_EQ(form.GroupBox4->findChildren<QFrame *>(QStringLiteral("ServiceNotice")).size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(form.SpinEdit3)) << "the notice took the focus";
    EXPECT_TRUE(notice()->isVisible());
    EXPECT_TRUE(form.GroupBox4->rect().contains(notice()->geometry())) << "it stays over the display area";
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[1].className, "ServiceNotice") << "no box";

    // The news that a fault has ended corrects that fault's notice only.
    reportToUser(Notice{QStringLiteral("The camera is back."), QStringLiteral("camera"), true});
    EXPECT_EQ(notice()->text(), "Second news");
    // Put away by the user, it is gone; the next news shows anew.
    QTest::mouseClick(const_cast<ServiceNotice *>(notice()), Qt::LeftButton);
    EXPECT_FALSE(notice());
    session.reportActionError(QStringLiteral("Third news"));
    runEventLoop(20);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text(), "Third news");
}

TEST_F(RunWithANotice, TheNoticeOfALostCameraSaysItIsBackOnceFramesComeAgain)
{
    ModalAnswers answers;
    setIntervalMs(form, 100);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return stored() >= 1; }));
    camera().lose();
    ASSERT_TRUE(waitFor([&] { return notice() != nullptr; }));
    EXPECT_EQ(notice()->text(), "The camera was lost: unplugged. Capture goes on when it is back.");
    EXPECT_FALSE(notice()->isEnded());
    EXPECT_EQ(session.notRecordingText(), "Not recording: the camera is lost");

    const quint64 before = stored();
    camera().comeBack();
    ASSERT_TRUE(waitFor([&] { return notice() && notice()->isEnded(); })) << "still says the camera is lost";
    EXPECT_EQ(notice()->text(), "The camera is back. The capture goes on into " + path + ".");
    ASSERT_TRUE(waitFor([&] { return stored() > before; }));
    EXPECT_EQ(session.notRecordingText(), "");
    EXPECT_EQ(form.GroupBox4->findChildren<QFrame *>(QStringLiteral("ServiceNotice")).size(), 1);
}
