/* Test helper of the NodeSet2 import: a picture of the server's address
 * space taken through the flat server functions (every node of every
 * namespace in the table with its class, attributes and references in both
 * directions; the namespace and server URI tables), and the readable list
 * of what differs between two pictures. */
#ifndef TESTS_NODESET2_SNAPSHOT_H_
#define TESTS_NODESET2_SNAPSHOT_H_

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Nodeset2Snapshot {

struct NodeRecord {
    unsigned int nodeClass = 0;
    std::string browseName;
    // Attribute id -> the value's text form (or "status <code>" when unreadable).
    std::map<unsigned int, std::string> attributes;
    // "-> <type> <target>" or "<- <type> <source>", NodeIds in their text form.
    std::set<std::string> references;
};

struct Snapshot {
    std::vector<std::string> namespaces;
    std::vector<std::string> serverUris;
    // NodeId text -> node.
    std::map<std::string, NodeRecord> nodes;
};

struct Options {
    // Leave out the Value attribute of these NodeIds (texts), e.g. clocks.
    std::set<std::string> ignoredValues;
    // Leave out every attribute except class and BrowseName (for large address spaces).
    bool namesOnly = false;
};

// Options that leave out the server's own clock and status values, which change by themselves.
Options WithoutServerClocks();

// The address space root's current picture; an empty one when there is no root.
Snapshot Take(const Options& options = Options());
// One line per difference ("node ns=1;i=5: missing after", ...); empty when equal.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after);
// The lines joined for a test message, at most limit of them.
std::string Describe(const std::vector<std::string>& differences, size_t limit = 50);

}  // namespace Nodeset2Snapshot

#endif
