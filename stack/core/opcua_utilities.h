/* The stack's sorting, searching, formatting, tick and error services, its
 * OpenSSL thread hooks and the factories of its security providers, all over
 * the platform call table. Before the stack is initialised (no call table)
 * the status answers are BadInvalidState and the others 0 or null. */
#ifndef OPCUA_UTILITIES_H_
#define OPCUA_UTILITIES_H_

#include <stdarg.h>

#include "opcua_platformdefs.h"
#include "opcua_p_cryptofactory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_p_utilities.h"

OPCUA_BEGIN_EXTERN_C

/* BadInvalidArgument for a null array or comparison, a count or element size
 * of 0; BadInvalidState before the stack is initialised; else Good after sorting. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount,
                                          OpcUa_UInt32 nElementSize, OpcUa_P_QSort_Compare* pfnCompare);

/* The element of the sorted array that compares equal to the key, or null
 * (also for a null key, array or comparison and a count or size of 0). */
OPCUA_EXPORT OpcUa_Void* OpcUa_BSearch(const OpcUa_Void* pKey, const OpcUa_Void* pElements,
                                       OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                                       OpcUa_P_QSort_Compare* pfnCompare);

/* -1 for a size of 0, a null buffer or format, or before the stack is
 * initialised; else the formatter's count. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                 const OpcUa_CharA* sFormat, va_list argptr);
OPCUA_EXPORT OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount,
                                                const OpcUa_CharA* sFormat, ...)
    __attribute__((format(printf, 3, 4)));

/* The calling thread's last system error number. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_GetLastError(OpcUa_Void);

/* The platform's millisecond tick (32 bits, compared by unsigned difference). */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_GetTickCount(OpcUa_Void);
OPCUA_EXPORT OpcUa_UInt32 OpcUa_Utility_GetTickCount(OpcUa_Void);

/* Frees the calling thread's OpenSSL state; nothing without that service. */
OPCUA_EXPORT OpcUa_Void OpcUa_ThreadCleanupOpenSSL(OpcUa_Void);

/* Adds the bytes to the random generator; BadNotImplemented without that
 * service. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_OpenSSLSeedPRNG(OpcUa_Byte* pSeed, OpcUa_Int iBytes);

/* The platform's factories of crypto providers (one per security policy URI)
 * and PKI providers (one per certificate store configuration). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_CryptoProvider_Create(OpcUa_StringA sSecurityPolicyUri,
                                                          OpcUa_CryptoProvider* pProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* pCertificateStoreConfig,
                                                       OpcUa_PKIProvider* pProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider);

OPCUA_END_EXTERN_C

#endif
