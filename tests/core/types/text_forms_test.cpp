/* The one-line text forms of values and of the diagnostics and status
 * records: exact texts, the 128-character cuts and the fixed separators. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/filterstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/rangestruct.h"
#include "core/types/textlist.h"
#include "core/types/timezonestruct.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace text_forms_test {

namespace {

// The tests here fill a value or record, call toString and compare the result. Texts are compared
// whole where the content is fixed, and by start, tail or fragment where a part such as a date is
// left open. The base fixture comes from the counting allocator, so the allocations made while
// building and printing are tracked as well.
class TextForms : public CountingAllocator::Fixture {};

// One row of the table: build receives a fresh empty value and text is the complete expected
// output. The name is printed when a comparison fails.
struct ValueCase {
    const char* name;
    std::function<void(ValueStruct&)> build;
    const char* text;
};

// The general form is a leading space, "Value(", the type name, ") = ", the content and a
// semicolon. Simple arrays put a slash after each element including the last, so {true, false}
// reads True/False/ before the semicolon.
TEST_F(TextForms, ValuesTable) {
    const std::vector<ValueCase> cases = {
        {"Int32", [](ValueStruct& v) { v.setInt32(5); }, " Value(Int32) = 5;"},
        {"Null", [](ValueStruct&) {}, " Value(Null) = <empty>;"},
        {"Boolean array",
         [](ValueStruct& v) {
             const bool e[] = {true, false};
             v.setBooleanArray(e, 2);
         },
         " Value(BooleanArray) = True/False/;"},
        {"UInt16 matrix",
         [](ValueStruct& v) {
             const unsigned short e[] = {1, 2, 3, 4};
             const unsigned int d[] = {2, 2};
             // The second argument counts dimensions, not elements. The element count follows from
             // the lengths, 2 * 2 = 4, so e must hold four entries. The lengths are printed first
             // as [2][2], then the elements in flat order.
             v.setUInt16Matrix(e, 2, d);
         },
         " Value(UInt16Matrix) = [2][2]: 1/2/3/4/;"},
        {"SByte array",
         [](ValueStruct& v) {
             // Signed bytes must come out as numbers; streaming them as characters would give
             // unprintable output instead of -1/2/.
             const signed char e[] = {-1, 2};
             v.setInt8Array(e, 2);
         },
         " Value(Int8Array) = -1/2/;"},
        {"Byte", [](ValueStruct& v) { v.setUInt8(200); }, " Value(UInt8) = 200;"},
        {"Int64", [](ValueStruct& v) { v.setInt64(-5000000000LL); }, " Value(Int64) = -5000000000;"},
        {"UInt64", [](ValueStruct& v) { v.setUInt64(18446744073709551615ULL); },
         " Value(UInt64) = 18446744073709551615;"},
        {"StatusCode bad", [](ValueStruct& v) { v.setStatusCode(QxStatus(0x80740000u)); },
         " Value(StatusCode) = 80740000;"},
        {"StatusCode good", [](ValueStruct& v) { v.setStatusCode(QxStatus(0)); }, " Value(StatusCode) = 0;"},
        {"String array with a null text",
         [](ValueStruct& v) {
             // A null entry prints no characters but keeps its slash, so three entries still give
             // three slashes: a//b/.
             const char* e[] = {"a", nullptr, "b"};
             v.setStringArray(e, 3);
         },
         " Value(StringArray) = a//b/;"},
        {"String array without elements", [](ValueStruct& v) { v.setStringArray(nullptr, 0); },
         " Value(StringArray) = ;"},
        {"String without text", [](ValueStruct& v) { v.setString(nullptr); }, " Value(String) = ;"},
        {"Double", [](ValueStruct& v) { v.setDouble(1234567.0); }, " Value(Double) = 1.23457e+06;"},
        {"Float", [](ValueStruct& v) { v.setFloat(0.25f); }, " Value(Float) = 0.25;"},
        {"Duration",
         [](ValueStruct& v) {
             v.setDouble(1.5);
             // The retyping needs a stored Double to work on, so setDouble comes first. The text
             // still says Double, because a Duration scalar is named after its storage.
             v.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);
         },
         " Value(Double) = 1.5;"},
        {"DataValue",
         [](ValueStruct& v) {
             DataValueStruct d;
             d.m_value.setInt32(7);
             // The inner value brings its own leading space and semicolon, which explains the two
             // spaces after the equals sign and the doubled semicolon at the end.
             v.setDataValue(d);
         },
         " Value(DataValue) =  Value(Int32) = 7;;"},
        {"NodeId",
         [](ValueStruct& v) {
             NodeIdStruct id;
             // Namespace 2 is written out as ns=2;. The raw structure row below uses namespace 0,
             // where that prefix is dropped and i=5001 remains.
             id.setNumeric_API(2, 5);
             v.setNodeId(id);
         },
         " Value(NodeId) = ns=2;i=5;"},
        {"Range",
         [](ValueStruct& v) {
             RangeStruct r;
             r.m_low = -1.5;
             r.m_high = 1e6;
             v.setRange(r);
         },
         " Value(Range) = -1.5,1e+06;"},
        {"TimeZone array",
         [](ValueStruct& v) {
             TimeZoneStruct z[2];
             z[0].m_offset = -60;
             // The flag selects (DST) or (NO DST) after the offset. The second entry leaves the
             // flag at its default and so expects (NO DST).
             z[0].m_daylightSavingInOffset = 1;
             z[1].m_offset = 120;
             v.setTimeZoneArray(z, 2);
         },
         " Value(TimeZoneArray) = -60 (DST)/120 (NO DST)/;"},
        {"EventFilter scalar", [](ValueStruct& v) { v.setEventFilter(EventFilterStruct()); },
         " Value(EventFilterType) = EventFilter;"},
        {"EventFilter array",
         [](ValueStruct& v) {
             // An event filter prints its fixed name instead of its content. Its array separator
             // has spaces around the slash, unlike the plain slash of the simple types.
             EventFilterStruct f[2];
             v.setEventFilterArray(f, 2);
         },
         " Value(EventFilterTypeArray) = EventFilter / EventFilter / ;"},
        {"EventFilter matrix",
         [](ValueStruct& v) {
             EventFilterStruct f[4];
             // Four elements in two dimensions are expected to give the name once and no [2][2]
             // header, unlike the UInt16 matrix.
             const unsigned int d[] = {2, 2};
             v.setEventFilterMatrix(f, 2, d);
         },
         " Value(EventFilterTypeMatrix) = EventFilter / ;"},
        {"nested values",
         [](ValueStruct& v) {
             // Nested values are printed with their complete own text, semicolon included, before
             // the array's slash follows.
             ValueStruct e[2];
             e[0].setInt32(5);
             e[1].setString("x");
             v.setValueArray(e, 2);
         },
         " Value(BaseDataArray) =  Value(Int32) = 5;/ Value(String) = x;/;"},
        {"raw structure",
         [](ValueStruct& v) {
             NodeIdStruct id;
             id.setNumeric_API(0, 5001);
             // The explicit length of 2 keeps the literal's terminating zero byte out of the body.
             // The bytes are printed as two-digit hexadecimal after the length in brackets.
             ByteStringStruct body(2, reinterpret_cast<const unsigned char*>("\x01\x02"));
             v.setComplexRaw(&id, &body);
         },
         " Value(Structure) = Type: i=5001, RawData: ByteString[2]= 01 02;"},
    };
    for (const ValueCase& c : cases) {
        // A new value for each row keeps content left by one row from influencing the next.
        ValueStruct value;
        c.build(value);
        EXPECT_EQ(value.toString(), c.text) << c.name;
    }

    ValueStruct utc;
    const DateTimeStruct times[] = {DateTimeStruct(0)};
    utc.setDateTimeArray(times, 1);
    // Unlike the Duration scalar above, this retyped array is named after its new type:
    // UtcDateTimeArray.
    utc.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The date text itself is left open.
    EXPECT_EQ(utc.toString().rfind(" Value(UtcDateTimeArray) = ", 0), 0u) << utc.toString();

}

TEST_F(TextForms, UnknownShapesAndTypesGiveTheFallback) {
    // A Null matrix from the stack's variant: no data type, no text form.
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    // The lengths are a local array, so the variant is not handed to OpcUa_Variant_Clear, which
    // would free them as heap memory.
    OpcUa_Int32 dims[] = {2};
    stack.ArrayType = OpcUa_VariantArrayType_Matrix;
    stack.Value.Matrix.NoOfDimensions = 1;
    stack.Value.Matrix.Dimensions = dims;
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(matrix.toString(), " Value(toString() not implemented or Unknown Type;");

    // An Int32 matrix whose flat elements are not there prints its header only.
    ValueStruct empty;
    // init sets the type and shape without supplying elements or lengths, which is why no
    // bracketed lengths are expected either.
    ASSERT_EQ(code(empty.init(ValueStruct::DataTypeInt32, ValueStruct::ArrayTypeMatrix)), OpcUa_Good);
    EXPECT_EQ(empty.toString(), " Value(Int32Matrix) = ;");
}

// ---- records ---------------------------------------------------------------------------

TEST_F(TextForms, ServiceCounterAndServerSummary) {
    EXPECT_EQ(ServiceCounterDataTypeStruct(7, 1).toString(), "TotalCount: 7, ErrorCount: 1");
    ServerDiagnosticsSummaryDataTypeStruct summary;
    summary.m_publishingIntervalCount = 8;
    summary.m_rejectedRequestsCount = 12;
    const std::string text = summary.toString();
    std::vector<std::string> pieces;
    // Splits the text at each comma and space. The last piece has no separator behind it, so it is
    // taken up to the end before the loop stops.
    for (size_t from = 0;;) {
        const size_t at = text.find(", ", from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 2;
    }
    // This must stop the test on a wrong count, because the indexes 7 and 11 below would otherwise
    // reach past the vector. Checking by index also pins the order of the fields.
    ASSERT_EQ(pieces.size(), 12u);
    EXPECT_EQ(pieces[7], "PublishingIntervalCount: 8");
    EXPECT_EQ(pieces[11], "RejectedRequestsCount: 12");
}

TEST_F(TextForms, ApplicationDescriptionCutsAndBuildInfoKeepsWhole) {
    // 200 characters exceed the 128-character cut, so the same text shows which record shortens it
    // and which does not.
    const std::string uri(200, 'u');
    ApplicationDescriptionStruct description;
    description.setApplicationUri(uri.c_str());
    const char* urls[] = {"opc.tcp://a:4840", "opc.tcp://b:4841"};
    description.setDiscoveryUrls(2, urls);
    description.m_applicationType = 0;
    const std::string text = description.toString();
    // Unset plain strings print (null), whereas the unset ApplicationName prints nothing.
    // Application type 0 is written as Server.
    EXPECT_EQ(text.rfind("ApplicationUri: " + std::string(128, 'u') + ", ProductUri: (null), ApplicationName: , "
                         "ApplicationType: Server, GatewayServerUri: (null), DiscoveryProfileUri: (null), ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("DiscoveryUrls: (opc.tcp://a:4840 /opc.tcp://b:4841 /)"), std::string::npos) << text;
    description.setDiscoveryUrls(0, nullptr);
    const std::string none = description.toString();
    // "DiscoveryUrls: ()" is 17 characters long, so this compares the exact end of the text after
    // the list was emptied.
    EXPECT_EQ(none.substr(none.size() - 17), "DiscoveryUrls: ()");

    BuildInfoStruct build;
    build.setProductUri(uri.c_str());
    build.setSoftwareVersion("5.53.0");
    const std::string buildText = build.toString();
    // In the build info, unset texts are left blank instead of reading (null), and the 200
    // characters appear uncut.
    EXPECT_EQ(buildText.rfind("Product Uri: " + uri + ", Manufacturer Name: , Product Name: , Software Version: "
                              "5.53.0, Build Number: , Build Date: ",
                              0),
              0u)
        << buildText;

    ServerStatusDataTypeStruct status;
    status.m_buildInfo.setProductUri("urn:p");
    status.m_secondsTillShutdown = 5;
    const std::string statusText = status.toString();
    // The state was not set, so Running is the text of its default. The build info follows inline
    // without parentheses.
    EXPECT_NE(statusText.find(", State: Running, Build Info: Product Uri: urn:p, "), std::string::npos) << statusText;
    EXPECT_NE(statusText.find(", Seconds Till Shutdown: 5, Shutdown Reason: "), std::string::npos) << statusText;
}

TEST_F(TextForms, SessionDiagnostics) {
    SessionDiagnosticsDataTypeStruct session;
    const char* locales[] = {"en", nullptr};
    ASSERT_EQ(code(TextList::Copy(session.m_noOfLocaleIds, session.m_localeIds, 2, locales)), OpcUa_Good);
    session.m_actualSessionTimeout = 60000;
    // A conspicuous number is stored so that the checks below can show that neither this field's
    // label nor its value reaches the text.
    session.m_maxResponseMessageSize = 424242;
    session.m_unregisterNodesCount = ServiceCounterDataTypeStruct(3, 2);
    std::string text = session.toString();
    EXPECT_EQ(text.rfind("SessionId: (", 0), 0u);
    EXPECT_NE(text.find(", SessionName: (null), ClientDescription: (ApplicationUri: (null), "), std::string::npos);
    // A null locale prints as the word Null, and each entry is followed by a spaced slash, the
    // last one too.
    EXPECT_NE(text.find("LocaleIds: (en / Null / ), ActualSessionTimeout: 60000, ClientConnectionTime: ("),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("MaxResponseMessageSize"), std::string::npos);
    EXPECT_EQ(text.find("424242"), std::string::npos);
    // The unauthorized count is a plain number, while the service counters are nested texts in
    // parentheses.
    EXPECT_NE(text.find("UnauthorizedRequestCount: 0, ReadCount: (TotalCount: 0, ErrorCount: 0), "), std::string::npos);
    EXPECT_NE(text.find("DeleteSubscriptionCount: ("), std::string::npos);
    const std::string tail = "UnregisterNodesCount: (TotalCount: 3, ErrorCount: 2)";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The timeout has the six-digit limit too: 60000 fits and prints in full, 1234567 does not and
    // changes to exponent form.
    session.m_actualSessionTimeout = 1234567.0;
    text = session.toString();
    EXPECT_NE(text.find("ActualSessionTimeout: 1.23457e+06, "), std::string::npos);

    SessionSecurityDiagnosticsDataTypeStruct security;
    security.m_securityMode = 3;
    text = security.toString();
    // An empty history adds nothing, not even a comma, so the next label directly follows.
    // Security mode 3 is written as SignAndEncrypt.
    EXPECT_NE(text.find(", ClientUserIdOfSession: (null), ClientUserIdHistory: AuthenticationMechanism: (null), "
                        "Encoding: (null), TransportProtocol: (null), MessageSecurityMode: SignAndEncrypt, "),
              std::string::npos)
        << text;
    const char* history[] = {"alice", "bob"};
    ASSERT_EQ(code(TextList::Copy(security.m_noOfClientUserIdHistory, security.m_clientUserIdHistory, 2, history)),
              OpcUa_Good);
    text = security.toString();
    EXPECT_NE(text.find("ClientUserIdHistory: alice / bob / AuthenticationMechanism: "), std::string::npos) << text;
    // The expected ending is 34 characters long; an empty certificate still prints its length of
    // 0.
    EXPECT_EQ(text.substr(text.size() - 34), "ClientCertificate: (ByteString[0])");
}

TEST_F(TextForms, SubscriptionDiagnostics) {
    SubscriptionDiagnosticsDataTypeStruct subscription;
    subscription.m_publishingEnabled = 1;
    // 255 is the largest one-byte value and must appear as a number, not as a character.
    subscription.m_priority = 255;
    subscription.m_publishingInterval = 250.5;
    subscription.m_eventQueueOverFlowCount = 9;
    const std::string text = subscription.toString();
    EXPECT_NE(text.find(", SubscriptionId: 0, PublishingInterval: 250.5, Priority: 255, MaxKeepAliveCount: 0, "
                        "MaxLifeTimeCount: 0, MaxNotificationsPerPublish: 0, PublishingEnabled: True, ModifyCount: 0, "),
              std::string::npos)
        << text;
    // The counter set to 9 has to be the last field, printed with the label's own spelling
    // "Overflow".
    const std::string tail = "NextSequenceNumber: 0, EventQueueOverflowCount: 9";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace

}  // namespace text_forms_test
