/* The process-wide application object: the application's own version and
 * manufacturer, and every limit and default that the server and client parts
 * read when they make their objects (queue sizes, interval bounds, session
 * timeouts, continuation points, reconnect timing, diagnostics intervals,
 * service groups and service time-outs). The statics make it at library
 * start and release it at library end; the flat interface reaches every
 * setting through the _API operations.
 *
 * Threads: the single-word settings are relaxed atomics, read and written
 * without a lock. The service time-out map, which client sessions read while
 * the application may change it, is guarded by the application lock; the
 * version and manufacturer fields by the information lock, taken before the
 * application lock where both are held. */
#ifndef QXAPPLICATION_H_
#define QXAPPLICATION_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "QxTrace.h"
#include "core/application/ApiObject.h"
#include "core/application/qxaccessgroups.h"
#include "core/application/qxmonitoringstate.h"
#include "core/application/qxopenendpointtable.h"
#include "core/application/qxservicetypes.h"
#include "core/application/registerscheduledaction.h"
#include "core/stackadapter/asyncagentresponse.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/signaturedatastruct.h"
#include "nalto_peerrecordgate.h"
#include "nalto_sync.h"
#include "opcua_crypto.h"
#include "opcua_string.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientSession;
enum tagEnumRedundancySupport : unsigned int;

/* The application's information record. It grows with the description, the
 * PKI store and certificate fields and the redundancy data as those parts of
 * the application arrive. */
class OSTRIK_EXPORT ApplicationInfo {
public:
    // The file-based certificate store of the platform layer; nothing changes it.
    static constexpr unsigned int cPkiStoreTypeFile = 3;

    ApplicationInfo() { init(); }
    virtual ~ApplicationInfo();
    // It owns its key's stack memory: one record, never copied.
    ApplicationInfo(const ApplicationInfo&) = delete;
    ApplicationInfo& operator=(const ApplicationInfo&) = delete;

    // Every number 0, every switch off, the file-based store; the texts stay.
    void init();

    std::string m_manufacturerName;
    unsigned short m_majorVersion;
    unsigned short m_minorVersion;
    unsigned short m_patchVersion;
    unsigned int m_buildNumber;
    DateTimeStruct m_buildDate;
    // The library's own version; read-only for the application.
    unsigned short m_libraryMajorVersion;
    unsigned short m_libraryMinorVersion;
    unsigned short m_libraryPatchVersion;
    unsigned short m_libraryBuildNumber;
    unsigned int m_registrationSecurityMode;
    bool m_registrationEnabled;
    bool m_registrationStarted;
    unsigned int m_registrationInterval;
    bool m_registrationInProgress;
    unsigned int m_pkiStoreType;
    unsigned int m_redundancyMode;

    /* The application's private key (the stack's key record, its bytes in
     * stack memory), its instance certificate and the discovery server's
     * certificate, DER; all empty until loaded. The destructor clears the
     * key, so a loaded key must be gone before the stack is. */
    OpcUa_Key m_privateKey{OpcUa_Crypto_KeyType_Invalid, {-1, nullptr}, nullptr};
    ByteStringStruct m_instanceCertificate;
    ByteStringStruct m_discoveryServerCertificate;

    // The application's description (its type among it), set by initialize_API.
    ApplicationDescriptionStruct m_description;

    /* The certificate store settings and file names, the discovery server,
     * the software certificates and the redundant servers. */
    PkiStoreConfigurationStruct m_pkiStoreConfiguration;
    std::string m_dhParamFileLocation;
    std::string m_discoveryServerCertificateFile;
    std::string m_instanceCertificateFile;
    std::string m_privateKeyFile;
    std::string m_privateKeyPassword;
    std::string m_discoveryServerUrl;
    std::string m_discoveryServerSecurityPolicyUri;
    std::vector<SignedSoftwareCertificateStruct*> m_signedSoftwareCertificates;
    unsigned int m_redundantServerCount = 0;
    // Constructed in memory of the installed allocator; see QxApplication::setRedundantServerArray_API.
    ApplicationDescriptionStruct* m_redundantServers = nullptr;

    // Clears and frees the redundant servers; count 0, null array.
    void releaseRedundantServers();
    /* What uninitialise forgets: the private key, the certificate store
     * settings, the description and the signed software certificates. */
    void clear();

    /* The signature that the instance certificate carries with its algorithm
     * URI, with the crypto provider of the policy or the one given; the
     * signature data is cleared on failure. The caller holds the information lock. */
    tagEnumStatusCode getApplicationInstanceCertificateSignature(const std::string& securityPolicyUri,
                                                                 OpcUa_SignatureData& signature);
    tagEnumStatusCode getApplicationInstanceCertificateSignature(OpcUa_CryptoProvider* provider,
                                                                 OpcUa_SignatureData& signature);
    /* Stack copies of the signed software certificates: count 0 and no array
     * for none; the caller owns both. On failure count 0, no array and the status. */
    tagEnumStatusCode getSignedSoftwareCertificates(int& count, OpcUa_SignedSoftwareCertificate*& certificates);
    /* The preferred locales as a new array of stack strings (the stack's
     * memory; the caller clears each string and frees the array), also for
     * none. BadOutOfMemory when the array cannot be had, the attach's status
     * when a string cannot be filled; both logged, nothing to free then. The
     * caller holds the information lock. */
    tagEnumStatusCode getPreferredLocales(OpcUa_String*& strings, int& count) const;
};

class QxServerEndpoint;
class QxClientSession;
class QxClientRedundantSession;
namespace NaltoUtil {
class ScheduledAction;
}

class OSTRIK_EXPORT QxApplication : public ApiObject {
public:
    static constexpr unsigned int cDefaultDataChangeMonitoringQueueSize = 1;
    static constexpr unsigned int cMaxDataChangeMonitoringQueueSize = 1000;
    static constexpr unsigned int cMaxEventMonitoringQueueSize = 1000;
    static constexpr double cDefaultMinPublishingInterval = 10;
    static constexpr double cDefaultMaxPublishingInterval = 600000;
    static constexpr double cDefaultMinSamplingInterval = 0;
    static constexpr double cDefaultMaxSamplingInterval = 10000;
    static constexpr unsigned int cDefaultMinSessionTimeout = 1000;
    static constexpr unsigned int cDefaultMaxSessionTimeout = 600000;
    static constexpr unsigned int cDefaultMaxPipedPublishRequests = 5;
    static constexpr unsigned int cDefaultMaxMonitoredItemsPerService = 1000;
    static constexpr unsigned int cMaxNumProcessorWorkitems = 0;
    static constexpr unsigned int cDefaultNetworkTimeout = 60000;
    static constexpr unsigned int cAutoReconnectInterval = 0;
    static constexpr unsigned int cConnectionMonitoringInterval = 0;
    static constexpr unsigned int cMaxDataSetsToReturn = 0;
    static constexpr unsigned int cMaxNodesToAnalyzePerQueryRequest = 100;
    // Content filters of clients (event item where clauses and Query filters).
    static constexpr unsigned int cDefaultMaxLikePatternLength = 1024;
    static constexpr unsigned int cDefaultMaxFilterElementsPerFilter = 10000;
    static constexpr unsigned int cDefaultMaxFilterElementsPerSession = 20000;
    static constexpr unsigned int cDefaultMaxFilterElementsPerServer = 200000;
    /* The shape and size of one filter (see core/server/qxfilterbounds.h).
     * An InList of a couple of hundred alternatives (sources, event types)
     * stays within one element's operands; the filter's operands and its
     * encoded bytes together bound an evaluation's work (each operand
     * compares values no longer than the filter's bytes): some 32 MiB of
     * byte comparisons at most, against minutes for an unbounded filter.
     * Typical select clause paths have one to three elements. */
    static constexpr unsigned int cDefaultMaxFilterOperandsPerElement = 256;
    static constexpr unsigned int cDefaultMaxFilterOperandsPerFilter = 1024;
    static constexpr unsigned int cDefaultMaxFilterBrowsePathElements = 32;
    static constexpr unsigned int cDefaultMaxFilterBytes = 32768;
    // The encoded bytes of the filters one session's items and queries hold, and all sessions'.
    static constexpr unsigned long long cDefaultMaxFilterBytesPerSession = 16ull << 20;
    static constexpr unsigned long long cDefaultMaxFilterBytesPerServer = 128ull << 20;
    static constexpr unsigned short cMaxBrowseContinuationPoints = 100;
    static constexpr unsigned short cMaxHistoryContinuationPoints = 100;
    static constexpr unsigned short cMaxQueryContinuationPoints = 10;
    /* What one session's HistoryRead continuation points may hold, in bytes
     * (each point's record, its copy of the call's details, the event
     * filter above all, and its context): 16 MiB, some hundred times what
     * 100 points of an ordinary read hold. */
    static constexpr unsigned long long cDefaultMaxHistoryContinuationPointBytesPerSession = 16ull << 20;
    /* What one session's Browse continuation points may hold, in bytes (each
     * point's record, the NodeIds of the view and the browse description it
     * copied, which the client chooses, and its context): 16 MiB, far more
     * than 100 points of numeric NodeIds hold. */
    static constexpr unsigned long long cDefaultMaxBrowseContinuationPointBytesPerSession = 16ull << 20;
    /* What one session's Query continuation points may hold, in bytes (each
     * point's record, the view, node types and filter it copied and the data
     * sets a pass left for the next QueryNext, values included): 16 MiB, as
     * for the other kinds. */
    static constexpr unsigned long long cDefaultMaxQueryContinuationPointBytesPerSession = 16ull << 20;
    static constexpr unsigned int cDefaultDiagnosticsUpdateInterval = 5000;
    static constexpr unsigned int cMinDiagnosticsUpdateInterval = 100;
    static constexpr unsigned int cMaxDiagnosticsUpdateInterval = 86400000;
    /* The references a Browse answers per node when the client asks for
     * more or for all (0): the rest come through continuation points, as
     * every client must be ready for. Without a bound a node of a million
     * references was copied whole into the answer before its size was
     * judged; 1000 answers a node of an ordinary model in one part. */
    static constexpr unsigned int cDefaultMaxReferencesToReturn = 1000;
    static constexpr unsigned int cDefaultMaxOperationsPerRequest = 10000;
    /* The heap one Read may hold in the values it gathers for its answer:
     * 64 MiB, four times the largest message the server sends (16 MiB), so
     * that no answer that could go out is refused for it, where a Read of one
     * large value named 10,000 times held every copy before its size was
     * judged. */
    static constexpr unsigned long long cDefaultMaxReadValueBytes = 64ull << 20;
    /* The same for the references one Browse or BrowseNext gathers: a node
     * named 10,000 times at the default of 1000 references each held ten
     * million references before its answer's size was judged. */
    static constexpr unsigned long long cDefaultMaxBrowseResultBytes = 64ull << 20;
    /* The same for the history one HistoryRead gathers (each node's values
     * or events as the history backend made them) and the results one Call
     * gathers (each method's output arguments as its callback made them):
     * many nodes or many calls of one method with a large output held all
     * of it before the answer's size was judged. */
    static constexpr unsigned long long cDefaultMaxHistoryReadResultBytes = 64ull << 20;
    static constexpr unsigned long long cDefaultMaxCallResultBytes = 64ull << 20;
    /* What the calls of all sessions together, and of one session, may hold
     * for their answers at once: each result is counted twice, for itself
     * and for its encoding in the response. 32 sessions each reading 63 values
     * of 1 MiB held 4 GB at once without it; 512 MiB leaves a 24 GiB machine
     * at ease, and a session's share of a quarter of it still answers one
     * call at its own bound (64 MiB, held twice), so that four sessions at
     * least are served at once and no session takes all of it. */
    static constexpr unsigned long long cDefaultMaxAnswerBytesPerServer = 512ull << 20;
    static constexpr unsigned long long cDefaultMaxAnswerBytesPerSession = 128ull << 20;
    /* One peer address's share, its answers waiting to be sent included: a
     * quarter of the server's budget, so that one host's sessions (100 by
     * default) cannot take all of it between them. */
    static constexpr unsigned long long cDefaultMaxAnswerBytesPerPeer = 128ull << 20;
    /* Answers that hold at most this much (as the budgets count it) take from
     * a reserve kept from the large ones: an eighth of the server's budget,
     * at most 256 times this (16 MiB by default), so that a one-value Read
     * is answered however many large answers hold the rest. */
    static constexpr unsigned long long cDefaultSmallAnswerBytes = 64ull << 10;
    /* TranslateBrowsePathsToNodeIds: the elements of one path, and of the
     * paths of one request that are followed. Clients name a few to some
     * dozens of elements per path; each element is a step of the walk
     * through the address space, and the request's operation count says nothing about
     * them: one path of a million elements, or 10,000 paths of 1,000, were
     * walked whole. The total allows the operation limit's paths ten
     * elements each. */
    static constexpr unsigned int cDefaultMaxTranslateBrowsePathElements = 1000;
    static constexpr unsigned int cDefaultMaxTranslateBrowsePathElementsPerRequest = 100000;
    static constexpr unsigned int cDefaultMaxMonitoredItemsPerSubscription = 10000;
    /* Three links per item at the item limit: SetTriggering links a few
     * sampled items to each trigger, and each link costs a node in both items
     * (about 110 bytes), so a full subscription holds some 3 MiB of links at
     * most instead of items x items of them. */
    static constexpr unsigned int cDefaultMaxTriggeringLinksPerSubscription = 30000;
    /* Three links per item at the server's item limit: some 160 MiB of links
     * however the sessions and subscriptions share them, where the
     * subscriptions' bounds alone allowed 100 x 100 x 30,000 of them. */
    static constexpr unsigned int cDefaultMaxTriggeringLinks = 1500000;
    static constexpr unsigned int cDefaultMaxSessions = 100;
    /* What a client may make one session keep of its own words before it is
     * authenticated: 64 KiB, many times an ordinary client's name, URIs,
     * nonce and certificate chain, where each of them was bounded only by
     * the message (16 MiB) and kept twice (the session, its diagnostics). */
    static constexpr unsigned int cDefaultMaxSessionDescriptionBytes = 64u << 10;
    /* Requests one session may have open at a time, answered later than
     * their begin (an application that completes them later, a
     * ConditionRefresh queued on the worker): each holds its decoded request
     * and its transaction. Publish, Cancel and CloseSession are not counted
     * nor refused. */
    static constexpr unsigned int cDefaultMaxOpenRequestsPerSession = 200;
    /* The records a peer causes (a refused Call, Read, Write, Browse or
     * monitored item, a request that does not decode, ...), per peer address
     * and kind: so many in an interval, then one record of how many more
     * were not logged. A client refused a few thousand Calls a second
     * otherwise rolled the log's files over within seconds, and one that
     * opened a new session for every few refusals did so as well. */
    static constexpr unsigned int cDefaultPeerRecordsPerInterval = NaltoUtil::PeerRecordGates::cDefaultCount;
    static constexpr unsigned int cDefaultPeerRecordIntervalMs = NaltoUtil::PeerRecordGates::cDefaultIntervalMs;
    static constexpr unsigned int cDefaultMaxSubscriptionsPerSession = 100;
    /* Ten sessions at their own bound, as the server's monitored items are ten
     * sessions' worth: each subscription keeps a publishing timer, its queues
     * and its retransmission room, and the sessions' bound alone let each
     * endpoint's 100 sessions keep 10,000 of them. A single session never
     * meets it before its own bound. */
    static constexpr unsigned int cDefaultMaxSubscriptions = 1000;
    static constexpr unsigned int cDefaultMaxMonitoredItemsPerSession = 50000;
    static constexpr unsigned int cDefaultMaxMonitoredItems = 500000;
    static constexpr unsigned int cDefaultMaxRegisteredNodesPerSession = 100000;
    // Queued notifications (data change values and event field lists) of a session's items, and of all sessions.
    static constexpr unsigned int cDefaultMaxQueuedNotificationsPerSession = 100000;
    static constexpr unsigned int cDefaultMaxQueuedNotifications = 1000000;
    // The same in bytes (an estimate of what each queued entry holds): 64 MiB per session, 512 MiB in all.
    static constexpr unsigned long long cDefaultMaxQueuedNotificationBytesPerSession = 64ull << 20;
    static constexpr unsigned long long cDefaultMaxQueuedNotificationBytes = 512ull << 20;
    /* What one session's sent messages kept for Republish may hold, in bytes
     * (an estimate per message, as its notifications were charged while
     * queued): 16 MiB. A client that asks for no limit of notifications per
     * message and never acknowledges could otherwise make the session keep
     * its ten messages of up to its whole queued budget each. */
    static constexpr unsigned long long cDefaultMaxRetransmissionQueueBytesPerSession = 16ull << 20;
    // Select clauses of one event filter (each is resolved for every event the item reports).
    static constexpr unsigned int cDefaultMaxSelectClausesPerEventFilter = 128;
    // The longest lifetime a subscription is granted (lifetime count times publishing interval), ms.
    static constexpr unsigned int cDefaultMaxSubscriptionLifetime = 3600000;
    static constexpr unsigned int cDefaultMaxQueuedEvents = 10000;
    static constexpr bool cEnableChannelSharing = true;
    static constexpr bool cListenerClientThreads = true;
    static constexpr unsigned int cMinAutoReconnectInterval = 1000;
    static constexpr unsigned int cMinConnectionMonitoringInterval = 100;
    static constexpr unsigned int cMinRegistrationRefresh = 1000;
    // The longest network and session time-out of the registration session.
    static constexpr unsigned int cRegistrationTimeout = 5000;
    static constexpr unsigned int cWaitForSubscriptionSchedulerShutdown = 0xFFFFFFFFu;
    static constexpr unsigned int cWaitForSubscriptionPublisherShutdown = 0xFFFFFFFFu;
    // The largest time and interval the setters take (0x7FFF0000 ms).
    static constexpr unsigned int cMaxTimeValue = 2147418112u;
    // The time-out of a group without an entry in the map.
    static constexpr unsigned int cDefaultServiceTimeout = 60000;
    static constexpr unsigned int cAllServiceGroups = 0xFFFFFFFFu;

    // Reference count 0, no twin, every setting at its default (init).
    QxApplication();
    ~QxApplication() override;

    /* The singleton as a counted pointer, made and installed on first use.
     * The three read and replace it under one lock of their own (a leaf:
     * nothing is taken under it); a replaced application is let go after it. */
    static KwCmnPointer<QxApplication> instance();
    // The installed singleton, null when there is none; makes nothing.
    static KwCmnPointer<QxApplication> existingInstance();
    // Installs application (null: none), letting the one before it go.
    static void setInstance(QxApplication* application);
    static KwCmnPointer<QxApplication> m_instance;

    tagEnumApiClassType getApiObjectType() const override;
    // True for the application's own code (8) only.
    bool isOfType(tagEnumApiClassType type) const override;

    // The application's own version and manufacturer, under the information lock.
    virtual std::string getManufacturerName_API();
    // A null name stores the empty text. Good.
    virtual tagEnumStatusCode setManufacturerName_API(const char* name);
    virtual unsigned short getMajorVersion_API();
    virtual tagEnumStatusCode setMajorVersion_API(unsigned short version);
    virtual unsigned short getMinorVersion_API();
    virtual tagEnumStatusCode setMinorVersion_API(unsigned short version);
    virtual unsigned short getPatchVersion_API();
    virtual tagEnumStatusCode setPatchVersion_API(unsigned short version);
    virtual unsigned int getBuildNumber_API();
    virtual tagEnumStatusCode setBuildNumber_API(unsigned int buildNumber);
    // Copies the date into the caller's record; a null record is ignored.
    virtual void getBuildDate_API(DateTimeStruct* date);
    // A null date changes nothing and answers BadInvalidArgument.
    virtual tagEnumStatusCode setBuildDate_API(const DateTimeStruct* date);
    // The library's own version: 5.53.0.16083.
    virtual unsigned short getPelluxMajorVersion_API();
    virtual unsigned short getPelluxMinorVersion_API();
    virtual unsigned short getPelluxBuildNumber_API();
    virtual unsigned short getPelluxPatchVersion_API();

    /* The preferred locales: the localized text manager's default locales,
     * the fallback of every translation choice and a server's LocaleIdArray.
     * Setting takes count entries (a null entry as the empty locale) and
     * publishes them; Good, or BadInvalidArgument for a null array with a
     * count above 0, which changes nothing. */
    virtual tagEnumStatusCode setPreferredLocales_API(unsigned int count, const char* const* locales);
    /* New copies (array and texts, from the installed allocator) that the
     * caller frees; count 0 and a null array for none. BadOutOfMemory with a
     * null array (the count stays the number of locales); BadInvalidArgument
     * for a null output. */
    virtual tagEnumStatusCode getPreferredLocales_API(unsigned int* count, char*** locales);
    /* Writes the locales into the LocaleIdArray variable (i=2271) of a
     * started Server or ClientAndServer application; Good also when there is
     * nothing to write, BadUnexpectedError when the node is no Variable. */
    virtual tagEnumStatusCode updatePreferredLocalesVariable();
    // A copy of the locales; empty without a localized text manager.
    std::vector<std::string> getPreferredLocales() const;

    /* The limits. Every setter answers Good, or BadInvalidArgument for a
     * refused value, which leaves the setting as it was. A minimum is not
     * compared with its maximum. */
    // Queue sizes: 0 is refused.
    virtual unsigned int getDefaultDataChangeMonitoringQueueSize_API();
    virtual tagEnumStatusCode setDefaultDataChangeMonitoringQueueSize_API(unsigned int size);
    virtual unsigned int getMaxDataChangeMonitoringQueueSize_API();
    virtual tagEnumStatusCode setMaxDataChangeMonitoringQueueSize_API(unsigned int size);
    virtual unsigned int getMaxEventMonitoringQueueSize_API();
    virtual tagEnumStatusCode setMaxEventMonitoringQueueSize_API(unsigned int size);
    // 0 is refused.
    virtual unsigned int getMinSessionTimeout_API();
    virtual tagEnumStatusCode setMinSessionTimeout_API(unsigned int milliseconds);
    // Values above cMaxTimeValue are refused.
    virtual unsigned int getMaxSessionTimeout_API();
    virtual tagEnumStatusCode setMaxSessionTimeout_API(unsigned int milliseconds);
    virtual unsigned int getDefaultNetworkTimeout_API();
    virtual tagEnumStatusCode setDefaultNetworkTimeout_API(unsigned int milliseconds);
    // 0 switches reconnection off; 1 to 999 are refused.
    virtual unsigned int getDefaultAutoReconnectInterval_API();
    virtual tagEnumStatusCode setDefaultAutoReconnectInterval_API(unsigned int milliseconds);
    // 0 switches monitoring off; 1 to 99 are refused.
    virtual unsigned int getDefaultConnectionMonitoringInterval_API();
    virtual tagEnumStatusCode setDefaultConnectionMonitoringInterval_API(unsigned int milliseconds);
    // 0: no limit.
    virtual unsigned int getMaxDataSetsToReturn_API();
    virtual tagEnumStatusCode setMaxDataSetsToReturn_API(unsigned int count);
    // 0 is refused.
    virtual unsigned int getMaxNodesToAnalyzePerQueryRequest_API();
    virtual tagEnumStatusCode setMaxNodesToAnalyzePerQueryRequest_API(unsigned int count);
    /* Content filters of clients; 0 is refused by each setter. The longest
     * Like pattern in bytes: a longer literal pattern makes the filter
     * invalid, a longer pattern read from a node fails its element. The
     * elements of one filter, and those that the filters of one session
     * (its event items' where clauses and its Query filters, while a request
     * or a continuation point holds them) and of all sessions hold at once:
     * beyond them a filter is refused with BadTooManyOperations. */
    virtual unsigned int getMaxLikePatternLength_API();
    virtual tagEnumStatusCode setMaxLikePatternLength_API(unsigned int bytes);
    virtual unsigned int getMaxFilterElementsPerFilter_API();
    virtual tagEnumStatusCode setMaxFilterElementsPerFilter_API(unsigned int count);
    virtual unsigned int getMaxFilterElementsPerSession_API();
    virtual tagEnumStatusCode setMaxFilterElementsPerSession_API(unsigned int count);
    virtual unsigned int getMaxFilterElementsPerServer_API();
    virtual tagEnumStatusCode setMaxFilterElementsPerServer_API(unsigned int count);
    /* One filter's shape, checked on the decoded request before anything
     * of it is copied; beyond a bound the filter is refused with
     * BadTooManyOperations (an event item keeps the filter it had, a Query
     * answers it as its service result). The operands of one where-clause
     * element and of all its elements; the elements of any browse path of
     * a select clause or operand; the filter's size in the binary encoding
     * (select and where clauses), which takes in its literal texts, byte
     * strings, arrays and path names. 0 is refused by each setter. */
    virtual unsigned int getMaxFilterOperandsPerElement_API();
    virtual tagEnumStatusCode setMaxFilterOperandsPerElement_API(unsigned int count);
    virtual unsigned int getMaxFilterOperandsPerFilter_API();
    virtual tagEnumStatusCode setMaxFilterOperandsPerFilter_API(unsigned int count);
    virtual unsigned int getMaxFilterBrowsePathElements_API();
    virtual tagEnumStatusCode setMaxFilterBrowsePathElements_API(unsigned int count);
    virtual unsigned int getMaxFilterBytes_API();
    virtual tagEnumStatusCode setMaxFilterBytes_API(unsigned int bytes);
    /* The encoded bytes that the filters of one session (its event items'
     * filters, select clauses included, and its Query filters while a
     * request or a continuation point holds them) and of all sessions hold
     * at once; beyond them a filter is refused with BadTooManyOperations,
     * as beyond the element budgets. 0 is refused by each setter. */
    virtual unsigned long long getMaxFilterBytesPerSession_API();
    virtual tagEnumStatusCode setMaxFilterBytesPerSession_API(unsigned long long bytes);
    virtual unsigned long long getMaxFilterBytesPerServer_API();
    virtual tagEnumStatusCode setMaxFilterBytesPerServer_API(unsigned long long bytes);
    /* Continuation points per server session: 0 is refused; a taken value is
     * also written into the address space's ServerCapabilities variable of
     * the same name, and the setter answers Good whatever that write gave. */
    virtual unsigned short getMaxHistoryContinuationPoints_API();
    virtual tagEnumStatusCode setMaxHistoryContinuationPoints_API(unsigned short count);
    /* The bytes one session's HistoryRead continuation points may hold (an
     * estimate per point: its record, the details it copied, its context).
     * A point that does not fit once the session's idle points are dropped
     * is refused as at the count limit (BadNoContinuationPoints, and a
     * Warning record); the charge goes with the point (used up, released,
     * dropped, the session closed). 0: no limit. */
    unsigned long long getMaxHistoryContinuationPointBytesPerSession_API();
    tagEnumStatusCode setMaxHistoryContinuationPointBytesPerSession_API(unsigned long long bytes);
    /* The same for one session's Browse continuation points (an estimate
     * per point: its record, the NodeIds it copied, its context), with the
     * same refusal. 0: no limit. */
    unsigned long long getMaxBrowseContinuationPointBytesPerSession_API();
    tagEnumStatusCode setMaxBrowseContinuationPointBytesPerSession_API(unsigned long long bytes);
    /* The same for one session's Query continuation points (an estimate per
     * point: its record, the request's parts it copied, the data sets left
     * for the next QueryNext), with the same refusal. 0: no limit. */
    unsigned long long getMaxQueryContinuationPointBytesPerSession_API();
    tagEnumStatusCode setMaxQueryContinuationPointBytesPerSession_API(unsigned long long bytes);
    virtual unsigned short getMaxBrowseContinuationPoints_API();
    virtual tagEnumStatusCode setMaxBrowseContinuationPoints_API(unsigned short count);
    virtual unsigned short getMaxQueryContinuationPoints_API();
    virtual tagEnumStatusCode setMaxQueryContinuationPoints_API(unsigned short count);
    // The first update interval of the server diagnostics, in ms; no setter.
    virtual unsigned int getDefaultDiagnosticsUpdateInterval_API();
    // Values above cMaxTimeValue are refused.
    virtual unsigned int getMinDiagnosticsUpdateInterval_API();
    virtual tagEnumStatusCode setMinDiagnosticsUpdateInterval_API(unsigned int milliseconds);
    virtual unsigned int getMaxDiagnosticsUpdateInterval_API();
    virtual tagEnumStatusCode setMaxDiagnosticsUpdateInterval_API(unsigned int milliseconds);
    /* The most references per node a Browse answers (a query's path to
     * references alike): the smaller of this and the client's
     * RequestedMaxReferencesPerNode, this alone when the client asks 0.
     * 0: no limit of the server's. */
    virtual unsigned int getMaxReferencesToReturn_API();
    virtual tagEnumStatusCode setMaxReferencesToReturn_API(unsigned int count);
    /* The most operations (items) one service request may carry; a request
     * with more is refused whole with BadTooManyOperations. 0: no limit. */
    virtual unsigned int getMaxOperationsPerRequest_API();
    virtual tagEnumStatusCode setMaxOperationsPerRequest_API(unsigned int count);
    /* The bytes of values (their heap: texts, arrays, structures) one Read
     * may hold for its answer, counted as its items complete. The item that
     * passes it and every later one is completed without its value
     * (BadResponseTooLarge), and the Read is answered with a ServiceFault
     * BadResponseTooLarge and one Error record naming this setting. 0: no
     * limit (the answer's own size is judged as ever once it is built). */
    unsigned long long getMaxReadValueBytes_API();
    tagEnumStatusCode setMaxReadValueBytes_API(unsigned long long bytes);
    /* The same for the results one Browse or BrowseNext holds for its answer
     * (each node's references with their ids and names, its continuation
     * point): the node past it and every later one gives its references up
     * at once, the call is answered with a ServiceFault BadResponseTooLarge
     * and one Error record naming this setting, and the continuation points
     * the call made are let go. 0: no limit. */
    unsigned long long getMaxBrowseResultBytes_API();
    tagEnumStatusCode setMaxBrowseResultBytes_API(unsigned long long bytes);
    /* The same for the results one HistoryRead holds for its answer (each
     * node's values or events, its continuation point): the node past it and
     * every later one gives its history up at once, the call is answered
     * with a ServiceFault BadResponseTooLarge and one Error record naming
     * this setting, and the continuation points the call made or went on
     * with are let go. 0: no limit. */
    unsigned long long getMaxHistoryReadResultBytes_API();
    tagEnumStatusCode setMaxHistoryReadResultBytes_API(unsigned long long bytes);
    /* The same for the results one Call holds for its answer (each method's
     * output arguments, input argument results and their diagnostic infos):
     * the call past it and every later one gives its results up at once and
     * the Call is answered with a ServiceFault BadResponseTooLarge and one
     * Error record naming this setting. 0: no limit. */
    unsigned long long getMaxCallResultBytes_API();
    tagEnumStatusCode setMaxCallResultBytes_API(unsigned long long bytes);
    /* The bytes the Reads, Browses, BrowseNexts, HistoryReads and Calls of
     * all sessions (PerServer) and of one session (PerSession) may hold for
     * their answers at once: each item's result (as the bounds above count
     * it) twice, for itself and for its encoding, charged as the item
     * completes and given back when the answer is sent or refused. The item
     * that would pass either and every later one of its call gives its
     * result up at once, and the call is answered with a ServiceFault
     * BadResourceUnavailable and one Error record naming the setting; the
     * other calls go on. 0 is refused by each setter. */
    unsigned long long getMaxAnswerBytesPerServer_API();
    tagEnumStatusCode setMaxAnswerBytesPerServer_API(unsigned long long bytes);
    unsigned long long getMaxAnswerBytesPerSession_API();
    tagEnumStatusCode setMaxAnswerBytesPerSession_API(unsigned long long bytes);
    /* The answers' bytes of the sessions of one peer address, counted with
     * the bytes of the answers to that address still waiting in the
     * listeners' queues (the session's own share counts those of its
     * channel, the server's those of all): an answer is charged until it
     * has left, not only while it is built. 0 is refused. */
    unsigned long long getMaxAnswerBytesPerPeer_API();
    tagEnumStatusCode setMaxAnswerBytesPerPeer_API(unsigned long long bytes);
    /* A call whose answer holds at most this many bytes so far takes from the
     * reserve of small answers (see cDefaultSmallAnswerBytes); larger ones
     * stop short of it. 0: no reserve. */
    unsigned long long getSmallAnswerBytes_API();
    tagEnumStatusCode setSmallAnswerBytes_API(unsigned long long bytes);
    /* The most elements one browse path of a TranslateBrowsePathsToNodeIds
     * may have: a longer path is answered BadQueryTooComplex on its own,
     * without being copied or followed, and the others of the request are
     * answered as usual. The most elements the paths of one request that
     * are followed (within the first bound) may have together: beyond it
     * the request is refused whole with BadTooManyOperations, which tells
     * the client to split it. Both are checked on the decoded request
     * before anything of its paths is copied. 0: no limit. */
    unsigned int getMaxTranslateBrowsePathElements_API();
    tagEnumStatusCode setMaxTranslateBrowsePathElements_API(unsigned int count);
    unsigned int getMaxTranslateBrowsePathElementsPerRequest_API();
    tagEnumStatusCode setMaxTranslateBrowsePathElementsPerRequest_API(unsigned int count);
    /* The most monitored items one subscription holds; CreateMonitoredItems
     * refuses each item beyond it with BadTooManyMonitoredItems. 0: no limit. */
    unsigned int getMaxMonitoredItemsPerSubscription_API();
    tagEnumStatusCode setMaxMonitoredItemsPerSubscription_API(unsigned int count);
    /* The most triggering links the items of one subscription hold together
     * (SetTriggering's links, one per trigger and linked item); each link
     * beyond it is refused with BadTooManyMonitoredItems and not made.
     * Links removed, and those of deleted items, make room again. A lower
     * bound leaves the links already made. 0: no limit. */
    unsigned int getMaxTriggeringLinksPerSubscription_API();
    tagEnumStatusCode setMaxTriggeringLinksPerSubscription_API(unsigned int count);
    /* The most triggering links the items of all sessions hold together,
     * refused past it as at the subscription's bound. 0: no limit. */
    unsigned int getMaxTriggeringLinks_API();
    tagEnumStatusCode setMaxTriggeringLinks_API(unsigned int count);
    /* The most monitored items one session holds in all its subscriptions,
     * and the most the whole server holds; CreateMonitoredItems refuses each
     * item beyond either with BadTooManyMonitoredItems. Places come free as
     * items are deleted and subscriptions or sessions go. 0: no limit. */
    unsigned int getMaxMonitoredItemsPerSession_API();
    tagEnumStatusCode setMaxMonitoredItemsPerSession_API(unsigned int count);
    unsigned int getMaxMonitoredItems_API();
    tagEnumStatusCode setMaxMonitoredItems_API(unsigned int count);
    /* The most registrations one session holds, a repeated registration of
     * a node counted each time; a RegisterNodes request that would go beyond
     * it is refused whole with BadTooManyOperations. 0: no limit. */
    unsigned int getMaxRegisteredNodesPerSession_API();
    tagEnumStatusCode setMaxRegisteredNodesPerSession_API(unsigned int count);
    /* The most notifications the queues of one session's monitored items
     * hold at once (data change values and event field lists), and the most
     * the queues of all sessions hold. An item whose queue has room but whose
     * session (or the server) is at its budget treats its queue as full: it
     * discards by its discard-oldest setting and reports the overflow as a
     * full queue would. An item with an empty queue always takes one entry,
     * so that every item can report. 0: no limit. */
    unsigned int getMaxQueuedNotificationsPerSession_API();
    tagEnumStatusCode setMaxQueuedNotificationsPerSession_API(unsigned int count);
    unsigned int getMaxQueuedNotifications_API();
    tagEnumStatusCode setMaxQueuedNotifications_API(unsigned int count);
    /* The same budgets in bytes: what an entry holds is estimated once when
     * it is queued (a fixed share for the entry, the heap memory of its value
     * or of its event fields) and given back when it leaves. A budget in
     * bytes that is reached makes room as the count does: the item discards
     * by its rule until the new entry fits (its first entry is never
     * refused). 0: no limit. */
    unsigned long long getMaxQueuedNotificationBytesPerSession_API();
    tagEnumStatusCode setMaxQueuedNotificationBytesPerSession_API(unsigned long long bytes);
    unsigned long long getMaxQueuedNotificationBytes_API();
    tagEnumStatusCode setMaxQueuedNotificationBytes_API(unsigned long long bytes);
    /* The bytes the messages a session keeps for Republish may hold (an
     * estimate per message, taken once as it is kept: a fixed share, and per
     * notification what it was charged against the budgets above). A message
     * kept past it makes the oldest go first, and one larger than it alone
     * is sent but not kept; a Republish of either is answered
     * BadMessageNotAvailable. One Warning record per session when the bound
     * drops messages. 0: no limit. */
    unsigned long long getMaxRetransmissionQueueBytesPerSession_API();
    tagEnumStatusCode setMaxRetransmissionQueueBytesPerSession_API(unsigned long long bytes);
    /* The most select clauses an event item's filter may have: each one is a
     * field of every event the item queues. A filter with more is refused
     * with BadTooManyOperations (the item keeps the filter it had); 0 is
     * refused by the setter. */
    unsigned int getMaxSelectClausesPerEventFilter_API();
    tagEnumStatusCode setMaxSelectClausesPerEventFilter_API(unsigned int count);
    /* The longest lifetime, ms, a subscription is granted: the revised
     * lifetime count is capped at this over the revised publishing interval
     * (the keep-alive count shrinks with it to a third of that), never below
     * three. 0: no cap. */
    unsigned int getMaxSubscriptionLifetime_API();
    tagEnumStatusCode setMaxSubscriptionLifetime_API(unsigned int milliseconds);
    /* The most events the client side's event dispatcher ("Qx:Event
     * Dispatcher", one thread for every session of the process) holds for
     * delivery. At it an error report (onError) equal to a queued one, same
     * object and status, is counted instead of queued, any other is dropped;
     * state changes and out-of-sync reports have a reserve of as many places
     * again. One Warning record per overflow naming this setting. A lower
     * bound leaves what is queued. 0: no limit. */
    unsigned int getMaxQueuedEvents_API();
    tagEnumStatusCode setMaxQueuedEvents_API(unsigned int count);
    /* The most sessions one endpoint keeps at a time; CreateSession beyond
     * it is refused with BadTooManySessions. 0 is refused (BadInvalidArgument). */
    virtual unsigned int getMaxSessions_API();
    virtual tagEnumStatusCode setMaxSessions_API(unsigned int count);
    /* The bytes a CreateSession may give a session to keep (its name, the
     * server URI and endpoint URL, the client's application description,
     * nonce and certificate, together), and likewise an ActivateSession's
     * locale ids: beyond it the call is refused with
     * BadRequestTooLarge and an Error record naming this setting. 0: no
     * limit. */
    unsigned int getMaxSessionDescriptionBytes_API();
    tagEnumStatusCode setMaxSessionDescriptionBytes_API(unsigned int bytes);
    /* The most requests one session may have open (answered later than
     * their begin; Publish, Cancel and CloseSession are never refused): one
     * more is refused with BadResourceUnavailable, and the session's first
     * refusal is a Warning record naming this setting. 0: no limit. */
    unsigned int getMaxOpenRequestsPerSession_API();
    tagEnumStatusCode setMaxOpenRequestsPerSession_API(unsigned int count);
    /* How many records of one kind a session's requests may cause in an
     * interval of intervalMs (the rest counted, and one "<N> more like this"
     * record when the kind's next interval begins). 0 for either: every
     * record is logged. */
    unsigned int getPeerRecordsPerInterval_API();
    unsigned int getPeerRecordIntervalMs_API();
    tagEnumStatusCode setPeerRecordLimits_API(unsigned int count, unsigned int intervalMs);
    /* The most subscriptions one session keeps at a time; CreateSubscription
     * beyond it is refused with BadTooManySubscriptions. 0 is refused
     * (BadInvalidArgument). */
    virtual unsigned int getMaxSubscriptionsPerSession_API();
    virtual tagEnumStatusCode setMaxSubscriptionsPerSession_API(unsigned int count);
    /* The most subscriptions all sessions of all endpoints keep at a time;
     * CreateSubscription beyond it is refused with BadTooManySubscriptions
     * (a Warning record naming this setting), before an id is drawn. A place
     * comes free when its subscription leaves its endpoint (deleted, its
     * session closed, expired). A lower bound deletes nothing. 0: no limit. */
    unsigned int getMaxSubscriptions_API();
    tagEnumStatusCode setMaxSubscriptions_API(unsigned int count);
    /* Intervals in ms: values below 1 (below 0 for the minimum sampling
     * interval) and above cMaxTimeValue (no upper bound for the minimum
     * sampling interval) are refused with an Error record; anything else,
     * NaN included, is taken. */
    virtual double getMinPublishingInterval_API();
    virtual tagEnumStatusCode setMinPublishingInterval_API(double milliseconds);
    virtual double getMaxPublishingInterval_API();
    virtual tagEnumStatusCode setMaxPublishingInterval_API(double milliseconds);
    virtual double getMinSamplingInterval_API();
    virtual tagEnumStatusCode setMinSamplingInterval_API(double milliseconds);
    virtual double getMaxSamplingInterval_API();
    virtual tagEnumStatusCode setMaxSamplingInterval_API(double milliseconds);
    virtual bool getEnableAuditEvents_API();
    virtual tagEnumStatusCode setEnableAuditEvents_API(bool enable);
    virtual tagEnumStatusCode setEnableChannelSharing_API(bool enable);
    virtual bool getEnableChannelSharing_API();
    /* How the server's UA TCP and HTTPS listeners serve their connections:
     * true (the default) a thread for each accepted connection, false every
     * connection of a listener from that listener's one socket loop (fewer
     * threads and less memory per connection for many mostly idle sessions;
     * one slow request's decoding or encoding holds the listener's other
     * connections meanwhile). Each endpoint takes the value when it opens
     * and keeps it until it closes. Good. */
    virtual tagEnumStatusCode setListenerClientThreads_API(bool threads);
    virtual bool getListenerClientThreads_API();

    // True when the group shares a bit with the mask of enabled groups.
    virtual bool isServiceGroupEnabled_API(tagEnumServiceGroup group);
    // Sets or clears the group's bits in the mask. Good.
    virtual tagEnumStatusCode setEnableServiceGroup_API(tagEnumServiceGroup group, bool enable);

    // The group's time-out in ms; cDefaultServiceTimeout for a group without entry.
    unsigned int getServiceTimeout_API(tagEnumTimeoutGroup group);
    // Stores the time-out under the group, adding an entry when needed. Good.
    tagEnumStatusCode setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int milliseconds);

    /* The discovery client calls: each builds a temporary client session
     * and a secure channel of its own, sends one request and waits for the
     * answer. The outputs are set to 0 and null first and receive, only on
     * Good, an array of records that the caller owns: it clears each record
     * and frees the array with QxFreeMemory. */
    // GetEndpoints over a None channel; the profile URIs filter the answer.
    virtual tagEnumStatusCode getEndpointsFromServer_API(const char* serverUrl, unsigned int profileUriCount,
                                                         const char* const* profileUris, unsigned int* endpointCount,
                                                         EndpointDescriptionStruct** endpoints);
    /* FindServers with the given policy and mode, the instance certificate,
     * key and discovery server certificate. A mode or policy that the session
     * refuses is refused here (BadInvalidArgument) before any traffic. */
    virtual tagEnumStatusCode findServers_API(const char* discoveryUrl, const char* securityPolicyUri,
                                              tagEnumMessageSecurityMode mode, unsigned int serverUriCount,
                                              const char* const* serverUris, unsigned int* serverCount,
                                              ApplicationDescriptionStruct** servers);

    // The inverse of the create-address-space switch.
    bool getSuppressAddresspaceCreation_API();
    // BadInvalidState while the application is initialised; Good otherwise.
    tagEnumStatusCode setSuppressAddresspaceCreation_API(bool suppress);

    // Used by the flat interface: 0 is refused.
    unsigned int getMaxPipedPublishRequests() { return m_maxPipedPublishRequests.load(std::memory_order_relaxed); }
    tagEnumStatusCode setMaxPipedPublishRequests(unsigned int count);
    unsigned int getMaxMonitoredItemsPerService() {
        return m_maxMonitoredItemsPerService.load(std::memory_order_relaxed);
    }
    tagEnumStatusCode setMaxMonitoredItemsPerService(unsigned int count);
    // The queue limit of the worker and publish threads (0: none); no setter.
    unsigned int getMaxProcessorWorkItems() const { return m_maxProcessorWorkItems; }
    // The access bytes of variables and methods without an access group; no setters.
    unsigned char getFallbackVariableAccess() const { return m_fallbackVariableAccess; }
    unsigned char getFallbackMethodAccess() const { return m_fallbackMethodAccess; }

    /* Access groups and user access levels. The groups are changed holding
     * the lifetime lock and then the application lock, and read holding
     * either: every operation here holds the application lock, except that
     * getUserAccessLevel (and so checkUserPermission) called by a thread
     * that holds the lifetime lock reads under that (a Read checks all its
     * items within the hold of its node look-ups, a Write each item within
     * the hold of its look-up). A failed lookup writes one Error record naming the
     * failure and answers BadInternalError. */
    // Files a deep copy under the key's low 16 bits, keeping a group already filed there.
    virtual tagEnumStatusCode setAccessGroup_API(const AccessPatternStruct* group);
    /* Deep copies of all groups in ascending key order, in an array the caller
     * frees (QxFreeMemory, after clearing each record). */
    virtual tagEnumStatusCode getAccessGroups_API(unsigned int& count, AccessPatternStruct*& groups);
    // The raw access byte of the user group; index 0xFFFFFFFF answers Bad at once, unlogged.
    virtual tagEnumStatusCode getUserAccessLevel_API(unsigned short key, unsigned int userGroupIndex,
                                                     unsigned char& accessByte);
    /* The node's own access level (a method's: 0x80 when executable) and the
     * user group's, which never holds a bit the node's own lacks. Other node
     * classes answer 0xFF for both. */
    virtual tagEnumStatusCode getUserAccessLevel(QxServerBaseNode* node, unsigned int userGroupIndex,
                                                 unsigned char& accessLevel, unsigned char& userAccessLevel);
    /* Whether the user group may use the Value of the node for any of the
     * wanted bits: plain Bad when the node itself grants none of them,
     * BadUserAccessDenied when the group does not. */
    tagEnumStatusCode checkUserPermission(QxServerBaseNode* node, tagEnumAttributeId attributeId,
                                          unsigned int userGroupIndex, unsigned char wantedBits);

    /* Monitoring demand: brings the entries of each node in line with its
     * data-change items and hands every change, in one call, to the
     * monitoring-change slot of the common callback table; the slot is called
     * with no lock held. */
    void reportSubscriptionChanges(const QxServerNodeSet& nodes);
    /* For a node whose data-change items went (it leaves the address space)
     * or came (waiting items took a re-created node): the node is reported
     * from the server's worker thread, because the callers hold the lifetime
     * lock, under which the application's callback must not run. The work
     * item keeps the node alive, so no later node at its address inherits its
     * entries. When no worker takes the item, the entries of a node without
     * items are dropped unreported. Any thread; takes the lifetime lock, then
     * the monitoring lock. */
    static void reportSubscriptionChangesLater(QxServerBaseNode* node);
    // The node's entry for the attribute, or the table's end; the caller holds the monitoring lock.
    MonitoringStateTable::iterator findMonitoringState(const QxServerBaseNode* node, tagEnumAttributeId attributeId);
    // The table, for a reader holding getMonitoringLock().
    const MonitoringStateTable& getMonitoringStates() const { return m_monitoringStates; }
    NaltoUtil::Sync& getMonitoringLock() { return m_monitoringLock; }

private:
    /* Hands the application's instance certificate and private key (and, when
     * asked, the discovery server's certificate as the expected server
     * certificate) to a client session it makes for itself; the first failing
     * setter's status. The caller holds the information lock. */
    tagEnumStatusCode giveOwnCredentials(QxClientSession* session, bool withDiscoveryServerCertificate);

    // One node's share of a report: updates its entries, appends its changes.
    void updateMonitoringStates(QxServerBaseNode* node, std::vector<void*>& changedNodes,
                                std::vector<MonitoringChangeStruct>& changes);

    // Changed under s_LifeTimeSemaphore and m_applicationLock, read under either.
    QxAccessGroupTable m_accessGroups;

    MonitoringStateTable m_monitoringStates;  // under m_monitoringLock
    NaltoUtil::Sync m_monitoringLock;

public:

    // Set by a successful initialise, cleared by uninitialise.
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    bool isStarted();
    // The started flag read without the application's lock (for the address space's change reporting).
    bool isStartedNoLock() const { return __atomic_load_n(&m_started, __ATOMIC_ACQUIRE); }

    // ------------------------------------------------------------ life cycle

    /* Copies the description and, for a Server or ClientAndServer
     * application, initialises the address space root; makes the PKI
     * provider and the periodic action (every second). BadInvalidState when
     * initialised already, BadInvalidArgument for a null description or an
     * empty application URI (no periodic action then), else the status of
     * the first failed step, which leaves the application uninitialised. A
     * repeated call replaces the periodic action of the earlier one. */
    virtual tagEnumStatusCode initialize_API(ApplicationDescriptionStruct* description);
    /* Starts the scheduler, worker, publish and event dispatcher threads; for
     * a server then the discovery registration, the event registry and the
     * diagnostics; last loads the instance certificate and the private key
     * (BadCertificateInvalid when either cannot be loaded). A failure stops
     * and joins the threads again and leaves the application not started.
     * BadInvalidState, changing nothing, while started. */
    virtual tagEnumStatusCode start_API();
    /* Lets the client sessions go, registers a server as offline (waiting at
     * most getOfflineRegistrationWait ms), stops the diagnostics, closes the
     * endpoints and stops and joins the four threads. Always Good. */
    virtual tagEnumStatusCode stop_API();
    /* Forgets the description and the store settings, closes and drops the
     * endpoints, destroys the address space, the four threads and the PKI
     * provider. BadInvalidState when not initialised; a started application
     * is stopped first. */
    virtual tagEnumStatusCode uninitialize_API();
    // The periodic actions in the order of adding (at most one).
    std::vector<NaltoUtil::ScheduledAction*> getPeriodicActions();
    /* How long stop waits for the offline registration: the registration
     * session's network time-out and a margin for the worker to get to it. */
    static constexpr unsigned int cOfflineRegistrationWait = cRegistrationTimeout + 2000;
    unsigned int getOfflineRegistrationWait() const { return m_offlineRegistrationWait.load(); }
    // Whether the type (tagEnumApplicationType) is Server or ClientAndServer.
    static bool isServerType(int applicationType) { return (applicationType & ~2) == 0; }

    // ------------------------------------------------------------ certificate store and certificates

    /* Checks that the locations exist (each refusal logged) and stores a
     * copy: BadInvalidArgument for a refused or null record, which keeps the
     * stored one. */
    virtual tagEnumStatusCode setPkiStoreConfiguration_API(const PkiStoreConfigurationStruct* configuration);
    virtual tagEnumStatusCode getPkiStoreConfiguration_API(PkiStoreConfigurationStruct* configuration);
    /* Store the path (null as empty; the key's password too) without reading
     * the file: BadInvalidArgument when it does not exist, stored all the same. */
    virtual tagEnumStatusCode setDhParamFileLocation_API(const char* path);
    virtual tagEnumStatusCode loadCertificate_API(const char* path);
    virtual tagEnumStatusCode loadPrivateKey_API(const char* path, const char* password);
    virtual tagEnumStatusCode loadDiscoveryServerCertificate_API(const char* path);
    /* Validates a DER certificate against the store that the configuration
     * describes (not the application's own store), and with its URL match
     * check the certificate's application URI against the given one. */
    virtual tagEnumStatusCode validateCertificate_API(const PkiStoreConfigurationStruct* configuration,
                                                      const ByteStringStruct* certificate,
                                                      const char* applicationUri);
    /* The store flags of such a validation: the suppressed checks OR the
     * revocation options (their documented bits only), 0x1004 with an
     * issuer list, 0x800 for the self-signed check, 0x2000 for proxies and,
     * with revocation checks, 0x20 for a revocation list file. */
    static unsigned int getValidationStoreFlags(const PkiStoreConfigurationStruct& configuration,
                                                bool revocationListIsFile);

    // ------------------------------------------------------------ discovery registration

    /* Stores the discovery server, the channel's policy and mode and the
     * refresh, and enables registration; started at once when the
     * application runs (then the start's status), otherwise at its start. */
    virtual tagEnumStatusCode enableServerRegistration_API(const char* url, const char* securityPolicyUri,
                                                           unsigned int messageSecurityMode, unsigned int refresh);
    // Disables registration and, while the application runs, takes the action off the scheduler.
    virtual tagEnumStatusCode disableServerRegistration_API();
    /* Makes a new registration session and schedules the first registration
     * at once; a failure disables registration. Good without registration. */
    tagEnumStatusCode startDiscoveryServerRegistration();
    // Takes the registration action off the scheduler: its status.
    tagEnumStatusCode stopDiscoveryServerRegistration();
    // On the worker thread: sends one online registration unless one is outstanding.
    tagEnumStatusCode performRegisterServer();
    /* The completion of a registration (owner: the application; kind 1 the
     * periodic one): a success resets the retries, a failure reschedules
     * the action after 1000, 2000, 4000 ms ..., at most the refresh. */
    static void onRegisterCompleted(Refcounted* owner, void* userData, unsigned int kind,
                                    AsyncAgentResponse* response);
    /* Fills the description's discovery URLs with the URL of every open
     * endpoint, with the host of the request's URL; unchanged when no
     * endpoint is open. */
    tagEnumStatusCode setDiscoveryEndpoints(const OpcUa_String* requestUrl, OpcUa_ApplicationDescription* description);
    // The registration state, for the life cycle and diagnostics.
    RegisterScheduledAction& getRegistrationAction() { return m_registrationAction; }
    KwCmnPointer<QxClientSession> getRegistrationSession();
    bool isRegistrationEnabled();
    bool isRegistrationStarted();
    bool isRegistrationInProgress();
    unsigned int getRegistrationInterval();
    // The ticks between two runs for a refresh: at most cMaxTimeValue, as the scheduler needs.
    static unsigned int registrationPeriod(unsigned int refresh) {
        return refresh > cMaxTimeValue ? cMaxTimeValue : refresh;
    }

    // ------------------------------------------------------------ redundancy

    // Modes 0 to 4; 5 and above answer BadInvalidArgument and change nothing.
    virtual tagEnumStatusCode setRedundancyMode_API(tagEnumRedundancySupport mode);
    virtual tagEnumRedundancySupport getRedundancyMode_API();
    /* Replaces the redundant servers by copies of count descriptions (a null
     * array or entry with a count above 0: BadInvalidArgument, nothing changed). */
    virtual tagEnumStatusCode setRedundantServerArray_API(unsigned int count,
                                                          const ApplicationDescriptionStruct* const* descriptions);
    /* Copies of the redundant servers in an array of the installed allocator;
     * the caller clears each record and frees the array (QxFreeMemory). */
    virtual tagEnumStatusCode getRedundantServerArray_API(unsigned int* count,
                                                          ApplicationDescriptionStruct** descriptions);
    /* Writes the mode and the servers' URIs into the address space of a
     * started server application; Good and nothing written otherwise. */
    tagEnumStatusCode updateRedundancyConfiguration();

    /* The registries of server endpoints and client sessions. An object is
     * held once, with one counted reference, and its public twin is
     * registered while it is held. */
    // The description inside the information record (no copy, no lock).
    ApplicationDescriptionStruct* getDescriptionHandle_API() { return &m_info.m_description; }
    // A copy of the description, under the information lock.
    tagEnumStatusCode getDescription(ApplicationDescriptionStruct& description);
    // The instance certificate (DER), copied under the information lock; empty until loaded.
    tagEnumStatusCode getInstanceCertificate(ByteStringStruct& certificate);
    // The files the instance certificate and private key were named by (empty when none), under the information lock.
    void getCertificateFiles(std::string& certificateFile, std::string& privateKeyFile);
    /* A copy of the private key (type and bytes in stack memory) into a
     * cleared key record, taken under the application's lock;
     * BadInvalidState while no key is loaded. */
    tagEnumStatusCode copyPrivateKey(OpcUa_Key& key);
    tagEnumStatusCode setInstanceCertificate(const ByteStringStruct& certificate);
    // BadInvalidState for a Client application; BadInvalidArgument for null or a second add.
    tagEnumStatusCode addEndpoint_API(QxServerEndpoint* endpoint);
    // BadInvalidArgument for null or an endpoint not added; closes the endpoint.
    tagEnumStatusCode removeEndpoint_API(QxServerEndpoint* endpoint);
    tagEnumStatusCode addEndpoint(QxServerEndpoint* endpoint);
    /* A new array (installed allocator) of the endpoints in the order of
     * their handles, one reference each; count 0 and a null array for none.
     * BadOutOfMemory (count 0, null array) when it cannot be had;
     * BadInvalidArgument for a null output. */
    tagEnumStatusCode getEndpoints_API(unsigned int* count, void*** endpoints);
    tagEnumStatusCode removeEndpoint(QxServerEndpoint* endpoint);
    /* Enters an opening endpoint by its stack handle, adding it to the
     * endpoints first when needed; BadInvalidArgument for null or a handle
     * already open (then only an add made here is undone). */
    tagEnumStatusCode addOpenEndpoint(QxServerEndpoint* endpoint);
    // Removes the endpoint's entry; an entry of another endpoint stays.
    void removeOpenEndpoint(QxServerEndpoint* endpoint);
    // The endpoint open on the stack handle; takes no lock once an endpoint was opened (every request asks).
    KwCmnPointer<QxServerEndpoint> getOpenEndpoint(void* handle);
    std::map<void*, KwCmnPointer<QxServerEndpoint>> getOpenEndpoints();
    // Closes every open endpoint; a failure is logged and the others are still closed.
    void closeAllEndpoints();
    // BadInvalidState for a Server or DiscoveryServer application; BadEntryExists; BadInvalidArgument for null.
    tagEnumStatusCode addSession_API(QxClientSession* session);
    /* Disconnects a session meant to be connected and waits for its pending
     * actions, then takes it out of the list, clears it and lets its twin go;
     * BadInvalidArgument for null or a session not added (after the wait). */
    tagEnumStatusCode removeSession_API(QxClientSession* session);
    /* A new array (installed allocator) of the sessions in the order of
     * adding, one reference each; count 0 and a null array for none.
     * BadOutOfMemory (count 0, null array) when it cannot be had;
     * BadInvalidArgument for a null output. */
    tagEnumStatusCode getSessions_API(unsigned int* count, void*** sessions);
    bool hasSession(const QxClientSession* session);
    tagEnumStatusCode addRedundantSession_API(QxClientRedundantSession* session);
    tagEnumStatusCode removeRedundantSession_API(QxClientRedundantSession* session);
    tagEnumStatusCode getRedundantSessions_API(unsigned int* count, void*** sessions);
    bool hasRedundantSession(const QxClientRedundantSession* session);

    // How long removeSession_API waits for pending actions before it logs and waits on.
    static constexpr unsigned int cPendingActionsTimeout = 120000;

    // The service group and the time-out group of a service; 0 for a service without one.
    static tagEnumServiceGroup getServiceGroup(tagEnumServiceType service);
    static tagEnumTimeoutGroup getTimeoutGroup(tagEnumServiceType service);

protected:
    // The information record, for the parts that fill it (under the information lock).
    ApplicationInfo& getInfo() { return m_info; }

    // The life cycle's switch of the initialised state.
    void setInitialized(bool initialized) { m_initialized.store(initialized, std::memory_order_release); }
    /* The endpoint URLs of the open endpoints, in the order of the open
     * endpoint map; each URL is read after the registry lock is released. */
    virtual std::vector<std::string> getOpenEndpointUrls();

    // The life cycle's switch of the started flag.
    void setStarted(bool started);
    // A shorter wait for the pending actions of a removed session (tests).
    void setPendingActionsTimeout(unsigned int milliseconds) { m_pendingActionsTimeout = milliseconds; }
    // A shorter wait for the offline registration at stop (tests).
    void setOfflineRegistrationWait(unsigned int milliseconds) { m_offlineRegistrationWait = milliseconds; }

private:
    // Every default of the settings, the service time-outs and the library version.
    void init();
    tagEnumStatusCode setInterval(std::atomic<double>& field, double value, double lowerBound, bool upperBound,
                                  const char* what);
    // Writes a continuation point limit into the address space.
    void publishContinuationPoints(unsigned int nodeId, unsigned short count);

    std::atomic<bool> m_initialized;
    std::atomic<bool> m_enableAuditEvents;
    // Guards the service time-out map and the started flag.
    NaltoUtil::Sync m_applicationLock;
    ApplicationInfo m_info;
    // Guards the information record.
    NaltoUtil::Sync m_infoLock;
    unsigned char m_fallbackVariableAccess;
    unsigned char m_fallbackMethodAccess;
    bool m_started;
    KwCmnPointer<QxTrace> m_trace;

    std::atomic<unsigned int> m_defaultDataChangeMonitoringQueueSize;
    std::atomic<unsigned int> m_maxDataChangeMonitoringQueueSize;
    std::atomic<unsigned int> m_maxEventMonitoringQueueSize;
    std::atomic<double> m_minPublishingInterval;
    std::atomic<double> m_maxPublishingInterval;
    std::atomic<double> m_minSamplingInterval;
    std::atomic<double> m_maxSamplingInterval;
    std::atomic<unsigned int> m_minSessionTimeout;
    std::atomic<unsigned int> m_maxSessionTimeout;
    std::atomic<unsigned int> m_maxPipedPublishRequests;
    std::atomic<unsigned int> m_maxMonitoredItemsPerService;
    unsigned int m_maxProcessorWorkItems;
    std::atomic<unsigned int> m_defaultNetworkTimeout;
    std::atomic<unsigned int> m_defaultAutoReconnectInterval;
    std::atomic<unsigned int> m_defaultConnectionMonitoringInterval;
    std::atomic<unsigned int> m_maxDataSetsToReturn;
    std::atomic<unsigned int> m_maxNodesToAnalyzePerQueryRequest;
    std::atomic<unsigned int> m_maxLikePatternLength;
    std::atomic<unsigned int> m_maxFilterElementsPerFilter;
    std::atomic<unsigned int> m_maxFilterElementsPerSession;
    std::atomic<unsigned int> m_maxFilterElementsPerServer;
    std::atomic<unsigned int> m_maxFilterOperandsPerElement{cDefaultMaxFilterOperandsPerElement};
    std::atomic<unsigned int> m_maxFilterOperandsPerFilter{cDefaultMaxFilterOperandsPerFilter};
    std::atomic<unsigned int> m_maxFilterBrowsePathElements{cDefaultMaxFilterBrowsePathElements};
    std::atomic<unsigned int> m_maxFilterBytes{cDefaultMaxFilterBytes};
    std::atomic<unsigned long long> m_maxFilterBytesPerSession{cDefaultMaxFilterBytesPerSession};
    std::atomic<unsigned long long> m_maxFilterBytesPerServer{cDefaultMaxFilterBytesPerServer};
    std::atomic<unsigned short> m_maxBrowseContinuationPoints;
    std::atomic<unsigned short> m_maxHistoryContinuationPoints;
    std::atomic<unsigned short> m_maxQueryContinuationPoints;
    std::atomic<unsigned long long> m_maxHistoryContinuationPointBytesPerSession{
        cDefaultMaxHistoryContinuationPointBytesPerSession};
    std::atomic<unsigned long long> m_maxBrowseContinuationPointBytesPerSession{
        cDefaultMaxBrowseContinuationPointBytesPerSession};
    std::atomic<unsigned long long> m_maxQueryContinuationPointBytesPerSession{
        cDefaultMaxQueryContinuationPointBytesPerSession};
    unsigned int m_defaultDiagnosticsUpdateInterval;
    std::atomic<unsigned int> m_minDiagnosticsUpdateInterval;
    std::atomic<unsigned int> m_maxDiagnosticsUpdateInterval;
    std::atomic<unsigned int> m_maxReferencesToReturn;
    std::atomic<unsigned int> m_maxOperationsPerRequest{cDefaultMaxOperationsPerRequest};
    std::atomic<unsigned long long> m_maxReadValueBytes{cDefaultMaxReadValueBytes};
    std::atomic<unsigned long long> m_maxAnswerBytesPerServer{cDefaultMaxAnswerBytesPerServer};
    std::atomic<unsigned long long> m_maxAnswerBytesPerSession{cDefaultMaxAnswerBytesPerSession};
    std::atomic<unsigned long long> m_maxAnswerBytesPerPeer{cDefaultMaxAnswerBytesPerPeer};
    std::atomic<unsigned long long> m_smallAnswerBytes{cDefaultSmallAnswerBytes};
    std::atomic<unsigned long long> m_maxBrowseResultBytes{cDefaultMaxBrowseResultBytes};
    std::atomic<unsigned long long> m_maxHistoryReadResultBytes{cDefaultMaxHistoryReadResultBytes};
    std::atomic<unsigned long long> m_maxCallResultBytes{cDefaultMaxCallResultBytes};
    std::atomic<unsigned int> m_maxTranslateBrowsePathElements{cDefaultMaxTranslateBrowsePathElements};
    std::atomic<unsigned int> m_maxTranslateBrowsePathElementsPerRequest{
        cDefaultMaxTranslateBrowsePathElementsPerRequest};
    std::atomic<unsigned int> m_maxMonitoredItemsPerSubscription{cDefaultMaxMonitoredItemsPerSubscription};
    std::atomic<unsigned int> m_maxTriggeringLinksPerSubscription{cDefaultMaxTriggeringLinksPerSubscription};
    std::atomic<unsigned int> m_maxTriggeringLinks{cDefaultMaxTriggeringLinks};
    std::atomic<unsigned int> m_maxMonitoredItemsPerSession{cDefaultMaxMonitoredItemsPerSession};
    std::atomic<unsigned int> m_maxMonitoredItems{cDefaultMaxMonitoredItems};
    std::atomic<unsigned int> m_maxRegisteredNodesPerSession{cDefaultMaxRegisteredNodesPerSession};
    std::atomic<unsigned int> m_maxQueuedNotificationsPerSession{cDefaultMaxQueuedNotificationsPerSession};
    std::atomic<unsigned int> m_maxQueuedNotifications{cDefaultMaxQueuedNotifications};
    std::atomic<unsigned long long> m_maxQueuedNotificationBytesPerSession{
        cDefaultMaxQueuedNotificationBytesPerSession};
    std::atomic<unsigned long long> m_maxQueuedNotificationBytes{cDefaultMaxQueuedNotificationBytes};
    std::atomic<unsigned long long> m_maxRetransmissionQueueBytesPerSession{
        cDefaultMaxRetransmissionQueueBytesPerSession};
    std::atomic<unsigned int> m_maxSelectClausesPerEventFilter{cDefaultMaxSelectClausesPerEventFilter};
    std::atomic<unsigned int> m_maxSubscriptionLifetime{cDefaultMaxSubscriptionLifetime};
    std::atomic<unsigned int> m_maxSessions{cDefaultMaxSessions};
    std::atomic<unsigned int> m_maxSessionDescriptionBytes{cDefaultMaxSessionDescriptionBytes};
    std::atomic<unsigned int> m_maxOpenRequestsPerSession{cDefaultMaxOpenRequestsPerSession};
    std::atomic<unsigned int> m_maxSubscriptionsPerSession{cDefaultMaxSubscriptionsPerSession};
    std::atomic<unsigned int> m_maxSubscriptions{cDefaultMaxSubscriptions};
    std::atomic<bool> m_enableChannelSharing;
    std::atomic<bool> m_listenerClientThreads{cListenerClientThreads};
    std::atomic<unsigned int> m_enabledServiceGroups;
    std::map<tagEnumTimeoutGroup, unsigned int> m_serviceTimeouts;  // under m_applicationLock
    std::atomic<bool> m_createAddressSpace;

    // Retry delay after a failed registration; the caller holds the registration lock.
    void rescheduleRegistration(unsigned int interval);
    // Guards the registration state and the action.
    NaltoUtil::Sync m_registrationLock;
    RegisterScheduledAction m_registrationAction;
    KwCmnPointer<QxClientSession> m_registrationSession;
    // The registries: the first three under m_applicationLock, the open endpoints under m_endpointLock.
    std::map<QxServerEndpoint*, KwCmnPointer<QxServerEndpoint>> m_endpoints;
    std::vector<KwCmnPointer<QxClientSession>> m_clientSessions;
    std::vector<KwCmnPointer<QxClientRedundantSession>> m_redundantSessions;
    std::map<void*, KwCmnPointer<QxServerEndpoint>> m_openEndpoints;
    NaltoUtil::Sync m_endpointLock;
    /* The open endpoints as every request looks its endpoint up, without a
     * lock: published under m_endpointLock after each change of the map. */
    QxOpenEndpointTable m_openEndpointTable;
    std::atomic<unsigned int> m_pendingActionsTimeout{cPendingActionsTimeout};

    // Stops and joins the four threads of a failed start.
    void stopThreadsAfterFailedStart(bool server);
    // stop_API's offline registration of a server with registration enabled.
    void unregisterFromDiscoveryServer();
    // The periodic action (under m_applicationLock); deleted by the next initialise or the destructor.
    std::vector<NaltoUtil::ScheduledAction*> m_periodicActions;
    /* Signalled by the offline registration; a member, so that a registration
     * that completes after stop gave up waiting still signals a live event
     * (the registration holds a reference to the application). */
    NaltoUtil::Event m_offlineRegistrationDone;
    std::atomic<unsigned int> m_offlineRegistrationWait{cOfflineRegistrationWait};
    // Set once initialise or start ran: only then does the destructor destroy the threads.
    std::atomic<bool> m_ranLifeCycle{false};
};

#endif
