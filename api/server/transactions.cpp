/*
 * Answers the OPC UA services Read, Write, Browse, BrowseNext and TranslateBrowsePathsToNodeIds by
 * default, with classes that wrap the handles of a flat C core. Each handleRequests passes over
 * completed requests and settles a status for the others; Read and Write leave the remaining work
 * to the node. Browse parks its unfinished reference iterator in a continuation point and
 * BrowseNext resumes that same iterator, so the two share the position of the walk. Requests cache
 * their node under a lock. Member views refer to records of the core, so they are bound again
 * after the core fills or replaces such a record.
 */
#include "api/server/transactions.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "api/server/addressspaceroot.h"
#include "api/server/nodetwins.h"
#include "api/values/numericrange.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

// The flat functions answer plain unsigned codes and the classes answer the enumeration; the
// handlers cast back to unsigned whenever they test the severity bits.
tagEnumStatusCode statusApiServerTransactions(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

// The kinds of continuation points (tagEnumContinuationPointType).
enum : unsigned int { cBrowse = 0, cHistoryReadRaw = 1, cHistoryReadProcessed = 3, cHistoryReadEvent = 4 };

// The shape shared by the flat node getters of the Read, Write, Browse and path translation
// requests, so that cachedNode serves all four. A return of 0 means success, and the node comes
// back through the second argument.
typedef unsigned int (*NodeGetter)(void* request, void** node);

/* The node a request names, asked of the core on first use (no lock held
 * while asking or while the twin is made) and kept; an unknown node is not
 * kept, so the next call asks again. */
ObjectPointer<BaseNode> cachedNode(std::mutex& lock, ObjectPointer<BaseNode>& cache, void* request, NodeGetter get) {
    {
        // The block ends before the core is asked, so this lock is free during the lookup. Two
        // threads may therefore both find the cache empty and both ask; the second locked part
        // settles which twin is kept.
        std::lock_guard<std::mutex> guard(lock);
        if (cache.get() != nullptr) return cache;
    }
    void* core = nullptr;
    ObjectPointer<BaseNode> node;
    if (get(request, &core) == 0 && core != nullptr) {
        // The assignment to node takes a reference of its own, so the one that came with the raw
        // twin is given back afterwards. That also happens when the twin is no BaseNode and the
        // cast leaves node null; without the release the twin would stay alive for good.
        Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
        node = dynamic_cast<BaseNode*>(twin);
        if (twin != nullptr) twin->release();
    }
    std::lock_guard<std::mutex> guard(lock);
    // Another thread may have stored a twin between the two locks. The one stored first stays and
    // this call's own is dropped, so both threads answer the same twin. After a failed lookup node
    // is null and the cache stays empty.
    if (cache.get() == nullptr) cache = node;
    return cache;
}

// OPC UA keeps the severity in the top two bits: 0x00000000 is Good, 0x40000000 Uncertain and
// 0x80000000 Bad. The mask 0xC0000000 catches the last two, so a handler that tests with this goes
// on with Good codes alone.
bool isBadOrUncertainApiServerTransactions(unsigned int code) { return (code & 0xC0000000u) != 0; }

// The null NodeId as a view id: namespace 0, numeric, 0.
bool isNullViewId(const INodeId* id) {
    if (id == nullptr) return true;
    // Starts at 1 so that only a number the id really delivered can compare equal to 0.
    unsigned int number = 1;
    // The tests run from left to right, so the number is asked for only once the id is known to be
    // numeric. For example ns=0;i=0 answers true, while ns=0;i=85 and ns=2;i=0 answer false.
    return id->getNamespaceIndex() == 0 && static_cast<unsigned int>(id->getIdentifierType()) == 0 &&
           id->getNumericIdentifier(&number) == 0 && number == 0;
}

/* Copies of records handed to a flat list setter as an array of pointers:
 * BadOutOfMemory when that array cannot be had. */
template <class Item, class Record, class Setter>
tagEnumStatusCode setRecordList(void* request, const std::vector<Item>& items, Setter set) {
    std::vector<const Record*> pointers;
    try {
        // Reserving the full size puts the allocation inside the try: the push_back calls below
        // stay within that capacity and cannot throw past the caller.
        pointers.reserve(items.size());
    } catch (const std::bad_alloc&) {
        return statusApiServerTransactions(OpcUa_BadOutOfMemory);
    }
    // The pointers lead to records that the items own, so the items have to stay unchanged until
    // the setter has returned.
    for (const Item& item : items) pointers.push_back(static_cast<const Record*>(item.getInternHandle()));
    const uint32_t count = static_cast<uint32_t>(pointers.size());
    /* The flat setters refuse a null array whatever the count: an empty list
     * hands over an array of none, which clears the result. */
    static const Record* const none = nullptr;
    return statusApiServerTransactions(set(request, count, pointers.empty() ? &none : pointers.data()));
}

/* Whether an iterator of the default Browse, which copies a slice at a
 * time, could not find where its next slice begins (the references it
 * stopped at were removed meanwhile). */
bool lostItsPlace(const ReferenceIterator& iterator) {
    // A query that fails counts as not lost, whatever it left in the flag; the caller then takes
    // the end of the iterator for a real end.
    bool lost = false;
    return QxFlat::referenceIteratorLostItsPlace(iterator.getCoreHandle(), &lost) == 0 && lost;
}

/* Takes references from the iterator into out until it ends or, with a
 * maximum other than 0, until maximum were taken; answers whether
 * references remain. A position without a description is passed over
 * uncounted. An iterator that lost its place ends early: references may
 * remain, and the BrowseNext that goes on tells the client. */
bool collectReferences(ReferenceIterator& iterator, unsigned int maximum, std::vector<ReferenceDescription>& out) {
    unsigned int taken = 0;
    while (!iterator.isEnd()) {
        // Tested before a reference is taken, so the iterator stays on the first one not yet
        // copied and the next call starts right there. With maximum 2 and five references the
        // calls take 2, 2 and 1 and answer true, true and false. With exactly two references the
        // loop ends through isEnd, and the client is not sent back for an empty rest.
        if (maximum != 0 && taken >= maximum) return true;
        const IReferenceDescription* current = iterator.getReferenceDescription();
        if (current != nullptr && current->getInternHandle() != nullptr) {
            // Taken before moveNext, because the iterator shows the description of its current
            // position only.
            out.push_back(ReferenceDescription(current));
            ++taken;
        }
        iterator.moveNext();
    }
    return lostItsPlace(iterator);
}

/* The default Browse's walk of the node's references for the request, at
 * most maximum references copied at a time (0: every one at once): no hold
 * of the lifetime lock copies more than a call answers and the slice after
 * it (which tells whether references remain), however many the node has.
 * BrowseNext reads the next slice from the iterator the point keeps. */
ObjectPointer<ReferenceIterator> browseIterator(const BaseNode& node, const BrowseRequest& request,
                                                const NodeId& referenceTypeId, unsigned int maximum) {
    // The code of the flat call is not passed on: BrowseTransaction::handleRequests judges by
    // whether the iterator it gets is null.
    void* iterator = nullptr;
    // Direction, type, subtypes and masks are handed over once and stay with the iterator, which
    // is why BrowseNext does not ask for them again. The slice size is the same maximum at which
    // collectReferences stops.
    QxFlat::referenceIteratorInSlices(node.getCoreHandle(), static_cast<unsigned int>(request.getBrowseDirection()),
                                      static_cast<const NodeIdStruct*>(referenceTypeId.getInternHandle()),
                                      request.getIncludeSubtypes(), request.getNodeClassMask(),
                                      request.getResultMask(), maximum, &iterator);
    return NodeTwins::adopt<ReferenceIterator>(iterator);
}

// The number reached is the size at which the walk gave up, not the full count of matches: with a
// limit of 100 the message speaks of 101 nodes. Elements count from 0.
void logTooManyMatches(size_t reached, unsigned int element, unsigned int maximum) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Api, "Api",
                  "TranslateBrowsePathsToNodeIds: element " << element << " of a path reaches " << reached
                                                            << " nodes, more than the limit of " << maximum
                                                            << "; the path is answered with BadTooManyMatches.");
}

// The flat functions of the context forms of one history read kind.
struct HistoryForms {
    // The tables in historyForms fill these four by position. Their types all differ, so a swapped
    // pair does not compile; a function of another history kind in the right position does, and
    // would be noticed only at run time.
    unsigned int (*setByteString)(void*, const ByteStringStruct*);
    unsigned int (*getByteString)(void*, ByteStringStruct*);
    unsigned int (*setTimestamp)(void*, const DateTimeStruct*);
    unsigned int (*getTimestamp)(void*, DateTimeStruct*);
};

// The tables are static, so the reference answered stays valid for the rest of the program and
// callers may use it without a copy.
const HistoryForms& historyForms(tagEnumContinuationPointType kind) {
    static const HistoryForms raw = {
        &QxSServerHistoryReadRawContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadRawContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp};
    static const HistoryForms processed = {
        &QxSServerHistoryReadProcessedContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadProcessedContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadProcessedContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadProcessedContinuationPointGetContextAsTimestamp};
    static const HistoryForms event = {
        &QxSServerHistoryReadEventContinuationPointSetContextFromByteString,
        &QxSServerHistoryReadEventContinuationPointGetContextAsByteString,
        &QxSServerHistoryReadEventContinuationPointSetContextFromTimestamp,
        &QxSServerHistoryReadEventContinuationPointGetContextAsTimestamp};
    switch (static_cast<unsigned int>(kind)) {
    case cHistoryReadRaw:
        return raw;
    case cHistoryReadProcessed:
        return processed;
    // Kind 4 lands here, and so does any value without a case of its own. A further history kind
    // needs both a table and a case, or it would be served by the event functions.
    default:
        return event;
    }
}

}  // namespace

// ---------------------------------------------------------------- continuation points

BrowseContinuationPoint::BrowseContinuationPoint() {}
// The bool only selects this overload; its value is not looked at, and no handle is passed to the
// base.
BrowseContinuationPoint::BrowseContinuationPoint(bool) {}
BrowseContinuationPoint::BrowseContinuationPoint(void* handle) : ContinuationPoint(handle) {}
BrowseContinuationPoint::~BrowseContinuationPoint() {}

// A constant that needs no core point, unlike the history points, which ask the core first.
tagEnumContinuationPointType BrowseContinuationPoint::getType() const {
    return static_cast<tagEnumContinuationPointType>(cBrowse);
}

tagEnumStatusCode BrowseContinuationPoint::setContextFromByteString(const ByteString& bytes) {
    // A point without a core point has nowhere to keep a context, so the call is refused before
    // the flat setter sees a null handle.
    if (getCoreHandle() == nullptr) return statusApiServerTransactions(OpcUa_BadInternalError);
    return statusApiServerTransactions(QxSServerBrowseContinuationPointSetContextFromByteString(
        getCoreHandle(), static_cast<const ByteStringStruct*>(bytes.getInternHandle())));
}

ByteString BrowseContinuationPoint::getContextAsByteString() const {
    ByteString bytes;
    // On failure a fresh ByteString is answered instead of the local one, so that nothing a failed
    // call may have written into it gets out. The failure itself is not reported in any other way.
    if (QxSServerBrowseContinuationPointGetContextAsByteString(
            getCoreHandle(), static_cast<ByteStringStruct*>(bytes.getInternHandle())) != 0)
        return ByteString();
    return bytes;
}

void BrowseContinuationPoint::setReferenceIterator(ObjectPointer<ReferenceIterator> iterator) {
    // Null means let go, and it has to take the releasing path: storing null directly would leave
    // the reference the point holds on itself in place, and the point could not be deleted any
    // more.
    if (iterator.get() == nullptr) {
        releaseReferenceIterator();
        return;
    }
    // Declared outside the locked block, so that a replaced iterator whose last owner was this
    // point is destroyed after the lock is free.
    ObjectPointer<ReferenceIterator> previous;
    bool holdSelf = false;
    {
        std::lock_guard<std::mutex> guard(m_iteratorLock);
        previous = m_iterator;
        // The self reference belongs to the state of having an iterator, not to each iterator.
        // Going from none to A takes it, replacing A by B does not; so the single release() in
        // releaseReferenceIterator balances it.
        holdSelf = previous.get() == nullptr;
        m_iterator = iterator;
    }
    // The point keeps itself (and so its core point) while it keeps an iterator.
    if (holdSelf) addRef();
}

ObjectPointer<ReferenceIterator> BrowseContinuationPoint::getReferenceIterator() const {
    // The pointer is copied under the lock, so the caller keeps the iterator alive even if the
    // point lets go of it a moment later.
    std::lock_guard<std::mutex> guard(m_iteratorLock);
    return m_iterator;
}

bool BrowseContinuationPoint::releaseReferenceIterator() {
    ObjectPointer<ReferenceIterator> iterator;
    {
        std::lock_guard<std::mutex> guard(m_iteratorLock);
        // Taking the iterator out under the lock lets one caller win: of two threads that release
        // at once, one finds the iterator and goes on to drop the self reference, while the other
        // finds null and answers false. Otherwise the point would be released twice.
        iterator = m_iterator;
        m_iterator = nullptr;
    }
    if (iterator.get() == nullptr) return false;
    iterator = nullptr;  // released before the point lets go of itself
    release();           // may delete this object: nothing of it is touched after
    return true;
}

tagEnumStatusCode BrowseContinuationPoint::getView(ViewDescription& view) const {
    view.clear();
    const unsigned int call = QxSServerBrowseContinuationPointGetView(
        getCoreHandle(), static_cast<ViewDescriptionStruct*>(view.getInternHandle()));
    // Runs after a failed call as well, so that the member views fit the record in either case and
    // none refers to what was there before the clear.
    view.initMembers();
    return statusApiServerTransactions(call);
}

tagEnumStatusCode BrowseContinuationPoint::getNodeIdToBrowse(NodeId& nodeId) const {
    // Cleared first, so that a failed call does not leave the caller's former id looking like an
    // answer. The other getters that fill a caller's object do the same.
    nodeId.clear();
    return statusApiServerTransactions(QxSServerBrowseContinuationPointGetNodeIdToBrowse(
        getCoreHandle(), static_cast<NodeIdStruct*>(nodeId.getInternHandle())));
}

tagEnumStatusCode BrowseContinuationPoint::getReferenceTypeId(NodeId& referenceTypeId) const {
    referenceTypeId.clear();
    return statusApiServerTransactions(QxSServerBrowseContinuationPointGetReferenceTypeId(
        getCoreHandle(), static_cast<NodeIdStruct*>(referenceTypeId.getInternHandle())));
}

unsigned int BrowseContinuationPoint::getRequestedMaxReferencesPerNode() const {
    // 0 is also what collectReferences takes as no limit.
    if (getCoreHandle() == nullptr) return 0u;
    return QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(getCoreHandle());
}

ObjectPointer<BaseNode> BrowseContinuationPoint::getNodeToBrowse() {
    // There is no cache here: each call asks the core and looks up the twin again, whereas the
    // requests go through cachedNode.
    void* core = nullptr;
    ObjectPointer<BaseNode> node;
    if (QxSServerBrowseContinuationPointGetNodeToBrowse(getCoreHandle(), &core) == 0 && core != nullptr) {
        Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
        node = dynamic_cast<BaseNode*>(twin);
        if (twin != nullptr) twin->release();
    }
    return node;
}
ObjectPointer<const BaseNode> BrowseContinuationPoint::getNodeToBrowse() const {
    // Borrows the form above, which changes no member of the point, and narrows the result to
    // const.
    return const_cast<BrowseContinuationPoint*>(this)->getNodeToBrowse();
}

int BrowseContinuationPoint::getBrowseDirection() const {
    // OPC UA numbers the directions 0 forward, 1 inverse and 2 both, so -1 cannot be mistaken for
    // one of them, as a 0 would be.
    if (getCoreHandle() == nullptr) return -1;
    return static_cast<int>(QxSServerBrowseContinuationPointGetBrowseDirection(getCoreHandle()));
}

bool BrowseContinuationPoint::getIncludeSubtypes() const {
    return getCoreHandle() != nullptr && QxSServerBrowseContinuationPointGetIncludeSubtypes(getCoreHandle()) != 0;
}

unsigned int BrowseContinuationPoint::getNodeClassMask() const {
    // Without a core point the answer is 0. In OPC UA a node class mask of 0 also means that no
    // class is filtered out, so the value alone does not tell the two cases apart.
    return getCoreHandle() != nullptr ? QxSServerBrowseContinuationPointGetNodeClassMask(getCoreHandle()) : 0u;
}

unsigned int BrowseContinuationPoint::getResultMask() const {
    return getCoreHandle() != nullptr ? QxSServerBrowseContinuationPointGetResultMask(getCoreHandle()) : 0u;
}

// The kind is kept beside the handle for two uses: it picks the row of flat functions in
// historyForms, and it is the answer of getType when the core gives none.
HistoryReadContinuationPoint::HistoryReadContinuationPoint(tagEnumContinuationPointType kind) : m_kind(kind) {}
HistoryReadContinuationPoint::HistoryReadContinuationPoint(void* handle, tagEnumContinuationPointType kind)
    : ContinuationPoint(handle), m_kind(kind) {}
HistoryReadContinuationPoint::~HistoryReadContinuationPoint() {}

tagEnumContinuationPointType HistoryReadContinuationPoint::getType() const {
    uint32_t type = 0;
    // The type the core reports goes before m_kind, which is only the fallback. The context
    // functions below do not ask here; they go by m_kind alone.
    if (QxSServerContinuationPointGetType(getCoreHandle(), &type) != 0) return m_kind;
    return static_cast<tagEnumContinuationPointType>(type);
}

tagEnumStatusCode HistoryReadContinuationPoint::setContextFromByteString(const ByteString& bytes) {
    if (getCoreHandle() == nullptr) return statusApiServerTransactions(OpcUa_BadInternalError);
    // The kind fixed at construction chooses the flat function, so this one body serves the raw,
    // processed and event points.
    return statusApiServerTransactions(historyForms(m_kind).setByteString(getCoreHandle(),
                                                     static_cast<const ByteStringStruct*>(bytes.getInternHandle())));
}

ByteString HistoryReadContinuationPoint::getContextAsByteString() const {
    ByteString bytes;
    const unsigned int call =
        historyForms(m_kind).getByteString(getCoreHandle(), static_cast<ByteStringStruct*>(bytes.getInternHandle()));
    return call == 0 ? bytes : ByteString();
}

tagEnumStatusCode HistoryReadContinuationPoint::setContextFromTimestamp(const IDateTime* time) {
    // The argument is tested before the handle: a null time is BadInvalidArgument even on a point
    // without a core point, and only a usable time can lead to BadInternalError.
    if (time == nullptr) return statusApiServerTransactions(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return statusApiServerTransactions(OpcUa_BadInternalError);
    return statusApiServerTransactions(historyForms(m_kind).setTimestamp(getCoreHandle(),
                                                    static_cast<const DateTimeStruct*>(time->getInternHandle())));
}
tagEnumStatusCode HistoryReadContinuationPoint::setContextFromTimestamp(const DateTime& time) {
    // The cast names the interface overload, where both checks are made.
    return setContextFromTimestamp(static_cast<const IDateTime*>(&time));
}

DateTime HistoryReadContinuationPoint::getContextAsTimestamp() const {
    DateTime time;
    const unsigned int call =
        historyForms(m_kind).getTimestamp(getCoreHandle(), static_cast<DateTimeStruct*>(time.getInternHandle()));
    // A failed call answers a default DateTime, not whatever the call may have left in the local
    // one.
    return call == 0 ? time : DateTime();
}

// Each use writes the constructors and the destructor of one history point class; the classes
// differ here in nothing but the kind they hand to the base. Only the form with a handle wraps a
// core point.
#define OSTRIK_HISTORY_POINT(Name, Kind)                                                                \
    Name::Name() : HistoryReadContinuationPoint(static_cast<tagEnumContinuationPointType>(Kind)) {}    \
    Name::Name(bool) : HistoryReadContinuationPoint(static_cast<tagEnumContinuationPointType>(Kind)) {} \
    Name::Name(void* handle)                                                                            \
        : HistoryReadContinuationPoint(handle, static_cast<tagEnumContinuationPointType>(Kind)) {}      \
    Name::~Name() {}
// Here the kind passed on is 1, which later leads historyForms to the raw table. A class paired
// with the wrong constant would compile and then call the functions of another kind.
OSTRIK_HISTORY_POINT(HistoryReadRawContinuationPoint, cHistoryReadRaw)
OSTRIK_HISTORY_POINT(HistoryReadProcessedContinuationPoint, cHistoryReadProcessed)
OSTRIK_HISTORY_POINT(HistoryReadEventContinuationPoint, cHistoryReadEvent)
#undef OSTRIK_HISTORY_POINT

// ---------------------------------------------------------------- Read and Write requests

ReadRequest::ReadRequest(bool) {}
ReadRequest::ReadRequest() {
    // The core request is made with this object handed in as its counterpart. If none comes back
    // nothing is attached, yet initMembers still runs and binds the views to null, so that the
    // getters answer null instead of reading an unbound view.
    void* core = QxSReadRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
// The base takes the handle first, so initMembers already finds it through getCoreHandle.
ReadRequest::ReadRequest(void* handle) : DataRequest(handle) { initMembers(); }
ReadRequest::~ReadRequest() {}

void ReadRequest::initMembers() {
    void* core = getCoreHandle();
    // The two members are views of records inside the core request. They have to be bound anew
    // whenever the request gets a different core or a record is exchanged, as setDataValue does
    // for its part.
    m_valueId.initInner(core != nullptr ? QxSReadRequestGetValueIdHandle(core) : nullptr);
    m_dataValue.initInner(core != nullptr ? QxSReadRequestGetDataValueHandle(core) : nullptr);
    bindDiagnosticInfo();
}

const IReadValueId* ReadRequest::getValueId() const {
    // A view without a record is shown as null, so callers need a single test;
    // ReadTransaction::handleRequests relies on it before it looks at the item.
    return m_valueId.getInternHandle() != nullptr ? &m_valueId : nullptr;
}
const IDataValue* ReadRequest::getDataValue() const {
    return m_dataValue.getInternHandle() != nullptr ? &m_dataValue : nullptr;
}

tagEnumStatusCode ReadRequest::setDataValue(const IDataValue* value) {
    if (value == nullptr) return statusApiServerTransactions(OpcUa_BadInvalidArgument);
    const unsigned int call =
        QxSReadRequestSetDataValue(getCoreHandle(), static_cast<const DataValueStruct*>(value->getInternHandle()));
    void* core = getCoreHandle();
    // Bound again whatever the call answered: the setter may have put another record behind the
    // request, and a view left on the former one would no longer show the request's value.
    m_dataValue.initInner(core != nullptr ? QxSReadRequestGetDataValueHandle(core) : nullptr);
    return statusApiServerTransactions(call);
}
tagEnumStatusCode ReadRequest::setDataValue(const IDataValue& value) { return setDataValue(&value); }

ObjectPointer<BaseNode> ReadRequest::getNode() {
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSReadRequestGetNode);
}
// Although const, this may fill the node cache of the request; cachedNode does so under
// m_nodeLock.
ObjectPointer<const BaseNode> ReadRequest::getNode() const { return const_cast<ReadRequest*>(this)->getNode(); }

WriteRequest::WriteRequest(bool) {}
WriteRequest::WriteRequest() {
    void* core = QxSWriteRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
WriteRequest::WriteRequest(void* handle) : DataRequest(handle) { initMembers(); }
WriteRequest::~WriteRequest() {}

void WriteRequest::initMembers() {
    void* core = getCoreHandle();
    // There is one view here where a read has two: the outcome of a write is the status of the
    // request itself, while that of a read sits in its data value.
    m_writeValue.initInner(core != nullptr ? QxSWriteRequestGetWriteValueHandle(core) : nullptr);
    bindDiagnosticInfo();
}

// Null when no record is bound; WriteTransaction::handleRequests then completes the request
// without asking for its node.
IWriteValue* WriteRequest::getWriteValue() { return m_writeValue.getInternHandle() != nullptr ? &m_writeValue : nullptr; }

ObjectPointer<BaseNode> WriteRequest::getNode() {
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSWriteRequestGetNode);
}
ObjectPointer<const BaseNode> WriteRequest::getNode() const { return const_cast<WriteRequest*>(this)->getNode(); }

// ---------------------------------------------------------------- the other requests

MethodCallRequest::MethodCallRequest(bool) {}
MethodCallRequest::MethodCallRequest() {
    // Built like a ReadRequest: the core request is attached only if one was made, and the members
    // are initialised in either case.
    void* core = QxSMethodCallRequest_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
MethodCallRequest::MethodCallRequest(void* handle) : DataRequest(handle) { initMembers(); }
MethodCallRequest::~MethodCallRequest() {}

HistoryReadRawRequest::HistoryReadRawRequest(bool) {}
// Unlike the default forms of the read, write and method call requests, this one makes no core
// request; here only the form with a handle brings one. The same holds for the processed, event
// and BrowseNext requests below.
HistoryReadRawRequest::HistoryReadRawRequest() {}
HistoryReadRawRequest::HistoryReadRawRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadRawRequest::~HistoryReadRawRequest() {}

HistoryReadProcessedRequest::HistoryReadProcessedRequest() {}
HistoryReadProcessedRequest::HistoryReadProcessedRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadProcessedRequest::~HistoryReadProcessedRequest() {}

HistoryReadEventRequest::HistoryReadEventRequest(bool) {}
HistoryReadEventRequest::HistoryReadEventRequest() {}
HistoryReadEventRequest::HistoryReadEventRequest(void* handle) : DataRequest(handle) { initMembers(); }
HistoryReadEventRequest::~HistoryReadEventRequest() {}

BrowseRequest::BrowseRequest(bool) {}
BrowseRequest::BrowseRequest(void* handle) : DataRequest(handle) { initMembers(); }
BrowseRequest::~BrowseRequest() {}

tagEnumStatusCode BrowseRequest::getNodeIdToBrowse(NodeId& nodeId) const {
    nodeId.clear();
    return statusApiServerTransactions(
        QxSBrowseRequestGetNodeIdToBrowse(getCoreHandle(), static_cast<NodeIdStruct*>(nodeId.getInternHandle())));
}

ObjectPointer<BaseNode> BrowseRequest::getNodeToBrowse() {
    // Null for an unknown id, which BrowseTransaction::handleRequests answers with
    // BadNodeIdUnknown. Since null is not cached, a node that is added later can still be found
    // through the same request.
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSBrowseRequestGetNodeToBrowse);
}
ObjectPointer<const BaseNode> BrowseRequest::getNodeToBrowse() const {
    return const_cast<BrowseRequest*>(this)->getNodeToBrowse();
}

tagEnumBrowseDirection BrowseRequest::getBrowseDirection() const {
    // The code of the call is not passed on. If the call writes nothing, the preset 0 remains,
    // which is the forward direction in OPC UA.
    uint32_t direction = 0;
    QxSBrowseRequestGetBrowseDirection(getCoreHandle(), &direction);
    return static_cast<tagEnumBrowseDirection>(direction);
}

tagEnumStatusCode BrowseRequest::getReferenceTypeId(NodeId& referenceTypeId) const {
    referenceTypeId.clear();
    return statusApiServerTransactions(QxSBrowseRequestGetReferenceTypeId(getCoreHandle(),
                                                     static_cast<NodeIdStruct*>(referenceTypeId.getInternHandle())));
}

bool BrowseRequest::getIncludeSubtypes() const {
    uint8_t include = 0;
    // A failed call reads as false, whatever it left in the byte.
    return QxSBrowseRequestGetIncludeSubtypes(getCoreHandle(), &include) == 0 && include != 0;
}

unsigned int BrowseRequest::getNodeClassMask() const {
    uint32_t mask = 0;
    // As with the direction, a failure is not reported and the preset 0 is what remains if nothing
    // was written.
    QxSBrowseRequestGetNodeClassMask(getCoreHandle(), &mask);
    return mask;
}

unsigned int BrowseRequest::getResultMask() const {
    uint32_t mask = 0;
    QxSBrowseRequestGetResultMask(getCoreHandle(), &mask);
    return mask;
}

tagEnumStatusCode BrowseRequest::setReferences(const std::vector<ReferenceDescription>& references) {
    return setRecordList<ReferenceDescription, ReferenceDescriptionStruct>(getCoreHandle(), references,
                                                                          &QxSBrowseBaseRequestSetReferences);
}

BrowseNextRequest::BrowseNextRequest(bool) {}
BrowseNextRequest::BrowseNextRequest() {}
BrowseNextRequest::BrowseNextRequest(void* handle) : DataRequest(handle) { initMembers(); }
BrowseNextRequest::~BrowseNextRequest() {}

tagEnumStatusCode BrowseNextRequest::setReferences(const std::vector<ReferenceDescription>& references) {
    // First and later slices go through the same flat setter, so an empty list clears the result
    // here just as it does for a BrowseRequest.
    return setRecordList<ReferenceDescription, ReferenceDescriptionStruct>(getCoreHandle(), references,
                                                                          &QxSBrowseBaseRequestSetReferences);
}

TranslateBrowsePathsToNodeIdsRequest::TranslateBrowsePathsToNodeIdsRequest(bool) {}
TranslateBrowsePathsToNodeIdsRequest::TranslateBrowsePathsToNodeIdsRequest(void* handle) : DataRequest(handle) {
    initMembers();
}
TranslateBrowsePathsToNodeIdsRequest::~TranslateBrowsePathsToNodeIdsRequest() {}

tagEnumStatusCode TranslateBrowsePathsToNodeIdsRequest::getStartingNodeId(NodeId& nodeId) const {
    nodeId.clear();
    return statusApiServerTransactions(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId(
        getCoreHandle(), static_cast<NodeIdStruct*>(nodeId.getInternHandle())));
}

ObjectPointer<BaseNode> TranslateBrowsePathsToNodeIdsRequest::getStartingNode() {
    return cachedNode(m_nodeLock, m_node, getCoreHandle(), &QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode);
}
ObjectPointer<const BaseNode> TranslateBrowsePathsToNodeIdsRequest::getStartingNode() const {
    return const_cast<TranslateBrowsePathsToNodeIdsRequest*>(this)->getStartingNode();
}

tagEnumStatusCode TranslateBrowsePathsToNodeIdsRequest::getRelativePath(RelativePath& path) const {
    path.clear();
    const unsigned int call = QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(
        getCoreHandle(), static_cast<RelativePathStruct*>(path.getInternHandle()));
    path.initMembers();  // the element views follow the record the core filled
    return statusApiServerTransactions(call);
}

tagEnumStatusCode TranslateBrowsePathsToNodeIdsRequest::setTargets(const std::vector<BrowsePathTarget>& targets) {
    return setRecordList<BrowsePathTarget, BrowsePathTargetStruct>(getCoreHandle(), targets,
                                                                  &QxSTranslateBrowsePathsToNodeIdsRequestSetTargets);
}

// ---------------------------------------------------------------- transactions

ReadTransaction::ReadTransaction(bool) {}
ReadTransaction::ReadTransaction(void* handle) : DataTransaction(handle) {}
ReadTransaction::~ReadTransaction() {}

double ReadTransaction::getMaxAge() const {
    // The preset stays if the call writes nothing. In OPC UA a maximum age of 0 asks for a new
    // value from the source, not a cached one.
    double maxAge = 0.0;
    QxSReadTransactionGetMaxAge(getCoreHandle(), &maxAge);
    return maxAge;
}

tagEnumTimestampsToReturn ReadTransaction::getTimestampToReturn() const {
    // If nothing is written 0 remains, which in OPC UA asks for the source timestamp.
    unsigned int timestamps = 0;
    QxSReadTransactionGetTimestampToReturn(getCoreHandle(), &timestamps);
    return static_cast<tagEnumTimestampsToReturn>(timestamps);
}

tagEnumStatusCode ReadTransaction::updateTimeStamps(IDataValue* value, tagEnumAttributeId attribute) {
    // A value without a record has nothing to stamp: refused rather than passed on as a null record.
    DataValueStruct* record = value != nullptr ? static_cast<DataValueStruct*>(value->getInternHandle()) : nullptr;
    if (record == nullptr) return statusApiServerTransactions(OpcUa_BadInvalidArgument);
    unsigned int result = 0;
    const unsigned int call = QxSReadTransactionUpdateTimeStamps(getCoreHandle(), record, attribute, &result);
    // Two codes come back: call tells whether the flat function could do its work, result what
    // came of it. A failure of the call goes first, because result then still holds its preset 0
    // or nothing reliable.
    return statusApiServerTransactions(call != 0 ? call : result);
}

namespace {

// The id OPC UA gives the Value attribute, the one attribute whose index range the Read and Write
// handlers pass on to the node.
constexpr unsigned int cAttributeValueApiServerTransactions = 13;
// The request state after complete(). The browse and path handlers further down compare with the
// literal 3 for the same purpose, so the two have to change together.
constexpr unsigned int cCompleted = 3;

// The Read and Write handlers skip such requests first, so an answer given before handleRequests
// runs is not overwritten.
bool completedApiServerTransactions(const DataRequest& request) {
    return static_cast<unsigned int>(request.getRequestState()) == cCompleted;
}

// The read request's result with that status, completed.
void answerRead(ReadRequest& request, unsigned int code) {
    // The result starts from the data value the request has now and gets the new status. It has to
    // be stored before complete(), which ends the work on the request.
    DataValue result(request.getDataValue());
    result.setStatusCode(statusApiServerTransactions(code));
    request.setDataValue(&result);
    request.complete();
}

void answerWrite(WriteRequest& request, tagEnumStatusCode code) {
    request.setStatusCode(code);
    request.complete();
}

}  // namespace

tagEnumStatusCode ReadTransaction::handleRequests() {
    // The vector holds pointers of its own, so the requests stay alive through the loop even if a
    // node finishes with one early.
    const std::vector<ObjectPointer<ReadRequest>> requests = getRequests();
    for (const ObjectPointer<ReadRequest>& request : requests) {
        if (request.get() == nullptr || completedApiServerTransactions(*request)) continue;
        const IReadValueId* item = request->getValueId();
        const IDataValue* arrived = request->getDataValue();
        // An item the server already refused keeps its verdict and reaches no node.
        if (item == nullptr || arrived == nullptr || arrived->getStatusCode() != 0) {
            request->complete();
            continue;
        }
        // Asked for only after the item has passed the checks above, so a refused item costs no
        // lookup in the core.
        ObjectPointer<BaseNode> node = request->getNode();
        const INumericRange* range = item->getIndexRange();
        if (node.get() == nullptr) {
            answerRead(*request, OpcUa_BadNodeIdUnknown);
        } else if (static_cast<unsigned int>(item->getAttributeId()) != cAttributeValueApiServerTransactions && range != nullptr &&
                   range->getDimensions() > 0) {
            // Only Value takes an index range. DisplayName (attribute 4) with the range 0:1 ends
            // here; Value with the same range, or DisplayName with a range of no dimensions, goes
            // on to the node.
            answerRead(*request, OpcUa_BadIndexRangeNoData);
        } else {
            // This branch does not call complete(): answering the request is left to the node,
            // which gets the transaction along with it.
            node->handleReadRequest(this, request.get());
        }
    }
    // Good speaks for the call as a whole. What went wrong with a single item stands in that
    // item's own result.
    return statusApiServerTransactions(OpcUa_Good);
}

WriteTransaction::WriteTransaction(bool) {}
WriteTransaction::WriteTransaction(void* handle) : DataTransaction(handle) {}
WriteTransaction::~WriteTransaction() {}

tagEnumStatusCode WriteTransaction::handleRequests() {
    const std::vector<ObjectPointer<WriteRequest>> requests = getRequests();
    for (const ObjectPointer<WriteRequest>& request : requests) {
        if (request.get() == nullptr || completedApiServerTransactions(*request)) continue;
        IWriteValue* item = request->getWriteValue();
        // The earlier verdict is read from the request and not from a data value, as the status of
        // a write is kept there. It is left as it is; only the completion is added.
        if (item == nullptr || request->getStatusCode() != 0) {
            request->complete();
            continue;
        }
        ObjectPointer<BaseNode> node = request->getNode();
        const INumericRange* range = item->getIndexRange();
        // The parse result is looked at before the attribute, so a malformed range is answered
        // with its own parse error, for Value too. An unknown node goes before both, and no range
        // at all counts as parsed.
        const tagEnumStatusCode parsed = range != nullptr ? range->getParseResult() : statusApiServerTransactions(OpcUa_Good);
        if (node.get() == nullptr) {
            answerWrite(*request, statusApiServerTransactions(OpcUa_BadNodeIdUnknown));
        } else if (QxStatusIsBad(parsed)) {
            answerWrite(*request, parsed);
        } else if (static_cast<unsigned int>(item->getAttributeId()) != cAttributeValueApiServerTransactions && range != nullptr &&
                   range->getDimensions() > 0) {
            answerWrite(*request, statusApiServerTransactions(OpcUa_BadIndexRangeNoData));
        } else {
            /* A Value write with a range goes to the node too: the node
             * merges the written part into its value (or refuses it). */
            node->handleWriteRequest(this, request.get());
        }
    }
    return statusApiServerTransactions(OpcUa_Good);
}

MethodCallTransaction::MethodCallTransaction(bool) {}
MethodCallTransaction::MethodCallTransaction(void* handle) : DataTransaction(handle) {}
MethodCallTransaction::~MethodCallTransaction() {}

HistoryReadRawTransaction::HistoryReadRawTransaction() {}
HistoryReadRawTransaction::HistoryReadRawTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadRawTransaction::~HistoryReadRawTransaction() {}

HistoryReadProcessedTransaction::HistoryReadProcessedTransaction() {}
HistoryReadProcessedTransaction::HistoryReadProcessedTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadProcessedTransaction::~HistoryReadProcessedTransaction() {}

HistoryReadEventTransaction::HistoryReadEventTransaction() {}
HistoryReadEventTransaction::HistoryReadEventTransaction(void* handle) : DataTransaction(handle) {}
HistoryReadEventTransaction::~HistoryReadEventTransaction() {}

BrowseTransaction::BrowseTransaction(bool) {}
BrowseTransaction::BrowseTransaction(void* handle) : DataTransaction(handle) {}
BrowseTransaction::~BrowseTransaction() {}

tagEnumStatusCode BrowseTransaction::getView(ViewDescription& view) const {
    view.clear();
    const unsigned int call = QxSBrowseTransactionGetViewDescription(
        getCoreHandle(), static_cast<ViewDescriptionStruct*>(view.getInternHandle()));
    view.initMembers();  // the views follow the record the core filled
    return statusApiServerTransactions(call);
}

unsigned int BrowseTransaction::getRequestedMaxReferencesPerNode() const {
    uint32_t maximum = 0;
    // A failed call counts as 0, which the walk takes as no limit.
    if (QxSBrowseTransactionGetRequestedMaxReferencesPerNode(getCoreHandle(), &maximum) != 0) maximum = 0;
    return maximum;
}

tagEnumStatusCode BrowseTransaction::handleRequests() {
    const std::vector<ObjectPointer<BrowseRequest>> requests = getRequests();
    ViewDescription view;
    // The view belongs to the call and not to a single request, so it is judged once before the
    // loop. Here an Uncertain answer is refused like a Bad one.
    if (isBadOrUncertainApiServerTransactions(static_cast<unsigned int>(getView(view)))) return statusApiServerTransactions(OpcUa_BadInternalError);
    // Views are not served by default: the whole call is refused, no request is touched.
    if (!isNullViewId(view.getViewId())) return statusApiServerTransactions(OpcUa_BadViewIdUnknown);
    const unsigned int maximum = getRequestedMaxReferencesPerNode();
    // Fetched once for all requests. Without a root a named reference type cannot be confirmed and
    // is refused below, while a browse without a type still works.
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    for (const ObjectPointer<BrowseRequest>& request : requests) {
        if (request->getRequestState() == static_cast<tagEnumRequestState>(3)) continue;
        // The code runs through the stages below, and each stage works only while it is still
        // Good. So the first failure is the one answered, and a refusal the request arrived with
        // keeps it from reaching a node at all.
        unsigned int code = static_cast<unsigned int>(request->getStatusCode());
        ObjectPointer<BaseNode> node;
        NodeId referenceTypeId;
        ObjectPointer<ReferenceIterator> iterator;
        if (!isBadOrUncertainApiServerTransactions(code)) {
            node = request->getNodeToBrowse();
            if (node.get() == nullptr) code = OpcUa_BadNodeIdUnknown;
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            // A null type id asks for references of any type and needs no lookup. Any other id has
            // to name a reference type the root knows; one that it does not find there ends the
            // request.
            if (isBadOrUncertainApiServerTransactions(static_cast<unsigned int>(request->getReferenceTypeId(referenceTypeId))) ||
                (!referenceTypeId.isNull() &&
                 (root.get() == nullptr || root->getReferenceType(&referenceTypeId).get() == nullptr)))
                code = OpcUa_BadReferenceTypeIdInvalid;
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            iterator = browseIterator(*node, *request, referenceTypeId, maximum);
            if (iterator.get() == nullptr) code = OpcUa_BadInternalError;
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            std::vector<ReferenceDescription> references;
            // With a maximum of 10 and 25 references this call stores 10 and remain is true, so a
            // point is made. Two BrowseNext calls then answer 10 and 5, and the second of them
            // removes the point.
            const bool remain = collectReferences(*iterator, maximum, references);
            // References that could not be stored are not answered as Good with none, nor continued.
            const unsigned int stored = static_cast<unsigned int>(request->setReferences(references));
            if (isBadOrUncertainApiServerTransactions(stored)) {
                code = stored;
            } else if (remain) {
                ObjectPointer<BrowseContinuationPoint> point;
                if (isBadOrUncertainApiServerTransactions(static_cast<unsigned int>(request->createContinuationPoint(point))) ||
                    point.get() == nullptr) {
                    // Two failures are kept apart: without a new point the answer is
                    // BadOutOfMemory, while a point that cannot be handed over is answered with
                    // the code setContinuationPoint gave.
                    code = OpcUa_BadOutOfMemory;
                } else {
                    code = static_cast<unsigned int>(request->setContinuationPoint(point));
                    /* The iterator goes into the point's typed member only once the
                     * session holds the point, which then releases it when the point
                     * leaves; a point the session refused keeps nothing. */
                    if (!isBadOrUncertainApiServerTransactions(code)) point->setReferenceIterator(iterator);
                }
            }
        }
        // Every request that was not skipped comes through here, whether it failed or not, and the
        // status is set before complete() ends the work on it.
        request->setStatusCode(statusApiServerTransactions(code));
        request->complete();
    }
    return statusApiServerTransactions(OpcUa_Good);
}

BrowseNextTransaction::BrowseNextTransaction() {}
BrowseNextTransaction::BrowseNextTransaction(void* handle) : DataTransaction(handle) {}
BrowseNextTransaction::~BrowseNextTransaction() {}

tagEnumStatusCode BrowseNextTransaction::handleRequests() {
    const std::vector<ObjectPointer<BrowseNextRequest>> requests = getRequests();
    for (const ObjectPointer<BrowseNextRequest>& request : requests) {
        if (request->getRequestState() == static_cast<tagEnumRequestState>(3)) continue;
        // The same chain of stages as in Browse: the first code that is not Good stops the later
        // ones and is what the client gets.
        unsigned int code = static_cast<unsigned int>(request->getStatusCode());
        ObjectPointer<BrowseContinuationPoint> point;
        ObjectPointer<ReferenceIterator> iterator;
        if (!isBadOrUncertainApiServerTransactions(code)) {
            // A lookup that fails keeps its own reason. One that succeeds but brings no point is
            // turned into BadContinuationPointInvalid, so that the stages below can rely on a
            // point.
            const unsigned int found = static_cast<unsigned int>(request->getContinuationPoint(point));
            if (isBadOrUncertainApiServerTransactions(found) || point.get() == nullptr)
                code = isBadOrUncertainApiServerTransactions(found) ? found : static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid);
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            /* Only the iterator the default Browse put into the point's typed
             * member is resumed: the raw context is the application's, and
             * a point an override made without an iterator cannot go on. */
            iterator = point->getReferenceIterator();
            if (iterator.get() == nullptr) code = OpcUa_BadContinuationPointInvalid;
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            // The point knows the view its browse was asked with. The default Browse goes on only
            // with the null view, so a point with any other view did not get its iterator there
            // and is refused as Browse would refuse it.
            ViewDescription view;
            if (isBadOrUncertainApiServerTransactions(static_cast<unsigned int>(point->getView(view))))
                code = OpcUa_BadInternalError;
            else if (!isNullViewId(view.getViewId()))
                code = OpcUa_BadViewIdUnknown;
        }
        // Asked before anything is collected, because an iterator that lost its place looks as if
        // it had ended: collectReferences would take nothing and still answer that references
        // remain. This way the client gets an error and can browse anew.
        if (!isBadOrUncertainApiServerTransactions(code) && lostItsPlace(*iterator)) {
            // The walk cannot go on where the last call stopped: the point led nowhere, and leaves.
            code = OpcUa_BadContinuationPointInvalid;
            // The result is not looked at: the answer is Bad already, and a removal that fails
            // would not change it.
            request->deleteContinuationPoint();
        }
        if (!isBadOrUncertainApiServerTransactions(code)) {
            std::vector<ReferenceDescription> references;
            // A BrowseNext call carries no maximum of its own in OPC UA, so the one from the first
            // Browse, kept by the point, limits each later slice as well.
            const bool remain = collectReferences(*iterator, point->getRequestedMaxReferencesPerNode(), references);
            const unsigned int stored = static_cast<unsigned int>(request->setReferences(references));
            // The removal below still runs after a failed store, so a point whose iterator has
            // reached its end does not stay in the session on that account.
            if (isBadOrUncertainApiServerTransactions(stored)) code = stored;
            // An exhausted point leaves the session (which lets go of its iterator); one with more stays.
            if (!remain && isBadOrUncertainApiServerTransactions(static_cast<unsigned int>(request->deleteContinuationPoint())))
                code = OpcUa_BadInternalError;
        }
        request->setStatusCode(statusApiServerTransactions(code));
        request->complete();
    }
    return statusApiServerTransactions(OpcUa_Good);
}

TranslateBrowsePathsToNodeIdsTransaction::TranslateBrowsePathsToNodeIdsTransaction(bool) {}
TranslateBrowsePathsToNodeIdsTransaction::TranslateBrowsePathsToNodeIdsTransaction(void* handle)
    : DataTransaction(handle) {}
TranslateBrowsePathsToNodeIdsTransaction::~TranslateBrowsePathsToNodeIdsTransaction() {}

// One limit with the server's own path walks (a query's paths), so that both bound a step alike.
unsigned int TranslateBrowsePathsToNodeIdsTransaction::getMaxMatches() { return QxServerBaseNode::getMaxPathMatches(); }

tagEnumStatusCode TranslateBrowsePathsToNodeIdsTransaction::setMaxMatches(unsigned int maximum) {
    // The limit is shared, so a change here also reaches the server's own path walks. A
    // handleRequests already running keeps the value it read at its start.
    return QxServerBaseNode::setMaxPathMatches(maximum);
}

namespace {

// The NodeId records of a set, for finding a node already in it.
struct NodeSet {
    // In the order the nodes were found, which becomes the order of the targets answered. It has
    // as many entries as ids, but the same position in the two does not mean the same node.
    std::vector<ObjectPointer<BaseNode>> nodes;
    std::vector<NodeId> ids;  // sorted
    // Adds node unless it is in the set; answers whether it was added.
    bool add(const ObjectPointer<BaseNode>& node) {
        // Nodes are compared by their id and not by pointer. A node that can be reached through
        // two parents is therefore kept once and counts once against the limit.
        const NodeId id(node->getNodeId());
        auto less = [](const NodeId& a, const NodeId& b) { return a.compare(&b) < 0; };
        // Finds the first id that is not smaller. With 3, 7 and 9 in the set, 7 lands on the 7 and
        // is refused, while 8 lands on the 9, differs from it and is inserted before it, which
        // keeps the ids sorted for the next search.
        std::vector<NodeId>::iterator at = std::lower_bound(ids.begin(), ids.end(), id, less);
        if (at != ids.end() && at->compare(&id) == 0) return false;
        ids.insert(at, id);
        nodes.push_back(node);
        return true;
    }
};

/* One path from its starting node: the status of the item, the targets
 * stored on success. */
unsigned int translatePath(TranslateBrowsePathsToNodeIdsRequest& request, unsigned int maximum) {
    ObjectPointer<BaseNode> start = request.getStartingNode();
    if (start.get() == nullptr) return OpcUa_BadNodeIdUnknown;
    RelativePath path;
    const unsigned int read = static_cast<unsigned int>(request.getRelativePath(path));
    if (isBadOrUncertainApiServerTransactions(read)) return read;
    const std::vector<RelativePathElement> elements = path.getElements();
    // A path without elements leads nowhere: no targets are stored, and the status the request
    // came with is given back unchanged.
    if (elements.empty()) return static_cast<unsigned int>(request.getStatusCode());
    // Holds the nodes reached so far; each element replaces them all with those one step further
    // on. If the first element matches 2 nodes and the second 3 under each, the sizes run 1, 2, 6,
    // or less where nodes are shared.
    std::vector<ObjectPointer<BaseNode>> current(1, start);
    for (size_t i = 0; i < elements.size(); ++i) {
        const RelativePathElement& element = elements[i];
        const INodeId* referenceTypeId = element.getReferenceTypeId();
        if (referenceTypeId == nullptr) return OpcUa_BadInternalError;
        const IQualifiedName* name = element.getTargetName();
        if (name == nullptr || name->getName().empty()) return OpcUa_BadBrowseNameInvalid;
        // An element carries just a flag, so a step goes either forward (0) or inverse (1), and
        // both directions at once do not occur.
        const tagEnumBrowseDirection direction = static_cast<tagEnumBrowseDirection>(element.getIsInverse() ? 1 : 0);
        // A new set for each element: duplicates are dropped within one step only, so a path may
        // lead back through a node it passed earlier.
        NodeSet next;
        for (const ObjectPointer<BaseNode>& node : current) {
            for (const ObjectPointer<BaseNode>& found :
                 node->findNodes(direction, referenceTypeId, element.getIncludeSubtypes(), name)) {
                if (found.get() == nullptr || !next.add(found)) continue;
                // Tested after each node added, so the walk stops at one more than the maximum
                // without gathering the rest. The limit holds for every step and not just for the
                // last: with a maximum of 2 the third distinct node ends the path.
                if (next.nodes.size() > maximum) {
                    logTooManyMatches(next.nodes.size(), static_cast<unsigned int>(i), maximum);
                    return OpcUa_BadTooManyMatches;
                }
            }
        }
        // One element without a match ends the whole path; the nodes reached before it are not
        // reported as partial targets.
        if (next.nodes.empty()) return OpcUa_BadNoMatch;
        // Hands the new step over without copying; the former nodes are now in next and go away
        // with it at the end of this round.
        current.swap(next.nodes);
    }
    std::vector<BrowsePathTarget> targets(current.size());
    for (size_t i = 0; i < current.size(); ++i) {
        const INodeId* id = current[i]->getNodeId();
        // All or nothing: one node without a usable id fails the path before setTargets is
        // reached, so no partial list is stored.
        if (id == nullptr || id->getInternHandle() == nullptr) return OpcUa_BadNoMatch;
        ExpandedNodeId target;
        const unsigned int copied = static_cast<unsigned int>(target.set(id));
        if (isBadOrUncertainApiServerTransactions(copied)) return copied;
        // Server index 0 is the local server in OPC UA: the targets are nodes found here.
        target.setServerIndex(0);
        targets[i].setTargetId(target);
        // The largest 32-bit number is how OPC UA says that the whole path was followed. A smaller
        // one would be the index of the first element still to be processed, and that does not
        // happen here, as a path that stops early is answered with an error.
        targets[i].setRemainingPathIndex(0xFFFFFFFFu);
    }
    // The code of the store becomes that of the item, so targets that could not be stored are not
    // answered as Good.
    return static_cast<unsigned int>(request.setTargets(targets));
}

}  // namespace

tagEnumStatusCode TranslateBrowsePathsToNodeIdsTransaction::handleRequests() {
    const std::vector<ObjectPointer<TranslateBrowsePathsToNodeIdsRequest>> requests = getRequests();
    // Read once, so that the requests of one call are held to the same limit even if setMaxMatches
    // is called meanwhile.
    const unsigned int maximum = getMaxMatches();
    for (const ObjectPointer<TranslateBrowsePathsToNodeIdsRequest>& request : requests) {
        if (request->getRequestState() == static_cast<tagEnumRequestState>(3)) continue;
        unsigned int code = static_cast<unsigned int>(request->getStatusCode());
        // Only the Bad bit is tested here, not the two bits the browse handlers look at. A request
        // that arrives with 0x40000000 (Uncertain) is still translated, and the result of its path
        // replaces that status.
        if ((code & 0x80000000u) == 0) code = translatePath(*request, maximum);
        request->setStatusCode(statusApiServerTransactions(code));
        request->complete();
    }
    // As in the other handlers, the outcome of each path is in its own request and does not change
    // the answer for the call.
    return statusApiServerTransactions(OpcUa_Good);
}

}  // namespace Server
}  // namespace Velquin
