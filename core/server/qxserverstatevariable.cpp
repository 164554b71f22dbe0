#include "core/server/qxserverstatevariable.h"

#include "core/server/qxservermembers.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"

namespace {

const unsigned int cStateVariableType = 2755;
const unsigned int cTransitionVariableType = 2762;

tagEnumStatusCode InitWithDefault(QxServerVariable& node, NodeIdStruct* typeId, unsigned int defaultType) {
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

// ---------------------------------------------------------------- state variable

QxServerStateVariable::QxServerStateVariable() : QxServerVariable(ApiClassType_ServerVariable) {}

QxServerStateVariable::QxServerStateVariable(void* twin) : QxServerVariable(twin, ApiClassType_ServerVariable) {}

QxServerStateVariable::~QxServerStateVariable() {}

tagEnumStatusCode QxServerStateVariable::init_API(NodeIdStruct* typeId) {
    return InitWithDefault(*this, typeId, cStateVariableType);
}

QX_STATE_PROPERTY(QxServerStateVariable, Id)
QX_STATE_PROPERTY(QxServerStateVariable, Name)
QX_STATE_PROPERTY(QxServerStateVariable, Number)
QX_STATE_PROPERTY(QxServerStateVariable, EffectiveDisplayName)

tagEnumStatusCode QxServerStateVariable::getId_API(ValueStruct* out) const {
    return QxMembers::getVariant(getIdVar().get(), out);
}
tagEnumStatusCode QxServerStateVariable::setId_API(const ValueStruct* value) {
    return QxMembers::setVariant(getIdVar().get(), value);
}
tagEnumStatusCode QxServerStateVariable::getName_API(QualifiedNameStruct* out) const {
    return QxMembers::getQualifiedName(getNameVar().get(), out);
}
tagEnumStatusCode QxServerStateVariable::setName_API(const QualifiedNameStruct* value) {
    return QxMembers::setQualifiedName(getNameVar().get(), value);
}
tagEnumStatusCode QxServerStateVariable::getNumber_API(unsigned int* out) const {
    return QxMembers::getUInt32(getNumberVar().get(), out);
}
tagEnumStatusCode QxServerStateVariable::setNumber_API(unsigned int value) {
    return QxMembers::setUInt32(getNumberVar().get(), value);
}
tagEnumStatusCode QxServerStateVariable::getEffectiveDisplayName_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getEffectiveDisplayNameVar().get(), out);
}
tagEnumStatusCode QxServerStateVariable::setEffectiveDisplayName_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getEffectiveDisplayNameVar().get(), value);
}

tagEnumStatusCode QxServerStateVariable::reset_API() {
    const ValueStruct empty;
    tagEnumStatusCode status = QxServerStateVariable::setId_API(&empty);
    if (QxStatusIsBad(status)) return status;
    status = setNumber_API(0);
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct noName;
    status = setName_API(&noName);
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

QX_STATE_PROPERTY(QxServerTransitionVariable, Id)
QX_STATE_PROPERTY(QxServerTransitionVariable, Name)
QX_STATE_PROPERTY(QxServerTransitionVariable, Number)
QX_STATE_PROPERTY(QxServerTransitionVariable, TransitionTime)

tagEnumStatusCode QxServerTransitionVariable::getId_API(ValueStruct* out) const {
    return QxMembers::getVariant(getIdVar().get(), out);
}
tagEnumStatusCode QxServerTransitionVariable::setId_API(const ValueStruct* value) {
    return QxMembers::setVariant(getIdVar().get(), value);
}
tagEnumStatusCode QxServerTransitionVariable::getName_API(QualifiedNameStruct* out) const {
    return QxMembers::getQualifiedName(getNameVar().get(), out);
}
tagEnumStatusCode QxServerTransitionVariable::setName_API(const QualifiedNameStruct* value) {
    return QxMembers::setQualifiedName(getNameVar().get(), value);
}
tagEnumStatusCode QxServerTransitionVariable::getNumber_API(unsigned int* out) const {
    return QxMembers::getUInt32(getNumberVar().get(), out);
}
tagEnumStatusCode QxServerTransitionVariable::setNumber_API(unsigned int value) {
    return QxMembers::setUInt32(getNumberVar().get(), value);
}
tagEnumStatusCode QxServerTransitionVariable::getTransitionTime_API(DateTimeStruct* out) const {
    return QxMembers::getDateTime(getTransitionTimeVar().get(), out);
}
tagEnumStatusCode QxServerTransitionVariable::setTransitionTime_API(const DateTimeStruct* value) {
    return QxMembers::setDateTime(getTransitionTimeVar().get(), value);
}

tagEnumStatusCode QxServerTransitionVariable::reset_API() {
    const ValueStruct empty;
    tagEnumStatusCode status = QxServerTransitionVariable::setId_API(&empty);
    if (QxStatusIsBad(status)) return status;
    status = setNumber_API(0);
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct noName;
    status = setName_API(&noName);
    if (QxStatusIsBad(status)) return status;
    const DateTimeStruct zero;
    return setTransitionTime_API(&zero);
}

#undef QX_STATE_PROPERTY
