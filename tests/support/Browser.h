#pragma once

#include <QString>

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
