// The V4L2 driver against a real V4L2 device: the kernel's vivid test camera,
// in the VM that scripts/vivid-vm starts. Run by the ctest case VividCamera;
// on a machine without /dev/video0 every test skips.

#include "capture/service/CaptureWindowWidget.h"
#include "capture/service/dialogs/CompressionDialog.h"
#include "capture/service/dialogs/FormatDialog.h"
#include "capture/service/dialogs/SourceDialog.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

struct Vivid : ::testing::Test {
    DriverChoice driver{"/dev/video0"};
    QTemporaryDir folder;
    QString path = folder.filePath("vivid.avi");
    std::unique_ptr<ModalAnswers> quiet;
    std::unique_ptr<TForm1> form;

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

    void useCodec(const QString &name)
    {
        ModalAnswers answers([&](QDialog &dialog) {
            auto &compression = dynamic_cast<CompressionDialog &>(dialog);
            compression.codecBox->setCurrentIndex(compression.codecBox->findText(name));
            return int(QDialog::Accepted);
        });
        form->VideoCompression1->trigger();
    }

    void snap(int frames) { snapRun(*form, frames); }
};

// The colours of vivid's bars, sampled low in the picture, away from its
// on-screen text.
std::vector<QColor> bars(const QImage &picture)
{
    std::vector<QColor> colours;
    for (int bar = 0; bar < 8; ++bar)
        colours.push_back(picture.pixelColor((2 * bar + 1) * picture.width() / 16, picture.height() * 3 / 4));
    return colours;
}

// Luma with the weights of BT.601, which the bars' order follows.
double luma(const QColor &c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); }

double meanLuma(const QImage &image)
{
    double total = 0;
    int count = 0;
    for (int y = image.height() / 2; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++count)
            total += qGray(image.pixel(x, y));
    return total / count;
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

TEST_F(Vivid, EachPixelFormatDecodesToVividsColourBars)
{
    useCodec("FFV1 (lossless)");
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
        QString error;
        ASSERT_TRUE(camera().setFormat({fourcc, 640, 360, 0}, &error)) << error.toStdString();
        ASSERT_EQ(camera().format().pixelFormat, fourcc);
        ASSERT_TRUE(waitFor([&] { return !camera().frames().latest().isNull(); }));
        snap(2);
        const VideoFile video = readVideoFile(path);
        ASSERT_EQ(video.error, "");
        ASSERT_EQ(video.frames.size(), 2u);
        const std::vector<QColor> c = bars(video.frames[1]);

        // White, yellow, cyan, green, magenta, red, blue, black, at 75%.
        for (int i = 0; i + 1 < 8; ++i)
            EXPECT_GT(luma(c[i]), luma(c[i + 1]) + 10) << "bar " << i << " is not brighter than the next";
        EXPECT_NEAR(c[0].red(), 191, 6);
        EXPECT_LE(c[7].red() + c[7].green() + c[7].blue(), 12) << "black is black: the range is right";
        if (grey) {
            EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](const QColor &q) { return q.saturation() < 8; }));
            continue;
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
    const double rate = camera().format().framesPerSecond;
    ASSERT_GT(rate, 0);
    const qint64 period = qint64(std::ceil(1000 / rate));
    form->SpeedButton1->performClick();
    QRandomGenerator random(7);
    for (int i = 0; i < 12; ++i) {
        runEventLoop(int(random.bounded(50, 450))); // requests at every phase of the camera's frames
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        ASSERT_EQ(capCaptureSingleFrame(form->CaptureWindow), TRUE);
        const qint64 taken = form->CaptureWindow->lastFrameTakenMs();
        EXPECT_GE(taken, asked - period) << "request " << i << ": a stale frame";
        EXPECT_LE(taken, QDateTime::currentMSecsSinceEpoch());
    }
    form->SpeedButton2->performClick();
}

TEST_F(Vivid, AnUnpluggedCameraGivesOneErrorAndAFinishedFile)
{
    std::uint32_t disconnect = 0;
    for (const ControlInfo &control : camera().controls())
        if (control.name == "Disconnect")
            disconnect = control.id;
    ASSERT_NE(disconnect, 0u) << "vivid has a Disconnect control";

    ModalAnswers answers;
    setInterval(250);
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->FrameCount >= 4; }));
    camera().setControl(disconnect, 1, nullptr);
    ASSERT_TRUE(waitFor([&] { return !answers.shown().empty(); }, 8000));
    runEventLoop(1500); // ticks go on
    const int asked = form->FrameCount;
    form->SpeedButton2->performClick();
    runEventLoop(100);

    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Error");
    EXPECT_TRUE(answers.shown()[0].text.contains("camera was lost")) << answers.shown()[0].text.toStdString();
    EXPECT_GE(asked, 6) << "the counter goes on counting frames asked for";
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_GE(video.headerFrames, 4);
    EXPECT_EQ(int(video.frames.size()), video.headerFrames);
    EXPECT_LT(int(video.frames.size()), asked);
    EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");

    // A new Start with the camera gone leaves the rescued file alone.
    form->SpeedButton1->performClick();
    form->SpeedButton4->performClick();
    form->SpeedButton2->performClick();
    EXPECT_EQ(int(readVideoFile(path).frames.size()), video.headerFrames);
}
