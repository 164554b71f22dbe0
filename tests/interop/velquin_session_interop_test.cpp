/* The object interface's client session as an application uses it, against
 * node-opcua's server and the example core server on loopback: set up with
 * its own operations, connected under None and Basic256Sha256
 * SignAndEncrypt, anonymous and with a user name; Read of i=2255, Write of an
 * Int32, Browse of i=85, TranslateBrowsePaths, Call of Add (2 + 3 = 5),
 * RegisterNodes and a raw history read, each in its short, long and (where
 * the service has one) asynchronous form. The server killed by its process
 * id with a Browse open gives onStatusChange(false) and a BadDisconnect
 * completion with no results. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/client/session.h"
#include "api/clientupcalls.h"
#include "api/pellux.h"
#include "api/value.h"
#include "api/values/applicationdescription.h"
#include "api/values/browsedescription.h"
#include "api/values/browsepath.h"
#include "api/values/browsepathresult.h"
#include "api/values/browseresult.h"
#include "api/values/callmethodrequest.h"
#include "api/values/callmethodresult.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/diagnosticinfo.h"
#include "api/values/endpointdescription.h"
#include "api/values/historyreaddataresult.h"
#include "api/values/historyreadvalueid.h"
#include "api/values/pkistoreconfiguration.h"
#include "api/values/qualifiedname.h"
#include "api/values/readrawdetails.h"
#include "api/values/readvalueid.h"
#include "api/values/referencedescription.h"
#include "api/values/relativepath.h"
#include "api/values/relativepathelement.h"
#include "api/values/stringtable.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "api/values/usertokenpolicy.h"
#include "api/values/viewdescription.h"
#include "api/values/writevalue.h"
#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"

namespace velquin_session_interop_test {

namespace {

using namespace Velquin;

// Drives one list of service calls, RunForms, over several sessions and against two different
// servers. Client holds the loaded library and the started application, MakeSession adds a
// configured session to it, and FormsSession turns callbacks into text lines that the test waits
// for by prefix. RunAgainst first fetches the server's certificate into the trusted folder, since
// the encrypted sessions depend on it, then runs the list for each security pair and tries two
// passwords. LoseServer comes last because it kills the server.
constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
const tagEnumTimestampsToReturn cBoth = static_cast<tagEnumTimestampsToReturn>(2);
const tagEnumAttributeId cValue = static_cast<tagEnumAttributeId>(13);
const std::string kPolicy = "http://opcfoundation.org/UA/SecurityPolicy#";

// Eight fixed upper-case digits, so Good is "00000000" and whole lines can be compared as text;
// the buffer has room for them and the terminator.
std::string Hex(unsigned int code) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", code);
    return text;
}

// A session that notes each completion and state change: "<what> <context> <status> <count>".
class FormsSession : public Client::Session {
public:
    // Waits up to 30 seconds for a line that starts with prefix and returns the newest such line,
    // or an empty string on timeout. Lines are kept, so a completion that arrived before the call
    // is found at once.
    std::string waitFor(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            // The loop does not stop at the first match: a later line overwrites found, which is
            // how the newest one wins.
            for (const std::string& line : m_lines)
                if (line.rfind(prefix, 0) == 0) found = line;
            return !found.empty();
        });
        return found;
    }
    // Takes the mutex itself, so it must not be called with the lock held. The tests stream it
    // into their checks, where gtest evaluates it on failure.
    std::string all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& line : m_lines) text += line + "; ";
        return text;
    }
    void onStatusChange(bool connected) override { add(std::string("state ") + (connected ? "up" : "down")); }
    // No test waits for these lines; they show up in the text of all() when another check fails.
    void onError(tagEnumStatusCode status) override { add("error " + Hex(status)); }
    // Appends one status per value after the count: context 101 with one good value gives "read
    // 101 00000000 1 00000000".
    void onReadComplete(void* c, tagEnumStatusCode s, std::vector<DataValue>& values) override {
        std::string text = note("read", c, s, values.size());
        for (const DataValue& v : values) text += " " + Hex(v.getStatusCode());
        add(text);
    }
    void onWriteComplete(void* c, tagEnumStatusCode s, std::vector<tagEnumStatusCode>& results) override {
        std::string text = note("write", c, s, results.size());
        for (tagEnumStatusCode r : results) text += " " + Hex(r);
        add(text);
    }
    // Ends in " Server" or " -", so one text comparison also covers the content of the results; a
    // completion without results ends in " -".
    void onBrowseComplete(void* c, tagEnumStatusCode s, const std::vector<BrowseResult>& results) override {
        add(note("browse", c, s, results.size()) + (HasServer(results) ? " Server" : " -"));
    }
    void onCallMethodsComplete(void* c, tagEnumStatusCode s, std::vector<CallMethodResult>& results) override {
        std::string text = note("call", c, s, results.size());
        for (const CallMethodResult& r : results) {
            const std::vector<Value> outputs = r.getOutputArguments();
            // The output is added when a method returned exactly one, in the six decimals of
            // std::to_string: 5.0 becomes "5.000000".
            text += " " + Hex(r.getStatusCode()) + (outputs.size() == 1 ? " " + std::to_string(outputs[0].getDouble()) : "");
        }
        add(text);
    }
    void onHistoryReadRawComplete(void* c, tagEnumStatusCode s, std::vector<HistoryReadDataResult>& results) override {
        std::string text = note("history", c, s, results.size());
        for (const HistoryReadDataResult& r : results) text += " " + Hex(r.getStatusCode());
        add(text);
    }

    // True as soon as one reference in one result has the browse name Server; empty results give
    // false.
    static bool HasServer(const std::vector<BrowseResult>& results) {
        for (const BrowseResult& r : results)
            for (unsigned int i = 0; i < r.getReferenceCount(); ++i)
                if (r.getReference(i)->getBrowseName()->getName() == "Server") return true;
        return false;
    }

private:
    // The context pointer is never followed, just printed as a decimal number, so the tests can
    // pass small integers as contexts.
    static std::string note(const char* what, void* context, tagEnumStatusCode status, size_t count) {
        return std::string(what) + " " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + Hex(status) +
               " " + std::to_string(count);
    }
    // The one place that writes m_lines. It locks for itself, so the callbacks build their text
    // first and call it without holding the mutex.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    // Guards m_lines, which callbacks extend while the test waits on m_changed.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// mkdtemp replaces the X characters in place, so it gets a writable copy with its own terminator.
// Failure gives an empty string, on which the callers stop.
std::string TempDir(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) == nullptr ? "" : std::string(buffer.data());
}

/* The library as an object-interface client application: its certificate
 * store trusts what is written into dir/trusted; started, and stopped and
 * unloaded at the end. */
class Client {
public:
    // Uses EXPECT throughout because ASSERT returns from the function, which gtest does not
    // support in a constructor. From here on the plain name Client means this class and hides the
    // Velquin::Client namespace, so FormsSession, which derives from Client::Session, has to stay
    // above it.
    explicit Client(const std::string& dir) : m_dir(dir) {
        EXPECT_EQ(loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
        EXPECT_TRUE(StackServer::MakeOwnCertificate(dir, "urn:ostrik:interop:velquin-session", "OstrikUA session"));
        for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
        m_app = Application::instance();
        // Stores, certificate and description are set before initialize(), and the client
        // callbacks are registered before start().
        PkiStoreConfiguration store;
        store.setCertificateTrustListLocation(dir + "/trusted");
        store.setRejectedCertificateLocation(dir + "/rejected");
        EXPECT_EQ(m_app->setPkiStoreConfiguration(&store), cGood);
        EXPECT_EQ(m_app->setInstanceCertificate(dir + "/own.der", dir + "/own_key.pem", ""), cGood);
        IApplicationDescription* description = m_app->getDescription();
        // The same URI was given to MakeOwnCertificate; OPC UA servers may compare the application
        // URI a client states with the one in its certificate.
        description->setApplicationUri("urn:ostrik:interop:velquin-session");
        description->setProductUri("urn:ostrik:interop:velquin-session:product");
        description->setApplicationType(static_cast<tagEnumApplicationType>(1));
        EXPECT_EQ(m_app->initialize(), cGood);
        EXPECT_EQ(globals_client_advise(), 0u);
        EXPECT_EQ(m_app->start(), cGood);
    }
    ~Client() {
        // The reverse of the constructor. The application pointer is let go before unloadPellux,
        // whose result 0 is checked, and sessions must be gone by then as well.
        EXPECT_EQ(m_app->stop(), cGood);
        EXPECT_EQ(m_app->uninitialize(), cGood);
        m_app = nullptr;
        EXPECT_EQ(unloadPellux(), 0u);
    }
    Application& app() { return *m_app; }

    // The server's certificate trusted; the policy id of its user name token on Basic256Sha256 SignAndEncrypt.
    std::string trust(const std::string& url, const std::string& name) {
        std::vector<EndpointDescription> endpoints;
        EXPECT_EQ(m_app->getEndpointsFromServer(url, {}, endpoints), cGood);
        std::string policyId;
        for (const EndpointDescription& e : endpoints) {
            const ByteString certificate = e.getServerCertificate();
            // Done before the security filter below, so an endpoint of any mode can supply the
            // certificate. They share one file name, so the last one written stays; the temporary
            // stream closes the file at the end of the statement.
            if (certificate.getSize() > 0)
                std::ofstream(m_dir + "/trusted/" + name + ".der", std::ios::binary)
                    .write(reinterpret_cast<const char*>(certificate.getDataPointer()), certificate.getSize());
            // Mode 3 is SignAndEncrypt. Other endpoints are passed over because a policy id
            // belongs to the endpoint that offers it.
            if (static_cast<unsigned int>(e.getMessageSecurityMode()) != 3 ||
                e.getSecurityPolicy() != kPolicy + "Basic256Sha256")
                continue;
            // Token type 1 is the user name token; the empty() test keeps the first match. With no
            // match the function returns an empty string, which RunAgainst treats as fatal.
            for (const UserTokenPolicy& p : e.getUserIdentityTokens())
                if (static_cast<unsigned int>(p.getTokenType()) == 1 && policyId.empty()) policyId = p.getPolicyId();
        }
        return policyId;
    }

private:
    std::string m_dir;
    ObjectPointer<Application> m_app;
};

// Adds the session to the application first and then configures it, but does not connect. The
// caller connects, and must remove the session again through Finish or removeSession.
ObjectPointer<FormsSession> MakeSession(Application& app, const std::string& url, unsigned int mode,
                                        const std::string& policy) {
    ObjectPointer<FormsSession> session(new FormsSession());
    EXPECT_EQ(app.addSession(session.get()), cGood);
    EXPECT_EQ(session->setUrl(url), cGood);
    EXPECT_EQ(session->setName("velquin forms"), cGood);
    EXPECT_EQ(session->setNetworkTimeout(15000), cGood);
    EXPECT_EQ(session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(mode), kPolicy + policy), cGood);
    EXPECT_EQ(session->setDefaultRequestTimeoutHint(10000), cGood);
    return session;
}

// Also used after a refused connect, so disconnect() is expected to answer Good on a session that
// never came up.
void Finish(Application& app, FormsSession& session) {
    EXPECT_EQ(session.disconnect(), cGood);
    EXPECT_EQ(app.removeSession(&session), cGood);
}

// Filled by position in the tests, and five members are strings, so a changed order would still
// compile and mix up the nodes.
struct Names {
    unsigned short ns;
    std::string int32, object, add, history, folder;
};

ReadValueId ValueOf(const NodeId& node) {
    ReadValueId item;
    item.setNodeId(node);
    item.setAttributeId(cValue);
    return item;
}

// Every service of the list in its forms; each async completion awaited before the next.
void RunForms(FormsSession& s, const Names& n, int round) {
    // Contexts are round * 100 + k: the Browse of round 2 has context 203 and its line starts with
    // "browse 203 ". The space at the end of the prefix keeps 20 from matching 203.
    const uintptr_t base = static_cast<uintptr_t>(round) * 100;
    auto context = [&](int k) { return reinterpret_cast<void*>(base + k); };
    auto prefix = [&](const char* what, int k) { return std::string(what) + " " + std::to_string(base + k) + " "; };
    // Shared by the long forms below, which fill in the string table and diagnostics; apart from
    // the table after the first Read, their content is not checked.
    ObjectPointer<StringTable> table;
    DiagnosticInfo info;
    std::vector<DiagnosticInfo> infos;

    // Read of the server's NamespaceArray.
    const std::vector<ReadValueId> reads{ValueOf(NodeId(0, 2255u))};
    std::vector<DataValue> values;
    EXPECT_EQ(s.read(cBoth, reads, 0, values), cGood);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].getStatusCode(), cGood);
    // The array holds the OPC UA namespace and the server's own, hence at least two entries.
    EXPECT_GE(values[0].getValue()->getStringArray().size(), 2u);
    EXPECT_EQ(s.read(0x3FF, cBoth, reads, 0, table, info, values, infos), cGood);
    // Still 1 after a second call into the same vector, so results are replaced and not appended.
    // The later size checks rely on this too.
    EXPECT_EQ(values.size(), 1u);
    EXPECT_NE(table.get(), nullptr);
    EXPECT_EQ(s.readAsync(context(1), cBoth, reads, 0, 11), cGood);
    EXPECT_EQ(s.waitFor(prefix("read", 1)), prefix("read", 1) + "00000000 1 00000000") << s.all();

    // Write of an Int32.
    WriteValue write;
    write.setNodeId(NodeId(n.ns, n.int32));
    write.setAttributeId(cValue);
    DataValue written;
    Value number;
    number.setInt32(4242);
    written.setValue(number);
    write.setValue(written);
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(s.write({write}, results), cGood);
    EXPECT_EQ(results, std::vector<tagEnumStatusCode>{cGood});
    EXPECT_EQ(s.write(12, {write}, table, info, results, infos), cGood);
    EXPECT_EQ(results, std::vector<tagEnumStatusCode>{cGood});
    EXPECT_EQ(s.writeAsync(context(2), {write}, 12), cGood);
    EXPECT_EQ(s.waitFor(prefix("write", 2)), prefix("write", 2) + "00000000 1 00000000") << s.all();
    // Read back after the asynchronous write has completed, so that the 4242 is checked in the
    // server and not just the write status.
    EXPECT_EQ(s.read(cBoth, {ValueOf(NodeId(n.ns, n.int32))}, 0, values), cGood);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].getValue()->getInt32(), 4242);

    // Browse of the Objects folder.
    BrowseDescription objects;
    objects.setNodeId(NodeId(0, 85u));
    objects.setIncludeSubtypes(true);
    // 63 is 1+2+4+8+16+32, the six result fields of a reference; the browse name (8) is among
    // them, and HasServer needs it.
    objects.setResultMask(63);
    std::vector<BrowseResult> browsed;
    EXPECT_EQ(s.browse(nullptr, {objects}, 0, browsed), cGood);
    EXPECT_TRUE(FormsSession::HasServer(browsed));
    EXPECT_EQ(s.browse(13, nullptr, {objects}, 0, table, info, browsed, infos), cGood);
    ASSERT_EQ(browsed.size(), 1u);
    EXPECT_TRUE(FormsSession::HasServer(browsed)) << Hex(browsed[0].getStatusCode()) << " "
                                                  << browsed[0].getReferenceCount();
    // The asynchronous form gets a default view here, where the two calls above pass a null
    // pointer.
    ViewDescription view;
    EXPECT_EQ(s.browseAsync(context(3), &view, {objects}, 0, 13), cGood);
    EXPECT_EQ(s.waitFor(prefix("browse", 3)), prefix("browse", 3) + "00000000 1 Server") << s.all();

    // TranslateBrowsePaths: the folder of the test's nodes from the Objects folder.
    std::vector<BrowsePathResult> translated;
    // For namespace index 2 and folder Demo the path reads "/2:Demo"; the slash stands for any
    // hierarchical reference, and each path pairs with the start node at the same position.
    const std::vector<std::string> paths{"/" + std::to_string(n.ns) + ":" + n.folder}, starts{"i=85"};
    EXPECT_EQ(s.translateBrowsePathToNodeIds(paths, starts, translated), cGood);
    ASSERT_EQ(translated.size(), 1u);
    EXPECT_EQ(translated[0].getStatusCode(), cGood);
    EXPECT_EQ(s.translateBrowsePathToNodeIds(14, paths, starts, table, info, translated, infos), cGood);
    ASSERT_EQ(translated.size(), 1u);
    EXPECT_EQ(translated[0].getStatusCode(), cGood);
    // The same path as records, twice: a hierarchical reference (i=33 or a subtype) to the folder.
    RelativePathElement element;
    EXPECT_EQ(element.setReferenceTypeId(NodeId(0, 33u)), cGood);
    element.setIncludeSubtypes(true);
    EXPECT_EQ(element.setTargetName(QualifiedName(n.folder, n.ns)), cGood);
    RelativePath relative;
    EXPECT_EQ(relative.addElement(element), cGood);
    BrowsePath path;
    EXPECT_EQ(path.setStartingNode(NodeId(0, 85u)), cGood);
    EXPECT_EQ(path.setRelativePath(relative), cGood);
    // Two equal paths must give two results, and the second is the one checked, so a client that
    // handled just the first path would fail.
    EXPECT_EQ(s.translateBrowsePathToNodeIds({path, path}, translated), cGood);
    ASSERT_EQ(translated.size(), 2u);
    EXPECT_EQ(translated[1].getStatusCode(), cGood);
    EXPECT_EQ(s.translateBrowsePathToNodeIds(14, {path}, table, info, translated, infos), cGood);
    ASSERT_EQ(translated.size(), 1u);
    EXPECT_EQ(translated[0].getStatusCode(), cGood);

    // Call of Add: 2 + 3.
    const NodeId object(n.ns, n.object), method(n.ns, n.add);
    std::vector<Value> inputs(2), outputs;
    inputs[0].setDouble(2.0);
    inputs[1].setDouble(3.0);
    std::vector<tagEnumStatusCode> inputResults;
    // Starts as a bad status, so the check for Good passes only if callMethod has written to it.
    tagEnumStatusCode callStatus = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
    EXPECT_EQ(s.callMethod(&object, &method, inputs, outputs, inputResults, &callStatus), cGood);
    EXPECT_EQ(callStatus, cGood);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].getDouble(), 5.0);
    DiagnosticInfo callInfo;
    EXPECT_EQ(s.callMethod(15, &object, &method, inputs, table, info, outputs, inputResults, infos, callInfo,
                           &callStatus),
              cGood);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].getDouble(), 5.0);
    CallMethodRequest call;
    call.setObjectId(object);
    call.setMethodId(method);
    for (const Value& input : inputs) EXPECT_EQ(call.addInputArgument(&input), cGood);
    std::vector<CallMethodResult> calls;
    EXPECT_EQ(s.callMethods({call}, calls), cGood);
    // The sizes are asserted before indexing, here and below, because an empty vector must end the
    // function and not be read.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].getOutputArguments().size(), 1u);
    EXPECT_EQ(calls[0].getOutputArguments()[0].getDouble(), 5.0);
    EXPECT_EQ(s.callMethodsAsync(context(4), {call}, 15), cGood);
    // For round 1 the full line is "call 104 00000000 1 00000000 5.000000": context, service
    // status, count, method status, sum.
    EXPECT_EQ(s.waitFor(prefix("call", 4)), prefix("call", 4) + "00000000 1 00000000 5.000000") << s.all();

    // RegisterNodes and UnregisterNodes.
    std::vector<NodeId> registered;
    EXPECT_EQ(s.registerNodes({NodeId(n.ns, n.int32)}, registered), cGood);
    ASSERT_EQ(registered.size(), 1u);
    // A server may return the same id or an alias of its choosing, so nothing but a non-null id is
    // required.
    EXPECT_FALSE(registered[0].isNull());
    EXPECT_EQ(s.registerNodes(16, {NodeId(n.ns, n.int32)}, table, info, registered), cGood);
    EXPECT_EQ(registered.size(), 1u);
    // Hands back the ids from the second registration, which replaced those of the first.
    EXPECT_EQ(s.unregisterNodes(registered), cGood);

    // Raw history of the historized variable, at most ten values backwards from now.
    ReadRawDetails details;
    // The time and the node id further down are named variables because the setters take their
    // addresses.
    DateTime now = DateTime::getUtcNow();
    EXPECT_EQ(details.setStartTime(&now), cGood);
    details.setMaxNumberOfValuesPerNode(10);
    HistoryReadValueId historized;
    const NodeId historyNode(n.ns, n.history);
    EXPECT_EQ(historized.setNodeId(&historyNode), cGood);
    std::vector<HistoryReadDataResult> history;
    EXPECT_EQ(s.historyReadRaw(cBoth, false, {historized}, &details, history), cGood);
    ASSERT_EQ(history.size(), 1u);
    // The top bit marks a bad status. Testing it alone lets good codes with extra information and
    // uncertain ones pass.
    EXPECT_FALSE(history[0].getStatusCode() & 0x80000000u) << Hex(history[0].getStatusCode());
    EXPECT_EQ(s.historyReadRaw(17, cBoth, false, {historized}, &details, table, info, history, infos), cGood);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].getStatusCode() & 0x80000000u) << Hex(history[0].getStatusCode());
    EXPECT_EQ(s.historyReadRawAsync(context(5), cBoth, false, {historized}, &details, 17), cGood);
    const std::string done = s.waitFor(prefix("history", 5));
    // Compares the prefix plus ten characters, "00000000 1", which are the service status and the
    // count. The per-node status after that is left out because it need not be zero.
    EXPECT_EQ(done.substr(0, prefix("history", 5).size() + 10), prefix("history", 5) + "00000000 1") << s.all();
}

/* A session over None; the server frozen with a Browse open, then killed:
 * down, and the Browse completes as disconnected. */
void LoseServer(Application& app, const std::string& url, pid_t pid) {
    // A session of its own, so its record starts empty and the context 9 cannot meet a line from
    // RunForms.
    ObjectPointer<FormsSession> session = MakeSession(app, url, 1, "None");
    FormsSession& s = *session;
    ASSERT_EQ(s.connect(), cGood);
    EXPECT_EQ(s.waitFor("state up"), "state up");
    // The process is frozen before the Browse is sent, so it cannot answer and the request is sure
    // to be open when the kill comes.
    ASSERT_TRUE(Interop::StopProcess(pid));
    BrowseDescription objects;
    objects.setNodeId(NodeId(0, 85u));
    ViewDescription view;
    EXPECT_EQ(s.browseAsync(reinterpret_cast<void*>(9), &view, {objects}, 0, 99), cGood);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(s.waitFor("state down"), "state down") << s.all();
    // Called although the connection is already lost. The Browse completion is looked for
    // afterwards, and since lines are kept it may have come before or during this call.
    EXPECT_EQ(s.disconnect(), cGood);
    EXPECT_EQ(s.waitFor("browse 9 "), "browse 9 " + Hex(OpcUa_BadDisconnect) + " 0 -") << s.all();
    EXPECT_EQ(app.removeSession(session.get()), cGood);
}

struct Pair {
    unsigned int mode;
    const char* policy;
};
const Pair kPairs[] = {{1, "None"}, {3, "Basic256Sha256"}};

void RunAgainst(Client& client, const std::string& url, const std::string& name, const Names& names) {
    // Has to precede the sessions: it puts the server's certificate where the store looks for
    // trusted ones, and the policy id is needed for the user name token below.
    const std::string policyId = client.trust(url, name);
    ASSERT_FALSE(policyId.empty());
    // Gives each pair its own range of contexts, 101 to 105 and then 201 to 205.
    int round = 1;
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.policy);
        ObjectPointer<FormsSession> s = MakeSession(client.app(), url, pair.mode, pair.policy);
        ASSERT_EQ(s->connect(), cGood);
        EXPECT_EQ(s->waitFor("state up"), "state up");
        EXPECT_TRUE(s->isConnected());
        EXPECT_FALSE(s->getSessionId()->isNull());
        RunForms(*s, names, round++);
        Finish(client.app(), *s);
    }
    // A user name under SignAndEncrypt: the right password connects, a wrong one does not.
    for (const char* password : {"password1", "password2"}) {
        SCOPED_TRACE(password);
        ObjectPointer<FormsSession> s = MakeSession(client.app(), url, 3, "Basic256Sha256");
        UserNameIdentityToken user;
        user.setUserName("user1");
        EXPECT_EQ(user.setPassword(ByteString(std::string(password))), cGood);
        // The server finds the matching token policy by this id, so it must be the one its
        // endpoint announced.
        user.setPolicyId(policyId);
        user.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
        UserIdentityToken token;
        ASSERT_EQ(token.setUserNameIdentityToken(&user), cGood);
        EXPECT_EQ(s->setUserIdentityToken(&token), cGood);
        EXPECT_EQ(s->setUserSecurityPolicy(kPolicy + "Basic256Sha256"), cGood);
        const tagEnumStatusCode status = s->connect();
        if (std::string(password) == "password1") {
            EXPECT_EQ(status, cGood);
            // A Read shows that the session activated with this user really works, beyond the
            // status of connect().
            std::vector<DataValue> values;
            EXPECT_EQ(s->read(cBoth, {ValueOf(NodeId(0, 2255u))}, 0, values), cGood);
            EXPECT_EQ(values.size(), 1u);
        } else {
            // Any bad code is accepted, as servers may refuse a login with different ones.
            EXPECT_TRUE(status & 0x80000000u) << Hex(status);
        }
        Finish(client.app(), *s);
    }
}

}  // namespace

TEST(VelquinSessionInterop, NodeOpcuaServesEveryFormAndItsLossCompletesOpenRequests) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-velquin-session-node");
    ASSERT_FALSE(dir.empty());
    {
        // The inner block destroys the client first and then the server, in reverse order of
        // declaration, so neither is alive when the folder is removed.
        NodePeer::NodeServer::Options options;
        options.users = true;
        options.testNamespace = true;
        NodePeer::NodeServer server(dir + "/peer", options);
        ASSERT_GT(server.port(), 0) << server.firstLine();
        const Names names{static_cast<unsigned short>(server.testNamespace()), "Test.Int32", "Test", "Test.Add",
                          "Test.History", "Test"};
        Client client(dir);
        RunAgainst(client, server.url(), "node_server", names);
        // Must stay the last use of the server, since its process is killed here.
        LoseServer(client.app(), server.url(), server.pid());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(VelquinSessionInterop, TheExampleServerServesEveryForm) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    // Missing() returns the reason as text, and an empty string when the server can be run.
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string dir = TempDir("ostrik-velquin-session-core");
    ASSERT_FALSE(dir.empty());
    {
        CoreServerProcess server({"--accept-all", "--users", "user1:password1"});
        ASSERT_TRUE(server.started());
        // Demo serves both as the object that owns the method and as the folder for the browse
        // paths, and Demo.Double is the variable whose history is read.
        const Names names{static_cast<unsigned short>(server.demoNamespace()), "Demo.Int32", "Demo", "Demo.Add",
                          "Demo.Double", "Demo"};
        Client client(dir);
        RunAgainst(client, server.url(), "core_server", names);
        LoseServer(client.app(), server.url(), server.pid());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace velquin_session_interop_test
