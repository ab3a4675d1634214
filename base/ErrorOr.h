#pragma once

#include "base/ErrnoText.h"

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why something failed: the text for the user and, where a system call
// failed, its errno, so that a caller can tell a full disk or a lost camera
// from other failures before the text is shown.
class Error {
public:
    // A failure with no system call behind it (bad input, a missing codec).
    static Error fromText(QString text) { return Error(std::move(text), 0); }
    // A failed system call: the text says what was being done, errno why.
    // "Cannot open x" with ENOENT reads "Cannot open x: No such file or directory".
    static Error fromErrno(int errorNumber, const QString &doing)
    {
        return Error(doing.isEmpty() ? errnoText(errorNumber) : doing + QStringLiteral(": ") + errnoText(errorNumber),
                     errorNumber);
    }

    // A failed system call whose text says more than the system's would
    // (what to do about a node the user may not open).
    static Error fromErrnoWithText(int errorNumber, QString text) { return Error(std::move(text), errorNumber); }

    const QString &text() const { return m_text; }
    // 0 when no system call failed.
    int errorNumber() const { return m_errorNumber; }

private:
    Error(QString text, int errorNumber) : m_text(std::move(text)), m_errorNumber(errorNumber) {}

    QString m_text;
    int m_errorNumber;
};

// What a function that can fail returns: its value, or why it has none. The
// caller must look (nodiscard); asking for the value of an error, or for the
// error of a value, is a fault in the caller and stops the program.
template<typename T>
class [[nodiscard]] ErrorOr {
    static_assert(!std::is_same_v<T, Error>, "ErrorOr<Error> would not tell a value from a failure");

public:
    ErrorOr(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    ErrorOr(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}
    // Whatever a T is made from (a unique_ptr<Derived> for a unique_ptr<Base>).
    template<typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T>
                 && !std::is_same_v<std::remove_cvref_t<U>, Error>)
    ErrorOr(U &&value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }

    bool isError() const { return m_state.index() == 1; }
    explicit operator bool() const { return !isError(); }

    T &value() & { return std::get<0>(m_state); }
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    // Takes the value out, for a caller that keeps it.
    T release() { return std::get<0>(std::move(m_state)); }
    // The value, or the fallback for a caller that needs no reason.
    T valueOr(T fallback) && { return isError() ? std::move(fallback) : release(); }

    const Error &error() const { return std::get<1>(m_state); }
    // The error's text, or an empty one.
    QString errorText() const { return isError() ? error().text() : QString(); }

private:
    std::variant<T, Error> m_state;
};

// Success with nothing to hand back, or why not.
template<>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error) : m_error(std::move(error)) {}

    bool isError() const { return m_error.has_value(); }
    explicit operator bool() const { return !isError(); }

    const Error &error() const { return *m_error; }
    QString errorText() const { return isError() ? m_error->text() : QString(); }

private:
    std::optional<Error> m_error;
};

// Returns the error from the function it stands in when the expression
// failed; else it is the expression's value (or nothing, for ErrorOr<void>).
// `auto file = TRY(openFile(path));`. GCC's and clang's statement
// expressions; the function must itself return an ErrorOr.
#define TRY(expression)                                                                                                \
    ({                                                                                                                 \
        auto _tried = (expression);                                                                                    \
        if (_tried.isError())                                                                                          \
            return _tried.error();                                                                                     \
        ::errorOrValue(std::move(_tried));                                                                             \
    })

template<typename T>
T errorOrValue(ErrorOr<T> &&result)
{
    return result.release();
}
inline void errorOrValue(ErrorOr<void> &&) {}
