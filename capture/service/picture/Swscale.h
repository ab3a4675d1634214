#pragma once

// libswscale, opened the first time a picture needs converting rather than
// at start-up: a window that shows an RGB or Bayer camera, or a Motion JPEG
// capture of one, never needs it, and the program starts without mapping it.

extern "C" {
#include <libswscale/swscale.h>
}

#include <QString>
#include <memory>

// The few functions the program calls.
struct Swscale {
    decltype(&sws_alloc_context) allocContext = nullptr;
    decltype(&sws_init_context) initContext = nullptr;
    decltype(&sws_freeContext) freeContext = nullptr;
    decltype(&sws_getCoefficients) getCoefficients = nullptr;
    decltype(&sws_setColorspaceDetails) setColorspaceDetails = nullptr;
    decltype(&sws_scale) scale = nullptr;
    decltype(&sws_isSupportedOutput) isSupportedOutput = nullptr;
};

// The library, loaded by the first call from any thread and kept until the
// program ends; null, with the reason in *error, where it does not load.
const Swscale *swscale(QString *error = nullptr);

// A context exists only once the library has loaded.
struct SwsContextDeleter {
    void operator()(SwsContext *context) const { swscale()->freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
