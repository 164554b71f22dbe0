/*
 * Holds the ordered fields of a structured type by counted reference and controls when that list
 * may change. Both setters end in setFields, which checks everything before it stores the list, so
 * a refused call leaves the description as it was. Emptying goes through releaseFields, which
 * either clears the field objects as well or only drops the references.
 */
#include "qxstructureddatatypedescription.h"

#include "qx_memory.h"

namespace {
tagEnumStatusCode GoodStructuredDataTypeDescription() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusStructuredDataTypeDescription(OpcUa_StatusCode code) { return QxStatus(code); }
}  // namespace

QxStructuredDataTypeDescription::QxStructuredDataTypeDescription() { init(); }

QxStructuredDataTypeDescription::QxStructuredDataTypeDescription(void* twin) : QxDataTypeDescription(twin) { init(); }

QxStructuredDataTypeDescription::~QxStructuredDataTypeDescription() {
    // Only the references go: emptying fields that the application or another
    // description still holds would destroy their data behind their backs.
    releaseFields(false);
}

void QxStructuredDataTypeDescription::releaseFields(bool clearEach) {
    QxFieldDescriptionList fields;
    // The member is emptied before any field is cleared, so whatever that clearing sets off finds
    // this description already without fields. The references drop when the local list goes out of
    // scope.
    fields.swap(m_fields);
    if (clearEach)
        for (KwCmnPointer<QxFieldDescription>& field : fields)
            if (!field.isNull()) field->clear();
}

void QxStructuredDataTypeDescription::init() {
    QxDataTypeDescription::init();
    releaseFields(true);
}

void QxStructuredDataTypeDescription::clear() {
    QxDataTypeDescription::clear();
    releaseFields(true);
}

tagEnumStatusCode QxStructuredDataTypeDescription::getFields_API(unsigned int* count,
                                                                 QxFieldDescription*** fields) const {
    if (fields == nullptr) return StatusStructuredDataTypeDescription(OpcUa_BadInvalidArgument);
    QxFieldDescription** array =
        static_cast<QxFieldDescription**>(QxAllocateMemory(m_fields.size() * sizeof(QxFieldDescription*)));
    if (array == nullptr) {
        // Only the count is reset on this path; the caller's array pointer is not written.
        if (count != nullptr) *count = 0;
        return StatusStructuredDataTypeDescription(OpcUa_BadOutOfMemory);
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        array[i] = m_fields[i].get();
        // No null check is needed because setFields, the one place that fills the list, refuses
        // null entries. The reference taken here belongs to the caller and keeps the field alive
        // after this description lets go.
        array[i]->addRef();
    }
    if (count != nullptr) *count = static_cast<unsigned int>(m_fields.size());
    *fields = array;
    return GoodStructuredDataTypeDescription();
}

tagEnumStatusCode QxStructuredDataTypeDescription::setFields(const QxFieldDescriptionList& fields,
                                                             bool requireRegistered) {
    if (fields.empty()) return StatusStructuredDataTypeDescription(OpcUa_BadInvalidArgument);
    for (const KwCmnPointer<QxFieldDescription>& field : fields)
        if (field.isNull()) return StatusStructuredDataTypeDescription(OpcUa_BadInvalidArgument);
    if (!m_fields.empty() || !getNamespaceUri().empty()) return StatusStructuredDataTypeDescription(OpcUa_BadInvalidState);
    // Types (registered when asked), no circular nesting, unique names.
    const tagEnumStatusCode status = validateFieldDescriptions(fields, requireRegistered);
    if (QxStatusIsBad(status)) return status;
    // Copying the list adds one reference per field, independent of those the caller holds.
    m_fields = fields;
    return GoodStructuredDataTypeDescription();
}

tagEnumStatusCode QxStructuredDataTypeDescription::setFields_API(unsigned int count, QxFieldDescription* const* fields) {
    if (count > 0 && fields == nullptr) return StatusStructuredDataTypeDescription(OpcUa_BadInvalidArgument);
    QxFieldDescriptionList list;
    list.reserve(count);
    // A null entry passes through here as a null pointer object and is refused by setFields.
    for (unsigned int i = 0; i < count; ++i) list.emplace_back(fields[i]);
    return setFields(list, true);
}
