/*
 * Exercises the model designer of the server through its callable methods and its C++ root object,
 * comparing the call's status code, the per-argument results, the Status and Results outputs and
 * the LastAction line with fixed expectations. Modeling has to be enabled before a method can be
 * called, and a user must be granted before a call can succeed. The DesignerModel tests add a
 * two-namespace model and a scratch directory with a model folder and a forbidden neighbour. Case
 * tables run in order against one server, so a later row can rely on what an earlier one left
 * behind. The static hooks of DesignerRoot play the application's part and keep their value
 * between calls, so tests set them before they matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModelCompiler/MCModelFolder.h"
#include "ModelCompiler/ModelCompilerRoot.h"
#include "ModelCompiler/MCErrorReport.h"
#include "api/application.h"
#include "api/creator.h"
#include "api/server/exportcustomnodes.h"
#include "api/statics.h"
#include "api/values/stringtable.h"
#include "api/server/addressspaceroot.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "api/values/datetime.h"
#include "api/values/bytestring.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nodeset2/MCNodeSet2Import.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "tests/api/modeldesigner_fixture.h"
#include "tests/utils/log_capture.h"

namespace modeldesigner_test {

using Velquin::DataValue;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Value;
using Velquin::ValueHelper;
using namespace Velquin::Server;

using ModelDesignerFixture::Answer;
using ModelDesignerFixture::Code;
using ModelDesignerFixture::Int;
using ModelDesignerFixture::Text;

// Gives TEST_F its suite name and DesignerModel its base. Within this namespace the class hides
// the global namespace of the same name, which is why the import slot and the log limit further
// down are written with a leading "::".
class ModelDesigner : public ModelDesignerFixture::Fixture {};
using DesignerRoot = ModelDesignerFixture::DecisionRoot;
using MDRoot = Velquin::Server::ModelDesigner::ModelDesignerRoot;

// Packs the strings as one String array argument. The setter is checked with EXPECT because ASSERT
// only compiles in functions returning void, so after a failure the value is still returned and
// the calling test goes on.
ValueStruct Texts(const std::vector<std::string>& texts) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setStringArray(&value, texts)), 0u);
    return value;
}
// The UInt16 type matters as much as the number: ModifyNamespace answers an Int32 holding the same
// index with BadTypeMismatch, so cases that are meant to get past the type check must build the
// index here.
ValueStruct Index(unsigned short index) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setUInt16(&value, index)), 0u);
    return value;
}
ValueStruct Id(const NodeId& id) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setNodeId(&value, &id)), 0u);
    return value;
}
// Each fragment goes in byte for byte with its explicit size and is not checked here, so malformed
// fragments really reach the method under test. An empty list gives an empty array, which is not
// the same as a null Variant: SetExtensions clears a node's extensions for the first and answers
// BadTypeMismatch for the second.
ValueStruct Xml(const std::vector<std::string>& fragments) {
    std::vector<Velquin::ByteString> list;
    for (const std::string& fragment : fragments)
        list.push_back(Velquin::ByteString(static_cast<unsigned int>(fragment.size()),
                                           reinterpret_cast<const unsigned char*>(fragment.data())));
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setXmlElementArray(&value, list)), 0u);
    return value;
}

// Reads the whole file unchanged. A file that cannot be opened gives an empty string instead of an
// error, so a comparison with expected text then fails by itself.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
bool Exists(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0;
}

// Walks the root's whole life: enable, enable again, disable, disable again, enable. Both repeated
// steps answer 5 and must leave the state as it was.
TEST_F(ModelDesigner, EnablingMakesTheRootOnceAndDisablingRemovesIt) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    const NodeId rootId(m_ns, "ModelDesignerRoot");
    ObjectPointer<Object> root = m_root->getObject(&rootId);
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(root->getDisplayName()->getText(), "Model Designer Root");
    // Each method node has the row's name as its string identifier in the library's namespace, so
    // walking the table finds a row without a node. The fixed 17 fails as soon as a row is added
    // or dropped, which calls for an update here as well.
    unsigned int count = 0;
    const Velquin::Server::ModelDesigner::MethodRow* rows = Velquin::Server::ModelDesigner::methodRows(&count);
    ASSERT_EQ(count, 17u);
    for (unsigned int i = 0; i < count; ++i) {
        const NodeId id(m_ns, rows[i].name);
        EXPECT_NE(m_root->getMethod(&id).get(), nullptr) << rows[i].name;
    }
    // Enabling is done by the application and not by a client, so the line names no session and
    // the action is the fixed text enableModelDesigner.
    EXPECT_EQ(lastAction(), "Session: null, Action: enableModelDesigner, Message: Model Designer initialized");
    const NodeId typeId(m_ns, "enumModelDesignerStatusType");
    EXPECT_NE(m_root->getDataType(&typeId).get(), nullptr) << "EnumModelDesignerStatusState";

    // The refused second call must not harm the root made by the first one: the disable after it
    // still finds something to remove and answers 0.
    EXPECT_EQ(m_root->enableModeling(objects(), 0), 5u);
    EXPECT_EQ(lastAction(), "Session: null, Action: enableModelDesigner, Message: Model Designer already initialized");
    EXPECT_EQ(m_root->disableModeling(), 0u);
    EXPECT_EQ(m_root->getObject(&rootId).get(), nullptr);
    EXPECT_EQ(m_root->disableModeling(), 5u);
    // Again after disabling: the enumeration stayed and is named again.
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    EXPECT_NE(m_root->getObject(&rootId).get(), nullptr);
}

// A null pointer and a node that is not in the address space are both refused with 3. The final
// disable answers 5, which shows that no root was half made by either attempt.
TEST_F(ModelDesigner, EnablingBelowNoNodeMakesNothing) {
    EXPECT_EQ(m_root->enableModeling(ObjectPointer<BaseNode>(), 0), 3u);
    ObjectPointer<Object> stray = Object::create();  // never inserted
    EXPECT_EQ(m_root->enableModeling(ObjectPointer<BaseNode>(stray.get()), 0), 3u);
    const NodeId rootId(m_ns, "ModelDesignerRoot");
    EXPECT_EQ(m_root->getObject(&rootId).get(), nullptr);
    EXPECT_EQ(m_root->disableModeling(), 5u);
}

// LastAction is put together from the session and the method's NodeId. A null session prints as
// "null", a session without a user prints its name alone, and a user is added after the name. A
// null NodeId stands for enabling, while an id that is no method, be it unknown or that of the
// root object, prints "Action: null".
TEST_F(ModelDesigner, LastActionLines) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    ObjectPointer<Velquin::Server::ModelDesigner::ModelDesignerRoot> root =
        Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(root.get(), nullptr);
    KwCmnPointer<QxServerSession> anonymous = session(nullptr), named = session("u1");
    // The core session is turned into its public twin, because setModelDesignerLastAction takes
    // the public type. The release() after each wrapping drops one reference while the
    // ObjectPointer keeps the twin in use. The cases below hold only raw pointers, so both
    // ObjectPointers have to stay in scope until the loop is done.
    ObjectPointer<Session> anonymousTwin(dynamic_cast<Session*>(
        static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(anonymous.get()), false))));
    if (anonymousTwin.get() != nullptr) anonymousTwin->release();
    ObjectPointer<Session> namedTwin(dynamic_cast<Session*>(
        static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(named.get()), false))));
    if (namedTwin.get() != nullptr) namedTwin->release();
    ASSERT_NE(anonymousTwin.get(), nullptr);
    const struct {
        const Session* session;
        NodeId method;
        const char* line;
    } cases[] = {
        {nullptr, NodeId(), "Session: null, Action: enableModelDesigner, Message: m"},
        {nullptr, NodeId(m_ns, "AddNamespace"), "Session: null, Action: AddNamespace, Message: m"},
        {nullptr, NodeId(m_ns, "NoSuchMethod"), "Session: null, Action: null, Message: m"},
        {nullptr, NodeId(m_ns, "ModelDesignerRoot"), "Session: null, Action: null, Message: m"},
        {anonymousTwin.get(), NodeId(), "Session: designer, Action: enableModelDesigner, Message: m"},
        {namedTwin.get(), NodeId(), "Session: designer, user: u1, Action: enableModelDesigner, Message: m"},
    };
    for (const auto& c : cases) {
        root->setModelDesignerLastAction(c.session, c.method, "m");
        EXPECT_EQ(lastAction(), c.line);
    }
}

// Nobody is granted by default; anonymous sessions never; a grant still passes the application's decision.
TEST_F(ModelDesigner, MethodsAreDeniedByDefault) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    KwCmnPointer<QxServerSession> anonymous = session(nullptr), u1 = session("u1"), u2 = session("u2");
    const std::string denied = "The method call was denied by the application.";
    // One caller against one list of granted users. The case name also goes into the URI it asks
    // for, so each row tries to add a namespace of its own and a success in one row cannot pass
    // for a success in another.
    struct Case {
        const char* name;
        std::vector<std::string> users;
        QxServerSession* caller;
        int status;
    };
    // The row with an empty granted user guards a special case: an anonymous session has no user
    // name, and the missing name must not match an empty entry in the list. Only the last row,
    // where the list and the session name the same user, gets through.
    const Case cases[] = {
        {"no session, no users", {}, nullptr, 27},
        {"anonymous, no users", {}, anonymous.get(), 27},
        {"u1, no users", {}, u1.get(), 27},
        {"anonymous with an empty user granted", {""}, anonymous.get(), 27},
        {"u2 not granted", {"u1"}, u2.get(), 27},
        {"u1 granted", {"u1"}, u1.get(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is replaced for each case and not added to, so "u2 not granted" really runs
        // with u1 as the only entry.
        m_root->setModelDesignerUsers(c.users);
        const unsigned short before = namespaceCount();
        const Answer a = call("AddNamespace", {Text(std::string("urn:md:") + c.name)}, c.caller);
        // A denial is not a failed Call: the call's own status stays 0 and the refusal appears as
        // Status 27 with its description in Results.
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 27) {
            EXPECT_EQ(a.results, std::vector<std::string>{denied});
            EXPECT_EQ(namespaceCount(), before) << "nothing added";
            EXPECT_EQ(a.index, 0u);
        } else {
            EXPECT_EQ(namespaceCount(), before + 1);
        }
    }
}

TEST_F(ModelDesigner, AddNamespace) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> u1 = session("u1");
    // New URIs go to the end of the table, so the current count is the index the next one gets.
    // With 4 entries before the test, urn:md:new is expected at index 4 and the table must end
    // with 5.
    const unsigned short next = namespaceCount();
    const unsigned int good = 0, typeMismatch = OpcUa_BadTypeMismatch, invalid = OpcUa_BadInvalidArgument;
    const std::string expected = "Everything is as expected.", argumentsInvalid = "One or more arguments are invalid.";
    // One call and all it must give back. The index output tells two failures apart: it is 65535
    // when the arguments had the right types but the URI was refused, and 0 when the arguments
    // themselves were refused.
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
        int status;
        std::vector<std::string> results;
        unsigned int index;
        std::string lastAction;
    };
    const std::string who = "Session: designer, user: u1, Action: AddNamespace, Message: ";
    // The first two rows depend on their order: the first adds the URI, the second finds it and
    // must answer with the same index, Status and line. Asking for a URI that is already in the
    // table, such as namespace 0 or the library's, is a success that adds nothing. In the failure
    // rows LastAction shows the URI only if the first argument was a String; with two Strings the
    // surplus one is marked invalid and the first is still named.
    const Case cases[] = {
        {"a new URI", {Text("urn:md:new")}, good, {good}, 0, {expected}, next,
         who + "Namespace urn:md:new added at index " + std::to_string(next)},
        {"the same URI", {Text("urn:md:new")}, good, {good}, 0, {expected}, next,
         who + "Namespace urn:md:new added at index " + std::to_string(next)},
        {"namespace 0", {Text("http://opcfoundation.org/UA/")}, good, {good}, 0, {expected}, 0,
         who + "Namespace http://opcfoundation.org/UA/ added at index 0"},
        {"the library's", {Text("urn:ostrik:ua:library")}, good, {good}, 0, {expected}, m_ns,
         who + "Namespace urn:ostrik:ua:library added at index " + std::to_string(m_ns)},
        {"an empty URI", {Text("")}, good, {good}, 38, {argumentsInvalid}, 65535, who + "Error: Failed to add namespace "},
        {"too long a URI", {Text("urn:" + std::string(5000, 'x'))}, good, {good}, 38, {argumentsInvalid}, 65535,
         who + "Error: Failed to add namespace "},
        {"an Int32", {Int(7)}, invalid, {typeMismatch}, 3, {argumentsInvalid}, 0, who + "Error: Failed to add namespace "},
        {"two Strings", {Text("urn:md:two"), Text("urn:md:three")}, invalid, {good, invalid}, 3, {argumentsInvalid}, 0,
         who + "Error: Failed to add namespace urn:md:two"},
        {"no argument", {}, static_cast<unsigned int>(OpcUa_BadArgumentsMissing), {}, 0, {}, 0,
         who + "Error: Failed to add namespace "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = call("AddNamespace", c.inputs, u1.get());
        EXPECT_EQ(a.call, c.call);
        EXPECT_EQ(a.argumentResults, c.argumentResults);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(a.index, c.index);
        EXPECT_EQ(lastAction(), c.lastAction);
    }
    EXPECT_EQ(namespaceCount(), next + 1) << "only urn:md:new was added";
}

// Two refusals in a fixed order: the number of arguments is judged before the grant. A call
// without arguments therefore answers 20 even to a user who is not granted, and only a complete
// call gets as far as 27.
TEST_F(ModelDesigner, ImportIsDeniedWithoutTheGrant) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> u2 = session("u2");
    const Answer other = call("Import", {}, u2.get());
    EXPECT_EQ(other.status, 20) << "the arguments are looked at first";
    const Answer anonymous = call("Import", {Text("model.xml"), Index(0)}, nullptr);
    EXPECT_EQ(anonymous.status, 27);
    EXPECT_EQ(lastAction(), "Session: null, Action: Import, Message: Error: denied, the session's user is not granted "
                            "the model designer")
        << "nothing of the call's arguments";
}

// Codes shared by the tables of MethodCase rows. A wrong type or a surplus argument gives the
// whole call cInvalid and marks the culprit in the argument results. Too few arguments give
// cMissing with an empty list of argument results.
const unsigned int cGood = 0, cMismatch = OpcUa_BadTypeMismatch, cInvalid = OpcUa_BadInvalidArgument,
                   cMissing = OpcUa_BadArgumentsMissing;
const char* const cExpected = "Everything is as expected.";
const char* const cArgumentsInvalid = "One or more arguments are invalid.";
const char* const cArgumentsMissing = "The client did not specify all of the input arguments for the method.";

// One call of a method and what it must answer.
struct MethodCase {
    const char* name;
    const char* method;
    std::vector<ValueStruct> inputs;
    // Status of the Call itself. It stays cGood when the method ran and refused, so it has to be
    // read together with the Status output: an unknown URI in Export gives cGood here and 16 in
    // status.
    unsigned int call;
    // One entry per argument that was passed, surplus ones included; empty when arguments were
    // missing or the method was called with none.
    std::vector<unsigned int> argumentResults;
    int status;
    std::vector<std::string> results;
    std::string lastAction;  // empty: the call leaves LastAction as it was
};

/* A small model in two namespaces of its own (an object organised below
 * Objects in each, the first with two extensions), modeling enabled for
 * user u1, and a scratch directory holding the model folder and a
 * directory beside it that no client may reach. */
class DesignerModel : public ModelDesigner {
protected:
    void SetUp() override {
        ModelDesigner::SetUp();
        // An ASSERT that fails in the base set-up returns only from that function. Without this
        // check the lines below would go on with a server that was not set up.
        if (HasFatalFailure()) return;
        ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
        m_root->setModelDesignerUsers({"u1"});
        // The server chooses both indexes, so tests build their expected texts and NodeIds from
        // m_a and m_b and not from fixed numbers.
        ASSERT_EQ(Code(m_root->addNamespace("urn:md:fixture:a", &m_a)), 0u);
        ASSERT_EQ(Code(m_root->addNamespace("urn:md:fixture:b", &m_b)), 0u);
        m_pump = object(NodeId(m_a, "Pump"), "Pump");
        m_valve = object(NodeId(m_b, "Valve"), "Valve");
        ASSERT_EQ(Code(m_pump->setExtensions({Velquin::ByteString(std::string("<Vendor>1</Vendor>")),
                                              Velquin::ByteString(std::string("<Note/>"))})),
                  0u);
        // mkdtemp writes the final name over the trailing X characters, so this must be a writable
        // array and not a pointer to a literal.
        char scratch[] = "/tmp/md_folder_XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        // Stored only after mkdtemp succeeded. TearDown removes whatever m_scratch names and skips
        // an empty string, so a set-up that stops earlier removes nothing.
        m_scratch = scratch;
        // The folder and the forbidden directory are siblings, which makes "../outside/..." a name
        // that would really arrive there if it were followed from the folder.
        m_folder = m_scratch + "/model";
        m_outside = m_scratch + "/outside";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_outside.c_str(), 0700), 0);
        m_u1 = session("u1");
    }
    // The node pointers are dropped before the base class tears down, so the fixture no longer
    // holds these nodes at that point. The scratch directory goes with all its contents, including
    // files and links a failed test left.
    void TearDown() override {
        m_pump = nullptr;
        m_valve = nullptr;
        if (!m_scratch.empty()) (void)std::system(("rm -rf '" + m_scratch + "'").c_str());
        ModelDesigner::TearDown();
    }
    // Makes an object of BaseObjectType and hangs it below Objects. The identity and the names are
    // set first, because the Organizes reference at the end is what puts the finished node into
    // the address space. The BrowseName takes the namespace of the NodeId.
    ObjectPointer<Object> object(const NodeId& id, const std::string& name) {
        ObjectPointer<Object> made = Object::create();
        EXPECT_EQ(Code(made->setNodeId(id)), 0u);
        EXPECT_EQ(Code(made->setBrowseName(Velquin::QualifiedName(name, id.getNamespaceIndex()))), 0u);
        EXPECT_EQ(Code(made->setDisplayName(Velquin::LocalizedText(name, ""))), 0u);
        EXPECT_EQ(Code(made->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), 0u);
        EXPECT_EQ(Code(objects()->addReference(Velquin::Statics::ReferenceTypeId_Organizes, made.get())), 0u);
        return made;
    }
    // Copies the table so that a position in the result is the namespace index. Tests compare
    // whole copies taken before and after a call, which also finds an entry that moved. An entry
    // that cannot be read is kept as an empty string, so the positions after it stay right.
    std::vector<std::string> namespaces() {
        ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
        std::vector<std::string> uris;
        for (unsigned int i = 0; table.get() != nullptr && i < table->getSize(); ++i) {
            std::string uri;
            (void)table->getEntry(static_cast<int>(i), uri);
            uris.push_back(uri);
        }
        return uris;
    }
    // Every name below the scratch directory that is a file, as "dir/name".
    std::vector<std::string> filesIn(const std::string& directory) {
        std::vector<std::string> names;
        // find runs inside the directory, so names come out as "./out.xml" whatever the scratch
        // directory is called, and the sort makes two lists comparable with ==. Because find does
        // not follow links here and asks for plain files, the symbolic links planted by tests are
        // not counted.
        FILE* list = popen(("cd '" + directory + "' && find . -type f | sort").c_str(), "r");
        char line[512];
        while (list != nullptr && fgets(line, sizeof line, list) != nullptr) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            names.push_back(name);
        }
        if (list != nullptr) pclose(list);
        return names;
    }
    // Calls the case's method as u1 and checks the answer and the LastAction line.
    Answer expectAnswer(const MethodCase& c) {
        // Taken before the call, since an empty lastAction in the case means that the line must
        // not change. The GetExtensions cases use this: a read leaves no trace there, whether it
        // succeeds or not.
        const std::string before = lastAction();
        const Answer a = call(c.method, c.inputs, m_u1.get());
        EXPECT_EQ(a.call, c.call);
        EXPECT_EQ(a.argumentResults, c.argumentResults);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(lastAction(), c.lastAction.empty() ? before : c.lastAction);
        return a;
    }
    unsigned short m_a = 0, m_b = 0;
    ObjectPointer<Object> m_pump, m_valve;
    std::string m_scratch, m_folder, m_outside;
    KwCmnPointer<QxServerSession> m_u1;
};

// Checks the life of the setting: unset, refused, set, refused again and cleared. A refused folder
// must not replace the one in force, and the empty string is a valid value that switches the
// folder off.
TEST_F(DesignerModel, TheFileFolderSetting) {
    EXPECT_EQ(m_root->getModelDesignerFileFolder(), "") << "unset by default";
    EXPECT_EQ(Code(m_root->setModelDesignerFileFolder(m_scratch + "/missing")), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // Given in a roundabout way, with ".." and a trailing slash. The setting must come back in its
    // resolved form, so it is compared with realpath's answer; m_folder itself may differ from
    // that if /tmp is a link.
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder + "/../model/")), 0u);
    char* real = realpath(m_folder.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(m_root->getModelDesignerFileFolder(), std::string(real));
    std::free(real);
    EXPECT_EQ(Code(m_root->setModelDesignerFileFolder(m_scratch + "/missing")), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_NE(m_root->getModelDesignerFileFolder(), "") << "a refused folder keeps the one in force";
    EXPECT_EQ(Code(m_root->setModelDesignerFileFolder("")), 0u);
    EXPECT_EQ(m_root->getModelDesignerFileFolder(), "");
}

// Names resolved for reading: the file must exist inside the folder.
TEST_F(DesignerModel, ReadNamesResolveInsideTheFolder) {
    using Velquin::Server::ModelDesigner::ModelFileUse;
    using Velquin::Server::ModelDesigner::resolveModelFile;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it. The other one-line file writes in these tests rely on the
    // same thing.
    std::ofstream(m_folder + "/model.xml") << "<UANodeSet/>";
    std::ofstream(m_outside + "/other.xml") << "<UANodeSet/>";
    ASSERT_EQ(mkdir((m_folder + "/sub").c_str(), 0700), 0);
    std::ofstream(m_folder + "/sub/deep.xml") << "<UANodeSet/>";
    // Two links tell the rule apart: link.xml leads to an existing file outside the folder, while
    // alias.xml leads to a file inside it. A link is judged by where it ends, not by being a link.
    ASSERT_EQ(symlink((m_outside + "/other.xml").c_str(), (m_folder + "/link.xml").c_str()), 0);
    ASSERT_EQ(symlink("model.xml", (m_folder + "/alias.xml").c_str()), 0);
    // The file exists in the directory at this point, but without a folder setting there is
    // nothing to resolve against, so the answer is 27 and not "not found".
    EXPECT_EQ(resolveModelFile("model.xml", ModelFileUse::Read).status, 27u) << "no folder set";
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    char* real = realpath(m_folder.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string folder = real;
    std::free(real);
    // Status 3 means the name itself is not acceptable: it leads out, is absolute, is empty or is
    // far too long. Status 11 means the name stays inside but there is no file to open, because it
    // is missing or is a directory. On success the path is the resolved one, so "./sub//deep.xml"
    // loses its extra parts and alias.xml comes back as model.xml.
    const struct {
        std::string name;
        unsigned int status;
        std::string path;
    } cases[] = {
        {"model.xml", 0, folder + "/model.xml"},
        {"./sub//deep.xml", 0, folder + "/sub/deep.xml"},
        {"alias.xml", 0, folder + "/model.xml"},
        {"link.xml", 3, ""},
        {"../outside/other.xml", 3, ""},
        {m_outside + "/other.xml", 3, ""},
        {"missing.xml", 11, ""},
        {"sub", 11, ""},
        {std::string(2000, 'a'), 3, ""},
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the name of 2000 letters does not fill the output when a
        // case fails.
        SCOPED_TRACE(c.name.substr(0, 40));
        const Velquin::Server::ModelDesigner::ModelFile file = resolveModelFile(c.name, ModelFileUse::Read);
        EXPECT_EQ(file.status, c.status);
        EXPECT_EQ(file.path, c.path);
    }
}

// Names a client gives, resolved inside the folder: what is written, and that nothing lands outside it.
TEST_F(DesignerModel, ExportPaths) {
    // Exports both namespaces under many file names. Each case compares the files in the folder
    // before and after the call, and the forbidden directory must stay empty throughout.
    const std::vector<std::string> both = {"urn:md:fixture:a", "urn:md:fixture:b"};
    const std::string indexes = std::to_string(m_a) + ", " + std::to_string(m_b);
    ASSERT_EQ(mkdir((m_folder + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_folder + "/sub/dir").c_str(), 0700), 0);
    // The planted links cover the ways a name can lead elsewhere: "away" is a directory outside,
    // "escape.xml" dangles because its target is never created, and "near" is a directory inside.
    // The dangling one matters because opening it for writing would create the file outside.
    ASSERT_EQ(symlink(m_outside.c_str(), (m_folder + "/away").c_str()), 0);
    ASSERT_EQ(symlink((m_outside + "/target.xml").c_str(), (m_folder + "/escape.xml").c_str()), 0);
    ASSERT_EQ(symlink((m_folder + "/sub").c_str(), (m_folder + "/near").c_str()), 0);
    // Lies beside the folder and not in the forbidden directory, so the check for an empty
    // directory does not cover it. Its content is compared at the very end, after all cases had
    // their chance to write through the link.
    const std::string secret = m_scratch + "/secret.xml";
    std::ofstream(secret) << "not the client's";
    ASSERT_EQ(symlink(secret.c_str(), (m_folder + "/secret.xml").c_str()), 0);
    const std::string outside = "The file name lies outside the model folder.";
    const std::string who = "Session: designer, user: u1, Action: Export, Message: ";
    struct Case {
        const char* name;
        bool folderSet;
        std::string file;
        int status;
        std::vector<std::string> results;
        std::string written;  // relative to the folder; empty: nothing
    };
    // Names for writing are judged more strictly than by where they end up: "sub/../x.xml" and an
    // absolute path into the folder would both stay inside and are still answered with 3. A link
    // that stays inside is followed, so "near/in.xml" is written as "./sub/in.xml". A missing
    // directory is not created and gives 11.
    const Case cases[] = {
        {"no folder set", false, "out.xml", 27, {"The method call was denied by the application."}, ""},
        {"plain", true, "out.xml", 0, {"Everything is as expected."}, "./out.xml"},
        {"sub/dir", true, "sub/dir/out.xml", 0, {"Everything is as expected."}, "./sub/dir/out.xml"},
        {"a link that stays inside", true, "near/in.xml", 0, {"Everything is as expected."}, "./sub/in.xml"},
        {"absolute", true, m_folder + "/abs.xml", 3, {outside}, ""},
        {"../x", true, "../outside/x.xml", 3, {outside}, ""},
        {"inner ..", true, "sub/../x.xml", 3, {outside}, ""},
        {"a directory link out", true, "away/x.xml", 3, {outside}, ""},
        {"a file link out, dangling", true, "escape.xml", 3, {outside}, ""},
        {"a file link out to a file", true, "secret.xml", 3, {outside}, ""},
        {"a missing directory", true, "missing/out.xml", 11, {"A file could not be opened."}, ""},
        {"a directory as the name", true, "sub/", 3, {outside}, ""},
        {"a directory's name", true, "sub", 11, {"A file could not be opened."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round because the first case needs it unset and all the others need it
        // set.
        ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(c.folderSet ? m_folder : "")), 0u);
        const std::vector<std::string> before = filesIn(m_folder);
        const Answer a = call("Export", {Texts(both), Text(c.file), Xml({})}, m_u1.get());
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.argumentResults, (std::vector<unsigned int>{0, 0, 0}));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        EXPECT_TRUE(filesIn(m_outside).empty()) << "nothing written outside the folder";
        std::vector<std::string> after = filesIn(m_folder);
        if (c.status == 0) {
            // LastAction repeats the file name as the client gave it, not the path it was resolved
            // to, and it lists the namespaces by index and not by URI.
            EXPECT_EQ(lastAction(), who + "Namespaces " + indexes + " exported to file: " + c.file);
            // The names from filesIn start with "./", and substr(2) takes those two characters off
            // before the folder is put in front.
            const std::string text = ReadFile(m_folder + "/" + c.written.substr(2));
            EXPECT_NE(text.find("urn:md:fixture:a"), std::string::npos);
            EXPECT_NE(text.find("Pump"), std::string::npos);
            EXPECT_NE(text.find("Valve"), std::string::npos);
            // The fixture's fragment has no namespace, but the document around it declares a
            // default one. Without xmlns="" the element would be read back as part of the
            // UANodeSet namespace, so the declaration is needed to keep its meaning.
            EXPECT_NE(text.find("<Vendor xmlns=\"\">1</Vendor>"), std::string::npos) << "the node's extensions go along";
            EXPECT_EQ(std::count(after.begin(), after.end(), c.written), 1);
            // The folder may hold the finished file only, with no name that contains ".temp"
            // beside it.
            for (const std::string& name : after) EXPECT_EQ(name.find(".temp"), std::string::npos) << name;
            (void)std::remove((m_folder + "/" + c.written.substr(2)).c_str());
            // Listed again after the exported file was removed. The comparison below then finds
            // any extra file, and the next case starts from the same contents.
            after = filesIn(m_folder);
        } else {
            EXPECT_EQ(lastAction(), who + "Error: Failed to export namespaces " + indexes + " to file: " + c.file);
        }
        EXPECT_EQ(after, before) << "no other file was left";
    }
    EXPECT_EQ(ReadFile(secret), "not the client's");
}

TEST_F(DesignerModel, ExportArgumentsAndFailures) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    const std::string who = "Session: designer, user: u1, Action: Export, Message: ";
    const std::string a = "urn:md:fixture:a", ia = std::to_string(m_a);
    // The expected lines show how much of the call was understood. An unknown URI is listed with
    // index 0. When the first argument has the wrong type, both the indexes and the file name stay
    // blank, although the file name was fine; with a surplus fourth argument all three real ones
    // are known and printed. Naming the same URI twice answers 6 and not 3.
    const MethodCase cases[] = {
        {"an unknown URI", "Export", {Texts({a, "urn:md:unknown"}), Text("out.xml"), Xml({})}, cGood,
         {cGood, cGood, cGood}, 16, {"The specified namespace does not exist."},
         who + "Error: Failed to export namespaces " + ia + ", 0 to file: out.xml"},
        {"a URI twice", "Export", {Texts({a, a}), Text("out.xml"), Xml({})}, cGood, {cGood, cGood, cGood}, 6,
         {"An internal error occurred as a result of a programming or configuration error."},
         who + "Error: Failed to export namespaces " + ia + ", " + ia + " to file: out.xml"},
        {"a single String", "Export", {Text(a), Text("out.xml"), Xml({})}, cInvalid, {cMismatch, cGood, cGood}, 3,
         {cArgumentsInvalid}, who + "Error: Failed to export namespaces  to file: "},
        {"a fourth argument", "Export", {Texts({a}), Text("out.xml"), Xml({}), Int(1)}, cInvalid,
         {cGood, cGood, cGood, cInvalid}, 3, {cArgumentsInvalid},
         who + "Error: Failed to export namespaces " + ia + " to file: out.xml"},
        {"two arguments", "Export", {Texts({a}), Text("out.xml")}, cMissing, {}, 20, {cArgumentsMissing},
         who + "Error: Failed to export namespaces  to file: "},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)expectAnswer(c);
        EXPECT_TRUE(filesIn(m_folder).empty()) << "nothing written";
    }
}

// A failed export leaves an older file of that name as it was; a successful one replaces it.
TEST_F(DesignerModel, ExportReplacesAnOlderFileOnlyOnSuccess) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    const std::string target = m_folder + "/keep.xml";
    {
        std::ofstream old(target);
        old << "older export";
    }
    /* A global extension nests deeper than the file holds, or than XML is
     * read here: refused before anything is written (BadInvalidArgument). */
    for (const auto& [levels, status] : {std::pair<int, int>{300, 3}, std::pair<int, int>{249, 3}}) {
        std::string deep;
        for (int i = 0; i < levels; ++i) deep += "<d>";
        for (int i = 0; i < levels; ++i) deep += "</d>";
        Answer a = call("Export", {Texts({"urn:md:fixture:a"}), Text("keep.xml"), Xml({deep})}, m_u1.get());
        EXPECT_EQ(a.status, status) << levels;
        EXPECT_EQ(ReadFile(target), "older export") << levels;
        EXPECT_EQ(filesIn(m_folder), std::vector<std::string>{"./keep.xml"}) << levels;
    }
    Answer a;
    // The same name and namespace with a harmless extension. This one must succeed, so the
    // refusals above cannot have come from the name or the namespace.
    a = call("Export", {Texts({"urn:md:fixture:a"}), Text("keep.xml"), Xml({"<Global/>"})}, m_u1.get());
    EXPECT_EQ(a.status, 0);
    const std::string text = ReadFile(target);
    EXPECT_NE(text.find("Pump"), std::string::npos);
    EXPECT_NE(text.find("<Global xmlns=\"\"/>"), std::string::npos);
    EXPECT_EQ(filesIn(m_folder), std::vector<std::string>{"./keep.xml"});
}

/* The application keeps its part of the export open: the call gives up once
 * the call is cancelled (the test's call has no stack answer to wait for, so
 * it is cancelled from the start), writes nothing, and a late completion
 * writes nothing either, not even over a later export of the same name. */
TEST_F(DesignerModel, ExportGivesUpOnAnApplicationThatDoesNotComplete) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    ObjectPointer<NodeSet2Export::ExportCustomNodesTransaction> kept;
    // Returning true without completing is an application that accepts its part and then never
    // finishes. The captured pointer keeps the transaction alive beyond the call, so that it can
    // be completed too late further down.
    DesignerRoot::s_export = [&](ObjectPointer<NodeSet2Export::ExportCustomNodesTransaction> transaction) {
        kept = transaction;
        return true;
    };
    Answer a = call("Export", {Texts({"urn:md:fixture:a"}), Text("out.xml"), Xml({})}, m_u1.get());
    EXPECT_EQ(a.status, 6);
    // The first entry describes the Status, the second says that waiting for the application
    // ended.
    ASSERT_EQ(a.results.size(), 2u);
    EXPECT_NE(a.results[1].find("timed out"), std::string::npos) << a.results[1];
    EXPECT_TRUE(filesIn(m_folder).empty());
    ASSERT_NE(kept.get(), nullptr);
    DesignerRoot::s_export = nullptr;
    // Exports the other namespace under the same file name. The content then tells who wrote the
    // file: Valve belongs to this export, while Pump could only come from the abandoned one.
    a = call("Export", {Texts({"urn:md:fixture:b"}), Text("out.xml"), Xml({})}, m_u1.get());
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(kept->complete(ModelDesignerStatus_Good), ModelDesignerStatus_BadInvalidState) << "abandoned";
    // The last reference held by the test goes before the folder is looked at, so anything done
    // when the transaction is released would show in the checks below too.
    kept = nullptr;
    EXPECT_EQ(filesIn(m_folder), std::vector<std::string>{"./out.xml"});
    const std::string text = ReadFile(m_folder + "/out.xml");
    EXPECT_NE(text.find("Valve"), std::string::npos) << "the later export's file";
    EXPECT_EQ(text.find("Pump"), std::string::npos);
}

/* The application completes its part on a thread of its own while the call
 * gives up waiting: whichever comes first wins, and the outcome is whole
 * either way (a finished file and Status 0, or Status 6 and no file). */
TEST_F(DesignerModel, ExportGiveUpAndALateCompletionMeetSafely) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    const std::string target = m_folder + "/raced.xml";
    int finished = 0, abandoned = 0;
    // The delays run through 0, 20, 40, 60, 80 and 100 ms twice: round 8, for example, gives 8 % 6
    // = 2 and so 40 ms. The values lie on both sides of the waiting time, with two close to it,
    // where completion and giving up are most likely to meet.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::thread completer;
        DesignerRoot::s_export = [&](ObjectPointer<NodeSet2Export::ExportCustomNodesTransaction> transaction) {
            const int delay = (round % 6) * 20;  // around the 50 ms after which the call gives up
            // The transaction is captured by value because the hook's parameter is gone when the
            // thread wakes up. The lambda is mutable so that it can clear its own copy, and with
            // that the thread gives up its reference before it is joined.
            completer = std::thread([transaction, delay]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                (void)transaction->complete(ModelDesignerStatus_Good);
                transaction = nullptr;
            });
            return true;
        };
        const Answer a = call("Export", {Texts({"urn:md:fixture:a"}), Text("raced.xml"), Xml({})}, m_u1.get());
        // Joined before the files are looked at. From here on no completion is running, so a late
        // one that wrote something would already be visible, and the thread object may be
        // destroyed at the end of the round. The check for joinable covers a call that never
        // reached the hook.
        if (completer.joinable()) completer.join();
        DesignerRoot::s_export = nullptr;
        // Either outcome is accepted, but nothing in between: Status 0 needs a complete file and
        // nothing else, Status 6 needs an empty folder. The finished file is removed so that the
        // next round can tell its own result.
        if (a.status == 0) {
            ++finished;
            EXPECT_NE(ReadFile(target).find("Pump"), std::string::npos);
            EXPECT_EQ(filesIn(m_folder), std::vector<std::string>{"./raced.xml"});
            (void)std::remove(target.c_str());
        } else {
            ++abandoned;
            EXPECT_EQ(a.status, 6);
            EXPECT_TRUE(filesIn(m_folder).empty());
        }
    }
    // Printed and not checked, because the machine's speed decides how many rounds fall on each
    // side.
    std::printf("raced exports: %d finished, %d abandoned\n", finished, abandoned);
}

TEST_F(DesignerModel, ModifyNamespace) {
    // The table's size is the first index that does not exist, which makes it the smallest value
    // for the "unknown index" case.
    const unsigned short own = m_ns, size = static_cast<unsigned short>(namespaces().size());
    const std::string who = "Session: designer, user: u1, Action: ModifyNamespace, Message: ";
    const std::string failed = who + "Error: Failed to modify namespace with index ";
    struct Case {
        MethodCase c;
        bool asked;  // whether the application was asked
    };
    // The application is asked before the table judges the change, so even index 0, index 1 and
    // the library's count as asked. It is not asked when the arguments are faulty or the index is
    // past the end. A URI held at another index also answers 3, and only its text in Results sets
    // it apart from an invalid argument. Setting the URI an entry already has is a success.
    const Case cases[] = {
        {{"index 0", "ModifyNamespace", {Index(0), Text("urn:md:x")}, cGood, {cGood, cGood}, 3, {cArgumentsInvalid},
          failed + "0"}, true},
        {{"index 1", "ModifyNamespace", {Index(1), Text("urn:md:x")}, cGood, {cGood, cGood}, 3, {cArgumentsInvalid},
          failed + "1"}, true},
        {{"the library's", "ModifyNamespace", {Index(own), Text("urn:md:x")}, cGood, {cGood, cGood}, 3,
          {cArgumentsInvalid}, failed + std::to_string(own)}, true},
        {{"the table's size", "ModifyNamespace", {Index(size), Text("urn:md:x")}, cGood, {cGood, cGood}, 16,
          {"The specified namespace does not exist."}, failed + std::to_string(size)}, false},
        {{"a URI held at another index", "ModifyNamespace", {Index(m_a), Text("urn:md:fixture:b")}, cGood,
          {cGood, cGood}, 3, {"The data or event was not successfully inserted because a matching entry exists."},
          failed + std::to_string(m_a)}, true},
        {{"an empty URI", "ModifyNamespace", {Index(m_a), Text("")}, cGood, {cGood, cGood}, 3, {cArgumentsInvalid},
          failed + std::to_string(m_a)}, true},
        {{"the same URI", "ModifyNamespace", {Index(m_a), Text("urn:md:fixture:a")}, cGood, {cGood, cGood}, 0,
          {cExpected}, who + "Namespace with index " + std::to_string(m_a) + " modified to urn:md:fixture:a"}, true},
        {{"an Int32 index", "ModifyNamespace", {Int(m_a), Text("urn:md:y")}, cInvalid, {cMismatch, cGood}, 3,
          {cArgumentsInvalid}, failed + "0"}, false},
        {{"one argument", "ModifyNamespace", {Index(m_a)}, cMissing, {}, 20, {cArgumentsMissing}, failed + "0"}, false},
    };
    const std::vector<std::string> table = namespaces();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.name);
        // The counter belongs to the application's root class and not to the test, so it starts
        // from 0 for each case.
        DesignerRoot::s_asked = 0;
        (void)expectAnswer(c.c);
        EXPECT_EQ(DesignerRoot::s_asked, c.asked ? 1u : 0u);
        EXPECT_EQ(namespaces(), table) << "unchanged";
    }
    // The one real change comes after the table loop, so all cases above can be compared with a
    // single copy of the table.
    const Answer changed = call("ModifyNamespace", {Index(m_b), Text("urn:md:fixture:renamed")}, m_u1.get());
    EXPECT_EQ(changed.status, 0);
    EXPECT_EQ(lastAction(), who + "Namespace with index " + std::to_string(m_b) + " modified to urn:md:fixture:renamed");
    std::vector<std::string> expected = table;
    expected[m_b] = "urn:md:fixture:renamed";
    EXPECT_EQ(namespaces(), expected);
    // NodeId i=2255 is the standard NamespaceArray variable from which clients read the
    // namespaces. The renamed entry has to appear there as well as in the server's own table,
    // otherwise clients would go on translating indexes with the old URI.
    const NodeId namespaceArray(0, 2255);
    ObjectPointer<Variable> variable = m_root->getVariable(&namespaceArray);
    ASSERT_NE(variable.get(), nullptr);
    EXPECT_EQ(variable->getDataValue()->getValue()->getStringArray(), expected) << "NamespaceArray";
}

// Reads and writes the extensions of one node in a chain of calls. After each call the stored
// extensions are also read from the node itself, so a wrong answer and a wrong state are told
// apart.
TEST_F(DesignerModel, Extensions) {
    const std::string unknown = "The node id refers to a node that does not exist in the server address space.";
    const NodeId pump(m_a, "Pump"), valve(m_b, "Valve"), none(m_a, "None");
    const std::string set = "Session: designer, user: u1, Action: SetExtensions, Message: ";
    const std::string setPump = set + "The extensions of the node " + pump.toString() + " were successfully set.";
    const std::string failedPump = set + "Error: Failed to set the extensions of the node " + pump.toString() + ".";
    const std::vector<std::string> fixture = {"<Vendor>1</Vendor>", "<Note/>"};
    // The second entry has two elements side by side: an extension may be a fragment and need not
    // have a single root. The escaped ampersand in the first must come back exactly as it was
    // sent.
    const std::vector<std::string> two = {"<a x=\"1\">t&amp;u</a>", "<b/><c>d</c>"};
    // Left as constructed, it serves as the null Variant: an argument that is present but holds no
    // array.
    ValueStruct null;
    struct Case {
        MethodCase c;
        std::vector<std::string> extensions;  // GetExtensions' output
        std::vector<std::string> pumpAfter;
    };
    // The order matters. "set two" replaces the fixture's extensions, and the refused calls after
    // it must leave those two alone. One bad fragment refuses the whole array: with "<ok/>" and
    // "<a>" not even the first is stored. An undefined entity counts as a bad argument in the same
    // way. Reading the two back checks the round trip before the empty array clears them.
    const Case cases[] = {
        {{"read the fixture's", "GetExtensions", {Id(pump)}, cGood, {cGood}, 0, {cExpected}, ""}, fixture, fixture},
        {{"read a node without", "GetExtensions", {Id(valve)}, cGood, {cGood}, 0, {cExpected}, ""}, {}, fixture},
        {{"read an unknown node", "GetExtensions", {Id(none)}, cGood, {cGood}, 18, {unknown}, ""}, {}, fixture},
        {{"read with two arguments", "GetExtensions", {Id(pump), Id(pump)}, cInvalid, {cGood, cInvalid}, 3,
          {cArgumentsInvalid}, ""}, {}, fixture},
        {{"read with none", "GetExtensions", {}, cMissing, {}, 20, {cArgumentsMissing}, ""}, {}, fixture},
        {{"set two", "SetExtensions", {Id(pump), Xml(two)}, cGood, {cGood, cGood}, 0, {cExpected}, setPump}, {}, two},
        {{"set a null Variant", "SetExtensions", {Id(pump), null}, cInvalid, {cGood, cMismatch}, 3, {cArgumentsInvalid},
          failedPump}, {}, two},
        {{"set a scalar", "SetExtensions", {Id(pump), Text("<a/>")}, cInvalid, {cGood, cMismatch}, 3,
          {cArgumentsInvalid}, failedPump}, {}, two},
        {{"set one not well-formed", "SetExtensions", {Id(pump), Xml({"<ok/>", "<a>"})}, cInvalid, {cGood, cInvalid}, 3,
          {cArgumentsInvalid}, failedPump}, {}, two},
        {{"set an undefined entity", "SetExtensions", {Id(pump), Xml({"<a>&xxe;</a>"})}, cInvalid, {cGood, cInvalid}, 3,
          {cArgumentsInvalid}, failedPump}, {}, two},
        {{"set on an unknown node", "SetExtensions", {Id(none), Xml({"<a/>"})}, cGood, {cGood, cGood}, 18, {unknown},
          set + "Error: Failed to set the extensions of the node " + none.toString() + "."}, {}, two},
        {{"set with one argument", "SetExtensions", {Id(pump)}, cMissing, {}, 20, {cArgumentsMissing},
          set + "Error: Failed to set the extensions of the node " + NodeId().toString() + "."}, {}, two},
        {{"read them back", "GetExtensions", {Id(pump)}, cGood, {cGood}, 0, {cExpected}, ""}, two, two},
        {{"an empty array clears", "SetExtensions", {Id(pump), Xml({})}, cGood, {cGood, cGood}, 0, {cExpected}, setPump},
         {}, {}},
        {{"read none back", "GetExtensions", {Id(pump)}, cGood, {cGood}, 0, {cExpected}, ""}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.name);
        const Answer a = expectAnswer(c.c);
        EXPECT_EQ(a.extensions, c.extensions);
        // Bypasses GetExtensions and asks the public node, so a fault in that method cannot hide
        // what SetExtensions really stored.
        std::vector<Velquin::ByteString> stored;
        (void)m_pump->getExtensions(stored);
        std::vector<std::string> texts;
        for (const Velquin::ByteString& entry : stored)
            texts.push_back(std::string(reinterpret_cast<const char*>(entry.getDataPointer()), entry.getSize()));
        EXPECT_EQ(texts, c.pumpAfter);
    }
}

TEST_F(DesignerModel, ResetAddressSpace) {
    const std::string who = "Session: designer, user: u1, Action: ResetAddressSpace, Message: ";
    const std::string failed = who + "Reset address space failed";
    struct Case {
        MethodCase c;
        // What the application answers when it is asked, and what its reset does. A null function
        // means no objection for the first and the default reset for the second.
        std::function<unsigned int()> decision, reset;
        int resets;  // calls of onResetAddressSpace
    };
    // The count tells how far each call got. A surplus argument or a decision of 27 ends the call
    // before the reset, giving 0. A reset that answers 6 was reached, giving 1, and its answer
    // becomes the Status.
    const Case cases[] = {
        {{"default", "ResetAddressSpace", {}, cGood, {}, 0, {cExpected},
          who + "The address space was reset by the application"}, nullptr, nullptr, 1},
        {{"one argument", "ResetAddressSpace", {Int(1)}, cInvalid, {cInvalid}, 3, {cArgumentsInvalid}, failed}, nullptr,
         nullptr, 0},
        {{"a reset answering 6", "ResetAddressSpace", {}, cGood, {}, 6,
          {"An internal error occurred as a result of a programming or configuration error."}, failed},
         nullptr, [] { return 6u; }, 1},
        {{"a decision of 27", "ResetAddressSpace", {}, cGood, {}, 27, {"The method call was denied by the application."},
          failed}, [] { return 27u; }, nullptr, 0},
    };
    const std::vector<std::string> table = namespaces();
    const NodeId pump(m_a, "Pump");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.name);
        // All three hooks are set for each case, because the refusing decision or the failing
        // reset of one row would otherwise carry over into the next.
        DesignerRoot::s_decision = c.decision ? c.decision() : 0;
        DesignerRoot::s_reset = c.reset;
        DesignerRoot::s_resets = 0;
        (void)expectAnswer(c.c);
        EXPECT_EQ(DesignerRoot::s_resets, c.resets);
        EXPECT_EQ(namespaces(), table);
        EXPECT_NE(m_root->getNode(&pump).get(), nullptr) << "the address space is as it was";
    }
}

// Without the grant every method of this set answers 27 and changes nothing.
TEST_F(DesignerModel, AnonymousIsDeniedEverywhere) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    KwCmnPointer<QxServerSession> anonymous = session(nullptr);
    const NodeId pump(m_a, "Pump");
    // Each row has complete arguments of the right types, and the folder is set, so the missing
    // grant is the only reason left for a refusal.
    const struct {
        const char* method;
        std::vector<ValueStruct> inputs;
    } cases[] = {
        {"Export", {Texts({"urn:md:fixture:a"}), Text("out.xml"), Xml({})}},
        {"ModifyNamespace", {Index(m_b), Text("urn:md:anonymous")}},
        {"GetExtensions", {Id(pump)}},
        {"SetExtensions", {Id(pump), Xml({})}},
        {"ResetAddressSpace", {}},
    };
    const std::vector<std::string> table = namespaces();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const Answer a = call(c.method, c.inputs, anonymous.get());
        EXPECT_EQ(a.status, 27);
        EXPECT_EQ(a.results, std::vector<std::string>{"The method call was denied by the application."});
        EXPECT_TRUE(a.extensions.empty());
    }
    EXPECT_EQ(DesignerRoot::s_resets, 0);
    EXPECT_EQ(namespaces(), table);
    EXPECT_TRUE(filesIn(m_folder).empty());
    std::vector<Velquin::ByteString> stored;
    (void)m_pump->getExtensions(stored);
    // The two extensions of the fixture are still there. The denied SetExtensions carried an empty
    // array, which would have cleared them.
    EXPECT_EQ(stored.size(), 2u);
}

// The decision about an existing node follows the stored handling; it starts at 0, so an import refuses.
TEST_F(DesignerModel, DuplicateHandlingDecidesExistingNodes) {
    ObjectPointer<MDRoot> md = Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(md.get(), nullptr);
    EXPECT_EQ(md->getImportDuplicateNodesHandling(), 0u) << "the start value refuses";
    const Velquin::ByteString none;
    // What the stored handling makes of a node that already exists: 0 refuses with 13, 1 answers 0
    // and keeps the node, 2 answers 0 and removes it so that the file's node can take its place. A
    // value outside that range, here 7, acts like 1 and so never removes anything.
    struct Case {
        unsigned short handling;
        unsigned int answer;
        bool kept;
    } cases[] = {{0, 13, true}, {1, 0, true}, {7, 0, true}, {2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handling);
        // Made anew in each round under the same NodeId. For this to work the node must be gone
        // again: handling 2 removes it itself, and for the others the loop removes it at the end.
        ObjectPointer<Object> node = object(NodeId(m_a, "Dup"), "Dup");
        md->setImportDuplicateNodesHandling(c.handling);
        EXPECT_EQ(md->onImportDuplicateNode(ObjectPointer<BaseNode>(node.get()), nullptr, none), c.answer);
        const NodeId id(m_a, "Dup");
        EXPECT_EQ(m_root->getObject(&id).get() != nullptr, c.kept);
        if (c.kept) {
            ASSERT_EQ(Code(node->remove()), 0u);
        }
    }
    EXPECT_EQ(md->getImportDuplicateNodesHandling(), 2u) << "kept for the imports that follow";
}

/* While the root's import set-up stands, errors of the import group reach
 * its list with file and line (none for the commit step); other groups and
 * reports after the tear-down are not collected. */
TEST_F(DesignerModel, ImportErrorsAreCollectedWhileTheImportIsSetUp) {
    ObjectPointer<MDRoot> md = Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(md.get(), nullptr);
    // Collection starts here and ends with uninitializeImport. Of the four reports in this test
    // two must be kept: the first one and the commit step's. The one of group 2 is not of the
    // import's group, and the "late" one comes after the tear-down.
    ASSERT_EQ(md->initializeImport(), 0u);
    const tagEnumTraceLevel warning = static_cast<tagEnumTraceLevel>(4), error = static_cast<tagEnumTraceLevel>(8);
    EXPECT_EQ(MCErrorReportReportXMLError(warning, 4096, ModelDesignerStatus_BadParserError, "odd", "model.xml", 120),
              ModelDesignerStatus_Good);
    (void)MCErrorReportReportXMLError(error, 2, ModelDesignerStatus_BadInternalError, "api group", "model.xml", 7);
    _MCRollbackContext rollback;
    MCRollbackContextInitialize(&rollback);
    const MCErrorContext commitStep = {1, nullptr};
    (void)MCErrorReportReportError(error, 4096, ModelDesignerStatus_BadNodeIdExists, "commit", &commitStep);
    md->uninitializeImport();
    (void)MCErrorReportReportXMLError(error, 4096, ModelDesignerStatus_BadParserError, "late", "model.xml", 1);
    const std::vector<MDRoot::MCImportError> errors = md->getImportErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].fileName, "model.xml");
    EXPECT_EQ(errors[0].line, 120);
    EXPECT_EQ(errors[0].level, warning);
    EXPECT_EQ(errors[0].status, ModelDesignerStatus_BadParserError);
    EXPECT_EQ(errors[0].message, "odd");
    EXPECT_EQ(errors[1].fileName, "");
    EXPECT_EQ(errors[1].line, 0);
    EXPECT_EQ(errors[1].status, ModelDesignerStatus_BadNodeIdExists);
    md->clearImportErrors();
    EXPECT_TRUE(md->getImportErrors().empty());
}

/* A report the application runs itself is not the import's: the set-up
 * answers 5, and neither it nor importNodes ends that report or touches
 * its callbacks. */
TEST_F(DesignerModel, AnImportLeavesAReportInUseAlone) {
    ObjectPointer<MDRoot> md = Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(md.get(), nullptr);
    // The application's report is started before the import's set-up, which then finds it in use
    // and answers 5 instead of sharing it or taking it over.
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    // Static because the callback is a plain function pointer and its lambda can therefore capture
    // nothing. It is set to 0 again since the initializer runs only once per process, while the
    // test may be repeated.
    static int heard = 0;
    heard = 0;
    const MCErrorCallback listener = [](tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*,
                                        const MCErrorContext*) { ++heard; };
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(listener), ModelDesignerStatus_Good);
    EXPECT_EQ(md->initializeImport(), 5u);
    // The outputs are filled beforehand so that clearing them can be seen. A refused import must
    // not leave old values that a caller could take for those of the file.
    std::vector<Velquin::ByteString> extensions(1);
    std::string version = "old";
    Velquin::DateTime lastModified = Velquin::DateTime::getUtcNow();
    EXPECT_EQ(md->importNodes("model.xml", ApiObjectCreation_None, extensions, version, lastModified), 5u);
    EXPECT_TRUE(extensions.empty());
    EXPECT_TRUE(version.empty());
    EXPECT_TRUE(lastModified.isNull());
    // The same refusal by way of the address space root, which must pass the 5 on.
    EXPECT_EQ(m_root->importNodes("model.xml"), 5u);
    (void)MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadParserError,
                                      "still heard", "x.xml", 1);
    EXPECT_EQ(heard, 1) << "the application's callback stayed registered";
    EXPECT_TRUE(md->getImportErrors().empty());
    // Both calls succeed only if the import left things alone: the listener has to be registered
    // still, and the report has to be running still.
    EXPECT_EQ(MCErrorReportUnregisterErrorCallback(listener), ModelDesignerStatus_Good);
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good) << "the report was still running";
}

/* The Import method over the frame: argument faults, names outside the
 * model folder, a missing file, a file imported, the same file again with
 * each handling, and the result lines of the collected errors. */
TEST_F(DesignerModel, ImportArgumentsAndFailures) {
    const std::string who = "Session: designer, user: u1, Action: Import, Message: ";
    // Runs before the folder is set. The name and the handling are fine, so the answer is about
    // the missing folder alone.
    const MethodCase unset = {"no folder", "Import", {Text("model.xml"), Index(0)}, cGood, {cGood, cGood}, 27,
                              {"The method call was denied by the application."},
                              who + "Error: FAILED to import model.xml"};
    (void)expectAnswer(unset);
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // model.xml is never created in this test, so the argument rows also show that faulty
    // arguments are answered before the file is looked for. The two names outside the folder
    // answer 3 and not 11, though no such file exists there either: a client learns nothing about
    // what lies outside. A handling of 3 has the right type but is out of range, and is still
    // answered with BadTypeMismatch.
    const MethodCase cases[] = {
        {"handling 3", "Import", {Text("model.xml"), Index(3)}, cInvalid, {cGood, cMismatch}, 3, {cArgumentsInvalid},
         who + "Error: FAILED to import model.xml"},
        {"a third argument", "Import", {Text("model.xml"), Index(0), Int(1)}, cInvalid, {cGood, cGood, cInvalid}, 3,
         {cArgumentsInvalid}, who + "Error: FAILED to import model.xml"},
        {"a number for the name", "Import", {Int(1), Index(0)}, cInvalid, {cMismatch, cGood}, 3, {cArgumentsInvalid},
         who + "Error: FAILED to import "},
        {"only the name", "Import", {Text("model.xml")}, cMissing, {}, 20, {cArgumentsMissing},
         who + "Error: FAILED to import "},
        {"an absolute name", "Import", {Text(m_outside + "/model.xml"), Index(0)}, cGood, {cGood, cGood}, 3,
         {"The file name lies outside the model folder."}, who + "Error: FAILED to import " + m_outside + "/model.xml"},
        {"a name leading out", "Import", {Text("../outside/model.xml"), Index(0)}, cGood, {cGood, cGood}, 3,
         {"The file name lies outside the model folder."}, who + "Error: FAILED to import ../outside/model.xml"},
        {"a missing file", "Import", {Text("missing.xml"), Index(0)}, cGood, {cGood, cGood}, 11,
         {MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadFileOpenError)},
         who + "Error: FAILED to import missing.xml"},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)expectAnswer(c);
    }
}

TEST_F(DesignerModel, ImportAFileAndItsDuplicates) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    ASSERT_EQ(mkdir((m_folder + "/sub").c_str(), 0700), 0);
    {
        // Copied into a subdirectory of the folder, so the name a client gives has two parts and
        // the result lines can be checked for the relative name. The inner block closes the file
        // before the import opens it.
        std::ofstream copy(m_folder + "/sub/model.xml", std::ios::binary);
        copy << ReadFile(OSTRIK_TEST_SOURCE_DIR "/nodeset2/data/driver_small.xml");
    }
    const std::string who = "Session: designer, user: u1, Action: Import, Message: ";
    const Answer first = call("Import", {Text("sub/model.xml"), Index(0)}, m_u1.get());
    EXPECT_EQ(first.call, 0u);
    EXPECT_EQ(first.status, 0);
    ASSERT_FALSE(first.results.empty());
    EXPECT_EQ(first.results[0], cExpected);
    EXPECT_EQ(first.extensions.size(), 1u) << "the file's global extension";
    EXPECT_EQ(lastAction(), who + "Content of sub/model.xml was imported");
    const std::vector<std::string> uris = namespaces();
    // The file's own index for its namespace says nothing about the server's, so the URI is looked
    // up in the table. 0 stays if it is not found, which is safe as a marker because index 0
    // belongs to the OPC UA namespace.
    unsigned short ns = 0;
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == "urn:ostrik:test:driver") ns = static_cast<unsigned short>(i);
    ASSERT_NE(ns, 0u);
    const NodeId pump(ns, 1u);
    EXPECT_NE(m_root->getNode(&pump).get(), nullptr);

    // Refused: 13, its description, then the collected error lines naming the file as the client did.
    const Answer refused = call("Import", {Text("sub/model.xml"), Index(0)}, m_u1.get());
    EXPECT_EQ(refused.status, 13);
    ASSERT_GE(refused.results.size(), 2u);
    EXPECT_EQ(refused.results[0], MCGetEnumModelDesignerStatusDescription(ModelDesignerStatus_BadNodeIdExists));
    // rfind with position 0 only matches at the start, so this checks a prefix. The line number
    // after the bracket is left open, which lets the data file change without breaking the test.
    EXPECT_EQ(refused.results[1].rfind("Error: sub/model.xml(", 0), 0u) << refused.results[1];
    // The server's own path to the folder must not appear in any line a client receives.
    for (const std::string& line : refused.results) EXPECT_EQ(line.find(m_folder), std::string::npos) << line;
    EXPECT_EQ(lastAction(), who + "Error: FAILED to import sub/model.xml");
    EXPECT_EQ(namespaces(), uris) << "nothing added";

    // Handling 1 keeps the existing nodes and 2 replaces them. Both must succeed, leave the node
    // present and add no namespace, and the value used stays stored in the root afterwards.
    for (unsigned short handling : {1, 2}) {
        SCOPED_TRACE(handling);
        const Answer again = call("Import", {Text("sub/model.xml"), Index(handling)}, m_u1.get());
        EXPECT_EQ(again.status, 0);
        EXPECT_NE(m_root->getNode(&pump).get(), nullptr);
        EXPECT_EQ(namespaces(), uris);
        EXPECT_EQ(Velquin::Server::ModelDesigner::modelDesignerRootInstance()->getImportDuplicateNodesHandling(),
                  handling)
            << "kept in the root";
    }
}

/* A one-object NodeSet2 file in namespace uri: Name (ns=1;i=1) below
 * Objects, with a reference to ns=1;i=<missing> that is not in the file
 * (one warning naming it). */
std::string OneObjectFile(const std::string& uri, const std::string& name, int missing) {
    // Within the file ns=1 is the first entry of NamespaceUris, whatever index the server gives
    // it. The inverse i=35 to i=85 organises the object below Objects, and i=40 to i=58 types it
    // as BaseObjectType, so the missing target is the only thing left to warn about. uri and name
    // are inserted unescaped and must not hold XML special characters.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
           "  <NamespaceUris><Uri>" + uri + "</Uri></NamespaceUris>\n"
           "  <UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:" + name + "\">\n"
           "    <DisplayName>" + name + "</DisplayName>\n"
           "    <References>\n"
           "      <Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>\n"
           "      <Reference ReferenceType=\"i=40\">i=58</Reference>\n"
           "      <Reference ReferenceType=\"i=35\">ns=1;i=" + std::to_string(missing) + "</Reference>\n"
           "    </References>\n"
           "  </UAObject>\n"
           "</UANodeSet>\n";
}

bool AnyHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

/* A file of many objects without a type definition: each is one Warning
 * (not also an Error of its public object), none of them "Good", in the
 * results one line each as before; the log holds the first of them and one
 * record that counts the rest. The records name the nodes as the server
 * knows them. */
TEST_F(DesignerModel, ManyWarningsOfOneKindPassTheLogGate) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // More than the log keeps of one kind, yet below the default result limit of 1000. The results
    // therefore stay complete while the log has to cut.
    const int count = 300;
    {
        std::ofstream file(m_folder + "/untyped.xml");
        // The objects are organised below Objects but have no i=40 reference, which is the type
        // definition. That is the single fault of each one.
        file << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
                "<NamespaceUris><Uri>urn:md:untyped</Uri></NamespaceUris>\n";
        for (int i = 1; i <= count; ++i)
            file << "<UAObject NodeId=\"ns=1;i=" << i << "\" BrowseName=\"1:U" << i << "\"><DisplayName>U" << i
                 << "</DisplayName><References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                    "</References></UAObject>\n";
        file << "</UANodeSet>\n";
    }
    // Set up before the import so that it receives the import's records. All trace levels are
    // enabled for the import group, otherwise the warnings might be filtered out before they are
    // counted.
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::ModelDesignerImport,
                                                    NaltoUtil::TraceLevel::All);
    const Answer answer = call("Import", {Text("untyped.xml"), Index(0)}, m_u1.get());
    const std::vector<CapturedRecord> records = log.records();
    EXPECT_EQ(answer.status, 0);
    // 300 warnings and the description of the Status in front make 301 lines.
    ASSERT_EQ(answer.results.size(), static_cast<size_t>(count) + 1) << "the results keep one line per warning";
    for (size_t i = 1; i < answer.results.size(); ++i) {
        EXPECT_EQ(answer.results[i].rfind("Warning: untyped.xml(", 0), 0u) << answer.results[i];
        EXPECT_NE(answer.results[i].find(") BadTypeDefinitionInvalid: "), std::string::npos) << answer.results[i];
    }
    unsigned short ns = 0;
    const std::vector<std::string> uris = namespaces();
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == "urn:md:untyped") ns = static_cast<unsigned short>(i);
    // Index 1 would make the check below worthless: only if the server gave the namespace another
    // index does "ns=1;" in a record prove that the file's numbering got into the log.
    ASSERT_GT(ns, 1u) << "the file's index 1 is not the server's";
    size_t warnings = 0, summaries = 0;
    for (const CapturedRecord& record : records) {
        // A missing type definition is a warning and nothing more, so no record may reach the
        // Error level.
        EXPECT_LT(record.level, static_cast<unsigned int>(NaltoUtil::TraceLevel::Error))
            << record.source << ": " << record.message;
        EXPECT_EQ(record.message.find("Good"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("ns=1;"), std::string::npos) << "the file's index: " << record.message;
        if (record.message.find("does not have a type definition") != std::string::npos) ++warnings;
        // The summary must name the exact rest: 300 less the number of single records that were
        // kept. A changed limit moves both this number and the count of warnings below.
        if (record.message.find(std::to_string(count - ::ModelDesigner::cImportRecordsPerKind) +
                                " more like this (BadTypeDefinitionInvalid)") != std::string::npos)
            ++summaries;
    }
    EXPECT_EQ(warnings, ::ModelDesigner::cImportRecordsPerKind);
    EXPECT_EQ(summaries, 1u);
    // A loose upper bound on all records together, so that other messages of the import cannot
    // grow with the number of nodes either.
    EXPECT_LT(records.size(), 100u);
    const NodeId last(ns, static_cast<unsigned int>(count));
    EXPECT_NE(m_root->getNode(&last).get(), nullptr) << "imported all the same";
}

/* A file whose member of Pump has another NodeId than the live member of
 * the same BrowseName (OtherMotor for Pump.Motor), with a member of its own
 * (Speed, listed before its parent): the file's member is taken as the live
 * one, with a warning naming both NodeIds, and the handling decides as for
 * a node of its NodeId: refused (13, nothing changes), kept (the live node
 * as it was), replaced (the file's attributes under the live NodeId). No
 * second Motor ever appears below Pump, and Speed lands below the live one. */
TEST_F(DesignerModel, AMemberOfAnotherNodeIdIsTakenAsTheLiveOne) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // The live member and the file's member differ in NodeId and DisplayName but share the
    // BrowseName and the parent, and that pair is what identifies them as the same member. The
    // node is built here and not with object(), since it must hang on Pump and not on Objects.
    const NodeId motorId(m_a, "Pump.Motor");
    ObjectPointer<Object> motor = Object::create();
    ASSERT_EQ(Code(motor->setNodeId(motorId)), 0u);
    ASSERT_EQ(Code(motor->setBrowseName(Velquin::QualifiedName("Motor", m_a))), 0u);
    ASSERT_EQ(Code(motor->setDisplayName(Velquin::LocalizedText("Motor", ""))), 0u);
    ASSERT_EQ(Code(motor->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), 0u);
    ASSERT_EQ(Code(m_pump->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, motor.get())), 0u);
    std::ofstream(m_folder + "/members.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
           "<NamespaceUris><Uri>urn:md:fixture:a</Uri></NamespaceUris>\n"
           "<UAObject NodeId=\"ns=1;s=OtherSpeed\" BrowseName=\"1:Speed\" ParentNodeId=\"ns=1;s=OtherMotor\">"
           "<DisplayName>Speed</DisplayName><References><Reference ReferenceType=\"i=40\">i=58</Reference>"
           "<Reference ReferenceType=\"i=47\" IsForward=\"false\">ns=1;s=OtherMotor</Reference></References></UAObject>\n"
           "<UAObject NodeId=\"ns=1;s=OtherMotor\" BrowseName=\"1:Motor\" ParentNodeId=\"ns=1;s=Pump\">"
           "<DisplayName>MotorFromFile</DisplayName><References><Reference ReferenceType=\"i=40\">i=58</Reference>"
           "<Reference ReferenceType=\"i=47\" IsForward=\"false\">ns=1;s=Pump</Reference></References></UAObject>\n"
           "</UANodeSet>\n";
    const NodeId other(m_a, "OtherMotor"), speed(m_a, "OtherSpeed");
    const NodeId* hasComponent = Velquin::Statics::ReferenceTypeId_HasComponent;
    const Velquin::QualifiedName motorName("Motor", m_a);
    // Counts the HasComponent children of Pump that are called Motor. Looking up the NodeId alone
    // would not notice a second Motor with an id of its own.
    const auto motors = [&] {
        return m_pump->findNodes(static_cast<tagEnumBrowseDirection>(0), hasComponent, false, &motorName).size();
    };
    const std::string named = "would be a second child '" + std::to_string(m_a) + ":Motor' of its parent: it is taken as "
                              "the existing child " + motorId.toString();
    struct Case {
        unsigned short handling;
        int status;
        const char* displayName;
        bool speedBelowMotor;
    };
    // The order builds up. The refused import leaves everything as it was, so handling 1 still
    // meets the original Motor and brings Speed in below it. Handling 2 then finds both and
    // replaces them. The DisplayName tells which version of Motor is live: "Motor" when kept,
    // "MotorFromFile" when replaced.
    for (const Case& c : {Case{0, 13, "Motor", false}, Case{1, 0, "Motor", true}, Case{2, 0, "MotorFromFile", true}}) {
        SCOPED_TRACE(c.handling);
        const Answer answer = call("Import", {Text("members.xml"), Index(c.handling)}, m_u1.get());
        EXPECT_EQ(answer.status, c.status) << ::testing::PrintToString(answer.results);
        // The warning is expected with each handling, the refusing one included, and it names both
        // NodeIds in the server's numbering.
        EXPECT_TRUE(AnyHas(answer.results, "UAObject " + other.toString() + ": " + named))
            << ::testing::PrintToString(answer.results);
        EXPECT_EQ(m_root->getNode(&other).get(), nullptr) << "no node of the file's NodeId";
        EXPECT_EQ(motors(), 1u) << "one Motor below Pump";
        ObjectPointer<BaseNode> live = m_root->getNode(&motorId);
        ASSERT_NE(live.get(), nullptr);
        EXPECT_EQ(live->getDisplayName()->getText(), c.displayName);
        const Velquin::QualifiedName speedName("Speed", m_a);
        ObjectPointer<BaseNode> below = live->findNode(static_cast<tagEnumBrowseDirection>(0), hasComponent, false, &speedName);
        EXPECT_EQ(below.get() != nullptr, c.speedBelowMotor);
        if (below.get() != nullptr) {
            // Speed had no live counterpart, so it keeps the NodeId the file gave it, although its
            // parent was exchanged for another node.
            EXPECT_EQ(NodeId(*below->getNodeId()).toString(), speed.toString());
        }
    }
}

/* Two Import calls at once: A (keep existing nodes) waits for its turn,
 * then B (replace) comes and waits too. A still keeps its existing node
 * (the extension set on it survives), and each call answers with its own
 * import's error lines alone. */
TEST_F(DesignerModel, TwoImportsAtOnceKeepTheirOwnHandlingAndErrors) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // The two files lack different targets. A target number in a result line therefore tells which
    // import the line belongs to.
    std::ofstream(m_folder + "/a.xml") << OneObjectFile("urn:md:race:a", "RaceA", 990);
    std::ofstream(m_folder + "/b.xml") << OneObjectFile("urn:md:race:b", "RaceB", 992);
    const Answer first = call("Import", {Text("a.xml"), Index(0)}, m_u1.get());
    ASSERT_EQ(first.status, 0) << ::testing::PrintToString(first.results);
    unsigned short a = 0;
    const std::vector<std::string> uris = namespaces();
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == "urn:md:race:a") a = static_cast<unsigned short>(i);
    ASSERT_NE(a, 0u);
    const NodeId raceA(a, 1u);
    ASSERT_NE(m_root->getNode(&raceA).get(), nullptr);
    // Put on the live node only; the file does not have it. If A ran with B's handling, the node
    // would be replaced and the mark would be lost.
    ASSERT_EQ(Code(m_root->getNode(&raceA)->setExtensions({Velquin::ByteString(std::string("<Mark/>"))})), 0u);
    /* A kept node's record is left out whole, so its missing target is not
     * met again: for the race, A's file brings a new node whose missing
     * target (i=991) marks A's error lines. */
    std::string again = OneObjectFile("urn:md:race:a", "RaceA", 990);
    again.insert(again.rfind("</UANodeSet>"),
                 "  <UAObject NodeId=\"ns=1;i=2\" BrowseName=\"1:RaceA2\"><DisplayName>RaceA2</DisplayName>"
                 "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
                 "<Reference ReferenceType=\"i=40\">i=58</Reference>"
                 "<Reference ReferenceType=\"i=35\">ns=1;i=991</Reference></References></UAObject>\n");
    std::ofstream(m_folder + "/a.xml") << again;

    // Another import holds the slot until both calls wait for it, A first.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
    // The thread occupies the slot for as long as the slot object lives, then waits to be
    // released. This keeps both imports queued long enough to set their order. The condition
    // variable lets go of the mutex while it waits, so the test can take it to set release.
    std::thread holder([&] {
        ::ModelDesigner::NodeSet2Import::ImportSlot slot;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return held; }));
    }
    // Polls the number of waiting imports, giving up after 60 seconds. It returns the outcome and
    // does not assert, because the caller still has to release and join its threads.
    const auto waitingFor = [](size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::ModelDesigner::NodeSet2Import::ImportSlot::waiting() < count &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return ::ModelDesigner::NodeSet2Import::ImportSlot::waiting() >= count;
    };
    Answer keep, replace;
    std::thread callA([&] { keep = call("Import", {Text("a.xml"), Index(1)}, m_u1.get()); });
    // B is started only once A is counted as waiting, which fixes their order in the queue. Both
    // outcomes are kept and asserted after the joins: leaving the function here would destroy
    // joinable threads, which ends the process.
    const bool aWaits = waitingFor(1);
    std::thread callB([&] { replace = call("Import", {Text("b.xml"), Index(2)}, m_u1.get()); });
    const bool bothWait = waitingFor(2);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    holder.join();
    callA.join();
    callB.join();
    ASSERT_TRUE(aWaits && bothWait);

    // The answers were written by the two threads and are read without a lock, which is fine
    // because both have been joined.
    EXPECT_EQ(keep.status, 0);
    EXPECT_EQ(replace.status, 0);
    EXPECT_TRUE(AnyHas(keep.results, "i=991")) << ::testing::PrintToString(keep.results);
    EXPECT_FALSE(AnyHas(keep.results, "i=992")) << ::testing::PrintToString(keep.results);
    EXPECT_TRUE(AnyHas(replace.results, "i=992")) << ::testing::PrintToString(replace.results);
    EXPECT_FALSE(AnyHas(replace.results, "i=991")) << ::testing::PrintToString(replace.results);
    ObjectPointer<BaseNode> kept = m_root->getNode(&raceA);
    ASSERT_NE(kept.get(), nullptr);
    std::vector<Velquin::ByteString> extensions;
    ASSERT_EQ(Code(kept->getExtensions(extensions)), 0u);
    EXPECT_EQ(extensions.size(), 1u) << "A kept its node: handling 1 was A's, not B's";
}

// The position in uris sets the file's index, starting at 1: the first URI is ns=1 in the nodes
// text. The nodes are inserted as they are, so the caller is responsible for well-formed XML.
std::string NodeSetFile(const std::vector<std::string>& uris, const std::string& nodes) {
    std::string file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n  <NamespaceUris>";
    for (const std::string& uri : uris) file += "<Uri>" + uri + "</Uri>";
    return file + "</NamespaceUris>\n" + nodes + "</UANodeSet>\n";
}

// Returns 0 for a URI that is not in the table. Index 0 always belongs to the OPC UA namespace, so
// for the URIs looked up here 0 can only mean "not found", and callers test for it.
unsigned short IndexOf(const std::vector<std::string>& uris, const std::string& uri) {
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri) return static_cast<unsigned short>(i);
    return 0;
}

/* Replacing a node (handling 2) takes that node alone: its children, which
 * hang on it only, stay and hang on its replacement; nothing is left
 * hanging on the model designer's root. */
TEST_F(DesignerModel, ReplacingANodeKeepsWhatHangsOnIt) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // {P} is a placeholder for the DisplayName. The two files then differ in nothing but this
    // name, which shows later whether the node was replaced.
    const std::string parent =
        "  <UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:P\"><DisplayName>{P}</DisplayName><References>"
        "<Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
        "<Reference ReferenceType=\"i=40\">i=58</Reference></References></UAObject>\n";
    const auto withName = [&parent](const std::string& name) {
        std::string text = parent;
        text.replace(text.find("{P}"), 3, name);
        return text;
    };
    // The children carry only the inverse i=47, HasComponent, to the parent and no other
    // reference. If that one were lost when the parent is replaced, nothing would hold them any
    // more.
    std::string children;
    for (int i : {2, 3})
        children += "  <UAObject NodeId=\"ns=1;i=" + std::to_string(i) + "\" BrowseName=\"1:C" + std::to_string(i) +
                    "\"><DisplayName>C</DisplayName><References><Reference ReferenceType=\"i=47\" "
                    "IsForward=\"false\">ns=1;i=1</Reference></References></UAObject>\n";
    std::ofstream(m_folder + "/family.xml") << NodeSetFile({"urn:md:family"}, withName("P") + children);
    std::ofstream(m_folder + "/parent.xml") << NodeSetFile({"urn:md:family"}, withName("P2"));
    const Answer family = call("Import", {Text("family.xml"), Index(0)}, m_u1.get());
    ASSERT_EQ(family.status, 0) << ::testing::PrintToString(family.results);
    const unsigned short ns = IndexOf(namespaces(), "urn:md:family");
    ASSERT_NE(ns, 0u);
    const NodeId p(ns, 1u), c1(ns, 2u), c2(ns, 3u);

    // parent.xml holds the parent alone, so the file cannot bring the children back. Whatever is
    // found of them afterwards has survived the replacement.
    const Answer replaced = call("Import", {Text("parent.xml"), Index(2)}, m_u1.get());
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.results, std::vector<std::string>{cExpected}) << "no reference was lost on the way";
    ObjectPointer<BaseNode> replacement = m_root->getNode(&p);
    ASSERT_NE(replacement.get(), nullptr);
    EXPECT_EQ(replacement->getDisplayName()->getText(), "P2") << "the file's node took its place";
    // The root is checked as a possible second parent: children parked there during the exchange
    // must be let go again once the replacement is in place.
    ObjectPointer<BaseNode> md(Velquin::Server::ModelDesigner::modelDesignerRootInstance().get());
    for (const NodeId& child : {c1, c2}) {
        SCOPED_TRACE(child.toString());
        ObjectPointer<BaseNode> node = m_root->getNode(&child);
        ASSERT_NE(node.get(), nullptr) << "a child of the replaced node is gone";
        EXPECT_TRUE(MDRoot::isParentOfNode(replacement, node)) << "the replacement took over the reference";
        EXPECT_FALSE(MDRoot::isParentOfNode(md, node)) << "nothing stays held by the root";
    }
}

/* Handling 2 never replaces a protected node: the Server object and the
 * model designer's own RemoveNode method are kept, the results say so
 * (Warning, 13), and RemoveNode still works afterwards. */
TEST_F(DesignerModel, ReplacingNeverTakesAProtectedNode) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // i=2253 is the standard Server object. The method is reached by listing the library's URI in
    // the file, which makes ns=1 there the protected namespace.
    const std::string nodes =
        "  <UAObject NodeId=\"i=2253\" BrowseName=\"Server\"><DisplayName>HIJACKED-SERVER</DisplayName></UAObject>\n"
        "  <UAMethod NodeId=\"ns=1;s=RemoveNode\" BrowseName=\"1:RemoveNode\"><DisplayName>Hijacked</DisplayName>"
        "</UAMethod>\n";
    std::ofstream(m_folder + "/hijack.xml") << NodeSetFile({"urn:ostrik:ua:library"}, nodes);
    const NodeId server(0, 2253u), removeNode(m_ns, "RemoveNode");
    // The handles are kept for comparison by address. A replacement could have the same NodeId and
    // even the same name, and only the address shows that it is another node.
    void* const serverBefore = m_root->getNode(&server)->getCoreHandle();
    void* const methodBefore = m_root->getNode(&removeNode)->getCoreHandle();
    const Answer hijack = call("Import", {Text("hijack.xml"), Index(2)}, m_u1.get());
    // Leaving out protected nodes does not fail the import. The Status is 0, and the two records
    // appear as warnings after the description, which makes 3 lines.
    EXPECT_EQ(hijack.status, 0);
    ASSERT_EQ(hijack.results.size(), 3u) << ::testing::PrintToString(hijack.results);
    for (const char* id : {"'i=2253'", "RemoveNode'"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(AnyHas(hijack.results, std::string(id) + " is protected: it is kept and the file's node is left out."))
            << ::testing::PrintToString(hijack.results);
    }
    EXPECT_EQ(hijack.results[1].rfind("Warning: hijack.xml(", 0), 0u) << hijack.results[1];
    EXPECT_NE(hijack.results[1].find(") BadNodeIdExists: "), std::string::npos) << hijack.results[1];
    EXPECT_EQ(m_root->getNode(&server)->getCoreHandle(), serverBefore) << "the same node, not a replacement";
    EXPECT_EQ(m_root->getNode(&server)->getDisplayName()->getText(), "Server");
    EXPECT_EQ(m_root->getNode(&removeNode)->getCoreHandle(), methodBefore);
    // A real call shows that the method still does its work, which the unchanged handle alone
    // would not prove.
    const Answer removed = call("RemoveNode", {Id(NodeId(m_b, "Valve"))}, m_u1.get());
    EXPECT_EQ(removed.status, 0) << ::testing::PrintToString(removed.results);
}

// Every reference of a core node, both directions: "-> <type> <node>" or "<- <type> <node>".
std::set<std::string> ReferencesOf(void* node) {
    // Collected in a set, so two snapshots can be compared without regard to the order in which
    // the references come.
    std::set<std::string> references;
    NodeIdStruct any;
    // i=31 is References, the root of all reference types. Asked for with its subtypes, it matches
    // references of each kind.
    any.setNumeric_API(0, 31);
    void* iterator = nullptr;
    EXPECT_EQ(QxSBaseNodeGetReferenceIterator(node, 2, &any, true, 0, 3, &iterator), 0u);
    // Starts as true, so the loop ends and does not spin if the iterator cannot tell its state.
    bool end = true;
    while (iterator != nullptr && QxSReferenceIteratorIsEnd(iterator, &end) == 0 && !end) {
        const ReferenceDescriptionStruct* reference = QxSReferenceIteratorGetReferenceDescriptionHandle(iterator);
        references.insert(std::string(reference->m_isForward ? "-> " : "<- ") + reference->m_referenceTypeId.toString() +
                          " " + reference->m_nodeId.m_nodeId.toString());
        QxSReferenceIteratorMoveNext(iterator);
    }
    // The iterator belongs to the caller and must be released after the loop; it stays null if it
    // could not be made.
    if (iterator != nullptr) QxBRelease(iterator);
    return references;
}

/* A record the model designer leaves out (handling 1 for any existing node,
 * handling 2 for a protected one) adds none of its references to the node
 * it names: neither to a node of the file nor to another existing node. */
TEST_F(DesignerModel, ALeftOutNodeGainsNoReferences) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    const NodeId server(0, 2253u);
    for (unsigned short handling : {1, 2}) {
        SCOPED_TRACE(handling);
        // Each round gets a namespace of its own. With a shared one, Fresh would already exist in
        // the second round and would itself be kept or replaced.
        const std::string uri = "urn:md:leftout:" + std::to_string(handling);
        const std::string nodes =
            "  <UAObject NodeId=\"ns=1;i=10\" BrowseName=\"1:Fresh\"><DisplayName>Fresh</DisplayName><References>"
            "<Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
            "<Reference ReferenceType=\"i=40\">i=58</Reference></References></UAObject>\n"
            "  <UAObject NodeId=\"i=2253\" BrowseName=\"Server\"><DisplayName>Server</DisplayName><References>"
            "<Reference ReferenceType=\"i=47\">ns=1;i=10</Reference>"
            "<Reference ReferenceType=\"i=35\">i=86</Reference></References></UAObject>\n";
        std::ofstream(m_folder + "/leftout.xml") << NodeSetFile({uri}, nodes);
        const std::set<std::string> before = ReferencesOf(m_root->getNode(&server)->getCoreHandle());
        const Answer imported = call("Import", {Text("leftout.xml"), Index(handling)}, m_u1.get());
        EXPECT_EQ(imported.status, 0) << ::testing::PrintToString(imported.results);
        const NodeId fresh(IndexOf(namespaces(), uri), 10u);
        ASSERT_NE(m_root->getNode(&fresh).get(), nullptr) << "the file's own node is imported";
        EXPECT_EQ(ReferencesOf(m_root->getNode(&server)->getCoreHandle()), before);
        // The exact set matters: if the left-out record had been applied, an extra "<- i=35" or
        // "<- i=47" entry naming i=2253 would appear here, the other end of the reference.
        EXPECT_EQ(ReferencesOf(m_root->getNode(&fresh)->getCoreHandle()),
                  (std::set<std::string>{"<- i=35 i=85", "-> i=40 i=58"}));
    }
}

/* No client text reaches LastAction as it came: a session without the
 * grant leaves a fixed line; a granted one has its control characters
 * escaped and a long text cut. */
TEST_F(DesignerModel, LastActionCarriesNoRawClientText) {
    // After the line break the text imitates a complete LastAction line. If it were stored as it
    // came, a reader would see a second action that never took place.
    const std::string forged = "urn:md:x\nSession: admin, user: u1, Action: RemoveNode, Message: forged";
    KwCmnPointer<QxServerSession> anonymous = session(nullptr);
    (void)call("AddNamespace", {Text(forged)}, anonymous.get());
    EXPECT_EQ(lastAction(), "Session: designer, Action: AddNamespace, Message: Error: denied, the session's user is not "
                            "granted the model designer");
    (void)call("Import", {Text(std::string(1 << 20, 'n')), Index(0)}, anonymous.get());
    // At most the first 300 characters are compared: a failure must not print a megabyte.
    EXPECT_EQ(lastAction().substr(0, 300), "Session: designer, Action: Import, Message: Error: denied, the session's "
                                           "user is not granted the model designer");

    // The URI is accepted as it is, line break included, and only the way it is written into
    // LastAction changes: the break appears as a backslash and an "n", so the whole stays one
    // line.
    const Answer added = call("AddNamespace", {Text(forged)}, m_u1.get());
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: AddNamespace, Message: Namespace urn:md:x\\nSession: "
                            "admin, user: u1, Action: RemoveNode, Message: forged added at index " +
                                std::to_string(added.index));
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    (void)call("Import", {Text(std::string(1 << 20, 'n')), Index(0)}, m_u1.get());
    const std::string line = lastAction();
    // A bound on the whole line, session and action included, for a name of 1 << 20 = 1048576
    // letters.
    EXPECT_LE(line.size(), 1200u);
    EXPECT_EQ(line.rfind("Session: designer, user: u1, Action: Import, Message: Error: FAILED to import nnn", 0), 0u)
        << line.substr(0, 200);
    // The size given covers the whole message and not just the name: "Error: FAILED to import "
    // has 24 characters, and 1048576 + 24 = 1048600.
    EXPECT_NE(line.find("n... (1048600 bytes)"), std::string::npos) << line.substr(line.size() - 40);
}

// The text rules of LastAction, each on its own.
TEST(ModelDesignerText, ClientTextIsEscapedAndCut) {
    using Velquin::Server::ModelDesigner::boundedClientText;
    EXPECT_EQ(boundedClientText("plain", 10), "plain");
    // Line breaks, tabs and backslashes get their short form, other control characters two hex
    // digits. The backslash must be escaped too, otherwise a client's own "\n" could not be told
    // from an escaped line break.
    EXPECT_EQ(boundedClientText("a\nb\rc\td\\e\x01\x7F", 100), "a\\nb\\rc\\td\\\\e\\x01\\x7F");
    EXPECT_EQ(boundedClientText("abcdef", 3), "abc... (6 bytes)");
    // The limit counts the written form, the number in brackets the original bytes. "ab" takes 2
    // of the 3 places and the escape needs 2 more, so the cut comes before it; the original has 5
    // bytes.
    EXPECT_EQ(boundedClientText("ab\ncd", 3), "ab... (5 bytes)") << "an escape is never cut in half";
    // "\xC3\xA9" is one character: never cut between its two bytes.
    EXPECT_EQ(boundedClientText("a\xC3\xA9" "b", 2), "a... (4 bytes)");
}

/* Beyond the result limit the Import method's error lines are counted, not
 * kept: Results hold the Status's description, the first lines and
 * "... and <count> more". */
TEST_F(DesignerModel, ImportResultsAreBounded) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    EXPECT_EQ(m_root->getModelDesignerResultLimit(), 1000u) << "the default";
    std::string references;
    // Five missing targets, i=900 to i=904, give five error lines in that order. With a limit of 3
    // the lines for 900, 901 and 902 are kept and "2 more" is left over; the description in front
    // brings Results to 1 + 3 + 1 = 5 entries.
    for (int i = 0; i < 5; ++i)
        references += "<Reference ReferenceType=\"i=35\">ns=1;i=" + std::to_string(900 + i) + "</Reference>";
    std::ofstream(m_folder + "/many.xml")
        << NodeSetFile({"urn:md:many"}, "  <UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:Many\"><DisplayName>M"
                                        "</DisplayName><References><Reference ReferenceType=\"i=35\" "
                                        "IsForward=\"false\">i=85</Reference><Reference ReferenceType=\"i=40\">i=58</Reference>" + references +
                                            "</References></UAObject>\n");
    m_root->setModelDesignerResultLimit(3);
    const Answer many = call("Import", {Text("many.xml"), Index(0)}, m_u1.get());
    // Set back right after the call and before the checks, so a failed ASSERT cannot leave the
    // small limit in force.
    m_root->setModelDesignerResultLimit(1000);
    EXPECT_EQ(many.status, 0);
    ASSERT_EQ(many.results.size(), 5u) << ::testing::PrintToString(many.results);
    EXPECT_EQ(many.results[0], cExpected);
    for (int i = 1; i <= 3; ++i) EXPECT_NE(many.results[i].find("i=90" + std::to_string(i - 1)), std::string::npos) << many.results[i];
    EXPECT_EQ(many.results[4], "... and 2 more");
    // The root's own list holds three entries as well: the limit applies when errors are
    // collected, not only when Results are written.
    EXPECT_EQ(Velquin::Server::ModelDesigner::modelDesignerRootInstance()->getImportErrors().size(), 3u);
}

/* A String argument holding a NUL byte reaches a method as a ByteString of
 * all its bytes, never as the text before the NUL: Import refuses it
 * (BadTypeMismatch, Status 3) and imports nothing. */
TEST_F(DesignerModel, AFileNameWithANulIsRefused) {
    ASSERT_EQ(Code(m_root->setModelDesignerFileFolder(m_folder)), 0u);
    // This file must exist and be importable. If the name were cut at the NUL it would read
    // "ok.xml", the import would succeed and the namespace would turn up in the table.
    std::ofstream(m_folder + "/ok.xml") << OneObjectFile("urn:md:nul", "Nul", 993);
    // The length is given because a constructor without it would stop at the NUL. "ok.xml" has 6
    // bytes, the NUL 1 and the rest 25, which makes 32; the literal's own terminator is taken
    // along as the 33rd.
    const std::string name("ok.xml\0/../../outside/secret.xml", 33);
    OpcUa_CallMethodRequest wire;
    OpcUa_CallMethodRequest_Initialize(&wire);
    wire.NoOfInputArguments = 1;
    // Allocated with the stack's own function, because the Clear call further down frees the array
    // with its counterpart.
    wire.InputArguments = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Variant)));
    ASSERT_NE(wire.InputArguments, nullptr);
    OpcUa_Variant_Initialize(&wire.InputArguments[0]);
    // Type 12 is String. The argument goes out as a String and must arrive as type 15, ByteString,
    // which is what is checked further down.
    wire.InputArguments[0].Datatype = 12;
    // The two flags ask for a copy and for freeing it on Clear, so the request does not depend on
    // the local string and Clear does not free memory that belongs to it.
    ASSERT_EQ(OpcUa_String_AttachToString(const_cast<char*>(name.data()), 33, 33, OpcUa_True, OpcUa_True,
                                          &wire.InputArguments[0].Value.String),
              0u);
    // The request as the Call service makes it from the decoded message.
    KwCmnPointer<QxServerMethodCallTransaction> transaction(
        new QxServerMethodCallTransaction(m_u1.get(), nullptr, nullptr, 1, nullptr, 0, 0));
    KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(transaction.get(), wire));
    // The raw message is cleared before the arguments are read. The request made from it must
    // therefore stand on its own copies.
    OpcUa_CallMethodRequest_Clear(&wire);
    ASSERT_EQ(request->getInputArgumentCount(), 1u);
    ValueStruct received;
    ASSERT_EQ(Code(received.set(*request->getInputArgumentsHandle_API()[0], false)), 0u);
    EXPECT_EQ(received.getDataType(), 15u) << "a ByteString of all 33 bytes";
    const Answer refused = call("Import", {received, Index(0)}, m_u1.get());
    EXPECT_EQ(refused.call, cInvalid);
    EXPECT_EQ(refused.argumentResults, (std::vector<unsigned int>{cMismatch, cGood}));
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(IndexOf(namespaces(), "urn:md:nul"), 0u) << "ok.xml was not imported";
}

/* No method makes a node in namespace 0 or the library's, or moves one
 * there: no method could remove or change it afterwards (27). SetExtensions
 * leaves protected nodes alone like the other methods. */
TEST_F(DesignerModel, NothingIsMadeOrRenamedIntoAProtectedNamespace) {
    // Creates an object of BaseObjectType (i=58) below Objects (i=85) by way of Organizes (i=35)
    // under the wanted NodeId. The resize fills the other arguments with null Variants, so the
    // call is not refused for missing arguments before the NodeId is judged.
    const auto instance = [this](const NodeId& id) {
        std::vector<ValueStruct> inputs = {Id(NodeId(0, 58u)), Id(NodeId(0, 85u)), Id(NodeId(0, 35u)), Id(id)};
        inputs.resize(13);
        return call("CreateInstance", inputs, m_u1.get());
    };
    // Tries to give Pump another NodeId, with the remaining arguments again as null Variants.
    const auto rename = [this](const NodeId& id) {
        std::vector<ValueStruct> inputs = {Id(NodeId(m_a, "Pump")), Id(id)};
        inputs.resize(19);
        return call("ModifyAttributes", inputs, m_u1.get());
    };
    // One id in namespace 0 and one in the library's. After each refusal the wanted id must be
    // unused and Pump must still be found under its old one, so a rename cannot have stopped
    // half-way.
    for (const NodeId& id : {NodeId(0, 987654u), NodeId(m_ns, "Made")}) {
        SCOPED_TRACE(id.toString());
        const Answer made = instance(id);
        EXPECT_EQ(made.status, 27);
        EXPECT_EQ(m_root->getNode(&id).get(), nullptr);
        const Answer renamed = rename(id);
        EXPECT_EQ(renamed.status, 27);
        EXPECT_EQ(m_root->getNode(&id).get(), nullptr);
        const NodeId pump(m_a, "Pump");
        EXPECT_NE(m_root->getNode(&pump).get(), nullptr);
    }
    // The counter-check: the same call with the same filling succeeds in the model's own
    // namespace, so the refusals above were about the namespace and not about the null arguments.
    const NodeId elsewhere(m_a, "Made");
    EXPECT_EQ(instance(elsewhere).status, 0) << "a namespace of the model's own";
    EXPECT_NE(m_root->getNode(&elsewhere).get(), nullptr);

    const NodeId server(0, 2253u);
    const Answer extensions = call("SetExtensions", {Id(server), Xml({"<Hijacked/>"})}, m_u1.get());
    EXPECT_EQ(extensions.status, 27);
    // Read from the node itself, since the Status alone would not show whether the fragment was
    // stored before the refusal.
    std::vector<Velquin::ByteString> stored;
    (void)m_root->getNode(&server)->getExtensions(stored);
    EXPECT_TRUE(stored.empty());
}

}  // namespace modeldesigner_test
