/* node-opcua's client (velquin_events_peer.js) against a server whose
 * application reports events through the object interface: a node-less
 * BaseEventNotification from the Server object (Severity 500, Message
 * "hello" and a field of namespace 2), a BaseEvent node below the notifier
 * Demo reported from Demo through an EventNotification holder, and a
 * general model change event with two changes. The client watches the
 * Server object and Demo with one event item each and browses the event
 * node's properties. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/event.h"
#include "api/server/nodeclasses.h"
#include "api/value.h"
#include "api/values/localizedtext.h"
#include "api/values/modelchangestructuredatatype.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"

namespace velquin_events_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

Velquin::ModelChangeStructureDataType Change(unsigned int affected, unsigned int type, unsigned char verb) {
    Velquin::ModelChangeStructureDataType change;
    change.setAffected(NodeId(1, affected));
    change.setAffectedType(NodeId(0, type));
    change.setVerb(verb);
    return change;
}

}  // namespace

TEST(VelquinEventsInterop, NodeLessNodeAndModelChangeEventsReachNodeOpcuaWithTheirFields) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_events_", "urn:ostrik:velquin:events", &server);
    if (HasFatalFailure()) return;

    const NodeId eventId(1, 5002), hasComponent(0, 47), baseEventType(0, 2041);
    // Demo: a notifier below the Objects folder and the Server object.
    ObjectPointer<Object> demo = VelquinServerSetup::Notifier(5001, "Demo");
    ASSERT_NE(demo.get(), nullptr);
    ObjectPointer<BaseEvent> nodeEvent = BaseEvent::create();
    ObjectPointer<EventNotification> holder = EventNotification::create();
    ObjectPointer<BaseEventNotification> hello = BaseEventNotification::create(&baseEventType);
    ObjectPointer<ServerGeneralModelChangeEvent> modelChange = ServerGeneralModelChangeEvent::create();
    {

        // The node event below Demo, reported from Demo through the holder.
        ASSERT_EQ(Code(nodeEvent->setNodeId(eventId)), 0u);
        ASSERT_EQ(Code(nodeEvent->setBrowseName(QualifiedName("DemoEvent", 1))), 0u);
        ASSERT_EQ(Code(nodeEvent->init(nullptr)), 0u);
        ASSERT_EQ(Code(demo->addReference(&hasComponent, nodeEvent.get())), 0u);
        ASSERT_EQ(Code(nodeEvent->setSeverity(700)), 0u);
        ASSERT_EQ(Code(nodeEvent->setMessage(LocalizedText("node event", "en"))), 0u);
        ASSERT_EQ(Code(holder->init(nodeEvent.get())), 0u);

        ASSERT_EQ(Code(hello->setSeverity(500)), 0u);
        ASSERT_EQ(Code(hello->setMessage(LocalizedText("hello", "en"))), 0u);
        ASSERT_EQ(Code(hello->setProperty(QualifiedName("Extra", 2), Velquin::Value(std::string("extra")))), 0u);
        ASSERT_EQ(Code(modelChange->setChanges({Change(5001, 58, 1), Change(5002, 2041, 4)})), 0u);
    }

    // While the client runs, the three events are reported every 100 ms.
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> failures{0};
    std::thread driver([&] {
        while (!stop.load()) {
            if (Code(hello->report(nullptr)) != 0) ++failures;
            if (Code(demo->reportEvent(*holder)) != 0) ++failures;
            if (Code(modelChange->report(nullptr)) != 0) ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_events_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client") + " ns=1;i=5001 ns=1;i=5002",
                               ""}})
            .front();
    stop = true;
    driver.join();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    EXPECT_EQ(failures.load(), 0u);
    // The node-less event from the Server object with its field of namespace 2.
    EXPECT_TRUE(Has(all, "{\"server\":[{\"idLength\":16,\"type\":\"ns=0;i=2041\",\"source\":\"ns=0;i=2253\","
                         "\"severity\":500,\"message\":\"hello\",\"extra\":\"extra\",\"changes\":null}"))
        << all;
    // The node event from Demo, at both items; its SourceNode became Demo.
    const std::string nodeEventText = "{\"idLength\":16,\"type\":\"ns=0;i=2041\",\"source\":\"ns=1;i=5001\","
                                      "\"severity\":700,\"message\":\"node event\",\"extra\":null,\"changes\":null}";
    EXPECT_TRUE(Has(all, "\"server\":[{") && Has(all, "}," + nodeEventText + ",{")) << all;
    EXPECT_TRUE(Has(all, "{\"demo\":[null," + nodeEventText + ",null]}")) << all;
    // The model change event with its two changes in order.
    EXPECT_TRUE(Has(all, "\"type\":\"ns=0;i=2133\",\"source\":\"ns=0;i=2253\",\"severity\":1,\"message\":null,"
                         "\"extra\":null,\"changes\":[\"ns=1;i=5001|ns=0;i=58|1\",\"ns=1;i=5002|ns=0;i=2041|4\"]}"))
        << all;
    // The node event's properties browse under it.
    EXPECT_TRUE(Has(all, "\"browsed\":[\"EventId\",\"EventType\",\"LocalTime\",\"Message\",\"ReceiveTime\","
                         "\"Severity\",\"SourceName\",\"SourceNode\",\"Time\"]"))
        << all;

    VelquinServerSetup::Stop(&server, [&] {
        holder = nullptr;
        nodeEvent = nullptr;
        demo = nullptr;
        hello = nullptr;
        modelChange = nullptr;
    });
}

}  // namespace velquin_events_interop_test
