/* How ValueHelper reads and writes one value type of a variant record: a
 * traits class per type (its data type, the element the record keeps, its
 * trace texts and the flat setters) and the templates that every type's
 * getters and setters share. The generated ValueHelper functions name the
 * traits. Not exported. */
#ifndef VELQUIN_VALUEACCESS_H_
#define VELQUIN_VALUEACCESS_H_

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "api/values/bytestring.h"
#include "api/values/guid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxFields.h"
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
const tagEnumStatusCode cOutOfMemory = QxStatus(OpcUa_BadOutOfMemory);

// The struct-access lock while a getter reads a variant record.
class StructAccess {
public:
    StructAccess() { QxLockStructSemaphore(); }
    ~StructAccess() { QxUnlockStructSemaphore(); }
    StructAccess(const StructAccess&) = delete;
    StructAccess& operator=(const StructAccess&) = delete;
};

// One trace line of a value-returning getter that was refused (Error, Api).
void conversionFailed(const char* text);

// A value-returning getter traces a Bad answer; an Uncertain one passes as read.
inline bool refused(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

/* The three kinds of value type; the generated traits of each type derive
 * from one and add its texts and its flat setters. Element is what the
 * record keeps, Result what the getters hand out. read() and hold() answer
 * the status of the element's copy. */
template <class E, class R, unsigned short Type>
struct InlineTraits {
    typedef E Element;
    typedef R Result;
    static const unsigned short dataType = Type;
    // Whether a record's data type is this type's (a value type kept under several overrides it).
    static bool holds(unsigned short type) { return type == Type; }
    // A scalar's element is inline in the record; getElements() points at it.
    static Result scalar(const ValueStruct& value) { return static_cast<Result>(*static_cast<const E*>(value.getElements())); }
    static tagEnumStatusCode read(const Element& e, Result* out) {
        *out = static_cast<Result>(e);
        return cGood;
    }
    static tagEnumStatusCode hold(const Result& r, Element* out) {
        *out = static_cast<Element>(r);
        return cGood;
    }
    // What the value-returning getter gives after a refusal.
    static Result fallback() { return Result(); }
};

template <unsigned short Type>
struct TextTraits {
    typedef const char* Element;
    typedef std::string Result;
    static const unsigned short dataType = Type;
    // Whether a record's data type is this type's (a value type kept under several overrides it).
    static bool holds(unsigned short type) { return type == Type; }
    static Result scalar(const ValueStruct& value) { return text(*static_cast<const Element*>(value.getElements())); }
    static Result text(const Element& e) { return e == nullptr ? std::string() : std::string(e); }
    static tagEnumStatusCode read(const Element& e, Result* out) {
        *out = text(e);
        return cGood;
    }
    // The flat setters copy each text up to its first NUL.
    static tagEnumStatusCode hold(const Result& r, Element* out) {
        *out = r.c_str();
        return cGood;
    }
    static Result fallback() { return Result(); }
};

/* After a raw copy into an owning object's record, its views are bound to
 * the new contents (value classes with arrays rebuild their element views);
 * a class without views has nothing to bind. */
template <class Owning>
auto bindViews(Owning& owning, int) -> decltype(owning.initMembers(), void()) {
    owning.initMembers();
}
template <class Owning>
void bindViews(Owning&, long) {}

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
    static tagEnumStatusCode read(const Element& e, Result* out) {
        const tagEnumStatusCode status = copy(&e, static_cast<Record*>(out->getInternHandle()));
        bindViews(*out, 0);
        return status;
    }
    static tagEnumStatusCode hold(const Result& r, Element* out) {
        return copy(static_cast<const Record*>(r.getInternHandle()), out);
    }
    static tagEnumStatusCode copy(const Record* from, Record* to) { return QxStatus(Copy(to, from)); }
    // An empty object, never a part copy.
    static Result fallback() { return Result(); }
};

// More values than this in one array or matrix are refused before anything is copied.
const unsigned long long cMaxValues = 0x7FFFFFFFull;

/* The number of values of a matrix of these dimensions, counted without
 * wrapping; 0 for no dimension, for a length of 0 and for more than
 * cMaxValues, which a caller's block cannot hold. */
inline unsigned long long matrixCount(const std::vector<unsigned int>& dimensions) {
    if (dimensions.empty()) return 0;
    unsigned long long count = 1;
    for (unsigned int d : dimensions) {
        count *= d;
        if (count > cMaxValues) return 0;
    }
    return count;
}

template <class T>
bool isOf(const ValueStruct* value, unsigned char arrayType) {
    return value != nullptr && T::holds(value->getDataType()) && value->getArrayType() == arrayType;
}

// Out-parameter scalar getter of a number or a text: a refusal leaves *out as it was.
template <class T>
tagEnumStatusCode getScalar(const ValueStruct* value, typename T::Result* out) {
    StructAccess guard;
    if (out == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeScalar) || value->getElements() == nullptr)
        return cInvalidArgument;
    *out = T::scalar(*value);
    return cGood;
}

/* The out-parameter form of a record type (Owning, the owning class): a
 * copy into the target's record, whose views are then bound anew. */
template <class T, class Owning>
tagEnumStatusCode getScalarInto(const ValueStruct* value, Owning* out) {
    StructAccess guard;
    if (out == nullptr || !isOf<T>(value, ValueStruct::ArrayTypeScalar) ||
        value->getElements() == nullptr)
        return cInvalidArgument;
    return T::read(*T::scalarRecord(*value), out);
}

// The out-parameter form of the type, a record's or a plain one's.
template <class T>
auto scalarOut(const ValueStruct* value, typename T::Result* out, int)
    -> decltype(T::scalarRecord(*value), tagEnumStatusCode()) {
    return getScalarInto<T>(value, out);
}
template <class T>
tagEnumStatusCode scalarOut(const ValueStruct* value, typename T::Result* out, long) {
    return getScalar<T>(value, out);
}

// Value-returning scalar getter: the value, or after one trace line the type's fallback.
template <class T>
typename T::Result getScalar(const ValueStruct* value) {
    typename T::Result out{};
    if (refused(scalarOut<T>(value, &out, 0))) {
        conversionFailed(T::scalarText);
        return T::fallback();
    }
    return out;
}

/* Appends count stored elements to out in order; a failed element copy
 * empties out and is answered. */
template <class T>
tagEnumStatusCode readElements(const typename T::Element* elements, unsigned long long count,
                               std::vector<typename T::Result>* out) {
    if (elements == nullptr) return cGood;
    out->reserve(static_cast<size_t>(count));
    for (unsigned long long i = 0; i < count; ++i) {
        tagEnumStatusCode status;
        if constexpr (std::is_same<typename T::Result, bool>::value) {
            bool element = false;
            status = T::read(elements[i], &element);
            out->push_back(element);
        } else {
            // Read in place: a copy into the vector could not answer a failure.
            out->emplace_back();
            status = T::read(elements[i], &out->back());
        }
        if (QxStatusIsBad(status)) {
            out->clear();
            return status;
        }
    }
    return cGood;
}

// Out-parameter array getter: out is emptied first and stays empty after any refusal.
template <class T>
tagEnumStatusCode getArray(const ValueStruct* value, std::vector<typename T::Result>* out) {
    StructAccess guard;
    if (out == nullptr) return cInvalidArgument;
    out->clear();
    if (!isOf<T>(value, ValueStruct::ArrayTypeArray)) return cInvalidArgument;
    const int length = value->getArrayLength();
    return readElements<T>(static_cast<const typename T::Element*>(value->getElements()),
                           length < 0 ? 0 : static_cast<unsigned long long>(length), out);
}

template <class T>
std::vector<typename T::Result> getArray(const ValueStruct* value) {
    std::vector<typename T::Result> out;
    if (refused(getArray<T>(value, &out))) {
        out.clear();
        conversionFailed(T::arrayText);
    }
    return out;
}

// Matrix getter: both outputs emptied first and empty after any refusal.
template <class T>
tagEnumStatusCode getMatrix(const ValueStruct* value, std::vector<typename T::Result>* out,
                            std::vector<unsigned int>* dimensions) {
    StructAccess guard;
    if (out == nullptr || dimensions == nullptr) return cInvalidArgument;
    out->clear();
    dimensions->clear();
    if (!isOf<T>(value, ValueStruct::ArrayTypeMatrix) || value->getMatrix() == nullptr) return cInvalidArgument;
    const ValueStructMatrix* matrix = value->getMatrix();
    dimensions->assign(matrix->dimensionLengths, matrix->dimensionLengths + matrix->dimensionCount);
    unsigned long long count = matrix->dimensionCount == 0 ? 0 : 1;
    for (unsigned int d : *dimensions) count *= d;
    const tagEnumStatusCode status =
        readElements<T>(static_cast<const typename T::Element*>(matrix->flatElements), count, out);
    if (QxStatusIsBad(status)) dimensions->clear();
    return status;
}

/* The flat array or matrix setter builds the new content in a record of
 * its own, which then replaces the value's: exhausted memory anywhere leaves
 * the value as it was (BadOutOfMemory). An array refused for another reason
 * (tokens of two kinds) leaves the value as the flat setter leaves it,
 * empty; a refused matrix leaves it as it was. */
template <class Build>
tagEnumStatusCode replaceContent(ValueStruct* value, bool matrix, Build build) {
    ValueStruct fresh;
    const tagEnumStatusCode status = QxStatus(build(&fresh));
    if (status == cOutOfMemory || (matrix && QxStatusIsBad(status))) return status;
    value->swap(fresh);
    return status;
}

/* The count elements copied into records the flat setters read, hold(i,
 * record) copying the i-th, then the flat setter called by store(value,
 * records); a failed copy is answered before the value is touched (the
 * records copied so far are freed with the vector). More than cMaxValues
 * elements, more than a 32-bit length expresses, are refused, and exhausted
 * memory answers BadOutOfMemory. */
template <class T, class Hold, class Store>
tagEnumStatusCode setElements(ValueStruct* value, unsigned long long count, bool matrix, Hold hold, Store store) {
    if (value == nullptr || count > cMaxValues) return cInvalidArgument;
    try {
        std::vector<typename T::Element> held(static_cast<size_t>(count));
        for (size_t i = 0; i < held.size(); ++i) {
            const tagEnumStatusCode status = hold(i, &held[i]);
            if (QxStatusIsBad(status)) return status;
        }
        return replaceContent(value, matrix, [&](ValueStruct* fresh) { return store(fresh, held); });
    } catch (const std::bad_alloc&) {
        return cOutOfMemory;
    }
}

// An array of count elements; the i-th copied by hold(i, record).
template <class T, class Hold>
tagEnumStatusCode setArrayOf(ValueStruct* value, unsigned long long count, Hold hold) {
    return setElements<T>(value, count, false, hold, [](ValueStruct* fresh, const std::vector<typename T::Element>& held) {
        // The flat setters refuse a null element pointer even for no elements: an empty array points at one unread.
        const typename T::Element none{};
        return T::setArray(fresh, held.empty() ? &none : held.data(), static_cast<int>(held.size()));
    });
}

template <class T>
tagEnumStatusCode setArray(ValueStruct* value, const std::vector<typename T::Result>& values) {
    return setArrayOf<T>(value, values.size(),
                         [&values](size_t i, typename T::Element* out) { return T::hold(values[i], out); });
}

/* Array setter over interface pointers: each element's record is reached
 * through its getInternHandle; a null element is refused before any copy. */
template <class T, class Interface>
tagEnumStatusCode setPointerArray(ValueStruct* value, const std::vector<const Interface*>& values) {
    for (const Interface* element : values)
        if (element == nullptr) return cInvalidArgument;
    return setArrayOf<T>(value, values.size(), [&values](size_t i, typename T::Element* out) {
        return T::copy(static_cast<const typename T::Element*>(values[i]->getInternHandle()), out);
    });
}

/* Matrix setter over the caller's flat block of as many values as the
 * dimensions multiply to: no dimension, a length of 0 or a shape of more
 * than cMaxValues values is refused and the value kept. */
template <class T, class Block>
tagEnumStatusCode setMatrix(ValueStruct* value, const std::vector<unsigned int>& dimensions, const Block* values) {
    const unsigned long long count = matrixCount(dimensions);
    if (value == nullptr || values == nullptr || count == 0) return cInvalidArgument;
    return setElements<T>(
        value, count, true, [values](size_t i, typename T::Element* out) { return T::hold(values[i], out); },
        [&dimensions](ValueStruct* fresh, const std::vector<typename T::Element>& held) {
            return T::setMatrix(fresh, held.data(), static_cast<unsigned int>(dimensions.size()), dimensions.data());
        });
}

}  // namespace ValueAccess
}  // namespace Velquin

#endif
