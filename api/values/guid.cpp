/*
 * Wraps a GUID record for reading, writing, parsing, formatting, comparing and generating. getData
 * and setData work on the record's fields directly, while text, copying, ordering and generation
 * go to the flat QxGuid functions. The operators == and != and compare by reference end in compare
 * by pointer, whereas areEqual compares the two records itself.
 */
#include "api/values/guid.h"
#include "core/types/guidstruct.h"
#include "qx_types.h"

#include <cstring>

#include "api/stringtransfer.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

// A null pointer skips its field. data4 must have room for the whole Data4 array.
void Guid::getData(unsigned int* data1, unsigned short* data2, unsigned short* data3, unsigned char* data4) const {
    if (data1 != nullptr) *data1 = record()->Data1;
    if (data2 != nullptr) *data2 = record()->Data2;
    if (data3 != nullptr) *data3 = record()->Data3;
    if (data4 != nullptr) std::memcpy(data4, record()->Data4, sizeof(record()->Data4));
}

void Guid::setData(unsigned int data1, unsigned short data2, unsigned short data3, const unsigned char* data4) {
    record()->Data1 = data1;
    record()->Data2 = data2;
    record()->Data3 = data3;
    if (data4 != nullptr) {
        std::memcpy(record()->Data4, data4, sizeof(record()->Data4));
    } else {
        // A null data4 means zeros, so no bytes of the former GUID remain.
        std::memset(record()->Data4, 0, sizeof(record()->Data4));
    }
}

tagEnumStatusCode Guid::parse(std::string text) { return QxStatus(QxGuidFromString(text.c_str(), record())); }

bool Guid::isNull() const { return record()->isNull(); }

std::string Guid::toString() const { return getStringFromAllocatedMemory(QxGuidToString(record())); }

tagEnumStatusCode Guid::get(IGuid& target) const {
    return QxStatus(QxGuidSet(static_cast<GuidStruct*>(target.getInternHandle()), record()));
}

tagEnumStatusCode Guid::set(const IGuid* other) {
    if (other == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(QxGuidSet(record(), static_cast<const GuidStruct*>(other->getInternHandle())));
}

// The flat order of the other GUID against this one: 1 when this one sorts first.
int Guid::compare(const IGuid* other) const {
    // A null GUID counts as different, so 0 is not returned for it.
    if (other == nullptr) return -1;
    return QxGuidCompare(record(), static_cast<const GuidStruct*>(other->getInternHandle()));
}

int Guid::compare(const IGuid& other) const { return compare(&other); }
bool Guid::operator==(const IGuid& other) { return compare(other) == 0; }
bool Guid::operator!=(const IGuid& other) { return compare(other) != 0; }
void Guid::clear() { QxGuidClear(record()); }

bool Guid::areEqual(const Guid& a, const Guid& b) { return *a.record() == *b.record(); }

Guid Guid::generateGuid() {
    Guid guid;
    QxGuidGenerate(guid.record());
    return guid;
}

}  // namespace Velquin
