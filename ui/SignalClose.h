#pragma once

#include <QObject>
#include <QSocketNotifier>

class QWidget;

// Closes a window when the program is asked to end (SIGTERM, SIGINT), as its
// close box does, so that a run still going is finished and the settings are
// saved. The handler lives while this object does; it is taken back after
// the first signal, so that a second one ends the program at once.
class SignalClose : public QObject {
public:
    explicit SignalClose(QWidget &window);
    ~SignalClose() override;

    SignalClose(const SignalClose &) = delete;
    SignalClose &operator=(const SignalClose &) = delete;

private:
    void closeWindow();

    QWidget &m_window;
    QSocketNotifier *m_notifier = nullptr;
};
