/* The server's side of a secure channel, scripted, for the client secure
 * connection's tests and fuzz target: a fake transport connection that
 * captures every chunk the client sends and lets the test raise transport
 * events, and a scripted server that reads the client's OPN and MSG chunks
 * and answers them with chunks built by the chunk stream itself (or forged).
 * Free of any test framework. */
#ifndef OSTRIK_TESTS_SECURE_SERVER_H_
#define OSTRIK_TESTS_SECURE_SERVER_H_

#include <openssl/sha.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memorystream.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_secureconnection.h"
#include "opcua_types.h"
#include "secure_pair.h"

namespace SecureTest {

/* An RSA key pair and a self-signed certificate, made once per key size and
 * index in a process. */
struct Identity {
    // Both vectors are filled together by makeIdentity(). An empty certificate marks an identity
    // that has not been made yet.
    Bytes certificate;
    Bytes privateKey;
    // Returns a view, not a copy: Data points into privateKey. The Identity must stay alive and
    // unchanged while the key is in use, and the key must not be passed to OpcUa_Key_Clear, which
    // would free memory owned by the vector.
    OpcUa_Key key()
    {
        OpcUa_Key k;
        OpcUa_Key_Initialize(&k);
        k.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        k.Key.Length = static_cast<OpcUa_Int32>(privateKey.size());
        k.Key.Data = privateKey.data();
        return k;
    }
    OpcUa_ByteString cert() { return over(certificate); }
    // The SHA-1 digest of the whole encoded certificate, 20 bytes. This is how an OPN header names
    // the certificate of its receiver, so opnResponse() sends the client's thumbprint, not the
    // server's.
    Bytes thumbprint() const
    {
        Bytes digest(SHA_DIGEST_LENGTH);
        SHA1(certificate.data(), certificate.size(), digest.data());
        return digest;
    }
};

// Returns a reference into the static map. Map entries do not move when others are added, so the
// reference stays good while more identities are made. The lock is held through key generation, so
// a second thread asking for the same identity waits and then finds it finished.
inline Identity& makeIdentity(int which, OpcUa_UInt32 bits = 2048)
{
    static std::mutex mutex;
    static std::map<std::pair<OpcUa_UInt32, int>, Identity> made;
    std::lock_guard<std::mutex> lock(mutex);
    // The lookup creates an empty entry on first use. makeIdentity(1) and makeIdentity(1, 2048)
    // share one entry, while makeIdentity(1, 1024) makes another. If no certificate comes out
    // below, the entry stays empty and the next call tries again.
    Identity& id = made[{bits, which}];
    if (!id.certificate.empty()) {
        return id;
    }
    // This provider serves just to make the keys and the certificate and is deleted before
    // returning. A ScriptedServer makes its own provider from its own policy.
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_Basic128Rsa15);
    OpcUa_Key publicKey, privateKey;
    OpcUa_Key_Initialize(&publicKey);
    OpcUa_Key_Initialize(&privateKey);
    OpcUa_P_OpenSSL_RSA_GenerateKeys(provider, bits, &publicKey, &privateKey);
    OpcUa_P_Crypto_NameEntry name[] = {{const_cast<char*>("CN"), const_cast<char*>("Ostrik secure connection test")}};
    OpcUa_P_Crypto_Extension extensions[] = {
        {const_cast<char*>("keyUsage"),
         const_cast<char*>("critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment")}};
    OpcUa_ByteString certificate = {-1, nullptr};
    OpcUa_Crypto_CreateCertificate(provider, which, 3600, name, 1, publicKey, extensions, 1, 256, privateKey,
                                   &certificate);
    if (certificate.Length > 0) {
        // Copying into vectors lets the stack's buffers be cleared below without affecting the
        // identity.
        id.certificate.assign(certificate.Data, certificate.Data + certificate.Length);
        id.privateKey.assign(privateKey.Key.Data, privateKey.Key.Data + privateKey.Key.Length);
    }
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_Key_Clear(&publicKey);
    OpcUa_Key_Clear(&privateKey);
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    return id;
}

/* A transport connection without a network, locking as the UA TCP connection
 * does: BeginSendRequest hands out a stream of its own for each message and
 * holds no lock across the send; a flush takes the transport's lock only
 * while it appends its chunk to the capture (the socket write), and
 * AddToSendQueue only while it appends to the queue. Nothing else is called
 * under that lock, so it is a leaf in any lock order. Every transport call is
 * counted, and the test raises the transport's events itself through
 * OpcUa_SecureConnection_OnTransportEvent. */
class FakeTransport {
public:
    explicit FakeTransport(OpcUa_UInt32 chunkLength = 8192) : capture(chunkLength), m_chunkLength(chunkLength)
    {
        // Callbacks that are not assigned below stay null, so code under test that starts to use
        // another member of the connection needs an implementation added here first.
        std::memset(&record, 0, sizeof(record));
        record.Handle = this;
        record.Connect = &FakeTransport::connect;
        record.Disconnect = &FakeTransport::disconnect;
        record.BeginSendRequest = &FakeTransport::beginSend;
        record.EndSendRequest = &FakeTransport::endSend;
        record.AbortSendRequest = &FakeTransport::abortSend;
        record.GetReceiveBufferSize = &FakeTransport::receiveSize;
        record.AddToSendQueue = &FakeTransport::addToQueue;
        record.CheckProtocolVersion = &FakeTransport::checkVersion;
    }
    // record.Handle points back at this object, so a copy would carry a record whose callbacks act
    // on the original.
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    // The connection to give to the code under test. Its callbacks reach this object through
    // Handle, so the FakeTransport must outlive every user of the record.
    OpcUa_Connection record;
    /* Chunks the client sent, in the order their flushes took the lock. Read
     * it through sent() while senders may run; its blockAfter is set before. */
    CaptureTransport capture;
    std::mutex mutex; /* guards capture and queued; held only for an append or a copy */
    // With the default, connecting is still pending when Connect returns, and the test has to
    // raise the connect event itself. Set another status to make the call answer differently; the
    // attempt is counted either way.
    OpcUa_StatusCode connectResult = OpcUa_GoodCompletesAsynchronously;
    // Any value other than OpcUa_Good makes BeginSendRequest return it without a stream.
    OpcUa_StatusCode beginResult = OpcUa_Good;
    OpcUa_StatusCode endResult = OpcUa_Good; /* what EndSendRequest answers once the message is out */
    OpcUa_UInt32 receiveBufferSize = 65536;
    // The one version that CheckProtocolVersion accepts, compared for equality. Its default of 0
    // agrees with the default in OpnAnswer, so a test of a version mismatch changes one of the
    // two.
    OpcUa_UInt32 protocolVersion = 0;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> aborts{0};
    std::atomic<int> ends{0};
    std::vector<Bytes> queued; /* what AddToSendQueue was handed */
    /* What AddToSendQueue answers: as the UA TCP connection, bytes that
     * wait (SendQueueEmpty, raised by the test, follows), or Good when its
     * queue went empty at once. It never raises an event from within. */
    OpcUa_StatusCode queueResult = OpcUa_GoodCompletesAsynchronously;

    // Returns a copy made under the lock, so the test can walk the chunks while other threads go
    // on flushing. The lock is not recursive, so do not call this with mutex already held.
    std::vector<Bytes> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return capture.chunks;
    }

private:
    /* One message's output stream: its own buffer, flushed into the capture. */
    struct MessageStream {
        // The client holds a pointer to this member, and the callbacks get back to the whole
        // struct through its Handle. Deleting the stream therefore means deleting the struct.
        OpcUa_Stream stream;
        OpcUa_Buffer buffer;
        FakeTransport* transport;
    };

    static FakeTransport* self(OpcUa_Connection* c) { return static_cast<FakeTransport*>(c->Handle); }
    static MessageStream* message(OpcUa_Stream* stream) { return static_cast<MessageStream*>(stream->Handle); }

    static OpcUa_StatusCode chunkLength(OpcUa_Stream* stream, OpcUa_UInt32* length)
    {
        *length = message(stream)->transport->m_chunkLength;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode position(OpcUa_Stream* stream, OpcUa_UInt32* at)
    {
        *at = message(stream)->buffer.Position;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode attach(OpcUa_Stream* stream, OpcUa_Buffer* buffer)
    {
        // Works on the buffer of this message alone, so messages being built at the same time do
        // not touch each other's bytes and no lock is needed here.
        return AdoptStreamBuffer(message(stream)->buffer, buffer);
    }
    static OpcUa_StatusCode detach(OpcUa_Stream* stream, OpcUa_Buffer* buffer)
    {
        return HandOverStreamBuffer(message(stream)->buffer, buffer);
    }
    static OpcUa_StatusCode flush(OpcUa_Stream* stream, OpcUa_Boolean last)
    {
        MessageStream* m = message(stream);
        // Messages sent in parallel meet here for the first time. Their chunks may interleave in
        // the capture, but each chunk is appended whole.
        std::lock_guard<std::mutex> lock(m->transport->mutex);
        return m->transport->capture.take(m->buffer, last);
    }
    static OpcUa_Void destroy(OpcUa_Stream** stream)
    {
        // A null pointer or an already released stream is accepted, because both the request
        // callbacks and the stream's own Delete end up here.
        if (stream == nullptr || *stream == nullptr) {
            return;
        }
        MessageStream* m = message(*stream);
        // The buffer lives inside the struct, so its memory has to be released before the struct
        // goes. Nothing is flushed: bytes still in the buffer are dropped.
        OpcUa_Buffer_Clear(&m->buffer);
        delete m;
        *stream = nullptr;
    }

    static OpcUa_StatusCode connect(OpcUa_Connection* c, OpcUa_String*, OpcUa_ClientCredential*, OpcUa_UInt32,
                                    OpcUa_Connection_PfnOnNotify*, OpcUa_Void*)
    {
        // The notify callback and its data are ignored, so a test that waits for the connection to
        // report by itself would wait forever.
        ++self(c)->connects;
        return self(c)->connectResult;
    }
    static OpcUa_StatusCode disconnect(OpcUa_Connection* c, OpcUa_Boolean)
    {
        ++self(c)->disconnects;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode beginSend(OpcUa_Connection* c, OpcUa_OutputStream** out)
    {
        FakeTransport* t = self(c);
        *out = nullptr;
        // The output pointer was set to null first, so a refused request leaves the caller nothing
        // to end or abort.
        if (t->beginResult != OpcUa_Good) {
            return t->beginResult;
        }
        MessageStream* m = new MessageStream();
        std::memset(&m->stream, 0, sizeof(m->stream));
        // The message starts with a zeroed buffer that has no memory; the layer above attaches one
        // before it writes.
        std::memset(&m->buffer, 0, sizeof(m->buffer));
        m->transport = t;
        m->stream.Type = OpcUa_StreamType_Output;
        m->stream.Handle = m;
        m->stream.GetChunkLength = &FakeTransport::chunkLength;
        m->stream.GetPosition = &FakeTransport::position;
        m->stream.AttachBuffer = &FakeTransport::attach;
        m->stream.DetachBuffer = &FakeTransport::detach;
        m->stream.Flush = &FakeTransport::flush;
        // The same function serves Delete, EndSendRequest and AbortSendRequest, so a stream is
        // released in one way whichever path the client takes.
        m->stream.Delete = &FakeTransport::destroy;
        *out = &m->stream;
        return OpcUa_Good;
    }
    /* The stream goes with the request, whatever the answer, as the UA TCP
     * connection's does. */
    static OpcUa_StatusCode endSend(OpcUa_Connection* c, OpcUa_OutputStream** out, OpcUa_UInt32,
                                    OpcUa_Connection_PfnOnResponse*, OpcUa_Void*)
    {
        FakeTransport* t = self(c);
        // Counted before the answer is chosen, so ends includes requests that are answered with a
        // failure. The response callback is ignored; responses reach the client as events raised
        // by the test.
        ++t->ends;
        destroy(out);
        return t->endResult;
    }
    static OpcUa_StatusCode abortSend(OpcUa_Connection* c, OpcUa_StatusCode, OpcUa_String*, OpcUa_OutputStream** out)
    {
        // Chunks flushed before the abort remain in the capture, so a test can see how much of an
        // aborted message went out.
        ++self(c)->aborts;
        if (out != nullptr) {
            destroy(out);
        }
        return OpcUa_Good;
    }
    static OpcUa_StatusCode receiveSize(OpcUa_Connection* c, OpcUa_UInt32* size)
    {
        *size = self(c)->receiveBufferSize;
        return OpcUa_Good;
    }
    // Takes ownership of the whole list and consumes it even when queueResult is a failure, so the
    // caller must not touch or free the list afterwards.
    static OpcUa_StatusCode addToQueue(OpcUa_Connection* c, OpcUa_BufferList* list, OpcUa_UInt32)
    {
        FakeTransport* t = self(c);
        std::lock_guard<std::mutex> lock(t->mutex);
        while (list != nullptr) {
            // The next pointer has to be read before the node is freed at the end of the pass.
            OpcUa_BufferList* next = list->pNext;
            // Copies the bytes between Position and EndOfData, one entry per buffer. A list of
            // three buffers gives three entries, and a buffer with Position 8 and EndOfData 40
            // gives one of 32 bytes.
            t->queued.emplace_back(list->Buffer.Data + list->Buffer.Position, list->Buffer.Data + list->Buffer.EndOfData);
            OpcUa_Buffer_Clear(&list->Buffer);
            OpcUa_Memory_Free(list);
            list = next;
        }
        return t->queueResult;
    }
    static OpcUa_StatusCode checkVersion(OpcUa_Connection* c, OpcUa_UInt32 version)
    {
        return version == self(c)->protocolVersion ? OpcUa_Good : OpcUa_BadProtocolVersionUnsupported;
    }

    OpcUa_UInt32 m_chunkLength;
};

/* What the scripted server read from the client's OPN. */
struct OpnRequest {
    OpcUa_UInt32 requestId = 0;
    OpcUa_UInt32 channelId = 0;
    std::string policyUri;
    Bytes senderCertificate;
    Bytes thumbprint;
    // Issue is 0 in the protocol, so a zero default would look like a real request. The 99 stays
    // when readOpn() stops before the body is decoded.
    OpcUa_UInt32 requestType = 99;
    OpcUa_UInt32 securityMode = 0;
    OpcUa_UInt32 requestedLifetime = 0;
    Bytes clientNonce;
    // True when the nonce came with a negative length, which means null. A null and an empty nonce
    // both leave clientNonce empty, so this flag is what tells them apart.
    bool nullNonce = false;
};

/* How the OPN response deviates from a correct one. */
struct OpnAnswer {
    OpcUa_UInt32 channelId = 5;
    OpcUa_UInt32 revisedLifetime = 600000;
    OpcUa_UInt32 protocolVersion = 0;
    // Any value from 0 up is used as it stands, also for deriving the server's keys. 0 sends an
    // empty nonce even under a policy that needs one.
    int nonceLength = -1;         /* -1: the policy's */
    // A fault leaves the channel's keys and id as they were, but it still uses up a token id.
    bool fault = false;           /* a ServiceFault instead */
    OpcUa_StatusCode faultResult = OpcUa_Good;
    // A value other than the request's produces a response to a request the client may never have
    // made: with request id 3, -1 answers 3 and 9 answers 9.
    long requestId = -1;          /* -1: the request's */
};

inline OpcUa_UInt32 nonceLengthOf(OpcUa_CryptoProvider* provider)
{
    OpcUa_Key query;
    OpcUa_Key_Initialize(&query);
    // Passing -1 with a key that has no buffer asks the provider for its own key length, which
    // comes back in Length. A failure counts as 0, which leads opnResponse() to an empty nonce.
    if (OpcUa_Crypto_GenerateKey(provider, -1, &query) != OpcUa_Good || query.Key.Length < 0) {
        return 0;
    }
    return static_cast<OpcUa_UInt32>(query.Key.Length);
}

/* Writes an encodeable message into an output stream with the binary
 * encoder, as the type's binary encoding id and its fields. */
inline OpcUa_StatusCode encodeInto(OpcUa_OutputStream* out, OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_StatusCode status = OpcUa_BinaryEncoder_Create(&encoder);
    if (status != OpcUa_Good) {
        return status;
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    // The context borrows the stack's global tables, so the stack's proxy stub has to be
    // initialized before anything is encoded.
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    status = encoder->Open(encoder, out, &context, &handle);
    if (status == OpcUa_Good) {
        status = encoder->WriteMessage(handle, message, type);
        // Closes the encoder's handle but not the output stream. The caller closes the stream,
        // because that is what sends the last chunk.
        OpcUa_Encoder_Close(encoder, &handle);
    }
    OpcUa_Encoder_Delete(&encoder);
    return status;
}

inline OpcUa_StatusCode decodeFrom(OpcUa_InputStream* in, OpcUa_EncodeableType** type, OpcUa_Void** message)
{
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_StatusCode status = OpcUa_BinaryDecoder_Create(&decoder);
    if (status != OpcUa_Good) {
        return status;
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    status = decoder->Open(decoder, in, &context, &handle);
    if (status == OpcUa_Good) {
        // With a null *type the message type is looked up from the encoding id in the stream. On
        // success the caller owns *message and releases it with OpcUa_EncodeableObject_Delete and
        // the returned type.
        status = decoder->ReadMessage(handle, type, message);
        OpcUa_Decoder_Close(decoder, &handle);
    }
    OpcUa_Decoder_Delete(&decoder);
    return status;
}

/* The server's half of one secure channel under a policy and mode. */
class ScriptedServer {
public:
    // Neither the policy string nor the identities are copied, so they must outlive the server.
    // Identities from makeIdentity() last for the whole process.
    ScriptedServer(const char* policy, OpcUa_UInt32 mode, Identity* server = nullptr, Identity* client = nullptr)
        : m_policy(policy), m_mode(mode), m_server(server), m_client(client)
    {
        m_provider = makeProvider(policy);
        OpcUa_TcpSecureChannel_Create(&channel);
        if (channel != nullptr) {
            // The address of m_connection merely stands for a transport connection. keyChannel()
            // passes the same address when it opens or renews the channel.
            channel->TransportConnection = &m_connection;
        }
    }
    ~ScriptedServer()
    {
        OpcUa_TcpSecureChannel_Delete(&channel);
        OpcUa_SecureChannel_DeleteCryptoProvider(&m_provider);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    OpcUa_SecureChannel* channel = nullptr;
    // The id of the last token issued. opnResponse() increments it before use, so the first token
    // is 1, the second 2.
    OpcUa_UInt32 tokenId = 0;
    // The chunk size for what the server sends. It must hold a whole OPN response, since
    // opnResponse() and opnChunk() return the first chunk alone.
    OpcUa_UInt32 chunkLength = 8192;

    /* Reads the client's OPN chunk. */
    OpcUa_StatusCode readOpn(const Bytes& chunk, OpnRequest* out)
    {
        // The memory stream takes a writable pointer, so it gets a copy and the caller's chunk
        // stays as captured. The copy must live until the transport stream is deleted at the end.
        Bytes copy = chunk;
        OpcUa_InputStream* transport = nullptr;
        OpcUa_StatusCode status =
            OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &transport);
        if (status != OpcUa_Good) {
            return status;
        }
        OpcUa_UInt32 type = 99;
        OpcUa_String uri;
        OpcUa_ByteString sender, print;
        OpcUa_String_Initialize(&uri);
        OpcUa_ByteString_Initialize(&sender);
        OpcUa_ByteString_Initialize(&print);
        status = OpcUa_SecureStream_CheckInputHeaderType(transport, &type);
        if (status == OpcUa_Good && type != OpcUa_SecureStream_HeaderType_Opn) {
            status = OpcUa_BadTcpMessageTypeInvalid;
        }
        if (status == OpcUa_Good) {
            // This header is not encrypted and has to be read first: the sender certificate and
            // thumbprint in it are needed to set up the stream that opens the rest.
            status = OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &out->channelId, &uri, &sender,
                                                                       &print);
        }
        OpcUa_InputStream* message = nullptr;
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        OpcUa_ByteString own = {-1, nullptr};
        if (m_server != nullptr) {
            // The key and certificate are views into the server's identity, which is why the
            // cleanup at the end leaves them alone.
            key = m_server->key();
            own = m_server->cert();
        }
        if (status == OpcUa_Good) {
            // The uri is reported for the test to compare. The chunk itself is opened with
            // m_provider, whatever policy the client named.
            out->policyUri.assign(OpcUa_String_GetRawString(&uri) ? OpcUa_String_GetRawString(&uri) : "",
                                  OpcUa_String_StrSize(&uri));
            if (sender.Length > 0) {
                out->senderCertificate.assign(sender.Data, sender.Data + sender.Length);
            }
            if (print.Length > 0) {
                out->thumbprint.assign(print.Data, print.Data + print.Length);
            }
            // OPN messages are signed and encrypted whenever certificates are in use, even when
            // the channel's mode is Sign. The choice therefore follows the header and not m_mode.
            const OpcUa_UInt32 mode =
                sender.Length > 0 ? OpcUa_SecureChannel_Mode_SignAndEncrypt : OpcUa_SecureChannel_Mode_None;
            status = OpcUa_SecureStream_CreateOpenSecureChannelInput(m_provider, mode, &own, &key, &sender, &print, 4,
                                                                     &message);
        }
        if (status == OpcUa_Good) {
            channel->LastReceivedSequenceNumber = 0xFFFFFFFFu; /* a renewal may come at any number */
            status = OpcUa_SecureStream_AppendInput(transport, message, nullptr, nullptr, nullptr, m_provider, channel);
        }
        if (status == OpcUa_Good) {
            // The request id lies in the sequence header, inside the encrypted part, so it is
            // known only after AppendInput has processed the chunk.
            out->requestId = static_cast<OpcUa_SecureStream*>(message->Handle)->RequestId;
            OpcUa_EncodeableType* decodedType = nullptr;
            OpcUa_Void* decoded = nullptr;
            status = decodeFrom(message, &decodedType, &decoded);
            // Comparing TypeId as well accepts another descriptor of the same type; pointer
            // equality is just the quick case.
            if (status == OpcUa_Good && decodedType != &OpcUa_OpenSecureChannelRequest_EncodeableType &&
                decodedType->TypeId != OpcUa_OpenSecureChannelRequest_EncodeableType.TypeId) {
                status = OpcUa_BadUnknownResponse;
            }
            if (status == OpcUa_Good) {
                auto* request = static_cast<OpcUa_OpenSecureChannelRequest*>(decoded);
                out->requestType = static_cast<OpcUa_UInt32>(request->RequestType);
                out->securityMode = static_cast<OpcUa_UInt32>(request->SecurityMode);
                out->requestedLifetime = request->RequestedLifetime;
                out->nullNonce = request->ClientNonce.Length < 0;
                if (request->ClientNonce.Length > 0) {
                    out->clientNonce.assign(request->ClientNonce.Data,
                                            request->ClientNonce.Data + request->ClientNonce.Length);
                }
            }
            // Also releases a message of the wrong type. The client nonce was copied out above, so
            // nothing in the result points into the decoded object.
            if (decoded != nullptr && decodedType != nullptr) {
                OpcUa_EncodeableObject_Delete(decodedType, &decoded);
            }
        }
        // The message stream was built with the addresses of sender and print, so it is deleted
        // before they are cleared.
        OpcUa_Stream_Delete(&message);
        OpcUa_Stream_Delete(&transport);
        OpcUa_String_Clear(&uri);
        OpcUa_ByteString_Clear(&sender);
        OpcUa_ByteString_Clear(&print);
        return status;
    }

    /* The OPN response chunk (opening or renewing the server's channel as a
     * side effect when it is a correct answer). */
    Bytes opnResponse(const OpnRequest& request, const OpnAnswer& answer = OpnAnswer())
    {
        const bool secured = m_mode != OpcUa_SecureChannel_Mode_None;
        // The seed changes with each response, so a renewal gets a nonce different from the one
        // before: 77 for the first, 78 for the second. The byte wraps to 0 when tokenId reaches
        // 179. The length is the one the answer forces, else the policy's, or 0 without security.
        Bytes serverNonce = fixedNonce(static_cast<OpcUa_Byte>(tokenId + 77),
                                       answer.nonceLength >= 0 ? static_cast<size_t>(answer.nonceLength)
                                                               : (secured ? nonceLengthOf(m_provider) : 0));
        OpcUa_ChannelSecurityToken token;
        OpcUa_ChannelSecurityToken_Initialize(&token);
        token.ChannelId = answer.channelId;
        token.TokenId = ++tokenId;
        token.CreatedAt = OpcUa_DateTime_UtcNow();
        token.RevisedLifetime = answer.revisedLifetime;
        if (!answer.fault) {
            // The server installs the new keys before the response is built, so it is ready for
            // the client's next message. The response itself does not depend on them, as it is
            // protected with the certificates' keys.
            keyChannel(request, serverNonce, token);
        }
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        OpcUa_String_AttachCopy(&uri, m_policy);
        OpcUa_ByteString own = {-1, nullptr};
        OpcUa_ByteString peer = {-1, nullptr};
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        Bytes print;
        OpcUa_ByteString printString = {-1, nullptr};
        if (secured && m_server != nullptr && m_client != nullptr) {
            own = m_server->cert();
            peer = m_client->cert();
            key = m_server->key();
            // Kept in a local because printString refers to its bytes until the stream is done.
            print = m_client->thumbprint();
            printString = over(print);
        }
        CaptureTransport out(chunkLength);
        OpcUa_OutputStream* stream = nullptr;
        // The chunk header takes its channel id from the channel, so the answer's id is set even
        // for a fault. The old id is put back at the end unless the answer succeeded.
        const OpcUa_UInt32 savedId = channel->SecureChannelId;
        channel->SecureChannelId = answer.channelId;
        const OpcUa_UInt32 requestId =
            answer.requestId >= 0 ? static_cast<OpcUa_UInt32>(answer.requestId) : request.requestId;
        OpcUa_StatusCode status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
            out.stream(), channel, requestId, &uri,
            secured ? OpcUa_SecureChannel_Mode_SignAndEncrypt : OpcUa_SecureChannel_Mode_None, m_provider,
            secured ? &own : nullptr, secured ? &key : nullptr, secured ? &peer : nullptr,
            secured ? &printString : nullptr, &stream);
        if (status == OpcUa_Good) {
            if (answer.fault) {
                OpcUa_ServiceFault fault;
                std::memset(&fault, 0, sizeof(fault));
                OpcUa_ServiceFault_Initialize(&fault);
                fault.ResponseHeader.ServiceResult = answer.faultResult;
                status = encodeInto(stream, &fault, &OpcUa_ServiceFault_EncodeableType);
            } else {
                OpcUa_OpenSecureChannelResponse response;
                OpcUa_OpenSecureChannelResponse_Initialize(&response);
                response.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
                response.ServerProtocolVersion = answer.protocolVersion;
                response.SecurityToken = token;
                // These must be the same bytes that went into keyChannel(); otherwise client and
                // server derive different keys and the first MSG chunk fails. The response is not
                // cleared afterwards, since the nonce belongs to the vector.
                response.ServerNonce = over(serverNonce);
                status = encodeInto(stream, &response, &OpcUa_OpenSecureChannelResponse_EncodeableType);
            }
        }
        if (status == OpcUa_Good) {
            // Closing flushes the final chunk into the capture. After an encoding error it is
            // skipped, so no half-written response is finished.
            OpcUa_Stream_Close(stream);
        }
        OpcUa_Stream_Delete(&stream);
        OpcUa_String_Clear(&uri);
        if (answer.fault || status != OpcUa_Good) {
            channel->SecureChannelId = savedId;
        }
        return out.chunks.empty() ? Bytes() : out.chunks[0];
    }

    /* An OPN chunk of this server (policy None) around any body bytes. */
    Bytes opnChunk(OpcUa_UInt32 requestId, const Bytes& body, OpcUa_UInt32 channelId = 5)
    {
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        OpcUa_String_AttachCopy(&uri, m_policy);
        CaptureTransport out(chunkLength);
        OpcUa_OutputStream* stream = nullptr;
        // Unlike opnResponse(), this leaves the new id on the channel, and it neither derives keys
        // nor issues a token.
        channel->SecureChannelId = channelId;
        if (OpcUa_SecureStream_CreateOpenSecureChannelOutput(out.stream(), channel, requestId, &uri,
                                                             OpcUa_SecureChannel_Mode_None, m_provider, nullptr,
                                                             nullptr, nullptr, nullptr, &stream) == OpcUa_Good) {
            // An empty body skips the write and still gives a chunk with its headers. The body is
            // not checked, so malformed encodings can be sent as well.
            if (body.empty() ||
                OpcUa_Stream_Write(stream, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size())) ==
                    OpcUa_Good) {
                OpcUa_Stream_Close(stream);
            }
        }
        OpcUa_Stream_Delete(&stream);
        OpcUa_String_Clear(&uri);
        return out.chunks.empty() ? Bytes() : out.chunks[0];
    }

    /* The response message to a request id, as chunks. */
    std::vector<Bytes> response(OpcUa_UInt32 requestId, const Bytes& body)
    {
        // A body too large for one chunk comes back as several, in sending order. Under a secured
        // mode the channel needs its keys first, so call opnResponse() before this.
        CaptureTransport out(chunkLength);
        sendMessage(channel, out, body, requestId);
        return out.chunks;
    }

    /* A forged MSG chunk: any field, signed with the server's current keys. */
    Bytes forge(ChunkSpec spec)
    {
        if (spec.sequenceNumber == 0) {
            // A sequence number of 0 means the next one from the channel, which uses it up so that
            // later genuine responses follow on. Any other number is sent as given and leaves the
            // channel's counter alone.
            spec.sequenceNumber = channel->GetSequenceNumber(channel);
        }
        return forgeSymmetricChunk(spec, m_mode, m_provider, channel->CurrentSendingKeyset);
    }

    /* Reads one whole client message; its body and request id. */
    OpcUa_StatusCode readMessage(const std::vector<Bytes>& chunks, Bytes* body, OpcUa_UInt32* requestId)
    {
        // Reading relies on the keys set by the last successful opnResponse(), so a client message
        // can be read once its channel has been answered.
        channel->LastReceivedSequenceNumber = 0xFFFFFFFFu; /* skipped messages do not matter here */
        return receiveMessage(channel, chunks, body, 64, requestId);
    }

    OpcUa_CryptoProvider* provider() { return m_provider; }

private:
    /* Derives the key sets from both nonces and opens or renews the channel
     * with the token, as the server would. */
    void keyChannel(const OpnRequest& request, Bytes& serverNonce, const OpcUa_ChannelSecurityToken& token)
    {
        Bytes clientNonce = request.clientNonce;
        OpcUa_ByteString c = over(clientNonce);
        OpcUa_ByteString s = over(serverNonce);
        OpcUa_SecurityKeyset* clientSet = nullptr;
        OpcUa_SecurityKeyset* serverSet = nullptr;
        // On failure, for instance with a nonce the policy cannot use, the channel keeps its
        // earlier keys and state, and opnResponse() still builds its chunk.
        if (OpcUa_SecureChannel_DeriveKeys(m_mode, m_provider, &c, &s, &clientSet, &serverSet) != OpcUa_Good) {
            return;
        }
        // The channel gets a provider of its own, separate from m_provider, which this class goes
        // on using and deletes itself.
        OpcUa_CryptoProvider* provider = makeProvider(m_policy);
        channel->SecureChannelId = token.ChannelId;
        OpcUa_StatusCode status;
        // The first correct answer opens the channel and later ones renew it. In both calls the
        // client's key set is for receiving and the server's for sending.
        if (channel->State == OpcUa_SecureChannelState_Open) {
            status = channel->Renew(channel, &m_connection, m_mode, nullptr, nullptr, clientSet, token, serverSet,
                                    provider);
            OpcUa_Mutex_Lock(channel->Mutex);
            // Makes the new token active at once instead of waiting for the client to use it
            // first. The flag is channel state, so it is set under the channel's mutex.
            channel->CurrentTokenActive = OpcUa_True;
            OpcUa_Mutex_Unlock(channel->Mutex);
        } else {
            status =
                channel->Open(channel, &m_connection, m_mode, nullptr, nullptr, clientSet, token, serverSet, provider);
        }
        if (status != OpcUa_Good) {
            // A successful call leaves the provider with the channel; after a failure it still
            // belongs to this function and has to be released here.
            OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        }
    }

    const char* m_policy;
    OpcUa_UInt32 m_mode;
    Identity* m_server;
    Identity* m_client;
    OpcUa_CryptoProvider* m_provider = nullptr;
    int m_connection = 0;
};

} // namespace SecureTest

#endif
