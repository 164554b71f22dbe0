/* A redundant client session: one logical session over a set of redundant
 * servers. It owns one plain client session per server, each served by a
 * work-item thread of its own ("Qx:RS #<index> <number>"), keeps per server
 * the last service level and the result of the last connection attempt,
 * names one server the primary (-2, read as 0xFFFFFFFE, while there is
 * none), hands its settings to every per-server session and holds the
 * redundant subscriptions that mirror one subscription onto the servers.
 *
 * Server index: the position of a server in the list given to
 * setServerInformation_API; 0xFFFFFFFF stands for the primary where an
 * operation allows it, 0xFFFFFFFE for no server.
 *
 * Lock order: m_connectSync (serialises setServerInformation_API, the mode,
 * disconnect and clear), then m_sync (the guard of the settings and lists),
 * then the locks of the per-server sessions and of the redundant
 * subscriptions, then s_LifeTimeSemaphore. m_callbackSync is taken alone or
 * after m_connectSync, never while the observer runs. Blocking calls into
 * per-server sessions (their disconnect, the wait for their pending actions,
 * the stop of their threads) run with m_sync released. */
#ifndef QXCLIENTREDUNDANTSESSION_H_
#define QXCLIENTREDUNDANTSESSION_H_

#include <map>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientsession.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "refcounted.h"

class ByteStringStruct;
class DataValueStruct;
class QxClientRedundantSubscription;
class WorkItemProcessor;
enum tagEnumRedundancySupport : unsigned int;

// The observer of a redundant session; its operations arrive with the session's reports.
class OSTRIK_EXPORT IClientRedundantSessionCallback : public virtual IObserver {
public:
    ~IClientRedundantSessionCallback() override {}
};

class OSTRIK_EXPORT QxClientRedundantSession : public ApiObject, public IClientSessionCallback {
public:
    enum : unsigned int { SessionStateDisconnected = 0, SessionStateConnected = 1 };
    // The server index of no server, and the alias of the primary.
    static constexpr unsigned int cNoServer = 0xFFFFFFFEu;
    static constexpr unsigned int cPrimary = 0xFFFFFFFFu;
    // How long the tear-down of a per-server session waits for its pending actions before it logs.
    static constexpr unsigned int cPendingActionsWaitMs = 120000;

    /* One server: its session, the session's processor and the last service
     * level (both owned by the redundant session) and the result of the last
     * connection attempt. A copy adds a reference to the session only. */
    struct OSTRIK_EXPORT SessionInformation {
        SessionInformation();
        KwCmnPointer<QxClientSession> m_session;
        WorkItemProcessor* m_processor;
        DataValueStruct* m_serviceLevel;
        tagEnumStatusCode m_connectionResult;
        static std::vector<DataValueStruct> toServiceLevels(const std::vector<SessionInformation>& list);
        static std::vector<bool> toConnectionStates(const std::vector<SessionInformation>& list);
    };

    QxClientRedundantSession();
    explicit QxClientRedundantSession(IClientRedundantSessionCallback* callback);
    QxClientRedundantSession(void* apiHandle, IClientRedundantSessionCallback* callback);
    ~QxClientRedundantSession() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;
    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }

    // ---- Servers.
    /* Sets the servers, one per URL in this order, each with the certificate
     * expected from it. Refused before any lock with BadInvalidArgument and
     * nothing changed: no URL, counts differing, a URL given twice. A URL
     * given again keeps its session (moved to its new index with its
     * connection, thread and service level; a changed certificate is taken
     * and the session disconnected asynchronously; a null certificate keeps
     * the one it has); a new URL gets a new session and thread; a URL no
     * longer given loses its session, which is disconnected and its thread
     * stopped. A failure while setting up a new server (its thread does not
     * start, a setting is refused, its certificate is null) undoes the whole
     * call and is answered. */
    tagEnumStatusCode setServerInformation_API(const std::vector<std::string>& urls,
                                               const std::vector<const ByteStringStruct*>& certificates);
    tagEnumStatusCode setServerInformation_API(unsigned int urlCount, const char** urls, unsigned int certificateCount,
                                               const ByteStringStruct** certificates);
    // Configures a new per-server session from the stored settings; the first refusal is answered.
    tagEnumStatusCode setSessionAttributes(KwCmnPointer<QxClientSession>& session, const std::string& url,
                                           const ByteStringStruct* certificate);

    /* 0xFFFFFFFF with allowPrimary: the primary, BadInvalidState without one.
     * Otherwise an index not below the number of servers is
     * BadInvalidArgument. A failure writes 0xFFFFFFFE; null resolved is allowed. */
    tagEnumStatusCode resolveRedundancyIndex(unsigned int index, bool allowPrimary, unsigned int* resolved) const;
    // The index of the server whose session this is; 0xFFFFFFFE for none.
    unsigned int getRedundancyIndex(const QxClientSession* session) const;
    // The resolved server's session with a reference; null and the resolve status otherwise.
    tagEnumStatusCode getSessionByIndex(unsigned int index, bool allowPrimary,
                                        KwCmnPointer<QxClientSession>& session) const;
    tagEnumStatusCode setConnectionResult(unsigned int index, tagEnumStatusCode result);
    tagEnumStatusCode getConnectionResult(unsigned int index, tagEnumStatusCode* result) const;
    // The name of the thread of a server's session, and of the switchover thread ("" for none).
    std::string getServerThreadName(unsigned int index) const;
    std::string getSwitchoverThreadName() const;
    bool isSwitchoverThreadRunning() const;

    // ---- Redundant subscriptions.
    /* Null, or one that has a session already: BadInvalidArgument. Else it
     * is added and mirrored onto the servers: the status of that. */
    tagEnumStatusCode addSubscription_API(QxClientRedundantSubscription* subscription);
    // Null or another session's: BadInvalidArgument. Else disconnected, cleared and dropped.
    tagEnumStatusCode removeSubscription_API(QxClientRedundantSubscription* subscription);
    // Each with one reference for the caller, in an array of QxAllocateMemory (made also for none).
    tagEnumStatusCode getSubscriptions_API(unsigned int* count, void*** subscriptions);

    // ---- Connection.
    virtual unsigned int getTargetState_API();
    // The target as connect and disconnect leave it; for the callers that drive it without a server.
    void setTargetState(unsigned int state);
    /* Target Disconnected, no primary, every redundant subscription
     * disconnected, every per-server session disconnected (blocking, without
     * the guard). BadInvalidState when the target was Disconnected already. */
    virtual tagEnumStatusCode disconnect_API();
    /* Brings every per-server session to the state the target, the mode and
     * the primary ask for, with blocking connects and disconnects outside
     * the guard. */
    void updateConnectionStatus();
    /* The state a server's session should be brought to: the primary, and
     * every server in Warm and Hot mode or without a primary, the target; in
     * Cold mode a session of another server that wants to be connected,
     * Disconnected. False when nothing is to be done for it (the session
     * wants that state already, or the mode leaves it alone). */
    static bool wantedSessionState(unsigned int mode, int primaryIndex, unsigned int index, unsigned int target,
                                   unsigned int sessionTarget, unsigned int* wanted);
    /* Stops the switchover thread, forgets the observer, clears and drops
     * every redundant subscription and every per-server session (which are
     * not disconnected here). Holds m_connectSync while the object is still
     * referenced. */
    virtual void clear();

    // ---- Settings, handed to every per-server session (the first refusal stops and is answered).
    tagEnumStatusCode setName_API(const char* name);
    const char* getName_API();
    std::string getName();
    tagEnumStatusCode setSecurityConfiguration_API(tagEnumMessageSecurityMode mode, const char* securityPolicyUri);
    tagEnumMessageSecurityMode getMessageSecurityMode_API();
    const char* getSecurityPolicy_API();
    tagEnumStatusCode setSessionTimeout_API(double timeout);
    double getSessionTimeout_API();
    tagEnumStatusCode setUserSecurityPolicy_API(const char* securityPolicyUri);
    const char* getUserSecurityPolicy_API();
    tagEnumStatusCode setUserIdentityToken_API(const UserIdentityTokenStruct* token);
    UserIdentityTokenStruct* getUserIdentityTokenHandle_API() const;
    tagEnumStatusCode setNetworkTimeout_API(unsigned int timeout);
    unsigned int getNetworkTimeout_API();
    tagEnumStatusCode setAutoReconnectInterval_API(unsigned int interval);
    unsigned int getAutoReconnectInterval_API() const;
    tagEnumStatusCode setConnectionMonitoringInterval_API(unsigned int interval);
    unsigned int getConnectionMonitoringInterval_API() const;
    tagEnumStatusCode setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int timeout);
    // 60000 for a group without an entry.
    unsigned int getServiceTimeout_API(tagEnumTimeoutGroup group) const;
    // Null arrays (or entries) with a count are BadInvalidArgument.
    tagEnumStatusCode setPreferredLocales_API(unsigned int count, const char** locales);
    tagEnumStatusCode setPreferredLocales(const std::vector<std::string>& locales);
    std::vector<std::string> getPreferredLocales();
    tagEnumStatusCode getPreferredLocales_API(unsigned int* count, char*** locales);
    // 1 Cold, 2 Warm, 3 Hot; only while the target is Disconnected.
    tagEnumStatusCode setRedundancyMode_API(tagEnumRedundancySupport mode);
    tagEnumRedundancySupport getRedundancyMode_API();
    unsigned int getPrimaryIndex_API() const;
    // The primary as the switchover and connect set it; -2 (0xFFFFFFFE) for none.
    tagEnumStatusCode setPrimaryIndex(unsigned int index);
    tagEnumStatusCode getUrls_API(unsigned int* count, char*** urls);
    std::vector<std::string> getUrls_API() const;
    tagEnumStatusCode getServerCertificates_API(unsigned int* count, ByteStringStruct** certificates) const;

private:
    void init(IClientRedundantSessionCallback* callback);
    // Disconnects, waits for and stops what a dropped server held, then frees its record's parts.
    void tearDown(SessionInformation& record, bool disconnect);
    std::vector<QxClientSession*> sessionList() const;

    /* The guard of m_protected: takes m_sync while locking is enabled
     * (it is not during init and destruction). */
    class Guard {
    public:
        explicit Guard(const QxClientRedundantSession& owner);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const QxClientRedundantSession& m_owner;
        bool m_locked;
    };

    IClientRedundantSessionCallback* m_callback;
    NaltoUtil::Sync m_callbackSync;
    NaltoUtil::Event m_pendingActionsDone;
    mutable NaltoUtil::Sync m_connectSync;
    std::string m_name;
    long m_pendingActions;
    WorkItemProcessor* m_switchoverProcessor;

    // m_protected: everything below is read and written under the guard.
    bool m_lockEnabled;
    mutable NaltoUtil::Sync m_sync;
    unsigned int m_targetState;
    tagEnumMessageSecurityMode m_messageSecurityMode;
    std::string m_securityPolicy;
    double m_sessionTimeout;
    std::string m_userSecurityPolicy;
    UserIdentityTokenStruct m_userIdentityToken;
    unsigned int m_networkTimeout;
    unsigned int m_autoReconnectInterval;
    unsigned int m_connectionMonitoringInterval;
    std::vector<std::string> m_preferredLocales;
    std::vector<KwCmnPointer<QxClientRedundantSubscription>> m_subscriptions;
    tagEnumRedundancySupport m_redundancyMode;
    std::vector<SessionInformation> m_sessions;
    int m_primaryIndex;
    bool m_suppressStateChanges;
    std::map<tagEnumTimeoutGroup, unsigned int> m_serviceTimeouts;
};

#endif
