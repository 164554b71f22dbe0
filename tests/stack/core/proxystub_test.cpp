/*
 * Exercises the process-wide life cycle of the OPC UA proxy stub: start, reconfiguration, counted
 * shutdown, failed start and namespace table. The fixture brings up the platform layer and
 * prepares a configuration, but each test initialises the stack itself, because several begin with
 * checks on a stack that is still down. Results are read mainly from the library's globals, so
 * state would leak from one test to the next if teardown did not clear the stack before cleaning
 * the platform. The call table and configuration flow from the fixture into
 * OpcUa_ProxyStub_Initialize, and later calls are judged by status codes and by what the globals
 * then hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "opcua_proxystub.h"
#include "stack/core/stack_test_support.h"

namespace proxystub_test {

namespace {

// Must match the library's text character for character, since StackInitialized decides by
// comparing against it.
const char kNotInitialized[] = "ProxyStub not initialized!";

using StackTest::AllDefaults;

// Infers the state from the configuration text, because that text is replaced by the placeholder
// when the stack is down. The contents are compared, so it does not matter which buffer the
// library returns.
bool StackInitialized()
{
    return std::strcmp(OpcUa_ProxyStub_GetConfigString(), kNotInitialized) != 0;
}

/* The platform layer is up for every test; the stack is cleared down to zero
 * whatever a test left behind. */
class Stack : public ::testing::Test
{
protected:
    // Leaves the stack itself down. If the assertion fails, GoogleTest skips the test body but
    // still runs TearDown.
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_P_Initialize(&table_), OpcUa_Good);
        config_ = AllDefaults();
    }

    // Clear undoes one initialisation per call, so a test that initialised twice and cleared
    // nothing needs two rounds here.
    void TearDown() override
    {
        // The bound of ten keeps a Clear that stops working from hanging the test run.
        for (int i = 0; i < 10 && StackInitialized(); ++i)
        {
            OpcUa_ProxyStub_Clear();
        }
        // Comes after the clearing loop, because the stack works through this table until its last
        // Clear.
        OpcUa_P_Clean(&table_);
    }

    // The stack keeps this pointer rather than a copy of the table, as InitialisationIsCounted
    // checks, so the table must stay valid until the stack is cleared.
    OpcUa_Port_CallTable* table_ = nullptr;
    // Handed to the stack by address. Tests copy it and change single fields, so the untouched
    // fields still ask for defaults.
    OpcUa_ProxyStubConfiguration config_;
};

// Checks how the -1 placeholders are resolved on the first start, and again when a running stack
// is reconfigured.
TEST_F(Stack, MinusOneTakesTheDefaults)
{
    ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
    // A reference to the global record, not a copy, so the checks after ReInitialize further down
    // see the new values through the same name.
    const OpcUa_ProxyStubConfiguration& c = OpcUa_ProxyStub_g_Configuration;
    EXPECT_EQ(c.iSerializer_MaxAlloc, 16777216);
    EXPECT_EQ(c.iSerializer_MaxStringLength, 16777216);
    EXPECT_EQ(c.iSerializer_MaxByteStringLength, 16777216);
    EXPECT_EQ(c.iSerializer_MaxArrayLength, 65536);
    EXPECT_EQ(c.iSerializer_MaxMessageSize, 16777216);
    EXPECT_EQ(c.iSerializer_MaxRecursionDepth, 100);
    EXPECT_EQ(c.iTcpListener_DefaultChunkSize, 65536);
    EXPECT_EQ(c.iTcpListener_HelloTimeout, 5000);
    EXPECT_EQ(c.iTcpListener_MaxUnestablishedConnections, 20);
    EXPECT_EQ(c.iTcpConnection_DefaultChunkSize, 65536);
    EXPECT_EQ(c.iTcpTransport_MaxMessageLength, 16777216);
    // Zero is the resolved default here, so a -1 passed in must still be replaced although the
    // result looks unset.
    EXPECT_EQ(c.iTcpTransport_MaxChunkCount, 0);
    EXPECT_EQ(c.iTcpListener_MaxClientThreads, 110);
    EXPECT_EQ(c.iSecureListener_SessionlessTimeout, 15000);
    EXPECT_EQ(c.iSecureListener_MaxSessionlessChannels, 64);
    EXPECT_EQ(c.iSecureListener_MaxSessionlessPerPeer, 32);
    EXPECT_EQ(c.iHttpsListener_HeadTimeout, 5000);
    EXPECT_EQ(c.iHttpsListener_MessageTimeout, 60000);
    EXPECT_EQ(c.iHttpsListener_MaxUnestablishedConnections, 20);
    EXPECT_EQ(c.iTcpListener_MaxQueuedBytes, 4194304);
    EXPECT_EQ(c.iTcpConnection_MaxQueuedBytes, 4194304);
    EXPECT_EQ(c.iTcpListener_MaxQueuedBytesTotal, 67108864);
    EXPECT_EQ(c.iHttpsListener_IdleTimeout, 15000);
    EXPECT_EQ(c.iHttpsListener_MaxConnectionsPerPeer, 32);
    /* fields without a default keep what was passed */
    EXPECT_EQ(c.TraceLevel, 0xFFFFFFFFu);
    // The same -1 that is replaced in the fields above must survive here. In the unsigned fields
    // it reads as 0xFFFFFFFF.
    EXPECT_EQ(c.iSecureListener_ThreadPool_MinThreads, -1);
    EXPECT_EQ(c.iSecureListener_ThreadPool_MaxThreads, -1);
    EXPECT_EQ(c.iSecureListener_ThreadPool_MaxJobs, -1);
    EXPECT_EQ(c.uSecureListener_ThreadPool_Timeout, 0xFFFFFFFFu);

    // Only two fields are chosen; the rest still ask for defaults. After ReInitialize the array
    // length is 1000 and the chunk count 7, while the message size resolves to 16777216 again.
    OpcUa_ProxyStubConfiguration chosen = config_;
    chosen.iSerializer_MaxArrayLength = 1000;
    chosen.iTcpTransport_MaxChunkCount = 7;
    ASSERT_EQ(OpcUa_ProxyStub_ReInitialize(&chosen), OpcUa_Good);
    EXPECT_EQ(c.iSerializer_MaxArrayLength, 1000);
    EXPECT_EQ(c.iTcpTransport_MaxChunkCount, 7);
    EXPECT_EQ(c.iSerializer_MaxMessageSize, 16777216);
}

// Covers the text form of the configuration in three states: before start, with mostly default
// values, and with very long numbers.
TEST_F(Stack, ConfigurationText)
{
    // Has to run before Initialize, as the placeholder is returned only while the stack is down.
    EXPECT_STREQ(OpcUa_ProxyStub_GetConfigString(), kNotInitialized);
    EXPECT_STREQ(OpcUa_ProxyStub_GetVersion(), "1.03.340.0");
    EXPECT_STREQ(OpcUa_ProxyStub_GetStaticConfigString(), "default");

    // Three values that differ from the placeholders, so the text must show them as 0, 63 and 1
    // next to the resolved defaults.
    config_.TraceEnabled = OpcUa_False;
    config_.TraceLevel = 63;
    config_.bTcpStream_ExpectWriteToBlock = OpcUa_True;
    ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
    const char* text = OpcUa_ProxyStub_GetConfigString();
    // Each entry is name, colon, value and one backslash, including the last entry. The comparison
    // is exact, so adding, renaming or reordering a configuration field means changing this
    // literal too.
    EXPECT_STREQ(text,
                 "TraceEnabled:0\\TraceLevel:63\\iSerializer_MaxAlloc:16777216\\"
                 "iSerializer_MaxStringLength:16777216\\iSerializer_MaxByteStringLength:16777216\\"
                 "iSerializer_MaxArrayLength:65536\\iSerializer_MaxMessageSize:16777216\\"
                 "iSerializer_MaxRecursionDepth:100\\bSecureListener_ThreadPool_Enabled:0\\"
                 "iSecureListener_ThreadPool_MinThreads:-1\\iSecureListener_ThreadPool_MaxThreads:-1\\"
                 "iSecureListener_ThreadPool_MaxJobs:-1\\bSecureListener_ThreadPool_BlockOnAdd:0\\"
                 "uSecureListener_ThreadPool_Timeout:4294967295\\bTcpListener_ClientThreadsEnabled:0\\"
                 "iTcpListener_DefaultChunkSize:65536\\iTcpListener_HelloTimeout:5000\\"
                 "iTcpListener_MaxUnestablishedConnections:20\\iTcpConnection_DefaultChunkSize:65536\\"
                 "iTcpTransport_MaxMessageLength:16777216\\iTcpTransport_MaxChunkCount:0\\"
                 "bTcpStream_ExpectWriteToBlock:1\\iTcpListener_MessageTimeout:60000\\"
                 "iTcpListener_MaxAssemblyBytes:67108864\\iTcpListener_MaxClientThreads:110\\"
                 "iSecureListener_SessionlessTimeout:15000\\iSecureListener_MaxSessionlessChannels:64\\"
                 "iSecureListener_MaxSessionlessPerPeer:32\\iHttpsListener_HeadTimeout:5000\\"
                 "iHttpsListener_MessageTimeout:60000\\iHttpsListener_MaxUnestablishedConnections:20\\"
                 "iTcpListener_MaxQueuedBytes:4194304\\iTcpConnection_MaxQueuedBytes:4194304\\"
                 "iTcpListener_MaxQueuedBytesTotal:67108864\\iHttpsListener_IdleTimeout:15000\\"
                 "iHttpsListener_MaxConnectionsPerPeer:32\\");
    /* the text lives in one shared buffer that a later call rewrites */
    EXPECT_EQ(OpcUa_ProxyStub_GetConfigString(), text);

    /* the longest values still fit */
    OpcUa_ProxyStubConfiguration longest = config_;
    // Three digits, the widest value a one-byte boolean can print.
    longest.TraceEnabled = 255;
    longest.TraceLevel = 4294967295u;
    // INT32_MIN prints as -2147483648, eleven characters with the sign, one more than the largest
    // positive value. Being negative does not make it a request for the default: the checks below
    // expect it back unchanged.
    longest.iSerializer_MaxAlloc = INT32_MIN;
    longest.iSecureListener_ThreadPool_MinThreads = INT32_MIN;
    longest.iSecureListener_ThreadPool_MaxThreads = INT32_MIN;
    longest.iSecureListener_ThreadPool_MaxJobs = INT32_MIN;
    longest.iTcpTransport_MaxChunkCount = INT32_MIN;
    longest.iTcpListener_HelloTimeout = INT32_MIN;
    longest.iTcpListener_MaxUnestablishedConnections = INT32_MIN;
    longest.iTcpListener_MessageTimeout = INT32_MIN;
    longest.iTcpListener_MaxAssemblyBytes = INT32_MIN;
    longest.iTcpListener_MaxClientThreads = INT32_MIN;
    longest.iSecureListener_SessionlessTimeout = INT32_MIN;
    longest.iSecureListener_MaxSessionlessChannels = INT32_MIN;
    longest.iSecureListener_MaxSessionlessPerPeer = INT32_MIN;
    longest.iHttpsListener_HeadTimeout = INT32_MIN;
    longest.iHttpsListener_MessageTimeout = INT32_MIN;
    longest.iHttpsListener_MaxUnestablishedConnections = INT32_MIN;
    longest.iTcpListener_MaxQueuedBytes = INT32_MIN;
    longest.iTcpConnection_MaxQueuedBytes = INT32_MIN;
    longest.iTcpListener_MaxQueuedBytesTotal = INT32_MIN;
    longest.iHttpsListener_IdleTimeout = INT32_MIN;
    longest.iHttpsListener_MaxConnectionsPerPeer = INT32_MIN;
    ASSERT_EQ(OpcUa_ProxyStub_ReInitialize(&longest), OpcUa_Good);
    // Copied into a string of its own, because the library's buffer is rewritten by later calls.
    std::string longText = OpcUa_ProxyStub_GetConfigString();
    EXPECT_NE(longText.find("TraceEnabled:255\\TraceLevel:4294967295\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpTransport_MaxChunkCount:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpListener_MaxAssemblyBytes:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpListener_MaxClientThreads:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iSecureListener_MaxSessionlessPerPeer:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iHttpsListener_MaxUnestablishedConnections:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpListener_MaxQueuedBytes:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpConnection_MaxQueuedBytes:-2147483648\\"), std::string::npos);
    EXPECT_NE(longText.find("iTcpListener_MaxQueuedBytesTotal:-2147483648\\"), std::string::npos);
    // This is the last entry of the text, so finding it complete with its closing backslash shows
    // that the end was not cut off.
    EXPECT_NE(longText.find("iHttpsListener_MaxConnectionsPerPeer:-2147483648\\"), std::string::npos);
}

// Follows the count through 1, 2, 1 and 0, then tries one Clear too many and two refused starts.
TEST_F(Stack, InitialisationIsCounted)
{
    ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
    // The second start succeeds and raises the count, but its array length of 5 must not reach the
    // global record.
    OpcUa_ProxyStubConfiguration other = config_;
    other.iSerializer_MaxArrayLength = 5;
    EXPECT_EQ(OpcUa_ProxyStub_Initialize(table_, &other), OpcUa_Good);
    /* the first initialisation's configuration stays */
    EXPECT_EQ(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength, 65536);

    // Takes the count from 2 to 1, so the text and the call table must still be in place.
    OpcUa_ProxyStub_Clear();
    EXPECT_TRUE(StackInitialized());
    EXPECT_EQ(OpcUa_ProxyStub_g_PlatformLayerCalltable, table_);
    // Takes the count from 1 to 0, which is the point where the globals are released.
    OpcUa_ProxyStub_Clear();
    EXPECT_FALSE(StackInitialized());
    EXPECT_EQ(OpcUa_ProxyStub_g_PlatformLayerCalltable, nullptr);
    EXPECT_EQ(OpcUa_ProxyStub_g_pConfigString, nullptr);
    /* the last clear stops the platform's timers */
    EXPECT_EQ(g_pTimerThread, nullptr);
    /* the configuration record keeps its values */
    EXPECT_EQ(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength, 65536);
    OpcUa_ProxyStub_Clear(); /* unbalanced: nothing happens */

    // With either pointer missing the start is refused and must not be counted, hence the check
    // that the stack is still down.
    EXPECT_EQ(OpcUa_ProxyStub_Initialize(nullptr, &config_), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ProxyStub_Initialize(table_, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_FALSE(StackInitialized());
}

// Reconfiguration is allowed only between a successful start and the first open channel or
// endpoint. The order of the calls matters, since each one sets up the state the next is judged
// in.
TEST_F(Stack, ReInitializeNeedsAnInitialisedStackWithoutChannelsOrEndpoints)
{
    EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&config_), OpcUa_BadInvalidState);
    // The ReInitialize that succeeds after the start below shows that this early call left no
    // channel on record.
    OpcUa_ProxyStub_RegisterChannel(); /* ignored before initialisation */

    ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
    EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&config_), OpcUa_Good);

    // Pairs the two functions of one kind of user, so channels and endpoints go through identical
    // checks.
    struct Registration
    {
        void (*add)();
        void (*remove)();
    } const registrations[] = {
        {OpcUa_ProxyStub_RegisterChannel, OpcUa_ProxyStub_DeRegisterChannel},
        {OpcUa_ProxyStub_RegisterEndpoint, OpcUa_ProxyStub_DeRegisterEndpoint},
    };
    for (const Registration& r : registrations)
    {
        OpcUa_ProxyStubConfiguration changed = config_;
        // 42 differs from the default, so a refused call that had still written its values would
        // show in the global.
        changed.iSerializer_MaxArrayLength = 42;
        r.add();
        EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&changed), OpcUa_BadInvalidState);
        EXPECT_EQ(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength, 65536);
        r.remove();
        EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&config_), OpcUa_Good);

        /* a surplus deregistration does not hide a later registration */
        r.remove();
        // If the surplus removal had taken the count to -1, this call would only bring it back to
        // 0 and ReInitialize would wrongly succeed. The count has to stop at zero and become 1
        // here.
        r.add();
        EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&changed), OpcUa_BadInvalidState);
        // Brings the count back to zero, so the next row starts without registrations.
        r.remove();
    }
}

// Stands in for the table's network start, with a status that differs from the mutex failure so
// the two cases can be told apart.
OpcUa_StatusCode FailingNetworkStart()
{
    return OpcUa_BadCommunicationError;
}

// The parameter is unnamed and left untouched; it is there because the signature must fit the
// table's MutexCreate slot.
OpcUa_StatusCode FailingMutexCreate(OpcUa_Mutex*)
{
    return OpcUa_BadOutOfMemory;
}

// Makes one platform function fail at a time and checks that nothing of the half-finished start
// stays behind.
TEST_F(Stack, AFailingStepTearsTheStackDown)
{
    struct Case
    {
        const char* name;
        // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
        void (*breakTable)(OpcUa_Port_CallTable*);
        OpcUa_StatusCode status;
    } const cases[] = {
        {"network", [](OpcUa_Port_CallTable* t) { t->NetworkInitialize = FailingNetworkStart; },
         OpcUa_BadCommunicationError},
        {"lock", [](OpcUa_Port_CallTable* t) { t->MutexCreate = FailingMutexCreate; }, OpcUa_BadOutOfMemory},
    };
    for (const Case& c : cases)
    {
        // Only the copy is damaged. It lives for one round of the loop, so a global still pointing
        // at it afterwards would dangle, which is why the call table is checked for null.
        OpcUa_Port_CallTable broken = *table_;
        c.breakTable(&broken);
        // The status of the failing step must come out unchanged, not replaced by a general error.
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(&broken, &config_), c.status) << c.name;
        EXPECT_FALSE(StackInitialized()) << c.name;
        EXPECT_EQ(OpcUa_ProxyStub_g_PlatformLayerCalltable, nullptr) << c.name;
        EXPECT_EQ(OpcUa_ProxyStub_g_EncodeableTypes.Mutex, nullptr) << c.name;
    }
    /* the platform's timers went with the failed start; a new start works */
    OpcUa_P_Clean(&table_);
    ASSERT_EQ(OpcUa_P_Initialize(&table_), OpcUa_Good);
    EXPECT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
}

// Follows the namespace table from refusal while the stack is down, through its first contents, to
// full replacement.
TEST_F(Stack, NamespaceTableHoldsTheBaseNamespaceAndCanBeReplaced)
{
    // A null list is reported as a bad argument even while the stack is down, so the argument is
    // checked before the state.
    EXPECT_EQ(OpcUa_ProxyStub_SetNamespaceUris(nullptr), OpcUa_BadInvalidArgument);
    // The null entry ends the list; no count is passed, so leaving it out would send the library
    // past the array.
    const char* uris[] = {"urn:zero", "urn:one", "urn:two", nullptr};
    EXPECT_EQ(OpcUa_ProxyStub_SetNamespaceUris(const_cast<OpcUa_StringA*>(uris)), OpcUa_BadInvalidState);

    ASSERT_EQ(OpcUa_ProxyStub_Initialize(table_, &config_), OpcUa_Good);
    // A reference to the global, so it shows the contents before and after the replacement.
    const OpcUa_StringTable& table = OpcUa_ProxyStub_g_NamespaceUris;
    ASSERT_EQ(table.Count, 1u);
    EXPECT_STREQ(table.Values[0].strContent, "http://opcfoundation.org/UA/");

    // Replaces rather than appends: the count goes from 1 to 3, not 4, and index 0 now holds
    // urn:zero instead of the base namespace.
    ASSERT_EQ(OpcUa_ProxyStub_SetNamespaceUris(const_cast<OpcUa_StringA*>(uris)), OpcUa_Good);
    ASSERT_EQ(table.Count, 3u);
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        /* by reference: the table points at the caller's texts */
        EXPECT_EQ(table.Values[i].strContent, uris[i]);
        // Since the texts are not copied, they must outlive their use in the table. The literals
        // here do, even after the local array is gone.
        EXPECT_EQ(table.Values[i].uLength, std::strlen(uris[i]));
    }
    // A refused call must leave the three entries alone.
    EXPECT_EQ(OpcUa_ProxyStub_SetNamespaceUris(nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(table.Count, 3u);
}

} // namespace

}  // namespace proxystub_test
