#pragma once

#include <QString>
#include <cstdio>

// Where zemrak-lapse says what goes on. In a terminal: one progress line,
// redrawn in place, with what happens printed above it. Elsewhere (systemd's
// journal, a pipe, a file): plain lines, one for each thing that happens,
// each with the local time, and never a control character.
class LapseOutput {
public:
    enum class Kind { Terminal, Plain };
    explicit LapseOutput(std::FILE *stream = stdout);
    LapseOutput(std::FILE *stream, Kind kind);

    Kind kind() const { return m_kind; }
    // Something that happened: a line of its own.
    void line(const QString &text);
    // How the run stands now; in a terminal it takes the progress line's
    // place, elsewhere it is left unsaid.
    void progress(const QString &text);
    // The progress line is done with; what follows starts on a line of its own.
    void endProgress();

    // The text with every control character (a line break in a notice, an
    // escape in a file's name) made a space, so that one line stays one.
    static QString plain(const QString &text);

private:
    void clearProgress();

    std::FILE *m_stream;
    Kind m_kind;
    QString m_progress; // what the progress line shows, in a terminal
};
