// node-opcua loads values written by our NodeSet2 export's value writer: each
// value is the Value of one variable of a NodeSet2 document, node-opcua's
// server loads the document on 127.0.0.1 and its client reads every value
// back. Equal values, integers at their limits, Float and Double bit for bit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/pellux.h"
#include "api/value.h"
#include "api/values/argument.h"
#include "api/values/buildinfo.h"
#include "api/values/euinformation.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "api/values/range.h"
#include "api/values/serverstatusdatatype.h"
#include "api/values/servicecounterdatatype.h"
#include "api/values/timezone.h"
#include "interop/node_server.h"
#include "nodeset2/UaTypesEncoder.h"
#include "tests/api/nodeset2_document.h"

namespace nodeset2_values_interop_test {

namespace {

using Nodeset2Document::Bytes;
using Velquin::Value;
using Velquin::Server::NodeSet2Export::UaTypesEncoder;

// One variable of the document and what must come back for it. The name goes unescaped into the
// XML attributes and the peer's space-separated arguments, and the test finds the peer's line by
// it, so it must be unique and hold no space or markup.
struct Case {
    std::string name;
    Value value;
    // Numeric id in namespace 0, written as the DataType attribute and compared with the one the
    // peer reports.
    unsigned int dataType;
    std::vector<std::string> items;  // as the peer script prints them
};

// Two lowercase digits per byte, high half first, in memory order: on a little-endian machine the
// float 0.1f, 0x3dcccccd, gives "cdcccc3d".
std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, because a plain char may be signed: a byte of 0x80 or more would then shift to a
    // negative index into digits.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The value's element as the value writer writes it at the top of a node's "Value".
std::string Written(const Value& value) {
    Nodeset2Document::Document document(false);
    // EXPECT and not ASSERT, which needs a function returning void: a value that fails to encode
    // is reported and the document is still built from the rest.
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(value, document.context(), true), ModelDesignerStatus_Good);
    return document.closed();
}

// Builds the node around the written value. ParentNodeId and the inverse Organizes reference both
// place it under the Objects folder, i=85, and i=63 makes it a plain BaseDataVariableType. The
// ValueRank follows the value itself: 1 for a list, -1 for a scalar.
std::string Variable(const Case& c) {
    const Value& v = c.value;
    return "  <UAVariable NodeId=\"ns=1;s=" + c.name + "\" BrowseName=\"1:" + c.name + "\" DataType=\"i=" +
           std::to_string(c.dataType) + "\" ValueRank=\"" + (v.getArrayType() == 1 ? "1" : "-1") +
           "\" ParentNodeId=\"i=85\">\n    <DisplayName>" + c.name +
           "</DisplayName>\n    <References><Reference ReferenceType=\"HasTypeDefinition\">i=63</Reference>"
           "<Reference ReferenceType=\"Organizes\" IsForward=\"false\">i=85</Reference></References>\n    <Value>" +
           Written(v) + "</Value>\n  </UAVariable>\n";
}

// The strings of a JSON line's array field key, unescaped (the escapes JSON.stringify makes).
std::vector<std::string> Items(const std::string& line) {
    std::vector<std::string> items;
    size_t at = line.find("\"items\":[");
    // An absent field gives an empty list, which fails the comparison, as every case expects at
    // least one item.
    if (at == std::string::npos) return items;
    // Nine is the length of the searched text, so at now stands on the first string's opening
    // quote, or on the closing bracket of an empty array.
    at += 9;
    while (at < line.size() && line[at] == '"') {
        std::string item;
        // Runs to the closing quote. An escaped quote is taken together with its backslash below,
        // so it can't end the string: a\"b gives a"b.
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                item += line[at];
                continue;
            }
            const char e = line[++at];
            if (e == 'n') item += '\n';
            else if (e == 'r') item += '\r';
            else if (e == 't') item += '\t';
            else if (e == 'u') {
                item += static_cast<char>(std::strtol(line.substr(at + 1, 4).c_str(), nullptr, 16));
                // Stops on the last hex digit; the loop's own ++at then moves past it.
                at += 4;
            } else item += e;
        }
        items.push_back(item);
        // Steps over the closing quote and then a comma, so the outer loop sees either the next
        // opening quote or the bracket that ends it.
        at += 1;
        if (at < line.size() && line[at] == ',') ++at;
    }
    return items;
}

// Compares floating-point values by their bytes: == would take -0.0 for 0.0 and would never find a
// NaN equal to itself.
template <class T>
std::string Bits(T value) {
    return Hex(&value, sizeof(value));
}

// Lists are set through member setters and not a constructor, so this lets a list value be built
// inside the initializer of a case.
Value Make(std::function<void(Value&)> fill) {
    Value value;
    fill(value);
    return value;
}

/* Every built-in type the value writer writes, as a scalar and as a list.
 * Not here: node-opcua 2.182.2 reads a ListOfSByte, ListOfInt64, ListOfUInt64
 * or ListOfByteString element as a scalar holding the last item (also when the
 * Types namespace has a prefix), and INF and -INF as NaN; the libxml2
 * read-back of the writers' tests covers those texts. */
/* Built-ins with an inner structure and structures. Not here: node-opcua
 * 2.182.2 reads an ExpandedNodeId's "Identifier" as ns=0;i=0, a StatusCode's
 * "Code" as 0, and it sets an Argument's ArrayDimensions from its ValueRank
 * (one 0 for ValueRank 1) whatever the element holds; the writers' tests
 * cover those texts. */
std::vector<Case> StructuredCases() {
    Velquin::Argument argument;
    argument.setName("a");
    argument.setDataType(Velquin::NodeId(0, 6u));
    argument.setValueRank(1);
    argument.setDescription(Velquin::LocalizedText("first", "en"));
    // The counterpart of the first argument: no description and ValueRank -1, so the dimensions
    // and both parts of the description are expected empty, as in "-1||/".
    Velquin::Argument scalar;
    scalar.setName("b");
    scalar.setDataType(Velquin::NodeId(0, 11u));
    scalar.setValueRank(-1);
    Velquin::Range range;
    range.setLow(-10.5);
    range.setHigh(250);
    Velquin::EUInformation unit;
    unit.setNamespaceUri("http://www.opcfoundation.org/UA/units/un/cefact");
    unit.setUnitId(4408652);
    unit.setDisplayName(Velquin::LocalizedText("degC", "en"));
    unit.setDescription(Velquin::LocalizedText("degree Celsius", "en"));
    const Velquin::TimeZone zone(-60, true);
    Velquin::BuildInfo build;
    build.setProductUri("urn:p");
    build.setManufacturerName("M");
    build.setProductName("P");
    build.setSoftwareVersion("5.53");
    build.setBuildNumber("7");
    // The expected text covers the state, the seconds, the build's product name and the reason;
    // the times are neither set here nor part of it.
    Velquin::ServerStatusDataType status;
    status.setState(static_cast<tagEnumServerState>(3));
    status.setBuildInfo(build);
    status.setSecondsTillShutdown(12);
    status.setShutdownReason(Velquin::LocalizedText("maintenance", "en"));
    Velquin::ServiceCounterDataType counter;
    counter.setTotalCount(40);
    counter.setErrorCount(2);
    const Velquin::LocalizedText text("Hallo", "de");
    const Velquin::QualifiedName name("Temperature", 0);
    const Velquin::NodeId node(0, 2253u);
    // The structures share DataType 22, the abstract Structure, so only the type name that starts
    // each expected item tells which one was decoded.
    return {
        {"LocalizedText", Value(&text), 21, {"de|Hallo"}},
        {"QualifiedName", Value(&name), 20, {"0:Temperature"}},
        {"NodeId", Value(&node), 17, {"ns=0;i=2253"}},
        {"ListOfLocalizedText", Make([](Value& v) { v.setLocalizedTextArray({Velquin::LocalizedText("x", "en"), Velquin::LocalizedText("y", "")}); }),
         21, {"en|x", "|y"}},
        {"Argument", Value(&argument), 22, {"Argument|a|ns=0;i=6|1|0|en/first"}},
        {"ListOfArgument", Make([argument, scalar](Value& v) { v.setArgumentArray({argument, scalar}); }), 22,
         {"Argument|a|ns=0;i=6|1|0|en/first", "Argument|b|ns=0;i=11|-1||/"}},
        {"Range", Value(&range), 22, {"Range|-10.5|250"}},
        {"EUInformation", Value(&unit), 22,
         {"EUInformation|http://www.opcfoundation.org/UA/units/un/cefact|4408652|en/degC|en/degree Celsius"}},
        {"TimeZoneDataType", Value(&zone), 22, {"TimeZoneDataType|-60|true"}},
        {"BuildInfo", Value(&build), 22, {"BuildInfo|urn:p|M|P|5.53|7"}},
        {"ServerStatusDataType", Value(&status), 22, {"ServerStatusDataType|3|12|P|en/maintenance"}},
        {"ServiceCounterDataType", Value(&counter), 22, {"ServiceCounterDataType|40|2"}},
    };
}

std::vector<Case> Cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    // Seconds since 1970 and milliseconds: 1456833909 and 42 are 2016-03-01T12:05:09.042Z, the
    // text both DateTime cases expect.
    const Velquin::DateTime when = Nodeset2Document::At(1456833909, 42);
    std::string bytes;
    // The cast keeps the low byte, so i = 37 gives 259 - 256 = 3. As 7 is odd, the 200 bytes all
    // differ; they include zero and values above 0x7f.
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 7);
    // Edges where a decimal text easily loses bits: the sign of zero, a subnormal (1e-310), the
    // largest finite double and NaN. The floats below do the same, with 1e-45f as the smallest
    // subnormal.
    const std::vector<double> doubles = {0.1, -0.0, 3.14159265358979, 1e-310, 1.7976931348623157e308, nan, -2.5e-8};
    const std::vector<float> floats = {0.1f, 16777216.0f, 1e-45f, 3.4028235e38f, nanF, -0.3f};
    std::vector<std::string> doubleBits;
    for (double d : doubles) doubleBits.push_back(Bits(d));
    std::vector<std::string> floatBits;
    for (float f : floats) floatBits.push_back(Bits(f));
    // Signed integers stand at their minimum and unsigned ones at their maximum. The String case
    // holds markup, "]]>", UTF-8 and a carriage return, which an XML parser turns into a line feed
    // unless it is written as a character reference. Its literal is split before the e, which
    // would otherwise be read as another digit of \x9F.
    return {
        {"Boolean", Value(true), 1, {"true"}},
        {"SByte", Value(static_cast<signed char>(-128)), 2, {"-128"}},
        {"Byte", Value(static_cast<unsigned char>(255)), 3, {"255"}},
        {"Int16", Value(static_cast<short>(-32768)), 4, {"-32768"}},
        {"UInt16", Value(static_cast<unsigned short>(65535)), 5, {"65535"}},
        {"Int32", Value(std::numeric_limits<int>::min()), 6, {"-2147483648"}},
        {"UInt32", Value(4294967295u), 7, {"4294967295"}},
        {"Int64", Value(std::numeric_limits<long long>::min()), 8, {"-9223372036854775808"}},
        {"UInt64", Value(18446744073709551615ull), 9, {"18446744073709551615"}},
        {"Float", Value(0.1f), 10, {Bits(0.1f)}},
        {"Double", Value(3.14159265), 11, {Bits(3.14159265)}},
        {"String", Value(std::string("a<b>&c\"d ]]> Gr\xC3\xBC\xC3\x9F" "e\r\nx")), 12,
         {"a<b>&c\"d ]]> Gr\xC3\xBC\xC3\x9F" "e\r\nx"}},
        {"DateTime", Value(&when), 13, {"2016-03-01T12:05:09.042Z"}},
        {"ByteString", Value(&static_cast<const Velquin::ByteString&>(Bytes(bytes))), 15, {Hex(bytes.data(), bytes.size())}},
        {"ListOfBoolean", Make([](Value& v) { v.setBooleanArray({true, false, true}); }), 1, {"true", "false", "true"}},
        {"ListOfByte", Make([](Value& v) { v.setUInt8Array({0, 9}); }), 3, {"0", "9"}},
        {"ListOfInt16", Make([](Value& v) { v.setInt16Array({32767, -2}); }), 4, {"32767", "-2"}},
        {"ListOfUInt16", Make([](Value& v) { v.setUInt16Array({0, 1}); }), 5, {"0", "1"}},
        {"ListOfInt32", Make([](Value& v) { v.setInt32Array({2147483647, -5}); }), 6, {"2147483647", "-5"}},
        {"ListOfUInt32", Make([](Value& v) { v.setUInt32Array({1, 2, 3}); }), 7, {"1", "2", "3"}},
        {"ListOfFloat", Make([floats](Value& v) { v.setFloatArray(floats); }), 10, floatBits},
        {"ListOfDouble", Make([doubles](Value& v) { v.setDoubleArray(doubles); }), 11, doubleBits},
        {"ListOfString", Make([](Value& v) { v.setStringArray({"one", "", "t<w>o"}); }), 12, {"one", "", "t<w>o"}},
        {"ListOfDateTime", Make([when](Value& v) { v.setDateTimeArray({when}); }), 13, {"2016-03-01T12:05:09.042Z"}},
    };
}

}  // namespace

// Writes all cases into one document, has the peer script serve and read it in a single run, then
// matches the printed lines to the cases by name.
TEST(NodeOpcuaNodeSet2Values, ReadsBackEveryValueTheValueWriterWrote) {
    REQUIRE_NODE_PEER();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    std::vector<Case> cases = Cases();
    for (const Case& c : StructuredCases()) cases.push_back(c);
    std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
        "  <NamespaceUris><Uri>urn:ostrik:export-values</Uri></NamespaceUris>\n";
    // Each name brings its own leading space, so the list can follow the file path directly on the
    // script's command line.
    std::string names;
    for (const Case& c : cases) {
        document += Variable(c);
        names += " " + c.name;
    }
    document += "</UANodeSet>\n";
    EXPECT_EQ(Velquin::unloadPellux(), 0u);

    std::string dir = "/tmp/nodeset2-values-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real directory name from here on.
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::string file = dir + "/values.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer starts. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary) << document;
    const std::vector<std::string> lines = NodePeer::RunScript("nodeset2_values_peer.js", dir + " " + file + names, "None");
    const std::string all = NodePeer::Joined(lines);
    // Without the closing line the script did not reach its end, so the test stops here with the
    // whole output and not with one failure per case.
    ASSERT_NE(all.find("{\"done\":true}"), std::string::npos) << all;
    for (const Case& c : cases) {
        std::string line;
        // Compares the whole name, so "Double" does not pick up the line of "ListOfDouble".
        for (const std::string& l : lines)
            if (NodePeer::Text(l, "name") == c.name) line = l;
        ASSERT_FALSE(line.empty()) << c.name << "\n" << all;
        EXPECT_EQ(NodePeer::Text(line, "status"), "0x00000000") << line;
        // The comma belongs to the search: without it an expected 1 would also match 12 or 13.
        EXPECT_TRUE(NodePeer::Has(line, "\"dataType\":" + std::to_string(c.dataType) + ",")) << line;
        EXPECT_TRUE(NodePeer::Has(line, std::string("\"arrayType\":") + (c.value.getArrayType() == 1 ? "1" : "0")))
            << line;
        // Compares count and order as well as text, so a list that lost or swapped an element
        // fails.
        EXPECT_EQ(Items(line), c.items) << line;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace nodeset2_values_interop_test
