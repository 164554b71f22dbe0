// The client of the object interface (Velquin::Client), driven from a fixed
// command line:
//
//   object_client --url URL [--policy None|Basic128Rsa15|Basic256|Basic256Sha256]
//                 [--mode None|Sign|SignAndEncrypt] [--user U --password W]
//                 [--pki DIR] [--subscribe-seconds S] [--node ID] [--missing-node ID]
//                 [--no-refresh] [--network-timeout MS]
//
// (--help lists them with what they do). Without --policy it connects under
// None; a secured policy without --mode means SignAndEncrypt.
//
// It connects one session, creates one subscription (100 ms) with an item on
// a value (--node, default the server's CurrentTime i=2258) and an event item
// on the Server object (i=2253: EventId, EventType, Severity, Message), and
// with --missing-node one more item on a node the server lacks; watches for S
// seconds (default 3), asking for a condition refresh after the first second
// (not with --no-refresh, for servers without conditions); then deletes the
// subscription and disconnects. A lost connection is tried again every
// second, and the subscription comes back with the session. It prints one
// JSON line per step ("connect", "subscribe", "refresh", "watch", "unsubscribe",
// "disconnect") with the step's status ("0x%08X", and by name in
// "statusName") and what it found, and one line per thing that arrives:
// "datachange", "event", "itemerror", "subscriptionstate" (each as the
// library calls the subscription's or item's virtual operation). A failed step
// also gets a line on standard error with the status by name and, where one
// helps, a hint. Exit 0 when every step is Good, 1 otherwise, 2 for a usage
// error.
//
// Its certificate and key are DIR/own/cert.der and DIR/own/key.der (DER),
// made when missing; server certificates are trusted from DIR/trusted only
// (the object interface has no trust-all: put the server's certificate
// there), refused ones land in DIR/rejected; without --pki the folder
// /tmp/ostrik_object_client_<uid> is used and kept. With --user the user
// name token's policy id and security policy come from the server's
// endpoints; a password is encrypted with the server's certificate when the
// server asks, which must then be trusted.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ostrikua/velquin/velquin.h>

#include "example_cli.h"
#include "example_identity.h"

namespace {

using example_cli::Hex;
using example_cli::ModeNumber;
using example_cli::Quoted;
using namespace Velquin;

const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
const tagEnumAttributeId kValue = static_cast<tagEnumAttributeId>(13);
const tagEnumAttributeId kEventNotifier = static_cast<tagEnumAttributeId>(12);
const tagEnumMonitoringMode kReporting = static_cast<tagEnumMonitoringMode>(2);
// The event fields asked for, in the order of the select clauses.
const char* const kEventFields[] = {"EventId", "EventType", "Severity", "Message"};

struct Options : example_cli::ClientOptions {
    Options() { subscribeSeconds = 3; }
    std::string node = "i=2258", missingNode;
    bool refresh = true;
};

const char* const kUsage =
    "object_client --url URL [--policy P] [--mode M] [--user U --password W] [--pki DIR]\n"
    "                     [--subscribe-seconds S] [--node ID] [--missing-node ID] [--no-refresh]\n"
    "                     [--network-timeout MS] [--quiet]";
const char* const kWhat =
    "OstrikUA's object-interface client: connects, subscribes to a value and to the Server object's events,\n"
    "prints what arrives, refreshes the conditions, unsubscribes and disconnects, one JSON line per step;\n"
    "exit 0 when every step is Good.";
const example_cli::Option kOptions[] = {
    {"--url URL", "the server's endpoint, opc.tcp://host:port (needed)"},
    {"--policy P", "security policy: None (default), Basic128Rsa15, Basic256 or Basic256Sha256"},
    {"--mode M", "None (the default with policy None), Sign or SignAndEncrypt (the default otherwise)"},
    {"--user U", "user name, with --password (without both: anonymous)"},
    {"--password W", "the user's password; encrypted with the server's certificate when the server asks"},
    {"--pki DIR", "own certificate in DIR/own (made when missing), trusted servers in DIR/trusted, refused "
                  "ones land in DIR/rejected (default: /tmp/ostrik_object_client_<uid>, kept)"},
    {"--subscribe-seconds S", "watch for S seconds (0.5 to 86400, default 3)"},
    {"--node ID", "the value watched, as ns=N;i=.. or ns=N;s=.. (default i=2258, the server's CurrentTime)"},
    {"--missing-node ID", "also an item on this node, which the server should refuse"},
    {"--no-refresh", "leave out the condition refresh (for servers without conditions)"},
    {"--network-timeout MS", "bound of every network wait (1 to 3600000, default 15000)"},
    example_cli::kQuietOption,
    {"--help, -h", "print this and exit"},
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "object_client: %s\n", why.c_str());
    example_cli::PrintHelp(stderr, kUsage, kWhat, kOptions);
    return 2;
}

// Lines come from the main thread and from the library's threads: one at a time, each whole.
std::mutex g_print;
std::string g_pki;

void Print(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_print);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintStep(const std::string& step, unsigned int status, const std::string& fields = "") {
    Print("{\"step\":" + Quoted(step) + ",\"status\":" + Quoted(Hex(status)) +
          ",\"statusName\":" + Quoted(example_cli::StatusName(status)) + fields + "}");
    if ((status & 0x80000000u) == 0) return;
    const std::string hint = example_cli::StatusHint(status, g_pki, false);
    std::fprintf(stderr, "object_client: %s failed: %s%s%s\n", step.c_str(), example_cli::StatusText(status).c_str(),
                 hint.empty() ? "" : "\n  hint: ", hint.c_str());
}

/* A value as JSON: numbers and booleans as they stand (a float that is not
 * finite as null), texts, times, node ids and localized texts quoted, a byte
 * string as its hex digits, anything else the quoted text form of the value. */
std::string Json(const IValue* value) {
    if (value == nullptr) return "null";
    const unsigned int type = static_cast<unsigned int>(value->getDataType());
    if (type == 0) return "null";  // Null
    if (value->getArrayType() != 0) return Quoted(value->toString());  // not a scalar
    switch (type) {
    case 1:  // Boolean
        return value->getBoolean() ? "true" : "false";
    case 2:  // SByte
        return std::to_string(value->getInt8());
    case 3:  // Byte
        return std::to_string(value->getUInt8());
    case 4:  // Int16
        return std::to_string(value->getInt16());
    case 5:  // UInt16
        return std::to_string(value->getUInt16());
    case 6:  // Int32
        return std::to_string(value->getInt32());
    case 7:  // UInt32
        return std::to_string(value->getUInt32());
    case 8:  // Int64
        return std::to_string(value->getInt64());
    case 9:  // UInt64
        return std::to_string(value->getUInt64());
    case 10:  // Float
        return example_cli::JsonNumber(value->getFloat());
    case 11:  // Double
        return example_cli::JsonNumber(value->getDouble());
    case 12:  // String
        return Quoted(value->getString());
    case 13:   // DateTime
    case 294:  // UtcTime
        return Quoted(value->getDateTime().toString());
    case 15: {  // ByteString
        const ByteString bytes = value->getByteString();
        std::string hex;
        char digits[3];
        for (unsigned int i = 0; i < bytes.getSize(); ++i) {
            std::snprintf(digits, sizeof(digits), "%02x", bytes.getDataPointer()[i]);
            hex += digits;
        }
        return Quoted(hex);
    }
    case 17:  // NodeId
        return Quoted(value->getNodeId().toString());
    case 19:  // StatusCode
        return Quoted(Hex(static_cast<unsigned int>(value->getStatusCode())));
    case 21:  // LocalizedText
        return Quoted(value->getLocalizedText().getText());
    default:
        return Quoted(value->toString());
    }
}

bool IsBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

// An item that says which one it is when the library reports its errors and state.
class NamedItem : public Client::MonitoredItem {
public:
    explicit NamedItem(const std::string& name) : m_name(name) {}
    const std::string& name() const { return m_name; }
    void onError(tagEnumStatusCode status) override {
        Print("{\"step\":\"itemerror\",\"item\":" + Quoted(m_name) + ",\"status\":" +
              Quoted(Hex(static_cast<unsigned int>(status))) + "}");
    }

private:
    std::string m_name;
};

/* Prints what arrives and counts it. Once closed (the subscription is being
 * deleted) a late delivery prints nothing, so every line comes before the
 * "unsubscribe" step's. */
class Printer : public Client::Subscription {
public:
    void onDataChange(const std::vector<Client::MonitoredItem*>& items, const std::vector<DataValue>& values) override {
        for (size_t i = 0; i < values.size() && i < items.size(); ++i) {
            // Checked, printed and counted under one hold: once close() returns, no line is half done.
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_closed) return;
            const DataValue& value = values[i];
            const IDateTime* source = value.getSourceTimestamp();
            Print("{\"step\":\"datachange\",\"node\":" + Quoted(items[i]->getNodeId()->toString()) +
                  ",\"value\":" + Json(value.getValue()) + ",\"status\":" +
                  Quoted(Hex(static_cast<unsigned int>(value.getStatusCode()))) +
                  ",\"sourceTime\":" + Quoted(source != nullptr ? source->toString() : "") + "}");
            ++m_changes;
        }
    }
    void onEventsReceived(const std::vector<Client::MonitoredItem*>& items,
                          const std::vector<EventFieldList>& events) override {
        for (size_t i = 0; i < events.size() && i < items.size(); ++i) {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_closed) return;
            const std::vector<Value> fields = events[i].getEventFields();
            std::string line = "{\"step\":\"event\"";
            for (size_t f = 0; f < sizeof(kEventFields) / sizeof(kEventFields[0]); ++f)
                line += ",\"" + std::string(kEventFields[f]) + "\":" + (f < fields.size() ? Json(&fields[f]) : "null");
            Print(line + "}");
            ++m_events;
        }
    }
    void onError(tagEnumStatusCode status) override {
        Print("{\"step\":\"subscriptionerror\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(status))) + "}");
    }
    void onStatusChange(bool connected) override {
        if (closed()) return;
        Print(std::string("{\"step\":\"subscriptionstate\",\"connected\":") + (connected ? "true" : "false") + "}");
    }
    void close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
    }
    unsigned long long changes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_changes;
    }
    unsigned long long events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }

private:
    bool closed() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_closed;
    }
    std::mutex m_lock;
    bool m_closed = false;
    unsigned long long m_changes = 0, m_events = 0;
};

/* The user identity: anonymous, or the user name with the policy id and
 * security policy that the server's endpoint of this policy and mode (else
 * any endpoint) gives its user name token. */
tagEnumStatusCode SetUser(Application& app, Client::Session& session, const Options& options,
                          const std::string& policyUri, unsigned int mode) {
    if (!options.hasUser) return static_cast<tagEnumStatusCode>(0);
    std::vector<EndpointDescription> endpoints;
    tagEnumStatusCode status = app.getEndpointsFromServer(options.url, {}, endpoints);
    if (IsBad(status)) return status;
    std::string policyId, securityPolicy;
    for (int pass = 0; pass < 2 && policyId.empty(); ++pass) {
        for (const EndpointDescription& e : endpoints) {
            if (pass == 0 && (e.getSecurityPolicy() != policyUri ||
                              static_cast<unsigned int>(e.getMessageSecurityMode()) != mode))
                continue;
            for (const UserTokenPolicy& p : e.getUserIdentityTokens()) {
                if (static_cast<unsigned int>(p.getTokenType()) != 1 || !policyId.empty()) continue;
                policyId = p.getPolicyId();
                securityPolicy = p.getSecurityPolicyUri();
                if (securityPolicy.empty()) securityPolicy = e.getSecurityPolicy();
            }
        }
    }
    if (policyId.empty()) return static_cast<tagEnumStatusCode>(0x80200000u);  // BadIdentityTokenInvalid
    UserNameIdentityToken user;
    user.setUserName(options.user);
    status = user.setPassword(ByteString(options.password));
    if (IsBad(status)) return status;
    user.setPolicyId(policyId);
    if (securityPolicy != kPolicyPrefix + "None")
        user.setEncryptionAlgorithm(securityPolicy == kPolicyPrefix + "Basic128Rsa15"
                                        ? "http://www.w3.org/2001/04/xmlenc#rsa-1_5"
                                        : "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    UserIdentityToken token;
    status = token.setUserNameIdentityToken(&user);
    if (!IsBad(status)) status = session.setUserIdentityToken(&token);
    if (!IsBad(status)) status = session.setUserSecurityPolicy(securityPolicy);
    return status;
}

// An event item on the Server object selecting kEventFields of BaseEventType.
tagEnumStatusCode SetEventFilter(Client::MonitoredItem& item) {
    EventFilter filter;
    for (const char* field : kEventFields) {
        SimpleAttributeOperand clause;
        tagEnumStatusCode status = clause.setTypeDefinitionId(NodeId(0, 2041u));
        if (!IsBad(status)) status = clause.addBrowsePath(QualifiedName(field, 0));
        clause.setAttributeId(kValue);
        if (!IsBad(status)) status = filter.addSelectClause(clause);
        if (IsBad(status)) return status;
    }
    return item.setEventFilter(filter);
}

tagEnumStatusCode SetUpItem(Client::MonitoredItem& item, const std::string& node, tagEnumAttributeId attribute) {
    NodeId id;
    tagEnumStatusCode status = NodeId::parse(node, &id);
    if (!IsBad(status)) status = item.setNodeId(id);
    if (!IsBad(status)) status = item.setAttributeId(attribute);
    if (!IsBad(status)) status = item.setSamplingInterval(attribute == kValue ? 100.0 : 0.0);
    if (!IsBad(status)) status = item.setQueueSize(attribute == kValue ? 10 : 100);
    if (!IsBad(status)) status = item.setMonitoringMode(kReporting);
    return status;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

/* The subscription's whole life: created with its items, watched, refreshed,
 * deleted. Every step prints its line; false when one was not Good. */
bool Subscribe(Client::Session& session, const Options& options) {
    bool good = true;
    ObjectPointer<Printer> subscription(new Printer());
    std::vector<ObjectPointer<NamedItem>> named = {new NamedItem("value"), new NamedItem("events")};
    if (!options.missingNode.empty()) named.push_back(new NamedItem("missing"));
    std::vector<ObjectPointer<Client::MonitoredItem>> items(named.begin(), named.end());
    tagEnumStatusCode status = subscription->setPublishingInterval(100);
    if (!IsBad(status)) status = subscription->setLifeTimeCount(300);
    if (!IsBad(status)) status = subscription->setMaxKeepAliveCount(10);
    if (!IsBad(status)) status = subscription->setPublishingEnabled(true);
    if (!IsBad(status)) status = SetUpItem(*items[0], options.node, kValue);
    if (!IsBad(status)) status = SetUpItem(*items[1], "i=2253", kEventNotifier);
    if (!IsBad(status)) status = SetEventFilter(*items[1]);
    if (!IsBad(status) && items.size() > 2) status = SetUpItem(*items[2], options.missingNode, kValue);
    if (!IsBad(status)) status = subscription->addMonitoredItems(items);
    const bool added = !IsBad(status) && !IsBad(status = session.addSubscription(subscription));
    if (added) status = subscription->connect(false);
    std::vector<tagEnumStatusCode> results;
    if (!IsBad(status)) status = subscription->connectMonitoredItems(items, &results);
    std::string fields = ",\"subscriptionId\":" + std::to_string(subscription->getId()) +
                         ",\"revisedPublishingInterval\":" + std::to_string(subscription->getRevisedPublishingInterval());
    for (size_t i = 0; i < named.size(); ++i)
        fields += ",\"" + named[i]->name() + "\":" +
                  Quoted(Hex(i < results.size() ? static_cast<unsigned int>(results[i]) : 0x80020000u));
    // The item on a missing node is expected to fail alone.
    for (size_t i = 0; i < results.size() && i < 2 && !IsBad(status); ++i)
        if (IsBad(results[i])) status = results[i];
    PrintStep("subscribe", static_cast<unsigned int>(status), fields);
    good = !IsBad(status);

    if (good) {
        const double first = options.subscribeSeconds < 1 ? options.subscribeSeconds : 1;
        Sleep(first);
        if (options.refresh) {
            status = subscription->conditionRefresh();
            PrintStep("refresh", static_cast<unsigned int>(status));
            good = !IsBad(status);
        }
        Sleep(options.subscribeSeconds - first);
        // Closed first, so the counts printed are those of every line printed.
        subscription->close();
        status = subscription->getMonitoredItems().size() == items.size()
                     ? static_cast<tagEnumStatusCode>(0)
                     : static_cast<tagEnumStatusCode>(0x80AF0000u);  // BadInvalidState
        if (!IsBad(status) && subscription->changes() == 0)
            status = static_cast<tagEnumStatusCode>(0x809B0000u);  // BadNoData
        PrintStep("watch", static_cast<unsigned int>(status),
                  ",\"changes\":" + std::to_string(subscription->changes()) +
                      ",\"events\":" + std::to_string(subscription->events()));
        good = good && !IsBad(status);
    }
    // The subscription leaves the server whatever happened above.
    subscription->close();
    status = added ? subscription->disconnect() : static_cast<tagEnumStatusCode>(0);
    if (added) {
        const tagEnumStatusCode removed = session.removeSubscription(subscription);
        if (!IsBad(status)) status = removed;
    }
    PrintStep("unsubscribe", static_cast<unsigned int>(status));
    return good && !IsBad(status);
}

int Run(const Options& options) {
    const unsigned int mode = ModeNumber(options.mode);
    const std::string policyUri = kPolicyPrefix + options.policy;
    const std::string uri = example_identity::ApplicationUri("object_client");
    std::string pki, why;
    example_identity::Bytes certificate, key;
    if (!example_identity::PrepareClientPki("object_client", options.pki, uri, &pki, &certificate, &key, &why)) {
        std::fprintf(stderr, "object_client: %s\n", why.c_str());
        return 1;
    }
    g_pki = pki;
    const std::string certFile = pki + "/own/cert.der", keyFile = pki + "/own/key.der";

    ObjectPointer<Application> app = Application::instance();
    PkiStoreConfiguration store;
    store.setCertificateTrustListLocation(pki + "/trusted");
    store.setRejectedCertificateLocation(pki + "/rejected");
    tagEnumStatusCode status = app->setPkiStoreConfiguration(&store);
    if (!IsBad(status)) status = app->setInstanceCertificate(certFile, keyFile, "");
    IApplicationDescription* description = app->getDescription();
    description->setApplicationUri(uri);
    description->setProductUri("urn:ostrik");
    description->setApplicationType(static_cast<tagEnumApplicationType>(1));  // Client
    if (!IsBad(status)) status = app->initialize();
    if (!IsBad(status)) status = app->start();
    if (IsBad(status)) {
        std::fprintf(stderr, "object_client: the client application could not start: %s\n",
                     example_cli::StatusText(static_cast<unsigned int>(status)).c_str());
        app->uninitialize();
        return 1;
    }

    bool good = true;
    ObjectPointer<Client::Session> session = Client::Session::create();
    status = app->addSession(session);
    if (!IsBad(status)) status = session->setUrl(options.url);
    if (!IsBad(status)) status = session->setName("object_client");
    if (!IsBad(status)) status = session->setNetworkTimeout(options.networkTimeoutMs);
    // A lost connection is tried again every second; the subscription comes back with it.
    if (!IsBad(status)) status = session->setAutoReconnectInterval(1000);
    if (!IsBad(status))
        status = session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(mode), policyUri);
    if (!IsBad(status)) status = SetUser(*app, *session, options, policyUri, mode);
    if (!IsBad(status)) status = session->connect();
    const std::string user = options.hasUser ? options.user : "anonymous";
    PrintStep("connect", static_cast<unsigned int>(status),
              ",\"policy\":" + Quoted(options.policy) + ",\"mode\":" + Quoted(options.mode) + ",\"user\":" + Quoted(user));
    const bool connected = !IsBad(status);
    good = status == static_cast<tagEnumStatusCode>(0);
    if (connected) good = Subscribe(*session, options) && good;
    status = session->disconnect();
    // A session that never connected has nothing to close.
    if (!connected && status == static_cast<tagEnumStatusCode>(0x80AF0000u))  // BadInvalidState
        status = static_cast<tagEnumStatusCode>(0);
    PrintStep("disconnect", static_cast<unsigned int>(status));
    good = good && !IsBad(status);
    (void)app->removeSession(session);
    session = nullptr;
    (void)app->stop();
    (void)app->uninitialize();
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string why;
        if (example_cli::IsHelp(arg)) {
            example_cli::PrintHelp(stdout, kUsage, kWhat, kOptions);
            return 0;
        } else if (arg == "--no-refresh") {
            options.refresh = false;
        } else if ((arg == "--node" || arg == "--missing-node") && i + 1 < argc) {
            (arg == "--node" ? options.node : options.missingNode) = argv[++i];
        } else {
            const int taken = example_cli::TakeClientOption(argc, argv, i, 0.5, options, &why);
            if (taken < 0) return Usage(why);
            if (taken == 0) return Usage(arg == "--node" || arg == "--missing-node" ? arg + " needs a value"
                                                                                     : "unknown option " + arg);
        }
    }
    const std::string unusable = example_cli::CheckClientOptions(options);
    if (!unusable.empty()) return Usage(unusable);
    NodeId probe;
    if (IsBad(NodeId::parse(options.node, &probe))) return Usage("--node wants a node id such as ns=2;s=Demo.Double");
    if (!options.missingNode.empty() && IsBad(NodeId::parse(options.missingNode, &probe)))
        return Usage("--missing-node wants a node id");
    signal(SIGPIPE, SIG_IGN);
    if (loadPellux(nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "object_client: the library could not start\n");
        return 1;
    }
    if (!options.quiet) {
        // The library's records of Warning and above on standard error (example_cli::kQuietOption).
        ObjectPointer<Trace> trace = Trace::instance();
        if (trace) {
            trace->enableTraceLevel(TraceGroup::All, TraceLevel::WarningAndHigher);
            trace->enableStdErrLogging();
        }
    }
    const int result = Run(options);
    unloadPellux();
    return result;
}
