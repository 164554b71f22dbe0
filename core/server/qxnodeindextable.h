/* The node index's table: an open-addressing hash table of node pointers
 * keyed by the NodeId inside each node. A slot holds the NodeId's hash and
 * the node, so a lookup reads one slot and then the one node whose hash
 * matches; nodes are counted while the table holds them. Linear probing in a
 * power-of-two array kept at most three quarters full; erasing shifts the
 * following entries back, so no tombstones pile up.
 *
 * Not locked: its owner guards it. */
#ifndef QXNODEINDEXTABLE_H_
#define QXNODEINDEXTABLE_H_

#include <stddef.h>

#include <vector>

#include "core/types/nodeidstruct.h"
#include "ostrik_export.h"

class QxServerBaseNode;

// Hash of a NodeId by value (namespace, identifier type and identifier).
OSTRIK_EXPORT size_t QxNodeIdHash(const NodeIdStruct& id);

class OSTRIK_EXPORT QxNodeIndexTable {
public:
    QxNodeIndexTable();
    ~QxNodeIndexTable();
    QxNodeIndexTable(const QxNodeIndexTable&) = delete;
    QxNodeIndexTable& operator=(const QxNodeIndexTable&) = delete;

    // The node whose NodeId equals id, or null.
    QxServerBaseNode* find(const NodeIdStruct& id) const;
    // Adds the node under its NodeId and counts it; false when the NodeId is taken.
    bool insert(QxServerBaseNode* node);
    // Removes exactly this node (found under its current NodeId); false when absent.
    bool erase(QxServerBaseNode* node);
    // Releases every node.
    void clear();
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Every node, in table order.
    template <class Function>
    void forEach(Function function) const {
        for (const Slot& slot : m_slots)
            if (slot.node != nullptr) function(slot.node);
    }
    // Every node in table order until the function answers true; whether it did.
    template <class Function>
    bool forEachUntil(Function function) const {
        for (const Slot& slot : m_slots)
            if (slot.node != nullptr && function(slot.node)) return true;
        return false;
    }

private:
    struct Slot {
        size_t hash;
        QxServerBaseNode* node;
    };
    size_t findSlot(const NodeIdStruct& id, size_t hash) const;
    void grow();

    std::vector<Slot> m_slots;
    size_t m_size;
};

#endif
