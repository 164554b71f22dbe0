/* node-opcua's client (velquin_nodes_peer.js) against a server whose
 * address space the application built through node handles: an object
 * type, a reference type with its inverse name and an object of that type with a
 * NodeVersion, linked below the Objects folder. Browse is answered from the
 * address space; every Read reaches the application's ReadTransaction,
 * which hands each request to its node's default handleReadRequest. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/nodeclasses.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "utils/test_session_application.h"

namespace velquin_nodes_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

// Runs one end-to-end case: NodeCreator makes the library build a NodeRead for a server Read,
// BuildModel creates three nodes through handles, and the peer script's printed lines are searched
// for what the client saw of them. The library has to be loaded with the creator before the server
// starts, the Browse callbacks are replaced after Start has filled the table, and the node handles
// in held live until the server has stopped. g_served counts requests handed to a node's handler;
// it is atomic so that the count holds whichever thread runs handleRequests.
std::atomic<int> g_served{0};

// Turns the enum into a plain number, so that comparisons with 0u have one type and a failed check
// prints the code.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// The application's Read: each request goes to its node's handleReadRequest.
class NodeRead : public ReadTransaction {
public:
    explicit NodeRead(void* handle) : ReadTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        unsigned int count = 0;
        void** requests = nullptr;
        // The array that comes back is the caller's to free, which happens after the loop; a
        // failure here fails the Read as a whole.
        if (QxSReadTransactionGetRequests(getCoreHandle(), &count, &requests) != 0)
            return static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
        for (unsigned int i = 0; i < count; ++i) {
            // QxGetApiHandle hands out a reference and ObjectPointer takes its own, so the extra
            // one is released at once. The void pointer goes back to Base first because
            // dynamic_cast needs a polymorphic type to start from. The node below is fetched the
            // same way.
            Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(requests[i], true));
            ObjectPointer<ReadRequest> request(dynamic_cast<ReadRequest*>(twin));
            if (twin != nullptr) twin->release();
            void* core = nullptr;
            QxSReadRequestGetNode(request->getCoreHandle(), &core);
            Velquin::Base* nodeTwin = core == nullptr ? nullptr : static_cast<Velquin::Base*>(QxGetApiHandle(core, true));
            ObjectPointer<BaseNode> node(dynamic_cast<BaseNode*>(nodeTwin));
            if (nodeTwin != nullptr) nodeTwin->release();
            // Reached when the request has no core node or its twin is not a BaseNode. The request
            // is still completed here, because no node handler will do it, and it is not counted
            // in g_served.
            if (node.get() == nullptr) {
                QxSReadRequestSetDataValue(request->getCoreHandle(), nullptr);
                request->complete();
                continue;
            }
            node->handleReadRequest(this, request.get());
            ++g_served;
        }
        // Frees the array itself; the request handles it listed are not released here.
        QxFreeMemory(requests);
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

// Overrides a single factory method, so objects other than the read transaction come from the base
// Creator.
class NodeCreator : public Velquin::Creator {
public:
    ReadTransaction* createServerReadTransaction(void* handle) override { return new NodeRead(handle); }
};

// WidgetType (ns=1;i=5001), Touches (ns=1;i=5002) and Widget (ns=1;i=5003) below the Objects folder.
void BuildModel(std::vector<ObjectPointer<BaseNode>>& held) {
    // The ASSERT macros return from the function they stand in, so this one returns void and hands
    // its handles back through held.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ASSERT_NE(root.get(), nullptr);
    const NodeId baseObjectType(0, 58), nonHierarchical(0, 32), hasSubtype(0, 45), organizes(0, 35);

    // The identity and attributes are set before insert() puts the type into the address space;
    // the HasSubtype reference from BaseObjectType then makes it reachable for Browse.
    ObjectPointer<ObjectType> widgetType = ObjectType::create();
    ASSERT_EQ(Code(widgetType->setNodeId(NodeId(1, 5001))), 0u);
    ASSERT_EQ(Code(widgetType->setBrowseName(QualifiedName("WidgetType", 1))), 0u);
    ASSERT_EQ(Code(widgetType->setDisplayName(LocalizedText("WidgetType", ""))), 0u);
    ASSERT_EQ(Code(widgetType->setIsAbstract(false)), 0u);
    ASSERT_EQ(Code(widgetType->insert()), 0u);
    ASSERT_EQ(Code(root->getObjectType(&baseObjectType)->addReference(&hasSubtype, widgetType.get())), 0u);

    ObjectPointer<ReferenceType> touches = ReferenceType::create();
    ASSERT_EQ(Code(touches->setNodeId(NodeId(1, 5002))), 0u);
    ASSERT_EQ(Code(touches->setBrowseName(QualifiedName("Touches", 1))), 0u);
    ASSERT_EQ(Code(touches->setDisplayName(LocalizedText("Touches", ""))), 0u);
    ASSERT_EQ(Code(touches->setIsAbstract(false)), 0u);
    ASSERT_EQ(Code(touches->setIsSymmetric(false)), 0u);
    // An inverse name has a meaning for a reference type that is not symmetric, hence the false
    // just above. The client must read back this very text.
    ASSERT_EQ(Code(touches->setInverseName(LocalizedText("IsTouchedBy", ""))), 0u);
    ASSERT_EQ(Code(touches->insert()), 0u);
    ASSERT_EQ(Code(root->getReferenceType(&nonHierarchical)->addReference(&hasSubtype, touches.get())), 0u);

    ObjectPointer<Object> widget = Object::create();
    ASSERT_EQ(Code(widget->setNodeId(NodeId(1, 5003))), 0u);
    ASSERT_EQ(Code(widget->setBrowseName(QualifiedName("Widget", 1))), 0u);
    ASSERT_EQ(Code(widget->setDisplayName(LocalizedText("Widget", ""))), 0u);
    // No reference to the type is added by hand: the HasTypeDefinition (i=40) to ns=1;i=5001 that
    // the client must see comes from this init call.
    ASSERT_EQ(Code(widget->init(widgetType->getNodeId())), 0u);
    ASSERT_EQ(Code(root->getObjectsFolder()->addReference(&organizes, widget.get())), 0u);
    ASSERT_EQ(Code(widget->addReference(touches->getNodeId(), root->getServerObject().get())), 0u);
    // The client is expected to find a property named NodeVersion with the value 7.1, though no
    // such node is built here.
    ASSERT_EQ(Code(widget->setVersioned("7.1")), 0u);
    // Filled last, so held stays empty if an earlier step failed.
    held = {widgetType.get(), touches.get(), widget.get()};
}

TEST(VelquinNodesInterop, NodeOpcuaBrowsesAndReadsNodesMadeThroughHandles) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    NodeCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_nodes_", "urn:ostrik:velquin:nodes", &server);
    if (HasFatalFailure()) return;
    // Start has the object interface write the server table, so setting these slots any earlier
    // would be undone.
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = &FlatServerSetup::BrowseFromAddressSpace;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = &FlatServerSetup::BrowseNextFromAddressSpace;
    std::vector<ObjectPointer<BaseNode>> held;
    BuildModel(held);
    // A fatal failure inside BuildModel ends that function alone, so it has to be asked for here.
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_nodes_peer.js", server.url + " " + StackServer::Quoted(server.dir + "/client"),
                               ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"target\":\"ns=1;i=5003\",\"name\":\"1:Widget\"")) << all;
    EXPECT_TRUE(Has(all, "\"type\":\"ns=0;i=40\",\"target\":\"ns=1;i=5001\"")) << "HasTypeDefinition: " << all;
    // The Touches reference is recognised by its type ns=1;i=5002 and its target i=2253, the
    // Server object.
    EXPECT_TRUE(Has(all, "\"type\":\"ns=1;i=5002\",\"target\":\"ns=0;i=2253\"")) << "Touches: " << all;
    EXPECT_TRUE(Has(all, "\"name\":\"NodeVersion\"")) << all;
    EXPECT_TRUE(Has(all, "\"inverseName\":{\"status\":\"0x00000000\",\"value\":\"IsTouchedBy\"}")) << all;
    EXPECT_TRUE(Has(all, "\"symmetric\":{\"status\":\"0x00000000\",\"value\":false}")) << all;
    EXPECT_TRUE(Has(all, "\"abstract\":{\"status\":\"0x00000000\",\"value\":false}")) << all;
    EXPECT_TRUE(Has(all, "\"nodeVersion\":{\"status\":\"0x00000000\",\"value\":\"7.1\"}")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    // Four attribute values are checked above: inverse name, symmetric, abstract and node version.
    // Requests are counted, not transactions, so four items in one Read also give 4; more are
    // allowed.
    EXPECT_GE(g_served.load(), 4) << "the reads reached the nodes' default handling";

    // The handles are dropped between stopping and uninitialising the application, while the
    // address space still exists.
    VelquinServerSetup::Stop(&server, [&] { held.clear(); });
}

}  // namespace

}  // namespace velquin_nodes_interop_test
