#include "lapse/SignalStop.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int signalsHandled[] = {SIGTERM, SIGINT};

// A signal handler may do next to nothing: it tells the program's thread
// through this pipe. One SignalStop at a time owns it.
int pipeEnds[2] = {-1, -1};

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signalsHandled)
        ::sigaction(number, &action, nullptr);
}

void onSignal(int)
{
    setHandler(SIG_DFL);
    const char byte = 1;
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    (void)written; // a full pipe already holds a request
}

} // namespace

SignalStop::SignalStop(std::function<void()> stop) : m_stop(std::move(stop))
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // then the signals keep their default: they end the program
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
        }
        if (m_stop)
            m_stop();
    });
    setHandler(onSignal);
}

SignalStop::~SignalStop()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    for (int &end : pipeEnds)
        ::close(std::exchange(end, -1));
}
