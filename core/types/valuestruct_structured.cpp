/* Values holding extension objects, the raw bodies and
 * field values of structures, and the shape checks of values against a
 * variable's ValueRank and ArrayDimensions. */
#include <string.h>

#include "bytestringstruct.h"
#include "nodeidstruct.h"
#include "qx_memory.h"
#include "qxextensionobject.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodValueStructStructured() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusValueStructStructured(OpcUa_StatusCode code) { return QxStatus(code); }

// A variant handed out in a field list: cleared and its memory returned.
void FreeValue(ValueStruct* value) {
    // Lists may hold null entries; they are skipped.
    if (value == nullptr) return;
    // The content has to go first: once the block is returned, whatever the value holds can no
    // longer be reached.
    value->clear();
    QxFreeMemory(value);
}

void FreeValuesValueStructStructured(std::vector<ValueStruct*>& values) {
    for (ValueStruct* value : values) FreeValue(value);
    // Emptying the list keeps the caller from seeing pointers to values that were just freed.
    values.clear();
}

}  // namespace

tagEnumStatusCode ValueStruct::setExtensionObject(const QxExtensionObject& value, bool copyFlag) {
    return setScalarRecord(DataTypeStructure, &value, copyFlag);
}

tagEnumStatusCode ValueStruct::setExtensionObjectArray(const QxExtensionObject* objects, int length, bool copyFlag) {
    return setArrayPlain(DataTypeStructure, objects, length, copyFlag);
}

tagEnumStatusCode ValueStruct::setExtensionObjectArray(const QxExtensionObject* objects, int count, int offset,
                                                       bool copyFlag) {
    return setArrayOffset(DataTypeStructure, objects, count, offset, copyFlag);
}

tagEnumStatusCode ValueStruct::getComplexRaw(NodeIdStruct* encodingId, ByteStringStruct* body) const {
    // Both outputs are emptied before the null check, so the one that was given is empty even when
    // the other is missing.
    if (encodingId != nullptr) encodingId->clear();
    if (body != nullptr) body->clear();
    if (encodingId == nullptr || body == nullptr) return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    // The kind is tested before record is read, because m_content holds an array length or a
    // matrix pointer for the other kinds.
    if (m_arrayType != ArrayTypeScalar || m_dataType != DataTypeStructure || m_content.record == nullptr)
        return StatusValueStructStructured(OpcUa_BadInvalidState);
    const tagEnumStatusCode status =
        static_cast<const QxExtensionObject*>(m_content.record)->getRawData(*encodingId, *body);
    // getRawData may have filled one output before it failed; clearing both keeps an id from
    // standing without its body.
    if (QxStatusIsBad(status)) {
        encodingId->clear();
        body->clear();
    }
    return status;
}

// Unlike setComplexRawArray, this keeps the old content until the new object has been built; a
// null argument or a later failure still ends with an empty value.
tagEnumStatusCode ValueStruct::setComplexRaw(const NodeIdStruct* encodingId, const ByteStringStruct* body) {
    if (encodingId == nullptr || body == nullptr) {
        clear();
        return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    }
    QxExtensionObject object;
    tagEnumStatusCode status = object.setRawData(*encodingId, *body);
    if (!QxStatusIsBad(status)) status = setScalarRecord(DataTypeStructure, &object, false);
    if (QxStatusIsBad(status)) clear();
    return status;
}

// On success the caller receives one block of count bodies and, for a matrix, a separate array of
// lengths, and has to release both. The first two checks return before any output is written;
// failures after them go through the common cleanup at the end.
tagEnumStatusCode ValueStruct::getComplexRawArray(unsigned char arrayKind, NodeIdStruct* encodingId,
                                                  unsigned int* count, ByteStringStruct** bodies,
                                                  unsigned int* dimensionCount, unsigned int** dimensionLengths) const {
    if (encodingId == nullptr || count == nullptr || bodies == nullptr) return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    if (m_dataType != DataTypeStructure || m_arrayType != arrayKind) return StatusValueStructStructured(OpcUa_BadInvalidState);
    const unsigned int n = ValueStruct_GetFlatLength(this);
    *count = n;
    *bodies = nullptr;
    // Reset before any further exit, so an array reports no dimensions and the cleanup below never
    // frees a pointer the caller had left in the variable.
    if (dimensionCount != nullptr) *dimensionCount = 0;
    if (dimensionLengths != nullptr) *dimensionLengths = nullptr;
    // An empty value is a success with null bodies. There is no element to take an encoding from,
    // and an empty matrix reports 0 dimensions too.
    if (n == 0) {
        encodingId->clear();
        return GoodValueStructStructured();
    }

    tagEnumStatusCode status = GoodValueStructStructured();
    const QxExtensionObject* objects = nullptr;
    if (m_arrayType == ArrayTypeArray) {
        // Arrays keep their elements in m_pElements, matrices in flatElements; from here on both
        // are read through objects as one flat run.
        objects = static_cast<const QxExtensionObject*>(m_pElements);
    } else if (dimensionCount == nullptr || dimensionLengths == nullptr) {
        // For a matrix the dimension outputs are required: six bodies alone do not tell 2 x 3 from
        // 3 x 2.
        status = StatusValueStructStructured(OpcUa_BadInvalidArgument);
    } else {
        const ValueStructMatrix* matrix = m_content.matrix;
        // The lengths are copied, so the caller's array does not depend on this value's lifetime.
        unsigned int* lengths =
            static_cast<unsigned int*>(QxAllocateMemory(matrix->dimensionCount * sizeof(unsigned int)));
        if (lengths == nullptr) {
            status = StatusValueStructStructured(OpcUa_BadOutOfMemory);
        } else {
            memcpy(lengths, matrix->dimensionLengths, matrix->dimensionCount * sizeof(unsigned int));
            *dimensionCount = matrix->dimensionCount;
            *dimensionLengths = lengths;
            objects = static_cast<const QxExtensionObject*>(matrix->flatElements);
        }
    }
    if (!QxStatusIsBad(status) && objects == nullptr) status = StatusValueStructStructured(OpcUa_BadInvalidState);
    // The elements are taken to share one encoding: the first one's is handed out.
    if (!QxStatusIsBad(status)) status = objects[0].getEncodingNodeId(*encodingId);
    ByteStringStruct* block = nullptr;
    if (!QxStatusIsBad(status)) {
        // Initialized memory matters here: the cleanup calls clear() on all n entries, including
        // those the loop never reached.
        block = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(n * sizeof(ByteStringStruct)));
        if (block == nullptr) status = StatusValueStructStructured(OpcUa_BadOutOfMemory);
    }
    for (unsigned int i = 0; i < n && !QxStatusIsBad(status); ++i) {
        // Receives the element's own id only because getRawData writes one; it is dropped after
        // each pass and not compared with the first.
        NodeIdStruct ownEncoding;
        status = objects[i].getRawData(ownEncoding, block[i]);
    }
    if (QxStatusIsBad(status)) {
        encodingId->clear();
        // With n = 5 and a failure at i = 2, entries 0 and 1 hold bodies, entry 2 may be partly
        // filled, and 3 and 4 are still as initialized; all five are cleared before the block
        // goes. The test for null covers failures that came before the allocation.
        for (unsigned int i = 0; block != nullptr && i < n; ++i) block[i].clear();
        QxFreeMemory(block);
        *count = 0;
        if (dimensionCount != nullptr) *dimensionCount = 0;
        if (dimensionLengths != nullptr) {
            QxFreeMemory(*dimensionLengths);
            *dimensionLengths = nullptr;
        }
        return status;
    }
    *bodies = block;
    return status;
}

tagEnumStatusCode ValueStruct::getStructureFields(const std::shared_ptr<QxStructuredDataTypeDescription>& description,
                                                  std::vector<ValueStruct*>& fields) const {
    // Only the pointers are dropped, so values from an earlier call must be freed by the caller
    // beforehand. After success the new ones belong to the caller, to be released the way
    // FreeValue does it.
    fields.clear();
    if (m_arrayType != ArrayTypeScalar || m_dataType != DataTypeStructure || m_content.record == nullptr)
        return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status =
        static_cast<const QxExtensionObject*>(m_content.record)->getFieldValues(description.get(), fields, true);
    // Frees the fields that were read before the failing one, leaving the caller an empty list.
    if (QxStatusIsBad(status)) FreeValuesValueStructStructured(fields);
    return status;
}

// Gives one field list per element in flat order, so fields[i] belongs to element i across all
// dimensions. A value of the wrong type or kind yields BadInvalidState here, while
// getStructureFields answers BadInvalidArgument.
tagEnumStatusCode ValueStruct::getStructureFieldsArray(
    unsigned char arrayKind, const std::shared_ptr<QxStructuredDataTypeDescription>& description,
    std::vector<std::vector<ValueStruct*>>& fields, unsigned int* dimensionCount, unsigned int** dimensionLengths) const {
    const unsigned int n = ValueStruct_GetFlatLength(this);
    fields.clear();
    if (m_dataType != DataTypeStructure || m_arrayType != arrayKind) return StatusValueStructStructured(OpcUa_BadInvalidState);
    if (dimensionCount != nullptr) *dimensionCount = 0;
    if (dimensionLengths != nullptr) *dimensionLengths = nullptr;
    if (n == 0) return GoodValueStructStructured();
    const QxExtensionObject* objects = nullptr;
    if (m_arrayType == ArrayTypeArray) {
        objects = static_cast<const QxExtensionObject*>(m_pElements);
    } else {
        // As in getComplexRawArray, a matrix is not handed out without its shape, while an array
        // ignores missing dimension outputs.
        if (dimensionCount == nullptr || dimensionLengths == nullptr) return StatusValueStructStructured(OpcUa_BadInvalidArgument);
        const ValueStructMatrix* matrix = m_content.matrix;
        unsigned int* lengths =
            static_cast<unsigned int*>(QxAllocateMemory(matrix->dimensionCount * sizeof(unsigned int)));
        if (lengths == nullptr) return StatusValueStructStructured(OpcUa_BadOutOfMemory);
        memcpy(lengths, matrix->dimensionLengths, matrix->dimensionCount * sizeof(unsigned int));
        *dimensionCount = matrix->dimensionCount;
        *dimensionLengths = lengths;
        objects = static_cast<const QxExtensionObject*>(matrix->flatElements);
    }
    if (objects == nullptr) return StatusValueStructStructured(OpcUa_BadInvalidState);
    tagEnumStatusCode status = GoodValueStructStructured();
    for (unsigned int i = 0; i < n; ++i) {
        // The list is added before it is filled, so whatever a failing getFieldValues left in it
        // is reached by the cleanup. A failure at i = 2 frees three lists.
        fields.emplace_back();
        status = objects[i].getFieldValues(description.get(), fields.back(), true);
        if (QxStatusIsBad(status)) {
            for (std::vector<ValueStruct*>& list : fields) FreeValuesValueStructStructured(list);
            fields.clear();
            return status;
        }
    }
    return status;
}

// Fitting depends on the kind held: -2 accepts all three kinds, -3 a scalar or an array, 0 an
// array or a matrix, and -1 only a scalar.
tagEnumStatusCode ValueStruct::checkValueRank(int valueRank) const {
    bool fits = false;
    switch (m_arrayType) {
    case ArrayTypeScalar: fits = valueRank == -3 || valueRank == -2 || valueRank == -1; break;
    case ArrayTypeArray: fits = valueRank == -3 || valueRank == -2 || valueRank == 0 || valueRank == 1; break;
    case ArrayTypeMatrix:
        // A positive rank must equal the number of dimensions: a 2 x 3 x 4 matrix passes 3 but not
        // 2. Testing for > 0 first keeps a negative rank from turning into a huge unsigned number
        // in the cast.
        fits = valueRank == -2 || valueRank == 0 ||
               (valueRank > 0 && m_content.matrix != nullptr &&
                static_cast<unsigned int>(valueRank) == m_content.matrix->dimensionCount);
        break;
    default: return StatusValueStructStructured(OpcUa_BadNotSupported);
    }
    return fits ? GoodValueStructStructured() : StatusValueStructStructured(OpcUa_BadTypeMismatch);
}

// Compares the lengths held with the expected ones; the rules differ by kind, arrays being held to
// a maximum and matrices to exact lengths.
tagEnumStatusCode ValueStruct::checkArrayDimensions(unsigned int dimensionCount,
                                                    const unsigned int* dimensionLengths) const {
    if (dimensionLengths == nullptr && dimensionCount > 0) return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    switch (m_arrayType) {
    case ArrayTypeScalar:
        return dimensionCount == 0 ? GoodValueStructStructured() : StatusValueStructStructured(OpcUa_BadTypeMismatch);
    case ArrayTypeArray:
        // No expected dimensions means no limit for an array.
        if (dimensionCount == 0) return GoodValueStructStructured();
        if (dimensionCount != 1) return StatusValueStructStructured(OpcUa_BadTypeMismatch);
        // A length 0 is any length; a shorter array fits.
        if (dimensionLengths[0] == 0) return GoodValueStructStructured();
        // Both sides are widened to a signed 64-bit type, so a large unsigned limit does not turn
        // negative and a negative length does not turn large. With a limit of 5, length 3 fits and
        // length 6 does not.
        return static_cast<long long>(m_content.arrayLength) <= static_cast<long long>(dimensionLengths[0])
                   ? GoodValueStructStructured()
                   : StatusValueStructStructured(OpcUa_BadTypeMismatch);
    case ArrayTypeMatrix: {
        const ValueStructMatrix* matrix = m_content.matrix;
        // Unlike a scalar or an array, a matrix does not pass with no expected dimensions; that is
        // an error, not a mismatch.
        if (dimensionCount == 0 || dimensionLengths == nullptr || matrix == nullptr)
            return StatusValueStructStructured(OpcUa_BadInternalError);
        if (dimensionCount != matrix->dimensionCount || matrix->dimensionLengths == nullptr)
            return StatusValueStructStructured(OpcUa_BadTypeMismatch);
        // A 0 again leaves the length open, but other lengths must be equal: {0, 3} takes 2 x 3
        // and 7 x 3, while {5, 3} refuses 2 x 3 although it is smaller.
        for (unsigned int i = 0; i < dimensionCount; ++i)
            if (dimensionLengths[i] != 0 && dimensionLengths[i] != matrix->dimensionLengths[i])
                return StatusValueStructStructured(OpcUa_BadTypeMismatch);
        return GoodValueStructStructured();
    }
    default:
        return StatusValueStructStructured(OpcUa_BadInvalidArgument);
    }
}

// Exchanges the members without copying any elements, so it cannot fail and pointers simply change
// sides. A new member of ValueStruct has to be added here as well, or it would stay behind with
// the wrong content.
void ValueStruct::swap(ValueStruct& other) {
    if (&other == this) return;
    const unsigned char kind = m_arrayType;
    const bool nullArray = m_nullArray;
    const unsigned short type = m_dataType;
    // Copying word moves whichever of record, matrix or arrayLength is in use, so no member of
    // m_content may be wider than word.
    const unsigned long long word = m_content.word;
    void* elements = m_pElements;
    m_arrayType = other.m_arrayType;
    m_nullArray = other.m_nullArray;
    m_dataType = other.m_dataType;
    m_content.word = other.m_content.word;
    m_pElements = other.m_pElements;
    other.m_arrayType = kind;
    other.m_nullArray = nullArray;
    other.m_dataType = type;
    other.m_content.word = word;
    other.m_pElements = elements;
}
