// The gate of client-caused records: a few per kind and interval pass, the
// rest are counted and reported with the first record after the interval;
// kinds are counted apart, ticks may wrap, and no limit lets all pass.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nalto_peerrecordgate.h"
#include "nalto_thread.h"

namespace peerrecordgate_test {

namespace {

struct Step {
    PeerRecordGate::Kind kind;
    unsigned int tick;
    bool pass;
    unsigned long long suppressed;
};

TEST(PeerRecordGate, AFewPerIntervalPassAndTheRestAreReportedWithTheNextInterval) {
    const struct {
        const char* name;
        unsigned int count, interval;
        std::vector<Step> steps;
    } cases[] = {
        {"the first two of an interval, then one summary",
         2,
         100,
         {{PeerRecordGate::CallRefused, 0, true, 0},
          {PeerRecordGate::CallRefused, 10, true, 0},
          {PeerRecordGate::CallRefused, 20, false, 0},
          {PeerRecordGate::CallRefused, 99, false, 0},
          {PeerRecordGate::CallRefused, 100, true, 2},
          {PeerRecordGate::CallRefused, 150, true, 0},
          {PeerRecordGate::CallRefused, 500, true, 0}}},
        {"kinds apart",
         1,
         100,
         {{PeerRecordGate::CallRefused, 0, true, 0},
          {PeerRecordGate::ReadRefused, 1, true, 0},
          {PeerRecordGate::CallRefused, 2, false, 0},
          {PeerRecordGate::ReadRefused, 3, false, 0},
          {PeerRecordGate::ReadRefused, 4, false, 0},
          {PeerRecordGate::ReadRefused, 101, true, 2},
          {PeerRecordGate::CallRefused, 102, true, 1}}},
        {"ticks that wrap",
         1,
         100,
         {{PeerRecordGate::WriteRefused, 0xFFFFFFF0u, true, 0},
          {PeerRecordGate::WriteRefused, 0xFFFFFFFFu, false, 0},
          {PeerRecordGate::WriteRefused, 20, false, 0},
          {PeerRecordGate::WriteRefused, 84, true, 2}}},
        {"no count: every record", 0, 100,
         {{PeerRecordGate::BrowseRefused, 0, true, 0}, {PeerRecordGate::BrowseRefused, 0, true, 0}}},
        {"no interval: every record", 5, 0,
         {{PeerRecordGate::BrowseRefused, 0, true, 0}, {PeerRecordGate::BrowseRefused, 0, true, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerRecordGate gate;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.tick);
            const PeerRecordGate::Verdict verdict = gate.admit(step.kind, step.tick, c.count, c.interval);
            EXPECT_EQ(verdict.pass, step.pass);
            EXPECT_EQ(verdict.suppressed, step.suppressed);
        }
    }
}

std::atomic<uint64_t> g_tick{0};

/* The gates per address: a peer text's address is its host; the table holds
 * at most cMaxAddresses addresses, the records of any further one share one
 * gate, and the addresses silent for an interval make room once the table is
 * full. */
TEST(PeerRecordGates, AddressesAreCountedApartUpToTheTablesBound) {
    using NaltoUtil::PeerRecordGates;
    const struct {
        const char* peer;
        const char* address;
    } texts[] = {
        {"opc.tcp://10.1.2.3:4840", "10.1.2.3"},   {"https://example.org:443", "example.org"},
        {"opc.tcp://::1:50000", "::1"},            {"opc.tcp://fe80::1%2:4840", "fe80::1%2"},
        {"10.1.2.3:4840", "10.1.2.3"},             {"", ""},
    };
    for (const auto& t : texts) EXPECT_EQ(PeerRecordGates::addressOf(t.peer), t.address) << t.peer;

    g_tick = 1000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    PeerRecordGates::clear();
    PeerRecordGates::setLimits(1, 1000);
    const auto admit = [](const std::string& address) {
        return PeerRecordGates::admit(address, PeerRecordGate::CallRefused).pass;
    };
    EXPECT_TRUE(admit("")) << "no address: no gate";
    EXPECT_TRUE(admit(""));
    for (size_t i = 0; i < PeerRecordGates::cMaxAddresses; ++i) EXPECT_TRUE(admit("a" + std::to_string(i)));
    EXPECT_EQ(PeerRecordGates::addressesHeld(), PeerRecordGates::cMaxAddresses);
    EXPECT_FALSE(admit("a7")) << "each address keeps its own count";
    // Beyond the bound: one gate for all the others.
    EXPECT_TRUE(admit("b1"));
    EXPECT_FALSE(admit("b2"));
    EXPECT_EQ(PeerRecordGates::addressesHeld(), PeerRecordGates::cMaxAddresses);
    // An interval later the silent addresses make room.
    g_tick += 1000;
    EXPECT_TRUE(admit("b2"));
    EXPECT_EQ(PeerRecordGates::addressesHeld(), 1u);
    NaltoUtil::Timer::setTickSource(nullptr);
    PeerRecordGates::clear();
    PeerRecordGates::setLimits(PeerRecordGates::cDefaultCount, PeerRecordGates::cDefaultIntervalMs);
}

}  // namespace

}  // namespace peerrecordgate_test
