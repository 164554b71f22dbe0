/* How ValueHelper reads and writes one value type of a variant record: a
 * traits class per type (its data type, the element the record keeps and
 * the flat setters) and the templates that every type's getters and setters
 * share. The generated ValueHelper functions name the traits. Not exported. */
#ifndef VELQUIN_VALUEACCESS_H_
#define VELQUIN_VALUEACCESS_H_

#include <string>
#include <vector>

#include "api/values/bytestring.h"
#include "api/values/guid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxValueSetters.h"
#include "capi/QxValueTypesApi.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace ValueAccess {

const tagEnumStatusCode cGood = QxStatus(OpcUa_Good);
const tagEnumStatusCode cInvalidArgument = QxStatus(OpcUa_BadInvalidArgument);

// The struct-access lock while a getter reads a variant record.
class StructAccess {
public:
    StructAccess() { QxLockStructSemaphore(); }
    ~StructAccess() { QxUnlockStructSemaphore(); }
    StructAccess(const StructAccess&) = delete;
    StructAccess& operator=(const StructAccess&) = delete;
};

// "Conversion to <T> failed" (Error, Api).
void conversionFailed(const char* type);

struct UInt32Traits {
    typedef unsigned int Element;  // as the record keeps it
    typedef unsigned int Result;   // as the getters hand it out
    static const unsigned short dataType = ValueStruct::DataTypeUInt32;
    static constexpr const char* name = "UInt32";
    static Result scalar(const ValueStruct& value) { return value.getUInt32(); }
    static Result element(const Element& e) { return e; }
    static Element hold(const Result& r) { return r; }
    static tagEnumStatusCode setScalar(ValueStruct* v, unsigned int e) {
        QxValueSetUInt32(v, e);
        return cGood;
    }
    static unsigned int setArray(ValueStruct* v, const Element* e, int n) { return QxValueSetUInt32Array(v, e, n); }
    static unsigned int setMatrix(ValueStruct* v, const Element* e, unsigned int c, const unsigned int* d) {
        return QxValueSetUInt32Matrix(v, c, d, e);
    }
};

struct StringTraits {
    typedef const char* Element;
    typedef std::string Result;
    static const unsigned short dataType = ValueStruct::DataTypeString;
    static constexpr const char* name = "String";
    static Result scalar(const ValueStruct& value) { return element(value.getString()); }
    static Result element(const Element& e) { return e == nullptr ? std::string() : std::string(e); }
    static Element hold(const Result& r) { return r.c_str(); }
    static tagEnumStatusCode setScalar(ValueStruct* v, const std::string& e) {
        return QxStatus(QxValueSetString(v, e.c_str()));
    }
    static unsigned int setArray(ValueStruct* v, const Element* e, int n) { return QxValueSetStringArray(v, e, n); }
    static unsigned int setMatrix(ValueStruct* v, const Element* e, unsigned int c, const unsigned int* d) {
        return QxValueSetStringMatrix(v, e, c, d);
    }
};

// A value type whose record the variant keeps (Guid, ByteString).
template <class Record, class Owning, class Interface, unsigned short Type>
struct RecordTraits {
    typedef Record Element;
    typedef Owning Result;
    static const unsigned short dataType = Type;
    static const Record* scalarRecord(const ValueStruct& value) {
        return static_cast<const Record*>(value.getScalarRecord());
    }
    static Result element(const Element& e) {
        Owning owning;
        copy(&e, static_cast<Record*>(owning.getInternHandle()));
        return owning;
    }
    static Element hold(const Result& r) {
        Record record;
        copy(static_cast<const Record*>(r.getInternHandle()), &record);
        return record;
    }
    static tagEnumStatusCode copy(const Record* from, Record* to);
};

typedef RecordTraits<GuidStruct, Guid, IGuid, ValueStruct::DataTypeGuid> GuidRecord;
typedef RecordTraits<ByteStringStruct, ByteString, IByteString, ValueStruct::DataTypeByteString> ByteStringRecord;

template <>
inline tagEnumStatusCode GuidRecord::copy(const GuidStruct* from, GuidStruct* to) {
    return QxStatus(QxGuidSet(to, from));
}
template <>
inline tagEnumStatusCode ByteStringRecord::copy(const ByteStringStruct* from, ByteStringStruct* to) {
    return QxStatus(QxByteStringSet(to, from));
}

struct GuidTraits : GuidRecord {
    static constexpr const char* name = "Guid";
    static Result scalar(const ValueStruct& value) { return element(*scalarRecord(value)); }
    static tagEnumStatusCode setScalar(ValueStruct* v, const IGuid* e) {
        if (e == nullptr) return cInvalidArgument;
        return QxStatus(QxValueSetGuid(v, static_cast<const GuidStruct*>(e->getInternHandle())));
    }
    static unsigned int setArray(ValueStruct* v, const Element* e, int n) { return QxValueSetGuidArray(v, e, n); }
    static unsigned int setMatrix(ValueStruct* v, const Element* e, unsigned int c, const unsigned int* d) {
        return QxValueSetGuidMatrix(v, e, c, d);
    }
};

struct ByteStringTraits : ByteStringRecord {
    static constexpr const char* name = "ByteString";
    static Result scalar(const ValueStruct& value) { return element(*scalarRecord(value)); }
    static tagEnumStatusCode setScalar(ValueStruct* v, const IByteString* e) {
        if (e == nullptr) return cInvalidArgument;
        return QxStatus(QxValueSetByteString(v, static_cast<const ByteStringStruct*>(e->getInternHandle())));
    }
    static unsigned int setArray(ValueStruct* v, const Element* e, int n) {
        return QxValueSetByteStringArray(v, e, n);
    }
    static unsigned int setMatrix(ValueStruct* v, const Element* e, unsigned int c, const unsigned int* d) {
        return QxValueSetByteStringMatrix(v, e, c, d);
    }
};

inline bool isOf(const ValueStruct* value, unsigned short type, unsigned char arrayType) {
    return value != nullptr && value->getDataType() == type && value->getArrayType() == arrayType;
}

template <class T>
tagEnumStatusCode getScalar(const ValueStruct* value, typename T::Result* out) {
    StructAccess guard;
    if (out == nullptr || !isOf(value, T::dataType, ValueStruct::ArrayTypeScalar)) return cInvalidArgument;
    *out = T::scalar(*value);
    return cGood;
}

// The out-parameter form of a record type: a copy into the target's record.
template <class T, class Interface>
tagEnumStatusCode getScalarInto(const ValueStruct* value, Interface* out) {
    StructAccess guard;
    if (out == nullptr || !isOf(value, T::dataType, ValueStruct::ArrayTypeScalar) ||
        value->getScalarRecord() == nullptr)
        return cInvalidArgument;
    return T::copy(T::scalarRecord(*value), static_cast<typename T::Element*>(out->getInternHandle()));
}

template <class T>
typename T::Result getScalar(const ValueStruct* value) {
    typename T::Result out{};
    if (QxStatusIsBad(getScalar<T>(value, &out))) conversionFailed(T::name);
    return out;
}

template <class T>
tagEnumStatusCode getArray(const ValueStruct* value, std::vector<typename T::Result>* out) {
    StructAccess guard;
    if (out == nullptr || !isOf(value, T::dataType, ValueStruct::ArrayTypeArray)) return cInvalidArgument;
    const typename T::Element* elements = static_cast<const typename T::Element*>(value->getElements());
    const int count = value->getArrayLength();
    out->clear();
    for (int i = 0; elements != nullptr && i < count; ++i) out->push_back(T::element(elements[i]));
    return cGood;
}

template <class T>
std::vector<typename T::Result> getArray(const ValueStruct* value) {
    std::vector<typename T::Result> out;
    if (QxStatusIsBad(getArray<T>(value, &out))) conversionFailed(T::name);
    return out;
}

template <class T>
tagEnumStatusCode setArray(ValueStruct* value, const std::vector<typename T::Result>& values) {
    if (value == nullptr) return cInvalidArgument;
    std::vector<typename T::Element> held;
    held.reserve(values.size());
    for (const typename T::Result& r : values) held.push_back(T::hold(r));
    return QxStatus(T::setArray(value, held.data(), static_cast<int>(held.size())));
}

template <class T>
tagEnumStatusCode getMatrix(const ValueStruct* value, std::vector<typename T::Result>* out,
                            std::vector<unsigned int>* dimensions) {
    StructAccess guard;
    if (out == nullptr || dimensions == nullptr || !isOf(value, T::dataType, ValueStruct::ArrayTypeMatrix) ||
        value->getMatrix() == nullptr)
        return cInvalidArgument;
    const ValueStructMatrix* matrix = value->getMatrix();
    dimensions->assign(matrix->dimensionLengths, matrix->dimensionLengths + matrix->dimensionCount);
    unsigned long long count = matrix->dimensionCount == 0 ? 0 : 1;
    for (unsigned int d : *dimensions) count *= d;
    const typename T::Element* elements = static_cast<const typename T::Element*>(matrix->flatElements);
    out->clear();
    for (unsigned long long i = 0; elements != nullptr && i < count; ++i) out->push_back(T::element(elements[i]));
    return cGood;
}

template <class T>
tagEnumStatusCode setMatrix(ValueStruct* value, const std::vector<typename T::Result>& values,
                            const std::vector<unsigned int>& dimensions) {
    if (value == nullptr || values.empty() || dimensions.empty()) return cInvalidArgument;
    unsigned long long count = 1;
    for (unsigned int d : dimensions) count *= d;
    if (count != values.size()) return cInvalidArgument;
    std::vector<typename T::Element> held;
    held.reserve(values.size());
    for (const typename T::Result& r : values) held.push_back(T::hold(r));
    return QxStatus(T::setMatrix(value, held.data(), static_cast<unsigned int>(dimensions.size()), dimensions.data()));
}

}  // namespace ValueAccess
}  // namespace Velquin

#endif
