#pragma once

#include "capture/service/CaptureFile.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One single-frame capture, from open to close. The thread that asks for
// frames only hands them over: a writer thread of the capture's own creates
// the file, encodes each frame, appends it and takes the checkpoints, so
// that no disk, however slow, holds up a frame request.
//
// Frames wait in a queue of at most maxQueued. Only when it is full (the
// disk slower than the frames for a long time) does addFrame wait, rather
// than drop a frame. close writes every frame handed over, then finishes the
// file.
//
// What goes wrong is told to the error listener, on the writer thread, as
// the text to show the user.
//
// The members below the queue belong to the writer thread; the queue and
// its counts are shared under m_mutex; the rest belongs to the thread that
// opened the capture.
class SingleFrameCapture {
public:
    static constexpr std::size_t maxQueued = 16;
    using ErrorListener = std::function<void(const QString &text)>;

    // Starts the writer, which creates the file at once: an empty capture of
    // the given size and rate; what stood at its name is kept.
    SingleFrameCapture(QString path, EncoderSettings settings, ErrorListener onError);
    // Closes the capture if close has not.
    ~SingleFrameCapture();

    void addFrame(Frame frame);
    // The next frame handed over depends on none before it, as after a gap.
    void forceKeyFrame();
    // Waits until every frame handed over so far is in the file, or failed.
    void drain();
    // Writes what waits, finishes the file and ends the writer. False when
    // the file was not made or not finished (the listener heard why).
    bool close();

    const QString &path() const { return m_path; }

private:
    struct Job {
        Frame frame;          // null for a key-frame request alone
        bool keyFrame = false;
    };

    void submit(Job job);
    void write();
    void run(const Job &job);
    void report(const QString &text);

    const QString m_path;
    const EncoderSettings m_settings;
    const ErrorListener m_onError;

    std::mutex m_mutex;
    std::condition_variable m_changed; // a job, the close, or a job done
    std::deque<Job> m_queue;
    quint64 m_handedOver = 0;
    quint64 m_done = 0;
    bool m_closing = false;

    std::unique_ptr<CaptureFile> m_file;
    bool m_finished = false;

    std::thread m_writer; // last: it starts once everything above is there
};
