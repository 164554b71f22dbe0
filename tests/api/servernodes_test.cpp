// Server node handles over a loaded server: the handle pattern, the tree, look-ups, versions, translations,
// the default Read and Write of a node, and the type and view node classes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/datatypedescription.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/condition.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/numericrange.h"
#include "api/values/readvalueid.h"
#include "api/values/writevalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/QxServerHistoryReadApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace servernodes_test {

using Velquin::DataValue;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

// The numbers are those of the OPC UA BrowseDirection enumeration. Forward goes from a node to the
// targets of its references, inverse goes from a target back to its sources. The node look-ups
// accept the third value too but find nothing with it, which FindNodesFollowsDirectionTypeAndName
// pins down.
constexpr tagEnumBrowseDirection cForward = static_cast<tagEnumBrowseDirection>(0);
constexpr tagEnumBrowseDirection cInverse = static_cast<tagEnumBrowseDirection>(1);
constexpr tagEnumBrowseDirection cBoth = static_cast<tagEnumBrowseDirection>(2);

// Takes a plain number so that the case tables can also hold ids that name no attribute, such as
// 99.
tagEnumAttributeId Attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }
// Makes a status comparable with 0u and with the OpcUa_ constants, and lets a failed expectation
// print it as a number.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// Counts the twins it makes for core objects and objects.
class CountingCreator : public Velquin::Creator {
public:
    // Counts the call, then leaves the making to the base class. Object::create() does not come
    // through here, so the counter tells twins made on demand for an existing core node from
    // handles the application made itself.
    Object* createServerObject(void* handle) override {
        ++objects;
        return Velquin::Creator::createServerObject(handle);
    }
    // Atomic because look-ups on several threads can make twins at the same time, as
    // LookupsRacingTheLastReleaseOfANodeTwin does.
    std::atomic<int> objects{0};
};

/* The library loaded with the counting Creator, an application initialised
 * as a server (its root with the standard model) and the NodeId constants. */
class ServerNodes : public PelluxFixture::Loaded {
protected:
    // The order matters: the library is loaded before the application instance is asked for, and
    // the application type (0 is Server in OPC UA) and URI are set before initialize() uses the
    // description. The counter goes back to zero last, so twins made while the server starts up
    // are not counted in a test.
    void SetUp() override {
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:servernodes");
        ASSERT_EQ(Code(m_app->initialize()), 0u);
        m_creator.objects = 0;
    }
    // Undoes SetUp in reverse. The application handle is dropped before unload(), so that its
    // release still runs with the library loaded. The handles a test body holds are gone by then,
    // because they are locals of that body.
    void TearDown() override {
        m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    // An object made through its handle, named in namespace 1 and in the address space.
    ObjectPointer<Object> object(unsigned int number, const std::string& name) {
        // The NodeId is set before init(), which would otherwise generate one, and the tests look
        // nodes up by the number they passed. The checks are EXPECT and not ASSERT because a gtest
        // ASSERT needs a function returning void, so the handle is returned even after a failed
        // step.
        ObjectPointer<Object> made = Object::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName(name, 1))), 0u);
        EXPECT_EQ(Code(made->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), 0u) << name;
        return made;
    }
    // Asks the core root directly, so a test can compare the count before and after a refused call
    // and notice a node left behind.
    static size_t nodeCount() { return QxServerAddressSpaceRoot::instance()->getNodeCount(); }
    // The set drops order and merges equal names, so two different nodes both named "Src" give one
    // entry. A caller that cares about the number of nodes has to compare the size of the vector
    // as well.
    static std::set<std::string> namesOf(const std::vector<ObjectPointer<BaseNode>>& nodes) {
        std::set<std::string> names;
        for (const ObjectPointer<BaseNode>& node : nodes) names.insert(node->getBrowseName()->getName());
        return names;
    }
    CountingCreator m_creator;
    ObjectPointer<Velquin::Application> m_app;
};

/* A handle made by the application is the twin of its core node; after the
 * last release the node lives on in the address space and the next look-up
 * gets a new twin from the Creator. */
TEST_F(ServerNodes, TheLastReleaseLeavesTheNodeAndALookupMakesANewTwin) {
    // Declared outside the block so that the address outlives the handle. After the block it
    // serves just to be compared with what the look-up finds.
    void* core = nullptr;
    {
        // Without references: the core keeps no twin of a node that nothing links.
        ObjectPointer<Object> made = Object::create();
        ASSERT_EQ(Code(made->setNodeId(NodeId(1, 100))), 0u);
        ASSERT_EQ(Code(made->setBrowseName(QualifiedName("Made", 1))), 0u);
        ASSERT_EQ(Code(made->insert()), 0u);
        core = made->getCoreHandle();
        ASSERT_NE(core, nullptr);
        // The twin comes back with a reference of its own, which the release() below gives up.
        // Without that release the twin would outlive the block, and the look-up further down
        // would find it instead of making a new one.
        Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
        EXPECT_EQ(twin, made.get()) << "the handle is the core node's twin";
        twin->release();
    }
    // Still zero: making the handle and asking for its existing twin did not go through the
    // Creator.
    EXPECT_EQ(m_creator.objects, 0);
    void* found = nullptr;
    // Uses the C interface instead of a handle class because the raw core pointer is wanted here.
    // Equal addresses show that the very same node survived, not an equal copy.
    QxSAddressSpaceRootGetNode(QxSAddressSpaceRootGetHandle(false),
                               static_cast<const NodeIdStruct*>(NodeId(1, 100).getInternHandle()), &found);
    ASSERT_EQ(found, core) << "the node lives on";
    Velquin::Base* fresh = static_cast<Velquin::Base*>(QxGetApiHandle(found, true));
    ASSERT_NE(dynamic_cast<Object*>(fresh), nullptr);
    EXPECT_EQ(m_creator.objects, 1) << "the new twin came from the Creator";
    // The name was set through the first twin and is read through the second, so it must come from
    // the core node that both stand for.
    EXPECT_EQ(dynamic_cast<Object*>(fresh)->getBrowseName()->getName(), "Made") << "its views are bound";
    fresh->release();
}

// A node's core node found by NodeId, with its twin (made through the Creator when it has none).
ObjectPointer<BaseNode> Lookup(const NodeId& id) {
    // Gives an empty handle when the address space does not know the NodeId, and also when the
    // twin is not a BaseNode. The returned handle holds its own reference, so the caller has
    // nothing to release.
    void* found = nullptr;
    QxSAddressSpaceRootGetNode(QxSAddressSpaceRootGetHandle(false),
                               static_cast<const NodeIdStruct*>(id.getInternHandle()), &found);
    if (found == nullptr) return ObjectPointer<BaseNode>();
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(found, true));
    // The handle takes its reference before the one from QxGetApiHandle is released. The other way
    // round, a freshly made twin could be destroyed between the two steps.
    ObjectPointer<BaseNode> held(dynamic_cast<BaseNode*>(twin));
    if (twin != nullptr) twin->release();
    return held;
}

/* init on a node without NodeId: a generated one, the node in the address
 * space, and its HasTypeDefinition to the type. */
TEST_F(ServerNodes, InitGivesANodeIdInsertsAndLinksTheType) {
    // Neither a NodeId nor a browse name is set, so everything checked below comes from init()
    // alone.
    ObjectPointer<Object> made = Object::create();
    ASSERT_TRUE(made->getNodeId()->isNull());
    ASSERT_EQ(Code(made->init(Velquin::Statics::ObjectTypeId_FolderType)), 0u);
    EXPECT_FALSE(made->getNodeId()->isNull()) << "the view shows the generated NodeId";
    // The look-up yields the same twin and not a second one, because made still holds it.
    EXPECT_EQ(Lookup(NodeId(made->getNodeId())).get(), made.get());
    EXPECT_TRUE(made->isInstanceOfUaType(Velquin::Statics::ObjectTypeId_FolderType, false));
    // Follows the HasTypeDefinition reference that init() added. The null name stands for any
    // name, so the type is found without knowing its browse name. i=61 is FolderType, and
    // getTypeNodeId() has to give the same answer as the walk over the reference.
    ObjectPointer<BaseNode> type =
        made->findNode(cForward, Velquin::Statics::ReferenceTypeId_HasTypeDefinition, false, nullptr);
    ASSERT_NE(type.get(), nullptr);
    EXPECT_EQ(type->getNodeId()->toString(), "i=61");
    NodeId typeId;
    EXPECT_EQ(Code(made->getTypeNodeId(&typeId)), 0u);
    EXPECT_EQ(typeId.toString(), "i=61");
    EXPECT_EQ(made->getNodeClass(), static_cast<tagEnumNodeClass>(1));
}

// A setter given null answers BadInvalidArgument and leaves the old value in place. The getters
// return views onto the core node's values, so they must show the new value right after a
// successful set. The static getters take a core handle instead of a twin and are checked on the
// same node.
TEST_F(ServerNodes, SettersRefuseNullAndKeepTheirView) {
    ObjectPointer<Object> made = object(101, "Named");
    EXPECT_EQ(Code(made->setNodeId(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(made->getNodeId()->toString(), "ns=1;i=101");
    EXPECT_EQ(Code(made->setBrowseName(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(made->setDisplayName(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(made->setDescription(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(made->setDisplayName(LocalizedText("Shown", "en"))), 0u);
    EXPECT_EQ(made->getDisplayName()->getText(), "Shown") << "bound again after the set";
    EXPECT_EQ(Code(made->setWriteMask(0x44u)), 0u);
    EXPECT_EQ(made->getWriteMask(), 0x44u);
    // The two static getters treat a null handle differently. This one returns the value itself
    // and has no room for a status, so it answers 0, while getNodeId further down reports
    // BadInvalidArgument.
    EXPECT_EQ(BaseNode::getWriteMask(nullptr), 0u);
    int marker = 0;
    EXPECT_EQ(Code(made->setUserData(&marker)), 0u);
    EXPECT_EQ(made->getUserData(), &marker);
    // Unlike the member getters, the static ones fill a value that belongs to the caller, so
    // copied and shown do not depend on the node afterwards.
    NodeId copied;
    EXPECT_EQ(Code(BaseNode::getNodeId(made->getCoreHandle(), &copied)), 0u);
    EXPECT_EQ(copied.toString(), "ns=1;i=101");
    EXPECT_EQ(Code(BaseNode::getNodeId(nullptr, &copied)), OpcUa_BadInvalidArgument);
    LocalizedText shown;
    EXPECT_EQ(Code(BaseNode::getDisplayName(made->getCoreHandle(), &shown)), 0u);
    EXPECT_EQ(shown.getText(), "Shown");
}

/* A parent P with children A and B: P Organizes A, P HasComponent A, P
 * Organizes B; S1 and S2 (both named "Src") organize A too. */
TEST_F(ServerNodes, FindNodesFollowsDirectionTypeAndName) {
    // The nodes are inserted with their own numbers and linked afterwards. A ends up with four
    // inverse references: Organizes from P, S1 and S2, and HasComponent from P.
    ObjectPointer<Object> p = object(110, "P"), a = object(111, "A"), b = object(112, "B");
    ObjectPointer<Object> s1 = object(113, "Src"), s2 = object(114, "Src");
    const Velquin::INodeId* organizes = Velquin::Statics::ReferenceTypeId_Organizes;
    ASSERT_EQ(Code(p->addReference(organizes, a.get())), 0u);
    ASSERT_EQ(Code(p->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, a.get())), 0u);
    ASSERT_EQ(Code(p->addReference(organizes, b.get())), 0u);
    ASSERT_EQ(Code(s1->addReference(organizes, a.get())), 0u);
    ASSERT_EQ(Code(s2->addReference(organizes, a.get())), 0u);
    // i=33 is HierarchicalReferences, the abstract supertype of Organizes and HasComponent. With
    // subtypes it matches all three references of P, two of which lead to A, and the result still
    // has two nodes. Without subtypes no reference is of exactly this type, so nothing is found.
    const NodeId hierarchical(static_cast<tagEnumNumericNodeId>(33));
    // An empty name means any name in the forward direction but not in the inverse one, where it
    // is compared like every other name. Two rows of the table use the same variable to show the
    // difference.
    const QualifiedName any("", 0), nameB("B", 1), src("Src", 1);
    struct Case {
        const char* what;
        BaseNode* from;
        tagEnumBrowseDirection direction;
        const Velquin::INodeId* type;
        bool subtypes;
        const QualifiedName* name;
        std::set<std::string> found;
    } cases[] = {
        {"forward, one type, any name", p.get(), cForward, organizes, false, &any, {"A", "B"}},
        {"forward over subtypes: each target once", p.get(), cForward, &hierarchical, true, &any, {"A", "B"}},
        {"forward, a null name is any name", p.get(), cForward, organizes, false, nullptr, {"A", "B"}},
        {"forward by name", p.get(), cForward, organizes, false, &nameB, {"B"}},
        {"forward without the subtypes of an abstract type", p.get(), cForward, &hierarchical, false, &any, {}},
        {"inverse: at most one source", a.get(), cInverse, organizes, false, &src, {"Src"}},
        {"inverse: an empty name matches no named source", a.get(), cInverse, organizes, false, &any, {}},
        {"both directions find nothing", p.get(), cBoth, organizes, false, &any, {}},
        {"no reference type finds nothing", p.get(), cForward, nullptr, false, &any, {}},
    };
    // Each row runs through both findNodes and findNode, which must agree: findNode is empty
    // exactly when the list is empty, and otherwise it is the first node of the list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ObjectPointer<BaseNode>> nodes = c.from->findNodes(c.direction, c.type, c.subtypes, c.name);
        EXPECT_EQ(namesOf(nodes), c.found);
        // This check carries the inverse row. S1 and S2 are both named "Src" and both organize A,
        // so two hits would still give the name set {"Src"}, and the size of 1 alone shows that
        // one source was returned.
        EXPECT_EQ(nodes.size(), c.found.size()) << "each node once";
        ObjectPointer<BaseNode> first = c.from->findNode(c.direction, c.type, c.subtypes, c.name);
        EXPECT_EQ(first.get() == nullptr, c.found.empty());
        if (!nodes.empty()) {
            EXPECT_EQ(first.get(), nodes.front().get());
        }
    }
}

// A path is walked one child at a time from the starting node, and its elements are
// "namespace:name" separated by slashes. The first step here uses an Organizes reference and the
// second a HasComponent one, so the walk is not tied to one reference type. The last node must
// also be of the class the method is named for.
TEST_F(ServerNodes, BrowsePathsFindChildrenOfTheirClass) {
    ObjectPointer<Object> p = object(120, "P"), child = object(121, "Child"), leaf = object(122, "Leaf");
    ASSERT_EQ(Code(p->addReference(Velquin::Statics::ReferenceTypeId_Organizes, child.get())), 0u);
    ASSERT_EQ(Code(child->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, leaf.get())), 0u);
    EXPECT_EQ(p->getObject("1:Child/1:Leaf").get(), leaf.get());
    // The same path as a list of qualified names must end at the same node as its text form.
    EXPECT_EQ(p->getObject(std::vector<QualifiedName>{QualifiedName("Child", 1), QualifiedName("Leaf", 1)}).get(),
              leaf.get());
    EXPECT_EQ(p->getObject(QualifiedName("Child", 1)).get(), child.get());
    EXPECT_EQ(p->getVariable("1:Child").get(), nullptr) << "an Object is not a Variable";
    // An empty path finds nothing; it does not stand for the starting node.
    EXPECT_EQ(p->getObject(std::vector<QualifiedName>()).get(), nullptr);
    EXPECT_EQ(p->getObject("1:Missing").get(), nullptr);
    // Cuts the link between child and leaf, after which the first step of the path still works and
    // the second finds nothing.
    EXPECT_EQ(Code(child->removeReferencesTo(leaf.get())), 0u);
    EXPECT_EQ(p->getObject("1:Child/1:Leaf").get(), nullptr);
}

// Covers two kinds of copy: copyAttributeValues writes into a node the caller already has, and
// copyTree makes new nodes and brings the children along.
TEST_F(ServerNodes, CopiesOfAttributesAndTrees) {
    ObjectPointer<Object> source = object(125, "Source"), target = object(126, "Target");
    ASSERT_EQ(Code(source->setDisplayName(LocalizedText("Shown", ""))), 0u);
    // The display name was set on the source after both nodes were made, so finding it on the
    // target proves the direction. The source's NodeId is checked as well, because a copy the
    // wrong way round would have changed it.
    ASSERT_EQ(Code(source->copyAttributeValues(target.get())), 0u);
    EXPECT_EQ(target->getDisplayName()->getText(), "Shown") << "to the target, not from it";
    EXPECT_EQ(source->getNodeId()->toString(), "ns=1;i=125");
    EXPECT_EQ(Code(source->copyAttributeValues(nullptr)), OpcUa_BadInvalidArgument);
    // A new node without NodeId is given one, unlike any other node's.
    ObjectPointer<Object> fresh = Object::create();
    ASSERT_TRUE(fresh->getNodeId()->isNull());
    ASSERT_EQ(Code(source->copyAttributeValues(fresh.get())), 0u);
    EXPECT_FALSE(fresh->getNodeId()->isNull());
    // The generated NodeId has to differ from the source's, since two nodes with one NodeId could
    // not both be in the address space. The browse name, in contrast, is copied as it is.
    EXPECT_NE(fresh->getNodeId()->compare(*source->getNodeId()), 0);
    EXPECT_EQ(fresh->getBrowseName()->getName(), "Source");

    ObjectPointer<Object> child = object(127, "Child");
    ASSERT_EQ(Code(source->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, child.get())), 0u);
    // copyTree hands the new root back through this handle. Browse names stay the same in the
    // copy, so the path "1:Child" that is valid below the source also works below the copy.
    ObjectPointer<BaseNode> copy;
    ASSERT_EQ(Code(source->copyTree(&copy)), 0u);
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(copy->getBrowseName()->getName(), "Source");
    EXPECT_NE(copy->getObject("1:Child").get(), nullptr) << "the subtree came along";
}

// The nodes are linked while neither is in the address space, then insertTree() and removeTree()
// on the parent alone move both. The child is reached through its HasComponent reference.
TEST_F(ServerNodes, TreesGoInAndOutWhole) {
    ObjectPointer<Object> parent = Object::create(), child = Object::create();
    ASSERT_EQ(Code(parent->setNodeId(NodeId(1, 128))), 0u);
    ASSERT_EQ(Code(child->setNodeId(NodeId(1, 129))), 0u);
    ASSERT_EQ(Code(parent->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, child.get())), 0u);
    ASSERT_EQ(Code(parent->insertTree()), 0u);
    EXPECT_EQ(Lookup(NodeId(1, 128)).get(), parent.get());
    EXPECT_EQ(Lookup(NodeId(1, 129)).get(), child.get());
    // The parent is already in the address space with this NodeId, so a second insert is refused
    // and does not replace anything.
    EXPECT_EQ(Code(parent->insert()), OpcUa_BadNodeIdExists);
    ASSERT_EQ(Code(parent->removeTree()), 0u);
    // The handles parent and child are still held here, so an empty look-up shows that the nodes
    // left the address space and not merely that their twins were gone.
    EXPECT_EQ(Lookup(NodeId(1, 128)).get(), nullptr);
    EXPECT_EQ(Lookup(NodeId(1, 129)).get(), nullptr) << "the child went with its parent";
    ObjectPointer<Object> single = object(124, "Single");
    ASSERT_EQ(Code(single->remove()), 0u);
    EXPECT_EQ(Lookup(NodeId(1, 124)).get(), nullptr);
}

/* The NodeVersion property: made once, read and written; the second maker
 * is refused and adds nothing. */
TEST_F(ServerNodes, VersionsAreMadeOnceReadAndWritten) {
    ObjectPointer<Object> made = object(130, "Versioned");
    std::string version;
    EXPECT_FALSE(made->isVersioned());
    // Without the property, reading and writing the version both answer BadInvalidState.
    // setNodeVersion does not create the property; setVersioned has to come first.
    EXPECT_EQ(Code(made->getNodeVersion(version)), OpcUa_BadInvalidState);
    EXPECT_EQ(Code(made->setNodeVersion("x")), OpcUa_BadInvalidState);
    ASSERT_EQ(Code(made->setVersioned("1.0")), 0u);
    EXPECT_TRUE(made->isVersioned());
    ASSERT_EQ(Code(made->getNodeVersion(version)), 0u);
    EXPECT_EQ(version, "1.0");
    // Taken after the first setVersioned, so the property it made is already in the count and one
    // node more would come from the refused call.
    const size_t nodes = nodeCount();
    EXPECT_EQ(Code(made->setVersioned("2.0")), OpcUa_BadInvalidState);
    EXPECT_EQ(nodeCount(), nodes) << "a refused maker adds nothing";
    EXPECT_EQ(Code(made->setNodeVersion("2.0")), 0u);
    ASSERT_EQ(Code(made->getNodeVersion(version)), 0u);
    EXPECT_EQ(version, "2.0");

    // The browse name lies in namespace 0, where the standard defines NodeVersion, whereas the
    // generated NodeId lies in namespace 1, like the node that owns the property.
    ObjectPointer<Variable> property = made->getVariable(std::string("NodeVersion"));
    ASSERT_NE(property.get(), nullptr);
    EXPECT_EQ(property->getBrowseName()->getNamespaceIndex(), 0u);
    EXPECT_EQ(property->getNodeId()->getNamespaceIndex(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(property->getNodeId()->getIdentifierType()), 2u) << "a GUID";
    // Level 1 has just the CurrentRead bit set, yet setNodeVersion changed the value above: the
    // access level does not stop the server's own setter. Starting from 0 makes a getter that
    // writes nothing fail the check.
    unsigned char level = 0;
    QxSVariableGetAccessLevel(property->getCoreHandle(), &level);
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(property->isInstanceOfUaType(Velquin::Statics::VariableTypeId_PropertyType, false));
}

/* A maker whose last step (the HasProperty reference) fails removes the
 * property it inserted: no orphan stays behind holding its NodeId. Here the
 * source node has no NodeId, which the reference refuses. */
TEST_F(ServerNodes, AFailedVersionReferenceLeavesNoOrphanProperty) {
    // The node never gets a NodeId and is not inserted. The property itself can be made and
    // inserted, so the failure comes at the last step, when the clean-up has something to remove.
    ObjectPointer<Object> unnamed = Object::create();
    const size_t nodes = nodeCount();
    // The top bit is set in each OPC UA status of Bad severity, so any bad status passes here.
    // What counts is the unchanged node count that follows.
    EXPECT_TRUE((Code(unnamed->setVersioned("1")) & 0x80000000u) != 0);
    EXPECT_EQ(nodeCount(), nodes);
    EXPECT_FALSE(unnamed->isVersioned());
}

/* Two threads call one property maker on the same node at once, node
 * after node: one makes the property, the other is refused with
 * BadInvalidState, and no node ends with two. */
TEST_F(ServerNodes, APropertyMadeByTwoThreadsAtOnceIsMadeOnce) {
    constexpr unsigned int cNodes = 40;
    // Makes a method node for the two argument rows. init() gets null because a Method has no type
    // definition in OPC UA. The result is wrapped as a BaseNode handle so that all rows of the
    // table can share one function type.
    const auto method = [](unsigned int number) {
        ObjectPointer<Method> made = Method::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("M" + std::to_string(number), 1))), 0u);
        EXPECT_EQ(Code(made->init(nullptr)), 0u);
        return ObjectPointer<BaseNode>(made.get());
    };
    struct Case {
        const char* property;
        std::function<ObjectPointer<BaseNode>(unsigned int number)> node;  // made in the address space
        std::function<tagEnumStatusCode(BaseNode&, const NodeId& propertyId)> make;
    };
    // Each row pairs a way to make a fresh node with the maker under test. setVersioned chooses
    // the NodeId of its property itself, so its row ignores the one passed in; the other makers
    // take it from the caller. The static_casts are valid because a row's make only gets nodes
    // from that row's own factory.
    const Case cases[] = {
        {"NodeVersion",
         [this](unsigned int number) { return ObjectPointer<BaseNode>(object(number, "O" + std::to_string(number)).get()); },
         [](BaseNode& node, const NodeId&) { return node.setVersioned("1"); }},
        {"InputArguments", method,
         [](BaseNode& node, const NodeId& id) { return static_cast<Method&>(node).setInputArguments(&id, {}); }},
        {"OutputArguments", method,
         [](BaseNode& node, const NodeId& id) { return static_cast<Method&>(node).setOutputArguments(&id, {}); }},
        {"ValueAsText",
         [](unsigned int number) {
             ObjectPointer<Variable> made = Variable::create();
             EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
             EXPECT_EQ(Code(made->setBrowseName(QualifiedName("V" + std::to_string(number), 1))), 0u);
             EXPECT_EQ(Code(made->setDataType(NodeId(0, 852))), 0u) << "ServerState, an enumeration";
             EXPECT_EQ(Code(made->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), 0u);
             return ObjectPointer<BaseNode>(made.get());
         },
         [](BaseNode& node, const NodeId& id) { return static_cast<Variable&>(node).provideValueAsText(id); }},
    };
    // Raised by 1000 before each case, so the first case uses 21000. Its nodes take 21000 to 21039
    // and its properties 21500 to 21579, so no NodeId is used twice within a case or between
    // cases.
    unsigned int base = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        base += 1000;
        std::vector<ObjectPointer<BaseNode>> nodes;
        for (unsigned int i = 0; i < cNodes; ++i) nodes.push_back(c.node(base + i));
        // One vector for each thread, so they can append without a lock. The main thread reads
        // both after the joins.
        std::vector<unsigned int> answers[2];
        // Counts arrivals over all nodes and is not reset. At node i a thread waits until the
        // total reaches 2 * (i + 1), that is 2 at the first node and 8 at the fourth. The wait
        // tests for less than and not for equality, because the other thread may already have
        // arrived at the next node.
        std::atomic<unsigned int> arrived{0};
        std::vector<std::thread> threads;
        for (unsigned int t = 0; t < 2; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            // The rest is captured by reference and outlives the threads, which are joined within
            // the same pass.
            threads.emplace_back([&, t] {
                for (unsigned int i = 0; i < cNodes; ++i) {
                    // Both threads at node i before either calls.
                    arrived.fetch_add(1);
                    while (arrived.load() < 2 * (i + 1)) std::this_thread::yield();
                    // The threads offer different property NodeIds: at node 3 of the first case
                    // 21506 and 21507. A refusal therefore comes from the property already being
                    // there and not from a NodeId that is taken.
                    answers[t].push_back(Code(c.make(*nodes[i], NodeId(1, base + 500 + 2 * i + t))));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const QualifiedName name(c.property, 0);
        unsigned int twice = 0;
        for (unsigned int i = 0; i < cNodes; ++i) {
            // A set, because either thread may win. Two successes would give {0} and two refusals
            // just the error code, and both differ from the expected pair.
            const std::set<unsigned int> pair{answers[0][i], answers[1][i]};
            EXPECT_EQ(pair, (std::set<unsigned int>{0u, OpcUa_BadInvalidState})) << "node " << i;
            // The answers alone could look right while both properties were added, so the
            // references are counted too. The counter also catches a node with no property at all.
            if (nodes[i]->findNodes(cForward, Velquin::Statics::ReferenceTypeId_HasProperty, false, &name).size() != 1)
                ++twice;
        }
        EXPECT_EQ(twice, 0u) << "nodes without exactly one " << c.property;
    }
}

// defineTranslation finds its node by NodeId and adds a text for one locale. The table goes
// through the attribute ids 4 (DisplayName), 5 (Description), 6 (WriteMask) and 13 (Value), and
// afterwards the nodes are read to see what really changed.
TEST_F(ServerNodes, TranslationsReachLocalizedAttributesOnly) {
    ObjectPointer<Object> made = object(140, "Translated");
    ASSERT_EQ(Code(made->setDisplayName(LocalizedText("Door", "en"))), 0u);
    ASSERT_EQ(Code(made->setWriteMask(0x40u)), 0u);
    // This type is inserted without a value, so that the Value row can show what a translation
    // does to an attribute that is still empty.
    ObjectPointer<VariableType> type = VariableType::create();
    ASSERT_EQ(Code(type->setNodeId(NodeId(1, 141))), 0u);
    ASSERT_EQ(Code(type->setBrowseName(QualifiedName("TranslatedType", 1))), 0u);
    ASSERT_EQ(Code(type->insert()), 0u);
    struct Case {
        const char* what;
        NodeId node;
        unsigned int attribute;
        unsigned int status;
    } cases[] = {
        {"DisplayName", NodeId(1, 140), 4, OpcUa_Good},
        {"Description", NodeId(1, 140), 5, OpcUa_Good},
        {"Value of an Object", NodeId(1, 140), 13, OpcUa_BadInvalidArgument},
        {"WriteMask: nothing to translate", NodeId(1, 140), 6, OpcUa_Good},
        {"Value of a VariableType without value", NodeId(1, 141), 13, OpcUa_Good},
        {"unknown node", NodeId(1, 149), 4, OpcUa_BadNodeIdUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Code(BaseNode::defineTranslation(c.node, Attribute(c.attribute), "Tür", "de")), c.status);
    }
    // The display name had an English text before, so it must now hold both. The description had
    // none, so the new text is all it shows. Sets are compared because the order of the
    // translations is not part of the check.
    std::vector<std::string> texts, locales;
    made->getDisplayName()->getAllTranslations(texts, locales);
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), (std::set<std::string>{"Door", "Tür"}));
    EXPECT_EQ(made->getDescription()->getText(), "Tür");
    EXPECT_EQ(made->getWriteMask(), 0x40u) << "attribute 6 changed nothing";
    LocalizedText value = type->getDataValue()->getValue()->getLocalizedText();
    EXPECT_EQ(value.getText(), "Tür") << "a value of no type starts an empty text";
    // A value that is not a LocalizedText is refused.
    DataValue number;
    // The number replaces the text that the table left in the value, so the same call on the same
    // attribute that was Good above is now refused.
    number.getValue()->setInt32(5);
    ASSERT_EQ(Code(type->setDataValue(&number)), 0u);
    EXPECT_EQ(Code(BaseNode::defineTranslation(NodeId(1, 141), Attribute(13), "x", "de")),
              OpcUa_BadInvalidArgument);
}

// ---------------------------------------------------------------- default request handling

// A core request with its twin, made as the core makes them for a service call.
template <class Twin>
ObjectPointer<Twin> Request(void* (*construct)(void*, bool)) {
    // construct is the C constructor of the request type. The handle takes its reference before
    // the first one is released, as in Lookup. It is empty when the twin is not of the class asked
    // for, and the callers check for that.
    void* core = construct(nullptr, true);
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, true));
    ObjectPointer<Twin> held(dynamic_cast<Twin*>(twin));
    if (twin != nullptr) twin->release();
    return held;
}

// The return value of the default handler and the outcome of the read are separate. The handler
// answers Good even for an attribute the node does not have, and the error travels in the status
// of the request's DataValue. Attribute 13 (Value) does not exist on an Object, and 99 is no
// attribute at all.
TEST_F(ServerNodes, TheDefaultReadPutsAMissingAttributeIntoTheResult) {
    ObjectPointer<Object> made = object(150, "Read");
    ASSERT_EQ(Code(made->setDisplayName(LocalizedText("Read", ""))), 0u);
    struct Case {
        unsigned int attribute;
        unsigned int status;
    } cases[] = {{4, OpcUa_Good}, {13, OpcUa_BadAttributeIdInvalid}, {99, OpcUa_BadAttributeIdInvalid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        ObjectPointer<ReadRequest> request = Request<ReadRequest>(QxSReadRequest_Internal_Construct);
        ASSERT_NE(request.get(), nullptr);
        // Bound to the value id inside the request, so setting the attribute id changes the
        // request itself and not a copy. The result is read in the same way after the call.
        Velquin::InnerReadValueId item;
        item.initInner(QxSReadRequestGetValueIdHandle(request->getCoreHandle()));
        item.setAttributeId(Attribute(c.attribute));
        EXPECT_EQ(Code(made->handleReadRequest(nullptr, request.get())), 0u) << "always Good";
        Velquin::InnerDataValue result;
        result.initInner(QxSReadRequestGetDataValueHandle(request->getCoreHandle()));
        EXPECT_EQ(Code(result.getStatusCode()), c.status);
        if (c.status == OpcUa_Good) {
            EXPECT_EQ(result.getValue()->getLocalizedText().getText(), "Read");
        }
    }
}

TEST_F(ServerNodes, TheDefaultWriteMergesIndexRangesAndRefusesMissingAttributesFirst) {
    ObjectPointer<VariableType> type = VariableType::create();
    ASSERT_EQ(Code(type->setNodeId(NodeId(1, 160))), 0u);
    ASSERT_EQ(Code(type->insert()), 0u);
    // All bits are set so that the mask forbids nothing. The refusal of NodeClass then comes from
    // the attribute itself.
    ASSERT_EQ(Code(type->setWriteMask(0xFFFFFFFFu)), 0u);
    DataValue initial;
    initial.getValue()->setInt32Array(std::vector<int>{1, 2, 3});
    ASSERT_EQ(Code(type->setDataValue(&initial)), 0u);
    // The rows run in order on one node, and each starts from the value the previous one left.
    // Range "1" puts 9 at index 1 of {1, 2, 3}, which gives {1, 9, 3}; the two refused writes
    // leave that alone; the last row has no range and replaces the whole array with {9}.
    // Reordering the rows would break the expected values.
    struct Case {
        const char* what;
        unsigned int attribute;
        const char* range;
        unsigned int status;
        std::vector<int> after;
    } cases[] = {
        {"a range merges into the current value", 13, "1", OpcUa_Good, {1, 9, 3}},
        {"a missing attribute before its range", 99, "1", OpcUa_BadAttributeIdInvalid, {1, 9, 3}},
        {"NodeClass is not writable", 2, "", OpcUa_BadNotWritable, {1, 9, 3}},
        {"no range replaces the value", 13, "", OpcUa_Good, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPointer<WriteRequest> request = Request<WriteRequest>(QxSWriteRequest_Internal_Construct);
        ASSERT_NE(request.get(), nullptr);
        Velquin::InnerWriteValue item;
        item.initInner(QxSWriteRequestGetWriteValueHandle(request->getCoreHandle()));
        item.setAttributeId(Attribute(c.attribute));
        if (*c.range != '\0') {
            ASSERT_EQ(Code(item.setIndexRange(Velquin::NumericRange(c.range))), 0u);
        }
        DataValue written;
        // NodeClass is an enumeration and is carried as an Int32, so the value written has a
        // fitting type and cannot be the reason for the refusal.
        if (c.attribute == 2) {
            written.getValue()->setInt32(1);
        } else {
            written.getValue()->setInt32Array(std::vector<int>{9});
        }
        ASSERT_EQ(Code(item.setValue(&written)), 0u);
        EXPECT_EQ(Code(type->handleWriteRequest(nullptr, request.get())), 0u) << "always Good";
        // Starts from a number that none of the rows expects, so a status the getter does not fill
        // in fails the check, also in the rows that expect Good.
        unsigned int status = 0x12345678u;
        QxSWriteRequestGetStatusCode(request->getCoreHandle(), &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(type->getDataValue()->getValue()->getInt32Array(), c.after);
    }
}

// As with the default Read, the handler returns Good and the outcome is in the request. GoodNoData
// is a good status other than 0, so the zero that status starts with cannot pass for it. A missing
// request leaves nowhere to put an outcome, so that is the case where the return value carries the
// error.
TEST_F(ServerNodes, AnObjectAnswersEventHistoryWithNoData) {
    ObjectPointer<Object> made = object(155, "NoHistory");
    KwCmnPointer<QxServerHistoryReadEventRequest> core(new QxServerHistoryReadEventRequest(nullptr));
    // The cast to ApiObject comes before the conversion to void*. Through a void* the compiler can
    // no longer adjust the address for a base class, so the pointer has to be the right one
    // beforehand.
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core.get()), false));
    ObjectPointer<HistoryReadEventRequest> request(dynamic_cast<HistoryReadEventRequest*>(twin));
    twin->release();
    ASSERT_NE(request.get(), nullptr);
    EXPECT_EQ(Code(made->handleHistoryReadEventRequest(nullptr, request.get())), 0u);
    uint32_t status = 0;
    ASSERT_EQ(QxSHistoryReadEventRequestGetStatusCode(request->getCoreHandle(), &status), 0u);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_GoodNoData));
    EXPECT_EQ(Code(made->handleHistoryReadEventRequest(nullptr, nullptr)), OpcUa_BadInvalidArgument);
}

// ---------------------------------------------------------------- type and view nodes

TEST_F(ServerNodes, TypeAndViewAttributesRoundTrip) {
    // None of these nodes is inserted, so the attributes must work on a node outside the address
    // space too. In this test the local named object hides the fixture's helper of the same name.
    ObjectPointer<Object> object = Object::create();
    ObjectPointer<ObjectType> objectType = ObjectType::create();
    ObjectPointer<DataType> dataType = DataType::create();
    ObjectPointer<ReferenceType> referenceType = ReferenceType::create();
    ObjectPointer<VariableType> variableType = VariableType::create();
    ObjectPointer<View> view = View::create();
    // 5 sets two separate bits (1 and 4), so an accessor that kept just the lowest bit would be
    // noticed.
    EXPECT_EQ(Code(object->setEventNotifier(5)), 0u);
    EXPECT_EQ(object->getEventNotifier(), 5u);
    EXPECT_EQ(Code(view->setEventNotifier(1)), 0u);
    EXPECT_EQ(view->getEventNotifier(), 1u);
    EXPECT_EQ(Code(view->setContainsNoLoops(true)), 0u);
    EXPECT_TRUE(view->getContainsNoLoops());
    // Both values are needed: a setter that did nothing would still pass for the one that happens
    // to be the default.
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(Code(objectType->setIsAbstract(flag)), 0u);
        EXPECT_EQ(objectType->getIsAbstract(), flag);
        EXPECT_EQ(Code(dataType->setIsAbstract(flag)), 0u);
        EXPECT_EQ(dataType->getIsAbstract(), flag);
        EXPECT_EQ(Code(referenceType->setIsAbstract(flag)), 0u);
        EXPECT_EQ(referenceType->getIsAbstract(), flag);
        EXPECT_EQ(Code(referenceType->setIsSymmetric(flag)), 0u);
        EXPECT_EQ(referenceType->getIsSymmetric(), flag);
        EXPECT_EQ(Code(variableType->setIsAbstract(flag)), 0u);
        EXPECT_EQ(variableType->getIsAbstract(), flag);
    }
    EXPECT_EQ(Code(variableType->setValueRank(2)), 0u);
    EXPECT_EQ(variableType->getValueRank(), 2);
    // Node classes are single bits in OPC UA, hence the doubling from 8 to 128. Variable (2) and
    // Method (4) are not among the nodes made here.
    const struct {
        BaseNode* node;
        unsigned int nodeClass;
    } classes[] = {{object.get(), 1}, {objectType.get(), 8}, {variableType.get(), 16},
                   {referenceType.get(), 32}, {dataType.get(), 64}, {view.get(), 128}};
    for (const auto& c : classes) EXPECT_EQ(static_cast<unsigned int>(c.node->getNodeClass()), c.nodeClass);
}

TEST_F(ServerNodes, ASymmetricConcreteReferenceTypeShowsItsDisplayNameAsInverseName) {
    // The core node is built through the C interface so that symmetry, abstractness and display
    // name are all set before a twin exists. ReferenceType::create() would give the twin first.
    void* core = QxSReferenceType_Internal_Construct(nullptr, true);
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(QxSReferenceTypeSetIsSymmetric(core, true), 0u);
    ASSERT_EQ(QxSReferenceTypeSetIsAbstract(core, false), 0u);
    LocalizedText shown("Touches", "");
    ASSERT_EQ(QxSBaseNodeSetDisplayName(core, static_cast<const LocalizedTextStruct*>(shown.getInternHandle())), 0u);
    // The twin is built after the type became symmetric; the core reference goes to its registration.
    Velquin::Base* made = static_cast<Velquin::Base*>(QxGetApiHandle(core, true));
    ObjectPointer<ReferenceType> twin(dynamic_cast<ReferenceType*>(made));
    made->release();
    ASSERT_NE(twin.get(), nullptr);
    // No inverse name was set. A symmetric reference reads the same from both ends, so the display
    // name stands in for it.
    ASSERT_NE(twin->getInverseName(), nullptr);
    EXPECT_EQ(twin->getInverseName()->getText(), "Touches");
    EXPECT_EQ(Code(twin->setInverseName(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(twin->getInverseName()->getText(), "Touches");

    // The counterpart: on a type that was not made symmetric, the inverse name is a text of its
    // own that can be set and read back.
    ObjectPointer<ReferenceType> plain = ReferenceType::create();
    ASSERT_EQ(Code(plain->setInverseName(LocalizedText("IsTouchedBy", ""))), 0u);
    EXPECT_EQ(plain->getInverseName()->getText(), "IsTouchedBy");
}

// i=6 is Int32. A NodeId that is not a data type, here that of an object type, is refused with
// BadDataTypeIdUnknown, and the earlier data type stays. An empty list of dimensions is valid
// input and clears the ones set before.
TEST_F(ServerNodes, VariableTypeDataTypeAndArrayDimensions) {
    ObjectPointer<VariableType> type = VariableType::create();
    ASSERT_EQ(Code(type->setDataType(NodeId(static_cast<tagEnumNumericNodeId>(6)))), 0u);
    EXPECT_EQ(type->getDataType()->toString(), "i=6");
    EXPECT_EQ(Code(type->setDataType(Velquin::Statics::ObjectTypeId_BaseObjectType)), OpcUa_BadDataTypeIdUnknown);
    EXPECT_EQ(type->getDataType()->toString(), "i=6") << "unchanged";
    EXPECT_EQ(Code(type->setDataType(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(type->setDataValue(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(type->setArrayDimensions({2, 3})), 0u);
    EXPECT_EQ(type->getArrayDimensions(), (std::vector<unsigned int>{2, 3}));
    EXPECT_EQ(Code(type->setArrayDimensions({})), 0u);
    EXPECT_TRUE(type->getArrayDimensions().empty());
}

TEST_F(ServerNodes, BaseTypesAndTheReferenceIterator) {
    ObjectPointer<BaseNode> folderType = Lookup(NodeId(static_cast<tagEnumNumericNodeId>(61)));
    // A borrowed pointer: folderType holds the reference and has to stay alive as long as folder
    // is used.
    ObjectType* folder = dynamic_cast<ObjectType*>(folderType.get());
    ASSERT_NE(folder, nullptr);
    // FolderType (i=61) lies directly below BaseObjectType (i=58), the top of the object types,
    // where the walk upwards ends with an empty handle.
    ObjectPointer<ObjectType> base = folder->getBaseType();
    ASSERT_NE(base.get(), nullptr);
    EXPECT_EQ(base->getNodeId()->toString(), "i=58");
    EXPECT_EQ(base->getBaseType().get(), nullptr) << "BaseObjectType has no supertype";

    ObjectPointer<Object> p = object(170, "P"), a = object(171, "A"), b = object(172, "B");
    ASSERT_EQ(Code(p->addReference(Velquin::Statics::ReferenceTypeId_Organizes, a.get())), 0u);
    ASSERT_EQ(Code(p->addReference(Velquin::Statics::ReferenceTypeId_Organizes, b.get())), 0u);
    ObjectPointer<ReferenceIterator> it =
        p->getReferenceIterator(cForward, Velquin::Statics::ReferenceTypeId_Organizes, false);
    ASSERT_NE(it.get(), nullptr);
    std::set<std::string> targets;
    // The iterator starts on the first reference, so isEnd() is asked before each description is
    // read. This also covers a node without matching references, where the loop body would not
    // run.
    for (; !it->isEnd(); it->moveNext()) targets.insert(it->getReferenceDescription()->getBrowseName()->getName());
    EXPECT_EQ(targets, (std::set<std::string>{"A", "B"}));
}

/* Look-ups race the last release of a node's twin: each gets the live twin
 * or has a new one made, never one being destroyed (the sanitizers see a use
 * after free or a race otherwise). */
TEST_F(ServerNodes, LookupsRacingTheLastReleaseOfANodeTwin) {
    void* core = nullptr;
    {
        // Inserted without references and released at the end of the block, so the threads start
        // with a node that has no twin and at least one of them has to have it made.
        ObjectPointer<Object> made = Object::create();
        ASSERT_EQ(Code(made->setNodeId(NodeId(1, 180))), 0u);
        ASSERT_EQ(Code(made->setBrowseName(QualifiedName("Raced", 1))), 0u);
        ASSERT_EQ(Code(made->insert()), 0u);
        core = made->getCoreHandle();
    }
    // Holds the threads back until all three exist; otherwise the first could finish its look-ups
    // before the last one starts.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            // Each pass drops its handle at the end of the body. If no other thread holds the twin
            // at that moment, this is the last release, and it can meet a look-up in another
            // thread. Three threads make 900 look-ups in all.
            for (int i = 0; i < 300; ++i) {
                ObjectPointer<BaseNode> twin = Lookup(NodeId(1, 180));
                ASSERT_NE(twin.get(), nullptr);
                // The twin may be a different one on each pass, but the core node behind it stays
                // the same.
                EXPECT_EQ(twin->getCoreHandle(), core);
                EXPECT_EQ(twin->getBrowseName()->getName(), "Raced");
            }
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    // Only the lower bound is certain: the first look-up needs a new twin, and how many follow
    // depends on how often the last release happens in between.
    EXPECT_GE(m_creator.objects, 1);
}


/* A structure description attached to a data type of the application's
 * namespace, built into a registered dictionary: once; the second is
 * refused. */
TEST_F(ServerNodes, ADataTypeTakesOneDescription) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    // In namespace 0, 22 is Structure and 45 is HasSubtype. The ids in namespace 1 belong to this
    // test, and none stays a null NodeId.
    const NodeId structure(0, 22), hasSubtype(0, 45), pointId(1, 600), dictionaryId(1, 601), descriptionId(1, 602),
        encodingId(1, 603), none;
    ObjectPointer<DataType> point = DataType::create();
    ASSERT_EQ(Code(point->setNodeId(pointId)), 0u);
    ASSERT_EQ(Code(point->setBrowseName(QualifiedName("Point", 1))), 0u);
    ASSERT_EQ(Code(point->insert()), 0u);
    // Makes Point a subtype of Structure, the base of the structured data types in OPC UA. It has
    // to be inserted first, so that the reference joins two nodes of the address space.
    ASSERT_EQ(Code(root->getDataType(&structure)->addReference(&hasSubtype, point.get())), 0u);
    KwCmnPointer<QxServerDictionaryVariable> dictionary(new QxServerDictionaryVariable());
    // The same NodeId as dictionaryId. The dictionary is registered under it before a description
    // is attached, because setDataTypeDescription is given just the id and not the object.
    dictionary->m_nodeId.setNumeric_API(1, 601);
    ASSERT_EQ(static_cast<unsigned int>(dictionary->registerDictionary_API()), 0u);

    // One field: X, of type Int32 (i=6) and length 1.
    ObjectPointer<Velquin::FieldDescription> x = Velquin::FieldDescription::create();
    ASSERT_EQ(Code(x->setName("X")), 0u);
    ASSERT_EQ(Code(x->setType(NodeId(0, 6))), 0u);
    ASSERT_EQ(Code(x->setLength(1)), 0u);
    ObjectPointer<Velquin::StructuredDataTypeDescription> description =
        Velquin::StructuredDataTypeDescription::create();
    ASSERT_EQ(Code(description->setFields({x})), 0u);
    EXPECT_EQ(point->getDataTypeDescription().get(), nullptr);
    ASSERT_EQ(Code(point->setDataTypeDescription(description, descriptionId, encodingId, dictionaryId, none)), 0u);
    // Core handles are compared because that is where identity lies. The type and the root must
    // both lead to the one description that was attached, whichever twin they return.
    EXPECT_EQ(point->getDataTypeDescription()->getCoreHandle(), description->getCoreHandle());
    EXPECT_EQ(root->getDataTypeDescription(pointId)->getCoreHandle(), description->getCoreHandle());
    // The arguments are the same as in the successful call, so the refusal is due to the
    // description already attached.
    EXPECT_EQ(Code(point->setDataTypeDescription(description, descriptionId, encodingId, dictionaryId, none)),
              OpcUa_BadInvalidState);
    EXPECT_EQ(Code(point->removeDataTypeDescription()), 0u);
}

// ---------------------------------------------------------------- the address space root

TEST_F(ServerNodes, TheRootMakesTheClassOfTheNearestStandardType) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ASSERT_NE(root.get(), nullptr);
    // 2782 is ConditionType, 2915 is AlarmConditionType and 45 is HasSubtype.
    const NodeId conditionTypeId(0, 2782), alarmTypeId(0, 2915), hasSubtype(0, 45);
    ObjectPointer<ObjectType> condition = root->getObjectType(&conditionTypeId);
    ObjectPointer<ObjectType> alarm = root->getObjectType(&alarmTypeId);
    ObjectPointer<ObjectType> folder = root->getObjectType(Velquin::Statics::ObjectTypeId_FolderType);
    ASSERT_NE(condition.get(), nullptr);
    ASSERT_NE(alarm.get(), nullptr);
    ASSERT_NE(folder.get(), nullptr);
    // A user type below AlarmConditionType.
    ObjectPointer<ObjectType> mine = ObjectType::create();
    ASSERT_EQ(Code(mine->setNodeId(NodeId(1, 190))), 0u);
    ASSERT_EQ(Code(mine->setBrowseName(QualifiedName("MyAlarmType", 1))), 0u);
    ASSERT_EQ(Code(mine->insert()), 0u);
    ASSERT_EQ(Code(alarm->addReference(&hasSubtype, mine.get())), 0u);
    ObjectPointer<Object> made;
    EXPECT_EQ(Code(root->createObjectInstance(condition.get(), made)), 0u);
    EXPECT_NE(dynamic_cast<Condition*>(made.get()), nullptr);
    EXPECT_EQ(Code(root->createObjectInstance(mine.get(), made)), 0u);
    EXPECT_NE(dynamic_cast<AlarmCondition*>(made.get()), nullptr);
    // FolderType has no class registered for it or above it, so there is nothing to make. made
    // still holds the alarm from the previous call and must come back empty, so that a caller does
    // not take the old object for the result.
    EXPECT_EQ(Code(root->createObjectInstance(folder.get(), made)), OpcUa_BadInternalError);
    EXPECT_EQ(made.get(), nullptr);
    // Returns the handle directly, so the same failure shows as an empty handle without a status.
    EXPECT_EQ(root->createObject(folder.get()).get(), nullptr);
    EXPECT_EQ(Code(root->createObjectInstance(nullptr, made)), OpcUa_BadInvalidArgument);
}

TEST_F(ServerNodes, TheRootFindsNodesOfTheirClass) {
    ObjectPointer<const AddressSpaceRoot> root = AddressSpaceRoot::constInstance();
    ASSERT_NE(root.get(), nullptr);
    // In namespace 0, 85 is the Objects folder, 2267 the ServiceLevel variable of the server and
    // 12 the String data type.
    const NodeId objects(0, 85), serviceLevel(0, 2267), stringType(0, 12);
    EXPECT_EQ(root->getObjectsFolder()->getNodeId()->toString(), "i=85");
    EXPECT_EQ(root->getServerObject()->getNodeId()->toString(), "i=2253");
    EXPECT_EQ(root->getRoot()->getNodeId()->toString(), "i=84");
    EXPECT_NE(root->getObject(&objects).get(), nullptr);
    // The node exists but is an Object. A getter for a class answers with an empty handle in that
    // case, just as for an unknown NodeId, so callers must check before using the result.
    EXPECT_EQ(root->getVariable(&objects).get(), nullptr) << "not a Variable";
    EXPECT_NE(root->getVariable(&serviceLevel).get(), nullptr);
    EXPECT_NE(root->getNode(&serviceLevel).get(), nullptr);
    const NodeId missing(1, 999999);
    EXPECT_EQ(root->getNode(&missing).get(), nullptr);
    EXPECT_NE(root->getReferenceType(Velquin::Statics::ReferenceTypeId_Organizes).get(), nullptr);
    EXPECT_NE(root->getDataType(&stringType).get(), nullptr);
    EXPECT_NE(root->getVariableType(Velquin::Statics::VariableTypeId_PropertyType).get(), nullptr);
}

TEST_F(ServerNodes, TheRootKeepsNamespacesAndTheLibrarysOwn) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    unsigned short index = 0;
    // The index is given out by the call, and the text is looked up under it instead of under a
    // fixed number. The library's own namespace is treated the same way below.
    ASSERT_EQ(Code(root->addNamespace("urn:ostrik:test:extra", &index)), 0u);
    ObjectPointer<Velquin::StringTable> namespaces = root->getNamespaces();
    ASSERT_NE(namespaces.get(), nullptr);
    std::string text;
    ASSERT_EQ(Code(namespaces->getEntry(index, text)), 0u);
    EXPECT_EQ(text, "urn:ostrik:test:extra");
    unsigned short own = 0;
    ASSERT_EQ(Code(root->getOstrikNamespaceIndex(&own)), 0u);
    ASSERT_EQ(Code(root->getNamespaces()->getEntry(own, text)), 0u);
    EXPECT_EQ(text, "urn:ostrik:ua:library");
    EXPECT_NE(root->getServerUris().get(), nullptr);
    EXPECT_EQ(Code(root->endModelChange(nullptr, 100)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Code(root->endSemanticsChange(nullptr, 100)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(root->importNodes("any.xml"), 11u) << "no such file";
    // The three outputs are filled beforehand on purpose. A failed import has to empty them, or a
    // caller could take old extensions, version or date for those of the file.
    std::vector<Velquin::ByteString> extensions(1);
    std::string version = "old";
    Velquin::DateTime lastModified = Velquin::DateTime::getUtcNow();
    EXPECT_EQ(root->importNodes("any.xml", static_cast<tagEnumApiObjectCreation>(1), extensions, version,
                                lastModified),
              11u);
    EXPECT_TRUE(extensions.empty());
    EXPECT_TRUE(version.empty());
    EXPECT_TRUE(lastModified.isNull());
    EXPECT_EQ(root->exportNodes({}, "out.xml"), 3u) << "no namespace to export";
    ObjectPointer<Object> named = Object::create();
    // Identifier type 2 is a GUID, so the root makes up the value and no number has to be passed.
    // The new NodeId is written to the node itself, which is not in the address space.
    ASSERT_EQ(Code(root->createNodeId(named.get(), static_cast<tagEnumIdentifierType>(2), 1)), 0u);
    EXPECT_EQ(named->getNodeId()->getNamespaceIndex(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(named->getNodeId()->getIdentifierType()), 2u);
    EXPECT_EQ(Code(root->createNodeId(static_cast<BaseNode*>(nullptr), static_cast<tagEnumIdentifierType>(0), 1)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(root->disableModeling(), 5u) << "modeling is not enabled";
}

TEST_F(ServerNodes, TheRootDefinesTheTwoStateTexts) {
    // initialize() ran the root's defineTranslations.
    const struct {
        unsigned int node;
        const char* text;
    } texts[] = {{9101, "Unacknowledged"}, {9100, "Acknowledged"}, {11111, "False"}, {11110, "True"}};
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const auto& t : texts) {
        SCOPED_TRACE(t.node);
        DataValue value;
        const NodeId id(0, t.node);
        ObjectPointer<BaseNode> node = root->getNode(&id);
        ASSERT_NE(node.get(), nullptr);
        // Reads attribute 13 (Value) through the node, so the check covers what is stored in the
        // address space after start-up and not just the return value of defineTranslations.
        ASSERT_EQ(Code(node->getAttribute(Attribute(13), &value)), 0u);
        EXPECT_EQ(value.getValue()->getLocalizedText().getText(), t.text);
    }
    // initialize() has already run it once, so a further run must cope with texts that are there.
    EXPECT_EQ(Code(root->defineTranslations()), 0u) << "again: the same texts";
}

// The service level is a Byte in OPC UA, so the value has to be stored with built-in type 3. A
// larger integer type holding 200 would look right as a number and still be of the wrong type for
// the variable.
TEST_F(ServerNodes, SetServiceLevelWritesAByte) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ASSERT_EQ(Code(root->setServiceLevel(200)), 0u);
    DataValue value;
    const NodeId level(0, 2267);
    ASSERT_EQ(Code(root->getNode(&level)->getAttribute(Attribute(13), &value)), 0u);
    EXPECT_EQ(static_cast<unsigned int>(value.getValue()->getDataType()), 3u) << "Byte";
    EXPECT_EQ(value.getValue()->getUInt8(), 200u);
}

/* Many values at once: unequal vectors and null entries are refused before
 * anything is written. */
TEST_F(ServerNodes, SetVariableDataValuesRefusesUnequalAndNullEntries) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    const NodeId level(0, 2267);
    DataValue ten, twenty;
    ten.getValue()->setUInt8(10);
    twenty.getValue()->setUInt8(20);
    // Begins with one entry so that the refused call can be seen to clear it; results of an
    // earlier call must not be taken for new ones.
    std::vector<tagEnumStatusCode> results{static_cast<tagEnumStatusCode>(1)};
    // One node and no value. The vector types are written out so that the call is bound to the
    // form taking NodeIds; a later call uses the one taking Variables.
    EXPECT_EQ(Code(root->setVariableDataValues(std::vector<const Velquin::INodeId*>{&level},
                                               std::vector<const Velquin::IDataValue*>{}, &results)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(results.empty());
    // The valid call gives one status for each entry and leaves 10 in the variable, the value the
    // last check relies on.
    ASSERT_EQ(Code(root->setVariableDataValues(std::vector<const Velquin::INodeId*>{&level},
                                               std::vector<const Velquin::IDataValue*>{&ten}, &results)),
              0u);
    EXPECT_EQ(results, (std::vector<tagEnumStatusCode>{static_cast<tagEnumStatusCode>(0)}));
    // The first entry is valid and the second is not. If entries were written as they are checked,
    // 20 would already be stored when the null is found.
    EXPECT_EQ(Code(root->setVariableDataValues(std::vector<const Velquin::INodeId*>{&level, &level},
                                               std::vector<const Velquin::IDataValue*>{&twenty, nullptr}, &results)),
              OpcUa_BadInvalidArgument);
    ObjectPointer<Variable> variable = root->getVariable(&level);
    // The same rule for the form taking Variables, this time with a null target. Passing null for
    // the results is allowed for callers that do not need them.
    EXPECT_EQ(Code(root->setVariableDataValues(std::vector<Variable*>{variable.get(), nullptr},
                                               std::vector<const Velquin::IDataValue*>{&twenty, &twenty}, nullptr)),
              OpcUa_BadInvalidArgument);
    DataValue value;
    ASSERT_EQ(Code(variable->getAttribute(Attribute(13), &value)), 0u);
    EXPECT_EQ(value.getValue()->getUInt8(), 10u) << "nothing written";
}

}  // namespace servernodes_test
