/* Client sessions driven through the flat functions alone against real peers
 * on loopback: the example server (examples/core_server) and node-opcua's
 * server, None and every secured pair, anonymous and with a user name (a
 * wrong password refused); the blocking services, the asynchronous ones with
 * their completions through a client table; and a redundant session over two
 * example servers: connect, a Read on each server and the primary, and a
 * switchover. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxClientRedundantSessionApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/historystructs.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "interop/silent_peer.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/temp_dir.h"

namespace flat_client_session_interop_test {

namespace {

// The flat functions report status as plain unsigned integers, so the two codes compared most
// often are kept in that type. A comparison with them then needs no cast.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

// Library calls made directly on the C++ objects return the enum. This brings them to the unsigned
// form that the flat functions use, so both kinds compare with the same constants.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
// A security policy is passed as this prefix plus its short name: "None" or "Basic256" is appended
// to make the full policy URI.
const std::string kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// Releases an array that a flat function handed out. QxFreeMemory gets only a raw pointer and
// cannot run destructors, so each record is destroyed first, which lets go of what it owns;
// freeing the block alone would leak that. The count must be the one returned by the same call. A
// null array skips the loop whatever the count. Arrays of plain integers need QxFreeMemory alone.
template <typename Record>
void FreeRecords(Record* records, unsigned int count) {
    for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
    QxFreeMemory(records);
}

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}
// A string id that cannot be set is reported as a test failure, but the node is still returned, so
// the caller goes on with whatever it then holds.
NodeIdStruct Text(unsigned short ns, const char* id) {
    NodeIdStruct node;
    EXPECT_EQ(code(node.setString_API(ns, id)), OpcUa_Good);
    return node;
}

/* The completions of the asynchronous services, through the session table
 * that the application advises: what, context and status, in arrival order. */
class Completions {
public:
    // One object for the whole process: the callbacks are plain function pointers, which cannot
    // carry an object of their own, so they reach the list through here.
    static Completions& instance() {
        static Completions one;
        return one;
    }
    // Records a completion as one line of text, "what context status count", with the context
    // pointer printed as a number. A Good read sent with context 1 becomes "read 1 0 0". The last
    // field is a count only for some callers; others put the status of the first result there. The
    // lock lets the callbacks run on a different thread from the waiting test.
    void add(const std::string& what, void* context, unsigned int status, unsigned int count) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_heard.push_back(what + " " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " +
                          std::to_string(status) + " " + std::to_string(count));
        m_changed.notify_all();
    }
    // Waits until count completions have come (at most 30 s); all of them, in order.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested under the lock before the first sleep, so completions that
        // arrived before this call count too and no notification is missed. After a timeout the
        // code simply goes on.
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_heard.size() >= count; });
        std::vector<std::string> heard;
        // Taking the list also empties it, so the next wait starts afresh. The result can be
        // shorter than asked for after a timeout, or longer when more has arrived, which is why
        // callers check its size before they index it.
        heard.swap(m_heard);
        return heard;
    }
    // Fills the callback tables and hands them to the library. They are value-initialised, so each
    // entry not set here is null. The lambdas capture nothing, which is what lets them convert to
    // function pointers.
    static void advise() {
        _QxClientSessionCallbackFunctions session{};
        session.onReadComplete = [](QxClientSession*, void* context, tagEnumStatusCode status, unsigned int count,
                                    DataValueStruct* values) {
            // The first value's status stands for the value; the core clears read results itself.
            instance().add("read", context, code(status), count > 0 ? values[0].m_statusCode : 0xFFFFFFFFu);
        };
        session.onWriteComplete = [](QxClientSession*, void* context, tagEnumStatusCode status, unsigned int count,
                                     tagEnumStatusCode* results) {
            // With no result at all the last field becomes 4294967295, which cannot be mistaken
            // for the 0 of a Good one.
            instance().add("write", context, code(status), count > 0 ? code(results[0]) : 0xFFFFFFFFu);
        };
        session.onBrowseComplete = [](QxClientSession*, void* context, tagEnumStatusCode status, unsigned int count,
                                      BrowseResultStruct* results) {
            // The number of references must be taken before the loop below clears the results.
            // Unlike read results, browse results are cleared here by the receiver.
            instance().add("browse", context, code(status), count > 0 ? results[0].m_noOfReferences : 0);
            for (unsigned int i = 0; i < count; ++i) results[i].clear();
        };
        session.onCallMethodsComplete = [](QxClientSession*, void* context, tagEnumStatusCode status,
                                           unsigned int count, CallMethodResultStruct* results) {
            instance().add("call", context, code(status), count > 0 ? results[0].m_statusCode : 0xFFFFFFFFu);
        };
        // The subscription table stays empty: the tests here create no subscription, but the table
        // is still passed to QxClientAdvise.
        _QxClientSubscriptionCallbackFunctions subscription{};
        _QxClientRedundantSessionCallbackFunctions redundant{};
        redundant.onSwitchoverComplete = [](void*, void* context, unsigned int status, unsigned int count, bool*,
                                            unsigned int index) {
            // The index of the server goes into the name, so a switchover to server 0 with context
            // 9 is recorded as "switched 0 9" followed by status and count.
            instance().add("switched " + std::to_string(index), context, status, count);
        };
        ASSERT_EQ(QxClientAdvise(&session, &subscription, nullptr, &redundant, nullptr, nullptr), 0u);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_heard;
};

/* The library as a client application through the flat functions: its
 * certificate store (trusting the servers' certificates as they are written
 * into dir/trusted), certificate and key, initialised as a client and started. */
class FlatClientApplication {
public:
    // Brings the library up step by step: statics, own certificate and directories, handle,
    // certificate store, certificate and key, initialisation, start, and last the callback tables.
    // The files must exist in dir before they are loaded, and dir must outlive this object.
    // Failures are reported by EXPECT, so construction carries on after one.
    explicit FlatClientApplication(const std::string& dir) : m_dir(dir) {
        EXPECT_EQ(code(Statics::init()), OpcUa_Good);
        // The URI given here is the same as the applicationUri in the description below. OPC UA
        // requires the certificate and the application description to agree on it, so change both
        // together.
        EXPECT_TRUE(StackServer::MakeOwnCertificate(dir, "urn:ostrik:interop:flat-client", "OstrikUA flat client"));
        for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
        m_application = QxBApplicationGetHandle(true);
        EXPECT_NE(m_application, nullptr);
        // Named strings rather than temporaries: the store structure takes bare pointers into
        // them, which must stay valid until the configuration call below has returned.
        const std::string trusted = dir + "/trusted", rejected = dir + "/rejected";
        QxPkiStoreConfiguration store = {};
        store.certificateTrustListLocation = const_cast<char*>(trusted.c_str());
        store.rejectedCertificateLocation = const_cast<char*>(rejected.c_str());
        // The C structure is passed where the C++ one is expected, without conversion. This holds
        // only as long as the two have the same memory layout; a member added to one must be added
        // to the other. The application description further down is passed the same way.
        EXPECT_EQ(code(core()->setPkiStoreConfiguration_API(reinterpret_cast<const PkiStoreConfigurationStruct*>(&store))),
                  OpcUa_Good);
        // Preset to a value that is not Good, so a call that never writes its status is not taken
        // for a success. Most flat functions give two answers: the return value for the call
        // itself and this status for the operation.
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationLoadCertificate(m_application, (dir + "/own.der").c_str(), &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxBApplicationLoadPrivateKey(m_application, (dir + "/own_key.pem").c_str(), "", &status), 0u);
        EXPECT_EQ(status, cGood);
        QxApplicationDescription description = {};
        description.applicationUri = const_cast<char*>("urn:ostrik:interop:flat-client");
        description.productUri = const_cast<char*>("urn:ostrik:interop:flat-client:product");
        description.applicationType = 1;  // Client
        EXPECT_EQ(QxBApplicationInitialize(
                      m_application, reinterpret_cast<const ApplicationDescriptionStruct*>(&description), &status),
                  0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxBApplicationStart(m_application, &status), 0u);
        EXPECT_EQ(status, cGood);
        Completions::advise();
    }
    // Undoes the constructor in reverse: stop, uninitialise, release the handle, then the statics.
    // Sessions keep the application handle and use it in their own destructor, so they must be
    // gone by now; the tests ensure this by declaring them in inner scopes or later.
    ~FlatClientApplication() {
        unsigned int status = 0;
        EXPECT_EQ(QxBApplicationStop(m_application, &status), 0u);
        EXPECT_EQ(QxBApplicationUninitialize(m_application, &status), 0u);
        QxBApplicationReleaseHandle(m_application);
        Statics::uninit();
    }
    void* handle() const { return m_application; }

    /* The server's certificate trusted (from its endpoints, through the flat
     * GetEndpoints) and the policy id of its user name token on None. */
    std::string trust(const std::string& url, const std::string& name) {
        unsigned int count = 0, status = 0xFFFFFFFFu;
        EndpointDescriptionStruct* endpoints = nullptr;
        EXPECT_EQ(QxBApplicationGetEndpointsFromServer(m_application, url.c_str(), 0, nullptr, &count, &endpoints,
                                                       &status),
                  0u);
        EXPECT_EQ(status, cGood);
        std::string policyId;
        for (unsigned int i = 0; i < count; ++i) {
            const EndpointDescriptionStruct& e = endpoints[i];
            // Endpoints without a certificate are skipped. The others write to the same file,
            // name.der, so after the loop it holds the certificate of the last endpoint that had
            // one.
            if (e.m_serverCertificate.getLength() > 0)
                std::ofstream(m_dir + "/trusted/" + name + ".der", std::ios::binary)
                    .write(reinterpret_cast<const char*>(e.m_serverCertificate.getData()),
                           static_cast<std::streamsize>(e.m_serverCertificate.getLength()));
            // Looks for the first user name token (type 1) on an endpoint with security mode 1,
            // None. Once policyId is filled, later matches are ignored. If no endpoint offers such
            // a token the result stays empty, and the callers assert on that.
            for (unsigned int t = 0; t < e.m_noOfUserIdentityTokens; ++t)
                if (e.m_securityMode == 1 && e.m_userIdentityTokens[t].m_tokenType == 1 && policyId.empty() &&
                    e.m_userIdentityTokens[t].m_policyId != nullptr)
                    policyId = e.m_userIdentityTokens[t].m_policyId;
        }
        // The policy id has been copied into a std::string by now; the pointer it came from
        // belongs to these records and is not to be used after this.
        FreeRecords(endpoints, count);
        return policyId;
    }

private:
    // The cast goes through ApiObject because the handle is an ApiObject pointer turned into
    // void*. Casting void* straight to QxApplication would give a wrong address if the base did
    // not lie at its start.
    QxApplication* core() { return static_cast<QxApplication*>(static_cast<ApiObject*>(m_application)); }
    // Root of the certificate store, kept because trust() writes into its trusted directory after
    // construction.
    std::string m_dir;
    void* m_application = nullptr;
};

// A plain session made, added to the application and set up through flat functions.
class FlatSession {
public:
    // Creates the session, adds it to the application and configures it, but does not connect.
    // That leaves room for the caller to set a user or another timeout before connect(). The
    // policy is the short name, such as "Basic256"; the mode is 1 for None, 2 for Sign and 3 for
    // SignAndEncrypt.
    FlatSession(void* application, const std::string& url, const std::string& policy, unsigned int mode)
        : m_application(application) {
        m_session = QxCSession_Internal_Construct(nullptr, true);
        EXPECT_NE(m_session, nullptr);
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationAddSession(application, m_session, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSessionSetUrl(m_session, url.c_str()), cGood);
        EXPECT_EQ(QxCSessionSetName(m_session, "flat interop"), cGood);
        // In milliseconds, so 15 s; the timeout test replaces it with 1 s.
        EXPECT_EQ(QxCSessionSetNetworkTimeout(m_session, 15000), cGood);
        EXPECT_EQ(QxCSessionSetSecurityConfiguration(m_session, mode, (kPrefix + policy).c_str(), &status), 0u);
        EXPECT_EQ(status, cGood);
    }
    // Disconnects, removes the session from the application and releases it, in that order, so the
    // application no longer lists the session when its reference is given up. It also runs after a
    // refused or timed-out connect, and Disconnect is expected to be Good then as well.
    ~FlatSession() {
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxCSessionDisconnect(m_session, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxBApplicationRemoveSession(m_application, m_session, &status), 0u);
        QxBRelease(m_session);
    }
    // Switches the session from anonymous to user1. Call it before connect(), since the identity
    // is sent when the session is activated. The policyId must be one that the server offered for
    // user name tokens, which is what trust() returns.
    void user(const std::string& policyId, const char* password) {
        UserNameIdentityTokenStruct name;
        name.setUserName("user1");
        // The password goes in as bytes with an explicit length, without the terminating zero.
        name.setPassword(static_cast<unsigned int>(strlen(password)), reinterpret_cast<const unsigned char*>(password));
        name.setPolicyId(policyId);
        name.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
        UserIdentityTokenStruct token;
        ASSERT_EQ(code(token.setUserNameIdentityToken(name)), OpcUa_Good);
        EXPECT_EQ(QxCSessionSetUserIdentityToken(m_session, &token), cGood);
        // The user token has a security policy of its own, apart from the channel's. The tests
        // that log in use a None channel, so the channel itself does not encrypt the password.
        EXPECT_EQ(QxCSessionSetUserSecurityPolicy(m_session, (kPrefix + "Basic256Sha256").c_str()), cGood);
    }
    // Returns the status of the connect, Good or not, and leaves the verdict to the caller; only a
    // failure of the call itself is reported here.
    unsigned int connect() {
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxCSessionConnect(m_session, false, &status), 0u);
        return status;
    }
    // The Value of one node: the service status and the value's own.
    DataValueStruct read(const NodeIdStruct& node, unsigned int* status) {
        ReadValueIdStruct item;
        item.m_nodeId.set(node);
        // 13 is the Value attribute in OPC UA.
        item.m_attributeId = 13;
        unsigned int n = 0, m = 0;
        DataValueStruct* values = nullptr;
        DiagnosticInfoStruct* diagnostics = nullptr;
        EXPECT_EQ(QxCSessionRead(m_session, 0, 2, 1, &item, 0, nullptr, nullptr, &n, &values, &m, &diagnostics, status),
                  0u);
        DataValueStruct value;
        // The value is set from the record before the array is freed. If the service did not
        // return exactly one value, the caller gets a default-constructed one and has to look at
        // the status.
        if (n == 1) value.set(values[0]);
        FreeRecords(values, n);
        FreeRecords(diagnostics, m);
        return value;
    }
    void* handle() const { return m_session; }

private:
    void* m_application;
    void* m_session = nullptr;
};

// The services every peer offers, on a connected session: Read, Write, Browse, translate, Call, RegisterNodes.
void CommonServices(FlatSession& s, const NodeIdStruct& int32, const NodeIdStruct& object, const NodeIdStruct& add,
                    const char* startText, const char* pathText) {
    // The status, the counts and the result pointers below are reused from one service to the
    // next, so each block frees its arrays before the next call overwrites them. An ASSERT that
    // fails returns from this function and leaves the remaining services untested.
    unsigned int status = 0xFFFFFFFFu;
    // Write, then read back.
    WriteValueStruct write;
    write.m_nodeId.set(int32);
    write.m_attributeId = 13;
    write.m_value.m_value.setInt32(4242);
    unsigned int n = 0, m = 0;
    unsigned int* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    EXPECT_EQ(QxCSessionWrite(s.handle(), 0, 1, &write, nullptr, nullptr, &n, &results, &m, &diagnostics, &status), 0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(results[0], cGood);
    // Write results are plain status codes with no destructor, so the block is freed directly.
    QxFreeMemory(results);
    FreeRecords(diagnostics, m);
    const DataValueStruct back = s.read(int32, &status);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(back.m_value.getInt32(), 4242);

    // Browse Objects: the Server object is among its references.
    BrowseDescriptionStruct browse;
    // Node 85 of namespace 0 is the standard Objects folder.
    browse.m_nodeId.set(Numeric(0, 85));
    browse.m_browseDirection = 0;
    browse.m_includeSubtypes = 1;
    // 63 is 1+2+4+8+16+32, the bits for the six optional fields of a reference. The browse name is
    // one of them; without its bit the search for "Server" below would have nothing to compare.
    browse.m_resultMask = 63;
    BrowseResultStruct* browsed = nullptr;
    ViewDescriptionStruct view;
    EXPECT_EQ(QxCSessionBrowse(s.handle(), 0, &view, 1, &browse, 0, nullptr, nullptr, &n, &browsed, &m, &diagnostics,
                               &status),
              0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(n, 1u);
    bool server = false;
    for (unsigned int i = 0; i < browsed[0].m_noOfReferences; ++i) {
        const char* name = browsed[0].m_references[i].m_browseName.getName();
        // The null test comes first because building a std::string from a null pointer is
        // undefined.
        server |= name != nullptr && std::string(name) == "Server";
    }
    EXPECT_TRUE(server);
    FreeRecords(browsed, n);
    FreeRecords(diagnostics, m);

    /* A null argument the service needs is the caller's mistake, BadInvalidArgument (as the header
     * says; BadInternalError is for a null session only), and nothing is sent. */
    struct NullCase {
        const char* name;
        const ViewDescriptionStruct* view;
        const BrowseDescriptionStruct* nodes;
        unsigned int* count;
        // A flag instead of a pointer: the argument under test is the address of the local
        // browsed, which is chosen at the call.
        bool results;
    };
    // Each row makes exactly one argument null and keeps the others valid, so a refusal can be put
    // down to that argument.
    const NullCase nulls[] = {
        {"view", nullptr, &browse, &n, true},
        {"nodes to browse", &view, nullptr, &n, true},
        {"result count", &view, &browse, nullptr, true},
        {"results", &view, &browse, &n, false},
    };
    for (const NullCase& c : nulls) {
        // Everything is reset for each row. The pointers still hold arrays freed above, and a
        // refused call may leave them untouched; without the reset they would be freed a second
        // time below, and the check for a null result would fail.
        n = 0;
        m = 0;
        browsed = nullptr;
        diagnostics = nullptr;
        status = 0xFFFFFFFFu;
        EXPECT_EQ(QxCSessionBrowse(s.handle(), 0, c.view, 1, c.nodes, 0, nullptr, nullptr, c.count,
                                   c.results ? &browsed : nullptr, &m, &diagnostics, &status),
                  0u)
            << c.name;
        // The refusal shows in the status while the return value stays 0, so both are checked.
        EXPECT_EQ(status, cInvalidArgument) << "a null " << c.name;
        EXPECT_EQ(browsed, nullptr) << c.name;
        FreeRecords(browsed, n);
        FreeRecords(diagnostics, m);
    }
    // This form returns its status directly instead of through a pointer. A completion for this
    // refused request would also upset the count of four awaited at the end of the function.
    EXPECT_EQ(QxCSessionBrowseAsync(s.handle(), nullptr, nullptr, 1, &browse, 0, 7), cInvalidArgument)
        << "BrowseAsync with a null view";
    // BrowseNode alone takes a null view as none: the whole address space, as an empty view.
    ReferenceDescriptionStruct* whole = nullptr;
    status = 0xFFFFFFFFu;
    EXPECT_EQ(QxCSessionBrowseNode(s.handle(), nullptr, &browse, &n, &whole, &status), 0u);
    EXPECT_EQ(status, cGood) << "BrowseNode with a null view";
    // Objects holds at least the Server object and the peer's own folder, whose name the callers
    // pass as the path to translate.
    EXPECT_GE(n, 2u);
    FreeRecords(whole, n);
    n = 0;

    // The same node's references through BrowseNode, which follows continuation points.
    ReferenceDescriptionStruct* references = nullptr;
    EXPECT_EQ(QxCSessionBrowseNode(s.handle(), &view, &browse, &n, &references, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_GE(n, 2u);
    FreeRecords(references, n);

    // The textual translation of a path.
    const char* starts[] = {startText};
    // A path is a slash followed by the namespace index and the browse name. If the peer's
    // namespace has index 2, the example server is asked for "/2:Demo", starting from "i=85", the
    // Objects folder in text form.
    const char* paths[] = {pathText};
    BrowsePathResultStruct* translated = nullptr;
    EXPECT_EQ(QxCSessionTranslateBrowsePathToNodeIds(s.handle(), 0, 1, starts, 1, paths, nullptr, nullptr, &n,
                                                     &translated, &m, &diagnostics, &status),
              0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(translated[0].m_statusCode, cGood);
    // Exactly one target: the path names a single folder directly under Objects.
    EXPECT_EQ(translated[0].m_noOfTargets, 1u);
    FreeRecords(translated, n);
    FreeRecords(diagnostics, m);

    // Add of two Doubles.
    ValueStruct inputs[2];
    inputs[0].setDouble(2.5);
    inputs[1].setDouble(4.0);
    // A call has two outcomes of its own: status tells whether the service worked, methodStatus
    // whether the method did. A failing method can come back inside a Good service, so both are
    // checked.
    unsigned int outputCount = 0, inputResultCount = 0, inputDiagnosticCount = 0, methodStatus = 0xFFFFFFFFu;
    ValueStruct* outputs = nullptr;
    unsigned int* inputResults = nullptr;
    DiagnosticInfoStruct* inputDiagnostics = nullptr;
    DiagnosticInfoStruct methodDiagnostic;
    EXPECT_EQ(QxCSessionCallMethod(s.handle(), 0, &object, &add, 2, inputs, nullptr, nullptr, &outputCount, &outputs,
                                   &inputResultCount, &inputResults, &inputDiagnosticCount, &inputDiagnostics,
                                   &methodDiagnostic, &methodStatus, &status),
              0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(methodStatus, cGood);
    ASSERT_EQ(outputCount, 1u);
    // 2.5, 4.0 and 6.5 are exact in binary floating point, so plain equality is sound here.
    EXPECT_EQ(outputs[0].getDouble(), 6.5);
    FreeRecords(outputs, outputCount);
    QxFreeMemory(inputResults);
    FreeRecords(inputDiagnostics, inputDiagnosticCount);

    // RegisterNodes hands one id back per node; UnregisterNodes lets them go.
    NodeIdStruct* registered = nullptr;
    EXPECT_EQ(QxCSessionRegisterNodes(s.handle(), 0, 1, &int32, nullptr, nullptr, &registered, &status), 0u);
    EXPECT_EQ(status, cGood);
    ASSERT_NE(registered, nullptr);
    // Unregisters the id that the server handed back, not the one passed in, because the two may
    // differ.
    EXPECT_EQ(QxCSessionUnregisterNodes(s.handle(), 0, 1, registered, nullptr, nullptr, &status), 0u);
    EXPECT_EQ(status, cGood);
    FreeRecords(registered, 1);

    // The asynchronous forms: the status says the request left; the completions come with their contexts.
    ReadValueIdStruct readItem;
    readItem.m_nodeId.set(Numeric(0, 2255));
    readItem.m_attributeId = 13;
    // The contexts 1 to 4 are small numbers dressed as pointers. They are never dereferenced here,
    // only printed by the callbacks, which ties each completion to its request. The last
    // arguments, 101 to 104, do not appear in the recorded text.
    EXPECT_EQ(QxCSessionReadAsync(s.handle(), reinterpret_cast<void*>(1), 2, 1, &readItem, 0, &status, 101), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxCSessionWriteAsync(s.handle(), reinterpret_cast<void*>(2), 1, &write, &status, 102), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxCSessionBrowseAsync(s.handle(), reinterpret_cast<void*>(3), &view, 1, &browse, 0, 103), cGood);
    CallMethodRequestStruct call;
    call.m_objectId.set(object);
    call.m_methodId.set(add);
    call.m_noOfInputArguments = 2;
    // Borrows the array on this function's stack instead of copying it. The request must let go of
    // it before it is destroyed, so the pointer and count are reset once the call has been sent.
    call.m_inputArguments = inputs;
    EXPECT_EQ(QxCSessionCallMethodsAsync(s.handle(), reinterpret_cast<void*>(4), 1, &call, &status, 104), 0u);
    call.m_noOfInputArguments = 0;  // the inputs are the test's own
    call.m_inputArguments = nullptr;
    EXPECT_EQ(status, cGood);
    std::vector<std::string> heard = Completions::instance().waitFor(4);
    // The answers may arrive in any order. Sorted as text they have fixed places: browse, call,
    // read, write.
    std::sort(heard.begin(), heard.end());
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[1], "call 4 0 0");
    EXPECT_EQ(heard[2], "read 1 0 0");
    EXPECT_EQ(heard[3], "write 2 0 0");
    // The number of references at the end depends on the server, so only the part before it is
    // compared.
    EXPECT_EQ(heard[0].rfind("browse 3 0 ", 0), 0u) << heard[0];
}

// Read of the NamespaceArray: Good, with the standard namespace first.
void ReadNamespaceArray(FlatSession& s) {
    unsigned int status = 0xFFFFFFFFu;
    const DataValueStruct value = s.read(Numeric(0, 2255), &status);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(value.m_statusCode, cGood);
    // Index 0 is the standard namespace and index 1 the server's own, so two entries are the least
    // to expect. Only the length is checked, not the URIs.
    EXPECT_GE(value.m_value.getArrayLength(), 2);
}

// One channel setting: the short policy name that FlatSession appends to kPrefix, and the security
// mode as the number used on the wire (1 None, 2 Sign, 3 SignAndEncrypt).
struct Pair {
    const char* policy;
    unsigned int mode;
};
// The order matters: the node-opcua test picks entries 0 and 6 by index, None and Basic256Sha256
// with SignAndEncrypt. A row put in between would shift them.
const Pair kPairs[] = {{"None", 1},          {"Basic128Rsa15", 2},  {"Basic128Rsa15", 3}, {"Basic256", 2},
                       {"Basic256", 3},      {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};

}  // namespace

/* The blocking connect against a server that accepts and never answers, or
 * answers the HEL and then nothing, or opens the channel and then answers no
 * request: it ends with BadTimeout within its network timeout (1 s here) and
 * a generous bound, though its services may take a minute, and the session
 * stays disconnected. */
TEST(FlatClientSessionInterop, ABlockingConnectEndsWithinItsNetworkTimeout) {
    // Declared first so that it is destroyed last, after the application that keeps its
    // certificates in it.
    const TempDir temp;
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    FlatClientApplication application(dir);
    // Indexed by the peer's mode, so the texts must stand in the order of the enumerators, counted
    // from 0.
    const char* const names[] = {"silent", "ACK, then silent", "channel opened, then silent"};
    for (const Interop::SilentPeer::Mode mode :
         {Interop::SilentPeer::Silent, Interop::SilentPeer::AckThenSilent, Interop::SilentPeer::OpenThenSilent}) {
        SCOPED_TRACE(names[mode]);
        // Lives longer than the session declared after it, so the session's destructor disconnects
        // while the peer is still there.
        Interop::SilentPeer peer(mode);
        ASSERT_TRUE(peer.ok());
        FlatSession s(application.handle(), peer.url(), "None", 1);
        // Overrides the 15 s set in the constructor; it has to come before connect() to count.
        ASSERT_EQ(QxCSessionSetNetworkTimeout(s.handle(), 1000), cGood);
        // The services may take far longer than the connect: their answers must not hold it.
        for (unsigned int group : {1u, 2u, 4u, 8u, 32u, 64u, 128u, 256u})
            ASSERT_EQ(QxCSessionSetServiceTimeout(s.handle(), group, 60000), cGood);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(s.connect(), static_cast<unsigned int>(OpcUa_BadTimeout));
        const auto took = std::chrono::steady_clock::now() - started;
        std::printf("%s: the connect ended after %lld ms\n", names[mode],
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // Far above the 1 s timeout to allow for a slow machine, yet well below the 60 s given to
        // the services. A connect that waited for a service to time out would therefore fail here.
        EXPECT_LT(took, std::chrono::seconds(20));
        // Starts as true, the opposite of what is expected, so a call that leaves it untouched
        // does not pass.
        bool connected = true;
        EXPECT_EQ(QxCSessionIsConnected(s.handle(), &connected), 0u);
        EXPECT_FALSE(connected);
    }
}

// Connects with each pair in kPairs and reads the NamespaceArray, runs the wider set of services
// on the None pair, then logs in with a right and a wrong password.
TEST(FlatClientSessionInterop, TheExampleServerThroughFlatFunctions) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const TempDir temp;
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    {
        CoreServerProcess server({"--accept-all", "--users", "user1:password1"});
        ASSERT_TRUE(server.started());
        // Declared after the server and so destroyed before it.
        FlatClientApplication application(dir);
        // Must come before the secured pairs: they need the server's certificate in the trusted
        // directory. In the other direction the server takes the client's certificate because of
        // --accept-all.
        const std::string policyId = application.trust(server.url(), "core_server");
        ASSERT_FALSE(policyId.empty());
        const unsigned short ns = static_cast<unsigned short>(server.demoNamespace());
        for (const Pair& pair : kPairs) {
            SCOPED_TRACE(std::string(pair.policy) + " " + std::to_string(pair.mode));
            FlatSession s(application.handle(), server.url(), pair.policy, pair.mode);
            ASSERT_EQ(s.connect(), cGood);
            bool connected = false;
            EXPECT_EQ(QxCSessionIsConnected(s.handle(), &connected), 0u);
            EXPECT_TRUE(connected);
            ReadNamespaceArray(s);
            // Only the None pair goes on to the services below; the secured pairs end with the
            // connect and the read.
            if (pair.mode != 1) continue;
            CommonServices(s, Text(ns, "Demo.Int32"), Text(ns, "Demo"), Text(ns, "Demo.Add"), "i=85",
                           ("/" + std::to_string(ns) + ":Demo").c_str());
            // History of Demo.Double and a query of the folders.
            unsigned int status = 0xFFFFFFFFu, n = 0, m = 0;
            ReadRawModifiedDetailsStruct details;
            // Starts at the current time and sets no end, with the number of values limited to 10.
            details.m_startTime = DateTimeStruct::utcNow();
            details.m_numValuesPerNode = 10;
            HistoryReadValueIdStruct node;
            node.m_nodeId.set(Text(ns, "Demo.Double"));
            HistoryReadResultStruct* history = nullptr;
            DiagnosticInfoStruct* diagnostics = nullptr;
            EXPECT_EQ(QxCSessionHistoryReadRaw(s.handle(), 0, 2, false, &details, 1, &node, nullptr, nullptr, &n,
                                               &history, &m, &diagnostics, &status),
                      0u);
            EXPECT_EQ(status, cGood);
            ASSERT_EQ(n, 1u);
            // Looks at the Bad bit alone. A Good code with more detail, such as GoodNoData when no
            // value lies in the range, is not zero but still passes.
            EXPECT_FALSE(history[0].m_statusCode & 0x80000000u) << std::hex << history[0].m_statusCode;
            FreeRecords(history, n);
            FreeRecords(diagnostics, m);
            NodeTypeDescriptionStruct folders;
            // Node 61 of namespace 0 is the standard FolderType, so the query asks for folders.
            folders.m_typeDefinitionNode.m_nodeId.setNumeric_API(0, 61);
            ContentFilterStruct filter;
            unsigned int p = 0;
            QueryDataSetStruct* sets = nullptr;
            ParsingResultStruct* parsing = nullptr;
            ByteStringStruct point;
            ContentFilterResultStruct filterResult;
            ViewDescriptionStruct view;
            EXPECT_EQ(QxCSessionQueryFirst(s.handle(), 0, &view, 1, &folders, &filter, 3, 0, nullptr, nullptr, &n,
                                           &sets, &point, &p, &parsing, &filterResult, &m, &diagnostics, &status),
                      0u);
            EXPECT_EQ(status, cGood);
            // At least one folder must be found. The continuation point is received but not
            // followed, so this may be only the first part of the answer.
            EXPECT_GT(n, 0u);
            FreeRecords(sets, n);
            FreeRecords(parsing, p);
            FreeRecords(diagnostics, m);
        }
        for (const char* password : {"password1", "password2"}) {
            SCOPED_TRACE(password);
            FlatSession s(application.handle(), server.url(), "None", 1);
            // The user has to be set between construction and connect.
            s.user(policyId, password);
            const unsigned int status = s.connect();
            if (std::string(password) == "password1") {
                EXPECT_EQ(status, cGood);
                ReadNamespaceArray(s);
            } else {
                // Bit 31 marks a Bad status; which Bad code the server picks is left open.
                EXPECT_TRUE(status & 0x80000000u) << std::hex << status;
            }
        }
        // The sessions ended with their loop bodies, so none is connected when the server is told
        // to stop.
        EXPECT_TRUE(server.stop());
    }
}

TEST(FlatClientSessionInterop, NodeOpcuaThroughFlatFunctions) {
    REQUIRE_NODE_PEER();
    const TempDir temp;
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    {
        NodePeer::NodeServer::Options options;
        options.users = true;
        options.testNamespace = true;
        NodePeer::NodeServer server(dir + "/peer", options);
        ASSERT_GT(server.port(), 0) << server.firstLine();
        FlatClientApplication application(dir);
        const std::string policyId = application.trust(server.url(), "node_server");
        ASSERT_FALSE(policyId.empty());
        const unsigned short ns = static_cast<unsigned short>(server.testNamespace());
        // The two ends of the table, no security and the last secured pair. Unlike the example
        // server's test, both run the full set of common services.
        for (const Pair& pair : {kPairs[0], kPairs[6]}) {
            SCOPED_TRACE(std::string(pair.policy) + " " + std::to_string(pair.mode));
            FlatSession s(application.handle(), server.url(), pair.policy, pair.mode);
            ASSERT_EQ(s.connect(), cGood);
            ReadNamespaceArray(s);
            CommonServices(s, Text(ns, "Test.Int32"), Text(ns, "Test"), Text(ns, "Test.Add"), "i=85",
                           ("/" + std::to_string(ns) + ":Test").c_str());
            // Fifty variables under one folder, all through BrowseNode.
            BrowseDescriptionStruct folder;
            folder.m_nodeId.set(Text(ns, "Test.Variables"));
            folder.m_includeSubtypes = 1;
            folder.m_resultMask = 63;
            unsigned int n = 0, status = 0xFFFFFFFFu;
            ReferenceDescriptionStruct* references = nullptr;
            ViewDescriptionStruct view;
            EXPECT_EQ(QxCSessionBrowseNode(s.handle(), &view, &folder, &n, &references, &status), 0u);
            EXPECT_EQ(status, cGood);
            // A lower bound, so references other than the fifty variables do no harm.
            EXPECT_GE(n, 50u);
            FreeRecords(references, n);
        }
        for (const char* password : {"password1", "password2"}) {
            SCOPED_TRACE(password);
            FlatSession s(application.handle(), server.url(), "None", 1);
            s.user(policyId, password);
            const unsigned int status = s.connect();
            if (std::string(password) == "password1") {
                EXPECT_EQ(status, cGood);
                ReadNamespaceArray(s);
            } else {
                // As with the example server, any Bad code counts as the refusal.
                EXPECT_TRUE(status & 0x80000000u) << std::hex << status;
            }
        }
    }
}

/* A redundant session over two example servers (ServiceLevel 100 and 200),
 * Warm: the higher level becomes the primary; a Read on each server and on
 * the primary; a switchover to the other server, reported through the
 * redundant table. */
TEST(FlatClientSessionInterop, ARedundantSessionOverTwoExampleServers) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const TempDir temp;
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    {
        // The levels differ so that the choice of the primary is predictable, and so that a later
        // read of the level tells which server answered.
        CoreServerProcess first({"--accept-all", "--service-level", "100"});
        CoreServerProcess second({"--accept-all", "--service-level", "200"});
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(second.started());
        FlatClientApplication application(dir);
        void* redundant = QxCRedundantSession_Internal_Construct(nullptr, true);
        ASSERT_NE(redundant, nullptr);
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationAddRedundantSession(application.handle(), redundant, &status), 0u);
        EXPECT_EQ(status, cGood);
        // 2 is Warm.
        EXPECT_EQ(QxCRedundantSessionSetRedundancyMode(redundant, 2), cGood);
        EXPECT_EQ(QxCRedundantSessionSetNetworkTimeout(redundant, 10000), cGood);
        // Keeps the URLs alive while the array below points into them.
        const std::string a = first.url(), b = second.url();
        const char* urls[] = {a.c_str(), b.c_str()};
        const ByteStringStruct none;  // a None channel expects no certificate
        // Entry i belongs to urls[i], and that position is the server index used from here on: 0
        // for the level 100 server, 1 for the level 200 one.
        const ByteStringStruct* certificates[] = {&none, &none};
        EXPECT_EQ(QxCRedundantSessionSetServerInformation(redundant, 2, urls, 2, certificates, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCRedundantSessionConnect(redundant, false, &status), 0u);
        EXPECT_EQ(status, cGood);
        /* Warm connects both servers and takes the higher level for the primary; on a
         * loaded machine a server may come after the connect has returned. */
        unsigned int primary = 0xFFFFFFFEu;
        bool up[2] = {false, false};
        // Polls up to 600 times at 50 ms, about 30 s, and stops early once server 1 is the primary
        // and both are connected. The first round does not sleep. If time runs out, the checks
        // after the loop report what is missing.
        for (int i = 0; i < 600 && !(primary == 1u && up[0] && up[1]); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(redundant, &primary), 0u);
            for (unsigned int index : {0u, 1u}) QxCRedundantSessionIsConnected(redundant, &up[index], index);
        }
        EXPECT_EQ(primary, 1u);
        EXPECT_TRUE(up[0]);
        EXPECT_TRUE(up[1]);
        // Server 0, server 1, and 0xFFFFFFFF for whichever is the primary.
        for (unsigned int index : {0u, 1u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(index);
            ReadValueIdStruct item;
            // Node 2267 of namespace 0 is the server's ServiceLevel.
            item.m_nodeId.set(Numeric(0, 2267));
            item.m_attributeId = 13;
            unsigned int n = 0, m = 0;
            DataValueStruct* values = nullptr;
            DiagnosticInfoStruct* diagnostics = nullptr;
            status = 0xFFFFFFFFu;
            EXPECT_EQ(QxCRedundantSessionRead(redundant, 0, 2, 1, &item, 0, nullptr, nullptr, &n, &values, &m,
                                              &diagnostics, index, &status),
                      0u);
            EXPECT_EQ(status, cGood);
            ASSERT_EQ(n, 1u);
            // ServiceLevel is a Byte, so the value is read through a pointer to unsigned char.
            const unsigned char* level = static_cast<const unsigned char*>(values[0].m_value.getElements());
            ASSERT_NE(level, nullptr);
            // Index 0 must give 100 and index 1 must give 200. The primary is server 1 at this
            // point, so 0xFFFFFFFF gives 200 too. The cast makes a failure print a number instead
            // of a character.
            EXPECT_EQ(static_cast<unsigned int>(*level), index == 0 ? 100u : 200u);
            FreeRecords(values, n);
            FreeRecords(diagnostics, m);
        }
        // Asks for server 0 with context 9. A Good status here only says that the switchover was
        // started; its outcome comes through the callback, so the primary is queried after the
        // wait.
        EXPECT_EQ(QxCRedundantSessionSwitchover(redundant, reinterpret_cast<void*>(9), 0, &status), 0u);
        EXPECT_EQ(status, cGood);
        const std::vector<std::string> heard = Completions::instance().waitFor(1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].rfind("switched 0 9 0 ", 0), 0u) << heard[0];
        EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(redundant, &primary), 0u);
        EXPECT_EQ(primary, 0u);
        // No wrapper class looks after this session, so the steps of FlatSession's destructor are
        // done by hand: disconnect, remove, release. They come before the servers are stopped and
        // before the application is destroyed.
        EXPECT_EQ(QxCRedundantSessionDisconnect(redundant, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxBApplicationRemoveRedundantSession(application.handle(), redundant, &status), 0u);
        QxBRelease(redundant);
        EXPECT_TRUE(first.stop());
        EXPECT_TRUE(second.stop());
    }
}

}  // namespace flat_client_session_interop_test
