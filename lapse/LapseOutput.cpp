/*
 * Prints a run's messages to a stream in one of two ways, fixed at construction. In a terminal,
 * m_progress remembers the text on the progress line, so that line() can erase it, print above it
 * and draw it again. Elsewhere progress is dropped and each message gets a timestamp.
 */
#include "lapse/LapseOutput.h"

#include <QDateTime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

LapseOutput::Kind kindOf(std::FILE *stream)
{
    const int fd = ::fileno(stream);
    const QByteArray term = qgetenv("TERM");
    // An unset TERM still counts as a terminal; only "dumb" rules it out.
    return fd >= 0 && ::isatty(fd) && term != "dumb" ? LapseOutput::Kind::Terminal : LapseOutput::Kind::Plain;
}

// The terminal's width, so that the progress line never wraps (a wrapped
// line is not redrawn in place).
int columns(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

LapseOutput::LapseOutput(std::FILE *stream) : LapseOutput(stream, kindOf(stream)) {}

LapseOutput::LapseOutput(std::FILE *stream, Kind kind) : m_stream(stream), m_kind(kind) {}

QString LapseOutput::plain(const QString &text)
{
    QString result = text;
    // The two separators are not in the control category, so they are named. "a\nb" becomes "a b".
    for (QChar &c : result)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return result.trimmed();
}

void LapseOutput::line(const QString &text)
{
    if (m_kind == Kind::Terminal) {
        clearProgress();
        std::fprintf(m_stream, "%s\n", qPrintable(plain(text)));
        if (!m_progress.isEmpty())
            std::fprintf(m_stream, "%s", qPrintable(m_progress));
    } else {
        std::fprintf(m_stream, "%s %s\n",
                     qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                     qPrintable(plain(text)));
    }
    std::fflush(m_stream);
}

void LapseOutput::progress(const QString &text)
{
    if (m_kind != Kind::Terminal)
        return;
    clearProgress();
    // One column stays free: at 80 columns, 79 characters are kept.
    m_progress = plain(text).left(columns(m_stream) - 1);
    std::fprintf(m_stream, "%s", qPrintable(m_progress));
    // Without a line break, the text could otherwise wait in the buffer.
    std::fflush(m_stream);
}

void LapseOutput::endProgress()
{
    if (m_kind != Kind::Terminal || m_progress.isEmpty())
        return;
    std::fprintf(m_stream, "\n");
    std::fflush(m_stream);
    // Forgotten, so that the next line() neither erases nor redraws it.
    m_progress.clear();
}

// Leaves m_progress as it is, for line() to redraw.
void LapseOutput::clearProgress()
{
    // Back to the line's start, and the line cleared.
    if (!m_progress.isEmpty())
        std::fprintf(m_stream, "\r\033[K");
}
