/*
 * Checks two URL routines, one built for cutting the text and one for resolving the host.
 * OpcUa_P_ParseUrl_Split reports the host as a pointer with a length, plus the port, and
 * OpcUa_P_ParseUrl gives a host string that the caller frees, with names turned into numeric
 * addresses. The tests walk tables of URLs and expected results, then pass null for each argument
 * in turn. ParseUrl wraps the second routine, copying its results into a Parsed record and freeing
 * the host.
 */
#include <gtest/gtest.h>

#include <string>

#include "opcua_p_memory.h"
#include "opcua_p_utilities.h"

namespace url_test {

namespace {

// The port follows the last colon, so a:b:4841 gives host a:b. Without a port the result is 4840,
// but a colon with no digits after it gives 0. A colon right after the slashes is part of the
// host, and the scheme may be left out.
TEST(PlatformUrl, SplitsHostAndPort)
{
    // A host may have 255 characters; with 256 the status is OpcUa_BadOutOfRange. The table keeps
    // c_str() pointers into these strings, so they must outlive it.
    const std::string longHost(256, 'h');
    const std::string longestHost(255, 'h');
    const std::string longUrl = "opc.tcp://" + longHost + ":4840";
    const std::string longestUrl = "opc.tcp://" + longestHost + ":4840";
    struct Case
    {
        const char* url;
        OpcUa_StatusCode status;
        const char* host;
        OpcUa_UInt16 port;
    } const cases[] = {
        {"opc.tcp://[fe80::1%2]:4841/x", OpcUa_Good, "fe80::1%2", 4841},
        {"opc.tcp://[::1]", OpcUa_Good, "::1", 4840},
        {"opc.tcp://[::1]/path", OpcUa_Good, "::1", 4840},
        {"opc.tcp://[]:4841", OpcUa_Good, "", 4841},
        {"opc.tcp://localhost", OpcUa_Good, "localhost", 4840},
        {"opc.tcp://localhost:48010/UA/Server", OpcUa_Good, "localhost", 48010},
        {"opc.tcp://host:65535", OpcUa_Good, "host", 65535},
        {"opc.tcp://host:0", OpcUa_Good, "host", 0},
        {"opc.tcp://host:", OpcUa_Good, "host", 0},
        {"opc.tcp://a:b:4841", OpcUa_Good, "a:b", 4841},
        {"opc.tcp://:4841", OpcUa_Good, ":4841", 4840},
        {"host:4841", OpcUa_Good, "host", 4841},
        {"opc.tcp://", OpcUa_Good, "", 4840},
        {"opc.tcp:///path", OpcUa_Good, "", 4840},
        {"", OpcUa_Good, "", 4840},
        {longestUrl.c_str(), OpcUa_Good, longestHost.c_str(), 4840},
        {"opc.tcp://host:70000", OpcUa_BadOutOfRange, nullptr, 0},
        {"opc.tcp://host:65536", OpcUa_BadOutOfRange, nullptr, 0},
        {"opc.tcp://host:99999999999999999999999", OpcUa_BadOutOfRange, nullptr, 0},
        {"opc.tcp://[::1]:70000", OpcUa_BadOutOfRange, nullptr, 0},
        {longUrl.c_str(), OpcUa_BadOutOfRange, nullptr, 0},
        {"opc.tcp://host:4841x", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://host:-1", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://host: 4841", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://[fe80::1", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://[fe80::1/]", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://[", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://[::1]x", OpcUa_BadSyntaxError, nullptr, 0},
        {"opc.tcp://[::1]:48x", OpcUa_BadSyntaxError, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        const OpcUa_CharA* host = nullptr;
        // No case expects these starting values, so an output the call fails to write shows up as
        // a mismatch.
        OpcUa_UInt32 hostLength = 12345;
        OpcUa_UInt16 port = 1;
        ASSERT_EQ(OpcUa_P_ParseUrl_Split(c.url, &host, &hostLength, &port), c.status) << c.url;
        if (c.status == OpcUa_Good)
        {
            // The text is built from pointer and length, so the host needs no terminator of its
            // own. Failure cases skip this, as their expected host is null and cannot be compared
            // as text.
            EXPECT_EQ(std::string(host, hostLength), c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        }
    }
    const OpcUa_CharA* host = nullptr;
    OpcUa_UInt32 hostLength = 0;
    OpcUa_UInt16 port = 0;
    EXPECT_EQ(OpcUa_P_ParseUrl_Split(nullptr, &host, &hostLength, &port), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_ParseUrl_Split("x", nullptr, &hostLength, &port), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_ParseUrl_Split("x", &host, nullptr, &port), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_ParseUrl_Split("x", &host, &hostLength, nullptr), OpcUa_BadInvalidArgument);
}

struct Parsed
{
    OpcUa_StatusCode status;
    std::string host;
    bool hostIsNull;
    OpcUa_UInt16 port;
};

// The host starts as a literal, so hostIsNull is true only when the call itself wrote null. The
// call must replace it on failure too, because the pointer is freed below.
Parsed ParseUrl(const char* url)
{
    OpcUa_StringA host = const_cast<char*>("not touched");
    OpcUa_UInt16 port = 1;
    Parsed result;
    result.status = OpcUa_P_ParseUrl(const_cast<char*>(url), &host, &port);
    result.hostIsNull = host == nullptr;
    // A std::string cannot be built from null, so null becomes empty text and hostIsNull keeps the
    // two apart.
    result.host = host != nullptr ? host : "";
    result.port = port;
    OpcUa_P_Memory_Free(host);
    return result;
}

TEST(PlatformUrl, ResolvesTheHostToANumericAddress)
{
    struct Case
    {
        const char* url;
        const char* host;
        OpcUa_UInt16 port;
    } const cases[] = {
        {"opc.tcp://127.0.0.1:4841/x", "127.0.0.1", 4841},
        {"opc.tcp://[fe80::1%2]:4841/x", "fe80::1%2", 4841},
        {"opc.tcp://[::1]", "::1", 4840},
    };
    for (const Case& c : cases)
    {
        Parsed parsed = ParseUrl(c.url);
        EXPECT_EQ(parsed.status, OpcUa_Good) << c.url;
        EXPECT_EQ(parsed.host, c.host) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
    }

    /* a name becomes the first address the resolver lists for it */
    Parsed named = ParseUrl("opc.tcp://localhost");
    EXPECT_EQ(named.status, OpcUa_Good);
    // Either loopback address is right, depending on the resolver's order.
    EXPECT_TRUE(named.host == "127.0.0.1" || named.host == "::1") << named.host;
    EXPECT_EQ(named.port, 4840);
}

// An empty host passes the split with OpcUa_Good and fails only here, as OpcUa_BadHostUnknown.
// Range and syntax errors keep the status the split gives them.
TEST(PlatformUrl, FailuresLeaveNoHost)
{
    struct Case
    {
        const char* url;
        OpcUa_StatusCode status;
    } const cases[] = {
        {"opc.tcp://", OpcUa_BadHostUnknown},
        {"opc.tcp://[]:4841", OpcUa_BadHostUnknown},
        {"opc.tcp://127.0.0.1:70000", OpcUa_BadOutOfRange},
        {"opc.tcp://[::1", OpcUa_BadSyntaxError},
        {"opc.tcp://127.0.0.1:12ab", OpcUa_BadSyntaxError},
    };
    for (const Case& c : cases)
    {
        Parsed parsed = ParseUrl(c.url);
        EXPECT_EQ(parsed.status, c.status) << c.url;
        EXPECT_TRUE(parsed.hostIsNull) << c.url;
    }
    OpcUa_StringA host = nullptr;
    OpcUa_UInt16 port = 0;
    EXPECT_EQ(OpcUa_P_ParseUrl(nullptr, &host, &port), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_ParseUrl(const_cast<char*>("opc.tcp://x"), nullptr, &port), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_ParseUrl(const_cast<char*>("opc.tcp://x"), &host, nullptr), OpcUa_BadInvalidArgument);
}

} // namespace

}  // namespace url_test
