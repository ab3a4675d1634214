#include "capture/service/run/RunEvent.h"

QString runEventName(RunEventKind kind)
{
    switch (kind) {
    case RunEventKind::RunStarted: return QStringLiteral("run-started");
    case RunEventKind::RunStopped: return QStringLiteral("run-stopped");
    case RunEventKind::FileFinished: return QStringLiteral("file-finished");
    case RunEventKind::CameraLost: return QStringLiteral("camera-lost");
    case RunEventKind::CameraBack: return QStringLiteral("camera-back");
    case RunEventKind::DiskStalled: return QStringLiteral("disk-stalled");
    case RunEventKind::DiskBack: return QStringLiteral("disk-back");
    case RunEventKind::FramesNotStored: return QStringLiteral("frames-not-stored");
    case RunEventKind::DiskNearFloor: return QStringLiteral("disk-near-floor");
    case RunEventKind::ScheduleWindowOpened: return QStringLiteral("schedule-window-opened");
    case RunEventKind::ScheduleWindowClosed: return QStringLiteral("schedule-window-closed");
    }
    return {};
}
