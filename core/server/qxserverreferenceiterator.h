/* The references of one node handed to the application, read one after the
 * other from copies.
 *
 * An iterator of slice 0 copies every reference the search finds when it is
 * made: it can be read without the lifetime lock and does not change when
 * the node's references do.
 *
 * An iterator of a slice above 0 (the object interface's default Browse,
 * with the call's maximum) copies at most that many, and keeps the node and
 * the reference where the search stopped; when it is read past its copies,
 * moveNext_API copies the next slice from there under the lifetime lock. So
 * no hold of the lock copies more than a slice, however many references the
 * node has, and a Browse and each BrowseNext copy what they answer and the
 * slice after it (so that isEnd_API is exact without the lock). A slice sees
 * the references as they stand when it is copied; where the reference it was
 * to resume at was removed meanwhile, it goes on after the last one it
 * copied. When that one was removed too it has lost its place: it ends, and
 * says so (hasLostItsPlace), so that a BrowseNext can tell the client
 * instead of ending the browse early without a word. */
#ifndef QXSERVERREFERENCEITERATOR_H_
#define QXSERVERREFERENCEITERATOR_H_

#include "core/application/ApiObject.h"
#include "core/server/addressspaceenums.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "refcounted.h"

class NodeReference;
class QxServerBaseNode;
class ServerReferenceFindData;

class OSTRIK_EXPORT QxServerReferenceIterator : public ApiObject {
public:
    QxServerReferenceIterator();
    explicit QxServerReferenceIterator(void* twin);
    ~QxServerReferenceIterator() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReferenceIterator; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReferenceIterator; }

    /* The iterator over node's references of the search (direction, type
     * with or without its subtypes, node class mask) with the fields the
     * result mask asks for, at its first entry, with one reference for the
     * caller; null without memory. Slice 0: every reference copied now;
     * else at most slice at a time (see above). Takes the lifetime lock. */
    static QxServerReferenceIterator* make(const QxServerBaseNode& node, tagEnumBrowseDirection direction,
                                           const NodeIdStruct* referenceTypeId, bool includeSubtypes,
                                           unsigned int nodeClassMask, unsigned int resultMask, unsigned int slice);

    // The copy of the current entry; empty past the end.
    virtual ReferenceDescriptionStruct* getReferenceDescriptionHandle_API() { return &m_current; }
    /* One entry on (unless at the end already); answers the copy's status.
     * Past the last copy of a slice the next slice is copied first. */
    virtual tagEnumStatusCode moveNext_API();
    // Exact: a slice is followed by another only when the search found a reference after it.
    virtual bool isEnd_API() const { return m_position >= m_count; }
    // Back to the first entry of the copies held (of the current slice).
    void rewind();
    // The copies held (of the current slice).
    unsigned int getCount() const { return m_count; }
    // Whether the next slice could not be found (see above); the iterator is at its end then.
    bool hasLostItsPlace() const { return m_lost; }

    /* Appends the reference the search stands on, with the fields the
     * BrowseResultMask asks for (the NodeId always). A result that finds no
     * memory is dropped. */
    void fillReferenceDescription(const ServerReferenceFindData& findData, unsigned int resultMask);
    /* The description of a reference to node, cleared first: the NodeId
     * always, the other fields as the BrowseResultMask bits ask (a clear
     * bit leaves its field empty); the TypeDefinition only for Objects and
     * Variables. The caller holds the lifetime lock. */
    static tagEnumStatusCode describe(ReferenceDescriptionStruct& entry, const QxServerBaseNode& node,
                                      const NodeIdStruct& referenceTypeId, bool isForward, unsigned int resultMask);

private:
    tagEnumStatusCode refresh();
    // Under the lifetime lock: the search's references from the one findData stands on (found Good).
    void fill(const QxServerBaseNode& node, ServerReferenceFindData& findData, tagEnumStatusCode found);
    // Under the lifetime lock: the next slice in place of the copies held.
    void fillNextSlice();
    const NodeIdStruct* searchedType() const { return m_typed ? &m_referenceTypeId : nullptr; }

    ReferenceDescriptionStruct* m_items = nullptr;
    unsigned int m_capacity = 0;
    unsigned int m_count = 0;
    unsigned int m_position = 0;
    ReferenceDescriptionStruct m_current;

    /* Of an iterator with a slice: the search, the node (held while a slice
     * may follow), the reference the search stopped at (m_next, null at the
     * end) and the last one copied (m_last). The node and the references are
     * held, and let go, under the lifetime lock. */
    unsigned int m_slice = 0;
    tagEnumBrowseDirection m_direction = static_cast<tagEnumBrowseDirection>(0);
    NodeIdStruct m_referenceTypeId;
    bool m_typed = false;
    bool m_includeSubtypes = false;
    unsigned int m_nodeClassMask = 0;
    unsigned int m_resultMask = 0;
    KwCmnPointer<const QxServerBaseNode> m_node;
    KwCmnPointer<NodeReference> m_next;
    KwCmnPointer<NodeReference> m_last;
    bool m_lost = false;
};

#endif
