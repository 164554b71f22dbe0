/*
 * Makes the server's data access variables on top of core variables and guards the writes of those
 * whose value a property limits. An argument-less constructor makes and adopts a core variable
 * with its own class code; the constructors with arguments delegate to it and run their set-up
 * through Steps, which undoes the item's place in the address space after a failed step. State
 * lists and ranges are not cached: setState, addState and the write handlers read the property's
 * current DataValue on each call. The multi-state kinds look the property up first, then check and
 * store a new state in one hold of NodeTwins::NodeChangeLock. Writes that pass the checks go to
 * the Variable's own write code.
 */
#include "api/server/dataitems.h"

#include <new>
#include <vector>

#include "api/server/nodetwins.h"
#include "api/server/transactions.h"
#include "api/statics.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/numericrange.h"
#include "api/values/writevalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

// Only a write of this attribute is held against the state entries or the instrument range.
constexpr unsigned int cAttributeValueApiServerDataItems = 13;
constexpr unsigned int cArray = 1;
constexpr unsigned int cDataTypeUInt32 = 7;
constexpr unsigned int cDataTypeInt64 = 8;
constexpr unsigned int cDataTypeDoubleApiServerDataItems = 11;
constexpr unsigned int cDataTypeLocalizedTextApiServerDataItems = 21;
constexpr unsigned int cDataTypeUInteger = 28;
// Answers of canCastTo. The Double reader takes just these two, while readInt64 takes everything
// but 0 (no cast).
constexpr unsigned int cCastImplicit = 1;
constexpr unsigned int cCastIdentity = 3;
// Both the first value of a MultiStateItem and addState's failure answer. As an index it is
// refused by setState and by client writes for each list of fewer than 2^32 entries.
constexpr unsigned int cNoState = 0xFFFFFFFFu;
const char* const cEnumStrings = "EnumStrings";
const char* const cEnumValues = "EnumValues";
const char* const cInstrumentRange = "InstrumentRange";

// The core class codes of the item kinds, which the Creator's twins follow.
constexpr unsigned int cDataItem = 126;
constexpr unsigned int cDiscreteItem = 127;
constexpr unsigned int cTwoStateItem = 128;
constexpr unsigned int cMultiStateItem = 129;
constexpr unsigned int cMultiStateValueItem = 130;
constexpr unsigned int cAnalogItem = 131;

// The ids above are plain numbers so that they can be compared with what the values report; the
// cast calls need the enum.
tagEnumDataTypeId dataTypeId(unsigned int id) { return static_cast<tagEnumDataTypeId>(id); }

// The core variable of a new item of that class code with twin as its twin.
void* newCore(void* twin, unsigned int classCode) {
    return QxSVariable_Internal_Construct(twin, false, static_cast<tagEnumApiClassType>(classCode));
}

template <class T, class... Args>
ObjectPointer<T> madeApiServerDataItems(const Args&... args) {
    // When memory runs out the pointer is null and no constructor has run, so callers that go on
    // to use the item test it first. A failed step inside a constructor does not show here: the
    // pointer is then non-null, but the item is no longer in the address space.
    return ObjectPointer<T>(new (std::nothrow) T(args...));
}

/* The steps of a constructor with arguments: each result is only noted,
 * and should one have failed the item leaves the address space again, so
 * that no half-built node keeps its NodeId there. */
class Steps {
public:
    // Declare it first in the constructor body: the delegated constructor has adopted the core by
    // then, and as the first local it is destroyed last.
    explicit Steps(BaseNode& node) : m_node(node) {}
    // Runs at the end of the constructor body, so a failed step does not stop the later ones; they
    // are still tried on the item and the removal comes once, after them.
    ~Steps() {
        if (m_failed) takeOut();
    }
    // A copy would carry m_failed along and take the same node out a second time.
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    // Only bad statuses count; an uncertain one leaves the item in place.
    void operator()(tagEnumStatusCode status) {
        if (QxStatusIsBad(status)) m_failed = true;
    }

private:
    /* The handle is still being made and nothing holds it: a removal that
     * locked and unlocked its twin would delete it. The link is cut for the
     * removal and made again after it (the core object held meanwhile). */
    void takeOut() {
        void* core = m_node.getCoreHandle();
        if (core == nullptr) return;
        QxBAddRef(core);
        QxUnregisterApiObject(core);
        unsigned int status = 0;
        QxSBaseNodeRemove(core, true, &status);
        QxRegisterApiObject(core, &m_node);
        // Released last: after the removal this reference may be the one that keeps the core
        // object alive, and the registration above still needs it.
        QxBRelease(core);
    }
    BaseNode& m_node;
    bool m_failed = false;
};

// A copy of the core variable's DataValue; empty when it has none. Hit: whether it had one.
DataValue currentValue(void* variable, bool* hit = nullptr) {
    DataValue value;
    {
        // A writer of another thread replaces the record: the copy is made under the lifetime lock.
        NodeTwins::LifetimeLock lock;
        // A null variable is treated like one without a record, so callers get an empty DataValue
        // in both cases and need hit to tell it from a stored one.
        const DataValueStruct* record = variable != nullptr ? QxSVariableGetDataValueHandle(variable) : nullptr;
        if (record != nullptr) static_cast<DataValueStruct*>(value.getInternHandle())->set(*record);
        if (hit != nullptr) *hit = record != nullptr;
    }
    // Comes after the record was set, and works on the local value alone, so it does not need the
    // lock.
    value.initMembers();
    return value;
}

// The whole DataValue is handed over, not just its value. Callers that change one part start from
// currentValue, so that the rest of the record, time stamps included, goes back as it was.
tagEnumStatusCode store(void* variable, const DataValue& value) {
    return QxStatus(QxSVariableSetDataValue(variable, static_cast<const DataValueStruct*>(value.getInternHandle())));
}

// Changes its argument. The picoseconds are cleared because they refine a time stamp and would not
// belong to the new one. The addState methods use plain store instead and keep the property's time
// stamp.
tagEnumStatusCode storeNow(void* variable, DataValue& value) {
    value.setSourceTimestamp(DateTime::getUtcNow());
    value.setSourcePicoseconds(0);
    return store(variable, value);
}

// The null test comes before the handle is read. Within Steps a null data type is therefore a
// failed step that takes the item out; a caller for whom it is optional has to test it first, as
// AnalogItem does.
tagEnumStatusCode setCoreDataType(void* variable, const INodeId* dataType) {
    if (dataType == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(QxSVariableSetDataType(variable, static_cast<const NodeIdStruct*>(dataType->getInternHandle()), true));
}

// The child of that browse name takes the NodeId; a null NodeId changes nothing.
tagEnumStatusCode renameChild(BaseNode& node, const char* name, const INodeId* nodeId) {
    // Good rather than an error, so that an omitted optional NodeId does not count as a failed
    // step.
    if (nodeId == nullptr) return QxStatus(OpcUa_Good);
    ObjectPointer<Variable> child = node.getVariable(std::string(name));
    // Reached only when a NodeId was given. The children come from the type, so init must have run
    // before this.
    if (child.get() == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    return child->setNodeId(nodeId);
}

// The request completed with status, which is answered.
tagEnumStatusCode refuseApiServerDataItems(WriteRequest& request, tagEnumStatusCode status) {
    // The status is set before complete(), which finishes the request with it. In spite of the
    // name checkAndStore also ends accepted writes here, with the store's status.
    request.setStatusCode(status);
    request.complete();
    return status;
}

/* A write checked against a state list and stored in one hold of the
 * lifetime lock (NodeTwins::NodeChangeLock), so that a change of the list
 * cannot come between. check answers the refusal (Good: none) under the
 * lock; the request completes after it (its completion may call into the
 * application). A refusal is answered; a store's status is only completed
 * with, as Variable's handler does, and answered is returned. */
template <class Check, class Store>
tagEnumStatusCode checkAndStore(WriteRequest& request, Check check, Store store, tagEnumStatusCode answered) {
    // With three texts a write of state 3 makes check answer BadOutOfRange: store is skipped, and
    // the request is completed with that status, which is also returned. A write of state 2 runs
    // store; should that fail, the request completes with the failure while the caller still gets
    // answered.
    tagEnumStatusCode refusal;
    tagEnumStatusCode stored = QxStatus(OpcUa_Good);
    {
        NodeTwins::NodeChangeLock lock;
        refusal = check();
        if (!QxStatusIsBad(refusal)) stored = store();
    }
    if (QxStatusIsBad(refusal)) return refuseApiServerDataItems(request, refusal);
    refuseApiServerDataItems(request, stored);
    return answered;
}

// A range object without dimensions counts as no index range, as do a null item and a null range.
bool hasIndexRange(const IWriteValue* item) {
    const INumericRange* range = item != nullptr ? item->getIndexRange() : nullptr;
    return range != nullptr && range->getDimensions() > 0;
}

// A null at each link of the chain ends in null, so callers have a single pointer to test.
const IValue* writtenValue(const IWriteValue* item) {
    const IDataValue* dataValue = item != nullptr ? item->getValue() : nullptr;
    return dataValue != nullptr ? dataValue->getValue() : nullptr;
}

// The value as a Double where it is one or casts to one implicitly; false when not.
bool readDoubleApiServerDataItems(const IValue& value, double& out) {
    // A value of the same type is read directly, an implicitly castable one through a converted
    // copy. The other cast answers give false, which for AnalogItem means that the write is not
    // checked, not that it is refused.
    const unsigned int cast = value.canCastTo(dataTypeId(cDataTypeDoubleApiServerDataItems));
    if (cast == cCastIdentity) return !QxStatusIsBad(value.getDouble(&out));
    if (cast != cCastImplicit) return false;
    Value converted;
    if (QxStatusIsBad(value.castTo(dataTypeId(cDataTypeDoubleApiServerDataItems), converted))) return false;
    return !QxStatusIsBad(converted.getDouble(&out));
}

// The value cast to Int64; BadTypeMismatch (or mismatch) when no cast is defined.
tagEnumStatusCode readInt64(const IValue& value, long long& out, tagEnumStatusCode mismatch) {
    // Here mismatch means that the types have no cast at all. A cast that is defined but fails for
    // this particular value answers its own status below.
    if (value.canCastTo(dataTypeId(cDataTypeInt64)) == 0) return mismatch;
    Value converted;
    tagEnumStatusCode status = value.castTo(dataTypeId(cDataTypeInt64), converted);
    if (QxStatusIsBad(status)) return status;
    return converted.getInt64(&out);
}

/* The EnumValues property's DataValue into value and its entries into
 * entries: no DataValue BadInternalError, no list the read's status. */
tagEnumStatusCode entriesOf(void* property, DataValue& value, std::vector<EnumValueType>& entries) {
    // hit separates a property without a DataValue from one whose value is no list. The DataValue
    // is handed back along with the entries so that addState can put the grown list into the same
    // record.
    bool hit = false;
    value = currentValue(property, &hit);
    if (!hit) return QxStatus(OpcUa_BadInternalError);
    return value.getValue()->getEnumValueTypeArray(entries);
}

// Only the numbers are compared; entries with equal numbers and different texts count as the same
// state.
bool hasEntry(const std::vector<EnumValueType>& entries, long long number) {
    for (const EnumValueType& entry : entries)
        if (entry.getValue() == number) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- DataItem

DataItem::DataItem() : Variable(true) {
    // The core is made in the constructor of the class itself, not in its base, so that it gets
    // the right class code. Derived classes go through DataItem(bool), which makes none; through
    // this constructor they would make two cores.
    adoptCore(newCore(this, cDataItem));
    initMembers();
}
// Wraps a core variable that exists already, so no new one is made.
DataItem::DataItem(void* handle) : Variable(handle) {}
// For derived classes, which adopt their own core afterwards. The argument's value is not used; it
// only selects this overload.
DataItem::DataItem(bool) : Variable(true) {}
DataItem::~DataItem() {}
ObjectPointer<DataItem> DataItem::create() { return madeApiServerDataItems<DataItem>(); }

ObjectPointer<DataItem> DataItem::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                         const IQualifiedName& browseName) {
    ObjectPointer<DataItem> item = create();
    // No Steps here: the status is dropped, and an item whose NodeId was not accepted is still
    // returned.
    if (item.get() != nullptr) item->setMandatoryAttributes(nodeId, displayName, browseName);
    return item;
}

tagEnumStatusCode DataItem::init(const INodeId* typeDefinitionId) {
    // DiscreteItem has no init of its own, so null gives it DataItemType too; the concrete kinds
    // override this with their own type.
    return Variable::init(typeDefinitionId != nullptr ? typeDefinitionId : Statics::VariableTypeId_DataItemType);
}

tagEnumStatusCode DataItem::setMandatoryAttributes(const INodeId& nodeId, const ILocalizedText& displayName,
                                                   const IQualifiedName& browseName) {
    setBrowseName(browseName);
    setDisplayName(displayName);
    return setNodeId(nodeId);
}

// ---------------------------------------------------------------- DiscreteItem

DiscreteItem::DiscreteItem() : DataItem(true) {
    // Same scheme as DataItem: the base is built through its bool constructor and this class makes
    // the one core.
    adoptCore(newCore(this, cDiscreteItem));
    initMembers();
}
DiscreteItem::DiscreteItem(void* handle) : DataItem(handle) {}
DiscreteItem::DiscreteItem(bool) : DataItem(true) {}
DiscreteItem::~DiscreteItem() {}
ObjectPointer<DiscreteItem> DiscreteItem::create() { return madeApiServerDataItems<DiscreteItem>(); }

ObjectPointer<DiscreteItem> DiscreteItem::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                 const IQualifiedName& browseName) {
    ObjectPointer<DiscreteItem> item = create();
    if (item.get() != nullptr) item->setMandatoryAttributes(nodeId, displayName, browseName);
    return item;
}

// ---------------------------------------------------------------- TwoStateItem

TwoStateItem::TwoStateItem() : DiscreteItem(true) {
    adoptCore(newCore(this, cTwoStateItem));
    initMembers();
}
TwoStateItem::TwoStateItem(void* handle) : DiscreteItem(handle) {}

TwoStateItem::TwoStateItem(const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
                           const ILocalizedText& trueText, const ILocalizedText& falseText)
    : TwoStateItem() {
    Steps step(*this);
    step(setMandatoryAttributes(nodeId, displayName, browseName));
    step(setCoreDataType(getCoreHandle(), Statics::DataTypeId_Boolean));
    // Has to precede the two texts: init makes the properties, and the setters answer
    // BadInvalidState for a property that does not exist, which would count as a failed step. The
    // qualified call names the version that runs during construction anyway, since virtual calls
    // do not reach a further derived class here.
    step(TwoStateItem::init(Statics::VariableTypeId_TwoStateDiscreteType));
    step(setTrueText(trueText));
    step(setFalseText(falseText));
}

TwoStateItem::~TwoStateItem() {}
ObjectPointer<TwoStateItem> TwoStateItem::create() { return madeApiServerDataItems<TwoStateItem>(); }

ObjectPointer<TwoStateItem> TwoStateItem::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                 const IQualifiedName& browseName, const ILocalizedText& trueText,
                                                 const ILocalizedText& falseText) {
    return madeApiServerDataItems<TwoStateItem>(nodeId, displayName, browseName, trueText, falseText);
}

tagEnumStatusCode TwoStateItem::init(const INodeId* typeDefinitionId) {
    // Goes straight to Variable's init: the fallback type is chosen here, and DataItem's init
    // would add nothing but its own.
    return Variable::init(typeDefinitionId != nullptr ? typeDefinitionId
                                                      : Statics::VariableTypeId_TwoStateDiscreteType);
}

// ---------------------------------------------------------------- MultiStateItem

MultiStateItem::MultiStateItem() : DiscreteItem(true) {
    adoptCore(newCore(this, cMultiStateItem));
    initMembers();
}
MultiStateItem::MultiStateItem(void* handle) : DiscreteItem(handle) {}

MultiStateItem::MultiStateItem(const INodeId& nodeId, const ILocalizedText& displayName,
                               const IQualifiedName& browseName, const INodeId* enumStringsNodeId)
    : MultiStateItem() {
    Steps step(*this);
    step(setMandatoryAttributes(nodeId, displayName, browseName));
    // UInteger in namespace 0 is the abstract parent of the unsigned types; the values stored by
    // this class are UInt32, one of its subtypes.
    const NodeId uinteger(0, cDataTypeUInteger);
    step(setCoreDataType(getCoreHandle(), &uinteger));
    // Value rank -2 stands for any rank in OPC UA. The node thus permits arrays, but
    // handleWriteRequest still takes scalars only.
    step(QxStatus(QxSVariableSetValueRank(getCoreHandle(), -2)));
    DataValue none;
    // Until the first setState or client write the item holds 0xFFFFFFFF, which is no valid index,
    // instead of 0, which would name the first text.
    step(none.getValue()->setUInt32(cNoState));
    step(store(getCoreHandle(), none));
    step(MultiStateItem::init(Statics::VariableTypeId_MultiStateDiscreteType));
    // After init, which makes EnumStrings; earlier the child would be missing and a given NodeId
    // would fail the step.
    step(renameChild(*this, cEnumStrings, enumStringsNodeId));
}

MultiStateItem::~MultiStateItem() {}
ObjectPointer<MultiStateItem> MultiStateItem::create() { return madeApiServerDataItems<MultiStateItem>(); }

ObjectPointer<MultiStateItem> MultiStateItem::create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                     const IQualifiedName& browseName,
                                                     const INodeId* enumStringsNodeId) {
    return madeApiServerDataItems<MultiStateItem>(nodeId, displayName, browseName, enumStringsNodeId);
}

tagEnumStatusCode MultiStateItem::init(const INodeId* typeDefinitionId) {
    return Variable::init(typeDefinitionId != nullptr ? typeDefinitionId
                                                      : Statics::VariableTypeId_MultiStateDiscreteType);
}

unsigned int MultiStateItem::addState(const ILocalizedText& text) {
    ObjectPointer<Variable> property = getVariable(std::string(cEnumStrings));
    if (property.get() == nullptr) return cNoState;
    // Two threads adding states each keep their entry.
    NodeTwins::NodeChangeLock lock;
    // currentValue takes the lifetime lock again inside this hold, so the lock must be one that
    // the same thread can take twice. The result is a copy: a failure below leaves the property's
    // list unchanged.
    DataValue value = currentValue(property->getCoreHandle());
    std::vector<LocalizedText> entries;
    // Another kind of value leaves entries empty, so the list starts again with text as state 0.
    if (value.getValue()->getArrayType() == cArray &&
        static_cast<unsigned int>(value.getValue()->getDataType()) == cDataTypeLocalizedTextApiServerDataItems)
        value.getValue()->getLocalizedTextArray(entries);
    entries.push_back(LocalizedText(text));
    if (QxStatusIsBad(value.getValue()->setLocalizedTextArray(entries))) return cNoState;
    if (QxStatusIsBad(store(property->getCoreHandle(), value))) return cNoState;
    // With two texts before the call the list has now three, and the new state is 2.
    return static_cast<unsigned int>(entries.size() - 1);
}

tagEnumStatusCode MultiStateItem::setState(unsigned int state) {
    // Found before the lock: the look-up may make the property's twin.
    ObjectPointer<Variable> property = getVariable(std::string(cEnumStrings));
    if (property.get() == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    /* Checked and stored in one hold: a change of EnumStrings cannot come
     * between, so the state stored is one the texts had. */
    NodeTwins::NodeChangeLock lock;
    std::vector<LocalizedText> entries;
    // The temporary DataValue lives to the end of this statement, long enough for the list to be
    // read out of it. The read's status is not looked at: without a list there are no entries, and
    // the range check below answers.
    currentValue(property->getCoreHandle()).getValue()->getLocalizedTextArray(entries);
    // With three texts states 0 to 2 pass and 3 is refused; an empty list refuses 0 as well.
    if (state >= entries.size()) return QxStatus(OpcUa_BadOutOfRange);
    // A fresh DataValue, not a copy of the current one, so nothing of the previous record is
    // carried over into the new state.
    DataValue value;
    const tagEnumStatusCode status = value.getValue()->setUInt32(state);
    if (QxStatusIsBad(status)) return status;
    const tagEnumStatusCode stored = storeNow(getCoreHandle(), value);
    // Statuses that are not bad, uncertain ones included, are answered as plain Good.
    return QxStatusIsBad(stored) ? stored : QxStatus(OpcUa_Good);
}

tagEnumStatusCode MultiStateItem::handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Looked at first, so a request that is already bad is completed with its own status before
    // its value or EnumStrings is examined.
    const tagEnumStatusCode carried = request->getStatusCode();
    if (QxStatusIsBad(carried)) return refuseApiServerDataItems(*request, carried);
    const IWriteValue* item = request->getWriteValue();
    // Stands before the attribute test on purpose of the order: an index range is refused for each
    // attribute, not just for the Value.
    if (hasIndexRange(item)) return refuseApiServerDataItems(*request, QxStatus(OpcUa_BadIndexRangeNoData));
    if (item == nullptr || static_cast<unsigned int>(item->getAttributeId()) != cAttributeValueApiServerDataItems)
        return Variable::handleWriteRequest(transaction, request);
    // Found before the lock: the look-up may make the property's twin.
    ObjectPointer<Variable> property = getVariable(std::string(cEnumStrings));
    if (property.get() == nullptr) return refuseApiServerDataItems(*request, QxStatus(OpcUa_BadNodeIdUnknown));
    // Captures by reference, which holds because checkAndStore runs it before this method returns.
    const auto check = [&]() {
        std::vector<LocalizedText> entries;
        const tagEnumStatusCode read =
            currentValue(property->getCoreHandle()).getValue()->getLocalizedTextArray(entries);
        // An EnumStrings without a readable list refuses the write with the read's status, where
        // setState would answer BadOutOfRange.
        if (QxStatusIsBad(read)) return read;
        // Only a scalar UInt32 is a state index.
        const IValue* written = writtenValue(item);
        unsigned int state = 0;
        // The type must match exactly and no cast is tried: a Byte 1 is refused even if state 1
        // exists. MultiStateValueItem is more lenient and casts to Int64.
        if (written == nullptr || static_cast<unsigned int>(written->getDataType()) != cDataTypeUInt32 ||
            QxStatusIsBad(written->getUInt32(&state)))
            return QxStatus(OpcUa_BadTypeMismatch);
        return state < entries.size() ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadOutOfRange);
    };
    // The caller gets Good once the check has passed; a failed store is seen only in the status
    // the request completes with.
    return checkAndStore(*request, check, [&]() { return writeVariableAttribute(*item); }, QxStatus(OpcUa_Good));
}

// ---------------------------------------------------------------- MultiStateValueItem

MultiStateValueItem::MultiStateValueItem() : DiscreteItem(true) {
    adoptCore(newCore(this, cMultiStateValueItem));
    initMembers();
}
MultiStateValueItem::MultiStateValueItem(void* handle) : DiscreteItem(handle) {}

MultiStateValueItem::MultiStateValueItem(const INodeId& nodeId, const ILocalizedText& displayName,
                                         const IQualifiedName& browseName, const INodeId* dataType,
                                         const INodeId* enumValuesNodeId, const INodeId* valueAsTextNodeId)
    : MultiStateValueItem() {
    Steps step(*this);
    step(setMandatoryAttributes(nodeId, displayName, browseName));
    // The data type is required here: null is a failed step, and the item leaves the address space
    // again.
    step(setCoreDataType(getCoreHandle(), dataType));
    step(MultiStateValueItem::init(Statics::VariableTypeId_MultiStateValueDiscreteType));
    // Both children exist only after init, so the renames come last. A null NodeId leaves the one
    // the child has.
    step(renameChild(*this, cEnumValues, enumValuesNodeId));
    step(renameChild(*this, "ValueAsText", valueAsTextNodeId));
}

MultiStateValueItem::~MultiStateValueItem() {}
ObjectPointer<MultiStateValueItem> MultiStateValueItem::create() { return madeApiServerDataItems<MultiStateValueItem>(); }

ObjectPointer<MultiStateValueItem> MultiStateValueItem::create(const INodeId& nodeId,
                                                               const ILocalizedText& displayName,
                                                               const IQualifiedName& browseName,
                                                               const INodeId* dataType,
                                                               const INodeId* enumValuesNodeId,
                                                               const INodeId* valueAsTextNodeId) {
    return madeApiServerDataItems<MultiStateValueItem>(nodeId, displayName, browseName, dataType, enumValuesNodeId, valueAsTextNodeId);
}

tagEnumStatusCode MultiStateValueItem::init(const INodeId* typeDefinitionId) {
    const tagEnumStatusCode status = Variable::init(
        typeDefinitionId != nullptr ? typeDefinitionId : Statics::VariableTypeId_MultiStateValueDiscreteType);
    if (QxStatusIsBad(status)) return status;
    ObjectPointer<Variable> property = getVariable(std::string(cEnumValues));
    // A type without EnumValues is no error for init; addState and setState answer
    // BadNodeIdUnknown later.
    if (property.get() == nullptr) return status;
    DataValue value = currentValue(property->getCoreHandle());
    // Data type 0 is the empty value. A list that the type has supplied is kept, so a repeated
    // init does not clear states added before.
    if (static_cast<unsigned int>(value.getValue()->getDataType()) != 0) return status;
    value.getValue()->setEnumValueTypeArray(std::vector<EnumValueType>());
    // Gives the property a DataValue as well, without which entriesOf answers BadInternalError.
    // The result does not enter init's status.
    store(property->getCoreHandle(), value);
    return status;
}

tagEnumStatusCode MultiStateValueItem::addState(const EnumValueType& entry) {
    // Found before the lock: the look-up may make the property's twin.
    ObjectPointer<Variable> property = getVariable(std::string(cEnumValues));
    if (property.get() == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    /* Read, check, append and store in one hold: two threads adding states
     * each keep their entry, and a number is never listed twice. */
    NodeTwins::NodeChangeLock lock;
    DataValue value;
    std::vector<EnumValueType> entries;
    tagEnumStatusCode status = entriesOf(property->getCoreHandle(), value, entries);
    if (QxStatusIsBad(status)) return status;
    // With entries numbered 1 and 2 a new entry numbered 2 is refused, even when its text differs.
    if (hasEntry(entries, entry.getValue())) return QxStatus(OpcUa_BadInvalidArgument);
    entries.push_back(entry);
    // The grown list goes into the copy of the record read above; the property itself changes only
    // with the store, so each earlier return leaves it as it was.
    status = value.getValue()->setEnumValueTypeArray(entries);
    if (QxStatusIsBad(status)) return status;
    status = store(property->getCoreHandle(), value);
    return QxStatusIsBad(status) ? status : QxStatus(OpcUa_Good);
}

tagEnumStatusCode MultiStateValueItem::setState(const Value& value) {
    // Tested before the look-up, so a value of an unsuitable type answers BadInvalidArgument even
    // on an item without EnumValues.
    if (value.canCastTo(dataTypeId(cDataTypeInt64)) == 0) return QxStatus(OpcUa_BadInvalidArgument);
    // Found before the lock: the look-up may make the property's twin.
    ObjectPointer<Variable> property = getVariable(std::string(cEnumValues));
    if (property.get() == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    /* Checked and stored in one hold: a change of EnumValues cannot come
     * between, so the value stored is one an entry had. */
    NodeTwins::NodeChangeLock lock;
    std::vector<EnumValueType> entries;
    DataValue listed;
    tagEnumStatusCode status = entriesOf(property->getCoreHandle(), listed, entries);
    if (QxStatusIsBad(status)) return status;
    long long number = 0;
    // The mismatch argument cannot normally come back, since the cast was tested at the top; what
    // can is the status of a cast that fails for this value.
    status = readInt64(value, number, QxStatus(OpcUa_BadInvalidArgument));
    if (QxStatusIsBad(status)) return status;
    if (!hasEntry(entries, number)) return QxStatus(OpcUa_BadOutOfRange);
    DataValue written;
    // The Int64 number serves the look-up alone. A Byte 5 that matches the entry 5 is stored as a
    // Byte, not as an Int64.
    status = written.setValue(value);
    if (QxStatusIsBad(status)) return status;
    return storeNow(getCoreHandle(), written);
}

tagEnumStatusCode MultiStateValueItem::handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Read before Variable's handler gets the request, because this earlier status is what
    // accepted writes answer.
    const tagEnumStatusCode noted = request->getStatusCode();
    const IWriteValue* item = request->getWriteValue();
    // Found before the lock: the look-up may make the property's twin.
    ObjectPointer<Variable> property = getVariable(std::string(cEnumValues));
    if (property.get() == nullptr) return refuseApiServerDataItems(*request, QxStatus(OpcUa_BadNodeIdUnknown));
    // False for a null item too, so the store below may dereference item.
    const bool value =
        item != nullptr && static_cast<unsigned int>(item->getAttributeId()) == cAttributeValueApiServerDataItems;
    // The order decides which refusal wins: an unreadable list comes before an index range, and
    // both apply to each attribute. The number is compared only for the Value.
    const auto check = [&]() {
        std::vector<EnumValueType> entries;
        DataValue listed;
        const tagEnumStatusCode read = entriesOf(property->getCoreHandle(), listed, entries);
        if (QxStatusIsBad(read)) return read;
        if (hasIndexRange(item)) return QxStatus(OpcUa_BadIndexRangeNoData);
        if (!value) return QxStatus(OpcUa_Good);
        const IValue* written = writtenValue(item);
        long long number = 0;
        // A write without a value is treated like one of the wrong type.
        const tagEnumStatusCode cast = written == nullptr
                                           ? QxStatus(OpcUa_BadTypeMismatch)
                                           : readInt64(*written, number, QxStatus(OpcUa_BadTypeMismatch));
        if (QxStatusIsBad(cast)) return cast;
        return hasEntry(entries, number) ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadOutOfRange);
    };
    // Other attributes do not depend on the entries, so there is nothing to keep together with the
    // store, and the check runs outside NodeChangeLock.
    if (!value) {
        const tagEnumStatusCode refusal = check();
        if (QxStatusIsBad(refusal)) return refuseApiServerDataItems(*request, refusal);
        // The handler's own result is dropped in favour of the status the request came with.
        Variable::handleWriteRequest(transaction, request);
        return noted;
    }
    // A request that carries a bad status is completed with it, as Variable's handler does.
    const auto store = [&]() { return QxStatusIsBad(noted) ? noted : writeVariableAttribute(*item); };
    // The check goes before the noted status: a request that arrives bad and writes 9, which no
    // entry has, completes with BadOutOfRange. In MultiStateItem the carried status wins instead.
    return checkAndStore(*request, check, store, noted);
}

// ---------------------------------------------------------------- AnalogItem

AnalogItem::AnalogItem() : DataItem(true) {
    adoptCore(newCore(this, cAnalogItem));
    initMembers();
}
AnalogItem::AnalogItem(void* handle) : DataItem(handle) {}

AnalogItem::AnalogItem(const INodeId& nodeId, const NodeId* dataType, const ILocalizedText& displayName,
                       const IQualifiedName& browseName, const IRange& euRange)
    : AnalogItem() {
    Steps step(*this);
    // Init goes first because setEURange below needs the EURange property that it makes.
    step(AnalogItem::init(Statics::VariableTypeId_AnalogItemType));
    step(setMandatoryAttributes(nodeId, displayName, browseName));
    step(setEURange(euRange));
    // Null is allowed here and is no step at all; the data type stays as it is after init.
    if (dataType != nullptr) step(setCoreDataType(getCoreHandle(), dataType));
}

AnalogItem::~AnalogItem() {}
ObjectPointer<AnalogItem> AnalogItem::create() { return madeApiServerDataItems<AnalogItem>(); }

ObjectPointer<AnalogItem> AnalogItem::create(const INodeId& nodeId, const NodeId* dataType,
                                             const ILocalizedText& displayName, const IQualifiedName& browseName,
                                             const IRange& euRange) {
    return madeApiServerDataItems<AnalogItem>(nodeId, dataType, displayName, browseName, euRange);
}

tagEnumStatusCode AnalogItem::init(const INodeId* typeDefinitionId) {
    return Variable::init(typeDefinitionId != nullptr ? typeDefinitionId : Statics::VariableTypeId_AnalogItemType);
}

tagEnumStatusCode AnalogItem::handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) {
    // A null request gives a null item and value, skips the range check and is left to Variable's
    // handler.
    const IWriteValue* item = request != nullptr ? request->getWriteValue() : nullptr;
    const IValue* written = writtenValue(item);
    // A non-null written implies a non-null item, so the attribute can be read without another
    // test.
    if (written != nullptr && static_cast<unsigned int>(item->getAttributeId()) == cAttributeValueApiServerDataItems) {
        ObjectPointer<Variable> property = getVariable(std::string(cInstrumentRange));
        Range range;
        double x = 0;
        // With a range of 0 to 100 a write of 100 goes on, while 100.5 and -1 are refused. A
        // missing property, a value that is no Range or a written value that does not read as a
        // Double ends the condition early, and the write goes on unchecked. The test asks for
        // being outside, not inside, which is why NaN passes: both comparisons are false for it.
        if (property.get() != nullptr &&
            !QxStatusIsBad(currentValue(property->getCoreHandle()).getValue()->getRange(range)) &&
            readDoubleApiServerDataItems(*written, x) && (x > range.getHigh() || range.getLow() > x))
            return refuseApiServerDataItems(*request, QxStatus(OpcUa_BadOutOfRange));
    }
    return Variable::handleWriteRequest(transaction, request);
}

}  // namespace Server
}  // namespace Velquin
