/*
 * Wraps Linux TCP sockets for callers that think in status codes: the helpers in the unnamed
 * namespace do the system calls, and the exported functions check arguments, build the address and
 * translate failures. A server socket passes through create, non-blocking mode, bind and listen, a
 * client socket through create, non-blocking mode, optional bind and connect; the two functions at
 * the end run these chains and close the socket when a step fails. IPv4 and IPv6 have separate
 * entry points that meet again in shared create, bind and connect helpers. No state is shared
 * between calls except the thread's errno, which carries the cause of a failure.
 */
#include "opcua_p_rawsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// Takes the value as a parameter so that it has an address to hand to setsockopt; the result is 0,
// or -1 with errno set.
int SetIntOption(OpcUa_RawSocket rawSocket, int iLevel, int iOption, int iValue)
{
    return setsockopt(rawSocket, iLevel, iOption, &iValue, sizeof(iValue));
}

/* The options every TCP socket of the platform carries, in their order.
 * 0 when all were set. */
int SetStreamOptions(OpcUa_RawSocket rawSocket, OpcUa_Boolean bNoDelay, OpcUa_Boolean bReuseAddress)
{
    if (bNoDelay && SetIntOption(rawSocket, IPPROTO_TCP, TCP_NODELAY, 1) != 0)
    {
        return -1;
    }
    if (bReuseAddress && SetIntOption(rawSocket, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
    {
        return -1;
    }
    if (SetIntOption(rawSocket, SOL_SOCKET, SO_RCVBUF, OPCUA_P_SOCKET_BUFFER_SIZE) != 0 ||
        SetIntOption(rawSocket, SOL_SOCKET, SO_SNDBUF, OPCUA_P_SOCKET_BUFFER_SIZE) != 0)
    {
        return -1;
    }
    return 0;
}

// Shared by the IPv4 and IPv6 creators, which differ here in the address family alone. The out
// parameter receives the descriptor after the options are in place, so a caller never gets a
// half-configured socket. On Good the caller owns the descriptor and must close it.
OpcUa_StatusCode CreateStreamSocket(int iFamily, OpcUa_RawSocket* pRawSocket, OpcUa_Boolean bNoDelay,
                                    OpcUa_Boolean bReuseAddress)
{
    if (pRawSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* close-on-exec: a child process must not keep connections open */
    OpcUa_RawSocket rawSocket = socket(iFamily, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (rawSocket < 0)
    {
        return OpcUa_BadCommunicationError;
    }
    if (SetStreamOptions(rawSocket, bNoDelay, bReuseAddress) != 0)
    {
        // The descriptor has not been handed out yet, so it would leak if it were not closed here.
        close(rawSocket);
        *pRawSocket = OPCUA_P_SOCKET_INVALID;
        return OpcUa_BadCommunicationError;
    }
    *pRawSocket = rawSocket;
    return OpcUa_Good;
}

/* An IPv6 host text, optionally ending in '%' and a decimal scope id, into
 * the address fields. The text is copied, never cut in place. */
bool ParseV6Host(const char* sHost, struct sockaddr_in6* pAddress)
{
    char address[INET6_ADDRSTRLEN];
    const char* pPercent = strchr(sHost, '%');
    size_t nLength = (pPercent != OpcUa_Null) ? (size_t)(pPercent - sHost) : strlen(sHost);
    // INET6_ADDRSTRLEN counts the terminator, so a text as long as the buffer is refused too;
    // otherwise the '\0' written below would land one byte past its end.
    if (nLength >= sizeof(address))
    {
        return false;
    }
    memcpy(address, sHost, nLength);
    address[nLength] = '\0';
    if (inet_pton(AF_INET6, address, &pAddress->sin6_addr) != 1)
    {
        return false;
    }
    if (pPercent != OpcUa_Null)
    {
        /* decimal digits only, bounded to 32 bits */
        const char* p = pPercent + 1;
        OpcUa_UInt64 scope = 0;
        if (*p == '\0')
        {
            return false;
        }
        for (; *p != '\0'; ++p)
        {
            if (*p < '0' || *p > '9')
            {
                return false;
            }
            scope = scope * 10 + (OpcUa_UInt64)(*p - '0');
            // Checked after each digit, so scope is at most 32 bits wide before the next
            // multiplication and the 64-bit value cannot overflow. 4294967295 passes, 4294967296
            // is refused.
            if (scope > 0xFFFFFFFFULL)
            {
                return false;
            }
        }
        pAddress->sin6_scope_id = (uint32_t)scope;
    }
    return true;
}

// Takes the generic address form so that BindEx and BindV6 can share it; nLength must be the size
// of the concrete structure. An occupied port, a missing privilege and an invalid socket give the
// same status, and for the system's refusals errno holds the difference.
OpcUa_StatusCode BindAddress(OpcUa_RawSocket rawSocket, const struct sockaddr* pAddress, socklen_t nLength)
{
    if (rawSocket == OPCUA_P_SOCKET_INVALID || bind(rawSocket, pAddress, nLength) != 0)
    {
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

/* A connect that a signal interrupted is not aborted: the attempt goes on
 * in the kernel, and starting it again may answer EALREADY or EISCONN. A
 * non-blocking socket reports it as under way; a blocking one waits until
 * the socket is writable and takes the attempt's outcome from SO_ERROR. */
OpcUa_StatusCode AwaitInterruptedConnect(OpcUa_RawSocket rawSocket)
{
    // If the flags cannot be read, the socket is treated as a blocking one and the code goes on to
    // the wait.
    const int iFlags = fcntl(rawSocket, F_GETFL);
    if (iFlags >= 0 && (iFlags & O_NONBLOCK) != 0)
    {
        return OpcUa_BadWouldBlock;
    }
    struct pollfd waiting;
    waiting.fd = rawSocket;
    waiting.events = POLLOUT;
    waiting.revents = 0;
    int iResult;
    do
    {
        // The timeout of -1 means no limit. A failed attempt ends the wait as well, because poll
        // reports error and hang-up conditions without being asked for them; being woken therefore
        // does not yet mean connected. A further signal just starts the wait again.
        iResult = poll(&waiting, 1, -1);
    } while (iResult < 0 && errno == EINTR);
    if (iResult < 0)
    {
        return OpcUa_BadCommunicationError;
    }
    int iError = 0;
    socklen_t nLength = sizeof(iError);
    if (getsockopt(rawSocket, SOL_SOCKET, SO_ERROR, &iError, &nLength) != 0)
    {
        return OpcUa_BadCommunicationError;
    }
    if (iError != 0)
    {
        // SO_ERROR delivers the outcome as a value and leaves errno alone. Copying it there lets
        // OpcUa_P_RawSocket_GetLastError report the cause as it would after a direct connect
        // failure.
        errno = iError;
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

// Sorts the outcome of connect for both address families: done at once is Good, under way is
// BadWouldBlock, interrupted goes to AwaitInterruptedConnect, and the rest is a failure.
// BadWouldBlock is a bad status by its name but not an error here; CreateClient turns it into
// Good.
OpcUa_StatusCode ConnectAddress(OpcUa_RawSocket rawSocket, const struct sockaddr* pAddress, socklen_t nLength)
{
    if (connect(rawSocket, pAddress, nLength) == 0)
    {
        return OpcUa_Good;
    }
    if (errno == EINPROGRESS)
    {
        return OpcUa_BadWouldBlock;
    }
    if (errno == EINTR)
    {
        return AwaitInterruptedConnect(rawSocket);
    }
    return OpcUa_BadCommunicationError;
}

// A dotted IPv4 address has no colon and an IPv6 text has at least two, so this test is enough to
// pick the address family. Null counts as no colon and so leads to IPv4.
bool HasColon(const char* sHost)
{
    return sHost != OpcUa_Null && strchr(sHost, ':') != OpcUa_Null;
}

/* Milliseconds of the monotonic clock, for the time left of a restarted wait. */
OpcUa_UInt64 MonotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before the multiplication. 2 s and 500000000 ns give 2000 +
    // 500 = 2500.
    return (OpcUa_UInt64)now.tv_sec * 1000u + (OpcUa_UInt64)now.tv_nsec / 1000000u;
}

/* Runs the wait, given the milliseconds left, again after every interruption
 * by a signal; its last result (errno tells a failure). */
template <typename Wait>
int WaitRestartingOnInterrupt(OpcUa_UInt32 uTimeout, Wait wait)
{
    const OpcUa_UInt64 deadline = MonotonicMilliseconds() + uTimeout;
    OpcUa_UInt64 remaining = uTimeout;
    for (;;)
    {
        int iResult = wait(remaining);
        if (iResult >= 0 || errno != EINTR)
        {
            return iResult;
        }
        OpcUa_UInt64 now = MonotonicMilliseconds();
        // Once the deadline has passed, the unsigned subtraction would wrap to a huge wait; 0
        // instead gives one last look without waiting.
        remaining = (now < deadline) ? deadline - now : 0;
    }
}

} // namespace

OpcUa_StatusCode OpcUa_P_RawSocket_InitializeNetwork(OpcUa_Void)
{
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_RawSocket_CleanupNetwork(OpcUa_Void)
{
    return OpcUa_Good;
}

// inet_pton wants all four decimal parts, so a short form such as "10.1" counts as no address. The
// result keeps network byte order and can go into s_addr without conversion.
OpcUa_UInt32 OpcUa_P_RawSocket_InetAddr(OpcUa_StringA sRemoteAddress)
{
    if (sRemoteAddress == OpcUa_Null)
    {
        return 0;
    }
    struct in_addr address;
    if (inet_pton(AF_INET, sRemoteAddress, &address) != 1)
    {
        return 0xFFFFFFFFU;
    }
    return (OpcUa_UInt32)address.s_addr;
}

OpcUa_StatusCode OpcUa_P_RawSocket_Create(OpcUa_RawSocket* pRawSocket, OpcUa_Boolean bNoDelay,
                                          OpcUa_Boolean bReuseAddress)
{
    return CreateStreamSocket(AF_INET, pRawSocket, bNoDelay, bReuseAddress);
}

OpcUa_StatusCode OpcUa_P_RawSocket_CreateV6(OpcUa_RawSocket* pRawSocket, OpcUa_Boolean bNoDelay,
                                            OpcUa_Boolean bReuseAddress, OpcUa_Boolean bV6Only)
{
    OpcUa_StatusCode uStatus = CreateStreamSocket(AF_INET6, pRawSocket, bNoDelay, bReuseAddress);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // Set for either flag value, because the system's default for this option can be configured.
    // It has to come before the bind; Linux refuses to change it on a bound socket.
    if (SetIntOption(*pRawSocket, IPPROTO_IPV6, IPV6_V6ONLY, bV6Only ? 1 : 0) != 0)
    {
        close(*pRawSocket);
        *pRawSocket = OPCUA_P_SOCKET_INVALID;
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

// Both descriptors belong to the caller and each needs its own close. They are local sockets
// without port or IP address, so GetPeerInfo and GetLocalInfo answer BadInternalError for them.
OpcUa_StatusCode OpcUa_P_RawSocket_CreateSocketPair(OpcUa_RawSocket* pFirst, OpcUa_RawSocket* pSecond)
{
    if (pFirst == OpcUa_Null || pSecond == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        *pFirst = OPCUA_P_SOCKET_INVALID;
        *pSecond = OPCUA_P_SOCKET_INVALID;
        return OpcUa_Bad;
    }
    *pFirst = pair[1];
    *pSecond = pair[0];
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_RawSocket_SetBlockMode(OpcUa_RawSocket RawSocket, OpcUa_Boolean bBlocking)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return OpcUa_BadInvalidArgument;
    }
    int iFlags = fcntl(RawSocket, F_GETFL, 0);
    if (iFlags < 0)
    {
        return OpcUa_BadCommunicationError;
    }
    // Changes a single bit of the flags just read; writing O_NONBLOCK or 0 alone would clear other
    // status flags such as O_APPEND.
    iFlags = bBlocking ? (iFlags & ~O_NONBLOCK) : (iFlags | O_NONBLOCK);
    if (fcntl(RawSocket, F_SETFL, iFlags) < 0)
    {
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_RawSocket_Close(OpcUa_RawSocket RawSocket)
{
    /* no retry on EINTR: the descriptor is released either way on Linux */
    if (close(RawSocket) != 0)
    {
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

// With a null host BindEx keeps the wildcard address. An invalid socket is caught further down in
// BindAddress.
OpcUa_StatusCode OpcUa_P_RawSocket_Bind(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort)
{
    return OpcUa_P_RawSocket_BindEx(RawSocket, OpcUa_Null, uPort);
}

OpcUa_StatusCode OpcUa_P_RawSocket_BindEx(OpcUa_RawSocket RawSocket, OpcUa_StringA sHost, OpcUa_UInt16 uPort)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(uPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The wildcard set above stays in place for a null host; a given host overwrites it. Names are
    // not looked up, so even "localhost" fails here, unlike in Connect.
    if (sHost != OpcUa_Null && inet_pton(AF_INET, sHost, &address.sin_addr) != 1)
    {
        return OpcUa_BadCommunicationError;
    }
    return BindAddress(RawSocket, (const struct sockaddr*)&address, sizeof(address));
}

// With port 0 the system picks a free port, which GetLocalInfo can then tell. The structure is
// cleared first, so the scope id is 0 unless the host text carries one.
OpcUa_StatusCode OpcUa_P_RawSocket_BindV6(OpcUa_RawSocket RawSocket, OpcUa_StringA sHost, OpcUa_UInt16 uPort)
{
    struct sockaddr_in6 address;
    memset(&address, 0, sizeof(address));
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(uPort);
    address.sin6_addr = in6addr_any;
    if (sHost != OpcUa_Null && !ParseV6Host(sHost, &address))
    {
        return OpcUa_BadCommunicationError;
    }
    return BindAddress(RawSocket, (const struct sockaddr*)&address, sizeof(address));
}

OpcUa_StatusCode OpcUa_P_RawSocket_Listen(OpcUa_RawSocket RawSocket)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID || listen(RawSocket, OPCUA_P_SOCKET_LISTEN_BACKLOG) != 0)
    {
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

OpcUa_RawSocket OpcUa_P_RawSocket_Accept(OpcUa_RawSocket RawSocket, OpcUa_Boolean bNoDelay,
                                         OpcUa_Boolean bDeferAccept)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return OPCUA_P_SOCKET_INVALID;
    }
    OpcUa_RawSocket rawSocket;
    do
    {
        // The new descriptor does not inherit non-blocking mode from the listening socket on
        // Linux, so it starts out blocking until SetBlockMode is called. On a non-blocking
        // listener with no connection pending, the result is -1 with errno EAGAIN.
        rawSocket = accept4(RawSocket, OpcUa_Null, OpcUa_Null, SOCK_CLOEXEC);
    } while (rawSocket < 0 && errno == EINTR);
    if (rawSocket < 0)
    {
        return OPCUA_P_SOCKET_INVALID;
    }
    // No-delay is set here rather than through SetStreamOptions so that defer-accept can come
    // between it and the buffer sizes. The two false flags reduce that call to the buffers.
    if ((bNoDelay && SetIntOption(rawSocket, IPPROTO_TCP, TCP_NODELAY, 1) != 0) ||
        (bDeferAccept && SetIntOption(rawSocket, IPPROTO_TCP, TCP_DEFER_ACCEPT, 1) != 0) ||
        SetStreamOptions(rawSocket, OpcUa_False, OpcUa_False) != 0)
    {
        close(rawSocket);
        return OPCUA_P_SOCKET_INVALID;
    }
    return rawSocket;
}

OpcUa_StatusCode OpcUa_P_RawSocket_Connect(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort, OpcUa_StringA sHost)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return OpcUa_BadCommunicationError;
    }
    if (sHost == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The comparison is exact and case-sensitive, and this is the one name understood; any other
    // host must be a dotted address, since no name lookup takes place.
    const char* sAddress = (strcmp(sHost, "localhost") == 0) ? "127.0.0.1" : sHost;
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(uPort);
    /* the all-ones address is no place to connect to either */
    if (inet_pton(AF_INET, sAddress, &address.sin_addr) != 1 || address.sin_addr.s_addr == 0xFFFFFFFFU)
    {
        return OpcUa_BadInvalidArgument;
    }
    return ConnectAddress(RawSocket, (const struct sockaddr*)&address, sizeof(address));
}

// Follows Connect, with the loopback address filled in directly instead of being parsed. A
// link-local address generally needs its scope suffix, because the address alone does not say
// which interface to use.
OpcUa_StatusCode OpcUa_P_RawSocket_ConnectV6(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort, OpcUa_StringA sHost)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return OpcUa_BadCommunicationError;
    }
    if (sHost == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    struct sockaddr_in6 address;
    memset(&address, 0, sizeof(address));
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(uPort);
    if (strcmp(sHost, "localhost") == 0)
    {
        address.sin6_addr = in6addr_loopback;
    }
    else if (!ParseV6Host(sHost, &address))
    {
        return OpcUa_BadCommunicationError;
    }
    return ConnectAddress(RawSocket, (const struct sockaddr*)&address, sizeof(address));
}

OpcUa_StatusCode OpcUa_P_RawSocket_GetPeerInfo(OpcUa_RawSocket RawSocket, OpcUa_CharA* achPeerInfoBuffer,
                                               OpcUa_UInt32 uiPeerInfoBufferSize)
{
    if (achPeerInfoBuffer == OpcUa_Null || uiPeerInfoBufferSize < OPCUA_P_PEERINFO_MIN_SIZE ||
        RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return OpcUa_BadInvalidArgument;
    }
    // sockaddr_storage has room for either family; the family the system filled in decides how it
    // is read below.
    struct sockaddr_storage peer;
    socklen_t nLength = sizeof(peer);
    if (getpeername(RawSocket, (struct sockaddr*)&peer, &nLength) != 0)
    {
        return OpcUa_BadInternalError;
    }
    char address[INET6_ADDRSTRLEN];
    int iWritten = -1;
    if (peer.ss_family == AF_INET)
    {
        const struct sockaddr_in* pV4 = (const struct sockaddr_in*)&peer;
        if (inet_ntop(AF_INET, &pV4->sin_addr, address, sizeof(address)) != OpcUa_Null)
        {
            iWritten = snprintf(achPeerInfoBuffer, uiPeerInfoBufferSize, "%s:%u", address,
                                (unsigned)ntohs(pV4->sin_port));
        }
    }
    else if (peer.ss_family == AF_INET6)
    {
        const struct sockaddr_in6* pV6 = (const struct sockaddr_in6*)&peer;
        if (inet_ntop(AF_INET6, &pV6->sin6_addr, address, sizeof(address)) != OpcUa_Null)
        {
            // The longest text fits the 64-byte minimum: 45 characters of address, '%', 10 digits
            // of scope, ':' and 5 digits of port make 62, plus the terminator. The address is not
            // put in brackets, so the port is what follows the last colon.
            iWritten = (pV6->sin6_scope_id != 0)
                           ? snprintf(achPeerInfoBuffer, uiPeerInfoBufferSize, "%s%%%u:%u", address,
                                      (unsigned)pV6->sin6_scope_id, (unsigned)ntohs(pV6->sin6_port))
                           : snprintf(achPeerInfoBuffer, uiPeerInfoBufferSize, "%s:%u", address,
                                      (unsigned)ntohs(pV6->sin6_port));
        }
    }
    // iWritten is still -1 for a family other than the two above or a failed conversion. A result
    // equal to the buffer size means the text was cut, since snprintf does not count the
    // terminator.
    if (iWritten < 0 || (OpcUa_UInt32)iWritten >= uiPeerInfoBufferSize)
    {
        return OpcUa_BadInternalError;
    }
    return OpcUa_Good;
}

// Useful after a bind to port 0, when the system has chosen the port. The out value is written on
// Good alone.
OpcUa_StatusCode OpcUa_P_RawSocket_GetLocalInfo(OpcUa_RawSocket RawSocket, OpcUa_UInt16* puPort)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID || puPort == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    struct sockaddr_storage local;
    socklen_t nLength = sizeof(local);
    if (getsockname(RawSocket, (struct sockaddr*)&local, &nLength) != 0)
    {
        return OpcUa_BadInternalError;
    }
    if (local.ss_family == AF_INET)
    {
        *puPort = ntohs(((const struct sockaddr_in*)&local)->sin_port);
        return OpcUa_Good;
    }
    if (local.ss_family == AF_INET6)
    {
        *puPort = ntohs(((const struct sockaddr_in6*)&local)->sin6_port);
        return OpcUa_Good;
    }
    return OpcUa_BadInternalError;
}

// A 0 can mean an invalid socket as well as a closed peer. On a non-blocking socket -1 with errno
// EAGAIN just means that no data is there yet.
OpcUa_Int32 OpcUa_P_RawSocket_Read(OpcUa_RawSocket RawSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return 0;
    }
    /* a single call never reports more than fits an Int32 */
    size_t nSize = (uBufferSize > 0x7FFFFFFFU) ? 0x7FFFFFFFU : uBufferSize;
    return (OpcUa_Int32)recv(RawSocket, pBuffer, nSize, 0);
}

// The system may take fewer bytes than offered, above all on a non-blocking socket; the caller has
// to send the rest itself, starting after the count returned.
OpcUa_Int32 OpcUa_P_RawSocket_Write(OpcUa_RawSocket RawSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize)
{
    if (RawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return 0;
    }
    size_t nSize = (uBufferSize > 0x7FFFFFFFU) ? 0x7FFFFFFFU : uBufferSize;
    /* a peer that went away shows as a failed send, never as SIGPIPE */
    return (OpcUa_Int32)send(RawSocket, pBuffer, nSize, MSG_NOSIGNAL);
}

OpcUa_StatusCode OpcUa_P_RawSocket_Select(OpcUa_RawSocket MaxFds, fd_set* pFdSetRead, fd_set* pFdSetWrite,
                                          fd_set* pFdSetException, OpcUa_UInt32 uTimeout)
{
    if (pFdSetRead == OpcUa_Null || pFdSetWrite == OpcUa_Null || pFdSetException == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* the fixed-size sets end at FD_SETSIZE: a larger descriptor would make
     * the system read and write past them */
    if (MaxFds < -1 || MaxFds >= FD_SETSIZE)
    {
        return OpcUa_BadInvalidArgument;
    }
    // select overwrites the caller's sets with its results, so the request has to be kept here for
    // a restarted wait.
    const fd_set readSet = *pFdSetRead;
    const fd_set writeSet = *pFdSetWrite;
    const fd_set exceptionSet = *pFdSetException;
    int iResult = WaitRestartingOnInterrupt(uTimeout, [&](OpcUa_UInt64 remaining) {
        /* an interrupted wait may have changed the sets: start from the originals */
        *pFdSetRead = readSet;
        *pFdSetWrite = writeSet;
        *pFdSetException = exceptionSet;
        struct timeval timeout;
        timeout.tv_sec = (time_t)(remaining / 1000);
        // The remainder below a second becomes microseconds: 1500 ms left gives 1 s and 500000 us.
        // The value stays below 1000000, as select requires.
        timeout.tv_usec = (suseconds_t)((remaining % 1000) * 1000);
        return select(MaxFds + 1, pFdSetRead, pFdSetWrite, pFdSetException, &timeout);
    });
    // Running out of time is Good too; the caller sees it from the sets, which are then empty.
    return (iResult >= 0) ? OpcUa_Good : OpcUa_BadCommunicationError;
}

OpcUa_StatusCode OpcUa_P_RawSocket_Poll(struct pollfd* pFds, OpcUa_UInt32 nFds, OpcUa_UInt32 uTimeout,
                                        OpcUa_UInt32* pnReady)
{
    if ((pFds == OpcUa_Null && nFds != 0) || pnReady == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    int iResult = WaitRestartingOnInterrupt(uTimeout, [&](OpcUa_UInt64 remaining) {
        // Nothing needs restoring between rounds, unlike in Select: poll leaves the requested
        // events alone and writes its answer to revents. The limit keeps a large timeout from
        // turning into a negative int, which poll would take as a wait without end.
        return poll(pFds, (nfds_t)nFds, (remaining > 0x7FFFFFFFU) ? 0x7FFFFFFF : (int)remaining);
    });
    *pnReady = (iResult > 0) ? (OpcUa_UInt32)iResult : 0;
    return (iResult >= 0) ? OpcUa_Good : OpcUa_BadCommunicationError;
}

// Ask right after the failing call on the same thread; a later system call, even a close during
// clean-up, may replace the number.
OpcUa_Int32 OpcUa_P_RawSocket_GetLastError(OpcUa_RawSocket RawSocket)
{
    (void)RawSocket;
    return (OpcUa_Int32)errno;
}

// Ends traffic but keeps the descriptor, which still has to be released with
// OpcUa_P_RawSocket_Close.
OpcUa_StatusCode OpcUa_P_RawSocket_Shutdown(OpcUa_RawSocket RawSocket, OpcUa_Int iHow)
{
    if (shutdown(RawSocket, iHow) == 0)
    {
        return OpcUa_Good;
    }
    switch (errno)
    {
    case EBADF:
    case EINVAL:
        return OpcUa_BadInvalidArgument;
    case ENOTSOCK:
    case ENOTCONN:
        return OpcUa_BadInvalidState;
    case ENOBUFS:
        return OpcUa_BadOutOfMemory;
    default:
        return OpcUa_BadUnexpectedError;
    }
}

OpcUa_UInt32 OpcUa_P_RawSocket_NToHL(OpcUa_UInt32 netLong)
{
    return ntohl(netLong);
}

// On a little-endian machine the two bytes change places, so 0x12E8 becomes 0xE812; on a
// big-endian one the value stays as it is.
OpcUa_UInt16 OpcUa_P_RawSocket_NToHS(OpcUa_UInt16 netShort)
{
    return ntohs(netShort);
}

OpcUa_UInt32 OpcUa_P_RawSocket_HToNL(OpcUa_UInt32 hstLong)
{
    return htonl(hstLong);
}

OpcUa_UInt16 OpcUa_P_RawSocket_HToNS(OpcUa_UInt16 hstShort)
{
    return htons(hstShort);
}

// Each step runs only while the status is not bad, so the first failure skips the rest and its
// status survives to the end. On success the caller owns the returned descriptor.
OpcUa_RawSocket OpcUa_P_Socket_CreateServer(OpcUa_StringA sHost, OpcUa_UInt16 uPort, OpcUa_StatusCode* pStatus)
{
    OpcUa_RawSocket rawSocket = OPCUA_P_SOCKET_INVALID;
    OpcUa_Boolean bV6 = OpcUa_False;
    OpcUa_StatusCode uStatus;
    if (sHost == OpcUa_Null)
    {
        /* every interface: a dual-stack socket where the system has IPv6 */
        uStatus = OpcUa_P_RawSocket_CreateV6(&rawSocket, OpcUa_True, OpcUa_True, OpcUa_False);
        // Remembers which family was really created, because the bind below must use the same one.
        // The fallback covers a failed creation; a later IPv6 bind failure is not tried again with
        // IPv4.
        bV6 = OpcUa_IsNotBad(uStatus);
        if (!bV6)
        {
            uStatus = OpcUa_P_RawSocket_Create(&rawSocket, OpcUa_True, OpcUa_True);
        }
    }
    else if (HasColon(sHost))
    {
        uStatus = OpcUa_P_RawSocket_CreateV6(&rawSocket, OpcUa_True, OpcUa_True, OpcUa_True);
        bV6 = OpcUa_True;
    }
    else
    {
        uStatus = OpcUa_P_RawSocket_Create(&rawSocket, OpcUa_True, OpcUa_True);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_P_RawSocket_SetBlockMode(rawSocket, OpcUa_False);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = bV6 ? OpcUa_P_RawSocket_BindV6(rawSocket, sHost, uPort)
                      : OpcUa_P_RawSocket_BindEx(rawSocket, sHost, uPort);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_P_RawSocket_Listen(rawSocket);
    }
    // When creation failed, rawSocket still holds -1 and there is nothing to close. The status is
    // kept as it was, whatever the close returns.
    if (OpcUa_IsBad(uStatus) && rawSocket != OPCUA_P_SOCKET_INVALID)
    {
        OpcUa_P_RawSocket_Close(rawSocket);
        rawSocket = OPCUA_P_SOCKET_INVALID;
    }
    if (pStatus != OpcUa_Null)
    {
        *pStatus = uStatus;
    }
    return rawSocket;
}

// A remote port of 0 skips the connect and yields an unconnected socket. A null address selects
// IPv4 and, with a remote port given, ends in BadInvalidArgument from Connect.
OpcUa_RawSocket OpcUa_P_Socket_CreateClient(OpcUa_UInt16 uLocalPort, OpcUa_UInt16 uRemotePort,
                                            OpcUa_StringA sRemoteAddress, OpcUa_StatusCode* pStatus)
{
    OpcUa_RawSocket rawSocket = OPCUA_P_SOCKET_INVALID;
    const OpcUa_Boolean bV6 = HasColon(sRemoteAddress);
    OpcUa_StatusCode uStatus = bV6 ? OpcUa_P_RawSocket_CreateV6(&rawSocket, OpcUa_True, OpcUa_False, OpcUa_False)
                                   : OpcUa_P_RawSocket_Create(&rawSocket, OpcUa_True, OpcUa_False);
    if (OpcUa_IsNotBad(uStatus))
    {
        // Must come before the connect, which would otherwise hold the calling thread until the
        // peer answers or the attempt fails.
        uStatus = OpcUa_P_RawSocket_SetBlockMode(rawSocket, OpcUa_False);
    }
    if (OpcUa_IsNotBad(uStatus) && uLocalPort != 0)
    {
        // Fixes the local port only; the wildcard leaves the choice of the local address to the
        // system.
        uStatus = bV6 ? OpcUa_P_RawSocket_BindV6(rawSocket, OpcUa_Null, uLocalPort)
                      : OpcUa_P_RawSocket_Bind(rawSocket, uLocalPort);
    }
    if (OpcUa_IsNotBad(uStatus) && uRemotePort != 0)
    {
        uStatus = bV6 ? OpcUa_P_RawSocket_ConnectV6(rawSocket, uRemotePort, sRemoteAddress)
                      : OpcUa_P_RawSocket_Connect(rawSocket, uRemotePort, sRemoteAddress);
        if (uStatus == OpcUa_BadWouldBlock)
        {
            /* the connection is under way: its result arrives as an event */
            uStatus = OpcUa_Good;
        }
    }
    if (OpcUa_IsBad(uStatus) && rawSocket != OPCUA_P_SOCKET_INVALID)
    {
        OpcUa_P_RawSocket_Close(rawSocket);
        rawSocket = OPCUA_P_SOCKET_INVALID;
    }
    if (pStatus != OpcUa_Null)
    {
        *pStatus = uStatus;
    }
    return rawSocket;
}
