// zemrak-floor-window: the toolkit's floor, the least a Qt Widgets program
// does to show a window: an application and one label, shown.
//   zemrak-floor-window                              shows it until ended
//   zemrak-floor-window idle SECONDS shown|minimised  its cost while it waits, as JSON
// The report times its start-up and its rest the same way as ours.

#include "bench/IdleMeter.h"
#include "bench/WindowState.h"

#include <QApplication>
#include <QLabel>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Zemrak"));
    window.resize(347, 445);
    window.show();
    if (argc < 2)
        return application.exec();

    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool minimised = argc > 3 && std::string_view(argv[3]) == "minimised";
    QString error = minimised ? minimise(window) : waitUntilViewable(window);
    if (!error.isEmpty()) {
        std::printf("{\"error\":\"%s\"}", qPrintable(error));
        return 0;
    }
    measureIdle(1); // settle
    const IdleCost cost = measureIdle(seconds);
    std::printf("{\"cpuPercent\":%g,\"uiCpuPercent\":%g,\"uiWakeupsPerSecond\":%g}", cost.cpuPercent,
                cost.uiCpuPercent, cost.uiWakeupsPerSecond);
    return 0;
}
