// Copies off the machine through rclone, against rclone's own WebDAV and
// SFTP servers started here on 127.0.0.1 with a user and a password, the
// remotes named in an rclone.conf as rclone's users write one: each file
// arrives byte for byte, whatever its name; a remote that is away is tried
// again until it is back; what waits outlives the program; the local copy
// goes only when asked, and only the very file that was copied.

#include "capture/service/CaptureSession.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/FinishingCaptures.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/schedule/ScheduleClock.h"
#include "capture/service/schedule/WallClock.h"
#include "outside/copies/Copies.h"
#include "settings/BackgroundWrite.h"
#include "capture/vfw.h"
#include "tests/support/BeyondThisMachine.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "tests/support/VideoFile.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// `rclone serve webdav|sftp` of a folder, on 127.0.0.1.
class RcloneServer {
public:
    RcloneServer(QString kind, QString folder, QString cache) : m_kind(std::move(kind)), m_folder(std::move(folder))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", cache); // where serve sftp keeps its host keys
        m_process.setProcessEnvironment(environment);
    }
    ~RcloneServer() { stop(); }

    // On a port the system picks; false when it does not serve.
    bool start()
    {
        const int port = 0;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("rclone", {"serve", m_kind, m_folder, "--addr", QString("127.0.0.1:%1").arg(port), "--user",
                                   "zemrak", "--pass", "secret word"});
        static const QRegularExpression serving("(started on http://|listening on )127\\.0\\.0\\.1:(\\d+)");
        QByteArray said;
        for (;;) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            said += m_process.readAll();
            if (const QRegularExpressionMatch m = serving.match(QString::fromUtf8(said)); m.hasMatch()) {
                m_port = m.captured(2).toInt();
                return true;
            }
        }
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    int port() const { return m_port; }

private:
    const QString m_kind;
    const QString m_folder;
    QProcess m_process;
    int m_port = 0;
};

QString obscured(const QString &password)
{
    QProcess obscure;
    obscure.start("rclone", {"obscure", password});
    obscure.waitForFinished(30000);
    return QString::fromUtf8(obscure.readAllStandardOutput()).trimmed();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &b : bytes)
        b = char(generator.generate());
    return bytes;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct CopiesTest : ::testing::Test {
    QTemporaryDir home;
    QString store = home.filePath("capture.ini");
    QString queue = home.filePath("copies.queue");
    QString served = home.filePath("served");
    QString local = home.filePath("local");
    QString rcloneConfig = home.filePath("rclone.conf");
    ScopedEnvironment config{"RCLONE_CONFIG", QFile::encodeName(rcloneConfig)};
    std::vector<Notice> told;
    ErrorReporter previous;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable("rclone").isEmpty())
            GTEST_SKIP() << "rclone is missing (package rclone)";
        QDir().mkpath(served + "/captures");
        QDir().mkpath(local);
        previous = setErrorReporter([this](const Notice &n) { told.push_back(n); });
        Copies::setRetryWaits(100ms, 400ms);
    }
    void TearDown() override
    {
        setErrorReporter(previous);
        Copies::setRetryWaits(30s, 1h);
        backgroundWrite::waitForAll(backgroundWrite::Clock::now() + 60s);
    }

    // The remote "box" as its user would set it up with `rclone config`.
    void nameRemote(const QString &kind, int port)
    {
        const QString pass = obscured("secret word");
        const QByteArray text = kind == "webdav"
            ? QString("[box]\ntype = webdav\nurl = http://127.0.0.1:%1/\nvendor = other\nuser = zemrak\npass = %2\n")
                  .arg(port).arg(pass).toUtf8()
            : QString("[box]\ntype = sftp\nhost = 127.0.0.1\nport = %1\nuser = zemrak\npass = %2\n")
                  .arg(port).arg(pass).toUtf8();
        writeFile(rcloneConfig, text);
    }
    void copyTo(const QString &remote, bool deleteAfterCopy = false)
    {
        CaptureSettings settings = CaptureSettings::load(store);
        settings.setCopyTo(remote);
        settings.setDeleteAfterCopy(deleteAfterCopy);
        ASSERT_TRUE(settings.save(nullptr));
    }
    QStringList told_texts() const
    {
        QStringList texts;
        for (const Notice &n : told)
            texts << n.text;
        return texts;
    }
};

} // namespace

TEST_F(CopiesTest, EachFileArrivesByteForByteOverWebdavAndSftpAndGoesHereOnlyWhenAskedAndItIsTheFileCopied)
{
    for (const char *kind : {"webdav", "sftp"}) {
        SCOPED_TRACE(kind);
        RcloneServer server(kind, served, home.filePath("cache"));
        ASSERT_TRUE(server.start());
        nameRemote(kind, server.port());
        told.clear();

        // A name that begins with a dash and holds a blank: a name, never an option.
        const struct {
            const char *name;
            int size;
            bool deleteAfterCopy;
            bool replaced; // another file stands at its name before the copy
        } files[] = {
            {"-night 1.avi", 300000, false, false},
            {"--help.mp4", 1200, true, false},
            {"day.avi", 250000, true, true},
        };
        Copies copies(store, queue);
        for (const auto &f : files) {
            SCOPED_TRACE(f.name);
            const QString path = local + "/" + f.name;
            const QByteArray bytes = randomBytes(f.size);
            writeFile(path, bytes);
            copyTo("box:captures", f.deleteAfterCopy);
            copies.fileFinished(path);
            if (f.replaced) {
                // Someone's other file at the name, of the same size, while the copy waits.
                ASSERT_TRUE(QFile::remove(path));
                writeFile(path, randomBytes(f.size + 1).left(f.size));
            }
            ASSERT_TRUE(waitFor([&] { return copies.waiting().empty(); }, 60000));
            runEventLoop(50);
            const QString there = served + "/captures/" + f.name;
            if (f.replaced) {
                EXPECT_FALSE(QFile::exists(there));
                EXPECT_TRUE(QFile::exists(path)) << "the other file is kept";
                ASSERT_FALSE(told.empty());
                EXPECT_EQ(told.back().text, path + " is not copied to box:captures: another file stands at its name now.");
                continue;
            }
            EXPECT_TRUE(contents(there) == bytes) << there.toStdString();
            EXPECT_EQ(QFile::exists(path), !f.deleteAfterCopy);
        }
        EXPECT_EQ(told.size(), 1u) << told_texts().join('\n').toStdString();

        // A place rclone cannot take, as a hand-edited store may hold: told
        // once, the file kept and never queued.
        copyTo("-box:captures");
        writeFile(local + "/odd.avi", "x");
        copies.fileFinished(local + "/odd.avi");
        copies.fileFinished(local + "/odd.avi");
        EXPECT_TRUE(copies.waiting().empty());
        runEventLoop(50);
        ASSERT_EQ(told.size(), 2u) << told_texts().join('\n').toStdString();
        EXPECT_TRUE(told[1].text.startsWith(local + "/odd.avi is not copied: CopyTo -box:captures begins with"))
            << told[1].text.toStdString();
        EXPECT_TRUE(QFile::exists(local + "/odd.avi"));
        QDir(served + "/captures").removeRecursively();
        QDir().mkpath(served + "/captures");
    }
}

TEST_F(CopiesTest, ARemoteThatIsAwayIsToldOnceAndTriedAgainUntilItIsBackAndWhatWaitsOutlivesARestart)
{
    // The remote is away while its name leads to a port where nothing
    // answers (where a server was), and back once it leads to the server.
    int deadPort = 0;
    {
        RcloneServer gone("webdav", served, home.filePath("cache"));
        ASSERT_TRUE(gone.start());
        deadPort = gone.port();
    }
    RcloneServer server("webdav", served, home.filePath("cache"));
    ASSERT_TRUE(server.start());
    nameRemote("webdav", deadPort);
    copyTo("box:captures", true);

    const QByteArray first = randomBytes(200000), second = randomBytes(150000);
    writeFile(local + "/first.avi", first);
    writeFile(local + "/second.avi", second);
    {
        Copies copies(store, queue);
        copies.fileFinished(local + "/first.avi");
        // Several tries, every one failing, and one word of it.
        ASSERT_TRUE(waitFor([&] { return told.size() >= 1; }, 60000));
        runEventLoop(1500);
        ASSERT_EQ(told.size(), 1u) << told_texts().join('\n').toStdString();
        EXPECT_TRUE(told[0].text.startsWith("Cannot copy " + local + "/first.avi to box:captures: "))
            << told[0].text.toStdString();
        EXPECT_TRUE(told[0].text.contains("connection refused")) << told[0].text.toStdString();
        EXPECT_TRUE(told[0].text.contains("It is kept here, and the copy is tried again")) << told[0].text.toStdString();
        EXPECT_TRUE(QFile::exists(local + "/first.avi"));

        // Back: the file goes, and the news that copies fail is over.
        nameRemote("webdav", server.port());
        ASSERT_TRUE(waitFor([&] { return copies.waiting().empty(); }, 60000));
        runEventLoop(50);
        EXPECT_TRUE(contents(served + "/captures/first.avi") == first);
        EXPECT_FALSE(QFile::exists(local + "/first.avi"));
        ASSERT_EQ(told.size(), 2u) << told_texts().join('\n').toStdString();
        EXPECT_TRUE(told[1].ended);
        EXPECT_EQ(told[1].topic, told[0].topic);
        EXPECT_EQ(told[1].text, "Copies go to box:captures again: box:captures/first.avi is there.");

        // Away again, and the program ends with a file waiting.
        nameRemote("webdav", deadPort);
        copies.fileFinished(local + "/second.avi");
        ASSERT_TRUE(waitFor([&] { return told.size() >= 3; }, 60000));
    }
    ASSERT_TRUE(backgroundWrite::waitForAll(backgroundWrite::Clock::now() + 60s));
    ASSERT_EQ(copyQueue::load(queue).size(), 1u) << contents(queue).toStdString();
    EXPECT_EQ(copyQueue::load(queue)[0].path, local + "/second.avi");

    // The next start finds it, passing over what it cannot read, and copies it.
    {
        QFile file(queue);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("a damaged line\n12 x 3 4 1 box: /nowhere\n");
    }
    nameRemote("webdav", server.port());
    Copies copies(store, queue);
    ASSERT_EQ(copies.waiting().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return copies.waiting().empty(); }, 60000));
    EXPECT_TRUE(contents(served + "/captures/second.avi") == second);
    EXPECT_FALSE(QFile::exists(local + "/second.avi"));
    ASSERT_TRUE(backgroundWrite::waitForAll(backgroundWrite::Clock::now() + 60s));
    EXPECT_TRUE(copyQueue::load(queue).empty());
}

// A daily run across midnight with copies on: each part, told finished by
// the session, reaches the remote whole and plays there.
TEST_F(CopiesTest, EachPartOfADailyRunIsCopiedWholeAndPlaysAtTheFarEnd)
{
    RcloneServer server("webdav", served, home.filePath("cache"));
    ASSERT_TRUE(server.start());
    nameRemote("webdav", server.port());
    copyTo("box:captures");
    CaptureSession::setFinishGrace(60s);

    QDateTime now = wallClockMoment({2027, 1, 5}, QTime(23, 59, 40), QTimeZone::systemTimeZone());
    setScheduleClock([&] { return now; });
    Copies copies(store, queue);
    {
        CaptureSession session{store, [](const QString &) {
                                   return std::vector<DriverEntry>{{"Test pattern", "1", "test-pattern", {}, [] {
                                                                        return std::make_unique<TestPatternDriver>();
                                                                    }}};
                               }};
        session.addEventSink(copies.sink());
        ASSERT_TRUE(session.connectDriver(0));
        ASSERT_TRUE(session.setCaptureFile(local + "/yard.avi"));
        session.setFileSplit(FileSplit::Daily);
        ASSERT_TRUE(session.openCapture());
        for (int tick = 0; tick < 5; ++tick, now = now.addSecs(10))
            ASSERT_TRUE(session.captureFrame());
        EXPECT_TRUE(session.closeCapture());
        ASSERT_TRUE(finishing::waitForAll(60s));
        runEventLoop(50);
    }
    setScheduleClock({});
    ASSERT_TRUE(waitFor([&] { return copies.waiting().empty(); }, 60000));
    int frames = 0;
    for (const char *name : {"yard-2027-01-05-235940.avi", "yard-2027-01-06-000000.avi"}) {
        const QString there = served + "/captures/" + name;
        EXPECT_TRUE(contents(there) == contents(local + "/" + name)) << name;
        const VideoFile video = readVideoFile(there);
        EXPECT_EQ(video.error, "") << name;
        frames += int(video.frames.size());
    }
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(told.empty()) << told_texts().join('\n').toStdString();
}

// zemrak-lapse with --copy-to and --delete-after-copy, its settings and its
// rclone.conf in folders of the test's own: the file it finishes is at the
// remote before it ends, and no longer here.
TEST_F(CopiesTest, ZemrakLapseCopiesItsFileBeforeItEndsAndRemovesItWhenAsked)
{
    RcloneServer server("sftp", served, home.filePath("cache"));
    ASSERT_TRUE(server.start());
    nameRemote("sftp", server.port());

    QProcess lapse;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZEMRAK_DRIVER"})
        environment.remove(name);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("RCLONE_CONFIG", rcloneConfig);
    lapse.setProcessEnvironment(environment);
    lapse.start(ZEMRAK_LAPSE, {"--camera", "test-pattern", "--interval", "0.25", "--frames", "3", "--output",
                               local + "/yard.avi", "--copy-to", "box:captures", "--delete-after-copy"});
    ASSERT_TRUE(lapse.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(lapse.readAllStandardOutput() + lapse.readAllStandardError());
    EXPECT_EQ(lapse.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(QFile::exists(local + "/yard.avi")) << out.toStdString();
    const QJsonObject probe = probeVideoFile(served + "/captures/yard.avi");
    EXPECT_EQ(probe["nb_read_frames"].toString(), "3") << out.toStdString();
    EXPECT_TRUE(out.contains("Copying 1 file with rclone...")) << out.toStdString();
    EXPECT_FALSE(out.contains("wait to be copied")) << out.toStdString();
}

// The window: Setup → Schedule… → Beyond This Machine… refuses a place
// rclone cannot take and keeps one it can; the file of a run the user stops
// then reaches the remote, and stays here too.
TEST_F(CopiesTest, TheWindowCopiesTheFileOfARunOnceItIsStoppedWhereItsDialogSays)
{
    RcloneServer server("webdav", served, home.filePath("cache"));
    ASSERT_TRUE(server.start());
    nameRemote("webdav", server.port());
    store = CaptureSettings::standardPath();
    const auto forget = qScopeGuard([&] {
        QFile::remove(store);
        QFile::remove(copyQueue::standardPath());
    });

    DriverChoice driver{"test-pattern"};
    QStringList refused;
    int outsideOpened = 0;
    ModalAnswers dialogs(beyondThisMachine([&](OutsideDialog *outside) {
        ++outsideOpened;
        EXPECT_EQ(outside->copyToEdit->text(), "");
        for (const char *place : {"captures", "-box:captures", " box:captures "}) {
            outside->copyToEdit->setText(place);
            outside->buttons->button(QDialogButtonBox::Ok)->click();
            if (outside->result() != QDialog::Accepted)
                refused << outside->copyToProblem->text();
        }
        if (const char *shot = std::getenv("ZEMRAK_COPIES_SHOT"))
            outside->grab().save(shot);
        return outside->result();
    }));
    CaptureSession::setFinishGrace(60s);
    const QString path = local + "/porch.avi";
    {
        TForm1 form;
        form.show();
        form.Schedule1->trigger();
        ASSERT_EQ(outsideOpened, 1);
        EXPECT_EQ(refused, QStringList({"Copies cannot go there: captures names no remote: REMOTE:PATH, with a "
                                        "remote of \"rclone listremotes\", or a folder's whole path.",
                                        "Copies cannot go there: -box:captures begins with \"-\": a remote's name "
                                        "as rclone listremotes shows it, then \":\" and a path."}));
        EXPECT_EQ(CaptureSettings::load(store).copyTo(), "box:captures");
        EXPECT_EQ(CaptureSettings::load(store).fileSplit(), FileSplit::Never);
        EXPECT_FALSE(CaptureSettings::load(store).deleteAfterCopy());

        ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
        setIntervalMs(form, 250);
        form.SpeedButton1->performClick();
        ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 3; }, 20000));
        form.SpeedButton2->performClick();
        ASSERT_TRUE(waitFor([&] { return QFile::exists(served + "/captures/porch.avi"); }, 60000));
        ASSERT_TRUE(waitFor([&] { return contents(served + "/captures/porch.avi") == contents(path); }, 60000));
    }
    EXPECT_TRUE(QFile::exists(path));
}
