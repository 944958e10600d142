/*
 * Runs one search, sends its devices to a writer on one QIODevice and its progress and messages to
 * another. Devices are written as they come, or held in m_held and sorted when the search ends.
 * The progress line and the messages share m_err, so m_progressWidth remembers how much of the
 * line is on screen and Message() blanks it first.
 */
#include "searchcommand.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"
#include "tablewriter.h"

#include <QCoreApplication>
#include <QIODevice>

std::unique_ptr<DeviceWriter> makeWriter(OutputFormat format, QIODevice& out)
{
    switch (format) {
    case OutputFormat::Json:
        return std::make_unique<JsonLinesWriter>(out);
    case OutputFormat::Csv:
        return std::make_unique<CsvWriter>(out);
    case OutputFormat::Table:
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        break;
    }
    return std::make_unique<TableWriter>(out);
}

namespace {

SearchSettings settingsOf(const CliOptions& o) { return {o.broadcast, o.ports, o.ticks, o.expect}; }

}  // namespace

// Quiet overrides progress: with it, onProgress is never set and no line is drawn.
SearchCommand::SearchCommand(const CliOptions& options, CliEndpoint& endpoint, QIODevice& out, QIODevice& err,
                             bool progress, std::function<std::uint16_t()> draw)
    : m_options(options), m_err(err), m_progress(progress && !options.quiet),
      m_search(endpoint, settingsOf(options), std::move(draw)), m_writer(makeWriter(options.format, out))
{
    m_search.onDevice = [this](const FoundDevice& d) {
        if (m_options.sort == DeviceSort::None)
            m_writer->Add(d);
        else
            m_held.push_back(d);
    };
    if (m_options.verbose)
        m_search.onInvalid = [this](const QString& why) { Message(QStringLiteral("ignored a datagram ") + why); };
    if (m_progress)
        m_search.onProgress = [this] { DrawProgress(); };
    m_search.onFinished = [this] { Ended(); };
}

SearchCommand::~SearchCommand() = default;

void SearchCommand::Start() { m_search.Start(); }

void SearchCommand::Message(const QString& text)
{
    ClearProgress();
    m_err.write((QCoreApplication::applicationName() + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8());
}

void SearchCommand::DrawProgress()
{
    // Rounded up to whole seconds, so 1 ms left still shows as 1.
    const int seconds = (std::max(0, m_search.MillisecondsLeft()) + 999) / 1000;
    const QString line = QStringLiteral("%1 s left, %2 devices found").arg(seconds).arg(m_search.Found());
    // Padded to the previous line's length, so that a shorter line covers the longer one: after 25
    // characters, a line of 24 gets one blank. The width kept is that of the text without padding.
    const QString padded = line.leftJustified(m_progressWidth);
    m_progressWidth = line.size();
    m_err.write((QLatin1Char('\r') + padded).toUtf8());
}

void SearchCommand::ClearProgress()
{
    // Zero means that no progress line is on screen, so nothing is written.
    if (m_progressWidth == 0)
        return;
    m_err.write((QLatin1Char('\r') + QString(m_progressWidth, QLatin1Char(' ')) + QLatin1Char('\r')).toUtf8());
    m_progressWidth = 0;
}

void SearchCommand::Ended()
{
    // Cleared before the writer runs, as its output may go to the same terminal.
    ClearProgress();
    if (!m_held.empty()) {
        sortDevices(m_held, m_options.sort);
        for (const FoundDevice& d : m_held)
            m_writer->Add(d);
        m_held.clear();
    }
    m_writer->Finish();
    if (!m_search.Error().isEmpty())
        Message(m_search.Error());
    if (m_search.Invalid() > 0 && !m_options.quiet)
        Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_search.Invalid()));
    // The last device's time is given relative to the first datagram: 12 and 40 print 12 and 28.
    // Without a device the second figure is -1.
    if (m_options.verbose)
        Message(QStringLiteral("%1 devices; first datagram %2 ms after the start, last device %3 ms after the first")
                    .arg(m_search.Found())
                    .arg(m_search.FirstReplyMs())
                    .arg(m_search.LastDeviceMs() < 0 ? -1 : m_search.LastDeviceMs() - m_search.FirstReplyMs()));
    // An error outranks devices already found, so the status is 2 even when some were written.
    m_status = !m_search.Error().isEmpty() ? 2 : m_search.Found() > 0 ? 0 : 1;
    if (onDone)
        onDone(m_status);
}
