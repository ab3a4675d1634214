#include "tests/support/RestingRun.h"

#include "capture/service/CameraRest.h"
#include "capture/window/CaptureWindowWidget.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/Timer.h"

#include <QDateTime>
#include <chrono>

RestingRun::RestingRun(TForm1 &form, int intervalMs)
    : form(form), session(form.CaptureWindow->session()), intervalMs(intervalMs), tick(form.Timer1->onTimer)
{
    CameraRest::setShortestRest(std::chrono::milliseconds(std::min(intervalMs, 1000)));
    setIntervalMs(form, intervalMs);
    form.Timer1->onTimer = [this] {
        Tick t{QDateTime::currentMSecsSinceEpoch(), 0, session.cameraResting(), false};
        tick();
        t.taken = session.lastFrameTakenMs();
        t.restingAfter = session.cameraResting();
        ticks.push_back(t);
    };
    form.SpeedButton1->performClick(); // the first frame at once
    form.showMinimized();
}

RestingRun::~RestingRun()
{
    form.Timer1->onTimer = tick;
    CameraRest::setShortestRest(std::chrono::seconds(10));
}

bool RestingRun::waitForTicks(std::size_t count)
{
    return waitFor([&] { return ticks.size() >= count; }, int(count + 2) * intervalMs);
}
