#pragma once

#include "bench/Shipped.h"

#include <QJsonObject>

// The shipped program between long ticks, minimised after File → Start and
// read from outside: CPU and context switches of all its threads, and of its
// user-interface thread, in windows of some seconds, first after its first
// tick (the camera streams: the pace is not known yet), then after its third
// (the camera rests). Nothing of the meter runs in it, so every switch
// counted is the program's own. The arrays of streaming* and resting*
// figures, or nothing and why in *why.
QJsonObject restFromOutside(const XServer &server, const ShippedRun::Setup &setup, int windows, int windowSeconds,
                            QString *why);

// The same on an X server (with a window manager) of its own, for a run
// inside the camera VM: the figures, or {"error": why}.
QJsonObject restOutsideOnItsOwnServer(const ShippedRun::Setup &setup, int windows, int windowSeconds);
