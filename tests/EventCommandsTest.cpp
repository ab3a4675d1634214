// The user's command for each of a run's events, run by a real shell: the
// event in its environment and never in its text, what it prints in the
// log marked with its event, a command that hangs killed with everything it
// started, one that fails told once, and no more commands at once or events
// waiting than the limits allow, what is dropped told.

#include "capture/service/CaptureSettings.h"
#include "capture/window/CaptureWindowWidget.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "outside/events/EventCommands.h"
#include "tests/support/BeyondThisMachine.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QAction>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Gives each test a folder of its own and the two callbacks that EventCommands reports through.
// Both append under one mutex, so a report may come from another thread while the test reads. Each
// EventCommands is a local of its test and so ends before the fixture that the callbacks point
// into.
struct Commands : ::testing::Test {
    // A command's text, with FOLDER for the test's folder, single-quoted.
    QString inFolder(QString text) const
    {
        // Puts the quotes around the folder's path alone, so FOLDER/seen becomes '/tmp/x'/seen,
        // which the shell joins into one word. This holds as long as the path itself has no single
        // quote.
        return text.replace("FOLDER", "'" + folder.path() + "'");
    }
    EventCommands::Log log()
    {
        // Captures the fixture by pointer, so the callback must not be called once the test is
        // over.
        return [this](const QString &line) {
            std::lock_guard lock(mutex);
            logged << line;
        };
    }
    EventCommands::Tell tell()
    {
        return [this](const QString &text) {
            std::lock_guard lock(mutex);
            told << text;
        };
    }
    QStringList loggedNow()
    {
        // Returns a copy made under the lock, so a test can filter or walk it while further lines
        // still come in.
        std::lock_guard lock(mutex);
        return logged;
    }
    QStringList toldNow()
    {
        std::lock_guard lock(mutex);
        return told;
    }
    QByteArray read(const QString &name) const
    {
        // A file that is not there yet reads as empty, the same as one with nothing in it, so a
        // test can poll for a command's output without checking first that the file exists.
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Frames asked for are always two more than frames stored, so a command that mixed up the two
    // would show it: stored 7 gives asked 9. The time has a fixed offset of one hour from UTC,
    // 01:02:03 there being 00:02:03 UTC, whatever the machine's own zone.
    static RunEvent event(RunEventKind kind, QString file = "/captures/run.avi", quint64 stored = 0)
    {
        return {kind, QDateTime(QDate(2027, 1, 5), QTime(1, 2, 3), QTimeZone(3600)), std::move(file), stored + 2,
                stored, "What happened."};
    }

    QTemporaryDir folder;
    std::mutex mutex;
    QStringList logged;
    QStringList told;
};

// Whether a process of that id is there and not yet a zombie.
bool alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process's name stands in parentheses and may itself hold spaces or a ")", so the state
    // is looked for after the last one. In "42 (sh) Z 1" that is index 6, and the state is at 8. A
    // process that ends between open and read leaves no text, so the index is -1 and it counts as
    // gone.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

TEST_F(Commands, TheEventIsInTheEnvironmentAndNoFileNameOrMessageChangesWhatTheCommandDoes)
{
    // Each kind of shell quoting gets a name that would break out of it, and most of these would
    // then create the file pwned. The newline, the leading dash and the empty name check that the
    // value also arrives unaltered.
    const QString names[] = {
        "/captures/plain.avi",
        "/captures/$(touch FOLDER/pwned).avi",
        "/captures/`touch pwned`.avi",
        "/captures/a\"; touch pwned; \".avi",
        "/captures/x' ; touch pwned ; '.avi",
        "/captures/two\nlines; touch pwned.avi",
        "-n",
        "",
    };
    EventCommands commands(
        [&] {
            // The shell does not parse an expanded variable again as code, and the double quotes
            // keep it one word. The cd makes a bare "touch pwned" land in the folder where the
            // test looks for it.
            return inFolder("cd FOLDER && printf '%s|%s|%s|%s|%s|%s\\n' \"$ZEMRAK_EVENT\" \"$ZEMRAK_FILE\" "
                            "\"$ZEMRAK_FRAMES\" \"$ZEMRAK_FRAMES_ASKED\" \"$ZEMRAK_TIME\" \"$ZEMRAK_MESSAGE\" >> seen");
        },
        {std::chrono::seconds(30), 1, 64}, log(), tell());
    // One command at a time keeps the lines in the order of the events, as the expected text is
    // built, and 64 waiting places are enough for all eight, so none is dropped.
    const RunEventSink sink = commands.sink();
    QByteArray expected;
    quint64 stored = 0;
    for (QString name : names) {
        name.replace("FOLDER", folder.path());
        // The count goes up with each event, so the lines read 1|3, 2|4 and so on: a lost, doubled
        // or swapped event changes the text even where names look alike.
        RunEvent e = event(RunEventKind::FileFinished, name, ++stored);
        e.message = "$(touch pwned) `touch pwned` \"; touch pwned";
        sink(e);
        // The time is expected in the machine's local zone, not in the event's own offset, hence
        // the conversion.
        expected += "file-finished|" + QFile::encodeName(name) + "|" + QByteArray::number(stored) + "|" +
                    QByteArray::number(stored + 2) + "|" + e.at.toLocalTime().toString(Qt::ISODate).toUtf8() + "|" +
                    e.message.toUtf8() + "\n";
    }
    commands.waitUntilIdle();
    EXPECT_EQ(read("seen"), expected);
    EXPECT_FALSE(QFile::exists(folder.filePath("pwned"))) << "a name ran a command of its own";
    EXPECT_TRUE(toldNow().isEmpty()) << toldNow().join('\n').toStdString();
}

TEST_F(Commands, WhatACommandPrintsGoesToTheLogLineByLineMarkedWithItsEvent)
{
    // Uses both output streams, and ends on text without a newline, which must still be logged as
    // a line when the command ends.
    EventCommands commands([] { return QStringLiteral("echo \"out $ZEMRAK_EVENT\"; echo err >&2; printf 'no end'"); },
                           {}, log(), tell());
    commands.sink()(event(RunEventKind::CameraLost));
    commands.waitUntilIdle();
    QStringList lines = loggedNow();
    // Sorted because the lines come from two streams, and their order relative to each other is
    // not part of what is checked.
    lines.sort();
    EXPECT_EQ(lines, QStringList({"event camera-lost: err", "event camera-lost: no end", "event camera-lost: out camera-lost"}));
    EXPECT_TRUE(toldNow().isEmpty());
}

// The program's end: what came before it still runs (the last file's
// file-finished comes just before), within one time limit.
TEST_F(Commands, TheEventsThatCameBeforeTheEndStillRunAndEndWithinOneTimeLimit)
{
    {
        // The inner block is the point: its closing brace destroys the object while events still
        // wait, and the checks after it see what the destructor ran, stopped or dropped.
        EventCommands commands(
            [&] {
                // The sleep comes before the printf, so a camera-lost command that is stopped
                // leaves no line. With 500 ms allowed and 300 s asked for, it cannot end by
                // itself.
                return inFolder("if [ \"$ZEMRAK_EVENT\" = camera-lost ]; then sleep 300; fi; "
                                "printf '%s\\n' \"$ZEMRAK_EVENT\" >> FOLDER/seen");
            },
            {std::chrono::milliseconds(500), 1, 64}, log(), tell());
        const RunEventSink sink = commands.sink();
        for (const RunEventKind kind : {RunEventKind::RunStopped, RunEventKind::CameraLost, RunEventKind::FileFinished})
            sink(event(kind));
    }
    EXPECT_EQ(read("seen"), "run-stopped\n") << "the hang was stopped at the end, and what waited behind it dropped";
    EXPECT_EQ(loggedNow().filter("not run").join('\n'),
              "events: 1 not run (at most 1 commands run at once, and 64 events wait for them): file-finished");

    // The command appends, so the first half's line has to go before the second half counts its
    // own.
    QFile::remove(folder.filePath("seen"));
    {
        EventCommands commands([&] { return inFolder("printf '%s\\n' \"$ZEMRAK_EVENT\" >> FOLDER/seen"); },
                               {std::chrono::seconds(30), 1, 64}, log(), tell());
        // Nothing waits for idle here: both events are left to the destructor, which has to run
        // them in order when none hangs.
        for (const RunEventKind kind : {RunEventKind::RunStopped, RunEventKind::FileFinished})
            commands.sink()(event(kind));
    }
    EXPECT_EQ(read("seen"), "run-stopped\nfile-finished\n");
}

// No descriptor of the program's (a capture file and its lock) and no
// blocked or ignored signal passes to a command.
TEST_F(Commands, ACommandStartsWithNothingOfTheProgramsOwn)
{
    // Opened without O_CLOEXEC, so a child process would inherit it unless whoever starts the
    // command closes it.
    const int open = ::open(QFile::encodeName(folder.filePath("capture.avi")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(open, 0);
    const auto closeIt = qScopeGuard([open] { ::close(open); });
    // An ignored signal stays ignored across exec, unlike a handler, so it has to be set back
    // before the command starts. The setting belongs to the whole process, hence the guard that
    // restores it for later tests.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto restore = qScopeGuard([previous] { std::signal(SIGPIPE, previous); });
    EventCommands commands(
        [open] {
            // $$ is the shell's own process id, so both checks look at what the command was
            // started with. SigIgn is a hexadecimal mask with signal n at bit n-1: SIGPIPE is 13,
            // so bit 12, which is 0x1000.
            return QStringLiteral("test -e /proc/$$/fd/%1 && echo descriptor || echo no descriptor; "
                                  "ign=$(grep SigIgn /proc/$$/status | cut -f2); "
                                  "[ $((0x$ign & 0x1000)) -eq 0 ] && echo SIGPIPE as new || echo SIGPIPE ignored")
                .arg(open);
        },
        {}, log(), tell());
    commands.sink()(event(RunEventKind::RunStarted));
    commands.waitUntilIdle();
    EXPECT_EQ(loggedNow(), QStringList({"event run-started: no descriptor", "event run-started: SIGPIPE as new"}));
}

// It and what it started, in the background or not.
TEST_F(Commands, ACommandThatHangsIsKilledWithItsWholeGroupAndTold)
{
    // The wait keeps the shell itself hanging along with its background sleep, and the two files
    // tell the test both process ids while they run.
    EventCommands commands(
        [&] { return inFolder("sleep 300 & echo $! > FOLDER/background; echo $$ > FOLDER/shell; wait"); },
        {std::chrono::milliseconds(500), 4, 64}, log(), tell());
    commands.sink()(event(RunEventKind::DiskStalled));
    ASSERT_TRUE(waitFor([&] { return !read("background").isEmpty() && !read("shell").isEmpty(); }, 10000));
    const pid_t background = read("background").trimmed().toInt();
    const pid_t shell = read("shell").trimmed().toInt();
    // toInt gives 0 for text that is no number, and a process 0 would look dead below without
    // anything having been killed.
    ASSERT_GT(background, 0);
    commands.waitUntilIdle();
    EXPECT_FALSE(alive(shell));
    // The sleep is the shell's child, not this program's, so its end may show a moment after the
    // commands are idle. It is polled for, where the shell must be gone at once.
    EXPECT_TRUE(waitFor([&] { return !alive(background); })) << "what it started in the background lives on";
    ASSERT_EQ(toldNow().size(), 1);
    EXPECT_EQ(toldNow()[0], "The command for the capture's events failed on disk-stalled: it was still running after "
                            "0.5 seconds and was stopped. Until it succeeds again, its failures go only to the log.");
    EXPECT_TRUE(loggedNow().contains("event disk-stalled: the command failed: it was still running after 0.5 seconds "
                                     "and was stopped"))
        << loggedNow().join('\n').toStdString();
}

TEST_F(Commands, ACommandThatFailsIsToldOnceUntilItSucceedsAgain)
{
    QString command = "exit 3";
    // The command's text is asked for through a callback that may run on another thread, so
    // changing it between runs needs a lock of its own.
    std::mutex commandMutex;
    EventCommands commands(
        [&] {
            std::lock_guard lock(commandMutex);
            return command;
        },
        {std::chrono::seconds(30), 1, 64}, log(), tell());
    const RunEventSink sink = commands.sink();
    // Sets the text, sends the events and waits until all have run. Without that wait, an event
    // still queued could pick up the next call's text.
    const auto runs = [&](const QString &text, RunEventKind kind, int times) {
        {
            std::lock_guard lock(commandMutex);
            command = text;
        }
        for (int i = 0; i < times; ++i)
            sink(event(kind));
        commands.waitUntilIdle();
    };
    runs("exit 3", RunEventKind::FramesNotStored, 3);
    ASSERT_EQ(toldNow().size(), 1) << toldNow().join('\n').toStdString();
    EXPECT_EQ(toldNow()[0], "The command for the capture's events failed on frames-not-stored: it ended with exit "
                            "status 3. Until it succeeds again, its failures go only to the log.");
    EXPECT_EQ(loggedNow().count("event frames-not-stored: the command failed: it ended with exit status 3"), 3);

    // The shell ends itself by a signal, a failure of another kind and on another event. It still
    // belongs to the same unbroken row of failures, so the log gets both and the user nothing new.
    runs("kill -TERM $$", RunEventKind::CameraLost, 2);
    EXPECT_EQ(toldNow().size(), 1) << "failing on, told once";
    EXPECT_EQ(loggedNow().count("event camera-lost: the command failed: it was ended by signal 15"), 2);

    // Mended, then broken again: news.
    runs("true", RunEventKind::CameraBack, 1);
    // 127 is the shell's status for a command it cannot find. Both runs fail, but only the first
    // after the success is told, which brings the total to two.
    runs("/no/such/program", RunEventKind::RunStopped, 2);
    ASSERT_EQ(toldNow().size(), 2) << toldNow().join('\n').toStdString();
    EXPECT_TRUE(toldNow()[1].startsWith("The command for the capture's events failed on run-stopped: it ended with "
                                        "exit status 127."))
        << toldNow()[1].toStdString();
    EXPECT_TRUE(loggedNow().filter("event run-stopped: ").filter("/no/such/program").size() >= 2)
        << "the shell's own words, in the log: " << loggedNow().join('\n').toStdString();

    // None set: nothing runs, nothing fails.
    runs("", RunEventKind::RunStarted, 1);
    EXPECT_EQ(toldNow().size(), 2);
}

TEST_F(Commands, NoMoreRunAtOnceOrWaitThanTheLimitsAndWhatFindsNoRoomIsTold)
{
    // While this file exists each started command keeps looping, so the test decides when the
    // running place becomes free.
    ASSERT_TRUE(QFile(folder.filePath("hold")).open(QIODevice::WriteOnly));
    EventCommands commands(
        [&] { return inFolder("touch FOLDER/started.$ZEMRAK_FRAMES; while [ -e FOLDER/hold ]; do sleep 0.02; done"); },
        {std::chrono::seconds(30), 1, 2}, log(), tell());
    const RunEventSink sink = commands.sink();
    sink(event(RunEventKind::CameraLost, "run.avi", 1));
    // The first command must have started before more is sent. Otherwise its event might still
    // hold one of the two waiting places, and a different number would be dropped.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(folder.filePath("started.1")); }, 10000));
    // With the first running, events 2 and 3 take the two waiting places and 4, 5 and 6 find none.
    // Even numbers are camera-back and odd ones camera-lost, so the dropped are back, lost, back.
    for (quint64 n = 2; n <= 6; ++n)
        sink(event(n % 2 ? RunEventKind::CameraLost : RunEventKind::CameraBack, "run.avi", n));
    // Time for a second command to start, if the limit let one through, before its absence is
    // checked.
    runEventLoop(200);
    EXPECT_FALSE(QFile::exists(folder.filePath("started.2"))) << "two at once";
    ASSERT_TRUE(QFile::remove(folder.filePath("hold")));
    commands.waitUntilIdle();

    const QStringList started = QDir(folder.path()).entryList({"started.*"}, QDir::Files, QDir::Name);
    EXPECT_EQ(started, QStringList({"started.1", "started.2", "started.3"}));
    // Logged as they come, one line for those found at once.
    int notRun = 0;
    QStringList named;
    const QRegularExpression dropped(
        "^events: (\\d+) not run \\(at most 1 commands run at once, and 2 events wait for them\\): (.*)$");
    for (const QString &line : loggedNow())
        if (const QRegularExpressionMatch m = dropped.match(line); m.hasMatch()) {
            // The three may be told in one line or in several, depending on how they were found,
            // so the counts and names are added up over all matching lines.
            notRun += m.captured(1).toInt();
            named += m.captured(2).split(", ");
        }
    EXPECT_EQ(notRun, 3) << loggedNow().join('\n').toStdString();
    EXPECT_EQ(named, QStringList({"camera-back", "camera-lost", "camera-back"}));
    ASSERT_EQ(toldNow().size(), 1);
    EXPECT_EQ(toldNow()[0], "The commands for the capture's events are behind: some events were not run. The log "
                            "names them.");
}

// Setup → Schedule… → Beyond This Machine…: the command is kept in the
// store, whatever the Schedule dialog's own answer, and the window's next
// run runs it for each event.
TEST_F(Commands, TheCommandSetBesideTheScheduleRunsForEachEventOfTheWindowsRun)
{
    const QString command = inFolder("printf '%s\\n' \"$ZEMRAK_EVENT\" >> FOLDER/seen");
    bool opened = false;
    ModalAnswers dialogs(beyondThisMachine([&](OutsideDialog *outside) {
        opened = true;
        EXPECT_EQ(outside->eventCommandEdit->text(), "");
        // The spaces around the command are there to be trimmed: the store is expected below to
        // hold it without them.
        outside->eventCommandEdit->setText("  " + command + " ");
        if (const char *shot = std::getenv("ZEMRAK_OUTSIDE_SHOT"))
            outside->grab().save(shot);
        return int(QDialog::Accepted);
    }));
    // The store is at the standard path, outside the test's folder, so it has to be removed by
    // hand. Declared before the form, the guard runs after the form is gone, and so also takes
    // away what the form may save while closing.
    const auto removeStore = qScopeGuard([] { QFile::remove(CaptureSettings::standardPath()); });
    DriverChoice driver{"test-pattern"};
    TForm1 form;
    form.show();
    form.Schedule1->trigger();
    ASSERT_TRUE(opened);
    EXPECT_EQ(CaptureSettings::load(CaptureSettings::standardPath()).eventCommand(), command);

    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(folder.filePath("run.avi")).constData()),
              TRUE);
    setIntervalMs(form, 100);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form.FrameCount >= 3; }));
    form.SpeedButton2->performClick();
    // file-finished is the last event of a run, so once it is in the file the ones before it are
    // too, with one command after another.
    EXPECT_TRUE(waitFor([&] { return read("seen").contains("file-finished\n"); }, 20000)) << read("seen").toStdString();
    // Ten frames a second may fill this machine's disk within a day.
    EXPECT_EQ(read("seen").replace("disk-near-floor\n", ""), "run-started\nrun-stopped\nfile-finished\n");
}

namespace {

// The README's example that begins so, as it stands there.
QString readmeExample(const QString &start)
{
    // Found from this source file's own path, so the sources must still be where they were
    // compiled. A missing file or line gives an empty string, which the caller has to check.
    QFile readme(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(readme.readAll()).split('\n'))
        if (line.startsWith(start))
            return line;
    return {};
}

// A web server on 127.0.0.1 that answers each form posted to it, and keeps it.
struct FormServer {
    QTcpServer server;
    std::vector<QUrlQuery> forms;
    FormServer()
    {
        // No port is given, so the system picks a free one, and the test reads it back with
        // serverPort. The answers need this thread's event loop to run.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = server.nextPendingConnection();
            // Collects one connection's bytes over several readyRead signals. It is freed with its
            // socket, which deletes itself once disconnected.
            auto *request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                *request += socket->readAll();
                const qsizetype head = request->indexOf("\r\n\r\n");
                const QRegularExpressionMatch length =
                    QRegularExpression("Content-Length: (\\d+)", QRegularExpression::CaseInsensitiveOption)
                        .match(QString::fromLatin1(*request));
                // Goes on only when the whole body is there. With the blank line at 120 and a
                // Content-Length of 50, that takes 174 bytes; with fewer, the next readyRead tries
                // again.
                if (head < 0 || !length.hasMatch() || request->size() - head - 4 < length.captured(1).toLongLong())
                    return;
                EXPECT_TRUE(request->startsWith("POST /zemrak ")) << request->toStdString();
                // A form writes a space as "+", which QUrlQuery leaves as it is. A real plus comes
                // as %2B and is decoded only later, so this replacement does not touch it.
                forms.emplace_back(QString::fromLatin1(request->mid(head + 4)).replace('+', ' '));
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->flush();
                socket->disconnectFromHost();
            });
        });
    }
    // The pointer goes into the vector and is good only until another form arrives, so look forms
    // up after the commands are done.
    const QUrlQuery *formOf(const QString &event) const
    {
        for (const QUrlQuery &form : forms)
            if (form.queryItemValue("event", QUrl::FullyDecoded) == event)
                return &form;
        return nullptr;
    }
};

} // namespace

// The README's two examples, kept in the store as the dialog keeps them and
// run as written: only the sendmail and the address are this test's.
TEST_F(Commands, TheReadmesMailAndWebhookExamplesWorkAsWritten)
{
    if (QStandardPaths::findExecutable("curl").isEmpty())
        GTEST_SKIP() << "curl is missing (package curl)";
    const QString mail = readmeExample("case \"$ZEMRAK_EVENT\" in ");
    const QString webhook = readmeExample("curl -fsS ");
    ASSERT_FALSE(mail.isEmpty());
    ASSERT_FALSE(webhook.isEmpty());
    const QString sendmail = folder.filePath("sendmail");
    {
        // The block closes the stub before it is run: until then its text may not be written out,
        // and Linux refuses to execute a file that is open for writing.
        QFile stub(sendmail);
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        // sendmail -t: the recipients from the message's own header.
        stub.write(inFolder("#!/bin/sh\n[ \"$*\" = -t ] || exit 64\ncat >> FOLDER/mail\n").toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(sendmail, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FormServer hook;
    ASSERT_TRUE(hook.server.isListening());

    const QString store = folder.filePath("capture.ini");
    // Holds "&" and "=", which would split a form's field unless encoded, beside the quotes and
    // the $( ) that a shell would act on.
    const QString hostile = "/captures/a&b=c \"$(touch pwned)\".avi";
    for (const QString &command :
         {QString(mail).replace("/usr/sbin/sendmail", sendmail),
          QString(webhook).replace("https://hooks.example.com/zemrak",
                                   QStringLiteral("http://127.0.0.1:%1/zemrak").arg(hook.server.serverPort()))}) {
        CaptureSettings settings = CaptureSettings::load(store);
        settings.setEventCommand(command);
        ASSERT_TRUE(settings.save(nullptr));
        EventCommands commands([store] { return CaptureSettings::load(store).eventCommand(); }, {}, log(), tell());
        RunEvent lost = event(RunEventKind::CameraLost, hostile, 7);
        lost.message = "The camera was lost: unplugged. Capture goes on when it is back.";
        commands.sink()(event(RunEventKind::CameraBack)); // no mail for that
        commands.sink()(lost);
        // The server answers on this thread.
        ASSERT_TRUE(waitFor([&] { return commands.isIdle(); }, 60000));
    }
    EXPECT_EQ(read("mail"), "To: you@example.com\nSubject: Zemrak: camera-lost\n\nThe camera was lost: unplugged. "
                            "Capture goes on when it is back.\n");
    // Both events are posted, while only camera-lost is mailed. The forms are looked up by event
    // name, so the order in which they arrive does not matter.
    ASSERT_EQ(hook.forms.size(), 2u);
    ASSERT_NE(hook.formOf("camera-back"), nullptr);
    const QUrlQuery *form = hook.formOf("camera-lost");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->queryItemValue("file", QUrl::FullyDecoded), hostile);
    EXPECT_EQ(form->queryItemValue("frames", QUrl::FullyDecoded), "7");
    EXPECT_EQ(form->queryItemValue("message", QUrl::FullyDecoded), QString("The camera was lost: unplugged. Capture goes on when it is back."));
    EXPECT_TRUE(toldNow().isEmpty()) << toldNow().join('\n').toStdString() << loggedNow().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(folder.filePath("pwned")));
}
