/* The flat client session and redundant session functions: every function's
 * answer to a null handle, checked against the export lists; construction;
 * the settings' statuses and records; and the services over a scripted stack
 * answering Good, Uncertain and Bad: the result, the status out-parameter and
 * the trace records in their order. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capi/QxClientRedundantSessionApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/fake_client_stack.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"
#include "tests/capi/refusing_allocator.h"

namespace clientsession_flat_test {

// The C record of a session's authentication has the core's layout, field for field.
#define CLIENTSESSION_SAME_FIELD(cField, coreField)                                                          \
    static_assert(offsetof(QxUserAuthenticationToken, cField) ==                                             \
                      offsetof(UserAuthenticationTokenStruct, coreField),                                    \
                  #cField);                                                                                  \
    static_assert(sizeof(QxUserAuthenticationToken::cField) == sizeof(UserAuthenticationTokenStruct::coreField), \
                  #cField " size")
// A test below casts a C record to the core's type, so the totals must agree as well as the
// fields. A field added at the end of one side would move no offset and show up only in this size.
static_assert(sizeof(QxUserAuthenticationToken) == sizeof(UserAuthenticationTokenStruct) &&
                  alignof(QxUserAuthenticationToken) == alignof(UserAuthenticationTokenStruct),
              "user authentication token");
// Offset and size are both compared because padding can hide a difference: an integer narrower
// than a pointer, followed by a pointer, could grow into the padding without moving the next
// field.
CLIENTSESSION_SAME_FIELD(kind, m_type);
CLIENTSESSION_SAME_FIELD(policyId, m_policyId);
CLIENTSESSION_SAME_FIELD(securityPolicyUri, m_securityPolicyUri);
CLIENTSESSION_SAME_FIELD(issuedTokenType, m_issuedTokenType);
CLIENTSESSION_SAME_FIELD(issuerEndpointUrl, m_issuerEndpointUrl);
CLIENTSESSION_SAME_FIELD(tokenData, m_tokenData);
#undef CLIENTSESSION_SAME_FIELD

namespace {

constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cTimeout = OpcUa_BadTimeout;
// Stands between Good and Bad, where the two families differ: the plain session functions hand it
// on without an error record, while the redundant session's services write one for it.
constexpr unsigned int cUncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
// Put into a status variable before a call. It differs from the statuses above, so finding it
// afterwards shows that the function did not write its status out-parameter.
constexpr unsigned int cUnset = 0x12345678u;
// Given as a server index, this asks for the primary server. While no primary is known the core
// answers BadInvalidState to it, whereas an ordinary index past the list gets BadInvalidArgument.
const unsigned int kPrimary = 0xFFFFFFFFu;

// Gives the status its symbolic text, the form in which it ends an error record, so the tests can
// build the lines they expect from the number.
std::string Name(unsigned int status) { return QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status)); }

/* The records of the Api and Core groups while it lives, each as
 * "I:<text>" (Info, Api), "E:<text>" (Error, Api) or "C:<text>" (Core). */
class Records {
public:
    // Destroying the logger first drops levels and appenders an earlier test may have left, and
    // instance() then starts afresh. The appender is made before m_mutex and m_lines exist, but it
    // merely keeps a reference; it is registered in the body, when the members are ready. The Core
    // group is opened for errors whatever apiLevels says.
    explicit Records(unsigned int apiLevels = NaltoUtil::TraceLevel::All) : m_appender(new Appender(*this)) {
        NaltoUtil::Logger::destroy();
        NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
        logger->addAppender(m_appender);
        logger->enableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Error);
        logger->enableTraceLevel(NaltoUtil::TraceGroup::Api, apiLevels);
    }
    // The appender holds a reference to this object, so the logger that owns it has to go before
    // the members do; the destructor's body runs before they are destroyed.
    ~Records() { NaltoUtil::Logger::destroy(); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // The records since the last call, the Core group's only when they come from the flat layer.
    std::vector<std::string> take() {
        // The swap empties m_lines under the lock, so a call to take() covers just what was
        // written since the previous one. The lock is needed because records can also be written
        // from other threads.
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    class Appender : public NaltoUtil::LogAppender {
    public:
        explicit Appender(Records& owner) : m_owner(owner) {}
        // The group picks the prefix: in the Api group Info becomes "I:" and any other level "E:",
        // while the Core group becomes "C:" if the source begins with "CApi". Records of other
        // groups are dropped. rfind with position 0 can match at the start alone, which makes it a
        // test for a prefix.
        void log(const NaltoUtil::LogEvent& event) override {
            std::string prefix;
            if (event.group() == NaltoUtil::TraceGroup::Api)
                prefix = event.level() == NaltoUtil::TraceLevel::Info ? "I:" : "E:";
            else if (event.group() == NaltoUtil::TraceGroup::Core && event.source().rfind("CApi", 0) == 0)
                prefix = "C:";
            else
                return;
            // The Core branch has tested this already, so the line matters for the Api group: its
            // records from sources that do not begin with "CApi" are left out of the expected
            // sequences.
            if (event.source().rfind("CApi", 0) != 0) return;
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_owner.m_lines.push_back(prefix + event.message());
        }
        // Nothing to close, since the lines live in the Records object and not in a file or
        // stream.
        void close() override {}

    private:
        Records& m_owner;
    };

    Appender* m_appender;  // owned by the logger
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

using Lines = std::vector<std::string>;

// One function called with a null handle (and null or zero elsewhere).
struct NullRow {
    // The exported name, spelled exactly as in the export lists: the coverage test looks it up
    // there, and the failure messages show it.
    const char* name;
    // Receives the address of the test's status variable. A function without a status
    // out-parameter ignores it, and its row then expects cUnset.
    std::function<unsigned int(unsigned int*)> call;
    // What the function itself returns, which need not be its status: QxCSessionRead returns 0 and
    // reports BadInternalError through the out-parameter. Functions that return a pointer are
    // mapped to 0 for null and 1 otherwise.
    unsigned int result;
    unsigned int status;  // what the status out-parameter holds afterwards (cUnset: none)
    Lines lines;
};

// Three conventions show in the rows. A plain function with a status out-parameter returns 0 and
// reports there; one without it returns the status; a redundant function with the parameter does
// both. The records differ too: most plain getters and setters write none, most plain services an
// entry and an error record, and most redundant functions just the entry. QxCSessionConnect adds a
// Core record between its two. A newly exported function needs a row here, or the coverage test
// below fails.
const NullRow cNullRows[] = {
// plain
    {"QxCSessionConnect", [](unsigned int* s) { return QxCSessionConnect(nullptr, 0, s); }, 0u, cInternal, {"I:Session::connect(...) ", "C:Trying to connect a session that has not been added to the application.", "E:Error result from API call Session::connect(...) BadInternalError"}},
    {"QxCSessionDisconnect", [](unsigned int* s) { return QxCSessionDisconnect(nullptr, s); }, 0u, cInternal, {"I:Session::disconnect(...) ", "E:Error result from API call Session::disconnect(...) BadInternalError"}},
    {"QxCSessionIsConnected", [](unsigned int*) { return QxCSessionIsConnected(nullptr, nullptr); }, cInternal, cUnset, {"I:Session::isConnected(...) "}},
    {"QxCSessionGetDiagnosticInfo", [](unsigned int*) { return QxCSessionGetDiagnosticInfo(nullptr, nullptr); }, cInvalidArgument, cUnset, {"I:Session::getDiagnosticInformation(...) "}},
    {"QxCSessionGetUrl", [](unsigned int*) { return QxCSessionGetUrl(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetUrl", [](unsigned int*) { return QxCSessionSetUrl(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetSessionTimeout", [](unsigned int*) { return QxCSessionGetSessionTimeout(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetSessionTimeout", [](unsigned int*) { return QxCSessionSetSessionTimeout(nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetRevisedSessionTimeout", [](unsigned int*) { return QxCSessionGetRevisedSessionTimeout(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetMessageSecurityMode", [](unsigned int*) { return QxCSessionGetMessageSecurityMode(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetMessageSecurityMode", [](unsigned int*) { return QxCSessionSetMessageSecurityMode(nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetSecurityPolicy", [](unsigned int*) { return QxCSessionGetSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetSecurityPolicy", [](unsigned int*) { return QxCSessionSetSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetSecurityConfiguration", [](unsigned int* s) { return QxCSessionSetSecurityConfiguration(nullptr, 0, nullptr, s); }, 0u, cInternal, {"I:Session::setSecurityConfiguration(...) ", "E:Error result from API call Session::setSecurityConfiguration(...) BadInternalError"}},
    {"QxCSessionSetUserAuthenticationInfo", [](unsigned int*) { return QxCSessionSetUserAuthenticationInfo(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetUserIdentityToken", [](unsigned int*) { return QxCSessionSetUserIdentityToken(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetUserIdentityTokenHandle", [](unsigned int*) { return QxCSessionGetUserIdentityTokenHandle(nullptr) == nullptr ? 0u : 1u; }, 0u, cUnset, {}},
    {"QxCSessionGetUserSecurityPolicy", [](unsigned int*) { return QxCSessionGetUserSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetUserSecurityPolicy", [](unsigned int*) { return QxCSessionSetUserSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionImpersonateDifferentUser", [](unsigned int*) { return QxCSessionImpersonateDifferentUser(nullptr, nullptr, nullptr, 0, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetSessionIdHandle", [](unsigned int*) { return QxCSessionGetSessionIdHandle(nullptr) == nullptr ? 0u : 1u; }, 0u, cUnset, {}},
    {"QxCSessionGetName", [](unsigned int*) { return QxCSessionGetName(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetName", [](unsigned int*) { return QxCSessionSetName(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetServerCertificate", [](unsigned int*) { return QxCSessionGetServerCertificate(nullptr, nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetServerCertificate", [](unsigned int*) { return QxCSessionSetServerCertificate(nullptr, 0, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetNetworkTimeout", [](unsigned int*) { return QxCSessionGetNetworkTimeout(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetNetworkTimeout", [](unsigned int*) { return QxCSessionSetNetworkTimeout(nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetAutoReconnectInterval", [](unsigned int*) { return QxCSessionGetAutoReconnectInterval(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetAutoReconnectInterval", [](unsigned int*) { return QxCSessionSetAutoReconnectInterval(nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetConnectionMonitoringInterval", [](unsigned int*) { return QxCSessionGetConnectionMonitoringInterval(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetConnectionMonitoringInterval", [](unsigned int*) { return QxCSessionSetConnectionMonitoringInterval(nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetPreferredLocales", [](unsigned int*) { return QxCSessionGetPreferredLocales(nullptr, nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetPreferredLocales", [](unsigned int*) { return QxCSessionSetPreferredLocales(nullptr, 0, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetNamespaceTable", [](unsigned int*) { return QxCSessionGetNamespaceTable(nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionUpdateNamespaceTable", [](unsigned int*) { return QxCSessionUpdateNamespaceTable(nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetDataTypeNodeIds", [](unsigned int*) { return QxCSessionGetDataTypeNodeIds(nullptr, nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionGetDataTypeDescription", [](unsigned int*) { return QxCSessionGetDataTypeDescription(nullptr, nullptr, nullptr); }, cInternal, cUnset, {}},
    {"QxCSessionSetServiceTimeout", [](unsigned int*) { return QxCSessionSetServiceTimeout(nullptr, 0, 0); }, cInternal, cUnset, {}},
    {"QxCSessionGetServiceTimeout", [](unsigned int*) { return QxCSessionGetServiceTimeout(nullptr, 0, nullptr); }, cInternal, cUnset, {}},
// services
    {"QxCSessionRead", [](unsigned int* s) { return QxCSessionRead(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::read(...) ", "E:Error result from API call Session::read(...) BadInternalError"}},
    {"QxCSessionWrite", [](unsigned int* s) { return QxCSessionWrite(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::write(...) ", "E:Error result from API call Session::write(...) BadInternalError"}},
    {"QxCSessionHistoryReadRaw", [](unsigned int* s) { return QxCSessionHistoryReadRaw(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::historyReadRaw(...) ", "E:Error result from API call Session::historyReadRaw(...) BadInternalError"}},
    {"QxCSessionHistoryReadProcessed", [](unsigned int* s) { return QxCSessionHistoryReadProcessed(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::historyReadProcessed(...) ", "E:Error result from API call Session::historyReadProcessed(...) BadInternalError"}},
    {"QxCSessionHistoryReadEvent", [](unsigned int* s) { return QxCSessionHistoryReadEvent(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::historyReadEvent(...) ", "E:Error result from API call Session::historyReadEvent(...) BadInternalError"}},
    {"QxCSessionQueryFirst", [](unsigned int* s) { return QxCSessionQueryFirst(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::queryFirst(...) ", "E:Error result from API call Session::queryFirst(...) BadInternalError"}},
    {"QxCSessionQueryNext", [](unsigned int* s) { return QxCSessionQueryNext(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::queryNext(...) ", "E:Error result from API call Session::queryNext(...) BadInternalError"}},
    {"QxCSessionBrowse", [](unsigned int* s) { return QxCSessionBrowse(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::browse(...) ", "E:Error result from API call Session::browse(...) BadInternalError"}},
    {"QxCSessionBrowseNext", [](unsigned int* s) { return QxCSessionBrowseNext(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::browseNext(...) ", "E:Error result from API call Session::browseNext(...) BadInternalError"}},
    {"QxCSessionTranslateBrowsePathToNodeIds", [](unsigned int* s) { return QxCSessionTranslateBrowsePathToNodeIds(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::translateBrowsePathToNodeIds(...) ", "E:Error result from API call Session::translateBrowsePathToNodeIds(...) BadInternalError"}},
    {"QxCSessionTranslateBrowsePathToNodeIds2", [](unsigned int* s) { return QxCSessionTranslateBrowsePathToNodeIds2(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::translateBrowsePathToNodeIds2(...) ", "E:Error result from API call Session::translateBrowsePathToNodeIds2(...) BadInternalError"}},
    {"QxCSessionCallMethods", [](unsigned int* s) { return QxCSessionCallMethods(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::callMethods(...) ", "E:Error result from API call Session::callMethods(...) BadInternalError"}},
    {"QxCSessionCallMethod", [](unsigned int* s) { return QxCSessionCallMethod(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::callMethod(...) ", "E:Error result from API call Session::callMethod(...) BadInternalError"}},
    {"QxCSessionCancel", [](unsigned int* s) { return QxCSessionCancel(nullptr, 0, 0, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::cancelRequest(...) ", "E:Error result from API call Session::cancelRequest(...) BadInternalError"}},
    {"QxCSessionRegisterNodes", [](unsigned int* s) { return QxCSessionRegisterNodes(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::registerNodes(...) ", "E:Error result from API call Session::registerNodes(...) BadInternalError"}},
    {"QxCSessionUnregisterNodes", [](unsigned int* s) { return QxCSessionUnregisterNodes(nullptr, 0, 0, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::unregisterNodes(...) ", "E:Error result from API call Session::unregisterNodes(...) BadInternalError"}},
    {"QxCSessionReadAsync", [](unsigned int* s) { return QxCSessionReadAsync(nullptr, nullptr, 0, 0, nullptr, 0, s, 0); }, 0u, cInternal, {}},
    {"QxCSessionWriteAsync", [](unsigned int* s) { return QxCSessionWriteAsync(nullptr, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {}},
    {"QxCSessionHistoryReadRawAsync", [](unsigned int* s) { return QxCSessionHistoryReadRawAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {"I:Session::historyReadRawAsync(...) ", "E:Error result from API call Session::historyReadRawAsync(...) BadInternalError"}},
    {"QxCSessionHistoryReadProcessedAsync", [](unsigned int* s) { return QxCSessionHistoryReadProcessedAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {"I:Session::historyReadProcessedAsync(...) ", "E:Error result from API call Session::historyReadProcessedAsync(...) BadInternalError"}},
    {"QxCSessionHistoryReadEventAsync", [](unsigned int* s) { return QxCSessionHistoryReadEventAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {"I:Session::historyReadEventAsync(...) ", "E:Error result from API call Session::historyReadEventAsync(...) BadInternalError"}},
    {"QxCSessionQueryFirstAsync", [](unsigned int* s) { return QxCSessionQueryFirstAsync(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, s, 0); }, 0u, cInternal, {"I:Session::queryFirstAsync(...) ", "E:Error result from API call Session::queryFirstAsync(...) BadInternalError"}},
    {"QxCSessionQueryNextAsync", [](unsigned int* s) { return QxCSessionQueryNextAsync(nullptr, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {"I:Session::queryNextAsync(...) ", "E:Error result from API call Session::queryNextAsync(...) BadInternalError"}},
    {"QxCSessionBrowseAsync", [](unsigned int*) { return QxCSessionBrowseAsync(nullptr, nullptr, nullptr, 0, nullptr, 0, 0); }, cInternal, cUnset, {"I:Session::browseAsync(...) ", "E:Error result from API call Session::browseAsync(...) BadInternalError"}},
    {"QxCSessionBrowseNextAsync", [](unsigned int*) { return QxCSessionBrowseNextAsync(nullptr, nullptr, 0, nullptr, 0, 0); }, cInternal, cUnset, {"I:Session::browseNextAsync(...) ", "E:Error result from API call Session::browseNextAsync(...) BadInternalError"}},
    {"QxCSessionCallMethodsAsync", [](unsigned int* s) { return QxCSessionCallMethodsAsync(nullptr, nullptr, 0, nullptr, s, 0); }, 0u, cInternal, {"I:Session::callMethodsAsync(...) ", "E:Error result from API call Session::callMethodsAsync(...) BadInternalError"}},
    {"QxCSessionBrowseNode", [](unsigned int* s) { return QxCSessionBrowseNode(nullptr, nullptr, nullptr, nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::browseNode(...) ", "E:Error result from API call Session::browseNode(...) BadInternalError"}},
    {"QxCSessionAddSubscription", [](unsigned int* s) { return QxCSessionAddSubscription(nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::addSubscription(...) ", "E:Error result from API call Session::addSubscription(...) BadInternalError"}},
    {"QxCSessionRemoveSubscription", [](unsigned int* s) { return QxCSessionRemoveSubscription(nullptr, nullptr, s); }, 0u, cInternal, {"I:Session::removeSubscription(...) ", "E:Error result from API call Session::removeSubscription(...) BadInternalError"}},
    {"QxCSessionGetSubscriptions", [](unsigned int*) { return QxCSessionGetSubscriptions(nullptr, nullptr, nullptr); }, cInternal, cUnset, {"I:Session::getSubscriptions(...) "}},
// redundant
    {"QxCRedundantSessionRead", [](unsigned int* s) { return QxCRedundantSessionRead(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::read(...) "}},
    {"QxCRedundantSessionReadAsync", [](unsigned int* s) { return QxCRedundantSessionReadAsync(nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::readAsync(...) "}},
    {"QxCRedundantSessionWrite", [](unsigned int* s) { return QxCRedundantSessionWrite(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::write(...) "}},
    {"QxCRedundantSessionWriteAsync", [](unsigned int* s) { return QxCRedundantSessionWriteAsync(nullptr, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::writeAsync(...) "}},
    {"QxCRedundantSessionHistoryReadRaw", [](unsigned int* s) { return QxCRedundantSessionHistoryReadRaw(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::historyReadRaw(...) "}},
    {"QxCRedundantSessionHistoryReadRawAsync", [](unsigned int* s) { return QxCRedundantSessionHistoryReadRawAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::readRawAsync(...) "}},
    {"QxCRedundantSessionHistoryReadProcessed", [](unsigned int* s) { return QxCRedundantSessionHistoryReadProcessed(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::readProcessed(...) "}},
    {"QxCRedundantSessionHistoryReadProcessedAsync", [](unsigned int* s) { return QxCRedundantSessionHistoryReadProcessedAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::readProcessedAsync(...) "}},
    {"QxCRedundantSessionHistoryReadEvent", [](unsigned int* s) { return QxCRedundantSessionHistoryReadEvent(nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::readEvent(...) "}},
    {"QxCRedundantSessionHistoryReadEventAsync", [](unsigned int* s) { return QxCRedundantSessionHistoryReadEventAsync(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::historyReadEventAsync(...) "}},
    {"QxCRedundantSessionQueryFirst", [](unsigned int* s) { return QxCRedundantSessionQueryFirst(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::queryFirst(...) "}},
    {"QxCRedundantSessionQueryFirstAsync", [](unsigned int* s) { return QxCRedundantSessionQueryFirstAsync(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::queryFirstAsync(...) "}},
    {"QxCRedundantSessionQueryNext", [](unsigned int* s) { return QxCRedundantSessionQueryNext(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::queryNext(...) "}},
    {"QxCRedundantSessionQueryNextAsync", [](unsigned int* s) { return QxCRedundantSessionQueryNextAsync(nullptr, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::queryNextAsync(...) "}},
    {"QxCRedundantSessionBrowse", [](unsigned int* s) { return QxCRedundantSessionBrowse(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::browse(...) "}},
    {"QxCRedundantSessionBrowseAsync", [](unsigned int*) { return QxCRedundantSessionBrowseAsync(nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0); }, cInternal, cUnset, {"I:RedundantSession::browseAsync(...) "}},
    {"QxCRedundantSessionBrowseNext", [](unsigned int* s) { return QxCRedundantSessionBrowseNext(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::browseNext(...) "}},
    {"QxCRedundantSessionBrowseNextAsync", [](unsigned int*) { return QxCRedundantSessionBrowseNextAsync(nullptr, nullptr, 0, nullptr, 0, 0, 0); }, cInternal, cUnset, {"I:RedundantSession::browseNextAsync(...) "}},
    {"QxCRedundantSessionBrowseNode", [](unsigned int* s) { return QxCRedundantSessionBrowseNode(nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::browseNode(...) "}},
    {"QxCRedundantSessionTranslateBrowsePathToNodeIds", [](unsigned int* s) { return QxCRedundantSessionTranslateBrowsePathToNodeIds(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::translateBrowsePathToNodeIds(...) "}},
    {"QxCRedundantSessionTranslateBrowsePathToNodeIds2", [](unsigned int* s) { return QxCRedundantSessionTranslateBrowsePathToNodeIds2(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::translateBrowsePathToNodeIds2(...) "}},
    {"QxCRedundantSessionCallMethods", [](unsigned int* s) { return QxCRedundantSessionCallMethods(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::callMethods(...) "}},
    {"QxCRedundantSessionCallMethodsAsync", [](unsigned int* s) { return QxCRedundantSessionCallMethodsAsync(nullptr, nullptr, 0, nullptr, 0, 0, s); }, cInternal, cInternal, {"I:RedundantSession::callMethodsAsync(...) "}},
    {"QxCRedundantSessionCallMethod", [](unsigned int* s) { return QxCRedundantSessionCallMethod(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::callMethod(...) "}},
    {"QxCRedundantSessionCancel", [](unsigned int* s) { return QxCRedundantSessionCancel(nullptr, 0, 0, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::cancel(...) "}},
    {"QxCRedundantSessionRegisterNodes", [](unsigned int* s) { return QxCRedundantSessionRegisterNodes(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::registerNodes(...) "}},
    {"QxCRedundantSessionUnregisterNodes", [](unsigned int* s) { return QxCRedundantSessionUnregisterNodes(nullptr, 0, 0, nullptr, nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::unregisterNodes(...) "}},
    {"QxCRedundantSessionConnect", [](unsigned int* s) { return QxCRedundantSessionConnect(nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::connect(...) "}},
    {"QxCRedundantSessionDisconnect", [](unsigned int* s) { return QxCRedundantSessionDisconnect(nullptr, s); }, cInternal, cInternal, {"I:RedundantSession::disconnect(...) "}},
    {"QxCRedundantSessionIsConnected", [](unsigned int*) { return QxCRedundantSessionIsConnected(nullptr, nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::isConnected(...) "}},
    {"QxCRedundantSessionSetSecurityConfiguration", [](unsigned int*) { return QxCRedundantSessionSetSecurityConfiguration(nullptr, 0, nullptr); }, cInternal, cUnset, {"I:RedundantSession::setSecurityConfiguration(...) "}},
    {"QxCRedundantSessionGetSessionTimeout", [](unsigned int*) { return QxCRedundantSessionGetSessionTimeout(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getSessionTimeout(...) "}},
    {"QxCRedundantSessionSetSessionTimeout", [](unsigned int*) { return QxCRedundantSessionSetSessionTimeout(nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::setSessionTimeout(...) "}},
    {"QxCRedundantSessionGetRevisedSessionTimeout", [](unsigned int*) { return QxCRedundantSessionGetRevisedSessionTimeout(nullptr, nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::getRevisedSessionTimeout(...) "}},
    {"QxCRedundantSessionGetMessageSecurityMode", [](unsigned int*) { return QxCRedundantSessionGetMessageSecurityMode(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getMessageSecurityMode(...) "}},
    {"QxCRedundantSessionGetSecurityPolicy", [](unsigned int*) { return QxCRedundantSessionGetSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getSecurityPolicy(...) "}},
    {"QxCRedundantSessionGetUserSecurityPolicy", [](unsigned int*) { return QxCRedundantSessionGetUserSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getUserSecurityPolicy(...) "}},
    {"QxCRedundantSessionSetUserSecurityPolicy", [](unsigned int*) { return QxCRedundantSessionSetUserSecurityPolicy(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::setUserSecurityPolicy(...) "}},
    {"QxCRedundantSessionGetUserIdentityTokenHandle", [](unsigned int*) { return QxCRedundantSessionGetUserIdentityTokenHandle(nullptr) == nullptr ? 0u : 1u; }, 0u, cUnset, {"I:RedundantSession::getUserIdentityToken(...) "}},
    {"QxCRedundantSessionSetUserIdentityToken", [](unsigned int*) { return QxCRedundantSessionSetUserIdentityToken(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::setUserIdentityToken(...) "}},
    {"QxCRedundantSessionImpersonateDifferentUser", [](unsigned int* s) { return QxCRedundantSessionImpersonateDifferentUser(nullptr, nullptr, nullptr, 0, nullptr, s); }, cInternal, cInternal, {"I:RedundantSession::impersonateDifferentUser(...) "}},
    {"QxCRedundantSessionGetSessionId", [](unsigned int*) { return QxCRedundantSessionGetSessionId(nullptr, nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::getSessionId(...) "}},
    {"QxCRedundantSessionGetName", [](unsigned int*) { return QxCRedundantSessionGetName(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getName(...) "}},
    {"QxCRedundantSessionSetName", [](unsigned int*) { return QxCRedundantSessionSetName(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::setName(...) "}},
    {"QxCRedundantSessionGetNetworkTimeout", [](unsigned int*) { return QxCRedundantSessionGetNetworkTimeout(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getNetworkTimeout(...) "}},
    {"QxCRedundantSessionSetNetworkTimeout", [](unsigned int*) { return QxCRedundantSessionSetNetworkTimeout(nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::setNetworkTimeout(...) "}},
    {"QxCRedundantSessionGetAutoReconnectInterval", [](unsigned int*) { return QxCRedundantSessionGetAutoReconnectInterval(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getAutoReconnectInterval(...) "}},
    {"QxCRedundantSessionSetAutoReconnectInterval", [](unsigned int*) { return QxCRedundantSessionSetAutoReconnectInterval(nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::setAutoReconnectInterval(...) "}},
    {"QxCRedundantSessionGetConnectionMonitoringInterval", [](unsigned int*) { return QxCRedundantSessionGetConnectionMonitoringInterval(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getConnectionMonitoringInterval(...) "}},
    {"QxCRedundantSessionSetConnectionMonitoringInterval", [](unsigned int*) { return QxCRedundantSessionSetConnectionMonitoringInterval(nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::setConnectionMonitoringInterval(...) "}},
    {"QxCRedundantSessionGetPreferredLocales", [](unsigned int*) { return QxCRedundantSessionGetPreferredLocales(nullptr, nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getPreferredLocales(...) "}},
    {"QxCRedundantSessionSetPreferredLocales", [](unsigned int*) { return QxCRedundantSessionSetPreferredLocales(nullptr, 0, nullptr); }, cInternal, cUnset, {"I:RedundantSession::setPreferredLocales(...) "}},
    {"QxCRedundantSessionSetServiceTimeout", [](unsigned int*) { return QxCRedundantSessionSetServiceTimeout(nullptr, 0, 0); }, cInternal, cUnset, {"I:RedundantSession::setServiceTimeout(...) "}},
    {"QxCRedundantSessionGetServiceTimeout", [](unsigned int*) { return QxCRedundantSessionGetServiceTimeout(nullptr, 0, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getServiceTimeout(...) "}},
    {"QxCRedundantSessionGetNamespaceTable", [](unsigned int*) { return QxCRedundantSessionGetNamespaceTable(nullptr, nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::getNamespaceTable(...) "}},
    {"QxCRedundantSessionUpdateNamespaceTable", [](unsigned int* s) { return QxCRedundantSessionUpdateNamespaceTable(nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::updateNamespaceTable(...) "}},
    {"QxCRedundantSessionGetDataTypeDescription", [](unsigned int*) { return QxCRedundantSessionGetDataTypeDescription(nullptr, nullptr, nullptr, 0); }, cInternal, cUnset, {}},
    {"QxCRedundantSessionGetSubscriptions", [](unsigned int*) { return QxCRedundantSessionGetSubscriptions(nullptr, nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getSubscriptions(...) "}},
    {"QxCRedundantSessionAddSubscription", [](unsigned int* s) { return QxCRedundantSessionAddSubscription(nullptr, nullptr, s); }, cInternal, cInternal, {"I:RedundantSession::addSubscription(...) "}},
    {"QxCRedundantSessionRemoveSubscription", [](unsigned int* s) { return QxCRedundantSessionRemoveSubscription(nullptr, nullptr, s); }, cInternal, cInternal, {"I:RedundantSession::removeSubscription(...) "}},
    {"QxCRedundantSessionSetServerInformation", [](unsigned int* s) { return QxCRedundantSessionSetServerInformation(nullptr, 0, nullptr, 0, nullptr, s); }, cInternal, cInternal, {"I:RedundantSession::setServerInformation(...) "}},
    {"QxCRedundantSessionGetUrls", [](unsigned int*) { return QxCRedundantSessionGetUrls(nullptr, nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getUrls(...) "}},
    {"QxCRedundantSessionGetServerCertificates", [](unsigned int*) { return QxCRedundantSessionGetServerCertificates(nullptr, nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getServerCertificates(...) "}},
    {"QxCRedundantSessionGetPrimaryIndex", [](unsigned int*) { return QxCRedundantSessionGetPrimaryIndex(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getPrimaryIndex(...) "}},
    {"QxCRedundantSessionSwitchover", [](unsigned int* s) { return QxCRedundantSessionSwitchover(nullptr, nullptr, 0, s); }, cInternal, cInternal, {"I:RedundantSession::switchover(...) "}},
    {"QxCRedundantSessionGetRedundancyMode", [](unsigned int*) { return QxCRedundantSessionGetRedundancyMode(nullptr, nullptr); }, cInternal, cUnset, {"I:RedundantSession::getRedundancyMode(...) "}},
    {"QxCRedundantSessionSetRedundancyMode", [](unsigned int*) { return QxCRedundantSessionSetRedundancyMode(nullptr, 0); }, cInternal, cUnset, {"I:RedundantSession::setRedundancyMode(...) "}},
};

// Reads one name per line and takes the line whole, skipping empty lines and those that begin with
// '#'. A file that cannot be opened gives an empty set, which the caller's count check reports.
// Being a set, it counts a name listed twice once.
std::set<std::string> ExportList(const std::string& family) {
    std::ifstream file(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/exports/" + family + ".txt");
    std::set<std::string> names;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

}  // namespace

// Every function but the two constructs answers a null handle without following it, as its table says.
TEST(FlatClientSessionNull, EveryFunctionAnswersANullHandle) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    Records records;
    for (const NullRow& row : cNullRows) {
        // The rows share the same three checks, so without this a failure would not say which
        // function it belongs to.
        SCOPED_TRACE(row.name);
        unsigned int status = cUnset;
        EXPECT_EQ(row.call(&status), row.result);
        EXPECT_EQ(status, row.status);
        // Comparing the whole list checks the texts, their order and that nothing more was
        // written. take() also empties the list, so the next row starts clean.
        EXPECT_EQ(records.take(), row.lines);
    }
}

// The three lists hold the numbers of functions their families have, and each has its null case above.
TEST(FlatClientSessionNull, TheTableCoversEveryListedFunction) {
    // The counts include the construct functions, which have no row: 39 rows and a construct make
    // 40, 30 rows make 30, and 67 rows and a construct make 68. That gives 136 rows in the table.
    // Exporting or dropping a function means changing its number here.
    const struct {
        const char* family;
        size_t count;
    } families[] = {{"clientsession", 40}, {"clientservices", 30}, {"redundantsession", 68}};
    std::set<std::string> rows;
    for (const NullRow& row : cNullRows) rows.insert(row.name);
    // A name entered twice in the table, say by copying a row and forgetting to rename it, would
    // make the set smaller than the array.
    EXPECT_EQ(rows.size(), sizeof(cNullRows) / sizeof(cNullRows[0]));
    for (const auto& f : families) {
        const std::set<std::string> names = ExportList(f.family);
        // Also guards the loop below: a list that was not found is empty, and without this check
        // the loop would pass without comparing anything.
        EXPECT_EQ(names.size(), f.count) << f.family;
        for (const std::string& name : names) {
            // The two construct functions take a twin and a flag and no handle, so they have no
            // answer to a null handle and are tested on their own further down.
            if (name.find("_Internal_Construct") == std::string::npos) {
                EXPECT_EQ(rows.count(name), 1u) << name;
            }
        }
    }
}

// ---------------------------------------------------------------- construction and settings

class FlatClientSessionSettings : public testing::Test {
protected:
    // If this assertion fails, the test body is skipped but TearDown still runs, then with an
    // empty list of handles.
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override {
        // clear() comes before release() because the release gives up the fixture's reference,
        // after which the object may be gone and the pointer must not be used.
        for (void* handle : m_handles) {
            QxClientSession* session = Session(handle);
            session->clear();
            session->release();
        }
        // A test may have brought the application into being through QxApplication::instance(). It
        // is dropped after the sessions and before the statics are taken down.
        QxApplication::m_instance = nullptr;
        Statics::uninit();
    }
    // A handle is the address of the object's ApiObject part, so the way back leads through
    // ApiObject. Casting the void pointer directly to QxClientSession would give a wrong address
    // if that base did not lie at the start of the object.
    static QxClientSession* Session(void* handle) {
        return static_cast<QxClientSession*>(static_cast<ApiObject*>(handle));
    }
    // Constructs with true, so the new session already carries one reference; that is the one
    // TearDown releases. A null handle is not stored, because TearDown follows what it finds in
    // the list.
    void* make() {
        void* handle = QxCSession_Internal_Construct(&m_twin, true);
        if (handle != nullptr) m_handles.push_back(handle);
        return handle;
    }
    // Only its address is used: as the application's twin object given to the constructor, and as
    // a recognisable pointer that is not null for out-parameters.
    int m_twin = 0;
    // Holds one reference for each entry. A test that constructs a session without a reference has
    // to add one before it stores the handle here.
    std::vector<void*> m_handles;
};

TEST_F(FlatClientSessionSettings, ConstructionGivesADisconnectedSessionWithItsDefaults) {
    // With false the session comes out with a count of 0, which the check below needs to see. The
    // test therefore does by hand what make() leaves to the constructor.
    void* handle = QxCSession_Internal_Construct(&m_twin, false);
    ASSERT_NE(handle, nullptr);
    QxClientSession* session = Session(handle);
    EXPECT_EQ(session->getRefCount(), 0);
    EXPECT_EQ(session->getApiObject(), &m_twin);
    // Balances the release in TearDown. The session from make() on the line after next needs no
    // such step, since it was constructed with a reference and counts 1.
    session->addRef();
    m_handles.push_back(handle);
    EXPECT_EQ(Session(make())->getRefCount(), 1);

    // The out-variables from here on start with a value other than the expected default, so a
    // passing check proves that the getter wrote them: mode 0 against 1, timeout 0 against 60000,
    // connected true against false, connects 7 against 0.
    unsigned int mode = 0;
    EXPECT_EQ(QxCSessionGetMessageSecurityMode(handle, &mode), 0u);
    EXPECT_EQ(mode, 1u);
    char* policy = nullptr;
    EXPECT_EQ(QxCSessionGetSecurityPolicy(handle, &policy), 0u);
    ASSERT_NE(policy, nullptr);
    EXPECT_STREQ(policy, "http://opcfoundation.org/UA/SecurityPolicy#None");
    // The getter hands out a copy that belongs to the caller, and it goes back through
    // QxFreeMemory, not through free or delete.
    QxFreeMemory(policy);
    double timeout = 0;
    EXPECT_EQ(QxCSessionGetSessionTimeout(handle, &timeout), 0u);
    EXPECT_EQ(timeout, 60000.0);
    bool connected = true;
    EXPECT_EQ(QxCSessionIsConnected(handle, &connected), 0u);
    EXPECT_FALSE(connected);
    unsigned int connects = 7;
    EXPECT_EQ(QxCSessionGetDiagnosticInfo(handle, &connects), cGood);
    EXPECT_EQ(connects, 0u);
    EXPECT_EQ(session->getActualState(), static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
    // The test never asks for this processor by name, yet it must exist once sessions have been
    // constructed.
    EXPECT_TRUE(ServerWorkItemProcessor::exists());
}

// Empty texts come out allocated, never null; what was set comes back.
TEST_F(FlatClientSessionSettings, TextsComeOutAsAllocatedCopies) {
    void* handle = make();
    Records records;
    const struct {
        // One row per text setting, with its setter and getter side by side, so that the loop can
        // run the same three values through each. The lambdas capture the handle by reference and
        // are used within this test only.
        const char* what;
        const char* value;
        std::function<unsigned int(const char*)> set;
        std::function<unsigned int(char**)> get;
    } texts[] = {
        {"url", "opc.tcp://a:1", [&](const char* t) { return QxCSessionSetUrl(handle, t); },
         [&](char** out) { return QxCSessionGetUrl(handle, out); }},
        {"name", "s1", [&](const char* t) { return QxCSessionSetName(handle, t); },
         [&](char** out) { return QxCSessionGetName(handle, out); }},
        {"user policy", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", [&](const char* t) { return QxCSessionSetUserSecurityPolicy(handle, t); },
         [&](char** out) { return QxCSessionGetUserSecurityPolicy(handle, out); }},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.what);
        // The null comes last on purpose: the text before it was not empty, so reading back an
        // empty text shows that null cleared it. The cast gives the three items one common type,
        // which the braced list in a range-based for needs.
        for (const char* value : {"", t.value, static_cast<const char*>(nullptr)}) {
            EXPECT_EQ(t.set(value), cGood);
            char* out = nullptr;
            EXPECT_EQ(t.get(&out), 0u);
            // Fatal, because the comparison on the next line reads through the pointer.
            ASSERT_NE(out, nullptr);
            // Null and an empty text cannot be told apart afterwards: both are read back as an
            // allocated empty string, which still has to be freed.
            EXPECT_STREQ(out, value == nullptr ? "" : value);
            QxFreeMemory(out);
        }
        // The handle is valid here and the out-pointer is null, which answers BadInvalidArgument;
        // a null handle answers BadInternalError instead, as the table of null rows shows.
        EXPECT_EQ(t.get(nullptr), cInvalidArgument);
    }
    // Covers the whole loop: neither the accepted setters nor the getters, the refused one with
    // the null out-pointer included, write a record.
    EXPECT_EQ(records.take(), Lines{});
}

// Setters write only their error record, for a bad status; getters none.
TEST_F(FlatClientSessionSettings, SettersRecordOnlyTheirBadStatus) {
    void* handle = make();
    Records records;
    // Used for two tables: first for settings checked by their value, then for settings refused
    // because of the session's state.
    struct Case {
        const char* what;
        std::function<unsigned int()> call;
        unsigned int status;
        Lines lines;
    };
    // A refused value comes before an accepted one where both are tried: 500 then 5000 for the
    // reconnect interval, 50 then 0 for the monitoring interval. Zero is accepted although the
    // small value 50 is not. The getters after the loop rely on the accepted values being the last
    // ones set.
    const Case cases[] = {
        {"reconnect 500", [&] { return QxCSessionSetAutoReconnectInterval(handle, 500); }, cInvalidArgument,
         {"E:Error result from API call Session::setAutoReconnectInterval_API() BadInvalidArgument"}},
        {"reconnect 5000", [&] { return QxCSessionSetAutoReconnectInterval(handle, 5000); }, cGood, {}},
        {"monitoring 50", [&] { return QxCSessionSetConnectionMonitoringInterval(handle, 50); }, cInvalidArgument,
         {"E:Error result from API call Session::setConnectionMonitoringInterval_API() BadInvalidArgument"}},
        {"monitoring 0", [&] { return QxCSessionSetConnectionMonitoringInterval(handle, 0); }, cGood, {}},
        {"network timeout", [&] { return QxCSessionSetNetworkTimeout(handle, 3000); }, cGood, {}},
        {"session timeout", [&] { return QxCSessionSetSessionTimeout(handle, 30000); }, cGood, {}},
        {"service timeout", [&] { return QxCSessionSetServiceTimeout(handle, 1, 2500); }, cGood, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(records.take(), c.lines);
    }
    // Reads back what the loop left behind. The service timeout is asked for under the same
    // number, 1, that it was set under.
    unsigned int value = 0;
    EXPECT_EQ(QxCSessionGetAutoReconnectInterval(handle, &value), 0u);
    EXPECT_EQ(value, 5000u);
    EXPECT_EQ(QxCSessionGetServiceTimeout(handle, 1, &value), 0u);
    EXPECT_EQ(value, 2500u);
    double timeout = 0;
    EXPECT_EQ(QxCSessionGetSessionTimeout(handle, &timeout), 0u);
    EXPECT_EQ(timeout, 30000.0);

    // While the session is to be connected, the settings of its connection are refused and recorded.
    Session(handle)->setTargetState(QxClientSession::SessionStateConnected);
    const char* locales[] = {"en"};
    // The target state was set directly, without connecting, and the actual state is still
    // disconnected. The refusals below therefore hang on the target state alone, and no stack is
    // needed to provoke them.
    const Case refused[] = {
        {"name", [&] { return QxCSessionSetName(handle, "x"); }, cInvalidState,
         {"E:Error result from API call Session::setName() BadInvalidState"}},
        {"session timeout", [&] { return QxCSessionSetSessionTimeout(handle, 1000); }, cInvalidState,
         {"E:Error result from API call Session::setSessionTimeout() BadInvalidState"}},
        {"network timeout", [&] { return QxCSessionSetNetworkTimeout(handle, 1000); }, cInvalidState,
         {"E:Error result from API call Session::setNetworkTimeout() BadInvalidState"}},
        {"user policy", [&] { return QxCSessionSetUserSecurityPolicy(handle, "x"); }, cInvalidState,
         {"E:Error result from API call Session::setUserSecurityPolicy() BadInvalidState"}},
        {"locales", [&] { return QxCSessionSetPreferredLocales(handle, 1, locales); }, cInvalidState,
         {"E:Error result from API call Session::setPreferredLocales() BadInvalidState"}},
        {"security configuration",
         [&] {
             // This function returns 0 and reports through its out-parameter, unlike the five
             // settings above, which return their status. The lambda checks the 0 and passes the
             // status on so that the row fits the table. It is also the one row here with an entry
             // record.
             unsigned int status = cUnset;
             EXPECT_EQ(QxCSessionSetSecurityConfiguration(handle, 1, "http://opcfoundation.org/UA/SecurityPolicy#None",
                                                          &status),
                       0u);
             return status;
         },
         cInvalidState,
         {"I:Session::setSecurityConfiguration(...) ",
          "E:Error result from API call Session::setSecurityConfiguration(...) BadInvalidState"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(records.take(), c.lines);
    }
    // Put back before TearDown clears the session. The check after it shows that changing the
    // target state writes no record of its own.
    Session(handle)->setTargetState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(records.take(), Lines{});
}

// A text copy that cannot be had answers BadOutOfMemory with null, never Good.
TEST_F(FlatClientSessionSettings, ATextThatCannotBeCopiedIsOutOfMemory) {
    void* handle = make();
    // Done while memory can still be had, so that the name getter below has a text of some length
    // to copy.
    ASSERT_EQ(QxCSessionSetName(handle, "s1"), cGood);
    KwCmnPointer<QxClientRedundantSession> redundant(new QxClientRedundantSession());
    // The flat functions take a handle that points at the ApiObject part, so the conversion to
    // void* has to start from that type.
    void* pair = static_cast<ApiObject*>(redundant.get());
    // The getters that hand out a single text, four of the plain session and three of the
    // redundant one, all put through the same failed allocation below.
    const struct {
        const char* what;
        std::function<unsigned int(char**)> get;
    } getters[] = {
        {"url", [&](char** out) { return QxCSessionGetUrl(handle, out); }},
        {"policy", [&](char** out) { return QxCSessionGetSecurityPolicy(handle, out); }},
        {"user policy", [&](char** out) { return QxCSessionGetUserSecurityPolicy(handle, out); }},
        {"name", [&](char** out) { return QxCSessionGetName(handle, out); }},
        {"redundant name", [&](char** out) { return QxCRedundantSessionGetName(pair, out); }},
        {"redundant policy", [&](char** out) { return QxCRedundantSessionGetSecurityPolicy(pair, out); }},
        {"redundant user policy", [&](char** out) { return QxCRedundantSessionGetUserSecurityPolicy(pair, out); }},
    };
    // Installing the allocator does not yet make it fail; the refusals are switched on by the
    // Refusal object inside the loop, one getter at a time.
    RefusingAllocator::Install();
    for (const auto& g : getters) {
        SCOPED_TRACE(g.what);
        // Starts as a pointer that is not null, so the null found afterwards must have been
        // written by the getter. The address is never read through.
        char* out = reinterpret_cast<char*>(&m_twin);
        unsigned int answer;
        {
            // Lives for this one call. The block ends before the checks, so they run when the
            // allocator no longer refuses.
            RefusingAllocator::Refusal refusal;
            answer = g.get(&out);
        }
        EXPECT_EQ(answer, static_cast<unsigned int>(OpcUa_BadOutOfMemory));
        EXPECT_EQ(out, nullptr);
        // On the expected path the answer is not 0 and null is passed, which frees nothing. If a
        // getter does answer 0, the text it gave is freed here.
        QxFreeMemory(answer == 0 ? out : nullptr);
    }
    QxUninitializeMemorySystem();
    // This session is not in the fixture's list, so TearDown does not clear it; that has to happen
    // here, before the smart pointer lets it go.
    redundant->clear();
}

TEST_F(FlatClientSessionSettings, HandlesAndDescriptionsAreHandedOutAsTheCoreHasThem) {
    void* handle = make();
    // The handle must be the very pointer the core gives for the session's id, not a copy, so
    // there is nothing for the caller to free.
    EXPECT_EQ(QxCSessionGetSessionIdHandle(handle), Session(handle)->getSessionIdHandle_API());
    /* The identity record keeps its address while the identity changes, and
     * shows the current one: none set, an anonymous policy from a C record, a
     * user name, none again. */
    const UserIdentityTokenStruct* view = QxCSessionGetUserIdentityTokenHandle(handle);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_token, nullptr);
    // The values follow the order of the C record: kind, policy id, the three further texts and
    // the token data. The const_cast is needed because the record's texts are declared as char*.
    QxUserAuthenticationToken anonymous = {0, const_cast<char*>("anonymous-policy"), nullptr, nullptr, nullptr, nullptr};
    // The cast is sound because the static assertions at the top of this test hold both records to
    // the same size, alignment, offsets and field widths. Changing a field on one side stops the
    // build there.
    EXPECT_EQ(QxCSessionSetUserAuthenticationInfo(
                  handle, reinterpret_cast<const UserAuthenticationTokenStruct*>(&anonymous)),
              cGood);
    EXPECT_EQ(QxCSessionGetUserIdentityTokenHandle(handle), view);
    EXPECT_EQ(view->m_type, 0);
    EXPECT_EQ(view->getTokenPolicyId(), "anonymous-policy");
    UserNameIdentityTokenStruct name;
    ASSERT_EQ(code(name.setUserName("operator")), OpcUa_Good);
    ASSERT_EQ(code(name.setPolicyId("user-policy")), OpcUa_Good);
    // The user name token is wrapped in a general identity token, because the setter takes the
    // general form. The kind then reads 1, where the anonymous identity read 0.
    UserIdentityTokenStruct user;
    ASSERT_EQ(code(user.setUserNameIdentityToken(name)), OpcUa_Good);
    EXPECT_EQ(QxCSessionSetUserIdentityToken(handle, &user), cGood);
    EXPECT_EQ(QxCSessionGetUserIdentityTokenHandle(handle), view);
    EXPECT_EQ(view->m_type, 1);
    EXPECT_EQ(view->getTokenPolicyId(), "user-policy");
    // Null is a valid argument here and means no identity: the call answers Good and the token is
    // null again, as it was on the new session.
    EXPECT_EQ(QxCSessionSetUserAuthenticationInfo(handle, nullptr), cGood);
    EXPECT_EQ(QxCSessionGetUserIdentityTokenHandle(handle), view);
    EXPECT_EQ(view->m_token, nullptr);
    // A pointer that is not null, to tell "left alone" from "set to null" in the two calls below:
    // a null type id leaves it as it is, an unknown type id overwrites it.
    void* description = &m_twin;
    EXPECT_EQ(QxCSessionGetDataTypeDescription(handle, nullptr, &description), cInternal);
    EXPECT_EQ(description, &m_twin);  // the core was not asked
    // A type that is not known is no error: the call answers 0 and sets the description to null.
    // Callers have to test the pointer as well as the status.
    NodeIdStruct unknown;
    unknown.setNumeric_API(0, 12345);
    EXPECT_EQ(QxCSessionGetDataTypeDescription(handle, &unknown, &description), 0u);
    EXPECT_EQ(description, nullptr);
    // Begins at 9 so that the 3 must come from the getter. The length check is fatal because the
    // comparison after it reads three bytes from the returned array.
    unsigned int length = 9;
    unsigned char* bytes = nullptr;
    const unsigned char certificate[] = {1, 2, 3};
    EXPECT_EQ(QxCSessionSetServerCertificate(handle, 3, certificate), cGood);
    EXPECT_EQ(QxCSessionGetServerCertificate(handle, &length, &bytes), 0u);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), std::vector<unsigned char>({1, 2, 3}));
    // The certificate bytes are a copy in one block that belongs to the caller, like the texts.
    QxFreeMemory(bytes);
}

// The subscription list: an added subscription comes back with a reference for the caller; a second add is refused.
TEST_F(FlatClientSessionSettings, SubscriptionsAreAddedListedAndRemoved) {
    void* handle = make();
    Records records;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    // The same pointer value comes back in the list below, where it is compared with this one;
    // both point at the ApiObject part of the subscription.
    void* item = static_cast<ApiObject*>(subscription.get());
    unsigned int status = cUnset;
    EXPECT_EQ(QxCSessionAddSubscription(handle, item, &status), 0u);
    EXPECT_EQ(status, cGood);
    // The second add still returns 0. Its refusal shows in the status alone, so a caller that
    // looks at the return value would miss it.
    EXPECT_EQ(QxCSessionAddSubscription(handle, item, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    unsigned int count = 0;
    void** list = nullptr;
    EXPECT_EQ(QxCSessionGetSubscriptions(handle, &count, &list), cGood);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], item);
    // The count is taken after the list was handed out, so it includes the list's reference, and
    // releasing the element must lower it by exactly one. A caller has to release the elements and
    // then free the array; freeing the array alone would leave the subscription referenced.
    const long held = subscription->getRefCount();
    static_cast<ApiObject*>(list[0])->release();
    EXPECT_EQ(subscription->getRefCount(), held - 1) << "the list's element carried a reference";
    QxFreeMemory(list);
    EXPECT_EQ(QxCSessionRemoveSubscription(handle, item, &status), 0u);
    EXPECT_EQ(status, cGood);
    // With nothing left to list the call still answers Good and sets the count to 0. The array
    // pointer is passed to QxFreeMemory as in the filled case.
    EXPECT_EQ(QxCSessionGetSubscriptions(handle, &count, &list), cGood);
    EXPECT_EQ(count, 0u);
    QxFreeMemory(list);
    // Five calls give six lines, because the refused second add writes an error record after its
    // entry record. The removal and the empty list leave an entry record each.
    EXPECT_EQ(records.take(),
              (Lines{"I:Session::addSubscription(...) ", "I:Session::addSubscription(...) ",
                     "E:Error result from API call Session::addSubscription(...) BadInvalidArgument",
                     "I:Session::getSubscriptions(...) ", "I:Session::removeSubscription(...) ",
                     "I:Session::getSubscriptions(...) "}));
}

// Without the Api group's Info mask no entry record is written; the error record still is.
TEST_F(FlatClientSessionSettings, WithoutTheInfoMaskOnlyTheErrorRecordComes) {
    void* handle = make();
    // ErrorAndHigher leaves Info out for the Api group. The Records constructor opens the Core
    // group separately, which is why the "C:" line still appears below.
    Records records(NaltoUtil::TraceLevel::ErrorAndHigher);
    unsigned int status = cUnset;
    EXPECT_EQ(QxCSessionConnect(handle, false, &status), 0u);
    EXPECT_EQ(status, cInternal);
    EXPECT_EQ(records.take(),
              (Lines{"C:Trying to connect a session that has not been added to the application.",
                     "E:Error result from API call Session::connect(...) BadInternalError"}));
    // A successful isConnected would write its entry record alone, and with Info masked even that
    // is missing, so the list is empty.
    bool connected = true;
    EXPECT_EQ(QxCSessionIsConnected(handle, &connected), 0u);
    EXPECT_EQ(records.take(), Lines{});
}

// A session the application does not hold is not connected; one it holds is, and the outcome is recorded.
TEST_F(FlatClientSessionSettings, ConnectNeedsASessionTheApplicationHolds) {
    void* handle = make();
    // The application exists now, but the session was never added to it. The refusal is thus due
    // to the missing membership and not to a missing application.
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    ASSERT_FALSE(application.isNull());
    Records records;
    unsigned int status = cUnset;
    // Passes true where the test before passed false; the answer and the records are the same,
    // since the refusal does not depend on that argument.
    EXPECT_EQ(QxCSessionConnect(handle, true, &status), 0u);
    EXPECT_EQ(status, cInternal);
    EXPECT_EQ(records.take(),
              (Lines{"I:Session::connect(...) ",
                     "C:Trying to connect a session that has not been added to the application.",
                     "E:Error result from API call Session::connect(...) BadInternalError"}));
    // The refusal has left the target state alone. Otherwise the settings of the connection would
    // now be refused, as the settings test above shows.
    EXPECT_EQ(Session(handle)->getTargetState(), static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
}

// ---------------------------------------------------------------- services over a scripted stack

class FlatClientSessionServices : public testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    void SetUp() override {
        // The scripted stack takes the real one's place before the session is made, so nothing in
        // these tests goes out on a network.
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        // reset() returns nothing, so the comma operator joins it to start(), whose status is what
        // the assertion compares.
        ASSERT_EQ(code((m_processor.reset(new WorkItemProcessor()), m_processor->start())), OpcUa_Good);
        m_session = new QxClientSession(nullptr, m_processor.get());
        // Set by hand, so that the services find a connected session without a connect having run.
        // The tests can then script one service at a time.
        m_session->setActualState(QxClientSession::SessionStateConnected);
        m_handle = static_cast<ApiObject*>(m_session.get());
    }
    void TearDown() override {
        // The order keeps other threads away from the session: first the scripted stack's threads
        // are joined, then the processor is stopped and waited for, with a limit, and only then is
        // the session cleared. The stack goes after the session, and restoring the scope comes
        // last.
        m_stack->joinThreads();
        m_processor->stop();
        m_processor->wait(5000);
        m_processor.reset();
        m_session->clear();
        m_session = nullptr;
        m_stack = nullptr;
        m_scope.restore();
    }
    // Declared before the members below, so it is built before them and destroyed after them.
    StackTest::StackUp m_stackUp;
    ScriptedStackScope m_scope;
    KwCmnPointer<FakeClientStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    KwCmnPointer<QxClientSession> m_session;
    // Holds no reference of its own; it stays valid for as long as m_session does.
    void* m_handle = nullptr;
};

// The library hands out arrays of constructed records in one block from its own allocator, so
// delete[] does not fit: the destructors are run one by one to free what the records hold, then
// the block is freed once.
template <typename Record>
void FreeRecords(Record* records, unsigned int count) {
    // The null test stands in the loop condition, so a failed service that handed out no array
    // runs no destructor, whatever the count says, and QxFreeMemory gets the null.
    for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
    QxFreeMemory(records);
}

/* The blocking services through the flat functions, two items each; every
 * array handed out is freed. Each answers the status in outStatus. */
struct Blocking {
    // The text of the entry record, with its trailing space: in the error record the status name
    // follows it directly, as in "Session::read(...) BadTimeout".
    const char* entry;
    // The key under which the answer is scripted. Several rows share one: the three history reads
    // use HistoryRead, and browse and browseNode both use Browse.
    const char* fake;  // the scripted stack's name of the service
    // Takes the handle and the status address and returns what the flat function returned. Results
    // are freed inside, so the loop that uses the rows sees nothing of the service's types.
    std::function<unsigned int(void*, unsigned int*)> call;
};

// The lambdas capture nothing, so the list can be returned and used with any handle. The two
// translate functions are not in it; their argument checks have a test of their own.
std::vector<Blocking> BlockingServices() {
    return {
        {"Session::read(...) ", "Read",
         [](void* h, unsigned int* s) {
             // Default-made items are enough, since the answer comes from the scripted stack.
             ReadValueIdStruct nodes[2];
             unsigned int n = 0, m = 0;
             DataValueStruct* values = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             // Counts and arrays start at 0 and null, so that the two FreeRecords calls have
             // nothing to do if the service fails and hands out no arrays.
             const unsigned int r = QxCSessionRead(h, 0, 2, 2, nodes, 0, nullptr, nullptr, &n, &values, &m,
                                                   &diagnostics, s);
             FreeRecords(values, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::write(...) ", "Write",
         [](void* h, unsigned int* s) {
             WriteValueStruct nodes[2];
             unsigned int n = 0, m = 0;
             // The results are plain numbers without destructors, so freeing the block is enough.
             // The diagnostics are records and need FreeRecords.
             unsigned int* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r =
                 QxCSessionWrite(h, 0, 2, nodes, nullptr, nullptr, &n, &results, &m, &diagnostics, s);
             QxFreeMemory(results);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::historyReadRaw(...) ", "HistoryRead",
         [](void* h, unsigned int* s) {
             HistoryReadValueIdStruct nodes[2];
             // The kind of the details is what sets the three history reads apart. They share one
             // service on the stack, so one scripted answer serves them all, while each has its
             // own entry text.
             ReadRawModifiedDetailsStruct details;
             unsigned int n = 0, m = 0;
             HistoryReadResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCSessionHistoryReadRaw(h, 0, 2, false, &details, 2, nodes, nullptr, nullptr,
                                                             &n, &results, &m, &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::historyReadProcessed(...) ", "HistoryRead",
         [](void* h, unsigned int* s) {
             HistoryReadValueIdStruct nodes[2];
             // The same pattern as the raw read, with the details of a processed read; a new
             // history form would be added in the same way.
             ReadProcessedDetailsStruct details;
             unsigned int n = 0, m = 0;
             HistoryReadResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCSessionHistoryReadProcessed(h, 0, 2, false, &details, 2, nodes, nullptr,
                                                                   nullptr, &n, &results, &m, &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::historyReadEvent(...) ", "HistoryRead",
         [](void* h, unsigned int* s) {
             HistoryReadValueIdStruct nodes[2];
             // The event form again differs in its details and its entry text, not in the way its
             // results are freed.
             ReadEventDetailsStruct details;
             unsigned int n = 0, m = 0;
             HistoryReadResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCSessionHistoryReadEvent(h, 0, 2, false, &details, 2, nodes, nullptr,
                                                               nullptr, &n, &results, &m, &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::queryFirst(...) ", "QueryFirst",
         [](void* h, unsigned int* s) {
             NodeTypeDescriptionStruct types[2];
             // Three arrays come back, and each count belongs to its own array: n to the data
             // sets, p to the parsing results, m to the diagnostics. Mixing them up would run
             // destructors on too few or too many records.
             unsigned int n = 0, p = 0, m = 0;
             QueryDataSetStruct* sets = nullptr;
             ParsingResultStruct* parsing = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             // The continuation point and the filter result are single records filled in place.
             // They are ordinary locals that clean up after themselves and must not go to
             // FreeRecords.
             ByteStringStruct point;
             ContentFilterResultStruct filterResult;
             const unsigned int r = QxCSessionQueryFirst(h, 0, nullptr, 2, types, nullptr, 0, 0, nullptr, nullptr,
                                                         &n, &sets, &point, &p, &parsing, &filterResult, &m,
                                                         &diagnostics, s);
             FreeRecords(sets, n);
             FreeRecords(parsing, p);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::queryNext(...) ", "QueryNext",
         [](void* h, unsigned int* s) {
             // One point goes in and a revised one comes out, both as locals. This service hands
             // out no diagnostics array, so the data sets are all there is to free.
             ByteStringStruct point, revised;
             unsigned int n = 0;
             QueryDataSetStruct* sets = nullptr;
             const unsigned int r =
                 QxCSessionQueryNext(h, 0, false, &point, nullptr, nullptr, &n, &sets, &revised, s);
             FreeRecords(sets, n);
             return r;
         }},
        {"Session::browse(...) ", "Browse",
         [](void* h, unsigned int* s) {
             BrowseDescriptionStruct nodes[2];
             unsigned int n = 0, m = 0;
             BrowseResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r =
                 QxCSessionBrowse(h, 0, nullptr, 2, nodes, 10, nullptr, nullptr, &n, &results, &m, &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::browseNext(...) ", "BrowseNext",
         [](void* h, unsigned int* s) {
             // The items here are continuation points rather than nodes; the results have the same
             // type as those of a browse and are freed alike.
             ByteStringStruct points[2];
             unsigned int n = 0, m = 0;
             BrowseResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCSessionBrowseNext(h, 0, 2, points, false, nullptr, nullptr, &n, &results, &m,
                                                         &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::callMethods(...) ", "Call",
         [](void* h, unsigned int* s) {
             CallMethodRequestStruct methods[2];
             unsigned int n = 0, m = 0;
             CallMethodResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r =
                 QxCSessionCallMethods(h, 0, 2, methods, nullptr, nullptr, &n, &results, &m, &diagnostics, s);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"Session::cancelRequest(...) ", "Cancel",
         [](void* h, unsigned int* s) {
             // The 7 names the request to cancel. It must be neither 0 nor 0xFFFFFFFF, because the
             // core refuses both, as a later test checks. Just a number comes back, so nothing is
             // freed.
             unsigned int cancelled = 0;
             return QxCSessionCancel(h, 0, 7, nullptr, nullptr, &cancelled, s);
         }},
        {"Session::registerNodes(...) ", "RegisterNodes",
         [](void* h, unsigned int* s) {
             NodeIdStruct nodes[2];
             NodeIdStruct* registered = nullptr;
             const unsigned int r = QxCSessionRegisterNodes(h, 0, 2, nodes, nullptr, nullptr, &registered, s);
             // The function reports no count: the array has as many entries as nodes were passed,
             // here 2. The length is therefore derived from whether there is an array at all.
             FreeRecords(registered, registered == nullptr ? 0 : 2);
             return r;
         }},
        {"Session::unregisterNodes(...) ", "UnregisterNodes",
         [](void* h, unsigned int* s) {
             NodeIdStruct nodes[2];
             return QxCSessionUnregisterNodes(h, 0, 2, nodes, nullptr, nullptr, s);
         }},
        {"Session::browseNode(...) ", "Browse",
         [](void* h, unsigned int* s) {
             // Takes one description and no counts for the input. It goes through the Browse
             // service of the stack, so its scripted answer is found under that name.
             BrowseDescriptionStruct node;
             unsigned int n = 0;
             ReferenceDescriptionStruct* references = nullptr;
             const unsigned int r = QxCSessionBrowseNode(h, nullptr, &node, &n, &references, s);
             FreeRecords(references, n);
             return r;
         }},
    };
}

// The core's status goes to outStatus; the error record follows a bad one only, and the request handle is 0.
TEST_F(FlatClientSessionServices, BlockingServicesHandTheStatusOnAndRecordABadOne) {
    Records records;
    for (const Blocking& b : BlockingServices()) {
        // One status of each kind. Good and Uncertain must differ in nothing but the status handed
        // on, while the Bad one adds an error record.
        for (unsigned int answer : {cGood, cUncertain, cTimeout}) {
            SCOPED_TRACE(std::string(b.entry) + Name(answer));
            m_stack->serviceAnswers[b.fake].status = QxStatus(answer);
            unsigned int status = cUnset;
            // The return value is 0 for all three answers, the Bad one included; it does not tell
            // whether the service worked.
            EXPECT_EQ(b.call(m_handle, &status), 0u);
            EXPECT_EQ(status, answer);
            Lines expected{std::string("I:") + b.entry};
            // For the read answered with a timeout the two lines are "I:Session::read(...) " and
            // "E:Error result from API call Session::read(...) BadTimeout". The uncertain answer
            // leaves the entry line alone.
            if (answer == cTimeout)
                expected.push_back(std::string("E:Error result from API call ") + b.entry + "BadTimeout");
            EXPECT_EQ(records.take(), expected);
            // Shows that the service did reach the stack, and guards the back() below, which needs
            // a list that is not empty.
            ASSERT_FALSE(m_stack->serviceCalls().empty());
            // The blocking forms send request handle 0 (Cancel's handle names the requests to cancel).
            if (std::string(b.fake) != "Cancel") {
                EXPECT_EQ(m_stack->serviceCalls().back().handle, 0u);
            }
        }
        // Takes the scripted answer away again, so that it does not carry over to another row that
        // uses the same service name.
        m_stack->serviceAnswers.erase(b.fake);
    }
}

// The argument checks of the core come through: nothing to translate, unequal counts, cancel handles.
TEST_F(FlatClientSessionServices, RefusedArgumentsAreRecordedWithTheCoresStatus) {
    Records records;
    // Two starts and one path: the arrays really have the lengths passed in the unequal case
    // below, 2 and 1, so the counts stay within them.
    const char* starts[] = {"i=85", "i=84"};
    const char* paths[] = {"/0:Server"};
    unsigned int n = 0, m = 0, status = cUnset;
    BrowsePathResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    // No start nodes at all: the count of 0 gives BadNothingToDo, although the array pointers are
    // not null.
    EXPECT_EQ(QxCSessionTranslateBrowsePathToNodeIds(m_handle, 0, 0, starts, 0, paths, nullptr, nullptr, &n, &results,
                                                     &m, &diagnostics, &status),
              0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNothingToDo));
    // Two start nodes with one path do not pair up, which gives BadInvalidArgument. The return
    // value stays 0, as in the case before.
    EXPECT_EQ(QxCSessionTranslateBrowsePathToNodeIds(m_handle, 0, 2, starts, 1, paths, nullptr, nullptr, &n, &results,
                                                     &m, &diagnostics, &status),
              0u);
    EXPECT_EQ(status, cInvalidArgument);
    // The second form takes one array of items in place of the pair, so the check for unequal
    // counts does not apply to it; an empty request is still refused.
    EXPECT_EQ(QxCSessionTranslateBrowsePathToNodeIds2(m_handle, 0, 0, nullptr, nullptr, nullptr, &n, &results, &m,
                                                      &diagnostics, &status),
              0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNothingToDo));
    const char* translate = "Session::translateBrowsePathToNodeIds(...) ";
    const char* translate2 = "Session::translateBrowsePathToNodeIds2(...) ";
    // Three calls give six lines, an entry and an error each. A refusal by the core is recorded in
    // the same form as a bad answer from the server.
    EXPECT_EQ(records.take(),
              (Lines{std::string("I:") + translate,
                     std::string("E:Error result from API call ") + translate + "BadNothingToDo",
                     std::string("I:") + translate,
                     std::string("E:Error result from API call ") + translate + "BadInvalidArgument",
                     std::string("I:") + translate2,
                     std::string("E:Error result from API call ") + translate2 + "BadNothingToDo"}));
    // The two ends of the range are refused as the request to cancel. The blocking services send 0
    // as their own handle, so 0 could not single out one request anyway.
    for (unsigned int handle : {0u, 0xFFFFFFFFu}) {
        unsigned int cancelled = 0;
        EXPECT_EQ(QxCSessionCancel(m_handle, 0, handle, nullptr, nullptr, &cancelled, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
        EXPECT_EQ(records.take(), (Lines{"I:Session::cancelRequest(...) ",
                                         "E:Error result from API call Session::cancelRequest(...) BadInvalidArgument"}));
    }
}

/* The asynchronous forms: Read and Write write no record even when refused;
 * BrowseAsync and BrowseNextAsync return their status and touch no
 * out-parameter; the others record as the blocking forms do. A count past
 * the signed range is refused before anything is sent. */
TEST_F(FlatClientSessionServices, AsynchronousFormsAnswerWhetherTheRequestWasSent) {
    // From here on one Records object serves several calls, and take() is called at the points
    // where the expected records change.
    Records records;
    ReadValueIdStruct read[1];
    WriteValueStruct write[1];
    BrowseDescriptionStruct browse[1];
    ByteStringStruct points[1];
    HistoryReadValueIdStruct history[1];
    ReadRawModifiedDetailsStruct raw;
    CallMethodRequestStruct methods[1];
    // The sent round comes first and the refused one second, over the same arrays, so the count is
    // the one thing that differs between them.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "sent");
        // 0x80000000 is 2147483648, one more than the largest signed 32-bit number, 2147483647.
        // The arrays hold a single item, so the refusal has to come before the items are looked
        // at.
        const unsigned int count = refused ? 0x80000000u : 1u;
        const unsigned int expected = refused ? cInvalidArgument : cGood;
        unsigned int status = cUnset;
        // The callback argument is null and the return value is 0 in both rounds. Whether the
        // request went out shows in the status, which is set back to cUnset before each further
        // call that writes it.
        EXPECT_EQ(QxCSessionReadAsync(m_handle, nullptr, 2, count, read, 0, &status, 11), 0u);
        EXPECT_EQ(status, expected);
        status = cUnset;
        EXPECT_EQ(QxCSessionWriteAsync(m_handle, nullptr, count, write, &status, 12), 0u);
        EXPECT_EQ(status, expected);
        // Checked here, before the other forms run, because Read and Write write nothing in either
        // round, and later entry records would mix with theirs.
        EXPECT_EQ(records.take(), Lines{});
        // This form has no status out-parameter, so its return value is compared with the expected
        // status and not with 0.
        EXPECT_EQ(QxCSessionBrowseAsync(m_handle, nullptr, nullptr, count, browse, 0, 13), expected);
        status = cUnset;
        EXPECT_EQ(QxCSessionHistoryReadRawAsync(m_handle, nullptr, 2, false, &raw, count, history, &status, 15), 0u);
        EXPECT_EQ(status, expected);
        status = cUnset;
        EXPECT_EQ(QxCSessionCallMethodsAsync(m_handle, nullptr, count, methods, &status, 16), 0u);
        EXPECT_EQ(status, expected);
        // Built in the order of the three calls above: the sent round expects three entry lines,
        // the refused round six, with the error directly after its own entry.
        Lines lines;
        for (const char* entry : {"Session::browseAsync(...) ", "Session::historyReadRawAsync(...) ",
                                  "Session::callMethodsAsync(...) "}) {
            lines.push_back(std::string("I:") + entry);
            if (refused) lines.push_back(std::string("E:Error result from API call ") + entry + "BadInvalidArgument");
        }
        EXPECT_EQ(records.take(), lines);
        // Waits for the scripted stack's threads, so that the requests sent in this round are over
        // before the next one begins or the local arrays go away.
        m_stack->joinThreads();
    }
    // Like BrowseAsync this returns its status directly. The count is again far past the one point
    // in the array, which the refusal must not touch.
    EXPECT_EQ(QxCSessionBrowseNextAsync(m_handle, nullptr, 0x80000000u, points, false, 14), cInvalidArgument);
    EXPECT_EQ(records.take(),
              (Lines{"I:Session::browseNextAsync(...) ",
                     "E:Error result from API call Session::browseNextAsync(...) BadInvalidArgument"}));
}

// ---------------------------------------------------------------- the redundant session

class Testable : public QxClientRedundantSession {
public:
    using QxClientRedundantSession::setPrimaryIndex;
    using QxClientRedundantSession::setTargetState;
};

// Works on a real redundant session over the scripted stack. States that would come from
// connecting are set by hand, so a test decides for itself which server counts as connected and
// whether the whole is to be connected.
class FlatRedundantSession : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The statics come first, then the dispatcher is started, then the scheduler is created
        // without being started. The assertions are fatal because the steps after them build on
        // the ones before.
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: no timer of a session runs
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        // Made as Testable, which opens up the inherited setters for the target state and the
        // primary index. The flat functions see the same object through its ApiObject part.
        m_redundant = new Testable();
        m_handle = static_cast<ApiObject*>(m_redundant.get());
    }
    void TearDown() override {
        // Joining the threads first lets outstanding answers finish while the session still
        // exists. Then the session goes, then the stack, and after them the dispatcher, the
        // scheduler and finally the statics, which were set up first.
        m_stack->joinThreads();
        m_redundant->clear();
        m_redundant = nullptr;
        m_stack = nullptr;
        m_scope.restore();
        QxEventDispatcher::destroy();
        Scheduler::destroy();
        Statics::uninit();
    }
    // Two servers through the flat function; the first one's session connected.
    void twoServers() {
        // The position in this array is the server index used in the tests: 0 is a.test and 1 is
        // b.test, so 2 is the first index past the list.
        const char* urls[] = {"opc.tcp://a.test:4840", "opc.tcp://b.test:4840"};
        ByteStringStruct a, b;
        // An array of pointers, one certificate per server. Both are empty records, and the count
        // equals that of the addresses.
        const ByteStringStruct* certificates[] = {&a, &b};
        unsigned int status = cUnset;
        ASSERT_EQ(QxCRedundantSessionSetServerInformation(m_handle, 2, urls, 2, certificates, &status), 0u);
        ASSERT_EQ(status, cGood);
        KwCmnPointer<QxClientSession> first;
        // Fetches the session the redundant one keeps for server 0. Server 1 is left as it was
        // made, and no primary is chosen, which the index tests below depend on.
        ASSERT_EQ(code(m_redundant->getSessionByIndex(0, false, first)), OpcUa_Good);
        first->setActualState(QxClientSession::SessionStateConnected);
    }
    // Reads one node from the given server and frees what comes back. Both the service table and
    // the index test use it, so it returns the flat function's result and leaves the status to the
    // caller.
    unsigned int read(unsigned int serverIndex, unsigned int* status) {
        ReadValueIdStruct nodes[1];
        unsigned int n = 0, m = 0;
        DataValueStruct* values = nullptr;
        DiagnosticInfoStruct* diagnostics = nullptr;
        const unsigned int r = QxCRedundantSessionRead(m_handle, 0, 2, 1, nodes, 0, nullptr, nullptr, &n, &values, &m,
                                                       &diagnostics, serverIndex, status);
        FreeRecords(values, n);
        FreeRecords(diagnostics, m);
        return r;
    }
    StackTest::StackUp m_stackUp;
    ScriptedStackScope m_scope;
    KwCmnPointer<FakeClientStack> m_stack;
    // Held as Testable and not as the base class, because the tests call setTargetState on it.
    KwCmnPointer<Testable> m_redundant;
    void* m_handle = nullptr;
};

TEST_F(FlatRedundantSession, ConstructionKeepsTheTwinAndAddsAReferenceWhenAsked) {
    int twin = 0;
    // Without the flag the count is 0, with it 1; the twin pointer must come back unchanged in
    // both cases.
    for (bool add : {false, true}) {
        void* handle = QxCRedundantSession_Internal_Construct(&twin, add);
        ASSERT_NE(handle, nullptr);
        QxClientRedundantSession* session = static_cast<QxClientRedundantSession*>(static_cast<ApiObject*>(handle));
        EXPECT_EQ(session->getRefCount(), add ? 1 : 0);
        EXPECT_EQ(session->getApiObject(), &twin);
        // Evens out the two rounds: after this line the count is 1 either way, and the release
        // below gives up that last reference. clear() has to come before it.
        if (!add) session->addRef();
        session->clear();
        session->release();
    }
}

// A service on one server: the error record for a bad and an uncertain status alike.
TEST_F(FlatRedundantSession, ServicesRecordEveryStatusThatIsNotGood) {
    twoServers();
    Records records;
    struct Service {
        // Kept apart from the error text because the two differ: the entry says
        // "RedundantSession::read(...) " where the error says "Client::RedundantSession::read() ".
        const char* entry;
        // Cannot be derived from the entry text in general: the entry "cancel" goes with the error
        // text "cancelTransaction".
        const char* error;
        // The stack's name for the service, the same names as for the plain session.
        const char* fake;
        std::function<unsigned int(unsigned int*)> call;
    };
    // The lambdas capture this local by reference; they are used inside this test, while it is
    // alive.
    void* h = m_handle;
    const Service services[] = {
        {"RedundantSession::read(...) ", "Client::RedundantSession::read() ", "Read",
         [&](unsigned int* st) { return read(0, st); }},
        {"RedundantSession::write(...) ", "Client::RedundantSession::write() ", "Write",
         [&](unsigned int* st) {
             WriteValueStruct nodes[1];
             unsigned int n = 0, m = 0;
             // As with the plain write, the results are plain numbers freed as one block, and the
             // diagnostics are records.
             unsigned int* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCRedundantSessionWrite(h, 0, 1, nodes, nullptr, nullptr, &n, &results, &m,
                                                             &diagnostics, 0, st);
             QxFreeMemory(results);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"RedundantSession::browse(...) ", "Client::RedundantSession::browse() ", "Browse",
         [&](unsigned int* st) {
             BrowseDescriptionStruct nodes[1];
             // Both pairs start at 0 and null again, because the timeout round may hand out
             // nothing to free.
             unsigned int n = 0, m = 0;
             BrowseResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCRedundantSessionBrowse(h, 0, nullptr, 1, nodes, 0, nullptr, nullptr, &n,
                                                              &results, &m, &diagnostics, 0, st);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"RedundantSession::callMethods(...) ", "Client::RedundantSession::callMethods() ", "Call",
         [&](unsigned int* st) {
             CallMethodRequestStruct methods[1];
             unsigned int n = 0, m = 0;
             CallMethodResultStruct* results = nullptr;
             DiagnosticInfoStruct* diagnostics = nullptr;
             const unsigned int r = QxCRedundantSessionCallMethods(h, 0, 1, methods, nullptr, nullptr, &n, &results,
                                                                   &m, &diagnostics, 0, st);
             FreeRecords(results, n);
             FreeRecords(diagnostics, m);
             return r;
         }},
        {"RedundantSession::cancel(...) ", "Client::RedundantSession::cancelTransaction() ", "Cancel",
         [&](unsigned int* st) {
             unsigned int cancelled = 0;
             // The 7 is the request to cancel, and the 0 near the end is the server index, which
             // the plain form does not have.
             return QxCRedundantSessionCancel(h, 0, 7, nullptr, nullptr, &cancelled, 0, st);
         }},
        {"RedundantSession::registerNodes(...) ", "Client::RedundantSession::registerNodes() ", "RegisterNodes",
         [&](unsigned int* st) {
             NodeIdStruct nodes[1];
             NodeIdStruct* registered = nullptr;
             const unsigned int r =
                 QxCRedundantSessionRegisterNodes(h, 0, 1, nodes, nullptr, nullptr, &registered, 0, st);
             // One node went in, so an array that comes back has one entry; no count is reported.
             FreeRecords(registered, registered == nullptr ? 0 : 1);
             return r;
         }},
        {"RedundantSession::unregisterNodes(...) ", "Client::RedundantSession::unregisterNodes() ",
         "UnregisterNodes",
         [&](unsigned int* st) {
             NodeIdStruct nodes[1];
             return QxCRedundantSessionUnregisterNodes(h, 0, 1, nodes, nullptr, nullptr, 0, st);
         }},
    };
    for (const Service& service : services) {
        for (unsigned int answer : {cGood, cUncertain, cTimeout}) {
            SCOPED_TRACE(std::string(service.entry) + Name(answer));
            m_stack->serviceAnswers[service.fake].status = QxStatus(answer);
            unsigned int status = cUnset;
            // With a valid handle these functions return 0 whatever the service answers. With a
            // null handle they return BadInternalError as well as writing it to the status, as the
            // table of null rows shows.
            EXPECT_EQ(service.call(&status), 0u);
            EXPECT_EQ(status, answer);
            Lines expected{std::string("I:") + service.entry};
            // Here the test is for "not Good", where the plain session's test expects the line for
            // the Bad answer alone. An uncertain browse thus adds "E:Error result from API call
            // Client::RedundantSession::browse() " followed by the status name.
            if (answer != cGood)
                expected.push_back(std::string("E:Error result from API call ") + service.error + Name(answer));
            EXPECT_EQ(records.take(), expected);
        }
        m_stack->serviceAnswers.erase(service.fake);
    }
    // The two asynchronous browses keep the plain form: returned, recorded when bad only.
    BrowseDescriptionStruct nodes[1];
    // The count is one past the signed range, as in the plain session's test, and the array has
    // one item. The next call repeats it with a count that fits.
    EXPECT_EQ(QxCRedundantSessionBrowseAsync(h, nullptr, nullptr, 0x80000000u, nodes, 0, 1, 0), cInvalidArgument);
    EXPECT_EQ(QxCRedundantSessionBrowseAsync(h, nullptr, nullptr, 1, nodes, 0, 1, 0), cGood);
    // Three lines for two calls. The error text repeats the entry text, without the "Client::"
    // that the blocking services above have in theirs.
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSession::browseAsync(...) ",
                     "E:Error result from API call RedundantSession::browseAsync(...) BadInvalidArgument",
                     "I:RedundantSession::browseAsync(...) "}));
    // The second browse was really sent, so its answer has to be over before the local node array
    // goes out of scope.
    m_stack->joinThreads();
}

// Indexes the core cannot serve: past the list, or the primary while none is known; nothing is sent.
TEST_F(FlatRedundantSession, IndexesOutsideTheListAreRefusedAndRecorded) {
    twoServers();
    Records records;
    // A baseline and not an assumed zero: the check at the end compares with it, so calls made
    // while the servers were set up would do no harm.
    const size_t sent = m_stack->serviceCalls().size();
    unsigned int status = cUnset;
    // Servers 0 and 1 exist, so 2 is just past the end and counts as a wrong argument.
    EXPECT_EQ(read(2, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    // Asking for the primary is a valid argument, but none has been chosen, so the answer is about
    // the state and not about the argument.
    EXPECT_EQ(read(kPrimary, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSession::read(...) ",
                     "E:Error result from API call Client::RedundantSession::read() BadInvalidArgument",
                     "I:RedundantSession::read(...) ",
                     "E:Error result from API call Client::RedundantSession::read() BadInvalidState"}));
    // Neither refused read reached the stack; the check comes before the calls below, which ask
    // for state and do not read.
    EXPECT_EQ(m_stack->serviceCalls().size(), sent);

    // Starts as true, so the false after the refused call was written by the function: a bad index
    // leaves no stale answer behind. Index 0 then gives true, because twoServers() marked that
    // session connected.
    bool connected = true;
    EXPECT_EQ(QxCRedundantSessionIsConnected(m_handle, &connected, 2), cInvalidArgument);
    EXPECT_FALSE(connected);
    EXPECT_EQ(QxCRedundantSessionIsConnected(m_handle, &connected, 0), cGood);
    EXPECT_TRUE(connected);
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSession::isConnected(...) ",
                     "E:Error result from API call Client::RedundantSession::isConnected() BadInvalidArgument",
                     "I:RedundantSession::isConnected(...) "}));
    // The same rule for a number: the 5 is replaced by 0 when index 7 is refused.
    double revised = 5;
    EXPECT_EQ(QxCRedundantSessionGetRevisedSessionTimeout(m_handle, &revised, 7), cInvalidArgument);
    EXPECT_EQ(revised, 0.0);
    // The comparison is exact, and this function's error text has no parentheses after the method
    // name, unlike that of isConnected above.
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSession::getRevisedSessionTimeout(...) ",
                     "E:Error result from API call Client::RedundantSession::getRevisedSessionTimeout BadInvalidArgument"}));
}

// While the redundant session is to be connected its settings are refused, each recorded with its own text.
TEST_F(FlatRedundantSession, SettersAreRefusedWhileConnectedWithTheirTexts) {
    twoServers();
    // The refusals hang on this target state. Server 0 is marked connected in the next test too,
    // where setName and setRedundancyMode are accepted because the target state was not set.
    m_redundant->setTargetState(1);
    Records records;
    UserIdentityTokenStruct token;
    const char* const cNonePolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";
    const struct {
        // Completes the entry record, which has "(...)" for each of these methods.
        const char* method;
        // Completes the error record. It is a column of its own because the security configuration
        // keeps "(...)" there while the other methods have "()".
        const char* error;
        std::function<unsigned int()> call;
    } setters[] = {
        {"setName", "setName() ", [&] { return QxCRedundantSessionSetName(m_handle, "x"); }},
        {"setSessionTimeout", "setSessionTimeout() ", [&] { return QxCRedundantSessionSetSessionTimeout(m_handle, 5); }},
        {"setNetworkTimeout", "setNetworkTimeout() ", [&] { return QxCRedundantSessionSetNetworkTimeout(m_handle, 5); }},
        {"setSecurityConfiguration", "setSecurityConfiguration(...) ",
         [&] { return QxCRedundantSessionSetSecurityConfiguration(m_handle, 1, cNonePolicy); }},
        {"setUserSecurityPolicy", "setUserSecurityPolicy() ",
         [&] { return QxCRedundantSessionSetUserSecurityPolicy(m_handle, cNonePolicy); }},
        {"setUserIdentityToken", "setUserIdentityToken() ",
         [&] { return QxCRedundantSessionSetUserIdentityToken(m_handle, &token); }},
        {"setRedundancyMode", "setRedundancyMode() ", [&] { return QxCRedundantSessionSetRedundancyMode(m_handle, 1); }},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.method);
        // These setters have no status out-parameter, so the refusal is their return value.
        EXPECT_EQ(setter.call(), cInvalidState);
        // For setName this gives "I:RedundantSession::setName(...) " and "E:Error result from API
        // call Client::RedundantSession::setName() BadInvalidState".
        EXPECT_EQ(records.take(),
                  (Lines{std::string("I:RedundantSession::") + setter.method + "(...) ",
                         std::string("E:Error result from API call Client::RedundantSession::") + setter.error +
                             "BadInvalidState"}));
    }
    // Set back before TearDown clears the session, as the plain session's test does.
    m_redundant->setTargetState(0);
}

TEST_F(FlatRedundantSession, SettingsAndSwitchoverAnswerAsTheCoreDoes) {
    twoServers();
    Records records;
    unsigned int status = cUnset;
    // Server 1 exists, so the index is not at fault: a switchover is refused because of the
    // session's state. The refusal is in the status, while the call returns 0.
    EXPECT_EQ(QxCRedundantSessionSwitchover(m_handle, nullptr, 1, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    // 4 is refused and 2 accepted; the getter then has to show the accepted one.
    EXPECT_EQ(QxCRedundantSessionSetRedundancyMode(m_handle, 4), cInvalidArgument);
    EXPECT_EQ(QxCRedundantSessionSetRedundancyMode(m_handle, 2), cGood);
    unsigned int value = 0;
    EXPECT_EQ(QxCRedundantSessionGetRedundancyMode(m_handle, &value), 0u);
    EXPECT_EQ(value, 2u);
    // A null out-pointer with a valid handle is refused, but the list below holds just the entry
    // record for this call and no error record.
    EXPECT_EQ(QxCRedundantSessionGetName(m_handle, nullptr), cInvalidArgument);
    EXPECT_EQ(QxCRedundantSessionSetName(m_handle, "pair"), cGood);
    char* name = nullptr;
    EXPECT_EQ(QxCRedundantSessionGetName(m_handle, &name), 0u);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "pair");
    QxFreeMemory(name);
    EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(m_handle, &value), 0u);
    // What the getter gives while no primary has been chosen. It is one less than kPrimary, the
    // index that asks for the primary, so the two must not be taken for each other.
    EXPECT_EQ(value, 0xFFFFFFFEu);
    unsigned int count = 0;
    char** urls = nullptr;
    EXPECT_EQ(QxCRedundantSessionGetUrls(m_handle, &count, &urls), cGood);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(urls[1], "opc.tcp://b.test:4840");
    // Each address is a text of its own and the array a further block, so the texts are freed
    // first; once the array is gone their pointers could no longer be read.
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(urls[i]);
    QxFreeMemory(urls);
    void* description = &status;
    NodeIdStruct type;
    type.setNumeric_API(0, 12345);
    // The result is kept but not compared. What counts is that this call leaves no record,
    // although it comes last before the list is taken.
    const unsigned int found = QxCRedundantSessionGetDataTypeDescription(m_handle, &type, &description, 0);
    // Nine calls give eleven lines, since the refused switchover and the refused mode 4 each add
    // an error record. The list ends with getUrls, which shows that the data type call after it
    // wrote nothing.
    EXPECT_EQ(records.take(),
              (Lines{"I:RedundantSession::switchover(...) ",
                     "E:Error result from API call Client::RedundantSession::switchover() BadInvalidState",
                     "I:RedundantSession::setRedundancyMode(...) ",
                     "E:Error result from API call Client::RedundantSession::setRedundancyMode() BadInvalidArgument",
                     "I:RedundantSession::setRedundancyMode(...) ", "I:RedundantSession::getRedundancyMode(...) ",
                     "I:RedundantSession::getName(...) ", "I:RedundantSession::setName(...) ",
                     "I:RedundantSession::getName(...) ", "I:RedundantSession::getPrimaryIndex(...) ",
                     "I:RedundantSession::getUrls(...) "}));
    (void)found;
}

}  // namespace clientsession_flat_test
