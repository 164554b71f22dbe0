/* The references of one node handed to the application: copies of every
 * reference a search found when the iterator was made, read one after the
 * other. Holding copies, it can be read without the lifetime lock and does
 * not change when the node's references do. */
#ifndef QXSERVERREFERENCEITERATOR_H_
#define QXSERVERREFERENCEITERATOR_H_

#include "core/application/ApiObject.h"
#include "core/types/servicestructs.h"

class QxServerBaseNode;
class ServerReferenceFindData;

class OSTRIK_EXPORT QxServerReferenceIterator : public ApiObject {
public:
    QxServerReferenceIterator();
    explicit QxServerReferenceIterator(void* twin);
    ~QxServerReferenceIterator() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReferenceIterator; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReferenceIterator; }

    // The copy of the current entry; empty past the end.
    virtual ReferenceDescriptionStruct* getReferenceDescriptionHandle_API() { return &m_current; }
    // One entry on (unless at the end already); answers the copy's status.
    virtual tagEnumStatusCode moveNext_API();
    virtual bool isEnd_API() const { return m_position >= m_count; }
    void rewind();
    unsigned int getCount() const { return m_count; }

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

    ReferenceDescriptionStruct* m_items;
    unsigned int m_capacity;
    unsigned int m_count;
    unsigned int m_position;
    ReferenceDescriptionStruct m_current;
};

#endif
