/* The types that the flat interface's C declarations share: statuses and
 * class codes as 32-bit numbers, the records a C caller builds itself with the
 * core's layout, opaque records that only travel by pointer, and the callback
 * tables that the object interface registers (the core's tables have the same
 * layout, slot for slot; a compiled check holds them equal). Valid C11 and
 * C++. */
#ifndef OSTRIKUA_TYPES_H_
#define OSTRIKUA_TYPES_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A status code; bit 31 set means bad, bit 30 uncertain. */
typedef uint32_t QxStatusCode;

/* A byte string as the core keeps it: length, then the bytes (null when empty). */
typedef struct QxByteString {
    uint32_t length;
    uint8_t* data;
} QxByteString;

/* Records that travel only by pointer. */
typedef struct QxNodeId QxNodeId;
typedef struct QxDataValue QxDataValue;
typedef struct QxValue QxValue;
typedef struct QxQualifiedName QxQualifiedName;
typedef struct QxUserIdentityToken QxUserIdentityToken;
typedef struct QxSignatureData QxSignatureData;
typedef struct QxMonitoringChange QxMonitoringChange;
typedef struct QxHistoryReadResult QxHistoryReadResult;
typedef struct QxQueryDataSet QxQueryDataSet;
typedef struct QxParsingResult QxParsingResult;
typedef struct QxContentFilterResult QxContentFilterResult;
typedef struct QxCallMethodResult QxCallMethodResult;
typedef struct QxBrowseResult QxBrowseResult;
typedef struct QxEventFieldList QxEventFieldList;

/* Records a C caller fills in place, with the core's layout (a compiled
 * check holds them equal). Texts are NUL-terminated; the flat functions
 * that take them read them and copy what they keep. */

/* One kind of user identity token an endpoint accepts; tokenType 0
 * anonymous, 1 user name, 2 certificate, 3 issued token. */
typedef struct QxUserTokenPolicy {
    char* policyId;
    int32_t tokenType;
    char* issuedTokenType;
    char* issuerEndpointUrl;
    char* securityPolicyUri;
} QxUserTokenPolicy;

/* A localized text as the core keeps it: the id of a set of translations in
 * the core's text manager (0, the empty set, when zero-filled), then flags of
 * the core's own. A C caller leaves a record it fills zero-filled: the empty
 * text. */
typedef struct QxLocalizedText {
    uint64_t textId;
    uint8_t fromStack;
    uint8_t mergeOnCopy;
    uint8_t emptyParts;
} QxLocalizedText;

/* How an application describes itself; applicationType 0 server, 1 client,
 * 2 client and server, 3 discovery server. The discovery URLs are an array
 * of discoveryUrlCount texts. */
typedef struct QxApplicationDescription {
    char* applicationUri;
    char* productUri;
    QxLocalizedText applicationName;
    int32_t applicationType;
    char* gatewayServerUri;
    char* discoveryProfileUri;
    uint32_t discoveryUrlCount;
    char** discoveryUrls;
} QxApplicationDescription;

/* An access group of the application: byte i of the access field is the
 * access level of user group index i. */
typedef struct QxAccessPattern {
    QxByteString accessField;
    uint32_t key;
    char* name;
} QxAccessPattern;

/* One endpoint of a server as it describes itself; securityMode 1 none, 2
 * sign, 3 sign and encrypt. The user token policies are an array of
 * userIdentityTokenCount records. */
typedef struct QxEndpointDescription {
    char* endpointUrl;
    QxApplicationDescription server;
    QxByteString serverCertificate;
    int32_t securityMode;
    char* securityPolicyUri;
    uint32_t userIdentityTokenCount;
    QxUserTokenPolicy* userIdentityTokens;
    char* transportProfileUri;
    uint8_t securityLevel;
} QxEndpointDescription;

/* An application's certificate store settings: the four folders or files
 * (null when not given), the certificate checks to skip (a set of bits), the
 * revocation check options, and three switches (0 off, 1 on). */
typedef struct QxPkiStoreConfiguration {
    char* certificateTrustListLocation;
    char* issuerCertificateListLocation;
    char* certificateRevocationListLocation;
    char* rejectedCertificateLocation;
    uint32_t suppressedCertificateChecks;
    int32_t revocationCheckOptions;
    uint8_t allowProxyCertificates;
    uint8_t checkSelfSignedSignature;
    uint8_t checkUrlMatch;
} QxPkiStoreConfiguration;

/* ---- DiagnosticInfo and string tables ----
 * A DiagnosticInfo as the core keeps it: four indexes into a string table
 * that travels beside it (-1: none), an owned additional info text (or
 * null), the inner status code and an owned inner DiagnosticInfo (or null).
 * A caller that provides the memory makes it a record with
 * QxDiagnosticInfoInitialize and frees what it holds with
 * QxDiagnosticInfoClear. A string table travels as a core object handle. */
typedef struct QxDiagnosticInfo {
    int32_t namespaceUri;
    int32_t symbolicId;
    int32_t locale;
    int32_t localizedText;
    char* additionalInfo;
    QxStatusCode innerStatusCode;
    struct QxDiagnosticInfo* innerDiagnosticInfo;
} QxDiagnosticInfo;
/* ---- end of DiagnosticInfo and string tables ---- */

/* ---- nodes ----
 * A reference of a node as a reference iterator hands it out, by pointer. */
typedef struct QxReferenceDescription QxReferenceDescription;
/* ---- end of nodes ---- */

/* The common table: 8 slots. The trace callback is the application's and
 * opaque to the core, which only hands it back. */
typedef struct QxCommonCallbackTable {
    void (*m_QxBApplicationHandleMonitoringChange)(void* application, uint32_t nodeCount, void** nodes,
                                                   uint32_t changeCount, QxMonitoringChange* changes);
    void (*m_QxLockObject)(void* twin);
    void (*m_QxUnlockObject)(void* twin);
    void* (*m_QxCreateApiObject)(void* coreObject, const QxNodeId* nodeId, const QxNodeId* typeDefinitionId,
                                 const QxByteString* extension);
    void (*m_QxRegisterApiObject)(void* object);
    void (*m_QxUnregisterApiObject)(void* object);
    void (*m_QxUnregisterAll)(void);
    void (*m_QxTraceLogMessage)(void* traceCallback, const char* time, const char* level, uint32_t threadId,
                                const char* group, const char* source, const char* message);
} QxCommonCallbackTable;

/* A server slot whose arguments are told with its caller. */
typedef void (*QxServerSlot)(void);
typedef QxStatusCode (*QxTransactionSlot)(void* transaction);
typedef void (*QxConditionSlot)(void* condition);

/* The server table: 40 slots, slot 0 empty. */
typedef struct QxServerCallbackTable {
    QxServerSlot m_reserved0;
    QxStatusCode (*m_QxSEndpointAuthenticate)(void* endpoint, QxUserIdentityToken* token, QxSignatureData* signature,
                                              void* session, QxApplicationDescription* clientDescription,
                                              uint32_t* userGroupIndex);
    QxServerSlot m_QxSEndpointOnCreateSession;
    QxServerSlot m_QxSEndpointOnDeleteSession;
    QxServerSlot m_QxSEndpointOnInvalidCertificate;
    QxServerSlot m_QxSEndpointOnSecureChannelOpened;
    QxServerSlot m_QxSEndpointOnSessionCreated;
    QxServerSlot m_QxSEndpointOnUrlMismatch;
    QxServerSlot m_QxSEndpointOnSessionActivated;
    void (*m_QxSSessionOnDeleteContinuationPoint)(void* session, uint32_t kind, void* continuationPoint);
    QxStatusCode (*m_QxSSessionOnRegisterNodes)(void* session, uint32_t count, const QxNodeId* nodeIds);
    QxStatusCode (*m_QxSSessionOnUnregisterNodes)(void* session, uint32_t count, const QxNodeId* nodeIds);
    void (*m_QxSSessionOnRequestCancelled)(void* session, QxStatusCode status, uint32_t requestHandle,
                                           const char* auditEntryId);
    QxServerSlot m_QxSSubscriptionOnCreate;
    QxServerSlot m_QxSSubscriptionOnModify;
    QxServerSlot m_QxSSubscriptionHandleDelete;
    QxStatusCode (*m_QxSSubscriptionOnProvideInitialValues)(void* subscription, uint32_t count, void** items,
                                                            uint32_t* providers);
    QxServerSlot m_QxSSubscriptionHandleCreateMonitoredItems;
    QxServerSlot m_QxSSubscriptionHandleModifyMonitoredItems;
    QxServerSlot m_QxSSubscriptionHandleDeleteMonitoredItems;
    void (*m_QxSMonitoredItemOnSetTriggering)(void* item, uint32_t addedCount, void** added, uint32_t removedCount,
                                              void** removed);
    QxTransactionSlot m_QxSReadTransactionHandleRequests;
    QxTransactionSlot m_QxSWriteTransactionHandleRequests;
    QxTransactionSlot m_QxSHistoryReadRawTransactionHandleRequests;
    QxTransactionSlot m_QxSHistoryReadProcessedTransactionHandleRequests;
    QxTransactionSlot m_QxSHistoryReadEventTransactionHandleRequests;
    QxTransactionSlot m_QxSMethodCallTransactionHandleRequests;
    QxTransactionSlot m_QxSBrowseTransactionHandleRequests;
    QxTransactionSlot m_QxSBrowseNextTransactionHandleRequests;
    QxTransactionSlot m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests;
    QxConditionSlot m_QxSConditionOnEnable;
    QxConditionSlot m_QxSConditionOnDisable;
    void (*m_QxSConditionOnVariableChanged)(void* condition, void* variable, void* dataValue);
    QxConditionSlot m_QxSAcknowledgeableConditionOnAcknowledge;
    QxConditionSlot m_QxSAcknowledgeableConditionOnConfirm;
    void (*m_QxSVariableOnDataValueChanged)(void* variable, void* dataValue);
    void (*m_QxSAddressSpaceRootOnIncrementNodeVersion)(void* root, uint32_t count, void** nodes);
    void (*m_QxSAddressSpaceRootOnValidateError)(void* root, const QxNodeId* nodeId, uint16_t kind, const char* text);
    QxStatusCode (*m_QxSIContentFilterTargetGetTypeDefinitionId)(void* target, QxNodeId* typeId);
    QxStatusCode (*m_QxSIContentFilterTargetGetAttributeValue)(void* target, const QxQualifiedName* names,
                                                              uint32_t count, uint32_t attributeId, QxValue* value);
} QxServerCallbackTable;

/* The session table: 12 slots. */
typedef struct QxClientSessionCallbackTable {
    void (*onError)(void* session, QxStatusCode status);
    void (*onStateChange)(void* session, bool connected);
    void (*onReadComplete)(void* session, void* userData, QxStatusCode status, uint32_t count, QxDataValue* values);
    void (*onHistoryReadRawComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                     QxHistoryReadResult* results);
    void (*onHistoryReadProcessedComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                           QxHistoryReadResult* results);
    void (*onQueryFirstComplete)(void* session, void* userData, QxStatusCode status, uint32_t dataSetCount,
                                 QxQueryDataSet* dataSets, QxByteString* continuationPoint,
                                 uint32_t parsingResultCount, QxParsingResult* parsingResults,
                                 QxContentFilterResult* filterResult);
    void (*onQueryNextComplete)(void* session, void* userData, QxStatusCode status, uint32_t dataSetCount,
                                QxQueryDataSet* dataSets, QxByteString* continuationPoint);
    void (*onWriteComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                            QxStatusCode* results);
    void (*onCallMethodsComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                  QxCallMethodResult* results);
    void (*onBrowseComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                             QxBrowseResult* results);
    void (*onBrowseNextComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                 QxBrowseResult* results);
    void (*onHistoryReadEventComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                       QxHistoryReadResult* results);
} QxClientSessionCallbackTable;

/* The subscription table: 4 slots. */
typedef struct QxClientSubscriptionCallbackTable {
    void (*onDataChange)(void* subscription, uint32_t count, void** items, uint32_t valueCount, QxDataValue* values);
    void (*onEventsReceived)(void* subscription, uint32_t count, void** items, uint32_t listCount,
                             QxEventFieldList* lists);
    void (*onError)(void* subscription, QxStatusCode status);
    void (*onStateChange)(void* subscription, bool connected);
} QxClientSubscriptionCallbackTable;

/* The monitored item table: 2 slots. */
typedef struct QxClientMonitoredItemCallbackTable {
    void (*onError)(void* item, QxStatusCode status);
    void (*onStatusChange)(void* item, bool connected);
} QxClientMonitoredItemCallbackTable;

/* The redundant tables: the plain slots with one more 32-bit value last. */
typedef struct QxClientRedundantSessionCallbackTable {
    void (*onError)(void* session, QxStatusCode status, uint32_t extra);
    void (*onStateChange)(void* session, bool connected, uint32_t extra);
    void (*onReadComplete)(void* session, void* userData, QxStatusCode status, uint32_t count, QxDataValue* values,
                           uint32_t extra);
    void (*onHistoryReadRawComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                     QxHistoryReadResult* results, uint32_t extra);
    void (*onHistoryReadProcessedComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                           QxHistoryReadResult* results, uint32_t extra);
    void (*onQueryFirstComplete)(void* session, void* userData, QxStatusCode status, uint32_t dataSetCount,
                                 QxQueryDataSet* dataSets, QxByteString* continuationPoint,
                                 uint32_t parsingResultCount, QxParsingResult* parsingResults,
                                 QxContentFilterResult* filterResult, uint32_t extra);
    void (*onQueryNextComplete)(void* session, void* userData, QxStatusCode status, uint32_t dataSetCount,
                                QxQueryDataSet* dataSets, QxByteString* continuationPoint, uint32_t extra);
    void (*onWriteComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                            QxStatusCode* results, uint32_t extra);
    void (*onCallMethodsComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                  QxCallMethodResult* results, uint32_t extra);
    void (*onBrowseComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                             QxBrowseResult* results, uint32_t extra);
    void (*onBrowseNextComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                 QxBrowseResult* results, uint32_t extra);
    void (*onHistoryReadEventComplete)(void* session, void* userData, QxStatusCode status, uint32_t count,
                                       QxHistoryReadResult* results, uint32_t extra);
    void (*onServiceLevelChanged)(void* session, uint32_t count, QxDataValue* serviceLevels, uint32_t extra);
    void (*onSwitchoverComplete)(void* session, void* userData, QxStatusCode status, uint32_t count, bool* flags,
                                 uint32_t extra);
} QxClientRedundantSessionCallbackTable;

typedef struct QxClientRedundantSubscriptionCallbackTable {
    void (*onDataChange)(void* subscription, uint32_t count, void** items, uint32_t valueCount, QxDataValue* values,
                         uint32_t extra);
    void (*onEventsReceived)(void* subscription, uint32_t count, void** items, uint32_t listCount,
                             QxEventFieldList* lists, uint32_t extra);
    void (*onError)(void* subscription, QxStatusCode status, uint32_t extra);
    void (*onStateChange)(void* subscription, bool connected, uint32_t extra);
} QxClientRedundantSubscriptionCallbackTable;

typedef struct QxClientRedundantMonitoredItemCallbackTable {
    void (*onError)(void* item, QxStatusCode status, uint32_t extra);
    void (*onStateChange)(void* item, bool connected, uint32_t extra);
} QxClientRedundantMonitoredItemCallbackTable;

#ifdef __cplusplus
}
#endif

#endif
