/* A scripted client connection for the channel tests: it records what the
 * channel asks of it, raises the events a test chooses and answers requests
 * through a responder. Like the secure connection, it holds its own
 * (recursive) mutex while it raises events and while it takes a request, so
 * that a channel which calls into it under the channel mutex deadlocks. */
#ifndef OSTRIK_TESTS_STACK_PROXYSTUB_FAKE_CONNECTION_H_
#define OSTRIK_TESTS_STACK_PROXYSTUB_FAKE_CONNECTION_H_

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "opcua_binaryencoder.h"
#include "opcua_channel.h"
#include "opcua_clientsecuritysettings.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"

namespace ChannelTest {

using Bytes = std::vector<OpcUa_Byte>;

/* One request the channel handed over. */
struct Sent
{
    Bytes body;
    OpcUa_UInt32 timeout = 0;
    OpcUa_Connection_PfnOnResponse* callback = nullptr;
    OpcUa_Void* data = nullptr;
};

/* What was written to a writeable memory stream (which is closed here). */
inline Bytes Written(OpcUa_OutputStream* stream)
{
    OpcUa_UInt32 length = 0;
    OpcUa_Stream_GetPosition(stream, &length);
    OpcUa_Stream_Close(stream);
    OpcUa_Byte* bytes = nullptr;
    OpcUa_UInt32 size = 0;
    if (OpcUa_IsBad(OpcUa_MemoryStream_GetBuffer(stream, &bytes, &size)) || length > size)
    {
        return Bytes();
    }
    return Bytes(bytes, bytes + length);
}

class FakeConnection
{
public:
    /* What the fake does inside Connect. */
    enum class OnConnect
    {
        Nothing,   /* a server that never answers */
        Connected, /* raises Connected with connectEventStatus */
        Lost,      /* raises Disconnected with connectEventStatus */
        Refuse     /* answers connectResult without any event */
    };

    FakeConnection()
    {
        generic.Handle = this;
        generic.Connect = &FakeConnection::Connect;
        generic.Disconnect = &FakeConnection::Disconnect;
        generic.BeginSendRequest = &FakeConnection::BeginSend;
        generic.EndSendRequest = &FakeConnection::EndSend;
        generic.AbortSendRequest = &FakeConnection::AbortSend;
        generic.Delete = &FakeConnection::Delete;
    }

    /* Raises an event as the real connection does: under its own mutex. */
    OpcUa_StatusCode Raise(OpcUa_ConnectionEvent event, OpcUa_StatusCode status)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (notify == nullptr)
        {
            return OpcUa_BadInvalidState;
        }
        return notify(&generic, notifyData, event, nullptr, status);
    }

    /* Answers a request with a status and, when given, the bytes of a
     * response message. */
    static void Answer(const Sent& sent, OpcUa_Connection* connection, OpcUa_StatusCode status, Bytes* response)
    {
        OpcUa_InputStream* stream = nullptr;
        if (response != nullptr)
        {
            OpcUa_MemoryStream_CreateReadable(response->data(), static_cast<OpcUa_UInt32>(response->size()), &stream);
        }
        sent.callback(connection, sent.data, status, stream != nullptr ? &stream : nullptr);
        OpcUa_Stream_Delete(&stream);
    }

    OpcUa_Connection generic{};
    std::recursive_mutex mutex;
    OpcUa_Connection_PfnOnNotify* notify = nullptr;
    OpcUa_Void* notifyData = nullptr;

    OnConnect onConnect = OnConnect::Connected;
    OpcUa_StatusCode connectEventStatus = OpcUa_Good;
    OpcUa_StatusCode connectResult = OpcUa_Good;
    bool raiseDisconnectedOnDisconnect = true;
    OpcUa_StatusCode beginSendResult = OpcUa_Good;

    /* Called inside EndSendRequest, under the fake's mutex; without one the
     * request waits in `pending` for the test. */
    std::function<void(FakeConnection&, const Sent&)> responder;

    std::vector<Sent> pending;
    std::string url;
    OpcUa_ClientSecuritySettings settings{};
    OpcUa_UInt32 networkTimeout = 0;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> aborts{0};
    std::atomic<int> deletes{0};

private:
    static FakeConnection* Of(OpcUa_Connection* connection)
    {
        return static_cast<FakeConnection*>(connection->Handle);
    }

    static OpcUa_StatusCode Connect(OpcUa_Connection* connection, OpcUa_String* pUrl, OpcUa_ClientCredential* settings,
                                    OpcUa_UInt32 timeout, OpcUa_Connection_PfnOnNotify* callback, OpcUa_Void* data)
    {
        FakeConnection* self = Of(connection);
        std::lock_guard<std::recursive_mutex> lock(self->mutex);
        self->connects++;
        self->url = OpcUa_String_GetRawString(pUrl);
        self->settings = *settings;
        self->networkTimeout = timeout;
        self->notify = callback;
        self->notifyData = data;
        switch (self->onConnect)
        {
        case OnConnect::Connected:
            return self->Raise(OpcUa_ConnectionEvent_Connected, self->connectEventStatus), OpcUa_Good;
        case OnConnect::Lost:
            return self->Raise(OpcUa_ConnectionEvent_Disconnected, self->connectEventStatus), OpcUa_Good;
        case OnConnect::Refuse:
            return self->connectResult;
        case OnConnect::Nothing:
            break;
        }
        return OpcUa_Good;
    }

    static OpcUa_StatusCode Disconnect(OpcUa_Connection* connection, OpcUa_Boolean notifyOnComplete)
    {
        FakeConnection* self = Of(connection);
        std::lock_guard<std::recursive_mutex> lock(self->mutex);
        self->disconnects++;
        if (notifyOnComplete && self->raiseDisconnectedOnDisconnect)
        {
            self->Raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
        }
        return OpcUa_Good;
    }

    static OpcUa_StatusCode BeginSend(OpcUa_Connection* connection, OpcUa_OutputStream** stream)
    {
        FakeConnection* self = Of(connection);
        std::lock_guard<std::recursive_mutex> lock(self->mutex);
        *stream = nullptr;
        if (OpcUa_IsBad(self->beginSendResult))
        {
            return self->beginSendResult;
        }
        return OpcUa_MemoryStream_CreateWriteable(1024, 0, stream);
    }

    static OpcUa_StatusCode EndSend(OpcUa_Connection* connection, OpcUa_OutputStream** stream, OpcUa_UInt32 timeout,
                                    OpcUa_Connection_PfnOnResponse* callback, OpcUa_Void* data)
    {
        FakeConnection* self = Of(connection);
        std::lock_guard<std::recursive_mutex> lock(self->mutex);
        Sent sent;
        sent.body = Written(*stream);
        OpcUa_Stream_Delete(stream);
        sent.timeout = timeout;
        sent.callback = callback;
        sent.data = data;
        if (self->responder)
        {
            self->responder(*self, sent);
        }
        else
        {
            self->pending.push_back(sent);
        }
        return OpcUa_Good;
    }

    static OpcUa_StatusCode AbortSend(OpcUa_Connection* connection, OpcUa_StatusCode, OpcUa_String*,
                                      OpcUa_OutputStream** stream)
    {
        FakeConnection* self = Of(connection);
        self->aborts++;
        OpcUa_Stream_Delete(stream);
        return OpcUa_Good;
    }

    static OpcUa_Void Delete(OpcUa_Connection** connection)
    {
        Of(*connection)->deletes++;
        *connection = nullptr;
    }
};

/* The channel's connection factory handing out the test's fakes. */
struct FakeFactory
{
    FakeConnection* connection = nullptr;
    FakeConnection* transport = nullptr;
    std::string lastUrl;

    static OpcUa_StatusCode Create(OpcUa_Channel, OpcUa_Void* data, const OpcUa_String* url,
                                   OpcUa_Connection** transportOut, OpcUa_Connection** connectionOut)
    {
        auto* self = static_cast<FakeFactory*>(data);
        self->lastUrl = OpcUa_String_GetRawString(url);
        *transportOut = self->transport != nullptr ? &self->transport->generic : nullptr;
        *connectionOut = &self->connection->generic;
        return OpcUa_Good;
    }
};

/* The binary encoding of a message, as a server would send it. */
inline Bytes Encode(OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    Bytes out;
    EXPECT_EQ(OpcUa_BinaryEncoder_Create(&encoder), OpcUa_Good);
    EXPECT_EQ(OpcUa_MemoryStream_CreateWriteable(1024, 0, &stream), OpcUa_Good);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    EXPECT_EQ(encoder->Open(encoder, stream, &context, &handle), OpcUa_Good);
    EXPECT_EQ(encoder->WriteMessage(handle, message, type), OpcUa_Good);
    OpcUa_Encoder_Close(encoder, &handle);
    out = Written(stream);
    OpcUa_Stream_Delete(&stream);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_MessageContext_Clear(&context);
    return out;
}

} // namespace ChannelTest

#endif
