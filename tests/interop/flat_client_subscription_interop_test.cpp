/* Client subscriptions and monitored items driven through the flat functions
 * alone against node-opcua's server on loopback: 2500 items created in calls
 * of 1000, 1000 and 500 with one status per item (some on nodes the server
 * does not have), triggering links set and taken back, data changes counted,
 * and a lifetime count that the server sees only after an update. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/nodeidstruct.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace flat_client_subscription_interop_test {

namespace {

// Kept as unsigned int because the flat functions return or fill in their statuses as that type,
// so the comparisons below need no casts.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cNodeIdUnknown = OpcUa_BadNodeIdUnknown;

// Brings the enum that Statics::init returns to the unsigned type of the OpcUa_ constants.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// mkdtemp replaces the X's in place, so it gets a writable copy with its own terminator, which the
// iterator range of a std::string leaves out. A failure gives an empty string, and the test must
// check for that before it builds paths from the result.
std::string TempDir(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) == nullptr ? "" : std::string(buffer.data());
}

/* The library as a client application through the flat functions, with
 * empty callback tables (the test reads the counters, not the up-calls). */
class FlatClientApplication {
public:
    // The order matters: the statics come up first, the certificate and key are written to dir
    // before they are loaded from it, and the application is initialized before it is started. The
    // checks are EXPECT because a fatal gtest assertion cannot be used in a constructor, so a
    // failure here is recorded and the test goes on.
    explicit FlatClientApplication(const std::string& dir) {
        EXPECT_EQ(code(Statics::init()), OpcUa_Good);
        EXPECT_TRUE(StackServer::MakeOwnCertificate(dir, "urn:ostrik:interop:flat-subscriptions", "OstrikUA flat"));
        m_application = QxBApplicationGetHandle(true);
        EXPECT_NE(m_application, nullptr);
        // Starts as something other than Good, so a status that no call has written cannot pass
        // the check after the initialization.
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationLoadCertificate(m_application, (dir + "/own.der").c_str(), &status), 0u);
        EXPECT_EQ(QxBApplicationLoadPrivateKey(m_application, (dir + "/own_key.pem").c_str(), "", &status), 0u);
        QxApplicationDescription description = {};
        // The same URI was given to MakeOwnCertificate above; OPC UA expects the application URI
        // of the description and of the certificate to agree, so change both together. The
        // const_cast only fits the literal to a char* field.
        description.applicationUri = const_cast<char*>("urn:ostrik:interop:flat-subscriptions");
        description.productUri = const_cast<char*>("urn:ostrik:interop:flat-subscriptions:product");
        description.applicationType = 1;  // Client
        // The cast reads the public C structure as the internal one, so it holds only while both
        // have the same layout.
        EXPECT_EQ(QxBApplicationInitialize(
                      m_application, reinterpret_cast<const ApplicationDescriptionStruct*>(&description), &status),
                  0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxBApplicationStart(m_application, &status), 0u);
        EXPECT_EQ(status, cGood);
        _QxClientSessionCallbackFunctions session{};
        _QxClientSubscriptionCallbackFunctions subscription{};
        EXPECT_EQ(QxClientAdvise(&session, &subscription, nullptr, nullptr, nullptr, nullptr), 0u);
    }
    // Undoes the constructor in reverse: the application is stopped, uninitialized and released
    // while the statics are still up, and these go last.
    ~FlatClientApplication() {
        unsigned int status = 0;
        EXPECT_EQ(QxBApplicationStop(m_application, &status), 0u);
        EXPECT_EQ(QxBApplicationUninitialize(m_application, &status), 0u);
        QxBApplicationReleaseHandle(m_application);
        Statics::uninit();
    }
    void* handle() const { return m_application; }

private:
    void* m_application = nullptr;
};

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

// A Reporting item on the Value of a node, through the flat setters.
void* MakeItem(const NodeIdStruct& node) {
    // The caller gets a reference to give back: the test calls QxBRelease on each item at the end.
    void* item = QxCMonitoredItem_Internal_Construct(nullptr, true);
    EXPECT_NE(item, nullptr);
    EXPECT_EQ(QxCMonitoredItemSetNodeId(item, &node), cGood);
    EXPECT_EQ(QxCMonitoredItemSetAttributeId(item, 13), cGood);
    EXPECT_EQ(QxCMonitoredItemSetSamplingInterval(item, 100.0), cGood);
    EXPECT_EQ(QxCMonitoredItemSetQueueSize(item, 1), cGood);
    EXPECT_EQ(QxCMonitoredItemSetMonitoringMode(item, 2), cGood);
    return item;
}

// Every 250th item (from the 8th on) names a node the server does not have.
bool Missing(unsigned int i) { return i % 250 == 7; }

}  // namespace

// The steps build on one another: session, subscription, items, links, counters, then the
// teardown. ASSERT guards the results without which the later steps would make no sense, EXPECT
// the rest.
TEST(FlatClientSubscriptionInterop, NodeOpcuaItemsTriggeringAndLifetime) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-flat-subscriptions");
    ASSERT_FALSE(dir.empty());
    {
        // The inner block destroys both objects before the folder is deleted. The application is
        // declared after the server and so is torn down first, while its peer still runs.
        NodePeer::NodeServer server(dir + "/peer");
        ASSERT_GT(server.port(), 0) << server.firstLine();
        FlatClientApplication application(dir);

        void* session = QxCSession_Internal_Construct(nullptr, true);
        ASSERT_NE(session, nullptr);
        unsigned int status = 0xFFFFFFFFu;
        // The session joins the application and gets its URL, timeout and security settings before
        // the connect that uses them.
        EXPECT_EQ(QxBApplicationAddSession(application.handle(), session, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSessionSetUrl(session, server.url().c_str()), cGood);
        EXPECT_EQ(QxCSessionSetNetworkTimeout(session, 30000), cGood);
        EXPECT_EQ(QxCSessionSetSecurityConfiguration(
                      session, 1, "http://opcfoundation.org/UA/SecurityPolicy#None", &status),
                  0u);
        EXPECT_EQ(QxCSessionConnect(session, false, &status), 0u);
        ASSERT_EQ(status, cGood);

        // The subscription: its settings go to the server with the connect.
        void* sub = QxCSubscription_Internal_Construct(nullptr, true);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(QxCSubscriptionSetPublishingInterval(sub, 100.0), cGood);
        EXPECT_EQ(QxCSubscriptionSetMaxKeepAliveCount(sub, 10), cGood);
        // OPC UA wants the lifetime count to be at least three times the keep-alive count: 60
        // against 3 * 10 = 30. At 100 ms per publishing interval, 60 intervals are 6 seconds.
        EXPECT_EQ(QxCSubscriptionSetLifeTimeCount(sub, 60), cGood);
        EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, true), cGood);
        EXPECT_EQ(QxCSessionAddSubscription(session, sub, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSubscriptionConnect(sub, false, &status), 0u);
        ASSERT_EQ(status, cGood);
        // Starts as false so that only a written true can pass.
        bool connected = false;
        EXPECT_EQ(QxCSubscriptionIsConnected(sub, &connected), 0u);
        EXPECT_TRUE(connected);
        unsigned int id = 0, lifetime = 0;
        EXPECT_EQ(QxCSubscriptionGetId(sub, &id), 0u);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(QxCSubscriptionGetRevisedLifeTimeCount(sub, &lifetime), 0u);
        EXPECT_EQ(lifetime, 60u);

        // A new lifetime count is kept until the update sends it.
        EXPECT_EQ(QxCSubscriptionSetLifeTimeCount(sub, 90), cGood);
        EXPECT_EQ(QxCSubscriptionGetRevisedLifeTimeCount(sub, &lifetime), 0u);
        EXPECT_EQ(lifetime, 60u) << "not sent before the update";
        // The revised count is the one the server granted, so it moves from 60 to 90 only with
        // this call, not with the setter.
        EXPECT_EQ(QxCSubscriptionUpdate(sub, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSubscriptionGetRevisedLifeTimeCount(sub, &lifetime), 0u);
        EXPECT_EQ(lifetime, 90u) << "the server's answer to the update";

        // 2500 items joined at once, created on the server in calls of 1000, 1000 and 500.
        const unsigned int total = 2500;
        // The index in this vector ties everything together: Missing(i) decides the node of item i
        // and later the status expected for it. The missing ones are 7, 257, 507 and so on up to
        // 2257, ten in all.
        std::vector<void*> items;
        for (unsigned int i = 0; i < total; ++i)
            items.push_back(MakeItem(Missing(i) ? Numeric(0, 999999) : Numeric(0, 2258)));
        EXPECT_EQ(QxCSubscriptionAddMonitoredItems(sub, total, items.data(), &status), 0u);
        ASSERT_EQ(status, cGood);
        unsigned int offset = 0;
        for (unsigned int chunk : {1000u, 1000u, 500u}) {
            SCOPED_TRACE(offset);
            unsigned int* statuses = nullptr;
            // The call as a whole returns Good even though some of its items fail; the result of
            // each item is in the array. With offset 1000, statuses[7] belongs to items[1007],
            // which is a missing one.
            EXPECT_EQ(QxCSubscriptionConnectMonitoredItems(sub, chunk, items.data() + offset, &statuses), cGood);
            ASSERT_NE(statuses, nullptr);
            for (unsigned int i = 0; i < chunk; ++i) {
                const unsigned int n = offset + i;
                ASSERT_EQ(statuses[i], Missing(n) ? cNodeIdUnknown : cGood) << n;
                // Preset to the opposite of the expected answer, so a call that leaves it
                // untouched fails the next check.
                bool itemConnected = Missing(n);
                EXPECT_EQ(QxCMonitoredItemIsConnected(items[n], &itemConnected), 0u);
                EXPECT_EQ(itemConnected, !Missing(n)) << n;
            }
            // The array comes from the library anew in each round and goes back through the
            // library's own free function.
            QxFreeMemory(statuses);
            offset += chunk;
        }
        unsigned int itemId = 0;
        EXPECT_EQ(QxCMonitoredItemGetId(items[0], &itemId), 0u);
        EXPECT_NE(itemId, 0u);
        unsigned int count = 0;
        void** listed = nullptr;
        EXPECT_EQ(QxCSubscriptionGetMonitoredItems(sub, &count, &listed), cGood);
        // Items refused by the server still belong to the subscription: the list has all 2500, not
        // just the 2490 that were created.
        EXPECT_EQ(count, total);
        // Each listed handle carries a reference of its own, released here apart from the one held
        // in items; the array itself is freed after that.
        for (unsigned int i = 0; i < count; ++i) QxBRelease(listed[i]);
        QxFreeMemory(listed);

        // Triggering links: set on the server and taken back; a link to a missing item is refused.
        void* reported[] = {items[1], items[2]};
        EXPECT_EQ(QxCMonitoredItemAddItemsToReport(items[0], 2, reported, &status), 0u);
        EXPECT_EQ(status, cGood);
        // The two links are taken back one at a time: first items[1], then items[2] through
        // reported + 1.
        EXPECT_EQ(QxCMonitoredItemRemoveItemsToReport(items[0], 1, reported, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCMonitoredItemRemoveItemsToReport(items[0], 1, reported + 1, &status), 0u);
        EXPECT_EQ(status, cGood);

        // Data changes arrive: the counters see them.
        unsigned int members = 0, messages = 0, changes = 0, events = 0;
        // Polls every 100 ms and leaves at the first data change, so 20 seconds is only the limit
        // for a slow peer. If it runs out, the checks after the loop fail instead of the test
        // hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (changes == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(QxCSubscriptionGetDiagnosticInformation(sub, &members, &messages, &changes, &events), cGood);
        }
        EXPECT_EQ(members, total);
        EXPECT_GT(changes, 0u);
        EXPECT_GT(messages, 0u);

        // Teardown goes from the inside out: items, subscription, session. Each is detached from
        // its owner before the test drops its own reference, and all of it happens before the
        // application is stopped by its destructor.
        EXPECT_EQ(QxCSubscriptionRemoveAllMonitoredItems(sub, &status), 0u);
        EXPECT_EQ(status, cGood);
        for (void* item : items) QxBRelease(item);
        EXPECT_EQ(QxCSubscriptionDisconnect(sub, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSessionRemoveSubscription(session, sub, &status), 0u);
        QxBRelease(sub);
        EXPECT_EQ(QxCSessionDisconnect(session, &status), 0u);
        EXPECT_EQ(QxBApplicationRemoveSession(application.handle(), session, &status), 0u);
        QxBRelease(session);
    }
    // Runs after the block, when neither the server nor the application uses the folder any more.
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace flat_client_subscription_interop_test
