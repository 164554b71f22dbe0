/* The server callback table of the object interface and its up-calls. Each
 * up-call finds the public twin of the core object it is called with
 * (QxGetApiHandle: the twin it has, or one made through the Creator in
 * force), calls one virtual operation of it and releases the twin. No
 * exception of the application's operation leaves an up-call: the core
 * thread that calls it may hold locks further up. A caught exception gives
 * an Error record and BadUnexpectedError (0x80010000) where the slot
 * answers a status; a core object without a twin gives BadInternalError
 * (0x80020000). No lock is held while the application's operation runs. */
#ifndef VELQUIN_SERVERUPCALLS_H_
#define VELQUIN_SERVERUPCALLS_H_

#include "ostrik_export.h"

class NodeIdStruct;
class QualifiedNameStruct;
class ValueStruct;
class QxServerMonitoredItem;
struct QxServerCallbackFunctions;
enum tagEnumInitialValueProvider : unsigned int;

OSTRIK_BEGIN_EXTERN_C

/* Fills the 40 slots of the server table (slot 0 and the slots whose
 * up-calls the object interface does not have yet stay null) and registers
 * it with the core; answers what the registration answers. Calling it again
 * stores the same pointers again. */
OSTRIK_EXPORT unsigned int globals_server_advise(void);

// Slots 21 to 29: the handleRequests of the transaction's twin, its status passed back.
OSTRIK_EXPORT unsigned int _QxSReadTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSWriteTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadRawTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadProcessedTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadEventTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSMethodCallTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSBrowseTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSBrowseNextTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests(void* transaction);

/* Slot 36: the root twin's onIncrementNodeVersion with the twins of the
 * nodes (a null node stays a null entry). */
OSTRIK_EXPORT void _QxSAddressSpaceRootOnIncrementNodeVersion(void* root, unsigned int count, void** nodes);

/* Slot 37: the root twin's onValidateError with a view on the NodeId (null
 * stays null) and the text copied (null as empty). */
OSTRIK_EXPORT void _QxSAddressSpaceRootOnValidateError(void* root, const NodeIdStruct* nodeId, unsigned short kind,
                                                       const char* text);

/* Slots 13 to 20: subscriptions and their monitored items. 13, 14: onCreate,
 * onModify, the status passed back. 15: handleDelete with the request's
 * twin. 16: onProvideInitialValues; Good with one provider per item written
 * when the answer has one per item, else Bad (0x80000000) and nothing
 * written. 17: handleCreateMonitoredItems, its status passed back (a bad one
 * makes the core complete the open requests). 18, 19: each request's item
 * bound anew, handleModifyMonitoredItems / handleDeleteMonitoredItems, Good.
 * 20: onSetTriggering with the linked and the unlinked items. Each request
 * comes with one core reference, dropped here. */
OSTRIK_EXPORT unsigned int _QxSServerSubscriptionOnCreate(void* subscription);
OSTRIK_EXPORT unsigned int _QxSServerSubscriptionOnModify(void* subscription);
OSTRIK_EXPORT unsigned int _QxSServerSubscriptionHandleDelete(void* subscription, void* request);
OSTRIK_EXPORT unsigned int _QxSServerSubscriptionOnProvideInitialValues(void* subscription, unsigned int count,
                                                                        QxServerMonitoredItem** items,
                                                                        tagEnumInitialValueProvider* providers);
OSTRIK_EXPORT unsigned int _QxSSubscriptionHandleCreateMonitoredItems(void* subscription, unsigned int count,
                                                                      void** requests);
OSTRIK_EXPORT unsigned int _QxSSubscriptionHandleModifyMontoredItems(void* subscription, unsigned int count,
                                                                     void** requests);
OSTRIK_EXPORT unsigned int _QxSSubscriptionHandleDeleteMontoredItems(void* subscription, unsigned int count,
                                                                     void** requests);
OSTRIK_EXPORT void _QxSMonitoredItemOnSetTriggering(void* item, unsigned int addedCount, void** added,
                                                    unsigned int removedCount, void** removed);

/* Slots 30 to 35: the condition's onEnable, onDisable, onVariableChanged
 * (the variable's twin, null when none, and a view of the data value), the
 * acknowledgeable condition's onAcknowledge, onConfirm, the variable's
 * onDataValueChanged (a view of the data value). */
OSTRIK_EXPORT void _QxSserverConditionOnEnable(void* condition);
OSTRIK_EXPORT void _QxSserverConditionOnDisable(void* condition);
OSTRIK_EXPORT void _QxSConditionOnVariableChanged(void* condition, void* variable, void* dataValue);
OSTRIK_EXPORT void _QxSAcknowledgeableConditionOnAcknowledge(void* condition);
OSTRIK_EXPORT void _QxSAcknowledgeableConditionOnConfirm(void* condition);
OSTRIK_EXPORT void _QxSVariableOnDataValueChanged(void* variable, void* dataValue);

/* Slots 38, 39: the questions of an event filter evaluation to the
 * application's Velquin::Server::IEventFilterTarget (the target handed to
 * EventFilterEvaluator::evaluate). Only a Good answer is copied into the
 * out-record (the copy's status answered then); any other answer is passed
 * back with the record untouched. A null target or out-record, or a null
 * path with a count, answers BadInvalidArgument. */
OSTRIK_EXPORT unsigned int _QxSIContentFilterTargetGetTypeDefinitionId(void* target, NodeIdStruct* typeId);
OSTRIK_EXPORT unsigned int _QxSIContentFilterTargetGetAttributeValue(void* target, const QualifiedNameStruct* names,
                                                                     unsigned int count, unsigned int attributeId,
                                                                     ValueStruct* value);

OSTRIK_END_EXTERN_C

// Stores the up-calls of slots 13 to 20, 30 to 35, 38 and 39 in table.
void adviseSubscriptionUpcalls(QxServerCallbackFunctions& table);

#endif
