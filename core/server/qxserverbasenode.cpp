/*
 * Implements the node graph of an OPC UA address space: nodes joined by typed references, with
 * attributes, path lookups, a type hierarchy and monitored items. One reference record is entered
 * in the maps of both its ends, under a key that carries the direction, so forward entries sort
 * first and searches can start and stop by key. Adding and removing references keeps both maps in
 * step, reports model changes and queues nodes left without references for deletion. Attribute
 * setters store first and then tell the monitored items. Graph changes run under
 * s_LifeTimeSemaphore; the supertype map has its own lock.
 */
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnosticsvariables.h"

#include "core/server/standardnodeids.h"

#include <string.h>

#include <atomic>
#include <new>
#include <unordered_set>

#include "core/application/qxapplication.h"
#include "core/server/datavaluereport.h"
#include "core/server/qxnodeshape.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/recordarray.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "nalto_blockpool.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

// Leads from the NodeId of a type to the NodeId of its supertype. It stores pointers, not copies,
// so an entry must be gone before either NodeId is destroyed. While the map is null, isSubtypeOf
// answers false and registerChildParentTypeRel fails with BadInternalError.
TypesDependencyMap* g_TypesDependencyMap = nullptr;

// Guards g_TypesDependencyMap. Code that needs both locks takes s_LifeTimeSemaphore first and this
// one second, as addReference and getAllTypeIdsOfBranch do; taking them the other way round could
// deadlock.
NaltoUtil::Sync* QxServerBaseNode::m_typeDependencyMapSync = nullptr;

namespace {

// The top bit of the namespace index in a map key marks the inverse direction. A reference type in
// namespace 2 is filed under index 0x0002 at the source and 0x8002 at the target. The namespace
// index of a reference type must therefore stay below 0x8000.
const unsigned short cInverseBit = 0x8000;

using QxIds::Numeric;

// The standard reference types the rules name, made once.
const NodeIdStruct& IdOf(unsigned int number) {
    // These are statics because callers pass their addresses on: ServerReferenceFindData keeps the
    // pointer it searched with, and a temporary would dangle there. C++ builds each of them once,
    // even when threads make the first call together.
    static const NodeIdStruct hasSubtype = Numeric(QxIds::HasSubtype);
    static const NodeIdStruct hasTypeDefinition = Numeric(QxIds::HasTypeDefinition);
    static const NodeIdStruct hasModellingRule = Numeric(QxIds::HasModellingRule);
    static const NodeIdStruct aggregates = Numeric(QxIds::Aggregates);
    static const NodeIdStruct organizes = Numeric(QxIds::Organizes);
    static const NodeIdStruct hierarchical = Numeric(QxIds::HierarchicalReferences);
    static const NodeIdStruct hasComponent = Numeric(QxIds::HasComponent);
    static const NodeIdStruct hasProperty = Numeric(QxIds::HasProperty);
    switch (number) {
    case QxIds::HasSubtype: return hasSubtype;
    case QxIds::HasTypeDefinition: return hasTypeDefinition;
    case QxIds::HasModellingRule: return hasModellingRule;
    case QxIds::Aggregates: return aggregates;
    case QxIds::Organizes: return organizes;
    case QxIds::HierarchicalReferences: return hierarchical;
    case QxIds::HasComponent: return hasComponent;
    // Any number without a case of its own ends here too, so naming a further reference type in a
    // rule takes both a static and a case.
    default: return hasProperty;
    }
}

// Compares with a standard id of namespace 0 without building a NodeIdStruct. The identifier type
// is tested before the numeric member is read, since another type of identifier stores something
// else there.
bool IsNumeric0(const NodeIdStruct* id, unsigned int number) {
    return id != nullptr && id->m_namespaceIndex == 0 && id->m_identifierType == NodeIdStruct::IdentifierNumeric &&
           id->m_identifier.numeric == number;
}

// A null pointer and a null NodeId mean the same to the searches: no reference type was named, so
// every type matches.
bool IsGiven(const NodeIdStruct* id) { return id != nullptr && !id->isNull_API(); }

// A name without text counts as the empty name.
const char* NameText(const QualifiedNameStruct& name) { return name.m_name != nullptr ? name.m_name : ""; }
bool HasNameText(const QualifiedNameStruct& name) { return name.m_name != nullptr && name.m_name[0] != '\0'; }
// Namespace index and text must both match, and the text is compared with regard to case. NameText
// turns a null text into the empty one, so strcmp gets no null pointer and two nameless names of
// one namespace are equal.
bool SameName(const QualifiedNameStruct& a, const QualifiedNameStruct& b) {
    return a.m_namespaceIndex == b.m_namespaceIndex && strcmp(NameText(a), NameText(b)) == 0;
}

// Looks at the browse name alone. Whether the node really hangs on its parent as a property is a
// question of the reference, which the callers test separately.
bool IsNodeVersionProperty(const QxServerBaseNode* node) {
    const QualifiedNameStruct& name = node->getBrowseName();
    return name.m_namespaceIndex == 0 && strcmp(NameText(name), "NodeVersion") == 0;
}

// The key alone tells which end the owner of the map is: an entry without the bit belongs to the
// source of the reference, one with the bit to the target.
bool IsForwardKey(const NodeIdStruct& key) { return (key.m_namespaceIndex & cInverseBit) == 0; }

// ReportModelChange and removeAllReferencesInternal, which a node's destructor can reach, ask for
// existingInstance() instead of going through here.
KwCmnPointer<QxServerAddressSpaceRoot> Root() { return QxServerAddressSpaceRoot::instance(); }

/* Nodes whose last holders went with their references are released here,
 * one after the other, by the outermost release on the thread: a long chain
 * of nodes held only by references cannot nest one destructor per node. */
thread_local std::vector<KwCmnPointer<QxServerBaseNode>>* t_releaseQueue = nullptr;

// The depth of SharedNamesScope on this thread.
thread_local unsigned int t_sharedNames = 0;

// Takes over the pointers in held and drops them one by one. In a chain 1 -> 2 -> 3 held only by
// references, destroying 1 queues 2; dropping 2 runs its destructor, which adds 3 to the same
// queue and returns; the loop then drops 3. The stack does not grow with the length of the chain.
void ReleaseIteratively(std::vector<KwCmnPointer<QxServerBaseNode>>& held) {
    // A queue is set when this call comes from a destructor that the loop below started. The nodes
    // just join that queue, and the outer loop drops them after the current destructor has
    // returned.
    if (t_releaseQueue != nullptr) {
        t_releaseQueue->insert(t_releaseQueue->end(), held.begin(), held.end());
        held.clear();
        return;
    }
    std::vector<KwCmnPointer<QxServerBaseNode>> queue;
    queue.swap(held);
    t_releaseQueue = &queue;
    while (!queue.empty()) {
        // The pointer is copied out and its entry popped before the node is let go. The node's
        // destructor may append to the queue and make the vector move its storage, so nothing may
        // refer into it at that moment.
        KwCmnPointer<QxServerBaseNode> last = queue.back();
        queue.pop_back();
        last = nullptr;  // may destroy the node, whose own releases join the queue
    }
    // The queue is a local of this call. Without the reset the next release on this thread would
    // append to a vector that no longer exists.
    t_releaseQueue = nullptr;
}

// The callers pass 4 for an added and 8 for a removed reference, and 5 or 10 when the NodeVersion
// property itself comes or goes. The node is wrapped in a counted pointer, so it must not be one
// whose destructor is running; the destructor clears m_hasNodeVersion before it removes
// references, which keeps such a node away from here.
void ReportModelChange(QxServerBaseNode* node, unsigned char verb) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->modelChanged(KwCmnPointer<QxServerBaseNode>(node), verb);
}

}  // namespace

// Builds the key a reference is filed under: the type's NodeId with the direction in the top bit
// of its namespace index. For a type of namespace 0 the forward key has index 0 and the inverse
// key 0x8000. The bit is cleared for the forward case, so a key that is already inverse can be
// passed in and turned round.
NodeIdStruct QxReferenceKey(const NodeIdStruct& referenceTypeId, bool inverse) {
    NodeIdStruct key(referenceTypeId);
    key.m_namespaceIndex = inverse ? static_cast<unsigned short>(key.m_namespaceIndex | cInverseBit)
                                   : static_cast<unsigned short>(key.m_namespaceIndex & ~cInverseBit);
    return key;
}

// ---------------------------------------------------------------- NodeReference

namespace {
/* The pool of the records, or null under AddressSanitizer, where the heap
 * serves them all. 64 KiB slabs. Never destroyed: static objects'
 * destructors may give records back while the process ends, after a pool
 * of static duration would be gone. */
NaltoUtil::BlockPool* RecordPool() {
#if defined(__SANITIZE_ADDRESS__)
    return nullptr;
#else
    static NaltoUtil::BlockPool* const pool =
        new NaltoUtil::BlockPool(ReferenceRecords::cReferenceRecordSize, ReferenceRecords::cReferenceRecordsPerSlab);
    return pool;
#endif
}

// Both records fit a block: a change that makes one larger sends it to the heap, so it is caught here.
static_assert(sizeof(NodeReference) <= ReferenceRecords::cReferenceRecordSize, "a NodeReference outgrew its block");
#if defined(__GLIBCXX__)
// This is the block libstdc++ allocates for one multimap entry, the value together with its tree
// links. The type is internal to that library, so the check is made only where it exists.
static_assert(sizeof(std::_Rb_tree_node<ReferenceMultimap::value_type>) <= ReferenceRecords::cReferenceRecordSize,
              "a reference entry outgrew its block");
#endif
}  // namespace

void* ReferenceRecords::allocate(size_t size) {
    void* record = allocateNoThrow(size);
    if (record == nullptr) throw std::bad_alloc();
    return record;
}

// The size alone decides where a record comes from: up to cReferenceRecordSize it gets a pool
// block, above that the heap serves it. deallocate repeats the same test, so it must be given the
// size that was asked for here, or memory would go back to the wrong allocator. Running out of
// memory gives null; allocate turns that into std::bad_alloc.
void* ReferenceRecords::allocateNoThrow(size_t size) noexcept {
    NaltoUtil::BlockPool* pool = RecordPool();
    if (pool != nullptr && size <= cReferenceRecordSize) return pool->allocate();
    return ::operator new(size, std::nothrow);
}

void ReferenceRecords::deallocate(void* record, size_t size) noexcept {
    NaltoUtil::BlockPool* pool = RecordPool();
    if (pool != nullptr && size <= cReferenceRecordSize)
        pool->deallocate(record);
    else
        ::operator delete(record);
}

size_t ReferenceRecords::pooledRecords() { return RecordPool() != nullptr ? RecordPool()->blocksInUse() : 0; }

size_t ReferenceRecords::pooledSlabs() { return RecordPool() != nullptr ? RecordPool()->slabCount() : 0; }

// Counts whole slabs, so blocks that are free at the moment are included. pooledRecords gives the
// number of blocks in use.
size_t ReferenceRecords::pooledSlabBytes() {
    return RecordPool() != nullptr ? RecordPool()->slabCount() * RecordPool()->slabBytes() : 0;
}

void ReferenceRecords::releaseUnused() {
    if (RecordPool() != nullptr) RecordPool()->releaseUnused();
}

NodeReference::NodeReference() : m_sourceNode(nullptr) {}

// The source is a plain pointer and the target a counted one. A counted source would form a cycle,
// since the source's own map holds this record. The target's map holds the record as well, so a
// target stays alive until the reference is removed, at the latest when its source is destroyed.
NodeReference::NodeReference(QxServerBaseNode* source, QxServerBaseNode* target, QxServerReferenceType* type)
    : m_sourceNode(source), m_targetNode(target), m_referenceType(type) {}

NodeReference::~NodeReference() { clear(); }

// Only empties the record. The entries in the two multimaps are not touched;
// removeReferenceEntries is what takes a reference out of the graph.
void NodeReference::clear() {
    m_sourceNode = nullptr;
    m_targetNode = nullptr;
    m_referenceType = nullptr;
}

// ---------------------------------------------------------------- ServerReferenceFindData

ServerReferenceFindData::ServerReferenceFindData()
    : m_browseDirection(QxBrowseDirection::Forward),
      m_searchingReferenceNodeId(nullptr),
      m_includeSubtypes(false),
      m_isForward(false),
      m_nodeClassMask(0),
      m_owner(nullptr) {}

ServerReferenceFindData::~ServerReferenceFindData() { m_workingReferenceNodeId.clear(); }

// Stores a match together with the terms of the search, so that findNextNode can go on from it.
// The NodeId searched for is kept as a pointer and must outlive the search, while the type that
// matched is copied. m_owner is not set here: commonWalk does that right afterwards.
void ServerReferenceFindData::setData(tagEnumBrowseDirection direction, ReferenceMultimap::const_iterator tag,
                                      const NodeIdStruct* searching, const NodeIdStruct& working,
                                      bool includeSubtypes, bool isForward, unsigned int nodeClassMask) {
    m_browseDirection = direction;
    m_continuationTag = tag;
    m_searchingReferenceNodeId = searching;
    m_workingReferenceNodeId.set(working);
    m_includeSubtypes = includeSubtypes;
    m_isForward = isForward;
    m_nodeClassMask = nodeClassMask;
}

// Gives the far end of the current match: the target of a forward reference, the source of an
// inverse one. Without an owner no search has succeeded yet, and the iterator must not be
// followed. The pointer is not counted, and the matched entry must still be in the owner's map.
QxServerBaseNode* ServerReferenceFindData::getTargetNode() const {
    if (m_owner == nullptr) return nullptr;
    const NodeReference* reference = m_continuationTag->second.get();
    if (reference == nullptr) return nullptr;
    return m_isForward ? reference->m_targetNode.get() : reference->m_sourceNode;
}

bool ServerReferenceFindData::operator==(const ServerReferenceFindData& other) const {
    // Iterators of two different maps must not be compared, so the owners are compared first.
    // Without an owner neither side has a position, and the tags count as equal.
    const bool sameTag = m_owner == other.m_owner && (m_owner == nullptr || m_continuationTag == other.m_continuationTag);
    return m_browseDirection == other.m_browseDirection && sameTag &&
           m_searchingReferenceNodeId == other.m_searchingReferenceNodeId &&
           m_workingReferenceNodeId == other.m_workingReferenceNodeId && m_includeSubtypes == other.m_includeSubtypes &&
           m_isForward == other.m_isForward;
}

// ---------------------------------------------------------------- life cycle

QxServerBaseNode::QxServerBaseNode() : m_nodeClass(QxNodeClass::Unspecified) { init(); }

QxServerBaseNode::QxServerBaseNode(void* twin) : ApiObject(twin), m_nodeClass(QxNodeClass::Unspecified) { init(); }

QxServerBaseNode::QxServerBaseNode(unsigned int nodeClass) : m_nodeClass(static_cast<unsigned char>(nodeClass)) {
    init();
}

// Run by each of the constructors, so that the plain members and the empty item list have defined
// values whichever of them made the node.
void QxServerBaseNode::init() {
    m_userData = nullptr;
    m_writeMask = 0;
    m_firstDataChangeItem = nullptr;
    m_lastDataChangeItem = nullptr;
    m_dataChangeItemCount = 0;
    m_hasNodeVersion = false;
    m_description.m_mergeOnCopy = 1;
    m_displayName.m_mergeOnCopy = 1;
}

QxServerBaseNode::~QxServerBaseNode() {
    /* Items still on the node lose it and its reference. They are not told of
     * a removal here: nothing may reach a node that is being destroyed. */
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        while (m_firstDataChangeItem != nullptr) unregisterDataChangeMonitoredItem(m_firstDataChangeItem);
    }
    // A node that goes away reports no changes of its own (nobody can hold it any more).
    m_hasNodeVersion = false;
    // The type map holds the address of m_nodeId: no entry may outlive a type node.
    if (QxNodeClass::isType(m_nodeClass)) removeTypeDependencies();
    // Named with the class because the derived part of the object is already gone by now. It takes
    // the node out of the maps of all its neighbours.
    QxServerBaseNode::clear();
    // removeAllReferencesInternal passes over an entry whose other end is null; what is left of
    // those goes here.
    m_references.clear();
}

void QxServerBaseNode::clear() { removeAllReferencesInternal(); }

bool QxServerBaseNode::operator<(const QxServerBaseNode* other) const {
    if (other == nullptr) return false;
    if (m_nodeId.m_identifierType > NodeIdStruct::IdentifierOpaque) return true;
    return m_nodeId.compare(&other->m_nodeId) < 0;
}

// ---------------------------------------------------------------- attributes

tagEnumStatusCode QxServerBaseNode::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    out->clear();
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id == 1 || (id >= 3 && id <= 5)) {
        /* Copied under the lock every store of these records holds (the
         * setters, the Write's store, a NodeId change): a store frees the
         * text it replaces. */
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (id == 1) return out->m_value.setNodeId(m_nodeId);
        if (id == 3) return out->m_value.setQualifiedName(m_browseName);
        return out->m_value.setLocalizedText(id == 4 ? m_displayName : m_description, false);
    }
    switch (id) {
    case 2: out->m_value.setInt32(static_cast<int>(getNodeClass_API())); break;
    // The base node keeps a single mask and answers it for both attributes. They differ on a
    // store: setAttribute accepts one for 6 and refuses one for 7.
    case 6:
    case 7: out->m_value.setUInt32(m_writeMask); break;
    // The unknown attribute is reported inside the data value, while the call itself still returns
    // Good. A caller has to look at both statuses.
    default: out->m_statusCode = QxStatus(OpcUa_BadAttributeIdInvalid); break;
    }
    return QxStatus(OpcUa_Good);
}

bool QxServerBaseNode::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    return id >= 1 && id <= 6;
}

namespace {
/* The text attributes (BrowseName, DisplayName, Description, InverseName) are
 * replaced under the lifetime lock, because every reader copies or compares
 * them under it (a Read's getAttribute_API, a Browse's descriptions, a browse
 * path, the export): a replacement frees the text the old record held. */
tagEnumStatusCode StoreName(QualifiedNameStruct& record, const QualifiedNameStruct& name) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return record.set(name);
}
}  // namespace

tagEnumStatusCode QxServerBaseNode::storeText(LocalizedTextStruct& record, const LocalizedTextStruct& text,
                                              ValueStruct* copy) {
    // The copy for the report is taken from the record under the same lock as the store. It
    // therefore shows what this call stored, even if another thread replaces the text the moment
    // the lock is free.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const tagEnumStatusCode status = record.set(text, false);
    if (copy != nullptr && !QxStatusIsBad(status)) copy->setLocalizedText(record, false);
    return status;
}

// Stores an attribute from a data value. The value must be a scalar of exactly the attribute's
// type, or the answer is BadTypeMismatch and nothing changes. The monitored items are told only
// after a store that did not fail. Write permission is not looked at here; setAttribute_API tests
// the mask before it calls this.
tagEnumStatusCode QxServerBaseNode::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const ValueStruct& v = value->m_value;
    const bool scalar = v.getArrayType() == ValueStruct::ArrayTypeScalar;
    auto isScalarOf = [&](unsigned short type) { return scalar && v.getDataType() == type; };
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    switch (static_cast<unsigned int>(attributeId)) {
    case 1:
        // A scalar can have the right data type and still carry no record. It is refused as a
        // mismatch, because the cast below would otherwise be followed through a null pointer.
        if (!isScalarOf(ValueStruct::DataTypeNodeId) || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        status = setNodeId(*static_cast<const NodeIdStruct*>(v.getScalarRecord()), false);
        break;
    // The node class cannot be changed through a write, so a value of any type gets the same
    // refusal. Attribute 7 differs: there a value of the wrong type is answered with
    // BadTypeMismatch first.
    case 2: return QxStatus(OpcUa_BadNotWritable);
    case 3:
        if (!isScalarOf(ValueStruct::DataTypeQualifiedName) || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        status = StoreName(m_browseName, *static_cast<const QualifiedNameStruct*>(v.getScalarRecord()));
        break;
    case 4:
    case 5: {
        if (!isScalarOf(ValueStruct::DataTypeLocalizedText) || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        LocalizedTextStruct& text = static_cast<unsigned int>(attributeId) == 4 ? m_displayName : m_description;
        status = storeText(text, *static_cast<const LocalizedTextStruct*>(v.getScalarRecord()), nullptr);
        break;
    }
    case 6:
        if (!isScalarOf(ValueStruct::DataTypeUInt32)) return QxStatus(OpcUa_BadTypeMismatch);
        m_writeMask = v.getUInt32();
        break;
    case 7:
        if (!isScalarOf(ValueStruct::DataTypeUInt32)) return QxStatus(OpcUa_BadTypeMismatch);
        return QxStatus(OpcUa_BadNotWritable);
    default: return QxStatus(OpcUa_BadAttributeIdInvalid);
    }
    if (QxStatusIsBad(status)) return status;
    // The items get the caller's data value as it came, with its timestamps and status. The
    // setters with _API in their names build a fresh one through reportAttributeChange instead.
    dataChanged(attributeId, *value);
    return status;
}

tagEnumStatusCode QxServerBaseNode::setAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* value,
                                                     bool ignoreWriteMask) {
    if (!ignoreWriteMask) {
        const tagEnumStatusCode writable = isAttributeWritable(attributeId, m_writeMask);
        // The top bit of an OPC UA status code marks it as Bad, so Good and Uncertain codes let
        // the write go on.
        if ((static_cast<unsigned int>(writable) & 0x80000000u) != 0) return writable;
    }
    return setAttribute(attributeId, value, true);
}

tagEnumStatusCode QxServerBaseNode::isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask) {
    // Indexed by attribute id. Entry 0 is only a filler, kept out of reach by the range test
    // below. For attribute 4, the display name, the entry is 0x40: a mask of 0x40 lets it be
    // written, while a mask of 0x20 allows attribute 5, the description, and refuses this one with
    // BadNotWritable.
    static const unsigned int cBits[23] = {0,       0x4000, 0x2000, 0x4,     0x40,     0x20,   0x100000, 0x40000,
                                           0x800,   0x8000, 0x400,  0x8,     0x80,     0x200000, 0x10, 0x80000,
                                           0x2,     0x1,    0x10000, 0x1000, 0x200,    0x100,  0x20000};
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id == 0 || id > 22) return QxStatus(OpcUa_BadAttributeIdInvalid);
    return (mask & cBits[id]) != 0 ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadNotWritable);
}

// Wraps a stored value for the monitored items, with one instant as both source and server time.
// If the value could not be built, the items still hear of the change, with the bad status and no
// value.
void QxServerBaseNode::reportAttributeChange(tagEnumAttributeId attributeId, const ValueStruct& value,
                                             tagEnumStatusCode built) {
    DataValueStruct dataValue;
    dataValue.m_statusCode = built;
    dataValue.m_sourceTimestamp = DateTimeStruct::utcNow();
    dataValue.m_serverTimestamp = dataValue.m_sourceTimestamp;
    if (!QxStatusIsBad(built)) {
        // The copy may run out of memory too: then the report says so, without a value.
        const tagEnumStatusCode copied = dataValue.m_value.set(value, false);
        if (QxStatusIsBad(copied)) dataValue.m_statusCode = copied;
    }
    dataChanged(attributeId, dataValue);
}

namespace {
constexpr unsigned int cValueRankAttribute = 15;
constexpr unsigned int cArrayDimensionsAttribute = 16;

// What a Read of ArrayDimensions answers for these lengths: an empty value when there are none.
tagEnumStatusCode LengthsValue(ValueStruct& value, unsigned int count, const unsigned int* lengths) {
    value.clear();
    if (count == 0 || lengths == nullptr) return QxStatus(OpcUa_Good);
    return value.setUInt32Array(lengths, static_cast<int>(count));
}
}  // namespace

// Stores the rank under the lock and reports after that scope has ended. Setting the rank can
// change the lengths too; then ArrayDimensions is reported first and ValueRank second. A rank the
// shape refuses changes nothing and is not reported.
tagEnumStatusCode QxServerBaseNode::changeValueRank(QxNodeShape& shape, int valueRank) {
    bool lengthsChanged = false;
    ValueStruct lengths;
    tagEnumStatusCode built = QxStatus(OpcUa_Good);
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const tagEnumStatusCode status = shape.setRank(valueRank, lengthsChanged);
        if (QxStatusIsBad(status)) return status;
        // Built under the lock: the next change frees the lengths.
        if (lengthsChanged) built = LengthsValue(lengths, shape.dimensionCount(), shape.lengths());
    }
    if (lengthsChanged)
        reportAttributeChange(static_cast<tagEnumAttributeId>(cArrayDimensionsAttribute), lengths, built);
    ValueStruct rank;
    rank.setInt32(valueRank);
    reportAttributeChange(static_cast<tagEnumAttributeId>(cValueRankAttribute), rank);
    return QxStatus(OpcUa_Good);
}

// The counterpart of changeValueRank: setting the lengths can change the rank, which is then
// reported before the lengths. The rank is copied out while the lock is held, since another thread
// may change the shape before the report is built.
tagEnumStatusCode QxServerBaseNode::changeArrayDimensions(QxNodeShape& shape, unsigned int count,
                                                         const unsigned int* lengths) {
    bool rankChanged = false;
    int rank;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const tagEnumStatusCode status = shape.setLengths(count, lengths, rankChanged);
        if (QxStatusIsBad(status)) return status;
        rank = shape.rank();
    }
    if (rankChanged) {
        ValueStruct value;
        value.setInt32(rank);
        reportAttributeChange(static_cast<tagEnumAttributeId>(cValueRankAttribute), value);
    }
    // The lengths this call stored (another thread may be setting others meanwhile).
    ValueStruct reported;
    const tagEnumStatusCode built = LengthsValue(reported, count, lengths);
    reportAttributeChange(static_cast<tagEnumAttributeId>(cArrayDimensionsAttribute), reported, built);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseNode::setBrowseName_API(const QualifiedNameStruct* name) {
    if (name == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status = StoreName(m_browseName, *name);
    if (!QxStatusIsBad(status)) {
        ValueStruct value;
        // Built from the caller's name, not from m_browseName: the lock is free again, and another
        // thread may already be replacing the text of the record.
        value.setQualifiedName(*name);
        reportAttributeChange(QxAttributeId::BrowseName, value);
    }
    return status;
}

tagEnumStatusCode QxServerBaseNode::setDisplayName_API(const LocalizedTextStruct* text) {
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = storeText(m_displayName, *text, &value);
    if (!QxStatusIsBad(status)) reportAttributeChange(QxAttributeId::DisplayName, value);
    return status;
}

tagEnumStatusCode QxServerBaseNode::setDescription_API(const LocalizedTextStruct* text) {
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = storeText(m_description, *text, &value);
    if (!QxStatusIsBad(status)) reportAttributeChange(QxAttributeId::Description, value);
    return status;
}

tagEnumStatusCode QxServerBaseNode::setWriteMask_API(unsigned int mask) {
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        m_writeMask = mask;
    }
    ValueStruct value;
    value.setUInt32(mask);
    reportAttributeChange(QxAttributeId::WriteMask, value);
    return QxStatus(OpcUa_Good);
}

// Only the pointer is stored. The destructor does not free what it points to, so the data stays
// the caller's to release.
tagEnumStatusCode QxServerBaseNode::setUserData_API(void* data) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_userData = data;
    return QxStatus(OpcUa_Good);
}

// Copies from this node to target, by letting the target initialise itself from this one. Both
// must have the same node class. The NodeId is not among the copied values; the target keeps its
// own or gets a generated one.
tagEnumStatusCode QxServerBaseNode::copyAttributeValues_API(QxServerBaseNode* target) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (getNodeClass_API() != target->getNodeClass_API()) return QxStatus(OpcUa_BadInvalidArgument);
    // A target without a NodeId (a new node the application made for the copy) gets a generated one, as init gives.
    if (target->m_nodeId.isNull_API()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
        KwCmnPointer<QxServerNodeIdManager> manager =
            root.isNull() ? KwCmnPointer<QxServerNodeIdManager>() : root->getNodeIdManager();
        if (manager.isNull()) return QxStatus(OpcUa_BadNodeIdInvalid);
        NodeIdStruct id;
        const tagEnumStatusCode generated = manager->generateNodeId(id);
        if (QxStatusIsBad(generated)) return generated;
        const tagEnumStatusCode set = target->setNodeId(id, false);
        if (QxStatusIsBad(set)) return set;
    }
    return target->initializeAttributeValues(this);
}

// While such a scope lives, initializeAttributeValues on this thread shares browse names through
// setShared instead of copying them. It is a counter and not a flag so that scopes can nest:
// leaving the inner of two takes it from 2 to 1, and sharing goes on until the outer one ends as
// well.
QxServerBaseNode::SharedNamesScope::SharedNamesScope() { ++t_sharedNames; }
QxServerBaseNode::SharedNamesScope::~SharedNamesScope() { --t_sharedNames; }

tagEnumStatusCode QxServerBaseNode::initializeAttributeValues(QxServerBaseNode* source) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Both nodes' records under the lock their stores hold (inline for the callers that hold it).
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_description = source->m_description;
    m_displayName = source->m_displayName;
    if (t_sharedNames != 0) return m_browseName.setShared(source->m_browseName);
    return m_browseName.set(source->m_browseName);
}

tagEnumStatusCode QxServerBaseNode::getTypeAddress_API(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = getTypeAddress();
    if (type == nullptr) return QxStatus(OpcUa_BadNotTypeDefinition);
    return out->set(*type);
}

// ---------------------------------------------------------------- NodeId changes

tagEnumStatusCode QxServerBaseNode::setNodeId_API(const NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return setNodeId(*nodeId, false);
}

tagEnumStatusCode QxServerBaseNode::setNodeId(const ExpandedNodeIdStruct* nodeId) {
    if (nodeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return setNodeId(nodeId->m_nodeId, false);
}

// Takes out the entries that name this node as child or as parent and returns them. The whole map
// is walked, because it can only be looked up by child. Addresses are compared, not ids. setNodeId
// puts the entries back afterwards, while removeTypeDependencies lets them go for good.
std::vector<std::pair<const NodeIdStruct*, const NodeIdStruct*>> QxServerBaseNode::takeTypeDependencies() {
    std::vector<std::pair<const NodeIdStruct*, const NodeIdStruct*>> taken;
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap == nullptr) return taken;
    for (auto it = g_TypesDependencyMap->begin(); it != g_TypesDependencyMap->end();) {
        if (it->first == &m_nodeId || it->second == &m_nodeId) {
            taken.push_back(*it);
            it = g_TypesDependencyMap->erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void QxServerBaseNode::restoreTypeDependencies(
    const std::vector<std::pair<const NodeIdStruct*, const NodeIdStruct*>>& entries) {
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap == nullptr) return;
    for (const auto& entry : entries) g_TypesDependencyMap->insert(entry);
}

// Gives the node another id while it may already be filed under the old one. The checks come first
// and change nothing. Then the node leaves the root's index, the type map and the reference type
// registry, the value changes, and the entries return. An entry left in place would be filed under
// an id the node no longer has. The lock is held throughout, so no other thread that takes it sees
// the state in between.
tagEnumStatusCode QxServerBaseNode::setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    if (nodeId.m_identifierType > NodeIdStruct::IdentifierOpaque) return QxStatus(OpcUa_BadNodeIdInvalid);
    KwCmnPointer<QxServerBaseNode> holder = root->getNodeInternalNoLock(&nodeId);
    // Finding the node itself is no conflict, so setting an id the node already has is allowed.
    if (!holder.isNull() && holder.get() != this) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "A node with the nodeId " << nodeId.toString() << " already exists in addres space");
        return QxStatus(OpcUa_BadNodeIdExists);
    }
    // Namespace 0 takes numeric identifiers. A string identifier passes only when the caller
    // allows it, as setNodeId_API and a written attribute do not; a GUID or opaque identifier is
    // refused there either way.
    if (nodeId.m_namespaceIndex == 0 && nodeId.m_identifierType != NodeIdStruct::IdentifierNumeric &&
        !(allowStringIdInNamespace0 && nodeId.m_identifierType == NodeIdStruct::IdentifierString))
        return QxStatus(OpcUa_BadNodeIdInvalid);
    // A new node without an id and without references has nothing to take out and put back, so the
    // plain store is enough.
    if (m_nodeId.isNull_API() && m_references.empty()) return m_nodeId.set(nodeId);

    // Keep the node alive while no index holds it (a node nobody counts yet is left alone).
    KwCmnPointer<QxServerBaseNode> self;
    // On a node with a count of 0 this pointer would raise the count to 1 and destroy the node
    // when it goes out of scope.
    if (getRefCount() > 0) self = this;
    const bool indexed = root->getNodeInternalNoLock(&m_nodeId).get() == this;
    if (indexed) root->removeNodeForNodeIdChange(this);
    /* The type map and the reference type registry are keyed by the address
     * of m_nodeId: their entries leave before the value changes and return
     * under the new value. */
    const auto dependencies = takeTypeDependencies();
    QxServerReferenceType* referenceType =
        getNodeClass_API() == QxNodeClass::ReferenceType ? dynamic_cast<QxServerReferenceType*>(this) : nullptr;
    KwCmnPointer<QxServerReferenceType> registered;
    if (referenceType != nullptr && root->isRegisteredReferenceType(referenceType)) {
        registered = referenceType;
        root->unregisterReferenceType(referenceType);
    }
    // Copied because the old value is needed after the store: the members follow only if the id
    // really became another one.
    const NodeIdStruct previous(m_nodeId);
    tagEnumStatusCode status = m_nodeId.set(nodeId);
    // Type map and registry get their entries back before the status is looked at, so a store that
    // failed does not cost the type its place in the hierarchy.
    restoreTypeDependencies(dependencies);
    if (!registered.isNull()) root->registerReferenceType(registered.get());
    if (QxStatusIsBad(status)) return status;
    if (indexed) status = root->addNode(this);
    if (!QxStatusIsBad(status) && !(previous == m_nodeId)) followMemberNodeIds(previous);
    return status;
}

// ---------------------------------------------------------------- adding references

tagEnumStatusCode QxServerBaseNode::addReference_API(NodeIdStruct* referenceTypeId, QxServerBaseNode* target,
                                                     bool allowExisting) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return addReference(target, referenceTypeId, allowExisting);
}

tagEnumStatusCode QxServerBaseNode::addReference(QxServerBaseNode* target, tagEnumReferenceTypeId referenceTypeId,
                                                 bool allowExisting) {
    const NodeIdStruct id = Numeric(static_cast<unsigned int>(referenceTypeId));
    return addReference(target, &id, allowExisting);
}

tagEnumStatusCode QxServerBaseNode::addReference(QxServerBaseNode* target, tagEnumNumericNodeId referenceTypeId,
                                                 bool allowExisting) {
    const NodeIdStruct id = Numeric(static_cast<unsigned int>(referenceTypeId));
    return addReference(target, &id, allowExisting);
}

// An id that leads to no node is passed on as a null target, so the answer is
// BadTargetNodeIdInvalid with a log entry. The overload with a numeric target id answers
// BadNodeIdUnknown in the same case.
tagEnumStatusCode QxServerBaseNode::addReference(const NodeIdStruct* targetId, tagEnumReferenceTypeId referenceTypeId,
                                                 bool allowExisting) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    KwCmnPointer<QxServerBaseNode> target = root.isNull() ? nullptr : root->getNodeInternal(targetId);
    return addReference(target.get(), referenceTypeId, allowExisting);
}

tagEnumStatusCode QxServerBaseNode::addReference(tagEnumNumericNodeId targetId, tagEnumReferenceTypeId referenceTypeId,
                                                 bool allowExisting) {
    const NodeIdStruct id = Numeric(static_cast<unsigned int>(targetId));
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    KwCmnPointer<QxServerBaseNode> target = root.isNull() ? nullptr : root->getNodeInternal(&id);
    if (target.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    return addReference(target.get(), referenceTypeId, allowExisting);
}

// The other overloads end here. It checks both ends and the reference type, then the rules between
// types, then looks for a duplicate and for a reference the new one must replace. Only then is the
// record entered in both maps, and the replaced one removed last. Each refusal comes before the
// first insert, so it leaves the maps as they were.
tagEnumStatusCode QxServerBaseNode::addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                 bool allowExisting) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (target == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Invalid node specified as target node.");
        return QxStatus(OpcUa_BadTargetNodeIdInvalid);
    }
    // The ids are compared as well as the addresses, since two node objects may carry the same id
    // without both being in the address space.
    if (target == this || target->m_nodeId == m_nodeId) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Cannot create a reference between the same node. (" << m_nodeId.toString() << ")");
        return QxStatus(OpcUa_BadInvalidSelfReference);
    }
    if (target->m_nodeId.isNull_API()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "NodeId is NULL.");
        return QxStatus(OpcUa_BadTargetNodeIdInvalid);
    }
    if (m_nodeId.isNull_API()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "NodeId is NULL.");
        return QxStatus(OpcUa_BadSourceNodeIdInvalid);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    KwCmnPointer<QxServerReferenceType> type = root.isNull() ? nullptr : root->getReferenceType(referenceTypeId);
    if (type.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid node specified as reference type.");
        return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    }
    const NodeIdStruct& typeId = type->getNodeId();
    if (type->getIsAbstract_API()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Abstract reference used as reference type: " << typeId.toString());
        return QxStatus(OpcUa_BadReferenceNotAllowed);
    }

    // Type-to-type rules.
    const unsigned int sourceClass = getNodeClass_API();
    const unsigned int targetClass = target->getNodeClass_API();
    const bool bothTypes = QxNodeClass::isType(sourceClass) && QxNodeClass::isType(targetClass);
    const bool isSubtypeReference = isOfUAType(typeId, &IdOf(QxIds::HasSubtype), true);
    if (isSubtypeReference) {
        // A subtype must be a type of the same class as its supertype: an ObjectType can be given
        // another ObjectType, but neither a VariableType nor an instance.
        if (!bothTypes || sourceClass != targetClass) return QxStatus(OpcUa_BadReferenceNotAllowed);
        // A supertype that already derives from its new subtype would close a loop.
        if (isSubtypeOf(m_nodeId, target->m_nodeId)) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "HasSubtype from " << m_nodeId.toString() << " to " << target->m_nodeId.toString()
                                         << " refused: the source derives from the target already.");
            return QxStatus(OpcUa_BadReferenceNotAllowed);
        }
    }
    // Through the type map the test also covers the subtypes of the two, among them HasComponent
    // and HasProperty, which derive from Aggregates.
    if (bothTypes &&
        (isOfUAType(typeId, &IdOf(QxIds::Aggregates), true) || isOfUAType(typeId, &IdOf(QxIds::Organizes), true)))
        return QxStatus(OpcUa_BadReferenceNotAllowed);

    // Duplicates, searched on the side with fewer entries.
    const NodeIdStruct forwardKey = QxReferenceKey(typeId, false);
    const NodeIdStruct inverseKey = QxReferenceKey(typeId, true);
    // The same record is in both maps, so either side can answer. With 3 entries here and 5000 at
    // the target, this node's map is searched, and a node with very many references does not slow
    // down each addition to it.
    const bool searchTarget = target->m_references.size() < m_references.size();
    const QxServerBaseNode* searched = searchTarget ? target : this;
    const QxServerBaseNode* other = searchTarget ? static_cast<const QxServerBaseNode*>(this) : target;
    int found = 0;  // 1 same direction, 2 opposite direction
    // Both directions count as duplicates: once a reference of a type leads from one node to
    // another, one of the same type back again is refused too. Looking up the two keys finds
    // either case.
    for (const NodeIdStruct* key : {&forwardKey, &inverseKey}) {
        const auto range = searched->m_references.equal_range(*key);
        for (auto it = range.first; it != range.second && found == 0; ++it) {
            const NodeReference* reference = it->second.get();
            if (reference->m_referenceType.get() != type.get()) continue;
            const bool forwardEntry = key == &forwardKey;
            const QxServerBaseNode* otherEnd = forwardEntry ? reference->m_targetNode.get() : reference->m_sourceNode;
            if (otherEnd != other) continue;
            // The searched node is the source of a forward entry.
            const bool thisIsSource = (forwardEntry && searched == this) || (!forwardEntry && searched == target);
            found = thisIsSource ? 1 : 2;
        }
        if (found != 0) break;
    }
    if (found != 0) {
        // Nothing is added, and this also holds when the existing reference runs the opposite way.
        if (allowExisting) return QxStatus(OpcUa_Good);
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  (found == 1 ? "Reference: " : "Reverse Reference: ")
                      << typeId.toString() << " already exists between: " << m_nodeId.toString() << " <-> "
                      << target->m_nodeId.toString());
        if (found == 1) return QxStatus(OpcUa_BadReferenceNotAllowed);
        return searchTarget ? QxStatus(OpcUa_BadDuplicateReferenceNotAllowed) : QxStatus(OpcUa_BadReferenceNotAllowed);
    }

    // References that must be unique: the old one goes once the new one is in.
    KwCmnPointer<QxServerBaseNode> oldSource;
    KwCmnPointer<QxServerBaseNode> oldTarget;
    NodeIdStruct oldType;
    {
        // A node has one type definition and one modelling rule, searched forward from this node,
        // and a type has one supertype, searched backward from the target. The search runs before
        // the insert, so what it finds is the old reference and not the new one.
        ServerReferenceFindData findData;
        tagEnumStatusCode searchStatus = QxStatus(OpcUa_BadNodeIdUnknown);
        const QxServerBaseNode* owner = this;
        if (isOfUAType(typeId, &IdOf(QxIds::HasTypeDefinition), true)) {
            searchStatus = findFirstNode(QxBrowseDirection::Forward, &IdOf(QxIds::HasTypeDefinition), true, 0, &findData);
        } else if (isOfUAType(typeId, &IdOf(QxIds::HasModellingRule), true)) {
            searchStatus = findFirstNode(QxBrowseDirection::Forward, &IdOf(QxIds::HasModellingRule), true, 0, &findData);
        } else if (isSubtypeReference) {
            owner = target;
            searchStatus =
                target->findFirstNode(QxBrowseDirection::Inverse, &IdOf(QxIds::HasSubtype), true, 0, &findData);
        }
        if (!QxStatusIsBad(searchStatus)) {
            if (owner == this) {
                oldSource = this;
                oldTarget = findData.getTargetNode();
            } else {
                // The search went backward from the target, so the far end it found is the old
                // supertype.
                oldSource = findData.getTargetNode();
                oldTarget = target;
            }
            // Copied because findData ends with this block. It is the exact type of the old
            // reference, which may be a subtype of the one searched for, and the removal needs the
            // exact type.
            oldType.set(findData.getWorkingReferenceNodeId());
        }
    }

    // Has to be asked before the inserts, after which neither map is empty any more.
    if (m_references.empty()) registerApiObject();
    if (target->m_references.empty()) target->registerApiObject();

    KwCmnPointer<NodeReference> reference(new (std::nothrow) NodeReference(this, target, type.get()));
    if (reference.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Out of memory!!!");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // The record remembers its place in both maps, so a removal that starts at one end can erase
    // the entry at the other without a search. Iterators of a multimap stay valid while other
    // entries come and go, which makes them fit to be stored.
    reference->m_sourceEntry = m_references.insert(ReferenceMultimap::value_type(forwardKey, reference));
    reference->m_targetEntry = target->m_references.insert(ReferenceMultimap::value_type(inverseKey, reference));

    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    if (!oldSource.isNull() && !oldTarget.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Replacing the reference \"" << oldType.toString() << "\" between the nodes \""
                                               << oldSource->m_nodeId.toString() << "\" and \""
                                               << oldTarget->m_nodeId.toString() << "\" by the reference \""
                                               << typeId.toString() << "\" between the nodes \"" << m_nodeId.toString()
                                               << "\" and \"" << target->m_nodeId.toString()
                                               << "\", references of this type must be unique.");
        // Removing last matters: removeReferenceTo queues nodes without references for deletion.
        // By now this node and the target have at least the new reference, so neither is lost
        // because its old one goes. A type moved to another supertype, for example, does not pass
        // through a state without any reference.
        oldSource->removeReferenceTo(oldTarget.get(), &oldType);
        result = QxStatus(OpcUa_GoodEntryReplaced);
    }
    onReferenceAdded(target, referenceTypeId);
    return result;
}

bool QxServerBaseNode::hasReference(const NodeIdStruct* targetId, const NodeIdStruct* referenceTypeId,
                                    bool includeSubtypes) {
    if (targetId == nullptr || referenceTypeId == nullptr) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    for (const auto& entry : m_references) {
        const NodeReference* reference = entry.second.get();
        // Forward entries come first in the map and have this node as their source. The first
        // entry with another source starts the inverse part, where no further match can be.
        if (reference->m_sourceNode != this) break;
        if (reference->m_targetNode.isNull() || reference->m_targetNode->m_nodeId != *targetId) continue;
        if (isOfUAType(reference->m_referenceType->getNodeId(), referenceTypeId, includeSubtypes)) return true;
    }
    return false;
}

// Reports changes only for nodes that have a NodeVersion property, with m_hasNodeVersion as the
// record of that. The reference that brings this property sets the flag and is reported with 5,
// later ones with 4. The target is looked at separately, since a reference changes both of its
// ends.
void QxServerBaseNode::onReferenceAdded(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) {
    if (m_hasNodeVersion) {
        ReportModelChange(this, 4);
    } else if (target != nullptr && IsNumeric0(referenceTypeId, QxIds::HasProperty) && IsNodeVersionProperty(target)) {
        m_hasNodeVersion = true;
        ReportModelChange(this, 5);
    }
    if (target != nullptr && target->m_hasNodeVersion) ReportModelChange(target, 4);
}

// Mirrors onReferenceAdded. Losing the NodeVersion property clears the flag and is reported with
// 10, so this is the last report for the node until it gets such a property again. Other
// references are reported with 8.
void QxServerBaseNode::onRemoveReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) {
    if (m_hasNodeVersion) {
        if (target != nullptr && IsNumeric0(referenceTypeId, QxIds::HasProperty) && IsNodeVersionProperty(target)) {
            m_hasNodeVersion = false;
            ReportModelChange(this, 10);
        } else {
            ReportModelChange(this, 8);
        }
    }
    if (target != nullptr && target->m_hasNodeVersion) ReportModelChange(target, 8);
}

// ---------------------------------------------------------------- removing references

void QxServerBaseNode::removeReferenceEntries(ReferenceMultimap& first, ReferenceMultimap::iterator firstEntry,
                                              ReferenceMultimap& second, ReferenceMultimap::iterator secondEntry) {
    // The removals in this class come through here. This copy keeps the record alive after both
    // entries are erased; without it the second erase could drop the last holder of the record
    // while it is still in use.
    KwCmnPointer<NodeReference> reference = firstEntry->second;
    // The hook runs while both entries are still in the maps, so it finds the graph as it was. A
    // record without a source has been detached already and is not reported again.
    if (reference->m_sourceNode != nullptr) {
        const NodeIdStruct typeId(reference->m_referenceType->getNodeId());
        reference->m_sourceNode->onRemoveReference(reference->m_targetNode.get(), &typeId);
    }
    first.erase(firstEntry);
    reference->m_sourceNode = nullptr;
    second.erase(secondEntry);
}

// Removes one reference that leads from this node to target and has exactly this type; subtypes
// and the opposite direction do not count. The smaller map is searched, under the forward key here
// or the inverse key at the target. Each loop ends at its first match, because the removal makes
// the iterator invalid and addReference lets in no second such reference.
tagEnumStatusCode QxServerBaseNode::removeReferenceInternal(QxServerBaseNode* target,
                                                            const NodeIdStruct* referenceTypeId) {
    if (target == nullptr || referenceTypeId == nullptr) return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    // The record may have been the last holder of the target, which is still needed below to see
    // whether it has references left.
    KwCmnPointer<QxServerBaseNode> keep(target);
    bool removed = false;
    if (m_references.size() < target->m_references.size()) {
        const auto range = m_references.equal_range(QxReferenceKey(*referenceTypeId, false));
        for (auto it = range.first; it != range.second; ++it) {
            NodeReference* reference = it->second.get();
            if (reference->m_sourceNode == this && reference->m_targetNode.get() == target &&
                reference->m_referenceType->getNodeId() == *referenceTypeId) {
                removeReferenceEntries(m_references, it, target->m_references, reference->m_targetEntry);
                removed = true;
                break;
            }
        }
    } else {
        const auto range = target->m_references.equal_range(QxReferenceKey(*referenceTypeId, true));
        for (auto it = range.first; it != range.second; ++it) {
            NodeReference* reference = it->second.get();
            if (reference->m_sourceNode == this && reference->m_targetNode.get() == target &&
                reference->m_referenceType->getNodeId() == *referenceTypeId) {
                removeReferenceEntries(target->m_references, it, m_references, reference->m_sourceEntry);
                removed = true;
                break;
            }
        }
    }
    if (!removed) return QxStatus(OpcUa_BadReferenceTypeIdInvalid);
    // Only the target is queued here. removeReferenceTo does the same for this node and then has
    // the queued nodes erased.
    if (target->m_references.empty()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
        if (!root.isNull()) root->addNodeToDelete(target);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBaseNode::removeReferenceTo_API(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    return removeReferenceTo(target, referenceTypeId);
}

tagEnumStatusCode QxServerBaseNode::removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    // Stands before the lock because C++ destroys locals in reverse order: the lock is freed first
    // and the twins are released after it.
    DeferredTwinRelease deferred;  // twins unregistered here go after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (target == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    // A node without any references has nothing to remove, which counts as success. If both have
    // references but none of this type from here to target, the answer is
    // BadReferenceTypeIdInvalid.
    if (m_references.empty() || target->m_references.empty()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = removeReferenceInternal(target, referenceTypeId);
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return status;
    if (m_references.empty()) root->addNodeToDelete(this);
    return root->eraseNodesToDelete();
}

// Removes what joins the two nodes, in both directions and of every type. The map with fewer
// entries is walked from end to end, and the record found there leads to the entry on the other
// side. The caller must not pass this node itself; removeReferencesTo_API returns before that.
void QxServerBaseNode::removeReferencesInternal(QxServerBaseNode* other) {
    KwCmnPointer<QxServerBaseNode> keep(other);
    const bool walkOther = other->m_references.size() < m_references.size();
    QxServerBaseNode* walked = walkOther ? other : this;
    QxServerBaseNode* opposite = walkOther ? this : other;
    for (auto it = walked->m_references.begin(); it != walked->m_references.end();) {
        // Taken before the removal, which makes the current iterator invalid. The entry erased on
        // the other side belongs to another map, so next stays good.
        auto next = std::next(it);
        NodeReference* reference = it->second.get();
        const bool connects = (reference->m_sourceNode == this && reference->m_targetNode.get() == other) ||
                              (reference->m_sourceNode == other && reference->m_targetNode.get() == this);
        if (connects) {
            // A forward entry means the walked node is the source, so the entry on the opposite
            // side is the one kept for the target, and the other way round.
            if (IsForwardKey(it->first))
                removeReferenceEntries(walked->m_references, it, opposite->m_references, reference->m_targetEntry);
            else
                removeReferenceEntries(walked->m_references, it, opposite->m_references, reference->m_sourceEntry);
        }
        it = next;
    }
    if (other->m_references.empty()) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
        if (!root.isNull()) root->addNodeToDelete(other);
    }
}

tagEnumStatusCode QxServerBaseNode::removeReferencesTo_API(QxServerBaseNode* other) {
    if (other == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    DeferredTwinRelease deferred;  // twins unregistered here go after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (other == this) return QxStatus(OpcUa_Good);
    removeReferencesInternal(other);
    KwCmnPointer<QxServerAddressSpaceRoot> root = Root();
    if (root.isNull()) return QxStatus(OpcUa_Good);
    if (m_references.empty()) root->addNodeToDelete(this);
    return root->eraseNodesToDelete();
}

// Cuts the node off from its neighbours. clear() runs it, and so the destructor does too.
// Neighbours left without references are queued for deletion, but eraseNodesToDelete is not called
// here.
void QxServerBaseNode::removeAllReferencesInternal() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_references.empty()) return;
    // Keeps the neighbours alive until the walk is over. Removing a record can drop the last
    // holder of its target, whose destructor would then change maps in the middle of this loop.
    // ReleaseIteratively lets them go at the end.
    std::vector<KwCmnPointer<QxServerBaseNode>> held;
    held.reserve(m_references.size());
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    for (auto it = m_references.begin(); it != m_references.end();) {
        auto next = std::next(it);
        KwCmnPointer<NodeReference> reference = it->second;
        const bool forward = IsForwardKey(it->first);
        QxServerBaseNode* other = forward ? reference->m_targetNode.get() : reference->m_sourceNode;
        if (other == nullptr) {
            it = next;
            continue;
        }
        held.push_back(other);
        // In both branches the source's entry is erased first and the target's second: for a
        // forward entry this node is the source, for an inverse one the neighbour is.
        if (forward)
            removeReferenceEntries(m_references, it, other->m_references, reference->m_targetEntry);
        else
            removeReferenceEntries(other->m_references, reference->m_sourceEntry, m_references, it);
        if (other->m_references.empty() && !root.isNull()) root->addNodeToDelete(other);
        it = next;
    }
    ReleaseIteratively(held);
}

// ---------------------------------------------------------------- searches

ReferenceMultimap::const_iterator QxServerBaseNode::searchStart(tagEnumBrowseDirection direction,
                                                                const NodeIdStruct* referenceTypeId,
                                                                bool includeSubtypes) const {
    // Chooses where a walk begins. For one exact type it jumps to the first entry of its key, or
    // to the end if there is none. With subtypes included no single key covers the matches, so the
    // walk starts at the front of the wanted direction and tests each entry's type.
    if (!includeSubtypes && IsGiven(referenceTypeId)) {
        // lower_bound answers the next larger key when this one is missing, so the key found is
        // compared before it is used.
        auto first = [this](const NodeIdStruct& key) {
            auto it = m_references.lower_bound(key);
            return (it != m_references.end() && it->first == key) ? it : m_references.end();
        };
        if (direction == QxBrowseDirection::Inverse) return first(QxReferenceKey(*referenceTypeId, true));
        auto it = first(QxReferenceKey(*referenceTypeId, false));
        // The forward entries of the type are taken first if there are any; commonWalk then passes
        // over the types in between until it reaches the inverse ones. Without forward entries it
        // can start at the inverse ones directly.
        if (direction == QxBrowseDirection::Both && it == m_references.end())
            it = first(QxReferenceKey(*referenceTypeId, true));
        return it;
    }
    if (direction == QxBrowseDirection::Inverse) {
        // Every inverse key sorts after every forward key: start at the first of them.
        NodeIdStruct firstInverse;
        firstInverse.m_namespaceIndex = cInverseBit;
        return m_references.lower_bound(firstInverse);
    }
    return m_references.begin();
}

// The loop behind findFirstNode, findNextNode and findNodeFrom. It goes from position to the next
// entry that fits direction, type and class mask, stores it in findData and returns Good. When
// nothing more fits it answers BadNodeIdUnknown and leaves findData as it was. It takes no lock,
// so the caller must see to it that the map does not change under it.
tagEnumStatusCode QxServerBaseNode::commonWalk(ReferenceMultimap::const_iterator position,
                                               tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                               bool includeSubtypes, unsigned int mask,
                                               ServerReferenceFindData* findData) const {
    const unsigned int dir = static_cast<unsigned int>(direction);
    if (dir > 2) return QxStatus(OpcUa_BadBrowseDirectionInvalid);
    const bool typed = IsGiven(referenceTypeId);
    // A search in both directions has two keys with other entries between them, so no single stop
    // fits and it runs to the end of the map.
    const bool keyStop = !includeSubtypes && direction != QxBrowseDirection::Both && typed;
    // The entries of one key are contiguous: a search of one exact type ends behind them.
    ReferenceMultimap::const_iterator stop = m_references.end();
    if (keyStop) stop = m_references.upper_bound(QxReferenceKey(*referenceTypeId, direction == QxBrowseDirection::Inverse));
    // Entries of one key share their type: test each key once.
    const NodeIdStruct* lastKey = nullptr;
    bool lastMatch = false;
    for (; position != stop && position != m_references.end(); ++position) {
        const NodeReference* reference = position->second.get();
        bool forward;
        if (direction == QxBrowseDirection::Forward) {
            // Another source means the inverse part of the map has been reached, and no forward
            // entry follows it.
            if (reference->m_sourceNode != this) break;
            forward = true;
        } else if (direction == QxBrowseDirection::Inverse) {
            // Passed over, not a reason to stop: findNodeFrom may be given a position that still
            // lies among the forward entries.
            if (reference->m_targetNode.get() != this) continue;
            forward = false;
        } else if (reference->m_sourceNode == this) {
            forward = true;
        } else if (reference->m_targetNode.get() == this) {
            forward = false;
        } else {
            continue;
        }
        const QxServerBaseNode* candidate = forward ? reference->m_targetNode.get() : reference->m_sourceNode;
        if (candidate != nullptr) {
            bool typeMatch = true;
            if (typed) {
                // isOfUAType may have to climb the type map under its lock. For a node with 5000
                // HasComponent entries in a row that is done once and not 5000 times.
                if (lastKey != nullptr && position->first == *lastKey) {
                    typeMatch = lastMatch;
                } else {
                    typeMatch = isOfUAType(reference->m_referenceType->getNodeId(), referenceTypeId, includeSubtypes);
                    lastKey = &position->first;
                    lastMatch = typeMatch;
                }
            }
            // Node classes are single bits: a mask of 3 accepts the classes 1 and 2, and a mask of
            // 0 accepts any class.
            if (typeMatch && (mask == 0 || (mask & candidate->getNodeClass_API()) != 0)) {
                findData->setData(direction, position, referenceTypeId, reference->m_referenceType->getNodeId(),
                                  includeSubtypes, forward, mask);
                findData->m_owner = this;
                return QxStatus(OpcUa_Good);
            }
        }
    }
    return QxStatus(OpcUa_BadNodeIdUnknown);
}

tagEnumStatusCode QxServerBaseNode::findFirstNode(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                                  bool includeSubtypes, unsigned int nodeClassMask,
                                                  ServerReferenceFindData* findData) const {
    if (findData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (static_cast<unsigned int>(direction) > 2) return QxStatus(OpcUa_BadBrowseDirectionInvalid);
    return commonWalk(searchStart(direction, referenceTypeId, includeSubtypes), direction, referenceTypeId,
                      includeSubtypes, nodeClassMask, findData);
}

tagEnumStatusCode QxServerBaseNode::findNextNode(ServerReferenceFindData* findData) const {
    if (findData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Only a search this node started can go on.
    if (findData->m_owner != this) return QxStatus(OpcUa_BadInvalidArgument);
    // The entry of the last match must still be in the map, since erasing it makes this iterator
    // invalid. A loop that removes what it finds has to start again with findFirstNode.
    ReferenceMultimap::const_iterator position = findData->getContinuationTag();
    if (position == m_references.end()) return QxStatus(OpcUa_BadNodeIdUnknown);
    ++position;
    const tagEnumStatusCode status =
        commonWalk(position, findData->getBrowseDirection(), findData->getSearchingReferenceNodeId(),
                   findData->getIncludeSubtypes(), findData->getNodeClassMask(), findData);
    return status;
}

// Like findFirstNode, but begins at a position the caller supplies. It must be an iterator of this
// node's map, and the entry at that position is itself tested.
tagEnumStatusCode QxServerBaseNode::findNodeFrom(ReferenceMultimap::const_iterator position,
                                                 tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                                 bool includeSubtypes, unsigned int nodeClassMask,
                                                 ServerReferenceFindData* findData) const {
    if (findData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (static_cast<unsigned int>(direction) > 2) return QxStatus(OpcUa_BadBrowseDirectionInvalid);
    return commonWalk(position, direction, referenceTypeId, includeSubtypes, nodeClassMask, findData);
}

// Finds the first neighbour with this browse name. A search in both directions is not supported
// and gives null, as does no match. The pointer is not counted: callers that keep the node, such
// as getVariable, hold the lifetime lock until they have counted it.
QxServerBaseNode* QxServerBaseNode::findNode(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                             bool includeSubtypes, const QualifiedNameStruct& browseName) const {
    const bool forward = direction == QxBrowseDirection::Forward;
    if (!forward && direction != QxBrowseDirection::Inverse) return nullptr;
    // Runs before the first iterator is taken from the map, and only for a forward search.
    if (forward) QxBuildDeferredMembers(this);
    const bool typed = IsGiven(referenceTypeId);
    ReferenceMultimap::const_iterator stop = m_references.end();
    if (!includeSubtypes && typed) stop = m_references.upper_bound(QxReferenceKey(*referenceTypeId, !forward));
    for (auto position = searchStart(direction, referenceTypeId, includeSubtypes);
         position != stop && position != m_references.end(); ++position) {
        const NodeReference* reference = position->second.get();
        QxServerBaseNode* candidate;
        if (forward) {
            if (reference->m_sourceNode != this) break;
            candidate = reference->m_targetNode.get();
        } else {
            if (reference->m_targetNode.get() != this) continue;
            candidate = reference->m_sourceNode;
        }
        // The name is compared before the type because it is the cheaper test: isOfUAType may take
        // the map lock and climb the hierarchy.
        if (candidate == nullptr || !SameName(candidate->m_browseName, browseName)) continue;
        if (!typed || isOfUAType(reference->m_referenceType->getNodeId(), referenceTypeId, includeSubtypes))
            return candidate;
    }
    return nullptr;
}

// Collects the neighbours with this name. Forward, an empty name matches any node and each node is
// given once. Inverse, the list holds at most the first match, and an empty name fits only a node
// without a name.
std::vector<KwCmnPointer<QxServerBaseNode>> QxServerBaseNode::findNodes(tagEnumBrowseDirection direction,
                                                                        const NodeIdStruct* referenceTypeId,
                                                                        bool includeSubtypes,
                                                                        const QualifiedNameStruct& browseName) const {
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    const bool forward = direction == QxBrowseDirection::Forward;
    if (!forward && direction != QxBrowseDirection::Inverse) return nodes;
    if (forward) QxBuildDeferredMembers(this);
    const bool typed = IsGiven(referenceTypeId);
    const bool anyName = !HasNameText(browseName);
    std::unordered_set<const QxServerBaseNode*> seen;
    for (auto position = searchStart(direction, referenceTypeId, includeSubtypes); position != m_references.end();
         ++position) {
        const NodeReference* reference = position->second.get();
        QxServerBaseNode* candidate;
        if (forward) {
            if (reference->m_sourceNode != this) break;
            candidate = reference->m_targetNode.get();
        } else {
            if (reference->m_targetNode.get() != this) continue;
            candidate = reference->m_sourceNode;
        }
        if (candidate == nullptr) continue;
        const bool nameMatch = forward ? (anyName || SameName(candidate->m_browseName, browseName))
                                       : SameName(candidate->m_browseName, browseName);
        if (!nameMatch) continue;
        if (typed && !isOfUAType(reference->m_referenceType->getNodeId(), referenceTypeId, includeSubtypes)) continue;
        if (!forward) {
            nodes.push_back(candidate);
            break;
        }
        // Two references of different types can lead to the same node; insert reports whether it
        // is new, so the second one adds nothing.
        if (seen.insert(candidate).second) nodes.push_back(candidate);
    }
    return nodes;
}

// Hands the result of findNodes to the caller as a plain array. The array comes from
// QxAllocateMemory, and each node in it carries one count for the caller to release. Finding
// nothing is Good, with a null array and a count of 0. Both outputs are reset before anything
// after the argument check can fail.
tagEnumStatusCode QxServerBaseNode::findNode_API(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                                 bool includeSubtypes, const QualifiedNameStruct* browseName,
                                                 void*** nodes, unsigned long* count) const {
    if ((direction != QxBrowseDirection::Forward && direction != QxBrowseDirection::Inverse) ||
        referenceTypeId == nullptr || browseName == nullptr || nodes == nullptr || count == nullptr)
        return QxStatus(OpcUa_BadInvalidArgument);
    *nodes = nullptr;
    *count = 0;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const std::vector<KwCmnPointer<QxServerBaseNode>> found =
        findNodes(direction, referenceTypeId, includeSubtypes, *browseName);
    if (found.empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(found.size() * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < found.size(); ++i) {
        // The counts held by the vector end with this call, so each node gets one more for the
        // caller while the lock is still held.
        found[i]->addRef();
        array[i] = found[i].get();
    }
    *nodes = array;
    *count = found.size();
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- browse paths

QxServerBaseNode* QxServerBaseNode::simpleTranslateBrowsePath(const QualifiedNameStruct* names,
                                                              unsigned int count) const {
    QxServerBaseNode* current = const_cast<QxServerBaseNode*>(this);
    if (count == 0) return current;
    if (names == nullptr) return nullptr;
    const NodeIdStruct& hierarchical = IdOf(QxIds::HierarchicalReferences);
    // Each step takes the first child with the name and does not come back to try another. If two
    // children share a name and only the second has the next one below it, the answer is null.
    for (unsigned int i = 0; i < count && current != nullptr; ++i)
        current = current->findNode(QxBrowseDirection::Forward, &hierarchical, true, names[i]);
    return current;
}

QxServerBaseNode* QxServerBaseNode::simpleTranslateBrowsePath(const QualifiedNameStruct** names,
                                                              unsigned int count) const {
    // Unlike the overload above, a count of 0 gives null here and not the node itself.
    if (names == nullptr || count == 0) return nullptr;
    QxServerBaseNode* current = const_cast<QxServerBaseNode*>(this);
    const NodeIdStruct& hierarchical = IdOf(QxIds::HierarchicalReferences);
    for (unsigned int i = 0; i < count && current != nullptr; ++i) {
        if (names[i] == nullptr) return nullptr;
        current = current->findNode(QxBrowseDirection::Forward, &hierarchical, true, *names[i]);
    }
    return current;
}

// Splits the text at '/' and follows the names forward. "Motor/Speed" gives two names, looked up
// one below the other. One '/' at the end is accepted, because the loop stops when it reaches the
// end of the text. An empty name, or something other than '/' after a name, gives null.
QxServerBaseNode* QxServerBaseNode::simpleTranslateBrowsePath(const std::string& path) const {
    // The empty path names the node itself.
    if (path.empty()) return const_cast<QxServerBaseNode*>(this);
    // Names are read from a zero-terminated copy: an embedded zero ends the path there.
    const char* text = path.c_str();
    const size_t length = strlen(text);
    // The string was not empty but starts with a zero byte. That is no valid path, so it does not
    // name the node itself.
    if (length == 0) return nullptr;
    std::vector<QualifiedNameStruct> names;
    unsigned int position = 0;
    for (;;) {
        QualifiedNameStruct name;
        const tagEnumStatusCode status = QualifiedNameStruct::parse(text, false, name, position);
        if (QxStatusIsBad(status) || !HasNameText(name)) return nullptr;
        names.push_back(name);
        if (static_cast<unsigned int>(status) != OpcUa_GoodMoreData || position >= length) break;
        if (text[position] != '/') return nullptr;
        ++position;
        if (position >= length) break;
    }
    return simpleTranslateBrowsePath(names.data(), static_cast<unsigned int>(names.size()));
}

// Reads an attribute of the node at the end of a path. A path that leads nowhere clears the value
// and answers the plain Bad code. The status inside the data value is not handed on; the caller
// gets the value and the status of the call.
tagEnumStatusCode QxServerBaseNode::getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                                      tagEnumAttributeId attributeId, ValueStruct* value) const {
    QxServerBaseNode* node = simpleTranslateBrowsePath(names, count);
    if (node == nullptr) {
        if (value != nullptr) value->clear();
        return QxStatus(0x80000000u);
    }
    KwCmnPointer<QxServerBaseNode> trunkHolder;
    // A condition that has a trunk answers with the trunk's NodeId in place of its own. Other
    // attributes are read from the node that was found.
    if (attributeId == QxAttributeId::NodeId && node->isOfType(ApiClassType_ServerCondition)) {
        QxServerCondition* trunk = nullptr;
        if (!QxStatusIsBad(static_cast<QxServerCondition*>(node)->getTrunk_API(&trunk)) && trunk != nullptr) {
            // getTrunk_API hands over a count. The holder takes one of its own first, and only
            // then does that count go back, so the trunk cannot vanish before it is read.
            trunkHolder = trunk;
            trunk->release();
            node = trunk;
        }
    }
    DataValueStruct dataValue;
    const tagEnumStatusCode status = node->getAttribute_API(attributeId, &dataValue);
    if (value != nullptr) value->set(dataValue.m_value, false);
    return status;
}

// Takes one step of a relative path and appends the nodes reached to the list. An element without
// a name matches any node. No match is still Good with nothing appended. A node reached over two
// references appears twice here; ExpandStep removes the repeats.
tagEnumStatusCode QxServerBaseNode::translateBrowsePathElement(const RelativePathElementStruct& element,
                                                               std::list<KwCmnPointer<QxServerBaseNode>>& nodes) const {
    const tagEnumBrowseDirection direction =
        element.m_isInverse != 0 ? QxBrowseDirection::Inverse : QxBrowseDirection::Forward;
    if (element.m_isInverse == 0) QxBuildDeferredMembers(this);
    const bool anyName = !HasNameText(element.m_targetName);
    ServerReferenceFindData findData;
    tagEnumStatusCode status = findFirstNode(direction, &element.m_referenceTypeId, element.m_includeSubtypes != 0,
                                             0, &findData);
    while (!QxStatusIsBad(status)) {
        QxServerBaseNode* node = findData.getTargetNode();
        if (node != nullptr && (anyName || SameName(node->m_browseName, element.m_targetName))) nodes.push_back(node);
        status = findNextNode(&findData);
    }
    return QxStatus(OpcUa_Good);
}

namespace {

// Fills a description of a node reached by a path.
tagEnumStatusCode Describe(ReferenceDescriptionStruct& description, QxServerBaseNode* node,
                           const NodeIdStruct* referenceTypeId, bool isForward) {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Null when an empty path makes a node describe itself: no reference was followed, so there is
    // no type to name.
    if (referenceTypeId != nullptr) status = description.m_referenceTypeId.set(*referenceTypeId);
    description.m_isForward = isForward ? 1 : 0;
    if (!QxStatusIsBad(status)) status = description.m_nodeId.set(node->getNodeId());
    if (!QxStatusIsBad(status)) status = description.m_browseName.set(node->getBrowseName());
    if (!QxStatusIsBad(status)) status = description.m_displayName.set(*node->getDisplayNameHandle_API(), false);
    description.m_nodeClass = node->getNodeClass_API();
    const unsigned int nodeClass = node->getNodeClass_API();
    const NodeIdStruct* type = node->getTypeAddress();
    // Only objects and variables have a type definition; for the other classes the field stays
    // empty even if a type address exists.
    if (!QxStatusIsBad(status) && type != nullptr &&
        (nodeClass == QxNodeClass::Object || nodeClass == QxNodeClass::Variable))
        status = description.m_typeDefinition.set(*type);
    return status;
}

}  // namespace

tagEnumStatusCode QxServerBaseNode::translateBrowsePathElement(const RelativePathElementStruct& element,
                                                               std::list<ReferenceDescriptionStruct>& descriptions,
                                                               size_t limit) const {
    const tagEnumBrowseDirection direction =
        element.m_isInverse != 0 ? QxBrowseDirection::Inverse : QxBrowseDirection::Forward;
    if (element.m_isInverse == 0) QxBuildDeferredMembers(this);
    const bool anyName = !HasNameText(element.m_targetName);
    ServerReferenceFindData findData;
    tagEnumStatusCode status = findFirstNode(direction, &element.m_referenceTypeId, element.m_includeSubtypes != 0,
                                             0, &findData);
    // The limit is for the whole list, which may already hold what other nodes of the same step
    // added. With a limit of 10 and 8 entries present, this node adds at most 2.
    while (!QxStatusIsBad(status) && descriptions.size() < limit) {
        QxServerBaseNode* node = findData.getTargetNode();
        if (node != nullptr && (anyName || SameName(node->m_browseName, element.m_targetName))) {
            descriptions.emplace_back();
            const tagEnumStatusCode described = Describe(descriptions.back(), node,
                                                         &findData.getWorkingReferenceNodeId(), findData.getIsForward());
            if (QxStatusIsBad(described)) return described;
        }
        status = findNextNode(&findData);
    }
    return QxStatus(OpcUa_Good);
}

namespace {

// Holds for the whole process and is atomic, so it can be changed while paths are being followed.
// setMaxPathMatches refuses 0, with which every step that finds a node would fail.
std::atomic<unsigned int> s_maxPathMatches{QxServerBaseNode::cDefaultMaxPathMatches};

/* The nodes one element reaches from each node of current, each once (first
 * seen kept), so that forward and inverse steps in turn cannot multiply the
 * set; more than maximum of them: BadTooManyMatches, found as soon as the
 * set passes it, so that a step costs no more than the limit allows. No
 * record here: a query follows its paths once per candidate and writes one
 * record for the pass. */
tagEnumStatusCode ExpandStep(const std::list<KwCmnPointer<QxServerBaseNode>>& current,
                             const RelativePathElementStruct& element, unsigned int maximum,
                             std::list<KwCmnPointer<QxServerBaseNode>>& next) {
    std::unordered_set<const QxServerBaseNode*> seen;
    for (const auto& node : current) {
        std::list<KwCmnPointer<QxServerBaseNode>> step;
        node->translateBrowsePathElement(element, step);
        for (const auto& found : step) {
            if (!seen.insert(found.get()).second) continue;
            next.push_back(found);
            // Exactly the maximum is still allowed: with a maximum of 2 the third different node
            // makes the size 3 and ends the step. Repeats were passed over above and do not count.
            if (next.size() > maximum) return QxStatus(OpcUa_BadTooManyMatches);
        }
    }
    return QxStatus(OpcUa_Good);
}

}  // namespace

unsigned int QxServerBaseNode::getMaxPathMatches() { return s_maxPathMatches.load(); }

tagEnumStatusCode QxServerBaseNode::setMaxPathMatches(unsigned int maximum) {
    if (maximum == 0) return QxStatus(OpcUa_BadInvalidArgument);
    s_maxPathMatches.store(maximum);
    return QxStatus(OpcUa_Good);
}

/* Expands the current node list over elements [0, last) (see ExpandStep);
 * a set that becomes empty ends the walk, since no later element can reach
 * anything from it. */
template <class Output>
tagEnumStatusCode QxServerBaseNode::translateBrowsePathOut(const RelativePathStruct& path, Output& output) const {
    // Needs a path with at least one element, since count - 1 below would wrap round at 0. Both
    // translateBrowsePath overloads answer the empty path themselves before they come here.
    const unsigned int count = path.m_elements != nullptr ? path.m_noOfElements : 0;
    const unsigned int maximum = getMaxPathMatches();
    std::list<KwCmnPointer<QxServerBaseNode>> current;
    current.push_back(const_cast<QxServerBaseNode*>(this));
    // Stops before the last element, which goes to output because the callers want different
    // results from it. Of three elements, 0 and 1 are expanded here and 2 is left for output.
    for (unsigned int i = 0; i + 1 < count; ++i) {
        const RelativePathElementStruct& element = path.m_elements[i];
        // Only the last element may come without a name and so match every node. In an earlier
        // place it is refused before the step is taken.
        if (!HasNameText(element.m_targetName)) return QxStatus(OpcUa_BadBrowseNameInvalid);
        std::list<KwCmnPointer<QxServerBaseNode>> next;
        const tagEnumStatusCode expanded = ExpandStep(current, element, maximum, next);
        if (QxStatusIsBad(expanded)) return expanded;
        if (next.empty()) return QxStatus(OpcUa_Good);
        current.swap(next);
    }
    return output(current, path.m_elements[count - 1]);
}

// Delivers the nodes themselves. An empty path appends this node to targets. Otherwise the last
// step replaces the content of targets, and only if it did not fail; after an error, or when an
// earlier step reaches nothing, targets stays as it was passed in.
tagEnumStatusCode QxServerBaseNode::translateBrowsePath(const RelativePathStruct& path,
                                                        std::list<KwCmnPointer<QxServerBaseNode>>& targets) const {
    if (path.m_noOfElements == 0 || path.m_elements == nullptr) {
        targets.push_back(const_cast<QxServerBaseNode*>(this));
        return QxStatus(OpcUa_Good);
    }
    const unsigned int maximum = getMaxPathMatches();
    auto last = [&targets, maximum](const std::list<KwCmnPointer<QxServerBaseNode>>& current,
                                    const RelativePathElementStruct& element) {
        std::list<KwCmnPointer<QxServerBaseNode>> result;
        const tagEnumStatusCode expanded = ExpandStep(current, element, maximum, result);
        if (QxStatusIsBad(expanded)) return expanded;
        targets.swap(result);
        return QxStatus(OpcUa_Good);
    };
    return translateBrowsePathOut(path, last);
}

// Delivers descriptions in an array the caller has to release. Nothing found gives the status of
// the walk with a null array and a count of 0. The last step stops quietly at the limit, whereas
// too many nodes in an earlier step make the whole call fail with BadTooManyMatches.
tagEnumStatusCode QxServerBaseNode::translateBrowsePath(const RelativePathStruct& path,
                                                        ReferenceDescriptionStruct** targets,
                                                        unsigned int* count, unsigned int maxReferences) const {
    if (targets == nullptr || count == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *targets = nullptr;
    *count = 0;
    // As for a Browse: the smaller of the client's and the application's, then a bound of our own.
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    maxReferences = QxServerBrowseTransaction::effectiveMaximum(
        maxReferences, application.isNull() ? 0 : application->getMaxReferencesToReturn_API());
    if (maxReferences == 0) maxReferences = getMaxPathMatches();
    const size_t limit = maxReferences;
    std::list<ReferenceDescriptionStruct> descriptions;
    tagEnumStatusCode status;
    if (path.m_noOfElements == 0 || path.m_elements == nullptr) {
        descriptions.emplace_back();
        status = Describe(descriptions.back(), const_cast<QxServerBaseNode*>(this), nullptr, true);
        descriptions.back().m_isForward = 0;
    } else {
        auto last = [&descriptions, limit](const std::list<KwCmnPointer<QxServerBaseNode>>& current,
                                           const RelativePathElementStruct& element) {
            for (const auto& node : current) {
                if (descriptions.size() >= limit) break;
                const tagEnumStatusCode stepStatus = node->translateBrowsePathElement(element, descriptions, limit);
                if (QxStatusIsBad(stepStatus)) return stepStatus;
            }
            return QxStatus(OpcUa_Good);
        };
        status = translateBrowsePathOut(path, last);
    }
    if (QxStatusIsBad(status) || descriptions.empty()) return status;
    ReferenceDescriptionStruct* array = RecordArray::New<ReferenceDescriptionStruct>(descriptions.size());
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int filled = 0;
    for (const auto& description : descriptions) {
        const tagEnumStatusCode copied = array[filled].set(description);
        // Counted before the status is looked at, so that a record whose copy failed halfway is
        // released along with the ones before it.
        ++filled;
        if (QxStatusIsBad(copied)) {
            RecordArray::Delete(array, filled);
            return copied;
        }
    }
    *targets = array;
    *count = filled;
    return QxStatus(OpcUa_Good);
}

QxServerReferenceIterator* QxServerBaseNode::getReferenceIterator_API(tagEnumBrowseDirection direction,
                                                                      NodeIdStruct* referenceTypeId,
                                                                      bool includeSubtypes, unsigned int nodeClassMask,
                                                                      unsigned int resultMask, unsigned int slice) {
    return QxServerReferenceIterator::make(*this, direction, referenceTypeId, includeSubtypes, nodeClassMask,
                                           resultMask, slice);
}

// Gives the first node that holds this one through HasComponent or a subtype of it, or null with a
// log entry. The pointer is not counted and no lock is taken here, so the caller must keep the
// graph steady. findPropertyParent does the same for HasProperty.
QxServerBaseNode* QxServerBaseNode::findComponentParent() {
    ServerReferenceFindData findData;
    const tagEnumStatusCode status =
        findFirstNode(QxBrowseDirection::Inverse, &IdOf(QxIds::HasComponent), true, 0, &findData);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to browse for component parent: " << QxGetEnumStatusCodeString(status));
        return nullptr;
    }
    return findData.getTargetNode();
}

QxServerBaseNode* QxServerBaseNode::findPropertyParent() {
    ServerReferenceFindData findData;
    const tagEnumStatusCode status =
        findFirstNode(QxBrowseDirection::Inverse, &IdOf(QxIds::HasProperty), true, 0, &findData);
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to browse for property parent." << QxGetEnumStatusCodeString(status));
        return nullptr;
    }
    return findData.getTargetNode();
}

// ---------------------------------------------------------------- child getters

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::childOfClass(QxServerBaseNode* node, unsigned int nodeClass) const {
    // Turns the plain pointer of a path search into a counted one. The getters call it while they
    // still hold the lifetime lock, so the node cannot go away between being found and being
    // counted. A node of another class looks to the caller like one that was not found.
    if (node == nullptr || node->getNodeClass_API() != nodeClass) return KwCmnPointer<QxServerBaseNode>();
    return KwCmnPointer<QxServerBaseNode>(node);
}

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::getVariable(const std::string& path) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return childOfClass(simpleTranslateBrowsePath(path), QxNodeClass::Variable);
}

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::getMethod(const std::string& path) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return childOfClass(simpleTranslateBrowsePath(path), QxNodeClass::Method);
}

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::getObject(const std::string& path) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return childOfClass(simpleTranslateBrowsePath(path), QxNodeClass::Object);
}

KwCmnPointer<QxServerBaseNode> QxServerBaseNode::getVariable(const QualifiedNameStruct* name) const {
    if (name == nullptr) return KwCmnPointer<QxServerBaseNode>();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return childOfClass(simpleTranslateBrowsePath(name, 1), QxNodeClass::Variable);
}

namespace {
// dynamic_cast gives null for a null pointer as well, so a path that led nowhere and a node of
// another class both end in BadInvalidState.
tagEnumStatusCode ReadVariable(const KwCmnPointer<QxServerBaseNode>& node, DataValueStruct& out) {
    const QxServerVariable* variable = dynamic_cast<const QxServerVariable*>(node.get());
    if (variable == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return variable->getValue(&out);
}

tagEnumStatusCode WriteVariable(const KwCmnPointer<QxServerBaseNode>& node, const DataValueStruct& value) {
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(node.get());
    if (variable == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return variable->setDataValue_API(&value);
}
}  // namespace

// The lock of getVariable is free again when the value is read. The counted pointer it returned
// keeps the variable alive until ReadVariable is done.
tagEnumStatusCode QxServerBaseNode::getVariableValue(const std::string& path, DataValueStruct& out) const {
    return ReadVariable(getVariable(path), out);
}

tagEnumStatusCode QxServerBaseNode::getVariableValue(const QualifiedNameStruct* name, DataValueStruct& out) const {
    return ReadVariable(getVariable(name), out);
}

tagEnumStatusCode QxServerBaseNode::setVariableValue(const std::string& path, const DataValueStruct& value) {
    return WriteVariable(getVariable(path), value);
}

tagEnumStatusCode QxServerBaseNode::setVariableValue(const QualifiedNameStruct* name, const DataValueStruct& value) {
    return WriteVariable(getVariable(name), value);
}

tagEnumStatusCode QxServerBaseNode::setPropertyValue_API(const char* path, const DataValueStruct* value) {
    if (path == nullptr || value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return setVariableValue(std::string(path), *value);
}

tagEnumStatusCode QxServerBaseNode::setPropertyValue_API(const QualifiedNameStruct* name,
                                                         const DataValueStruct* value) {
    if (name == nullptr || value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const KwCmnPointer<QxServerBaseNode> node = getVariable(name);
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(node.get());
    // Here a missing variable is a BadInvalidArgument; setVariableValue, and with it the overload
    // that takes a path, answers BadInvalidState.
    if (variable == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return variable->setDataValue_API(value);
}

namespace {
// Adds the count that goes to the caller of an _API getter, who has to release it. The counted
// pointer passed in gives back only its own.
QxServerBaseNode* Handed(const KwCmnPointer<QxServerBaseNode>& node) {
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}
// A null path becomes the empty path, which names the node itself. getObject_API with a null path
// on an object therefore answers that object, and getMethod_API on the same node answers null.
const char* Text(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

QxServerBaseNode* QxServerBaseNode::getVariable_API(const char* path) { return Handed(getVariable(std::string(Text(path)))); }
QxServerBaseNode* QxServerBaseNode::getMethod_API(const char* path) { return Handed(getMethod(std::string(Text(path)))); }
QxServerBaseNode* QxServerBaseNode::getObject_API(const char* path) { return Handed(getObject(std::string(Text(path)))); }
QxServerBaseNode* QxServerBaseNode::getQualifiedVariable_API(const QualifiedNameStruct* name) {
    return Handed(getVariable(name));
}

QxServerBaseNode* QxServerBaseNode::getObject_API(const QualifiedNameStruct** names, unsigned int count) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return Handed(childOfClass(simpleTranslateBrowsePath(names, count), QxNodeClass::Object));
}

QxServerBaseNode* QxServerBaseNode::getMethod_API(const QualifiedNameStruct** names, unsigned int count) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return Handed(childOfClass(simpleTranslateBrowsePath(names, count), QxNodeClass::Method));
}

QxServerBaseNode* QxServerBaseNode::getVariable_API(const QualifiedNameStruct** names, unsigned int count) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return Handed(childOfClass(simpleTranslateBrowsePath(names, count), QxNodeClass::Variable));
}

// ---------------------------------------------------------------- type hierarchy

namespace {

// The parent walk; the caller holds the map lock. Bounded by the map's size.
bool SubtypeOfNoLock(const NodeIdStruct& subtype, const NodeIdStruct& supertype) {
    // The search starts at the parent, so a type is not a subtype of itself; isOfUAType tests for
    // equality separately.
    if (g_TypesDependencyMap == nullptr) return false;
    const NodeIdStruct* current = &subtype;
    // From HasComponent to HierarchicalReferences the standard types take three lookups:
    // Aggregates, HasChild, HierarchicalReferences. A chain cannot have more links than the map
    // has entries, so the walk ends even if the entries formed a loop.
    for (size_t steps = 0; steps <= g_TypesDependencyMap->size(); ++steps) {
        const auto it = g_TypesDependencyMap->find(current);
        if (it == g_TypesDependencyMap->end()) return false;
        current = it->second;
        if (*current == supertype) return true;
    }
    return false;
}

}  // namespace

// Stores the addresses of both ids, so they must belong to something that outlives the entry, such
// as the m_nodeId of the type nodes, and not be temporaries. Registering the same pair again is
// Good. A second, different parent or a pair that would close a loop is refused with
// BadReferenceNotAllowed.
tagEnumStatusCode QxServerBaseNode::registerChildParentTypeRel(const NodeIdStruct& child, const NodeIdStruct& parent) {
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap == nullptr) return QxStatus(OpcUa_BadInternalError);
    const auto it = g_TypesDependencyMap->find(&child);
    if (it == g_TypesDependencyMap->end()) {
        // A parent that derives from the child would make the hierarchy a loop.
        if (!(child == parent) && !SubtypeOfNoLock(parent, child)) {
            g_TypesDependencyMap->insert(std::make_pair(&child, &parent));
            return QxStatus(OpcUa_Good);
        }
    } else if (*it->second == parent) {
        return QxStatus(OpcUa_Good);
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
              "Could not add the type to the type dependecy map");
    return QxStatus(OpcUa_BadReferenceNotAllowed);
}

tagEnumStatusCode QxServerBaseNode::unregisterChildParentTypeRel(const NodeIdStruct& child,
                                                                 const NodeIdStruct& parent) {
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap != nullptr) {
        const auto it = g_TypesDependencyMap->find(&child);
        // The parent must match too, so a request that names another supertype leaves the existing
        // entry alone.
        if (it != g_TypesDependencyMap->end() && *it->second == parent) {
            g_TypesDependencyMap->erase(it);
            return QxStatus(OpcUa_Good);
        }
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
              "Failed to remove a type dependency, the dependency to remove did not exist");
    return QxStatus(OpcUa_BadNotFound);
}

void QxServerBaseNode::removeTypeDependencies() { takeTypeDependencies(); }

bool QxServerBaseNode::isSubtypeOf(const NodeIdStruct& subtype, const NodeIdStruct& supertype) {
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    return SubtypeOfNoLock(subtype, supertype);
}

// Without a type to compare with, everything matches; that is how the searches treat a missing
// filter. Equality is tested before the map, so an exact match needs neither its lock nor a walk.
bool QxServerBaseNode::isOfUAType(const NodeIdStruct& typeId, const NodeIdStruct* otherTypeId, bool includeSubtypes) {
    if (!IsGiven(otherTypeId)) return true;
    if (typeId == *otherTypeId) return true;
    return includeSubtypes && isSubtypeOf(typeId, *otherTypeId);
}

bool QxServerBaseNode::isOfUAType(const NodeIdStruct* otherTypeId, bool includeSubtypes) const {
    // An instance answers false even when no type was given, since the question is only meant for
    // type nodes.
    if (!QxNodeClass::isType(getNodeClass_API())) return false;
    return isOfUAType(m_nodeId, otherTypeId, includeSubtypes);
}

// Follows the node's HasTypeDefinition and compares the type found there. The answer is false
// unless there is exactly one such reference: with none the type is unknown, and with two it would
// depend on their order.
bool QxServerBaseNode::isInstanceOfUaType(const NodeIdStruct* typeId, bool includeSubtypes) const {
    ServerReferenceFindData findData;
    if (QxStatusIsBad(
            findFirstNode(QxBrowseDirection::Forward, &IdOf(QxIds::HasTypeDefinition), true, 0, &findData))) {
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "Found a node that is not linked with an EnumReferenceTypeId_HasTypeDefinition to its type Node.");
        return false;
    }
    // Read before findNextNode, which overwrites findData when it finds a second reference.
    const QxServerBaseNode* type = findData.getTargetNode();
    if (!QxStatusIsBad(findNextNode(&findData))) {
        NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
                  "Found a node having two EnumReferenceTypeId_HasTypeDefinition references.");
        return false;
    }
    return type != nullptr && type->isOfUAType(typeId, includeSubtypes);
}

bool QxServerBaseNode::isInstanceOfUaType_API(NodeIdStruct* typeId, bool includeSubtypes) {
    // For these three condition types the class of the object has to fit first. A node that has
    // the type definition but is not an object of the matching server class answers false.
    if (IsNumeric0(typeId, QxIds::ConditionType) && !isOfType(ApiClassType_ServerCondition)) return false;
    if (IsNumeric0(typeId, QxIds::AcknowledgeableConditionType) && !isOfType(ApiClassType_ServerAcknowledgeableCondition))
        return false;
    if (IsNumeric0(typeId, QxIds::AlarmConditionType) && !isOfType(ApiClassType_ServerAlarmCondition)) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return isInstanceOfUaType(typeId, includeSubtypes);
}

// Collects the ids of this type and of all types below it. ids also serves as the list of what was
// visited: meeting an id twice means the hierarchy has a loop or a type with two supertypes. Then
// ids is emptied and the answer is BadInvalidState. If it holds this type's id from the start, it
// is returned unchanged.
tagEnumStatusCode QxServerBaseNode::getAllTypeIdsOfBranch(std::set<NodeIdStruct, NodeIdStruct_less>& ids) {
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock map(m_typeDependencyMapSync);
    if (ids.count(m_nodeId) != 0) return QxStatus(OpcUa_BadInvalidState);
    const NodeIdStruct& hasSubtype = IdOf(QxIds::HasSubtype);
    // Depth first, in multimap order, without recursion: a deep hierarchy cannot exhaust the stack.
    std::vector<QxServerBaseNode*> pending(1, this);
    while (!pending.empty()) {
        QxServerBaseNode* node = pending.back();
        pending.pop_back();
        if (!QxNodeClass::isType(node->getNodeClass_API()) || ids.count(node->m_nodeId) != 0) {
            ids.clear();
            return QxStatus(OpcUa_BadInvalidState);
        }
        ids.insert(node->m_nodeId);
        // The plain id serves as the forward key, as its namespace index is 0 and the inverse bit
        // is not set. Only HasSubtype itself is followed, not types derived from it.
        const auto range = node->m_references.equal_range(hasSubtype);
        std::vector<QxServerBaseNode*> children;
        for (auto it = range.first; it != range.second; ++it) {
            QxServerBaseNode* child = it->second->m_targetNode.get();
            if (child == nullptr) {
                ids.clear();
                return QxStatus(OpcUa_BadInternalError);
            }
            children.push_back(child);
        }
        // Pushed in reverse because the work is taken from the back: children 1, 2, 3 go in as 3,
        // 2, 1, so 1 comes out first and its whole branch is done before 2.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return QxStatus(OpcUa_Good);
}

// True if no node has its HasTypeDefinition on this type or on a type below it; visited then holds
// the whole branch. An instance, a node that is no type or one met twice ends the walk with false
// and an empty set, so a caller cannot take part of a branch for all of it.
bool QxServerBaseNode::isTypeBranchWithoutInstances(std::set<QxServerBaseNode*>& visited) {
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock map(m_typeDependencyMapSync);
    const NodeIdStruct& hasSubtype = IdOf(QxIds::HasSubtype);
    // An instance points to its type, so at the type the reference is filed under the inverse key.
    // Counting that key answers the question without a walk through the references.
    const NodeIdStruct instanceKey = QxReferenceKey(IdOf(QxIds::HasTypeDefinition), true);
    std::vector<QxServerBaseNode*> pending(1, this);
    while (!pending.empty()) {
        QxServerBaseNode* node = pending.back();
        pending.pop_back();
        if (visited.count(node) != 0 || !QxNodeClass::isType(node->getNodeClass_API()) ||
            node->m_references.count(instanceKey) != 0) {
            visited.clear();
            return false;
        }
        visited.insert(node);
        const auto range = node->m_references.equal_range(hasSubtype);
        std::vector<QxServerBaseNode*> children;
        for (auto it = range.first; it != range.second; ++it)
            if (!it->second->m_targetNode.isNull()) children.push_back(it->second->m_targetNode.get());
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

// ---------------------------------------------------------------- monitored items

tagEnumStatusCode QxServerBaseNode::registerDataChangeMonitoredItem(QxServerMonitoredItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // A second entry would break the links of the list the item is in.
    if (item->m_listNode != nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    linkMonitoredItem(item, m_firstDataChangeItem, m_lastDataChangeItem, m_dataChangeItemCount);
    // Counted after the item is linked, and taken back before it is unlinked, so the item knows
    // its node through m_listNode in both calls.
    item->countMonitoringDemand(true);
    return QxStatus(OpcUa_Good);
}

// Appends the item to the list described by first, last and count. The list holds one count on the
// item, which unlinkMonitoredItem gives back. Whether the item is already in a list is not tested
// here, so the caller has to do that, as registerDataChangeMonitoredItem does.
void QxServerBaseNode::linkMonitoredItem(QxServerMonitoredItem* item, QxServerMonitoredItem*& first,
                                         QxServerMonitoredItem*& last, unsigned long long& count) {
    item->addRef();
    item->m_listNode = this;
    item->m_nextItem = nullptr;
    item->m_previousItem = last;
    if (last != nullptr)
        last->m_nextItem = item;
    else
        first = item;
    last = item;
    ++count;
}

// Made on first use, so that nodes without monitoring demand carry only an empty pointer. It
// answers null when memory runs out, which callers must test for.
QxServerBaseNode::MonitoringDemandTable* QxServerBaseNode::monitoringDemandForUpdate() {
    if (!m_monitoringDemand) m_monitoringDemand.reset(new (std::nothrow) MonitoringDemandTable());
    return m_monitoringDemand.get();
}

// Gives the table back once its last entry is gone; the next update makes a new one.
void QxServerBaseNode::dropEmptyMonitoringDemand() {
    if (m_monitoringDemand && m_monitoringDemand->empty()) m_monitoringDemand.reset();
}

// Closes the gap between the neighbours, or moves the ends of the list when the item was first or
// last. The item must be in exactly this list: otherwise the ends and the count of the wrong list
// would change.
void QxServerBaseNode::unlinkMonitoredItem(QxServerMonitoredItem* item, QxServerMonitoredItem*& first,
                                           QxServerMonitoredItem*& last, unsigned long long& count) {
    if (item->m_previousItem != nullptr)
        item->m_previousItem->m_nextItem = item->m_nextItem;
    else
        first = item->m_nextItem;
    if (item->m_nextItem != nullptr)
        item->m_nextItem->m_previousItem = item->m_previousItem;
    else
        last = item->m_previousItem;
    item->m_nextItem = nullptr;
    item->m_previousItem = nullptr;
    item->m_listNode = nullptr;
    --count;
    // May destroy the item: nothing of it is touched afterwards.
    item->release();
}

tagEnumStatusCode QxServerBaseNode::unregisterDataChangeMonitoredItem(QxServerMonitoredItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Refuses an item that is in no list or in that of another node, before anything about it is
    // changed.
    if (item->m_listNode != this) return QxStatus(OpcUa_BadInvalidArgument);
    item->countMonitoringDemand(false);
    unlinkMonitoredItem(item, m_firstDataChangeItem, m_lastDataChangeItem, m_dataChangeItemCount);
    return QxStatus(OpcUa_Good);
}

void QxServerBaseNode::dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value) {
    // Held during the calls to the items, so no other thread can change the list meanwhile. An
    // item may still take itself off in its call, because the same thread can enter this lock
    // again.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The items that keep this value share one copy of it (a lone item copies it as before).
    QxSharedSampleScope shared(value, m_dataChangeItemCount > 1);
    for (QxServerMonitoredItem* item = m_firstDataChangeItem; item != nullptr;) {
        /* An item told of the change may take itself or its successor off the
         * list: both are held, and the walk goes on from whichever is still here. */
        KwCmnPointer<QxServerMonitoredItem> hold(item);
        KwCmnPointer<QxServerMonitoredItem> next(item->m_nextItem);
        item->dataChanged(attributeId, value, true);
        // If the current item is still here, its present successor is used, which also covers a
        // successor that just left. If the current item took itself off, its links are empty, and
        // the walk goes on with the one held before the call. If both are gone, the walk ends.
        if (item->m_listNode == this)
            item = item->m_nextItem;
        else
            item = !next.isNull() && next->m_listNode == this ? next.get() : nullptr;
    }
}

void QxServerBaseNode::releaseDataChangeMonitoredItems() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Without items there is nothing to release, and the application is not asked to update its
    // table either.
    if (m_firstDataChangeItem == nullptr) return;
    // Always the head: an item told of the removal may take others off the list as well.
    while (m_firstDataChangeItem != nullptr) {
        KwCmnPointer<QxServerMonitoredItem> hold(m_firstDataChangeItem);
        hold->handleNodeRemoval();
        // An item that did not leave the list is unlinked here, so the walk ends.
        if (hold->m_listNode == this) unregisterDataChangeMonitoredItem(hold.get());
    }
    // The application stops sampling what is gone, and its table forgets the node.
    QxApplication::reportSubscriptionChangesLater(this);
}

void QxServerBaseNode::releaseMonitoredItems() {
    releaseDataChangeMonitoredItems();
    releaseEventMonitoredItems();
}

// The value checks of setValueAttributeWithChecks live in qxservervaluechecks.cpp.
