// Feeds hostile bytes to the UA TCP transport over a scripted socket whose
// reads split the bytes where the input says, now and then answering "would
// block" or handing out one byte at a time.
//
// The first byte chooses the road: the bare input stream (chunks read one
// after the other and their bodies read out), the listener (the HEL,
// requests, responses, closes with and without ERR), or the client
// connection (the ACK, ERR and response chunks after its HEL). The second
// byte seeds the splits and the writes the socket takes. Any crash, leak,
// sanitizer report, read past a chunk or hang is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_proxystub.h"
#include "opcua_tcpconnection.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "tests/stack/transport/fake_socket.h"

using transporttest::Bytes;
using transporttest::FakeSocket;

namespace {

bool Start()
{
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good)
    {
        return false;
    }
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    config.TraceEnabled = OpcUa_False;
    config.bTcpListener_ClientThreadsEnabled = OpcUa_False;
    config.bSecureListener_ThreadPool_Enabled = OpcUa_False;
    config.bSecureListener_ThreadPool_BlockOnAdd = OpcUa_False;
    config.bTcpStream_ExpectWriteToBlock = OpcUa_False;
    /* small chunks reach the limits with small inputs */
    config.iTcpListener_DefaultChunkSize = 8192 * 2;
    config.iTcpConnection_DefaultChunkSize = 8192 * 2;
    config.iTcpTransport_MaxChunkCount = 4;
    return OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good;
}

/* A tiny generator of split sizes from the seed byte. */
struct Splits
{
    uint32_t state;
    uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

/* Scripts the bytes into the socket: segments of 1 to 64 bytes, or one byte,
 * or all at once, with "would block" answers in between. */
void Script(FakeSocket& socket, const uint8_t* data, size_t size, Splits& splits)
{
    size_t done = 0;
    while (done < size)
    {
        uint32_t r = splits.next();
        size_t segment;
        switch (r % 4)
        {
        case 0:
            segment = 1;
            break;
        case 1:
            segment = size - done;
            break;
        default:
            segment = 1 + (r >> 3) % 64;
            break;
        }
        segment = segment < size - done ? segment : size - done;
        socket.feed(Bytes(data + done, data + done + segment));
        done += segment;
        if ((r & 0x70) == 0x70)
        {
            socket.feedStatus(OpcUa_BadWouldBlock);
        }
        if ((r & 0x1F0) == 0x1F0)
        {
            socket.limitNextWrite(static_cast<int>(r % 40));
        }
    }
    if ((splits.next() & 3) == 0)
    {
        socket.feedStatus(OpcUa_BadDisconnect);
    }
}

void RunStream(const uint8_t* data, size_t size, Splits& splits)
{
    FakeSocket socket;
    Script(socket, data, size, splits);
    const OpcUa_UInt32 bufferSize = (splits.next() & 1) ? 8192 : 8 + splits.next() % 200;
    int guard = 0;
    while (socket.readsLeft() && guard++ < 100000)
    {
        OpcUa_InputStream* stream = nullptr;
        if (OpcUa_TcpStream_CreateInput(socket.handle(), bufferSize, &stream) != OpcUa_Good)
        {
            return;
        }
        OpcUa_StatusCode status = OpcUa_GoodCallAgain;
        while (status == OpcUa_GoodCallAgain && socket.readsLeft())
        {
            status = OpcUa_TcpStream_DataReady(stream);
        }
        bool stop = OpcUa_IsBad(status);
        if (status == OpcUa_Good)
        {
            OpcUa_TcpInputStream* in = static_cast<OpcUa_TcpInputStream*>(stream->Handle);
            if (in->Buffer.EndOfData != in->MessageLength || in->MessageLength > bufferSize)
            {
                abort(); /* read past its chunk, or kept a chunk too large */
            }
            OpcUa_UInt32 value = 0;
            OpcUa_String text;
            OpcUa_String_Initialize(&text);
            OpcUa_UInt32_BinaryDecode(&value, stream);
            OpcUa_String_BinaryDecode(&text, OpcUa_TcpStream_BytesLeft(stream) + 1, stream);
            OpcUa_String_Clear(&text);
            uint8_t rest[256];
            OpcUa_UInt32 count = sizeof(rest);
            while (OpcUa_Stream_Read(stream, rest, &count) == OpcUa_Good && count != 0)
            {
                count = sizeof(rest);
            }
        }
        OpcUa_Stream_Close(stream);
        OpcUa_Stream_Delete(&stream);
        if (stop)
        {
            return;
        }
    }
}

struct ListenerRun
{
    OpcUa_Listener* listener;
    Splits* splits;
};

OpcUa_StatusCode OnListener(OpcUa_Listener* listener, OpcUa_Void* data, OpcUa_ListenerEvent event,
                            OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode)
{
    ListenerRun* run = static_cast<ListenerRun*>(data);
    if (event != OpcUa_ListenerEvent_Request && event != OpcUa_ListenerEvent_RequestPartial)
    {
        return OpcUa_Good;
    }
    switch (run->splits->next() % 4)
    {
    case 0:
    {
        OpcUa_OutputStream* out = nullptr;
        if (OpcUa_TcpListener_BeginSendResponse(listener, connection, stream, &out) == OpcUa_Good)
        {
            OpcUa_Buffer buffer;
            OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 64, OpcUa_True);
            Bytes chunk = transporttest::Message("MSGF", 40);
            OpcUa_Buffer_Write(&buffer, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size()));
            OpcUa_Stream_AttachBuffer(out, &buffer);
            OpcUa_Buffer_Clear(&buffer);
            OpcUa_TcpListener_EndSendResponse(listener, OpcUa_Good, &out);
        }
        break;
    }
    case 1:
        OpcUa_TcpListener_CloseConnection(listener, connection, 0x80130000u);
        break;
    default:
        break;
    }
    return OpcUa_Good;
}

void RunListener(const uint8_t* data, size_t size, Splits& splits)
{
    OpcUa_Listener* listener = nullptr;
    if (OpcUa_TcpListener_Create(&listener) != OpcUa_Good)
    {
        return;
    }
    ListenerRun run{listener, &splits};
    OpcUa_TcpListener* tcp = static_cast<OpcUa_TcpListener*>(listener->Handle);
    tcp->Callback = OnListener;
    tcp->CallbackData = &run;
    FakeSocket socket;
    Script(socket, data, size, splits);
    int guard = 0;
    while (socket.readsLeft() && guard++ < 100000)
    {
        OpcUa_UInt32 r = splits.next();
        OpcUa_UInt32 event = (r % 8 == 0) ? OPCUA_SOCKET_WRITE_EVENT : OPCUA_SOCKET_READ_EVENT;
        OpcUa_TcpListener_EventCallback(socket.handle(), event, listener, 4840, OpcUa_False);
        if (socket.closeCount() > 0)
        {
            break;
        }
    }
    OpcUa_TcpListener_EventCallback(socket.handle(), OPCUA_SOCKET_WRITE_EVENT, listener, 4840, OpcUa_False);
    OpcUa_TcpListener_EventCallback(socket.handle(), OPCUA_SOCKET_CLOSE_EVENT, listener, 4840, OpcUa_False);
    OpcUa_TcpListener_Close(listener);
    OpcUa_TcpListener_Delete(&listener);
}

OpcUa_StatusCode OnClient(OpcUa_Connection*, OpcUa_Void*, OpcUa_ConnectionEvent, OpcUa_InputStream**,
                          OpcUa_StatusCode)
{
    return OpcUa_Good;
}

void RunClient(const uint8_t* data, size_t size, Splits& splits)
{
    /* one connection for the process: its socket manager runs a thread */
    static OpcUa_Connection* connection = [] {
        OpcUa_Connection* c = nullptr;
        OpcUa_TcpConnection_Create(&c);
        return c;
    }();
    if (connection == nullptr)
    {
        abort();
    }
    OpcUa_TcpConnection* tcp = static_cast<OpcUa_TcpConnection*>(connection->Handle);
    FakeSocket socket;
    tcp->NotifyCallback = OnClient;
    tcp->CallbackData = nullptr;
    tcp->ConnectionState = OpcUa_TcpConnectionState_Connecting;
    tcp->ReceiveBufferSize = 16384;
    tcp->SendBufferSize = 16384;
    tcp->MaxChunkCount = splits.next() % 5;
    tcp->uCurrentChunk = 0;
    OpcUa_String_AttachCopy(&tcp->sURL, "opc.tcp://127.0.0.1:4840");
    Script(socket, data, size, splits);
    OpcUa_TcpConnection_ConnectEventHandler(connection, socket.handle());
    int guard = 0;
    while (socket.readsLeft() && guard++ < 100000)
    {
        OpcUa_UInt32 event = (splits.next() % 8 == 0) ? OPCUA_SOCKET_WRITE_EVENT : OPCUA_SOCKET_READ_EVENT;
        OpcUa_TcpConnection_EventCallback(socket.handle(), event, connection, 0, OpcUa_False);
        if (tcp->ConnectionState == OpcUa_TcpConnectionState_Disconnected)
        {
            break;
        }
    }
    /* back to a clean record for the next input */
    if (tcp->IncomingStream != nullptr)
    {
        OpcUa_Stream_Close(tcp->IncomingStream);
        OpcUa_Stream_Delete(&tcp->IncomingStream);
    }
    OpcUa_TcpStream_FreeQueue(&tcp->pSendQueue);
    OpcUa_String_Clear(&tcp->sURL);
    tcp->Socket = nullptr;
    tcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = Start();
    if (!started)
    {
        abort();
    }
    if (size < 2)
    {
        return 0;
    }
    Splits splits{data[1]};
    switch (data[0] % 3)
    {
    case 0:
        RunStream(data + 2, size - 2, splits);
        break;
    case 1:
        RunListener(data + 2, size - 2, splits);
        break;
    default:
        RunClient(data + 2, size - 2, splits);
        break;
    }
    return 0;
}
