// The monitoring change slot and the import's error and duplicate-node
// callbacks, against the error report and the parser context of the import.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "api/application.h"
#include "api/creator.h"
#include "api/monitoringupcalls.h"
#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "capi/QxApplicationApi.h"
#include "core/application/ApiObject.h"
#include "core/types/bytestringstruct.h"
#include "core/types/servicestructs.h"
#include "nodeset2/MCXmlParserContextAccessors.h"
#include "nodeset2/XmlParser.h"
#include "nodeset2/importuadescriptions.h"
#include "qx_memory.h"
#include "tests/api/pellux_fixture.h"
#include "tests/nodeset2/documentreader_support.h"
#include "tests/utils/log_capture.h"

namespace monitoringupcalls_test {

using namespace Velquin;
using DocumentReaderSupport::RecordOf;
using ModelDesigner::NodeSet2Import::XmlElementKindAll;
using ModelDesigner::NodeSet2Import::XmlElementKindNamespaceUris;
using ModelDesigner::NodeSet2Import::XmlElementKindUADataType;
using ModelDesigner::NodeSet2Import::XmlElementKindUAMethod;
using ModelDesigner::NodeSet2Import::XmlElementKindUAObject;
using ModelDesigner::NodeSet2Import::XmlElementKindUAVariable;
using ModelDesigner::NodeSet2Import::XmlParserContext;

// Shared record between the listening classes, which write to it from inside the library's calls,
// and the test bodies, which read it afterwards. Assigning a fresh Heard() empties the lists and
// also puts the answer settings back to their defaults.
struct Heard {
    // Borrowed pointers, kept only to compare identities; no reference is taken. Each call
    // replaces this list, while changes grows from call to call.
    std::vector<Server::BaseNode*> nodes;
    std::vector<std::vector<double>> changes;  // interval, attribute, previous, current
    int calls = 0;
    std::vector<std::string> errors;
    std::vector<std::string> duplicates;
    // Returned for a duplicate node only while useLibraryDuplicate is false; otherwise the base
    // class decides and this value is not read.
    unsigned int duplicateAnswer = 13;
    bool useLibraryDuplicate = true;
};
Heard g_heard;

// Stands in for the user's application: ListeningCreator makes it, and its override turns the
// monitoring up-call into entries of g_heard.
class ListeningApplication : public Application {
public:
    explicit ListeningApplication(void* handle) : Application(handle) {}
    tagEnumStatusCode handleMonitoringChange(const std::vector<Server::BaseNode*>& nodes,
                                             const std::vector<Server::MonitoringChange>& changes) override {
        ++g_heard.calls;
        // The list is overwritten but the changes below are appended, so a test that makes a
        // second call must reset g_heard first or it sees the changes of both calls.
        g_heard.nodes = nodes;
        // The four members have different types; widening them to double lets a whole change be
        // compared as one row, so an attribute of 13 from state 0 to 2 at interval 100 becomes
        // {100, 13, 0, 2}.
        for (const Server::MonitoringChange& c : changes)
            g_heard.changes.push_back({c.getMinimumSamplingInterval(), static_cast<double>(c.getAttributeId()),
                                       static_cast<double>(c.getPreviousState()),
                                       static_cast<double>(c.getCurrentState())});
        return static_cast<tagEnumStatusCode>(0);
    }
};

// The root that receives the import callbacks. It writes each call down as one line of text, so a
// single string comparison checks all arguments and their order.
class ListeningRoot : public Server::AddressSpaceRoot {
public:
    explicit ListeningRoot(void* handle) : Server::AddressSpaceRoot(handle) {}
    void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                            tagEnumModelDesignerStatus status, const std::string& message) override {
        g_heard.errors.push_back(fileName + ":" + std::to_string(line) + ":" + std::to_string(level) + ":" +
                                 std::to_string(status) + ":" + message);
    }
    unsigned int onImportDuplicateNode(ObjectPointer<Server::BaseNode> existing,
                                       const Server::NodeSet2Import::ImportUANodeDescription* description,
                                       const ByteString& extension) override {
        // Tells whether the core node was matched to a C++ twin; a null existing node arrives here
        // as an empty pointer.
        std::string text = existing.get() != nullptr ? "twin" : "no twin";
        // Both numbers are written because they come from different places: the expected class
        // belongs to the kind of view that was made, the other is read from the parser record. A
        // view of the wrong kind would show as two different numbers.
        text += description == nullptr ? ", no description"
                                       : ", class " + std::to_string(description->getExpectedNodeClass()) + " of " +
                                             std::to_string(description->getNodeClass());
        // The text is built from pointer and size, since the extension's bytes carry no
        // terminating zero. The quotes make an empty extension visible as ''.
        text += ", '" + std::string(reinterpret_cast<const char*>(extension.getDataPointer()), extension.getSize()) + "'";
        g_heard.duplicates.push_back(text);
        // The call is noted before the answer is chosen, so g_heard.duplicates fills in both
        // modes. Calling the base class lets a test see the library's own answer, 13.
        if (g_heard.useLibraryDuplicate)
            return Server::AddressSpaceRoot::onImportDuplicateNode(existing, description, extension);
        return g_heard.duplicateAnswer;
    }
};

// Passed to load() so that the library works with the listening classes. Each call hands out a new
// object bound to the handle it was given.
class ListeningCreator : public Creator {
public:
    Application* createApplication(void* handle) override { return new ListeningApplication(handle); }
    Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override { return new ListeningRoot(handle); }
};

// A Creator that makes nothing: the up-calls find neither application nor root.
class NothingCreator : public Creator {
public:
    Application* createApplication(void*) override { return nullptr; }
    Server::AddressSpaceRoot* createServerAddressSpaceRoot(void*) override { return nullptr; }
};

// A core object standing for a node; lives on the test's stack.
class CoreNode : public ApiObject {
public:
    // The object keeps a reference of its own for its whole life, so balanced addRef and release
    // pairs made by the code under test are not the ones that give up the last reference to this
    // stack object.
    CoreNode() { addRef(); }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(0); }
};

// A node twin of no particular class.
class PlainNode : public Server::BaseNode {
public:
    // Binds the twin to the core object's address; the up-calls later get from that address back
    // to this twin.
    explicit PlainNode(void* core) : Server::BaseNode(core) {}
};

// Fixture for the tests that go through the up-calls. g_heard is a global, so it is reset before
// each test; what one test heard, or an answer it set, would otherwise reach the next.
class UpcallTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override { g_heard = Heard(); }
};

// Takes its arguments in the same order as a row of g_heard.changes, so input and expectation in a
// test can be read side by side.
MonitoringChangeStruct change(double interval, unsigned int attribute, int previous, int current) {
    MonitoringChangeStruct c;
    c.m_minimumSamplingInterval = interval;
    c.m_attributeId = attribute;
    c.m_previousState = previous;
    c.m_currentState = current;
    return c;
}

// Checks order, repeated nodes, reference counts, arrays of unequal length and a node without a
// twin, all through the C entry point with raw arrays.
TEST_F(UpcallTest, ThreeChangesOnTwoNodesReachTheApplicationElementByElement) {
    ListeningCreator creator;
    // Loading comes first because the call below needs the application handle and the
    // ListeningApplication made by this creator.
    load(&creator);
    ASSERT_NE(Application::instance().get(), nullptr);
    CoreNode first, second;
    ObjectPointer<Server::BaseNode> firstTwin(new PlainNode(&first));
    ObjectPointer<Server::BaseNode> secondTwin(new PlainNode(&second));
    // The first node appears twice on purpose: the same core address must lead to the same twin
    // both times, and no entry may be merged away.
    void* nodes[] = {&first, &second, &first};
    MonitoringChangeStruct changes[] = {change(100, 13, 0, 2), change(250, 13, 0, 1), change(0, 13, 2, 0)};
    // Each array comes with its own length. The call is made as the core would make it, with core
    // objects rather than twins.
    _QxApplicationHandleMonitoringChange(QxBApplicationGetHandle(false), 3, nodes, 3, changes);
    ASSERT_EQ(g_heard.calls, 1);
    EXPECT_EQ(g_heard.nodes, (std::vector<Server::BaseNode*>{firstTwin.get(), secondTwin.get(), firstTwin.get()}));
    EXPECT_EQ(g_heard.changes,
              (std::vector<std::vector<double>>{{100, 13, 0, 2}, {250, 13, 0, 1}, {0, 13, 2, 0}}));
    // The up-call gave back every reference it took.
    EXPECT_EQ(firstTwin->addRef(), 2);
    // Undoes the addRef of the check above. That check got 2, which is one reference held before
    // plus its own; a reference leaked for each of the node's two entries would have given 4.
    firstTwin->release();
    // Arrays of different length: only the common part is read.
    g_heard = Heard();
    // Three nodes but one change leave one pair. Without the reset above, the changes list would
    // hold 3 + 1 = 4 rows.
    _QxApplicationHandleMonitoringChange(QxBApplicationGetHandle(false), 3, nodes, 1, changes);
    EXPECT_EQ(g_heard.nodes.size(), 1u);
    EXPECT_EQ(g_heard.changes.size(), 1u);
    // A node without twin comes as null.
    g_heard = Heard();
    CoreNode orphan;
    void* orphanNodes[] = {&orphan};
    _QxApplicationHandleMonitoringChange(QxBApplicationGetHandle(false), 1, orphanNodes, 1, changes);
    // The entry stays in the list as null instead of being skipped, so nodes and changes keep
    // matching by index.
    EXPECT_EQ(g_heard.nodes, (std::vector<Server::BaseNode*>{nullptr}));
}

// Covers the two ways to have no user handler: the base class's own answer, and a Creator that
// returned no application.
TEST_F(UpcallTest, TheLibrarysApplicationAnswersBadAndAMissingApplicationIsNoFault) {
    Application plain(true);
    // The cast to unsigned matters because the status has its top bit set and would otherwise be
    // compared as a possibly negative enum value.
    EXPECT_EQ(static_cast<unsigned int>(plain.handleMonitoringChange({}, {})), 0x80000000u);
    NothingCreator creator;
    load(&creator);
    MonitoringChangeStruct changes[] = {change(1, 13, 0, 2)};
    CoreNode node;
    void* nodes[] = {&node};
    // The up-call has no application to pass the change to. The test passes if the call returns
    // and the listener's counter stays at 0.
    _QxApplicationHandleMonitoringChange(QxBApplicationGetHandle(false), 1, nodes, 1, changes);
    EXPECT_EQ(g_heard.calls, 0);
}

// Table test of the error callback's filter. An error is heard when its group is 4096, it has a
// message, and its context is either type 1 or type 0 with a place that names a file.
TEST_F(UpcallTest, ImportErrorsReachTheRootOnlyForTheImportGroupWithAPlace) {
    ListeningCreator creator;
    load(&creator);
    const MCXmlErrorContext place = {"model.xml", 42};
    const MCXmlErrorContext nameless = {nullptr, 7};
    // The first member tells how to read the second: type 0 goes with an XML place, and type 1 is
    // accepted without one.
    const MCErrorContext xml = {0, &place};
    const MCErrorContext noFile = {0, &nameless};
    const MCErrorContext noXml = {0, nullptr};
    const MCErrorContext none = {1, nullptr};
    // Carries a perfectly readable place, so only the type can be the reason that this error is
    // dropped.
    const MCErrorContext unknown = {2, &place};
    // One call of the callback and what the root should hear of it. For type 1 there is no place,
    // so the file name is empty and the line is 0, which gives ":0:8:15:no place".
    struct Case {
        unsigned int group;
        const char* message;
        const MCErrorContext* context;
        const char* heard;  // null: nobody hears it
    } cases[] = {
        {4096, "bad node", &xml, "model.xml:42:8:15:bad node"},
        {4096, "no place", &none, ":0:8:15:no place"},
        {1, "core group", &xml, nullptr},
        {4096, nullptr, &xml, nullptr},
        {4096, "no context", nullptr, nullptr},
        {4096, "no file name", &noFile, nullptr},
        {4096, "no xml context", &noXml, nullptr},
        {4096, "unknown type", &unknown, nullptr},
    };
    for (const Case& c : cases) {
        // One row passes a null message, which must be replaced before it is used as trace text.
        SCOPED_TRACE(c.message != nullptr ? c.message : "(null message)");
        // Cleared for each row, so an error heard in an earlier row cannot satisfy or spoil this
        // one.
        g_heard.errors.clear();
        onModelDesignerError(static_cast<tagEnumTraceLevel>(8), c.group, ModelDesignerStatus_BadImportError, c.message,
                             c.context);
        if (c.heard == nullptr) {
            EXPECT_TRUE(g_heard.errors.empty());
        } else {
            EXPECT_EQ(g_heard.errors, std::vector<std::string>{c.heard});
        }
    }
}

// Feeds real parser records to the duplicate-node callback and checks the view that the root
// receives for each node class, then the answer's way back to the caller.
TEST_F(UpcallTest, DuplicateNodesGetTheViewOfTheirNodeClass) {
    ListeningCreator creator;
    load(&creator);
    CoreNode existing;
    ObjectPointer<Server::BaseNode> twin(new PlainNode(&existing));
    ByteStringStruct extension;
    // The length is what bounds these bytes: three are allocated and three copied, with no
    // terminator. The block comes from the library's allocator because the struct belongs to the C
    // interface.
    extension.m_length = 3;
    extension.m_pData = static_cast<unsigned char*>(QxAllocateMemory(3));
    memcpy(extension.m_pData, "<x>", 3);
    // A header record, then one node record per node class, as the reader hands them out.
    const unsigned int classes[] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
    // Captured by reference and advanced once per record, so it is both the index into classes and
    // the count checked after the pass.
    size_t at = 0;
    XmlParserContext records;
    DocumentReaderSupport::Pass pass = DocumentReaderSupport::readPass(
        DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindAll, &records,
        [&](const XmlParserContext& record) {
            // Guards the array access below. A failed ASSERT leaves only this lambda, not the
            // test, so the pass continues and each surplus record stops here again.
            ASSERT_LT(at, sizeof(classes) / sizeof(classes[0]));
            const unsigned int nodeClass = classes[at++];
            SCOPED_TRACE(nodeClass);
            g_heard.duplicates.clear();
            // The callback takes the record as a plain void pointer, while the reader hands it out
            // as const.
            void* context = const_cast<XmlParserContext*>(&record);
            EXPECT_EQ(onModelDesignerDuplicateNode(&existing, context, &extension), 13u) << "the library's answer";
            // For class 4 the text is "twin, class 4 of 4, '<x>'". The header record must still
            // reach the root, but with a null description.
            const std::string expected = nodeClass != 0 ? "twin, class " + std::to_string(nodeClass) + " of " +
                                                              std::to_string(nodeClass) + ", '<x>'"
                                                        : "twin, no description, '<x>'";
            EXPECT_EQ(g_heard.duplicates, std::vector<std::string>{expected});
        });
    EXPECT_EQ(pass.status, ModelDesignerStatus_Good) << records.message;
    // The bound inside the lambda catches too many records; this catches too few, including a pass
    // that never called the lambda.
    EXPECT_EQ(at, sizeof(classes) / sizeof(classes[0]));
    // A cleared record stands on no node.
    g_heard.duplicates.clear();
    EXPECT_EQ(onModelDesignerDuplicateNode(&existing, &records, &extension), 13u);
    EXPECT_EQ(g_heard.duplicates, std::vector<std::string>{"twin, no description, '<x>'"});
    // The application's answer goes through unchanged; no extension is an empty one.
    g_heard.useLibraryDuplicate = false;
    // Zero differs from the library's 13, so the result shows whose answer came back.
    g_heard.duplicateAnswer = 0;
    g_heard.duplicates.clear();
    RecordOf variable(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindUAVariable);
    ASSERT_EQ(variable.status, ModelDesignerStatus_Good);
    // Null for both the existing node and the extension: the root gets an empty pointer and a
    // ByteString of size 0, and the description is still made from the record.
    EXPECT_EQ(onModelDesignerDuplicateNode(nullptr, &variable.context, nullptr), 0u);
    EXPECT_EQ(g_heard.duplicates, std::vector<std::string>{"no twin, class 2 of 2, ''"});
    // One reference held before plus this one makes 2, so the ten calls above that passed the
    // existing node, nine records and one cleared record, left no reference behind.
    EXPECT_EQ(twin->addRef(), 2);
    twin->release();
}

// Without a root (the Creator made none, or nothing is loaded) errors are dropped and a duplicate gets 13.
TEST_F(UpcallTest, WithoutARootTheCallbacksStayQuiet) {
    // Reading a record needs no loaded library, so the first pair of calls below can run before
    // load().
    RecordOf object(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindUAObject);
    ASSERT_EQ(object.status, ModelDesignerStatus_Good);
    XmlParserContext& context = object.context;
    const MCErrorContext none = {1, nullptr};
    onModelDesignerError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadImportError, "x", &none);
    EXPECT_EQ(onModelDesignerDuplicateNode(nullptr, &context, nullptr), 13u);
    // The same two calls again, now with the library loaded but a root that was never made; the
    // answers must not differ.
    NothingCreator creator;
    load(&creator);
    onModelDesignerError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadImportError, "x", &none);
    EXPECT_EQ(onModelDesignerDuplicateNode(nullptr, &context, nullptr), 13u);
    EXPECT_TRUE(g_heard.errors.empty());
    EXPECT_TRUE(g_heard.duplicates.empty());
}

// Follows the whole route: initializeImport starts the report and registers the callbacks, a
// report then arrives at the root, and uninitializeImport cuts the route again.
TEST_F(UpcallTest, InitializeImportRoutesTheErrorReportToTheRootUntilUninitialized) {
    ListeningCreator creator;
    load(&creator);
    ObjectPointer<Server::AddressSpaceRoot> root = Server::AddressSpaceRoot::instance();
    ASSERT_NE(root.get(), nullptr);
    const MCErrorContext none = {1, nullptr};
    RecordOf method(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindUAMethod);
    ASSERT_EQ(method.status, ModelDesignerStatus_Good);
    XmlParserContext& context = method.context;
    // Registering alone does not start the report. That is why the import set-up has to initialise
    // it before it registers.
    EXPECT_EQ(globals_modeldesigner_register_callbacks(), ModelDesignerStatus_BadInvalidState)
        << "the report is not initialised";
    ASSERT_EQ(root->initializeImport(), 0u);
    // Enters through the report and not through the callback directly. Level 4, status 7 and no
    // place give ":0:4:7:w".
    MCErrorReportReportError(static_cast<tagEnumTraceLevel>(4), 4096, ModelDesignerStatus_BadParserError, "w", &none);
    EXPECT_EQ(g_heard.errors, std::vector<std::string>{":0:4:7:w"});
    EXPECT_EQ(MCErrorReportReportDuplicateNode(nullptr, &context, nullptr), 13u);
    EXPECT_EQ(g_heard.duplicates.size(), 1u);
    EXPECT_EQ(root->uninitializeImport(), 0u);
    // After the end this must add nothing, so the count of errors stays at the one heard before.
    MCErrorReportReportError(static_cast<tagEnumTraceLevel>(4), 4096, ModelDesignerStatus_BadParserError, "w", &none);
    EXPECT_EQ(g_heard.errors.size(), 1u);
    // 5 is the report's own BadInvalidState, given when it has no started state or no callback to
    // ask; 13 would mean that the root was still being asked.
    EXPECT_EQ(MCErrorReportReportDuplicateNode(nullptr, &context, nullptr), 5u);
}

// Does nothing; the tests use it only as a further callback address to register and unregister.
void otherCallback(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {}
// Each N makes a separate function. Distinct ones are needed because the report refuses a callback
// that is already registered.
template <int N>
void filler(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {}

/* A running report is not started again: the root's import set-up answers
 * BadInvalidState and leaves the running report's callbacks as they are. */
TEST_F(UpcallTest, InitializeImportOnARunningReportKeepsItsCallbacks) {
    ListeningCreator creator;
    load(&creator);
    // Started here directly, without the root, so that initializeImport below meets a report that
    // is already running.
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    // Fifteen fillers and otherCallback make 16 entries, which is all the report takes; the
    // seventeenth registration is answered with BadOutOfMemory.
    MCErrorCallback fill[] = {filler<0>,  filler<1>,  filler<2>,  filler<3>,  filler<4>,  filler<5>,
                              filler<6>,  filler<7>,  filler<8>,  filler<9>,  filler<10>, filler<11>,
                              filler<12>, filler<13>, filler<14>, otherCallback};
    for (MCErrorCallback f : fill) ASSERT_EQ(MCErrorReportRegisterErrorCallback(f), ModelDesignerStatus_Good);
    EXPECT_EQ(MCErrorReportRegisterErrorCallback(filler<99>), ModelDesignerStatus_BadOutOfMemory) << "bounded";
    ObjectPointer<Server::AddressSpaceRoot> root = Server::AddressSpaceRoot::instance();
    EXPECT_EQ(root->initializeImport(), static_cast<unsigned int>(ModelDesignerStatus_BadInvalidState));
    RecordOf object(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindUAObject);
    ASSERT_EQ(object.status, ModelDesignerStatus_Good);
    // The failed set-up must not have registered the root's duplicate-node callback either; 5 is
    // BadInvalidState, whereas the root would have answered 13.
    EXPECT_EQ(MCErrorReportReportDuplicateNode(nullptr, &object.context, nullptr), 5u) << "no duplicate-node callback";
    EXPECT_TRUE(g_heard.duplicates.empty());
    // Unregistering succeeds only for a callback that is still in the table, so this proves that
    // the failed set-up did not empty it.
    EXPECT_EQ(MCErrorReportUnregisterErrorCallback(filler<0>), ModelDesignerStatus_Good) << "the first kept";
    // The report is state of the whole process, and later tests expect to find it not started.
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
}

// Checks the factory for the views and the accessor underneath it, without an application or a
// root.
TEST(ImportDescriptions, OneViewPerNodeClassBoundToTheContext) {
    using Server::NodeSet2Import::makeImportDescription;
    RecordOf dataType(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindUADataType);
    ASSERT_EQ(dataType.status, ModelDesignerStatus_Good);
    XmlParserContext& context = dataType.context;
    // Doubling from 1 to 128 visits the eight classes. The record is a data type throughout, so
    // getNodeClass stays 64 while the expected class follows the argument; the view does not check
    // that the two agree.
    for (unsigned int nodeClass = 1; nodeClass <= 128; nodeClass <<= 1) {
        Server::NodeSet2Import::ImportUANodeDescription* d = makeImportDescription(nodeClass, &context);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getExpectedNodeClass(), nodeClass);
        EXPECT_EQ(d->getParserContext(), &context);
        EXPECT_EQ(d->getNodeClass(), 64u);
        // The factory gives ownership to the caller.
        delete d;
    }
    EXPECT_EQ(makeImportDescription(0, &context), nullptr);
    // Three is the bits 1 and 2 together and names no single class, so no view is made for it.
    EXPECT_EQ(makeImportDescription(3, &context), nullptr);
    Server::NodeSet2Import::ImportUAViewDescription unbound;
    EXPECT_EQ(unbound.getNodeClass(), 0u);
    // A start value that no node class has, so an untouched output can be told from one set to 0.
    unsigned int out = 9;
    EXPECT_EQ(MCXmlParserContextGetNodeClass(nullptr, &out), ModelDesignerStatus_BadInternalError);
    EXPECT_EQ(out, 9u);
    EXPECT_EQ(MCXmlParserContextGetNodeClass(&context, nullptr), ModelDesignerStatus_BadInternalError);
    // A record of a header element has no node class.
    RecordOf uris(DocumentReaderSupport::DataFile("one_node_per_class.xml"), XmlElementKindNamespaceUris);
    ASSERT_EQ(uris.status, ModelDesignerStatus_Good);
    EXPECT_EQ(MCXmlParserContextGetNodeClass(&uris.context, &out), ModelDesignerStatus_BadInternalError);
    // The failure cases differ: a null context leaves the output as it was, at 9, but a record
    // without a node class sets it to 0.
    EXPECT_EQ(out, 0u);
}

// The report's callbacks are the application's: while one runs, another
// thread must be able to use the report (it used to wait for the report's
// lock while the callback ran, so a callback that waits for it hung). The
// other thread is detached: without the mend it stays blocked until the
// callback gives up and returns.

template <typename Call>
bool answeredMeanwhile(Call call, tagEnumModelDesignerStatus expected) {
    // Shared ownership, because the detached thread may still be running after this function gave
    // up waiting; a promise on the stack would be gone by then.
    auto answer = std::make_shared<std::promise<tagEnumModelDesignerStatus>>();
    std::future<tagEnumModelDesignerStatus> heard = answer->get_future();
    // Captured by value for the same reason. Joining the thread instead would wait without limit
    // if the call blocks.
    std::thread([answer, call] { answer->set_value(call()); }).detach();
    // The order of the two conditions matters: get() would block until the thread answers, so it
    // is reached only when the wait found the result ready.
    return heard.wait_for(std::chrono::seconds(10)) == std::future_status::ready && heard.get() == expected;
}

// Carries the outcome from the error callback, which returns nothing, to the test.
bool g_registeredMeanwhile = false;
void waitsForAnotherThread(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*,
                           const MCErrorContext*) {
    // The registration changes the table of callbacks while the report is in the middle of calling
    // them.
    g_registeredMeanwhile =
        answeredMeanwhile([] { return MCErrorReportRegisterErrorCallback(otherCallback); }, ModelDesignerStatus_Good);
}
unsigned int duplicateWaitsForAnotherThread(void*, void*, ByteStringStruct*) {
    // Unregisters what waitsForAnotherThread registered, so it gets 7 only if the error report ran
    // first and succeeded.
    return answeredMeanwhile([] { return MCErrorReportUnregisterErrorCallback(otherCallback); },
                             ModelDesignerStatus_Good)
               ? 7u
               : 1u;
}

TEST(ErrorReport, CallbacksRunWithoutTheReportsLock) {
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(waitsForAnotherThread), ModelDesignerStatus_Good);
    ASSERT_EQ(MCErrorReportRegisterDuplicateNodeCallback(duplicateWaitsForAnotherThread), ModelDesignerStatus_Good);
    MCErrorContext none = {};
    // Must come before the duplicate report, whose callback takes away the registration made here.
    MCErrorReportReportError(static_cast<tagEnumTraceLevel>(4), 4096, ModelDesignerStatus_BadParserError, "w", &none);
    EXPECT_TRUE(g_registeredMeanwhile) << "another thread could not register while the callback ran";
    EXPECT_EQ(MCErrorReportReportDuplicateNode(nullptr, nullptr, nullptr), 7u);
    // Done explicitly because ending the report drops the error callbacks but keeps the
    // duplicate-node one, which would then remain for later tests.
    EXPECT_EQ(MCErrorReportUnregisterDuplicateNodeCallback(duplicateWaitsForAnotherThread), ModelDesignerStatus_Good);
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
}

int g_firstCalls = 0;
void firstCallback(tagEnumTraceLevel, unsigned int, tagEnumModelDesignerStatus, const char*, const MCErrorContext*) {
    ++g_firstCalls;
}
// Two callbacks with different answers, so that the value returned by a report tells which one is
// registered.
unsigned int answers9(void*, void*, ByteStringStruct*) { return 9; }
unsigned int answers4(void*, void*, ByteStringStruct*) { return 4; }

// Walks the report through two starts and two ends. The steps form one sequence: each expects the
// state left by the ones before it, so they cannot be reordered or run alone.
TEST(ErrorReport, RegistrationsAnswerByTheReportsState) {
    const tagEnumModelDesignerStatus good = ModelDesignerStatus_Good, invalid = ModelDesignerStatus_BadInvalidArgument,
                                     state = ModelDesignerStatus_BadInvalidState;
    g_firstCalls = 0;
    // The calls return statuses, callback answers or a counter; converting all to unsigned int
    // lets one table hold them. The first rows also fix the order of checks: a null callback is a
    // bad argument even before the start, where a valid one gets BadInvalidState.
    struct Step {
        const char* what;
        std::function<unsigned int()> call;
        unsigned int expected;
    } steps[] = {
        {"register before start", [] { return MCErrorReportRegisterErrorCallback(firstCallback); }, state},
        {"null before start", [] { return MCErrorReportRegisterErrorCallback(nullptr); }, invalid},
        {"null duplicate before start", [] { return MCErrorReportRegisterDuplicateNodeCallback(nullptr); }, invalid},
        {"report before start", [] { return MCErrorReportReportXMLError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadParserError, "x", "f", 1); }, state},
        {"end before start", [] { return MCErrorReportUninitialize(); }, state},
        {"start", [] { return MCErrorReportInitialize(); }, good},
        {"second start", [] { return MCErrorReportInitialize(); }, state},
        {"register", [] { return MCErrorReportRegisterErrorCallback(firstCallback); }, good},
        {"register again", [] { return MCErrorReportRegisterErrorCallback(firstCallback); }, invalid},
        {"the first start kept", [] { return MCErrorReportUnregisterErrorCallback(otherCallback); }, invalid},
        {"no duplicate-node callback", [] { return MCErrorReportReportDuplicateNode(nullptr, nullptr, nullptr); }, state},
        {"unregister none", [] { return MCErrorReportUnregisterDuplicateNodeCallback(answers9); }, state},
        {"register duplicate", [] { return MCErrorReportRegisterDuplicateNodeCallback(answers9); }, good},
        {"unregister another", [] { return MCErrorReportUnregisterDuplicateNodeCallback(answers4); }, invalid},
        {"the registered one kept", [] { return MCErrorReportReportDuplicateNode(nullptr, nullptr, nullptr); }, 9u},
        {"report once", [] { return MCErrorReportReportError(static_cast<tagEnumTraceLevel>(8), 4096, ModelDesignerStatus_BadParserError, "x", nullptr); }, good},
        {"called once", [] { return static_cast<unsigned int>(g_firstCalls); }, 1u},
        {"end", [] { return MCErrorReportUninitialize(); }, good},
        {"duplicate needs a started report", [] { return MCErrorReportReportDuplicateNode(nullptr, nullptr, nullptr); }, state},
        {"start again", [] { return MCErrorReportInitialize(); }, good},
        {"the error callbacks are gone", [] { return MCErrorReportUnregisterErrorCallback(firstCallback); }, invalid},
        {"the duplicate-node callback stayed", [] { return MCErrorReportReportDuplicateNode(nullptr, nullptr, nullptr); }, 9u},
        {"unregister it", [] { return MCErrorReportUnregisterDuplicateNodeCallback(answers9); }, good},
        {"end again", [] { return MCErrorReportUninitialize(); }, good},
    };
    // EXPECT and not ASSERT, so the remaining steps still run after a failure and the two ends
    // near the bottom leave the report stopped.
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
    // Filled with other values first, so the checks show that the initialiser overwrites them: the
    // file name becomes null and the line -1, not 0.
    _MCXMLContext place = {"f", 3};
    MCXMLContextInitialize(&place);
    EXPECT_EQ(place.fileName, nullptr);
    EXPECT_EQ(place.line, -1);
    _MCRollbackContext rollback = {5};
    MCRollbackContextInitialize(&rollback);
    EXPECT_EQ(rollback.value, 0);
    // Null is accepted and ignored; these two calls pass simply by returning.
    MCXMLContextInitialize(nullptr);
    MCRollbackContextInitialize(nullptr);
}

std::vector<std::string> g_reported;
// Writes a report as level:group:status:message:context type, with "-" for no context. An XML
// error of level 8 comes out as "8:4096:7:bad value:0".
void recordingCallback(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                       const char* message, const MCErrorContext* context) {
    g_reported.push_back(std::to_string(level) + ":" + std::to_string(group) + ":" + std::to_string(status) + ":" +
                         (message != nullptr ? message : "(null)") + ":" +
                         (context == nullptr ? "-" : std::to_string(context->type)));
}

// Compares the two outputs of one report. The callbacks get the message as it was passed, null or
// empty included, while the log puts the status's own text in place of a missing message.
TEST(ErrorReport, ReportsReachTheCallbacksAndTheLogWithTheirPlace) {
    LogCapture log;
    // Opens the import group for all levels, so a missing record in the capture is the report's
    // decision and not the logger's filter.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::ModelDesignerImport,
                                                    NaltoUtil::TraceLevel::All);
    g_reported.clear();
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(recordingCallback), ModelDesignerStatus_Good);
    const tagEnumTraceLevel error = static_cast<tagEnumTraceLevel>(8);
    _MCRollbackContext rollbackRecord;
    MCRollbackContextInitialize(&rollbackRecord);
    // With this context type the callbacks still run, but the report answers 3 instead of 0 and
    // writes nothing to the log.
    const MCErrorContext rollback = {1, nullptr};
    // One report with its answer, its line in g_reported and its log record. The log source is
    // file(line): "m.xml(12)", or "(3)" when only the line is known, or a fixed text when there is
    // no context.
    struct Case {
        std::function<unsigned int()> report;
        unsigned int answer;
        const char* heard;
        const char* source;   // null: not logged
        const char* message;
    } cases[] = {
        {[&] { return MCErrorReportReportError(error, 4096, ModelDesignerStatus_BadNodeIdExists, nullptr, nullptr); },
         0, "8:4096:13:(null):-", "(Unknown log location)", "The requested node id is already used by another node."},
        {[&] { return MCErrorReportReportXMLError(error, 4096, ModelDesignerStatus_BadParserError, "bad value", "m.xml", 12); },
         0, "8:4096:7:bad value:0", "m.xml(12)", "bad value"},
        {[&] { return MCErrorReportReportXMLError(error, 4096, ModelDesignerStatus_BadParserError, "", nullptr, 3); },
         0, "8:4096:7::0", "(3)", "The parser failed to parse the input."},
        {[&] { return MCErrorReportReportError(error, 4096, ModelDesignerStatus_BadImportError, "undo", &rollback); },
         3, "8:4096:15:undo:1", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        g_reported.clear();
        log.clear();
        EXPECT_EQ(c.report(), c.answer) << c.heard;
        EXPECT_EQ(g_reported, std::vector<std::string>{c.heard});
        std::vector<CapturedRecord> records = log.records();
        if (c.source == nullptr) {
            EXPECT_TRUE(records.empty()) << c.heard;
        } else {
            // Must stop the test on failure, because the lines below index the first record.
            ASSERT_EQ(records.size(), 1u) << c.heard;
            EXPECT_EQ(records[0].source, c.source);
            EXPECT_EQ(records[0].message, c.message);
            EXPECT_EQ(records[0].level, 8u);
        }
    }
    EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
}

/* A callback that reports again on its own thread does not block, and one
 * that ends the report while it runs frees nothing the report still uses. */
int g_reentered = 0;
// Runs nested inside itself: the outer call reports again, which calls it a second time, and then
// ends the report while the outer report is still going through its callbacks.
void reportsAgainThenEnds(tagEnumTraceLevel level, unsigned int group, tagEnumModelDesignerStatus status,
                          const char*, const MCErrorContext*) {
    // The old value is tested, so the outer call sees 0 and goes in while the inner one sees 1 and
    // returns. Without this the recursion would have no end.
    if (g_reentered++ == 0) {
        EXPECT_EQ(MCErrorReportReportError(level, group, status, "again", nullptr), ModelDesignerStatus_Good);
        // Has to follow the inner report, which would get BadInvalidState once the report has
        // ended.
        EXPECT_EQ(MCErrorReportUninitialize(), ModelDesignerStatus_Good);
    }
}

TEST(ErrorReport, ACallbackMayReportAgainAndEndTheReport) {
    g_reentered = 0;
    g_firstCalls = 0;
    ASSERT_EQ(MCErrorReportInitialize(), ModelDesignerStatus_Good);
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(reportsAgainThenEnds), ModelDesignerStatus_Good);
    // Registered as a second callback to show that the outer report still reaches it after the
    // first one has ended the report.
    ASSERT_EQ(MCErrorReportRegisterErrorCallback(firstCallback), ModelDesignerStatus_Good);
    EXPECT_EQ(MCErrorReportReportError(static_cast<tagEnumTraceLevel>(4), 4096, ModelDesignerStatus_BadParserError,
                                       "first", nullptr),
              ModelDesignerStatus_Good);
    // One outer and one inner call. firstCallback also counts 2, although the report had already
    // ended before the outer round was through.
    EXPECT_EQ(g_reentered, 2);
    EXPECT_EQ(g_firstCalls, 2) << "the inner and the outer report";
    EXPECT_EQ(MCErrorReportReportError(static_cast<tagEnumTraceLevel>(4), 4096, ModelDesignerStatus_BadParserError,
                                       "ended", nullptr),
              ModelDesignerStatus_BadInvalidState);
    // Unchanged, so the refused report called no callback.
    EXPECT_EQ(g_reentered, 2);
}

}  // namespace monitoringupcalls_test
