/* The object interface's application road against node-opcua, twice in
 * one process each.
 *
 * Server half (application_road_peer.js as the client): the application
 * loads the library with its own Creator, derives from
 * Velquin::Application, configures a server and a client at once (type 2)
 * with a certificate store and its instance certificate, initialises, adds
 * an endpoint made under the endpoint's handle constructor, starts;
 * node-opcua reads CurrentTime through the application's derived
 * ReadTransaction and monitors it, which reaches the application's
 * handleMonitoringChange when the item comes and when it goes; then stop,
 * uninitialise and unload. Every twin is made on first need through the
 * Creator, once.
 *
 * Client half (node-opcua's server as the peer): the application of type 1
 * adds its own Client::Session, which connects, reads CurrentTime
 * asynchronously (onReadComplete) and subscribes to it (onDataChange with
 * the item's own twin). */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/client/monitoreditem.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/servicestructs.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "utils/test_session_application.h"

namespace application_road_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// One round's tally. The overrides below fill it from inside library calls, so the counters are
// atomic and the list of changes has its own mutex. It is a local of the round's function, so the
// numbers start from zero in each round.
struct Counts {
    std::atomic<int> applications{0};
    std::atomic<int> roots{0};
    std::atomic<int> translations{0};
    std::atomic<int> transactions{0};
    std::atomic<int> handled{0};
    std::atomic<int> failures{0};
    std::mutex lock;
    // One line per change the application heard: "<node twin?>|attribute|previous->current".
    std::vector<std::string> changes;
};
// The overrides get no argument that could carry the tally, so they reach it through this pointer
// and use it without a null test. It is therefore set before loadPellux and cleared only after
// unloadPellux has returned.
Counts* g_counts = nullptr;

// Only tallies a bad result while a request is being served; the failure shows when runRoad
// compares failures with 0 after unloading.
void check(bool good) {
    if (!good) ++g_counts->failures;
}

class RoadApplication : public Velquin::Application {
public:
    explicit RoadApplication(void* handle) : Velquin::Application(handle) {}
    // The two lists run in parallel: nodes[i] is the node that changes[i] is about. A change of
    // attribute 13 from state 0 to state 2 on a node that has a core object is written as
    // "node|13|0->2", the form runRoad compares with.
    tagEnumStatusCode handleMonitoringChange(const std::vector<Velquin::Server::BaseNode*>& nodes,
                                             const std::vector<Velquin::Server::MonitoringChange>& changes) override {
        // Held over the whole loop, so the lines of one call stay together in the list.
        std::lock_guard<std::mutex> guard(g_counts->lock);
        // The shorter list ends the loop, so neither vector is read past its end.
        for (size_t i = 0; i < changes.size() && i < nodes.size(); ++i) {
            // A null entry, or a twin without a core object, is recorded as "none" and not
            // dereferenced, so it fails the comparison at the end of the round and does not crash
            // in the middle of it.
            g_counts->changes.push_back(std::string(nodes[i] != nullptr && nodes[i]->getCoreHandle() != nullptr
                                                        ? "node"
                                                        : "none") +
                                        "|" + std::to_string(changes[i].getAttributeId()) + "|" +
                                        std::to_string(changes[i].getPreviousState()) + "->" +
                                        std::to_string(changes[i].getCurrentState()));
        }
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

class RoadRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit RoadRoot(void* handle) : Velquin::Server::AddressSpaceRoot(handle) {}
    // Adds no translation; it only counts the call and reports 0. runRoad expects one call per
    // initialisation of an application with a server side.
    tagEnumStatusCode defineTranslations() override {
        ++g_counts->translations;
        return static_cast<tagEnumStatusCode>(0);
    }
};

// Serves every Read with the current time through the flat request functions.
class RoadRead : public Velquin::Server::ReadTransaction {
public:
    explicit RoadRead(void* handle) : Velquin::Server::ReadTransaction(handle) {}
    // Fetches the transaction's list of requests, gives a value to each request, completes it and
    // lets its twin go, then frees the list. Failures of single steps go to the tally, and the
    // transaction still answers Good once the list could be fetched.
    tagEnumStatusCode handleRequests() override {
        ++g_counts->handled;
        unsigned int count = 0;
        void** requests = nullptr;
        // When this fails nothing has been answered, so the method leaves before it looks at count
        // or requests.
        if (QxSReadTransactionGetRequests(getCoreHandle(), &count, &requests) != 0) {
            ++g_counts->failures;
            return static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
        }
        for (unsigned int i = 0; i < count; ++i) {
            // The item is read only for its attribute id. The value is the current time whatever
            // node was asked for, which suffices because the peer reads CurrentTime.
            const ReadValueIdStruct* item = QxSReadRequestGetValueIdHandle(requests[i]);
            DataValueStruct value;
            check(value.m_value.setDateTime(DateTimeStruct::utcNow()) == OpcUa_Good);
            value.m_sourceTimestamp = DateTimeStruct::utcNow();
            unsigned int status = 0;
            // The null test has to stand first: && then skips the call, so item->m_attributeId is
            // not read through a null pointer, and the item counts as one failure.
            check(item != nullptr &&
                  QxSReadTransactionUpdateTimeStamps(getCoreHandle(), &value, item->m_attributeId, &status) == 0);
            // The value goes in before QxSDataRequestComplete, since completing is what finishes
            // the request.
            check(QxSReadRequestSetDataValue(requests[i], &value) == OpcUa_Good);
            check(QxSDataRequestComplete(requests[i], &status) == 0);
            // The list's core reference goes with the twin's hand-over; the twin's own is given back.
            Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(requests[i], true));
            // Null means there is no twin for this request, and then there is no reference to give
            // back.
            if (twin != nullptr) twin->release();
        }
        // Frees the array that QxSReadTransactionGetRequests handed out. It comes after the loop
        // because the loop still reads the request handles from it.
        QxFreeMemory(requests);
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

// Handed to loadPellux, this is how the library comes to make the derived classes above. Its three
// overrides wrap the given core handle and count the call, which lets the rounds prove that a twin
// is made once and not anew at each use. Other types are left to the base Creator.
class RoadCreator : public Velquin::Creator {
public:
    Velquin::Application* createApplication(void* handle) override {
        ++g_counts->applications;
        return new RoadApplication(handle);
    }
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        ++g_counts->roots;
        return new RoadRoot(handle);
    }
    Velquin::Server::ReadTransaction* createServerReadTransaction(void* handle) override {
        ++g_counts->transactions;
        return new RoadRead(handle);
    }
};

// The application's endpoint: its core object made for it, registered by the handle constructor.
class RoadEndpoint : public Velquin::Server::Endpoint {
public:
    // The core object is made before the Endpoint base exists, since it is an argument to the
    // base's constructor. At that moment this is only an address; members may not be used through
    // it until the base constructor has run.
    RoadEndpoint() : Velquin::Server::Endpoint(QxSEndpoint_Internal_Construct(this, false)) {}
};

// One whole life of the library as a server: load, configure, initialise, start, open an endpoint,
// let the peer work, stop and unload. The order matters, because configuration goes in before
// initialize and the tally is judged after unloading.
void runRoad(const std::string& dir, int round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Counts counts;
    // Set before loading, because the creator and the overrides count through this pointer.
    g_counts = &counts;
    RoadCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    {
        // The pointers to the application and its endpoints live in this inner block, so their
        // references are given back before unloadPellux runs below it.
        Velquin::ObjectPointer<Velquin::Application> app = Velquin::Application::instance();
        ASSERT_NE(app.get(), nullptr);
        // Shows that the instance came from RoadCreator; a plain Velquin::Application would not
        // reach the override that records the changes.
        ASSERT_NE(dynamic_cast<RoadApplication*>(app.get()), nullptr);

        Velquin::PkiStoreConfiguration store;
        store.setCertificateTrustListLocation(dir + "/trusted");
        store.setRejectedCertificateLocation(dir + "/rejected");
        ASSERT_EQ(app->setPkiStoreConfiguration(&store), OpcUa_Good);
        ASSERT_EQ(app->setInstanceCertificate(dir + "/own.der", dir + "/own_key.pem", ""), OpcUa_Good);
        Velquin::IApplicationDescription* description = app->getDescription();
        // OPC UA expects the application URI inside a certificate to equal the one in the
        // description, so the URI comes from the same helper that made the certificate.
        description->setApplicationUri(StackServer::kApplicationUri);
        description->setProductUri("urn:ostrik:application:road");
        description->setApplicationType(static_cast<tagEnumApplicationType>(2));  // client and server

        /* The object interface's server table, which initialize registers,
         * serves the Read; the endpoint, session and subscription slots,
         * which it does not serve yet, come from the test's application. */
        TestSessionApplication::install();
        // A copy, not a reference: initialize overwrites the global table, and the test's entries
        // have to survive that. It must be taken after install and before initialize.
        const QxServerCallbackFunctions tests = s_QxServerCallbacks;
        ASSERT_EQ(app->initialize(), OpcUa_Good);
        const QxServerCallbackFunctions ours = s_QxServerCallbacks;
        // If the two were equal, initialize would not have put in its own Read handler, and the
        // merged table below would bypass RoadRead.
        EXPECT_NE(ours.m_QxSReadTransactionHandleRequests, tests.m_QxSReadTransactionHandleRequests);
        // The whole table is put back first and the one Read slot laid over it; the other way
        // round the copy would wipe that slot out. No endpoint is open yet, so no request arrives
        // while the table is half changed.
        s_QxServerCallbacks = tests;
        s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = ours.m_QxSReadTransactionHandleRequests;
        FoundationStack::setServerResponseSink(nullptr);
        EXPECT_EQ(counts.roots.load(), 1);
        EXPECT_EQ(counts.translations.load(), 1);

        ASSERT_EQ(app->start(), OpcUa_Good);
        Velquin::ObjectPointer<Velquin::Server::Endpoint> endpoint(new RoadEndpoint());
        ASSERT_NE(endpoint->getCoreHandle(), nullptr);
        std::string url;
        // Starts at a value that is not Good, so a call that returns 0 without writing the status
        // fails the check below.
        unsigned int status = 0xFFFFFFFFu;
        ASSERT_EQ(QxSEndpointAddSecurityConfiguration(endpoint->getCoreHandle(), 1, StackServer::kPolicyNone, &status),
                  0u);
        ASSERT_EQ(status, 0u);
        // The C structure wants a char*, hence the const_cast on a literal; nobody may write
        // through it. Handing the structure on as a UserTokenPolicyStruct relies on both types
        // laying out their members alike.
        QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
        ASSERT_EQ(QxSEndpointAddUserTokenPolicy(endpoint->getCoreHandle(),
                                                reinterpret_cast<const UserTokenPolicyStruct*>(&anonymous), &status),
                  0u);
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(app->addEndpoint(endpoint), OpcUa_Good);
        // A fatal failure inside a helper leaves only the helper. This wrapper ends the round too,
        // which would otherwise go on without a usable url.
        ASSERT_NO_FATAL_FAILURE(FlatServerSetup::OpenOnFreePort(endpoint->getCoreHandle(), &url));
        const std::vector<Velquin::ObjectPointer<Velquin::Server::Endpoint>> endpoints = app->getEndpoints();
        ASSERT_EQ(endpoints.size(), 1u);
        EXPECT_EQ(endpoints[0].get(), endpoint.get()) << "the endpoint's own twin, not a second one";

        const std::vector<std::string> lines =
            NodePeer::RunScripts({{"application_road_peer.js", url + " " + StackServer::Quoted(dir + "/client"), ""}})
                .front();
        // Joined into one text, so that a check finds its fragment whatever line the peer printed
        // it on, and a failing check can show the whole output.
        const std::string all = Joined(lines);
        EXPECT_TRUE(Has(all, "\"read\":{\"status\":\"0x00000000\",\"type\":\"DateTime\"}")) << all;
        // The digit right after the colon decides: "changes":3 and "changes":10 both pass,
        // "changes":0 does not.
        EXPECT_FALSE(Has(all, "\"changes\":0")) << all;
        EXPECT_TRUE(Has(all, "\"deleted\":true")) << all;
        EXPECT_TRUE(Has(all, "\"done\":true")) << all;

        // Goes back in the reverse order of the start; the test's application, installed before
        // initialize, is removed last.
        EXPECT_EQ(app->stop(), OpcUa_Good);
        EXPECT_EQ(app->uninitialize(), OpcUa_Good);
        TestSessionApplication::uninstall();
    }
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    // Cleared only now, so calls that come during unloading still find the tally. The checks below
    // use the local object.
    g_counts = nullptr;

    EXPECT_EQ(counts.failures.load(), 0);
    EXPECT_EQ(counts.applications.load(), 1);
    EXPECT_EQ(counts.roots.load(), 1);
    EXPECT_EQ(counts.translations.load(), 1);
    // The Read and the monitored item's initial read: each transaction's twin made once.
    EXPECT_GE(counts.handled.load(), 1);
    EXPECT_EQ(counts.transactions.load(), counts.handled.load());
    // The item on CurrentTime's Value came (active) and went (not monitored), on the node's twin.
    const std::vector<std::string> expected = {"node|13|0->2", "node|13|2->0"};
    // Compared line for line, so an extra change, a "none" or the two in reverse order fails. No
    // lock is needed, as the library is unloaded and calls nobody any more.
    EXPECT_EQ(counts.changes, expected);
}

// The second round shows that unloading leaves nothing behind that would keep the library from
// being loaded and used again in the same process.
TEST(ApplicationRoadInterop, AServerApplicationRunsTwiceThroughTheObjectInterface) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ostrik_application_road_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
    // An ASSERT in runRoad returns from runRoad only. HasFailure is what keeps a second round from
    // running on the remains of a failed one, while the directory is still removed below.
    for (int round = 1; round <= 2 && !HasFailure(); ++round) runRoad(dir, round);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}


// ---------------------------------------------------------------- the client half

struct ClientHeard {
    // Guards the plain fields below, which the library's callbacks write while the test waits for
    // them.
    std::mutex lock;
    std::condition_variable changed;
    int reads = 0;
    // Not Good until a completion has written it, so a read that did not complete cannot pass for
    // a good one.
    unsigned int readStatus = 0xFFFFFFFFu;
    unsigned int readType = 0;
    void* readContext = nullptr;
    int dataChanges = 0;
    // Starts true and is only and-ed down, so one wrong item in one callback is remembered. With
    // no data change it would stay true, which is why dataChanges is checked beside it.
    bool itemsWereTwins = true;
};
// Set and cleared together with g_counts, and used by the callbacks without a null test in the
// same way.
ClientHeard* g_client = nullptr;

class RoadSession : public Velquin::Client::Session {
public:
    void onReadComplete(void* context, tagEnumStatusCode status, std::vector<Velquin::DataValue>& values) override {
        std::lock_guard<std::mutex> guard(g_client->lock);
        ++g_client->reads;
        g_client->readContext = context;
        g_client->readStatus = static_cast<unsigned int>(status);
        // With any other number of values readType stays 0, and the final comparison with 13
        // fails.
        if (values.size() == 1) g_client->readType = static_cast<unsigned int>(values[0].getValue()->getDataType());
        g_client->changed.notify_all();
    }
};

class RoadSubscription : public Velquin::Client::Subscription {
public:
    // Takes the address of the caller's pointer, not the pointer itself, because the subscription
    // is made before the monitored item. The variable is filled in later and read afresh at each
    // data change.
    explicit RoadSubscription(Velquin::Client::MonitoredItem** expected) : m_expected(expected) {}
    void onDataChange(const std::vector<Velquin::Client::MonitoredItem*>& items,
                      const std::vector<Velquin::DataValue>& values) override {
        std::lock_guard<std::mutex> guard(g_client->lock);
        // Counts values and not calls: one call that brings two values adds 2.
        g_client->dataChanges += static_cast<int>(values.size());
        // == binds tighter than &=, so the item is compared first and the result and-ed in. The
        // expected pointer is read under the same mutex the test holds when it sets it.
        for (Velquin::Client::MonitoredItem* item : items) g_client->itemsWereTwins &= item == *m_expected;
        g_client->changed.notify_all();
    }

private:
    Velquin::Client::MonitoredItem** m_expected;
};

// Waits up to 20 seconds for a callback to make the condition true and returns its last result.
// The condition is tested before the first sleep, so a callback that came earlier is not lost. It
// runs with the lock held and must not take the lock itself.
template <class Done>
bool waitFor(Done done) {
    std::unique_lock<std::mutex> guard(g_client->lock);
    return g_client->changed.wait_for(guard, std::chrono::seconds(20), done);
}

/* The application as a client (type 1): its own Client::Session, added to
 * the application before it connects, reads CurrentTime from node-opcua's
 * server asynchronously (the completion reaches the session's
 * onReadComplete) and subscribes to it (the data changes reach the
 * subscription's onDataChange with the item's own twin). */
void runClientRoad(const std::string& dir, int round) {
    SCOPED_TRACE(testing::Message() << "client round " << round);
    // The first local of the round and so the last one destroyed: the peer is still there while
    // the session disconnects and the library unloads. Each round has its own directory, peer1 and
    // peer2.
    NodePeer::NodeServer server(dir + "/peer" + std::to_string(round));
    ASSERT_GT(server.port(), 0) << server.firstLine();
    Counts counts;
    g_counts = &counts;
    ClientHeard heard;
    g_client = &heard;
    RoadCreator creator;
    // Only its address matters: it goes out with the read and must come back in onReadComplete. It
    // stands outside the block because it is compared after unloading.
    int context = 0;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    {
        Velquin::ObjectPointer<Velquin::Application> app = Velquin::Application::instance();
        ASSERT_NE(app.get(), nullptr);
        Velquin::PkiStoreConfiguration store;
        store.setCertificateTrustListLocation(dir + "/trusted");
        store.setRejectedCertificateLocation(dir + "/rejected");
        ASSERT_EQ(app->setPkiStoreConfiguration(&store), OpcUa_Good);
        ASSERT_EQ(app->setInstanceCertificate(dir + "/own.der", dir + "/own_key.pem", ""), OpcUa_Good);
        Velquin::IApplicationDescription* description = app->getDescription();
        description->setApplicationUri(StackServer::kApplicationUri);
        description->setProductUri("urn:ostrik:application:road:client");
        description->setApplicationType(static_cast<tagEnumApplicationType>(1));
        ASSERT_EQ(app->initialize(), OpcUa_Good);
        EXPECT_EQ(counts.roots.load(), 0) << "a client has no address space";
        ASSERT_EQ(app->start(), OpcUa_Good);

        // Here the application makes the twin first and then asks it for its core object, the
        // reverse of RoadCreator, whose methods get the core handle and make the twin for it.
        Velquin::ObjectPointer<Velquin::Client::Session> session(new RoadSession());
        void* core = session->getCoreHandle();
        ASSERT_NE(core, nullptr);
        ASSERT_EQ(app->addSession(session), OpcUa_Good);
        const std::vector<Velquin::ObjectPointer<Velquin::Client::Session>> sessions = app->getSessions();
        ASSERT_EQ(sessions.size(), 1u);
        // The same object has to come back, or completions could end up in a second twin without
        // RoadSession's override.
        EXPECT_EQ(sessions[0].get(), session.get());
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxCSessionSetUrl(core, server.url().c_str()), OpcUa_Good);
        EXPECT_EQ(QxCSessionSetNetworkTimeout(core, 30000), OpcUa_Good);
        EXPECT_EQ(QxCSessionSetSecurityConfiguration(core, 1, "http://opcfoundation.org/UA/SecurityPolicy#None", &status),
                  0u);
        EXPECT_EQ(QxCSessionConnect(core, false, &status), 0u);
        ASSERT_EQ(status, 0u);

        ReadValueIdStruct item;
        // Numeric id 2258 in namespace 0 is the standard's CurrentTime node, and attribute 13 is
        // Value. The node id is used again for the monitored item.
        item.m_nodeId.setNumeric_API(0, 2258);
        item.m_attributeId = 13;
        // The status here is that of issuing the call; the result of the read itself arrives in
        // onReadComplete.
        ASSERT_EQ(QxCSessionReadAsync(core, &context, 2, 1, &item, 0.0, &status, 7), 0u);
        ASSERT_EQ(status, 0u);
        EXPECT_TRUE(waitFor([] { return g_client->reads > 0; })) << "no read completion";

        Velquin::Client::MonitoredItem* itemTwin = nullptr;
        Velquin::ObjectPointer<Velquin::Client::Subscription> subscription(new RoadSubscription(&itemTwin));
        void* sub = subscription->getCoreHandle();
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(QxCSubscriptionSetPublishingInterval(sub, 100.0), OpcUa_Good);
        EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(sub, true), OpcUa_Good);
        EXPECT_EQ(QxCSessionAddSubscription(core, sub, &status), 0u);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(QxCSubscriptionConnect(sub, false, &status), 0u);
        ASSERT_EQ(status, 0u);
        Velquin::ObjectPointer<Velquin::Client::MonitoredItem> monitored(new Velquin::Client::MonitoredItem());
        {
            // onDataChange reads this pointer under the same mutex. It must be set before the item
            // is connected, because from then on data changes may arrive and would be compared
            // with null.
            std::lock_guard<std::mutex> guard(heard.lock);
            itemTwin = monitored.get();
        }
        void* mi = monitored->getCoreHandle();
        ASSERT_NE(mi, nullptr);
        EXPECT_EQ(QxCMonitoredItemSetNodeId(mi, &item.m_nodeId), OpcUa_Good);
        EXPECT_EQ(QxCMonitoredItemSetAttributeId(mi, 13), OpcUa_Good);
        EXPECT_EQ(QxCMonitoredItemSetSamplingInterval(mi, 100.0), OpcUa_Good);
        EXPECT_EQ(QxCMonitoredItemSetQueueSize(mi, 1), OpcUa_Good);
        // In OPC UA mode 2 is Reporting; with 1, Sampling, the server would sample but send no
        // data changes, and the wait below would run out.
        EXPECT_EQ(QxCMonitoredItemSetMonitoringMode(mi, 2), OpcUa_Good);
        EXPECT_EQ(QxCSubscriptionAddMonitoredItems(sub, 1, &mi, &status), 0u);
        EXPECT_EQ(status, 0u);
        unsigned int* statuses = nullptr;
        EXPECT_EQ(QxCSubscriptionConnectMonitoredItems(sub, 1, &mi, &statuses), OpcUa_Good);
        // One status per item in an array the caller frees; the pointer is tested before the first
        // element is read.
        ASSERT_NE(statuses, nullptr);
        EXPECT_EQ(statuses[0], 0u);
        QxFreeMemory(statuses);
        EXPECT_TRUE(waitFor([] { return g_client->dataChanges > 0; })) << "no data change";

        // Taken down from the inside out: first the subscription, then the session's connection,
        // then the session's place in the application, and only then the application itself.
        EXPECT_EQ(QxCSubscriptionDisconnect(sub, &status), 0u);
        EXPECT_EQ(QxCSessionRemoveSubscription(core, sub, &status), 0u);
        EXPECT_EQ(QxCSessionDisconnect(core, &status), 0u);
        EXPECT_EQ(app->removeSession(session), OpcUa_Good);
        EXPECT_EQ(app->stop(), OpcUa_Good);
        EXPECT_EQ(app->uninitialize(), OpcUa_Good);
    }
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    g_counts = nullptr;
    g_client = nullptr;
    EXPECT_EQ(counts.applications.load(), 1);
    // Exactly one completion for one read. The fields are read without the lock because the
    // unloaded library makes no more callbacks.
    EXPECT_EQ(heard.reads, 1);
    EXPECT_EQ(heard.readContext, static_cast<void*>(&context)) << "the caller's context comes back";
    EXPECT_EQ(heard.readStatus, 0u);
    EXPECT_EQ(heard.readType, 13u) << "a DateTime";
    EXPECT_GT(heard.dataChanges, 0);
    EXPECT_TRUE(heard.itemsWereTwins);
}

TEST(ApplicationRoadInterop, AClientApplicationReadsAndSubscribesThroughItsOwnSession) {
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik_application_road_client_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
    for (int round = 1; round <= 2 && !HasFailure(); ++round) runClientRoad(dir, round);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace application_road_interop_test
