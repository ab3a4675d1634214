#include "bench/Probes.h"

#include "bench/Stats.h"

#include "capture/service/CaptureFile.h"
#include "capture/service/CaptureWindowWidget.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/Dialogs.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/Timer.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <set>
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace probes {

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QJsonArray toJson(const std::vector<double> &values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}


double residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return NAN;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024;
}

// A main window on a scratch capture file and scratch settings, answering
// no dialog, so that a benchmark never touches the user's files.
struct Bench {
    QTemporaryDir scratch;
    QString file = scratch.filePath(QStringLiteral("bench.avi"));
    std::unique_ptr<TForm1> form;

    explicit Bench(const char *driver)
    {
        qputenv("ZEMRAK_DRIVER", driver);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
        vcl::setModalHandler([](QDialog &) { return int(QDialog::Rejected); });
        form = std::make_unique<TForm1>();
        form->show();
        const QByteArray path = QFile::encodeName(file);
        capFileSetCaptureFile(form->CaptureWindow, path.constData());
    }

    void setInterval(int ms)
    {
        form->SpinEdit1->setValue(ms / 3600000);
        form->SpinEdit2->setValue(ms / 60000 % 60);
        form->SpinEdit3->setValue(ms / 1000 % 60);
        form->SpinEdit4->setValue(ms % 1000);
    }
};

} // namespace

QJsonObject timeLapse(int ticks, int intervalMs)
{
    Bench bench("test-pattern");
    bench.setInterval(intervalMs);
    TForm1 &form = *bench.form;

    // Each tick's time as the timer delivers it, before the frame is taken.
    std::vector<Clock::time_point> ours;
    std::vector<qint64> requested;
    const std::function<void()> tick = form.Timer1->onTimer;
    form.Timer1->onTimer = [&] {
        ours.push_back(Clock::now());
        requested.push_back(QDateTime::currentMSecsSinceEpoch());
        tick();
    };

    // A plain precise QTimer beside it, half an interval out of step, so
    // that neither waits behind the other's tick.
    std::vector<Clock::time_point> peer;
    QTimer plain;
    plain.setTimerType(Qt::PreciseTimer);
    plain.setInterval(intervalMs);
    QObject::connect(&plain, &QTimer::timeout, [&] { peer.push_back(Clock::now()); });
    Clock::time_point peerStart;
    QTimer::singleShot(intervalMs / 2, Qt::PreciseTimer, [&] {
        peerStart = Clock::now();
        plain.start();
    });

    const Clock::time_point start = Clock::now();
    requested.push_back(QDateTime::currentMSecsSinceEpoch());
    form.SpeedButton1->performClick(); // takes the first frame at once
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (int(ours.size()) >= ticks && int(peer.size()) >= ticks)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    form.SpeedButton2->performClick();
    plain.stop();

    const auto offsets = [&](Clock::time_point from, const std::vector<Clock::time_point> &times) {
        std::vector<double> out;
        for (size_t k = 0; k < size_t(ticks); ++k)
            out.push_back(msBetween(from, times[k]) - double(k + 1) * intervalMs);
        return out;
    };

    // How old each captured frame was when its tick asked for it.
    std::vector<double> ages;
    const VideoFile video = readVideoFile(bench.file);
    for (size_t i = 0; i < video.frames.size() && i < requested.size(); ++i)
        if (const std::optional<qint64> taken = TimeStrip::read(video.frames[i]))
            ages.push_back(double(requested[i] - *taken));

    return {{QStringLiteral("ours"), toJson(offsets(start, ours))},
            {QStringLiteral("peer"), toJson(offsets(peerStart, peer))},
            {QStringLiteral("ages"), toJson(ages)},
            {QStringLiteral("framesInFile"), qint64(video.frames.size())},
            {QStringLiteral("framesAsked"), qint64(requested.size())}};
}

QJsonObject slowDisk(int ticks, int intervalMs, bool inline_)
{
    Bench bench("test-pattern");
    bench.setInterval(intervalMs);
    TForm1 &form = *bench.form;

    std::vector<Clock::time_point> times;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<CaptureFile> file;
    QTimer checkpoint;
    const std::function<void()> tick = form.Timer1->onTimer;
    if (!inline_) {
        form.Timer1->onTimer = [&] {
            times.push_back(Clock::now());
            tick();
        };
        form.SpeedButton1->performClick();
    } else {
        // As a tick did before frames had a writer of their own: encoded,
        // written and checkpointed on this thread, inside the tick.
        const VideoFormat format = form.CaptureWindow->driver()->format();
        EncoderSettings settings = form.CaptureWindow->encoderSettings();
        settings.width = format.width;
        settings.height = format.height;
        file = CaptureFile::open(bench.file, settings, nullptr);
        if (!file)
            return {{QStringLiteral("error"), QStringLiteral("cannot create the capture file")}};
        checkpoint.setSingleShot(true);
        QObject::connect(&checkpoint, &QTimer::timeout, [&] { file->checkpoint(nullptr); });
        const auto write = [&] {
            file->addFrame(form.CaptureWindow->driver()->frames().latest(), nullptr);
            if (const auto due = file->checkpointDue())
                checkpoint.start(int(std::max<qint64>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*due - CaptureFile::Clock::now()).count())));
        };
        form.Timer1->onTimer = [&, write] {
            times.push_back(Clock::now());
            write();
        };
        form.Timer1->setInterval(std::uint32_t(intervalMs));
        form.Timer1->setEnabled(true);
        write();
    }
    QEventLoop loop;
    QTimer::singleShot(ticks * intervalMs + intervalMs / 2, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    if (inline_) {
        form.Timer1->setEnabled(false);
        file->close(nullptr);
    } else {
        form.SpeedButton2->performClick();
    }

    // Lateness against the grid; a grid point with no tick near it is lost.
    std::vector<double> late;
    int lost = 0;
    size_t next = 0;
    for (int k = 1; k <= ticks; ++k) {
        const double grid = double(k) * intervalMs;
        while (next < times.size() && msBetween(start, times[next]) < grid - intervalMs / 2.0)
            ++next;
        if (next < times.size() && msBetween(start, times[next]) < grid + intervalMs / 2.0)
            late.push_back(msBetween(start, times[next++]) - grid);
        else
            ++lost;
    }
    // A frame whose picture is in the file twice.
    const VideoFile video = readVideoFile(bench.file);
    std::set<qint64> seen;
    int repeated = 0;
    for (const QImage &frame : video.frames)
        if (const std::optional<qint64> taken = TimeStrip::read(frame); taken && !seen.insert(*taken).second)
            ++repeated;
    return {{QStringLiteral("late"), toJson(late)},
            {QStringLiteral("lost"), lost},
            {QStringLiteral("repeated"), repeated},
            {QStringLiteral("framesInFile"), qint64(video.frames.size())}};
}

QJsonObject cameraFreshness(int requests)
{
    Bench bench("/dev/video0");
    TForm1 &form = *bench.form;
    if (!form.CaptureWindow->driver())
        return {{QStringLiteral("error"), QStringLiteral("no camera at /dev/video0")}};
    bench.setInterval(0);
    form.SpeedButton1->performClick();
    QRandomGenerator random(7);
    std::vector<double> ages;
    for (int i = 0; i < requests; ++i) {
        wait(int(random.bounded(30, 400))); // every phase of the camera's frames
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        if (capCaptureSingleFrame(form.CaptureWindow))
            ages.push_back(double(asked - form.CaptureWindow->lastFrameTakenMs()));
    }
    form.SpeedButton2->performClick();
    return {{QStringLiteral("ages"), toJson(ages)},
            {QStringLiteral("framesPerSecond"), form.CaptureWindow->driver()->format().framesPerSecond}};
}

QJsonObject previewCost(int seconds, int width, int height, int fps, bool shown)
{
    Bench bench("test-pattern");
    TForm1 &form = *bench.form;
    form.CaptureWindow->driver()->setFormat({V4L2_PIX_FMT_RGB24, width, height, double(fps)}, nullptr);
    if (shown)
        ShowWindow(form.CaptureWindow, SW_SHOW);
    wait(500); // settle
    const Clock::time_point from = Clock::now();
    const double cpuFrom = cpuSeconds(RUSAGE_SELF);
    wait(seconds * 1000);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuFrom;
    const double wall = msBetween(from, Clock::now()) / 1000;
    return {{QStringLiteral("cpuPercent"), 100 * cpu / wall}};
}

QJsonObject memory(int firstFrames, int allFrames)
{
    Bench bench("test-pattern");
    TForm1 &form = *bench.form;
    form.CaptureWindow->driver()->setFormat({V4L2_PIX_FMT_RGB24, 160, 120, 60}, nullptr);
    wait(200);
    bench.setInterval(0);
    form.SpeedButton1->performClick();
    double first = NAN;
    const Clock::time_point from = Clock::now();
    for (int i = 1; i <= allFrames; ++i) {
        form.SpeedButton4->performClick();
        if (i % 64 == 0)
            QCoreApplication::processEvents();
        if (i == firstFrames)
            first = residentKiB();
    }
    const double seconds = msBetween(from, Clock::now()) / 1000;
    const double all = residentKiB();
    form.SpeedButton2->performClick();
    return {{QStringLiteral("firstKiB"), first},
            {QStringLiteral("allKiB"), all},
            {QStringLiteral("framesPerSecond"), allFrames / seconds}};
}

QJsonObject startUp()
{
    const qint64 t0 = qEnvironmentVariable("ZEMRAK_BENCH_T0").toLongLong();
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    qputenv("ZEMRAK_DRIVER", "test-pattern");
    vcl::setModalHandler([](QDialog &) { return int(QDialog::Rejected); });

    // As the program's entry does.
    TForm1 form;
    TForm3 about;
    form.setAboutBox(&about);
    double shownMs = NAN;
    QEventLoop loop;
    struct FirstPaint : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && seen)
                std::exchange(seen, nullptr)();
            return false;
        }
    } filter;
    filter.seen = [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        shownMs = double(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - t0) / 1e6;
        loop.quit();
    };
    form.installEventFilter(&filter);
    form.show();
    loop.exec();
    return {{QStringLiteral("shownMs"), shownMs}};
}

} // namespace probes
