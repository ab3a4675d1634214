#include "capture/service/run/ExitWait.h"

#include "base/ConfigFolder.h"
#include "capture/service/FinishingCaptures.h"
#include "settings/BackgroundWrite.h"

#include <algorithm>
#include <cstdio>

namespace exitWait {

bool forFiles(const QString &program, const SettingsWait &frontEndSettings)
{
    const auto giveUp = Clock::now() + longest;
    const bool settingsWritten =
        (!frontEndSettings || frontEndSettings(giveUp)) && backgroundWrite::waitForAll(giveUp);
    const auto left = std::max(giveUp - Clock::now(), Clock::duration());
    const bool capturesFinished = finishing::waitForAll(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (!settingsWritten)
        std::fprintf(stderr, "%s: the settings were not written within %d seconds: the disk of %s does not "
                             "answer. Its files keep the settings they had.\n",
                     qPrintable(program), int(longest.count()), qPrintable(configFolder()));
    if (!capturesFinished)
        std::fprintf(stderr, "%s: a capture file was not finished within %d seconds: its disk does not "
                             "answer. It holds the frames up to its last checkpoint.\n",
                     qPrintable(program), int(longest.count()));
    return settingsWritten && capturesFinished;
}

} // namespace exitWait
