/*
 * Passes client writes of two diagnostics settings to the QxServerDiagnostics singleton before the
 * node keeps them. Both setAttribute overrides follow the same path: ScalarValue filters the
 * attribute and the value's type, the singleton applies the setting, and the base class stores the
 * value if that status is not bad. The init_API overrides supply a default type when the caller
 * gives none.
 */
#include "qxserverdiagnosticsvariables.h"

#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"

namespace {

const unsigned int cValueAttribute = 13;

// The Value attribute with a scalar of the type, or null.
const ValueStruct* ScalarValue(tagEnumAttributeId attributeId, const DataValueStruct* value, unsigned short type) {
    // The null test has to come before the value is read below.
    if (static_cast<unsigned int>(attributeId) != cValueAttribute || value == nullptr) return nullptr;
    const ValueStruct& v = value->m_value;
    // The type must match exactly and nothing is converted: an Int32 of 1000 is refused where a
    // UInt32 is asked for, and so is an array with one Boolean in it.
    if (v.getArrayType() != ValueStruct::ArrayTypeScalar || v.getDataType() != type) return nullptr;
    // Points into the caller's DataValueStruct, so the result is usable no longer than that value
    // lives.
    return &v;
}

}  // namespace

tagEnumStatusCode QxServerDiagnosticsEnabledFlagVariable::init_API(NodeIdStruct* typeId) {
    NodeIdStruct flag;
    flag.setNumeric_API(0, 2294);
    return QxServerBaseNode::init_API(typeId != nullptr ? typeId : &flag);
}

tagEnumStatusCode QxServerDiagnosticsEnabledFlagVariable::setAttribute(tagEnumAttributeId attributeId,
                                                                       const DataValueStruct* value, bool flag) {
    const ValueStruct* v = ScalarValue(attributeId, value, ValueStruct::DataTypeBoolean);
    if (v == nullptr) return QxStatus(OpcUa_BadTypeMismatch);
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (diagnostics.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // The switch comes before the store: were the order reversed, a refused switch would leave the
    // node showing a state that the diagnostics never took.
    const tagEnumStatusCode status = diagnostics->setEnabledByClient(v->getBoolean());
    if (QxStatusIsBad(status)) return status;
    return QxServerVariable::setAttribute(attributeId, value, flag);
}

tagEnumStatusCode QxServerDiagnosticsUpdateIntervalVariable::init_API(NodeIdStruct* typeId) {
    NodeIdStruct propertyType;
    propertyType.setNumeric_API(0, 68);
    const tagEnumStatusCode status = QxServerBaseNode::init_API(typeId != nullptr ? typeId : &propertyType);
    if (QxStatusIsBad(status)) return status;
    NodeIdStruct uint32;
    // Identifier 7 in namespace 0 is UInt32, the same type that setAttribute below demands; the
    // two have to change together.
    uint32.setNumeric_API(0, 7);
    setDataType_API(&uint32, false);
    QualifiedNameStruct browseName(QxServerNodeIdManager::cUpdateInterval,
                                   QxServerNodeIdManager::getOstrikNamespaceIndex());
    setBrowseName_API(&browseName);
    LocalizedTextStruct display(QxServerNodeIdManager::cUpdateInterval);
    setDisplayName_API(&display);
    LocalizedTextStruct description("The interval in milliseconds that the server uses to update diagnostic information");
    setDescription_API(&description);
    return status;
}

tagEnumStatusCode QxServerDiagnosticsUpdateIntervalVariable::setAttribute(tagEnumAttributeId attributeId,
                                                                          const DataValueStruct* value, bool flag) {
    const ValueStruct* v = ScalarValue(attributeId, value, ValueStruct::DataTypeUInt32);
    if (v == nullptr) return QxStatus(OpcUa_BadTypeMismatch);
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (diagnostics.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // The number goes on unchanged; a bad answer from the diagnostics ends the write here, before
    // the node's value is touched.
    const tagEnumStatusCode status = diagnostics->setUpdateInterval_API(v->getUInt32());
    if (QxStatusIsBad(status)) return status;
    return QxServerVariable::setAttribute(attributeId, value, flag);
}
