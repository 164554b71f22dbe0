#include "opcua_binaryencoder.h"

#include <stdint.h>
#include <string.h>

#include "opcua_binarycodec_internal.h"
#include "opcua_encodeablefields.h"
#include "opcua_memory.h"
#include "opcua_types_fields.h"
#include "opcua_memorystream.h"
#include "opcua_securestream.h"
#include "opcua_stringtable.h"

using namespace OpcUaBinaryCodec;

namespace {

/* Largest slice handed to one stream Write when a block of fixed-size
 * elements goes out whole. */
const OpcUa_UInt64 kMaxWriteSlice = 0x40000000U;

/* Where a writer may copy to directly: an open writeable memory stream's
 * buffer up to its size, or the chunk a secure output stream fills now up
 * to the chunk's end (the stream's Write finishes the chunk). */
struct Window
{
    OpcUa_Buffer* Buffer = OpcUa_Null;
    OpcUa_UInt32 Room = 0; /* the end of the room in Buffer's data */
};

Window WindowOf(OpcUa_OutputStream* pStream)
{
    Window window;
    if (pStream->Handle == OpcUa_Null)
    {
        return window;
    }
    if (pStream->Write == OpcUa_SecureStream_Write)
    {
        window.Buffer = OpcUa_SecureStream_OutputWindow(pStream, &window.Room);
        return window;
    }
    if (pStream->Write != OpcUa_MemoryStream_Write)
    {
        return window;
    }
    const OpcUa_MemoryStream* pMemory = (const OpcUa_MemoryStream*)pStream->Handle;
    if (pMemory->SanityCheck != OPCUA_MEMORYSTREAM_SANITY_CHECK || pMemory->Closed ||
        pMemory->pBuffer == OpcUa_Null || pMemory->pBuffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK ||
        pMemory->pBuffer->Data == OpcUa_Null)
    {
        return window;
    }
    window.Buffer = pMemory->pBuffer;
    window.Room = pMemory->pBuffer->Size;
    return window;
}

/* Where the bytes of one operation go: onto the stream, or, in size mode
 * (no stream), only into the count. Writing and sizing run the same code,
 * so a size is by construction the number of bytes a write produces.
 *
 * On a stream that lends its memory (an open memory stream, the chunk of a
 * secure stream) the writer keeps its place in the buffer in its own cursor
 * and hands it back to the buffer (Store) before anything else may use the
 * stream: a call through a slot or a type record, the stream's own Write,
 * and the writer's end. After such a call it takes the place up again
 * (Load), in the chunk the stream then fills. Most values are a few bytes; the stream's dispatch, or the
 * buffer's fields kept up to date per value, would cost more than the copy. */
struct Writer
{
    Writer(OpcUa_Encoder* pInstance, OpcUa_BinaryEncoder* pState, OpcUa_OutputStream* pStream)
        : Instance(pInstance), State(pState), Stream(pStream), Size(0),
          Memory(OpcUa_Null)
    {
        Load();
    }
    ~Writer() { Store(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    OpcUa_Encoder* Instance;     /* null for the stand-alone functions */
    OpcUa_BinaryEncoder* State;  /* null for the stand-alone functions */
    OpcUa_OutputStream* Stream;  /* null in size mode */
    OpcUa_Int64 Size;            /* bytes counted in size mode */
    OpcUa_Buffer* Memory;        /* the buffer the stream lends now, if any */
    OpcUa_Byte* Cursor = OpcUa_Null; /* the place in Memory's data; null when not held */
    OpcUa_Byte* Limit = OpcUa_Null;  /* the end of Memory's room */

    bool Sizing() const { return Stream == OpcUa_Null; }

    void Load()
    {
        Cursor = OpcUa_Null;
        Limit = OpcUa_Null;
        const Window window = Stream != OpcUa_Null ? WindowOf(Stream) : Window();
        Memory = window.Buffer;
        if (Memory != OpcUa_Null && window.Room >= Memory->Position && window.Room <= Memory->Size)
        {
            Cursor = Memory->Data + Memory->Position;
            Limit = Memory->Data + window.Room;
        }
    }

    void Store()
    {
        if (Cursor != OpcUa_Null)
        {
            Memory->Position = (OpcUa_UInt32)(Cursor - Memory->Data);
            if (Memory->Position > Memory->EndOfData)
            {
                Memory->EndOfData = Memory->Position;
            }
        }
    }

    inline __attribute__((always_inline)) OpcUa_StatusCode Put(const void* pData, OpcUa_UInt32 uCount)
    {
        OpcUa_Byte* pCursor = Cursor;
        if (pCursor != OpcUa_Null && (size_t)(Limit - pCursor) >= uCount)
        {
            memcpy(pCursor, pData, uCount);
            Cursor = pCursor + uCount;
            return OpcUa_Good;
        }
        if (Stream == OpcUa_Null)
        {
            Size += uCount;
            return OpcUa_Good;
        }
        return PutElsewhere(pData, uCount);
    }

    /* A stream other than memory, or a full buffer. */
    __attribute__((noinline)) OpcUa_StatusCode PutElsewhere(const void* pData, OpcUa_UInt32 uCount)
    {
        return Outside([&] { return OpcUa_Stream_Write(Stream, (OpcUa_Byte*)pData, uCount); });
    }

    OpcUa_StatusCode PutBlock(const void* pData, OpcUa_UInt64 uCount)
    {
        const OpcUa_Byte* p = (const OpcUa_Byte*)pData;
        OpcUa_StatusCode uStatus = OpcUa_Good;
        while (uCount > 0 && OpcUa_IsNotBad(uStatus))
        {
            OpcUa_UInt64 uSlice = uCount < kMaxWriteSlice ? uCount : kMaxWriteSlice;
            uStatus = Put(p, (OpcUa_UInt32)uSlice);
            p += uSlice;
            uCount -= uSlice;
        }
        return uStatus;
    }

    /* Runs call, which may use the stream, with the place handed back. */
    template <typename Call>
    OpcUa_StatusCode Outside(Call&& call)
    {
        Store();
        OpcUa_StatusCode uStatus = call();
        Load();
        return uStatus;
    }

    OpcUa_MessageContext* Context() const { return State != OpcUa_Null ? State->Context : OpcUa_Null; }
};

OpcUa_BinaryEncoder* StateOfEncoder(OpcUa_Encoder* pEncoder)
{
    return StateOf<OpcUa_BinaryEncoder, OPCUA_BINARYENCODER_SANITY_CHECK>(pEncoder);
}

/* Every type whose record is its wire form. */
template <typename T>
OpcUa_StatusCode Write(Writer& w, const T* pValue)
{
    static_assert(Traits<T>::kFixed, "a built-in type with a wire form of its own needs its own writer");
    return w.Put(pValue, sizeof(T));
}

OpcUa_StatusCode WriteInt32Value(Writer& w, OpcUa_Int32 nValue)
{
    return w.Put(&nValue, sizeof(nValue));
}

/* A string record is read in place; a plain text passed in its stead
 * (its first byte is not 0) is measured up to its NUL. */
inline __attribute__((always_inline)) OpcUa_StatusCode Write(Writer& w, const OpcUa_String* pValue)
{
    const OpcUa_CharA* sText = OpcUa_Null;
    OpcUa_UInt32 uLength = 0;
    if (pValue->uReserved == 0)
    {
        sText = pValue->strContent;
        uLength = pValue->uLength;
    }
    else
    {
        sText = OpcUa_String_GetRawString(pValue);
        uLength = OpcUa_String_StrSize(pValue);
    }
    if (sText == OpcUa_Null)
    {
        return WriteInt32Value(w, -1);
    }
    if (uLength > INT32_MAX)
    {
        return OpcUa_BadEncodingError;
    }
    OpcUa_StatusCode uStatus = WriteInt32Value(w, (OpcUa_Int32)uLength);
    return OpcUa_IsBad(uStatus) ? uStatus : w.Put(sText, uLength);
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_ByteString* pValue)
{
    if (pValue->Length < 0 || pValue->Data == OpcUa_Null)
    {
        return WriteInt32Value(w, -1);
    }
    OpcUa_StatusCode uStatus = WriteInt32Value(w, pValue->Length);
    return OpcUa_IsBad(uStatus) ? uStatus : w.Put(pValue->Data, (OpcUa_UInt32)pValue->Length);
}

/* One field that the encoding byte of its value announces: written when its
 * bit is set and all went well so far. */
template <typename T>
void WriteMasked(Writer& w, OpcUa_StatusCode* puStatus, OpcUa_Byte uMask, OpcUa_Byte uBit, const T* pField)
{
    if (OpcUa_IsNotBad(*puStatus) && (uMask & uBit) != 0)
    {
        *puStatus = Write(w, pField);
    }
}

/* The smallest form that holds the NodeId. */
OpcUa_Byte NodeIdForm(const OpcUa_NodeId* pValue)
{
    switch (pValue->IdentifierType)
    {
    case OpcUa_IdentifierType_String:
        return 0x03;
    case OpcUa_IdentifierType_Guid:
        return 0x04;
    case OpcUa_IdentifierType_Opaque:
        return 0x05;
    default:
        break;
    }
    if (pValue->NamespaceIndex == 0 && pValue->Identifier.Numeric < 256)
    {
        return 0x00;
    }
    if (pValue->NamespaceIndex < 256 && pValue->Identifier.Numeric < 65536)
    {
        return 0x01;
    }
    return 0x02;
}

/* The encoding byte and the fields of the form its low 6 bits select; with
 * bit 0x80 (a namespace URI follows) the namespace index goes out as 0. */
OpcUa_StatusCode OpcUa_BinaryEncoder_WriteNodeIdFields(Writer& w, const OpcUa_NodeId* pValue, OpcUa_Byte uEncodingByte)
{
    const OpcUa_UInt16 uNamespace = (uEncodingByte & 0x80) != 0 ? 0 : pValue->NamespaceIndex;
    const OpcUa_UInt64 uNumber = pValue->Identifier.Numeric;
    /* the numeric forms go out in one piece, assembled in a register: the
     * wire is little-endian, as the platform is */
    switch (uEncodingByte & 0x3F)
    {
    case 0x00:
    {
        const OpcUa_UInt64 uWire = uEncodingByte | (uNumber & 0xFF) << 8;
        return w.Put(&uWire, 2);
    }
    case 0x01:
    {
        const OpcUa_UInt64 uWire = uEncodingByte | (OpcUa_UInt64)(uNamespace & 0xFF) << 8 | (uNumber & 0xFFFF) << 16;
        return w.Put(&uWire, 4);
    }
    case 0x02:
    {
        const OpcUa_UInt64 uWire = uEncodingByte | (OpcUa_UInt64)uNamespace << 8 | uNumber << 24;
        return w.Put(&uWire, 7);
    }
    default:
        break;
    }
    OpcUa_StatusCode uStatus = w.Put(&uEncodingByte, 1);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    switch (uEncodingByte & 0x3F)
    {
    case 0x03:
        uStatus = Write(w, &uNamespace);
        return OpcUa_IsBad(uStatus) ? uStatus : Write(w, &pValue->Identifier.String);
    case 0x04:
        uStatus = Write(w, &uNamespace);
        /* a GUID identifier without its record is the null GUID */
        return OpcUa_IsBad(uStatus)
                   ? uStatus
                   : Write(w, pValue->Identifier.Guid != OpcUa_Null ? pValue->Identifier.Guid : &OpcUa_Guid_Null);
    case 0x05:
        uStatus = Write(w, &uNamespace);
        return OpcUa_IsBad(uStatus) ? uStatus : Write(w, &pValue->Identifier.ByteString);
    default:
        return OpcUa_Good;
    }
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_NodeId* pValue)
{
    return OpcUa_BinaryEncoder_WriteNodeIdFields(w, pValue, NodeIdForm(pValue));
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_ExpandedNodeId* pValue)
{
    OpcUa_Byte uEncodingByte = NodeIdForm(&pValue->NodeId);
    if (OpcUa_String_StrSize(&pValue->NamespaceUri) > 0)
    {
        uEncodingByte |= 0x80;
    }
    if (pValue->ServerIndex != 0)
    {
        uEncodingByte |= 0x40;
    }
    OpcUa_StatusCode uStatus = OpcUa_BinaryEncoder_WriteNodeIdFields(w, &pValue->NodeId, uEncodingByte);
    WriteMasked(w, &uStatus, uEncodingByte, 0x80, &pValue->NamespaceUri);
    WriteMasked(w, &uStatus, uEncodingByte, 0x40, &pValue->ServerIndex);
    return uStatus;
}

/* Through the instance's own slots, so that an encoder whose UInt16 or
 * String slot was replaced writes the name parts its own way too; while
 * they hold this encoder's writers, those are called directly. */
inline __attribute__((always_inline)) OpcUa_StatusCode Write(Writer& w, const OpcUa_QualifiedName* pValue)
{
    OpcUa_Encoder* pInstance = w.Instance;
    if (pInstance == OpcUa_Null || pInstance->WriteUInt16 == OpcUa_Null || pInstance->WriteString == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pInstance->WriteUInt16 == OpcUa_BinaryEncoder_WriteUInt16 &&
        pInstance->WriteString == OpcUa_BinaryEncoder_WriteString)
    {
        OpcUa_StatusCode uStatus = Write(w, &pValue->NamespaceIndex);
        return OpcUa_IsBad(uStatus) ? uStatus : Write(w, &pValue->Name);
    }
    OpcUa_Int32 nIndexSize = 0;
    OpcUa_Int32 nNameSize = 0;
    const bool bSizing = w.Sizing();
    OpcUa_StatusCode uStatus = w.Outside([&] {
        return pInstance->WriteUInt16(pInstance, "NamespaceIndex", (OpcUa_UInt16*)&pValue->NamespaceIndex,
                                      bSizing ? &nIndexSize : OpcUa_Null);
    });
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = w.Outside([&] {
            return pInstance->WriteString(pInstance, "Name", (OpcUa_String*)&pValue->Name,
                                          bSizing ? &nNameSize : OpcUa_Null);
        });
    }
    w.Size += (OpcUa_Int64)nIndexSize + nNameSize;
    return uStatus;
}

OpcUa_StatusCode WriteLocalizedText(Writer& w, const OpcUa_LocalizedText* pValue, OpcUa_Byte uMask)
{
    OpcUa_StatusCode uStatus = w.Put(&uMask, 1);
    WriteMasked(w, &uStatus, uMask, 0x01, &pValue->Locale);
    WriteMasked(w, &uStatus, uMask, 0x02, &pValue->Text);
    return uStatus;
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_LocalizedText* pValue)
{
    return WriteLocalizedText(w, pValue, OpcUa_LocalizedText_GetEncodingByte(pValue));
}

/* One record of a chain without its inner record. */
OpcUa_StatusCode WriteDiagnosticInfoFields(Writer& w, const OpcUa_DiagnosticInfo* pValue, OpcUa_Byte uMask)
{
    OpcUa_StatusCode uStatus = w.Put(&uMask, 1);
    WriteMasked(w, &uStatus, uMask, 0x01, &pValue->SymbolicId);
    WriteMasked(w, &uStatus, uMask, 0x02, &pValue->NamespaceUri);
    /* Locale goes before LocalizedText although its bit is the higher one */
    WriteMasked(w, &uStatus, uMask, 0x08, &pValue->Locale);
    WriteMasked(w, &uStatus, uMask, 0x04, &pValue->LocalizedText);
    WriteMasked(w, &uStatus, uMask, 0x10, &pValue->AdditionalInfo);
    WriteMasked(w, &uStatus, uMask, 0x20, &pValue->InnerStatusCode);
    return uStatus;
}

/* The inner record is the last field, so the chain is written record after
 * record rather than by recursion: a long chain cannot exhaust the stack. */
OpcUa_StatusCode WriteDiagnosticInfo(Writer& w, const OpcUa_DiagnosticInfo* pValue, OpcUa_Byte uMask)
{
    OpcUa_StatusCode uStatus = WriteDiagnosticInfoFields(w, pValue, uMask);
    while (OpcUa_IsNotBad(uStatus) && (uMask & 0x40) != 0)
    {
        pValue = pValue->InnerDiagnosticInfo;
        if (pValue == OpcUa_Null)
        {
            /* a mask that announces an inner record without one: an empty one */
            OpcUa_Byte uEmpty = 0;
            return w.Put(&uEmpty, 1);
        }
        uMask = OpcUa_DiagnosticInfo_GetEncodingByte(pValue);
        uStatus = WriteDiagnosticInfoFields(w, pValue, uMask);
    }
    return uStatus;
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_DiagnosticInfo* pValue)
{
    return WriteDiagnosticInfo(w, pValue, OpcUa_DiagnosticInfo_GetEncodingByte(pValue));
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_Variant* pValue);

OpcUa_StatusCode WriteDataValue(Writer& w, const OpcUa_DataValue* pValue, OpcUa_Byte uMask)
{
    OpcUa_StatusCode uStatus = w.Put(&uMask, 1);
    WriteMasked(w, &uStatus, uMask, 0x01, &pValue->Value);
    WriteMasked(w, &uStatus, uMask, 0x02, &pValue->StatusCode);
    WriteMasked(w, &uStatus, uMask, 0x04, &pValue->SourceTimestamp);
    WriteMasked(w, &uStatus, uMask, 0x10, &pValue->SourcePicoseconds);
    WriteMasked(w, &uStatus, uMask, 0x08, &pValue->ServerTimestamp);
    WriteMasked(w, &uStatus, uMask, 0x20, &pValue->ServerPicoseconds);
    return uStatus;
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_DataValue* pValue)
{
    return WriteDataValue(w, pValue, OpcUa_DataValue_GetEncodingByte(pValue));
}

OpcUa_StatusCode WriteFields(Writer& w, const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue);

/* The fields of a structure: walked here for a known type (pFields), by
 * the type's Encode otherwise. */
OpcUa_StatusCode EncodeStructure(Writer& w, OpcUa_Void* pValue, OpcUa_EncodeableType* pType,
                                 const OpcUa_EncodeableFields* pFields)
{
    if (pFields != OpcUa_Null)
    {
        return WriteFields(w, pFields, pValue);
    }
    return w.Outside([&] { return pType->Encode(pValue, w.Instance); });
}

/* A structure by its type: measured by GetSize in size mode, written by
 * Encode otherwise. A known type whose record still holds its own functions
 * is measured and written by walking its field list here. */
OpcUa_StatusCode WriteEncodeable(Writer& w, OpcUa_Void* pValue, OpcUa_EncodeableType* pType)
{
    if (pValue == OpcUa_Null || pType == OpcUa_Null || pType->GetSize == OpcUa_Null ||
        pType->Encode == OpcUa_Null || w.Instance == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_EncodeableFields* pFields = OpcUa_EncodeableFields_Find(pType);
    OpcUa_MessageContext* pContext = w.Context();
    if (w.Sizing() || (pContext != OpcUa_Null && pContext->AlwaysCheckLengths))
    {
        OpcUa_Int32 nSize = -1;
        OpcUa_StatusCode uStatus = OpcUa_Good;
        if (pFields != OpcUa_Null)
        {
            Writer sizer(w.Instance, w.State, OpcUa_Null);
            uStatus = WriteFields(sizer, pFields, pValue);
            if (OpcUa_IsNotBad(uStatus) && sizer.Size > INT32_MAX)
            {
                uStatus = OpcUa_BadEncodingLimitsExceeded;
            }
            nSize = OpcUa_IsBad(uStatus) ? -1 : (OpcUa_Int32)sizer.Size;
        }
        else
        {
            uStatus = w.Outside([&] { return pType->GetSize(pValue, w.Instance, &nSize); });
        }
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        if (nSize < 0)
        {
            return OpcUa_BadEncodingError;
        }
        if (w.Sizing())
        {
            w.Size += nSize;
            return uStatus;
        }
    }
    return EncodeStructure(w, pValue, pType, pFields);
}

/* The length of the body that follows the encoding byte, without its own
 * length field. Computed on every call: a body changed since the last
 * write must not go out with a stale length. */
OpcUa_StatusCode ExtensionObjectBodyLength(Writer& w, OpcUa_ExtensionObject* pValue, OpcUa_Int32* pLength)
{
    *pLength = 0;
    switch (pValue->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
    {
        const OpcUa_ByteString& body = pValue->Body.Binary;
        *pLength = (body.Length > 0 && body.Data != OpcUa_Null) ? body.Length : 0;
        return OpcUa_Good;
    }
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
    {
        Writer sizer(w.Instance, w.State, OpcUa_Null);
        OpcUa_StatusCode uStatus =
            WriteEncodeable(sizer, pValue->Body.EncodeableObject.Object, pValue->Body.EncodeableObject.Type);
        if (OpcUa_IsNotBad(uStatus) && sizer.Size > INT32_MAX - 4)
        {
            uStatus = OpcUa_BadEncodingError;
        }
        *pLength = OpcUa_IsBad(uStatus) ? 0 : (OpcUa_Int32)sizer.Size;
        return uStatus;
    }
    default:
        return OpcUa_Good;
    }
}

/* The type id that goes onto the wire: the record's, or for a structure
 * without one its type's binary encoding id; a namespace URI becomes its
 * index in the context's namespace table. The result refers to the
 * record's storage and owns nothing. */
OpcUa_StatusCode ExtensionObjectTypeId(Writer& w, const OpcUa_ExtensionObject* pValue, OpcUa_NodeId* pTypeId)
{
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    if (!OpcUa_ExpandedNodeId_IsNull(&pValue->TypeId))
    {
        *pTypeId = pValue->TypeId.NodeId;
        uri = pValue->TypeId.NamespaceUri;
    }
    else if (pValue->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        OpcUa_EncodeableType* pType = pValue->Body.EncodeableObject.Type;
        OpcUa_NodeId_Initialize(pTypeId);
        pTypeId->Identifier.Numeric = pType->BinaryEncodingTypeId;
        if (pType->NamespaceUri != OpcUa_Null)
        {
            OpcUa_String_AttachReadOnly(&uri, pType->NamespaceUri);
        }
    }
    else
    {
        OpcUa_NodeId_Initialize(pTypeId);
    }
    if (OpcUa_String_StrSize(&uri) == 0)
    {
        return OpcUa_Good;
    }
    OpcUa_MessageContext* pContext = w.Context();
    OpcUa_Int32 nIndex = -1;
    OpcUa_StatusCode uStatus =
        OpcUa_StringTable_FindIndex(pContext != OpcUa_Null ? pContext->NamespaceUris : OpcUa_Null, &uri, &nIndex);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (nIndex < 0 || nIndex > 0xFFFF)
    {
        return OpcUa_BadNotFound;
    }
    pTypeId->NamespaceIndex = (OpcUa_UInt16)nIndex;
    return OpcUa_Good;
}

OpcUa_StatusCode CheckExtensionObject(const OpcUa_ExtensionObject* pValue)
{
    switch (pValue->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_None:
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
        return OpcUa_Good;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        return pValue->Body.EncodeableObject.Type != OpcUa_Null ? OpcUa_Good : OpcUa_BadInvalidArgument;
    default:
        /* no encoding byte a peer would accept */
        return OpcUa_BadEncodingError;
    }
}

/* The type id, the encoding byte and the body; BodySize receives the
 * body's length. */
OpcUa_StatusCode WriteExtensionObjectWith(Writer& w, OpcUa_ExtensionObject* pValue, const OpcUa_NodeId* pTypeId)
{
    OpcUa_Int32 nBodyLength = 0;
    OpcUa_StatusCode uStatus = ExtensionObjectBodyLength(w, pValue, &nBodyLength);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    pValue->BodySize = nBodyLength;
    uStatus = Write(w, pTypeId);
    OpcUa_Byte uEncoding = pValue->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject
                               ? (OpcUa_Byte)OpcUa_ExtensionObjectEncoding_Binary
                               : (OpcUa_Byte)pValue->Encoding;
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = w.Put(&uEncoding, 1);
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    switch (pValue->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
        return Write(w, &pValue->Body.Binary);
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        uStatus = WriteInt32Value(w, nBodyLength);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        if (w.Sizing())
        {
            w.Size += nBodyLength;
            return uStatus;
        }
        return EncodeStructure(w, pValue->Body.EncodeableObject.Object, pValue->Body.EncodeableObject.Type,
                               OpcUa_EncodeableFields_Find(pValue->Body.EncodeableObject.Type));
    default:
        return OpcUa_Good;
    }
}

OpcUa_StatusCode Write(Writer& w, OpcUa_ExtensionObject* pValue)
{
    OpcUa_StatusCode uStatus = CheckExtensionObject(pValue);
    OpcUa_NodeId typeId;
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = ExtensionObjectTypeId(w, pValue, &typeId);
    }
    return OpcUa_IsBad(uStatus) ? uStatus : WriteExtensionObjectWith(w, pValue, &typeId);
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_ExtensionObject* pValue)
{
    return Write(w, (OpcUa_ExtensionObject*)pValue);
}

bool OverArrayLimit(const Writer& w, OpcUa_Int32 nCount)
{
    OpcUa_MessageContext* pContext = w.Context();
    return pContext != OpcUa_Null && pContext->MaxArrayLength != 0 &&
           (OpcUa_Int64)nCount > (OpcUa_Int64)pContext->MaxArrayLength;
}

/* The length and the elements; a null element pointer is the null array. */
template <typename T>
OpcUa_StatusCode WriteArray(Writer& w, const T* pArray, OpcUa_Int32 nCount, bool bLimited)
{
    if (pArray == OpcUa_Null)
    {
        return WriteInt32Value(w, -1);
    }
    if (nCount < 0)
    {
        /* a length the reader would take for another null array or refuse */
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = WriteInt32Value(w, nCount);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (bLimited && OverArrayLimit(w, nCount))
    {
        return OpcUa_BadEncodingError;
    }
    if constexpr (Traits<T>::kFixed)
    {
        return w.PutBlock(pArray, (OpcUa_UInt64)nCount * sizeof(T));
    }
    else
    {
        for (OpcUa_Int32 i = 0; i < nCount && OpcUa_IsNotBad(uStatus); ++i)
        {
            uStatus = Write(w, &pArray[i]);
        }
        return uStatus;
    }
}

/* The flat element count of a matrix, or -1 when its dimensions cannot
 * describe one: no dimensions, a negative length, or more elements than a
 * length field holds. */
OpcUa_Int64 MatrixElementCount(const OpcUa_VariantMatrixValue* pMatrix)
{
    if (pMatrix->NoOfDimensions < 1 || pMatrix->Dimensions == OpcUa_Null)
    {
        return -1;
    }
    OpcUa_Int64 nCount = 1;
    for (OpcUa_Int32 i = 0; i < pMatrix->NoOfDimensions; ++i)
    {
        OpcUa_Int32 nLength = pMatrix->Dimensions[i];
        if (nLength < 0)
        {
            return -1;
        }
        nCount *= nLength;
        if (nCount > INT32_MAX)
        {
            return -1;
        }
    }
    return nCount;
}

OpcUa_StatusCode Write(Writer& w, const OpcUa_Variant* pValue)
{
    const OpcUa_Byte uType = pValue->Datatype;
    switch (pValue->ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
    {
        if (uType > OpcUaType_DataValue)
        {
            return OpcUa_BadEncodingError;
        }
        OpcUa_StatusCode uStatus = w.Put(&uType, 1);
        if (OpcUa_IsBad(uStatus) || uType == OpcUaType_Null)
        {
            return uStatus;
        }
        return VisitBuiltInType(uType, (OpcUa_StatusCode)OpcUa_BadEncodingError, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            const T* pScalar = ScalarRecord<T>((OpcUa_Variant*)pValue);
            return pScalar != OpcUa_Null ? Write(w, pScalar) : (OpcUa_StatusCode)OpcUa_BadInvalidArgument;
        });
    }
    case OpcUa_VariantArrayType_Array:
    {
        OpcUa_Byte uByte = (OpcUa_Byte)(uType | 0x80);
        OpcUa_StatusCode uStatus = w.Put(&uByte, 1);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        return VisitBuiltInType(uType, (OpcUa_StatusCode)OpcUa_BadEncodingError, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            return WriteArray(w, (const T*)pValue->Value.Array.Value.Array, pValue->Value.Array.Length, true);
        });
    }
    case OpcUa_VariantArrayType_Matrix:
    {
        const OpcUa_VariantMatrixValue& matrix = pValue->Value.Matrix;
        const OpcUa_Int64 nCount = MatrixElementCount(&matrix);
        if (nCount < 0 || (nCount > 0 && matrix.Value.Array == OpcUa_Null))
        {
            return OpcUa_BadEncodingError;
        }
        OpcUa_Byte uByte = (OpcUa_Byte)(uType | 0xC0);
        OpcUa_StatusCode uStatus = w.Put(&uByte, 1);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        /* an empty matrix still has an element block: its length is 0, not -1 */
        static const OpcUa_Int64 s_EmptyBlock[4] = {0, 0, 0, 0};
        const void* pElements = matrix.Value.Array != OpcUa_Null ? matrix.Value.Array : (const void*)s_EmptyBlock;
        uStatus = VisitBuiltInType(uType, (OpcUa_StatusCode)OpcUa_BadEncodingError, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            return WriteArray(w, (const T*)pElements, (OpcUa_Int32)nCount, true);
        });
        return OpcUa_IsBad(uStatus) ? uStatus : WriteArray(w, matrix.Dimensions, matrix.NoOfDimensions, true);
    }
    default:
        return OpcUa_BadEncodingError;
    }
}

/* The length and the structures; the type's field list is looked up once
 * for all elements. */
OpcUa_StatusCode WriteEncodeableArray(Writer& w, OpcUa_Void* pArray, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType)
{
    if (pArray == OpcUa_Null)
    {
        return WriteInt32Value(w, -1);
    }
    if (nCount < 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = WriteInt32Value(w, nCount);
    OpcUa_Byte* pElement = (OpcUa_Byte*)pArray;
    const OpcUa_EncodeableFields* pFields = OpcUa_EncodeableFields_Find(pType);
    const bool bDirect = pFields != OpcUa_Null && w.Instance != OpcUa_Null && !w.Sizing() &&
                         (w.Context() == OpcUa_Null || !w.Context()->AlwaysCheckLengths);
    for (OpcUa_Int32 i = 0; i < nCount && OpcUa_IsNotBad(uStatus); ++i)
    {
        /* what WriteEncodeable would do for each element, without asking
         * again for the field list */
        uStatus = bDirect ? WriteFields(w, pFields, pElement) : WriteEncodeable(w, pElement, pType);
        pElement += pType->AllocationSize;
    }
    return uStatus;
}

/* One field through the instance's slot for its kind; while the slot holds
 * this encoder's own writer, that writer runs directly on w. In size mode
 * the slot measures into a local size that is added to w's. */
template <typename Slot, typename Direct, typename... Args>
inline __attribute__((always_inline)) OpcUa_StatusCode WriteField(Writer& w, Slot* OpcUa_Encoder::*slot, Slot* pOwn,
                                                                  Direct&& direct, Args... args)
{
    OpcUa_Encoder* pInstance = w.Instance;
    Slot* pSlot = pInstance->*slot;
    if (pSlot == pOwn)
    {
        return direct();
    }
    if (pSlot == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (w.Sizing())
    {
        OpcUa_Int32 nSize = -1;
        OpcUa_StatusCode uStatus = pSlot(pInstance, args..., &nSize);
        if (OpcUa_IsNotBad(uStatus))
        {
            w.Size += nSize;
        }
        return uStatus;
    }
    return w.Outside([&] { return pSlot(pInstance, args..., (OpcUa_Int32*)OpcUa_Null); });
}

/* The record type and the two slots of a built-in field kind. */
template <OpcUa_Byte kKind>
struct BuiltInField;
#define OPCUA_BINARYENCODER_BUILTIN_FIELD(xName, xType)                                                     \
    template <>                                                                                             \
    struct BuiltInField<OpcUaType_##xName>                                                                  \
    {                                                                                                       \
        using Type = xType;                                                                                 \
        static constexpr OpcUa_Encoder_PfnWrite##xName* OpcUa_Encoder::*kSlot = &OpcUa_Encoder::Write##xName; \
        static constexpr OpcUa_Encoder_PfnWrite##xName* kOwn = OpcUa_BinaryEncoder_Write##xName;             \
        static constexpr OpcUa_Encoder_PfnWrite##xName##Array* OpcUa_Encoder::*kArraySlot =                  \
            &OpcUa_Encoder::Write##xName##Array;                                                            \
        static constexpr OpcUa_Encoder_PfnWrite##xName##Array* kOwnArray =                                  \
            OpcUa_BinaryEncoder_Write##xName##Array;                                                        \
    };
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYENCODER_BUILTIN_FIELD)
#undef OPCUA_BINARYENCODER_BUILTIN_FIELD

/* Field I of a known type's list, written (or measured) as the type's
 * Encode (or GetSize) writes it through the slot of its kind. The list is a
 * constant: the kind's code is chosen when this is compiled. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 I>
inline __attribute__((always_inline)) OpcUa_StatusCode WriteFieldOf(Writer& w, OpcUa_Byte* pRecord)
{
    constexpr const OpcUa_EncodeableField& field = kList[I];
    OpcUa_Void* pMember = pRecord + field.Offset;
    if constexpr (field.Kind == OpcUa_FieldKind_Enumerated)
    {
        OpcUa_Int32 value = 0;
        memcpy(&value, pMember, sizeof(value));
        return WriteField(
            w, &OpcUa_Encoder::WriteEnumerated, OpcUa_BinaryEncoder_WriteEnumerated,
            [&] {
                return field.EnumeratedType != OpcUa_Null ? Write(w, &value)
                                                          : (OpcUa_StatusCode)OpcUa_BadInvalidArgument;
            },
            field.Name, &value, field.EnumeratedType);
    }
    else if constexpr (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        OpcUa_EncodeableType* pType = field.EncodeableType;
        if constexpr (field.IsArray)
        {
            OpcUa_Void* pArray = *(OpcUa_Void**)pMember;
            const OpcUa_Int32 nCount = *(OpcUa_Int32*)(pRecord + field.CountOffset);
            return WriteField(w, &OpcUa_Encoder::WriteEncodeableArray, OpcUa_BinaryEncoder_WriteEncodeableArray,
                              [&] { return WriteEncodeableArray(w, pArray, nCount, pType); }, field.Name, pArray,
                              nCount, pType);
        }
        else
        {
            return WriteField(w, &OpcUa_Encoder::WriteEncodeable, OpcUa_BinaryEncoder_WriteEncodeable,
                              [&] { return WriteEncodeable(w, pMember, pType); }, field.Name, pMember, pType);
        }
    }
    else
    {
        using Kind = BuiltInField<field.Kind>;
        using T = typename Kind::Type;
        if constexpr (field.IsArray)
        {
            T* pArray = *(T**)pMember;
            const OpcUa_Int32 nCount = *(OpcUa_Int32*)(pRecord + field.CountOffset);
            return WriteField(w, Kind::kArraySlot, Kind::kOwnArray,
                              [&] { return WriteArray(w, pArray, nCount, true); }, field.Name, pArray, nCount);
        }
        else
        {
            T* pTyped = (T*)pMember;
            return WriteField(w, Kind::kSlot, Kind::kOwn, [&] { return Write(w, pTyped); }, field.Name, pTyped);
        }
    }
}

/* The fields from I on, in order; the first bad status ends the walk, else
 * the last status without its low bits. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 I, OpcUa_UInt32 N>
inline __attribute__((always_inline)) OpcUa_StatusCode WriteFieldsFrom(Writer& w, OpcUa_Byte* pRecord,
                                                                       OpcUa_StatusCode uLast)
{
    if constexpr (I == N)
    {
        return uLast & 0xFFFF0000U;
    }
    else
    {
        const OpcUa_StatusCode uStatus = WriteFieldOf<kList, I>(w, pRecord);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        return WriteFieldsFrom<kList, I + 1, N>(w, pRecord, uStatus);
    }
}

template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 N>
OpcUa_StatusCode WriteFieldsOf(Writer& w, OpcUa_Byte* pRecord)
{
    return WriteFieldsFrom<kList, 0, N>(w, pRecord, OpcUa_Good);
}

/* The writer of every known type's fields, by the place of its list. */
using FieldsWriter = OpcUa_StatusCode (*)(Writer&, OpcUa_Byte*);
const FieldsWriter s_FieldsWriters[OpcUa_FieldList_Count] = {
#define OPCUA_BINARYENCODER_FIELDS_WRITER(xType) \
    &WriteFieldsOf<s_##xType##_FieldList, sizeof(s_##xType##_FieldList) / sizeof(s_##xType##_FieldList[0])>,
    OPCUA_KNOWN_ENCODEABLE_TYPES(OPCUA_BINARYENCODER_FIELDS_WRITER)
#undef OPCUA_BINARYENCODER_FIELDS_WRITER
};

/* The fields of a known type, in order, with their names, as the type's
 * Encode and GetSize write and measure them through the slots. */
OpcUa_StatusCode WriteFields(Writer& w, const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    return s_FieldsWriters[pFields->Index](w, (OpcUa_Byte*)pValue);
}

/* The checks every write operation makes before anything is written, then
 * the operation in write or size mode and its result. */
template <typename Slot, typename Body>
OpcUa_StatusCode Run(OpcUa_Handle hEncodeContext, Slot* OpcUa_Encoder::*slot, Slot* pOwn, const void* pValue,
                     OpcUa_Int32* pSize, Body&& body)
{
    OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
    if (pInstance == OpcUa_Null || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_BinaryEncoder* pState = StateOfEncoder(pInstance);
    if (pState == OpcUa_Null || pInstance->*slot != pOwn)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    Writer w(pInstance, pState, pSize != OpcUa_Null ? OpcUa_Null : pState->Ostrm);
    OpcUa_StatusCode uStatus = body(w);
    if (OpcUa_IsNotBad(uStatus) && w.Size > INT32_MAX)
    {
        uStatus = OpcUa_BadEncodingError;
    }
    if (pSize != OpcUa_Null)
    {
        *pSize = OpcUa_IsBad(uStatus) ? -1 : (OpcUa_Int32)w.Size;
    }
    return Result(uStatus);
}

/* Array writers accept a null element pointer: it stands for this. */
const char kAnyArray = 0;

/* The size helpers: the instance must exist; no stream is touched. */
template <typename Body>
OpcUa_StatusCode Measure(OpcUa_Handle hEncodeContext, const void* pValue, OpcUa_Int32* pSize, Body&& body)
{
    if (hEncodeContext == OpcUa_Null || pValue == OpcUa_Null || pSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pSize = -1;
    OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
    Writer w(pInstance, StateOfEncoder(pInstance), OpcUa_Null);
    OpcUa_StatusCode uStatus = body(w);
    if (OpcUa_IsNotBad(uStatus) && w.Size > INT32_MAX)
    {
        uStatus = OpcUa_BadEncodingError;
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        *pSize = (OpcUa_Int32)w.Size;
    }
    return Result(uStatus);
}

template <typename T>
OpcUa_StatusCode EncodeAlone(const T* pValue, OpcUa_OutputStream* pOstrm)
{
    if (pValue == OpcUa_Null || pOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Writer w(OpcUa_Null, OpcUa_Null, pOstrm);
    return Result(Write(w, pValue));
}

} // namespace

OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder)
{
    OpcUa_StatusCode uStatus = CreateTemplate<OpcUa_BinaryEncoder, OPCUA_BINARYENCODER_SANITY_CHECK>(ppEncoder);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_Encoder* pEncoder = *ppEncoder;
    pEncoder->EncoderType = OpcUa_EncoderType_Binary;
    pEncoder->Open = OpcUa_BinaryEncoder_Open;
    pEncoder->Close = OpcUa_BinaryEncoder_Close;
    pEncoder->Delete = OpcUa_BinaryEncoder_Delete;
    pEncoder->PushNamespace = OpcUa_BinaryEncoder_PushNamespace;
    pEncoder->PopNamespace = OpcUa_BinaryEncoder_PopNamespace;
#define OPCUA_BINARYENCODER_INSTALL(xName, xType)                  \
    pEncoder->Write##xName = OpcUa_BinaryEncoder_Write##xName;     \
    pEncoder->Write##xName##Array = OpcUa_BinaryEncoder_Write##xName##Array;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYENCODER_INSTALL)
#undef OPCUA_BINARYENCODER_INSTALL
    pEncoder->WriteEncodeable = OpcUa_BinaryEncoder_WriteEncodeable;
    pEncoder->WriteEnumerated = OpcUa_BinaryEncoder_WriteEnumerated;
    pEncoder->WriteEncodeableArray = OpcUa_BinaryEncoder_WriteEncodeableArray;
    pEncoder->WriteEnumeratedArray = OpcUa_BinaryEncoder_WriteEnumeratedArray;
    pEncoder->WriteMessage = OpcUa_BinaryEncoder_WriteMessage;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_BinaryEncoder_Open(OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pOstrm,
                                          OpcUa_MessageContext* pContext, OpcUa_Handle* phEncodeContext)
{
    return OpenRecord<OpcUa_BinaryEncoder, OPCUA_BINARYENCODER_SANITY_CHECK>(
        pEncoder, pOstrm, pContext, phEncodeContext, OpcUa_BinaryEncoder_Open, &OpcUa_BinaryEncoder::Ostrm);
}

OpcUa_StatusCode OpcUa_BinaryEncoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext)
{
    return CloseRecord<OpcUa_BinaryEncoder, OPCUA_BINARYENCODER_SANITY_CHECK>(pEncoder, phEncodeContext,
                                                                              OpcUa_BinaryEncoder_Close);
}

OpcUa_Void OpcUa_BinaryEncoder_Delete(OpcUa_Encoder** ppEncoder)
{
    DeleteRecord<OpcUa_BinaryEncoder>(ppEncoder);
}

OpcUa_StatusCode OpcUa_BinaryEncoder_PushNamespace(OpcUa_Handle hEncodeContext, OpcUa_String* pNamespaceUri)
{
    (void)hEncodeContext;
    (void)pNamespaceUri;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_BinaryEncoder_PopNamespace(OpcUa_Handle hEncodeContext)
{
    (void)hEncodeContext;
    return OpcUa_Good;
}

#define OPCUA_BINARYENCODER_DEFINE_WRITE(xName, xType)                                                          \
    OpcUa_StatusCode OpcUa_BinaryEncoder_Write##xName(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName, \
                                                      xType* pValue, OpcUa_Int32* pSize)                        \
    {                                                                                                           \
        (void)sFieldName;                                                                                       \
        return Run(hEncodeContext, &OpcUa_Encoder::Write##xName, OpcUa_BinaryEncoder_Write##xName, pValue,      \
                   pSize, [&](Writer& w) { return Write(w, pValue); });                                         \
    }                                                                                                           \
    OpcUa_StatusCode OpcUa_BinaryEncoder_Write##xName##Array(OpcUa_Handle hEncodeContext,                       \
                                                             const OpcUa_CharA* sFieldName, xType* pArray,      \
                                                             OpcUa_Int32 nCount, OpcUa_Int32* pSize)            \
    {                                                                                                           \
        (void)sFieldName;                                                                                       \
        return Run(hEncodeContext, &OpcUa_Encoder::Write##xName##Array, OpcUa_BinaryEncoder_Write##xName##Array, \
                   &kAnyArray, pSize, [&](Writer& w) { return WriteArray(w, pArray, nCount, true); });          \
    }
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYENCODER_DEFINE_WRITE)
#undef OPCUA_BINARYENCODER_DEFINE_WRITE

OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEncodeable(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                     OpcUa_Void* pValue, OpcUa_EncodeableType* pType,
                                                     OpcUa_Int32* pSize)
{
    (void)sFieldName;
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return Run(hEncodeContext, &OpcUa_Encoder::WriteEncodeable, OpcUa_BinaryEncoder_WriteEncodeable, pValue, pSize,
               [&](Writer& w) { return WriteEncodeable(w, pValue, pType); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEnumerated(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                     OpcUa_Int32* pValue, OpcUa_EnumeratedType* pType,
                                                     OpcUa_Int32* pSize)
{
    (void)sFieldName;
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return Run(hEncodeContext, &OpcUa_Encoder::WriteEnumerated, OpcUa_BinaryEncoder_WriteEnumerated, pValue, pSize,
               [&](Writer& w) { return Write(w, pValue); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEncodeableArray(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                          OpcUa_Void* pArray, OpcUa_Int32 nCount,
                                                          OpcUa_EncodeableType* pType, OpcUa_Int32* pSize)
{
    (void)sFieldName;
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return Run(hEncodeContext, &OpcUa_Encoder::WriteEncodeableArray, OpcUa_BinaryEncoder_WriteEncodeableArray,
               &kAnyArray, pSize, [&](Writer& w) { return WriteEncodeableArray(w, pArray, nCount, pType); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEnumeratedArray(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                          OpcUa_Int32* pArray, OpcUa_Int32 nCount,
                                                          OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize)
{
    (void)sFieldName;
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return Run(hEncodeContext, &OpcUa_Encoder::WriteEnumeratedArray, OpcUa_BinaryEncoder_WriteEnumeratedArray,
               &kAnyArray, pSize, [&](Writer& w) { return WriteArray(w, pArray, nCount, false); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_WriteMessage(OpcUa_Handle hEncodeContext, OpcUa_Void* pMessage,
                                                  OpcUa_EncodeableType* pMessageType)
{
    OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
    if (pInstance == OpcUa_Null || pMessage == OpcUa_Null || pMessageType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_BinaryEncoder* pState = StateOfEncoder(pInstance);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (pState->Context == OpcUa_Null || pInstance->WriteNodeId == OpcUa_Null ||
        pInstance->WriteEncodeable == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pMessageType->NamespaceUri != OpcUa_Null)
    {
        return OpcUa_BadNotSupported;
    }
    OpcUa_NodeId typeId;
    OpcUa_NodeId_Initialize(&typeId);
    typeId.Identifier.Numeric = pMessageType->BinaryEncodingTypeId;
    OpcUa_StatusCode uStatus = pInstance->WriteNodeId(pInstance, "TypeId", &typeId, OpcUa_Null);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = pInstance->WriteEncodeable(pInstance, OpcUa_Null, pMessage, pMessageType, OpcUa_Null);
    }
    return Result(uStatus);
}

OpcUa_StatusCode OpcUa_BinaryEncoder_NodeIdGetSize(OpcUa_Handle hEncodeContext, OpcUa_NodeId* pValue,
                                                   OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize)
{
    if (pValue != OpcUa_Null)
    {
        /* the string, GUID and opaque forms read their identifier from the
         * union: only the identifier type that holds one may choose them */
        static const OpcUa_UInt16 s_FormIdentifier[6] = {0, 0, 0, OpcUa_IdentifierType_String,
                                                        OpcUa_IdentifierType_Guid, OpcUa_IdentifierType_Opaque};
        const OpcUa_Byte uForm = uEncodingByte & 0x3F;
        if (uForm >= 3 && uForm <= 5 && pValue->IdentifierType != s_FormIdentifier[uForm])
        {
            return OpcUa_BadInvalidArgument;
        }
    }
    return Measure(hEncodeContext, pValue, pSize,
                   [&](Writer& w) { return OpcUa_BinaryEncoder_WriteNodeIdFields(w, pValue, uEncodingByte); });
}

OpcUa_Byte OpcUa_LocalizedText_GetEncodingByte(const OpcUa_LocalizedText* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_Byte uMask = 0;
    if (OpcUa_String_GetRawString(&pValue->Locale) != OpcUa_Null)
    {
        uMask |= 0x01;
    }
    if (OpcUa_String_GetRawString(&pValue->Text) != OpcUa_Null)
    {
        uMask |= 0x02;
    }
    return uMask;
}

OpcUa_Byte OpcUa_DiagnosticInfo_GetEncodingByte(const OpcUa_DiagnosticInfo* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_Byte uMask = 0;
    uMask |= pValue->SymbolicId >= 0 ? 0x01 : 0;
    uMask |= pValue->NamespaceUri >= 0 ? 0x02 : 0;
    uMask |= pValue->LocalizedText >= 0 ? 0x04 : 0;
    uMask |= pValue->Locale >= 0 ? 0x08 : 0;
    uMask |= OpcUa_String_GetRawString(&pValue->AdditionalInfo) != OpcUa_Null ? 0x10 : 0;
    uMask |= pValue->InnerStatusCode != 0 ? 0x20 : 0;
    uMask |= pValue->InnerDiagnosticInfo != OpcUa_Null ? 0x40 : 0;
    return uMask;
}

OpcUa_Byte OpcUa_DataValue_GetEncodingByte(const OpcUa_DataValue* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_Byte uMask = 0;
    uMask |= pValue->Value.Datatype != OpcUaType_Null ? 0x01 : 0;
    uMask |= pValue->StatusCode != 0 ? 0x02 : 0;
    uMask |= (pValue->SourceTimestamp.dwLowDateTime | pValue->SourceTimestamp.dwHighDateTime) != 0 ? 0x04 : 0;
    uMask |= (pValue->ServerTimestamp.dwLowDateTime | pValue->ServerTimestamp.dwHighDateTime) != 0 ? 0x08 : 0;
    uMask |= pValue->SourcePicoseconds != 0 ? 0x10 : 0;
    uMask |= pValue->ServerPicoseconds != 0 ? 0x20 : 0;
    return uMask;
}

OpcUa_StatusCode OpcUa_BinaryEncoder_LocalizedTextGetSize(OpcUa_Handle hEncodeContext, OpcUa_LocalizedText* pValue,
                                                          OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize)
{
    return Measure(hEncodeContext, pValue, pSize,
                   [&](Writer& w) { return WriteLocalizedText(w, pValue, uEncodingByte); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_DiagnosticInfoGetSize(OpcUa_Handle hEncodeContext, OpcUa_DiagnosticInfo* pValue,
                                                           OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize)
{
    if (pValue == OpcUa_Null && hEncodeContext != OpcUa_Null && pSize != OpcUa_Null)
    {
        *pSize = 0;
        return OpcUa_Good;
    }
    return Measure(hEncodeContext, pValue, pSize,
                   [&](Writer& w) { return WriteDiagnosticInfo(w, pValue, uEncodingByte); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_DataValueGetSize(OpcUa_Handle hEncodeContext, OpcUa_DataValue* pValue,
                                                      OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize)
{
    return Measure(hEncodeContext, pValue, pSize, [&](Writer& w) { return WriteDataValue(w, pValue, uEncodingByte); });
}

OpcUa_StatusCode OpcUa_BinaryEncoder_ExtensionObjectGetSize(OpcUa_Handle hEncodeContext,
                                                            OpcUa_ExtensionObject* pValue, OpcUa_NodeId* pTypeId,
                                                            OpcUa_Int32* pSize)
{
    if (pTypeId == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return Measure(hEncodeContext, pValue, pSize, [&](Writer& w) {
        OpcUa_StatusCode uStatus = CheckExtensionObject(pValue);
        return OpcUa_IsBad(uStatus) ? uStatus : WriteExtensionObjectWith(w, pValue, pTypeId);
    });
}

#define OPCUA_BINARYENCODE_DEFINE_BY_VALUE(xType)                                                   \
    OpcUa_StatusCode OpcUa_##xType##_BinaryEncode(OpcUa_##xType value, OpcUa_OutputStream* pOstrm) \
    {                                                                                              \
        return EncodeAlone(&value, pOstrm);                                                        \
    }
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Boolean)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(SByte)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Byte)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Int16)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(UInt16)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Int32)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(UInt32)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Int64)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(UInt64)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Float)
OPCUA_BINARYENCODE_DEFINE_BY_VALUE(Double)
#undef OPCUA_BINARYENCODE_DEFINE_BY_VALUE

OpcUa_StatusCode OpcUa_DateTime_BinaryEncode(const OpcUa_DateTime* pValue, OpcUa_OutputStream* pOstrm)
{
    return EncodeAlone(pValue, pOstrm);
}

OpcUa_StatusCode OpcUa_Guid_BinaryEncode(const OpcUa_Guid* pValue, OpcUa_OutputStream* pOstrm)
{
    return EncodeAlone(pValue, pOstrm);
}

OpcUa_StatusCode OpcUa_String_BinaryEncode(const OpcUa_String* pValue, OpcUa_OutputStream* pOstrm)
{
    return EncodeAlone(pValue, pOstrm);
}

OpcUa_StatusCode OpcUa_ByteString_BinaryEncode(const OpcUa_ByteString* pValue, OpcUa_OutputStream* pOstrm)
{
    return EncodeAlone(pValue, pOstrm);
}
