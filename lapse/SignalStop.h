#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

// Calls `stop` on the thread that made it when the program is asked to end
// (SIGTERM from systemd, SIGINT from Ctrl+C), so that the run finishes its
// file. The handlers live while this object does; after the first signal
// they are taken back, so that a second one ends the program at once.
class SignalStop : public QObject {
public:
    explicit SignalStop(std::function<void()> stop);
    ~SignalStop() override;

    SignalStop(const SignalStop &) = delete;
    SignalStop &operator=(const SignalStop &) = delete;

private:
    std::function<void()> m_stop;
    QSocketNotifier *m_notifier = nullptr;
};
