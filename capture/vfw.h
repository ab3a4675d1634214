#pragma once

// The capture device operations, under the capture service's own names.
// Each message operation delivers its WM_CAP_* number and arguments to the
// capture window's one message entry, so callers read like the classic
// capture API and a test can watch the exact sequence a handler sent.

#include "capture/window/CaptureMessages.h"

#include <functional>
#include <string_view>

class QWidget;

// The platform calls.
BOOL capGetDriverDescriptionA(UINT driverIndex, char *name, int nameLength, char *version,
                              int versionLength);
HWND capCreateCaptureWindowA(const char *caption, DWORD style, int x, int y, int width,
                             int height, QWidget *parent, int id);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND window, int command);
BOOL DestroyWindow(HWND window);

// The message operations.
inline BOOL capDriverConnect(HWND w, WPARAM driverIndex)
{
    return BOOL(SendMessageA(w, WM_CAP_DRIVER_CONNECT, driverIndex, 0));
}
inline BOOL capDriverDisconnect(HWND w) { return BOOL(SendMessageA(w, WM_CAP_DRIVER_DISCONNECT, 0, 0)); }
inline BOOL capOverlay(HWND w, WPARAM enable) { return BOOL(SendMessageA(w, WM_CAP_SET_OVERLAY, enable, 0)); }
inline BOOL capDlgVideoFormat(HWND w) { return BOOL(SendMessageA(w, WM_CAP_DLG_VIDEOFORMAT, 0, 0)); }
inline BOOL capDlgVideoSource(HWND w) { return BOOL(SendMessageA(w, WM_CAP_DLG_VIDEOSOURCE, 0, 0)); }
inline BOOL capDlgVideoCompression(HWND w)
{
    return BOOL(SendMessageA(w, WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0));
}
inline BOOL capDlgSchedule(HWND w) { return BOOL(SendMessageA(w, WM_CAP_DLG_SCHEDULE, 0, 0)); }
inline LRESULT capFileSetCaptureFile(HWND w, const char *path)
{
    return SendMessageA(w, WM_CAP_FILE_SET_CAPTURE_FILE, 0, reinterpret_cast<LPARAM>(path));
}
inline BOOL capCaptureSingleFrameOpen(HWND w) { return BOOL(SendMessageA(w, WM_CAP_SINGLE_FRAME_OPEN, 0, 0)); }
inline BOOL capCaptureSingleFrame(HWND w) { return BOOL(SendMessageA(w, WM_CAP_SINGLE_FRAME, 0, 0)); }
inline BOOL capCaptureSingleFrameClose(HWND w)
{
    return BOOL(SendMessageA(w, WM_CAP_SINGLE_FRAME_CLOSE, 0, 0));
}

// Sees every operation above as it completes: its name, the message number
// (0 for the platform calls), the arguments and the result. For tests.
struct CapCall {
    std::string_view operation;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};
using CapCallObserver = std::function<void(const CapCall &)>;
CapCallObserver setCapCallObserver(CapCallObserver observer);
