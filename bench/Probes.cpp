#include "capture/window/Modal.h"
#include "bench/Probes.h"

#include "bench/IdleMeter.h"
#include "bench/Stats.h"
#include "bench/WindowState.h"

#include "capture/service/CaptureFile.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/Dialogs.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/Timer.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <map>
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

QJsonObject failure(const QString &text) { return {{QStringLiteral("error"), text}}; }

// A figure of /proc/self/status, in KiB.
double statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toDouble();
    return NAN;
}

std::set<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

// The CPU seconds of this process's threads that are not among those, from
// the scheduler's own account (nanoseconds).
double threadCpuSeconds(const std::set<QString> &except)
{
    double total = 0;
    for (const QString &id : threadIds()) {
        if (except.count(id))
            continue;
        QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(id));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// Each tick against the grid start + k * interval, k = 1..ticks; a grid point
// with no tick within half an interval of it is lost.
struct Lateness {
    std::vector<double> late;
    int lost = 0;
};

Lateness gridLateness(Clock::time_point start, const std::vector<Clock::time_point> &times, int ticks, int intervalMs)
{
    Lateness result;
    size_t next = 0;
    for (int k = 1; k <= ticks; ++k) {
        const double grid = double(k) * intervalMs;
        while (next < times.size() && msBetween(start, times[next]) < grid - intervalMs / 2.0)
            ++next;
        if (next < times.size() && msBetween(start, times[next]) < grid + intervalMs / 2.0)
            result.late.push_back(msBetween(start, times[next++]) - grid);
        else
            ++result.lost;
    }
    return result;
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
        modal::setHandler([](QDialog &) { return int(QDialog::Rejected); });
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
        EncoderSettings settings = form.CaptureWindow->session().encoderSettings();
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

    const Lateness lateness = gridLateness(start, times, ticks, intervalMs);
    // A frame whose picture is in the file twice.
    const VideoFile video = readVideoFile(bench.file);
    std::set<qint64> seen;
    int repeated = 0;
    for (const QImage &frame : video.frames)
        if (const std::optional<qint64> taken = TimeStrip::read(frame); taken && !seen.insert(*taken).second)
            ++repeated;
    return {{QStringLiteral("late"), toJson(lateness.late)},
            {QStringLiteral("lost"), lateness.lost},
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
            ages.push_back(double(asked - form.CaptureWindow->session().lastFrameTakenMs()));
    }
    form.SpeedButton2->performClick();
    return {{QStringLiteral("ages"), toJson(ages)},
            {QStringLiteral("framesPerSecond"), form.CaptureWindow->driver()->format().framesPerSecond}};
}

namespace {

struct IdleFormat {
    int width, height;
    double fps; // 0: as fast as the camera streams
};

// Between the first two ticks of a 60 s run on one driver, in each format,
// minimised and shown.
QJsonObject idleBetweenTicks(const char *driver, std::uint32_t pixelFormat, std::initializer_list<IdleFormat> formats,
                             const QString &noCamera, int seconds)
{
    QJsonArray rows;
    for (const IdleFormat format : formats)
        for (const bool minimised : {true, false}) {
            Bench bench(driver);
            TForm1 &form = *bench.form;
            CaptureDriver *camera = form.CaptureWindow->driver();
            if (!camera)
                return failure(noCamera);
            if (const ErrorOr<void> set = camera->setFormat({pixelFormat, format.width, format.height, format.fps});
                set.isError())
                return failure(set.errorText());
            bench.setInterval(60000);
            form.SpeedButton1->performClick(); // the first frame at once; it shows the capture window
            if (minimised)
                form.showMinimized();
            wait(500);
            measureIdle(1); // settle
            const IdleCost cost = measureIdle(seconds);
            if (form.FrameCount != 1)
                return failure(QStringLiteral("a tick fell inside the measurement"));
            form.SpeedButton2->performClick();
            rows.append(QJsonObject{{QStringLiteral("width"), camera->format().width},
                                    {QStringLiteral("height"), camera->format().height},
                                    {QStringLiteral("framesPerSecond"), camera->format().framesPerSecond},
                                    {QStringLiteral("minimised"), minimised},
                                    {QStringLiteral("cpuPercent"), cost.cpuPercent},
                                    {QStringLiteral("uiWakeupsPerSecond"), cost.uiWakeupsPerSecond}});
        }
    return {{QStringLiteral("rows"), rows}};
}

} // namespace

QJsonObject cameraIdle(int seconds)
{
    return idleBetweenTicks("/dev/video0", V4L2_PIX_FMT_YUYV, {{1920, 1080, 5}, {640, 360, 30}},
                            QStringLiteral("no camera at /dev/video0"), seconds);
}

QJsonObject libcameraIdle(int seconds)
{
    return idleBetweenTicks("libcamera", V4L2_PIX_FMT_RGB24, {{1920, 1080, 0}, {640, 480, 0}},
                            QStringLiteral("libcamera lists no camera"), seconds);
}

QJsonObject encoderRun(const QString &codecName, int width, int height, int ticks, int intervalMs)
{
    const std::map<QString, VideoCodec> codecs = {{QStringLiteral("uncompressed"), VideoCodec::Uncompressed},
                                                  {QStringLiteral("mjpeg"), VideoCodec::MotionJpeg},
                                                  {QStringLiteral("ffv1"), VideoCodec::Ffv1},
                                                  {QStringLiteral("utvideo"), VideoCodec::UtVideo},
                                                  {QStringLiteral("h264"), VideoCodec::H264}};
    if (!codecs.count(codecName))
        return failure(QStringLiteral("no codec %1").arg(codecName));
    const VideoCodec codec = codecs.at(codecName);
    Bench bench("test-pattern");
    TForm1 &form = *bench.form;
    CaptureDriver &driver = *form.CaptureWindow->driver();
    if (driver.setFormat({V4L2_PIX_FMT_RGB24, width, height, 30}).isError())
        return failure(QStringLiteral("the test pattern does not offer %1 × %2").arg(width).arg(height));
    // As the user chooses it: in the compression dialog.
    modal::setHandler([&](QDialog &dialog) {
        auto &compression = dynamic_cast<CompressionDialog &>(dialog);
        compression.codecBox->setCurrentIndex(compression.codecBox->findText(::codecName(codec)));
        return int(QDialog::Accepted);
    });
    capDlgVideoCompression(form.CaptureWindow);
    modal::setHandler([](QDialog &) { return int(QDialog::Rejected); });
    if (form.CaptureWindow->session().encoderSettings().codec != codec)
        return failure(QStringLiteral("this build cannot encode %1").arg(::codecName(codec)));
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (const QString error = waitUntilViewable(form); !error.isEmpty())
            return failure(error);
    for (int waited = 0; driver.frames().latest().width() != width; waited += 20) {
        if (waited > 5000)
            return failure(QStringLiteral("the test pattern gives no frame of that size"));
        wait(20);
    }
    wait(500); // settle
    const double residentBefore = residentKiB();
    const std::set<QString> threadsBefore = threadIds();

    bench.setInterval(intervalMs);
    std::vector<Clock::time_point> times;
    const std::function<void()> tick = form.Timer1->onTimer;
    form.Timer1->onTimer = [&] {
        times.push_back(Clock::now());
        tick();
    };
    const Clock::time_point start = Clock::now();
    form.SpeedButton1->performClick(); // takes the first frame at once
    wait(ticks * intervalMs + intervalMs / 2);
    form.Timer1->setEnabled(false);
    const Clock::time_point drainFrom = Clock::now();
    form.CaptureWindow->session().drainCapture();
    const double drainMs = msBetween(drainFrom, Clock::now());
    const double writerCpu = threadCpuSeconds(threadsBefore);
    const double peak = statusKiB("VmHWM:");
    form.SpeedButton2->performClick();

    const Lateness lateness = gridLateness(start, times, ticks, intervalMs);
    const qint64 asked = qint64(times.size()) + 1;
    const VideoFile video = readVideoFile(bench.file, Reading::HeaderOnly);
    return {{QStringLiteral("late"), toJson(lateness.late)},
            {QStringLiteral("lost"), lateness.lost},
            {QStringLiteral("framesAsked"), asked},
            {QStringLiteral("framesInFile"), video.indexedFrames},
            {QStringLiteral("residentBeforeMiB"), residentBefore / 1024},
            {QStringLiteral("residentPeakMiB"), peak / 1024},
            {QStringLiteral("writerCpuMsPerFrame"), 1000 * writerCpu / double(asked)},
            {QStringLiteral("drainMs"), drainMs}};
}

} // namespace probes
