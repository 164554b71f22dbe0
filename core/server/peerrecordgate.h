/* The gate of the log records a client causes on its session's requests (a
 * refused Call, a Read of a node it may not read, ...): of each kind, the
 * first few of an interval pass; the rest are counted, and the first record
 * of the kind after the interval brings one summary of how many were not
 * logged ("N more like this"). So one peer's stream of refusals costs a few
 * records an interval, not the log's files: the records of everybody else
 * stay. */
#ifndef CORE_SERVER_PEERRECORDGATE_H_
#define CORE_SERVER_PEERRECORDGATE_H_

#include <cstdint>
#include <mutex>

#include "ostrik_export.h"

class OSTRIK_EXPORT PeerRecordGate {
public:
    // The kinds of records a client's requests cause; each counted on its own.
    enum Kind : unsigned int {
        CallRefused,
        ReadRefused,
        WriteRefused,
        BrowseRefused,
        MonitoredItemRefused,
        // A subscription ready to publish, or expired, while the session holds no Publish request.
        PublishMissing,
        // A call refused for the answers' budgets (the server's, the session's, the peer's).
        AnswerBudgetRefused,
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

private:
    struct Window {
        bool open = false;
        unsigned int start = 0;
        unsigned int passed = 0;
        unsigned long long suppressed = 0;
    };
    std::mutex m_lock;
    Window m_windows[cKinds];
};

#endif
