#include "capture/service/FinishingCaptures.h"

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <vector>

namespace finishing {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<SingleFrameCapture>> captures;
};

Kept &kept()
{
    // Never destroyed: a capture still hung on its disk at exit must not be
    // waited for by a destructor.
    static Kept *instance = new Kept;
    return *instance;
}

// Lets go of the captures that are done; their threads have ended or are
// about to.
void sweep(std::vector<std::unique_ptr<SingleFrameCapture>> &captures)
{
    std::erase_if(captures, [](const std::unique_ptr<SingleFrameCapture> &c) {
        return c->waitUntilFinished(std::chrono::milliseconds(0));
    });
}

} // namespace

void adopt(std::unique_ptr<SingleFrameCapture> capture)
{
    std::lock_guard lock(kept().mutex);
    sweep(kept().captures);
    kept().captures.push_back(std::move(capture));
}

bool waitForAll(std::chrono::milliseconds timeout)
{
    // What the captures still tell the user is posted to this thread, whose
    // event loop may have ended: it is delivered here while they finish.
    const auto deliver = [] {
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents();
    };
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    std::lock_guard lock(kept().mutex);
    for (;;) {
        deliver();
        sweep(kept().captures);
        if (kept().captures.empty()) {
            deliver();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp)
            return false;
        const auto slice = std::min<std::chrono::steady_clock::duration>(giveUp - now, std::chrono::milliseconds(50));
        kept().captures.front()->waitUntilFinished(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                                   std::chrono::milliseconds(1));
    }
}

} // namespace finishing
