// The V4L2 driver against a real V4L2 device: the kernel's vivid test camera,
// in the VM that scripts/vivid-vm starts. Run by the ctest cases VividCamera
// (one camera) and VividTwoCameras (two, the second multi-planar); on a
// machine without /dev/video0 every test skips.

#include "tests/support/Succeeded.h"
#include "capture/service/picture/FFmpeg.h"
#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/CameraPreview.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/window/dialogs/FormatDialog.h"
#include "capture/window/dialogs/SourceDialog.h"
#include "capture/service/drivers/DriverList.h"
#include "tests/support/Browser.h"
#include "tests/support/ColourBars.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/LapseRuns.h"
#include "tests/support/Pictures.h"
#include "tests/support/RestingRun.h"
#include "tests/support/StampReading.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/Timer.h"

#include <QAction>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <linux/videodev2.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Vivid : ::testing::Test {
    DriverChoice driver{"/dev/video0"};
    QTemporaryDir folder;
    QString path = folder.filePath("vivid.avi");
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
        if (!QFile::exists("/dev/video0"))
            GTEST_SKIP() << "no /dev/video0: these tests run in the vivid VM";
        quiet = std::make_unique<ModalAnswers>();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(quiet->shown().empty()) << quiet->shown()[0].text.toStdString();
        ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
        setInterval(0);
    }

    void setInterval(int milliseconds) { setIntervalMs(*form, milliseconds); }

    CaptureDriver &camera() { return *form->CaptureWindow->driver(); }

    void useCodec(const QString &name) { ::useCodec(*form, name); }

    void snap(int frames) { snapRun(*form, frames); }
};


// vivid's colour bars, as every pixel format must give them.
void expectColourBars(const QImage &picture, bool grey)
{
    const std::vector<QColor> c = bars(picture);
    // White, yellow, cyan, green, magenta, red, blue, black, at 75%.
    for (int i = 0; i + 1 < 8; ++i)
        EXPECT_GT(luma(c[i]), luma(c[i + 1]) + 10) << "bar " << i << " is not brighter than the next";
    EXPECT_NEAR(c[0].red(), 191, 6);
    EXPECT_LE(c[7].red() + c[7].green() + c[7].blue(), 12) << "black is black: the range is right";
    if (grey) {
        EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](const QColor &q) { return q.saturation() < 8; }));
        return;
    }
    const auto saturated = [](const QColor &q) { return q.saturation() > 200; };
    EXPECT_TRUE(c[1].red() > 150 && c[1].green() > 150 && c[1].blue() < 40) << "yellow";
    EXPECT_TRUE(c[2].red() < 40 && c[2].green() > 150 && c[2].blue() > 150) << "cyan";
    EXPECT_TRUE(c[3].red() < 40 && c[3].green() > 150 && c[3].blue() < 40) << "green";
    EXPECT_TRUE(c[4].red() > 150 && c[4].green() < 40 && c[4].blue() > 150) << "magenta";
    EXPECT_TRUE(c[5].red() > 150 && c[5].green() < 40 && c[5].blue() < 40) << "red";
    EXPECT_TRUE(c[6].red() < 40 && c[6].green() < 40 && c[6].blue() > 150) << "blue";
    EXPECT_TRUE(std::all_of(c.begin() + 1, c.begin() + 7, saturated));
}

// The bars through every compressor: the right bars uncompressed, and the
// same bars, their brightness within two levels, in each of the others, so
// that no path from this camera format into a compressor shifts the range
// or the matrix.
void expectTheBarsInEveryCompressor(TForm1 &form, const QString &path, bool grey)
{
    std::vector<QColor> reference;
    for (const VideoCodec codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec).toStdString());
        useCodec(form, codecName(codec));
        snapRun(form, 2);
        const VideoFile video = readVideoFile(path);
        ASSERT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 2u);
        const std::vector<QColor> c = bars(video.frames[1]);
        if (reference.empty()) {
            expectColourBars(video.frames[1], grey);
            reference = c;
            continue;
        }
        // A wrong range moves black and white by 16 levels or more, a wrong
        // matrix the saturated bars' colours by as much; subsampled chroma
        // and the readers' own rounding move a channel by a few.
        // H.264 at its default rate is the lossiest: it may take a little more.
        const double levels = codec == VideoCodec::H264 ? 3 : 2;
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_NEAR(luma(c[i]), luma(reference[i]), levels) << "bar " << i;
            EXPECT_NEAR(c[i].red(), reference[i].red(), 4) << "bar " << i;
            EXPECT_NEAR(c[i].green(), reference[i].green(), 4) << "bar " << i;
            EXPECT_NEAR(c[i].blue(), reference[i].blue(), 4) << "bar " << i;
        }
    }
    useCodec(form, codecName(VideoCodec::Ffv1));
}

} // namespace

TEST_F(Vivid, TheProbeFindsTheCameraByItsName)
{
    ScopedEnvironment enumerate("ZEMRAK_DRIVER", {}, false);
    char name[41] = {};
    char version[41] = {};
    ASSERT_EQ(capGetDriverDescriptionA(0, name, 41, version, 41), TRUE);
    EXPECT_TRUE(QString(name).contains("vivid", Qt::CaseInsensitive)) << name;
    EXPECT_TRUE(QString(version).startsWith("vivid ")) << version;
    EXPECT_FALSE(form->Label1->isVisible());
}

TEST_F(Vivid, ATimeLapseRunWritesTheCountedFramesAtTheChosenSize)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &format = dynamic_cast<FormatDialog &>(dialog);
        EXPECT_GT(format.pixelFormatBox->count(), 20) << "vivid offers many formats";
        format.frameSizeBox->setCurrentIndex(format.frameSizeBox->findText("640 × 480"));
        EXPECT_GT(format.frameRateBox->count(), 0);
        return int(QDialog::Accepted);
    });
    form->VideoFormat1->trigger();
    EXPECT_EQ(QSize(camera().format().width, camera().format().height), QSize(640, 480));

    setInterval(250);
    form->SpeedButton1->performClick();
    runEventLoop(3000);
    const int counted = form->Edit1->text().toInt();
    form->SpeedButton2->performClick();
    EXPECT_GE(counted, 8);

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), QSize(640, 480));
    EXPECT_EQ(video.headerFrames, counted);
    EXPECT_EQ(int(video.frames.size()), counted);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
    EXPECT_EQ(answers.shown().size(), 1u) << "no error box";
}

TEST_F(Vivid, EachPixelFormatDecodesToVividsColourBarsInEveryCompressor)
{
    // Bayer is demosaiced, which blurs the bars' edges; they are sampled at
    // their centres.
    const struct {
        std::uint32_t fourcc;
        const char *name;
        bool grey;
    } formats[] = {
        {V4L2_PIX_FMT_YUYV, "YUYV", false},   {V4L2_PIX_FMT_NV12, "NV12", false},  {V4L2_PIX_FMT_RGB24, "RGB3", false},
        {V4L2_PIX_FMT_GREY, "GREY", true},    {V4L2_PIX_FMT_YUV420, "YU12", false}, {V4L2_PIX_FMT_UYVY, "UYVY", false},
        {V4L2_PIX_FMT_Y10, "Y10", true},      {V4L2_PIX_FMT_Y12, "Y12", true},      {V4L2_PIX_FMT_Y16, "Y16", true},
        {V4L2_PIX_FMT_SBGGR8, "BA81", false}, {V4L2_PIX_FMT_SGBRG8, "GBRG", false}, {V4L2_PIX_FMT_SGRBG8, "GRBG", false},
        {V4L2_PIX_FMT_SRGGB8, "RGGB", false},
    };
    for (const auto &[fourcc, name, grey] : formats) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(succeeded(camera().setFormat({fourcc, 640, 360, 0})));
        ASSERT_EQ(camera().format().pixelFormat, fourcc);
        ASSERT_TRUE(waitFor([&] { return !camera().frames().latest().isNull(); }));
        expectTheBarsInEveryCompressor(*form, path, grey);
    }
}

// vivid's bars at HD, H.264 into an .mp4 through the main window, as a
// phone or a browser is to play them: the stream says BT.601, as the
// camera's YUYV is, and they decode to the bars. Run by the ctest case
// VividInBrowser, which then plays the files in Chromium on the host
// (VividInBrowser.* below): the VM has no browser, and would take minutes
// to run one. The files go to $ZEMRAK_VIVID_MP4_DIR.
namespace {

struct VividHd : Vivid {};

const QSize hdSizes[] = {{1280, 720}, {1920, 1080}};

QString hdCapturePath(QSize size)
{
    return QDir(qEnvironmentVariable("ZEMRAK_VIVID_MP4_DIR"))
        .filePath(QStringLiteral("vivid-%1x%2.mp4").arg(size.width()).arg(size.height()));
}

} // namespace

TEST_F(VividHd, TheBarsAtHdGoIntoAnH264Mp4ThatSaysItsColours)
{
    if (qEnvironmentVariableIsEmpty("ZEMRAK_VIVID_MP4_DIR"))
        GTEST_SKIP() << "run by VividInBrowser, which names the folder for the files";
    useCodec(codecName(VideoCodec::H264));
    for (const QSize size : hdSizes) {
        SCOPED_TRACE(size.width());
        QString error;
        ASSERT_TRUE(succeeded(camera().setFormat({V4L2_PIX_FMT_YUYV, size.width(), size.height(), 0})));
        ASSERT_EQ(QSize(camera().format().width, camera().format().height), size);
        // The camera's own frames at the new size, not one from before.
        ASSERT_TRUE(waitFor([&] { return camera().frames().latest().width() == size.width(); }, 60000))
            << camera().frames().latest().width();
        const QString mp4 = hdCapturePath(size);
        ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(mp4).constData()), 1);
        snap(3);
        const VideoFile video = readVideoFile(mp4);
        ASSERT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 3u);
        ASSERT_EQ(QSize(video.width, video.height), size);
        expectBarsWithin(video.frames.back(), 4);
        const QJsonObject probe = probeVideoFile(mp4);
        EXPECT_EQ(probe["color_space"].toString(), "smpte170m");
        EXPECT_EQ(probe["color_range"].toString(), "tv");
    }
    EXPECT_TRUE(quiet->shown().empty());
}

// On the host, after VividHd in the VM: Chromium shows each of vivid's
// bars within 6 levels of its colour, read from its screenshot.
TEST(VividInBrowser, VividsBarsAtHdShowInTheirColoursInChromium)
{
    if (qEnvironmentVariableIsEmpty("ZEMRAK_VIVID_MP4_DIR"))
        GTEST_SKIP() << "run by VividInBrowser, after VividHd in the VM";
    const QString chromium = findChromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is missing (package chromium): the browser's colours are not checked";
    for (const QSize size : hdSizes) {
        SCOPED_TRACE(size.width());
        QString error;
        const QImage shown = browserScreenshot(chromium, hdCapturePath(size), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(shown.size(), size);
        std::cout << "vivid at " << size.width() << "x" << size.height() << ": the bars within "
                  << expectBarsWithin(shown, 6) << " levels in Chromium\n";
    }
}

TEST_F(Vivid, AFrameHeldAcrossAFormatChangeIsThePictureItWasTakenAs)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(succeeded(camera().setFormat({V4L2_PIX_FMT_RGB24, 640, 360, 0})));
    // A frame of this format, not the last one of the format before.
    ASSERT_TRUE(waitFor([&] { return camera().frames().latest().takenMsSinceEpoch() > before; }));
    const Frame held = camera().frames().latest();
    // Its buffer goes back and the camera takes another format and size
    // before anything asks for the frame.
    ASSERT_TRUE(succeeded(camera().setFormat({V4L2_PIX_FMT_YUYV, 640, 480, 0})));
    ASSERT_TRUE(waitFor([&] { return camera().frames().latest().height() == 480; }));
    ASSERT_TRUE(held.make()) << "not black: it was made from its buffer before the buffer went";
    const AVFrame &picture = held.picture();
    ASSERT_EQ(picture.format, AV_PIX_FMT_RGB24);
    ASSERT_EQ(QSize(picture.width, picture.height), QSize(640, 360));
    expectColourBars(pictureOf(held), false);
}

TEST_F(Vivid, BrightnessFromTheSourceDialogReachesThePicture)
{
    snap(1);
    const double before = meanLuma(readVideoFile(path).frames.at(0));
    ModalAnswers answers([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        auto *slider = qobject_cast<QSlider *>(source.editor(V4L2_CID_BRIGHTNESS));
        EXPECT_NE(slider, nullptr);
        if (slider)
            slider->setValue(slider->value() + 80);
        return int(QDialog::Accepted);
    });
    form->VideoSettings1->trigger();
    std::int64_t brightness = 0;
    for (const ControlInfo &control : camera().controls())
        if (control.id == V4L2_CID_BRIGHTNESS)
            brightness = control.value;
    EXPECT_EQ(brightness, 128 + 80);
    camera().frames().waitForNewer(std::chrono::seconds(2));
    snap(1);
    EXPECT_GT(meanLuma(readVideoFile(path).frames.at(0)), before + 20);
}

TEST_F(Vivid, EveryCapturedFrameIsNewerThanItsRequestLessOneFramePeriod)
{
    ASSERT_GT(camera().format().framesPerSecond, 0);
    expectFreshFramesAtEachRequest(*form);
}

// A test's "long" interval, that the camera rests through.
constexpr int restingIntervalMs = 1500;

TEST_F(Vivid, AtALongIntervalTheCameraStopsBetweenTicksAndEveryTickStillStoresAFreshFrame)
{
    ASSERT_TRUE(succeeded(camera().setFormat({V4L2_PIX_FMT_YUYV, 640, 360, 30})));
    const qint64 period = qint64(std::ceil(1000 / camera().format().framesPerSecond));
    RestingRun run(*form, restingIntervalMs);
    // The pace is known at the third request (the second tick); from then
    // on the camera publishes nothing between a tick and its wake-up.
    for (std::size_t n = 2; n <= 6; ++n) {
        ASSERT_TRUE(run.waitForTicks(n));
        quint64 before = 0, after = 0;
        camera().frames().latest(&before);
        runEventLoop(restingIntervalMs / 2);
        camera().frames().latest(&after);
        EXPECT_EQ(after, before) << "tick " << n << ": the camera streamed between ticks";
    }
    ASSERT_TRUE(camera().settleTime()) << "the settle time was measured";
    std::printf("vivid settles at most %lld ms after STREAMON\n", qlonglong(camera().settleTime()->count()));

    // A request early in a rest wakes the camera and waits for its frame.
    ASSERT_TRUE(run.session.cameraResting());
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(capCaptureSingleFrame(form->CaptureWindow), TRUE);
    EXPECT_GE(run.session.lastFrameTakenMs(), asked - period) << "the early request stored a stale frame";
    form->SpeedButton2->performClick();

    for (std::size_t i = 0; i < run.ticks.size(); ++i) {
        const RestingRun::Tick &t = run.ticks[i];
        EXPECT_GE(t.taken, t.asked - period) << "tick " << i + 1 << ": a stale frame";
        EXPECT_LE(t.taken, t.asked + 1000) << "tick " << i + 1;
        if (i >= 1) {
            EXPECT_TRUE(t.restingAfter) << "tick " << i + 1 << ": the camera did not rest after it";
        }
        if (i >= 2) {
            EXPECT_FALSE(t.restingBefore) << "tick " << i + 1 << ": the camera was not woken in time";
        }
    }
    const VideoFile video = readVideoFile(path, Reading::HeaderOnly);
    EXPECT_EQ(video.indexedFrames, int(run.ticks.size()) + 2) << "a frame for every request";
}

namespace {

// vivid's disconnect: its nodes go, and come back about 10 ms after the last
// handle to them closes. A handle of the test's own holds the gap open.
struct Unplugged : Vivid {
    int holder = -1;
    std::uint32_t disconnect = 0;

    void SetUp() override
    {
        Vivid::SetUp();
        if (IsSkipped())
            return;
        for (const ControlInfo &control : camera().controls())
            if (control.name == "Disconnect")
                disconnect = control.id;
        ASSERT_NE(disconnect, 0u) << "vivid has a Disconnect control";
    }
    void TearDown() override
    {
        plugBackIn();
        Vivid::TearDown();
    }

    void unplug()
    {
        holder = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        v4l2_control control{disconnect, 1};
        ASSERT_EQ(::ioctl(holder, VIDIOC_S_CTRL, &control), 0);
    }
    void plugBackIn()
    {
        if (holder >= 0)
            ::close(holder);
        holder = -1;
    }
    std::int64_t brightness()
    {
        for (const ControlInfo &control : camera().controls())
            if (control.id == V4L2_CID_BRIGHTNESS)
                return control.value;
        return -1;
    }
};

// Sets what another program could set on the camera, through a handle of
// its own: true when the camera took it.
bool setBehindTheDriversBack(std::uint32_t id, int value)
{
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    v4l2_control control{id, value};
    const bool set = fd >= 0 && ::ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    if (fd >= 0)
        ::close(fd);
    return set;
}

QStringList packetFlags(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                              "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    return QString::fromLatin1(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST_F(Unplugged, TheRunGoesOnInTheSameFileOnceTheCameraIsBackAsItWasSetUp)
{
    const bool h264 = [] {
        const std::vector<VideoCodec> codecs = availableCodecs();
        return std::find(codecs.begin(), codecs.end(), VideoCodec::H264) != codecs.end();
    }();
    useCodec(h264 ? "H.264" : "FFV1 (lossless)");
    ASSERT_TRUE(succeeded(camera().setFormat({V4L2_PIX_FMT_YUYV, 640, 480, 10})));
    ASSERT_TRUE(succeeded(camera().setControl(V4L2_CID_BRIGHTNESS, 150)));
    // Another program changes it behind the driver's back; the camera gets
    // back what the user set.
    ASSERT_TRUE(setBehindTheDriversBack(V4L2_CID_BRIGHTNESS, 60));

    // When each frame added was taken, and whether each tick added one.
    std::vector<qint64> taken;
    std::vector<bool> added;
    const CapCallObserver before = setCapCallObserver([&](const CapCall &call) {
        if (call.message == WM_CAP_SINGLE_FRAME) {
            added.push_back(call.result == TRUE);
            if (call.result == TRUE)
                taken.push_back(form->CaptureWindow->session().lastFrameTakenMs());
        }
    });
    int askedAtTheLoss = 0, askedWhenBack = 0;
    bool formatChangedInTheGap = false;
    ModalAnswers answers;
    // The store's command for the run's events notes each of them.
    const QString seen = folder.filePath("seen");
    {
        CaptureSettings store = CaptureSettings::load();
        store.setEventCommand("printf '%s\\n' \"$ZEMRAK_EVENT\" >> '" + seen + "'");
        ASSERT_TRUE(store.save(nullptr));
    }
    const auto noCommand = qScopeGuard([] {
        CaptureSettings store = CaptureSettings::load();
        store.setEventCommand({});
        store.save(nullptr);
    });
    // The loss's notice, left up while the camera comes back: nothing waits
    // for it.
    const auto inTheGap = [&] {
        askedAtTheLoss = form->FrameCount;
        EXPECT_TRUE(camera().isLost());
        runEventLoop(3000);
        plugBackIn();
        // Between its return and the driver finding it, another program
        // may set it to another format; the driver puts its own back.
        for (int i = 0; i < 100; ++i) {
            const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                ::usleep(2000);
                continue;
            }
            v4l2_format other{};
            other.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ::ioctl(fd, VIDIOC_G_FMT, &other);
            other.fmt.pix.width = 320;
            other.fmt.pix.height = 240;
            formatChangedInTheGap = ::ioctl(fd, VIDIOC_S_FMT, &other) == 0;
            ::close(fd);
            break;
        }
        EXPECT_TRUE(waitFor([&] { return !camera().isLost(); }, 5000)) << "the camera is back";
        askedWhenBack = form->FrameCount;
    };
    setInterval(250);
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= 6; }));
    const int askedBeforeTheLoss = form->FrameCount;
    unplug();
    ASSERT_TRUE(waitFor([&] { return !answers.shown().empty(); }, 8000));
    inTheGap();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= askedWhenBack + 8; }, 5000));
    EXPECT_EQ(camera().format(), (VideoFormat{V4L2_PIX_FMT_YUYV, 640, 480, 10}));
    EXPECT_EQ(brightness(), 150);
    std::printf("frames asked %d, at the loss %d, when back %d; format changed in the gap: %s\n", form->FrameCount,
                askedAtTheLoss, askedWhenBack, formatChangedInTheGap ? "yes" : "no");
    form->SpeedButton2->performClick();
    setCapCallObserver(before);

    // The loss, told without a box, then in its place that the camera is
    // back; Stop's count of the frames the gap cost may come after.
    ASSERT_GE(answers.shown().size(), 2u);
    EXPECT_LE(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[0].className, "ServiceNotice");
    EXPECT_TRUE(answers.shown()[0].text.contains("The camera was lost")) << answers.shown()[0].text.toStdString();
    EXPECT_TRUE(answers.shown()[0].text.contains("Capture goes on when it is back"));
    EXPECT_TRUE(answers.shown()[1].text.startsWith("The camera is back.")) << answers.shown()[1].text.toStdString();
    EXPECT_GE(askedWhenBack - askedAtTheLoss, 10) << "ticks went on in the gap";
    // A command saw the loss, the ticks the gap cost, and the return.
    const auto noted = [&] {
        QFile file(seen);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).remove("disk-near-floor\n") : QString();
    };
    EXPECT_TRUE(waitFor([&] { return noted().endsWith("file-finished\n"); }, 20000)) << noted().toStdString();
    // The first frame not stored may be a request that waited for a picture
    // as the camera went, before the driver found it lost.
    QStringList events = noted().split('\n', Qt::SkipEmptyParts);
    if (events.size() == 6)
        std::sort(events.begin() + 1, events.begin() + 3);
    EXPECT_EQ(events, QStringList({"run-started", "camera-lost", "frames-not-stored", "camera-back", "run-stopped",
                                   "file-finished"}))
        << noted().toStdString();

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), QSize(640, 480));
    ASSERT_EQ(int(video.frames.size()), int(taken.size())) << "every frame added decodes";
    EXPECT_EQ(video.headerFrames, int(taken.size()));
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()) &&
                std::adjacent_find(taken.begin(), taken.end()) == taken.end())
        << "no frame is in the file twice";

    // Frames before and after the gap, none in it.
    const auto firstMissing = std::find(added.begin(), added.end(), false);
    const auto firstAfter = std::find(firstMissing, added.end(), true);
    ASSERT_NE(firstAfter, added.end());
    EXPECT_GE(firstMissing - added.begin(), askedBeforeTheLoss);
    EXPECT_GE(firstAfter - firstMissing, 8) << "the ticks of the gap add nothing";
    EXPECT_TRUE(std::find(firstAfter, added.end(), false) == added.end()) << "every tick after the gap adds a frame";
    EXPECT_GE(added.end() - firstAfter, 8);

    if (h264) {
        const QStringList flags = packetFlags(path);
        ASSERT_EQ(flags.size(), qsizetype(taken.size()));
        const auto firstAfterTheGap = qsizetype(firstMissing - added.begin());
        EXPECT_TRUE(flags[firstAfterTheGap].startsWith('K')) << "the first frame after the gap is a key frame";
        EXPECT_FALSE(flags[firstAfterTheGap - 1].startsWith('K')) << "an ordinary frame just before it";
    }
}

TEST_F(Unplugged, ACameraUnpluggedWhileItRestsIsFoundLostAtTheNextTickAndFoundAgain)
{
    ModalAnswers answers;
    RestingRun run(*form, restingIntervalMs);
    ASSERT_TRUE(run.waitForTicks(2));
    ASSERT_TRUE(run.session.cameraResting());
    unplug();
    ASSERT_TRUE(run.waitForTicks(3));
    ASSERT_TRUE(waitFor([&] { return !answers.shown().empty(); }, 3000)) << "the loss is told";
    EXPECT_TRUE(answers.shown()[0].text.contains("The camera was lost")) << answers.shown()[0].text.toStdString();
    EXPECT_TRUE(camera().isLost());
    plugBackIn();
    ASSERT_TRUE(waitFor([&] { return !camera().isLost(); }, 5000)) << "the camera is found again";
    const int addedBefore = form->FrameCount;
    const std::size_t ticksBefore = run.ticks.size();
    ASSERT_TRUE(run.waitForTicks(ticksBefore + 2));
    form->SpeedButton2->performClick();
    const VideoFile video = readVideoFile(path, Reading::HeaderOnly);
    EXPECT_GE(video.indexedFrames, 4) << "frames before the loss and after the camera is back";
    ASSERT_GE(answers.shown().size(), 2u) << "the loss, then that the camera is back";
    EXPECT_TRUE(answers.shown()[1].text.startsWith("The camera is back.")) << answers.shown()[1].text.toStdString();
    EXPECT_LE(answers.shown().size(), 3u);
    std::printf("frames in the file %lld, ticks %zu (%d frames before the camera was back)\n", qlonglong(video.indexedFrames), run.ticks.size(),
                addedBefore);
}

namespace {

// How often the camera's own thread has gone to sleep so far: each wait, and
// so each wake-up, counts one.
long cameraThreadSleeps()
{
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "v4l2 camera")
            continue;
        QFile status("/proc/self/task/" + task + "/status");
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(24).trimmed().toLong();
    }
    return -1;
}

} // namespace

// Unbinding vivid's driver takes its device away as an unplugged USB camera
// goes (its node and all), and binding it again brings it back.
bool bindVivid(bool bind)
{
    QFile control(QString("/sys/bus/platform/drivers/vivid/") + (bind ? "bind" : "unbind"));
    return control.open(QIODevice::WriteOnly) && control.write("vivid.0") == 7;
}

TEST_F(Vivid, ACameraThatIsGoneIsWaitedForWithoutLookingAndStreamsOnceBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to unbind vivid's driver";
    ASSERT_TRUE(bindVivid(false));
    const auto bound = qScopeGuard([] { bindVivid(true); });
    ASSERT_TRUE(waitFor([&] { return camera().isLost(); }, 8000));
    // The first look, just after the loss, is over.
    runEventLoop(1500);
    const long before = cameraThreadSleeps();
    ASSERT_GE(before, 0) << "the camera's thread is there, in the gap";
    runEventLoop(3000);
    const long woken = cameraThreadSleeps() - before;
    EXPECT_LE(woken, 2) << "the gap's thread slept through it, but for a rare look (a quarter-second poll wakes 12 times)";

    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(bindVivid(true));
    // Well before the next rare look.
    ASSERT_TRUE(waitFor([&] { return !camera().isLost(); }, 2000)) << "the camera is found again as it comes";
    quint64 serial = 0;
    camera().frames().latest(&serial);
    EXPECT_FALSE(camera().frames().waitForNewer(std::chrono::milliseconds(3000), &serial).isNull()) << "and streams";
    std::printf("woken %ld times in 3 s of the gap; streaming %lld ms after the camera came back\n", woken,
                qlonglong(back.elapsed()));
}

TEST_F(Unplugged, StopStartAndCloseDuringTheGapWorkAsEver)
{
    ModalAnswers answers;
    setInterval(250);
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= 4; }));
    unplug();
    ASSERT_TRUE(waitFor([&] { return camera().isLost(); }, 8000));
    runEventLoop(600);

    // Stop in the gap finishes the file.
    form->SpeedButton2->performClick();
    const VideoFile first = readVideoFile(path);
    EXPECT_EQ(first.error, "");
    EXPECT_GE(first.headerFrames, 4);
    EXPECT_EQ(int(first.frames.size()), first.headerFrames);

    // Start in the gap opens the next file; its frames come once the camera is back.
    const QString second = folder.filePath("second.avi");
    ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(second).constData()), 1);
    form->SpeedButton1->performClick();
    EXPECT_TRUE(form->CaptureWindow->session().isCapturing());
    runEventLoop(600);
    plugBackIn();
    ASSERT_TRUE(waitFor([&] { return !camera().isLost(); }, 5000));
    const int back = form->FrameCount;
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= back + 4; }));
    form->SpeedButton2->performClick();
    const VideoFile after = readVideoFile(second);
    EXPECT_EQ(after.error, "");
    EXPECT_GE(after.headerFrames, 3);
    EXPECT_EQ(int(after.frames.size()), after.headerFrames);
    EXPECT_EQ(readVideoFile(path).headerFrames, first.headerFrames) << "the first file stays as it was";

    // Closing in a gap finishes the file and ends at once.
    const QString third = folder.filePath("third.avi");
    ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(third).constData()), 1);
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= 3; }));
    unplug();
    ASSERT_TRUE(waitFor([&] { return camera().isLost(); }, 8000));
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();
    EXPECT_LT(clock.elapsed(), 1000);
    const VideoFile last = readVideoFile(third);
    EXPECT_EQ(last.error, "");
    EXPECT_GE(last.headerFrames, 3);
    EXPECT_EQ(int(last.frames.size()), last.headerFrames);
    // The loss in the first run, the camera back, and the frames each run's
    // gap cost; the last run's may come too late for a window that is
    // closing. Every one of them is about the camera.
    ASSERT_GE(answers.shown().size(), 1u);
    EXPECT_TRUE(answers.shown()[0].text.contains("The camera was lost")) << answers.shown()[0].text.toStdString();
    for (const ModalAnswers::Shown &told : answers.shown())
        EXPECT_TRUE(told.text.contains("camera", Qt::CaseInsensitive)) << told.text.toStdString();
}

namespace {

std::int64_t valueOf(const CaptureDriver &driver, std::uint32_t id)
{
    for (const ControlInfo &control : driver.controls())
        if (control.id == id)
            return control.value;
    return -1;
}

// What another program reads from the camera, through a handle of its own.
int readBehindTheDriversBack(std::uint32_t id)
{
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    v4l2_control control{id, -1};
    if (fd >= 0) {
        ::ioctl(fd, VIDIOC_G_CTRL, &control);
        ::close(fd);
    }
    return control.value;
}

} // namespace

TEST_F(Vivid, TheSourceDialogFitsA720pScreenAndShowsTheMovingPictureBeforeStart)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        dialog.show();
        std::size_t editors = 0;
        for (const ControlInfo &control : camera().controls())
            editors += source.editor(control.id) != nullptr;
        EXPECT_GT(editors, 30u) << "vivid has many controls";
        // With room for a window frame's title bar and borders.
        EXPECT_LE(dialog.width() + 16, 1280);
        EXPECT_LE(dialog.height() + 48, 720);
        EXPECT_TRUE(source.defaultsButton->isVisible());
        EXPECT_TRUE(dialog.rect().contains(
            source.defaultsButton->mapTo(&dialog, source.defaultsButton->rect().bottomRight())));

        // The camera's live picture, before any Start: two pictures in a row differ.
        EXPECT_TRUE(waitFor([&] { return source.preview->picturesShown() >= 1; }));
        const QImage first = source.preview->picture();
        const quint64 shown = source.preview->picturesShown();
        EXPECT_TRUE(waitFor([&] { return source.preview->picturesShown() > shown; }));
        EXPECT_FALSE(first.isNull());
        EXPECT_EQ(source.preview->picture().size(), first.size());
        EXPECT_NE(source.preview->picture(), first) << "the picture moves";
        EXPECT_FALSE(form->CaptureWindow->session().isCapturing());
        dialog.grab().save("vivid-video-source.png");
        return int(QDialog::Rejected);
    });
    form->VideoSettings1->trigger();
    ASSERT_EQ(answers.shown().size(), 1u);
}

TEST_F(Vivid, LockTurnsAutomaticGainOffAndTheGainItFoundIsKeptThroughARestart)
{
    // A store of this test's own: the lock stays out of the other tests.
    form.reset();
    ScopedEnvironment configHome("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")));
    ASSERT_TRUE(setBehindTheDriversBack(V4L2_CID_AUTOGAIN, 1));
    form = std::make_unique<TForm1>();
    form->show();
    // vivid's automatic gain counts seconds.
    std::int64_t before = -1;
    ModalAnswers answers([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        QWidget *gain = source.editor(V4L2_CID_GAIN);
        EXPECT_NE(gain, nullptr);
        if (!gain)
            return int(QDialog::Rejected);
        EXPECT_FALSE(gain->isEnabled()) << "chosen by the camera";
        EXPECT_TRUE(source.lockButton->isEnabled());
        before = valueOf(camera(), V4L2_CID_GAIN);
        source.lockButton->click();
        EXPECT_TRUE(gain->isEnabled()) << "manual now";
        EXPECT_EQ(qobject_cast<QSlider *>(gain)->value(), valueOf(camera(), V4L2_CID_GAIN));
        EXPECT_FALSE(qobject_cast<QCheckBox *>(source.editor(V4L2_CID_AUTOGAIN))->isChecked());
        EXPECT_FALSE(source.lockButton->isEnabled()) << "nothing left to lock";
        return int(QDialog::Accepted);
    });
    form->VideoSettings1->trigger();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(valueOf(camera(), V4L2_CID_AUTOGAIN), 0);
    const std::int64_t locked = valueOf(camera(), V4L2_CID_GAIN);
    EXPECT_TRUE(locked == before || locked == ((before + 1) & 0xff)) << before << " then " << locked;
    runEventLoop(1500);
    EXPECT_EQ(valueOf(camera(), V4L2_CID_GAIN), locked) << "the camera no longer changes it";
    form->close();
    form.reset();

    // Another program turns it back on, and the gain moves again; a restart
    // gives the camera what was locked.
    ASSERT_TRUE(setBehindTheDriversBack(V4L2_CID_AUTOGAIN, 1));
    ASSERT_TRUE(waitFor([&] { return readBehindTheDriversBack(V4L2_CID_GAIN) != locked; }, 5000));
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_NE(form->CaptureWindow->driver(), nullptr);
    EXPECT_EQ(valueOf(camera(), V4L2_CID_AUTOGAIN), 0);
    EXPECT_EQ(valueOf(camera(), V4L2_CID_GAIN), locked);
    form.reset();
    setBehindTheDriversBack(V4L2_CID_AUTOGAIN, 1);
}

// A camera the user may not open: the probe lists it, and connecting it says
// why and what to do. The nodes in the VM belong to root alone (mode 0600,
// as devtmpfs makes them), so a child run as nobody may not open them.
TEST(VividAccess, ANodeTheUserMayNotOpenIsListedAndConnectingItSaysWhy)
{
    if (!QFile::exists("/dev/video0"))
        GTEST_SKIP() << "no /dev/video0: these tests run in the vivid VM";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a child as another user";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZEMRAK_UNPRIVILEGED_CHILD", "1");
    environment.remove("ZEMRAK_DRIVER");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                            QCoreApplication::applicationFilePath(), "--gtest_filter=UnprivilegedChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(UnprivilegedChild, TheCameraIsListedAndConnectingItSaysWhy)
{
    if (qEnvironmentVariableIsEmpty("ZEMRAK_UNPRIVILEGED_CHILD"))
        GTEST_SKIP() << "run by VividAccess, as another user";
    ASSERT_NE(::geteuid(), 0u);
    const std::vector<DriverEntry> drivers = availableDrivers({});
    ASSERT_FALSE(drivers.empty()) << "the camera is there, if not ours to open";
    EXPECT_EQ(drivers[0].place, "/dev/video0");
    EXPECT_TRUE(drivers[0].name.startsWith("vivid")) << drivers[0].name.toStdString();

    ModalAnswers answers;
    TForm1 form;
    form.show();
    runEventLoop(50);
    EXPECT_FALSE(form.Label1->isVisible()) << "not \"No video capture hardware detected\"";
    EXPECT_EQ(form.CaptureWindow->driver(), nullptr);
    ASSERT_EQ(answers.shown().size(), 1u);
    const QString text = answers.shown()[0].text;
    EXPECT_EQ(answers.shown()[0].className, "ServiceNotice") << "told without a box";
    for (const char *part : {"Permission denied", "/dev/video0", "video group", "sudo usermod -aG video nobody"})
        EXPECT_TRUE(text.contains(part)) << part << " in: " << text.toStdString();
}

namespace {

// Two vivid cameras, the second multi-planar (see the ctest case
// VividTwoCameras): the same options as the VM loads it with.
const QStringList twoCameras = {"n_devs=2", "node_types=0x1,0x1", "multiplanar=1,2", "num_inputs=1,1",
                                "input_types=0,0"};

QByteArray vividParameter(const char *name)
{
    QFile file(QStringLiteral("/sys/module/vivid/parameters/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Loads vivid afresh with its capture nodes at the given numbers.
bool reloadVivid(const QString &nodeNumbers)
{
    if (QProcess::execute("modprobe", {"-r", "vivid"}) != 0)
        return false;
    if (QProcess::execute("modprobe", QStringList{"vivid"} << twoCameras << "vid_cap_nr=" + nodeNumbers) != 0)
        return false;
    return waitFor([] { return QFile::exists("/dev/video0") && QFile::exists("/dev/video1"); });
}

struct TwoVivid : ::testing::Test {
    ScopedEnvironment everyCamera{"ZEMRAK_DRIVER", {}, false};
    QTemporaryDir folder;
    QString path = folder.filePath("two.avi");
    const QString first = "vivid, vivid, platform:vivid-000";
    const QString second = "vivid, vivid, platform:vivid-001";

    void SetUp() override
    {
        if (vividParameter("n_devs") != "2")
            GTEST_SKIP() << "these tests run in the VM of VividTwoCameras";
    }

    static std::unique_ptr<TForm1> start()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        return form;
    }
    static CaptureDriver &camera(TForm1 &form) { return *form.CaptureWindow->driver(); }
    static std::int64_t brightness(const CaptureDriver &driver)
    {
        for (const ControlInfo &control : driver.controls())
            if (control.id == V4L2_CID_BRIGHTNESS)
                return control.value;
        return -1;
    }
    // vivid keeps a control's value from one open to the next: bars are
    // only bars at the default brightness.
    static void defaultBrightness(CaptureDriver &driver)
    {
        for (const ControlInfo &control : driver.controls())
            if (control.id == V4L2_CID_BRIGHTNESS)
                (void)driver.setControl(control.id, control.defaultValue);
        // Buffers the camera filled before the change may come first.
        for (int i = 0; i < 3; ++i)
            driver.frames().waitForNewer(std::chrono::seconds(2));
    }
    static int itemContaining(QComboBox *box, const QString &text)
    {
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(text))
                return i;
        return -1;
    }

    // Chooses the second camera in the Source dialog and sets it up: NV12 in
    // separate planes at 640 x 480 and 10 fps, brightness 90, FFV1.
    void chooseAndSetUpTheSecond(TForm1 &form)
    {
        ModalAnswers answers([&](QDialog &dialog) {
            if (auto *source = dynamic_cast<SourceDialog *>(&dialog)) {
                EXPECT_EQ(source->cameraBox->count(), 2);
                EXPECT_EQ(source->cameraBox->itemText(0), "vivid (/dev/video0)");
                EXPECT_EQ(source->cameraBox->itemText(1), "vivid (/dev/video1)");
                EXPECT_EQ(source->cameraBox->currentIndex(), 0);
                source->cameraBox->setCurrentIndex(1);
                emit source->cameraBox->activated(1);
                EXPECT_EQ(source->cameraBox->currentIndex(), 1);
                EXPECT_EQ(source->driver()->identity(), second) << "connected at once";
                auto *slider = qobject_cast<QSlider *>(source->editor(V4L2_CID_BRIGHTNESS));
                EXPECT_NE(slider, nullptr) << "the second camera's controls";
                if (slider)
                    slider->setValue(90);
            } else if (auto *format = dynamic_cast<FormatDialog *>(&dialog)) {
                format->pixelFormatBox->setCurrentIndex(itemContaining(format->pixelFormatBox, "(NM12)"));
                format->frameSizeBox->setCurrentIndex(format->frameSizeBox->findText("640 × 480"));
                format->frameRateBox->setCurrentIndex(format->frameRateBox->findText("10 fps"));
            } else if (auto *compression = dynamic_cast<CompressionDialog *>(&dialog)) {
                compression->codecBox->setCurrentIndex(compression->codecBox->findText("FFV1 (lossless)"));
            }
            return int(QDialog::Accepted);
        });
        form.VideoSettings1->trigger();
        form.VideoFormat1->trigger();
        form.VideoCompression1->trigger();
        ASSERT_EQ(answers.shown().size(), 3u);
        ASSERT_EQ(camera(form).identity(), second);
        ASSERT_EQ(camera(form).format(), (VideoFormat{V4L2_PIX_FMT_NV12M, 640, 480, 10}));
    }
};

} // namespace

TEST_F(TwoVivid, BothAreListedTheSecondIsChosenAndARestartStartsWithItAsItWasSetUp)
{
    {
        auto form = start();
        EXPECT_EQ(camera(*form).identity(), first) << "nothing chosen yet: the first found";
        chooseAndSetUpTheSecond(*form);
        form->close();
    }
    auto form = start();
    ASSERT_NE(form->CaptureWindow->driver(), nullptr);
    EXPECT_EQ(camera(*form).identity(), second) << "driver 0 is the camera chosen last";
    EXPECT_EQ(camera(*form).format(), (VideoFormat{V4L2_PIX_FMT_NV12M, 640, 480, 10}));
    EXPECT_EQ(brightness(camera(*form)), 90);
    EXPECT_EQ(form->CaptureWindow->session().encoderSettings().codec, VideoCodec::Ffv1);

    // A time lapse on the multi-planar node.
    defaultBrightness(camera(*form));
    ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
    ModalAnswers quiet;
    setIntervalMs(*form, 250);
    form->SpeedButton1->performClick();
    runEventLoop(2500);
    const int counted = form->Edit1->text().toInt();
    form->SpeedButton2->performClick();
    EXPECT_TRUE(quiet.shown().empty());
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), QSize(640, 480));
    EXPECT_GE(counted, 8);
    EXPECT_EQ(int(video.frames.size()), counted);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
    for (const QImage &frame : video.frames)
        expectColourBars(frame, false);
}

TEST_F(TwoVivid, TheMultiPlanarNodeGivesColourBarsInEachLayoutOfItsPlanes)
{
    ScopedEnvironment onlyTheSecond("ZEMRAK_DRIVER", "/dev/video1");
    auto form = start();
    defaultBrightness(camera(*form));
    ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
    {
        ModalAnswers lossless([](QDialog &dialog) {
            auto &compression = dynamic_cast<CompressionDialog &>(dialog);
            compression.codecBox->setCurrentIndex(compression.codecBox->findText("FFV1 (lossless)"));
            return int(QDialog::Accepted);
        });
        form->VideoCompression1->trigger();
    }
    const std::pair<std::uint32_t, const char *> formats[] = {
        {V4L2_PIX_FMT_YUYV, "YUYV, one plane"},    {V4L2_PIX_FMT_NV12, "NV12, one plane"},
        {V4L2_PIX_FMT_NV12M, "NV12, two planes"},  {V4L2_PIX_FMT_YUV420M, "YUV 4:2:0, three planes"},
        {V4L2_PIX_FMT_YVU420M, "YVU 4:2:0, three planes"}, {V4L2_PIX_FMT_YUV422M, "YUV 4:2:2, three planes"},
    };
    for (const auto &[fourcc, name] : formats) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(succeeded(camera(*form).setFormat({fourcc, 640, 360, 0})));
        ASSERT_EQ(camera(*form).format().pixelFormat, fourcc);
        ASSERT_TRUE(waitFor([&] { return !camera(*form).frames().latest().isNull(); }));
        expectTheBarsInEveryCompressor(*form, path, false);
    }
}

TEST_F(TwoVivid, AChosenCameraThatIsNotThereLeavesDriverZeroTheFirstFound)
{
    {
        CaptureSettings settings = CaptureSettings::load();
        settings.setChosenCamera("vivid, vivid, platform:vivid-007");
        ASSERT_TRUE(settings.save(nullptr));
    }
    const std::vector<DriverEntry> drivers = availableDrivers(CaptureSettings::load().chosenCamera());
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0].identity, first);
    EXPECT_EQ(drivers[0].place, "/dev/video0");
    EXPECT_EQ(drivers[1].identity, second);
}

// Last, since it loads vivid again (and puts it back as it was).
TEST_F(TwoVivid, ACameraKeepsItsSetupWhenItsNodeNumberChanges)
{
    {
        auto form = start();
        chooseAndSetUpTheSecond(*form);
        form->close();
    }
    ASSERT_TRUE(reloadVivid("1,0")) << "the second camera now at /dev/video0";
    const std::vector<DriverEntry> drivers = availableDrivers(QString());
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0].identity, second) << "by node number, the second camera comes first now";
    {
        auto form = start();
        EXPECT_EQ(camera(*form).identity(), second);
        EXPECT_EQ(camera(*form).format(), (VideoFormat{V4L2_PIX_FMT_NV12M, 640, 480, 10}));
        EXPECT_EQ(brightness(camera(*form)), 90);
        form->close();
    }
    {
        // The first camera, now at /dev/video1, kept the setup it had.
        ScopedEnvironment onlyTheFirst("ZEMRAK_DRIVER", "/dev/video1");
        auto form = start();
        EXPECT_EQ(camera(*form).identity(), first);
        EXPECT_EQ(camera(*form).format().pixelFormat, V4L2_PIX_FMT_YUYV);
        form->close();
    }
    EXPECT_TRUE(reloadVivid("0,1"));
}

// The size a node's capture format has now: what a camera with no setup kept
// for it is taken at (the tests before may have left it at another).
QSize currentSize(const char *node)
{
    QSize size;
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return size;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (::ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
        size = QSize(int(format.fmt.pix.width), int(format.fmt.pix.height));
    } else {
        format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        if (::ioctl(fd, VIDIOC_G_FMT, &format) == 0)
            size = QSize(int(format.fmt.pix_mp.width), int(format.fmt.pix_mp.height));
    }
    ::close(fd);
    return size;
}

// zemrak-lapse, with no display, from vivid: H.264 into an MP4 with the time
// stamp on, to the number of frames asked for; Motion JPEG into an AVI until
// SIGTERM, every frame taken in the file. No window holds the camera.
TEST(VividLapse, TakesATimeLapseWithNoDisplayAndASignalLeavesAWholeFile)
{
    if (!QFile::exists("/dev/video0"))
        GTEST_SKIP() << "no /dev/video0: these tests run in the vivid VM";
    {
        SCOPED_TRACE("H.264 into an MP4, stamped, 4 frames");
        QTemporaryDir folder;
        ASSERT_TRUE(writeStore(folder, "[Service]\nCodec=h264\nTimeStamp=1\n"));
        const QString mp4 = folder.filePath("vivid-lapse.mp4");
        const QSize size = currentSize("/dev/video0");
        ASSERT_TRUE(size.isValid());
        const QDateTime before = QDateTime::currentDateTime();
        const Ended ended = runLapse(folder, {"--camera", "/dev/video0", "--interval", "0.5", "--frames", "4", "--output", mp4},
                                     300000);
        ASSERT_FALSE(ended.crashed) << ended.err.toStdString();
        EXPECT_EQ(ended.status, 0) << (ended.out + ended.err).toStdString();
        EXPECT_TRUE(ended.out.contains("Stopped (4 frames taken)")) << ended.out.toStdString();
        const QJsonObject probe = probeVideoFile(mp4);
        EXPECT_EQ(probe.value("codec_name").toString(), "h264");
        EXPECT_EQ(QSize(probe.value("width").toInt(), probe.value("height").toInt()), size);
        EXPECT_EQ(probe.value("nb_read_frames").toString(), "4");
        EXPECT_EQ(probe.value("stderr").toString(), "");
        const VideoFile video = readVideoFile(mp4);
        ASSERT_EQ(video.frames.size(), 4u) << video.error.toStdString();
        if (haveTesseract()) {
            const Stamp stamp = readStamp(video.frames.back(), stampBox(video.frames.back()));
            const QDateTime stamped = QDateTime::fromString(stamp.text, "yyyy-MM-dd HH:mm:ss");
            ASSERT_TRUE(stamped.isValid()) << "read \"" << stamp.text.toStdString() << '"';
            EXPECT_GE(before.secsTo(stamped), -1) << stamp.text.toStdString();
            EXPECT_GE(stamped.secsTo(QDateTime::currentDateTime()), 0) << stamp.text.toStdString();
        }
    }
    {
        SCOPED_TRACE("Motion JPEG into an AVI until SIGTERM");
        QTemporaryDir folder;
        const QString avi = folder.filePath("vivid-lapse.avi");
        QProcess lapse;
        lapse.setProcessEnvironment(headless(folder));
        lapse.start(ZEMRAK_LAPSE, {"--camera", "/dev/video0", "--interval", "0.25", "--output", avi});
        ASSERT_TRUE(waitFor([&] { return QFileInfo(avi).size() > 60000; }, 120000)) << "no frames came";
        ASSERT_TRUE(signalChild(lapse, SIGTERM));
        ASSERT_TRUE(lapse.waitForFinished(120000));
        EXPECT_EQ(lapse.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lapse.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(lapse.readAllStandardOutput());
        const QRegularExpressionMatch taken =
            QRegularExpression("Stopped \\(asked to end\\) after (\\d+) frames taken").match(out);
        ASSERT_TRUE(taken.hasMatch()) << out.toStdString();
        const QJsonObject probe = probeVideoFile(avi);
        EXPECT_EQ(probe.value("codec_name").toString(), "mjpeg");
        EXPECT_EQ(probe.value("nb_read_frames").toString(), taken.captured(1));
        EXPECT_EQ(probe.value("nb_frames").toString(), taken.captured(1)) << "its header counts every frame";
        EXPECT_EQ(probe.value("stderr").toString(), "");
    }
}
