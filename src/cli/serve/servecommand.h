// `tavrel-cli serve`: the watch's rounds and rules (WatchRounds, WatchRules:
// the same code as `watch`) with an HTTP server in the same event loop, until
// a stop signal. The listeners open before the first round: an address that
// cannot be had ends the program (status 2) before anything is sent.
//
// Routes are registered on Server() by path; the watch's events reach every
// subscriber as they happen, after the device book has taken them.
#pragma once

#include "common/clioutput.h"
#include "serve/devicebook.h"
#include "serve/httpservice.h"
#include "serve/serveoptions.h"
#include "serve/webconfig.h"
#include "watch/watchrounds.h"
#include "watch/watchrules.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

class ServeCommand {
public:
    using Subscriber = std::function<void(const WatchEvent&, const QDateTime&)>;

    ServeCommand(const ServeOptions& options, CliEndpoint& endpoint, CliOutput& output,
                 std::function<std::uint16_t()> draw = &proto::drawRandomNumber,
                 std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // Called once with the exit status when serving has ended.
    std::function<void(int)> onDone;

    // Reads the web configuration (a file that cannot be used ends the
    // program, status 2, before anything is sent), opens the listeners,
    // starts the rounds.
    void Start();
    // A stop signal: the listeners close, the rounds end, status 0. SIGHUP:
    // the web configuration is read again (a renewed certificate); one that
    // cannot be used is said and the one in use kept.
    void Interrupt(int signal);
    int ExitStatus() const { return m_status; }

    HttpService& Server() { return m_server; }
    // Every event of the watch, in order, with its time.
    void Subscribe(Subscriber subscriber) { m_subscribers.push_back(std::move(subscriber)); }
    const DeviceBook& Devices() const { return m_book; }
    // The program's figures as the metrics show them.
    ServedFigures Figures() const;
    // Rounds are being sent: no send has failed since the last good one.
    bool Healthy() const { return !m_sendFailing; }
    WatchRounds& Watch() { return m_watch; }
    const WatchRules& Rules() const { return m_rules; }
    const ServeOptions& Options() const { return m_options; }

private:
    void Emit(const WatchEvent& event);
    void RoundEnded();
    void Ended();
    void Reload();

    ServeOptions m_options;
    CliOutput& m_output;
    std::function<QDateTime()> m_clock;
    WatchRules m_rules;
    DeviceBook m_book;
    WatchRounds m_watch;
    HttpService m_server;
    std::shared_ptr<const WebConfig> m_web;
    std::vector<Subscriber> m_subscribers;
    ServedFigures m_figures;
    qint64 m_roundStart = 0;
    bool m_sendFailing = false;
    int m_status = -1;
};
