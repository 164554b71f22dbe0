/* A namespace and a small tree made, linked and inserted through the flat
 * functions alone (an object, a variable and a method), served by a server
 * driven through the flat functions with the example's stand-in request
 * slots, then browsed and read by node-opcua. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/include/ostrikua/types.h"
#include "interop/flat_server_setup.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "qx_statics.h"

namespace flat_nodes_interop_test {

namespace {

// Checks that nodes built in-process look the same to an outside client. A plant object is linked
// below the Objects folder, a variable and a method are linked below the plant, and then the
// application starts and the endpoint opens. The client gets the namespace URI but not its index,
// so it has to find the index itself. The expected JSON is put together from the index the server
// handed out, which makes both sides meet only through the URI.
const char* const kPlantUri = "urn:ostrik:flat:plant";

using FlatServerSetup::Slot;


using FlatServerSetup::Name;
using FlatServerSetup::Numeric;

TEST(FlatNodesInterop, ATreeMadeThroughTheFlatFunctionsIsBrowsedAndReadByNodeOpcua) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_nodes_", &dir);
    // An ASSERT that fails in the helper ends only the helper, so the test asks for fatal failures
    // itself.
    if (HasFatalFailure()) return;

    QxServerCallbackFunctions slots = {};
    FlatServerSetup::AnonymousReadSlots(slots);
    // The shared table covers sessions and Read only; a client that walks the tree also needs
    // Browse, BrowseNext and the translation of browse paths.
    slots.m_QxSBrowseTransactionHandleRequests = &FlatServerSetup::BrowseFromAddressSpace;
    slots.m_QxSBrowseNextTransactionHandleRequests = &FlatServerSetup::BrowseNextFromAddressSpace;
    slots.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &FlatServerSetup::TranslateInAddressSpace;
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat");
    if (HasFatalFailure()) return;
    unsigned int status = 0xFFFFFFFFu;

    // The namespace and the tree, with flat functions only.
    void* root = QxSAddressSpaceRootGetHandle(true);
    ASSERT_NE(root, nullptr);
    unsigned short ns = 0;
    ASSERT_EQ(QxSAddressSpaceRootAddNamespace(root, kPlantUri, &ns, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* objects = nullptr;
    ASSERT_EQ(QxSAddressSpaceRootGetObjectsFolder(root, &objects), 0u);
    ASSERT_NE(objects, nullptr);
    // Two kinds of link are used: the folder organizes the plant (i=35), while the plant has its
    // variable and method as components (i=47).
    const NodeIdStruct organizes = Numeric(0, 35);
    const NodeIdStruct hasComponent = Numeric(0, 47);

    const NodeIdStruct baseObjectType = Numeric(0, 58);
    void* plant = nullptr;
    // This create function takes only the type, so the object gets its id from Name on the next
    // line. The variable and the method are given their id at creation, and Name sets the same one
    // again.
    ASSERT_EQ(QxSBaseNodeCreateObjectInstance(&baseObjectType, &plant, false), 0u);
    Name(plant, ns, 1, "Plant");
    // The plant goes through Init with its type, where the variable and the method use Insert. No
    // type reference is added by hand for it.
    ASSERT_EQ(QxSBaseNodeInit(plant, &baseObjectType, &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxSBaseNodeAddReference(objects, &organizes, plant, &status), 0u);
    ASSERT_EQ(status, 0u);

    const NodeIdStruct temperatureId = Numeric(ns, 2);
    const NodeIdStruct baseDataVariableType = Numeric(0, 63);
    void* temperature = nullptr;
    ASSERT_EQ(QxSBaseNodeCreateVariableInstance(&temperatureId, &baseDataVariableType, &temperature, false), 0u);
    Name(temperature, ns, 2, "Temperature");
    const NodeIdStruct doubleType = Numeric(0, 11);
    ASSERT_EQ(QxSVariableSetDataType(temperature, &doubleType, true), 0u);
    // -1 marks a scalar, and access level 1 allows reading but not writing.
    ASSERT_EQ(QxSVariableSetValueRank(temperature, -1), 0u);
    ASSERT_EQ(QxSVariableSetAccessLevel(temperature, 1), 0u);
    DataValueStruct value;
    // 21.5 has an exact binary form, so the client prints it back with the same digits and a text
    // comparison works.
    value.m_value.setDouble(21.5);
    ASSERT_EQ(QxSVariableSetDataValue(temperature, &value), 0u);
    // Inserted into the address space first, then linked to its type and to the plant.
    ASSERT_EQ(QxSBaseNodeInsert(temperature, &status), 0u);
    ASSERT_EQ(status, 0u);
    const NodeIdStruct hasTypeDefinition = Numeric(0, 40);
    void* variableType = nullptr;
    // The variable's HasTypeDefinition reference, i=40, is added by hand, which needs a handle to
    // the type node. That handle has to be released at the end too.
    ASSERT_EQ(QxSAddressSpaceRootGetNode(root, &baseDataVariableType, &variableType), 0u);
    ASSERT_EQ(QxSBaseNodeAddReference(temperature, &hasTypeDefinition, variableType, &status), 0u);
    ASSERT_EQ(status, 0u);
    // The first argument is the source of the reference and the third its target, so the plant is
    // the parent.
    ASSERT_EQ(QxSBaseNodeAddReference(plant, &hasComponent, temperature, &status), 0u);
    ASSERT_EQ(status, 0u);

    const NodeIdStruct startId = Numeric(ns, 3);
    void* start = nullptr;
    // No type is passed and no type reference follows, as Method nodes in OPC UA have no type
    // definition.
    ASSERT_EQ(QxSBaseNodeCreateMethodInstance(&startId, &start), 0u);
    Name(start, ns, 3, "Start");
    ASSERT_EQ(QxSMethodSetExecutable(start, true), 0u);
    ASSERT_EQ(QxSBaseNodeInsert(start, &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(QxSBaseNodeAddReference(plant, &hasComponent, start, &status), 0u);
    ASSERT_EQ(status, 0u);

    // The tree is complete before the start, so the client can't meet it half built.
    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    // One script is run, so the first entry of the result holds all its output lines.
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_nodes_client.js", url + " " + StackServer::Quoted(dir + "/client") + " " + kPlantUri,
                               ""}})
            .front();
    const std::string seen = NodePeer::Joined(lines);
    EXPECT_TRUE(NodePeer::Has(seen, "\"done\":true")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, std::string("\"") + kPlantUri + "\"")) << "NamespaceArray holds the URI\n" << seen;
    // With index 2 this looks for {"index":2}, which shows that the client resolved the URI to the
    // server's own number.
    EXPECT_TRUE(NodePeer::Has(seen, "{\"index\":" + std::to_string(ns) + "}")) << seen;
    const std::string prefix = "ns=" + std::to_string(ns) + ";i=";
    EXPECT_TRUE(NodePeer::Has(seen, "\"object\":\"Plant\",\"nodeId\":\"" + prefix + "1\",\"nodeClass\":\"Object\""))
        << seen;
    // Value and status are checked in one piece with the node id, so a good value on some other
    // node can't satisfy it.
    EXPECT_TRUE(NodePeer::Has(seen, "\"child\":\"Temperature\",\"nodeId\":\"" + prefix +
                                        "2\",\"nodeClass\":\"Variable\",\"value\":21.5,\"valueStatus\":\"0x00000000\""))
        << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"child\":\"Start\",\"nodeId\":\"" + prefix + "3\",\"nodeClass\":\"Method\""))
        << seen;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    QxBRelease(endpoint);
    // The Objects folder and the variable type weren't made here, but their getters handed out
    // handles, so they are released along with the created nodes.
    for (void* node : {plant, temperature, start, objects, variableType}) QxBRelease(node);
    QxSAddressSpaceRootReleaseHandle(root);
    QxBApplicationReleaseHandle(application);
    const QxServerCallbackFunctions none = {};
    // The slots are emptied before the statics are taken down, and the folder goes last.
    QxServerAdvise(&none);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_nodes_interop_test
