#pragma once

#include <QImage>
#include <QJsonValue>
#include <QSize>
#include <QString>
#include <memory>

// A video file as headless Chromium plays it: a page with a <video> element,
// served with the file from a server of its own on 127.0.0.1, plays it to
// its end and reports back.
struct BrowserPlayback {
    QString error;          // empty when the browser played it to the end
    double duration = 0;    // the element's duration, in seconds
    int totalFrames = 0;    // getVideoPlaybackQuality().totalVideoFrames at the end
    int presentedFrames = 0; // what requestVideoFrameCallback last counted
};

// The browser to use: chromium on the PATH, or empty.
QString findChromium();

BrowserPlayback playInBrowser(const QString &chromium, const QString &path, int timeoutMs = 60000);

// What headless Chromium shows of the video's first frames: a page with the
// video alone at its own size, paused once a frame is on the screen, and a
// screenshot of that page taken over the browser's DevTools pipe (no port).
// Videos up to 1920 × 1080. Null, with the reason in *error, where it did
// not play.
QImage browserScreenshot(const QString &chromium, const QString &path, QString *error, int timeoutMs = 60000);

// A page in headless Chromium, driven over its DevTools pipe: shown at a
// viewport of the given size (in CSS pixels, with that many device pixels
// to each), as a phone would, and asked about or clicked through script.
class BrowserPage {
public:
    BrowserPage(const QString &chromium, const QString &url, QSize viewport, double scale, QString *error);
    ~BrowserPage();

    // The value of a script expression in the page (a promise awaited);
    // undefined, with the reason in *error, where it throws.
    QJsonValue evaluate(const QString &expression, QString *error);
    // What the viewport shows now, as a PNG's picture.
    QImage screenshot(QString *error);

private:
    struct Browser;
    std::unique_ptr<Browser> m_browser;
    QString m_session;
};
