#pragma once

#include "capture/service/picture/Frame.h"

#include <QByteArray>

// A frame as a JPEG for the page: a camera's own JPEG as it came, else the
// picture encoded, no wider than a page needs. Empty for a null or damaged
// frame. Runs on the page's server thread, never the one that takes frames.
QByteArray frameJpeg(const Frame &frame);
