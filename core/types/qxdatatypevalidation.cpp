/* The two checks of structured data types: a description's fields must lead
 * to well-formed (and, when asked, registered) descriptions and never back to
 * one that encloses them; field values must match the fields in number, type,
 * form, length and nesting before they become a structure value. */
#include <set>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "qx_enumerations.h"
#include "qxdatatypedescription.h"
#include "qxfielddescription.h"
#include "qxstructureddatatypedescription.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodDataTypeValidation() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusDataTypeValidation(OpcUa_StatusCode code) { return QxStatus(code); }

#define CHECK_LOG(source, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, source, text)

// This is the form in which a nested structure travels: a one-dimensional array whose elements are
// ValueStructs themselves. Callers test it before they read getElements() as ValueStruct entries,
// since that cast is valid for no other element type.
bool IsValueArray(const ValueStruct& value) {
    return value.getArrayType() == ValueStruct::ArrayTypeArray &&
           value.getDataType() == ValueStruct::DataTypeBaseDataType;
}

// Hands out pointers into the array's own elements, so the list is good only while the array lives
// and stays unchanged. A null element pointer or a length of zero or less gives an empty list,
// which validateFieldValues then measures against the number of fields.
std::vector<const ValueStruct*> ElementsOfDataTypeValidation(const ValueStruct& array) {
    std::vector<const ValueStruct*> list;
    const ValueStruct* elements = static_cast<const ValueStruct*>(array.getElements());
    for (int i = 0; elements != nullptr && i < array.getArrayLength(); ++i) list.push_back(&elements[i]);
    return list;
}

}  // namespace

// A description counts as registered once it has a namespace URI, which
// QxDictionary::addDataTypeDescription hands to it. Cycles play no part at this level, so the
// visited ids are ignored.
tagEnumStatusCode QxDataTypeDescription::validateDescription(std::vector<NodeIdStruct> /*visited*/,
                                                             bool requireRegistered) const {
    if (!requireRegistered || !getNamespaceUri().empty()) return GoodDataTypeValidation();
    CHECK_LOG("QxDataTypeDescription",
              "The used data type is not yet registered, only registered data types are allowed to be used.");
    return StatusDataTypeValidation(OpcUa_BadConfigurationError);
}

// Walks depth first through the fields, with visited holding the ids on the path from the start to
// here. It is passed by value on purpose: siblings do not see each other's ids. With A { b1: B,
// b2: B }, both fields start from [A] and pass. With A { b: B } and B { a: A }, the second visit
// to A finds its id in [A, B] and answers BadConfigurationError.
tagEnumStatusCode QxStructuredDataTypeDescription::validateDescription(std::vector<NodeIdStruct> visited,
                                                                       bool requireRegistered) const {
    tagEnumStatusCode status = QxDataTypeDescription::validateDescription(visited, requireRegistered);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct& own = getDataTypeDescriptionId();
    for (const NodeIdStruct& id : visited) {
        if (id.compare(&own) == 0) {
            CHECK_LOG("QxStructuredDataTypeDescription", "Circular reference to type\""
                                                             << getName()
                                                             << "\". Circular references between types are not "
                                                                "allowed.");
            return StatusDataTypeValidation(OpcUa_BadConfigurationError);
        }
    }
    visited.push_back(own);
    for (const KwCmnPointer<QxFieldDescription>& field : m_fields) {
        if (field.isNull()) return StatusDataTypeValidation(OpcUa_BadInvalidState);
        status = field->validateField(visited, requireRegistered);
        // Stops at any non-zero code, not just at bad ones, unlike the QxStatusIsBad tests
        // elsewhere in these checks.
        if (static_cast<unsigned int>(status) != 0) return status;
    }
    return GoodDataTypeValidation();
}

// A built-in type ends the walk. A structure type continues it with the caller's path, and a field
// with neither type answers BadInvalidState.
tagEnumStatusCode QxFieldDescription::validateField(std::vector<NodeIdStruct> visited, bool requireRegistered) const {
    if (m_builtInType != 0) return GoodDataTypeValidation();
    KwCmnPointer<QxStructuredDataTypeDescription> nested = m_describedType;
    if (nested.isNull()) return StatusDataTypeValidation(OpcUa_BadInvalidState);
    return nested->validateDescription(visited, requireRegistered);
}

// Checks a candidate list, not m_fields. The walk starts in the fields and so does not pass
// through this type's own validateDescription; seeding visited with its id makes up for that. A
// candidate of type B whose own field is of this type is then caught, even if this type has no
// fields yet.
tagEnumStatusCode QxStructuredDataTypeDescription::validateFieldDescriptions(
    std::vector<KwCmnPointer<QxFieldDescription>> fields, bool requireRegistered) const {
    const std::vector<NodeIdStruct> visited(1, getDataTypeDescriptionId());
    std::set<std::string> names;
    for (const KwCmnPointer<QxFieldDescription>& field : fields) {
        if (field.isNull()) return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        // The reason is folded into one code: a circular reference, BadConfigurationError inside
        // the walk, reaches the caller as BadInvalidArgument.
        if (QxStatusIsBad(field->validateField(visited, requireRegistered))) return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        if (!names.insert(field->getName()).second) {
            CHECK_LOG("QxStructuredDataTypeDescription",
                      "The field name \"" << field->getName()
                                          << "\" already exists, all fields must have different names.");
            return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        }
    }
    return GoodDataTypeValidation();
}

// Pairs values with fields by position; names are not compared. It recurses through
// validateFieldValue for nested structures, and the first bad field ends the check.
tagEnumStatusCode QxStructuredDataTypeDescription::validateFieldValues(const std::vector<const ValueStruct*>& values) const {
    if (values.size() != m_fields.size()) {
        CHECK_LOG("QxStructuredDataTypeDescription",
                  "The number of field values don't match the number field description of this structured data "
                  "type description.");
        return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
    }
    tagEnumStatusCode result = GoodDataTypeValidation();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].isNull() || values[i] == nullptr) return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        result = m_fields[i]->validateFieldValue(*values[i]);
        if (QxStatusIsBad(result)) return result;
    }
    return result;
}

// m_length decides the expected form: 1 is a single value, LengthVariable an array of whatever
// size, and another number an array of exactly that size. Built-in types are settled in the first
// branch, structure types below it.
tagEnumStatusCode QxFieldDescription::validateFieldValue(const ValueStruct& value) const {
    const unsigned int kind = value.getArrayType();
    const unsigned short type = value.getDataType();
    const int count = value.getArrayLength();
    if (m_builtInType != 0) {
        // Returns ahead of the type and form checks, so such a field takes a value of whatever
        // type, arrays and matrices included.
        if (static_cast<unsigned int>(m_builtInType) == ValueStruct::DataTypeBaseDataType && m_length == 1)
            return GoodDataTypeValidation();
        // m_builtInType is not zero here, so a value whose data type is 0 cannot match.
        if (!ValueStruct::supportsDataType(type) || type != static_cast<unsigned int>(m_builtInType)) {
            CHECK_LOG("QxFieldDescription", "The value for the field \"" << m_name << "\" has the wrong data type \""
                                                                         << QxGetEnumDataTypeIdString(
                                                                                static_cast<tagEnumDataTypeId>(type))
                                                                         << "\".");
            return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        }
        if (m_length == 1 && kind == ValueStruct::ArrayTypeScalar) return GoodDataTypeValidation();
        if (m_length == 1) {
            CHECK_LOG("QxFieldDescription", "The value for the field \"" << m_name << "\" is expected to be a scalar.");
            return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        }
        // Asked before the general array test, which would otherwise answer a matrix with
        // BadInvalidArgument instead of BadNotSupported.
        if (kind == ValueStruct::ArrayTypeMatrix) {
            CHECK_LOG("QxFieldDescription", "Matrix values are not yet supported.");
            return StatusDataTypeValidation(OpcUa_BadNotSupported);
        }
        if (kind != ValueStruct::ArrayTypeArray) {
            CHECK_LOG("QxFieldDescription", "The value for the field \"" << m_name << "\" is expected to be an array.");
            return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        }
        // With m_length 3, an array of 3 passes and one of 4 is refused; LengthVariable also takes
        // an empty array.
        if (m_length == LengthVariable || m_length == static_cast<unsigned int>(count)) return GoodDataTypeValidation();
        CHECK_LOG("QxFieldDescription", "The array value for the field \"" << m_name
                                                                           << "\" is expected to have a size of "
                                                                           << m_length << " elements, but has "
                                                                           << count << ".");
        return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
    }
    KwCmnPointer<QxStructuredDataTypeDescription> nested = m_describedType;
    if (nested.isNull()) return StatusDataTypeValidation(OpcUa_BadInvalidState);
    if (ValueStruct::supportsDataType(type)) {
        CHECK_LOG("QxFieldDescription", "The value for the field \"" << m_name << "\" has the wrong data type \""
                                                                     << QxGetEnumDataTypeIdString(
                                                                            static_cast<tagEnumDataTypeId>(type))
                                                                     << "\".");
        return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
    }
    if (!IsValueArray(value)) {
        CHECK_LOG("QxFieldDescription", "The value for the field \""
                                            << m_name
                                            << "\" is expected to be a ValueArray, containing the field values for "
                                               "the nested type.");
        return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
    }
    // For a single structure the outer array holds the nested type's field values directly, one
    // element for each field.
    if (m_length == 1) return nested->validateFieldValues(ElementsOfDataTypeValidation(value));
    // For several structures the outer array counts structures, not fields: a nested type of 2
    // fields with m_length 3 needs 3 elements, each a ValueArray of 2 values.
    if (m_length != LengthVariable && m_length != static_cast<unsigned int>(count)) {
        CHECK_LOG("QxFieldDescription",
                  "The value for the field \"" << m_name << "\" does not match the array size of the nested type.");
        return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
    }
    tagEnumStatusCode result = GoodDataTypeValidation();
    const ValueStruct* elements = static_cast<const ValueStruct*>(value.getElements());
    for (int i = 0; i < count && elements != nullptr; ++i) {
        if (!IsValueArray(elements[i])) {
            CHECK_LOG("QxFieldDescription", "The value for the field \""
                                                << m_name << "\" at position " << i
                                                << " is expected to be a ValueArray, containing the field values "
                                                   "for the nested type.");
            return StatusDataTypeValidation(OpcUa_BadInvalidArgument);
        }
        result = nested->validateFieldValues(ElementsOfDataTypeValidation(elements[i]));
        if (QxStatusIsBad(result)) return result;
    }
    return result;
}
