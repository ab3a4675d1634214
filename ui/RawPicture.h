#pragma once

#include <QImage>
#include <QString>

// A picture built into the program as raw RGBA pixels (data/RawPictures.cpp
// makes them), read without Qt's image reader, which would load every image
// format plugin there is. A null image when the resource is missing or not
// whole.
QImage rawPicture(const QString &resource);
