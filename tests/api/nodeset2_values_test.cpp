/* The NodeSet2 import's value readers (the generated family over the
 * Types schema): one element per type and one list per list type, each
 * read through the real pull reader, with the value, status and reader
 * position it ends with; the rules' edge cases; and that the table covers
 * every member the table lists. */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "api/values/bytestring.h"
#include "api/values/datetime.h"
#include "capi/QxFields.h"
#include "capi/QxValueApi.h"
#include "capi/QxRecords.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/filterstructs.h"
#include "core/types/relativepathstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/valuestruct.h"
#include "nodeset2/UaTypesEncoder.h"
#include "nodeset2/UaTypesParser.h"
#include "nodeset2/UaTypesParserShared.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "tests/api/nodeset2_document.h"
#include "tests/api/nodeset2_reader.h"

namespace nodeset2_values_test {

using namespace ModelDesigner::NodeSet2Import;
namespace P = ModelDesigner::NodeSet2Import::UaTypesParser;
using Nodeset2Reader::Snippet;
using Nodeset2Reader::Translations;

typedef tagEnumModelDesignerStatus Status;
const Status Good = ModelDesignerStatus_Good;
// The three failures the tests tell apart. BadParser stands for text or structure the schema rule
// refuses, BadInvalid for an argument that cannot be used, such as an output that already holds
// something or a null reader, and BadNamespace for a namespace index that the map has no entry
// for.
const Status BadParser = ModelDesignerStatus_BadParserError;
const Status BadInvalid = ModelDesignerStatus_BadInvalidArgument;
const Status BadNamespace = ModelDesignerStatus_BadNamespaceUnknown;

// Passed to the snippets as the namespace of their unprefixed elements, which is why the expected
// text of an XmlElement carries it as xmlns. An element that declares xmlns="urn:other" leaves
// this namespace and has to be refused even if its local name fits.
const char* const TypesNs = "http://opcfoundation.org/UA/2008/02/Types.xsd";

class Values : public Nodeset2Reader::LoadedSuite {};

// ---- each value as text, and its release --------------------------------------

std::string show(bool v) { return v ? "true" : "false"; }
// One-byte integers are shown as numbers and not as characters, so -5 gives "-5" and 255 gives
// "255".
std::string show(signed char v) { return std::to_string(static_cast<int>(v)); }
std::string show(unsigned char v) { return std::to_string(static_cast<unsigned int>(v)); }
// Covers the remaining integers and the enumerations by widening to long long, so an enumeration
// is shown by its number: OpenFileMode read from Append_8 gives "8".
template <typename T>
typename std::enable_if<std::is_integral<T>::value || std::is_enum<T>::value, std::string>::type show(T v) {
    return std::to_string(static_cast<long long>(v));
}
// Has its own overload because widening to long long would change the upper half of the range:
// 18446744073709551615 would be shown as -1.
std::string show(unsigned long long v) { return std::to_string(v); }
std::string show(double v) {
    // Seventeen significant digits are enough to tell any two different doubles apart, so equal
    // text means an equal value in the round trips. Short values stay short (2.5 gives "2.5"), 0.1
    // gives 0.10000000000000001, negative zero gives "-0" and infinity gives "inf".
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}
// Widening a float to double is exact, so different floats keep different texts.
std::string show(float v) { return show(static_cast<double>(v)); }
// Shown as the raw count of 100 nanosecond steps since 1601-01-01, which makes the expected values
// easy to work out: one millisecond is 10000, one second is 10000000 and one day is 864000000000.
std::string show(const DateTimeStruct& v) { return std::to_string(v.getValue()); }
// Keeps a null string ("null") apart from an empty one ("''"). The rows depend on the difference:
// an empty String element yields an empty text, while a failed read has to leave the pointer null.
std::string show(char* v) { return v == nullptr ? "null" : "'" + std::string(v) + "'"; }
// Takes the bytes by pointer and length, so zero bytes inside the data are kept. Null data is
// shown as "[]", the same text as data of length zero.
std::string show(const ByteStringStruct& v) {
    if (v.getData() == nullptr) return "[]";
    return "[" + std::string(reinterpret_cast<const char*>(v.getData()), v.getLength()) + "]";
}
// Shows the first two fields only, which is why the expected text for GuidText is "72962b91-fa75".
// It needs 8 + 1 + 4 characters and the terminator, 14 of the 40 bytes.
std::string show(const GuidStruct& v) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x", v.Data1, v.Data2);
    return text;
}
std::string show(const NodeIdStruct& v) { return v.toString(); }
// The "nsu=" prefix appears only if a namespace URI is held. "ns=2;s=x" is therefore shown as
// "ns=5;s=x" after mapping, while "nsu=urn:x;i=7" keeps its URI in front of the plain id.
std::string show(const ExpandedNodeIdStruct& v) {
    return (v.m_namespaceUri == nullptr ? std::string() : "nsu=" + std::string(v.m_namespaceUri) + ";") + v.m_nodeId.toString();
}
// The index is shown as it stands after mapping, so index 2 with the name Pump gives "5:Pump". A
// name that was empty or absent is held as null and gives "0:null".
std::string show(const QualifiedNameStruct& v) {
    return std::to_string(v.getNamespaceIndex()) + ":" + (v.getName() == nullptr ? "null" : v.getName());
}
// Lists each translation as locale=text with commas between them. No translation gives "{}", a
// text without a locale gives "{=a}" and a locale without a text gives "{de=}", so the rows can
// tell these three apart.
std::string show(const LocalizedTextStruct& v) {
    std::string out;
    for (const auto& t : Translations(v)) out += (out.empty() ? "" : ",") + t.first + "=" + t.second;
    return "{" + out + "}";
}
// Writes every range as low:high. A single index is held as a range with two equal ends, so
// "0:1,2" is shown as "(0:1,2:2)".
std::string show(const NumericRangeStruct& v) {
    std::string out;
    for (unsigned int i = 0; i < v.getCount(); ++i) {
        out += (i ? "," : "") + std::to_string(v.getRangeArray()[i].low) + ":" + std::to_string(v.getRangeArray()[i].high);
    }
    return "(" + out + ")";
}
// The offset comes first and "+dst" follows only if the flag is set: "-60+dst" or "60".
std::string show(const TimeZoneStruct& v) { return std::to_string(v.m_offset) + (v.m_daylightSavingInOffset ? "+dst" : ""); }

using UaTypesParserShared::releaseValue;

// ---- one read -----------------------------------------------------------------

struct Outcome {
    Status status;
    std::string value;
    // The node the reader stands on once the parse has returned, such as "</Int32>" for an element
    // reader or "<After/>" for the Variant reader.
    std::string at;
};

// Index 2 of the document becomes index 5, so a mapped id differs visibly from an unmapped one:
// "ns=2;i=7" reads as "ns=5;i=7". Index 3 has no entry and serves as the unknown namespace in the
// failing rows. Ids without an index, such as "i=7", need no entry.
const NamespaceMap TheMap{{2, 5}};

// T is deduced from the parser's output parameter, which in turn selects the overloads of show and
// releaseValue. The same path serves good and failing reads, so a failing row can also state what
// the output holds afterwards.
template <typename T>
Outcome readElement(Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, T*), const std::string& xml) {
    Snippet s(xml, TypesNs);
    // The braces start every type from zero or null. The readers refuse outputs that hold
    // something, and an empty Int32 tag leaves the value as it was, so the 0 expected for
    // "<Int32/>" comes from here.
    T value{};
    Status status = parse(s.reader(), TheMap, &value);
    // The text has to be made before the release below, because strings and byte strings are read
    // through the pointers that releaseValue frees.
    Outcome out{status, show(value), s.at()};
    releaseValue(value);
    return out;
}

// The list readers allocate the array and return it with its length. The items are shown with "|"
// between them inside "<" and ">", so an empty list gives "<>" and a list of two empty strings
// gives "<''|''>".
template <typename T>
Outcome readList(Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, T**, unsigned int*), const std::string& xml) {
    Snippet s(xml, TypesNs);
    T* items = nullptr;
    unsigned int count = 0;
    Status status = parse(s.reader(), TheMap, &items, &count);
    std::string shown;
    for (unsigned int i = 0; i < count; ++i) {
        shown += (i ? "|" : "") + show(items[i]);
        // Frees what the single item owns; the block that holds the items is freed once, after the
        // loop. The text of the item has been copied into shown by then.
        releaseValue(items[i]);
    }
    // A list reader that fails must hand back a null array and a zero count, including when
    // earlier items were read well. Anything else replaces the shown text by this marker, so the
    // result is no longer "<>".
    if (status != Good && (items != nullptr || count != 0)) shown = "items left on failure";
    QxFreeMemory(items);
    return {status, "<" + shown + ">", s.at()};
}

// One expected read. The call is wrapped in a function object without arguments, so readers with
// different value types can share one table, and the read runs when a test calls it and not when
// the table is built.
struct Row {
    const char* member;  // "Int32" or "ListOfInt32"
    std::function<Outcome()> read;
    Status status;
    // An empty text in a failing row means that the value is not compared. A failing row of the
    // edge cases may still give a text, which then has to match.
    std::string value;  // on Good
};

// Builds a row from the type's name: #T gives the member text and parse##T the reader, so
// ELEMENT(Int32, ...) names "Int32" and calls P::parseInt32. The lambda captures nothing, so the
// xml argument may use literals and namespace-scope constants such as GuidText, but no local
// variable.
#define ELEMENT(T, xml, status, value) {#T, [] { return readElement(&P::parse##T, xml); }, status, value}
// The same for lists: ELEMENT's "Int32" becomes "ListOfInt32" here, and the reader is
// P::parseListOfInt32. The member text doubles as the name of the element that the reader has to
// end on.
#define LIST(T, xml, status, value) {"ListOf" #T, [] { return readList(&P::parseListOf##T, xml); }, status, value}

const char* const GuidText = "72962b91-fa75-4ae6-8d28-b404dc7daf63";

// The table is built on the first call and shared by the two tests below. It holds one row per
// member: the coverage test compares its size with the number of members in the data file, so a
// second row for a type belongs into the edge cases and not here.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        ELEMENT(Boolean, "<Boolean>true</Boolean>", Good, "true"),
        ELEMENT(SByte, "<SByte>-5</SByte>", Good, "-5"),
        ELEMENT(Byte, "<Byte>255</Byte>", Good, "255"),
        ELEMENT(Int16, "<Int16>-300</Int16>", Good, "-300"),
        ELEMENT(UInt16, "<UInt16>65535</UInt16>", Good, "65535"),
        ELEMENT(Int32, "<Int32>5</Int32>", Good, "5"),
        ELEMENT(UInt32, "<UInt32>7</UInt32>", Good, "7"),
        ELEMENT(Int64, "<Int64>-9000000000</Int64>", Good, "-9000000000"),
        ELEMENT(UInt64, "<UInt64>18446744073709551615</UInt64>", Good, "18446744073709551615"),
        ELEMENT(Float, "<Float>1.5</Float>", Good, "1.5"),
        ELEMENT(Double, "<Double>2.5</Double>", Good, "2.5"),
        ELEMENT(Duration, "<Duration>250</Duration>", Good, "250"),
        ELEMENT(IntegerId, "<IntegerId>3</IntegerId>", Good, "3"),
        ELEMENT(Counter, "<Counter>4</Counter>", Good, "4"),
        ELEMENT(BitFieldMaskDataType, "<BitFieldMaskDataType>6</BitFieldMaskDataType>", Good, "6"),
        ELEMENT(DateTime, "<DateTime>1601-01-01T00:00:00.001Z</DateTime>", Good, "10000"),
        ELEMENT(UtcTime, "<UtcTime>1601-01-01T00:00:01Z</UtcTime>", Good, "10000000"),
        ELEMENT(Date, "<Date>1601-01-02T00:00:00Z</Date>", Good, "864000000000"),
        ELEMENT(String, "<String> a b </String>", Good, "' a b '"),
        ELEMENT(NormalizedString, "<NormalizedString>n</NormalizedString>", Good, "'n'"),
        ELEMENT(DecimalString, "<DecimalString>1.0</DecimalString>", Good, "'1.0'"),
        ELEMENT(DurationString, "<DurationString>P1D</DurationString>", Good, "'P1D'"),
        ELEMENT(TimeString, "<TimeString>t</TimeString>", Good, "'t'"),
        ELEMENT(DateString, "<DateString>d</DateString>", Good, "'d'"),
        ELEMENT(LocaleId, "<LocaleId>en-US</LocaleId>", Good, "'en-US'"),
        ELEMENT(Time, "<Time>12:00</Time>", Good, "'12:00'"),
        ELEMENT(ByteString, "<ByteString>YWJj</ByteString>", Good, "[abc]"),
        ELEMENT(InvokeServiceRequest, "<InvokeServiceRequest>YQ==</InvokeServiceRequest>", Good, "[a]"),
        ELEMENT(InvokeServiceResponse, "<InvokeServiceResponse>Yg==</InvokeServiceResponse>", Good, "[b]"),
        ELEMENT(ImageBMP, "<ImageBMP>Yw==</ImageBMP>", Good, "[c]"),
        ELEMENT(ImageGIF, "<ImageGIF>ZA==</ImageGIF>", Good, "[d]"),
        ELEMENT(ImageJPG, "<ImageJPG>ZQ==</ImageJPG>", Good, "[e]"),
        ELEMENT(ImagePNG, "<ImagePNG>Zg==</ImagePNG>", Good, "[f]"),
        ELEMENT(ApplicationInstanceCertificate, "<ApplicationInstanceCertificate>Zw==</ApplicationInstanceCertificate>",
                Good, "[g]"),
        ELEMENT(ContinuationPoint, "<ContinuationPoint>aA==</ContinuationPoint>", Good, "[h]"),

        ELEMENT(OpenFileMode, "<OpenFileMode>Append_8</OpenFileMode>", Good, "8"),
        ELEMENT(TrustListMasks, "<TrustListMasks>All_15</TrustListMasks>", Good, "15"),
        ELEMENT(NodeClass, "<NodeClass>Object_1</NodeClass>", Good, "1"),
        ELEMENT(ApplicationType, "<ApplicationType>DiscoveryServer_3</ApplicationType>", Good, "3"),
        ELEMENT(MessageSecurityMode, "<MessageSecurityMode>SignAndEncrypt_3</MessageSecurityMode>", Good, "3"),
        ELEMENT(UserTokenType, "<UserTokenType>IssuedToken_3</UserTokenType>", Good, "3"),
        ELEMENT(BrowseDirection, "<BrowseDirection>Inverse_1</BrowseDirection>", Good, "1"),
        ELEMENT(FilterOperator, "<FilterOperator>BitwiseOr_17</FilterOperator>", Good, "17"),
        ELEMENT(TimestampsToReturn, "<TimestampsToReturn>Neither_3</TimestampsToReturn>", Good, "3"),
        ELEMENT(MonitoringMode, "<MonitoringMode>Reporting_2</MonitoringMode>", Good, "2"),
        ELEMENT(DataChangeTrigger, "<DataChangeTrigger>StatusValueTimestamp_2</DataChangeTrigger>", Good, "2"),
        ELEMENT(DeadbandType, "<DeadbandType>Percent_2</DeadbandType>", Good, "2"),
        ELEMENT(RedundancySupport, "<RedundancySupport>HotAndMirrored_5</RedundancySupport>", Good, "5"),
        ELEMENT(ServerState, "<ServerState>Unknown_7</ServerState>", Good, "7"),
        ELEMENT(ModelChangeStructureVerbMask, "<ModelChangeStructureVerbMask>DataTypeChanged_16</ModelChangeStructureVerbMask>",
                Good, "16"),
        ELEMENT(AxisScaleEnumeration, "<AxisScaleEnumeration>Ln_2</AxisScaleEnumeration>", Good, "2"),
        ELEMENT(ExceptionDeviationFormat, "<ExceptionDeviationFormat>Unknown_4</ExceptionDeviationFormat>", Good, "4"),

        ELEMENT(LocalizedText, "<LocalizedText><Locale>de</Locale><Text>Pumpe</Text></LocalizedText>", Good, "{de=Pumpe}"),
        ELEMENT(Guid, std::string("<Guid><String>") + GuidText + "</String></Guid>", Good, "72962b91-fa75"),
        ELEMENT(NodeId, "<NodeId><Identifier>ns=2;i=7</Identifier></NodeId>", Good, "ns=5;i=7"),
        ELEMENT(ExpandedNodeId, "<ExpandedNodeId><Identifier>nsu=urn:x;i=7</Identifier></ExpandedNodeId>", Good,
                "nsu=urn:x;i=7"),
        ELEMENT(StatusCode, "<StatusCode><Code>2147483648</Code></StatusCode>", Good, "2147483648"),
        ELEMENT(QualifiedName, "<QualifiedName><NamespaceIndex>2</NamespaceIndex><Name>Pump</Name></QualifiedName>",
                Good, "5:Pump"),
        ELEMENT(NumericRange, "<NumericRange>1:3</NumericRange>", Good, "(1:3)"),
        ELEMENT(XmlElement, "<XmlElement><a x=\"1\">t</a></XmlElement>", Good,
                "[<a xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\" x=\"1\">t</a>]"),
        ELEMENT(TimeZoneDataType,
                "<TimeZoneDataType><Offset>-60</Offset><DaylightSavingInOffset>true</DaylightSavingInOffset>"
                "</TimeZoneDataType>",
                Good, "-60+dst"),

        LIST(Boolean, "<ListOfBoolean><Boolean>true</Boolean><Boolean/><Boolean>0</Boolean></ListOfBoolean>", Good,
             "<true|false|false>"),
        LIST(SByte, "<ListOfSByte><SByte>-1</SByte></ListOfSByte>", Good, "<-1>"),
        LIST(Byte, "<ListOfByte><Byte>1</Byte><Byte>2</Byte></ListOfByte>", Good, "<1|2>"),
        LIST(Int16, "<ListOfInt16><Int16>-2</Int16></ListOfInt16>", Good, "<-2>"),
        LIST(UInt16, "<ListOfUInt16><UInt16>2</UInt16></ListOfUInt16>", Good, "<2>"),
        LIST(Int32, "<ListOfInt32><Int32/><Int32>5</Int32><!--c--><Int32>6</Int32></ListOfInt32>", Good, "<0|5|6>"),
        LIST(UInt32, "<ListOfUInt32><UInt32>3</UInt32></ListOfUInt32>", Good, "<3>"),
        LIST(Int64, "<ListOfInt64><Int64>-3</Int64></ListOfInt64>", Good, "<-3>"),
        LIST(UInt64, "<ListOfUInt64><UInt64>3</UInt64></ListOfUInt64>", Good, "<3>"),
        LIST(Float, "<ListOfFloat><Float>0.5</Float></ListOfFloat>", Good, "<0.5>"),
        LIST(Double, "<ListOfDouble><Double>INF</Double></ListOfDouble>", Good, "<inf>"),
        LIST(String, "<ListOfString><String>a</String><String/><String></String></ListOfString>", Good,
             "<'a'|''|''>"),
        LIST(ByteString, "<ListOfByteString><ByteString>YQ==</ByteString><ByteString/></ListOfByteString>", Good,
             "<[a]|[]>"),
        LIST(DateTime, "<ListOfDateTime><DateTime>1601-01-01T00:00:00.002Z</DateTime></ListOfDateTime>", Good,
             "<20000>"),
        LIST(Guid, std::string("<ListOfGuid><Guid><String>") + GuidText + "</String></Guid><Guid/></ListOfGuid>",
             Good, "<72962b91-fa75|00000000-0000>"),
        LIST(ExpandedNodeId,
             "<ListOfExpandedNodeId><ExpandedNodeId><Identifier>ns=2;s=x</Identifier></ExpandedNodeId>"
             "</ListOfExpandedNodeId>",
             Good, "<ns=5;s=x>"),
        LIST(LocalizedText,
             "<ListOfLocalizedText><LocalizedText><Text>a</Text></LocalizedText><LocalizedText/></ListOfLocalizedText>",
             Good, "<{=a}|{}>"),
        LIST(NodeId,
             "<ListOfNodeId><NodeId><Identifier>i=1</Identifier></NodeId><NodeId/>"
             "<NodeId><Identifier>ns=2;s=x</Identifier></NodeId></ListOfNodeId>",
             Good, "<i=1|i=0|ns=5;s=x>"),
        LIST(StatusCode, "<ListOfStatusCode><StatusCode><Code>1</Code></StatusCode><StatusCode/></ListOfStatusCode>",
             Good, "<1|0>"),
        LIST(XmlElement, "<ListOfXmlElement><XmlElement><b/></XmlElement><XmlElement></XmlElement></ListOfXmlElement>",
             Good, "<[<b xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"/>]|[]>"),
        LIST(TimeZoneDataType,
             "<ListOfTimeZoneDataType><TimeZoneDataType><Offset>60</Offset></TimeZoneDataType></ListOfTimeZoneDataType>",
             Good, "<60>"),
        LIST(QualifiedName,
             "<ListOfQualifiedName><QualifiedName><Name>a</Name></QualifiedName><QualifiedName/>"
             "</ListOfQualifiedName>",
             Good, "<0:a|0:null>"),
    };
    return table;
}

// Runs each row through its reader and compares the status first. The value and the position are
// compared if the row expects Good, and the trace names the member, since the assertions are the
// same for every row.
TEST_F(Values, OneElementPerTypeAndOneListPerListType) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.member);
        Outcome got = row.read();
        EXPECT_EQ(got.status, row.status);
        if (row.status == Good) {
            EXPECT_EQ(got.value, row.value);
            // The element and list readers stop on the end tag of their own element and not behind
            // it. The caller has to step on from there, which is what lets a list reader or a
            // structure reader call them for its children.
            EXPECT_EQ(got.at, "</" + std::string(row.member) + ">");
        }
    }
}

// Checks the table in both directions. Each member listed in the data file must have a row, and
// the counts must agree, so a row for a member that the file doesn't list fails as well.
TEST_F(Values, TheTableCoversEveryMemberOfTheReviewedTable) {
    std::ifstream table(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/nodeset2/valuetypes.txt");
    ASSERT_TRUE(table.good());
    std::set<std::string> covered;
    for (const Row& row : rows()) covered.insert(row.member);
    std::string line;
    unsigned int members = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string type;
        fields >> kind >> type;
        // The first word of a line decides whether it lists a member. Other lines, among them
        // blank ones, which leave kind empty, are skipped.
        if (kind != "text" && kind != "enumeration" && kind != "structured") continue;
        ++members;
        EXPECT_TRUE(covered.count(type)) << type;
        // A line that ends in " yes" stands for two members, the type and its list, so it adds 2
        // to the count and asks for a row such as "ListOfInt32" beside "Int32". The size test
        // comes first because size() - 4 would wrap around on a shorter line.
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, " yes") == 0) {
            ++members;
            EXPECT_TRUE(covered.count("ListOf" + type)) << "ListOf" << type;
        }
    }
    // The set above hides duplicates and rows the file doesn't know; this comparison finds them,
    // because either would make the table larger than the count of members.
    EXPECT_EQ(members, rows().size());
}

// ---- the rules' edge cases ---------------------------------------------------------

TEST_F(Values, EdgeCasesOfTheRules) {
    // The failing rows fall into a few groups: text that doesn't parse, an enumeration without its
    // full name_number form ("Object", " Object_1", "Read_3"), fields repeated, unknown or out of
    // order, and index 3, which the map lacks. Where the type can own memory or has a null form,
    // the row also gives the empty text that has to remain, such as "i=0" or "{}".
    const std::vector<Row> cases = {
        // The scalar element rule: empty tag leaves the value; comments pass; wrong element.
        ELEMENT(Int32, "<Int32/>", Good, "0"),
        ELEMENT(Int32, "<Int32>5<!--c--></Int32>", Good, "5"),
        ELEMENT(Int32, "<Int32><!--c-->5</Int32>", Good, "5"),
        ELEMENT(Int32, "<Int32> </Int32>", Good, "0"),
        ELEMENT(Int32, "<Int32>x</Int32>", BadParser, ""),
        ELEMENT(Int32, "<Int32>5<a/></Int32>", BadParser, ""),
        ELEMENT(Int32, "<UInt32>5</UInt32>", BadParser, ""),
        ELEMENT(Int32, "<Int32 xmlns=\"urn:other\">5</Int32>", BadParser, ""),
        ELEMENT(String, "<String/>", Good, "''"),
        ELEMENT(String, "<String></String>", Good, "''"),
        ELEMENT(String, "<String>a<b/></String>", BadParser, "null"),
        ELEMENT(ByteString, "<ByteString>!!</ByteString>", BadParser, ""),
        ELEMENT(NodeClass, "<NodeClass>Object</NodeClass>", BadParser, ""),
        ELEMENT(NodeClass, "<NodeClass> Object_1</NodeClass>", BadParser, ""),
        ELEMENT(OpenFileMode, "<OpenFileMode>3</OpenFileMode>", BadParser, ""),
        ELEMENT(OpenFileMode, "<OpenFileMode>Read_3</OpenFileMode>", BadParser, ""),
        // Structured members: fields in order, each optional.
        ELEMENT(LocalizedText, "<LocalizedText/>", Good, "{}"),
        ELEMENT(LocalizedText, "<LocalizedText></LocalizedText>", Good, "{}"),
        ELEMENT(LocalizedText, "<LocalizedText><Text>Pumpe</Text><Locale>de</Locale></LocalizedText>", BadParser, "{}"),
        ELEMENT(LocalizedText, "<LocalizedText><Locale>de</Locale></LocalizedText>", Good, "{de=}"),
        ELEMENT(Guid, "<Guid/>", Good, "00000000-0000"),
        ELEMENT(Guid, "<Guid><String>nope</String></Guid>", BadParser, "00000000-0000"),
        ELEMENT(NodeId, "<NodeId><Identifier>ns=3;i=7</Identifier></NodeId>", BadNamespace, "i=0"),
        ELEMENT(NodeId, "<NodeId><Identifier>i=7</Identifier><Identifier>i=8</Identifier></NodeId>", BadParser, "i=0"),
        ELEMENT(NodeId, "<NodeId><Other>i=7</Other></NodeId>", BadParser, "i=0"),
        ELEMENT(NodeId, "<NodeId></NodeId>", Good, "i=0"),
        ELEMENT(ExpandedNodeId, "<ExpandedNodeId><Identifier>ns=3;i=7</Identifier></ExpandedNodeId>", BadNamespace,
                "i=0"),
        ELEMENT(StatusCode, "<StatusCode/>", Good, "0"),
        ELEMENT(StatusCode, "<StatusCode><Code>Bad</Code></StatusCode>", BadParser, ""),
        ELEMENT(QualifiedName, "<QualifiedName><NamespaceIndex>3</NamespaceIndex><Name>a</Name></QualifiedName>",
                BadNamespace, "0:null"),
        ELEMENT(QualifiedName, "<QualifiedName><Name></Name></QualifiedName>", Good, "0:null"),
        ELEMENT(NumericRange, "<NumericRange>3:1</NumericRange>", BadParser, "()"),
        ELEMENT(NumericRange, "<NumericRange/>", Good, "()"),
        ELEMENT(NumericRange, "<NumericRange>0:1,2</NumericRange>", Good, "(0:1,2:2)"),
        ELEMENT(XmlElement, "<XmlElement></XmlElement>", Good, "[]"),
        ELEMENT(XmlElement, "<XmlElement><a/><b/></XmlElement>", BadParser, "[]"),
        ELEMENT(XmlElement, "<XmlElement>text</XmlElement>", BadParser, "[]"),
        ELEMENT(TimeZoneDataType, "<TimeZoneDataType><Offset>40000</Offset></TimeZoneDataType>", BadParser, "0"),
        // Lists: empty, foreign items, unmapped items, a bad item, a missing end.
        LIST(NodeId, "<ListOfNodeId/>", Good, "<>"),
        LIST(NodeId, "<ListOfNodeId></ListOfNodeId>", Good, "<>"),
        LIST(NodeId, "<ListOfNodeId><NodeId><Identifier>i=1</Identifier></NodeId>"
                     "<NodeId><Identifier>ns=3;i=1</Identifier></NodeId></ListOfNodeId>",
             BadNamespace, ""),
        LIST(Int32, "<ListOfInt32><UInt32>1</UInt32></ListOfInt32>", BadParser, ""),
        LIST(Int32, "<ListOfInt32><Int32>1</Int32><Int32>x</Int32></ListOfInt32>", BadParser, ""),
        LIST(String, "<ListOfString><String>a</String><String>b<c/></String></ListOfString>", BadParser, ""),
        LIST(LocalizedText,
             "<ListOfLocalizedText><LocalizedText><Text>a</Text><X/></LocalizedText></ListOfLocalizedText>", BadParser,
             ""),
        LIST(Int32, "<Int32>1</Int32>", BadParser, ""),
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.member);
        Outcome got = row.read();
        EXPECT_EQ(got.status, row.status);
        // Good rows are compared in every case, also if the expected text were empty. Failing rows
        // are compared only if they give a text: "<Int32>x</Int32>" leaves the number open, while
        // "<String>a<b/></String>" requires a null pointer although "a" had been read by then.
        if (row.status == Good || !row.value.empty()) {
            EXPECT_EQ(got.value, row.value);
        }
        if (row.status != Good && got.value == "items left on failure") ADD_FAILURE() << "a failed list kept items";
    }
}

// Readers whose output can own memory or has several parts refuse an output that isn't empty,
// since overwriting it would lose what it holds. A plain status code is different and is simply
// replaced.
TEST_F(Values, OutputsThatMustBeEmptyOnEntry) {
    Snippet text("<LocalizedText><Text>a</Text></LocalizedText>", TypesNs);
    LocalizedTextStruct used;
    QxLocalizedTextDefineTranslation(&used, "x", "en");
    EXPECT_EQ(P::parseLocalizedText(text.reader(), TheMap, &used), BadInvalid);
    // The refusal must leave the caller's text as it was: still the one translation en=x and
    // nothing of the "a" in the document.
    EXPECT_EQ(Translations(used), (std::map<std::string, std::string>{{"en", "x"}}));
    QxLocalizedTextClear(&used);
    Snippet expanded("<ExpandedNodeId><Identifier>i=1</Identifier></ExpandedNodeId>", TypesNs);
    ExpandedNodeIdStruct remote;
    // A server index alone makes the output count as used, even though the node id and the
    // namespace URI are still empty.
    remote.m_serverIndex = 2;
    EXPECT_EQ(P::parseExpandedNodeId(expanded.reader(), TheMap, &remote), BadInvalid);
    Snippet range("<NumericRange>1</NumericRange>", TypesNs);
    NumericRangeStruct held;
    // One held range, 1:2, is enough for the refusal. The test made it, so the test also clears
    // it.
    QxNumericRangeAddRange(&held, 1, 2);
    EXPECT_EQ(P::parseNumericRange(range.reader(), TheMap, &held), BadInvalid);
    QxNumericRangeClear(&held);
    Snippet bytes("<ByteString>YQ==</ByteString>", TypesNs);
    ByteStringStruct full;
    QxByteStringInit(&full, 1, reinterpret_cast<const uint8_t*>("z"));
    EXPECT_EQ(P::parseByteString(bytes.reader(), TheMap, &full), BadInvalid);
    QxByteStringClear(&full);
    Snippet code("<StatusCode/>", TypesNs);
    // Starts from a value other than zero to show that an empty StatusCode tag sets the code to 0.
    // An empty tag of a plain scalar such as Int32 leaves the output alone, so starting from zero
    // would not tell the two rules apart.
    tagEnumStatusCode status = static_cast<tagEnumStatusCode>(0x80000000u);
    EXPECT_EQ(P::parseStatusCode(code.reader(), TheMap, &status), Good);
    EXPECT_EQ(static_cast<unsigned int>(status), 0u);
    // A null reader and a null output are answered with a status and not with a crash.
    EXPECT_EQ(P::parseInt32(nullptr, TheMap, nullptr), BadInvalid);
}

// Takes the limit from the parser support instead of writing a number, so the test follows a
// changed setting. A list of exactly limit items is read, and one more item is refused.
TEST_F(Values, ListsAreBoundedByTheMaximumArrayLengthAndGrowGeometrically) {
    const unsigned int limit = UaParserSupport::getMaxArrayLength();
    std::string items;
    for (unsigned int i = 0; i < limit; ++i) items += "<Byte>1</Byte>";
    Outcome full = readList(&P::parseListOfByte, "<ListOfByte>" + items + "</ListOfByte>");
    EXPECT_EQ(full.status, Good);
    // Each item is shown as "1", so the text has limit digits, limit - 1 bars and 2 brackets. With
    // a limit of 3 it would be "<1|1|1>", which is 2 + 3 * 2 - 1 = 7 characters.
    EXPECT_EQ(full.value.size(), 2u + limit * 2 - 1);
    // The surplus item is an empty tag, which shows that empty items count towards the limit as
    // well.
    Outcome over = readList(&P::parseListOfByte, "<ListOfByte>" + items + "<Byte/></ListOfByte>");
    EXPECT_EQ(over.status, BadParser);
    // "<>" means that none of the items read before the limit was passed on.
    EXPECT_EQ(over.value, "<>");
}

// ---- what the export writes reads back -------------------------------------------

using Velquin::Server::NodeSet2Export::UaTypesEncoder;
typedef Nodeset2Document::Context Context;

// The content the writer puts into "<V>", wrapped into element T of the Types namespace.
std::string written(const std::function<Status(Context)>& write, const std::string& element, Status* status) {
    // The document starts an element V, the callback writes its content and closed() returns the
    // whole text. The status is the one of the writer; callers look at it before they use the
    // returned text.
    Nodeset2Document::Document document;
    *status = write(document.context());
    std::string all = document.closed();
    // Cuts the 3 characters of "<V>" and the 4 of "</V>": "<V>5</V>" has 8 characters, so
    // substr(3, 1) leaves "5". The empty form has to be handled apart, because with its 4
    // characters the length 4 - 7 would wrap around and leave ">" as content.
    std::string inner = all == "<V/>" ? "" : all.substr(3, all.size() - 7);
    return "<" + element + ">" + inner + "</" + element + ">";
}

// Writes a value, reads the text back and compares the two as shown. T is given by the caller,
// while W takes whatever pointer type the encoder function has. Element has to be the name the
// parser expects, since the written content is wrapped into it.
template <typename T, typename W>
void roundTrip(const char* element, W write, T value, Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, T*)) {
    Status status = Good;
    std::string xml = written([&](Context c) { return write(value, c); }, element, &status);
    if (status != Good) return;  // the writer refuses the value: nothing to read back
    Outcome got = readElement(parse, xml);
    EXPECT_EQ(got.status, Good) << xml;
    // Comparing the shown texts works for every T that show knows and also catches a lost sign of
    // zero, which == would not: -0.0 == 0.0, but "-0" differs from "0".
    EXPECT_EQ(got.value, show(value)) << xml;
}

TEST_F(Values, EveryEnumerationTextTheExportWritesReadsBack) {
    // Counts the codes that the writer accepts over all enumerations. The expected sum at the end
    // has one term per ENUMERATION line, in the same order, and comes to 79, so a symbol added to
    // or lost from the writer changes it. The variable hides the function of the same name, which
    // is why the macro calls that one with its namespace.
    unsigned int written = 0;
// Tries every code from 0 to 256 and skips those the writer refuses, so gaps and bit masks need no
// list of codes here. The element name, the encoder and the parser all come from T, while C is the
// type the encoder takes. The value read back must be the number that was written.
#define ENUMERATION(T, C)                                                                                  \
    for (unsigned int v = 0; v <= 256; ++v) {                                                              \
        Status status = Good;                                                                              \
        std::string xml = nodeset2_values_test::written(                                                   \
            [&](Context c) { return UaTypesEncoder::encode##T##Content(static_cast<C>(v), c); }, #T, &status); \
        if (status != Good) continue;                                                                      \
        ++written;                                                                                         \
        Outcome got = readElement(&P::parse##T, xml);                                                      \
        EXPECT_EQ(got.status, Good) << xml;                                                                \
        EXPECT_EQ(got.value, std::to_string(v)) << xml;                                                    \
    }
    // The encoder takes the node class as a plain unsigned int, so that type stands in place of an
    // enumeration. Its codes have gaps: nine of the 257 tried are expected to be written.
    ENUMERATION(NodeClass, unsigned int)
    ENUMERATION(FilterOperator, tagEnumFilterOperator)
    ENUMERATION(RedundancySupport, tagEnumRedundancySupport)
    ENUMERATION(ServerState, tagEnumServerState)
    ENUMERATION(BrowseDirection, tagEnumBrowseDirection)
    ENUMERATION(DeadbandType, tagEnumDeadbandType)
    ENUMERATION(DataChangeTrigger, tagEnumDataChangeTrigger)
    ENUMERATION(MonitoringMode, tagEnumMonitoringMode)
    ENUMERATION(TimestampsToReturn, tagEnumTimestampsToReturn)
    ENUMERATION(ApplicationType, tagEnumApplicationType)
    ENUMERATION(MessageSecurityMode, tagEnumMessageSecurityMode)
    ENUMERATION(UserTokenType, tagEnumUserTokenType)
    ENUMERATION(ExceptionDeviationFormat, tagEnumExceptionDeviationFormat)
    ENUMERATION(ModelChangeStructureVerbMask, tagEnumModelChangeStructureVerbMask)
#undef ENUMERATION
    // The symbols of the export's fourteen enumerations, each written and read once.
    EXPECT_EQ(written, 9u + 18 + 6 + 8 + 3 + 3 + 3 + 3 + 4 + 4 + 4 + 4 + 5 + 5);
}

TEST_F(Values, TextsTheExportWritesReadBack) {
    // The two ends of the range and the values around zero, where a sign or an overflow would go
    // wrong first.
    for (int v : {INT_MIN, -1, 0, INT_MAX}) {
        roundTrip<int>("Int32", &UaTypesEncoder::encodeInt32Content, v, &P::parseInt32);
    }
    for (long long v : {LLONG_MIN, LLONG_MAX}) {
        roundTrip<long long>("Int64", &UaTypesEncoder::encodeInt64Content, v, &P::parseInt64);
    }
    // Values that need care as text: 0.1 has no exact binary form, DBL_MIN is the smallest normal
    // number and 5e-324 the smallest of all, and negative zero and the infinities have texts of
    // their own.
    for (double v : {0.1, -0.0, 1e308, DBL_MIN, 5e-324, static_cast<double>(INFINITY), -static_cast<double>(INFINITY)}) {
        roundTrip<double>("Double", &UaTypesEncoder::encodeDoubleContent, v, &P::parseDouble);
    }
    // FLT_MAX and FLT_MIN are the ends of the normal range and 3.4e-45f lies far below it among
    // the subnormal numbers, where few bits are left and any rounding on the way would show.
    for (float v : {0.1f, FLT_MAX, FLT_MIN, 3.4e-45f}) {
        roundTrip<float>("Float", &UaTypesEncoder::encodeFloatContent, v, &P::parseFloat);
    }
    // Characters that have to be escaped in XML, blanks at both ends and doubled inside, UTF-8
    // sequences of two and three bytes, and a line break. All of them must come back byte for
    // byte, so the reader may not trim or join blanks.
    for (const char* v : {"a&b<c>\"'", " two  blanks ", "\xc3\xbc\xe2\x82\xac", "line\nfeed"}) {
        Status status = Good;
        std::string xml = written([&](Context c) { return UaTypesEncoder::encodeStringContent(v, c); }, "String", &status);
        ASSERT_EQ(status, Good);
        Outcome got = readElement(&P::parseString, xml);
        EXPECT_EQ(got.value, "'" + std::string(v) + "'") << xml;
    }
    std::string bytes;
    // 7 has no common factor with 256, so the first 256 steps produce each byte value once, zero
    // included, and the remaining 44 repeat some. The 300 bytes become 400 base64 characters,
    // which is more than one line of the writer.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7 % 256);
    Status status = Good;
    std::string xml = written(
        [&](Context c) { return UaTypesEncoder::encodeByteStringContent(Nodeset2Document::Bytes(bytes), c); },
        "ByteString", &status);
    ASSERT_EQ(status, Good);
    EXPECT_NE(xml.find('\n'), std::string::npos);  // base64 lines of 76 characters
    EXPECT_EQ(readElement(&P::parseByteString, xml).value, "[" + bytes + "]");
    const Velquin::DateTime when = Nodeset2Document::At(1456833909, 42);
    // The shown form of a date is its tick count, so the expected text is taken from the original
    // date in the same form.
    unsigned long long ticks = 0;
    when.get(&ticks);
    xml = written([&](Context c) { return UaTypesEncoder::encodeDateTimeContent(when, c); }, "DateTime", &status);
    EXPECT_EQ(readElement(&P::parseDateTime, xml).value, std::to_string(ticks));
    xml = written([&](Context c) { return UaTypesEncoder::encodeListOfStringContent({"a", "", "c"}, c); },
                  "ListOfString", &status);
    // The writer closes an empty text as an empty tag, which reads back as an empty text.
    EXPECT_NE(xml.find("<String/>"), std::string::npos) << xml;
    EXPECT_EQ(readList(&P::parseListOfString, xml).value, "<'a'|''|'c'>");
    // Checks a list of numbers through both sides: the written items are read in order and -2
    // comes back without a decimal point, as show prints it.
    xml = written([&](Context c) { return UaTypesEncoder::encodeListOfDoubleContent({1.5, -2}, c); }, "ListOfDouble",
                  &status);
    EXPECT_EQ(readList(&P::parseListOfDouble, xml).value, "<1.5|-2>");
}

// ---- the Variant reader ------------------------------------------------------------

struct VariantOutcome {
    // The status is kept beside the text because an empty ExtensionObject reads as Good and still
    // leaves the null value "0/0/0", the same text that a failure leaves.
    Status status;
    std::string value;  // "<data type>/<array kind>/<length> <text form>"
    std::string at;
};

VariantOutcome readVariant(const std::string& xml) {
    // The Variant reader goes past the value's element, unlike the element readers, which stop on
    // its end tag. The extra element gives it a node to arrive at, so a good read can be
    // recognised by the position "<After/>".
    Snippet s(xml + "<After/>", TypesNs);
    ValueStruct value;
    Status status = P::parseVariantType(s.reader(), TheMap, &value);
    VariantOutcome out{status,
                       std::to_string(value.getDataType()) + "/" + std::to_string(value.getArrayType()) + "/" +
                           std::to_string(value.getArrayLength()) + value.toString(),
                       s.at()};
    return out;
}

// The name of the element decides the type of the value, and the text starts with the three
// numbers the value keeps: data type, array kind and length. "<Int32>5</Int32>" gives 6/0/0 and a
// ListOfInt32 with three items gives 6/1/3.
TEST_F(Values, VariantValuesByTheirElementName) {
    // The rows also fix what may not stand as a value. A Variant, a DataValue or a DiagnosticInfo
    // is refused directly, while Variants are accepted inside a ListOfVariant, where each holds at
    // most one value. A bad second item fails the whole list, and nothing of the first item stays
    // behind.
    struct Case {
        std::string xml;
        Status status;
        std::string value;
    } cases[] = {
        {"<Int32>5</Int32>", Good, "6/0/0 Value(Int32) = 5;"},
        {"<Int32/>", Good, "6/0/0 Value(Int32) = 0;"},
        {"<ListOfInt32><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32></ListOfInt32>", Good,
         "6/1/3 Value(Int32Array) = 1/2/3/;"},
        {"<ListOfInt32/>", Good, "6/1/0 Value(Int32Array) = ;"},
        {"<Double>2.5</Double>", Good, "11/0/0 Value(Double) = 2.5;"},
        {"<Boolean>true</Boolean>", Good, "1/0/0"},
        {"<String/>", Good, "12/0/0"},
        {"<String>a</String>", Good, "12/0/0 Value(String) = a;"},
        {"<ListOfString><String>a</String><String/></ListOfString>", Good, "12/1/2"},
        {"<NodeId><Identifier>ns=2;i=7</Identifier></NodeId>", Good, "17/0/0"},
        {"<ListOfNodeId><NodeId><Identifier>i=1</Identifier></NodeId></ListOfNodeId>", Good, "17/1/1"},
        {"<StatusCode><Code>2147483648</Code></StatusCode>", Good, "19/0/0"},
        {"<LocalizedText><Locale>en</Locale><Text>a</Text></LocalizedText>", Good, "21/0/0"},
        {"<ListOfLocalizedText><LocalizedText><Text>a</Text></LocalizedText></ListOfLocalizedText>", Good, "21/1/1"},
        {"<QualifiedName><Name>a</Name></QualifiedName>", Good, "20/0/0"},
        {"<ListOfVariant><Variant><Double>2.5</Double></Variant><Variant/></ListOfVariant>", Good,
         "24/1/2 Value(BaseDataArray) =  Value(Double) = 2.5;/ Value(Null) = <empty>;/;"},
        {"<ListOfVariant/>", Good, "24/1/0"},
        {"<ExtensionObject/>", Good, "0/0/0"},
        {"<ExtensionObject><TypeId><Identifier>i=297</Identifier></TypeId><Body/></ExtensionObject>", BadParser,
         "0/0/0"},
        {"<DataValue><Value><Int32>1</Int32></Value></DataValue>", BadParser, "0/0/0"},
        {"<Variant><Int32>1</Int32></Variant>", BadParser, "0/0/0"},
        {"<DiagnosticInfo/>", BadParser, "0/0/0"},
        {"<Unknown>1</Unknown>", BadParser, "0/0/0"},
        {"<Int32 xmlns=\"urn:other\">1</Int32>", BadParser, "0/0/0"},
        {"<Int32>x</Int32>", BadParser, "0/0/0"},
        {"<ListOfInt32><Int32>1</Int32><Int32>x</Int32></ListOfInt32>", BadParser, "0/0/0"},
        {"<NodeId><Identifier>ns=3;i=7</Identifier></NodeId>", BadNamespace, "0/0/0"},
        {"<ListOfVariant><Variant><Int32>1</Int32><Int32>2</Int32></Variant></ListOfVariant>", BadParser, "0/0/0"},
        {"<ListOfVariant><Variant><DataValue/></Variant></ListOfVariant>", BadParser, "0/0/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        VariantOutcome got = readVariant(c.xml);
        EXPECT_EQ(got.status, c.status);
        // Compares only as many characters as the row gives, so a row such as "17/0/0" fixes type,
        // kind and length and leaves the text form open. The whole text is printed if the
        // comparison fails.
        EXPECT_EQ(got.value.substr(0, c.value.size()), c.value) << got.value;
        if (c.status == Good) {
            EXPECT_EQ(got.at, "<After/>");
        } else {
            EXPECT_EQ(got.value.substr(0, 5), "0/0/0") << got.value;  // cleared
        }
    }
}

// limit - 1 lists of variants around an Int32 make limit levels (the outermost value is level 1).
std::string nested(unsigned int lists, const std::string& inner) {
    std::string xml = inner;
    // Wraps from the inside out, one ListOfVariant with one Variant on each pass. nested(2, x)
    // therefore has x inside two lists, and with the value x itself the reader meets three levels.
    for (unsigned int i = 0; i < lists; ++i) xml = "<ListOfVariant><Variant>" + xml + "</Variant></ListOfVariant>";
    return xml;
}

TEST_F(Values, VariantsNestAtMostTheMaximumRecursionDepth) {
    const unsigned int limit = UaParserSupport::getMaxNestingDepth();
    // The first count reaches the limit exactly and the second passes it by one. With a limit of
    // 3, two lists around the Int32 are read and three are refused.
    for (unsigned int lists : {limit - 1, limit}) {
        VariantOutcome got = readVariant(nested(lists, "<Int32>1</Int32>"));
        EXPECT_EQ(got.status, lists < limit ? Good : BadParser) << lists;
        // The blank at the end belongs to the comparison: it is where the text form begins, so
        // "24/1/1 " can't be mistaken for an array of ten or more items.
        const std::string expected = lists < limit ? "24/1/1 " : "0/0/0 ";
        EXPECT_EQ(got.value.substr(0, expected.size()), expected) << lists;
    }
    // A structure's Variant field is bounded the same way, and the count starts afresh after a failure.
    for (unsigned int lists : {limit - 1, limit}) {
        // Here the outermost value stands in the field of a structure and not in the node itself,
        // so the reader is entered by another way. The same counts have to pass and fail.
        Snippet s("<LiteralOperand><Value>" + nested(lists, "<Int32>1</Int32>") + "</Value></LiteralOperand>", TypesNs);
        LiteralOperandStruct literal;
        EXPECT_EQ(P::parseLiteralOperand(s.reader(), TheMap, &literal), lists < limit ? Good : BadParser) << lists;
        // 24 is the type of an array of Variants, as in the rows above. After a refusal the field
        // holds the null type 0, so nothing of the levels read so far remains.
        EXPECT_EQ(literal.m_value.getDataType(), lists < limit ? 24 : 0);
        QxLiteralOperandClear(&literal);
    }
    // Runs after a refused read, with the deepest nesting that is allowed. A depth count left
    // raised by the failure would make this read fail.
    EXPECT_EQ(readVariant(nested(limit - 1, "<Int32>1</Int32>")).status, Good);
}

TEST_F(Values, VariantElementsAndLists) {
    Snippet s("<Variant><Double>2.5</Double></Variant>", TypesNs);
    ValueStruct value;
    // parseVariant reads the Variant element with its tags and stops on the end tag.
    // parseVariantType above reads the value inside and goes past it, so the two can't be
    // exchanged without adjusting the reader.
    EXPECT_EQ(P::parseVariant(s.reader(), TheMap, &value), Good);
    EXPECT_EQ(s.at(), "</Variant>");
    EXPECT_EQ(value.getDouble(), 2.5);
    Snippet list("<ListOfVariant><Variant><Int32>1</Int32></Variant><Variant/></ListOfVariant>", TypesNs);
    ValueStruct* items = nullptr;
    unsigned int count = 0;
    // The assertions stop the test here if the read fails or the count differs, because the lines
    // below index the array.
    ASSERT_EQ(P::parseListOfVariant(list.reader(), TheMap, &items, &count), Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(items[0].getInt32(), 1);
    // An empty Variant is still an item of the list; it holds the null type and is not left out.
    EXPECT_EQ(items[1].getDataType(), 0);
    // Each item may own memory, so the items are cleared before the block that holds them is
    // freed.
    for (unsigned int i = 0; i < count; ++i) QxValueClear(&items[i]);
    QxFreeMemory(items);
}

// ---- structures and ExtensionObjects ------------------------------------------------

const char* const ArgumentBody =
    "<Argument><Name>SubscriptionId</Name><DataType><Identifier>i=7</Identifier></DataType>"
    "<ValueRank>1</ValueRank><ArrayDimensions><UInt32>0</UInt32><UInt32>4</UInt32></ArrayDimensions>"
    "<Description><Locale>en</Locale><Text>id</Text></Description></Argument>";

// Wraps a body into an ExtensionObject with TypeId before Body, the order that the reader expects.
// The id is the one of the XML encoding and not of the data type: i=297 announces a body that
// becomes type 296.
std::string extensionObject(const std::string& typeId, const std::string& body) {
    return "<ExtensionObject><TypeId><Identifier>" + typeId + "</Identifier></TypeId><Body>" + body +
           "</Body></ExtensionObject>";
}

// The TypeId chooses the reader and the body has to be the matching element, so i=885 with an
// Argument in it fails. Both the TypeId and exactly one element in the Body are needed for a
// structure.
TEST_F(Values, ExtensionObjectsChooseTheirStructureByTheXmlEncodingId) {
    const std::string range = "<Range><Low>1</Low><High>2</High></Range>";
    // The status depends on how the id fails: i=298 and "ns=2;i=297" can be read but name no known
    // encoding, while "ns=3;i=297" fails in the mapping. Items of a list must share one type, so a
    // Range after an Argument is refused, and so is an empty ExtensionObject after a Range. An
    // empty list has no item to take a type from and gives the null value.
    struct Case {
        std::string xml;
        Status status;
        std::string value;
    } cases[] = {
        {extensionObject("i=297", ArgumentBody), Good, "296/0/0"},
        {extensionObject("i=7616", "<EnumValueType><Value>3</Value></EnumValueType>"), Good, "7594/0/0"},
        {extensionObject("i=885", range), Good, "884/0/0"},
        {extensionObject("i=888", "<EUInformation><UnitId>5</UnitId></EUInformation>"), Good, "887/0/0"},
        {extensionObject("i=8913", "<TimeZoneDataType><Offset>60</Offset></TimeZoneDataType>"), Good, "8912/0/0"},
        {extensionObject("i=298", ArgumentBody), ModelDesignerStatus_BadDataTypeUnsupported, "0/0/0"},
        {extensionObject("ns=2;i=297", ArgumentBody), ModelDesignerStatus_BadDataTypeUnsupported, "0/0/0"},
        {extensionObject("ns=3;i=297", ArgumentBody), BadNamespace, "0/0/0"},
        {extensionObject("i=885", ArgumentBody), BadParser, "0/0/0"},
        {"<ExtensionObject><TypeId><Identifier>i=297</Identifier></TypeId></ExtensionObject>", BadParser, "0/0/0"},
        {"<ExtensionObject><TypeId><Identifier>i=297</Identifier></TypeId><Body/></ExtensionObject>", BadParser,
         "0/0/0"},
        {"<ExtensionObject><Body>" + std::string(ArgumentBody) + "</Body></ExtensionObject>", BadParser, "0/0/0"},
        {"<ExtensionObject><TypeId><Identifier>i=297</Identifier></TypeId><Body>" + std::string(ArgumentBody) +
             "<Argument/></Body></ExtensionObject>",
         BadParser, "0/0/0"},
        {"<ListOfExtensionObject>" + extensionObject("i=885", range) + extensionObject("i=885", range) +
             "</ListOfExtensionObject>",
         Good, "884/1/2"},
        {"<ListOfExtensionObject>" + extensionObject("i=297", ArgumentBody) + extensionObject("i=885", range) +
             "</ListOfExtensionObject>",
         BadParser, "0/0/0"},
        {"<ListOfExtensionObject>" + extensionObject("ns=2;i=885", range) + "</ListOfExtensionObject>", BadParser,
         "0/0/0"},
        {"<ListOfExtensionObject>" + extensionObject("i=999", range) + "</ListOfExtensionObject>",
         ModelDesignerStatus_BadDataTypeUnsupported, "0/0/0"},
        {"<ListOfExtensionObject>" + extensionObject("i=885", range) + "<ExtensionObject/></ListOfExtensionObject>",
         BadParser, "0/0/0"},
        {"<ListOfExtensionObject/>", Good, "0/0/0"},
        {"<ListOfExtensionObject><Other/></ListOfExtensionObject>", BadParser, "0/0/0"},
        {"<ListOfVariant><Variant>" + extensionObject("i=885", range) + "</Variant></ListOfVariant>", Good,
         "24/1/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        VariantOutcome got = readVariant(c.xml);
        EXPECT_EQ(got.status, c.status);
        // For the failing rows this also proves that the value is empty, since each of them gives
        // "0/0/0".
        EXPECT_EQ(got.value.substr(0, c.value.size()), c.value) << got.value;
        if (c.status == Good) {
            EXPECT_EQ(got.at, "<After/>");
        }
    }
    // The record behind the value.
    Snippet s(extensionObject("i=297", ArgumentBody), TypesNs);
    ValueStruct value;
    ASSERT_EQ(P::parseVariantType(s.reader(), TheMap, &value), Good);
    // The cast rests on the id i=297, which made the reader store an Argument record. The pointer
    // leads into value, so value has to live as long as argument is used.
    const ArgumentStruct* argument = static_cast<const ArgumentStruct*>(value.getScalarRecord());
    ASSERT_NE(argument, nullptr);
    EXPECT_STREQ(argument->m_name, "SubscriptionId");
    EXPECT_EQ(argument->m_dataType.toString(), "i=7");
    EXPECT_EQ(argument->m_valueRank, 1);
    // The count is asserted before the second dimension is read through the pointer. The two
    // dimensions of the body are 0 and 4, so index 1 must give 4.
    ASSERT_EQ(argument->m_noOfArrayDimensions, 2u);
    EXPECT_EQ(argument->m_arrayDimensions[1], 4u);
    EXPECT_EQ(Translations(argument->m_description)["en"], "id");
}

TEST_F(Values, ExtensionObjectElementsEndOnTheirEndElement) {
    const std::string range = "<Range><Low>1</Low><High>2</High></Range>";
    Snippet one(extensionObject("i=885", range), TypesNs);
    ValueStruct value;
    // parseExtensionObject stops on the end tag, while the same element read through
    // parseVariantType leaves the reader behind it.
    EXPECT_EQ(P::parseExtensionObject(one.reader(), TheMap, &value), Good);
    EXPECT_EQ(one.at(), "</ExtensionObject>");
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeRange);
    Snippet list("<ListOfExtensionObject>" + extensionObject("i=885", range) + "</ListOfExtensionObject>", TypesNs);
    // The refusal has to come before the reader moves: the call below reads the same list with the
    // same reader into an empty value and must find it from its start.
    EXPECT_EQ(P::parseListOfExtensionObject(list.reader(), TheMap, &value), BadInvalid);  // not empty
    ValueStruct empty;
    EXPECT_EQ(P::parseListOfExtensionObject(list.reader(), TheMap, &empty), Good);
    EXPECT_EQ(list.at(), "</ListOfExtensionObject>");
    EXPECT_EQ(empty.getArrayLength(), 1);
    Snippet other("<Range/>", TypesNs);
    // The value still holds the Range of the first read. The wrong element makes the read fail,
    // and afterwards the value is empty and not left with the old Range.
    EXPECT_EQ(P::parseExtensionObject(other.reader(), TheMap, &value), BadParser);
    EXPECT_EQ(value.getDataType(), 0);
}

// A structure read through its element reader: status and whether the record stayed empty.
template <typename R>
std::pair<Status, bool> readStructure(Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, R*),
                                      void (*clear)(R*), const std::string& xml, bool (*isEmpty)(const R&)) {
    Snippet s(xml, TypesNs);
    R record;
    Status status = parse(s.reader(), TheMap, &record);
    // Emptiness is judged before clear runs, because afterwards every record would look empty and
    // a reader that leaves fields behind on failure would go unnoticed.
    bool empty = isEmpty(record);
    clear(&record);
    return {status, empty};
}

// Plain functions with the signature void(R*) that readStructure takes, one for each structure.
void clearArgument(ArgumentStruct* r) { QxArgumentClear(r); }
void clearEnumValueType(EnumValueTypeStruct* r) { QxEnumValueTypeClear(r); }
void clearRange(RangeStruct* r) { QxRangeClear(r); }
void clearEUInformation(EUInformationStruct* r) { QxEUInformationClear(r); }
// True if no field was set. A failed read has to leave a record like this, so a field added to the
// structure needs its test here too. A text id of 0 means that a localized text holds no text.
bool emptyArgument(const ArgumentStruct& r) {
    return r.m_name == nullptr && r.m_dataType.isNull_API() && r.m_valueRank == 0 && r.m_noOfArrayDimensions == 0 &&
           r.m_description.getTextId() == 0;
}
bool emptyEnumValueType(const EnumValueTypeStruct& r) {
    return r.m_value == 0 && r.m_displayName.getTextId() == 0 && r.m_description.getTextId() == 0;
}
bool emptyRange(const RangeStruct& r) { return r.m_low == 0 && r.m_high == 0; }
bool emptyEUInformation(const EUInformationStruct& r) {
    return r.m_namespaceUri == nullptr && r.m_unitId == 0 && r.m_displayName.getTextId() == 0;
}

TEST_F(Values, StructuresReadTheirFieldsInOrder) {
    struct Case {
        const char* structure;
        std::function<std::pair<Status, bool>(const std::string&)> read;
        std::string xml;
        Status status;
        bool empty;
    };
    // Binds the reader, the clearing function and the emptiness test of one structure, so the rows
    // below can treat structures of different types alike.
    auto argument = [](const std::string& xml) {
        return readStructure(&P::parseArgument, &clearArgument, xml, &emptyArgument);
    };
    auto enumValue = [](const std::string& xml) {
        return readStructure(&P::parseEnumValueType, &clearEnumValueType, xml, &emptyEnumValueType);
    };
    auto range = [](const std::string& xml) { return readStructure(&P::parseRange, &clearRange, xml, &emptyRange); };
    auto units = [](const std::string& xml) {
        return readStructure(&P::parseEUInformation, &clearEUInformation, xml, &emptyEUInformation);
    };
    // The last column says whether the record is empty after the read, and it is true for every
    // failing row. In "<Name>a</Name><Name>b</Name>" the first name has been stored when the
    // second fails, so the reader must take it back. Tags without content give Good and an empty
    // record, since each field is optional.
    const Case cases[] = {
        // One row per structure: filled, empty, out of order.
        {"Argument", argument, ArgumentBody, Good, false},
        {"Argument", argument, "<Argument/>", Good, true},
        {"Argument", argument, "<Argument></Argument>", Good, true},
        {"Argument", argument, "<Argument><Name/><DataType/><ValueRank/><ArrayDimensions/><Description/></Argument>",
         Good, true},
        {"Argument", argument,
         "<Argument><DataType><Identifier>i=7</Identifier></DataType><Name>a</Name></Argument>", BadParser, true},
        {"EnumValueType", enumValue,
         "<EnumValueType><Value>-3</Value><DisplayName><Text>x</Text></DisplayName></EnumValueType>", Good, false},
        {"EnumValueType", enumValue, "<EnumValueType/>", Good, true},
        {"EnumValueType", enumValue, "<EnumValueType><DisplayName/><Value>1</Value></EnumValueType>", BadParser, true},
        {"Range", range, "<Range><Low>-1.5</Low><High>2</High></Range>", Good, false},
        {"Range", range, "<Range/>", Good, true},
        {"Range", range, "<Range><High>2</High><Low>1</Low></Range>", BadParser, true},
        {"EUInformation", units,
         "<EUInformation><NamespaceUri>urn:u</NamespaceUri><UnitId>5</UnitId></EUInformation>", Good, false},
        {"EUInformation", units, "<EUInformation/>", Good, true},
        {"EUInformation", units, "<EUInformation><UnitId>5</UnitId><NamespaceUri>u</NamespaceUri></EUInformation>",
         BadParser, true},
        // Repeated, unknown and foreign fields; bad text; unmapped namespaces; a failing last field.
        {"Argument", argument, "<Argument><Name>a</Name><Name>b</Name></Argument>", BadParser, true},
        {"Argument", argument, "<Argument><Name>a</Name><Other/></Argument>", BadParser, true},
        {"Argument", argument, "<Argument><Name xmlns=\"urn:other\">a</Name></Argument>", BadParser, true},
        {"Argument", argument, "<Argument><Name>a</Name><ValueRank>x</ValueRank></Argument>", BadParser, true},
        {"Argument", argument,
         "<Argument><Name>a</Name><DataType><Identifier>ns=3;i=7</Identifier></DataType></Argument>", BadNamespace,
         true},
        {"Argument", argument,
         "<Argument><Name>a</Name><ArrayDimensions><UInt32>1</UInt32></ArrayDimensions>"
         "<Description><Text>a</Text><X/></Description></Argument>",
         BadParser, true},
        {"Argument", argument, "<Range/>", BadParser, true},
        {"Argument", argument, "<!--c--><Argument><!--c--><Name>a</Name><!--c--></Argument>", Good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::pair<Status, bool> got = c.read(c.xml);
        EXPECT_EQ(got.first, c.status) << c.structure;
        EXPECT_EQ(got.second, c.empty) << c.structure;
    }
    // An empty String field stays null; its text is copied as it stands.
    Snippet s("<Argument><Name></Name></Argument><Argument><Name> a </Name></Argument>", TypesNs);
    ArgumentStruct empty;
    // The snippet holds two Arguments in a row, both read with one reader.
    ASSERT_EQ(P::parseArgument(s.reader(), TheMap, &empty), Good);
    // A String field with no text stays null, while the String element on its own gives an empty
    // text, as the edge cases above show.
    EXPECT_EQ(empty.m_name, nullptr);
    // The first read stopped on its end tag, so the reader has to be moved on to the second
    // Argument by hand.
    UaParserSupport::consumeXmlNode(s.reader());
    ArgumentStruct blank;
    ASSERT_EQ(P::parseArgument(s.reader(), TheMap, &blank), Good);
    EXPECT_STREQ(blank.m_name, " a ");
    QxArgumentClear(&blank);
}

// Four reads for each structure: all listed fields, an empty tag, the wrong order, and a list of a
// filled and an empty body. Reading through the ExtensionObject checks at the same time that each
// XML encoding id leads to its structure and its data type.
TEST_F(Values, EveryGeneratedStructureFilledEmptyAndOutOfOrder) {
    struct Case {
        const char* typeId;
        const char* structure;
        std::string fields;      // every field, in order
        std::string swapped;     // the first two fields swapped
        // The type number expected in front of the first slash. In most rows it is one below the
        // encoding id, but not in all (i=7616 gives 7594), so it is written out and not computed.
        const char* dataType;
    } cases[] = {
        {"i=297", "Argument", "<Name>n</Name><DataType><Identifier>i=7</Identifier></DataType><ValueRank>-1</ValueRank>"
         "<ArrayDimensions/><Description/>", "<DataType/><Name>n</Name>", "296"},
        {"i=7616", "EnumValueType", "<Value>1</Value><DisplayName><Text>a</Text></DisplayName><Description/>",
         "<DisplayName/><Value>1</Value>", "7594"},
        {"i=885", "Range", "<Low>1</Low><High>2</High>", "<High>2</High><Low>1</Low>", "884"},
        {"i=888", "EUInformation", "<NamespaceUri>u</NamespaceUri><UnitId>1</UnitId><DisplayName/><Description/>",
         "<UnitId>1</UnitId><NamespaceUri>u</NamespaceUri>", "887"},
        {"i=309", "ApplicationDescription",
         "<ApplicationUri>a</ApplicationUri><ProductUri>p</ProductUri><ApplicationName><Text>n</Text></ApplicationName>"
         "<ApplicationType>Client_1</ApplicationType><GatewayServerUri/><DiscoveryProfileUri/>"
         "<DiscoveryUrls><String>opc.tcp://x</String></DiscoveryUrls>",
         "<ProductUri>p</ProductUri><ApplicationUri>a</ApplicationUri>", "308"},
        {"i=345", "SignedSoftwareCertificate", "<CertificateData>YQ==</CertificateData><Signature>Yg==</Signature>",
         "<Signature>Yg==</Signature><CertificateData>YQ==</CertificateData>", "344"},
        {"i=519", "ReferenceDescription",
         "<ReferenceTypeId><Identifier>i=47</Identifier></ReferenceTypeId><IsForward>true</IsForward>"
         "<NodeId><Identifier>ns=2;i=1</Identifier></NodeId><BrowseName><Name>b</Name></BrowseName>"
         "<DisplayName/><NodeClass>Variable_2</NodeClass><TypeDefinition/>",
         "<IsForward>true</IsForward><ReferenceTypeId/>", "518"},
        {"i=339", "BuildInfo", "<ProductUri>p</ProductUri><ManufacturerName>m</ManufacturerName><ProductName/>"
         "<SoftwareVersion/><BuildNumber/><BuildDate>2020-01-01T00:00:00Z</BuildDate>",
         "<ManufacturerName>m</ManufacturerName><ProductUri>p</ProductUri>", "338"},
        {"i=863", "ServerStatusDataType",
         "<StartTime>2020-01-01T00:00:00Z</StartTime><CurrentTime/><State>Running_0</State>"
         "<BuildInfo><ProductUri>p</ProductUri></BuildInfo><SecondsTillShutdown>3</SecondsTillShutdown>"
         "<ShutdownReason/>",
         "<CurrentTime/><StartTime/>", "862"},
        {"i=872", "ServiceCounterDataType", "<TotalCount>3</TotalCount><ErrorCount>1</ErrorCount>",
         "<ErrorCount>1</ErrorCount><TotalCount>3</TotalCount>", "871"},
        {"i=878", "ModelChangeStructureDataType",
         "<Affected><Identifier>i=1</Identifier></Affected><AffectedType/><Verb>1</Verb>",
         "<AffectedType/><Affected/>", "877"},
        {"i=898", "SemanticChangeStructureDataType", "<Affected><Identifier>i=1</Identifier></Affected><AffectedType/>",
         "<AffectedType/><Affected/>", "897"},
        {"i=860", "ServerDiagnosticsSummaryDataType", "<ServerViewCount>1</ServerViewCount>"
         "<RejectedRequestsCount>2</RejectedRequestsCount>",
         "<CurrentSessionCount>1</CurrentSessionCount><ServerViewCount>1</ServerViewCount>", "859"},
        {"i=869", "SessionSecurityDiagnosticsDataType",
         "<SessionId><Identifier>ns=2;i=9</Identifier></SessionId><ClientUserIdOfSession>u</ClientUserIdOfSession>"
         "<ClientUserIdHistory><String>u</String><String>v</String></ClientUserIdHistory>"
         "<SecurityMode>SignAndEncrypt_3</SecurityMode><ClientCertificate>YQ==</ClientCertificate>",
         "<ClientUserIdOfSession>u</ClientUserIdOfSession><SessionId/>", "868"},
        {"i=866", "SessionDiagnosticsDataType",
         "<SessionId/><SessionName>s</SessionName><ClientDescription><ApplicationUri>a</ApplicationUri>"
         "</ClientDescription><LocaleIds><String>en</String></LocaleIds><TotalRequestCount><TotalCount>4</TotalCount>"
         "</TotalRequestCount><UnregisterNodesCount><ErrorCount>1</ErrorCount></UnregisterNodesCount>",
         "<SessionName>s</SessionName><SessionId/>", "865"},
        {"i=875", "SubscriptionDiagnosticsDataType",
         "<SubscriptionId>3</SubscriptionId><PublishingEnabled>true</PublishingEnabled>"
         "<EventQueueOverflowCount>5</EventQueueOverflowCount>",
         "<SubscriptionId>3</SubscriptionId><SessionId/>", "874"},
        {"i=320", "AnonymousIdentityToken", "<PolicyId>anonymous</PolicyId>", "<X/><PolicyId>a</PolicyId>", "319"},
        {"i=323", "UserNameIdentityToken",
         "<PolicyId>p</PolicyId><UserName>u</UserName><Password>YQ==</Password><EncryptionAlgorithm/>",
         "<UserName>u</UserName><PolicyId>p</PolicyId>", "322"},
        {"i=326", "X509IdentityToken", "<PolicyId>p</PolicyId><CertificateData>YQ==</CertificateData>",
         "<CertificateData>YQ==</CertificateData><PolicyId>p</PolicyId>", "325"},
        {"i=939", "IssuedIdentityToken", "<PolicyId>p</PolicyId><TokenData>YQ==</TokenData><EncryptionAlgorithm/>",
         "<TokenData>YQ==</TokenData><PolicyId>p</PolicyId>", "938"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        const std::string open = std::string("<") + c.structure + ">";
        const std::string close = std::string("</") + c.structure + ">";
        VariantOutcome filled = readVariant(extensionObject(c.typeId, open + c.fields + close));
        EXPECT_EQ(filled.status, Good);
        // The 4 stands for the characters of "/0/0": for "296" the first 3 + 4 = 7 characters are
        // compared with "296/0/0", and the text form behind them is left open.
        EXPECT_EQ(filled.value.substr(0, std::strlen(c.dataType) + 4), std::string(c.dataType) + "/0/0");
        VariantOutcome empty = readVariant(extensionObject(c.typeId, std::string("<") + c.structure + "/>"));
        EXPECT_EQ(empty.status, Good);
        // A single field out of place fails the read with a parser error and leaves the null
        // value. A structure with one field can't be swapped, so its row puts an unknown element
        // in front instead.
        VariantOutcome swapped = readVariant(extensionObject(c.typeId, open + c.swapped + close));
        EXPECT_EQ(swapped.status, BadParser);
        EXPECT_EQ(swapped.value.substr(0, 5), "0/0/0");
        VariantOutcome list = readVariant("<ListOfExtensionObject>" + extensionObject(c.typeId, open + c.fields + close) +
                                          extensionObject(c.typeId, open + close) + "</ListOfExtensionObject>");
        EXPECT_EQ(list.status, Good);
        // The kind is now 1 and the length 2: the body without fields counts as an item, since it
        // has the same type as the filled one.
        EXPECT_EQ(list.value.substr(0, std::strlen(c.dataType) + 4), std::string(c.dataType) + "/1/2");
    }
    // A nested structure's field and the enumeration stored in the record.
    Snippet s(extensionObject("i=863", "<ServerStatusDataType><State>Shutdown_4</State><BuildInfo><ProductName>x"
                                       "</ProductName></BuildInfo></ServerStatusDataType>"),
              TypesNs);
    ValueStruct value;
    ASSERT_EQ(P::parseVariantType(s.reader(), TheMap, &value), Good);
    // i=863 makes the reader store a ServerStatusDataType record, which is what allows the cast.
    // The text Shutdown_4 is held as its number, and the nested BuildInfo lies inside the record
    // itself.
    const ServerStatusDataTypeStruct* status = static_cast<const ServerStatusDataTypeStruct*>(value.getScalarRecord());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->m_state, 4);
    EXPECT_STREQ(status->m_buildInfo.m_productName, "x");
    // A failure in the last field of a session's diagnostics empties the whole record.
    Snippet session("<SessionDiagnosticsDataType><SessionName>s</SessionName><ClientDescription><ApplicationUri>a"
                    "</ApplicationUri></ClientDescription><LocaleIds><String>en</String></LocaleIds>"
                    "<UnregisterNodesCount><ErrorCount>x</ErrorCount></UnregisterNodesCount>"
                    "</SessionDiagnosticsDataType>",
                    TypesNs);
    // The failing field comes after a string, a nested structure and an array have been filled, so
    // the reader has three kinds of memory to give back.
    SessionDiagnosticsDataTypeStruct diagnostics;
    EXPECT_EQ(P::parseSessionDiagnosticsDataType(session.reader(), TheMap, &diagnostics), BadParser);
    EXPECT_EQ(diagnostics.m_sessionName, nullptr);
    EXPECT_EQ(diagnostics.m_clientDescription.m_applicationUri, nullptr);
    // The count and the pointer are checked together, because clearing code that walks the array
    // by its count needs both to be reset.
    EXPECT_EQ(diagnostics.m_noOfLocaleIds, 0u);
    EXPECT_EQ(diagnostics.m_localeIds, nullptr);
    // An identity token is held with its kind.
    Snippet token(extensionObject("i=320", "<AnonymousIdentityToken><PolicyId>a</PolicyId></AnonymousIdentityToken>"),
                  TypesNs);
    ValueStruct anonymous;
    ASSERT_EQ(P::parseVariantType(token.reader(), TheMap, &anonymous), Good);
    // Identity tokens are kept in one common record with a type field, not in a record of their
    // own for each token. The anonymous token has the number 0 there.
    const UserIdentityTokenStruct* held = static_cast<const UserIdentityTokenStruct*>(anonymous.getScalarRecord());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(static_cast<unsigned int>(held->m_type), 0u);
}

TEST_F(Values, PathAndOperandStructures) {
    Snippet path("<RelativePath><Elements><RelativePathElement><ReferenceTypeId><Identifier>i=33</Identifier>"
                 "</ReferenceTypeId><IsInverse>true</IsInverse><IncludeSubtypes>1</IncludeSubtypes>"
                 "<TargetName><NamespaceIndex>2</NamespaceIndex><Name>Pump</Name></TargetName></RelativePathElement>"
                 "<RelativePathElement/></Elements></RelativePath>",
                 TypesNs);
    RelativePathStruct relative;
    // The second element is an empty tag and still counts, so two elements are expected, the
    // second one without a name.
    ASSERT_EQ(P::parseRelativePath(path.reader(), TheMap, &relative), Good);
    EXPECT_EQ(path.at(), "</RelativePath>");
    ASSERT_EQ(relative.m_noOfElements, 2u);
    EXPECT_EQ(relative.m_elements[0].m_referenceTypeId.toString(), "i=33");
    EXPECT_EQ(relative.m_elements[0].m_isInverse, 1);
    // IsInverse is written as "true" and IncludeSubtypes as "1"; both forms of a Boolean must
    // arrive as 1.
    EXPECT_EQ(relative.m_elements[0].m_includeSubtypes, 1);
    // The namespace map reaches down to fields of nested structures: index 2 in the document is 5
    // in the target name.
    EXPECT_EQ(show(relative.m_elements[0].m_targetName), "5:Pump");
    EXPECT_EQ(relative.m_elements[1].m_targetName.getName(), nullptr);
    QxRelativePathClear(&relative);

    Snippet attribute("<AttributeOperand><NodeId><Identifier>ns=2;i=1</Identifier></NodeId><Alias>a</Alias>"
                      "<BrowsePath><Elements><RelativePathElement><IsInverse>false</IsInverse></RelativePathElement>"
                      "</Elements></BrowsePath><AttributeId>13</AttributeId><IndexRange>1:2</IndexRange>"
                      "</AttributeOperand>",
                      TypesNs);
    AttributeOperandStruct operand;
    // The BrowsePath of this operand is a RelativePath with Elements inside, while the one of the
    // SimpleAttributeOperand below is a bare list of qualified names. The index range is read from
    // its text into ranges.
    ASSERT_EQ(P::parseAttributeOperand(attribute.reader(), TheMap, &operand), Good);
    EXPECT_EQ(operand.m_nodeId.toString(), "ns=5;i=1");
    EXPECT_STREQ(operand.m_alias, "a");
    EXPECT_EQ(operand.m_browsePath.m_noOfElements, 1u);
    EXPECT_EQ(operand.m_attributeId, 13u);
    EXPECT_EQ(show(operand.m_indexRange), "(1:2)");
    QxAttributeOperandClear(&operand);

    Snippet simple("<SimpleAttributeOperand><TypeDefinitionId><Identifier>i=2041</Identifier></TypeDefinitionId>"
                   "<BrowsePath><QualifiedName><Name>Severity</Name></QualifiedName></BrowsePath>"
                   "<AttributeId>13</AttributeId></SimpleAttributeOperand>",
                   TypesNs);
    SimpleAttributeOperandStruct clause;
    // The Value rank fields aside, only the fields present in the text are set; the list in
    // BrowsePath has one item, whose name is read without an index.
    ASSERT_EQ(P::parseSimpleAttributeOperand(simple.reader(), TheMap, &clause), Good);
    ASSERT_EQ(clause.m_noOfBrowsePath, 1u);
    EXPECT_STREQ(clause.m_browsePath[0].getName(), "Severity");
    QxSimpleAttributeOperandClear(&clause);

    struct Case {
        std::string xml;
        Status status;
    } failing[] = {
        {"<ElementOperand><Index>x</Index></ElementOperand>", BadParser},
        {"<RelativePathElement><IsInverse>true</IsInverse><ReferenceTypeId/></RelativePathElement>", BadParser},
        {"<AttributeOperand><Alias>a</Alias><NodeId/></AttributeOperand>", BadParser},
        {"<AttributeOperand><IndexRange>3:1</IndexRange></AttributeOperand>", BadParser},
        {"<SimpleAttributeOperand><BrowsePath><QualifiedName><NamespaceIndex>3</NamespaceIndex></QualifiedName>"
         "</BrowsePath></SimpleAttributeOperand>",
         BadNamespace},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.xml);
        Snippet s(c.xml, TypesNs);
        // Takes the name of the outer element: in "<ElementOperand><Index>" the first ">" is at
        // position 15, so 14 characters from position 1 on give "ElementOperand". This works as
        // long as the outer tags carry no attributes.
        std::string name = c.xml.substr(1, c.xml.find('>') - 1);
        Status status = Good;
        // Each record type needs its own variable and reader, so the name chooses the branch, and
        // the last one serves the SimpleAttributeOperand. A new row with another element needs a
        // branch of its own.
        if (name == "ElementOperand") {
            ElementOperandStruct r;
            status = P::parseElementOperand(s.reader(), TheMap, &r);
        } else if (name == "RelativePathElement") {
            RelativePathElementStruct r;
            status = P::parseRelativePathElement(s.reader(), TheMap, &r);
            EXPECT_TRUE(r.m_referenceTypeId.isNull_API());
            // IsInverse had been read as true when the ReferenceTypeId behind it broke the order.
            // The 0 shows that the reader took it back.
            EXPECT_EQ(r.m_isInverse, 0);
        } else if (name == "AttributeOperand") {
            AttributeOperandStruct r;
            status = P::parseAttributeOperand(s.reader(), TheMap, &r);
            // In the first of the two rows the alias "a" had been stored before the NodeId came
            // out of order, so null here means it was released.
            EXPECT_EQ(r.m_alias, nullptr);
        } else {
            SimpleAttributeOperandStruct r;
            status = P::parseSimpleAttributeOperand(s.reader(), TheMap, &r);
            EXPECT_EQ(r.m_noOfBrowsePath, 0u);
        }
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(Values, ContentFilterElementsAndTheirOperands) {
    // The four operand kinds, each wrapped with its own XML encoding id, ready to be joined in
    // different orders below.
    const std::string element = extensionObject("i=593", "<ElementOperand><Index>1</Index></ElementOperand>");
    const std::string literal = extensionObject("i=596", "<LiteralOperand><Value><Int32>5</Int32></Value></LiteralOperand>");
    const std::string attribute = extensionObject("i=599", "<AttributeOperand><Alias>a</Alias></AttributeOperand>");
    const std::string simple = extensionObject("i=602", "<SimpleAttributeOperand><AttributeId>13</AttributeId>"
                                                        "</SimpleAttributeOperand>");
    struct Case {
        std::string operands;
        Status status;
        // The kinds expected in document order: 1 for a literal, 2 for an element, 3 for an
        // attribute and 4 for a simple attribute operand. A failing row expects none, even if its
        // first operand was good.
        std::vector<unsigned int> kinds;
    } cases[] = {
        {element + literal, Good, {2, 1}},
        {attribute + simple, Good, {3, 4}},
        {"", Good, {}},
        {extensionObject("i=595", "<LiteralOperand/>"), ModelDesignerStatus_BadDataTypeUnsupported, {}},
        {element + extensionObject("ns=2;i=593", "<ElementOperand/>"), BadParser, {}},
        {element + "<ExtensionObject/>", BadParser, {}},
        {extensionObject("i=593", "<LiteralOperand/>"), BadParser, {}},
        {extensionObject("i=596", "<LiteralOperand><Value><DataValue/></Value></LiteralOperand>"), BadParser, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operands);
        Snippet s("<ContentFilterElement><FilterOperator>Equals_0</FilterOperator><FilterOperands>" + c.operands +
                      "</FilterOperands></ContentFilterElement>",
                  TypesNs);
        ContentFilterElementStruct filter;
        EXPECT_EQ(P::parseContentFilterElement(s.reader(), TheMap, &filter), c.status);
        // Collecting the kinds into a vector compares number and order in one step, and an element
        // without operands gives an empty vector.
        std::vector<unsigned int> kinds;
        for (unsigned int i = 0; i < filter.m_noOfFilterOperands; ++i) {
            kinds.push_back(static_cast<unsigned int>(filter.m_filterOperands[i].getKind()));
        }
        EXPECT_EQ(kinds, c.kinds);
        if (c.status == Good) {
            EXPECT_EQ(s.at(), "</ContentFilterElement>");
            EXPECT_EQ(filter.m_filterOperator, 0);
        } else {
            EXPECT_EQ(filter.m_filterOperands, nullptr);
        }
        // Runs for failed reads as well; by then the count is expected to be 0 and the pointer
        // null.
        QxContentFilterElementClear(&filter);
    }
    Snippet op("<ContentFilterElement><FilterOperator>InList_9</FilterOperator><FilterOperands/>"
               "</ContentFilterElement>",
               TypesNs);
    ContentFilterElementStruct inList;
    // An operator without operands is accepted by the reader. The operator InList_9 is used
    // because Equals_0 could not be told from a field that was never set.
    EXPECT_EQ(P::parseContentFilterElement(op.reader(), TheMap, &inList), Good);
    EXPECT_EQ(inList.m_filterOperator, 9);
    // An EventFilter as a node's value: select clauses and a where clause of elements.
    VariantOutcome eventFilter = readVariant(extensionObject(
        "i=726", "<EventFilter><SelectClauses><SimpleAttributeOperand><AttributeId>13</AttributeId>"
                 "</SimpleAttributeOperand></SelectClauses><WhereClause><Elements><ContentFilterElement>"
                 "<FilterOperator>OfType_14</FilterOperator><FilterOperands>" + literal +
                 "</FilterOperands></ContentFilterElement></Elements></WhereClause></EventFilter>"));
    // The filter nests a list of operands inside an element, a list and the where clause, and the
    // literal operand holds a Variant in turn, so this one read goes through most of the structure
    // readers above.
    EXPECT_EQ(eventFilter.status, Good);
    EXPECT_EQ(eventFilter.value.substr(0, 8), "725/0/0 ");
}

TEST_F(Values, DataValues) {
    Snippet s("<DataValue><Value><Double>2.5</Double></Value><StatusCode><Code>2147483648</Code></StatusCode>"
              "<SourceTimestamp>1601-01-01T00:00:00.001Z</SourceTimestamp><SourcePicoseconds>7</SourcePicoseconds>"
              "<ServerPicoseconds>9</ServerPicoseconds></DataValue>",
              TypesNs);
    DataValueStruct value;
    // ServerTimestamp is missing between the two picosecond fields. Fields may be left out as long
    // as the remaining ones keep their order.
    ASSERT_EQ(P::parseDataValue(s.reader(), TheMap, &value), Good);
    EXPECT_EQ(s.at(), "</DataValue>");
    EXPECT_EQ(value.m_value.getDouble(), 2.5);
    // Compared as unsigned because the code has its top bit set: 2147483648 is 0x80000000.
    EXPECT_EQ(static_cast<unsigned int>(value.m_statusCode), 0x80000000u);
    EXPECT_EQ(value.m_sourceTimestamp.getValue(), 10000u);
    EXPECT_EQ(value.m_sourcePicoseconds, 7);
    EXPECT_EQ(value.m_serverPicoseconds, 9);
    QxDataValueClear(&value);
    for (const char* bad : {"<DataValue><StatusCode/><Value><Int32>1</Int32></Value></DataValue>",
                            "<DataValue><Value><Int32>1</Int32></Value><SourcePicoseconds>x</SourcePicoseconds>"
                            "</DataValue>",
                            "<DataValue><Value><DataValue/></Value></DataValue>"}) {
        SCOPED_TRACE(bad);
        Snippet b(bad, TypesNs);
        DataValueStruct failed;
        EXPECT_EQ(P::parseDataValue(b.reader(), TheMap, &failed), BadParser);
        // In the second text the Int32 had been read before the picoseconds failed, so the null
        // type shows that the value was given back.
        EXPECT_EQ(failed.m_value.getDataType(), 0);
    }
    Snippet list("<ListOfDataValue><DataValue/><DataValue><Value><Int32>3</Int32></Value></DataValue></ListOfDataValue>",
                 TypesNs);
    DataValueStruct* items = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(P::parseListOfDataValue(list.reader(), TheMap, &items, &count), Good);
    ASSERT_EQ(count, 2u);
    // The empty DataValue in front keeps its place, so the value 3 is found at index 1.
    EXPECT_EQ(items[1].m_value.getInt32(), 3);
    for (unsigned int i = 0; i < count; ++i) QxDataValueClear(&items[i]);
    QxFreeMemory(items);
}

// ---- the standard file's values ---------------------------------------------------

/* The binary encoding of a value (its type and kind given apart, a counted
 * array), and the value decoded from it; the stack's own codec. */
class BinaryCodec {
public:
    // The encoder, the decoder and the message context are made once and used for every value;
    // each encode and decode opens its own instance on them.
    BinaryCodec() {
        OpcUa_BinaryEncoder_Create(&m_encoder);
        OpcUa_BinaryDecoder_Create(&m_decoder);
        OpcUa_MessageContext_Initialize(&m_context);
    }
    ~BinaryCodec() {
        OpcUa_Encoder_Delete(&m_encoder);
        OpcUa_Decoder_Delete(&m_decoder);
        OpcUa_MessageContext_Clear(&m_context);
    }
    // The destructor deletes the encoder and the decoder, so a copy would delete them a second
    // time.
    BinaryCodec(const BinaryCodec&) = delete;
    BinaryCodec& operator=(const BinaryCodec&) = delete;

    // Writes into a memory stream and returns the bytes. The result of the encoding goes to
    // status, and the bytes written so far are returned in either case, so the caller has to check
    // the status as well.
    std::string encode(const ValueStruct& value, unsigned int* status) {
        OpcUa_OutputStream* stream = nullptr;
        OpcUa_MemoryStream_CreateWriteable(64, 0, &stream);
        OpcUa_Handle instance = nullptr;
        m_encoder->Open(m_encoder, stream, &m_context, &instance);
        *status = static_cast<unsigned int>(value.encode(static_cast<OpcUa_Encoder*>(instance), {}, 0xFFFFFFFFu));
        // The encoder is closed before its stream, and the buffer is fetched after both.
        m_encoder->Close(m_encoder, &instance);
        OpcUa_Stream_Close(stream);
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 size = 0;
        OpcUa_MemoryStream_GetBuffer(stream, &data, &size);
        // The length of the result is the position behind the last byte written, not the size
        // reported with the buffer.
        OpcUa_UInt32 position = 0;
        OpcUa_Stream_GetPosition(stream, &position);
        // The bytes are copied out here because the buffer goes away with the stream in the next
        // step.
        std::string bytes(reinterpret_cast<const char*>(data), position);
        OpcUa_Stream_Delete(&stream);
        return bytes;
    }
    // The bytes carry neither type nor array kind, so the caller passes both, taken from the value
    // that was encoded.
    unsigned int decode(const std::string& bytes, unsigned short type, unsigned char kind, ValueStruct* value) {
        std::string copy = bytes + '\0';  // never an empty block
        OpcUa_InputStream* stream = nullptr;
        // The stream reads straight from copy, which therefore has to stay alive until the stream
        // is deleted. Its length is that of bytes, so the added zero byte is never part of the
        // input.
        OpcUa_MemoryStream_CreateReadable(reinterpret_cast<OpcUa_Byte*>(&copy[0]),
                                          static_cast<OpcUa_UInt32>(bytes.size()), &stream);
        OpcUa_Handle instance = nullptr;
        m_decoder->Open(m_decoder, stream, &m_context, &instance);
        unsigned int status = static_cast<unsigned int>(value->decode(
            static_cast<OpcUa_Decoder*>(instance), static_cast<tagEnumDataTypeId>(type), kind, 0xFFFFFFFFu));
        m_decoder->Close(m_decoder, &instance);
        OpcUa_Stream_Delete(&stream);
        return status;
    }

private:
    OpcUa_Encoder* m_encoder = nullptr;
    OpcUa_Decoder* m_decoder = nullptr;
    OpcUa_MessageContext m_context;
};

// Walks the whole standard file with one reader and gives each Value of it to the Variant reader.
// It checks the binary round trip of every value, and then the totals and two hand-written
// examples, so neither a skipped value nor a wrong field goes unnoticed.
TEST_F(Values, EveryValueOfTheStandardFileReads) {
    const std::string path = std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";
    // XML_PARSE_NOBLANKS drops the blank nodes between elements, so a step into Value doesn't end
    // on indentation. XML_PARSE_NONET keeps the parser off the network.
    xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    ASSERT_NE(reader, nullptr);
    // The map is empty because the standard file is read without any namespace to translate; an id
    // with an index would fail the read.
    const NamespaceMap none;
    BinaryCodec codec;
    unsigned int encoded = 0;
    unsigned int values = 0;
    unsigned int arguments = 0;
    unsigned int enumValues = 0;
    std::string currentNode;
    std::map<std::string, std::vector<std::string>> chosen;  // NodeId -> "name type rank dims" of each argument
    const std::set<std::string> watched{"i=11493", "i=11494", "i=2128", "i=11615"};
    int read = xmlTextReaderRead(reader);
    // xmlTextReaderRead gives 1 for a node, 0 at the end and -1 for an error, so the loop also
    // ends on a malformed file. The check after the loop tells these two apart.
    while (read == 1) {
        const xmlChar* local = xmlTextReaderConstLocalName(reader);
        const std::string name = local == nullptr ? "" : reinterpret_cast<const char*>(local);
        // Node type 1 is a start tag. The id is remembered because the Value comes later as a
        // descendant, and the messages below name the variable by it.
        if (xmlTextReaderNodeType(reader) == 1 && name == "UAVariable") {
            xmlChar* id = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("NodeId"));
            currentNode = id == nullptr ? "" : reinterpret_cast<const char*>(id);
            xmlFree(id);
        }
        // An empty Value tag has no element inside to read, so it is left out and not counted.
        if (xmlTextReaderNodeType(reader) == 1 && name == "Value" && xmlTextReaderIsEmptyElement(reader) == 0) {
            // Steps from the Value tag onto the element inside it, where parseVariantType expects
            // the reader.
            ASSERT_EQ(UaParserSupport::consumeXmlNode(reader), Good);
            ValueStruct value;
            ASSERT_EQ(P::parseVariantType(reader, none, &value), Good) << currentNode;
            ++values;
            // A value may read as Good and still be null, such as an empty ExtensionObject; it has
            // no type to decode with, so it takes no part in the round trip.
            if (value.getDataType() != 0) {
                // Encodes with the binary encoder and decodes back to a value that encodes the same.
                unsigned int status = 0;
                const std::string bytes = codec.encode(value, &status);
                EXPECT_EQ(status, 0u) << currentNode;
                ValueStruct back;
                EXPECT_EQ(codec.decode(bytes, value.getDataType(), value.getArrayType(), &back), 0u) << currentNode;
                // The records are compared through their bytes: the value is encoded, the bytes
                // are decoded into back, and encoding back must give the same bytes. That saves a
                // field by field comparison for each structure.
                EXPECT_EQ(codec.encode(back, &status), bytes) << currentNode;
                ++encoded;
            }
            if (value.getDataType() == ValueStruct::DataTypeArgument) {
                // The elements are untyped, and the data type checked above is what allows the
                // cast. For a value that isn't an array the length is 0 and the loop does nothing.
                const ArgumentStruct* items = static_cast<const ArgumentStruct*>(value.getElements());
                for (int i = 0; i < value.getArrayLength(); ++i) {
                    ++arguments;
                    // The argument has been counted already; the watched nodes only limit which
                    // ones are written out as text.
                    if (!watched.count(currentNode)) continue;
                    std::string dims;
                    for (unsigned int d = 0; d < items[i].m_noOfArrayDimensions; ++d) {
                        dims += std::to_string(items[i].m_arrayDimensions[d]) + ",";
                    }
                    // Puts name, type, rank and dimensions into one line, with a comma behind each
                    // dimension. A scalar UInt32 gives "SubscriptionId i=7 -1 " with nothing after
                    // the last blank, and an array gives "ServerHandles i=7 1 0,".
                    chosen[currentNode].push_back(std::string(items[i].m_name) + " " + items[i].m_dataType.toString() +
                                                  " " + std::to_string(items[i].m_valueRank) + " " + dims);
                }
            }
            if (value.getDataType() == ValueStruct::DataTypeEnumValueType) enumValues += value.getArrayLength();
            // Keeps the loop running without another read. The Variant reader has already moved to
            // the following node, and reading again here would skip it.
            read = 1;
            continue;  // the reader stands after the value element already
        }
        read = xmlTextReaderRead(reader);
    }
    xmlFreeTextReader(reader);
    // 0 means that the end of the file was reached; a parse error would have left -1.
    EXPECT_EQ(read, 0);
    // Lower bounds that guard against a loop that finds few or no values and would then pass
    // without having checked anything.
    EXPECT_GT(values, 300u);
    EXPECT_GT(encoded, 300u);
    // As many as the file holds ExtensionObjects of each TypeId (i=297, i=7616).
    EXPECT_EQ(arguments, 288u);
    EXPECT_EQ(enumValues, 85u);
    // Written by hand from the file.
    EXPECT_EQ(chosen["i=11493"], (std::vector<std::string>{"SubscriptionId i=7 -1 "}));
    EXPECT_EQ(chosen["i=11494"], (std::vector<std::string>{"ServerHandles i=7 1 0,", "ClientHandles i=7 1 0,"}));
}

}  // namespace nodeset2_values_test
