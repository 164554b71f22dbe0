/*
 * Implements the platform's socket calls on a FakeSocket, with no network underneath. The
 * constructor points the socket at one shared service table; Read then consumes the queued bytes,
 * while Write and Close record what the caller did.
 */
#include "https_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace HttpsTest {
namespace {

FakeSocket* Of(OpcUa_Socket socket)
{
    return static_cast<FakeSocket*>(socket);
}

OpcUa_StatusCode Read(OpcUa_Socket socket, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_UInt32* count)
{
    FakeSocket* fake = Of(socket);
    *count = 0;
    if (fake->incoming.empty()) {
        // Queued bytes are handed out first; a set readFailure shows only once they are used up.
        return fake->readFailure != 0 ? fake->readFailure : OpcUa_BadWouldBlock;
    }
    const size_t n = std::min<size_t>(size, fake->incoming.size());
    std::memcpy(buffer, fake->incoming.data(), n);
    fake->incoming.erase(0, n);
    *count = static_cast<OpcUa_UInt32>(n);
    return OpcUa_Good;
}

OpcUa_Int32 Write(OpcUa_Socket socket, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_Boolean)
{
    FakeSocket* fake = Of(socket);
    if (fake->writeFails) {
        return -1;
    }
    size_t n = size;
    if (fake->writeLimit >= 0) {
        // With a limit of 3, an offer of 10 bytes records 3 and returns 3. A limit of 0 returns 0
        // and records nothing.
        n = std::min<size_t>(n, static_cast<size_t>(fake->writeLimit));
    }
    if (n > 0) {
        fake->writes.emplace_back(reinterpret_cast<const char*>(buffer), n);
    }
    return static_cast<OpcUa_Int32>(n);
}

OpcUa_StatusCode Close(OpcUa_Socket socket)
{
    ++Of(socket)->closes;
    return OpcUa_Good;
}

OpcUa_StatusCode PeerInfo(OpcUa_Socket, OpcUa_CharA* text, OpcUa_UInt32 size)
{
    std::snprintf(text, size, "127.0.0.1:4711");
    return OpcUa_Good;
}

OpcUa_StatusCode LastError(OpcUa_Socket)
{
    return OpcUa_BadCommunicationError;
}

OpcUa_StatusCode SetUserData(OpcUa_Socket, OpcUa_Void*)
{
    return OpcUa_Good;
}

// The entries are positional and must keep the order of the table's fields.
OpcUa_SocketServiceTable g_table = {Read, Write, Close, PeerInfo, LastError, SetUserData};

}  // namespace

FakeSocket::FakeSocket() : table(&g_table) {}

}  // namespace HttpsTest
