// The class-library layer: the timer's Interval/Enabled rules, spin edits that
// refuse typing, speed buttons, and the three kinds of message box.

#include "tests/support/Helpers.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/Timer.h"

#include <QLineEdit>
#include <QTest>
#include <thread>
#include <gtest/gtest.h>

using namespace std::chrono;

// Exercises timers, a spin edit, a speed button and message boxes through their public calls, and
// checks the state, counts or texts that result. Timer handlers run from the event loop, so the
// timer tests spin it with runEventLoop or waitFor and read counters that the handlers update
// through captured references. The widget tests send synthetic key and mouse input as well as
// direct calls, to tell what a user may do from what code may do. The message tests check the text
// rule by itself first, then the finished boxes as ModalAnswers recorded them.
TEST(Timer, TicksOnlyWhileEnabledWithAnIntervalOtherThanZero)
{
    vcl::Timer timer;
    int ticks = 0;
    timer.onTimer = [&] { ++ticks; };
    timer.setInterval(20);
    runEventLoop(100);
    EXPECT_EQ(ticks, 0) << "a new timer is disabled";

    timer.setEnabled(true);
    EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));

    timer.setInterval(0);
    EXPECT_FALSE(timer.nextTickAt());
    // Sampled after the stop, because how many ticks came before it varies from run to run.
    const int afterZero = ticks;
    runEventLoop(100);
    EXPECT_EQ(ticks, afterZero);
    EXPECT_TRUE(timer.enabled()) << "an interval of 0 leaves the enabled flag alone";

    // Setting the interval is enough to resume: the enabled flag outlived the zero.
    timer.setInterval(20);
    EXPECT_TRUE(waitFor([&] { return ticks > afterZero; }));
    timer.setEnabled(false);
    const int afterDisable = ticks;
    runEventLoop(100);
    EXPECT_EQ(ticks, afterDisable);
}

TEST(Timer, SettingTheSameValueKeepsTheScheduleAndANewOneRestartsIt)
{
    vcl::Timer timer;
    // Ten seconds is far longer than the waits here, so no tick should move nextTickAt between the
    // readings.
    timer.setInterval(10000);
    timer.setEnabled(true);
    const auto first = timer.nextTickAt();
    ASSERT_TRUE(first);
    runEventLoop(30);

    timer.setInterval(10000);
    timer.setEnabled(true);
    EXPECT_EQ(timer.nextTickAt(), first) << "unchanged values must not restart the timer";

    timer.setInterval(10001);
    ASSERT_TRUE(timer.nextTickAt());
    // With the start at T, first is T + 10000. Set again at least 30 ms later, the due time is T +
    // 10031 or more; had the old start been kept, the difference would be only 1 ms.
    EXPECT_GE(*timer.nextTickAt() - *first, milliseconds(30)) << "a new interval starts a full interval from now";
    EXPECT_GE(*timer.nextTickAt() - vcl::Timer::Clock::now(), milliseconds(9900));

    const auto beforeToggle = *timer.nextTickAt();
    runEventLoop(30);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.nextTickAt());
    timer.setEnabled(true);
    EXPECT_GE(*timer.nextTickAt() - beforeToggle, milliseconds(30)) << "enabling again starts afresh";
}

TEST(Timer, KeepsItsGridWhenAHandlerOverruns)
{
    vcl::Timer timer;
    std::vector<vcl::Timer::Clock::time_point> ticks;
    timer.onTimer = [&] {
        ticks.push_back(vcl::Timer::Clock::now());
        // The size is read after the push, so the second tick sleeps, from about 200 ms to 450 ms,
        // past the ticks due at 300 and 400.
        if (ticks.size() == 2)
            std::this_thread::sleep_for(milliseconds(250)); // overruns two ticks
    };
    timer.setInterval(100);
    const auto start = vcl::Timer::Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return ticks.size() >= 5; }));
    timer.setEnabled(false);

    // The tick missed during the overrun comes late, once, when the handler
    // returns at 450 ms. After it the ticks fall on the same grid,
    // start + k * 100 ms, rather than on a new one that starts when the
    // handler returned (which would put them 50 ms off it).
    const auto phase = [&](vcl::Timer::Clock::time_point t) {
        return duration_cast<milliseconds>(t - start).count() % 100;
    };
    EXPECT_GE(duration_cast<milliseconds>(ticks[2] - start).count(), 440);
    // The fourth tick belongs at 500 ms. A grid restarted at 450 would give 550, which this bound
    // rejects.
    EXPECT_LT(duration_cast<milliseconds>(ticks[3] - start).count(), 540);
    // Starts at index 3 because the late tick at index 2 lands near 450 ms, a phase of about 50.
    for (size_t i = 3; i < ticks.size(); ++i)
        EXPECT_LT(phase(ticks[i]), 40) << "tick " << i << " is off the grid";
}

TEST(SpinEdit, RefusesTypingButStepsByKeysAndClampsValues)
{
    vcl::SpinEdit spin;
    spin.setRange(0, 750);
    spin.setSingleStep(250);
    spin.setValue(0);
    spin.show();
    spin.setFocus();

    QTest::keyClicks(&spin, "5");
    EXPECT_EQ(spin.value(), 0) << "typed text must be refused";
    // The editor's text is checked too, since it could change while the value stays 0.
    EXPECT_EQ(spin.findChild<QLineEdit *>()->text(), "0");

    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 250);
    QTest::keyClick(&spin, Qt::Key_Down);
    EXPECT_EQ(spin.value(), 0);

    spin.setValue(100);
    EXPECT_EQ(spin.value(), 100) << "a value off the step stays as given";
    // Steps from the value as it stands: 100 + 250 = 350, with no snapping to 250 or 500.
    spin.stepBy(1);
    EXPECT_EQ(spin.value(), 350);
    spin.setValue(9000);
    EXPECT_EQ(spin.value(), 750);
    spin.setValue(-3);
    EXPECT_EQ(spin.value(), 0);

    EXPECT_FALSE(spin.focusPolicy() & Qt::TabFocus) << "not a tab stop";
    EXPECT_TRUE(spin.focusPolicy() & Qt::ClickFocus);
}

TEST(SpeedButton, AUserClickActsOnlyWhileEnabledButPerformClickAlwaysActs)
{
    vcl::SpeedButton button;
    button.resize(40, 39);
    button.show();
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The button is still disabled here, so the count can rise only if performClick ignores that
    // state.
    button.performClick();
    EXPECT_EQ(clicks, 2);
}

TEST(ErrorBox, AddsAFullStopOnlyAfterACharacterThatSortsAfterIt)
{
    // The last character is compared with the full stop, code 46. The digit 7 (55) and letters
    // sort after it and gain one; the comma (44) and bang (33) sort before it and do not.
    const std::pair<QString, QString> cases[] = {
        {"Not enough timers available", "Not enough timers available."},
        {"Unable to write to /x/ZEMRAK.INI", "Unable to write to /x/ZEMRAK.INI."},
        {"Already ends.", "Already ends."},
        {"Ends in a comma,", "Ends in a comma,"},
        {"Ends in a digit 7", "Ends in a digit 7."},
        {"Ends in a bang!", "Ends in a bang!"},
        {"", ""},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(vcl::Application::exceptionText(message), shown) << message.toStdString();
}

TEST(MessageBoxes, EachKindHasItsCaptionIconAndOneOkButton)
{
    // Must exist before the first box opens, as the checks below read what it recorded.
    ModalAnswers answers;
    vcl::showMessage("plain");
    vcl::showErrorDialog("error");
    // The thrown exception becomes a box whose text gains a full stop, while the text given to
    // showErrorDialog is shown unchanged.
    vcl::Application::handle([] { throw vcl::Exception("Not enough timers available"); });

    ASSERT_EQ(answers.shown().size(), 3u);
    const struct {
        QString title, text;
        QMessageBox::Icon icon;
    } expected[] = {
        {"Zemrak", "plain", QMessageBox::NoIcon},
        {"Error", "error", QMessageBox::Critical},
        {"Zemrak", "Not enough timers available.", QMessageBox::Critical},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answers.shown()[i].title, expected[i].title);
        EXPECT_EQ(answers.shown()[i].text, expected[i].text);
        EXPECT_EQ(answers.shown()[i].icon, expected[i].icon);
        EXPECT_EQ(answers.shown()[i].buttons, QMessageBox::Ok);
    }
}
