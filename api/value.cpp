#include "api/value.h"

#include "api/stringtransfer.h"
#include "api/valueaccess.h"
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

tagEnumDataTypeId Value::getDataType() const { return static_cast<tagEnumDataTypeId>(m_record.getDataType()); }
unsigned char Value::getArrayType() const { return m_record.getArrayType(); }
std::string Value::toString() const { return ValueHelper::toString(record()); }
void Value::clear() { QxValueClear(&m_record); }
tagEnumStatusCode Value::set(const IValue* other) {
    if (other == nullptr) return ValueAccess::cInvalidArgument;
    return QxStatus(QxValueSet(&m_record, static_cast<const ValueStruct*>(other->getInternHandle())));
}
tagEnumStatusCode Value::set(const IValue& other) { return set(&other); }
int Value::compare(const IValue* other) const {
    if (other == nullptr) return -1;
    return QxValueCompare(record(), static_cast<const ValueStruct*>(other->getInternHandle()));
}
int Value::compare(const IValue& other) const { return compare(&other); }
bool Value::operator==(const IValue& other) { return compare(other) == 0; }
bool Value::operator!=(const IValue& other) { return compare(other) != 0; }
void* Value::getInternHandle() const { return record(); }

}  // namespace Velquin
