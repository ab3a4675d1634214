#pragma once

#include "capture/service/avi/DurableFile.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <vector>

// The disk as a power cut leaves it. Between two syncs any of the pages
// written since the last one may have reached the disk, in no order. So at
// each sync, with the pages as the sync finds them, mixes of them (every one
// while they are few, else none, all, and each page alone in or alone out)
// are laid over a copy of the file as of the last sync, and
// each is looked at. The copy follows the file page by page, so it stays as
// sparse as the file is.
//
// Each state is given to check, which returns what is wrong with it, if
// anything. With decoding on, a bounded sample of them is also decoded with
// libavformat and libavcodec: any message they log as an error is a fault,
// and once the file is finished each state's pictures must be the first of
// the finished file's, at least as many as the checkpoint before it held.
class PowerCuts {
public:
    static constexpr qint64 pageBytes = 4096;
    using Check = std::function<QString(const QString &disk)>;

    // From a file all on the disk.
    PowerCuts(const QString &path, const QString &disk, Check check);

    void observe(const DurableFile::Change &change);
    // Decodes up to so many states at each sync (spread over its mixes).
    void decodeStates(int perSync) { m_decodedPerSync = perSync; }
    // Frames that every later state must hold: those of the last checkpoint.
    void setCheckpointed(int frames) { m_checkpointed = frames; }
    // Compares the decoded states with the finished file.
    void compareWith(const QString &finished);

    QStringList faults;
    int states = 0;
    int decodedStates = 0;

private:
    struct Decoded {
        QString where;
        int checkpointed;
        std::vector<std::size_t> frames; // a hash of each picture
    };

    QByteArray livePage(qint64 page);
    void put(qint64 page, const QByteArray &bytes);
    void look(const std::vector<qint64> &pages, const std::vector<qint64> &pending, bool decode);

    QFile m_live;
    QFile m_disk;
    Check m_check;
    std::set<qint64> m_pending;
    int m_syncs = 0;
    int m_decodedPerSync = 0;
    int m_checkpointed = 0;
    std::vector<Decoded> m_decoded;
};

// Copies a file with the holes it has, as one past 1 GiB of them needs.
bool copyKeepingHoles(const QString &from, const QString &to);

// The pictures libavformat and libavcodec decode from a file, each as a hash
// of its pixels, with every message they log as an error on the way.
struct StrictReading {
    QString errors;
    std::vector<std::size_t> frames;
};
StrictReading readStrictly(const QString &path);
