/* The content writers of the NodeSet2 export (scalars, lists, enumerations),
 * checked against the export's own list of writers, and the value writer
 * with its elements, namespace declarations, skipped values and their trace
 * records; values read back through libxml2's reader; hostile values. */
#include <gtest/gtest.h>

#include <libxml/xmlreader.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/values/argument.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "nodeset2/UaTypesEncoder.h"
#include "nodeset2/UaTypesEncoderShared.h"
#include "tests/api/nodeset2_document.h"
#include "tests/api/pellux_fixture.h"
#include "tests/core/types/valuestruct_access.h"

#if defined(__SANITIZE_ADDRESS__)
/* libxml2 (2.9) loses a text writer's new stack entry, with its copy of the
 * element name, when its list refuses the link for it; the failing-allocator
 * sweeps below reach that. The leak is libxml2's, inside the call. */
/* The whole export's sweep (nodeset2_export_test.cpp) reaches more such
 * losses of libxml2 under a refused allocation: the same stack entry in its
 * other start calls (xmlTextWriterStartComment; the template matches every
 * xmlTextWriterStart* call), and the input stream of a reader that could not
 * be completed. This one list serves the whole program. */
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads one suppression per line, which is why the two patterns are joined by a
    // line feed, and it matches each as a substring of the function names in an allocation's
    // stack. The shared prefix therefore covers the whole family of start calls.
    return "leak:xmlTextWriterStart\nleak:xmlNewInputStream\n";
}
#endif

namespace nodeset2_writers_test {

using Nodeset2Document::Context;
using Nodeset2Document::Document;
using Nodeset2Document::At;
using Nodeset2Document::Bytes;
using Nodeset2Document::TraceRecords;
using Velquin::Value;
using Velquin::Server::NodeSet2Export::EncoderContext;
using Velquin::Server::NodeSet2Export::UaTypesEncoder;

// The value to write is bound inside the lambda and only the context stays open. Writers with
// different value types thus share one table, and the same call can be repeated with another
// context.
typedef std::function<tagEnumModelDesignerStatus(Context)> Write;

// The leading space belongs to the constant, so it can be put directly behind an element name:
// "<Double" + kTypes + ">" becomes a complete start tag. Without it, name and attribute would run
// together.
const std::string kTypes = " xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"";

// One row of a table for expectAll. The name only labels failures; the write function is called
// twice, first with a real context and then with a default one.
struct WriterCase {
    const char* name;
    Write write;
    std::string expected;  // inside the element "V"; empty: "<V/>"
};

class Writers : public PelluxFixture::Loaded {
protected:
    // Runs before each test of the fixture, so every test body starts after load() has returned.
    void SetUp() override { load(); }

    // An element that received no content is closed as "<V/>" and not as "<V></V>", so the empty
    // expectation needs its own form. A writer that produces nothing is thereby checked for
    // exactly that.
    static std::string inV(const std::string& content) { return content.empty() ? "<V/>" : "<V>" + content + "</V>"; }

    // Runs each row in a fresh document, so no text of one row can reach the comparison of the
    // next. EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the
    // streamed name tells which one failed.
    void expectAll(const std::vector<WriterCase>& cases) {
        for (const WriterCase& c : cases) {
            Document document;
            // The writer must run before closed(), which ends the element "V" and yields the text
            // to compare.
            EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_Good) << c.name;
            EXPECT_EQ(document.closed(), inV(c.expected)) << c.name;
            // The second call hands over a default constructed context. The writer has to refuse
            // it by status, before it uses anything the context would lead to.
            EXPECT_EQ(c.write(Context()), ModelDesignerStatus_BadInvalidArgument) << c.name << " without context";
        }
    }
};

// The 35 scalar writers of the export, each by its own name: a missing one does not compile.
TEST_F(Writers, EveryScalarWriterWritesTheTextOfItsBaseType) {
    // The seconds count 1456833909 is 2016-03-01T12:05:09 UTC and the second argument supplies the
    // milliseconds, so the expected text ends in "09.042Z". The leading zero shows that the
    // fraction is padded to three digits.
    const Velquin::DateTime when = At(1456833909, 42);
    // Three bytes fill one base64 group exactly, so "foo" becomes "Zm9v" without padding. The list
    // test below uses the single byte "f" to get the padded form "Zg==".
    const Velquin::ByteString bytes = Bytes("foo");
    // The rows for derived types expect the text of their base type: the image types give base64
    // like ByteString, UtcTime and Date give the DateTime text, and Duration gives the Double
    // text. The 64-bit rows use values beyond 32 bits, so a narrowed parameter would show. Strings
    // are escaped, as "a&b" to "a&amp;b", and an empty Time writes nothing.
    const std::vector<WriterCase> cases = {
        {"Boolean", [](Context c) { return UaTypesEncoder::encodeBooleanContent(true, c); }, "true"},
        {"SByte", [](Context c) { return UaTypesEncoder::encodeSByteContent(-5, c); }, "-5"},
        {"Byte", [](Context c) { return UaTypesEncoder::encodeByteContent(200, c); }, "200"},
        {"Int16", [](Context c) { return UaTypesEncoder::encodeInt16Content(-300, c); }, "-300"},
        {"UInt16", [](Context c) { return UaTypesEncoder::encodeUInt16Content(65535, c); }, "65535"},
        {"Int32", [](Context c) { return UaTypesEncoder::encodeInt32Content(-7, c); }, "-7"},
        {"UInt32", [](Context c) { return UaTypesEncoder::encodeUInt32Content(7u, c); }, "7"},
        {"Int64", [](Context c) { return UaTypesEncoder::encodeInt64Content(-8000000000ll, c); }, "-8000000000"},
        {"UInt64", [](Context c) { return UaTypesEncoder::encodeUInt64Content(8000000000ull, c); }, "8000000000"},
        {"Float", [](Context c) { return UaTypesEncoder::encodeFloatContent(0.1f, c); }, "0.1"},
        {"Double", [](Context c) { return UaTypesEncoder::encodeDoubleContent(2.5, c); }, "2.5"},
        {"String", [](Context c) { return UaTypesEncoder::encodeStringContent("a&b", c); }, "a&amp;b"},
        {"DateTime", [when](Context c) { return UaTypesEncoder::encodeDateTimeContent(when, c); },
         "2016-03-01T12:05:09.042Z"},
        {"ByteString", [bytes](Context c) { return UaTypesEncoder::encodeByteStringContent(bytes, c); }, "Zm9v"},
        {"InvokeServiceRequest", [bytes](Context c) { return UaTypesEncoder::encodeInvokeServiceRequestContent(bytes, c); }, "Zm9v"},
        {"InvokeServiceResponse", [bytes](Context c) { return UaTypesEncoder::encodeInvokeServiceResponseContent(bytes, c); }, "Zm9v"},
        {"ImageBMP", [bytes](Context c) { return UaTypesEncoder::encodeImageBMPContent(bytes, c); }, "Zm9v"},
        {"ImageGIF", [bytes](Context c) { return UaTypesEncoder::encodeImageGIFContent(bytes, c); }, "Zm9v"},
        {"ImageJPG", [bytes](Context c) { return UaTypesEncoder::encodeImageJPGContent(bytes, c); }, "Zm9v"},
        {"ImagePNG", [bytes](Context c) { return UaTypesEncoder::encodeImagePNGContent(bytes, c); }, "Zm9v"},
        {"ApplicationInstanceCertificate",
         [bytes](Context c) { return UaTypesEncoder::encodeApplicationInstanceCertificateContent(bytes, c); }, "Zm9v"},
        {"ContinuationPoint", [bytes](Context c) { return UaTypesEncoder::encodeContinuationPointContent(bytes, c); }, "Zm9v"},
        {"BitFieldMaskDataType",
         [](Context c) { return UaTypesEncoder::encodeBitFieldMaskDataTypeContent(18446744073709551615ull, c); },
         "18446744073709551615"},
        {"NormalizedString", [](Context c) { return UaTypesEncoder::encodeNormalizedStringContent("n", c); }, "n"},
        {"DecimalString", [](Context c) { return UaTypesEncoder::encodeDecimalStringContent("1.5", c); }, "1.5"},
        {"DurationString", [](Context c) { return UaTypesEncoder::encodeDurationStringContent("P1D", c); }, "P1D"},
        {"TimeString", [](Context c) { return UaTypesEncoder::encodeTimeStringContent("12:00", c); }, "12:00"},
        {"DateString", [](Context c) { return UaTypesEncoder::encodeDateStringContent("2016-03-01", c); }, "2016-03-01"},
        {"LocaleId", [](Context c) { return UaTypesEncoder::encodeLocaleIdContent("de-AT", c); }, "de-AT"},
        {"Time", [](Context c) { return UaTypesEncoder::encodeTimeContent("", c); }, ""},
        {"Duration", [](Context c) { return UaTypesEncoder::encodeDurationContent(2.5, c); }, "2.5"},
        {"UtcTime", [when](Context c) { return UaTypesEncoder::encodeUtcTimeContent(when, c); }, "2016-03-01T12:05:09.042Z"},
        {"Date", [when](Context c) { return UaTypesEncoder::encodeDateContent(when, c); }, "2016-03-01T12:05:09.042Z"},
        {"IntegerId", [](Context c) { return UaTypesEncoder::encodeIntegerIdContent(4294967295u, c); }, "4294967295"},
        {"Counter", [](Context c) { return UaTypesEncoder::encodeCounterContent(0u, c); }, "0"},
    };
    // Compilation proves that the writers named here exist; the count catches a row dropped from
    // the table, which would otherwise pass unnoticed.
    EXPECT_EQ(cases.size(), 35u);
    expectAll(cases);
}

TEST_F(Writers, EveryListWriterWritesOneElementPerItemInOrder) {
    const Velquin::DateTime when = At(1456833909, 42);
    // Items are wrapped in elements named after their type, and the list writer adds no element
    // around them; that one comes from the value writer. An empty string and a default DateTime
    // still produce "<String/>" and "<DateTime/>", so the number of items and their positions
    // survive. The SByte and Byte rows hold the ends of their ranges.
    const std::vector<WriterCase> cases = {
        {"Boolean", [](Context c) { return UaTypesEncoder::encodeListOfBooleanContent({true, false}, c); },
         "<Boolean>true</Boolean><Boolean>false</Boolean>"},
        {"SByte", [](Context c) { return UaTypesEncoder::encodeListOfSByteContent({-128, 127}, c); },
         "<SByte>-128</SByte><SByte>127</SByte>"},
        {"Byte", [](Context c) { return UaTypesEncoder::encodeListOfByteContent({0, 255}, c); },
         "<Byte>0</Byte><Byte>255</Byte>"},
        {"Int16", [](Context c) { return UaTypesEncoder::encodeListOfInt16Content({-1}, c); }, "<Int16>-1</Int16>"},
        {"UInt16", [](Context c) { return UaTypesEncoder::encodeListOfUInt16Content({1}, c); }, "<UInt16>1</UInt16>"},
        {"Int32", [](Context c) { return UaTypesEncoder::encodeListOfInt32Content({-1, 0}, c); },
         "<Int32>-1</Int32><Int32>0</Int32>"},
        {"UInt32", [](Context c) { return UaTypesEncoder::encodeListOfUInt32Content({1, 2, 3}, c); },
         "<UInt32>1</UInt32><UInt32>2</UInt32><UInt32>3</UInt32>"},
        {"Int64", [](Context c) { return UaTypesEncoder::encodeListOfInt64Content({-1}, c); }, "<Int64>-1</Int64>"},
        {"UInt64", [](Context c) { return UaTypesEncoder::encodeListOfUInt64Content({1}, c); }, "<UInt64>1</UInt64>"},
        {"Float", [](Context c) { return UaTypesEncoder::encodeListOfFloatContent({0.5f, -1e10f}, c); },
         "<Float>0.5</Float><Float>-1e+10</Float>"},
        {"Double", [](Context c) { return UaTypesEncoder::encodeListOfDoubleContent({0.1}, c); }, "<Double>0.1</Double>"},
        {"String", [](Context c) { return UaTypesEncoder::encodeListOfStringContent({"a", ""}, c); },
         "<String>a</String><String/>"},
        {"DateTime",
         [when](Context c) { return UaTypesEncoder::encodeListOfDateTimeContent({when, Velquin::DateTime()}, c); },
         "<DateTime>2016-03-01T12:05:09.042Z</DateTime><DateTime/>"},
        {"ByteString", [](Context c) { return UaTypesEncoder::encodeListOfByteStringContent({Bytes("f")}, c); },
         "<ByteString>Zg==</ByteString>"},
        // Empty lists: nothing, Good; without context still refused.
        {"empty Boolean", [](Context c) { return UaTypesEncoder::encodeListOfBooleanContent({}, c); }, ""},
        {"empty UInt32", [](Context c) { return UaTypesEncoder::encodeListOfUInt32Content({}, c); }, ""},
        {"empty String", [](Context c) { return UaTypesEncoder::encodeListOfStringContent({}, c); }, ""},
        {"empty ByteString", [](Context c) { return UaTypesEncoder::encodeListOfByteStringContent({}, c); }, ""},
    };
    // For the empty lists, the refusal of a default context proves that the list writer checks the
    // context itself. A check made only in the item writer would never run there, and the call
    // would return Good.
    expectAll(cases);
}

// One enumeration with the values it accepts and some it must refuse. The list refused needs at
// least one entry, because the check without a context takes its first element.
struct EnumCase {
    const char* name;
    // Takes the value as long long, wide enough for the values in the table whatever type the
    // writer itself expects, and converts it only at the call.
    std::function<tagEnumModelDesignerStatus(long long, Context)> write;
    const char* rows;          // "value:Symbol ..." as the export defines the enumeration
    std::vector<long long> refused;
};

// Adapts a writer to the common signature of EnumCase. E is deduced from the function pointer, so
// the table names only the writer and cannot pair it with the wrong type; this also works for the
// NodeClass writer, which the next test calls with a plain unsigned number.
template <class E>
std::function<tagEnumModelDesignerStatus(long long, Context)> EnumWriter(
    tagEnumModelDesignerStatus (*writer)(const E&, Context)) {
    // The cast also lets numbers through that have no enumerator, which the refused values depend
    // on. The lambda holds a plain function pointer, so it can be copied and kept without lifetime
    // concerns.
    return [writer](long long value, Context context) { return writer(static_cast<E>(value), context); };
}

// Every row of the 14 enumerations, and values outside them refused with one Error record.
TEST_F(Writers, EveryEnumerationWriterWritesItsRowsAndRefusesOtherValues) {
    // The refused values sit just past the last row or in a gap between rows. NodeClass refuses 3,
    // which lies between 2 and 4, and ModelChangeStructureVerbMask refuses 0 and also 3, the
    // combination of 1 and 2: even for a mask, only the single listed values are accepted.
    const std::vector<EnumCase> cases = {
        {"NodeClass", EnumWriter(&UaTypesEncoder::encodeNodeClassContent),
         "0:Unspecified 1:Object 2:Variable 4:Method 8:ObjectType 16:VariableType 32:ReferenceType 64:DataType 128:View",
         {3, 256}},
        {"FilterOperator", EnumWriter(&UaTypesEncoder::encodeFilterOperatorContent),
         "0:Equals 1:IsNull 2:GreaterThan 3:LessThan 4:GreaterThanOrEqual 5:LessThanOrEqual 6:Like 7:Not 8:Between "
         "9:InList 10:And 11:Or 12:Cast 13:InView 14:OfType 15:RelatedTo 16:BitwiseAnd 17:BitwiseOr",
         {18}},
        {"RedundancySupport", EnumWriter(&UaTypesEncoder::encodeRedundancySupportContent),
         "0:None 1:Cold 2:Warm 3:Hot 4:Transparent 5:HotAndMirrored", {6}},
        {"ServerState", EnumWriter(&UaTypesEncoder::encodeServerStateContent),
         "0:Running 1:Failed 2:NoConfiguration 3:Suspended 4:Shutdown 5:Test 6:CommunicationFault 7:Unknown", {8}},
        {"BrowseDirection", EnumWriter(&UaTypesEncoder::encodeBrowseDirectionContent), "0:Forward 1:Inverse 2:Both",
         {3}},
        {"DeadbandType", EnumWriter(&UaTypesEncoder::encodeDeadbandTypeContent), "0:None 1:Absolute 2:Percent", {3}},
        {"DataChangeTrigger", EnumWriter(&UaTypesEncoder::encodeDataChangeTriggerContent),
         "0:Status 1:StatusValue 2:StatusValueTimestamp", {3}},
        {"MonitoringMode", EnumWriter(&UaTypesEncoder::encodeMonitoringModeContent),
         "0:Disabled 1:Sampling 2:Reporting", {3}},
        {"TimestampsToReturn", EnumWriter(&UaTypesEncoder::encodeTimestampsToReturnContent),
         "0:Source 1:Server 2:Both 3:Neither", {4}},
        {"ApplicationType", EnumWriter(&UaTypesEncoder::encodeApplicationTypeContent),
         "0:Server 1:Client 2:ClientAndServer 3:DiscoveryServer", {4}},
        {"MessageSecurityMode", EnumWriter(&UaTypesEncoder::encodeMessageSecurityModeContent),
         "0:Invalid 1:None 2:Sign 3:SignAndEncrypt", {4}},
        {"UserTokenType", EnumWriter(&UaTypesEncoder::encodeUserTokenTypeContent),
         "0:Anonymous 1:UserName 2:Certificate 3:IssuedToken", {4}},
        {"ExceptionDeviationFormat", EnumWriter(&UaTypesEncoder::encodeExceptionDeviationFormatContent),
         "0:AbsoluteValue 1:PercentOfValue 2:PercentOfRange 3:PercentOfEURange 4:Unknown", {5}},
        {"ModelChangeStructureVerbMask", EnumWriter(&UaTypesEncoder::encodeModelChangeStructureVerbMaskContent),
         "1:NodeAdded 2:NodeDeleted 4:ReferenceAdded 8:ReferenceDeleted 16:DataTypeChanged", {0, 3, 32}},
    };
    // Guards against a row lost from the table, as the count of the scalar writers does.
    EXPECT_EQ(cases.size(), 14u);
    for (const EnumCase& c : cases) {
        // Extraction with >> splits at white space, so a symbol in the rows must not contain a
        // blank.
        std::istringstream rows(c.rows);
        std::string row;
        while (rows >> row) {
            const size_t colon = row.find(':');
            // For the row "8:ObjectType" the colon is at index 1, the part before it gives the
            // value 8, and the part after it is the symbol.
            const long long value = std::atoll(row.substr(0, colon).c_str());
            Document document;
            EXPECT_EQ(c.write(value, document.context()), ModelDesignerStatus_Good) << c.name << " " << value;
            // The written text is symbol, underscore and number, so "8:ObjectType" has to come out
            // as "<V>ObjectType_8</V>".
            EXPECT_EQ(document.closed(), "<V>" + row.substr(colon + 1) + "_" + std::to_string(value) + "</V>") << c.name;
        }
        for (long long value : c.refused) {
            // Constructed before the call it observes and anew for each refused value, so the
            // count of one record below belongs to this value alone.
            TraceRecords records;
            Document document;
            EXPECT_EQ(c.write(value, document.context()), ModelDesignerStatus_BadInvalidArgument) << c.name;
            // A refused value must leave no partial text behind; the element stays as empty as if
            // the writer had not been called.
            EXPECT_EQ(document.closed(), "<V/>") << c.name;
            const std::vector<std::string> seen = records.records();
            // Must be an ASSERT: the following lines index seen[0], which would be out of bounds
            // if no record had been written.
            ASSERT_EQ(seen.size(), 1u) << c.name;
            // The part from the first parenthesis on is cut off, so the comparison covers level,
            // group and origin but not what the record puts in the parentheses.
            EXPECT_EQ(seen[0].substr(0, seen[0].find('(')), "Error|Api|UaTypesEncoderGenerated") << seen[0];
            // The search begins with the closing parenthesis and the bar, which pins the message
            // to the start of its field. The number must appear as decimal text, followed by the
            // enumeration's name.
            EXPECT_NE(seen[0].find(")|Error on encode" + std::string(c.name) + "Content: Value " + std::to_string(value) +
                                   " is not a valid value of Enum" + c.name),
                      std::string::npos)
                << seen[0];
        }
        // Without a context the writer has to refuse silently, even though the value is invalid as
        // well: the context is checked first, and only a bad value leaves a record.
        TraceRecords silent;
        EXPECT_EQ(c.write(c.refused[0], Context()), ModelDesignerStatus_BadInvalidArgument) << c.name;
        EXPECT_TRUE(silent.records().empty()) << c.name;
    }
}

TEST_F(Writers, RefusedEnumerationValuesArePrintedWithTheirSign) {
    TraceRecords records;
    Document document;
    // The same 32 bits, all set, go through two writers: here they arrive as an unsigned number
    // and must be printed as 4294967295, while the ServerState writer receives an enumeration and
    // must print -1.
    EXPECT_EQ(UaTypesEncoder::encodeNodeClassContent(4294967295u, document.context()),
              ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(UaTypesEncoder::encodeServerStateContent(static_cast<tagEnumServerState>(0xFFFFFFFFu), document.context()),
              ModelDesignerStatus_BadInvalidArgument);
    const std::vector<std::string> seen = records.records();
    // Both calls share one recorder, so the records appear in call order: index 0 belongs to
    // NodeClass and index 1 to ServerState.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("Value 4294967295 is not a valid value of EnumNodeClass"), std::string::npos) << seen[0];
    EXPECT_NE(seen[1].find("Value -1 is not a valid value of EnumServerState"), std::string::npos) << seen[1];
}

/* libxml2's allocator failing at each allocation in turn while a list is
 * written: a failure ends the writer with its status, what was written stays,
 * the failing item's element stays open and no later item follows. */
TEST_F(Writers, AListStopsAtTheFirstFailingItem) {
    // Collects the distinct pairs of status and text over all failing positions. The checks after
    // the loop look for particular outcomes without fixing the allocation number at which they
    // occur, since that depends on libxml2's internals.
    std::set<std::string> failedOutputs;
    bool completed = false;
    // The sweep ends at the first n that lies beyond the writer's last allocation, when the call
    // succeeds. The limit of 40 only keeps the loop finite should that never happen; the check of
    // completed then fails.
    for (long n = 0; n < 40 && !completed; ++n) {
        // Created outside the block with the failing allocator, so that only allocations made by
        // the writer under test are refused and not those needed to set the document up.
        Document document;
        tagEnumModelDesignerStatus result;
        {
            // Limited to the inner block, so allocation works normally again before the output is
            // read and the document is destroyed.
            Nodeset2Document::FailingXmlAllocator failing(n);
            result = UaTypesEncoder::encodeListOfUInt32Content({1, 2, 3}, document.context());
        }
        // Reads the text as it stands. Using closed() here would end the open elements and hide
        // where the writer stopped.
        const std::string output = document.text();
        if (result == ModelDesignerStatus_Good) {
            completed = true;
            continue;
        }
        // A refused allocation may surface under either status, depending on the step it hits. Any
        // other status would mean that the failure was reported as something else.
        EXPECT_TRUE(result == ModelDesignerStatus_BadOutOfMemory || result == ModelDesignerStatus_BadWriterError) << n;
        EXPECT_EQ(output.find("<UInt32>3"), std::string::npos) << n << ": " << output;
        // The status is stored as its number in front of the text, so the strings checked below
        // start with "4:" or "8:" and depend on the numeric values of the enumeration.
        failedOutputs.insert(std::to_string(result) + ":" + output);
    }
    EXPECT_TRUE(completed);
    // The second item's writer failed: its element open (start tag not even closed), the third not written.
    EXPECT_EQ(failedOutputs.count("4:<V><UInt32>1</UInt32><UInt32"), 1u);
    // The second item's element could not be opened: no item writer called.
    EXPECT_EQ(failedOutputs.count("8:<V><UInt32>1</UInt32>"), 1u);
}

// ---- The value writer ----

struct ValueCase {
    // Labels the row in failure messages only.
    const char* name;
    Value value;
    // Passed on as the last argument of encodeVariantContent: with true, the value's outermost
    // element carries the namespace declaration.
    bool declare;
    std::string expected;  // inside "V"
};

// The array setters are member calls on an existing value, so they cannot stand in an initializer
// list. This helper turns such a call into an expression that yields the filled value.
Value Array(std::function<void(Value&)> fill) {
    Value value;
    fill(value);
    return value;
}

TEST_F(Writers, ValuesGetTheirElementAndListElement) {
    const Velquin::DateTime when = At(1456833909, 42);
    // The casts choose the constructor and with it the element name: a bare -1 would be an int and
    // come out as Int32. In the ByteString row the cast turns a temporary into something whose
    // address can be taken; the temporary lives until the whole initializer is evaluated, long
    // enough for the constructor. The array rows show the second layer, "ListOf" plus type name
    // around the items, which stays even when the array is empty.
    const std::vector<ValueCase> cases = {
        {"Double declared", Value(2.5), true, "<Double" + kTypes + ">2.5</Double>"},
        {"Double", Value(2.5), false, "<Double>2.5</Double>"},
        {"Boolean", Value(true), false, "<Boolean>true</Boolean>"},
        {"SByte", Value(static_cast<signed char>(-1)), false, "<SByte>-1</SByte>"},
        {"Byte", Value(static_cast<unsigned char>(1)), false, "<Byte>1</Byte>"},
        {"Int16", Value(static_cast<short>(-2)), false, "<Int16>-2</Int16>"},
        {"UInt16", Value(static_cast<unsigned short>(2)), false, "<UInt16>2</UInt16>"},
        {"Int32, also an enumeration", Value(5), false, "<Int32>5</Int32>"},
        {"UInt32", Value(3u), false, "<UInt32>3</UInt32>"},
        {"Int64", Value(-4ll), false, "<Int64>-4</Int64>"},
        {"UInt64", Value(4ull), false, "<UInt64>4</UInt64>"},
        {"Float", Value(0.1f), false, "<Float>0.1</Float>"},
        {"String", Value(std::string("x<y")), false, "<String>x&lt;y</String>"},
        {"empty String", Value(std::string()), false, "<String/>"},
        {"DateTime", Value(&when), false, "<DateTime>2016-03-01T12:05:09.042Z</DateTime>"},
        {"ByteString", Value(&static_cast<const Velquin::ByteString&>(Bytes("foo"))), false,
         "<ByteString>Zm9v</ByteString>"},
        {"UInt32 array declared", Array([](Value& v) { v.setUInt32Array({1, 2, 3}); }), true,
         "<ListOfUInt32" + kTypes + "><UInt32>1</UInt32><UInt32>2</UInt32><UInt32>3</UInt32></ListOfUInt32>"},
        {"empty String array", Array([](Value& v) { v.setStringArray({}); }), true, "<ListOfString" + kTypes + "/>"},
        {"Boolean array", Array([](Value& v) { v.setBooleanArray({false, true}); }), false,
         "<ListOfBoolean><Boolean>false</Boolean><Boolean>true</Boolean></ListOfBoolean>"},
        {"SByte array", Array([](Value& v) { v.setInt8Array({-1}); }), false, "<ListOfSByte><SByte>-1</SByte></ListOfSByte>"},
        {"Byte array", Array([](Value& v) { v.setUInt8Array({9}); }), false, "<ListOfByte><Byte>9</Byte></ListOfByte>"},
        {"Int16 array", Array([](Value& v) { v.setInt16Array({-9}); }), false, "<ListOfInt16><Int16>-9</Int16></ListOfInt16>"},
        {"UInt16 array", Array([](Value& v) { v.setUInt16Array({9}); }), false,
         "<ListOfUInt16><UInt16>9</UInt16></ListOfUInt16>"},
        {"Int32 array", Array([](Value& v) { v.setInt32Array({-9}); }), false, "<ListOfInt32><Int32>-9</Int32></ListOfInt32>"},
        {"Int64 array", Array([](Value& v) { v.setInt64Array({-9}); }), false, "<ListOfInt64><Int64>-9</Int64></ListOfInt64>"},
        {"UInt64 array", Array([](Value& v) { v.setUInt64Array({9}); }), false,
         "<ListOfUInt64><UInt64>9</UInt64></ListOfUInt64>"},
        {"Float array", Array([](Value& v) { v.setFloatArray({1.5f}); }), false, "<ListOfFloat><Float>1.5</Float></ListOfFloat>"},
        {"Double array", Array([](Value& v) { v.setDoubleArray({-0.25}); }), false,
         "<ListOfDouble><Double>-0.25</Double></ListOfDouble>"},
        {"DateTime array", Array([when](Value& v) { v.setDateTimeArray({when}); }), false,
         "<ListOfDateTime><DateTime>2016-03-01T12:05:09.042Z</DateTime></ListOfDateTime>"},
        {"ByteString array", Array([](Value& v) { v.setByteStringArray({Bytes("f"), Velquin::ByteString()}); }), false,
         "<ListOfByteString><ByteString>Zg==</ByteString><ByteString/></ListOfByteString>"},
        {"null, not at the top", Value(), false, ""},
    };
    for (const ValueCase& c : cases) {
        TraceRecords records;
        Document document;
        // The last row passes a null value with declare false, which is Good and writes nothing.
        // With declare true the same value is refused, as a later test shows, so the flag decides
        // more than the namespace.
        EXPECT_EQ(UaTypesEncoder::encodeVariantContent(c.value, document.context(), c.declare), ModelDesignerStatus_Good)
            << c.name;
        EXPECT_EQ(document.closed(), c.expected.empty() ? "<V/>" : "<V>" + c.expected + "</V>") << c.name;
        // Successful writing must leave no trace record; records would point to a value that was
        // skipped or refused.
        EXPECT_TRUE(records.records().empty()) << c.name;
        // Holds for the null value too: a default context is refused before the value's type
        // matters.
        EXPECT_EQ(UaTypesEncoder::encodeVariantContent(c.value, Context(), c.declare),
                  ModelDesignerStatus_BadInvalidArgument)
            << c.name;
    }
}

TEST_F(Writers, AVariantArrayWritesEachItemWithoutTheDeclaration) {
    TraceRecords records;
    Document document;
    const Velquin::LocalizedText text("Hallo", "de");
    Value variants;
    // The array setters return 0 on success. ASSERT stops here because a variant array that was
    // not filled would make the comparison below meaningless.
    ASSERT_EQ(variants.setValueArray({Value(7), Value(), Value(&text)}), 0u);
    // Declaring is requested for the whole value, yet only ListOfVariant carries the namespace;
    // the items inherit it as its descendants. The null item becomes "<Variant/>", so the items
    // after it keep their index, and the LocalizedText appears directly, without an
    // ExtensionObject around it.
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(variants, document.context(), true), ModelDesignerStatus_Good);
    EXPECT_EQ(document.closed(), "<V><ListOfVariant" + kTypes +
                                     "><Variant><Int32>7</Int32></Variant><Variant/><Variant><LocalizedText><Locale>de"
                                     "</Locale><Text>Hallo</Text></LocalizedText></Variant></ListOfVariant></V>");
    EXPECT_TRUE(records.records().empty());
    EXPECT_EQ(UaTypesEncoder::encodeListOfVariantContent({Value(1)}, Context()), ModelDesignerStatus_BadInvalidArgument);
    // The empty list has no item whose writer could notice the default context, so the list
    // writer's own check is what answers here.
    EXPECT_EQ(UaTypesEncoder::encodeListOfVariantContent({}, Context()), ModelDesignerStatus_BadInvalidArgument);
}

TEST_F(Writers, ValuesTheExportCannotCarryAreSkippedWithOneRecord) {
    // One buffer serves as a matrix of two by two. The dimensions are passed separately, and their
    // product, 4, must not exceed the elements provided; for the doubles below it is 1 times 2.
    const int matrix[4] = {1, 2, 3, 4};
    const double doubles[2] = {1.0, 2.0};
    const Velquin::DataValue dataValue;
    const Velquin::NodeId userType(2, 6000u);
    // A Duration as the core keeps it from a peer or a file: a Double under the data type's own id.
    Value duration(2.5);
    // Replaces only the data type id inside the value and leaves the stored Double as it is. This
    // happens before the table is built, because the row takes a copy of duration.
    ValueStructAccess::setDataType(*static_cast<ValueStruct*>(duration.getInternHandle()), 290);
    // The field record holds level, group and message joined by bars, without the origin that
    // stands between group and message in a real record.
    const struct {
        const char* name;
        Value value;
        const char* record;
    } cases[] = {
        {"Int32 matrix", Array([&matrix](Value& v) { v.setInt32Matrix({2, 2}, matrix); }),
         "Warn|ModelDesigner|Export value of matrix array type skipped"},
        {"Double matrix", Array([&doubles](Value& v) { v.setDoubleMatrix({1, 2}, doubles); }),
         "Warn|ModelDesigner|Export value of matrix array type skipped"},
        {"DataValue", Value(&dataValue), "Info|ModelDesigner|Export value of DataValue not allowed"},
        {"DataValue array", Array([&dataValue](Value& v) { v.setDataValueArray({dataValue}); }),
         "Info|ModelDesigner|Export value of DataValue not allowed"},
        {"user structure", Array([&userType](Value& v) { v.setComplexValueRaw(userType, Bytes("\x01")); }),
         "Warn|ModelDesigner|Export value of user defined structure skipped"},
        {"user structure array",
         Array([&userType](Value& v) { v.setComplexValueRawArray(userType, {Bytes("\x01"), Bytes("\x02")}); }),
         "Warn|ModelDesigner|Export value of user defined structure array skipped"},
        {"a type without writer", duration, "Warn|ModelDesigner|Export value of unsupported data type skipped"},
    };
    for (const auto& c : cases) {
        // Both settings must give the same result: a skipped value returns Good so that the caller
        // goes on, and it leaves no element behind, not even an empty one with a declaration.
        for (bool declare : {true, false}) {
            TraceRecords records;
            Document document;
            EXPECT_EQ(UaTypesEncoder::encodeVariantContent(c.value, document.context(), declare), ModelDesignerStatus_Good)
                << c.name;
            EXPECT_EQ(document.closed(), "<V/>") << c.name;
            const std::vector<std::string> seen = records.records();
            ASSERT_EQ(seen.size(), 1u) << c.name;
            // Takes the record apart from both ends: level up to the first bar, group up to the
            // second, message after the last. The varying origin in the middle drops out, and the
            // search for the last bar works because the messages contain none.
            const std::string level = seen[0].substr(0, seen[0].find('|'));
            const std::string rest = seen[0].substr(seen[0].find('|') + 1);
            const std::string group = rest.substr(0, rest.find('|'));
            EXPECT_EQ(level + "|" + group + "|" + seen[0].substr(seen[0].rfind('|') + 1), c.record) << seen[0];
            // The origin is checked separately and only up to its opening parenthesis, because
            // what follows there is not part of the expectation.
            EXPECT_NE(seen[0].find("|UaTypesEncoder("), std::string::npos) << seen[0];
        }
    }
}

// The wrapping of structures, with a text standing in for a structure's content.
TEST_F(Writers, StructuresAreWrappedInExtensionObjects) {
    namespace Shared = Velquin::Server::NodeSet2Export::UaTypesEncoderShared;
    {
        // The flag is true here, and both ExtensionObject and the inner Argument carry the
        // namespace. The numeric argument 297 turns up as the identifier "i=297", and the name
        // given as text becomes the element inside Body.
        Document document;
        EXPECT_EQ(Shared::writeStructureElement(std::string("x"), document.context(), "Argument", 297, true,
                                               &UaTypesEncoder::encodeStringContent),
                  ModelDesignerStatus_Good);
        EXPECT_EQ(document.closed(), "<V><ExtensionObject" + kTypes +
                                         "><TypeId><Identifier>i=297</Identifier></TypeId><Body><Argument" + kTypes +
                                         ">x</Argument></Body></ExtensionObject></V>");
    }
    {
        // With the flag false, the declaration disappears only from the inner EUInformation. The
        // list element and every ExtensionObject keep it, so the flag governs the structure's own
        // element and not the wrapping.
        Document document;
        EXPECT_EQ(Shared::writeStructureArrayElement(std::vector<std::string>{"a", "b"}, document.context(),
                                                    "EUInformation", 888, false, &UaTypesEncoder::encodeStringContent),
                  ModelDesignerStatus_Good);
        const std::string item = "<ExtensionObject" + kTypes + "><TypeId><Identifier>i=888</Identifier></TypeId><Body>";
        EXPECT_EQ(document.closed(), "<V><ListOfExtensionObject" + kTypes + ">" + item + "<EUInformation>a</EUInformation></Body></ExtensionObject>" +
                                         item + "<EUInformation>b</EUInformation></Body></ExtensionObject></ListOfExtensionObject></V>");
    }
    {
        // An empty array still writes its list element and returns Good; without it, an empty
        // array could not be told from an absent value.
        Document document;
        EXPECT_EQ(Shared::writeStructureArrayElement(std::vector<std::string>{}, document.context(), "Range", 885, true,
                                                    &UaTypesEncoder::encodeStringContent),
                  ModelDesignerStatus_Good);
        EXPECT_EQ(document.closed(), "<V><ListOfExtensionObject" + kTypes + "/></V>");
    }
    // A structure value goes through its content writer inside the wrapping.
    TraceRecords records;
    // Checks the path from a Value down to the wrapping, where the blocks above call the wrapping
    // functions directly.
    Document document;
    Velquin::Argument argument;
    argument.setName("x");
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(Value(&argument), document.context(), true), ModelDesignerStatus_Good);
    // Searches for the beginning of the structure only, since the remaining fields of Argument are
    // not the subject here. Finding Name directly after the start tag shows that the real content
    // writer ran inside Body.
    EXPECT_NE(document.closed().find("<Body><Argument" + kTypes + "><Name>x</Name><DataType>"), std::string::npos);
    EXPECT_TRUE(records.records().empty());
}

TEST_F(Writers, ANullValueAtTheTopIsRefusedAndWritesNothing) {
    TraceRecords records;
    Document document;
    // True marks the value as the top one. A null there returns a failure and not Good, yet no
    // trace record is written, so the caller learns of it through the status alone.
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(Value(), document.context(), true),
              ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(document.closed(), "<V/>");
    EXPECT_TRUE(records.records().empty());
}

// Variant arrays nested in variant arrays: written to a depth that cannot exhaust the stack, deeper skipped.
TEST_F(Writers, DeeplyNestedVariantArraysAreBounded) {
    // Starts with a single Int32 and wraps it 200 times. The number lies well above the depth that
    // gets written, so the innermost value must not appear in the output.
    Value nested(1);
    for (int level = 0; level < 200; ++level) {
        Value outer;
        // Each round puts the value built so far into a new array of one item, so after the loop
        // nested is the outermost array.
        ASSERT_EQ(outer.setValueArray({nested}), 0u) << level;
        nested = outer;
    }
    TraceRecords records;
    Document document;
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(nested, document.context(), false), ModelDesignerStatus_Good);
    const std::string output = document.closed();
    // The Int32 sits beneath all 200 arrays; finding it would mean that the descent was not cut
    // off.
    EXPECT_EQ(output.find("<Int32>"), std::string::npos);
    size_t lists = 0;
    // Counts start tags only: an end tag begins with "</" and cannot match the pattern. Searching
    // on from at + 1 moves past the tag just found.
    for (size_t at = output.find("<ListOfVariant"); at != std::string::npos; at = output.find("<ListOfVariant", at + 1))
        ++lists;
    // The outermost array and 64 levels inside it are written. The next one is skipped as a whole,
    // so there is one record for it and not one for each of the 135 arrays left out.
    EXPECT_EQ(lists, 65u);
    const std::vector<std::string> seen = records.records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Warn|ModelDesigner|UaTypesEncoder("), std::string::npos) << seen[0];
}

/* libxml2's allocator failing at each allocation of an Int64 array's value in
 * turn: every failure is reported, items before it stay complete, none after it
 * is written. */
TEST_F(Writers, AFailingWriterEndsTheValueWriterAtEveryStep) {
    Value value;
    // Three items suffice to tell the cases apart: one complete before the failure, one cut off by
    // it, and one that must not start.
    ASSERT_EQ(value.setInt64Array({1, 2, 3}), 0u);
    std::set<std::string> failedOutputs;
    bool completed = false;
    for (long n = 0; n < 60 && !completed; ++n) {
        // Created with false, the document has no element "V" around the value, so the expected
        // text below starts with the list element itself.
        Document document(false);
        tagEnumModelDesignerStatus result;
        {
            // Fails at allocation n only within this block; the document above is already set up,
            // and text() below runs with a working allocator.
            Nodeset2Document::FailingXmlAllocator failing(n);
            result = UaTypesEncoder::encodeVariantContent(value, document.context(), true);
        }
        const std::string output = document.text();
        if (result == ModelDesignerStatus_Good) {
            completed = true;
            continue;
        }
        EXPECT_TRUE(result == ModelDesignerStatus_BadOutOfMemory || result == ModelDesignerStatus_BadWriterError) << n;
        // On failure the value writer must leave the list open. A closing tag would make a
        // truncated list look like a complete one.
        EXPECT_EQ(output.find("</ListOfInt64>"), std::string::npos) << n << ": " << output;
        EXPECT_EQ(output.find("<Int64>3"), std::string::npos) << n << ": " << output;
        failedOutputs.insert(std::to_string(result) + ":" + output);
    }
    EXPECT_TRUE(completed);
    // The second item's content failed: the first item complete, the second and the list left open.
    EXPECT_EQ(failedOutputs.count("4:<ListOfInt64" + kTypes + "><Int64>1</Int64><Int64"), 1u);
}

// ---- Read back through libxml2's reader ----

std::string Base64Decode(const std::string& text) {
    // The index of a character in this string is its 6-bit value, so the order of the characters
    // must not change.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // The lowest count bits have not yet been turned into bytes. Older bits are shifted out at the
    // top, which is harmless for an unsigned type, since at most 12 bits are in use at a time.
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t at = alphabet.find(c);
        if (at == std::string::npos) continue;  // line feeds and padding
        bits = (bits << 6) | static_cast<unsigned int>(at);
        count += 6;
        // For "Zg==", Z is 25 and g is 32, so bits becomes 25 * 64 + 32 = 1632 with 12 bits in
        // hand. Taking one byte leaves count at 4, and 1632 >> 4 is 102, the letter "f".
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Bits left over, fewer than eight, are filler from the last group and are dropped: 4 in the
    // example above, none for a text that encodes a multiple of three bytes.
    return bytes;
}

// The text of each element named item, in document order.
std::vector<std::string> ItemTexts(const std::string& document, const char* item) {
    std::vector<std::string> texts;
    // The reader works on the caller's string, which has to stay unchanged until the reader is
    // freed. The encoding is given explicitly, so the result does not rest on detection.
    xmlTextReaderPtr reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8", 0);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded with
    // EXPECT and the function leaves by its own return.
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) return texts;
    // Declared outside the loop because its last value is needed afterwards: 0 means the end of
    // the document, a negative number a parse error.
    int read;
    bool inItem = false;
    while ((read = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
        if (type == XML_READER_TYPE_ELEMENT && std::strcmp(name, item) == 0) {
            // An entry is added as soon as the element starts, so an empty element counts as an
            // empty text and the positions match the items written.
            texts.emplace_back();
            // libxml2's reader reports no end element for the form "<String/>". Setting inItem
            // there would assign later text to the wrong item.
            inItem = xmlTextReaderIsEmptyElement(reader) == 0;
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // Any end tag clears the flag, not just that of the item. This is enough because the
            // items read here contain text only and no child elements.
            inItem = false;
        } else if (inItem && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)) {
            // Text is appended because the reader may deliver one item in several nodes. A text of
            // blanks alone arrives as significant white space, which is why the condition admits
            // that type as well.
            texts.back() += reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
        }
    }
    EXPECT_EQ(read, 0) << "the document is well-formed";
    xmlFreeTextReader(reader);
    return texts;
}

std::string Written(const Value& value) {
    // Without the element "V", the value's own element is the root, and with declare true it
    // carries the namespace. The result is a complete document that the reader can parse.
    Document document(false);
    EXPECT_EQ(UaTypesEncoder::encodeVariantContent(value, document.context(), true), ModelDesignerStatus_Good);
    return document.closed();
}

TEST_F(Writers, FloatingPointValuesReadBackBitForBit) {
    // The values stress the number of digits and the range: negative zero, the subnormal 1e-310,
    // the largest double, and 123456789012345678, which lies above 2^53, where not every integer
    // can be represented.
    std::vector<double> doubles = {0.1, -0.0, 3.14159265358979, 1e-310, 1.7976931348623157e308, -2.5e-8,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 123456789012345678.0};
    // 16777217 is 2^24 + 1 and has no float of its own, so the literal is already rounded to
    // 16777216 and that value must come back. 1e-45f gives the smallest subnormal float,
    // 3.4028235e38f the largest finite one.
    std::vector<float> floats = {0.1f, 16777217.0f, 1e-45f, 3.4028235e38f, -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 0.3f};
    Value doubleArray;
    ASSERT_EQ(doubleArray.setDoubleArray(doubles), 0u);
    Value floatArray;
    ASSERT_EQ(floatArray.setFloatArray(floats), 0u);
    const std::vector<std::string> doubleTexts = ItemTexts(Written(doubleArray), "Double");
    const std::vector<std::string> floatTexts = ItemTexts(Written(floatArray), "Float");
    // Both sizes must match before the loops below index the texts with the positions of the
    // values.
    ASSERT_EQ(doubleTexts.size(), doubles.size());
    ASSERT_EQ(floatTexts.size(), floats.size());
    // strtod reads "NaN" and "INF" as the XML Schema spells them.
    for (size_t i = 0; i < doubles.size(); ++i) {
        const double back = std::strtod(doubleTexts[i].c_str(), nullptr);
        if (std::isnan(doubles[i])) {
            // A NaN is compared by its spelling, because the text carries no bit pattern that
            // could be restored.
            EXPECT_EQ(doubleTexts[i], "NaN");
        } else {
            // Comparing the bytes tells -0.0 from 0.0, which the operator == treats as equal. It
            // also demands the exact value, not one that is merely close.
            EXPECT_EQ(std::memcmp(&back, &doubles[i], sizeof(double)), 0) << doubleTexts[i];
        }
    }
    for (size_t i = 0; i < floats.size(); ++i) {
        // Uses strtof, which rounds the text once to a float. Going through strtod and a cast
        // would round twice and could give a neighbouring value.
        const float back = std::strtof(floatTexts[i].c_str(), nullptr);
        if (std::isnan(floats[i])) {
            EXPECT_EQ(floatTexts[i], "NaN");
        } else {
            EXPECT_EQ(std::memcmp(&back, &floats[i], sizeof(float)), 0) << floatTexts[i];
        }
    }
}

TEST_F(Writers, TextsIntegersAndBytesReadBackUnchanged) {
    // An XML parser turns a literal CR LF into a single LF, so the carriage return survives only
    // if it is written as a character reference. "]]>" must not stand literally in character data.
    // The literal is split before "e" because that letter is a hexadecimal digit and would be
    // taken into the escape before it.
    const std::vector<std::string> strings = {"plain", "a<b>&c\"d'e", "]]>", "line\r\nbreak\ttab", "Gr\xC3\xBC\xC3\x9F" "e",
                                              "  spaces  ", std::string(5000, 'x')};
    Value stringArray;
    ASSERT_EQ(stringArray.setStringArray(strings), 0u);
    EXPECT_EQ(ItemTexts(Written(stringArray), "String"), strings);

    std::vector<std::string> byteStrings;
    // Sizes 1, 2 and 3 cover the three padding cases. 57 bytes make 76 base64 characters, a
    // customary line length, so the sizes 56 to 58 and 114 lie around one and two such lines.
    for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 114u, 1000u}) {
        std::string bytes;
        // Since 37 is odd, the pattern runs through all 256 byte values before it repeats, so the
        // larger arrays contain zero bytes and values above 127. Adding size makes each array
        // start differently: size 3 gives 3, 40, 77.
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 37 + size) & 0xFF);
        byteStrings.push_back(bytes);
    }
    std::vector<Velquin::ByteString> values;
    for (const std::string& bytes : byteStrings) values.push_back(Bytes(bytes));
    Value byteArray;
    ASSERT_EQ(byteArray.setByteStringArray(values), 0u);
    std::vector<std::string> back;
    // The decoder passes over line feeds, so the comparison holds whether or not the text is
    // broken into lines.
    for (const std::string& text : ItemTexts(Written(byteArray), "ByteString")) back.push_back(Base64Decode(text));
    EXPECT_EQ(back, byteStrings);

    // The smallest value has no positive counterpart in long long, so code that negates it before
    // printing would fail here.
    const std::vector<long long> int64s = {std::numeric_limits<long long>::min(), -1, 0,
                                           std::numeric_limits<long long>::max()};
    Value int64Array;
    ASSERT_EQ(int64Array.setInt64Array(int64s), 0u);
    std::vector<long long> int64Back;
    for (const std::string& text : ItemTexts(Written(int64Array), "Int64")) int64Back.push_back(std::strtoll(text.c_str(), nullptr, 10));
    EXPECT_EQ(int64Back, int64s);
}

// Hostile values: invalid text, a large array, extreme date-times; the document stays well-formed.
TEST_F(Writers, HostileValuesLeaveAWellFormedDocument) {
    // A String XML cannot carry is refused, in any element of an array: written changed, it would import changed.
    for (const std::vector<std::string>& texts : std::vector<std::vector<std::string>>{
             {"\x01\xFF\xFE\xC3"}, {"fine", "\xF4\x90\x80\x80"}, {"fine", "also", "\xEF\xBF\xBE"}}) {
        // The texts cover different reasons for refusal: a control character with broken UTF-8, an
        // encoding of U+110000 just above the last code point U+10FFFF, and U+FFFE, which is
        // proper UTF-8 but not a character XML admits. The offending text stands first, second and
        // third, so a check of the first item alone would not do.
        Value strings;
        ASSERT_EQ(strings.setStringArray(texts), 0u);
        Document document(false);
        EXPECT_EQ(UaTypesEncoder::encodeVariantContent(strings, document.context(), true),
                  ModelDesignerStatus_BadInvalidArgument)
            << texts.back();
        // Beyond the status, the context itself remembers that something could not be written.
        EXPECT_TRUE(document.context()->anyUnwritable());
    }

    // Large enough that the output must grow many times. Each item holds its own index, so a lost
    // or repeated stretch changes the count or the last text.
    std::vector<unsigned int> many(200000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<unsigned int>(i);
    Value large;
    ASSERT_EQ(large.setUInt32Array(many), 0u);
    const std::vector<std::string> items = ItemTexts(Written(large), "UInt32");
    // ASSERT keeps back() below from being called on an empty vector.
    ASSERT_EQ(items.size(), many.size());
    EXPECT_EQ(items.back(), "199999");

    // The smallest nonzero time, one tick of 100 nanoseconds after the start of 1601. It is below
    // a millisecond and prints as the start itself, but it must not be mistaken for the default
    // DateTime, which writes an empty element.
    Velquin::DateTime earliest(1ull);
    // The largest value of a signed 64-bit count. Only the number of items and the successful
    // parse depend on it; its text is not compared.
    Velquin::DateTime latest(0x7FFFFFFFFFFFFFFFull);
    Value times;
    ASSERT_EQ(times.setDateTimeArray({earliest, latest}), 0u);
    const std::vector<std::string> dates = ItemTexts(Written(times), "DateTime");
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0], "1601-01-01T00:00:00.000Z");
}

}  // namespace nodeset2_writers_test
