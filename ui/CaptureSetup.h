#pragma once

#include <QString>

// A capture file's path cut in two: the folder runs up to and including the
// last "/", "\" or ":", and the name is the rest.
struct CaptureFileParts {
    QString folder;
    QString name;
};

CaptureFileParts splitCaptureFileName(const QString &path);
