/* A condition as the address space sees it: an event node of class code 43
 * that may be a branch of another condition (its trunk). Each report gives
 * it a new 4-byte EventId under which the event registry finds it. Its
 * states and methods come with the alarms and conditions. */
#ifndef QXSERVERCONDITION_H_
#define QXSERVERCONDITION_H_

#include "core/server/qxserverbaseevent.h"

class DataValueStruct;
class QxServerVariable;

class OSTRIK_EXPORT QxServerCondition : public QxServerBaseEvent {
public:
    QxServerCondition() {}
    ~QxServerCondition() override {}

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerCondition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerCondition || QxServerBaseEvent::isOfType(type);
    }
    // ConditionType (i=2782) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    /* The trunk of a branch, or the condition itself, with one reference
     * added for the caller. BadInvalidArgument for a null out-parameter. */
    virtual tagEnumStatusCode getTrunk_API(QxServerCondition** trunk);
    // Makes this condition a branch of trunk (null: a trunk itself).
    void setTrunk(QxServerCondition* trunk);
    /* A variable the condition watches changed: hands the variable and its
     * value to the application's condition callback; an empty entry is
     * logged. Virtual so that the condition classes can react themselves. */
    virtual void onVariableChanged_Callback(QxServerVariable* variable, DataValueStruct* value);

private:
    KwCmnPointer<QxServerCondition> m_trunk;
};

#endif
