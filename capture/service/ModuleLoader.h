#pragma once

#include "base/ErrorOr.h"

#include <QString>

// The program keeps the parts that pull in many libraries (libavcodec's
// encoders, libcamera's cameras) in modules of their own, loaded only when
// they are wanted, so that a start-up or a capture that does without them
// maps none of those libraries.
//
// The entry of a module, which is loaded the first time it is asked for and
// never unloaded (what it made runs its code): found beside the program (a
// build), one folder up (the tests), or in the program's own library folder
// (an installation). Where it is missing or does not load, the reason names
// the Debian package that holds the module, which is what a user installs
// to have it.
ErrorOr<void *> moduleEntry(const char *module, const char *package, const char *entry);

// What a module marks as its entry.
#define ZEMRAK_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
