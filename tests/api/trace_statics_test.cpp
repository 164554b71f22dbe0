// The trace object with its callback road, and the standard NodeId constants.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/statics.h"
#include "api/trace.h"
#include "api/values/nodeid.h"
#include "tests/api/pellux_fixture.h"

namespace trace_statics_test {

namespace {

// Trace messages are flattened into strings in one shared list, and the static NodeId pointers are
// checked against names and ids read from CSV files. applicationTrace appends to g_calls under
// g_mutex and calls() copies the list under the same lock, so a test clears the list, triggers
// messages, then inspects a snapshot. The node tests walk kConstants, which stores the address of
// each static pointer and so sees its current value before and after initStaticNodes and
// deleteStaticNodes.
std::mutex g_mutex;
std::vector<std::string> g_calls;

void applicationTrace(const std::string& time, const std::string& level, unsigned int threadId,
                      const std::string& group, const std::string& source, const std::string& message) {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Time and thread id differ from run to run, so only their presence is recorded: "t" for a
    // non-empty time and "id" for a nonzero thread. The other texts are kept verbatim, including
    // the padding of the level.
    g_calls.push_back(level + "|" + group + "|" + source + "|" + message + "|" + (time.empty() ? "" : "t") + "|" +
                      (threadId != 0 ? "id" : ""));
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_calls;
}

TEST(TraceLogMessage, CopiesTheTextsAndIgnoresANullCallback) {
    g_calls.clear();
    _QxTraceLogMessage(applicationTrace, "2024.01.02 03:04:05.006", "Info   ", 7, "User2", "src(3)", "hello");
    _QxTraceLogMessage(nullptr, "t", "l", 1, "g", "s", "m");
    // Null texts must arrive as empty strings. With thread 0 as well, all six fields are empty and
    // just the five separators remain, while the null callback above adds no entry.
    _QxTraceLogMessage(applicationTrace, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"Info   |User2|src(3)|hello|t|id", "||||"  "|"}));
}

using TraceTest = PelluxFixture::Loaded;

TEST_F(TraceTest, TheCallbackReceivesSourceLinesWithTheirGroupAndNothingWhenOff) {
    load();
    Velquin::ObjectPointer<Velquin::Trace> trace = Velquin::Trace::instance();
    ASSERT_NE(trace.get(), nullptr);
    EXPECT_EQ(Velquin::Trace::instance().get(), trace.get());
    g_calls.clear();
    const unsigned int user1 = 256;
    ASSERT_EQ(trace->enableTraceLevel(user1, static_cast<tagEnumTraceLevel>(2)), 0);
    ASSERT_EQ(trace->enableCallbackLogging(applicationTrace), 0);
    // The source name and line number reach the callback joined as one field, so "f" and 12 become
    // "f(12)".
    EXPECT_EQ(trace->writeSourceLine(static_cast<tagEnumTraceLevel>(2), user1, "first", "f", 12), 0);
    ASSERT_EQ(trace->disableCallbackLogging(), 0);
    // Writing still returns 0 with the callback off, so the status does not show delivery; the
    // recorded list has to prove that nothing arrived.
    EXPECT_EQ(trace->writeSourceLine(static_cast<tagEnumTraceLevel>(2), user1, "off", "f", 13), 0);
    // The core refuses a null callback: there is nothing to call.
    EXPECT_EQ(static_cast<unsigned int>(trace->enableCallbackLogging(nullptr)), 0x80AB0000u);
    EXPECT_EQ(trace->writeSourceLine(static_cast<tagEnumTraceLevel>(2), user1, "null", "f", 14), 0);
    const std::vector<std::string> seen = calls();
    // Further lines may be recorded, so the count is only a lower bound, but the first entry must
    // be the one written here.
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Info   |User1|f(12)|first|t|id");
    for (const std::string& line : seen) {
        // The surrounding separators make the search match a whole field rather than part of a
        // longer text.
        EXPECT_EQ(line.find("|off|"), std::string::npos);
        EXPECT_EQ(line.find("|null|"), std::string::npos);
    }
    trace->disableCallbackLogging();
    trace->disableTraceLevel(user1, static_cast<tagEnumTraceLevel>(2));
}

// The identifiers of the standard nodes by name, from the node id lists of 1.03.
std::map<std::string, unsigned int> standardIds() {
    std::map<std::string, unsigned int> ids;
    for (const char* file : {"data/opcua-1.03/NodeIds.csv", "data/nodeids_1.03_names.csv"}) {
        // A file that cannot be opened simply yields no lines; the size check in the test that
        // uses the map catches this.
        std::ifstream in(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../" + file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::stringstream row(line);
            std::string name, id;
            std::getline(row, name, ',');
            std::getline(row, id, ',');
            // The first id seen for a name wins, so the first file takes precedence over the
            // second. Rows without an id are skipped, and a non-numeric id makes stoul throw.
            if (!id.empty() && ids.count(name) == 0) ids[name] = static_cast<unsigned int>(std::stoul(id));
        }
    }
    return ids;
}

struct Constant {
    const char* family;
    const char* name;
    unsigned int id;
    Velquin::NodeId** pointer;
};

// Each entry of the .def file expands to one row: STATIC_NODE(DataTypeId, Boolean, 1) gives
// "DataTypeId", "Boolean", 1 and the address of Statics::DataTypeId_Boolean.
const Constant kConstants[] = {
#define STATIC_NODE(family, name, id) {#family, #name, id, &Velquin::Statics::family##_##name},
#include "api/staticnodes.def"
#undef STATIC_NODE
};

TEST(StaticNodes, Counts239ConstantsByFamilyAndNone22Or25) {
    std::map<std::string, int> families;
    for (const Constant& c : kConstants) {
        ++families[c.family];
        EXPECT_NE(c.id, 22u);
        EXPECT_NE(c.id, 25u);
    }
    EXPECT_EQ(sizeof(kConstants) / sizeof(kConstants[0]), 239u);
    // The five counts add up to 239, so together with the total they leave no room for another
    // family.
    EXPECT_EQ(families["DataTypeId"], 55);
    EXPECT_EQ(families["MethodNodeId"], 1);
    EXPECT_EQ(families["ObjectTypeId"], 119);
    EXPECT_EQ(families["ReferenceTypeId"], 27);
    EXPECT_EQ(families["VariableTypeId"], 37);
}

TEST(StaticNodes, EveryConstantIsTheStandardNodeOfItsName) {
    const std::map<std::string, unsigned int> ids = standardIds();
    ASSERT_GT(ids.size(), 1000u);
    for (const Constant& c : kConstants) {
        std::string name = c.name;
        // This constant's name differs from the one in the lists, so it is mapped before the
        // lookup.
        if (name == "ConditionRefreshMethod") name = "ConditionType_ConditionRefresh";
        const auto found = ids.find(name);
        // The assertion must stop the test here, because the next line dereferences the iterator.
        ASSERT_NE(found, ids.end()) << name;
        EXPECT_EQ(found->second, c.id) << name;
    }
}

TEST(StaticNodes, MadeFreshDeletedToNullAndSafeToRepeat) {
    // This needs the statics to be unset on entry, so a test that initializes them must also
    // delete them.
    EXPECT_EQ(Velquin::Statics::DataTypeId_Boolean, nullptr);
    Velquin::initStaticNodes();
    Velquin::NodeId* first = Velquin::Statics::DataTypeId_Boolean;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toString(), "i=1");
    ASSERT_NE(Velquin::Statics::VariableTypeId_NDimensionArrayItemType, nullptr);
    EXPECT_EQ(Velquin::Statics::VariableTypeId_NDimensionArrayItemType->toString(), "i=12068");
    // A second initialize replaces the set (the sanitizer sees any leak of the first).
    Velquin::initStaticNodes();
    for (const Constant& c : kConstants) {
        ASSERT_NE(*c.pointer, nullptr) << c.name;
        unsigned int id = 0;
        EXPECT_EQ((*c.pointer)->getNumericIdentifier(&id), 0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ((*c.pointer)->getNamespaceIndex(), 0);
    }
    Velquin::deleteStaticNodes();
    for (const Constant& c : kConstants) EXPECT_EQ(*c.pointer, nullptr) << c.name;
    Velquin::deleteStaticNodes();  // twice: nothing is deleted again
}

}  // namespace

}  // namespace trace_statics_test
