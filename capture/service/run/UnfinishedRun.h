#pragma once

#include "capture/service/avi/RunMark.h"

#include <QString>
#include <chrono>
#include <sys/types.h>

// A run whose file was opened and never finished by Stop, as the store
// notes it while the run goes on: the file, the mark the run wrote into it,
// which file it was (a file put at its name since is another), and the
// interval it ran at, so that a front-end can carry it on as it was.
struct UnfinishedRun {
    QString file; // an absolute path
    RunMark mark;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::milliseconds interval{0}; // 0 for a single-frame run
};
