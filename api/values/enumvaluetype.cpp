#include "api/values/enumvaluetype.h"

#include "capi/QxFields.h"

namespace Velquin {

long long EnumValueType::getValue() const { return record()->m_value; }

void EnumValueType::setValue(const long long& value) { record()->m_value = value; }

// The viewed record may be shared with core threads: its number is read and written under the struct lock.
long long InnerEnumValueType::getValue() const {
    int64_t value = 0;
    QxEnumValueTypeGetValue(m_record, &value);
    return value;
}

void InnerEnumValueType::setValue(const long long& value) { QxEnumValueTypeSetValue(m_record, value); }

}  // namespace Velquin
