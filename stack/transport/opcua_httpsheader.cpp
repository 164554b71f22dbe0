/*
 * Converts between the text of an HTTP/1.1 message head and its records: request line, status
 * line, single header fields and lists of them. Parsing copies no text: the records hold views
 * into the caller's bytes, so that text must stay in place and unchanged for as long as they are
 * used. Create, and the setter of the collection, make copies instead, so one list can hold views
 * and owned strings side by side. Serializing appends to an OpcUa_Buffer and stops at the first
 * bad status, which leaves what was written before it in the buffer. Nothing here takes a lock, so
 * a list shared between threads needs one from its caller.
 */
#include "opcua_httpsheader.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_utilities.h"

namespace {

const OpcUa_CharA kHttp11[] = "HTTP/1.1";
const OpcUa_CharA kHttp10[] = "HTTP/1.0";
// Holds for both version texts above, which lets the parsers cut the version out by this length
// once it has matched.
const OpcUa_UInt32 kVersionLength = 8;
// Has no terminating zero, so it is written with an explicit length of 2 and must not go through
// WriteText, which uses strlen.
const OpcUa_Byte kCrLf[] = {'\r', '\n'};

const OpcUa_CharA* Bytes(const OpcUa_String* pString)
{
    return OpcUa_String_GetRawString(pString);
}

// Gives 0 for a string without bytes, so callers can test for "nothing there" with the size alone
// and need no separate look at the pointer.
OpcUa_UInt32 Size(const OpcUa_String* pString)
{
    return Bytes(pString) != OpcUa_Null ? OpcUa_String_StrSize(pString) : 0;
}

OpcUa_CharA Lower(OpcUa_CharA c)
{
    return (c >= 'A' && c <= 'Z') ? (OpcUa_CharA)(c - 'A' + 'a') : c;
}

// An empty text counts as written. This lets a string without bytes pass through WriteString
// without handing a null pointer to the buffer.
OpcUa_StatusCode WriteBytes(OpcUa_Buffer* pBuffer, const OpcUa_CharA* pBytes, OpcUa_UInt32 uLength)
{
    if (uLength == 0)
    {
        return OpcUa_Good;
    }
    return OpcUa_Buffer_Write(pBuffer, (const OpcUa_Byte*)pBytes, uLength);
}

OpcUa_StatusCode WriteString(OpcUa_Buffer* pBuffer, const OpcUa_String* pString)
{
    return WriteBytes(pBuffer, Bytes(pString), Size(pString));
}

OpcUa_StatusCode WriteText(OpcUa_Buffer* pBuffer, const OpcUa_CharA* sText)
{
    return WriteBytes(pBuffer, sText, (OpcUa_UInt32)strlen(sText));
}

// The length is compared first, so memcmp cannot read past the shorter text. The match is
// case-sensitive: "http/1.1" is not accepted as a version.
bool SameBytes(const OpcUa_CharA* pBytes, OpcUa_UInt32 uLength, const OpcUa_CharA* sText)
{
    return uLength == strlen(sText) && memcmp(pBytes, sText, uLength) == 0;
}

// The strings are initialized at once, so that OpcUa_HttpsHeader_Delete can be called on the
// header before either has been filled.
OpcUa_HttpsHeader* NewHeader()
{
    OpcUa_HttpsHeader* pHeader = (OpcUa_HttpsHeader*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsHeader));
    if (pHeader != OpcUa_Null)
    {
        OpcUa_HttpsHeader_Initialize(pHeader);
    }
    return pHeader;
}

}  // namespace

// Makes the string point at bytes that stay the caller's. It clears the old content first, so the
// string must have been initialized before. The bytes need no terminating zero, so read a view by
// its length and not as a C string. The cast drops const merely to fit the field; the bytes must
// not be written through it.
OpcUa_Void OpcUa_HttpsString_AttachView(OpcUa_String* pString, const OpcUa_CharA* pBytes, OpcUa_UInt32 uLength)
{
    OpcUa_String_Clear(pString);
    pString->uReserved = 0;
    pString->flags = 0;
    pString->uLength = uLength;
    pString->strContent = (OpcUa_CharA*)pBytes;
}

// Folds only the ASCII letters A to Z, independent of any locale; other bytes must match exactly.
// Two empty strings are equal, even if one or both have no bytes.
OpcUa_Boolean OpcUa_HttpsString_EqualsIgnoreCase(const OpcUa_String* pA, const OpcUa_CharA* pB, OpcUa_UInt32 uLengthB)
{
    const OpcUa_CharA* pBytesA = Bytes(pA);
    const OpcUa_UInt32 uLengthA = Size(pA);
    if (uLengthA != uLengthB || (uLengthA != 0 && (pBytesA == OpcUa_Null || pB == OpcUa_Null)))
    {
        return OpcUa_False;
    }
    for (OpcUa_UInt32 i = 0; i < uLengthA; ++i)
    {
        if (Lower(pBytesA[i]) != Lower(pB[i]))
        {
            return OpcUa_False;
        }
    }
    return OpcUa_True;
}

/* ---- header fields ---- */

OpcUa_Void OpcUa_HttpsHeader_Initialize(OpcUa_HttpsHeader* pHeader)
{
    if (pHeader != OpcUa_Null)
    {
        OpcUa_String_Initialize(&pHeader->Name);
        OpcUa_String_Initialize(&pHeader->Value);
    }
}

OpcUa_Void OpcUa_HttpsHeader_Clear(OpcUa_HttpsHeader* pHeader)
{
    if (pHeader != OpcUa_Null)
    {
        OpcUa_String_Clear(&pHeader->Name);
        OpcUa_String_Clear(&pHeader->Value);
    }
}

// Makes a header that owns copies of both strings, so the arguments may go away afterwards. The
// name must not be empty. A value that is a null string is allowed and stays null in the header.
// On failure *ppHeader is null.
OpcUa_StatusCode OpcUa_HttpsHeader_Create(const OpcUa_String* pName, const OpcUa_String* pValue,
                                          OpcUa_HttpsHeader** ppHeader)
{
    if (ppHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppHeader = OpcUa_Null;
    if (Size(pName) == 0 || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsHeader* pHeader = NewHeader();
    if (pHeader == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_String_StrnCpy(&pHeader->Name, pName, Size(pName));
    if (OpcUa_IsNotBad(uStatus) && Bytes(pValue) != OpcUa_Null)
    {
        uStatus = OpcUa_String_StrnCpy(&pHeader->Value, pValue, Size(pValue));
    }
    if (OpcUa_IsBad(uStatus))
    {
        // Also releases the name when the copy of the value was what failed.
        OpcUa_HttpsHeader_Delete(&pHeader);
        return uStatus;
    }
    *ppHeader = pHeader;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_HttpsHeader_Delete(OpcUa_HttpsHeader** ppHeader)
{
    if (ppHeader == OpcUa_Null || *ppHeader == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsHeader_Clear(*ppHeader);
    OpcUa_Memory_Free(*ppHeader);
    *ppHeader = OpcUa_Null;
}

// Splits one line, given without its CR LF, at the first colon; later colons stay in the value, as
// in "Host: a:4843". The new header is the caller's to delete, but its strings are views into the
// line.
OpcUa_StatusCode OpcUa_HttpsHeader_Parse(const OpcUa_String* pLine, OpcUa_HttpsHeader** ppHeader)
{
    if (ppHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppHeader = OpcUa_Null;
    const OpcUa_CharA* pBytes = Bytes(pLine);
    const OpcUa_UInt32 uLength = Size(pLine);
    if (uLength == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* pColon = (const OpcUa_CharA*)memchr(pBytes, ':', uLength);
    // A line without a colon, or with nothing before it, is no header field.
    if (pColon == OpcUa_Null || pColon == pBytes)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsHeader* pHeader = NewHeader();
    if (pHeader == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // For "Content-Length: 42" the colon is at 14, so the name has 14 bytes. The value start moves
    // from 15 over the blank to 16, and 18 - 16 leaves the 2 bytes of "42". Blanks before the
    // colon or at the end of the line are not trimmed.
    const OpcUa_UInt32 uNameLength = (OpcUa_UInt32)(pColon - pBytes);
    OpcUa_UInt32 uValueStart = uNameLength + 1;
    while (uValueStart < uLength && (pBytes[uValueStart] == ' ' || pBytes[uValueStart] == '\t'))
    {
        ++uValueStart;
    }
    OpcUa_HttpsString_AttachView(&pHeader->Name, pBytes, uNameLength);
    OpcUa_HttpsString_AttachView(&pHeader->Value, pBytes + uValueStart, uLength - uValueStart);
    *ppHeader = pHeader;
    return OpcUa_Good;
}

// Writes "Name: Value" without a line end, which OpcUa_HttpsHeaderCollection_Serialize adds. A
// null value still gives the name, the colon and the blank.
OpcUa_StatusCode OpcUa_HttpsHeader_Serialize(const OpcUa_HttpsHeader* pHeader, OpcUa_Buffer* pBuffer)
{
    if (pHeader == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = WriteString(pBuffer, &pHeader->Name);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteText(pBuffer, ": ");
    }
    if (OpcUa_IsNotBad(uStatus) && !OpcUa_String_IsNull(&pHeader->Value))
    {
        uStatus = WriteString(pBuffer, &pHeader->Value);
    }
    return uStatus;
}

/* ---- start lines ---- */

OpcUa_Void OpcUa_HttpsRequestLine_Initialize(OpcUa_HttpsRequestLine* pRequestLine)
{
    if (pRequestLine != OpcUa_Null)
    {
        OpcUa_String_Initialize(&pRequestLine->Method);
        OpcUa_String_Initialize(&pRequestLine->RequestUri);
        OpcUa_String_Initialize(&pRequestLine->HttpVersion);
        // The version is preset, so a caller who builds a request has just the method and the URI
        // to fill in.
        OpcUa_String_AttachReadOnly(&pRequestLine->HttpVersion, kHttp11);
    }
}

OpcUa_Void OpcUa_HttpsRequestLine_Clear(OpcUa_HttpsRequestLine* pRequestLine)
{
    if (pRequestLine != OpcUa_Null)
    {
        OpcUa_String_Clear(&pRequestLine->Method);
        OpcUa_String_Clear(&pRequestLine->RequestUri);
        OpcUa_String_Clear(&pRequestLine->HttpVersion);
    }
}

OpcUa_Void OpcUa_HttpsStatusLine_Initialize(OpcUa_HttpsStatusLine* pStatusLine)
{
    if (pStatusLine != OpcUa_Null)
    {
        OpcUa_String_Initialize(&pStatusLine->HttpVersion);
        OpcUa_String_AttachReadOnly(&pStatusLine->HttpVersion, kHttp11);
        // A fresh status line reads as success, while Clear sets the code to 0. Cleared and
        // initialized records are therefore not the same.
        pStatusLine->StatusCode = 200;
        OpcUa_String_Initialize(&pStatusLine->ReasonPhrase);
    }
}

OpcUa_Void OpcUa_HttpsStatusLine_Clear(OpcUa_HttpsStatusLine* pStatusLine)
{
    if (pStatusLine != OpcUa_Null)
    {
        OpcUa_String_Clear(&pStatusLine->HttpVersion);
        pStatusLine->StatusCode = 0;
        OpcUa_String_Clear(&pStatusLine->ReasonPhrase);
    }
}

// Accepts "method URI version" with single blanks between the parts and no line end. The record is
// initialized without being cleared first, so pass one that owns no strings. All checks come
// before the first view is attached, so a refused line leaves no part of itself in the record.
OpcUa_StatusCode OpcUa_HttpsRequestLine_Parse(const OpcUa_String* pLine, OpcUa_HttpsRequestLine* pRequestLine)
{
    const OpcUa_CharA* pBytes = Bytes(pLine);
    const OpcUa_UInt32 uLength = Size(pLine);
    if (pRequestLine == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* a refused line still leaves a usable (empty) record */
    OpcUa_HttpsRequestLine_Initialize(pRequestLine);
    if (uLength == 0)
    {
        OpcUa_HttpsRequestLine_Clear(pRequestLine);
        return OpcUa_BadInvalidArgument;
    }
    // For "POST / HTTP/1.1" the blanks are at 4 and 6, so the URI starts at 5 and the version at
    // 7. The method then has 4 bytes, the URI 7 - 1 - 5 = 1, and the version the remaining 15 - 7
    // = 8.
    const OpcUa_CharA* pFirst = (const OpcUa_CharA*)memchr(pBytes, ' ', uLength);
    if (pFirst == OpcUa_Null || pFirst == pBytes)
    {
        OpcUa_HttpsRequestLine_Clear(pRequestLine);
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 uUriStart = (OpcUa_UInt32)(pFirst - pBytes) + 1;
    const OpcUa_CharA* pSecond =
        (const OpcUa_CharA*)memchr(pBytes + uUriStart, ' ', uLength - uUriStart);
    // Also catches a line that ends right after the first blank: the search then covers zero bytes
    // and finds nothing. Two blanks in a row would mean an empty URI and are refused.
    if (pSecond == OpcUa_Null || pSecond == pBytes + uUriStart)
    {
        OpcUa_HttpsRequestLine_Clear(pRequestLine);
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 uVersionStart = (OpcUa_UInt32)(pSecond - pBytes) + 1;
    // Compares the whole rest of the line, so a further blank, a trailing CR or HTTP/1.0 makes the
    // line invalid.
    if (!SameBytes(pBytes + uVersionStart, uLength - uVersionStart, kHttp11))
    {
        OpcUa_HttpsRequestLine_Clear(pRequestLine);
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsString_AttachView(&pRequestLine->Method, pBytes, uUriStart - 1);
    OpcUa_HttpsString_AttachView(&pRequestLine->RequestUri, pBytes + uUriStart, uVersionStart - 1 - uUriStart);
    OpcUa_HttpsString_AttachView(&pRequestLine->HttpVersion, pBytes + uVersionStart, kVersionLength);
    return OpcUa_Good;
}

// Reads a status line given without its line end. Unlike the request line, HTTP/1.0 is accepted
// here too. As there, the record is initialized without being cleared, so it must not own strings
// on entry.
OpcUa_StatusCode OpcUa_HttpsStatusLine_Parse(const OpcUa_String* pLine, OpcUa_HttpsStatusLine* pStatusLine)
{
    const OpcUa_CharA* pBytes = Bytes(pLine);
    const OpcUa_UInt32 uLength = Size(pLine);
    if (pStatusLine == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsStatusLine_Initialize(pStatusLine);
    if (uLength == 0)
    {
        OpcUa_HttpsStatusLine_Clear(pStatusLine);
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* pFirst = (const OpcUa_CharA*)memchr(pBytes, ' ', uLength);
    // Without a blank the whole line is taken as the version. The test for a null pFirst comes
    // first in the condition below, so such a line is refused before uFirst is used as an index.
    const OpcUa_UInt32 uFirst = pFirst != OpcUa_Null ? (OpcUa_UInt32)(pFirst - pBytes) : uLength;
    const bool bVersionOk = SameBytes(pBytes, uFirst, kHttp11) || SameBytes(pBytes, uFirst, kHttp10);
    /* the code is exactly the three characters between two blanks */
    if (pFirst == OpcUa_Null || !bVersionOk || uFirst + 4 >= uLength || pBytes[uFirst + 4] != ' ')
    {
        OpcUa_HttpsStatusLine_Clear(pStatusLine);
        return OpcUa_BadInvalidArgument;
    }
    // In "HTTP/1.1 200 OK" the first blank is at 8, the digits at 9 to 11 and the second blank at
    // 12. The code grows as 2, 20, 200.
    OpcUa_UInt32 uCode = 0;
    for (OpcUa_UInt32 i = uFirst + 1; i < uFirst + 4 && pBytes[i] >= '0' && pBytes[i] <= '9'; ++i)
    {
        uCode = uCode * 10 + (OpcUa_UInt32)(pBytes[i] - '0');
    }
    // Reached with 0 for "000" and when the first character is not a digit.
    if (uCode == 0)
    {
        OpcUa_HttpsStatusLine_Clear(pStatusLine);
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsString_AttachView(&pStatusLine->HttpVersion, pBytes, kVersionLength);
    pStatusLine->StatusCode = uCode;
    // The reason starts after the second blank, at 8 + 5 = 13 in the example, and has 15 - 13 = 2
    // bytes. It may be empty, but the blank before it is required: "HTTP/1.1 200" alone has been
    // refused above.
    OpcUa_HttpsString_AttachView(&pStatusLine->ReasonPhrase, pBytes + uFirst + 5, uLength - uFirst - 5);
    return OpcUa_Good;
}

// Writes the three parts as they are, without checking them: a missing method or URI just leaves
// its place between the blanks empty. The CR LF is included, so the headers can follow directly.
OpcUa_StatusCode OpcUa_HttpsRequestLine_Serialize(const OpcUa_HttpsRequestLine* pRequestLine, OpcUa_Buffer* pBuffer)
{
    if (pRequestLine == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = WriteString(pBuffer, &pRequestLine->Method);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteText(pBuffer, " ");
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteString(pBuffer, &pRequestLine->RequestUri);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteText(pBuffer, " ");
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteString(pBuffer, &pRequestLine->HttpVersion);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Buffer_Write(pBuffer, kCrLf, 2);
    }
    return uStatus;
}

OpcUa_StatusCode OpcUa_HttpsStatusLine_Serialize(const OpcUa_HttpsStatusLine* pStatusLine, OpcUa_Buffer* pBuffer)
{
    if (pStatusLine == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_CharA sCode[16];
    // The blanks on both sides are part of the format, and the code is padded to three digits: 200
    // gives " 200 " and 7 gives " 007 ". The largest 32-bit number needs 10 digits, 2 blanks and
    // the terminating zero, 13 of the 16 bytes.
    OpcUa_StringA_snprintf(sCode, sizeof(sCode), " %.3u ", pStatusLine->StatusCode);
    OpcUa_StatusCode uStatus = WriteString(pBuffer, &pStatusLine->HttpVersion);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteText(pBuffer, sCode);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = WriteString(pBuffer, &pStatusLine->ReasonPhrase);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Buffer_Write(pBuffer, kCrLf, 2);
    }
    return uStatus;
}

/* ---- collections ---- */

OpcUa_StatusCode OpcUa_HttpsHeaderCollection_AddHeader(OpcUa_HttpsHeaderCollection pList, OpcUa_HttpsHeader* pHeader)
{
    if (pList == OpcUa_Null || pHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_List_AddElementToEnd(pList, pHeader);
}

// Returns the first header of that name, ignoring case; later duplicates are not reported. A name
// that is not found gives GoodNoData, which is not a bad status, so test *ppHeader and not the
// status. The header found still belongs to the list and must not be deleted by the caller.
OpcUa_StatusCode OpcUa_HttpsHeaderCollection_FindHeader(OpcUa_HttpsHeaderCollection pList, const OpcUa_String* pName,
                                                        OpcUa_HttpsHeader** ppHeader)
{
    if (pList == OpcUa_Null || ppHeader == OpcUa_Null || Size(pName) == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppHeader = OpcUa_Null;
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null;
         pElement = pElement->NextElement)
    {
        OpcUa_HttpsHeader* pHeader = (OpcUa_HttpsHeader*)pElement->Data;
        if (pHeader != OpcUa_Null && OpcUa_HttpsString_EqualsIgnoreCase(&pHeader->Name, Bytes(pName), Size(pName)))
        {
            *ppHeader = pHeader;
            return OpcUa_Good;
        }
    }
    return OpcUa_GoodNoData;
}

// Without bCopy the result is a view into the header, valid until that value is replaced or the
// header deleted; with it the caller gets a string of its own. pValue must be initialized, as it
// is cleared first. A missing header leaves it empty and returns GoodNoData, so the status tells a
// missing header from an empty value.
OpcUa_StatusCode OpcUa_HttpsHeaderCollection_GetValue(OpcUa_HttpsHeaderCollection pList, const OpcUa_String* pName,
                                                      OpcUa_Boolean bCopy, OpcUa_String* pValue)
{
    if (pList == OpcUa_Null || Size(pName) == 0 || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_String_Clear(pValue);
    OpcUa_HttpsHeader* pHeader = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsHeaderCollection_FindHeader(pList, pName, &pHeader);
    if (pHeader == OpcUa_Null)
    {
        return uStatus;
    }
    if (!bCopy)
    {
        OpcUa_HttpsString_AttachView(pValue, Bytes(&pHeader->Value), Size(&pHeader->Value));
        return OpcUa_Good;
    }
    // A header without a value is found all the same: the result is Good with the string left
    // cleared.
    if (Bytes(&pHeader->Value) == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    uStatus = OpcUa_String_StrnCpy(pValue, &pHeader->Value, Size(&pHeader->Value));
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_String_Clear(pValue);
        return uStatus;
    }
    return OpcUa_Good;
}

// Replaces the value of the first header of that name, or appends a new header if there is none.
// Further duplicates keep their values. The list gets copies of the arguments in both cases.
OpcUa_StatusCode OpcUa_HttpsHeaderCollection_SetValue(OpcUa_HttpsHeaderCollection pList, const OpcUa_String* pName,
                                                      const OpcUa_String* pValue)
{
    if (pList == OpcUa_Null || Size(pName) == 0 || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsHeader* pHeader = OpcUa_Null;
    // The status is not needed, since pHeader stays null unless a header was found.
    OpcUa_HttpsHeaderCollection_FindHeader(pList, pName, &pHeader);
    if (pHeader != OpcUa_Null)
    {
        // The new value is copied before the old one is cleared. A failed copy thus leaves the
        // header as it was, and pValue may even be a view of the value being replaced.
        OpcUa_String copy;
        OpcUa_String_Initialize(&copy);
        if (Bytes(pValue) != OpcUa_Null)
        {
            OpcUa_StatusCode uStatus = OpcUa_String_StrnCpy(&copy, pValue, Size(pValue));
            if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
        }
        OpcUa_String_Clear(&pHeader->Value);
        // The struct assignment hands the copied bytes over to the header, so copy must not be
        // cleared afterwards.
        pHeader->Value = copy;
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsHeader_Create(pName, pValue, &pHeader);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = OpcUa_HttpsHeaderCollection_AddHeader(pList, pHeader);
    if (OpcUa_IsBad(uStatus))
    {
        // The list did not take the header, so it would be lost if it were not deleted here.
        OpcUa_HttpsHeader_Delete(&pHeader);
    }
    return uStatus;
}

// Deletes the headers and keeps the list itself, which can be filled again.
OpcUa_Void OpcUa_HttpsHeaderCollection_Clear(OpcUa_HttpsHeaderCollection pList)
{
    if (pList == OpcUa_Null)
    {
        return;
    }
    for (;;)
    {
        OpcUa_HttpsHeader* pHeader = (OpcUa_HttpsHeader*)OpcUa_List_RemoveFirstElement(pList);
        // A null result can also come from an element that holds no header, so the loop ends only
        // when the element count is 0 as well. Delete accepts the null header in between.
        if (pHeader == OpcUa_Null && pList->ElementCount == 0)
        {
            break;
        }
        OpcUa_HttpsHeader_Delete(&pHeader);
    }
}

OpcUa_Void OpcUa_HttpsHeaderCollection_Delete(OpcUa_HttpsHeaderCollection* ppList)
{
    if (ppList == OpcUa_Null || *ppList == OpcUa_Null)
    {
        return;
    }
    // The headers must go first, because the list is the only place that still points to them.
    OpcUa_HttpsHeaderCollection_Clear(*ppList);
    OpcUa_List_Delete(ppList);
    *ppList = OpcUa_Null;
}

// Parses header lines that each end in CR LF, the last one included. The start line and the blank
// line that ends the head must not be in the text. The headers are kept in their order, duplicates
// too. One bad line discards the whole list and leaves *ppList null.
OpcUa_StatusCode OpcUa_HttpsHeaderCollection_Parse(const OpcUa_String* pText, OpcUa_HttpsHeaderCollection* ppList)
{
    if (ppList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppList = OpcUa_Null;
    const OpcUa_CharA* pBytes = Bytes(pText);
    OpcUa_UInt32 uLength = Size(pText);
    if (uLength == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The text ends at the first zero byte, if there is one. If that is its very first byte, no
    // line is read and the result is an empty list.
    const OpcUa_CharA* pZero = (const OpcUa_CharA*)memchr(pBytes, 0, uLength);
    if (pZero != OpcUa_Null)
    {
        uLength = (OpcUa_UInt32)(pZero - pBytes);
    }
    OpcUa_HttpsHeaderCollection pList = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_List_Create(&pList);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_UInt32 uPosition = 0;
    while (uPosition < uLength)
    {
        OpcUa_UInt32 uEnd = uPosition;
        while (uEnd < uLength && pBytes[uEnd] != '\r' && pBytes[uEnd] != '\n')
        {
            ++uEnd;
        }
        /* no line end, a CR or LF that is not one, or the blank line that
         * ends a head */
        if (uEnd + 1 >= uLength || pBytes[uEnd] != '\r' || pBytes[uEnd + 1] != '\n' || uEnd == uPosition)
        {
            uStatus = OpcUa_BadInvalidArgument;
            break;
        }
        // Just a carrier for the call: the views in the header point into pText and not at this
        // local string.
        OpcUa_String line;
        OpcUa_String_Initialize(&line);
        OpcUa_HttpsString_AttachView(&line, pBytes + uPosition, uEnd - uPosition);
        OpcUa_HttpsHeader* pHeader = OpcUa_Null;
        uStatus = OpcUa_HttpsHeader_Parse(&line, &pHeader);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_HttpsHeaderCollection_AddHeader(pList, pHeader);
            if (OpcUa_IsBad(uStatus))
            {
                OpcUa_HttpsHeader_Delete(&pHeader);
            }
        }
        if (OpcUa_IsBad(uStatus))
        {
            break;
        }
        uPosition = uEnd + 2;
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsHeaderCollection_Delete(&pList);
        return uStatus;
    }
    *ppList = pList;
    return OpcUa_Good;
}

// Writes the headers in list order, each with its CR LF, and then the blank line that ends the
// head, so the body can follow directly. An empty list gives the blank line alone. Because of that
// line, OpcUa_HttpsHeaderCollection_Parse does not accept this output unchanged.
OpcUa_StatusCode OpcUa_HttpsHeaderCollection_Serialize(OpcUa_HttpsHeaderCollection pList, OpcUa_Buffer* pBuffer)
{
    if (pList == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null;
         pElement = pElement->NextElement)
    {
        OpcUa_StatusCode uStatus = OpcUa_HttpsHeader_Serialize((OpcUa_HttpsHeader*)pElement->Data, pBuffer);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_Buffer_Write(pBuffer, kCrLf, 2);
        }
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    return OpcUa_Buffer_Write(pBuffer, kCrLf, 2);
}
