/* node-opcua's client (velquin_values_peer.js) against a server whose Read
 * and Write calls are left to the object interface's defaults: the default
 * transactions hand each item to its variable, which answers from its
 * DataValue. TimestampsToReturn and maxAge 0 as node-opcua sees them, a
 * Write of a read-only variable, and one Write call with an unknown node
 * among good items, one of them a ranged write of an array. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApplicationApi.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "utils/test_session_application.h"

namespace velquin_values_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using Velquin::DataValue;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Server::Variable;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// 1 January 2000, as the stored time stamps.
Velquin::DateTime Y2000() {
    Velquin::DateTime time;
    const unsigned long long ticks = 125911584000000000ull;
    time.setHighDateTime(static_cast<unsigned int>(ticks >> 32));
    time.setLowDateTime(static_cast<unsigned int>(ticks & 0xFFFFFFFFu));
    return time;
}

// A variable below the Objects folder with that value and access level.
void Make(unsigned int number, DataValue value, unsigned char accessLevel, std::vector<ObjectPointer<Variable>>& held) {
    ObjectPointer<Variable> made = Variable::create();
    ASSERT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
    const std::string name = "Value" + std::to_string(number);
    ASSERT_EQ(Code(made->setBrowseName(Velquin::QualifiedName(name, 1))), 0u);
    ASSERT_EQ(Code(made->setDisplayName(Velquin::LocalizedText(name, ""))), 0u);
    ASSERT_EQ(Code(made->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), 0u);
    ASSERT_EQ(Code(made->setDataType(NodeId(0, 6))), 0u);
    ASSERT_EQ(Code(made->setValueRank(value.getValue()->getArrayType() == 0 ? -1 : 1)), 0u);
    ASSERT_EQ(Code(made->setAccessLevel(accessLevel)), 0u);
    value.setSourceTimestamp(Y2000());
    value.setServerTimestamp(Y2000());
    ASSERT_EQ(Code(made->setDataValue(value)), 0u);
    const NodeId organizes(0, 35);
    ASSERT_EQ(Code(Velquin::Server::AddressSpaceRoot::instance()->getObjectsFolder()->addReference(&organizes,
                                                                                                   made.get())),
              0u);
    held.push_back(made);
}

TEST(VelquinValuesInterop, NodeOpcuaReadsAndWritesVariablesThroughTheDefaults) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_values_", "urn:ostrik:velquin:values", &server);
    if (HasFatalFailure()) return;
    std::vector<ObjectPointer<Variable>> held;
    DataValue counter;
    counter.getValue()->setInt32(42);
    Make(6001, counter, 3, held);
    DataValue fixed;
    fixed.getValue()->setInt32(1);
    Make(6002, fixed, 1, held);
    DataValue array;
    array.getValue()->setInt32Array(std::vector<int>{1, 2, 3, 4, 5});
    Make(6003, array, 3, held);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_values_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client"), ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"stored\":{\"status\":\"0x00000000\",\"value\":42,\"source\":2000,\"server\":2000}"))
        << "a large maxAge: the stored value: " << all;
    // maxAge 0: the value re-stamped as read now; each mode returns only its time stamps.
    EXPECT_TRUE(Has(all, "\"source\":{\"status\":\"0x00000000\",\"value\":42,\"source\":2000,\"server\":null}")) << all;
    EXPECT_TRUE(Has(all, "\"server\":{\"status\":\"0x00000000\",\"value\":42,\"source\":null,\"server\":20")) << all;
    EXPECT_FALSE(Has(all, "\"server\":{\"status\":\"0x00000000\",\"value\":42,\"source\":null,\"server\":2000}"))
        << "re-stamped: " << all;
    EXPECT_TRUE(Has(all, "\"both\":{\"status\":\"0x00000000\",\"value\":42,\"source\":2000,\"server\":20")) << all;
    EXPECT_TRUE(Has(all, "\"neither\":{\"status\":\"0x00000000\",\"value\":42,\"source\":null,\"server\":null}"))
        << all;
    EXPECT_TRUE(Has(all, "\"readOnly\":\"0x803b0000\"")) << "BadNotWritable: " << all;
    EXPECT_TRUE(Has(all, "\"written\":[\"0x00000000\",\"0x80340000\",\"0x00000000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"counter\":7,\"array\":[1,20,30,4,5]")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    VelquinServerSetup::Stop(&server, [&] { held.clear(); });
}

}  // namespace

}  // namespace velquin_values_interop_test
