/* The guide's smallest server (docs/guide/none_server.cpp: one endpoint with
 * the security policy None, anonymous users and one user name, and no
 * certificate, key or certificate store) against node-opcua: it opens,
 * GetEndpoints answers one None endpoint with an empty ServerCertificate,
 * and sessions work anonymous and with the user name; a wrong password is
 * refused. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "examples/free_port.h"
#include "examples/stack_server_services.h"
#include "interop/child_process.h"
#include "interop/node_server.h"

namespace none_server_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

TEST(NoneServerInterop, ServesNodeOpcuaWithoutACertificate) {
#ifndef OSTRIK_GUIDE_NONE_SERVER_BINARY
    GTEST_SKIP() << "the guide's none_server is not built";
#else
    REQUIRE_NODE_PEER();
    std::unique_ptr<Interop::ChildProcess> server;
    std::string url, started;
    // A port taken between its choice and the bind: the program says so, and another is tried.
    FreePorts::StartOnFreePort([&](unsigned port) {
        server.reset(new Interop::ChildProcess({OSTRIK_GUIDE_NONE_SERVER_BINARY, std::to_string(port)}));
        started = server->readLine(std::chrono::seconds(60), [](const std::string&) { return true; });
        if (started.size() > 6 && started.compare(started.size() - 6, 6, ": Good") == 0) {
            url = started.substr(0, started.size() - 6);
            return true;
        }
        server->stop();
        return false;
    });
    ASSERT_FALSE(url.empty()) << "the server printed: " << started;

    char pattern[] = "/tmp/ostrik_none_server_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string pki = std::string(pattern) + "/client";
    const std::string common = StackServer::Quoted(url) + " None None " + StackServer::Quoted(pki) + " ";
    const std::vector<std::vector<std::string>> runs = NodePeer::RunScripts({
        {"core_server_client.js", common + "endpoints", ""},
        {"core_server_client.js", common + "session,time", ""},
        {"core_server_client.js", common + "session,time user=guide password=none", ""},
        {"core_server_client.js", common + "session user=guide password=wrong", ""},
    });

    const std::string endpoints = Joined(runs[0]);
    EXPECT_EQ(runs[0].size(), 4u) << endpoints;  // connected, one endpoint, the server found, done
    EXPECT_TRUE(Has(endpoints, "\"securityPolicyUri\":\"http://opcfoundation.org/UA/SecurityPolicy#None\""))
        << endpoints;
    EXPECT_TRUE(Has(endpoints, "\"certificateLength\":0")) << endpoints;
    EXPECT_TRUE(Has(endpoints, "\"tokens\":[0,1]")) << endpoints;
    EXPECT_TRUE(Has(endpoints, "\"done\":true")) << endpoints;
    for (size_t i = 1; i <= 2; ++i) {
        const std::string session = Joined(runs[i]);
        SCOPED_TRACE(i);
        EXPECT_TRUE(Has(session, "\"session\":\"created\"")) << session;
        EXPECT_TRUE(Has(session, "\"time\":\"0x00000000\"")) << session;
        EXPECT_TRUE(Has(session, "\"closed\":true")) << session;
        EXPECT_TRUE(Has(session, "\"done\":true")) << session;
    }
    const std::string refused = Joined(runs[3]);
    EXPECT_TRUE(Has(refused, "\"session\":\"refused\"")) << refused;
    EXPECT_FALSE(Has(refused, "\"session\":\"created\"")) << refused;

    EXPECT_EQ(server->stop(), 0) << "the server did not end cleanly on SIGTERM";
    std::system(("rm -rf " + StackServer::Quoted(pattern)).c_str());
#endif
}

}  // namespace

}  // namespace none_server_interop_test
