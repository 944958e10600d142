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
#include "serve/servesite.h"
#include "watch/watchrounds.h"
#include "watch/watchrules.h"

#include <QDateTime>

#include <functional>
#include <vector>

class ServeCommand final : public ServeSite {
public:
    ServeCommand(const ServeOptions& options, CliEndpoint& endpoint, CliOutput& output,
                 std::function<std::uint16_t()> draw = &proto::drawRandomNumber,
                 std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // Called once with the exit status when serving has ended.
    std::function<void(int)> onDone;

    void Start();
    // A stop signal: the listeners close, the rounds end, status 0.
    void Interrupt(int signal);
    int ExitStatus() const { return m_status; }

    HttpService& Server() override { return m_server; }
    void Subscribe(Subscriber subscriber) override { m_subscribers.push_back(std::move(subscriber)); }
    const DeviceBook& Devices() const override { return m_book; }
    ServedFigures Figures() const override;
    bool Healthy() const override { return !m_sendFailing; }
    WatchRounds& Watch() { return m_watch; }
    const WatchRules& Rules() const { return m_rules; }
    const ServeOptions& Options() const override { return m_options; }

private:
    void Emit(const WatchEvent& event);
    void RoundEnded();
    void Ended();

    ServeOptions m_options;
    CliOutput& m_output;
    std::function<QDateTime()> m_clock;
    WatchRules m_rules;
    DeviceBook m_book;
    WatchRounds m_watch;
    HttpService m_server;
    std::vector<Subscriber> m_subscribers;
    ServedFigures m_figures;
    qint64 m_roundStart = 0;
    bool m_sendFailing = false;
    int m_status = -1;
};
