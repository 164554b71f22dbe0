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
 * Lock order: m_connectSync (serialises connect, disconnect, switchover,
 * setServerInformation_API, the mode, a change of user and clear; a switchover holds it until
 * the new primary is served and reported, not over the other servers'
 * clean-up that follows on its thread), then m_sync (the guard of
 * the settings and lists), then the locks of the per-server sessions and of
 * the redundant subscriptions, then s_LifeTimeSemaphore. m_callbackSync is
 * taken alone or after m_connectSync, never while the observer runs.
 * Blocking calls into per-server sessions (their connect and disconnect, the
 * wait for their pending actions, the stop of their threads) run with
 * m_sync released; the end of a per-server connect lets the session's state
 * lock go before it takes m_sync.
 *
 * Threads: the per-server connects, disconnects and level reads end on the
 * per-server threads; the per-server state changes arrive on "Qx:Event
 * Dispatcher" and never wait there for a server; the reports to the observer
 * (state, levels) are work items on "Qx:Global Worker Thread", the
 * switchover's end comes on "Qx:RSSO ", completions on the per-server threads. */
#ifndef QXCLIENTREDUNDANTSESSION_H_
#define QXCLIENTREDUNDANTSESSION_H_

#include <map>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/types/datavaluestruct.h"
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

class BrowseDescriptionStruct;
class BrowsePathResultStruct;
class BrowsePathStruct;
class BrowseResultStruct;
class CallMethodRequestStruct;
class CallMethodResultStruct;
class ContentFilterResultStruct;
class ContentFilterStruct;
class DiagnosticInfoStruct;
class HistoryReadResultStruct;
class HistoryReadValueIdStruct;
class NodeIdStruct;
class NodeTypeDescriptionStruct;
class ParsingResultStruct;
class QueryDataSetStruct;
class QxDataTypeDescription;
class QxStringTable;
class ReadEventDetailsStruct;
class ReadProcessedDetailsStruct;
class ReadRawModifiedDetailsStruct;
class ReadValueIdStruct;
class ReferenceDescriptionStruct;
class ValueStruct;
class ViewDescriptionStruct;
class WriteValueStruct;
class QxClientRedundantSession;

/* The observer of a redundant session. Every operation gets the redundant
 * session first and a server index last: the reporting server's position
 * (0xFFFFFFFE when it is no longer listed); for onServiceLevelChanged the
 * primary at the change, for onSwitchoverComplete the new primary. Arrays
 * are the caller's and valid during the call only. Every operation has an
 * empty default. */
class OSTRIK_EXPORT IClientRedundantSessionCallback : public virtual IObserver {
public:
    ~IClientRedundantSessionCallback() override {}
    virtual void onStateChange(QxClientRedundantSession*, bool /*connected*/, unsigned int /*index*/) {}
    virtual void onError(QxClientRedundantSession*, tagEnumStatusCode, unsigned int) {}
    virtual void onReadComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int, DataValueStruct*,
                                unsigned int) {}
    virtual void onWriteComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                 tagEnumStatusCode*, unsigned int) {}
    virtual void onCallMethodsComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                       CallMethodResultStruct*, unsigned int) {}
    virtual void onBrowseComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                  BrowseResultStruct*, unsigned int) {}
    virtual void onBrowseNextComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                      BrowseResultStruct*, unsigned int) {}
    virtual void onHistoryReadRawComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                          HistoryReadResultStruct*, unsigned int) {}
    virtual void onHistoryReadProcessedComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                                HistoryReadResultStruct*, unsigned int) {}
    virtual void onHistoryReadEventComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                            HistoryReadResultStruct*, unsigned int) {}
    virtual void onQueryFirstComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                      QueryDataSetStruct*, ByteStringStruct*, unsigned int, ParsingResultStruct*,
                                      ContentFilterResultStruct*, unsigned int) {}
    virtual void onQueryNextComplete(QxClientRedundantSession*, void*, tagEnumStatusCode, unsigned int,
                                     QueryDataSetStruct*, ByteStringStruct*, unsigned int) {}
    // The service level of every server in server order.
    virtual void onServiceLevelChanged(QxClientRedundantSession*, unsigned int /*count*/,
                                       const DataValueStruct* /*levels*/, unsigned int /*primary*/) {}
    // One connected flag per server in server order.
    virtual void onSwitchoverComplete(QxClientRedundantSession*, void* /*context*/, tagEnumStatusCode,
                                      unsigned int /*count*/, const bool* /*connected*/, unsigned int /*primary*/) {}
};

/* The context of one asynchronous connect or disconnect of a per-server
 * session: its session, the connect's result and the service level read
 * after it (BadNoCommunication, Byte 0 until read). */
class OSTRIK_EXPORT ClientSessionRedundancyConnectInformation {
public:
    explicit ClientSessionRedundancyConnectInformation(const KwCmnPointer<QxClientSession>& session);
    virtual ~ClientSessionRedundancyConnectInformation();
    KwCmnPointer<QxClientSession> m_session;
    tagEnumStatusCode m_result;
    DataValueStruct m_serviceLevel;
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
    /* Target Connected; every per-server session is connected at once and
     * its service level read; once one server answered a Good level, the
     * others get as long again as that took (at least cMinConnectWaitMs).
     * The primary is the best level (Cold: the lowest connected index when
     * no level is usable); the redundant subscriptions follow it, and with
     * deep connect. One level report, then the state reports of the batch.
     * BadInternalError when the application does not hold this session,
     * BadInvalidState without servers; the connection result of server 0
     * when none connected. Connected already: Good, nothing started. */
    tagEnumStatusCode connect_API(bool deep);
    static constexpr unsigned int cMinConnectWaitMs = 200;
    /* Target Disconnected, no primary, every redundant subscription and
     * per-server session disconnected and waited for. BadInvalidState when
     * the target was Disconnected already (everything is done all the same). */
    tagEnumStatusCode disconnect(bool lockConnect);
    virtual tagEnumStatusCode disconnect_API();
    /* Called on a per-server thread or the switchover thread - from a
     * completion, a data change, an event or the switchover's report - a
     * connect or disconnect runs the steps of that thread's per-server
     * session itself while it waits (ClientStepsInPlace). It cannot wait for
     * m_connectSync there: its holder (another connect, disconnect or a
     * switchover) may wait for this very thread. When another thread holds
     * the lock it answers BadInvalidState at once, logged. */
    bool isOwnThread();
    // Takes m_connectSync: at once, or (false, logged) not at all on an own thread while another holds it.
    bool lockConnectFor(const char* what);
    // The completion of the per-server connects, disconnects and level reads; the kind tells them apart.
    enum : unsigned int { ActionConnected = 0, ActionServiceLevelRead = 1, ActionDisconnected = 2 };
    static void onSingleSessionConnected(Refcounted* owner, void* context, unsigned int kind,
                                         AsyncAgentResponse* response);
    tagEnumStatusCode doConnectDisconnectSingleSession(unsigned int kind, void* context, AsyncAgentResponse* response);
    /* Brings every per-server session to the state the target, the mode and
     * the primary ask for, with blocking connects and disconnects outside
     * the guard; `servers` limits it to the primary or to the others. */
    void updateConnectionStatus(RedundantServers servers = RedundantServers::All);
    /* The state a server's session should be brought to: the primary, and
     * every server in Warm and Hot mode or without a primary, the target; in
     * Cold mode a session of another server that wants to be connected,
     * Disconnected. False when nothing is to be done for it (the session
     * wants that state already, or the mode leaves it alone). */
    static bool wantedSessionState(unsigned int mode, int primaryIndex, unsigned int index, unsigned int target,
                                   unsigned int sessionTarget, unsigned int* wanted);
    /* A per-server session's connection change (on "Qx:Event Dispatcher").
     * Outside a batch: Cold elects the first connected server when there is
     * no primary and disconnects (asynchronously) any other that connects;
     * a disconnect sets the level BadCommunicationError; the change is
     * reported. Inside a batch only the level is kept; the batch reports. */
    void onStateChange(QxClientSession* session, bool connected) override;
    /* Posts one level report when a level differs (or force), then one state
     * report per server whose state differs, on the global worker.
     * BadInternalError for lists of differing length, BadOutOfMemory when
     * the level array cannot be made. */
    tagEnumStatusCode reportSuppressedStateChanges(const std::vector<DataValueStruct>& oldLevels,
                                                   const std::vector<DataValueStruct>& newLevels,
                                                   const std::vector<bool>& oldStates,
                                                   const std::vector<bool>& newStates, unsigned int primaryIndex,
                                                   bool force);
    // How long a disconnect waits for its per-server actions before it logs and waits on.
    static constexpr unsigned int cDisconnectWaitMs = 120000;

    // ---- Service levels and switchover.
    /* The best usable level (Good, scalar Byte): the highest, the lowest
     * index of equals; 0xFFFFFFFE when none is usable. */
    static unsigned int calculatePrimary(const std::vector<DataValueStruct>& levels);
    /* Stores a server's level and reports it unless only its time stamps
     * changed (or a batch runs). BadInvalidArgument for an index beyond the
     * servers, BadOutOfMemory when the report cannot be made. */
    tagEnumStatusCode updateServiceLevel(unsigned int serverIndex, const DataValueStruct& level);
    // Blocking read of the ServiceLevel; a failure comes back as the value's status with Byte 0.
    DataValueStruct readServiceLevelFromSession(const KwCmnPointer<QxClientSession>& session) const;
    /* The session's own monitoring reads (handle 0xFFFFFFFF) update the
     * level when Good with exactly one value; every other read goes to the
     * observer with the server index. */
    void onReadComplete(QxClientSession* session, void* context, unsigned int requestHandle,
                        tagEnumStatusCode status, unsigned int count, DataValueStruct* values) override;
    /* Queues a switchover to the server (0xFFFFFFFE: no primary), found again
     * by its URL when it runs on the switchover thread; its result reaches
     * onSwitchoverComplete. BadInvalidState unless the target is Connected,
     * BadInvalidArgument for an index beyond the servers (0xFFFFFFFF too). */
    tagEnumStatusCode switchover_API(void* context, unsigned int serverIndex);
    // The switchover itself (the work item's body).
    void executeSwitchover(void* context, const std::string& targetUrl);
    // The level records as they are now, and the connected flags.
    std::vector<DataValueStruct> getServiceLevels() const;

    // ---- Relays to the observer (the work items and the per-server sessions call them).
    virtual void onStateChange_Callback(bool connected, unsigned int index);
    virtual void onError_Callback(tagEnumStatusCode status, unsigned int index);
    virtual void onServiceLevelChanged_Callback(unsigned int count, DataValueStruct* levels, unsigned int index);
    virtual void onSwitchoverCompleted_Callback(void* context, tagEnumStatusCode status, unsigned int count,
                                                const bool* connected, unsigned int index);
    void onError(QxClientSession* session, tagEnumStatusCode status) override;
    void onWriteComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                         tagEnumStatusCode* results) override;
    void onCallMethodsComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                               CallMethodResultStruct* results) override;
    void onBrowseComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                          BrowseResultStruct* results) override;
    void onBrowseNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                              BrowseResultStruct* results) override;
    void onHistoryReadRawComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                  unsigned int count, HistoryReadResultStruct* results) override;
    void onHistoryReadProcessedComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                        unsigned int count, HistoryReadResultStruct* results) override;
    void onHistoryReadEventComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                    unsigned int count, HistoryReadResultStruct* results) override;
    void onQueryFirstComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                              unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                              ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                              ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult) override;
    void onQueryNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                             unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                             ByteStringStruct* continuationPoint) override;

    // ---- Services forwarded to the server of an index (0xFFFFFFFF: the primary); the index's status when it does not resolve.
    tagEnumStatusCode read_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                               unsigned int count, ReadValueIdStruct* nodes, double maxAge, QxStringTable* stringTable,
                               DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                               DataValueStruct** results, unsigned int* diagnosticsCount,
                               DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    // The request handle 0xFFFFFFFF belongs to the sessions' own reads: BadInvalidArgument.
    tagEnumStatusCode readAsync_API(void* context, tagEnumTimestampsToReturn timestamps, unsigned int count,
                                    ReadValueIdStruct* nodes, double maxAge, unsigned int requestHandle,
                                    unsigned int serverIndex);
    tagEnumStatusCode write_API(unsigned int returnDiagnostics, unsigned int count, WriteValueStruct* values,
                                QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                unsigned int* resultCount, tagEnumStatusCode** results, unsigned int* diagnosticsCount,
                                DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode writeAsync_API(void* context, unsigned int count, WriteValueStruct* values,
                                     unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode historyReadRaw_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                         bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                         unsigned int count, HistoryReadValueIdStruct* nodes,
                                         QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                         unsigned int* resultCount, HistoryReadResultStruct** results,
                                         unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                         unsigned int serverIndex);
    tagEnumStatusCode historyReadProcessed_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                               bool releaseContinuationPoints, ReadProcessedDetailsStruct* details,
                                               unsigned int count, HistoryReadValueIdStruct* nodes,
                                               QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                               unsigned int* resultCount, HistoryReadResultStruct** results,
                                               unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                               unsigned int serverIndex);
    tagEnumStatusCode historyReadEvent_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                           bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                           unsigned int count, HistoryReadValueIdStruct* nodes,
                                           QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                           unsigned int* resultCount, HistoryReadResultStruct** results,
                                           unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                           unsigned int serverIndex);
    tagEnumStatusCode historyReadRawAsync_API(void* context, tagEnumTimestampsToReturn timestamps,
                                              bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                              unsigned int count, HistoryReadValueIdStruct* nodes,
                                              unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode historyReadProcessedAsync_API(void* context, tagEnumTimestampsToReturn timestamps,
                                                    bool releaseContinuationPoints, ReadProcessedDetailsStruct* details,
                                                    unsigned int count, HistoryReadValueIdStruct* nodes,
                                                    unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode historyReadEventAsync_API(void* context, tagEnumTimestampsToReturn timestamps,
                                                bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                                unsigned int count, HistoryReadValueIdStruct* nodes,
                                                unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode queryFirst_API(unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count,
                                     NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter,
                                     unsigned int maxDataSets, unsigned int maxReferences, QxStringTable* stringTable,
                                     DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount,
                                     QueryDataSetStruct** dataSets, ByteStringStruct* continuationPoint,
                                     unsigned int* parsingResultCount, ParsingResultStruct** parsingResults,
                                     ContentFilterResultStruct* filterResult, unsigned int* diagnosticsCount,
                                     DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode queryFirstAsync_API(void* context, ViewDescriptionStruct* view, unsigned int count,
                                          NodeTypeDescriptionStruct* nodeTypes, ContentFilterStruct* filter,
                                          unsigned int maxDataSets, unsigned int maxReferences,
                                          unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode queryNext_API(unsigned int returnDiagnostics, bool releaseContinuationPoint,
                                    ByteStringStruct* continuationPoint, QxStringTable* stringTable,
                                    DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount,
                                    QueryDataSetStruct** dataSets, ByteStringStruct* revisedContinuationPoint,
                                    unsigned int serverIndex);
    tagEnumStatusCode queryNextAsync_API(void* context, bool releaseContinuationPoint,
                                         ByteStringStruct* continuationPoint, unsigned int requestHandle,
                                         unsigned int serverIndex);
    tagEnumStatusCode browse_API(unsigned int returnDiagnostics, ViewDescriptionStruct* view, unsigned int count,
                                 BrowseDescriptionStruct* nodes, unsigned int maxReferences, QxStringTable* stringTable,
                                 DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                 BrowseResultStruct** results, unsigned int* diagnosticsCount,
                                 DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode browseAsync_API(void* context, ViewDescriptionStruct* view, unsigned int count,
                                      BrowseDescriptionStruct* nodes, unsigned int maxReferences,
                                      unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode browseNode_API(ViewDescriptionStruct* view, BrowseDescriptionStruct* node, unsigned int* count,
                                     ReferenceDescriptionStruct** references, unsigned int serverIndex);
    tagEnumStatusCode browseNext_API(unsigned int returnDiagnostics, unsigned int count,
                                     const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                     QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                     unsigned int* resultCount, BrowseResultStruct** results,
                                     unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                     unsigned int serverIndex);
    tagEnumStatusCode browseNextAsync_API(void* context, unsigned int count,
                                          const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                          unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode translateBrowsePathToNodeIds_API(unsigned int returnDiagnostics, unsigned int pathCount,
                                                       const char** relativePaths, unsigned int startCount,
                                                       const char** startingNodes, QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics,
                                                       unsigned int* resultCount, BrowsePathResultStruct** results,
                                                       unsigned int* diagnosticsCount,
                                                       DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode translateBrowsePathToNodeIds2_API(unsigned int returnDiagnostics, unsigned int count,
                                                        const BrowsePathStruct** paths, QxStringTable* stringTable,
                                                        DiagnosticInfoStruct* serviceDiagnostics,
                                                        unsigned int* resultCount, BrowsePathResultStruct** results,
                                                        unsigned int* diagnosticsCount,
                                                        DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode callMethods_API(unsigned int returnDiagnostics, unsigned int count,
                                      CallMethodRequestStruct* requests, QxStringTable* stringTable,
                                      DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                      CallMethodResultStruct** results, unsigned int* diagnosticsCount,
                                      DiagnosticInfoStruct** diagnostics, unsigned int serverIndex);
    tagEnumStatusCode callMethodsAsync_API(void* context, unsigned int count, CallMethodRequestStruct* requests,
                                           unsigned int requestHandle, unsigned int serverIndex);
    tagEnumStatusCode callMethod_API(unsigned int returnDiagnostics, NodeIdStruct* objectId, NodeIdStruct* methodId,
                                     unsigned int inputCount, ValueStruct* inputs, QxStringTable* stringTable,
                                     DiagnosticInfoStruct* serviceDiagnostics, unsigned int* outputCount,
                                     ValueStruct** outputs, unsigned int* inputResultCount,
                                     tagEnumStatusCode** inputResults, unsigned int* inputDiagnosticsCount,
                                     DiagnosticInfoStruct** inputDiagnostics, DiagnosticInfoStruct* callDiagnostics,
                                     tagEnumStatusCode* methodStatus, unsigned int serverIndex);
    tagEnumStatusCode cancelRequest_API(unsigned int returnDiagnostics, unsigned int requestHandle,
                                        QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                        unsigned int* cancelCount, unsigned int serverIndex);
    tagEnumStatusCode registerNodes_API(unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodes,
                                        QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                        NodeIdStruct** registeredNodeIds, unsigned int serverIndex);
    tagEnumStatusCode unregisterNodes_API(unsigned int returnDiagnostics, unsigned int count,
                                          const NodeIdStruct* nodes, QxStringTable* stringTable,
                                          DiagnosticInfoStruct* serviceDiagnostics, unsigned int serverIndex);
    tagEnumStatusCode updateNamespaceTable_API(unsigned int serverIndex);
    // Per-server state; an index failure writes false, 0.0, an emptied table or description.
    tagEnumStatusCode isConnected_API(bool* connected, unsigned int serverIndex);
    tagEnumStatusCode getSessionId_API(NodeIdStruct* sessionId, unsigned int serverIndex);
    tagEnumStatusCode getRevisedSessionTimeout_API(double* timeout, unsigned int serverIndex);
    tagEnumStatusCode getNamespaceTable_API(QxStringTable** table, unsigned int serverIndex) const;
    tagEnumStatusCode getDataTypeDescription_API(const NodeIdStruct* dataTypeId, QxDataTypeDescription** description,
                                                 unsigned int serverIndex) const;
    /* A new user on every server, the primary first (unless all): a refusal
     * of the primary stores nothing and touches no other server; the others
     * take it for their next connect when not connected. A policy that is
     * not one of the four, and a null token, are BadInvalidArgument first. */
    tagEnumStatusCode impersonateDifferentUser_API(const UserIdentityTokenStruct* token,
                                                   const char* userSecurityPolicyUri, unsigned int localeCount,
                                                   const char** locales, bool all);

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
    // Copies taken under the session's lock, for callers that keep the text.
    std::string getSecurityPolicy();
    std::string getUserSecurityPolicy();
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
    tagEnumStatusCode getUrls_API(unsigned int* count, char*** urls);
    std::vector<std::string> getUrls_API() const;
    tagEnumStatusCode getServerCertificates_API(unsigned int* count, ByteStringStruct** certificates) const;

protected:
    /* For tests of what depends on the primary and the target without a
     * server: connect_API, switchover_API and disconnect set them otherwise. */
    tagEnumStatusCode setPrimaryIndex(unsigned int index);
    void setTargetState(unsigned int state);

private:
    void init(IClientRedundantSessionCallback* callback);
    // The observer with a reference (null without one); the caller releases it.
    IClientRedundantSessionCallback* heldCallback();
    // Per-server snapshots under the guard.
    std::vector<DataValueStruct> levelsLocked() const { return SessionInformation::toServiceLevels(m_sessions); }
    std::vector<bool> statesLocked() const { return SessionInformation::toConnectionStates(m_sessions); }
    // Posts a report work item on the global worker; false when it could not be queued (it is deleted).
    static bool postReport(NaltoUtil::WorkItem* item);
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
    /* What the application was last told of each per-server session's
     * connection: a late dispatcher event that repeats it (one a batch has
     * reported already) is not reported twice. */
    std::map<const QxClientSession*, bool> m_reportedStates;
};

#endif
