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

/* Records named early for the callback tables; all but the user identity
 * token are defined with the structure records below. */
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

/* Records of the server's requests, reached by pointer into the request. */
typedef struct QxDiagnosticInfo QxDiagnosticInfo;
typedef struct QxReadValueId QxReadValueId;
typedef struct QxWriteValue QxWriteValue;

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

/* ---- Value records: identifiers, times, index ranges, names and the variant ----
 * The core's layout (a compiled check holds them equal). A zero-filled
 * record is the empty value of its type; the flat functions of each type
 * (datetime.h, guid.h, nodeid.h, bytestring.h, numericrange.h,
 * qualifiedname.h, localizedtext.h, value.h) fill, copy and clear them, and
 * whatever they come to own is freed by the type's Clear. */

/* A GUID in the OPC UA layout, the multi-byte fields in the machine's order. */
typedef struct QxGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} QxGuid;

/* QxDateTime, QxNodeId, QxExpandedNodeId, QxNumericRange, QxQualifiedName and
 * QxValue are defined with the structure records below. */

/* Structure records the typed value setters take by pointer. */
typedef struct QxEUInformation QxEUInformation;
typedef struct QxTimeZone QxTimeZone;
typedef struct QxRange QxRange;
typedef struct QxReferenceDescription QxReferenceDescription;
typedef struct QxServerDiagnosticsSummaryDataType QxServerDiagnosticsSummaryDataType;
typedef struct QxSubscriptionDiagnosticsDataType QxSubscriptionDiagnosticsDataType;
typedef struct QxSessionDiagnosticsDataType QxSessionDiagnosticsDataType;
typedef struct QxSessionSecurityDiagnosticsDataType QxSessionSecurityDiagnosticsDataType;
typedef struct QxServiceCounterDataType QxServiceCounterDataType;
typedef struct QxSemanticChangeStructureDataType QxSemanticChangeStructureDataType;
typedef struct QxModelChangeStructureDataType QxModelChangeStructureDataType;
typedef struct QxArgument QxArgument;
typedef struct QxSignedSoftwareCertificate QxSignedSoftwareCertificate;
typedef struct QxBuildInfo QxBuildInfo;
typedef struct QxEventFilter QxEventFilter;
typedef struct QxServerStatusDataType QxServerStatusDataType;
typedef struct QxEnumValueType QxEnumValueType;
/* ---- end of value records ---- */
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

/* An application's trace function: the time, level, thread, group, source
 * and message of one record. The core keeps the function that
 * QxBTraceEnableCallbackLogging registers and only hands it back, to the
 * trace slot of the common table, which calls it. */
typedef void (*QxTraceFunction)(const char* time, const char* level, uint32_t threadId, const char* group,
                                const char* source, const char* message);

/* The common table: 8 slots. */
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
    void (*m_QxTraceLogMessage)(QxTraceFunction traceCallback, const char* time, const char* level, uint32_t threadId,
                                const char* group, const char* source, const char* message);
} QxCommonCallbackTable;

/* The empty slot 0 of the server table. */
typedef void (*QxServerSlot)(void);
typedef QxStatusCode (*QxTransactionSlot)(void* transaction);
/* A slot that answers a status for one core object (a subscription created
 * or modified: Good accepts it). */
typedef QxStatusCode (*QxObjectStatusSlot)(void* object);
/* A slot handed one request of an owner (an endpoint's session deletion, a
 * subscription's deletion); the handler completes the request. */
typedef void (*QxRequestSlot)(void* owner, void* request);
/* A slot handed a subscription's monitored item requests in an array of
 * count handles; the handler completes each request. */
typedef QxStatusCode (*QxItemRequestsSlot)(void* subscription, uint32_t count, void** requests);

typedef void (*QxConditionSlot)(void* condition);

/* The server table: 40 slots, slot 0 empty. */
typedef struct QxServerCallbackTable {
    QxServerSlot m_reserved0;
    QxStatusCode (*m_QxSEndpointAuthenticate)(void* endpoint, QxUserIdentityToken* token, QxSignatureData* signature,
                                              void* session, QxApplicationDescription* clientDescription,
                                              uint32_t* userGroupIndex);
    /* The endpoint slots 2 to 8 get the core's texts and records, valid
     * during the call (texts NUL-terminated, null when absent). A good
     * status of slot 2 accepts the new session. */
    QxStatusCode (*m_QxSEndpointOnCreateSession)(void* endpoint, void* session);
    QxRequestSlot m_QxSEndpointOnDeleteSession;
    QxStatusCode (*m_QxSEndpointOnInvalidCertificate)(void* endpoint, QxStatusCode status,
                                                       const QxByteString* certificate,
                                                       const char* securityPolicyUri, uint32_t securityMode);
    void (*m_QxSEndpointOnSecureChannelOpened)(void* endpoint, QxStatusCode status, const char* secureChannelId,
                                               const QxByteString* clientCertificate, const char* thumbprint,
                                               uint32_t requestType, const char* securityPolicyUri,
                                               uint32_t securityMode, double requestedLifetime);
    void (*m_QxSEndpointOnSessionCreated)(void* endpoint, QxStatusCode status, const char* clientAuditEntryId,
                                          const char* secureChannelId, const QxByteString* clientCertificate,
                                          const char* thumbprint, void* session);
    void (*m_QxSEndpointOnUrlMismatch)(void* endpoint, QxStatusCode status, const char* clientAuditEntryId,
                                       const char* secureChannelId, const QxByteString* clientCertificate,
                                       const char* thumbprint, void* session, const char* endpointUrl);
    void (*m_QxSEndpointOnSessionActivated)(void* endpoint, QxStatusCode status, const QxNodeId* sessionId,
                                            const char* clientAuditEntryId, uint32_t certificateCount,
                                            QxSignedSoftwareCertificate* certificates, QxUserIdentityToken* token);
    void (*m_QxSSessionOnDeleteContinuationPoint)(void* session, uint32_t kind, void* continuationPoint);
    QxStatusCode (*m_QxSSessionOnRegisterNodes)(void* session, uint32_t count, const QxNodeId* nodeIds);
    QxStatusCode (*m_QxSSessionOnUnregisterNodes)(void* session, uint32_t count, const QxNodeId* nodeIds);
    void (*m_QxSSessionOnRequestCancelled)(void* session, QxStatusCode status, uint32_t requestHandle,
                                           const char* auditEntryId);
    QxObjectStatusSlot m_QxSSubscriptionOnCreate;
    QxObjectStatusSlot m_QxSSubscriptionOnModify;
    QxRequestSlot m_QxSSubscriptionHandleDelete;
    QxStatusCode (*m_QxSSubscriptionOnProvideInitialValues)(void* subscription, uint32_t count, void** items,
                                                            uint32_t* providers);
    QxItemRequestsSlot m_QxSSubscriptionHandleCreateMonitoredItems;
    QxItemRequestsSlot m_QxSSubscriptionHandleModifyMonitoredItems;
    QxItemRequestsSlot m_QxSSubscriptionHandleDeleteMonitoredItems;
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

/* Structure records: the core's own layout, field for field (a compiled
 * check holds them equal). Empty when zero-filled, except QxDiagnosticInfo
 * (made empty by QxDiagnosticInfoInitialize: its four indexes are -1) and
 * QxDataChangeFilter (the core's new filter has trigger 1). Owned texts, arrays and
 * nested blocks come from the installed allocator; a record is emptied with
 * its Qx<Name>Clear, never by freeing its fields one by one. */
typedef struct QxDateTime QxDateTime;
typedef struct QxNumericRange QxNumericRange;
typedef struct QxExpandedNodeId QxExpandedNodeId;
typedef struct QxAggregateConfiguration QxAggregateConfiguration;
typedef struct QxBuildInfo QxBuildInfo;
typedef struct QxContentFilterElementResult QxContentFilterElementResult;
typedef struct QxEnumValueType QxEnumValueType;
typedef struct QxHistoryEvent QxHistoryEvent;
typedef struct QxHistoryEventFieldList QxHistoryEventFieldList;
typedef struct QxModelChangeStructureDataType QxModelChangeStructureDataType;
typedef struct QxReadProcessedDetails QxReadProcessedDetails;
typedef struct QxSemanticChangeStructureDataType QxSemanticChangeStructureDataType;
typedef struct QxServerDiagnosticsSummaryDataType QxServerDiagnosticsSummaryDataType;
typedef struct QxServerStatusDataType QxServerStatusDataType;
typedef struct QxServiceCounterDataType QxServiceCounterDataType;
typedef struct QxSessionDiagnosticsDataType QxSessionDiagnosticsDataType;
typedef struct QxSessionSecurityDiagnosticsDataType QxSessionSecurityDiagnosticsDataType;
typedef struct QxSignedSoftwareCertificate QxSignedSoftwareCertificate;
typedef struct QxSubscriptionDiagnosticsDataType QxSubscriptionDiagnosticsDataType;
typedef struct QxArgument QxArgument;
typedef struct QxRelativePath QxRelativePath;
typedef struct QxAttributeOperand QxAttributeOperand;
typedef struct QxBrowseDescription QxBrowseDescription;
typedef struct QxBrowsePath QxBrowsePath;
typedef struct QxBrowsePathResult QxBrowsePathResult;
typedef struct QxBrowsePathTarget QxBrowsePathTarget;
typedef struct QxCallMethodRequest QxCallMethodRequest;
typedef struct QxContentFilter QxContentFilter;
typedef struct QxContentFilterElement QxContentFilterElement;
typedef struct QxDataChangeFilter QxDataChangeFilter;
typedef struct QxElementOperand QxElementOperand;
typedef struct QxEUInformation QxEUInformation;
typedef struct QxEventFilter QxEventFilter;
typedef struct QxFilterOperand QxFilterOperand;
typedef struct QxHistoryData QxHistoryData;
typedef struct QxHistoryDataExtensionObject QxHistoryDataExtensionObject;
typedef struct QxHistoryReadValueId QxHistoryReadValueId;
typedef struct QxLiteralOperand QxLiteralOperand;
typedef struct QxRange QxRange;
typedef struct QxReadEventDetails QxReadEventDetails;
typedef struct QxReadRawModifiedDetails QxReadRawModifiedDetails;
typedef struct QxReadValueId QxReadValueId;
typedef struct QxReferenceDescription QxReferenceDescription;
typedef struct QxRelativePathElement QxRelativePathElement;
typedef struct QxSimpleAttributeOperand QxSimpleAttributeOperand;
typedef struct QxViewDescription QxViewDescription;
typedef struct QxWriteValue QxWriteValue;
typedef struct QxNodeTypeDescription QxNodeTypeDescription;
typedef struct QxQueryDataDescription QxQueryDataDescription;
typedef struct QxGuid QxGuid;
typedef struct QxDiagnosticInfo QxDiagnosticInfo;
typedef struct QxValueMatrix QxValueMatrix;
typedef struct QxNumericRangeDimension QxNumericRangeDimension;

struct QxNumericRangeDimension {
    uint32_t low;
    uint32_t high;
};
/* A time: 100-nanosecond intervals since 1601-01-01 UTC, low 32 bits first; 0 the null time. */
struct QxDateTime {
    uint32_t low;
    uint32_t high;
};
/* A name (or null) in a namespace. */
struct QxQualifiedName {
    char* name;
    uint16_t namespaceIndex;
};
/* An index range: count dimensions of (low, high), the capacity in bytes
 * (8 per dimension) and the status of the parse that made it. */
struct QxNumericRange {
    uint32_t count;
    QxNumericRangeDimension* ranges;
    QxStatusCode parseStatus;
    uint32_t capacity;
};
/* A node id: identifierType 0 numeric, 1 string, 2 GUID, 3 opaque; sharedText
 * is the core's own flag and stays 0 in records a caller builds. */
struct QxNodeId {
    uint16_t namespaceIndex;
    uint8_t identifierType;
    uint8_t sharedText;
    union {
        uint32_t numeric;
        char* string;
        QxGuid* guid;
        QxByteString* opaque;
    } identifier;
};
/* A node id with its namespace URI (or null) and server index. */
struct QxExpandedNodeId {
    QxNodeId nodeId;
    char* namespaceUri;
    uint32_t serverIndex;
};
/* A variant: arrayType 0 scalar, 1 array, 2 matrix; dataType the built-in
 * type id; a scalar inline in content or in the block content.record points
 * at; an array of content.arrayLength elements at elements. Filled through the
 * value functions, not by hand. */
struct QxValue {
    uint8_t arrayType;
    bool nullArray;
    uint16_t dataType;
    union {
        uint64_t word;
        uint8_t byteValue;
        int32_t int32Value;
        uint32_t uint32Value;
        int64_t int64Value;
        float floatValue;
        double doubleValue;
        int32_t arrayLength;
        char* text;
        void* record;
        QxValueMatrix* matrix;
    } content;
    void* elements;
};
struct QxAggregateConfiguration {
    uint8_t useServerCapabilitiesDefaults;
    uint8_t treatUncertainAsBad;
    uint8_t percentDataBad;
    uint8_t percentDataGood;
    uint8_t useSlopedExtrapolation;
};
struct QxBuildInfo {
    char* productUri;
    char* manufacturerName;
    char* productName;
    char* softwareVersion;
    char* buildNumber;
    QxDateTime buildDate;
};
struct QxContentFilterElementResult {
    uint32_t statusCode;
    uint32_t operandStatusCodeCount;
    uint32_t* operandStatusCodes;
    uint32_t operandDiagnosticInfoCount;
    QxDiagnosticInfo* operandDiagnosticInfos;
};
struct QxContentFilterResult {
    uint32_t elementResultCount;
    QxContentFilterElementResult* elementResults;
    uint32_t elementDiagnosticInfoCount;
    QxDiagnosticInfo* elementDiagnosticInfos;
};
struct QxEnumValueType {
    int64_t value;
    QxLocalizedText displayName;
    QxLocalizedText description;
};
struct QxHistoryEvent {
    uint32_t eventCount;
    QxHistoryEventFieldList* events;
};
struct QxHistoryEventFieldList {
    uint32_t eventFieldCount;
    QxValue* eventFields;
};
struct QxModelChangeStructureDataType {
    QxNodeId affected;
    QxNodeId affectedType;
    uint8_t verb;
};
/* aggregateConfiguration has the stack's layout of the same five bytes. */
struct QxReadProcessedDetails {
    QxDateTime startTime;
    QxDateTime endTime;
    double processingInterval;
    uint32_t aggregateTypeCount;
    QxNodeId* aggregateType;
    QxAggregateConfiguration aggregateConfiguration;
};
struct QxSemanticChangeStructureDataType {
    QxNodeId affected;
    QxNodeId affectedType;
};
struct QxServerDiagnosticsSummaryDataType {
    uint32_t serverViewCount;
    uint32_t currentSessionCount;
    uint32_t cumulatedSessionCount;
    uint32_t securityRejectedSessionCount;
    uint32_t rejectedSessionCount;
    uint32_t sessionTimeoutCount;
    uint32_t sessionAbortCount;
    uint32_t currentSubscriptionCount;
    uint32_t cumulatedSubscriptionCount;
    uint32_t publishingIntervalCount;
    uint32_t securityRejectedRequestsCount;
    uint32_t rejectedRequestsCount;
};
struct QxServerStatusDataType {
    QxDateTime startTime;
    QxDateTime currentTime;
    int32_t state;
    QxBuildInfo buildInfo;
    uint32_t secondsTillShutdown;
    QxLocalizedText shutdownReason;
};
struct QxServiceCounterDataType {
    uint32_t totalCount;
    uint32_t errorCount;
};
struct QxSessionDiagnosticsDataType {
    QxNodeId sessionId;
    char* sessionName;
    QxApplicationDescription clientDescription;
    char* serverUri;
    char* endpointUrl;
    uint32_t localeIdCount;
    char** localeIds;
    double actualSessionTimeout;
    uint32_t maxResponseMessageSize;
    QxDateTime clientConnectionTime;
    QxDateTime clientLastContactTime;
    uint32_t currentSubscriptionsCount;
    uint32_t currentMonitoredItemsCount;
    uint32_t currentPublishRequestsInQueue;
    QxServiceCounterDataType totalRequestCount;
    uint32_t unauthorizedRequestCount;
    QxServiceCounterDataType readCount;
    QxServiceCounterDataType historyReadCount;
    QxServiceCounterDataType writeCount;
    QxServiceCounterDataType historyUpdateCount;
    QxServiceCounterDataType callCount;
    QxServiceCounterDataType createMonitoredItemsCount;
    QxServiceCounterDataType modifyMonitoredItemsCount;
    QxServiceCounterDataType setMonitoringModeCount;
    QxServiceCounterDataType setTriggeringCount;
    QxServiceCounterDataType deleteMonitoredItemsCount;
    QxServiceCounterDataType createSubscriptionCount;
    QxServiceCounterDataType modifySubscriptionCount;
    QxServiceCounterDataType setPublishingModeCount;
    QxServiceCounterDataType publishCount;
    QxServiceCounterDataType republishCount;
    QxServiceCounterDataType transferSubscriptionsCount;
    QxServiceCounterDataType deleteSubscriptionsCount;
    QxServiceCounterDataType addNodesCount;
    QxServiceCounterDataType addReferencesCount;
    QxServiceCounterDataType deleteNodesCount;
    QxServiceCounterDataType deleteReferencesCount;
    QxServiceCounterDataType browseCount;
    QxServiceCounterDataType browseNextCount;
    QxServiceCounterDataType translateBrowsePathsToNodeIdsCount;
    QxServiceCounterDataType queryFirstCount;
    QxServiceCounterDataType queryNextCount;
    QxServiceCounterDataType registerNodesCount;
    QxServiceCounterDataType unregisterNodesCount;
};
struct QxSessionSecurityDiagnosticsDataType {
    QxNodeId sessionId;
    char* clientUserIdOfSession;
    uint32_t clientUserIdHistoryCount;
    char** clientUserIdHistory;
    char* authenticationMechanism;
    char* encoding;
    char* transportProtocol;
    int32_t securityMode;
    char* securityPolicyUri;
    QxByteString clientCertificate;
};
struct QxSignedSoftwareCertificate {
    QxByteString certificateData;
    QxByteString signature;
};
struct QxSubscriptionDiagnosticsDataType {
    QxNodeId sessionId;
    uint32_t subscriptionId;
    double publishingInterval;
    uint8_t priority;
    uint32_t maxKeepAliveCount;
    uint32_t maxLifetimeCount;
    uint32_t maxNotificationsPerPublish;
    uint8_t publishingEnabled;
    uint32_t modifyCount;
    uint32_t enableCount;
    uint32_t disableCount;
    uint32_t republishRequestCount;
    uint32_t republishMessageRequestCount;
    uint32_t republishMessageCount;
    uint32_t transferRequestCount;
    uint32_t transferredToAltClientCount;
    uint32_t transferredToSameClientCount;
    uint32_t publishRequestCount;
    uint32_t dataChangeNotificationsCount;
    uint32_t eventNotificationsCount;
    uint32_t notificationsCount;
    uint32_t latePublishRequestCount;
    uint32_t currentKeepAliveCount;
    uint32_t currentLifetimeCount;
    uint32_t unacknowledgedMessageCount;
    uint32_t discardedMessageCount;
    uint32_t monitoredItemCount;
    uint32_t disabledMonitoredItemCount;
    uint32_t monitoringQueueOverflowCount;
    uint32_t nextSequenceNumber;
    uint32_t eventQueueOverFlowCount;
};
struct QxArgument {
    QxNodeId dataType;
    char* name;
    int32_t valueRank;
    uint32_t arrayDimensionCount;
    uint32_t* arrayDimensions;
    QxLocalizedText description;
};
struct QxRelativePath {
    uint32_t elementCount;
    QxRelativePathElement* elements;
};
struct QxAttributeOperand {
    QxNodeId nodeId;
    char* alias;
    QxRelativePath browsePath;
    uint32_t attributeId;
    QxNumericRange indexRange;
};
struct QxBrowseDescription {
    QxNodeId nodeId;
    int32_t browseDirection;
    QxNodeId referenceTypeId;
    uint8_t includeSubtypes;
    uint32_t nodeClassMask;
    uint32_t resultMask;
};
struct QxBrowsePath {
    QxNodeId startingNode;
    QxRelativePath relativePath;
};
struct QxBrowsePathResult {
    uint32_t statusCode;
    uint32_t targetCount;
    QxBrowsePathTarget* targets;
};
struct QxBrowsePathTarget {
    QxExpandedNodeId targetId;
    uint32_t remainingPathIndex;
};
struct QxBrowseResult {
    uint32_t statusCode;
    QxByteString continuationPoint;
    uint32_t referenceCount;
    QxReferenceDescription* references;
};
struct QxCallMethodRequest {
    QxNodeId objectId;
    QxNodeId methodId;
    uint32_t inputArgumentCount;
    QxValue* inputArguments;
};
struct QxCallMethodResult {
    uint32_t inputArgumentResultCount;
    uint32_t* inputArgumentResults;
    uint32_t outputArgumentCount;
    QxValue* outputArguments;
    uint32_t statusCode;
    uint32_t inputArgumentDiagnosticInfoCount;
    QxDiagnosticInfo* inputArgumentDiagnosticInfos;
};
struct QxContentFilter {
    uint32_t elementCount;
    QxContentFilterElement* elements;
};
struct QxContentFilterElement {
    int32_t filterOperator;
    uint32_t filterOperandCount;
    QxFilterOperand* filterOperands;
};
/* trigger 0 Status, 1 StatusValue, 2 StatusValueTimestamp; deadbandType 0
 * none, 1 absolute, 2 percent. The core's new filter (a new item's) is not
 * all zeros: its trigger is 1 (StatusValue). A zero-filled record, like one
 * emptied by QxDataChangeFilterClear, has trigger 0 and asks for status
 * changes alone, so a caller that builds one sets the trigger it wants. */
struct QxDataChangeFilter {
    int32_t trigger;
    int32_t deadbandType;
    double deadbandValue;
};
/* mergeTexts is the core's own flag (set only on a server variable's value);
 * it stays 0 in records a caller builds and a copy does not carry it. */
struct QxDataValue {
    QxStatusCode statusCode;
    QxDateTime sourceTimestamp;
    QxDateTime serverTimestamp;
    uint16_t sourcePicoseconds;
    uint16_t serverPicoseconds;
    QxValue value;
    uint8_t mergeTexts;
};
struct QxElementOperand {
    uint32_t index;
};
struct QxEUInformation {
    QxLocalizedText displayName;
    char* namespaceUri;
    int32_t unitId;
    QxLocalizedText description;
};
struct QxEventFieldList {
    uint32_t eventFieldCount;
    QxValue* eventFields;
};
struct QxEventFilter {
    uint32_t selectClauseCount;
    QxSimpleAttributeOperand* selectClauses;
    QxContentFilter whereClause;
};
/* One filter operand: kind 1 literal, 2 element, 3 attribute, 4 simple
 * attribute operand, with its record at operand (the general heap, made by
 * the core); kind 0 with no record is the empty holder, which copies refuse. */
struct QxFilterOperand {
    void* operand;
    uint32_t kind;
};
/* The data values are a block of the general heap that the core makes and
 * frees (not the installed allocator): filled through the core only. */
struct QxHistoryData {
    uint32_t dataValueCount;
    QxDataValue* dataValues;
};
/* History data: kind 0 a QxHistoryData, 2 a QxHistoryEvent at data (the
 * general heap, made by the core); kind 0 without data is the empty holder,
 * which copies refuse. */
struct QxHistoryDataExtensionObject {
    void* data;
    int32_t kind;
};
struct QxHistoryReadResult {
    uint32_t statusCode;
    QxByteString continuationPoint;
    QxHistoryDataExtensionObject historyData;
};
struct QxHistoryReadValueId {
    QxNodeId nodeId;
    QxNumericRange indexRange;
    QxQualifiedName dataEncoding;
    QxByteString continuationPoint;
};
struct QxLiteralOperand {
    QxValue value;
};
struct QxMonitoringChange {
    double minimumSamplingInterval;
    int32_t previousState;
    int32_t currentState;
    uint32_t attributeId;
};
struct QxRange {
    double low;
    double high;
};
struct QxReadEventDetails {
    uint32_t numValuesPerNode;
    QxDateTime startTime;
    QxDateTime endTime;
    QxEventFilter filter;
};
struct QxReadRawModifiedDetails {
    uint8_t isReadModified;
    QxDateTime startTime;
    QxDateTime endTime;
    uint32_t numValuesPerNode;
    uint8_t returnBounds;
};
struct QxReadValueId {
    QxNodeId nodeId;
    uint32_t attributeId;
    QxNumericRange indexRange;
    QxQualifiedName dataEncoding;
};
struct QxReferenceDescription {
    QxNodeId referenceTypeId;
    uint8_t isForward;
    QxExpandedNodeId nodeId;
    QxQualifiedName browseName;
    QxLocalizedText displayName;
    uint32_t nodeClass;
    QxExpandedNodeId typeDefinition;
};
struct QxRelativePathElement {
    QxNodeId referenceTypeId;
    uint8_t isInverse;
    uint8_t includeSubtypes;
    QxQualifiedName targetName;
};
struct QxSignatureData {
    QxByteString signature;
    char* algorithm;
};
struct QxSimpleAttributeOperand {
    QxNodeId typeDefinitionId;
    uint32_t browsePathCount;
    QxQualifiedName* browsePath;
    uint32_t attributeId;
    QxNumericRange indexRange;
};
struct QxViewDescription {
    QxNodeId viewId;
    QxDateTime timestamp;
    uint32_t viewVersion;
};
struct QxWriteValue {
    QxNodeId nodeId;
    uint32_t attributeId;
    QxNumericRange indexRange;
    QxDataValue value;
};
struct QxNodeTypeDescription {
    QxExpandedNodeId typeDefinitionNode;
    uint8_t includeSubTypes;
    uint32_t dataToReturnCount;
    QxQueryDataDescription* dataToReturn;
};
struct QxParsingResult {
    uint32_t statusCode;
    uint32_t dataStatusCodeCount;
    uint32_t* dataStatusCodes;
    uint32_t dataDiagnosticInfoCount;
    QxDiagnosticInfo* dataDiagnosticInfos;
};
struct QxQueryDataDescription {
    QxRelativePath relativePath;
    uint32_t attributeId;
    QxNumericRange indexRange;
};
struct QxQueryDataSet {
    QxExpandedNodeId nodeId;
    QxExpandedNodeId typeDefinitionNode;
    uint32_t valueCount;
    QxValue* values;
};

/* ---- field accessors and identity tokens ----
 * The time zone record, and the six user identity token records in the core's
 * layout. A flat function reads no password and no holder's kind or record:
 * a C caller reaches them here, in place. Zero-filled memory is an empty
 * record of each type. */
struct QxTimeZone {
    int16_t offset;                  /* minutes */
    uint8_t daylightSavingInOffset;
};
/* A private key as the protocol stack keeps it: its type (5 an RSA private
 * key), its bytes and, for key types 20 and above, a release function. */
typedef struct QxKeyBytes {
    int32_t length;
    uint8_t* data;
} QxKeyBytes;
typedef struct QxKey {
    uint32_t type;
    QxKeyBytes key;
    void (*releaseKey)(struct QxKey* key);
} QxKey;
typedef struct QxAnonymousIdentityToken {
    char* policyId;
} QxAnonymousIdentityToken;
typedef struct QxUserNameIdentityToken {
    char* userName;
    QxByteString password;
    char* encryptionAlgorithm;
    char* policyId;
} QxUserNameIdentityToken;
typedef struct QxX509IdentityToken {
    QxByteString certificateData;
    char* policyId;
    QxKey* privateKey;
} QxX509IdentityToken;
typedef struct QxIssuedIdentityToken {
    QxByteString tokenData;
    char* encryptionAlgorithm;
    char* policyId;
} QxIssuedIdentityToken;
/* kind: 0 anonymous, 1 user name, 2 X.509, 3 issued; token: a record of that kind or null. */
struct QxUserIdentityToken {
    int32_t kind;
    void* token;
};
/* kind as above; tokenData: for kinds 1 to 3 a QxUserNameIdentityToken,
 * QxX509IdentityToken or QxIssuedIdentityToken, or null. */
typedef struct QxUserAuthenticationToken {
    int32_t kind;
    char* policyId;
    char* securityPolicyUri;
    char* issuedTokenType;
    char* issuerEndpointUrl;
    void* tokenData;
} QxUserAuthenticationToken;
/* ---- end of field accessors and identity tokens ---- */

#ifdef __cplusplus
}
#endif

#endif
