#pragma once

// The capture device operations, under the capture service's own names.
// Each message operation delivers its WM_CAP_* number and arguments to the
// capture window's one message entry, so callers read like the classic
// capture API and a test can watch the exact sequence a handler sent.

#include <cstdint>
#include <functional>
#include <string_view>

class CaptureWindowWidget;
class QWidget;

using HWND = CaptureWindowWidget *;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_CAP_START = WM_USER;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILE = WM_CAP_START + 20;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
constexpr UINT WM_CAP_SINGLE_FRAME_OPEN = WM_CAP_START + 70;
constexpr UINT WM_CAP_SINGLE_FRAME_CLOSE = WM_CAP_START + 71;
constexpr UINT WM_CAP_SINGLE_FRAME = WM_CAP_START + 72;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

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
