// The server's certificate and key work of one Basic256Sha256 session
// set-up, in process: the client's OPN request read (its chunk made once,
// read on a fresh channel each time), the OPN response written to the
// client, CreateSession's server signature and ActivateSession's check of
// the client's signature. Closing the session and the channel takes no
// certificate work and is left out. The CPU column is the server's work per
// session; key_decodes/session counts the certificates decoded for a
// public key and cert_decodes/session every certificate decoding of the
// crypto library (thumbprints among them), with the key cache off (cache:0, each key decoded where it is
// needed, as before the cache) and on (cache:1). Printed, never asserted.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/stackadapter/foundationstack.h"
#include "core/types/bytestringstruct.h"
#include "opcua_memorystream.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_securestream.h"
#include "opcua_string.h"
#include "opcua_securechannel.h"
#include "opcua_types.h"
#include "tests/stack/securechannel/secure_server.h"

namespace {

using namespace SecureTest;

// Replays the server's share of a session set-up against a client message and signature prepared
// once beforehand. The two OPN helpers serve either side, depending on which identity is passed as
// sender or reader, and each works on its own new channel. The timed loop chains reading, writing,
// signing and checking, and stops at the first failure. The certificate decode counters are read
// around that loop, and the key cache limits are set before it and put back to the defaults after
// it.
constexpr OpcUa_UInt32 kEncrypt = OpcUa_SecureChannel_Mode_SignAndEncrypt;
const char* const kPolicy = OpcUa_SecurityPolicy_Basic256Sha256;

// Owns a secure channel for one scope. The transport connection is just the address of the member
// integer, with no socket behind it. Do not copy this type: both copies would delete the same
// channel.
struct Channel {
    OpcUa_SecureChannel* channel = nullptr;
    int connection = 0;
    Channel()
    {
        OpcUa_TcpSecureChannel_Create(&channel);
        channel->TransportConnection = &connection;
    }
    ~Channel() { OpcUa_TcpSecureChannel_Delete(&channel); }
};

/* An OPN from `from` (certificate and key) to `to`'s certificate. */
OpcUa_StatusCode writeOpn(OpcUa_CryptoProvider* provider, Identity& from, Identity& to, CaptureTransport& transport)
{
    Channel channel;
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    OpcUa_String_AttachCopy(&uri, kPolicy);
    OpcUa_ByteString sender = from.cert(), receiver = to.cert();
    OpcUa_Key key = from.key();
    // Held in a local so that the bytes behind the thumbprint string stay alive until the stream
    // has been created and used.
    Bytes thumbprint = to.thumbprint();
    OpcUa_ByteString print = over(thumbprint);
    OpcUa_OutputStream* out = nullptr;
    // The sender's key signs and the receiver's certificate supplies the encryption key, so
    // swapping the two identities turns a request into a response.
    OpcUa_StatusCode status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
        transport.stream(), channel.channel, 1, &uri, kEncrypt, provider, &sender, &key, &receiver, &print, &out);
    // Released before the status is looked at, so success and failure both pass through here.
    OpcUa_String_Clear(&uri);
    if (status == OpcUa_Good) {
        // Filler instead of an encoded request: the reading side stops at the secured stream and
        // never decodes the body.
        Bytes body(120, 0x33);
        status = OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size()));
        const OpcUa_StatusCode closed = OpcUa_Stream_Close(out);
        // The stream is closed even after a failed write, and the earlier error wins: a good write
        // followed by a failed close returns the close status.
        status = status != OpcUa_Good ? status : closed;
    }
    OpcUa_Stream_Delete(&out);
    return status;
}

/* The server reads the client's OPN chunk on a fresh channel. */
OpcUa_StatusCode readOpn(OpcUa_CryptoProvider* provider, Identity& own, Bytes chunk)
{
    Channel channel;
    OpcUa_InputStream* transport = nullptr;
    // The stream reads from this call's own copy of the chunk, so whatever happens to the buffer,
    // the next iteration starts from the same encrypted bytes.
    OpcUa_MemoryStream_CreateReadable(chunk.data(), static_cast<OpcUa_UInt32>(chunk.size()), &transport);
    OpcUa_UInt32 type = 0, channelId = 0;
    OpcUa_String uri;
    OpcUa_ByteString sender, print;
    OpcUa_String_Initialize(&uri);
    OpcUa_ByteString_Initialize(&sender);
    OpcUa_ByteString_Initialize(&print);
    // The headers have to be consumed from the transport stream in this order, since each step
    // continues where the last one stopped; the remainder is left for the append below.
    OpcUa_StatusCode status = OpcUa_SecureStream_CheckInputHeaderType(transport, &type);
    if (status == OpcUa_Good) {
        status = OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &channelId, &uri, &sender, &print);
    }
    OpcUa_InputStream* message = nullptr;
    if (status == OpcUa_Good) {
        OpcUa_ByteString ownCertificate = own.cert();
        OpcUa_Key key = own.key();
        // The reader's own certificate and key go in beside the sender certificate and thumbprint
        // just decoded from the chunk, so the peer's certificate arrives anew with each read.
        status = OpcUa_SecureStream_CreateOpenSecureChannelInput(provider, kEncrypt, &ownCertificate, &key, &sender,
                                                                 &print, 4, &message);
    }
    if (status == OpcUa_Good) {
        status = OpcUa_SecureStream_AppendInput(transport, message, nullptr, nullptr, nullptr, provider,
                                                channel.channel);
    }
    // Every path ends here, so what the header decoding allocated is released even if a later step
    // failed.
    OpcUa_Stream_Delete(&message);
    OpcUa_Stream_Delete(&transport);
    OpcUa_String_Clear(&uri);
    OpcUa_ByteString_Clear(&sender);
    OpcUa_ByteString_Clear(&print);
    return status;
}

ByteStringStruct bytesOf(const Bytes& bytes)
{
    return ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data());
}

void SessionSetUpServerCrypto(benchmark::State& state)
{
    StackScope stack;
    OpcUa_CryptoProvider* provider = makeProvider(kPolicy);
    Identity& client = makeIdentity(1);
    Identity& server = makeIdentity(2);
    const bool cached = state.range(0) != 0;
    // Both variants first go to zero limits, so a cached run does not simply continue with the
    // limits left by an earlier run.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0);
    if (cached) {
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                     OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
    }
    CaptureTransport request(65536);
    const ByteStringStruct clientCertificate = bytesOf(client.certificate);
    const ByteStringStruct serverCertificate = bytesOf(server.certificate);
    const Bytes clientNonceBytes = fixedNonce(1), serverNonceBytes = fixedNonce(2);
    const ByteStringStruct clientNonce = bytesOf(clientNonceBytes), serverNonce = bytesOf(serverNonceBytes);
    OpcUa_SignatureData clientSignature;
    OpcUa_SignatureData_Initialize(&clientSignature);
    // Besides success, exactly one chunk is required, because the read helper takes a single
    // chunk. The client signs the server's certificate and nonce here, the same pair that the loop
    // later validates against.
    if (!stack.ok() || client.certificate.empty() || server.certificate.empty() ||
        writeOpn(provider, client, server, request) != OpcUa_Good || request.chunks.size() != 1 ||
        QxStatusIsBad(FoundationStack::generateSignature(provider, client.key(), serverCertificate, serverNonce,
                                                         clientSignature))) {
        state.SkipWithError("set-up failed");
        OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        return;
    }
    const Bytes requestChunk = request.chunks[0];
    // Both baselines are taken after the preparation, so decodings done for the client's request
    // and signature are not charged to the sessions.
    const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_PublicKeyDecodings();
    const OpcUa_UInt64 allBefore = OpcUa_P_OpenSSL_X509_CertificateDecodings();
    for (auto _ : state) {
        CaptureTransport response(65536);
        OpcUa_SignatureData serverSignature;
        OpcUa_SignatureData_Initialize(&serverSignature);
        // The server signs over the client's certificate and nonce but checks the client's
        // signature over its own, so the two calls take opposite pairs. Exchanging the pairs would
        // make the check fail.
        const bool done =
            readOpn(provider, server, requestChunk) == OpcUa_Good &&
            writeOpn(provider, server, client, response) == OpcUa_Good &&
            !QxStatusIsBad(FoundationStack::generateSignature(provider, server.key(), clientCertificate, clientNonce,
                                                              serverSignature)) &&
            !QxStatusIsBad(FoundationStack::validateSignature(provider, clientCertificate, serverCertificate,
                                                              serverNonce, clientSignature));
        // Cleared before the result is tested, so leaving the loop on failure does not leak the
        // signature.
        OpcUa_SignatureData_Clear(&serverSignature);
        if (!done) {
            state.SkipWithError("session set-up failed");
            break;
        }
    }
    const double sessions = static_cast<double>(state.iterations());
    // An average over all iterations, guarded against division by zero. Decodings that happen only
    // while the cache fills are spread out: 2 over 100 sessions show as 0.02.
    state.counters["key_decodes/session"] =
        sessions > 0 ? static_cast<double>(OpcUa_P_OpenSSL_X509_PublicKeyDecodings() - before) / sessions : 0;
    state.counters["cert_decodes/session"] =
        sessions > 0 ? static_cast<double>(OpcUa_P_OpenSSL_X509_CertificateDecodings() - allBefore) / sessions : 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    OpcUa_SignatureData_Clear(&clientSignature);
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    // The limits outlive this function, so the defaults are put back for whatever runs next in the
    // process.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
}

}  // namespace

BENCHMARK(SessionSetUpServerCrypto)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
