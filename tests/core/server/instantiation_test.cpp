/*
 * Builds a small type model in an in-memory address space, creates instances from it with
 * init_API, and checks which members appear, under which references and NodeIds, and what happens
 * when a step fails. The Instantiation fixture adds the types and a NodeId manager to m_root, and
 * each test then builds its own nodes in namespace 3. Validation extends that fixture with an
 * error callback that stores its reports in a global vector, so a test can compare an instance
 * with its type. Order matters throughout: children that are to be kept are linked before
 * init_API, and the callback is removed before the base teardown.
 */
#include <gtest/gtest.h>

#include <string>

#include "address_space_fixture.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "utils/log_capture.h"

namespace instantiation_test {

namespace {

/* Types of namespace 2 over a few namespace-0 ones:
 *   BaseObjectType (58) <- T1 (2;1000) <- T2 (2;2000); ConditionType (2782) <- MyCondition (2;1100)
 * T1 declares Mand (Mandatory), Opt (Optional property), NoRule, Placeholder
 * (an OptionalPlaceholder rule), Meth (a method), Alarm (typed MyCondition),
 * Self (Optional, typed T1 itself) and Ordered (Mandatory over
 * HasOrderedComponent); T2 declares Mand again. */
class Instantiation : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // The rule nodes must exist before the first declaration, because the declarations below
        // link to whatever find(0, rule) returns. In the OPC UA standard 78 is Mandatory, 80
        // Optional and 11508 OptionalPlaceholder.
        for (unsigned int rule : {78u, 80u, 11508u}) node0(QxNodeClass::Object, rule);
        m_baseObjectType = objectType(0, 58, "BaseObjectType", nullptr);
        KwCmnPointer<QxServerVariableType> bdvt(new QxServerVariableType());
        bdvt->m_nodeId.setNumeric_API(0, 63);
        ASSERT_EQ(code(m_root->addNode(bdvt.get())), OpcUa_Good);
        // The local handle ends with SetUp, so m_keep holds the node until TearDown. The helpers
        // below do the same for the nodes they create.
        m_keep.push_back(bdvt.get());
        KwCmnPointer<QxServerBaseNode> conditionType = objectType(0, 2782, "ConditionType", m_baseObjectType.get());
        KwCmnPointer<QxServerBaseNode> myCondition = objectType(2, 1100, "MyCondition", conditionType.get());
        m_t1 = objectType(2, 1000, "T1", m_baseObjectType.get());
        m_t2 = objectType(2, 2000, "T2", m_t1.get());

        // The arguments read as reference type, type definition, rule: Mand hangs under T1 by
        // HasComponent (47), has type BaseObjectType (58) and rule Mandatory (78).
        declareObject(m_t1.get(), 1001, "Mand", 47, 58, 78);
        // declareObject creates only Objects, so this Variable is wired by hand: 40 is its type
        // definition, 37 its modelling rule and 46 the HasProperty reference from T1.
        KwCmnPointer<QxServerVariable> opt(new QxServerVariable());
        name(opt.get(), 2, 1002, "Opt");
        ASSERT_EQ(code(m_root->addNode(opt.get())), OpcUa_Good);
        ASSERT_EQ(link(opt.get(), 40, bdvt.get()), OpcUa_Good);
        ASSERT_EQ(link(opt.get(), 37, find(0, 80).get()), OpcUa_Good);
        ASSERT_EQ(link(m_t1.get(), 46, opt.get()), OpcUa_Good);
        m_keep.push_back(opt.get());
        // Rule 0 makes declareObject skip the 37 reference, so this declaration exists under T1
        // without saying whether an instance needs it.
        declareObject(m_t1.get(), 1003, "NoRule", 47, 58, 0);
        declareObject(m_t1.get(), 1004, "Placeholder", 47, 58, 11508);
        m_method = new QxServerMethod();
        name(m_method.get(), 2, 1005, "Meth");
        ASSERT_EQ(code(m_root->addNode(m_method.get())), OpcUa_Good);
        ASSERT_EQ(link(m_method.get(), 37, find(0, 78).get()), OpcUa_Good);
        ASSERT_EQ(link(m_t1.get(), 47, m_method.get()), OpcUa_Good);
        // Type number 0 selects the node passed last. This is needed here and for Self, because
        // declareObject looks numbers up in namespace 0 only, while MyCondition and T1 live in
        // namespace 2.
        declareObject(m_t1.get(), 1006, "Alarm", 47, 0, 78, myCondition.get());
        declareObject(m_t1.get(), 1007, "Self", 47, 0, 80, m_t1.get());
        declareObject(m_t1.get(), 1008, "Ordered", 49, 58, 78);
        KwCmnPointer<QxServerBaseNode> mand2 = declareObject(m_t2.get(), 2001, "Mand", 47, 58, 78);
        // Both Mand declarations share the browse name 2:Mand, so a display name set on T2's alone
        // shows which of the two an instance was built from.
        LocalizedTextStruct text("from T2");
        mand2->setDisplayName_API(&text);

        m_manager = new QxServerNodeIdManager();
        // Type 0 makes the manager hand out numeric identifiers, which lets the tests find
        // generated nodes again through getNumeric(). The GUID test switches this setting itself.
        ASSERT_EQ(code(m_manager->setIdentifierType(static_cast<tagEnumIdentifierType>(0))), OpcUa_Good);
        m_root->setNodeIdManager(m_manager.get());
    }
    void TearDown() override {
        // The manager is detached from the root while m_manager still holds it, and the fixture's
        // handles are dropped before the base class teardown runs.
        m_root->setNodeIdManager(nullptr);
        m_manager = nullptr;
        m_keep.clear();
        m_method = nullptr;
        m_baseObjectType = m_t1 = m_t2 = nullptr;
        AddressSpaceTest::TearDown();
    }

    // The same namespace goes into the NodeId and the browse name. A node in namespace 3 that must
    // match a declaration's 2:Name therefore cannot use this helper and sets the two parts
    // separately.
    static void name(QxServerBaseNode* n, unsigned short ns, unsigned int number, const char* text) {
        n->m_nodeId.setNumeric_API(ns, number);
        QualifiedNameStruct browseName(text, ns);
        n->setBrowseName_API(&browseName);
    }
    void node0(unsigned int nodeClass, unsigned int number) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(nodeClass));
        n->m_nodeId.setNumeric_API(0, number);
        ASSERT_EQ(code(m_root->addNode(n.get())), OpcUa_Good);
        m_keep.push_back(n);
    }
    // The HasSubtype reference (45) runs from the base to the new type, so the base must be built
    // first; a null base leaves the type without a parent. The checks use EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    KwCmnPointer<QxServerBaseNode> objectType(unsigned short ns, unsigned int number, const char* text,
                                              QxServerBaseNode* base) {
        KwCmnPointer<QxServerObjectType> t(new QxServerObjectType());
        name(t.get(), ns, number, text);
        EXPECT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        if (base != nullptr) {
            EXPECT_EQ(link(base, 45, t.get()), OpcUa_Good);
        }
        m_keep.push_back(t.get());
        return KwCmnPointer<QxServerBaseNode>(t.get());
    }
    // An Object declaration of the type; typeNumber 0 takes typeNode.
    KwCmnPointer<QxServerBaseNode> declareObject(QxServerBaseNode* type, unsigned int number, const char* text,
                                                 unsigned int referenceType, unsigned int typeNumber, unsigned int rule,
                                                 QxServerBaseNode* typeNode = nullptr) {
        KwCmnPointer<QxServerObject> d(new QxServerObject());
        name(d.get(), 2, number, text);
        EXPECT_EQ(code(m_root->addNode(d.get())), OpcUa_Good);
        EXPECT_EQ(link(d.get(), 40, typeNumber != 0 ? find(0, typeNumber).get() : typeNode), OpcUa_Good);
        if (rule != 0) {
            EXPECT_EQ(link(d.get(), 37, find(0, rule).get()), OpcUa_Good);
        }
        EXPECT_EQ(link(type, referenceType, d.get()), OpcUa_Good);
        m_keep.push_back(d.get());
        return KwCmnPointer<QxServerBaseNode>(d.get());
    }
    // Names are looked up in namespace 2, where the types declare them, even when the parent and
    // its members have NodeIds in namespace 3. The result is null when no such child exists, so
    // tests check it before use.
    static QxServerBaseNode* child(QxServerBaseNode* parent, const char* text) {
        QualifiedNameStruct browseName(text, 2);
        return parent->simpleTranslateBrowsePath(&browseName);
    }
    // The reference type of the forward reference from source to target; 0 when none.
    static unsigned int referenceTypeTo(QxServerBaseNode* source, QxServerBaseNode* target) {
        // Both ends are compared, so an entry whose source is some other node is not mistaken for
        // a forward reference of this one.
        for (const auto& entry : source->getReferences()) {
            const NodeReference* reference = entry.second.get();
            if (reference->m_sourceNode == source && reference->m_targetNode.get() == target)
                return reference->m_referenceType->getNodeId().getNumeric();
        }
        return 0;
    }

    KwCmnPointer<QxServerBaseNode> m_baseObjectType, m_t1, m_t2;
    KwCmnPointer<QxServerMethod> m_method;
    KwCmnPointer<QxServerNodeIdManager> m_manager;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
};

TEST_F(Instantiation, MembersFollowRulesSubtypeDeclarationsAndReferenceTypes) {
    KwCmnPointer<QxServerObject> instance(new QxServerObject());
    name(instance.get(), 3, 5000, "Instance");
    // A child the node has already stays as it is.
    KwCmnPointer<QxServerObject> own(new QxServerObject());
    own->m_nodeId.setNumeric_API(3, 5001);
    QualifiedNameStruct ordered("Ordered", 2);
    own->setBrowseName_API(&ordered);
    // This link uses 47 although T1 declares Ordered over 49, and it has to be made before
    // init_API. If init built the member anyway, the later lookup of Ordered could return a node
    // other than this one.
    ASSERT_EQ(link(instance.get(), 47, own.get()), OpcUa_Good);
    NodeIdStruct typeId = Id(2, 2000);
    ASSERT_EQ(code(instance->init_API(&typeId)), OpcUa_Good);

    EXPECT_EQ(find(3, 5000).get(), instance.get());
    ASSERT_NE(instance->getTypeAddress(), nullptr);
    EXPECT_EQ(*instance->getTypeAddress(), Id(2, 2000));

    QxServerBaseNode* mand = child(instance.get(), "Mand");
    ASSERT_NE(mand, nullptr);
    std::string text, locale;
    ASSERT_EQ(code(mand->getDisplayNameHandle_API()->getTranslation(text, locale)), OpcUa_Good);
    EXPECT_EQ(text, "from T2");
    EXPECT_EQ(referenceTypeTo(instance.get(), mand), 47u);
    // The member takes the namespace of the instance (3), not that of its declaration 2;2001,
    // while its browse name stays in namespace 2. The next check shows that the index finds it
    // under the new NodeId.
    EXPECT_EQ(mand->getNodeId().m_namespaceIndex, 3);
    EXPECT_EQ(find(3, mand->getNodeId().getNumeric()).get(), mand);

    QxServerBaseNode* opt = child(instance.get(), "Opt");
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(referenceTypeTo(instance.get(), opt), 46u);
    EXPECT_EQ(opt->getNodeClass_API(), QxNodeClass::Variable);

    // A declaration without a rule and one with a placeholder rule are both left out, while the
    // Optional member Opt above is built.
    EXPECT_EQ(child(instance.get(), "NoRule"), nullptr);
    EXPECT_EQ(child(instance.get(), "Placeholder"), nullptr);
    EXPECT_EQ(child(instance.get(), "Ordered"), own.get());

    // The method is referenced, not copied.
    EXPECT_EQ(child(instance.get(), "Meth"), m_method.get());

    QxServerBaseNode* alarm = child(instance.get(), "Alarm");
    ASSERT_NE(alarm, nullptr);
    // MyCondition is an application type with no C++ class of its own here. The member still
    // becomes a QxServerCondition, because its type derives from ConditionType (0;2782), and its
    // type definition remains 2;1100.
    EXPECT_NE(dynamic_cast<QxServerCondition*>(alarm), nullptr);
    EXPECT_EQ(alarm->getApiObjectType(), ApiClassType_ServerCondition);
    ASSERT_NE(alarm->getTypeAddress(), nullptr);
    EXPECT_EQ(*alarm->getTypeAddress(), Id(2, 1100));
    EXPECT_EQ(alarm->getNodeId().m_namespaceIndex, 3);

    // The optional member typed by its own type is built once, not without end.
    QxServerBaseNode* self = child(instance.get(), "Self");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(child(self, "Self"), nullptr);
    EXPECT_NE(child(self, "Mand"), nullptr);
    EXPECT_NE(child(self, "Ordered"), nullptr);
    // On the outer instance Ordered was the child linked by hand over 47, so only the nested copy
    // can show that a built member takes over the declared reference type 49.
    EXPECT_EQ(referenceTypeTo(self, child(self, "Ordered")), 49u);
}

TEST_F(Instantiation, UnknownTypeLeavesTheNodeInsertedWithoutMembers) {
    KwCmnPointer<QxServerObject> instance(new QxServerObject());
    name(instance.get(), 3, 6000, "Lonely");
    NodeIdStruct missing = Id(2, 9999);
    // The error does not undo the insertion: after the failed call, node 3;6000 is in the index
    // with no type definition. A caller that gives up on the node has to remove it itself.
    EXPECT_EQ(code(instance->init_API(&missing)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(find(3, 6000).get(), instance.get());
    EXPECT_EQ(instance->getTypeAddress(), nullptr);
    KwCmnPointer<QxServerObject> other(new QxServerObject());
    name(other.get(), 3, 6001, "Other");
    // Without a type an Object is a BaseObjectType.
    ASSERT_EQ(code(other->init_API(nullptr)), OpcUa_Good);
    // A null type id and an unknown one are treated differently: null falls back to 0;58 and
    // succeeds, whereas 2;9999 above is refused.
    ASSERT_NE(other->getTypeAddress(), nullptr);
    EXPECT_EQ(*other->getTypeAddress(), Id(0, 58));
}

TEST_F(Instantiation, InitWithoutNodeIdTakesOneFromTheManager) {
    KwCmnPointer<QxServerObject> instance(new QxServerObject());
    NodeIdStruct typeId = Id(2, 1000);
    ASSERT_EQ(code(instance->init_API(&typeId)), OpcUa_Good);
    EXPECT_FALSE(instance->getNodeId().isNull_API());
    EXPECT_EQ(find(instance->getNodeId().m_namespaceIndex, instance->getNodeId().getNumeric()).get(), instance.get());
}

/* With GUID NodeIds a member's NodeId is what its parent's NodeId and its
 * BrowseName decide, the same in every run (a saved export of the server
 * then meets the same members when it is imported again); members of
 * another parent differ; a NodeId given to the parent after init carries
 * its members along, down to their own members; a decided NodeId that
 * another node holds already leaves the member a GUID of its own. */
TEST_F(Instantiation, MembersGetTheSameNodeIdsInEveryRun) {
    // Type 2 selects GUID identifiers. It is set before the first instance is built, since SetUp
    // left the manager on numeric ones.
    ASSERT_EQ(code(m_manager->setIdentifierType(static_cast<tagEnumIdentifierType>(2))), OpcUa_Good);
    // Computes the expected NodeId through the same function as the server, from the parent's
    // NodeId and the browse name 2:member. The ns argument sets only the namespace of the
    // resulting NodeId, which is separate from that of the browse name.
    const auto decided = [](const NodeIdStruct& parent, const char* member, unsigned short ns = 3) {
        NodeIdStruct id;
        EXPECT_TRUE(QxServerBaseNode::stableMemberNodeId(parent, QualifiedNameStruct(member, 2), ns, id));
        return id;
    };
    // The text decides the GUID for good: a file saved by an earlier version meets the same members.
    EXPECT_EQ(decided(Id(3, 7000), "Mand").toString(), "ns=3;g={58aa6532-8376-82ed-b274-4c12b420617c}");
    const auto build = [&](QxServerObject& instance) {
        NodeIdStruct typeId = Id(2, 2000);
        EXPECT_EQ(code(instance.init_API(&typeId)), OpcUa_Good);
    };
    // Members keep the namespace they were built in (the instance's at init).
    const auto expectDecided = [&](QxServerBaseNode* instance, const NodeIdStruct& parent, unsigned short ns) {
        // Meth could not be in this list: it is the type's own node, shared by reference, and
        // keeps 2;1005 whatever the parent is.
        for (const char* member : {"Mand", "Opt", "Alarm", "Self"}) {
            QxServerBaseNode* m = child(instance, member);
            ASSERT_NE(m, nullptr) << member;
            EXPECT_EQ(m->getNodeId().toString(), decided(parent, member, ns).toString()) << member;
        }
        QxServerBaseNode* self = child(instance, "Self");
        QxServerBaseNode* inner = child(self, "Mand");
        ASSERT_NE(inner, nullptr);
        // The second level is derived from Self's own NodeId, not from the instance's. A new
        // NodeId at the top therefore changes Self, and through Self its Mand as well.
        EXPECT_EQ(inner->getNodeId().toString(), decided(self->getNodeId(), "Mand", ns).toString());
    };
    KwCmnPointer<QxServerObject> first(new QxServerObject());
    name(first.get(), 3, 7000, "First");
    build(*first);
    expectDecided(first.get(), Id(3, 7000), 3);
    EXPECT_FALSE(decided(Id(3, 7000), "Mand") == decided(Id(3, 7001), "Mand"));
    EXPECT_FALSE(decided(Id(3, 7000), "Mand") == decided(Id(3, 7000), "Opt"));

    // Built without a NodeId, given one after: the members follow it.
    KwCmnPointer<QxServerObject> late(new QxServerObject());
    QualifiedNameStruct lateName("Late", 3);
    late->setBrowseName_API(&lateName);
    build(*late);
    ASSERT_EQ(late->getNodeId().getIdentifierType(), NodeIdStruct::IdentifierGuid);
    // Read before setNodeId_API replaces the NodeId, because the members keep this namespace even
    // when the instance moves to another one.
    const unsigned short lateNs = late->getNodeId().m_namespaceIndex;
    const NodeIdStruct lateId = Id(3, 7002);
    ASSERT_EQ(code(late->setNodeId_API(&lateId)), OpcUa_Good);
    expectDecided(late.get(), lateId, lateNs);
    QxServerBaseNode* lateMand = child(late.get(), "Mand");
    ASSERT_NE(lateMand, nullptr);
    EXPECT_EQ(m_root->getNodeInternal(&lateMand->getNodeId()).get(), lateMand) << "the index knows the new NodeId";

    // A decided NodeId that another node holds: that member gets a GUID of its own, the others theirs.
    KwCmnPointer<QxServerObject> squatter(new QxServerObject());
    // The squatter takes the exact NodeId that Mand under 3;7003 would get, and it is added before
    // that instance is built, so the collision is certain.
    squatter->m_nodeId.set(decided(Id(3, 7003), "Mand"));
    ASSERT_EQ(code(m_root->addNode(squatter.get())), OpcUa_Good);
    KwCmnPointer<QxServerObject> crowded(new QxServerObject());
    name(crowded.get(), 3, 7003, "Crowded");
    build(*crowded);
    QxServerBaseNode* mand = child(crowded.get(), "Mand");
    ASSERT_NE(mand, nullptr);
    EXPECT_NE(mand, squatter.get());
    EXPECT_EQ(mand->getNodeId().getIdentifierType(), NodeIdStruct::IdentifierGuid);
    EXPECT_FALSE(mand->getNodeId() == squatter->getNodeId());
    QxServerBaseNode* opt = child(crowded.get(), "Opt");
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->getNodeId().toString(), decided(Id(3, 7003), "Opt").toString());
}

TEST_F(Instantiation, FactoriesPickTheStandardClasses) {
    const NodeIdStruct none;
    const NodeIdStruct flag = Id(0, 2294);
    const NodeIdStruct plainType = Id(0, 63);
    KwCmnPointer<QxServerVariable> variable;
    // The instance NodeId takes precedence over the type: 2294 selects the flag variable's class
    // although the type is the general 63. The id only picks the class and is not assigned, so the
    // new node's NodeId is still null.
    ASSERT_EQ(code(QxServerBaseNode::createVariableInstance(&flag, &plainType, &variable, false)), OpcUa_Good);
    EXPECT_NE(dynamic_cast<QxServerDiagnosticsEnabledFlagVariable*>(variable.get()), nullptr);
    EXPECT_TRUE(variable->getNodeId().isNull_API());
    const NodeIdStruct analog = Id(0, 2368);
    // With a null instance NodeId the type alone decides the class. When both are null, as in the
    // last call on a variable, there is nothing to choose by and the factory refuses.
    ASSERT_EQ(code(QxServerBaseNode::createVariableInstance(&none, &analog, &variable, false)), OpcUa_Good);
    EXPECT_EQ(variable->getApiObjectType(), static_cast<tagEnumApiClassType>(131));
    const NodeIdStruct dictionaryType = Id(0, 72);
    ASSERT_EQ(code(QxServerBaseNode::createVariableInstance(&none, &dictionaryType, &variable, false)), OpcUa_Good);
    EXPECT_EQ(variable->getApiObjectType(), ApiClassType_ServerDictionaryVariable);
    EXPECT_EQ(code(QxServerBaseNode::createVariableInstance(&none, &none, &variable, false)),
              OpcUa_BadInvalidArgument);

    KwCmnPointer<QxServerObject> object;
    EXPECT_EQ(code(QxServerBaseNode::createObjectInstance(&none, &object, false)), OpcUa_BadInvalidArgument);
    // The last argument decides what a null type means: true gives a plain server object, false
    // gives the error checked just above.
    ASSERT_EQ(code(QxServerBaseNode::createObjectInstance(&none, &object, true)), OpcUa_Good);
    EXPECT_EQ(object->getApiObjectType(), ApiClassType_ServerObject);
    const NodeIdStruct tripAlarm = Id(0, 10751);
    ASSERT_EQ(code(QxServerBaseNode::createObjectInstance(&tripAlarm, &object, false)), OpcUa_Good);
    EXPECT_EQ(object->getApiObjectType(), ApiClassType_ServerTripAlarm);
    EXPECT_TRUE(object->isOfType(ApiClassType_ServerCondition));
    // The number 2782 is ConditionType only in namespace 0. With namespace 2 it is some
    // application type, so the factory falls back to the plain object class.
    const NodeIdStruct appType = Id(2, 2782);
    ASSERT_EQ(code(QxServerBaseNode::createObjectInstance(&appType, &object, false)), OpcUa_Good);
    EXPECT_EQ(object->getApiObjectType(), ApiClassType_ServerObject);

    KwCmnPointer<QxServerMethod> method;
    const NodeIdStruct refresh = Id(0, 3875);
    ASSERT_EQ(code(QxServerBaseNode::createMethodInstance(&refresh, &method)), OpcUa_Good);
    EXPECT_EQ(method->getApiObjectType(), ApiClassType_ServerConditionRefresh);
    EXPECT_EQ(code(QxServerBaseNode::createMethodInstance(&none, &method)), OpcUa_BadInvalidArgument);

    void* raw = nullptr;
    ASSERT_EQ(code(QxServerBaseNode::createObjectInstance_API(&tripAlarm, &raw, false)), OpcUa_Good);
    ASSERT_NE(raw, nullptr);
    // This variant hands its result out through a void pointer, so no KwCmnPointer takes over the
    // reference and the caller has to release it.
    static_cast<QxServerBaseNode*>(raw)->release();
    EXPECT_EQ(code(QxServerBaseNode::createObjectInstance_API(&tripAlarm, nullptr, false)), OpcUa_BadInvalidArgument);
}

TEST_F(Instantiation, InsertLogsAFailureAndInsertTreeTakesTheBranch) {
    KwCmnPointer<QxServerObject> top(new QxServerObject());
    name(top.get(), 3, 7000, "Top");
    KwCmnPointer<QxServerObject> below(new QxServerObject());
    name(below.get(), 3, 7001, "Below");
    ASSERT_EQ(link(top.get(), 47, below.get()), OpcUa_Good);
    // Below was linked but never inserted on its own, so finding 3;7001 afterwards shows that
    // insertTree_API followed the reference down from Top.
    ASSERT_EQ(code(top->insertTree_API()), OpcUa_Good);
    EXPECT_EQ(find(3, 7001).get(), below.get());

    KwCmnPointer<QxServerObject> twin(new QxServerObject());
    name(twin.get(), 3, 7000, "Twin");
    // Capture starts just before the call that should fail. The loop compares only the start of
    // each message, leaving the error number after "#" open.
    LogCapture log;
    EXPECT_EQ(code(twin->insert_API()), OpcUa_BadNodeIdExists);
    bool logged = false;
    for (const CapturedRecord& record : log.records())
        logged = logged || record.message.find("Failed to insert node:ns=3;i=7000 .Err #") == 0;
    EXPECT_TRUE(logged);
}

}  // namespace

namespace {

// An object whose defaults take the NodeId of its member Mand before the members are inserted.
class ThievingObject : public QxServerObject {
public:
    // Runs inside init_API at a point where Mand already hangs under the object with its NodeId
    // chosen but is not yet in the index. Adding the thief under that NodeId therefore succeeds,
    // and the later insertion of Mand fails. Without a Mand there is nothing to take and the
    // method reports success.
    tagEnumStatusCode initDefault() override {
        QualifiedNameStruct name("Mand", 2);
        QxServerBaseNode* member = simpleTranslateBrowsePath(&name);
        if (member == nullptr) return QxStatus(OpcUa_Good);
        thief = new QxServerBaseNode(QxNodeClass::Object);
        thief->m_nodeId.set(member->getNodeId());
        return QxServerAddressSpaceRoot::m_instance->addNode(thief.get());
    }
    KwCmnPointer<QxServerBaseNode> thief;
};

TEST_F(Instantiation, FailedMemberInsertLogsAndRemovesTheMembers) {
    KwCmnPointer<ThievingObject> instance(new ThievingObject());
    name(instance.get(), 3, 9000, "Victim");
    NodeIdStruct typeId = Id(2, 1000);
    LogCapture log;
    // The status is the one from the failed insertion of Mand, whose NodeId the thief already
    // holds, and init_API passes it on to the caller.
    EXPECT_EQ(code(instance->init_API(&typeId)), OpcUa_BadNodeIdExists);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged = logged || r.message.find("Error while constructing instance of node ns=3;i=9000 (TypeId: ns=2;i=1000): ") == 0;
    EXPECT_TRUE(logged);
    // The node stays with its type; no member is left in the index or under the node.
    EXPECT_EQ(find(3, 9000).get(), instance.get());
    ASSERT_NE(instance->getTypeAddress(), nullptr);
    EXPECT_EQ(child(instance.get(), "Opt"), nullptr);
    EXPECT_EQ(child(instance.get(), "Ordered"), nullptr);
    ASSERT_FALSE(instance->thief.isNull());
    // Cleaning up the members must not remove by NodeId alone: the entry under Mand's NodeId
    // belongs to the thief and has to survive.
    EXPECT_EQ(find(3, instance->thief->getNodeId().getNumeric()).get(), instance->thief.get());
}

}  // namespace

namespace {

// Keeps the NodeId and the text as strings of its own, so a report stays readable after the
// callback's pointers are gone. The root is kept only to compare its address.
struct ValidationReport {
    void* root;
    std::string nodeId;
    unsigned short kind;
    std::string text;
};
// The callback is a plain function with no user data argument, so its reports have to go to a
// global. The fixture clears it before and after each test.
std::vector<ValidationReport> g_reports;

void RecordValidationError(void* root, const NodeIdStruct* nodeId, unsigned short kind, const char* text) {
    g_reports.push_back({root, nodeId != nullptr ? nodeId->toString() : std::string("null"), kind, text});
}

class Validation : public Instantiation {
protected:
    void SetUp() override {
        Instantiation::SetUp();
        g_reports.clear();
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError = &RecordValidationError;
    }
    // The callback is unregistered before the base teardown, so taking the address space apart
    // cannot add reports, and tests of other fixtures do not inherit it.
    void TearDown() override {
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError = nullptr;
        g_reports.clear();
        Instantiation::TearDown();
    }
    KwCmnPointer<QxServerObject> instantiate(unsigned int number, const char* text, QxServerBaseNode* ownChild = nullptr) {
        KwCmnPointer<QxServerObject> instance(new QxServerObject());
        name(instance.get(), 3, number, text);
        // The given child must be linked before init_API, so that it stands in for the member T2
        // would otherwise supply under the same browse name.
        if (ownChild != nullptr) {
            EXPECT_EQ(link(instance.get(), 47, ownChild), OpcUa_Good);
        }
        NodeIdStruct typeId = Id(2, 2000);
        EXPECT_EQ(code(instance->init_API(&typeId)), OpcUa_Good);
        return instance;
    }
    std::vector<std::string> reportsFor(const std::string& nodeId) {
        std::vector<std::string> texts;
        for (const ValidationReport& r : g_reports)
            if (r.nodeId == nodeId) texts.push_back(r.text);
        return texts;
    }
};

TEST_F(Validation, InstanceBuiltFromItsTypePassesAndMissingOrWrongMembersAreReported) {
    KwCmnPointer<QxServerObject> good = instantiate(8000, "Good");
    const NodeIdStruct typeId = Id(2, 2000);
    EXPECT_EQ(code(good->validateMembersFromType(m_root.get(), &typeId)), OpcUa_Good);
    EXPECT_TRUE(g_reports.empty());

    // Mand is declared by the type and its supertype: its absence is reported once.
    ASSERT_EQ(code(child(good.get(), "Mand")->remove_API(true)), OpcUa_Good);
    ASSERT_EQ(child(good.get(), "Mand"), nullptr);
    // The status stays Good although a member is missing: findings reach the caller only through
    // the callback, so the return value alone does not say whether the instance matches its type.
    EXPECT_EQ(code(good->validateMembersFromType(m_root.get(), &typeId)), OpcUa_Good);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].root, static_cast<void*>(m_root.get()));
    EXPECT_EQ(g_reports[0].nodeId, "ns=3;i=8000");
    EXPECT_EQ(g_reports[0].kind, 1);
    EXPECT_EQ(g_reports[0].text, "Good has missing mandatory Reference from Type definition Mand");

    // A member of the wrong type is reported for the declaration; one of a subtype of the declared type fits.
    g_reports.clear();
    KwCmnPointer<QxServerObject> plainAlarm(new QxServerObject());
    plainAlarm->m_nodeId.setNumeric_API(3, 8101);
    // The browse name is in namespace 2 and the NodeId in namespace 3; otherwise the child would
    // not match the declared 2:Alarm and init would build a proper one beside it.
    QualifiedNameStruct alarmName("Alarm", 2);
    plainAlarm->setBrowseName_API(&alarmName);
    ASSERT_EQ(link(plainAlarm.get(), 40, m_baseObjectType.get()), OpcUa_Good);
    KwCmnPointer<QxServerObject> wrong = instantiate(8100, "Wrong", plainAlarm.get());
    KwCmnPointer<QxServerObject> derivedOrdered(new QxServerObject());
    derivedOrdered->m_nodeId.setNumeric_API(3, 8201);
    QualifiedNameStruct orderedName("Ordered", 2);
    derivedOrdered->setBrowseName_API(&orderedName);
    // T1 derives from BaseObjectType, the declared type of Ordered, so this child fits. The alarm
    // above is the reverse case: its BaseObjectType is a supertype of the declared MyCondition,
    // which does not fit.
    ASSERT_EQ(link(derivedOrdered.get(), 40, m_t1.get()), OpcUa_Good);
    KwCmnPointer<QxServerObject> derived = instantiate(8200, "Derived", derivedOrdered.get());
    EXPECT_EQ(code(wrong->validateMembersFromType(m_root.get(), &typeId)), OpcUa_Good);
    EXPECT_EQ(code(derived->validateMembersFromType(m_root.get(), &typeId)), OpcUa_Good);
    ASSERT_EQ(g_reports.size(), 1u);
    // A wrong type is reported under the NodeId of the declaration, 2;1006, whereas a missing
    // member is reported under the instance's. In both cases the text begins with the instance's
    // name.
    EXPECT_EQ(g_reports[0].nodeId, "ns=2;i=1006");
    EXPECT_EQ(g_reports[0].text, "Wrong has wrong type of mandatory Reference from Type definition Alarm");

    // Without a registered callback nothing is reported and nothing breaks.
    g_reports.clear();
    s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError = nullptr;
    EXPECT_EQ(code(wrong->validateMembersFromType(m_root.get(), &typeId)), OpcUa_Good);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(Validation, TheRootWalkValidatesInstancesAgainstTheirTypes) {
    KwCmnPointer<QxServerObject> instance = instantiate(8300, "Inst");
    ASSERT_EQ(code(child(instance.get(), "Ordered")->remove_API(true)), OpcUa_Good);
    g_reports.clear();

    m_root->validateAddressSpace_API();
    // The walk covers the whole address space and may report other nodes too, so the reports are
    // filtered by NodeId. The expected vector also requires that the missing Ordered is reported
    // exactly once.
    EXPECT_EQ(reportsFor("ns=3;i=8300"),
              std::vector<std::string>(1, "Inst has missing mandatory Reference from Type definition Ordered"));
    // Types and methods are not checked against members.
    EXPECT_TRUE(reportsFor("ns=2;i=1000").empty());
    EXPECT_TRUE(reportsFor("ns=2;i=1005").empty());
}

}  // namespace

}  // namespace instantiation_test
