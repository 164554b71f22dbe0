/* The variables of state machines: a state variable (class code 45, default
 * type StateVariableType) names the current state, a transition variable
 * (46, TransitionVariableType) the last transition. Their own value is the
 * display text; what identifies the state or transition is in their
 * properties Id, Name, Number and EffectiveDisplayName or TransitionTime.
 *
 * Both keep the plain variable class code 11 in the variable node, so they
 * answer isOfType for 11 as well as their own code. They hold no data of
 * their own: every property is found again by browse name on each call
 * (QxMembers) and counts only when it is a variable whose value is a scalar
 * of exactly the expected built-in type.
 *
 * Locking: none of their own; see QxMembers. reset_API is a series of
 * separate writes that a concurrent writer can interleave with. */
#ifndef QXSERVERSTATEVARIABLE_H_
#define QXSERVERSTATEVARIABLE_H_

#include "core/server/qxservervariable.h"
#include "core/types/valuestruct.h"

class DateTimeStruct;
class LocalizedTextStruct;
class QualifiedNameStruct;

// Declares the two getters of a member variable: counted, and with a reference for the flat interface.
#define QX_SERVER_MEMBER_VARIABLE(Name, Class)     \
    KwCmnPointer<Class> get##Name##Var() const;    \
    Class* get##Name##Var_API() const;

class OSTRIK_EXPORT QxServerStateVariable : public QxServerVariable {
public:
    QxServerStateVariable();
    explicit QxServerStateVariable(void* twin);
    ~QxServerStateVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerStateVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerStateVariable || QxServerVariable::isOfType(type);
    }
    // StateVariableType (2755) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    /* Writes Id an empty variant, Number 0, Name an empty qualified name and
     * EffectiveDisplayName an empty text, in that order, each through its
     * setter; stops at the first bad result and answers the last result.
     * The variable's own value is left alone. */
    virtual tagEnumStatusCode reset_API();

    QX_SERVER_MEMBER_VARIABLE(Id, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Name, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Number, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(EffectiveDisplayName, QxServerVariable)

    // The Id as a whole variant, which must be marked BaseDataType (24); the setter stores any variant.
    tagEnumStatusCode getId_API(ValueStruct* out) const;
    tagEnumStatusCode setId_API(const ValueStruct* value);
    tagEnumStatusCode getName_API(QualifiedNameStruct* out) const;
    tagEnumStatusCode setName_API(const QualifiedNameStruct* value);
    tagEnumStatusCode getNumber_API(unsigned int* out) const;
    tagEnumStatusCode setNumber_API(unsigned int value);
    tagEnumStatusCode getEffectiveDisplayName_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setEffectiveDisplayName_API(const LocalizedTextStruct* value);
};

class OSTRIK_EXPORT QxServerTransitionVariable : public QxServerVariable {
public:
    QxServerTransitionVariable();
    explicit QxServerTransitionVariable(void* twin);
    ~QxServerTransitionVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerTransitionVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerTransitionVariable || QxServerVariable::isOfType(type);
    }
    // TransitionVariableType (2762) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    /* As the state variable's, with TransitionTime the zero time in place of
     * EffectiveDisplayName. */
    virtual tagEnumStatusCode reset_API();

    QX_SERVER_MEMBER_VARIABLE(Id, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Name, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Number, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(TransitionTime, QxServerVariable)

    tagEnumStatusCode getId_API(ValueStruct* out) const;
    tagEnumStatusCode setId_API(const ValueStruct* value);
    tagEnumStatusCode getName_API(QualifiedNameStruct* out) const;
    tagEnumStatusCode setName_API(const QualifiedNameStruct* value);
    tagEnumStatusCode getNumber_API(unsigned int* out) const;
    tagEnumStatusCode setNumber_API(unsigned int value);
    tagEnumStatusCode getTransitionTime_API(DateTimeStruct* out) const;
    tagEnumStatusCode setTransitionTime_API(const DateTimeStruct* value);
};

#endif
