/* Helpers of the endpoint tests: a listener of our own that the endpoint
 * takes for its secure listener (it records what the endpoint asks of it
 * and lets the test raise the listener's events), and message encoding and
 * decoding with the stack's tables. */
#ifndef OSTRIK_TESTS_ENDPOINT_TEST_SUPPORT_H_
#define OSTRIK_TESTS_ENDPOINT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nalto_peerrecordgate.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_endpoint.h"
#include "opcua_endpoint_internal.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "stack/core/stack_test_support.h"

namespace EndpointTest {

using Bytes = std::vector<OpcUa_Byte>;

/* The encoded message (binary encoding id, then the body) of a record. */
inline Bytes EncodeMessage(OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_Encoder* encoder = nullptr;
    EXPECT_EQ(OpcUa_BinaryEncoder_Create(&encoder), OpcUa_Good);
    OpcUa_OutputStream* stream = nullptr;
    EXPECT_EQ(OpcUa_MemoryStream_CreateWriteable(256, 0, &stream), OpcUa_Good);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle instance = nullptr;
    EXPECT_EQ(encoder->Open(encoder, stream, &context, &instance), OpcUa_Good);
    EXPECT_EQ(((OpcUa_Encoder*)instance)->WriteMessage(instance, message, type), OpcUa_Good);
    encoder->Close(encoder, &instance);
    OpcUa_Stream_Close(stream);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_MemoryStream_GetBuffer(stream, &data, &length), OpcUa_Good);
    OpcUa_UInt32 position = 0;
    OpcUa_Stream_GetPosition(stream, &position);
    Bytes bytes(data, data + position);
    OpcUa_Stream_Delete(&stream);
    OpcUa_Encoder_Delete(&encoder);
    return bytes;
}

/* A Call of one method with one Int32 argument, whose argument's encoding
 * byte says a scalar of type Variant instead: no such value may stand there. */
inline Bytes CallWithAVariantScalarOfTypeVariant(OpcUa_UInt32 handle)
{
    OpcUa_CallRequest request;
    OpcUa_CallRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = handle;
    OpcUa_CallMethodRequest method;
    OpcUa_CallMethodRequest_Initialize(&method);
    OpcUa_Variant argument;
    OpcUa_Variant_Initialize(&argument);
    argument.Datatype = OpcUaType_Int32;
    argument.Value.Int32 = 0x01020304;
    method.NoOfInputArguments = 1;
    method.InputArguments = &argument;
    request.NoOfMethodsToCall = 1;
    request.MethodsToCall = &method;
    Bytes bytes = EncodeMessage(&request, &OpcUa_CallRequest_EncodeableType);
    /* the argument closes the message: its encoding byte, then the four value bytes */
    EXPECT_EQ(bytes[bytes.size() - 5], OpcUaType_Int32);
    bytes[bytes.size() - 5] = OpcUaType_Variant;
    return bytes;
}

/* A decoded message, deleted at scope end. */
struct Message {
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* object = nullptr;
    OpcUa_StatusCode status = OpcUa_Bad;

    explicit Message(Bytes bytes)
    {
        if (bytes.empty()) {
            return;
        }
        OpcUa_Decoder* decoder = nullptr;
        EXPECT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &stream), OpcUa_Good);
        OpcUa_MessageContext context;
        OpcUa_MessageContext_Initialize(&context);
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        OpcUa_Handle instance = nullptr;
        EXPECT_EQ(decoder->Open(decoder, stream, &context, &instance), OpcUa_Good);
        status = ((OpcUa_Decoder*)instance)->ReadMessage(instance, &type, &object);
        decoder->Close(decoder, &instance);
        OpcUa_Stream_Delete(&stream);
        OpcUa_Decoder_Delete(&decoder);
    }
    ~Message()
    {
        if (type != nullptr) {
            OpcUa_EncodeableObject_Delete(type, &object);
        }
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    OpcUa_UInt32 typeId() const { return type != nullptr ? type->TypeId : 0; }
    template <typename T>
    T* as() const
    {
        return static_cast<T*>(object);
    }
};

/* What the fake listener saw and what it is told to answer. */
struct FakeListener {
    OpcUa_Listener generic;
    /* given by the endpoint */
    OpcUa_Listener_PfnOnNotify* notify = nullptr;
    OpcUa_Void* notifyData = nullptr;
    OpcUa_SecureListener_PfnSecureChannelCallback* channelCallback = nullptr;
    OpcUa_Void* channelData = nullptr;
    OpcUa_UInt32 policyCount = 0;
    std::string url;
    /* told by the test */
    OpcUa_UInt32 channelId = 7;
    OpcUa_StatusCode beginAnswer = OpcUa_Good;
    OpcUa_StatusCode endAnswer = OpcUa_Good;
    OpcUa_StatusCode channelIdAnswer = OpcUa_Good;
    std::string policyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    OpcUa_UInt32 securityModes = 4;
    /* recorded */
    int opens = 0, closes = 0, begins = 0;
    std::vector<OpcUa_StatusCode> ends;   /* status of each EndSendResponse */
    std::vector<Bytes> bodies;            /* what each good end had written */
    std::vector<OpcUa_StatusCode> aborts; /* status of each AbortSendResponse */
    std::mutex lock;                      /* guards the records: calls may answer from any thread */

    static FakeListener*& current()
    {
        static FakeListener* s = nullptr;
        return s;
    }
    static FakeListener* of(OpcUa_Listener* l) { return reinterpret_cast<FakeListener*>(l->Handle); }

    static OpcUa_StatusCode Create(OpcUa_Listener*, OpcUa_Decoder*, OpcUa_Encoder*, OpcUa_StringTable*,
                                   OpcUa_EncodeableTypeTable*, OpcUa_ByteString*, OpcUa_Key*, OpcUa_Void*,
                                   OpcUa_UInt32 count, OpcUa_Endpoint_SecurityPolicyConfiguration*,
                                   OpcUa_SecureListener_PfnSecureChannelCallback* callback, OpcUa_Void* data,
                                   OpcUa_Listener** out)
    {
        FakeListener* f = current();
        f->channelCallback = callback;
        f->channelData = data;
        f->policyCount = count;
        std::memset(&f->generic, 0, sizeof(f->generic));
        f->generic.Handle = f;
        f->generic.Open = [](OpcUa_Listener* l, OpcUa_String* url, OpcUa_Boolean, OpcUa_Listener_PfnOnNotify* cb,
                             OpcUa_Void* d) -> OpcUa_StatusCode {
            of(l)->opens++;
            of(l)->url = OpcUa_String_GetRawString(url);
            of(l)->notify = cb;
            of(l)->notifyData = d;
            return OpcUa_Good;
        };
        f->generic.Close = [](OpcUa_Listener* l) -> OpcUa_StatusCode {
            of(l)->closes++;
            return OpcUa_Good;
        };
        f->generic.BeginSendResponse = [](OpcUa_Listener* l, OpcUa_Handle, OpcUa_InputStream** in,
                                          OpcUa_OutputStream** out) -> OpcUa_StatusCode {
            {
                std::lock_guard<std::mutex> guard(of(l)->lock);
                of(l)->begins++;
            }
            EXPECT_NE(*in, nullptr);
            if (OpcUa_IsBad(of(l)->beginAnswer)) {
                return of(l)->beginAnswer;
            }
            return OpcUa_MemoryStream_CreateWriteable(256, 0, out);
        };
        f->generic.EndSendResponse = [](OpcUa_Listener* l, OpcUa_StatusCode status,
                                        OpcUa_OutputStream** out) -> OpcUa_StatusCode {
            std::lock_guard<std::mutex> guard(of(l)->lock);
            of(l)->ends.push_back(status);
            Bytes written;
            if (*out != nullptr) {
                OpcUa_Byte* data = nullptr;
                OpcUa_UInt32 length = 0;
                OpcUa_UInt32 position = 0;
                OpcUa_Stream_Close(*out);
                OpcUa_MemoryStream_GetBuffer(*out, &data, &length);
                OpcUa_Stream_GetPosition(*out, &position);
                written.assign(data, data + position);
                OpcUa_Stream_Delete(out);
            }
            of(l)->bodies.push_back(written);
            return of(l)->endAnswer;
        };
        f->generic.AbortSendResponse = [](OpcUa_Listener* l, OpcUa_StatusCode status, OpcUa_String*,
                                          OpcUa_OutputStream** out) -> OpcUa_StatusCode {
            std::lock_guard<std::mutex> guard(of(l)->lock);
            of(l)->aborts.push_back(status);
            OpcUa_Stream_Delete(out);
            return OpcUa_Good;
        };
        f->generic.Delete = [](OpcUa_Listener** l) { *l = nullptr; };
        *out = &f->generic;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode GetChannelId(OpcUa_Listener* l, OpcUa_InputStream*, OpcUa_UInt32* id)
    {
        *id = of(l)->channelId;
        return of(l)->channelIdAnswer;
    }
    static OpcUa_StatusCode GetPolicy(OpcUa_Listener* l, OpcUa_UInt32 id,
                                      OpcUa_Endpoint_SecurityPolicyConfiguration* config)
    {
        if (id != of(l)->channelId) {
            return OpcUa_BadSecureChannelIdInvalid;
        }
        OpcUa_String_AttachReadOnly(&config->sSecurityPolicyUri, of(l)->policyUri.c_str());
        config->uMessageSecurityModes = of(l)->securityModes;
        config->pbsClientCertificate = nullptr;
        return OpcUa_Good;
    }
    /* what GetPeerInfo answers for every channel */
    std::string peer = "opc.tcp://127.0.0.1:4711";
    static OpcUa_StatusCode GetPeer(OpcUa_Listener* l, OpcUa_UInt32, OpcUa_String* out)
    {
        return OpcUa_String_AttachCopy(out, of(l)->peer.c_str());
    }
    /* the bytes every channel has waiting to be sent, as the listener would say */
    std::atomic<OpcUa_UInt64> channelQueued{0};
    static OpcUa_StatusCode ChannelQueued(OpcUa_Listener* l, OpcUa_UInt32, OpcUa_UInt64* bytes)
    {
        *bytes = of(l)->channelQueued.load();
        return OpcUa_Good;
    }
    /* the word the server keeps with the channel (every request has the same
     * one); hintAnswered false: the listener has none to give */
    OpcUa_UInt32 requestHint = 0;
    bool hintAnswered = true;
    static OpcUa_UInt32* ChannelHint(OpcUa_Listener* l, OpcUa_OutputStream*)
    {
        return of(l)->hintAnswered ? &of(l)->requestHint : nullptr;
    }
    /* channel id and state of each session note, in order */
    std::vector<std::pair<OpcUa_UInt32, bool>> sessionNotes;
    static OpcUa_StatusCode SetSession(OpcUa_Listener* l, OpcUa_UInt32 id, OpcUa_Boolean active)
    {
        std::lock_guard<std::mutex> guard(of(l)->lock);
        of(l)->sessionNotes.emplace_back(id, active != OpcUa_False);
        return OpcUa_Good;
    }

    /* Raises a Request event with the bytes as the complete message; answers
     * the endpoint's result. */
    OpcUa_StatusCode request(Bytes bytes)
    {
        OpcUa_InputStream* stream = nullptr;
        EXPECT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), (OpcUa_UInt32)bytes.size(), &stream), OpcUa_Good);
        int connection = 0;
        OpcUa_StatusCode status =
            notify(&generic, notifyData, OpcUa_ListenerEvent_Request, &connection, &stream, OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
        return status;
    }
};

/* Puts a fake listener under every "opc.tcp:" endpoint opened while it lives. */
class FakeSecureListener {
public:
    FakeSecureListener()
    {
        m_saved = OpcUa_Endpoint_g_SecureListenerCalls;
        FakeListener::current() = &fake;
        /* every fake channel comes from one address: the records that
         * address caused in earlier tests must not count against this one */
        NaltoUtil::PeerRecordGates::clear();
        OpcUa_Endpoint_g_SecureListenerCalls = {FakeListener::Create, FakeListener::GetChannelId,
                                                FakeListener::GetPolicy, FakeListener::GetPeer,
                                                FakeListener::SetSession, FakeListener::ChannelQueued,
                                                FakeListener::ChannelHint};
    }
    ~FakeSecureListener()
    {
        OpcUa_Endpoint_g_SecureListenerCalls = m_saved;
        FakeListener::current() = nullptr;
    }
    FakeSecureListener(const FakeSecureListener&) = delete;
    FakeSecureListener& operator=(const FakeSecureListener&) = delete;

    FakeListener fake;

private:
    OpcUa_Endpoint_SecureListenerCalls m_saved;
};

/* One endpoint callback invocation. */
struct Event {
    eOpcUa_Endpoint_Event event;
    OpcUa_StatusCode status;
    OpcUa_UInt32 channelId;
    OpcUa_ByteString* certificate;
    std::string policy;
    OpcUa_UInt16 mode;
};

inline OpcUa_StatusCode RecordEvent(OpcUa_Endpoint*, OpcUa_Void* data, eOpcUa_Endpoint_Event event,
                                    OpcUa_StatusCode status, OpcUa_UInt32 channelId, OpcUa_ByteString* certificate,
                                    OpcUa_String* policy, OpcUa_UInt16 mode)
{
    const char* text = policy != nullptr ? OpcUa_String_GetRawString(policy) : nullptr;
    static_cast<std::vector<Event>*>(data)->push_back(
        {event, status, channelId, certificate, text != nullptr ? text : "", mode});
    return OpcUa_Good;
}

}  // namespace EndpointTest

#endif
