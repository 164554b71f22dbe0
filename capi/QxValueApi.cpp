/*
 * Gives C callers the operations of the core's variant: arguments are checked for null, the
 * matching ValueStruct or ValueCastHelper method does the work, and its status goes back as a
 * plain number. The functions for structure fields do more, because they translate between the
 * core's vectors and raw arrays. On the way out, ownership of the values moves from vector to
 * array one list at a time, so that a failure at any step can free what exists exactly once. On
 * the way in, pointer lists are checked and copied into vectors first, and a refused call empties
 * the value it was meant to fill.
 */
#include "capi/QxValueApi.h"

#include <memory>
#include <string>
#include <vector>

#include "capi/QxInit.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuecasthelper.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace {

constexpr unsigned int cGoodValueApi = OpcUa_Good;
// Has the functions' return type, so a refusal needs no cast.
constexpr unsigned int cInvalidArgumentValueApi = OpcUa_BadInvalidArgument;
constexpr unsigned int cOutOfMemoryValueApi = OpcUa_BadOutOfMemory;
// Field lists and element lists passed in are bounded like the value's own arrays.
constexpr uint64_t cMaxListLength = 0x7FFFFFFFu;

unsigned int codeValueApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// A variant of a handed-out field list: cleared and its memory returned.
void freeValue(ValueStruct* value) {
    if (value == nullptr) return;
    // Must come before the block is returned, since what the value holds can be reached only
    // through it.
    value->clear();
    QxFreeMemory(value);
}

// Leaves the vector empty, so a second pass over it frees nothing. The error paths rely on this
// when some lists have already been handed out.
void freeValues(std::vector<ValueStruct*>& values) {
    for (ValueStruct* value : values) freeValue(value);
    values.clear();
}

/* The core's getters want a shared pointer; the flat caller keeps its own
 * reference, so this one owns nothing. */
std::shared_ptr<QxStructuredDataTypeDescription> borrowed(QxStructuredDataTypeDescription* description) {
    // The empty deleter is what makes it a loan; the default one would delete the description
    // while the caller still uses it. The result must not outlive the call, during which the
    // callers here keep their own hold on the description.
    return std::shared_ptr<QxStructuredDataTypeDescription>(description, [](QxStructuredDataTypeDescription*) {});
}

// A new array of the values' pointers (installed allocator); the values change hands. Null for no memory.
ValueStruct** handOutList(std::vector<ValueStruct*>& values) {
    // Callers pass only non-empty lists, as a request for 0 bytes might come back null and be
    // taken for lack of memory. On failure the vector is unchanged and its values still belong to
    // the caller.
    ValueStruct** array = static_cast<ValueStruct**>(QxAllocateMemoryInitialized(values.size() * sizeof(ValueStruct*)));
    if (array == nullptr) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) array[i] = values[i];
    // This is the moment of handover: from here the array alone owns the values, and a later
    // freeValues on the vector cannot free them twice.
    values.clear();
    return array;
}

// Undoes handOutList: the values first, then the array that leads to them. Null stands for an
// element without fields and is skipped.
void freeList(ValueStruct** array, uint64_t count) {
    if (array == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) freeValue(array[i]);
    QxFreeMemory(array);
}

}  // namespace

char* QxValueToString(const ValueStruct* value) {
    // The temporary string from toString lasts until the end of this full expression, long enough
    // for allocString to copy it.
    return allocString(value == nullptr ? "" : value->toString().c_str());
}

int QxValueCompare(const ValueStruct* first, const ValueStruct* second) {
    // Two nulls also give -1, not 0, and swapping the arguments does not flip the sign, so code
    // that sorts by this result has to keep nulls out.
    if (first == nullptr || second == nullptr) return -1;
    return first->compare(second);
}

unsigned int QxValueSet(ValueStruct* target, const ValueStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueApi;
    return codeValueApi(target->set(*source, false));
}

void QxValueClear(ValueStruct* value) {
    if (value != nullptr) value->clear();
}

bool QxValueAreEqual(const ValueStruct* first, const ValueStruct* second) {
    // Two nulls count as unequal, in line with QxValueCompare, which does not answer 0 for them.
    if (first == nullptr || second == nullptr) return false;
    return *first == *second;
}

unsigned int QxValueGetComplexRaw(const ValueStruct* value, NodeIdStruct* typeId, ByteStringStruct* body) {
    if (value == nullptr || typeId == nullptr || body == nullptr) return cInvalidArgumentValueApi;
    return codeValueApi(value->getComplexRaw(typeId, body));
}

unsigned int QxValueSetComplexRaw(ValueStruct* value, const NodeIdStruct* typeId, const ByteStringStruct* body) {
    if (value == nullptr || typeId == nullptr || body == nullptr) {
        // The value is emptied even if only another argument is missing, so old contents cannot
        // pass for the result of a failed set.
        if (value != nullptr) value->clear();
        return cInvalidArgumentValueApi;
    }
    return codeValueApi(value->setComplexRaw(typeId, body));
}

unsigned int QxValueGetComplexRawArray(const ValueStruct* value, uint8_t arrayKind, NodeIdStruct* typeId,
                                       uint32_t* count, ByteStringStruct** bodies, uint32_t* dimensionCount,
                                       uint32_t** dimensionLengths) {
    // The two dimension outputs are not checked here because only a matrix needs them;
    // getComplexRawArray judges them by kind.
    if (value == nullptr || typeId == nullptr || count == nullptr || bodies == nullptr) return cInvalidArgumentValueApi;
    return codeValueApi(value->getComplexRawArray(arrayKind, typeId, count, bodies, dimensionCount, dimensionLengths));
}

unsigned int QxValueSetComplexRawArray(ValueStruct* value, uint8_t arrayKind, const NodeIdStruct* typeId,
                                       uint32_t count, ByteStringStruct** bodies, uint32_t dimensionCount,
                                       const uint32_t* dimensionLengths) {
    if (value == nullptr) return cInvalidArgumentValueApi;
    // Null lengths are fine with a dimension count of 0, whereas a null bodies pointer is refused
    // whatever the count.
    if (bodies == nullptr || (dimensionCount != 0 && dimensionLengths == nullptr)) {
        value->clear();
        return cInvalidArgumentValueApi;
    }
    return codeValueApi(value->setComplexRawArray(arrayKind, typeId, count, bodies, dimensionCount, dimensionLengths));
}

unsigned int QxValueGetStructureFields(const ValueStruct* value, QxStructuredDataTypeDescription* description,
                                       uint64_t* fieldCount, ValueStruct*** fields) {
    // Reset ahead of the checks, each where its pointer exists, so that even a refused call leaves
    // nothing stale for the caller to free.
    if (fieldCount != nullptr) *fieldCount = 0;
    if (fields != nullptr) *fields = nullptr;
    if (value == nullptr || description == nullptr || fieldCount == nullptr || fields == nullptr)
        return cInvalidArgumentValueApi;
    // Keeps the description referenced while the core works with the borrowed pointer, which holds
    // no reference itself.
    KwCmnPointer<QxStructuredDataTypeDescription> hold(description);
    std::vector<ValueStruct*> values;
    const tagEnumStatusCode status = value->getStructureFields(borrowed(description), values);
    if (QxStatusIsBad(status)) {
        // The core may have added some values before it failed; they are still owned here.
        freeValues(values);
        return codeValueApi(status);
    }
    // A structure without fields is a success with count 0 and a null array.
    if (values.empty()) return codeValueApi(status);
    // Taken now because handOutList empties the vector, after which its size would be 0.
    const uint64_t n = values.size();
    ValueStruct** array = handOutList(values);
    if (array == nullptr) {
        // The failed handover left the values in the vector, so this is the place to free them.
        freeValues(values);
        return cOutOfMemoryValueApi;
    }
    *fields = array;
    *fieldCount = n;
    // The core's own status rather than a fixed Good, so one that is neither bad nor plain Good
    // reaches the caller.
    return codeValueApi(status);
}

unsigned int QxValueGetStructureFieldsArray(const ValueStruct* value, uint8_t arrayKind,
                                            QxStructuredDataTypeDescription* description, uint64_t* elementCount,
                                            uint64_t** fieldCounts, ValueStruct**** fields, uint32_t* dimensionCount,
                                            uint32_t** dimensionLengths) {
    if (elementCount != nullptr) *elementCount = 0;
    if (fieldCounts != nullptr) *fieldCounts = nullptr;
    if (fields != nullptr) *fields = nullptr;
    if (dimensionCount != nullptr) *dimensionCount = 0;
    if (dimensionLengths != nullptr) *dimensionLengths = nullptr;
    if (value == nullptr || description == nullptr || elementCount == nullptr || fieldCounts == nullptr ||
        fields == nullptr)
        return cInvalidArgumentValueApi;
    KwCmnPointer<QxStructuredDataTypeDescription> hold(description);
    std::vector<std::vector<ValueStruct*>> lists;
    const tagEnumStatusCode status =
        value->getStructureFieldsArray(arrayKind, borrowed(description), lists, dimensionCount, dimensionLengths);
    // Common exit for failures. It frees the values still in the lists and takes back the
    // dimension outputs, which the core writes straight into the caller's variables. Lists already
    // handed out are empty by then, so their arrays have to be freed before this is called.
    auto fail = [&](unsigned int answer) {
        for (std::vector<ValueStruct*>& list : lists) freeValues(list);
        if (dimensionLengths != nullptr) {
            QxFreeMemory(*dimensionLengths);
            *dimensionLengths = nullptr;
        }
        if (dimensionCount != nullptr) *dimensionCount = 0;
        return answer;
    };
    if (QxStatusIsBad(status)) return fail(codeValueApi(status));
    // No elements: the count stays 0 and both arrays stay null, while the dimension outputs remain
    // as the core left them.
    if (lists.empty()) return codeValueApi(status);
    const size_t n = lists.size();
    uint64_t* counts = static_cast<uint64_t*>(QxAllocateMemoryInitialized(n * sizeof(uint64_t)));
    ValueStruct*** arrays = static_cast<ValueStruct***>(QxAllocateMemoryInitialized(n * sizeof(ValueStruct**)));
    // One allocation may have succeeded where the other failed, so both pointers are given back.
    if (counts == nullptr || arrays == nullptr) {
        QxFreeMemory(counts);
        QxFreeMemory(arrays);
        return fail(cOutOfMemoryValueApi);
    }
    for (size_t i = 0; i < n; ++i) {
        // Relies on the arrays starting out zeroed: lists of 2, 0 and 3 fields give counts 2, 0, 3
        // and a null array in the middle.
        if (lists[i].empty()) continue;
        const uint64_t fieldsOfElement = lists[i].size();
        arrays[i] = handOutList(lists[i]);
        if (arrays[i] == nullptr) {
            // Elements before i now belong to their arrays and are freed here; element i and those
            // after it are still in lists and are left to fail. With three elements and a failure
            // at i = 2, this loop frees 0 and 1, and fail frees 2.
            for (size_t j = 0; j < i; ++j) freeList(arrays[j], counts[j]);
            QxFreeMemory(counts);
            QxFreeMemory(arrays);
            return fail(cOutOfMemoryValueApi);
        }
        // Set only once the array exists, so counts and arrays agree for each element the rollback
        // visits.
        counts[i] = fieldsOfElement;
    }
    *elementCount = n;
    *fieldCounts = counts;
    *fields = arrays;
    return codeValueApi(status);
}

unsigned int QxValueSetStructureFields(ValueStruct* value, const NodeIdStruct* dataTypeId,
                                       QxStructuredDataTypeDescription* description, uint64_t fieldCount,
                                       const ValueStruct* const* fields) {
    if (value == nullptr) return cInvalidArgumentValueApi;
    // The bound is tested before the vector is built from the count: 2147483647 passes, 2147483648
    // is refused. Null fields are accepted with a count of 0 and give an empty vector.
    if (description == nullptr || (fields == nullptr && fieldCount != 0) || fieldCount > cMaxListLength) {
        value->clear();
        return cInvalidArgumentValueApi;
    }
    // Copies the pointers, not the values, so the caller's fields must stay alive during the call.
    std::vector<const ValueStruct*> values(fields, fields + fieldCount);
    for (const ValueStruct* field : values) {
        if (field == nullptr) {
            value->clear();
            return cInvalidArgumentValueApi;
        }
    }
    return codeValueApi(value->setStructureFields(dataTypeId, KwCmnPointer<const QxStructuredDataTypeDescription>(description),
                                          values));
}

unsigned int QxValueSetStructureFieldsArray(ValueStruct* value, uint8_t arrayKind, const NodeIdStruct* dataTypeId,
                                            QxStructuredDataTypeDescription* description, uint64_t elementCount,
                                            const uint64_t* fieldCounts, const ValueStruct* const* const* fields,
                                            uint32_t dimensionCount, const uint32_t* dimensionLengths) {
    if (value == nullptr) return cInvalidArgumentValueApi;
    // Refusals gather in one flag so that a single exit empties the value. The flag also guards
    // the loop, which reads fieldCounts and fields only while it is false.
    bool refused = description == nullptr || elementCount > cMaxListLength ||
                   (elementCount != 0 && (fieldCounts == nullptr || fields == nullptr)) ||
                   (dimensionCount != 0 && dimensionLengths == nullptr);
    std::vector<std::vector<const ValueStruct*>> lists;
    for (uint64_t i = 0; !refused && i < elementCount; ++i) {
        // A null list is accepted for an element with 0 fields, the same form in which
        // QxValueGetStructureFieldsArray hands such an element out.
        if (fieldCounts[i] > cMaxListLength || (fieldCounts[i] != 0 && fields[i] == nullptr)) {
            refused = true;
            break;
        }
        lists.emplace_back(fields[i], fields[i] + fieldCounts[i]);
        // The flag can only turn from false to true, so one null field is enough to refuse the
        // whole call, and the loop condition then stops before the next element.
        for (const ValueStruct* field : lists.back()) refused = refused || field == nullptr;
    }
    if (refused) {
        value->clear();
        return cInvalidArgumentValueApi;
    }
    return codeValueApi(value->setStructureFieldsArray(arrayKind, dataTypeId,
                                               KwCmnPointer<const QxStructuredDataTypeDescription>(description), lists,
                                               dimensionCount, dimensionLengths));
}

unsigned int QxValueGetSubset(const ValueStruct* value, ValueStruct* target, const NumericRangeStruct* range) {
    if (value == nullptr || target == nullptr || range == nullptr) return cInvalidArgumentValueApi;
    return codeValueApi(value->getSubset(target, range));
}

unsigned int QxValueSetSubset(ValueStruct* value, const ValueStruct* source, const NumericRangeStruct* range) {
    // Unlike the structure setters, a refusal here leaves the value as it was, since a subset
    // write is meant to change only part of it.
    if (value == nullptr || source == nullptr || range == nullptr) return cInvalidArgumentValueApi;
    return codeValueApi(value->setSubset(source, range));
}

uint32_t QxValueCastHelperCanCast(uint16_t targetType, uint16_t sourceType) {
    return static_cast<uint32_t>(ValueCastHelper::canCast_API(targetType, sourceType));
}

unsigned int QxValueCastHelperCast(uint16_t targetType, ValueStruct* target, const ValueStruct* source) {
    if (target == nullptr || source == nullptr) return cInvalidArgumentValueApi;
    if (target == source) {
        // The conversion reads its source while it writes its target.
        ValueStruct copy;
        // If this copy fails the function returns before the target has been written to, so the
        // value keeps its contents.
        const tagEnumStatusCode status = copy.set(*source, false);
        if (QxStatusIsBad(status)) return codeValueApi(status);
        return codeValueApi(ValueCastHelper::cast_API(targetType, *target, copy));
    }
    return codeValueApi(ValueCastHelper::cast_API(targetType, *target, *source));
}
