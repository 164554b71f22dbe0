/* Internal: the field tables from which every known structured type is built.
 *
 * A structured type is a list of fields, each one member (or, for an array,
 * a NoOf<Field> count and an element pointer) of the type's record. The five
 * functions of every type walk that list in order and do for each field what
 * its kind asks: set it to its initial value, release it, or write or read it
 * through the encoder's or decoder's slot of that kind with the field's name.
 * The generated lists (opcua_types_fields.h) are the one description of each
 * type; this header gives the list records and the macros that turn a list
 * into the exported functions and the type record.
 *
 * The lists are constant expressions, and the binary codec and Clear compile
 * one reader, writer and Clear per known type from them: the same walk, with
 * each field's kind resolved when it is compiled. They take that path for a
 * type record that still holds the type's own functions (a copy in a type
 * table included), and the codec calls its own reader or writer of a field's
 * kind directly while the instance's slot of that kind holds it; a replaced
 * slot or function is called as the walk above would call it. Initialize
 * copies the record's initial form, made once from the list. */
#ifndef OPCUA_ENCODEABLEFIELDS_H_
#define OPCUA_ENCODEABLEFIELDS_H_

#include <stddef.h>

#include <atomic>

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_enumeratedtype.h"

OPCUA_BEGIN_EXTERN_C

/* Field kinds beyond the built-in type ids (OpcUaType_Boolean to
 * OpcUaType_DiagnosticInfo): a structure held by value or an enumeration
 * held as a 32-bit integer. */
#define OpcUa_FieldKind_Encodeable 26
#define OpcUa_FieldKind_Enumerated 27

typedef struct _OpcUa_EncodeableField
{
    /* the name passed to the codec with the field */
    const OpcUa_CharA* Name;
    OpcUa_Byte Kind;
    OpcUa_Boolean IsArray;
    /* the member; for an array its element pointer */
    OpcUa_UInt32 Offset;
    /* for an array: its NoOf<Field> count */
    OpcUa_UInt32 CountOffset;
    /* the structure's type record (OpcUa_FieldKind_Encodeable) */
    OpcUa_EncodeableType* EncodeableType;
    /* the enumeration's record (OpcUa_FieldKind_Enumerated) */
    OpcUa_EnumeratedType* EnumeratedType;
} OpcUa_EncodeableField;

typedef struct _OpcUa_EncodeableFields
{
    const OpcUa_EncodeableField* Fields;
    OpcUa_UInt32 Count;
    /* the size of the type's record */
    OpcUa_UInt32 Size;
    /* the list's place among the known types (OpcUa_FieldList_<Type>) */
    OpcUa_UInt32 Index;
    /* the type's own five functions: a type record that still holds them
     * all may be read and written by walking this list directly */
    OpcUa_EncodeableObject_PfnInitialize* Initialize;
    OpcUa_EncodeableObject_PfnClear* Clear;
    OpcUa_EncodeableObject_PfnGetSize* GetSize;
    OpcUa_EncodeableObject_PfnEncode* Encode;
    OpcUa_EncodeableObject_PfnDecode* Decode;
    /* the record as Initialize leaves it, made on first use: Initialize and
     * Clear end by copying it */
    mutable std::atomic<const OpcUa_Byte*> InitialForm;
} OpcUa_EncodeableFields;

/* The field list of a known type whose record pType is (or a copy of it,
 * as the type tables hold), while the record still holds that type's own
 * five functions and size; null for any other record. */
const OpcUa_EncodeableFields* OpcUa_EncodeableFields_Find(const OpcUa_EncodeableType* pType);

/* The record as Initialize leaves it (pFields->Size bytes), made on first
 * use. */
const OpcUa_Byte* OpcUa_EncodeableFields_MakeInitialForm(const OpcUa_EncodeableFields* pFields);
inline const OpcUa_Byte* OpcUa_EncodeableFields_InitialForm(const OpcUa_EncodeableFields* pFields)
{
    const OpcUa_Byte* pForm = pFields->InitialForm.load(std::memory_order_acquire);
    return pForm != OpcUa_Null ? pForm : OpcUa_EncodeableFields_MakeInitialForm(pFields);
}

/* Every field to its initial value: zero, the empty built-in record, the
 * nested type's Initialize, the enumeration's first value. Nothing for null
 * arguments. */
OpcUa_Void OpcUa_EncodeableFields_Initialize(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue);

/* Releases what every field owns and sets it back to its initial value; an
 * array's elements are cleared while the index is below the count and the
 * pointer is set, then the block is freed. Nothing for null arguments. */
OpcUa_Void OpcUa_EncodeableFields_Clear(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue);

/* Offered a block that a record owned (its first uSize bytes at the least
 * are its own): true when it takes the block, false to leave it to be freed. */
typedef OpcUa_Boolean(OpcUa_EncodeableFields_PfnKeep)(OpcUa_Void* pKeeper, OpcUa_Void* pBlock, OpcUa_UInt32 uSize);

/* Clear, but first the blocks of the record's arrays and the bytes of its
 * ByteStrings and opaque NodeIds, in the record and in the structures it
 * holds by value, are offered to pfnKeep: a block taken is taken out of the
 * record (an array's elements released first); one not taken goes with the
 * rest. Empty arrays and ByteStrings are not offered. Nothing for null
 * arguments. */
OpcUa_Void OpcUa_EncodeableFields_ClearKeeping(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_EncodeableFields_PfnKeep* pfnKeep, OpcUa_Void* pKeeper);

/* The bytes that Encode would write, measured through the encoder's size
 * mode field by field. BadInvalidArgument for null arguments (size
 * untouched); the first failing field's status unchanged, and a sum beyond
 * 2^31 - 1 bytes BadEncodingLimitsExceeded, both with the size -1. */
OpcUa_StatusCode OpcUa_EncodeableFields_GetSize(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                                OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize);

/* Writes the fields in order. BadInvalidArgument for null arguments; the
 * first failing field's status unchanged (what was written stays). */
OpcUa_StatusCode OpcUa_EncodeableFields_Encode(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_Encoder* pEncoder);

/* Initializes the record (without releasing what it held) and reads the
 * fields in order. BadInvalidArgument for null arguments (record untouched);
 * on the first failing field the record is cleared and its status returned
 * unchanged. */
OpcUa_StatusCode OpcUa_EncodeableFields_Decode(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_Decoder* pDecoder);

OPCUA_END_EXTERN_C

/* The type record's slots take the record untyped; these entry points give
 * each type's field list an untyped function of the slot's exact type. */
namespace OpcUaEncodeableFields {

template <const OpcUa_EncodeableFields* Fields>
OpcUa_Void Initialize(OpcUa_Void* pValue)
{
    OpcUa_EncodeableFields_Initialize(Fields, pValue);
}

template <const OpcUa_EncodeableFields* Fields>
OpcUa_Void Clear(OpcUa_Void* pValue)
{
    OpcUa_EncodeableFields_Clear(Fields, pValue);
}

template <const OpcUa_EncodeableFields* Fields>
OpcUa_StatusCode GetSize(OpcUa_Void* pValue, OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize)
{
    return OpcUa_EncodeableFields_GetSize(Fields, pValue, pEncoder, pSize);
}

template <const OpcUa_EncodeableFields* Fields>
OpcUa_StatusCode Encode(OpcUa_Void* pValue, OpcUa_Encoder* pEncoder)
{
    return OpcUa_EncodeableFields_Encode(Fields, pValue, pEncoder);
}

template <const OpcUa_EncodeableFields* Fields>
OpcUa_StatusCode Decode(OpcUa_Void* pValue, OpcUa_Decoder* pDecoder)
{
    return OpcUa_EncodeableFields_Decode(Fields, pValue, pDecoder);
}

}  // namespace OpcUaEncodeableFields

/* One entry of a type's field list: a built-in field, a structure, an
 * enumeration, and arrays of built-ins and structures. */
#define OPCUA_FIELD(xType, xKind, xField) \
    {#xField, OpcUaType_##xKind, OpcUa_False, offsetof(OpcUa_##xType, xField), 0, OpcUa_Null, OpcUa_Null}
/* A built-in field whose member is named other than the field */
#define OPCUA_FIELD_NAMED(xType, xKind, xMember, xName) \
    {xName, OpcUaType_##xKind, OpcUa_False, offsetof(OpcUa_##xType, xMember), 0, OpcUa_Null, OpcUa_Null}
#define OPCUA_FIELD_ARRAY(xType, xKind, xField)                                                          \
    {#xField, OpcUaType_##xKind, OpcUa_True, offsetof(OpcUa_##xType, xField),                           \
     offsetof(OpcUa_##xType, NoOf##xField), OpcUa_Null, OpcUa_Null}
#define OPCUA_FIELD_ENCODEABLE(xType, xFieldType, xField)                                                \
    {#xField, OpcUa_FieldKind_Encodeable, OpcUa_False, offsetof(OpcUa_##xType, xField), 0,              \
     &OpcUa_##xFieldType##_EncodeableType, OpcUa_Null}
#define OPCUA_FIELD_ENCODEABLE_ARRAY(xType, xFieldType, xField)                                          \
    {#xField, OpcUa_FieldKind_Encodeable, OpcUa_True, offsetof(OpcUa_##xType, xField),                  \
     offsetof(OpcUa_##xType, NoOf##xField), &OpcUa_##xFieldType##_EncodeableType, OpcUa_Null}
#define OPCUA_FIELD_ENUMERATED(xType, xEnum, xField)                                                     \
    {#xField, OpcUa_FieldKind_Enumerated, OpcUa_False, offsetof(OpcUa_##xType, xField), 0, OpcUa_Null, \
     &OpcUa_##xEnum##_EnumeratedType}

/* The five exported functions and the type record of a type whose field
 * list s_<Type>_FieldList stands before it (opcua_types_fields.h). */
#define OPCUA_DEFINE_ENCODEABLE_TYPE(xType, xTypeId, xBinaryEncodingId, xXmlEncodingId)                             \
    static const OpcUa_EncodeableFields s_##xType##_Fields = {                                                       \
        s_##xType##_FieldList,                                                                                        \
        sizeof(s_##xType##_FieldList) / sizeof(s_##xType##_FieldList[0]),                                             \
        sizeof(OpcUa_##xType),                                                                                        \
        OpcUa_FieldList_##xType,                                                                                      \
        &OpcUaEncodeableFields::Initialize<&s_##xType##_Fields>,                                                      \
        &OpcUaEncodeableFields::Clear<&s_##xType##_Fields>,                                                           \
        &OpcUaEncodeableFields::GetSize<&s_##xType##_Fields>,                                                         \
        &OpcUaEncodeableFields::Encode<&s_##xType##_Fields>,                                                          \
        &OpcUaEncodeableFields::Decode<&s_##xType##_Fields>,                                                          \
        {OpcUa_Null}};                                                                                                \
    OpcUa_Void OpcUa_##xType##_Initialize(OpcUa_##xType* pValue)                                                      \
    {                                                                                                                 \
        OpcUa_EncodeableFields_Initialize(&s_##xType##_Fields, pValue);                                               \
    }                                                                                                                 \
    OpcUa_Void OpcUa_##xType##_Clear(OpcUa_##xType* pValue)                                                           \
    {                                                                                                                 \
        OpcUa_EncodeableFields_Clear(&s_##xType##_Fields, pValue);                                                    \
    }                                                                                                                 \
    OpcUa_StatusCode OpcUa_##xType##_GetSize(OpcUa_##xType* pValue, OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize)      \
    {                                                                                                                 \
        return OpcUa_EncodeableFields_GetSize(&s_##xType##_Fields, pValue, pEncoder, pSize);                          \
    }                                                                                                                 \
    OpcUa_StatusCode OpcUa_##xType##_Encode(OpcUa_##xType* pValue, OpcUa_Encoder* pEncoder)                           \
    {                                                                                                                 \
        return OpcUa_EncodeableFields_Encode(&s_##xType##_Fields, pValue, pEncoder);                                  \
    }                                                                                                                 \
    OpcUa_StatusCode OpcUa_##xType##_Decode(OpcUa_##xType* pValue, OpcUa_Decoder* pDecoder)                           \
    {                                                                                                                 \
        return OpcUa_EncodeableFields_Decode(&s_##xType##_Fields, pValue, pDecoder);                                  \
    }                                                                                                                 \
    OpcUa_EncodeableType OpcUa_##xType##_EncodeableType = {                                                           \
        const_cast<OpcUa_StringA>(#xType), xTypeId, xBinaryEncodingId, xXmlEncodingId, OpcUa_Null,                   \
        sizeof(OpcUa_##xType), &OpcUaEncodeableFields::Initialize<&s_##xType##_Fields>,                              \
        &OpcUaEncodeableFields::Clear<&s_##xType##_Fields>, &OpcUaEncodeableFields::GetSize<&s_##xType##_Fields>,    \
        &OpcUaEncodeableFields::Encode<&s_##xType##_Fields>, &OpcUaEncodeableFields::Decode<&s_##xType##_Fields>};

/* One name and value of an enumeration's table, and the enumerated-type
 * record over the table s_<Enum>_Values (closed by a null name). */
#define OPCUA_ENUMERATED_VALUE(xName, xValue) {const_cast<OpcUa_StringA>(#xName), xValue}
#define OPCUA_DEFINE_ENUMERATED_TYPE(xEnum) \
    OpcUa_EnumeratedType OpcUa_##xEnum##_EnumeratedType = {const_cast<OpcUa_StringA>(#xEnum), s_##xEnum##_Values};

#endif
