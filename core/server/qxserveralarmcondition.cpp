/*
 * Implements an alarm as a view over its child nodes: each accessor looks the member up and passes
 * it to a QxMembers helper, so no member pointer or value is cached in the object.
 * SuppressedOrShelved is derived from two sources, the Id of SuppressedState and the current state
 * of the shelving machine. suppress_API recomputes it when the first source changes, setShelved
 * when the second does. initDefault needs the members to exist already, since it switches them to
 * their starting values and then links them below EnabledState.
 */
#include "core/server/qxserveralarmcondition.h"

#include <string>

#include "core/server/qxservermembers.h"
#include "core/server/qxservershelvedstatemachine.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

const unsigned int cAlarmConditionType = 2915;
const unsigned int cHasTrueSubState = 9004;

const char* const cSource = "QxServerAlarmCondition";

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text);
}

const char* StatusName(tagEnumStatusCode status) {
    // The result is appended to a std::string when logging, where a null pointer would be
    // undefined behaviour, so an unnamed status becomes empty text.
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

tagEnumStatusCode InvalidState() { return QxStatus(OpcUa_BadInvalidState); }

}  // namespace

QxServerAlarmCondition::QxServerAlarmCondition() {}

QxServerAlarmCondition::QxServerAlarmCondition(void* twin) : QxServerAcknowledgeableCondition(twin) {}

QxServerAlarmCondition::~QxServerAlarmCondition() {}

tagEnumStatusCode QxServerAlarmCondition::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // Only a null typeId fills the local id; a type from the caller is passed through unchanged,
    // so a more derived alarm type keeps its own definition.
    if (typeId == nullptr) type.setNumeric_API(0, cAlarmConditionType);
    return QxServerAcknowledgeableCondition::init_API(typeId != nullptr ? typeId : &type);
}

// ---------------------------------------------------------------- members

KwCmnPointer<QxServerTwoStateVariable> QxServerAlarmCondition::getActiveStateVar() const {
    return QxMembers::find<QxServerTwoStateVariable>(*this, "ActiveState", ApiClassType_ServerTwoStateVariable);
}
QxServerTwoStateVariable* QxServerAlarmCondition::getActiveStateVar_API() const {
    return QxMembers::handed(getActiveStateVar());
}
KwCmnPointer<QxServerTwoStateVariable> QxServerAlarmCondition::getSuppressedStateVar() const {
    return QxMembers::find<QxServerTwoStateVariable>(*this, "SuppressedState", ApiClassType_ServerTwoStateVariable);
}
QxServerTwoStateVariable* QxServerAlarmCondition::getSuppressedStateVar_API() const {
    return QxMembers::handed(getSuppressedStateVar());
}

// The argument supplies both the method names and, through #Name, the browse name, so it must be
// spelled exactly like the child node. QX_ALARM_VARIABLE(InputNode) defines getInputNodeVar and
// getInputNodeVar_API, both looking for "InputNode".
#define QX_ALARM_VARIABLE(Name)                                                                          \
    KwCmnPointer<QxServerVariable> QxServerAlarmCondition::get##Name##Var() const {                     \
        return QxMembers::find<QxServerVariable>(*this, #Name, ApiClassType_ServerVariable);           \
    }                                                                                                    \
    QxServerVariable* QxServerAlarmCondition::get##Name##Var_API() const {                              \
        return QxMembers::handed(get##Name##Var());                                                     \
    }
QX_ALARM_VARIABLE(SuppressedOrShelved)
QX_ALARM_VARIABLE(MaxTimeShelved)
QX_ALARM_VARIABLE(InputNode)
#undef QX_ALARM_VARIABLE

KwCmnPointer<QxServerShelvedStateMachine> QxServerAlarmCondition::getShelvingState() const {
    KwCmnPointer<QxServerBaseNode> found = getObject(std::string("ShelvingState"));
    // A child of that name but of another class is treated like a missing one: callers get an
    // empty pointer and need only one test.
    if (found.isNull() || !found->isOfType(ApiClassType_ServerShelvedStateMachine))
        return KwCmnPointer<QxServerShelvedStateMachine>();
    return KwCmnPointer<QxServerShelvedStateMachine>(dynamic_cast<QxServerShelvedStateMachine*>(found.get()));
}
QxServerShelvedStateMachine* QxServerAlarmCondition::getShelvingState_API() const {
    return QxMembers::handed(getShelvingState());
}

tagEnumStatusCode QxServerAlarmCondition::getActiveState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getActiveStateVar().get(), out);
}
tagEnumStatusCode QxServerAlarmCondition::setActiveState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getActiveStateVar().get(), value);
}
tagEnumStatusCode QxServerAlarmCondition::getSuppressedState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getSuppressedStateVar().get(), out);
}
tagEnumStatusCode QxServerAlarmCondition::setSuppressedState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getSuppressedStateVar().get(), value);
}
tagEnumStatusCode QxServerAlarmCondition::getSuppressedOrShelved_API(bool* out) const {
    return QxMembers::getBoolean(getSuppressedOrShelvedVar().get(), out);
}
// Writes the flag directly without touching either of its sources, so the next suppress_API or
// setShelved that reaches its write replaces the value with the derived one.
tagEnumStatusCode QxServerAlarmCondition::setSuppressedOrShelved_API(bool value) {
    return QxMembers::setBoolean(getSuppressedOrShelvedVar().get(), value);
}

tagEnumStatusCode QxServerAlarmCondition::getMaxTimeShelved_API(double* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerVariable> member = getMaxTimeShelvedVar();
    ValueStruct value;
    tagEnumStatusCode status = QxMembers::read(member.get(), ValueStruct::DataTypeDuration, value);
    // The second attempt accepts a member stored as plain Double. When both reads fail, the status
    // of this one is returned and *out keeps its old value.
    if (QxStatusIsBad(status)) status = QxMembers::read(member.get(), ValueStruct::DataTypeDouble, value);
    if (QxStatusIsBad(status)) return status;
    *out = value.getDouble();
    return QxStatus(OpcUa_Good);
}
tagEnumStatusCode QxServerAlarmCondition::setMaxTimeShelved_API(double value) {
    ValueStruct written;
    written.setDouble(value);
    // Duration is a Double by another type id, so only the type mark changes and the number stays
    // as it is: 60000.0 remains 60000.0, one minute. Without this step the member would receive a
    // plain Double.
    const tagEnumStatusCode status = written.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);
    if (QxStatusIsBad(status)) return status;
    return QxMembers::write(getMaxTimeShelvedVar().get(), written);
}

tagEnumStatusCode QxServerAlarmCondition::getInputNode_API(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(getInputNodeVar().get(), ValueStruct::DataTypeNodeId, value);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct* id = static_cast<const NodeIdStruct*>(value.getScalarRecord());
    // A good read can still carry no record; that is reported as BadInvalidState and leaves out
    // untouched.
    if (id == nullptr) return InvalidState();
    return out->set(*id);
}
tagEnumStatusCode QxServerAlarmCondition::setInputNode_API(const NodeIdStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct written;
    const tagEnumStatusCode status = written.setNodeId(*value);
    return QxStatusIsBad(status) ? status : QxMembers::write(getInputNodeVar().get(), written);
}

// ---------------------------------------------------------------- defaults and states

tagEnumStatusCode QxServerAlarmCondition::initDefault() {
    // Taken once up front because each log message below names the node.
    const std::string node = getNodeId().toString();
    if (QxStatusIsBad(QxServerAcknowledgeableCondition::initDefault()))
        LogError("QxServerAcknowledgeableCondition::initDefault failed in node " + node);
    KwCmnPointer<QxServerTwoStateVariable> active = getActiveStateVar();
    KwCmnPointer<QxServerTwoStateVariable> suppressed = getSuppressedStateVar();
    KwCmnPointer<QxServerShelvedStateMachine> shelving = getShelvingState();
    if (active.isNull() || suppressed.isNull() || shelving.isNull()) LogError("Component missing in node " + node);
    if (!active.isNull() && QxStatusIsBad(active->disable())) LogError("active->disable failed in node " + node);
    if (!suppressed.isNull() && QxStatusIsBad(suppressed->disable()))
        LogError("suppressed->disable failed in node " + node);
    // This status decides whether the links are made. Without SuppressedState it is
    // BadInvalidState, so the linking is passed over even if the other members exist; a missing
    // ActiveState or ShelvingState does not have that effect.
    tagEnumStatusCode result = suppress_API(false);
    if (QxStatusIsBad(result)) LogError("suppress_API failed in node " + node);

    KwCmnPointer<QxServerTwoStateVariable> enabled = getEnabledStateVar();
    if (enabled.isNull()) {
        LogError("Component EnabledState missing in node " + node);
    } else if (!QxStatusIsBad(result)) {
        NodeIdStruct hasTrueSubState;
        hasTrueSubState.setNumeric_API(0, cHasTrueSubState);
        // Borrowed pointers, valid because the three smart pointers above stay in scope until the
        // method returns. Entries may be null for members that were not found.
        QxServerBaseNode* const members[] = {active.get(), suppressed.get(), shelving.get()};
        for (QxServerBaseNode* member : members) {
            if (member == nullptr) continue;
            // Keeps a repeated initDefault from adding the same link twice; a link already present
            // counts as success and leaves result unchanged.
            if (enabled->hasReference(&member->getNodeId(), &hasTrueSubState, true)) continue;
            result = enabled->addReference(member, &hasTrueSubState, false);
            // Links made before the failure stay in place. If SuppressedState fails, for example,
            // ActiveState is already linked and ShelvingState is not tried.
            if (QxStatusIsBad(result)) break;
        }
    }
    if (QxStatusIsBad(result))
        LogError(std::string("An error occurred while initializing alarm condition: ") + StatusName(result));
    return result;
}

tagEnumStatusCode QxServerAlarmCondition::suppress_API(bool suppress) {
    // Held from the lookup to the last write, so that a change of shelving state made under the
    // same lock cannot fall between reading the current state and writing the flag.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerTwoStateVariable> suppressed = getSuppressedStateVar();
    if (suppressed.isNull() || !suppressed->isActive_API()) return InvalidState();
    // The Id goes first; if this write fails, SuppressedOrShelved is not touched. Errors after
    // this point leave the new Id in place and the flag at its previous value.
    tagEnumStatusCode status = suppressed->setId_API(suppress);
    if (QxStatusIsBad(status)) return status;
    KwCmnPointer<QxServerVariable> flag = getSuppressedOrShelvedVar();
    // Suppression alone makes the combined flag true, so the shelving machine need not be
    // consulted.
    if (suppress) return QxMembers::setBoolean(flag.get(), true);
    KwCmnPointer<QxServerShelvedStateMachine> shelving = getShelvingState();
    if (shelving.isNull()) return QxMembers::setBoolean(flag.get(), false);
    KwCmnPointer<QxServerFiniteStateVariable> current = shelving->getCurrentStateVar();
    KwCmnPointer<QxServerState> oneShot = shelving->getOneShotShelved();
    KwCmnPointer<QxServerState> timed = shelving->getTimedShelved();
    if (current.isNull() || oneShot.isNull() || timed.isNull()) return InvalidState();
    NodeIdStruct currentId;
    status = current->getId_API(&currentId);
    if (QxStatusIsBad(status)) return status;
    // Lifting suppression does not clear the flag while the alarm is shelved: with the machine in
    // TimedShelved the second comparison holds and true is written; in a state that is neither of
    // the two, false is written.
    return QxMembers::setBoolean(flag.get(), currentId == oneShot->getNodeId() || currentId == timed->getNodeId());
}

// The counterpart of suppress_API for the other source: here the shelving side is given by the
// argument and the suppression side is read back from SuppressedState.
tagEnumStatusCode QxServerAlarmCondition::setShelved(bool shelved) {
    KwCmnPointer<QxServerShelvedStateMachine> shelving = getShelvingState();
    if (!shelving.isNull() && !shelving->isActive_API()) return InvalidState();
    KwCmnPointer<QxServerVariable> flag = getSuppressedOrShelvedVar();
    if (shelved) return QxMembers::setBoolean(flag.get(), true);
    KwCmnPointer<QxServerTwoStateVariable> suppressed = getSuppressedStateVar();
    // Stands for an alarm without SuppressedState, which counts as unsuppressed.
    bool isSuppressed = false;
    if (!suppressed.isNull()) {
        const tagEnumStatusCode status = suppressed->getId_API(&isSuppressed);
        if (QxStatusIsBad(status)) return status;
    }
    // Leaving a shelved state clears the flag only if the alarm is not suppressed as well: when
    // timed shelving ends while the Id is true, true is written again.
    QxMembers::setBoolean(flag.get(), isSuppressed);
    return QxStatus(OpcUa_Good);
}
