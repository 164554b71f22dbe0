/* Test access to a value's fields: shapes no setter makes, as a peer's
 * value or a faulty caller may bring them. One definition for the whole
 * test program. */
#ifndef CORE_TYPES_VALUESTRUCT_ACCESS_H_
#define CORE_TYPES_VALUESTRUCT_ACCESS_H_

#include <stddef.h>

#include "core/types/valuestruct.h"
#include "qx_memory.h"

class ValueStructAccess {
public:
    // Offset and size of each field, for layout checks against records of the same shape.
    struct Field {
        size_t offset;
        size_t size;
    };
    static constexpr Field arrayType() { return {offsetof(ValueStruct, m_arrayType), sizeof(ValueStruct::m_arrayType)}; }
    static constexpr Field nullArray() { return {offsetof(ValueStruct, m_nullArray), sizeof(ValueStruct::m_nullArray)}; }
    static constexpr Field dataType() { return {offsetof(ValueStruct, m_dataType), sizeof(ValueStruct::m_dataType)}; }
    static constexpr Field content() { return {offsetof(ValueStruct, m_content), sizeof(ValueStruct::m_content)}; }
    static constexpr Field elements() { return {offsetof(ValueStruct, m_pElements), sizeof(ValueStruct::m_pElements)}; }
    static void setDataType(ValueStruct& v, unsigned short type) { v.m_dataType = type; }
    static void setArrayKind(ValueStruct& v, unsigned char kind) { v.m_arrayType = kind; }
    // An array that counts elements it does not hold.
    static void setHollowArray(ValueStruct& v, unsigned short type, int count) {
        v.clear();
        v.m_arrayType = ValueStruct::ArrayTypeArray;
        v.m_dataType = type;
        v.m_content.arrayLength = count;
    }
    // A matrix of the lengths without elements (the value frees the record).
    static void setHollowMatrix(ValueStruct& v, unsigned short type, unsigned int a, unsigned int b) {
        v.clear();
        ValueStructMatrix* matrix = static_cast<ValueStructMatrix*>(QxAllocateMemoryInitialized(sizeof(ValueStructMatrix)));
        matrix->dimensionCount = 2;
        matrix->dimensionLengths = static_cast<unsigned int*>(QxAllocateMemory(2 * sizeof(unsigned int)));
        matrix->dimensionLengths[0] = a;
        matrix->dimensionLengths[1] = b;
        v.m_arrayType = ValueStruct::ArrayTypeMatrix;
        v.m_dataType = type;
        v.m_content.matrix = matrix;
    }
};

#endif
