/*
 * Gives state and transition variables their property access, their default types and their reset.
 * Each value getter or setter looks its property up through QxMembers and hands the node found to
 * the QxMembers reader or writer for the expected type, so nothing is cached between calls. What
 * both classes share comes from two macros and one template, and a change there reaches both
 * classes at once. reset_API runs the shared steps first and goes on to the one property that
 * differs, EffectiveDisplayName or TransitionTime, only when none of them was bad.
 */
#include "core/server/qxserverstatevariable.h"

#include "core/server/qxservermembers.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"

namespace {

// Numeric node ids in namespace 0, used by init_API when the caller passes no type.
const unsigned int cStateVariableType = 2755;
const unsigned int cTransitionVariableType = 2762;

// The base init_API is called by its qualified name, which switches virtual dispatch off. An
// unqualified call would come back to the derived init_API that called this and never end.
tagEnumStatusCode InitWithDefault(QxServerVariable& node, NodeIdStruct* typeId, unsigned int defaultType) {
    // The default type lives in this stack frame, so the pointer handed down is valid only until
    // the base call returns.
    NodeIdStruct type;
    if (typeId == nullptr) type.setNumeric_API(0, defaultType);
    return node.QxServerVariable::init_API(typeId != nullptr ? typeId : &type);
}

}  // namespace

// A property of a state or transition variable: a variable that answers isOfType(11).
#define QX_STATE_PROPERTY(Owner, Name)                                                                   \
    KwCmnPointer<QxServerVariable> Owner::get##Name##Var() const {                                      \
        return QxMembers::find<QxServerVariable>(*this, #Name, ApiClassType_ServerVariable);           \
    }                                                                                                    \
    QxServerVariable* Owner::get##Name##Var_API() const { return QxMembers::handed(get##Name##Var()); }

// Id, Name and Number, which state and transition variables both have.
#define QX_STATE_ID_NAME_NUMBER(Owner)                                                                   \
    QX_STATE_PROPERTY(Owner, Id)                                                                         \
    QX_STATE_PROPERTY(Owner, Name)                                                                       \
    QX_STATE_PROPERTY(Owner, Number)                                                                     \
    tagEnumStatusCode Owner::getId_API(ValueStruct* out) const {                                         \
        return QxMembers::getVariant(getIdVar().get(), out);                                             \
    }                                                                                                    \
    tagEnumStatusCode Owner::setId_API(const ValueStruct* value) {                                       \
        return QxMembers::setVariant(getIdVar().get(), value);                                           \
    }                                                                                                    \
    tagEnumStatusCode Owner::getName_API(QualifiedNameStruct* out) const {                               \
        return QxMembers::getQualifiedName(getNameVar().get(), out);                                     \
    }                                                                                                    \
    tagEnumStatusCode Owner::setName_API(const QualifiedNameStruct* value) {                             \
        return QxMembers::setQualifiedName(getNameVar().get(), value);                                   \
    }                                                                                                    \
    tagEnumStatusCode Owner::getNumber_API(unsigned int* out) const {                                    \
        return QxMembers::getUInt32(getNumberVar().get(), out);                                          \
    }                                                                                                    \
    tagEnumStatusCode Owner::setNumber_API(unsigned int value) {                                         \
        return QxMembers::setUInt32(getNumberVar().get(), value);                                        \
    }

namespace {

/* The first steps of a reset, stopping at the first failure: Id empty (this
 * class's own setter, not a derived one's), Number 0, Name empty. */
template <class Variable>
tagEnumStatusCode ResetIdNumberName(Variable& variable) {
    const ValueStruct empty;
    tagEnumStatusCode status = variable.Variable::setId_API(&empty);
    // A status that is not bad is dropped here: the next write's result takes its place.
    if (QxStatusIsBad(status)) return status;
    status = variable.setNumber_API(0);
    // Nothing is rolled back. When Number fails, Id is already empty while Name still has its old
    // content, so a bad answer can leave a mix of both.
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct noName;
    return variable.setName_API(&noName);
}

}  // namespace

// ---------------------------------------------------------------- state variable

QxServerStateVariable::QxServerStateVariable() : QxServerVariable(ApiClassType_ServerVariable) {}

QxServerStateVariable::QxServerStateVariable(void* twin) : QxServerVariable(twin, ApiClassType_ServerVariable) {}

QxServerStateVariable::~QxServerStateVariable() {}

tagEnumStatusCode QxServerStateVariable::init_API(NodeIdStruct* typeId) {
    return InitWithDefault(*this, typeId, cStateVariableType);
}

// For Id alone this expands to getIdVar, getIdVar_API, getId_API and setId_API. The macro turns
// its argument into the browse name that is looked up, so renaming an argument changes which node
// is found.
QX_STATE_ID_NAME_NUMBER(QxServerStateVariable)
QX_STATE_PROPERTY(QxServerStateVariable, EffectiveDisplayName)

tagEnumStatusCode QxServerStateVariable::getEffectiveDisplayName_API(LocalizedTextStruct* out) const {
    // The counted pointer is a temporary that lasts to the end of the statement, which keeps the
    // property referenced while its text is read.
    return QxMembers::getText(getEffectiveDisplayNameVar().get(), out);
}
tagEnumStatusCode QxServerStateVariable::setEffectiveDisplayName_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getEffectiveDisplayNameVar().get(), value);
}

tagEnumStatusCode QxServerStateVariable::reset_API() {
    const tagEnumStatusCode status = ResetIdNumberName(*this);
    if (QxStatusIsBad(status)) return status;
    const LocalizedTextStruct noText;
    return setEffectiveDisplayName_API(&noText);
}

// ---------------------------------------------------------------- transition variable

QxServerTransitionVariable::QxServerTransitionVariable() : QxServerVariable(ApiClassType_ServerVariable) {}

QxServerTransitionVariable::QxServerTransitionVariable(void* twin)
    : QxServerVariable(twin, ApiClassType_ServerVariable) {}

QxServerTransitionVariable::~QxServerTransitionVariable() {}

tagEnumStatusCode QxServerTransitionVariable::init_API(NodeIdStruct* typeId) {
    return InitWithDefault(*this, typeId, cTransitionVariableType);
}

// These are separate functions, not overrides: the two classes have only QxServerVariable as a
// common base, so code written for one cannot take the other.
QX_STATE_ID_NAME_NUMBER(QxServerTransitionVariable)
QX_STATE_PROPERTY(QxServerTransitionVariable, TransitionTime)

tagEnumStatusCode QxServerTransitionVariable::getTransitionTime_API(DateTimeStruct* out) const {
    return QxMembers::getDateTime(getTransitionTimeVar().get(), out);
}
tagEnumStatusCode QxServerTransitionVariable::setTransitionTime_API(const DateTimeStruct* value) {
    return QxMembers::setDateTime(getTransitionTimeVar().get(), value);
}

tagEnumStatusCode QxServerTransitionVariable::reset_API() {
    // The template argument is deduced from this object, so the qualified setId_API call inside
    // the template names the transition variable's own setter here.
    const tagEnumStatusCode status = ResetIdNumberName(*this);
    if (QxStatusIsBad(status)) return status;
    const DateTimeStruct zero;
    return setTransitionTime_API(&zero);
}

#undef QX_STATE_ID_NAME_NUMBER
#undef QX_STATE_PROPERTY
