#include "api/value.h"

#include "api/stringtransfer.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueSetters.h"
#include "capi/QxValueTypesApi.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace Velquin {

namespace {

const tagEnumStatusCode cInvalidArgument = QxStatus(OpcUa_BadInvalidArgument);

// The struct-access lock for one read of a variant record.
class StructAccess {
public:
    StructAccess() { QxLockStructSemaphore(); }
    ~StructAccess() { QxUnlockStructSemaphore(); }
    StructAccess(const StructAccess&) = delete;
    StructAccess& operator=(const StructAccess&) = delete;
};

bool isScalarOf(const ValueStruct* value, unsigned short type) {
    return value != nullptr && value->getDataType() == type && value->getArrayType() == ValueStruct::ArrayTypeScalar;
}

void conversionFailed(const char* type) {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Conversion to " << type << " failed");
}

}  // namespace

tagEnumStatusCode ValueHelper::getUInt32(const ValueStruct* value, unsigned int* out) {
    StructAccess guard;
    if (out == nullptr || !isScalarOf(value, ValueStruct::DataTypeUInt32)) return cInvalidArgument;
    *out = value->getUInt32();
    return QxStatus(OpcUa_Good);
}

unsigned int ValueHelper::getUInt32(const ValueStruct* value) {
    unsigned int out = 0;
    if (QxStatusIsBad(getUInt32(value, &out))) conversionFailed("UInt32");
    return out;
}

tagEnumStatusCode ValueHelper::setUInt32(ValueStruct* value, unsigned int element) {
    if (value == nullptr) return cInvalidArgument;
    QxValueSetUInt32(value, element);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ValueHelper::getString(const ValueStruct* value, std::string* out) {
    StructAccess guard;
    if (out == nullptr || !isScalarOf(value, ValueStruct::DataTypeString)) return cInvalidArgument;
    const char* text = value->getString();
    *out = text == nullptr ? std::string() : std::string(text);
    return QxStatus(OpcUa_Good);
}

std::string ValueHelper::getString(const ValueStruct* value) {
    std::string out;
    if (QxStatusIsBad(getString(value, &out))) conversionFailed("String");
    return out;
}

tagEnumStatusCode ValueHelper::setString(ValueStruct* value, const std::string& element) {
    if (value == nullptr) return cInvalidArgument;
    return QxStatus(QxValueSetString(value, element.c_str()));
}

tagEnumStatusCode ValueHelper::getGuid(const ValueStruct* value, IGuid* out) {
    StructAccess guard;
    if (out == nullptr || !isScalarOf(value, ValueStruct::DataTypeGuid) || value->getScalarRecord() == nullptr)
        return cInvalidArgument;
    return QxStatus(QxGuidSet(static_cast<GuidStruct*>(out->getInternHandle()),
                              static_cast<const GuidStruct*>(value->getScalarRecord())));
}

Guid ValueHelper::getGuid(const ValueStruct* value) {
    Guid out;
    if (QxStatusIsBad(getGuid(value, &out))) conversionFailed("Guid");
    return out;
}

tagEnumStatusCode ValueHelper::setGuid(ValueStruct* value, const IGuid* element) {
    if (value == nullptr || element == nullptr) return cInvalidArgument;
    return QxStatus(QxValueSetGuid(value, static_cast<const GuidStruct*>(element->getInternHandle())));
}

tagEnumStatusCode ValueHelper::getByteString(const ValueStruct* value, IByteString* out) {
    StructAccess guard;
    if (out == nullptr || !isScalarOf(value, ValueStruct::DataTypeByteString) || value->getScalarRecord() == nullptr)
        return cInvalidArgument;
    return QxStatus(QxByteStringSet(static_cast<ByteStringStruct*>(out->getInternHandle()),
                                    static_cast<const ByteStringStruct*>(value->getScalarRecord())));
}

ByteString ValueHelper::getByteString(const ValueStruct* value) {
    ByteString out;
    if (QxStatusIsBad(getByteString(value, &out))) conversionFailed("ByteString");
    return out;
}

tagEnumStatusCode ValueHelper::setByteString(ValueStruct* value, const IByteString* element) {
    if (value == nullptr || element == nullptr) return cInvalidArgument;
    return QxStatus(QxValueSetByteString(value, static_cast<const ByteStringStruct*>(element->getInternHandle())));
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
unsigned int Value::getUInt32() const { return ValueHelper::getUInt32(record()); }
tagEnumStatusCode Value::getUInt32(unsigned int* value) const { return ValueHelper::getUInt32(record(), value); }
tagEnumStatusCode Value::setUInt32(unsigned int value) { return ValueHelper::setUInt32(record(), value); }
std::string Value::getString() const { return ValueHelper::getString(record()); }
tagEnumStatusCode Value::getString(std::string* value) const { return ValueHelper::getString(record(), value); }
tagEnumStatusCode Value::setString(const std::string& value) { return ValueHelper::setString(record(), value); }
Guid Value::getGuid() const { return ValueHelper::getGuid(record()); }
tagEnumStatusCode Value::getGuid(IGuid* value) const { return ValueHelper::getGuid(record(), value); }
tagEnumStatusCode Value::setGuid(const IGuid* value) { return ValueHelper::setGuid(record(), value); }
ByteString Value::getByteString() const { return ValueHelper::getByteString(record()); }
tagEnumStatusCode Value::getByteString(IByteString* value) const { return ValueHelper::getByteString(record(), value); }
tagEnumStatusCode Value::setByteString(const IByteString* value) { return ValueHelper::setByteString(record(), value); }
std::string Value::toString() const { return ValueHelper::toString(record()); }
void Value::clear() { QxValueClear(&m_record); }
tagEnumStatusCode Value::set(const IValue* other) {
    if (other == nullptr) return cInvalidArgument;
    return QxStatus(QxValueSet(&m_record, static_cast<const ValueStruct*>(other->getInternHandle())));
}
int Value::compare(const IValue* other) const {
    if (other == nullptr) return -1;
    return QxValueCompare(record(), static_cast<const ValueStruct*>(other->getInternHandle()));
}
void* Value::getInternHandle() const { return record(); }

}  // namespace Velquin
