// Browse, BrowseNext and TranslateBrowsePathsToNodeIds over a real stack
// endpoint whose secure listener is a fake, against the standard model and a
// hub node with five forward and three inverse references of mixed types,
// subtypes and target classes. The browse of one node in the core
// (serverBrowseOne) against hand-written lists, its continuation points
// through Browse and BrowseNext responses, and the points' life when a
// response never goes out.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxservervariable.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/structhelpers.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "stack_endpoint_fixture.h"
#include "utils/core_browse_slots.h"
#include "utils/log_capture.h"
#include "utils/test_service_application.h"
#include "test_status.h"

namespace view_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/view";

// Numeric ids are enough for nearly all the tests: namespace 2 holds the nodes they add, namespace
// 0 the standard ones. The one test that needs string ids sets them on its nodes directly.
NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// Reference types of namespace 0.
enum : unsigned int {
    cReferences = 31,
    cNonHierarchical = 32,
    cHierarchical = 33,
    cOrganizes = 35,
    cHasTypeDefinition = 40,
    cAggregates = 44,
    cHasProperty = 46,
    cHasComponent = 47,
    cHasOrderedComponent = 49,
    // From here on the values are nodes rather than reference types. BaseObjectType serves twice:
    // as the target of the HasTypeDefinition links, and as an id that exists but is refused as a
    // reference type filter.
    cBaseObjectType = 58,
    cObjectsFolder = 85,
    cServer = 2253,
    cServerStatus = 2256
};

/* The hub (ns 2) and its neighbours. Forward, in map order: Organizes v1,
 * HasTypeDefinition BaseObjectType, HasProperty p1, HasComponent o1,
 * HasOrderedComponent m1; inverse: Organizes from parent, HasComponent from
 * the ObjectType, HasOrderedComponent from holder. */
enum : unsigned int {
    cHub = 100,
    cV1 = 101,        // Variable
    cO1 = 102,        // Object, typed BaseObjectType
    cP1 = 103,        // Variable
    cM1 = 104,        // Method
    cParent = 105,    // Object
    cObjectType = 106,
    cHolder = 107,    // Object
    // No test adds a node with this number, so a browse of it must end in BadNodeIdUnknown.
    cUnknown = 999
};

const unsigned int cAllForward[] = {cV1, cBaseObjectType, cP1, cO1, cM1};

// One reference of an answer, copied out of the stack's record so that it outlives the clearing of
// that record. Either node or nodeText is set, by the kind of the NodeId; a field the server did
// not fill keeps its zero or empty value, which the result mask tests rely on.
struct Reference {
    unsigned int node = 0;  // the numeric identifier of the NodeId
    std::string nodeText;   // its string identifier
    unsigned short ns = 0;
    unsigned int referenceType = 0;
    bool isForward = false;
    unsigned int nodeClass = 0;
    std::string browseName, displayName, displayLocale;
    unsigned int typeDefinition = 0;
    // Compares all ten fields, so comparing two vectors of references checks content, count and
    // order at once. A field added to the struct has to be added here too, or a difference in it
    // would pass unseen.
    bool operator==(const Reference& o) const {
        return node == o.node && nodeText == o.nodeText && ns == o.ns && referenceType == o.referenceType && isForward == o.isForward &&
               nodeClass == o.nodeClass && browseName == o.browseName && displayName == o.displayName &&
               displayLocale == o.displayLocale && typeDefinition == o.typeDefinition;
    }
};

// Shared by the three services. Browse and BrowseNext fill point and references, Translate fills
// targets, and status is set by each of them; the members a service does not use stay empty.
struct Result {
    OpcUa_StatusCode status = OpcUa_Good;
    std::string point;  // the ContinuationPoint's bytes
    std::vector<Reference> references;
    std::vector<unsigned int> targets;  // Translate: each target's numeric id
};

// Reduces an answer to its node numbers in the order received, which is what the expected lists
// compare. A node with a string id appears as 0 here, so tests with such nodes compare whole
// references instead.
std::vector<unsigned int> NodesOf(const Result& result) {
    std::vector<unsigned int> nodes;
    for (const Reference& r : result.references) nodes.push_back(r.node);
    return nodes;
}

// A null string and an empty one both come out as "", because std::string cannot be built from a
// null pointer. The tests therefore cannot tell the two apart.
std::string Raw(const OpcUa_String& text) {
    const char* raw = OpcUa_String_GetRawString(&text);
    return raw != nullptr ? raw : "";
}

// The identifier of a NodeId is a union, so its type is looked at before the member is read. The
// reference type and the type definition are read as numbers without that look, since the tests
// expect only standard numeric types there; an id left unfilled reads as 0. The namespace of the
// BrowseName is not kept.
Reference FromStack(const OpcUa_ReferenceDescription& d) {
    Reference r;
    if (d.NodeId.NodeId.IdentifierType == OpcUa_IdentifierType_String)
        r.nodeText = Raw(d.NodeId.NodeId.Identifier.String);
    else
        r.node = d.NodeId.NodeId.Identifier.Numeric;
    r.ns = d.NodeId.NodeId.NamespaceIndex;
    r.referenceType = d.ReferenceTypeId.Identifier.Numeric;
    r.isForward = d.IsForward != OpcUa_False;
    r.nodeClass = static_cast<unsigned int>(d.NodeClass);
    r.browseName = Raw(d.BrowseName.Name);
    r.displayName = Raw(d.DisplayName.Text);
    r.displayLocale = Raw(d.DisplayName.Locale);
    r.typeDefinition = d.TypeDefinition.NodeId.Identifier.Numeric;
    return r;
}

// Copies a whole browse result into values of its own, so the caller may clear the stack's record
// right after. A ByteString without data can have a length of -1 or 0; both leave point empty,
// which the tests read as "nothing more to fetch".
Result FromStack(const OpcUa_BrowseResult& b) {
    Result result;
    result.status = b.StatusCode;
    if (b.ContinuationPoint.Length > 0)
        result.point.assign(reinterpret_cast<const char*>(b.ContinuationPoint.Data),
                            static_cast<size_t>(b.ContinuationPoint.Length));
    for (OpcUa_Int32 i = 0; i < b.NoOfReferences; ++i) result.references.push_back(FromStack(b.References[i]));
    return result;
}

// Builds the four bytes of a continuation point from its number, lowest byte first whatever the
// host's byte order: 0x7FFFFFF0 becomes F0 FF FF 7F. Tests use it to check the bytes an answer
// carries and to name a point that was never handed out.
std::string ClientBytes(unsigned int id) {
    const char bytes[4] = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                           static_cast<char>(id >> 24)};
    return std::string(bytes, 4);
}

// What one call got back.
struct Answer : StackEndpointTest::Reply {
    // One entry for each result of the response, in its order. A ServiceFault carries no results,
    // so the vector stays empty then; tests check its size before they index it or use at().
    std::vector<Result> results;
};

// One node to browse, with defaults that ask for the most: forward, every reference type, every
// node class and all six result fields. Direction is 0 for forward, 1 for inverse and 2 for both;
// 3 is used as an invalid one. A mask of 0 means no filter for classMask but no optional field for
// resultMask.
struct Item {
    NodeIdStruct node;
    int direction = 0;
    unsigned int referenceType = 0;  // 0: every type
    bool subtypes = true;
    unsigned int classMask = 0;
    unsigned int resultMask = 0x3F;
};

// A browse path from a start along HierarchicalReferences by names of namespace 0.
struct Path {
    NodeIdStruct start;
    std::vector<std::string> names;
};

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{500000};
// Installed as the timer's tick source by the test of unsent responses, so that a TimeoutHint runs
// out when the test moves g_tick on and not by waiting.
uint64_t TestTick() { return g_tick; }

// The fixture shared by all tests here. It puts a fresh address space with the standard model and
// the hub under the base fixture's endpoint, and offers three ways in: browseOne calls the core
// directly, send encodes a request and takes it through the endpoint, and a swapped callback slot
// shows what the application is handed.
class ViewServices : public StackEndpointTest::Fixture {
protected:
    ViewServices() : Fixture(cUrl) {}

    // The base comes first because it provides the application object used below. The root is
    // published in m_instance before it is initialized, and the hub is built only after that,
    // since it links to BaseObjectType from the standard model. An ASSERT that fails here keeps
    // the test body from running.
    void SetUp() override {
        Fixture::SetUp();
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        // The standard model needs the application's URI for its own namespace.
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:ostrik:test:view");
        ASSERT_EQ(code(root->initialize(true)), OpcUa_Good);
        buildHub();
        // The stand-in application's slots, which keep their transactions when deferred.
        standInBrowse = s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests;
        // The slots are saved before CoreBrowseSlots::install puts the core's own browsing into
        // place. By default a Browse is thus answered by the core at once; a test that wants to
        // hold a call back puts the saved function into the slot again and turns deferring on.
        standInBrowseNext = s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests;
        standInTranslate = s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests;
        CoreBrowseSlots::install();
    }
    // Runs against the order of SetUp: the pointer to the hub is dropped first, then the address
    // space is destroyed, then the pointer to the root goes, and the base fixture is taken down
    // last.
    void TearDown() override {
        hub = nullptr;
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    // Adds a node of the given class to namespace 2 with a BrowseName and a DisplayName derived
    // from one name: "O1" is displayed as "O1 shown", without a locale. The two texts differ so
    // that a mix-up of the fields would show. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    template <class Node>
    KwCmnPointer<QxServerBaseNode> add(unsigned int number, const char* name) {
        KwCmnPointer<QxServerBaseNode> node(new Node());
        node->m_nodeId = Id(2, number);
        QualifiedNameStruct browseName(name, 2);
        node->setBrowseName_API(&browseName);
        LocalizedTextStruct displayName(std::string(name) + " shown");
        node->setDisplayName_API(&displayName);
        EXPECT_EQ(code(root->addNode(node.get())), OpcUa_Good);
        return node;
    }
    // One call makes the reference visible from both ends: forward at the source and inverse at
    // the target, as browsing V1 inversely and finding the hub shows. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    static void link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
        const NodeIdStruct typeId = Id(0, type);
        ASSERT_FALSE(QxStatusIsBad(source->addReference(target, &typeId, false)));
    }
    // Looks a node up again by its id, so tests need not keep the pointers buildHub made. The
    // result is null for an unknown id, which buildHub checks before it links to BaseObjectType.
    KwCmnPointer<QxServerBaseNode> node(unsigned short ns, unsigned int number) {
        const NodeIdStruct id = Id(ns, number);
        return root->getNodeInternal(&id);
    }
    // Builds the neighbourhood that the hand-written lists of the tests count on. The links are
    // made in ascending order of the reference type's number, 35, 40, 46, 47, 49, which is also
    // the order the answers are expected in. Another link at the hub would change the counts of
    // five forward and three inverse references in many tests.
    void buildHub() {
        hub = add<QxServerObject>(cHub, "Hub");
        KwCmnPointer<QxServerBaseNode> v1 = add<QxServerVariable>(cV1, "V1");
        KwCmnPointer<QxServerBaseNode> o1 = add<QxServerObject>(cO1, "O1");
        KwCmnPointer<QxServerBaseNode> p1 = add<QxServerVariable>(cP1, "P1");
        KwCmnPointer<QxServerBaseNode> m1 = add<QxServerMethod>(cM1, "M1");
        KwCmnPointer<QxServerBaseNode> parent = add<QxServerObject>(cParent, "Parent");
        KwCmnPointer<QxServerBaseNode> type = add<QxServerObjectType>(cObjectType, "Type");
        KwCmnPointer<QxServerBaseNode> holder = add<QxServerObject>(cHolder, "Holder");
        KwCmnPointer<QxServerBaseNode> baseObjectType = node(0, cBaseObjectType);
        ASSERT_FALSE(baseObjectType.isNull());
        link(hub.get(), cOrganizes, v1.get());
        link(hub.get(), cHasTypeDefinition, baseObjectType.get());
        link(hub.get(), cHasProperty, p1.get());
        link(hub.get(), cHasComponent, o1.get());
        link(hub.get(), cHasOrderedComponent, m1.get());
        // Gives O1 a type definition, so that the result mask tests have a neighbour whose
        // TypeDefinition field is not 0.
        link(o1.get(), cHasTypeDefinition, baseObjectType.get());
        link(parent.get(), cOrganizes, hub.get());
        // The source is an ObjectType here, not an Object. This gives the hub an inverse neighbour
        // of another node class, so that the class filter can be tested in the inverse direction
        // too.
        link(type.get(), cHasComponent, hub.get());
        link(holder.get(), cHasOrderedComponent, hub.get());
    }

    // ---- the core's browse of one node

    static BrowseDescriptionStruct Describe(const Item& item) {
        // The direct call and the encoded request both get their description from here, so a
        // difference between their answers comes from the server and not from the question. For
        // referenceType 0 the type id is left as constructed, which asks for references of every
        // type.
        BrowseDescriptionStruct description;
        description.m_nodeId = item.node;
        description.m_browseDirection = item.direction;
        if (item.referenceType != 0) description.m_referenceTypeId = Id(0, item.referenceType);
        description.m_includeSubtypes = item.subtypes ? 1 : 0;
        description.m_nodeClassMask = item.classMask;
        description.m_resultMask = item.resultMask;
        return description;
    }
    // Browses one node in the core, without request, transaction or response. The view is left as
    // constructed and a continuation point is allowed. resumeAt is the reference to go on from,
    // null for the start; made receives the point that was filed, if there is one, and returned
    // the status of the call itself.
    static Result browseOne(QxServerSession* session, const Item& item, unsigned int max = 0,
                            KwCmnPointer<NodeReference> resumeAt = nullptr,
                            KwCmnPointer<QxServerBrowseContinuationPoint>* made = nullptr,
                            tagEnumStatusCode* returned = nullptr) {
        const BrowseDescriptionStruct description = Describe(item);
        const ViewDescriptionStruct view;
        OpcUa_BrowseResult stack;
        OpcUa_BrowseResult_Initialize(&stack);
        const tagEnumStatusCode status =
            made != nullptr ? FoundationStack::serverBrowseOne(session, &view, max, &description, resumeAt, true, &stack,
                                                               made)
                            : FoundationStack::serverBrowseOne(session, &view, max, &description, resumeAt, true, &stack);
        Result result = FromStack(stack);
        // Checked in each browse through this helper: the returned status and the one written into
        // the result must agree, whether the browse succeeds or is refused.
        EXPECT_EQ(static_cast<OpcUa_StatusCode>(status), stack.StatusCode);
        if (returned != nullptr) *returned = status;
        // Frees the texts and arrays the core allocated for the result. It has to come after
        // FromStack has copied them.
        OpcUa_BrowseResult_Clear(&stack);
        return result;
    }

    // ---- requests

    static Bytes encode(void* record, OpcUa_EncodeableType* type) {
        // Takes over the record: once encoded it is deleted together with its nested arrays and
        // strings. That is why the request builders allocate those parts with the stack's own
        // functions and do not touch the record after this call.
        Bytes bytes = EndpointTest::EncodeMessage(record, type);
        OpcUa_EncodeableObject_Delete(type, &record);
        return bytes;
    }
    // Builds an encoded Browse request. A max of 0 states no maximum of the client, and
    // timeoutHint is in milliseconds, 0 for none. An empty list of items is allowed and gives a
    // request with nothing to do.
    static Bytes browse(const OpcUa_NodeId& token, const std::vector<Item>& items, OpcUa_UInt32 max = 0,
                        OpcUa_UInt32 timeoutHint = 0) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_BrowseRequest_EncodeableType, &record), OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token, timeoutHint);
        OpcUa_BrowseRequest* request = static_cast<OpcUa_BrowseRequest*>(record);
        request->RequestedMaxReferencesPerNode = max;
        request->NodesToBrowse = StackEndpointTest::NewRecordArray<OpcUa_BrowseDescription>(items.size());
        request->NoOfNodesToBrowse = static_cast<OpcUa_Int32>(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            OpcUa_BrowseDescription& d = request->NodesToBrowse[i];
            OpcUa_BrowseDescription_Initialize(&d);
            EXPECT_EQ(code(Describe(items[i]).get(d)), OpcUa_Good);
        }
        return encode(record, &OpcUa_BrowseRequest_EncodeableType);
    }
    // Builds an encoded BrowseNext request. The points are sent byte for byte and without a check
    // of their length, so tests can send ones of three or five bytes. With release set the server
    // is asked to drop the points instead of going on from them.
    static Bytes browseNext(const OpcUa_NodeId& token, const std::vector<std::string>& points, bool release,
                            OpcUa_UInt32 timeoutHint = 0) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_BrowseNextRequest_EncodeableType, &record), OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token, timeoutHint);
        OpcUa_BrowseNextRequest* request = static_cast<OpcUa_BrowseNextRequest*>(record);
        request->ReleaseContinuationPoints = release ? OpcUa_True : OpcUa_False;
        request->ContinuationPoints = StackEndpointTest::NewRecordArray<OpcUa_ByteString>(points.size());
        request->NoOfContinuationPoints = static_cast<OpcUa_Int32>(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            OpcUa_ByteString& b = request->ContinuationPoints[i];
            OpcUa_ByteString_Initialize(&b);
            // An empty string keeps the ByteString as initialized, without data. Nothing is
            // allocated for it, since a request for zero bytes would have no memory to copy into.
            if (points[i].empty()) continue;
            b.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(points[i].size())));
            memcpy(b.Data, points[i].data(), points[i].size());
            b.Length = static_cast<OpcUa_Int32>(points[i].size());
        }
        return encode(record, &OpcUa_BrowseNextRequest_EncodeableType);
    }
    // Builds an encoded TranslateBrowsePathsToNodeIds request. Each name becomes one element that
    // follows hierarchical references and their subtypes, in the forward direction that
    // initialization leaves set. A path without names is sent with zero elements, which the server
    // has to refuse by itself.
    static Bytes translate(const OpcUa_NodeId& token, const std::vector<Path>& paths) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType, &record),
                  OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token);
        OpcUa_TranslateBrowsePathsToNodeIdsRequest* request =
            static_cast<OpcUa_TranslateBrowsePathsToNodeIdsRequest*>(record);
        request->BrowsePaths = StackEndpointTest::NewRecordArray<OpcUa_BrowsePath>(paths.size());
        request->NoOfBrowsePaths = static_cast<OpcUa_Int32>(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            OpcUa_BrowsePath& p = request->BrowsePaths[i];
            OpcUa_BrowsePath_Initialize(&p);
            EXPECT_EQ(code(paths[i].start.get(p.StartingNode)), OpcUa_Good);
            p.RelativePath.Elements = StackEndpointTest::NewRecordArray<OpcUa_RelativePathElement>(paths[i].names.size());
            p.RelativePath.NoOfElements = static_cast<OpcUa_Int32>(paths[i].names.size());
            for (size_t j = 0; j < paths[i].names.size(); ++j) {
                OpcUa_RelativePathElement& e = p.RelativePath.Elements[j];
                OpcUa_RelativePathElement_Initialize(&e);
                // Setting the number is enough: an initialized NodeId is numeric and in namespace
                // 0, where HierarchicalReferences lives. The target name stays in namespace 0 in
                // the same way, so these paths cannot reach the hub's children, whose names are in
                // namespace 2.
                e.ReferenceTypeId.Identifier.Numeric = cHierarchical;
                e.IncludeSubtypes = OpcUa_True;
                OpcUa_String_AttachCopy(&e.TargetName.Name, paths[i].names[j].c_str());
            }
        }
        return encode(record, &OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType);
    }

    // Turns the decoded response into results, chosen by the type id the answer came with, since
    // the message may be read only as the type it really is. A ServiceFault matches none of the
    // branches and leaves the results empty.
    static void results(const Message& message, Answer& answer) {
        if (answer.typeId == OpcUa_BrowseResponse_EncodeableType.TypeId) {
            const OpcUa_BrowseResponse* response = message.as<OpcUa_BrowseResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) answer.results.push_back(FromStack(response->Results[i]));
        } else if (answer.typeId == OpcUa_BrowseNextResponse_EncodeableType.TypeId) {
            const OpcUa_BrowseNextResponse* response = message.as<OpcUa_BrowseNextResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) answer.results.push_back(FromStack(response->Results[i]));
        } else if (answer.typeId == OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType.TypeId) {
            const OpcUa_TranslateBrowsePathsToNodeIdsResponse* response =
                message.as<OpcUa_TranslateBrowsePathsToNodeIdsResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) {
                Result r;
                r.status = response->Results[i].StatusCode;
                for (OpcUa_Int32 j = 0; j < response->Results[i].NoOfTargets; ++j)
                    r.targets.push_back(response->Results[i].Targets[j].TargetId.NodeId.Identifier.Numeric);
                answer.results.push_back(r);
            }
        }
    }
    // Gathers an answer without sending anything. It is for calls the application held back: the
    // test completes the kept request itself and then collects what went out. send does both steps
    // for calls answered at once.
    Answer collect() { return collectWith<Answer>(&results); }
    Answer send(const Bytes& bytes) { return sendWith<Answer>(bytes, &results); }
    // Counts the log records that begin with the prefix. rfind with position 0 can match only at
    // the start of the message, so a text further inside is not counted.
    unsigned int lines(const std::string& prefix) {
        unsigned int n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The number of browse points filed in the session, valid for a client or not. Most tests end
    // by checking that it has come back to 0.
    static size_t points(QxServerSession* session) {
        return session->getContinuationPointCount(QxServerContinuationPoint::Browse);
    }
    // Browse until done through Browse and BrowseNext, every reference in the order received.
    std::vector<unsigned int> browseAll(const OpcUa_NodeId& token, const Item& item, OpcUa_UInt32 max,
                                        size_t* calls = nullptr) {
        // Sends one Browse and then a BrowseNext for as long as an answer names a point. For five
        // references and a max of 2 the answers hold 2, 2 and 1, so calls becomes 3. A fault ends
        // the loop too, as it brings no results, and then the references so far are returned.
        Answer answer = send(browse(token, {item}, max));
        std::vector<unsigned int> all;
        size_t made = 1;
        // The bound of 100 calls ends a chain that would otherwise go on for ever if the server
        // kept naming points.
        while (answer.results.size() == 1 && made < 100) {
            EXPECT_EQ(answer.results[0].status, OpcUa_Good);
            for (unsigned int n : NodesOf(answer.results[0])) all.push_back(n);
            // With max 0 the client sets no bound and the size is not checked, yet the server's
            // own maximum can still split the answer. The loop therefore looks at the point and
            // not at max to know whether more is to come.
            if (max != 0) {
                EXPECT_LE(answer.results[0].references.size(), max);
            }
            if (answer.results[0].point.empty()) break;
            EXPECT_EQ(answer.results[0].point.size(), 4u);
            // Copied before answer is overwritten by the next reply, because the check below
            // compares the new point with the one just used.
            const std::string sent = answer.results[0].point;
            answer = send(browseNext(token, {sent}, false));
            ++made;
            if (answer.results.size() == 1 && !answer.results[0].point.empty()) {
                EXPECT_NE(answer.results[0].point, sent) << "a continued browse names a new point";
            }
        }
        if (calls != nullptr) *calls = made;
        return all;
    }

    KwCmnPointer<QxServerAddressSpaceRoot> root;
    KwCmnPointer<QxServerBaseNode> hub;
    QxSTransactionHandleRequestsFunction standInBrowse = nullptr, standInBrowseNext = nullptr;
    // Static because a callback slot takes a plain function pointer: a lambda without captures can
    // reach a static member but not one of the fixture object.
    static QxSTransactionHandleRequestsFunction standInTranslate;
};

QxSTransactionHandleRequestsFunction ViewServices::standInTranslate = nullptr;

// ---------------------------------------------------------------- serverBrowseOne

TEST_F(ViewServices, BrowseOneFollowsDirectionTypeSubtypesAndClass) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    // Each row is one browse of the hub with the node numbers expected in order; for both
    // directions the forward ones come before the inverse ones. The class mask has one bit per
    // node class: 1 Object, 2 Variable, 4 Method, 8 ObjectType, 64 DataType. So 1 | 4 in both
    // directions keeps O1, M1, Parent and Holder out of eight. M1 appears under HasComponent only
    // with subtypes, as HasOrderedComponent is one.
    const struct {
        const char* what;
        int direction;
        unsigned int type;
        bool subtypes;
        unsigned int classMask;
        std::vector<unsigned int> expected;
    } cases[] = {
        {"forward, every type", 0, 0, true, 0, {cV1, cBaseObjectType, cP1, cO1, cM1}},
        {"inverse, every type", 1, 0, true, 0, {cParent, cObjectType, cHolder}},
        {"both, every type", 2, 0, true, 0, {cV1, cBaseObjectType, cP1, cO1, cM1, cParent, cObjectType, cHolder}},
        {"HasComponent alone", 0, cHasComponent, false, 0, {cO1}},
        {"HasComponent and subtypes", 0, cHasComponent, true, 0, {cO1, cM1}},
        {"hierarchical, forward", 0, cHierarchical, true, 0, {cV1, cP1, cO1, cM1}},
        {"hierarchical, inverse", 1, cHierarchical, true, 0, {cParent, cObjectType, cHolder}},
        {"HasComponent and subtypes, both", 2, cHasComponent, true, 0, {cO1, cM1, cObjectType, cHolder}},
        {"non-hierarchical", 0, cNonHierarchical, true, 0, {cBaseObjectType}},
        {"Organizes, inverse", 1, cOrganizes, false, 0, {cParent}},
        {"Variables only", 0, 0, true, 2, {cV1, cP1}},
        {"Objects and Methods", 2, 0, true, 1 | 4, {cO1, cM1, cParent, cHolder}},
        {"ObjectTypes", 2, 0, true, 8, {cBaseObjectType, cObjectType}},
        {"DataTypes: none", 2, 0, true, 64, {}},
        {"abstract without subtypes", 0, cAggregates, false, 0, {}},
        {"abstract with subtypes", 0, cAggregates, true, 0, {cP1, cO1, cM1}},
        {"References and subtypes", 1, cReferences, true, 0, {cParent, cObjectType, cHolder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so that the line about the abstract type can come only from this
        // row's browse.
        log.clear();
        Item item;
        item.node = Id(2, cHub);
        item.direction = c.direction;
        item.referenceType = c.type;
        item.subtypes = c.subtypes;
        item.classMask = c.classMask;
        const Result result = browseOne(browser.get(), item);
        EXPECT_EQ(result.status, OpcUa_Good);
        EXPECT_EQ(NodesOf(result), c.expected);
        EXPECT_TRUE(result.point.empty());
        const bool abstractLine =
            logged("Invalid parameter configuration: Abstract reference type + include subtypes=false.",
                   NaltoUtil::TraceLevel::Error);
        // Aggregates is abstract, so without its subtypes no reference can match. The browse is
        // still Good and empty, and the error line is what tells the operator; the check also
        // makes sure that no other row writes it.
        EXPECT_EQ(abstractLine, c.type == cAggregates && !c.subtypes);
    }
}

// First one browse with every field, then one for each bit of the mask alone. In both directions
// the hub's references stand at fixed places: V1 at 0, BaseObjectType 1, P1 2, O1 3, M1 4, Parent
// 5, the ObjectType 6 and Holder 7.
TEST_F(ViewServices, BrowseOneFillsOnlyTheFieldsTheResultMaskAsks) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    item.direction = 2;
    item.resultMask = 0x3F;
    Result all = browseOne(browser.get(), item);
    ASSERT_EQ(all.references.size(), 8u);
    const Reference& o1 = all.references[3];
    EXPECT_EQ(o1.node, static_cast<unsigned int>(cO1));
    EXPECT_EQ(o1.ns, 2);
    EXPECT_EQ(o1.referenceType, static_cast<unsigned int>(cHasComponent));
    EXPECT_TRUE(o1.isForward);
    EXPECT_EQ(o1.nodeClass, 1u);
    EXPECT_EQ(o1.browseName, "O1");
    EXPECT_EQ(o1.displayName, "O1 shown");
    EXPECT_EQ(o1.typeDefinition, static_cast<unsigned int>(cBaseObjectType));
    // The type definition only for Objects and Variables: the ObjectType and the Method have none.
    EXPECT_EQ(all.references[1].typeDefinition, 0u);
    EXPECT_EQ(all.references[4].typeDefinition, 0u);
    const Reference& holder = all.references[7];
    EXPECT_EQ(holder.node, static_cast<unsigned int>(cHolder));
    EXPECT_FALSE(holder.isForward);
    EXPECT_EQ(holder.referenceType, static_cast<unsigned int>(cHasOrderedComponent));
    // The bits are, from 0x01 up: reference type, direction, node class, browse name, display
    // name, type definition; 0x3F is all six together. The row 0x00 shows that the node id comes
    // even when nothing is asked for.
    const struct {
        unsigned int mask;
        bool type, forward, nodeClass, browseName, displayName, typeDefinition;
    } cases[] = {
        {0x00, false, false, false, false, false, false}, {0x01, true, false, false, false, false, false},
        {0x02, false, true, false, false, false, false},  {0x04, false, false, true, false, false, false},
        {0x08, false, false, false, true, false, false},  {0x10, false, false, false, false, true, false},
        {0x20, false, false, false, false, false, true},  {0x3F, true, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        item.resultMask = c.mask;
        // Forward along HasComponent without subtypes leaves O1 alone. O1 has a value other than
        // zero or empty in each of the six fields, so a field that was filled without being asked
        // for cannot go unnoticed.
        item.direction = 0;
        item.referenceType = cHasComponent;
        item.subtypes = false;
        const Result one = browseOne(browser.get(), item);
        ASSERT_EQ(one.references.size(), 1u);
        const Reference& r = one.references[0];
        EXPECT_EQ(r.node, static_cast<unsigned int>(cO1));  // always
        EXPECT_EQ(r.referenceType, c.type ? static_cast<unsigned int>(cHasComponent) : 0u);
        EXPECT_EQ(r.isForward, c.forward);
        EXPECT_EQ(r.nodeClass, c.nodeClass ? 1u : 0u);
        EXPECT_EQ(r.browseName, c.browseName ? "O1" : "");
        EXPECT_EQ(r.displayName, c.displayName ? "O1 shown" : "");
        EXPECT_EQ(r.typeDefinition, c.typeDefinition ? static_cast<unsigned int>(cBaseObjectType) : 0u);
    }
}

/* A Browse answered by the core through its request carries every field the
 * one-node browse finds, as the result mask asks, and each DisplayName in the
 * translation the session's preferred locales pick (the request keeps the
 * node's whole set of translations until its response is built). */
TEST_F(ViewServices, ARequestsReferencesAreTheOneNodeBrowsesInTheSessionsLocale) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    // V1 gets two translations, so the locale picked for the session can be seen in the answer.
    // The other neighbours keep their single text without a locale.
    LocalizedTextStruct shown("V1 shown", "en");
    ASSERT_EQ(code(shown.defineTranslation_API("V1 gezeigt", "de", 0)), OpcUa_Good);
    ASSERT_EQ(code(node(2, cV1)->setDisplayName_API(&shown)), OpcUa_Good);
    // The masks cover the DisplayName bit 0x10 in its combinations: 0x18 is both names and nothing
    // else, 0x2F is every field but the DisplayName. "en-GB" shows that a locale with a region
    // finds the text for its language, "en". Null texts mark the row whose expectation is asked
    // from the text itself.
    const struct {
        const char* what;
        std::vector<std::string> locales;
        unsigned int mask;
        const char *text, *locale;  // V1's DisplayName
    } cases[] = {
        {"no locale, every field", {}, 0x3F, nullptr, nullptr},  // the manager's pick without locales
        {"German first", {"de", "en"}, 0x3F, "V1 gezeigt", "de"},
        {"English", {"en-GB"}, 0x3F, "V1 shown", "en"},
        {"German, names only", {"de"}, 0x18, "V1 gezeigt", "de"},
        {"German, no DisplayName", {"de"}, 0x2F, "", ""},
        {"nothing but the node", {"de"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser->setPreferredLocales(c.locales);
        Item item;
        item.node = Id(2, cHub);
        item.direction = 2;
        item.resultMask = c.mask;
        // The same question is put to the core directly and through a request. The direct call
        // takes the session as well, so both must pick the same translation and the lists can be
        // compared as a whole.
        const Result one = browseOne(browser.get(), item);
        const Answer answer = send(browse(token.id, {item}));
        ASSERT_EQ(answer.results.size(), 1u);
        const Result& sent = answer.results[0];
        EXPECT_EQ(sent.status, OpcUa_Good);
        ASSERT_EQ(sent.references.size(), 8u);
        EXPECT_TRUE(sent.references == one.references);
        const Reference& v1 = sent.references[0];
        ASSERT_EQ(v1.node, cV1);
        std::string text = c.text != nullptr ? c.text : "", locale = c.locale != nullptr ? c.locale : "";
        // Without preferred locales the test does not fix which translation wins. It asks the
        // LocalizedTextStruct with an empty text and locale and expects the browse to make the
        // same choice.
        if (c.text == nullptr) {
            ASSERT_EQ(code(shown.getTranslation(text, locale)), OpcUa_Good);
        }
        EXPECT_EQ(v1.displayName, text);
        EXPECT_EQ(v1.displayLocale, locale);
        // The other nodes have one text without a locale.
        EXPECT_EQ(sent.references[2].displayName, (c.mask & 0x10) != 0 ? "P1 shown" : "");
        EXPECT_EQ(sent.references[2].browseName, (c.mask & 0x8) != 0 ? "P1" : "");
    }
    // Put back to none before the last check. Without a maximum each answer held all eight
    // references, so no point was filed.
    browser->setPreferredLocales({});
    EXPECT_EQ(points(browser.get()), 0u);
}

/* A Browse's answer lends its records from the requests' references and
 * from room in the answering frame (up to 16 references, 1 kB of texts, 4
 * results), and copies into memory of its own beyond that. At the edges of
 * that room every result equals the one-node browse of its item, in call
 * order, with string node ids and long texts (the room filled partway
 * through a reference), in the session's locale; a response too large goes
 * out as a fault; nothing reaches the heap's free that it did not hand out,
 * and nothing lent is freed by the response (AddressSanitizer). */
TEST_F(ViewServices, LentAndCopiedRecordsComeWholeAtTheEdgesOfTheRoom) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    browser->setPreferredLocales({"de"});
    // Six children named by text, each DisplayName 300 characters in German and English.
    KwCmnPointer<QxServerBaseNode> texts = add<QxServerObject>(300, "Texts");
    // The texts differ per child and per language: child 0 has 300 times 'a' in English and 'A' in
    // German, child 1 'b' and 'B'. A text lent from the wrong child or in the wrong language is
    // thus seen at once. Four such names already pass 1 kB, so the room for texts runs out in the
    // middle of the list.
    for (unsigned int i = 0; i < 6; ++i) {
        KwCmnPointer<QxServerBaseNode> child(new QxServerObject());
        const std::string name = "Texts.child" + std::to_string(i);
        ASSERT_EQ(code(child->m_nodeId.setString_API(2, name.c_str())), OpcUa_Good);
        QualifiedNameStruct browseName(name.c_str(), 2);
        child->setBrowseName_API(&browseName);
        LocalizedTextStruct shown(std::string(300, static_cast<char>('a' + i)), "en");
        ASSERT_EQ(code(shown.defineTranslation_API(std::string(300, static_cast<char>('A' + i)), "de", 0)), OpcUa_Good);
        child->setDisplayName_API(&shown);
        ASSERT_EQ(code(root->addNode(child.get())), OpcUa_Good);
        link(texts.get(), cOrganizes, child.get());
    }
    // The hub in both directions gives 8 references, which makes the cases easy to count: two hubs
    // fill the room of 16 exactly, a third begins beyond it, and a hub with two text items makes 8
    // + 6 + 6 = 20. The case with five items also passes the four results there is room for.
    Item hubItem;
    hubItem.node = Id(2, cHub);
    hubItem.direction = 2;  // 8 references
    Item textsItem;
    textsItem.node = Id(2, 300);  // 6 references, 3.6 kB of texts
    Item none;
    none.node = Id(2, cUnknown);  // no references
    const struct {
        const char* what;
        std::vector<Item> items;
    } cases[] = {
        {"one", {hubItem}},
        {"the reference room filled exactly", {hubItem, hubItem}},
        {"the third beyond the reference room", {hubItem, hubItem, hubItem}},
        {"more results than their room", {hubItem, none, hubItem, textsItem, hubItem}},
        {"texts beyond their room", {textsItem}},
        {"texts after references", {hubItem, textsItem, textsItem}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = send(browse(token.id, c.items));
        ASSERT_EQ(answer.typeId, OpcUa_BrowseResponse_EncodeableType.TypeId);
        ASSERT_EQ(answer.results.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            // The direct browse builds its result without the frame's room, so it is the
            // yardstick. The status is compared too, because the unknown node in one case has to
            // keep its own error between good results.
            const Result one = browseOne(browser.get(), c.items[i]);
            EXPECT_EQ(answer.results[i].status, one.status) << i;
            EXPECT_TRUE(answer.results[i].references == one.references) << i;
        }
    }
    // The comparison above would pass if both ways made the same mistake. This browse is therefore
    // checked against texts written out by the test: string ids, browse names and the German names
    // in full.
    const Answer long1 = send(browse(token.id, {textsItem}));
    ASSERT_EQ(long1.results.size(), 1u);
    ASSERT_EQ(long1.results[0].references.size(), 6u);
    for (unsigned int i = 0; i < 6; ++i) {
        const Reference& r = long1.results[0].references[i];
        EXPECT_EQ(r.nodeText, "Texts.child" + std::to_string(i));
        EXPECT_EQ(r.browseName, r.nodeText);
        EXPECT_EQ(r.displayName, std::string(300, static_cast<char>('A' + i)));
        EXPECT_EQ(r.displayLocale, "de");
    }
    // Too large for the session's bound, lent and copied records alike: a fault, and the session serves on.
    browser->setMaxResponseMessageSize(200);
    expectFault(send(browse(token.id, {hubItem, textsItem, hubItem, hubItem, textsItem})), OpcUa_BadResponseTooLarge);
    // 0 takes the session's bound away again. The next Browse must be whole, which shows that the
    // fault left the session usable.
    browser->setMaxResponseMessageSize(0);
    const Answer after = send(browse(token.id, {hubItem}));
    ASSERT_EQ(after.results.size(), 1u);
    EXPECT_EQ(after.results[0].references.size(), 8u);
    browser->setPreferredLocales({});
    EXPECT_EQ(points(browser.get()), 0u);
}

// Each refusal is checked by its status and, for most, by the log line that names the offending
// id. A refused browse must not bring references along.
TEST_F(ViewServices, BrowseOneRefusals) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item unknown;
    unknown.node = Id(2, cUnknown);
    log.clear();
    Result result = browseOne(browser.get(), unknown);
    EXPECT_EQ(result.status, OpcUa_BadNodeIdUnknown);
    EXPECT_TRUE(logged("The node to browse does not exist in the address space!ns=2;i=999", NaltoUtil::TraceLevel::Error));
    Item badType;
    badType.node = Id(2, cHub);
    badType.referenceType = 4711;
    result = browseOne(browser.get(), badType);
    EXPECT_EQ(result.status, OpcUa_BadReferenceTypeIdInvalid);
    EXPECT_TRUE(logged("The requested reference does not exist in the address space!i=4711", NaltoUtil::TraceLevel::Error));
    EXPECT_TRUE(result.references.empty());
    // A type that is a node but no reference type is unknown as a reference type too.
    badType.referenceType = cBaseObjectType;
    EXPECT_EQ(browseOne(browser.get(), badType).status, OpcUa_BadReferenceTypeIdInvalid);
    Item badDirection;
    badDirection.node = Id(2, cHub);
    // The directions end with 2 for both, so 3 is the first value out of range.
    badDirection.direction = 3;
    EXPECT_EQ(browseOne(browser.get(), badDirection).status, OpcUa_BadBrowseDirectionInvalid);
    EXPECT_TRUE(logged("Could not determin the browse direction.", NaltoUtil::TraceLevel::Error));
    // Forward on a node with only an inverse reference: Good and nothing.
    Item onlyInverse;
    onlyInverse.node = Id(2, cV1);
    result = browseOne(browser.get(), onlyInverse);
    EXPECT_EQ(result.status, OpcUa_Good);
    EXPECT_TRUE(result.references.empty());
    onlyInverse.direction = 1;
    EXPECT_EQ(NodesOf(browseOne(browser.get(), onlyInverse)), std::vector<unsigned int>{cHub});
    // Null arguments touch nothing.
    OpcUa_BrowseResult stack;
    OpcUa_BrowseResult_Initialize(&stack);
    // A value no browse would set. If it is still there after the three calls with a null
    // argument, none of them wrote into the result.
    stack.StatusCode = 0x12345678;
    const BrowseDescriptionStruct description = Describe(onlyInverse);
    log.clear();
    // The three calls leave out the description, then the result, then the session. The null view
    // passed along with them is no reason for a refusal, as another test browses without a view
    // and gets Good.
    EXPECT_EQ(code(FoundationStack::serverBrowseOne(browser.get(), nullptr, 0, nullptr, nullptr, true, &stack)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(logged("The BrowseResult or BrowseDescription are NULL!", NaltoUtil::TraceLevel::Error));
    EXPECT_EQ(code(FoundationStack::serverBrowseOne(browser.get(), nullptr, 0, &description, nullptr, true, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(FoundationStack::serverBrowseOne(nullptr, nullptr, 0, &description, nullptr, true, &stack)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(stack.StatusCode, 0x12345678u);
}

// The five forward references are fetched in parts of two: V1 and BaseObjectType, then P1 and O1,
// then M1. Each part resumes from the point the one before it filed.
TEST_F(ViewServices, BrowseOneStopsAtTheMaximumAndResumesFromItsPoint) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);  // forward: five matches
    KwCmnPointer<QxServerBrowseContinuationPoint> made;
    Result first = browseOne(browser.get(), item, 2, nullptr, &made);
    EXPECT_EQ(first.status, OpcUa_Good);
    EXPECT_EQ(NodesOf(first), (std::vector<unsigned int>{cV1, cBaseObjectType}));
    ASSERT_FALSE(made.isNull());
    // The bytes in the answer and the number in the filed point must name the same thing, since a
    // later BrowseNext has nothing but the bytes to find it by.
    EXPECT_EQ(first.point, ClientBytes(made->getClientContinuationPoint()));
    EXPECT_EQ(points(browser.get()), 1u);
    // Filed in the session, but not valid for a client before a response names it.
    EXPECT_FALSE(made->isClientContinuationPointValid());
    EXPECT_EQ(made->getRequestedMaxReferencesPerNode_API(), 2u);
    KwCmnPointer<QxServerBrowseContinuationPoint> next;
    // getResumeAt gives the first reference that was not returned, here the one to P1, so nothing
    // is skipped or sent twice. The direct call does not use up the point it resumes from: made
    // stays filed beside next.
    Result second = browseOne(browser.get(), item, 2, made->getResumeAt(), &next);
    EXPECT_EQ(NodesOf(second), (std::vector<unsigned int>{cP1, cO1}));
    ASSERT_FALSE(next.isNull());
    Result third = browseOne(browser.get(), item, 2, next->getResumeAt(), nullptr);
    EXPECT_EQ(NodesOf(third), std::vector<unsigned int>{cM1});
    EXPECT_TRUE(third.point.empty());
    // Still the two points made and next. The third part reached the end of the list, so it filed
    // none.
    EXPECT_EQ(points(browser.get()), 2u);
    // Without a point allowed the references still come, and nothing is filed.
    const BrowseDescriptionStruct description = Describe(item);
    OpcUa_BrowseResult stack;
    OpcUa_BrowseResult_Initialize(&stack);
    // The argument after the resume reference is false here and forbids a point. The maximum still
    // holds, so two references come back although three are left, and the caller gets Good.
    EXPECT_EQ(code(FoundationStack::serverBrowseOne(browser.get(), nullptr, 2, &description, nullptr, false, &stack)),
              OpcUa_Good);
    EXPECT_EQ(stack.NoOfReferences, 2);
    // A ByteString without data may have a length of 0 or -1; both count as no point.
    EXPECT_EQ(stack.ContinuationPoint.Length <= 0, true);
    OpcUa_BrowseResult_Clear(&stack);
    EXPECT_EQ(points(browser.get()), 2u);

    // Resuming where everything left is filtered out is no empty success.
    item.classMask = 2;  // Variables: V1 and P1 lie before O1
    log.clear();
    // next resumes at M1, a Method, so with only Variables let through nothing is left to return.
    // The browse is refused rather than answered Good with an empty list.
    const Result filtered = browseOne(browser.get(), item, 2, next->getResumeAt());
    EXPECT_EQ(filtered.status, OpcUa_BadContinuationPointInvalid);
    EXPECT_TRUE(filtered.references.empty());
    EXPECT_TRUE(logged("The continuation point is invalid!", NaltoUtil::TraceLevel::Error));
}

// A reference removed while a point holds it: the point is refused, nothing is read from the freed entries.
TEST_F(ViewServices, BrowseOneRefusesAPointWhoseReferenceWasRemoved) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    KwCmnPointer<QxServerBrowseContinuationPoint> made;
    browseOne(browser.get(), item, 2, nullptr, &made);
    ASSERT_FALSE(made.isNull());
    // With a maximum of 2 the browse returned V1 and BaseObjectType, so the point resumes at the
    // reference to P1. Removing just that reference hits the entry the point holds on to.
    KwCmnPointer<QxServerBaseNode> p1 = node(2, cP1);  // the first one not returned
    NodeIdStruct hasProperty = Id(0, cHasProperty);
    ASSERT_EQ(code(hub->removeReferenceTo(p1.get(), &hasProperty)), OpcUa_Good);
    log.clear();
    EXPECT_EQ(browseOne(browser.get(), item, 2, made->getResumeAt()).status, OpcUa_BadContinuationPointInvalid);
    EXPECT_TRUE(logged("The continuation point is invalid!", NaltoUtil::TraceLevel::Error));
    // A point of another node's reference does not fit this node either.
    Item other;
    // The parent has a forward reference of its own to the hub, so there is something to browse.
    // The refusal therefore comes from the resume reference, which is not among this node's
    // references.
    other.node = Id(2, cParent);
    EXPECT_EQ(browseOne(browser.get(), other, 2, made->getResumeAt()).status, OpcUa_BadContinuationPointInvalid);
}

// A session full of browse points that no client was told of yet has no room: the references, no point.
TEST_F(ViewServices, BrowseOneInAFullSessionReturnsTheReferencesWithoutAPoint) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    ASSERT_EQ(app->getMaxBrowseContinuationPoints_API(), 100);
    // Fills the session to its limit of 100 with points that were never marked valid for a client.
    // Such points belong to calls whose answer has not gone out yet, so they may not be pushed out
    // to make room.
    for (int i = 0; i < 100; ++i) {
        KwCmnPointer<QxServerBrowseContinuationPoint> held(new QxServerBrowseContinuationPoint(2));
        ASSERT_EQ(code(browser->addContinuationPoint(held.get())), OpcUa_Good);
    }
    Item item;
    item.node = Id(2, cHub);
    tagEnumStatusCode returned = QxStatus(OpcUa_Good);
    // The client still gets the two references that fit; the status tells it that the rest cannot
    // be fetched. The count stays at 100, as the new point was not filed.
    const Result result = browseOne(browser.get(), item, 2, nullptr, nullptr, &returned);
    EXPECT_EQ(result.status, OpcUa_BadNoContinuationPoints);
    EXPECT_EQ(code(returned), OpcUa_BadNoContinuationPoints);
    EXPECT_EQ(NodesOf(result), (std::vector<unsigned int>{cV1, cBaseObjectType}));
    EXPECT_TRUE(result.point.empty());
    EXPECT_EQ(points(browser.get()), 100u);
    // Room is made from points a client was told of only: the oldest of those goes.
    std::vector<KwCmnPointer<QxServerBrowseContinuationPoint>> told;
    for (int i = 0; i < 2; ++i) {
        KwCmnPointer<QxServerBrowseContinuationPoint> valid(new QxServerBrowseContinuationPoint(2));
        told.push_back(valid);
    }
    Token second;
    KwCmnPointer<QxServerSession> other = session(second, true);
    // The second session is filled with 98 points not yet told of, filed first, and then with two
    // valid ones, 100 in all. If age alone decided, one of the 98 would go.
    for (int i = 0; i < 98; ++i) {
        KwCmnPointer<QxServerBrowseContinuationPoint> held(new QxServerBrowseContinuationPoint(2));
        ASSERT_EQ(code(other->addContinuationPoint(held.get())), OpcUa_Good);
    }
    for (const auto& valid : told) {
        ASSERT_EQ(code(other->addContinuationPoint(valid.get())), OpcUa_Good);
        valid->setClientContinuationPointIsValid(true);
    }
    KwCmnPointer<QxServerBrowseContinuationPoint> made;
    // The new point takes the place of told[0], the older of the two valid ones, so the count
    // stays at 100. told[1] must still be found.
    const Result evicting = browseOne(other.get(), item, 2, nullptr, &made);
    EXPECT_EQ(evicting.status, OpcUa_Good);
    EXPECT_EQ(evicting.point.size(), 4u);
    EXPECT_EQ(points(other.get()), 100u);
    EXPECT_TRUE(other->findContinuationPoint(QxServerContinuationPoint::Browse, told[0]->getClientContinuationPoint())
                    .isNull());
    EXPECT_FALSE(other->findContinuationPoint(QxServerContinuationPoint::Browse, told[1]->getClientContinuationPoint())
                     .isNull());
}

// ---------------------------------------------------------------- Browse

TEST_F(ViewServices, BrowseWithoutNodesIsRefusedBeforeAdmission) {
    // A token the endpoint does not know makes the order of the checks visible: an empty request
    // is answered BadNothingToDo, so the list was looked at before the session. The same token
    // with one item gets BadSessionIdInvalid.
    Token stranger;
    stranger.opaque("not a token of this endpoint");
    expectFault(send(browse(stranger.id, {})), OpcUa_BadNothingToDo);
    expectFault(send(browseNext(stranger.id, {}, false)), OpcUa_BadNothingToDo);
    expectFault(send(translate(stranger.id, {})), OpcUa_BadNothingToDo);
    // With one item the stranger is refused by admission.
    Item item;
    item.node = Id(2, cHub);
    expectFault(send(browse(stranger.id, {item})), OpcUa_BadSessionIdInvalid);
}

// With a limit of 2 a request with three entries is refused as a whole in each of the three
// services, whatever its entries are. Two entries, exactly the limit, still go through for Browse
// and Translate.
TEST_F(ViewServices, OperationsLimitCountsNodesPointsAndPaths) {
    Token token;
    session(token, true);
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    Item item;
    item.node = Id(2, cHub);
    expectFault(send(browse(token.id, {item, item, item})), OpcUa_BadTooManyOperations);
    expectFault(send(browseNext(token.id, {"", "", ""}, true)), OpcUa_BadTooManyOperations);
    const Path path{Id(0, cObjectsFolder), {"Server"}};
    expectFault(send(translate(token.id, {path, path, path})), OpcUa_BadTooManyOperations);
    EXPECT_EQ(send(browse(token.id, {item, item})).results.size(), 2u);
    EXPECT_EQ(send(translate(token.id, {path, path})).results.size(), 2u);
}

TEST_F(ViewServices, BrowseHandsTheApplicationItsPresetsAndEffectiveMaximum) {
    Token token;
    session(token, true);
    // Static so that the lambda can write them without a capture; only a lambda without captures
    // converts to the function pointer of the slot.
    static std::vector<OpcUa_StatusCode> s_statuses;
    static unsigned int s_max;
    // Takes the application's place: it notes the maximum and each request's status, then
    // completes the requests. The statuses are all read before the first request is completed.
    // Each request has to be completed, also a refused one, for the call to be answered.
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = [](void* handle) -> unsigned int {
        QxServerBrowseTransaction* transaction = static_cast<QxServerBrowseTransaction*>(handle);
        s_max = transaction->getRequestedMaxReferencesPerNode();
        s_statuses.clear();
        for (const auto& request : transaction->getRequestArray())
            s_statuses.push_back(static_cast<OpcUa_StatusCode>(request->getStatusCode_API()));
        for (const auto& request : transaction->getRequestArray()) request->complete_API();
        return OpcUa_Good;
    };
    Item good, bad;
    good.node = bad.node = Id(2, cHub);
    bad.direction = 3;
    const Answer answer = send(browse(token.id, {good, bad}));
    // The bad direction is found before the application is asked, and the request arrives with
    // that status already set. It keeps its place beside the good one and is not left out.
    EXPECT_EQ(s_statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadBrowseDirectionInvalid}));
    ASSERT_EQ(answer.results.size(), 2u);
    EXPECT_EQ(answer.results[1].status, OpcUa_BadBrowseDirectionInvalid);
    // The effective maximum is the smaller of the two, where 0 means no limit: 10 and 5 give 5, 10
    // and 0 give 10, 0 and 7 give 7, 0 and 0 stay 0. The application sees this value and not the
    // one the client sent.
    const struct {
        unsigned int requested, application, effective;
    } cases[] = {{0, 0, 0}, {10, 5, 5}, {10, 0, 10}, {0, 7, 7}, {3, 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " " + std::to_string(c.application));
        ASSERT_EQ(code(app->setMaxReferencesToReturn_API(c.application)), OpcUa_Good);
        send(browse(token.id, {good}, c.requested));
        EXPECT_EQ(s_max, c.effective);
    }
}

/* The server's MaxReferencesToReturn has a default of its own: a node of
 * many references is answered in parts, the client's maximum cut to it and
 * a request for all (0) given it, the rest through continuation points;
 * without one, a node of a million references was copied whole into the
 * answer before its size was judged. */
TEST_F(ViewServices, ABigNodeIsAnsweredInPartsByDefault) {
    Token token;
    session(token, true);
    const unsigned int cLimit = QxApplication::cDefaultMaxReferencesToReturn;
    EXPECT_EQ(app->getMaxReferencesToReturn_API(), cLimit);
    // Two and a half times the default, so a full browse takes three answers: two full ones and a
    // half one. The name hides the enumerator of the same name within this test.
    const unsigned int cReferences = 2 * cLimit + cLimit / 2;
    KwCmnPointer<QxServerBaseNode> big = add<QxServerObject>(5000, "Big");
    for (unsigned int i = 0; i < cReferences; ++i) {
        KwCmnPointer<QxServerBaseNode> leaf = add<QxServerVariable>(10000 + i, ("L" + std::to_string(i)).c_str());
        link(big.get(), cOrganizes, leaf.get());
    }
    Item item;
    item.node = Id(2, 5000);
    item.referenceType = cOrganizes;
    // The first answer holds the server's default when the client asks for everything or for more
    // than that, and the client's number when it is smaller. In each row some references are left
    // over, so a point must be named.
    const struct {
        unsigned int requested;
        size_t first;  // the references of the first answer
    } cases[] = {{0, cLimit}, {cReferences, cLimit}, {cLimit / 4, cLimit / 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        Answer answer = send(browse(token.id, {item}, c.requested));
        ASSERT_EQ(answer.results.size(), 1u);
        EXPECT_EQ(answer.results[0].references.size(), c.first);
        EXPECT_FALSE(answer.results[0].point.empty()) << "the rest waits behind a point";
        // Releases the point, since this loop looks only at the first answer and the session
        // should not collect points nobody will use.
        if (!answer.results[0].point.empty()) send(browseNext(token.id, {answer.results[0].point}, true));
    }
    size_t calls = 0;
    // Asked with max 0, so the splitting comes from the server's setting alone. The references
    // must then come complete and in the order they were linked, without a gap or a repeat at the
    // seams.
    const std::vector<unsigned int> all = browseAll(token.id, item, 0, &calls);
    EXPECT_EQ(calls, 3u);
    ASSERT_EQ(all.size(), cReferences);
    for (unsigned int i = 0; i < cReferences; ++i) EXPECT_EQ(all[i], 10000 + i) << i;
}

/* A Browse of one large node named many times held every node's references
 * until its answer was judged. MaxBrowseResultBytes bounds what the nodes'
 * results hold together, counted as each node completes: past it the call
 * (Browse or BrowseNext) is a ServiceFault BadResponseTooLarge with one
 * Error record naming the setting, and the continuation points it made or
 * was asked to go on with are let go; a node without references counts
 * nothing; 0 is no bound. */
TEST_F(ViewServices, TheReferencesOneBrowseHoldsAreBoundedByMaxBrowseResultBytes) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    EXPECT_EQ(app->getMaxBrowseResultBytes_API(), QxApplication::cDefaultMaxBrowseResultBytes);
    KwCmnPointer<QxServerBaseNode> big = add<QxServerObject>(5000, "Big");
    for (unsigned int i = 0; i < 1500; ++i) {
        KwCmnPointer<QxServerBaseNode> leaf = add<QxServerVariable>(10000 + i, ("L" + std::to_string(i)).c_str());
        link(big.get(), cOrganizes, leaf.get());
    }
    Item bigItem;
    bigItem.node = Id(2, 5000);
    bigItem.referenceType = cOrganizes;
    // The leaf's one Organizes reference is inverse, from the big node, so a forward browse finds
    // nothing. It succeeds and adds no bytes to the sum.
    Item leafItem = bigItem;  // a node with nothing of the type asked for
    leafItem.node = Id(2, 10000);
    const std::string refusal = "Browse answered BadResponseTooLarge: its references passed MaxBrowseResultBytes";
    // A bound of 1 byte is passed by the first node that has any reference, wherever it stands in
    // the call, while nodes without references stay within it. The remaining rows repeat the big
    // node three times and must come through whole.
    const struct {
        const char* what;
        unsigned long long bound;
        std::vector<Item> items;
        bool whole;
    } cases[] = {
        {"no bound", 0, {bigItem, bigItem, bigItem}, true},
        {"the default", QxApplication::cDefaultMaxBrowseResultBytes, {bigItem, bigItem, bigItem}, true},
        {"a node past a small bound", 1, {bigItem}, false},
        {"the same node later in the call", 1, {leafItem, leafItem, bigItem, leafItem}, false},
        {"nodes without references under a small bound", 1, {leafItem, leafItem}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxBrowseResultBytes_API(c.bound)), OpcUa_Good);
        // Cleared per row, so that the count of one refusal line below is that of this call alone.
        log.clear();
        const Answer answer = send(browse(token.id, c.items));
        const std::string line = refusal + " (" + std::to_string(c.bound) + " bytes)";
        if (c.whole) {
            ASSERT_EQ(answer.typeId, OpcUa_BrowseResponse_EncodeableType.TypeId);
            ASSERT_EQ(answer.results.size(), c.items.size());
            for (const Result& result : answer.results) EXPECT_EQ(result.status, OpcUa_Good);
            EXPECT_FALSE(logged(line, NaltoUtil::TraceLevel::Error));
            // The points the answer named stay for the client, which lets them go here.
            std::vector<std::string> named;
            for (const Result& result : answer.results)
                if (!result.point.empty()) named.push_back(result.point);
            // Only the points the client was told of may be left. Each is released here, so the
            // check for 0 after the branches holds for the good rows as well.
            EXPECT_EQ(points(browser.get()), named.size());
            if (!named.empty()) send(browseNext(token.id, named, true));
        } else {
            expectFault(answer, OpcUa_BadResponseTooLarge);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
            EXPECT_EQ(lines(refusal), 1u);
        }
        EXPECT_EQ(points(browser.get()), 0u) << "no point outlives the call's answer";
    }
    // A BrowseNext past the bound is the same fault, and the point it went on with is gone.
    ASSERT_EQ(code(app->setMaxBrowseResultBytes_API(0)), OpcUa_Good);
    // The bound is off for this Browse so that it gets through and names a point, and it is set to
    // 1 only afterwards. The fault thus comes from the BrowseNext, and the client cannot try again
    // with the same point.
    const Answer first = send(browse(token.id, {bigItem}));
    ASSERT_EQ(first.results.size(), 1u);
    ASSERT_FALSE(first.results[0].point.empty());
    ASSERT_EQ(code(app->setMaxBrowseResultBytes_API(1)), OpcUa_Good);
    expectFault(send(browseNext(token.id, {first.results[0].point}, false)), OpcUa_BadResponseTooLarge);
    EXPECT_EQ(points(browser.get()), 0u);
    ASSERT_EQ(code(app->setMaxBrowseResultBytes_API(QxApplication::cDefaultMaxBrowseResultBytes)), OpcUa_Good);
}

TEST_F(ViewServices, BrowseWithoutCallbackIsAnInternalError) {
    Token token;
    session(token, true);
    // All three slots are emptied together. Each service then has to answer with a fault of its
    // own instead of calling through a null pointer.
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = nullptr;
    Item item;
    item.node = Id(2, cHub);
    log.clear();
    expectFault(send(browse(token.id, {item})), OpcUa_BadInternalError);
    EXPECT_TRUE(logged("Invalid callback handle for m_QxSBrowseTransactionHandleRequests!", NaltoUtil::TraceLevel::Error));
    expectFault(send(browseNext(token.id, {"abcd"}, false)), OpcUa_BadInternalError);
    expectFault(send(translate(token.id, {{Id(0, cObjectsFolder), {"Server"}}})), OpcUa_BadInternalError);
    // The prefix goes up to the bracket, so a line of BrowseNext is not counted with it. Browse
    // writes its begin line even for this fault, while Translate writes no timing line at all.
    EXPECT_EQ(lines("Service Browse (begin) took "), 1u);
    EXPECT_EQ(lines("Service TranslateBrowsePathsToNodeIds"), 0u);
}

// Browse and BrowseNext until done give what one unlimited Browse gives, in the same order.
TEST_F(ViewServices, BrowseNextUntilDoneEqualsTheUnlimitedBrowse) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    // Besides the hub two nodes of the standard model are browsed, in both directions. Their lists
    // are not written out here; the unlimited answer is the yardstick and needs only three
    // references or more, so that parts of two take at least two calls.
    for (const NodeIdStruct& start : {Id(2, cHub), Id(0, cObjectsFolder), Id(0, cServer)}) {
        SCOPED_TRACE(start.toString());
        Item item;
        item.node = start;
        item.direction = 2;
        const Answer whole = send(browse(token.id, {item}));
        ASSERT_EQ(whole.results.size(), 1u);
        EXPECT_TRUE(whole.results[0].point.empty());
        const std::vector<unsigned int> expected = NodesOf(whole.results[0]);
        ASSERT_GE(expected.size(), 3u);
        size_t calls = 0;
        EXPECT_EQ(browseAll(token.id, item, 2, &calls), expected);
        // Rounded up: eight references take four calls and seven also take four. A further call
        // with an empty answer at the end would be one too many.
        EXPECT_EQ(calls, (expected.size() + 1) / 2);
        EXPECT_EQ(points(browser.get()), 0u);
    }
}

/* A node with more references than one batch of the scan holds: whole, in
 * pieces whose ends fall on and beside the batches' ends, and filtered by
 * class, the references come in the same order. */
TEST_F(ViewServices, AWideNodeIsBrowsedWholeAndInPiecesAlike) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    KwCmnPointer<QxServerBaseNode> wide = add<QxServerObject>(500, "Wide");
    std::vector<unsigned int> objects;
    // Of the 75 children 25 are Variables and 50 are Objects, spread evenly, so the class filter
    // drops entries all along the list. The variable objects keeps the numbers that should remain,
    // in ascending order.
    for (unsigned int i = 0; i < 75; ++i) {
        // Every third child a Variable, the rest Objects.
        KwCmnPointer<QxServerBaseNode> child =
            i % 3 == 2 ? add<QxServerVariable>(600 + i, "Child") : add<QxServerObject>(600 + i, "Child");
        link(wide.get(), cOrganizes, child.get());
        if (i % 3 != 2) objects.push_back(600 + i);
    }
    Item item;
    item.node = Id(2, 500);
    const Answer whole = send(browse(token.id, {item}));
    ASSERT_EQ(whole.results.size(), 1u);
    const std::vector<unsigned int> expected = NodesOf(whole.results[0]);
    EXPECT_EQ(expected.size(), 75u);
    // The sizes lie at 32, one to either side of it, and at its double. 75 references come as 31 +
    // 31 + 13, 32 + 32 + 11, 33 + 33 + 9 and 64 + 11, and each time the joined list must equal the
    // whole one.
    for (OpcUa_UInt32 max : {31u, 32u, 33u, 64u}) EXPECT_EQ(browseAll(token.id, item, max), expected) << max;
    item.classMask = 1;  // Objects
    const Answer filtered = send(browse(token.id, {item}));
    ASSERT_EQ(filtered.results.size(), 1u);
    // Sorted before the comparison because this check is about which nodes pass the filter. Their
    // order is checked by the browse in pieces that follows.
    std::vector<unsigned int> found = NodesOf(filtered.results[0]);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, objects);
    EXPECT_EQ(browseAll(token.id, item, 32), NodesOf(filtered.results[0]));
    EXPECT_EQ(points(browser.get()), 0u);
}

// The point that a response names is valid at once and found again; one that serverBrowseOne only filed is not.
TEST_F(ViewServices, PointsBecomeValidWithTheResponseThatNamesThem) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    const Answer first = send(browse(token.id, {item}, 2));
    ASSERT_EQ(first.results.size(), 1u);
    ASSERT_EQ(first.results[0].point.size(), 4u);
    unsigned int id = 0;
    // Reads the point's number back out of the four bytes, the way a server must when a client
    // sends them, so that the filed point can be looked up in the session.
    ASSERT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(
        reinterpret_cast<const unsigned char*>(first.results[0].point.data()), 4, id));
    KwCmnPointer<QxServerContinuationPoint> held = browser->findContinuationPoint(QxServerContinuationPoint::Browse, id);
    ASSERT_FALSE(held.isNull());
    EXPECT_TRUE(held->isClientContinuationPointValid());

    // Filed by the core alone: not valid, so a BrowseNext cannot name it.
    KwCmnPointer<QxServerBrowseContinuationPoint> filed;
    // The direct call files a point and hands out its bytes, but no response goes out, so nothing
    // marks the point valid. The BrowseNext that names these bytes is refused.
    const Result direct = browseOne(browser.get(), item, 2, nullptr, &filed);
    ASSERT_EQ(direct.point.size(), 4u);
    const Answer refused = send(browseNext(token.id, {direct.point}, false));
    ASSERT_EQ(refused.results.size(), 1u);
    EXPECT_EQ(refused.results[0].status, OpcUa_BadContinuationPointInvalid);
    // Setting the mark by hand makes the same bytes acceptable. The earlier refusal was therefore
    // due to the mark alone, and it did not use up the point.
    filed->setClientContinuationPointIsValid(true);
    const Answer taken = send(browseNext(token.id, {direct.point}, false));
    ASSERT_EQ(taken.results.size(), 1u);
    EXPECT_EQ(NodesOf(taken.results[0]), (std::vector<unsigned int>{cP1, cO1}));
}

// Four points in one call: one of three bytes, a real one, one of five bytes, and one of the right
// length that names nothing filed. The call as a whole is Good and each result stands at its
// point's place; the bad ones do not disturb the real one.
TEST_F(ViewServices, BrowseNextChecksEachPointOnItsOwn) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    const std::string point = send(browse(token.id, {item}, 2)).results.at(0).point;
    ASSERT_EQ(point.size(), 4u);
    const Answer answer = send(browseNext(token.id, {"abc", point, "abcde", ClientBytes(0x7FFFFFF0u)}, false));
    EXPECT_EQ(answer.result, OpcUa_Good);
    ASSERT_EQ(answer.results.size(), 4u);
    EXPECT_EQ(answer.results[0].status, OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(answer.results[1].status, OpcUa_Good);
    EXPECT_EQ(NodesOf(answer.results[1]), (std::vector<unsigned int>{cP1, cO1}));
    EXPECT_EQ(answer.results[1].point.size(), 4u);
    EXPECT_NE(answer.results[1].point, point);
    EXPECT_EQ(answer.results[2].status, OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(answer.results[3].status, OpcUa_BadContinuationPointInvalid);
    // The old point went with its use; the new one is the only one.
    EXPECT_EQ(points(browser.get()), 1u);
    // The old bytes were used up when the browse went on. A client that repeats them is refused
    // and does not get the same part twice.
    EXPECT_EQ(send(browseNext(token.id, {point}, false)).results.at(0).status, OpcUa_BadContinuationPointInvalid);
}

TEST_F(ViewServices, BrowseNextReleasesPoints) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    static unsigned int s_removed;
    // The counter is static for the sake of the callback, so it keeps its value between runs in
    // one process and has to be set to 0 here.
    s_removed = 0;
    s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = [](void*, unsigned int, void*) { ++s_removed; };
    Item item;
    item.node = Id(2, cHub);
    const std::string point = send(browse(token.id, {item}, 2)).results.at(0).point;
    ASSERT_EQ(points(browser.get()), 1u);
    // Three kinds of point to release: a real one, one that names nothing filed, and an empty one.
    // The empty one is answered Good, the unknown one with an error, and the count of the deletion
    // callback shows that just one point was dropped.
    const Answer released = send(browseNext(token.id, {point, ClientBytes(0x7FFFFFF0u), ""}, true));
    ASSERT_EQ(released.typeId, OpcUa_BrowseNextResponse_EncodeableType.TypeId);
    ASSERT_EQ(released.results.size(), 3u);
    const OpcUa_StatusCode expected[] = {OpcUa_Good, OpcUa_BadContinuationPointInvalid, OpcUa_Good};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(released.results[i].status, expected[i]) << i;
        EXPECT_TRUE(released.results[i].references.empty());
        EXPECT_TRUE(released.results[i].point.empty());
    }
    EXPECT_EQ(points(browser.get()), 0u);
    EXPECT_EQ(s_removed, 1u);
    // A point can be released once. The second attempt finds nothing filed under its number.
    EXPECT_EQ(send(browseNext(token.id, {point}, true)).results.at(0).status, OpcUa_BadContinuationPointInvalid);
}

// Two calls in flight with one point: the second is refused while the first holds it.
TEST_F(ViewServices, OnePointServesOneCallAtATime) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    const std::string point = send(browse(token.id, {item}, 2)).results.at(0).point;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = standInBrowseNext;
    TestServiceApplication::setDeferred(true);
    send(browseNext(token.id, {point}, false));
    send(browseNext(token.id, {point}, false));
    std::vector<KwCmnPointer<QxServerDataTransaction>> kept = TestServiceApplication::kept();
    ASSERT_EQ(kept.size(), 2u);
    // The second call found the point taken by the first, so its request reached the application
    // with the error already set. It is completed first, which shows that its refusal does not
    // wait for the call that holds the point.
    auto* second = static_cast<QxServerBrowseNextTransaction*>(kept[1].get());
    EXPECT_EQ(second->getRequestArray().at(0)->getStatusCode_API(), QxStatus(OpcUa_BadContinuationPointInvalid));
    second->getRequestArray()[0]->complete_API();
    Answer answer = collect();
    EXPECT_EQ(answer.results.at(0).status, OpcUa_BadContinuationPointInvalid);
    auto* first = static_cast<QxServerBrowseNextTransaction*>(kept[0].get());
    // Does the application's work by hand: the first call still holds the point and now browses on
    // from it. The refusal of the second call has not harmed that hold.
    FoundationStack::serverBrowseRequest(first->getRequestArray().at(0).get());
    // Empties the list of sent bodies, which still holds the second call's response, so that
    // collect reads only the answer of the first.
    secure.fake.bodies.clear();
    first->getRequestArray()[0]->complete_API();
    answer = collect();
    ASSERT_EQ(answer.results.size(), 1u);
    EXPECT_EQ(NodesOf(answer.results[0]), (std::vector<unsigned int>{cP1, cO1}));
    kept.clear();
    TestServiceApplication::reset();
}

// Threads racing to take one point: exactly one of them gets it.
TEST_F(ViewServices, RacingCallsTakeAPointOnce) {
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    // Repeated twenty times because a race seldom shows in a single run. Each round takes a new
    // point, as the one before was deleted by the thread that won it.
    for (int round = 0; round < 20; ++round) {
        const std::string bytes = send(browse(token.id, {item}, 2)).results.at(0).point;
        ASSERT_EQ(bytes.size(), 4u);
        OpcUa_ByteString point;
        // Borrows the bytes of the string without a copy. The string lives until the end of the
        // round and the threads are joined before that, and the threads only read it.
        point.Data = reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(bytes.data()));
        point.Length = 4;
        std::atomic<int> good{0}, ready{0};
        std::vector<std::thread> threads;
        std::vector<KwCmnPointer<QxServerBrowseNextTransaction>> transactions;
        // All transactions are made before the first thread starts, so the vector no longer grows
        // while the threads index it.
        for (int t = 0; t < 4; ++t)
            transactions.emplace_back(
                new QxServerBrowseNextTransaction(browser.get(), nullptr, nullptr, 0, "", 0, 0));
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Each thread has a request of its own under its own transaction, as four separate
                // calls would. It is built before the thread reports ready, so that the race is
                // about taking the point and not about the setup.
                KwCmnPointer<QxServerBrowseNextRequest> request(new QxServerBrowseNextRequest(transactions[t].get()));
                ++ready;
                while (ready.load() < 4) std::this_thread::yield();
                // setRequestDetails is where a request takes its point out of the session's reach.
                // The thread that succeeds also deletes the point; the others must get a bad
                // status.
                if (!QxStatusIsBad(request->setRequestDetails(&point))) {
                    ++good;
                    request->deleteContinuationPoint_API();
                }
            });
        for (std::thread& thread : threads) thread.join();
        // More than one would mean that two calls shared a point, none that the racing calls had
        // blocked each other. The count of 0 below shows that the winner's deletion was complete.
        EXPECT_EQ(good.load(), 1);
        EXPECT_EQ(points(browser.get()), 0u);
    }
}

// Calls that are never answered leave no point behind: timed out, or the session closed meanwhile.
TEST_F(ViewServices, UnsentResponsesDeleteTheirPoints) {
    // The library now reads the test's tick, so a timeout happens at a chosen place between two
    // steps and the test does not have to sleep.
    NaltoUtil::Timer::setTickSource(&TestTick);
    Token token;
    KwCmnPointer<QxServerSession> browser = session(token, true);
    Item item;
    item.node = Id(2, cHub);
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = standInBrowse;
    s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = standInBrowseNext;
    TestServiceApplication::setDeferred(true);

    // A Browse cut off by its TimeoutHint.
    send(browse(token.id, {item, item}, 2, 100));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    // The application's part is played step by step: the requests are browsed first, which files a
    // point for each of the two items, and are completed only after the time has run out.
    auto* browseCall = static_cast<QxServerBrowseTransaction*>(TestServiceApplication::kept()[0].get());
    for (const auto& request : browseCall->getRequestArray())
        FoundationStack::serverBrowseRequest(request.get());
    EXPECT_EQ(points(browser.get()), 2u);
    // One tick beyond the hint of 100, so the call is overdue when its requests are completed. The
    // response is then aborted with BadTimeout, and both points have to go, because no client will
    // ever learn of them.
    g_tick += 101;
    for (const auto& request : browseCall->getRequestArray()) request->complete_API();
    Answer answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadTimeout});
    EXPECT_EQ(points(browser.get()), 0u);
    TestServiceApplication::reset();

    // A BrowseNext cut off by its TimeoutHint, whose application kept the point it was given.
    TestServiceApplication::setDeferred(false);
    // A valid point is needed for the next part, so the Browse is answered by the core for once
    // and its response goes out. Only the BrowseNext after it is held back.
    s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = &CoreBrowseSlots::BrowseEach<QxServerBrowseTransaction>;
    const std::string point = send(browse(token.id, {item}, 2)).results.at(0).point;
    ASSERT_EQ(points(browser.get()), 1u);
    TestServiceApplication::setDeferred(true);
    send(browseNext(token.id, {point}, false, 100));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    auto* nextCall = static_cast<QxServerBrowseNextTransaction*>(TestServiceApplication::kept()[0].get());
    // The request holds the point and the application does not browse with it. When the overdue
    // call is completed, the point must be deleted nonetheless, as the client gets no answer to go
    // on from.
    EXPECT_TRUE(nextCall->getRequestArray().at(0)->hasContinuationPoint_API());
    g_tick += 101;
    nextCall->getRequestArray()[0]->complete_API();
    answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadTimeout});
    EXPECT_EQ(points(browser.get()), 0u);
    TestServiceApplication::reset();

    // A BrowseNext whose session was closed before it completed.
    TestServiceApplication::setDeferred(false);
    const std::string again = send(browse(token.id, {item}, 2)).results.at(0).point;
    TestServiceApplication::setDeferred(true);
    send(browseNext(token.id, {again}, false));
    nextCall = static_cast<QxServerBrowseNextTransaction*>(TestServiceApplication::kept().at(0).get());
    FoundationStack::serverBrowseRequest(nextCall->getRequestArray().at(0).get());
    // The session loses its activation after the browse has filed a new point but before the
    // request is completed. No response goes out, and neither the old point nor the new one may
    // remain.
    browser->setActivated(false);
    nextCall->getRequestArray()[0]->complete_API();
    EXPECT_EQ(collect().ends, 0u);
    EXPECT_EQ(points(browser.get()), 0u);
    TestServiceApplication::reset();

    // A BrowseNext in flight while its session closes: cancelled, and completing it later leaves nothing.
    Token other;
    KwCmnPointer<QxServerSession> closing = session(other, true);
    TestServiceApplication::setDeferred(false);
    const std::string last = send(browse(other.id, {item}, 2)).results.at(0).point;
    TestServiceApplication::setDeferred(true);
    send(browseNext(other.id, {last}, false));
    nextCall = static_cast<QxServerBrowseNextTransaction*>(TestServiceApplication::kept().at(0).get());
    // Closing aborts the open call at once with BadSessionClosed, before the application has done
    // anything, and empties the session's list of points.
    closing->close(nullptr);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadSessionClosed});
    EXPECT_EQ(points(closing.get()), 0u);
    // The application does not know of the close and carries on with its work. Neither the browse
    // nor the completion may file a point in the closed session or send a second answer.
    FoundationStack::serverBrowseRequest(nextCall->getRequestArray().at(0).get());
    nextCall->getRequestArray()[0]->complete_API();
    EXPECT_EQ(collect().ends, 0u);
    EXPECT_EQ(points(closing.get()), 0u);
    TestServiceApplication::reset();
}

// ---------------------------------------------------------------- TranslateBrowsePathsToNodeIds

TEST_F(ViewServices, TranslateAnswersEachPathOnItsOwn) {
    Token token;
    session(token, true);
    static std::vector<OpcUa_StatusCode> s_presets;
    static unsigned int s_updates;
    static QxServerDiagnostics* s_diagnostics;
    s_diagnostics = diagnostics.get();
    s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = [](void* handle) -> unsigned int {
        auto* transaction = static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle);
        s_updates = s_diagnostics->getNodeUpdateCount();
        s_presets.clear();
        for (const auto& request : transaction->getRequestArray())
            s_presets.push_back(static_cast<OpcUa_StatusCode>(request->getStatusCode_API()));
        // The stand-in application resolves the paths that are still good.
        return standInTranslate(handle);
    };
    log.clear();
    // Four paths for four outcomes. The first leads from the root folder to ServerStatus; the
    // second has no elements; the third has a null starting node; the fourth begins well and ends
    // at a name that does not exist. The core itself finds the second and third wrong, the fourth
    // only fails when it is resolved.
    Answer answer = send(translate(token.id, {{Id(0, 84), {"Objects", "Server", "ServerStatus"}},
                                              {Id(0, cObjectsFolder), {}},
                                              {NodeIdStruct(), {"Server"}},
                                              {Id(0, cObjectsFolder), {"Server", "NoSuchChild"}}}));
    EXPECT_EQ(s_presets, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNothingToDo, OpcUa_BadNodeIdInvalid,
                                                        OpcUa_Good}));
    EXPECT_EQ(s_updates, 0u);
    ASSERT_EQ(answer.typeId, OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType.TypeId);
    ASSERT_EQ(answer.results.size(), 4u);
    EXPECT_EQ(answer.results[0].status, OpcUa_Good);
    EXPECT_EQ(answer.results[0].targets, std::vector<unsigned int>{cServerStatus});
    EXPECT_EQ(answer.results[1].status, OpcUa_BadNothingToDo);
    EXPECT_EQ(answer.results[2].status, OpcUa_BadNodeIdInvalid);
    EXPECT_EQ(answer.results[3].status, OpcUa_BadNoMatch);
    // Neither a begin nor an end timing line.
    EXPECT_EQ(lines("Service TranslateBrowsePathsToNodeIds"), 0u);
    // A diagnostics node as a start brings the diagnostics nodes up to date first, once.
    answer = send(translate(token.id, {{Id(0, 2275), {"CurrentSessionCount"}}, {Id(0, 2275), {"x"}}}));
    // The count was read in the callback, so the update had already happened when the application
    // was asked. Two paths with the same diagnostics start bring one update, not two.
    EXPECT_EQ(s_updates, 1u);
    EXPECT_EQ(diagnostics->getNodeUpdateCount(), 1u);
}

/* The operation limit counts paths, not their elements: one path of a
 * million elements, or many long ones, were copied and walked whole. A path
 * longer than MaxTranslateBrowsePathElements is answered BadQueryTooComplex
 * alone, neither copied nor walked; the followed paths' elements together
 * beyond MaxTranslateBrowsePathElementsPerRequest refuse the request; each
 * refusal writes one Warning naming its setting; 0 lifts a bound. */
TEST_F(ViewServices, TranslateBoundsTheElementsOfItsPaths) {
    Token token;
    session(token, true);
    // What the application was handed: each request's status and the elements it holds.
    static std::vector<std::pair<OpcUa_StatusCode, unsigned int>> s_handed;
    static bool s_startKept;
    // Notes what reaches the application before the paths are resolved. A refused path is expected
    // with 0 elements, which shows that its elements were not copied, but with its starting node
    // still set.
    s_QxServerCallbacks.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = [](void* handle) -> unsigned int {
        auto* transaction = static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle);
        s_handed.clear();
        s_startKept = true;
        for (const auto& request : transaction->getRequestArray()) {
            s_handed.emplace_back(static_cast<OpcUa_StatusCode>(request->getStatusCode_API()),
                                  request->getBrowsePath().m_relativePath.m_noOfElements);
            s_startKept = s_startKept && !request->getBrowsePath().m_startingNode.isNull_API();
        }
        return standInTranslate(handle);
    };
    // Paths of 3, 2 and 4 elements; the first two both end at ServerStatus. The long ones are one
    // element above and exactly at the default bound of 1000, so an error by one in the comparison
    // would show in the cases.
    const Path three{Id(0, 84), {"Objects", "Server", "ServerStatus"}};
    const Path two{Id(0, cObjectsFolder), {"Server", "ServerStatus"}};
    const Path four{Id(0, 84), {"Objects", "Server", "ServerStatus", "NoSuchChild"}};
    const Path long1001{Id(0, 84), std::vector<std::string>(1001, "Objects")};
    const Path long1000{Id(0, 84), std::vector<std::string>(1000, "Objects")};
    const unsigned int cDefault = QxApplication::cDefaultMaxTranslateBrowsePathElements;
    const unsigned int cDefaultTotal = QxApplication::cDefaultMaxTranslateBrowsePathElementsPerRequest;
    // With bounds of 3 per path and 5 per request, 3 + 2 is just allowed and 3 + 3 is refused as a
    // whole. With 3 and 3 the path of four is refused alone and the path of three still fits,
    // which holds only if the refused path is left out of the sum.
    const struct {
        const char* name;
        unsigned int perPath, perRequest;
        std::vector<Path> paths;
        OpcUa_StatusCode fault;                     // Good: a response with results
        std::vector<OpcUa_StatusCode> statuses;     // the results
        std::vector<unsigned int> copied;           // elements each request held
        const char* record;                         // in the one Warning; "" for none
    } cases[] = {
        {"within both", 3, 5, {three, two}, OpcUa_Good, {OpcUa_Good, OpcUa_Good}, {3, 2}, ""},
        {"one path too long, answered alone", 3, 5, {four, two}, OpcUa_Good,
         {OpcUa_BadQueryTooComplex, OpcUa_Good}, {0, 2}, "MaxTranslateBrowsePathElements (3)"},
        {"a refused path's elements are not counted", 3, 3, {four, three}, OpcUa_Good,
         {OpcUa_BadQueryTooComplex, OpcUa_Good}, {0, 3}, "MaxTranslateBrowsePathElements (3)"},
        {"the followed elements beyond the request's bound", 3, 5, {three, three}, OpcUa_BadTooManyOperations, {}, {},
         "MaxTranslateBrowsePathElementsPerRequest (5)"},
        {"0 lifts both", 0, 0, {four, three, three}, OpcUa_Good, {OpcUa_BadNoMatch, OpcUa_Good, OpcUa_Good},
         {4, 3, 3}, ""},
        {"the default takes 1000 elements", cDefault, cDefaultTotal, {long1000}, OpcUa_Good, {OpcUa_BadNoMatch},
         {1000}, ""},
        {"the default refuses 1001", cDefault, cDefaultTotal, {long1001, three}, OpcUa_Good,
         {OpcUa_BadQueryTooComplex, OpcUa_Good}, {0, 3}, "MaxTranslateBrowsePathElements (1000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code(app->setMaxTranslateBrowsePathElements_API(c.perPath)), OpcUa_Good);
        ASSERT_EQ(code(app->setMaxTranslateBrowsePathElementsPerRequest_API(c.perRequest)), OpcUa_Good);
        // Emptied before the call, so that an empty list afterwards proves that the application
        // was not asked; otherwise the entries of the case before would still be in it.
        s_handed.clear();
        log.clear();
        const Answer answer = send(translate(token.id, c.paths));
        std::vector<std::string> warnings;
        for (const CapturedRecord& r : log.records())
            if (r.message.find("TranslateBrowsePathsToNodeIds") != std::string::npos &&
                r.level == NaltoUtil::TraceLevel::Warning)
                warnings.push_back(r.message);
        if (*c.record == '\0') {
            EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        } else {
            EXPECT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
            // A loop instead of an index, so that a case without the expected warning fails at the
            // count above and does not read past the end. The bracket in the expected text keeps
            // the setting for one path from matching the longer name of the one for the request.
            for (const std::string& warning : warnings) {
                EXPECT_NE(warning.find(c.record), std::string::npos) << warning;
            }
        }
        if (c.fault != OpcUa_Good) {
            expectFault(answer, c.fault);
            EXPECT_TRUE(s_handed.empty()) << "the application is not asked";
            // A fault has no results, and the application was not asked, so there is nothing
            // further to compare for this case.
            continue;
        }
        ASSERT_EQ(answer.typeId, OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType.TypeId);
        std::vector<OpcUa_StatusCode> statuses;
        for (const Result& r : answer.results) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.statuses);
        std::vector<unsigned int> copied;
        for (const auto& handed : s_handed) copied.push_back(handed.second);
        EXPECT_EQ(copied, c.copied);
        EXPECT_TRUE(s_startKept) << "a refused path keeps its starting node";
        for (const Result& r : answer.results) {
            if (r.status == OpcUa_Good) {
                // Each path in the table that can be resolved ends at ServerStatus, so one
                // expected target serves for all good results.
                EXPECT_EQ(r.targets, std::vector<unsigned int>{cServerStatus});
            }
        }
    }
}

}  // namespace

}  // namespace view_services_test
