/* A condition as the address space sees it: an Object node of class code 43
 * that may be a branch of another condition (its trunk). Its states, events
 * and methods come with the alarms and conditions. */
#ifndef QXSERVERCONDITION_H_
#define QXSERVERCONDITION_H_

#include "core/server/qxserverobject.h"

class DataValueStruct;
class QxServerVariable;

class OSTRIK_EXPORT QxServerCondition : public QxServerObject {
public:
    QxServerCondition() {}
    ~QxServerCondition() override {}

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerCondition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerCondition || QxServerObject::isOfType(type);
    }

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
