/*
 * Limits log records per kind by counting them in time windows. Both entry points, the gate
 * object's admit and the process-wide admit by address, let through what is not to be limited,
 * take their lock and hand one window to judge, which does the counting. The process-wide path
 * first finds the address's entry in a shared table, which may add an entry, drop silent ones or
 * fall back to a shared one. No timer runs here: a window is renewed, and its summary released,
 * when a later record of that kind arrives.
 */
#include "nalto_peerrecordgate.h"

#include <atomic>
#include <unordered_map>

#include "nalto_thread.h"

// The texts are plural because a summary puts them after a number. A kind without a case here
// shows up as "records".
const char* PeerRecordGate::kindName(Kind kind) {
    switch (kind) {
    case CallRefused:
        return "refused method calls";
    case ReadRefused:
        return "refused reads";
    case WriteRefused:
        return "refused writes";
    case BrowseRefused:
        return "refused browses";
    case MonitoredItemRefused:
        return "refused monitored items";
    case PublishMissing:
        return "subscriptions without a Publish request";
    case UndecodableRequest:
        return "requests that do not decode";
    case UnsupportedService:
        return "requests for services not served";
    case ConnectionRefused:
        return "connections refused for want of resources";
    case InvalidSession:
        return "requests of invalid sessions";
    case SubscriptionRefused:
        return "refused subscriptions";
    case QueueOverflow:
        return "queue overflows";
    case PublishBehind:
        return "publishing ticks behind";
    case TriggeringUnannounced:
        return "triggering changes without a slot";
    case TriggeringRefused:
        return "refused triggering links";
    case UnknownTarget:
        return "requests naming unknown subscriptions or items";
    case AnswerBudgetRefused:
        return "calls refused for the answers' budgets";
    case TooManyOperations:
        return "requests of too many operations";
    default:
        return "records";
    }
}

// The callers here hold the lock that guards window and pass a count above 0, so a record that
// opens a window also passes. With count 10 and interval 10000, a window opened at tick 5000
// passes 10 of 14 records; the next record, at 15000, reopens it and returns suppressed 4.
PeerRecordGate::Verdict PeerRecordGate::judge(Window& window, unsigned int now, unsigned int count,
                                              unsigned int intervalMs) {
    Verdict verdict;
    // Ticks wrap: the distance is taken modulo 2^32.
    if (!window.open || static_cast<uint32_t>(now - window.start) >= intervalMs) {
        // Taken before the reset below, which would lose the number. A window's very first opening
        // yields 0, hence no summary.
        verdict.suppressed = window.suppressed;
        verdict.intervalMs = intervalMs;
        window.open = true;
        window.start = now;
        window.passed = 0;
        window.suppressed = 0;
    }
    if (window.passed < count) {
        ++window.passed;
        return verdict;
    }
    ++window.suppressed;
    verdict.pass = false;
    return verdict;
}

PeerRecordGate::Verdict PeerRecordGate::admit(Kind kind, unsigned int now, unsigned int count,
                                              unsigned int intervalMs) {
    // The kind test also keeps the index below inside m_windows.
    if (count == 0 || intervalMs == 0 || kind >= cKinds) return Verdict();
    std::lock_guard<std::mutex> guard(m_lock);
    return judge(m_windows[kind], now, count, intervalMs);
}

namespace NaltoUtil {

namespace {

std::atomic<unsigned int> g_count{PeerRecordGates::cDefaultCount};
std::atomic<unsigned int> g_intervalMs{PeerRecordGates::cDefaultIntervalMs};

struct AddressEntry {
    // Tick of the latest record, passed or suppressed; the sweep judges silence by it.
    unsigned int lastSeen = 0;
    PeerRecordGate::Window windows[PeerRecordGate::cKinds];
};

// The gates of the addresses; a leaf lock: nothing is called under it.
struct AddressTable {
    std::mutex lock;
    std::unordered_map<std::string, AddressEntry> entries;
    AddressEntry others;  // the addresses beyond cMaxAddresses
    // While false, a full table is swept whatever lastSweep holds.
    bool swept = false;
    unsigned int lastSweep = 0;
};

AddressTable& table() {
    // Never destroyed: records may be judged by threads that outlive the statics.
    static AddressTable* const instance = new AddressTable();
    return *instance;
}

// The entry of address, made when there is room (after dropping the addresses silent for an interval).
AddressEntry& entryOf(AddressTable& t, const std::string& address, unsigned int now, unsigned int intervalMs) {
    // The caller keeps t.lock while it uses the returned reference, since another thread's sweep
    // or clear could erase the entry.
    auto found = t.entries.find(address);
    if (found != t.entries.end()) return found->second;
    if (t.entries.size() >= PeerRecordGates::cMaxAddresses &&
        (!t.swept || static_cast<uint32_t>(now - t.lastSweep) >= intervalMs)) {
        /* A sweep at most once an interval: a peer with many addresses
         * would otherwise have every record walk the whole table. A dropped
         * address's unreported count is lost with it; it was silent for an
         * interval. */
        t.swept = true;
        t.lastSweep = now;
        for (auto it = t.entries.begin(); it != t.entries.end();) {
            // With interval 10000, an address last seen at tick 12000 stays at 21999 and is
            // dropped at 22000.
            if (static_cast<uint32_t>(now - it->second.lastSeen) >= intervalMs)
                it = t.entries.erase(it);
            else
                ++it;
        }
    }
    // Tested again because the sweep may have been skipped or have freed nothing.
    if (t.entries.size() >= PeerRecordGates::cMaxAddresses) return t.others;
    return t.entries[address];
}

}  // namespace

// Open windows keep their counts: raising the count from 10 to 20 lets 10 more records pass in a
// window that was used up.
void PeerRecordGates::setLimits(unsigned int count, unsigned int intervalMs) {
    g_count.store(count, std::memory_order_relaxed);
    g_intervalMs.store(intervalMs, std::memory_order_relaxed);
}

unsigned int PeerRecordGates::count() { return g_count.load(std::memory_order_relaxed); }
unsigned int PeerRecordGates::intervalMs() { return g_intervalMs.load(std::memory_order_relaxed); }

std::string PeerRecordGates::addressOf(const std::string& peer) {
    size_t begin = peer.find("://");
    begin = begin == std::string::npos ? 0 : begin + 3;
    const size_t colon = peer.rfind(':');
    if (colon == std::string::npos || colon < begin) return peer.substr(begin);
    return peer.substr(begin, colon - begin);
}

PeerRecordGate::Verdict PeerRecordGates::admit(const std::string& address, PeerRecordGate::Kind kind) {
    const unsigned int limit = count();
    const unsigned int interval = intervalMs();
    if (address.empty() || limit == 0 || interval == 0 || kind >= PeerRecordGate::cKinds)
        return PeerRecordGate::Verdict();
    const unsigned int now = Timer::currentTickCount();
    AddressTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    AddressEntry& entry = entryOf(t, address, now, interval);
    // Set for suppressed records too, so an address that keeps sending keeps its entry and its
    // counts.
    entry.lastSeen = now;
    return PeerRecordGate::judge(entry.windows[kind], now, limit, interval);
}

size_t PeerRecordGates::addressesHeld() {
    AddressTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.entries.size();
}

void PeerRecordGates::clear() {
    AddressTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.entries.clear();
    t.others = AddressEntry();
    // lastSweep can stay as it is, being read only once swept is true.
    t.swept = false;
}

}  // namespace NaltoUtil
