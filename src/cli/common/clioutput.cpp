#include "common/clioutput.h"

#include "founddevice.h"

#include <QCoreApplication>
#include <QIODevice>

bool writeAll(QIODevice& device, const QByteArray& bytes)
{
    // A short count and the -1 of an error both differ from the size, so either counts as a
    // failure.
    return device.write(bytes) == bytes.size();
}

CliOutput::CliOutput(QIODevice& out, QIODevice& err, Terminals terminals, bool progress)
    : m_out(out), m_err(err), m_terminals(terminals), m_progress(progress)
{
}

bool CliOutput::Record(const QByteArray& bytes)
{
    if (m_terminals.out)
        ClearProgress();
    if (!writeAll(m_out, bytes)) {
        OutFailed(m_out.errorString());
        return false;
    }
    return true;
}

void CliOutput::OutFailed(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("cannot write to standard output: %1").arg(reason);
}

bool CliOutput::WriteErr(const QByteArray& bytes)
{
    if (writeAll(m_err, bytes))
        return true;
    // Nothing can be said where saying fails; the status still tells.
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("cannot write to standard error: %1").arg(m_err.errorString());
    return false;
}

void CliOutput::Message(const QString& text)
{
    ClearProgress();
    // A message may hold a file name, an option's value or a device's word:
    // shown as device texts are.
    WriteErr((QCoreApplication::applicationName() + QStringLiteral(": ") + printableText(text) + QLatin1Char('\n')).toUtf8());
}

void CliOutput::Progress(const QString& line)
{
    if (!m_progress)
        return;
    // Padding to the previous width covers a longer line's tail: 24 characters after 30 get six
    // spaces.
    const QString padded = line.leftJustified(m_progressWidth);
    m_progressWidth = line.size();
    WriteErr((QLatin1Char('\r') + padded).toUtf8());
}

void CliOutput::ClearProgress()
{
    if (m_progressWidth == 0)
        return;
    WriteErr((QLatin1Char('\r') + QString(m_progressWidth, QLatin1Char(' ')) + QLatin1Char('\r')).toUtf8());
    m_progressWidth = 0;
}
