/*
 * Calls the model designer's creating methods as the user u1 and checks the answer, the action log
 * and the nodes left in the address space. Inputs are built as ValueStruct records, go through
 * as() to the fixture's call() and come back as an Answer, where call tells of wrong arguments and
 * status of the designer's own verdict. The application's part is played by DecisionRoot, whose
 * shared static fields set its decision, hand out NodeIds, run code during the decision and count
 * how often it was asked. Failure tests take node counts first and compare them afterwards. Some
 * tests skip the call and use the attribute helpers directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ModelCompiler/MCCreateNodeMethods.h"
#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/server/addressspaceroot.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "opcua_statuscodes.h"
#include "tests/api/modeldesigner_fixture.h"

namespace modeldesigner_create_test {

using Velquin::Value;
using Velquin::ValueHelper;
using namespace Velquin::Server;
using namespace Velquin::Server::ModelDesigner;
using ModelDesignerFixture::Answer;
using ModelDesignerFixture::Code;
using ModelDesignerFixture::DecisionRoot;
using ModelDesignerFixture::Id;
using ModelDesignerFixture::Int;
using ModelDesignerFixture::kDenied;
using ModelDesignerFixture::kGood;
using ModelDesignerFixture::kInUse;
using ModelDesignerFixture::LocalizedText;
using ModelDesignerFixture::NodeId;
using ModelDesignerFixture::ObjectPointer;
using ModelDesignerFixture::QualifiedName;
using ModelDesignerFixture::Text;

const NodeId kHasComponentId(0, 47);
const unsigned int kGoodCode = 0, kMissing = OpcUa_BadArgumentsMissing, kInvalid = OpcUa_BadInvalidArgument,
                   kMismatch = OpcUa_BadTypeMismatch;

// A record without a type, which stands for an optional argument that is not given.
ValueStruct Null() { return ValueStruct(); }
// The makers below check with EXPECT, since a function that returns a value cannot use ASSERT.
ValueStruct Name(const std::string& name, unsigned short ns) {
    ValueStruct value;
    const QualifiedName qualified(name, ns);
    EXPECT_EQ(Code(ValueHelper::setQualifiedName(&value, &qualified)), 0u);
    return value;
}
ValueStruct Shown(const std::string& text, const std::string& locale) {
    ValueStruct value;
    const LocalizedText localized(text, locale);
    EXPECT_EQ(Code(ValueHelper::setLocalizedText(&value, &localized)), 0u);
    return value;
}
ValueStruct Flag(bool flag) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setBoolean(&value, flag)), 0u);
    return value;
}
// AccessLevel takes a Byte; the same number made with Int() counts as a type mismatch.
ValueStruct Byte(unsigned char number) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setUInt8(&value, number)), 0u);
    return value;
}
ValueStruct Dimensions(const std::vector<unsigned int>& dimensions) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setUInt32Array(&value, dimensions)), 0u);
    return value;
}
// inputs padded with null values up to count.
std::vector<ValueStruct> Padded(std::vector<ValueStruct> inputs, size_t count) {
    while (inputs.size() < count) inputs.push_back(Null());
    // A list that is longer than count already comes back uncut.
    return inputs;
}

// Finds a method's row by its name, so the tests do not depend on the order of the table.
const MethodRow& RowOf(const std::string& name) {
    unsigned int count = 0;
    const MethodRow* rows = methodRows(&count);
    for (unsigned int i = 0; i < count; ++i)
        if (name == rows[i].name) return rows[i];
    // An unknown name is reported, and the first row is returned just to have something valid to
    // refer to.
    ADD_FAILURE() << name;
    return rows[0];
}

// Copies the record into the struct inside a new Value, which is the form the helpers under test
// take.
Value AsValue(const ValueStruct& record) {
    Value value;
    *static_cast<ValueStruct*>(value.getInternHandle()) = record;
    return value;
}

class ModelDesignerCreate : public ModelDesignerFixture::WithModel {
protected:
    void SetUp() override {
        WithModel::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the code would go on with an m_root that may not be there.
        if (HasFatalFailure()) return;
        m_root->setModelDesignerUsers({"u1"});
        m_u1 = session("u1");
    }
    void TearDown() override {
        // The session is let go before the base class takes the server down.
        m_u1 = KwCmnPointer<QxServerSession>();
        WithModel::TearDown();
    }
    // Calls the named designer method with u1's session; the other calls in the tests go through
    // here as well.
    Answer as(const std::string& method, std::vector<ValueStruct> inputs) { return call(method, inputs, m_u1.get()); }
    // How many nodes have the type as their type definition.
    size_t instancesOf(const NodeId& type) {
        ObjectPointer<BaseNode> node = this->node(type);
        const NodeId hasTypeDefinition(0, 40);
        // A type that does not exist has no instances, so the count is 0 and not an error.
        if (node.get() == nullptr) return 0;
        size_t count = 0;
        // Direction 1 is inverse: HasTypeDefinition points from the instance to its type, so the
        // type's inverse references lead to the instances.
        ObjectPointer<ReferenceIterator> walk =
            node->getReferenceIterator(static_cast<tagEnumBrowseDirection>(1), &hasTypeDefinition, false);
        for (; walk.get() != nullptr && !walk->isEnd(); (void)walk->moveNext()) ++count;
        return count;
    }
    // The index of the table's last entry, 3 for a table of four. New nodes without a given NodeId
    // are expected there.
    unsigned short lastNamespace() { return static_cast<unsigned short>(namespaceCount() - 1); }
    KwCmnPointer<QxServerSession> m_u1;
};

// ---------------------------------------------------------------- attribute arguments

TEST_F(ModelDesignerCreate, AttributeArgumentsAgainstTheirRows) {
    const MethodRow& row = RowOf("CreateInstance");
    // Skips the three fixed arguments (type, parent, reference type). Of the 13 inputs the 10
    // attributes remain.
    const ArgumentInfoType* infos = row.inputs + 3;  // NodeId, BrowseName, DisplayName, Description, DataType,
                                                     // ValueRank, ArrayDimensions, Value, AccessLevel, EventNotifier
    ASSERT_EQ(row.inputCount, 13u);
    // This check and the next pin both ends of the ten rows, so a column added to the table fails
    // here and not in a confusing way further down.
    ASSERT_STREQ(infos[0].name, "NodeId");
    ASSERT_EQ(infos[9].attributeId, 12u);
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        std::vector<unsigned int> results;
        std::vector<unsigned int> taken;
    };
    // results has one code per argument, and taken the attribute ids of those that were used, in
    // argument order: Value (13) follows ArrayDimensions (16). A null argument is Good but not
    // taken. In the mistyped row Value is null because it accepts any type, as the String in the
    // row before shows.
    const Case cases[] = {
        {"all null", Padded({}, 10), std::vector<unsigned int>(10, kGoodCode), {}},
        {"each of its type",
         {Id(fx("New")), Name("New", m_fx), Shown("New", "en"), Shown("d", ""), Id(NodeId(0, 11)), Int(1),
          Dimensions({3}), Text("any"), Byte(1), Null()},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 3, 4, 5, 14, 15, 16, 13, 17}},
        {"mistyped",
         {Text("New"), Text("New"), Text("New"), Int(3), Name("x", 0), Dimensions({1}), Int(3), Null(), Int(1), Int(1)},
         {kMismatch, kMismatch, kMismatch, kMismatch, kMismatch, kMismatch, kMismatch, 0, kMismatch, kMismatch},
         {}},
        {"a null NodeId and an empty BrowseName are left out", Padded({Id(NodeId()), Name("", 0)}, 10),
         std::vector<unsigned int>(10, kGoodCode),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> values;
        for (const ValueStruct& record : c.inputs) values.push_back(AsValue(record));
        std::vector<unsigned int> ids;
        std::vector<Value> taken;
        // One marker is put in first. Ten arguments must give eleven entries, which shows that the
        // function appends and does not clear the list.
        std::vector<tagEnumStatusCode> results{static_cast<tagEnumStatusCode>(0x12345678)};
        extractAttributes(values.data(), values.size(), infos, ids, taken, results);
        ASSERT_EQ(results.size(), 11u) << "one per argument, appended";
        std::vector<unsigned int> codes;
        // Starts at 1 to pass over the marker.
        for (size_t i = 1; i < results.size(); ++i) codes.push_back(Code(results[i]));
        EXPECT_EQ(codes, c.results);
        EXPECT_EQ(ids, c.taken);
        // ids and values belong together by position, so both lists must have the same length.
        ASSERT_EQ(taken.size(), ids.size());
    }
    // An Int32 where a UInt32 belongs (WriteMask): left out.
    const ArgumentInfoType writeMask{"WriteMask", 7, -1, "the write mask", 6};
    const Value int32 = AsValue(Int(5));
    std::vector<unsigned int> ids;
    std::vector<Value> taken;
    std::vector<tagEnumStatusCode> results;
    extractAttributes(&int32, 1, &writeMask, ids, taken, results);
    EXPECT_EQ(results, std::vector<tagEnumStatusCode>{static_cast<tagEnumStatusCode>(kMismatch)});
    EXPECT_TRUE(ids.empty());
}

TEST_F(ModelDesignerCreate, NamespaceChecks) {
    const unsigned short count = namespaceCount();
    // Makes sure that there are namespaces beyond the first two, so that count - 1 is a real index
    // of an added one.
    ASSERT_GT(count, 2u);
    // 0 means valid and 16 is the designer status for a bad namespace, the one CreateInstance
    // answers too. With a table of four, 3 passes and 4 does not.
    EXPECT_EQ(isNamespaceIndexValid(0), 0u);
    EXPECT_EQ(isNamespaceIndexValid(count - 1), 0u);
    EXPECT_EQ(isNamespaceIndexValid(count), 16u);
    // The largest index a UInt16 can hold.
    EXPECT_EQ(isNamespaceIndexValid(65535), 16u);
    EXPECT_EQ(isQualifiedNameNamespaceValid(QualifiedName("x", count)), 16u);
    EXPECT_EQ(isQualifiedNameNamespaceValid(QualifiedName("x", count - 1)), 0u);
    EXPECT_EQ(isNodeIdNamespaceValid(NodeId(count, 1)), 16u);
    EXPECT_EQ(isNodeIdNamespaceValid(NodeId(count - 1, 1)), 0u);
}

// ---------------------------------------------------------------- writing attributes

Value Attribute(BaseNode& node, unsigned int id) {
    Velquin::DataValue value;
    EXPECT_EQ(Code(node.getAttribute(static_cast<tagEnumAttributeId>(id), &value)), 0u);
    return Value(value.getValue());
}

// setAttributes of (attribute id, value) pairs; answers its texts.
std::vector<std::string> Written(BaseNode& node, const std::vector<std::pair<unsigned int, ValueStruct>>& attributes,
                                 bool reportAdapted) {
    // Splits the pairs into the two lists that setAttributes takes, which must stay in step:
    // ids[i] belongs to values[i].
    std::vector<unsigned int> ids;
    std::vector<Value> values;
    for (const auto& attribute : attributes) {
        ids.push_back(attribute.first);
        values.push_back(AsValue(attribute.second));
    }
    std::vector<std::string> texts;
    // Leaves texts empty when there is nothing to warn about.
    ModelDesignerRoot::setAttributes(node, ids, values, reportAdapted, texts);
    return texts;
}

// Each case starts from a new variable with rank -2 and the value 1.5, so an attribute that was
// ignored still shows these.
TEST_F(ModelDesignerCreate, SetAttributesOfAVariable) {
    const std::string outOfRange = "Warning: Attribute ValueRank ignored (The value was out of range.)";
    const std::string mismatch = "Warning: ValueRank and ArrayDimensions ignored. Values do not match";
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned int, ValueStruct>> attributes;
        int rank;                          // after the call
        std::vector<unsigned int> dimensions;
        std::vector<std::string> texts;
        double value;                      // after the call
    };
    // Rank and dimensions are accepted as a pair when they agree: -1 with an empty list, or a rank
    // of 2 with two entries. 0 with [5] or 2 with [3] drops both with one warning. A rank alone
    // may go down to -3, so -4 is refused as out of range. A dropped pair does not hold up the
    // rest: the Value given before it is still written and reads 7.
    const Case cases[] = {
        {"nothing", {}, -2, {}, {}, 1.5},
        {"-1 with []", {{15, Int(-1)}, {16, Dimensions({})}}, -1, {}, {}, 1.5},
        {"0 with [5]", {{15, Int(0)}, {16, Dimensions({5})}}, -2, {}, {mismatch}, 1.5},
        // The scalar no longer fits a rank of 2: the server empties the value.
        {"2 with [3, 4]", {{15, Int(2)}, {16, Dimensions({3, 4})}}, 2, {3, 4}, {}, 0},
        {"2 with [3]", {{15, Int(2)}, {16, Dimensions({3})}}, -2, {}, {mismatch}, 1.5},
        {"-4", {{15, Int(-4)}}, -2, {}, {outOfRange}, 1.5},
        {"-3", {{15, Int(-3)}}, -3, {}, {}, 1.5},
        {"a Value with a rejected pair, given first", {{13, ModelDesignerFixture::Int(7)}, {15, Int(0)}, {16, Dimensions({5})}},
         -2, {}, {mismatch}, 7},
        {"EventNotifier of a Variable", {{12, Flag(true)}, {15, Int(-1)}},
         -1, {}, {"Warning: Failed to set attribute EventNotifier (The node attributes are not valid for the node class.)"},
         1.5},
        {"UserAccessLevel", {{18, Int(1)}}, -2, {}, {"Warning: User specific attribute UserAccessLevel cannot be set"}, 1.5},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPointer<Variable> variable = Variable::create();
        // A number per case keeps the NodeIds apart: Written1, Written2 and so on.
        ASSERT_EQ(Code(variable->setNodeId(fx("Written" + std::to_string(++made)))), 0u);
        ASSERT_EQ(Code(variable->setBrowseName(QualifiedName("Written", m_fx))), 0u);
        ASSERT_EQ(Code(variable->init(nullptr)), 0u);
        // A mask of 0 allows clients no attribute writes; setAttributes is expected to write all
        // the same.
        ASSERT_EQ(Code(variable->setWriteMask(0)), 0u);
        Velquin::DataValue start;
        Value number;
        (void)number.setDouble(1.5);
        start.setValue(number);
        ASSERT_EQ(Code(variable->setDataValue(start)), 0u);
        // Set explicitly, so that a rank of -2 after the call means that it was left alone.
        ASSERT_EQ(Code(variable->setValueRank(-2)), 0u);
        EXPECT_EQ(Written(*variable, c.attributes, false), c.texts);
        EXPECT_EQ(Attribute(*variable, 15).getInt32(), c.rank);
        EXPECT_EQ(Attribute(*variable, 16).getUInt32Array(), c.dimensions);
        const Value after = Attribute(*variable, 13);
        // Type 11 is Double. The case that writes a 7 leaves an Int32, and an emptied value is
        // read through getInt32() as well, where it must give 0.
        EXPECT_EQ(after.getDataType() == 11 ? after.getDouble() : after.getInt32(), c.value);
        (void)variable->removeTree();
    }
}

// Covers the rule that a reference type which is not symmetric needs an inverse name, and that one
// is made up when none is there.
TEST_F(ModelDesignerCreate, SetAttributesOfAReferenceType) {
    struct Case {
        const char* name;
        const char* inverseBefore;  // null: none
        bool symmetricBefore;
        std::vector<std::pair<unsigned int, ValueStruct>> attributes;
        bool reportAdapted;
        bool symmetric;
        std::string inverse;
        std::vector<std::string> texts;
    };
    // 9 is Symmetric and 10 is InverseName. Turning Symmetric off without a name gives "Inverse_"
    // plus the DisplayName, here "Inverse_Touches"; the warning about it appears only with
    // reportAdapted. An empty InverseName that is given explicitly contradicts Symmetric false, so
    // both are dropped and the type stays symmetric.
    const Case cases[] = {
        {"Symmetric false on an empty inverse name", nullptr, true, {{9, Flag(false)}}, false, false, "Inverse_Touches", {}},
        {"the same, reported", nullptr, true, {{9, Flag(false)}}, true, false, "Inverse_Touches",
         {"Warning: Attribute InverseName was adapted"}},
        {"an existing inverse name stays", "TouchedBy", true, {{9, Flag(false)}}, false, false, "TouchedBy", {}},
        {"Symmetric false with an empty InverseName", nullptr, true, {{9, Flag(false)}, {10, Shown("", "")}}, false, true,
         "", {"Warning: Symmetric and InverseName ignored. Values do not match"}},
        {"both", nullptr, true, {{9, Flag(false)}, {10, Shown("Back", "en")}}, false, false, "Back", {}},
        {"nothing", nullptr, true, {}, true, true, "", {}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPointer<ReferenceType> type = ReferenceType::create();
        ASSERT_EQ(Code(type->setNodeId(fx("Link" + std::to_string(++made)))), 0u);
        ASSERT_EQ(Code(type->setBrowseName(QualifiedName("Touches", m_fx))), 0u);
        // Both parts matter: the made-up inverse name takes over the text and also the locale
        // "en".
        ASSERT_EQ(Code(type->setDisplayName(LocalizedText("Touches", "en"))), 0u);
        ASSERT_EQ(Code(type->setIsSymmetric(c.symmetricBefore)), 0u);
        // Without a name the setter is not called at all, which is the state in which one has to
        // be made up.
        if (c.inverseBefore != nullptr) {
            ASSERT_EQ(Code(type->setInverseName(LocalizedText(c.inverseBefore, "en"))), 0u);
        }
        ASSERT_EQ(Code(type->insert()), 0u);
        EXPECT_EQ(Written(*type, c.attributes, c.reportAdapted), c.texts);
        EXPECT_EQ(type->getIsSymmetric(), c.symmetric);
        // May be null when the type has no inverse name, hence the check before the text is read.
        const Velquin::ILocalizedText* inverse = type->getInverseName();
        const std::string shown = inverse != nullptr ? inverse->getText() : "";
        if (c.symmetric && c.inverse.empty()) {
            EXPECT_TRUE(shown.empty() || shown == "Touches") << shown;  // a symmetric type may show its DisplayName
        } else {
            EXPECT_EQ(shown, c.inverse);
            if (!c.inverse.empty()) {
                EXPECT_EQ(inverse->getLocale(), "en");
            }
        }
        (void)type->removeTree();
    }
}

// ---------------------------------------------------------------- CreateInstance

TEST_F(ModelDesignerCreate, CreateInstanceArguments) {
    // The null reference type asks for the default one, so these three would be enough for a
    // creation if the count were right.
    const std::vector<ValueStruct> three{Id(fx("FreshType")), Id(fx("Plant")), Null()};
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
    };
    // Thirteen good results and one bad: with an argument too many, the surplus one is marked.
    // With too few there are no results per argument.
    std::vector<unsigned int> fourteen(13, kGoodCode);
    fourteen.push_back(kInvalid);
    // The type is a fixed argument, so the wrong type in it fails the call. An optional attribute
    // of the wrong type is just left out.
    std::vector<unsigned int> typeAsText(13, kGoodCode);
    typeAsText[0] = kMismatch;
    const Case cases[] = {
        {"twelve", Padded(three, 12), kMissing, {}},
        {"fourteen", Padded(three, 14), kInvalid, fourteen},
        {"TypeNodeId as a String", Padded({Text("ns=3;s=FreshType"), Id(fx("Plant"))}, 13), kInvalid, typeAsText},
    };
    const size_t before = instancesOf(fx("FreshType"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = as("CreateInstance", c.inputs);
        EXPECT_EQ(a.call, c.call);
        EXPECT_EQ(a.argumentResults, c.argumentResults);
        // The status stays 0 although the call failed, so a caller has to look at the call's code
        // first.
        EXPECT_EQ(a.status, 0);
        EXPECT_TRUE(a.results.empty());
        // The output keeps its one entry, filled with the null NodeId.
        EXPECT_EQ(a.nodeIds, std::vector<std::string>{"i=0"});
    }
    EXPECT_EQ(instancesOf(fx("FreshType")), before) << "nothing created";
    EXPECT_EQ(DecisionRoot::s_asked, 0u);
}

TEST_F(ModelDesignerCreate, CreateInstanceWithDefaults) {
    const unsigned short last = lastNamespace();
    std::vector<unsigned int> goods(13, kGoodCode);
    // Index 5 is the DisplayName: three fixed arguments, then NodeId and BrowseName.
    std::vector<unsigned int> displayNameAsText = goods;
    displayNameAsText[5] = kMismatch;
    // Only the three fixed arguments; then a DisplayName given as a String, which is left out.
    for (const auto& inputs : {Padded({Id(fx("FreshType")), Id(fx("Plant")), Null()}, 13),
                               Padded({Id(fx("FreshType")), Id(fx("Plant")), Id(NodeId()), Null(), Null(), Text("x")}, 13)}) {
        const Answer a = as("CreateInstance", inputs);
        EXPECT_EQ(a.call, 0u);
        // Tells the two inputs apart: type 0 means that no DisplayName was given. The mismatch is
        // reported, yet the call is Good and the node is made.
        EXPECT_EQ(a.argumentResults, inputs[5].getDataType() == 0 ? goods : displayNameAsText);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.results, std::vector<std::string>{kGood});
        ASSERT_EQ(a.nodeIds.size(), 1u);
        ObjectPointer<BaseNode> made;
        const NodeId organizes(0, 35), freshType = fx("FreshType");
        // The new NodeId is not known beforehand, so the node is looked up from its parent by the
        // text in the answer. i=35 is Organizes, the reference used when none is given.
        for (ObjectPointer<BaseNode> n :
             at("Plant")->findNodes(static_cast<tagEnumBrowseDirection>(0), &organizes, false, nullptr))
            if (n->getNodeId()->toString() == a.nodeIds[0]) made = n;
        ASSERT_NE(made.get(), nullptr) << "organised by the parent";
        EXPECT_EQ(made->getNodeId()->getNamespaceIndex(), last);
        EXPECT_EQ(static_cast<unsigned int>(made->getNodeId()->getIdentifierType()), 2u) << "a Guid";
        // Without names of its own the node carries the text of its NodeId as BrowseName and
        // DisplayName.
        EXPECT_EQ(made->getBrowseName()->getName(), a.nodeIds[0]);
        EXPECT_EQ(made->getBrowseName()->getNamespaceIndex(), last);
        EXPECT_EQ(made->getDisplayName()->getText(), a.nodeIds[0]);
        EXPECT_EQ(static_cast<unsigned int>(made->getNodeClass()), 1u);
        // EventNotifier 0: the object offers no events unless asked to.
        EXPECT_EQ(Attribute(*made, 12).getUInt8(), 0u);
        EXPECT_TRUE(made->isInstanceOfUaType(&freshType, false));
        EXPECT_NE(lastAction().find("Message: The instance " + a.nodeIds[0] + " of type " + fx("FreshType").toString() +
                                    " was created at the parent " + fx("Plant").toString() + " with the reference i=35."),
                  std::string::npos)
            << lastAction();
    }
}

// Refusals: each checked before anything is made; the application is asked only when the checks pass.
TEST_F(ModelDesignerCreate, CreateInstanceRefusals) {
    const std::string notType = "The provided NodeId was not a type definition NodeId.";
    const unsigned short count = namespaceCount();
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        int status;
        size_t texts;  // how many result texts; the last one is that of status
    };
    // The checks do not stop at the first problem everywhere: an object as type together with a
    // missing parent gives two texts, and the status is that of the last, 30. HasTypeDefinition is
    // a real reference type but may not lead from the parent to the new node, hence 33 and not 24.
    // count is the first index outside the namespace table.
    const Case cases[] = {
        {"an Object as type", Padded({Id(fx("Plant")), Id(fx("Plant")), Null()}, 13), 21, 1},
        {"a ReferenceType as type", Padded({Id(fx("TypeLink")), Id(fx("Plant")), Null()}, 13), 22, 1},
        {"a DataType as type", Padded({Id(fx("FixtureData")), Id(fx("Plant")), Null()}, 13), 22, 1},
        {"no type", Padded({Id(fx("Nowhere")), Id(fx("Plant")), Null()}, 13), 22, 1},
        {"an Object as type and no parent", Padded({Id(fx("Plant")), Id(fx("Nowhere")), Id(NodeId(0, 47))}, 13), 30, 2},
        {"no reference type", Padded({Id(fx("FreshType")), Id(fx("Plant")), Id(fx("Plant"))}, 13), 24, 1},
        {"HasTypeDefinition from the parent", Padded({Id(fx("FreshType")), Id(fx("Plant")), Id(NodeId(0, 40))}, 13), 33, 1},
        {"an instantiated type as parent", Padded({Id(fx("FreshType")), Id(fx("TopType")), Id(NodeId(0, 47))}, 13), 28, 1},
        {"a NodeId in use", Padded({Id(fx("FreshType")), Id(fx("Plant")), Null(), Id(fx("Shortcut"))}, 13), 13, 1},
        {"a NodeId outside the table", Padded({Id(fx("FreshType")), Id(fx("Plant")), Null(), Id(NodeId(count, "x"))}, 13),
         16, 1},
        {"a BrowseName outside the table",
         Padded({Id(fx("FreshType")), Id(fx("Plant")), Null(), Id(fx("New")), Name("New", count)}, 13), 16, 1},
    };
    const size_t before = instancesOf(fx("FreshType"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = as("CreateInstance", c.inputs);
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        // ASSERT, because back() below needs at least one text.
        ASSERT_EQ(a.results.size(), c.texts) << ::testing::PrintToString(a.results);
        EXPECT_EQ(a.results.back(), MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(c.status)));
        if (c.texts == 2) {
            EXPECT_EQ(a.results.front(), notType);
        }
        EXPECT_EQ(a.nodeIds, std::vector<std::string>{"i=0"});
        EXPECT_NE(lastAction().find("Message: Error: Failed to create the instance "), std::string::npos);
    }
    // The last case named this id with a bad BrowseName; a node made before the name was checked
    // would be found here.
    EXPECT_EQ(node(fx("New")).get(), nullptr);
    EXPECT_EQ(instancesOf(fx("FreshType")), before);
    EXPECT_EQ(DecisionRoot::s_asked, 0u);
    // The application refuses: nothing made.
    DecisionRoot::s_decision = 27;
    // The arguments pass the checks this time, so the decision 27 set above comes back as the
    // status.
    const Answer refused = as("CreateInstance", Padded({Id(fx("FreshType")), Id(fx("Plant")), Null(), Id(fx("New"))}, 13));
    EXPECT_EQ(refused.status, 27);
    EXPECT_EQ(refused.results, std::vector<std::string>{kDenied});
    // Asked exactly once, and by this call: the refusals before left the count at 0.
    EXPECT_EQ(DecisionRoot::s_asked, 1u);
    EXPECT_EQ(node(fx("New")).get(), nullptr);
}

// A step after the node was made fails (the parent's reference is refused): the node goes with its members.
TEST_F(ModelDesignerCreate, CreateInstanceLeavesNoHalfMadeNode) {
    // LeafType brings members of its own, so the base variable type and the base object type are
    // counted too. A member left behind would raise one of these counts.
    const NodeId baseVariable(0, 63), baseObject(0, 58);
    const size_t variables = instancesOf(baseVariable), objects = instancesOf(baseObject),
                 leaves = instancesOf(fx("LeafType"));
    // HasSubtype joins types only: refused from Plant after init built the new object's members.
    const Answer a =
        as("CreateInstance", Padded({Id(fx("LeafType")), Id(fx("Plant")), Id(NodeId(0, 45)), Id(fx("Leaf2"))}, 13));
    EXPECT_EQ(a.call, 0u);
    EXPECT_EQ(a.status, 33);
    EXPECT_EQ(a.results, std::vector<std::string>{
                             "The reference could not be created because it violates constraints imposed by the data model."});
    EXPECT_EQ(a.nodeIds, std::vector<std::string>{"i=0"});
    // Shows that the checks had passed and that the failure came later, during the making.
    EXPECT_EQ(DecisionRoot::s_asked, 1u);
    EXPECT_EQ(node(fx("Leaf2")).get(), nullptr);
    EXPECT_EQ(instancesOf(fx("LeafType")), leaves);
    EXPECT_EQ(instancesOf(baseVariable), variables) << "the member Level is gone";
    EXPECT_EQ(instancesOf(baseObject), objects) << "the member Extra is gone";
    // The log entry is compared from "Message: " on; what stands before it is not part of the
    // check.
    EXPECT_EQ(lastAction().substr(lastAction().find("Message: ")),
              "Message: Error: Failed to create the instance " + fx("Leaf2").toString() + " of type " +
                  fx("LeafType").toString() + " at the parent " + fx("Plant").toString() + " with the reference i=45.");
}

// The same type once below a type and once below an object, where the first has to get a modelling
// rule.
TEST_F(ModelDesignerCreate, CreateInstanceBelowATypeAndOfAVariableType) {
    // Below a type that has no instance: a Mandatory member of it.
    const Answer member =
        as("CreateInstance", Padded({Id(fx("ReadingType")), Id(fx("FreshType")), Id(NodeId(0, 47)), Id(fx("Gauge"))}, 13));
    ASSERT_EQ(member.status, 0) << ::testing::PrintToString(member.results);
    ObjectPointer<BaseNode> gauge = node(fx("Gauge"));
    ASSERT_NE(gauge.get(), nullptr);
    const NodeId hasModellingRule(0, 37);
    // Follows HasModellingRule forward from the new node. No rule was passed in, so a rule found
    // here was set by the server.
    ObjectPointer<BaseNode> rule = gauge->findNode(static_cast<tagEnumBrowseDirection>(0), &hasModellingRule, false,
                                                   nullptr);
    ASSERT_NE(rule.get(), nullptr);
    // i=78 is Mandatory in the standard's address space.
    EXPECT_EQ(rule->getNodeId()->toString(), "i=78");
    EXPECT_EQ(static_cast<unsigned int>(gauge->getNodeClass()), 2u);
    EXPECT_EQ(Attribute(*gauge, 17).getUInt8(), 1u) << "AccessLevel CurrentRead";
    // A Variable with the DataType, ValueRank and ArrayDimensions given.
    const Answer variable =
        as("CreateInstance", Padded({Id(fx("ReadingType")), Id(fx("Plant")), Id(NodeId(0, 47)), Id(fx("Meter")), Null(),
                                     Null(), Null(), Id(NodeId(0, 11)), Int(1), Dimensions({4})},
                                    13));
    // A failure here prints the result texts, which name the reason; the checks below would not.
    ASSERT_EQ(variable.status, 0) << ::testing::PrintToString(variable.results);
    ObjectPointer<BaseNode> meter = node(fx("Meter"));
    ASSERT_NE(meter.get(), nullptr);
    EXPECT_EQ(Attribute(*meter, 14).getNodeId().toString(), "i=11");
    EXPECT_EQ(Attribute(*meter, 15).getInt32(), 1);
    // One dimension of 4 agrees with the rank of 1, so the pair is kept.
    EXPECT_EQ(Attribute(*meter, 16).getUInt32Array(), std::vector<unsigned int>{4});
}

// ---------------------------------------------------------------- CreateObjectType, CreateVariableType, CreateReferenceType

TEST_F(ModelDesignerCreate, CreateObjectType) {
    // Six good results for the six arguments and one bad for the surplus seventh.
    std::vector<unsigned int> seven(6, kGoodCode);
    seven.push_back(kInvalid);
    const Answer five = as("CreateObjectType", Padded({Id(NodeId(0, 58))}, 5));
    EXPECT_EQ(five.call, kMissing);
    EXPECT_TRUE(five.argumentResults.empty());
    EXPECT_EQ(five.nodeIds, std::vector<std::string>{"i=0"});
    const Answer extra = as("CreateObjectType", Padded({Id(NodeId(0, 58))}, 7));
    EXPECT_EQ(extra.call, kInvalid);
    EXPECT_EQ(extra.argumentResults, seven);
    EXPECT_EQ(extra.status, 0);
    // BaseObjectType and nothing else.
    const unsigned short last = lastNamespace();
    const Answer a = as("CreateObjectType", Padded({Id(NodeId(0, 58))}, 6));
    ASSERT_EQ(a.status, 0) << ::testing::PrintToString(a.results);
    EXPECT_EQ(a.results, std::vector<std::string>{kGood});
    ASSERT_EQ(a.nodeIds.size(), 1u);
    const NodeId baseObjectType(0, 58);
    ObjectPointer<ObjectType> made;
    const NodeId hasSubtype(0, 45);
    // The new type is looked up among the subtypes of its base, since its NodeId is chosen by the
    // server.
    for (ObjectPointer<BaseNode> n :
         node(baseObjectType)->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasSubtype, false, nullptr))
        if (n->getNodeId()->toString() == a.nodeIds[0]) made = m_root->getObjectType(n->getNodeId());
    ASSERT_NE(made.get(), nullptr) << "a subtype of BaseObjectType";
    EXPECT_EQ(made->getNodeId()->getNamespaceIndex(), last);
    EXPECT_EQ(made->getBrowseName()->getName(), a.nodeIds[0]);
    // Differs from an instance, whose default BrowseName goes into the last namespace.
    EXPECT_EQ(made->getBrowseName()->getNamespaceIndex(), 0u) << "the base type's namespace";
    EXPECT_EQ(made->getDisplayName()->getText(), a.nodeIds[0]);
    EXPECT_FALSE(made->getIsAbstract());
    EXPECT_EQ(lastAction().substr(lastAction().find("Message: ")),
              "Message: The object type " + a.nodeIds[0] + " as a sub type of i=58 was created");
    // Refusals.
    const unsigned short count = namespaceCount();
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        int status;
    };
    // A base of another node class and a base that does not exist give the same status, 30.
    const Case cases[] = {
        {"a VariableType as base", Padded({Id(NodeId(0, 63))}, 6), 30},
        {"no base", Padded({Id(fx("Nowhere"))}, 6), 30},
        {"a NodeId in use", Padded({Id(NodeId(0, 58)), Id(fx("Plant"))}, 6), 13},
        {"a BrowseName outside the table", Padded({Id(NodeId(0, 58)), Id(fx("T1")), Name("T1", count)}, 6), 16},
    };
    // The successful creation above has asked the application already, so the count is compared
    // with this value and not with 0.
    const unsigned int asked = DecisionRoot::s_asked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer r = as("CreateObjectType", c.inputs);
        EXPECT_EQ(r.call, 0u);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.nodeIds, std::vector<std::string>{"i=0"});
    }
    EXPECT_EQ(DecisionRoot::s_asked, asked) << "the application is not asked";
    EXPECT_EQ(node(fx("T1")).get(), nullptr);
    // From here on the application refuses with 27, and the new type must not appear.
    DecisionRoot::s_decision = 27;
    const Answer refused = as("CreateObjectType", Padded({Id(NodeId(0, 58)), Id(fx("T2"))}, 6));
    EXPECT_EQ(refused.status, 27);
    EXPECT_EQ(node(fx("T2")).get(), nullptr);
}

TEST_F(ModelDesignerCreate, CreateVariableTypeAndReferenceType) {
    const Answer variable = as("CreateVariableType", Padded({Id(NodeId(0, 63)), Id(fx("VT"))}, 10));
    ASSERT_EQ(variable.status, 0) << ::testing::PrintToString(variable.results);
    const NodeId vtId = fx("VT");
    ObjectPointer<VariableType> vt = m_root->getVariableType(&vtId);
    ASSERT_NE(vt.get(), nullptr);
    // Defaults of a variable type when nothing is given: i=24 is BaseDataType, and -1 a scalar.
    EXPECT_EQ(vt->getDataType()->toString(), "i=24");
    EXPECT_EQ(vt->getValueRank(), -1);
    // ArrayDimensions {3} without ValueRank: the default -1 does not match, both are dropped with the warning.
    const Answer dims = as("CreateVariableType", Padded({Id(NodeId(0, 63)), Id(fx("VT2")), Null(), Null(), Null(), Null(),
                                                         Null(), Dimensions({3})},
                                                        10));
    // Status 0: the type is made without the dimensions, and the warning takes the place of the
    // Good text.
    EXPECT_EQ(dims.status, 0);
    EXPECT_EQ(dims.results, std::vector<std::string>{"Warning: ValueRank and ArrayDimensions ignored. Values do not match"});

    const Answer reference =
        as("CreateReferenceType", Padded({Id(NodeId(0, 32)), Id(fx("RT")), Null(), Shown("T", "en")}, 8));
    ASSERT_EQ(reference.status, 0) << ::testing::PrintToString(reference.results);
    const NodeId rtId = fx("RT");
    ObjectPointer<ReferenceType> rt = m_root->getReferenceType(&rtId);
    ASSERT_NE(rt.get(), nullptr);
    // Not symmetric by default, so an inverse name is needed. It is made from the DisplayName "T"
    // and keeps its locale.
    EXPECT_FALSE(rt->getIsSymmetric());
    ASSERT_NE(rt->getInverseName(), nullptr);
    EXPECT_EQ(rt->getInverseName()->getText(), "Inverse_T");
    EXPECT_EQ(rt->getInverseName()->getLocale(), "en");
    EXPECT_EQ(lastAction().substr(lastAction().find("Message: ")),
              "Message: The reference type " + rtId.toString() + " as a sub type of i=32 was created");
    // Symmetric true and no InverseName: none is made.
    const Answer symmetric =
        as("CreateReferenceType", Padded({Id(NodeId(0, 32)), Id(fx("RT2")), Null(), Shown("Twin", "en"), Null(), Null(),
                                          Flag(true)},
                                         8));
    ASSERT_EQ(symmetric.status, 0) << ::testing::PrintToString(symmetric.results);
    const NodeId rt2Id = fx("RT2");
    ObjectPointer<ReferenceType> rt2 = m_root->getReferenceType(&rt2Id);
    ASSERT_NE(rt2.get(), nullptr);
    EXPECT_TRUE(rt2->getIsSymmetric());
    const Velquin::ILocalizedText* twinInverse = rt2->getInverseName();
    const std::string twinShown = twinInverse != nullptr ? twinInverse->getText() : "";
    EXPECT_TRUE(twinShown.empty() || twinShown == "Twin") << twinShown;  // a symmetric type may show its DisplayName
    // An ObjectType as the base of a reference type.
    const Answer wrong = as("CreateReferenceType", Padded({Id(NodeId(0, 58))}, 8));
    // An ObjectType exists but is the wrong kind of base, which counts as no valid base.
    EXPECT_EQ(wrong.status, 30);
}

// ---------------------------------------------------------------- CreateMethod

TEST_F(ModelDesignerCreate, CreateMethod) {
    const Answer six = as("CreateMethod", Padded({Id(fx("Plant"))}, 6));
    EXPECT_EQ(six.call, kMissing);
    // CreateMethod has three outputs: the method, its InputArguments and its OutputArguments. A
    // failed call fills each with the null NodeId.
    EXPECT_EQ(six.nodeIds, (std::vector<std::string>{"i=0", "i=0", "i=0"}));
    const Answer int32 = as("CreateMethod", {Id(fx("Plant")), Null(), Null(), Null(), Null(), Flag(true), Int(1)});
    EXPECT_EQ(int32.call, kInvalid);
    EXPECT_EQ(int32.argumentResults, (std::vector<unsigned int>{0, 0, 0, 0, 0, 0, kMismatch}));
    const Answer empty = as("CreateMethod", {Id(fx("Plant")), Null(), Null(), Null(), Null(), Null(), Flag(true)});
    EXPECT_EQ(empty.call, kInvalid);
    // The two flags have to be Booleans: null is a mismatch here, while NodeId, names and
    // description may be null.
    EXPECT_EQ(empty.argumentResults, (std::vector<unsigned int>{0, 0, 0, 0, 0, kMismatch, 0}));
    EXPECT_EQ(DecisionRoot::s_asked, 0u);

    // Below an Object with both properties.
    const Answer both = as("CreateMethod", {Id(fx("Plant")), Null(), Null(), Null(), Null(), Flag(true), Flag(true)});
    ASSERT_EQ(both.status, 0) << ::testing::PrintToString(both.results);
    ASSERT_EQ(both.nodeIds.size(), 3u);
    EXPECT_EQ(both.results, std::vector<std::string>{kGood});
    // The application gets the full list of seven, with NodeId and names already filled in by the
    // server.
    ASSERT_EQ(DecisionRoot::s_inputs.size(), 7u);
    EXPECT_EQ(DecisionRoot::s_inputs[1].getNodeId().toString(), both.nodeIds[0]) << "the application sees the defaults";
    EXPECT_EQ(DecisionRoot::s_inputs[2].getQualifiedName().getName(), both.nodeIds[0]);
    EXPECT_EQ(DecisionRoot::s_inputs[3].getLocalizedText().getText(), both.nodeIds[0]);
    const NodeId hasComponent(0, 47);
    ObjectPointer<Method> method;
    for (ObjectPointer<BaseNode> n :
         at("Plant")->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasComponent, false, nullptr))
        if (n->getNodeId()->toString() == both.nodeIds[0]) method = m_root->getMethod(n->getNodeId());
    ASSERT_NE(method.get(), nullptr);
    EXPECT_EQ(method->getNodeId()->getNamespaceIndex(), lastNamespace());
    EXPECT_EQ(method->getBrowseName()->getName(), both.nodeIds[0]);
    // Entry 0 is the method itself, 1 and 2 are its properties.
    for (size_t i : {1u, 2u}) {
        ASSERT_NE(both.nodeIds[i], "i=0");
        bool found = false;
        const NodeId hasProperty(0, 46);
        for (ObjectPointer<BaseNode> n : method->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasProperty, false, nullptr))
            if (n->getNodeId()->toString() == both.nodeIds[i]) {
                found = true;
                // The properties follow the method into its namespace, each with a Guid of its
                // own.
                EXPECT_EQ(n->getNodeId()->getNamespaceIndex(), method->getNodeId()->getNamespaceIndex());
                EXPECT_EQ(static_cast<unsigned int>(n->getNodeId()->getIdentifierType()), 2u);
            }
        EXPECT_TRUE(found) << both.nodeIds[i];
    }
    // Neither property.
    const Answer neither = as("CreateMethod", {Id(fx("FreshType")), Id(fx("Run")), Null(), Null(), Null(), Flag(false), Flag(false)});
    ASSERT_EQ(neither.status, 0) << ::testing::PrintToString(neither.results);
    // The given NodeId comes back as it was, and a property that was not wanted stays the null
    // NodeId.
    EXPECT_EQ(neither.nodeIds, (std::vector<std::string>{fx("Run").toString(), "i=0", "i=0"}));
    const NodeId runId = fx("Run");
    ObjectPointer<Method> run = m_root->getMethod(&runId);
    ASSERT_NE(run.get(), nullptr);
    const NodeId hasProperty(0, 46);
    EXPECT_TRUE(run->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasProperty, false, nullptr).empty());
    EXPECT_EQ(lastAction().substr(lastAction().find("Message: ")),
              "Message: The method " + runId.toString() + " was created at the parent " + fx("FreshType").toString() + ".");

    struct Case {
        const char* name;
        NodeId parent;
        NodeId id;
        int status;
    };
    // A Method may be created below an Object or below a type without instances. 23 is the answer
    // for parents of another node class, 28 for a type that is in use and 30 for a parent that
    // does not exist.
    const Case cases[] = {
        {"a Variable as parent", fx("Plant/Reading"), fx("M1"), 23},
        {"a Method as parent", runId, fx("M1"), 23},
        {"an instantiated type as parent", fx("TopType"), fx("M1"), 28},
        {"no parent", fx("Nowhere"), fx("M1"), 30},
        {"a NodeId in use", fx("Plant"), fx("Shortcut"), 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for both properties, so a refusal that came too late would leave more than one
        // node.
        const Answer r = as("CreateMethod", {Id(c.parent), Id(c.id), Null(), Null(), Null(), Flag(true), Flag(true)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.nodeIds, (std::vector<std::string>{"i=0", "i=0", "i=0"}));
    }
    EXPECT_EQ(node(fx("M1")).get(), nullptr);
}

// A property that cannot be made (its NodeId is taken) takes the new method with it.
TEST_F(ModelDesignerCreate, CreateMethodLeavesNoHalfMadeMethod) {
    // The number tells which property fails. In round 1 the first one already gets the taken
    // NodeId; in round 2 the first is made and the second fails, so two nodes have to be removed.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing == 1 ? "InputArguments" : "OutputArguments");
        // Ids left from the round before would shift the order in which they are handed out.
        DecisionRoot::s_forced.clear();
        if (failing == 2) DecisionRoot::s_forced.push_back(NodeId(lastNamespace(), "FreshInputs" + std::to_string(failing)));
        DecisionRoot::s_forced.push_back(fx("Shortcut"));  // in use
        const NodeId id = fx("Half" + std::to_string(failing));
        // The method's own NodeId is given, so the forced ids go to the properties.
        const Answer a = as("CreateMethod", {Id(fx("Plant")), Id(id), Null(), Null(), Null(), Flag(true), Flag(true)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, 6);
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.nodeIds, (std::vector<std::string>{"i=0", "i=0", "i=0"}));
        EXPECT_EQ(node(id).get(), nullptr) << "the method is gone";
        EXPECT_EQ(node(NodeId(lastNamespace(), "FreshInputs2")).get(), nullptr) << "and its first property";
        EXPECT_NE(node(fx("Shortcut")).get(), nullptr) << "the node whose NodeId was taken stays";
    }
}

}  // namespace modeldesigner_create_test

namespace modeldesigner_create_test {

// The nodes the creating methods made count against a limit; a removed one frees its room.
TEST_F(ModelDesignerCreate, CreatedNodesAreBounded) {
    EXPECT_EQ(m_root->getModelDesignerNodeLimit(), 10000u);
    // Room for two nodes, which an object and an object type use up together: the limit is shared
    // by the creating methods.
    m_root->setModelDesignerNodeLimit(2);
    const std::string outOfMemory = MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadOutOfMemory);
    // A plain object below Plant with a chosen NodeId, so that it can be removed by name later.
    const auto object = [this](const std::string& name) {
        return as("CreateInstance", Padded({Id(NodeId(0, 58)), Id(fx("Plant")), Null(), Id(fx(name))}, 13));
    };
    EXPECT_EQ(object("B1").status, 0);
    EXPECT_EQ(as("CreateObjectType", Padded({Id(NodeId(0, 58)), Id(fx("B2"))}, 6)).status, 0);
    for (const Answer& refused :
         {object("B3"), as("CreateObjectType", Padded({Id(NodeId(0, 58)), Id(fx("B3"))}, 6)),
          as("CreateMethod", {Id(fx("Plant")), Id(fx("B3")), Null(), Null(), Null(), Flag(false), Flag(false)})}) {
        // Status 4 for each of the methods, with the out-of-memory text.
        EXPECT_EQ(refused.status, 4);
        EXPECT_EQ(refused.results, std::vector<std::string>{outOfMemory});
        EXPECT_EQ(refused.nodeIds.front(), "i=0");
    }
    EXPECT_EQ(node(fx("B3")).get(), nullptr);
    // A refused or failed creation holds no room: B1 removed, one more fits, and then no more.
    EXPECT_EQ(as("RemoveNode", {Id(fx("B1"))}).status, 0);
    // B2 and B4 now fill the two places, so B5 is refused again.
    EXPECT_EQ(object("B4").status, 0);
    EXPECT_EQ(object("B5").status, 4);
    // A limit of 0 lets nothing more be created; the nodes made before stay.
    m_root->setModelDesignerNodeLimit(0);
    EXPECT_EQ(as("CreateReferenceType", Padded({Id(NodeId(0, 32)), Id(fx("B6"))}, 8)).status, 4);
    m_root->setModelDesignerNodeLimit(10000);
    // Works with the id that was refused a moment ago: the refusal left neither a node nor a used
    // place.
    EXPECT_EQ(object("B6").status, 0);
}

}  // namespace modeldesigner_create_test

namespace modeldesigner_create_test {

/* Another writer takes the new node's NodeId while the application decides: the action fails
 * after the checks passed (Status 13), and neither the new node (under another NodeId) nor
 * its members stay; the other writer's node is left as it was. */
TEST_F(ModelDesignerCreate, ANodeIdTakenDuringTheDecisionLeavesNothingHalfMade) {
    const NodeId taken = fx("Taken"), baseVariable(0, 63), baseObject(0, 58), hasSubtype(0, 45);
    // Declared outside the callback, so that the node can be checked and removed after the call
    // has returned.
    ObjectPointer<Object> intruder;
    // Runs inside the designer's call, after its checks and before the new node is made. This is
    // the gap in which another writer can take the id.
    DecisionRoot::s_onDecision = [&]() {
        intruder = Object::create();
        ASSERT_EQ(Code(intruder->setNodeId(taken)), 0u);
        ASSERT_EQ(Code(intruder->setBrowseName(QualifiedName("Intruder", m_fx))), 0u);
        ASSERT_EQ(Code(intruder->init(&baseObject)), 0u);
    };
    struct Case {
        const char* name;
        const char* method;
        std::vector<ValueStruct> inputs;
    };
    // Each kind of node fails in its own code path. LeafType is there for its members, and the
    // method for the two properties it would get.
    const Case cases[] = {
        {"an instance with members", "CreateInstance",
         Padded({Id(fx("LeafType")), Id(fx("Plant")), Id(NodeId(0, 47)), Id(taken), Name("Leaf3", m_fx)}, 13)},
        {"a variable", "CreateInstance",
         Padded({Id(fx("ReadingType")), Id(fx("Plant")), Id(NodeId(0, 47)), Id(taken), Name("Meter3", m_fx)}, 13)},
        {"an object type", "CreateObjectType", Padded({Id(baseObject), Id(taken), Name("Type3", m_fx)}, 6)},
        {"a method", "CreateMethod", {Id(fx("Plant")), Id(taken), Name("Run3", m_fx), Null(), Null(), Flag(true), Flag(true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, before the intruder exists.
        const size_t leaves = instancesOf(fx("LeafType")), readings = instancesOf(fx("ReadingType")),
                     variables = instancesOf(baseVariable), objects = instancesOf(baseObject);
        const size_t subtypes =
            node(baseObject)->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasSubtype, false, nullptr).size();
        const size_t components = at("Plant")->findNodes(static_cast<tagEnumBrowseDirection>(0), &kHasComponentId, false,
                                                         nullptr).size();
        const Answer a = as(c.method, c.inputs);
        EXPECT_EQ(a.call, 0u);
        // The same status as for a NodeId in use from the start, although here the check had found
        // it free.
        EXPECT_EQ(a.status, 13) << ::testing::PrintToString(a.results);
        EXPECT_EQ(a.results.back(), MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadNodeIdExists));
        EXPECT_EQ(a.nodeIds.front(), "i=0");
        ObjectPointer<BaseNode> holder = node(taken);
        ASSERT_NE(holder.get(), nullptr);
        EXPECT_EQ(holder->getBrowseName()->getName(), "Intruder") << "the other writer's node stays";
        EXPECT_EQ(instancesOf(fx("LeafType")), leaves);
        EXPECT_EQ(instancesOf(fx("ReadingType")), readings);
        EXPECT_EQ(instancesOf(baseVariable), variables) << "no member is left";
        // The intruder is a plain object itself, so one more is expected; two more would be a
        // leftover member.
        EXPECT_EQ(instancesOf(baseObject), objects + 1) << "only the intruder is new";
        EXPECT_EQ(node(baseObject)->findNodes(static_cast<tagEnumBrowseDirection>(0), &hasSubtype, false, nullptr).size(),
                  subtypes);
        // No new component below Plant either: a reference to a node that was given up would show
        // here.
        EXPECT_EQ(at("Plant")->findNodes(static_cast<tagEnumBrowseDirection>(0), &kHasComponentId, false, nullptr).size(),
                  components);
        // Frees the NodeId again. Otherwise the next case would already fail in its checks and not
        // reach the decision.
        ASSERT_EQ(Code(intruder->removeTree()), 0u);
        intruder = ObjectPointer<Object>();
    }
}

}  // namespace modeldesigner_create_test

namespace modeldesigner_create_test {

// What the creating methods made is exported with the namespace it lies in.
TEST_F(ModelDesignerCreate, CreatedNodesAreExported) {
    ASSERT_EQ(as("CreateObjectType", Padded({Id(NodeId(0, 58)), Id(fx("PumpType")), Name("PumpType", m_fx)}, 6)).status, 0);
    // Has to come before Pump1 is made: a type that has an instance is refused as a parent (status
    // 28).
    ASSERT_EQ(as("CreateInstance", Padded({Id(NodeId(0, 63)), Id(fx("PumpType")), Id(NodeId(0, 47)), Id(fx("PumpType.Speed")),
                                           Name("Speed", m_fx), Null(), Null(), Id(NodeId(0, 11))},
                                          13))
                  .status,
              0);
    ASSERT_EQ(as("CreateInstance", Padded({Id(fx("PumpType")), Id(fx("Plant")), Null(), Id(fx("Pump1")), Name("Pump1", m_fx)}, 13))
                  .status,
              0);
    // Given no InverseName on purpose, so that the made-up one must turn up in the export.
    ASSERT_EQ(as("CreateReferenceType", Padded({Id(NodeId(0, 32)), Id(fx("Feeds")), Name("Feeds", m_fx), Shown("Feeds", "en")}, 8))
                  .status,
              0);
    // A char array and not a string literal, because mkdtemp writes the folder's name over the X
    // characters.
    char folder[] = "/tmp/modeldesigner_create_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/created.xml";
    ASSERT_EQ(m_root->exportNodes({ModelDesignerFixture::kFixtureUri}, file), 0u);
    std::string xml;
    // If the file cannot be opened, xml stays empty and the checks below report it.
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) xml.append(buffer, n);
        std::fclose(f);
    }
    // The file goes before the folder, since rmdir takes only an empty one. Both are removed
    // before the checks, so a failed check leaves nothing in /tmp.
    std::remove(file.c_str());
    rmdir(folder);
    // The file has its own namespace table, so the exported namespace is 1 there, whatever its
    // index on the server is.
    for (const char* expected :
         {"<UAObjectType NodeId=\"ns=1;s=PumpType\" BrowseName=\"1:PumpType\"",
          "<UAVariable NodeId=\"ns=1;s=PumpType.Speed\" BrowseName=\"1:Speed\"", "<UAObject NodeId=\"ns=1;s=Pump1\"",
          "<UAReferenceType NodeId=\"ns=1;s=Feeds\"", "<InverseName Locale=\"en\">Inverse_Feeds</InverseName>"})
        EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
}

}  // namespace modeldesigner_create_test
