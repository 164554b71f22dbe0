// The HTTPS listener's handling of what a client sends, on a live listener:
// the harness opens one on loopback (a certificate made when it starts, the
// client presenting the same one, which the store trusts), and each input is
// one TLS connection's bytes. The input is split into pieces of a two-byte
// length each; every piece is written as TLS records of its own (so the
// listener reads the request line, the headers and the body in the pieces the
// input chooses, and several requests pipelined), then the client closes its
// side and reads what the listener answers until it closes too. The endpoint
// answers every request by echoing its body; with bit 0 of the first byte it
// gives every second answer up instead. Any crash, leak, sanitizer report, a
// listener that stops answering or closing (the connection hangs for 20 s)
// or that still holds a connection 5 s after both sides closed it is a
// finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_certificates.h"
#include "opcua_httpslistener.h"
#include "opcua_p_pkifactory.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_p_socketmanager.h"
#include "tests/stack/securechannel/secure_pair.h"

namespace {

using FuzzCertificates::Bytes;

std::atomic<unsigned> g_answered{0};
std::atomic<bool> g_giveUp{false};

OpcUa_StatusCode onEvent(OpcUa_Listener* listener, OpcUa_Void*, OpcUa_ListenerEvent event, OpcUa_Handle connection,
                         OpcUa_InputStream** stream, OpcUa_StatusCode) {
    if (event != OpcUa_ListenerEvent_Request || stream == nullptr || *stream == nullptr) return OpcUa_Good;
    std::string body;
    for (;;) {
        char piece[8192];
        OpcUa_UInt32 n = sizeof(piece);
        const OpcUa_StatusCode status = OpcUa_Stream_Read(*stream, reinterpret_cast<OpcUa_Byte*>(piece), &n);
        body.append(piece, n);
        if (status != OpcUa_Good || body.size() > (1u << 22)) break;
    }
    OpcUa_InputStream* request = *stream;
    *stream = nullptr;
    OpcUa_OutputStream* response = nullptr;
    if (OpcUa_Listener_BeginSendResponse(listener, connection, &request, &response) != OpcUa_Good) {
        if (request != nullptr) OpcUa_Stream_Delete(&request);
        return OpcUa_Good;
    }
    if (!body.empty())
        OpcUa_Stream_Write(response, reinterpret_cast<OpcUa_Byte*>(&body[0]), static_cast<OpcUa_UInt32>(body.size()));
    const unsigned count = ++g_answered;
    if (g_giveUp && count % 2 == 0) {
        OpcUa_Listener_AbortSendResponse(listener, OpcUa_BadTimeout, nullptr, &response);
    } else {
        OpcUa_Listener_EndSendResponse(listener, OpcUa_Good, &response);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode onCertificate(OpcUa_Void*, OpcUa_UInt32, OpcUa_StatusCode, OpcUa_ByteString*, OpcUa_Void*,
                               OpcUa_Void*, OpcUa_Void*) {
    return OpcUa_Good;
}

struct World {
    SecureTest::StackScope stack;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    Bytes certificateBytes, keyBytes;
    std::string folder, trust, issuer, crl;
    OpcUa_P_PKI_StoreConfig pki{};
    // The listener keeps pointers to these, not copies: they live as long as it.
    OpcUa_ByteString serverCertificate{};
    OpcUa_Key serverKey{};
    OpcUa_Listener* listener = nullptr;
    uint16_t port = 0;
    SSL_CTX* context = nullptr;

    World() {
        if (!stack.ok()) abort();
        key = FuzzCertificates::newKey();
        certificate = FuzzCertificates::makeCertificate("Ostrik fuzz HTTPS", key, nullptr, nullptr, 1, false);
        certificateBytes = FuzzCertificates::derOf(certificate);
        keyBytes = FuzzCertificates::privateKeyDer(key);
        folder = FuzzCertificates::makeStoreFolder("https_listener");
        trust = folder + "/trust";
        issuer = folder + "/issuer";
        crl = folder + "/crl";
        FuzzCertificates::writeFile(trust + "/own.der", certificateBytes);
        pki.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        pki.CertificateTrustListLocation = &trust[0];
        pki.IssuerCertificateListLocation = &issuer[0];
        pki.CertificateRevocationListLocation = &crl[0];
        serverCertificate = {static_cast<OpcUa_Int32>(certificateBytes.size()), certificateBytes.data()};
        OpcUa_Key_Initialize(&serverKey);
        serverKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        serverKey.Key.Length = static_cast<OpcUa_Int32>(keyBytes.size());
        serverKey.Key.Data = keyBytes.data();
        if (OpcUa_HttpsListener_Create(&serverCertificate, &serverKey, &pki, onCertificate, nullptr, &listener) !=
            OpcUa_Good)
            abort();
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, "https://127.0.0.1:0");
        if (OpcUa_Listener_Open(listener, &url, OpcUa_False, onEvent, nullptr) != OpcUa_Good) abort();
        OpcUa_Socket tls = static_cast<OpcUa_HttpsListener*>(listener->Handle)->Socket;
        port = static_cast<OpcUa_InternalSocket*>(static_cast<OpcUa_P_SslSocket*>(tls)->hRawSocket)->usPort;
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
    }
    ~World() {
        OpcUa_Listener_Close(listener);
        OpcUa_Listener_Delete(&listener);
        SSL_CTX_free(context);
        X509_free(certificate);
        EVP_PKEY_free(key);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

World& world() {
    static World w;
    return w;
}

/* A TLS call of the client made again while a signal broke its blocking
 * send or receive off: libFuzzer's alarm for its time-out check (every
 * -timeout/2 + 1 seconds, 601 by default) is installed without SA_RESTART,
 * so the socket call fails with EINTR, which OpenSSL hands back as
 * WANT_READ or WANT_WRITE. A receive time-out (EAGAIN) is not retried. */
template <class Call>
int Retried(SSL* ssl, Call call) {
    for (;;) {
        errno = 0;
        const int n = call();
        if (n > 0) return n;
        const int error = SSL_get_error(ssl, n);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || errno != EINTR) return n;
    }
}

// One connection: the pieces written one after the other, then the client's close; what came back.
std::string exchange(World& w, const std::vector<Bytes>& pieces) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) abort();
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(w.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        fprintf(stderr, "https_listener: the listener takes no connection\n");
        abort();
    }
    SSL* ssl = SSL_new(w.context);
    SSL_set_fd(ssl, fd);
    std::string answer;
    const auto started = std::chrono::steady_clock::now();
    const int connected = Retried(ssl, [&] { return SSL_connect(ssl); });
    if (connected != 1) {
        const int error = SSL_get_error(ssl, connected);
        const int saved = errno;
        char text[256] = {0};
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
        /* How long it took beside the listener's head deadline, which counts
         * from the accept and so covers the handshake: a handshake slower
         * than that on a loaded machine is closed by design. */
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
        fprintf(stderr,
                "https_listener: the listener's TLS handshake failed: SSL error %d, errno %d, %s, after %lld ms "
                "(head deadline %u ms)\n",
                error, saved, text, took, static_cast<OpcUa_HttpsListener*>(w.listener->Handle)->HeadTimeout);
        abort();
    }
    bool open = true;
    for (const Bytes& piece : pieces) {
        size_t done = 0;
        while (open && done < piece.size()) {
            const int n = Retried(
                ssl, [&] { return SSL_write(ssl, piece.data() + done, static_cast<int>(piece.size() - done)); });
            if (n <= 0) open = false;
            else done += static_cast<size_t>(n);
        }
        if (!open) break;
    }
    if (open) shutdown(fd, SHUT_WR);
    char buffer[16384];
    for (;;) {
        const int n = Retried(ssl, [&] { return SSL_read(ssl, buffer, sizeof(buffer)); });
        if (n <= 0) {
            const int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                fprintf(stderr, "https_listener: the listener neither answered nor closed in 20 s\n");
                abort();
            }
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return -1;
    World& w = world();
    g_giveUp = (data[0] & 1) != 0;
    std::vector<Bytes> pieces;
    size_t at = 1;
    while (at + 2 <= size && pieces.size() < 64) {
        size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (length > size - at) length = size - at;
        pieces.emplace_back(data + at, data + at + length);
        at += length;
    }
    exchange(w, pieces);
    /* Every connection goes once both sides closed it: the listener's record
     * of one that stayed would count against the peer's connections until
     * the peer could connect no more. */
    OpcUa_List* connections = static_cast<OpcUa_HttpsListener*>(w.listener->Handle)->pConnectionManager->Connections;
    for (int waited = 0;; ++waited) {
        OpcUa_UInt32 left = 0;
        OpcUa_List_Enter(connections);
        OpcUa_List_GetNumberOfElements(connections, &left);
        OpcUa_List_Leave(connections);
        if (left == 0) break;
        if (waited >= 5000) {
            fprintf(stderr, "https_listener: %u connections held 5 s after both sides closed\n", left);
            abort();
        }
        usleep(1000);
    }
    return 0;
}
