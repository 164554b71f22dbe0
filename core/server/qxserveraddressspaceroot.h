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
 * always taken after s_LifeTimeSemaphore, never before. */
#ifndef QXSERVERADDRESSSPACEROOT_H_
#define QXSERVERADDRESSSPACEROOT_H_

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/qxnodeindextable.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxstringtable.h"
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
class QxServerMonitoredItem;
class QxServerDataChangeMonitoredItem;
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
    /* Builds the standard namespace-0 model when create is true (the
     * application suppresses it otherwise); a status. Nothing is built yet:
     * Good. */
    virtual tagEnumStatusCode initialize(bool create);
    static KwCmnPointer<QxServerAddressSpaceRoot> m_instance;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // ---- node index ----
    // Under s_LifeTimeSemaphore; null for a null id or a missing node.
    virtual KwCmnPointer<QxServerBaseNode> getNodeInternal(const NodeIdStruct* id);
    // Under the index lock only.
    virtual KwCmnPointer<QxServerBaseNode> getNodeInternalNoLock(const NodeIdStruct* id);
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
    void removeNodesWithoutChecking_API(unsigned int count, QxServerBaseNode** nodes);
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

    // ---- changes ----
    // A change of the model at the node (verbs ORed); reported as model change events.
    virtual void modelChanged(KwCmnPointer<QxServerBaseNode> node, unsigned char verb);
    // Writes the value of a standard namespace-0 variable.
    virtual tagEnumStatusCode setStandardValue(tagEnumNumericNodeId nodeId, const DataValueStruct& value);

    /* Makes the Server object's ServerRedundancy component one of the type
     * the mode asks for (ServerRedundancyType for None, NonTransparent for
     * Cold, Warm and Hot, Transparent for Transparent) with RedundancySupport
     * the mode and, for Cold, Warm and Hot, ServerUriArray the count URIs.
     * BadNotImplemented until the nodes exist. */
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

    // ---- dictionaries ----
    // A copy of the registered dictionaries, in registration order.
    std::vector<KwCmnPointer<QxDictionary>> getDictionaries();
    // BadInvalidArgument for null, BadEntryExists when registered already.
    tagEnumStatusCode addDictionary(KwCmnPointer<QxDictionary> dictionary);
    // BadNoEntryExists when not registered.
    tagEnumStatusCode removeDictionary(KwCmnPointer<QxDictionary> dictionary);

    // ---- monitored items waiting for their node or for a first value ----
    /* Items whose node has gone wait under its NodeId until a node with it
     * is added (no reference held; an item is in one queue at most).
     * BadEntryExists when the item waits there already. */
    tagEnumStatusCode addDanglingMonitoredItem(const NodeIdStruct& nodeId, KwCmnPointer<QxServerMonitoredItem> item);
    // BadNoMatch when the item does not wait under its NodeId.
    tagEnumStatusCode removeDanglingMonitoredItem(KwCmnPointer<QxServerMonitoredItem> item);
    // The items waiting under the NodeId, each with a reference; they stay. Good.
    tagEnumStatusCode getDanglingMonitoredItems(const NodeIdStruct& nodeId,
                                                std::vector<KwCmnPointer<QxServerMonitoredItem>>& items);
    bool hasDanglingMonitoredItems(const NodeIdStruct& nodeId) const;
    /* Data-change items waiting for their first value, one reference each.
     * BadInvalidArgument for null, BadEntryExists when queued already. */
    tagEnumStatusCode addItemToAskForInitialValue(KwCmnPointer<QxServerDataChangeMonitoredItem> item);
    // BadNoEntryExists when the item was not queued.
    tagEnumStatusCode removeItemToAskForInitialValues(KwCmnPointer<QxServerDataChangeMonitoredItem> item);
    bool hasPendingItemsToAskForInitialValues();
    bool isWaitingForInitialValue(const QxServerDataChangeMonitoredItem* item);
    /* Every queued item that its subscription has taken in gets its first
     * value: sampled from the node (no application callback is installed
     * for the choice yet). Items not yet fully constructed stay. Good. */
    tagEnumStatusCode provideInitialValuesForPendingItems();

private:
    struct DanglingQueue {
        QxServerMonitoredItem* first = nullptr;
        QxServerMonitoredItem* last = nullptr;
        size_t count = 0;
    };
    KwCmnPointer<QxServerBaseNode> lookupOfClass(const NodeIdStruct* id, unsigned int nodeClass);
    KwCmnPointer<QxServerBaseNode> standardNode(unsigned int number);
    // Empties the global type dependency map under its lock.
    static void clearTypeDependencyMap();

    NaltoUtil::Sync m_nodeIndexSync;
    QxNodeIndexTable m_nodeIndex;
    QxReferenceTypeRegistry m_referenceTypes;
    KwCmnPointer<QxStringTable> m_namespaceTable;
    KwCmnPointer<QxStringTable> m_serverUriTable;
    KwCmnPointer<QxServerNodeIdManager> m_nodeIdManager;  // under s_LifeTimeSemaphore
    std::map<const NodeIdStruct*, KwCmnPointer<QxServerBaseNode>, NodeIdStruct_less> m_nodesToDelete;
    NaltoUtil::Sync m_dictionarySync;  // the dictionary list alone; nothing is taken under it
    std::vector<KwCmnPointer<QxDictionary>> m_dictionaries;
    mutable NaltoUtil::Sync m_waitingSync;  // the two waiting rooms below; nothing is taken under it
    std::map<NodeIdStruct, DanglingQueue, NodeIdStruct_less> m_danglingItems;
    std::map<QxServerDataChangeMonitoredItem*, KwCmnPointer<QxServerDataChangeMonitoredItem>> m_initialValueItems;
};

#endif
