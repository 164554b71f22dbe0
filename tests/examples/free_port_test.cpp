/* Starting a server on a port the kernel picks (examples/free_port.h): a
 * start whose port another program took before the server bound it is tried
 * again on another port; a start that fails for its own reasons is not. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "examples/free_port.h"

namespace free_port_test {

namespace {

// Sockets that hold ports as other programs' connections do, closed at the end.
struct Holder {
    ~Holder() {
        for (int s : sockets) close(s);
    }
    void take(unsigned port) {
        const int s = FreePorts::BoundSocket(port);
        ASSERT_GE(s, 0) << port;
        sockets.push_back(s);
    }
    std::vector<int> sockets;
};

TEST(FreePorts, AStartWhosePortWasTakenMeanwhileIsTriedAgainOnAnotherPort) {
    Holder other;
    std::vector<unsigned> tried;
    const unsigned port = FreePorts::StartOnFreePort([&](unsigned on) {
        tried.push_back(on);
        if (tried.size() < 3) {
            other.take(on);  // another program got there first
            return false;
        }
        return true;
    });
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(port, tried[2]);
    EXPECT_NE(tried[2], tried[0]);
    EXPECT_NE(tried[2], tried[1]);
    EXPECT_TRUE(FreePorts::InUse(tried[0]));
}

TEST(FreePorts, AStartThatFailsOnAPortNobodyHoldsIsNotTriedAgain) {
    int calls = 0;
    EXPECT_EQ(FreePorts::StartOnFreePort([&](unsigned) {
                  ++calls;
                  return false;
              }),
              0u);
    EXPECT_EQ(calls, 1);
}

TEST(FreePorts, TheAttemptsAreBounded) {
    Holder other;
    int calls = 0;
    EXPECT_EQ(FreePorts::StartOnFreePort(
                  [&](unsigned on) {
                      ++calls;
                      other.take(on);
                      return false;
                  },
                  4),
              0u);
    EXPECT_EQ(calls, 4);
}

// A server of two ports starts again on two other ports when either was taken.
TEST(FreePorts, AServerOfSeveralPortsIsTriedAgainWhenAnyOfThemWasTaken) {
    Holder other;
    std::vector<std::array<unsigned, 2>> tried;
    EXPECT_TRUE(FreePorts::StartOnFreePorts<2>([&](const std::array<unsigned, 2>& ports) {
        tried.push_back(ports);
        if (tried.size() == 1) {
            other.take(ports[1]);
            return false;
        }
        return true;
    }));
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[1][1], tried[0][1]);
    EXPECT_NE(tried[1][0], tried[1][1]);
}

// Nothing listens on an unserved port, and nothing can take it while it is held.
TEST(FreePorts, AnUnservedPortRefusesConnectionsAndCannotBeTaken) {
    const FreePorts::UnservedPort unserved;
    ASSERT_NE(unserved.port(), 0u);
    EXPECT_TRUE(FreePorts::InUse(unserved.port()));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(unserved.port()));
    EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(client);
}

}  // namespace

}  // namespace free_port_test
