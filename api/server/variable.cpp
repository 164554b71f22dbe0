/*
 * Ties a server-side variable object to its core variable and answers Read and Write requests for
 * its attributes. The member views refer to the core's records, so setters and type getters bind
 * them again to follow the core's current record. A read starts from the value that came with the
 * request and picks a branch by attribute and status; reading Value may first store a new server
 * time through setDataValue. A write goes through writeVariableAttribute, which checks access,
 * then stores the whole value or one index range. The core handle must be in place before
 * initMembers runs, because the views are taken from it.
 */
#include "api/server/variable.h"

#include <new>
#include <stdint.h>

#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/nodetwins.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/numericrange.h"
#include "api/values/qualifiedname.h"
#include "api/values/readvalueid.h"
#include "api/values/writevalue.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerHistoryReadApi.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxservervaluerange.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

using NodeTwins::rangeOf;
using NodeTwins::rebind;
using NodeTwins::setViewed;

// The attribute ids, access bits and node ids below are the numbers OPC UA assigns, the node ids
// in namespace 0, so they are fixed by the protocol and cannot be renumbered.
constexpr unsigned int cAttributeValueApiServerVariable = 13;
constexpr unsigned int cAttributeHistorizing = 20;
constexpr unsigned int cAttributeUserAccessLevelApiServerVariable = 18;
constexpr unsigned char cCurrentReadApiServerVariable = 1;
constexpr unsigned char cCurrentWrite = 2;
constexpr unsigned int cDataTypeEnumeration = 29;
constexpr unsigned int cDataTypeLocalizedTextApiServerVariable = 21;
constexpr unsigned int cVariableTypePropertyTypeApiServerVariable = 68;
constexpr unsigned int cReferenceTypeHasPropertyApiServerVariable = 46;
// OPC UA DateTime counts in steps of 100 nanoseconds, which makes 10,000 steps one millisecond.
constexpr uint64_t cTicksPerMillisecond = 10000;
const char* const cValueAsText = "ValueAsText";

// A null view gives a null record. The cast is unchecked, so the caller must name the Record type
// that the view's handle really points to.
template <class Record, class View>
const Record* recordOfApiServerVariable(const View* view) {
    return view == nullptr ? nullptr : static_cast<const Record*>(view->getInternHandle());
}

// Joins the two 32-bit halves into one count: high 1 and low 5 give 4294967301. The high half is
// widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t ticksOf(const IDateTime* time) {
    return (static_cast<uint64_t>(time->getHighDateTime()) << 32) | time->getLowDateTime();
}

/* Whether a value stamped at serverTime is older than the client's maximum
 * age (milliseconds). The age is compared as a double: an age of 2^64 ms or
 * more, infinity or NaN never makes a value too old, where a conversion of
 * such a maximum to an integer would be undefined. */
bool olderThan(const IDateTime* serverTime, const IDateTime* now, double maxAge) {
    const uint64_t stamped = ticksOf(serverTime);
    const uint64_t current = ticksOf(now);
    // Keeps the unsigned subtraction below from wrapping: a stamp equal to now or in the future
    // counts as not old, instead of as enormously old.
    if (stamped >= current) return false;
    // Whole milliseconds only, the rest is dropped. 15,000,000 ticks give 1500, which is older
    // than a maximum of 1000; 19,999 ticks give 1, which is not older than a maximum of 1.
    const uint64_t age = (current - stamped) / cTicksPerMillisecond;
    return static_cast<double>(age) > maxAge;
}

}  // namespace

// ---------------------------------------------------------------- the handle pattern

Variable::Variable() : BaseNode(true) {
    // The core variable is adopted first, because initMembers asks getCoreHandle for the records
    // it binds.
    adoptCore(QxSVariable_Internal_Construct(this, false, ApiClassType_ServerVariable));
    initMembers();
}
Variable::Variable(void* handle) : BaseNode(handle) { initMembers(); }
// Binds no views. A subclass using this constructor has to adopt its core variable and then call
// initMembers before the views are used.
Variable::Variable(bool) : BaseNode(true) {}
Variable::~Variable() {}

// A failed allocation yields an empty pointer, not an exception, so callers have to test the
// result.
ObjectPointer<Variable> Variable::create() { return ObjectPointer<Variable>(new (std::nothrow) Variable()); }

void Variable::initMembers() {
    BaseNode::initMembers();
    void* core = getCoreHandle();
    m_dataType.initInner(QxSVariableGetDataTypeHandle(core));
    // The core getter returns a const record while initInner takes a mutable one. The cast stays
    // harmless as long as the view is handed out only as const, as getVariableType does.
    m_variableType.initInner(const_cast<NodeIdStruct*>(QxSVariableGetVariableTypeHandle(core)));
    m_dataValue.initInner(QxSVariableGetDataValueHandle(core));
}

void Variable::onDataValueChanged(const IDataValue*) {}

// ---------------------------------------------------------------- the value and attributes

const IDataValue* Variable::getDataValue() const { return &m_dataValue; }

tagEnumStatusCode Variable::setDataValue(const IDataValue* dataValue) {
    return setViewed(getCoreHandle(), dataValue, QxSVariableSetDataValue, QxSVariableGetDataValueHandle, m_dataValue);
}
tagEnumStatusCode Variable::setDataValue(const IDataValue& dataValue) { return setDataValue(&dataValue); }

tagEnumStatusCode Variable::setDataValueWithChangedSemantics(const IDataValue* dataValue) {
    return setViewed(getCoreHandle(), dataValue, QxSVariableSetDataValueWithChangedSemantics,
                     QxSVariableGetDataValueHandle, m_dataValue);
}
tagEnumStatusCode Variable::setDataValueWithChangedSemantics(const IDataValue& dataValue) {
    return setDataValueWithChangedSemantics(&dataValue);
}

tagEnumStatusCode Variable::setDataValueChangeCallbackEnabled(bool enabled) {
    return QxStatus(QxSVariableSetDataValueChangeCallbackEnabled(getCoreHandle(), enabled));
}

const INodeId* Variable::getDataType() {
    // Bound again on each call, so a type changed in the core by another path is seen too. The
    // returned pointer is to the member itself, so callers share one view and must not delete it.
    rebind(m_dataType, QxSVariableGetDataTypeHandle(getCoreHandle()));
    return &m_dataType;
}

tagEnumStatusCode Variable::setDataType(const INodeId* dataType) {
    // The core checks that the NodeId names a DataType node.
    return setViewed(getCoreHandle(), dataType,
                     +[](void* core, const NodeIdStruct* id) { return QxSVariableSetDataType(core, id, true); },
                     QxSVariableGetDataTypeHandle, m_dataType);
}
tagEnumStatusCode Variable::setDataType(const INodeId& dataType) { return setDataType(&dataType); }

const INodeId* Variable::getVariableType() {
    m_variableType.initInner(const_cast<NodeIdStruct*>(QxSVariableGetVariableTypeHandle(getCoreHandle())));
    return &m_variableType;
}

tagEnumStatusCode Variable::setVariableType(const INodeId* variableType) {
    // The null check is made here because this setter calls the core directly and does not go
    // through setViewed.
    if (variableType == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status =
        QxStatus(QxSVariableSetVariableType(getCoreHandle(), recordOfApiServerVariable<NodeIdStruct>(variableType)));
    // Runs whether or not the core accepted the type, so the view shows what the core holds now.
    m_variableType.initInner(const_cast<NodeIdStruct*>(QxSVariableGetVariableTypeHandle(getCoreHandle())));
    return status;
}
tagEnumStatusCode Variable::setVariableType(const INodeId& variableType) { return setVariableType(&variableType); }

tagEnumStatusCode Variable::setArrayDimensions(const std::vector<unsigned int>& dimensions) {
    return NodeTwins::setDimensions(getCoreHandle(), dimensions, QxSVariableSetArrayDimensions);
}

std::vector<unsigned int> Variable::getArrayDimensions() const {
    return NodeTwins::getDimensions(getCoreHandle(), QxSVariableGetArrayDimensions);
}

unsigned char Variable::getUserAccessLevel(unsigned int userGroupIndex) const {
    // Starting at 0 means that no access bit is reported if the core call leaves the level
    // untouched.
    unsigned char level = 0;
    QxSVariableGetUserAccessLevel(getCoreHandle(), userGroupIndex, &level);
    return level;
}

unsigned int Variable::getAccessPatternKey() const { return getAccessGroupKey(); }
tagEnumStatusCode Variable::setAccessPatternKey(unsigned int accessPatternKey) {
    return setAccessGroupKey(accessPatternKey);
}

// ---------------------------------------------------------------- ValueAsText

bool Variable::hasValueAsText() const { return getVariable(std::string(cValueAsText)).get() != nullptr; }

// Tests cheaply for an existing property, then checks the data type, and only then builds the
// property under the change lock. The first test is a shortcut; the one inside the lock decides.
tagEnumStatusCode Variable::provideValueAsText(const INodeId& nodeId) {
    if (hasValueAsText()) return QxStatus(OpcUa_BadInvalidState);
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ObjectPointer<DataType> dataType;
    /* A copy of the core's record, made under the lifetime lock that its
     * setter stores under (a replaced String NodeId frees its text); the
     * look-up after it may make the data type's twin. */
    NodeId dataTypeId;
    {
        NodeTwins::LifetimeLock lock;
        InnerNodeId view;
        view.initInner(QxSVariableGetDataTypeHandle(getCoreHandle()));
        dataTypeId = view;
    }
    // Without a root the data type stays empty, and the check below answers BadInvalidState just
    // as for a type that is no enumeration.
    if (root.get() != nullptr) dataType = root->getDataType(&dataTypeId);
    const NodeId enumeration(0, cDataTypeEnumeration);
    if (dataType.get() == nullptr || !dataType->isOfUaType(&enumeration, true)) return QxStatus(OpcUa_BadInvalidState);

    ObjectPointer<Variable> property = Variable::create();
    if (property.get() == nullptr || property->getCoreHandle() == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // This preset is what the repeated check under the lock returns when another caller has added
    // the property first.
    tagEnumStatusCode status = QxStatus(OpcUa_BadInvalidState);
    bool inserted = false;
    {
        /* Checked again and made in one hold: of two callers, the second
         * finds the first one's property and changes nothing. */
        NodeTwins::NodeChangeLock lock;
        if (NodeTwins::hasChildVariable(getCoreHandle(), cValueAsText)) return status;
        // The NodeId has to be set before init, which inserts the node under it. Failing here
        // returns before anything was inserted.
        status = property->setNodeId(nodeId);
        if (QxStatusIsBad(status)) return status;
        property->setDisplayName(LocalizedText(cValueAsText, ""));
        property->setBrowseName(QualifiedName(cValueAsText, 0));
        property->setAccessLevel(cCurrentReadApiServerVariable);
        property->setDataType(NodeId(0, cDataTypeLocalizedTextApiServerVariable));
        // In OPC UA a value rank of -1 means a scalar, so the property holds one text and no
        // array.
        property->setValueRank(-1);
        const NodeId propertyType(0, cVariableTypePropertyTypeApiServerVariable);
        status = property->init(&propertyType);
        if (QxStatusIsBad(status)) return status;
        inserted = true;
        const NodeId hasProperty(0, cReferenceTypeHasPropertyApiServerVariable);
        status = addReference(&hasProperty, property.get());
    }
    /* init inserted the property: left there it would hold its NodeId with
     * nothing pointing at it. */
    if (inserted && QxStatusIsBad(status)) property->remove(true);
    return status;
}

// ---------------------------------------------------------------- default request handling

tagEnumStatusCode Variable::handleReadRequest(ReadTransaction* transaction, ReadRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const IReadValueId* item = request->getValueId();
    const IDataValue* arrived = request->getDataValue();
    if (item == nullptr || arrived == nullptr) {
        request->complete();
        return QxStatus(OpcUa_Good);
    }
    const tagEnumAttributeId attributeId = item->getAttributeId();
    const unsigned int attribute = static_cast<unsigned int>(attributeId);
    const NumericRangeStruct& range = rangeOf(item->getIndexRange());
    DataValue result(arrived);
    // Points into result, so the range and encoding steps below change the value that is finally
    // sent.
    DataValueStruct* record = static_cast<DataValueStruct*>(result.getInternHandle());

    if (attribute != cAttributeValueApiServerVariable && QxServerValueRange::isRange(range)) {
        // No attribute but Value has parts: BadIndexRangeNoData, or the range's parse status.
        QxServerValueRange::applyToRead(attribute, range, *record);
    } else if (result.getStatusCode() != 0) {
        // The core's verdict stands.
    } else if (attribute == cAttributeUserAccessLevelApiServerVariable) {
        // The session's user group is preferred; the group stored in the request serves when there
        // is no transaction or no session.
        ObjectPointer<Session> session = transaction != nullptr ? transaction->getSession() : nullptr;
        const unsigned int group = session.get() != nullptr ? session->getUserGroupIndex()
                                                              : request->getUserGroupIndex();
        result.getValue()->setUInt8(getUserAccessLevel(group));
    } else if (attribute != cAttributeValueApiServerVariable) {
        // Hands the whole request over, so the time stamps, setDataValue and complete at the end
        // of this method are not reached for it.
        return BaseNode::handleReadRequest(transaction, request);
    } else if ((getAccessLevel() & cCurrentReadApiServerVariable) == 0) {
        result.setStatusCode(QxStatus(OpcUa_BadNotReadable));
    } else {
        ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
        // The conditions a re-stamped value tells (the application's code) are told after the lock.
        QxServerVariable::DeferredConditionNotices notices;
        // Read (re-stamped and stored when too old) under the lifetime lock: no change in between is lost.
        if (root.get() != nullptr) root->lock();
        const DateTime now = DateTime::getUtcNow();
        // Without a transaction there is no maximum age and the stored value is returned as it is.
        // A value stamped 1500 ms ago is stamped again for a maximum of 1000, but not for 2000.
        if (transaction != nullptr && olderThan(m_dataValue.getServerTimestamp(), &now, transaction->getMaxAge())) {
            DataValue restamped(&m_dataValue);
            restamped.setServerTimestamp(now);
            // The old picoseconds belonged to the replaced server time. Source time, value and
            // status are not touched.
            restamped.setServerPicoseconds(0);
            // Stores through the core and binds m_dataValue again, so the line that fills result
            // sees the new stamp.
            setDataValue(&restamped);
        }
        result.set(&m_dataValue);
        if (root.get() != nullptr) root->unlock();
        // A data encoding is asked of structures only, and only the binary one is served.
        const ReadValueIdStruct* asked = static_cast<const ReadValueIdStruct*>(item->getInternHandle());
        if (asked != nullptr) QxServerValueRange::applyDataEncoding(attribute, asked->m_dataEncoding, *record);
        QxServerValueRange::applyToRead(attribute, range, *record);
    }
    if (transaction != nullptr) transaction->updateTimeStamps(&result, attributeId);
    request->setDataValue(&result);
    request->complete();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode Variable::handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    IWriteValue* item = request->getWriteValue();
    tagEnumStatusCode result = request->getStatusCode();
    if (item != nullptr && !QxStatusIsBad(result)) {
        const tagEnumAttributeId attributeId = item->getAttributeId();
        const unsigned int attribute = static_cast<unsigned int>(attributeId);
        // Attributes 13 to 20 are stored here; 4 or 21, for example, goes to BaseNode with the
        // request still uncompleted.
        if (attribute < cAttributeValueApiServerVariable || attribute > cAttributeHistorizing)
            return BaseNode::handleWriteRequest(transaction, request);
        result = writeVariableAttribute(*item);
    } else if (item == nullptr) {
        result = QxStatus(OpcUa_BadInternalError);
    }
    request->setStatusCode(result);
    request->complete();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode Variable::writeVariableAttribute(const IWriteValue& item) {
    const tagEnumAttributeId attributeId = item.getAttributeId();
    DataValue written(item.getValue());
    if (static_cast<unsigned int>(attributeId) == cAttributeValueApiServerVariable) {
        if ((getAccessLevel() & cCurrentWrite) == 0) return QxStatus(OpcUa_BadNotWritable);
        // Both parts must be empty. A null time that comes with picoseconds is left as the client
        // sent it.
        if (written.getSourceTimestamp()->isNull() && written.getSourcePicoseconds() == 0) {
            written.setSourceTimestamp(DateTime::getUtcNow());
            written.setSourcePicoseconds(0);
        }
    }
    const NumericRangeStruct& range = rangeOf(item.getIndexRange());
    /* The range's part merged into the current value and stored in one
     * hold of the lifetime lock, refused as every ranged write of the server. */
    return QxServerValueRange::isRange(range) ? NodeTwins::writeRange(*this, attributeId, range, written)
                                              : setAttribute(attributeId, &written);
}

}  // namespace Server
}  // namespace Velquin
