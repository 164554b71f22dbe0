/* The checks every write of the Value attribute passes: the value against
 * the node's DataType, ValueRank, ArrayDimensions and, for enumerations, the
 * values the data type allows. The value comes from a peer as often as not,
 * so nothing in it is trusted: array lengths are taken from the record, and
 * every element of a Variant array is looked at. */
#include <limits.h>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/qxdatatypedescription.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuecasthelper.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

namespace {

constexpr unsigned int kBaseDataType = 24;
constexpr unsigned int kStructure = 22;
constexpr unsigned int kEnumeration = 29;
constexpr unsigned int kStatusBadBit = 0x80000000u;

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

bool IsNs0(const NodeIdStruct& id, unsigned int number) {
    return id.m_namespaceIndex == 0 && id.getIdentifierType() == NodeIdStruct::IdentifierNumeric &&
           id.getNumeric() == number;
}

/* Duration and UtcTime travel as Double and DateTime: a peer cannot send
 * anything else, so the pairs count as one type. */
bool SameWireType(unsigned int held, unsigned int expected) {
    auto wire = [](unsigned int type) {
        if (type == ValueStruct::DataTypeDuration) return static_cast<unsigned int>(ValueStruct::DataTypeDouble);
        if (type == ValueStruct::DataTypeUtcTime) return static_cast<unsigned int>(ValueStruct::DataTypeDateTime);
        return type;
    };
    return wire(held) == wire(expected);
}

/* Whether an extension object carries the structure the description
 * names: field values under that description (or one of its name), or an
 * encoded body under its encoding id. An empty object is a null structure. */
bool MatchesStructure(const QxExtensionObject& object, const QxDataTypeDescription& description) {
    switch (object.getKind()) {
    case QxExtensionObject::KindEmpty:
        return true;
    case QxExtensionObject::KindFieldValues: {
        const QxStructuredDataTypeDescription* own = object.getDescription();
        return own != nullptr && (static_cast<const QxDataTypeDescription*>(own) == &description ||
                                  own->getName() == description.getName());
    }
    default: {
        NodeIdStruct encoding;
        if (QxStatusIsBad(object.getEncodingNodeId(encoding))) return false;
        return description.compareEncodingId(encoding) == 0;
    }
    }
}

// Whether the value may be cast to the integer type without losing its meaning.
bool CastsTo(unsigned short target, const ValueStruct& value) {
    const tagEnumValueCastType kind = ValueCastHelper::canCast_API(target, value.getDataType());
    return kind == EnumValueCastType_Implicit || kind == EnumValueCastType_Identity;
}

// The value of the enumeration's property, read into out; false when the data type has none.
bool ReadProperty(QxServerBaseNode* dataTypeNode, const char* name, DataValueStruct& out, tagEnumStatusCode& read) {
    QualifiedNameStruct browseName(name, 0);
    KwCmnPointer<QxServerBaseNode> child = dataTypeNode->getVariable(&browseName);
    if (child.isNull()) return false;
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(child.get());
    if (variable == nullptr) return false;
    read = variable->getValue(&out);
    return true;
}

}  // namespace

bool QxServerBaseNode::checkDataTypeOfValue(tagEnumDataTypeId encodeableType, const NodeIdStruct& dataType,
                                            const ValueStruct& value, CheckedTypesMap& checked) {
    const tagEnumDataTypeId held = static_cast<tagEnumDataTypeId>(value.getDataType());
    if (checked.find(held) != checked.end()) return true;
    if (IsNs0(dataType, kBaseDataType)) return true;
    /* A Variant array fits when every element fits, also for a data type
     * without a built-in type of its own (Number, a structure): the array
     * itself is of no type the data type could derive from. */
    if (value.getArrayType() == ValueStruct::ArrayTypeArray && value.getDataType() == ValueStruct::DataTypeBaseDataType) {
        const ValueStruct* elements = static_cast<const ValueStruct*>(value.getElements());
        const int count = value.getArrayLength();
        if (count > 0 && elements == nullptr) return false;
        for (int i = 0; i < count; ++i) {
            // A Variant inside a Variant array is no value a variable can hold.
            if (elements[i].getDataType() == ValueStruct::DataTypeBaseDataType) return false;
            if (!checkDataTypeOfValue(encodeableType, dataType, elements[i], checked)) return false;
        }
        return true;
    }
    /* An empty or null array of extension objects names no structure: the
     * peer cannot say which, so it fits every structured data type. */
    if (value.getDataType() == ValueStruct::DataTypeStructure && value.getArrayType() == ValueStruct::ArrayTypeArray &&
        value.getArrayLength() == 0) {
        const NodeIdStruct structure = Ns0(kStructure);
        return isOfUAType(dataType, &structure, true);
    }
    /* A data type with a built-in type of its own: one comparison, cheaper
     * than a look in the map (and no entry made for it: an element that does
     * not fit ends the check at once, so a later element never asks again). */
    if (encodeableType != 0)
        return SameWireType(static_cast<unsigned int>(held), static_cast<unsigned int>(encodeableType));
    const NodeIdStruct heldType = Ns0(value.getDataType());
    if (isOfUAType(heldType, &dataType, true)) return true;
    if (value.getDataType() != ValueStruct::DataTypeStructure) return false;
    unsigned long long count = 0;
    switch (value.getArrayType()) {
    case ValueStruct::ArrayTypeScalar:
        count = 1;
        break;
    case ValueStruct::ArrayTypeArray:
        count = value.getArrayLength() > 0 ? static_cast<unsigned long long>(value.getArrayLength()) : 0;
        break;
    case ValueStruct::ArrayTypeMatrix: {
        const ValueStructMatrix* matrix = value.getMatrix();
        if (matrix == nullptr || matrix->dimensionCount == 0 || matrix->dimensionLengths == nullptr) return true;
        count = 1;
        for (unsigned int i = 0; i < matrix->dimensionCount && count != 0; ++i) {
            count *= matrix->dimensionLengths[i];
            // A value record never holds more elements than an int counts.
            if (count > static_cast<unsigned long long>(INT_MAX)) return false;
        }
        break;
    }
    default:
        return false;
    }
    const QxExtensionObject* objects = static_cast<const QxExtensionObject*>(value.getElements());
    if (count == 0 || objects == nullptr) return true;
    QxServerAddressSpaceRoot* root = QxServerAddressSpaceRoot::m_instance.get();
    KwCmnPointer<QxServerBaseNode> node = root == nullptr ? KwCmnPointer<QxServerBaseNode>() : root->getDataType(&dataType);
    const QxServerDataType* typeNode = dynamic_cast<const QxServerDataType*>(node.get());
    if (typeNode == nullptr) return true;
    KwCmnPointer<QxDataTypeDescription> description = typeNode->getDataTypeDescription();
    if (description.isNull() || static_cast<unsigned int>(description->getDescriptionType()) != QxDataTypeDescription::DescriptionTypeStructure)
        return true;
    // Every element: one foreign structure in an array is as wrong as a foreign scalar.
    for (unsigned long long i = 0; i < count; ++i)
        if (!MatchesStructure(objects[i], *description)) return false;
    return true;
}

tagEnumStatusCode QxServerBaseNode::matchesEnumerationValue(const NodeIdStruct* dataType, int,
                                                            const ValueStruct& value) {
    if (dataType == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    /* The built-in types and their abstract groups (Boolean to UInteger) are
     * fixed in the standard namespace and none derives from Enumeration:
     * answered without the type map's lock. */
    if (dataType->m_namespaceIndex == 0 && dataType->getIdentifierType() == NodeIdStruct::IdentifierNumeric &&
        dataType->getNumeric() >= 1 && dataType->getNumeric() < kEnumeration)
        return QxStatus(OpcUa_Good);
    const NodeIdStruct enumeration = Ns0(kEnumeration);
    if (!isOfUAType(*dataType, &enumeration, true)) return QxStatus(OpcUa_Good);
    QxServerAddressSpaceRoot* root = QxServerAddressSpaceRoot::m_instance;
    KwCmnPointer<QxServerBaseNode> node = root == nullptr ? KwCmnPointer<QxServerBaseNode>() : root->getDataType(dataType);
    if (node.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);

    DataValueStruct property;
    tagEnumStatusCode read = QxStatus(OpcUa_Good);
    if (ReadProperty(node.get(), "EnumStrings", property, read)) {
        const ValueStruct& strings = property.m_value;
        if ((static_cast<unsigned int>(read) & 0xC0000000u) != 0 || strings.getArrayType() != ValueStruct::ArrayTypeArray ||
            strings.getDataType() != ValueStruct::DataTypeLocalizedText)
            return QxStatus(OpcUa_Uncertain);
        if (!CastsTo(ValueStruct::DataTypeInt32, value)) return QxStatus(OpcUa_BadTypeMismatch);
        ValueStruct number;
        tagEnumStatusCode cast = ValueCastHelper::cast_API(ValueStruct::DataTypeInt32, number, value);
        if (QxStatusIsBad(cast)) return cast;
        if (number.getArrayType() != ValueStruct::ArrayTypeScalar) return QxStatus(OpcUa_BadTypeMismatch);
        const int index = number.getInt32();
        if (index < 0 || index >= strings.getArrayLength()) return QxStatus(OpcUa_BadOutOfRange);
        return QxStatus(OpcUa_Good);
    }
    if (ReadProperty(node.get(), "EnumValues", property, read)) {
        const ValueStruct& values = property.m_value;
        if ((static_cast<unsigned int>(read) & 0xC0000000u) != 0 || values.getArrayType() != ValueStruct::ArrayTypeArray ||
            values.getDataType() != ValueStruct::DataTypeEnumValueType)
            return QxStatus(OpcUa_Uncertain);
        if (!CastsTo(ValueStruct::DataTypeInt64, value)) return QxStatus(OpcUa_BadTypeMismatch);
        ValueStruct number;
        tagEnumStatusCode cast = ValueCastHelper::cast_API(ValueStruct::DataTypeInt64, number, value);
        if (QxStatusIsBad(cast)) return cast;
        if (number.getArrayType() != ValueStruct::ArrayTypeScalar) return QxStatus(OpcUa_BadTypeMismatch);
        const EnumValueTypeStruct* entries = static_cast<const EnumValueTypeStruct*>(values.getElements());
        const int count = values.getArrayLength();
        for (int i = 0; entries != nullptr && i < count; ++i)
            if (entries[i].m_value == number.getInt64()) return QxStatus(OpcUa_Good);
        return QxStatus(OpcUa_BadOutOfRange);
    }
    return QxStatus(OpcUa_Uncertain);
}

namespace {

tagEnumStatusCode Store(QxServerBaseNode* node, const DataValueStruct* value) {
    if (node->getNodeClass_API() == QxNodeClass::Variable) {
        QxServerVariable* variable = dynamic_cast<QxServerVariable*>(node);
        if (variable != nullptr) return variable->setDataValue_API(value);
    } else if (node->getNodeClass_API() == QxNodeClass::VariableType) {
        QxServerVariableType* type = dynamic_cast<QxServerVariableType*>(node);
        if (type != nullptr) return type->setDataValue_API(value);
    }
    return QxStatus(OpcUa_BadInternalError);
}

}  // namespace

tagEnumStatusCode QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode> node,
                                                                const DataValueStruct* value, bool strict,
                                                                const NodeIdStruct* dataType, int valueRank,
                                                                const unsigned int* arrayDimensions) {
    if (dataType == nullptr || value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (node.isNull()) return QxStatus(OpcUa_BadInternalError);
    const unsigned int encodeable = QxServerDataType::getEncodeableType(dataType);
    const tagEnumDataTypeId encodeableType = static_cast<tagEnumDataTypeId>(encodeable > 0xFFFF ? 0 : encodeable);

    // A value that reports a failure carries no data to check.
    if ((static_cast<unsigned int>(value->m_statusCode) & kStatusBadBit) != 0) return Store(node.get(), value);

    /* ArrayDimensions is optional: a node of rank 1 without it is sound, so
     * rank and dimensions are compared only when the node has dimensions. */
    const unsigned int dimensionCount = arrayDimensions == nullptr ? 0 : arrayDimensions[0];
    if (arrayDimensions != nullptr && !ValueStruct::valueRankMatchToArrayDimensions(valueRank, dimensionCount)) {
        return QxStatus(OpcUa_BadInternalError);
    }

    const ValueStruct& variant = value->m_value;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    CheckedTypesMap checked;
    if (!checkDataTypeOfValue(encodeableType, *dataType, variant, checked)) {
        status = QxStatus(OpcUa_BadTypeMismatch);
    } else {
        status = variant.checkValueRank(valueRank);
        if (!QxStatusIsBad(status) && arrayDimensions != nullptr)
            status = variant.checkArrayDimensions(dimensionCount, arrayDimensions + 1);
        if (!QxStatusIsBad(status)) {
            status = matchesEnumerationValue(dataType, valueRank, variant);
            // Uncertain: the data type names no values to compare with.
            if ((static_cast<unsigned int>(status) & kStatusBadBit) == 0) return Store(node.get(), value);
        }
    }

    // A ByteString is the wire form of a Byte array: a one-dimensional Byte
    // node takes its bytes.
    if (static_cast<unsigned int>(encodeableType) == ValueStruct::DataTypeByte && valueRank == 1 &&
        variant.getArrayType() == ValueStruct::ArrayTypeScalar &&
        variant.getDataType() == ValueStruct::DataTypeByteString) {
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(variant.getScalarRecord());
        if (bytes != nullptr && bytes->getLength() > 0 && bytes->getData() != nullptr) {
            // A value array counts its elements in an int.
            if (bytes->getLength() > static_cast<unsigned int>(INT_MAX)) return QxStatus(OpcUa_BadOutOfRange);
            DataValueStruct converted;
            converted.m_statusCode = value->m_statusCode;
            converted.m_sourceTimestamp = value->m_sourceTimestamp;
            converted.m_serverTimestamp = value->m_serverTimestamp;
            converted.m_sourcePicoseconds = value->m_sourcePicoseconds;
            converted.m_serverPicoseconds = value->m_serverPicoseconds;
            tagEnumStatusCode set = converted.m_value.setUInt8Array(bytes->getData(), static_cast<int>(bytes->getLength()));
            if (QxStatusIsBad(set)) return set;
            return Store(node.get(), &converted);
        }
    }
    if (!strict && variant.isNull()) return Store(node.get(), value);
    return status;
}
