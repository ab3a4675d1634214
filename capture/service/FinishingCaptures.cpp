#include "capture/service/FinishingCaptures.h"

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
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    std::lock_guard lock(kept().mutex);
    for (const std::unique_ptr<SingleFrameCapture> &c : kept().captures) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (!c->waitUntilFinished(std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    kept().captures.clear();
    return true;
}

} // namespace finishing
