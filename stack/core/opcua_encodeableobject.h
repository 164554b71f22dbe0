/* Encodeable types: the record that describes one structured type, the
 * table that finds such records by any of their three ids, and the objects
 * made from type records. */
#ifndef OPCUA_ENCODEABLEOBJECT_H_
#define OPCUA_ENCODEABLEOBJECT_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_p_mutex.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Encoder OpcUa_Encoder;
typedef struct _OpcUa_Decoder OpcUa_Decoder;

typedef OpcUa_Void (OpcUa_EncodeableObject_PfnInitialize)(OpcUa_Void* pValue);
typedef OpcUa_Void (OpcUa_EncodeableObject_PfnClear)(OpcUa_Void* pValue);
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnGetSize)(OpcUa_Void* pValue, OpcUa_Encoder* pEncoder,
                                                             OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnEncode)(OpcUa_Void* pValue, OpcUa_Encoder* pEncoder);
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnDecode)(OpcUa_Void* pValue, OpcUa_Decoder* pDecoder);

typedef struct _OpcUa_EncodeableType
{
    OpcUa_StringA TypeName;
    OpcUa_UInt32 TypeId;
    OpcUa_UInt32 BinaryEncodingTypeId;
    OpcUa_UInt32 XmlEncodingTypeId;
    /* null for the standard's namespace 0 */
    OpcUa_StringA NamespaceUri;
    OpcUa_UInt32 AllocationSize;
    OpcUa_EncodeableObject_PfnInitialize* Initialize;
    OpcUa_EncodeableObject_PfnClear* Clear;
    OpcUa_EncodeableObject_PfnGetSize* GetSize;
    OpcUa_EncodeableObject_PfnEncode* Encode;
    OpcUa_EncodeableObject_PfnDecode* Decode;
} OpcUa_EncodeableType;

/* One id of a type under a namespace URI; FreeUri marks a URI copy that the
 * table owns. */
typedef struct _OpcUa_EncodeableTypeTableEntry
{
    OpcUa_UInt32 TypeId;
    OpcUa_StringA NamespaceUri;
    OpcUa_Boolean FreeUri;
    OpcUa_EncodeableType* Type;
} OpcUa_EncodeableTypeTableEntry;

typedef struct _OpcUa_EncodeableTypeTable
{
    OpcUa_Int32 TypeCount;
    /* owned copies of the type records added */
    OpcUa_EncodeableType* Types;
    OpcUa_Int32 EntryCount;
    /* sorted by id, then namespace URI (null first, then byte-wise); a
     * look-up matches id and URI exactly */
    OpcUa_EncodeableTypeTableEntry* Entries;
    OpcUa_Mutex Mutex;
} OpcUa_EncodeableTypeTable;

/* An empty table in caller-provided memory, with its lock.
 * BadInvalidArgument for a null table. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable* pTable);

/* Releases everything the table owns (not the record itself). */
OPCUA_EXPORT OpcUa_Void OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable* pTable);

/* Copies the records of the null-terminated list into the table and indexes
 * each of their non-zero ids. BadInvalidArgument for null arguments,
 * BadInvalidState for a table without lock, BadOutOfMemory (table unchanged)
 * when it cannot grow. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable,
                                                                OpcUa_EncodeableType** pTypes);

/* Maps one more id (under the URI given, else the type's own URI) to the
 * caller's type record, which must outlive the table. BadInvalidArgument for
 * a null table or type, BadInvalidState for a table without lock,
 * BadOutOfMemory (table unchanged). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(OpcUa_EncodeableTypeTable* pTable,
                                                                             OpcUa_UInt32 uTypeId,
                                                                             const OpcUa_CharA* sNamespaceUri,
                                                                             OpcUa_EncodeableType* pType);

/* The type record of the id (a type id or either encoding id) under exactly
 * this namespace URI (null: namespace 0). Good with the record; GoodNoData
 * with null when nothing matches; Good with null for an empty table.
 * BadInvalidArgument for a null table or out, BadInvalidState for a table
 * without lock. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 uTypeId,
                                                            const OpcUa_CharA* sNamespaceUri,
                                                            OpcUa_EncodeableType** ppType);

/* AllocationSize bytes (zeroed) set up by the type's Initialize.
 * BadInvalidArgument for null arguments, BadOutOfMemory (out null). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableObject_Create(OpcUa_EncodeableType* pType, OpcUa_Void** ppObject);

/* The type's Clear (when a type is given), then frees the object and nulls
 * the caller's pointer. */
OPCUA_EXPORT OpcUa_Void OpcUa_EncodeableObject_Delete(OpcUa_EncodeableType* pType, OpcUa_Void** ppObject);

/* A new object of the type as the decoded body of the extension object,
 * which owns it; *ppObject receives it too. BadInvalidArgument for null
 * arguments. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableObject_CreateExtension(OpcUa_EncodeableType* pType,
                                                                    OpcUa_ExtensionObject* pExtension,
                                                                    OpcUa_Void** ppObject);

typedef struct _OpcUa_MessageContext OpcUa_MessageContext;

/* A new object of the type read from the binary body of the extension
 * object with the binary decoder and the context. BadInvalidArgument for
 * null arguments, BadNotSupported for a body that is not binary; any
 * failure leaves *ppObject null and nothing allocated. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_EncodeableObject_ParseExtension(OpcUa_ExtensionObject* pExtension,
                                                                   OpcUa_MessageContext* pContext,
                                                                   OpcUa_EncodeableType* pType,
                                                                   OpcUa_Void** ppObject);

OPCUA_END_EXTERN_C

#endif
