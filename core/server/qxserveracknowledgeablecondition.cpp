/*
 * Looks up the parts of an acknowledgeable condition by name and class code, puts its two states
 * into their starting position and passes application calls on. init_API settles the type, while
 * initDefault works on members that must be in place by the time it runs. The two-state variables
 * and their texts are reached through the QxMembers helpers, the methods through MethodMember. The
 * two callback methods only read the global callback table, so calling them changes no state of
 * the condition by itself.
 */
#include "core/server/qxserveracknowledgeablecondition.h"

#include <string>

#include "capi/QxCallbackTables.h"
#include "core/server/qxservermembers.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Both numbers are identifiers in namespace 0, which the code below passes along with them.
const unsigned int cAcknowledgeableConditionType = 2881;
const unsigned int cHasTrueSubState = 9004;

KwCmnPointer<QxServerMethod> MethodMember(const QxServerBaseNode& owner, const char* name,
                                          tagEnumApiClassType classCode) {
    // The name alone does not decide: a method called Acknowledge whose class code is not the one
    // asked for gives null, just as a missing one does. found holds the node until the returned
    // pointer has its own reference.
    KwCmnPointer<QxServerBaseNode> found = owner.getMethod(std::string(name));
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<QxServerMethod>();
    return KwCmnPointer<QxServerMethod>(dynamic_cast<QxServerMethod*>(found.get()));
}

}  // namespace

QxServerAcknowledgeableCondition::QxServerAcknowledgeableCondition() {}

QxServerAcknowledgeableCondition::QxServerAcknowledgeableCondition(void* twin) : QxServerCondition(twin) {}

QxServerAcknowledgeableCondition::~QxServerAcknowledgeableCondition() {}

tagEnumStatusCode QxServerAcknowledgeableCondition::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    type.setNumeric_API(0, cAcknowledgeableConditionType);
    // The local default lives through the whole base call, so its address may be passed on. A type
    // given by the caller goes through unchanged.
    return QxServerCondition::init_API(typeId != nullptr ? typeId : &type);
}

tagEnumStatusCode QxServerAcknowledgeableCondition::initDefault() {
    // The steps below run even after a failure here, so the two states are still switched and
    // linked.
    if (QxStatusIsBad(QxServerCondition::initDefault())) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "QxServerCondition::initDefault failed in node " << getNodeId().toString());
    }
    KwCmnPointer<QxServerTwoStateVariable> acked = getAckedStateVar();
    KwCmnPointer<QxServerTwoStateVariable> confirmed = getConfirmedStateVar();
    if (acked.isNull() || confirmed.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Component missing in node " << getNodeId().toString());
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Both switches come before the first link. When AckedState fails to switch, ConfirmedState is
    // not touched and no reference is added.
    for (QxServerTwoStateVariable* state : {acked.get(), confirmed.get()}) {
        if (state == nullptr) continue;
        status = state->enable();
        if (QxStatusIsBad(status)) return status;
    }
    // Without EnabledState there is nothing to link from, and that is not treated as a failure:
    // the answer is the result of the last switch, or Good when both members are missing.
    KwCmnPointer<QxServerTwoStateVariable> enabled = getEnabledStateVar();
    if (enabled.isNull()) return status;
    NodeIdStruct hasTrueSubState;
    hasTrueSubState.setNumeric_API(0, cHasTrueSubState);
    for (QxServerTwoStateVariable* state : {acked.get(), confirmed.get()}) {
        if (state == nullptr) continue;
        // A state that is already linked is passed over, so running initDefault again adds no
        // second reference.
        if (enabled->hasReference(&state->getNodeId(), &hasTrueSubState, true)) continue;
        status = enabled->addReference(state, &hasTrueSubState, false);
        // Ends the loop at once: a failure on AckedState leaves ConfirmedState unlinked, and the
        // switches made above are not undone.
        if (QxStatusIsBad(status)) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "An error occurred while initializing acknowledgeable condition: "
                          << QxGetEnumStatusCodeString(status));
            return status;
        }
    }
    return status;
}

KwCmnPointer<QxServerTwoStateVariable> QxServerAcknowledgeableCondition::getAckedStateVar() const {
    return QxMembers::find<QxServerTwoStateVariable>(*this, "AckedState", ApiClassType_ServerTwoStateVariable);
}
QxServerTwoStateVariable* QxServerAcknowledgeableCondition::getAckedStateVar_API() const {
    return QxMembers::handed(getAckedStateVar());
}
KwCmnPointer<QxServerTwoStateVariable> QxServerAcknowledgeableCondition::getConfirmedStateVar() const {
    return QxMembers::find<QxServerTwoStateVariable>(*this, "ConfirmedState", ApiClassType_ServerTwoStateVariable);
}
QxServerTwoStateVariable* QxServerAcknowledgeableCondition::getConfirmedStateVar_API() const {
    return QxMembers::handed(getConfirmedStateVar());
}

// The temporary counted pointer lives until the end of the full expression, so the raw pointer
// taken from it is valid throughout the call. A missing member reaches the helper as null. The
// other three text accessors work the same way.
tagEnumStatusCode QxServerAcknowledgeableCondition::getAckedState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getAckedStateVar().get(), out);
}
tagEnumStatusCode QxServerAcknowledgeableCondition::setAckedState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getAckedStateVar().get(), value);
}
tagEnumStatusCode QxServerAcknowledgeableCondition::getConfirmedState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getConfirmedStateVar().get(), out);
}
tagEnumStatusCode QxServerAcknowledgeableCondition::setConfirmedState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getConfirmedStateVar().get(), value);
}

KwCmnPointer<QxServerMethod> QxServerAcknowledgeableCondition::getAcknowledge() const {
    return MethodMember(*this, "Acknowledge", ApiClassType_ServerAcknowledgeableConditionAcknowledge);
}
QxServerMethod* QxServerAcknowledgeableCondition::getAcknowledge_API() { return QxMembers::handed(getAcknowledge()); }
KwCmnPointer<QxServerMethod> QxServerAcknowledgeableCondition::getConfirm() const {
    return MethodMember(*this, "Confirm", ApiClassType_ServerAcknowledgeableConditionConfirm);
}
QxServerMethod* QxServerAcknowledgeableCondition::getConfirm_API() { return QxMembers::handed(getConfirm()); }

void QxServerAcknowledgeableCondition::onAcknowledge_callback() {
    // The slot is read again on each call, so a callback the application sets or clears later
    // counts from the next call on.
    const QxSConditionFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSAcknowledgeableConditionOnAcknowledge);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSAcknowledgeableConditionOnAcknowledge!");
        return;
    }
    callback(this);
}

void QxServerAcknowledgeableCondition::onConfirm_callback() {
    const QxSConditionFunction callback = QxServerCallback(s_QxServerCallbacks.m_QxSAcknowledgeableConditionOnConfirm);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSAcknowledgeableConditionOnConfirm!");
        return;
    }
    callback(this);
}
