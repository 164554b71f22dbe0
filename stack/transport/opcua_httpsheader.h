/* The head of an HTTP/1.1 message as the HTTPS transport sees it: the
 * request line, the status line, header fields and an ordered collection of
 * them, each with a parser and a serialiser.
 *
 * Parsing never copies: the strings of a parsed line, header or collection
 * are views on the parsed bytes (own length, no terminating zero, nothing
 * freed on clear) and live only as long as those bytes. Creating a header,
 * setting a value and the copying lookup make owned copies. Header names
 * compare without regard to ASCII case and always whole. */
#ifndef OPCUA_HTTPSHEADER_H_
#define OPCUA_HTTPSHEADER_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_list.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_HttpsHeader
{
    OpcUa_String Name;
    OpcUa_String Value;
} OpcUa_HttpsHeader;

typedef struct _OpcUa_HttpsRequestLine
{
    OpcUa_String Method;
    OpcUa_String RequestUri;
    OpcUa_String HttpVersion;
} OpcUa_HttpsRequestLine;

typedef struct _OpcUa_HttpsStatusLine
{
    OpcUa_String HttpVersion;
    OpcUa_UInt32 StatusCode;
    OpcUa_String ReasonPhrase;
} OpcUa_HttpsStatusLine;

/* A list of OpcUa_HttpsHeader pointers in the order they were added; the
 * list owns its headers. */
typedef OpcUa_List* OpcUa_HttpsHeaderCollection;

/* Header fields. Initialize and Clear accept null. */
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsHeader_Initialize(OpcUa_HttpsHeader* pHeader);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsHeader_Clear(OpcUa_HttpsHeader* pHeader);
/* A new header with owned copies of name and value. BadInvalidArgument for a
 * null or empty name, a null value or a null out; BadOutOfMemory; the out is
 * null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeader_Create(const OpcUa_String* pName, const OpcUa_String* pValue,
                                                       OpcUa_HttpsHeader** ppHeader);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsHeader_Delete(OpcUa_HttpsHeader** ppHeader);
/* One header line without its CR LF: the name is everything before the first
 * colon, unchanged; blanks and tabs after the colon are skipped and the rest
 * is the value. BadInvalidArgument for a null or empty line, no colon or an
 * empty name; BadOutOfMemory. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeader_Parse(const OpcUa_String* pLine, OpcUa_HttpsHeader** ppHeader);
/* Appends "name: value" (no line end). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeader_Serialize(const OpcUa_HttpsHeader* pHeader, OpcUa_Buffer* pBuffer);

/* Start lines. Initialize leaves the version referring to "HTTP/1.1" and a
 * status code of 200; Clear frees the strings (status code 0). */
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsRequestLine_Initialize(OpcUa_HttpsRequestLine* pRequestLine);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsRequestLine_Clear(OpcUa_HttpsRequestLine* pRequestLine);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsStatusLine_Initialize(OpcUa_HttpsStatusLine* pStatusLine);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsStatusLine_Clear(OpcUa_HttpsStatusLine* pStatusLine);
/* "METHOD URI HTTP/1.1" with single blanks; anything else is
 * BadInvalidArgument and leaves the record cleared. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsRequestLine_Parse(const OpcUa_String* pLine,
                                                           OpcUa_HttpsRequestLine* pRequestLine);
/* "HTTP/1.1 NNN reason" or "HTTP/1.0 NNN reason": exactly three characters
 * of code whose leading digits give a number above 0, a blank after them,
 * and a reason that may be empty. Else BadInvalidArgument, record cleared. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStatusLine_Parse(const OpcUa_String* pLine,
                                                          OpcUa_HttpsStatusLine* pStatusLine);
/* Append the line with its CR LF; the status code has at least three
 * digits and is always followed by a blank. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsRequestLine_Serialize(const OpcUa_HttpsRequestLine* pRequestLine,
                                                               OpcUa_Buffer* pBuffer);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsStatusLine_Serialize(const OpcUa_HttpsStatusLine* pStatusLine,
                                                              OpcUa_Buffer* pBuffer);

/* Collections. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_AddHeader(OpcUa_HttpsHeaderCollection pList,
                                                                    OpcUa_HttpsHeader* pHeader);
/* Good with the first header of that name, GoodNoData with null when there
 * is none; BadInvalidArgument for null arguments or an empty name. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_FindHeader(OpcUa_HttpsHeaderCollection pList,
                                                                     const OpcUa_String* pName,
                                                                     OpcUa_HttpsHeader** ppHeader);
/* The value of the first header of that name, copied or as a view;
 * GoodNoData (value left empty) when there is none. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_GetValue(OpcUa_HttpsHeaderCollection pList,
                                                                   const OpcUa_String* pName, OpcUa_Boolean bCopy,
                                                                   OpcUa_String* pValue);
/* Replaces the value of the first header of that name by a copy (the header
 * keeps its place and name), or appends a new header. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_SetValue(OpcUa_HttpsHeaderCollection pList,
                                                                   const OpcUa_String* pName,
                                                                   const OpcUa_String* pValue);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsHeaderCollection_Clear(OpcUa_HttpsHeaderCollection pList);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsHeaderCollection_Delete(OpcUa_HttpsHeaderCollection* ppList);
/* A block of header lines, each ending in CR LF, without the blank line
 * that ends a head. The block ends at the string's length or at its first
 * zero byte; a block that begins with a zero byte is an empty collection. A
 * remainder without CR LF, an empty line or a bad line fails the whole
 * parse and leaves no collection (*ppList null). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_Parse(const OpcUa_String* pText,
                                                                OpcUa_HttpsHeaderCollection* ppList);
/* Every header with its CR LF, then the blank line. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsHeaderCollection_Serialize(OpcUa_HttpsHeaderCollection pList,
                                                                    OpcUa_Buffer* pBuffer);

/* Internal helpers shared by the HTTPS transport. */
/* Makes the string a view on the bytes (not owned, not freed on clear). */
OpcUa_Void OpcUa_HttpsString_AttachView(OpcUa_String* pString, const OpcUa_CharA* pBytes, OpcUa_UInt32 uLength);
/* True when both strings have the same size and the same bytes ignoring
 * ASCII case. */
OpcUa_Boolean OpcUa_HttpsString_EqualsIgnoreCase(const OpcUa_String* pA, const OpcUa_CharA* pB, OpcUa_UInt32 uLengthB);

OPCUA_END_EXTERN_C

#endif
