#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// zemrak-lapse as a test runs it: the real program, as a service or an ssh
// session starts it.

// No display of either kind, no platform chosen for Qt, no camera chosen by
// the environment, its settings in a folder of the test's own.
QProcessEnvironment headless(const QTemporaryDir &folder);

// The service's store (capture.ini) in that folder, with these lines.
bool writeStore(const QTemporaryDir &folder, const QString &lines);

struct Ended {
    int status = -1;
    bool crashed = true;
    QString out;
    QString err;
};

// Runs it to its end with these options.
Ended runLapse(const QTemporaryDir &folder, const QStringList &arguments, int waitMs = 60000);

// Where the time stamp's box is in a frame, so that tesseract reads the box
// alone and not a bright picture beside it (the test pattern's bars).
QRect stampBox(const QImage &frame);
