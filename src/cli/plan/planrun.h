// `tavrel-cli assign --plan` on the wire, in three phases (Phase below):
//   the first search    finds the plan's devices (planoutcome.h judges each
//                       row by what it saw);
//   sending             an AssignRequest to each row that needs one, at the
//                       address and port its device answered from, each with
//                       a number never used before in the run (many in
//                       flight at once); a reply counts only from the
//                       address its request went to. A device that only its
//                       MAC tells apart (sharing its address with others,
//                       at 0.0.0.0, or not what the neighbour entry names)
//                       gets the rights helper's frame, or, without the
//                       helper, nothing (its row fails, saying why);
//   verifying           a search request sent to each such row's new
//                       address, on the search's schedule: a row is
//                       assigned only when its device answers there, so
//                       that a device is never judged on the address it
//                       claims but on where it can be reached.
// Each row is handed on as it settles.
//
// The first search ends early once every MAC of the plan has answered and
// the schedule's first repeat (2 s) has had its answers, so that a device
// holding a new address can still show itself; with ranges it sweeps in full.
// Verifying ends once every device sent a request has answered at its new
// address. Each phase keeps its own set of the devices it still waits for: a
// device that the first search missed and that shows itself later is no
// business of verifying.
#pragma once

#include "common/assignway.h"
#include "common/searchsession.h"
#include "plan/planoutcome.h"

#include <QBasicTimer>
#include <QObject>

#include <map>
#include <memory>
#include <set>
#include <vector>

struct PlanSettings {
    SearchSettings search;                // both searches
    int replyTicks = proto::SearchTicks;  // how long each AssignReply is waited for
    bool dryRun = false;
    bool force = false;
};

class PlanRun : public QObject {
public:
    // At most this many requests wait for their replies at once: the
    // numbers in flight must differ, and a burst stays modest.
    static constexpr std::size_t MostInFlight = 256;
    // The first search may end once this many ticks have run (2.5 s): the
    // resend at 2 s has been answered.
    static constexpr int FirstSearchLeastTicks = 10;

    enum class Outcome { Running, Done, Error, Abandoned };

    PlanRun(CliEndpoint& endpoint, std::vector<PlanRow> rows, PlanSettings settings,
            std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~PlanRun() override;

    // Each row once, as it settles.
    std::function<void(const PlanOutcome&)> onSettled;
    std::function<void(const QString&)> onInvalid;
    std::function<void()> onFinished;
    // After every tick of either search: for the progress line.
    std::function<void(const SearchSession&)> onSearchTick;

    void Start();
    // Stops wherever it is; rows not settled are not handed on.
    void Abandon();
    // The tick handler of whichever phase runs (tests call it directly).
    void OnTick();

    Outcome GetOutcome() const { return m_outcome; }
    const QString& Error() const { return m_error; }
    std::size_t Invalid() const;
    std::size_t RequestsSent() const { return m_requestsSent; }
    // The first search, and verifying's (null until then).
    SearchSession& FirstSearch() { return *m_firstSearch; }
    SearchSession* Verification() { return m_verification.get(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Phase { FirstSearch, Sending, Verifying, Done };
    struct InFlight {
        std::size_t index = 0;  // into m_sending
        int ticks = 0;          // waited so far
    };

    // The one change of phase: leaves the current one and starts `next`.
    void Enter(Phase next);
    void FirstSearchEnded();
    // How the row's request reaches its device (found by the first search).
    AssignWay WayTo(const FoundDevice& device);
    void SendMore();
    std::optional<std::uint16_t> NextNumber();
    void OnReply();
    void Replied(std::uint16_t number, std::optional<std::uint8_t> result);
    void StartVerifying();
    void Verified(const FoundDevice& device);
    void VerifyingEnded();
    void Settle(const PlanOutcome& outcome);
    void End(Outcome outcome);

    CliEndpoint& m_endpoint;
    std::vector<PlanRow> m_rows;
    PlanSettings m_settings;
    std::function<std::uint16_t()> m_draw;
    Phase m_phase = Phase::FirstSearch;
    // Each search is kept to the end: one is never destroyed from inside its
    // own callbacks.
    std::unique_ptr<SearchSession> m_firstSearch;
    std::unique_ptr<SearchSession> m_verification;
    std::size_t m_invalid = 0;
    bool m_abandoned = false;
    FirstSightings m_first;
    std::set<proto::Mac> m_unseen;  // the first search's: MACs of the plan not yet seen
    // The rows whose requests go out, their replies, and who waits.
    std::vector<PlanOutcome> m_sending;
    std::vector<std::optional<std::uint8_t>> m_results;
    std::size_t m_nextToSend = 0;
    std::map<std::uint16_t, InFlight> m_inFlight;
    // Every number used in the run and where its request went: a reply that
    // comes after its time-out is no fault, and a number is never used twice.
    std::map<std::uint16_t, proto::Ipv4> m_numbersUsed;
    std::map<proto::Mac, std::size_t> m_sentByMac;  // index into m_sending
    std::set<proto::Mac> m_unconfirmed;  // verifying's: sent, not yet answered at the new address
    std::size_t m_requestsSent = 0;
    // The first search's devices (MACs) at each address of an adapter.
    std::map<std::pair<std::string, proto::Ipv4>, std::uint32_t> m_sharing;
    // Why the rights helper cannot be used (nothing: it can), once asked.
    std::optional<std::optional<QString>> m_helperUnavailable;
    QBasicTimer m_timer;
    Outcome m_outcome = Outcome::Running;
    QString m_error;
};
