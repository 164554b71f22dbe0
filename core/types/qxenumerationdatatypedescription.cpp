/*
 * Holds the values of an enumerated type in a map keyed by their integer value and hands them out
 * as counted references. Values enter through setEnumeratedValues, which checks the whole list
 * before it stores anything. Lookups search the map, and the _API variants wrap the same calls for
 * callers that use plain pointers and arrays. The descriptions are shared, so clearing the
 * enumeration also empties objects held elsewhere, while destroying it only drops references.
 */
#include "qxenumerationdatatypedescription.h"

#include "enumvaluetypestruct.h"
#include "nalto_stringstream.h"
#include "qx_memory.h"

namespace {
tagEnumStatusCode GoodEnumerationDataTypeDescription() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusEnumerationDataTypeDescription(OpcUa_StatusCode code) { return QxStatus(code); }
}  // namespace

// ---- one value ------------------------------------------------------------

QxEnumeratedValueDescription::QxEnumeratedValueDescription() : m_value(0) { clear(); }

QxEnumeratedValueDescription::QxEnumeratedValueDescription(void* twin) : ApiObject(twin), m_value(0) { clear(); }

QxEnumeratedValueDescription::~QxEnumeratedValueDescription() { clear(); }

void QxEnumeratedValueDescription::clear() {
    m_name.clear();
    m_value = 0;
}

// A std::string cannot be assigned from a null pointer, so null goes through nullToEmpty first.
void QxEnumeratedValueDescription::setName_API(const char* text) { m_name = NaltoUtil::StringUtils::nullToEmpty(text); }

void QxEnumeratedValueDescription::setDocumentation_API(const char* text) {
    m_documentation = NaltoUtil::StringUtils::nullToEmpty(text);
}

tagEnumStatusCode QxEnumeratedValueDescription::fillEnumValue(EnumValueTypeStruct* out) const {
    if (out == nullptr) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    // Clearing first keeps an old description text in the record from surviving next to the new
    // value and name.
    out->clear();
    out->m_value = m_value;
    const tagEnumStatusCode status = out->m_displayName.defineTranslation_API(m_name, "", 0);
    if (QxStatusIsBad(status)) {
        out->clear();
        return status;
    }
    return GoodEnumerationDataTypeDescription();
}

// ---- the enumeration ------------------------------------------------------

QxEnumerationDataTypeDescription::QxEnumerationDataTypeDescription() { init(); }

QxEnumerationDataTypeDescription::QxEnumerationDataTypeDescription(void* twin) : QxDataTypeDescription(twin) {
    init();
}

QxEnumerationDataTypeDescription::~QxEnumerationDataTypeDescription() {
    // Only the references go; see the structured description.
    releaseValues(false);
}

// The map is swapped into a local one, so m_values is already empty while the descriptions are
// cleared. The references go when the local map is destroyed on return. With clearEach false the
// descriptions keep their contents for other holders.
void QxEnumerationDataTypeDescription::releaseValues(bool clearEach) {
    QxEnumeratedValueMap values;
    values.swap(m_values);
    if (clearEach)
        for (auto& entry : values)
            if (!entry.second.isNull()) entry.second->clear();
}

void QxEnumerationDataTypeDescription::init() {
    QxDataTypeDescription::init();
    // Does nothing when called from the constructors, as the map is still empty then; on a filled
    // description it empties each shared value.
    releaseValues(true);
}

void QxEnumerationDataTypeDescription::clear() {
    QxDataTypeDescription::clear();
    releaseValues(true);
}

// The caller receives an array from QxAllocateMemory plus one reference per entry, and has to give
// back both. *values is written only on success; count may be null.
tagEnumStatusCode QxEnumerationDataTypeDescription::getEnumeratedValues_API(
    unsigned int* count, QxEnumeratedValueDescription*** values) const {
    if (values == nullptr) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    QxEnumeratedValueDescription** array = static_cast<QxEnumeratedValueDescription**>(
        QxAllocateMemory(m_values.size() * sizeof(QxEnumeratedValueDescription*)));
    if (array == nullptr) {
        if (count != nullptr) *count = 0;
        return StatusEnumerationDataTypeDescription(OpcUa_BadOutOfMemory);
    }
    size_t i = 0;
    for (const auto& entry : m_values) {
        // The map is walked in key order, so values 7, -1 and 3 come out as -1, 3, 7.
        array[i] = entry.second.get();
        array[i++]->addRef();
    }
    if (count != nullptr) *count = static_cast<unsigned int>(m_values.size());
    *values = array;
    return GoodEnumerationDataTypeDescription();
}

tagEnumStatusCode QxEnumerationDataTypeDescription::getEnumeratedValueDescription(
    int value, KwCmnPointer<QxEnumeratedValueDescription>& description) const {
    const auto found = m_values.find(value);
    if (found == m_values.end()) return StatusEnumerationDataTypeDescription(OpcUa_BadOutOfRange);
    description = found->second;
    return GoodEnumerationDataTypeDescription();
}

tagEnumStatusCode QxEnumerationDataTypeDescription::getEnumeratedValueDescription_API(
    int value, QxEnumeratedValueDescription** description) const {
    if (description == nullptr) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxEnumeratedValueDescription> found;
    const tagEnumStatusCode status = getEnumeratedValueDescription(value, found);
    *description = found.get();
    // The local pointer drops its own reference on return, so the caller needs this extra one. For
    // an unknown value found is still null, and the caller gets null together with BadOutOfRange.
    if (*description != nullptr) (*description)->addRef();
    return status;
}

tagEnumStatusCode QxEnumerationDataTypeDescription::setEnumeratedValues(const QxEnumeratedValueList& values) {
    if (values.empty()) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    for (const KwCmnPointer<QxEnumeratedValueDescription>& value : values)
        if (value.isNull()) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    // All checks come before the first insertion, so a refused list leaves the map as it was.
    if (!m_values.empty() || !getNamespaceUri().empty()) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidState);
    // The key is read once, here. A later setValue on a shared description does not move its
    // entry, so lookups still go by the old number. Values 3, 1, 3 give two entries, with key 3
    // holding the last description.
    for (const KwCmnPointer<QxEnumeratedValueDescription>& value : values) m_values[value->getValue()] = value;
    return GoodEnumerationDataTypeDescription();
}

tagEnumStatusCode QxEnumerationDataTypeDescription::setEnumeratedValues_API(
    unsigned int count, QxEnumeratedValueDescription* const* values) {
    // A null array is accepted with count 0, but the empty list is then refused by
    // setEnumeratedValues. Null entries are likewise passed on and refused there.
    if (count > 0 && values == nullptr) return StatusEnumerationDataTypeDescription(OpcUa_BadInvalidArgument);
    QxEnumeratedValueList list;
    list.reserve(count);
    for (unsigned int i = 0; i < count; ++i) list.emplace_back(values[i]);
    return setEnumeratedValues(list);
}

tagEnumStatusCode QxEnumerationDataTypeDescription::validateEnumeratedValues(const QxEnumeratedValueList&) const {
    return StatusEnumerationDataTypeDescription(OpcUa_BadNotImplemented);
}
