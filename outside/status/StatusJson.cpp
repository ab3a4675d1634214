/*
 * Turns a StatusSnapshot into the JSON object the page reads. Most measured values go out twice,
 * as a plain value for the script and as finished text for display. A missing optional value
 * becomes null, with an empty text beside it. The notices follow as an array in the order they
 * were kept.
 */
#include "outside/status/StatusJson.h"

#include "capture/service/QuantityText.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

QString runName(RunStatus::Run run)
{
    switch (run) {
    case RunStatus::Run::Idle: return QStringLiteral("idle");
    case RunStatus::Run::TimeLapse: return QStringLiteral("time-lapse");
    case RunStatus::Run::SingleFrame: return QStringLiteral("single-frame");
    }
    return {};
}

QString cameraStateName(RunStatus::Camera state)
{
    switch (state) {
    case RunStatus::Camera::None: return QStringLiteral("none");
    case RunStatus::Camera::Streaming: return QStringLiteral("streaming");
    case RunStatus::Camera::Resting: return QStringLiteral("resting");
    case RunStatus::Camera::Lost: return QStringLiteral("lost");
    }
    return {};
}

// Sent in UTC with milliseconds, so it reads the same in any time zone: 12:00:00.250 at UTC+2 ends
// in 10:00:00.250Z.
QJsonValue moment(const std::optional<QDateTime> &at)
{
    return at ? QJsonValue(at->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// Local time of the machine that runs this, not of the visitor's browser, which may be in another
// zone.
QString clockText(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// A notice names the capture file by its path; the page names it alone.
QString withoutFolders(QString message, const QString &file)
{
    // Every mention of the folder goes, not just the first. With the file /srv/runs/a.dat, "Cannot
    // write /srv/runs/a.dat" becomes "Cannot write a.dat"; paths in other folders stay as they
    // are.
    if (!file.isEmpty())
        message.replace(QFileInfo(file).absolutePath() + u'/', QString());
    return message;
}

} // namespace

QJsonObject statusJson(const StatusSnapshot &snapshot)
{
    const RunStatus &run = snapshot.status;
    // JSON numbers are doubles here, so counts and sizes stay exact up to 2^53. An interval count
    // of 2500 goes out as 2.5. The frame's serial is sent as 0 while there is no frame, whatever
    // the snapshot's serial says.
    QJsonObject json{
        {"run", runName(run.run)},
        {"interval", double(run.interval.count()) / 1000},
        {"framesAsked", double(run.framesAsked)},
        {"framesStored", double(run.framesStored)},
        {"file", run.file.isEmpty() ? QString() : QFileInfo(run.file).fileName()},
        {"fileBytes", double(run.fileBytes)},
        {"fileSize", bytesText(double(run.fileBytes))},
        {"diskLeft", run.diskLeft ? QJsonValue(double(*run.diskLeft)) : QJsonValue()},
        {"diskLeftText", run.diskLeft ? bytesText(double(*run.diskLeft)) : QString()},
        {"lasts", run.secondsToFloor ? QJsonValue(*run.secondsToFloor) : QJsonValue()},
        {"lastsText", run.secondsToFloor ? durationText(*run.secondsToFloor) : QString()},
        {"nextFrame", moment(run.nextFrame)},
        {"nextFrameText", run.nextFrame ? clockText(*run.nextFrame) : QString()},
        {"camera", run.camera},
        {"cameraState", cameraStateName(run.cameraState)},
        {"notRecording", run.notRecording},
        {"waiting", run.waiting},
        {"frame", double(snapshot.frame.isNull() ? 0 : snapshot.frameSerial)},
        {"frameTaken", snapshot.frame.isNull()
                           ? QJsonValue()
                           : moment(QDateTime::fromMSecsSinceEpoch(snapshot.frame.takenMsSinceEpoch()))},
    };
    QJsonArray notices;
    for (const RunEvent &event : snapshot.notices)
        notices.append(QJsonObject{{"at", moment(event.at)},
                                   {"time", clockText(event.at)},
                                   {"event", runEventName(event.kind)},
                                   {"message", withoutFolders(event.message, event.file)}});
    json.insert("notices", notices);
    return json;
}
