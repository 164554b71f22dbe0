/* A socket that plays a script instead of a network: reads hand out the
 * scripted segments (one segment, or the part of it asked for, per read), writes
 * take what the scripted limits allow and record every byte. The stack
 * reaches it through the socket's own operation table like any socket. */
#ifndef TESTS_STACK_TRANSPORT_FAKE_SOCKET_H_
#define TESTS_STACK_TRANSPORT_FAKE_SOCKET_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "opcua_p_socket.h"
#include "opcua_platformdefs.h"
#include "opcua_tcpstream.h"

namespace transporttest {

using Bytes = std::vector<uint8_t>;

class FakeSocket
{
public:
    FakeSocket() : m_table(&s_table) {}
    FakeSocket(const FakeSocket&) = delete;
    FakeSocket& operator=(const FakeSocket&) = delete;

    OpcUa_Socket handle() { return this; }

    /* Next reads hand out these bytes; a segment is never merged with the next. */
    void feed(const Bytes& segment) { m_reads.push_back(Segment{segment, OpcUa_Good}); }
    /* Feeds each byte as a segment of its own. */
    void feedBytewise(const Bytes& bytes)
    {
        for (uint8_t b : bytes)
        {
            feed(Bytes{b});
        }
    }
    /* The next read answers the status (BadWouldBlock, BadDisconnect, ...). */
    void feedStatus(OpcUa_StatusCode status) { m_reads.push_back(Segment{Bytes{}, status}); }
    /* The next write takes at most this many bytes; -1 makes it fail. */
    void limitNextWrite(int limit) { m_writeLimits.push_back(limit); }

    Bytes& written() { return m_written; }
    int closeCount() const { return m_closes; }
    int readCalls() const { return m_readCalls; }
    bool readsLeft() const { return !m_reads.empty(); }
    void setPeer(const std::string& peer) { m_peer = peer; }

private:
    struct Segment
    {
        Bytes bytes;
        OpcUa_StatusCode status;
    };

    static FakeSocket* Of(OpcUa_Socket socket) { return static_cast<FakeSocket*>(socket); }

    static OpcUa_StatusCode Read(OpcUa_Socket socket, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_UInt32* count)
    {
        FakeSocket* self = Of(socket);
        ++self->m_readCalls;
        *count = 0;
        if (self->m_reads.empty())
        {
            return OpcUa_BadWouldBlock;
        }
        Segment& segment = self->m_reads.front();
        if (segment.status != OpcUa_Good)
        {
            OpcUa_StatusCode status = segment.status;
            self->m_reads.pop_front();
            return status;
        }
        if (size == 0)
        {
            return OpcUa_BadInvalidArgument;
        }
        size_t n = segment.bytes.size() < size ? segment.bytes.size() : size;
        std::memcpy(buffer, segment.bytes.data(), n);
        segment.bytes.erase(segment.bytes.begin(), segment.bytes.begin() + static_cast<long>(n));
        if (segment.bytes.empty())
        {
            self->m_reads.pop_front();
        }
        *count = static_cast<OpcUa_UInt32>(n);
        return OpcUa_Good;
    }

    static OpcUa_Int32 Write(OpcUa_Socket socket, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_Boolean)
    {
        FakeSocket* self = Of(socket);
        size_t n = size;
        if (!self->m_writeLimits.empty())
        {
            int limit = self->m_writeLimits.front();
            self->m_writeLimits.pop_front();
            if (limit < 0)
            {
                return -1;
            }
            n = static_cast<size_t>(limit) < n ? static_cast<size_t>(limit) : n;
        }
        self->m_written.insert(self->m_written.end(), buffer, buffer + n);
        return static_cast<OpcUa_Int32>(n);
    }

    static OpcUa_StatusCode Close(OpcUa_Socket socket)
    {
        ++Of(socket)->m_closes;
        return OpcUa_Good;
    }

    static OpcUa_StatusCode PeerInfo(OpcUa_Socket socket, OpcUa_CharA* buffer, OpcUa_UInt32 size)
    {
        std::snprintf(buffer, size, "%s", Of(socket)->m_peer.c_str());
        return OpcUa_Good;
    }

    static OpcUa_StatusCode LastError(OpcUa_Socket) { return OpcUa_BadCommunicationError; }
    static OpcUa_StatusCode UserData(OpcUa_Socket, OpcUa_Void*) { return OpcUa_Good; }

    static inline OpcUa_SocketServiceTable s_table = {Read, Write, Close, PeerInfo, LastError, UserData};

    /* must stay first: the stack reads the socket's operation table here */
    OpcUa_SocketServiceTable* m_table;
    std::deque<Segment> m_reads;
    std::deque<int> m_writeLimits;
    Bytes m_written;
    int m_closes = 0;
    int m_readCalls = 0;
    std::string m_peer = "127.0.0.1:40000";
};

/* Little-endian building of chunks. */
inline void PutUInt32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline uint32_t GetUInt32(const Bytes& in, size_t offset)
{
    return static_cast<uint32_t>(in.at(offset)) | (static_cast<uint32_t>(in.at(offset + 1)) << 8) |
           (static_cast<uint32_t>(in.at(offset + 2)) << 16) | (static_cast<uint32_t>(in.at(offset + 3)) << 24);
}

/* A chunk of the four header letters and the body, its size filled in
 * (or the given size). */
inline Bytes Chunk(const char* letters, const Bytes& body, uint32_t size = 0)
{
    Bytes out(letters, letters + 4);
    PutUInt32(out, size != 0 ? size : static_cast<uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes HelloBody(uint32_t receive, uint32_t send, uint32_t maxMessage, uint32_t maxChunks,
                       const std::string& url = "opc.tcp://127.0.0.1:4840")
{
    Bytes body;
    PutUInt32(body, 0);
    PutUInt32(body, receive);
    PutUInt32(body, send);
    PutUInt32(body, maxMessage);
    PutUInt32(body, maxChunks);
    PutUInt32(body, static_cast<uint32_t>(url.size()));
    body.insert(body.end(), url.begin(), url.end());
    return body;
}

inline Bytes Hello(uint32_t receive, uint32_t send, uint32_t maxMessage, uint32_t maxChunks,
                   const std::string& url = "opc.tcp://127.0.0.1:4840")
{
    return Chunk("HELF", HelloBody(receive, send, maxMessage, maxChunks, url));
}

inline Bytes Acknowledge(uint32_t receive, uint32_t send, uint32_t maxMessage, uint32_t maxChunks,
                         uint32_t version = 0)
{
    Bytes body;
    PutUInt32(body, version);
    PutUInt32(body, receive);
    PutUInt32(body, send);
    PutUInt32(body, maxMessage);
    PutUInt32(body, maxChunks);
    return Chunk("ACKF", body);
}

/* An ERR with a null Reason (or the given one). */
inline Bytes Error(uint32_t code, const char* reason = nullptr)
{
    Bytes body;
    PutUInt32(body, code);
    if (reason == nullptr)
    {
        PutUInt32(body, 0xFFFFFFFFu);
    }
    else
    {
        PutUInt32(body, static_cast<uint32_t>(std::strlen(reason)));
        body.insert(body.end(), reason, reason + std::strlen(reason));
    }
    return Chunk("ERRF", body);
}

/* The ERR the listener sends for the status: its Reason names the status. */
inline Bytes ListenerError(uint32_t code)
{
    return Error(code, OpcUa_TcpStream_ErrorReason(code).c_str());
}

inline Bytes Message(const char* letters, size_t bodySize, uint8_t fill = 0x5A)
{
    return Chunk(letters, Bytes(bodySize, fill));
}

}  // namespace transporttest

#endif
