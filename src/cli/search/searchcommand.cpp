#include "search/searchcommand.h"

#include "makewriter.h"
#include "signalnotifier.h"

QString TimingText(const SearchSession& search)
{
    const QString devices = QStringLiteral("%1 devices; ").arg(search.Found());
    // A negative time means that it never happened. Both times are tested before use, so that no
    // negative number is printed or subtracted.
    if (search.FirstReplyUs() < 0)
        return devices + QStringLiteral("no datagram came");
    const QString first =
        QStringLiteral("first datagram %1 ms after the start").arg(double(search.FirstReplyUs()) / 1000, 0, 'f', 1);
    // Datagrams can come without yielding a device, so the first time may be set while this one is
    // not.
    if (search.LastDeviceUs() < 0)
        return devices + first + QStringLiteral(", no device");
    // Microseconds are shown as milliseconds with one decimal: a first datagram at 1500 and a last
    // device at 4000 give 2.5 ms.
    return devices + first +
           QStringLiteral(", last device %1 ms after the first")
               .arg(double(search.LastDeviceUs() - search.FirstReplyUs()) / 1000, 0, 'f', 1);
}

QString unreachableText(std::vector<std::uint32_t> addresses)
{
    std::vector<proto::AddressRange> ranges;
    // Each address goes in as a range of one, with both ends equal, and mergeRanges() does the
    // joining.
    for (const std::uint32_t a : addresses)
        ranges.push_back({a, a});
    QStringList parts;
    for (const proto::AddressRange& r : proto::mergeRanges(std::move(ranges)))
        parts << QString::fromStdString(proto::formatAddressRange(r));
    return parts.join(QStringLiteral(", "));
}

namespace {

SearchSettings settingsOf(const SearchOptions& o) { return {o.scope, o.ports, o.ticks, o.expect}; }

}  // namespace

SearchCommand::SearchCommand(const SearchOptions& options, CliEndpoint& endpoint, CliOutput& output,
                             std::function<std::uint16_t()> draw)
    : m_options(options), m_output(output), m_search(endpoint, settingsOf(options), std::move(draw)),
      m_writer(makeWriter(options.format, output.Out(), output.OutIsTerminal(), options.scope.SeveralAdapters()))
{
    m_search.onDevice = [this](const FoundDevice& d) {
        // Requests sent to the address it claims may well not reach it.
        if (m_options.verbose && d.source != d.reply.ip)
            m_output.Message(QStringLiteral("%1 claims %2 but answered from %3")
                                 .arg(macText(d.reply.mac), ipText(d.reply.ip), ipText(d.source)));
        Take(d);
    };
    if (m_options.verbose)
        m_search.onInvalid = [this](const QString& why) { m_output.Message(QStringLiteral("ignored a datagram ") + why); };
    m_search.onTick = [this] { DrawProgress(); };
    m_search.onFinished = [this] { Ended(); };
}

SearchCommand::~SearchCommand() = default;

void SearchCommand::Start()
{
    if (!m_writer->Ok())  // the csv header
        m_output.OutFailed(m_writer->Error());
    // With the output already broken no device could be written, so the search is finished instead
    // of started.
    if (m_output.Failed()) {
        m_search.Finish();
        return;
    }
    m_search.Start();
}

void SearchCommand::Interrupt(int signal)
{
    // A signal that comes after the end must not alter a status already settled.
    if (m_status != -1 || m_search.Finished())
        return;
    // Stored before Finish(), since Ended() reads it to choose the status.
    m_signal = signal;
    m_search.Finish();
}

void SearchCommand::Take(const FoundDevice& d)
{
    if (m_options.sort != DeviceSort::None) {
        m_held.push_back(d);
        return;
    }
    // A record starts on a clean line of the terminal that shows the
    // progress line, written there by us or, through a pipe, by the reader
    // (`| jq`): the line is blanked before it. Through a pipe it is drawn
    // again only after a quiet second, when even a reader slowed down by a
    // busy machine has printed what it got.
    if (m_writer->Streams()) {
        m_output.ClearProgress();
        if (!m_output.OutIsTerminal())
            m_quietTicks = QuietTicksAfterPipedRecord;
    }
    m_writer->Add(d);
    if (!m_writer->Ok()) {
        m_output.OutFailed(m_writer->Error());
        m_search.Finish();
    }
}

void SearchCommand::DrawProgress()
{
    if (m_quietTicks > 0) {
        --m_quietTicks;
        return;
    }
    if (m_output.ProgressAllowed())
        m_output.Progress(ProgressText(m_search));
}

void SearchCommand::Ended()
{
    m_output.ClearProgress();
    if (!m_output.Failed()) {
        // Written whole, each device counts every other at its address.
        countSharedAddresses(m_held);
        sortDevices(m_held, m_options.sort);
        for (const FoundDevice& d : m_held)
            m_writer->Add(d);
        m_held.clear();
        m_writer->Finish();
        if (!m_writer->Ok())
            m_output.OutFailed(m_writer->Error());
    }
    if (!m_search.Error().isEmpty())
        m_output.Message(m_search.Error());
    if (m_search.Invalid() > 0 && !m_options.quiet)
        m_output.Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_search.Invalid()));
    if (const platform::SweepRunner* sweep = m_search.Sweep()) {
        const auto& lost = sweep->Unreachable();
        if (!lost.empty() && !m_options.quiet)
            m_output.Message(QStringLiteral("%1 addresses unreachable").arg(sweep->UnreachableCount()));
        if (!lost.empty() && m_options.verbose)
            m_output.Message(QStringLiteral("unreachable: %1").arg(unreachableText(lost)) +
                             (sweep->UnreachableCount() > lost.size()
                                  ? QStringLiteral(" and %1 more").arg(sweep->UnreachableCount() - lost.size())
                                  : QString()));
        if (const QString never = neverAskedText(m_search); !never.isEmpty() && !m_options.quiet)
            m_output.Message(never);
        if (m_options.verbose) {
            const double seconds = std::chrono::duration<double>(sweep->LastRequestAt()).count();
            m_output.Message(QStringLiteral("sweep: %1 requests in %2 s (%3 a second), %4 addresses answered, %5 waits "
                                            "for a full send buffer")
                                 .arg(sweep->RequestsSent())
                                 .arg(seconds, 0, 'f', 3)
                                 .arg(seconds > 0 ? double(sweep->RequestsSent()) / seconds : 0.0, 0, 'f', 0)
                                 .arg(sweep->State().AnsweredCount())
                                 .arg(sweep->BufferWaits()));
        }
    }
    if (m_options.verbose) {
        for (const QString& shared : sharedAddressTexts(m_search.Devices()))
            m_output.Message(shared);
        m_output.Message(TimingText(m_search));
    }
    if (m_output.Failed()) {
        m_output.Message(m_output.Failure());
        m_status = 2;
    } else if (!m_search.Error().isEmpty()) {
        m_status = 2;
    } else if (m_signal != 0) {
        m_status = platform::SignalNotifier::ExitStatus(m_signal);
    } else {
        const std::size_t enough = m_options.expect > 0 ? m_options.expect : 1;
        m_status = m_search.Found() >= enough ? 0 : 1;
    }
    if (onDone)
        onDone(m_status);
}
