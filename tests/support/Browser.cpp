#include "tests/support/Browser.h"

#include "tests/support/Helpers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <csignal>
#include <memory>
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

QByteArray response(const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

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
    const QByteArray video = fileContents(path);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        playback.error = QStringLiteral("cannot listen on 127.0.0.1");
        return playback;
    }
    std::optional<QUrlQuery> reported;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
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
                    reported = QUrlQuery(QString::fromUtf8(target.mid(8)));
                    socket->write(response("204 No Content", "text/plain", {}));
                } else
                    socket->write(response("404 Not Found", "text/plain", {}));
                socket->disconnectFromHost();
            });
        }
    });

    QTemporaryDir profile;
    QProcess browser;
    // A process group of its own, so that its helpers go with it.
    browser.setChildProcessModifier([] { ::setsid(); });
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--mute-audio", "--no-first-run",
                             "--no-default-browser-check", "--disable-crash-reporter", "--disable-breakpad",
                             "--autoplay-policy=no-user-gesture-required",
                             "--user-data-dir=" + profile.path(),
                             QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())});
    if (!browser.waitForStarted(10000)) {
        playback.error = QStringLiteral("%1 does not start").arg(chromium);
        return playback;
    }
    const bool answered = waitFor([&] { return reported.has_value() || browser.state() == QProcess::NotRunning; },
                                  timeoutMs);
    const pid_t group = pid_t(browser.processId());
    if (group > 0) {
        ::kill(-group, SIGTERM);
        if (!browser.waitForFinished(10000))
            ::kill(-group, SIGKILL);
        browser.waitForFinished(5000);
    }
    if (!reported) {
        playback.error = QStringLiteral("no report from the page (%1): %2")
                             .arg(answered ? "the browser ended" : "timed out",
                                  QString::fromLocal8Bit(browser.readAll().right(2000)));
        return playback;
    }
    playback.error = reported->queryItemValue("error", QUrl::FullyDecoded);
    playback.duration = reported->queryItemValue("duration").toDouble();
    playback.totalFrames = reported->queryItemValue("total").toInt();
    playback.presentedFrames = reported->queryItemValue("presented").toInt();
    return playback;
}
