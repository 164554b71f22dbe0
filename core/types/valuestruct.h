/* The core's variant: one value of a built-in OPC UA data type or of a known
 * structure type, held as a scalar, an array or a matrix. The value owns
 * everything its content points to, all of it in memory of the installed
 * allocator; element records are zero-filled memory filled by their deep set.
 *
 * Layout: array kind (8 bits), data type (16 bits), a 64-bit content word
 * (an inline scalar, a pointer to the scalar's record or text, the array's
 * count, or the matrix record) and the array's element pointer.
 *
 * Which data types the value holds is answered by supportsDataType; every
 * per-type operation (clear, copy, order, stack conversion) comes from one
 * table in valuestruct.cpp, so a new record type is one table row. */
#ifndef VALUESTRUCT_H_
#define VALUESTRUCT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class ArgumentStruct;
class ByteStringStruct;
class DataValueStruct;
class ApplicationDescriptionStruct;
class BuildInfoStruct;
class SignedSoftwareCertificateStruct;
class ServerDiagnosticsSummaryDataTypeStruct;
class ServerStatusDataTypeStruct;
class SessionDiagnosticsDataTypeStruct;
class SessionSecurityDiagnosticsDataTypeStruct;
class ServiceCounterDataTypeStruct;
class SubscriptionDiagnosticsDataTypeStruct;
class DateTimeStruct;
class NumericRangeStruct;
class QxStructuredDataTypeDescription;
class EUInformationStruct;
class EnumValueTypeStruct;
class EventFilterStruct;
class ModelChangeStructureDataTypeStruct;
class ReferenceDescriptionStruct;
class SemanticChangeStructureDataTypeStruct;
class ExpandedNodeIdStruct;
class GuidStruct;
class LocalizedTextStruct;
class NodeIdStruct;
class QxExtensionObject;
class QualifiedNameStruct;
class RangeStruct;
class TimeZoneStruct;
class UserIdentityTokenStruct;
struct _OpcUa_Decoder;
struct _OpcUa_Encoder;
enum tagEnumDataTypeId : unsigned int;

// The elements of a value's array or matrix, as attachExtensionArray reads them.
union tagValueArrayUnion {
    const void* Array;
};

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

    // Data type ids (tagEnumDataTypeId values) the record knows.
    enum : unsigned short {
        DataTypeNull = 0,
        DataTypeBoolean = 1,
        DataTypeSByte = 2,
        DataTypeByte = 3,
        DataTypeInt16 = 4,
        DataTypeUInt16 = 5,
        DataTypeInt32 = 6,
        DataTypeUInt32 = 7,
        DataTypeInt64 = 8,
        DataTypeUInt64 = 9,
        DataTypeFloat = 10,
        DataTypeDouble = 11,
        DataTypeString = 12,
        DataTypeDateTime = 13,
        DataTypeGuid = 14,
        DataTypeByteString = 15,
        DataTypeXmlElement = 16,
        DataTypeNodeId = 17,
        DataTypeExpandedNodeId = 18,
        DataTypeStatusCode = 19,
        DataTypeQualifiedName = 20,
        DataTypeLocalizedText = 21,
        DataTypeStructure = 22,
        DataTypeDataValue = 23,
        DataTypeBaseDataType = 24,
        DataTypeDiagnosticInfo = 25,
        DataTypeDuration = 290,
        DataTypeUtcTime = 294,
        DataTypeArgument = 296,
        DataTypeApplicationDescription = 308,
        DataTypeBuildInfo = 338,
        DataTypeSignedSoftwareCertificate = 344,
        DataTypeServerDiagnosticsSummaryDataType = 859,
        DataTypeServerStatusDataType = 862,
        DataTypeSessionDiagnosticsDataType = 865,
        DataTypeSessionSecurityDiagnosticsDataType = 868,
        DataTypeServiceCounterDataType = 871,
        DataTypeSubscriptionDiagnosticsDataType = 874,
        DataTypeReferenceDescription = 518,
        DataTypeEventFilter = 725,
        DataTypeModelChangeStructureDataType = 877,
        DataTypeRange = 884,
        DataTypeEUInformation = 887,
        DataTypeSemanticChangeStructureDataType = 897,
        DataTypeEnumValueType = 7594,
        DataTypeTimeZoneDataType = 8912
    };

    ValueStruct();
    // An empty value, then set(other, false).
    ValueStruct(const ValueStruct& other);
    ~ValueStruct();
    ValueStruct& operator=(const ValueStruct& other);
    // set(source, 0); the status is dropped.
    ValueStruct& operator=(const OpcUa_Variant& source);

    // Makes the record empty without freeing anything (for raw memory). Good.
    tagEnumStatusCode init() {
        m_arrayType = ArrayTypeScalar;
        m_nullArray = false;
        m_dataType = DataTypeNull;
        m_content.word = 0;
        m_pElements = nullptr;
        return QxStatus(OpcUa_Good);
    }
    /* An empty value of a data type and kind: no elements, no matrix record,
     * a zero-filled record for a scalar record type. BadInvalidArgument for
     * a kind above 2, a type supportsDataType refuses, or a Null array. */
    tagEnumStatusCode init(unsigned short dataType, unsigned char arrayKind);
    /* Frees the content and leaves an empty scalar of data type Null. Good.
     * The empty value (most of those a call clears) holds nothing: it is
     * answered here, without a call or a look-up of its type. */
    tagEnumStatusCode clear() {
        if (m_dataType == DataTypeNull && m_arrayType == ArrayTypeScalar) return init();
        return clearHeld();
    }
    tagEnumStatusCode setNull() { return clear(); }

    /* The data types this build holds: the built-in types but Structure
     * (22, set through extension objects), BaseDataType (24, arrays of
     * values only), Duration and UtcTime (290, 294, stored like their base
     * types), and the structure types with a record. */
    static bool supportsDataType(unsigned short dataType);

    /* Rewrites the data type between two ids of the same storage: Double and
     * Duration, DateTime and UtcTime. BadTypeMismatch for any other pair. */
    tagEnumStatusCode setDataTypeOfSameStorage(unsigned short dataType);

#define VALUESTRUCT_INLINE_SETTERS(Name, Type)                                                       \
    void set##Name(Type value);                                                                      \
    tagEnumStatusCode set##Name##Array(const Type* elements, int count);                             \
    tagEnumStatusCode set##Name##Array(const Type* elements, int count, int offset);                 \
    tagEnumStatusCode set##Name##Matrix(const Type* elements, unsigned int dimensionCount,          \
                                        const unsigned int* dimensionLengths);
    VALUESTRUCT_INLINE_SETTERS(Boolean, bool)
    VALUESTRUCT_INLINE_SETTERS(Int8, signed char)
    VALUESTRUCT_INLINE_SETTERS(UInt8, unsigned char)
    VALUESTRUCT_INLINE_SETTERS(Int16, short)
    VALUESTRUCT_INLINE_SETTERS(UInt16, unsigned short)
    VALUESTRUCT_INLINE_SETTERS(Int32, int)
    VALUESTRUCT_INLINE_SETTERS(UInt32, unsigned int)
    VALUESTRUCT_INLINE_SETTERS(Int64, long long)
    VALUESTRUCT_INLINE_SETTERS(UInt64, unsigned long long)
    VALUESTRUCT_INLINE_SETTERS(Float, float)
    VALUESTRUCT_INLINE_SETTERS(Double, double)
    VALUESTRUCT_INLINE_SETTERS(StatusCode, tagEnumStatusCode)
#undef VALUESTRUCT_INLINE_SETTERS

    // A copy of text; null gives a String without text. BadOutOfMemory leaves the value empty.
    tagEnumStatusCode setString(const char* text);
    tagEnumStatusCode setStringArray(const char* const* elements, int count);
    tagEnumStatusCode setStringArray(const char* const* elements, int count, int offset);
    tagEnumStatusCode setStringArray(const std::vector<std::string>& texts);
    // Null bytes give an empty byte string whatever the length.
    tagEnumStatusCode setByteString(unsigned int length, const unsigned char* bytes);

#define VALUESTRUCT_RECORD_SETTERS(Name, Record)                                      \
    tagEnumStatusCode set##Name(const Record& value);                                 \
    tagEnumStatusCode set##Name##Array(const Record* elements, int count);            \
    tagEnumStatusCode set##Name##Array(const Record* elements, int count, int offset);
    VALUESTRUCT_RECORD_SETTERS(DateTime, DateTimeStruct)
    VALUESTRUCT_RECORD_SETTERS(Guid, GuidStruct)
    VALUESTRUCT_RECORD_SETTERS(ByteString, ByteStringStruct)
    VALUESTRUCT_RECORD_SETTERS(XmlElement, ByteStringStruct)
    VALUESTRUCT_RECORD_SETTERS(NodeId, NodeIdStruct)
    VALUESTRUCT_RECORD_SETTERS(ExpandedNodeId, ExpandedNodeIdStruct)
    VALUESTRUCT_RECORD_SETTERS(DataValue, DataValueStruct)
    VALUESTRUCT_RECORD_SETTERS(Range, RangeStruct)
    VALUESTRUCT_RECORD_SETTERS(QualifiedName, QualifiedNameStruct)
    VALUESTRUCT_RECORD_SETTERS(EventFilter, EventFilterStruct)
    VALUESTRUCT_RECORD_SETTERS(ReferenceDescription, ReferenceDescriptionStruct)
    VALUESTRUCT_RECORD_SETTERS(ModelChangeStructureDataType, ModelChangeStructureDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(SemanticChangeStructureDataType, SemanticChangeStructureDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(TimeZone, TimeZoneStruct)
    VALUESTRUCT_RECORD_SETTERS(ApplicationDescription, ApplicationDescriptionStruct)
    VALUESTRUCT_RECORD_SETTERS(BuildInfo, BuildInfoStruct)
    VALUESTRUCT_RECORD_SETTERS(SignedSoftwareCertificate, SignedSoftwareCertificateStruct)
    VALUESTRUCT_RECORD_SETTERS(ServerDiagnosticsSummaryDataType, ServerDiagnosticsSummaryDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(ServerStatusDataType, ServerStatusDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(SessionDiagnosticsDataType, SessionDiagnosticsDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(SessionSecurityDiagnosticsDataType, SessionSecurityDiagnosticsDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(ServiceCounterDataType, ServiceCounterDataTypeStruct)
    VALUESTRUCT_RECORD_SETTERS(SubscriptionDiagnosticsDataType, SubscriptionDiagnosticsDataTypeStruct)
#undef VALUESTRUCT_RECORD_SETTERS

    // The merge flag of localized texts is handed to each record's set.
#define VALUESTRUCT_FLAGGED_SETTERS(Name, Record)                                                  \
    tagEnumStatusCode set##Name(const Record& value, bool mergeTexts);                             \
    tagEnumStatusCode set##Name##Array(const Record* elements, int count, bool mergeTexts);        \
    tagEnumStatusCode set##Name##Array(const Record* elements, int count, int offset, bool mergeTexts);
    VALUESTRUCT_FLAGGED_SETTERS(LocalizedText, LocalizedTextStruct)
    VALUESTRUCT_FLAGGED_SETTERS(EUInformation, EUInformationStruct)
    VALUESTRUCT_FLAGGED_SETTERS(Argument, ArgumentStruct)
    VALUESTRUCT_FLAGGED_SETTERS(EnumValueType, EnumValueTypeStruct)
#undef VALUESTRUCT_FLAGGED_SETTERS

    // A scalar Structure holding a copy of the extension object.
    tagEnumStatusCode setExtensionObject(const QxExtensionObject& value);
    /* Deep copies of values as an Array or a Matrix of data type
     * BaseDataType. A negative count, missing values, a dimension count or
     * length of 0, or a product of the lengths above 2147483647 is
     * BadInvalidArgument; the array form then leaves the value empty, the
     * matrix form as it was. */
    tagEnumStatusCode setValueArray(const ValueStruct* values, int count);
    tagEnumStatusCode setValueMatrix(const ValueStruct* values, unsigned int dimensionCount,
                                     const unsigned int* dimensionLengths);

    /* Deep copy of any value. With the merge flag, a value that already is a
     * scalar LocalizedText keeps its record and merges a LocalizedText
     * source into it; the flag reaches LocalizedText, Structure, Argument,
     * EUInformation and EnumValueType scalars and arrays only. Copying a
     * value onto itself answers Good. A Duration array becomes a Double
     * array, a UtcTime matrix a DateTime matrix. A data type the copy does
     * not know (a scalar Variant, DiagnosticInfo) is BadInvalidArgument and
     * keeps the old content; any other failure leaves the value empty. */
    tagEnumStatusCode set(const ValueStruct& other, bool mergeTexts);
    tagEnumStatusCode get(ValueStruct& other) const { return other.set(*this, false); }

    /* Fills a stack variant (released first) with memory of the stack's
     * allocator; localized texts take the translation that best matches the
     * preferred locales, structures become extension objects with decoded
     * stack records. A data type without a stack form (a scalar Variant,
     * DiagnosticInfo, unknown ids) is BadInvalidArgument with one Error
     * record naming it; a Null array or matrix, counted elements without
     * storage and a matrix above 2147483647 elements are BadInvalidArgument
     * without one. A failure leaves the stack variant empty. */
    tagEnumStatusCode get(OpcUa_Variant& target, const std::vector<std::string>& preferredLocales) const;
    /* As get, but the value is handed over: while the core and the stack
     * share the heap, a String's text, the element block of an array of
     * numbers and the texts of a String array change hands instead of being
     * copied. On success the value is left Null, whatever was handed over;
     * on failure the stack variant is empty and the value as it was. */
    tagEnumStatusCode moveTo(OpcUa_Variant& target, const std::vector<std::string>& preferredLocales);
    /* The way back for structure arrays and matrices: count new stack
     * extension objects (stack allocator) in target.ExtensionObjectArray,
     * each holding the decoded stack record of one element. count 0 gives
     * no array. The target owns the objects whatever the answer, except
     * when they cannot be allocated (BadOutOfMemory, no array). A count
     * beyond the value's elements is BadInvalidArgument. */
    tagEnumStatusCode setExtensionArrayOrMatrix(OpcUa_VariantArrayUnion& target, unsigned int count,
                                                const std::vector<std::string>& locales) const;
    /* Fills count prepared stack extension objects from elements of the
     * structure data type (Structure or a structure record type). Stops at
     * the first element that fails and answers its status; a data type
     * without a stack counterpart is BadDataEncodingUnsupported. */
    static tagEnumStatusCode attachExtensionArray(unsigned short dataType, OpcUa_ExtensionObject* objects,
                                                  tagValueArrayUnion elements, unsigned int count,
                                                  const std::vector<std::string>& locales);
    /* Takes a stack variant: a deep copy into the installed allocator in
     * which decoded structures of the known types become their records and
     * binary extension object bodies a Structure. The number goes to the
     * localized text conversions of a LocalizedText scalar or array. */
    tagEnumStatusCode set(const OpcUa_Variant& source, unsigned int number);

    /* The order of values: data type, then kind, then contents (scalars by
     * their type's rule, arrays by length then elements, matrices by
     * dimension count and lengths (their differences), then elements).
     * Floating-point NaN equals NaN only and sorts after every number. */
    int compare(const ValueStruct* other) const;
    bool operator==(const ValueStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const ValueStruct& other) const { return !(*this == other); }
    bool operator<(const ValueStruct& other) const { return compare(&other) < 0; }
    bool operator>(const ValueStruct& other) const { return compare(&other) > 0; }
    // The three steps of compare; both values must have the same data type (and kind).
    int compareScalar(const ValueStruct& other) const;
    int compareArray(const ValueStruct& other) const;
    int compareMatrix(const ValueStruct& other) const;

    // ---- matrices of texts and records, text ranges, subsets, structured values, shapes, text form ----

    /* Matrices from flat elements (as many as the product of the lengths) and
     * the dimension lengths, of which the value keeps its own copy. No
     * dimensions, a length 0, null elements or lengths, and a flat length
     * beyond the signed 32-bit range answer BadInvalidArgument and leave the
     * value unchanged, and so does a failing copy of the elements (its
     * status); only BadOutOfMemory while building the matrix empties it. */
#define VALUESTRUCT_MATRIX_SETTER(Name, Element) \
    tagEnumStatusCode set##Name##Matrix(const Element* elements, unsigned int dimensionCount, \
                                        const unsigned int* dimensionLengths);
#define VALUESTRUCT_FLAGGED_MATRIX_SETTER(Name, Element) \
    tagEnumStatusCode set##Name##Matrix(const Element* elements, unsigned int dimensionCount, \
                                        const unsigned int* dimensionLengths, bool flag);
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
    tagEnumStatusCode setStringMatrix(const char* const* elements, unsigned int dimensionCount,
                                      const unsigned int* dimensionLengths);

    // Index range pairs (low, high), both ends inclusive.
    typedef std::vector<std::pair<unsigned int, unsigned int>> IndexPairs;
    /* Text ranges of String and ByteString arrays: pair 0 selects elements,
     * pair 1 characters or bytes inside each. The copies make this value a
     * new array of the pieces (an element without a character at the start
     * gives an empty text, never a null one); the replacements overwrite in
     * place and never change a length. All bounds are computed in 64 bits.
     * BadInvalidArgument without exactly two pairs, BadTypeMismatch for a
     * value that is not an array of the operation's type, BadIndexRangeNoData
     * for a selection outside the data (nothing changed). */
    tagEnumStatusCode copyStringArrayRange(const ValueStruct& source, const IndexPairs& ranges);
    tagEnumStatusCode copyByteStringArrayRange(const ValueStruct& source, const IndexPairs& ranges);
    tagEnumStatusCode replaceStringArrayRange(const ValueStruct& source, const IndexPairs& ranges);
    tagEnumStatusCode replaceByteStringArrayRange(const ValueStruct& source, const IndexPairs& ranges);
    // count characters (bytes) of the source scalar over this scalar from start; the lengths stay.
    tagEnumStatusCode replaceStringRange(const ValueStruct& source, unsigned int start, unsigned int count);
    tagEnumStatusCode replaceByteStringRange(const ValueStruct& source, unsigned int start, unsigned int count);

    // ---- index range subsets, typed field codec ----------------------------

    /* The part of this value that an index range selects, into target: one
     * pair selects elements of an array (a run past the end is cut there) or
     * bytes of a String or ByteString scalar, two pairs a text range of a
     * String or ByteString array. A range whose text did not parse answers
     * its parse status; a start at or past the end, a number of pairs the
     * value has no dimensions for, or a value without subsets answers
     * BadIndexRangeNoData (logged but for a start past the end), a matrix
     * BadNotSupported. All bounds in 64 bits; target changes only on success.
     * A Duration array gives a Double array, a UtcTime array stays UtcTime. */
    tagEnumStatusCode getSubset(ValueStruct* target, const NumericRangeStruct* range) const;
    tagEnumStatusCode getSubset(ValueStruct* target, const IndexPairs& ranges) const;
    tagEnumStatusCode getSubset(ValueStruct& target, const NumericRangeStruct* range) const;
    /* This value becomes an array of copies of the source array's elements
     * first to first + count - 1, cut at the source's end; a first at or past
     * the end is BadIndexRangeNoData. Every failure leaves this value empty. */
    tagEnumStatusCode copyArraySubset(const ValueStruct& source, unsigned int first, unsigned int count);
    /* Writes source into the part of this value that the range selects; the
     * shape and the lengths never change: the source must fill the selected
     * part exactly (BadIndexRangeNoData), and must be of this value's shape
     * and data type (BadTypeMismatch). Statuses and records as getSubset;
     * nothing changes on a failure. */
    tagEnumStatusCode setSubset(const ValueStruct* source, const NumericRangeStruct* range);
    static tagEnumStatusCode setSubset(ValueStruct& target, const ValueStruct& source, const NumericRangeStruct* range);
    /* The elements of the source array over this array from start on.
     * BadIndexRangeNoData when count is not the source's count or this array
     * holds fewer than start + count elements, BadTypeMismatch when the two
     * are not arrays of one data type (Double and Duration, DateTime and
     * UtcTime count as one). */
    tagEnumStatusCode replaceArraySubset(const ValueStruct& source, unsigned int start, unsigned int count);

    /* Writes this value as a field of a structure body, without a Variant
     * header: a Scalar as its type's plain encoding; an Array with length
     * 0xFFFFFFFF as an Int32 count and the elements, with any length from 0
     * to 2147483647 as its own elements without count. Standard structures
     * are written as their bare bodies. BadInvalidArgument for a null
     * encoder, a length below -1, a Matrix, a Scalar of BaseDataType or a
     * data type the codec does not know, BadNotSupported for a standard
     * structure the value holds no record of; a failing element conversion
     * writes nothing. */
    tagEnumStatusCode encode(struct _OpcUa_Encoder* encoder, const std::vector<std::string>& preferredLocales,
                             unsigned int length) const;
    /* The mirror of encode: reads one field of the data type and kind; an
     * Array with length 0xFFFFFFFF reads its count first, else exactly that
     * many elements. Every count is held against the decoder's maximum
     * array length (BadEncodingLimitsExceeded) and the bytes left
     * (BadDecodingError) before anything is allocated. A data type outside
     * the codec reads nothing and answers Good with the value empty of that
     * type and kind. A UtcTime becomes DateTime, XmlElement ByteString, a
     * Duration array Double; a failure leaves the value empty. */
    tagEnumStatusCode decode(struct _OpcUa_Decoder* decoder, tagEnumDataTypeId dataType, unsigned char arrayKind,
                             unsigned int length);

    // ---- end of index range subsets, typed field codec -----------------------

    // ---- structure values from field values or raw bodies --------------------
    /* A Structure scalar holding the field values under the description,
     * after the data type id (its namespace index not compared) and the
     * values passed their checks. The encoding id is the description's with
     * the namespace index of dataTypeId. Every failure leaves the value
     * empty. */
    tagEnumStatusCode setStructureFields(const NodeIdStruct* dataTypeId,
                                         KwCmnPointer<const QxStructuredDataTypeDescription> description,
                                         const std::vector<const ValueStruct*>& values);
    /* A Structure array (arrayKind 1) or matrix (any other kind, dimension
     * lengths required) with one structure per list; every list is checked
     * before anything is built. Dimension lengths whose product differs
     * from the number of lists, or exceeds 2147483647, are refused. */
    tagEnumStatusCode setStructureFieldsArray(unsigned char arrayKind, const NodeIdStruct* dataTypeId,
                                              KwCmnPointer<const QxStructuredDataTypeDescription> description,
                                              const std::vector<std::vector<const ValueStruct*>>& valueLists,
                                              unsigned int dimensionCount, const unsigned int* dimensionLengths);
    /* A Structure array or matrix of valueCount raw bodies under one encoding
     * id; a null body is BadInvalidArgument. */
    tagEnumStatusCode setComplexRawArray(unsigned char arrayKind, const NodeIdStruct* encodingId,
                                         unsigned int valueCount, ByteStringStruct** bodies,
                                         unsigned int dimensionCount, const unsigned int* dimensionLengths);
    // ---- end of structure values from field values or raw bodies -------------

    // A Structure scalar holding a copy that keeps the copy flag.
    tagEnumStatusCode setExtensionObject(const QxExtensionObject& value, bool copyFlag);
    /* A Structure array of copies; (null, 0) gives an empty array. Null
     * objects with a length other than 0, and a negative length, answer
     * BadInvalidArgument and leave the value empty. */
    tagEnumStatusCode setExtensionObjectArray(const QxExtensionObject* objects, int length, bool copyFlag);
    /* Copies into positions offset to offset + count - 1 of a Structure
     * array; BadInvalidArgument (value emptied) when they do not lie in it. */
    tagEnumStatusCode setExtensionObjectArray(const QxExtensionObject* objects, int count, int offset, bool copyFlag);
    /* The encoding NodeId and the binary body of a Structure scalar. A missing
     * output is BadInvalidArgument, another value BadInvalidState; every
     * failure clears the outputs given. */
    tagEnumStatusCode getComplexRaw(NodeIdStruct* encodingId, ByteStringStruct* body) const;
    // A Structure scalar with copies of both; a missing argument empties the value (BadInvalidArgument).
    tagEnumStatusCode setComplexRaw(const NodeIdStruct* encodingId, const ByteStringStruct* body);
    /* The bodies of a Structure array or matrix of the kind asked for: count
     * new byte strings (installed allocator, the caller's) with the first
     * element's encoding NodeId; a matrix also hands out its dimension count
     * and a new copy of its lengths, and needs both outputs. */
    tagEnumStatusCode getComplexRawArray(unsigned char arrayKind, NodeIdStruct* encodingId, unsigned int* count,
                                         ByteStringStruct** bodies, unsigned int* dimensionCount,
                                         unsigned int** dimensionLengths) const;
    // New variants (the caller clears and frees each) with the field values of a Structure scalar.
    tagEnumStatusCode getStructureFields(const std::shared_ptr<QxStructuredDataTypeDescription>& description,
                                         std::vector<ValueStruct*>& fields) const;
    tagEnumStatusCode getStructureFieldsArray(unsigned char arrayKind,
                                              const std::shared_ptr<QxStructuredDataTypeDescription>& description,
                                              std::vector<std::vector<ValueStruct*>>& fields,
                                              unsigned int* dimensionCount, unsigned int** dimensionLengths) const;

    // Good when the value fits a variable's ValueRank, else BadTypeMismatch; BadNotSupported for an unknown kind.
    tagEnumStatusCode checkValueRank(int valueRank) const;
    /* Good when the value fits a variable's ArrayDimensions (a length 0 fits
     * any length; a shorter array fits), else BadTypeMismatch. Lengths
     * missing for a count above 0: BadInvalidArgument; a matrix without
     * dimensions or matrix record: BadInternalError. */
    tagEnumStatusCode checkArrayDimensions(unsigned int dimensionCount, const unsigned int* dimensionLengths) const;
    // The array kind as a number: 0 Scalar, 1 Array, 2 Matrix (not an OPC UA value rank).
    int getValueRank() const { return m_arrayType; }
    // Exchanges the whole content with other; nothing is copied or freed.
    void swap(ValueStruct& other);

    /* One line for traces: ' Value(Int32) = 5;', ' Value(UInt16Matrix) =
     * [2][2]: 1/2/3/4/;'. Never fails; not meant to be parsed back. */
    std::string toString() const;

private:
    // Makes this value a matrix of the array's elements, which the array gives up.
    tagEnumStatusCode adoptArrayAsMatrix(ValueStruct& array, tagEnumStatusCode arrayStatus,
                                         unsigned int dimensionCount, const unsigned int* dimensionLengths);

public:
    // ---- end of matrices, ranges, structured values, shapes and text form ----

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
    // Array: the count; otherwise 0.
    int getArrayLength() const { return m_arrayType == ArrayTypeArray ? m_content.arrayLength : 0; }
    /* An Array without elements that stands for the null array (count -1 on
     * the wire), as a peer sent it or setNullArray made it; an empty array
     * (count 0) answers false. Copies, comparisons and both conversions with
     * the stack's variant and the typed field codec keep the two apart; any
     * setter that puts elements in makes the value an ordinary array again. */
    bool isNullArray() const { return m_arrayType == ArrayTypeArray && m_nullArray; }
    /* The null array of dataType. BadInvalidArgument for Null or a data type
     * this build cannot hold in an array; the value is then left as it was. */
    tagEnumStatusCode setNullArray(unsigned short dataType);
    // Matrix: the matrix record, or null.
    const ValueStructMatrix* getMatrix() const { return m_arrayType == ArrayTypeMatrix ? m_content.matrix : nullptr; }
    /* The elements of an Array or a Matrix, or of a Scalar the one element:
     * the inline value, the text pointer, or the record. */
    const void* getElements() const;

    bool getBoolean() const { return m_content.byteValue != 0; }
    int getInt32() const { return m_content.int32Value; }
    unsigned int getUInt32() const { return m_content.uint32Value; }
    long long getInt64() const { return m_content.int64Value; }
    double getDouble() const { return m_content.doubleValue; }
    float getFloat() const { return m_content.floatValue; }
    const char* getString() const { return m_dataType == DataTypeString ? m_content.text : nullptr; }
    // The scalar's record of a record type, else null.
    const void* getScalarRecord() const;

    // ---- Variant arrays, wrapping and identity token arrays ----------------
    // The data types of identity token values, by the kind of their tokens.
    enum : unsigned short {
        DataTypeAnonymousIdentityToken = 319,
        DataTypeUserNameIdentityToken = 322,
        DataTypeX509IdentityToken = 325,
        DataTypeIssuedIdentityToken = 938
    };
    /* Writes copies of count values into this Variant array from element
     * offset on. BadInvalidArgument, and the value cleared, for a negative
     * offset or count, missing values, a value that is no Variant array or
     * one too short; a failing copy clears the value too. */
    tagEnumStatusCode setValueArray(const ValueStruct* values, int count, int offset);
    /* Appends copies of count values to this Variant array. Anything but a
     * Variant array, missing values or a total above 2147483647 elements is
     * BadInvalidArgument; every failure leaves the value as it was. */
    tagEnumStatusCode attachToValueArray(const ValueStruct* values, int count);
    /* The target becomes a one-element array holding a copy of this scalar
     * (Duration a Double array; UtcTime keeps its type). The target itself is
     * BadInvalidArgument; an array, a matrix or the Null scalar leave the
     * target empty (Good); a scalar Variant or DiagnosticInfo is
     * BadInvalidArgument. */
    tagEnumStatusCode toArray(ValueStruct& target, bool copyFlag) const;
    /* This value becomes a Variant array of copies of the values pointed to,
     * in order (an empty list an empty Variant array). With takeOwnership
     * each value, allocated with QxAllocateMemory, is cleared and freed
     * exactly once whatever the result. A null entry is BadInvalidArgument. */
    tagEnumStatusCode toArray(std::vector<ValueStruct*> values, bool takeOwnership);
    // A copy of the token; the data type follows its kind (BadInternalError for an unknown kind).
    tagEnumStatusCode setUserIdentityToken(const UserIdentityTokenStruct& token);
    /* An array of copies of tokens of one kind, whose data type follows the
     * kind; no tokens give an empty AnonymousIdentityToken array. Tokens of
     * mixed kinds are BadInvalidArgument (logged), an unknown kind
     * BadInternalError; a failure leaves the value empty. */
    tagEnumStatusCode setUserIdentityTokenArray(const UserIdentityTokenStruct* tokens, int count);
    /* Writes copies of count tokens from element offset on into an identity
     * token array whose kind they share; every failure (BadInvalidArgument
     * for a mismatch) leaves the value as it was. */
    tagEnumStatusCode setUserIdentityTokenArray(const UserIdentityTokenStruct* tokens, int count, int offset);
    /* A matrix of copies of as many tokens as the product of the lengths;
     * the rules of the array, and a product of 0 or above 2147483647 is
     * BadInvalidArgument. Every refusal leaves the value as it was. */
    tagEnumStatusCode setUserIdentityTokenMatrix(const UserIdentityTokenStruct* tokens, unsigned int dimensionCount,
                                                 const unsigned int* dimensionLengths);

private:
    tagEnumStatusCode copyScalar(const ValueStruct& source, bool copyFlag);
    tagEnumStatusCode copyArray(const ValueStruct& source, bool copyFlag);
    tagEnumStatusCode copyMatrix(const ValueStruct& source);
    // The elements of an array value become those of a new matrix; the array ends empty.
    tagEnumStatusCode arrayToMatrix(ValueStruct& array, unsigned int dimensionCount,
                                    const unsigned int* dimensionLengths);
    // Moves the whole content of other into this value and leaves other empty.
    void takeOver(ValueStruct& other);

public:
    // ---- end of Variant arrays, wrapping and identity token arrays ---------

private:
    friend class ValueStructAccess;

    void setInline(unsigned short dataType, const void* value, unsigned int size);
    tagEnumStatusCode setScalarRecord(unsigned short dataType, const void* value, bool mergeTexts);
    tagEnumStatusCode setArrayPlain(unsigned short dataType, const void* elements, int count, bool mergeTexts);
    tagEnumStatusCode setArrayOffset(unsigned short dataType, const void* elements, int count, int offset,
                                     bool mergeTexts);
    tagEnumStatusCode setMatrix(unsigned short dataType, const void* elements, unsigned int dimensionCount,
                                const unsigned int* dimensionLengths, bool mergeTexts);
    void* elements();
    unsigned int elementCount() const;
    // clear of a value that may hold memory.
    tagEnumStatusCode clearHeld();

    unsigned char m_arrayType;
    // Array only: no element block, the null array rather than the empty one.
    bool m_nullArray;
    unsigned short m_dataType;
    union {
        unsigned long long word;
        unsigned char byteValue;
        int int32Value;
        unsigned int uint32Value;
        long long int64Value;
        float floatValue;
        double doubleValue;
        int arrayLength;  // Array: the element count
        char* text;
        void* record;
        ValueStructMatrix* matrix;
    } m_content;
    void* m_pElements;  // Array: the element array
};

// 0 for a null value and every Scalar, the count of an Array, the flat length of a Matrix.
OSTRIK_EXPORT unsigned int ValueStruct_GetFlatLength(const ValueStruct* value);

/* Two arrays of count texts, in order: a null text before any other, two
 * null texts equal, else the byte comparison's own result. */
OSTRIK_EXPORT int compareEqualSizedStringArrays(const char* const* lhs, const char* const* rhs, int count);

#endif
