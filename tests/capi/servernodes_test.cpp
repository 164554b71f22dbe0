// The flat functions of nodes and node classes over a server's standard model.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "test_status.h"
#include "../utils/log_capture.h"
#include "flat_nodes_fixture.h"
#include "flat_shapes.gen.h"

namespace servernodes_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::cInternal;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::Numeric;
using flat_nodes_fixture::Core;
using flat_nodes_fixture::TextOf;
using flat_nodes_fixture::WatchingItem;
using flat_nodes_fixture::FlatNodes;

// The reviewed tables hold every function of the two families: the counts of their descriptions.
static_assert(flat_shapes_gen::c_basenodeCount == 45, "11 untraced accessors and 34 traced functions");
// Checks the flat functions of nodes and node classes: what they return, which status they write
// and which trace records they leave. The first test calls them with null handles and compares its
// cases with the rows of flat_shapes_gen, so a row that takes a handle but has no case fails. The
// later tests work on nodes made for them or looked up in the standard model, and cover
// attributes, references, creation, property look-ups and type data. Node handles that a create or
// find call gives out are released, and arrays are freed with QxFreeMemory().
static_assert(flat_shapes_gen::c_nodeclassCount == 61, "34 untraced accessors and 27 traced functions");

// The flat function a case names: the node class families keep their class, the rest are BaseNode's.
std::string FullName(const std::string& name) {
    // It matters whether some family matches, not which one, so the order of the list is free.
    // "VariableGetValueRank" becomes QxSVariableGetValueRank, while "GetVariable" does not begin
    // with a family and becomes QxSBaseNodeGetVariable. A BaseNode function whose short name began
    // with one of these words would get the wrong prefix.
    for (const char* family : {"VariableType", "Variable", "ObjectType", "Object", "Method", "ReferenceType",
                               "ReferenceIterator", "DataType", "View"})
        if (name.rfind(family, 0) == 0) return "QxS" + name;
    return "QxSBaseNode" + name;
}

/* Every function of the base node and node class families called with a
 * null handle: the answer its shape gives and the records it writes (an
 * entry record for the traced operations and list getters, an error record
 * for the traced operations only), never a dereference. */
TEST_F(FlatNodes, NullHandleOfEveryShape) {
    // How a function answers a null handle. An Operation returns 0 and writes the code to status;
    // the other shapes return the code and leave status alone. Accessor and Setter differ in the
    // table's wording, not in what is expected here. The first four stand in the order of
    // shapeNames below, which is indexed with this enum; EntryFirst has no name there and must
    // stay last.
    enum Shape { Accessor, Operation, ListGetter, Setter, EntryFirst };
    // The name lacks its QxS or QxSBaseNode prefix, which FullName() puts back. The entry text is
    // the exact record with its trailing space, or empty where no entry record is expected.
    struct Case {
        const char* name;
        Shape shape;
        const char* entry;
        // Functions without a status parameter ignore the argument. GetTypeNode and
        // DataTypeSetDataTypeDescription do receive the pointer and are still expected to leave it
        // unwritten when the handle is null.
        std::function<unsigned int(unsigned int* status)> call;
    };
    // Points at itself, a value that no call would hand out, so the check at the end can tell an
    // untouched out from one set to null.
    void* out = &out;
    unsigned int u32 = 0;
    unsigned char u8 = 0;
    bool flag = false;
    int i32 = 0;
    double real = 0;
    unsigned int* lengths = nullptr;
    void** nodes = nullptr;
    unsigned long long count64 = 0;
    NodeIdStruct id = Numeric(0, 85);
    QualifiedNameStruct name("x", 0);
    const QualifiedNameStruct* path[] = {&name};
    LocalizedTextStruct text("x", "en");
    DataValueStruct value;
    // The lambdas capture the variables above by reference and share them, so one check after the
    // loops is enough to show that no case wrote to out.
    const Case cases[] = {
        {"GetUserData", Accessor, "", [&](unsigned int*) { return QxSBaseNodeGetUserData(nullptr, &out); }},
        {"SetBrowseName", Accessor, "", [&](unsigned int*) { return QxSBaseNodeSetBrowseName(nullptr, &name); }},
        {"SetDisplayName", Accessor, "", [&](unsigned int*) { return QxSBaseNodeSetDisplayName(nullptr, &text); }},
        {"GetNodeClass", Accessor, "", [&](unsigned int*) { return QxSBaseNodeGetNodeClass(nullptr, &u32); }},
        {"SetNodeId", Accessor, "", [&](unsigned int*) { return QxSBaseNodeSetNodeId(nullptr, &id); }},
        {"GetWriteMask", Accessor, "", [&](unsigned int*) { return QxSBaseNodeGetWriteMask(nullptr, &u32); }},
        {"SetDescription", Accessor, "", [&](unsigned int*) { return QxSBaseNodeSetDescription(nullptr, &text); }},
        {"SetUserData", Setter, "", [&](unsigned int*) { return QxSBaseNodeSetUserData(nullptr, &out); }},
        {"SetWriteMask", Setter, "", [&](unsigned int*) { return QxSBaseNodeSetWriteMask(nullptr, 1); }},
        {"AddReference", Operation, "BaseNode::addReference(...) ",
         [&](unsigned int* s) { return QxSBaseNodeAddReference(nullptr, &id, nullptr, s); }},
        {"AddReferenceEx", Operation, "BaseNode::addReferenceEx(...) ",
         [&](unsigned int* s) { return QxSBaseNodeAddReferenceEx(nullptr, &id, nullptr, true, s); }},
        {"RemoveReferenceTo", Operation, "BaseNode::removeReferenceTo(...) ",
         [&](unsigned int* s) { return QxSBaseNodeRemoveReferenceTo(nullptr, nullptr, &id, s); }},
        {"Insert", Operation, "BaseNode::insert(...) ", [&](unsigned int* s) { return QxSBaseNodeInsert(nullptr, s); }},
        {"Remove", Operation, "BaseNode::remove(...) ",
         [&](unsigned int* s) { return QxSBaseNodeRemove(nullptr, true, s); }},
        {"InsertTree", Operation, "BaseNode::insertTree(...) ",
         [&](unsigned int* s) { return QxSBaseNodeInsertTree(nullptr, s); }},
        {"CopyTree", Operation, "BaseNode::copyTree(...) ",
         [&](unsigned int* s) { return QxSBaseNodeCopyTree(nullptr, &out, s); }},
        {"CopyAttributeValues", Operation, "BaseNode::copyAttributeValues(...) ",
         [&](unsigned int* s) { return QxSBaseNodeCopyAttributeValues(nullptr, nullptr, s); }},
        {"RemoveReferencesTo", Operation, "BaseNode::removeReferencesTo(...) ",
         [&](unsigned int* s) { return QxSBaseNodeRemoveReferencesTo(nullptr, nullptr, s); }},
        {"ReportEvent", Operation, "BaseNode::reportEvent(...) ",
         [&](unsigned int* s) { return QxSBaseNodeReportEvent(nullptr, nullptr, s); }},
        {"GetAttribute", Operation, "BaseNode::getAttribute(...) ",
         [&](unsigned int* s) { return QxSBaseNodeGetAttribute(nullptr, 1, &value, s); }},
        {"SetAttribute", Operation, "BaseNode::setAttribute(...) ",
         [&](unsigned int* s) { return QxSBaseNodeSetAttribute(nullptr, 1, &value, true, s); }},
        {"Init", Operation, "BaseNode::init(...) ", [&](unsigned int* s) { return QxSBaseNodeInit(nullptr, &id, s); }},
        {"SetPropertyValue", Operation, "BaseNode::setPropertyValue(...) ",
         [&](unsigned int* s) { return QxSBaseNodeSetPropertyValue(nullptr, "x", &value, s); }},
        {"SetPropertyValueByQualifiedName", Operation, "BaseNode::setPropertyValue(...) ",
         [&](unsigned int* s) { return QxSBaseNodeSetPropertyValueByQualifiedName(nullptr, &name, &value, s); }},
        {"GetReferenceIterator", ListGetter, "BaseNode::getReferenceIterator(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetReferenceIterator(nullptr, 0, &id, true, 0, 0x3F, &out); }},
        {"FindNode", ListGetter, "BaseNode::findNode(...) ",
         [&](unsigned int*) { return QxSBaseNodeFindNode(nullptr, 0, &id, true, nullptr, &nodes, &count64); }},
        {"HasAttribute", ListGetter, "BaseNode::hasAttribute(...) ",
         [&](unsigned int*) { return QxSBaseNodeHasAttribute(nullptr, 1, &flag); }},
        {"Clear", ListGetter, "BaseNode::clear(...) ", [&](unsigned int*) { return QxSBaseNodeClear(nullptr); }},
        {"GetMethod", ListGetter, "BaseNode::getMethod(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetMethod(nullptr, "x", &out); }},
        {"GetMethodByBrowsePath", ListGetter, "BaseNode::getMethod(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetMethodByBrowsePath(nullptr, path, 1, &out); }},
        {"GetVariableByBrowsePath", ListGetter, "BaseNode::getVariable(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetVariableByBrowsePath(nullptr, path, 1, &out); }},
        {"GetObjectByBrowsePath", ListGetter, "BaseNode::getObject(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetObjectByBrowsePath(nullptr, path, 1, &out); }},
        {"GetVariable", ListGetter, "BaseNode::getVariable(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetVariable(nullptr, "x", &out); }},
        {"GetQualifiedVariable", ListGetter, "BaseNode::getVariable(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetQualifiedVariable(nullptr, &name, &out); }},
        {"GetObject", ListGetter, "BaseNode::getObject(...) ",
         [&](unsigned int*) { return QxSBaseNodeGetObject(nullptr, "x", &out); }},
        {"IsOfUaType", ListGetter, "BaseNode::isOfUaType(...) ",
         [&](unsigned int*) { return QxSBaseNodeIsOfUaType(nullptr, &id, true, &flag); }},
        {"IsInstanceOfUaType", ListGetter, "BaseNode::isInstanceOfUaType(...) ",
         [&](unsigned int*) { return QxSBaseNodeIsInstanceOfUaType(nullptr, &id, true, &flag); }},
        {"GetTypeNode", ListGetter, "BaseNode::getTypeNode(...) ",
         [&](unsigned int* s) { return QxSBaseNodeGetTypeNode(nullptr, &id, s); }},
        // Node classes.
        {"VariableSetDataType", Accessor, "", [&](unsigned int*) { return QxSVariableSetDataType(nullptr, &id, false); }},
        {"VariableSetVariableType", Accessor, "", [&](unsigned int*) { return QxSVariableSetVariableType(nullptr, &id); }},
        {"VariableGetAccessLevel", Accessor, "", [&](unsigned int*) { return QxSVariableGetAccessLevel(nullptr, &u8); }},
        {"VariableGetIsHistorizing", Accessor, "",
         [&](unsigned int*) { return QxSVariableGetIsHistorizing(nullptr, &flag); }},
        {"VariableGetMinimumSamplingInterval", Accessor, "",
         [&](unsigned int*) { return QxSVariableGetMinimumSamplingInterval(nullptr, &real); }},
        {"VariableSetMinimumSamplingInterval", Accessor, "",
         [&](unsigned int*) { return QxSVariableSetMinimumSamplingInterval(nullptr, 1.0); }},
        {"VariableSetDataValue", Accessor, "", [&](unsigned int*) { return QxSVariableSetDataValue(nullptr, &value); }},
        {"VariableSetDataValueWithChangedSemantics", Accessor, "",
         [&](unsigned int*) { return QxSVariableSetDataValueWithChangedSemantics(nullptr, &value); }},
        {"VariableGetValueRank", Accessor, "", [&](unsigned int*) { return QxSVariableGetValueRank(nullptr, &i32); }},
        {"VariableGetAccessGroupKey", Accessor, "",
         [&](unsigned int*) { return QxSVariableGetAccessGroupKey(nullptr, &u32); }},
        {"VariableGetArrayDimensions", Accessor, "",
         [&](unsigned int*) { return QxSVariableGetArrayDimensions(nullptr, &u32, &lengths); }},
        {"VariableSetDataValueChangeCallbackEnabled", Accessor, "",
         [&](unsigned int*) { return QxSVariableSetDataValueChangeCallbackEnabled(nullptr, true); }},
        {"VariableGetUserAccessLevel", ListGetter, "Variable::getUserAccessLevel(...) ",
         [&](unsigned int*) { return QxSVariableGetUserAccessLevel(nullptr, 0, &u8); }},
        {"VariableSetAccessLevel", Setter, "", [&](unsigned int*) { return QxSVariableSetAccessLevel(nullptr, 1); }},
        {"VariableSetIsHistorizing", Setter, "",
         [&](unsigned int*) { return QxSVariableSetIsHistorizing(nullptr, true); }},
        {"VariableSetValueRank", Setter, "", [&](unsigned int*) { return QxSVariableSetValueRank(nullptr, -4); }},
        {"VariableSetAccessGroupKey", Setter, "", [&](unsigned int*) { return QxSVariableSetAccessGroupKey(nullptr, 1); }},
        {"VariableSetArrayDimensions", Setter, "",
         [&](unsigned int*) { return QxSVariableSetArrayDimensions(nullptr, 0, nullptr); }},
        {"ObjectGetEventNotifier", Accessor, "", [&](unsigned int*) { return QxSObjectGetEventNotifier(nullptr, &u8); }},
        {"ObjectSetEventNotifier", Setter, "", [&](unsigned int*) { return QxSObjectSetEventNotifier(nullptr, 1); }},
        {"MethodGetExecutable", Accessor, "", [&](unsigned int*) { return QxSMethodGetExecutable(nullptr, &flag); }},
        {"MethodGetAccessGroupKey", Accessor, "",
         [&](unsigned int*) { return QxSMethodGetAccessGroupKey(nullptr, &u32); }},
        {"MethodGetUserExecutable", ListGetter, "Method::getUserExecutable(...) ",
         [&](unsigned int*) { return QxSMethodGetUserExecutable(nullptr, 0, &flag); }},
        {"MethodExecuteRequest", Operation, "Method::executeRequest(...) ",
         [&](unsigned int* s) { return QxSMethodExecuteRequest(nullptr, nullptr, nullptr, s); }},
        {"MethodSetExecutable", Setter, "", [&](unsigned int*) { return QxSMethodSetExecutable(nullptr, true); }},
        {"MethodSetAccessGroupKey", Setter, "", [&](unsigned int*) { return QxSMethodSetAccessGroupKey(nullptr, 1); }},
        {"ObjectTypeGetIsAbstract", Accessor, "", [&](unsigned int*) { return QxSObjectTypeGetIsAbstract(nullptr, &flag); }},
        {"ObjectTypeGetBaseType", ListGetter, "ObjectType::getBaseType(...) ",
         [&](unsigned int*) { return QxSObjectTypeGetBaseType(nullptr, &out); }},
        {"ObjectTypeSetIsAbstract", Setter, "", [&](unsigned int*) { return QxSObjectTypeSetIsAbstract(nullptr, true); }},
        {"ReferenceTypeSetInverseName", Accessor, "",
         [&](unsigned int*) { return QxSReferenceTypeSetInverseName(nullptr, &text); }},
        {"ReferenceTypeGetIsAbstract", Accessor, "",
         [&](unsigned int*) { return QxSReferenceTypeGetIsAbstract(nullptr, &flag); }},
        {"ReferenceTypeGetIsSymmetric", Accessor, "",
         [&](unsigned int*) { return QxSReferenceTypeGetIsSymmetric(nullptr, &flag); }},
        {"ReferenceTypeSetIsAbstract", Setter, "",
         [&](unsigned int*) { return QxSReferenceTypeSetIsAbstract(nullptr, true); }},
        {"ReferenceTypeSetIsSymmetric", Setter, "",
         [&](unsigned int*) { return QxSReferenceTypeSetIsSymmetric(nullptr, true); }},
        {"DataTypeGetIsAbstract", Accessor, "", [&](unsigned int*) { return QxSDataTypeGetIsAbstract(nullptr, &flag); }},
        {"DataTypeSetIsAbstract", Setter, "", [&](unsigned int*) { return QxSDataTypeSetIsAbstract(nullptr, true); }},
        {"DataTypeGetDataTypeDescription", EntryFirst, "DataType::getDataTypeDescription(...) ",
         [&](unsigned int*) { return QxSDataTypeGetDataTypeDescription(nullptr, &out); }},
        {"DataTypeSetDataTypeDescription", EntryFirst, "DataType::setDataTypeDescription(...) ",
         [&](unsigned int* s) { return QxSDataTypeSetDataTypeDescription(nullptr, nullptr, &id, &id, &id, &id, s); }},
        {"DataTypeRemoveDataTypeDescription", EntryFirst, "DataType::removeDataTypeDescription(...) ",
         [&](unsigned int*) { return QxSDataTypeRemoveDataTypeDescription(nullptr); }},
        {"ViewGetEventNotifier", Accessor, "", [&](unsigned int*) { return QxSViewGetEventNotifier(nullptr, &u8); }},
        {"ViewGetContainsNoLoops", Accessor, "", [&](unsigned int*) { return QxSViewGetContainsNoLoops(nullptr, &flag); }},
        {"ViewSetEventNotifier", Setter, "", [&](unsigned int*) { return QxSViewSetEventNotifier(nullptr, 1); }},
        {"ViewSetContainsNoLoops", Setter, "", [&](unsigned int*) { return QxSViewSetContainsNoLoops(nullptr, true); }},
        {"VariableTypeGetIsAbstract", Accessor, "",
         [&](unsigned int*) { return QxSVariableTypeGetIsAbstract(nullptr, &flag); }},
        {"VariableTypeSetDataValue", Accessor, "",
         [&](unsigned int*) { return QxSVariableTypeSetDataValue(nullptr, &value); }},
        {"VariableTypeGetValueRank", Accessor, "", [&](unsigned int*) { return QxSVariableTypeGetValueRank(nullptr, &i32); }},
        {"VariableTypeSetDataType", Accessor, "",
         [&](unsigned int*) { return QxSVariableTypeSetDataType(nullptr, &id, false); }},
        {"VariableTypeGetArrayDimensions", Accessor, "",
         [&](unsigned int*) { return QxSVariableTypeGetArrayDimensions(nullptr, &u32, &lengths); }},
        {"VariableTypeGetBaseType", ListGetter, "VariableType::getBaseType(...) ",
         [&](unsigned int*) { return QxSVariableTypeGetBaseType(nullptr, &out); }},
        {"VariableTypeSetIsAbstract", Setter, "",
         [&](unsigned int*) { return QxSVariableTypeSetIsAbstract(nullptr, true); }},
        {"VariableTypeSetValueRank", Setter, "", [&](unsigned int*) { return QxSVariableTypeSetValueRank(nullptr, 1); }},
        {"VariableTypeSetArrayDimensions", Setter, "",
         [&](unsigned int*) { return QxSVariableTypeSetArrayDimensions(nullptr, 0, nullptr); }},
        {"ReferenceIteratorMoveNext", ListGetter, "ReferenceIterator::moveNext(...) ",
         [&](unsigned int*) { return QxSReferenceIteratorMoveNext(nullptr); }},
        {"ReferenceIteratorIsEnd", ListGetter, "ReferenceIterator::isEnd(...) ",
         [&](unsigned int*) { return QxSReferenceIteratorIsEnd(nullptr, &flag); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, because the numbers checked below are those of a single call.
        m_log.clear();
        unsigned int status = cUnset;
        const unsigned int answer = c.call(&status);
        const bool writesStatus = c.shape == Operation;
        EXPECT_EQ(answer, writesStatus ? 0u : cInternal);
        if (writesStatus) {
            EXPECT_EQ(status, cInternal);
        } else {
            EXPECT_EQ(status, cUnset) << "nothing written";
        }
        // The entry record is written before the handle is tested in these three shapes, so a null
        // handle still leaves one.
        const bool entry = c.shape == Operation || c.shape == ListGetter || c.shape == EntryFirst;
        // The total for the level is checked as well as the exact text, so a second record with
        // other words would fail the case too.
        EXPECT_EQ(records(NaltoUtil::TraceLevel::Info), entry ? 1 : 0);
        if (entry) {
            EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, c.entry), 1);
        }
        EXPECT_EQ(records(NaltoUtil::TraceLevel::Error), writesStatus ? 1 : 0);
        if (writesStatus) {
            // No separator is added, because the entry text already ends in a space:
            // "BaseNode::insert(...) " gives "Error result from API call BaseNode::insert(...)
            // BadInternalError".
            EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                            std::string("Error result from API call ") + c.entry + "BadInternalError"),
                      1);
        }
    }
    // Handle getters answer null.
    const std::pair<const char*, const void*> handles[] = {
        {"QxSBaseNodeGetBrowseNameHandle", QxSBaseNodeGetBrowseNameHandle(nullptr)},
        {"QxSBaseNodeGetDisplayNameHandle", QxSBaseNodeGetDisplayNameHandle(nullptr)},
        {"QxSBaseNodeGetNodeIdHandle", QxSBaseNodeGetNodeIdHandle(nullptr)},
        {"QxSBaseNodeGetDescriptionHandle", QxSBaseNodeGetDescriptionHandle(nullptr)},
        {"QxSVariableGetDataTypeHandle", QxSVariableGetDataTypeHandle(nullptr)},
        {"QxSVariableGetVariableTypeHandle", QxSVariableGetVariableTypeHandle(nullptr)},
        {"QxSVariableGetDataValueHandle", QxSVariableGetDataValueHandle(nullptr)},
        {"QxSReferenceTypeGetInverseNameHandle", QxSReferenceTypeGetInverseNameHandle(nullptr)},
        {"QxSVariableTypeGetDataValueHandle", QxSVariableTypeGetDataValueHandle(nullptr)},
        {"QxSVariableTypeGetDataTypeHandle", QxSVariableTypeGetDataTypeHandle(nullptr)},
        {"QxSReferenceIteratorGetReferenceDescriptionHandle", QxSReferenceIteratorGetReferenceDescriptionHandle(nullptr)},
    };
    // The full names that have a null-handle call, first from the handle getters and then from the
    // cases. The last loop looks for table rows that are missing here.
    std::set<std::string> covered;
    for (const auto& handle : handles) {
        EXPECT_EQ(handle.second, nullptr) << handle.first;
        covered.insert(handle.first);
    }

    /* Each case against its row of the reviewed table: the same shape and
     * entry text; and every row that takes a handle has its case. */
    const char* const shapeNames[] = {"untraced accessor", "traced operation", "traced list getter", "traced setter"};
    for (const Case& c : cases) {
        const std::string name = FullName(c.name);
        covered.insert(name);
        const flat_shapes_gen::Row* row = nullptr;
        // The tables are plain arrays whose lengths are separate constants, so the length is
        // chosen by comparing the array's address.
        for (const auto* table : {flat_shapes_gen::c_basenode, flat_shapes_gen::c_nodeclass}) {
            const size_t n = table == flat_shapes_gen::c_basenode ? flat_shapes_gen::c_basenodeCount
                                                                  : flat_shapes_gen::c_nodeclassCount;
            for (size_t i = 0; i < n; ++i)
                if (name == table[i].name) row = &table[i];
        }
        // Ends the test at once when a name is in neither table, since the checks below read
        // through row.
        ASSERT_NE(row, nullptr) << name << " is in no table";
        // EntryFirst has no text in shapeNames, and indexing with it would read past the four
        // names. Its entry text is still compared below.
        if (c.shape != EntryFirst) {
            EXPECT_STREQ(row->shape, shapeNames[c.shape]) << name;
        }
        // The table keeps the text without the trailing space that the records carry. The space is
        // added to a text but not to an empty entry, which has to stay equal to the empty text of
        // an untraced case.
        EXPECT_EQ(*row->entry == 0 ? std::string() : std::string(row->entry) + " ", std::string(c.entry)) << name;
    }
    for (const auto* table : {flat_shapes_gen::c_basenode, flat_shapes_gen::c_nodeclass}) {
        const size_t n = table == flat_shapes_gen::c_basenode ? flat_shapes_gen::c_basenodeCount
                                                              : flat_shapes_gen::c_nodeclassCount;
        for (size_t i = 0; i < n; ++i) {
            // A row whose first parameter is not a void* takes no handle, so it has no null handle
            // to try. For the others the set answers 1 when the name was covered and 0 when it was
            // not.
            if (std::string(table[i].parameters).rfind("void*", 0) != 0) continue;  // the create functions
            EXPECT_EQ(covered.count(table[i].name), 1u) << table[i].name << " has no null case";
        }
    }
    // Unchanged outs.
    EXPECT_EQ(out, static_cast<void*>(&out));
    EXPECT_EQ(u32, 0u);
}

// Follows one attribute change from the flat setter to a monitored item, then checks attributes
// that are stored and read back. A view is used beside the object so that NodeClass, user data and
// the view's own flags are seen on a second kind of node.
TEST_F(FlatNodes, CommonAttributesReachTheNodesItems) {
    void* node = object(1000, "Pump");
    // The item watches attribute 4, which is the DisplayName, so the set call below has to bring
    // it a value.
    KwCmnPointer<WatchingItem> item(new WatchingItem(4));
    ASSERT_EQ(code(Core(node)->registerDataChangeMonitoredItem(item.get())), OpcUa_Good);
    const LocalizedTextStruct text("Main pump", "en");
    EXPECT_EQ(QxSBaseNodeSetDisplayName(node, &text), cGood);
    // One value after the set call, and it carries the new text, so registering by itself brought
    // none.
    ASSERT_EQ(item->m_values.size(), 1u);
    EXPECT_EQ(item->m_values[0].m_value.getDataType(), ValueStruct::DataTypeLocalizedText);
    EXPECT_EQ(TextOf(*static_cast<const LocalizedTextStruct*>(item->m_values[0].m_value.getScalarRecord())),
              "Main pump");
    EXPECT_EQ(TextOf(*QxSBaseNodeGetDisplayNameHandle(node)), "Main pump") << "a copy is kept";
    // A null text is refused and reports nothing: the item still has its one value afterwards.
    EXPECT_EQ(QxSBaseNodeSetDisplayName(node, nullptr), cInvalidArgument);
    EXPECT_EQ(item->m_values.size(), 1u);
    Core(node)->unregisterDataChangeMonitoredItem(item.get());

    unsigned int nodeClass = 0;
    EXPECT_EQ(QxSBaseNodeGetNodeClass(node, &nodeClass), cGood);
    // NodeClass values are single bits in OPC UA: 1 is an Object, and the view below gives 128.
    EXPECT_EQ(nodeClass, 1u);
    void* view = QxSView_Internal_Construct(nullptr, true);
    EXPECT_EQ(QxSBaseNodeGetNodeClass(view, &nodeClass), cGood);
    EXPECT_EQ(nodeClass, 128u);
    // Starts as a non-null address, so the null read back shows that the getter really wrote its
    // out.
    void* data = &nodeClass;
    EXPECT_EQ(QxSBaseNodeGetUserData(view, &data), cGood);
    EXPECT_EQ(data, nullptr) << "never set";
    // The node keeps the pointer as given, and the same address comes back. What it points at has
    // to live as long as somebody may use it through the node.
    EXPECT_EQ(QxSBaseNodeSetUserData(view, &nodeClass), cGood);
    EXPECT_EQ(QxSBaseNodeGetUserData(view, &data), cGood);
    EXPECT_EQ(data, &nodeClass);
    // View setters store and report nothing.
    m_log.clear();
    EXPECT_EQ(QxSViewSetEventNotifier(view, 5), cGood);
    EXPECT_EQ(QxSViewSetContainsNoLoops(view, true), cGood);
    EXPECT_TRUE(m_log.records().empty());
    unsigned char notifier = 0;
    bool noLoops = false;
    EXPECT_EQ(QxSViewGetEventNotifier(view, &notifier), cGood);
    EXPECT_EQ(QxSViewGetContainsNoLoops(view, &noLoops), cGood);
    EXPECT_EQ(notifier, 5);
    EXPECT_TRUE(noLoops);
    // The view was constructed directly and not through object(), so the test gives its reference
    // back itself.
    QxBRelease(view);

    EXPECT_EQ(QxSBaseNodeSetWriteMask(node, 0x60), cGood);
    unsigned int mask = 0;
    EXPECT_EQ(QxSBaseNodeGetWriteMask(node, &mask), cGood);
    EXPECT_EQ(mask, 0x60u);
}

// Builds the chain Objects folder, pump, valve out of Organizes references and looks at it from
// both ends. The pump therefore has one inverse reference to the folder and one forward reference
// to the valve, and the look-ups below depend on that.
TEST_F(FlatNodes, ReferencesAreAddedOnceAndFoundByDirection) {
    void* pump = object(1001, "Pump");
    void* valve = object(1002, "Valve");
    const NodeIdStruct organizes = Numeric(0, 35);
    unsigned int status = cUnset;
    // The Ex form with its flag set accepts a reference that exists, so the second round succeeds
    // as well. The plain form further down answers the same situation with an error.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(QxSBaseNodeAddReferenceEx(standard(85), &organizes, pump, true, &status), 0u);
        EXPECT_EQ(status, cGood) << "an existing reference accepted, round " << round;
    }
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &organizes, valve, &status), 0u);
    EXPECT_EQ(status, cGood);
    m_log.clear();
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &organizes, valve, &status), 0u);
    // The top bit of an OPC UA status code marks it as bad. The exact code is left open, and the
    // text of the expected record is built from whatever code was written.
    EXPECT_NE(status & 0x80000000u, 0u) << "a second one is refused";
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseNode::addReference(...) "), 1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    std::string("Error result from API call BaseNode::addReference(...) ") +
                        QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status))),
              1);
    // A missing target is reported through status while the return value stays 0, as for other
    // failures of this function.
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &organizes, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);

    // Forward from the Objects folder by Organizes, any name: the pump once.
    void** nodes = nullptr;
    unsigned long long found = 0;
    ASSERT_EQ(QxSBaseNodeFindNode(standard(85), 0, &organizes, false, nullptr, &nodes, &found), cGood);
    int pumps = 0;
    // The folder holds other nodes too, such as the Server object, so the pump is counted by its
    // handle and not by the size of the result. Each returned node carries a reference that is
    // released here, whether it is the pump or not; the array is a separate block and is freed
    // after the loop. One hit shows that the two rounds above left a single reference.
    for (unsigned long long i = 0; i < found; ++i) {
        pumps += nodes[i] == pump;
        QxBRelease(nodes[i]);
    }
    QxFreeMemory(nodes);
    EXPECT_EQ(pumps, 1);
    // Inverse, by name.
    QualifiedNameStruct pumpName("Pump", 1);
    QualifiedNameStruct objectsName("Objects", 0);
    // Direction 1 follows references backwards. Organizes leads from the pump back to the folder,
    // while the valve lies on the forward side, so exactly one node is found.
    ASSERT_EQ(QxSBaseNodeFindNode(pump, 1, &organizes, false, &objectsName, &nodes, &found), cGood);
    ASSERT_EQ(found, 1u);
    EXPECT_EQ(nodes[0], standard(85));
    QxBRelease(nodes[0]);
    QxFreeMemory(nodes);
    ASSERT_EQ(QxSBaseNodeFindNode(standard(85), 0, &organizes, false, &pumpName, &nodes, &found), cGood);
    EXPECT_EQ(found, 1u);
    for (unsigned long long i = 0; i < found; ++i) QxBRelease(nodes[i]);
    QxFreeMemory(nodes);
    // Both directions at once: refused, answered directly, no error record.
    m_log.clear();
    // Directions 0 and 1 are the ones used above. After a refusal nodes and found are not read and
    // nothing is released or freed, because an array is handed out with a good answer.
    EXPECT_EQ(QxSBaseNodeFindNode(pump, 2, &organizes, false, nullptr, &nodes, &found), cInvalidArgument);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseNode::findNode(...) "), 1);
    EXPECT_EQ(records(NaltoUtil::TraceLevel::Error), 0);
    EXPECT_EQ(QxSBaseNodeFindNode(pump, 0, nullptr, false, nullptr, &nodes, &found), cInvalidArgument);
    EXPECT_EQ(QxSBaseNodeFindNode(pump, 0, &organizes, false, nullptr, &nodes, nullptr), cInvalidArgument);

    // The iterator: a snapshot of the references, walked to its end.
    void* iterator = nullptr;
    const NodeIdStruct references = Numeric(0, 31);
    // References (i=31) is the root of the reference types, and with subtypes included it takes in
    // Organizes. Going forward leaves out the folder above the pump, so the valve is the one
    // target that remains.
    ASSERT_EQ(QxSBaseNodeGetReferenceIterator(pump, 0, &references, true, 0, 0x3F, &iterator), 0u);
    ASSERT_NE(iterator, nullptr);
    std::vector<std::string> targets;
    bool end = true;
    // Ten rounds at most, so an iterator that never reports its end makes a later check fail
    // instead of hanging the test.
    for (int guard = 0; guard < 10; ++guard) {
        ASSERT_EQ(QxSReferenceIteratorIsEnd(iterator, &end), 0u);
        if (end) break;
        // The record belongs to the iterator and is not released. Its id is turned into a string
        // of its own before the iterator moves on, so nothing points into the record afterwards.
        const ReferenceDescriptionStruct* record = QxSReferenceIteratorGetReferenceDescriptionHandle(iterator);
        targets.push_back(record->m_nodeId.m_nodeId.toString());
        EXPECT_EQ(QxSReferenceIteratorMoveNext(iterator), 0u);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"ns=1;i=1002"}));
    EXPECT_EQ(QxSReferenceIteratorMoveNext(iterator), 0u) << "at the end still 0";
    EXPECT_EQ(QxBRelease(iterator), 0u);

    // Removal of one reference, then of all.
    EXPECT_EQ(QxSBaseNodeRemoveReferenceTo(pump, valve, &organizes, &status), 0u);
    EXPECT_EQ(status, cGood);
    // A null target gives BadNodeIdUnknown in status, not the invalid-argument code that
    // AddReference() writes for one.
    EXPECT_EQ(QxSBaseNodeRemoveReferencesTo(pump, nullptr, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
}

// A freshly constructed object that was never inserted has no references. Asking for an iterator
// still succeeds and gives a real one, which stands at its end from the start. Moving it there
// answers 0 and leaves it at the end, so a caller can loop on IsEnd() without a special case for
// an empty list.
TEST_F(FlatNodes, AnIteratorWithoutReferencesEndsAtOnce) {
    void* lone = QxSObject_Internal_Construct(nullptr, true);
    void* iterator = nullptr;
    const NodeIdStruct references = Numeric(0, 31);
    ASSERT_EQ(QxSBaseNodeGetReferenceIterator(lone, 0, &references, true, 0, 0x3F, &iterator), 0u);
    bool end = false;
    EXPECT_EQ(QxSReferenceIteratorIsEnd(iterator, &end), 0u);
    EXPECT_TRUE(end);
    EXPECT_EQ(QxSReferenceIteratorMoveNext(iterator), 0u);
    EXPECT_EQ(QxSReferenceIteratorIsEnd(iterator, &end), 0u);
    EXPECT_TRUE(end);
    QxBRelease(iterator);
    QxBRelease(lone);
}

// Takes nodes through their life: created, given an id, inserted, typed, found by id, removed and
// released. The return value and the log are checked on the failing paths, because the create
// functions return their error while Insert() and Init() write it to status.
TEST_F(FlatNodes, CreateInsertInitAndTheirRecords) {
    const NodeIdStruct noType;
    void* node = &node;
    m_log.clear();
    // The NodeId pointer is good but the id is empty, and with the last argument false that is
    // refused. The same call with true succeeds further down and gives an object without a type.
    EXPECT_EQ(QxSBaseNodeCreateObjectInstance(&noType, &node, false), cInvalidArgument);
    EXPECT_EQ(node, nullptr) << "null before the core ran";
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call BaseNode::createObjectInstance(...) BadInvalidArgument"),
              1);
    EXPECT_EQ(records(NaltoUtil::TraceLevel::Info), 0) << "a setter writes no entry record";
    m_log.clear();
    // Set back to its own address, since the call before wrote null and a second null could not be
    // told from nothing written.
    node = &node;
    // A missing pointer is caught earlier than the empty id above, so the out is left untouched
    // here, while the refused empty id set it to null and left an error record.
    EXPECT_EQ(QxSBaseNodeCreateObjectInstance(nullptr, &node, true), cInvalidArgument);
    EXPECT_EQ(node, &node) << "nothing written";
    EXPECT_TRUE(m_log.records().empty()) << "its own null answer writes no record";
    EXPECT_EQ(QxSBaseNodeCreateObjectInstance(&noType, nullptr, true), cInvalidArgument);

    ASSERT_EQ(QxSBaseNodeCreateObjectInstance(&noType, &node, true), cGood);
    EXPECT_EQ(QxBGetObjectType(node), 12u) << "a plain object";
    // A NodeId taken by a node inserted first.
    void* first = nullptr;
    ASSERT_EQ(QxSBaseNodeCreateObjectInstance(&noType, &first, true), cGood);
    const NodeIdStruct taken = Numeric(1, 4999);
    EXPECT_EQ(QxSBaseNodeSetNodeId(first, &taken), cGood);
    // Two nodes may carry the same NodeId while neither is in the address space. The id is not
    // compared with others until Insert().
    EXPECT_EQ(QxSBaseNodeSetNodeId(node, &taken), cGood);
    unsigned int status = cUnset;
    EXPECT_EQ(QxSBaseNodeInsert(first, &status), 0u);
    EXPECT_EQ(status, cGood);
    m_log.clear();
    EXPECT_EQ(QxSBaseNodeInsert(node, &status), 0u);
    // The refused node stays outside the address space and remains usable; it is given another id
    // and used again below.
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNodeIdExists));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error, "Error result from API call BaseNode::insert(...) BadNodeIdExists"), 1);
    EXPECT_EQ(QxSBaseNodeSetNodeId(node, nullptr), cInvalidArgument);

    // Init: a NodeId of the root's generator, inserted and typed (BaseObjectType, i=58).
    EXPECT_EQ(QxSBaseNodeRemove(first, false, &status), 0u);
    EXPECT_EQ(status, cGood);
    QxBRelease(first);
    const NodeIdStruct free = Numeric(1, 5000);
    // The id can still be changed because the insert of this node failed. Init() then keeps 5000:
    // the look-up further down finds the node under exactly that id.
    EXPECT_EQ(QxSBaseNodeSetNodeId(node, &free), cGood);
    NodeIdStruct type;
    EXPECT_EQ(QxSBaseNodeGetTypeNode(node, &type, &status), 0u);
    // The node has no type definition yet, so the question fails and the error goes to status.
    // After Init() the same call gives i=58.
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNotTypeDefinition));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BaseNode::getTypeNode(...) "), 1);
    const NodeIdStruct baseObjectType = Numeric(0, 58);
    EXPECT_EQ(QxSBaseNodeInit(node, &baseObjectType, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSBaseNodeGetTypeNode(node, &type, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(type, baseObjectType);
    EXPECT_EQ(QxSBaseNodeGetTypeNode(node, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    bool answer = false;
    // The two questions differ. IsInstanceOfUaType() asks for the type of the node, IsOfUaType()
    // asks whether the node is itself that type, so the same arguments give true here and false
    // below.
    EXPECT_EQ(QxSBaseNodeIsInstanceOfUaType(node, &baseObjectType, true, &answer), 0u);
    EXPECT_TRUE(answer);
    EXPECT_EQ(QxSBaseNodeIsOfUaType(node, &baseObjectType, true, &answer), 0u);
    EXPECT_FALSE(answer) << "an object is no type";
    const NodeIdStruct id = Numeric(1, 5000);
    void* again = nullptr;
    // The look-up gives out a reference of its own, hence the release after it. Once the node is
    // removed, the same call still answers 0 but writes null, and then there is nothing to
    // release.
    EXPECT_EQ(QxSAddressSpaceRootGetNode(root(), &id, &again), 0u);
    EXPECT_EQ(again, node);
    QxBRelease(again);
    EXPECT_EQ(QxSBaseNodeRemove(node, true, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSAddressSpaceRootGetNode(root(), &id, &again), 0u);
    EXPECT_EQ(again, nullptr);
    // Removal took the node out of the address space, but the test's own reference kept the object
    // alive until here.
    QxBRelease(node);

    // Variables and methods come bare, without a twin.
    const NodeIdStruct variableId = Numeric(1, 5001);
    const NodeIdStruct analogItemType = Numeric(0, 2368);
    // Neither this variable nor the method below is inserted, so one id can serve both in turn.
    ASSERT_EQ(QxSBaseNodeCreateVariableInstance(&variableId, &analogItemType, &node, false), cGood);
    EXPECT_EQ(QxBGetObjectType(node), 131u);
    QxBRelease(node);
    EXPECT_EQ(QxSBaseNodeCreateVariableInstance(nullptr, &analogItemType, &node, false), cInvalidArgument);
    ASSERT_EQ(QxSBaseNodeCreateMethodInstance(&variableId, &node), cGood);
    EXPECT_EQ(QxBGetObjectType(node), 13u);
    QxBRelease(node);
}

// Writes and finds the children of a node in two ways, by a path in text form and by qualified
// names. The Server object and its ServiceLevel serve as known targets, so the handles found can
// be compared with those of the standard model.
TEST_F(FlatNodes, PropertyValuesByPathAndByName) {
    void* server = standard(2253);
    DataValueStruct value;
    value.m_value.setUInt8(42);
    unsigned int status = cUnset;
    // ServiceLevel (i=2267) is a property of the Server object.
    EXPECT_EQ(QxSBaseNodeSetPropertyValue(server, "0:ServiceLevel", &value, &status), 0u);
    EXPECT_EQ(status, cGood);
    void* level = nullptr;
    EXPECT_EQ(QxSBaseNodeGetVariable(server, "0:ServiceLevel", &level), 0u);
    ASSERT_EQ(level, standard(2267));
    // The content word is wider than the UInt8 it holds, so only its low byte is compared.
    EXPECT_EQ(QxSVariableGetDataValueHandle(level)->m_value.getContentWord() & 0xFF, 42u);
    QxBRelease(level);

    m_log.clear();
    EXPECT_EQ(QxSBaseNodeSetPropertyValue(server, "0:NoSuchProperty", &value, &status), 0u);
    // A path that leads nowhere gives BadInvalidState. The qualified-name form below answers a
    // missing property with the invalid-argument code, so callers cannot test both for one code.
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call BaseNode::setPropertyValue(...) BadInvalidState"),
              1);

    QualifiedNameStruct serviceLevel("ServiceLevel", 0);
    // A second value different from the first, so the 7 read back cannot be left over from the 42
    // written by path.
    value.m_value.setUInt8(7);
    EXPECT_EQ(QxSBaseNodeSetPropertyValueByQualifiedName(server, &serviceLevel, &value, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSVariableGetDataValueHandle(standard(2267))->m_value.getContentWord() & 0xFF, 7u);
    QualifiedNameStruct missing("Missing", 0);
    EXPECT_EQ(QxSBaseNodeSetPropertyValueByQualifiedName(server, &missing, &value, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSBaseNodeSetPropertyValueByQualifiedName(server, nullptr, &value, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);

    void* found = &found;
    EXPECT_EQ(QxSBaseNodeGetObject(server, "0:ServiceLevel", &found), 0u);
    // Finding a node of another class is not an error: the call answers 0 and sets the out to
    // null. A caller has to test the handle and not just the return value.
    EXPECT_EQ(found, nullptr) << "a variable is no object";
    EXPECT_EQ(QxSBaseNodeGetObject(standard(85), "0:Server", &found), 0u);
    EXPECT_EQ(found, server);
    QxBRelease(found);

    // The same look-ups by browse path; each finds only its NodeClass.
    const QualifiedNameStruct serverName("Server", 0);
    const QualifiedNameStruct getMonitoredItems("GetMonitoredItems", 0);
    // Each array lists the steps down from the start node, and its length is passed separately.
    // From the Objects folder, toLevel goes to Server and then to ServiceLevel, hence a length of
    // 2.
    const QualifiedNameStruct* toServer[] = {&serverName};
    const QualifiedNameStruct* toLevel[] = {&serverName, &serviceLevel};
    const QualifiedNameStruct* toMethod[] = {&serverName, &getMonitoredItems};
    EXPECT_EQ(QxSBaseNodeGetObjectByBrowsePath(standard(85), toServer, 1, &found), 0u);
    EXPECT_EQ(found, server);
    QxBRelease(found);
    EXPECT_EQ(QxSBaseNodeGetVariableByBrowsePath(standard(85), toLevel, 2, &found), 0u);
    EXPECT_EQ(found, standard(2267));
    QxBRelease(found);
    EXPECT_EQ(QxSBaseNodeGetMethodByBrowsePath(standard(85), toMethod, 2, &found), 0u);
    EXPECT_EQ(found, standard(11492));
    QxBRelease(found);
    EXPECT_EQ(QxSBaseNodeGetMethod(server, "0:GetMonitoredItems", &found), 0u);
    EXPECT_EQ(found, standard(11492));
    QxBRelease(found);
    // This path led to the variable two look-ups earlier, so the path itself is good and the
    // NodeClass alone makes the answer null.
    EXPECT_EQ(QxSBaseNodeGetMethodByBrowsePath(standard(85), toLevel, 2, &found), 0u);
    EXPECT_EQ(found, nullptr) << "a variable is no method";
    EXPECT_EQ(QxSBaseNodeGetVariableByBrowsePath(standard(85), toLevel, 0, &found), 0u);
    EXPECT_EQ(found, nullptr) << "an empty path";
}

// Runs the attributes of a variable through their setters and getters on the server's
// ServiceLevel. The steps build on one another: the group key is cleared before the user access
// level is read, and the array dimensions are read empty before they are set.
TEST_F(FlatNodes, VariableAttributes) {
    void* variable = standard(2267);
    unsigned int key = 0;
    EXPECT_EQ(QxSVariableSetAccessGroupKey(variable, 0x12345), cGood);
    EXPECT_EQ(QxSVariableGetAccessGroupKey(variable, &key), cGood);
    // 0x12345 & 0xFFFF is 0x2345. The setter takes the wider number, drops the upper bits and
    // still answers good.
    EXPECT_EQ(key, 0x2345u) << "the low 16 bits";
    // Back to 0, because the loop below expects the plain AccessLevel for each group it tries,
    // which holds without a group key.
    EXPECT_EQ(QxSVariableSetAccessGroupKey(variable, 0), cGood);
    EXPECT_EQ(QxSVariableSetAccessLevel(variable, 0x05), cGood);
    for (const unsigned int group : {0u, 1u, 7u, 1000u}) {
        // A filler other than the expected 0x05, so an unwritten level would fail the comparison.
        unsigned char level = 0xEE;
        EXPECT_EQ(QxSVariableGetUserAccessLevel(variable, group, &level), 0u);
        EXPECT_EQ(level, 0x05) << group;
    }

    unsigned int dimensionCount = 9;
    // A non-null filler. For a variable without dimensions the getter has to write both outs, the
    // count as 0 and the pointer as null.
    unsigned int* lengths = reinterpret_cast<unsigned int*>(&dimensionCount);
    EXPECT_EQ(QxSVariableGetArrayDimensions(variable, &dimensionCount, &lengths), cGood);
    EXPECT_EQ(dimensionCount, 0u);
    EXPECT_EQ(lengths, nullptr);
    m_log.clear();
    // The lowest ValueRank that OPC UA defines is -3, so -4 is out of range. The expected record
    // names the function with empty parentheses, and the text has to match exactly.
    EXPECT_EQ(QxSVariableSetValueRank(variable, -4), cInvalidArgument);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error, "Error result from API call Variable::setValueRank() BadInvalidArgument"),
              1);
    const unsigned int two[] = {2, 3};
    // Two dimensions with the lengths 2 and 3. The rank is not set by hand: it follows from the
    // number of dimensions, as the getter shows below.
    EXPECT_EQ(QxSVariableSetArrayDimensions(variable, 2, two), cGood);
    ASSERT_EQ(QxSVariableGetArrayDimensions(variable, &dimensionCount, &lengths), cGood);
    ASSERT_EQ(dimensionCount, 2u);
    EXPECT_EQ(lengths[0], 2u);
    EXPECT_EQ(lengths[1], 3u);
    // The lengths came in an array of their own, which the caller frees. For the empty result
    // above the pointer was null and there was nothing to free.
    QxFreeMemory(lengths);
    int rank = 0;
    EXPECT_EQ(QxSVariableGetValueRank(variable, &rank), cGood);
    EXPECT_EQ(rank, 2) << "adjusted to the dimensions";
    // One dimension is announced but no array comes with it, so the call is refused.
    EXPECT_EQ(QxSVariableSetArrayDimensions(variable, 1, nullptr), cInvalidArgument);

    const NodeIdStruct unknownType = Numeric(1, 77777);
    // No data type in this test has the id, and the answer says so. A null pointer is told apart
    // from an unknown id by its own code in the next call.
    EXPECT_EQ(QxSVariableSetDataType(variable, &unknownType, true), static_cast<unsigned int>(OpcUa_BadDataTypeIdUnknown));
    EXPECT_EQ(QxSVariableSetDataType(variable, nullptr, false), cInvalidArgument);
    EXPECT_EQ(QxSVariableSetMinimumSamplingInterval(variable, 250.0), cGood);
    double interval = 0;
    EXPECT_EQ(QxSVariableGetMinimumSamplingInterval(variable, &interval), cGood);
    EXPECT_EQ(interval, 250.0);
    EXPECT_EQ(QxSVariableSetIsHistorizing(variable, true), cGood);
    bool historizing = false;
    EXPECT_EQ(QxSVariableGetIsHistorizing(variable, &historizing), cGood);
    EXPECT_TRUE(historizing);

    // The Value set through the flat function reaches a data-change item on the Value.
    KwCmnPointer<WatchingItem> item(new WatchingItem(13));
    ASSERT_EQ(code(Core(variable)->registerDataChangeMonitoredItem(item.get())), OpcUa_Good);
    DataValueStruct value;
    value.m_value.setUInt8(99);
    EXPECT_EQ(QxSVariableSetDataValue(variable, &value), cGood);
    // Only the newest value is looked at, because how many values the item received before the set
    // call is not fixed here. The empty check comes first, since back() on an empty vector is
    // undefined.
    ASSERT_FALSE(item->m_values.empty());
    EXPECT_EQ(item->m_values.back().m_value.getContentWord() & 0xFF, 99u);
    Core(variable)->unregisterDataChangeMonitoredItem(item.get());
}

// Covers methods, the type node classes and the data type description functions. Attributes that
// can be set are tried on freshly constructed nodes, while supertypes, abstract flags and names
// are read from the standard model, which stays unchanged.
TEST_F(FlatNodes, MethodAndTypeAttributes) {
    void* method = QxSMethod_Internal_Construct(nullptr, true);
    unsigned int key = 0;
    // 0x10001 has a bit above the low 16. That bit is dropped, so the getter gives 1.
    EXPECT_EQ(QxSMethodSetAccessGroupKey(method, 0x10001), cGood);
    EXPECT_EQ(QxSMethodGetAccessGroupKey(method, &key), cGood);
    EXPECT_EQ(key, 1u);
    // Cleared before the loop, because a user's right to execute follows the plain Executable flag
    // while no group key is set.
    EXPECT_EQ(QxSMethodSetAccessGroupKey(method, 0), cGood);
    for (const bool executable : {true, false}) {
        EXPECT_EQ(QxSMethodSetExecutable(method, executable), cGood);
        // Starts as the opposite of what is expected, so an out that was not written fails in both
        // rounds.
        bool answer = !executable;
        EXPECT_EQ(QxSMethodGetExecutable(method, &answer), cGood);
        EXPECT_EQ(answer, executable);
        answer = !executable;
        EXPECT_EQ(QxSMethodGetUserExecutable(method, 3, &answer), 0u);
        EXPECT_EQ(answer, executable) << "key 0: the Executable flag";
    }
    QxBRelease(method);

    // BaseEventType's supertype is BaseObjectType; BaseDataVariableType's BaseVariableType.
    void* base = nullptr;
    EXPECT_EQ(QxSObjectTypeGetBaseType(standard(2041), &base), 0u);
    EXPECT_EQ(base, standard(58));
    QxBRelease(base);
    // BaseObjectType is the top of the object types. The answer is 0 with a null handle, which
    // replaces the one left from the call before, and there is nothing to release.
    EXPECT_EQ(QxSObjectTypeGetBaseType(standard(58), &base), 0u);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(QxSVariableTypeGetBaseType(standard(63), &base), 0u);
    EXPECT_EQ(base, standard(62));
    QxBRelease(base);
    bool flag = false;
    EXPECT_EQ(QxSObjectTypeGetIsAbstract(standard(2041), &flag), cGood);
    EXPECT_TRUE(flag) << "BaseEventType";
    // A concrete type beside the abstract one above, so a getter that gave a fixed answer would
    // fail one of the two.
    EXPECT_EQ(QxSObjectTypeGetIsAbstract(standard(61), &flag), cGood);
    EXPECT_FALSE(flag) << "FolderType";
    EXPECT_EQ(QxSReferenceTypeGetIsAbstract(standard(31), &flag), cGood);
    EXPECT_TRUE(flag) << "References";
    // Organizes reads differently in its two directions and so is not symmetric; its inverse name
    // is checked below.
    EXPECT_EQ(QxSReferenceTypeGetIsSymmetric(standard(35), &flag), cGood);
    EXPECT_FALSE(flag);
    EXPECT_EQ(TextOf(*QxSReferenceTypeGetInverseNameHandle(standard(35))), "OrganizedBy");

    void* type = QxSVariableType_Internal_Construct(nullptr, true);
    EXPECT_EQ(QxSVariableTypeSetValueRank(type, -4), cInvalidArgument);
    EXPECT_EQ(QxSVariableTypeSetValueRank(type, 1), cGood);
    int rank = 0;
    EXPECT_EQ(QxSVariableTypeGetValueRank(type, &rank), cGood);
    EXPECT_EQ(rank, 1);
    unsigned int dimensionCount = 5;
    unsigned int* lengths = nullptr;
    // No dimensions were set on this type: the count of 1 comes from the rank set above. An array
    // is handed out for it and has to be freed, although no caller supplied one. On the variable
    // it went the other way round, and the rank followed the dimensions.
    EXPECT_EQ(QxSVariableTypeGetArrayDimensions(type, &dimensionCount, &lengths), cGood);
    EXPECT_EQ(dimensionCount, 1u) << "a rank of 1 gets one zero length";
    QxFreeMemory(lengths);
    EXPECT_EQ(QxSVariableTypeSetIsAbstract(type, true), cGood);
    EXPECT_EQ(QxSVariableTypeGetIsAbstract(type, &flag), cGood);
    EXPECT_TRUE(flag);
    QxBRelease(type);

    // The data type description functions: the entry record comes first, then the null test.
    void* dataType = QxSDataType_Internal_Construct(nullptr, true);
    // Points at itself, so the null checked below must have been written by the getter.
    void* description = &description;
    EXPECT_EQ(QxSDataTypeGetDataTypeDescription(dataType, &description), 0u);
    EXPECT_EQ(description, nullptr);
    // Without a description the getter above succeeds and gives null, while removing one fails
    // with BadInvalidState.
    EXPECT_EQ(QxSDataTypeRemoveDataTypeDescription(dataType), static_cast<unsigned int>(OpcUa_BadInvalidState));
    unsigned int status = cUnset;
    const NodeIdStruct id = Numeric(1, 9);
    // With a good handle the error of the missing description goes to status and the return value
    // is 0. In the null-handle test the same function returns its error and leaves status
    // unwritten, so a caller has to look at both.
    EXPECT_EQ(QxSDataTypeSetDataTypeDescription(dataType, nullptr, &id, &id, &id, &id, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    // The error record has empty parentheses, while this function's entry record is written with
    // "(...)", so the two texts cannot be built from one string.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Error,
                    "Error result from API call DataType::setDataTypeDescription() BadInvalidArgument"),
              1);
    QxBRelease(dataType);
}

}  // namespace servernodes_test
