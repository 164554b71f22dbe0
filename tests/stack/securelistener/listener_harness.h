/* A secure listener over a fake transport listener, and a client that builds
 * its chunks with the stack's own chunk stream. The fake records what the
 * secure listener asks of the transport: closed connections with their
 * status (the ERR a UA TCP listener would send), queued output with its
 * flags, and every chunk written to a response stream. Free of any test
 * framework: the fuzz target uses it too. */
#ifndef OSTRIK_TESTS_LISTENER_HARNESS_H_
#define OSTRIK_TESTS_LISTENER_HARNESS_H_

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memorystream.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_p_pkifactory.h"
#include "opcua_securelistener.h"
#include "opcua_tcplistener.h"
#include "opcua_types.h"
#include "../securechannel/secure_pair.h"

namespace ListenerTest {

using SecureTest::Bytes;

constexpr const char* kNone = OpcUa_SecurityPolicy_None;
constexpr const char* kSha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
// One length serves the fake's streams, its receive buffer size and the client's capture
// transport, so both sides cut chunks at the same size.
constexpr OpcUa_UInt32 kChunkLength = 65536;

/* A transport output stream owned by the response: chunks go to the fake's
 * record of its connection. */
struct FakeOut {
    // Embedded by value, so the stream and its FakeOut are one allocation. The stream's Handle
    // points back to the FakeOut, and deleteStream frees both at once.
    OpcUa_Stream stream;
    OpcUa_Buffer buffer;
    // Points at a vector inside FakeInner::sent. Map nodes do not move when other connections are
    // added, so the pointer stays good while the fake lives and the entry is not erased.
    std::vector<Bytes>* sink;
    // Points at the fake's own counter, not a copy, so a test can arm it after the response has
    // begun, and whichever stream flushes first uses it up.
    long* blockAfter;
};

struct CloseRecord {
    OpcUa_Handle connection;
    OpcUa_StatusCode status;
};

// A transport listener made of a function table whose Handle leads back to this object. The static
// methods below are the table's entries and recover the object through self().
class FakeInner {
public:
    FakeInner()
    {
        // Entries that are not set below stay null, so the zeroing must come before the
        // assignments.
        std::memset(&record, 0, sizeof(record));
        record.Handle = this;
        record.Open = &FakeInner::open;
        record.Close = &FakeInner::close;
        record.BeginSendResponse = &FakeInner::begin;
        record.EndSendResponse = &FakeInner::end;
        record.AbortSendResponse = &FakeInner::abort;
        record.GetReceiveBufferSize = &FakeInner::bufferSize;
        record.CloseConnection = &FakeInner::closeConnection;
        record.AddToSendQueue = &FakeInner::addToSendQueue;
        record.GetPeerInfo = &FakeInner::peerInfo;
        record.CheckProtocolVersion = &FakeInner::protocolVersion;
    }
    // Not copyable: record.Handle holds this object's address, and a copy's table would still act
    // on the original.
    FakeInner(const FakeInner&) = delete;
    FakeInner& operator=(const FakeInner&) = delete;

    OpcUa_Listener record;
    OpcUa_Listener_PfnOnNotify* callback = nullptr;
    // Set by open and passed back with the events that Server::deliver and Server::event raise, so
    // it has meaning only after the secure listener has opened this transport.
    OpcUa_Void* callbackData = nullptr;
    // An entry appears as soon as a response begins on a connection, even if no chunk follows, so
    // test for an empty vector as well as for a missing key.
    std::map<OpcUa_Handle, std::vector<Bytes>> sent; /* chunks per connection */
    std::vector<CloseRecord> closed;
    // One entry for each call of addToSendQueue, while queuedBuffers counts list nodes: calls with
    // lists of 1 and 3 buffers leave 2 entries here and a count of 4.
    std::vector<OpcUa_UInt32> queueFlags;
    size_t queuedBuffers = 0;
    // Negative means no blocking. 0 is a valid setting and makes the flush take nothing. The flush
    // that blocks sets it back to -1, so one setting blocks one flush.
    long blockAfter = -1; /* the next flush takes this many bytes only */

    // Reports the first recorded close of the connection if there are several. When there is none,
    // the caller's status is left as it was.
    bool wasClosed(OpcUa_Handle connection, OpcUa_StatusCode* status = nullptr) const
    {
        for (const CloseRecord& c : closed) {
            if (c.connection == connection) {
                if (status != nullptr) {
                    *status = c.status;
                }
                return true;
            }
        }
        return false;
    }

private:
    static FakeInner* self(OpcUa_Listener* l) { return static_cast<FakeInner*>(l->Handle); }
    static OpcUa_StatusCode open(OpcUa_Listener* l, OpcUa_String*, OpcUa_Boolean, OpcUa_Listener_PfnOnNotify* cb,
                                 OpcUa_Void* data)
    {
        self(l)->callback = cb;
        self(l)->callbackData = data;
        // The Opened event is raised from within the open call itself, so both callback fields
        // must be stored first. The callback's result becomes the result of opening.
        return cb(l, data, OpcUa_ListenerEvent_Opened, nullptr, nullptr, OpcUa_Good);
    }
    static OpcUa_StatusCode close(OpcUa_Listener*) { return OpcUa_Good; }

    static FakeOut* outOf(OpcUa_Stream* s) { return static_cast<FakeOut*>(s->Handle); }
    static OpcUa_StatusCode chunkLength(OpcUa_Stream*, OpcUa_UInt32* length)
    {
        *length = kChunkLength;
        return OpcUa_Good;
    }
    // Takes over the caller's buffer after releasing the one held before.
    static OpcUa_StatusCode attach(OpcUa_Stream* s, OpcUa_Buffer* b)
    {
        OpcUa_Buffer_Clear(&outOf(s)->buffer);
        outOf(s)->buffer = *b;
        // Flush sends the bytes before Position, so it is moved to the end of the data: a buffer
        // with 120 bytes filled gets Position 120 and goes out whole.
        outOf(s)->buffer.Position = b->EndOfData;
        // Zeroing the caller's record leaves a single owner of the memory; otherwise both sides
        // would free it.
        std::memset(b, 0, sizeof(*b));
        return OpcUa_Good;
    }
    static OpcUa_StatusCode detach(OpcUa_Stream* s, OpcUa_Buffer* b)
    {
        *b = outOf(s)->buffer;
        // Ownership goes back to the caller, so the record here is zeroed without being cleared,
        // which would free memory the caller now holds.
        std::memset(&outOf(s)->buffer, 0, sizeof(OpcUa_Buffer));
        return OpcUa_Good;
    }
    static OpcUa_StatusCode flush(OpcUa_Stream* s, OpcUa_Boolean)
    {
        FakeOut* out = outOf(s);
        OpcUa_Buffer& b = out->buffer;
        // An empty or missing buffer is no error and adds no chunk. It does not use up blockAfter
        // either.
        if (b.Data == nullptr || b.Position == 0) {
            return OpcUa_Good;
        }
        if (*out->blockAfter >= 0) {
            const OpcUa_UInt32 taken = static_cast<OpcUa_UInt32>(*out->blockAfter);
            // EndOfData keeps the full length and Position the part taken. With 100 bytes and
            // blockAfter 40 they become 100 and 40, so bytes 40 to 99 remain; with blockAfter 500
            // Position is capped at 100.
            b.EndOfData = b.Position;
            b.Position = taken < b.EndOfData ? taken : b.EndOfData;
            *out->blockAfter = -1;
            // The buffer stays attached for detach to hand back, and nothing is added to the sink,
            // so a blocked chunk does not show up in sent.
            return OpcUa_BadWouldBlock;
        }
        // The record gets its own copy of the bytes. The buffer's memory stays attached, and the
        // two resets let it be filled again from the start.
        out->sink->emplace_back(b.Data, b.Data + b.Position);
        b.Position = 0;
        b.EndOfData = 0;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode position(OpcUa_Stream* s, OpcUa_UInt32* p)
    {
        *p = outOf(s)->buffer.Position;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode closeStream(OpcUa_Stream*) { return OpcUa_Good; }
    static OpcUa_Void deleteStream(OpcUa_Stream** s)
    {
        // Accepts a null pointer and a stream already deleted, since the pointer is nulled at the
        // end.
        if (s == nullptr || *s == nullptr) {
            return;
        }
        FakeOut* out = outOf(*s);
        // A buffer still attached is released unsent, because deleting a stream does not flush it.
        // It must go before its FakeOut does.
        OpcUa_Buffer_Clear(&out->buffer);
        delete out;
        *s = nullptr;
    }

    static OpcUa_StatusCode begin(OpcUa_Listener* l, OpcUa_Handle connection, OpcUa_InputStream** in,
                                  OpcUa_OutputStream** out)
    {
        // Beginning a response uses up the request stream, so it is released here and the caller
        // must not read it again.
        if (in != nullptr && *in != nullptr) {
            OpcUa_Stream_Delete(in);
        }
        FakeOut* f = new FakeOut;
        std::memset(&f->stream, 0, sizeof(f->stream));
        std::memset(&f->buffer, 0, sizeof(f->buffer));
        // Indexing creates the connection's entry on its first response; later responses on the
        // same connection append to the same vector.
        f->sink = &self(l)->sent[connection];
        f->blockAfter = &self(l)->blockAfter;
        f->stream.Type = OpcUa_StreamType_Output;
        // outOf() depends on this link: each stream function finds its FakeOut through Handle.
        f->stream.Handle = f;
        f->stream.GetChunkLength = chunkLength;
        f->stream.AttachBuffer = attach;
        f->stream.DetachBuffer = detach;
        f->stream.Flush = flush;
        f->stream.GetPosition = position;
        f->stream.Close = closeStream;
        f->stream.Delete = deleteStream;
        *out = &f->stream;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode end(OpcUa_Listener*, OpcUa_StatusCode status, OpcUa_OutputStream** out)
    {
        // Nothing is flushed here, so whatever should be in sent must have been flushed before the
        // response is ended.
        OpcUa_Stream_Delete(out);
        // A bad status is handed back to the caller as the result; a good or uncertain one becomes
        // Good.
        return OpcUa_IsBad(status) ? status : OpcUa_Good;
    }
    // The status and the reason text are dropped. An abort leaves no trace in the fake beyond the
    // chunks already flushed.
    static OpcUa_StatusCode abort(OpcUa_Listener*, OpcUa_StatusCode, OpcUa_String*, OpcUa_OutputStream** out)
    {
        OpcUa_Stream_Delete(out);
        return OpcUa_Good;
    }
    static OpcUa_StatusCode bufferSize(OpcUa_Listener*, OpcUa_Handle, OpcUa_UInt32* size)
    {
        *size = kChunkLength;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode closeConnection(OpcUa_Listener* l, OpcUa_Handle connection, OpcUa_StatusCode status)
    {
        // The close is recorded and nothing more: no disconnect event comes back from here. A test
        // that needs one raises it with Server::event.
        self(l)->closed.push_back({connection, status});
        return OpcUa_Good;
    }
    // Takes ownership of the whole list, its buffers and its nodes. The contents are discarded, so
    // a test can check counts and flags but not queued bytes.
    static OpcUa_StatusCode addToSendQueue(OpcUa_Listener* l, OpcUa_Handle, OpcUa_BufferList* list, OpcUa_UInt32 flags)
    {
        self(l)->queueFlags.push_back(flags);
        while (list != nullptr) {
            // The link must be read before the node is freed.
            OpcUa_BufferList* next = list->pNext;
            OpcUa_Buffer_Clear(&list->Buffer);
            OpcUa_Memory_Free(list);
            ++self(l)->queuedBuffers;
            list = next;
        }
        return OpcUa_Good;
    }
    static OpcUa_StatusCode peerInfo(OpcUa_Listener*, OpcUa_Handle, OpcUa_String* info)
    {
        // The same address is given for every connection. The string is an allocated copy that the
        // receiver has to clear.
        return OpcUa_String_AttachCopy(info, "opc.tcp://127.0.0.1:4841");
    }
    static OpcUa_StatusCode protocolVersion(OpcUa_Listener*, OpcUa_Handle, OpcUa_UInt32 version)
    {
        // Version 0 alone is accepted, which is what Client::opn sends as its
        // ClientProtocolVersion.
        return version == 0 ? OpcUa_Good : OpcUa_BadProtocolVersionUnsupported;
    }
};

/* An RSA identity: certificate DER and PKCS#1 private key DER. */
struct Identity {
    Bytes certificate;
    Bytes privateKey;
    // The key borrows the bytes of privateKey. It must not be cleared, and it is good only while
    // this Identity lives and its vector is unchanged.
    OpcUa_Key key()
    {
        OpcUa_Key k;
        OpcUa_Key_Initialize(&k);
        k.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        k.Key.Length = static_cast<OpcUa_Int32>(privateKey.size());
        k.Key.Data = privateKey.data();
        return k;
    }
};

/* A self-signed identity made with the stack's own provider. */
inline Identity makeIdentity(const char* commonName)
{
    Identity id;
    OpcUa_CryptoProvider* provider = SecureTest::makeProvider(kSha256);
    OpcUa_Key publicKey, privateKey;
    OpcUa_Key_Initialize(&publicKey);
    OpcUa_Key_Initialize(&privateKey);
    // The certificate below carries this public key and is signed with the private key of the same
    // pair, which makes it self-signed.
    OpcUa_P_OpenSSL_RSA_GenerateKeys(provider, 2048, &publicKey, &privateKey);
    // The stack's structures take non-const char pointers, hence the casts on string literals.
    OpcUa_P_Crypto_NameEntry name[] = {{const_cast<char*>("CN"), const_cast<char*>(commonName)}};
    OpcUa_P_Crypto_Extension extensions[] = {
        {const_cast<char*>("keyUsage"),
         const_cast<char*>("critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment")}};
    // Length -1 with a null pointer is the null ByteString, so a call that produces nothing leaves
    // the length test below false.
    OpcUa_ByteString certificate = {-1, nullptr};
    OpcUa_Crypto_CreateCertificate(provider, 1, 3600, name, 1, publicKey, extensions, 1, 256, privateKey, &certificate);
    // The bytes are copied into vectors so that the stack's own memory can be cleared before
    // returning. A part that was not produced leaves its vector empty, which a caller can test.
    if (certificate.Length > 0) {
        id.certificate.assign(certificate.Data, certificate.Data + certificate.Length);
    }
    if (privateKey.Key.Length > 0) {
        id.privateKey.assign(privateKey.Key.Data, privateKey.Key.Data + privateKey.Key.Length);
    }
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_Key_Clear(&publicKey);
    OpcUa_Key_Clear(&privateKey);
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    return id;
}

// One call of the channel callback. The certificate is kept as a flag, true when one of nonzero
// length was passed, so no pointer into the caller's memory outlives the call.
struct ChannelEvent {
    OpcUa_UInt32 channelId;
    eOpcUa_SecureChannel_Event event;
    OpcUa_StatusCode status;
    OpcUa_UInt16 modes;
    bool certificate;
};

/* The secure listener under test with its endpoint callback. */
class Server {
public:
    /* offerNone: whether policy None is configured; Basic256Sha256 always is
     * (Sign and SignAndEncrypt). */
    Server(Identity& identity, OpcUa_P_PKI_StoreConfig* pki, bool offerNone, bool channelCallback = true,
           OpcUa_Listener* transport = nullptr, const char* url = "opc.tcp://127.0.0.1:4841")
    {
        OpcUa_BinaryEncoder_Create(&encoder);
        OpcUa_BinaryDecoder_Create(&decoder);
        // A view of the identity's bytes and not a copy, so the Identity passed in must outlive
        // this object.
        certificate = SecureTest::over(identity.certificate);
        OpcUa_Key key = identity.key();
        OpcUa_Endpoint_SecurityPolicyConfiguration policies[2];
        // Fields that are not set below are passed as zero.
        std::memset(policies, 0, sizeof(policies));
        OpcUa_String_AttachReadOnly(&policies[0].sSecurityPolicyUri, kSha256);
        // Modes are given as a bit mask: 2 for Sign and 4 for SignAndEncrypt make 6, and None is
        // 1.
        policies[0].uMessageSecurityModes = 2 | 4;
        OpcUa_String_AttachReadOnly(&policies[1].sSecurityPolicyUri, kNone);
        policies[1].uMessageSecurityModes = 1;
        // Policy None sits last in the array, so leaving it out takes no more than passing a count
        // of 1 instead of 2. The transport is the fake unless the caller brings one.
        status = OpcUa_SecureListener_Create(transport != nullptr ? transport : &inner.record, decoder, encoder, &OpcUa_ProxyStub_g_NamespaceUris,
                                             &OpcUa_ProxyStub_g_EncodeableTypes, &certificate, &key, pki,
                                             offerNone ? 2 : 1, policies,
                                             channelCallback ? &Server::onChannel : nullptr, this, &listener);
        // status keeps the first failure, and a listener that was not created is not opened. Tests
        // should check status before using the object.
        if (status == OpcUa_Good) {
            OpcUa_String text;
            OpcUa_String_Initialize(&text);
            OpcUa_String_AttachReadOnly(&text, url);
            // Opening runs through the transport's Open, where the fake stores its callback data.
            // With a transport given by the caller the fake is not opened, so deliver and event,
            // which use that data, are not meant for that setup.
            status = OpcUa_Listener_Open(listener, &text, OpcUa_False, &Server::onEndpoint, this);
        }
    }
    ~Server()
    {
        // Requests kept by Mode::Keep belong to this object and are released while the listener
        // still exists.
        for (OpcUa_Stream*& held : heldRequests) {
            OpcUa_Stream_Delete(&held);
        }
        // The listener goes before the encoder and decoder it was created with. The destructor
        // body runs before any member is destroyed, so the fake and the event records are still
        // there for calls made during deletion.
        OpcUa_Listener_Delete(&listener);
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Decoder_Delete(&decoder);
    }
    // Not copyable: the listener holds this object's address as callback data and the address of
    // the fake's record.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Gives access to the stack's internal state. It needs a listener that was created, as the
    // pointer is followed unchecked.
    OpcUa_SecureListener* record() const { return static_cast<OpcUa_SecureListener*>(listener->Handle); }

    /* One chunk as the transport hands it over. */
    OpcUa_StatusCode deliver(OpcUa_Handle connection, const Bytes& chunk,
                             OpcUa_ListenerEvent event = OpcUa_ListenerEvent_Request)
    {
        // The stream needs writable memory, and working on a copy keeps the caller's chunk
        // unchanged, so a test can deliver the same chunk twice.
        Bytes copy = chunk;
        OpcUa_InputStream* stream = nullptr;
        OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &stream);
        const OpcUa_StatusCode result =
            OpcUa_SecureListener_OnTransportEvent(&inner.record, inner.callbackData, event, connection, &stream,
                                                  OpcUa_Good);
        // A listener that takes the stream nulls the pointer; one that is still set is closed and
        // deleted here.
        if (stream != nullptr) {
            OpcUa_Stream_Close(stream);
            OpcUa_Stream_Delete(&stream);
        }
        return result;
    }
    // For events that carry no data, such as a connect or a disconnect. Chunks go through deliver,
    // which supplies the stream.
    OpcUa_StatusCode event(OpcUa_ListenerEvent event, OpcUa_Handle connection, OpcUa_StatusCode status = OpcUa_Good)
    {
        return OpcUa_SecureListener_OnTransportEvent(&inner.record, inner.callbackData, event, connection, nullptr,
                                                     status);
    }
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            // Runs the channel manager's timer callback directly on the calling thread, so a test
            // can make channels age without waiting: tick(3) makes three calls with 10000 each.
            OpcUa_SecureListener_ChannelManager_TimerCallback(record()->ChannelManager, nullptr, 10000);
        }
    }

    FakeInner inner;
    OpcUa_Listener* listener = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    // Holds a pointer into the Identity's vector, so it is not cleared in the destructor.
    OpcUa_ByteString certificate;
    // Result of the constructor: Bad until the creation has been tried, then the result of
    // creating or, when that was good, of opening.
    OpcUa_StatusCode status = OpcUa_Bad;
    std::vector<ChannelEvent> channelEvents;
    std::vector<OpcUa_UInt32> requestTypes; /* type ids of requests handed up */
    std::mutex requestTypesLock;            /* held to add to requestTypes */
    /* What the endpoint does with a request: answer it at once (echoing its
     * type's response as a ServiceFault), keep it, or refuse it. */
    enum class Mode { Answer, Keep, Refuse } mode = Mode::Answer;
    /* The size of an answer: 0, a ServiceFault; more, a body of so many
     * empty ReadValueIds, about 16 bytes each (the listener sends any body). */
    size_t answerNodes = 0;
    // Streams taken over in Mode::Keep and owned here. A test can pass one to answer() later;
    // those still set at the end are deleted by the destructor.
    std::vector<OpcUa_Stream*> heldRequests;
    /* Called when a request reaches the endpoint, before it is handled. */
    std::function<void()> onRequest;
    /* Called for each secure channel event once it is recorded, on the
     * thread that tells it, before the listener goes on. */
    std::function<void(const ChannelEvent&)> onChannelEvent;

    // Sends one response to a request, which may be the one just received or one kept earlier. The
    // request stream is used up by beginning the response.
    OpcUa_StatusCode answer(OpcUa_Stream** request)
    {
        OpcUa_OutputStream* out = nullptr;
        // The connection handle passed is the constant 1, whatever connection the request came in
        // on.
        OpcUa_StatusCode status = OpcUa_Listener_BeginSendResponse(listener, reinterpret_cast<OpcUa_Handle>(1),
                                                                   request, &out);
        if (status != OpcUa_Good) {
            return status;
        }
        if (answerNodes > 0) {
            // Uses the same size setting for every answer until it is changed. At about 16 bytes
            // per node, 5000 nodes give some 80000 bytes, more than one chunk of 65536 can hold.
            status = encodeReadRequest(out, answerNodes);
        } else {
            OpcUa_ServiceFault fault;
            OpcUa_ServiceFault_Initialize(&fault);
            fault.ResponseHeader.ServiceResult = OpcUa_BadServiceUnsupported;
            status = encode(out, &fault, &OpcUa_ServiceFault_EncodeableType);
        }
        // The response is ended even when encoding failed, with that failure as its status, so the
        // output stream is not left open.
        return OpcUa_Listener_EndSendResponse(listener, status, &out);
    }

    // A body of chosen size: a ReadRequest of `nodes` empty ReadValueIds.
    OpcUa_StatusCode encodeReadRequest(OpcUa_OutputStream* out, size_t nodes)
    {
        OpcUa_ReadRequest body;
        OpcUa_ReadRequest_Initialize(&body);
        std::vector<OpcUa_ReadValueId> ids(nodes);
        for (auto& id : ids) {
            OpcUa_ReadValueId_Initialize(&id);
        }
        body.NoOfNodesToRead = static_cast<OpcUa_Int32>(nodes);
        // The body borrows the vector's array. It must not be cleared, which would free memory it
        // does not own, and it has to be encoded before the vector goes out of scope, as happens
        // here.
        body.NodesToRead = ids.data();
        return encode(out, &body, &OpcUa_ReadRequest_EncodeableType);
    }

    // Shared with Client, which encodes its requests through it. The encoder writes the type's
    // encoding id before the fields, and onEndpoint and the decoder rely on that id.
    OpcUa_StatusCode encode(OpcUa_OutputStream* out, OpcUa_Void* message, OpcUa_EncodeableType* type)
    {
        OpcUa_MessageContext context;
        OpcUa_MessageContext_Initialize(&context);
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        OpcUa_Handle handle = nullptr;
        OpcUa_StatusCode status = encoder->Open(encoder, out, &context, &handle);
        if (status == OpcUa_Good) {
            // The handle exists only after a good Open. It is closed whether or not the write
            // succeeded, and the write's result is what the caller gets.
            status = encoder->WriteMessage(handle, message, type);
            OpcUa_Encoder_Close(encoder, &handle);
        }
        OpcUa_MessageContext_Clear(&context);
        return status;
    }

private:
    static OpcUa_StatusCode onChannel(OpcUa_UInt32 id, eOpcUa_SecureChannel_Event event, OpcUa_StatusCode status,
                                      OpcUa_ByteString* certificate, OpcUa_String*, OpcUa_UInt16 modes,
                                      OpcUa_Void* data)
    {
        auto* self = static_cast<Server*>(data);
        // The event is stored before the hook runs, so the hook finds it in channelEvents. The
        // reference it receives points into that vector and must not be kept, as a later event can
        // move the storage.
        self->channelEvents.push_back({id, event, status, modes, certificate != nullptr && certificate->Length > 0});
        if (self->onChannelEvent) {
            self->onChannelEvent(self->channelEvents.back());
        }
        return OpcUa_Good;
    }
    static OpcUa_StatusCode onEndpoint(OpcUa_Listener*, OpcUa_Void* data, OpcUa_ListenerEvent event, OpcUa_Handle,
                                       OpcUa_InputStream** stream, OpcUa_StatusCode)
    {
        auto* self = static_cast<Server*>(data);
        // Events other than requests, and requests without a stream, are acknowledged and
        // otherwise ignored.
        if (event != OpcUa_ListenerEvent_Request || stream == nullptr || *stream == nullptr) {
            return OpcUa_Good;
        }
        if (self->onRequest) {
            self->onRequest();
        }
        /* Peek at the type id: the encoding id's numeric identifier. */
        OpcUa_Byte head[4] = {0, 0, 0, 0};
        OpcUa_UInt32 count = 4;
        // count goes in as the number of bytes wanted. The array starts zeroed, so a body shorter
        // than four bytes reads as zeros at its end.
        OpcUa_Stream_Read(*stream, head, &count);
        // The read moved the stream on, so it is rewound for whoever decodes the message from its
        // type id.
        OpcUa_Stream_SetPosition(*stream, 0);
        {
            /* connections served on threads of their own reach here at once */
            std::lock_guard<std::mutex> guard(self->requestTypesLock);
            // A first byte of 1 marks the four-byte NodeId form: namespace, then the identifier
            // with its low byte first. The bytes 01 00 77 02 give 0x0277, which is 631, a
            // ReadRequest. Any other form is recorded as 0.
            self->requestTypes.push_back(head[0] == 1 ? static_cast<OpcUa_UInt32>(head[2] | (head[3] << 8)) : 0);
        }
        switch (self->mode) {
        case Mode::Answer:
            return self->answer(stream);
        case Mode::Keep:
            // Storing the pointer and nulling the caller's takes over ownership, so the listener
            // does not delete a request that is still to be answered.
            self->heldRequests.push_back(*stream);
            *stream = nullptr;
            return OpcUa_Good;
        default:
            // The stream is left in place for the listener to release, and the bad status tells it
            // that no answer was made.
            return OpcUa_BadServiceUnsupported;
        }
    }
};

/* A client of the listener: OPN, MSG and CLO chunks made by the chunk
 * stream, and the server's answers read back. */
class Client {
public:
    // The server, the policy string and the identities are borrowed and must outlive the client.
    // When own is given, serverIdentity must be given too, as opn reads the server's certificate
    // from it.
    Client(Server& server, OpcUa_Handle connection, const char* policy, OpcUa_UInt32 mode, Identity* own = nullptr,
           Identity* serverIdentity = nullptr)
        : m_server(server), connection(connection), policy(policy), mode(mode), m_own(own), m_peer(serverIdentity)
    {
        // The channel starts without an id or keys. acceptOpn gives it both, so a secured MSG or
        // CLO can be made only after that.
        OpcUa_TcpSecureChannel_Create(&channel);
        channel->TransportConnection = connection;
        provider = SecureTest::makeProvider(policy);
    }
    ~Client()
    {
        OpcUa_TcpSecureChannel_Delete(&channel);
        OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /* The OPN request chunk. headerPolicy overrides the URI in the security
     * header; withCertificate false sends none (mode None on the wire). */
    Bytes opn(OpcUa_UInt32 requestType = OpcUa_SecurityTokenRequestType_Issue, int nonceLength = -1,
              OpcUa_UInt32 requestedMode = 0, bool withCertificate = true, bool withThumbprint = true,
              OpcUa_UInt32 requestHandle = 77)
    {
        // Decides the whole shape of the chunk: with an own identity and a certificate wanted it
        // is signed and encrypted, otherwise it goes out in plain form without certificates.
        const bool secured = m_own != nullptr && withCertificate;
        OpcUa_OpenSecureChannelRequest request;
        OpcUa_OpenSecureChannelRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = requestHandle;
        request.ClientProtocolVersion = 0;
        request.RequestType = static_cast<OpcUa_SecurityTokenRequestType>(requestType);
        // requestedMode changes just the field in the request body, where 0 means the client's own
        // mode. Keys are still derived for the own mode in install.
        request.SecurityMode = static_cast<OpcUa_MessageSecurityMode>(requestedMode != 0 ? requestedMode : mode);
        request.RequestedLifetime = 600000;
        // A negative length picks the default, 32 bytes when secured and none otherwise. 0 or more
        // is taken as given, so 0 sends no nonce even when secured and 16 sends one of 16 bytes.
        const size_t length = nonceLength >= 0 ? static_cast<size_t>(nonceLength) : (secured ? 32 : 0);
        // Kept in the member because install derives the keys from it. A second opn replaces it,
        // so the response to accept is the one to the latest request.
        clientNonce = SecureTest::fixedNonce(9, length);
        if (length > 0) {
            request.ClientNonce = SecureTest::over(clientNonce);
        }
        // Collects the chunks the secure stream writes. It must outlive the output stream, which
        // is deleted below before this goes out of scope.
        SecureTest::CaptureTransport capture(kChunkLength);
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        OpcUa_String_AttachReadOnly(&uri, policy);
        OpcUa_ByteString ownCertificate{};
        OpcUa_ByteString peerCertificate{};
        OpcUa_Key ownKey;
        OpcUa_Key_Initialize(&ownKey);
        Bytes thumbprint;
        OpcUa_ByteString thumb{-1, nullptr};
        if (secured) {
            ownCertificate = SecureTest::over(m_own->certificate);
            peerCertificate = SecureTest::over(m_peer->certificate);
            ownKey = m_own->key();
            // The SHA-1 thumbprint of the receiver's certificate tells the server which of its
            // keys the chunk is encrypted for. Without withThumbprint the null ByteString is sent
            // in its place.
            thumbprint = sha1(m_peer->certificate);
            if (withThumbprint) {
                thumb = SecureTest::over(thumbprint);
            }
        }
        OpcUa_OutputStream* out = nullptr;
        // An OPN chunk is signed and encrypted together, so a secured one uses mode 3 even when
        // the channel asked for is Sign only; 1 is None.
        OpcUa_StatusCode status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
            capture.stream(), channel, ++m_requestId, &uri, secured ? 3 : 1, provider,
            secured ? &ownCertificate : nullptr, secured ? &ownKey : nullptr, secured ? &peerCertificate : nullptr,
            &thumb, &out);
        if (status == OpcUa_Good) {
            m_server.encode(out, &request, &OpcUa_OpenSecureChannelRequest_EncodeableType);
            // Closing finishes the message and passes what is still buffered to the capture, so
            // the chunks are read only after it.
            OpcUa_Stream_Close(out);
            OpcUa_Stream_Delete(&out);
        }
        // The nonce points into clientNonce. It is replaced by the null value first, or the Clear
        // below would free memory that belongs to the vector.
        request.ClientNonce = OpcUa_ByteString{-1, nullptr};
        OpcUa_OpenSecureChannelRequest_Clear(&request);
        if (secured && !withCertificate) {
            return {};
        }
        if (secured && withCertificate && !withThumbprint && !capture.chunks.empty()) {
            return capture.chunks.back();
        }
        // An empty result means that no chunk was made, for example because the output stream
        // could not be created.
        return capture.chunks.empty() ? Bytes() : capture.chunks.back();
    }

    /* Reads the OPN response chunk and opens (or renews) the own channel with
     * its token and nonce. */
    OpcUa_StatusCode acceptOpn(const Bytes& chunk, OpcUa_OpenSecureChannelResponse* responseOut = nullptr)
    {
        Bytes copy = chunk;
        OpcUa_InputStream* transport = nullptr;
        OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &transport);
        OpcUa_UInt32 type = 0, channelId = 0;
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        OpcUa_ByteString sender{-1, nullptr}, thumb{-1, nullptr};
        // The order is fixed: the message type, then the asymmetric header, then the rest. Each
        // step reads on from where the one before left the stream.
        OpcUa_StatusCode status = OpcUa_SecureStream_CheckInputHeaderType(transport, &type);
        if (status == OpcUa_Good) {
            status = OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &channelId, &uri, &sender, &thumb);
        }
        // Taken from the response itself: a sender certificate in its header means the chunk is
        // secured, whatever the client was set up with.
        const bool secured = sender.Length > 0;
        OpcUa_InputStream* message = nullptr;
        OpcUa_ByteString ownCertificate{};
        OpcUa_Key ownKey;
        OpcUa_Key_Initialize(&ownKey);
        if (secured && m_own != nullptr) {
            ownCertificate = SecureTest::over(m_own->certificate);
            ownKey = m_own->key();
        }
        if (status == OpcUa_Good) {
            // The own key decrypts the chunk, and the sender's certificate serves to check its
            // signature.
            status = OpcUa_SecureStream_CreateOpenSecureChannelInput(provider, secured ? 3 : 1, &ownCertificate,
                                                                     &ownKey, &sender, &thumb, 1, &message);
        }
        if (status == OpcUa_Good) {
            status = OpcUa_SecureStream_AppendInput(transport, message, nullptr, nullptr, nullptr, provider, channel);
        }
        OpcUa_OpenSecureChannelResponse* response = nullptr;
        if (status == OpcUa_Good) {
            status = decode(message, reinterpret_cast<OpcUa_Void**>(&response), OpcUa_OpenSecureChannelResponse_EncodeableType.TypeId);
        }
        if (status == OpcUa_Good) {
            // Installed before the response is handed out, as the server nonce inside it is needed
            // to derive the keys.
            status = install(*response);
            if (responseOut != nullptr) {
                *responseOut = *response;
                // The structure was copied shallowly, so its strings and nonce now belong to the
                // caller, who has to clear them. Only the outer block is freed here; deleting the
                // whole object would free them twice.
                OpcUa_Memory_Free(response);
                response = nullptr;
            }
        }
        if (response != nullptr) {
            OpcUa_EncodeableObject_Delete(&OpcUa_OpenSecureChannelResponse_EncodeableType,
                                          reinterpret_cast<OpcUa_Void**>(&response));
        }
        // Reached on failure as well, when some of these are still null.
        OpcUa_Stream_Delete(&message);
        OpcUa_Stream_Delete(&transport);
        OpcUa_String_Clear(&uri);
        OpcUa_ByteString_Clear(&sender);
        OpcUa_ByteString_Clear(&thumb);
        return status;
    }

    /* A request message as MSG chunks. */
    std::vector<Bytes> msg(OpcUa_Void* request, OpcUa_EncodeableType* type,
                           OpcUa_UInt32 messageType = OpcUa_SecureStream_MessageType_Msg)
    {
        SecureTest::CaptureTransport capture(kChunkLength);
        OpcUa_OutputStream* out = nullptr;
        // Each message takes the next request id, even when creating the stream fails. In that
        // case the result is an empty vector.
        if (OpcUa_SecureStream_CreateOutput(capture.stream(), messageType, ++m_requestId, channel, &out) == OpcUa_Good) {
            m_server.encode(out, request, type);
            OpcUa_Stream_Close(out);
            OpcUa_Stream_Delete(&out);
        }
        return capture.chunks;
    }
    /* A message body given as its bytes (type id and fields, as a client
     * may send them) as MSG chunks. */
    std::vector<Bytes> msgBytes(const Bytes& body)
    {
        SecureTest::CaptureTransport capture(kChunkLength);
        OpcUa_OutputStream* out = nullptr;
        if (OpcUa_SecureStream_CreateOutput(capture.stream(), OpcUa_SecureStream_MessageType_Msg, ++m_requestId,
                                            channel, &out) == OpcUa_Good) {
            // The bytes go out as given, with no encoder involved, so a malformed body can be sent
            // under correct chunk framing and security.
            OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size()));
            OpcUa_Stream_Close(out);
            OpcUa_Stream_Delete(&out);
        }
        return capture.chunks;
    }
    std::vector<Bytes> getEndpoints(bool additionalHeader = false)
    {
        OpcUa_GetEndpointsRequest request;
        OpcUa_GetEndpointsRequest_Initialize(&request);
        OpcUa_ServiceFault body;
        OpcUa_ServiceFault_Initialize(&body);
        if (additionalHeader) {
            // Puts a ServiceFault inside the additional header as an extension object, a type the
            // server can decode but has no use for there. The encoding id is filled in to match
            // the type pointer.
            request.RequestHeader.AdditionalHeader.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
            request.RequestHeader.AdditionalHeader.TypeId.NodeId.Identifier.Numeric =
                OpcUa_ServiceFault_EncodeableType.BinaryEncodingTypeId;
            request.RequestHeader.AdditionalHeader.Body.EncodeableObject.Type = &OpcUa_ServiceFault_EncodeableType;
            // The header borrows the local body. msg encodes the request before body goes out of
            // scope, and the request is not cleared, since that would try to free it.
            request.RequestHeader.AdditionalHeader.Body.EncodeableObject.Object = &body;
        }
        std::vector<Bytes> chunks = msg(&request, &OpcUa_GetEndpointsRequest_EncodeableType);
        return chunks;
    }
    std::vector<Bytes> read(size_t nodes = 1)
    {
        OpcUa_ReadRequest request;
        OpcUa_ReadRequest_Initialize(&request);
        std::vector<OpcUa_ReadValueId> ids(nodes);
        for (auto& id : ids) {
            OpcUa_ReadValueId_Initialize(&id);
            // Attribute 13 is Value in the OPC UA numbering.
            id.AttributeId = 13;
        }
        request.NoOfNodesToRead = static_cast<OpcUa_Int32>(nodes);
        // Borrowed from the vector as in Server::encodeReadRequest, so the request is encoded at
        // once and not cleared.
        request.NodesToRead = ids.data();
        return msg(&request, &OpcUa_ReadRequest_EncodeableType);
    }
    std::vector<Bytes> clo()
    {
        OpcUa_CloseSecureChannelRequest request;
        OpcUa_CloseSecureChannelRequest_Initialize(&request);
        // Closing a channel is an ordinary message on the symmetric keys; the CLO message type is
        // what sets it apart.
        return msg(&request, &OpcUa_CloseSecureChannelRequest_EncodeableType, OpcUa_SecureStream_MessageType_Clo);
    }

    /* A MSG response chunk read back; its body's first encoding id, and when
     * asked its response header's request handle and service result. */
    OpcUa_StatusCode acceptMsg(const std::vector<Bytes>& chunks, OpcUa_UInt32* typeId,
                               OpcUa_ResponseHeader* header = nullptr)
    {
        // Starts null and is passed to each receiveChunk call, so that a response of several
        // chunks is gathered into one stream before it is decoded.
        OpcUa_Stream* message = nullptr;
        OpcUa_StatusCode status = OpcUa_Good;
        for (const Bytes& chunk : chunks) {
            status = SecureTest::receiveChunk(channel, chunk, &message);
            if (status != OpcUa_Good) {
                break;
            }
        }
        // An empty list of chunks ends with Good and without touching typeId, so a caller should
        // set typeId to a known value beforehand.
        if (status == OpcUa_Good && message != nullptr) {
            OpcUa_Void* object = nullptr;
            OpcUa_EncodeableType* type = nullptr;
            status = decodeAny(message, &object, &type);
            if (status == OpcUa_Good) {
                *typeId = type->TypeId;
                if (header != nullptr) {
                    /* every response begins with its header */
                    header->RequestHandle = static_cast<OpcUa_ResponseHeader*>(object)->RequestHandle;
                    // The header is the first member of a response, so its address is the object's
                    // own. Just two plain values are copied, and nothing in header points into the
                    // object deleted below.
                    header->ServiceResult = static_cast<OpcUa_ResponseHeader*>(object)->ServiceResult;
                }
                OpcUa_EncodeableObject_Delete(type, &object);
            }
        }
        OpcUa_Stream_Delete(&message);
        return status;
    }

    Server& m_server;
    OpcUa_Handle connection;
    const char* policy;
    OpcUa_UInt32 mode;
    OpcUa_SecureChannel* channel = nullptr;
    OpcUa_CryptoProvider* provider = nullptr;
    Bytes clientNonce;
    // The token of the last response passed to install, stored even if the keys could not be
    // derived from it.
    OpcUa_ChannelSecurityToken token{};

private:
    static Bytes sha1(const Bytes& data)
    {
        // A SHA-1 digest has 20 bytes. The ByteString below is a view of this vector, so the stack
        // writes the result straight into it.
        Bytes digest(20);
        OpcUa_CryptoProvider* p = SecureTest::makeProvider(kSha256);
        Bytes copy = data;
        OpcUa_ByteString certificate = SecureTest::over(copy);
        OpcUa_ByteString out = SecureTest::over(digest);
        OpcUa_Crypto_GetCertificateThumbprint(p, &certificate, &out);
        OpcUa_SecureChannel_DeleteCryptoProvider(&p);
        return digest;
    }
    OpcUa_StatusCode decodeAny(OpcUa_Stream* message, OpcUa_Void** object, OpcUa_EncodeableType** type)
    {
        OpcUa_MessageContext context;
        OpcUa_MessageContext_Initialize(&context);
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        OpcUa_Handle handle = nullptr;
        OpcUa_StatusCode status = m_server.decoder->Open(m_server.decoder, message, &context, &handle);
        if (status == OpcUa_Good) {
            // The type pointer comes in null, so the decoder picks the type from the encoding id
            // in the message and reports it. On success the object belongs to the caller.
            status = m_server.decoder->ReadMessage(handle, type, object);
            OpcUa_Decoder_Close(m_server.decoder, &handle);
        }
        OpcUa_MessageContext_Clear(&context);
        return status;
    }
    OpcUa_StatusCode decode(OpcUa_Stream* message, OpcUa_Void** object, OpcUa_UInt32 expected)
    {
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_StatusCode status = decodeAny(message, object, &type);
        // A message of another type, such as a ServiceFault in place of the expected response, is
        // deleted here and reported as an error, so the caller gets no object to cast wrongly.
        if (status == OpcUa_Good && type->TypeId != expected) {
            OpcUa_EncodeableObject_Delete(type, object);
            status = OpcUa_BadUnexpectedError;
        }
        return status;
    }
    OpcUa_StatusCode install(OpcUa_OpenSecureChannelResponse& response)
    {
        token = response.SecurityToken;
        // A new provider for each token: on success the channel keeps it together with the keys.
        // The member provider stays with the client for OPN chunks.
        OpcUa_CryptoProvider* keysProvider = SecureTest::makeProvider(policy);
        OpcUa_ByteString c = SecureTest::over(clientNonce);
        OpcUa_SecurityKeyset* clientSet = nullptr;
        OpcUa_SecurityKeyset* serverSet = nullptr;
        // Both sides derive the same two key sets from the two nonces, which is why the client
        // nonce has to be the one sent in the request being answered.
        OpcUa_StatusCode status =
            OpcUa_SecureChannel_DeriveKeys(mode, keysProvider, &c, &response.ServerNonce, &clientSet, &serverSet);
        if (status == OpcUa_Good) {
            // Must be read before the id is stored in the next statement, otherwise a first open
            // would be taken for a renewal.
            const bool renewing = channel->SecureChannelId != 0;
            channel->SecureChannelId = token.ChannelId;
            // The server's keys come first, for reading what the server sends, and the client's
            // after the token, for its own messages. Swapped, neither side could verify the other.
            status = renewing ? channel->Renew(channel, connection, mode, nullptr, nullptr, serverSet, token,
                                               clientSet, keysProvider)
                              : channel->Open(channel, connection, mode, nullptr, nullptr, serverSet, token,
                                              clientSet, keysProvider);
        }
        if (status != OpcUa_Good) {
            // The channel did not take the provider over, so it is still owned here.
            OpcUa_SecureChannel_DeleteCryptoProvider(&keysProvider);
        }
        return status;
    }

    Identity* m_own;
    Identity* m_peer;
    // Incremented before use, so the first message has id 1. OPN, MSG and CLO share the one
    // sequence.
    OpcUa_UInt32 m_requestId = 0;
};

} // namespace ListenerTest

#endif
