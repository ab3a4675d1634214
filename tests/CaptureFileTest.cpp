// A new capture and whatever stood at its name before: kept as it was, never
// followed, written through or truncated; and the file readable by every
// player from its first frame.

#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/avi/SetAside.h"
#include "tests/support/AviStructure.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every entry of a folder, hidden ones, links, FIFOs and devices too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What an entry is, seen without following a link, and what a regular file holds.
struct Look {
    mode_t mode = 0;
    ino_t inode = 0;
    dev_t device = 0;
    QString linkTarget;
    QByteArray contents;
    bool operator==(const Look &) const = default;
};

Look look(const QString &path)
{
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return {};
    return {entry.st_mode, entry.st_ino, entry.st_rdev, QFileInfo(path).symLinkTarget(),
            S_ISREG(entry.st_mode) ? fileContents(path) : QByteArray()};
}

bool makeDevice(const QString &path)
{
    // The null device's numbers, on a node of our own.
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Another program writing the file at path, as a copy of ours does: a child
// process holding a write lock over all of it on an open file description
// of its own, until this goes away.
class LockHolder {
public:
    explicit LockHolder(const QString &path)
    {
        int told[2], release[2];
        if (::pipe(told) != 0 || ::pipe(release) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(told[0]);
            ::close(release[1]);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            const char held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
            char end;
            if (::write(told[1], &held, 1) == 1)
                while (::read(release[0], &end, 1) > 0) {
                }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 'n';
        m_holding = m_child > 0 && ::read(told[0], &held, 1) == 1 && held == 'y';
        ::close(told[0]);
    }
    ~LockHolder()
    {
        ::close(m_release);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_holding = false;
};

// What a Start that kept the file at path as aside tells the user.
QString keptNotice(const QString &path, const QString &aside)
{
    return "The file already at " + path + " is kept as " + aside + "; this capture goes into a new " +
           QFileInfo(path).fileName() + ".";
}

// What was told since so many boxes and notices were shown.
QStringList toldSince(const ModalAnswers &answers, size_t from)
{
    QStringList texts;
    for (size_t i = from; i < answers.shown().size(); ++i)
        texts << answers.shown()[i].text;
    return texts;
}

// A capture of a few frames, to stand at a name before a new one.
QByteArray anOldCapture(const QString &path, int frames)
{
    QString error;
    auto capture = CaptureFile::open(path, {VideoCodec::MotionJpeg, 160, 120, 15, 3}, &error);
    EXPECT_TRUE(capture) << error.toStdString();
    for (const Frame &frame : patternFrames(frames, 160, 120))
        EXPECT_TRUE(capture->addFrame(frame, &error)) << error.toStdString();
    EXPECT_TRUE(capture->close(&error)) << error.toStdString();
    return fileContents(path);
}

struct NewCapture : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    QString path = folder.filePath("capture.avi");
    ModalAnswers answers;
    TForm1 form;

    void SetUp() override
    {
        form.show();
        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    }
};

} // namespace

TEST_F(NewCapture, RunsInARowEachKeepTheirFileAndFrames)
{
    setIntervalMs(form, 250);
    std::vector<int> counted;
    for (int run = 0; run < 3; ++run) {
        form.SpeedButton1->performClick();
        ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 2 + run; }));
        counted.push_back(form.FrameCount);
        form.SpeedButton2->performClick();
    }
    runEventLoop(20); // for the notices, which come once the handler is done
    EXPECT_EQ(entries(folder.path()), QStringList({"capture-1.avi", "capture-2.avi", "capture.avi"}));
    // Numbered in the order they were made, the newest under the chosen name.
    const QString files[] = {folder.filePath("capture-1.avi"), folder.filePath("capture-2.avi"), path};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const VideoFile video = readVideoFile(files[run]);
        EXPECT_EQ(video.error, "");
        EXPECT_EQ(video.headerFrames, counted[size_t(run)]);
        EXPECT_EQ(video.frames.size(), size_t(counted[size_t(run)]));
    }
    // The second and third Start each say where the file before went.
    EXPECT_EQ(toldSince(answers, 0), QStringList({keptNotice(path, folder.filePath("capture-1.avi")),
                                                  keptNotice(path, folder.filePath("capture-2.avi"))}));
}

// Where Start puts the file that stood at the name is told at once, and the
// picture's tooltip says it for as long as the run goes on; a Start whose
// file then cannot be made says it too, beside why.
TEST_F(NewCapture, AStartThatKeepsAnOldFileSaysWhereItWent)
{
    const QString aside = folder.filePath("capture-1.avi");
    const QByteArray old = anOldCapture(path, 3);
    setIntervalMs(form, 0);
    form.SpeedButton1->performClick();
    form.SpeedButton4->performClick();
    EXPECT_TRUE(waitFor([&] { return !answers.shown().empty(); }));
    EXPECT_EQ(toldSince(answers, 0), QStringList{keptNotice(path, aside)});
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), form.CaptureWindow->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.CaptureWindow, &help);
    EXPECT_TRUE(QToolTip::text().split('\n').contains("The file there before is kept as " + aside))
        << QToolTip::text().toStdString();
    form.SpeedButton2->performClick();
    EXPECT_EQ(fileContents(aside), old);

    // No room for even the new file's header, once the old one is put aside.
    const QString second = folder.filePath("capture-2.avi");
    const size_t told = answers.shown().size();
    {
        FileSizeLimit full(64);
        form.SpeedButton1->performClick();
        form.CaptureWindow->session().drainCapture();
        form.SpeedButton2->performClick();
    }
    runEventLoop(20);
    EXPECT_EQ(toldSince(answers, told), QStringList{"Cannot create the capture file " + path +
                                                    ": File too large. The file that was there is kept as " +
                                                    second + "."});
    EXPECT_EQ(readVideoFile(second).frames.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Something appears at the chosen name between the choice and Start.
TEST_F(NewCapture, WhatStandsAtTheNameIsKeptAsItWasOrRefused)
{
    const QString victim = folder.filePath("victim.txt");
    const QByteArray precious = "someone's work";
    const QString busy = "another program is writing it";
    const auto emptyFile = [&] { return QFile(path).open(QIODevice::WriteOnly); };
    const struct {
        const char *what;
        std::function<bool()> make;
        bool locked; // by another program, which goes on writing it
        QString refusal; // none when it is kept aside
    } cases[] = {
        {"a file", [&] { anOldCapture(path, 3); return true; }, false, {}},
        {"an empty file", emptyFile, false, {}},
        {"a link to another file", [&] { return QFile::link(victim, path); }, false, {}},
        {"a link that leads nowhere", [&] { return QFile::link(folder.filePath("nowhere.avi"), path); }, false, {}},
        {"another program's capture", [&] { anOldCapture(path, 3); return true; }, true, busy},
        // As another copy's is, from its create until its header is written.
        {"an empty file another program has just made", emptyFile, true, busy},
        {"a folder", [&] { return QDir().mkdir(path); }, false, "File exists"},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }, false, "File exists"},
        {"a socket", [&] { return makeSocket(path); }, false, "File exists"},
        {"a device node", [&] { return makeDevice(path); }, false, "File exists"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &entry : entries(folder.path()))
            QFileInfo(folder.filePath(entry)).isDir() ? QDir(folder.filePath(entry)).removeRecursively()
                                                      : QFile::remove(folder.filePath(entry));
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(precious);
        }
        if (!c.make()) {
            ASSERT_NE(::geteuid(), 0u) << "cannot make " << c.what;
            continue; // only root makes device nodes
        }
        std::optional<LockHolder> writer;
        if (c.locked) {
            ASSERT_TRUE(writer.emplace(path).holding());
        }
        const Look before = look(path);
        const size_t boxes = answers.shown().size();
        snapRun(form, 2);
        runEventLoop(20); // for the box, which comes once the handler is done

        EXPECT_EQ(fileContents(victim), precious);
        const QString aside = folder.filePath("capture-1.avi");
        if (!c.refusal.isEmpty()) {
            // Neither renamed, truncated nor deleted, and nothing new written.
            EXPECT_EQ(look(path), before);
            EXPECT_FALSE(QFileInfo::exists(aside));
            // The refusal, and at the end the frames it cost.
            ASSERT_EQ(answers.shown().size(), boxes + 2);
            EXPECT_EQ(answers.shown()[boxes].text, "Cannot create the capture file " + path + ": " + c.refusal);
            EXPECT_TRUE(answers.shown().back().text.startsWith("None of the 2 frames asked for went into "))
                << answers.shown().back().text.toStdString();
            continue;
        }
        EXPECT_EQ(toldSince(answers, boxes), QStringList{keptNotice(path, aside)});
        // The very same entry, renamed.
        EXPECT_EQ(look(aside), before) << "kept under the next free name";
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_EQ(readVideoFile(path).frames.size(), 2u);
    }
}

// The same for an .mp4 name, and for a codec an MP4 does not hold, which is
// refused before the name is touched.
TEST(NewMp4Capture, WhatStandsAtTheNameIsKeptAsItWasOrRefused)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    const QString path = folder.filePath("plant.mp4");
    const QString victim = folder.filePath("victim.txt");
    const QString busy = "another program is writing it";
    const auto oldCapture = [&] {
        QString error;
        auto capture = CaptureFile::open(path, {VideoCodec::MotionJpeg, 160, 120, 15, 3}, &error);
        for (const Frame &frame : patternFrames(3, 160, 120))
            capture->addFrame(frame, &error);
        return capture->close(&error);
    };
    const auto notForMp4 = [](const QString &codec) {
        return "an .mp4 file holds H.264 or Motion JPEG, not " + codec +
               ". Choose one of them in Video Compression, or a file name that ends in .avi";
    };
    const struct {
        const char *what;
        std::function<bool()> make;
        QString codec;
        bool locked;
        QString refusal; // none when it is kept aside
    } cases[] = {
        {"a file", oldCapture, "H.264", false, {}},
        {"a link to another file", [&] { return QFile::link(victim, path); }, "Motion JPEG", false, {}},
        {"another program's capture", oldCapture, "H.264", true, busy},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }, "H.264", false,
         "File exists"},
        {"a file, with Full Frames chosen", oldCapture, "Full Frames (Uncompressed)", false,
         notForMp4("Full Frames (Uncompressed)")},
        {"a file, with FFV1 chosen", oldCapture, "FFV1 (lossless)", false, notForMp4("FFV1 (lossless)")},
        {"a file, with Ut Video chosen", oldCapture, "Ut Video (lossless)", false, notForMp4("Ut Video (lossless)")},
    };
    ModalAnswers answers;
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &entry : entries(folder.path()))
            QFile::remove(folder.filePath(entry));
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("someone's work");
        }
        ASSERT_TRUE(c.make());
        std::optional<LockHolder> writer;
        if (c.locked) {
            ASSERT_TRUE(writer.emplace(path).holding());
        }
        useCodec(form, c.codec);
        const Look before = look(path);
        const size_t boxes = answers.shown().size();
        snapRun(form, 2);
        runEventLoop(20); // for the box, which comes once the handler is done

        EXPECT_EQ(fileContents(victim), "someone's work");
        const QString aside = folder.filePath("plant-1.mp4");
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(look(path), before);
            EXPECT_FALSE(QFileInfo::exists(aside));
            // The refusal, and at the end the frames it cost.
            ASSERT_EQ(answers.shown().size(), boxes + 2);
            EXPECT_EQ(answers.shown()[boxes].text, "Cannot create the capture file " + path + ": " + c.refusal);
            EXPECT_TRUE(answers.shown().back().text.startsWith("None of the 2 frames asked for went into "))
                << answers.shown().back().text.toStdString();
            continue;
        }
        // Besides, once and in the same notice, the word that phones and
        // browsers want H.264.
        QStringList told = toldSince(answers, boxes);
        for (QString &text : told)
            text.remove(QRegularExpression(" plant.mp4 will hold Motion JPEG, .*$"));
        EXPECT_EQ(told, QStringList{keptNotice(path, aside)});
        EXPECT_EQ(look(aside), before) << "kept under the next free name";
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        const QJsonObject probe = probeVideoFile(path);
        EXPECT_EQ(probe["stderr"].toString(), "");
        EXPECT_EQ(probe["nb_read_frames"].toString(), "2");
    }
}

// In a folder that anyone may write, another user makes the chosen name,
// not there yet, a link to a file of ours before we press Start.
TEST(SharedFolder, ALinkPlantedAtTheChosenNameRedirectsNothing)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir shared;
    QTemporaryDir mine;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString victim = mine.filePath("thesis.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("years of work");
    }
    const QString chosen = shared.filePath("capture.avi");
    ModalAnswers answers;
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(chosen).constData()), 1);

    // Root plants it as another user; anyone else as themselves.
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(1);
        ::_exit(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(chosen).constData()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo(chosen).isSymLink());

    snapRun(form, 2);
    EXPECT_EQ(fileContents(victim), "years of work");
    if (answers.shown().empty()) {
        // We may rename it (we own it, or we are root): the link is kept aside.
        EXPECT_EQ(QFileInfo(shared.filePath("capture-1.avi")).symLinkTarget(), victim);
        EXPECT_FALSE(QFileInfo(chosen).isSymLink());
        EXPECT_EQ(readVideoFile(chosen).frames.size(), 2u);
    } else {
        // Another's link we may not rename: refused, with the reason.
        EXPECT_TRUE(answers.shown()[0].text.contains("Operation not permitted")) << answers.shown()[0].text.toStdString();
        EXPECT_TRUE(QFileInfo(chosen).isSymLink());
    }
}

TEST(CaptureFileChoice, OnlyANameANewCaptureCouldTakeIsAccepted)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    ModalAnswers answers;
    TForm1 form;
    form.show();
    const QString longest = QString(251, u'n') + ".avi";
    const struct {
        const char *what;
        QString name;
        std::function<bool(const QString &)> make;
        bool accepted;
    } cases[] = {
        {"nothing yet", "new.avi", [](const QString &) { return true; }, true},
        {"a file", "old.avi", [](const QString &p) { return QFile(p).open(QIODevice::WriteOnly) && QFile(p).resize(9); }, true},
        {"a link", "link.avi", [&](const QString &p) { return QFile::link(folder.filePath("elsewhere"), p); }, true},
        {"a name of 255 bytes", longest, [](const QString &) { return true; }, true},
        {"a name of 256 bytes", "n" + longest, [](const QString &) { return true; }, false},
        {"a FIFO", "fifo.avi", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, false},
        {"a socket", "socket.avi", makeSocket, false},
        {"a device node", "device.avi", makeDevice, false},
        {"a folder", "folder.avi", [](const QString &p) { return QDir().mkdir(p); }, false},
        {"a missing folder", "missing/x.avi", [](const QString &) { return true; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(c.name);
        if (!c.make(path)) {
            ASSERT_NE(::geteuid(), 0u) << "cannot make " << c.what;
            continue;
        }
        const QStringList before = entries(folder.path());
        const Look was = look(path);
        EXPECT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()),
                  c.accepted ? 1 : 0);
        EXPECT_EQ(look(path), was) << "choosing touches nothing";
        EXPECT_EQ(entries(folder.path()), before);
    }
    EXPECT_TRUE(answers.shown().empty());
}

TEST(CaptureFileChoice, TheNumberedNameKeepsTheExtensionAndFitsAnyName)
{
    const struct {
        QString name;
        int n;
        QString kept;
    } cases[] = {
        {"capture.avi", 1, "capture-1.avi"},
        {"capture", 2, "capture-2"},
        {".avi", 1, ".avi-1"},
        {"day.one.avi", 12, "day.one-12.avi"},
        {QString(251, u'n') + ".avi", 1, QString(249, u'n') + "-1.avi"},
        // Cut between characters, never inside one.
        {QString(125, QChar(0xE9)) + "a.avi", 3, QString(124, QChar(0xE9)) + "-3.avi"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(numberedName(c.name, c.n), c.kept) << c.name.toStdString();
        EXPECT_LE(QFile::encodeName(numberedName(c.name, c.n)).size(), 255);
    }
}

TEST_F(NewCapture, ANameOfTheLongestLengthCapturesAndKeepsItsOldFileUnderAShorterName)
{
    // 255 bytes, with two-byte characters so that a cut could fall inside one.
    const QString name = folder.filePath(QString(125, QChar(0xE9)) + "a.avi");
    ASSERT_EQ(QFile::encodeName(QFileInfo(name).fileName()).size(), 255);
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(name).constData()), 1);
    snapRun(form, 1);
    snapRun(form, 2);
    EXPECT_TRUE(answers.shown().empty()) << answers.shown()[0].text.toStdString();
    EXPECT_EQ(readVideoFile(name).frames.size(), 2u);
    EXPECT_EQ(readVideoFile(folder.filePath(QString(124, QChar(0xE9)) + "-1.avi")).frames.size(), 1u);
    EXPECT_EQ(entries(folder.path()).size(), 2);
}

// A child starts a capture over an old one and is killed right after each
// change it makes to the disk in turn: the first rename, the new file's
// header and its sync while no name leads to it, its naming, the folder's
// sync, then the first frame's writes.
TEST(KilledStart, AtAnyStepLeavesTheOldCaptureWholeAndNothingStray)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir scratch;
    const QByteArray old = anOldCapture(scratch.filePath("old.avi"), 5);
    ASSERT_FALSE(old.isEmpty());
    for (int killAt = 1; killAt <= 12; ++killAt) {
        SCOPED_TRACE(killAt);
        QTemporaryDir folder;
        const QString path = folder.filePath("capture.avi");
        const QString aside = folder.filePath("capture-1.avi");
        ASSERT_TRUE(QFile::copy(scratch.filePath("old.avi"), path));
        QProcess child;
        child.start(QStringLiteral(ZEMRAK_CAPTURE_CHILD), {path, "60000", QString::number(killAt)});
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

        // The old capture is whole under one of the two names...
        const QStringList left = entries(folder.path());
        EXPECT_TRUE(left == QStringList({"capture.avi"}) || left == QStringList({"capture-1.avi"}) ||
                    left == QStringList({"capture-1.avi", "capture.avi"}))
            << left.join(' ').toStdString();
        const bool keptAside = left.contains("capture-1.avi");
        EXPECT_EQ(fileContents(keptAside ? aside : path), old);
        EXPECT_EQ(readVideoFile(keptAside ? aside : path).frames.size(), 5u);
        // ...and the new one, if it got a name, is empty or a capture players open.
        if (keptAside && QFileInfo::exists(path) && QFileInfo(path).size() > 0) {
            EXPECT_EQ(readAviStructure(path).error, "");
            EXPECT_EQ(readVideoFile(path, Reading::HeaderOnly).error, "");
        }
    }
}

// Killed a moment after Start took its first frame, long before a second
// has passed: the frame is in the index, which is all some readers look at.
TEST(KilledStart, AfterTheFirstFrameEveryReaderFindsIt)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    const QString path = folder.filePath("first.avi");
    QProcess child;
    child.start(QStringLiteral(ZEMRAK_CAPTURE_CHILD), {path, "60000"});
    ASSERT_TRUE(waitFor([&] { return child.canReadLine() && child.readLine() == "started\n"; }, 20000));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));

    const VideoFile video = readVideoFile(path);
    EXPECT_EQ(video.error, "");
    EXPECT_EQ(video.headerFrames, 1);
    EXPECT_EQ(video.indexedFrames, 1);
    EXPECT_EQ(video.frames.size(), 1u);
    EXPECT_EQ(readAviStructure(path).indexedFrames, 1);

    const QString gstreamer = QStandardPaths::findExecutable("gst-launch-1.0");
    if (gstreamer.isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 is missing (package gstreamer1.0-tools)";
    // GStreamer's AVI reader takes the frames the index lists and no others.
    QProcess gst;
    gst.start(gstreamer, {"-v", "filesrc", "location=" + path, "!", "avidemux", "!", "fakesink", "silent=false"});
    ASSERT_TRUE(gst.waitForFinished(20000));
    const QString output = QString::fromUtf8(gst.readAllStandardOutput() + gst.readAllStandardError());
    EXPECT_EQ(gst.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(output.count("chain   ******* (fakesink0:sink)"), 1) << output.toStdString();
}

// Two copies of the program pressing Start at one moment, with one capture
// name and one settings folder. However their creates fall, each keeps its
// frames in a file of its own, or the later one is told the name is taken
// and writes nothing; never does a file vanish under a copy still writing.
TEST(TwoCopies, OnOneCaptureNameNeitherLosesItsCapture)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir settings;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", settings.path());
    const int frames[] = {3, 4}; // unequal, so that a file tells whose it is
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        QTemporaryDir folder;
        const QString path = folder.filePath("capture.avi");
        QProcess children[2];
        for (int i = 0; i < 2; ++i) {
            children[i].setProcessEnvironment(environment);
            children[i].start(QStringLiteral(ZEMRAK_CAPTURE_CHILD),
                              {path, "50", "--frames", QString::number(frames[i])});
        }
        for (QProcess &child : children)
            ASSERT_TRUE(waitFor([&] { return child.canReadLine() && child.readLine() == "ready\n"; }, 20000));
        for (QProcess &child : children) {
            child.write("go\n");
            ASSERT_TRUE(child.waitForBytesWritten(5000)); // else it goes out only once the other has finished
        }
        std::vector<int> stored;
        QStringList boxes;
        for (QProcess &child : children) {
            ASSERT_TRUE(child.waitForFinished(20000));
            const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
            EXPECT_EQ(child.exitCode(), 0) << lines.join('\n').toStdString();
            for (const QString &line : lines) {
                if (line.startsWith("stored: "))
                    stored.push_back(line.mid(8).toInt());
                // The count of frames not stored at the end may come
                // before a copy ends, or not; the faults always do. A copy
                // that starts once the other has finished keeps its file,
                // and says so.
                if (line.startsWith("told: ") && !line.contains(" frames asked for ") &&
                    line.mid(6) != keptNotice(path, folder.filePath("capture-1.avi")))
                    boxes << line.mid(6);
            }
        }
        ASSERT_EQ(stored.size(), 2u) << boxes.join('\n').toStdString();

        // Every frame a copy says it stored is in a file every reader opens.
        std::vector<int> found;
        for (const QString &entry : entries(folder.path())) {
            const VideoFile video = readVideoFile(folder.filePath(entry));
            EXPECT_EQ(video.error, "") << entry.toStdString();
            EXPECT_EQ(readAviStructure(folder.filePath(entry)).error, "") << entry.toStdString();
            found.push_back(int(video.frames.size()));
        }
        std::erase(stored, 0);
        std::sort(stored.begin(), stored.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, stored) << "files " << entries(folder.path()).join(' ').toStdString();
        EXPECT_EQ(entries(folder.path()), stored.size() == 2 ? QStringList({"capture-1.avi", "capture.avi"})
                                                             : QStringList({"capture.avi"}));
        // A copy that made no file says why, and nothing else goes wrong.
        ASSERT_EQ(boxes.size(), 2 - qsizetype(stored.size())) << boxes.join('\n').toStdString();
        for (const QString &box : boxes)
            EXPECT_EQ(box, "Cannot create the capture file " + path + ": another program is writing it");
    }
}
