/* Test helper of the array members of value classes: an append run with
 * the n-th allocation failing, for n = 0, 1, ... until a run needs no
 * failure. Needs the failing allocator of capi/nth_allocation.h installed. */
#ifndef TESTS_API_ARRAY_FAILURES_H_
#define TESTS_API_ARRAY_FAILURES_H_

#include <gtest/gtest.h>

#include <functional>

#include "capi/nth_allocation.h"
#include "opcua_statuscodes.h"
#include "test_status.h"

namespace ArrayFailures {

/* Runs append on a copy of a filled owner: a failing run answers
 * BadOutOfMemory and leaves the array as it was, the run that goes through
 * adds one element. Nothing may be left behind (the fixture's ledger). */
template <typename Owner>
void ExpectFailuresKeepTheArray(const char* name, const std::function<void(Owner&)>& fill,
                                const std::function<tagEnumStatusCode(Owner&)>& append,
                                const std::function<unsigned int(const Owner&)>& count) {
    for (long n = 0; n < 200; ++n) {
        Owner before;
        fill(before);
        Owner target(before);
        NthAllocation::failures = 0;
        NthAllocation::failAfter = n;
        const unsigned int status = code(append(target));
        NthAllocation::failAfter = -1;
        if (NthAllocation::failures.load() > 0) {
            EXPECT_EQ(status, OpcUa_BadOutOfMemory) << name << ", allocation " << n;
            EXPECT_TRUE(target == before) << name << ", allocation " << n;
            EXPECT_EQ(count(target), count(before)) << name << ", allocation " << n;
            continue;
        }
        EXPECT_EQ(status, 0u) << name;
        EXPECT_EQ(count(target), count(before) + 1) << name;
        EXPECT_GT(n, 0) << name << ": the append allocates";
        return;
    }
    ADD_FAILURE() << name << " never went through";
}

}  // namespace ArrayFailures

#endif
