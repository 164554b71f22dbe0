/* What the node-opcua cases against the example server share: the skip when
 * node or the example is missing, the policy/mode pairs the example offers,
 * and the reading of the scripts' JSON lines (the first line holding a
 * text, a number, the numbers of an array, their median). */
#ifndef TESTS_INTEROP_CORE_SERVER_PEER_H_
#define TESTS_INTEROP_CORE_SERVER_PEER_H_

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"

#define REQUIRE_CORE_SERVER()                                                   \
    do {                                                                        \
        REQUIRE_NODE_PEER();                                                    \
        const std::string missing = CoreServerProcess::Missing();               \
        if (!missing.empty()) GTEST_SKIP() << missing;                          \
        NodePeer::PeerDriver::Shared().prepare();                               \
    } while (0)

// The same for a parameterised case, against the example given.
#define REQUIRE_EXAMPLE_SERVER(example)                                         \
    do {                                                                        \
        REQUIRE_NODE_PEER();                                                    \
        const std::string missing = CoreServerProcess::Missing(example);        \
        if (!missing.empty()) GTEST_SKIP() << missing;                          \
        NodePeer::PeerDriver::Shared().prepare();                               \
    } while (0)

namespace CoreServerPairs {

// A security policy (the name after '#') and message security mode, as node-opcua's client names them.
struct Pair {
    std::string policy;
    std::string mode;
};

// Every pair the example offers: None and the six secured ones.
inline std::vector<Pair> EveryPair() {
    static const char* const kModes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    std::vector<Pair> pairs;
    for (const StackServer::Offer& o : StackServer::AllOffers())
        pairs.push_back({o.policy.substr(o.policy.find('#') + 1), kModes[o.mode]});
    return pairs;
}

}  // namespace CoreServerPairs

namespace CoreServerLines {

// The numbers of a JSON array of integers named key in line ("gaps":[301,299]).
inline std::vector<long> Numbers(const std::string& line, const std::string& key) {
    std::vector<long> numbers;
    const std::string marker = "\"" + key + "\":[";
    size_t at = line.find(marker);
    if (at == std::string::npos) return numbers;
    at += marker.size();
    const size_t end = line.find(']', at);
    while (at < end) {
        char* next = nullptr;
        numbers.push_back(std::strtol(line.c_str() + at, &next, 10));
        // Anything but a number ends the array rather than looping on it.
        if (next == line.c_str() + at) break;
        at = static_cast<size_t>(next - line.c_str()) + 1;
    }
    return numbers;
}

// The integer named key in line ("count":3); -1 when absent or not a number.
inline long Number(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return -1;
    const char* start = line.c_str() + at + marker.size();
    char* next = nullptr;
    const long number = std::strtol(start, &next, 10);
    return next == start ? -1 : number;
}

// The middle value; -1 for none.
inline long Median(std::vector<long> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first line holding text; "" when none does.
inline std::string LineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (NodePeer::Has(line, text)) return line;
    return "";
}

}  // namespace CoreServerLines

#endif
