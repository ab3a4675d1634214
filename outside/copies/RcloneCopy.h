#pragma once

#include "base/UniqueFd.h"
#include "outside/copies/CopyQueue.h"

#include <QObject>
#include <QProcess>
#include <functional>
#include <memory>

// One file copied off the machine by rclone, in processes of its own: the
// file as it was finished is opened here and handed to `rclone rcat` as
// its standard input, so that what is copied is that file whatever comes
// to stand at its name meanwhile; then `rclone lsjson --stat` must find the
// copy whole at the far end (rclone itself compares the hashes where the
// remote keeps any). rclone reads its remotes from the user's own
// rclone.conf, as it does for everything else the user does with it.
//
// Each rclone gets its arguments as a list, never through a shell, with "--"
// before the names: no file name or remote can become an option.
//
// Everything here runs on the thread that made it, and never waits: the
// result comes through done.
class RcloneCopy {
public:
    enum class Outcome {
        Copied,  // whole at the far end (and removed here, if that was asked)
        Failed,  // not now: worth trying again later
        NotThere // the file finished is gone, or another stands at its name: never to be copied
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString why;          // for Failed and NotThere, in words
        bool removed = false; // the local file, once copied whole
    };
    using Done = std::function<void(const Result &result)>;

    // Starts at once; done is called once, later, on this thread.
    RcloneCopy(QueuedCopy copy, Done done);
    // Ends an rclone still running.
    ~RcloneCopy();
    RcloneCopy(const RcloneCopy &) = delete;
    RcloneCopy &operator=(const RcloneCopy &) = delete;

    // Where the file goes: REMOTE:PATH/name.
    static QString destination(const QueuedCopy &copy);


private:
    void run(const QStringList &arguments, std::function<void(int exitCode, const QByteArray &out)> then);
    void verify();
    void finish(Result result);

    const QueuedCopy m_copy;
    const Done m_done;
    UniqueFd m_file;
    QObject m_context;
    std::unique_ptr<QProcess> m_process;
    bool m_finished = false;
};
