/* Starting a server on a port the kernel picks, for servers whose endpoint
 * URL names its port before they listen (the URL is the endpoint's identity:
 * its descriptions and the sessions' checks carry it).
 *
 * A port that the kernel hands out for a bind to port 0 and that is released
 * again is free only at that moment: until the server binds it, any program
 * may get it, most often as the local port of an outgoing connection (a busy
 * machine opens thousands). So StartOnFreePort() starts the server again on
 * another port when the one it chose was taken meanwhile (StartOnFreePorts()
 * for a server of several ports); a start that fails
 * on a port nobody holds failed for its own reasons and is not tried again.
 *
 * UnservedPort is a port where nothing listens, for a client that must be
 * refused: it stays bound (without listening) while the object lives, so no
 * other program can take it and answer. */
#ifndef OSTRIK_EXAMPLES_FREE_PORT_H_
#define OSTRIK_EXAMPLES_FREE_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace FreePorts {

/* A socket bound to port (0: the kernel's choice) on the loopback address,
 * or on every address with anyAddress, not listening; -1 when the bind fails
 * (errno tells why). */
inline int BoundSocket(unsigned port, bool anyAddress = false)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        close(s);
        errno = error;
        return -1;
    }
    return s;
}

/* The local port of a bound socket, 0 when it has none. */
inline unsigned PortOf(int s)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

/* Whether some socket holds the port on any address (a bind to it fails
 * with "address in use"). */
inline bool InUse(unsigned port)
{
    const int s = BoundSocket(port, true);
    if (s >= 0) {
        close(s);
        return false;
    }
    return errno == EADDRINUSE;
}

/* Runs start(ports), a callable answering whether the server listens on the
 * N ports of the array, on ports free when chosen; a start one of whose
 * ports another program took in between is undone by start itself and tried
 * again on other ports, up to attempts times. Answers whether a start
 * worked. */
template <std::size_t N, class Start>
bool StartOnFreePorts(Start&& start, int attempts = 20)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::array<unsigned, N> ports{};
        bool chosen = true;
        for (unsigned& port : ports) {
            const int s = BoundSocket(0);
            port = PortOf(s);
            if (s >= 0) close(s);
            chosen = chosen && port != 0;
        }
        if (!chosen) continue;
        if (start(static_cast<const std::array<unsigned, N>&>(ports))) return true;
        bool taken = false;
        for (unsigned port : ports) taken = taken || InUse(port);
        if (!taken) return false;
    }
    return false;
}

/* StartOnFreePorts for one port, start(port); answers the port of the start
 * that worked, 0 when none did. */
template <class Start>
unsigned StartOnFreePort(Start&& start, int attempts = 20)
{
    unsigned listening = 0;
    StartOnFreePorts<1>(
        [&](const std::array<unsigned, 1>& ports) {
            if (!start(ports[0])) return false;
            listening = ports[0];
            return true;
        },
        attempts);
    return listening;
}

/* A loopback port where nothing listens while the object lives. */
class UnservedPort
{
public:
    UnservedPort() : m_socket(BoundSocket(0)) {}
    ~UnservedPort()
    {
        if (m_socket >= 0) close(m_socket);
    }
    UnservedPort(const UnservedPort&) = delete;
    UnservedPort& operator=(const UnservedPort&) = delete;
    /* 0 when no port could be bound. */
    unsigned port() const { return PortOf(m_socket); }

private:
    int m_socket;
};

}  // namespace FreePorts

#endif  // OSTRIK_EXAMPLES_FREE_PORT_H_
