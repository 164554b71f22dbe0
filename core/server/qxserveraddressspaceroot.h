/* The root of the server's address space: the process-wide singleton that
 * owns the node index (every inserted node, found by its NodeId), the
 * registry of reference type nodes, the namespace and server URI tables and
 * the nodes marked for removal.
 *
 * The node index and the registry are hash tables keyed by the NodeId inside
 * the node, hashed and compared by its value, so a lookup costs one hash of
 * the NodeId asked for and an insertion copies no NodeId.
 * An entry must therefore leave the index before its node's NodeId changes
 * (setNodeId does that). Walks over all nodes that need a stable order sort
 * a snapshot by NodeId (namespace, identifier type, identifier).
 *
 * Locks: s_LifeTimeSemaphore guards node data, the registry and the
 * nodes-to-delete map; the node index lock guards the index alone and is
 * always taken after s_LifeTimeSemaphore, never before. A change of the
 * index holds both, so a holder of the lifetime lock reads the index without
 * the index lock (see "Who may read the index" below). */
#ifndef QXSERVERADDRESSSPACEROOT_H_
#define QXSERVERADDRESSSPACEROOT_H_

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/qxnodeindextable.h"
#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxstringtable.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class ByteStringStruct;
class NodeFilter;
class QxServerAddressSpaceIterator;
class DataValueStruct;
class QxDictionary;
class QxServerNodeIdManager;
class QxServerReferenceType;
class QxServerDataChangeMonitoredItem;
class QxServerMonitoredItem;
class ModelChangeStructureDataTypeStruct;
namespace NaltoUtil {
class WorkItem;
}
class QxServerDataType;
class QxServerObject;

/* One NodeId's queue of monitored items waiting for a node with that NodeId
 * (the root's map holds it; under the lifetime lock). A waiting item points
 * at its queue, and the queue at its map key, so an item leaves its queue in
 * constant time whatever its place. */
struct QxServerWaitingQueue {
    QxServerMonitoredItem* first = nullptr;
    QxServerMonitoredItem* last = nullptr;
    size_t count = 0;
    const NodeIdStruct* key = nullptr;  // the map's key of this queue
};
class QxServerVariable;
class QxServerVariableType;
enum tagEnumNumericNodeId : unsigned int;
enum tagEnumRedundancySupport : unsigned int;

// Hash and equality of NodeIds by value, for the address space's hash maps.
struct OSTRIK_EXPORT NodeIdStruct_hash {
    size_t operator()(const NodeIdStruct* id) const;
};
struct OSTRIK_EXPORT NodeIdStruct_equal {
    bool operator()(const NodeIdStruct* a, const NodeIdStruct* b) const;
};

typedef std::unordered_map<const NodeIdStruct*, KwCmnPointer<QxServerReferenceType>, NodeIdStruct_hash,
                           NodeIdStruct_equal>
    QxReferenceTypeRegistry;
typedef std::map<QxServerBaseNode*, QxServerBaseNode*> QxServerNodeMap;
// The changes of one model change event by NodeId, in NodeId order.
typedef std::map<NodeIdStruct, ModelChangeStructureDataTypeStruct, NodeIdStruct_less> QxModelChangeMap;

class OSTRIK_EXPORT QxServerAddressSpaceRoot : public ApiObject {
public:
    QxServerAddressSpaceRoot();
    ~QxServerAddressSpaceRoot() override;

    /* The singleton, made when missing; read and made under the type
     * dependency map's lock, so that concurrent first calls make one root. */
    static KwCmnPointer<QxServerAddressSpaceRoot> instance();
    // The singleton when there is one; never makes one.
    static KwCmnPointer<QxServerAddressSpaceRoot> existingInstance();
    // Makes the singleton when there is none; otherwise nothing.
    static void create();
    /* Clears every node (all references go), empties the index, the registry
     * and the nodes to delete and drops the singleton; BadInvalidState without
     * a singleton. The type dependency map is emptied in every case. */
    static tagEnumStatusCode destroy();
    /* Resets the namespace, server URI and dictionary tables, builds the
     * standard namespace-0 model when create is true, then registers the
     * OPC UA namespace, the application's URI as namespace 1 and as server
     * URI 0, and installs a new NodeId manager. BadOutOfMemory when a
     * standard folder cannot be made (nothing further is done then);
     * BadInvalidArgument, before anything changes, for an application URI
     * that is empty or the OPC UA namespace URI; BadInvalidState for a root
     * that was initialised already. */
    virtual tagEnumStatusCode initialize(bool create);
    static KwCmnPointer<QxServerAddressSpaceRoot> m_instance;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // ---- node index ----
    /* Who may read the index: every change of it (addNodeNoSync,
     * removeNodeNoSync, removeNodeForNodeIdChange, destroy) is made holding
     * both s_LifeTimeSemaphore (each takes it itself; a caller that holds it
     * re-enters it inline) and the index lock. A reader therefore needs only
     * one of the two: a thread that holds the lifetime lock reads without
     * the index lock (no change can run while it holds it), any other takes
     * the index lock. Without the process-wide locks (before QxInit, after
     * QxClear) every reader takes the index lock. */
    // Under s_LifeTimeSemaphore; null for a null id or a missing node.
    virtual KwCmnPointer<QxServerBaseNode> getNodeInternal(const NodeIdStruct* id);
    // Under the lifetime lock (then without the index lock) or the index lock only.
    virtual KwCmnPointer<QxServerBaseNode> getNodeInternalNoLock(const NodeIdStruct* id);
    /* Runs lookUp with the index guarded, so that a batch of
     * getNodeInternalNoLock calls costs at most one acquisition: none when
     * the caller holds s_LifeTimeSemaphore (as it should), the index lock
     * otherwise. lookUp only looks up and keeps what it finds (it takes no
     * other lock, calls no application). */
    template <class LookUp>
    void withNodeIndex(LookUp lookUp) {
        NaltoUtil::SyncLock guard(indexGuardedByLifetime() ? nullptr : &m_nodeIndexSync);
        lookUp();
    }
    // Inserts a node; BadInvalidArgument for a null NodeId, BadNodeIdExists when taken.
    virtual tagEnumStatusCode addNode(QxServerBaseNode* node);
    // The Root folder (ns=0;i=84), or null.
    virtual KwCmnPointer<QxServerBaseNode> getRoot();
    /* Inserts node and every node reachable from it by forward hierarchical
     * references; nodes already present count as inserted. The caller holds
     * s_LifeTimeSemaphore. */
    virtual tagEnumStatusCode addBranchNoSync(QxServerBaseNode* node, QxServerNodeMap& visited);
    // With one reference for the caller, or null.
    QxServerBaseNode* getNode_API(const NodeIdStruct* id);
    tagEnumStatusCode addNodeNoSync(QxServerBaseNode* node);
    // Releases the node's monitored items, clears it and takes it out of the index. Good.
    tagEnumStatusCode removeNodeNoSync(QxServerBaseNode* node);
    // Releases the node's monitored items and takes it out of the index; it keeps its references.
    void removeNodeForNodeIdChange(QxServerBaseNode* node);
    // Marks a node for removal; BadNodeIdExists when one with its NodeId is marked.
    tagEnumStatusCode addNodeToDelete(QxServerBaseNode* node);
    // Removes the marked nodes (and the ones their removal leaves without references). Good.
    tagEnumStatusCode eraseNodesToDelete();
    /* Marks each node for deletion and erases the marked nodes, without the
     * checks of remove_API. A node that cannot be marked is logged and the
     * others go on; answers the first failure (so that an import's rollback
     * learns of it), Good when every node was marked and erased. */
    tagEnumStatusCode removeNodesWithoutChecking_API(unsigned int count, QxServerBaseNode** nodes);
    size_t getNodeCount();
    size_t getNodesToDeleteCount();
    // Every node of the index, ordered by NodeId.
    std::vector<KwCmnPointer<QxServerBaseNode>> getNodesInOrder();

    // ---- walks ----
    // A depth-first walk from the Root folder (at its end at once without one); null without memory.
    KwCmnPointer<QxServerAddressSpaceIterator> getIterator();
    /* Whether the filter accepts a node of the index; stops at the first.
     * Under the lifetime lock and the index lock, so the filter runs under both. */
    bool hasNodeWithCondition(const NodeFilter& filter);

    // ---- typed lookups: the node when it has that NodeClass ----
    KwCmnPointer<QxServerBaseNode> getDataType(const NodeIdStruct* id);
    KwCmnPointer<QxServerBaseNode> getDataType(tagEnumNumericNodeId id);
    KwCmnPointer<QxServerBaseNode> getVariableType(const NodeIdStruct* id);
    KwCmnPointer<QxServerBaseNode> getVariableType(tagEnumNumericNodeId id);
    KwCmnPointer<QxServerBaseNode> getObjectType(const NodeIdStruct* id);
    KwCmnPointer<QxServerBaseNode> getObjectType(tagEnumNumericNodeId id);
    KwCmnPointer<QxServerBaseNode> getObject(const NodeIdStruct* id);
    KwCmnPointer<QxServerBaseNode> getObject(tagEnumNumericNodeId id);
    KwCmnPointer<QxServerBaseNode> getVariable(const NodeIdStruct& id);
    KwCmnPointer<QxServerBaseNode> getVariable(tagEnumNumericNodeId id);
    // Registry first; a ReferenceType node found in the index is registered.
    KwCmnPointer<QxServerReferenceType> getReferenceType(const NodeIdStruct* id);
    KwCmnPointer<QxServerReferenceType> getReferenceType(tagEnumNumericNodeId id);

    // ---- reference type registry (callers hold s_LifeTimeSemaphore) ----
    /* Good also when the NodeId is registered already (the entry stays).
     * BadInvalidArgument for null, a null NodeId or a namespace index of
     * 32768 or more (its inverse key would collide with a forward one). */
    tagEnumStatusCode registerReferenceType(QxServerReferenceType* type);
    // BadNoMatch when the type's NodeId is not registered.
    tagEnumStatusCode unregisterReferenceType(QxServerReferenceType* type);
    // Whether exactly this node is the registered type of its NodeId.
    bool isRegisteredReferenceType(const QxServerReferenceType* type);
    size_t getReferenceTypeCount();

    // ---- standard nodes (one reference for the caller, or null) ----
    QxServerBaseNode* getRoot_API();
    QxServerBaseNode* getObjectsFolder_API();
    QxServerBaseNode* getServerObject_API();
    KwCmnPointer<QxServerBaseNode> getServerObject();
    // The reported event (condition) with that EventId, one reference for the caller.
    QxServerBaseNode* getEvent_API(const ByteStringStruct* eventId);

    // ---- validation ----
    /* Checks every instance and type node for a type definition and its
     * members; reports each problem to the application. Answers the first
     * bad status met, Good when none. */
    tagEnumStatusCode validateAddressSpace_API();
    tagEnumStatusCode validateNode(QxServerBaseNode* node);

    // ---- model changes ----
    /* A change of the model at the node (verbs ORed). Nothing before the
     * application is started. Inside a bracket the change is collected;
     * outside one it goes out alone as a GeneralModelChangeEvent, built on
     * the worker thread and only while the Server object has event items.
     * Callers hold s_LifeTimeSemaphore. */
    virtual void modelChanged(KwCmnPointer<QxServerBaseNode> node, unsigned char verb);
    // Starts collecting model changes; a second begin discards what was collected.
    void beginModelChange_API();
    /* Reports the collected changes as one event with the message (may be
     * null) and severity; each node once, its verbs ORed. */
    void endModelChange_API(const LocalizedTextStruct* message, unsigned short severity);
    // Queues the work item that reports the changes; nothing for an empty map or an unmonitored Server object.
    void reportModelChangeEventsAsync(const QxModelChangeMap& changes, const LocalizedTextStruct* message,
                                      unsigned short severity);

    // ---- semantic changes ----
    // The node's meaning changed: collected inside a bracket, else reported on the worker thread.
    void semanticChanged(KwCmnPointer<QxServerBaseNode> node);
    // Starts collecting semantic changes; a second begin discards what was collected.
    void beginSemanticsChange_API();
    // Reports the collected nodes at once, on this thread, as one SemanticChangeEvent.
    void endSemanticsChange_API(const LocalizedTextStruct* message, unsigned short severity);
    void reportSemanticChangeEventAsync(KwCmnPointer<QxServerBaseNode> node);
    void reportSemanticChangeEvents(const std::vector<KwCmnPointer<QxServerBaseNode>>& nodes,
                                    const LocalizedTextStruct* message, unsigned short severity);

    // ---- changes ----
    /* Sets the value of each variable found by NodeId (values[i] for
     * nodeIds[i]). results, when not null, gets an array of count statuses
     * from the installed allocator (BadOutOfMemory with null written, nothing
     * set, when it cannot be had; null for count 0). An item whose NodeId is
     * null or names no variable gets BadNodeIdUnknown, one without a value
     * BadInvalidArgument, else the write's status; any bad item makes the
     * answer Bad (0x80000000). The variables are looked up under the lifetime
     * lock and written after it is released: a write may reach the
     * application's data value callback, which runs under no library lock.
     * Null arrays with a count answer BadInvalidArgument. */
    tagEnumStatusCode setVariableDataValues_API(unsigned int count, const NodeIdStruct* const* nodeIds,
                                                const DataValueStruct* const* values, unsigned int** results);
    // The same for variable nodes given by the caller (a null one: BadNodeIdUnknown).
    tagEnumStatusCode setVariableDataValuesByVar_API(unsigned int count, QxServerBaseNode* const* variables,
                                                     const DataValueStruct* const* values, unsigned int** results);
    /* Writes the value of a standard namespace-0 variable (the application
     * publishes its limits through it). BadNodeIdUnknown without that variable. */
    virtual tagEnumStatusCode setStandardValue(tagEnumNumericNodeId nodeId, const DataValueStruct& value);

    // ---- the standard model (during initialisation, before other threads use the root) ----
    // The 27 standard reference types, registered; no references yet.
    void registerStandardReferenceTypes();
    void registerReferenceType(const char* name, const char* inverseName, tagEnumNumericNodeId id,
                               bool isSymmetric, bool isAbstract);
    // The folder organizes References; the HasSubtype tree of the reference types.
    void addStandardReferenceTypes(QxServerObject* referenceTypesFolder);
    KwCmnPointer<QxServerDataType> addDataType(QxServerBaseNode* parent, const char* name, tagEnumNumericNodeId id,
                                              bool isAbstract, tagEnumNumericNodeId referenceType);
    // The DataTypes folder (handed back) below Types and the 76 standard data types.
    void addStandardDataTypes(QxServerObject* typesFolder, KwCmnPointer<QxServerObject>* dataTypesFolder);
    KwCmnPointer<QxServerVariableType> addVariableType(QxServerBaseNode* parent, const char* name,
                                                       tagEnumNumericNodeId id, int valueRank,
                                                       tagEnumNumericNodeId dataType, bool isAbstract,
                                                       tagEnumNumericNodeId referenceType);
    KwCmnPointer<QxServerVariable> addDataTypeEnum(tagEnumNumericNodeId enumerationDataType, const char* name,
                                                   tagEnumNumericNodeId id);
    // EnumStrings and EnumValues of the seven standard enumerations, with their values.
    void addStandardDataTypesEnums();
    // A node of class T with names, type definition and a reference from the parent; null when not added.
    template <class T>
    KwCmnPointer<T> addObjectT(QxServerBaseNode* parent, const char* name, tagEnumNumericNodeId id,
                               tagEnumNumericNodeId referenceType, tagEnumNumericNodeId typeDefinition);
    // A node of class T that takes its attributes from an instance declaration.
    template <class T>
    KwCmnPointer<T> addNodeFromInstanceDeclarationT(QxServerBaseNode* parent, tagEnumNumericNodeId id,
                                                    tagEnumNumericNodeId referenceType,
                                                    tagEnumNumericNodeId declaration);
    template <class T>
    KwCmnPointer<T> addNodeFromTypeDefinitionT(QxServerBaseNode* parent, const char* name, tagEnumNumericNodeId id,
                                               tagEnumNumericNodeId referenceType,
                                               tagEnumNumericNodeId typeDefinition);
    KwCmnPointer<QxServerVariable> addVariable(QxServerBaseNode* parent, const char* name, tagEnumNumericNodeId id,
                                               tagEnumNumericNodeId dataType, tagEnumNumericNodeId referenceType,
                                               tagEnumNumericNodeId typeDefinition);
    // The Server object and everything below it.
    void addStandardObjects(QxServerObject* objectsFolder);
    /* The initial values of the Server object's variables; a value set
     * earlier is kept. Answers the first failed write, Good when none. */
    tagEnumStatusCode setStandardObjectValues();
    bool isInitialized() const { return m_initialized; }

    /* Makes the Server object's ServerRedundancy component one of the type
     * the mode asks for (ServerRedundancyType for None, NonTransparent for
     * Cold, Warm and Hot, Transparent for Transparent) with RedundancySupport
     * the mode and, for Cold, Warm and Hot, ServerUriArray the count URIs;
     * an object whose type fits stays, another is replaced with its tree.
     * BadInvalidArgument for a mode above 4 or a count without URIs (nothing
     * changes); BadInternalError, logged, without a Server object or for a
     * ServerRedundancy node of another class or type. Under the lifetime lock. */
    virtual tagEnumStatusCode setServerRedundancyConfiguration(tagEnumRedundancySupport mode, unsigned int count,
                                                               const char* const* serverUris);

    // ---- namespace and server URI tables ----
    // The server's namespace table; null only when memory was exhausted when the root was made.
    KwCmnPointer<QxStringTable> getNamespaceTable() const { return m_namespaceTable; }
    KwCmnPointer<QxStringTable> getServerUriTable() const { return m_serverUriTable; }
    // The tables with one reference for the caller, or null.
    QxStringTable* getNamespaces_API();
    QxStringTable* getServerUris_API();
    /* Registers a namespace URI (a present one keeps its index) and mirrors
     * the table into NamespaceArray. index (may be null) gets the index, 0xFFFF
     * on failure or above 0xFFFF. The caller holds s_LifeTimeSemaphore; the
     * _API forms take it. */
    tagEnumStatusCode addNamespace(const std::string& uri, unsigned short* index);
    tagEnumStatusCode addNamespace_API(const char* uri, unsigned short* index);
    /* Replaces the URI at an index; every other entry keeps its index. The
     * OPC UA namespace, the server's own (1) and the library's are fixed. */
    tagEnumStatusCode modifyNamespace(unsigned short index, const char* uri);
    tagEnumStatusCode modifyNamespace_API(unsigned short index, const char* uri);
    // Writes the table into NamespaceArray (ns=0;i=2255); Good without that variable.
    tagEnumStatusCode updateNamespaceArrayNodeNoLock();
    tagEnumStatusCode updateNamespaceArrayNode_API();
    /* How often the table was written into NamespaceArray since the root was
     * made: each write copies the whole table, so a caller adding many URIs
     * adds them first and writes once. */
    unsigned long long getNamespaceArrayWriteCount() const { return m_namespaceArrayWrites.load(); }
    // The same for server URIs; an empty URI is accepted.
    tagEnumStatusCode addServerUri(const char* uri, unsigned short* index);
    tagEnumStatusCode addServerUri_API(const char* uri, unsigned short* index);
    // Writes the table into ServerArray (ns=0;i=2254); Good without that variable.
    tagEnumStatusCode updateServerArrayNodeNoLock();
    tagEnumStatusCode updateServerArrayNode_API();
    /* Every node of the namespaces named by URI (namespace 0: numeric NodeIds
     * only), in NodeId order, each with one reference for the caller, in an
     * array of the installed allocator. BadNotFound for an unknown URI,
     * BadInvalidArgument for a repeated one; no array then. */
    tagEnumStatusCode getNodesFromNamespaces_API(const char** uris, unsigned long count, void*** nodes,
                                                 unsigned long* nodeCount);
    unsigned short getOstrikNamespaceIndex_API();

    // ---- NodeId generation ----
    KwCmnPointer<QxServerNodeIdManager> getNodeIdManager();
    void setNodeIdManager(QxServerNodeIdManager* manager);
    /* The manager in place, or, when there is none (a root no application
     * initialised), the candidate installed; a candidate that finds one in
     * place is dropped, so threads that race here share one counter. */
    KwCmnPointer<QxServerNodeIdManager> adoptNodeIdManager(QxServerNodeIdManager* candidate);

    // ---- monitored items waiting for a node or a first value ----
    /* The root keeps two waiting rooms for monitored items, both guarded by
     * the lifetime lock s_LifeTimeSemaphore (every operation here takes it;
     * it is recursive, so callers may hold it).
     *
     * 1. Items waiting for a node, in one FIFO queue per NodeId. An item waits
     *    when its node leaves the address space (handleNodeRemoval), when an
     *    Object stops notifying events, or when it is made for a NodeId that
     *    has no node yet. An item waits in at most one queue at a time: the
     *    queue is intrusive (m_nextWaitingItem / m_previousWaitingItem, with
     *    m_waiting set while linked) and holds one reference on the item.
     *    When a node with that NodeId comes (addNode, insertTree, the
     *    redundancy nodes) attachDanglingMonitoredItems hands it to every
     *    waiting item; an item's attachToNode takes it out of the queue on
     *    success (forgetDanglingMonitoredItem) and leaves it waiting on
     *    failure.
     * 2. Data-change items waiting for their first value, once attached to a
     *    node. scheduleInitialValues queues one
     *    ProvideInitialValuesForPendingItemsWorkItem at a time; it asks each
     *    subscription's application (slot 16 of the server table) whether the
     *    current attribute value or the underlying system provides the value.
     *
     * Appends the item to the queue of nodeId: BadEntryExists when it is in
     * that queue already, BadInvalidState when it waits for another NodeId
     * (take it out first), BadInvalidArgument for null. */
    tagEnumStatusCode addDanglingMonitoredItem(const NodeIdStruct& nodeId, KwCmnPointer<QxServerMonitoredItem> item);
    // Takes the item out of the queue of the NodeId it monitors; BadNoMatch when it is not there.
    tagEnumStatusCode removeDanglingMonitoredItem(KwCmnPointer<QxServerMonitoredItem> item);
    // The items waiting for the NodeId, first to last, each with a reference; they stay waiting. Good.
    tagEnumStatusCode getDanglingMonitoredItems(const NodeIdStruct& nodeId,
                                                std::vector<KwCmnPointer<QxServerMonitoredItem>>& items);
    bool hasDanglingMonitoredItems(const NodeIdStruct& nodeId) const;
    // Takes the item out of whichever queue it waits in; nothing when it waits in none.
    void forgetDanglingMonitoredItem(QxServerMonitoredItem* item);
    // BadInvalidArgument for null, BadEntryExists when the item waits already.
    tagEnumStatusCode addItemToAskForInitialValue(KwCmnPointer<QxServerDataChangeMonitoredItem> item);
    // BadNoEntryExists when the item does not wait for a first value.
    tagEnumStatusCode removeItemToAskForInitialValues(KwCmnPointer<QxServerDataChangeMonitoredItem> item);
    /* True when items wait for a first value and no work item to provide
     * them is queued: one such work item is queued at a time. */
    bool hasPendingItemsToAskForInitialValues();
    /* Gives the fully constructed waiting items their first value: an item
     * whose application is to be asked goes to its subscription's callback
     * (asked with no lock held) and is sampled when the answer is the
     * current attribute value; every other item is sampled at once. When a
     * subscription's callback fails, its items and those of the
     * subscriptions not yet asked wait again for the next run. Answers the
     * last callback's status (Good when none was asked). */
    tagEnumStatusCode provideInitialValuesForPendingItems();
    size_t getItemsToAskForInitialValueCount();
    /* Attaches the items that wait for the node's NodeId to it; with putBack
     * an item whose attach fails waits again. The caller holds the lifetime
     * lock. */
    void attachDanglingMonitoredItems(QxServerBaseNode* node, bool putBack);
    /* Queues one work item that provides the first values when items wait
     * for them and none is queued; logs a refusal of the worker. */
    void scheduleInitialValues();

    // ---- dictionaries ----
    // A copy of the registered dictionaries, in registration order.
    std::vector<KwCmnPointer<QxDictionary>> getDictionaries();
    // BadInvalidArgument for null, BadEntryExists when registered already.
    tagEnumStatusCode addDictionary(KwCmnPointer<QxDictionary> dictionary);
    // BadNoEntryExists when not registered.
    tagEnumStatusCode removeDictionary(KwCmnPointer<QxDictionary> dictionary);

protected:
    /* Where the change reporting asks whether the application runs (its
     * started flag, read without a lock) and hands its work items to the
     * server work-item processor; replaceable so that tests run the items
     * on their own thread. queueChangeWorkItem owns the item only on Good. */
    virtual bool isApplicationStarted() const;
    virtual tagEnumStatusCode queueChangeWorkItem(NaltoUtil::WorkItem* item);

private:
    /* True when the calling thread holds s_LifeTimeSemaphore, under which no
     * change of the index can run (see "Who may read the index"). Only the
     * caller's own hold is asked about: a thread finds its own key in the
     * lock's owner field only when it stored it itself. */
    static bool indexGuardedByLifetime();
    KwCmnPointer<QxServerBaseNode> lookupOfClass(const NodeIdStruct* id, unsigned int nodeClass);
    KwCmnPointer<QxServerBaseNode> standardNode(unsigned int number);
    // Empties the global type dependency map under its lock.
    static void clearTypeDependencyMap();

    NaltoUtil::Sync m_nodeIndexSync;
    QxNodeIndexTable m_nodeIndex;
    QxReferenceTypeRegistry m_referenceTypes;
    KwCmnPointer<QxStringTable> m_namespaceTable;
    std::atomic<unsigned long long> m_namespaceArrayWrites{0};
    KwCmnPointer<QxStringTable> m_serverUriTable;
    KwCmnPointer<QxServerNodeIdManager> m_nodeIdManager;  // under s_LifeTimeSemaphore
    std::map<const NodeIdStruct*, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> m_nodesToDelete;
    NaltoUtil::Sync m_dictionarySync;  // the dictionary list alone; nothing is taken under it
    std::vector<KwCmnPointer<QxDictionary>> m_dictionaries;

    // Model changes of the current bracket: three lists of equal length, under m_modelChangeSync.
    bool m_collectingModelChanges;
    NaltoUtil::Sync m_modelChangeSync;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_modelChangeNodes;
    std::vector<NodeIdStruct> m_modelChangeAffectedTypes;
    std::vector<unsigned char> m_modelChangeVerbs;

    // Semantic changes of the current bracket, under m_semanticsChangeSync.
    bool m_collectingSemanticChanges;
    NaltoUtil::Sync m_semanticsChangeSync;
    std::set<KwCmnPointer<QxServerBaseNode>, QxServerBaseNodePtr_less> m_semanticChangeNodes;

    bool m_initialized = false;
    /* Writes value only into a variable whose value is still empty; Good
     * when there is no such variable or it has a value already. */
    tagEnumStatusCode setInitialValue(unsigned int id, const DataValueStruct& value);

    typedef QxServerWaitingQueue DanglingQueue;
    typedef std::map<NodeIdStruct, DanglingQueue, NodeIdStruct_less> DanglingItemMap;
    /* Unlinks the item from the queue it waits in (the item names it, so no
     * queue is walked); erases an emptied queue's entry. */
    void unlinkDanglingItem(QxServerMonitoredItem* item);
    // Unlinks every waiting item and forgets the items waiting for first values; under the lifetime lock.
    void releaseWaitingItems();
    DanglingItemMap m_danglingItems;  // under s_LifeTimeSemaphore
    // The items waiting for a first value, linked through the items themselves; under s_LifeTimeSemaphore.
    QxServerMonitoredItem* m_firstPendingInitial = nullptr;
    QxServerMonitoredItem* m_lastPendingInitial = nullptr;
    size_t m_pendingInitialCount = 0;
    // Takes the item out of the queue of items waiting for a first value and drops the queue's reference.
    void unlinkPendingInitial(QxServerMonitoredItem* item);
};

/* The work item that gives waiting monitored items their first values on
 * the server's worker thread. Counts how many are constructed and not yet
 * run or deleted, so that one is queued at a time. */
class OSTRIK_EXPORT ProvideInitialValuesForPendingItemsWorkItem : public NaltoUtil::WorkItem {
public:
    ProvideInitialValuesForPendingItemsWorkItem();
    ~ProvideInitialValuesForPendingItemsWorkItem() override;
    void execute() override;
    // True while one is constructed and has neither started nor been deleted.
    static bool isScheduled();

private:
    bool m_executed;
    static std::atomic<long long> s_scheduled;
};

/* Writes ServerStatus (i=2256) again from the variables below it
 * (StartTime, CurrentTime, State, BuildInfo's six, SecondsTillShutdown,
 * ShutdownReason), so that the structure shows what they hold; its source
 * timestamp is CurrentTime's value. BadNodeIdUnknown without ServerStatus,
 * else the write's status. Not exported: the server's periodic update calls
 * it after each write of CurrentTime. */
tagEnumStatusCode QxRefreshServerStatus(QxServerAddressSpaceRoot& root);

#endif
