/*
 * Checks the rules by which the model designer allows or refuses changes to the address space,
 * against the small model that WithModel builds afresh for each test. The first tests call the
 * static check functions of ModelDesignerRoot directly, mostly with tables of nodes and expected
 * answers, and also cover null arguments. The last two run RemoveNode as a session would and
 * compare its status, texts and effect on the nodes. There the checks work in sequence: first the
 * user's grant, then the rules, and last the application's decision. In the table of the
 * RemoveNode test the order of rows matters, since each row finds the model as the rows before
 * left it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/values/expandednodeid.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "opcua_statuscodes.h"
#include "tests/api/modeldesigner_fixture.h"

namespace modeldesigner_rules_test {

using Velquin::ExpandedNodeId;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;
using Velquin::Server::ModelDesigner::ModelDesignerRoot;

using ModelDesignerFixture::Answer;
using ModelDesignerFixture::Code;
using ModelDesignerFixture::Id;
using ModelDesignerFixture::Text;

using ModelDesignerFixture::kDenied;
using ModelDesignerFixture::kFixtureUri;
using ModelDesignerFixture::kGood;
using ModelDesignerFixture::kInUse;
using ModelDesignerFixture::kMandatory;
using ModelDesignerFixture::kUnknown;

// Adds nothing to the model; it gives these tests a suite name of their own.
class ModelDesignerRules : public ModelDesignerFixture::WithModel {};

// Which types count as in use: their own instances or those of subtypes at any depth; never other classes.
TEST_F(ModelDesignerRules, TypesInUse) {
    // Paths are resolved by at(), so a row can name a node that init created. TopType/Level is not
    // in use although TopType is: the check looks at the node itself, not at the type that
    // declares it.
    const struct {
        const char* path;
        bool inUse;
    } cases[] = {
        {"TopType", true},        // LeafType, two levels down, has Leaf1
        {"MidType", true},        //
        {"LeafType", true},       //
        {"FreshType", false},     // no instance, no subtype
        {"ReadingType", true},    // a VariableType with the instance Plant/Reading
        {"TypeLink", false},      // a ReferenceType
        {"FixtureData", false},   // a DataType
        {"Plant/Leaf1", false},   // an instance
        {"TopType/Level", false}, // an instance declaration
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ObjectPointer<BaseNode> node = at(c.path);
        ASSERT_NE(node.get(), nullptr);
        EXPECT_EQ(ModelDesignerRoot::nodeIsObjectTypeOrVariablTypeInUse(node), c.inUse);
        // The entry put in beforehand shows that a refusal appends its text to the list and that a
        // pass leaves the list as it was.
        std::vector<std::string> results{"before"};
        const std::vector<std::string> refused{"before", kInUse};
        // Adding below a type and removing it follow the same rule: a type in use gives 28 and one
        // text, anything else 0 and no text.
        EXPECT_EQ(ModelDesignerRoot::performAddNodeTests(node, results), c.inUse ? 28u : 0u);
        EXPECT_EQ(results, c.inUse ? refused : std::vector<std::string>{"before"});
        results = {"before"};
        EXPECT_EQ(ModelDesignerRoot::performRemoveNodeTests(node, results), c.inUse ? 28u : 0u);
        EXPECT_EQ(results, c.inUse ? refused : std::vector<std::string>{"before"});
    }
    // A null node counts as not in use, so callers have to deal with null by themselves.
    EXPECT_FALSE(ModelDesignerRoot::nodeIsObjectTypeOrVariablTypeInUse(ObjectPointer<BaseNode>()));
}

TEST_F(ModelDesignerRules, ReferencesThatWouldChangeATypeDefinition) {
    // HasTypeDefinition (i=40) is refused, and so is its subtype TypeLink, which shows that the
    // check follows subtypes instead of comparing one NodeId. HasComponent (47), Organizes (35)
    // and HasModellingRule (37) pass.
    const struct {
        NodeId type;
        unsigned int status;
        std::vector<std::string> results;
    } cases[] = {
        {NodeId(0, 40), 33, {"The reference could not be created because it violates constraints imposed by the data model."}},
        {fx("TypeLink"), 33, {"The reference could not be created because it violates constraints imposed by the data model."}},
        {NodeId(0, 47), 0, {}},
        {NodeId(0, 35), 0, {}},
        {NodeId(0, 37), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toString());
        ObjectPointer<ReferenceType> type = m_root->getReferenceType(&c.type);
        ASSERT_NE(type.get(), nullptr);
        // The outcome must be the same for both values of the flag.
        for (bool flag : {false, true}) {
            std::vector<std::string> results;
            EXPECT_EQ(ModelDesignerRoot::performAddReferenceTests(type, flag, results), c.status);
            EXPECT_EQ(results, c.results);
        }
    }
    std::vector<std::string> results;
    // A null reference type is answered with 6 and a text, not with a pass.
    EXPECT_EQ(ModelDesignerRoot::performAddReferenceTests(ObjectPointer<ReferenceType>(), false, results), 6u);
    EXPECT_EQ(results, std::vector<std::string>{
                           "An internal error occurred as a result of a programming or configuration error."});
}

TEST_F(ModelDesignerRules, ParentsAndMandatoryComponents) {
    // A component is mandatory when the type of its parent, or a supertype of that, declares it
    // so. Plant/Leaf1/Level is one: its parent is a LeafType, and the declaration sits at TopType,
    // two steps up. TopType/Level carries the same rule but its parent is a type, not an instance,
    // so the answer is false.
    const struct {
        const char* path;
        std::vector<std::string> parents;  // NodeId texts, sorted
        bool mandatory;
    } cases[] = {
        {"Plant/Leaf1/Level", {fx("Plant/Leaf1").toString()}, true},  // declared Mandatory two supertypes up
        {"Plant/Leaf1/Extra", {fx("Plant/Leaf1").toString()}, false}, // declared Optional
        {"Plant/Leaf1/Own", {fx("Plant/Leaf1").toString()}, false},   // not declared
        {"Plant/Leaf1", {fx("Plant").toString()}, false},             // Plant is of BaseObjectType
        {"Plant", {"i=85"}, false},
        {"FixtureView/Viewed", {}, false},                            // its only parent is a View
        {"TopType/Level", {fx("TopType").toString()}, false},         // the declaration itself
        {"MidType", {fx("TopType").toString()}, false},               // the supertype; a type is never mandatory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ObjectPointer<BaseNode> node = at(c.path);
        ASSERT_NE(node.get(), nullptr);
        std::vector<std::string> parents;
        // Each entry pairs a raw pointer with the counted pointer to the same node.
        for (const auto& entry : ModelDesignerRoot::getParentNodes(node)) {
            EXPECT_EQ(entry.first, entry.second.get());
            parents.push_back(entry.second->getNodeId()->toString());
            EXPECT_TRUE(ModelDesignerRoot::isParentOfNode(entry.second, node));
            // The relation holds one way only: a child must not be reported as the parent of its
            // own parent.
            EXPECT_FALSE(ModelDesignerRoot::isParentOfNode(node, entry.second));
        }
        // The order in which the parents come is not part of the rule, so both lists are compared
        // sorted.
        std::sort(parents.begin(), parents.end());
        EXPECT_EQ(parents, c.parents);
        EXPECT_EQ(ModelDesignerRoot::isMandatoryComponent(node), c.mandatory);
    }
    EXPECT_TRUE(ModelDesignerRoot::getParentNodes(ObjectPointer<BaseNode>()).empty());
    EXPECT_FALSE(ModelDesignerRoot::isMandatoryComponent(ObjectPointer<BaseNode>()));
    EXPECT_FALSE(ModelDesignerRoot::isParentOfNode(at("FixtureView"), ObjectPointer<BaseNode>()));
    // A View is left out by getParentNodes, as the FixtureView/Viewed row shows, and yet
    // isParentOfNode answers true for it. The two functions cannot replace each other here.
    EXPECT_TRUE(ModelDesignerRoot::isParentOfNode(at("FixtureView"), at("FixtureView/Viewed")));
}

TEST_F(ModelDesignerRules, RemovingFromAParent) {
    // Both the parent and the component decide. Level below TopType gives 28, as the type has
    // instances; Level below Leaf1 gives 36, as it is mandatory there. Extra is optional, and
    // FreshType has no instances, so those removals pass.
    const struct {
        const char* parent;
        const char* node;
        unsigned int status;
        std::vector<std::string> results;
    } cases[] = {
        {"TopType", "TopType/Level", 28, {kInUse}},  // the parent is a type in use
        {"Plant/Leaf1", "Plant/Leaf1/Level", 36, {kMandatory}},
        {"Plant/Leaf1", "Plant/Leaf1/Extra", 0, {}},
        {"FreshType", "FreshType/Part", 0, {}},
        {"Plant", "Plant/Leaf1", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        std::vector<std::string> results;
        EXPECT_EQ(ModelDesignerRoot::performRemoveNodeFromParentTests(at(c.parent), at(c.node), results), c.status);
        EXPECT_EQ(results, c.results);
    }
    std::vector<std::string> results;
    // Status 6 as in performAddReferenceTests with a null type, but here the list stays empty.
    EXPECT_EQ(ModelDesignerRoot::performRemoveNodeFromParentTests(ObjectPointer<BaseNode>(), at("Plant"), results), 6u);
    EXPECT_TRUE(results.empty()) << "no parent: no text";
}

TEST_F(ModelDesignerRules, ReferenceTargetsAsLocalNodeIds) {
    // The ids differ in one point each. A server index other than 0 means a node of another
    // server, which has no local NodeId.
    ExpandedNodeId plain(m_fx, "Plant");
    ExpandedNodeId remote(m_fx, "Plant");
    remote.setServerIndex(1);
    // Namespace index 0 is wrong on purpose: the URI has to decide, and the result carries m_fx.
    ExpandedNodeId byUri(0, "Plant");
    byUri.setNamespaceUri(kFixtureUri);
    // The index alone would lead to Plant, but the URI takes precedence, and as it is not in the
    // namespace table the result is null.
    ExpandedNodeId unknownUri(m_fx, "Plant");
    unknownUri.setNamespaceUri("urn:ostrik:test:nowhere");
    const struct {
        const char* name;
        const Velquin::IExpandedNodeId* id;
        NodeId local;
    } cases[] = {
        {"plain", &plain, fx("Plant")},
        {"server index 1", &remote, NodeId()},
        {"a known URI", &byUri, fx("Plant")},
        {"an unknown URI", &unknownUri, NodeId()},
        {"null", nullptr, NodeId()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeId local = ModelDesignerRoot::expandedNodeIdToLocalNodeId(c.id);
        // Compared as texts; a null NodeId reads "i=0", so a null result is told from fx("Plant").
        EXPECT_EQ(local.toString(), c.local.toString());
    }
}

TEST_F(ModelDesignerRules, ProtectedNodes) {
    // isProtected is about the node itself, while holds also covers what lies below it. A
    // protected node therefore has both true, and Shortcut has only the second, because it
    // organises ModelDesignerRoot.
    const struct {
        NodeId id;
        bool isProtected;
        bool holds;
    } cases[] = {
        {NodeId(0, 2253), true, true},                       // the Server object
        {NodeId(m_ns, "ModelDesignerRoot"), true, true},     // the model designer's own
        {NodeId(m_ns, "RemoveNode"), true, true},
        {fx("Plant"), false, false},
        {fx("TopType"), false, false},
        {fx("Shortcut"), false, true},                       // organises the model designer's root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toString());
        ObjectPointer<BaseNode> found = node(c.id);
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(ModelDesignerRoot::isProtectedNode(found), c.isProtected);
        // The check by NodeId has to agree with the check by node.
        EXPECT_EQ(ModelDesignerRoot::isProtectedNodeId(&c.id), c.isProtected);
        EXPECT_EQ(ModelDesignerRoot::holdsProtectedNode(found), c.holds);
    }
    // Null counts as protected, so a failed lookup leads to a refusal and not to a removal.
    EXPECT_TRUE(ModelDesignerRoot::isProtectedNode(ObjectPointer<BaseNode>()));
    EXPECT_TRUE(ModelDesignerRoot::holdsProtectedNode(ObjectPointer<BaseNode>()));
}

// RemoveNode over the fixture: the refusals first, which change nothing, then the removals in an order that frees the types.
TEST_F(ModelDesignerRules, RemoveNode) {
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> u1 = session("u1");
    const std::string who = "Session: designer, user: u1, Action: RemoveNode, Message: ";
    const unsigned int good = 0, missing = OpcUa_BadArgumentsMissing, invalid = OpcUa_BadInvalidArgument,
                       mismatch = OpcUa_BadTypeMismatch;
    // Read before the first call, because at() cannot find these nodes once they are removed.
    const NodeId leaf1Level = idOf("Plant/Leaf1/Level"), leaf1Extra = idOf("Plant/Leaf1/Extra"),
                 topLevel = idOf("TopType/Level");
    // Leaf1 gets its Level from init; were it missing, the row for the mandatory component would
    // test a null NodeId.
    ASSERT_FALSE(leaf1Level.isNull());
    // call and status are two levels. When the arguments are wrong, call carries the error and
    // status stays 0 without texts; when a rule refuses, call is good and status and results say
    // why.
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
        int status;
        std::vector<std::string> results;
        std::string message;
        std::vector<NodeId> gone;  // removed by the call; an empty list: nothing was removed
    };
    // TopType appears twice: first it is refused with 28, as Leaf1 exists; after Plant has been
    // removed along with Leaf1 it goes, and takes Level, MidType and LeafType with it. Extra of
    // Leaf1 is removed on its own earlier, so it is missing from Plant's list. The String row
    // looks like a NodeId but is not converted, so its message names i=0.
    const Case cases[] = {
        {"no argument", {}, missing, {}, 0, {}, "Error: Failed to remove node with NodeId i=0", {}},
        {"a String", {Text("ns=3;s=Plant")}, invalid, {mismatch}, 0, {}, "Error: Failed to remove node with NodeId i=0", {}},
        {"two arguments", {Id(fx("Plant")), Id(fx("Plant"))}, invalid, {good, invalid}, 0, {},
         "Error: Failed to remove node with NodeId " + fx("Plant").toString(), {}},
        {"an unknown NodeId", {Id(fx("Nowhere"))}, good, {good}, 18, {kUnknown},
         "Error: Failed to remove node with NodeId " + fx("Nowhere").toString(), {}},
        {"the Server object", {Id(NodeId(0, 2253))}, good, {good}, 27, {kDenied},
         "Error: Failed to remove node with NodeId i=2253", {}},
        {"the running method", {Id(NodeId(m_ns, "RemoveNode"))}, good, {good}, 27, {kDenied},
         "Error: Failed to remove node with NodeId " + NodeId(m_ns, "RemoveNode").toString(), {}},
        {"a node that holds the model designer", {Id(fx("Shortcut"))}, good, {good}, 27, {kDenied},
         "Error: Failed to remove node with NodeId " + fx("Shortcut").toString(), {}},
        {"an instantiated type", {Id(fx("TopType"))}, good, {good}, 28, {kInUse},
         "Error: Failed to remove node with NodeId " + fx("TopType").toString(), {}},
        {"a declaration of an instantiated type", {Id(topLevel)}, good, {good}, 28, {kInUse},
         "Error: Failed to remove node with NodeId " + topLevel.toString(), {}},
        {"a mandatory component", {Id(leaf1Level)}, good, {good}, 36, {kMandatory},
         "Error: Failed to remove node with NodeId " + leaf1Level.toString(), {}},
        {"an optional component", {Id(leaf1Extra)}, good, {good}, 0, {kGood},
         "Node with NodeId " + leaf1Extra.toString() + " was removed", {leaf1Extra}},
        {"a type without instances", {Id(fx("FreshType"))}, good, {good}, 0, {kGood},
         "Node with NodeId " + fx("FreshType").toString() + " was removed", {fx("FreshType"), fx("FreshType/Part")}},
        {"a plain object with its tree", {Id(fx("Plant"))}, good, {good}, 0, {kGood},
         "Node with NodeId " + fx("Plant").toString() + " was removed",
         {fx("Plant"), fx("Plant/Leaf1"), leaf1Level, fx("Plant/Leaf1/Own"), fx("Plant/Reading")}},
        {"the type once its instance is gone", {Id(fx("TopType"))}, good, {good}, 0, {kGood},
         "Node with NodeId " + fx("TopType").toString() + " was removed",
         {fx("TopType"), topLevel, fx("MidType"), fx("LeafType")}},
    };
    // Holds both the nodes that go at some point and those that must outlast all rows, such as
    // Shortcut and the Server object.
    const std::vector<NodeId> watched{fx("Plant"), fx("Plant/Leaf1"), leaf1Level, leaf1Extra, fx("Plant/Leaf1/Own"),
                                      fx("Plant/Reading"), fx("TopType"), topLevel, fx("MidType"), fx("LeafType"),
                                      fx("FreshType"), fx("FreshType/Part"), fx("Shortcut"), NodeId(0, 2253),
                                      NodeId(m_ns, "ModelDesignerRoot"), NodeId(m_ns, "RemoveNode")};
    // Grows from row to row, so that a node removed earlier is still expected to be absent later.
    std::set<std::string> removed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through the whole table, so each row compares it with its value just
        // before the call.
        const unsigned int asked = ModelDesignerFixture::DecisionRoot::s_asked;
        const Answer a = call("RemoveNode", c.inputs, u1.get());
        EXPECT_EQ(a.call, c.call);
        EXPECT_EQ(a.argumentResults, c.argumentResults);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        // The line is written for refused calls as well, with the error text in place of the
        // removal.
        EXPECT_EQ(lastAction(), who + c.message);
        // The application is asked only about what the checks let through.
        EXPECT_EQ(ModelDesignerFixture::DecisionRoot::s_asked, asked + (c.status == 0 && c.call == good ? 1u : 0u));
        for (const NodeId& id : c.gone) removed.insert(id.toString());
        // All watched nodes are checked after every row: a refusal must leave each of them, and a
        // removal must take exactly those listed in gone.
        for (const NodeId& id : watched) {
            const bool gone = removed.count(id.toString()) != 0;
            EXPECT_EQ(node(id).get() == nullptr, gone) << id.toString();
        }
    }
}

// Without the grant every call is refused before anything is looked at; the application's refusal removes nothing.
TEST_F(ModelDesignerRules, RemoveNodeRefusedToTheUngrantedAndByTheApplication) {
    // Only u1 holds the grant; u2 has a valid user name but is not on the list.
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> anonymous = session(nullptr), u2 = session("u2"), u1 = session("u1");
    // The three callers are no session, a session without a user and a user without the grant. The
    // cast gives the list one element type, as a bare nullptr would not match the other pointers.
    for (QxServerSession* caller : {static_cast<QxServerSession*>(nullptr), anonymous.get(), u2.get()}) {
        // For u1 these nodes would give 0, 18, 28 and 27. Here they all give 27, which shows that
        // the grant is checked first and that the answer does not reveal whether a node exists.
        for (const NodeId& id : {fx("Plant"), fx("Nowhere"), fx("TopType"), NodeId(0, 2253)}) {
            SCOPED_TRACE(id.toString());
            const Answer a = call("RemoveNode", {Id(id)}, caller);
            EXPECT_EQ(a.call, 0u);
            EXPECT_EQ(a.status, 27);
            EXPECT_EQ(a.results, std::vector<std::string>{kDenied});
        }
    }
    // A caller without the grant is turned away before the application is asked.
    EXPECT_EQ(ModelDesignerFixture::DecisionRoot::s_asked, 0u);
    // From here u1 has the grant and Plant passes the rules, so the application's 27 is the only
    // reason left for a refusal.
    ModelDesignerFixture::DecisionRoot::s_decision = 27;
    const Answer refused = call("RemoveNode", {Id(fx("Plant"))}, u1.get());
    EXPECT_EQ(refused.status, 27);
    EXPECT_EQ(refused.results, std::vector<std::string>{kDenied});
    // Proves that the refusal came from the application: it was asked exactly once.
    EXPECT_EQ(ModelDesignerFixture::DecisionRoot::s_asked, 1u);
    EXPECT_NE(node(fx("Plant")).get(), nullptr);
    // Looks deep into the tree as well, since a removal that stopped halfway could have left Plant
    // but taken its members.
    EXPECT_NE(at("Plant/Leaf1/Level").get(), nullptr);
}
}  // namespace modeldesigner_rules_test
