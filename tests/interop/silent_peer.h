/* A scripted server on loopback that never serves: it accepts every
 * connection and then says nothing at all, or answers the client's HEL with
 * an ACK and then says nothing, or also opens the secure channel (None) and
 * then answers no request. For the clients' timeouts: whatever the client
 * waits for never comes. Each connection is held open until the peer goes.
 * The stack must be initialised for the third (the channel is the stack's). */
#ifndef TESTS_INTEROP_SILENT_PEER_H_
#define TESTS_INTEROP_SILENT_PEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stack/securechannel/secure_server.h"

namespace Interop {

class SilentPeer {
public:
    enum Mode { Silent, AckThenSilent, OpenThenSilent };

    explicit SilentPeer(Mode mode) : m_mode(mode) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener >= 0 && bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_listener, 8) == 0 && getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentPeer() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_accepted) close(fd);
        if (m_listener >= 0) close(m_listener);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }
    bool ok() const { return m_port != 0; }

private:
    void serve() {
        while (!m_stop && m_listener >= 0) {
            pollfd wanted{m_listener, POLLIN, 0};
            if (poll(&wanted, 1, 50) <= 0) continue;
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            m_accepted.push_back(fd);
            if (m_mode == Silent) continue;
            std::vector<unsigned char> hello;
            if (!readChunk(fd, &hello)) continue;
            const unsigned char ack[28] = {'A', 'C', 'K', 'F', 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                           0,   0,   1,   0,   0,  0, 0, 0, 0, 0, 0, 0};
            (void)send(fd, ack, sizeof(ack), MSG_NOSIGNAL);
            std::vector<unsigned char> open;
            if (m_mode != OpenThenSilent || !readChunk(fd, &open)) continue;
            SecureTest::ScriptedServer script(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
            SecureTest::OpnRequest request;
            if (script.readOpn(SecureTest::Bytes(open.begin(), open.end()), &request) != OpcUa_Good) continue;
            const SecureTest::Bytes answer = script.opnResponse(request);
            (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    // One whole chunk, by its size field; false when it does not come within a few seconds.
    bool readChunk(int fd, std::vector<unsigned char>* out) {
        std::vector<unsigned char>& bytes = *out;
        for (int waited = 0; waited < 5000 && !m_stop; waited += 50) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 50) <= 0) continue;
            unsigned char chunk[4096];
            const size_t wanted = bytes.size() < 8 ? 8 - bytes.size() : chunkSize(bytes) - bytes.size();
            const ssize_t n = recv(fd, chunk, wanted < sizeof(chunk) ? wanted : sizeof(chunk), 0);
            if (n <= 0) return false;
            bytes.insert(bytes.end(), chunk, chunk + n);
            if (bytes.size() >= 8 && (chunkSize(bytes) < 8 || chunkSize(bytes) > (1u << 20))) return false;
            if (bytes.size() >= 8 && bytes.size() == chunkSize(bytes)) return true;
        }
        return false;
    }
    static uint32_t chunkSize(const std::vector<unsigned char>& bytes) {
        return bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    }

    Mode m_mode;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<int> m_accepted;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace Interop

#endif
