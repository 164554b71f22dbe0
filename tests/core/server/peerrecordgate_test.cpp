// The gate of client-caused records: a few per kind and interval pass, the
// rest are counted and reported with the first record after the interval;
// kinds are counted apart, ticks may wrap, and no limit lets all pass.
#include <gtest/gtest.h>

#include <vector>

#include "nalto_peerrecordgate.h"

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

}  // namespace

}  // namespace peerrecordgate_test
