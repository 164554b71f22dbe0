/* The NodeSet2 export's encoder context (namespace translation, alias map)
 * and the text forms of primitive values, written into memory. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "nodeset2/UaEncoderSupport.h"
#include "tests/api/nodeset2_document.h"
#include "tests/api/pellux_fixture.h"

namespace nodeset2_textforms_test {

using Nodeset2Document::Context;
using Nodeset2Document::Document;
using Nodeset2Document::At;
using Nodeset2Document::Bytes;
using Velquin::Server::NodeSet2Export::EncoderContext;
using Velquin::Server::NodeSet2Export::UaEncoderSupport;

// One write of a value through the context it is given, with the encoder's status as its result.
// The context is a handle taken by value, so a write can still add namespaces or aliases to it
// before encoding.
typedef std::function<tagEnumModelDesignerStatus(Context)> Write;

// One row of a table for expectTexts. The name appears in the failure message only.
struct TextCase {
    const char* name;
    Write write;
    // A value that writes no text leaves the element empty, which closes as "<V/>", not as
    // "<V></V>".
    std::string expected;  // the element "V" with what was written
};

// Loads the fixture before each test, so the encoder and value classes are used only after load()
// has run.
class TextForms : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }

    // Each case gets a Document of its own, because aliases and file indices added by one case
    // would change the text of the next. The status is compared before the document is closed, and
    // a failed case does not stop the ones after it.
    void expectTexts(const std::vector<TextCase>& cases) {
        for (const TextCase& c : cases) {
            Document document;
            EXPECT_EQ(c.write(document.context()), ModelDesignerStatus_Good) << c.name;
            EXPECT_EQ(document.closed(), c.expected) << c.name;
        }
    }
};

// Mostly the ends of each integer range, where a wrong width or sign would show. The 8-bit types
// must come out as numbers: -128 gives "-128" and 255 gives "255", not a single character.
TEST_F(TextForms, NumbersAndBooleansHaveTheirTextForms) {
    expectTexts({
        {"true", [](Context c) { return UaEncoderSupport::encodeBoolean(true, c); }, "<V>true</V>"},
        {"false", [](Context c) { return UaEncoderSupport::encodeBoolean(false, c); }, "<V>false</V>"},
        {"sbyte", [](Context c) { return UaEncoderSupport::encodeSByte(-128, c); }, "<V>-128</V>"},
        {"int8", [](Context c) { return UaEncoderSupport::encodeInt8(127, c); }, "<V>127</V>"},
        {"byte", [](Context c) { return UaEncoderSupport::encodeByte(255, c); }, "<V>255</V>"},
        {"uint8", [](Context c) { return UaEncoderSupport::encodeUInt8(0, c); }, "<V>0</V>"},
        {"int16", [](Context c) { return UaEncoderSupport::encodeInt16(-32768, c); }, "<V>-32768</V>"},
        {"uint16", [](Context c) { return UaEncoderSupport::encodeUInt16(65535, c); }, "<V>65535</V>"},
        {"int32", [](Context c) { return UaEncoderSupport::encodeInt32(std::numeric_limits<int>::min(), c); },
         "<V>-2147483648</V>"},
        {"uint32", [](Context c) { return UaEncoderSupport::encodeUInt32(4294967295u, c); }, "<V>4294967295</V>"},
        {"int64", [](Context c) { return UaEncoderSupport::encodeInt64(std::numeric_limits<long long>::min(), c); },
         "<V>-9223372036854775808</V>"},
        {"uint64", [](Context c) { return UaEncoderSupport::encodeUInt64(18446744073709551615ull, c); },
         "<V>18446744073709551615</V>"},
    });
}

// The shortest text that reads back to the same bits, and the XML Schema's special values.
TEST_F(TextForms, FloatingPointTextsReadBackExactly) {
    // Captured by value in the lambda below, so the case holds its own copy of the NaN.
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 0.1f must give "0.1" and not the digits of the nearest double, 0.10000000149011612. Negative
    // zero keeps its sign because its bits differ from those of zero, while a NaN loses its sign:
    // -NaN is written as "NaN". Large exponents carry a plus, as in "3.4028235e+38", but 1234567
    // stays without an exponent.
    expectTexts({
        {"float 0.1", [](Context c) { return UaEncoderSupport::encodeFloat(0.1f, c); }, "<V>0.1</V>"},
        {"float max", [](Context c) { return UaEncoderSupport::encodeFloat(3.4028235e38f, c); },
         "<V>3.4028235e+38</V>"},
        {"float denormal", [](Context c) { return UaEncoderSupport::encodeFloat(1e-45f, c); }, "<V>1e-45</V>"},
        {"float -0", [](Context c) { return UaEncoderSupport::encodeFloat(-0.0f, c); }, "<V>-0</V>"},
        {"float NaN", [nanF](Context c) { return UaEncoderSupport::encodeFloat(nanF, c); }, "<V>NaN</V>"},
        {"float -INF", [](Context c) { return UaEncoderSupport::encodeFloat(-std::numeric_limits<float>::infinity(), c); },
         "<V>-INF</V>"},
        {"double pi", [](Context c) { return UaEncoderSupport::encodeDouble(3.14159265, c); }, "<V>3.14159265</V>"},
        {"double 2.5", [](Context c) { return UaEncoderSupport::encodeDouble(2.5, c); }, "<V>2.5</V>"},
        {"double 1234567", [](Context c) { return UaEncoderSupport::encodeDouble(1234567.0, c); }, "<V>1234567</V>"},
        {"double 0.1", [](Context c) { return UaEncoderSupport::encodeDouble(0.1, c); }, "<V>0.1</V>"},
        {"double max", [](Context c) { return UaEncoderSupport::encodeDouble(1.7976931348623157e308, c); },
         "<V>1.7976931348623157e+308</V>"},
        {"double min denormal", [](Context c) { return UaEncoderSupport::encodeDouble(5e-324, c); }, "<V>5e-324</V>"},
        {"double INF", [inf](Context c) { return UaEncoderSupport::encodeDouble(inf, c); }, "<V>INF</V>"},
        {"double -NaN", [](Context c) { return UaEncoderSupport::encodeDouble(-std::nan(""), c); }, "<V>NaN</V>"},
    });
}

TEST_F(TextForms, TextsAreEscapedAndWhatXmlCannotCarryIsRefused) {
    // The empty string succeeds and gives "<V/>", so only the status tells it from a refused text.
    // The literals are split after some hex escapes because a following letter such as "e" is
    // itself a hex digit and would be taken into the escape.
    expectTexts({
        {"empty", [](Context c) { return UaEncoderSupport::encodeString("", c); }, "<V/>"},
        {"markup", [](Context c) { return UaEncoderSupport::encodeString("a<b&c>d", c); }, "<V>a&lt;b&amp;c&gt;d</V>"},
        {"utf-8", [](Context c) { return UaEncoderSupport::encodeString("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", c); },
         "<V>Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80</V>"},
        {"tab and line feed", [](Context c) { return UaEncoderSupport::encodeString("a\tb\nc", c); }, "<V>a\tb\nc</V>"},
    });
    /* Written with U+FFFD, these would read back as another NodeId, name or
     * value: refused, nothing written, the reason noted for the node's record. */
    const struct {
        // Shown by SCOPED_TRACE when an expectation of this row fails.
        const char* name;
        // A std::string with its own length, since the NUL case would end at "a" as a C string.
        std::string text;
        // Searched for within the noted reason, so a row may give just a part of it. Bytes that
        // form no character are reported as "the byte 0xFF", while a decoded character that XML
        // excludes is reported as "U+0001". Positions count bytes from 0: in "a" followed by 0xC3
        // the reason names byte 1.
        std::string reason;
    } refused[] = {
        {"invalid byte", "a\xFF" "b", "the text \"a\xFF" "b\" holds the byte 0xFF, which is no UTF-8 of a character at byte 1"},
        {"control character", "a\x01" "b", "the text \"a\\x01b\" holds U+0001 at byte 1"},
        {"NUL", std::string("a\0b", 3), "the text \"a\\x00b\" holds U+0000 at byte 1"},
        {"escape", "\x1B[0m", "holds U+001B at byte 0"},
        {"cut sequence", "a\xC3", "holds the byte 0xC3, which is no UTF-8 of a character at byte 1"},
        {"overlong", "\xC0\xAF", "holds the byte 0xC0"},
        {"surrogate", "\xED\xA0\x80", "holds the byte 0xED"},
        {"non-character", "x\xEF\xBF\xBE", "holds U+FFFE at byte 1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A new document for each text, so that the reason found below cannot stem from an earlier
        // row.
        Document document;
        EXPECT_EQ(UaEncoderSupport::encodeString(c.text, document.context()), ModelDesignerStatus_BadInvalidArgument);
        // The text is refused as a whole: even the valid "a" in front of the bad byte must not
        // reach the document.
        EXPECT_EQ(document.closed(), "<V/>") << "nothing written";
        EXPECT_NE(document.context()->getUnwritable().find(c.reason), std::string::npos)
            << document.context()->getUnwritable();
        EXPECT_NE(document.context()->getUnwritable().find("which XML 1.0 cannot carry"), std::string::npos);
        EXPECT_TRUE(document.context()->anyUnwritable());
    }
    // A text only shown to users keeps the document readable: U+FFFD per byte XML cannot carry, and noted.
    const std::string replacement = "\xEF\xBF\xBD";
    // Both U+0001 and the byte 0xFF are replaced, each by one U+FFFD, so the four bytes become
    // "a", U+FFFD, "b", U+FFFD. The call still returns Good.
    Document document;
    EXPECT_EQ(UaEncoderSupport::encodeDisplayString("a\x01" "b\xFF", "Description", document.context()),
              ModelDesignerStatus_Good);
    EXPECT_EQ(document.closed(), "<V>a" + replacement + "b" + replacement + "</V>");
    // The label passed to encodeDisplayString comes back here. Replaced texts are noted apart from
    // refused ones, which is why anyUnwritable() stays false.
    EXPECT_EQ(document.context()->takeReplaced(), "Description");
    EXPECT_FALSE(document.context()->anyUnwritable());
}

TEST_F(TextForms, DateTimesGuidsAndByteStrings) {
    // 57 bytes fill exactly one base64 line: 57 / 3 * 4 = 76 characters. Zero bytes encode to "A",
    // so the expected line is 76 times that letter.
    const std::string bytes57(57, '\0');
    const std::string line76(76, 'A');
    // The last eight bytes are written in the order they are stored: the first two form the group
    // "89ab", the other six "cdef01234567". The three numbers before them are padded with zeros,
    // so 0x0001 becomes "0001".
    unsigned char tail[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const Velquin::Guid guid(0x0A0B0C0D, 0xBEEF, 0x0001, tail);
    // A full line ends in a line feed even if no data follows, as the 57-byte case shows. With 58
    // bytes the one left over starts a second line as "AA==". Milliseconds have three digits, so
    // 42 is written as ".042". A null date-time and an empty byte string both leave the element
    // empty.
    expectTexts({
        {"null date-time", [](Context c) { return UaEncoderSupport::encodeDateTime(Velquin::DateTime(), c); }, "<V/>"},
        {"date-time", [](Context c) { return UaEncoderSupport::encodeDateTime(At(1456833909, 42), c); },
         "<V>2016-03-01T12:05:09.042Z</V>"},
        {"guid", [guid](Context c) { return UaEncoderSupport::encodeGuid(guid, c); },
         "<V>0a0b0c0d-beef-0001-89ab-cdef01234567</V>"},
        {"empty bytes", [](Context c) { return UaEncoderSupport::encodeByteString(Velquin::ByteString(), c); }, "<V/>"},
        {"1 byte", [](Context c) { return UaEncoderSupport::encodeByteString(Bytes(std::string(1, '\0')), c); },
         "<V>AA==</V>"},
        {"2 bytes", [](Context c) { return UaEncoderSupport::encodeByteString(Bytes("fo"), c); }, "<V>Zm8=</V>"},
        {"57 bytes", [bytes57](Context c) { return UaEncoderSupport::encodeByteString(Bytes(bytes57), c); },
         "<V>" + line76 + "\n</V>"},
        {"58 bytes", [bytes57](Context c) { return UaEncoderSupport::encodeByteString(Bytes(bytes57 + '\0'), c); },
         "<V>" + line76 + "\nAA==</V>"},
    });
    // The bare encoding, called without a context. Six bytes need no padding, one byte needs two
    // "=", and a null pointer is accepted together with length 0.
    EXPECT_EQ(UaEncoderSupport::base64_encode(reinterpret_cast<const unsigned char*>("foobar"), 6), "Zm9vYmFy");
    EXPECT_EQ(UaEncoderSupport::base64_encode(reinterpret_cast<const unsigned char*>("f"), 1), "Zg==");
    EXPECT_EQ(UaEncoderSupport::base64_encode(nullptr, 0), "");
}

TEST_F(TextForms, NodeIdsTranslateTheirNamespaceAndUseAliasesWhenAllowed) {
    unsigned char tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Velquin::NodeId byGuid;
    const Velquin::Guid guid(1, 2, 3, tail);
    byGuid.setGuid(0, &guid);
    Velquin::NodeId opaque;
    opaque.setOpaque(0, Bytes("fo"));
    // The last argument of encodeNodeId says whether an alias may stand for the NodeId. Where a
    // case adds no namespace, namespace 0 is the first one its context meets and takes file index
    // 0, which is written without a prefix.
    expectTexts({
        {"numeric", [](Context c) { return UaEncoderSupport::encodeNodeId(Velquin::NodeId(0, 85u), c, true); },
         "<V>i=85</V>"},
        {"null", [](Context c) { return UaEncoderSupport::encodeNodeId(Velquin::NodeId(), c, true); }, "<V/>"},
        {"guid", [byGuid](Context c) { return UaEncoderSupport::encodeNodeId(byGuid, c, false); },
         "<V>g=00000001-0002-0003-0102-030405060708</V>"},
        {"opaque", [opaque](Context c) { return UaEncoderSupport::encodeNodeId(opaque, c, false); }, "<V>b=Zm8=</V>"},
        {"string in file namespace 1",
         [](Context c) {
             c->addNamespace(0);
             return UaEncoderSupport::encodeNodeId(Velquin::NodeId(3, std::string("Pump.Speed")), c, true);
         },
         "<V>ns=1;s=Pump.Speed</V>"},
        {"alias",
         [](Context c) {
             // The alias has to be in the context before the NodeId is encoded, since the name is
             // looked up during the write.
             c->addAlias(Velquin::NodeId(0, 47u), "HasComponent");
             return UaEncoderSupport::encodeNodeId(Velquin::NodeId(0, 47u), c, true);
         },
         "<V>HasComponent</V>"},
        {"alias not allowed",
         [](Context c) {
             // The same alias as in the case above is known, but the false below makes the encoder
             // write the identifier itself.
             c->addAlias(Velquin::NodeId(0, 47u), "HasComponent");
             return UaEncoderSupport::encodeNodeId(Velquin::NodeId(0, 47u), c, false);
         },
         "<V>i=47</V>"},
        {"qualified name in namespace 0",
         [](Context c) { return UaEncoderSupport::encodeQualifiedName(Velquin::QualifiedName("Temperature", 0), c); },
         "<V>Temperature</V>"},
        {"qualified name in file namespace 2",
         [](Context c) {
             // Server namespaces 0 and 4 take the file indices 0 and 1. Namespace 9 is first met
             // by the encoder and gets the next one, 2, hence "2:Temperature".
             c->addNamespace(0);
             c->addNamespace(4);
             return UaEncoderSupport::encodeQualifiedName(Velquin::QualifiedName("Temperature", 9), c);
         },
         "<V>2:Temperature</V>"},
        {"empty qualified name", [](Context c) { return UaEncoderSupport::encodeQualifiedName(Velquin::QualifiedName(), c); },
         "<V/>"},
    });
}

TEST_F(TextForms, AnUnseenNamespaceGetsTheNextFileIndexAlsoWhenOnlyItsAliasIsWritten) {
    Document document;
    const Context& context = document.context();
    context->addNamespace(0);
    // Aliases are kept under file indices: this one stands for index 1, not for server namespace
    // 1, which is missing from the translation compared at the end.
    ASSERT_EQ(context->addAlias(Velquin::NodeId(1, 5u), "Mine"), ModelDesignerStatus_Good);
    // Server namespace 7 is new and becomes file index 1. The translated NodeId then matches the
    // alias, so "Mine" is written. A lookup before the translation would not find it.
    EXPECT_EQ(UaEncoderSupport::encodeNodeId(Velquin::NodeId(7, 5u), context, true), ModelDesignerStatus_Good);
    EXPECT_EQ(document.closed(), "<V>Mine</V>");
    // The pairs are server index and file index. Namespace 7 is entered although no "ns=1" appears
    // in the document, because the alias still refers to that index.
    EXPECT_EQ(context->getNamespaceTranslationHandle(), (EncoderContext::NamespaceTranslation{{0, 0}, {7, 1}}));
}

TEST_F(TextForms, NamespacesAreNumberedInTheOrderTheyAreAdded) {
    Context context = EncoderContext::create();
    context->addNamespace(0);
    context->addNamespace(5);
    context->addNamespace(2);
    // Adding a namespace again changes nothing: 5 keeps index 1 and uses up no further index.
    context->addNamespace(5);
    EXPECT_EQ(context->getNamespaceTranslationHandle(), (EncoderContext::NamespaceTranslation{{0, 0}, {2, 2}, {5, 1}}));
    // A newly created context has no writer until setWriter is called.
    EXPECT_EQ(context->getWriter(), nullptr);
}

// A context that still holds a writer frees it when it goes (a leak report otherwise).
TEST_F(TextForms, TheContextFreesAWriterItStillHolds) {
    // The buffer belongs to the test, not to the writer, and has to outlive it, because freeing
    // the writer still flushes into it.
    xmlBufferPtr buffer = xmlBufferCreate();
    {
        // The only lasting handle to this context, so the closing brace ends the context and with
        // it the writer.
        Context context = EncoderContext::create();
        // From here on the context owns the writer, so the test must not free it as well.
        context->setWriter(xmlNewTextWriterMemory(buffer, 0));
        ASSERT_NE(context->getWriter(), nullptr);
        EXPECT_EQ(UaEncoderSupport::encodeString("kept", context), ModelDesignerStatus_Good);
    }
    // Freeing the writer flushed what it held.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer))), "kept");
    xmlBufferFree(buffer);
}

TEST_F(TextForms, AnAliasNameBelongsToOneNodeId) {
    Context context = EncoderContext::create();
    EXPECT_EQ(context->addAlias(Velquin::NodeId(0, 47u), "HasComponent"), ModelDesignerStatus_Good);
    EXPECT_EQ(context->addAlias(Velquin::NodeId(0, 47u), "HasComponent"), ModelDesignerStatus_Good);
    // 47 already holds this name. If 46 could take it too, a reader could not tell which NodeId
    // the alias means.
    EXPECT_EQ(context->addAlias(Velquin::NodeId(0, 46u), "HasComponent"), ModelDesignerStatus_BadInvalidArgument);
    // A NodeId that has a name keeps its first one.
    EXPECT_EQ(context->addAlias(Velquin::NodeId(0, 47u), "Other"), ModelDesignerStatus_Good);
    // The second name was answered with Good but not stored. An assertion, because begin() below
    // must not be read from an empty map.
    ASSERT_EQ(context->getAliasMapHandle().size(), 1u);
    EXPECT_EQ(context->getAliasMapHandle().begin()->second, "HasComponent");
}

TEST_F(TextForms, WithoutContextOrWriterNothingIsWritten) {
    // Several of these values have an empty text. They must be refused as well, so the check for a
    // writer cannot be left out when there is nothing to write.
    const std::vector<Write> writes = {
        [](Context c) { return UaEncoderSupport::encodeBoolean(true, c); },
        [](Context c) { return UaEncoderSupport::encodeDouble(1.0, c); },
        [](Context c) { return UaEncoderSupport::encodeString("", c); },
        [](Context c) { return UaEncoderSupport::encodeDateTime(Velquin::DateTime(), c); },
        [](Context c) { return UaEncoderSupport::encodeGuid(Velquin::Guid(), c); },
        [](Context c) { return UaEncoderSupport::encodeByteString(Velquin::ByteString(), c); },
        [](Context c) { return UaEncoderSupport::encodeNodeId(Velquin::NodeId(), c, true); },
        [](Context c) { return UaEncoderSupport::encodeQualifiedName(Velquin::QualifiedName("n", 3), c); },
    };
    for (size_t i = 0; i < writes.size(); ++i) {
        // First an empty handle, then a context that exists but has no writer: both give the same
        // status.
        EXPECT_EQ(writes[i](Context()), ModelDesignerStatus_BadInvalidArgument) << i;
        Context noWriter = EncoderContext::create();
        EXPECT_EQ(writes[i](noWriter), ModelDesignerStatus_BadInvalidArgument) << i;
        // The refusal has to come before the translation, or the qualified name in namespace 3
        // would use up a file index without being written.
        EXPECT_TRUE(noWriter->getNamespaceTranslationHandle().empty()) << i;
    }
    // Only a non-null marker, with no memory behind it. It stands for an output that already holds
    // something, which convertInput refuses, just as it refuses a null output.
    unsigned char* held = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(UaEncoderSupport::convertInput(&held, "x"), ModelDesignerStatus_BadInvalidArgument);
    EXPECT_EQ(UaEncoderSupport::convertInput(nullptr, "x"), ModelDesignerStatus_BadInvalidArgument);
    unsigned char* copy = nullptr;
    ASSERT_EQ(UaEncoderSupport::convertInput(&copy, "abc"), ModelDesignerStatus_Good);
    EXPECT_STREQ(reinterpret_cast<char*>(copy), "abc");
    // The copy belongs to the caller and is released with libxml2's own free function.
    xmlFree(copy);
}

/* libxml2's allocator failing at each allocation in turn: out of memory or a
 * writer error, never a crash or a leak. (libxml2's own escaping drops its
 * text without an error when its allocation fails, so a Good result is only
 * checked for its text where no allocation failed.) */
TEST_F(TextForms, AFailingAllocationIsReportedAtEveryStep) {
    // Collects the statuses of the rounds, so the end of the test can tell that both success and
    // lack of memory occurred.
    std::set<unsigned int> seen;
    for (long n = 0; n < 20; ++n) {
        // Created before the failing allocator is in place, so that setting up the document does
        // not run under it.
        Document document;
        tagEnumModelDesignerStatus result;
        long failures;
        {
            Nodeset2Document::FailingXmlAllocator failing(n);
            // The "<" makes the text pass through escaping, which needs memory of its own.
            result = UaEncoderSupport::encodeNodeId(Velquin::NodeId(2, std::string("a<b")), document.context(), true);
            // Read while the allocator object still exists. The document is closed only after its
            // block has ended.
            failures = failing.failures();
        }
        seen.insert(result);
        EXPECT_TRUE(result == ModelDesignerStatus_Good || result == ModelDesignerStatus_BadOutOfMemory ||
                    result == ModelDesignerStatus_BadWriterError)
            << n << ": " << result;
        // Server namespace 2 is the first the context sees: file index 0, no prefix.
        if (failures == 0) {
            EXPECT_EQ(result, ModelDesignerStatus_Good);
            EXPECT_EQ(document.closed(), "<V>s=a&lt;b</V>") << n;
        }
    }
    // Guards the loop's range: with too few rounds no encoding would succeed, and without a real
    // failure the checks above would prove nothing.
    EXPECT_TRUE(seen.count(ModelDesignerStatus_BadOutOfMemory) == 1 && seen.count(ModelDesignerStatus_Good) == 1);
}

}  // namespace nodeset2_textforms_test
