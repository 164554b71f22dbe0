/*
 * Sets up the limit alarm nodes of an OPC UA server, gives typed access to their limits and
 * states, and links the active state to its sub-states. A call to init_API picks a type number and
 * climbs the class chain down to the alarm condition, while initDefault runs the condition's
 * default setup first and then adds HasTrueSubState references. Limits and limit states are not
 * kept in fields here: the accessors look the member node up by name on each call and read or
 * write through it. The set point of the deviation alarms is the exception, held in a pointer that
 * the application supplies. The references can only be made once the member nodes exist, since
 * initDefault finds them by name.
 */
#include "core/server/qxserverlimitalarm.h"

#include <string>

#include "core/server/qxservermembers.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Numeric identifier in namespace 0 of the reference type that leads from a two-state variable to
// the states that apply while it is true.
const unsigned int cHasTrueSubState = 9004;

// Turns an unnamed status into an empty string, because the callers append the result to a
// std::string and appending a null pointer is undefined behaviour.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

void LogError(const char* source, const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, source, text);
}

// The given type, or the class's own when none is given.
NodeIdStruct* TypeOr(NodeIdStruct* given, unsigned int own, NodeIdStruct& holder) {
    // A given type is returned untouched and holder stays unused. Otherwise the result points into
    // holder, so the caller must keep holder alive for as long as the pointer is used; the
    // init_API methods do this with a local that outlasts the base call.
    if (given != nullptr) return given;
    holder.setNumeric_API(0, own);
    return &holder;
}

// The member is read as a Double into a local value first, so out is written only on success and
// keeps its old content when the read fails.
tagEnumStatusCode GetDouble(const QxServerVariable* member, double* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(member, ValueStruct::DataTypeDouble, value);
    if (QxStatusIsBad(status)) return status;
    *out = value.getDouble();
    return QxStatus(OpcUa_Good);
}

// Passes the number on as given. It is not compared with the other limits here, so keeping the
// four in a sensible order is up to the caller.
tagEnumStatusCode SetDouble(QxServerVariable* member, double value) {
    ValueStruct written;
    written.setDouble(value);
    return QxMembers::write(member, written);
}

/* Adds a forward HasTrueSubState reference from active to each sub-state
 * that has none (or none of a subtype) yet; the first failure ends the run. */
tagEnumStatusCode LinkSubStates(QxServerBaseNode& active, QxServerBaseNode* const* subStates, size_t count) {
    NodeIdStruct hasTrueSubState;
    hasTrueSubState.setNumeric_API(0, cHasTrueSubState);
    for (size_t i = 0; i < count; ++i) {
        // Skipping references that are already there makes a repeated run harmless: it adds only
        // what is missing instead of duplicating links.
        if (active.hasReference(&subStates[i]->getNodeId(), &hasTrueSubState, true)) continue;
        const tagEnumStatusCode status = active.addReference(subStates[i], &hasTrueSubState, false);
        // References added before the failure stay in place. If the third of four fails, the first
        // two remain, and a later run skips them and resumes at the third.
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

// The set point replacement of the deviation alarms.
tagEnumStatusCode ReplaceSetpoint(KwCmnPointer<QxServerVariable>& held, QxServerVariable* setpoint) {
    // Null is refused, so a set point can be exchanged through this path but not cleared. Giving
    // the pointer already held changes nothing and still answers Good.
    if (setpoint == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (held.get() != setpoint) held = setpoint;
    return QxStatus(OpcUa_Good);
}

}  // namespace

// ---------------------------------------------------------------- limit alarm

QxServerLimitAlarm::QxServerLimitAlarm() {}
QxServerLimitAlarm::QxServerLimitAlarm(void* twin) : QxServerAlarmCondition(twin) {}
QxServerLimitAlarm::~QxServerLimitAlarm() {}

// Last step of the type choice: 2955 is used only if neither the caller nor a derived class
// supplied a type.
tagEnumStatusCode QxServerLimitAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerAlarmCondition::init_API(TypeOr(typeId, 2955, type));
}

// Generates four accessors per limit. QX_LIMIT(HighLimit) gives getHighLimitVar,
// getHighLimitVar_API, getHighLimit_API and setHighLimit_API, all of which search for the member
// "HighLimit". The argument is both part of the method names and the searched name, so it must
// match the member's name exactly.
#define QX_LIMIT(Name)                                                                              \
    KwCmnPointer<QxServerVariable> QxServerLimitAlarm::get##Name##Var() const {                    \
        return QxMembers::find<QxServerVariable>(*this, #Name, ApiClassType_ServerVariable);      \
    }                                                                                               \
    QxServerVariable* QxServerLimitAlarm::get##Name##Var_API() const {                             \
        return QxMembers::handed(get##Name##Var());                                                \
    }                                                                                               \
    tagEnumStatusCode QxServerLimitAlarm::get##Name##_API(double* out) const {                     \
        return GetDouble(get##Name##Var().get(), out);                                             \
    }                                                                                               \
    tagEnumStatusCode QxServerLimitAlarm::set##Name##_API(double value) {                          \
        return SetDouble(get##Name##Var().get(), value);                                           \
    }
QX_LIMIT(HighHighLimit)
QX_LIMIT(HighLimit)
QX_LIMIT(LowLimit)
QX_LIMIT(LowLowLimit)
#undef QX_LIMIT

// ---------------------------------------------------------------- exclusive limit alarm

namespace {
const char* const cExclusiveSource = "QxServerExclusiveLimitAlarm";
}  // namespace

QxServerExclusiveLimitAlarm::QxServerExclusiveLimitAlarm() {}
QxServerExclusiveLimitAlarm::QxServerExclusiveLimitAlarm(void* twin) : QxServerLimitAlarm(twin) {}
QxServerExclusiveLimitAlarm::~QxServerExclusiveLimitAlarm() {}

tagEnumStatusCode QxServerExclusiveLimitAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerLimitAlarm::init_API(TypeOr(typeId, 9341, type));
}

// Answers a null pointer both when no member has the name and when the member is of another kind,
// so callers need a single null test. The type test comes before the cast to the concrete class.
KwCmnPointer<QxServerExclusiveLimitStateMachine> QxServerExclusiveLimitAlarm::getLimitState() const {
    KwCmnPointer<QxServerBaseNode> found = getObject(std::string("LimitState"));
    if (found.isNull() || !found->isOfType(ApiClassType_ServerExclusiveLimitStateMachine))
        return KwCmnPointer<QxServerExclusiveLimitStateMachine>();
    return KwCmnPointer<QxServerExclusiveLimitStateMachine>(
        dynamic_cast<QxServerExclusiveLimitStateMachine*>(found.get()));
}
QxServerExclusiveLimitStateMachine* QxServerExclusiveLimitAlarm::getLimitState_API() const {
    return QxMembers::handed(getLimitState());
}

tagEnumStatusCode QxServerExclusiveLimitAlarm::initDefault() {
    const std::string node = getNodeId().toString();
    // A failure of the condition's setup is logged but not returned; the sub-state link is still
    // attempted, and the final status reflects only that later work.
    if (QxStatusIsBad(QxServerAlarmCondition::initDefault()))
        LogError(cExclusiveSource, "QxServerLimitAlarm::initDefault failed in node " + node);
    KwCmnPointer<QxServerExclusiveLimitStateMachine> limitState = getLimitState();
    KwCmnPointer<QxServerTwoStateVariable> active = getActiveStateVar();
    // A missing component is not an error for the caller: the alarm stays without the reference,
    // the log names the node, and the answer is Good.
    if (limitState.isNull() || active.isNull()) {
        LogError(cExclusiveSource, "Component missing in node " + node);
        return QxStatus(OpcUa_Good);
    }
    // The exclusive alarm has one sub-state, the state machine node itself, since its limit states
    // exclude each other and need no separate links. The array borrows the pointer, which
    // limitState keeps alive until the method returns.
    QxServerBaseNode* const subStates[] = {limitState.get()};
    const tagEnumStatusCode status = LinkSubStates(*active, subStates, 1);
    if (QxStatusIsBad(status)) {
        LogError(cExclusiveSource,
                 std::string("An error occurred while initializing exclusive limit alarm: ") + StatusName(status));
        return status;
    }
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- non-exclusive limit alarm

namespace {
const char* const cNonExclusiveSource = "QxServerNonExclusiveLimitAlarm";
}  // namespace

QxServerNonExclusiveLimitAlarm::QxServerNonExclusiveLimitAlarm() {}
QxServerNonExclusiveLimitAlarm::QxServerNonExclusiveLimitAlarm(void* twin) : QxServerLimitAlarm(twin) {}
QxServerNonExclusiveLimitAlarm::~QxServerNonExclusiveLimitAlarm() {}

tagEnumStatusCode QxServerNonExclusiveLimitAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerLimitAlarm::init_API(TypeOr(typeId, 9906, type));
}

// Same pattern as the limit accessors, but for two-state variables whose value is exchanged as
// localized text. QX_LIMIT_STATE(LowState) yields getLowStateVar, getLowStateVar_API,
// getLowState_API and setLowState_API.
#define QX_LIMIT_STATE(Name)                                                                        \
    KwCmnPointer<QxServerTwoStateVariable> QxServerNonExclusiveLimitAlarm::get##Name##Var() const {\
        return QxMembers::find<QxServerTwoStateVariable>(*this, #Name,                              \
                                                         ApiClassType_ServerTwoStateVariable);      \
    }                                                                                               \
    QxServerTwoStateVariable* QxServerNonExclusiveLimitAlarm::get##Name##Var_API() const {         \
        return QxMembers::handed(get##Name##Var());                                                \
    }                                                                                               \
    tagEnumStatusCode QxServerNonExclusiveLimitAlarm::get##Name##_API(LocalizedTextStruct* out) const { \
        return QxMembers::getText(get##Name##Var().get(), out);                                    \
    }                                                                                               \
    tagEnumStatusCode QxServerNonExclusiveLimitAlarm::set##Name##_API(const LocalizedTextStruct* value) { \
        return QxMembers::setText(get##Name##Var().get(), value);                                  \
    }
QX_LIMIT_STATE(HighHighState)
QX_LIMIT_STATE(HighState)
QX_LIMIT_STATE(LowState)
QX_LIMIT_STATE(LowLowState)
#undef QX_LIMIT_STATE

tagEnumStatusCode QxServerNonExclusiveLimitAlarm::initDefault() {
    const std::string node = getNodeId().toString();
    if (QxStatusIsBad(QxServerAlarmCondition::initDefault()))
        LogError(cNonExclusiveSource, "QxServerLimitAlarm::initDefault failed in node " + node);
    KwCmnPointer<QxServerTwoStateVariable> highHigh = getHighHighStateVar(), high = getHighStateVar(),
                                           lowLow = getLowLowStateVar(), low = getLowStateVar(),
                                           active = getActiveStateVar();
    // Every member is looked for before the first reference: a partial set gets none.
    if (highHigh.isNull() || high.isNull() || lowLow.isNull() || low.isNull() || active.isNull()) {
        LogError(cNonExclusiveSource, "Component missing in node " + node);
        return QxStatus(OpcUa_Good);
    }
    // The entries are borrowed from the local pointers above, which must stay in scope until the
    // linking is done. The count passed below has to match the number of entries.
    QxServerBaseNode* const subStates[] = {highHigh.get(), high.get(), low.get(), lowLow.get()};
    const tagEnumStatusCode status = LinkSubStates(*active, subStates, 4);
    if (QxStatusIsBad(status)) {
        LogError(cNonExclusiveSource,
                 std::string("An error occurred while initializing NonExclusiveLimitAlarm: ") + StatusName(status));
        return status;
    }
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- variants

QxServerExclusiveLevelAlarm::QxServerExclusiveLevelAlarm() {}
QxServerExclusiveLevelAlarm::QxServerExclusiveLevelAlarm(void* twin) : QxServerExclusiveLimitAlarm(twin) {}
QxServerExclusiveLevelAlarm::~QxServerExclusiveLevelAlarm() {}

// With a null typeId, type becomes number 9482 in namespace 0 and its address goes up the chain.
// The exclusive and the general limit alarm then see a non-null type and leave 9341 and 2955
// unused. A type given by the caller passes through all levels unchanged.
tagEnumStatusCode QxServerExclusiveLevelAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerExclusiveLimitAlarm::init_API(TypeOr(typeId, 9482, type));
}

QxServerExclusiveDeviationAlarm::QxServerExclusiveDeviationAlarm() {}
QxServerExclusiveDeviationAlarm::QxServerExclusiveDeviationAlarm(void* twin) : QxServerExclusiveLimitAlarm(twin) {}
QxServerExclusiveDeviationAlarm::~QxServerExclusiveDeviationAlarm() {}

tagEnumStatusCode QxServerExclusiveDeviationAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerExclusiveLimitAlarm::init_API(TypeOr(typeId, 9764, type));
}

// The set point is held in a field and not searched by name, so the application has to supply it;
// nothing in the type setup fills it.
tagEnumStatusCode QxServerExclusiveDeviationAlarm::setSetpointVar_API(QxServerVariable* setpoint) {
    return ReplaceSetpoint(m_setpointVar, setpoint);
}
QxServerVariable* QxServerExclusiveDeviationAlarm::getSetpointVar_API() const {
    return QxMembers::handed(m_setpointVar);
}

QxServerExclusiveRateOfChangeAlarm::QxServerExclusiveRateOfChangeAlarm() {}
QxServerExclusiveRateOfChangeAlarm::QxServerExclusiveRateOfChangeAlarm(void* twin)
    : QxServerExclusiveLimitAlarm(twin) {}
QxServerExclusiveRateOfChangeAlarm::~QxServerExclusiveRateOfChangeAlarm() {}

tagEnumStatusCode QxServerExclusiveRateOfChangeAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerExclusiveLimitAlarm::init_API(TypeOr(typeId, 9623, type));
}

QxServerNonExclusiveLevelAlarm::QxServerNonExclusiveLevelAlarm() {}
QxServerNonExclusiveLevelAlarm::QxServerNonExclusiveLevelAlarm(void* twin) : QxServerNonExclusiveLimitAlarm(twin) {}
QxServerNonExclusiveLevelAlarm::~QxServerNonExclusiveLevelAlarm() {}

tagEnumStatusCode QxServerNonExclusiveLevelAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerNonExclusiveLimitAlarm::init_API(TypeOr(typeId, 10060, type));
}

QxServerNonExclusiveDeviationAlarm::QxServerNonExclusiveDeviationAlarm() {}
QxServerNonExclusiveDeviationAlarm::QxServerNonExclusiveDeviationAlarm(void* twin)
    : QxServerNonExclusiveLimitAlarm(twin) {}
QxServerNonExclusiveDeviationAlarm::~QxServerNonExclusiveDeviationAlarm() {}

// Substitutes this variant's own type before the non-exclusive base could fall back to 9906.
tagEnumStatusCode QxServerNonExclusiveDeviationAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerNonExclusiveLimitAlarm::init_API(TypeOr(typeId, 10368, type));
}

// The two deviation alarms descend from different bases and hold separate pointers, but share the
// replacement rule, so a change to ReplaceSetpoint affects both.
tagEnumStatusCode QxServerNonExclusiveDeviationAlarm::setSetpointVar_API(QxServerVariable* setpoint) {
    return ReplaceSetpoint(m_setpointVar, setpoint);
}
QxServerVariable* QxServerNonExclusiveDeviationAlarm::getSetpointVar_API() const {
    return QxMembers::handed(m_setpointVar);
}

QxServerNonExclusiveRateOfChangeAlarm::QxServerNonExclusiveRateOfChangeAlarm() {}
QxServerNonExclusiveRateOfChangeAlarm::QxServerNonExclusiveRateOfChangeAlarm(void* twin)
    : QxServerNonExclusiveLimitAlarm(twin) {}
QxServerNonExclusiveRateOfChangeAlarm::~QxServerNonExclusiveRateOfChangeAlarm() {}

// The local type must outlive the base call, which may receive its address; it does, as the call
// finishes before the method returns.
tagEnumStatusCode QxServerNonExclusiveRateOfChangeAlarm::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    return QxServerNonExclusiveLimitAlarm::init_API(TypeOr(typeId, 10214, type));
}
