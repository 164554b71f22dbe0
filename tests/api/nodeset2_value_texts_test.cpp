/* The NodeSet2 import's value texts: what each decoder takes, what it
 * refuses and with which status, and that every text the export writes
 * reads back to the value written. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "nodeset2/UaEncoderSupport.h"
#include "nodeset2/UaTypesDecoder.h"
#include "tests/api/nodeset2_document.h"
#include "tests/api/pellux_fixture.h"

namespace nodeset2_value_texts_test {

namespace Decoder = ModelDesigner::NodeSet2Import::UaTypesDecoder;
using Nodeset2Document::Context;
using Nodeset2Document::Document;
using Velquin::Server::NodeSet2Export::UaEncoderSupport;

const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
// The status for a text that has the wrong form or lies outside the type's range, in contrast to
// Invalid below.
const tagEnumModelDesignerStatus Parser = ModelDesignerStatus_BadParserError;
// The status for wrong arguments, whatever the text says: a null pointer or an output that already
// holds a value.
const tagEnumModelDesignerStatus Invalid = ModelDesignerStatus_BadInvalidArgument;

// One decode of text as the named type: the status and the value's text ("" on failure).
struct Decoded {
    tagEnumModelDesignerStatus status;
    std::string value;
};

// T has to be named by the caller, as it cannot be deduced from the decoder. std::to_string
// promotes the 8-bit types to int, so a signed char of -128 gives "-128" and not a character.
template <typename T, typename F>
Decoded decodeNumber(F decode, const char* text) {
    T value = 0;
    tagEnumModelDesignerStatus status = decode(text, &value);
    if (status != Good) return {status, ""};
    return {status, std::to_string(value)};
}

// Two lower-case digits per byte, so 01 02 03 becomes "010203". With length 0 the pointer is not
// read and the result is empty.
std::string hex(const unsigned char* bytes, unsigned int length) {
    std::string out;
    // Two digits and the terminating NUL that snprintf adds.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Picks the decoder by the type's name and turns its result into text, so that one table can hold
// rows of different types. For byte strings and NodeIds it also checks that a refused text leaves
// the output empty.
Decoded decodeAs(const std::string& type, const char* text) {
    if (type == "SByte") return decodeNumber<signed char>(Decoder::decodeSByte, text);
    if (type == "Byte") return decodeNumber<unsigned char>(Decoder::decodeByte, text);
    if (type == "Int16") return decodeNumber<short>(Decoder::decodeInt16, text);
    if (type == "UInt16") return decodeNumber<unsigned short>(Decoder::decodeUInt16, text);
    if (type == "Int32") return decodeNumber<int>(Decoder::decodeInt32, text);
    if (type == "UInt32") return decodeNumber<unsigned int>(Decoder::decodeUInt32, text);
    if (type == "Int64") return decodeNumber<long long>(Decoder::decodeInt64, text);
    if (type == "UInt64") return decodeNumber<unsigned long long>(Decoder::decodeUInt64, text);
    if (type == "Boolean") {
        bool value = false;
        tagEnumModelDesignerStatus status = Decoder::decodeBoolean(text, &value);
        return {status, status == Good ? (value ? "true" : "false") : ""};
    }
    // A float is decoded by its own decoder and only then widened to double, which is exact. Its
    // rounding therefore stays visible: "0.1" gives 0.10000000149011612 as Float.
    if (type == "Double" || type == "Float") {
        double value = 0;
        tagEnumModelDesignerStatus status;
        if (type == "Float") {
            float f = 0;
            status = Decoder::decodeFloat(text, &f);
            value = f;
        } else {
            status = Decoder::decodeDouble(text, &value);
        }
        if (status != Good) return {status, ""};
        char buffer[40];
        // Seventeen significant digits tell any two different doubles apart. The longest such text
        // has 24 characters, so the buffer is large enough.
        std::snprintf(buffer, sizeof(buffer), "%.17g", value);
        return {status, buffer};
    }
    if (type == "DateTime") {
        DateTimeStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeDateTime(text, &value);
        // The raw tick count, not a formatted date, so the expected values do not depend on
        // another conversion.
        return {status, status == Good ? std::to_string(value.getValue()) : ""};
    }
    if (type == "Guid") {
        GuidStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeGuid(text, &value);
        // toString() adds braces and uses lower-case digits, which is why the expected texts
        // differ from the input.
        return {status, status == Good ? value.toString() : ""};
    }
    if (type == "ByteString") {
        ByteStringStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeByteString(text, &value);
        // A refused text must not leave partly decoded bytes in the output.
        if (status != Good) {
            EXPECT_EQ(value.getLength(), 0u) << text;
        }
        return {status, status == Good ? hex(value.getData(), value.getLength()) : ""};
    }
    if (type == "NodeId") {
        NodeIdStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeNodeId(text, &value);
        // The same rule for NodeIds: after a failure the output is still the null NodeId.
        if (status != Good) {
            EXPECT_TRUE(value.isNull_API()) << text;
        }
        return {status, status == Good ? value.toString() : ""};
    }
    if (type == "ExpandedNodeId") {
        ExpandedNodeIdStruct value;
        tagEnumModelDesignerStatus status = Decoder::decodeExpandedNodeId(text, &value);
        if (status != Good) return {status, ""};
        // The server index is printed even when it is 0, the URI only when one was read.
        // "nsu=urn:a;s=x" therefore gives "svr=0;nsu=urn:a;s=x".
        return {status, "svr=" + std::to_string(value.m_serverIndex) + ";" +
                            (value.m_namespaceUri ? "nsu=" + std::string(value.m_namespaceUri) + ";" : "") +
                            value.m_nodeId.toString()};
    }
    if (type == "StatusCode") {
        tagEnumStatusCode value = static_cast<tagEnumStatusCode>(0);
        tagEnumModelDesignerStatus status = Decoder::decodeStatusCode(text, &value);
        char buffer[16];
        // Eight hexadecimal digits with leading zeros, so the decimal text "2147483648" is
        // expected as "0x80000000".
        std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned int>(value));
        return {status, status == Good ? buffer : ""};
    }
    // A misspelt type in a table fails the test here, and does not pass as an expected refusal.
    ADD_FAILURE() << "no decoder for " << type;
    return {ModelDesignerStatus_BadInternalError, ""};
}

// One row for expectCases. The type has to be one of the names decodeAs knows.
struct Case {
    const char* type;
    const char* text;
    tagEnumModelDesignerStatus status;
    const char* value;  // the decoded value's text when Good
};

// The value is compared only where the row expects Good, so the empty value in a refused row is
// not checked. The message shows the text in quotes, which makes leading and trailing blanks
// visible.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Decoded d = decodeAs(c.type, c.text);
        EXPECT_EQ(d.status, c.status) << c.type << " '" << c.text << "'";
        if (c.status == Good) {
            EXPECT_EQ(d.value, c.value) << c.type << " '" << c.text << "'";
        }
    }
}

// Space, tab, carriage return and line feed may stand in front of the number but not after it, and
// a form feed is not among them. One sign and any number of leading zeros are taken; exponents,
// fractions and hexadecimal digits are not.
TEST(ValueTexts, IntegersTakeDecimalTextsWithinTheirRange) {
    // Each range is tried at its last value and one beyond: SByte takes 127 and refuses 128.
    // Unsigned types take a minus only before zero, so "-0" is 0 while "-1" must not wrap to 255.
    // The UInt64 text with many leading zeros shows that the value decides and not the number of
    // digits. Status codes are read as decimal numbers, not by name.
    expectCases({
        {"Int32", " 42", Good, "42"},
        {"Int32", "\t\r\n42", Good, "42"},
        {"Int32", "+42", Good, "42"},
        {"Int32", "0042", Good, "42"},
        {"Int32", "42 ", Parser, ""},
        {"Int32", "4 2", Parser, ""},
        {"Int32", "\f42", Parser, ""},
        {"Int32", "", Parser, ""},
        {"Int32", "   ", Parser, ""},
        {"Int32", "+", Parser, ""},
        {"Int32", "-", Parser, ""},
        {"Int32", "+-1", Parser, ""},
        {"Int32", "1e3", Parser, ""},
        {"Int32", "1.0", Parser, ""},
        {"Int32", "0x10", Parser, ""},
        {"SByte", "127", Good, "127"},
        {"SByte", "128", Parser, ""},
        {"SByte", "-128", Good, "-128"},
        {"SByte", "-129", Parser, ""},
        {"Byte", "255", Good, "255"},
        {"Byte", "256", Parser, ""},
        {"Byte", "-0", Good, "0"},
        {"Byte", "-000", Good, "0"},
        {"Byte", "-1", Parser, ""},
        {"UInt16", "-5", Parser, ""},
        {"UInt32", "-1", Parser, ""},
        {"UInt64", "-1", Parser, ""},
        {"Int16", "-32768", Good, "-32768"},
        {"Int16", "32768", Parser, ""},
        {"UInt16", "65535", Good, "65535"},
        {"UInt16", "65536", Parser, ""},
        {"Int32", "-2147483648", Good, "-2147483648"},
        {"Int32", "2147483648", Parser, ""},
        {"UInt32", "4294967295", Good, "4294967295"},
        {"UInt32", "4294967296", Parser, ""},
        {"Int64", "-9223372036854775808", Good, "-9223372036854775808"},
        {"Int64", "-9223372036854775809", Parser, ""},
        {"Int64", "9223372036854775807", Good, "9223372036854775807"},
        {"Int64", "9223372036854775808", Parser, ""},
        {"UInt64", "18446744073709551615", Good, "18446744073709551615"},
        {"UInt64", "18446744073709551616", Parser, ""},
        {"UInt64", "000000000000000000000000000000018446744073709551615", Good, "18446744073709551615"},
        {"UInt64", "99999999999999999999999999999", Parser, ""},
        {"StatusCode", "2147483648", Good, "0x80000000"},
        {"StatusCode", "0", Good, "0x00000000"},
        {"StatusCode", "0x80000000", Parser, ""},
        {"StatusCode", "BadInternalError", Parser, ""},
        {"StatusCode", "4294967296", Parser, ""},
    });
}

// Unlike the integers, these texts may have blanks on both sides. The words are case-sensitive:
// "INF" and "true" are taken, "inf" and "TRUE" refused.
TEST(ValueTexts, BooleansAndFloatingPointFollowTheXmlSchema) {
    // The expected numbers carry seventeen digits, so "3.141592653589793" appears as
    // 3.1415926535897931, which is the same double. 1e-310 and, for Float, 1e-45 are denormal
    // numbers and must be read, not refused as underflow.
    expectCases({
        {"Boolean", "true", Good, "true"},
        {"Boolean", "false", Good, "false"},
        {"Boolean", "1", Good, "true"},
        {"Boolean", "0", Good, "false"},
        {"Boolean", " true ", Good, "true"},
        {"Boolean", "TRUE", Parser, ""},
        {"Boolean", "yes", Parser, ""},
        {"Boolean", "", Parser, ""},
        {"Double", "INF", Good, "inf"},
        {"Double", "-INF", Good, "-inf"},
        {"Double", "NaN", Good, "nan"},
        {"Double", " INF", Good, "inf"},
        {"Double", "NaN ", Good, "nan"},
        {"Double", "inf", Parser, ""},
        {"Double", "nan", Parser, ""},
        {"Double", "", Parser, ""},
        {"Double", "1,5", Parser, ""},
        {"Double", "0x1p3", Parser, ""},
        {"Double", "3.141592653589793", Good, "3.1415926535897931"},
        {"Double", " 2.5e-3 ", Good, "0.0025000000000000001"},
        {"Double", "-0", Good, "-0"},
        {"Double", "1e-310", Good, "9.9999999999999694e-311"},
        {"Double", "1.7976931348623157e308", Good, "1.7976931348623157e+308"},
        {"Double", ".5", Good, "0.5"},
        {"Float", "0.1", Good, "0.10000000149011612"},
        {"Float", "3.4028235e38", Good, "3.4028234663852886e+38"},
        {"Float", "-INF", Good, "-inf"},
        {"Float", "1e-45", Good, "1.4012984643248171e-45"},
        {"Float", "abc", Parser, ""},
    });
}

// A tick is 100 nanoseconds, so a second has 10,000,000 and a millisecond 10,000. The decoder
// keeps whole milliseconds and covers the years 1601 to 9999, with the limits applied after the
// time zone and the rounding.
TEST(ValueTexts, DateTimesAreTicksSince1601) {
    // Fractions are rounded to the nearest millisecond: .0004 gives 0 ticks, .0005 gives 10,000,
    // and 59.9996 seconds carries into the next minute. The same carry takes
    // 9999-12-31T23:59:59.9995Z out of range. An offset is subtracted, so 01:00 at +01:00 is
    // midnight UTC, and 00:30 at +01:00 on the first day falls before 1601. A missing zone counts
    // as UTC.
    expectCases({
        {"DateTime", "2000-01-01T00:00:00Z", Good, "125911584000000000"},
        {"DateTime", "1601-01-01T00:00:00Z", Good, "0"},
        {"DateTime", "1601-01-01T00:00:00", Good, "0"},
        {"DateTime", " 1601-01-01T00:00:00Z\n", Good, "0"},
        {"DateTime", "1600-12-31T23:59:59Z", Parser, ""},
        {"DateTime", "-2000-01-01T00:00:00Z", Parser, ""},
        {"DateTime", "10000-01-01T00:00:00Z", Parser, ""},
        {"DateTime", "9999-12-31T23:59:59.999Z", Good, "2650467743999990000"},
        {"DateTime", "9999-12-31T23:59:59-01:00", Parser, ""},
        {"DateTime", "9999-12-31T23:59:59.9995Z", Parser, ""},
        {"DateTime", "2000-01-01T00:00:00.0004Z", Good, "125911584000000000"},
        {"DateTime", "2000-01-01T00:00:00.0005Z", Good, "125911584000010000"},
        {"DateTime", "2000-01-01T00:00:00.25Z", Good, "125911584002500000"},
        {"DateTime", "2000-01-01T00:00:00.123456789Z", Good, "125911584001230000"},
        {"DateTime", "2000-01-01T00:00:59.9996Z", Good, "125911584600000000"},
        {"DateTime", "2016-03-01T12:05:09.042Z", Good, "131013075090420000"},
        {"DateTime", "2016-02-29T00:00:00Z", Good, "131011776000000000"},
        {"DateTime", "2015-02-29T00:00:00Z", Parser, ""},
        {"DateTime", "2000-02-29T00:00:00Z", Good, "125962560000000000"},
        {"DateTime", "1900-02-29T00:00:00Z", Parser, ""},
        {"DateTime", "2000-01-01T01:00:00+01:00", Good, "125911584000000000"},
        {"DateTime", "1999-12-31T23:00:00-01:00", Good, "125911584000000000"},
        {"DateTime", "1601-01-01T00:30:00+01:00", Parser, ""},
        {"DateTime", "2000-13-01T00:00:00Z", Parser, ""},
        {"DateTime", "2000-01-01T24:00:00Z", Parser, ""},
        {"DateTime", "2000-01-01T00:00:60Z", Parser, ""},
        {"DateTime", "2000-01-01", Parser, ""},
        {"DateTime", "2000-01-01T00:00:00.Z", Parser, ""},
        {"DateTime", "", Parser, ""},
    });
}

// A Guid text has exactly 36 characters with its dashes in fixed places, and neither braces nor
// blanks. One of the refused rows has the right length but misplaced dashes, so checking the
// length alone would not do.
TEST(ValueTexts, GuidsAndBase64) {
    // "AQID" holds the four 6-bit values 0, 16, 8 and 3, which join to the bytes 01 02 03. Blanks
    // and line breaks between characters are skipped, and the rest has to form groups of four, so
    // "AQ" and "AQIDB" are refused. Padding may only end a group: "AQ==" is one byte, while "AQ=D"
    // has data after the padding.
    expectCases({
        {"Guid", "00112233-4455-6677-8899-AABBCCDDEEFF", Good, "{00112233-4455-6677-8899-aabbccddeeff}"},
        {"Guid", "00112233-4455-6677-8899-aabbccddeeff", Good, "{00112233-4455-6677-8899-aabbccddeeff}"},
        {"Guid", "{00112233-4455-6677-8899-AABBCCDDEEFF}", Parser, ""},
        {"Guid", "00112233-4455-6677-8899-AABBCCDDEEFF ", Parser, ""},
        {"Guid", "00112233-4455-6677-8899-AABBCCDDEEF", Parser, ""},
        {"Guid", "0011223344556677-8899-AABBCCDDEEFF00", Parser, ""},
        {"Guid", "00112233-4455-6677-8899-AABBCCDDEEFG", Parser, ""},
        {"Guid", "", Parser, ""},
        {"ByteString", "", Good, ""},
        {"ByteString", "AQID", Good, "010203"},
        {"ByteString", "AQ==", Good, "01"},
        {"ByteString", "AQI=", Good, "0102"},
        {"ByteString", "AQ", Parser, ""},
        {"ByteString", "AQIDB", Parser, ""},
        {"ByteString", "AQ==AQID", Good, "01"},
        {"ByteString", "AQ ID", Good, "010203"},
        {"ByteString", "AQ\nID", Good, "010203"},
        {"ByteString", "AQ\r\n\tID\b\v", Good, "010203"},
        {"ByteString", "AQ\fID", Parser, ""},
        {"ByteString", "AQ-D", Parser, ""},
        {"ByteString", "AQ\xC3\xA4" "D", Parser, ""},
        {"ByteString", "////", Good, "ffffff"},
        {"ByteString", "====", Parser, ""},
        {"ByteString", "A===", Parser, ""},
        {"ByteString", "=AQI", Parser, ""},
        {"ByteString", "A=B=", Parser, ""},
        {"ByteString", "AQ=D", Parser, ""},
    });
}

// After an optional namespace the identifier runs to the end of the text, so the semicolon in
// "ns=1;s=Pump;A" belongs to the string. Prefix numbers follow the integer rules: a leading blank
// is taken, and 65536 is too large for a namespace index.
TEST(ValueTexts, NodeIdsAndExpandedNodeIds) {
    // "s=" alone is refused as a NodeId but taken as an ExpandedNodeId. An expanded text names its
    // namespace either by URI or by index, not by both, and a URI or server index without an
    // identifier after it is refused. Guid identifiers are read without braces, though toString()
    // prints them with braces.
    expectCases({
        {"NodeId", "i=85", Good, "i=85"},
        {"NodeId", "ns=1;s=Pump;A", Good, "ns=1;s=Pump;A"},
        {"NodeId", "ns=1;s=", Good, "ns=1;s="},
        {"NodeId", "ns= 2;i=1", Good, "ns=2;i=1"},
        {"NodeId", "s=", Parser, ""},
        {"NodeId", "ns=", Parser, ""},
        {"NodeId", "ns=1i=5", Parser, ""},
        {"NodeId", "ns=65536;i=5", Parser, ""},
        {"NodeId", "ns=x;i=5", Parser, ""},
        {"NodeId", "x=1", Parser, ""},
        {"NodeId", "i=4294967296", Parser, ""},
        {"NodeId", "i=", Parser, ""},
        {"NodeId", "ns=2;g=00112233-4455-6677-8899-AABBCCDDEEFF", Good,
         "ns=2;g={00112233-4455-6677-8899-aabbccddeeff}"},
        {"NodeId", "g={00112233-4455-6677-8899-AABBCCDDEEFF}", Parser, ""},
        {"NodeId", "ns=3;b=AQID", Good, "ns=3;b=010203"},
        {"NodeId", "b=AQ", Parser, ""},
        {"ExpandedNodeId", "s=", Good, "svr=0;s="},
        {"ExpandedNodeId", "i=1", Good, "svr=0;i=1"},
        {"ExpandedNodeId", "svr=2;nsu=urn:a;i=1", Good, "svr=2;nsu=urn:a;i=1"},
        {"ExpandedNodeId", "nsu=urn:a;s=x", Good, "svr=0;nsu=urn:a;s=x"},
        {"ExpandedNodeId", "ns=4;i=7", Good, "svr=0;ns=4;i=7"},
        {"ExpandedNodeId", "nsu=urn:a;ns=1;i=1", Parser, ""},
        {"ExpandedNodeId", "nsu=;i=1", Parser, ""},
        {"ExpandedNodeId", "nsu=urn:a", Parser, ""},
        {"ExpandedNodeId", "svr=", Parser, ""},
        {"ExpandedNodeId", "svr=1", Parser, ""},
        {"ExpandedNodeId", "svr=x;i=1", Parser, ""},
        {"ExpandedNodeId", "", Parser, ""},
        {"ExpandedNodeId", "x", Parser, ""},
    });
}

// Decoders that fill an owning value take only an empty one. Callers that reuse a value therefore
// have to clear it first.
TEST(ValueTexts, NullsAndFilledOutputsAreRefused) {
    int i = 0;
    EXPECT_EQ(Decoder::decodeInt32(nullptr, &i), Invalid);
    EXPECT_EQ(Decoder::decodeInt32("1", nullptr), Invalid);
    double d = 0;
    EXPECT_EQ(Decoder::decodeDouble(nullptr, &d), Invalid);
    // One byte is enough to make the output count as filled. The text "AQID" itself is valid, so
    // the refusal comes from the output alone.
    ByteStringStruct filled(1, reinterpret_cast<const unsigned char*>("x"));
    EXPECT_EQ(Decoder::decodeByteString("AQID", &filled), Invalid);
    EXPECT_EQ(filled.getLength(), 1u);  // the caller's bytes stay
    NodeIdStruct text;
    text.setString_API(1, "kept");
    EXPECT_EQ(Decoder::decodeNodeId("i=1", &text), Invalid);
    // The old string is still there, so the output is checked before anything in it is changed.
    EXPECT_STREQ(text.getString(), "kept");
    ExpandedNodeIdStruct expanded;
    // Only the inner NodeId is filled. That is enough for the whole expanded value to be refused.
    expanded.m_nodeId.setString_API(1, "kept");
    EXPECT_EQ(Decoder::decodeExpandedNodeId("i=1", &expanded), Invalid);

    // A failure after the namespace URI was read leaves nothing behind.
    ExpandedNodeIdStruct failed;
    // The server index and the URI are well formed, and only the identifier "x" is no number. By
    // then 3 and "urn:a" have been read, yet neither may remain in the output.
    EXPECT_EQ(Decoder::decodeExpandedNodeId("svr=3;nsu=urn:a;i=x", &failed), Parser);
    EXPECT_EQ(failed.m_namespaceUri, nullptr);
    EXPECT_EQ(failed.m_serverIndex, 0u);

    // The size includes the terminating NUL: three characters need four bytes.
    unsigned int size = 0;
    EXPECT_EQ(Decoder::getDecodedStringBufferSize("abc", &size), Good);
    EXPECT_EQ(size, 4u);
    // Room for the characters but not for the NUL. The text is refused, not cut short.
    char small[3];
    EXPECT_EQ(Decoder::decodeString("abc", small, sizeof(small)), ModelDesignerStatus_BadInternalError);
    char fits[4];
    EXPECT_EQ(Decoder::decodeString("abc", fits, sizeof(fits)), Good);
    EXPECT_STREQ(fits, "abc");
    // Strings are taken as they are. Blanks at the ends are part of the value, unlike in the
    // numeric decoders.
    std::string copied;
    EXPECT_EQ(Decoder::decodeString(" a;b ", &copied), Good);
    EXPECT_EQ(copied, " a;b ");
    // The bytes are the element's text without a terminating NUL, so the comparison has to use the
    // length.
    ByteStringStruct xml;
    EXPECT_EQ(Decoder::decodeXmlElement("<a/>", &xml), Good);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xml.getData()), xml.getLength()), "<a/>");
}

TEST(ValueTexts, Base64LengthsAreBoundedBeforeDecoding) {
    namespace Impl = Decoder::Impl;
    // The bound counts three bytes for each started group of four characters: 4 gives 3, and 5
    // gives 6. It does not look at the text, so padding and line breaks make the real length
    // smaller.
    EXPECT_EQ(Impl::getMaximumDecodedBase64Length(0), 0u);
    EXPECT_EQ(Impl::getMaximumDecodedBase64Length(4), 3u);
    EXPECT_EQ(Impl::getMaximumDecodedBase64Length(5), 6u);
    // Starts at a value other than 0, so the check below shows that the decoder did write the
    // length.
    size_t decoded = 99;
    unsigned char buffer[3];
    EXPECT_EQ(Impl::decodeBase64("", 0, buffer, &decoded), Good);
    EXPECT_EQ(decoded, 0u);
    // A null text is refused even with length 0, whereas the empty string above is a valid empty
    // value.
    EXPECT_EQ(Impl::decodeBase64(nullptr, 0, buffer, &decoded), Invalid);
    EXPECT_EQ(Impl::decodeBase64("AQID", 4, nullptr, &decoded), Invalid);
    // A long text with line breaks every 76 characters, as the export writes it.
    std::string text;
    // 100 lines of 76 characters and a line feed make 7700 characters, for which the bound is 5775
    // bytes. Without the line feeds 7600 characters remain, and 7600 / 4 * 3 = 5700.
    for (int i = 0; i < 100; ++i) text += std::string(76, 'A') + "\n";
    ByteStringStruct bytes;
    EXPECT_EQ(Decoder::decodeByteString(text.c_str(), &bytes), Good);
    EXPECT_EQ(bytes.getLength(), 5700u);
}

// Ticks computed from the civil calendar without the decoder's tables.
unsigned long long independentTicks(int year, int month, int day, int hour, int minute, int second, int ms) {
    // Days from civil (proleptic Gregorian), shifted to 1601-01-01.
    int y = year - (month <= 2 ? 1 : 0);
    // A span of 400 years has a fixed 146097 days. yoe is the year within that span, from 0 to
    // 399.
    long long era = y / 400;
    long long yoe = y - era * 400;
    // The day within the year that starts in March, counted from 0. The factor 153 / 5 reproduces
    // the pattern of 30 and 31 days: January is month 10, and (153 * 10 + 2) / 5 = 306.
    long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1601-01-01 gives y = 1600, era 4 and doy 306, thus 4 * 146097 + 306 = 584694, and
    // subtracting that makes it day 0. For 2000-01-01 doe is 146037, which leaves 145731 days.
    long long days = era * 146097 + doe - 584694;  // 1601-03-01 based era shift
    return static_cast<unsigned long long>(((days * 24 + hour) * 60 + minute) * 60 + second) * 10000000ULL +
           static_cast<unsigned long long>(ms) * 10000ULL;
}

TEST(ValueTexts, DateTimesFrom1601To9999ReadBackToTheMillisecond) {
    // The formula is first checked against two fixed dates. If it were wrong, the comparisons in
    // the loop would have no meaning, so the test stops here.
    ASSERT_EQ(independentTicks(1601, 1, 1, 0, 0, 0, 0), 0u);
    ASSERT_EQ(independentTicks(2000, 1, 1, 0, 0, 0, 0), 125911584000000000ULL);
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A fixed start value, so every run tests the same dates and a failure can be repeated. The
    // unsigned arithmetic below wraps around by definition.
    unsigned int seed = 7;
    // Steps of seven give 1200 years, the last of them 9994, and pass through leap years and
    // ordinary years.
    for (int year = 1601; year <= 9999; year += 7) {
        seed = seed * 1103515245u + 12345u;
        // The shift leaves at most 24 bits, so the cast to int cannot turn negative and the month
        // stays within 1 to 12. The fields below take their bits at other offsets.
        int month = static_cast<int>(seed >> 8) % 12 + 1;
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int lastDay = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
        // Years divisible by 3 use the last day of the month, so month ends and leap days are met
        // for certain. Other years use any day that exists in the month.
        int day = (year % 3 == 0) ? lastDay : static_cast<int>(seed >> 12) % lastDay + 1;
        int hour = static_cast<int>(seed >> 4) % 24, minute = static_cast<int>(seed >> 6) % 60;
        int second = static_cast<int>(seed >> 10) % 60, ms = static_cast<int>(seed >> 14) % 1000;
        char text[40];
        std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute,
                      second, ms);
        DateTimeStruct value;
        ASSERT_EQ(Decoder::decodeDateTime(text, &value), Good) << text;
        EXPECT_EQ(value.getValue(), independentTicks(year, month, day, hour, minute, second, ms)) << text;
    }
}

TEST(ValueTexts, DoublesPrintedWithSeventeenDigitsReadBackBitForBit) {
    // The values where digits are easily lost: the largest double, denormal numbers, negative zero
    // and fractions without an exact binary form.
    const double values[] = {3.141592653589793, 1e-310, std::numeric_limits<double>::max(), -0.0,
                             std::numeric_limits<double>::denorm_min(), 0.1, -123456789.0123456789};
    for (double v : values) {
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", v);
        // None of the values is 1, so an output the decoder left alone would be noticed.
        double back = 1;
        ASSERT_EQ(Decoder::decodeDouble(text, &back), Good) << text;
        // The bytes are compared because == takes -0.0 and 0.0 as equal and would miss a lost
        // sign.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof(v)), 0) << text;
    }
}

// What the export writes, between "<V>" and "</V>" ("" for "<V/>").
std::string written(const std::function<tagEnumModelDesignerStatus(Context)>& write) {
    // A new document for each value, so no namespace from an earlier write is left in the context.
    Document document;
    EXPECT_EQ(write(document.context()), Good);
    std::string all = document.closed();
    if (all == "<V/>") return "";
    EXPECT_EQ(all.substr(0, 3), "<V>");
    // Drops the three characters of "<V>" and the four of "</V>": from the nine of "<V>42</V>" two
    // remain. The check of the size keeps the unsigned subtraction from wrapping.
    return all.size() >= 7 ? all.substr(3, all.size() - 7) : "";
}

// These tests also run the export's encoders, so they load the fixture first. The tests that only
// decode do without it.
class ExportRoundTrip : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }
};

template <typename T, typename Encode, typename Decode>
void expectIntegerRoundTrip(Encode encode, Decode decode) {
    // For unsigned types the minimum is 0, which then simply occurs twice.
    const T values[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, 1};
    for (T v : values) {
        std::string text = written([&](Context c) { return encode(v, c); });
        T back = 0;
        EXPECT_EQ(decode(text.c_str(), &back), Good) << text;
        EXPECT_EQ(back, v) << text;
    }
}

TEST_F(ExportRoundTrip, EveryBuiltInTextReadsBackToTheValueWritten) {
    // Encoder and decoder are paired by the type named here. That type also sets the limits that
    // are tried and the width of the value read back.
    expectIntegerRoundTrip<signed char>(UaEncoderSupport::encodeSByte, Decoder::decodeSByte);
    expectIntegerRoundTrip<unsigned char>(UaEncoderSupport::encodeByte, Decoder::decodeByte);
    expectIntegerRoundTrip<short>(UaEncoderSupport::encodeInt16, Decoder::decodeInt16);
    expectIntegerRoundTrip<unsigned short>(UaEncoderSupport::encodeUInt16, Decoder::decodeUInt16);
    expectIntegerRoundTrip<int>(UaEncoderSupport::encodeInt32, Decoder::decodeInt32);
    expectIntegerRoundTrip<unsigned int>(UaEncoderSupport::encodeUInt32, Decoder::decodeUInt32);
    expectIntegerRoundTrip<long long>(UaEncoderSupport::encodeInt64, Decoder::decodeInt64);
    expectIntegerRoundTrip<unsigned long long>(UaEncoderSupport::encodeUInt64, Decoder::decodeUInt64);

    for (bool v : {true, false}) {
        // Starts as the opposite value, so a decoder that reports Good without writing would fail
        // the comparison.
        bool back = !v;
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeBoolean(v, c); });
        EXPECT_EQ(Decoder::decodeBoolean(text.c_str(), &back), Good);
        EXPECT_EQ(back, v);
    }
    // The infinities take the path through "INF" and "-INF", the finite values the one through
    // digits.
    const double doubles[] = {3.141592653589793, 1e-310, std::numeric_limits<double>::max(), -0.0, 0.1,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : doubles) {
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeDouble(v, c); });
        double back = 1;
        EXPECT_EQ(Decoder::decodeDouble(text.c_str(), &back), Good) << text;
        EXPECT_EQ(std::memcmp(&back, &v, sizeof(v)), 0) << text;
    }
    // The float encoder writes the shortest text, such as "0.1" or "1e-45". decodeFloat has to
    // return the same bits from it.
    const float floats[] = {0.1f, 3.4028235e38f, 1e-45f, -0.0f, std::numeric_limits<float>::infinity()};
    for (float v : floats) {
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeFloat(v, c); });
        float back = 1;
        EXPECT_EQ(Decoder::decodeFloat(text.c_str(), &back), Good) << text;
        EXPECT_EQ(std::memcmp(&back, &v, sizeof(v)), 0) << text;
    }
    {
        // NaN is tested apart from the others: its text carries neither sign nor payload, so the
        // bits need not match, and a NaN is not equal even to itself.
        std::string text = written(
            [](Context c) { return UaEncoderSupport::encodeDouble(std::numeric_limits<double>::quiet_NaN(), c); });
        double back = 0;
        EXPECT_EQ(Decoder::decodeDouble(text.c_str(), &back), Good);
        EXPECT_TRUE(std::isnan(back));
    }

    // 253402300799 seconds and 999 milliseconds are 9999-12-31T23:59:59.999, the last millisecond
    // the decoder takes. Whole milliseconds are used because the text holds no finer part.
    const Velquin::DateTime times[] = {Nodeset2Document::At(1456833909, 42), Nodeset2Document::At(0, 0),
                                       Nodeset2Document::At(253402300799ULL, 999)};
    for (const Velquin::DateTime& v : times) {
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeDateTime(v, c); });
        DateTimeStruct back;
        EXPECT_EQ(Decoder::decodeDateTime(text.c_str(), &back), Good) << text;
        unsigned long long ticks = 0;
        v.get(&ticks);
        // Both sides are raw tick counts, so an error in the text form cannot hide behind a second
        // conversion.
        EXPECT_EQ(back.getValue(), ticks) << text;
    }

    unsigned char tail[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const Velquin::Guid guid(0x0A0B0C0D, 0xBEEF, 0x0001, tail);
    {
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeGuid(guid, c); });
        GuidStruct back;
        EXPECT_EQ(Decoder::decodeGuid(text.c_str(), &back), Good) << text;
        // The parts are compared one by one, which would show a wrong byte order in any of the
        // three numbers.
        EXPECT_EQ(back.Data1, 0x0A0B0C0Du);
        EXPECT_EQ(back.Data2, 0xBEEF);
        EXPECT_EQ(back.Data3, 0x0001);
        EXPECT_EQ(std::memcmp(back.Data4, tail, 8), 0) << text;
    }

    std::string bytes;
    // 7 is odd, so the first 256 values of i * 7 modulo 256 are all different and every byte value
    // occurs, NUL included.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
    // 1, 2 and 3 bytes cover the three forms of padding. 57 bytes fill one line exactly, 58 start
    // a second, and 300 make five full lines and a rest of 15 bytes.
    for (size_t length : {size_t(1), size_t(2), size_t(3), size_t(57), size_t(58), size_t(300)}) {
        Velquin::ByteString v = Nodeset2Document::Bytes(bytes.substr(0, length));
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeByteString(v, c); });
        ByteStringStruct back;
        EXPECT_EQ(Decoder::decodeByteString(text.c_str(), &back), Good) << length;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.getData()), back.getLength()),
                  bytes.substr(0, length));
    }

    Velquin::NodeId opaque;
    // These three bytes encode to "AQL/", so the identifier has a slash in its text.
    opaque.setOpaque(0, Nodeset2Document::Bytes("\x01\x02\xFF"));
    // The semicolon and the blank test that the string runs to the end of the text. The NodeIds
    // are in namespace 0, whose file index in a new document is also 0. Another namespace would be
    // renumbered and not read back as the same NodeId.
    const Velquin::NodeId nodeIds[] = {Velquin::NodeId(0, 85u), Velquin::NodeId(0, std::string("Pump;A b")),
                                       opaque};
    for (const Velquin::NodeId& v : nodeIds) {
        // No aliases, because the decoder takes only NodeId texts and a name such as
        // "HasComponent" would be refused.
        std::string text = written([&](Context c) { return UaEncoderSupport::encodeNodeId(v, c, false); });
        NodeIdStruct back;
        EXPECT_EQ(Decoder::decodeNodeId(text.c_str(), &back), Good) << text;
        EXPECT_EQ(back.toString(), v.toString()) << text;
    }
}

}  // namespace nodeset2_value_texts_test
