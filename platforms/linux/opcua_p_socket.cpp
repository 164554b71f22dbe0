/*
 * Forwards socket calls in two ways. Network start and stop, address parsing and byte order go
 * straight to the raw socket layer, while the per-socket calls go through the operation table at
 * the head of the socket's record. Plain and TLS sockets therefore share one set of entry points,
 * and a TLS operation may come back through them for its underlying plain socket.
 */
#include "opcua_p_socket.h"

#include <unistd.h>

#include "opcua_p_rawsocket.h"

namespace {

/* Every socket record begins with the address of its operation table. */
const OpcUa_SocketServiceTable* TableOf(OpcUa_Socket hSocket)
{
    // Reads the record's first field, so callers must rule out a null handle first.
    return *(OpcUa_SocketServiceTable* const*)hSocket;
}

} // namespace

OpcUa_StatusCode OpcUa_P_Socket_InitializeNetwork(OpcUa_Void)
{
    OpcUa_StatusCode uStatus = OpcUa_P_RawSocket_InitializeNetwork();
    if (OpcUa_IsBad(uStatus))
    {
        // Undoes a partial start; the cleanup's own answer is dropped so that the caller sees the
        // original failure.
        OpcUa_P_Socket_CleanupNetwork();
    }
    // Keeps the severity and code in the upper half: 0x80020001 becomes 0x80020000, still bad.
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_P_Socket_CleanupNetwork(OpcUa_Void)
{
    return OpcUa_P_RawSocket_CleanupNetwork() & 0xFFFF0000U;
}

OpcUa_UInt32 OpcUa_P_Socket_InetAddr(OpcUa_StringA sRemoteAddress)
{
    return OpcUa_P_RawSocket_InetAddr(sRemoteAddress);
}

OpcUa_StatusCode OpcUa_P_Socket_GetHostName(OpcUa_CharA* pBuffer, OpcUa_UInt32 uiBufferLength)
{
    // The length test also protects the terminator below, where 0 - 1 would wrap to 0xFFFFFFFF.
    if (pBuffer == OpcUa_Null || uiBufferLength == 0 || gethostname(pBuffer, uiBufferLength) != 0)
    {
        return OpcUa_Bad;
    }
    /* a name cut to the buffer need not be terminated */
    pBuffer[uiBufferLength - 1] = '\0';
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_P_Socket_NToHL(OpcUa_UInt32 netLong)
{
    return OpcUa_P_RawSocket_NToHL(netLong);
}

OpcUa_UInt16 OpcUa_P_Socket_NToHS(OpcUa_UInt16 netShort)
{
    return OpcUa_P_RawSocket_NToHS(netShort);
}

OpcUa_UInt32 OpcUa_P_Socket_HToNL(OpcUa_UInt32 hstLong)
{
    return OpcUa_P_RawSocket_HToNL(hstLong);
}

OpcUa_UInt16 OpcUa_P_Socket_HToNS(OpcUa_UInt16 hstShort)
{
    return OpcUa_P_RawSocket_HToNS(hstShort);
}

OpcUa_StatusCode OpcUa_P_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                     OpcUa_UInt32* pBytesRead)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return TableOf(hSocket)->SocketRead(hSocket, pBuffer, nBufferSize, pBytesRead);
}

OpcUa_Int32 OpcUa_P_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                 OpcUa_Boolean bBlock)
{
    if (hSocket == OpcUa_Null)
    {
        // The answer is a byte count, and 0 can mean nothing was taken yet, so failure needs a
        // negative value.
        return -1;
    }
    return TableOf(hSocket)->SocketWrite(hSocket, pBuffer, uBufferSize, bBlock);
}

OpcUa_StatusCode OpcUa_P_Socket_Close(OpcUa_Socket hSocket)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The caller's handle is not cleared. A TLS record is freed later, on its plain socket's close
    // event.
    return TableOf(hSocket)->SocketClose(hSocket);
}

OpcUa_StatusCode OpcUa_P_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                            OpcUa_UInt32 uiPeerInfoBufferSize)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return TableOf(hSocket)->SocketGetPeerInfo(hSocket, achPeerInfoBuffer, uiPeerInfoBufferSize);
}

OpcUa_StatusCode OpcUa_P_Socket_GetLastError(OpcUa_Socket hSocket)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return TableOf(hSocket)->SocketGetLastError(hSocket);
}

OpcUa_StatusCode OpcUa_P_Socket_SetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // A TLS socket swaps the pointer under its mutex; events delivered afterwards carry the new
    // one.
    return TableOf(hSocket)->SocketSetUserData(hSocket, pvUserData);
}
