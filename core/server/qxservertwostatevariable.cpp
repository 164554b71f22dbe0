/*
 * Implements two server variables whose details live in child properties that are looked up by
 * name on each access. The accessors fetch the property variable and leave reading or writing to
 * the QxMembers helpers. In the two-state variable, enable, disable, setCurrentState_API and
 * initDefault all end in switchTo, which copies the matching state text into the variable's own
 * value and then writes Id. Activation uses the same Id variable but touches its status, so
 * switching and activating affect each other through Id.
 */
#include "core/server/qxservertwostatevariable.h"

#include "core/server/qxservermembers.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "opcua_statuscodes.h"

namespace {

// Numeric node ids from namespace 0 of the OPC UA standard, used when init_API gets no type.
const unsigned int cTwoStateVariableType = 8995;
const unsigned int cConditionVariableType = 9002;

// The qualified call matters: a plain init_API would dispatch to the override that called this
// helper and recurse without end. With a null typeId a two-state variable is set up with the node
// id 8995 in namespace 0; a given type is passed on and the local one stays unused.
tagEnumStatusCode InitWithDefaultTwoStateVariable(QxServerVariable& node, NodeIdStruct* typeId, unsigned int defaultType) {
    NodeIdStruct type;
    if (typeId == nullptr) type.setNumeric_API(0, defaultType);
    return node.QxServerVariable::init_API(typeId != nullptr ? typeId : &type);
}

}  // namespace

// Name is both pasted into the getter names and turned into the string that is searched for, so it
// must match the property's name exactly. Nothing is cached.
#define QX_PLAIN_PROPERTY(Owner, Name)                                                                   \
    KwCmnPointer<QxServerVariable> Owner::get##Name##Var() const {                                      \
        return QxMembers::find<QxServerVariable>(*this, #Name, ApiClassType_ServerVariable);           \
    }                                                                                                    \
    QxServerVariable* Owner::get##Name##Var_API() const { return QxMembers::handed(get##Name##Var()); }

// ---------------------------------------------------------------- two-state variable

QxServerTwoStateVariable::QxServerTwoStateVariable() {}

QxServerTwoStateVariable::QxServerTwoStateVariable(void* twin) : QxServerStateVariable(twin) {}

QxServerTwoStateVariable::~QxServerTwoStateVariable() {}

tagEnumStatusCode QxServerTwoStateVariable::init_API(NodeIdStruct* typeId) {
    return InitWithDefaultTwoStateVariable(*this, typeId, cTwoStateVariableType);
}

// The base default has to come first, because disable then puts the FalseState text over it; the
// other way round the default would replace the text. disable runs even if the base step failed,
// but the base error is the one returned.
tagEnumStatusCode QxServerTwoStateVariable::initDefault() {
    const tagEnumStatusCode status = QxServerStateVariable::initDefault();
    const tagEnumStatusCode switched = disable();
    return QxStatusIsBad(status) ? status : switched;
}

// Id is not in this list because its getter, getIdVar, comes from the base class.
QX_PLAIN_PROPERTY(QxServerTwoStateVariable, TransitionTime)
QX_PLAIN_PROPERTY(QxServerTwoStateVariable, EffectiveTransitionTime)
QX_PLAIN_PROPERTY(QxServerTwoStateVariable, TrueState)
QX_PLAIN_PROPERTY(QxServerTwoStateVariable, FalseState)

tagEnumStatusCode QxServerTwoStateVariable::getId_API(bool* out) const {
    // The look-up returns a temporary pointer object that lives until the end of the statement, so
    // the raw pointer is used within its lifetime. The accessors here do not test it for null;
    // that is left to QxMembers.
    return QxMembers::getBoolean(getIdVar().get(), out);
}
tagEnumStatusCode QxServerTwoStateVariable::setId_API(bool value) {
    return QxMembers::setBoolean(getIdVar().get(), value);
}
tagEnumStatusCode QxServerTwoStateVariable::getTransitionTime_API(DateTimeStruct* out) const {
    return QxMembers::getDateTime(getTransitionTimeVar().get(), out);
}
tagEnumStatusCode QxServerTwoStateVariable::setTransitionTime_API(const DateTimeStruct* value) {
    return QxMembers::setDateTime(getTransitionTimeVar().get(), value);
}
tagEnumStatusCode QxServerTwoStateVariable::getEffectiveTransitionTime_API(DateTimeStruct* out) const {
    return QxMembers::getDateTime(getEffectiveTransitionTimeVar().get(), out);
}
tagEnumStatusCode QxServerTwoStateVariable::setEffectiveTransitionTime_API(const DateTimeStruct* value) {
    return QxMembers::setDateTime(getEffectiveTransitionTimeVar().get(), value);
}
tagEnumStatusCode QxServerTwoStateVariable::getTrueState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getTrueStateVar().get(), out);
}
// Writes the property only. If the variable is in its true state, its own value keeps the old text
// until the next enable; setFalseState_API and disable behave the same way.
tagEnumStatusCode QxServerTwoStateVariable::setTrueState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getTrueStateVar().get(), value);
}
tagEnumStatusCode QxServerTwoStateVariable::getFalseState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getFalseStateVar().get(), out);
}
tagEnumStatusCode QxServerTwoStateVariable::setFalseState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getFalseStateVar().get(), value);
}

// A failed look-up of the state text is not reported, but a failed write of the text is, and it
// returns before Id is touched. If the Id write fails instead, the new text stays in place.
tagEnumStatusCode QxServerTwoStateVariable::switchTo(bool state) {
    LocalizedTextStruct text;
    const tagEnumStatusCode found = state ? getTrueState_API(&text) : getFalseState_API(&text);
    // Without a usable state text the variable keeps its value; the Id still switches.
    if (!QxStatusIsBad(found)) {
        ValueStruct value;
        tagEnumStatusCode status = value.setLocalizedText(text, false);
        if (!QxStatusIsBad(status)) {
            DataValueStruct written;
            status = QxMembers::stamped(value, written);
            if (!QxStatusIsBad(status)) status = setDataValue_API(&written);
        }
        if (QxStatusIsBad(status)) return status;
    }
    // This write carries the status Good, so switching also ends a deactivation. For a variable
    // that is false and not active, call disable first and deactivate_API after it.
    return setId_API(state);
}

tagEnumStatusCode QxServerTwoStateVariable::enable() { return switchTo(true); }

tagEnumStatusCode QxServerTwoStateVariable::disable() { return switchTo(false); }

tagEnumStatusCode QxServerTwoStateVariable::setCurrentState_API(bool state) { return state ? enable() : disable(); }

tagEnumStatusCode QxServerTwoStateVariable::markActive(tagEnumStatusCode status) {
    return QxMembers::writeStatus(getIdVar().get(), status);
}

tagEnumStatusCode QxServerTwoStateVariable::activate_API() { return markActive(QxStatus(OpcUa_Good)); }

tagEnumStatusCode QxServerTwoStateVariable::deactivate_API() { return markActive(QxStatus(OpcUa_BadStateNotActive)); }

// Only the exact code BadStateNotActive counts as not active; an Id with some other bad status
// still answers true.
bool QxServerTwoStateVariable::isActive_API() {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!QxMembers::readStatus(getIdVar().get(), status)) return false;
    return static_cast<unsigned int>(status) != OpcUa_BadStateNotActive;
}

// ---------------------------------------------------------------- condition variable

QxServerConditionVariable::QxServerConditionVariable() : QxServerVariable(ApiClassType_ServerVariable) {}

QxServerConditionVariable::QxServerConditionVariable(void* twin) : QxServerVariable(twin, ApiClassType_ServerVariable) {}

QxServerConditionVariable::~QxServerConditionVariable() {}

// Takes the same route as the two-state variable, with 9002 as the default type.
tagEnumStatusCode QxServerConditionVariable::init_API(NodeIdStruct* typeId) {
    return InitWithDefaultTwoStateVariable(*this, typeId, cConditionVariableType);
}

QX_PLAIN_PROPERTY(QxServerConditionVariable, SourceTimestamp)

tagEnumStatusCode QxServerConditionVariable::getSourceTimestamp_API(DateTimeStruct* out) const {
    return QxMembers::getDateTime(getSourceTimestampVar().get(), out);
}
// Writes the property, not the timestamp inside the variable's own data value.
tagEnumStatusCode QxServerConditionVariable::setSourceTimestamp_API(const DateTimeStruct* value) {
    return QxMembers::setDateTime(getSourceTimestampVar().get(), value);
}

#undef QX_PLAIN_PROPERTY
