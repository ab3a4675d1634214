#pragma once

#include "capture/service/avi/CaptureFileWriter.h"
#include "capture/service/avi/RunMark.h"

#include <QString>
#include <functional>
#include <memory>

// The capture file at the name the user chose, for a whole run. Before each
// frame and after each checkpoint it asks whether the name still leads to
// the file being written; a run is never written on, unseen, into a file
// that is gone.
//
// - Removed (the file, or its folder with it): the user is told at once, and
//   the capture goes on in a new file at the name, made as at Start (what
//   stands there then is kept aside). Its first frame is a key frame.
// - Its folder gone too: nothing is stored, and the folder is never made
//   again (it may be the mount point of a disk that is not there); the new
//   file comes once the folder is back on the file system it was on.
// - Renamed or moved, its folder too: it is written on where it is now, and
//   the user is told where that is.
//
// A frame that finds no file, or a new one that must begin with a key frame,
// is taken but not stored: frameCount() stays as it was. Everything here
// belongs to the thread that created it, and every call may wait on the disk.
class NamedCaptureFile final : public CaptureFileWriter {
public:
    struct Listeners {
        std::function<void(const QString &text)> tell; // a notice for the user
        std::function<void()> wantKeyFrame;            // the next frame encoded must depend on none before it
    };

    // Creates the file as createFileWriter does (see CaptureFileKind.h), the
    // run's mark in it; a new file made after the first was removed gets the
    // same mark, as it is the same run's.
    static std::unique_ptr<NamedCaptureFile> create(const QString &path, const RunMark &mark,
                                                    const StreamFormat &format, int framesPerSecond,
                                                    Listeners listeners, QString *error, QString *keptAs = nullptr);
    // Writes on in the file of an unfinished run, as carryOnFileWriter does;
    // its first frame is a key frame (wantKeyFrame is called at once).
    static std::unique_ptr<NamedCaptureFile> carryOn(const QString &path, const RunMark &mark,
                                                     const StreamFormat &format, int framesPerSecond,
                                                     Listeners listeners, QString *error);

    bool addFrame(const EncodedFrame &frame, QString *error) override;
    bool checkpoint(QString *error) override;
    std::optional<Clock::time_point> checkpointDue() const override;
    bool close(QString *error) override;
    // Of the file now being written.
    int frameCount() const override;
    std::uint64_t fileBytes() const override;
    std::optional<std::uint64_t> roomLeft() const override;
    const DurableFile &file() const override;

private:
    NamedCaptureFile(QString path, const RunMark &mark, StreamFormat format, int framesPerSecond,
                     Listeners listeners, std::unique_ptr<CaptureFileWriter> writer);
    // Looks where the file is, and says what changed.
    void follow();
    // A new file at the name, when its folder is there; says why not once.
    void makeNewFile(const QString &removed);
    // Says once where the file is now, when that is not at the name.
    void tellElsewhere();
    void tell(const QString &text);

    const QString m_path;
    const RunMark m_mark;
    const StreamFormat m_format;
    const int m_framesPerSecond;
    const Listeners m_listeners;
    const dev_t m_fileSystem; // where the first file was: the only place a new one goes
    std::unique_ptr<CaptureFileWriter> m_writer; // none while there is no file to write
    bool m_keyFrameFirst = false; // the file is new: it begins with a key frame
    bool m_elsewhereTold = false;
    QString m_notMadeTold; // why the new file could not be made, as told
    bool m_folderGone = false;
};
