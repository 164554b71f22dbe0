/* The flat functions of the core's variant (ValueStruct): copy, clear, order
 * and text form, structured values as raw bodies or as field values under a
 * structured data type description, index range subsets and the casts
 * between built-in types. The typed setters of every element type are in
 * QxValueSetters.h.
 *
 * None of them takes a lock or writes a trace record of its own: a value is
 * the caller's to guard. A null value, a null out pointer and a null input
 * that the function would read answer BadInvalidArgument (0x80AB0000),
 * never a dereference; QxValueClear and QxValueToString do nothing with
 * null but answer nothing and a new empty text. What the functions hand out
 * (texts, bodies, dimension lengths, field lists) comes from the installed
 * allocator and is the caller's. A description passed in is held by one
 * reference for the duration of the call. */
#ifndef QX_VALUE_API_H_
#define QX_VALUE_API_H_

#include <stdbool.h>
#include <stdint.h>

#include "ostrik_export.h"

class ByteStringStruct;
class NodeIdStruct;
class NumericRangeStruct;
class QxStructuredDataTypeDescription;
class ValueStruct;

OSTRIK_BEGIN_EXTERN_C

// ' Value(Int32) = 5;' and the like.
OSTRIK_EXPORT char* QxValueToString(const ValueStruct* value);
// Data type first, then kind (Scalar, Array, Matrix), then contents; -1 when either is null.
OSTRIK_EXPORT int QxValueCompare(const ValueStruct* first, const ValueStruct* second);
// Deep copy (localized texts share their ids).
OSTRIK_EXPORT unsigned int QxValueSet(ValueStruct* target, const ValueStruct* source);
// The empty scalar of type Null; null does nothing.
OSTRIK_EXPORT void QxValueClear(ValueStruct* value);
OSTRIK_EXPORT bool QxValueAreEqual(const ValueStruct* first, const ValueStruct* second);

/* The encoding NodeId and a copy of the body of a Structure scalar;
 * BadInvalidState for any other value; both outputs emptied on failure. */
OSTRIK_EXPORT unsigned int QxValueGetComplexRaw(const ValueStruct* value, NodeIdStruct* typeId, ByteStringStruct* body);
// A Structure scalar of the encoding NodeId and a copy of the body; the value empty on failure.
OSTRIK_EXPORT unsigned int QxValueSetComplexRaw(ValueStruct* value, const NodeIdStruct* typeId,
                                                const ByteStringStruct* body);
/* The bodies of a Structure Array (kind 1) or Matrix (kind 2): the first
 * element's encoding NodeId, a new block of count byte strings, and for a
 * matrix its dimension count and a new copy of its lengths (both outputs
 * required then). BadInvalidState for a value of another kind. */
OSTRIK_EXPORT unsigned int QxValueGetComplexRawArray(const ValueStruct* value, uint8_t arrayKind, NodeIdStruct* typeId,
                                                     uint32_t* count, ByteStringStruct** bodies,
                                                     uint32_t* dimensionCount, uint32_t** dimensionLengths);
/* A Structure Array (kind 1) or Matrix (any other kind) of count raw
 * bodies under one encoding NodeId. With dimensions the product of the
 * lengths must be count (an Error record "Array dimensions do not match
 * number of values."); a null body, or null lengths with a dimension count,
 * is BadInvalidArgument. The value is empty after any failure. */
OSTRIK_EXPORT unsigned int QxValueSetComplexRawArray(ValueStruct* value, uint8_t arrayKind, const NodeIdStruct* typeId,
                                                     uint32_t count, ByteStringStruct** bodies,
                                                     uint32_t dimensionCount, const uint32_t* dimensionLengths);

/* The field values of a Structure scalar under the description: a new
 * array of count pointers to new values (each cleared and freed by the
 * caller, then the array). Count 0 and a null array on failure. */
OSTRIK_EXPORT unsigned int QxValueGetStructureFields(const ValueStruct* value,
                                                     QxStructuredDataTypeDescription* description,
                                                     uint64_t* fieldCount, ValueStruct*** fields);
/* The same for each element of a Structure Array or Matrix: elementCount
 * field counts and field arrays (null for an element without fields); a
 * matrix also its dimension count and a new copy of its lengths. */
OSTRIK_EXPORT unsigned int QxValueGetStructureFieldsArray(const ValueStruct* value, uint8_t arrayKind,
                                                          QxStructuredDataTypeDescription* description,
                                                          uint64_t* elementCount, uint64_t** fieldCounts,
                                                          ValueStruct**** fields, uint32_t* dimensionCount,
                                                          uint32_t** dimensionLengths);
/* A Structure scalar of the field values (fieldCount pointers, none null)
 * under the description, whose data type the NodeId must name. */
OSTRIK_EXPORT unsigned int QxValueSetStructureFields(ValueStruct* value, const NodeIdStruct* dataTypeId,
                                                     QxStructuredDataTypeDescription* description,
                                                     uint64_t fieldCount, const ValueStruct* const* fields);
// A Structure Array (kind 1) or Matrix (kind 2) with one structure per field list.
OSTRIK_EXPORT unsigned int QxValueSetStructureFieldsArray(ValueStruct* value, uint8_t arrayKind,
                                                          const NodeIdStruct* dataTypeId,
                                                          QxStructuredDataTypeDescription* description,
                                                          uint64_t elementCount, const uint64_t* fieldCounts,
                                                          const ValueStruct* const* const* fields,
                                                          uint32_t dimensionCount, const uint32_t* dimensionLengths);

// The part the range selects, into target; a range whose parse failed answers its parse status.
OSTRIK_EXPORT unsigned int QxValueGetSubset(const ValueStruct* value, ValueStruct* target,
                                            const NumericRangeStruct* range);
// The source written into the part the range selects.
OSTRIK_EXPORT unsigned int QxValueSetSubset(ValueStruct* value, const ValueStruct* source,
                                            const NumericRangeStruct* range);

// 0 NotDefined, 1 Implicit, 2 Explicit, 3 Identity; NotDefined outside ids 1 to 21. Target first.
OSTRIK_EXPORT uint32_t QxValueCastHelperCanCast(uint16_t targetType, uint16_t sourceType);
// The scalar source converted to the target type; Bad (0x80000000) where the table has no conversion.
OSTRIK_EXPORT unsigned int QxValueCastHelperCast(uint16_t targetType, ValueStruct* target, const ValueStruct* source);

OSTRIK_END_EXTERN_C

#endif
