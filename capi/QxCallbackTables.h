/* The tables through which the core calls up into the object interface.
 *
 * The object interface registers its functions once, at library load; the
 * core keeps a copy and calls a slot only when it is set. Registration
 * replaces every slot of the table, empty ones included. */
#ifndef QX_CALLBACK_TABLES_H_
#define QX_CALLBACK_TABLES_H_

#include <string>

#include "ostrik_export.h"

class NodeIdStruct;
class ByteStringStruct;
class QxServerMonitoredItem;
class QualifiedNameStruct;
class ValueStruct;
class UserIdentityTokenStruct;
class SignatureDataStruct;
class ApplicationDescriptionStruct;
class MonitoringChangeStruct;
enum tagEnumInitialValueProvider : unsigned int;

/* The application's trace callback: time, level, thread id, group, source and
 * message of one record. The core only stores it and hands it to the trace
 * slot of the common table, which calls it. */
typedef void (*QxTraceCallback)(const std::string& time, const std::string& level, unsigned int threadId,
                                const std::string& group, const std::string& source, const std::string& message);

typedef void (*QxApplicationHandleMonitoringChangeFunction)(void* application, unsigned int nodeCount,
                                                            void** nodes, unsigned int changeCount,
                                                            MonitoringChangeStruct* changes);
typedef void (*QxObjectFunction)(void* object);
typedef void* (*QxCreateApiObjectFunction)(void* coreObject, const NodeIdStruct* nodeId,
                                           const NodeIdStruct* typeDefinitionId, const ByteStringStruct* extension);
typedef void (*QxUnregisterAllFunction)();
/* The texts are zero-terminated and live only during the call. */
typedef void (*QxTraceLogMessageFunction)(QxTraceCallback callback, const char* time, const char* level,
                                          unsigned int threadId, const char* group, const char* source,
                                          const char* message);

// The common table: eight slots, in this order.
struct QxCommonCallbackFunctions {
    QxApplicationHandleMonitoringChangeFunction m_QxBApplicationHandleMonitoringChange;  // 0
    QxObjectFunction m_QxLockObject;                                                   // 1
    QxObjectFunction m_QxUnlockObject;                                                 // 2
    QxCreateApiObjectFunction m_QxCreateApiObject;                                     // 3
    QxObjectFunction m_QxRegisterApiObject;                                            // 4
    QxObjectFunction m_QxUnregisterApiObject;                                          // 5
    QxUnregisterAllFunction m_QxUnregisterAll;                                         // 6
    QxTraceLogMessageFunction m_QxTraceLogMessage;                                     // 7
};

/* The core's copy of the common table. Threads read its slots while a
 * registration may write them: read a slot through QxCommonCallback. */
extern QxCommonCallbackFunctions s_QxCommonCallbacks;

template <class Function>
inline Function QxCommonCallback(Function const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

/* Whether a layer of public twins is there: some slot that keeps, finds,
 * makes or lets go twins (lock, unlock, create, register, unregister,
 * unregister all) is set. Without one (an application on the core classes,
 * a flat application that made no table) nothing needs a twin kept alive,
 * and an empty slot is not a fault worth a record; with one, an empty slot
 * means that layer forgot it, and is reported. */
inline bool QxTwinLayerAdvised() {
    return QxCommonCallback(s_QxCommonCallbacks.m_QxLockObject) != nullptr ||
           QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject) != nullptr ||
           QxCommonCallback(s_QxCommonCallbacks.m_QxCreateApiObject) != nullptr ||
           QxCommonCallback(s_QxCommonCallbacks.m_QxRegisterApiObject) != nullptr ||
           QxCommonCallback(s_QxCommonCallbacks.m_QxUnregisterApiObject) != nullptr ||
           QxCommonCallback(s_QxCommonCallbacks.m_QxUnregisterAll) != nullptr;
}

/* The server table: 40 slots, slot 0 empty. Slots whose callers exist carry
 * their own signature; the others are held as a plain function pointer until
 * their callers arrive (QxServerAdvise copies them all the same). */
typedef void (*QxServerSlotFunction)();
/* Called as (address space root, NodeId of the node concerned, 1, zero-terminated text). */
typedef void (*QxSAddressSpaceRootOnValidateErrorFunction)(void* root, const NodeIdStruct* nodeId,
                                                           unsigned short kind, const char* text);
/* The first values of waiting data-change items: (subscription, item count,
 * the items, out: one provider per item, 0 the current attribute value, 1 the
 * underlying system); answers Good when it stored a provider for every item,
 * Bad otherwise. */
typedef unsigned int (*QxSServerSubscriptionOnProvideInitialValuesFunction)(void* subscription, unsigned int count,
                                                                           QxServerMonitoredItem** items,
                                                                           tagEnumInitialValueProvider* providers);
/* The session's slots, called with the core session: a continuation point
 * left the session (kind, core continuation point); nodes were registered or
 * their registration ended (count, node ids; the application's status is
 * passed on); a Cancel answered open requests (the Cancel's status, the
 * request handle and the audit entry id as a zero-terminated text). */
typedef void (*QxSSessionOnDeleteContinuationPointFunction)(void* session, unsigned int kind, void* continuationPoint);
typedef unsigned int (*QxSSessionOnRegisterNodesFunction)(void* session, unsigned int count,
                                                          const NodeIdStruct* nodeIds);
typedef unsigned int (*QxSSessionOnUnregisterNodesFunction)(void* session, unsigned int count,
                                                            const NodeIdStruct* nodeIds);
typedef void (*QxSSessionOnRequestCancelledFunction)(void* session, unsigned int status, unsigned int requestHandle,
                                                     const char* auditEntryId);
/* A Value change of a variable whose value-change callback is switched on:
 * (variable, the written data value). */
typedef void (*QxSVariableOnDataValueChangedFunction)(void* variable, void* dataValue);
/* Before a GeneralModelChangeEvent goes out: (address space root, node
 * count, that many core node pointers, null for a node that has gone). */
typedef void (*QxSAddressSpaceRootOnIncrementNodeVersionFunction)(void* root, unsigned int count, void** nodes);
/* A condition was enabled or disabled, or acknowledged or confirmed by the
 * application's own method handling: (condition node). */
typedef void (*QxSConditionFunction)(void* condition);
// A variable watched by a condition changed: (condition, variable, the variable's data value).
typedef void (*QxSConditionOnVariableChangedFunction)(void* condition, void* variable, void* dataValue);
/* Questions of the content filter evaluator to an application's event
 * object (the target): its type definition, and the value of the attribute
 * that a browse path reaches from it. Each answers a status code. */
typedef unsigned int (*QxSIContentFilterTargetGetTypeDefinitionIdFunction)(void* target, NodeIdStruct* typeId);
typedef unsigned int (*QxSIContentFilterTargetGetAttributeValueFunction)(void* target, const QualifiedNameStruct* names,
                                                                         unsigned int count, unsigned int attributeId,
                                                                         ValueStruct* value);
/* Hands a service transaction to the application; answers the status that
 * the transaction's start answers. */
typedef unsigned int (*QxSTransactionHandleRequestsFunction)(void* transaction);
/* The application decides on an ActivateSession's user: (endpoint, the
 * decrypted token, the user token signature, session, the client's
 * description, in/out: the user group index); answers the status of the
 * activation. Called without any lock of the core held. */
typedef unsigned int (*QxSEndpointAuthenticateFunction)(void* endpoint, UserIdentityTokenStruct* token,
                                                        SignatureDataStruct* signature, void* session,
                                                        ApplicationDescriptionStruct* clientDescription,
                                                        unsigned int* userGroupIndex);
/* Slot 20: SetTriggering changed the links of a monitored item; called as
 * (item, added count, added items, removed count, removed items). */
typedef void (*QxSMonitoredItemOnSetTriggeringFunction)(void* item, unsigned int addedCount, void** added,
                                                         unsigned int removedCount, void** removed);
struct QxServerCallbackFunctions {
    QxServerSlotFunction m_reserved0;                                                                 // 0
    QxSEndpointAuthenticateFunction m_QxSEndpointAuthenticate;                                        // 1
    QxServerSlotFunction m_QxSEndpointOnCreateSession;                                                // 2
    QxServerSlotFunction m_QxSEndpointOnDeleteSession;                                                // 3
    QxServerSlotFunction m_QxSEndpointOnInvalidCertificate;                                           // 4
    QxServerSlotFunction m_QxSEndpointOnSecureChannelOpened;                                          // 5
    QxServerSlotFunction m_QxSEndpointOnSessionCreated;                                               // 6
    QxServerSlotFunction m_QxSEndpointOnUrlMismatch;                                                  // 7
    QxServerSlotFunction m_QxSEndpointOnSessionActivated;                                             // 8
    QxSSessionOnDeleteContinuationPointFunction m_QxSSessionOnDeleteContinuationPoint;                // 9
    QxSSessionOnRegisterNodesFunction m_QxSSessionOnRegisterNodes;                                    // 10
    QxSSessionOnUnregisterNodesFunction m_QxSSessionOnUnregisterNodes;                                // 11
    QxSSessionOnRequestCancelledFunction m_QxSSessionOnRequestCancelled;                              // 12
    QxServerSlotFunction m_QxSSubscriptionOnCreate;                                                   // 13
    QxServerSlotFunction m_QxSSubscriptionOnModify;                                                   // 14
    QxServerSlotFunction m_QxSSubscriptionHandleDelete;                                               // 15
    QxSServerSubscriptionOnProvideInitialValuesFunction m_QxSSubscriptionOnProvideInitialValues;      // 16
    QxServerSlotFunction m_QxSSubscriptionHandleCreateMonitoredItems;                                 // 17
    QxServerSlotFunction m_QxSSubscriptionHandleModifyMonitoredItems;                                 // 18
    QxServerSlotFunction m_QxSSubscriptionHandleDeleteMonitoredItems;                                 // 19
    QxSMonitoredItemOnSetTriggeringFunction m_QxSMonitoredItemOnSetTriggering;                        // 20
    QxSTransactionHandleRequestsFunction m_QxSReadTransactionHandleRequests;                          // 21
    QxSTransactionHandleRequestsFunction m_QxSWriteTransactionHandleRequests;                         // 22
    QxSTransactionHandleRequestsFunction m_QxSHistoryReadRawTransactionHandleRequests;                // 23
    QxSTransactionHandleRequestsFunction m_QxSHistoryReadProcessedTransactionHandleRequests;          // 24
    QxSTransactionHandleRequestsFunction m_QxSHistoryReadEventTransactionHandleRequests;              // 25
    QxSTransactionHandleRequestsFunction m_QxSMethodCallTransactionHandleRequests;                    // 26
    QxSTransactionHandleRequestsFunction m_QxSBrowseTransactionHandleRequests;                        // 27
    QxSTransactionHandleRequestsFunction m_QxSBrowseNextTransactionHandleRequests;                    // 28
    QxSTransactionHandleRequestsFunction m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests; // 29
    QxSConditionFunction m_QxSConditionOnEnable;                                                      // 30
    QxSConditionFunction m_QxSConditionOnDisable;                                                     // 31
    QxSConditionOnVariableChangedFunction m_QxSConditionOnVariableChanged;                                         // 32
    QxSConditionFunction m_QxSAcknowledgeableConditionOnAcknowledge;                                  // 33
    QxSConditionFunction m_QxSAcknowledgeableConditionOnConfirm;                                      // 34
    QxSVariableOnDataValueChangedFunction m_QxSVariableOnDataValueChanged;                                         // 35
    QxSAddressSpaceRootOnIncrementNodeVersionFunction m_QxSAddressSpaceRootOnIncrementNodeVersion;               // 36
    QxSAddressSpaceRootOnValidateErrorFunction m_QxSAddressSpaceRootOnValidateError;                  // 37
    QxSIContentFilterTargetGetTypeDefinitionIdFunction m_QxSIContentFilterTargetGetTypeDefinitionId; // 38
    QxSIContentFilterTargetGetAttributeValueFunction m_QxSIContentFilterTargetGetAttributeValue; // 39
};
static_assert(sizeof(QxServerCallbackFunctions) == 40 * sizeof(void*), "the server table has 40 slots");

// The core's copy of the server table; read its slots through QxServerCallback.
extern OSTRIK_EXPORT QxServerCallbackFunctions s_QxServerCallbacks;

template <class Function>
inline Function QxServerCallback(Function const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

/* The six client tables: the session's, the subscription's and the
 * monitored item's are laid out beside their proxies
 * (qxclientsessionapicallbackproxy.h, qxclientsubscriptionapicallbackproxy.h,
 * qxclientmonitoreditemapicallbackproxy.h). The redundant objects' tables are
 * laid out here; their proxies read the copies below. Each redundant slot
 * takes the plain slot's arguments and one more 32-bit value last. */
struct _QxClientSessionCallbackFunctions;
struct _QxClientSubscriptionCallbackFunctions;
struct _QxClientMonitoredItemCallbackFunctions;

class DataValueStruct;
class HistoryReadResultStruct;
class QueryDataSetStruct;
class ParsingResultStruct;
class ContentFilterResultStruct;
class CallMethodResultStruct;
class BrowseResultStruct;
class EventFieldListStruct;

extern "C" {
// The redundant session's 14 slots, in this order.
struct _QxClientRedundantSessionCallbackFunctions {
    void (*onError)(void* session, unsigned int status, unsigned int extra);                                  // 0
    void (*onStateChange)(void* session, bool connected, unsigned int extra);                                 // 1
    void (*onReadComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                           DataValueStruct* values, unsigned int extra);                                      // 2
    void (*onHistoryReadRawComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                     HistoryReadResultStruct* results, unsigned int extra);                   // 3
    void (*onHistoryReadProcessedComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                           HistoryReadResultStruct* results, unsigned int extra);             // 4
    void (*onQueryFirstComplete)(void* session, void* userData, unsigned int status, unsigned int dataSetCount,
                                 QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint,
                                 unsigned int parsingResultCount, ParsingResultStruct* parsingResults,
                                 ContentFilterResultStruct* filterResult, unsigned int extra);                // 5
    void (*onQueryNextComplete)(void* session, void* userData, unsigned int status, unsigned int dataSetCount,
                                QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint,
                                unsigned int extra);                                                          // 6
    void (*onWriteComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                            unsigned int* results, unsigned int extra);                                       // 7
    void (*onCallMethodsComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                  CallMethodResultStruct* results, unsigned int extra);                       // 8
    void (*onBrowseComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                             BrowseResultStruct* results, unsigned int extra);                                // 9
    void (*onBrowseNextComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                 BrowseResultStruct* results, unsigned int extra);                            // 10
    void (*onHistoryReadEventComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                       HistoryReadResultStruct* results, unsigned int extra);                 // 11
    void (*onServiceLevelChanged)(void* session, unsigned int count, DataValueStruct* serviceLevels,
                                  unsigned int extra);                                                        // 12
    void (*onSwitchoverComplete)(void* session, void* userData, unsigned int status, unsigned int count,
                                 bool* flags, unsigned int extra);                                            // 13
};
// The redundant subscription's 4 slots.
struct _QxClientRedundantSubscriptionCallbackFunctions {
    void (*onDataChange)(void* subscription, unsigned int count, void** items, unsigned int valueCount,
                         DataValueStruct* values, unsigned int extra);
    void (*onEventsReceived)(void* subscription, unsigned int count, void** items, unsigned int listCount,
                             EventFieldListStruct* lists, unsigned int extra);
    void (*onError)(void* subscription, unsigned int status, unsigned int extra);
    void (*onStateChange)(void* subscription, bool connected, unsigned int extra);
};
// The redundant monitored item's 2 slots.
struct _QxClientRedundantMonitoredItemCallbackFunctions {
    void (*onError)(void* item, unsigned int status, unsigned int extra);
    void (*onStateChange)(void* item, bool connected, unsigned int extra);
};
}
static_assert(sizeof(_QxClientRedundantSessionCallbackFunctions) == 14 * sizeof(void*), "14 slots");
static_assert(sizeof(_QxClientRedundantSubscriptionCallbackFunctions) == 4 * sizeof(void*), "4 slots");
static_assert(sizeof(_QxClientRedundantMonitoredItemCallbackFunctions) == 2 * sizeof(void*), "2 slots");

/* The core's copies of the redundant tables, filled by QxClientAdvise; read
 * a slot through QxClientRedundantCallback (registration may write meanwhile). */
extern OSTRIK_EXPORT _QxClientRedundantSessionCallbackFunctions s_QxClientRedundantSessionCallbacks;
extern OSTRIK_EXPORT _QxClientRedundantSubscriptionCallbackFunctions s_QxClientRedundantSubscriptionCallbacks;
extern OSTRIK_EXPORT _QxClientRedundantMonitoredItemCallbackFunctions s_QxClientRedundantMonitoredItemCallbacks;

template <class Function>
inline Function QxClientRedundantCallback(Function const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

OSTRIK_BEGIN_EXTERN_C

/* Copies the eight slots of table into the core's common table and answers 0.
 * A null table changes nothing and answers BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxCommonAdvise(const QxCommonCallbackFunctions* table);

/* Copies all 40 slots of table into the core's server table, empty ones
 * included, and answers 0. A null table changes nothing and answers
 * BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxServerAdvise(const QxServerCallbackFunctions* table);

/* Copies each client table, empty slots included, and answers 0: the
 * session's, subscription's and monitored item's into their proxies
 * (setTagetFunctions), the redundant ones into the core's copies above. A
 * null session or subscription table changes nothing and answers
 * BadInvalidArgument (0x80AB0000); any other null table leaves that table as
 * it was. */
OSTRIK_EXPORT unsigned int QxClientAdvise(const _QxClientSessionCallbackFunctions* session,
                                          const _QxClientSubscriptionCallbackFunctions* subscription,
                                          const _QxClientMonitoredItemCallbackFunctions* monitoredItem,
                                          const _QxClientRedundantSessionCallbackFunctions* redundantSession,
                                          const _QxClientRedundantSubscriptionCallbackFunctions* redundantSubscription,
                                          const _QxClientRedundantMonitoredItemCallbackFunctions* redundantMonitoredItem);

OSTRIK_END_EXTERN_C

#endif
