/* A loopback TCP relay between a client and a server, for tests of lost and
 * restored connections: it listens on a free 127.0.0.1 port, connects each
 * client it accepts to the target port and copies bytes both ways. cut()
 * drops every relayed connection and turns new clients away (accepted and
 * closed at once) until restore(); the server itself lives on. */
#ifndef TESTS_INTEROP_TCP_RELAY_H_
#define TESTS_INTEROP_TCP_RELAY_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Interop {

// One thread runs run(), which polls the listener and both ends of each relayed pair, while the
// owner calls the public methods. The two meet in m_pairs, guarded by m_lock, and in the atomic
// flags and counter. A pair holds the client's socket first and the server's second, and its
// sockets are closed in the same step that takes it out of the list.
class TcpRelay {
public:
    explicit TcpRelay(int targetPort) : m_target(targetPort) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0) return;
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof(address);
        // Port 0 lets the system pick a free port, and getsockname reads back which one it picked.
        // If one of the three calls fails, m_port stays 0 and no thread starts.
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(m_listener);
            m_listener = -1;
            return;
        }
        m_port = ntohs(address.sin_port);
        // Started last, because run() reads m_listener without a lock.
        m_thread = std::thread([this] { run(); });
    }
    ~TcpRelay() {
        // The thread is joined before the sockets are closed, so run() cannot poll or accept on a
        // descriptor that is gone. An idle run() sees m_stop after at most one poll timeout of 50
        // ms.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        dropAll();
        if (m_listener >= 0) close(m_listener);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // The relay's own port (0 when it could not listen).
    int port() const { return m_port; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }
    // Drops the relayed connections and refuses new ones.
    void cut() {
        // The flag goes up before the sweep. An accept() already under way holds the lock until
        // its pair is listed, and that pair is then dropped here; a later one sees the flag.
        // Raised after the lock is released, the flag would let a client slip in behind dropAll().
        m_cut = true;
        std::lock_guard<std::mutex> guard(m_lock);
        dropAll();
    }
    // Dropped connections stay closed; a client has to connect again.
    void restore() { m_cut = false; }
    // Connections accepted and relayed so far.
    int relayed() const { return m_relayed.load(); }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // Under m_lock (or on the relay's thread with it held).
    void dropAll() {
        for (const std::pair<int, int>& p : m_pairs) {
            close(p.first);
            close(p.second);
        }
        m_pairs.clear();
    }
    void run() {
        std::vector<char> buffer(64 * 1024);
        while (!m_stop) {
            std::vector<pollfd> fds;
            std::vector<std::pair<int, int>> pairs;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // A copy, so that poll() waits without holding m_lock and cut() is not held up by
                // it.
                pairs = m_pairs;
            }
            fds.push_back({m_listener, POLLIN, 0});
            for (const std::pair<int, int>& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::lock_guard<std::mutex> guard(m_lock);
            // A pair added here is not in the copied list; it is first polled in the next round.
            if (fds[0].revents & POLLIN) accept();
            for (size_t i = 0; i < pairs.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    // fds[0] is the listener, so pair i sits at 1 + 2 * i and the slot after it:
                    // for pair 1 the client is fds[3] and the server fds[4].
                    const pollfd& f = fds[1 + 2 * i + side];
                    // poll() reports hang-ups and errors without being asked, so a broken
                    // connection gets past this line too and shows in the result of recv.
                    if (f.revents == 0) continue;
                    const int from = side == 0 ? pairs[i].first : pairs[i].second;
                    const int to = side == 0 ? pairs[i].second : pairs[i].first;
                    if (!contains(pairs[i])) break;  // dropped meanwhile
                    const ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
                    // There is no half-closed state: when one end closes or fails, both are
                    // closed, and the other side of the pair must not be read any more.
                    if (n <= 0 || !sendAll(to, buffer.data(), static_cast<size_t>(n))) {
                        drop(pairs[i]);
                        break;
                    }
                }
            }
        }
    }
    void accept() {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) return;
        if (m_cut) {
            close(client);
            return;
        }
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(m_target);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            if (server >= 0) close(server);
            close(client);
            return;
        }
        // Listed and counted only once both ends are connected; a client whose target cannot be
        // reached is just closed.
        m_pairs.push_back({client, server});
        ++m_relayed;
    }
    bool contains(const std::pair<int, int>& p) const {
        for (const std::pair<int, int>& q : m_pairs)
            if (q == p) return true;
        return false;
    }
    void drop(const std::pair<int, int>& p) {
        for (size_t i = 0; i < m_pairs.size(); ++i)
            if (m_pairs[i] == p) {
                close(p.first);
                close(p.second);
                m_pairs.erase(m_pairs.begin() + static_cast<long>(i));
                return;
            }
    }
    static bool sendAll(int fd, const char* data, size_t length) {
        while (length > 0) {
            // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing
            // to a connection the other end has closed would raise SIGPIPE and by default end the
            // whole test process.
            const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::atomic<int> m_relayed{0};
    std::mutex m_lock;
    std::vector<std::pair<int, int>> m_pairs;
    std::thread m_thread;
};

}  // namespace Interop

#endif
