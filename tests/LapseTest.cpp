// zemrak-lapse, the time lapse with no window: its command line, its
// schedule's forms, and the real program run with no display at all, its
// files read back by ffprobe and libavformat.

#include "capture/service/CaptureSettings.h"
#include "lapse/LapseOptions.h"
#include "lapse/ScheduleSpec.h"
#include "tests/support/Helpers.h"
#include "tests/support/LapseRuns.h"
#include "tests/support/StampReading.h"
#include "tests/support/VideoFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Counts the frames ffprobe really decodes, not the count a header claims. A missing count turns
// into 0, so a file without frames gives 0. Anything ffprobe prints on standard error fails the
// calling test, but the count is still returned.
qint64 framesRead(const QString &path)
{
    const QJsonObject stream = probeVideoFile(path);
    EXPECT_EQ(stream.value(QStringLiteral("stderr")).toString(), QString()) << qPrintable(path);
    return stream.value(QStringLiteral("nb_read_frames")).toString().toLongLong();
}

// Drops the date, so a window built from two moments may pass midnight: at 23:30, an hour each way
// gives 22:30:00-00:30:00, a form the schedule parser takes.
QString clock(const QDateTime &moment) { return moment.toString(QStringLiteral("HH:mm:ss")); }

} // namespace

// Options are given both as two arguments and joined by "=", since the parser must take either
// form. What isn't given stays unset, which differs from being set to nothing.
TEST(LapseOptions, EachOptionTakesItsValueAndTheRestIsLeftToTheSettings)
{
    using namespace std::chrono_literals;
    const auto parsed = [](const QStringList &arguments) {
        const ParsedOptions result = parseLapseOptions(arguments);
        // The message may ask for the QString only because gtest evaluates it on failure, when the
        // variant holds the problem; on success the same std::get would throw.
        EXPECT_TRUE(std::holds_alternative<LapseOptions>(result)) << qPrintable(std::get<QString>(result));
        // After a refusal the caller gets empty options, so the test goes on to failed comparisons
        // instead of ending in an exception.
        return std::holds_alternative<LapseOptions>(result) ? std::get<LapseOptions>(result) : LapseOptions{};
    };
    // Kept as the baseline for the whole test: the later checks on copying, splitting and events
    // read it again.
    const LapseOptions none = parsed({});
    EXPECT_FALSE(none.camera || none.interval || none.frames || none.durationSeconds || none.schedule || none.output);

    const LapseOptions all = parsed({"--camera", "/dev/video2", "--interval=0.25", "--frames", "500", "--duration",
                                     "3600", "--schedule", "07:00-19:00", "--output=/srv/lapse.mp4"});
    EXPECT_EQ(all.camera, "/dev/video2");
    // Seconds may have a fraction and are kept as milliseconds: 0.25 becomes 250.
    EXPECT_EQ(all.interval, 250ms);
    EXPECT_EQ(all.frames, 500);
    EXPECT_EQ(all.durationSeconds, 3600);
    // The next line dereferences the optional, so an unset schedule has to end the test here.
    ASSERT_TRUE(all.schedule);
    EXPECT_EQ(all.schedule->daily.size(), 1u);
    EXPECT_EQ(all.output, "/srv/lapse.mp4");
    const LapseOptions copies = parsed({"--copy-to", "nas:captures/yard", "--split=hourly", "--delete-after-copy"});
    EXPECT_EQ(copies.copyTo, "nas:captures/yard");
    EXPECT_EQ(copies.split, FileSplit::Hourly);
    EXPECT_TRUE(copies.deleteAfterCopy);
    EXPECT_FALSE(none.copyTo || none.split || none.deleteAfterCopy);
    // An absolute path is taken as well as a remote with a colon; a bare word such as "captures"
    // is refused in the next test.
    EXPECT_EQ(parsed({"--copy-to", "/mnt/nas/yard"}).copyTo, "/mnt/nas/yard");
    // The longest interval allowed, one day; 86401 is among the refused values below.
    EXPECT_EQ(parsed({"--interval", "86400"}).interval, 86400s);
    EXPECT_TRUE(parsed({"--list-cameras"}).listCameras);
    const LapseOptions page = parsed({"--http", "0.0.0.0:8080", "--password-file", "/etc/zemrak/pw"});
    ASSERT_TRUE(page.http);
    EXPECT_EQ(page.http->text(), "0.0.0.0:8080");
    EXPECT_EQ(page.passwordFile, "/etc/zemrak/pw");
    // Spaces around the command are trimmed, while its quotes and its variable stay as typed: the
    // parser expands nothing.
    EXPECT_EQ(parsed({"--on-event", " logger \"$ZEMRAK_EVENT\" "}).onEvent, "logger \"$ZEMRAK_EVENT\"");
    // An optional without a value compares unequal to any string, so this also proves that the
    // option counts as given.
    EXPECT_EQ(parsed({"--on-event="}).onEvent, "") << "none for this run, whatever the store says";
    EXPECT_FALSE(none.onEvent);
}

TEST(LapseOptions, WhatCannotBeUsedIsSaidByName)
{
    // One refused command line and a part of the message it must give. Only a part is compared, so
    // the rest of the wording may change without breaking the test.
    struct Case {
        QStringList arguments;
        const char *said;
    };
    // Several values sit just outside a limit: 86401 is one second too long, and 0.0001 s is a
    // tenth of a millisecond, below the finest step. "nan" is here because number parsers commonly
    // accept it, though it is no usable interval.
    const Case cases[] = {
        {{"--interval"}, "--interval needs a value"},
        {{"--interval", "0"}, "--interval takes seconds above 0"},
        {{"--interval", "-5"}, "--interval takes seconds above 0"},
        {{"--interval", "ten"}, "--interval takes seconds above 0"},
        {{"--interval", "86401"}, "at most 86400"},
        {{"--interval", "0.0001"}, "shorter than a millisecond"},
        {{"--interval", "nan"}, "--interval takes seconds"},
        {{"--frames", "0"}, "--frames takes a whole number above 0"},
        {{"--frames", "2.5"}, "--frames takes a whole number"},
        {{"--duration", "1h"}, "--duration takes whole seconds"},
        {{"--schedule", "7-19"}, "--schedule: \"7-19\" is not a window"},
        {{"--output="}, "--output needs a file name"},
        {{"--camera", " "}, "--camera needs a camera"},
        {{"--list-cameras=yes"}, "--list-cameras takes no value"},
        {{"--fps", "5"}, "--fps is not an option"},
        {{"60"}, "\"60\" is not an option"},
        {{"-i", "60"}, "\"-i\" is not an option"},
        {{"--"}, "\"--\" is not an option"},
        {{"--copy-to", "captures"}, "--copy-to captures names no remote"},
        {{"--copy-to", "-nas:captures"}, "--copy-to -nas:captures begins with \"-\""},
        {{"--copy-to="}, "--copy-to needs a place to copy to"},
        {{"--split", "weekly"}, "--split takes daily, hourly or never, not \"weekly\""},
        {{"--split="}, "--split takes daily, hourly or never"},
        {{"--delete-after-copy=1"}, "--delete-after-copy takes no value"},
        {{"--http", "8080"}, "--http: \"8080\" is not ADDRESS:PORT"},
        {{"--http", "pi.local:8080"}, "is not an IP address"},
        {{"--password-file", "/tmp/pw"}, "goes with --http"},
        {{"--on-event", "echo one\necho two"}, "--on-event takes a command of one line"},
        {{"--on-event"}, "--on-event needs a value: --on-event COMMAND"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ParsedOptions result = parseLapseOptions(c.arguments);
        // Has to be an ASSERT, because the next line takes the message out of the variant and
        // would throw if the options had been accepted. It also ends the loop, so later cases
        // don't run after such a failure.
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_TRUE(std::get<QString>(result).contains(QLatin1String(c.said))) << qPrintable(std::get<QString>(result));
    }
}

TEST(LapseSchedule, EachFormGivesItsWindows)
{
    // A problem is reported with the text that caused it, but the schedule is returned all the
    // same; the size checks in the callers then stop the test before anything is indexed.
    const auto spec = [](const char *text) {
        const ScheduleSpec result = parseScheduleSpec(QString::fromUtf8(text));
        EXPECT_EQ(result.problem, QString()) << text;
        return result.schedule;
    };
    // Days are bits with Monday lowest, so Saturday is 0x20, Sunday 0x40 and the two together
    // 0x60.
    const Weekdays monToFri = workingDays, weekend = 0x60;

    // The second window ends at an earlier clock time than it begins, so it runs past midnight.
    // Its days belong to it alone: the first window names none and gets every day.
    Schedule two = spec("07:00-09:00, 22:00:30-02:00:15 Mon-Fri");
    ASSERT_EQ(two.daily.size(), 2u);
    EXPECT_EQ(two.daily[0], (DailyWindow{QTime(7, 0), QTime(9, 0), everyDay}));
    EXPECT_EQ(two.daily[1], (DailyWindow{QTime(22, 0, 30), QTime(2, 0, 15), monToFri}));

    // A list of days goes on past its comma; a range may go round the weekend.
    Schedule listed = spec("08:00-18:00 Sat,Sun, 9:30-10:00 Fri-Mon");
    ASSERT_EQ(listed.daily.size(), 2u);
    EXPECT_EQ(listed.daily[0].days, weekend);
    // Fri-Mon wraps round the end of the week: Friday 0x10, Saturday 0x20, Sunday 0x40 and Monday
    // 0x01 make 0x71.
    EXPECT_EQ(listed.daily[1].days, Weekdays(0x10 | 0x20 | 0x40 | 0x01));

    // Five parts but four windows: "at" gives the place the sun is reckoned for and adds no window
    // of its own.
    Schedule sun = spec("daylight, daylight +10 -15 Mon-Fri, above -6 Sat, below -12.5, at 52.52 13.405");
    ASSERT_EQ(sun.sun.size(), 4u);
    // Daylight without offsets has both at 0. The comparison takes in every field given here, so
    // the altitude of -6 must be set even though the text doesn't mention it.
    EXPECT_EQ(sun.sun[0], (SunWindow{SunWindow::Kind::Daylight, 0, 0, -6.0, everyDay}));
    EXPECT_EQ(sun.sun[1], (SunWindow{SunWindow::Kind::Daylight, 10, -15, -6.0, monToFri}));
    EXPECT_EQ(sun.sun[2].kind, SunWindow::Kind::Above);
    EXPECT_EQ(sun.sun[2].altitude, -6.0);
    EXPECT_EQ(sun.sun[2].days, Weekdays(0x20));
    EXPECT_EQ(sun.sun[3].kind, SunWindow::Kind::Below);
    EXPECT_EQ(sun.sun[3].altitude, -12.5);
    EXPECT_EQ(sun.place, (Place{52.52, 13.405}));
}

TEST(LapseSchedule, WhatIsNotAWindowIsRefusedWhole)
{
    // Each text breaks one rule: an hour past 23, days listed without a comma, an empty part
    // between commas, one offset where two are needed, a fraction in an offset, an altitude or
    // latitude beyond 90, half a place. The last is a correct place, refused because it opens no
    // window.
    const char *const refused[] = {
        "",           "07:00",          "25:00-26:00",          "07:00-19:00 Someday", "07:00-19:00 Mon Tue",
        "Mon",        "07:00-19:00, Mon", "07:00-19:00,, 08:00-09:00", "daylight +10",  "daylight 10 -10.5",
        "above",      "above 95",       "below x",              "at 52.5",             "at 91 0",
        "at 52.52 13.405",
    };
    for (const char *text : refused) {
        const ScheduleSpec result = parseScheduleSpec(QString::fromUtf8(text));
        EXPECT_NE(result.problem, QString()) << '"' << text << '"';
        // Nothing may be kept from the good parts: "07:00-19:00, Mon" begins with a valid window,
        // and still the schedule must come back with none.
        EXPECT_FALSE(result.schedule.hasWindows()) << '"' << text << '"';
    }
}

TEST(LapseProgram, ABadCommandLineOrSetupEndsWithStatusTwoAndSaysWhy)
{
    QTemporaryDir folder;
    struct Case {
        QStringList arguments;
        const char *said;
    };
    // The first two fail while the options are parsed. The others parse well and fail when the run
    // is set up, yet must end the same way. The output path lies under /proc because no folder can
    // be made there, even by root.
    const Case cases[] = {
        {{"--interval", "0"}, "--interval takes seconds above 0"},
        {{"--bogus"}, "--bogus is not an option"},
        {{"--camera", "test-pattern", "--schedule", "daylight"}, "the sun's windows need the place"},
        {{"--camera", "7", "--interval", "1"}, "There is no camera 7"},
        {{"--camera", "test-pattern", "--interval", "1", "--output", "/proc/no/such/folder/x.avi"},
         "--output /proc/no/such/folder/x.avi: no file can be made there"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Ended ended = runLapse(folder, c.arguments);
        // Checked apart from the status, since a process ended by a signal has no meaningful exit
        // code.
        EXPECT_FALSE(ended.crashed);
        EXPECT_EQ(ended.status, 2);
        EXPECT_TRUE(ended.err.contains(QLatin1String(c.said))) << qPrintable(ended.err);
        EXPECT_TRUE(ended.err.startsWith(QLatin1String("zemrak-lapse: "))) << qPrintable(ended.err);
    }

    // A window's interval of 0 takes frames only at Snap: there is none here.
    QDir().mkpath(folder.filePath("config"));
    // Written only after the loop, so the cases above run without these settings.
    QFile ini(folder.filePath("config/ZEMRAK.INI"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[INTERVAL]\nMSEC=0\nSEC=0\nMINS=0\nHOUR=0\n");
    ini.close();
    // No --interval is given, so the zeros in the store decide. The camera is valid, which leaves
    // the interval as the reason for the refusal.
    const Ended snapOnly = runLapse(folder, {"--camera", "test-pattern"});
    EXPECT_EQ(snapOnly.status, 2);
    EXPECT_TRUE(snapOnly.err.contains("give one with --interval SECONDS")) << qPrintable(snapOnly.err);
}

TEST(LapseProgram, TakesATimeLapseWithNoDisplayWithTheStoresCompressorAndTimeStamp)
{
    ASSERT_TRUE(haveTesseract()) << "tesseract is missing: scripts/install-deps installs it";
    struct Case {
        const char *file;
        const char *codec; // the store's key
        const char *probed;
    };
    // The file name's ending picks the container and the store picks the codec. The store and
    // ffprobe name Motion JPEG differently, "mjpg" and "mjpeg", hence two columns.
    const Case cases[] = {
        {"lapse.mp4", "h264", "h264"},
        {"lapse.avi", "mjpg", "mjpeg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir folder;
        ASSERT_TRUE(writeStore(folder, QStringLiteral("[Service]\nCodec=%1\nTimeStamp=1\n").arg(QLatin1String(c.codec))));
        const QString path = folder.filePath(QLatin1String(c.file));
        // Taken before the program starts, as the lower bound for the time stamp read back at the
        // end.
        const QDateTime before = QDateTime::currentDateTime();
        const Ended ended =
            runLapse(folder, {"--camera", "test-pattern", "--interval", "0.25", "--frames", "3", "--output", path});
        ASSERT_FALSE(ended.crashed) << qPrintable(ended.err);
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.out + ended.err);
        EXPECT_EQ(ended.err, QString()) << "nothing but the run's own lines";
        EXPECT_TRUE(ended.out.contains(QStringLiteral("Stopped (3 frames taken)"))) << qPrintable(ended.out);
        EXPECT_TRUE(ended.out.contains(QStringLiteral("%1 is finished.").arg(path))) << qPrintable(ended.out);
        // Plain lines, for a journal: no escape, no carriage return.
        EXPECT_FALSE(ended.out.contains(QRegularExpression(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f]"))));

        const QJsonObject stream = probeVideoFile(path);
        EXPECT_EQ(stream.value("codec_name").toString(), QLatin1String(c.probed));
        EXPECT_EQ(stream.value("nb_read_frames").toString(), "3");
        EXPECT_EQ(stream.value("stderr").toString(), QString());
        const VideoFile video = readVideoFile(path);
        // Stops here on a wrong count, because the stamp is read from the last frame and back() on
        // an empty vector is undefined.
        ASSERT_EQ(video.frames.size(), 3u) << qPrintable(video.error);
        // Each frame says when it was taken, to the second.
        const Stamp stamp = readStamp(video.frames.back(), stampBox(video.frames.back()));
        const QDateTime stamped = QDateTime::fromString(stamp.text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Text misread by the character recognition doesn't parse as a date, and fails here with
        // what was read.
        ASSERT_TRUE(stamped.isValid()) << "read \"" << qPrintable(stamp.text) << '"';
        EXPECT_GE(stamped.secsTo(QDateTime::currentDateTime()), 0) << qPrintable(stamp.text);
        // The stamp has whole seconds only, so it can lie up to a second before the start: a run
        // begun at 12:00:00.9 may stamp its first frame 12:00:00. The -1 allows for that.
        EXPECT_GE(before.secsTo(stamped), -1) << qPrintable(stamp.text);
    }
}

TEST(LapseProgram, ASignalFinishesTheFileWithEveryFrameTakenAndEndsWithStatusZero)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        QTemporaryDir folder;
        const QString path = folder.filePath("signalled.avi");
        QProcess lapse;
        lapse.setProcessEnvironment(headless(folder));
        // With neither --frames nor --duration the run has no end of its own, so only the signal
        // can finish it.
        lapse.start(QStringLiteral(ZEMRAK_LAPSE), {"--camera", "test-pattern", "--interval", "0.25", "--output", path});
        // A few frames in, and then told to end.
        ASSERT_TRUE(waitFor([&] { return QFileInfo(path).size() > 60000; }, 30000)) << "no frames came";
        // Sent while frames are still being taken, so the file has to be finished from the middle
        // of a run.
        ASSERT_TRUE(signalChild(lapse, signal));
        ASSERT_TRUE(lapse.waitForFinished(60000));
        EXPECT_EQ(lapse.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lapse.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(lapse.readAllStandardOutput());
        // How many frames fit in before the signal depends on the machine, so the program's own
        // count is taken from its output and compared with the file.
        const QRegularExpressionMatch taken =
            QRegularExpression(QStringLiteral("Stopped \\(asked to end\\) after (\\d+) frames taken")).match(out);
        ASSERT_TRUE(taken.hasMatch()) << qPrintable(out);
        EXPECT_TRUE(out.contains(QStringLiteral("%1 is finished.").arg(path))) << qPrintable(out);
        // Whole: every frame taken is in the file, and its index says so.
        EXPECT_EQ(framesRead(path), taken.captured(1).toLongLong());
        // Reads only the header this time: a count left behind at the last checkpoint would differ
        // from the frames taken, even if all of them could be decoded.
        const VideoFile header = readVideoFile(path, Reading::HeaderOnly);
        EXPECT_EQ(header.headerFrames, taken.captured(1).toLongLong());
    }
}

TEST(LapseProgram, ASecondRunCarriesOnTheFileAKillLeftUnfinished)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("week.avi");
    const QString killed = folder.filePath("killed.avi");
    QProcess first;
    first.setProcessEnvironment(headless(folder));
    first.start(QStringLiteral(ZEMRAK_LAPSE), {"--camera", "test-pattern", "--interval", "0.25", "--output", path});
    // Killed once a checkpoint holds a few frames.
    ASSERT_TRUE(waitFor([&] { return probeVideoFile(path)["nb_read_frames"].toString().toInt() >= 3; }, 30000));
    // SIGKILL can't be caught, so the program gets no chance to finish the file as it does on
    // SIGTERM.
    ASSERT_TRUE(signalChild(first, SIGKILL));
    ASSERT_TRUE(first.waitForFinished(60000));
    // The second run writes into the same path, so the state at the kill is kept in a copy to
    // compare with.
    ASSERT_TRUE(QFile::copy(path, killed));
    // The inode tells whether the path still leads to the same file; a new file put in its place
    // under the same name would have another number.
    const auto inodeOf = [](const QString &file) {
        struct stat st{};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t inode = inodeOf(path);
    const std::vector<QImage> before = readVideoFile(killed).frames;
    ASSERT_GE(before.size(), 3u);

    QProcess second;
    second.setProcessEnvironment(headless(folder));
    second.start(QStringLiteral(ZEMRAK_LAPSE),
                 {"--camera", "test-pattern", "--interval", "0.25", "--frames", "3", "--output", path});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(inodeOf(path), inode) << "the second run went into another file";
    EXPECT_FALSE(QFile::exists(folder.filePath("week-1.avi"))) << "the unfinished file was set aside";
    const VideoFile after = readVideoFile(path);
    ASSERT_EQ(after.error, "");
    // --frames counts the second run's own frames, not those already in the file: if the kill left
    // 4, there must be 7.
    ASSERT_EQ(after.frames.size(), before.size() + 3);
    // A difference of exactly 0 is asked for, even though the frames are compressed: the old ones
    // must stay as they were, not be decoded and encoded again.
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(meanDifference(after.frames[i], before[i]), 0) << "frame " << i << " of the first run changed";
    EXPECT_EQ(framesRead(path), qint64(before.size() + 3));
}

TEST(LapseProgram, TakesFramesOnlyInsideItsScheduleWindow)
{
    // Read once for both blocks. The windows' edges are an hour or more away, so the time the runs
    // take can't carry them across one.
    const QDateTime now = QDateTime::currentDateTime();
    {
        SCOPED_TRACE("a window open now, for an hour each way");
        QTemporaryDir folder;
        const QString path = folder.filePath("open.avi");
        // The hour on each side keeps the window open for the whole run, whatever the time of day,
        // midnight included.
        const QString window = clock(now.addSecs(-3600)) + u'-' + clock(now.addSecs(3600));
        const Ended ended = runLapse(folder, {"--camera", "test-pattern", "--interval", "0.25", "--frames", "2",
                                              "--schedule", window, "--output", path});
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.out + ended.err);
        EXPECT_FALSE(ended.out.contains("Not recording")) << qPrintable(ended.out);
        EXPECT_EQ(framesRead(path), 2);
    }
    {
        SCOPED_TRACE("a window that opens in two hours");
        QTemporaryDir folder;
        const QString path = folder.filePath("shut.avi");
        const QDateTime opens = now.addSecs(7200);
        const QString window = clock(opens) + u'-' + clock(now.addSecs(3 * 3600));
        // --duration ends this run after 2 seconds. With --frames it would wait two hours for its
        // first frame.
        const Ended ended = runLapse(folder, {"--camera", "test-pattern", "--interval", "0.25", "--duration", "2",
                                              "--schedule", window, "--output", path});
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.out + ended.err);
        EXPECT_TRUE(ended.out.contains(QStringLiteral("Not recording: waiting until %1")
                                           .arg(opens.toString(QStringLiteral("HH:mm")))))
            << qPrintable(ended.out);
        EXPECT_TRUE(ended.out.contains("after 0 frames taken")) << qPrintable(ended.out);
        // The run must still leave a file that ffprobe reads without complaint, though no frame
        // was taken.
        EXPECT_EQ(framesRead(path), 0);
    }
}

// The command for each event: the command line's in place of the store's,
// what it prints on standard error marked with its event.
TEST(LapseProgram, RunsTheCommandForEachEventTheCommandLinesOverTheStores)
{
    // With true, the option and the store each name a command and the option must win; with false,
    // only the store has one, and it must run.
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "--on-event" : "the store's");
        QTemporaryDir folder;
        const QString seen = folder.filePath("seen");
        // Appends one line per event to a file, which shows both which events came and their
        // order. The echo goes to standard output, to show that the program passes it on to its
        // own standard error.
        const QString command = "printf '%s\\n' \"$ZEMRAK_EVENT\" >> '" + seen + "'; echo \"noted $ZEMRAK_EVENT\"";
        // When the option is given, the store gets a different command that leaves a file behind,
        // so a run of the wrong one can be seen.
        writeStore(folder, "[Events]\nCommand=" + (given ? QStringLiteral("touch '%1'").arg(folder.filePath("store")) : command) + "\n");
        QStringList arguments{"--camera", "test-pattern", "--interval", "0.25", "--frames", "2", "--output",
                              folder.filePath("run.avi")};
        if (given)
            arguments << "--on-event" << command;
        const Ended ended = runLapse(folder, arguments);
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.out + ended.err);
        QFile file(seen);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(ended.out + ended.err);
        // Four frames a second may be near this machine's disk's floor.
        EXPECT_EQ(QString::fromUtf8(file.readAll()).remove("disk-near-floor\n"), "run-started\nrun-stopped\nfile-finished\n");
        EXPECT_TRUE(ended.err.contains("zemrak-lapse: event file-finished: noted file-finished\n")) << qPrintable(ended.err);
        EXPECT_FALSE(QFile::exists(folder.filePath("store"))) << "the store's command ran";
    }
}
