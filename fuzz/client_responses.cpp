// A hostile server's answers to the client, through the client's own channel:
// a core client session connects over loopback to a server the harness plays
// (UA TCP, a secure channel under None or a secured policy, well-formed
// answers to everything it is not told otherwise), and the input is the body
// of one answer. The low six bits of the first input byte pick the service;
// the rest is its response after the encoding id (response header first: its
// request handle is set to the request's, so that the answer is the one the
// client waits for); with bit 7 of the first byte set the answer is a
// ServiceFault of that body. The answer goes out as the chunks of a real
// response message on the client's channel, which decodes it and hands it to
// the session, whose service call hands its results to the harness (freed as
// a caller frees them).
//   0 GetEndpoints on a channel of its own, as a client asks before its
//   session; 1 CreateSession, 2 ActivateSession, 3 the Read of the namespace
//   table: answers of the connect, each input a fresh connect. With bit 6 of
//   the first byte these four run under a secured policy (SignAndEncrypt, the
//   first of Basic256Sha256, Basic256, Basic128Rsa15 whose algorithms the
//   OpenSSL in use has; none: those inputs are skipped), where the client
//   checks CreateSession's server certificate and signature.
//   4 Read, 5 Write, 6 Browse, 7 BrowseNext, 8 HistoryRead, 9 Call,
//   10 TranslateBrowsePathsToNodeIds, 11 RegisterNodes, 12 QueryFirst,
//   13 QueryNext: on the connected session (connected again when an
//   answer ended it).
//   14 CreateSubscription, 15 ModifySubscription, 16 SetPublishingMode,
//   17 DeleteSubscriptions, 18 TransferSubscriptions, 19 CreateMonitoredItems,
//   20 ModifyMonitoredItems, 21 SetMonitoringMode, 22 SetTriggering,
//   23 DeleteMonitoredItems: on a subscription of the connected session with
//   two connected items (made again when an answer left either not
//   connected). A create or delete runs on a subscription or item of its own,
//   removed again with a well-formed answer; a change is undone with one.
//   TransferSubscriptions, which the session never sends by itself, goes
//   through the stack's client call on the session's channel. The server
//   never answers Publish (a server with nothing to report holds it).
// Any crash, leak or sanitizer report is a finding, and so is a service call
// that does not come back within its time-out. The server's connection
// threads run beside the input, so libFuzzer's leak check after each input
// may take the memory of one at work for lost: scripts/run-fuzz.sh runs this
// target with -detect_leaks=0, which leaves the check at the end of the run
// (every thread joined) and in the seed replay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/historystructs.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "fuzz_messages.h"
#include "opcua_binaryencoder.h"
#include "opcua_clientapi.h"
#include "opcua_memorystream.h"
#include "qx_memory.h"
#include "tests/stack/securechannel/secure_server.h"

namespace {

using SecureTest::Bytes;

// Code below tells None from a secured policy by comparing pointers with this constant, not by
// comparing text. A function that hands a policy on must therefore return this very pointer for
// None, as PolicyOf does; a copy of the same text would count as secured.
const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const kApplicationUri = "urn:ostrik:fuzz:hostile_server";

// ---------------------------------------------------------------- the secured policy

/* What a policy takes of OpenSSL: the padding of its asymmetric encryption
 * (OAEP with SHA-1 or PKCS#1 v1.5), the digest of its RSA signatures, its
 * block cipher and the digest of its HMAC. */
struct PolicyNeeds {
    // Doubles as the result of the probe: SecuredPolicy returns this pointer once the policy's
    // algorithms have been found.
    const char* uri;
    int padding;
    const char* signatureDigest;
    // Only fetched by name, as is the HMAC digest: the probe asks whether the algorithm exists and
    // encrypts nothing with it.
    const char* cipher;
    const char* macDigest;
};

// Tries the policy's RSA operations for real with the given key, a signature checked again and an
// encryption undone again, because a provider can offer RSA and still refuse a digest or a
// padding. The symmetric algorithms are only fetched. The key stays the caller's and must hold its
// private half.
bool Has(EVP_PKEY* key, const PolicyNeeds& policy) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, policy.cipher, nullptr);
    EVP_MD* mac = EVP_MD_fetch(nullptr, policy.macDigest, nullptr);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MD_CTX* signing = EVP_MD_CTX_new();
    EVP_MD_CTX* checking = EVP_MD_CTX_new();
    EVP_PKEY_CTX* encrypting = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX* decrypting = EVP_PKEY_CTX_new(key, nullptr);
    const unsigned char data[] = "policy";
    // A signature or a cipher text is as long as the RSA modulus: 256 bytes for the 2048-bit key
    // of SecuredPolicy, and these buffers would hold up to 4096 bits. The lengths go in as
    // capacities and come back as the lengths made.
    unsigned char signature[512], cipherText[512], plain[512];
    size_t signatureLength = sizeof(signature), cipherLength = sizeof(cipherText), plainLength = sizeof(plain);
    // The chain stops at the first failure, so the null checks must stay in front of the calls
    // that use the pointers. The last test compares lengths alone: the plain text must come back
    // as the 7 bytes of "policy" with its terminating zero.
    const bool has =
        cipher != nullptr && mac != nullptr && hmac != nullptr && signing != nullptr && checking != nullptr &&
        encrypting != nullptr && decrypting != nullptr &&
        EVP_DigestSignInit_ex(signing, nullptr, policy.signatureDigest, nullptr, nullptr, key, nullptr) == 1 &&
        EVP_DigestSign(signing, signature, &signatureLength, data, sizeof(data)) == 1 &&
        EVP_DigestVerifyInit_ex(checking, nullptr, policy.signatureDigest, nullptr, nullptr, key, nullptr) == 1 &&
        EVP_DigestVerify(checking, signature, signatureLength, data, sizeof(data)) == 1 &&
        EVP_PKEY_encrypt_init(encrypting) == 1 && EVP_PKEY_CTX_set_rsa_padding(encrypting, policy.padding) == 1 &&
        EVP_PKEY_encrypt(encrypting, cipherText, &cipherLength, data, sizeof(data)) == 1 &&
        EVP_PKEY_decrypt_init(decrypting) == 1 && EVP_PKEY_CTX_set_rsa_padding(decrypting, policy.padding) == 1 &&
        EVP_PKEY_decrypt(decrypting, plain, &plainLength, cipherText, cipherLength) == 1 &&
        plainLength == sizeof(data);
    // Reached after a failure as well, when some of the pointers may be null; the OpenSSL free
    // functions accept null.
    EVP_PKEY_CTX_free(decrypting);
    EVP_PKEY_CTX_free(encrypting);
    EVP_MD_CTX_free(checking);
    EVP_MD_CTX_free(signing);
    EVP_MAC_free(hmac);
    EVP_MD_free(mac);
    EVP_CIPHER_free(cipher);
    // A refused algorithm leaves entries in this thread's OpenSSL error queue. They are dropped
    // here so that a later call that looks at the queue does not take them for its own.
    ERR_clear_error();
    return has;
}

// The secured policy of the run, asked of the OpenSSL in use once; null when it has none.
const char* SecuredPolicy() {
    // A function-local static is initialized once even when threads race for it, which matters
    // because both the fuzzing thread and the server's connection threads ask for the policy. The
    // probe and its message thus happen once in a run.
    static const char* const chosen = []() -> const char* {
        // The order is the preference: the first entry that passes the probe is taken and the
        // later ones are not tried.
        const PolicyNeeds policies[] = {
            {OpcUa_SecurityPolicy_Basic256Sha256, RSA_PKCS1_OAEP_PADDING, "SHA256", "AES-256-CBC", "SHA256"},
            {OpcUa_SecurityPolicy_Basic256, RSA_PKCS1_OAEP_PADDING, "SHA1", "AES-256-CBC", "SHA1"},
            {OpcUa_SecurityPolicy_Basic128Rsa15, RSA_PKCS1_PADDING, "SHA1", "AES-128-CBC", "SHA1"},
        };
        // A throwaway key for the probe alone. When it cannot be generated the loop finds nothing,
        // and the run goes on as if no secured policy were available.
        EVP_PKEY* key = EVP_RSA_gen(2048);
        const char* found = nullptr;
        for (const PolicyNeeds& policy : policies)
            if (found == nullptr && key != nullptr && Has(key, policy)) found = policy.uri;
        EVP_PKEY_free(key);
        ERR_clear_error();
        if (found == nullptr)
            fprintf(stderr, "client_responses: skipped: the OpenSSL in use has the algorithms of no secured "
                            "policy; the inputs with bit 6 of the first byte are skipped\n");
        return found;
    }();
    return chosen;
}

// Client and server look their identities up again at each use, so the same number has to give the
// same identity for the whole run: the certificate the client is told to expect must belong to the
// key the server signs with.
SecureTest::Identity& ClientIdentity() { return SecureTest::makeIdentity(1); }
SecureTest::Identity& ServerIdentity() { return SecureTest::makeIdentity(2); }

// Written into seeds by wellFormed and looked for by signInPlace. With another value here, seeds
// already written would no longer get a signature that fits.
const uint8_t kSignaturePlaceholder = 0x5A;

/* The server's certificate, made afresh in every run, as a seed holds it: a
 * byte string of these four bytes, which becomes the certificate wherever it
 * stands in an answer. */
const Bytes kCertificateMarker = {0x04, 0x00, 0x00, 0x00, 0xCE, 0x27, 0xCE, 0x27};

// The server's certificate as a byte string is encoded: its length, then its bytes.
Bytes EncodedCertificate() {
    const Bytes& certificate = ServerIdentity().certificate;
    const uint32_t length = static_cast<uint32_t>(certificate.size());
    // UA Binary writes a length as four bytes, lowest first: a certificate of 1000 bytes (0x03E8)
    // begins with E8 03 00 00.
    Bytes out = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 24)};
    out.insert(out.end(), certificate.begin(), certificate.end());
    return out;
}

// Every run of `from` in the bytes replaced with `to`.
void ReplaceAll(Bytes& bytes, const Bytes& from, const Bytes& to) {
    // The search goes on behind the bytes just inserted, so a replacement that contains the
    // pattern is not replaced again and the loop ends. The pattern must not be empty, since an
    // empty one is found everywhere; both patterns used here hold at least the four length bytes.
    for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
         at = std::search(at, bytes.end(), from.begin(), from.end())) {
        // Kept as an offset because erase and insert may move the buffer and invalidate the
        // iterator. With a match at 20 and a replacement of 8 bytes the search resumes at 28.
        const size_t offset = static_cast<size_t>(at - bytes.begin()) + to.size();
        at = bytes.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
        bytes.insert(at, to.begin(), to.end());
        at = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    }
}


// The policy an OPN chunk names (its asymmetric header, after the channel id): None, the secured one or null.
const char* PolicyOf(const Bytes& chunk) {
    // Sixteen bytes are the least that can be read here: 8 of message header, 4 of channel id and
    // 4 for the length of the policy URI.
    if (chunk.size() < 16 || memcmp(chunk.data(), "OPN", 3) != 0) return nullptr;
    // The highest byte is widened before its shift so that it does not run into the sign bit of an
    // int. A null string, whose length is sent as -1, reads as 0xFFFFFFFF and fails the next
    // check.
    const uint32_t length = chunk[12] | (chunk[13] << 8) | (chunk[14] << 16) | (static_cast<uint32_t>(chunk[15]) << 24);
    // Compared by subtraction from the chunk's size, which cannot wrap because at least 16 bytes
    // were checked above. The URI is thus read from inside the chunk only.
    if (length > chunk.size() - 16) return nullptr;
    const std::string uri(reinterpret_cast<const char*>(chunk.data()) + 16, length);
    // Returns the constant and not the text received: callers compare the result with kNone by
    // address.
    if (uri == kNone) return kNone;
    const char* secured = SecuredPolicy();
    return secured != nullptr && uri == secured ? secured : nullptr;
}

// ---------------------------------------------------------------- encoding

using FuzzMessages::Encode;

// Looks a type up by the id of its binary encoding, the number a message starts with. The table
// ends with a null pointer, and null comes back for an id it does not hold.
OpcUa_EncodeableType* typeOfEncoding(OpcUa_UInt32 encodingId) {
    for (OpcUa_EncodeableType** known = OpcUa_KnownEncodeableTypes; known != nullptr && *known != nullptr; ++known)
        if ((*known)->BinaryEncodingTypeId == encodingId) return *known;
    return nullptr;
}

// Looks a type up by its data type id, a different number from the encoding id above. It serves to
// get from a request type to its response type.
OpcUa_EncodeableType* typeOfId(OpcUa_UInt32 typeId) {
    for (OpcUa_EncodeableType** known = OpcUa_KnownEncodeableTypes; known != nullptr && *known != nullptr; ++known)
        if ((*known)->TypeId == typeId) return *known;
    return nullptr;
}

// ---------------------------------------------------------------- the hostile server

// The answer the next request of a type gets in place of the well-formed one.
struct Armed {
    // Guards the fields below: the fuzzing thread sets them in arm and disarm, and a connection
    // thread reads them and marks them used in answerTo.
    std::mutex mutex;
    // Zero means that nothing is armed.
    OpcUa_UInt32 requestTypeId = 0;
    // The input after its first byte, starting with the response header and without an encoding
    // id, which answerTo puts in front.
    Bytes body;
    bool fault = false;  // the answer is a ServiceFault of that body
    // Set when the first matching request takes the answer, so one arm changes one answer. Further
    // requests of the same type, such as a second Read in one connect, are answered well-formed.
    bool used = false;
};
Armed g_armed;
// Set once for each input before its road runs and read by arm on the same thread. Connection
// threads see the copy in g_armed, never this variable, so it needs no lock.
bool g_fault = false;  // this input's answer is a ServiceFault

// The text is copied into the string, so temporaries such as the result of url() may be passed.
void setString(OpcUa_String* s, const std::string& text) { OpcUa_String_AttachCopy(s, text.c_str()); }

// The server side of the harness: one thread accepts connections and each connection gets a thread
// that runs serve until the client closes, a message cannot be read or m_stop is set. The fuzzing
// thread reaches it through g_armed, url and waitForConnections.
class Peer {
public:
    // The port stays zero in the address, so the system picks a free one and getsockname tells
    // which; several runs can work side by side on one machine. Without a listening socket no
    // input could be tried, hence the abort.
    Peer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            abort();
        m_port = ntohs(address.sin_port);
        // Started last, when the listener and the port are set. The members declared after
        // m_thread are ready too, since all members are initialized before the constructor's body
        // runs.
        m_thread = std::thread([this] { accepting(); });
    }
    // The order matters. The flag makes every thread leave its loop at its next poll; the
    // accepting thread is joined first, after which nobody else changes m_connections, and only
    // then are the connections joined. The listener is closed last, when no thread polls it any
    // more.
    ~Peer() {
        m_stop = true;
        m_thread.join();
        for (Connection& c : m_connections) c.thread.join();
        close(m_listener);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }

    /* Waits (at most 5 s) until no more than `kept` connections are served:
     * a connection's thread still at work when the input ends would hold
     * memory that libFuzzer's leak check after the input counts as lost. */
    void waitForConnections(int kept) {
        // One step is a millisecond. When the time is up it returns without a report and the input
        // simply ends. A connection counts from its accept on, so one that still waits in the
        // listener's queue is not seen here.
        for (int waited = 0; m_active > kept && waited < 5000; ++waited) usleep(1000);
    }

private:
    void accepting() {
        while (!m_stop) {
            // A wait of 20 ms bounds how long the destructor waits for this thread: the stop flag
            // is looked at between two polls.
            pollfd wanted{m_listener, POLLIN, 0};
            if (poll(&wanted, 1, 20) <= 0) continue;
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Connections that ended are joined here: a client that reconnects for every input
            // would otherwise leave a thread of each behind until the end of the run.
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                // The flag is set near the end of the thread, so the join hardly waits. The join
                // cannot be left out: destroying a std::thread that is still joinable terminates
                // the process.
                if (*it->done) {
                    it->thread.join();
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
            // On the heap and shared by the thread and its Connection record: the vector moves its
            // records when it grows or when one is erased, and the flag must keep its address for
            // the thread that sets it.
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Counted before the thread exists. Counted inside the thread, a connection just
            // accepted could be missed by waitForConnections.
            ++m_active;
            m_connections.push_back({std::thread([this, fd, done] {
                                         serve(fd);
                                         close(fd);
                                         *done = true;
                                         // Last on purpose: once the count falls, serve has
                                         // returned with its buffers freed and the socket is
                                         // closed, which is what waitForConnections waits for.
                                         --m_active;
                                     }),
                                     done});
        }
    }

    // Reads exactly one chunk: its 8-byte header first, then as many bytes as the header
    // announces. Gives false when the client closed, on an error, on a size out of range and when
    // the server is stopping.
    bool readChunk(int fd, Bytes* out) {
        Bytes& bytes = *out;
        bytes.clear();
        while (!m_stop) {
            pollfd readable{fd, POLLIN, 0};
            const int ready = poll(&readable, 1, 20);
            if (ready < 0) return false;
            if (ready == 0) continue;
            // Asks for no more than the current chunk still lacks, so the start of the next one
            // stays in the socket. For a chunk of 60 bytes the first round wants 8 and the next
            // 52; what arrives in part is asked for again.
            const size_t wanted = bytes.size() < 8 ? 8 - bytes.size() : size(bytes) - bytes.size();
            unsigned char chunk[65536];
            const ssize_t n = recv(fd, chunk, wanted < sizeof(chunk) ? wanted : sizeof(chunk), 0);
            if (n <= 0) return false;
            bytes.insert(bytes.end(), chunk, chunk + n);
            // The size counts the header, so less than 8 is nonsense, and it would make the
            // subtraction above wrap on the next round. The upper bound of 16 MiB limits what a
            // single chunk can make this thread buffer.
            if (bytes.size() >= 8 && (size(bytes) < 8 || size(bytes) > (1u << 24))) return false;
            if (bytes.size() >= 8 && bytes.size() == size(bytes)) return true;
        }
        return false;
    }
    // The chunk's size field, bytes 4 to 7 with the lowest first: 1C 00 00 00 is 28. The caller
    // must have at least 8 bytes in hand.
    static uint32_t size(const Bytes& b) {
        return b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    }
    static bool sendAll(int fd, const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // send may take only a part, hence the loop. MSG_NOSIGNAL turns a connection the
            // client has closed into an error return; without it SIGPIPE would end the whole
            // fuzzing process.
            const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    // The life of one connection: HEL answered with ACK, an OPN that fixes the policy, then
    // messages, each answered before the next is read. Each return ends the connection, as the
    // thread's function closes the socket afterwards.
    void serve(int fd) {
        Bytes chunk;
        if (!readChunk(fd, &chunk) || chunk.size() < 3 || memcmp(chunk.data(), "HEL", 3) != 0) return;
        // An Acknowledge of 28 bytes: the 8-byte header, protocol version 0, receive and send
        // buffers of 65536 bytes each (00 00 01 00), then zero for the largest message and for the
        // number of chunks, which means no limit.
        const Bytes ack = {'A', 'C', 'K', 'F', 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                           0,   0,   1,   0,   0,  0, 0, 0, 0, 0, 0, 0};
        if (!sendAll(fd, ack)) return;
        // The channel's policy is the one its first OPN names; a secured one signs and encrypts.
        if (!readChunk(fd, &chunk)) return;
        const char* policy = PolicyOf(chunk);
        if (policy == nullptr) return;
        // A comparison of addresses, which works because PolicyOf returns kNone itself for the
        // None policy.
        const bool secured = policy != kNone;
        SecureTest::ScriptedServer script(
            policy, secured ? OpcUa_SecureChannel_Mode_SignAndEncrypt : OpcUa_SecureChannel_Mode_None,
            secured ? &ServerIdentity() : nullptr, secured ? &ClientIdentity() : nullptr);
        // The same 65536 bytes as the buffers announced in the ACK, so a longer answer is split
        // into chunks the client has agreed to take.
        script.chunkLength = 65536;
        std::vector<Bytes> pieces;
        // The first pass works on the OPN already read above for its policy; reading again before
        // it would wait for a chunk the client does not send until it has its answer.
        for (bool first = true; first || readChunk(fd, &chunk); first = false) {
            // Also taken later in a connection, when the client renews its security token; the
            // script then continues with the same policy.
            if (memcmp(chunk.data(), "OPN", 3) == 0) {
                SecureTest::OpnRequest request;
                if (script.readOpn(chunk, &request) != OpcUa_Good) return;
                if (!sendAll(fd, script.opnResponse(request))) return;
                continue;
            }
            if (memcmp(chunk.data(), "CLO", 3) == 0) return;
            if (memcmp(chunk.data(), "MSG", 3) != 0) return;
            // Chunks are gathered until one that is not marked C (more to come). That one
            // completes the message, or with A gives it up.
            pieces.push_back(chunk);
            if (chunk[3] == 'C') continue;
            Bytes body;
            OpcUa_UInt32 requestId = 0;
            const OpcUa_StatusCode read = script.readMessage(pieces, &body, &requestId);
            pieces.clear();
            // The client gave this message up, so it gets no answer, but the connection goes on.
            // The collected pieces were dropped above and cannot leak into the next message.
            if (chunk[3] == 'A') continue;
            if (read != OpcUa_Good) return;
            const Bytes answer = answerTo(body, policy);
            // Nothing to report: a Publish is held, as a server holds it until there is.
            if (answer.empty()) continue;
            // The answer carries the request id of the message it belongs to, by which the
            // client's channel finds the call that waits. A long answer comes as several chunks,
            // sent in order.
            for (const Bytes& out : script.response(requestId, answer))
                if (!sendAll(fd, out)) return;
        }
    }

    // The answer to a request message (encoding id and body).
    Bytes answerTo(const Bytes& message, const char* policy) {
        // Four bytes are the least a message can have: the encoding id in its short form. Where no
        // request could be decoded, the faults carry handle 0, as the request's own is not known.
        if (message.size() < 4) return fault(0, OpcUa_BadDecodingError);
        // In the four-byte form of a node id the last two bytes are the number, lowest first: 01
        // 00 77 02 gives 0x0277, which is 631, the binary encoding of ReadRequest.
        const OpcUa_UInt32 encodingId = message[2] | (message[3] << 8);
        OpcUa_EncodeableType* requestType = typeOfEncoding(encodingId);
        if (requestType == nullptr) return fault(0, OpcUa_BadServiceUnsupported);
        // The decoded request belongs to this function and must be deleted on each way out from
        // here on; the two returns below do so.
        void* request = FuzzMessages::Decode(message.data() + 4, message.size() - 4, requestType);
        if (request == nullptr) return fault(0, OpcUa_BadDecodingError);
        // Relies on the request header being the first member of a request structure, so that a
        // pointer to the one is a pointer to the other.
        const OpcUa_RequestHeader& header = *static_cast<OpcUa_RequestHeader*>(request);
        const OpcUa_UInt32 handle = header.RequestHandle;
        Bytes answer;
        // An empty answer tells serve to send nothing. This comes before the look at g_armed, so a
        // Publish can never use up the armed answer.
        if (requestType->TypeId == OpcUa_PublishRequest_EncodeableType.TypeId) {
            OpcUa_EncodeableObject_Delete(requestType, &request);
            return answer;
        }
        {
            std::lock_guard<std::mutex> guard(g_armed.mutex);
            // Test and mark happen under one lock, so of two connections asking at the same time
            // only one gets the armed answer.
            if (!g_armed.used && g_armed.requestTypeId == requestType->TypeId) {
                g_armed.used = true;
                // In the standard's numbering a response type follows its request by three, with
                // the two encodings of the request between them: ReadRequest is 629, its encodings
                // are 630 and 631, ReadResponse is 632.
                OpcUa_EncodeableType* responseType =
                    g_armed.fault ? &OpcUa_ServiceFault_EncodeableType : typeOfId(requestType->TypeId + 3);
                if (responseType != nullptr) {
                    const OpcUa_UInt32 id = responseType->BinaryEncodingTypeId;
                    // The encoding id in its four-byte form, namespace 0 and the number with its
                    // lowest byte first. From here on the answer is not empty even when the input
                    // gave no body, so it is not replaced by the well-formed one below.
                    answer = {0x01, 0x00, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
                    // Worked on as a copy. The handle is written first, while the offsets are
                    // still those of the input: 0x01020304 becomes 04 03 02 01. A body of fewer
                    // than 12 bytes has no complete handle field and goes out unchanged.
                    Bytes body = g_armed.body;
                    // The request handle: bytes 8 to 11 of the response header.
                    for (int i = 0; i < 4 && body.size() >= 12; ++i)
                        body[8 + i] = static_cast<uint8_t>(handle >> (8 * i));
                    // A certificate is longer than its marker, so the bytes behind it move. The
                    // signature's place is therefore searched for afterwards and not taken from a
                    // fixed offset.
                    ReplaceAll(body, kCertificateMarker, EncodedCertificate());
                    if (policy != kNone && requestType->TypeId == OpcUa_CreateSessionRequest_EncodeableType.TypeId)
                        signInPlace(body, request, policy);
                    answer.insert(answer.end(), body.begin(), body.end());
                }
            }
        }
        // Taken when nothing was armed for this type, when the armed answer was already used, or
        // when the table holds no response type for the request.
        if (answer.empty()) answer = wellFormed(requestType, request, handle, policy);
        // Only now, because both the signature and the well-formed answer read the decoded
        // request.
        OpcUa_EncodeableObject_Delete(requestType, &request);
        return answer;
    }

    /* The server's signature over a CreateSession request's client certificate
     * and nonce (which differ in every connect). */
    static void sign(void* request, const char* policy, OpcUa_SignatureData& signature) {
        // The cast is not checked: callers must pass a decoded CreateSession request and no other.
        // Both do so by testing the type id first.
        auto* q = static_cast<OpcUa_CreateSessionRequest*>(request);
        ByteStringStruct clientCertificate, clientNonce;
        clientCertificate.set(q->ClientCertificate);
        clientNonce.set(q->ClientNonce);
        // The client checks the signature over its own certificate followed by its own nonce, so
        // the order of the two arguments is part of the result. A failure here lies in the harness
        // and not in the input, hence the abort.
        if (QxStatusIsBad(FoundationStack::generateSignature(policy, ServerIdentity().key(), clientCertificate,
                                                             clientNonce, signature)) ||
            signature.Signature.Length <= 0) {
            fprintf(stderr, "client_responses: the server signature cannot be made\n");
            abort();
        }
    }
    /* A secured CreateSession answer cannot carry a signature made in advance:
     * in its place a seed holds a placeholder, as many bytes 0x5A as the
     * signature has, which becomes this connect's signature. */
    static void signInPlace(Bytes& body, void* request, const char* policy) {
        OpcUa_SignatureData signature;
        OpcUa_SignatureData_Initialize(&signature);
        sign(request, policy, signature);
        const OpcUa_Byte* made = signature.Signature.Data;
        // As long as the signature just made: for one of 256 bytes, 256 times 0x5A. A shorter run
        // in the input is no match and stays as it is; of a longer one the first 256 bytes are
        // replaced.
        const Bytes placeholder(static_cast<size_t>(signature.Signature.Length), kSignaturePlaceholder);
        auto at = std::search(body.begin(), body.end(), placeholder.begin(), placeholder.end());
        // Overwrites in place and leaves the body's length as it was, so the length field in front
        // of the signature still fits. Only the first placeholder is filled; without one the
        // input's own signature bytes are sent.
        if (at != body.end()) std::copy(made, made + placeholder.size(), at);
        OpcUa_SignatureData_Clear(&signature);
    }

    // Builds a ServiceFault as a complete message, encoding id included. It answers requests that
    // could not be decoded or that have no well-formed answer, and has nothing to do with the
    // faults made from an input.
    static Bytes fault(OpcUa_UInt32 handle, OpcUa_StatusCode status) {
        OpcUa_ServiceFault fault;
        OpcUa_ServiceFault_Initialize(&fault);
        fault.ResponseHeader.RequestHandle = handle;
        fault.ResponseHeader.ServiceResult = status;
        fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
        Bytes out = Encode(&fault, &OpcUa_ServiceFault_EncodeableType);
        OpcUa_ServiceFault_Clear(&fault);
        return out;
    }

    static void copyBytes(OpcUa_ByteString& out, const Bytes& bytes) {
        out.Length = static_cast<OpcUa_Int32>(bytes.size());
        // Taken from the stack's allocator because the response is later cleared by the stack,
        // which gives the memory back to the same one.
        out.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(bytes.size()));
        memcpy(out.Data, bytes.data(), bytes.size());
    }

    // The endpoints: None, and the secured policy (SignAndEncrypt, the server's certificate) when there is one.
    void endpoints(OpcUa_Int32& count, OpcUa_EndpointDescription*& list) {
        const char* secured = SecuredPolicy();
        count = secured != nullptr ? 2 : 1;
        list = static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription) * count));
        endpoint(list[0], kNone);
        if (secured != nullptr) endpoint(list[1], secured);
    }

    void endpoint(OpcUa_EndpointDescription& e, const char* policy) {
        // The array comes uninitialized from the allocator, so each description has to be
        // initialized before any of its strings is set.
        OpcUa_EndpointDescription_Initialize(&e);
        setString(&e.EndpointUrl, url());
        setString(&e.Server.ApplicationUri, kApplicationUri);
        setString(&e.Server.ProductUri, "urn:ostrik:fuzz");
        e.Server.ApplicationType = OpcUa_ApplicationType_Server;
        const bool secured = policy != kNone;
        e.SecurityMode = secured ? OpcUa_MessageSecurityMode_SignAndEncrypt : OpcUa_MessageSecurityMode_None;
        setString(&e.SecurityPolicyUri, policy);
        if (secured) copyBytes(e.ServerCertificate, ServerIdentity().certificate);
        setString(&e.TransportProfileUri, "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
        // One anonymous token policy in each endpoint: the session needs no user name or
        // certificate of a user to be activated.
        e.NoOfUserIdentityTokens = 1;
        e.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy)));
        OpcUa_UserTokenPolicy_Initialize(e.UserIdentityTokens);
        setString(&e.UserIdentityTokens[0].PolicyId, "anon");
        e.UserIdentityTokens[0].TokenType = OpcUa_UserTokenType_Anonymous;
    }

    // count records (at most 100) made by the record type's initializer, then fill.
    template <class T, class Fill>
    static void results(OpcUa_Int32& count, T*& records, OpcUa_Int32 asked, Fill fill) {
        // Anything outside 1 to 100 gives no records and a null array: 2 asked gives 2, while 101,
        // 0 and -1 give 0. The count bounds what a request can make the server allocate.
        const OpcUa_Int32 n = asked > 0 && asked <= 100 ? asked : 0;
        count = n;
        records = n > 0 ? static_cast<T*>(OpcUa_Memory_Alloc(sizeof(T) * static_cast<size_t>(n))) : nullptr;
        // Zero bytes are the starting state for the callers whose fill sets nothing, such as Call
        // and HistoryRead: their records are encoded as they stand here.
        if (records != nullptr) memset(records, 0, sizeof(T) * static_cast<size_t>(n));
        for (OpcUa_Int32 i = 0; i < n; ++i) fill(&records[i]);
    }
    // The one reference that a Browse or BrowseNext result holds. It is built through results like
    // the outer array, so its memory too belongs to the response.
    static void reference(OpcUa_Int32& count, OpcUa_ReferenceDescription*& references) {
        results(count, references, 1, [](OpcUa_ReferenceDescription* d) {
            OpcUa_ReferenceDescription_Initialize(d);
            d->ReferenceTypeId.Identifier.Numeric = 35;
            d->IsForward = OpcUa_True;
            d->NodeId.NodeId.Identifier.Numeric = 2253;
            OpcUa_String_AttachCopy(&d->BrowseName.Name, "Server");
            d->NodeClass = OpcUa_NodeClass_Object;
            d->TypeDefinition.NodeId.Identifier.Numeric = 2004;
        });
    }

    /* A well-formed answer (the body after the encoding id is also written to
     * CLIENT_RESPONSES_SEEDS/<request type> when that is set, which is how
     * the seeds were made). */
    Bytes wellFormed(OpcUa_EncodeableType* requestType, void* request, OpcUa_UInt32 handle, const char* policy) {
        const OpcUa_UInt32 id = requestType->TypeId;
        // Null for a type without a partner three ids on, which is then answered with a fault.
        OpcUa_EncodeableType* responseType = typeOfId(id + 3);
        if (responseType == nullptr) return fault(handle, OpcUa_BadServiceUnsupported);
        void* response = nullptr;
        // The object is created with the members of its own type, so each cast below is right only
        // because the branch tests the request type that belongs to this response type.
        if (OpcUa_IsBad(OpcUa_EncodeableObject_Create(responseType, &response))) return fault(handle, OpcUa_BadOutOfMemory);
        OpcUa_ResponseHeader& header = *static_cast<OpcUa_ResponseHeader*>(response);
        header.RequestHandle = handle;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        // Cleared by the last branch alone. A request with a response type but no branch of its
        // own is thereby answered with a fault and writes no seed.
        bool known = true;
        Bytes signature;  // of a secured CreateSession answer
        if (id == OpcUa_GetEndpointsRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_GetEndpointsResponse*>(response);
            endpoints(r->NoOfEndpoints, r->Endpoints);
        } else if (id == OpcUa_CreateSessionRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_CreateSessionResponse*>(response);
            r->SessionId.IdentifierType = OpcUa_IdentifierType_Numeric;
            // Both ids come from one counter, raised here and read again for the token: the first
            // session gets 1001 and 5001, the second 1002 and 5002.
            r->SessionId.Identifier.Numeric = 1000 + ++m_sessions;
            r->AuthenticationToken.IdentifierType = OpcUa_IdentifierType_Numeric;
            r->AuthenticationToken.Identifier.Numeric = 5000 + m_sessions;
            r->RevisedSessionTimeout = 60000;
            endpoints(r->NoOfServerEndpoints, r->ServerEndpoints);
            if (policy != kNone) {
                // The server proves its key: its certificate, a nonce, and its signature over the client's
                // certificate followed by the client's nonce.
                copyBytes(r->ServerCertificate, ServerIdentity().certificate);
                FoundationStack::generateNonce(r->ServerNonce);
                // A seed written from it holds the placeholder (signInPlace).
                sign(request, policy, r->ServerSignature);
                // Kept aside because the seed written below must not hold it: the bytes are looked
                // for in the encoded answer and overwritten with the placeholder.
                const OpcUa_Byte* made = r->ServerSignature.Signature.Data;
                signature.assign(made, made + r->ServerSignature.Signature.Length);
            }
        } else if (id == OpcUa_ReadRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_ReadRequest*>(request);
            auto* r = static_cast<OpcUa_ReadResponse*>(response);
            // More nodes than 999 are answered with no results at all. Otherwise there is one
            // result for each node asked, in the order of the request.
            const OpcUa_Int32 n = q->NoOfNodesToRead > 0 && q->NoOfNodesToRead < 1000 ? q->NoOfNodesToRead : 0;
            r->NoOfResults = n;
            r->Results = n > 0 ? static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * n)) : nullptr;
            for (OpcUa_Int32 i = 0; i < n; ++i) {
                OpcUa_DataValue_Initialize(&r->Results[i]);
                // The node of the namespace table, read by the client while it connects: an array
                // with one string. Without a good value here the connect would not see the table
                // it asks for. Other nodes get a bad status in their own result while the service
                // itself succeeds.
                if (q->NodesToRead[i].NodeId.Identifier.Numeric == 2255) {
                    OpcUa_Variant& v = r->Results[i].Value;
                    v.Datatype = OpcUaType_String;
                    v.ArrayType = OpcUa_VariantArrayType_Array;
                    v.Value.Array.Length = 1;
                    // The array and its string are allocated the way the stack frees them when the
                    // response is deleted.
                    v.Value.Array.Value.StringArray = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
                    OpcUa_String_Initialize(&v.Value.Array.Value.StringArray[0]);
                    setString(&v.Value.Array.Value.StringArray[0], "http://opcfoundation.org/UA/");
                } else {
                    r->Results[i].StatusCode = OpcUa_BadNodeIdUnknown;
                }
            }
        } else if (id == OpcUa_ActivateSessionRequest_EncodeableType.TypeId ||
                   id == OpcUa_CloseSessionRequest_EncodeableType.TypeId) {
            // The header alone answers them.
        } else if (id == OpcUa_WriteRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_WriteResponse*>(response);
            results(r->NoOfResults, r->Results, static_cast<OpcUa_WriteRequest*>(request)->NoOfNodesToWrite,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_BrowseRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_BrowseResponse*>(response);
            results(r->NoOfResults, r->Results, static_cast<OpcUa_BrowseRequest*>(request)->NoOfNodesToBrowse,
                    [](OpcUa_BrowseResult* b) { reference(b->NoOfReferences, b->References); });
        } else if (id == OpcUa_BrowseNextRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_BrowseNextResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_BrowseNextRequest*>(request)->NoOfContinuationPoints,
                    [](OpcUa_BrowseResult* b) { reference(b->NoOfReferences, b->References); });
        } else if (id == OpcUa_HistoryReadRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_HistoryReadResponse*>(response);
            results(r->NoOfResults, r->Results, static_cast<OpcUa_HistoryReadRequest*>(request)->NoOfNodesToRead,
                    [](OpcUa_HistoryReadResult*) {});
        } else if (id == OpcUa_CallRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_CallResponse*>(response);
            results(r->NoOfResults, r->Results, static_cast<OpcUa_CallRequest*>(request)->NoOfMethodsToCall,
                    [](OpcUa_CallMethodResult*) {});
        } else if (id == OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_TranslateBrowsePathsToNodeIdsResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_TranslateBrowsePathsToNodeIdsRequest*>(request)->NoOfBrowsePaths,
                    [](OpcUa_BrowsePathResult* b) {
                        results(b->NoOfTargets, b->Targets, 1, [](OpcUa_BrowsePathTarget* t) {
                            t->TargetId.NodeId.Identifier.Numeric = 2253;
                            // The largest UInt32 is the standard's way to say that the whole path
                            // was followed and nothing of it remains.
                            t->RemainingPathIndex = 0xFFFFFFFFu;
                        });
                    });
        } else if (id == OpcUa_RegisterNodesRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_RegisterNodesRequest*>(request);
            auto* r = static_cast<OpcUa_RegisterNodesResponse*>(response);
            results(r->NoOfRegisteredNodeIds, r->RegisteredNodeIds, q->NoOfNodesToRegister,
                    [](OpcUa_NodeId* n) { n->Identifier.Numeric = 77; });
        } else if (id == OpcUa_CreateSubscriptionRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_CreateSubscriptionRequest*>(request);
            auto* r = static_cast<OpcUa_CreateSubscriptionResponse*>(response);
            // Subscriptions and items draw from one counter, so an id is not given twice in a run,
            // whichever kind it names. The counter is atomic because connections are served in
            // parallel.
            r->SubscriptionId = ++m_ids;
            // The requested values come back unchanged, so the client keeps the settings the
            // harness gave it and has nothing to adapt.
            r->RevisedPublishingInterval = q->RequestedPublishingInterval;
            r->RevisedLifetimeCount = q->RequestedLifetimeCount;
            r->RevisedMaxKeepAliveCount = q->RequestedMaxKeepAliveCount;
        } else if (id == OpcUa_ModifySubscriptionRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_ModifySubscriptionRequest*>(request);
            auto* r = static_cast<OpcUa_ModifySubscriptionResponse*>(response);
            r->RevisedPublishingInterval = q->RequestedPublishingInterval;
            r->RevisedLifetimeCount = q->RequestedLifetimeCount;
            r->RevisedMaxKeepAliveCount = q->RequestedMaxKeepAliveCount;
        } else if (id == OpcUa_SetPublishingModeRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_SetPublishingModeResponse*>(response);
            results(r->NoOfResults, r->Results, static_cast<OpcUa_SetPublishingModeRequest*>(request)->NoOfSubscriptionIds,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_DeleteSubscriptionsRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_DeleteSubscriptionsResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_DeleteSubscriptionsRequest*>(request)->NoOfSubscriptionIds,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_TransferSubscriptionsRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_TransferSubscriptionsResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_TransferSubscriptionsRequest*>(request)->NoOfSubscriptionIds,
                    [](OpcUa_TransferResult* t) { t->StatusCode = OpcUa_Good; });
        } else if (id == OpcUa_CreateMonitoredItemsRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_CreateMonitoredItemsRequest*>(request);
            auto* r = static_cast<OpcUa_CreateMonitoredItemsResponse*>(response);
            results(r->NoOfResults, r->Results, q->NoOfItemsToCreate, [](OpcUa_MonitoredItemCreateResult*) {});
            // Runs over the results and not over the request: for a count that results has refused
            // there are none, and the loop must not touch the null array.
            for (OpcUa_Int32 i = 0; i < r->NoOfResults; ++i) {
                r->Results[i].MonitoredItemId = ++m_ids;
                r->Results[i].RevisedSamplingInterval = q->ItemsToCreate[i].RequestedParameters.SamplingInterval;
                r->Results[i].RevisedQueueSize = q->ItemsToCreate[i].RequestedParameters.QueueSize;
            }
        } else if (id == OpcUa_ModifyMonitoredItemsRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_ModifyMonitoredItemsRequest*>(request);
            auto* r = static_cast<OpcUa_ModifyMonitoredItemsResponse*>(response);
            results(r->NoOfResults, r->Results, q->NoOfItemsToModify, [](OpcUa_MonitoredItemModifyResult*) {});
            // Bounded by the results for the same reason as in the creation of items. The ids are
            // not repeated, since the client knows them from its request.
            for (OpcUa_Int32 i = 0; i < r->NoOfResults; ++i) {
                r->Results[i].RevisedSamplingInterval = q->ItemsToModify[i].RequestedParameters.SamplingInterval;
                r->Results[i].RevisedQueueSize = q->ItemsToModify[i].RequestedParameters.QueueSize;
            }
        } else if (id == OpcUa_SetMonitoringModeRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_SetMonitoringModeResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_SetMonitoringModeRequest*>(request)->NoOfMonitoredItemIds,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_SetTriggeringRequest_EncodeableType.TypeId) {
            auto* q = static_cast<OpcUa_SetTriggeringRequest*>(request);
            auto* r = static_cast<OpcUa_SetTriggeringResponse*>(response);
            // Links added and links removed have a list of results each; either may be empty
            // without touching the other.
            results(r->NoOfAddResults, r->AddResults, q->NoOfLinksToAdd, [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
            results(r->NoOfRemoveResults, r->RemoveResults, q->NoOfLinksToRemove,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_DeleteMonitoredItemsRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_DeleteMonitoredItemsResponse*>(response);
            results(r->NoOfResults, r->Results,
                    static_cast<OpcUa_DeleteMonitoredItemsRequest*>(request)->NoOfMonitoredItemIds,
                    [](OpcUa_StatusCode* c) { *c = OpcUa_Good; });
        } else if (id == OpcUa_QueryFirstRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_QueryFirstResponse*>(response);
            results(r->NoOfQueryDataSets, r->QueryDataSets, 1,
                    [](OpcUa_QueryDataSet* d) { d->NodeId.NodeId.Identifier.Numeric = 2253; });
        } else if (id == OpcUa_QueryNextRequest_EncodeableType.TypeId) {
            auto* r = static_cast<OpcUa_QueryNextResponse*>(response);
            results(r->NoOfQueryDataSets, r->QueryDataSets, 1,
                    [](OpcUa_QueryDataSet* d) { d->NodeId.NodeId.Identifier.Numeric = 2253; });
        } else {
            known = false;
        }
        Bytes out = known ? Encode(response, responseType) : fault(handle, OpcUa_BadServiceUnsupported);
        const char* seeds = getenv("CLIENT_RESPONSES_SEEDS");
        // A seed is the body without its 4-byte encoding id, just as an input carries it behind
        // its first byte.
        if (seeds != nullptr && known && out.size() > 4) {
            // Written with the placeholders of the signature and the certificate.
            Bytes seed(out.begin() + 4, out.end());
            // An answer without a signature searches for an empty run here, which is found at the
            // very start; the test for an empty signature on the next line keeps that from
            // mattering.
            auto at = std::search(seed.begin(), seed.end(), signature.begin(), signature.end());
            if (!signature.empty() && at != seed.end()) std::fill(at, at + signature.size(), kSignaturePlaceholder);
            // The reverse of what answerTo does with an input. The certificate differs from run to
            // run, so a seed that held it would not fit the next one.
            ReplaceAll(seed, EncodedCertificate(), kCertificateMarker);
            // One file for each request type, emptied on opening: the last answer of a type is the
            // one that stays. A secured CreateSession gets a name of its own and does not
            // overwrite the plain one.
            std::ofstream file(std::string(seeds) + "/" + requestType->TypeName + (signature.empty() ? "" : "_secured"),
                               std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
        // Frees the arrays and strings hung into the response above as well; the encoded bytes in
        // out are a copy and stay valid.
        OpcUa_EncodeableObject_Delete(responseType, &response);
        return out;
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    // Set by the destructor and read by all the server's threads between two polls.
    std::atomic<bool> m_stop{false};
    // Connections accepted and not yet finished, raised by the accepting thread and lowered by the
    // connection's own.
    std::atomic<int> m_active{0};
    std::thread m_thread;
    struct Connection {
        std::thread thread;
        // Becomes true when the thread is about to end; the accepting thread then joins it and
        // drops the record.
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Touched by the accepting thread alone until the destructor has joined it, so it needs no
    // lock.
    std::vector<Connection> m_connections;
    unsigned int m_sessions = 0;
    std::atomic<OpcUa_UInt32> m_ids{0};  // subscription and monitored item ids
};

// ---------------------------------------------------------------- the client

struct World {
    // A temporary directory of this run with the client's certificate, key and trust lists. Stop
    // removes it.
    std::string pki;
    // Owned: made by world and deleted by Stop, after the client has been shut down.
    Peer* peer = nullptr;
    KwCmnPointer<QxClientSession> session;
    // The connected session's subscription and its two items (subscribed()).
    KwCmnPointer<QxClientSubscription> subscription;
    // Set together with the subscription in subscribed and dropped together with it, so a
    // subscription that is not null implies two items.
    KwCmnPointer<QxClientMonitoredItem> items[2];
};

// Null before the first input and again once Stop has taken it over.
World* g_world = nullptr;

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the subscription out of its session before releasing it, so the session keeps no pointer
// to it. The session must therefore still exist when this is called. A second call finds
// everything null and does nothing.
void dropSubscription(World& w) {
    if (!w.subscription.isNull()) {
        if (!w.session.isNull()) w.session->removeSubscription_API(w.subscription.get());
        w.subscription->clear();
        w.subscription = nullptr;
    }
    for (KwCmnPointer<QxClientMonitoredItem>& item : w.items) {
        if (!item.isNull()) item->clear();
        item = nullptr;
    }
}

// Runs at exit and takes the client down before the server: the subscription, the session, the
// application, then the peer. The disconnect still needs a server that answers, and deleting the
// peer joins its threads, so nothing is left at work for the leak check at the end.
void Stop() {
    World* w = g_world;
    g_world = nullptr;
    dropSubscription(*w);
    if (!w->session.isNull()) {
        w->session->disconnect_API();
        w->session->clear();
        w->session = nullptr;
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    application->stop_API();
    if (application->isInitialized()) application->uninitialize_API();
    delete w->peer;
    std::error_code ignored;
    // The overload with an error code does not throw, which an exit handler must not do.
    std::filesystem::remove_all(w->pki, ignored);
    delete w;
}

World& world() {
    // Everything is set up on the first input and kept for the whole run, as initializing the
    // application for each input would be far too slow. Later calls return at once.
    if (g_world != nullptr) return *g_world;
    if (QxInit(nullptr, nullptr, nullptr) != 0) abort();
    World* w = new World();
    char pattern[] = "/tmp/client_responses_XXXXXX";
    // mkdtemp writes the name it chose into the array, which is why the pattern is not a constant.
    if (mkdtemp(pattern) == nullptr) abort();
    w->pki = pattern;
    std::filesystem::create_directories(w->pki + "/trusted");
    std::filesystem::create_directories(w->pki + "/rejected");
    SecureTest::Identity& own = ClientIdentity();
    writeFile(w->pki + "/cert.der", own.certificate);
    writeFile(w->pki + "/key.der", own.privateKey);
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    ApplicationDescriptionStruct description;
    StructHelpers::CopyString(description.m_applicationUri, "urn:ostrik:fuzz:client");
    StructHelpers::CopyString(description.m_productUri, "urn:ostrik");
    description.m_applicationName = LocalizedTextStruct("fuzz client", "en");
    description.m_applicationType = 1;
    PkiStoreConfigurationStruct store;
    StructHelpers::CopyString(store.m_certificateTrustListLocation, (w->pki + "/trusted").c_str());
    StructHelpers::CopyString(store.m_rejectedCertificateLocation, (w->pki + "/rejected").c_str());
    // Each step runs only if those before it succeeded, so the status printed below is that of the
    // first failure. The certificate and the key are loaded before the application is initialized,
    // and it is started last.
    tagEnumStatusCode status = application->setPkiStoreConfiguration_API(&store);
    if (!QxStatusIsBad(status)) status = application->loadCertificate_API((w->pki + "/cert.der").c_str());
    if (!QxStatusIsBad(status)) status = application->loadPrivateKey_API((w->pki + "/key.der").c_str(), "");
    if (!QxStatusIsBad(status)) status = application->initialize_API(&description);
    // The server's certificate is made by the harness and stands in no trust list, so the client
    // is told to accept any. A secured connect then gets past the trust check to the answers under
    // test.
    if (!QxStatusIsBad(status)) status = FoundationStack::instance()->initializeTrustAllPKI();
    if (!QxStatusIsBad(status)) status = application->start_API();
    if (QxStatusIsBad(status)) {
        fprintf(stderr, "client_responses: the client application does not start: 0x%08X\n",
                static_cast<unsigned int>(status));
        abort();
    }
    w->peer = new Peer();
    // Set before the exit handler is registered, because Stop uses the pointer without a check.
    // Registered only after a complete setup, the handler never meets a half-made world.
    g_world = w;
    atexit(Stop);
    return *w;
}

// Gives a session configured for the peer but not connected. With secured set, SecuredPolicy must
// not be null; LLVMFuzzerTestOneInput skips such inputs before they get here.
KwCmnPointer<QxClientSession> newSession(World& w, bool secured = false) {
    KwCmnPointer<QxClientSession> session(new QxClientSession(nullptr, nullptr));
    session->setName("fuzz");
    session->setUrl_API(w.peer->url().c_str());
    if (secured) {
        session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(OpcUa_MessageSecurityMode_SignAndEncrypt));
        session->setSecurityPolicy_API(SecuredPolicy());
        const Bytes& certificate = ServerIdentity().certificate;
        // Needed before the first message: under a secured policy the client encrypts its OPN with
        // the public key of the server's certificate, so it cannot wait for the server to send it.
        session->setServerCertificate_API(static_cast<unsigned int>(certificate.size()), certificate.data());
    } else {
        session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(OpcUa_MessageSecurityMode_None));
        session->setSecurityPolicy_API(kNone);
    }
    // Bounds the wait for an answer the client drops or cannot match, so such an input ends in an
    // error and does not hang.
    session->setNetworkTimeout_API(5000);
    // No reads of the server's state on a timer: each request of an input is the harness's.
    session->setConnectionMonitoringInterval_API(0);
    return session;
}

void arm(OpcUa_EncodeableType& requestType, const uint8_t* data, size_t size) {
    // Making seeds: every answer is the well-formed one.
    if (getenv("CLIENT_RESPONSES_SEEDS") != nullptr) return;
    std::lock_guard<std::mutex> guard(g_armed.mutex);
    g_armed.requestTypeId = requestType.TypeId;
    // Copied, because a connection thread reads it while the fuzzing thread is inside the client's
    // call. The size may be 0; the answer is then nothing but its encoding id.
    g_armed.body.assign(data, data + size);
    g_armed.used = false;
    g_armed.fault = g_fault;
}

void disarm() {
    std::lock_guard<std::mutex> guard(g_armed.mutex);
    // Either of the two fields would stop a match. Called after each road so that an answer no
    // request fetched cannot hit a request of the next input.
    g_armed.requestTypeId = 0;
    g_armed.used = true;
}

// Ends an array as a caller of the client's API has to: each record's destructor for what it owns,
// then the block itself with the library's own free function, since it was not made with new[]. A
// null array must come with a count of 0.
template <class T>
void freeArray(T* records, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) records[i].~T();
    QxFreeMemory(records);
}

void freeDiagnostics(DiagnosticInfoStruct* diagnostics, unsigned int count) { freeArray(diagnostics, count); }

// A session connected with well-formed answers, made again when an answer ended the last one.
QxClientSession& connected(World& w) {
    // The session is kept from input to input, which saves a connect for each; its state is asked
    // anew because the last answer may have ended it.
    if (!w.session.isNull() && w.session->getActualState() == QxClientSession::SessionStateConnected) return *w.session;
    if (!w.session.isNull()) {
        // Before the old session is cleared, since the subscription and its items still belong to
        // it.
        dropSubscription(w);
        w.session->disconnect_API();
        w.session->clear();
    }
    // The connect sends requests of its own, a Read among them, and must not meet an armed answer.
    disarm();
    w.session = newSession(w);
    const tagEnumStatusCode status = w.session->connect_API(false, false);
    // With well-formed answers a connect has to work. If it does not, the harness or the client is
    // broken and later inputs would test nothing, so the run ends here.
    if (QxStatusIsBad(status)) {
        fprintf(stderr, "client_responses: the session does not connect with well-formed answers: 0x%08X\n",
                static_cast<unsigned int>(status));
        abort();
    }
    return *w.session;
}

// The connections the connected session keeps: its channel's.
int persistentConnections(World& w) {
    // The number waitForConnections may leave open. It is asked after the road, because the answer
    // may just have ended the session; then no connection should remain.
    return !w.session.isNull() && w.session->getActualState() == QxClientSession::SessionStateConnected ? 1 : 0;
}

// Connects a fresh session whose connect runs into the armed answer; the type decides at which of
// its requests. The status is not looked at, as a refusal is as good an outcome as a success, and
// the disconnect is called in either case to give back what a partial connect has set up.
void connectRoad(World& w, OpcUa_EncodeableType& type, const uint8_t* data, size_t size, bool secured) {
    arm(type, data, size);
    KwCmnPointer<QxClientSession> session = newSession(w, secured);
    session->connect_API(false, false);
    session->disconnect_API();
    session->clear();
    disarm();
    w.peer->waitForConnections(persistentConnections(w));
}

// GetEndpoints as a client asks it before its session: a channel of its own.
void endpointsRoad(World& w, const uint8_t* data, size_t size, bool secured) {
    arm(OpcUa_GetEndpointsRequest_EncodeableType, data, size);
    // The probe is never connected as a session: it only carries the address, the policy and the
    // time-outs that the stack's calls take from it.
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    KwCmnPointer<QxClientSession> probe = newSession(w, secured);
    if (!QxStatusIsBad(stack->clientOpenSecureChannel(probe.get()))) {
        OpcUa_String url, none;
        OpcUa_String_Initialize(&url);
        OpcUa_String_Initialize(&none);
        const std::string text = w.peer->url();
        // Attached without a copy, so the string it points into must live until the call is over;
        // that is why the address is held in a local. Nothing needs to be cleared afterwards.
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        stack->clientGetEndpoints(probe.get(), &url, 0, &none, 0, &none, &count, &endpoints);
        // The count and the array start as 0 and null, so this also holds when the call fails and
        // sets neither.
        for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_EndpointDescription_Clear(&endpoints[i]);
        OpcUa_Memory_Free(endpoints);
        stack->clientCloseSecureChannel(probe.get());
    }
    probe->clear();
    disarm();
    w.peer->waitForConnections(persistentConnections(w));
}

void serviceRoad(World& w, int service, const uint8_t* data, size_t size) {
    // Must come before any arm: a connect made here disarms, and its own requests would otherwise
    // take the answer meant for the service. Each case arms right before its call.
    QxClientSession& session = connected(w);
    // Zero and null from the start, so that the frees at the end of each case do nothing when a
    // call fails before it hands anything out.
    unsigned int count = 0, diagnosticsCount = 0;
    DiagnosticInfoStruct* diagnostics = nullptr;
    switch (service) {
    case 4: {
        arm(OpcUa_ReadRequest_EncodeableType, data, size);
        ReadValueIdStruct nodes[2];
        // Two nodes are asked, so answers with fewer or more results than that can be told apart
        // from a fitting one.
        nodes[0].m_nodeId.setNumeric_API(0, 2259);
        nodes[1].m_nodeId.setNumeric_API(0, 2255);
        for (ReadValueIdStruct& node : nodes) node.m_attributeId = 13;
        DataValueStruct* values = nullptr;
        session.read_API(0, static_cast<tagEnumTimestampsToReturn>(2), 2, nodes, 0, nullptr, nullptr, &count, &values,
                         &diagnosticsCount, &diagnostics, 1);
        freeArray(values, count);
        break;
    }
    case 5: {
        arm(OpcUa_WriteRequest_EncodeableType, data, size);
        WriteValueStruct value;
        value.m_nodeId.setNumeric_API(1, 7);
        value.m_attributeId = 13;
        tagEnumStatusCode* results = nullptr;
        session.write_API(0, 1, &value, nullptr, nullptr, &count, &results, &diagnosticsCount, &diagnostics, 1);
        // Status codes own nothing, so the block is freed without running destructors.
        QxFreeMemory(results);
        break;
    }
    case 6:
    case 7: {
        BrowseResultStruct* results = nullptr;
        if (service == 6) {
            arm(OpcUa_BrowseRequest_EncodeableType, data, size);
            ViewDescriptionStruct view;
            BrowseDescriptionStruct node;
            node.m_nodeId.setNumeric_API(0, 85);
            node.m_referenceTypeId.setNumeric_API(0, 33);
            node.m_includeSubtypes = 1;
            node.m_resultMask = 63;
            session.browse_API(0, &view, 1, &node, 5, nullptr, nullptr, &count, &results, &diagnosticsCount,
                               &diagnostics);
        } else {
            arm(OpcUa_BrowseNextRequest_EncodeableType, data, size);
            ByteStringStruct point;
            // An invented continuation point: no Browse has to come first, because the server
            // played here answers whatever point it is given.
            unsigned char bytes[] = {1, 2, 3, 4};
            point.set(OpcUa_ByteString{sizeof(bytes), bytes});
            session.browseNext_API(0, 1, &point, false, nullptr, nullptr, &count, &results, &diagnosticsCount,
                                   &diagnostics);
        }
        freeArray(results, count);
        break;
    }
    case 8: {
        arm(OpcUa_HistoryReadRequest_EncodeableType, data, size);
        ReadRawModifiedDetailsStruct details;
        details.m_numValuesPerNode = 10;
        HistoryReadValueIdStruct node;
        node.m_nodeId.setNumeric_API(1, 7);
        HistoryReadResultStruct* results = nullptr;
        session.historyReadRaw_API(0, static_cast<tagEnumTimestampsToReturn>(2), false, &details, 1, &node, nullptr,
                                   nullptr, &count, &results, &diagnosticsCount, &diagnostics, 1);
        freeArray(results, count);
        break;
    }
    case 9: {
        arm(OpcUa_CallRequest_EncodeableType, data, size);
        CallMethodRequestStruct request;
        request.m_objectId.setNumeric_API(0, 2253);
        request.m_methodId.setNumeric_API(0, 11492);
        CallMethodResultStruct* results = nullptr;
        session.callMethods_API(0, 1, &request, nullptr, nullptr, &count, &results, &diagnosticsCount, &diagnostics,
                                1);
        freeArray(results, count);
        break;
    }
    case 10: {
        arm(OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType, data, size);
        const char* paths[] = {"/Server"};
        const char* starts[] = {"i=85"};
        BrowsePathResultStruct* results = nullptr;
        session.translateBrowsePathToNodeIds_API(0, 1, paths, 1, starts, nullptr, nullptr, &count, &results,
                                                 &diagnosticsCount, &diagnostics);
        freeArray(results, count);
        break;
    }
    case 11: {
        arm(OpcUa_RegisterNodesRequest_EncodeableType, data, size);
        NodeIdStruct nodes[2];
        nodes[0].setNumeric_API(0, 85);
        nodes[1].setNumeric_API(0, 2253);
        NodeIdStruct* registered = nullptr;
        // The ids come as many as were asked with a Good or Uncertain answer, and none with a Bad one
        // (there is no count beside them: a caller told Bad frees nothing).
        const tagEnumStatusCode status = session.registerNodes_API(0, 2, nodes, nullptr, nullptr, &registered);
        if (OpcUa_IsBad(status) && registered != nullptr) {
            fprintf(stderr, "client_responses: RegisterNodes handed ids out beside 0x%08X\n",
                    static_cast<unsigned int>(status));
            abort();
        }
        // The call reports no count, so the number freed is the number of nodes asked for above;
        // the two must be changed together.
        if (registered != nullptr) freeArray(registered, 2);
        break;
    }
    case 12:
    case 13: {
        QueryDataSetStruct* sets = nullptr;
        ByteStringStruct point;
        if (service == 12) {
            arm(OpcUa_QueryFirstRequest_EncodeableType, data, size);
            ViewDescriptionStruct view;
            NodeTypeDescriptionStruct type;
            type.m_typeDefinitionNode.m_nodeId.setNumeric_API(0, 58);
            type.m_includeSubTypes = 1;
            ContentFilterStruct filter;
            ContentFilterResultStruct filterResult;
            // Parsing results come from QueryFirst alone and are freed inside its branch, while
            // the data sets of both services are freed together below.
            unsigned int parsingCount = 0;
            ParsingResultStruct* parsing = nullptr;
            session.queryFirst_API(0, &view, 1, &type, &filter, 10, 10, nullptr, nullptr, &count, &sets, &point,
                                   &parsingCount, &parsing, &filterResult, &diagnosticsCount, &diagnostics, 1);
            freeArray(parsing, parsingCount);
        } else {
            arm(OpcUa_QueryNextRequest_EncodeableType, data, size);
            ByteStringStruct given;
            unsigned char bytes[] = {9, 8, 7};
            given.set(OpcUa_ByteString{sizeof(bytes), bytes});
            session.queryNext_API(0, false, &given, nullptr, nullptr, &count, &sets, &point, 1);
        }
        freeArray(sets, count);
        break;
    }
    default:
        break;
    }
    // The diagnostics of whichever case ran. QueryNext and RegisterNodes hand none out and leave
    // the null pointer with count 0.
    freeDiagnostics(diagnostics, diagnosticsCount);
    disarm();
    // One connection stays if the session survived the answer; if the answer ended it, the wait is
    // for none.
    w.peer->waitForConnections(persistentConnections(w));
}

// Makes an item with settings only; nothing is sent until a subscription connects it.
KwCmnPointer<QxClientMonitoredItem> newItem(unsigned int node) {
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    NodeIdStruct id;
    id.setNumeric_API(0, node);
    item->setNodeId_API(&id);
    item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    item->setSamplingInterval_API(1000);
    item->setQueueSize_API(1);
    item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));  // Reporting
    return item;
}

KwCmnPointer<QxClientSubscription> newSubscription() {
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    // An hour between publishes: no keep-alive is missed, so the session sends nothing of its own while the run lasts.
    subscription->setPublishingInterval_API(3600000);
    // Three times the keep-alive count below, the least ratio the standard allows between the two.
    subscription->setLifeTimeCount_API(30);
    subscription->setMaxKeepAliveCount_API(10);
    subscription->setPublishingEnabled_API(true);
    return subscription;
}

// The connected session's subscription with its two items connected, made again when an answer left one not so.
QxClientSubscription& subscribed(World& w) {
    // May connect a new session, which drops the old subscription and its items; only after that
    // does it make sense to look at them.
    QxClientSession& session = connected(w);
    // The items are dereferenced without a null check, which holds because they are set together
    // with the subscription tested first.
    if (!w.subscription.isNull() && w.subscription->isConnected_API() && w.items[0]->isConnected_API() &&
        w.items[1]->isConnected_API())
        return *w.subscription;
    dropSubscription(w);
    disarm();
    w.subscription = newSubscription();
    w.items[0] = newItem(2258);
    w.items[1] = newItem(2259);
    QxClientMonitoredItem* items[] = {w.items[0].get(), w.items[1].get()};
    tagEnumStatusCode status = session.addSubscription_API(w.subscription.get());
    // The items are added before the subscription is connected, so that the single connect below
    // creates the subscription and both items on the server.
    if (!QxStatusIsBad(status)) status = w.subscription->addMonitoredItems_API(2, items, true);
    if (!QxStatusIsBad(status)) status = w.subscription->connect_API(true, false, true);
    // The items are asked one by one besides the status, as each item has a result of its own and
    // the inputs that follow need both connected.
    if (QxStatusIsBad(status) || !w.items[0]->isConnected_API() || !w.items[1]->isConnected_API()) {
        fprintf(stderr, "client_responses: the subscription does not connect with well-formed answers: 0x%08X\n",
                static_cast<unsigned int>(status));
        abort();
    }
    return *w.subscription;
}

// TransferSubscriptions of the subscription on the session's channel (the session never sends it by itself).
void transfer(QxClientSession& session, QxClientSubscription& subscription) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    // Nothing is occupied yet at this point, so there is no channel to release.
    if (QxStatusIsBad(FoundationStack::initHeader(header, &session, ServiceType_TransferSubscriptions))) return;
    KwCmnPointer<SecureChannel> channel;
    // Borrows the session's own channel, so the request travels on the connection the server
    // already serves. It has to be given back below, or the session could not end its channel
    // properly.
    OpcUa_Channel handle = stack->occupyClientChannel(&session, channel);
    if (handle != nullptr) {
        const OpcUa_UInt32 ids[] = {subscription.getId_API()};
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 count = 0, infoCount = 0;
        OpcUa_TransferResult* results = nullptr;
        OpcUa_DiagnosticInfo* infos = nullptr;
        OpcUa_ClientApi_TransferSubscriptions(handle, &header, 1, ids, OpcUa_False, &response, &count, &results,
                                              &infoCount, &infos);
        // Both loops test the pointer besides the count, as the two come out of a call that may
        // have failed halfway. The records are cleared first and then the array, which belongs to
        // the caller.
        for (OpcUa_Int32 i = 0; results != nullptr && i < count; ++i) OpcUa_TransferResult_Clear(&results[i]);
        OpcUa_Memory_Free(results);
        for (OpcUa_Int32 i = 0; infos != nullptr && i < infoCount; ++i) OpcUa_DiagnosticInfo_Clear(&infos[i]);
        OpcUa_Memory_Free(infos);
        OpcUa_ResponseHeader_Clear(&response);
    }
    // Outside the test for a null handle: called whether or not a channel could be had.
    stack->releaseClientChannel(channel, handle);
    OpcUa_RequestHeader_Clear(&header);
}

void subscriptionRoad(World& w, int service, const uint8_t* data, size_t size) {
    QxClientSubscription& subscription = subscribed(w);
    // Taken after subscribed, which may have put a new session in the place of the old one; a
    // reference taken earlier could point to a session already released.
    QxClientSession& session = *w.session;
    QxClientMonitoredItem* first = w.items[0].get();
    QxClientMonitoredItem* second = w.items[1].get();
    switch (service) {
    case 14:
    case 17: {
        // A subscription of its own, so that a refused create or delete does not cost the shared
        // one and later inputs need not build it again.
        KwCmnPointer<QxClientSubscription> own = newSubscription();
        if (QxStatusIsBad(session.addSubscription_API(own.get()))) abort();
        // For 14 the create meets the input. For 17 the create is still answered well-formed,
        // since only a connected subscription gives a delete to send; the delete is armed
        // afterwards.
        if (service == 14) arm(OpcUa_CreateSubscriptionRequest_EncodeableType, data, size);
        own->connect_API(false, false, true);
        if (service == 17) {
            arm(OpcUa_DeleteSubscriptionsRequest_EncodeableType, data, size);
            own->disconnect_API(true, false);
        }
        // Before the removal, so that a request it may still send gets a well-formed answer.
        disarm();
        session.removeSubscription_API(own.get());
        own->clear();
        break;
    }
    case 15:
        arm(OpcUa_ModifySubscriptionRequest_EncodeableType, data, size);
        subscription.update_API();
        disarm();
        // The same call again with a well-formed answer, which puts the client's view of the
        // subscription right after whatever the input told it.
        subscription.update_API();
        break;
    case 16:
        arm(OpcUa_SetPublishingModeRequest_EncodeableType, data, size);
        subscription.disablePublishing_API();
        disarm();
        // Turned on again so that the next input finds publishing as newSubscription has set it.
        subscription.enablePublishing_API();
        break;
    case 18:
        arm(OpcUa_TransferSubscriptionsRequest_EncodeableType, data, size);
        transfer(session, subscription);
        break;
    case 19:
    case 23: {
        // Added to the shared subscription but not one of its two lasting items; it is taken out
        // again below, so the subscription does not grow with each input.
        KwCmnPointer<QxClientMonitoredItem> own = newItem(2256);
        QxClientMonitoredItem* items[] = {own.get()};
        if (QxStatusIsBad(subscription.addMonitoredItems_API(1, items, true))) abort();
        // As with the subscriptions above: 19 arms the create, while 23 lets it pass and arms the
        // delete.
        if (service == 19) arm(OpcUa_CreateMonitoredItemsRequest_EncodeableType, data, size);
        tagEnumStatusCode* results = nullptr;
        subscription.connectMonitoredItems_API(1, items, &results);
        QxFreeMemory(results);
        if (service == 23) {
            arm(OpcUa_DeleteMonitoredItemsRequest_EncodeableType, data, size);
            subscription.disconnectMonitoredItems_API(1, items);
        }
        disarm();
        subscription.removeMonitoredItems_API(1, items);
        own->clear();
        break;
    }
    case 20:
        // Changed so that there is something to modify; 1000, the value of newItem, is restored
        // below with a second update that is answered well-formed.
        first->setSamplingInterval_API(500);
        arm(OpcUa_ModifyMonitoredItemsRequest_EncodeableType, data, size);
        subscription.updateMonitoredItems_API(1, &first);
        disarm();
        first->setSamplingInterval_API(1000);
        subscription.updateMonitoredItems_API(1, &first);
        break;
    case 21:
        arm(OpcUa_SetMonitoringModeRequest_EncodeableType, data, size);
        subscription.setMonitoredItemsMonitoringMode_API(1, &first, static_cast<tagEnumMonitoringMode>(1));
        disarm();
        // Back to the mode newItem asks for, so the item reports again for the inputs that follow.
        subscription.setMonitoredItemsMonitoringMode_API(1, &first, static_cast<tagEnumMonitoringMode>(2));
        break;
    case 22:
        arm(OpcUa_SetTriggeringRequest_EncodeableType, data, size);
        first->addItemsToReport_API(1, &second);
        disarm();
        // Takes away the link just added. Without it the first item would still name the second
        // when the next input adds the same link.
        first->removeItemsToReport_API(1, &second);
        break;
    default:
        break;
    }
    // The cases that undo their change have disarmed already; TransferSubscriptions has nothing to
    // undo and relies on this one.
    disarm();
    w.peer->waitForConnections(persistentConnections(w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The value -1 tells libFuzzer to keep the input out of its corpus. An empty input names no
    // service, and the upper bound keeps a body no longer than one chunk's length.
    if (size == 0 || size > 65536) return -1;
    World& w = world();
    // Six bits give 0 to 63, and the remainder folds them onto the 24 services: 24 is service 0
    // again and 63 is service 15. Adding a service changes what existing inputs with the higher
    // values mean.
    const int service = (data[0] & 0x3F) % 24;
    g_fault = (data[0] & 0x80) != 0;
    // Bit 6 counts for the four connect services only and is ignored elsewhere. For example 0xC1
    // is CreateSession under the secured policy answered with a fault, while 0x45 is a plain
    // Write.
    const bool secured = (data[0] & 0x40) != 0 && service < 4;
    if (secured && SecuredPolicy() == nullptr) return -1;
    switch (service) {
    // The first byte is used up by the choice of service; what follows is the body and may be
    // empty.
    case 0: endpointsRoad(w, data + 1, size - 1, secured); break;
    case 1: connectRoad(w, OpcUa_CreateSessionRequest_EncodeableType, data + 1, size - 1, secured); break;
    case 2: connectRoad(w, OpcUa_ActivateSessionRequest_EncodeableType, data + 1, size - 1, secured); break;
    case 3: connectRoad(w, OpcUa_ReadRequest_EncodeableType, data + 1, size - 1, secured); break;
    default:
        if (service < 14)
            serviceRoad(w, service, data + 1, size - 1);
        else
            subscriptionRoad(w, service, data + 1, size - 1);
        break;
    }
    return 0;
}
