// node-opcua (core_server_values.js) against examples/core_server,
// examples/flat_server and examples/object_server: a peer
// that writes an empty String, an empty array of UInt32, Int32 or String, or
// a String array with an empty element reads back the value it wrote, never
// null; a null array reads back null, never empty. The diagnostics summaries
// read as structures, and an empty array of extension objects is a value
// that a node's data type judges. Index ranges: a Read answers the selected
// part, a Write merges into it, and a range outside the value, a malformed
// one or one whose length the written part does not match is refused with
// the value untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"
#include "ostrik_version.h"

namespace core_server_values_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// The one output line of a case, or "".
std::string CaseLine(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines)
        if (Has(line, "\"case\":\"" + name + "\"")) return line;
    return "";
}

// BuildInfo names the product, its maker, the library's version and build, and a real build day.
void ExpectBuildInfo(const std::string& info, const std::string& product) {
    const std::string version = std::to_string(OSTRIK_VERSION_MAJOR) + "." + std::to_string(OSTRIK_VERSION_MINOR) +
                                "." + std::to_string(OSTRIK_VERSION_PATCH);
    EXPECT_TRUE(Has(info, "\"productName\":\"" + product + "\"")) << info;
    EXPECT_TRUE(Has(info, "\"manufacturer\":\"Ostrik\"")) << info;
    EXPECT_TRUE(Has(info, "\"software\":\"" + version + "\"")) << info;
    EXPECT_TRUE(Has(info, "\"build\":\"" + std::to_string(OSTRIK_VERSION_BUILD) + "\"")) << info;
    const size_t date = info.find("\"date\":\"");
    ASSERT_NE(date, std::string::npos) << info;
    EXPECT_GE(std::atoi(info.c_str() + date + 8), 2024) << info;
}

class CoreServerValuesInterop : public ::testing::TestWithParam<ExampleServer> {};

TEST_P(CoreServerValuesInterop, ValuesComeBackAsWrittenAndIndexRangesSelectTheirPart) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    char pattern[] = "/tmp/ostrik_core_server_values_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    const std::vector<std::string> lines = NodePeer::RunScript(
        "core_server_values.js",
        server.url() + " " + StackServer::Quoted(clientDir) + " " + std::to_string(server.demoNamespace()), "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << Joined(lines);

    const std::string text = CaseLine(lines, "emptyString");
    EXPECT_TRUE(Has(text, "\"write\":\"0x00000000\"")) << text;
    EXPECT_TRUE(Has(text, "\"isNull\":false")) << text;
    EXPECT_TRUE(Has(text, "\"value\":\"\"")) << text;

    struct ArrayCase {
        const char* name;
        const char* value;
    };
    const ArrayCase arrays[] = {
        {"emptyUInt32Array", "\"value\":[]"},
        {"emptyInt32Array", "\"value\":[]"},
        {"emptyStringArray", "\"value\":[]"},
        {"emptyStringElement", "\"value\":[\"\",\"b\"]"},
    };
    for (const ArrayCase& expected : arrays) {
        const std::string array = CaseLine(lines, expected.name);
        EXPECT_TRUE(Has(array, "\"write\":\"0x00000000\"")) << expected.name << ": " << array;
        EXPECT_TRUE(Has(array, "\"read\":\"0x00000000\"")) << expected.name << ": " << array;
        EXPECT_TRUE(Has(array, "\"isNull\":false")) << expected.name << ": " << array;
        EXPECT_TRUE(Has(array, expected.value)) << expected.name << ": " << array;
        EXPECT_TRUE(Has(array, "\"arrayType\":\"Array\"")) << expected.name << ": " << array;
    }

    // A null array goes back as the null array (count -1), not as an empty one.
    for (const char* name : {"nullInt32Array", "nullStringArray"}) {
        const std::string array = CaseLine(lines, name);
        EXPECT_TRUE(Has(array, "\"write\":\"0x00000000\"")) << name << ": " << array;
        EXPECT_TRUE(Has(array, "\"read\":\"0x00000000\"")) << name << ": " << array;
        EXPECT_TRUE(Has(array, "\"isNull\":true")) << name << ": " << array;
        EXPECT_TRUE(Has(array, "\"arrayType\":\"Array\"")) << name << ": " << array;
    }

    // The diagnostics summary reads as a structure of its type, never null.
    for (const char* name : {"diagnosticsSummary2275", "diagnosticsSummary2021"}) {
        const std::string summary = CaseLine(lines, name);
        EXPECT_TRUE(Has(summary, "\"read\":\"0x00000000\"")) << name << ": " << summary;
        EXPECT_TRUE(Has(summary, "\"dataType\":\"ExtensionObject\"")) << name << ": " << summary;
        EXPECT_TRUE(Has(summary, "\"arrayType\":\"Scalar\"")) << name << ": " << summary;
        EXPECT_TRUE(Has(summary, "\"type\":\"ServerDiagnosticsSummaryDataType\"")) << name << ": " << summary;
    }
    // The Server object's summary counts this session.
    const std::string live = CaseLine(lines, "diagnosticsSummary2275");
    EXPECT_TRUE(Has(live, "\"currentSessionCount\":1")) << live;
    EXPECT_TRUE(Has(live, "\"cumulatedSessionCount\":1")) << live;

    // An empty array of extension objects is a value: the Int32 array refuses it by type and keeps its own.
    const std::string objects = CaseLine(lines, "emptyExtensionObjectArray");
    EXPECT_TRUE(Has(objects, "\"write\":\"0x80740000\"")) << objects;
    EXPECT_TRUE(Has(objects, "\"read\":\"0x00000000\"")) << objects;

    // Demo.UInt32Array holds [1,2,3,4,5] and Demo.String "Hello" when these run.
    struct RangeCase {
        const char* name;
        const char* status;
        const char* value;  // "" when the value does not matter
    };
    const RangeCase reads[] = {
        {"readRange1to3", "\"read\":\"0x00000000\"", "\"value\":[2,3,4]"},
        {"readRangeCut", "\"read\":\"0x00000000\"", "\"value\":[4,5]"},
        {"readRangePastEnd", "\"read\":\"0x80370000\"", "\"value\":null"},
        {"readRangeReversed", "\"read\":\"0x80360000\"", "\"value\":null"},
        {"readRangeMalformed", "\"read\":\"0x80360000\"", "\"value\":null"},
        {"readRangeString", "\"read\":\"0x00000000\"", "\"value\":\"ell\""},
        {"readRangeScalar", "\"read\":\"0x80370000\"", "\"value\":null"},
        {"readRangeDisplayName", "\"read\":\"0x80370000\"", ""},
        {"writeRangeDisplayName", "\"write\":\"0x80370000\"", ""},
        // Writes run in this order; each refused one leaves the merged array of the first.
        {"writeRange", "\"write\":\"0x00000000\"", "\"after\":[1,20,30,4,5]"},
        {"writeRangePastEnd", "\"write\":\"0x80370000\"", "\"after\":[1,20,30,4,5]"},
        {"writeRangeReversed", "\"write\":\"0x80360000\"", "\"after\":[1,20,30,4,5]"},
        {"writeRangeLength", "\"write\":\"0x80360000\"", "\"after\":[1,20,30,4,5]"},
        {"writeRangeType", "\"write\":\"0x80740000\"", "\"after\":[1,20,30,4,5]"},
        {"writeRangeString", "\"write\":\"0x00000000\"", "\"after\":\"HELLo\""},
    };
    for (const RangeCase& expected : reads) {
        const std::string line = CaseLine(lines, expected.name);
        EXPECT_TRUE(Has(line, expected.status)) << expected.name << ": " << line;
        EXPECT_TRUE(Has(line, expected.value)) << expected.name << ": " << line;
    }

    // A data encoding is for structures in Value only, and in the binary encoding only.
    const std::string encodings = CaseLine(lines, "encodings");
    EXPECT_TRUE(Has(encodings, "\"int32\":\"0x80380000\",\"structure\":\"0x00000000\","
                               "\"structureXml\":\"0x80390000\",\"displayName\":\"0x80380000\","
                               "\"none\":\"0x00000000\""))
        << encodings;

    ExpectBuildInfo(CaseLine(lines, "buildInfo"), GetParam().product);
}

/* core_server and object_server, whose Read and Write are the core's and the object interface's
 * defaults, and flat_server, which serves ranges with handlers of its own on the flat value
 * functions: one answer to one range from each. */
INSTANTIATE_TEST_SUITE_P(Examples, CoreServerValuesInterop, ::testing::ValuesIn(ExampleServers()), ExampleName);

class ExampleServerStatus : public ::testing::TestWithParam<ExampleServer> {};

/* The Server object as both example servers fill it: ServerStatus read until it changed has a
 * CurrentTime that moved and follows the CurrentTime variable, and the State and BuildInfo of the
 * variables below it; BuildInfo names the product, the library's version, build and build day. */
TEST_P(ExampleServerStatus, ServerStatusTicksAndBuildInfoIsFilled) {
    REQUIRE_EXAMPLE_SERVER(GetParam());
    char pattern[] = "/tmp/ostrik_server_status_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    // The script connects once, without a first run (trustNodeClient) that would have reached the port before.
    ASSERT_TRUE(server.waitForPort(std::chrono::seconds(30))) << server.url();
    const std::vector<std::string> lines = NodePeer::RunScript(
        "core_server_values.js",
        server.url() + " " + StackServer::Quoted(clientDir) + " " + std::to_string(server.demoNamespace()) + " status",
        "None");
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
    ASSERT_TRUE(Has(lines.empty() ? "" : lines.back(), "\"done\":true")) << Joined(lines);
    const std::string status = CaseLine(lines, "serverStatus");
    // The time is written every second: it moves forward, by no more than a loaded machine delays it.
    EXPECT_GT(CoreServerLines::Number(status, "movedMs"), 0) << status;
    EXPECT_LT(CoreServerLines::Number(status, "movedMs"), 20000) << status;
    EXPECT_LE(CoreServerLines::Number(status, "toVariableMs"), 2000) << status;
    EXPECT_TRUE(Has(status, "\"afterStart\":true")) << status;
    EXPECT_TRUE(Has(status, "\"state\":0,\"stateVariable\":0")) << status;  // Running
    const std::string product = GetParam().product;
    EXPECT_TRUE(Has(status, "\"productName\":\"" + product + "\",\"productNameVariable\":\"" + product + "\""))
        << status;
    ExpectBuildInfo(CaseLine(lines, "buildInfo"), product);
    EXPECT_TRUE(server.stop());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleServerStatus, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_values_interop_test
