/* The base of the server's address space nodes: a counted object with its
 * NodeId and node class. What exists of it so far beyond that is the
 * process-wide type hierarchy: g_TypesDependencyMap, from a type's NodeId
 * to its parent type's NodeId, guarded by m_typeDependencyMapSync. The map
 * holds the pointers and owns no NodeId. */
#ifndef QXSERVERBASENODE_H_
#define QXSERVERBASENODE_H_

#include <map>

#include "core/server/qxservermonitoreditem.h"
#include "core/types/nodeidstruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "refcounted.h"

typedef std::map<const NodeIdStruct*, const NodeIdStruct*, NodeIdStruct_less> TypesDependencyMap;

extern OSTRIK_EXPORT TypesDependencyMap* g_TypesDependencyMap;

class OSTRIK_EXPORT QxServerBaseNode : public Refcounted {
public:
    QxServerBaseNode() : m_nodeClass(0) {}
    // nodeClass: 1 Object, 2 Variable, 4 Method, 8 ObjectType, ... (0 unspecified).
    explicit QxServerBaseNode(unsigned int nodeClass) : m_nodeClass(nodeClass) {}
    ~QxServerBaseNode() override {}

    const NodeIdStruct& getNodeId() const { return m_nodeId; }
    unsigned int getNodeClass_API() const { return m_nodeClass; }
    /* The NodeId of the target of the node's HasTypeDefinition reference,
     * or null when it has none; the base node has none. */
    virtual const NodeIdStruct* getTypeAddress() const { return nullptr; }

    NodeIdStruct m_nodeId;

    /* The node's data-change monitored items, in registration order; the node
     * holds one reference on each. Linked and counted under the lifetime lock,
     * which a reader of the list holds. */
    bool registerDataChangeMonitoredItem(QxServerMonitoredItem* item) { return m_dataChangeMonitoredItems.add(item); }
    bool unregisterDataChangeMonitoredItem(QxServerMonitoredItem* item) {
        return m_dataChangeMonitoredItems.remove(item);
    }
    QxServerMonitoredItem* getFirstDataChangeMonitoredItem() const { return m_dataChangeMonitoredItems.first(); }
    unsigned int getDataChangeMonitoredItemCount() const { return m_dataChangeMonitoredItems.count(); }
    QxDataChangeMonitoredItemList m_dataChangeMonitoredItems;

    // Guards g_TypesDependencyMap (also taken by NodeId generation).
    static NaltoUtil::Sync* m_typeDependencyMapSync;

protected:
    unsigned int m_nodeClass;
};

#endif
