/*
 * Turns the address space behind the root handle into plain strings and compares two such
 * pictures. Take reads the namespace table first, because its URIs are the query for the nodes;
 * each node then passes through Record, which calls References. A Snapshot owns its strings and
 * holds no server handle, so one picture can be kept while the address space changes and a second
 * is taken. Differences matches nodes by NodeId text, and Describe shortens its lines for a test
 * message.
 */
#include "snapshot.h"

#include <sstream>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/servicestructs.h"
#include "qx_memory.h"

namespace Nodeset2Snapshot {
namespace {

constexpr unsigned int cValueAttribute = 13;
// Record asks for ids 1 to 22 inclusive; a change to an attribute with a higher id would go
// unreported.
constexpr unsigned int cLastAttribute = 22;

// Gives one string per table index, with a placeholder for an unreadable entry, so that positions
// still equal indexes. A null table or a failing size query gives an empty list. Releasing the
// table is left to the caller.
std::vector<std::string> TableEntries(void* table) {
    std::vector<std::string> entries;
    unsigned int size = 0;
    if (table == nullptr || QxBStringTableGetSize(table, &size) != 0) return entries;
    for (unsigned int i = 0; i < size; ++i) {
        char* text = nullptr;
        if (QxBStringTableGetEntry(table, static_cast<int>(i), &text) == 0 && text != nullptr) {
            entries.push_back(text);
            QxFreeMemory(text);
        } else {
            entries.push_back("<unreadable>");
        }
    }
    return entries;
}

std::string StatusText(unsigned int status) {
    std::ostringstream text;
    text << "status 0x" << std::hex << status;
    return text.str();
}

// A set, so the order in which the iterator delivers references does not affect the comparison.
std::set<std::string> References(void* node) {
    std::set<std::string> references;
    NodeIdStruct anyType;
    anyType.setNumeric_API(0, 31);
    void* iterator = nullptr;
    // The marker tells a failed query apart from a node without references, which gives an empty
    // set.
    if (QxSBaseNodeGetReferenceIterator(node, 2, &anyType, true, 0, 3, &iterator) != 0 || iterator == nullptr)
        return {"<no reference iterator>"};
    bool end = true;
    while (QxSReferenceIteratorIsEnd(iterator, &end) == 0 && !end) {
        const ReferenceDescriptionStruct* description = QxSReferenceIteratorGetReferenceDescriptionHandle(iterator);
        if (description != nullptr)
            references.insert(std::string(description->m_isForward ? "-> " : "<- ") +
                              description->m_referenceTypeId.toString() + " " + description->m_nodeId.toString());
        // Without this exit a failing move could keep the loop at the same reference forever; the
        // references gathered so far are kept.
        if (QxSReferenceIteratorMoveNext(iterator) != 0) break;
    }
    QxBRelease(iterator);
    return references;
}

NodeRecord Record(void* node, const std::string& id, const Options& options) {
    NodeRecord record;
    QxSBaseNodeGetNodeClass(node, &record.nodeClass);
    const QualifiedNameStruct* name = QxSBaseNodeGetBrowseNameHandle(node);
    if (name != nullptr) record.browseName = name->toString();
    record.references = References(node);
    // References are already recorded here, so namesOnly drops only the attribute map.
    if (options.namesOnly) return record;
    for (unsigned int attribute = 1; attribute <= cLastAttribute; ++attribute) {
        bool has = false;
        // An attribute the node lacks gets no map entry, so Differences reports it as missing or
        // added, not as a changed value.
        if (QxSBaseNodeHasAttribute(node, attribute, &has) != 0 || !has) continue;
        if (attribute == cValueAttribute && options.ignoredValues.count(id) != 0) continue;
        DataValueStruct value;
        unsigned int status = 0;
        QxSBaseNodeGetAttribute(node, attribute, &value, &status);
        // The top two status bits hold the severity, zero for good. 0x002D0000 masks to 0 and the
        // value is stored; for 0x40000000 (uncertain) or 0x80000000 (bad) the status text takes
        // its place.
        record.attributes[attribute] =
            (status & 0xC0000000u) != 0 ? StatusText(status) : value.m_value.toString();
    }
    return record;
}

// Compares by position, so an inserted entry shifts those behind it: {a, b} against {a, c, b}
// reports that [1] changed from b to c and that [2] went from nothing to b.
void Compare(const std::string& what, const std::vector<std::string>& before, const std::vector<std::string>& after,
             std::vector<std::string>& differences) {
    for (size_t i = 0; i < before.size() || i < after.size(); ++i) {
        const std::string first = i < before.size() ? before[i] : "<none>";
        const std::string second = i < after.size() ? after[i] : "<none>";
        if (first != second)
            differences.push_back(what + "[" + std::to_string(i) + "]: \"" + first + "\" became \"" + second + "\"");
    }
}

}  // namespace

Options WithoutServerClocks() {
    Options options;
    // Record looks these up literally, so they must equal the text of NodeIdStruct::toString. Only
    // the Value is left out; the nodes' other attributes and their references are still compared.
    for (const char* id : {"i=2255", "i=2256", "i=2257", "i=2258", "i=2259", "i=2260", "i=2261", "i=2262",
                           "i=2263", "i=2264", "i=2992", "i=2993", "i=2994", "i=3704", "i=11312", "i=11313",
                           "i=11314", "i=11315", "i=11432", "i=11492"})
        options.ignoredValues.insert(id);
    return options;
}

Snapshot Take(const Options& options) {
    Snapshot snapshot;
    void* root = QxSAddressSpaceRootGetHandle(true);
    if (root == nullptr) return snapshot;
    void* table = nullptr;
    if (QxSAddressSpaceRootGetNamespaces(root, &table) == 0) {
        snapshot.namespaces = TableEntries(table);
        QxBRelease(table);
    }
    table = nullptr;
    if (QxSAddressSpaceRootGetServerUris(root, &table) == 0) {
        snapshot.serverUris = TableEntries(table);
        QxBRelease(table);
    }
    // These pointers borrow from the strings in snapshot.namespaces, which must stay unchanged
    // until the node query has returned.
    std::vector<const char*> uris;
    for (const std::string& uri : snapshot.namespaces) uris.push_back(uri.c_str());
    void** nodes = nullptr;
    unsigned long long count = 0;
    if (!uris.empty() && QxSAddressSpaceRootGetNodesFromNamespaces(root, uris.data(), uris.size(), &nodes, &count) == 0) {
        for (unsigned long long i = 0; i < count; ++i) {
            const NodeIdStruct* id = QxSBaseNodeGetNodeIdHandle(nodes[i]);
            const std::string text = id != nullptr ? id->toString() : "<no NodeId>";
            snapshot.nodes[text] = Record(nodes[i], text, options);
            // Each node handle is released on its own, once Record is done with it; the array is
            // freed separately below.
            QxBRelease(nodes[i]);
        }
        QxFreeMemory(nodes);
    }
    QxSAddressSpaceRootReleaseHandle(root);
    return snapshot;
}

// The walk over before finds missing and changed nodes, the last loop the added ones. A missing
// node gives a single line without its attributes and references, though nodes that referred to it
// can still report the lost reference.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> differences;
    Compare("namespace", before.namespaces, after.namespaces, differences);
    Compare("server URI", before.serverUris, after.serverUris, differences);
    for (const auto& entry : before.nodes) {
        const auto found = after.nodes.find(entry.first);
        if (found == after.nodes.end()) {
            differences.push_back("node " + entry.first + ": missing after");
            continue;
        }
        const NodeRecord& first = entry.second;
        const NodeRecord& second = found->second;
        const std::string prefix = "node " + entry.first + ": ";
        if (first.nodeClass != second.nodeClass)
            differences.push_back(prefix + "class " + std::to_string(first.nodeClass) + " became " +
                                  std::to_string(second.nodeClass));
        if (first.browseName != second.browseName)
            differences.push_back(prefix + "BrowseName " + first.browseName + " became " + second.browseName);
        for (const auto& attribute : first.attributes) {
            const auto other = second.attributes.find(attribute.first);
            if (other == second.attributes.end())
                differences.push_back(prefix + "attribute " + std::to_string(attribute.first) + " missing after");
            else if (other->second != attribute.second)
                differences.push_back(prefix + "attribute " + std::to_string(attribute.first) + " \"" +
                                      attribute.second + "\" became \"" + other->second + "\"");
        }
        for (const auto& attribute : second.attributes)
            if (first.attributes.count(attribute.first) == 0)
                differences.push_back(prefix + "attribute " + std::to_string(attribute.first) + " added");
        // References have no changed form: one whose target moves from i=85 to i=86 gives a
        // missing line and an added line.
        for (const std::string& reference : first.references)
            if (second.references.count(reference) == 0)
                differences.push_back(prefix + "reference " + reference + " missing after");
        for (const std::string& reference : second.references)
            if (first.references.count(reference) == 0) differences.push_back(prefix + "reference " + reference + " added");
    }
    for (const auto& entry : after.nodes)
        if (before.nodes.count(entry.first) == 0) differences.push_back("node " + entry.first + ": added");
    return differences;
}

// With 5 differences and a limit of 2 the text is two lines and "... 3 more"; when the count
// equals the limit there is no such tail.
std::string Describe(const std::vector<std::string>& differences, size_t limit) {
    std::string text;
    for (size_t i = 0; i < differences.size() && i < limit; ++i) text += differences[i] + "\n";
    if (differences.size() > limit) text += "... " + std::to_string(differences.size() - limit) + " more\n";
    return text;
}

}  // namespace Nodeset2Snapshot
