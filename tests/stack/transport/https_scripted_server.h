/* A TLS server written directly against the crypto library that answers
 * each HTTP request with a scripted text, for driving the HTTPS client
 * connection over loopback. Every connection runs on a thread of its own. */
#ifndef OSTRIK_TESTS_HTTPS_SCRIPTED_SERVER_H_
#define OSTRIK_TESTS_HTTPS_SCRIPTED_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_tls_support.h"

namespace HttpsTest {

// Answers TLS requests on a loopback port with whatever the script returns, and keeps each
// request's text for the test. The constructor listens and starts the accept thread, which gives
// each accepted socket a thread running serve(): handshake, then a loop of read, record, ask the
// script, write. m_mutex guards the descriptor and request lists those threads share with the
// test. Identities and chain certificates are held as bare pointers, so they, and whatever the
// script captures by reference, must outlive the server.
class ScriptedServer {
public:
    /* What to send for a request (connection index, request index on that
     * connection, the request's whole text): the answer, "" for none (the
     * connection is held open), or "CLOSE" to close without answer. */
    using Script = std::function<std::string(int connection, int request, const std::string& text)>;

    /* Connection i presents identities[min(i, size - 1)]. */
    ScriptedServer(std::vector<const Identity*> identities, std::vector<X509*> chain, Script script)
        : m_identities(std::move(identities)), m_chain(std::move(chain)), m_script(std::move(script))
    {
        /* a peer that closed must not end the test program */
        signal(SIGPIPE, SIG_IGN);
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // sin_port was left zero, so bind() picked a free port; getsockname() reads it back for
        // port() and url().
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_fd, 16);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedServer()
    {
        // The accept thread ends first, so no descriptor or thread can be added while the lists
        // are walked below.
        m_stop = true;
        m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Shutting a socket down wakes a serve() thread blocked in SSL_read. The lock is
            // dropped before the joins, because serve() needs it to finish.
            for (int fd : m_connections) {
                shutdown(fd, SHUT_RDWR);
            }
        }
        for (std::thread& t : m_threads) {
            t.join();
        }
        close(m_fd);
    }

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path = "") const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    int connections() const { return m_accepted.load(); }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms limit bounds how long the destructor waits for this loop to notice m_stop.
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = accept(m_fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            const int index = m_accepted++;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(fd);
            m_threads.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    void serve(int fd, int index)
    {
        // With two identities, connection 0 gets the first, connection 1 the second, and
        // connection 5 the second again.
        const Identity* identity = m_identities[std::min<size_t>(index, m_identities.size() - 1)];
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_security_level(context, 2);
        SSL_CTX_use_certificate(context, identity->x509);
        SSL_CTX_use_PrivateKey(context, identity->pkey);
        if (identity == m_identities.front()) {
            for (X509* x : m_chain) {
                SSL_CTX_add1_chain_cert(context, x);
            }
        }
        /* ask for the client's certificate without judging it */
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string buffer;
            char chunk[16384];
            for (int request = 0;; ++request) {
                std::string text;
                if (!readRequest(ssl, buffer, chunk, sizeof(chunk), &text)) {
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(text);
                }
                // Called without the lock, so scripts of several connections can run at the same
                // time.
                const std::string answer = m_script(index, request, text);
                if (answer == "CLOSE") {
                    break;
                }
                if (!answer.empty() && SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) {
                    break;
                }
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
        ERR_clear_error();
        // Closing the descriptor and marking its entry -1 happen under one lock. Otherwise the
        // destructor could shut down a number the system had already given to another socket.
        std::lock_guard<std::mutex> lock(m_mutex);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        for (int& f : m_connections) {
            if (f == fd) {
                f = -1;
            }
        }
    }

    /* One request with a Content-Length body (what our client sends for
     * small bodies). */
    static bool readRequest(SSL* ssl, std::string& buffer, char* chunk, size_t size, std::string* text)
    {
        for (;;) {
            // The buffer outlives the call: bytes beyond one request stay in it for the next. With
            // "Content-Length: 4" a request is complete once the blank line and four more bytes
            // are there; without that header the length counts as zero.
            const size_t headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                size_t length = 0;
                const size_t at = buffer.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) {
                    length = std::stoul(buffer.substr(at + 16));
                }
                if (buffer.size() >= headEnd + 4 + length) {
                    *text = buffer.substr(0, headEnd + 4 + length);
                    buffer.erase(0, headEnd + 4 + length);
                    return true;
                }
            }
            const int n = SSL_read(ssl, chunk, static_cast<int>(size));
            if (n <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    std::vector<const Identity*> m_identities;
    std::vector<X509*> m_chain;
    Script m_script;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_requests;
};

}  // namespace HttpsTest

#endif
