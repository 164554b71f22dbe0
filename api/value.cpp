#include "api/value.h"

#include "api/datatypedescription.h"
#include "api/stringtransfer.h"
#include "api/valueaccess.h"
#include "api/values/innervalue.h"
#include "api/values/nodeid.h"
#include "api/values/numericrange.h"
#include "capi/QxValueApi.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

void ValueAccess::conversionFailed(const char* text) {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, text);
}

std::string ValueHelper::toString(const ValueStruct* value) { return getStringFromAllocatedMemory(QxValueToString(value)); }

namespace ValueAccess {
// Arrays of variants: the record keeps ValueStruct elements under BaseDataType.
struct ValueTraits : RecordTraits<ValueStruct, Value, ValueStruct::DataTypeBaseDataType, &QxValueSet> {
    static constexpr const char* arrayText = "Conversion to Value array failed";
    static unsigned int setArray(ValueStruct* v, const Element* e, int n) { return QxValueSetValueArray(v, e, n); }
    static unsigned int setMatrix(ValueStruct* v, const Element* e, unsigned int c, const unsigned int* d) {
        return QxValueSetValueMatrix(v, e, c, d);
    }
};
}  // namespace ValueAccess

std::vector<Value> ValueHelper::getValueArray(const ValueStruct* value) {
    return ValueAccess::getArray<ValueAccess::ValueTraits>(value);
}
tagEnumStatusCode ValueHelper::getValueArray(const ValueStruct* value, std::vector<Value>* values) {
    return ValueAccess::getArray<ValueAccess::ValueTraits>(value, values);
}
tagEnumStatusCode ValueHelper::setValueArray(ValueStruct* target, const std::vector<Value>& values) {
    return ValueAccess::setArray<ValueAccess::ValueTraits>(target, values);
}
tagEnumStatusCode ValueHelper::getValueMatrix(const ValueStruct* value, std::vector<unsigned int>* dimensions,
                                              std::vector<Value>* values) {
    return ValueAccess::getMatrix<ValueAccess::ValueTraits>(value, values, dimensions);
}
tagEnumStatusCode ValueHelper::setValueMatrix(ValueStruct* target, const std::vector<unsigned int>& dimensions,
                                              const Value* values) {
    return ValueAccess::setMatrix<ValueAccess::ValueTraits>(target, dimensions, values);
}

tagEnumStatusCode ValueHelper::getComplexValueRawArray(const ValueStruct* value, unsigned char arrayKind,
                                                       NodeId& dataTypeId, std::vector<ByteString>& bodies,
                                                       std::vector<unsigned int>* dimensions) {
    ByteStringStruct* block = nullptr;
    uint32_t count = 0;
    uint32_t dimensionCount = 0;
    uint32_t* lengths = nullptr;
    tagEnumStatusCode status;
    {
        ValueAccess::StructAccess guard;
        status = QxStatus(QxValueGetComplexRawArray(value, arrayKind,
                                                    static_cast<NodeIdStruct*>(dataTypeId.getInternHandle()), &count,
                                                    &block, dimensions == nullptr ? nullptr : &dimensionCount,
                                                    dimensions == nullptr ? nullptr : &lengths));
    }
    if (!QxStatusIsBad(status)) {
        bodies.clear();
        for (uint32_t i = 0; block != nullptr && i < count; ++i) {
            ByteString body;
            QxByteStringSet(static_cast<ByteStringStruct*>(body.getInternHandle()), &block[i]);
            bodies.push_back(body);
        }
        if (dimensions != nullptr) dimensions->assign(lengths, lengths + (lengths == nullptr ? 0 : dimensionCount));
    }
    for (uint32_t i = 0; block != nullptr && i < count; ++i) QxByteStringClear(&block[i]);
    QxFreeMemory(block);
    QxFreeMemory(lengths);
    return status;
}

tagEnumStatusCode ValueHelper::setComplexValueRawArray(ValueStruct* target, unsigned char arrayKind,
                                                       const INodeId& dataTypeId, const std::vector<ByteString>& bodies,
                                                       const std::vector<unsigned int>& dimensions) {
    std::vector<ByteStringStruct*> records;
    records.reserve(bodies.size());
    for (const ByteString& body : bodies) records.push_back(static_cast<ByteStringStruct*>(body.getInternHandle()));
    ByteStringStruct* none = nullptr;
    return QxStatus(QxValueSetComplexRawArray(
        target, arrayKind, static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()),
        static_cast<uint32_t>(records.size()), records.empty() ? &none : records.data(),
        static_cast<uint32_t>(dimensions.size()), dimensions.empty() ? nullptr : dimensions.data()));
}

namespace {

// The core description behind a public one; null for none.
QxStructuredDataTypeDescription* coreOf(const ObjectPointer<const StructuredDataTypeDescription>& description) {
    void* handle = description.get() == nullptr ? nullptr : description->getCoreHandle();
    return handle == nullptr
               ? nullptr
               : static_cast<QxStructuredDataTypeDescription*>(static_cast<ApiObject*>(handle));
}

// Owning copies of handed-out field values, which are freed.
void takeFields(ValueStruct** list, uint64_t count, std::vector<Value>* out) {
    if (out != nullptr) out->reserve(out->size() + static_cast<size_t>(count));
    for (uint64_t i = 0; list != nullptr && i < count; ++i) {
        if (out != nullptr) {
            out->emplace_back();
            QxValueSet(static_cast<ValueStruct*>(out->back().getInternHandle()), list[i]);
        }
        QxValueClear(list[i]);
        QxFreeMemory(list[i]);
    }
    QxFreeMemory(list);
}

std::vector<const ValueStruct*> recordsOf(const std::vector<Value>& fields) {
    std::vector<const ValueStruct*> records;
    records.reserve(fields.size());
    for (const Value& field : fields) records.push_back(static_cast<const ValueStruct*>(field.getInternHandle()));
    return records;
}

}  // namespace

tagEnumStatusCode ValueHelper::getStructuredValue(const ValueStruct* value,
                                                  ObjectPointer<const StructuredDataTypeDescription> description,
                                                  std::vector<Value>& fields) {
    uint64_t count = 0;
    ValueStruct** list = nullptr;
    tagEnumStatusCode status;
    {
        ValueAccess::StructAccess guard;
        status = QxStatus(QxValueGetStructureFields(value, coreOf(description), &count, &list));
    }
    if (QxStatusIsBad(status)) {
        takeFields(list, count, nullptr);
        return status;
    }
    fields.clear();
    takeFields(list, count, &fields);
    return status;
}

tagEnumStatusCode ValueHelper::setStructuredValue(ValueStruct* target, const INodeId& dataTypeId,
                                                  ObjectPointer<const StructuredDataTypeDescription> description,
                                                  const std::vector<Value>& fields) {
    const std::vector<const ValueStruct*> records = recordsOf(fields);
    return QxStatus(QxValueSetStructureFields(target, static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()),
                                              coreOf(description), records.size(),
                                              records.empty() ? nullptr : records.data()));
}

tagEnumStatusCode ValueHelper::getStructuredValueArray(const ValueStruct* value, unsigned char arrayKind,
                                                       ObjectPointer<const StructuredDataTypeDescription> description,
                                                       std::vector<std::vector<Value>>& fields,
                                                       std::vector<unsigned int>* dimensions) {
    uint64_t elements = 0;
    uint64_t* counts = nullptr;
    ValueStruct*** lists = nullptr;
    uint32_t dimensionCount = 0;
    uint32_t* lengths = nullptr;
    tagEnumStatusCode status;
    {
        ValueAccess::StructAccess guard;
        status = QxStatus(QxValueGetStructureFieldsArray(value, arrayKind, coreOf(description), &elements, &counts,
                                                         &lists, dimensions == nullptr ? nullptr : &dimensionCount,
                                                         dimensions == nullptr ? nullptr : &lengths));
    }
    const bool good = !QxStatusIsBad(status);
    if (good) {
        fields.clear();
        fields.reserve(lists == nullptr ? 0 : static_cast<size_t>(elements));
    }
    for (uint64_t e = 0; lists != nullptr && e < elements; ++e) {
        if (good) fields.emplace_back();
        takeFields(lists[e], counts == nullptr ? 0 : counts[e], good ? &fields.back() : nullptr);
    }
    if (good && dimensions != nullptr) dimensions->assign(lengths, lengths + (lengths == nullptr ? 0 : dimensionCount));
    QxFreeMemory(lists);
    QxFreeMemory(counts);
    QxFreeMemory(lengths);
    return status;
}

tagEnumStatusCode ValueHelper::setStructuredValueArray(ValueStruct* target, unsigned char arrayKind,
                                                       const INodeId& dataTypeId,
                                                       ObjectPointer<const StructuredDataTypeDescription> description,
                                                       const std::vector<std::vector<Value>>& fields,
                                                       const std::vector<unsigned int>& dimensions) {
    std::vector<std::vector<const ValueStruct*>> records;
    std::vector<const ValueStruct* const*> lists;
    std::vector<uint64_t> counts;
    records.reserve(fields.size());
    for (const std::vector<Value>& element : fields) {
        records.push_back(recordsOf(element));
        counts.push_back(element.size());
    }
    // A pointer to something for an element without fields; its count says 0.
    static const ValueStruct* const none = nullptr;
    for (const std::vector<const ValueStruct*>& list : records) lists.push_back(list.empty() ? &none : list.data());
    return QxStatus(QxValueSetStructureFieldsArray(
        target, arrayKind, static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), coreOf(description),
        lists.size(), counts.empty() ? nullptr : counts.data(), lists.empty() ? nullptr : lists.data(),
        static_cast<uint32_t>(dimensions.size()), dimensions.empty() ? nullptr : dimensions.data()));
}

IValue::~IValue() {}

Value::Value() {}
Value::Value(const IValue* other) {
    if (other != nullptr) set(other);
}
Value::Value(const Value& other) : IValue() { set(&other); }
Value::~Value() { QxValueClear(record()); }
Value& Value::operator=(const Value& other) { return *this = static_cast<const IValue*>(&other); }
Value& Value::operator=(const IValue& other) { return *this = &other; }
Value& Value::operator=(const IValue* other) {
    if (other != nullptr && other->getInternHandle() != record()) set(other);
    return *this;
}
void Value::clear() { QxValueClear(record()); }
bool Value::areEqual(const Value& first, const Value& second) {
    return QxValueAreEqual(first.record(), second.record());
}

InnerValue::InnerValue() : m_record(nullptr) {}
// A view leaves the record to its owner.
InnerValue::~InnerValue() { clear(); }
void InnerValue::initInner(void* record) { m_record = static_cast<ValueStruct*>(record); }
void InnerValue::clear() {}

namespace {
const ValueStruct* recordOf(const IValue& value) { return static_cast<const ValueStruct*>(value.getInternHandle()); }
ValueStruct* writableRecordOf(IValue& value) { return static_cast<ValueStruct*>(value.getInternHandle()); }
const NumericRangeStruct* recordOf(const INumericRange* range) {
    return static_cast<const NumericRangeStruct*>(range->getInternHandle());
}
}  // namespace

/* The slots around the typed family, the same in the owning class and the
 * view; record() is null for an unbound view, which the flat functions
 * refuse (BadInvalidArgument) and compare orders first (-1). */
#define VELQUIN_VALUE_COMMON(C)                                                                            \
    tagEnumDataTypeId C::getDataType() const {                                                           \
        return static_cast<tagEnumDataTypeId>(record() == nullptr ? 0 : record()->getDataType());         \
    }                                                                                                    \
    unsigned char C::getArrayType() const { return record() == nullptr ? 0 : record()->getArrayType(); } \
    tagEnumStatusCode C::getSubset(IValue& target, const INumericRange* range) const {                   \
        if (range == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueGetSubset(record(), writableRecordOf(target), recordOf(range)));          \
    }                                                                                                    \
    tagEnumStatusCode C::setSubset(const IValue& source, const INumericRange* range) {                   \
        if (range == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueSetSubset(record(), recordOf(source), recordOf(range)));                  \
    }                                                                                                    \
    unsigned int C::canCastTo(tagEnumDataTypeId type) const {                                            \
        return QxValueCastHelperCanCast(static_cast<uint16_t>(type), static_cast<uint16_t>(getDataType())); \
    }                                                                                                    \
    tagEnumStatusCode C::castTo(tagEnumDataTypeId type, IValue& target) const {                          \
        return QxStatus(QxValueCastHelperCast(static_cast<uint16_t>(type), writableRecordOf(target), record())); \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValue(ObjectPointer<const StructuredDataTypeDescription> description, \
                                            std::vector<Value>& fields) const {                          \
        return ValueHelper::getStructuredValue(record(), description, fields);                           \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValue(const INodeId& dataTypeId,                                   \
                                            ObjectPointer<const StructuredDataTypeDescription> description, \
                                            const std::vector<Value>& fields) {                          \
        return ValueHelper::setStructuredValue(record(), dataTypeId, description, fields);               \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValueArray(ObjectPointer<const StructuredDataTypeDescription> description, \
                                                 std::vector<std::vector<Value>>& fields) const {        \
        return ValueHelper::getStructuredValueArray(record(), 1, description, fields, nullptr);          \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValueArray(const INodeId& dataTypeId,                              \
                                                 ObjectPointer<const StructuredDataTypeDescription> description, \
                                                 const std::vector<std::vector<Value>>& fields) {        \
        return ValueHelper::setStructuredValueArray(record(), 1, dataTypeId, description, fields, {});   \
    }                                                                                                    \
    tagEnumStatusCode C::getStructuredValueMatrix(ObjectPointer<const StructuredDataTypeDescription> description, \
                                                  std::vector<unsigned int>& dimensions,                 \
                                                  std::vector<std::vector<Value>>& fields) const {       \
        return ValueHelper::getStructuredValueArray(record(), 2, description, fields, &dimensions);      \
    }                                                                                                    \
    tagEnumStatusCode C::setStructuredValueMatrix(const INodeId& dataTypeId,                             \
                                                  ObjectPointer<const StructuredDataTypeDescription> description, \
                                                  const std::vector<unsigned int>& dimensions,           \
                                                  const std::vector<std::vector<Value>>& fields) {       \
        if (dimensions.empty()) return ValueAccess::cInvalidArgument;                                    \
        return ValueHelper::setStructuredValueArray(record(), 2, dataTypeId, description, fields, dimensions); \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRaw(NodeId& dataTypeId, ByteString& body) const {              \
        ValueAccess::StructAccess guard;                                                                 \
        return QxStatus(QxValueGetComplexRaw(record(), static_cast<NodeIdStruct*>(dataTypeId.getInternHandle()), \
                                             static_cast<ByteStringStruct*>(body.getInternHandle())));   \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRaw(const INodeId& dataTypeId, const IByteString& body) {        \
        return QxStatus(QxValueSetComplexRaw(record(),                                                   \
                                             static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), \
                                             static_cast<const ByteStringStruct*>(body.getInternHandle()))); \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRawArray(NodeId& dataTypeId, std::vector<ByteString>& bodies) const { \
        return ValueHelper::getComplexValueRawArray(static_cast<const ValueStruct*>(getInternHandle()), 1,    \
                                                    dataTypeId, bodies, nullptr);                        \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRawArray(const INodeId& dataTypeId, const std::vector<ByteString>& bodies) { \
        return ValueHelper::setComplexValueRawArray(static_cast<ValueStruct*>(getInternHandle()), 1, dataTypeId, \
                                                    bodies, {});                                         \
    }                                                                                                    \
    tagEnumStatusCode C::getComplexValueRawMatrix(NodeId& dataTypeId, std::vector<unsigned int>& dimensions, \
                                                  std::vector<ByteString>& bodies) const {               \
        return ValueHelper::getComplexValueRawArray(static_cast<const ValueStruct*>(getInternHandle()), 2,    \
                                                    dataTypeId, bodies, &dimensions);                    \
    }                                                                                                    \
    tagEnumStatusCode C::setComplexValueRawMatrix(const INodeId& dataTypeId, const std::vector<unsigned int>& dimensions, \
                                                  const std::vector<ByteString>& bodies) {               \
        if (dimensions.empty()) return ValueAccess::cInvalidArgument;                                    \
        return ValueHelper::setComplexValueRawArray(static_cast<ValueStruct*>(getInternHandle()), 2, dataTypeId, \
                                                    bodies, dimensions);                                 \
    }                                                                                                    \
    std::vector<Value> C::getValueArray() const { return ValueHelper::getValueArray(record()); }         \
    tagEnumStatusCode C::getValueArray(std::vector<Value>& values) const {                               \
        return ValueHelper::getValueArray(record(), &values);                                            \
    }                                                                                                    \
    tagEnumStatusCode C::setValueArray(const std::vector<Value>& values) {                               \
        return ValueHelper::setValueArray(record(), values);                                             \
    }                                                                                                    \
    tagEnumStatusCode C::getValueMatrix(std::vector<unsigned int>& dimensions, std::vector<Value>& values) const { \
        return ValueHelper::getValueMatrix(record(), &dimensions, &values);                              \
    }                                                                                                    \
    tagEnumStatusCode C::setValueMatrix(const std::vector<unsigned int>& dimensions, const Value* values) { \
        return ValueHelper::setValueMatrix(record(), dimensions, values);                                \
    }                                                                                                    \
    std::string C::toString() const { return ValueHelper::toString(record()); }                          \
    tagEnumStatusCode C::set(const IValue* other) {                                                      \
        if (other == nullptr) return ValueAccess::cInvalidArgument;                                      \
        return QxStatus(QxValueSet(record(), recordOf(*other)));                                         \
    }                                                                                                    \
    tagEnumStatusCode C::set(const IValue& other) { return set(&other); }                                \
    int C::compare(const IValue* other) const {                                                          \
        if (other == nullptr) return -1;                                                                 \
        return QxValueCompare(record(), recordOf(*other));                                               \
    }                                                                                                    \
    int C::compare(const IValue& other) const { return compare(&other); }                                \
    bool C::operator==(const IValue& other) { return compare(other) == 0; }                              \
    bool C::operator!=(const IValue& other) { return compare(other) != 0; }                              \
    void* C::getInternHandle() const { return record(); }

VELQUIN_VALUE_COMMON(Value)
VELQUIN_VALUE_COMMON(InnerValue)

#undef VELQUIN_VALUE_COMMON

}  // namespace Velquin
