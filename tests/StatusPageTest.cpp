// The status page over a front of the test's own: a run whose ticks come
// from a timer on this thread, with the test pattern's frames. The page is
// the real one, served by Qt's HTTP server on 127.0.0.1; the client is a
// plain socket that sends exactly the bytes of each case, or headless
// Chromium.

#include "outside/status/ListenAddress.h"
#include "outside/status/PagePassword.h"
#include "outside/status/StatusPage.h"
#include "capture/service/CaptureSession.h"
#include "capture/service/CaptureSettings.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "ui/Unit1.h"
#include "ui/WindowStatusPage.h"
#include "ui/vcl/SpeedButton.h"
#include "tests/support/BeyondThisMachine.h"
#include "tests/support/Browser.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/VideoFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run of the test's own: every tick stores the next test-pattern frame.
// It notes whether anything asked it from a thread other than its own.
class TickingFront : public StatusSource {
public:
    // The constructor only sets the timer up. The front stays idle, with no frame to give, until
    // start() or snap() is called, so a test that needs a picture must start it and wait for ticks
    // to rise above 0.
    explicit TickingFront(int intervalMs = 200) : m_frames(patternFrames(4, 320, 240))
    {
        // Qt's default coarse timer may be off by about 5 percent of the interval; the precise
        // type aims at the millisecond, so the ticks keep a steady pace.
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(intervalMs);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
    }

    // Nothing here is measured except the timer: the figures are derived from ticks, so the answer
    // agrees with latestFrame(). After 3 ticks it reports 3 frames asked, 3 stored and 120000
    // bytes.
    RunStatus runStatus() const override
    {
        noteThread();
        RunStatus status;
        status.run = m_tick.isActive() ? RunStatus::Run::TimeLapse : RunStatus::Run::Idle;
        status.interval = std::chrono::milliseconds(m_tick.interval());
        status.framesAsked = status.framesStored = ticks;
        // A full path on purpose: FixedAddressesOnly checks that the page passes on just its last
        // part, and AnswersOnlyWithThePassword looks for "garden" in refused answers.
        status.file = QStringLiteral("/home/someone/Videos/garden.avi");
        status.fileBytes = ticks * 40000;
        // 12 GiB. The cast comes before the shift because 12 << 30 does not fit in an int.
        status.diskLeft = quint64(12) << 30;
        status.secondsToFloor = 3 * 86400.0;
        // An inactive QTimer reports -1 as its remaining time, so an idle front leaves nextFrame
        // unset instead of giving a moment just past.
        if (m_tick.isActive())
            status.nextFrame = QDateTime::currentDateTime().addMSecs(m_tick.remainingTime());
        status.camera = QStringLiteral("Test pattern");
        status.cameraState = RunStatus::Camera::Streaming;
        return status;
    }

    // The serial is the tick count, and 0 goes with an empty frame, before anything was taken. The
    // pictures repeat in turn: with four of them, tick 1 gives index 1, tick 4 gives index 0 and
    // tick 5 index 1 again, while the serial keeps growing.
    Frame latestFrame(quint64 *serial) const override
    {
        noteThread();
        *serial = ticks;
        return ticks ? m_frames[ticks % m_frames.size()] : Frame();
    }

    // Counts the call even when the timer already runs; QTimer then begins its interval afresh.
    void start() override
    {
        noteThread();
        ++starts;
        m_tick.start();
    }
    // Leaves ticks alone, so the last frame and its serial can still be asked for after the run
    // has stopped.
    void stop() override
    {
        noteThread();
        ++stops;
        m_tick.stop();
    }
    // Takes one frame by hand without touching the timer, so it works on an idle front and leaves
    // it idle.
    void snap() override
    {
        noteThread();
        ++snaps;
        tick();
    }

    bool running() const { return m_tick.isActive(); }

    quint64 ticks = 0;
    int starts = 0, stops = 0, snaps = 0;
    // Mutable because the const methods, runStatus() and latestFrame(), must record their caller's
    // thread too. Once set it stays set, so one check at the end of a test covers all the calls
    // before it.
    mutable bool otherThread = false;

private:
    void tick() { ++ticks; }
    // The thread to compare with is the one the application object lives on, which is where the
    // tests run and the timer ticks.
    void noteThread() const
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            otherThread = true;
    }

    std::vector<Frame> m_frames;
    QTimer m_tick;
};

// An HTTP answer taken apart by wholeAnswer(): head holds the status line and the header lines
// without the blank line that ends them.
struct Reply {
    int status = 0; // 0: no answer, the connection closed
    QByteArray head;
    QByteArray body;
    // Header names are compared without regard to case, and the first match wins. Splitting at the
    // line feed leaves a carriage return on each line, which trimmed() takes off the value. A
    // header that is absent gives an empty value.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// Whether the bytes hold a whole answer; the answer in *reply.
bool wholeAnswer(const QByteArray &bytes, Reply *reply)
{
    // The blank line ends the headers. Before it has arrived nothing can be judged, and *reply is
    // left as it was.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    reply->head = bytes.left(end);
    // In "HTTP/1.1 200 OK" the version and its space take 9 characters, so the three digits start
    // at index 9.
    reply->status = reply->head.mid(9, 3).toInt();
    // Without a Content-Length this is 0, and the answer counts as whole at the end of its
    // headers. The head and status are already stored by now, so an answer broken off within its
    // body still shows its status, with the body empty.
    const qsizetype length = reply->header("Content-Length").toLongLong();
    // The 4 is the blank line's own bytes. With the headers ending at 100 and a length of 50, 154
    // bytes are needed.
    if (bytes.size() < end + 4 + length)
        return false;
    reply->body = bytes.mid(end + 4, length);
    return true;
}

// Sends the bytes as they are on a connection of their own and reads the
// answer, while this thread's events (the front's ticks) go on.
Reply exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Either state ends the wait, so a refused connection does not use up the 20 seconds. The
    // waiting also lets events run, without which neither the socket nor the front's timer would
    // move.
    waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState ||
                         socket.state() == QAbstractSocket::UnconnectedState; },
            20000);
    socket.write(request);
    QByteArray received;
    Reply reply;
    waitFor(
        [&] {
            // The answer may come in pieces, so the bytes are gathered and parsed from the
            // beginning each time. A connection the server closes ends the wait as well; if no
            // headers came before that, the status stays 0.
            received += socket.readAll();
            return wholeAnswer(received, &reply) || socket.state() == QAbstractSocket::UnconnectedState;
        },
        20000);
    // Picks up bytes that arrived between the last look and the end of the wait, then parses once
    // more so that the reply reflects all of them.
    received += socket.readAll();
    wholeAnswer(received, &reply);
    return reply;
}

// The target goes out exactly as given, with no encoding or tidying, which is what lets a case
// send "/../status". Anything in extra must be whole header lines, each ending in "\r\n", because
// the next header follows it directly.
QByteArray request(const QByteArray &method, const QByteArray &target, quint16 port, const QByteArray &extra = {})
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

QByteArray get(const QByteArray &target, quint16 port, const QByteArray &extra = {})
{
    return request("GET", target, port, extra);
}

// Gives a whole header line, fit for the extra of get() and request(). The user name is arbitrary:
// other cases here log in as "any" and "me" with the same password.
QByteArray basic(const QByteArray &password)
{
    return "Authorization: Basic " + QByteArray("visitor:" + password).toBase64() + "\r\n";
}

// The header a POST must carry to be carried out; the same request without it, or with another
// value, is answered 403.
const QByteArray fromThePage = "X-Zemrak-Request: 1\r\n";

// A failed start is recorded with its reason and gives null, so callers assert the page before
// using it. The page asks the front for as long as it serves; the tests declare the front first,
// so that it is destroyed after the page.
std::unique_ptr<StatusPage> startPage(StatusSource &front, const QString &passwordFile = {},
                                      ClientLimits limits = {})
{
    StatusPage::Options options;
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the real one
    // is read from port() afterwards.
    options.listen = *parseListenAddress(QStringLiteral("127.0.0.1:0"), nullptr);
    options.passwordFile = passwordFile;
    options.limits = limits;
    QString made, error;
    auto page = StatusPage::start(front, options, &made, &error);
    EXPECT_TRUE(page) << error.toStdString();
    return page;
}

// Gives the path back, or an empty string if the file could not be opened or written. Existing
// contents are replaced, but missing folders are not made.
QString writeFile(const QString &path, const QByteArray &text, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    // The mode is set by chmod after closing, not left to creation, so the umask cannot alter the
    // bits a case depends on.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// zemrak-lapse as a service starts it, with no display and its settings
// in the test's folder, serving its page on 127.0.0.1 at a port it picks.
class LapseProgram {
public:
    // Returns once the program has printed its address, has ended, or 30 seconds have passed. In
    // the last two cases port() is 0, so each test checks that first and prints out() as the
    // reason.
    LapseProgram(const QTemporaryDir &folder, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variables are taken out so that a desktop session running the tests does not lend
        // the program its display, or a platform or driver chosen there.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZEMRAK_DRIVER"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(ZEMRAK_LAPSE),
                        QStringList{"--camera", "test-pattern", "--http", "127.0.0.1:0"} + arguments);
        const QRegularExpression url(QStringLiteral("Status page at http://127\\.0\\.0\\.1:(\\d+)/"));
        waitFor(
            [&] {
                // A pipe may deliver the line in parts, so the pattern is matched against
                // everything read so far and not just the newest piece.
                m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
                if (const QRegularExpressionMatch found = url.match(m_out); found.hasMatch())
                    m_port = quint16(found.captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            30000);
    }
    // A test that gives up early would otherwise leave the program running. The tests declare
    // their folder before this object, so the program is gone before its folder is removed.
    ~LapseProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            signalChild(m_process, SIGKILL);
            m_process.waitForFinished(10000);
        }
    }

    quint16 port() const { return m_port; }
    // Adds what has come since the last call and returns the whole output from the start, so a
    // message can be looked for after others have been read.
    QString out()
    {
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        return m_out;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_out;
    quint16 m_port = 0;
};

// Asks as a page does, a few times a second: within a client's rate.
bool poll(const std::function<bool()> &condition, int milliseconds)
{
    return waitFor(
        [&] {
            if (condition())
                return true;
            // The pause holds a condition that makes one request to about three requests a second,
            // clear of the 429 answers a burst gets. It runs the event loop, so timers and sockets
            // go on meanwhile.
            runEventLoop(300);
            return false;
        },
        milliseconds);
}

// An answer that is not a JSON object, such as none at all, gives an empty object. Its "run" then
// reads as "" and its "frame" as 0, which a poll() takes as not there yet.
QJsonObject statusOf(quint16 port, const QByteArray &extra = {})
{
    return QJsonDocument::fromJson(exchange(port, get("/status", port, extra)).body).object();
}

} // namespace

TEST(StatusPage, ParsesWhereItListens)
{
    struct Case {
        const char *text;
        const char *address; // null: refused
        quint16 port;
        bool thisMachineOnly;
    };
    // The refused ones are a bare port, a missing port, a port one above 65535, an IPv6 address
    // without its brackets and a host name other than localhost. The two wildcard addresses are
    // accepted but do not count as this machine only.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"localhost:80", "127.0.0.1", 80, true},
        {"[::1]:8080", "::1", 8080, true},
        {"0.0.0.0:8080", "0.0.0.0", 8080, false},
        {"[::]:8080", "::", 8080, false},
        {"192.168.1.20:8000", "192.168.1.20", 8000, false},
        {"8080", nullptr, 0, false},
        {"127.0.0.1:", nullptr, 0, false},
        {"127.0.0.1:65536", nullptr, 0, false},
        {"::1:8080", nullptr, 0, false},
        {"example.org:80", nullptr, 0, false},
    };
    for (const Case &c : cases) {
        QString error;
        const auto listen = parseListenAddress(QString::fromLatin1(c.text), &error);
        // A refusal must also say why. The remaining checks dereference the result, so these cases
        // end here.
        if (!c.address) {
            EXPECT_FALSE(listen) << c.text;
            EXPECT_FALSE(error.isEmpty()) << c.text;
            continue;
        }
        ASSERT_TRUE(listen) << c.text << ": " << error.toStdString();
        EXPECT_EQ(listen->address, QHostAddress(QString::fromLatin1(c.address))) << c.text;
        EXPECT_EQ(listen->port, c.port) << c.text;
        EXPECT_EQ(listen->onThisMachineOnly(), c.thisMachineOnly) << c.text;
    }
}

// The file is ours alone, or it is refused; where there is none, one is
// made that only its owner can read, and its password is told once.
TEST(StatusPage, PasswordFileIsTheOwnersAlone)
{
    QTemporaryDir dir;
    // Each refused file differs from this one in a single respect: 0644 lets others read it, 0620
    // lets the group write it, and one holds nothing but white space. The link leads to this very
    // file, so it is refused for being a link and not for its contents.
    const QString ours = writeFile(dir.filePath("ours"), "sesame\n", 0600);
    const QString readable = writeFile(dir.filePath("readable"), "sesame\n", 0644);
    const QString groupWritable = writeFile(dir.filePath("group"), "sesame\n", 0620);
    const QString empty = writeFile(dir.filePath("empty"), "\n  \n", 0600);
    ASSERT_TRUE(QFile::link(ours, dir.filePath("link")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    struct Case {
        QString path;
        bool accepted;
    };
    const Case cases[] = {{ours, true},           {readable, false},           {groupWritable, false},
                          {empty, false},         {dir.filePath("link"), false}, {dir.filePath("folder"), false}};
    for (const Case &c : cases) {
        QString made, error;
        const auto password = readOrMakePasswordFile(c.path, &made, &error);
        EXPECT_EQ(bool(password), c.accepted) << c.path.toStdString() << ": " << error.toStdString();
        // Nothing may be reported as made when something already stood at the path, whether it was
        // accepted or refused.
        EXPECT_TRUE(made.isEmpty()) << c.path.toStdString();
        if (password) {
            // The file's closing newline is not part of the password, and the user name can be
            // anything.
            EXPECT_TRUE(password->acceptsAuthorization("Basic " + QByteArray("any:sesame").toBase64()));
        }
    }

    // The folder "new" does not exist yet, so it has to be made along with the file.
    const QString fresh = dir.filePath("new/status-password");
    QString made, error;
    const auto password = readOrMakePasswordFile(fresh, &made, &error);
    ASSERT_TRUE(password) << error.toStdString();
    EXPECT_GE(made.size(), 20);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    // The mask drops the file type bits that stat() reports in the same field, leaving just the
    // permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(password->acceptsAuthorization("Basic " + ("me:" + made.toLatin1()).toBase64()));
    QString again;
    // The second call finds the file the first one made. It must accept the same password, which
    // shows that the file was read and not replaced.
    const auto second = readOrMakePasswordFile(fresh, &again, &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_TRUE(again.isEmpty()) << "the password was told a second time";
    EXPECT_TRUE(second->acceptsAuthorization("Basic " + ("me:" + made.toLatin1()).toBase64()));
}

// Beyond this machine the page does not start without a password it can trust.
TEST(StatusPage, BeyondThisMachineNeedsAPassword)
{
    QTemporaryDir dir;
    TickingFront front;
    StatusPage::Options options;
    options.listen = *parseListenAddress(QStringLiteral("0.0.0.0:0"), nullptr);
    // The password in the file is usable; its mode is the reason for the refusal. The error has to
    // name the command that mends it.
    options.passwordFile = writeFile(dir.filePath("readable"), "sesame\n", 0644);
    QString made, error;
    EXPECT_FALSE(StatusPage::start(front, options, &made, &error));
    EXPECT_TRUE(error.contains("chmod 600")) << error.toStdString();
}

TEST(StatusPage, AnswersOnlyWithThePassword)
{
    QTemporaryDir dir;
    TickingFront front;
    front.start();
    auto page = startPage(front, writeFile(dir.filePath("password"), "sesame\n", 0600));
    ASSERT_TRUE(page);
    const quint16 port = page->port();
    // Before the first tick the front has no frame, and the request for /frame.jpg below expects
    // 200.
    ASSERT_TRUE(waitFor([&] { return front.ticks > 0; }, 20000));

    struct Case {
        QByteArray request;
        int status;
    };
    const QByteArray authorized = basic("sesame");
    // Without the password an unknown address gets 401 like a real one, not 404, so the answers do
    // not tell which addresses exist. A POST that is otherwise in order is refused the same way.
    // The near misses differ from the password by one letter's case and by one trailing space.
    const Case cases[] = {
        {get("/", port), 401},
        {get("/status", port), 401},
        {get("/frame.jpg", port), 401},
        {get("/no-such-page", port), 401},
        {request("POST", "/stop", port, fromThePage), 401},
        {get("/status", port, basic("sesamE")), 401},
        {get("/status", port, basic("sesame ")), 401},
        {get("/status", port, basic("")), 401},
        {get("/status", port, "Authorization: Basic c2VzYW1l\r\n"), 401},      // no user name part
        {get("/status", port, "Authorization: Basic ***\r\n"), 401},           // no base64
        {get("/status", port, "Authorization: Bearer sesame\r\n"), 401},
        {get("/status", port, authorized), 200},
        {get("/frame.jpg", port, authorized), 200},
        {get("/", port, authorized), 200},
    };
    for (const Case &c : cases) {
        const Reply reply = exchange(port, c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.toStdString();
        if (c.status == 401) {
            // This header is what makes a browser ask its user for the password.
            EXPECT_TRUE(reply.header("WWW-Authenticate").startsWith("Basic")) << c.request.toStdString();
            EXPECT_FALSE(reply.body.contains("garden")) << c.request.toStdString();
        }
    }
    EXPECT_EQ(front.stops, 0);
}

// Every address is one of a fixed few: nothing of a URL is a file name, and
// no trick with dots, escapes or length reaches anything else.
TEST(StatusPage, FixedAddressesOnly)
{
    TickingFront front;
    front.start();
    auto page = startPage(front);
    ASSERT_TRUE(page);
    const quint16 port = page->port();
    ASSERT_TRUE(waitFor([&] { return front.ticks > 0; }, 20000));

    struct Case {
        QByteArray target;
        int status;
    };
    // A query after a known address is ignored, while paths must match to the letter: a trailing
    // slash, a doubled one or capitals give 404. The two long targets lie on either side of the
    // request's size bound: 8000 characters are still looked up and not found, 40000 are refused
    // as a bad request.
    const Case cases[] = {
        {"/", 200},
        {"/status", 200},
        {"/status?x=1", 200},
        {"/frame.jpg", 200},
        {"/frame.jpg?17", 200},
        {"/page.js", 200},
        {"/page.css", 200},
        {"/../status", 404},
        {"/../../../../etc/passwd", 404},
        {"/%2e%2e/%2e%2e/etc/passwd", 404},
        {"/%2E%2E%2Fstatus", 404},
        {"/frame.jpg/..", 404},
        {"/frame.jpg/../status", 404},
        {"/status/", 404},
        {"//status", 404},
        {"/STATUS", 404},
        {"/status%00", 404},
        {"/frame.jpg%00.html", 404},
        {"/./status", 404},
        {"/index.html", 404},
        {"/etc/passwd", 404},
        {"/" + QByteArray(8000, 'a'), 404},
        {"/" + QByteArray(40000, 'a'), 400},
    };
    for (const Case &c : cases) {
        const Reply reply = exchange(port, get(c.target, port));
        EXPECT_EQ(reply.status, c.status) << c.target.left(60).toStdString();
    }
    // Nor does the status give away where the file is.
    const Reply status = exchange(port, get("/status", port));
    const QJsonObject json = QJsonDocument::fromJson(status.body).object();
    EXPECT_EQ(json["file"].toString(), "garden.avi");
    EXPECT_FALSE(status.body.contains("/home")) << status.body.toStdString();
    const Reply frame = exchange(port, get("/frame.jpg", port));
    EXPECT_EQ(frame.header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(QImage::fromData(frame.body, "JPEG").isNull());
    // A large request is cut off at its bound, headers as well as a body.
    const Reply headers = exchange(port, get("/status", port, "X-Filler: " + QByteArray(40000, 'x') + "\r\n"));
    EXPECT_EQ(headers.status, 400);
    // Written out by hand because request() always announces a length of 0.
    const Reply body = exchange(port, "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                          "\r\nX-Zemrak-Request: 1\r\nContent-Length: 100000\r\n\r\n" +
                                          QByteArray(100000, 'x'));
    EXPECT_EQ(body.status, 400);
    // The oversized POST carried the page's header, so it was refused for its size alone, and the
    // run was not stopped.
    EXPECT_EQ(front.stops, 0);
}

// Start, Stop and Snap only by POST, from the page itself, and carried out
// on the run's own thread.
TEST(StatusPage, RequestsComeFromThePageAndRunOnTheRunsThread)
{
    TickingFront front;
    auto page = startPage(front);
    ASSERT_TRUE(page);
    const quint16 port = page->port();
    struct Case {
        QByteArray request;
        int status;
    };
    // An origin includes the port, so this can be put together only once the page has picked one.
    const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // A wrong method gives 405 even with the page's header. A POST gives 403 if that header is
    // missing or wrong, or if the browser's own headers name another site. Refusing OPTIONS
    // matters too: a browser asks that way before it lets another site's script send a header of
    // its own, and without consent the POST is never sent. A missing or foreign Host gives 421.
    const Case refused[] = {
        {get("/stop", port), 405},
        {get("/start", port, fromThePage), 405},
        {request("PUT", "/stop", port, fromThePage), 405},
        {request("OPTIONS", "/stop", port, "Origin: http://evil.example\r\n"), 405},
        {request("POST", "/stop", port), 403},
        {request("POST", "/stop", port, "X-Zemrak-Request: yes\r\n"), 403},
        {request("POST", "/stop", port, fromThePage + "Origin: http://evil.example\r\n"), 403},
        {request("POST", "/stop", port, fromThePage + "Origin: null\r\n"), 403},
        {request("POST", "/stop", port, fromThePage + "Sec-Fetch-Site: cross-site\r\n"), 403},
        {request("POST", "/status", port, fromThePage), 405},
        // Another site's name for this machine (DNS rebinding).
        {"GET /status HTTP/1.1\r\nHost: evil.example:" + QByteArray::number(port) + "\r\n\r\n", 421},
        {"GET /status HTTP/1.1\r\n\r\n", 421},
    };
    // The run is started here so that a /stop let through by mistake would show.
    front.start();
    for (const Case &c : refused) {
        const Reply reply = exchange(port, c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.toStdString();
    }
    // Requests are carried out on this thread after they are answered. The event loop must get a
    // turn before the count means anything, or a wrongly accepted stop could still be waiting.
    runEventLoop(50);
    EXPECT_EQ(front.stops, 0);
    EXPECT_TRUE(front.running());

    // 202 says that the request was accepted, not that it is done, so each one is followed by a
    // wait for its effect.
    EXPECT_EQ(exchange(port, request("POST", "/stop", port, fromThePage + origin + "Sec-Fetch-Site: same-origin\r\n"))
                  .status,
              202);
    EXPECT_TRUE(waitFor([&] { return !front.running(); }, 20000));
    // The run has just been stopped, so this also shows that Snap works without one.
    EXPECT_EQ(exchange(port, request("POST", "/snap", port, fromThePage)).status, 202);
    EXPECT_TRUE(waitFor([&] { return front.snaps == 1; }, 20000));
    EXPECT_EQ(exchange(port, request("POST", "/start", port, fromThePage)).status, 202);
    EXPECT_TRUE(waitFor([&] { return front.running(); }, 20000));
    EXPECT_FALSE(front.otherThread) << "the server asked the run from its own thread";
    const QJsonObject json = QJsonDocument::fromJson(exchange(port, get("/status", port)).body).object();
    EXPECT_EQ(json["run"].toString(), "time-lapse");
}

// A burst from one client is bounded: its connections beyond its share are
// closed at once and its requests beyond its rate are answered 429, while
// the run's ticks go on as before.
TEST(StatusPage, BurstFromOneClientIsBounded)
{
    TickingFront front(100);
    front.start();
    ClientLimits limits;
    auto page = startPage(front, {}, limits);
    ASSERT_TRUE(page);
    const quint16 port = page->port();

    // Twice a client's share of connections, all held open.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2 * limits.connectionsPerClient; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    const auto closed = [&] {
        return std::count_if(held.begin(), held.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    };
    // With twice the share opened, at least one share's worth must end up closed: for a share of
    // 8, at least 8 of 16.
    EXPECT_TRUE(waitFor([&] { return closed() >= limits.connectionsPerClient; }, 20000)) << closed();
    // Closes the connections still open, so that they do not count against the four made next.
    held.clear();

    // Requests as fast as four connections carry them, until the run has
    // ticked five times more: the ticks keep coming through the burst.
    const quint64 ticksBefore = front.ticks;
    std::map<int, int> answers;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> received(4);
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    int sent = 0;
    const bool ticked = waitFor(
        [&] {
            for (size_t i = 0; i < clients.size(); ++i) {
                QTcpSocket &client = *clients[i];
                if (client.state() == QAbstractSocket::UnconnectedState) {
                    client.connectToHost(QHostAddress::LocalHost, port);
                    received[i].clear();
                    continue;
                }
                if (client.state() != QAbstractSocket::ConnectedState)
                    continue;
                received[i] += client.readAll();
                Reply reply;
                // A property that was never set reads as false, so a new client sends at once.
                // After that it sends its next request only when the answer to the last is whole,
                // which keeps answers from running together in its buffer.
                if (client.property("sent").toBool()) {
                    if (!wholeAnswer(received[i], &reply))
                        continue;
                    ++answers[reply.status];
                    received[i].clear();
                }
                client.write(get("/status", port));
                client.setProperty("sent", true);
                ++sent;
            }
            // Five ticks at 100 ms take only about half a second, so the count of 300 requests
            // makes sure that there was a real burst as well.
            return front.ticks >= ticksBefore + 5 && sent >= 300;
        },
        120000);
    EXPECT_TRUE(ticked) << "ticks " << front.ticks - ticksBefore << ", requests " << sent;
    // Looking up a status that never came adds it with a count of 0, which is harmless to the loop
    // below because 200 and 429 are the two it allows.
    EXPECT_GT(answers[429], 0) << "of " << sent << " requests none was refused";
    EXPECT_GT(answers[200], 0);
    for (const auto &[status, count] : answers)
        EXPECT_TRUE(status == 200 || status == 429) << status << " (" << count << ")";
}

// The page in a browser on a phone's screen: it shows the run's frame, a
// newer one within an interval, and its Stop button stops the run.
TEST(StatusPage, InChromiumOnAPhone)
{
    const QString chromium = findChromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "no chromium";
    // The interval shows up again below in the page's text, as "every 1.5 s".
    TickingFront front(1500);
    front.start();
    auto page = startPage(front);
    ASSERT_TRUE(page);
    // This front reports no events of its own, so the test hands the page one, to be looked for
    // among the notices.
    page->eventSink()(RunEvent{RunEventKind::RunStarted, QDateTime::currentDateTime(), {}, 0, 0,
                               QStringLiteral("Time lapse started into garden.avi")});
    QString error;
    BrowserPage browser(chromium, page->url(), QSize(390, 844), 2, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    // A broken image also counts as complete, so the natural width is checked too. The result is 0
    // until a picture is really shown, and then the serial the page keeps with it.
    const auto shownSerial = [&] {
        QString why;
        const QJsonValue value = browser.evaluate(
            "(() => { const f = document.getElementById('frame');"
            " return f.complete && f.naturalWidth > 0 ? Number(f.dataset.serial) : 0; })()",
            &why);
        return value.toInt();
    };
    int first = 0;
    // The condition stores what it saw, so that the next wait can ask for a serial above it.
    ASSERT_TRUE(waitFor([&] { return (first = shownSerial()) > 0; }, 60000)) << "no frame shown";
    int later = 0;
    EXPECT_TRUE(waitFor([&] { return (later = shownSerial()) > first; }, 60000)) << "the frame stays " << first;
    EXPECT_EQ(browser.evaluate("document.getElementById('run').textContent", &error).toString(),
              "Time lapse, every 1.5 s");
    EXPECT_TRUE(browser.evaluate("document.getElementById('notices').textContent", &error)
                    .toString()
                    .contains("Time lapse started into garden.avi"));
    // The scroll width equals the window's 390 as long as nothing sticks out at the side.
    EXPECT_EQ(browser.evaluate("document.documentElement.scrollWidth", &error).toInt(), 390)
        << "the page is wider than the phone";


    // Clicks the real button, so the request is made by the page's own script with whatever
    // headers it sends.
    browser.evaluate("document.getElementById('stop').click()", &error);
    EXPECT_TRUE(waitFor([&] { return !front.running(); }, 60000)) << "Stop did not stop the run";
    EXPECT_EQ(front.stops, 1);
    // The page learns of the stop from a later status, after the front has already stopped, so the
    // button's state is checked only once the page itself says idle.
    EXPECT_TRUE(waitFor(
        [&] {
            QString why;
            return browser.evaluate("document.body.dataset.run", &why).toString() == "idle";
        },
        60000));
    EXPECT_TRUE(browser.evaluate("document.getElementById('stop').disabled", &error).toBool());
    EXPECT_FALSE(front.otherThread);
}

// zemrak-lapse --http: its run's frames on the page as they are taken;
// Stop from the page finishes the file and leaves the program serving, for
// Start; a signal then ends it with status 0 and a whole file.
TEST(StatusPage, ServedByTheProgramWithNoDisplay)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("garden.avi");
    LapseProgram lapse(folder, {"--interval", "0.5", "--output", path});
    const quint16 port = lapse.port();
    ASSERT_NE(port, 0) << qPrintable(lapse.out());

    QJsonObject status;
    // The assignment keeps the last status for the message and for the checks that follow.
    ASSERT_TRUE(poll([&] { return (status = statusOf(port))["frame"].toInt() >= 2; }, 30000))
        << qPrintable(QJsonDocument(status).toJson());
    EXPECT_EQ(status["run"].toString(), "time-lapse");
    EXPECT_EQ(status["file"].toString(), "garden.avi");
    EXPECT_EQ(status["camera"].toString(), "Zemrak test pattern");
    const QImage frame = QImage::fromData(exchange(port, get("/frame.jpg", port)).body, "JPEG");
    EXPECT_EQ(frame.size(), QSize(640, 480));

    EXPECT_EQ(exchange(port, request("POST", "/stop", port, fromThePage)).status, 202);
    ASSERT_TRUE(poll([&] { return statusOf(port)["run"].toString() == "idle"; }, 30000));
    // The number of frames the program says it took is compared below with the count in the file's
    // header.
    const QRegularExpressionMatch stopped =
        QRegularExpression(QStringLiteral("Stopped \\(asked on the status page\\) after (\\d+) frames taken"))
            .match(lapse.out());
    ASSERT_TRUE(stopped.hasMatch()) << qPrintable(lapse.out());
    EXPECT_EQ(lapse.process().state(), QProcess::Running);
    // Checked while the program still runs, so the file must have been finished by the Stop and
    // not by the program's exit.
    EXPECT_TRUE(waitFor([&] { return readVideoFile(path, Reading::HeaderOnly).headerFrames ==
                                      stopped.captured(1).toLongLong(); },
                        30000))
        << "the file was not finished at Stop";

    ASSERT_TRUE(signalChild(lapse.process(), SIGTERM));
    ASSERT_TRUE(lapse.process().waitForFinished(60000));
    // Qt reports a process killed by a signal as a crash, so a normal exit shows that the program
    // handled SIGTERM and ended by itself.
    EXPECT_EQ(lapse.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lapse.process().exitCode(), 0) << qPrintable(lapse.out());
}

// With a password file the program's page answers nothing without it.
TEST(StatusPage, TheProgramsPageWithAPassword)
{
    QTemporaryDir folder;
    const QString password = writeFile(folder.filePath("password"), "open sesame\n", 0600);
    LapseProgram lapse(folder, {"--interval", "1", "--output", folder.filePath("a.avi"), "--password-file", password});
    const quint16 port = lapse.port();
    ASSERT_NE(port, 0) << qPrintable(lapse.out());
    EXPECT_EQ(exchange(port, get("/status", port)).status, 401);
    // "sesame" is the end of the real password, which has a space in it: a part must not do, and
    // the space must survive the reading of the file.
    EXPECT_EQ(exchange(port, get("/frame.jpg", port, basic("sesame"))).status, 401);
    EXPECT_EQ(statusOf(port, basic("open sesame"))["run"].toString(), "time-lapse");
    EXPECT_FALSE(lapse.out().contains("sesame")) << "the password was shown";
}

// The program's own page in the browser: its frames change as the run
// goes, and Stop stops the run. With ZEMRAK_STATUS_SCREENSHOT=PREFIX set,
// the page is saved as PREFIX-running.png and PREFIX-stopped.png.
TEST(StatusPage, TheProgramsPageInChromium)
{
    const QString chromium = findChromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "no chromium";
    QTemporaryDir folder;
    LapseProgram lapse(folder, {"--interval", "2", "--output", folder.filePath("garden.avi")});
    ASSERT_NE(lapse.port(), 0) << qPrintable(lapse.out());
    QString error;
    BrowserPage browser(chromium, QStringLiteral("http://127.0.0.1:%1/").arg(lapse.port()), QSize(390, 844), 2,
                        &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const auto shownSerial = [&] {
        QString why;
        return browser
            .evaluate("(() => { const f = document.getElementById('frame');"
                      " return f.complete && f.naturalWidth > 0 ? Number(f.dataset.serial) : 0; })()",
                      &why)
            .toInt();
    };
    int first = 0;
    // poll() and not waitFor() alone, so that the browser and the program's output are looked at a
    // few times a second.
    ASSERT_TRUE(poll([&] { return (first = shownSerial()) > 0; }, 60000)) << "no frame shown";
    EXPECT_TRUE(poll([&] { return shownSerial() > first; }, 60000)) << "the frame stays " << first;
    const QString shot = qEnvironmentVariable("ZEMRAK_STATUS_SCREENSHOT");
    if (!shot.isEmpty())
        browser.screenshot(&error).save(shot + "-running.png");

    browser.evaluate("document.getElementById('stop').click()", &error);
    EXPECT_TRUE(poll([&] { return lapse.out().contains("Stopped (asked on the status page)"); }, 60000))
        << qPrintable(lapse.out());
    EXPECT_TRUE(poll([&] {
        QString why;
        return browser.evaluate("document.body.dataset.run", &why).toString() == "idle";
    }, 60000));
    // The notice of the finished file names it without its folders.
    EXPECT_TRUE(poll([&] {
        QString why;
        return browser.evaluate("document.getElementById('notices').textContent", &why)
            .toString()
            .contains("garden.avi is finished");
    }, 60000));
    // Comes after the notice about the finished file has appeared, since that is where a full path
    // could turn up.
    EXPECT_FALSE(browser.evaluate("document.body.textContent", &error).toString().contains(folder.path()));
    if (!shot.isEmpty())
        browser.screenshot(&error).save(shot + "-stopped.png");
}

// The window serves the page where capture.ini asks, and the page's Start
// and Stop are presses of the window's own buttons.
TEST(StatusPage, TheWindowsPageBehindItsSetting)
{
    using namespace std::chrono_literals;
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    CaptureSession::setFinishGrace(60s);
    const QString store = CaptureSettings::standardPath();
    // writeFile() does not make folders, so the store's folder must be there first.
    QDir().mkpath(QFileInfo(store).path());
    {
        TForm1 form;
        form.show();
        // This window and its page are gone before the setting is written, so the two cases do not
        // mix.
        EXPECT_TRUE(WindowStatusPage(form).url().isEmpty()) << "a page that nothing asked for";
    }
    ASSERT_FALSE(writeFile(store, "[StatusPage]\nListen=127.0.0.1:0\n", 0600).isEmpty());
    QTemporaryDir folder;
    const QString path = folder.filePath("porch.avi");
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(path).constData()), 1);
    setIntervalMs(form, 250);
    // Made after the store was written, unlike the page above, which is why this one has an
    // address.
    const WindowStatusPage page(form);
    const QRegularExpressionMatch url = QRegularExpression("^http://127\\.0\\.0\\.1:(\\d+)/$").match(page.url());
    ASSERT_TRUE(url.hasMatch()) << qPrintable(page.url());
    const quint16 port = quint16(url.captured(1).toUInt());

    EXPECT_EQ(exchange(port, request("POST", "/start", port, fromThePage)).status, 202);
    // The Stop button is enabled only while a run goes on, so its state together with the frame
    // count shows that the window itself is running.
    ASSERT_TRUE(waitFor([&] { return form.SpeedButton2->isEnabled() && form.FrameCount >= 2; }, 30000));
    QJsonObject status;
    EXPECT_TRUE(poll([&] { return (status = statusOf(port))["frame"].toInt() >= 2; }, 30000));
    EXPECT_EQ(status["run"].toString(), "time-lapse");
    EXPECT_EQ(status["file"].toString(), "porch.avi");
    EXPECT_FALSE(QImage::fromData(exchange(port, get("/frame.jpg", port)).body, "JPEG").isNull());

    EXPECT_EQ(exchange(port, request("POST", "/stop", port, fromThePage)).status, 202);
    EXPECT_TRUE(waitFor([&] { return form.SpeedButton1->isEnabled() && !form.SpeedButton2->isEnabled(); }, 30000));
    EXPECT_TRUE(poll([&] { return statusOf(port)["run"].toString() == "idle"; }, 30000));
    // Neither the start nor the stop brought up a dialog, which nobody at the far end of the page
    // could have answered.
    EXPECT_TRUE(answers.shown().empty());
}

// Setup → Schedule… → Beyond This Machine…: where the page is served and
// its password file go into the store, and the window's next start serves it.
TEST(StatusPage, TheWindowsPageIsSetBesideTheSchedule)
{
    DriverChoice driver{"test-pattern"};
    QTemporaryDir folder;
    const QString password = writeFile(folder.filePath("password"), "sesame\n", 0600);
    bool opened = false;
    // The function is called while trigger() below is still showing its dialogs. It fills in the
    // fields as a user would and returns the button to press; opened tells afterwards that it was
    // reached at all.
    ModalAnswers dialogs(beyondThisMachine([&](OutsideDialog *outside) {
        opened = true;
        EXPECT_EQ(outside->statusPageEdit->text(), "");
        // The spaces are there to be removed: the store is expected to hold the bare address.
        outside->statusPageEdit->setText(" 127.0.0.1:0 ");
        outside->passwordFileEdit->setText(password);
        if (const char *shot = std::getenv("ZEMRAK_OUTSIDE_SHOT"))
            outside->grab().save(shot);
        return int(QDialog::Accepted);
    }));
    {
        TForm1 form;
        form.show();
        form.Schedule1->trigger();
    }
    ASSERT_TRUE(opened);
    // Loaded afresh after the first window is gone, so the values come from the store and not from
    // a dialog.
    const CaptureSettings store = CaptureSettings::load();
    EXPECT_EQ(store.statusPageAddress(), "127.0.0.1:0");
    EXPECT_EQ(store.statusPagePasswordFile(), password);

    TForm1 form;
    form.show();
    const WindowStatusPage page(form);
    const QRegularExpressionMatch url = QRegularExpression("^http://127\\.0\\.0\\.1:(\\d+)/$").match(page.url());
    ASSERT_TRUE(url.hasMatch()) << qPrintable(page.url());
    const quint16 port = quint16(url.captured(1).toUInt());
    EXPECT_EQ(exchange(port, get("/status", port)).status, 401);
    EXPECT_EQ(statusOf(port, basic("sesame"))["run"].toString(), "idle");
}
