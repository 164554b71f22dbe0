/*
 * Pins the text-level behaviour of the HTTPS header functions: what a header line, request line,
 * status line and header block parse into, and which bytes they serialize back to. The parse tests
 * run table rows through a view of the row's text, so the text has to outlive the parsed records
 * that point into it. Refused input is checked as closely as accepted input, since outputs have to
 * end up null or cleared rather than half filled. The later tests build on this with whole header
 * collections, covering order, lookup, replacement and ownership, and end with allocation
 * failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "https_test_support.h"
#include "opcua_httpsheader.h"
#include "stack/core/stack_test_support.h"

namespace httpheader_test {

using HttpsTest::Text;
using HttpsTest::View;

namespace {

class HttpHeader : public StackTest::Fixture
{
protected:
    /* A buffer of at most maxSize bytes (0: no limit) and its text. */
    struct Out {
        OpcUa_Buffer buffer;
        // A non-zero maxSize caps how far the buffer may grow, which lets a test provoke a failing
        // write.
        explicit Out(OpcUa_UInt32 maxSize = 0) { OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, maxSize, OpcUa_True); }
        ~Out() { OpcUa_Buffer_Clear(&buffer); }
        // The length comes from EndOfData, so the text needs no terminator and a stray zero byte
        // would show up in the comparison.
        std::string text() const { return std::string(reinterpret_cast<const char*>(buffer.Data), buffer.EndOfData); }
    };
};

TEST_F(HttpHeader, HeaderLineParseTable)
{
    struct Case {
        std::string line;
        OpcUa_StatusCode status;
        std::string name, value;
    };
    // The first colon splits the line, so "A:b:c" gives the name "A" and the value "b:c". An empty
    // value is accepted, an empty name is not.
    const std::vector<Case> cases = {
        {"Content-Type: text", OpcUa_Good, "Content-Type", "text"},
        {"Content-Type:text", OpcUa_Good, "Content-Type", "text"},
        {"Content-Type: \t \ttext  ", OpcUa_Good, "Content-Type", "text  "}, /* trailing blanks stay */
        {"Host :x", OpcUa_Good, "Host ", "x"},                                /* no trimming of the name */
        {"Empty:", OpcUa_Good, "Empty", ""},
        {"A:b:c", OpcUa_Good, "A", "b:c"},
        {":value", OpcUa_BadInvalidArgument, "", ""},
        {"no colon", OpcUa_BadInvalidArgument, "", ""},
        {"", OpcUa_BadInvalidArgument, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OpcUa_String line = View(c.line);
        // The pointer starts as a non-null dummy. Had it started null, the null check for refused
        // lines would pass even if the parser left the output untouched.
        OpcUa_HttpsHeader* header = reinterpret_cast<OpcUa_HttpsHeader*>(1);
        EXPECT_EQ(OpcUa_HttpsHeader_Parse(&line, &header), c.status);
        if (c.status == OpcUa_Good) {
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(Text(header->Name), c.name);
            EXPECT_EQ(Text(header->Value), c.value);
            // Matters for "Empty:", where the value has to be an empty string and not a null one.
            EXPECT_FALSE(OpcUa_String_IsNull(&header->Value));
            /* views: they point into the parsed line */
            EXPECT_EQ(OpcUa_String_GetRawString(&header->Name), c.line.data());
        } else {
            EXPECT_EQ(header, nullptr);
        }
        // Runs for refused lines too, where header is null, so the delete function has to accept a
        // pointer to null.
        OpcUa_HttpsHeader_Delete(&header);
    }
    EXPECT_EQ(OpcUa_HttpsHeader_Parse(nullptr, nullptr), OpcUa_BadInvalidArgument);
}

TEST_F(HttpHeader, RequestLineParseTable)
{
    struct Case {
        std::string line;
        bool ok;
    };
    // Exactly one blank separates the parts, and nothing may precede the method or follow the
    // version. Only HTTP/1.1 is accepted here, unlike in the status line table, where HTTP/1.0
    // passes.
    const std::vector<Case> cases = {
        {"POST /ua HTTP/1.1", true},
        {"HEAD / HTTP/1.1", true},
        {"POST  /ua HTTP/1.1", false}, /* two blanks: empty URI */
        {" POST /ua HTTP/1.1", false},
        {"POST /ua HTTP/1.0", false},
        {"POST /ua HTTP/1.1 ", false},
        {"POST /ua  HTTP/1.1", false},
        {"POST /ua", false},
        {"POST", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OpcUa_String line = View(c.line);
        OpcUa_HttpsRequestLine record;
        OpcUa_HttpsRequestLine_Initialize(&record);
        EXPECT_EQ(OpcUa_HttpsRequestLine_Parse(&line, &record), c.ok ? OpcUa_Good : OpcUa_BadInvalidArgument);
        if (c.ok) {
            // Joining the three parts with single blanks has to rebuild the input, which shows
            // that no character was lost or put into the wrong part.
            EXPECT_EQ(Text(record.Method) + " " + Text(record.RequestUri) + " " + Text(record.HttpVersion), c.line);
        } else {
            // A line such as "POST /ua HTTP/1.0" fails only at its last part, yet the method and
            // URI before it must not remain in the record.
            EXPECT_TRUE(OpcUa_String_IsNull(&record.Method));
            EXPECT_TRUE(OpcUa_String_IsNull(&record.RequestUri));
        }
        OpcUa_HttpsRequestLine_Clear(&record);
    }
}

TEST_F(HttpHeader, StatusLineParseTable)
{
    struct Case {
        std::string line;
        OpcUa_UInt32 code; /* 0: refused */
        std::string reason, version;
    };
    // The code takes exactly three characters with a blank after it, even when the reason is
    // empty. So "2000" and "20" are refused, while "5ab" fits the width and yields 5. A code of
    // zero is refused, which leaves 0 free to mark the failing rows.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", 200, "OK", "HTTP/1.1"},
        {"HTTP/1.0 404 Not Found", 404, "Not Found", "HTTP/1.0"},
        {"HTTP/1.1 200 ", 200, "", "HTTP/1.1"},
        {"HTTP/1.1 500  two  blanks ", 500, " two  blanks ", "HTTP/1.1"},
        {"HTTP/1.1 5ab x", 5, "x", "HTTP/1.1"}, /* leading digits count */
        {"HTTP/1.1 200", 0, "", ""},           /* ends right after the code */
        {"HTTP/1.1 2000 OK", 0, "", ""},
        {"HTTP/1.1 20 OK", 0, "", ""},
        {"HTTP/1.1 000 Zero", 0, "", ""},
        {"HTTP/1.1 abc x", 0, "", ""},
        {"HTTP/2 200 OK", 0, "", ""},
        {" HTTP/1.1 200 OK", 0, "", ""},
        {"HTTP/1.1", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OpcUa_String line = View(c.line);
        OpcUa_HttpsStatusLine record;
        OpcUa_HttpsStatusLine_Initialize(&record);
        EXPECT_EQ(OpcUa_HttpsStatusLine_Parse(&line, &record), c.code != 0 ? OpcUa_Good : OpcUa_BadInvalidArgument);
        // Initialize sets the code to 200, as SerializedForms checks, so reading 0 after a refused
        // line proves that the parser reset the record.
        EXPECT_EQ(record.StatusCode, c.code);
        EXPECT_EQ(Text(record.ReasonPhrase), c.reason);
        EXPECT_EQ(Text(record.HttpVersion), c.version);
        OpcUa_HttpsStatusLine_Clear(&record);
    }
    /* an empty line leaves even an uninitialised record cleared */
    OpcUa_String empty = View("");
    OpcUa_HttpsStatusLine record;
    // The fill pattern turns the record's strings into garbage. Parse has to overwrite them
    // without using the old contents, or the Clear call below would work on wild pointers.
    std::memset(&record, 0xA5, sizeof(record));
    EXPECT_EQ(OpcUa_HttpsStatusLine_Parse(&empty, &record), OpcUa_BadInvalidArgument);
    EXPECT_EQ(record.StatusCode, 0u);
    OpcUa_HttpsStatusLine_Clear(&record);
    OpcUa_HttpsRequestLine request;
    std::memset(&request, 0xA5, sizeof(request));
    EXPECT_EQ(OpcUa_HttpsRequestLine_Parse(&empty, &request), OpcUa_BadInvalidArgument);
    OpcUa_HttpsRequestLine_Clear(&request);
}

TEST_F(HttpHeader, SerializedForms)
{
    OpcUa_HttpsStatusLine status;
    OpcUa_HttpsStatusLine_Initialize(&status);
    EXPECT_EQ(status.StatusCode, 200u);
    // A one-digit code shows the padding to three digits: 5 is written as "005". With no reason
    // set, the blank after the code is still written, the same form the parser demands.
    status.StatusCode = 5;
    {
        Out out;
        ASSERT_EQ(OpcUa_HttpsStatusLine_Serialize(&status, &out.buffer), OpcUa_Good);
        EXPECT_EQ(out.text(), "HTTP/1.1 005 \r\n");
    }
    status.StatusCode = 404;
    OpcUa_String_AttachCopy(&status.ReasonPhrase, "Not Found");
    {
        Out out;
        ASSERT_EQ(OpcUa_HttpsStatusLine_Serialize(&status, &out.buffer), OpcUa_Good);
        EXPECT_EQ(out.text(), "HTTP/1.1 404 Not Found\r\n");
    }
    OpcUa_HttpsStatusLine_Clear(&status);
    // Clear leaves 0 and not the 200 that Initialize sets, so a cleared record needs its code set
    // before reuse.
    EXPECT_EQ(status.StatusCode, 0u);

    OpcUa_HttpsRequestLine request;
    OpcUa_HttpsRequestLine_Initialize(&request);
    OpcUa_String_AttachCopy(&request.Method, "POST");
    OpcUa_String_AttachCopy(&request.RequestUri, "/ua");
    {
        Out out;
        ASSERT_EQ(OpcUa_HttpsRequestLine_Serialize(&request, &out.buffer), OpcUa_Good);
        EXPECT_EQ(out.text(), "POST /ua HTTP/1.1\r\n");
    }
    {
        // The full line takes 19 bytes: 4 for the method, 3 for the URI, 8 for the version, 2
        // blanks and CR LF. A limit of 10 therefore runs out partway through.
        Out small(10); /* a buffer with a maximum passes its failure on */
        EXPECT_EQ(OpcUa_HttpsRequestLine_Serialize(&request, &small.buffer), OpcUa_BadEndOfStream);
    }
    OpcUa_HttpsRequestLine_Clear(&request);

    OpcUa_HttpsHeader header;
    OpcUa_HttpsHeader_Initialize(&header);
    OpcUa_String_AttachCopy(&header.Name, "Name");
    {
        Out out;
        ASSERT_EQ(OpcUa_HttpsHeader_Serialize(&header, &out.buffer), OpcUa_Good);
        EXPECT_EQ(out.text(), "Name: "); /* null value, no line end */
    }
    OpcUa_HttpsHeader_Clear(&header);
}

TEST_F(HttpHeader, BlockParseKeepsOrderAndFailsWhole)
{
    // The block ends after the last header's CR LF, without the empty line that closes a head.
    const std::string block = "Host: a\r\nContent-Length: 5\r\n";
    OpcUa_String text = View(block);
    OpcUa_HttpsHeaderCollection list = nullptr;
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_Parse(&text, &list), OpcUa_Good);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ElementCount, 2u);
    EXPECT_EQ(Text(static_cast<OpcUa_HttpsHeader*>(list->FirstElement->Data)->Name), "Host");
    EXPECT_EQ(Text(static_cast<OpcUa_HttpsHeader*>(list->LastElement->Data)->Name), "Content-Length");
    {
        Out out;
        ASSERT_EQ(OpcUa_HttpsHeaderCollection_Serialize(list, &out.buffer), OpcUa_Good);
        // Serializing adds the closing empty line, which parsing refuses. Output is therefore not
        // valid parser input until its final CR LF is removed.
        EXPECT_EQ(out.text(), block + "\r\n");
    }
    OpcUa_HttpsHeaderCollection_Delete(&list);
    EXPECT_EQ(list, nullptr);

    const std::vector<std::string> bad = {
        "Host: a\r\nContent-Length: 5",     /* last CR LF missing */
        "Host: a\r\n\r\n",                  /* the blank line of a head */
        "Host: a\r\nbroken\r\n",            /* a bad line */
        "Host: a\nX: b\r\n",                /* LF alone is no line end */
        "Host: a\rX: b\r\n",                /* nor is CR alone */
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        OpcUa_String t = View(b);
        // A non-null dummy again, so the null check below shows that the parser wrote the output
        // itself.
        list = reinterpret_cast<OpcUa_HttpsHeaderCollection>(1);
        EXPECT_EQ(OpcUa_HttpsHeaderCollection_Parse(&t, &list), OpcUa_BadInvalidArgument);
        // Several rows start with a valid "Host: a" line. Its header must be dropped with the
        // rest, because a caller gets the whole list or none.
        EXPECT_EQ(list, nullptr);
    }
    // The explicit length of 10 is needed because a plain literal would end at its leading zero
    // byte: 1 for the zero, 7 for "Host: a" and 2 for CR LF.
    const std::string zero("\0Host: a\r\n", 10);
    OpcUa_String z = View(zero);
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_Parse(&z, &list), OpcUa_Good);
    // Text that begins with a zero byte succeeds with an empty list, whereas text of length zero,
    // tried next, is an error.
    EXPECT_EQ(list->ElementCount, 0u);
    OpcUa_HttpsHeaderCollection_Delete(&list);
    OpcUa_String empty = View("");
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_Parse(&empty, &list), OpcUa_BadInvalidArgument);
}

TEST_F(HttpHeader, LookupIsCaseInsensitiveAndWhole)
{
    const std::string block = "content-length: 5\r\nContent-Type : x\r\nContent: p\r\n";
    OpcUa_String text = View(block);
    OpcUa_HttpsHeaderCollection list = nullptr;
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_Parse(&text, &list), OpcUa_Good);

    OpcUa_HttpsHeader* found = nullptr;
    const std::string contentLength = "Content-Length";
    OpcUa_String name = View(contentLength);
    // The name differs from the stored "content-length" in case only, so this match depends on
    // ignoring case.
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_FindHeader(list, &name, &found), OpcUa_Good);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(found->Value), "5");
    /* the blank before the colon is part of that name */
    const std::string contentType = "Content-Type";
    name = View(contentType);
    // A miss is reported as GoodNoData, which is not an error status, so callers have to compare
    // the status or check the pointer. The null below also shows that the earlier hit was
    // overwritten.
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_FindHeader(list, &name, &found), OpcUa_GoodNoData);
    EXPECT_EQ(found, nullptr);
    /* never by prefix, either way round */
    const std::string prefix = "Content-Len";
    name = View(prefix);
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_FindHeader(list, &name, &found), OpcUa_GoodNoData);

    OpcUa_String value;
    OpcUa_String_Initialize(&value);
    name = View(contentLength);
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_GetValue(list, &name, OpcUa_False, &value), OpcUa_Good);
    // Offset 16 is where the "5" starts: 14 characters of name, the colon and one blank.
    EXPECT_EQ(OpcUa_String_GetRawString(&value), block.data() + 16); /* a view */
    // With the copy flag set, the same lookup returns equal text at another address, and the Clear
    // call further down releases it.
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_GetValue(list, &name, OpcUa_True, &value), OpcUa_Good);
    EXPECT_NE(OpcUa_String_GetRawString(&value), block.data() + 16);
    EXPECT_EQ(Text(value), "5");
    name = View(prefix);
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_GetValue(list, &name, OpcUa_True, &value), OpcUa_GoodNoData);
    // The value held "5" from the call before, so null here shows that a miss resets the output.
    EXPECT_TRUE(OpcUa_String_IsNull(&value));
    OpcUa_String_Clear(&value);

    /* SetValue keeps the place and the first name; a new name goes last */
    name = View("CONTENT-LENGTH");
    OpcUa_String newValue = View("12");
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_SetValue(list, &name, &newValue), OpcUa_Good);
    OpcUa_HttpsHeader* first = static_cast<OpcUa_HttpsHeader*>(list->FirstElement->Data);
    EXPECT_EQ(Text(first->Name), "content-length");
    EXPECT_EQ(Text(first->Value), "12");
    name = View("Added");
    ASSERT_EQ(OpcUa_HttpsHeaderCollection_SetValue(list, &name, &newValue), OpcUa_Good);
    // Three parsed headers plus "Added" make four. Replacing the content length must not have
    // added an entry.
    EXPECT_EQ(list->ElementCount, 4u);
    EXPECT_EQ(Text(static_cast<OpcUa_HttpsHeader*>(list->LastElement->Data)->Name), "Added");

    OpcUa_String emptyName = View("");
    // An empty name is an invalid argument, not a plain miss with GoodNoData.
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_FindHeader(list, &emptyName, &found), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_HttpsHeaderCollection_SetValue(list, &name, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_HttpsHeaderCollection_Delete(&list);
    OpcUa_HttpsHeaderCollection_Delete(&list); /* null is fine */
}

TEST_F(HttpHeader, CreateCopiesAndFailsCleanly)
{
    std::string nameText = "X-Name", valueText = "v";
    OpcUa_String name = View(nameText), value = View(valueText);
    OpcUa_HttpsHeader* header = nullptr;
    ASSERT_EQ(OpcUa_HttpsHeader_Create(&name, &value, &header), OpcUa_Good);
    // Changing the source text after creation shows that the header holds its own copy, unlike the
    // views that parsing returns.
    nameText[0] = 'Y';
    EXPECT_EQ(Text(header->Name), "X-Name");
    OpcUa_HttpsHeader_Delete(&header);
    EXPECT_EQ(header, nullptr);
    OpcUa_String empty = View("");
    EXPECT_EQ(OpcUa_HttpsHeader_Create(&empty, &value, &header), OpcUa_BadInvalidArgument);
    // Allows 0, 1 and then 2 allocations before one fails, so each pass stops creation at a later
    // step. All three passes must report out of memory and hand back no partly built header.
    for (int successes = 0; successes < 3; ++successes) {
        StackTest::FailingAllocations failing(successes);
        EXPECT_EQ(OpcUa_HttpsHeader_Create(&name, &value, &header), OpcUa_BadOutOfMemory);
        EXPECT_EQ(header, nullptr);
    }
}

}  // namespace

}  // namespace httpheader_test
