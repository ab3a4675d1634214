// A disk that stops answering in the middle of a run, made by a shim that
// holds the capture file's writes and syncs (support/DiskFaults.cpp): the
// window goes on, the frames wait in memory and go into the same file once
// the disk answers, the user is told, and a disk that never answers again
// still lets the program end.

#include "capture/service/CaptureSettings.h"
#include "tests/support/AviStructure.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

struct HungDisk : ::testing::Test {
    HungDisk()
    {
        environment.insert("LD_PRELOAD", ZEMRAK_DISK_FAULTS);
        environment.insert("ZEMRAK_HANG_WHILE", hangWhile);
        environment.insert("ZEMRAK_DRIVER", "test-pattern");
        environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        child.setProcessEnvironment(environment);
    }
    ~HungDisk() override
    {
        QFile::remove(hangWhile);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    }

    void start(int runMs, int finishWaitMs)
    {
        child.start(program, {path, "250", QString::number(runMs), QString::number(finishWaitMs)});
        waitFor(
            [&] {
                return (output += child.readAllStandardOutput()).contains("started\n") ||
                       child.state() == QProcess::NotRunning;
            },
            20000);
        ASSERT_TRUE(output.contains("started\n")) << child.errorString().toStdString() << output.toStdString();
    }
    void hang(bool on)
    {
        if (on) {
            QFile control(hangWhile);
            ASSERT_TRUE(control.open(QIODevice::WriteOnly));
        } else {
            ASSERT_TRUE(QFile::remove(hangWhile));
        }
    }
    bool finish(int milliseconds)
    {
        const bool ended = waitFor([&] { return child.state() == QProcess::NotRunning; }, milliseconds);
        output += child.readAllStandardOutput();
        errors += child.readAllStandardError();
        return ended;
    }
    qint64 value(const char *name) const
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^%1 (\\d+)$").arg(name), QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(output));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
    // What the user was told: in the window while it was there, then, with
    // the window gone, on the terminal.
    QStringList dialogs() const
    {
        QStringList found;
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("told: "))
                found << QString::fromUtf8(line.mid(6));
        // The event command's lines are the log's, not notices.
        for (const QByteArray &line : errors.split('\n'))
            if (line.startsWith("zemrak: ") && !line.startsWith("zemrak: event"))
                found << QString::fromUtf8(line.mid(8));
        return found;
    }

    // The store's command for the run's events: it notes each, and says so.
    void noteEvents()
    {
        CaptureSettings store = CaptureSettings::load(folder.filePath("config/zemrak/capture.ini"));
        store.setEventCommand("printf '%s\\n' \"$ZEMRAK_EVENT\" >> '" + folder.filePath("seen") +
                              "'; echo \"noted $ZEMRAK_EVENT\"");
        ASSERT_TRUE(store.save(nullptr));
    }
    // The events the command saw, in the order they came, but for the
    // disk's floor, which four frames a second may be near on this
    // machine's disk.
    QStringList events() const
    {
        QFile file(folder.filePath("seen"));
        QStringList found;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty() && line != "disk-near-floor")
                    found << QString::fromUtf8(line);
        return found;
    }

    QString program = ZEMRAK_DISK_HANG_CHILD;
    QTemporaryDir folder;
    const QString path = folder.filePath("hung.avi");
    const QString hangWhile = folder.filePath("hang");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess child;
    QByteArray output;
    QByteArray errors;
};

} // namespace

TEST_F(HungDisk, ARunThroughASevenSecondHangKeepsEveryTickInTheSameFileAndSaysTheDiskStalled)
{
    constexpr int runMs = 10000;
    ASSERT_NO_FATAL_FAILURE(noteEvents());
    ASSERT_NO_FATAL_FAILURE(start(runMs, 30000));
    runEventLoop(1500);
    hang(true);
    runEventLoop(7000);
    hang(false);
    ASSERT_TRUE(finish(60000)) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("finished\n"));

    const QStringList boxes = dialogs();
    // The stall, and in its place, once the disk answers, that it does.
    ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].contains("has not answered for 5 seconds")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(path)) << "the notice names the file";
    EXPECT_EQ(boxes[1], "The disk holding " + path +
                            " answers again; the frames that waited for it are going into the file.");
    // Frames wait for the disk, and every one is stored: none of them is
    // a stretch not stored.
    EXPECT_EQ(events(), QStringList({"run-started", "disk-stalled", "disk-back", "run-stopped", "file-finished"}))
        << events().join(' ').toStdString();
    EXPECT_TRUE(errors.contains("zemrak: event disk-stalled: noted disk-stalled\n")) << errors.toStdString();

    const qint64 ticks = value("ticks");
    EXPECT_GE(ticks, runMs / 250 * 8 / 10) << "ticks went on while the disk hung";
    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(qint64(video.frames.size()), ticks) << "every tick's frame is in the file";
    EXPECT_EQ(video.indexedFrames, ticks);
    EXPECT_EQ(readAviStructure(path).error, "");
}

TEST_F(HungDisk, ADiskThatNeverAnswersAgainLetsAFirstSigtermEndTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(start(0, 3000));
    runEventLoop(1200);
    const qint64 indexedBefore = readVideoFile(path, Reading::HeaderOnly).indexedFrames;
    hang(true);
    runEventLoop(2000);
    ASSERT_TRUE(signalChild(child, SIGTERM)) << output.toStdString();
    // The window closes at once and the file gets its wait, then the
    // program ends as a kill would end it.
    ASSERT_TRUE(finish(60000)) << "the first SIGTERM ends the program " << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_TRUE(output.contains("unfinished\n")) << output.toStdString();
    EXPECT_GE(value("ticks"), 8) << "ticks went on while the disk hung";

    hang(false);
    const AviStructure structure = readAviStructure(path);
    EXPECT_EQ(structure.error, "");
    EXPECT_GE(structure.indexedFrames, indexedBefore) << "the frames up to the last checkpoint are there";
    EXPECT_EQ(readVideoFile(path).error, "");
}

TEST_F(HungDisk, FramesThatFindNoRoomInMemoryAreCountedAndTheCountIsTold)
{
    // 4K uncompressed: some 25 MB a frame, so the memory allowed fills in a
    // few seconds of hang.
    CaptureSettings store = CaptureSettings::load(folder.filePath("config/zemrak/capture.ini"));
    store.setEncoder({VideoCodec::Uncompressed, 0, 0, 15, 3});
    store.setCamera("test-pattern", {VideoFormat{V4L2_PIX_FMT_RGB24, 3840, 2160, 30}, {}});
    ASSERT_TRUE(store.save(nullptr));

    constexpr int runMs = 9000;
    ASSERT_NO_FATAL_FAILURE(start(runMs, 60000));
    runEventLoop(1000);
    hang(true);
    runEventLoop(6000);
    hang(false);
    ASSERT_TRUE(finish(120000)) << output.toStdString();
    EXPECT_TRUE(output.contains("finished\n")) << output.toStdString();

    const QStringList boxes = dialogs();
    const auto told = [&](const char *text) {
        return std::count_if(boxes.begin(), boxes.end(), [&](const QString &b) { return b.contains(text); });
    };
    EXPECT_EQ(told("Frames are not being stored in"), 1) << boxes.join('\n').toStdString();
    EXPECT_EQ(told("were not stored"), 1) << boxes.join('\n').toStdString();
    const QRegularExpressionMatch count =
        QRegularExpression("(\\d+) of the (\\d+) frames asked for were not stored in .*: the disk was too far behind")
            .match(boxes.join('\n'));
    ASSERT_TRUE(count.hasMatch()) << boxes.join('\n').toStdString();
    const qint64 notStored = count.captured(1).toLongLong();
    EXPECT_GT(notStored, 0);

    const AviStructure structure = readAviStructure(path);
    EXPECT_EQ(structure.error, "");
    EXPECT_EQ(structure.indexedFrames + notStored, value("ticks")) << "every tick is stored or counted";
    EXPECT_EQ(count.captured(2).toLongLong(), value("ticks")) << "the frames asked for are the ticks";
}

namespace {

volatile std::sig_atomic_t terminations = 0;

} // namespace

// A child that never starts fails the test there and then, and nothing else
// is signalled: not this process, nor the rest of its group (the whole test
// run).
TEST_F(HungDisk, AChildThatNeverStartsFailsTheTestAndSignalsNoOne)
{
    program = folder.filePath("no-such-child");
    struct sigaction counting = {}, previous = {};
    counting.sa_handler = [](int) { terminations = 1; };
    ASSERT_EQ(sigaction(SIGTERM, &counting, &previous), 0);

    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        [&] {
            ASSERT_NO_FATAL_FAILURE(start(0, 3000));
            ASSERT_TRUE(signalChild(child, SIGTERM));
        }();
    }
    // A test that went on all the same signals nobody either.
    EXPECT_FALSE(signalChild(child, SIGTERM));
    runEventLoop(100);
    sigaction(SIGTERM, &previous, nullptr);

    EXPECT_EQ(terminations, 0) << "SIGTERM reached this process";
    ASSERT_GE(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("started"), std::string::npos)
        << failures.GetTestPartResult(0).message();
}
