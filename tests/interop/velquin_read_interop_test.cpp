/* node-opcua's client (velquin_read_peer.js) against a server whose
 * application loads the library with its own Creator and registers the
 * object interface's server table: every Read reaches the application's
 * derived ReadTransaction, whose handleRequests serves it through the flat
 * request functions. node-opcua reads i=2258 (the server's current time,
 * served by the application); a Read of i=2256 that the application
 * refuses as a whole reaches node-opcua as a service fault with exactly
 * the status handleRequests answered. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/serverupcalls.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/servicestructs.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "utils/test_session_application.h"

namespace velquin_read_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

std::atomic<int> g_transactionsMade{0};
std::atomic<int> g_requestsMade{0};
std::atomic<int> g_requestsReused{0};
std::atomic<int> g_handled{0};
std::atomic<int> g_failures{0};

void check(bool good) {
    if (!good) ++g_failures;
}

class CountedReadRequest : public Velquin::Server::ReadRequest {
public:
    explicit CountedReadRequest(void* handle) : Velquin::Server::ReadRequest(handle) {}
};

// The application's Read: refuses i=2256 as a whole, serves every other node with the current time.
class ApplicationRead : public Velquin::Server::ReadTransaction {
public:
    explicit ApplicationRead(void* handle) : Velquin::Server::ReadTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        ++g_handled;
        unsigned int count = 0;
        void** requests = nullptr;
        if (QxSReadTransactionGetRequests(getCoreHandle(), &count, &requests) != 0) {
            ++g_failures;
            return static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
        }
        // Each request's twin: made on first need, the same one on the second.
        std::vector<Velquin::ObjectPointer<Velquin::Base>> twins;
        for (unsigned int i = 0; i < count; ++i) {
            Velquin::ObjectPointer<Velquin::Base> twin(static_cast<Velquin::Base*>(QxGetApiHandle(requests[i], true)));
            static_cast<Velquin::Base*>(twin.get())->release();  // the reference QxGetApiHandle handed out
            Velquin::Base* again = static_cast<Velquin::Base*>(QxGetApiHandle(requests[i], false));
            if (again == twin.get()) ++g_requestsReused;
            if (again != nullptr) again->release();
            twins.push_back(twin);
        }
        QxFreeMemory(requests);
        bool refuse = false;
        for (const Velquin::ObjectPointer<Velquin::Base>& twin : twins) {
            const ReadValueIdStruct* item = QxSReadRequestGetValueIdHandle(twin->getCoreHandle());
            refuse = refuse || (item != nullptr && item->m_nodeId.m_identifierType == 0 &&
                                item->m_nodeId.m_identifier.numeric == 2256);
        }
        if (refuse) return static_cast<tagEnumStatusCode>(OpcUa_BadTooManyOperations);
        for (const Velquin::ObjectPointer<Velquin::Base>& twin : twins) {
            void* request = twin->getCoreHandle();
            const ReadValueIdStruct* item = QxSReadRequestGetValueIdHandle(request);
            DataValueStruct value;
            check(value.m_value.setDateTime(DateTimeStruct::utcNow()) == OpcUa_Good);
            value.m_sourceTimestamp = DateTimeStruct::utcNow();
            unsigned int status = 0;
            check(QxSReadTransactionUpdateTimeStamps(getCoreHandle(), &value, item->m_attributeId, &status) == 0);
            check(QxSReadRequestSetDataValue(request, &value) == OpcUa_Good);
            check(QxSDataRequestComplete(request, &status) == 0);
        }
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

class CountingCreator : public Velquin::Creator {
public:
    Velquin::Server::ReadTransaction* createServerReadTransaction(void* handle) override {
        ++g_transactionsMade;
        return new ApplicationRead(handle);
    }
    Velquin::Server::ReadRequest* createServerReadRequest(void* handle) override {
        ++g_requestsMade;
        return new CountedReadRequest(handle);
    }
};

TEST(VelquinReadInterop, NodeOpcuaReadsTheCurrentTimeThroughTheApplicationsReadTransaction) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    CountingCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_read_", "urn:ostrik:velquin:read", &server);
    if (HasFatalFailure()) return;
    const std::string& dir = server.dir;
    void* application = server.application;
    void* endpoint = server.endpoint;
    const std::string& url = server.url;
    unsigned int status = 0;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_read_peer.js", url + " " + StackServer::Quoted(dir + "/client"), ""}}).front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"first\":{\"status\":\"0x00000000\",\"type\":\"DateTime\",\"isDate\":true}")) << all;
    EXPECT_TRUE(Has(all, "\"second\":{\"status\":\"0x00000000\",\"type\":\"DateTime\",\"isDate\":true}")) << all;
    EXPECT_TRUE(Has(all, "\"refused\":{\"fault\":\"0x80100000\"}")) << all;
    EXPECT_TRUE(Has(all, "\"after\":{\"status\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(g_failures.load(), 0);
    /* Four Reads: each transaction's twin made once through the Creator, and
     * each request's (released at the end of every Read, so made anew by the
     * next), the second ask answered with the same twin. */
    EXPECT_GE(g_handled.load(), 4);
    EXPECT_EQ(g_transactionsMade.load(), g_handled.load());
    EXPECT_EQ(g_requestsMade.load(), g_handled.load());
    EXPECT_EQ(g_requestsReused.load(), g_handled.load());

    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(endpoint), 0u);
    TestSessionApplication::uninstall();
    QxBApplicationReleaseHandle(application);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace velquin_read_interop_test
