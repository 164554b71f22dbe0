/* Helpers of the socket tests: loopback peers made with plain system calls
 * and a recorder of socket manager events. */
#ifndef TESTS_PLATFORMS_LINUX_SOCKET_SUPPORT_H_
#define TESTS_PLATFORMS_LINUX_SOCKET_SUPPORT_H_

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua_p_socketmanager.h"

namespace sockettest {

/* Generous: a loaded two-core machine under sanitizers is slow. */
constexpr int kWaitMs = 20000;

inline bool HasIPv6Loopback()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

/* The loopback address of family (AF_INET or AF_INET6) at port in address;
 * answers its length. */
inline socklen_t LoopbackAddress(int family, uint16_t port, sockaddr_storage& address)
{
    address = sockaddr_storage{};
    if (family == AF_INET)
    {
        sockaddr_in& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
}

/* A blocking loopback connection to the port; -1 when refused. */
inline int ConnectRaw(int family, uint16_t port, int receiveBuffer = 0)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    if (receiveBuffer > 0)
    {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_storage address;
    const socklen_t length = LoopbackAddress(family, port, address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

/* Closes with a reset instead of an orderly end. */
inline void ResetRaw(int fd)
{
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close(fd);
}

/* Waits up to the timeout for data or the end of the connection: the
 * bytes read, 0 at the end, -1 on error, -2 when nothing came. */
inline int ReadWithin(int fd, void* buffer, size_t size, int timeoutMs = kWaitMs)
{
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
        return -2;
    }
    return static_cast<int>(n);
}

inline uint16_t PortOf(OpcUa_Socket socket)
{
    return static_cast<OpcUa_InternalSocket*>(socket)->usPort;
}

inline OpcUa_InternalSocket* Record(OpcUa_Socket socket)
{
    return static_cast<OpcUa_InternalSocket*>(socket);
}

inline size_t CountEntries(const char* directory)
{
    size_t count = 0;
    if (DIR* dir = opendir(directory))
    {
        while (dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] != '.')
            {
                ++count;
            }
        }
        closedir(dir);
    }
    return count;
}

inline size_t OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

inline size_t RunningThreads()
{
    return CountEntries("/proc/self/task");
}

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = kWaitMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* While it exists, connection threads stop between the hand-over of their
 * connection and its accept event until the test opens the gate, so the
 * test can act on the listener in between; only the first `hold` of them
 * when given, the later ones pass straight on. Declare it before the
 * manager: it must outlive every connection thread. */
class AcceptGate
{
public:
    explicit AcceptGate(size_t hold = SIZE_MAX) : hold_(hold)
    {
        instance_ = this;
        g_pfnOpcUa_P_SocketManager_AcceptHook = Hook;
    }

    ~AcceptGate()
    {
        Open();
        g_pfnOpcUa_P_SocketManager_AcceptHook = nullptr;
        instance_ = nullptr;
    }

    /* Connection threads that have reached the gate so far. */
    size_t Held()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return held_;
    }

    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    static OpcUa_Void Hook(OpcUa_Socket, OpcUa_Socket)
    {
        AcceptGate* gate = instance_;
        std::unique_lock<std::mutex> lock(gate->mutex_);
        if (gate->held_ == gate->hold_)
        {
            return;
        }
        ++gate->held_;
        /* bounded, so that a failed test cannot hang its manager's deletion */
        gate->changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [gate] { return gate->open_; });
    }

    static inline AcceptGate* instance_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    const size_t hold_;
    size_t held_ = 0;
    bool open_ = false;
};

/* Cycles of a manager without loop thread until the predicate holds. */
template <typename Predicate>
bool CycleUntil(OpcUa_SocketManager manager, Predicate predicate, int cycles = 200)
{
    for (int i = 0; i < cycles && !predicate(); ++i)
    {
        OpcUa_StatusCode status = OpcUa_P_SocketManager_ServeLoop(manager, 100, OpcUa_True);
        EXPECT_TRUE(status == OpcUa_Good || status == OpcUa_GoodCallAgain) << std::hex << status;
    }
    return predicate();
}

inline void Cycles(OpcUa_SocketManager manager, int cycles, OpcUa_UInt32 ms = 50)
{
    for (int i = 0; i < cycles; ++i)
    {
        OpcUa_P_SocketManager_ServeLoop(manager, ms, OpcUa_True);
    }
}

struct Event
{
    OpcUa_Socket socket;
    OpcUa_UInt32 event;
    OpcUa_Void* data;
    OpcUa_UInt16 port;
    std::thread::id thread;
};

/* Records every event whose callback data is this log, after running the
 * optional reaction on the delivering thread. Set the reaction before the
 * first socket exists. */
class EventLog
{
public:
    std::function<void(const Event&)> react;

    static OpcUa_StatusCode Callback(OpcUa_Socket socket, OpcUa_UInt32 event, OpcUa_Void* data, OpcUa_UInt16 port,
                                     OpcUa_Boolean)
    {
        EventLog* log = static_cast<EventLog*>(data);
        Event record{socket, event, data, port, std::this_thread::get_id()};
        /* reaction first: whoever waits for the event sees its effects too */
        if (log->react)
        {
            log->react(record);
        }
        {
            std::lock_guard<std::mutex> guard(log->mutex_);
            log->events_.push_back(record);
        }
        log->changed_.notify_all();
        return OpcUa_Good;
    }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    size_t Count(OpcUa_UInt32 event, OpcUa_Socket socket = nullptr)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return CountLocked(event, socket);
    }

    /* Waits until at least n events of the kind (on the socket, when given). */
    bool WaitFor(OpcUa_UInt32 event, size_t n = 1, OpcUa_Socket socket = nullptr, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return CountLocked(event, socket) >= n; });
    }

    /* The socket of the n-th event of the kind (0-based). */
    OpcUa_Socket SocketOf(OpcUa_UInt32 event, size_t n = 0)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Event& e : events_)
        {
            if (e.event == event && n-- == 0)
            {
                return e.socket;
            }
        }
        return nullptr;
    }

private:
    size_t CountLocked(OpcUa_UInt32 event, OpcUa_Socket socket)
    {
        size_t n = 0;
        for (const Event& e : events_)
        {
            if (e.event == event && (socket == nullptr || e.socket == socket))
            {
                ++n;
            }
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

} // namespace sockettest

#endif
