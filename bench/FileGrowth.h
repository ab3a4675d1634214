#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Watches one file in a folder from outside the program that writes it, on
// a thread of its own: each time a write made it longer (inotify, then its
// size), and, when asked, each time the frame count of its AVI headers went
// up (read every 5 ms). The program syncs a frame before its headers count
// it, so the count says which frames are on the disk.
class FileGrowth {
public:
    struct Grew {
        std::chrono::steady_clock::time_point at;
        qint64 epochMs;
        qint64 size;
    };
    struct Counted {
        qint64 epochMs;
        quint32 frames;
    };

    FileGrowth(const QString &folder, const QString &name, bool countFrames);
    ~FileGrowth() { stop(); }
    FileGrowth(const FileGrowth &) = delete;
    FileGrowth &operator=(const FileGrowth &) = delete;

    bool watching() const { return m_fd >= 0; }
    void stop();
    // Read these once stopped.
    const std::vector<Grew> &growth() const { return m_growth; }
    const std::vector<Counted> &counts() const { return m_counts; }

private:
    void run();

    QString m_path;
    QByteArray m_name;
    bool m_countFrames;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::vector<Grew> m_growth;
    std::vector<Counted> m_counts;
    std::thread m_thread;
};

// Where the frame count of an AVI's extended header (dmlh) sits among the
// file's first bytes, or -1 while they hold no such header. The program
// writes that count only after the frames it counts are synced.
qsizetype frameCountAt(const QByteArray &head);
