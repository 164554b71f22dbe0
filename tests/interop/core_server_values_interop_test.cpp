// node-opcua (core_server_values.js) against examples/core_server: a peer
// that writes an empty String, an empty array of UInt32, Int32 or String, or
// a String array with an empty element reads back the value it wrote, never
// null; a null array reads back null, never empty. The diagnostics summaries
// read as structures, and an empty array of extension objects is a value
// that a node's data type judges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/core_server_peer.h"

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// The one output line of a case, or "".
std::string CaseLine(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines)
        if (Has(line, "\"case\":\"" + name + "\"")) return line;
    return "";
}

TEST(CoreServerValuesInterop, EmptyAndNullValuesComeBackAsWritten) {
    REQUIRE_CORE_SERVER();
    char pattern[] = "/tmp/ostrik_core_server_values_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    CoreServerProcess server({"--accept-all"});
    ASSERT_TRUE(server.started());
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
}

}  // namespace
