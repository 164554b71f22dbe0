// The client of the SDK's core, driven from a fixed command line:
//
//   core_client --url URL [--policy None|Basic128Rsa15|Basic256|Basic256Sha256]
//               [--mode None|Sign|SignAndEncrypt] [--user U --password W]
//               [--pki DIR] [--accept-all] [--subscribe-seconds S]
//               [--network-timeout MS]
//
// (--help lists them with what they do). Without --policy it connects under
// None; a secured policy without --mode means SignAndEncrypt.
//
// It connects one client session, reads the server's state and namespace
// table, browses the Objects folder to its end five references at a time,
// with --subscribe-seconds watches the server's current time through one
// subscription with one item for S seconds (one "datachange" line per value
// delivered, then the step's line with their count in "changes"),
// and disconnects, printing one JSON line per step with the step's name and
// status ("0x%08X", and by name in "statusName") and what the step found; a
// failed step also gets a line on standard error with the status by name
// and, where one helps, a hint. A failed step still leads to the
// disconnect. Exit 0 when every step is Good, 1 otherwise, 2 for a usage
// error.
//
// Its certificate and key are DIR/own/cert.der and DIR/own/key.der (DER),
// made when missing; server certificates are trusted from DIR/trusted,
// refused ones land in DIR/rejected; without --pki the folder
// /tmp/ostrik_core_client_<uid> is used and kept; --accept-all trusts every
// server certificate. With --user the user name token's policy id and
// security policy come from the server's GetEndpoints: a server that wants
// the password encrypted (as examples/core_server does, also on a None
// channel) gets it encrypted with its certificate, which must then be
// trusted like the certificate of a secured channel (a password is never
// handed to a key this client does not trust).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "capi/QxInit.h"
#include "example_cli.h"
#include "example_core.h"
#include "example_identity.h"
#include "core/application/qxapplication.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_memory.h"

namespace {

using example_identity::Bytes;
using example_identity::ReadFile;
using example_identity::WriteFile;

const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
// The longest browse this client follows: a server that never ends its continuation points is cut off.
const unsigned int kMaxBrowseRounds = 100000;

// The shared options (networkTimeoutMs bounds every network wait, the endpoint probe's included).
struct Options : example_cli::ClientOptions {
    bool acceptAll = false;
};

const char* const kUsage =
    "core_client --url URL [--policy P] [--mode M] [--user U --password W] [--pki DIR] [--accept-all]\n"
    "                   [--subscribe-seconds S] [--network-timeout MS] [--quiet]";
const char* const kWhat =
    "OstrikUA's example client: connects, reads the server's state and namespace table, browses the\n"
    "Objects folder and disconnects, one JSON line per step; exit 0 when every step is Good.";
const example_cli::Option kOptions[] = {
    {"--url URL", "the server's endpoint, opc.tcp://host:port (needed)"},
    {"--policy P", "security policy: None (default), Basic128Rsa15, Basic256 or Basic256Sha256"},
    {"--mode M", "None (the default with policy None), Sign or SignAndEncrypt (the default otherwise)"},
    {"--user U", "user name, with --password (without both: anonymous)"},
    {"--password W", "the user's password; encrypted with the server's certificate when the server asks"},
    {"--pki DIR", "own certificate in DIR/own (made when missing), trusted servers in DIR/trusted, refused "
                  "ones land in DIR/rejected (default: /tmp/ostrik_core_client_<uid>, kept)"},
    {"--accept-all", "trust every server certificate (for trying servers only)"},
    {"--subscribe-seconds S", "watch the server's CurrentTime for S seconds, one \"datachange\" line per value"},
    {"--network-timeout MS", "bound of every network wait, the endpoint probe included (1 to 3600000, default 15000)"},
    example_cli::kQuietOption,
    {"--help, -h", "print this and exit"},
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "core_client: %s\n", why.c_str());
    example_cli::PrintHelp(stderr, kUsage, kWhat, kOptions);
    return 2;
}

using example_cli::Hex;
using example_cli::ModeNumber;
using example_cli::Quoted;
using example_core::ValueJson;

// The client's PKI folder, for the hints.
std::string g_pki;

/* One step's line: its name, its status, then the fields given (already
 * JSON); a bad step also tells standard error its status by name, with a
 * hint where one helps. */
void PrintStep(const std::string& step, unsigned int status, const std::string& fields = "") {
    std::printf("{\"step\":%s,\"status\":%s,\"statusName\":%s%s}\n", Quoted(step).c_str(),
                Quoted(Hex(status)).c_str(), Quoted(example_cli::StatusName(status)).c_str(), fields.c_str());
    std::fflush(stdout);
    if ((status & 0x80000000u) == 0) return;
    const std::string hint = example_cli::StatusHint(status, g_pki);
    std::fprintf(stderr, "core_client: %s failed: %s%s%s\n", step.c_str(), example_cli::StatusText(status).c_str(),
                 hint.empty() ? "" : "\n  hint: ", hint.c_str());
}

std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

/* The token policy of the type (anonymous or user name) the server offers:
 * the id and the security policy URI (empty: the endpoint's own), taken from
 * the endpoint of the chosen policy and mode, else from any endpoint. Asked
 * over an unsecured channel of its own. A channel that did not open is the
 * run's answer: the session would only try the same connection again and
 * record the same failure a second time. */
tagEnumStatusCode TokenPolicy(const std::string& url, const std::string& policyUri, unsigned int mode,
                              OpcUa_UserTokenType type, unsigned int networkTimeoutMs, std::string* policyId,
                              std::string* securityPolicy) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    KwCmnPointer<QxClientSession> probe(new QxClientSession());
    probe->setUrl_API(url.c_str());
    // The probe waits no longer than the session: a silent server must not hold the run for the library's default.
    probe->setNetworkTimeout_API(networkTimeoutMs);
    tagEnumStatusCode status = stack->clientOpenSecureChannel(probe.get());
    /* A server that took the connection but never answered (its ACK or the
     * open) is the run's answer: the session's connect would wait the whole
     * network timeout a second time for the same silence. A connection
     * nothing took ends the blocking open with BadDisconnect; the session's
     * connect, as every client of the library, answers it with
     * BadCommunicationError, which the run reports in its place. */
    if (status == QxStatus(OpcUa_BadDisconnect)) return QxStatus(OpcUa_BadCommunicationError);
    if (QxStatusIsBad(status)) return status;
    OpcUa_String endpointUrl, none;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_Initialize(&none);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    status = stack->clientGetEndpoints(probe.get(), &endpointUrl, 0, &none, 0, &none, &count, &endpoints);
    bool found = false;
    for (int pass = 0; pass < 2 && !QxStatusIsBad(status) && !found; ++pass) {
        for (OpcUa_Int32 i = 0; i < count && !found; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            if (pass == 0 && (Text(e.SecurityPolicyUri) != policyUri || static_cast<unsigned int>(e.SecurityMode) != mode))
                continue;
            for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens && !found; ++t) {
                if (e.UserIdentityTokens[t].TokenType != type) continue;
                *policyId = Text(e.UserIdentityTokens[t].PolicyId);
                *securityPolicy = Text(e.UserIdentityTokens[t].SecurityPolicyUri);
                if (securityPolicy->empty()) *securityPolicy = Text(e.SecurityPolicyUri);
                found = true;
            }
        }
    }
    for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_EndpointDescription_Clear(&endpoints[i]);
    OpcUa_Memory_Free(endpoints);
    stack->clientCloseSecureChannel(probe.get());
    if (!QxStatusIsBad(status) && !found) status = QxStatus(OpcUa_BadIdentityTokenInvalid);
    return status;
}

/* The user token of the session, with the policy the server names for it.
 * A probe that reached no server sets none and answers why: the session is
 * not connected after it. */
tagEnumStatusCode SetUser(QxClientSession* session, const Options& options, const std::string& policyUri,
                          unsigned int mode) {
    std::string policyId, securityPolicy;
    if (!options.hasUser) {
        tagEnumStatusCode status =
            TokenPolicy(options.url, policyUri, mode, OpcUa_UserTokenType_Anonymous, options.networkTimeoutMs,
                        &policyId, &securityPolicy);
        if (QxStatusIsBad(status)) return status;
        AnonymousIdentityTokenStruct anonymous;
        status = anonymous.setPolicyId(policyId);
        UserIdentityTokenStruct token;
        if (!QxStatusIsBad(status)) status = token.setAnonymousIdentityToken(anonymous);
        if (!QxStatusIsBad(status)) status = session->setUserIdentityToken_API(&token);
        return status;
    }
    tagEnumStatusCode status =
        TokenPolicy(options.url, policyUri, mode, OpcUa_UserTokenType_UserName, options.networkTimeoutMs, &policyId,
                    &securityPolicy);
    if (QxStatusIsBad(status)) return status;
    UserNameIdentityTokenStruct name;
    name.setUserName(options.user.c_str());
    name.setPassword(static_cast<unsigned int>(options.password.size()),
                     reinterpret_cast<const unsigned char*>(options.password.data()));
    name.setPolicyId(policyId);
    const std::string none = kPolicyPrefix + "None";
    if (securityPolicy != none)
        name.setEncryptionAlgorithm(securityPolicy == kPolicyPrefix + "Basic128Rsa15"
                                        ? "http://www.w3.org/2001/04/xmlenc#rsa-1_5"
                                        : "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    UserIdentityTokenStruct token;
    status = token.setUserNameIdentityToken(name);
    if (!QxStatusIsBad(status)) status = session->setUserIdentityToken_API(&token);
    if (!QxStatusIsBad(status)) status = session->setUserSecurityPolicy_API(securityPolicy.c_str());
    return status;
}

// The server's state (ServerStatus.State, i=2259) and the length of its NamespaceArray (i=2255).
tagEnumStatusCode ReadStep(QxClientSession* session, std::string* fields) {
    ReadValueIdStruct nodes[2];
    nodes[0].m_nodeId.setNumeric_API(0, 2259);
    nodes[1].m_nodeId.setNumeric_API(0, 2255);
    for (ReadValueIdStruct& node : nodes) node.m_attributeId = 13;
    unsigned int count = 0, diagnosticsCount = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    tagEnumStatusCode status = session->read_API(0, static_cast<tagEnumTimestampsToReturn>(2), 2, nodes, 0, nullptr,
                                                 nullptr, &count, &values, &diagnosticsCount, &diagnostics, 1);
    if (!QxStatusIsBad(status) && count != 2) status = QxStatus(OpcUa_BadUnknownResponse);
    if (!QxStatusIsBad(status)) {
        for (unsigned int i = 0; i < count && !QxStatusIsBad(status); ++i)
            if (QxStatusIsBad(values[i].m_statusCode)) status = values[i].m_statusCode;
        if (!QxStatusIsBad(status))
            *fields = ",\"state\":" + std::to_string(values[0].m_value.getInt32()) +
                      ",\"namespaces\":" + std::to_string(ValueStruct_GetFlatLength(&values[1].m_value));
    }
    for (unsigned int i = 0; i < count; ++i) values[i].~DataValueStruct();
    QxFreeMemory(values);
    return status;
}

// Objects (i=85) along hierarchical references, five per call, to the last BrowseNext.
tagEnumStatusCode BrowseStep(QxClientSession* session, std::string* fields) {
    ViewDescriptionStruct view;
    BrowseDescriptionStruct objects;
    objects.m_nodeId.setNumeric_API(0, 85);
    objects.m_browseDirection = 0;
    objects.m_referenceTypeId.setNumeric_API(0, 33);
    objects.m_includeSubtypes = 1;
    objects.m_resultMask = 63;
    unsigned int count = 0, diagnosticsCount = 0, references = 0, calls = 1;
    BrowseResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    tagEnumStatusCode status = session->browse_API(0, &view, 1, &objects, 5, nullptr, nullptr, &count, &results,
                                                   &diagnosticsCount, &diagnostics);
    ByteStringStruct point;
    for (unsigned int round = 0;; ++round) {
        if (!QxStatusIsBad(status) && count != 1) status = QxStatus(OpcUa_BadUnknownResponse);
        if (!QxStatusIsBad(status) && QxStatusIsBad(static_cast<tagEnumStatusCode>(results[0].m_statusCode)))
            status = static_cast<tagEnumStatusCode>(results[0].m_statusCode);
        if (!QxStatusIsBad(status)) {
            references += static_cast<unsigned int>(results[0].m_noOfReferences);
            point.set(results[0].m_continuationPoint);
        }
        for (unsigned int i = 0; i < count; ++i) results[i].~BrowseResultStruct();
        QxFreeMemory(results);
        results = nullptr;
        count = 0;
        if (QxStatusIsBad(status) || point.m_length <= 0) break;
        if (round >= kMaxBrowseRounds) {
            status = QxStatus(OpcUa_BadTooManyOperations);
            break;
        }
        ++calls;
        status = session->browseNext_API(0, 1, &point, false, nullptr, nullptr, &count, &results, &diagnosticsCount,
                                         &diagnostics);
    }
    if (!QxStatusIsBad(status))
        *fields = ",\"references\":" + std::to_string(references) + ",\"calls\":" + std::to_string(calls);
    return status;
}

/* Prints one "datachange" line per value the subscription delivers and
 * counts them; the values stay the subscription's. Once closed (the
 * subscription is gone from the server) a late delivery prints nothing, so
 * every line comes before the step's own. */
class ChangePrinter : public IClientSubscriptionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSubscription*, bool) override {}
    void onError(QxClientSubscription*, tagEnumStatusCode) override {}
    void onDataChange(QxClientSubscription*, unsigned int count, QxClientMonitoredItem** items, unsigned int valueCount,
                      DataValueStruct* values) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed) return;
        for (unsigned int i = 0; i < valueCount; ++i) {
            QxClientMonitoredItem* item = i < count && items != nullptr ? items[i] : nullptr;
            const std::string node = item != nullptr ? Quoted(item->getNodeIdHandle_API()->toString()) : "null";
            std::printf("{\"step\":\"datachange\",\"node\":%s,\"value\":%s,\"status\":%s,\"sourceTime\":%s}\n",
                        node.c_str(), ValueJson(values[i].m_value).c_str(),
                        Quoted(Hex(static_cast<unsigned int>(values[i].m_statusCode))).c_str(),
                        Quoted(values[i].m_sourceTimestamp.toString()).c_str());
            ++m_changes;
        }
        std::fflush(stdout);
    }
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {}
    unsigned long long changes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_changes;
    }
    void close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
    }

private:
    std::mutex m_lock;
    unsigned long long m_changes = 0;
    bool m_closed = false;
};

/* One subscription with one item on the server's current time (sampled
 * every 250 ms, reported), created with its item, watched for `seconds`,
 * then removed and deleted, each value printed as it comes. Good when at
 * least max(1, seconds - 2) values came: the server's clock ticks at least
 * once a second, and two seconds allow for a slow start. */
tagEnumStatusCode SubscribeStep(QxClientSession* session, double seconds, std::string* fields) {
    ChangePrinter printer;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&printer));
    subscription->setPublishingInterval_API(250);
    subscription->setLifeTimeCount_API(120);
    subscription->setMaxKeepAliveCount_API(10);
    subscription->setPublishingEnabled_API(true);
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    NodeIdStruct currentTime;
    currentTime.setNumeric_API(0, 2258);
    item->setNodeId_API(&currentTime);
    item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    item->setSamplingInterval_API(250);
    item->setQueueSize_API(1);
    item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));  // Reporting
    QxClientMonitoredItem* items[] = {item.get()};
    tagEnumStatusCode status = session->addSubscription_API(subscription.get());
    const bool added = !QxStatusIsBad(status);
    if (added) status = subscription->addMonitoredItems_API(1, items, true);
    if (!QxStatusIsBad(status)) status = subscription->connect_API(true, false, true);
    if (!QxStatusIsBad(status) && !item->isConnected_API()) status = QxStatus(OpcUa_BadMonitoredItemIdInvalid);
    if (!QxStatusIsBad(status)) {
        struct timespec wait;
        wait.tv_sec = static_cast<time_t>(seconds);
        wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    // The item and the subscription leave the server whatever happened above.
    subscription->removeAllMonitoredItems_API();
    subscription->disconnect_API(true, false);
    if (added) session->removeSubscription_API(subscription.get());
    printer.close();
    const unsigned long long changes = printer.changes();
    const double wanted = seconds - 2 > 1 ? seconds - 2 : 1;
    if (!QxStatusIsBad(status) && static_cast<double>(changes) < wanted) status = QxStatus(OpcUa_BadNoData);
    // "data_changes" stays for callers of the first form.
    *fields = ",\"changes\":" + std::to_string(changes) + ",\"data_changes\":" + std::to_string(changes);
    subscription->clear();
    item->clear();
    return status;
}

int Run(const Options& options) {
    const unsigned int mode = ModeNumber(options.mode);
    const std::string policyUri = kPolicyPrefix + options.policy;
    const std::string uri = example_identity::ApplicationUri("core_client");
    std::string pki, why;
    Bytes certificate, key;
    if (!example_identity::PrepareClientPki("core_client", options.pki, uri, &pki, &certificate, &key, &why)) {
        std::fprintf(stderr, "core_client: %s\n", why.c_str());
        return 1;
    }
    g_pki = pki;
    const std::string certFile = pki + "/own/cert.der", keyFile = pki + "/own/key.der";

    KwCmnPointer<QxApplication> application = QxApplication::instance();
    struct Ending {
        QxApplication* application;
        ~Ending() {
            application->stop_API();
            if (application->isInitialized()) application->uninitialize_API();
        }
    } ending{application.get()};
    tagEnumStatusCode status = example_core::StartClientApplication(*application, uri, "OstrikUA core client", pki, certFile,
                                                                        keyFile, options.acceptAll);
    if (QxStatusIsBad(status)) {
        std::fprintf(stderr, "core_client: the client application could not start: %s\n",
                     example_cli::StatusText(static_cast<unsigned int>(status)).c_str());
        return 1;
    }

    bool good = true;
    KwCmnPointer<QxClientSession> session(new QxClientSession(nullptr, nullptr));
    session->setName("core_client");
    status = session->setUrl_API(options.url.c_str());
    if (!QxStatusIsBad(status)) status = session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode));
    if (!QxStatusIsBad(status)) status = session->setSecurityPolicy_API(policyUri.c_str());
    if (!QxStatusIsBad(status)) status = session->setNetworkTimeout_API(options.networkTimeoutMs);
    // The session's own copy of the certificate and key: the blocking connect checks them against the policies first.
    if (!QxStatusIsBad(status))
        status = session->setClientCertificate(static_cast<unsigned int>(certificate.size()), certificate.data());
    if (!QxStatusIsBad(status)) status = session->setClientPrivateKey(static_cast<unsigned int>(key.size()), key.data());
    if (!QxStatusIsBad(status)) status = SetUser(session.get(), options, policyUri, mode);
    if (!QxStatusIsBad(status)) status = session->connect_API(false, false);
    const std::string user = options.hasUser ? options.user : "anonymous";
    PrintStep("connect", static_cast<unsigned int>(status),
              ",\"policy\":" + Quoted(options.policy) + ",\"mode\":" + Quoted(options.mode) + ",\"user\":" + Quoted(user));
    const bool connected = !QxStatusIsBad(status);
    good = good && status == QxStatus(OpcUa_Good);

    if (connected) {
        std::string fields;
        status = ReadStep(session.get(), &fields);
        PrintStep("read", static_cast<unsigned int>(status), fields);
        good = good && !QxStatusIsBad(status);
        fields.clear();
        status = BrowseStep(session.get(), &fields);
        PrintStep("browse", static_cast<unsigned int>(status), fields);
        good = good && !QxStatusIsBad(status);
        if (options.subscribeSeconds > 0) {
            fields.clear();
            status = SubscribeStep(session.get(), options.subscribeSeconds, &fields);
            PrintStep("subscribe", static_cast<unsigned int>(status), fields);
            good = good && !QxStatusIsBad(status);
        }
    }
    status = session->disconnect_API();
    // A session that never connected has nothing to close.
    if (!connected && status == QxStatus(OpcUa_BadInvalidState)) status = QxStatus(OpcUa_Good);
    PrintStep("disconnect", static_cast<unsigned int>(status));
    good = good && !QxStatusIsBad(status);
    session->clear();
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
        } else if (arg == "--accept-all") {
            options.acceptAll = true;
        } else {
            const int taken = example_cli::TakeClientOption(argc, argv, i, 0, options, &why);
            if (taken < 0) return Usage(why);
            if (taken == 0) return Usage("unknown option " + arg);
        }
    }
    const std::string unusable = example_cli::CheckClientOptions(options);
    if (!unusable.empty()) return Usage(unusable);
    signal(SIGPIPE, SIG_IGN);
    const tagEnumStatusCode started = QxStatus(QxInit(nullptr, nullptr, nullptr));
    if (QxStatusIsBad(started)) {
        std::fprintf(stderr, "core_client: the library could not start: %s\n",
                     example_cli::StatusText(static_cast<unsigned int>(started)).c_str());
        return 1;
    }
    if (!options.quiet) example_core::ShowLibraryRecords();
    const int result = Run(options);
    QxApplication::m_instance = nullptr;
    QxExit();
    return result;
}
