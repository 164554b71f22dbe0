/* The standard namespace-0 model built by the root's initialisation: counts,
 * named nodes, values, the suppressed form and the refusals, and a
 * comparison of every built node with the standard's node set. */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxnamespacezerotable.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/argumentstruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "test_status.h"
#include "value_recording.h"

namespace standardmodel_test {

using ValueRecording::Ns0;
using ValueRecording::TextOf;

namespace {

// Builds the namespace-0 model through the root singleton and reads it back by plain numeric ids,
// then holds it against literal expectations, an id list and a node set XML on disk. SetUp makes a
// fresh application and root but builds nothing, so a test that needs nodes calls initialize
// itself and can first set versions, change the URI or plant a clashing node. The helpers turn an
// id into a node, its forward targets, its value or its strings, and give an empty result for an
// unknown id. The last two tests walk all built nodes in order and look each one up in a map made
// from the XML.
class StandardModel : public testing::Test {
protected:
    // The order matters: the statics come up first, then the application, which must be the
    // registered instance before the root is fetched. An ASSERT that fails here makes gtest skip
    // the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        setUri("urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
    }
    // Undoes SetUp in reverse. The fixture lets go of its own root pointer before destroy, and the
    // global application pointer is cleared before the application itself is dropped, so no global
    // outlives what it points to. The statics go last because SetUp brought them up first.
    void TearDown() override {
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }
    // Writes straight into the application's description. The URI has to be in place when
    // initialize runs, since it becomes the second namespace entry and the first server entry.
    // Calling this again replaces the earlier URI, which the refusal test relies on.
    void setUri(const char* uri) {
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, uri);
    }
    // Looks the number up as a numeric id in namespace 0. The result is a null pointer when the
    // root has no such node, and several tests use that to show that a node was not built.
    KwCmnPointer<QxServerBaseNode> node(unsigned int number) {
        const NodeIdStruct id = Ns0(number);
        return m_root->getNodeInternal(&id);
    }
    // The targets of the node's forward references of exactly that type, in reference order.
    std::vector<unsigned int> targets(unsigned int source, unsigned int referenceType) {
        std::vector<unsigned int> found;
        KwCmnPointer<QxServerBaseNode> n = node(source);
        // A missing source gives an empty list and does not fail the test by itself.
        if (n.isNull()) return found;
        for (const auto& entry : n->getReferences()) {
            const NodeReference* reference = entry.second.get();
            // A node's reference list holds the links that end at it as well as those that start
            // from it, so the source is compared to keep only the forward ones. For example, 87
            // has two references in total, one coming from the Root folder and one going to its
            // type. The null check guards the dereference of the reference type on the next line.
            if (reference->m_sourceNode != n.get() || reference->m_referenceType.isNull()) continue;
            // The comparison is exact, so subtypes of the asked reference type do not match.
            // Asking for 47 (HasComponent) does not return targets linked by 49
            // (HasOrderedComponent).
            if (reference->m_referenceType->getNodeId() != Ns0(referenceType)) continue;
            // Only the numeric part of the target's id is kept, which is enough because the
            // expectations here name namespace-0 nodes.
            found.push_back(reference->m_targetNode->getNodeId().m_identifier.numeric);
        }
        return found;
    }
    // Drops order and duplicates, for checks where only membership matters.
    std::set<unsigned int> targetSet(unsigned int source, unsigned int referenceType) {
        const std::vector<unsigned int> list = targets(source, referenceType);
        return std::set<unsigned int>(list.begin(), list.end());
    }
    // A missing node, or one that is not a variable, leaves the result default constructed. A test
    // then sees a wrong data type in its expectation and does not dereference null. The status of
    // getValue is not passed on either, so callers judge by the value alone.
    DataValueStruct value(unsigned int number) {
        DataValueStruct out;
        KwCmnPointer<QxServerBaseNode> n = node(number);
        QxServerVariable* variable = n.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(n.get());
        if (variable != nullptr) variable->getValue(&out);
        return out;
    }
    // The smart pointer ends with this call, so the raw pointer returned is good only while the
    // root keeps the node. Do not hold it across anything that removes nodes or destroys the root.
    // Null means that the node is missing or is not a variable.
    QxServerVariable* variable(unsigned int number) {
        KwCmnPointer<QxServerBaseNode> n = node(number);
        return n.isNull() ? nullptr : dynamic_cast<QxServerVariable*>(n.get());
    }
    // Copies the texts out, because the elements belong to the local value that ends with this
    // call. A value of another type gives an empty list, and so does an array length of zero or
    // below. A null entry still takes its place in the list, so positions match those of the
    // array.
    std::vector<std::string> strings(unsigned int number) {
        std::vector<std::string> out;
        const DataValueStruct v = value(number);
        if (v.m_value.getDataType() != ValueStruct::DataTypeString) return out;
        const char* const* texts = static_cast<const char* const*>(v.m_value.getElements());
        for (int i = 0; i < v.m_value.getArrayLength(); ++i) out.push_back(texts[i] != nullptr ? texts[i] : "");
        return out;
    }

    // Declared before the two pointers, so it is constructed before them and destroyed after them,
    // once TearDown has already run.
    StackTest::StackUp m_stack;  // structure values are encoded through the stack's memory
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
};

// Needs no fixture, since it reads the static table only. The counts per kind add up to the total:
// 100 + 28 + 144 + 183 + 42 + 18 + 12 = 527. Comparing whole maps also rejects a kind that is not
// listed, so a record added to the table means changing both the total and its kind's count.
TEST(NodeTable, HoldsTheRecordsOfEachKind) {
    std::map<int, int> kinds;
    for (size_t i = 0; i < QxNamespaceZero::s_objectTypeCount; ++i) ++kinds[QxNamespaceZero::s_objectTypes[i].kind];
    EXPECT_EQ(QxNamespaceZero::s_objectTypeCount, 527u);
    const std::map<int, int> expected = {{3, 100}, {2, 28}, {1, 144}, {5, 183}, {4, 42}, {7, 18}, {8, 12}};
    EXPECT_EQ(kinds, expected);
    // The first record is an object type, kind 3, which is why its objectType member is the one
    // read. It is the top of its tree and names itself as supertype: both ids are 58.
    const QxNamespaceZero::NodeTableRecord& first = QxNamespaceZero::s_objectTypes[0];
    EXPECT_EQ(first.kind, 3);
    EXPECT_EQ(static_cast<unsigned int>(first.objectType.nodeId), 58u);
    EXPECT_EQ(static_cast<unsigned int>(first.objectType.superType), 58u);
    EXPECT_TRUE(first.objectType.isAbstract);
}

// Reference type links are read with 35 (Organizes) and 45 (HasSubtype). The folder 91 organizes
// only 31, and the other types hang below it as subtypes. The expected lists are ordered, so
// linking the same types in another order fails the test.
TEST_F(StandardModel, ReferenceTypesFormTheirTree) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    EXPECT_EQ(m_root->getReferenceTypeCount(), 27u);
    EXPECT_EQ(targets(91, 35), std::vector<unsigned int>({31}));
    EXPECT_EQ(targets(31, 45), std::vector<unsigned int>({33, 32}));
    EXPECT_EQ(targets(32, 45).size(), 13u);
    EXPECT_EQ(targets(41, 45), std::vector<unsigned int>({3065}));
    // Sums the subtype links over the eight parents. A tree of 27 types has 26 links, one for each
    // type but the top. The checks above already account for 2 below 31, 13 below 32 and 1 below
    // 41, which leaves 10 for the other five parents.
    size_t links = 0;
    for (unsigned int id : {31u, 33u, 32u, 34u, 44u, 47u, 36u, 41u}) links += targets(id, 45).size();
    EXPECT_EQ(links, 26u);
    // HasChild (34) and Aggregates (44) are abstract here although the node set says they are not.
    // The attribute test at the end lists both among its kept differences, so changing either one
    // affects both tests.
    for (unsigned int id : {31u, 33u, 34u, 44u, 32u}) {
        KwCmnPointer<QxServerReferenceType> type = m_root->getReferenceType(static_cast<tagEnumNumericNodeId>(id));
        ASSERT_FALSE(type.isNull()) << id;
        EXPECT_EQ(TextOf(*type->getInverseNameHandle_API()), "") << id;
        EXPECT_TRUE(type->getIsAbstract_API()) << id;
    }
    // The text is compared letter by letter with what the model's table holds for HasEffect.
    EXPECT_EQ(TextOf(*m_root->getReferenceType(static_cast<tagEnumNumericNodeId>(54))->getInverseNameHandle_API()),
              "MayBeEffectedBy");
}

TEST_F(StandardModel, DataTypesAndFolders) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    // Counts by node class over the whole model and not through the folder, because the folder
    // organizes only the top data type and the rest are reached as its subtypes.
    size_t dataTypes = 0;
    for (const auto& n : m_root->getNodesInOrder())
        if (n->getNodeClass_API() == QxServerDataType::cNodeClass) ++dataTypes;
    EXPECT_EQ(dataTypes, 76u);
    // ByteString is abstract in this model but not in the node set, so 15 also appears in the kept
    // list of the attribute test.
    EXPECT_TRUE(dynamic_cast<QxServerDataType*>(node(15).get())->getIsAbstract_API());
    EXPECT_FALSE(dynamic_cast<QxServerDataType*>(node(1).get())->getIsAbstract_API());
    // These lists are in reference order, so they fix the order in which links are made as well as
    // the links themselves. Root, for example, must give Views, Types, Objects (87, 86, 85).
    EXPECT_EQ(targets(90, 35), std::vector<unsigned int>({24, 93}));
    EXPECT_EQ(targets(84, 35), std::vector<unsigned int>({87, 86, 85}));
    EXPECT_EQ(targets(86, 35), std::vector<unsigned int>({91, 88, 89, 3048, 90}));
    for (unsigned int folder : {84u, 85u, 86u, 87u, 88u, 89u, 90u, 91u, 3048u})
        EXPECT_EQ(targets(folder, 40), std::vector<unsigned int>({61})) << folder;
    EXPECT_EQ(node(87)->getReferenceCount(), 2u);  // Organized by Root, typed by FolderType: nothing below
    // Each of these type folders organizes just the top of its own hierarchy: 58 for object types,
    // 2041 for event types and 62 for variable types.
    EXPECT_EQ(targets(88, 35), std::vector<unsigned int>({58}));
    EXPECT_EQ(targets(3048, 35), std::vector<unsigned int>({2041}));
    EXPECT_EQ(targets(89, 35), std::vector<unsigned int>({62}));
    EXPECT_EQ(targets(93, 40), std::vector<unsigned int>({75}));
}

// Enumerations come in two forms. EnumStrings is an array of localized texts in which the position
// is the value, and EnumValues is an array of records that each carry their own value.
TEST_F(StandardModel, EnumerationStringsAndValues) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    // The value is kept in a local because getElements gives a pointer into it. The type and the
    // length are asserted before the cast, since the pointer itself carries no type and the index
    // must be in range.
    const DataValueStruct states = value(7612);
    ASSERT_EQ(states.m_value.getDataType(), ValueStruct::DataTypeLocalizedText);
    ASSERT_EQ(states.m_value.getArrayLength(), 8);
    EXPECT_EQ(TextOf(static_cast<const LocalizedTextStruct*>(states.m_value.getElements())[0]), "Running");
    const DataValueStruct classes = value(11878);
    ASSERT_EQ(classes.m_value.getDataType(), ValueStruct::DataTypeEnumValueType);
    ASSERT_EQ(classes.m_value.getArrayLength(), 9);
    const EnumValueTypeStruct* entries = static_cast<const EnumValueTypeStruct*>(classes.m_value.getElements());
    // NodeClass values are bits, so they cannot serve as array positions. After the leading 0,
    // entry i holds 1 shifted left by i - 1: entry 5 holds 16, the variable type, whose
    // description is checked below.
    const long long expected[] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(entries[i].m_value, expected[i]);
    // The wording is matched exactly as the table has it, so the text can only be changed in both
    // places at once.
    EXPECT_EQ(TextOf(entries[5].m_description), "The node is an variable type.");
    // Both EnumValues properties must declare 7594 (EnumValueType) as their data type and rank 1,
    // a one-dimensional array, to agree with the values they hold.
    for (unsigned int id : {11878u, 12169u}) {
        EXPECT_EQ(*variable(id)->getDataTypeHandle_API(), Ns0(7594));
        EXPECT_EQ(variable(id)->getValueRank_API(), 1);
    }
    // An EnumStrings property declares 21 (LocalizedText), the type of its elements. The next line
    // checks that the ServerState data type owns its strings through HasProperty (46).
    EXPECT_EQ(*variable(7591)->getDataTypeHandle_API(), Ns0(21));
    EXPECT_EQ(targets(852, 46), std::vector<unsigned int>({7612}));
}

// Spot checks on what the type table's records turn into: children, method arguments, modelling
// rules and data types. Links are read with 47 (HasComponent), 46 (HasProperty), 37
// (HasModellingRule) and 40 (HasTypeDefinition).
TEST_F(StandardModel, TypeTableDeclarations) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    // Components and properties are counted together, so the check fixes the number of
    // ServerType's children and not how they divide between the two kinds of link.
    EXPECT_EQ(targets(2004, 47).size() + targets(2004, 46).size(), 10u);
    // GetMonitoredItems' arguments.
    const DataValueStruct in = value(11490);
    // Asserted before the cast, since getElements returns an untyped pointer. A wrong type ends
    // the test here and keeps the elements from being read as arguments.
    ASSERT_EQ(in.m_value.getDataType(), ValueStruct::DataTypeArgument);
    ASSERT_EQ(in.m_value.getArrayLength(), 1);
    const ArgumentStruct& subscription = static_cast<const ArgumentStruct*>(in.m_value.getElements())[0];
    EXPECT_STREQ(subscription.m_name, "SubscriptionId");
    EXPECT_EQ(subscription.m_dataType, Ns0(7));
    EXPECT_EQ(TextOf(subscription.m_description), "Identifier of the subscription.");
    const DataValueStruct out = value(11491);
    ASSERT_EQ(out.m_value.getArrayLength(), 2);
    const ArgumentStruct* handles = static_cast<const ArgumentStruct*>(out.m_value.getElements());
    EXPECT_STREQ(handles[0].m_name, "ServerHandles");
    EXPECT_STREQ(handles[1].m_name, "ClientHandles");
    // Rank 1 with data type 7 makes this argument an array of UInt32.
    EXPECT_EQ(handles[1].m_valueRank, 1);
    EXPECT_EQ(handles[1].m_dataType, Ns0(7));
    // The call hands out a copy of the dimensions that the caller must release with QxFreeMemory.
    // The single dimension is 2, the same as the number of output arguments asserted above, so an
    // argument added to the method changes both.
    unsigned int count = 0, *dims = nullptr;
    ASSERT_EQ(code(variable(11491)->getArrayDimensions_API(&count, &dims)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(dims[0], 2u);
    QxFreeMemory(dims);
    // ConditionRefresh: its own class, no modelling rule, nor on its argument.
    EXPECT_TRUE(node(3875)->isOfType(ApiClassType_ServerConditionRefresh));
    EXPECT_TRUE(targets(3875, 37).empty());
    EXPECT_TRUE(targets(3876, 37).empty());
    // For contrast with ConditionRefresh, the method declaration of ServerType does carry a rule,
    // 80 (Optional).
    EXPECT_EQ(targets(11489, 37), std::vector<unsigned int>({80}));
    // FolderType existed before the walk: it gains the HasSubtype and keeps its attributes.
    EXPECT_NE(targets(58, 45).end() - targets(58, 45).begin(), 0);
    const std::set<unsigned int> baseSubtypes = targetSet(58, 45);
    EXPECT_EQ(baseSubtypes.count(61), 1u);
    EXPECT_EQ(TextOf(*node(61)->getDescriptionHandle_API()), "FolderType");
    EXPECT_TRUE(dynamic_cast<QxServerObjectType*>(node(58).get())->getIsAbstract_API());
    // A null id is accepted by the lookup and answers with a null node.
    EXPECT_TRUE(m_root->getNodeInternal(nullptr).isNull());
    // Types with a DataType that has no data type node keep the default; the variable is still made.
    ASSERT_NE(variable(3028), nullptr);  // AuditHistoryEventUpdateEventType.PerformInsertReplace
    // The model has no node 11293 for the declared type to refer to. The attribute test lists this
    // variable with i=24, the default, where the node set has i=11293. Once such a data type node
    // is built, both places change.
    EXPECT_NE(*variable(3028)->getDataTypeHandle_API(), Ns0(11293));
    EXPECT_EQ(variable(3028)->getValueRank_API(), -1);
    // The MandatoryShared rule and the missing rules of the program state machine.
    EXPECT_EQ(targets(2394, 37), std::vector<unsigned int>({79}));
    // The 23 properties of the condition state variables, in their order below EnabledState.
    EXPECT_EQ(targets(9011, 46), std::vector<unsigned int>({9012, 9016, 9015, 9017, 9019, 9018}));
    // The eight lists, EnabledState's six above included, add up to the 23 properties: 6 + 3 + 1 +
    // 1 + 1 + 4 + 4 + 3.
    EXPECT_EQ(targets(9160, 46), std::vector<unsigned int>({9168, 9167, 9161}));
    EXPECT_EQ(targets(9022, 46), std::vector<unsigned int>({9023}));
    EXPECT_EQ(targets(9020, 46), std::vector<unsigned int>({9021}));
    EXPECT_EQ(targets(9024, 46), std::vector<unsigned int>({9025}));
    EXPECT_EQ(targets(9093, 46), std::vector<unsigned int>({9094, 9098, 9101, 9100}));
    EXPECT_EQ(targets(9102, 46), std::vector<unsigned int>({9103, 9107, 9110, 9109}));
    EXPECT_EQ(targets(9169, 46), std::vector<unsigned int>({9170, 9177, 9176}));
    // One of those properties stands for the rest: it must be typed as PropertyType (68) and carry
    // the Optional rule (80).
    EXPECT_EQ(targets(9018, 40), std::vector<unsigned int>({68}));
    EXPECT_EQ(targets(9018, 37), std::vector<unsigned int>({80}));
}

// Checks the Server object as an instance: its type, the initial values of its variables, and how
// application settings reach it before and after the build.
TEST_F(StandardModel, ServerObjectAndItsValues) {
    // The versions are set before initialize so that the values built there can show them. Major,
    // minor and patch join into "2.10.3" in node 2264, while the build number stays out of that
    // text and appears as the string "77" in node 2265.
    ASSERT_EQ(code(m_app->setMajorVersion_API(2)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMinorVersion_API(10)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setPatchVersion_API(3)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setBuildNumber_API(77)), OpcUa_Good);
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    QxServerObject* server = dynamic_cast<QxServerObject*>(node(2253).get());
    ASSERT_NE(server, nullptr);
    // Bit 0 of the event notifier is the one that lets clients subscribe to events, so the value 1
    // has that bit alone.
    EXPECT_EQ(server->getEventNotifier_API(), 1);
    EXPECT_EQ(targets(2253, 40), std::vector<unsigned int>({2004}));
    // The server lists only the Mandatory and Optional rules (78 and 80) as its own. The loop
    // below shows that all six rule nodes exist all the same, each typed as 77, because type
    // declarations link to them.
    EXPECT_EQ(targets(2996, 47), std::vector<unsigned int>({78, 80}));
    for (unsigned int rule : {78u, 79u, 80u, 83u, 11508u, 11510u}) EXPECT_EQ(targets(rule, 40), std::vector<unsigned int>({77}));
    EXPECT_TRUE(node(2296).isNull());  // no ServerRedundancy
    // State 0 is the first entry of the ServerState strings, which the enumeration test expects to
    // be "Running".
    EXPECT_EQ(value(2259).m_value.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(value(2259).m_value.getInt32(), 0);
    // The pointer from getString is compared within the same full expression as the temporary
    // value it comes from, so nothing has to be copied.
    EXPECT_STREQ(value(2264).m_value.getString(), "2.10.3");
    // After the build, the structured variables hold their content as a generic structure. A
    // diagnostics refresh later replaces that of 2275 with the specific summary type, as the next
    // test shows.
    EXPECT_EQ(value(2256).m_value.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(value(2260).m_value.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(value(2275).m_value.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(value(2021).m_value.getDataType(), ValueStruct::DataTypeStructure) << "the type's summary is no null";
    EXPECT_STREQ(value(2265).m_value.getString(), "77");
    EXPECT_EQ(strings(2271), std::vector<std::string>({""}));
    // Data type 7 is UInt32. The counters and limits must start as a real zero of that type, since
    // a null value would have another data type and fail the first check.
    for (unsigned int id : {3705u, 2276u, 2288u, 11273u}) {
        EXPECT_EQ(value(id).m_value.getDataType(), 7) << id;
        EXPECT_EQ(value(id).m_value.getUInt32(), 0u) << id;
    }
    // The value is a byte, so only the low eight bits of the content word are compared and
    // whatever the rest holds has no effect.
    EXPECT_EQ(value(11189).m_value.getContentWord() & 0xFF, 100u);
    // 0x11 is 0x01, current value readable, plus 0x10, semantic change. These properties hold
    // units, ranges and state names, so a change to one alters the meaning of the variable it
    // belongs to.
    for (unsigned int id : {2371u, 2369u, 2375u, 2374u, 2377u})
        EXPECT_EQ(variable(id)->getAccessLevel_API(), 0x11) << id;
    EXPECT_TRUE(node(2294)->isOfType(ApiClassType_ServerVariable));
    EXPECT_TRUE(node(11492)->isOfType(ApiClassType_ServerGetMonitoredItems));
    // Namespace and server tables mirrored into the Server object.
    EXPECT_EQ(strings(2255), std::vector<std::string>({"http://opcfoundation.org/UA/", "urn:test:server"}));
    // The server's own URI is entry 0 of the server table but entry 1 of the namespace table,
    // where entry 0 belongs to the standard namespace.
    EXPECT_EQ(strings(2254), std::vector<std::string>({"urn:test:server"}));
    // A value written before the initial values are set stays; the application's limits still reach the node.
    DataValueStruct level;
    // 200 stands for a value that somebody set before the defaults are applied. Calling
    // setStandardObjectValues again by hand must leave it alone, so that step may fill in a value
    // but not overwrite one.
    level.m_value.setUInt8(200);
    ASSERT_EQ(code(variable(2267)->setDataValue_API(&level)), OpcUa_Good);
    m_root->setStandardObjectValues();
    EXPECT_EQ(value(2267).m_value.getContentWord() & 0xFF, 200u);
    // Set after the build, unlike the versions above, so this shows that the setter itself passes
    // the limit on to node 2735. The limit is a 16-bit value, hence the wider mask.
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPoints_API(7)), OpcUa_Good);
    EXPECT_EQ(value(2735).m_value.getContentWord() & 0xFFFF, 7u);
}

/* A refresh of the diagnostics writes the counts at hand into the Server
 * object's summary and its counter variables; the type's declaration keeps
 * its zeroed summary. */
TEST_F(StandardModel, DiagnosticsRefreshWritesTheSummaryCounts) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    // Created after the model is built, since the refresh below writes into nodes that must
    // already exist.
    KwCmnPointer<QxServerDiagnostics> diagnostics(new QxServerDiagnostics());
    // Switched on in a started server; every refresh runs. (No scheduler here: the periodic action is refused.)
    diagnostics->setMinimumRefreshAge_API(0);
    ASSERT_EQ(code(diagnostics->setEnabled_API(true)), OpcUa_Good);
    diagnostics->onServerStarted();
    // The two session ids are made-up numbers that only tell the sessions apart in the counts.
    const NodeIdStruct a = Ns0(90001), b = Ns0(90002);
    const ApplicationDescriptionStruct client;
    const ByteStringStruct certificate;
    // Two sessions are created, which gives a cumulated count of 2 that later closing does not
    // reduce.
    for (const NodeIdStruct* session : {&a, &b})
        diagnostics->onSessionCreated(*session, "s", client, "", "opc.tcp://x", 1000, 0, "UA Binary", "TCP", 1, "",
                                      certificate, 0);
    // A session that times out is reported twice, first as timed out and then as closed. The pair
    // must count as one timeout and take the current count from 2 to 1 only once. It is not an
    // abort, so counter 2282 stays 0.
    diagnostics->onSessionTimedOut(b);
    diagnostics->onSessionClosed(b);
    // Three subscriptions are made and one is removed, which leaves 2 current and 3 cumulated.
    for (unsigned int id : {1u, 2u, 3u}) diagnostics->onSubscriptionCreated(a, id, 0, 100, 10, 30, 0, true);
    diagnostics->onSubscriptionRemoved(a, 2);
    // One failure is reported with a session and one without, and both count as rejected requests.
    // Only the access denial is also a security rejection, which gives 2 and 1.
    diagnostics->onRequestFailed(a, ServiceType_Read, QxStatus(OpcUa_BadTimeout));
    diagnostics->onRequestFailed(ServiceType_Write, QxStatus(OpcUa_BadUserAccessDenied));
    // An update count of exactly one shows that none of the events above wrote to the nodes on its
    // own, so this call is the one that carries the counts over.
    diagnostics->updateNodes();
    EXPECT_EQ(diagnostics->getNodeUpdateCount(), 1u);

    // Only the counts that the events changed are set here, and the other fields keep their
    // defaults. A compare result of 0 means equal.
    ServerDiagnosticsSummaryDataTypeStruct expected;
    expected.m_currentSessionCount = 1;
    expected.m_cumulatedSessionCount = 2;
    expected.m_sessionTimeoutCount = 1;
    expected.m_currentSubscriptionCount = 2;
    expected.m_cumulatedSubscriptionCount = 3;
    expected.m_rejectedRequestsCount = 2;
    expected.m_securityRejectedRequestsCount = 1;
    ServerDiagnosticsSummaryDataTypeStruct summary;
    // The summary is checked in memory first and in the node afterwards, so a failure tells wrong
    // counting apart from wrong writing.
    diagnostics->getSummary(summary);
    EXPECT_EQ(summary.compare(&expected), 0) << summary.toString();

    // Kept in a local because the record pointer leads into it. The type is asserted before the
    // cast and must now be the specific summary type, where the build had left a generic
    // structure.
    const ValueStruct written = value(2275).m_value;
    ASSERT_EQ(written.getDataType(), ValueStruct::DataTypeServerDiagnosticsSummaryDataType);
    const auto* record = static_cast<const ServerDiagnosticsSummaryDataTypeStruct*>(written.getScalarRecord());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->compare(&expected), 0) << record->toString();
    // Each counter also has a variable of its own, which must agree with the field in the summary.
    // For example, 2285 holds the 2 current subscriptions and 2286 the 3 cumulated ones.
    const struct {
        unsigned int id;
        unsigned int count;
    } counters[] = {{2277, 1}, {2278, 2}, {2281, 1}, {2282, 0}, {2284, 0}, {2285, 2}, {2286, 3}, {2288, 2}};
    for (const auto& c : counters) {
        EXPECT_EQ(value(c.id).m_value.getDataType(), 7) << c.id;
        EXPECT_EQ(value(c.id).m_value.getUInt32(), c.count) << c.id;
    }
    EXPECT_EQ(value(2021).m_value.getDataType(), ValueStruct::DataTypeStructure);
    // The diagnostics object is told to stop while the root still exists. It then goes out of
    // scope at the end of the body, before TearDown destroys the root.
    diagnostics->onServerStopped();
}

// With false, initialize succeeds without building a single node, yet it still fills the namespace
// and server tables and creates the node id manager. Code that uses those must therefore work on a
// model without nodes.
TEST_F(StandardModel, SuppressedBuildsNoNode) {
    ASSERT_EQ(code(m_root->initialize(false)), OpcUa_Good);
    EXPECT_EQ(m_root->getNodeCount(), 0u);
    EXPECT_EQ(m_root->getReferenceTypeCount(), 0u);
    std::vector<std::string> namespaces, servers;
    m_root->getNamespaceTable()->getStrings(namespaces);
    m_root->getServerUriTable()->getStrings(servers);
    EXPECT_EQ(namespaces, std::vector<std::string>({"http://opcfoundation.org/UA/", "urn:test:server"}));
    EXPECT_EQ(servers, std::vector<std::string>({"urn:test:server"}));
    EXPECT_FALSE(m_root->getNodeIdManager().isNull());
}

// A refused initialize must leave the root as it was, so that a later call with a good URI still
// works. The loop runs both refusals and then the successful build on the same root.
TEST_F(StandardModel, RefusalsChangeNothing) {
    for (const char* uri : {"", "http://opcfoundation.org/UA/"}) {
        // A new capture for each URI, opened before the call, so that the message logged for the
        // first URI cannot satisfy the check for the second.
        LogCapture log;
        setUri(uri);
        EXPECT_EQ(code(m_root->initialize(true)), OpcUa_BadInvalidArgument) << uri;
        EXPECT_EQ(m_root->getNodeCount(), 0u);
        EXPECT_TRUE(m_root->getNodeIdManager().isNull());
        bool logged = false;
        for (const auto& record : log.records())
            logged = logged || record.message.find("Application URI must be set") != std::string::npos;
        EXPECT_TRUE(logged) << uri;
    }
    // After two refusals the same root builds normally. The next call is refused with a different
    // code, because the model now exists, and must add neither nodes nor namespace entries: the
    // count stays the same and the two URIs are not entered again.
    setUri("urn:test:server");
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    const size_t count = m_root->getNodeCount();
    EXPECT_EQ(code(m_root->initialize(true)), OpcUa_BadInvalidState);
    EXPECT_EQ(m_root->getNodeCount(), count);
    std::vector<std::string> namespaces;
    m_root->getNamespaceTable()->getStrings(namespaces);
    EXPECT_EQ(namespaces.size(), 2u);
}

// A folder that cannot be added ends the whole initialisation, and the failure is reported as
// BadOutOfMemory. The nodes looked up afterwards, folder 91 and the Server object, must not exist.
TEST_F(StandardModel, FailedFolderStopsEverything) {
    // A node already holding the Types folder's NodeId: the folder cannot enter the index.
    KwCmnPointer<QxServerObject> squatter(new QxServerObject());
    squatter->setNodeId(Ns0(86), false);
    ASSERT_EQ(code(m_root->addNode(squatter.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->initialize(true)), OpcUa_BadOutOfMemory);
    EXPECT_TRUE(node(91).isNull());
    EXPECT_TRUE(node(2253).isNull());
    // The tables stay empty and there is no node id manager, unlike in the suppressed build, where
    // both are set up although no node is. A failure among the nodes therefore ends initialisation
    // without them.
    std::vector<std::string> namespaces;
    m_root->getNamespaceTable()->getStrings(namespaces);
    EXPECT_TRUE(namespaces.empty());
    EXPECT_TRUE(m_root->getNodeIdManager().isNull());
}

// Symbolic name -> numeric id of a NodeId list ("name,id,..." lines, '#' starts
// a comment).
std::map<std::string, unsigned int> ReadNodeIdList(const std::string& path) {
    std::map<std::string, unsigned int> ids;
    std::ifstream file(path);
    // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and cannot
    // be used in a function that returns one. If the file cannot be opened, the map stays empty
    // and the lookups then fail one by one.
    EXPECT_TRUE(file.good()) << path;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string name, number;
        // A row such as "FolderType,61,ObjectType" gives the name and 61, and the rest of the line
        // is ignored. A row without a second field is skipped, and a repeated name keeps its last
        // id. A second field that does not start with a number makes stoul throw, so heading rows
        // need the '#' mark.
        if (std::getline(row, name, ',') && std::getline(row, number, ',')) ids[name] = std::stoul(number);
    }
    return ids;
}

// Every NodeId that initialisation, the reference and data type builders and
// the Server object build or look up by number, against the standard's id under
// its symbolic name.
TEST_F(StandardModel, NamedNodeIdsAreTheStandards) {
    // This test builds no model. It compares the rows below with the lists on disk, so an id that
    // the builders start to use by number needs a row of its own here.
    const std::string data = std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/";
    const std::map<std::string, unsigned int> standard = ReadNodeIdList(data + "opcua-1.03/NodeIds.csv");
    const std::map<std::string, unsigned int> older = ReadNodeIdList(data + "namespace0/extra_nodeids.csv");
    const std::pair<const char*, unsigned int> named[] = {
        // The folders, modelling rules, condition state properties and types that
        // initialisation makes or links by number.
        {"FolderType", 61},
        {"RootFolder", 84},
        {"ViewsFolder", 87},
        {"TypesFolder", 86},
        {"ObjectsFolder", 85},
        {"ReferenceTypesFolder", 91},
        {"ObjectTypesFolder", 88},
        {"VariableTypesFolder", 89},
        {"EventTypesFolder", 3048},
        {"DataTypesFolder", 90},
        {"BaseVariableType", 62},
        {"BaseDataType", 24},
        {"PropertyType", 68},
        {"ModellingRule_Mandatory", 78},
        {"ModellingRule_Optional", 80},
        {"ModellingRule_MandatoryShared", 79},
        {"ModellingRule_ExposesItsArray", 83},
        {"ModellingRule_MandatoryPlaceholder", 11510},
        {"ModellingRule_OptionalPlaceholder", 11508},
        {"ModellingRuleType", 77},
        {"BaseObjectType", 58},
        {"BaseEventType", 2041},
        {"ConditionType_EnabledState", 9011},
        {"ConditionType_EnabledState_Id", 9012},
        {"ConditionType_EnabledState_TransitionTime", 9016},
        {"ConditionType_EnabledState_EffectiveDisplayName", 9015},
        {"ConditionType_EnabledState_EffectiveTransitionTime", 9017},
        {"ConditionType_LastSeverity", 9022},
        {"ConditionType_LastSeverity_SourceTimestamp", 9023},
        {"ConditionType_Quality", 9020},
        {"ConditionType_Quality_SourceTimestamp", 9021},
        {"ConditionType_Comment", 9024},
        {"ConditionType_Comment_SourceTimestamp", 9025},
        {"AcknowledgeableConditionType_AckedState", 9093},
        {"AcknowledgeableConditionType_AckedState_Id", 9094},
        {"AcknowledgeableConditionType_AckedState_TransitionTime", 9098},
        {"AcknowledgeableConditionType_AckedState_FalseState", 9101},
        {"AcknowledgeableConditionType_AckedState_TrueState", 9100},
        {"AcknowledgeableConditionType_ConfirmedState", 9102},
        {"AcknowledgeableConditionType_ConfirmedState_Id", 9103},
        {"AcknowledgeableConditionType_ConfirmedState_TransitionTime", 9107},
        {"AcknowledgeableConditionType_ConfirmedState_FalseState", 9110},
        {"AcknowledgeableConditionType_ConfirmedState_TrueState", 9109},
        {"AlarmConditionType_ActiveState", 9160},
        {"AlarmConditionType_ActiveState_FalseState", 9168},
        {"AlarmConditionType_ActiveState_TrueState", 9167},
        {"AlarmConditionType_ActiveState_Id", 9161},
        {"AlarmConditionType_SuppressedState", 9169},
        {"AlarmConditionType_SuppressedState_Id", 9170},
        {"AlarmConditionType_SuppressedState_FalseState", 9177},
        {"AlarmConditionType_SuppressedState_TrueState", 9176},
        {"ConditionType_EnabledState_FalseState", 9019},
        {"ConditionType_EnabledState_TrueState", 9018},
        {"OPCBinarySchema_TypeSystem", 93},
        {"DataTypeSystemType", 75},
        {"Server_ServerCapabilities_ModellingRules", 2996},
        // The reference types, the data types and the properties of the
        // enumerations.
        {"References", 31},
        {"HierarchicalReferences", 33},
        {"HasChild", 34},
        {"Aggregates", 44},
        {"HasHistoricalConfiguration", 56},
        {"Organizes", 35},
        {"HasComponent", 47},
        {"HasOrderedComponent", 49},
        {"HasProperty", 46},
        {"HasSubtype", 45},
        {"HasEventSource", 36},
        {"HasNotifier", 48},
        {"NonHierarchicalReferences", 32},
        {"HasModellingRule", 37},
        {"HasTypeDefinition", 40},
        {"HasEncoding", 38},
        {"HasDescription", 39},
        {"GeneratesEvent", 41},
        {"AlwaysGeneratesEvent", 3065},
        {"FromState", 51},
        {"ToState", 52},
        {"HasCause", 53},
        {"HasEffect", 54},
        {"HasSubStateMachine", 117},
        {"HasTrueSubState", 9004},
        {"HasFalseSubState", 9005},
        {"HasCondition", 9006},
        {"Boolean", 1},
        {"ByteString", 15},
        {"DateTime", 13},
        {"DataValue", 23},
        {"DiagnosticInfo", 25},
        {"Enumeration", 29},
        {"ExpandedNodeId", 18},
        {"Guid", 14},
        {"LocalizedText", 21},
        {"NodeId", 17},
        {"Number", 26},
        {"QualifiedName", 20},
        {"String", 12},
        {"Structure", 22},
        {"XmlElement", 16},
        {"StatusCode", 19},
        {"Argument", 296},
        {"UserIdentityToken", 316},
        {"AddNodesItem", 376},
        {"AddReferencesItem", 379},
        {"DeleteNodesItem", 382},
        {"DeleteReferencesItem", 385},
        {"ApplicationDescription", 308},
        {"BuildInfo", 338},
        {"RedundantServerDataType", 853},
        {"SamplingIntervalDiagnosticsDataType", 856},
        {"ServerDiagnosticsSummaryDataType", 859},
        {"ServerStatusDataType", 862},
        {"SessionDiagnosticsDataType", 865},
        {"SessionSecurityDiagnosticsDataType", 868},
        {"ServiceCounterDataType", 871},
        {"StatusResult", 299},
        {"SubscriptionDiagnosticsDataType", 874},
        {"ModelChangeStructureDataType", 877},
        {"SemanticChangeStructureDataType", 897},
        {"SignedSoftwareCertificate", 344},
        {"TimeZoneDataType", 8912},
        {"EnumValueType", 7594},
        {"EUInformation", 887},
        {"Range", 884},
        {"ReferenceDescription", 518},
        {"MonitoringFilter", 719},
        {"EventFilter", 725},
        {"UserNameIdentityToken", 322},
        {"X509IdentityToken", 325},
        {"AnonymousIdentityToken", 319},
        {"IdType", 256},
        {"NamingRuleType", 120},
        {"NodeClass", 257},
        {"SecurityTokenRequestType", 315},
        {"MessageSecurityMode", 302},
        {"RedundancySupport", 851},
        {"ServerState", 852},
        {"Image", 30},
        {"Integer", 27},
        {"UInteger", 28},
        {"Double", 11},
        {"Float", 10},
        {"Duration", 290},
        {"SByte", 2},
        {"Int16", 4},
        {"Int32", 6},
        {"Int64", 8},
        {"UtcTime", 294},
        {"LocaleId", 295},
        {"NumericRange", 291},
        {"Byte", 3},
        {"UInt16", 5},
        {"UInt32", 7},
        {"UInt64", 9},
        {"ImageBMP", 2000},
        {"ImageGIF", 2001},
        {"ImageJPG", 2002},
        {"ImagePNG", 2003},
        {"IdType_EnumStrings", 7591},
        {"NamingRuleType_EnumValues", 12169},
        {"NodeClass_EnumValues", 11878},
        {"SecurityTokenRequestType_EnumStrings", 7598},
        {"MessageSecurityMode_EnumStrings", 7595},
        {"RedundancySupport_EnumStrings", 7611},
        {"ServerState_EnumStrings", 7612},
        // The Server object with the declarations each of its nodes comes from,
        // and the type properties given values.
        {"Server", 2253},
        {"ServerType", 2004},
        {"Server_ServerArray", 2254},
        {"ServerType_ServerArray", 2005},
        {"Server_NamespaceArray", 2255},
        {"ServerType_NamespaceArray", 2006},
        {"Server_ServerStatus", 2256},
        {"ServerType_ServerStatus", 2007},
        {"Server_ServerStatus_StartTime", 2257},
        {"ServerStatusType_StartTime", 2139},
        {"Server_ServerStatus_CurrentTime", 2258},
        {"ServerStatusType_CurrentTime", 2140},
        {"Server_ServerStatus_State", 2259},
        {"ServerStatusType_State", 2141},
        {"Server_ServerStatus_BuildInfo", 2260},
        {"ServerStatusType_BuildInfo", 2142},
        {"Server_ServerStatus_BuildInfo_ProductUri", 2262},
        {"BuildInfoType_ProductUri", 3052},
        {"Server_ServerStatus_BuildInfo_ManufacturerName", 2263},
        {"BuildInfoType_ManufacturerName", 3053},
        {"Server_ServerStatus_BuildInfo_ProductName", 2261},
        {"BuildInfoType_ProductName", 3054},
        {"Server_ServerStatus_BuildInfo_SoftwareVersion", 2264},
        {"BuildInfoType_SoftwareVersion", 3055},
        {"Server_ServerStatus_BuildInfo_BuildNumber", 2265},
        {"BuildInfoType_BuildNumber", 3056},
        {"Server_ServerStatus_BuildInfo_BuildDate", 2266},
        {"BuildInfoType_BuildDate", 3057},
        {"Server_ServerStatus_SecondsTillShutdown", 2992},
        {"ServerStatusType_SecondsTillShutdown", 2752},
        {"Server_ServerStatus_ShutdownReason", 2993},
        {"ServerStatusType_ShutdownReason", 2753},
        {"Server_ServiceLevel", 2267},
        {"ServerType_ServiceLevel", 2008},
        {"Server_Auditing", 2994},
        {"ServerType_Auditing", 2742},
        {"Server_ServerCapabilities", 2268},
        {"ServerType_ServerCapabilities", 2009},
        {"Server_ServerCapabilities_ServerProfileArray", 2269},
        {"ServerCapabilitiesType_ServerProfileArray", 2014},
        {"Server_ServerCapabilities_LocaleIdArray", 2271},
        {"ServerCapabilitiesType_LocaleIdArray", 2016},
        {"Server_ServerCapabilities_MinSupportedSampleRate", 2272},
        {"ServerCapabilitiesType_MinSupportedSampleRate", 2017},
        {"Server_ServerCapabilities_MaxBrowseContinuationPoints", 2735},
        {"ServerCapabilitiesType_MaxBrowseContinuationPoints", 2732},
        {"Server_ServerCapabilities_MaxHistoryContinuationPoints", 2737},
        {"ServerCapabilitiesType_MaxHistoryContinuationPoints", 2734},
        {"Server_ServerCapabilities_MaxQueryContinuationPoints", 2736},
        {"ServerCapabilitiesType_MaxQueryContinuationPoints", 2733},
        {"Server_ServerCapabilities_SoftwareCertificates", 3704},
        {"ServerCapabilitiesType_SoftwareCertificates", 3049},
        {"Server_ServerCapabilities_AggregateFunctions", 2997},
        {"ServerCapabilitiesType_AggregateFunctions", 2754},
        {"ServerCapabilitiesType_ModellingRules", 2019},
        {"HistoryServerCapabilities", 11192},
        {"HistoryServerCapabilitiesType", 2330},
        {"HistoryServerCapabilities_AccessHistoryDataCapability", 11193},
        {"HistoryServerCapabilitiesType_AccessHistoryDataCapability", 2331},
        {"HistoryServerCapabilities_AccessHistoryEventsCapability", 11242},
        {"HistoryServerCapabilitiesType_AccessHistoryEventsCapability", 2332},
        {"HistoryServerCapabilities_MaxReturnDataValues", 11273},
        {"HistoryServerCapabilitiesType_MaxReturnDataValues", 11268},
        {"HistoryServerCapabilities_MaxReturnEventValues", 11274},
        {"HistoryServerCapabilitiesType_MaxReturnEventValues", 11269},
        {"HistoryServerCapabilities_InsertDataCapability", 11196},
        {"HistoryServerCapabilitiesType_InsertDataCapability", 2334},
        {"HistoryServerCapabilities_ReplaceDataCapability", 11197},
        {"HistoryServerCapabilitiesType_ReplaceDataCapability", 2335},
        {"HistoryServerCapabilities_UpdateDataCapability", 11198},
        {"HistoryServerCapabilitiesType_UpdateDataCapability", 2336},
        {"HistoryServerCapabilities_DeleteRawCapability", 11199},
        {"HistoryServerCapabilitiesType_DeleteRawCapability", 2337},
        {"HistoryServerCapabilities_DeleteAtTimeCapability", 11200},
        {"HistoryServerCapabilitiesType_DeleteAtTimeCapability", 2338},
        {"HistoryServerCapabilities_InsertEventCapability", 11281},
        {"HistoryServerCapabilitiesType_InsertEventCapability", 11278},
        {"HistoryServerCapabilities_ReplaceEventCapability", 11282},
        {"HistoryServerCapabilitiesType_ReplaceEventCapability", 11279},
        {"HistoryServerCapabilities_UpdateEventCapability", 11283},
        {"HistoryServerCapabilitiesType_UpdateEventCapability", 11280},
        {"HistoryServerCapabilities_DeleteEventCapability", 11502},
        {"HistoryServerCapabilitiesType_DeleteEventCapability", 11501},
        {"HistoryServerCapabilities_InsertAnnotationCapability", 11275},
        {"HistoryServerCapabilitiesType_InsertAnnotationCapability", 11270},
        {"HistoryServerCapabilities_AggregateFunctions", 11201},
        {"HistoryServerCapabilitiesType_AggregateFunctions", 11172},
        {"Server_ServerDiagnostics", 2274},
        {"ServerType_ServerDiagnostics", 2010},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary", 2275},
        {"ServerDiagnosticsType_ServerDiagnosticsSummary", 2021},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_ServerViewCount", 2276},
        {"ServerDiagnosticsSummaryType_ServerViewCount", 2151},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount", 2277},
        {"ServerDiagnosticsSummaryType_CurrentSessionCount", 2152},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "CumulatedSessionCount",
         2278},
        {"ServerDiagnosticsSummaryType_CumulatedSessionCount", 2153},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "SecurityRejectedSessionCount",
         2279},
        {"ServerDiagnosticsSummaryType_SecurityRejectedSessionCount", 2154},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount", 3705},
        {"ServerDiagnosticsSummaryType_RejectedSessionCount", 2155},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionTimeoutCount", 2281},
        {"ServerDiagnosticsSummaryType_SessionTimeoutCount", 2156},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionAbortCount", 2282},
        {"ServerDiagnosticsSummaryType_SessionAbortCount", 2157},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "PublishingIntervalCount",
         2284},
        {"ServerDiagnosticsSummaryType_PublishingIntervalCount", 2159},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "CurrentSubscriptionCount",
         2285},
        {"ServerDiagnosticsSummaryType_CurrentSubscriptionCount", 2160},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "CumulatedSubscriptionCount",
         2286},
        {"ServerDiagnosticsSummaryType_CumulatedSubscriptionCount", 2161},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "SecurityRejectedRequestsCount",
         2287},
        {"ServerDiagnosticsSummaryType_SecurityRejectedRequestsCount", 2162},
        {"Server_ServerDiagnostics_ServerDiagnosticsSummary_"
         "RejectedRequestsCount",
         2288},
        {"ServerDiagnosticsSummaryType_RejectedRequestsCount", 2163},
        {"Server_ServerDiagnostics_SubscriptionDiagnosticsArray", 2290},
        {"ServerDiagnosticsType_SubscriptionDiagnosticsArray", 2023},
        {"Server_ServerDiagnostics_SessionsDiagnosticsSummary", 3706},
        {"ServerDiagnosticsType_SessionsDiagnosticsSummary", 2744},
        {"Server_ServerDiagnostics_SessionsDiagnosticsSummary_"
         "SessionDiagnosticsArray",
         3707},
        {"SessionsDiagnosticsSummaryType_SessionDiagnosticsArray", 2027},
        {"Server_ServerDiagnostics_SessionsDiagnosticsSummary_"
         "SessionSecurityDiagnosticsArray",
         3708},
        {"SessionsDiagnosticsSummaryType_SessionSecurityDiagnosticsArray", 2028},
        {"Server_ServerDiagnostics_EnabledFlag", 2294},
        {"ServerDiagnosticsType_EnabledFlag", 2025},
        {"Server_VendorServerInfo", 2295},
        {"ServerType_VendorServerInfo", 2011},
        {"Server_GetMonitoredItems", 11492},
        {"ServerType_GetMonitoredItems", 11489},
        {"Server_GetMonitoredItems_InputArguments", 11493},
        {"ServerType_GetMonitoredItems_InputArguments", 11490},
        {"Server_GetMonitoredItems_OutputArguments", 11494},
        {"ServerType_GetMonitoredItems_OutputArguments", 11491},
        {"AggregateConfigurationType_TreatUncertainAsBad", 11188},
        {"AggregateConfigurationType_PercentDataBad", 11189},
        {"AggregateConfigurationType_PercentDataGood", 11190},
        {"AggregateConfigurationType_UseSlopedExtrapolation", 11191},
        {"AnalogItemType_EngineeringUnits", 2371},
        {"AnalogItemType_EURange", 2369},
        {"TwoStateDiscreteType_TrueState", 2375},
        {"TwoStateDiscreteType_FalseState", 2374},
        {"MultiStateDiscreteType_EnumStrings", 2377},
        // Named by the issue beside the three groups above.
        {"ConditionType_ConditionRefresh", 3875}};
    // Both kinds of failure are non-fatal, so a single run reports every wrong row. The lookup
    // uses find so that an unknown name is reported as such and not as a wrong id.
    for (const auto& entry : named) {
        const auto found = standard.find(entry.first);
        if (found == standard.end())
            ADD_FAILURE() << "no such symbolic name: " << entry.first;
        else
            EXPECT_EQ(found->second, entry.second) << entry.first;
    }
    /* SoftwareCertificate is a 1.03 data type that the later NodeIds.csv dropped;
     * its 1.03 id comes from the list of those ids instead. */
    const auto software = older.find("SoftwareCertificate");
    // Asserted, because the next line dereferences the iterator.
    ASSERT_NE(software, older.end());
    EXPECT_EQ(software->second, 341u);
    // Guards the reason for using the second list: if the main list ever gains this name, the
    // check fails and the entry can move to the table above.
    EXPECT_EQ(standard.count("SoftwareCertificate"), 0u);
}

// Every built node against the standard's node set: NodeClass and BrowseName.
TEST_F(StandardModel, EveryNodeIsInTheNodeSet) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    const std::string path = std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";
    // NONET keeps the parser from fetching anything over the network. The other two flags silence
    // its messages, so a missing or broken file shows only as the null document asserted below.
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    // Element names are mapped to the NodeClass bits of the standard, the same numbers that
    // getNodeClass_API returns, so the two can be compared directly.
    const std::map<std::string, unsigned int> classes = {{"UAObject", 1},       {"UAVariable", 2},
                                                         {"UAMethod", 4},       {"UAObjectType", 8},
                                                         {"UAVariableType", 16}, {"UAReferenceType", 32},
                                                         {"UADataType", 64}};
    std::map<unsigned int, std::pair<unsigned int, std::string>> nodeSet;
    for (xmlNodePtr element = xmlDocGetRootElement(doc)->children; element != nullptr; element = element->next) {
        // The children of the root element also include the whitespace between the tags, as text
        // nodes.
        if (element->type != XML_ELEMENT_NODE) continue;
        const auto kind = classes.find(reinterpret_cast<const char*>(element->name));
        xmlChar* id = xmlGetProp(element, BAD_CAST "NodeId");
        xmlChar* name = xmlGetProp(element, BAD_CAST "BrowseName");
        // Takes only numeric ids without a namespace prefix, so "i=2253" becomes 2253 by skipping
        // two characters. Elements that are not nodes, such as the alias list, are not in the
        // class map and drop out here.
        if (kind != classes.end() && id != nullptr && name != nullptr && id[0] == 'i' && id[1] == '=')
            nodeSet[static_cast<unsigned int>(std::stoul(reinterpret_cast<const char*>(id) + 2))] = {
                kind->second, reinterpret_cast<const char*>(name)};
        // xmlGetProp returns copies that the caller owns, so they are freed for each element,
        // including those skipped above. The map has its own strings by then, which also allows
        // the document to be freed after the loop.
        xmlFree(id);
        xmlFree(name);
    }
    xmlFreeDoc(doc);
    /* The 1.03 nodes that the later node set dropped or renamed: NamingRule,
     * SoftwareCertificate, ReferenceDescription, EventQueueOverFlowCount,
     * LockType with its methods, and the TrueState and FalseState properties
     * of the condition state variables. */
    const std::set<unsigned int> older = {111,  341,  518,  8902, 8921, 8922, 8923, 9018, 9019, 9100,
                                          9101, 9109, 9110, 9167, 9168, 9176, 9177};
    size_t compared = 0;
    // The check runs in one direction, from the model to the node set. Nodes that only the node
    // set has are not reported, since the model need not build all of them.
    for (const auto& n : m_root->getNodesInOrder()) {
        const unsigned int id = n->getNodeId().m_identifier.numeric;
        if (older.count(id) != 0) continue;
        const auto found = nodeSet.find(id);
        if (found == nodeSet.end()) {
            ADD_FAILURE() << "not in the node set: i=" << id;
            // Skips the comparisons, which need the entry that was not found, and goes on so that
            // one run names every missing node.
            continue;
        }
        EXPECT_EQ(found->second.first, n->getNodeClass_API()) << id;
        EXPECT_EQ(found->second.second, n->getBrowseName().m_name) << id;
        ++compared;
    }
    // Shows that the loop did real work. Without it, an empty model or a skip list grown too large
    // would pass with nothing compared.
    EXPECT_GT(compared, 700u);
}

}  // namespace

namespace {

// The attribute as text ("" when the node does not have it), for a comparison with the node set.
std::string AttributeText(QxServerBaseNode& node, unsigned int attributeId) {
    const tagEnumAttributeId id = static_cast<tagEnumAttributeId>(attributeId);
    if (!node.hasAttribute_API(id)) return "";
    DataValueStruct read;
    // A failed read becomes a text that matches no node set entry, so it turns up in the list of
    // differences.
    if (QxStatusIsBad(node.getAttribute_API(id, &read))) return "unreadable";
    const ValueStruct& v = read.m_value;
    // The cases are the standard's attribute numbers: 8 IsAbstract, 9 Symmetric, 12 EventNotifier,
    // 14 DataType and 15 ValueRank. Each text must be spelled as in the XML, for example "true",
    // "1", "i=24" or "-1", because the comparison is between strings. An attribute newly read from
    // the XML needs a case here, or it yields "?" and always differs.
    switch (attributeId) {
        case 8:
        case 9:
            return v.getBoolean() ? "true" : "false";
        case 12:
            return std::to_string(v.getContentWord() & 0xFF);
        case 14:
            // The type is checked before the cast, so a value that is not a node id gives "none".
            return v.getDataType() == ValueStruct::DataTypeNodeId
                       ? static_cast<const NodeIdStruct*>(v.getScalarRecord())->toString()
                       : "none";
        case 15:
            return std::to_string(v.getInt32());
        default:
            return "?";
    }
}

}  // namespace

/* The attributes that the node set states (IsAbstract, Symmetric,
 * EventNotifier, DataType, ValueRank) against the built model. The only
 * differences are those the model keeps on purpose, listed here. */
TEST_F(StandardModel, AttributesAgreeWithTheNodeSet) {
    ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    const std::string path = std::string(OSTRIK_TEST_SOURCE_DIR) + "/../data/opcua-1.03/Opc.Ua.NodeSet2.xml";
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    std::map<std::string, std::string> aliases;
    // Per numeric NodeId: attribute id -> the node set's text, defaults filled in.
    std::map<unsigned int, std::map<unsigned int, std::string>> expected;
    for (xmlNodePtr element = xmlDocGetRootElement(doc)->children; element != nullptr; element = element->next) {
        if (element->type != XML_ELEMENT_NODE) continue;
        const std::string kind = reinterpret_cast<const char*>(element->name);
        // The XML may name data types by alias, and the map built here turns such a name into its
        // id. Aliases are resolved during the same walk, so this relies on the alias element
        // standing before the nodes that use it.
        if (kind == "Aliases") {
            for (xmlNodePtr a = element->children; a != nullptr; a = a->next) {
                if (a->type != XML_ELEMENT_NODE) continue;
                xmlChar* name = xmlGetProp(a, BAD_CAST "Alias");
                xmlChar* id = xmlNodeGetContent(a);
                if (name != nullptr && id != nullptr)
                    aliases[reinterpret_cast<const char*>(name)] = reinterpret_cast<const char*>(id);
                xmlFree(name);
                xmlFree(id);
            }
            continue;
        }
        xmlChar* rawId = xmlGetProp(element, BAD_CAST "NodeId");
        // Copied and freed at once, so that the skip two lines below has nothing left to release.
        // A missing id becomes an empty text, which fails the prefix test like any id of another
        // form.
        const std::string nodeId = rawId != nullptr ? reinterpret_cast<const char*>(rawId) : "";
        xmlFree(rawId);
        if (nodeId.compare(0, 2, "i=") != 0) continue;
        // Returns the attribute's text, or the fallback when the XML leaves it out. The node set
        // omits attributes that have their default value, so without the fallbacks each of those
        // would look like a difference.
        auto attribute = [element](const char* name, const char* fallback) {
            xmlChar* value = xmlGetProp(element, BAD_CAST name);
            const std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : fallback;
            xmlFree(value);
            return text;
        };
        // The row is created for every numeric node, methods included. A node of a kind that gets
        // no attribute below keeps an empty row, so nothing is compared for it.
        std::map<unsigned int, std::string>& row = expected[static_cast<unsigned int>(std::stoul(nodeId.substr(2)))];
        if (kind == "UAObjectType" || kind == "UAVariableType" || kind == "UADataType" || kind == "UAReferenceType")
            row[8] = attribute("IsAbstract", "false");
        if (kind == "UAReferenceType") row[9] = attribute("Symmetric", "false");
        if (kind == "UAObject") row[12] = attribute("EventNotifier", "0");
        if (kind == "UAVariable" || kind == "UAVariableType") {
            // The defaults are BaseDataType, i=24, and rank -1, a scalar. An alias such as "Int32"
            // is replaced by its id, i=6, because the model's side is always written as an id.
            std::string type = attribute("DataType", "i=24");
            if (aliases.count(type) != 0) type = aliases[type];
            row[14] = type;
            row[15] = attribute("ValueRank", "-1");
        }
    }
    xmlFreeDoc(doc);

    std::vector<std::string> differences;
    for (const auto& n : m_root->getNodesInOrder()) {
        const auto found = expected.find(n->getNodeId().m_identifier.numeric);
        if (found == expected.end()) continue;  // not in the node set: the test above
        // Only attributes stated for the node's kind are compared. One that the built node lacks
        // reads as an empty text and so counts as a difference.
        for (const auto& attribute : found->second) {
            const std::string ours = AttributeText(*n, attribute.first);
            if (ours != attribute.second)
                differences.push_back("i=" + std::to_string(n->getNodeId().m_identifier.numeric) + " attribute " +
                                      std::to_string(attribute.first) + ": " + ours + " (node set " +
                                      attribute.second + ")");
        }
    }
    // What the model takes from its own tables where the node set (a later edition) says otherwise.
    std::set<std::string> kept;
    // Builds the same sentence as the loop above, and the two must match letter for letter. For
    // example, the entry for 2771 reads "i=2771 attribute 8: false (node set true)". Any change to
    // the format of one has to be made in the other.
    auto keep = [&kept](std::vector<unsigned int> ids, unsigned int attribute, const char* ours, const char* nodeSet) {
        for (unsigned int id : ids)
            kept.insert("i=" + std::to_string(id) + " attribute " + std::to_string(attribute) + ": " + ours +
                        " (node set " + nodeSet + ")");
    };
    // IsAbstract: ByteString, Image, UserIdentityToken; HasChild, Aggregates; the type table's abstract types.
    keep({15, 30, 316, 34, 44, 58, 2787, 2788, 2789, 2790, 2803, 2829, 2830, 2881, 2915, 2955, 8927, 8944, 8961,
          10523, 11093, 11163, 11164, 11165, 11166},
         8, "true", "false");
    keep({2771}, 8, "false", "true");  // FiniteStateMachineType
    keep({32}, 9, "true", "false");    // NonHierarchicalReferences is symmetric
    // ValueRank of the variable types and of OldValues.
    keep({63, 2365, 2368, 2372, 2373, 2376, 9002, 11238}, 15, "-1", "-2");
    // The opposite case: here the model declares a one-dimensional array where the node set has a
    // scalar.
    keep({3024}, 15, "1", "-1");
    // DataTypes of the type table.
    keep({2077}, 14, "i=22", "i=316");
    keep({2328}, 14, "i=6", "i=890");
    keep({2368}, 14, "i=24", "i=26");
    keep({11696}, 14, "i=6", "i=852");
    // 341 is SoftwareCertificate, the data type whose id the test above takes from the older list,
    // and 344 is SignedSoftwareCertificate. The declaration 3049 and its instance 3704 differ in
    // the same way.
    keep({3049, 3704}, 14, "i=341", "i=344");
    // DataTypes without a data type node in the model stay BaseDataType.
    keep({2380, 2399}, 14, "i=24", "i=894");
    keep({3024, 3029, 3030}, 14, "i=24", "i=920");
    // 3028 is the variable that the type table test also checks for its default data type.
    keep({3028, 3031}, 14, "i=24", "i=11293");
    // The sets must be equal, so the check works both ways. A new difference fails, and so does an
    // entry in the kept list that no longer differs, which must then be removed from the list.
    EXPECT_EQ(std::set<std::string>(differences.begin(), differences.end()), kept);
    // Catches repeats that turning the list into a set would hide, such as a node that appears
    // twice in the model's order.
    EXPECT_EQ(differences.size(), kept.size());
}

}  // namespace standardmodel_test
