// The Setup menu: the driver's format, source and compression dialogs, and
// the choice of capture file.

#include "capture/service/picture/FFmpeg.h"
#include "ui/CaptureSetup.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/window/dialogs/FormatDialog.h"
#include "capture/window/dialogs/SourceDialog.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

namespace {

struct Setup : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    QString path = folder.filePath("setup.avi");
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        ModalAnswers none;
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
        form->SpinEdit3->setValue(0);
    }

    void snap(int frames) { snapRun(*form, frames); }

    // Picks an entry of a dialog's list by its text.
    static void choose(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
    }
};

QImage rgbImage(const Frame &frame)
{
    const AVFrame &p = frame.picture();
    return QImage(p.data[0], p.width, p.height, p.linesize[0], QImage::Format_RGB888).copy();
}

double meanLuma(const QImage &image)
{
    double total = 0;
    for (int y = image.height() / 2; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            total += qGray(image.pixel(x, y));
    return total / ((image.height() / 2 / 4) * (image.width() / 4));
}

} // namespace

TEST(CaptureFileName, SplitsAtTheLastSeparatorOfAnyKind)
{
    const std::tuple<QString, QString, QString> cases[] = {
        {"/home/ann/Videos/capture.avi", "/home/ann/Videos/", "capture.avi"},
        {"c:\\capture.avi", "c:\\", "capture.avi"},
        {"c:capture.avi", "c:", "capture.avi"},
        {"/a\\b:c/d", "/a\\b:c/", "d"},
        {"/a/b:c", "/a/b:", "c"},
        {"capture.avi", "", "capture.avi"},
        {"/folder/", "/folder/", ""},
        {"", "", ""},
    };
    for (const auto &[path, folder, name] : cases) {
        const CaptureFileParts parts = splitCaptureFileName(path);
        EXPECT_EQ(parts.folder, folder) << path.toStdString();
        EXPECT_EQ(parts.name, name) << path.toStdString();
    }
}

TEST_F(Setup, VideoFileOpensOnTheCurrentFileAndCancelChangesNothing)
{
    QString openedIn, openedOn;
    ModalAnswers cancel([&](QDialog &) {
        openedIn = form->SaveDialog1->directory().absolutePath();
        openedOn = form->SaveDialog1->selectedFiles().value(0);
        return int(QDialog::Rejected);
    });
    CapCallLog log;
    form->VideoFile1->trigger();
    EXPECT_EQ(openedIn, QDir::homePath());
    EXPECT_EQ(openedOn, QDir::home().filePath("capture.avi"));
    EXPECT_EQ(form->CaptureFileName, QDir::home().filePath("capture.avi"));
    EXPECT_TRUE(log.names().isEmpty()) << "cancel sends nothing";
    EXPECT_EQ(form->CaptureWindow->session().captureFile(), path);
}

TEST_F(Setup, AChosenFileIsSentToTheDeviceEvenALongPath)
{
    const QString deep = folder.filePath(QString(80, u'd') + "/" + QString(80, u'e'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString chosen = deep + "/" + QString(200 - deep.size() - 1 - 4, u'f') + ".avi";
    ASSERT_EQ(chosen.size(), 200);
    ModalAnswers save([&](QDialog &) {
        form->SaveDialog1->selectFile(chosen);
        return int(QDialog::Accepted);
    });
    CapCallLog log;
    form->VideoFile1->trigger();
    EXPECT_EQ(log.names(), QStringList({"capFileSetCaptureFile"}));
    EXPECT_EQ(log.calls()[0].result, 1);
    EXPECT_EQ(form->CaptureFileName, chosen);
    EXPECT_EQ(form->CaptureWindow->session().captureFile(), chosen);
    EXPECT_EQ(save.shown().size(), 1u);

    snap(1);
    EXPECT_EQ(readVideoFile(chosen).frames.size(), 1u);
}

TEST_F(Setup, AFileThatCannotBeCreatedIsReportedAndTheDefaultComesBack)
{
    QFile blocker(folder.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::vector<QString> bad{folder.filePath("missing/x.avi"), folder.filePath("a-file/x.avi")};
    if (::geteuid() != 0) { // permissions do not hold root back
        QDir(folder.path()).mkdir("readonly");
        QFile::setPermissions(folder.filePath("readonly"), QFile::ReadOwner | QFile::ExeOwner);
        bad.push_back(folder.filePath("readonly/x.avi"));
    }
    for (const QString &chosen : bad) {
        SCOPED_TRACE(chosen.toStdString());
        std::vector<QString> openedOn;
        ModalAnswers answers([&](QDialog &dialog) {
            if (&dialog == form->SaveDialog1) {
                openedOn.push_back(form->SaveDialog1->selectedFiles().value(0));
                // Typed, as a folder that is not there cannot be browsed to.
                form->SaveDialog1->findChild<QLineEdit *>("fileNameEdit")->setText(chosen);
            }
            return int(QDialog::Accepted);
        });
        form->VideoFile1->trigger();
        ASSERT_EQ(answers.shown().size(), 2u) << form->CaptureFileName.toStdString();
        EXPECT_EQ(answers.shown()[1].title, "Error");
        EXPECT_EQ(answers.shown()[1].icon, QMessageBox::Critical);
        EXPECT_EQ(answers.shown()[1].text, "ERROR: Can not create " + chosen);
        EXPECT_EQ(form->CaptureFileName, QDir::home().filePath("capture.avi"));
        EXPECT_EQ(form->CaptureWindow->session().captureFile(), path) << "the device keeps the file it had";
        EXPECT_FALSE(QFile::exists(chosen));
        EXPECT_EQ(openedOn.at(0), QDir::home().filePath("capture.avi")) << "opens on the default again";
    }
}

TEST_F(Setup, ChoosingAnExistingFileAsksNothingAndACaptureKeepsItAside)
{
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("precious");
    old.close();
    ModalAnswers save([&](QDialog &) {
        form->SaveDialog1->selectFile(path);
        return int(QDialog::Accepted);
    });
    form->VideoFile1->trigger();
    EXPECT_EQ(save.shown().size(), 1u) << "only the save dialog";
    EXPECT_EQ(form->CaptureWindow->session().captureFile(), path);
    EXPECT_EQ(fileContents(path), "precious");
    snap(1);
    EXPECT_EQ(readVideoFile(path).frames.size(), 1u);
    EXPECT_EQ(fileContents(folder.filePath("setup-1.avi")), "precious");
}

// A name typed without an extension stays as it was typed; the user hears
// which kind of file it becomes. One that says its kind hears nothing.
TEST_F(Setup, ABareNameStaysBareAndTheUserHearsThatItIsWrittenAsAnAvi)
{
    const struct {
        const char *typed;
        QString told; // nothing for a name that says its kind
        QByteArray starts;
    } cases[] = {
        {"plant", "plant does not end in .avi or .mp4: Zemrak writes it as an AVI file.", "RIFF"},
        {"plant.mkv", "plant.mkv does not end in .avi or .mp4: Zemrak writes it as an AVI file.", "RIFF"},
        {"plant.AVI", {}, "RIFF"},
        {"plant.mp4", {}, QByteArray("\0\0\0", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString chosen = folder.filePath(c.typed);
        ModalAnswers answers([&](QDialog &dialog) {
            if (&dialog == form->SaveDialog1)
                form->SaveDialog1->selectFile(chosen);
            return int(QDialog::Accepted);
        });
        form->VideoFile1->trigger();
        runEventLoop(20); // for the notice, which comes once the handler is done
        EXPECT_EQ(form->CaptureFileName, chosen);
        EXPECT_EQ(form->CaptureWindow->session().captureFile(), chosen);
        ASSERT_EQ(answers.shown().size(), c.told.isEmpty() ? 1u : 2u);
        if (!c.told.isEmpty()) {
            EXPECT_EQ(answers.shown()[1].text, c.told);
        }
        snap(1);
        EXPECT_TRUE(fileContents(chosen).startsWith(c.starts));
        EXPECT_EQ(readVideoFile(chosen).frames.size(), 1u);
    }
}

TEST_F(Setup, OnlyVideoFormatStaysAvailableDuringARun)
{
    form->SpeedButton1->performClick();
    EXPECT_TRUE(form->VideoFormat1->isEnabled());
    EXPECT_FALSE(form->VideoSettings1->isEnabled());
    EXPECT_FALSE(form->VideoCompression1->isEnabled());
    EXPECT_FALSE(form->VideoFile1->isEnabled());

    int dialogs = 0;
    ModalAnswers count([&](QDialog &) {
        ++dialogs;
        return int(QDialog::Rejected);
    });
    form->VideoSettings1->trigger();
    form->VideoCompression1->trigger();
    form->VideoFile1->trigger();
    EXPECT_EQ(dialogs, 0);
    form->VideoFormat1->trigger();
    EXPECT_EQ(dialogs, 1);
    form->SpeedButton2->performClick();
}

TEST_F(Setup, FormatDialogOffersTheTestPatternSizesAndTheChosenSizeIsCaptured)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &format = dynamic_cast<FormatDialog &>(dialog);
        EXPECT_EQ(format.windowTitle(), "Video Format");
        EXPECT_EQ(format.pixelFormatBox->currentText(), "24-bit RGB (RGB3)");
        EXPECT_EQ(format.frameSizeBox->currentText(), "640 × 480");
        EXPECT_EQ(format.frameSizeBox->itemText(0), "160 × 120");
        EXPECT_EQ(format.frameSizeBox->itemText(format.frameSizeBox->count() - 1), "3840 × 2160");
        EXPECT_EQ(format.frameRateBox->currentText(), "30 fps");
        EXPECT_EQ(format.playbackRate(), 15);
        choose(format.frameSizeBox, "1280 × 720");
        format.playbackRateBox->setValue(25);
        return int(QDialog::Accepted);
    });
    form->VideoFormat1->trigger();
    ASSERT_EQ(answers.shown().size(), 1u);
    const VideoFormat chosen = form->CaptureWindow->driver()->format();
    EXPECT_EQ(QSize(chosen.width, chosen.height), QSize(1280, 720));
    EXPECT_EQ(chosen.framesPerSecond, 30);

    waitFor([&] { return form->CaptureWindow->driver()->frames().latest().width() == 1280; });
    snap(3);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(QSize(video.width, video.height), QSize(1280, 720));
    EXPECT_EQ(video.framesPerSecond, 25);
    EXPECT_EQ(video.frames.size(), 3u);
}

TEST_F(Setup, AFormatChosenDuringARunLeavesTheOpenFileAtOneSize)
{
    form->SpeedButton1->performClick();
    form->SpeedButton4->performClick();
    ModalAnswers answers([&](QDialog &dialog) {
        choose(dynamic_cast<FormatDialog &>(dialog).frameSizeBox, "320 × 240");
        return int(QDialog::Accepted);
    });
    form->VideoFormat1->trigger();
    waitFor([&] { return form->CaptureWindow->driver()->frames().latest().width() == 320; });
    form->SpeedButton4->performClick();
    form->SpeedButton4->performClick();
    form->SpeedButton2->performClick();

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), 3u);
    for (const QImage &frame : video.frames)
        EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), "3");

    snap(1);
    EXPECT_EQ(readVideoFile(path).width, 320) << "the next capture takes the new size";
}

TEST_F(Setup, LosslessFilesDecodeToExactlyTheFramesTheDriverMade)
{
    const struct {
        VideoCodec codec;
        const char *decoder;
    } codecs[] = {{VideoCodec::Ffv1, "ffv1"}, {VideoCodec::UtVideo, "utvideo"}, {VideoCodec::Uncompressed, "rawvideo"}};
    for (const auto &[codec, decoder] : codecs) {
        SCOPED_TRACE(codecName(codec).toStdString());
        ModalAnswers answers([&](QDialog &dialog) {
            choose(dynamic_cast<CompressionDialog &>(dialog).codecBox, codecName(codec));
            return int(QDialog::Accepted);
        });
        form->VideoCompression1->trigger();
        EXPECT_EQ(form->CaptureWindow->session().encoderSettings().codec, codec);
        snap(3);

        const VideoFile video = readVideoFile(path);
        ASSERT_EQ(video.error, "");
        EXPECT_EQ(video.codec, decoder);
        ASSERT_EQ(video.frames.size(), 3u);
        EXPECT_EQ(probeVideoFile(path)["stderr"].toString(), "");
        for (const QImage &decoded : video.frames) {
            const std::optional<qint64> taken = TimeStrip::read(decoded);
            ASSERT_TRUE(taken);
            const QImage made = rgbImage(TestPatternDriver::render({V4L2_PIX_FMT_RGB24, 640, 480, 30}, {}, *taken));
            EXPECT_EQ(meanDifference(decoded, made), 0.0);
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB888), made);
        }
    }
}

TEST_F(Setup, EveryH264FrameAskedForIsInTheFileAtOnce)
{
    if (std::find(availableCodecs().begin(), availableCodecs().end(), VideoCodec::H264) == availableCodecs().end())
        GTEST_SKIP() << "this libavcodec has no libx264";
    ModalAnswers answers([&](QDialog &dialog) {
        choose(dynamic_cast<CompressionDialog &>(dialog).codecBox, "H.264");
        return int(QDialog::Accepted);
    });
    form->VideoCompression1->trigger();
    form->SpeedButton1->performClick();
    for (int i = 0; i < 5; ++i)
        form->SpeedButton4->performClick();
    // No frame waits in the encoder: once written, the frames are in the
    // file before the close, shown by the checkpoint the clock brings.
    form->CaptureWindow->session().drainCapture();
    waitFor([&] { return readVideoFile(path).frames.size() >= 5; }, 20000);
    EXPECT_EQ(readVideoFile(path).frames.size(), 5u);
    form->SpeedButton2->performClick();

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.frames.size(), 5u);
    EXPECT_EQ(probeVideoFile(path)["nb_read_frames"].toString(), "5");
}

TEST_F(Setup, CompressionDialogListsWhatCanBeOpenedAndQualityOnlyForMotionJpeg)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &compression = dynamic_cast<CompressionDialog &>(dialog);
        QStringList names;
        for (int i = 0; i < compression.codecBox->count(); ++i)
            names << compression.codecBox->itemText(i);
        EXPECT_TRUE(names.startsWith("Full Frames (Uncompressed)"));
        EXPECT_TRUE(names.contains("Motion JPEG"));
        EXPECT_TRUE(names.contains("FFV1 (lossless)"));
        EXPECT_EQ(names.indexOf("Ut Video (lossless)"), names.indexOf("FFV1 (lossless)") + 1) << "beside FFV1";
        EXPECT_EQ(compression.codecBox->currentText(), "Motion JPEG") << "the default";
        EXPECT_TRUE(compression.qualityBox->isEnabled());
        compression.qualityBox->setValue(20);
        choose(compression.codecBox, "FFV1 (lossless)");
        EXPECT_FALSE(compression.qualityBox->isEnabled());
        choose(compression.codecBox, "Ut Video (lossless)");
        EXPECT_FALSE(compression.qualityBox->isEnabled());
        choose(compression.codecBox, "Motion JPEG");
        return int(QDialog::Accepted);
    });
    form->VideoCompression1->trigger();
    EXPECT_EQ(form->CaptureWindow->session().encoderSettings().quality, 20);
    // The bars' place against the 8-pixel blocks counts for as much as the
    // quantiser in one frame's size: a dozen frames at many places do not.
    snap(12);
    const qint64 coarse = QFile(path).size();

    ModalAnswers finer([&](QDialog &dialog) {
        dynamic_cast<CompressionDialog &>(dialog).qualityBox->setValue(2);
        return int(QDialog::Accepted);
    });
    form->VideoCompression1->trigger();
    snap(12);
    EXPECT_GT(QFile(path).size(), coarse) << "a finer quantiser gives larger frames";
}

TEST_F(Setup, SourceDialogChangesThePictureLiveAndDefaultsAndCancelPutItBack)
{
    snap(1);
    const double before = meanLuma(readVideoFile(path).frames.at(0));
    auto *driver = dynamic_cast<TestPatternDriver *>(form->CaptureWindow->driver());
    ASSERT_NE(driver, nullptr);

    ModalAnswers brighter([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        auto *slider = qobject_cast<QSlider *>(source.editor(V4L2_CID_BRIGHTNESS));
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 255);
        EXPECT_EQ(slider->value(), 128);
        for (const std::uint32_t id : {V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE})
            EXPECT_NE(source.editor(id), nullptr);
        slider->setValue(200);
        EXPECT_EQ(driver->picture().brightness, 200) << "applied at once";
        return int(QDialog::Accepted);
    });
    form->VideoSettings1->trigger();
    // The frame being drawn when the slider moved may still have the old
    // picture; the one after it has the new one.
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(driver->frames().waitForNewer(std::chrono::seconds(2)).isNull());
    snap(1);
    EXPECT_GT(meanLuma(readVideoFile(path).frames.at(0)), before + 30) << "the picture is brighter";

    ModalAnswers defaults([&](QDialog &dialog) {
        auto &source = dynamic_cast<SourceDialog &>(dialog);
        qobject_cast<QSlider *>(source.editor(V4L2_CID_HUE))->setValue(40);
        source.defaultsButton->click();
        EXPECT_EQ(driver->picture(), TestPatternDriver::Picture{});
        qobject_cast<QSlider *>(source.editor(V4L2_CID_CONTRAST))->setValue(10);
        return int(QDialog::Rejected);
    });
    form->VideoSettings1->trigger();
    TestPatternDriver::Picture opened;
    opened.brightness = 200;
    EXPECT_EQ(driver->picture(), opened) << "cancel puts back what the dialog opened with";
}

TEST(FormatDialogRates, AnotherSizeOffersTheRateNearestTheOneChosenLast)
{
    const std::uint32_t yuyv = V4L2_PIX_FMT_YUYV, mjpeg = V4L2_PIX_FMT_MJPEG;
    const std::vector<PixelFormatOption> options = {
        {yuyv, "YUYV", true, {{640, 480, {60, 30, 15, 5}}, {1920, 1080, {25, 20, 5}}, {320, 240, {}}}},
        {mjpeg, "Motion JPEG", true, {{1920, 1080, {30, 15}}}},
    };
    FormatDialog dialog(options, {yuyv, 640, 480, 30}, 15);
    // Each step picks a pixel format or a size, and the rate offered follows
    // the 30 fps chosen, not the place it had in the list before.
    const std::tuple<const char *, QString, QString, QString> steps[] = {
        {"as opened", "YUYV (YUYV)", "640 × 480", "30 fps"},
        {"a size that tops out at 25", "", "1920 × 1080", "25 fps"},
        {"back: the rate chosen, not the one shown", "", "640 × 480", "30 fps"},
        {"a format with the rate at that size", "Motion JPEG (MJPG)", "", "30 fps"},
    };
    for (const auto &[what, pixelFormat, size, rate] : steps) {
        if (!pixelFormat.isEmpty())
            dialog.pixelFormatBox->setCurrentIndex(dialog.pixelFormatBox->findText(pixelFormat));
        if (!size.isEmpty())
            dialog.frameSizeBox->setCurrentIndex(dialog.frameSizeBox->findText(size));
        EXPECT_EQ(dialog.frameRateBox->currentText(), rate) << what;
    }
    EXPECT_EQ(dialog.chosenFormat(), (VideoFormat{mjpeg, 1920, 1080, 30}));
    dialog.frameRateBox->setCurrentIndex(dialog.frameRateBox->findText("15 fps"));
    dialog.pixelFormatBox->setCurrentIndex(0);
    EXPECT_EQ(dialog.chosenFormat(), (VideoFormat{yuyv, 640, 480, 15})) << "the size and the rate chosen last";
    dialog.frameSizeBox->setCurrentIndex(dialog.frameSizeBox->findText("1920 × 1080"));
    EXPECT_EQ(dialog.frameRateBox->currentText(), "20 fps") << "the rate nearest the 15 chosen";
}

TEST(SetupWithoutADriver, TheDialogsDoNothing)
{
    DriverChoice driver(nullptr);
    ModalAnswers answers;
    TForm1 form;
    CapCallLog log;
    form.VideoFormat1->trigger();
    form.VideoSettings1->trigger();
    form.VideoCompression1->trigger();
    EXPECT_EQ(answers.shown().size(), 1u) << "only the start-up notice";
    EXPECT_EQ(log.names(), QStringList({"capDlgVideoFormat", "capDlgVideoSource", "capDlgVideoCompression"}));
    for (const CapCallLog::Call &call : log.calls())
        EXPECT_EQ(call.result, FALSE);
}
