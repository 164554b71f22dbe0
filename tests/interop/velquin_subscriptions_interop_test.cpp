/* node-opcua's client (velquin_subscriptions_peer.js) against a server whose
 * application loads the library with its own Creator and registers the
 * object interface's server table: subscriptions and monitored items are
 * twins of the application's derived classes. The application refuses a
 * CreateMonitoredItems that asks for ServerStatus as a whole (each item
 * then carries its status), sees a modified item with its new filter, and
 * hears SetTriggering with the links added and removed. It revises the
 * publishing interval in onCreate and a queue size while CreateMonitoredItems
 * runs (both refused once the window closed), the sampling interval of an
 * event item (which keeps the 0 it asked for), refuses a ModifyMonitoredItems
 * of CurrentTime as a whole, and serves a plain Method (no override) next
 * to the Server object's GetMonitoredItems. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/condition.h"
#include "api/server/method.h"
#include "api/server/session.h"
#include "api/server/subscription.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/serverupcalls.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxserveracknowledgeablecondition.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/filterstructs.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "opcua_statuscodes.h"
#include "utils/test_session_application.h"

namespace velquin_subscriptions_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
namespace S = Velquin::Server;

std::mutex g_lock;
std::vector<std::string> g_events;
std::atomic<int> g_subscriptionsMade{0};
std::atomic<int> g_itemsMade{0};

void note(const std::string& event) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
}

std::string hexOf(tagEnumStatusCode status) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned int>(status));
    return text;
}

std::string nodeOf(S::MonitoredItem* item) {
    return item != nullptr && item->getNodeId() != nullptr ? item->getNodeId()->toString() : "none";
}

class AppItem : public S::MonitoredItem {
public:
    explicit AppItem(void* handle) : S::MonitoredItem(handle) {}
    void onSetTriggering(const std::vector<S::MonitoredItem*>& added,
                         const std::vector<S::MonitoredItem*>& removed) override {
        std::string text = "triggering " + nodeOf(this) + " added";
        for (S::MonitoredItem* item : added) text += " " + nodeOf(item);
        text += " removed";
        for (S::MonitoredItem* item : removed) text += " " + nodeOf(item);
        note(text);
    }
};

class AppSubscription : public S::Subscription {
public:
    explicit AppSubscription(void* handle) : S::Subscription(handle) {}
    tagEnumStatusCode onCreate() override {
        note("created");
        // Out of range first (refused, nothing changes), then the revision the client sees.
        const tagEnumStatusCode zero = setPublishingInterval(0);
        const tagEnumStatusCode revised = setPublishingInterval(500);
        note("interval " + hexOf(zero) + " " + hexOf(revised) + " " +
             std::to_string(static_cast<int>(getPublishingInterval())));
        return S::Subscription::onCreate();
    }
    tagEnumStatusCode handleCreateMonitoredItems(
        const std::vector<Velquin::ObjectPointer<S::CreateMonitoredItemRequest>>& requests) override {
        for (const auto& request : requests) {
            if (nodeOf(request->getMonitoredItem()) == "i=2256") {
                note("refused " + std::to_string(requests.size()));
                return static_cast<tagEnumStatusCode>(OpcUa_BadTooManyMonitoredItems);
            }
        }
        // An event item does not sample: a revision of its interval changes nothing and is no error.
        for (const auto& request : requests) {
            Velquin::ObjectPointer<S::MonitoredItem> item = request->getMonitoredItem();
            if (item.get() != nullptr && item->isEventItem())
                note("event interval " + hexOf(item->setSamplingInterval(250)) + " " +
                     std::to_string(static_cast<int>(item->getSamplingInterval())));
        }
        // CurrentTime's queue is revised while its request is open; the window closes with the completion.
        std::vector<Velquin::ObjectPointer<S::MonitoredItem>> clocks;
        for (const auto& request : requests) {
            Velquin::ObjectPointer<S::MonitoredItem> item = request->getMonitoredItem();
            if (nodeOf(item) != "i=2258") continue;
            note("queue " + hexOf(item->setQueueSize(5)));
            clocks.push_back(item);
        }
        const tagEnumStatusCode status = S::Subscription::handleCreateMonitoredItems(requests);
        for (const auto& item : clocks) note("late queue " + hexOf(item->setQueueSize(6)));
        note("late interval " + hexOf(setPublishingInterval(700)));
        return status;
    }
    tagEnumStatusCode handleModifyMonitoredItems(
        const std::vector<Velquin::ObjectPointer<S::ModifyMonitoredItemRequest>>& requests) override {
        // The subscription's items as the application sees them, with their session and ids.
        std::string listed = "listed " + std::to_string(getMonitoredItems().size());
        for (const auto& item : getMonitoredItems())
            if (item->getId() == 0 || item->getSubscription().get() != this) listed += " stranger";
        note(listed + (getSession().get() != nullptr && getId() != 0 ? " with session" : " alone"));
        for (const auto& request : requests) {
            Velquin::ObjectPointer<S::MonitoredItem> item = request->getMonitoredItem();
            const DataChangeFilterStruct* filter = item.get() != nullptr ? item->getDataChangeFilterRecord() : nullptr;
            note("modified " + nodeOf(item) + " " +
                 (filter == nullptr ? std::string("no filter")
                                    : std::to_string(filter->m_trigger) + "/" + std::to_string(filter->m_deadbandType) +
                                          "/" + std::to_string(static_cast<int>(filter->m_deadbandValue))));
            // A modify of CurrentTime is refused as a whole, its request left to the library.
            if (nodeOf(item) == "i=2258") return static_cast<tagEnumStatusCode>(OpcUa_BadNotSupported);
        }
        return S::Subscription::handleModifyMonitoredItems(requests);
    }
    tagEnumStatusCode handleDeleteMonitoredItems(
        const std::vector<Velquin::ObjectPointer<S::DeleteMonitoredItemRequest>>& requests) override {
        note("deleting " + std::to_string(requests.size()));
        return S::Subscription::handleDeleteMonitoredItems(requests);
    }
    tagEnumStatusCode handleDelete(Velquin::ObjectPointer<S::DeleteSubscriptionRequest> request) override {
        note("deleted");
        return S::Subscription::handleDelete(request);
    }
};

class AppCondition : public S::AcknowledgeableCondition {
public:
    explicit AppCondition(void* handle) : S::AcknowledgeableCondition(handle) {}
    void onEnable() override { note("enabled"); }
    void onDisable() override { note("disabled"); }
    void onAcknowledge() override { note("acknowledged"); }
    void onConfirm() override { note("confirmed"); }
};

class AppCreator : public Velquin::Creator {
public:
    S::AcknowledgeableCondition* createServerAcknowledgeableCondition(void* handle) override {
        return new AppCondition(handle);
    }
    S::Subscription* createServerSubscription(void* handle) override {
        ++g_subscriptionsMade;
        return new AppSubscription(handle);
    }
    S::MonitoredItem* createServerMonitoredItem(void* handle) override {
        ++g_itemsMade;
        return new AppItem(handle);
    }
};

std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
}

TEST(VelquinSubscriptionsInterop, ItemsAreRefusedModifiedAndLinkedThroughTheApplicationsSubscription) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    AppCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_subscriptions_", "urn:ostrik:velquin:subscriptions", &server);
    if (HasFatalFailure()) return;
    const std::string& dir = server.dir;
    void* application = server.application;
    void* endpoint = server.endpoint;
    const std::string& url = server.url;
    unsigned int status = 0;
    {
        // A plain Method under the Objects folder: a Call reaches the library's own execution.
        Velquin::ObjectPointer<S::Method> plain = S::Method::create();
        ASSERT_NE(plain.get(), nullptr);
        ASSERT_EQ(plain->setNodeId(Velquin::NodeId(1, 7001)), 0u);
        ASSERT_EQ(plain->setBrowseName(Velquin::QualifiedName("Plain", 1)), 0u);
        ASSERT_EQ(plain->init(nullptr), 0u);
        const Velquin::NodeId objectsFolder(0, 85);
        const Velquin::NodeId hasComponent(0, 47);
        Velquin::ObjectPointer<S::BaseNode> objects = S::AddressSpaceRoot::instance()->getNode(&objectsFolder);
        ASSERT_NE(objects.get(), nullptr);
        ASSERT_EQ(objects->addReference(&hasComponent, plain.get()), 0u);
    }

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_subscriptions_peer.js", url + " " + StackServer::Quoted(dir + "/client"), ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"refused\":[\"0x80db0000\",\"0x80db0000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"created\":\"0x00000000\",\"modified\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"add\":[\"0x00000000\"],\"remove\":[\"0x00000000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"deleted\":[\"0x00000000\",\"0x00000000\",\"0x00000000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"deleteSubscriptions\":[\"0x00000000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    // The application's revisions reach the client.
    EXPECT_TRUE(Has(all, "\"revisedInterval\":500")) << all;
    EXPECT_TRUE(Has(all, "\"queues\":[5,1]")) << all;
    EXPECT_TRUE(Has(all, "\"modifyRefused\":\"0x803d0000\"")) << all;
    // The event item keeps the interval it asked for.
    EXPECT_TRUE(Has(all, "\"eventItem\":\"0x00000000\",\"eventInterval\":0")) << all;
    // GetMonitoredItems: the caller's subscription, ascending server handles with their client handles.
    EXPECT_TRUE(Has(all, "\"own\":\"0x00000000\",\"ascending\":true,\"count\":3,\"clientsMatch\":true")) << all;
    EXPECT_TRUE(Has(all, "\"otherSession\":\"0x801f0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"unknown\":\"0x80280000\"")) << all;
    EXPECT_TRUE(Has(all, "\"double\":\"0x80ab0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"plain\":\"0x80400000\"")) << all;

    /* A condition of the running server, switched by the core: its Enable
     * and Disable reach the application's twin, as do the core's
     * acknowledgement and confirmation hooks (which the condition method
     * classes raise after a successful Acknowledge or Confirm). */
    {
        KwCmnPointer<QxServerAcknowledgeableCondition> condition(new QxServerAcknowledgeableCondition());
        ASSERT_EQ(condition->m_nodeId.setString_API(1, "Velquin.Condition"), 0u);
        NodeIdStruct type;
        ASSERT_EQ(type.setNumeric_API(0, 2881), 0u);  // AcknowledgeableConditionType
        ASSERT_EQ(condition->init_API(&type), 0u);
        EXPECT_EQ(condition->enable_API(), 0u);
        EXPECT_EQ(condition->disable_API(), 0u);
        condition->onAcknowledge_callback();
        condition->onConfirm_callback();
    }

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    {
        const std::vector<std::string> seen = events();
        auto has = [&seen](const std::string& event) {
            for (const std::string& e : seen)
                if (e == event) return true;
            return false;
        };
        std::string text;
        for (const std::string& e : seen) text += e + "\n";
        SCOPED_TRACE(text);
        EXPECT_TRUE(has("created"));
        EXPECT_TRUE(has("interval 0x80ab0000 0x00000000 500"));
        EXPECT_TRUE(has("queue 0x00000000"));
        EXPECT_TRUE(has("late queue 0x80af0000"));
        EXPECT_TRUE(has("late interval 0x80af0000"));
        EXPECT_TRUE(has("event interval 0x00000000 0"));
        EXPECT_TRUE(has("listed 1 with session"));
        EXPECT_TRUE(has("listed 3 with session"));
        EXPECT_TRUE(has("refused 2"));
        // The item already shows the filter of the ModifyMonitoredItems: StatusValueTimestamp, absolute, 5.
        EXPECT_TRUE(has("modified i=2267 2/1/5"));
        EXPECT_TRUE(has("triggering i=2258 added i=2267 removed"));
        EXPECT_TRUE(has("triggering i=2258 added removed i=2267"));
        EXPECT_TRUE(has("deleting 3"));
        EXPECT_TRUE(has("deleted"));
        EXPECT_TRUE(has("enabled"));
        EXPECT_TRUE(has("disabled"));
        EXPECT_TRUE(has("acknowledged"));
        EXPECT_TRUE(has("confirmed"));
    }
    EXPECT_GE(g_subscriptionsMade.load(), 1);
    EXPECT_GE(g_itemsMade.load(), 3);

    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(endpoint), 0u);
    TestSessionApplication::uninstall();
    QxBApplicationReleaseHandle(application);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace velquin_subscriptions_interop_test
