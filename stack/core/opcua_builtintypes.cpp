/*
 * Initialises, clears and compares the OPC UA built-in types and converts GUIDs to and from text.
 * Each clear function releases what a record owns and leaves it in an empty form, while the record
 * itself stays with the caller; the delete function for extension objects also frees the record.
 * Types that nest call each other: a data value clears its variant, and a variant clears its
 * scalar, array or matrix, which may hold data values or variants again. In the tagged unions a
 * type field selects the member to release, so it must match the content. The initialise functions
 * do not release anything and are meant for fresh or already emptied records.
 */
#include "opcua_builtintypes.h"

#include <string.h>

#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_proxystub.h"
#include "opcua_utilities.h"

// The all-zero GUID that the null test compares against.
const OpcUa_Guid OpcUa_Guid_Null = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

/* Clears one element record of an array or matrix by its built-in type; the
 * elements of the other types own nothing. */
void ClearElements(OpcUa_Byte uType, OpcUa_VariantArrayUnion elements, OpcUa_UInt32 uCount)
{
    // Tested through the untyped member, which shares its storage with the typed array pointers of
    // the union.
    if (elements.Array == OpcUa_Null)
    {
        return;
    }
    for (OpcUa_UInt32 i = 0; i < uCount; ++i)
    {
        switch (uType)
        {
        case OpcUaType_String:
            OpcUa_String_Clear(&elements.StringArray[i]);
            break;
        case OpcUaType_ByteString:
            OpcUa_ByteString_Clear(&elements.ByteStringArray[i]);
            break;
        case OpcUaType_XmlElement:
            OpcUa_ByteString_Clear(&elements.XmlElementArray[i]);
            break;
        case OpcUaType_NodeId:
            OpcUa_NodeId_Clear(&elements.NodeIdArray[i]);
            break;
        case OpcUaType_ExpandedNodeId:
            OpcUa_ExpandedNodeId_Clear(&elements.ExpandedNodeIdArray[i]);
            break;
        case OpcUaType_QualifiedName:
            OpcUa_QualifiedName_Clear(&elements.QualifiedNameArray[i]);
            break;
        case OpcUaType_LocalizedText:
            OpcUa_LocalizedText_Clear(&elements.LocalizedTextArray[i]);
            break;
        case OpcUaType_ExtensionObject:
            OpcUa_ExtensionObject_Clear(&elements.ExtensionObjectArray[i]);
            break;
        case OpcUaType_DataValue:
            OpcUa_DataValue_Clear(&elements.DataValueArray[i]);
            break;
        case OpcUaType_Variant:
            OpcUa_Variant_Clear(&elements.VariantArray[i]);
            break;
        default:
            // All elements have the same type, so the first one without owned memory ends the
            // whole loop.
            return;
        }
    }
}

// Strings, byte strings and XML elements lie in the union itself, so clearing them is enough. The
// larger types are held by pointer: their content is cleared first and then the record is freed.
// The caller resets the type afterwards.
void ClearScalar(OpcUa_Variant* pValue)
{
    OpcUa_VariantUnion& value = pValue->Value;
    switch (pValue->Datatype)
    {
    case OpcUaType_String:
        OpcUa_String_Clear(&value.String);
        break;
    case OpcUaType_ByteString:
        OpcUa_ByteString_Clear(&value.ByteString);
        break;
    case OpcUaType_XmlElement:
        OpcUa_ByteString_Clear(&value.XmlElement);
        break;
    case OpcUaType_Guid:
        // A GUID owns nothing further, so its record is freed without a clear.
        OpcUa_Memory_Free(value.Guid);
        break;
    case OpcUaType_NodeId:
        OpcUa_NodeId_Clear(value.NodeId);
        OpcUa_Memory_Free(value.NodeId);
        break;
    case OpcUaType_ExpandedNodeId:
        OpcUa_ExpandedNodeId_Clear(value.ExpandedNodeId);
        OpcUa_Memory_Free(value.ExpandedNodeId);
        break;
    case OpcUaType_QualifiedName:
        OpcUa_QualifiedName_Clear(value.QualifiedName);
        OpcUa_Memory_Free(value.QualifiedName);
        break;
    case OpcUaType_LocalizedText:
        OpcUa_LocalizedText_Clear(value.LocalizedText);
        OpcUa_Memory_Free(value.LocalizedText);
        break;
    case OpcUaType_DataValue:
        OpcUa_DataValue_Clear(value.DataValue);
        OpcUa_Memory_Free(value.DataValue);
        break;
    case OpcUaType_ExtensionObject:
        // Clears the content, frees the record and nulls the pointer in one call.
        OpcUa_ExtensionObject_Delete(&value.ExtensionObject);
        break;
    // The remaining types release nothing here.
    default:
        break;
    }
}

/* Clears and frees the inner records of a chain one after the other, so that
 * a long chain cannot exhaust the stack. */
void ClearDiagnosticInfoChain(OpcUa_DiagnosticInfo* pValue)
{
    OpcUa_DiagnosticInfo* pInner = pValue->InnerDiagnosticInfo;
    OpcUa_String_Clear(&pValue->AdditionalInfo);
    while (pInner != OpcUa_Null)
    {
        // Fetched before the record is freed, since the link is part of it.
        OpcUa_DiagnosticInfo* pNext = pInner->InnerDiagnosticInfo;
        OpcUa_String_Clear(&pInner->AdditionalInfo);
        OpcUa_Memory_Free(pInner);
        pInner = pNext;
    }
}

/* Value of one hexadecimal digit, or -1. */
int HexDigit(OpcUa_CharA c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        // For example 'c' gives 2 + 10 = 12.
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

/* Reads exactly nDigits hexadecimal digits at *psText into *puValue and
 * advances; false (nothing advanced past the text's end) on any other
 * character, the terminating NUL included. */
bool ReadHex(const OpcUa_CharA** psText, int nDigits, OpcUa_UInt32* puValue)
{
    OpcUa_UInt32 uValue = 0;
    const OpcUa_CharA* s = *psText;
    for (int i = 0; i < nDigits; ++i)
    {
        // The terminating NUL is no hexadecimal digit, so a text that is too short stops here
        // before anything behind it is read.
        int iDigit = HexDigit(s[i]);
        if (iDigit < 0)
        {
            return false;
        }
        // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 16 + 15 = 31.
        // Eight digits fill the 32 bits exactly.
        uValue = (uValue << 4) | (OpcUa_UInt32)iDigit;
    }
    *psText = s + nDigits;
    *puValue = uValue;
    return true;
}

// Steps over one expected character. On a mismatch the text pointer stays where it is, and because
// the callers ask only for braces and hyphens, it never moves past the terminating NUL.
bool Expect(const OpcUa_CharA** psText, OpcUa_CharA c)
{
    if (**psText != c)
    {
        return false;
    }
    ++*psText;
    return true;
}

} // namespace

OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // A length of -1 marks a null byte string, as distinct from an empty one of length 0.
    pValue->Length = -1;
    pValue->Data = OpcUa_Null;
}

OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_Memory_Free(pValue->Data);
    // Removes the freed pointer from the record, so that it cannot be used or freed again.
    OpcUa_ByteString_Initialize(pValue);
}

OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // Does not look at the old content: a string, GUID or opaque identifier still held here would
    // be lost, so such a record is cleared instead.
    memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // Only the member named by the identifier type may be touched, because the members share
    // storage. A GUID is held by pointer, whereas the string and the byte string lie in the union.
    // A numeric identifier owns nothing.
    switch (pValue->IdentifierType)
    {
    case OpcUa_IdentifierType_String:
        OpcUa_String_Clear(&pValue->Identifier.String);
        break;
    case OpcUa_IdentifierType_Guid:
        OpcUa_Memory_Free(pValue->Identifier.Guid);
        break;
    case OpcUa_IdentifierType_Opaque:
        OpcUa_ByteString_Clear(&pValue->Identifier.ByteString);
        break;
    default:
        break;
    }
    OpcUa_NodeId_Initialize(pValue);
}

// Null means namespace 0 together with an empty identifier: numeric 0, a string without text, a
// missing or all-zero GUID, or an opaque value without bytes. The same identifier in another
// namespace is not null.
OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_True;
    }
    if (pValue->NamespaceIndex != 0)
    {
        return OpcUa_False;
    }
    // Stays true for an identifier type that the switch does not know.
    bool bNull = true;
    switch (pValue->IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        bNull = pValue->Identifier.Numeric == 0;
        break;
    case OpcUa_IdentifierType_String:
        bNull = OpcUa_String_StrSize(&pValue->Identifier.String) == 0;
        break;
    case OpcUa_IdentifierType_Guid:
        bNull = OpcUa_Guid_IsNull(pValue->Identifier.Guid) != OpcUa_False;
        break;
    case OpcUa_IdentifierType_Opaque:
        // Covers both the null form (-1) and the empty form (0).
        bNull = pValue->Identifier.ByteString.Length <= 0;
        break;
    default:
        break;
    }
    return bNull ? OpcUa_True : OpcUa_False;
}

OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_NodeId_Initialize(&pValue->NodeId);
    OpcUa_String_Initialize(&pValue->NamespaceUri);
    pValue->ServerIndex = 0;
}

OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_NodeId_Clear(&pValue->NodeId);
    OpcUa_String_Clear(&pValue->NamespaceUri);
    // The two members are already empty; this also resets the server index.
    OpcUa_ExpandedNodeId_Initialize(pValue);
}

OpcUa_Boolean OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_True;
    }
    // A namespace given by its URI is enough to make the id non-null; only without one does the
    // inner node id decide. The server index plays no part.
    if (OpcUa_String_StrSize(&pValue->NamespaceUri) == 0)
    {
        return OpcUa_NodeId_IsNull(&pValue->NodeId);
    }
    return OpcUa_False;
}

OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    pValue->NamespaceIndex = 0;
    OpcUa_String_Initialize(&pValue->Name);
}

OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // The index is reset by hand, because clearing the name affects the name only.
    pValue->NamespaceIndex = 0;
    OpcUa_String_Clear(&pValue->Name);
}

OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_String_Initialize(&pValue->Locale);
    OpcUa_String_Initialize(&pValue->Text);
}

OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_String_Clear(&pValue->Locale);
    OpcUa_String_Clear(&pValue->Text);
}

OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    memset(pValue, 0, sizeof(*pValue));
    OpcUa_String_Initialize(&pValue->AdditionalInfo);
    // These four are indexes, for which 0 is a valid value, so -1 stands for "not given" and the
    // zeroes from the memset must be replaced.
    pValue->SymbolicId = -1;
    pValue->NamespaceUri = -1;
    pValue->Locale = -1;
    pValue->LocalizedText = -1;
}

OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // Releases the strings and inner records but leaves the outer record's link pointing at freed
    // memory, so the initialisation below has to follow.
    ClearDiagnosticInfoChain(pValue);
    /* back to the initial form: a cleared record must not encode index 0 */
    OpcUa_DiagnosticInfo_Initialize(pValue);
}

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // The variant is the member that owns memory and must be released before the whole record is
    // zeroed.
    OpcUa_Variant_Clear(&pValue->Value);
    OpcUa_DataValue_Initialize(pValue);
}

OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    // The type id is cleared whatever the encoding, since it is there for each kind of body.
    OpcUa_ExpandedNodeId_Clear(&pValue->TypeId);
    switch (pValue->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_Binary:
        OpcUa_ByteString_Clear(&pValue->Body.Binary);
        break;
    case OpcUa_ExtensionObjectEncoding_Xml:
        OpcUa_ByteString_Clear(&pValue->Body.Xml);
        break;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        // A decoded object can only be released with the help of its type description, so the type
        // must still be present when this runs.
        OpcUa_EncodeableObject_Delete(pValue->Body.EncodeableObject.Type, &pValue->Body.EncodeableObject.Object);
        break;
    default:
        break;
    }
    // Resets the encoding as well, so that a second clear finds no body to release.
    OpcUa_ExtensionObject_Initialize(pValue);
}

// The new object is empty and belongs to the caller, who releases it with
// OpcUa_ExtensionObject_Delete. When the allocation fails the caller's pointer is null.
OpcUa_StatusCode OpcUa_ExtensionObject_Create(OpcUa_ExtensionObject** ppValue)
{
    if (ppValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppValue = (OpcUa_ExtensionObject*)OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject));
    if (*ppValue == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_ExtensionObject_Initialize(*ppValue);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_ExtensionObject_Delete(OpcUa_ExtensionObject** ppValue)
{
    if (ppValue == OpcUa_Null || *ppValue == OpcUa_Null)
    {
        return;
    }
    // The content must go before the record, which holds the pointers to it.
    OpcUa_ExtensionObject_Clear(*ppValue);
    OpcUa_Memory_Free(*ppValue);
    *ppValue = OpcUa_Null;
}

OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    memset(pValue, 0, sizeof(*pValue));
}

// The array type tells the layout of the value and the data type its elements. Elements are
// released before the block that holds them. A variant must have been initialised or filled before
// it gets here, as random tags would lead to random pointers being freed.
OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    switch (pValue->ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        ClearScalar(pValue);
        break;
    case OpcUa_VariantArrayType_Array:
    {
        const OpcUa_Int32 iLength = pValue->Value.Array.Length;
        // A negative length, the null array, counts as no elements; cast directly it would become
        // a huge count.
        ClearElements(pValue->Datatype, pValue->Value.Array.Value, iLength > 0 ? (OpcUa_UInt32)iLength : 0);
        // Done whatever the length, as the block belongs to the variant even when there are no
        // elements to clear.
        OpcUa_Memory_Free(pValue->Value.Array.Value.Array);
        break;
    }
    case OpcUa_VariantArrayType_Matrix:
        // The element count is worked out from the dimensions, so these are freed only after the
        // elements have been cleared.
        ClearElements(pValue->Datatype, pValue->Value.Matrix.Value,
                      (OpcUa_UInt32)OpcUa_VariantMatrix_GetElementCount(&pValue->Value.Matrix));
        OpcUa_Memory_Free(pValue->Value.Matrix.Value.Array);
        OpcUa_Memory_Free(pValue->Value.Matrix.Dimensions);
        break;
    default:
        /* an unknown layout: nothing in it can be trusted to free */
        memset(pValue, 0, sizeof(*pValue));
        return;
    }
    // With these two tags the variant is an empty scalar, so clearing it again releases nothing.
    pValue->Datatype = OpcUaType_Null;
    pValue->ArrayType = OpcUa_VariantArrayType_Scalar;
}

// Multiplies the dimensions: 2, 3 and 4 give 24 elements, and a dimension of 0 gives none. Without
// dimensions there are no elements either.
OpcUa_Int32 OpcUa_VariantMatrix_GetElementCount(const OpcUa_VariantMatrixValue* pValue)
{
    if (pValue == OpcUa_Null || pValue->NoOfDimensions == 0 || pValue->Dimensions == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_UInt32 uCount = 1;
    for (OpcUa_Int32 i = 0; i < pValue->NoOfDimensions; ++i)
    {
        uCount *= (OpcUa_UInt32)pValue->Dimensions[i];
    }
    return (OpcUa_Int32)uCount;
}

OpcUa_Guid* OpcUa_Guid_Create(OpcUa_Guid* pGuid)
{
    // The platform layer makes the GUID, so its call table must be in place; until then the answer
    // is null.
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pGuid == OpcUa_Null || pTable == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    return pTable->GuidCreate(pGuid);
}

// The caller's buffer must have room for OPCUA_GUID_LEXICAL_LENGTH characters and the NUL. The
// format gives 38 characters: 32 lower-case digits, four hyphens and two braces. Any other length
// reported by the formatting is answered with null.
OpcUa_CharA* OpcUa_Guid_ToStringA(const OpcUa_Guid* pGuid, OpcUa_CharA* sBuffer)
{
    if (pGuid == OpcUa_Null || sBuffer == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_Int32 iWritten = OpcUa_StringA_snprintf(
        sBuffer, OPCUA_GUID_LEXICAL_LENGTH + 1, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
        (unsigned)pGuid->Data1, (unsigned)pGuid->Data2, (unsigned)pGuid->Data3, pGuid->Data4[0], pGuid->Data4[1],
        pGuid->Data4[2], pGuid->Data4[3], pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
    return iWritten == OPCUA_GUID_LEXICAL_LENGTH ? sBuffer : OpcUa_Null;
}

OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_String** ppString)
{
    if (ppString == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppString = OpcUa_Null;
    OpcUa_CharA sText[OPCUA_GUID_LEXICAL_LENGTH + 1];
    // A null GUID is caught here, because the text conversion answers null for it.
    if (OpcUa_Guid_ToStringA(pGuid, sText) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The text lies in a local array, so the new string must not go on referring to it after the
    // return.
    return OpcUa_String_CreateNewString(sText, OPCUA_GUID_LEXICAL_LENGTH, OPCUA_GUID_LEXICAL_LENGTH + 1, OpcUa_True,
                                        OpcUa_True, ppString);
}

// Reads the form that OpcUa_Guid_ToStringA writes, with digits of either case. Braces and hyphens
// are required, and each group must have its full number of digits.
OpcUa_StatusCode OpcUa_Guid_FromString(const OpcUa_CharA* sText, OpcUa_Guid* pGuid)
{
    if (sText == OpcUa_Null || pGuid == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* every field goes into a temporary of its own width; the GUID is written
     * only once the whole text has been read */
    OpcUa_UInt32 uData1 = 0;
    OpcUa_UInt32 uData2 = 0;
    OpcUa_UInt32 uData3 = 0;
    OpcUa_UInt32 aData4[8] = {0};
    const OpcUa_CharA* s = sText;
    // The chain stops at the first part that does not match, so later parts are never read from a
    // wrong place. It covers everything up to the last hyphen: groups of 8, 4 and 4 digits and the
    // first two single bytes.
    bool bRead = Expect(&s, '{') && ReadHex(&s, 8, &uData1) && Expect(&s, '-') && ReadHex(&s, 4, &uData2) &&
                 Expect(&s, '-') && ReadHex(&s, 4, &uData3) && Expect(&s, '-') && ReadHex(&s, 2, &aData4[0]) &&
                 ReadHex(&s, 2, &aData4[1]) && Expect(&s, '-');
    // The last group is six bytes of two digits each, with no separator between them.
    for (int i = 2; bRead && i < 8; ++i)
    {
        bRead = ReadHex(&s, 2, &aData4[i]);
    }
    if (!bRead || !Expect(&s, '}'))
    {
        return OpcUa_BadInvalidArgument;
    }
    pGuid->Data1 = uData1;
    // Nothing is lost by narrowing: four digits are at most 0xFFFF and, below, two digits at most
    // 0xFF.
    pGuid->Data2 = (OpcUa_UInt16)uData2;
    pGuid->Data3 = (OpcUa_UInt16)uData3;
    for (int i = 0; i < 8; ++i)
    {
        pGuid->Data4[i] = (OpcUa_Byte)aData4[i];
    }
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Guid_IsEqual(const OpcUa_Guid* pGuid1, const OpcUa_Guid* pGuid2)
{
    // Also makes two null pointers equal; a null and a non-null pointer are unequal, even if the
    // GUID is all zero.
    if (pGuid1 == pGuid2)
    {
        return OpcUa_True;
    }
    if (pGuid1 == OpcUa_Null || pGuid2 == OpcUa_Null)
    {
        return OpcUa_False;
    }
    return (pGuid1->Data1 == pGuid2->Data1 && pGuid1->Data2 == pGuid2->Data2 && pGuid1->Data3 == pGuid2->Data3 &&
            memcmp(pGuid1->Data4, pGuid2->Data4, sizeof(pGuid1->Data4)) == 0)
               ? OpcUa_True
               : OpcUa_False;
}

OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* pGuid)
{
    // A missing GUID and an all-zero one both count as null.
    return (pGuid == OpcUa_Null || OpcUa_Guid_IsEqual(pGuid, &OpcUa_Guid_Null)) ? OpcUa_True : OpcUa_False;
}

OpcUa_StatusCode OpcUa_Guid_Copy(OpcUa_Guid* pDestination, const OpcUa_Guid* pSource)
{
    if (pDestination == OpcUa_Null || pSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Copying a GUID onto itself is a success and is answered here, because a memory copy must not
    // be given overlapping areas.
    if (pDestination == pSource)
    {
        return OpcUa_Good;
    }
    return OpcUa_Memory_MemCpy(pDestination, sizeof(OpcUa_Guid), pSource, sizeof(OpcUa_Guid));
}
