#pragma once

#include "outside/status/StatusBoard.h"

#include <QJsonObject>

// /status: the run as plain values, with the page's texts for them beside.
// Of the capture file it gives the name alone, never the folders it is in,
// and the notices name it so too.
QJsonObject statusJson(const StatusSnapshot &snapshot);
