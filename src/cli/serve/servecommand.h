// `tavrel-cli serve`: the watch's rounds and rules (WatchRounds, WatchRules:
// the same code as `watch`) with an HTTP server in the same event loop, until
// a stop signal. The listeners open before the first round: an address that
// cannot be had ends the program (status 2) before anything is sent.
//
// Routes are registered on Server() by path; the watch's events and the
// device book's reach every subscriber as they happen, after the book has
// taken the answer or the round. With a state file (--state) the book is read
// from it at the start and written to it as it changes (atomically, at most
// every SaveDelay; when only last-seen times changed, every SeenSaveInterval)
// and at the end.
#pragma once

#include "common/clioutput.h"
#include "serve/devicebook.h"
#include "serve/httpservice.h"
#include "serve/serveoptions.h"
#include "serve/servesite.h"
#include "serve/webconfig.h"
#include "watch/watchrounds.h"
#include "watch/watchrules.h"

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ServeCommand final : public ServeSite {
public:
    static constexpr std::chrono::seconds SaveDelay{5};
    static constexpr std::chrono::minutes SeenSaveInterval{5};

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

    HttpService& Server() override { return m_server; }
    void Subscribe(Subscriber subscriber) override { m_subscribers.push_back(std::move(subscriber)); }
    const DeviceBook& Devices() const override { return m_book; }
    ServedFigures Figures() const override;
    bool Healthy() const override { return !m_sendFailing; }
    WatchRounds& Watch() { return m_watch; }
    const WatchRules& Rules() const { return m_rules; }
    const ServeOptions& Options() const override { return m_options; }

    // Where the state is kept; empty without --state.
    const QString& StatePath() const { return m_statePath; }

private:
    void Emit(const WatchEvent& event);
    void Emit(const BookEvent& event);
    void Publish(ServedEvent event);
    void RoundEnded();
    void Ended();
    void Reload();
    void Stop(int status);
    // The expected devices and the state file, before anything is sent; false
    // (and the program ends) when they cannot be had.
    bool Prepare();
    // Writes the state file when it is due (always when `now` is 0); false
    // when it could not be written.
    bool SaveState(qint64 now);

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
    QString m_statePath;
    std::uint64_t m_savedChanges = 0;
    std::uint64_t m_savedGeneration = 0;
    qint64 m_savedAt = 0;
    bool m_saveFailing = false;
    std::size_t m_failedBefore = 0;  // sends failed before the round that runs
};
