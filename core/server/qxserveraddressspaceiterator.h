/* A depth-first walk over the address space from a start node (the Root
 * folder) along forward hierarchical references, yielding every node it
 * reaches once, in pre-order: a node's children in the order of its stored
 * references, each child's subtree finished before the next child.
 *
 * Each level works on a copy of its node's references taken when the walk
 * got there, and the walk holds a reference on every node it has named, so
 * nodes removed during the walk stay valid until the iterator goes. moveNext
 * takes the lifetime lock while it runs; one thread uses an iterator.
 *
 * NodeFilter asks a question of single nodes, for
 * QxServerAddressSpaceRoot::hasNodeWithCondition: whether a reference type
 * or a data type is still used anywhere. */
#ifndef QXSERVERADDRESSSPACEITERATOR_H_
#define QXSERVERADDRESSSPACEITERATOR_H_

#include <deque>
#include <set>

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"
#include "refcounted.h"

// Orders node pointers by address.
struct OSTRIK_EXPORT QxServerBaseNodePtr_less {
    bool operator()(const KwCmnPointer<QxServerBaseNode>& a, const KwCmnPointer<QxServerBaseNode>& b) const {
        return a.get() < b.get();
    }
};

class OSTRIK_EXPORT QxServerAddressSpaceIterator : public Refcounted {
public:
    struct StackFrame {
        KwCmnPointer<QxServerBaseNode> node;
        ReferenceMultimap references;
        ReferenceMultimap::const_iterator position;
    };

    // At the start node (yielded first); at its end at once without one.
    explicit QxServerAddressSpaceIterator(KwCmnPointer<QxServerBaseNode> start);
    ~QxServerAddressSpaceIterator() override;
    QxServerAddressSpaceIterator(const QxServerAddressSpaceIterator&) = delete;
    QxServerAddressSpaceIterator& operator=(const QxServerAddressSpaceIterator&) = delete;

    bool isEnd() const { return m_frames.empty(); }
    // The current node, null at the end.
    KwCmnPointer<QxServerBaseNode> getNode() const;
    // On to the next node not yet yielded.
    void moveNext();

private:
    // False without memory for the frame (the node is then left out).
    bool push(const KwCmnPointer<QxServerBaseNode>& node);

    std::deque<StackFrame*> m_frames;
    std::set<KwCmnPointer<QxServerBaseNode>, QxServerBaseNodePtr_less> m_visited;
};

class OSTRIK_EXPORT NodeFilter {
public:
    virtual ~NodeFilter() {}
    virtual bool filter(const KwCmnPointer<QxServerBaseNode>& node) const = 0;
};

typedef std::set<NodeIdStruct, NodeIdStruct_less> QxNodeIdOrderedSet;

// Accepts a node that holds a forward reference of one of the types (exact NodeIds; the set is not copied).
class OSTRIK_EXPORT UsedReferenceTypeNodeFilter : public NodeFilter {
public:
    explicit UsedReferenceTypeNodeFilter(const QxNodeIdOrderedSet* referenceTypes) : m_referenceTypes(referenceTypes) {}
    ~UsedReferenceTypeNodeFilter() override {}
    bool filter(const KwCmnPointer<QxServerBaseNode>& node) const override;

private:
    const QxNodeIdOrderedSet* m_referenceTypes;
};

/* Accepts a Variable whose DataType, or the DataType named by an Argument of
 * its value (a scalar or every element of an array), is one of the types, and
 * a VariableType whose DataType is. The set is not copied. */
class OSTRIK_EXPORT UsedDataTypeNodeFilter : public NodeFilter {
public:
    explicit UsedDataTypeNodeFilter(const QxNodeIdOrderedSet* dataTypes) : m_dataTypes(dataTypes) {}
    ~UsedDataTypeNodeFilter() override {}
    bool filter(const KwCmnPointer<QxServerBaseNode>& node) const override;

private:
    const QxNodeIdOrderedSet* m_dataTypes;
};

#endif
