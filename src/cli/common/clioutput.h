// Where a command's output goes: its records to standard output, messages
// and the progress line to standard error. Every write is checked: the first
// one that fails is kept, and the command ends on it with status 2.
#pragma once

#include <QString>

class QByteArray;
class QIODevice;

// Which standard streams are terminals.
struct CliTerminals {
    bool out = false;
    bool err = false;
};

class CliOutput {
public:
    using Terminals = CliTerminals;

    // progress: a progress line may be drawn (standard error is a terminal
    // and --quiet was not given).
    CliOutput(QIODevice& out, QIODevice& err, Terminals terminals = {}, bool progress = false);

    QIODevice& Out() { return m_out; }
    bool OutIsTerminal() const { return m_terminals.out; }
    bool ProgressShown() const { return m_progressWidth > 0; }
    bool ProgressAllowed() const { return m_progress; }

    // Writes records (or a report line) to standard output. A progress line
    // on the same terminal is cleared first, so that the record starts on a
    // clean line of its own; the caller redraws the progress after.
    bool Record(const QByteArray& bytes);
    // "tavrel-cli: text" on a line of its own on standard error, its control
    // characters and backslashes escaped as printableText does.
    void Message(const QString& text);
    // Draws the progress line in place (when allowed) / blanks it.
    void Progress(const QString& line);
    void ClearProgress();
    // Notes a failed write to standard output made elsewhere (a writer).
    void OutFailed(const QString& reason);

    bool Failed() const { return !m_failure.isEmpty(); }
    // What failed, in words for the message that ends the program.
    const QString& Failure() const { return m_failure; }

private:
    bool WriteErr(const QByteArray& bytes);

    QIODevice& m_out;
    QIODevice& m_err;
    Terminals m_terminals;
    bool m_progress;
    qsizetype m_progressWidth = 0;
    QString m_failure;
};

// Writes all of bytes; false when the device refused any of it.
bool writeAll(QIODevice& device, const QByteArray& bytes);
