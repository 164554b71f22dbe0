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
struct MonitoringChangeStruct;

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

/* The server table: the entries the address space calls so far. Called as
 * (address space root, NodeId of the node concerned, 1, zero-terminated text). */
typedef void (*QxSAddressSpaceRootOnValidateErrorFunction)(void* root, const NodeIdStruct* nodeId,
                                                           unsigned short kind, const char* text);
/* Slot 20: SetTriggering changed the links of a monitored item; called as
 * (item, added count, added items, removed count, removed items). */
typedef void (*QxSMonitoredItemOnSetTriggeringFunction)(void* item, unsigned int addedCount, void** added,
                                                         unsigned int removedCount, void** removed);
struct QxServerCallbackFunctions {
    QxSAddressSpaceRootOnValidateErrorFunction m_QxSAddressSpaceRootOnValidateError;
    QxSMonitoredItemOnSetTriggeringFunction m_QxSMonitoredItemOnSetTriggering;  // 20
};

// The core's copy of the server table; read its slots through QxServerCallback.
extern OSTRIK_EXPORT QxServerCallbackFunctions s_QxServerCallbacks;

template <class Function>
inline Function QxServerCallback(Function const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

OSTRIK_BEGIN_EXTERN_C

/* Copies the eight slots of table into the core's common table and answers 0.
 * A null table changes nothing and answers BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxCommonAdvise(const QxCommonCallbackFunctions* table);

OSTRIK_END_EXTERN_C

#endif
