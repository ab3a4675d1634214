#pragma once

#include "capture/service/drivers/CaptureDriver.h"
#include "capture/service/encoding/EncoderSettings.h"
#include "capture/service/run/FileSplit.h"
#include "capture/service/run/UnfinishedRun.h"
#include "capture/service/schedule/Schedule.h"

#include <QString>
#include <string>

// The capture service's own store, apart from the program's settings file:
// the camera chosen last, each camera's setup by its identity, the encoder
// with its playback rate, and the capture file chosen last. It lives in
// $XDG_CONFIG_HOME/zemrak/capture.ini as sectioned key=value text:
//
//   [Service]        Camera, Codec, Quality, PlaybackRate, TimeStamp (1 or 0),
//                    CaptureFile (an absolute path), StartWithSystem (1 or 0),
//                    CarryOnByItself (1 or 0)
//   [Copies]         CopyTo (an rclone REMOTE:PATH), DeleteAfterCopy (1 or 0),
//                    Split (daily, hourly or empty)
//   [Events]         Command (run by /bin/sh for each of a run's events)
//   [Unfinished]     File, Mark, Device, Inode, IntervalMs: the run going on,
//                    or the one a kill or a power cut ended (see UnfinishedRun.h)
//   [Mqtt]           Broker (mqtt://[USER@]HOST[:PORT] or mqtts://..., never
//                    with a password), Name (the camera's part of the topics)
//   [Schedule]       the windows in which a run takes frames, and when it
//                    ends (see schedule/ScheduleText.h)
//   [StatusPage]     Listen (ADDRESS:PORT; none, the default: no page),
//                    PasswordFile (a path; the default one where empty)
//   [Camera <identity>]  PixelFormat, Width, Height, FrameRate,
//                    Controls (id:value, comma-separated, ids in hex)
//
// The store is a convenience: a missing, unreadable or damaged file, or a
// value that makes no sense, gives the defaults, and nothing here ever waits
// on what stands at the path (see profile::readRegularFile). A change is
// made to the text in memory and written at once, the whole file replaced
// atomically; a file too large to read is never replaced.
class CaptureSettings {
public:
    static QString standardPath();

    // What the file holds, or an empty store.
    static CaptureSettings load(const QString &path = standardPath());

    // The identity of the camera chosen last, or empty.
    QString chosenCamera() const;
    void setChosenCamera(const QString &identity);

    // The kept codec, quality, playback rate and time stamp over the given
    // defaults.
    EncoderSettings encoder(EncoderSettings defaults = {}) const;
    void setEncoder(const EncoderSettings &settings);

    // The path of the capture file chosen last, or empty.
    QString captureFile() const;
    void setCaptureFile(const QString &path);

    // Whether the window starts when the user logs in (see Autostart.h).
    bool startWithSystem() const;
    void setStartWithSystem(bool start);

    // Where the window serves its status page (see outside/status/), as
    // ADDRESS:PORT; empty for no page. Its password file, or empty for
    // the default one. The password itself is never kept here.
    QString statusPageAddress() const;
    QString statusPagePasswordFile() const;
    void setStatusPage(const QString &address, const QString &passwordFile);

    // Whether a run a kill or a power cut ended is carried on at the next
    // start without asking.
    bool carryOnByItself() const;
    void setCarryOnByItself(bool byItself);

    // The run noted as not finished by Stop; none when there is none, or a
    // note that cannot be read whole.
    std::optional<UnfinishedRun> unfinishedRun() const;
    // Notes the run, or with none clears the note.
    void setUnfinishedRun(const std::optional<UnfinishedRun> &run);

    // The schedule kept; none where the store holds none, or one it cannot
    // read whole, and then what is wrong with it in *problem.
    Schedule schedule(QString *problem = nullptr) const;
    void setSchedule(const Schedule &schedule);

    // Whether a run's file is cut into a part a day or an hour (see
    // run/FileSplit.h); Never for a value the store cannot read.
    FileSplit fileSplit() const;
    void setFileSplit(FileSplit split);
    // Where rclone copies each finished file, as REMOTE:PATH; empty for none.
    QString copyTo() const;
    void setCopyTo(const QString &remotePath);
    // What is wrong with a place to copy to, as the user wrote it; empty
    // where rclone can take it: REMOTE:PATH as rclone names its remotes
    // ("nas:captures", "s3:bucket/yard"), or a folder's whole path.
    static QString copyToProblem(const QString &remotePath);
    // Whether a file copied whole is then removed from this machine.
    bool deleteAfterCopy() const;
    void setDeleteAfterCopy(bool remove);

    // The command run for each of a run's events (see outside/events/), or
    // empty for none.
    QString eventCommand() const;
    void setEventCommand(const QString &command);
    // The MQTT broker that runs are published to; empty for none. A
    // password in the address is never kept: the store is no place for a
    // secret (see outside/mqtt/MqttAddress.h for where it is kept instead).
    QString mqttBroker() const;
    void setMqttBroker(const QString &url);
    // Why the store cannot keep that broker (not mqtt:// or mqtts://, no
    // host, a path, a password); empty when it can.
    static QString mqttBrokerProblem(const QString &url);
    // The camera's part of the topics in place of its name; empty for its name.
    QString mqttName() const;
    void setMqttName(const QString &name);

    // The setup kept for a camera; empty for one never seen.
    CameraSetup camera(const QString &identity) const;
    void setCamera(const QString &identity, const CameraSetup &setup);

    // Replaces the file with what the store holds now. On failure says why.
    bool save(QString *error) const;

private:
    explicit CaptureSettings(QString path, std::string text) : m_path(std::move(path)), m_text(std::move(text)) {}
    std::optional<QString> value(const QString &section, const QString &key) const;
    void setValue(const QString &section, const QString &key, const QString &value);

    QString m_path;
    std::string m_text;
};
