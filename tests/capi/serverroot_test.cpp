// The flat functions of the address space root over a server's standard model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxDiagnosticInfo.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxTraceApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "flat_nodes_fixture.h"
#include "flat_shapes.gen.h"

namespace serverroot_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::cInternal;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::Numeric;
using flat_nodes_fixture::Core;
using flat_nodes_fixture::TextOf;
using flat_nodes_fixture::WatchingItem;
using flat_nodes_fixture::FlatNodes;

// The texts of the NamespaceArray variable (ns=0;i=2255).
std::vector<std::string> NamespaceArray(void* root) {
    // The array is reached through its own node rather than the root's string table, so callers
    // see what a client would read, not what the table holds.
    const NodeIdStruct id = Numeric(0, 2255);
    void* node = nullptr;
    // A found node comes with a reference, which is given back at the end. The texts are copied
    // into std::string before that, since the elements belong to the node's value.
    QxSAddressSpaceRootGetNode(root, &id, &node);
    std::vector<std::string> texts;
    if (node == nullptr) return texts;
    const ValueStruct& value = QxSVariableGetDataValueHandle(node)->m_value;
    const auto* strings = static_cast<const char* const*>(value.getElements());
    // A value without elements gives an empty vector. A null entry becomes an empty text, so the
    // positions in the vector stay equal to the namespace indices.
    for (int i = 0; strings != nullptr && i < value.getArrayLength(); ++i)
        texts.push_back(strings[i] != nullptr ? strings[i] : "");
    QxBRelease(node);
    return texts;
}

// The root's four handle functions and its own 8 untraced and 15 traced functions.
static_assert(flat_shapes_gen::c_serverrootCount == 27, "4 + 8 + 15 rows");

/* Every function of the root called with a null root: the answer (returned,
 * or written as the status) and the records of its shape; never a
 * dereference. */
TEST_F(FlatNodes, NullRootOfEveryShape) {
    // Two answer columns are needed because the functions report in two ways: some return their
    // code, others return 0 and write the code through a status parameter. The unused way is
    // pinned too, as 0 or as cUnset.
    struct Case {
        const char* name;
        unsigned int answer;      // returned
        unsigned int written;     // into the status parameter (cUnset: none)
        const char* entry;        // "" for none
        const char* errorMethod;  // the error record's "<method>(...) " or "<method>() ", "" for none
        std::function<unsigned int(unsigned int* status)> call;
    };
    // The variable holds its own address, a value that is neither null nor a node's handle. If a
    // function wrote anything here, even null, the comparison after the loop would show it.
    void* out = &out;
    unsigned short index = 0;
    void** nodes = nullptr;
    unsigned long long count = 0;
    const char* uris[] = {"urn:test:flatnodes"};
    const NodeIdStruct id = Numeric(0, 85);
    const NodeIdStruct* ids[] = {&id};
    DataValueStruct value;
    const DataValueStruct* values[] = {&value};
    unsigned int* results = nullptr;
    const LocalizedTextStruct message("m", "en");
    // Only the GetOstrikNamespaceIndex row expects this code. The other rows expect cInternal,
    // either returned or written as the status.
    const unsigned int invalid = OpcUa_BadInvalidArgument;
    // An error text carries its own parentheses because the records differ: AddNamespace is logged
    // with "(...)", but GetNodesFromNamespaces with "()" although its entry record has "(...)".
    // Rows with an entry and no error text belong to functions that fail without an error record.
    const Case cases[] = {
        {"UpdateNamespacesArrayNode", cInternal, cUnset, "", "",
         [](unsigned int*) { return QxSAddressSpaceRootUpdateNamespacesArrayNode(nullptr); }},
        {"UpdateServerArrayNode", cInternal, cUnset, "", "",
         [](unsigned int*) { return QxSAddressSpaceRootUpdateServerArrayNode(nullptr); }},
        {"GetOstrikNamespaceIndex", invalid, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetOstrikNamespaceIndex(nullptr, &index); }},
        {"GetRoot", cInternal, cUnset, "", "", [&](unsigned int*) { return QxSAddressSpaceRootGetRoot(nullptr, &out); }},
        {"GetObjectsFolder", cInternal, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetObjectsFolder(nullptr, &out); }},
        {"GetServerObject", cInternal, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetServerObject(nullptr, &out); }},
        {"Validate", cInternal, cUnset, "", "", [](unsigned int*) { return QxSAddressSpaceRootValidate(nullptr); }},
        {"RemoveNodesWithoutChecking", cInternal, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceRootRemoveNodesWithoutChecking(nullptr, 1, &out); }},
        {"GetNamespaces", cInternal, cUnset, "getNamespaces", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetNamespaces(nullptr, &out); }},
        {"AddNamespace", 0, cInternal, "addNamespace", "addNamespace(...) ",
         [&](unsigned int* s) { return QxSAddressSpaceRootAddNamespace(nullptr, "urn:x", &index, s); }},
        {"ModifyNamespace", 0, cInternal, "modifyNamespace", "modifyNamespace(...) ",
         [&](unsigned int* s) { return QxSAddressSpaceRootModifyNamespace(nullptr, 2, "urn:x", s); }},
        {"GetServerUris", cInternal, cUnset, "getServerUris", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetServerUris(nullptr, &out); }},
        {"AddServerUri", 0, cInternal, "addServerUri", "addServerUri(...) ",
         [&](unsigned int* s) { return QxSAddressSpaceRootAddServerUri(nullptr, "urn:x", &index, s); }},
        {"GetNode", cInternal, cUnset, "getNode", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetNode(nullptr, &id, &out); }},
        {"GetNodesFromNamespaces", cInternal, cUnset, "getNodesFromNamespaces", "getNodesFromNamespaces() ",
         [&](unsigned int*) { return QxSAddressSpaceRootGetNodesFromNamespaces(nullptr, uris, 1, &nodes, &count); }},
        {"GetEvent", cInternal, cUnset, "getEvent", "",
         [&](unsigned int*) { return QxSAddressSpaceRootGetEvent(nullptr, nullptr, &out); }},
        {"BeginSemanticsChange", cInternal, cUnset, "beginSemanticsChange", "",
         [](unsigned int*) { return QxSAddressSpaceRootBeginSemanticsChange(nullptr); }},
        {"EndSemanticsChange", cInternal, cUnset, "endSemanticsChange", "",
         [&](unsigned int*) { return QxSAddressSpaceRootEndSemanticsChange(nullptr, &message, 1); }},
        {"BeginModelChange", cInternal, cUnset, "beginModelChange", "",
         [](unsigned int*) { return QxSAddressSpaceRootBeginModelChange(nullptr); }},
        {"EndModelChange", cInternal, cUnset, "endModelChange", "",
         [&](unsigned int*) { return QxSAddressSpaceRootEndModelChange(nullptr, &message, 1); }},
        {"SetVariableDataValues", cInternal, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceSetVariableDataValues(nullptr, 1, ids, values, &results); }},
        {"SetVariableDataValuesByVar", cInternal, cUnset, "", "",
         [&](unsigned int*) { return QxSAddressSpaceSetVariableDataValuesByVar(nullptr, 1, &out, values, &results); }},
        {"SetStandardObjectValues", cInternal, cUnset, "", "",
         [](unsigned int*) { return QxSAddressSpaceRootSetStandardObjectValues(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below are meant for one call, so the records of the previous case have to go
        // first.
        m_log.clear();
        // Starting from cUnset shows the difference between a status that was written and one that
        // was left alone. Rows without a status parameter must still find cUnset afterwards.
        unsigned int status = cUnset;
        EXPECT_EQ(c.call(&status), c.answer);
        EXPECT_EQ(status, c.written);
        const std::string entry = *c.entry == 0 ? "" : std::string("AddressSpaceRoot::") + c.entry + "(...) ";
        // The total and the exact text are checked separately: the total catches an extra record
        // with some other wording, the text catches a single record with the wrong wording.
        EXPECT_EQ(records(NaltoUtil::TraceLevel::Info), entry.empty() ? 0 : 1);
        if (!entry.empty()) {
            EXPECT_EQ(this->count(NaltoUtil::TraceLevel::Info, entry), 1);
        }
        EXPECT_EQ(records(NaltoUtil::TraceLevel::Error), *c.errorMethod == 0 ? 0 : 1);
        if (*c.errorMethod != 0) {
            // The trailing space in errorMethod joins it to the status name. For AddNamespace the
            // text becomes "Error result from API call AddressSpaceRoot::addNamespace(...)
            // BadInternalError".
            EXPECT_EQ(this->count(NaltoUtil::TraceLevel::Error, std::string("Error result from API call AddressSpaceRoot::") +
                                                                    c.errorMethod + "BadInternalError"),
                      1);
        }
    }
    EXPECT_EQ(out, static_cast<void*>(&out)) << "no out written";
    EXPECT_EQ(results, nullptr);

    // Every function of the table that takes the root has its case, with the table's entry text.
    std::set<std::string> covered;
    for (const Case& c : cases) {
        // The two SetVariable functions have no "Root" in their prefix, so "SetVariableDataValues"
        // becomes "QxSAddressSpaceSetVariableDataValues". "SetStandardObjectValues" does not start
        // with "SetVariable" and gets the longer prefix.
        const std::string name = std::string(std::string(c.name).rfind("SetVariable", 0) == 0 ? "QxSAddressSpace"
                                                                                                 : "QxSAddressSpaceRoot") +
                                 c.name;
        covered.insert(name);
        bool found = false;
        for (const flat_shapes_gen::Row& row : flat_shapes_gen::c_serverroot) {
            if (name != row.name) continue;
            found = true;
            // The table's entry text ends at the parenthesis, while the logged record checked
            // above has a space after it. The two strings are therefore built separately.
            const std::string entry = *c.entry == 0 ? "" : std::string("AddressSpaceRoot::") + c.entry + "(...)";
            EXPECT_EQ(std::string(row.entry), entry) << name;
        }
        EXPECT_TRUE(found) << name << " is in no table";
    }
    // This is the opposite direction of the loop above: a row whose parameter list starts with the
    // root but has no case fails here. A new function of that form thus needs a row in cases.
    // ReleaseHandle is exempt, and rows without a leading root parameter are skipped.
    for (const flat_shapes_gen::Row& row : flat_shapes_gen::c_serverroot) {
        const std::string name = row.name;
        if (std::string(row.parameters).rfind("void* root", 0) != 0 || name == "QxSAddressSpaceRootReleaseHandle")
            continue;
        EXPECT_EQ(covered.count(name), 1u) << name << " has no null case";
    }
}

// Follows one URI through adding, publishing and renaming, then looks at the library's own
// namespace and the server URIs. The steps build on each other: size, grown and index are carried
// from one call to the next.
TEST_F(FlatNodes, NamespacesAndServerUris) {
    unsigned short index = 0;
    unsigned int status = cUnset;
    EXPECT_EQ(QxSAddressSpaceRootAddNamespace(root(), "urn:test:flatnodes", &index, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(index, 1) << "a held URI answers its index";
    void* table = nullptr;
    ASSERT_EQ(QxSAddressSpaceRootGetNamespaces(root(), &table), cGood);
    // The size is read before the new URI is added, because it predicts the index. With 2 entries
    // at 0 and 1, the next one gets index 2.
    unsigned int size = 0;
    EXPECT_EQ(QxBStringTableGetSize(table, &size), cGood);
    EXPECT_EQ(QxSAddressSpaceRootAddNamespace(root(), "urn:test:added", &index, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(index, size) << "appended";
    // No update function is called in between, so this shows that adding a namespace also
    // refreshes the NamespaceArray variable.
    const std::vector<std::string> published = NamespaceArray(root());
    ASSERT_EQ(published.size(), size + 1u);
    EXPECT_EQ(published.back(), "urn:test:added");
    unsigned int grown = 0;
    // The same handle is asked again without fetching the table anew. A copy would still report
    // the old size.
    EXPECT_EQ(QxBStringTableGetSize(table, &grown), cGood);
    EXPECT_EQ(grown, size + 1) << "the table handed out is the server's own";

    m_log.clear();
    // grown is one past the last valid index: with 3 entries the valid ones are 0 to 2, and 3 is
    // refused. The return value stays 0, and the failure shows only in the status and the error
    // record.
    EXPECT_EQ(QxSAddressSpaceRootModifyNamespace(root(), static_cast<unsigned short>(grown), "urn:x", &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadOutOfRange));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "AddressSpaceRoot::modifyNamespace(...) "), 1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call AddressSpaceRoot::modifyNamespace(...) BadOutOfRange"),
              1);
    // index still holds the position given to "urn:test:added", which is the last entry, so the
    // new text has to appear at the back of the published array.
    EXPECT_EQ(QxSAddressSpaceRootModifyNamespace(root(), index, "urn:test:renamed", &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(NamespaceArray(root()).back(), "urn:test:renamed");
    QxBRelease(table);

    m_log.clear();
    // A null out-parameter on a valid root gets the same code as a null root, and the entry record
    // is written all the same.
    EXPECT_EQ(QxSAddressSpaceRootGetNamespaces(root(), nullptr), cInternal);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "AddressSpaceRoot::getNamespaces(...) "), 1);
    EXPECT_EQ(QxSAddressSpaceRootGetServerUris(nullptr, &table), cInternal);

    // The library's own namespace: added once, the same index after.
    unsigned short own = 0;
    unsigned short again = 0;
    EXPECT_EQ(QxSAddressSpaceRootGetOstrikNamespaceIndex(root(), &own), cGood);
    EXPECT_EQ(QxSAddressSpaceRootGetOstrikNamespaceIndex(root(), &again), cGood);
    // Index 0 belongs to the OPC UA namespace itself, so a library namespace found there would
    // mean the lookup had failed quietly.
    EXPECT_NE(own, 0);
    EXPECT_EQ(own, again);
    EXPECT_EQ(NamespaceArray(root())[own], "urn:ostrik:ua:library");
    // Unlike the other getters of the root, this one answers cInvalidArgument both for a null
    // out-parameter and for a null root.
    EXPECT_EQ(QxSAddressSpaceRootGetOstrikNamespaceIndex(root(), nullptr), cInvalidArgument);
    EXPECT_EQ(QxSAddressSpaceRootGetOstrikNamespaceIndex(nullptr, &own), cInvalidArgument);

    // Server URIs: every status that is not Good writes the error record.
    m_log.clear();
    EXPECT_EQ(QxSAddressSpaceRootAddServerUri(root(), nullptr, &index, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call AddressSpaceRoot::addServerUri(...) BadInvalidArgument"),
              1);
    EXPECT_EQ(QxSAddressSpaceRootAddServerUri(root(), "urn:test:peer", &index, &status), 0u);
    EXPECT_EQ(status, cGood);
    // Index 0 of the server array stands for the local server, so the first peer gets 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(QxSAddressSpaceRootUpdateServerArrayNode(root()), cGood);
    EXPECT_EQ(QxSAddressSpaceRootUpdateNamespacesArrayNode(root()), cGood);
}

// Checks the getters of the fixed nodes against the nodes looked up by id, then the functions that
// work on the standard model as a whole.
TEST_F(FlatNodes, StandardNodesAndValidation) {
    // The three getters share one signature, so each case needs only the function and the numeric
    // id of its node in namespace 0.
    struct Case {
        unsigned int (*get)(void*, void**);
        unsigned int id;
    };
    const Case cases[] = {{QxSAddressSpaceRootGetRoot, 84},
                          {QxSAddressSpaceRootGetObjectsFolder, 85},
                          {QxSAddressSpaceRootGetServerObject, 2253}};
    for (const Case& c : cases) {
        void* node = nullptr;
        EXPECT_EQ(c.get(root(), &node), cGood);
        // The handles themselves are compared, not their ids: the getter must hand out the very
        // node of the address space.
        EXPECT_EQ(node, standard(c.id));
        // A successful getter hands out a reference, which has to be given back in each round.
        QxBRelease(node);
        EXPECT_EQ(c.get(nullptr, &node), cInternal);
        EXPECT_EQ(c.get(root(), nullptr), cInternal);
    }
    // The flat answer is compared with the core's answer instead of a fixed Good, so the test
    // holds whatever the validation finds in the model.
    EXPECT_EQ(QxSAddressSpaceRootValidate(root()), code(m_root->validateAddressSpace_API())) << "the core's answer";
    EXPECT_EQ(QxSAddressSpaceRootValidate(nullptr), cInternal);
    EXPECT_EQ(QxSAddressSpaceRootSetStandardObjectValues(root()), cGood);
    EXPECT_EQ(QxSAddressSpaceRootSetStandardObjectValues(nullptr), cInternal);
    // Preset to its own address, so that the null expected below proves the function wrote it. An
    // event that isn't found is not an error here: the call returns 0 with a null event.
    void* event = &event;
    QxByteString none = {0, nullptr};
    EXPECT_EQ(QxSAddressSpaceRootGetEvent(root(), reinterpret_cast<const ByteStringStruct*>(&none), &event), 0u);
    EXPECT_EQ(event, nullptr);
}

// The two ending functions treat a null message list with a count of 1 differently: the model
// change refuses it with cInternal, the semantics change accepts it. The test pins both answers.
TEST_F(FlatNodes, BracketFunctionsAnswerTheirNullCases) {
    m_log.clear();
    EXPECT_EQ(QxSAddressSpaceRootBeginModelChange(root()), cGood);
    EXPECT_EQ(QxSAddressSpaceRootEndModelChange(root(), nullptr, 1), cInternal);
    const LocalizedTextStruct message("Done", "en");
    // The refused call above is followed by a second end without a new begin, and this one
    // succeeds.
    EXPECT_EQ(QxSAddressSpaceRootEndModelChange(root(), &message, 1), cGood);
    EXPECT_EQ(QxSAddressSpaceRootBeginSemanticsChange(root()), cGood);
    EXPECT_EQ(QxSAddressSpaceRootEndSemanticsChange(root(), nullptr, 1), cGood);
    // Two end calls for the model change give two entry records, so the refused one was traced as
    // well.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "AddressSpaceRoot::endModelChange(...) "), 2);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "AddressSpaceRoot::endSemanticsChange(...) "), 1);
    EXPECT_EQ(records(NaltoUtil::TraceLevel::Error), 0) << "list getters write no error record";
    for (unsigned int (*bracket)(void*) : {QxSAddressSpaceRootBeginModelChange, QxSAddressSpaceRootBeginSemanticsChange})
        EXPECT_EQ(bracket(nullptr), cInternal);
    EXPECT_EQ(QxSAddressSpaceRootEndSemanticsChange(nullptr, &message, 1), cInternal);
}

/* The caller's out-parameters are written before anything else and what
 * they held is never given back: garbage left in them by a caller is not
 * freed, whatever the answer. */
TEST_F(FlatNodes, NodesFromNamespacesNeverFreeWhatTheCallerHeld) {
    // An address that was not allocated: a function that tried to free or read it would most
    // likely crash the test instead of passing unnoticed.
    void** garbage = reinterpret_cast<void**>(static_cast<uintptr_t>(0xDEADBEE0u));
    // The first URI is in the table, the second isn't. One unknown URI fails the whole call, and
    // no nodes are returned for the known one.
    const char* unknown[] = {"urn:test:flatnodes", "urn:unknown"};
    void** nodes = garbage;
    // Any value other than 0 will do, so that the 0 expected after the failure must have been
    // written by the call.
    unsigned long long count = 77;
    m_log.clear();
    EXPECT_EQ(QxSAddressSpaceRootGetNodesFromNamespaces(root(), unknown, 2, &nodes, &count),
              static_cast<unsigned int>(OpcUa_BadNotFound));
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(this->count(NaltoUtil::TraceLevel::Info, "AddressSpaceRoot::getNodesFromNamespaces(...) "), 1);
    EXPECT_EQ(this->count(NaltoUtil::TraceLevel::Error,
                          "Error result from API call AddressSpaceRoot::getNodesFromNamespaces() BadNotFound"),
              1);
    // Naming a namespace twice is an argument error, although the URI itself is known. The garbage
    // is put back before each call, because the previous one has set the pointer to null.
    const char* twice[] = {"urn:test:flatnodes", "urn:test:flatnodes"};
    nodes = garbage;
    EXPECT_EQ(QxSAddressSpaceRootGetNodesFromNamespaces(root(), twice, 2, &nodes, &count), cInvalidArgument);
    EXPECT_EQ(nodes, nullptr);
    nodes = garbage;
    EXPECT_EQ(QxSAddressSpaceRootGetNodesFromNamespaces(root(), nullptr, 1, &nodes, &count), cInvalidArgument);
    EXPECT_EQ(nodes, nullptr);

    // Found: the nodes of namespace 1 in NodeId order, one reference each.
    object(1002, "B");
    // Created after 1002, so the order expected below, 1001 before 1002, cannot come from the
    // order of creation.
    object(1001, "A");
    const char* own[] = {"urn:test:flatnodes"};
    nodes = garbage;
    ASSERT_EQ(QxSAddressSpaceRootGetNodesFromNamespaces(root(), own, 1, &nodes, &count), cGood);
    std::vector<std::string> ids;
    // Two things are owned by the caller: a reference on each node and the array holding them. The
    // nodes are released one by one first, since their handles are read from the array that is
    // freed afterwards.
    for (unsigned long long i = 0; i < count; ++i) {
        ids.push_back(QxSBaseNodeGetNodeIdHandle(nodes[i])->toString());
        QxBRelease(nodes[i]);
    }
    QxFreeMemory(nodes);
    EXPECT_EQ(ids, (std::vector<std::string>{"ns=1;i=1001", "ns=1;i=1002"}));
}

// Writes several variables in one call, first by node id and then by handle, and checks that one
// bad entry doesn't stop the others.
TEST_F(FlatNodes, ManyValuesAtOnce) {
    const NodeIdStruct serviceLevel = Numeric(0, 2267);
    const NodeIdStruct missing = Numeric(1, 424242);
    const NodeIdStruct auditing = Numeric(0, 2994);
    DataValueStruct level;
    level.m_value.setUInt8(17);
    DataValueStruct unused;
    // A valid value, so that the failures of its two entries come from the node ids alone.
    unused.m_value.setUInt8(1);
    DataValueStruct audit;
    audit.m_value.setBoolean(true);
    // The failing entries, an unknown id and a null one, stand between two good ones. The last
    // entry shows that the work goes on after a failure.
    const NodeIdStruct* ids[] = {&serviceLevel, &missing, nullptr, &auditing};
    const DataValueStruct* values[] = {&level, &unused, &unused, &audit};
    unsigned int* results = nullptr;
    m_log.clear();
    // The returned code sums up the call: it is Bad as soon as an entry fails, although the
    // entries at 0 and 3 were written. Which ones failed can be told only from results.
    EXPECT_EQ(QxSAddressSpaceSetVariableDataValues(root(), 4, ids, values, &results),
              static_cast<unsigned int>(OpcUa_Bad));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results[0], cGood);
    EXPECT_EQ(results[1], static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(results[2], static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(results[3], cGood);
    // The library allocates the results, and the caller frees them with QxFreeMemory, also when
    // the call as a whole answered Bad.
    QxFreeMemory(results);
    // Two entries failed, yet there is one error record: it is written for the call, not for each
    // entry.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call AddressSpaceRoot::setVariableDataValues() Bad"),
              1);
    EXPECT_EQ(records(NaltoUtil::TraceLevel::Info), 0) << "a setter writes no entry record";
    // The masks cut the content word down to the part the type uses, the low byte for the UInt8
    // and the lowest bit for the Boolean. Bits above it are not compared.
    EXPECT_EQ(QxSVariableGetDataValueHandle(standard(2267))->m_value.getContentWord() & 0xFF, 17u);
    EXPECT_EQ(QxSVariableGetDataValueHandle(standard(2994))->m_value.getContentWord() & 0x1, 1u);

    // By variable handle; without results.
    level.m_value.setUInt8(18);
    void* variables[] = {standard(2267)};
    const DataValueStruct* one[] = {&level};
    // The results are optional: with a null pointer the caller gets only the summed-up code. The
    // value 18 differs from the 17 written before, so the read below can't be satisfied by the
    // earlier call.
    EXPECT_EQ(QxSAddressSpaceSetVariableDataValuesByVar(root(), 1, variables, one, nullptr), cGood);
    EXPECT_EQ(QxSVariableGetDataValueHandle(standard(2267))->m_value.getContentWord() & 0xFF, 18u);
    void* none[] = {nullptr};
    m_log.clear();
    // A null handle in the list is answered like an unknown node id, in its own result, and makes
    // the whole call Bad. Its error record names the method with the suffix "_API", unlike the
    // variant by node id.
    EXPECT_EQ(QxSAddressSpaceSetVariableDataValuesByVar(root(), 1, none, one, &results),
              static_cast<unsigned int>(OpcUa_Bad));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results[0], static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    QxFreeMemory(results);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call AddressSpaceRoot::setVariableDataValuesByVar_API() Bad"),
              1);
    EXPECT_EQ(QxSAddressSpaceSetVariableDataValues(nullptr, 1, ids, values, &results), cInternal);
    EXPECT_EQ(QxSAddressSpaceSetVariableDataValues(root(), 1, nullptr, values, &results), cInvalidArgument);
    // results still held the address freed above, so null here shows that the refused calls reset
    // it and left no stale pointer for the caller to free again.
    EXPECT_EQ(results, nullptr);
}

// Removal goes on after a failure and reports the first one, so an error code doesn't mean that
// the nodes are still there.
TEST_F(FlatNodes, RemovalWithoutChecksAnswersTheFirstFailure) {
    void* a = object(1001, "A");
    void* b = object(1002, "B");
    // The duplicate stands in the middle. b comes after the failing entry and must be removed
    // nevertheless.
    void* nodes[] = {a, a, b};
    EXPECT_EQ(QxSAddressSpaceRootRemoveNodesWithoutChecking(root(), 3, nodes),
              static_cast<unsigned int>(OpcUa_BadNodeIdExists))
        << "the same node twice: the second marking fails";
    for (const unsigned int number : {1001u, 1002u}) {
        const NodeIdStruct id = Numeric(1, number);
        // Set to its own address because GetNode returns 0 also for a node that isn't there. Only
        // the null written to found tells that the node is gone.
        void* found = &found;
        EXPECT_EQ(QxSAddressSpaceRootGetNode(root(), &id, &found), 0u);
        EXPECT_EQ(found, nullptr) << number << " went all the same";
    }
    void* c = object(1003, "C");
    void* single[] = {c};
    EXPECT_EQ(QxSAddressSpaceRootRemoveNodesWithoutChecking(root(), 1, single), cGood);
    // The array is needed only when the count is above 0: null with 0 succeeds, null with 1 is an
    // argument error.
    EXPECT_EQ(QxSAddressSpaceRootRemoveNodesWithoutChecking(root(), 0, nullptr), cGood);
    EXPECT_EQ(QxSAddressSpaceRootRemoveNodesWithoutChecking(root(), 1, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSAddressSpaceRootRemoveNodesWithoutChecking(nullptr, 1, single), cInternal);
}

// ---------------------------------------------------------------- the singletons' handles

/* Handles of the singletons taken with a reference while another thread ends
 * the singleton: the reference must go to the very object handed out, or the
 * caller's release frees a live singleton (a use after free at the next
 * look-up). The library runs with the locks QxInit makes. */
class FlatSingletonHandles : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override {
        // The root is destroyed while the library is still initialized, and uninit comes last. The
        // test outside the library further down relies on this, as it requires
        // Statics::initialized to be false.
        QxServerAddressSpaceRoot::destroy();
        Statics::uninit();
    }
    // Takes and gives back handles until ender has run its rounds.
    template <typename Ender>
    static void race(void* (*get)(bool), void (*release)(void*), Ender ender) {
        // Both flags are shared by the two threads and therefore atomic: taken lets the other
        // thread start, done lets this one stop.
        std::atomic<bool> done{false};
        std::atomic<size_t> taken{0};
        // The lambda works on this function's locals by reference, which holds only because the
        // thread is joined before the function returns.
        std::thread other([&] {
            // The rounds begin once the handles are being taken, so that the two overlap.
            while (taken.load() == 0) std::this_thread::yield();
            // Many rounds with a yield after each give the threads many chances to interleave
            // between the look-up of the singleton and the taking of its reference.
            for (int i = 0; i < 300; ++i) {
                ender();
                std::this_thread::yield();
            }
            done = true;
        });
        while (!done) {
            void* handle = get(true);
            // A null handle carries no reference: it is neither counted nor released. The other
            // thread's first round thus waits for a real handle.
            if (handle == nullptr) continue;
            ++taken;
            // The handle is released while ender may already have ended or replaced the singleton.
            // The reference taken with it has to keep this object alive until here.
            release(handle);
        }
        other.join();
    }
};

// The getter has to make a new root after a destroy, otherwise the look-up after the race could
// answer null.
TEST_F(FlatSingletonHandles, RootHandleRacedByDestroyIsTheOneReferenced) {
    race(QxSAddressSpaceRootGetHandle, QxSAddressSpaceRootReleaseHandle,
         [] { QxSAddressSpaceRootDestroy(); });
    // The last root is whole: its handle is taken, counted and given back.
    void* root = QxSAddressSpaceRootGetHandle(true);
    ASSERT_NE(root, nullptr);
    // Reading the type goes through the object itself, so a root freed too early by a misplaced
    // release would show here or at the release below.
    EXPECT_EQ(QxBGetObjectType(root), ApiClassType_ServerAddressSpaceRoot);
    QxSAddressSpaceRootReleaseHandle(root);
}

TEST_F(FlatSingletonHandles, ApplicationHandleRacedByItsReplacementIsTheOneReferenced) {
    // What the library's end and start do to the application singleton.
    race(QxBApplicationGetHandle, QxBApplicationReleaseHandle,
         [] { QxApplication::setInstance(new QxApplication()); });
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(QxBGetObjectType(application), ApiClassType_Application);
    QxBApplicationReleaseHandle(application);
}

// A plain TEST without the fixture, because the library must not be running. It has its own suite
// name since googletest doesn't allow TEST and TEST_F to share one.
TEST(FlatSingletonHandlesOutsideTheLibrary, GettersMakeNothingBeforeTheStartOrAfterTheEnd) {
    // Checks the precondition first: were the library still running after an earlier test, the
    // null answers expected below would mean nothing.
    ASSERT_FALSE(Statics::initialized);
    EXPECT_EQ(QxSAddressSpaceRootGetHandle(true), nullptr);
    EXPECT_EQ(QxSAddressSpaceRootGetHandle(false), nullptr);
    EXPECT_EQ(QxBApplicationGetHandle(true), nullptr);
    EXPECT_EQ(QxSDiagnosticsGetHandle(true), nullptr);
    EXPECT_EQ(QxBTraceGetHandle(true), nullptr);
    // Even the explicit create must do nothing while the library isn't running. The checks below
    // ask for an existing instance, so that the question itself doesn't make one.
    QxSAddressSpaceRootCreate();
    EXPECT_TRUE(QxServerAddressSpaceRoot::existingInstance().isNull()) << "no orphan root";
    EXPECT_TRUE(QxApplication::existingInstance().isNull()) << "no orphan application";
}

}  // namespace serverroot_test
