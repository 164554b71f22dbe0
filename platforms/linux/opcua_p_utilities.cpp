/*
 * Sorts and searches arrays through a caller's comparison function, reads decimal text and the
 * system error number, and turns an endpoint URL into a numeric host address and port. URL work is
 * done in two halves: the split only finds the host and port within the text, and the parse then
 * copies the host, asks the resolver and hands out the first address as heap text. The resolver is
 * reached through a global pointer that falls back to getaddrinfo when null. Results of the URL
 * functions are stored only once everything has succeeded.
 */
#include "opcua_p_utilities.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "opcua_p_memory.h"

namespace {

const OpcUa_UInt16 kDefaultPort = 4840;
/* Longest host text worth handing to the resolver: a DNS name has at most
 * 253 characters, an IPv6 literal with a scope name far fewer. */
const OpcUa_UInt32 kMaxHostLength = 255;

/* Port text between pBegin and pEnd: decimal digits only, at most 65535.
 * An empty text is port 0. */
OpcUa_StatusCode ParsePort(const OpcUa_CharA* pBegin, const OpcUa_CharA* pEnd, OpcUa_UInt16* puPort)
{
    OpcUa_UInt32 value = 0;
    for (const OpcUa_CharA* p = pBegin; p < pEnd; ++p)
    {
        if (*p < '0' || *p > '9')
        {
            return OpcUa_BadSyntaxError;
        }
        // The range is checked after each digit, so the value before a step is at most 65535 and
        // after it at most 655359. However long the digits run, the 32-bit value cannot wrap:
        // "65536" passes 6553 and is refused at 65536.
        value = value * 10 + (OpcUa_UInt32)(*p - '0');
        if (value > 65535)
        {
            return OpcUa_BadOutOfRange;
        }
    }
    *puPort = (OpcUa_UInt16)value;
    return OpcUa_Good;
}

} // namespace

OpcUa_Void OpcUa_P_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                         OpcUa_P_QSort_Compare* pfnCompare)
{
    if (pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementCount == 0 || nElementSize == 0)
    {
        return;
    }
    // The order of elements that compare equal is unspecified, because qsort is not a stable sort.
    qsort(pElements, nElementCount, nElementSize, pfnCompare);
}

// The array must already be sorted by the same comparison. The key is passed as the first argument
// and the element as the second, so a negative result means that the key lies before the element.
OpcUa_Void* OpcUa_P_BSearch(const OpcUa_Void* pKey, const OpcUa_Void* pElements, OpcUa_UInt32 nElementCount,
                            OpcUa_UInt32 nElementSize, OpcUa_P_QSort_Compare* pfnCompare)
{
    if (pKey == OpcUa_Null || pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementSize == 0)
    {
        return OpcUa_Null;
    }
    // The candidates are the half-open range from low up to but excluding high. With 5 elements
    // and the match at index 3, the probes are 2 (go up), 4 (go down) and 3 (found).
    OpcUa_UInt32 low = 0;
    OpcUa_UInt32 high = nElementCount;
    while (low < high)
    {
        // Adding half the distance avoids the sum low + high, which could wrap in 32 bits.
        OpcUa_UInt32 middle = low + (high - low) / 2;
        // Widened before the multiplication, so the byte offset is not cut to 32 bits where size_t
        // is wider.
        const OpcUa_Byte* pElement = (const OpcUa_Byte*)pElements + (size_t)middle * nElementSize;
        OpcUa_Int result = pfnCompare(pKey, pElement);
        if (result < 0)
        {
            high = middle;
        }
        else if (result == 0)
        {
            // Points into the caller's array; only the const is cast away, nothing is copied.
            return (OpcUa_Void*)pElement;
        }
        else
        {
            low = middle + 1;
        }
    }
    return OpcUa_Null;
}

OpcUa_UInt32 OpcUa_P_GetLastError(OpcUa_Void)
{
    // Other library calls may overwrite errno, so ask directly after the call that failed.
    return (OpcUa_UInt32)errno;
}

OpcUa_Int32 OpcUa_P_CharAToInt(OpcUa_StringA sValue)
{
    if (sValue == OpcUa_Null)
    {
        return 0;
    }
    // Where long has 64 bits the value may exceed the 32-bit result, hence the clamping below:
    // "3000000000" gives 2147483647.
    long value = strtol(sValue, OpcUa_Null, 10);
    if (value > INT32_MAX)
    {
        return INT32_MAX;
    }
    if (value < INT32_MIN)
    {
        return INT32_MIN;
    }
    return (OpcUa_Int32)value;
}

OpcUa_StatusCode OpcUa_P_ParseUrl_Split(const OpcUa_CharA* sUrl, const OpcUa_CharA** ppHost,
                                        OpcUa_UInt32* puHostLength, OpcUa_UInt16* puPort)
{
    if (sUrl == OpcUa_Null || ppHost == OpcUa_Null || puHostLength == OpcUa_Null || puPort == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* the authority follows the first "//"; the scheme is not looked at */
    const OpcUa_CharA* pAuthority = strstr(sUrl, "//");
    pAuthority = (pAuthority != OpcUa_Null) ? pAuthority + 2 : sUrl;
    // Searched from the authority onwards, so the slashes of "//" are not mistaken for the start
    // of the path.
    const OpcUa_CharA* pEnd = strchr(pAuthority, '/');
    if (pEnd == OpcUa_Null)
    {
        pEnd = pAuthority + strlen(pAuthority);
    }

    const OpcUa_CharA* pHost = pAuthority;
    const OpcUa_CharA* pHostEnd = pEnd;
    OpcUa_UInt16 uPort = kDefaultPort;
    OpcUa_StatusCode uStatus = OpcUa_Good;

    if (*pAuthority == '[')
    {
        /* IPv6 literal: the host lies within the brackets */
        pHost = pAuthority + 1;
        // The search stops before the path, so a bracket further along the URL cannot close the
        // literal.
        pHostEnd = (const OpcUa_CharA*)memchr(pHost, ']', (size_t)(pEnd - pHost));
        if (pHostEnd == OpcUa_Null)
        {
            return OpcUa_BadSyntaxError;
        }
        const OpcUa_CharA* pAfter = pHostEnd + 1;
        // "[::1]" ends at the bracket and keeps the default port; "[::1]:4841" has a port to
        // parse, and anything else after the bracket is malformed.
        if (pAfter < pEnd)
        {
            if (*pAfter != ':')
            {
                return OpcUa_BadSyntaxError;
            }
            uStatus = ParsePort(pAfter + 1, pEnd, &uPort);
        }
    }
    else
    {
        /* the last ':' separates host and port, unless it opens the authority */
        const OpcUa_CharA* pColon = OpcUa_Null;
        for (const OpcUa_CharA* p = pAuthority; p < pEnd; ++p)
        {
            if (*p == ':')
            {
                pColon = p;
            }
        }
        if (pColon != OpcUa_Null && pColon != pAuthority)
        {
            pHostEnd = pColon;
            uStatus = ParsePort(pColon + 1, pEnd, &uPort);
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if ((size_t)(pHostEnd - pHost) > kMaxHostLength)
    {
        return OpcUa_BadOutOfRange;
    }
    *ppHost = pHost;
    *puHostLength = (OpcUa_UInt32)(pHostEnd - pHost);
    *puPort = uPort;
    return OpcUa_Good;
}

OpcUa_P_ResolveHost* g_pfnOpcUa_P_ResolveHost = getaddrinfo;

OpcUa_StatusCode OpcUa_P_ParseUrl(OpcUa_StringA sUrl, OpcUa_StringA* pHost, OpcUa_UInt16* puPort)
{
    if (sUrl == OpcUa_Null || pHost == OpcUa_Null || puPort == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pHost = OpcUa_Null;

    const OpcUa_CharA* pHostText = OpcUa_Null;
    OpcUa_UInt32 uHostLength = 0;
    OpcUa_UInt16 uPort = 0;
    // The split runs before the lookup, so a malformed URL fails without the resolver being asked.
    OpcUa_StatusCode uStatus = OpcUa_P_ParseUrl_Split(sUrl, &pHostText, &uHostLength, &uPort);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (uHostLength == 0)
    {
        return OpcUa_BadHostUnknown;
    }

    // The resolver needs a terminated text, which the host inside the URL is not. The split has
    // limited the length to 255, so the host and its NUL fit.
    char hostName[kMaxHostLength + 1];
    memcpy(hostName, pHostText, uHostLength);
    hostName[uHostLength] = '\0';

    struct addrinfo* pResult = OpcUa_Null;
    OpcUa_P_ResolveHost* pfnResolve = g_pfnOpcUa_P_ResolveHost != OpcUa_Null ? g_pfnOpcUa_P_ResolveHost : getaddrinfo;
    if (pfnResolve(hostName, OpcUa_Null, OpcUa_Null, &pResult) != 0 || pResult == OpcUa_Null)
    {
        if (pResult != OpcUa_Null)
        {
            freeaddrinfo(pResult);
        }
        return OpcUa_BadHostUnknown;
    }

    /* numeric text of the first address: IPv6 with room for "%" and a scope id */
    char address[INET6_ADDRSTRLEN + 12];
    uStatus = OpcUa_Good;
    if (pResult->ai_family == AF_INET && pResult->ai_addr != OpcUa_Null)
    {
        const struct sockaddr_in* pV4 = (const struct sockaddr_in*)pResult->ai_addr;
        if (inet_ntop(AF_INET, &pV4->sin_addr, address, INET_ADDRSTRLEN) == OpcUa_Null)
        {
            uStatus = OpcUa_BadInternalError;
        }
    }
    else if (pResult->ai_family == AF_INET6 && pResult->ai_addr != OpcUa_Null)
    {
        const struct sockaddr_in6* pV6 = (const struct sockaddr_in6*)pResult->ai_addr;
        char plain[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &pV6->sin6_addr, plain, sizeof(plain)) == OpcUa_Null)
        {
            uStatus = OpcUa_BadInternalError;
        }
        else if (pV6->sin6_scope_id != 0)
        {
            // The scope id is written as a number after a percent sign, for example fe80::1%2;
            // without it a link-local address does not tell which interface to use.
            snprintf(address, sizeof(address), "%s%%%u", plain, (unsigned)pV6->sin6_scope_id);
        }
        else
        {
            snprintf(address, sizeof(address), "%s", plain);
        }
    }
    else
    {
        uStatus = OpcUa_BadInternalError;
    }
    // The address text is in a local array by now, so the list can be released here once for
    // success and failure alike.
    freeaddrinfo(pResult);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }

    size_t nLength = strlen(address);
    // One more byte than the text, because the copy below includes the NUL.
    OpcUa_StringA sHost = (OpcUa_StringA)OpcUa_P_Memory_Alloc((OpcUa_UInt32)nLength + 1);
    if (sHost == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(sHost, address, nLength + 1);
    *pHost = sHost;
    *puPort = uPort;
    return OpcUa_Good;
}
