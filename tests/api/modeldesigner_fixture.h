/* A test fixture for the model designer: a loaded server whose address
 * space root answers the model designer's decision from s_decision, calls
 * of a method as a session would make them, sessions with and without a
 * user, and the LastAction line. */
#ifndef TESTS_API_MODELDESIGNER_FIXTURE_H_
#define TESTS_API_MODELDESIGNER_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/exportcustomnodes.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "api/values/stringtable.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace ModelDesignerFixture {

// The cast gives a status the same unsigned type as the literals and OpcUa_ constants it is
// compared with, so a mismatch prints as two plain numbers.
inline unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// What a call of a model designer method answered.
struct Answer {
    // The status of the request itself, apart from the method's own verdict in status below: a
    // RemoveNode call by a user without the grant has 0 here and 27 there.
    unsigned int call = 0;
    std::vector<unsigned int> argumentResults;
    // Stays -1 when the request ends with fewer than two output arguments, which tells a missing
    // answer from an answered 0.
    int status = -1;
    std::vector<std::string> results;
    // Filled from the third output of whatever method was called, GetExtensions and Import
    // excepted, so it means something only after AddNamespace.
    unsigned int index = 0;  // AddNamespace's third output
    std::vector<std::string> nodeIds;  // the NodeId outputs after Status and Results, as texts
    // An entry without data is kept as an empty string, so positions and count match the output
    // array.
    std::vector<std::string> extensions;  // the third output of GetExtensions and Import
};

/* A root whose model designer decision is s_decision (0 allows every call);
 * a reset answers s_reset when set, an export's custom nodes go to s_export
 * when set (true: it keeps the transaction), else to the library's default. */
class DecisionRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit DecisionRoot(void* handle) : AddressSpaceRoot(handle) {}
    // The call is counted and its inputs are stored before the hook runs, and s_decision is read
    // after it. A hook can therefore inspect s_inputs, and a decision it sets applies to the same
    // call.
    unsigned int onModelDesignerMethod(const Velquin::INodeId*, const std::vector<Velquin::Value>& inputs) override {
        ++s_asked;
        s_inputs = inputs;
        // Calling an empty std::function throws, so the hook runs only when a test has set one.
        if (s_onDecision) s_onDecision();
        return s_decision;
    }
    unsigned int onResetAddressSpace() override {
        ++s_resets;
        return s_reset ? s_reset() : AddressSpaceRoot::onResetAddressSpace();
    }
    void handleExportCustomNodes(
        Velquin::ObjectPointer<Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction> transaction) override {
        // When s_export returns true it has taken over the transaction, so the base class must not
        // handle it as well; false or an unset s_export falls through to the base class.
        if (s_export && s_export(transaction)) return;
        AddressSpaceRoot::handleExportCustomNodes(transaction);
    }
    // The fields are static and outlive each test, so Fixture calls this both before loading and
    // while tearing down. A field added to this class has to be reset here too, or its value leaks
    // into the next test.
    static void clear() {
        s_decision = 0;
        s_asked = 0;
        s_forced.clear();
        s_inputs.clear();
        s_onDecision = nullptr;
        s_reset = nullptr;
        s_resets = 0;
        s_export = nullptr;
    }
    // The NodeIds of s_forced are handed out first, one per request, whatever was asked for.
    using AddressSpaceRoot::createNodeId;
    // Both type and ns are ignored while s_forced has entries. With s_forced = {A, B}, the first
    // request gets A, the second B, and the third goes to the base class. Handing out the id of an
    // existing node is a way to provoke a collision. The using-declaration above is needed because
    // an override hides base overloads of the same name.
    tagEnumStatusCode createNodeId(Velquin::NodeId& id, tagEnumIdentifierType type, unsigned short ns) override {
        if (s_forced.empty()) return AddressSpaceRoot::createNodeId(id, type, ns);
        id = s_forced.front();
        s_forced.erase(s_forced.begin());
        return static_cast<tagEnumStatusCode>(0);
    }
    // Static like the other fields, so a test can set it without a pointer to the DecisionRoot,
    // which the library obtains through DecisionCreator.
    static inline unsigned int s_decision = 0;
    static inline unsigned int s_asked = 0;
    // Holds the inputs of the latest decision only; each call of onModelDesignerMethod replaces
    // them.
    static inline std::vector<Velquin::Value> s_inputs;
    static inline std::vector<Velquin::NodeId> s_forced;
    // Runs while the application decides: stands for another writer of the address space.
    static inline std::function<void()> s_onDecision;
    static inline std::function<unsigned int()> s_reset;
    static inline int s_resets = 0;
    static inline std::function<bool(
        Velquin::ObjectPointer<Velquin::Server::NodeSet2Export::ExportCustomNodesTransaction>)>
        s_export;
};

// Handed to load(), this is how a DecisionRoot takes the place of the library's own address space
// root; the cast check in Fixture::SetUp proves that it did.
class DecisionCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        return new DecisionRoot(handle);
    }
};

// Brings the server up and down around each test and offers the helpers the tests share. SetUp
// ends with m_root and m_ns filled; node(), lastAction() and call() use both or one of them, so
// they work only after it. TearDown lets go of the pointers into the library before the library is
// unloaded.
class Fixture : public PelluxFixture::Loaded {
protected:
    // An ASSERT_ that fails here ends only this function. A derived SetUp goes on unless it checks
    // HasFatalFailure(), as WithModel does.
    void SetUp() override {
        // Comes before load(), so that callbacks during start-up already meet the default answers.
        DecisionRoot::clear();
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        // In OPC UA's ApplicationType, 0 is Server. The description is filled in before
        // initialize() starts the application.
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:modeldesigner");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = Velquin::Server::AddressSpaceRoot::instance();
        // Had the library made a plain root instead, the s_ fields would have no effect and tests
        // could pass or fail for the wrong reason, so this stops them at once.
        ASSERT_NE(dynamic_cast<DecisionRoot*>(m_root.get()), nullptr);
        // The model designer's nodes, such as ModelDesignerRoot, its methods and
        // ModelDesignerLastAction, are looked up in this namespace by name.
        ASSERT_EQ(Code(m_root->getOstrikNamespaceIndex(&m_ns)), 0u);
    }
    void TearDown() override {
        // The pointer is null when SetUp stopped before it fetched the root; the settings can be
        // reset only through a root.
        if (m_root.get() != nullptr) {
            m_root->setModelDesignerUsers({});
            m_root->setModelDesignerNodeLimit(10000);
            (void)m_root->setModelDesignerFileFolder("");
            (void)m_root->disableModeling();
        }
        // Released before uninitialize() and unload(), so that this pointer does not drop its
        // reference after the library has gone. The same holds for m_app below.
        m_root = nullptr;
        // Repeated here because s_inputs, s_forced and the captures of the hooks may hold library
        // values, which have to be destroyed before unload().
        DecisionRoot::clear();
        if (m_app.get() != nullptr) m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    Velquin::ObjectPointer<Velquin::Server::BaseNode> objects() { return node(Velquin::NodeId(0, 85)); }
    // The result is null for an unknown NodeId; the tests use that to tell whether a node was
    // removed.
    Velquin::ObjectPointer<Velquin::Server::BaseNode> node(const Velquin::NodeId& id) { return m_root->getNode(&id); }
    // A missing variable or value comes back as a marker text rather than a failure, so the
    // comparison in the test shows which of the two was absent.
    std::string lastAction() {
        const Velquin::NodeId id(m_ns, "ModelDesignerLastAction");
        Velquin::ObjectPointer<Velquin::Server::Variable> variable = m_root->getVariable(&id);
        if (variable.get() == nullptr) return "<no LastAction>";
        const Velquin::IDataValue* value = variable->getDataValue();
        return value != nullptr ? value->getValue()->getString() : "<no value>";
    }
    // A session named "designer" with a user name token of user (none: anonymous).
    KwCmnPointer<QxServerSession> session(const char* user) {
        KwCmnPointer<QxServerSession> s(new QxServerSession());
        // This name turns up in the LastAction line, which begins "Session: designer, user: u1"
        // for a session of u1.
        s->setName("designer");
        // With a null user no identity token is set at all, and that is what makes the session
        // anonymous. Otherwise the user name goes into its own token, that into the identity
        // token, and that into the session.
        if (user != nullptr) {
            UserNameIdentityTokenStruct token;
            EXPECT_EQ(Code(token.setUserName(user)), 0u);
            UserIdentityTokenStruct identity;
            EXPECT_EQ(Code(identity.setUserNameIdentityToken(token)), 0u);
            s->setUserIdentityToken(identity);
        }
        return s;
    }
    // Calls the method name on the root with inputs as the session (null: none) would.
    Answer call(const std::string& name, std::vector<ValueStruct> records, QxServerSession* caller) {
        using Velquin::ObjectPointer;
        using namespace Velquin::Server;
        Answer answer;
        const Velquin::NodeId methodId(m_ns, name);
        // The method node is looked up by its name in m_ns, so name must be spelt exactly as the
        // string NodeId, for example "RemoveNode".
        ObjectPointer<Method> method = m_root->getMethod(&methodId);
        EXPECT_NE(method.get(), nullptr) << name;
        // A function that returns a value cannot use ASSERT_, hence the explicit return; the
        // caller then sees an Answer with status -1.
        if (method.get() == nullptr) return answer;
        KwCmnPointer<QxServerMethodCallTransaction> core(
            new QxServerMethodCallTransaction(caller, nullptr, nullptr, 1, nullptr, 0, 0));
        CallMethodRequestStruct request;
        request.m_noOfInputArguments = static_cast<unsigned int>(records.size());
        // The request only borrows the array. records is a by-value parameter, so the array lives
        // until call() returns. An empty vector is passed as null with a count of 0.
        request.m_inputArguments = records.empty() ? nullptr : records.data();
        KwCmnPointer<QxServerMethodCallRequest> coreRequest(new QxServerMethodCallRequest(core.get(), request));
        // Taking the borrowed array out again keeps request from treating it as its own at the end
        // of the function. It also means that spare, built from the same request next, has no
        // inputs.
        request.m_noOfInputArguments = 0;  // the records are the test's own
        request.m_inputArguments = nullptr;
        KwCmnPointer<QxServerMethodCallRequest> spare(new QxServerMethodCallRequest(core.get(), request));
        core->addRequest(coreRequest.get());
        core->addRequest(spare.get());  // keeps the transaction open after the first request
        {
            // The method expects the API objects that belong to the core objects, and TwinOf
            // supplies them. The block drops these pointers before the answer is read and the
            // transaction completed.
            ObjectPointer<MethodCallTransaction> transaction =
                PelluxFixture::TwinOf<MethodCallTransaction>(static_cast<ApiObject*>(core.get()));
            ObjectPointer<MethodCallRequest> wrapped =
                PelluxFixture::TwinOf<MethodCallRequest>(static_cast<ApiObject*>(coreRequest.get()));
            EXPECT_NE(wrapped.get(), nullptr);
            if (wrapped.get() != nullptr) {
                // The method is run directly, without a network or a service call. The answer is
                // read right after this returns, so call() suits methods that finish their request
                // before returning.
                EXPECT_EQ(Code(method->handleExecuteRequest(transaction.get(), wrapped.get())), 0u);
            }
        }
        answer.call = Code(coreRequest->getStatusCode_API());
        for (unsigned int i = 0; i < coreRequest->getInputArgumentResultCount(); ++i)
            answer.argumentResults.push_back(Code(coreRequest->getInputArgumentResults()[i]));
        // Status and Results are read together, so both must be there; with fewer outputs the
        // defaults of Answer stay.
        if (coreRequest->getOutputArgumentCount() >= 2) {
            answer.status = Velquin::ValueHelper::getInt32(coreRequest->getOutputArguments()[0]);
            for (const Velquin::LocalizedText& text :
                 Velquin::ValueHelper::getLocalizedTextArray(coreRequest->getOutputArguments()[1])) {
                // Every call through this helper also checks the locale of each result text, so
                // the single tests compare only the texts.
                EXPECT_EQ(text.getLocale(), "en");
                answer.results.push_back(text.getText());
            }
        }
        // The third output differs by method: these two give an array of XML elements there, and
        // the other branch reads a UInt16. A new method with XML in this place has to be added to
        // the condition.
        if (coreRequest->getOutputArgumentCount() >= 3 && (name == "GetExtensions" || name == "Import")) {
            for (const Velquin::ByteString& entry :
                 Velquin::ValueHelper::getXmlElementArray(coreRequest->getOutputArguments()[2]))
                answer.extensions.push_back(entry.getDataPointer() != nullptr
                                                ? std::string(reinterpret_cast<const char*>(entry.getDataPointer()),
                                                              entry.getSize())
                                                : std::string());
        } else if (coreRequest->getOutputArgumentCount() >= 3) {
            answer.index = Velquin::ValueHelper::getUInt16(coreRequest->getOutputArguments()[2]);
        }
        // Starts after Status and Results and picks outputs by their type, so it serves methods
        // with differing numbers of outputs; 17 is the OPC UA built-in type id of NodeId.
        for (unsigned int i = 2; i < coreRequest->getOutputArgumentCount(); ++i)
            if (coreRequest->getOutputArguments()[i]->getDataType() == 17)
                answer.nodeIds.push_back(Velquin::ValueHelper::getNodeId(coreRequest->getOutputArguments()[i]).toString());
        // The spare request was never answered, so the transaction is still open and has to be
        // ended here. That comes last, after everything needed has been copied into answer.
        core->complete_API(QxStatus(OpcUa_BadShutdown));
        return answer;
    }
    // Indexes start at 0, so the highest one in use is this count less one. A missing table counts
    // as 0.
    unsigned short namespaceCount() {
        Velquin::ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
        return table.get() != nullptr ? static_cast<unsigned short>(table->getSize()) : 0;
    }

    // load() gets the address of this member, which lives on until after TearDown has called
    // unload().
    DecisionCreator m_creator;
    Velquin::ObjectPointer<Velquin::Application> m_app;
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> m_root;
    unsigned short m_ns = 0;
};

using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Server::BaseNode;
using Velquin::Server::DataType;
using Velquin::Server::Object;
using Velquin::Server::ObjectType;
using Velquin::Server::ReferenceType;
using Velquin::Server::Variable;
using Velquin::Server::VariableType;
using Velquin::Server::View;

inline constexpr const char* kFixtureUri = "urn:ostrik:test:modeldesigner:fixture";
// The tests compare these texts with the method results word for word, so a change of the
// library's wording needs the same change here.
inline const std::string kInUse = "The existing type cannot be modified, because it is already instantiated.";
inline const std::string kMandatory = "A mandatory component cannot be removed or moved.";
inline const std::string kUnknown = "The node id refers to a node that does not exist in the server address space.";
inline const std::string kDenied = "The method call was denied by the application.";
inline const std::string kGood = "Everything is as expected.";

/* The fixture model, in a namespace of its own below the Objects folder:
 *   TopType (ObjectType, below BaseObjectType) declares Level (Variable, Mandatory) and Extra (Object, Optional);
 *   MidType below TopType, LeafType below MidType; FreshType below BaseObjectType declares Part (Optional);
 *   ReadingType (VariableType, below BaseDataVariableType); TypeLink (ReferenceType, below HasTypeDefinition);
 *   FixtureData (DataType, below BaseDataType);
 *   Plant (Object, organised by Objects) holds Leaf1 (a LeafType: Level, Extra and Own) and Reading (a ReadingType);
 *   FixtureView (View, organised by Views) organises Viewed, its only parent;
 *   Shortcut (Object, organised by Objects) organises the model designer's root. */
class WithModel : public Fixture {
protected:
    // The steps build on each other: the base class provides m_root, addNamespace provides m_fx,
    // which every fixture NodeId uses, and the last link of buildModel() needs ModelDesignerRoot
    // to be present.
    void SetUp() override {
        Fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
        ASSERT_EQ(Code(m_root->addNamespace(kFixtureUri, &m_fx)), 0u);
        buildModel();
    }
    void TearDown() override {
        // The node pointers have to go before the base class unloads the library.
        m_made.clear();
        Fixture::TearDown();
    }
    NodeId fx(const std::string& name) const { return NodeId(m_fx, name); }
    /* A fixture node by its path: the NodeId of its first part, then
     * children by browse name ("Plant/Leaf1/Level"). Null when absent. */
    ObjectPointer<BaseNode> at(const std::string& path) {
        // For "Plant/Leaf1/Level" slash is 5, so the start node is fx("Plant"). Then next is 11,
        // the name is the 5 characters from 6, "Leaf1", and slash becomes 11. Now next is npos,
        // the name is the rest, "Level", and the loop ends. Without a slash the whole path is the
        // NodeId and the loop is skipped.
        size_t slash = path.find('/');
        ObjectPointer<BaseNode> found = node(fx(path.substr(0, slash)));
        // HierarchicalReferences is the common supertype of HasComponent and Organizes, so one
        // search covers children of both kinds.
        const NodeId hierarchical(0, 33);
        while (found.get() != nullptr && slash != std::string::npos) {
            const size_t next = path.find('/', slash + 1);
            // The browse name is qualified with m_fx, so a child whose name lies in another
            // namespace is not found.
            const QualifiedName name(path.substr(slash + 1, next == std::string::npos ? next : next - slash - 1), m_fx);
            found = found->findNode(static_cast<tagEnumBrowseDirection>(0), &hierarchical, true, &name);
            slash = next;
        }
        return found;
    }
    // Needed for Level and Extra of Leaf1, which init creates: the tests do not choose their
    // NodeIds. An absent path gives a null NodeId, so a test should check the result before
    // relying on it.
    NodeId idOf(const std::string& path) {
        ObjectPointer<BaseNode> found = at(path);
        return found.get() != nullptr ? NodeId(*found->getNodeId()) : NodeId();
    }

    // Creates a node without a parent; the caller links it afterwards. The name serves as NodeId,
    // browse name and display name, all set before init. A null type is passed to init as a null
    // pointer, which is used for type nodes and views, as these have no type definition.
    template <class T>
    ObjectPointer<T> make(ObjectPointer<T> made, const std::string& name, const NodeId& type) {
        EXPECT_EQ(Code(made->setNodeId(fx(name))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName(name, m_fx))), 0u);
        EXPECT_EQ(Code(made->setDisplayName(LocalizedText(name, ""))), 0u);
        EXPECT_EQ(Code(made->init(type.isNull() ? nullptr : &type)), 0u) << name;
        // Keeps a reference to the node for the length of the test, also where the caller ignores
        // the returned pointer.
        m_made.push_back(ObjectPointer<BaseNode>(made.get()));
        return made;
    }
    // A child of parent named name in the fixture's namespace; its NodeId is parent's name "/" name.
    template <class T>
    ObjectPointer<T> child(ObjectPointer<T> made, BaseNode& parent, unsigned int reference, const std::string& name,
                           const NodeId& type) {
        // The parent needs a string NodeId, as its text becomes the prefix: "Own" below
        // "Plant/Leaf1" gets "Plant/Leaf1/Own". This keeps the NodeIds in step with the paths at()
        // takes.
        std::string parentName;
        EXPECT_EQ(Code(parent.getNodeId()->getStringIdentifier(&parentName)), 0u);
        EXPECT_EQ(Code(made->setNodeId(fx(parentName + "/" + name))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName(name, m_fx))), 0u);
        EXPECT_EQ(Code(made->setDisplayName(LocalizedText(name, ""))), 0u);
        const NodeId referenceType(0, reference);
        EXPECT_EQ(Code(made->init(type.isNull() ? nullptr : &type)), 0u) << name;
        // The reference from the parent is added last, when the child has been initialised with
        // the members of its type.
        EXPECT_EQ(Code(parent.addReference(&referenceType, made.get())), 0u) << name;
        m_made.push_back(ObjectPointer<BaseNode>(made.get()));
        return made;
    }
    // Both ends must exist. A failing ASSERT_ leaves only this function, so buildModel() carries
    // on with its next step.
    void link(BaseNode& source, unsigned int reference, const NodeId& target) {
        const NodeId referenceType(0, reference);
        ObjectPointer<BaseNode> to = node(target);
        ASSERT_NE(to.get(), nullptr) << target.toString();
        ASSERT_EQ(Code(source.addReference(&referenceType, to.get())), 0u) << target.toString();
    }
    // Types come before instances, and each type is linked to its supertype before Leaf1 is made:
    // init of Leaf1 can find Level and Extra only through the chain LeafType, MidType, TopType.
    void buildModel() {
        const NodeId none, baseObjectType(0, 58), baseVariableType(0, 63);
        ObjectPointer<ObjectType> top = make(ObjectType::create(), "TopType", none);
        // HasSubtype points from the supertype to the subtype, so the base type is the source here
        // and in the links below.
        link(*node(baseObjectType), kHasSubtype, fx("TopType"));
        ObjectPointer<Variable> level = child(Variable::create(), *top, kHasComponent, "Level", baseVariableType);
        // The target is the standard ModellingRule Mandatory (i=78); i=80, used for Extra and
        // Part, is Optional. The mandatory component tests rest on this difference.
        link(*level, kHasModellingRule, NodeId(0, 78));
        ObjectPointer<Object> extra = child(Object::create(), *top, kHasComponent, "Extra", baseObjectType);
        link(*extra, kHasModellingRule, NodeId(0, 80));
        ObjectPointer<ObjectType> mid = make(ObjectType::create(), "MidType", none);
        link(*top, kHasSubtype, fx("MidType"));
        ObjectPointer<ObjectType> leaf = make(ObjectType::create(), "LeafType", none);
        link(*mid, kHasSubtype, fx("LeafType"));
        ObjectPointer<ObjectType> fresh = make(ObjectType::create(), "FreshType", none);
        link(*node(baseObjectType), kHasSubtype, fx("FreshType"));
        ObjectPointer<Object> part = child(Object::create(), *fresh, kHasComponent, "Part", baseObjectType);
        link(*part, kHasModellingRule, NodeId(0, 80));
        (void)make(VariableType::create(), "ReadingType", none);
        link(*node(baseVariableType), kHasSubtype, fx("ReadingType"));
        (void)make(ReferenceType::create(), "TypeLink", none);
        link(*node(NodeId(0, 40)), kHasSubtype, fx("TypeLink"));
        (void)make(DataType::create(), "FixtureData", none);
        link(*node(NodeId(0, 24)), kHasSubtype, fx("FixtureData"));

        ObjectPointer<Object> plant = make(Object::create(), "Plant", baseObjectType);
        link(*objects(), kOrganizes, fx("Plant"));
        // init gives the instance the members its type declares (Level and Extra); Own is its own.
        ObjectPointer<Object> leaf1 = child(Object::create(), *plant, kHasComponent, "Leaf1", fx("LeafType"));
        (void)child(Object::create(), *leaf1, kHasComponent, "Own", baseObjectType);
        (void)child(Variable::create(), *plant, kHasComponent, "Reading", fx("ReadingType"));

        ObjectPointer<View> view = make(View::create(), "FixtureView", none);
        link(*node(NodeId(0, 87)), kOrganizes, fx("FixtureView"));
        (void)child(Object::create(), *view, kOrganizes, "Viewed", baseObjectType);

        ObjectPointer<Object> shortcut = make(Object::create(), "Shortcut", baseObjectType);
        link(*objects(), kOrganizes, fx("Shortcut"));
        // Makes Shortcut a node that is not protected itself but has a protected one below it, the
        // case in which ModelDesignerRules expects a removal to be refused.
        link(*shortcut, kOrganizes, NodeId(m_ns, "ModelDesignerRoot"));
    }

    // Numeric identifiers of the standard reference types in namespace 0; child() and link() build
    // the NodeId from them.
    static constexpr unsigned int kOrganizes = 35, kHasModellingRule = 37, kHasSubtype = 45, kHasComponent = 47;
    unsigned short m_fx = 0;
    std::vector<ObjectPointer<BaseNode>> m_made;
};

// This and the two helpers below each build one input record for call(), as in call("RemoveNode",
// {Id(id)}, caller).
inline ValueStruct Text(const std::string& text) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setString(&value, text)), 0u);
    return value;
}
inline ValueStruct Int(int number) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setInt32(&value, number)), 0u);
    return value;
}
inline ValueStruct Id(const Velquin::NodeId& id) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setNodeId(&value, &id)), 0u);
    return value;
}

}  // namespace ModelDesignerFixture

#endif
