/* The base of every node of the server's address space.
 *
 * A node holds the attributes every NodeClass shares (NodeId, NodeClass,
 * BrowseName, DisplayName, Description, WriteMask), its references in both
 * directions, the list of data-change monitored items that watch it and an
 * opaque pointer of the application.
 *
 * One reference is one NodeReference held by two entries: a forward entry in
 * the source's multimap and an inverse entry in the target's. The key is the
 * reference type node's NodeId, with bit 15 of the namespace index set for
 * inverse entries, so a node's forward entries sort before its inverse ones,
 * entries group by type, and entries of one key keep their insertion order.
 *
 * The process-wide type hierarchy lives here as well: g_TypesDependencyMap,
 * from a type's NodeId to its parent type's NodeId, guarded by
 * m_typeDependencyMapSync. The map holds the addresses of the NodeIds inside
 * the type nodes and owns none; a node takes its entries out before its
 * NodeId changes or it goes away.
 *
 * Locking: node data is guarded by s_LifeTimeSemaphore. Searches along
 * references take no lock of their own; their callers hold it. */
#ifndef QXSERVERBASENODE_H_
#define QXSERVERBASENODE_H_

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/addressspaceids.h"
#include "core/server/iqueryfiltertarget.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "qx_enumerations.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "refcounted.h"

class DataValueStruct;
class ExpandedNodeIdStruct;
class IEvent;
class NodeReference;
class QxServerBaseNode;
class QxServerMethod;
class QxNodeShape;
class QxServerMonitoredItem;
class QxServerObject;
class QxServerVariable;
class QxServerReferenceIterator;
class QxServerReferenceType;
class ReferenceDescriptionStruct;
class RelativePathElementStruct;
class RelativePathStruct;
class ValueStruct;

typedef std::map<const NodeIdStruct*, const NodeIdStruct*, NodeIdStruct_less> TypesDependencyMap;

extern OSTRIK_EXPORT TypesDependencyMap* g_TypesDependencyMap;

/* The memory of the reference records: a NodeReference and an entry of a
 * node's multimap, three records a reference, each 56 bytes, which the heap
 * would give 64 (its header and rounding): records of up to
 * cReferenceRecordSize bytes are blocks of one process-wide pool
 * (NaltoUtil::BlockPool, its mutex a leaf), larger ones and arrays come from
 * the heap. Under AddressSanitizer every record comes from the heap, so that
 * a leak or an overrun of one is reported as before. allocate throws
 * std::bad_alloc, allocateNoThrow answers null. */
namespace ReferenceRecords {
const size_t cReferenceRecordSize = 56;
// Blocks to a slab of the pool: about 64 KiB a slab.
const size_t cReferenceRecordsPerSlab = (65536 - 16) / cReferenceRecordSize;
OSTRIK_EXPORT void* allocate(size_t size);
OSTRIK_EXPORT void* allocateNoThrow(size_t size) noexcept;
// size: what was asked of allocate, which tells the pool's blocks from the heap's.
OSTRIK_EXPORT void deallocate(void* record, size_t size) noexcept;
// The blocks of the pool in use now, its slabs and their bytes (0 under AddressSanitizer).
OSTRIK_EXPORT size_t pooledRecords();
OSTRIK_EXPORT size_t pooledSlabs();
OSTRIK_EXPORT size_t pooledSlabBytes();
/* The pool's slabs freed when no record is out (QxExit, after the address
 * space went): a library unloaded and loaded again keeps nothing of them. */
OSTRIK_EXPORT void releaseUnused();
}  // namespace ReferenceRecords

template <class T>
class ReferenceRecordAllocator {
public:
    typedef T value_type;
    ReferenceRecordAllocator() noexcept {}
    template <class U>
    ReferenceRecordAllocator(const ReferenceRecordAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(ReferenceRecords::allocate(sizeof(T)));
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* record, size_t n) noexcept {
        if (n == 1)
            ReferenceRecords::deallocate(record, sizeof(T));
        else
            ::operator delete(record);
    }
    template <class U>
    bool operator==(const ReferenceRecordAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const ReferenceRecordAllocator<U>&) const noexcept {
        return false;
    }
};

// A node's references by key (the type's NodeId, bit 15 of the namespace for inverse entries).
typedef std::multimap<NodeIdStruct, KwCmnPointer<NodeReference>, NodeIdStruct_less,
                      ReferenceRecordAllocator<std::pair<const NodeIdStruct, KwCmnPointer<NodeReference>>>>
    ReferenceMultimap;

/* One reference between two nodes. The source is not counted (it lives as
 * long as it holds the forward entry); the target and the type are. Final:
 * its record's size tells the pool's blocks from the heap's. */
class OSTRIK_EXPORT NodeReference final : public Refcounted {
public:
    NodeReference();
    NodeReference(QxServerBaseNode* source, QxServerBaseNode* target, QxServerReferenceType* type);
    ~NodeReference() override;
    static void* operator new(size_t size) { return ReferenceRecords::allocate(size); }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        return ReferenceRecords::allocateNoThrow(size);
    }
    static void operator delete(void* record) noexcept {
        ReferenceRecords::deallocate(record, sizeof(NodeReference));
    }
    static void operator delete(void* record, const std::nothrow_t&) noexcept {
        ReferenceRecords::deallocate(record, sizeof(NodeReference));
    }
    // Source null, target and type released.
    void clear();

    QxServerBaseNode* m_sourceNode;
    KwCmnPointer<QxServerBaseNode> m_targetNode;
    KwCmnPointer<QxServerReferenceType> m_referenceType;
    ReferenceMultimap::iterator m_sourceEntry;
    ReferenceMultimap::iterator m_targetEntry;
};

class IIteratorWatcher {
public:
    virtual ~IIteratorWatcher() {}
    virtual void onChange() = 0;
};

/* One search along a node's references in progress. The position is not
 * adjusted when the multimap changes: a search runs from findFirstNode to
 * its last findNextNode under the lifetime lock. */
class OSTRIK_EXPORT ServerReferenceFindData : public IIteratorWatcher {
public:
    ServerReferenceFindData();
    ~ServerReferenceFindData() override;
    void onChange() override {}

    ReferenceMultimap::const_iterator& getContinuationTag() { return m_continuationTag; }
    void setContinuationTag(ReferenceMultimap::const_iterator tag) { m_continuationTag = tag; }
    tagEnumBrowseDirection getBrowseDirection() const { return m_browseDirection; }
    const NodeIdStruct* getSearchingReferenceNodeId() const { return m_searchingReferenceNodeId; }
    const NodeIdStruct& getWorkingReferenceNodeId() const { return m_workingReferenceNodeId; }
    bool getIncludeSubtypes() const { return m_includeSubtypes; }
    bool getIsForward() const { return m_isForward; }
    void setIsForward(bool forward) { m_isForward = forward; }
    unsigned int getNodeClassMask() const { return m_nodeClassMask; }
    void setNodeClassMask(unsigned int mask) { m_nodeClassMask = mask; }
    void setData(tagEnumBrowseDirection direction, ReferenceMultimap::const_iterator tag, const NodeIdStruct* searching,
                 const NodeIdStruct& working, bool includeSubtypes, bool isForward, unsigned int nodeClassMask);
    // The node at the other end of the reference at the tag (no reference added).
    QxServerBaseNode* getTargetNode() const;
    // Everything but the class mask.
    bool operator==(const ServerReferenceFindData& other) const;
    bool operator!=(const ServerReferenceFindData& other) const { return !(*this == other); }

private:
    ReferenceMultimap::const_iterator m_continuationTag;
    tagEnumBrowseDirection m_browseDirection;
    const NodeIdStruct* m_searchingReferenceNodeId;
    NodeIdStruct m_workingReferenceNodeId;
    bool m_includeSubtypes;
    bool m_isForward;
    unsigned int m_nodeClassMask;
    // The node whose multimap the tag points into; null before the first result.
    friend class QxServerBaseNode;
    const QxServerBaseNode* m_owner;
};

class OSTRIK_EXPORT QxServerBaseNode : public ApiObject, public IQueryFilterTarget {
public:
    QxServerBaseNode();
    explicit QxServerBaseNode(void* twin);
    /* A node of the given NodeClass (1 Object, 2 Variable, 4 Method,
     * 8 ObjectType, ...) for the node classes that are not built yet. */
    explicit QxServerBaseNode(unsigned int nodeClass);
    ~QxServerBaseNode() override;

    // 0 here: the node classes answer their own code.
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_None; }

    // ---- life cycle ----
    virtual tagEnumStatusCode initDefault() { return QxStatus(OpcUa_Good); }
    // Removes every reference of the node at both ends.
    virtual void clear();
    virtual void clear_API() { clear(); }
    // Order by NodeId; false for null and for equal NodeIds.
    virtual bool operator<(const QxServerBaseNode* other) const;

    // ---- attributes ----
    virtual tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out);
    virtual bool hasAttribute_API(tagEnumAttributeId attributeId);
    virtual tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag);
    virtual tagEnumStatusCode setAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* value,
                                               bool ignoreWriteMask);
    /* BrowseName, DisplayName and Description onto a target of the same node
     * class (else BadInvalidArgument); a target without NodeId first gets a
     * generated one, as init gives. */
    virtual tagEnumStatusCode copyAttributeValues_API(QxServerBaseNode* target);
    const NodeIdStruct* getNodeIdAddress2() const override { return &m_nodeId; }
    /* Changes the NodeId (refused when another node holds it); the members
     * whose NodeId the old NodeId decided (stableMemberNodeId) take the one
     * the new NodeId decides. */
    virtual tagEnumStatusCode setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0);
    tagEnumStatusCode setNodeId_API(const NodeIdStruct* nodeId);
    tagEnumStatusCode setNodeId(const ExpandedNodeIdStruct* nodeId);
    virtual unsigned int getNodeClass_API() const { return m_nodeClass; }
    /* The raw records of the text attributes (and the NodeId's): every store
     * of them holds the lifetime lock, so a caller reads them only under it
     * (or copies them with getAttribute_API, which takes it). */
    virtual LocalizedTextStruct* getDisplayNameHandle_API() { return &m_displayName; }
    virtual tagEnumStatusCode setDisplayName_API(const LocalizedTextStruct* text);
    virtual tagEnumStatusCode isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask);
    virtual void* getUserData_API() { return m_userData; }
    virtual tagEnumStatusCode setUserData_API(void* data);
    tagEnumStatusCode setBrowseName_API(const QualifiedNameStruct* name);
    tagEnumStatusCode setDescription_API(const LocalizedTextStruct* text);
    tagEnumStatusCode setWriteMask_API(unsigned int mask);
    QualifiedNameStruct* getBrowseNameHandle_API() { return &m_browseName; }
    LocalizedTextStruct* getDescriptionHandle_API() { return &m_description; }
    NodeIdStruct* getNodeIdHandle_API() { return &m_nodeId; }
    unsigned int getWriteMask_API() const { return m_writeMask; }
    const NodeIdStruct& getNodeId() const { return m_nodeId; }
    // The record itself: for callers that hold the lifetime lock (walks, Browse, browse paths).
    const QualifiedNameStruct& getBrowseName() const { return m_browseName; }
    bool hasNodeVersion() const { return m_hasNodeVersion; }
    // An object of QxServerVariable (QxServerVariable::of).
    bool isVariableObject() const { return m_variableObject; }

    // ---- references ----
    virtual tagEnumStatusCode addReference_API(NodeIdStruct* referenceTypeId, QxServerBaseNode* target,
                                               bool allowExisting);
    virtual tagEnumStatusCode addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                           bool allowExisting);
    tagEnumStatusCode addReference(QxServerBaseNode* target, tagEnumReferenceTypeId referenceTypeId,
                                   bool allowExisting);
    tagEnumStatusCode addReference(QxServerBaseNode* target, tagEnumNumericNodeId referenceTypeId,
                                   bool allowExisting);
    tagEnumStatusCode addReference(const NodeIdStruct* targetId, tagEnumReferenceTypeId referenceTypeId,
                                   bool allowExisting);
    tagEnumStatusCode addReference(tagEnumNumericNodeId targetId, tagEnumReferenceTypeId referenceTypeId,
                                   bool allowExisting);
    bool hasReference(const NodeIdStruct* targetId, const NodeIdStruct* referenceTypeId, bool includeSubtypes);
    virtual tagEnumStatusCode removeReferenceTo_API(QxServerBaseNode* target, NodeIdStruct* referenceTypeId);
    virtual tagEnumStatusCode removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId);
    virtual tagEnumStatusCode removeReferencesTo_API(QxServerBaseNode* other);
    virtual void onReferenceAdded(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId);
    virtual void onRemoveReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId);
    const ReferenceMultimap& getReferences() const { return m_references; }
    size_t getReferenceCount() const { return m_references.size(); }

    // ---- searches along references (callers hold the lifetime lock) ----
    tagEnumStatusCode findFirstNode(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                    bool includeSubtypes, unsigned int nodeClassMask,
                                    ServerReferenceFindData* findData) const override;
    tagEnumStatusCode findNextNode(ServerReferenceFindData* findData) const override;
    /* The search of findFirstNode from position on (an entry of this node's
     * multimap, or its end) instead of from the search's first entry: how a
     * walk that let go of the lifetime lock goes on from a reference it kept. */
    tagEnumStatusCode findNodeFrom(ReferenceMultimap::const_iterator position, tagEnumBrowseDirection direction,
                                   const NodeIdStruct* referenceTypeId, bool includeSubtypes,
                                   unsigned int nodeClassMask, ServerReferenceFindData* findData) const;
    virtual QxServerBaseNode* findNode(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                       bool includeSubtypes, const QualifiedNameStruct& browseName) const;
    virtual tagEnumStatusCode findNode_API(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                           bool includeSubtypes, const QualifiedNameStruct* browseName,
                                           void*** nodes, unsigned long* count) const;
    virtual std::vector<KwCmnPointer<QxServerBaseNode>> findNodes(tagEnumBrowseDirection direction,
                                                                  const NodeIdStruct* referenceTypeId,
                                                                  bool includeSubtypes,
                                                                  const QualifiedNameStruct& browseName) const;
    QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct* names, unsigned int count) const override;
    virtual QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct** names, unsigned int count) const;
    QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct* name) const {
        return simpleTranslateBrowsePath(name, 1);
    }
    QxServerBaseNode* simpleTranslateBrowsePath(const std::string& path) const;
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                        tagEnumAttributeId attributeId, ValueStruct* value) const override;
    tagEnumStatusCode translateBrowsePath(const RelativePathStruct& path,
                                          std::list<KwCmnPointer<QxServerBaseNode>>& targets) const override;
    /* The references the path's last element follows from the nodes the
     * elements before it reach; at most the smaller of maxReferences and the
     * application's MaxReferencesToReturn (0 in both: getMaxPathMatches()),
     * since a client names the path and the count. */
    tagEnumStatusCode translateBrowsePath(const RelativePathStruct& path, ReferenceDescriptionStruct** targets,
                                          unsigned int* count, unsigned int maxReferences = 0) const;
    tagEnumStatusCode translateBrowsePathElement(const RelativePathElementStruct& element,
                                                 std::list<KwCmnPointer<QxServerBaseNode>>& nodes) const;
    // Appends at most limit - descriptions.size() descriptions.
    tagEnumStatusCode translateBrowsePathElement(const RelativePathElementStruct& element,
                                                 std::list<ReferenceDescriptionStruct>& descriptions,
                                                 size_t limit) const;
    /* The most nodes one element of a relative path may reach when the
     * server follows it (the default TranslateBrowsePathsToNodeIds handling,
     * a query's data to return and its where clause): process-wide, default
     * cDefaultMaxPathMatches. A larger set ends the path with
     * BadTooManyMatches, without a record (the caller writes one). 0 is
     * refused with BadInvalidArgument. */
    static constexpr unsigned int cDefaultMaxPathMatches = 1000;
    static unsigned int getMaxPathMatches();
    static tagEnumStatusCode setMaxPathMatches(unsigned int maximum);
    /* The references the search finds, copied into a new iterator at its
     * first entry, with one reference for the caller; null without memory.
     * Slice 0: every one, now; else at most slice at a time, the next slice
     * when the iterator is read past the last (QxServerReferenceIterator). */
    QxServerReferenceIterator* getReferenceIterator_API(tagEnumBrowseDirection direction,
                                                        NodeIdStruct* referenceTypeId, bool includeSubtypes,
                                                        unsigned int nodeClassMask, unsigned int resultMask,
                                                        unsigned int slice = 0);
    virtual QxServerBaseNode* findComponentParent();
    virtual QxServerBaseNode* findPropertyParent();
    // Children by path text or browse names, of the NodeClass named; under the lifetime lock.
    KwCmnPointer<QxServerBaseNode> getVariable(const std::string& path) const;
    KwCmnPointer<QxServerBaseNode> getMethod(const std::string& path) const;
    KwCmnPointer<QxServerBaseNode> getObject(const std::string& path) const;
    KwCmnPointer<QxServerBaseNode> getVariable(const QualifiedNameStruct* name) const;
    /* The data value of the variable that getVariable finds, copied into out:
     * BadInvalidState when there is none (or the node there is not a
     * variable), else the copy's status. The lifetime lock is held for the
     * look-up only. */
    tagEnumStatusCode getVariableValue(const std::string& path, DataValueStruct& out) const;
    tagEnumStatusCode getVariableValue(const QualifiedNameStruct* name, DataValueStruct& out) const;
    /* Writes the whole data value into that variable (setDataValue_API, which
     * stamps a zero server timestamp and tells the variable's items and
     * conditions) and answers the write's status; BadInvalidState when there
     * is none. No lock of this node is held during the write. */
    tagEnumStatusCode setVariableValue(const std::string& path, const DataValueStruct& value);
    tagEnumStatusCode setVariableValue(const QualifiedNameStruct* name, const DataValueStruct& value);
    /* The flat entries of setVariableValue. By path text: BadInvalidState
     * when no variable is there (a null path or value: BadInvalidArgument).
     * By browse name: BadInvalidArgument for a null name or value or when no
     * child variable has that name. Else the variable's write status. */
    virtual tagEnumStatusCode setPropertyValue_API(const char* path, const DataValueStruct* value);
    tagEnumStatusCode setPropertyValue_API(const QualifiedNameStruct* name, const DataValueStruct* value);
    // The same with one reference added for the caller (null when absent).
    virtual QxServerBaseNode* getVariable_API(const char* path);
    QxServerBaseNode* getMethod_API(const char* path);
    virtual QxServerBaseNode* getObject_API(const char* path);
    virtual QxServerBaseNode* getQualifiedVariable_API(const QualifiedNameStruct* name);
    virtual QxServerBaseNode* getObject_API(const QualifiedNameStruct** names, unsigned int count);
    QxServerBaseNode* getMethod_API(const QualifiedNameStruct** names, unsigned int count);
    QxServerBaseNode* getVariable_API(const QualifiedNameStruct** names, unsigned int count);

    // ---- types ----
    virtual const NodeIdStruct* getTypeAddress() const { return nullptr; }
    virtual tagEnumStatusCode getTypeAddress_API(NodeIdStruct* out) const;
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct*) const override { return QxStatus(0x80000000u); }
    tagEnumStatusCode registerChildParentTypeRel(const NodeIdStruct& child, const NodeIdStruct& parent);
    tagEnumStatusCode unregisterChildParentTypeRel(const NodeIdStruct& child, const NodeIdStruct& parent);
    void removeTypeDependencies();
    static bool isSubtypeOf(const NodeIdStruct& subtype, const NodeIdStruct& supertype);
    static bool isOfUAType(const NodeIdStruct& typeId, const NodeIdStruct* otherTypeId, bool includeSubtypes);
    bool isOfUAType(const NodeIdStruct* otherTypeId, bool includeSubtypes) const;
    virtual bool isOfUaType_API(NodeIdStruct* otherTypeId, bool includeSubtypes) {
        return isOfUAType(otherTypeId, includeSubtypes);
    }
    bool isInstanceOfUaType(const NodeIdStruct* typeId, bool includeSubtypes) const;
    virtual bool isInstanceOfUaType_API(NodeIdStruct* typeId, bool includeSubtypes);
    tagEnumStatusCode getAllTypeIdsOfBranch(std::set<NodeIdStruct, NodeIdStruct_less>& ids);
    bool isTypeBranchWithoutInstances(std::set<QxServerBaseNode*>& visited);

    // ---- monitored items ----
    /* The node's data-change monitored items, in registration order; the node
     * holds one reference on each. Linked and counted under the lifetime lock,
     * which a reader of the list holds.
     * Appends the item and adds a reference; BadInvalidArgument for a null item
     * or one that is in a list already (this node's or another's). */
    tagEnumStatusCode registerDataChangeMonitoredItem(QxServerMonitoredItem* item);
    /* Unlinks the item and drops the node's reference; Good for a null item,
     * BadInvalidArgument for one that is not in this node's list. */
    tagEnumStatusCode unregisterDataChangeMonitoredItem(QxServerMonitoredItem* item);
    virtual void dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value);
    // Tells every item that the node goes (handleNodeRemoval) and unlinks those that stay.
    void releaseDataChangeMonitoredItems();
    void releaseMonitoredItems();
    QxServerMonitoredItem* getFirstDataChangeMonitoredItem() const { return m_firstDataChangeItem; }
    unsigned long long getDataChangeMonitoredItemCount() const { return m_dataChangeItemCount; }
    /* What the node's data-change items of one attribute ask of it: kept up
     * to date as items are linked and unlinked and as a linked item's mode or
     * sampling interval changes (all under the lifetime lock, which a reader
     * holds), so that the monitoring demand of a node costs no walk of its
     * items. Intervals are whole milliseconds (cNoSamplingInterval for an
     * interval that gives none). */
    struct MonitoringDemand {
        unsigned long long m_items = 0;
        // Enabled items sampling at their subscription's publishing interval, which may change under them.
        unsigned long long m_enabledAtPublishingInterval = 0;
        // Enabled items by their own interval.
        std::map<unsigned int, unsigned long long> m_enabledByInterval;
    };
    typedef std::map<unsigned int, MonitoringDemand> MonitoringDemandTable;  // by attribute id
    // The demand by attribute; null when no data-change item is linked. Under the lifetime lock.
    const MonitoringDemandTable* getMonitoringDemand() const { return m_monitoringDemand.get(); }
    // The table an item files its share in (made when missing; null when out of memory).
    MonitoringDemandTable* monitoringDemandForUpdate();
    // Drops the table once no item is filed in it.
    void dropEmptyMonitoringDemand();
    virtual tagEnumStatusCode registerEventMonitoredItem(QxServerMonitoredItem*) {
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    virtual tagEnumStatusCode unregisterEventMonitoredItem(QxServerMonitoredItem*) {
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    virtual void releaseEventMonitoredItems() {}

    // ---- events ----
    /* Reports an event with this node as its source, under the lifetime lock:
     * gives the event its EventId (a condition a new 4-byte id registered
     * with the event registry, any other event a 16-byte GUID unless it has a
     * non-empty ByteString EventId), walks up the notifier hierarchy and
     * finally reaches the Server object when the walk did not. Answers the
     * walk's status, or BadInternalError / the failed setter's status when no
     * EventId could be given. */
    virtual tagEnumStatusCode reportEvent_API(IEvent* event);
    /* One step of the upward walk: marks the node as reached and goes on to
     * the sources of its inverse HasEventSource and HasNotifier references
     * (no subtypes), depth first. Within a walk of the same event on this
     * thread the sources join that walk's own stack; otherwise this step
     * drives the walk, so no chain depth reaches the thread's stack. Good;
     * nothing for a node reached already. */
    virtual tagEnumStatusCode reportEvent(IEvent* event);
    /* Within reportEvent_API of this event on this thread: the item is
     * given its turn now and the event after the walk, once the lifetime lock
     * is released (so that its where clause, a client's expression, holds no
     * one out of the address space). False otherwise: the caller hands the
     * event over itself. */
    static bool deferEventDelivery(IEvent* event, QxServerMonitoredItem* item);
    // reportEvent_API's part under the lifetime lock: the EventId, the walk and the Server object.
    tagEnumStatusCode walkEvent(IEvent* event);
    virtual tagEnumStatusCode initializeAttributeValues(QxServerBaseNode* source);
    /* While one lives on a thread, the nodes that thread makes from a type
     * take their declarations' browse names as the process's kept copies
     * (QxSharedText): for the server's own diagnostics nodes, which carry the
     * same names in every session. Other nodes keep names of their own: an
     * application may write a name in place through its handle. */
    class SharedNamesScope {
    public:
        SharedNamesScope();
        ~SharedNamesScope();
        SharedNamesScope(const SharedNamesScope&) = delete;
        SharedNamesScope& operator=(const SharedNamesScope&) = delete;
    };
    virtual void markAdditionalNodesForDeletion() {}
    /* The way every write of the Value attribute takes: checks the value
     * against the node's DataType, ValueRank, ArrayDimensions (count, then
     * lengths; null for none) and enumeration values, then stores it in the
     * Variable or VariableType. A value with a Bad status is stored unchecked.
     * A scalar ByteString for a one-dimensional Byte node is stored as a Byte
     * array; without strict an empty value is stored. BadInvalidArgument for
     * a null value or DataType, BadInternalError for a node of another class
     * or a rank that disagrees with the dimensions; otherwise the failed
     * check's status (BadTypeMismatch, BadOutOfRange, BadNodeIdUnknown). */
    static tagEnumStatusCode setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode> node,
                                                         const DataValueStruct* value, bool strict,
                                                         const NodeIdStruct* dataType, int valueRank,
                                                         const unsigned int* arrayDimensions);
    // The built-in types already compared during one check.
    typedef std::map<tagEnumDataTypeId, bool> CheckedTypesMap;
    /* Whether the value's type fits the data type, which encodes as
     * encodeableType (0 for none known). Every element of a Variant array is
     * compared; a type already in checked passes at once. */
    static bool checkDataTypeOfValue(tagEnumDataTypeId encodeableType, const NodeIdStruct& dataType,
                                     const ValueStruct& value, CheckedTypesMap& checked);
    /* Good when the data type is no enumeration or the value is one of its
     * EnumStrings indexes / EnumValues; Uncertain when the data type names
     * no usable values; BadOutOfRange, BadTypeMismatch or BadNodeIdUnknown
     * otherwise. The value rank plays no part. */
    static tagEnumStatusCode matchesEnumerationValue(const NodeIdStruct* dataType, int valueRank,
                                                     const ValueStruct& value);

    // ---- insertion and instantiation from types ----
    typedef std::vector<KwCmnPointer<QxServerBaseNode>> NodeList;
    /* Gives the node a NodeId when it has none, puts it into the node index,
     * links an Object or Variable to its type (BadInvalidArgument when the
     * type is not in the index; the node stays inserted) and builds the
     * members that the type and its supertypes declare Mandatory or Optional.
     * When the members cannot be inserted they are removed again and the
     * failure is answered; the node keeps its type link. */
    virtual tagEnumStatusCode init_API(NodeIdStruct* typeId);
    // Puts the built node alone into the node index; a failure is logged.
    virtual tagEnumStatusCode insert_API();
    /* Puts the node and everything below it over forward hierarchical
     * references into the node index, under the lifetime lock. */
    virtual tagEnumStatusCode insertTree_API();
    /* Builds the members that the type declares into this node and appends
     * each new node to created (a member's members before the member). The
     * chain holds the declarations of this node, outermost first; a
     * declaration already in it is not built again (a type whose optional
     * member has that type would build without end). Always Good. */
    tagEnumStatusCode constructMembersFromType(const NodeIdStruct* typeId, const NodeList& chain, NodeList& created);
    /* The GUID NodeId in namespaceIndex that a member of that BrowseName below
     * a node of NodeId parent gets: the same in every run; false for a null
     * parent. */
    static bool stableMemberNodeId(const NodeIdStruct& parent, const QualifiedNameStruct& browseName,
                                   unsigned short namespaceIndex, NodeIdStruct& out);
    // Gives a member built for this node the NodeId that this node's NodeId and the member's BrowseName decide.
    void giveStableNodeId(QxServerBaseNode& member) const;
    /* After this node's NodeId changed from previous: the members whose NodeId
     * previous decided take the one the new NodeId decides. */
    void followMemberNodeIds(const NodeIdStruct& previous);
    /* Checks this node against the Mandatory members that the type and its
     * supertypes declare: each must be present (found by BrowseName over
     * hierarchical references), of the declaration's NodeClass and, for an
     * Object or Variable, an instance of the declared type or a subtype; a
     * declaration with more than one modelling rule is reported too. Every
     * problem goes to the application's validation callback with the root;
     * always Good. */
    tagEnumStatusCode validateMembersFromType(void* root, const NodeIdStruct* typeId);
    /* A free node of the core class of the nearest namespace-0 type that the
     * type derives from, with a new NodeId in the namespace; null on failure. */
    static KwCmnPointer<QxServerBaseNode> createNodeInstance(const NodeIdStruct* typeId, unsigned short namespaceIndex);
    static tagEnumStatusCode createObjectInstance(const NodeIdStruct* typeId, KwCmnPointer<QxServerObject>* out,
                                                  bool allowNullType);
    // nodeId only selects the diagnostics switch (ns=0;i=2294); it is not assigned.
    static tagEnumStatusCode createVariableInstance(const NodeIdStruct* nodeId, const NodeIdStruct* typeId,
                                                    KwCmnPointer<QxServerVariable>* out, bool allowNullType);
    static tagEnumStatusCode createMethodInstance(const NodeIdStruct* methodId, KwCmnPointer<QxServerMethod>* out);
    // The flat entries: *out gets the node with one reference for the caller.
    static tagEnumStatusCode createObjectInstance_API(const NodeIdStruct* typeId, void** out, bool allowNullType);
    static tagEnumStatusCode createVariableInstance_API(const NodeIdStruct* nodeId, const NodeIdStruct* typeId,
                                                        void** out, bool allowNullType);
    static tagEnumStatusCode createMethodInstance_API(const NodeIdStruct* methodId, void** out);

    // ---- copies ----
    // 0 copies the node and its hierarchical descendants; anything else the node alone.
    enum CopyNodeOptions : unsigned int { CopyNodeAndDescendants = 0, CopyNodeOnly = 1 };
    // Source NodeId (the address inside the source node) to its copy, in NodeId order.
    typedef std::map<const NodeIdStruct*, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> CopyMap;
    /* A free copy of this Object or Variable and of every node below it over
     * forward hierarchical references: new NodeIds in the sources'
     * namespaces, the same attributes and type definitions, and the
     * references the sources have among each other. *copy gets the copy of
     * this node with one reference for the caller. BadSourceNodeIdInvalid
     * when a node of the tree is in namespace 0; Bad when the tree holds a
     * node of another NodeClass or without type definition. Under the
     * lifetime lock. */
    virtual tagEnumStatusCode copyTree_API(QxServerBaseNode** copy);
    // Copies the source (and its descendants) into the map; a source copied already is skipped.
    static tagEnumStatusCode copyNode(KwCmnPointer<QxServerBaseNode> source, CopyMap& map, CopyNodeOptions options);
    // Gives each copy the forward references its source has to other copied nodes.
    static tagEnumStatusCode copyReferences(const CopyMap& map);

    // ---- removal ----
    /* Without the tree flag only this node goes (BadNodeIdExists when it is
     * marked already); with it, every node below it in the hierarchy that
     * nothing outside holds goes along (always Good). Under the lifetime
     * lock from start to end, the erasure included. */
    virtual tagEnumStatusCode remove_API(bool removeTree);
    /* Marks this node and the nodes hanging only on it for deletion; the
     * caller holds the lifetime lock and erases the marked nodes. */
    void removeTree_internal();

    // Guards g_TypesDependencyMap (also taken by NodeId generation).
    static NaltoUtil::Sync* m_typeDependencyMapSync;

    // Public for the node classes that are not built yet and the tests.
    NodeIdStruct m_nodeId;

protected:
    /* The node's item lists (data changes of every node, events of an
     * object): the item appended with a reference held, or taken out and its
     * reference released (which may destroy it). Callers hold
     * s_LifeTimeSemaphore and have checked the item belongs there. */
    void linkMonitoredItem(QxServerMonitoredItem* item, QxServerMonitoredItem*& first, QxServerMonitoredItem*& last,
                           unsigned long long& count);
    static void unlinkMonitoredItem(QxServerMonitoredItem* item, QxServerMonitoredItem*& first,
                                    QxServerMonitoredItem*& last, unsigned long long& count);
    /* Reports a change of an attribute the way every setter does: both
     * timestamps now and the value given, status Good. When the setter
     * could not build the value it reports (built Bad), the report carries
     * that status and no value: a subscriber must not take an empty value
     * for the attribute's new one. */
    void reportAttributeChange(tagEnumAttributeId attributeId, const ValueStruct& value,
                               tagEnumStatusCode built = QxStatus(OpcUa_Good));
    /* Replaces a text attribute's record (DisplayName, Description,
     * InverseName) under the lifetime lock, as all its stores do; copy (when
     * given) takes the stored text for the change's report in the same hold. */
    static tagEnumStatusCode storeText(LocalizedTextStruct& record, const LocalizedTextStruct& text,
                                       ValueStruct* copy);
    /* The ValueRank and ArrayDimensions setters of variables and variable
     * types: the shape (kept under the lifetime lock) changes in one hold of
     * that lock, then the changes are reported, the one that followed first.
     * Good once the shape is stored, even when a report's value could not be
     * built; a Bad status stores nothing and reports nothing. */
    tagEnumStatusCode changeValueRank(QxNodeShape& shape, int valueRank);
    tagEnumStatusCode changeArrayDimensions(QxNodeShape& shape, unsigned int count, const unsigned int* lengths);
    // The steps of the removals; callers hold the lifetime lock.
    tagEnumStatusCode removeReferenceInternal(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId);
    void removeReferencesInternal(QxServerBaseNode* other);
    static void removeReferenceEntries(ReferenceMultimap& first, ReferenceMultimap::iterator firstEntry,
                                       ReferenceMultimap& second, ReferenceMultimap::iterator secondEntry);
    void removeAllReferencesInternal();

    /* What the type node classes share: HasSubtype links to a node of the
     * given class enter the type map, removal is refused while the type or
     * a subtype has instances, and a type in use keeps its NodeId. */
    tagEnumStatusCode addTypeReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                       bool allowExisting, tagEnumApiClassType subtypeClass);
    tagEnumStatusCode removeTypeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId,
                                            tagEnumApiClassType subtypeClass);
    tagEnumStatusCode removeTypeNode(bool removeTree);
    tagEnumStatusCode setTypeNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0);
    // The source of the first inverse HasSubtype when it has the NodeClass given; under the lifetime lock.
    KwCmnPointer<QxServerBaseNode> findBaseType(unsigned int nodeClass) const;

    QualifiedNameStruct m_browseName;
    LocalizedTextStruct m_description;
    LocalizedTextStruct m_displayName;
    void* m_userData;
    ReferenceMultimap m_references;
    QxServerMonitoredItem* m_firstDataChangeItem;
    QxServerMonitoredItem* m_lastDataChangeItem;
    unsigned long long m_dataChangeItemCount;
    std::unique_ptr<MonitoringDemandTable> m_monitoringDemand;  // under the lifetime lock
    /* The small fields last and the NodeClass in a byte (its values end at
     * 128): a subclass's own small fields fill the rest of the last word, which
     * keeps a variable's record within a smaller heap block (every node of a
     * server is one). */
    // Set under the lifetime lock, read by a Read and a Write's check without it.
    std::atomic<unsigned int> m_writeMask;
    bool m_hasNodeVersion;
    /* Set by QxServerVariable's constructors alone: the node is an object of
     * that class (QxServerVariable::of), known without a dynamic_cast on the
     * paths that ask it per item of a call. */
    bool m_variableObject = false;
    unsigned char m_nodeClass;

private:
    void init();
    tagEnumStatusCode commonWalk(ReferenceMultimap::const_iterator position, tagEnumBrowseDirection direction,
                                 const NodeIdStruct* referenceTypeId, bool includeSubtypes, unsigned int mask,
                                 ServerReferenceFindData* findData) const;
    ReferenceMultimap::const_iterator searchStart(tagEnumBrowseDirection direction,
                                                  const NodeIdStruct* referenceTypeId, bool includeSubtypes) const;
    template <class Output>
    tagEnumStatusCode translateBrowsePathOut(const RelativePathStruct& path, Output& output) const;
    KwCmnPointer<QxServerBaseNode> childOfClass(QxServerBaseNode* node, unsigned int nodeClass) const;
    // Takes the node's type map entries out (before its NodeId changes); answers them.
    std::vector<std::pair<const NodeIdStruct*, const NodeIdStruct*>> takeTypeDependencies();
    void restoreTypeDependencies(const std::vector<std::pair<const NodeIdStruct*, const NodeIdStruct*>>& entries);
};

// The key of a reference type in a multimap for one direction.
OSTRIK_EXPORT NodeIdStruct QxReferenceKey(const NodeIdStruct& referenceTypeId, bool inverse);

#endif
