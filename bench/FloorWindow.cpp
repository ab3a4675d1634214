// zemrak-floor-window: the toolkit's floor, the least a Qt Widgets program
// does to show a window: an application and one label, shown.
//   zemrak-floor-window                          shows it until ended
//   zemrak-floor-window ticks FILE INTERVAL_MS   the same, with a plain precise QTimer
//                                                that adds a byte to FILE at each tick
// The report measures it from outside as it measures ours: its start-up,
// its memory and its rest through /proc and the X server, its ticks by when
// the file grows.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Zemrak"));
    window.resize(347, 445);
    window.show();
    QTimer timer;
    int fd = -1;
    if (argc > 3 && std::string_view(argv[1]) == "ticks") {
        fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [fd] { (void)!write(fd, "t", 1); });
        timer.start(std::atoi(argv[3]));
        (void)!write(fd, "s", 1); // the start, as ours takes its first frame at once
    }
    const int result = application.exec();
    if (fd >= 0)
        close(fd);
    return result;
}
