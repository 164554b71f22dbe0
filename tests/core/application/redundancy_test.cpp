/*
 * Exercises two server-side features of the application object: the redundancy mode with its
 * redundant server array, and the discovery URLs filled into an application description.
 * Redundancy settings go through the public setters and are checked twice, by reading them back
 * and by looking at the writes recorded by a fake address space root. Writes are expected only
 * once the application is marked started and has a server type. The discovery tests feed in a list
 * of open endpoints and compare the resulting URLs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/types/structhelpers.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "utils/fake_address_space_root.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace redundancy_test {

namespace {

// Puts the application type straight into the description and replaces the open endpoints with a
// list the test fills, so no real endpoint has to be opened.
class ServerApplication : public QxApplication {
public:
    explicit ServerApplication(int type) { getDescriptionHandle_API()->m_applicationType = type; }
    using QxApplication::setStarted;
    std::vector<std::string> getOpenEndpointUrls() override { return m_openEndpoints; }
    std::vector<std::string> m_openEndpoints;
};

// A null uri is allowed and gives an entry without an application URI, which the server array test
// relies on.
ApplicationDescriptionStruct described(const char* uri) {
    ApplicationDescriptionStruct d;
    StructHelpers::CopyString(d.m_applicationUri, uri);
    StructHelpers::CopyString(d.m_productUri, "urn:product");
    return d;
}

// The cast lets a test pass numbers that are refused, such as 5 or 0xFFFFFFFF.
tagEnumRedundancySupport mode(unsigned int value) { return static_cast<tagEnumRedundancySupport>(value); }

class Redundancy : public testing::Test {
protected:
    std::vector<RecordedRedundancy> writes() { return m_root->redundancyWrites(); }

    // Declared before the application, so the fake root is in place when the application is
    // constructed and is destroyed after the fixture has dropped its reference.
    InstalledFakeRoot m_root;
    KwCmnPointer<ServerApplication> m_server{new ServerApplication(0)};
};

TEST_F(Redundancy, ModesAreStoredAndWrittenOnlyOnceStarted) {
    EXPECT_EQ(static_cast<unsigned int>(m_server->getRedundancyMode_API()), 0u);
    // 5 and 0xFFFFFFFF are refused while 4 is accepted below, and a refused value leaves the
    // stored mode at 0.
    EXPECT_EQ(code(m_server->setRedundancyMode_API(mode(5))), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_server->setRedundancyMode_API(mode(0xFFFFFFFFu))), OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<unsigned int>(m_server->getRedundancyMode_API()), 0u);
    EXPECT_EQ(code(m_server->setRedundancyMode_API(mode(4))), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(m_server->getRedundancyMode_API()), 4u);
    // Before the start the mode is stored but nothing reaches the address space.
    EXPECT_TRUE(writes().empty());

    m_server->setStarted(true);
    ASSERT_EQ(code(m_server->updateRedundancyConfiguration()), OpcUa_Good);  // what the start does
    ASSERT_EQ(writes().size(), 1u);
    // The mode 4 stored before the start is what the first write carries.
    EXPECT_EQ(writes()[0].mode, 4u);

    const ApplicationDescriptionStruct a = described("urn:a"), b = described("urn:b");
    const ApplicationDescriptionStruct* both[] = {&a, &b};
    ASSERT_EQ(code(m_server->setRedundancyMode_API(mode(2))), OpcUa_Good);
    ASSERT_EQ(code(m_server->setRedundantServerArray_API(2, both)), OpcUa_Good);
    // Each setter on a started server adds one write holding both the mode and the server list.
    // Write 1 comes from the mode setter, with the list still empty; write 2 comes from the array
    // setter and repeats mode 2 beside the two URIs.
    ASSERT_EQ(writes().size(), 3u);
    EXPECT_EQ(writes()[1].mode, 2u);
    EXPECT_TRUE(writes()[1].serverUris.empty());
    EXPECT_EQ(writes()[2].mode, 2u);
    EXPECT_EQ(writes()[2].serverUris, (std::vector<std::string>{"urn:a", "urn:b"}));

    // A count of 0 with a null array is valid and empties the list, which is written out as well.
    ASSERT_EQ(code(m_server->setRedundantServerArray_API(0, nullptr)), OpcUa_Good);
    ASSERT_EQ(writes().size(), 4u);
    EXPECT_TRUE(writes()[3].serverUris.empty());
}

TEST_F(Redundancy, ServerArrayCopiesAndRefusals) {
    const ApplicationDescriptionStruct a = described("urn:a"), b = described(nullptr);
    const ApplicationDescriptionStruct* both[] = {&a, &b};
    ASSERT_EQ(code(m_server->setRedundantServerArray_API(2, both)), OpcUa_Good);
    const ApplicationDescriptionStruct* withNull[] = {&a, nullptr};
    // A null array is refused when the count is not 0, and so is a null entry within the count.
    // The read below still finds a and b, so a refused call leaves the stored array as it was.
    EXPECT_EQ(code(m_server->setRedundantServerArray_API(1, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_server->setRedundantServerArray_API(2, withNull)), OpcUa_BadInvalidArgument);

    // Starts at 99 so that the expected 2 can only come from the call.
    unsigned int count = 99;
    ApplicationDescriptionStruct* copies = nullptr;
    ASSERT_EQ(code(m_server->getRedundantServerArray_API(&count, &copies)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(copies[0], a);
    EXPECT_EQ(copies[1], b);
    // The caller owns the result: the contents of each element are cleared first, then the array
    // itself is freed in one piece.
    for (unsigned int i = 0; i < count; ++i) copies[i].clear();
    QxFreeMemory(copies);
    EXPECT_EQ(code(m_server->getRedundantServerArray_API(nullptr, &copies)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_server->getRedundantServerArray_API(&count, nullptr)), OpcUa_BadInvalidArgument);

    m_server->setStarted(true);
    ASSERT_EQ(code(m_server->setRedundancyMode_API(mode(3))), OpcUa_Good);
    ASSERT_EQ(writes().size(), 1u);
    // The array stored before the start goes out with the mode write, and the entry with the null
    // URI appears as the text "(null)".
    EXPECT_EQ(writes()[0].serverUris, (std::vector<std::string>{"urn:a", "(null)"}));

    ASSERT_EQ(code(m_server->setRedundantServerArray_API(0, nullptr)), OpcUa_Good);
    ASSERT_EQ(code(m_server->getRedundantServerArray_API(&count, &copies)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    // An empty list is handed back as a null pointer with count 0, so there is nothing to free.
    EXPECT_EQ(copies, nullptr);
}

TEST_F(Redundancy, OnlyStartedServerTypesWriteAndFailuresAreLogged) {
    // Types 1 and 3 keep the mode but write nothing even when started; type 2 below writes, as
    // type 0 does in the other tests.
    for (int type : {1, 3}) {
        KwCmnPointer<ServerApplication> other(new ServerApplication(type));
        other->setStarted(true);
        EXPECT_EQ(code(other->setRedundancyMode_API(mode(1))), OpcUa_Good);
        EXPECT_EQ(static_cast<unsigned int>(other->getRedundancyMode_API()), 1u);
    }
    EXPECT_TRUE(writes().empty());
    KwCmnPointer<ServerApplication> both(new ServerApplication(2));
    both->setStarted(true);
    EXPECT_EQ(code(both->setRedundancyMode_API(mode(1))), OpcUa_Good);
    EXPECT_EQ(writes().size(), 1u);

    LogCapture log;
    // From here on the fake root answers writes with an error.
    m_root->m_answer = QxStatus(OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(code(both->setRedundancyMode_API(mode(3))), OpcUa_BadNodeIdUnknown);
    // The setter returns the failed write's status, yet the new mode 3 stays stored.
    EXPECT_EQ(static_cast<unsigned int>(both->getRedundancyMode_API()), 3u);
    const ApplicationDescriptionStruct a = described("urn:a");
    const ApplicationDescriptionStruct* one[] = {&a};
    EXPECT_EQ(code(both->setRedundantServerArray_API(1, one)), OpcUa_BadNodeIdUnknown);
    std::vector<std::string> errors;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error) errors.push_back(r.message);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Failed to update the redundancy mode in the address space: BadNodeIdUnknown",
                          "Failed to update the redundant server array in the address space: BadNodeIdUnknown"}));
}

// ---------------------------------------------------------------- discovery URLs of FindServers

class DiscoveryUrls : public StackTest::Fixture {
protected:
    // The description is initialized before each test, so that clearing it in TearDown is valid
    // even if no URL was ever set.
    void SetUp() override { OpcUa_ApplicationDescription_Initialize(&m_description); }
    void TearDown() override { OpcUa_ApplicationDescription_Clear(&m_description); }
    std::vector<std::string> urls() {
        std::vector<std::string> texts;
        for (OpcUa_Int32 i = 0; i < m_description.NoOfDiscoveryUrls; ++i)
            texts.push_back(OpcUa_String_GetRawString(&m_description.DiscoveryUrls[i]));
        return texts;
    }

    OpcUa_ApplicationDescription m_description;
    KwCmnPointer<ServerApplication> m_app{new ServerApplication(0)};
};

TEST_F(DiscoveryUrls, OpenEndpointsWithTheRequestsHost) {
    OpcUa_String request;
    OpcUa_String_Initialize(&request);
    ASSERT_EQ(OpcUa_String_AttachCopy(&request, "opc.tcp://[::1]:4841/asked"), OpcUa_Good);

    // No open endpoint: unchanged.
    ASSERT_EQ(code(m_app->setDiscoveryEndpoints(&request, &m_description)), OpcUa_Good);
    EXPECT_EQ(m_description.NoOfDiscoveryUrls, 0);
    EXPECT_EQ(m_description.DiscoveryUrls, nullptr);

    m_app->m_openEndpoints = {"opc.tcp://myhost:4840/ua", "https://myhost:4843"};
    ASSERT_EQ(code(m_app->setDiscoveryEndpoints(&request, &m_description)), OpcUa_Good);
    EXPECT_EQ(urls(), (std::vector<std::string>{"opc.tcp://[::1]:4840/ua", "https://[::1]:4843"}));
    // Asked again, the URLs are replaced (and the earlier ones freed).
    ASSERT_EQ(code(m_app->setDiscoveryEndpoints(nullptr, &m_description)), OpcUa_Good);
    // With a null request there is no host to take over, so the endpoints' own URLs come back
    // unchanged.
    EXPECT_EQ(urls(), m_app->m_openEndpoints);

    m_app->m_openEndpoints = {"opc.tcp://myhost:4840", "not a url"};
    // One endpoint that can't be parsed fails the whole call, although the first in the list is
    // good.
    EXPECT_EQ(code(m_app->setDiscoveryEndpoints(&request, &m_description)), OpcUa_BadSyntaxError);
    EXPECT_EQ(code(m_app->setDiscoveryEndpoints(&request, nullptr)), OpcUa_BadInvalidArgument);
    OpcUa_String_Clear(&request);
}

}  // namespace

}  // namespace redundancy_test
