/* node-opcua's client (flat_browse_history_peer.js) against a server whose
 * application serves Browse, BrowseNext, TranslateBrowsePathsToNodeIds and
 * raw HistoryRead (slots 27, 28, 29 and 23) through the flat request,
 * transaction and continuation point functions alone. Demo has five
 * children that only the application knows; node-opcua browses them two at
 * a time on 4-byte continuation points whose context is the next child,
 * continues to the end, releases a fresh point (the application hears of
 * it through slot 9), translates a path, and reads Demo.Double's ten
 * values three at a time on points in the timestamp form, releases one and
 * names it once more. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerHistoryReadApi.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/test_session_application.h"

namespace flat_browse_history_interop_test {

namespace {

// installSlots hooks four services to the one Application, whose handlers fetch a transaction's
// requests, answer and complete each, then release the handles and their array. A page that stops
// early leaves its place in a continuation point: one byte with the next child's index for Browse,
// a timestamp for history. The next call reads that place and either moves it on or deletes the
// point. Failed checks are only counted on the stack's threads, and the test reads the counters
// once the server has stopped. The test itself builds the nodes, runs the script and matches the
// lines it prints.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

using NodePeer::Has;
using NodePeer::Joined;

// Also the mark for "nothing left" that page returns. It must stay below 256, because a
// continuation point keeps the next index in a single byte.
constexpr unsigned int cChildren = 5;
constexpr unsigned int cValues = 10;
// One second in the 100-nanosecond ticks of OPC UA's DateTime: 10000000 * 100 ns.
constexpr unsigned long long cSecond = 10000000ull;

// Ids in namespace 0 are those the OPC UA standard assigns, such as 85 for the Objects folder.
NodeIdStruct Standard(unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(0, id);
    return node;
}

/* The application: what it serves, and what it saw. Every request is
 * answered with flat functions on the stack's thread that called the slot. */
struct Application {
    // The server hands out this index in addNamespace. It is set before the start and only read by
    // the handlers, so it needs no lock.
    unsigned short ns = 0;
    unsigned long long firstValue = 0;  // the time of Demo.Double's first value
    // Atomic because the slots count on the stack's threads while the test reads from its own.
    std::atomic<int> failures{0};
    std::atomic<int> deletedPoints{0};
    std::atomic<int> calls{0};

    // The slots are plain function pointers and cannot carry an object, so they reach the
    // application through this one instance.
    static Application& the() {
        static Application one;
        return one;
    }
    void check(bool good) {
        if (!good) ++failures;
    }
    // Gives "" for a node of another namespace, a numeric id or a null string, so callers can
    // compare with a name directly. The identifier's type is tested before its string is read, as
    // the string has a meaning only for that type.
    std::string idOf(const NodeIdStruct& node) const {
        return node.m_namespaceIndex == ns && node.m_identifierType == NodeIdStruct::IdentifierString &&
                       node.m_identifier.string != nullptr
                   ? node.m_identifier.string
                   : "";
    }
    // Builds the reference on demand: child(3) is named Child3 and has the node id Demo.Child3.
    // Type definition 58 is the standard's BaseObjectType.
    ReferenceDescriptionStruct child(unsigned int i) const {
        const std::string name = "Child" + std::to_string(i);
        ReferenceDescriptionStruct r;
        r.m_referenceTypeId = Standard(47);  // HasComponent
        r.m_isForward = 1;
        r.m_nodeId.m_nodeId.setString_API(ns, ("Demo." + name).c_str());
        r.m_browseName = QualifiedNameStruct(name.c_str(), ns);
        r.m_displayName = LocalizedTextStruct(name, "en");
        r.m_nodeClass = 1;  // Object
        r.m_typeDefinition.m_nodeId = Standard(58);
        return r;
    }
    // Demo's children from first on, at most max (0: all); the index to go on from, or cChildren.
    unsigned int page(void* request, unsigned int first, unsigned int max) {
        // With max 2, first 0 gives 2, first 2 gives 4, and first 4 gives 5, because 4 + 2 passes
        // the last child. A first of cChildren yields an empty page.
        const unsigned int end = max == 0 || first + max > cChildren ? cChildren : first + max;
        std::vector<ReferenceDescriptionStruct> references;
        for (unsigned int i = first; i < end; ++i) references.push_back(child(i));
        // The pointers are collected only after references is complete, since a push_back that
        // moves its storage would leave earlier ones dangling.
        std::vector<const ReferenceDescriptionStruct*> list;
        for (const ReferenceDescriptionStruct& r : references) list.push_back(&r);
        check(QxSBrowseBaseRequestSetReferences(request, static_cast<uint32_t>(list.size()), list.data()) ==
              OpcUa_Good);
        return end;
    }
    // The call reports twice, by its return value and by status, and both must be good. Handlers
    // call this last for a request, once its results and its continuation point are settled.
    void completeRequest(void* request) {
        unsigned int status = 0xFFFFFFFFu;
        check(QxSDataRequestComplete(request, &status) == 0 && status == OpcUa_Good);
    }
    // The byte string is made from the byte's address, so callers pass a named variable that lives
    // as long as the result is used.
    static ByteStringStruct indexBytes(const unsigned char& index) { return ByteStringStruct(1, &index); }

    void browse(void* transaction) {
        unsigned int count = 0;
        void** requests = nullptr;
        check(QxSBrowseTransactionGetRequests(transaction, &count, &requests) == OpcUa_Good);
        // The limit belongs to the whole transaction here; browseNext asks the continuation point
        // for it instead.
        uint32_t max = 0;
        check(QxSBrowseTransactionGetRequestedMaxReferencesPerNode(transaction, &max) == OpcUa_Good);
        for (unsigned int i = 0; i < count; ++i) {
            void* request = requests[i];
            NodeIdStruct id;
            check(QxSBrowseRequestGetNodeIdToBrowse(request, &id) == OpcUa_Good);
            // A node other than Demo gets its own bad status and is still completed, so one bad
            // request does not stop the others. Its handle is released in the loop at the end.
            if (idOf(id) != "Demo") {
                check(QxSBrowseBaseRequestSetStatusCode(request, OpcUa_BadNodeIdUnknown) == OpcUa_Good);
                completeRequest(request);
                continue;
            }
            // Fetched only to see that the server resolved the node. The handle is a reference of
            // the caller's and is given back at once.
            void* node = nullptr;
            check(QxSBrowseRequestGetNodeToBrowse(request, &node) == OpcUa_Good && node != nullptr);
            QxBRelease(node);
            const unsigned int next = page(request, 0, max);
            // With two references per node, page returns 2 and the point stores the byte 2. With
            // no limit it returns 5 and no point is made.
            if (next < cChildren) {
                void* point = nullptr;
                check(QxSBrowseBaseRequestCreateContinuationPoint(request, &point) == OpcUa_Good);
                const unsigned char index = static_cast<unsigned char>(next);
                const ByteStringStruct context = indexBytes(index);
                check(QxSServerBrowseContinuationPointSetContextFromByteString(point, &context) == OpcUa_Good);
                check(QxSBrowseBaseRequestSetContinuationPoint(request, point) == OpcUa_Good);
                // Gives back the handler's own reference, now that the point is attached to the
                // request.
                QxBRelease(point);
            }
            completeRequest(request);
        }
        // The array and the handles in it are released separately: freeing the array alone would
        // leave the references held.
        for (unsigned int i = 0; i < count; ++i) QxBRelease(requests[i]);
        QxFreeMemory(requests);
    }

    void browseNext(void* transaction) {
        unsigned int count = 0;
        void** requests = nullptr;
        check(QxSBrowseNextTransactionGetRequests(transaction, &count, &requests) == OpcUa_Good);
        for (unsigned int i = 0; i < count; ++i) {
            void* request = requests[i];
            // The top bit marks a Bad status: 0x804A0000 & 0x80000000 is not zero, while Good is
            // 0.
            uint32_t status = 0;
            check(QxSBrowseBaseRequestGetStatusCode(request, &status) == OpcUa_Good);
            void* point = nullptr;
            // A point the session did not know was answered already: complete as it is.
            if ((status & 0x80000000u) != 0 ||
                QxSBrowseBaseRequestGetContinuationPoint(request, &point) != OpcUa_Good) {
                completeRequest(request);
                continue;
            }
            ByteStringStruct context;
            check(QxSServerBrowseContinuationPointGetContextAsByteString(point, &context) == OpcUa_Good &&
                  context.getLength() == 1);
            // A context of the wrong length counts as a failure and starts at cChildren, so the
            // answer is an empty page and the point is deleted, and no byte is read that is not
            // there.
            const unsigned int from = context.getLength() == 1 ? context.getData()[0] : cChildren;
            const unsigned int next =
                page(request, from, QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(point));
            // The byte 2 gives children 2 and 3 and becomes 4. The byte 4 then gives the last
            // child, page returns 5, and the point is deleted.
            if (next < cChildren) {
                const unsigned char index = static_cast<unsigned char>(next);
                const ByteStringStruct advanced = indexBytes(index);
                // The point already belongs to the request, so changing its context is enough and
                // it is not set again.
                check(QxSServerBrowseContinuationPointSetContextFromByteString(point, &advanced) == OpcUa_Good);
            } else {
                check(QxSBrowseBaseRequestDeleteContinuationPoint(request) == OpcUa_Good);
            }
            // Needed in both branches: deleting the point from the request does not give back the
            // reference obtained above.
            QxBRelease(point);
            completeRequest(request);
        }
        for (unsigned int i = 0; i < count; ++i) QxBRelease(requests[i]);
        QxFreeMemory(requests);
    }

    void translate(void* transaction) {
        unsigned int count = 0;
        void** requests = nullptr;
        check(QxSTranslateBrowsePathsToNodeIdsTransactionGetRequests(transaction, &count, &requests) == OpcUa_Good);
        for (unsigned int i = 0; i < count; ++i) {
            void* request = requests[i];
            NodeIdStruct start;
            RelativePathStruct path;
            check(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId(request, &start) == OpcUa_Good);
            check(QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(request, &path) == OpcUa_Good);
            void* node = nullptr;
            check(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(request, &node) == OpcUa_Good);
            QxBRelease(node);
            // Only one path is known: from Objects (85) through the single element Demo. The
            // number of elements is tested before the first is read, so an empty path goes to
            // BadNoMatch.
            const bool toDemo = start == Standard(85) && path.m_noOfElements == 1 &&
                                path.m_elements[0].m_targetName == QualifiedNameStruct("Demo", ns);
            if (toDemo) {
                BrowsePathTargetStruct target;
                target.m_targetId.m_nodeId.setString_API(ns, "Demo");
                // The largest UInt32 says that the whole path was resolved and no element remains.
                target.m_remainingPathIndex = 0xFFFFFFFFu;
                const BrowsePathTargetStruct* targets[] = {&target};
                check(QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(request, 1, targets) == OpcUa_Good);
            } else {
                check(QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, OpcUa_BadNoMatch) == OpcUa_Good);
            }
            completeRequest(request);
        }
        for (unsigned int i = 0; i < count; ++i) QxBRelease(requests[i]);
        QxFreeMemory(requests);
    }

    // The values lie one second apart: timeOf(3) is firstValue + 30000000. cSecond is 64 bits
    // wide, so the product is computed at that width.
    unsigned long long timeOf(unsigned int i) const { return firstValue + i * cSecond; }

    void historyRaw(void* transaction) {
        unsigned int count = 0;
        void** requests = nullptr;
        check(QxSHistoryReadRawTransactionGetRequests(transaction, &count, &requests) == OpcUa_Good);
        // Times and limit are given once for the transaction and hold for all its nodes; only the
        // place to resume differs between requests.
        DateTimeStruct start, end;
        uint32_t max = 0;
        check(QxSHistoryReadRawTransactionGetStartTime(transaction, &start) == OpcUa_Good);
        check(QxSHistoryReadRawTransactionGetEndTime(transaction, &end) == OpcUa_Good);
        check(QxSHistoryReadRawTransactionGetMaxNumberOfValuesPerNode(transaction, &max) == OpcUa_Good);
        for (unsigned int i = 0; i < count; ++i) {
            void* request = requests[i];
            uint32_t status = 0;
            check(QxSHistoryReadRawRequestGetStatusCode(request, &status) == OpcUa_Good);
            // A request that already has a Bad status is completed as it stands, without looking
            // for a variable or a point.
            if ((status & 0x80000000u) != 0) {
                completeRequest(request);
                continue;
            }
            void* variable = nullptr;
            check(QxSHistoryReadRawRequestGetVariable(request, &variable) == OpcUa_Good);
            QxBRelease(variable);
            // The requested start applies to a first read. When the client brings a point, the
            // time stored in it replaces this one.
            unsigned long long from = start.getValue();
            uint8_t held = 0;
            void* point = nullptr;
            check(QxSHistoryReadRawRequestHasContinuationPoint(request, &held) == OpcUa_Good);
            if (held) {
                check(QxSHistoryReadRawRequestGetContinuationPoint(request, &point) == OpcUa_Good);
                DateTimeStruct resume;
                check(QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp(point, &resume) == OpcUa_Good);
                from = resume.getValue();
            }
            std::vector<DataValueStruct> values;
            unsigned long long next = 0;
            for (unsigned int v = 0; v < cValues; ++v) {
                // Both bounds are inclusive, so a read that resumes at a stored time begins with
                // exactly that value.
                if (timeOf(v) < from || timeOf(v) > end.getValue()) continue;
                // The page ends only when one more matching value turns up. With max 3 the first
                // read takes values 0 to 2 and stores timeOf(3); the second takes 3 to 5 and
                // stores timeOf(6). If exactly max values are left, next stays 0 and no point
                // remains.
                if (max != 0 && values.size() == max) {
                    next = timeOf(v);
                    break;
                }
                DataValueStruct value;
                // Value v is 1.5 * v, so the first page reads 0, 1.5, 3 and the second 4.5, 6,
                // 7.5.
                value.m_value.setDouble(1.5 * v);
                value.m_sourceTimestamp = DateTimeStruct(timeOf(v));
                values.push_back(value);
            }
            std::vector<const DataValueStruct*> list;
            for (const DataValueStruct& value : values) list.push_back(&value);
            check(QxSHistoryReadRawRequestSetDataValues(request, static_cast<uint32_t>(list.size()), list.data()) ==
                  OpcUa_Good);
            const DateTimeStruct resume(next);
            // next 0 means that nothing is left, which no real value's time can be mistaken for.
            // The branches move an existing point on, create and attach a new one, or delete one
            // that has served its purpose; a read that fits in one page takes none of them.
            if (next != 0 && point != nullptr) {
                check(QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp(point, &resume) == OpcUa_Good);
            } else if (next != 0) {
                check(QxSHistoryReadRawRequestCreateContinuationPoint(request, &point) == OpcUa_Good);
                check(QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp(point, &resume) == OpcUa_Good);
                check(QxSHistoryReadRawRequestSetContinuationPoint(request, point) == OpcUa_Good);
            } else if (point != nullptr) {
                check(QxSHistoryReadRawRequestDeleteContinuationPoint(request) == OpcUa_Good);
            }
            // Whether fetched or created, the point came with a reference for this handler.
            if (point != nullptr) QxBRelease(point);
            completeRequest(request);
        }
        for (unsigned int i = 0; i < count; ++i) QxBRelease(requests[i]);
        QxFreeMemory(requests);
    }

    // The lambdas capture nothing and so convert to function pointers. They return Good for the
    // transaction as a whole, because each request carries its own result.
    static void installSlots() {
        s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = [](void* t) {
            ++the().calls;
            the().browse(t);
            return static_cast<unsigned int>(OpcUa_Good);
        };
        s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = [](void* t) {
            ++the().calls;
            the().browseNext(t);
            return static_cast<unsigned int>(OpcUa_Good);
        };
        s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = [](void* t) {
            ++the().calls;
            the().translate(t);
            return static_cast<unsigned int>(OpcUa_Good);
        };
        s_QxServerCallbacks.m_QxSHistoryReadRawTransactionHandleRequests = [](void* t) {
            ++the().calls;
            the().historyRaw(t);
            return static_cast<unsigned int>(OpcUa_Good);
        };
        // Counts points deleted by the handlers above as well as those the client releases.
        s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = [](void*, unsigned int, void*) {
            ++the().deletedPoints;
        };
    }
};

// A node named id in namespace ns, entered below parent by the reference type given.
template <class Node>
tagEnumStatusCode AddNode(const KwCmnPointer<Node>& node, unsigned short ns, const std::string& id,
                          const std::string& browseName, QxServerBaseNode* parent, unsigned int reference) {
    // Each step runs only while none before it was bad, so the first bad status is the one
    // returned. The id and names are set before init_API, and the node is linked below its parent
    // last.
    tagEnumStatusCode status = node->m_nodeId.setString_API(ns, id.c_str());
    QualifiedNameStruct name(browseName.c_str(), ns);
    if (!QxStatusIsBad(status)) status = node->setBrowseName_API(&name);
    LocalizedTextStruct display(browseName, "en");
    if (!QxStatusIsBad(status)) status = node->setDisplayName_API(&display);
    if (!QxStatusIsBad(status)) status = node->init_API(nullptr);
    const NodeIdStruct referenceType = Standard(reference);
    if (!QxStatusIsBad(status)) status = parent->addReference(node.get(), &referenceType, false);
    return status;
}

TEST(FlatBrowseHistoryInterop, AnApplicationBrowsesAndReadsHistoryInPortionsThroughTheFlatFunctions) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_browse_history_", &dir);
    // An ASSERT inside a helper leaves only the helper, so the test has to ask whether it failed
    // and stop by itself.
    if (HasFatalFailure()) return;
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:browse-history");
    if (HasFatalFailure()) return;
    unsigned int status = 0xFFFFFFFFu;

    Application& app = Application::the();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    ASSERT_EQ(code(root->addNamespace("urn:ostrik:interop:flat-browse-history", &app.ns)), OpcUa_Good);
    const NodeIdStruct objectsId = Standard(85);
    KwCmnPointer<QxServerBaseNode> objects = root->getNodeInternal(&objectsId);
    ASSERT_FALSE(objects.isNull());
    KwCmnPointer<QxServerObject> demo(new QxServerObject());
    // 35 is the standard's Organizes, and 47 below is HasComponent.
    ASSERT_EQ(code(AddNode(demo, app.ns, "Demo", "Demo", objects.get(), 35)), OpcUa_Good);
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    // This variable is a real node, which HistoryRead needs. It does not appear among Demo's
    // browsed children, because the browse slot answers with page alone.
    ASSERT_EQ(code(AddNode(variable, app.ns, "Demo.Double", "Double", demo.get(), 47)), OpcUa_Good);
    const NodeIdStruct doubleType = Standard(11);
    ASSERT_EQ(code(variable->setDataType_API(&doubleType, false)), OpcUa_Good);
    ASSERT_EQ(code(variable->setAccessLevel_API(0x05)), OpcUa_Good);  // read, history read
    // The first value lies 20 seconds back and the tenth 11 seconds back, so the whole series is
    // in the past when the script reads it.
    app.firstValue = DateTimeStruct::utcNow().getValue() - 20 * cSecond;

    TestSessionApplication::install();
    FoundationStack::setServerResponseSink(nullptr);
    // Installed before the start, and after ns and firstValue are set, so no request finds an
    // empty slot or a half-prepared application.
    Application::installSlots();
    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_browse_history_peer.js",
                               url + " " + StackServer::Quoted(dir + "/client") + " " + std::to_string(app.ns), ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"browse\":\"0x00000000\",\"references\":2,\"point\":4")) << all;
    // After the first two children come pages of 2 and 1. The point length 0 on the last page
    // tells the client that the browse is complete.
    EXPECT_TRUE(Has(all,
                    "\"next\":[\"0x00000000\",\"0x00000000\"],\"pages\":[2,1],\"points\":[4,0],"
                    "\"names\":[\"Child0\",\"Child1\",\"Child2\",\"Child3\",\"Child4\"]"))
        << all;
    // Releasing returns no references, and naming the released point again gives 0x804a0000,
    // BadContinuationPointInvalid.
    EXPECT_TRUE(Has(all, "\"released\":\"0x00000000\",\"releasedReferences\":0,\"again\":\"0x804a0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"translate\":\"0x00000000\",\"targets\":[\"ns=" + std::to_string(app.ns) +
                             ";s=Demo\"],\"missing\":\"0x806f0000\""))
        << all;
    // Three of the ten values fit in a page, so the point is still there after both the first and
    // the second read.
    EXPECT_TRUE(Has(all, "\"read\":\"first\",\"status\":\"0x00000000\",\"values\":[0,1.5,3],\"point\":4")) << all;
    EXPECT_TRUE(Has(all, "\"read\":\"second\",\"status\":\"0x00000000\",\"values\":[4.5,6,7.5],\"point\":4")) << all;
    EXPECT_TRUE(Has(all, "\"release\":\"0x00000000\",\"point\":0")) << all;
    EXPECT_TRUE(Has(all, "\"again\":\"0x804a0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    // The counters below are read after the stop, when the handlers have finished their work.
    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(app.failures.load(), 0);
    // The browse done, the browse point released, the history point released.
    EXPECT_EQ(app.deletedPoints.load(), 3);
    EXPECT_GE(app.calls.load(), 8);

    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(endpoint), 0u);
    TestSessionApplication::uninstall();
    // The callback table is global, so these slots would otherwise stay in place for tests that
    // run later in the same process.
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSHistoryReadRawTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = nullptr;
    // The node pointers are dropped here, children before parents, because as locals they would
    // otherwise live past Statics::uninit until the end of the test.
    variable = nullptr;
    demo = nullptr;
    objects = nullptr;
    root = nullptr;
    QxBApplicationReleaseHandle(application);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_browse_history_interop_test
