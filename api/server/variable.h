/* The public variable node: the twin of a core variable, and the base of the
 * library's variable classes. It follows the handle pattern of BaseNode
 * (basenode.h): Variable() makes a plain core variable, Variable(void*)
 * wraps one the core made, Variable(bool) builds the handle alone.
 *
 * Besides the Variable attributes it holds the default service behaviour of
 * a value: the Read of Value under the client's maximum age, the Read of
 * UserAccessLevel for the caller's user group, the Write of the Variable
 * attributes with index ranges, and the defaults of the history reads. An
 * application overrides these to serve values from its own source.
 *
 * The DataType, VariableType and DataValue views are bound at construction
 * and again after each setter of their attribute. */
#ifndef VELQUIN_SERVER_VARIABLE_H_
#define VELQUIN_SERVER_VARIABLE_H_

#include <vector>

#include "basenode.h"
#include "../values/datavalue.h"
#include "../values/nodeid.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;
class IWriteValue;

namespace Server {

class HistoryReadProcessedRequest;
class HistoryReadProcessedTransaction;
class HistoryReadRawRequest;
class HistoryReadRawTransaction;

class OSTRIK_EXPORT Variable : public BaseNode {
public:
    // A new plain core variable (class code 11) with this handle as its twin.
    Variable();
    // The twin of the core variable handle.
    explicit Variable(void* handle);
    // The handle alone: a subclass makes its core variable itself.
    explicit Variable(bool);
    ~Variable() override;
    static ObjectPointer<Variable> create();

    /* Read of this variable. Value: BadNotReadable without CurrentRead; a
     * stored value older than the call's maximum age is stamped with now
     * (server time) before it is returned; an index range gives the subset.
     * UserAccessLevel: the level of the caller's user group. A range on any
     * other attribute: BadIndexRangeNoData. A request that already carries a
     * bad status keeps it. Completes the request; answers Good. */
    tagEnumStatusCode handleReadRequest(ReadTransaction* transaction, ReadRequest* request) override;
    /* Write of this variable. Value: BadNotWritable without CurrentWrite; a
     * value without source time takes the time of the write; an index range
     * is merged into the current value (the refusals of the core's ranged
     * writes: BadIndexRangeNoData past the end, BadIndexRangeInvalid for a
     * reversed range or a written length unlike the range's, BadTypeMismatch
     * for another element type; nothing changes on a refusal). Attributes
     * outside Value to Historizing go to BaseNode. Completes the request;
     * answers Good. */
    tagEnumStatusCode handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) override;
    // Default: GoodNoData, no values.
    virtual tagEnumStatusCode handleHistoryReadRawRequest(HistoryReadRawTransaction* transaction,
                                                          HistoryReadRawRequest* request);
    /* Default: a null start or end time BadInvalidArgument, else
     * BadAggregateNotSupported (a plain variable has no aggregates). */
    virtual tagEnumStatusCode handleHistoryReadProcessedRequest(HistoryReadProcessedTransaction* transaction,
                                                                HistoryReadProcessedRequest* request);
    /* The variable's Value was written (only while its value-change callback
     * is switched on); dataValue is a view valid during the call. Runs on the
     * writing thread once per change. Does nothing. */
    virtual void onDataValueChanged(const IDataValue* dataValue);

    // ---- the value
    const IDataValue* getDataValue() const;
    /* Null: BadInvalidArgument; else the core stores (and samples) the value
     * and its status is answered; the view is bound again. */
    tagEnumStatusCode setDataValue(const IDataValue* dataValue);
    tagEnumStatusCode setDataValue(const IDataValue& dataValue);
    // The same, and the core reports a semantic change of the node.
    tagEnumStatusCode setDataValueWithChangedSemantics(const IDataValue* dataValue);
    tagEnumStatusCode setDataValueWithChangedSemantics(const IDataValue& dataValue);
    // Switches the calls of onDataValueChanged (off at creation; kept by the core node).
    tagEnumStatusCode setDataValueChangeCallbackEnabled(bool enabled);

    // ---- attributes
    const INodeId* getDataType();
    /* Null: BadInvalidArgument; a NodeId that names no DataType node:
     * BadDataTypeIdUnknown. */
    tagEnumStatusCode setDataType(const INodeId* dataType);
    tagEnumStatusCode setDataType(const INodeId& dataType);
    // The type definition.
    const INodeId* getVariableType();
    tagEnumStatusCode setVariableType(const INodeId* variableType);
    tagEnumStatusCode setVariableType(const INodeId& variableType);
    int getValueRank() const;
    tagEnumStatusCode setValueRank(int valueRank);
    tagEnumStatusCode setArrayDimensions(const std::vector<unsigned int>& dimensions);
    std::vector<unsigned int> getArrayDimensions() const;
    // Bits 1 CurrentRead, 2 CurrentWrite, then the history bits.
    unsigned char getAccessLevel() const;
    tagEnumStatusCode setAccessLevel(unsigned char accessLevel);
    /* With access group key 0 the AccessLevel; else the level the
     * application's access group of that key grants the user group. */
    unsigned char getUserAccessLevel(unsigned int userGroupIndex) const;
    bool getIsHistorizing() const;
    tagEnumStatusCode setIsHistorizing(bool isHistorizing);
    double getMinimumSamplingInterval() const;
    tagEnumStatusCode setMinimumSamplingInterval(double minimumSamplingInterval);
    unsigned int getAccessGroupKey() const;
    tagEnumStatusCode setAccessGroupKey(unsigned int accessGroupKey);
    // The access group key under its second name.
    unsigned int getAccessPatternKey() const;
    tagEnumStatusCode setAccessPatternKey(unsigned int accessPatternKey);

    // ---- the ValueAsText property
    bool hasValueAsText() const;
    /* Adds the ValueAsText property (a LocalizedText of the PropertyType,
     * readable, with that NodeId) to a variable of an enumeration type. One
     * there already, or a data type that is no enumeration: BadInvalidState.
     * A failure leaves no half-made property behind. */
    tagEnumStatusCode provideValueAsText(const INodeId& nodeId);

protected:
    // Binds the BaseNode views, then DataType, VariableType and DataValue.
    void initMembers();
    /* The store of handleWriteRequest for an attribute from Value to
     * Historizing (its checks, stamp and index range), without completing
     * the request: the status to complete it with. Runs no application code
     * but the stored value's change callback, so a subclass may call it
     * under the lifetime lock to check and store in one hold. */
    tagEnumStatusCode writeVariableAttribute(const IWriteValue& item);

private:
    InnerNodeId m_dataType;
    InnerNodeId m_variableType;
    InnerDataValue m_dataValue;
};

}  // namespace Server
}  // namespace Velquin

#endif
