#pragma once

#include "capture/service/picture/Frame.h"
#include "capture/service/run/RunStatus.h"

// What a front-end gives the status page: the run as it stands, its latest
// frame, and the three things a visitor may ask of it. Every call comes on
// the thread that owns the run, never on the page's server thread, and
// must return at once without waiting on the disk or the camera.
class StatusSource {
public:
    virtual ~StatusSource() = default;

    virtual RunStatus runStatus() const = 0;
    // The frame the page shows, with a number that changes whenever the
    // frame does; a null frame while there is none.
    virtual Frame latestFrame(quint64 *serial) const = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void snap() = 0;
};
