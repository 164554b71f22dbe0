// Feeds hostile bytes to the HTTPS message code: an input stream for a
// request or a response reads them over a scripted socket in pieces of
// fuzz-chosen sizes, and must end exactly as when they arrive at once, with
// the same body; the line, header and block parsers read them directly; an
// output stream frames them as a body that a slow socket takes in pieces,
// and our parser must read back the same body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "opcua_httpsheader.h"
#include "opcua_httpsstream.h"
#include "opcua_proxystub.h"

namespace {

bool StartStack()
{
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good)
    {
        return false;
    }
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    return OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good;
}

// A socket of the platform's socket interface over a byte string: reads
// hand out what was queued, writes take at most a chosen count.
struct FakeSocket
{
    OpcUa_SocketServiceTable* table;
    std::string incoming;
    std::string written;
    uint32_t writeLimit = 0xFFFFFFFFu;
};

OpcUa_StatusCode Read(OpcUa_Socket s, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_UInt32* count)
{
    FakeSocket* f = static_cast<FakeSocket*>(s);
    *count = 0;
    if (f->incoming.empty())
    {
        return OpcUa_BadWouldBlock;
    }
    const size_t n = f->incoming.size() < size ? f->incoming.size() : size;
    std::memcpy(buffer, f->incoming.data(), n);
    f->incoming.erase(0, n);
    *count = static_cast<OpcUa_UInt32>(n);
    return OpcUa_Good;
}

OpcUa_Int32 Write(OpcUa_Socket s, OpcUa_Byte* buffer, OpcUa_UInt32 size, OpcUa_Boolean)
{
    FakeSocket* f = static_cast<FakeSocket*>(s);
    const uint32_t n = size < f->writeLimit ? size : f->writeLimit;
    f->written.append(reinterpret_cast<const char*>(buffer), n);
    return static_cast<OpcUa_Int32>(n);
}

OpcUa_StatusCode Close(OpcUa_Socket)
{
    return OpcUa_Good;
}
OpcUa_StatusCode PeerInfo(OpcUa_Socket, OpcUa_CharA*, OpcUa_UInt32)
{
    return OpcUa_Good;
}
OpcUa_StatusCode LastError(OpcUa_Socket)
{
    return OpcUa_Good;
}
OpcUa_StatusCode SetUserData(OpcUa_Socket, OpcUa_Void*)
{
    return OpcUa_Good;
}
OpcUa_SocketServiceTable g_table = {Read, Write, Close, PeerInfo, LastError, SetUserData};

// Piece sizes from a seed: 1 to 64 bytes, now and then a large piece.
struct Splitter
{
    uint64_t state;
    size_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t r = static_cast<uint32_t>(state >> 33);
        return (r % 16 == 0) ? 1 + r % 70000 : 1 + r % 64;
    }
};

std::string ReadBody(OpcUa_InputStream* stream, Splitter* sizes)
{
    std::string body;
    std::vector<char> piece(70001);
    for (;;)
    {
        OpcUa_UInt32 want = static_cast<OpcUa_UInt32>(sizes != nullptr ? sizes->next() : piece.size());
        OpcUa_UInt32 n = want;
        const OpcUa_StatusCode status = OpcUa_Stream_Read(stream, reinterpret_cast<OpcUa_Byte*>(piece.data()), &n);
        if (n > want)
        {
            abort();
        }
        body.append(piece.data(), n);
        if (status != OpcUa_Good)
        {
            return body;
        }
    }
}

struct Outcome
{
    OpcUa_StatusCode status;
    std::string body;
};

// The message arrives in pieces (or at once without a splitter).
Outcome Receive(const std::string& message, OpcUa_UInt32 type, Splitter* splits)
{
    FakeSocket socket{&g_table, "", "", 0xFFFFFFFFu};
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_HttpsStream_CreateInput(&socket, type, &stream) != OpcUa_Good)
    {
        abort();
    }
    Outcome outcome{OpcUa_GoodCallAgain, ""};
    size_t at = 0;
    do
    {
        const size_t n = splits != nullptr ? splits->next() : message.size();
        socket.incoming.append(message, at, n);
        at += n;
        outcome.status = OpcUa_HttpsStream_DataReady(stream);
    } while (outcome.status == OpcUa_GoodCallAgain && at < message.size());
    if (outcome.status == OpcUa_Good)
    {
        // what came behind the message goes to the next one, and the body
        // stays the same without it
        OpcUa_InputStream* next = nullptr;
        const OpcUa_StatusCode surplus = OpcUa_HttpsStream_DetachSurplus(stream, &next);
        if (surplus != OpcUa_Good && next != nullptr)
        {
            abort();
        }
        outcome.body = ReadBody(stream, splits);
        if (outcome.body.size() > message.size())
        {
            abort();
        }
        if (next != nullptr)
        {
            OpcUa_HttpsStream_DataReady(next);
            OpcUa_HttpsStream_Delete(&next);
        }
    }
    OpcUa_HttpsStream_Delete(&stream);
    return outcome;
}

OpcUa_String View(const std::string& text)
{
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    OpcUa_HttpsString_AttachView(&s, text.data(), static_cast<OpcUa_UInt32>(text.size()));
    return s;
}

void Parsers(const std::string& text)
{
    OpcUa_String line = View(text);
    OpcUa_HttpsHeader* header = nullptr;
    if (OpcUa_HttpsHeader_Parse(&line, &header) == OpcUa_Good)
    {
        OpcUa_HttpsHeader_Delete(&header);
    }
    OpcUa_HttpsRequestLine request;
    if (OpcUa_HttpsRequestLine_Parse(&line, &request) == OpcUa_Good)
    {
        // a request line that parses prints back as itself
        OpcUa_Buffer out;
        OpcUa_Buffer_Initialize(&out, nullptr, 0, 256, 0, OpcUa_True);
        if (OpcUa_HttpsRequestLine_Serialize(&request, &out) != OpcUa_Good ||
            out.EndOfData != text.size() + 2 || std::memcmp(out.Data, text.data(), text.size()) != 0)
        {
            abort();
        }
        OpcUa_Buffer_Clear(&out);
    }
    OpcUa_HttpsRequestLine_Clear(&request);
    OpcUa_HttpsStatusLine status;
    if (OpcUa_HttpsStatusLine_Parse(&line, &status) == OpcUa_Good && (status.StatusCode == 0 || status.StatusCode > 999))
    {
        abort();
    }
    OpcUa_HttpsStatusLine_Clear(&status);
    OpcUa_Int32 size = -1;
    if (OpcUa_HttpsStream_ParseChunkSize(&line, &size) == OpcUa_Good && (size < 0 || size > 0x640000))
    {
        abort();
    }
    OpcUa_HttpsHeaderCollection list = nullptr;
    if (OpcUa_HttpsHeaderCollection_Parse(&line, &list) == OpcUa_Good)
    {
        OpcUa_Buffer out;
        OpcUa_Buffer_Initialize(&out, nullptr, 0, 256, 0, OpcUa_True);
        if (OpcUa_HttpsHeaderCollection_Serialize(list, &out) != OpcUa_Good)
        {
            abort();
        }
        OpcUa_Buffer_Clear(&out);
        OpcUa_HttpsHeaderCollection_Delete(&list);
    }
    else if (list != nullptr)
    {
        abort();
    }
}

// The bytes as a body through an output stream and a socket that takes
// little at a time, then back through our parser.
void RoundTrip(const std::string& body, Splitter* sizes)
{
    FakeSocket socket{&g_table, "", "", static_cast<uint32_t>(sizes->next() * 97)};
    OpcUa_OutputStream* out = nullptr;
    if (OpcUa_HttpsStream_CreateResponse(&socket, 200, "OK", "Server: f\r\n", nullptr, &out) != OpcUa_Good)
    {
        abort();
    }
    for (size_t at = 0; at < body.size();)
    {
        const size_t n = sizes->next();
        const size_t take = n < body.size() - at ? n : body.size() - at;
        if (OpcUa_Stream_Write(out, (OpcUa_Byte*)body.data() + at, static_cast<OpcUa_UInt32>(take)) != OpcUa_Good)
        {
            abort();
        }
        at += take;
    }
    const OpcUa_StatusCode closed = OpcUa_Stream_Close(out);
    if (closed != OpcUa_Good && closed != OpcUa_BadWouldBlock)
    {
        abort();
    }
    OpcUa_Buffer rest;
    while (OpcUa_Stream_DetachBuffer(out, &rest) == OpcUa_Good)
    {
        socket.written.append(reinterpret_cast<const char*>(rest.Data) + rest.Position, rest.EndOfData - rest.Position);
        OpcUa_Buffer_Clear(&rest);
    }
    OpcUa_HttpsStream_Delete(&out);
    const Outcome back = Receive(socket.written, OPCUA_HTTPS_MESSAGETYPE_RESPONSE, sizes);
    if (back.status != OpcUa_Good || back.body != body)
    {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = StartStack();
    if (!started)
    {
        abort();
    }
    if (size < 9)
    {
        return 0;
    }
    uint64_t seed = 0;
    std::memcpy(&seed, data + 1, 8);
    const std::string message(reinterpret_cast<const char*>(data) + 9, size - 9);
    switch (data[0] % 4)
    {
    case 0:
    case 1: {
        // splits must not change the outcome
        const OpcUa_UInt32 type = data[0] % 4 == 0 ? OPCUA_HTTPS_MESSAGETYPE_REQUEST : OPCUA_HTTPS_MESSAGETYPE_RESPONSE;
        const Outcome whole = Receive(message, type, nullptr);
        Splitter splits{seed};
        const Outcome pieces = Receive(message, type, &splits);
        if (whole.status != pieces.status || whole.body != pieces.body)
        {
            abort();
        }
        break;
    }
    case 2:
        Parsers(message);
        break;
    default: {
        Splitter sizes{seed};
        RoundTrip(message, &sizes);
        break;
    }
    }
    return 0;
}
