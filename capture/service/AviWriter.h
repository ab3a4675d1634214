#pragma once

#include "capture/service/FrameEncoder.h"
#include "capture/service/UniqueFd.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Writes one video stream into an AVI file: the headers at open, one chunk per
// frame, and at close the index and the final sizes and counts, so that any
// player reads the file.
//
// A failed write leaves the file as it was before that frame.
class AviWriter {
public:
    // Creates the file, or replaces one that exists.
    static std::unique_ptr<AviWriter> create(const QString &path, const StreamFormat &format,
                                             int framesPerSecond, QString *error);
    // Finishes the file if close has not.
    ~AviWriter();

    bool addFrame(const EncodedFrame &frame, QString *error);
    bool close(QString *error);

    int frameCount() const { return int(m_index.size()); }

private:
    struct IndexEntry {
        std::uint32_t offset;
        std::uint32_t size;
        bool keyFrame;
    };

    AviWriter(UniqueFd fd, QString path, const StreamFormat &format, int framesPerSecond);
    bool writeHeaders(QString *error);
    bool fail(QString *error, const QString &what, int errorNumber);

    UniqueFd m_fd;
    QString m_path;
    StreamFormat m_format;
    int m_framesPerSecond;
    std::uint64_t m_moviOffset = 0; // where the movi list starts
    std::uint64_t m_end = 0;        // where the next chunk goes
    std::uint32_t m_largestFrame = 0;
    std::vector<IndexEntry> m_index;
};
