#pragma once

#include "capture/service/run/UnfinishedRun.h"

#include <QString>
#include <chrono>

// Whether the file an unfinished run noted may be carried on, asked before
// the user is offered it: why not, in words for the user, or empty when it
// may. It is still the run's own file only while the name leads to the same
// regular file of this user, not a link, that no one holds locked (another
// copy of the program writing it, or another program that says it writes
// it). The file's contents (its mark, its stream, its last checkpoint) are
// read when it is carried on; a file that fails those is refused then.
//
// The look runs on a thread of its own: a disk that does not answer within
// `patience` is an answer too, and the thread is left to it.
struct CarryOnCheck {
    QString whyNot;
    // Someone holds it locked: it may be the run itself, still going on
    // in another copy of the program, whose note is not to be touched.
    bool inUse = false;
};
CarryOnCheck checkCarryOn(const UnfinishedRun &run,
                          std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
// Its whyNot.
inline QString whyNotCarryOn(const UnfinishedRun &run) { return checkCarryOn(run).whyNot; }
