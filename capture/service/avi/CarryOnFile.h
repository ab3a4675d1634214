#pragma once

#include "capture/service/avi/DurableFile.h"
#include "capture/service/avi/RunMark.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// What every kind of capture file does first and says alike when it is to be
// carried on after its run ended unfinished: it is opened and locked (see
// DurableFile::openExisting), and refused, in words for the user, when it is
// not ours to write on.
namespace carryOn
{

// The file at path, open and locked; closed, the reason in *error, when it
// cannot be carried on. A null mark carries nothing on.
DurableFile open(const QString &path, const RunMark &mark, QString *error);

// The reasons a file that opened is refused, once it has been read.
QString notOurs(const QString &path);     // no mark of ours in it
QString otherRun(const QString &path);    // another run's mark
QString otherFormat(const QString &path); // another codec, size or rate
QString damaged(const QString &path);     // not whole up to its last checkpoint
QString unreadable(const QString &path, int errorNumber);

// Reads pieces of a file being carried on. What lies past the file's
// length, a piece of over 1 GiB, or what cannot be read is damage: it
// clears readable, and every read from then on gives nothing.
struct Pieces {
    DurableFile &file;
    std::uint64_t fileSize;
    bool readable = true;

    QByteArray operator()(std::uint64_t at, std::uint64_t size);
};

} // namespace carryOn
