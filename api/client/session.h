/* The application's client sessions, plain and redundant: each object
 * creates its core session through the flat construct function and
 * registers itself as its twin; the core's callbacks reach the virtual
 * operations below through the client up-calls (api/clientupcalls.h).
 * Every default does nothing, except the redundant session's
 * onServiceLevelChanged, which keeps the best server primary.
 *
 * The plain session keeps no state of its own: every setting lives in the
 * core session; getters answer the value without a status, setters and
 * operations answer the flat function's status. An object without core
 * session (built with Session(bool)) calls nothing: every operation answers
 * BadInternalError, every getter its empty value (the two views null).
 *
 * Vectors, views and byte strings handed to an operation live only for the
 * call: the application copies what it keeps. The operations run on the
 * core's threads (completions on the session's work-item thread, errors
 * and state changes on "Qx:Event Dispatcher") with no lock of the library
 * held; an exception thrown by one is caught and logged by the up-call and
 * the callback is dropped. */
#ifndef VELQUIN_CLIENT_SESSION_H_
#define VELQUIN_CLIENT_SESSION_H_

#include <string>
#include <vector>

#include "../values/bytestring.h"
#include "../values/nodeid.h"
#include "../values/useridentitytoken.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class BrowseResult;
class ByteString;
class CallMethodResult;
class ContentFilterResult;
class DataValue;
class HistoryReadDataResult;
class HistoryReadEventResult;
class ParsingResult;
class QueryDataSet;
class BrowseDescription;
class BrowsePath;
class BrowsePathResult;
class CallMethodRequest;
class ContentFilterResult;
class DataTypeDescription;
class DiagnosticInfo;
class HistoryReadValueId;
class IBrowseDescription;
class IContentFilter;
class IUserAuthenticationToken;
class IViewDescription;
class NodeTypeDescription;
class ReadEventDetails;
class ReadProcessedDetails;
class ReadRawDetails;
class ReadValueId;
class ReferenceDescription;
class StringTable;
class Value;
class WriteValue;

namespace Client {

class Subscription;
class RedundantSubscription;

class OSTRIK_EXPORT Session : public Base {
public:
    // A new core session (served by "Qx:Global Worker Thread") with this object as its twin.
    Session();
    // The twin of an existing core session.
    explicit Session(void* coreSession);
    // For derived classes that bring no core session; the flag is not used.
    explicit Session(bool);
    ~Session() override;

    static ObjectPointer<Session> create();

    /* ---- Settings. Setters refuse what the core refuses (BadInvalidArgument:
     * a message security mode other than None, Sign, SignAndEncrypt; an
     * unknown security policy; a reconnect interval from 1 to 999 ms; a
     * monitoring interval from 1 to 99 ms) and, from connect until
     * disconnect, the ones that the server would need to see again
     * (BadInvalidState): name, timeouts, security, identity, locales. */
    std::string getUrl() const;
    tagEnumStatusCode setUrl(const std::string& url);
    double getSessionTimeout() const;
    tagEnumStatusCode setSessionTimeout(double milliseconds);
    double getRevisedSessionTimeout() const;
    tagEnumMessageSecurityMode getMessageSecurityMode() const;
    tagEnumStatusCode setMessageSecurityMode(tagEnumMessageSecurityMode mode);
    std::string getSecurityPolicy() const;
    tagEnumStatusCode setSecurityPolicy(const std::string& policyUri);
    tagEnumStatusCode setSecurityConfiguration(tagEnumMessageSecurityMode mode, const std::string& policyUri);
    std::string getUserSecurityPolicy() const;
    tagEnumStatusCode setUserSecurityPolicy(const std::string& policyUri);
    std::string getName() const;
    tagEnumStatusCode setName(const std::string& name);
    ByteString getServerCertificate() const;
    tagEnumStatusCode setServerCertificate(const ByteString& certificate);
    unsigned int getNetworkTimeout() const;
    tagEnumStatusCode setNetworkTimeout(unsigned int milliseconds);
    unsigned int getAutoReconnectInterval() const;
    tagEnumStatusCode setAutoReconnectInterval(unsigned int milliseconds);
    unsigned int getConnectionMonitoringInterval() const;
    tagEnumStatusCode setConnectionMonitoringInterval(unsigned int milliseconds);
    unsigned int getServiceTimeout(tagEnumTimeoutGroup group) const;
    tagEnumStatusCode setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds);
    // The same hint for the eight service groups; Good whatever each group answered.
    tagEnumStatusCode setDefaultRequestTimeoutHint(unsigned int milliseconds);
    // The hint the eight groups share; 0 when they differ.
    unsigned int getDefaultRequestTimeoutHint() const;
    // Empties locales first; they stay empty on a bad status.
    tagEnumStatusCode getPreferredLocales(std::vector<std::string>* locales) const;
    tagEnumStatusCode setPreferredLocales(const std::vector<std::string>& locales);

    /* ---- Identity. A null authentication clears the identity; a null
     * identity token is refused (BadInvalidArgument) and changes nothing. The
     * two views show the core session's records in place: an earlier pointer
     * shows the current token. */
    tagEnumStatusCode setUserIdentity(const IUserAuthenticationToken* token);
    tagEnumStatusCode setUserIdentity(const IUserAuthenticationToken& token);
    tagEnumStatusCode setUserIdentityToken(const IUserIdentityToken* token);
    const IUserIdentityToken* getUserIdentityToken() const;
    const INodeId* getSessionId() const;
    // Activates the session again with another user; the old one stays when that fails.
    tagEnumStatusCode impersonateDifferentUser(const IUserIdentityToken* token, const std::string& userSecurityPolicy,
                                               const std::vector<std::string>& locales);
    tagEnumStatusCode impersonateDifferentUser(const IUserIdentityToken* token, const std::string& userSecurityPolicy);

    /* ---- Connection. connect blocks until the core session is connected or
     * has given up; a session the application does not hold (never given to
     * Application::addSession) is refused with BadInternalError.
     *
     * connect and disconnect may be called from any callback, also from one
     * on the session's own work-item thread ("Qx:Global Worker Thread", which
     * every plain session shares): there they run the session's connect
     * steps on the calling thread rather than wait for them, so they return
     * as elsewhere and no other session is held up beyond the call. When
     * what is left waits for work queued behind the callback, they answer
     * BadTimeout after the network time-out and the change completes once
     * the callback has returned. The services' short forms and long forms
     * wait only for the server and may be called from any callback too. */
    tagEnumStatusCode connect(bool deep = false);
    tagEnumStatusCode disconnect();
    bool isConnected() const;

    // ---- Subscriptions: the twins, a null pointer for a core subscription without one.
    tagEnumStatusCode addSubscription(ObjectPointer<Subscription> subscription);
    tagEnumStatusCode removeSubscription(ObjectPointer<Subscription> subscription);
    std::vector<ObjectPointer<Subscription>> getSubscriptions();
    std::vector<ObjectPointer<const Subscription>> getSubscriptions() const;

    /* ---- What the session read from the server. getNamespaceTable leaves
     * table as it was unless a table came back; an unknown data type answers
     * null. */
    tagEnumStatusCode getNamespaceTable(ObjectPointer<const StringTable>* table) const;
    tagEnumStatusCode updateNamespaceTable();
    ObjectPointer<const DataTypeDescription> getDataTypeDescription(const INodeId& dataTypeId) const;
    tagEnumStatusCode getDataTypeNodeIds(std::vector<NodeId>& ids) const;

    /* ---- Services: a short form, a long one and an asynchronous one that
     * completes through its on<Service>Complete (none follows a bad status;
     * one with BadDisconnect and no results when the session disconnects
     * first). Inputs are lent to the call; output vectors are emptied first,
     * so they are empty after a failure, and a per-item failure is the
     * item's status, not the call's. A long form takes the request's
     * diagnostics mask first (0x3FF: all), puts a new, empty table into
     * stringTable (also when it fails), whose strings the diagnostic records
     * index, and fills diagnosticInfo with the service's own. Missing
     * required arguments (history details, query view and filter, the view
     * of browseAsync, cancelTransaction's count) answer BadInvalidArgument
     * without a request. */
#include "sessionservices.gen.h"

    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);
    virtual void onReadComplete(void* context, tagEnumStatusCode status, std::vector<DataValue>& values);
    virtual void onWriteComplete(void* context, tagEnumStatusCode status, std::vector<tagEnumStatusCode>& results);
    virtual void onHistoryReadRawComplete(void* context, tagEnumStatusCode status,
                                          std::vector<HistoryReadDataResult>& results);
    virtual void onHistoryReadProcessedComplete(void* context, tagEnumStatusCode status,
                                                std::vector<HistoryReadDataResult>& results);
    virtual void onHistoryReadEventComplete(void* context, tagEnumStatusCode status,
                                            std::vector<HistoryReadEventResult>& results);
    virtual void onQueryFirstComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                      const ByteString& continuationPoint,
                                      const std::vector<ParsingResult>& parsingResults,
                                      const ContentFilterResult& filterResult);
    virtual void onQueryNextComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                     const ByteString& continuationPoint);
    virtual void onBrowseComplete(void* context, tagEnumStatusCode status, const std::vector<BrowseResult>& results);
    virtual void onBrowseNextComplete(void* context, tagEnumStatusCode status,
                                      const std::vector<BrowseResult>& results);
    virtual void onCallMethodsComplete(void* context, tagEnumStatusCode status,
                                       std::vector<CallMethodResult>& results);

private:
    void initMembers();

    InnerNodeId m_sessionId;
    InnerUserIdentityToken m_userIdentityToken;
};

/* A session over a set of redundant servers. Every operation carries the
 * index of the server it concerns last (the answering server for the
 * completions). */
class OSTRIK_EXPORT RedundantSession : public Base {
public:
    // A new core redundant session (it starts its switchover thread) with this object as its twin.
    RedundantSession();
    explicit RedundantSession(void* coreSession);
    explicit RedundantSession(bool);
    ~RedundantSession() override;

    static ObjectPointer<RedundantSession> create();
    // There are no views to bind.
    void initMembers() {}

    /* ---- Server set: entry i of both lists is server i. Lists of different
     * lengths, empty lists or a URL twice: BadInvalidArgument, the set stays. */
    tagEnumStatusCode setServerInformation(const std::vector<std::string>& urls,
                                           const std::vector<ByteString>& certificates);
    // Empty the vector first; it stays empty on a bad status.
    tagEnumStatusCode getUrls(std::vector<std::string>& urls) const;
    tagEnumStatusCode getServerCertificates(std::vector<ByteString>& certificates) const;

    /* ---- Settings, kept by the core and given to every member session. A
     * getter answers 0 or "" when the flat call fails (an object without core
     * session); the setters answer what the core answers. */
    std::string getName() const;
    tagEnumStatusCode setName(const std::string& name);
    double getSessionTimeout() const;
    tagEnumStatusCode setSessionTimeout(double milliseconds);
    tagEnumMessageSecurityMode getMessageSecurityMode() const;
    std::string getSecurityPolicy() const;
    tagEnumStatusCode setSecurityConfiguration(tagEnumMessageSecurityMode mode, const std::string& policyUri);
    std::string getUserSecurityPolicy() const;
    tagEnumStatusCode setUserSecurityPolicy(const std::string& policyUri);
    // A copy of the core's token; anonymous when there is none.
    UserIdentityToken getUserIdentityToken() const;
    tagEnumStatusCode setUserIdentityToken(const IUserIdentityToken* token);
    tagEnumStatusCode impersonateDifferentUser(const IUserIdentityToken* token, const std::string& userSecurityPolicy,
                                               const std::vector<std::string>& locales);
    tagEnumStatusCode impersonateDifferentUser(const IUserIdentityToken* token, const std::string& userSecurityPolicy);
    unsigned int getNetworkTimeout() const;
    tagEnumStatusCode setNetworkTimeout(unsigned int milliseconds);
    unsigned int getConnectionMonitoringInterval() const;
    tagEnumStatusCode setConnectionMonitoringInterval(unsigned int milliseconds);
    unsigned int getAutoReconnectInterval() const;
    tagEnumStatusCode setAutoReconnectInterval(unsigned int milliseconds);
    tagEnumStatusCode getPreferredLocales(std::vector<std::string>& locales) const;
    tagEnumStatusCode setPreferredLocales(const std::vector<std::string>& locales);
    unsigned int getServiceTimeout(tagEnumTimeoutGroup group) const;
    tagEnumStatusCode setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds);
    tagEnumRedundancySupport getRedundancyMode() const;
    tagEnumStatusCode setRedundancyMode(tagEnumRedundancySupport mode);
    // The primary server's index; 0xFFFFFFFE when there is none.
    unsigned int getPrimaryServerIndex() const;

    /* ---- Connection and what each member session holds. A server index at
     * or beyond the server count: BadInvalidArgument; 0xFFFFFFFF without a
     * primary: BadInvalidState. The flag then reads false and the timeout 0;
     * the other out-arguments stay as they were. */
    /* Both may be called from the session's own callbacks: on a server's
     * thread ("Qx:RS #") they run that server's connect steps themselves;
     * on a server's thread or the switchover thread they answer
     * BadInvalidState at once (logged) while another connect, disconnect or
     * switchover of this session is under way, which may be waiting for
     * the calling thread. */
    tagEnumStatusCode connect(bool connectSubscriptions = false);
    tagEnumStatusCode disconnect();
    tagEnumStatusCode isConnected(bool& connected, unsigned int serverIndex) const;
    bool isConnected();
    tagEnumStatusCode getSessionId(NodeId& sessionId, unsigned int serverIndex) const;
    NodeId getSessionId();
    tagEnumStatusCode getRevisedSessionTimeout(double& milliseconds, unsigned int serverIndex) const;
    double getRevisedSessionTimeout() const;
    tagEnumStatusCode getNamespaceTable(ObjectPointer<const StringTable>& table, unsigned int serverIndex) const;
    ObjectPointer<const StringTable> getNamespaceTable() const;
    tagEnumStatusCode updateNamespaceTable(unsigned int serverIndex);
    tagEnumStatusCode getDataTypeDescription(const INodeId& dataTypeId,
                                             ObjectPointer<const DataTypeDescription>& description,
                                             unsigned int serverIndex) const;
    ObjectPointer<const DataTypeDescription> getDataTypeDescription(const INodeId& dataTypeId) const;

    // ---- Subscriptions: the twins, a null pointer for a core subscription without one.
    tagEnumStatusCode addSubscription(ObjectPointer<RedundantSubscription> subscription);
    tagEnumStatusCode removeSubscription(ObjectPointer<RedundantSubscription> subscription);
    std::vector<ObjectPointer<RedundantSubscription>> getSubscriptions();
    std::vector<ObjectPointer<const RedundantSubscription>> getSubscriptions() const;

    /* ---- Services: the plain session's three forms through the server that
     * the trailing index names (0xFFFFFFFF, the default: the primary when the
     * request is made; a switchover does not move a request that was started).
     * An index at or beyond the server count answers BadInvalidArgument,
     * 0xFFFFFFFF without a primary BadInvalidState, with no request sent and
     * no completion. Completions carry the index of the server that answered. */
#include "redundantsessionservices.gen.h"

    /* Asks for a switchover to a server (0xFFFFFFFE: none); it runs later on
     * the session's switchover thread and ends with onSwitchoverComplete
     * carrying the context. BadInvalidState unless connected,
     * BadInvalidArgument for an index at or beyond the server count. */
    tagEnumStatusCode switchoverAsync(void* context, unsigned int serverIndex);

    virtual void onSwitchoverComplete(void* context, tagEnumStatusCode status, const std::vector<bool>& connected,
                                      unsigned int primaryIndex);
    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);
    /* One ServiceLevel per server in server order and the current primary.
     * The default keeps the primary while its level is usable (Good, a
     * scalar Byte) and no other server's usable level is higher; otherwise
     * it asks for a switchover to the server with the highest usable level
     * (the lower index on a tie), or to 0xFFFFFFFE when none is usable and
     * that is not the primary already. */
    virtual void onServiceLevelChanged(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex);
    virtual void onReadComplete(void* context, tagEnumStatusCode status, const std::vector<DataValue>& values,
                                unsigned int serverIndex);
    virtual void onWriteComplete(void* context, tagEnumStatusCode status, const std::vector<tagEnumStatusCode>& results,
                                 unsigned int serverIndex);
    virtual void onHistoryReadRawComplete(void* context, tagEnumStatusCode status,
                                          const std::vector<HistoryReadDataResult>& results, unsigned int serverIndex);
    virtual void onHistoryReadProcessedComplete(void* context, tagEnumStatusCode status,
                                                const std::vector<HistoryReadDataResult>& results,
                                                unsigned int serverIndex);
    virtual void onHistoryReadEventComplete(void* context, tagEnumStatusCode status,
                                            const std::vector<HistoryReadEventResult>& results,
                                            unsigned int serverIndex);
    virtual void onQueryFirstComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                      const ByteString& continuationPoint,
                                      const std::vector<ParsingResult>& parsingResults,
                                      const ContentFilterResult& filterResult, unsigned int serverIndex);
    virtual void onQueryNextComplete(void* context, tagEnumStatusCode status, const std::vector<QueryDataSet>& dataSets,
                                     const ByteString& continuationPoint, unsigned int serverIndex);
    virtual void onBrowseComplete(void* context, tagEnumStatusCode status, const std::vector<BrowseResult>& results,
                                  unsigned int serverIndex);
    virtual void onBrowseNextComplete(void* context, tagEnumStatusCode status,
                                      const std::vector<BrowseResult>& results, unsigned int serverIndex);
    virtual void onCallMethodsComplete(void* context, tagEnumStatusCode status,
                                       const std::vector<CallMethodResult>& results, unsigned int serverIndex);
};

}  // namespace Client
}  // namespace Velquin

#endif
