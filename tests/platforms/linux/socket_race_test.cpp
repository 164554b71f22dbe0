/* A socket operation racing with the socket's close: once the loop has closed
 * a descriptor, the system may give its number to another connection at
 * once, so an operation that still holds the old number would reach that
 * other peer. The socket operations use the descriptor only while the loop
 * cannot close it.
 *
 * To stop an operation inside its system call, this file puts a gate in
 * front of send, recv and getpeername for the whole test program: every call
 * passes straight on, except the first call of the one thread a test arms
 * the gate for, which waits there until the test opens the gate. The gate
 * starts afresh for every operation, so a wait never ends on what an
 * earlier operation did, and an operation disarms it when done, so no
 * later thread that happens to get the same thread id is held. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "opcua_p_interface.h"
#include "opcua_p_socketmanager.h"
#include "socket_support.h"

namespace socket_race_test {

namespace {

class SyscallGate
{
public:
    /* Before the operation's thread starts: nothing armed, reached or open. */
    static void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
        reached_ = false;
        open_ = false;
    }

    /* The calling thread's next gated call waits until Open. */
    static void ArmForThisThread()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        thread_ = pthread_self();
        reached_ = false;
        open_ = false;
        armed_ = true;
    }

    static bool WaitUntilReached()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(sockettest::kWaitMs), [] { return reached_; });
    }

    static void Open()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
            armed_ = false;
        }
        changed_.notify_all();
    }

    /* On the operation's thread when it is done, whether it was held or not. */
    static void Disarm()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
    }

    /* In front of every gated call. */
    static void Pass()
    {
        if (!armed_.load())
        {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_ || reached_ || !pthread_equal(thread_, pthread_self()))
        {
            return;
        }
        reached_ = true;
        changed_.notify_all();
        /* bounded: a failing test must not hang */
        changed_.wait_for(lock, std::chrono::milliseconds(sockettest::kWaitMs), [] { return open_; });
    }

private:
    static inline std::atomic<bool> armed_{false};
    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline pthread_t thread_{};
    static inline bool reached_ = false;
    static inline bool open_ = false;
};

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    SyscallGate::Pass();
    return next(fd, buffer, length, flags);
}

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
    SyscallGate::Pass();
    return next(fd, buffer, length, flags);
}

extern "C" int getpeername(int fd, struct sockaddr* __restrict address, socklen_t* __restrict length) __THROW
{
    static auto next = Next<int (*)(int, struct sockaddr*, socklen_t*)>("getpeername");
    SyscallGate::Pass();
    return next(fd, address, length);
}

namespace {

using sockettest::ConnectRaw;
using sockettest::EventLog;
using sockettest::PortOf;
using sockettest::Record;

/* A loopback connection made with system calls: the other peer. */
struct OtherConnection
{
    int local = -1;
    int remote = -1;
    uint16_t remotePort = 0;

    OtherConnection()
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            remote = ConnectRaw(AF_INET, ntohs(address.sin_port));
            local = accept(listener, nullptr, nullptr);
            sockaddr_in remoteAddress{};
            length = sizeof(remoteAddress);
            getsockname(remote, reinterpret_cast<sockaddr*>(&remoteAddress), &length);
            remotePort = ntohs(remoteAddress.sin_port);
        }
        close(listener);
    }

    ~OtherConnection()
    {
        close(local);
        close(remote);
    }
};

struct RaceCase
{
    const char* name;
    /* what the operation did, in text; on the socket's own thread */
    std::function<std::string(OpcUa_Socket)> operate;
};

/* The operation starts on a socket, is stopped inside its system call, and
 * the owner closes the socket meanwhile. Should the close get through, the
 * descriptor's number is handed to another connection before the operation
 * goes on: the operation must never reach that connection. */
TEST(SocketRace, OperationsNeverReachADescriptorReusedAfterAClose)
{
    const RaceCase cases[] = {
        {"write",
         [](OpcUa_Socket socket) {
             char data[] = "late";
             return std::to_string(OpcUa_P_Socket_Write(socket, reinterpret_cast<OpcUa_Byte*>(data), 4, OpcUa_False));
         }},
        {"read",
         [](OpcUa_Socket socket) {
             char buffer[16] = {};
             OpcUa_UInt32 count = 0;
             OpcUa_P_Socket_Read(socket, reinterpret_cast<OpcUa_Byte*>(buffer), sizeof(buffer) - 1, &count);
             return std::string(buffer, count);
         }},
        {"peer info",
         [](OpcUa_Socket socket) {
             char text[64] = {};
             OpcUa_P_Socket_GetPeerInfo(socket, text, sizeof(text));
             return std::string(text);
         }},
    };
    for (const RaceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventLog log;
        OpcUa_SocketManager manager = nullptr;
        ASSERT_EQ(OpcUa_P_SocketManager_Create(&manager, 4, 0), OpcUa_Good);
        OpcUa_Socket listener = nullptr;
        char url[] = "opc.tcp://127.0.0.1:0";
        ASSERT_EQ(OpcUa_P_SocketManager_CreateServer(manager, url, OpcUa_False, EventLog::Callback, &log, &listener),
                  OpcUa_Good);
        const int peer = ConnectRaw(AF_INET, PortOf(listener));
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(log.WaitFor(OPCUA_SOCKET_ACCEPT_EVENT));
        OpcUa_Socket socket = log.SocketOf(OPCUA_SOCKET_ACCEPT_EVENT);
        const int descriptor = Record(socket)->rawSocket;
        OtherConnection other;
        ASSERT_GE(other.local, 0);
        ASSERT_EQ(send(other.remote, "other", 5, 0), 5);

        std::string outcome;
        SyscallGate::Reset();
        std::thread operation([&] {
            SyscallGate::ArmForThisThread();
            outcome = c.operate(socket);
            SyscallGate::Disarm();
        });
        const bool reached = SyscallGate::WaitUntilReached();
        EXPECT_TRUE(reached) << "the operation made no system call";
        bool closed = false;
        std::thread closer([&] {
            if (reached)
            {
                OpcUa_P_Socket_Close(socket);
            }
        });
        /* The operation holds the descriptor from here on, so the close
         * must not get through; the wait only gives a faulty close its
         * chance and may end without one however slow the machine is. */
        if (reached && log.WaitFor(OPCUA_SOCKET_CLOSE_EVENT, 1, socket, 500))
        {
            /* The close event comes before the descriptor is closed: the
             * number is free only once the close itself is done. Then
             * another connection takes it. */
            const bool free = sockettest::Eventually([&] { return fcntl(descriptor, F_GETFD) == -1; });
            EXPECT_TRUE(free);
            closed = free && dup2(other.local, descriptor) == descriptor;
            EXPECT_TRUE(closed);
        }
        SyscallGate::Open();
        operation.join();
        closer.join();

        char received[16] = {};
        EXPECT_EQ(sockettest::ReadWithin(other.remote, received, sizeof(received), 200), -2)
            << "the other peer got: " << received;
        EXPECT_EQ(outcome.find("other"), std::string::npos) << outcome;
        EXPECT_NE(outcome, "127.0.0.1:" + std::to_string(other.remotePort));
        if (closed)
        {
            close(descriptor);
        }
        OpcUa_P_SocketManager_Delete(&manager);
        close(peer);
    }
}

} // namespace

}  // namespace socket_race_test
