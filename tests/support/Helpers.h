#pragma once

#include "capture/window/Modal.h"
#include "capture/window/ServiceNotice.h"
#include "capture/vfw.h"
#include "ui/vcl/Dialogs.h"

#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <vector>

// Lets test failures print Qt's strings as text.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

// What a file holds; nothing for a file that cannot be read.
QByteArray fileContents(const QString &path);

// Runs the event loop for a while, so that timers tick and frames arrive.
void runEventLoop(int milliseconds);

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 5000);

// Sends a signal to the child while it runs, and to nothing else: a child
// that never started, or has ended, has no process id, and kill() of 0 would
// signal this whole process group. False when no child was signalled.
bool signalChild(const QProcess &child, int signal);

// Starts the program at path as a desktop starts it, with this environment,
// and waits until its window is first painted or the program ends: what it
// wrote to standard error meanwhile.
QByteArray startUntilPainted(QProcess &program, const QString &path, QProcessEnvironment environment);

// Sets an environment variable, or unsets it for a null value, for the
// lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value, bool set = true);
    ~ScopedEnvironment();

private:
    const char *m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

// Chooses driver 0 through ZEMRAK_DRIVER; null for no driver at all, even on
// a machine with cameras.
struct DriverChoice : ScopedEnvironment {
    explicit DriverChoice(const char *driver) : ScopedEnvironment("ZEMRAK_DRIVER", driver ? driver : "/dev/no-camera") {}
};

// Records every capture operation while it lives.
class CapCallLog {
public:
    CapCallLog();
    ~CapCallLog();

    // The operations' names, in order.
    QStringList names() const;
    void clear() { m_calls.clear(); }

    struct Call {
        QString name;
        UINT message;
        WPARAM wParam;
        LRESULT result;
        qint64 msSinceEpoch;
    };
    const std::vector<Call> &calls() const { return m_calls; }

private:
    std::vector<Call> m_calls;
    CapCallObserver m_previous;
};

// Answers every modal dialog while it lives: records what a message box said
// and returns its result without entering a modal loop. An optional action
// runs first, with the dialog, for tests that fill a dialog in. The capture
// service's notices, which need no answer, are recorded among them, with
// the class name "ServiceNotice" and no title.
class ModalAnswers {
public:
    struct Shown {
        QString className;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    explicit ModalAnswers(std::function<int(QDialog &)> action = {});
    ~ModalAnswers();

    const std::vector<Shown> &shown() const { return m_shown; }

private:
    std::vector<Shown> m_shown;
    modal::Handler m_previous;
    ServiceNotice::Observer m_previousObserver;
};
