/* The gate of the log records a peer causes (a refused Call, a Read of a
 * node it may not read, a request body that does not decode, ...): of each
 * kind, the first few of an interval pass; the rest are counted, and the
 * first record of the kind after the interval brings one summary of how many
 * were not logged ("N more like this"). So one peer's stream of refusals
 * costs a few records an interval, not the log's files: the records of
 * everybody else stay.
 *
 * The records are counted per peer address (PeerRecordGates), so that a peer
 * that opens a new session or channel for every few refusals is counted as
 * one; a PeerRecordGate of its own serves a session whose address is not
 * known. */
#ifndef NALTO_PEERRECORDGATE_H_
#define NALTO_PEERRECORDGATE_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "nalto_log.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT PeerRecordGate {
public:
    // The kinds of records a peer causes; each counted on its own.
    enum Kind : unsigned int {
        CallRefused,
        ReadRefused,
        WriteRefused,
        BrowseRefused,
        MonitoredItemRefused,
        // A subscription ready to publish, or expired, while the session holds no Publish request.
        PublishMissing,
        // A request whose body (or start) does not decode.
        UndecodableRequest,
        // A request for a service the server does not serve.
        UnsupportedService,
        // A connection closed at once for want of memory, a thread or a slot.
        ConnectionRefused,
        // A request of a session that is not there, not activated or on another channel.
        InvalidSession,
        // A CreateSubscription refused at a bound of subscriptions.
        SubscriptionRefused,
        // An event item's queue that overflowed at the budget of queued notifications.
        QueueOverflow,
        // A subscription's publishing tick that found its previous one not yet run.
        PublishBehind,
        // A SetTriggering that the application was not told of (no slot).
        TriggeringUnannounced,
        // Triggering links refused at their bounds.
        TriggeringRefused,
        // A request naming a subscription or an item the session does not hold.
        UnknownTarget,
        // A call refused for the answers' budgets (the server's, the session's, the peer's).
        AnswerBudgetRefused,
        // A request of more operations than the server takes in one.
        TooManyOperations,
        cKinds
    };
    // The kind's name, as a summary record shows it.
    static const char* kindName(Kind kind);

    struct Verdict {
        bool pass = true;                    // log the record
        unsigned long long suppressed = 0;   // when above 0: log the summary of that many first
        unsigned int intervalMs = 0;         // the interval they were counted in
    };

    /* Judges one record of kind at tick now (ms): the first count of an
     * interval of intervalMs pass; 0 for either lets every record pass. A
     * record that opens a new interval after suppressed ones carries their
     * number. Thread-safe (a leaf lock: nothing is called under it). */
    Verdict admit(Kind kind, unsigned int now, unsigned int count, unsigned int intervalMs);

    // The counts of one interval per kind; not locked (PeerRecordGate and PeerRecordGates lock them).
    struct Window {
        bool open = false;
        unsigned int start = 0;
        unsigned int passed = 0;
        unsigned long long suppressed = 0;
    };
    static Verdict judge(Window& window, unsigned int now, unsigned int count, unsigned int intervalMs);

private:
    std::mutex m_lock;
    Window m_windows[cKinds];
};

namespace NaltoUtil {

/* The process's gates of peer records, one per peer address, and their
 * limits (QxApplication::setPeerRecordLimits_API sets them). At most
 * cMaxAddresses addresses are counted apart; when the table is full, the
 * addresses silent for an interval make room, and the records of any further
 * address share one gate ("other addresses"), so that a peer with many
 * addresses cannot grow the table either. */
class PeerRecordGates {
public:
    static constexpr unsigned int cDefaultCount = 10;
    static constexpr unsigned int cDefaultIntervalMs = 10000;
    static constexpr size_t cMaxAddresses = 4096;

    static void setLimits(unsigned int count, unsigned int intervalMs);
    static unsigned int count();
    static unsigned int intervalMs();

    /* The address of a peer text ("opc.tcp://host:port", "https://host:port"
     * or "host:port"): the host, without scheme and port; empty when the text
     * names none. */
    static std::string addressOf(const std::string& peer);

    /* Judges one record of kind from the peer at address (empty: every
     * record passes) at the timer's tick, under the limits. */
    static PeerRecordGate::Verdict admit(const std::string& address, PeerRecordGate::Kind kind);

    // The addresses counted apart now (for tests).
    static size_t addressesHeld();
    // Forgets every address's counts (for tests).
    static void clear();
};

}  // namespace NaltoUtil

/* A record a peer caused, judged by verdictExpr (a PeerRecordGate::Verdict,
 * evaluated only when the record's level passes the log's masks); the
 * summary names the peer by originExpr (a text: "from 10.0.0.7", "of the
 * session 12"). */
#define NALTO_PEER_RECORD_LOG_AT(verdictExpr, originExpr, kind, level, group, source, line, ...)             \
    do {                                                                                                     \
        if (NALTO_LOG_ENABLED((level), (group))) {                                                           \
            const PeerRecordGate::Verdict peerVerdict_ = (verdictExpr);                                      \
            if (peerVerdict_.suppressed != 0)                                                                \
                NALTO_LOG_AT((level), (group), (source), (line),                                             \
                             peerVerdict_.suppressed << " more like this (" << PeerRecordGate::kindName(kind) \
                                                     << ") " << (originExpr) << " were not logged in "       \
                                                     << peerVerdict_.intervalMs << " ms (PeerRecordLimits)"); \
            if (peerVerdict_.pass) NALTO_LOG_AT((level), (group), (source), (line), __VA_ARGS__);            \
        }                                                                                                    \
    } while (0)

/* A record the peer at address (a std::string, see PeerRecordGates::addressOf;
 * evaluated only when the record's level passes the log's masks) caused, with
 * the source of NALTO_LOG. */
#define NALTO_PEER_ADDRESS_LOG(address, kind, level, group, ...)                                            \
    do {                                                                                                     \
        if (NALTO_LOG_ENABLED((level), (group))) {                                                           \
            const std::string peerAddress_ = (address);                                                      \
            NALTO_PEER_RECORD_LOG_AT(::NaltoUtil::PeerRecordGates::admit(peerAddress_, (kind)),              \
                                     std::string("from ") + peerAddress_, (kind), (level), (group),          \
                                     ::NaltoUtil::sourceFileStem(__FILE__).c_str(), __LINE__, __VA_ARGS__);  \
        }                                                                                                    \
    } while (0)

#endif
