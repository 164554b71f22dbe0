/* The channel over "https:" against our own HTTPS listener on loopback, with
 * certificates made at test time. */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "opcua_binarydecoder.h"
#include "opcua_clientapi.h"
#include "opcua_httpslistener.h"
#include "fake_connection.h"
#include "stack/core/stack_test_support.h"
#include "stack/transport/https_tls_support.h"

namespace channel_https_test {

using HttpsTest::Identity;
using PkiTest::fixtures;

namespace {

const char kPolicy[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

/* A server that answers each GetEndpoints request with one endpoint. */
struct Server
{
    // Created in SetUp and deleted in TearDown; it stays null when creation fails, which TearDown
    // checks.
    OpcUa_Listener* listener = nullptr;
    // Guards requestTypes, which Answer fills from the listener's callback and the test reads.
    std::mutex mutex;
    std::vector<OpcUa_UInt32> requestTypes;

    // data is the Server handed to OpcUa_Listener_Open. Only Request events lead to work; the
    // others are acknowledged with Good.
    static OpcUa_StatusCode OnEvent(OpcUa_Listener* listener, OpcUa_Void* data, OpcUa_ListenerEvent event,
                                    OpcUa_Handle connection, OpcUa_InputStream** stream, OpcUa_StatusCode)
    {
        if (event == OpcUa_ListenerEvent_Request)
        {
            static_cast<Server*>(data)->Answer(listener, connection, stream);
        }
        return OpcUa_Good;
    }
    static OpcUa_StatusCode OnCertificate(OpcUa_Void*, OpcUa_UInt32, OpcUa_StatusCode, OpcUa_ByteString*,
                                          OpcUa_Void*, OpcUa_Void*, OpcUa_Void*)
    {
        return OpcUa_Good;
    }

    // Decodes the request only for its type and handle, then sends the same one-endpoint response
    // whatever was asked. It returns void because ASSERT_EQ leaves the function with a plain
    // return, so OnEvent supplies the status.
    void Answer(OpcUa_Listener* l, OpcUa_Handle connection, OpcUa_InputStream** stream)
    {
        OpcUa_Decoder* decoder = nullptr;
        OpcUa_BinaryDecoder_Create(&decoder);
        OpcUa_MessageContext context;
        OpcUa_MessageContext_Initialize(&context);
        // The decoder gets its namespace and type tables from the context, and ReadMessage needs
        // them to turn the type id in the stream into an encodeable type.
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        OpcUa_Handle handle = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        // Stays 0 if decoding fails. The response then carries 0 where the test expects 31, so a
        // request that could not be read shows up at the client.
        OpcUa_UInt32 requestHandle = 0;
        if (decoder->Open(decoder, *stream, &context, &handle) == OpcUa_Good)
        {
            if (decoder->ReadMessage(handle, &type, &message) == OpcUa_Good)
            {
                std::lock_guard<std::mutex> lock(mutex);
                requestTypes.push_back(type->TypeId);
                // The cast works for any request type, because a request structure begins with its
                // RequestHeader. The handle is copied out here since the message is deleted next.
                requestHandle = static_cast<OpcUa_RequestHeader*>(message)->RequestHandle;
                OpcUa_EncodeableObject_Delete(type, &message);
            }
            OpcUa_Decoder_Close(decoder, &handle);
        }
        OpcUa_MessageContext_Clear(&context);
        OpcUa_Decoder_Delete(&decoder);

        OpcUa_GetEndpointsResponse response;
        OpcUa_GetEndpointsResponse_Initialize(&response);
        response.ResponseHeader.RequestHandle = requestHandle;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_String_AttachReadOnly(&endpoint.EndpointUrl, "https://127.0.0.1/ua");
        OpcUa_String_AttachReadOnly(&endpoint.SecurityPolicyUri, kPolicy);
        endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
        response.NoOfEndpoints = 1;
        // Points at a local variable, so the response must not be cleared: that would free stack
        // memory. The strings are attached read-only and own nothing either.
        response.Endpoints = &endpoint;
        ChannelTest::Bytes body = ChannelTest::Encode(&response, &OpcUa_GetEndpointsResponse_EncodeableType);

        // The request stream moves into a local and the caller's pointer becomes null, so only
        // BeginSendResponse deals with the stream from here on.
        OpcUa_InputStream* request = *stream;
        *stream = nullptr;
        OpcUa_OutputStream* out = nullptr;
        // A failure leaves Answer at this point, so nothing is written to a null output stream.
        ASSERT_EQ(OpcUa_Listener_BeginSendResponse(l, connection, &request, &out), OpcUa_Good);
        OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size()));
        OpcUa_Listener_EndSendResponse(l, OpcUa_Good, &out);
    }
};

class ChannelOverHttps : public StackTest::Fixture
{
protected:
    Identity serverIdentity{{&fixtures().leaf}};
    // The intermediate travels with the leaf, because both stores are given only the ca.
    Identity clientIdentity{{&fixtures().leafOfIntermediate, &fixtures().intermediate}};
    PkiTest::Store serverPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    PkiTest::Store clientPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    Server server;
    std::string url;
    OpcUa_Channel channel = nullptr;

    void SetUp() override
    {
        serverPki.addTrusted("ca.der", fixtures().ca);
        clientPki.addTrusted("ca.der", fixtures().ca);
        ASSERT_EQ(OpcUa_HttpsListener_Create(&serverIdentity.certificate, &serverIdentity.key, &serverPki.config,
                                             Server::OnCertificate, &server, &server.listener),
                  OpcUa_Good);
        OpcUa_String listen;
        OpcUa_String_Initialize(&listen);
        // Port 0 lets the system pick a free port, so the test cannot collide with another
        // listener. The real port is read back from the socket below.
        OpcUa_String_AttachReadOnly(&listen, "https://127.0.0.1:0");
        ASSERT_EQ(OpcUa_Listener_Open(server.listener, &listen, OpcUa_False, Server::OnEvent, &server), OpcUa_Good);
        const uint16_t port =
            HttpsTest::PortOfTlsListener(static_cast<OpcUa_HttpsListener*>(server.listener->Handle)->Socket);
        // The upper-case scheme also checks that the channel recognises "https:" without regard to
        // case.
        url = "HTTPS://127.0.0.1:" + std::to_string(port) + "/ua";
        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    }
    // googletest calls this even after a failed ASSERT in SetUp, hence the null check. The client
    // channel goes before the listener it talks to.
    void TearDown() override
    {
        OpcUa_Channel_Delete(&channel);
        if (server.listener != nullptr)
        {
            OpcUa_Listener_Close(server.listener);
            OpcUa_Listener_Delete(&server.listener);
        }
    }
};

} // namespace

TEST_F(ChannelOverHttps, GetEndpointsOnOurHttpsListener)
{
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachReadOnly(&policy, kPolicy);
    // Length -1 with null data is the null ByteString: the client names no certificate that it
    // expects from the server.
    OpcUa_ByteString noServerCertificate{-1, nullptr};
    auto ignore = [](OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) { return OpcUa_Good; };
    // 600000 is the requested lifetime, 1 the security mode (None) and 10000 the network timeout,
    // the times being in milliseconds.
    ASSERT_EQ(OpcUa_Channel_Connect(channel, url.c_str(), ignore, nullptr, &clientIdentity.certificate,
                                    &clientIdentity.key.Key, &noServerCertificate, &clientPki.config, &policy, 600000,
                                    1, 10000),
              OpcUa_Good);

    OpcUa_RequestHeader requestHeader{};
    requestHeader.RequestHandle = 31;
    requestHeader.TimeoutHint = 20000;
    OpcUa_String endpointUrl;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_ResponseHeader responseHeader{};
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    // The second round shows that the channel still works after a completed response.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(OpcUa_ClientApi_GetEndpoints(channel, &requestHeader, &endpointUrl, 0, nullptr, 0, nullptr,
                                               &responseHeader, &count, &endpoints),
                  OpcUa_Good);
        EXPECT_EQ(responseHeader.RequestHandle, 31u);
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(OpcUa_String_GetRawString(&endpoints[0].SecurityPolicyUri), kPolicy);
        EXPECT_STREQ(OpcUa_String_GetRawString(&endpoints[0].EndpointUrl), "https://127.0.0.1/ua");
        // The caller owns the returned array: each element is cleared before the array is freed.
        // The response header is cleared as well, so that the next round can fill it again.
        OpcUa_EndpointDescription_Clear(&endpoints[0]);
        OpcUa_Memory_Free(endpoints);
        OpcUa_ResponseHeader_Clear(&responseHeader);
    }
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        ASSERT_EQ(server.requestTypes.size(), 2u);
        EXPECT_EQ(server.requestTypes[0], OpcUa_GetEndpointsRequest_EncodeableType.TypeId);
    }

    OpcUa_ByteString used;
    OpcUa_ByteString_Initialize(&used);
    // Starts as Bad, so the Good expected below can only have been written by the call.
    OpcUa_StatusCode validation = OpcUa_Bad;
    ASSERT_EQ(OpcUa_Channel_GetUsedServerCertificate(channel, &used, &validation), OpcUa_Good);
    EXPECT_EQ(validation, OpcUa_Good);
    EXPECT_EQ(used.Length, static_cast<OpcUa_Int32>(serverIdentity.certificateBytes.size()));
    OpcUa_ByteString_Clear(&used);

    EXPECT_EQ(OpcUa_Channel_Disconnect(channel), OpcUa_Good);
}

}  // namespace channel_https_test
