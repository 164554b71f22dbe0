/* The handles of Object, ObjectType, DataType, ReferenceType, VariableType
 * and View nodes, and the iterator over a node's references. Each follows
 * the handle pattern of BaseNode (basenode.h): X() makes its core node,
 * X(void*) wraps one the core made, X(bool) builds the handle alone, and
 * X::create() answers a new X in an ObjectPointer. The node classes keep
 * BaseNode's slot order (destructor, init, handleReadRequest,
 * handleWriteRequest); Object appends handleHistoryReadEventRequest.
 *
 * Setters forward one value to the core and answer its status; getters of
 * plain values answer the value and drop the status. Views are bound at
 * construction and again after each setter of their attribute. */
#ifndef VELQUIN_SERVER_NODECLASSES_H_
#define VELQUIN_SERVER_NODECLASSES_H_

#include <vector>

#include "basenode.h"
#include "../values/datavalue.h"
#include "../values/referencedescription.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class DataTypeDescription;

namespace Server {

class HistoryReadEventRequest;
class HistoryReadEventTransaction;

class OSTRIK_EXPORT Object : public BaseNode {
public:
    Object();
    explicit Object(void* core);
    explicit Object(bool);
    ~Object() override;
    static ObjectPointer<Object> create();

    unsigned char getEventNotifier() const;
    tagEnumStatusCode setEventNotifier(unsigned char eventNotifier);
    // The NodeId of the object's type definition into out.
    tagEnumStatusCode getTypeNodeId(NodeId* out) const;
    /* One HistoryRead request for this object's events. Default: the
     * request completed with GoodNoData and no events; answers Good. */
    virtual tagEnumStatusCode handleHistoryReadEventRequest(HistoryReadEventTransaction* transaction,
                                                            HistoryReadEventRequest* request);

protected:
    void initMembers();
};

class OSTRIK_EXPORT ObjectType : public BaseNode {
public:
    ObjectType();
    explicit ObjectType(void* core);
    explicit ObjectType(bool);
    ~ObjectType() override;
    static ObjectPointer<ObjectType> create();

    // The supertype; null when there is none.
    ObjectPointer<ObjectType> getBaseType();
    ObjectPointer<const ObjectType> getBaseType() const;
    bool getIsAbstract() const;
    tagEnumStatusCode setIsAbstract(bool isAbstract);

protected:
    void initMembers();
};

class OSTRIK_EXPORT DataType : public BaseNode {
public:
    DataType();
    explicit DataType(void* core);
    explicit DataType(bool);
    ~DataType() override;
    static ObjectPointer<DataType> create();

    bool getIsAbstract() const;
    tagEnumStatusCode setIsAbstract(bool isAbstract);
    // The description attached to the data type; null when none.
    ObjectPointer<DataTypeDescription> getDataTypeDescription() const;
    /* Attaches a structured or enumeration description and builds its
     * nodes in the dictionary variable dictionaryId: descriptionId for its
     * variable in the dictionary, encodingId for the "Default Binary"
     * encoding of a structure, enumValuesId for the EnumValues property of
     * an enumeration. A data type that has a description already:
     * BadInvalidState; other refusals BadInvalidArgument or BadInternalError. */
    tagEnumStatusCode setDataTypeDescription(ObjectPointer<DataTypeDescription> description,
                                             const INodeId& descriptionId, const INodeId& encodingId,
                                             const INodeId& dictionaryId, const INodeId& enumValuesId);
    tagEnumStatusCode removeDataTypeDescription();

protected:
    void initMembers();
};

class OSTRIK_EXPORT ReferenceType : public BaseNode {
public:
    ReferenceType();
    explicit ReferenceType(void* core);
    explicit ReferenceType(bool);
    ~ReferenceType() override;
    static ObjectPointer<ReferenceType> create();

    /* The InverseName; null when the core holds none. A symmetric type that
     * is not abstract shows its DisplayName. */
    const ILocalizedText* getInverseName() const;
    // Null: BadInvalidArgument.
    tagEnumStatusCode setInverseName(const ILocalizedText* inverseName);
    tagEnumStatusCode setInverseName(const ILocalizedText& inverseName);
    bool getIsAbstract() const;
    tagEnumStatusCode setIsAbstract(bool isAbstract);
    bool getIsSymmetric() const;
    tagEnumStatusCode setIsSymmetric(bool isSymmetric);

protected:
    void initMembers();

private:
    void bindInverseName();
    NodeLocalizedTextView m_inverseName;
};

class OSTRIK_EXPORT VariableType : public BaseNode {
public:
    VariableType();
    explicit VariableType(void* core);
    explicit VariableType(bool);
    ~VariableType() override;
    static ObjectPointer<VariableType> create();

    ObjectPointer<VariableType> getBaseType();
    ObjectPointer<const VariableType> getBaseType() const;
    bool getIsAbstract() const;
    tagEnumStatusCode setIsAbstract(bool isAbstract);
    // The type's default value.
    const IDataValue* getDataValue() const;
    // Null: BadInvalidArgument.
    tagEnumStatusCode setDataValue(const IDataValue* dataValue);
    tagEnumStatusCode setDataValue(const IDataValue& dataValue);
    int getValueRank() const;
    tagEnumStatusCode setValueRank(int valueRank);
    const INodeId* getDataType();
    /* Null: BadInvalidArgument; a NodeId that names no DataType node:
     * BadDataTypeIdUnknown, the DataType unchanged. */
    tagEnumStatusCode setDataType(const INodeId* dataType);
    tagEnumStatusCode setDataType(const INodeId& dataType);
    tagEnumStatusCode setArrayDimensions(const std::vector<unsigned int>& dimensions);
    std::vector<unsigned int> getArrayDimensions() const;

protected:
    void initMembers();

private:
    InnerDataValue m_dataValue;
    InnerNodeId m_dataType;
};

class OSTRIK_EXPORT View : public BaseNode {
public:
    View();
    explicit View(void* core);
    explicit View(bool);
    ~View() override;
    static ObjectPointer<View> create();

    unsigned char getEventNotifier() const;
    tagEnumStatusCode setEventNotifier(unsigned char eventNotifier);
    bool getContainsNoLoops() const;
    tagEnumStatusCode setContainsNoLoops(bool containsNoLoops);

protected:
    void initMembers();
};

/* A walk over a node's references (BaseNode::getReferenceIterator): test
 * isEnd(), read getReferenceDescription(), moveNext(), repeat. One of
 * BaseNode::getReferenceIterator holds copies of every reference found when
 * it was made. The one the default Browse keeps in a continuation point
 * copies the call's maximum at a time: moveNext past its copies copies the
 * next ones, as the references stand then (see BrowseTransaction). */
class OSTRIK_EXPORT ReferenceIterator : public Base {
public:
    ReferenceIterator();
    explicit ReferenceIterator(void* core);
    explicit ReferenceIterator(bool);
    ~ReferenceIterator() override;
    static ObjectPointer<ReferenceIterator> create();

    bool isEnd() const;
    // To the next reference of the iterator's direction, type and node classes; Good.
    tagEnumStatusCode moveNext();
    // The current reference; the core updates the one record in place at each step.
    const IReferenceDescription* getReferenceDescription() const { return &m_reference; }

protected:
    void initMembers();

private:
    InnerReferenceDescription m_reference;
};

}  // namespace Server
}  // namespace Velquin

#endif
