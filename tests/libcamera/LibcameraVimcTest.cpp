// The libcamera driver against a real libcamera pipeline: the kernel's vimc
// camera (sensor, debayer, scaler, capture nodes), in the VM that
// scripts/vivid-vm --vimc starts. Run by the ctest case LibcameraVimc; on a
// machine where libcamera lists no camera every test skips.

#include "tests/support/Succeeded.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/FormatDialog.h"
#include "capture/window/dialogs/SourceDialog.h"
#include "capture/service/drivers/DriverList.h"
#include "capture/service/drivers/libcamera/LibcameraControls.h"
#include "capture/service/picture/FFmpeg.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/Pictures.h"
#include "tests/support/RestingRun.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>
#include <unistd.h>

namespace {

constexpr const char *vimcSensor = "Sensor B";

struct Vimc : ::testing::Test {
    DriverChoice driver{"libcamera"};
    QTemporaryDir folder;
    // A store of its own for each test: a camera's setup kept by one test
    // would come back in the next.
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config"))};
    QString path = folder.filePath("vimc.avi");
    std::unique_ptr<ModalAnswers> quiet;
    std::unique_ptr<TForm1> form;

    void TearDown() override
    {
        // What a run says once its file is finished comes through the event
        // loop: it reaches this test's window, not the next test's.
        runEventLoop(100);
    }
    void SetUp() override
    {
        if (availableDrivers({}).empty())
            GTEST_SKIP() << "libcamera lists no camera: these tests run in the VM with vimc";
        quiet = std::make_unique<ModalAnswers>();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(quiet->shown().empty()) << quiet->shown()[0].text.toStdString();
        ASSERT_NE(form->CaptureWindow->driver(), nullptr);
        ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
        setIntervalMs(*form, 0);
    }

    CaptureDriver &camera() { return *form->CaptureWindow->driver(); }

    void useCodec(const QString &name) { ::useCodec(*form, name); }

    // Small enough for software emulation to stream it at a fair rate.
    void useSmallFrames(std::uint32_t pixelFormat = V4L2_PIX_FMT_RGB24)
    {
        ASSERT_TRUE(succeeded(camera().setFormat({pixelFormat, 640, 480, 0})));
        ASSERT_TRUE(waitFor([&] { return !camera().frames().latest().isNull(); }, 8000));
    }

    void snap(int frames) { snapRun(*form, frames); }
};



// White, yellow, cyan, green, magenta, red, blue, black, at 75%.
void expectColourBars(const QImage &picture)
{
    const std::vector<QColor> c = bars(picture);
    for (int i = 0; i + 1 < 8; ++i)
        EXPECT_GT(luma(c[i]), luma(c[i + 1]) + 10) << "bar " << i << " is not brighter than the next";
    EXPECT_NEAR(c[0].red(), 191, 12);
    EXPECT_NEAR(c[0].blue(), 191, 12);
    EXPECT_LE(c[7].red() + c[7].green() + c[7].blue(), 24) << "black is black";
    EXPECT_TRUE(c[1].red() > 150 && c[1].green() > 150 && c[1].blue() < 50) << "yellow";
    EXPECT_TRUE(c[2].red() < 50 && c[2].green() > 150 && c[2].blue() > 150) << "cyan";
    EXPECT_TRUE(c[3].red() < 50 && c[3].green() > 150 && c[3].blue() < 50) << "green";
    EXPECT_TRUE(c[4].red() > 150 && c[4].green() < 50 && c[4].blue() > 150) << "magenta";
    EXPECT_TRUE(c[5].red() > 150 && c[5].green() < 50 && c[5].blue() < 50) << "red";
    EXPECT_TRUE(c[6].red() < 50 && c[6].green() < 50 && c[6].blue() > 150) << "blue";
}

} // namespace

TEST_F(Vimc, TheProbeFindsTheSensorAfterTheV4l2CamerasAndFirstOnceChosen)
{
    char name[41] = {};
    char version[41] = {};
    ASSERT_EQ(capGetDriverDescriptionA(0, name, 41, version, 41), TRUE);
    EXPECT_STREQ(name, vimcSensor);
    EXPECT_TRUE(QString(version).startsWith("libcamera 0.")) << version;
    EXPECT_FALSE(form->Label1->isVisible());
    EXPECT_TRUE(camera().identity().startsWith("libcamera, ")) << camera().identity().toStdString();

    // Among all drivers it comes after vivid, once. vimc's own capture nodes
    // are not listed: they stream only once their pipeline is set up, as
    // libcamera sets it up for the sensor. Chosen last, it is driver 0.
    ScopedEnvironment everything("ZEMRAK_DRIVER", {}, false);
    const std::vector<DriverEntry> drivers = availableDrivers(QString());
    QStringList listed;
    for (const DriverEntry &d : drivers)
        listed << QString("%1 [%2]").arg(d.name, d.version.section(' ', 0, 0));
    EXPECT_EQ(listed, QStringList({"vivid [vivid]", QString("%1 [libcamera]").arg(vimcSensor)}));
    ASSERT_FALSE(drivers.empty());
    EXPECT_EQ(drivers.back().identity, camera().identity());
    EXPECT_EQ(availableDrivers(camera().identity()).front().name, vimcSensor);
}

TEST_F(Vimc, EveryCameraTheSourceDialogOffersStreams)
{
    ScopedEnvironment everything("ZEMRAK_DRIVER", {}, false);
    QStringList offered;
    QStringList silent;
    ModalAnswers answers([&](QDialog &dialog) {
        auto *source = dynamic_cast<SourceDialog *>(&dialog);
        if (!source)
            return int(QDialog::Accepted); // a box saying why a camera did not connect
        for (int i = 0; i < source->cameraBox->count(); ++i) {
            const QString name = source->cameraBox->itemText(i);
            offered << name;
            source->cameraBox->setCurrentIndex(i);
            emit source->cameraBox->activated(i);
            if (source->cameraBox->currentIndex() != i || !source->driver() ||
                source->driver()->frames().waitForNewer(std::chrono::seconds(8)).isNull())
                silent << name;
        }
        return int(QDialog::Rejected);
    });
    form->VideoSettings1->trigger();
    EXPECT_EQ(silent, QStringList()) << offered.join(", ").toStdString();
    EXPECT_EQ(offered.size(), 2) << offered.join(", ").toStdString();
    EXPECT_EQ(offered.filter(vimcSensor).size(), 1) << offered.join(", ").toStdString();
}

TEST_F(Vimc, ARawNodeNamedByItsPathIsTakenAndSaysItsPipelineIsNotSetUp)
{
    // vimc's first node, Sensor A's raw capture: a pipeline set up by hand
    // would stream, so the node named is the driver.
    ScopedEnvironment rawNode("ZEMRAK_DRIVER", "/dev/video1");
    const std::vector<DriverEntry> drivers = availableDrivers(QString());
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_TRUE(drivers[0].version.startsWith("vimc ")) << drivers[0].version.toStdString();
    const std::unique_ptr<CaptureDriver> raw = drivers[0].create();
    const ErrorOr<void> connected = raw->connect();
    EXPECT_TRUE(connected.isError());
    EXPECT_TRUE(connected.errorText().contains("media pipeline is not set up")) << connected.errorText().toStdString();
}

TEST_F(Vimc, TheSourceDialogListsTheSensorAndOffersItsControlsWithTheirRanges)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        EXPECT_EQ(source.cameraBox->currentText(), QString("%1 (platform/vimc.0 %1)").arg(vimcSensor));
        const std::pair<std::uint32_t, std::pair<int, int>> expected[] = {
            {LibcameraControls::Brightness, {-100, 100}},
            {LibcameraControls::Contrast, {0, 200}},
            {LibcameraControls::Saturation, {0, 200}},
        };
        for (const auto &[id, range] : expected) {
            auto *slider = qobject_cast<QSlider *>(source.editor(id));
            EXPECT_NE(slider, nullptr) << "control " << id;
            if (slider) {
                EXPECT_EQ(std::pair(slider->minimum(), slider->maximum()), range) << "control " << id;
                EXPECT_TRUE(slider->isEnabled());
            }
        }
        return int(QDialog::Accepted);
    });
    form->VideoSettings1->trigger();
    ASSERT_EQ(answers.shown().size(), 1u);
}

TEST_F(Vimc, ItsFormatAndControlsComeBackAtTheNextStart)
{
    useSmallFrames(V4L2_PIX_FMT_BGR24);
    const VideoFormat chosen = camera().format();
    ASSERT_TRUE(succeeded(camera().setControl(LibcameraControls::Contrast, 150)));
    form->close();
    form.reset();

    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_NE(form->CaptureWindow->driver(), nullptr);
    EXPECT_EQ(camera().format().pixelFormat, chosen.pixelFormat);
    EXPECT_EQ(QSize(camera().format().width, camera().format().height), QSize(chosen.width, chosen.height));
    std::int64_t contrast = -1;
    for (const ControlInfo &control : camera().controls())
        if (control.id == LibcameraControls::Contrast)
            contrast = control.value;
    EXPECT_EQ(contrast, 150);
    const Frame first = camera().frames().waitForNewer(std::chrono::seconds(5));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(QSize(first.width(), first.height()), QSize(chosen.width, chosen.height)) << "from the first frame on";
}

TEST_F(Vimc, ATimeLapseRunWritesTheCountedFramesAtTheChosenSize)
{
    // vimc's scaler gives widths near the common ones (636 for 640): the
    // dialog offers what it gives.
    QSize chosen;
    ModalAnswers answers([&](QDialog &dialog) {
        auto &format = dynamic_cast<FormatDialog &>(dialog);
        EXPECT_GE(format.pixelFormatBox->count(), 2) << "vimc gives RGB and BGR";
        for (int i = 0; i < format.frameSizeBox->count() && chosen.isEmpty(); ++i) {
            const QStringList wh = format.frameSizeBox->itemText(i).split(" × ");
            if (wh.size() == 2 && wh[1].toInt() == 480 && wh[0].toInt() > 600 && wh[0].toInt() <= 640) {
                format.frameSizeBox->setCurrentIndex(i);
                chosen = QSize(wh[0].toInt(), 480);
            }
        }
        EXPECT_FALSE(chosen.isEmpty()) << "a size near 640 × 480";
        return int(QDialog::Accepted);
    });
    form->VideoFormat1->trigger();
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_EQ(QSize(camera().format().width, camera().format().height), chosen);
    ASSERT_TRUE(waitFor([&] { return !camera().frames().latest().isNull(); }, 8000));

    setIntervalMs(*form, 250);
    form->SpeedButton1->performClick();
    runEventLoop(3000);
    const int counted = form->Edit1->text().toInt();
    form->SpeedButton2->performClick();
    EXPECT_GE(counted, 8);

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), chosen);
    EXPECT_EQ(video.headerFrames, counted);
    EXPECT_EQ(int(video.frames.size()), counted);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
    ASSERT_FALSE(video.frames.empty());
    expectColourBars(video.frames.back());
    EXPECT_EQ(answers.shown().size(), 1u) << "no error box";
}

TEST_F(Vimc, BothByteOrdersDecodeToTheColourBars)
{
    useCodec("FFV1 (lossless)");
    for (const std::uint32_t fourcc : {std::uint32_t(V4L2_PIX_FMT_RGB24), std::uint32_t(V4L2_PIX_FMT_BGR24)}) {
        SCOPED_TRACE(fourcc == V4L2_PIX_FMT_RGB24 ? "BGR888, red first in memory" : "RGB888, blue first in memory");
        useSmallFrames(fourcc);
        ASSERT_EQ(camera().format().pixelFormat, fourcc);
        snap(2);
        const VideoFile video = readVideoFile(path);
        ASSERT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 2u);
        expectColourBars(video.frames[1]);
    }
}

TEST_F(Vimc, BrightnessFromTheSourceDialogReachesThePicture)
{
    useSmallFrames();
    snap(1);
    const double before = meanLuma(readVideoFile(path).frames.at(0));
    ModalAnswers answers([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        auto *slider = qobject_cast<QSlider *>(source.editor(LibcameraControls::Brightness));
        EXPECT_NE(slider, nullptr);
        if (slider)
            slider->setValue(slider->value() + 50);
        return int(QDialog::Accepted);
    });
    form->VideoSettings1->trigger();
    std::int64_t brightness = -1;
    for (const ControlInfo &control : camera().controls())
        if (control.id == LibcameraControls::Brightness)
            brightness = control.value;
    EXPECT_EQ(brightness, 50);
    // The next request carries it; a few frames later the sensor has it.
    for (int i = 0; i < 4; ++i)
        camera().frames().waitForNewer(std::chrono::seconds(2));
    snap(1);
    EXPECT_GT(meanLuma(readVideoFile(path).frames.at(0)), before + 20);
}

TEST_F(Vimc, EveryCapturedFrameIsNewerThanItsRequestLessOneFramePeriod)
{
    useSmallFrames();
    ASSERT_TRUE(waitFor([&] { return camera().format().framesPerSecond > 0; }, 5000));
    expectFreshFramesAtEachRequest(*form);
}

namespace {

// A 24-bit RGB picture as an image of its own.
QImage imageOf(const AVFrame &picture)
{
    EXPECT_EQ(picture.format, AV_PIX_FMT_RGB24);
    return QImage(picture.data[0], picture.width, picture.height, picture.linesize[0], QImage::Format_RGB888).copy();
}

} // namespace

TEST_F(Vimc, AFrameHeldAcrossTenNewerFramesIsThePictureItWasTakenAs)
{
    useSmallFrames();
    const Frame held = camera().frames().waitForNewer(std::chrono::seconds(2));
    ASSERT_FALSE(held.isNull());
    // A copy of its picture at once, shown from the camera's buffer where
    // the driver can, without making the frame.
    QImage atOnce;
    held.showPreview(QSize(held.width(), held.height()), [&](const AVFrame &picture) { atOnce = imageOf(picture); });
    ASSERT_EQ(atOnce.size(), QSize(held.width(), held.height()));
    // Brighter frames after it, so that a buffer filled again would show.
    ASSERT_TRUE(succeeded(camera().setControl(LibcameraControls::Brightness, 50)));
    for (int i = 0; i < 10; ++i)
        ASSERT_FALSE(camera().frames().waitForNewer(std::chrono::seconds(2)).isNull());
    const Frame newest = camera().frames().latest();
    ASSERT_TRUE(newest.make());
    ASSERT_GT(meanLuma(imageOf(newest.picture())), meanLuma(atOnce) + 20) << "the camera's picture changed meanwhile";
    ASSERT_TRUE(held.make()) << "not black: made from its buffer before the buffer went back";
    EXPECT_LT(held.takenMsSinceEpoch(), newest.takenMsSinceEpoch());
    EXPECT_TRUE(imageOf(held.picture()) == atOnce) << "the picture it was taken as";
}

namespace {

// Unbinding vimc's platform device removes the whole camera, as unplugging
// would; binding it again brings the same camera back.
bool writeVimcBinding(const char *action)
{
    QFile file(QStringLiteral("/sys/bus/platform/drivers/vimc/%1").arg(action));
    return file.open(QIODevice::WriteOnly) && file.write("vimc.0") == 6;
}

} // namespace

TEST_F(Vimc, AnUnboundCameraIsLostAndTheRunGoesOnIntoTheSameFileWhenItIsBack)
{
    useSmallFrames();
    useCodec("FFV1 (lossless)");
    // A value of the user's, which the camera gets again when it is back.
    ASSERT_TRUE(succeeded(camera().setControl(LibcameraControls::Brightness, 40)));
    for (int i = 0; i < 4; ++i)
        camera().frames().waitForNewer(std::chrono::seconds(2));
    const QSize size(camera().format().width, camera().format().height);
    std::vector<bool> added; // whether each tick added a frame
    const CapCallObserver before = setCapCallObserver([&](const CapCall &call) {
        if (call.message == WM_CAP_SINGLE_FRAME)
            added.push_back(call.result == TRUE);
    });
    bool lostUnderTheNotice = false;
    ModalAnswers answers;
    // The loss's notice, left up while the camera comes back.
    const auto inTheGap = [&] {
        lostUnderTheNotice = camera().isLost();
        runEventLoop(1500);
        EXPECT_TRUE(writeVimcBinding("bind"));
        EXPECT_TRUE(waitFor([&] { return !camera().isLost(); }, 20000)) << "the camera did not come back";
    };
    setIntervalMs(*form, 250);
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= 4; }));
    ASSERT_TRUE(writeVimcBinding("unbind"));
    ASSERT_TRUE(waitFor([&] { return !answers.shown().empty(); }, 8000));
    inTheGap();
    const int back = form->FrameCount;
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= back + 6; }, 8000));
    form->SpeedButton2->performClick();
    setCapCallObserver(before);

    // The loss, told without a box, then in its place that the camera is
    // back; Stop's count of the frames the gap cost may come after.
    ASSERT_GE(answers.shown().size(), 2u);
    EXPECT_LE(answers.shown().size(), 3u);
    EXPECT_TRUE(lostUnderTheNotice);
    EXPECT_EQ(answers.shown()[0].className, "ServiceNotice");
    EXPECT_TRUE(answers.shown()[0].text.contains("The camera was lost")) << answers.shown()[0].text.toStdString();
    EXPECT_TRUE(answers.shown()[1].text.startsWith("The camera is back.")) << answers.shown()[1].text.toStdString();
    EXPECT_EQ(QSize(camera().format().width, camera().format().height), size) << "back in the same format";

    // Frames before the gap and after it, none in it, all in one whole file.
    const auto firstMissing = std::find(added.begin(), added.end(), false);
    const auto firstAfter = std::find(firstMissing, added.end(), true);
    ASSERT_NE(firstAfter, added.end()) << "frames after the gap";
    EXPECT_GE(firstMissing - added.begin(), 4);
    EXPECT_GE(added.end() - firstAfter, 4);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), size);
    EXPECT_EQ(video.headerFrames, int(std::count(added.begin(), added.end(), true)));
    EXPECT_EQ(int(video.frames.size()), video.headerFrames);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
    ASSERT_GE(video.frames.size(), 2u);
    EXPECT_NEAR(meanLuma(video.frames.back()), meanLuma(video.frames.front()), 8) << "the brightness came back";
}

TEST_F(Vimc, AFailedCameraChoiceShowsTheCameraThatIsReallyConnected)
{
    // Every camera: vivid beside the sensor. Another program streams vivid,
    // so choosing it fails.
    ScopedEnvironment everything("ZEMRAK_DRIVER", {}, false);
    CaptureSession &session = form->CaptureWindow->session();
    const QString before = camera().identity();
    ASSERT_FALSE(before.startsWith("vivid")) << "the sensor is connected";
    QProcess other;
    other.start("v4l2-ctl", {"-d", "/dev/video0", "--stream-mmap", "--stream-count=100000"});
    ASSERT_TRUE(other.waitForStarted()) << "v4l2-ctl (v4l-utils) streams vivid";
    runEventLoop(500);

    QString shownName, connected;
    bool itsControls = false;
    ModalAnswers answers([&](QDialog &dialog) {
        auto *source = dynamic_cast<SourceDialog *>(&dialog);
        if (!source)
            return int(QDialog::Accepted); // the box that says why
        const int vivid = source->cameraBox->findText("vivid", Qt::MatchStartsWith);
        EXPECT_GE(vivid, 0) << "vivid is listed";
        if (vivid < 0)
            return int(QDialog::Rejected);
        source->cameraBox->setCurrentIndex(vivid);
        emit source->cameraBox->activated(vivid);
        runEventLoop(200); // the box
        shownName = source->cameraBox->currentText();
        connected = source->driver() ? source->driver()->identity() : QString();
        itsControls = source->editor(LibcameraControls::Brightness) != nullptr;
        return int(QDialog::Rejected);
    });
    form->VideoSettings1->trigger();
    other.kill();
    other.waitForFinished();
    ASSERT_GE(answers.shown().size(), 2u);
    EXPECT_TRUE(answers.shown()[1].text.startsWith("Cannot connect to vivid")) << answers.shown()[1].text.toStdString();
    EXPECT_EQ(connected, before) << "the camera before stays in use";
    const std::vector<DriverEntry> drivers = session.drivers();
    const auto entry = std::find_if(drivers.begin(), drivers.end(),
                                    [&](const DriverEntry &d) { return d.identity == before; });
    ASSERT_NE(entry, drivers.end());
    EXPECT_TRUE(shownName.startsWith(entry->name)) << shownName.toStdString();
    EXPECT_TRUE(itsControls) << "and its controls are shown";
}

namespace {

// The context switches of each of this process's threads but the user
// interface's, from its own status: libcamera's, the driver's and the
// capture run's.
std::map<QString, qint64> otherThreadsSwitches()
{
    std::map<QString, qint64> switches;
    const QString ui = QString::number(getpid());
    for (const QString &id : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QString("/proc/self/task/%1/status").arg(id));
        if (id == ui || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches[id] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return switches;
}

// The switches since then of the threads still there: one that ended
// meanwhile (Qt's thread pool lets its idle threads go) does not run.
qint64 switchesSince(const std::map<QString, qint64> &then)
{
    qint64 total = 0;
    for (const auto &[id, now] : otherThreadsSwitches())
        total += then.count(id) ? now - then.at(id) : now;
    return total;
}

} // namespace

struct VimcResting : Vimc {
    // An interval the camera rests through: several times the time it takes
    // to wake, which software emulation makes long.
    int restingIntervalMs()
    {
        useSmallFrames();
        EXPECT_TRUE(camera().settleTime()) << "the settle time was measured at the start";
        const auto settle = camera().settleTime().value_or(std::chrono::milliseconds(1000));
        std::printf("vimc settles at most %lld ms after the camera's start\n", qlonglong(settle.count()));
        return std::max(6000, int(8 * settle.count()) + 1600);
    }
};

TEST_F(VimcResting, AtALongIntervalTheCameraStopsBetweenTicksAndEveryTickStoresAFrameTakenAfterItsWake)
{
    RestingRun run(*form, restingIntervalMs());
    // The pace is known at the third request (the second tick), or at the
    // fourth where emulation made the first one late; from then on nothing
    // of the camera runs between a tick and its wake-up.
    for (std::size_t n = 3; n <= 6; ++n) {
        ASSERT_TRUE(run.waitForTicks(n));
        ASSERT_TRUE(run.session.cameraResting()) << "tick " << n;
        quint64 before = 0, after = 0;
        camera().frames().latest(&before);
        // Once the tick's frame is written, and its checkpoint a second
        // later (more, under emulation), nothing runs until the wake.
        runEventLoop(2000);
        const std::map<QString, qint64> switches = otherThreadsSwitches();
        runEventLoop(run.intervalMs / 4);
        // A driver that checked on its camera would switch four times a
        // second, a camera streaming many more; one is left for the odd
        // wake-up of a thread not the camera's.
        EXPECT_LE(switchesSince(switches), 1) << "tick " << n << ": a thread ran while the camera rested";
        EXPECT_TRUE(camera().frames().latest(&after).isNull()) << "tick " << n << ": a frame was kept";
        EXPECT_EQ(after, before) << "tick " << n << ": the camera streamed between ticks";
    }
    std::printf("vimc settles at most %lld ms after the camera's start, resting too\n",
                qlonglong(camera().settleTime()->count()));

    // A request early in a rest wakes the camera and waits for its frame.
    ASSERT_TRUE(run.session.cameraResting());
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(capCaptureSingleFrame(form->CaptureWindow), TRUE);
    EXPECT_GT(run.session.lastFrameTakenMs(), asked) << "the early request stored a frame from before its wake";
    form->SpeedButton2->performClick();

    // Each tick's frame was taken after the camera woke for it, which is at
    // most a quarter of the interval before it. A tick that finds the camera
    // still settling (or, before the pace is known, resting) waits for the
    // settled frame, which comes within the settle limit of 2 s.
    for (std::size_t i = 0; i < run.ticks.size(); ++i) {
        const RestingRun::Tick &t = run.ticks[i];
        EXPECT_LE(t.taken, t.asked + 2500) << "tick " << i + 1 << (t.restingBefore ? " (resting at its ask)" : "")
                                           << ": the tick waited past the settle limit";
        if (i >= 2) {
            EXPECT_TRUE(t.restingAfter) << "tick " << i + 1 << ": the camera did not rest after it";
        }
        if (i >= 3) {
            EXPECT_FALSE(t.restingBefore) << "tick " << i + 1 << ": the camera was not woken in time";
            EXPECT_GE(t.taken, t.asked - run.intervalMs / 4) << "tick " << i + 1 << ": a frame from before the wake";
        }
    }
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(int(video.frames.size()), int(run.ticks.size()) + 2) << "a frame for every request";
    ASSERT_FALSE(video.frames.empty());
    expectColourBars(video.frames.back());
}

TEST_F(VimcResting, ACameraUnboundWhileItRestsIsFoundLostAtTheNextTickAndFoundAgain)
{
    ModalAnswers answers;
    int added = 0; // frames the ticks added
    const CapCallObserver observer = setCapCallObserver([&](const CapCall &call) {
        if (call.message == WM_CAP_SINGLE_FRAME && call.result == TRUE)
            ++added;
    });
    const QScopeGuard restore([&] { setCapCallObserver(observer); });
    RestingRun run(*form, restingIntervalMs());
    ASSERT_TRUE(run.waitForTicks(3));
    ASSERT_TRUE(run.session.cameraResting());
    ASSERT_TRUE(writeVimcBinding("unbind"));
    ASSERT_TRUE(run.waitForTicks(4));
    ASSERT_TRUE(waitFor([&] { return !answers.shown().empty(); }, 3000)) << "the loss is told";
    EXPECT_TRUE(answers.shown()[0].text.contains("The camera was lost")) << answers.shown()[0].text.toStdString();
    EXPECT_TRUE(camera().isLost());
    ASSERT_TRUE(writeVimcBinding("bind"));
    ASSERT_TRUE(waitFor([&] { return !camera().isLost(); }, 20000)) << "the camera is found again";
    const int before = added;
    ASSERT_TRUE(run.waitForTicks(run.ticks.size() + 2));
    form->SpeedButton2->performClick();
    EXPECT_GE(added, before + 2) << "frames once the camera is back";
    const VideoFile video = readVideoFile(path, Reading::HeaderOnly);
    EXPECT_EQ(video.indexedFrames, added) << "frames before the loss and after the camera is back";
    // The loss told once, then the news that the camera is back.
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_TRUE(answers.shown()[1].text.startsWith("The camera is back")) << answers.shown()[1].text.toStdString();
}
