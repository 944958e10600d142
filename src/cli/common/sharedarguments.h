// The options that several tavrel-cli commands take, in one place: their
// table, their checks and their help, over one QCommandLineParser. The
// common ones (CommonOptions) are added to the parser here, for every
// command; a command that takes a group of the others lists its options
// (Timeout(), Format(), Rounds()) in its own table and calls the group's
// check from its own.
#pragma once

#include "common/sharedoptions.h"

#include "adapters.h"
#include "addressrange.h"
#include "searchscope.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

class SharedArguments {
public:
    // Adds the common options to the parser, which must outlive this object.
    explicit SharedArguments(QCommandLineParser& parser);

    static QCommandLineOption Timeout();
    static QCommandLineOption Format();
    // --interval, --misses, --durations.
    static QList<QCommandLineOption> Rounds();
    // assign's --plan, which makes it assign --plan.
    static QCommandLineOption Plan();

    const QCommandLineParser& Parser() const { return m_parser; }

    // Each check fills its group from the parsed line, or gives the error
    // of use, naming the bad argument.
    std::optional<QString> CheckCommon(CommonOptions& options) const;
    std::optional<QString> CheckTimeout(TimedOptions& options) const;
    std::optional<QString> CheckFormat(FormatOptions& options) const;
    std::optional<QString> CheckRounds(RoundOptions& options) const;
    // The adapters and ranges; the interfaces are the machine's.
    std::optional<QString> CheckScope(CommonOptions& options, const std::vector<platform::Interface>& interfaces) const;
    // A sweep lasts as long as it needs unless --timeout says otherwise.
    void LetTheSweepRun(TimedOptions& timed, const CommonOptions& common) const;

    // A whole number of at least 1 for the option, or nothing.
    std::optional<int> Count(const QCommandLineOption& option) const;
    // The value of `text` among the named choices, or nothing.
    template <class T>
    static std::optional<T> OneOf(const QString& text, std::initializer_list<std::pair<const char*, T>> choices)
    {
        for (const auto& [name, value] : choices)
            if (text == QLatin1String(name))
                return value;
        return std::nullopt;
    }
    // The subnets of the machine's loopback adapters: no device's new
    // address may lie in them.
    static std::vector<proto::AddressRange> LoopbackSubnets(const std::vector<platform::Interface>& interfaces);
    // The help's paragraph about the adapters and ranges.
    static QString ScopeHelp();

private:
    QCommandLineParser& m_parser;
    QCommandLineOption m_port;
    QCommandLineOption m_quiet;
    QCommandLineOption m_verbose;
    // --interface, --all-interfaces, --range, --rate, --max-addresses: as
    // the window takes them; added after the others, for the help's order.
    std::optional<platform::SearchScopeOptions> m_scope;
};
