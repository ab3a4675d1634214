#pragma once

class CaptureSession;
class QWidget;

// The service's setup dialogs, each run over a capture session: what
// the user accepts goes to the session and into its store.
//
// The dialogs are modal in the usual way, so time-lapse ticks go on while one
// is open. Only disconnectDriver drops the driver, and no tick does that, so
// it is still there when a dialog closes.

bool runFormatDialog(CaptureSession &session, QWidget *parent);
// Opens also with no camera connected, so that another can be chosen.
bool runSourceDialog(CaptureSession &session, QWidget *parent);
bool runCompressionDialog(CaptureSession &session, QWidget *parent);
// The schedule kept in the store; it applies from the next Start.
bool runScheduleDialog(CaptureSession &session, QWidget *parent);
// What reaches beyond this machine, kept in the store; opened from the
// Schedule dialog.
bool runOutsideDialog(CaptureSession &session, QWidget *parent);
