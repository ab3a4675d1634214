/*
 * Runs each setup dialog over the session: the dialog is filled from the session, shown modally,
 * and read only if it was accepted. A false result covers a cancelled dialog, one that could not
 * open and, where the session reports it, a choice that was not kept. The source dialog differs in
 * working on the session while it is open, connecting cameras through a function it is given. The
 * outside dialog also runs nested, over the open schedule dialog.
 */
#include "capture/window/dialogs/SetupDialogs.h"

#include "capture/window/Modal.h"
#include "capture/service/CaptureSession.h"
#include "capture/window/dialogs/CameraPreview.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/window/dialogs/FormatDialog.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "capture/window/dialogs/SourceDialog.h"

#include <QCheckBox>
#include <QPushButton>

bool runFormatDialog(CaptureSession &session, QWidget *parent)
{
    CaptureDriver *driver = session.driver();
    if (!driver)
        return false;
    FormatDialog dialog(driver->formatOptions(), driver->format(), session.encoderSettings().framesPerSecond, parent);
    if (modal::exec(dialog) != QDialog::Accepted)
        return false;
    // A capture already open keeps its size and rate; its frames are scaled.
    session.setPlaybackRate(dialog.playbackRate());
    // The error is looked at only after rememberSetup, so that runs for a refused format too; the
    // playback rate has been set by then.
    const ErrorOr<void> set = driver->setFormat(dialog.chosenFormat());
    session.rememberSetup(CaptureSession::Choice::Keep);
    if (set.isError()) {
        session.reportActionError(QStringLiteral("Cannot use that format: %1").arg(set.errorText()));
        return false;
    }
    return true;
}

bool runSourceDialog(CaptureSession &session, QWidget *parent)
{
    const std::vector<DriverEntry> drivers = session.drivers();
    if (drivers.empty())
        return false;
    QStringList cameras;
    // Stays -1, no row, unless an entry has the connected driver's identity. An empty identity
    // matches nothing.
    int current = -1;
    for (const DriverEntry &entry : drivers) {
        if (session.driver() && !entry.identity.isEmpty() && entry.identity == session.driver()->identity())
            current = int(cameras.size());
        cameras << (entry.place.isEmpty() ? entry.name : QStringLiteral("%1 (%2)").arg(entry.name, entry.place));
    }
    // The old camera is let go before the new one is tried, so a failure leaves none connected and
    // the dialog must ask for the earlier one again. The index counts in drivers, whose order the
    // names follow.
    const auto connectOne = [&session, &drivers](int index) -> CaptureDriver * {
        session.disconnectDriver();
        const DriverEntry &entry = drivers[size_t(index)];
        if (const ErrorOr<void> connected = session.connectCamera(entry); connected.isError()) {
            session.reportActionError(QStringLiteral("Cannot connect to %1: %2").arg(entry.name, connected.errorText()));
            return nullptr;
        }
        return session.driver();
    };
    SourceDialog dialog(cameras, current, session.driver(), connectOne, parent);
    // The dialog's picture is woken by every camera it connects, while it is open.
    session.setPreviewListener(dialog.preview->frameListener());
    const int result = modal::exec(dialog);
    // Cleared before the dialog, and the preview the listener came from, is destroyed on return.
    session.setPreviewListener({});
    if (result != QDialog::Accepted)
        return false;
    session.rememberSetup(CaptureSession::Choice::ThisCamera);
    return true;
}

bool runScheduleDialog(CaptureSession &session, QWidget *parent)
{
    // With no request seen yet the cost is worked out at one frame every 10 s; an interval under a
    // second counts as 1 s.
    const std::chrono::seconds interval = session.lastRequestInterval().value_or(std::chrono::seconds(10));
    ScheduleDialog dialog(session.schedule(), session.bytesPerFrame(), int(std::max<qint64>(1, interval.count())),
                          QTimeZone::systemTimeZone(), parent);
    // What the running capture last measured, never the disk asked now.
    if (const auto progress = session.captureProgress())
        dialog.setRoomLeft(progress->roomLeft);
    const bool startedWithSystem = session.startWithSystem();
    dialog.startWithSystemCheck->setChecked(startedWithSystem);
    // The nested dialog writes to the store on its own OK, so cancelling the schedule afterwards
    // does not undo it.
    QObject::connect(dialog.outsideButton, &QPushButton::clicked, &dialog,
                     [&session, &dialog] { runOutsideDialog(session, &dialog); });
    const bool carriedOnByItself = session.carryOnByItself();
    dialog.carryOnByItselfCheck->setChecked(carriedOnByItself);
    if (modal::exec(dialog) != QDialog::Accepted)
        return false;
    const bool kept = session.setSchedule(dialog.schedule());
    if (dialog.carryOnByItselfCheck->isChecked() != carriedOnByItself)
        session.setCarryOnByItself(dialog.carryOnByItselfCheck->isChecked());
    // Written again while ticked, so that the entry starts the program as it
    // is now, wherever it has moved to.
    const bool start = dialog.startWithSystemCheck->isChecked();
    // Unticked before and after, the entry is not touched; cleared now, it is taken away.
    if (start || startedWithSystem)
        session.setStartWithSystem(start);
    // Speaks for the schedule alone; the two ticks have been applied either way.
    return kept;
}

bool runCompressionDialog(CaptureSession &session, QWidget *parent)
{
    if (!session.driver())
        return false;
    CompressionDialog dialog(session.encoderSettings(), parent);
    if (modal::exec(dialog) != QDialog::Accepted)
        return false;
    session.setEncoder(dialog.codec(), dialog.quality(), dialog.timeStamp());
    session.rememberSetup(CaptureSession::Choice::Keep);
    return true;
}

bool runOutsideDialog(CaptureSession &session, QWidget *parent)
{
    OutsideDialog dialog(session.store(), parent);
    if (modal::exec(dialog) != QDialog::Accepted)
        return false;
    // The function borrows the dialog, so it may run only during this call.
    return session.changeStore([&dialog](CaptureSettings &store) { dialog.keepIn(store); },
                               QStringLiteral("Cannot keep what reaches beyond this machine"));
}
