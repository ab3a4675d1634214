#include "capture/window/Modal.h"
#include "tests/support/Helpers.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTimer>
#include <csignal>

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool signalChild(const QProcess &child, int signal)
{
    const qint64 pid = child.processId();
    if (pid <= 0 || child.state() != QProcess::Running)
        return false;
    return ::kill(pid_t(pid), signal) == 0;
}

QByteArray startUntilPainted(QProcess &program, const QString &path, QProcessEnvironment environment)
{
    // Qt tells of each paint; the first flush of the whole window means it
    // has been painted.
    environment.insert("QT_LOGGING_RULES", "qt.widgets.painting=true");
    program.setProcessEnvironment(environment);
    program.start(path, {});
    QByteArray errors;
    if (!program.waitForStarted())
        return errors;
    waitFor([&] {
        errors += program.readAllStandardError();
        return errors.contains("Flushing top level") || program.state() != QProcess::Running;
    }, 30000);
    return errors;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        runEventLoop(5);
    }
    return true;
}

ScopedEnvironment::ScopedEnvironment(const char *name, const QByteArray &value, bool set)
    : m_name(name), m_previous(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    if (set)
        qputenv(name, value);
    else
        qunsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_wasSet)
        qputenv(m_name, m_previous);
    else
        qunsetenv(m_name);
}

CapCallLog::CapCallLog()
{
    m_previous = setCapCallObserver([this](const CapCall &call) {
        m_calls.push_back({QString::fromLatin1(call.operation.data(), qsizetype(call.operation.size())),
                           call.message, call.wParam, call.result, QDateTime::currentMSecsSinceEpoch()});
    });
}

CapCallLog::~CapCallLog() { setCapCallObserver(std::move(m_previous)); }

QStringList CapCallLog::names() const
{
    QStringList names;
    for (const Call &call : m_calls)
        names << call.name;
    return names;
}

ModalAnswers::ModalAnswers(std::function<int(QDialog &)> action)
{
    m_previous = modal::setHandler([this, action](QDialog &dialog) {
        Shown shown;
        shown.className = QString::fromLatin1(dialog.metaObject()->className());
        shown.title = dialog.windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
            shown.text = box->text();
            shown.icon = box->icon();
            shown.buttons = box->standardButtons();
        }
        m_shown.push_back(shown);
        // Closes the dialog with its answer, as the user's button would.
        const int result = action ? action(dialog) : int(QDialog::Accepted);
        dialog.done(result);
        return result;
    });
    m_previousObserver = ServiceNotice::setObserver([this](const Notice &notice) {
        Shown shown;
        shown.className = QStringLiteral("ServiceNotice");
        shown.text = notice.text;
        m_shown.push_back(shown);
    });
}

ModalAnswers::~ModalAnswers()
{
    ServiceNotice::setObserver(std::move(m_previousObserver));
    modal::setHandler(std::move(m_previous));
}
