/* A structured data type described through the flat description functions
 * (its fields named, typed and sized there) and attached to a DataType node
 * with QxSDataTypeSetDataTypeDescription, served by a server driven through
 * the flat functions: node-opcua reads the type dictionary variable, parses
 * the document with its own binary dictionary reader and finds the type with
 * its fields, and reads the description variable's name. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxDataTypeDescriptionApi.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/types/localizedtextstruct.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "qx_statics.h"

namespace flat_dictionary_interop_test {

namespace {

// Builds a type dictionary in an in-process server and checks what an outside client makes of it.
// The namespace comes first, because its index goes into the id of every node made here. The
// dictionary variable, the DataType node and the description follow, and one call ties the three
// together before the application starts. The client script then runs against the opened endpoint,
// and its joined output is searched for the expected JSON pieces. Handles are held until the
// application has been stopped and uninitialized.
const char* const kTypesUri = "urn:ostrik:flat:types";

using FlatServerSetup::Slot;

using FlatServerSetup::Name;
using FlatServerSetup::Numeric;

// A field made with the flat functions: its name, built-in type and length.
void* Field(const char* name, unsigned int type, uint32_t length) {
    // EXPECT is used because the function returns a value, and gtest's ASSERT macros need a
    // function returning void. A refusal is recorded, the handle still goes back, and the caller
    // has to release it.
    void* field = QxFieldDescription_Internal_Construct(nullptr, true);
    EXPECT_NE(field, nullptr);
    EXPECT_EQ(QxFieldDescriptionSetName(field, name), 0u);
    // The number of a built-in type is also its node id in namespace 0, so 11 becomes i=11,
    // Double.
    const NodeIdStruct typeId = Numeric(0, type);
    EXPECT_EQ(QxFieldDescriptionSetType(field, &typeId), 0u);
    EXPECT_EQ(QxFieldDescriptionSetLength(field, length), 0u);
    return field;
}

TEST(FlatDictionaryInterop, AStructureDescribedThroughTheFlatFunctionsIsInTheDictionaryNodeOpcuaReads) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_dictionary_", &dir);
    // A failed ASSERT inside a helper returns from that helper only, so the test has to look for
    // it and stop here itself.
    if (HasFatalFailure()) return;

    QxServerCallbackFunctions slots = {};
    FlatServerSetup::AnonymousReadSlots(slots);
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:dictionary");
    if (HasFatalFailure()) return;
    // Starts as a bad code, so a first call that leaves it unwritten can't pass for a good one.
    unsigned int status = 0xFFFFFFFFu;

    void* root = QxSAddressSpaceRootGetHandle(true);
    ASSERT_NE(root, nullptr);
    unsigned short ns = 0;
    // Two results are checked: the return value for the call itself and status for the outcome.
    // The index written to ns is used in all ids below.
    ASSERT_EQ(QxSAddressSpaceRootAddNamespace(root, kTypesUri, &ns, &status), 0u);
    ASSERT_EQ(status, 0u);

    // The dictionary variable of the namespace.
    void* dictionary = QxSDictionaryVariable_Internal_Construct(nullptr, true);
    ASSERT_NE(dictionary, nullptr);
    Name(dictionary, ns, 100, "FlatTypes");
    unsigned int registered = 0xFFFFFFFFu;
    // The variable must have its id by now: the same i=100 is passed later as the dictionary of
    // the description and to the client.
    ASSERT_EQ(QxSDictionaryVariableRegisterDictionary(dictionary, &registered), 0u);
    ASSERT_EQ(registered, 0u);

    // The DataType node, a subtype of Structure.
    void* type = QxSDataType_Internal_Construct(nullptr, true);
    ASSERT_NE(type, nullptr);
    Name(type, ns, 200, "FlatPoint");
    ASSERT_EQ(QxSBaseNodeInsert(type, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* structure = nullptr;
    const NodeIdStruct structureId = Numeric(0, 22);
    // The standard Structure type, i=22, is fetched because the HasSubtype reference, i=45, runs
    // from the supertype to the new type. The handle received here is released at the end with the
    // others.
    ASSERT_EQ(QxSAddressSpaceRootGetNode(root, &structureId, &structure), 0u);
    ASSERT_NE(structure, nullptr);
    const NodeIdStruct hasSubtype = Numeric(0, 45);
    ASSERT_EQ(QxSBaseNodeAddReference(structure, &hasSubtype, type, &status), 0u);
    ASSERT_EQ(status, 0u);

    // The description, with flat functions only.
    void* description = QxStructuredDataTypeDescription_Internal_Construct(nullptr, true);
    ASSERT_NE(description, nullptr);
    ASSERT_EQ(QxDataTypeDescriptionSetDocumentation(description, "A point measured in the field"), 0u);
    // 11, 6 and 12 are Double, Int32 and String. The length decides how the client sees the field:
    // 1 comes out as a scalar, 0xFFFFFFFF as an array, as the checks on x, samples and label show.
    void* fields[] = {Field("X", 11, 1), Field("Samples", 6, 0xFFFFFFFFu), Field("Label", 12, 1)};
    ASSERT_EQ(QxStructuredDataTypeDescriptionSetFields(description, 3, fields), 0u);
    const NodeIdStruct descriptionId = Numeric(ns, 201), encodingId = Numeric(ns, 202), dictionaryId = Numeric(ns, 100);
    const NodeIdStruct none;
    // 201 and 202 are new ids in the namespace, while 100 names the dictionary registered above.
    // The client later reads the description variable under 201, so the two places must agree.
    ASSERT_EQ(QxSDataTypeSetDataTypeDescription(type, description, &descriptionId, &encodingId, &dictionaryId, &none,
                                                &status),
              0u);
    ASSERT_EQ(status, 0u);
    char* name = nullptr;
    // No name was ever set on the description itself. Getting FlatPoint, the name of the DataType
    // node, shows that attaching it carried the name over. The returned string belongs to the
    // caller and goes back through QxFreeMemory.
    ASSERT_EQ(QxDataTypeDescriptionGetName(description, &name), 0u);
    EXPECT_STREQ(name, "FlatPoint");
    QxFreeMemory(name);

    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    // With a namespace index of 2 the script receives ns=2;i=100 for the dictionary and ns=2;i=201
    // for the description.
    const std::string prefix = "ns=" + std::to_string(ns) + ";i=";
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_dictionary_client.js",
                               url + " " + StackServer::Quoted(dir + "/client") + " " + prefix + "100 " + prefix +
                                   "201 FlatPoint",
                               ""}})
            .front();
    const std::string seen = NodePeer::Joined(lines);
    // Every check prints the whole output on failure, since a script that ended early shows up
    // only as missing pieces.
    EXPECT_TRUE(NodePeer::Has(seen, "\"done\":true")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"dictionaryStatus\":\"0x00000000\"")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"structure\":\"FlatPoint\"")) << seen;
    // node-opcua names a field in its own style, the first letter in lower case.
    EXPECT_TRUE(NodePeer::Has(seen, "{\"name\":\"x\",\"type\":\"Double\",\"array\":false}")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "{\"name\":\"samples\",\"type\":\"Int32\",\"array\":true}")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "{\"name\":\"label\",\"type\":\"String\",\"array\":false}")) << seen;
    EXPECT_TRUE(NodePeer::Has(seen, "\"description\":\"FlatPoint\"")) << seen;

    // The application is stopped and uninitialized while all handles are still held; only then are
    // they released.
    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    QxBRelease(endpoint);
    for (void* field : fields) static_cast<ApiObject*>(field)->release();
    static_cast<ApiObject*>(description)->release();
    for (void* node : {dictionary, type, structure}) QxBRelease(node);
    QxSAddressSpaceRootReleaseHandle(root);
    QxBApplicationReleaseHandle(application);
    const QxServerCallbackFunctions none_ = {};
    // An empty table replaces the slots of this case before the library's statics go down.
    QxServerAdvise(&none_);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_dictionary_interop_test
