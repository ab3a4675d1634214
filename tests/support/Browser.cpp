#include "tests/support/Browser.h"

#include "tests/support/Helpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

const char page[] = R"(<!doctype html>
<video id="video" muted playsinline src="/video.mp4"></video>
<script>
const video = document.getElementById('video');
let presented = 0;
const count = (now, frame) => { presented = frame.presentedFrames; video.requestVideoFrameCallback(count); };
video.requestVideoFrameCallback(count);
const report = (what) => fetch('/report?' + new URLSearchParams(what));
video.addEventListener('ended', () => {
  const quality = video.getVideoPlaybackQuality();
  report({duration: video.duration, total: quality.totalVideoFrames, presented});
});
video.addEventListener('error', () => report({error: 'media error ' + video.error.code + ': ' + video.error.message}));
video.play().catch((e) => report({error: 'play: ' + e}));
</script>
)";

// The page that shows one frame of the video, at the video's own size, on
// grey: once a frame is on the screen it pauses and says so.
const char stillPage[] = R"(<!doctype html>
<style>html, body { margin: 0; background: #808080; overflow: hidden } video { display: block }</style>
<video id="video" muted playsinline src="/video.mp4"></video>
<script>
const video = document.getElementById('video');
const report = (what) => fetch('/report?' + new URLSearchParams(what));
video.addEventListener('error', () => report({error: 'media error ' + video.error.code + ': ' + video.error.message}));
const playing = video.play();
playing.catch((e) => report({error: 'play: ' + e}));
// Paused once playing has begun (a pause before would refuse the play).
video.requestVideoFrameCallback(() => playing.then(() => {
  video.pause();
  // Two animation frames on, the paused frame is what the page shows.
  requestAnimationFrame(() => requestAnimationFrame(() =>
    report({width: video.videoWidth, height: video.videoHeight})));
}));
</script>
)";

QByteArray response(const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// Serves the page at / and the video at /video.mp4 on 127.0.0.1, and keeps
// what the page first reports to /report.
class PageServer {
public:
    PageServer(const QByteArray &page, const QByteArray &video)
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            return;
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, page, video] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, page, video] {
                    // One request a connection, answered once its headers are in.
                    if (!socket->property("answered").isNull() || !socket->peek(1 << 16).contains("\r\n\r\n"))
                        return;
                    socket->setProperty("answered", true);
                    const QList<QByteArray> line = socket->readLine().trimmed().split(' ');
                    const QByteArray target = line.size() >= 2 ? line[1] : QByteArray();
                    if (target == "/")
                        socket->write(response("200 OK", "text/html", page));
                    else if (target == "/video.mp4")
                        socket->write(response("200 OK", "video/mp4", video));
                    else if (target.startsWith("/report?")) {
                        if (!reported) // the first word is the page's answer
                            reported = QUrlQuery(QString::fromUtf8(target.mid(8)));
                        socket->write(response("204 No Content", "text/plain", {}));
                    } else
                        socket->write(response("404 Not Found", "text/plain", {}));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    bool listening() const { return m_server.isListening(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

    std::optional<QUrlQuery> reported;

private:
    QTcpServer m_server;
};

// Headless Chromium, in a process group of its own so that its helpers go
// with it, ended with the object.
class HeadlessChromium {
public:
    HeadlessChromium(const QString &chromium, QStringList arguments, const QString &url,
                     const std::function<void()> &inChild = {})
        : m_chromium(chromium)
    {
        m_process.setChildProcessModifier([inChild] {
            ::setsid();
            if (inChild)
                inChild();
        });
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        arguments << "--headless" << "--no-sandbox" << "--disable-gpu" << "--mute-audio" << "--no-first-run"
                  << "--no-default-browser-check" << "--disable-crash-reporter" << "--disable-breakpad"
                  << "--autoplay-policy=no-user-gesture-required" << "--user-data-dir=" + m_profile.path() << url;
        m_process.start(chromium, arguments);
        m_started = m_process.waitForStarted(10000);
    }

    ~HeadlessChromium() { stop(); }

    bool started() const { return m_started; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString startError() const { return QStringLiteral("%1 does not start").arg(m_chromium); }

    // Ends it, and gives the end of what it said.
    QString stop()
    {
        const pid_t group = pid_t(m_process.processId());
        if (group > 0) {
            ::kill(-group, SIGTERM);
            if (!m_process.waitForFinished(10000))
                ::kill(-group, SIGKILL);
            m_process.waitForFinished(5000);
        }
        return QString::fromLocal8Bit(m_process.readAll().right(2000));
    }

private:
    QString m_chromium;
    QTemporaryDir m_profile;
    QProcess m_process;
    bool m_started = false;
};

// Chromium's DevTools protocol over --remote-debugging-pipe: it reads
// commands on its descriptor 3 and writes answers and events on 4, each a
// JSON text ended by a NUL. No port is opened.
class DevToolsPipe {
public:
    DevToolsPipe()
    {
        int toBrowser[2], fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0)
            return;
        if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            ::close(toBrowser[0]);
            ::close(toBrowser[1]);
            return;
        }
        m_childRead = toBrowser[0];
        m_write = toBrowser[1];
        m_read = fromBrowser[0];
        m_childWrite = fromBrowser[1];
    }
    ~DevToolsPipe()
    {
        for (const int fd : {m_childRead, m_childWrite, m_read, m_write})
            if (fd >= 0)
                ::close(fd);
    }

    bool open() const { return m_read >= 0; }

    // In the child, before exec: its two ends at 3 and 4, left open for it.
    std::function<void()> inChild() const
    {
        return [read = m_childRead, write = m_childWrite] {
            // Out of the way first, should either already stand at 3 or 4;
            // these copies go at exec, the two at 3 and 4 stay.
            const int r = ::fcntl(read, F_DUPFD_CLOEXEC, 10), w = ::fcntl(write, F_DUPFD_CLOEXEC, 10);
            ::dup2(r, 3);
            ::dup2(w, 4);
        };
    }

    // Once the child has its ends, the parent's copies go, so that the
    // pipe ends when the browser does.
    void started()
    {
        ::close(std::exchange(m_childRead, -1));
        ::close(std::exchange(m_childWrite, -1));
    }

    // Sends a command and waits for its answer's result; null, with the
    // reason in *error, on an error or a timeout. Events are passed over.
    QJsonObject call(const QString &method, const QJsonObject &params, const QString &session, int timeoutMs,
                     QString *error)
    {
        QJsonObject command{{"id", ++m_lastId}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            command.insert("sessionId", session);
        const QByteArray text = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\0';
        for (qsizetype done = 0; done < text.size();) {
            const ssize_t n = ::write(m_write, text.constData() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = QStringLiteral("the browser's DevTools pipe is closed");
                return {};
            }
            done += n;
        }
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const qsizetype end = m_received.indexOf('\0');
            if (end >= 0) {
                const QJsonObject message = QJsonDocument::fromJson(m_received.left(end)).object();
                m_received.remove(0, end + 1);
                if (message.value("id").toInt() != m_lastId)
                    continue;
                if (message.contains("error")) {
                    *error = QStringLiteral("%1: %2").arg(
                        method, QString::fromUtf8(QJsonDocument(message.value("error").toObject()).toJson()));
                    return {};
                }
                return message.value("result").toObject();
            }
            if (deadline.hasExpired()) {
                *error = QStringLiteral("%1: no answer from the browser").arg(method);
                return {};
            }
            // The page's server goes on answering meanwhile.
            QCoreApplication::processEvents();
            pollfd readable{m_read, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            char buffer[1 << 16];
            const ssize_t n = ::read(m_read, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                *error = QStringLiteral("%1: the browser closed its DevTools pipe").arg(method);
                return {};
            }
            if (n > 0)
                m_received.append(buffer, n);
        }
    }

private:
    int m_childRead = -1, m_childWrite = -1; // the browser's ends
    int m_read = -1, m_write = -1;           // ours
    int m_lastId = 0;
    QByteArray m_received;
};

} // namespace

QString findChromium()
{
    for (const char *name : {"chromium", "chromium-browser"})
        if (const QString found = QStandardPaths::findExecutable(QLatin1String(name)); !found.isEmpty())
            return found;
    return {};
}

BrowserPlayback playInBrowser(const QString &chromium, const QString &path, int timeoutMs)
{
    BrowserPlayback playback;
    PageServer server(page, fileContents(path));
    if (!server.listening()) {
        playback.error = QStringLiteral("cannot listen on 127.0.0.1");
        return playback;
    }
    std::optional<QUrlQuery> &reported = server.reported;
    HeadlessChromium browser(chromium, {}, server.url());
    if (!browser.started()) {
        playback.error = browser.startError();
        return playback;
    }
    const bool answered = waitFor([&] { return reported.has_value() || !browser.running(); }, timeoutMs);
    const QString output = browser.stop();
    if (!reported) {
        playback.error = QStringLiteral("no report from the page (%1): %2")
                             .arg(answered ? "the browser ended" : "timed out", output);
        return playback;
    }
    playback.error = reported->queryItemValue("error", QUrl::FullyDecoded);
    playback.duration = reported->queryItemValue("duration").toDouble();
    playback.totalFrames = reported->queryItemValue("total").toInt();
    playback.presentedFrames = reported->queryItemValue("presented").toInt();
    return playback;
}

QImage browserScreenshot(const QString &chromium, const QString &path, QString *error, int timeoutMs)
{
    PageServer server(stillPage, fileContents(path));
    DevToolsPipe devTools;
    if (!server.listening() || !devTools.open()) {
        *error = QStringLiteral("cannot listen on 127.0.0.1, or make a pipe");
        return {};
    }
    // One pixel a pixel, in a window as large as a 1080p video, so that the
    // screenshot shows the video's pixels unscaled.
    HeadlessChromium browser(chromium,
                             {"--remote-debugging-pipe", "--force-device-scale-factor=1", "--hide-scrollbars",
                              "--window-size=1920,1080"},
                             server.url(), devTools.inChild());
    if (!browser.started()) {
        *error = browser.startError();
        return {};
    }
    devTools.started();
    const std::optional<QUrlQuery> &reported = server.reported;
    if (!waitFor([&] { return reported.has_value() || !browser.running(); }, timeoutMs) || !reported) {
        *error = QStringLiteral("no report from the page: %1").arg(browser.stop());
        return {};
    }
    if (const QString failed = reported->queryItemValue("error", QUrl::FullyDecoded); !failed.isEmpty()) {
        *error = failed;
        return {};
    }
    const int width = reported->queryItemValue("width").toInt(), height = reported->queryItemValue("height").toInt();

    const QJsonArray targets =
        devTools.call("Target.getTargets", {}, {}, timeoutMs, error).value("targetInfos").toArray();
    QString page;
    for (const QJsonValue &target : targets)
        if (target["type"].toString() == "page" && target["url"].toString().startsWith(server.url()))
            page = target["targetId"].toString();
    if (page.isEmpty()) {
        if (error->isEmpty())
            *error = QStringLiteral("the browser lists no page of ours");
        return {};
    }
    const QString session =
        devTools.call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, {}, timeoutMs, error)
            .value("sessionId")
            .toString();
    if (session.isEmpty())
        return {};
    const QJsonObject clip{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
    const QJsonObject shot = devTools.call("Page.captureScreenshot", {{"format", "png"}, {"clip", clip}}, session,
                                           timeoutMs, error);
    const QImage image = QImage::fromData(QByteArray::fromBase64(shot.value("data").toString().toLatin1()), "PNG");
    if (image.isNull() && error->isEmpty())
        *error = QStringLiteral("the browser's screenshot is no PNG");
    return image;
}

struct BrowserPage::Browser {
    Browser(const QString &chromium, const QStringList &arguments)
        : browser(chromium, arguments, QStringLiteral("about:blank"), devTools.inChild())
    {
    }
    DevToolsPipe devTools; // made before the browser, which is given its ends
    HeadlessChromium browser;
};

BrowserPage::BrowserPage(const QString &chromium, const QString &url, QSize viewport, double scale, QString *error)
{
    m_browser = std::make_unique<Browser>(
        chromium, QStringList{"--remote-debugging-pipe", "--hide-scrollbars",
                              QStringLiteral("--window-size=%1,%2").arg(viewport.width()).arg(viewport.height())});
    if (!m_browser->devTools.open() || !m_browser->browser.started()) {
        *error = m_browser->browser.startError();
        return;
    }
    m_browser->devTools.started();
    DevToolsPipe &devTools = m_browser->devTools;
    // The first page comes a moment after the browser.
    QString page;
    waitFor(
        [&] {
            const QJsonArray targets =
                devTools.call("Target.getTargets", {}, {}, 10000, error).value("targetInfos").toArray();
            for (const QJsonValue &target : targets)
                if (target["type"].toString() == "page")
                    page = target["targetId"].toString();
            return !page.isEmpty() || !error->isEmpty();
        },
        30000);
    if (page.isEmpty()) {
        if (error->isEmpty())
            *error = QStringLiteral("the browser shows no page");
        return;
    }
    m_session = devTools.call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, {}, 10000, error)
                    .value("sessionId")
                    .toString();
    if (m_session.isEmpty())
        return;
    devTools.call("Emulation.setDeviceMetricsOverride",
                  {{"width", viewport.width()}, {"height", viewport.height()}, {"deviceScaleFactor", scale},
                   {"mobile", true}},
                  m_session, 10000, error);
    devTools.call("Page.enable", {}, m_session, 10000, error);
    if (error->isEmpty())
        devTools.call("Page.navigate", {{"url", url}}, m_session, 30000, error);
    if (!error->isEmpty())
        m_session.clear();
}

BrowserPage::~BrowserPage() = default;

QJsonValue BrowserPage::evaluate(const QString &expression, QString *error)
{
    if (m_session.isEmpty()) {
        *error = QStringLiteral("no page");
        return QJsonValue(QJsonValue::Undefined);
    }
    const QJsonObject result = m_browser->devTools.call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
        m_session, 30000, error);
    if (result.contains("exceptionDetails")) {
        *error = QString::fromUtf8(QJsonDocument(result["exceptionDetails"].toObject()).toJson());
        return QJsonValue(QJsonValue::Undefined);
    }
    return result["result"].toObject().value("value");
}

QImage BrowserPage::screenshot(QString *error)
{
    if (m_session.isEmpty()) {
        *error = QStringLiteral("no page");
        return {};
    }
    const QJsonObject shot = m_browser->devTools.call("Page.captureScreenshot", {{"format", "png"}}, m_session,
                                                      30000, error);
    const QImage image = QImage::fromData(QByteArray::fromBase64(shot.value("data").toString().toLatin1()), "PNG");
    if (image.isNull() && error->isEmpty())
        *error = QStringLiteral("the browser's screenshot is no PNG");
    return image;
}
