/* Matrices of texts and records, the text ranges of String and ByteString
 * values, and the index range subsets of values. Index ranges come from
 * client reads and writes: every bound is computed in 64 bits and checked
 * before anything is written, so nothing is ever written outside an element. */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "applicationdescriptionstruct.h"
#include "argumentstruct.h"
#include "bytestringstruct.h"
#include "datavaluestruct.h"
#include "datetimestruct.h"
#include "diagnosticsdatatypestructs.h"
#include "enumvaluetypestruct.h"
#include "euinformationstruct.h"
#include "filterstructs.h"
#include "guidstruct.h"
#include "localizedtextstruct.h"
#include "nalto_log.h"
#include "qx_enumerations.h"
#include "qx_enumeration_tables.h"
#include "nodeidstruct.h"
#include "numericrangestruct.h"
#include "qx_memory.h"
#include "qxextensionobject.h"
#include "rangestruct.h"
#include "servicestructs.h"
#include "signaturedatastruct.h"
#include "structhelpers.h"
#include "timezonestruct.h"
#include "valuestruct.h"

namespace {

// Both helpers pass the stack's numeric codes through QxStatus, so every method here returns the
// enumeration type and callers can test it with QxStatusIsBad.
tagEnumStatusCode GoodValueStructRanges() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusValueStructRanges(OpcUa_StatusCode code) { return QxStatus(code); }

// Index arithmetic here widens 32-bit bounds to this type first. A sum such as 4294967295 + 1 then
// stays 4294967296 instead of wrapping to 0 and passing a bounds check.
typedef unsigned long long u64;

/* The flat length of a matrix to be built: BadInvalidArgument for no
 * dimensions, a length 0, or a product beyond the signed 32-bit range. */
tagEnumStatusCode FlatLength(unsigned int dimensionCount, const unsigned int* lengths, int& flat) {
    // The result is set before any check, so a caller that gets a bad status finds 0 and not an
    // uninitialised length.
    flat = 0;
    if (dimensionCount == 0 || lengths == nullptr) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    // The product is tested after each factor, not once at the end. It is at most INT_MAX before a
    // step and a length is below 2^32, so the multiplication cannot overflow 64 bits. Lengths {3,
    // 4} give 12; {65536, 65536} give 4294967296 and are refused.
    u64 product = 1;
    for (unsigned int i = 0; i < dimensionCount; ++i) {
        product *= lengths[i];
        if (product == 0 || product > static_cast<u64>(INT_MAX)) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    }
    flat = static_cast<int>(product);
    return GoodValueStructRanges();
}

}  // namespace

// ---- matrices -----------------------------------------------------------------

tagEnumStatusCode ValueStruct::adoptArrayAsMatrix(ValueStruct& array, tagEnumStatusCode arrayStatus,
                                                  unsigned int dimensionCount, const unsigned int* dimensionLengths) {
    // Turns a filled array value into this value's matrix. The caller has already run FlatLength
    // over the dimensions, so there is at least one length and their product equals the array's
    // element count. Both blocks are allocated before this value is touched, because after clear()
    // nothing may fail any more.
    ValueStructMatrix* matrix = static_cast<ValueStructMatrix*>(QxAllocateMemoryInitialized(sizeof(ValueStructMatrix)));
    unsigned int* lengths = static_cast<unsigned int*>(QxAllocateMemory(dimensionCount * sizeof(unsigned int)));
    // Either allocation may have failed alone, so both pointers are handed back. The elements
    // still belong to array here, and its owner releases them; this value ends up empty.
    if (matrix == nullptr || lengths == nullptr) {
        QxFreeMemory(matrix);
        QxFreeMemory(lengths);
        clear();
        return StatusValueStructRanges(OpcUa_BadOutOfMemory);
    }
    // The lengths are copied before clear(), since the caller may have passed a pointer into the
    // matrix that this value holds and is about to release.
    memcpy(lengths, dimensionLengths, dimensionCount * sizeof(unsigned int));
    clear();
    matrix->dimensionCount = dimensionCount;
    // Ownership of the lengths block passes to the matrix here; it must not be freed on this path.
    matrix->dimensionLengths = lengths;
    // The array gives its elements up: nothing is copied twice, nothing freed.
    matrix->flatElements = array.m_pElements;
    m_arrayType = ArrayTypeMatrix;
    // The type id comes from the array setter that ran before. This is how matrices with the same
    // element struct, such as ByteString and XmlElement, end up with different ids.
    m_dataType = array.m_dataType;
    m_content.matrix = matrix;
    // The matrix owns the elements from here on, so array has to forget its pointer before its
    // destructor runs. Otherwise the same block would have two owners.
    array.init();
    // The status of the array setter is passed on instead of a plain Good, so a status that is not
    // bad but carries information reaches the caller.
    return arrayStatus;
}

// Shared body of the matrix setters. It checks the dimensions, builds a flat array in a local
// value and lets adoptArrayAsMatrix take its elements over. A bad dimension, null elements or a
// failing array setter return before this value is changed. ArrayCall is expanded inside the body,
// so it may use the local name flat and the parameters of the surrounding method; renaming any of
// them breaks the expansions.
#define VALUESTRUCT_MATRIX_BODY(ArrayCall)                                                  \
    int flat = 0;                                                                           \
    tagEnumStatusCode status = FlatLength(dimensionCount, dimensionLengths, flat);          \
    if (QxStatusIsBad(status)) return status;                                               \
    if (elements == nullptr) return StatusValueStructRanges(OpcUa_BadInvalidArgument);                       \
    ValueStruct array;                                                                      \
    status = array.ArrayCall;                                                               \
    if (QxStatusIsBad(status)) return status;                                               \
    return adoptArrayAsMatrix(array, status, dimensionCount, dimensionLengths);

// Name is pasted into both the matrix setter and the array setter it calls, so each row below
// needs a matching array setter that takes the elements and an int count.
#define VALUESTRUCT_MATRIX_SETTER(Name, Element)                                                                \
    tagEnumStatusCode ValueStruct::set##Name##Matrix(const Element* elements, unsigned int dimensionCount,    \
                                                     const unsigned int* dimensionLengths) {                 \
        VALUESTRUCT_MATRIX_BODY(set##Name##Array(elements, flat))                                            \
    }
// The same for element types whose array setter takes one more bool. The flag is handed through
// unchanged and not interpreted here.
#define VALUESTRUCT_FLAGGED_MATRIX_SETTER(Name, Element)                                                        \
    tagEnumStatusCode ValueStruct::set##Name##Matrix(const Element* elements, unsigned int dimensionCount,    \
                                                     const unsigned int* dimensionLengths, bool flag) {      \
        VALUESTRUCT_MATRIX_BODY(set##Name##Array(elements, flat, flag))                                      \
    }
// One row for each element type. ByteString and XmlElement share a struct and differ just in the
// array setter called, so the first column, not the second, decides the type id of the matrix.
VALUESTRUCT_MATRIX_SETTER(DateTime, DateTimeStruct)
VALUESTRUCT_MATRIX_SETTER(Guid, GuidStruct)
VALUESTRUCT_MATRIX_SETTER(ByteString, ByteStringStruct)
VALUESTRUCT_MATRIX_SETTER(XmlElement, ByteStringStruct)
VALUESTRUCT_MATRIX_SETTER(NodeId, NodeIdStruct)
VALUESTRUCT_MATRIX_SETTER(ExpandedNodeId, ExpandedNodeIdStruct)
VALUESTRUCT_MATRIX_SETTER(QualifiedName, QualifiedNameStruct)
VALUESTRUCT_FLAGGED_MATRIX_SETTER(LocalizedText, LocalizedTextStruct)
VALUESTRUCT_FLAGGED_MATRIX_SETTER(ExtensionObject, QxExtensionObject)
VALUESTRUCT_MATRIX_SETTER(DataValue, DataValueStruct)
VALUESTRUCT_FLAGGED_MATRIX_SETTER(Argument, ArgumentStruct)
VALUESTRUCT_MATRIX_SETTER(ReferenceDescription, ReferenceDescriptionStruct)
VALUESTRUCT_MATRIX_SETTER(EventFilter, EventFilterStruct)
VALUESTRUCT_MATRIX_SETTER(ModelChangeStructureDataType, ModelChangeStructureDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(Range, RangeStruct)
VALUESTRUCT_FLAGGED_MATRIX_SETTER(EUInformation, EUInformationStruct)
VALUESTRUCT_MATRIX_SETTER(SemanticChangeStructureDataType, SemanticChangeStructureDataTypeStruct)
VALUESTRUCT_FLAGGED_MATRIX_SETTER(EnumValueType, EnumValueTypeStruct)
VALUESTRUCT_MATRIX_SETTER(TimeZone, TimeZoneStruct)
VALUESTRUCT_MATRIX_SETTER(ApplicationDescription, ApplicationDescriptionStruct)
VALUESTRUCT_MATRIX_SETTER(BuildInfo, BuildInfoStruct)
VALUESTRUCT_MATRIX_SETTER(SignedSoftwareCertificate, SignedSoftwareCertificateStruct)
VALUESTRUCT_MATRIX_SETTER(ServerDiagnosticsSummaryDataType, ServerDiagnosticsSummaryDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(ServerStatusDataType, ServerStatusDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(SessionDiagnosticsDataType, SessionDiagnosticsDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(SessionSecurityDiagnosticsDataType, SessionSecurityDiagnosticsDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(ServiceCounterDataType, ServiceCounterDataTypeStruct)
VALUESTRUCT_MATRIX_SETTER(SubscriptionDiagnosticsDataType, SubscriptionDiagnosticsDataTypeStruct)
#undef VALUESTRUCT_MATRIX_SETTER
#undef VALUESTRUCT_FLAGGED_MATRIX_SETTER

tagEnumStatusCode ValueStruct::setStringMatrix(const char* const* elements, unsigned int dimensionCount,
                                               const unsigned int* dimensionLengths) {
    // Texts arrive as an array of pointers, so the signature is written out by hand; the checks
    // and the hand-over are the same as in the rows above.
    VALUESTRUCT_MATRIX_BODY(setStringArray(elements, flat))
}
#undef VALUESTRUCT_MATRIX_BODY

// ---- text ranges ------------------------------------------------------------------

namespace {

// The texts (String) or byte strings (ByteString) of an array value; null when the value is none.
template <typename Element>
const Element* ArrayOfValueStructRanges(const ValueStruct& value, unsigned short dataType, u64& count) {
    // The count is zeroed before the type test, so it is valid for the caller even when null is
    // returned. Null can mean a wrong type or an array without elements; callers test the types
    // themselves to tell the two apart.
    count = 0;
    if (value.getArrayType() != ValueStruct::ArrayTypeArray || value.getDataType() != dataType) return nullptr;
    // The stored length is signed. A negative one counts as empty here, because a direct cast to
    // 64 bits would turn -1 into a huge count.
    count = value.getArrayLength() > 0 ? static_cast<u64>(value.getArrayLength()) : 0;
    return static_cast<const Element*>(value.getElements());
}

// A null text counts as length 0, so range checks treat it like an empty one and do not
// dereference it.
u64 TextLength(const char* text) { return text != nullptr ? strlen(text) : 0; }

/* Pair 0 over an array of count elements: the selected [first, last], high
 * clipped to the last element. False when nothing is selected. */
bool SelectElements(const ValueStruct::IndexPairs& ranges, u64 count, u64& first, u64& last) {
    // The caller must have made sure that there is a first pair. With 5 elements, 3:9 gives first
    // 3 and last 4, while 5:6 starts behind the end and selects nothing. The count is tested
    // before count - 1 is formed, which would wrap for an empty array.
    first = ranges[0].first;
    last = ranges[0].second;
    if (count == 0 || first >= count) return false;
    if (last >= count) last = count - 1;
    // Catches a reversed pair such as 3:1, which passes the tests above because both of its bounds
    // lie inside the array.
    return last >= first;
}

}  // namespace

// Reads a two-pair range: pair 0 picks elements, pair 1 picks characters within each picked text.
// With {"abcdef", "xy"} and 0:1,2:4 the result is {"cde", ""}. Ends beyond the data are clipped,
// as is usual for reads; the replace methods below demand an exact fit instead.
tagEnumStatusCode ValueStruct::copyStringArrayRange(const ValueStruct& source, const IndexPairs& ranges) {
    if (ranges.size() != 2) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    u64 count = 0, first = 0, last = 0;
    const char* const* texts = ArrayOfValueStructRanges<char*>(source, DataTypeString, count);
    // The lookup above gives null for a wrong type and for missing elements alike. This test comes
    // first so that a wrong type is reported as a mismatch and not as missing data.
    if (source.getArrayType() != ArrayTypeArray || source.getDataType() != DataTypeString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    if (texts == nullptr || !SelectElements(ranges, count, first, last)) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    const u64 start = ranges[1].first, end = ranges[1].second;  // end inclusive
    if (end < start) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // At least one selected text must reach beyond start; otherwise the whole range has no data.
    // The loop ends at the first such text. A text of length 2 does not reach start 2, since its
    // last index is 1.
    bool any = false;
    for (u64 i = first; i <= last && !any; ++i) any = TextLength(texts[i]) > start;
    if (!any) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);

    const u64 n = last - first + 1;
    std::vector<std::string> pieces;
    pieces.reserve(static_cast<size_t>(n));
    for (u64 i = first; i <= last; ++i) {
        const u64 length = TextLength(texts[i]);
        // This test also protects the next step: past it the length is at least 1, so length - 1
        // cannot wrap, and a null text, counted as length 0, is not dereferenced. The empty entry
        // keeps the result aligned with the selected elements.
        if (length <= start) {
            pieces.emplace_back();  // an empty text, never a null one
            continue;
        }
        // Both bounds are inclusive, hence the + 1 in the piece length. For "abcdef" with 2:9,
        // stop is 5 and the piece has 5 - 2 + 1 = 4 characters.
        const u64 stop = end < length - 1 ? end : length - 1;
        pieces.emplace_back(texts[i] + start, static_cast<size_t>(stop - start + 1));
    }
    // The result is completed in a local value and swapped in last. Source may therefore be this
    // very value, and after a failure this value still holds what it held before.
    ValueStruct result;
    const tagEnumStatusCode status = result.setStringArray(pieces);
    if (QxStatusIsBad(status)) return StatusValueStructRanges(OpcUa_BadOutOfMemory);
    swap(result);
    return GoodValueStructRanges();
}

// The byte string counterpart of copyStringArrayRange, with the same selection and clipping rules.
// The difference is in the temporary pieces, which live in a raw block and have to be released by
// hand.
tagEnumStatusCode ValueStruct::copyByteStringArrayRange(const ValueStruct& source, const IndexPairs& ranges) {
    if (ranges.size() != 2) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    if (source.getArrayType() != ArrayTypeArray || source.getDataType() != DataTypeByteString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    u64 count = 0, first = 0, last = 0;
    const ByteStringStruct* strings = ArrayOfValueStructRanges<ByteStringStruct>(source, DataTypeByteString, count);
    if (strings == nullptr || !SelectElements(ranges, count, first, last)) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    const u64 start = ranges[1].first, end = ranges[1].second;
    if (end < start) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    bool any = false;
    // Missing data counts as length 0, whatever length the element reports, both here and in the
    // copy loop below.
    for (u64 i = first; i <= last && !any; ++i) any = strings[i].getData() != nullptr && strings[i].getLength() > start;
    if (!any) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);

    const u64 n = last - first + 1;
    // The memory must be zeroed: elements that are too short are skipped below without init(), and
    // elements after a failure are not reached, yet clear() later runs over the whole block.
    ByteStringStruct* pieces = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(n * sizeof(ByteStringStruct)));
    if (pieces == nullptr) return StatusValueStructRanges(OpcUa_BadOutOfMemory);
    tagEnumStatusCode status = GoodValueStructRanges();
    // Stops at the first failing init(). The status is kept, so the result is not built from
    // incomplete pieces and control still reaches the cleanup.
    for (u64 i = 0; i < n && !QxStatusIsBad(status); ++i) {
        const ByteStringStruct& element = strings[first + i];
        const u64 length = element.getData() != nullptr ? element.getLength() : 0;
        // Keeps an element that ends before start as an empty entry, so positions in the result
        // match the selected elements. It also ensures that length - 1 below cannot wrap.
        if (length <= start) continue;  // an empty byte string
        const u64 stop = end < length - 1 ? end : length - 1;
        status = pieces[i].init(static_cast<unsigned int>(stop - start + 1), element.getData() + start);
    }
    ValueStruct result;
    if (!QxStatusIsBad(status)) status = result.setByteStringArray(pieces, static_cast<int>(n));
    // No destructors run for this raw block, so each piece gives up its bytes before the block is
    // freed. This happens before the status is tested, so the failure path releases them too.
    for (u64 i = 0; i < n; ++i) pieces[i].clear();
    QxFreeMemory(pieces);
    if (QxStatusIsBad(status)) return StatusValueStructRanges(OpcUa_BadOutOfMemory);
    swap(result);
    return GoodValueStructRanges();
}

namespace {

/* The checks of an array replacement: pair 0 selects exactly the source's
 * elements inside the target, pair 1 a width inside every selected target
 * element. Fills first, n, offset and width. */
tagEnumStatusCode CheckArrayReplace(const ValueStruct::IndexPairs& ranges, u64 sourceCount, u64 targetCount,
                                    u64& first, u64& n, u64& offset, u64& width) {
    // Must come first, since both pairs are read below without a further size check.
    if (ranges.size() != 2) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    const u64 low = ranges[0].first, high = ranges[0].second;
    if (high < low || ranges[1].second < ranges[1].first) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    first = low;
    // Bounds are inclusive: 1:2,3:5 gives first 1, n 2, offset 3 and width 3. The source must then
    // have exactly 2 elements and the target at least 3. A write is not clipped, so an end beyond
    // the target is refused.
    n = high + 1 - low;
    if (n != sourceCount || targetCount < high + 1) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    offset = ranges[1].first;
    width = static_cast<u64>(ranges[1].second) + 1 - offset;
    return GoodValueStructRanges();
}

}  // namespace

// Overwrites characters inside existing texts; no text changes its length and no element is added.
// With 1:1,3:5, writing {"XYZ"} over an element "abcdefgh" leaves "abcXYZgh". Each source text
// must be as long as the width, and each target text must reach to the end of the range.
tagEnumStatusCode ValueStruct::replaceStringArrayRange(const ValueStruct& source, const IndexPairs& ranges) {
    u64 sourceCount = 0, targetCount = 0;
    const char* const* from = ArrayOfValueStructRanges<char*>(source, DataTypeString, sourceCount);
    // The template yields constant pointers to writable characters here: the texts may be changed
    // in place, but the array's pointers may not be replaced.
    char* const* to = ArrayOfValueStructRanges<char*>(*this, DataTypeString, targetCount);
    if (source.getArrayType() != ArrayTypeArray || source.getDataType() != DataTypeString ||
        m_arrayType != ArrayTypeArray || m_dataType != DataTypeString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    u64 first = 0, n = 0, offset = 0, width = 0;
    tagEnumStatusCode status = CheckArrayReplace(ranges, sourceCount, targetCount, first, n, offset, width);
    if (QxStatusIsBad(status) || n == 0) return status;
    if (from == nullptr || to == nullptr) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // Every pair is checked before anything is written.
    for (u64 i = 0; i < n; ++i) {
        const char* s = from[i];
        const char* t = to[first + i];
        // Null is tested before strlen, which must not be given a null pointer. Because the source
        // is exactly width long and the target covers offset + width, the copy leaves the target's
        // terminating null in place.
        if (s == nullptr || t == nullptr || strlen(s) != width || strlen(t) < offset + width)
            return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    }
    // memmove: a value written into itself writes each text onto itself.
    for (u64 i = 0; i < n; ++i) memmove(to[first + i] + offset, from[i], static_cast<size_t>(width));
    return GoodValueStructRanges();
}

// Works like replaceStringArrayRange, but lengths come from the byte strings themselves, so zero
// bytes inside the data are ordinary content.
tagEnumStatusCode ValueStruct::replaceByteStringArrayRange(const ValueStruct& source, const IndexPairs& ranges) {
    u64 sourceCount = 0, targetCount = 0;
    const ByteStringStruct* from = ArrayOfValueStructRanges<ByteStringStruct>(source, DataTypeByteString, sourceCount);
    const ByteStringStruct* to = ArrayOfValueStructRanges<ByteStringStruct>(*this, DataTypeByteString, targetCount);
    if (source.getArrayType() != ArrayTypeArray || source.getDataType() != DataTypeByteString ||
        m_arrayType != ArrayTypeArray || m_dataType != DataTypeByteString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    u64 first = 0, n = 0, offset = 0, width = 0;
    tagEnumStatusCode status = CheckArrayReplace(ranges, sourceCount, targetCount, first, n, offset, width);
    if (QxStatusIsBad(status) || n == 0) return status;
    if (from == nullptr || to == nullptr) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // This pass just compares lengths. It runs over every selected element before the write loop
    // starts, so a mismatch in the last element leaves the earlier ones unchanged too.
    for (u64 i = 0; i < n; ++i) {
        const ByteStringStruct& s = from[i];
        const ByteStringStruct& t = to[first + i];
        const u64 sourceLength = s.getData() != nullptr ? s.getLength() : 0;
        const u64 targetLength = t.getData() != nullptr ? t.getLength() : 0;
        if (sourceLength != width || targetLength < offset + width) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    }
    // Write access is fetched after the checks; until then the target is read through the constant
    // view.
    ByteStringStruct* writable = static_cast<ByteStringStruct*>(elements());
    for (u64 i = 0; i < n && width > 0; ++i)
        memmove(writable[first + i].getData() + offset, from[i].getData(), static_cast<size_t>(width));
    return GoodValueStructRanges();
}

// Overwrites count characters of a scalar text in place, from start on. The length of the text
// stays the same, and the source must have exactly count characters.
tagEnumStatusCode ValueStruct::replaceStringRange(const ValueStruct& source, unsigned int start, unsigned int count) {
    if (source.m_arrayType != ArrayTypeScalar || source.m_dataType != DataTypeString || m_arrayType != ArrayTypeScalar ||
        m_dataType != DataTypeString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    const char* from = source.m_content.text;
    char* to = m_content.text;
    // The sum is formed in 64 bits: start 4294967295 with count 2 gives 4294967297, which no
    // shorter text satisfies, while 32 bits would wrap to 1 and let the write through.
    if (from == nullptr || to == nullptr || strlen(from) != count ||
        static_cast<u64>(strlen(to)) < static_cast<u64>(start) + count)
        return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // Source may be this value; its whole text then fits at start 0 and is moved onto itself,
    // which memmove permits. The terminating null is not copied.
    memmove(to + start, from, count);
    return GoodValueStructRanges();
}

tagEnumStatusCode ValueStruct::replaceByteStringRange(const ValueStruct& source, unsigned int start,
                                                      unsigned int count) {
    if (source.m_arrayType != ArrayTypeScalar || source.m_dataType != DataTypeByteString ||
        m_arrayType != ArrayTypeScalar || m_dataType != DataTypeByteString)
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    const ByteStringStruct* from = static_cast<const ByteStringStruct*>(source.m_content.record);
    ByteStringStruct* to = static_cast<ByteStringStruct*>(m_content.record);
    // A record that is absent is refused, while a record with null data counts as an empty byte
    // string below.
    if (from == nullptr || to == nullptr) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    const u64 fromLength = from->getData() != nullptr ? from->getLength() : 0;
    const u64 toLength = to->getData() != nullptr ? to->getLength() : 0;
    if (fromLength != count || toLength < static_cast<u64>(start) + count) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // Empty byte strings may have null data, and memmove must not be given null pointers even for
    // zero bytes.
    if (count > 0) memmove(to->getData() + start, from->getData(), count);
    return GoodValueStructRanges();
}

// ---- subsets ----------------------------------------------------------------------

namespace {

// Each row holds a type id, the stored element type and the name part of the array setter. The
// switches in CopyArrayPart and WriteArrayPart both expand this list, so a new row serves reading
// and writing at once. The element is pasted as text after const: the String row's char* const
// becomes const char* const*, the form in which setStringArray takes texts.
#define SUBSET_PLAIN_TYPES(X)                                                                     \
    X(DataTypeBoolean, bool, Boolean)                                                             \
    X(DataTypeSByte, signed char, Int8)                                                           \
    X(DataTypeByte, unsigned char, UInt8)                                                         \
    X(DataTypeInt16, short, Int16)                                                                \
    X(DataTypeUInt16, unsigned short, UInt16)                                                     \
    X(DataTypeInt32, int, Int32)                                                                  \
    X(DataTypeUInt32, unsigned int, UInt32)                                                       \
    X(DataTypeInt64, long long, Int64)                                                            \
    X(DataTypeUInt64, unsigned long long, UInt64)                                                 \
    X(DataTypeFloat, float, Float)                                                                \
    X(DataTypeDouble, double, Double)                                                             \
    X(DataTypeStatusCode, tagEnumStatusCode, StatusCode)                                          \
    X(DataTypeString, char* const, String)                                                        \
    X(DataTypeDateTime, DateTimeStruct, DateTime)                                                 \
    X(DataTypeGuid, GuidStruct, Guid)                                                             \
    X(DataTypeByteString, ByteStringStruct, ByteString)                                           \
    X(DataTypeXmlElement, ByteStringStruct, XmlElement)                                           \
    X(DataTypeNodeId, NodeIdStruct, NodeId)                                                       \
    X(DataTypeExpandedNodeId, ExpandedNodeIdStruct, ExpandedNodeId)                               \
    X(DataTypeQualifiedName, QualifiedNameStruct, QualifiedName)                                  \
    X(DataTypeDataValue, DataValueStruct, DataValue)                                              \
    X(DataTypeRange, RangeStruct, Range)                                                          \
    X(DataTypeEventFilter, EventFilterStruct, EventFilter)                                        \
    X(DataTypeReferenceDescription, ReferenceDescriptionStruct, ReferenceDescription)             \
    X(DataTypeModelChangeStructureDataType, ModelChangeStructureDataTypeStruct,                   \
      ModelChangeStructureDataType)                                                               \
    X(DataTypeSemanticChangeStructureDataType, SemanticChangeStructureDataTypeStruct,             \
      SemanticChangeStructureDataType)                                                            \
    X(DataTypeTimeZoneDataType, TimeZoneStruct, TimeZone) \
    X(DataTypeApplicationDescription, ApplicationDescriptionStruct, ApplicationDescription) \
    X(DataTypeBuildInfo, BuildInfoStruct, BuildInfo) \
    X(DataTypeSignedSoftwareCertificate, SignedSoftwareCertificateStruct, SignedSoftwareCertificate) \
    X(DataTypeServerDiagnosticsSummaryDataType, ServerDiagnosticsSummaryDataTypeStruct, ServerDiagnosticsSummaryDataType) \
    X(DataTypeServerStatusDataType, ServerStatusDataTypeStruct, ServerStatusDataType) \
    X(DataTypeSessionDiagnosticsDataType, SessionDiagnosticsDataTypeStruct, SessionDiagnosticsDataType) \
    X(DataTypeSessionSecurityDiagnosticsDataType, SessionSecurityDiagnosticsDataTypeStruct, SessionSecurityDiagnosticsDataType) \
    X(DataTypeServiceCounterDataType, ServiceCounterDataTypeStruct, ServiceCounterDataType) \
    X(DataTypeSubscriptionDiagnosticsDataType, SubscriptionDiagnosticsDataTypeStruct, SubscriptionDiagnosticsDataType)
// The element types whose array setters take an additional bool. They need their own list because
// the expansion has one argument more; an id may appear in just one of the two lists, or the
// switches get duplicate cases.
#define SUBSET_FLAGGED_TYPES(X)                              \
    X(DataTypeLocalizedText, LocalizedTextStruct, LocalizedText) \
    X(DataTypeEUInformation, EUInformationStruct, EUInformation) \
    X(DataTypeArgument, ArgumentStruct, Argument)                \
    X(DataTypeEnumValueType, EnumValueTypeStruct, EnumValueType) \
    X(DataTypeStructure, QxExtensionObject, ExtensionObject)

// The storage type of the two ids that share another's.
unsigned short StorageType(unsigned short dataType) {
    // A Duration is held as a double and a UtcTime as a DateTimeStruct. Neither has a row in the
    // lists above, so without this mapping a switch over the type would end in its default branch.
    // Other ids come back unchanged, which makes a comparison of id and storage type a test for
    // these two.
    if (dataType == ValueStruct::DataTypeDuration) return ValueStruct::DataTypeDouble;
    if (dataType == ValueStruct::DataTypeUtcTime) return ValueStruct::DataTypeDateTime;
    return dataType;
}

// target becomes an array of count copies of source's elements from first on.
tagEnumStatusCode CopyArrayPart(ValueStruct& target, const ValueStruct& source, size_t first, int count) {
    // The caller has already cut first and count to the source's length; nothing is checked again
    // here.
    const void* elements = source.getElements();
    const unsigned short dataType = source.getDataType();
    // The default branch leaves this status as it is, so a type without a row is reported as not
    // supported.
    tagEnumStatusCode status = StatusValueStructRanges(OpcUa_BadNotSupported);
    switch (StorageType(dataType)) {
// The cast comes before the addition, so first counts elements of the real type and not bytes.
#define PLAIN(Id, Element, Name)                                                                  \
    case ValueStruct::Id:                                                                         \
        status = target.set##Name##Array(static_cast<const Element*>(elements) + first, count);   \
        break;
#define FLAGGED(Id, Element, Name)                                                                       \
    case ValueStruct::Id:                                                                                \
        status = target.set##Name##Array(static_cast<const Element*>(elements) + first, count, false);   \
        break;
        SUBSET_PLAIN_TYPES(PLAIN)
        SUBSET_FLAGGED_TYPES(FLAGGED)
#undef PLAIN
#undef FLAGGED
    case ValueStruct::DataTypeBaseDataType:
        // Arrays whose elements are values themselves have no row in the lists and go through
        // their own setter.
        status = target.setValueArray(static_cast<const ValueStruct*>(elements) + first, count);
        break;
    default:
        break;
    }
    // The setter has labelled the copy with the storage type. A UtcTime source, copied through the
    // DateTime setter, gets its own id back here.
    if (!QxStatusIsBad(status) && dataType != StorageType(dataType)) status = target.setDataTypeOfSameStorage(dataType);
    return status;
}

// count of source's elements over target's positions offset on (the offset form of the array setters).
tagEnumStatusCode WriteArrayPart(ValueStruct& target, const ValueStruct& source, int count, int offset) {
    // Takes the source from its first element and writes at offset in the target.
    // replaceArraySubset has checked that the target is long enough and has set its type id to the
    // storage type for the duration of the call.
    const void* elements = source.getElements();
    switch (StorageType(source.getDataType())) {
#define PLAIN(Id, Element, Name) \
    case ValueStruct::Id: return target.set##Name##Array(static_cast<const Element*>(elements), count, offset);
#define FLAGGED(Id, Element, Name) \
    case ValueStruct::Id: return target.set##Name##Array(static_cast<const Element*>(elements), count, offset, false);
        SUBSET_PLAIN_TYPES(PLAIN)
        SUBSET_FLAGGED_TYPES(FLAGGED)
#undef PLAIN
#undef FLAGGED
    default:
        // Arrays of DataTypeBaseDataType have no row and would end here; replaceArraySubset
        // handles them before it calls this function.
        return StatusValueStructRanges(OpcUa_BadNotSupported);
    }
}

void LogRange(const char* text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct", text);
}

void LogBadRange(const NumericRangeStruct* range) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ValueStruct",
                  "Failed to parse index range string" << QxGetEnumStatusCodeString(range->getParseStatus()));
}

const char* const kStringRange = "Index range is invalid for string type.";
const char* const kArrayRange = "Index range is invalid for array type.";
const char* const kElementTypeRange =
    "Index range is invalid for array with element type different than string or bytestring.";
const char* const kNoSource = "Invalid data source for index range.";
const char* const kWrittenLength = "Index range selects another number of elements than the value written.";

// Joins the log entry and the status so that a refused range can be answered in one return
// statement.
tagEnumStatusCode NoData(const char* record) {
    LogRange(record);
    return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
}

// The bytes of a String or ByteString scalar, null for an empty one.
const unsigned char* ScalarBytes(const ValueStruct& value, u64& length) {
    // The value must be a scalar of one of the two types: anything that is not a String is taken
    // for a byte string record. Callers go by length, which is 0 for a null text, an absent record
    // or null data.
    length = 0;
    if (value.getDataType() == ValueStruct::DataTypeString) {
        const char* text = value.getString();
        length = TextLength(text);
        return reinterpret_cast<const unsigned char*>(text);
    }
    const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    if (bytes == nullptr || bytes->getData() == nullptr) return nullptr;
    length = bytes->getLength();
    return bytes->getData();
}

/* The number of elements (or characters, bytes) that written offers to a
 * one-dimension range, or -1 when it has no such count (the type checks
 * that follow judge it then). */
long long WrittenLength(const ValueStruct& written) {
    // An array of 4 offers 4, a text "abc" offers 3, and a scalar Int32 or a matrix offers -1. An
    // array comes first, so an array of texts is counted by its elements and not by characters.
    if (written.getArrayType() == ValueStruct::ArrayTypeArray) return written.getArrayLength();
    if (written.getArrayType() != ValueStruct::ArrayTypeScalar) return -1;
    if (written.getDataType() == ValueStruct::DataTypeString) return static_cast<long long>(TextLength(written.getString()));
    if (written.getDataType() == ValueStruct::DataTypeByteString) {
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(written.getScalarRecord());
        return bytes != nullptr && bytes->getData() != nullptr ? bytes->getLength() : 0;
    }
    return -1;
}

}  // namespace

tagEnumStatusCode ValueStruct::getSubset(ValueStruct* target, const NumericRangeStruct* range) const {
    if (target == nullptr || range == nullptr) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    // A range that could not be parsed has no usable pairs, so its own parse status goes back to
    // the caller and the target stays as it was.
    if (range->getParseStatus() != QxStatus(OpcUa_Good)) {
        LogBadRange(range);
        return range->getParseStatus();
    }
    return getSubset(target, range->getRanges());
}

tagEnumStatusCode ValueStruct::getSubset(ValueStruct& target, const NumericRangeStruct* range) const {
    return getSubset(&target, range);
}

// Chooses the reading by shape. An array takes one pair over its elements or, for String and
// ByteString, a second pair within them; a scalar text or byte string takes one pair over its
// characters or bytes; a matrix is not supported. Ranges that reach past the end are clipped, and
// one that starts past it has no data.
tagEnumStatusCode ValueStruct::getSubset(ValueStruct* target, const IndexPairs& ranges) const {
    if (target == nullptr) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    if (m_arrayType == ArrayTypeMatrix) return StatusValueStructRanges(OpcUa_BadNotSupported);
    if (m_arrayType == ArrayTypeArray) {
        if (ranges.size() == 2) {
            if (m_dataType == DataTypeString) return target->copyStringArrayRange(*this, ranges);
            if (m_dataType == DataTypeByteString) return target->copyByteStringArrayRange(*this, ranges);
            return NoData(kElementTypeRange);
        }
        if (ranges.size() != 1) return NoData(kArrayRange);
        // 64 bits: 0:4294967295 selects 2^32 positions, not none.
        const u64 low = ranges[0].first, high = ranges[0].second;
        if (high < low) return NoData(kArrayRange);
        const u64 count = m_content.arrayLength > 0 ? static_cast<u64>(m_content.arrayLength) : 0;
        // Also covers an empty array, so count - 1 in the next step cannot wrap.
        if (low >= count) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
        // With 10 elements, 7:20 gives last 9 and a run of 9 - 7 + 1 = 3 elements.
        const u64 last = high < count - 1 ? high : count - 1;
        // Target may be this value, and copyArraySubset clears its own object on failure. Working
        // on a local value keeps the target unchanged unless the copy succeeds.
        ValueStruct result;
        const tagEnumStatusCode status = result.copyArraySubset(*this, static_cast<unsigned int>(low),
                                                                static_cast<unsigned int>(last - low + 1));
        if (QxStatusIsBad(status)) return status;
        target->swap(result);
        return status;
    }
    const bool text = m_dataType == DataTypeString || m_dataType == DataTypeByteString;
    if (m_arrayType != ArrayTypeScalar || !text) return NoData(kNoSource);
    u64 length = 0;
    const unsigned char* bytes = ScalarBytes(*this, length);
    // The last test also refuses empty values, because any start is at least 0. After it, length
    // is at least 1, so length - 1 cannot wrap and bytes is not null.
    if (ranges.size() != 1 || ranges[0].second < ranges[0].first || ranges[0].first >= length) return NoData(kStringRange);
    const u64 low = ranges[0].first;
    // For "abcdef" and 2:9, low is 2, stop is 5 and n is 4, which gives "cdef".
    const u64 stop = ranges[0].second < length - 1 ? ranges[0].second : length - 1;
    const size_t n = static_cast<size_t>(stop - low + 1);
    ValueStruct result;
    tagEnumStatusCode status;
    if (m_dataType == DataTypeString) {
        // setString takes a text without a length, so the piece needs a terminating null of its
        // own; the source continues after the selected part. Byte strings carry their length and
        // can be passed directly.
        const std::string piece(reinterpret_cast<const char*>(bytes) + low, n);
        status = result.setString(piece.c_str());
    } else {
        status = result.setByteString(static_cast<unsigned int>(n), bytes + low);
    }
    if (QxStatusIsBad(status)) return status;
    target->swap(result);
    return status;
}

// Makes this value a copy of a run of source's elements. Failures clear this value, unlike
// getSubset, which keeps its target. A run that goes past the end is shortened, but one that
// starts behind the end is refused.
tagEnumStatusCode ValueStruct::copyArraySubset(const ValueStruct& source, unsigned int first, unsigned int count) {
    ValueStruct result;
    if (source.m_arrayType != ArrayTypeArray) {
        clear();
        return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    }
    const u64 n = source.m_content.arrayLength > 0 ? static_cast<u64>(source.m_content.arrayLength) : 0;
    u64 run = count;
    // Formed in 64 bits, so a large first plus count cannot wrap below n. With 10 elements, first
    // 8 and count 5 give a run of 2; first 10 and count 1 give no data.
    if (static_cast<u64>(first) + run > n) {
        if (first >= n) {
            clear();
            return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
        }
        run = n - first;  // cut at the end of the array
    }
    tagEnumStatusCode status = GoodValueStructRanges();
    // An array without an element type has nothing to copy, so the outcome is an empty value with
    // a good status.
    if (source.m_dataType == DataTypeNull) {
        clear();
        return status;
    }
    // A length without elements behind it is inconsistent and is refused before a pointer is
    // advanced and read.
    if (run > 0 && source.m_pElements == nullptr) {
        status = StatusValueStructRanges(OpcUa_BadInvalidArgument);
    } else if (source.m_dataType == DataTypeDuration) {
        // A Duration run travels as Double.
        status = result.setDoubleArray(static_cast<const double*>(source.m_pElements) + first, static_cast<int>(run));
    } else {
        status = CopyArrayPart(result, source, first, static_cast<int>(run));
    }
    // The source may be this value: the copy is made before anything is released.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // The former content moves into result and is released when that goes out of scope, after the
    // copy is complete.
    swap(result);
    return status;
}

tagEnumStatusCode ValueStruct::setSubset(ValueStruct& target, const ValueStruct& source, const NumericRangeStruct* range) {
    return target.setSubset(&source, range);
}

tagEnumStatusCode ValueStruct::setSubset(const ValueStruct* source, const NumericRangeStruct* range) {
    if (source == nullptr || range == nullptr) return StatusValueStructRanges(OpcUa_BadInvalidArgument);
    if (range->getParseStatus() != QxStatus(OpcUa_Good)) {
        LogBadRange(range);
        return range->getParseStatus();
    }
    // From here on the range is known to be parsed, and the rest depends on the number of pairs
    // and on what this value holds.
    const IndexPairs pairs = range->getRanges();
    /* A written part longer or shorter than the range it is meant for is a
     * range and value that disagree, not data missing from this value; it
     * is judged before the shapes, whatever this value holds. */
    if (pairs.size() == 1) {
        // Range 2:4 wants 3 elements, so an array of 2 is refused as an invalid range. A scalar
        // Int32 offers -1, skips this test and is refused later as a type mismatch when this value
        // is an array.
        const long long offered = WrittenLength(*source);
        // For a reversed pair this subtraction wraps to a meaningless number. The test below looks
        // at the order of the bounds first, so the number is not used then.
        const u64 wanted = static_cast<u64>(pairs[0].second) - pairs[0].first + 1;
        if (pairs[0].second >= pairs[0].first && offered >= 0 && static_cast<u64>(offered) != wanted) {
            LogRange(kWrittenLength);
            return StatusValueStructRanges(OpcUa_BadIndexRangeInvalid);
        }
    }
    if (m_arrayType == ArrayTypeMatrix) return StatusValueStructRanges(OpcUa_BadNotSupported);
    if (m_arrayType == ArrayTypeArray) {
        // Two pairs address parts of the elements, which is possible just for texts and byte
        // strings; the replace methods check the source type and both pairs.
        if (pairs.size() == 2) {
            if (m_dataType == DataTypeString) return replaceStringArrayRange(*source, pairs);
            if (m_dataType == DataTypeByteString) return replaceByteStringArrayRange(*source, pairs);
            return NoData(kElementTypeRange);
        }
        if (pairs.size() != 1) return NoData(kArrayRange);
        const u64 low = pairs[0].first, high = pairs[0].second;
        if (high < low) return NoData(kArrayRange);
        const u64 count = high - low + 1;  // up to 2^32: no 32-bit wrap to 0
        // 0:4294967295 selects 2^32 positions, which does not fit the 32-bit parameter and would
        // become 0 in the cast below.
        if (count > 0xFFFFFFFFull) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
        return replaceArraySubset(*source, pairs[0].first, static_cast<unsigned int>(count));
    }
    const bool text = m_dataType == DataTypeString || m_dataType == DataTypeByteString;
    if (m_arrayType != ArrayTypeScalar || !text) return NoData(kNoSource);
    // The end of the range is not compared with the held length here; the replace methods do that,
    // since a write must fit completely.
    if (pairs.size() != 1 || pairs[0].second < pairs[0].first) return NoData(kStringRange);
    const u64 count = static_cast<u64>(pairs[0].second) - pairs[0].first + 1;
    // The same limit as for arrays, needed for the casts in the calls below.
    if (count > 0xFFFFFFFFull) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    return m_dataType == DataTypeString
               ? replaceStringRange(*source, pairs[0].first, static_cast<unsigned int>(count))
               : replaceByteStringRange(*source, pairs[0].first, static_cast<unsigned int>(count));
}

// Overwrites count elements from start on; the array keeps its length. Storage types are compared
// instead of ids, so a Double array may be written into a Duration array, which stays a Duration
// array.
tagEnumStatusCode ValueStruct::replaceArraySubset(const ValueStruct& source, unsigned int start, unsigned int count) {
    if (m_arrayType != ArrayTypeArray || source.m_arrayType != ArrayTypeArray ||
        StorageType(m_dataType) != StorageType(source.m_dataType))
        return StatusValueStructRanges(OpcUa_BadTypeMismatch);
    const u64 sourceCount = source.m_content.arrayLength > 0 ? static_cast<u64>(source.m_content.arrayLength) : 0;
    const u64 heldCount = m_content.arrayLength > 0 ? static_cast<u64>(m_content.arrayLength) : 0;
    // The source must supply exactly count elements, and they must fit: with 10 held, start 8 and
    // count 3 would need 11 and is refused. The sum is formed in 64 bits so that a large start
    // cannot wrap.
    if (count != sourceCount || heldCount < static_cast<u64>(start) + count) return StatusValueStructRanges(OpcUa_BadIndexRangeNoData);
    // Onto itself only the whole array fits, at 0: nothing to write.
    if (count == 0 || &source == this || source.m_dataType == DataTypeNull) return GoodValueStructRanges();
    // Each element is a complete value and may have a type of its own, so the elements are
    // assigned one by one; WriteArrayPart has no case for them.
    if (m_dataType == DataTypeBaseDataType) {
        ValueStruct* held = static_cast<ValueStruct*>(m_pElements);
        const ValueStruct* from = static_cast<const ValueStruct*>(source.m_pElements);
        for (unsigned int i = 0; i < count; ++i) {
            const tagEnumStatusCode status = held[start + i].set(from[i], false);
            if (QxStatusIsBad(status)) return status;
        }
        return GoodValueStructRanges();
    }
    // The offset forms know the storage types only; the held type comes back afterwards.
    const unsigned short dataType = m_dataType;
    // True for a type that borrows another's storage, that is Duration or UtcTime, and false for
    // types stored under their own id.
    const bool sameStorage = StorageType(dataType) != dataType;
    // A Duration array poses as Double, or a UtcTime array as DateTime, while the offset setter
    // runs.
    if (sameStorage) m_dataType = StorageType(dataType);
    tagEnumStatusCode status = WriteArrayPart(*this, source, static_cast<int>(count), static_cast<int>(start));
    // The id is restored after failures as well, but not blindly: if the setter has left something
    // other than an array of the storage type, putting the old id on it would mislabel the
    // content.
    if (sameStorage && m_arrayType == ArrayTypeArray && m_dataType == StorageType(dataType)) m_dataType = dataType;
    return status;
}
