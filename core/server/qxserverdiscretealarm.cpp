/*
 * Gives a chain of three alarm classes their default types and gives access to the NormalState
 * member. Each init_API fills in its own type if it received none and hands a non-null pointer to
 * its base, so the default of the most derived class wins. NormalState is looked up through
 * QxMembers on each access and converted between ValueStruct and NodeIdStruct.
 */
#include "core/server/qxserverdiscretealarm.h"

#include "core/server/qxservermembers.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

const unsigned int cDiscreteAlarmType = 10523;
const unsigned int cOffNormalAlarmType = 10637;
const unsigned int cTripAlarmType = 10751;

// The given type, or the class's own when none is given.
NodeIdStruct* TypeOr(NodeIdStruct* given, unsigned int own, NodeIdStruct& holder) {
    // The holder belongs to the caller because the returned pointer may point at it; it has to
    // live until the base's init_API has returned.
    if (given != nullptr) return given;
    holder.setNumeric_API(0, own);
    return &holder;
}

}  // namespace

QxServerDiscreteAlarm::QxServerDiscreteAlarm() {}
QxServerDiscreteAlarm::QxServerDiscreteAlarm(void* twin) : QxServerAlarmCondition(twin) {}
QxServerDiscreteAlarm::~QxServerDiscreteAlarm() {}

tagEnumStatusCode QxServerDiscreteAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerAlarmCondition::init_API(TypeOr(typeId, cDiscreteAlarmType, type));
}

QxServerOffNormalAlarm::QxServerOffNormalAlarm() {}
QxServerOffNormalAlarm::QxServerOffNormalAlarm(void* twin) : QxServerDiscreteAlarm(twin) {}
QxServerOffNormalAlarm::~QxServerOffNormalAlarm() {}

tagEnumStatusCode QxServerOffNormalAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerDiscreteAlarm::init_API(TypeOr(typeId, cOffNormalAlarmType, type));
}

KwCmnPointer<QxServerVariable> QxServerOffNormalAlarm::getNormalStateVar() const {
    return QxMembers::find<QxServerVariable>(*this, "NormalState", ApiClassType_ServerVariable);
}
QxServerVariable* QxServerOffNormalAlarm::getNormalStateVar_API() const {
    return QxMembers::handed(getNormalStateVar());
}

tagEnumStatusCode QxServerOffNormalAlarm::getNormalState_API(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    // The temporary counted pointer lives until the end of this statement, so the variable cannot
    // go away during the read.
    const tagEnumStatusCode status = QxMembers::read(getNormalStateVar().get(), ValueStruct::DataTypeNodeId, value);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct* id = static_cast<const NodeIdStruct*>(value.getScalarRecord());
    if (id == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // Reached after every check has passed; the failures above leave the caller's NodeId as it
    // was.
    return out->set(*id);
}

tagEnumStatusCode QxServerOffNormalAlarm::setNormalState_API(const NodeIdStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct written;
    const tagEnumStatusCode status = written.setNodeId(*value);
    // If the NodeId could not be put into the value, its status is answered and the variable is
    // not written.
    return QxStatusIsBad(status) ? status : QxMembers::write(getNormalStateVar().get(), written);
}

QxServerTripAlarm::QxServerTripAlarm() {}
QxServerTripAlarm::QxServerTripAlarm(void* twin) : QxServerOffNormalAlarm(twin) {}
QxServerTripAlarm::~QxServerTripAlarm() {}

tagEnumStatusCode QxServerTripAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // With a null typeId the type becomes 10751 here; the off-normal and discrete versions then
    // see a given type and keep it instead of 10637 or 10523.
    return QxServerOffNormalAlarm::init_API(TypeOr(typeId, cTripAlarmType, type));
}
