// The capture service's own store: each camera's setup and the encoder kept
// between runs, the rules for giving a camera its setup back, and no file of
// Qt's own in the user's folders.

#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/window/dialogs/FormatDialog.h"
#include "capture/window/dialogs/SourceDialog.h"
#include "capture/service/drivers/CameraSetup.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "capture/service/drivers/V4l2Planes.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/vcl/SpeedButton.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file, so a check
// against expected content fails instead of stopping the test run.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the folder first, since the tests may run before it exists or after removing it. The
// file is closed when the function returns, so a load right after sees the whole content. A failed
// ASSERT_TRUE leaves this helper, not the test that called it.
void writeAll(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Gives -1 for a control the driver does not list. A control may hold negative values too (the hue
// is set to -20 below), so -1 marks an absent one just as long as no test expects -1 itself.
std::int64_t controlValue(const CaptureDriver &driver, std::uint32_t id)
{
    for (const ControlInfo &control : driver.controls())
        if (control.id == id)
            return control.value;
    return -1;
}

// The default is 50 whatever the range, even for -10 to 10, so in the tables below a result of 50
// shows that the kept value was turned down and the default taken unchanged.
ControlInfo integerControl(std::int64_t minimum, std::int64_t maximum, std::int64_t step, std::int64_t value)
{
    ControlInfo control;
    control.type = ControlInfo::Type::Integer;
    control.minimum = minimum;
    control.maximum = maximum;
    control.step = step;
    control.defaultValue = 50;
    control.value = value;
    return control;
}

} // namespace

TEST(CaptureSettings, EveryCameraAndTheServiceComeBackFromTheFileAsTheyWereKept)
{
    const QString path = CaptureSettings::standardPath();
    EXPECT_EQ(path, qEnvironmentVariable("XDG_CONFIG_HOME") + "/zemrak/capture.ini");
    // A comment and a section of someone else's are put in before the first save, so that the
    // check near the end can tell whether saving rewrites the service's lines alone or the whole
    // file.
    writeAll(path, "; a note of the user's\n[Other]\nKey=1\n");

    // The name goes into a section header, "[Camera ...]", and so carries what could break one:
    // commas, a pair of brackets and a lone closing bracket as its last character. A reader that
    // ended the header at the first closing bracket would lose this camera.
    const QString webcam = "uvcvideo, HD Webcam [C525], usb-0000:00:14.0-1, serial 8A3F]";
    CameraSetup first;
    first.format = VideoFormat{v4l2_fourcc('Y', '1', '0', ' '), 1280, 720, 30000.0 / 1001};
    first.controls = {{V4L2_CID_BRIGHTNESS, -12}, {V4L2_CID_EXPOSURE_AUTO, 1}, {V4L2_CID_EXPOSURE_ABSOLUTE, 333}};
    CameraSetup second;
    // v4l2_fourcc_be sets the top bit of the code, so this format is not four plain characters and
    // has to survive being written as text. The rate of 12.5 is exact in binary, which is why this
    // setup can be compared whole further down.
    second.format = VideoFormat{v4l2_fourcc_be('Y', '1', '6', ' '), 640, 480, 12.5};
    EncoderSettings encoder;
    encoder.codec = VideoCodec::Ffv1;
    encoder.quality = 7;
    encoder.framesPerSecond = 25;
    encoder.timeStamp = true;
    {
        // The scope ends the object that was filled before another is loaded, so what is compared
        // below has been through the file.
        CaptureSettings settings = CaptureSettings::load();
        settings.setCamera(webcam, first);
        settings.setCamera("vivid, vivid, platform:vivid-001", second);
        settings.setEncoder(encoder);
        settings.setChosenCamera(webcam);
        QString error;
        ASSERT_TRUE(settings.save(&error)) << error.toStdString();
    }
    const CaptureSettings loaded = CaptureSettings::load();
    EXPECT_EQ(loaded.camera(webcam).controls, first.controls);
    ASSERT_TRUE(loaded.camera(webcam).format);
    EXPECT_EQ(loaded.camera(webcam).format->pixelFormat, first.format->pixelFormat) << "a trailing blank comes back";
    EXPECT_EQ(QSize(loaded.camera(webcam).format->width, loaded.camera(webcam).format->height), QSize(1280, 720));
    // 30000/1001 has no exact decimal form, so the rate is checked to within 0.01 and the first
    // format field by field instead of as a whole.
    EXPECT_NEAR(loaded.camera(webcam).format->framesPerSecond, 29.97, 0.01);
    EXPECT_EQ(loaded.camera("vivid, vivid, platform:vivid-001"), second);
    EXPECT_EQ(loaded.camera("vivid, vivid, platform:vivid-000"), CameraSetup{}) << "a camera never seen";
    EXPECT_EQ(loaded.chosenCamera(), webcam);
    const EncoderSettings back = loaded.encoder();
    EXPECT_EQ(back.codec, VideoCodec::Ffv1);
    EXPECT_EQ(back.quality, 7);
    EXPECT_EQ(back.framesPerSecond, 25);
    EXPECT_TRUE(back.timeStamp);
    EXPECT_TRUE(readAll(path).startsWith("; a note of the user's\n[Other]\nKey=1\n")) << "other lines stay";
    // Hidden entries are listed as well, so a temporary or lock file left behind by the save would
    // show here.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"capture.ini"});
}

TEST(CaptureSettings, ADamagedFileOrSomethingElseAtItsPlaceGivesTheDefaultsAtOnce)
{
    const QString path = CaptureSettings::standardPath();
    // Good lines come first and about 2 MB of line breaks after them. A load that read just the
    // beginning would find the camera "vivid"; the checks below expect the defaults, so a file
    // over the limit has to be turned down as a whole.
    const QByteArray large = "[Service]\nCamera=vivid\nQuality=7\nPlaybackRate=25\n" + QByteArray(2 << 20, '\n');
    // Each case puts something at the store's path in a folder that has just been removed. The
    // garbage is given its length, 20, because it holds zero bytes that would otherwise end the
    // string early.
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"garbage", [&] { writeAll(path, QByteArray("\x00\xff[Service\x00]\nCodec=\xfe", 20) + QByteArray(5000, '\x01')); }},
        {"cut off", [&] { writeAll(path, "[Service]\nQuality=\n[Camera test-pattern]\nWidth=64"); }},
        {"nonsense values", [&] {
             // Every value is wrong in its own way; in Controls, "zz" is no hexadecimal id,
             // "980900" lacks a value and ":5" lacks an id. The height of 480 is good by itself,
             // yet without a format and a width the camera's setup must come back empty.
             writeAll(path, "[Service]\nCodec=Bogus\nQuality=99\nPlaybackRate=-4\nCamera=\nTimeStamp=yes please\n"
                            "[Camera test-pattern]\nPixelFormat=\nWidth=abc\nHeight=480\nControls=zz:1,980900,:5\n");
         }},
        {"a FIFO", [&] {
             // Opening a FIFO for reading normally blocks until somebody opens it for writing, and
             // nobody does here. A load or save that simply opened the path would hang instead of
             // failing the time check.
             QDir().mkpath(QFileInfo(path).path());
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"a folder", [&] { QDir().mkpath(path); }},
        {"over the size limit", [&] { writeAll(path, large); }},
    };
    for (const auto &[what, make] : cases) {
        SCOPED_TRACE(what);
        // The case before may have left a FIFO, a folder or a file that load can read, so the
        // whole folder goes before the next one is made.
        QDir(QFileInfo(path).path()).removeRecursively();
        make();
        // Started after the case is set up, so the time taken to write the large file does not
        // count, while both the load and the save do.
        QElapsedTimer clock;
        clock.start();
        CaptureSettings settings = CaptureSettings::load();
        EXPECT_EQ(settings.chosenCamera(), "");
        EXPECT_EQ(settings.camera("test-pattern"), CameraSetup{});
        const EncoderSettings encoder = settings.encoder();
        EXPECT_EQ(encoder.codec, EncoderSettings{}.codec);
        EXPECT_EQ(encoder.quality, EncoderSettings{}.quality);
        EXPECT_EQ(encoder.framesPerSecond, EncoderSettings{}.framesPerSecond);
        EXPECT_FALSE(encoder.timeStamp);
        settings.setChosenCamera("test-pattern");
        const bool saved = settings.save(nullptr);
        EXPECT_LT(clock.elapsed(), 1000) << "nothing waits on what stands there";
        // lstat looks at the entry itself and does not follow a link, so the check sees what
        // really stands at the path after the save.
        struct stat entry {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &entry), 0);
        // The start of the case's name picks the outcome: "a ..." is something other than a
        // regular file and must stay, "over..." must stay byte for byte, and the rest must be
        // replaced by a store that loads. A new case has to be named to match.
        if (QString(what).startsWith("a ")) {
            EXPECT_FALSE(saved) << "only a regular file is replaced";
            EXPECT_FALSE(S_ISREG(entry.st_mode));
        } else if (QString(what).startsWith("over")) {
            EXPECT_FALSE(saved) << "the lines it was too large to read are not lost";
            // Compared inside EXPECT_TRUE, so a mismatch does not print two files of 2 MB.
            EXPECT_TRUE(readAll(path) == large);
        } else {
            EXPECT_TRUE(saved);
            EXPECT_EQ(CaptureSettings::load().chosenCamera(), "test-pattern");
        }
    }
}

// The capture file chosen last comes back as it was kept, or not at all:
// never as a path that leads elsewhere.
TEST(CaptureSettings, TheCaptureFileComesBackAsItWasChosenOrNotAtAll)
{
    const struct {
        QString chosen;
        QString back;
    } cases[] = {
        {"/home/ann/Videos/plant.mp4", "/home/ann/Videos/plant.mp4"},
        {"/mnt/a disk/week one [2].avi", "/mnt/a disk/week one [2].avi"},
        {"/home/ann/=;#.avi", "/home/ann/=;#.avi"},
        {"/home/ann/bare", "/home/ann/bare"},
        // What a value cannot hold as it is (its blanks at either end are
        // not its own, nor is a line break) is not kept.
        {"/home/ann/plant.avi ", ""},
        {" /home/ann/plant.avi", ""},
        {"/home/ann/two\nlines.avi", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        CaptureSettings settings = CaptureSettings::load();
        // An earlier choice is set first so that a refused one has something to replace.
        // "/home/ann/plant.avi " must come back as no file at all, not as earlier.avi, which the
        // user had moved on from.
        settings.setCaptureFile("/home/ann/earlier.avi");
        settings.setCaptureFile(c.chosen);
        ASSERT_TRUE(settings.save(nullptr));
        EXPECT_EQ(CaptureSettings::load().captureFile(), c.back);
    }
    // What a hand (or another program) wrote there that no choice gives.
    for (const QByteArray &kept : {QByteArray("plant.avi"), QByteArray("~/plant.avi"), QByteArray("/home/ann/"),
                                   QByteArray("")}) {
        SCOPED_TRACE(kept.toStdString());
        // Written past setCaptureFile, so it is the load that has to turn these down: a relative
        // path, a tilde that no shell expands here, a path that ends as a folder, and an empty
        // value.
        writeAll(CaptureSettings::standardPath(), "[Service]\nCaptureFile=" + kept + "\n");
        EXPECT_EQ(CaptureSettings::load().captureFile(), "");
    }
}

TEST(CameraSetupRules, AKeptValueTheControlNoLongerTakesGivesItsDefault)
{
    // The value 2 lies between the minimum and the maximum but is not among the items, so a range
    // check alone would let it through; the item list has to decide, and the result is the
    // default, 3.
    ControlInfo menu;
    menu.type = ControlInfo::Type::Menu;
    menu.minimum = 0;
    menu.maximum = 3;
    menu.defaultValue = 3;
    menu.menuItems = {{1, "Manual"}, {3, "Aperture priority"}}; // 0 and 2 are skipped, as uvcvideo does
    ControlInfo boolean;
    boolean.type = ControlInfo::Type::Boolean;
    boolean.maximum = 1;
    boolean.defaultValue = 1;
    // Each row holds a name, the control, the kept value and the value expected. With a minimum of
    // 10 and a step of 5, 35 is five steps up and is taken; 37 falls between 35 and 40 and gives
    // the default 50, not the nearest step.
    const std::tuple<const char *, ControlInfo, std::int64_t, std::int64_t> cases[] = {
        {"in range", integerControl(0, 255, 1, 0), 200, 200},
        {"above the range", integerControl(0, 255, 1, 0), 256, 50},
        {"below the range", integerControl(-10, 10, 1, 0), -11, 50},
        {"on a step", integerControl(10, 100, 5, 10), 35, 35},
        {"between steps", integerControl(10, 100, 5, 10), 37, 50},
        {"a listed menu item", menu, 1, 1},
        {"a menu item the camera skips", menu, 2, 3},
        {"a boolean", boolean, 0, 0},
        {"not a boolean", boolean, 5, 1},
    };
    for (const auto &[what, control, kept, expected] : cases)
        EXPECT_EQ(restorableValue(control, kept), expected) << what;

    // From here on it is whether a control belongs in a setup at all. The three integer controls
    // differ in one flag each, so a failure points at the flag that was misread.
    ControlInfo button;
    button.type = ControlInfo::Type::Button;
    ControlInfo readOnly = integerControl(0, 9, 1, 0);
    readOnly.readOnly = true;
    ControlInfo changesItself = integerControl(0, 9, 1, 0);
    changesItself.changesItself = true;
    ControlInfo inactive = integerControl(0, 9, 1, 0);
    inactive.inactive = true;
    EXPECT_FALSE(isKeptInSetup(button));
    EXPECT_FALSE(isKeptInSetup(readOnly));
    EXPECT_FALSE(isKeptInSetup(changesItself));
    EXPECT_TRUE(isKeptInSetup(inactive)) << "a manual exposure is kept while the camera runs on auto";
}

TEST(CameraSetupRules, AtConnectACameraGetsItsKeptFormatOrOneThatCanBeShownButAPipelineIsLeftAlone)
{
    const std::uint32_t yuyv = V4L2_PIX_FMT_YUYV, nv12 = V4L2_PIX_FMT_NV12, raw = V4L2_PIX_FMT_SBGGR10;
    // The raw format stands first and is marked as one that cannot be shown, so a choice that took
    // the first option blindly would fail. NV12 lists no rates for its size, which gives the case
    // where a kept rate has nothing to be matched with.
    const std::vector<PixelFormatOption> options = {
        {raw, "10-bit Bayer", false, {{640, 480, {30}}}},
        {yuyv, "YUYV", true, {{640, 480, {30, 15}}, {1280, 720, {10}}}},
        {nv12, "NV12", true, {{640, 480, {}}}},
    };
    // The format the camera already has at connect. Where the result equals it, the table expects
    // an empty one, which means there is nothing to set.
    const VideoFormat own{yuyv, 640, 480, 30};
    const VideoFormat rawOwn{raw, 640, 480, 30};
    using Kept = std::optional<VideoFormat>;
    using Wanted = std::optional<VideoFormat>;
    // Each row holds a name, whether the camera is a pipeline, its current format, the kept one
    // and the result. A rate of 0 leaves the rate to the camera. At 640 × 480, a kept 7 is 8 away
    // from 15 and 23 from 30, so 15 is asked for; a kept 29 becomes 30, the camera's own, so the
    // result is empty. A size is not matched to a near one as a rate is: 800 × 600 drops the kept
    // format.
    const std::tuple<const char *, bool, VideoFormat, Kept, Wanted> cases[] = {
        {"nothing kept, a format we show", false, own, {}, {}},
        {"nothing kept, a raw format", false, rawOwn, {}, VideoFormat{yuyv, 640, 480, 0}},
        {"nothing kept, a raw format of a pipeline", true, rawOwn, {}, {}},
        {"the kept format", false, own, VideoFormat{yuyv, 1280, 720, 10}, VideoFormat{yuyv, 1280, 720, 10}},
        {"the kept format is the camera's own", false, own, own, {}},
        {"a kept rate not offered: the nearest offered", false, own, VideoFormat{yuyv, 640, 480, 7},
         VideoFormat{yuyv, 640, 480, 15}},
        {"a kept rate above the size's fastest", false, own, VideoFormat{yuyv, 1280, 720, 30},
         VideoFormat{yuyv, 1280, 720, 10}},
        {"a kept rate nearest the camera's own", false, own, VideoFormat{yuyv, 640, 480, 29}, {}},
        {"a kept rate where none is listed", false, own, VideoFormat{nv12, 640, 480, 25}, VideoFormat{nv12, 640, 480, 0}},
        {"a kept size not offered", false, own, VideoFormat{yuyv, 800, 600, 30}, {}},
        {"a kept size not offered, a raw format", false, rawOwn, VideoFormat{yuyv, 800, 600, 30},
         VideoFormat{yuyv, 640, 480, 0}},
        {"a kept format we cannot show", false, own, rawOwn, {}},
        {"a kept format no longer offered", false, own, VideoFormat{V4L2_PIX_FMT_MJPEG, 640, 480, 30}, {}},
        {"the kept format of a pipeline", true, own, VideoFormat{yuyv, 1280, 720, 10}, {}},
    };
    for (const auto &[what, pipeline, current, kept, wanted] : cases)
        EXPECT_EQ(formatAtConnect(pipeline, current, options, kept), wanted) << what;
}

// GoogleTest picks this up by its name to show a setting in a failed comparison. The id is in
// hexadecimal, as in the store's Controls line; std::hex stays in force on the stream, so without
// std::dec the value would be printed that way too.
static void PrintTo(const ControlSetting &setting, std::ostream *out)
{
    *out << "0x" << std::hex << setting.id << std::dec << " = " << setting.value;
}

TEST(CameraSetupRules, ARateASizeDoesNotOfferBecomesTheNearestItDoes)
{
    const std::vector<double> topsAt25 = {25, 20, 15, 10, 5};
    // Each row holds the offered rates, the wanted one and the result. 12 is 2 away from 10 and 3
    // from 15, so it gives 10; 15 is 5 away from both 20 and 10, and the tie goes to 20. An empty
    // list gives 0.
    const std::tuple<std::vector<double>, double, double> cases[] = {
        {topsAt25, 30, 25}, {topsAt25, 25, 25}, {topsAt25, 12, 10}, {topsAt25, 1, 5},
        {{30, 12.5, 10}, 12.5, 12.5}, {{30, 20, 10}, 15, 20}, // as near: the faster
        {{60, 30}, 45, 60},    {{}, 30, 0}, // none listed: the camera's own
    };
    for (const auto &[offered, wanted, nearest] : cases)
        EXPECT_EQ(nearestRate(offered, wanted), nearest) << wanted << " fps";
}

TEST(CameraSetupRules, LockingTurnsEachAutomaticModeThatIsOnOffAndKeepsWhatItFound)
{
    // The range of 0 to 10000 in steps of 1 takes in all the values used below, so no case turns
    // on a value being out of range.
    const auto control = [](std::uint32_t id, std::int64_t value, ControlInfo::Type type = ControlInfo::Type::Integer) {
        ControlInfo c = integerControl(0, 10000, 1, value);
        c.id = id;
        c.type = type;
        return c;
    };
    using T = ControlInfo::Type;
    // This mode is a menu, not a switch: aperture priority counts as on, and off is the item
    // V4L2_EXPOSURE_MANUAL, where the other modes are turned off with 0.
    const ControlInfo exposureAuto = control(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY, T::Menu);
    const ControlInfo exposureManual = control(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, T::Menu);
    const ControlInfo exposure = control(V4L2_CID_EXPOSURE_ABSOLUTE, 333);
    const ControlInfo autogain = control(V4L2_CID_AUTOGAIN, 1, T::Boolean);
    const ControlInfo gain = control(V4L2_CID_GAIN, 87);
    const ControlInfo awb = control(V4L2_CID_AUTO_WHITE_BALANCE, 1, T::Boolean);
    const ControlInfo temperature = control(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600);
    const ControlInfo focusAuto = control(V4L2_CID_FOCUS_AUTO, 1, T::Boolean);
    const ControlInfo focus = control(V4L2_CID_FOCUS_ABSOLUTE, 30);
    ControlInfo focusReadOnly = focus;
    focusReadOnly.readOnly = true;
    const ControlInfo brightness = control(V4L2_CID_BRIGHTNESS, 128);
    using S = std::vector<ControlSetting>;
    // The controls are listed out of order on purpose: the result must follow the order of the
    // modes, and each mode must be turned off before its value is set, because a camera may refuse
    // or ignore a manual value while the automatic mode runs. In the first row the temperature
    // stands before its mode, yet the mode's 0 comes ahead of 4600. Brightness has no automatic
    // mode and is left out.
    const std::tuple<const char *, std::vector<ControlInfo>, S> cases[] = {
        {"a webcam with every mode on", {brightness, temperature, awb, exposureAuto, exposure, focus, focusAuto, gain, autogain},
         S{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 333},
           {V4L2_CID_AUTOGAIN, 0}, {V4L2_CID_GAIN, 87},
           {V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600},
           {V4L2_CID_FOCUS_AUTO, 0}, {V4L2_CID_FOCUS_ABSOLUTE, 30}}},
        {"vivid: automatic gain alone", {brightness, autogain, gain}, S{{V4L2_CID_AUTOGAIN, 0}, {V4L2_CID_GAIN, 87}}},
        {"exposure already manual", {exposureManual, exposure, autogain, gain},
         S{{V4L2_CID_AUTOGAIN, 0}, {V4L2_CID_GAIN, 87}}},
        {"a mode without its value", {awb}, S{{V4L2_CID_AUTO_WHITE_BALANCE, 0}}},
        {"a value that may not be set", {focusAuto, focusReadOnly}, S{{V4L2_CID_FOCUS_AUTO, 0}}},
        {"a value without its mode", {gain, exposure}, S{}},
        {"no modes at all", {brightness}, S{}},
    };
    for (const auto &[what, controls, settings] : cases)
        EXPECT_EQ(lockingSettings(controls, v4l2AutomaticModes()), settings) << what;
}

// Multi-planar formats that keep each plane in a buffer of its own read as
// their single-buffer twins once joined.
TEST(V4l2Planes, SeparatePlanesJoinIntoThePictureTheirSingleBufferTwinGives)
{
    constexpr int width = 6, height = 4;
    // Plane 0 gets values from 40 to 89, plane 1 from 100 to 149 and plane 2 from 160 to 209. No
    // two planes share a value and none reaches the 0xEE of the padding, so swapped planes or
    // copied padding show up in the comparison.
    const auto pattern = [](int plane, size_t i) { return std::uint8_t(40 + 60 * plane + 7 * i % 50); };
    struct Case {
        std::uint32_t separate;
        std::uint32_t twin;
        std::vector<std::pair<int, int>> planes; // bytes of picture per line, lines
    };
    // Sizes are in bytes, not pixels: the second plane of NV12 holds two colour values for every
    // second pixel, so its lines are 6 bytes long, while the planes of the other two formats have
    // lines of 3. For each format the twin keeps the planes in the order of the buffers.
    const Case cases[] = {
        {V4L2_PIX_FMT_NV12M, V4L2_PIX_FMT_NV12, {{width, height}, {width, height / 2}}},
        {V4L2_PIX_FMT_YUV420M, V4L2_PIX_FMT_YUV420, {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}}},
        {V4L2_PIX_FMT_YVU420M, V4L2_PIX_FMT_YVU420, {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.separate);
        EXPECT_EQ(v4l2planes::contiguousFormat(c.separate), c.twin);
        EXPECT_EQ(v4l2planes::bufferCount(c.separate), int(c.planes.size()));
        // Each plane with lines padded as a camera pads them, and the twin
        // laid out by hand with no padding at all.
        std::vector<std::vector<std::uint8_t>> separate;
        std::vector<v4l2planes::Plane> planes;
        QByteArray twin;
        for (size_t p = 0; p < c.planes.size(); ++p) {
            const auto [bytes, lines] = c.planes[p];
            const int padded = bytes + 10;
            std::vector<std::uint8_t> &plane = separate.emplace_back(size_t(padded * lines), 0xEE);
            for (int y = 0; y < lines; ++y)
                for (int x = 0; x < bytes; ++x) {
                    // The pattern is counted in bytes of picture, without the padding, so the same
                    // byte lands at y * padded + x here and right behind the one before it in the
                    // twin.
                    plane[size_t(y * padded + x)] = pattern(int(p), size_t(y * bytes + x));
                    twin.append(char(pattern(int(p), size_t(y * bytes + x))));
                }
            // The entry points into the plane's own storage. When the outer vector grows it moves
            // the inner ones, and a moved vector keeps its storage, so the earlier entries stay
            // good; copying or resizing a plane would break them.
            planes.push_back({plane, std::uint32_t(padded)});
        }
        std::vector<std::uint8_t> joined;
        ASSERT_TRUE(v4l2planes::join(c.separate, width, height, planes, joined));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(joined.data()), qsizetype(joined.size())), twin);

        // And the decoder reads it as a picture.
        V4l2FrameDecoder decoder;
        // The width is passed a second time as the length of a line, since the joined picture has
        // no padding.
        decoder.setFormat(c.twin, width, height, width);
        const Frame frame = decoder.decode(joined.data(), joined.size(), 1);
        ASSERT_FALSE(frame.isNull());
        // The second pixel of the second line, byte 7 of the plane: 40 + 49 = 89. It is reached
        // through linesize because the decoded picture may pad its lines, and it would be wrong if
        // the decoder had taken the lines for longer or shorter than 6.
        EXPECT_EQ(frame.picture().data[0][frame.picture().linesize[0] + 1], pattern(0, width + 1));

        // The smallest cut that loses picture: the last line ends in 10 bytes of padding, so the
        // eleventh byte from the end is its last byte of picture. For NV12 the plane goes from 32
        // bytes to 21, and its two lines need 16 + 6 = 22.
        planes.back().bytes = planes.back().bytes.first(planes.back().bytes.size() - 11);
        EXPECT_FALSE(v4l2planes::join(c.separate, width, height, planes, joined)) << "a plane cut short";
    }
}

namespace {

// A restart is played within one process: a test closes or destroys one window and calls start()
// for the next, so a setting can come back just by way of the store. The driver choice is a member
// and so holds for all the windows of a test.
struct CameraStore : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    // Built from the folder above, so it has to stay declared after it.
    QString path = folder.filePath("store.avi");

    static std::unique_ptr<TForm1> start()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        return form;
    }
    static CaptureDriver &camera(TForm1 &form) { return *form.CaptureWindow->driver(); }
};

} // namespace

TEST_F(CameraStore, ARestartPutsBackTheFormatTheControlsTheEncoderAndThePlaybackRate)
{
    {
        auto form = start();
        // One handler answers all three dialogs and tells them apart by type. The size is chosen
        // before the rate, since rates are offered for a size. A text that is not found would
        // select nothing, which the checks after the restart would catch.
        ModalAnswers answers([](QDialog &dialog) {
            if (auto *format = dynamic_cast<FormatDialog *>(&dialog)) {
                format->frameSizeBox->setCurrentIndex(format->frameSizeBox->findText("320 × 240"));
                format->frameRateBox->setCurrentIndex(format->frameRateBox->findText("10 fps"));
                format->playbackRateBox->setValue(25);
            } else if (auto *source = dynamic_cast<SourceDialog *>(&dialog)) {
                EXPECT_EQ(source->cameraBox->count(), 1);
                EXPECT_EQ(source->cameraBox->currentText(), TestPatternDriver::name());
                qobject_cast<QSlider *>(source->editor(V4L2_CID_BRIGHTNESS))->setValue(200);
                qobject_cast<QSlider *>(source->editor(V4L2_CID_HUE))->setValue(-20);
            } else if (auto *compression = dynamic_cast<CompressionDialog *>(&dialog)) {
                compression->codecBox->setCurrentIndex(compression->codecBox->findText("FFV1 (lossless)"));
            }
            return int(QDialog::Accepted);
        });
        form->VideoFormat1->trigger();
        form->VideoSettings1->trigger();
        form->VideoCompression1->trigger();
        // Exactly three, so no error box came up besides the dialogs asked for.
        ASSERT_EQ(answers.shown().size(), 3u);
        form->close();
    }
    auto form = start();
    EXPECT_EQ(camera(*form).format(), (VideoFormat{V4L2_PIX_FMT_RGB24, 320, 240, 10}));
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_BRIGHTNESS), 200);
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_HUE), -20);
    // Not touched in the dialog, so it must still be at its default next to the two that were
    // changed.
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_CONTRAST), 128);
    EXPECT_EQ(form->CaptureWindow->session().encoderSettings().codec, VideoCodec::Ffv1);
    EXPECT_EQ(form->CaptureWindow->session().encoderSettings().framesPerSecond, 25);

    // Sends the run to the test's own folder. Just the file is set here; the codec, size and rate
    // checked in the video have to come from the restored settings.
    ASSERT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(path).constData()), 1);
    snapRun(*form, 2);
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.codec, "ffv1");
    EXPECT_EQ(QSize(video.width, video.height), QSize(320, 240));
    // The playback rate chosen in the dialog, not the 10 frames per second the camera runs at.
    EXPECT_DOUBLE_EQ(video.framesPerSecond, 25);
}

TEST_F(CameraStore, EveryCompressorChosenInTheDialogIsKeptAcrossARestart)
{
    // Each round starts with the codec the round before left in the store, so one that failed to
    // be kept would show up as its predecessor. The list is what can be used where the test runs,
    // so it may differ between machines.
    for (const VideoCodec codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec).toStdString());
        {
            auto form = start();
            ModalAnswers answers([&](QDialog &dialog) {
                // The cast to a reference throws if some other dialog appears, such as an error
                // box, so that cannot pass for the compression dialog.
                auto &compression = dynamic_cast<CompressionDialog &>(dialog);
                compression.codecBox->setCurrentIndex(compression.codecBox->findText(codecName(codec)));
                return int(QDialog::Accepted);
            });
            form->VideoCompression1->trigger();
            ASSERT_EQ(answers.shown().size(), 1u);
            form->close();
        }
        auto form = start();
        EXPECT_EQ(form->CaptureWindow->session().encoderSettings().codec, codec);
    }
}

TEST_F(CameraStore, WhatTheCameraNoLongerTakesIsLeftAtItsOwnWithoutABox)
{
    // Traced through: 333 × 333 is not offered, so the kept rate of 10 is dropped along with it.
    // Of the controls, brightness at 999 and hue at -200 are out of range, contrast at 50 is
    // taken, and 00abcdef is an id the camera does not have and is passed over without spoiling
    // the others.
    writeAll(CaptureSettings::standardPath(),
             "[Camera test-pattern]\nPixelFormat=RGB3\nWidth=333\nHeight=333\nFrameRate=10\n"
             "Controls=00980900:999,00980901:50,00980903:-200,00abcdef:1\n");
    // In place before the window starts, so a box shown during the connect is recorded; the short
    // run of the event loop then gives a box that was merely posted time to appear.
    ModalAnswers answers;
    auto form = start();
    runEventLoop(50);
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_EQ(camera(*form).format(), (VideoFormat{V4L2_PIX_FMT_RGB24, 640, 480, 30})) << "no such size";
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_BRIGHTNESS), 128) << "out of range: the default";
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_CONTRAST), 50);
    EXPECT_EQ(controlValue(camera(*form), V4L2_CID_HUE), 0);
}

// A week's time lapse, restarted, goes on in the file chosen, not in a new
// capture.avi. The window's own name for the file starts at the default as
// ever, and its dialog opens there; the capture service keeps the choice.
TEST_F(CameraStore, AChosenFileIsWrittenAgainAfterARestart)
{
    const QString chosen = folder.filePath("plant.avi");
    {
        auto form = start();
        ModalAnswers save([&](QDialog &) {
            form->SaveDialog1->selectFile(chosen);
            return int(QDialog::Accepted);
        });
        form->VideoFile1->trigger();
        ASSERT_EQ(form->CaptureWindow->session().captureFile(), chosen);
        // Two frames here and three after the restart, so the counts tell which run ended up in
        // which file. The new run gets the chosen name, and the earlier one is found under
        // plant-1.avi.
        snapRun(*form, 2);
        form->close();
    }
    auto form = start();
    EXPECT_EQ(form->CaptureFileName, QDir::home().filePath("capture.avi"));
    EXPECT_EQ(form->CaptureWindow->session().statusText(), "Capture file: " + chosen);
    ModalAnswers answers;
    snapRun(*form, 3);
    EXPECT_EQ(readVideoFile(chosen).frames.size(), 3u);
    EXPECT_EQ(readVideoFile(folder.filePath("plant-1.avi")).frames.size(), 2u) << "the first run, kept";
    EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath("capture.avi")));

    // A choice that fails leaves the service on the file it had, across a
    // restart too.
    ModalAnswers refuse([&](QDialog &dialog) {
        // The first dialog is the save dialog and the second the error box, which is just
        // accepted. The name is typed into the line edit of Qt's own file dialog, which finds it
        // by its object name, and it points into a folder that does not exist, so the file cannot
        // be created.
        if (&dialog == form->SaveDialog1)
            form->SaveDialog1->findChild<QLineEdit *>("fileNameEdit")->setText(folder.filePath("missing/x.avi"));
        return int(QDialog::Accepted);
    });
    form->VideoFile1->trigger();
    ASSERT_EQ(refuse.shown().size(), 2u);
    EXPECT_EQ(refuse.shown()[1].text, "ERROR: Can not create " + folder.filePath("missing/x.avi"));
    // The window goes without a call to close() this time, and the service must still come back
    // with the file it had before the refused choice.
    form.reset();
    EXPECT_EQ(start()->CaptureWindow->session().captureFile(), chosen);
}

// Qt's file dialog would keep its state in ~/.config/QtProject.conf, whether
// it was ever shown or not.
TEST(UserFolders, ARunWithEveryDialogOpenedLeavesOnlyTheSettingsTheStoreAndTheCaptureFile)
{
    DriverChoice driver("test-pattern");
    const QString home = QDir::homePath();
    // These checks come before anything is listed or written, and they end the test if the home is
    // not a scratch one, so a run cannot walk through or write to a real user's folders.
    ASSERT_TRUE(home.startsWith("/tmp/")) << "a scratch home";
    ASSERT_EQ(qEnvironmentVariable("XDG_CONFIG_HOME"), home + "/.config");
    // Lists everything under the home, hidden entries included, as paths relative to it. They are
    // sorted because the iterator promises no order.
    const auto everything = [&] {
        QStringList found;
        QDirIterator walk(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            found << walk.next().mid(home.size() + 1);
        found.sort();
        return found;
    };
    // Starting from an empty home means that whatever is found at the end was left by this run.
    ASSERT_EQ(everything(), QStringList{});
    {
        ModalAnswers answers([&](QDialog &dialog) {
            if (auto *files = dynamic_cast<QFileDialog *>(&dialog)) {
                files->selectFile(home + "/run.avi");
                return int(QDialog::Accepted);
            }
            return int(QDialog::Accepted);
        });
        // The windows live in this scope so that they are gone before the last listing, and files
        // written while they are destroyed are counted too.
        TForm1 form;
        TForm3 about;
        form.setAboutBox(&about);
        form.show();
        form.VideoFormat1->trigger();
        form.VideoSettings1->trigger();
        form.VideoCompression1->trigger();
        form.VideoFile1->trigger();
        form.About1->trigger();
        snapRun(form, 1);
        form.close();
        // Format, source, compression, file and about: each opened once, and no error box among
        // them.
        EXPECT_EQ(answers.shown().size(), 5u);
    }
    // In sorted order, where capitals come before small letters, so ZEMRAK.INI stands ahead of
    // zemrak. Folders count as entries of their own, so even an empty one left behind would fail
    // this.
    EXPECT_EQ(everything(), QStringList({".config", ".config/ZEMRAK.INI", ".config/zemrak",
                                         ".config/zemrak/capture.ini", "run.avi"}));
}
