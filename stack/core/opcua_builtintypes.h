/* The stack's records for the OPC UA built-in types that own memory, and the
 * operations that set them to their empty form and release what they own.
 *
 * Every block a record owns comes from OpcUa_Memory_Alloc and goes back
 * through OpcUa_Memory_Free. Initialize and Clear accept a null record and
 * then do nothing; clearing a cleared record is harmless. */
#ifndef OPCUA_BUILTINTYPES_H_
#define OPCUA_BUILTINTYPES_H_

#include "opcua_platformdefs.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_EncodeableType OpcUa_EncodeableType;

/* Built-in type ids of the OPC UA binary encoding. */
#define OpcUaType_Null 0
#define OpcUaType_Boolean 1
#define OpcUaType_SByte 2
#define OpcUaType_Byte 3
#define OpcUaType_Int16 4
#define OpcUaType_UInt16 5
#define OpcUaType_Int32 6
#define OpcUaType_UInt32 7
#define OpcUaType_Int64 8
#define OpcUaType_UInt64 9
#define OpcUaType_Float 10
#define OpcUaType_Double 11
#define OpcUaType_String 12
#define OpcUaType_DateTime 13
#define OpcUaType_Guid 14
#define OpcUaType_ByteString 15
#define OpcUaType_XmlElement 16
#define OpcUaType_NodeId 17
#define OpcUaType_ExpandedNodeId 18
#define OpcUaType_StatusCode 19
#define OpcUaType_QualifiedName 20
#define OpcUaType_LocalizedText 21
#define OpcUaType_ExtensionObject 22
#define OpcUaType_DataValue 23
#define OpcUaType_Variant 24
#define OpcUaType_DiagnosticInfo 25

/* Length -1 (data null) is the null byte string. */
typedef struct _OpcUa_ByteString
{
    OpcUa_Int32 Length;
    OpcUa_Byte* Data;
} OpcUa_ByteString;

typedef OpcUa_ByteString OpcUa_XmlElement;

/* The all-zero GUID. */
OPCUA_EXPORT extern const OpcUa_Guid OpcUa_Guid_Null;

typedef enum _OpcUa_IdentifierType
{
    OpcUa_IdentifierType_Numeric = 0,
    OpcUa_IdentifierType_String = 1,
    OpcUa_IdentifierType_Guid = 2,
    OpcUa_IdentifierType_Opaque = 3
} OpcUa_IdentifierType;

typedef struct _OpcUa_NodeId
{
    OpcUa_UInt16 IdentifierType; /* an OpcUa_IdentifierType */
    OpcUa_UInt16 NamespaceIndex;
    union
    {
        OpcUa_UInt32 Numeric;
        OpcUa_String String;
        OpcUa_Guid* Guid; /* owned */
        OpcUa_ByteString ByteString;
    } Identifier;
} OpcUa_NodeId;

typedef struct _OpcUa_ExpandedNodeId
{
    OpcUa_NodeId NodeId;
    OpcUa_String NamespaceUri;
    OpcUa_UInt32 ServerIndex;
} OpcUa_ExpandedNodeId;

typedef struct _OpcUa_QualifiedName
{
    OpcUa_UInt16 NamespaceIndex;
    OpcUa_String Name;
} OpcUa_QualifiedName;

typedef struct _OpcUa_LocalizedText
{
    OpcUa_String Locale;
    OpcUa_String Text;
} OpcUa_LocalizedText;

/* The four indexes point into the string table of the enclosing response;
 * -1 means absent. */
typedef struct _OpcUa_DiagnosticInfo
{
    OpcUa_Int32 SymbolicId;
    OpcUa_Int32 NamespaceUri;
    OpcUa_Int32 Locale;
    OpcUa_Int32 LocalizedText;
    OpcUa_String AdditionalInfo;
    OpcUa_StatusCode InnerStatusCode;
    struct _OpcUa_DiagnosticInfo* InnerDiagnosticInfo; /* owned, or null */
} OpcUa_DiagnosticInfo;

typedef enum _OpcUa_ExtensionObjectEncoding
{
    OpcUa_ExtensionObjectEncoding_None = 0,
    OpcUa_ExtensionObjectEncoding_Binary = 1,
    OpcUa_ExtensionObjectEncoding_Xml = 2,
    OpcUa_ExtensionObjectEncoding_EncodeableObject = 3
} OpcUa_ExtensionObjectEncoding;

typedef struct _OpcUa_ExtensionObject
{
    OpcUa_ExpandedNodeId TypeId;
    OpcUa_Int32 Encoding; /* an OpcUa_ExtensionObjectEncoding */
    union
    {
        OpcUa_ByteString Binary;
        OpcUa_XmlElement Xml;
        struct
        {
            OpcUa_Void* Object; /* owned */
            OpcUa_EncodeableType* Type;
        } EncodeableObject;
    } Body;
    /* the cached encoded size of a decoded object's body; 0 when not computed */
    OpcUa_Int32 BodySize;
} OpcUa_ExtensionObject;

struct _OpcUa_Variant;
struct _OpcUa_DataValue;

#define OpcUa_VariantArrayType_Scalar 0
#define OpcUa_VariantArrayType_Array 1
#define OpcUa_VariantArrayType_Matrix 2

/* The element array of a Variant array or matrix: element records stored
 * whole, one after the other. */
typedef union _OpcUa_VariantArrayUnion
{
    OpcUa_Void* Array;
    OpcUa_Boolean* BooleanArray;
    OpcUa_SByte* SByteArray;
    OpcUa_Byte* ByteArray;
    OpcUa_Int16* Int16Array;
    OpcUa_UInt16* UInt16Array;
    OpcUa_Int32* Int32Array;
    OpcUa_UInt32* UInt32Array;
    OpcUa_Int64* Int64Array;
    OpcUa_UInt64* UInt64Array;
    OpcUa_Float* FloatArray;
    OpcUa_Double* DoubleArray;
    OpcUa_String* StringArray;
    OpcUa_DateTime* DateTimeArray;
    OpcUa_Guid* GuidArray;
    OpcUa_ByteString* ByteStringArray;
    OpcUa_XmlElement* XmlElementArray;
    OpcUa_NodeId* NodeIdArray;
    OpcUa_ExpandedNodeId* ExpandedNodeIdArray;
    OpcUa_StatusCode* StatusCodeArray;
    OpcUa_QualifiedName* QualifiedNameArray;
    OpcUa_LocalizedText* LocalizedTextArray;
    OpcUa_ExtensionObject* ExtensionObjectArray;
    struct _OpcUa_DataValue* DataValueArray;
    struct _OpcUa_Variant* VariantArray;
} OpcUa_VariantArrayUnion;

typedef struct _OpcUa_VariantArrayValue
{
    OpcUa_Int32 Length;
    OpcUa_VariantArrayUnion Value; /* owned */
} OpcUa_VariantArrayValue;

typedef struct _OpcUa_VariantMatrixValue
{
    OpcUa_Int32 NoOfDimensions;
    OpcUa_Int32* Dimensions;       /* owned */
    OpcUa_VariantArrayUnion Value; /* owned, flat */
} OpcUa_VariantMatrixValue;

typedef union _OpcUa_VariantUnion
{
    OpcUa_Boolean Boolean;
    OpcUa_SByte SByte;
    OpcUa_Byte Byte;
    OpcUa_Int16 Int16;
    OpcUa_UInt16 UInt16;
    OpcUa_Int32 Int32;
    OpcUa_UInt32 UInt32;
    OpcUa_Int64 Int64;
    OpcUa_UInt64 UInt64;
    OpcUa_Float Float;
    OpcUa_Double Double;
    OpcUa_DateTime DateTime;
    OpcUa_String String;
    OpcUa_Guid* Guid;
    OpcUa_ByteString ByteString;
    OpcUa_XmlElement XmlElement;
    OpcUa_NodeId* NodeId;
    OpcUa_ExpandedNodeId* ExpandedNodeId;
    OpcUa_StatusCode StatusCode;
    OpcUa_QualifiedName* QualifiedName;
    OpcUa_LocalizedText* LocalizedText;
    OpcUa_ExtensionObject* ExtensionObject;
    struct _OpcUa_DataValue* DataValue;
    OpcUa_VariantArrayValue Array;
    OpcUa_VariantMatrixValue Matrix;
} OpcUa_VariantUnion;

/* Scalars hold ids 0 to 23 (the pointer types own their record); arrays and
 * matrices hold ids 1 to 24. DiagnosticInfo never travels in a Variant. */
typedef struct _OpcUa_Variant
{
    OpcUa_Byte Datatype;  /* built-in type id, 0 for the null Variant */
    OpcUa_Byte ArrayType; /* OpcUa_VariantArrayType_* */
    OpcUa_VariantUnion Value;
} OpcUa_Variant;

typedef struct _OpcUa_DataValue
{
    OpcUa_Variant Value;
    OpcUa_StatusCode StatusCode;
    OpcUa_DateTime SourceTimestamp;
    OpcUa_DateTime ServerTimestamp;
    OpcUa_UInt16 SourcePicoseconds;
    OpcUa_UInt16 ServerPicoseconds;
} OpcUa_DataValue;

/* The 25 built-in types that the encoder and decoder records serve with one
 * scalar and one array slot each, in slot order, as (name, record type). */
#define OPCUA_CODEC_BUILTIN_TYPES(xEntry)        \
    xEntry(Boolean, OpcUa_Boolean)               \
    xEntry(SByte, OpcUa_SByte)                   \
    xEntry(Byte, OpcUa_Byte)                     \
    xEntry(Int16, OpcUa_Int16)                   \
    xEntry(UInt16, OpcUa_UInt16)                 \
    xEntry(Int32, OpcUa_Int32)                   \
    xEntry(UInt32, OpcUa_UInt32)                 \
    xEntry(Int64, OpcUa_Int64)                   \
    xEntry(UInt64, OpcUa_UInt64)                 \
    xEntry(Float, OpcUa_Float)                   \
    xEntry(Double, OpcUa_Double)                 \
    xEntry(String, OpcUa_String)                 \
    xEntry(DateTime, OpcUa_DateTime)             \
    xEntry(Guid, OpcUa_Guid)                     \
    xEntry(ByteString, OpcUa_ByteString)         \
    xEntry(XmlElement, OpcUa_XmlElement)         \
    xEntry(NodeId, OpcUa_NodeId)                 \
    xEntry(ExpandedNodeId, OpcUa_ExpandedNodeId) \
    xEntry(StatusCode, OpcUa_StatusCode)         \
    xEntry(DiagnosticInfo, OpcUa_DiagnosticInfo) \
    xEntry(LocalizedText, OpcUa_LocalizedText)   \
    xEntry(QualifiedName, OpcUa_QualifiedName)   \
    xEntry(ExtensionObject, OpcUa_ExtensionObject) \
    xEntry(DataValue, OpcUa_DataValue)           \
    xEntry(Variant, OpcUa_Variant)

OPCUA_EXPORT OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* pValue);
/* True for null; in namespace 0 for the number 0, a string without
 * characters, no GUID or the null GUID, an opaque id without bytes, or an
 * unknown identifier type; false in any other namespace. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue);
/* Without a namespace URI (null or no characters) the answer of
 * OpcUa_NodeId_IsNull; with one, false. The server index plays no part. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue);

/* Both leave the four indexes at -1 (absent) and free the whole chain of
 * inner records. */
OPCUA_EXPORT OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* pValue);

OPCUA_EXPORT OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue);
/* A decoded object is deleted through its type record. */
OPCUA_EXPORT OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue);
/* BadInvalidArgument for a null out, BadOutOfMemory (out null). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ExtensionObject_Create(OpcUa_ExtensionObject** ppValue);
/* Clears and frees the record and nulls the caller's pointer. */
OPCUA_EXPORT OpcUa_Void OpcUa_ExtensionObject_Delete(OpcUa_ExtensionObject** ppValue);

OPCUA_EXPORT OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* pValue);
/* Frees what the Variant owns by its type and array type; an array type
 * other than scalar, array and matrix is zeroed without freeing anything. */
OPCUA_EXPORT OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* pValue);

/* The product of the dimension lengths in 32-bit unsigned arithmetic
 * (wrapping); 0 for null, no dimensions or a null dimension array, 1 for a
 * negative dimension count. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_VariantMatrix_GetElementCount(const OpcUa_VariantMatrixValue* pValue);

/* A new random version-4 GUID; null for a null argument or a failing random
 * source. */
OPCUA_EXPORT OpcUa_Guid* OpcUa_Guid_Create(OpcUa_Guid* pGuid);
#define OPCUA_GUID_LEXICAL_LENGTH 38
/* Writes "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case) and a NUL into a
 * buffer of at least 39 bytes; answers the buffer, or null for null arguments. */
OPCUA_EXPORT OpcUa_CharA* OpcUa_Guid_ToStringA(const OpcUa_Guid* pGuid, OpcUa_CharA* sBuffer);
/* The same text as a new string (release it with OpcUa_String_Delete). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_String** ppString);
/* Reads the text form above, hexadecimal digits of either case, each field
 * with exactly its number of digits; text after the closing brace is not
 * examined. BadInvalidArgument for null arguments or a malformed text, and
 * then the GUID is left untouched. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Guid_FromString(const OpcUa_CharA* sText, OpcUa_Guid* pGuid);
OPCUA_EXPORT OpcUa_Boolean OpcUa_Guid_IsEqual(const OpcUa_Guid* pGuid1, const OpcUa_Guid* pGuid2);
OPCUA_EXPORT OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* pGuid);
/* BadInvalidArgument for a null argument; Good when both are the same. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Guid_Copy(OpcUa_Guid* pDestination, const OpcUa_Guid* pSource);

OPCUA_END_EXTERN_C

#endif
