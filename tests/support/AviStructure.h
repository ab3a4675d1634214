#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// An AVI file's chunks, checked strictly where players are lenient: every
// RIFF and list exactly filled by its chunks, only frames, indexes and JUNK in
// a movi list, and every index entry naming a frame chunk of its size, in
// file order.
//
// The walk stops at the first top-level chunk that is not a whole RIFF: what
// follows is data a reader may scan but no header covers yet.
struct AviStructure {
    QString error; // the first fault found; empty when there is none

    struct Riff {
        QByteArray type;
        qint64 at = 0;
        qint64 size = 0; // with its header
        int frames = 0;  // 00dc chunks in its movi list
    };
    std::vector<Riff> riffs;
    qint64 end = 0; // where the last whole RIFF ends

    qint64 avihFrames = -1;
    qint64 strhFrames = -1;
    qint64 dmlhFrames = -1;
    qint64 indexedFrames = 0;       // entries in use in the ix00 chunks the super index lists
    qint64 legacyIndexFrames = -1;  // idx1's entries; -1 without one
    int frames = 0;                 // 00dc chunks in all movi lists
    int strayFrames = 0;            // 00dc chunks after a movi list, in its RIFF
};

AviStructure readAviStructure(const QString &path);
