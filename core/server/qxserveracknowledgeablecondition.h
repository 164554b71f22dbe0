/* An acknowledgeable condition (class code 52, default type
 * AcknowledgeableConditionType i=2881): a condition with the two-state
 * members AckedState and ConfirmedState and the methods Acknowledge and
 * Confirm. A new one is disabled, acknowledged and confirmed, with both
 * states linked below EnabledState by HasTrueSubState (i=9004). The states
 * change only when the application switches them; the class tells the
 * application of acknowledgements and confirmations through callback slots
 * 33 and 34 when the application's method handling asks it to. No lock of
 * its own; the member look-ups lock as the condition's do. */
#ifndef QXSERVERACKNOWLEDGEABLECONDITION_H_
#define QXSERVERACKNOWLEDGEABLECONDITION_H_

#include "core/server/qxservercondition.h"

class OSTRIK_EXPORT QxServerAcknowledgeableCondition : public QxServerCondition {
public:
    QxServerAcknowledgeableCondition();
    explicit QxServerAcknowledgeableCondition(void* twin);
    ~QxServerAcknowledgeableCondition() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerAcknowledgeableCondition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerAcknowledgeableCondition || QxServerCondition::isOfType(type);
    }
    // AcknowledgeableConditionType (i=2881) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* The condition's defaults (a failure is logged, not answered), then
     * AckedState and ConfirmedState switched true and each linked below
     * EnabledState by one HasTrueSubState reference unless such a link (or
     * one of a subtype) is there. A missing member is logged and skipped;
     * the first failed switch or link is answered. */
    tagEnumStatusCode initDefault() override;

    KwCmnPointer<QxServerTwoStateVariable> getAckedStateVar() const;
    QxServerTwoStateVariable* getAckedStateVar_API() const;
    KwCmnPointer<QxServerTwoStateVariable> getConfirmedStateVar() const;
    QxServerTwoStateVariable* getConfirmedStateVar_API() const;
    // The display texts only; the states switch through the two-state variables.
    tagEnumStatusCode getAckedState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setAckedState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getConfirmedState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setConfirmedState_API(const LocalizedTextStruct* value);

    virtual QxServerMethod* getAcknowledge_API();
    virtual KwCmnPointer<QxServerMethod> getAcknowledge() const;
    virtual QxServerMethod* getConfirm_API();
    virtual KwCmnPointer<QxServerMethod> getConfirm() const;

    // The application's calls (slots 33 and 34) on the calling thread; an empty slot is logged.
    virtual void onAcknowledge_callback();
    virtual void onConfirm_callback();
};

#endif
