#pragma once

#include <QString>
#include <exception>
#include <utility>

// The application object's few duties: its title (the caption of message
// boxes) and the error box for errors raised inside an event handler.
namespace vcl {

// An error raised by the platform layer or by a handler. It leaves the handler
// and reaches the user through Application::showException.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_bytes(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_bytes.constData(); }

private:
    QString m_message;
    QByteArray m_bytes;
};

namespace Application {

void setTitle(const QString &title);
QString title();

// The error box: application title as caption, the error icon, one OK button.
// A full stop is added when the message's last character sorts after '.'.
void showException(const QString &message);

// The text that box shows for a message.
QString exceptionText(const QString &message);

// Runs an event handler. An Exception thrown out of it ends the handler there
// and is shown in the error box, as the class library's message loop does.
template <typename Handler>
void handle(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const Exception &e) {
        showException(e.message());
    }
}

} // namespace Application
} // namespace vcl
