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
#include "capi/QxIdentityTokenApi.h"
#include "capi/QxRecords.h"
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

/* The three kinds of value type; the generated traits of each type derive
 * from one and add its name and its flat setters. Element is what the
 * record keeps, Result what the getters hand out. */
template <class E, class R, unsigned short Type>
struct InlineTraits {
    typedef E Element;
    typedef R Result;
    static const unsigned short dataType = Type;
    // Whether a record's data type is this type's (a value type kept under several overrides it).
    static bool holds(unsigned short type) { return type == Type; }
    // A scalar's element is inline in the record; getElements() points at it.
    static Result scalar(const ValueStruct& value) { return element(*static_cast<const E*>(value.getElements())); }
    static Result element(const Element& e) { return static_cast<Result>(e); }
    static Element hold(const Result& r) { return static_cast<Element>(r); }
};

template <unsigned short Type>
struct TextTraits {
    typedef const char* Element;
    typedef std::string Result;
    static const unsigned short dataType = Type;
    // Whether a record's data type is this type's (a value type kept under several overrides it).
    static bool holds(unsigned short type) { return type == Type; }
    static Result scalar(const ValueStruct& value) { return element(*static_cast<const Element*>(value.getElements())); }
    static Result element(const Element& e) { return e == nullptr ? std::string() : std::string(e); }
    static Element hold(const Result& r) { return r.c_str(); }
};

// A value type whose record the variant keeps; Copy is its flat Set.
template <class Record, class Owning, unsigned short Type, unsigned int (*Copy)(Record*, const Record*)>
struct RecordTraits {
    typedef Record Element;
    typedef Owning Result;
    static const unsigned short dataType = Type;
    // Whether a record's data type is this type's (a value type kept under several overrides it).
    static bool holds(unsigned short type) { return type == Type; }
    static const Record* scalarRecord(const ValueStruct& value) {
        return static_cast<const Record*>(value.getElements());
    }
    static Result scalar(const ValueStruct& value) { return element(*scalarRecord(value)); }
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
    static tagEnumStatusCode copy(const Record* from, Record* to) { return QxStatus(Copy(to, from)); }
};

// More values than this in one matrix are refused before anything is read.
const unsigned long long cMaxMatrixValues = 0x7FFFFFFFull;

/* The number of values of a matrix of these dimensions; 0 for no dimension
 * and for more than cMaxMatrixValues, which a caller's block cannot hold. */
inline unsigned long long matrixCount(const std::vector<unsigned int>& dimensions) {
    if (dimensions.empty()) return 0;
    unsigned long long count = 1;
    for (unsigned int d : dimensions) {
        count *= d;
        if (count > cMaxMatrixValues) return 0;
    }
    return count;
}

template <class T>
bool isOf(const ValueStruct* value, unsigned char arrayType) {
    return value != nullptr && T::holds(value->getDataType()) && value->getArrayType() == arrayType;
}

template <class T>
tagEnumStatusCode getScalar(const ValueStruct* value, typename T::Result* out) {
    StructAccess guard;
    if (out == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeScalar) || value->getElements() == nullptr)
        return cInvalidArgument;
    *out = T::scalar(*value);
    return cGood;
}

// The out-parameter form of a record type: a copy into the target's record.
template <class T, class Interface>
tagEnumStatusCode getScalarInto(const ValueStruct* value, Interface* out) {
    StructAccess guard;
    if (out == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeScalar) ||
        value->getElements() == nullptr)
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
    if (out == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeArray)) return cInvalidArgument;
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
    // The flat setters refuse a null element pointer even for no elements: an empty array points at one unread.
    const typename T::Element none{};
    return QxStatus(T::setArray(value, held.empty() ? &none : held.data(), static_cast<int>(held.size())));
}

template <class T>
tagEnumStatusCode getMatrix(const ValueStruct* value, std::vector<typename T::Result>* out,
                            std::vector<unsigned int>* dimensions) {
    StructAccess guard;
    if (out == nullptr || dimensions == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeMatrix) ||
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
