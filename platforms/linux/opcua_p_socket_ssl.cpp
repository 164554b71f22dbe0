#include "opcua_p_socket_ssl.h"

#include <limits.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>

#include <atomic>

#include "nalto_log.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl_internal.h"
#include "opcua_p_pkifactory.h"
#include "opcua_p_socketmanager.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Warning;
using Tls = OpcUa_P_SslSocket;

/* The crypto library's code for a chain that the application refused. */
constexpr OpcUa_Int32 kRejected = X509_V_ERR_APPLICATION_VERIFICATION;

/* Security level 1: at least 80 bits of security, so the 1024-bit RSA keys
 * that the older security policies allow still serve; SHA-1 handshake
 * signatures, SSL 3, TLS 1.0 and TLS 1.1 are out. SHA-1 certificate
 * signatures are let through (AllowSha1CertificateSignatures). */
constexpr int kSecurityLevel = 1;

OpcUa_StatusCode SslRead(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                         OpcUa_UInt32* pBytesRead);
OpcUa_Int32 SslWrite(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize, OpcUa_Boolean bBlock);
OpcUa_StatusCode SslClose(OpcUa_Socket hSocket);
OpcUa_StatusCode SslGetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                OpcUa_UInt32 uiPeerInfoBufferSize);
OpcUa_StatusCode SslGetLastError(OpcUa_Socket hSocket);
OpcUa_StatusCode SslSetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData);

OpcUa_SocketServiceTable g_SslSocketServiceTable = {SslRead,        SslWrite,        SslClose,
                                                    SslGetPeerInfo, SslGetLastError, SslSetUserData};

void Lock(Tls* s)
{
    OpcUa_P_Mutex_LockImp(s->hMutex);
    ++s->uLockDepth;
}

void Unlock(Tls* s)
{
    --s->uLockDepth;
    OpcUa_P_Mutex_UnlockImp(s->hMutex);
}

/* Takes the mutex for an operation that may enter the engine. While another
 * thread runs the owner's certificate verdict (the mutex released, the
 * engine in the middle of a handshake step) it waits for the verdict's end,
 * as it would have waited for the mutex. Answers false, with the mutex held,
 * to the verdict's own thread: a call from inside the owner's callback,
 * which must not enter the engine again. */
bool LockEngine(Tls* s)
{
    Lock(s);
    while (s->bVerdictRunning)
    {
        if (s->uVerdictThread == OpcUa_P_Thread_GetCurrentThreadId())
        {
            return false;
        }
        Unlock(s);
        OpcUa_P_Thread_Sleep(1);
        Lock(s);
    }
    return true;
}

/* Asks the plain socket for a write event: the loop then runs the pump with
 * readiness, which hands the owner its write event. */
void RequestWriteEvent(Tls* s)
{
    OpcUa_UInt32 uMask = 0;
    if ((s->Flags & OPCUA_P_SSL_PLAIN_CLOSED) == 0 &&
        OpcUa_IsNotBad(OpcUa_Socket_GetEventMask(s->hRawSocket, &uMask)))
    {
        OpcUa_Socket_SetEventMask(s->hRawSocket, uMask | OPCUA_SOCKET_WRITE_EVENT);
    }
}

/* Calls the owner's event callback; the caller does not hold the mutex. */
void Deliver(Tls* s, OpcUa_UInt32 uEvent)
{
    Lock(s);
    OpcUa_Socket_EventCallback* pfnCallback = s->pfnEventCallback;
    OpcUa_Void* pvUserData = s->pvUserData;
    Unlock(s);
    if (pfnCallback != OpcUa_Null)
    {
        pfnCallback(s, uEvent, pvUserData, 0, OpcUa_True);
    }
}

/* The same from inside the pump, which holds the mutex once. */
void DeliverUnlocked(Tls* s, OpcUa_UInt32 uEvent)
{
    Unlock(s);
    Deliver(s, uEvent);
    Lock(s);
}

void ClosePlain(Tls* s)
{
    if ((s->Flags & OPCUA_P_SSL_PLAIN_CLOSED) == 0)
    {
        s->Flags |= OPCUA_P_SSL_PLAIN_CLOSED;
        OpcUa_P_Socket_Close(s->hRawSocket);
    }
}

/* Moves the engine's output to the plain socket until it is all gone or the
 * plain socket takes no more (its write event is then armed). Answers the
 * bytes written, or -1 when the plain socket failed: the TLS socket is then
 * failed and its plain socket closed. */
long Flush(Tls* s)
{
    long total = 0;
    while ((s->Flags & OPCUA_P_SSL_PLAIN_CLOSED) == 0 && BIO_ctrl_pending(s->pNetworkBio) > 0)
    {
        char* pData = OpcUa_Null;
        const int available = BIO_nread0(s->pNetworkBio, &pData);
        if (available <= 0)
        {
            break;
        }
        const OpcUa_Int32 written =
            OpcUa_P_Socket_Write(s->hRawSocket, reinterpret_cast<OpcUa_Byte*>(pData), (OpcUa_UInt32)available,
                                 OpcUa_False);
        if (written < 0)
        {
            s->Flags |= OPCUA_P_SSL_FAILED;
            ClosePlain(s);
            return -1;
        }
        if (written == 0)
        {
            break;
        }
        BIO_nread(s->pNetworkBio, &pData, written);
        total += written;
    }
    return total;
}

/* A fatal TLS or socket error: what can still go out (an alert) is sent and
 * the plain socket closed; its close event ends the TLS socket. */
void Fail(Tls* s)
{
    s->Flags |= OPCUA_P_SSL_FAILED;
    ERR_clear_error();
    Flush(s);
    ClosePlain(s);
}

enum class Pulled
{
    Nothing,
    Bytes,
    Ended
};

/* One plain Read into the free room of the pair's input side. At the plain
 * socket's end, or when it fails, the engine learns that no more input will
 * come, and the plain socket is not read again (reading would re-arm its
 * read events and keep the loop spinning on a dead connection). */
Pulled PullNetwork(Tls* s)
{
    if ((s->Flags & (OPCUA_P_SSL_INPUT_ENDED | OPCUA_P_SSL_PLAIN_CLOSED)) != 0)
    {
        return Pulled::Nothing;
    }
    char* pRoom = OpcUa_Null;
    const int room = BIO_nwrite0(s->pNetworkBio, &pRoom);
    if (room <= 0)
    {
        return Pulled::Nothing;
    }
    OpcUa_UInt32 count = 0;
    const OpcUa_StatusCode uStatus =
        OpcUa_P_Socket_Read(s->hRawSocket, reinterpret_cast<OpcUa_Byte*>(pRoom), (OpcUa_UInt32)room, &count);
    if (OpcUa_IsNotBad(uStatus) && count > 0)
    {
        BIO_nwrite(s->pNetworkBio, &pRoom, (int)count);
        return Pulled::Bytes;
    }
    if (uStatus == OpcUa_BadWouldBlock)
    {
        return Pulled::Nothing;
    }
    s->Flags |= OPCUA_P_SSL_INPUT_ENDED;
    BIO_shutdown_wr(s->pNetworkBio);
    return Pulled::Ended;
}

/* Bytes the engine has received and not yet handed to the owner. */
size_t EngineInput(Tls* s)
{
    return BIO_ctrl_wpending(s->pNetworkBio) + (size_t)SSL_pending(s->pSsl);
}

/* Queues the close notification; closes the plain socket once both
 * notifications are exchanged or the engine fails. */
OpcUa_StatusCode ShutdownStep(Tls* s)
{
    if ((s->Flags & OPCUA_P_SSL_PLAIN_CLOSED) != 0)
    {
        return OpcUa_BadDisconnect;
    }
    ERR_clear_error();
    const int result = SSL_shutdown(s->pSsl);
    if (result == 1)
    {
        Flush(s);
        ClosePlain(s);
        return OpcUa_BadDisconnect;
    }
    if (result < 0)
    {
        const int error = SSL_get_error(s->pSsl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        {
            /* also a shutdown before the handshake finished */
            ERR_clear_error();
            Flush(s);
            ClosePlain(s);
            return OpcUa_BadDisconnect;
        }
    }
    /* only the own notification is out: the peer's answer comes as a read */
    return Flush(s) < 0 ? OpcUa_BadDisconnect : OpcUa_Good;
}

/* Without readiness: flush, and go on with the shutdown when closing. */
OpcUa_StatusCode PumpIdle(Tls* s)
{
    if (Flush(s) < 0)
    {
        return OpcUa_BadDisconnect;
    }
    if ((s->Flags & OPCUA_P_SSL_CLOSING) != 0 && (s->Flags & OPCUA_P_SSL_FAILED) == 0)
    {
        return ShutdownStep(s);
    }
    return OpcUa_Good;
}

/* The plain socket signalled readiness: bring in network bytes, let the
 * owner take them, send what the engine produced; again while anything
 * moves. Runs with the mutex held once. */
OpcUa_StatusCode Pump(Tls* s)
{
    for (;;)
    {
        if ((s->Flags & OPCUA_P_SSL_FAILED) != 0)
        {
            return OpcUa_BadInternalError;
        }
        const Pulled pulled = PullNetwork(s);
        if ((s->Flags & OPCUA_P_SSL_CLOSING) != 0)
        {
            return ShutdownStep(s);
        }
        const size_t before = EngineInput(s);
        s->Flags &= ~OPCUA_P_SSL_DATA_MOVED;
        if ((s->Flags & OPCUA_P_SSL_WRITE_BLOCKED) != 0)
        {
            s->Flags &= ~OPCUA_P_SSL_WRITE_BLOCKED;
            s->bWriteOwed = OpcUa_False;
            DeliverUnlocked(s, OPCUA_SOCKET_WRITE_EVENT);
            if ((s->Flags & OPCUA_P_SSL_FAILED) != 0)
            {
                return OpcUa_BadInternalError;
            }
        }
        if ((s->Flags & (OPCUA_P_SSL_READ_PENDING | OPCUA_P_SSL_CLOSING)) == 0)
        {
            s->Flags |= OPCUA_P_SSL_READ_PENDING;
            DeliverUnlocked(s, OPCUA_SOCKET_READ_EVENT);
            if ((s->Flags & OPCUA_P_SSL_FAILED) != 0)
            {
                return OpcUa_BadInternalError;
            }
        }
        if ((s->Flags & OPCUA_P_SSL_CLOSING) != 0)
        {
            continue; /* the owner closed in its callback */
        }
        const size_t after = EngineInput(s);
        if (after > 0 && (after < before || (s->Flags & OPCUA_P_SSL_DATA_MOVED) != 0))
        {
            if (Flush(s) < 0)
            {
                return OpcUa_BadDisconnect;
            }
            continue;
        }
        const long flushed = Flush(s);
        if (flushed < 0)
        {
            return OpcUa_BadDisconnect;
        }
        if (flushed == 0 && pulled != Pulled::Bytes)
        {
            return OpcUa_Good;
        }
    }
}

/* Decrypted application data into the buffer. The engine is fed from the
 * plain socket as long as it asks for input and the plain socket has some,
 * and its output (handshake messages) is sent on, so a Read outside any
 * event callback makes progress too. Runs with the mutex held. */
OpcUa_StatusCode ReadEngine(Tls* s, OpcUa_Byte* pBuffer, int wanted, OpcUa_UInt32* pBytesRead)
{
    for (;;)
    {
        ERR_clear_error();
        const int result = SSL_read(s->pSsl, pBuffer, wanted);
        if (result > 0)
        {
            *pBytesRead = (OpcUa_UInt32)result;
            s->Flags |= OPCUA_P_SSL_DATA_MOVED;
            Flush(s);
            return OpcUa_Good;
        }
        const int error = SSL_get_error(s->pSsl, result);
        switch (error)
        {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: {
            const long flushed = Flush(s);
            if (flushed < 0)
            {
                return OpcUa_BadDisconnect;
            }
            if (error == SSL_ERROR_WANT_WRITE ? flushed > 0 : PullNetwork(s) != Pulled::Nothing)
            {
                continue;
            }
            return OpcUa_BadWouldBlock;
        }
        case SSL_ERROR_ZERO_RETURN:
            return OpcUa_BadDisconnect;
        case SSL_ERROR_SSL:
        case SSL_ERROR_SYSCALL:
            Fail(s);
            return OpcUa_BadInternalError;
        default:
            ERR_clear_error();
            return OpcUa_BadCommunicationError;
        }
    }
}

OpcUa_StatusCode SslRead(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                         OpcUa_UInt32* pBytesRead)
{
    Tls* s = (Tls*)hSocket;
    if (s == OpcUa_Null || pBuffer == OpcUa_Null || pBytesRead == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pBytesRead = 0;
    if (nBufferSize == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!LockEngine(s))
    {
        /* from inside the owner's verdict: the handshake is not done */
        Unlock(s);
        return OpcUa_BadWouldBlock;
    }
    OpcUa_StatusCode uStatus = OpcUa_BadInvalidState;
    if ((s->Flags & (OPCUA_P_SSL_LISTENER | OPCUA_P_SSL_CLOSING | OPCUA_P_SSL_FAILED)) == 0)
    {
        s->Flags &= ~OPCUA_P_SSL_READ_PENDING;
        uStatus = ReadEngine(s, pBuffer, nBufferSize > INT_MAX ? INT_MAX : (int)nBufferSize, pBytesRead);
    }
    Unlock(s);
    return uStatus;
}

OpcUa_Int32 SslWrite(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize, OpcUa_Boolean bBlock)
{
    Tls* s = (Tls*)hSocket;
    if (bBlock || pBuffer == OpcUa_Null || uBufferSize == 0 || uBufferSize > INT_MAX || s == OpcUa_Null)
    {
        return -1;
    }
    const bool bEngine = LockEngine(s);
    if ((s->Flags & (OPCUA_P_SSL_LISTENER | OPCUA_P_SSL_CLOSING | OPCUA_P_SSL_FAILED)) != 0)
    {
        Unlock(s);
        return -1;
    }
    if (!bEngine)
    {
        /* From inside the owner's verdict: nothing can go out before the
         * handshake is done. Nothing is taken, and the owner gets a write
         * event once the socket can take its bytes. */
        s->Flags |= OPCUA_P_SSL_WRITE_BLOCKED;
        s->bWriteOwed = OpcUa_True;
        RequestWriteEvent(s);
        Unlock(s);
        return 0;
    }
    int remaining = (int)uBufferSize;
    for (;;)
    {
        int taken = 0;
        int error = SSL_ERROR_NONE;
        if (remaining > 0)
        {
            ERR_clear_error();
            taken = SSL_write(s->pSsl, pBuffer + (uBufferSize - (OpcUa_UInt32)remaining), remaining);
            if (taken > 0)
            {
                remaining -= taken;
                s->Flags |= OPCUA_P_SSL_DATA_MOVED;
            }
            else
            {
                error = SSL_get_error(s->pSsl, taken);
                if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL)
                {
                    Fail(s);
                    break;
                }
            }
        }
        const long flushed = Flush(s);
        if (flushed < 0 || BIO_ctrl_pending(s->pNetworkBio) > 0 || remaining == 0)
        {
            break; /* failed, the plain socket is full, or everything is out */
        }
        if (taken > 0 || flushed > 0)
        {
            continue;
        }
        /* during the handshake the engine may wait for the peer */
        if (error == SSL_ERROR_WANT_READ && PullNetwork(s) != Pulled::Nothing)
        {
            continue;
        }
        break;
    }
    if (remaining > 0 && (s->Flags & OPCUA_P_SSL_FAILED) == 0)
    {
        s->Flags |= OPCUA_P_SSL_WRITE_BLOCKED;
    }
    else if (!s->bWriteOwed)
    {
        s->Flags &= ~OPCUA_P_SSL_WRITE_BLOCKED;
    }
    Unlock(s);
    return (OpcUa_Int32)(uBufferSize - (OpcUa_UInt32)remaining);
}

OpcUa_StatusCode SslClose(OpcUa_Socket hSocket)
{
    Tls* s = (Tls*)hSocket;
    if (s == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const bool bEngine = LockEngine(s);
    if ((s->Flags & OPCUA_P_SSL_LISTENER) != 0)
    {
        ClosePlain(s);
    }
    else if ((s->Flags & OPCUA_P_SSL_FAILED) == 0)
    {
        s->Flags |= OPCUA_P_SSL_CLOSING;
        /* From inside the owner's verdict the engine is busy: the verdict
         * then refuses the peer, and the failed handshake closes the plain
         * socket once the engine returns. */
        if (bEngine)
        {
            PumpIdle(s);
        }
    }
    Unlock(s);
    return OpcUa_Good;
}

OpcUa_StatusCode SslGetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                OpcUa_UInt32 uiPeerInfoBufferSize)
{
    Tls* s = (Tls*)hSocket;
    if (s == OpcUa_Null || achPeerInfoBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_P_Socket_GetPeerInfo(s->hRawSocket, achPeerInfoBuffer, uiPeerInfoBufferSize) & 0xFFFF0000U;
}

OpcUa_StatusCode SslGetLastError(OpcUa_Socket hSocket)
{
    return hSocket == OpcUa_Null ? OpcUa_BadInvalidArgument : OpcUa_Good;
}

OpcUa_StatusCode SslSetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData)
{
    Tls* s = (Tls*)hSocket;
    if (s == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Lock(s);
    s->pvUserData = pvUserData;
    Unlock(s);
    return OpcUa_Good;
}

/* The peer's chain as the crypto library received it, the peer's own
 * certificate first, as one byte string of DER certificates. */
bool JoinChain(X509_STORE_CTX* pContext, OpcUaOpenSSL::PlatformBuffer& joined)
{
    STACK_OF(X509)* pChain = X509_STORE_CTX_get0_untrusted(pContext);
    X509* pLeaf = X509_STORE_CTX_get0_cert(pContext);
    const int count = pChain != OpcUa_Null ? sk_X509_num(pChain) : 1;
    size_t total = 0;
    for (int i = 0; i < count; ++i)
    {
        const int length = i2d_X509(pChain != OpcUa_Null ? sk_X509_value(pChain, i) : pLeaf, OpcUa_Null);
        if (length <= 0)
        {
            return false;
        }
        total += (size_t)length;
    }
    if (total > INT_MAX || !joined.allocate(total))
    {
        return false;
    }
    unsigned char* pCursor = joined.data();
    for (int i = 0; i < count; ++i)
    {
        i2d_X509(pChain != OpcUa_Null ? sk_X509_value(pChain, i) : pLeaf, &pCursor);
    }
    return true;
}

/* The owner's verdict on the peer's chain. It runs with the mutex released
 * (however often this thread holds it), so that the owner may take its own
 * locks or call Close or Write; the engine is in the middle of a handshake
 * step meanwhile, which LockEngine keeps every other caller out of. */
OpcUa_StatusCode AskOwner(Tls* s, OpcUa_ByteString* pChain, OpcUa_StatusCode uStatus)
{
    OpcUa_P_Socket_SslCertificateValidation* pfnValidation = s->pfnCertificateValidation;
    OpcUa_Void* pvUserData = s->pvUserData;
    s->bVerdictRunning = OpcUa_True;
    s->uVerdictThread = OpcUa_P_Thread_GetCurrentThreadId();
    const OpcUa_UInt32 uDepth = s->uLockDepth;
    for (OpcUa_UInt32 i = 0; i < uDepth; ++i)
    {
        Unlock(s);
    }
    const OpcUa_StatusCode uVerdict = pfnValidation(s, pvUserData, pChain, uStatus);
    for (OpcUa_UInt32 i = 0; i < uDepth; ++i)
    {
        Lock(s);
    }
    s->bVerdictRunning = OpcUa_False;
    return uVerdict;
}

/* Replaces the crypto library's own verification of the peer's chain: the
 * PKI provider of the socket's configuration judges it, and the owner's
 * validation callback may overrule the verdict. */
int VerifyPeer(X509_STORE_CTX* pContext, void* pArgument)
{
    Tls* s = (Tls*)pArgument;
    OpcUaOpenSSL::PlatformBuffer joined;
    if (!JoinChain(pContext, joined))
    {
        ERR_clear_error();
        X509_STORE_CTX_set_error(pContext, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    OpcUa_ByteString chain = joined.bytes();

    OpcUa_Int32 result = kRejected;
    OpcUa_PKIProvider provider;
    memset(&provider, 0, sizeof(provider));
    OpcUa_StatusCode uStatus = OpcUa_P_PKIFactory_CreatePKIProvider(s->pPKIConfig, &provider);
    if (OpcUa_IsNotBad(uStatus))
    {
        OpcUa_Void* pStore = OpcUa_Null;
        uStatus = OpcUa_PKIProvider_OpenCertificateStore(&provider, &pStore);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_PKIProvider_ValidateCertificate(&provider, &chain, pStore, &result);
            const OpcUa_StatusCode uClose = OpcUa_PKIProvider_CloseCertificateStore(&provider, &pStore);
            if (OpcUa_IsNotBad(uStatus))
            {
                uStatus = uClose;
            }
        }
    }
    OpcUa_P_PKIFactory_DeletePKIProvider(&provider);

    if (OpcUa_IsNotBad(uStatus))
    {
        result = 0;
        if (s->pfnCertificateValidation != OpcUa_Null)
        {
            const OpcUa_StatusCode uVerdict = AskOwner(s, &chain, uStatus);
            if (OpcUa_IsBad(uVerdict) && uVerdict != OpcUa_BadContinue)
            {
                result = kRejected;
            }
        }
    }
    else
    {
        if (result == 0)
        {
            result = kRejected;
        }
        if (s->pfnCertificateValidation != OpcUa_Null && AskOwner(s, &chain, uStatus) == OpcUa_BadContinue)
        {
            result = 0;
        }
    }
    if ((s->Flags & OPCUA_P_SSL_CLOSING) != 0)
    {
        result = kRejected; /* the owner closed from inside its callback */
    }
    ERR_clear_error();
    X509_STORE_CTX_set_error(pContext, result);
    return result == 0 ? 1 : 0;
}

using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);

/* The crypto library's own rules of the security level, taken from the
 * first context made; the same function serves every context. */
std::atomic<SecurityCallback> g_pfnLevelRules{nullptr};

/* Security level 1, except that certificates signed with SHA-1 serve: the
 * older security policies' certificates are signed so, and the crypto
 * library rates SHA-1 below level 1. It holds for the own chain and for the
 * peer's alike, as the certificate store accepts them too. */
int AllowSha1CertificateSignatures(const SSL* pSsl, const SSL_CTX* pContext, int op, int bits, int nid, void* pOther,
                                   void* pExtra)
{
    if ((op & ~SSL_SECOP_PEER) == SSL_SECOP_CA_MD && nid == NID_sha1)
    {
        return 1;
    }
    const SecurityCallback pfnRules = g_pfnLevelRules.load();
    return pfnRules != nullptr ? pfnRules(pSsl, pContext, op, bits, nid, pOther, pExtra) : 0;
}

OpcUa_StatusCode SetUpContext(Tls* s, bool bServer, EVP_PKEY* pDhParameters)
{
    SSL_CTX* pContext = s->pSslContext;
    SSL_CTX_set_security_level(pContext, kSecurityLevel);
    const SecurityCallback pfnRules = SSL_CTX_get_security_callback(pContext);
    if (pfnRules == nullptr)
    {
        return OpcUa_BadInternalError;
    }
    if (pfnRules != AllowSha1CertificateSignatures)
    {
        g_pfnLevelRules.store(pfnRules);
    }
    SSL_CTX_set_security_callback(pContext, AllowSha1CertificateSignatures);
    if (SSL_CTX_set_min_proto_version(pContext, TLS1_2_VERSION) != 1)
    {
        return OpcUa_BadInternalError;
    }
    /* No tickets and no session cache: every connection has a context of
     * its own, so nothing could be resumed anyway. No renegotiation: a peer
     * could otherwise make the engine repeat handshakes at will. */
    SSL_CTX_set_options(pContext, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(pContext, 0);
    SSL_CTX_set_session_cache_mode(pContext, SSL_SESS_CACHE_OFF);
    /* Writes hand over what fits and are continued with the rest later. */
    SSL_CTX_set_mode(pContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    OpcUaOpenSSL::PKey key = OpcUaOpenSSL::decodeRsaPrivateKey(s->pPrivateKey->Key);
    if (!key || SSL_CTX_use_PrivateKey(pContext, key.get()) != 1)
    {
        return OpcUaOpenSSL::failed(OpcUa_BadInternalError);
    }
    bool bFirst = true;
    bool bRefused = false;
    const long end = OpcUaOpenSSL::walkCertificates(
        *s->pCertificate, 0, [&](OpcUaOpenSSL::Certificate&& certificate, long) {
            bRefused = bFirst ? SSL_CTX_use_certificate(pContext, certificate.get()) != 1
                              : SSL_CTX_add1_chain_cert(pContext, certificate.get()) != 1;
            bFirst = false;
            return !bRefused;
        });
    if (bFirst || bRefused || end != s->pCertificate->Length || SSL_CTX_check_private_key(pContext) != 1)
    {
        return OpcUaOpenSSL::failed(OpcUa_BadInternalError);
    }
    SSL_CTX_set_cert_verify_callback(pContext, VerifyPeer, s);
    SSL_CTX_set_verify(pContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, OpcUa_Null);
    if (bServer)
    {
        if (SSL_CTX_set1_groups_list(pContext, "P-256") != 1)
        {
            return OpcUaOpenSSL::failed(OpcUa_BadInternalError);
        }
        if (pDhParameters != OpcUa_Null)
        {
            EVP_PKEY_up_ref(pDhParameters);
            if (SSL_CTX_set0_tmp_dh_pkey(pContext, pDhParameters) != 1)
            {
                EVP_PKEY_free(pDhParameters);
                return OpcUaOpenSSL::failed(OpcUa_BadInternalError);
            }
            SSL_CTX_set_options(pContext, SSL_OP_SINGLE_DH_USE);
        }
    }
    return OpcUa_Good;
}

/* The TLS context, connection and BIO pair of a connection socket. */
OpcUa_StatusCode CreateEngine(Tls* s, bool bServer, EVP_PKEY* pDhParameters)
{
    s->pSslContext = SSL_CTX_new(bServer ? TLS_server_method() : TLS_client_method());
    if (s->pSslContext == OpcUa_Null)
    {
        return OpcUaOpenSSL::failed(OpcUa_BadOutOfMemory);
    }
    OpcUa_StatusCode uStatus = SetUpContext(s, bServer, pDhParameters);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    s->pSsl = SSL_new(s->pSslContext);
    BIO* pEngineBio = OpcUa_Null;
    if (s->pSsl == OpcUa_Null || BIO_new_bio_pair(&pEngineBio, 0, &s->pNetworkBio, 0) != 1)
    {
        return OpcUaOpenSSL::failed(OpcUa_BadOutOfMemory);
    }
    SSL_set_bio(s->pSsl, pEngineBio, pEngineBio);
    if (bServer)
    {
        SSL_set_accept_state(s->pSsl);
    }
    else
    {
        SSL_set_connect_state(s->pSsl);
    }
    return OpcUa_Good;
}

/* A zeroed record with its mutex and the TLS operations; null when memory
 * or the mutex cannot be had (the status tells which). */
Tls* NewSocket(OpcUa_StatusCode* pStatus)
{
    Tls* s = (Tls*)OpcUa_P_Memory_Alloc(sizeof(Tls));
    if (s == OpcUa_Null)
    {
        *pStatus = OpcUa_BadOutOfMemory;
        return OpcUa_Null;
    }
    memset(s, 0, sizeof(Tls));
    *pStatus = OpcUa_P_Mutex_CreateImp(&s->hMutex);
    if (OpcUa_IsBad(*pStatus))
    {
        OpcUa_P_Memory_Free(s);
        return OpcUa_Null;
    }
    s->pSocketServiceTable = &g_SslSocketServiceTable;
    return s;
}

void DestroySocket(Tls* s)
{
    /* waits for a thread that is still inside one of its operations,
     * the owner's verdict included */
    LockEngine(s);
    Unlock(s);
    BIO_free(s->pNetworkBio);
    SSL_free(s->pSsl);
    SSL_CTX_free(s->pSslContext);
    EVP_PKEY_free(s->pDhParameters);
    OpcUa_P_Mutex_DeleteImp(&s->hMutex);
    OpcUa_P_Memory_Free(s);
}

/* PEM Diffie-Hellman parameters from the file the configuration names; none
 * when it names none or the file cannot be read. */
EVP_PKEY* ReadDhParameters(OpcUa_Void* pPKIConfig)
{
    const char* sFile = OpcUa_P_PKIFactory_GetDHParamFileName(pPKIConfig);
    OpcUaOpenSSL::PlatformBuffer contents;
    if (sFile == OpcUa_Null || OpcUa_IsBad(OpcUaOpenSSL::readFile(sFile, contents)))
    {
        return OpcUa_Null;
    }
    OpcUaOpenSSL::Bio bio(BIO_new_mem_buf(contents.data(), (int)contents.size()));
    EVP_PKEY* pParameters = bio ? PEM_read_bio_Parameters(bio.get(), OpcUa_Null) : OpcUa_Null;
    if (pParameters != OpcUa_Null && !EVP_PKEY_is_a(pParameters, "DH"))
    {
        EVP_PKEY_free(pParameters);
        pParameters = OpcUa_Null;
    }
    ERR_clear_error();
    return pParameters;
}

/* Whether a server context as the connections get it offers any suite with
 * a finite-field Diffie-Hellman key exchange. They keep OpenSSL's default
 * cipher list, so a library built without such suites, or a loaded system
 * configuration whose default cipher string removes them, leaves none. */
bool DheSuitesOffered()
{
    SSL_CTX* pContext = SSL_CTX_new(TLS_server_method());
    bool bOffered = false;
    if (pContext != OpcUa_Null)
    {
        SSL_CTX_set_security_level(pContext, kSecurityLevel);
        const STACK_OF(SSL_CIPHER)* pCiphers = SSL_CTX_get_ciphers(pContext);
        for (int i = 0; pCiphers != OpcUa_Null && i < sk_SSL_CIPHER_num(pCiphers) && !bOffered; ++i)
        {
            bOffered = SSL_CIPHER_get_kx_nid(sk_SSL_CIPHER_value(pCiphers, i)) == NID_kx_dhe;
        }
        SSL_CTX_free(pContext);
    }
    ERR_clear_error();
    return bOffered;
}

/* Parameters that no suite can use are kept (a later configuration may
 * offer such suites to the connections' contexts), but the listener says
 * once that they have no effect now: the connections negotiate ECDHE. */
void WarnOfUnusableDhParameters(OpcUa_Void* pPKIConfig)
{
    if (!DheSuitesOffered())
    {
        const char* sFile = OpcUa_P_PKIFactory_GetDHParamFileName(pPKIConfig);
        NALTO_LOG(Warning, Stack,
                  "TLS listener: the Diffie-Hellman parameters of "
                      << (sFile != OpcUa_Null ? sFile : "(no file)")
                      << " have no effect: the OpenSSL in use offers no DHE cipher suite under its build and "
                         "configuration; connections use ECDHE");
    }
}

/* An accepted plain socket, whose callback data is still the listener's
 * template: it gets a TLS socket of its own. The template may be read here
 * even on a connection thread while its owner closes the listener: the
 * manager closes the listening socket, whose close event frees the
 * template, only after this accept event has returned. */
void HandleAccept(OpcUa_Socket hPlain, Tls* pTemplate)
{
    if ((pTemplate->Flags & OPCUA_P_SSL_LISTENER) == 0)
    {
        OpcUa_P_Socket_SetUserData(hPlain, OpcUa_Null);
        OpcUa_P_Socket_Close(hPlain);
        return;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    Tls* s = NewSocket(&uStatus);
    if (s != OpcUa_Null)
    {
        Lock(pTemplate);
        s->pfnCertificateValidation = pTemplate->pfnCertificateValidation;
        s->pfnEventCallback = pTemplate->pfnEventCallback;
        s->pvUserData = pTemplate->pvUserData;
        s->pCertificate = pTemplate->pCertificate;
        s->pPrivateKey = pTemplate->pPrivateKey;
        s->pPKIConfig = pTemplate->pPKIConfig;
        s->hRawSocket = hPlain;
        uStatus = CreateEngine(s, true, pTemplate->pDhParameters);
        Unlock(pTemplate);
    }
    if (s == OpcUa_Null || OpcUa_IsBad(uStatus))
    {
        OpcUa_P_Socket_SetUserData(hPlain, OpcUa_Null);
        OpcUa_P_Socket_Close(hPlain);
        if (s != OpcUa_Null)
        {
            DestroySocket(s);
        }
        return;
    }
    OpcUa_P_Socket_SetUserData(hPlain, s);
    Deliver(s, OPCUA_SOCKET_ACCEPT_EVENT);
}

/* The event callback of every plain socket under a TLS socket. */
OpcUa_StatusCode SslEventHandler(OpcUa_Socket hSocket, OpcUa_UInt32 uEvent, OpcUa_Void* pUserData,
                                 OpcUa_UInt16 /*usPort*/, OpcUa_Boolean /*bIsSSL*/)
{
    Tls* s = (Tls*)pUserData;
    if (s == OpcUa_Null || hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
    case OPCUA_SOCKET_WRITE_EVENT:
        if (LockEngine(s) && (s->Flags & OPCUA_P_SSL_LISTENER) == 0)
        {
            uStatus = Pump(s);
        }
        Unlock(s);
        break;
    case OPCUA_SOCKET_CLOSE_EVENT:
        Deliver(s, OPCUA_SOCKET_CLOSE_EVENT);
        DestroySocket(s);
        break;
    case OPCUA_SOCKET_EXCEPT_EVENT:
    case OPCUA_SOCKET_TIMEOUT_EVENT:
        Deliver(s, uEvent);
        Lock(s);
        ClosePlain(s);
        Unlock(s);
        break;
    case OPCUA_SOCKET_CONNECT_EVENT:
        Deliver(s, OPCUA_SOCKET_CONNECT_EVENT);
        break;
    case OPCUA_SOCKET_ACCEPT_EVENT:
        HandleAccept(hSocket, s);
        break;
    default:
        break;
    }
    return uStatus;
}

/* The argument checks of both creation functions. */
OpcUa_StatusCode CheckArguments(OpcUa_ByteString* pCertificate, OpcUa_Key* pPrivateKey,
                                OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_Socket* pSocket)
{
    if (pSocket != OpcUa_Null)
    {
        *pSocket = OpcUa_Null;
    }
    if (pPrivateKey == OpcUa_Null || pfnSocketCallBack == OpcUa_Null || pCertificate == OpcUa_Null ||
        pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pPrivateKey->Type != OpcUa_Crypto_KeyType_Rsa_Private || pPrivateKey->Key.Data == OpcUa_Null ||
        pPrivateKey->Key.Length <= 0 || pCertificate->Data == OpcUa_Null || pCertificate->Length <= 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_Good;
}

/* The steps both creation functions share. A listener template reads the
 * Diffie-Hellman parameters, a client sets up its engine at once; then
 * makePlain creates the plain socket into the record's field. The mutex is
 * held until that handle is in place: the plain socket's events may come at
 * once. */
template <typename MakePlain>
OpcUa_StatusCode CreateTlsSocket(bool bListener, OpcUa_ByteString* pCertificate, OpcUa_Key* pPrivateKey,
                                 OpcUa_Void* pPKIConfig, OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                 OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
                                 OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket, MakePlain makePlain)
{
    OpcUa_StatusCode uStatus = CheckArguments(pCertificate, pPrivateKey, pfnSocketCallBack, pSocket);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    Tls* s = NewSocket(&uStatus);
    if (s == OpcUa_Null)
    {
        return uStatus;
    }
    s->pCertificate = pCertificate;
    s->pPrivateKey = pPrivateKey;
    s->pPKIConfig = pPKIConfig;
    s->pfnEventCallback = pfnSocketCallBack;
    s->pfnCertificateValidation = pfnCertificateValidation;
    s->pvUserData = pCallbackData;
    if (bListener)
    {
        s->Flags = OPCUA_P_SSL_LISTENER;
        s->pDhParameters = ReadDhParameters(pPKIConfig);
        if (s->pDhParameters != OpcUa_Null)
        {
            WarnOfUnusableDhParameters(pPKIConfig);
        }
    }
    else
    {
        uStatus = CreateEngine(s, false, OpcUa_Null);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        Lock(s);
        *pSocket = s;
        uStatus = makePlain(s);
        Unlock(s);
    }
    if (OpcUa_IsBad(uStatus))
    {
        *pSocket = OpcUa_Null;
        DestroySocket(s);
        return uStatus;
    }
    return OpcUa_Good;
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslServer(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress, OpcUa_Boolean bListenOnAllInterfaces,
    OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    return CreateTlsSocket(true, pServerCertificate, pServerPrivateKey, pPKIConfig, pfnSocketCallBack,
                           pfnCertificateValidation, pCallbackData, pSocket, [&](Tls* s) {
                               return OpcUa_P_SocketManager_CreateServer(hSocketManager, sAddress,
                                                                         bListenOnAllInterfaces, SslEventHandler, s,
                                                                         &s->hRawSocket);
                           });
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslClient(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress, OpcUa_UInt16 uLocalPort,
    OpcUa_ByteString* pClientCertificate, OpcUa_Key* pClientPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    return CreateTlsSocket(false, pClientCertificate, pClientPrivateKey, pPKIConfig, pfnSocketCallBack,
                           pfnCertificateValidation, pCallbackData, pSocket, [&](Tls* s) {
                               return OpcUa_P_SocketManager_CreateClient(hSocketManager, sRemoteAddress, uLocalPort,
                                                                         SslEventHandler, s, &s->hRawSocket);
                           });
}

/* hRawSocket of a connection is written before its accept event and never
 * again: read here without the mutex. */
OpcUa_UInt32 OpcUa_P_Socket_SslAcceptOrder(OpcUa_Socket hSocket)
{
    Tls* s = (Tls*)hSocket;
    return s != OpcUa_Null ? OpcUa_P_Socket_AcceptOrder(s->hRawSocket) : 0;
}

/* The plain socket's close is only requested here (its manager's mutex,
 * briefly); the TLS socket learns of it from the plain socket's close event,
 * and its own later attempts to close the plain socket find it closing. */
OpcUa_StatusCode OpcUa_P_Socket_SslAbort(OpcUa_Socket hSocket)
{
    Tls* s = (Tls*)hSocket;
    if (s == OpcUa_Null || s->hRawSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_P_Socket_Close(s->hRawSocket);
}

OPCUA_END_EXTERN_C
