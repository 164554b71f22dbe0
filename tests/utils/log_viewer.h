// A minimal TCP log viewer for tests: a socket on 127.0.0.1 with an ephemeral
// port that accepts the appender's connection and reads its frames. Every wait
// has a generous limit so that a fault fails the test instead of hanging it.
#ifndef TESTS_UTILS_LOG_VIEWER_H_
#define TESTS_UTILS_LOG_VIEWER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ViewerFrame {
    std::vector<unsigned char> bytes;

    unsigned int u16(size_t at) const { return bytes[at] | (bytes[at + 1] << 8); }
    unsigned long long u64(size_t at) const {
        unsigned long long value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + i];
        return value;
    }
    unsigned int dropped() const { return u16(40); }
    std::string source() const { return std::string(bytes.begin() + 48, bytes.begin() + 48 + u16(42)); }
    std::string message() const {
        size_t at = 48 + u16(42);
        if (at + 2 > bytes.size()) return std::string();
        return std::string(bytes.begin() + at + 2, bytes.begin() + at + 2 + u16(at));
    }
};

class LogViewer {
public:
    static const int WaitLimit = 10000;

    // Bound to an ephemeral port, not yet listening: connections are refused.
    explicit LogViewer(int receiveBuffer = 0) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<struct sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LogViewer() {
        hangUp();
        if (m_listener >= 0) ::close(m_listener);
    }
    LogViewer(const LogViewer&) = delete;
    LogViewer& operator=(const LogViewer&) = delete;

    unsigned short port() const { return m_port; }
    bool listen() { return ::listen(m_listener, 4) == 0; }

    // Takes the next connection; false when none comes within the time given.
    bool accept(int milliseconds = WaitLimit) {
        if (!readable(m_listener, milliseconds)) return false;
        hangUp();
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_connection >= 0;
    }
    void hangUp() {
        if (m_connection >= 0) ::close(m_connection);
        m_connection = -1;
    }

    // Reads exactly count bytes of the connection.
    bool read(unsigned char* into, size_t count, int milliseconds = WaitLimit) {
        while (count > 0) {
            if (!readable(m_connection, milliseconds)) return false;
            ssize_t got = ::recv(m_connection, into, count, 0);
            if (got <= 0) return false;
            into += got;
            count -= static_cast<size_t>(got);
        }
        return true;
    }
    bool readFrame(ViewerFrame& frame, int milliseconds = WaitLimit) {
        unsigned char length[2];
        if (!read(length, 2, milliseconds)) return false;
        const size_t total = length[0] | (length[1] << 8);
        if (total < 48) return false;
        frame.bytes.assign(total, 0);
        frame.bytes[0] = length[0];
        frame.bytes[1] = length[1];
        return read(frame.bytes.data() + 2, total - 2, milliseconds);
    }

private:
    static bool readable(int descriptor, int milliseconds) {
        struct pollfd poller = {descriptor, POLLIN, 0};
        return descriptor >= 0 && poll(&poller, 1, milliseconds) > 0;
    }

    int m_listener = -1;
    int m_connection = -1;
    unsigned short m_port = 0;
};

#endif
