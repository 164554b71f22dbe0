/* The core's variant: one value of a built-in OPC UA data type held as a
 * scalar, an array or a matrix. The value owns everything its content points
 * to, all of it in memory of the installed allocator.
 *
 * This is the record with its empty state, clear and the first setters; the
 * remaining data types, copies and conversions complete it. */
#ifndef VALUESTRUCT_H_
#define VALUESTRUCT_H_

#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

// The elements of a matrix value, laid out like an array's elements.
struct ValueStructMatrix {
    unsigned int dimensionCount;
    unsigned int* dimensionLengths;
    void* flatElements;
};

class OSTRIK_EXPORT ValueStruct {
public:
    // The array kinds of a value (the values of EnumValueArrayType).
    enum : unsigned char { ArrayTypeScalar = 0, ArrayTypeArray = 1, ArrayTypeMatrix = 2 };

    // Data type ids the record holds with their own storage.
    enum : unsigned short {
        DataTypeNull = 0,
        DataTypeBoolean = 1,
        DataTypeInt32 = 6,
        DataTypeDouble = 11,
        DataTypeString = 12,
        DataTypeDateTime = 13,
        DataTypeGuid = 14,
        DataTypeStatusCode = 19,
        DataTypeLocalizedText = 21,
        DataTypeDuration = 290,
        DataTypeUtcTime = 294
    };

    ValueStruct();
    ~ValueStruct();
    ValueStruct(const ValueStruct&) = delete;
    ValueStruct& operator=(const ValueStruct&) = delete;

    // Makes the record empty without freeing anything (for raw memory). Good.
    tagEnumStatusCode init();
    // Frees the content and leaves an empty scalar of data type Null. Good.
    tagEnumStatusCode clear();
    tagEnumStatusCode setNull() { return clear(); }

    void setInt32(int value);
    // A copy of text; null gives a String without text. BadOutOfMemory leaves the value empty.
    tagEnumStatusCode setString(const char* text);

    /* Whether a value rank fits a number of array dimensions: a rank above 0
     * equal to the number, or a rank of 0, -1, -2 or -3 with no dimensions. */
    static bool valueRankMatchToArrayDimensions(int valueRank, unsigned int arrayDimensionCount) {
        if (valueRank > 0) return static_cast<unsigned int>(valueRank) == arrayDimensionCount;
        return valueRank >= -3 && arrayDimensionCount == 0;
    }

    unsigned char getArrayType() const { return m_arrayType; }
    unsigned short getDataType() const { return m_dataType; }
    bool isNull() const { return m_dataType == DataTypeNull; }
    // The content word: zero for an empty value.
    unsigned long long getContentWord() const { return m_content.word; }
    int getInt32() const { return m_content.int32Value; }
    const char* getString() const { return m_dataType == DataTypeString ? m_content.text : nullptr; }

private:
    void freeElements(void* elements, unsigned int count);

    unsigned char m_arrayType;
    unsigned short m_dataType;
    union {
        unsigned long long word;
        int int32Value;
        int arrayLength;  // Array: the element count
        char* text;
        void* record;
        ValueStructMatrix* matrix;
    } m_content;
    void* m_pElements;  // Array: the element array
};

#endif
