/* The deep copy of a value, Variant arrays and matrices, appending to a
 * Variant array, wrapping a scalar into a one-element array, and identity
 * token arrays and matrices.
 *
 * Every builder makes its new content aside before it drops the old one:
 * the source may be this value's own element, or the value may hold its
 * source (a Variant array copied into one of its own elements). */
#include <limits.h>
#include <string.h>

#include "datetimestruct.h"
#include "nalto_log.h"
#include "qx_memory.h"
#include "useridentitytokenstruct.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodValueStructCopy() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusValueStructCopy(OpcUa_StatusCode code) { return QxStatus(code); }

// Held in the content word itself.
bool IsInlineType(unsigned short type) {
    // These types own no memory, so copying the content word is a full copy. DateTime and String
    // are left out, as the first is held as a record and the second as a text.
    return (type >= ValueStruct::DataTypeBoolean && type <= ValueStruct::DataTypeDouble) ||
           type == ValueStruct::DataTypeStatusCode || type == ValueStruct::DataTypeDuration;
}

// The types whose copies take the copy flag (the others ignore it).
bool TakesCopyFlag(unsigned short type) {
    return type == ValueStruct::DataTypeLocalizedText || type == ValueStruct::DataTypeStructure ||
           type == ValueStruct::DataTypeArgument || type == ValueStruct::DataTypeEUInformation ||
           type == ValueStruct::DataTypeEnumValueType;
}

// A data type the copy has a setter for (Variant for arrays and matrices only).
bool IsCopyable(unsigned short type, bool scalar) {
    // Null is answered by the callers before or beside this test. Structure, Duration and UtcTime
    // are accepted by name in addition to what supportsDataType() reports.
    if (type == ValueStruct::DataTypeNull) return false;
    if (type == ValueStruct::DataTypeBaseDataType) return !scalar;
    return ValueStruct::supportsDataType(type) || type == ValueStruct::DataTypeStructure ||
           type == ValueStruct::DataTypeDuration || type == ValueStruct::DataTypeUtcTime;
}

// The copy methods return through here before they clear anything, so after this error the target
// still holds its old content.
tagEnumStatusCode UnknownDataType(unsigned short type) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, "ValueStruct",
                  "Unknown data type: " << static_cast<unsigned int>(type));
    return StatusValueStructCopy(OpcUa_BadInvalidArgument);
}

// The data type of a value of identity tokens of a kind; 0 for an unknown kind.
unsigned short TokenDataType(int kind) {
    switch (kind) {
    case UserIdentityTokenStruct::Anonymous: return ValueStruct::DataTypeAnonymousIdentityToken;
    case UserIdentityTokenStruct::UserName: return ValueStruct::DataTypeUserNameIdentityToken;
    case UserIdentityTokenStruct::Certificate: return ValueStruct::DataTypeX509IdentityToken;
    case UserIdentityTokenStruct::IssuedToken: return ValueStruct::DataTypeIssuedIdentityToken;
    default: return 0;
    }
}

/* The product of the dimension lengths in 64 bits: 0 when one is 0, and
 * INT_MAX + 1 once it passes INT_MAX (the largest element count). */
unsigned long long DimensionProduct(unsigned int dimensionCount, const unsigned int* lengths) {
    // The test after each step keeps the product at or below INT_MAX before the next
    // multiplication, and INT_MAX times any 32-bit length fits in 64 bits. Lengths 2, 3 and 4 give
    // 24; 65536 and 65536 give 4294967296, reported as 2147483648.
    unsigned long long product = 1;
    for (unsigned int i = 0; i < dimensionCount; ++i) {
        product *= lengths[i];
        if (product == 0) return 0;
        if (product > static_cast<unsigned long long>(INT_MAX)) return static_cast<unsigned long long>(INT_MAX) + 1;
    }
    return product;
}

// Both special results of DimensionProduct() fail here, so a product that passes can be cast to
// int and stands for at least one element.
bool IsValidProduct(unsigned long long product) {
    return product > 0 && product <= static_cast<unsigned long long>(INT_MAX);
}

// Clears and frees count values of a block of the installed allocator.
void FreeValuesValueStructCopy(ValueStruct* values, size_t count) {
    // The blocks come from a raw allocator, so no destructor runs and each value has to be cleared
    // by hand. Slots that were never filled may be included, because the blocks are allocated
    // zero-filled and a zero-filled ValueStruct counts as an empty value throughout these methods.
    if (values == nullptr) return;
    for (size_t i = 0; i < count; ++i) values[i].clear();
    QxFreeMemory(values);
}

// Releases the values from index from to the end and nulls their slots, so that a second pass over
// the same vector would skip them.
void ReleaseOwned(std::vector<ValueStruct*>& values, size_t from) {
    for (size_t i = from; i < values.size(); ++i) {
        if (values[i] == nullptr) continue;
        values[i]->clear();
        QxFreeMemory(values[i]);
        values[i] = nullptr;
    }
}

}  // namespace

ValueStruct::ValueStruct(const ValueStruct& other) {
    // The members must be set to the empty state first: set() clears old content, and here that
    // would be uninitialised memory. A constructor cannot return the status, so a caller who needs
    // to know whether the copy worked has to call set() itself.
    init();
    set(other, false);
}

ValueStruct& ValueStruct::operator=(const ValueStruct& other) {
    // The status is dropped here as well, and texts and structures are copied with the copy flag
    // off.
    if (&other != this) set(other, false);
    return *this;
}

// Moves the content without copying elements. The other value must not be this value or live
// inside it, since clear() would destroy it before it is read; the callers pass a local value they
// have just built.
void ValueStruct::takeOver(ValueStruct& other) {
    clear();
    m_arrayType = other.m_arrayType;
    m_nullArray = other.m_nullArray;
    m_dataType = other.m_dataType;
    m_content.word = other.m_content.word;
    m_pElements = other.m_pElements;
    // init() and not clear(): the memory now belongs to this value, and clearing the other one
    // would free it.
    other.init();
}

// ---- copy -----------------------------------------------------------------

tagEnumStatusCode ValueStruct::set(const ValueStruct& source, bool copyFlag) {
    // Copying a value onto itself would clear the source before it is read, so it is answered
    // here.
    if (&source == this) return GoodValueStructCopy();
    switch (source.m_arrayType) {
    case ArrayTypeScalar:
        return copyScalar(source, copyFlag);
    case ArrayTypeArray:
        return copyArray(source, copyFlag);
    case ArrayTypeMatrix:
        return copyMatrix(source);
    default:
        // No such value is ever built; the copy is the empty value.
        clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
}

tagEnumStatusCode ValueStruct::copyScalar(const ValueStruct& source, bool copyFlag) {
    // The type is taken into a local because the source may sit inside this value and disappear
    // with the first clear().
    const unsigned short type = source.m_dataType;
    if (type == DataTypeNull) return clear();
    if (!IsCopyable(type, true)) return UnknownDataType(type);
    if (IsInlineType(type)) {
        // The word is read before clear() for the same reason: when an element of this array is
        // copied onto the array itself, clear() frees that element.
        const unsigned long long word = source.m_content.word;
        clear();
        m_dataType = type;
        m_content.word = word;
        return GoodValueStructCopy();
    }
    if (type == DataTypeString) return setString(source.m_content.text);
    if (source.m_content.record == nullptr) {
        // A record type without record only arises from raw memory; the copy is empty.
        return clear();
    }
    // setDateTime() records the type as DateTime, so the UtcTime label is put back afterwards, and
    // only when the copy succeeded.
    if (type == DataTypeUtcTime) {
        const tagEnumStatusCode status = setDateTime(*static_cast<const DateTimeStruct*>(source.m_content.record));
        if (!QxStatusIsBad(status)) m_dataType = DataTypeUtcTime;
        return status;
    }
    // The flag is passed on only for the types that use it; for the others it is false.
    return setScalarRecord(type, source.m_content.record, TakesCopyFlag(type) && copyFlag);
}

tagEnumStatusCode ValueStruct::copyArray(const ValueStruct& source, bool copyFlag) {
    const unsigned short type = source.m_dataType;
    if (!IsCopyable(type, false)) return UnknownDataType(type);
    // The null mark is carried over separately, because the setters below would produce an
    // ordinary empty array, and encode() would then write count 0 instead of -1.
    if (source.m_nullArray) {
        clear();
        m_arrayType = ArrayTypeArray;
        m_dataType = type;
        m_nullArray = true;
        return GoodValueStructCopy();
    }
    // A length below zero is taken as 0, and with count 0 the setters get a null pointer instead
    // of a block they have no use for.
    const int count = source.m_content.arrayLength > 0 ? source.m_content.arrayLength : 0;
    const void* elements = count > 0 ? source.m_pElements : nullptr;
    switch (type) {
    case DataTypeBaseDataType:
        return setValueArray(static_cast<const ValueStruct*>(elements), count);
    case DataTypeDuration:
        // An array of Duration becomes an array of Double, while an array of UtcTime is relabelled
        // after the copy and keeps its name.
        return setArrayPlain(DataTypeDouble, elements, count, false);
    case DataTypeUtcTime: {
        const tagEnumStatusCode status = setArrayPlain(DataTypeDateTime, elements, count, false);
        if (!QxStatusIsBad(status)) m_dataType = DataTypeUtcTime;
        return status;
    }
    default:
        return setArrayPlain(type, elements, count, TakesCopyFlag(type) && copyFlag);
    }
}

tagEnumStatusCode ValueStruct::copyMatrix(const ValueStruct& source) {
    unsigned short type = source.m_dataType;
    // The matrix record holds the dimension lengths and one flat block of elements. There is no
    // copy flag for matrices: elements are copied with it off.
    const ValueStructMatrix* matrix = source.m_content.matrix;
    // A matrix without elements (one of Null from the stack) keeps its shape.
    const bool shapeOnly = type == DataTypeNull || (matrix != nullptr && matrix->flatElements == nullptr);
    if (!shapeOnly && !IsCopyable(type, false)) return UnknownDataType(type);
    // Unlike arrays, matrices give up both names: a UtcTime matrix comes out as DateTime and a
    // Duration matrix as Double, on every branch below.
    if (type == DataTypeUtcTime) type = DataTypeDateTime;
    if (type == DataTypeDuration) type = DataTypeDouble;
    // Without dimensions there is nothing to multiply or copy, so the result has only the matrix
    // kind and the type.
    if (matrix == nullptr || matrix->dimensionLengths == nullptr || matrix->dimensionCount == 0) {
        clear();
        m_arrayType = ArrayTypeMatrix;
        m_dataType = type;
        return GoodValueStructCopy();
    }
    if (!shapeOnly) {
        if (type == DataTypeBaseDataType)
            return setValueMatrix(static_cast<const ValueStruct*>(matrix->flatElements), matrix->dimensionCount,
                                  matrix->dimensionLengths);
        // The element count is not passed; the setter gets it from the dimension lengths.
        return setMatrix(type, matrix->flatElements, matrix->dimensionCount, matrix->dimensionLengths, false);
    }
    // The zero-filled record leaves flatElements null, which is the mark by which a later copy of
    // this result takes the same shape-only path.
    ValueStructMatrix* shape = static_cast<ValueStructMatrix*>(QxAllocateMemoryInitialized(sizeof(ValueStructMatrix)));
    const size_t bytes = static_cast<size_t>(matrix->dimensionCount) * sizeof(unsigned int);
    unsigned int* lengths = shape != nullptr ? static_cast<unsigned int*>(QxAllocateMemory(bytes)) : nullptr;
    clear();
    if (lengths == nullptr) {
        QxFreeMemory(shape);
        return StatusValueStructCopy(OpcUa_BadOutOfMemory);
    }
    memcpy(lengths, matrix->dimensionLengths, bytes);
    shape->dimensionCount = matrix->dimensionCount;
    shape->dimensionLengths = lengths;
    m_arrayType = ArrayTypeMatrix;
    m_dataType = type;
    m_content.matrix = shape;
    return GoodValueStructCopy();
}

// ---- Variant arrays -------------------------------------------------------

tagEnumStatusCode ValueStruct::setValueArray(const ValueStruct* values, int count) {
    // Null values with count 0 are allowed and give an empty array. Wrong arguments clear the
    // value, where setValueMatrix() and attachToValueArray() leave it as it was.
    if ((values == nullptr && count != 0) || count < 0) {
        clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
    ValueStruct array;
    // The overload with an offset only writes into an existing Variant array, so the local value
    // is first given kind, type and length. Its elements are allocated in that call, on the first
    // write.
    array.m_arrayType = ArrayTypeArray;
    array.m_dataType = DataTypeBaseDataType;
    array.m_content.arrayLength = count;
    const tagEnumStatusCode status = array.setValueArray(values, count, 0);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // The old content goes only now, after all copies are made, so the values passed in may be
    // this value's own elements.
    takeOver(array);
    return status;
}

// Writes count values into slots offset to offset + count - 1 of an array whose length is already
// fixed. A range outside it clears the whole value and does not just refuse the call. The sum is
// taken in 64 bits, as an offset of 2147483647 plus 1 would overflow an int.
tagEnumStatusCode ValueStruct::setValueArray(const ValueStruct* values, int count, int offset) {
    if (offset < 0 || count < 0 || (values == nullptr && count != 0) || m_arrayType != ArrayTypeArray ||
        m_dataType != DataTypeBaseDataType ||
        static_cast<long long>(offset) + count > static_cast<long long>(m_content.arrayLength)) {
        clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
    // Only offset 0 with count 0 can arrive here, and any block still attached is dropped.
    if (m_content.arrayLength <= 0) {
        QxFreeMemory(m_pElements);
        m_pElements = nullptr;
        return GoodValueStructCopy();
    }
    if (count == 0) return GoodValueStructCopy();
    // The first write allocates slots for the full length, not just for count. With length 5,
    // offset 2 and count 2, the slots 0, 1 and 4 stay zero-filled and so are empty values.
    if (m_pElements == nullptr) {
        m_pElements = QxAllocateMemoryInitialized(static_cast<size_t>(m_content.arrayLength) * sizeof(ValueStruct));
        if (m_pElements == nullptr) {
            clear();
            return StatusValueStructCopy(OpcUa_BadOutOfMemory);
        }
    }
    ValueStruct* target = static_cast<ValueStruct*>(m_pElements) + offset;
    for (int i = 0; i < count; ++i) {
        // set() releases what the slot held before, so slots can be written more than once.
        const tagEnumStatusCode status = target[i].set(values[i], false);
        // An error in one element discards the whole array, including elements written by earlier
        // calls.
        if (QxStatusIsBad(status)) {
            clear();
            return status;
        }
    }
    return GoodValueStructCopy();
}

// Turns the flat array into a matrix by moving its element block. The array is empty afterwards,
// whether this works or not. The product of the dimension lengths must equal the array's length;
// that is not tested here, and the callers build the array from that very product.
tagEnumStatusCode ValueStruct::arrayToMatrix(ValueStruct& array, unsigned int dimensionCount,
                                             const unsigned int* dimensionLengths) {
    ValueStructMatrix* matrix = static_cast<ValueStructMatrix*>(QxAllocateMemoryInitialized(sizeof(ValueStructMatrix)));
    const size_t bytes = static_cast<size_t>(dimensionCount) * sizeof(unsigned int);
    unsigned int* lengths = matrix != nullptr ? static_cast<unsigned int*>(QxAllocateMemory(bytes)) : nullptr;
    if (lengths == nullptr) {
        // Nothing is left half built: the elements go with the array.
        QxFreeMemory(matrix);
        array.clear();
        clear();
        return StatusValueStructCopy(OpcUa_BadOutOfMemory);
    }
    // The lengths are copied before clear() below, so they may be the ones of this value's current
    // matrix.
    memcpy(lengths, dimensionLengths, bytes);
    matrix->dimensionCount = dimensionCount;
    matrix->dimensionLengths = lengths;
    matrix->flatElements = array.m_pElements;
    const unsigned short type = array.m_dataType;
    // The element block now belongs to the matrix record, so the array forgets it instead of
    // freeing it.
    array.init();
    clear();
    m_arrayType = ArrayTypeMatrix;
    m_dataType = type;
    m_content.matrix = matrix;
    return GoodValueStructCopy();
}

tagEnumStatusCode ValueStruct::setValueMatrix(const ValueStruct* values, unsigned int dimensionCount,
                                              const unsigned int* dimensionLengths) {
    // Arguments refused here leave the present content in place.
    if (dimensionCount == 0 || dimensionLengths == nullptr) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    const unsigned long long product = DimensionProduct(dimensionCount, dimensionLengths);
    if (!IsValidProduct(product)) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    ValueStruct array;
    // Lengths 2 and 3 make a flat array of 6 values. Building it in a local value lets the source
    // be part of this value, and a failed copy returns with the old content intact.
    const tagEnumStatusCode status = array.setValueArray(values, static_cast<int>(product));
    if (QxStatusIsBad(status)) return status;
    return arrayToMatrix(array, dimensionCount, dimensionLengths);
}

// Appends copies to an existing Variant array. All errors leave the array as it was, because the
// longer block is filled completely before it replaces the old one.
tagEnumStatusCode ValueStruct::attachToValueArray(const ValueStruct* values, int count) {
    if (m_arrayType != ArrayTypeArray || m_dataType != DataTypeBaseDataType) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    if (count <= 0) return GoodValueStructCopy();
    if (values == nullptr) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    // An array whose element block was never allocated counts as holding nothing, so there are no
    // old slots to copy.
    const int held = m_content.arrayLength > 0 && m_pElements != nullptr ? m_content.arrayLength : 0;
    const long long total = static_cast<long long>(held) + count;
    if (total > INT_MAX) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    // The block is allocated at its final size: with 3 values held and 2 added it has 5 slots, the
    // old values go to 0 to 2 and the new ones to 3 and 4.
    ValueStruct* block =
        static_cast<ValueStruct*>(QxAllocateMemoryInitialized(static_cast<size_t>(total) * sizeof(ValueStruct)));
    if (block == nullptr) return StatusValueStructCopy(OpcUa_BadOutOfMemory);
    const ValueStruct* old = static_cast<const ValueStruct*>(m_pElements);
    tagEnumStatusCode status = GoodValueStructCopy();
    // Old elements are copied and not moved, so the old block stays valid until the end; values
    // may therefore point into this same array.
    for (int i = 0; i < held && !QxStatusIsBad(status); ++i) status = block[i].set(old[i], false);
    for (int i = 0; i < count && !QxStatusIsBad(status); ++i) status = block[held + i].set(values[i], false);
    if (QxStatusIsBad(status)) {
        // Covers the whole block, also the slots not reached, which are still zero-filled.
        FreeValuesValueStructCopy(block, static_cast<size_t>(total));
        return status;
    }
    // From here on nothing can fail: the old elements are released and the new block takes their
    // place.
    FreeValuesValueStructCopy(static_cast<ValueStruct*>(m_pElements), static_cast<size_t>(held));
    m_pElements = block;
    m_content.arrayLength = static_cast<int>(total);
    return GoodValueStructCopy();
}

// ---- wrapping -------------------------------------------------------------

tagEnumStatusCode ValueStruct::toArray(ValueStruct& target, bool copyFlag) const {
    // Refused before anything is cleared, so the value survives the mistake.
    if (&target == this) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    if (m_arrayType > ArrayTypeMatrix) {
        target.clear();
        return StatusValueStructCopy(OpcUa_BadNotImplemented);
    }
    const unsigned short type = m_dataType;
    // Arrays, matrices and Null have no single element to wrap. The result is an empty value with
    // a good status, so a caller has to look at the target to tell this from success.
    if (m_arrayType != ArrayTypeScalar || type == DataTypeNull) {
        target.clear();
        return GoodValueStructCopy();
    }
    if (type == DataTypeBaseDataType || !IsCopyable(type, true)) {
        target.clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
    // Built aside: this value may live inside the target.
    ValueStruct array;
    tagEnumStatusCode status;
    // One scalar serves as an array of length 1. Numbers and strings lie in the content field
    // itself, so its address is the first element; for the other types the record pointer already
    // is.
    const void* element = IsInlineType(type) || type == DataTypeString ? static_cast<const void*>(&m_content)
                                                                       : m_content.record;
    if (type == DataTypeDuration) {
        // The Duration is stored as a Double array, the same result copyArray() gives.
        status = array.setArrayPlain(DataTypeDouble, element, 1, false);
    } else if (type == DataTypeUtcTime) {
        status = array.setArrayPlain(DataTypeDateTime, element, 1, false);
        // The elements are DateTime records; only the label is changed, and only after success.
        if (!QxStatusIsBad(status)) array.m_dataType = DataTypeUtcTime;
    } else {
        // EnumValueType records copy their texts shared whatever the flag.
        const bool flag = TakesCopyFlag(type) && type != DataTypeEnumValueType && copyFlag;
        status = array.setArrayPlain(type, element, 1, flag);
    }
    if (QxStatusIsBad(status)) {
        target.clear();
        return status;
    }
    // This may destroy the present object when it lives inside the target, so no member is read
    // after it.
    target.takeOver(array);
    return status;
}

// The vector is a copy, so slots nulled here stay set in the caller's vector. With takeOwnership
// those pointers are dead after the call, whatever it returns. Each must come from the Qx
// allocator, as it is freed with QxFreeMemory(), and must occur once only, or it would be freed
// twice.
tagEnumStatusCode ValueStruct::toArray(std::vector<ValueStruct*> values, bool takeOwnership) {
    const size_t count = values.size();
    if (count == 0) {
        clear();
        // No values means an empty Variant array, not a Null value.
        return setValueArray(nullptr, 0);
    }
    if (count > static_cast<size_t>(INT_MAX)) {
        // Ownership passes to this method even when it refuses the call, so the values are
        // released before the error is returned.
        if (takeOwnership) ReleaseOwned(values, 0);
        clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
    ValueStruct* block = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(count * sizeof(ValueStruct)));
    if (block == nullptr) {
        if (takeOwnership) ReleaseOwned(values, 0);
        clear();
        return StatusValueStructCopy(OpcUa_BadOutOfMemory);
    }
    tagEnumStatusCode status = GoodValueStructCopy();
    for (size_t i = 0; i < count && !QxStatusIsBad(status); ++i) {
        // A null pointer among the values fails the whole call instead of leaving an empty slot.
        status = values[i] != nullptr ? block[i].set(*values[i], false) : StatusValueStructCopy(OpcUa_BadInvalidArgument);
        // Each value goes right after its copy, whatever the copy's status.
        if (takeOwnership && values[i] != nullptr) {
            values[i]->clear();
            QxFreeMemory(values[i]);
            values[i] = nullptr;
        }
        // The loop ends after a failure, so the rest is released here. If index 1 of 4 fails, 0
        // and 1 are already gone and this call takes 2 and 3.
        if (QxStatusIsBad(status) && takeOwnership) ReleaseOwned(values, i + 1);
    }
    if (QxStatusIsBad(status)) {
        FreeValuesValueStructCopy(block, count);
        clear();
        return status;
    }
    // The copies are the elements: no second copy is needed.
    clear();
    // The sources were read before the clear above, so they may have belonged to this value. The
    // block is attached as it is and from now on is freed with the value.
    m_arrayType = ArrayTypeArray;
    m_dataType = DataTypeBaseDataType;
    m_content.arrayLength = static_cast<int>(count);
    m_pElements = block;
    return GoodValueStructCopy();
}

// ---- identity token arrays ------------------------------------------------

tagEnumStatusCode ValueStruct::setUserIdentityToken(const UserIdentityTokenStruct& token) {
    // The kind held in the token chooses the data type, so an unknown kind cannot be stored and
    // leaves an empty value.
    const unsigned short type = TokenDataType(token.getType());
    if (type == 0) {
        clear();
        return StatusValueStructCopy(OpcUa_BadInternalError);
    }
    return setScalarRecord(type, &token, false);
}

tagEnumStatusCode ValueStruct::setUserIdentityTokenArray(const UserIdentityTokenStruct* tokens, int count) {
    if (tokens == nullptr && count != 0) {
        clear();
        return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    }
    // Without a token there is no kind to go by, so an empty array gets the anonymous token type.
    // A negative count with a token pointer ends up here too.
    if (count <= 0) return setArrayPlain(DataTypeAnonymousIdentityToken, nullptr, 0, false);
    // The first token fixes the kind for all. One data type describes the whole array, so a mixed
    // set cannot be represented and clears the value.
    const int kind = tokens[0].getType();
    for (int i = 1; i < count; ++i) {
        if (tokens[i].getType() != kind) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct",
                          "All user identity tokens in the array must have the same type.");
            clear();
            return StatusValueStructCopy(OpcUa_BadInvalidArgument);
        }
    }
    const unsigned short type = TokenDataType(kind);
    if (type == 0) {
        clear();
        return StatusValueStructCopy(OpcUa_BadInternalError);
    }
    return setArrayPlain(type, tokens, count, false);
}

tagEnumStatusCode ValueStruct::setUserIdentityTokenArray(const UserIdentityTokenStruct* tokens, int count,
                                                         int offset) {
    // The array's data type names the kind of its tokens: a token of another kind is refused.
    const int kind = m_dataType == DataTypeAnonymousIdentityToken  ? UserIdentityTokenStruct::Anonymous
                     : m_dataType == DataTypeUserNameIdentityToken ? UserIdentityTokenStruct::UserName
                     : m_dataType == DataTypeX509IdentityToken     ? UserIdentityTokenStruct::Certificate
                     : m_dataType == DataTypeIssuedIdentityToken   ? UserIdentityTokenStruct::IssuedToken
                                                                   : -1;
    // -1 marks a data type that is not one of the four token types. Unlike the overload without an
    // offset, the refusals here do not clear the value.
    if (kind < 0 || m_arrayType != ArrayTypeArray) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    // All tokens are compared before the first is written, so a wrong one in the middle leaves the
    // array unchanged. A null pointer skips the loop and is left for setArrayOffset() to judge.
    for (int i = 0; tokens != nullptr && i < count; ++i)
        if (tokens[i].getType() != kind) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    return setArrayOffset(m_dataType, tokens, count, offset, false);
}

tagEnumStatusCode ValueStruct::setUserIdentityTokenMatrix(const UserIdentityTokenStruct* tokens,
                                                          unsigned int dimensionCount,
                                                          const unsigned int* dimensionLengths) {
    // Follows setValueMatrix(): wrong dimensions are refused with the old content kept.
    if (dimensionCount == 0 || dimensionLengths == nullptr) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    const unsigned long long product = DimensionProduct(dimensionCount, dimensionLengths);
    if (!IsValidProduct(product)) return StatusValueStructCopy(OpcUa_BadInvalidArgument);
    ValueStruct array;
    // Lengths 2 and 3 call for 6 tokens, all of one kind. The product is at least 1, so a null
    // pointer is always refused by this call.
    const tagEnumStatusCode status = array.setUserIdentityTokenArray(tokens, static_cast<int>(product));
    if (QxStatusIsBad(status)) return status;
    // Only a fully built array reaches this step, which moves its tokens into the matrix and
    // replaces the old content.
    return arrayToMatrix(array, dimensionCount, dimensionLengths);
}
