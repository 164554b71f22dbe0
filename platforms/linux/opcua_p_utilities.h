/* Sorting, binary search, the last system error, decimal parsing and the
 * parsing of endpoint URLs. */
#ifndef OPCUA_P_UTILITIES_H_
#define OPCUA_P_UTILITIES_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Int (OpcUa_P_QSort_Compare)(const OpcUa_Void* pElement1, const OpcUa_Void* pElement2);

/* Sorts in place with the system sort; nothing for null arguments. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                                      OpcUa_P_QSort_Compare* pfnCompare);

/* Binary search of a sorted array: the element that compares equal to the
 * key (whichever the halving meets first), or null. */
OPCUA_EXPORT OpcUa_Void* OpcUa_P_BSearch(const OpcUa_Void* pKey, const OpcUa_Void* pElements,
                                         OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                                         OpcUa_P_QSort_Compare* pfnCompare);

/* The calling thread's last system error number. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_GetLastError(OpcUa_Void);

/* Decimal value of the text: leading white space and a sign allowed, stops at
 * the first non-digit, 0 without digits or for null, clamped to 32 bits. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_CharAToInt(OpcUa_StringA sValue);

/* Splits an endpoint URL and resolves its host to a numeric address text
 * (dotted IPv4, or IPv6 with "%scope" when it has a scope id). On success
 * *pHost is a new heap text for OpcUa_P_Memory_Free; on failure it is null.
 * BadInvalidArgument for null pointers, BadSyntaxError for a malformed
 * authority, BadOutOfRange for a port above 65535 or an over-long host,
 * BadHostUnknown when the host is empty or cannot be resolved. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_ParseUrl(OpcUa_StringA sUrl, OpcUa_StringA* pHost, OpcUa_UInt16* puPort);

/* The resolver OpcUa_P_ParseUrl asks for a host's addresses, with the
 * contract of getaddrinfo (whose result it frees with freeaddrinfo). It is
 * getaddrinfo; tests put one of their own in its place to hold a lookup or to
 * answer it, and restore it with no lookup running. It may take long (a
 * name server that does not answer): callers resolve with no process-wide
 * lock held. */
struct addrinfo;
typedef int(OpcUa_P_ResolveHost)(const char* pNode, const char* pService, const struct addrinfo* pHints,
                                 struct addrinfo** ppResult);
OPCUA_EXPORT extern OpcUa_P_ResolveHost* g_pfnOpcUa_P_ResolveHost;

/* The parsing half of OpcUa_P_ParseUrl, without resolution: *ppHost and
 * *puHostLength describe the host text within the URL (possibly empty) and
 * *puPort the port, 4840 when none is given. */
OpcUa_StatusCode OpcUa_P_ParseUrl_Split(const OpcUa_CharA* sUrl, const OpcUa_CharA** ppHost,
                                        OpcUa_UInt32* puHostLength, OpcUa_UInt16* puPort);

OPCUA_END_EXTERN_C

#endif
