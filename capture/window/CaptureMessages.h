#pragma once

// The messages the capture window takes, with the classic capture API's
// numbers and argument types. capture/vfw.h sends them under the
// operations' names.

#include <cstdint>

class CaptureWindowWidget;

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
// Zemrak's own, past the classic numbers: the schedule dialog.
constexpr UINT WM_CAP_DLG_SCHEDULE = WM_CAP_START + 200;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
