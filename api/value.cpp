#include "api/value.h"

#include "api/stringtransfer.h"
#include "api/valueaccess.h"
#include "api/values/innervalue.h"
#include "api/values/numericrange.h"
#include "capi/QxValueApi.h"
#include "nalto_log.h"

namespace Velquin {

void ValueAccess::conversionFailed(const char* type) {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Conversion to " << type << " failed");
}

std::string ValueHelper::toString(const ValueStruct* value) { return getStringFromAllocatedMemory(QxValueToString(value)); }

IValue::~IValue() {}

Value::Value() {}
Value::Value(const IValue* other) {
    if (other != nullptr) set(other);
}
Value::Value(const Value& other) : IValue() { set(&other); }
Value::~Value() { QxValueClear(&m_record); }
Value& Value::operator=(const Value& other) {
    set(&other);
    return *this;
}
void Value::clear() { QxValueClear(&m_record); }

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
