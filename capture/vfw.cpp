#include "capture/vfw.h"

#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/drivers/DriverList.h"

#include <algorithm>
#include <cstring>

namespace {

CapCallObserver &observer()
{
    static CapCallObserver installed;
    return installed;
}

void report(std::string_view operation, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result)
{
    if (const CapCallObserver &o = observer())
        o(CapCall{operation, message, wParam, lParam, result});
}

std::string_view messageName(UINT message)
{
    switch (message) {
    case WM_CAP_DRIVER_CONNECT: return "capDriverConnect";
    case WM_CAP_DRIVER_DISCONNECT: return "capDriverDisconnect";
    case WM_CAP_FILE_SET_CAPTURE_FILE: return "capFileSetCaptureFile";
    case WM_CAP_DLG_VIDEOFORMAT: return "capDlgVideoFormat";
    case WM_CAP_DLG_VIDEOSOURCE: return "capDlgVideoSource";
    case WM_CAP_DLG_VIDEOCOMPRESSION: return "capDlgVideoCompression";
    case WM_CAP_DLG_SCHEDULE: return "capDlgSchedule";
    case WM_CAP_SET_OVERLAY: return "capOverlay";
    case WM_CAP_SINGLE_FRAME_OPEN: return "capCaptureSingleFrameOpen";
    case WM_CAP_SINGLE_FRAME_CLOSE: return "capCaptureSingleFrameClose";
    case WM_CAP_SINGLE_FRAME: return "capCaptureSingleFrame";
    default: return "SendMessageA";
    }
}

// Copies text into a caller's buffer of the given length, always terminated.
void copyText(const QByteArray &text, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const auto n = std::min<qsizetype>(text.size(), length - 1);
    std::memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
}

} // namespace

BOOL capGetDriverDescriptionA(UINT driverIndex, char *name, int nameLength, char *version,
                              int versionLength)
{
    const std::vector<DriverEntry> drivers = availableDrivers(CaptureSettings::load().chosenCamera());
    BOOL found = FALSE;
    if (driverIndex < drivers.size()) {
        copyText(drivers[driverIndex].name.toLocal8Bit(), name, nameLength);
        copyText(drivers[driverIndex].version.toLocal8Bit(), version, versionLength);
        found = TRUE;
    }
    report("capGetDriverDescriptionA", 0, driverIndex, 0, found);
    return found;
}

HWND capCreateCaptureWindowA(const char *caption, DWORD style, int x, int y, int width, int height,
                             QWidget *parent, int id)
{
    auto *window = new CaptureWindowWidget(parent, id);
    window->setWindowTitle(QString::fromLocal8Bit(caption));
    window->setAccessibleName(QStringLiteral("Live picture from the camera"));
    window->setGeometry(x, y, width, height);
    window->setVisible(style & WS_VISIBLE);
    report("capCreateCaptureWindowA", 0, WPARAM(style), LPARAM(id), reinterpret_cast<LRESULT>(window));
    return window;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = window ? window->message(message, wParam, lParam) : 0;
    report(messageName(message), message, wParam, lParam, result);
    return result;
}

BOOL ShowWindow(HWND window, int command)
{
    // The result is whether the window was visible before.
    BOOL wasVisible = FALSE;
    if (window) {
        wasVisible = !window->isHidden();
        window->setVisible(command != SW_HIDE);
    }
    report("ShowWindow", 0, WPARAM(command), 0, wasVisible);
    return wasVisible;
}

BOOL DestroyWindow(HWND window)
{
    delete window;
    report("DestroyWindow", 0, 0, 0, window ? TRUE : FALSE);
    return window ? TRUE : FALSE;
}

CapCallObserver setCapCallObserver(CapCallObserver o)
{
    return std::exchange(observer(), std::move(o));
}
