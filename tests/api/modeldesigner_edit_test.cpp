/*
 * Tests the model designer's AddReference, RemoveReference, ModifyAttributes and MoveNode methods
 * by calling them as the user u1 on a small fixture model. A refusal case takes a text snapshot of
 * the model, makes the call, checks the status, result texts and mostly the LastAction entry, and
 * then demands an equal snapshot. A success case reads the references or attributes back from the
 * address space. The application's say is simulated by static members of DecisionRoot: a fixed
 * decision, a counter of the times it was asked and a callback that runs while it decides. Because
 * these are static, a test sets them only once the checks that must not depend on them are done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ModelCompiler/MCCreateNodeMethods.h"
#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/variable.h"
#include "api/values/expandednodeid.h"
#include "api/values/localizedtext.h"
#include "api/values/qualifiedname.h"
#include "api/values/referencedescription.h"
#include "capi/QxErrorTextApi.h"
#include "opcua_statuscodes.h"
#include "tests/api/modeldesigner_fixture.h"

namespace modeldesigner_edit_test {

using Velquin::ExpandedNodeId;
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

// An Answer has two levels that must not be mixed up. These codes belong to the call status and
// the per-argument results, while the plain numbers in the case tables (24, 27, 31 and so on) are
// the designer's own Status. A refusal has call 0 and a nonzero Status; an argument fault has a
// bad call code and Status 0.
const unsigned int kGoodCode = 0, kMissing = OpcUa_BadArgumentsMissing, kInvalid = OpcUa_BadInvalidArgument,
                   kMismatch = OpcUa_BadTypeMismatch;
// Ids from namespace 0, the standard one. The helper link takes just the numeric part of a
// reference type, so link(x, 41, y) makes the same reference that kGeneratesEventId names.
const NodeId kOrganizesId(0, 35), kHasComponentId(0, 47), kHasPropertyId(0, 46), kHasSubtypeId(0, 45),
    kHasTypeDefinitionId(0, 40), kHasModellingRuleId(0, 37), kHasEventSourceId(0, 36), kGeneratesEventId(0, 41),
    kMandatoryId(0, 78), kOptionalId(0, 80), kServerId(0, 2253), kObjectsId(0, 85), kBaseEventTypeId(0, 2041);

// An empty value holds the place of an input that is not given, so the inputs after it keep their
// positions.
ValueStruct Null() { return ValueStruct(); }
// Wraps the id of an existing node in the neighbouring type ExpandedNodeId. An argument check that
// looked only at whether the node can be found would accept it; the tests expect a type mismatch
// instead.
ValueStruct Expanded(const NodeId& id) {
    Value value;
    const ExpandedNodeId expanded(id);
    EXPECT_EQ(Code(value.setExpandedNodeId(&expanded)), 0u);
    return *static_cast<const ValueStruct*>(value.getInternHandle());
}

// Adds to the fixture's model a session for u1, helpers that turn references into comparable text,
// and the shared check for argument faults. The helpers read the address space directly and not
// through the designer's methods, so a wrong answer from a method cannot hide a wrong change.
class ModelDesignerEdit : public ModelDesignerFixture::WithModel {
protected:
    void SetUp() override {
        WithModel::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the lines below would go on with a model that may be half built.
        if (HasFatalFailure()) return;
        m_root->setModelDesignerUsers({"u1"});
        m_u1 = session("u1");
    }
    void TearDown() override {
        // The session is let go before the base class takes down what it was opened on.
        m_u1 = KwCmnPointer<QxServerSession>();
        WithModel::TearDown();
    }
    Answer as(const std::string& method, std::vector<ValueStruct> inputs) { return call(method, inputs, m_u1.get()); }

    // The types of the forward references from source to target, as texts.
    std::vector<std::string> linksBetween(const NodeId& sourceId, const NodeId& targetId) {
        std::vector<std::string> types;
        ObjectPointer<BaseNode> source = node(sourceId);
        // A missing source gives a marker instead of an empty list, so a test can tell a node that
        // is gone from a node that has no reference to the target.
        if (source.get() == nullptr) return {"<no source>"};
        // Type 31 is References, the root of the reference types. Together with the final true,
        // which includes subtypes, it makes the iterator deliver references of every type.
        const NodeId references(0, 31);
        ObjectPointer<ReferenceIterator> it = source->getReferenceIterator(static_cast<tagEnumBrowseDirection>(0),
                                                                           &references, true);
        while (it.get() != nullptr && !it->isEnd()) {
            const Velquin::IReferenceDescription* reference = it->getReferenceDescription();
            // A description names its target by an ExpandedNodeId, which has to become a local
            // NodeId before it can be compared.
            if (ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference->getNodeId()) == targetId)
                types.push_back(NodeId(*reference->getReferenceTypeId()).toString());
            (void)it->moveNext();
        }
        // The order of the iterator does not matter after this. Expected lists with more than one
        // entry must be written in text order, as in MoveNodeMoves, where type 36 stands before
        // type 47.
        std::sort(types.begin(), types.end());
        return types;
    }
    /* What a refused call must leave as it was: every reference (both
     * directions) and the DisplayName, NodeId and EventNotifier of the
     * fixture's nodes and of the standard nodes the cases touch. */
    std::multiset<std::string> snapshot() {
        // The two modelling rules are listed because a changed rule shows at both ends: as a
        // forward line of the instance declaration and as an inverse line of the rule node.
        std::vector<NodeId> ids{kObjectsId, kServerId, kMandatoryId, kOptionalId};
        // m_made keeps hold of the nodes, so one that has left the address space can still be
        // asked for its id. The lookup below then fails and the node is recorded as gone.
        for (const auto& made : m_made) ids.push_back(NodeId(*made->getNodeId()));
        // A multiset keeps equal lines apart, so a reference that exists twice differs from one
        // that exists once.
        std::multiset<std::string> lines;
        const NodeId references(0, 31);
        for (const NodeId& id : ids) {
            ObjectPointer<BaseNode> n = node(id);
            const std::string name = id.toString();
            if (n.get() == nullptr) {
                lines.insert(name + " gone");
                continue;
            }
            // The id in front of each line ties a changed name to its node. Attributes that are
            // not written here, such as IsAbstract, can change without the snapshot noticing.
            lines.insert(name + " shown " + LocalizedText(*n->getDisplayName()).getText());
            for (unsigned int direction = 0; direction < 2; ++direction) {
                ObjectPointer<ReferenceIterator> it =
                    n->getReferenceIterator(static_cast<tagEnumBrowseDirection>(direction), &references, true);
                while (it.get() != nullptr && !it->isEnd()) {
                    const Velquin::IReferenceDescription* reference = it->getReferenceDescription();
                    // A HasComponent from A to B gives the line "A -HasComponent- B" while A is
                    // visited and "B <-HasComponent- A" while B is visited, with ids in place of
                    // the names. If just one of the two nodes is in the list, only its line
                    // appears.
                    lines.insert(name + (direction == 0 ? " -" : " <-") +
                                 NodeId(*reference->getReferenceTypeId()).toString() + "- " +
                                 ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference->getNodeId()).toString());
                    (void)it->moveNext();
                }
            }
        }
        return lines;
    }

    // Leaves the node with one reference: a GeneratesEvent to target.
    void keepOnly(BaseNode& lonely, const NodeId& target) {
        // The reference to keep is made first. The address space drops an application node along
        // with its last reference, so clearing the others first could lose the node.
        link(lonely, 41, target);
        const NodeId references(0, 31);
        // The references are collected first and removed after the loop, so that the iterator
        // never walks over a list that is being changed.
        std::vector<std::pair<NodeId, NodeId>> others;
        ObjectPointer<ReferenceIterator> it =
            lonely.getReferenceIterator(static_cast<tagEnumBrowseDirection>(0), &references, true);
        while (it.get() != nullptr && !it->isEnd()) {
            const Velquin::IReferenceDescription* reference = it->getReferenceDescription();
            const NodeId type(*reference->getReferenceTypeId());
            if (type.compare(kGeneratesEventId) != 0)
                others.emplace_back(type, ModelDesignerRoot::expandedNodeIdToLocalNodeId(reference->getNodeId()));
            (void)it->moveNext();
        }
        // The assertions here are fatal, but they leave only this helper; the calling test goes
        // on.
        for (const auto& other : others) ASSERT_EQ(Code(lonely.removeReferenceTo(node(other.second), &other.first)), 0u);
        ASSERT_EQ(linksBetween(NodeId(*lonely.getNodeId()), target), std::vector<std::string>{kGeneratesEventId.toString()});
    }

    // An argument fault: the call status and argument results alone, Status 0, no text, nothing asked or changed.
    void expectArgumentFault(const std::string& method, const std::vector<ValueStruct>& inputs, unsigned int call,
                             const std::vector<unsigned int>& argumentResults) {
        // Both the snapshot and the counter are read just before the call, so the check also works
        // in the middle of a test that has already changed the model or asked the application.
        const std::multiset<std::string> before = snapshot();
        const unsigned int asked = DecisionRoot::s_asked;
        const Answer a = as(method, inputs);
        EXPECT_EQ(a.call, call);
        // For too few inputs the expected list is empty. Otherwise it has one entry for each input
        // passed, surplus ones included.
        EXPECT_EQ(a.argumentResults, argumentResults);
        EXPECT_EQ(a.status, 0);
        EXPECT_TRUE(a.results.empty());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(DecisionRoot::s_asked, asked);
    }

    // The session that as() hands to each call, and the reason why the log entries name the user
    // u1.
    KwCmnPointer<QxServerSession> m_u1;
};

// ---------------------------------------------------------------- AddReference

TEST_F(ModelDesignerEdit, AddReferenceArguments) {
    // With too many inputs the three valid ones are still judged one by one: four inputs give
    // good, good, good and BadInvalidArgument for the fourth. With a wrong type the call status is
    // BadInvalidArgument, while the entry of the argument itself says BadTypeMismatch.
    const struct {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
    } cases[] = {
        {"a fourth input", {Id(kHasComponentId), Id(fx("Plant")), Id(fx("Shortcut")), Int(1)}, kInvalid,
         {kGoodCode, kGoodCode, kGoodCode, kInvalid}},
        {"an ExpandedNodeId", {Id(kHasComponentId), Expanded(fx("Plant")), Id(fx("Shortcut"))}, kInvalid,
         {kGoodCode, kMismatch, kGoodCode}},
        {"a String", {Id(kHasComponentId), Id(fx("Plant")), Text("Shortcut")}, kInvalid, {kGoodCode, kGoodCode, kMismatch}},
        {"two inputs", {Id(kHasComponentId), Id(fx("Plant"))}, kMissing, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectArgumentFault("AddReference", c.inputs, c.call, c.argumentResults);
    }
}

// Here the arguments are well formed, so the call itself succeeds and the refusal is in Status.
// The cases cover the reference type, both end nodes, the special rules for modelling rules and
// event sources, and the ban on linking two of the server's own nodes.
TEST_F(ModelDesignerEdit, AddReferenceRefusals) {
    const struct {
        const char* name;
        NodeId type, source, target;
        int status;
    } cases[] = {
        {"no ReferenceType", fx("Plant"), fx("Plant"), fx("Shortcut"), 24},
        {"HasTypeDefinition", kHasTypeDefinitionId, fx("Plant"), fx("FreshType"), 33},
        {"a subtype of HasTypeDefinition", fx("TypeLink"), fx("Plant"), fx("FreshType"), 33},
        {"unknown source", kHasComponentId, fx("Nowhere"), fx("Shortcut"), 31},
        {"unknown target", kHasComponentId, fx("Plant"), fx("Nowhere"), 32},
        {"source is a type in use", kHasComponentId, fx("TopType"), fx("Shortcut"), 28},
        {"a rule for a node that is no instance declaration", kHasModellingRuleId, fx("Plant"), kMandatoryId, 31},
        {"a rule that is no ModellingRule", kHasModellingRuleId, fx("FreshType/Part"), fx("Plant"), 32},
        {"the rule the node has", kHasModellingRuleId, fx("FreshType/Part"), kOptionalId, 34},
        {"an event source below a node that sends no events", kHasEventSourceId, fx("Plant"), fx("Shortcut"), 32},
        {"between two of the server's nodes", kHasComponentId, kObjectsId, kServerId, 27},
    };
    // The cases share one model. That works because each of them must leave it as it was, which
    // the comparison of the snapshots proves before the next case starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::multiset<std::string> before = snapshot();
        const Answer a = as("AddReference", {Id(c.type), Id(c.source), Id(c.target)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        // Fatal on purpose: results[0] in the next check must not be read from an empty list.
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.results[0], MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(c.status)));
        EXPECT_EQ(snapshot(), before);
        // A refused call is logged too, with the ids exactly as they were requested, even if no
        // such node exists.
        EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: AddReference, Message: Error: Failed to add the reference " +
                                    c.type.toString() + " from " + c.source.toString() + " to " + c.target.toString() + ".");
    }
}

TEST_F(ModelDesignerEdit, AddReferenceRefusedByTheApplicationKeepsTheOldRule) {
    // From here on the application answers each request with 27. The request itself is valid, as
    // AddReferenceAdds makes the same one and succeeds, so the refusal can only come from this
    // decision.
    DecisionRoot::s_decision = 27;
    const std::multiset<std::string> before = snapshot();
    const Answer a = as("AddReference", {Id(kHasModellingRuleId), Id(fx("FreshType/Part")), Id(kMandatoryId)});
    EXPECT_EQ(a.status, 27);
    EXPECT_EQ(a.results, std::vector<std::string>{kDenied});
    // A new modelling rule takes the place of the old one, so the old one may be removed only
    // after the application has agreed. If it went earlier, this list would be empty.
    EXPECT_EQ(linksBetween(fx("FreshType/Part"), kOptionalId), std::vector<std::string>{kHasModellingRuleId.toString()});
    EXPECT_EQ(snapshot(), before);
}

/* Part's modelling rule through a concrete subtype of HasModellingRule
 * ("RuleLink", also in the snapshot), then the type turned abstract: the
 * address space can neither add nor put back a reference of that type. */
class ModelDesignerRuleLink : public ModelDesignerEdit {
protected:
    void SetUp() override {
        ModelDesignerEdit::SetUp();
        if (HasFatalFailure()) return;
        // Made without a parent; the HasSubtype link on the next line gives it its place below
        // HasModellingRule. Without that link the designer would have no ground to treat RuleLink
        // as a modelling rule reference.
        m_ruleLink = make(ReferenceType::create(), "RuleLink", NodeId());
        link(*node(kHasModellingRuleId), kHasSubtype, fx("RuleLink"));
        ASSERT_EQ(Code(m_ruleLink->setIsAbstract(false)), 0u);  // a new ReferenceType is abstract
    }
    void TearDown() override {
        // The extra handle on the node is dropped before the base class takes the model down.
        m_ruleLink = nullptr;
        ModelDesignerEdit::TearDown();
    }
    // Part's rule becomes Optional through RuleLink; the address space drops the old HasModellingRule.
    void ruleThroughRuleLink() {
        const NodeId ruleLink = fx("RuleLink");
        // In an OPC UA status code the top bit marks a bad result. Masking with 0x80000000 accepts
        // good and uncertain codes alike, so a success with a remark, such as 0x40000000, would
        // pass as well.
        EXPECT_EQ(Code(at("FreshType/Part")->addReference(&ruleLink, node(kOptionalId).get())) & 0x80000000u, 0u);
        // Makes sure that the old rule has really gone: with both references in place the list
        // would have two entries.
        ASSERT_EQ(linksBetween(fx("FreshType/Part"), kOptionalId), std::vector<std::string>{ruleLink.toString()});
    }
    // Lets the tests switch IsAbstract directly on the node, without a designer call that would
    // itself ask the application and write a log entry.
    ObjectPointer<ReferenceType> m_ruleLink;
};

TEST_F(ModelDesignerRuleLink, AddReferenceOfAnAbstractTypeTakesNoRule) {
    // This has to come before the type turns abstract, since afterwards no reference of that type
    // can be added, not even by the test.
    ruleThroughRuleLink();
    ASSERT_EQ(Code(m_ruleLink->setIsAbstract(true)), 0u);
    const std::multiset<std::string> before = snapshot();
    const Answer a = as("AddReference", {Id(fx("RuleLink")), Id(fx("FreshType/Part")), Id(kMandatoryId)});
    EXPECT_EQ(a.call, 0u);
    EXPECT_EQ(a.status, 33);
    // The text is that of the status code BadReferenceNotAllowed and not the usual description of
    // Status 33.
    EXPECT_EQ(a.results, std::vector<std::string>{QxGetErrorText(OpcUa_BadReferenceNotAllowed)});
    EXPECT_EQ(snapshot(), before);
    // The type is refused before the application is asked. The next test covers the opposite
    // order, where the type turns abstract only during the decision.
    EXPECT_EQ(DecisionRoot::s_asked, 0u);
}

/* Another writer turns RuleLink abstract while the application decides: the
 * checks passed, the old rule goes, the new reference cannot be made. A rule
 * of HasModellingRule itself is put back and the call is a clean refusal; a
 * rule through RuleLink cannot be put back: Status 6 with both reasons, and
 * that rule alone is missing afterwards. */
TEST_F(ModelDesignerRuleLink, AddReferenceFailingAfterTheRuleWentPutsItBack) {
    const std::string refused = QxGetErrorText(OpcUa_BadReferenceNotAllowed);
    const std::string part = fx("FreshType/Part").toString(), ruleLink = fx("RuleLink").toString();
    // The order of the cases matters. The first ends with the HasModellingRule to Optional
    // restored, which the second needs as its starting point; the second ends with no rule at all.
    const struct {
        const char* name;
        bool oldRuleThroughRuleLink;
        int status;
        std::vector<std::string> results;
        // One lost reference costs two lines, the forward one at the part and the inverse one at
        // the Optional rule, because both nodes are in the snapshot.
        std::vector<std::string> lost;  // snapshot lines missing afterwards
    } cases[] = {
        {"the old rule is put back", false, 33, {refused}, {}},
        {"the old rule cannot be put back", true, 6, {refused, refused},
         {part + " -" + ruleLink + "- " + kOptionalId.toString(), kOptionalId.toString() + " <-" + ruleLink + "- " + part}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left RuleLink abstract. It must be concrete again, both for
        // ruleThroughRuleLink and for the designer's checks to pass.
        ASSERT_EQ(Code(m_ruleLink->setIsAbstract(false)), 0u);
        if (c.oldRuleThroughRuleLink) ruleThroughRuleLink();
        // The expected state is worked out before the call: the present snapshot without the lines
        // that are to be lost. For the first case nothing is taken away, so it must end as it
        // began.
        std::multiset<std::string> expected = snapshot();
        for (const std::string& line : c.lost) {
            // Erasing by value removes all equal lines at once. The count of exactly one makes
            // sure that just the intended line goes.
            ASSERT_EQ(expected.count(line), 1u) << line;
            expected.erase(line);
        }
        // Runs after the designer's checks and before it touches the model. IsAbstract is not in
        // the snapshot, so this switch does not disturb the comparison below.
        DecisionRoot::s_onDecision = [this] { ASSERT_EQ(Code(m_ruleLink->setIsAbstract(true)), 0u); };
        const Answer a = as("AddReference", {Id(fx("RuleLink")), Id(fx("FreshType/Part")), Id(kMandatoryId)});
        // The callback captures this fixture and is stored in a static member, so it must not
        // outlive the test or take part in a later decision.
        DecisionRoot::s_onDecision = nullptr;
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.argumentResults, (std::vector<unsigned int>{kGoodCode, kGoodCode, kGoodCode}));
        EXPECT_EQ(a.status, c.status);
        // The second case expects the same text twice: once for the new reference that could not
        // be added and once for the old one that could not be put back.
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(snapshot(), expected);
        EXPECT_EQ(linksBetween(fx("FreshType/Part"), kMandatoryId), std::vector<std::string>{});
        // The Optional rule must survive the loss of the reference to it.
        EXPECT_NE(node(kOptionalId).get(), nullptr);
        EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: AddReference, Message: Error: Failed to add the reference " +
                                    ruleLink + " from " + part + " to " + kMandatoryId.toString() + ".");
    }
}

TEST_F(ModelDesignerEdit, AddReferenceAdds) {
    // Gives the first case something to replace: Plant organizes Shortcut until a HasComponent
    // between the same two nodes takes over.
    link(*at("Plant"), kOrganizes, fx("Shortcut"));
    // The cases run one after another on the same model and keep their changes. A null
    // replacedTarget means that no reference to a different node is expected to go. In the first
    // case old and new reference share their target, so the links list alone shows the
    // replacement: one entry, HasComponent, and no Organizes.
    const struct {
        const char* name;
        NodeId type, source, target;
        // Afterwards: the types from source to target, and the target of a replaced reference with what is left to it.
        std::vector<std::string> links;
        NodeId replacedTarget;
        std::vector<std::string> replacedLinks;
    } cases[] = {
        {"HasComponent replaces Organizes", kHasComponentId, fx("Plant"), fx("Shortcut"), {kHasComponentId.toString()},
         NodeId(), {}},
        {"the same hierarchical reference again", kHasComponentId, fx("Plant"), fx("Plant/Leaf1"),
         {kHasComponentId.toString()}, NodeId(), {}},
        {"a new modelling rule replaces the old", kHasModellingRuleId, fx("FreshType/Part"), kMandatoryId,
         {kHasModellingRuleId.toString()}, kOptionalId, {}},
        {"the Server's events from an application node", kHasEventSourceId, kServerId, fx("Plant"),
         {kHasEventSourceId.toString()}, NodeId(), {}},
        {"an application node hangs on a standard one", kGeneratesEventId, fx("Plant"), kBaseEventTypeId,
         {kGeneratesEventId.toString()}, NodeId(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = as("AddReference", {Id(c.type), Id(c.source), Id(c.target)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.results, std::vector<std::string>{kGood});
        // The exact list also rules out duplicates: adding the HasComponent from Plant to Leaf1
        // again succeeds but must leave one reference, not two.
        EXPECT_EQ(linksBetween(c.source, c.target), c.links);
        if (!c.replacedTarget.isNull()) {
            EXPECT_EQ(linksBetween(c.source, c.replacedTarget), c.replacedLinks);
        }
        EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: AddReference, Message: The reference " +
                                    c.type.toString() + " was added from " + c.source.toString() + " to " +
                                    c.target.toString() + ".");
    }
    // Shortcut must still be there after its Organizes reference was exchanged for a HasComponent.
    EXPECT_NE(at("Shortcut").get(), nullptr);
}

// ---------------------------------------------------------------- RemoveReference

TEST_F(ModelDesignerEdit, RemoveReferenceRefusals) {
    // A node of the library's own namespace whose only reference goes to BaseEventType.
    ObjectPointer<Object> lonely = Object::create();
    // Built by hand because make puts its nodes into the fixture's namespace, while this one needs
    // the library's, m_ns. The id and the browse name are set before init.
    ASSERT_EQ(Code(lonely->setNodeId(NodeId(m_ns, "Lonely"))), 0u);
    ASSERT_EQ(Code(lonely->setBrowseName(QualifiedName("Lonely", m_ns))), 0u);
    ASSERT_EQ(Code(lonely->init(nullptr)), 0u);
    // Being in m_made puts the node into the snapshot, so its loss would show up as a gone line.
    m_made.push_back(ObjectPointer<BaseNode>(lonely.get()));
    keepOnly(*lonely, kBaseEventTypeId);
    // The structural types, such as HasComponent or HasSubtype, are refused even where the
    // reference exists. With both ends unknown the answer is 31, the status of an unknown source,
    // so the source is judged before the target; MoveNode answers differently in that situation.
    const struct {
        const char* name;
        NodeId type, source, target;
        int status;
    } cases[] = {
        {"HasComponent", kHasComponentId, fx("Plant"), fx("Plant/Leaf1"), 24},
        {"HasProperty", kHasPropertyId, fx("Plant"), fx("Plant/Leaf1"), 24},
        {"HasSubtype", kHasSubtypeId, fx("TopType"), fx("MidType"), 24},
        {"Organizes", kOrganizesId, kObjectsId, fx("Plant"), 24},
        {"HasTypeDefinition", kHasTypeDefinitionId, fx("Plant"), NodeId(0, 58), 24},
        {"HasModellingRule", kHasModellingRuleId, fx("FreshType/Part"), kOptionalId, 24},
        {"no ReferenceType", fx("Plant"), fx("Plant"), fx("Shortcut"), 24},
        {"a reference that does not exist", kGeneratesEventId, fx("Plant"), kBaseEventTypeId, 24},
        {"source is a type in use", kGeneratesEventId, fx("TopType"), kBaseEventTypeId, 28},
        {"neither source nor target", kGeneratesEventId, fx("Nowhere"), fx("Nothing"), 31},
        {"unknown target", kGeneratesEventId, fx("Plant"), fx("Nothing"), 32},
        {"the last reference of a library node", kGeneratesEventId, NodeId(m_ns, "Lonely"), kBaseEventTypeId, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::multiset<std::string> before = snapshot();
        const Answer a = as("RemoveReference", {Id(c.type), Id(c.source), Id(c.target)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.results[0], MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(c.status)));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: RemoveReference, Message: Error: Failed to remove "
                                "the reference " + c.type.toString() + " from " + c.source.toString() + " to " +
                                    c.target.toString() + ".");
    }
    // Kept for the last line of the test, where it shows that the snapshot does notice a
    // GeneratesEvent reference.
    const std::multiset<std::string> before = snapshot();
    expectArgumentFault("RemoveReference", {Id(kGeneratesEventId), Id(fx("Plant"))}, kMissing, {});
    expectArgumentFault("RemoveReference", {Id(kGeneratesEventId), Text("Plant"), Id(kBaseEventTypeId), Null()}, kInvalid,
                        {kGoodCode, kMismatch, kGoodCode, kInvalid});
    // Set only after the table, so that the refusals above come from the designer's own checks and
    // not from the application.
    DecisionRoot::s_decision = 27;
    // The reference has to exist, otherwise the call would be refused with 24 before the
    // application had a say.
    link(*at("Plant"), 41, kBaseEventTypeId);
    const std::multiset<std::string> linked = snapshot();
    const Answer denied = as("RemoveReference", {Id(kGeneratesEventId), Id(fx("Plant")), Id(kBaseEventTypeId)});
    EXPECT_EQ(denied.status, 27);
    EXPECT_EQ(snapshot(), linked);
    // Without this the equality above could hold merely because the snapshot overlooks such
    // references.
    EXPECT_NE(before, linked);
}

TEST_F(ModelDesignerEdit, RemoveReferenceRemoves) {
    // These two links are what the first two cases remove. The second starts at a standard node,
    // which is allowed since its other end belongs to the application.
    link(*at("Plant"), 41, kBaseEventTypeId);
    link(*node(kServerId), 36, fx("Plant"));
    // An application node goes with its only reference, as the address space does.
    ObjectPointer<Object> lonely = make(Object::create(), "Lonely", NodeId());
    keepOnly(*lonely, kBaseEventTypeId);
    const struct {
        const char* name;
        NodeId type, source, target;
        // Tells the loop which result to expect from linksBetween: the marker for a missing source
        // if the node went along with its reference, an empty list if it stayed.
        bool sourceGoes;
    } cases[] = {
        {"GeneratesEvent", kGeneratesEventId, fx("Plant"), kBaseEventTypeId, false},
        {"HasEventSource from the Server", kHasEventSourceId, kServerId, fx("Plant"), false},
        {"the last reference of an application node", kGeneratesEventId, fx("Lonely"), kBaseEventTypeId, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the starting point, so that a reference that was never there cannot pass for one
        // that was removed.
        ASSERT_EQ(linksBetween(c.source, c.target), std::vector<std::string>{c.type.toString()});
        const Answer a = as("RemoveReference", {Id(c.type), Id(c.source), Id(c.target)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.results, std::vector<std::string>{kGood});
        EXPECT_EQ(linksBetween(c.source, c.target), c.sourceGoes ? std::vector<std::string>{"<no source>"}
                                                                  : std::vector<std::string>{});
        EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: RemoveReference, Message: The reference " +
                                    c.type.toString() + " was removed from " + c.source.toString() + " to " +
                                    c.target.toString() + ".");
    }
    // Looked up by id in the address space; the pointer that the test still holds says nothing
    // about whether the node is in there.
    EXPECT_EQ(node(fx("Lonely")).get(), nullptr);
    EXPECT_NE(node(kServerId).get(), nullptr);
}

// ---------------------------------------------------------------- ModifyAttributes

// The 19 inputs of ModifyAttributes: the node, then the attribute arguments by position (1: NodeId ... 18: ContainsNoLoops).
std::vector<ValueStruct> Modify(ValueStruct target, std::vector<std::pair<size_t, ValueStruct>> given = {}) {
    // Every slot starts empty, which means that the attribute is left alone. Modify(id, {{3,
    // Shown("x")}}) thus changes the DisplayName and nothing else. The positions given must lie
    // between 0 and 18, as the vector is not extended.
    std::vector<ValueStruct> inputs(19);
    inputs[0] = target;
    for (auto& entry : given) inputs[entry.first] = entry.second;
    return inputs;
}
ValueStruct Shown(const std::string& text) {
    ValueStruct value;
    // The locale is left empty, and the tests compare only the text.
    const LocalizedText localized(text, "");
    EXPECT_EQ(Code(ValueHelper::setLocalizedText(&value, &localized)), 0u);
    return value;
}
ValueStruct Flag(bool flag) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setBoolean(&value, flag)), 0u);
    return value;
}
ValueStruct Byte(unsigned char number) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setUInt8(&value, number)), 0u);
    return value;
}
// The namespace index is not checked here, so a test can name one that the server does not have,
// such as 99.
ValueStruct Name(const std::string& name, unsigned short ns) {
    ValueStruct value;
    const QualifiedName qualified(name, ns);
    EXPECT_EQ(Code(ValueHelper::setQualifiedName(&value, &qualified)), 0u);
    return value;
}

TEST_F(ModelDesignerEdit, ModifyAttributesArguments) {
    // Carries a valid new DisplayName, so a method that wrote attributes before counting its
    // inputs would be caught by the snapshot.
    std::vector<ValueStruct> twenty = Modify(Id(fx("Plant")), {{3, Shown("Factory")}});
    twenty.push_back(Null());
    std::vector<ValueStruct> eighteen = Modify(Id(fx("Plant")));
    eighteen.pop_back();
    std::vector<unsigned int> twentyResults(20, kGoodCode);
    twentyResults[19] = kInvalid;
    // Two faults in one call: the node in slot 0 and the DisplayName in slot 3 are both reported,
    // while the correct text in slot 4 keeps a good result. The check therefore must not stop at
    // the first fault.
    std::vector<unsigned int> stringResults(19, kGoodCode);
    stringResults[0] = kMismatch;
    stringResults[3] = kMismatch;
    const struct {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
    } cases[] = {
        {"eighteen", eighteen, kMissing, {}},
        {"twenty", twenty, kInvalid, twentyResults},
        {"a String node and a mistyped DisplayName", Modify(Text("Plant"), {{3, Int(1)}, {4, Shown("d")}}), kInvalid,
         stringResults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectArgumentFault("ModifyAttributes", c.inputs, c.call, c.argumentResults);
    }
}

TEST_F(ModelDesignerEdit, ModifyAttributesRefusals) {
    const std::string kNamespace = "The namespace index is not known by the server.";
    // Each case also asks for a new DisplayName, though the fault lies elsewhere. If the method
    // wrote that name before it found the unknown namespace or the protected node, the snapshot or
    // the name checks below would show it.
    const struct {
        const char* name;
        std::vector<ValueStruct> inputs;
        int status;
    } cases[] = {
        {"unknown node", Modify(Id(fx("Nowhere")), {{3, Shown("x")}}), 18},
        {"a new NodeId in an unknown namespace", Modify(Id(fx("Plant")), {{1, Id(NodeId(99, "Plant2"))}, {3, Shown("x")}}), 16},
        {"a BrowseName in an unknown namespace", Modify(Id(fx("Plant")), {{2, Name("P", 99)}, {3, Shown("x")}}), 16},
        {"the Server object", Modify(Id(kServerId), {{3, Shown("x")}}), 27},
        {"the Objects folder", Modify(Id(kObjectsId), {{3, Shown("x")}}), 27},
        {"the model designer's root", Modify(Id(NodeId(m_ns, "ModelDesignerRoot")), {{3, Shown("x")}}), 27},
        {"the LastAction variable", Modify(Id(NodeId(m_ns, "ModelDesignerLastAction")), {{3, Shown("x")}}), 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::multiset<std::string> before = snapshot();
        // The fixed list in snapshot does not name the designer's root or its LastAction variable,
        // so their names are checked separately.
        const std::string shownRoot = LocalizedText(*node(NodeId(m_ns, "ModelDesignerRoot"))->getDisplayName()).getText();
        const Answer a = as("ModifyAttributes", c.inputs);
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.results[0], MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(c.status)));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(LocalizedText(*node(NodeId(m_ns, "ModelDesignerRoot"))->getDisplayName()).getText(), shownRoot);
        EXPECT_EQ(LocalizedText(*node(NodeId(m_ns, "ModelDesignerLastAction"))->getDisplayName()).getText(),
                  "LastAction");
    }
    DecisionRoot::s_decision = 27;
    const std::multiset<std::string> before = snapshot();
    // The same change succeeds in ModifyAttributesWrites, so here the decision alone stops it.
    EXPECT_EQ(as("ModifyAttributes", Modify(Id(fx("Plant")), {{3, Shown("Factory")}})).status, 27);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ModelDesignerEdit, ModifyAttributesWrites) {
    // A null NodeId in slot 1 counts as no new id. The call has nothing to write and still answers
    // with success, and Plant can be found under its old id afterwards.
    const Answer nothing = as("ModifyAttributes", Modify(Id(fx("Plant")), {{1, Id(NodeId())}}));
    EXPECT_EQ(nothing.call, 0u);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.results, std::vector<std::string>{kGood});
    EXPECT_EQ(LocalizedText(*at("Plant")->getDisplayName()).getText(), "Plant");

    const Answer shown = as("ModifyAttributes", Modify(Id(fx("Plant")), {{3, Shown("Factory")}}));
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.results, std::vector<std::string>{kGood});
    EXPECT_EQ(LocalizedText(*at("Plant")->getDisplayName()).getText(), "Factory");
    EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: ModifyAttributes, Message: The attributes of the node " +
                                fx("Plant").toString() + " were modified successfully.");

    // A reference type made asymmetric without an inverse name gets one of the server's making.
    ASSERT_EQ(as("ModifyAttributes", Modify(Id(fx("TypeLink")), {{16, Flag(true)}})).status, 0);
    const Answer adapted = as("ModifyAttributes", Modify(Id(fx("TypeLink")), {{16, Flag(false)}}));
    EXPECT_EQ(adapted.status, 0);
    EXPECT_EQ(adapted.results, std::vector<std::string>{"Warning: Attribute InverseName was adapted"});

    // An attribute the node class lacks is a warning; the others are written.
    const Answer partly = as("ModifyAttributes", Modify(Id(fx("Plant/Reading")), {{3, Shown("Gauge")}, {13, Byte(1)}}));
    EXPECT_EQ(partly.status, 0);
    ASSERT_EQ(partly.results.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so it tests for a prefix. What
    // follows the attribute's name is left open.
    EXPECT_EQ(partly.results[0].rfind("Warning: Failed to set attribute EventNotifier", 0), 0u) << partly.results[0];
    // The DisplayName came in the same call as the failed EventNotifier, so this proves that one
    // failed attribute does not hold back the others.
    EXPECT_EQ(LocalizedText(*at("Plant/Reading")->getDisplayName()).getText(), "Gauge");

    // A new NodeId and BrowseName in the fixture's namespace.
    const Answer renamed =
        as("ModifyAttributes", Modify(Id(fx("Shortcut")), {{1, Id(fx("Shortcut2"))}, {2, Name("Shortcut2", m_fx)}}));
    EXPECT_EQ(renamed.status, 0);
    EXPECT_EQ(renamed.results, std::vector<std::string>{kGood});
    // The node must be reachable under the new id alone. This step stands last because the name
    // Shortcut no longer leads to a node afterwards.
    EXPECT_EQ(node(fx("Shortcut")).get(), nullptr);
    // Fatal, because the next line dereferences the result of the same lookup.
    ASSERT_NE(node(fx("Shortcut2")).get(), nullptr);
    EXPECT_EQ(QualifiedName(*node(fx("Shortcut2"))->getBrowseName()).getName(), "Shortcut2");
}

// ---------------------------------------------------------------- MoveNode

TEST_F(ModelDesignerEdit, MoveNodeRefusals) {
    link(*at("Shortcut"), kOrganizes, fx("Plant"));  // Plant has two parents now
    const std::string several = "The node to move has several parent nodes, please specify the desired source parent node.";
    const std::string already = "The target parent node is already a parent of the node to move.";
    const std::string notParent = "The source parent node is not the parent of the node to move.";
    const std::string orphan = "The node to move does not have any parent nodes.";
    const std::string below = "The target parent node is the node to move or lies below it.";
    const std::string d31 = MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(31));
    const std::string d32 = MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(32));
    const std::string d18 = MCGetEnumModelDesignerStatusDescription(static_cast<tagEnumModelDesignerStatus>(18));
    // Plant hangs below both Objects and Shortcut here, so the cases that are to get past the
    // parent check must name a source. Only then does the move to Plant/Leaf1/Own, two levels
    // down, reach the check for loops. A View does not count as a parent, which leaves Viewed
    // without one.
    const struct {
        const char* name;
        NodeId moved;
        // A ready value and not a NodeId, so that a case can pass an empty input as well as a
        // NodeId that is null. Both mean that no source was given.
        ValueStruct source;
        NodeId target;
        int status;
        // Spelled out in each case, since the same Status 31 comes with different texts. If
        // neither parent exists, both texts are returned and Status is 32, that of the target.
        std::vector<std::string> results;
    } cases[] = {
        {"unknown node", fx("Nowhere"), Null(), fx("Shortcut"), 18, {d18}},
        {"the Server object", kServerId, Null(), fx("Shortcut"), 27, {kDenied}},
        {"the Objects folder", kObjectsId, Null(), fx("Shortcut"), 27, {kDenied}},
        {"the model designer's root", NodeId(m_ns, "ModelDesignerRoot"), Id(fx("Shortcut")), fx("Plant"), 27, {kDenied}},
        {"the LastAction variable", NodeId(m_ns, "ModelDesignerLastAction"), Null(), fx("Shortcut"), 27, {kDenied}},
        {"several parents and no source", fx("Plant"), Null(), fx("FixtureView/Viewed"), 31, {several}},
        {"several parents and a null source", fx("Plant"), Id(NodeId()), fx("FixtureView/Viewed"), 31, {several}},
        {"a target that already organizes it", fx("Plant"), Id(kObjectsId), fx("Shortcut"), 31, {already}},
        {"a source that is no parent", fx("Plant/Reading"), Id(fx("Shortcut")), fx("FixtureView/Viewed"), 31, {notParent}},
        {"only a View above it", fx("FixtureView/Viewed"), Null(), fx("Shortcut"), 31, {orphan}},
        {"neither parent exists", fx("Plant/Reading"), Id(fx("Nowhere")), fx("Nothing"), 32, {d31, d32}},
        {"a source parent that does not exist", fx("Plant/Reading"), Id(fx("Nowhere")), fx("Shortcut"), 31, {d31}},
        {"a mandatory component", idOf("Plant/Leaf1/Level"), Null(), fx("Shortcut"), 36, {ModelDesignerFixture::kMandatory}},
        {"below its grandchild", fx("Plant"), Id(kObjectsId), idOf("Plant/Leaf1/Own"), 32, {below}},
        {"below itself", fx("Plant/Leaf1"), Null(), fx("Plant/Leaf1"), 32, {below}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::multiset<std::string> before = snapshot();
        const Answer a = as("MoveNode", {Id(c.moved), c.source, Id(c.target)});
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(snapshot(), before);
        // Only the beginning is compared, up to the source parent, because what follows depends on
        // whether a source was given.
        EXPECT_EQ(lastAction().rfind("Session: designer, user: u1, Action: MoveNode, Message: Error: Failed to move the node " +
                                         c.moved.toString() + " from the source parent ",
                                     0),
                  0u)
            << lastAction();
    }
    expectArgumentFault("MoveNode", {Text("Plant"), Null(), Id(fx("Shortcut"))}, kInvalid, {kMismatch, kGoodCode, kGoodCode});
    DecisionRoot::s_decision = 27;
    const std::multiset<std::string> before = snapshot();
    // Reading has a single parent, so the source may be left out. The request passes the checks
    // and reaches the application, which refuses it.
    EXPECT_EQ(as("MoveNode", {Id(fx("Plant/Reading")), Null(), Id(fx("Shortcut"))}).status, 27);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ModelDesignerEdit, MoveNodeMoves) {
    // With no source given, the only parent, Plant, is taken, and the log entry names it although
    // the caller did not.
    const Answer reading = as("MoveNode", {Id(fx("Plant/Reading")), Null(), Id(fx("Shortcut"))});
    EXPECT_EQ(reading.call, 0u);
    EXPECT_EQ(reading.status, 0);
    EXPECT_EQ(reading.results, std::vector<std::string>{kGood});
    // The type of the reference is kept by the move: what was a HasComponent below Plant is a
    // HasComponent below Shortcut.
    EXPECT_EQ(linksBetween(fx("Shortcut"), fx("Plant/Reading")), std::vector<std::string>{kHasComponentId.toString()});
    EXPECT_TRUE(linksBetween(fx("Plant"), fx("Plant/Reading")).empty());
    EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: MoveNode, Message: The node " +
                                fx("Plant/Reading").toString() + " was moved from the source parent " +
                                fx("Plant").toString() + " to the target parent " + fx("Shortcut").toString() + ".");

    // Every reference between the node and its source parent moves, whatever its type.
    link(*at("Plant"), 36, fx("Plant/Leaf1"));
    const Answer leaf = as("MoveNode", {Id(fx("Plant/Leaf1")), Id(fx("Plant")), Id(fx("Shortcut"))});
    EXPECT_EQ(leaf.status, 0);
    EXPECT_EQ(leaf.results, std::vector<std::string>{kGood});
    EXPECT_EQ(linksBetween(fx("Shortcut"), fx("Plant/Leaf1")),
              (std::vector<std::string>{kHasEventSourceId.toString(), kHasComponentId.toString()}));
    EXPECT_TRUE(linksBetween(fx("Plant"), fx("Plant/Leaf1")).empty());

    // A folder moves below a node that is not below it.
    const Answer plant = as("MoveNode", {Id(fx("Plant")), Null(), Id(fx("Shortcut"))});
    EXPECT_EQ(plant.status, 0);
    EXPECT_EQ(linksBetween(fx("Shortcut"), fx("Plant")), std::vector<std::string>{kOrganizesId.toString()});
    EXPECT_TRUE(linksBetween(kObjectsId, fx("Plant")).empty());
}

}  // namespace modeldesigner_edit_test
