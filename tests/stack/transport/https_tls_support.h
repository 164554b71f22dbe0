/* TLS identities made at test time, and a blocking TLS client written
 * directly against the crypto library, for driving the HTTPS transports
 * over loopback. */
#ifndef OSTRIK_TESTS_HTTPS_TLS_SUPPORT_H_
#define OSTRIK_TESTS_HTTPS_TLS_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../platforms/linux/crypto_test_support.h"
#include "../../platforms/linux/pki_test_support.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_p_socketmanager.h"

namespace HttpsTest {

using CryptoTest::Bytes;
using PkiTest::TestCertificate;

/* A certificate (with its chain) and private key as the TLS sockets take them. */
struct Identity {
    Bytes certificateBytes;
    Bytes keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    EVP_PKEY* pkey;
    X509* x509;
    explicit Identity(const std::vector<const TestCertificate*>& chain)
        : certificateBytes(PkiTest::join(chain)), keyBytes(PkiTest::privateKeyDer(chain.front()->key)),
          pkey(chain.front()->key), x509(chain.front()->x509.get())
    {
        certificate = CryptoTest::bytesOver(certificateBytes);
        key = CryptoTest::keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    }
};

/* The port a TLS listening socket was given. */
inline uint16_t PortOfTlsListener(OpcUa_Socket tlsListener)
{
    OpcUa_Socket plain = static_cast<OpcUa_P_SslSocket*>(tlsListener)->hRawSocket;
    return static_cast<OpcUa_InternalSocket*>(plain)->usPort;
}

/* A blocking TLS client on loopback with a client certificate. */
class TlsClient {
public:
    TlsClient(uint16_t port, const Identity* identity)
    {
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(m_context, 2);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        if (identity != nullptr) {
            SSL_CTX_use_certificate(m_context, identity->x509);
            SSL_CTX_use_PrivateKey(m_context, identity->pkey);
        }
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return;
        }
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        m_connected = SSL_connect(m_ssl) == 1;
    }
    ~TlsClient()
    {
        if (m_ssl != nullptr) {
            SSL_free(m_ssl);
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
        SSL_CTX_free(m_context);
        ERR_clear_error();
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool connected() const { return m_connected; }

    /* The TCP socket under the TLS connection, to watch for the server's close. */
    int descriptor() const { return m_fd; }

    bool send(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const int n = SSL_write(m_ssl, text.data() + done, static_cast<int>(text.size() - done));
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    /* Everything until the server closes (or 20 s pass). */
    std::string readToEnd()
    {
        std::string all;
        char buffer[4096];
        for (;;) {
            const int n = SSL_read(m_ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                return all;
            }
            all.append(buffer, static_cast<size_t>(n));
        }
    }

    /* What one read brings; empty at the end or after 20 s. */
    std::string readSome()
    {
        char buffer[16384];
        const int n = SSL_read(m_ssl, buffer, sizeof(buffer));
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    /* One response with a Content-Length body; empty when none came. */
    std::string readResponse()
    {
        /* what the last read brought beyond the last response comes first */
        std::string all = std::move(m_rest);
        m_rest.clear();
        char buffer[4096];
        for (;;) {
            const size_t headEnd = all.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t at = all.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) {
                    const size_t length = std::stoul(all.substr(at + 16));
                    if (all.size() >= headEnd + 4 + length) {
                        m_rest = all.substr(headEnd + 4 + length);
                        return all.substr(0, headEnd + 4 + length);
                    }
                }
            }
            const int n = SSL_read(m_ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                return all;
            }
            all.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    bool m_connected = false;
    std::string m_rest;
};

}  // namespace HttpsTest

#endif
