/* The base of every core object that the application can see through the
 * public interface.
 *
 * It keeps the handle of the object's public twin, answers the class code by
 * which the flat interface and the object interface pick the twin's class,
 * and counts core references through virtual operations, so that the flat
 * interface can hold and drop any core object without knowing its class.
 *
 * When a core container starts or stops holding an object (a session added
 * to the application, a reference between nodes, a stored continuation
 * point), registerApiObject and unregisterApiObject tell the object interface
 * to keep the public twin alive or to let it go. */
#ifndef API_OBJECT_H_
#define API_OBJECT_H_

#include "capi/QxCallbackTables.h"
#include "nalto_log.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_statics.h"
#include "refcounted.h"

/* Class codes of the core classes that have a public twin. Each class answers
 * a fixed code; 0 marks core objects that never get a twin. Codes 81 to 97
 * and 105 are not used. */
enum tagEnumApiClassType : unsigned int {
    ApiClassType_None = 0,
    ApiClassType_ClientMonitoredItem = 1,
    ApiClassType_ClientRedundantMonitoredItem = 2,
    ApiClassType_ClientSession = 3,
    ApiClassType_ClientRedundantSession = 4,
    ApiClassType_ClientSubscription = 5,
    ApiClassType_ClientRedundantSubscription = 6,
    ApiClassType_Trace = 7,
    ApiClassType_Application = 8,
    ApiClassType_ServerDiagnostics = 9,
    ApiClassType_ServerAddressSpaceRoot = 10,
    ApiClassType_ServerVariable = 11,
    ApiClassType_ServerObject = 12,
    ApiClassType_ServerMethod = 13,
    ApiClassType_ServerObjectType = 14,
    ApiClassType_ServerReferenceType = 15,
    ApiClassType_ServerDataType = 16,
    ApiClassType_ServerView = 17,
    ApiClassType_ServerVariableType = 18,
    ApiClassType_ServerEndpoint = 19,
    ApiClassType_ServerMonitoredItem = 20,
    ApiClassType_ServerSubscription = 21,
    ApiClassType_ServerReadRequest = 22,
    ApiClassType_ServerWriteRequest = 23,
    ApiClassType_ServerHistoryReadRequest = 24,
    ApiClassType_ServerHistoryReadRawRequest = 25,
    ApiClassType_ServerHistoryReadProcessedRequest = 26,
    ApiClassType_ServerBrowseRequest = 27,
    ApiClassType_ServerBrowseNextRequest = 28,
    ApiClassType_ServerTranslateBrowsePathsToNodeIdsRequest = 29,
    ApiClassType_ServerReadTransaction = 30,
    ApiClassType_ServerWriteTransaction = 31,
    ApiClassType_ServerHistoryReadTransaction = 32,
    ApiClassType_ServerHistoryReadRawTransaction = 33,
    ApiClassType_ServerHistoryReadProcessedTransaction = 34,
    ApiClassType_ServerBrowseTransaction = 35,
    ApiClassType_ServerBrowseNextTransaction = 36,
    ApiClassType_ServerTranslateBrowsePathsToNodeIdsTransaction = 37,
    ApiClassType_ServerSession = 38,
    ApiClassType_ServerReferenceIterator = 39,
    ApiClassType_ServerMethodCallRequest = 40,
    ApiClassType_ServerMethodCallTransaction = 41,
    ApiClassType_ServerBaseEvent = 42,
    ApiClassType_ServerCondition = 43,
    ApiClassType_ServerStateMachine = 44,
    ApiClassType_ServerStateVariable = 45,
    ApiClassType_ServerTransitionVariable = 46,
    ApiClassType_ServerFiniteStateMachine = 47,
    ApiClassType_ServerFiniteStateVariable = 48,
    ApiClassType_ServerFiniteTransitionVariable = 49,
    ApiClassType_ServerConditionVariable = 50,
    ApiClassType_ServerTwoStateVariable = 51,
    ApiClassType_ServerAcknowledgeableCondition = 52,
    ApiClassType_ServerAlarmCondition = 53,
    ApiClassType_ServerShelvedStateMachine = 54,
    ApiClassType_ServerConditionEnable = 55,
    ApiClassType_ServerConditionDisable = 56,
    ApiClassType_ServerState = 57,
    ApiClassType_ServerTransition = 58,
    ApiClassType_ServerLimitAlarm = 59,
    ApiClassType_ServerShelvedStateMachineTimedShelve = 60,
    ApiClassType_ServerShelvedStateMachineOneShotShelve = 61,
    ApiClassType_ServerShelvedStateMachineUnshelve = 62,
    ApiClassType_ServerConditionAddComment = 63,
    ApiClassType_ServerAcknowledgeableConditionAcknowledge = 64,
    ApiClassType_ServerAcknowledgeableConditionConfirm = 65,
    ApiClassType_ServerConditionRefresh = 66,
    ApiClassType_ServerExclusiveLimitAlarm = 67,
    ApiClassType_ServerExclusiveLimitStateMachine = 68,
    ApiClassType_ServerExclusiveLevelAlarm = 69,
    ApiClassType_ServerExclusiveDeviationAlarm = 70,
    ApiClassType_ServerExclusiveRateOfChangeAlarm = 71,
    ApiClassType_ServerDiscreteAlarm = 72,
    ApiClassType_ServerOffNormalAlarm = 73,
    ApiClassType_ServerTripAlarm = 74,
    ApiClassType_ServerNonExclusiveLimitAlarm = 75,
    ApiClassType_ServerNonExclusiveLevelAlarm = 76,
    ApiClassType_ServerNonExclusiveDeviationAlarm = 77,
    ApiClassType_ServerNonExclusiveRateOfChangeAlarm = 78,
    ApiClassType_ServerRefreshStartEvent = 79,
    ApiClassType_ServerRefreshEndEvent = 80,
    ApiClassType_ServerBrowseContinuationPoint = 98,
    ApiClassType_ServerHistoryReadRawContinuationPoint = 99,
    ApiClassType_ServerHistoryReadProcessedContinuationPoint = 100,
    ApiClassType_ServerQueryTransaction = 101,
    ApiClassType_ServerQueryContinuationPoint = 102,
    ApiClassType_ServerBaseEventNotification = 103,
    ApiClassType_ServerSemanticChangeEvent = 104,
    ApiClassType_ServerModelChangeEvent = 106,
    ApiClassType_ServerHistoricalDataConfiguration = 107,
    ApiClassType_ServerAggregateConfiguration = 108,
    ApiClassType_ServerRefreshRequiredEvent = 109,
    ApiClassType_ServerAggregateFunction = 110,
    ApiClassType_StringTable = 111,
    ApiClassType_ServerHistoryReadEventTransaction = 112,
    ApiClassType_ServerHistoryReadEventRequest = 113,
    ApiClassType_ServerHistoryReadEventContinuationPoint = 114,
    ApiClassType_ServerCreateMonitoredItemRequest = 115,
    ApiClassType_ServerModifyMonitoredItemRequest = 116,
    ApiClassType_ServerDeleteMonitoredItemRequest = 117,
    ApiClassType_FieldDescription = 118,
    ApiClassType_EnumeratedValueDescription = 119,
    ApiClassType_ServerDictionaryVariable = 120,
    ApiClassType_StructuredDataTypeDescription = 121,
    ApiClassType_EnumerationDataTypeDescription = 122,
    ApiClassType_ServerGetMonitoredItems = 123,
    ApiClassType_ServerDeleteSubscriptionRequest = 124,
    ApiClassType_ServerDeleteSessionRequest = 125,
    // A server variable keeps its code in a field: 11 for a plain variable,
    // one of these six for the data access item kinds.
    ApiClassType_ServerVariableDataAccessFirst = 126,
    ApiClassType_ServerVariableDataAccessLast = 131
};

class ApiObject;
namespace ApiObjectListing {
__attribute__((visibility("hidden"))) void enlist(ApiObject* object);
}

class OSTRIK_EXPORT ApiObject : public Refcounted {
public:
    ApiObject();
    explicit ApiObject(void* apiObject);
    ~ApiObject() override;

    /* True while handle is the address of an object's ApiObject part between
     * the end of its construction and the start of its destruction. The
     * handle is looked up in the set of live objects, never dereferenced, so
     * a freed or foreign address is answered false without reading it (an
     * address a new object took over again counts as that object). Most
     * objects are found in a lock-free table (one bucket read); the others
     * with one short lock of one shard of the set; the shard locks are
     * leaves: taken under any other lock, nothing is taken and nothing is
     * called under them. */
    __attribute__((visibility("hidden"))) static bool isLive(const void* handle);

    virtual tagEnumApiClassType getApiObjectType() const = 0;
    /* The class test: a class that overrides it answers true for its own code
     * and for those of its core bases that have one. The base has no code, so
     * it answers false for all (and so does a class that keeps it). */
    virtual bool isOfType(tagEnumApiClassType type) const;
    // Both answer the new count; the release that reaches 0 deletes the object.
    virtual long addCoreRef();
    virtual long releaseCoreRef();

    /* Hands the object's twin to the register slot of the common callback
     * table, under the lifetime lock: the twin when there is one; the core
     * object itself when the table has no create slot (an application on the
     * flat interface alone, whose handles are the core objects); nothing when
     * a twin is still to be created on demand. Without a register slot it
     * takes no lock and does nothing else; it writes an Error record only
     * when a layer of twins advised a table that lacks the slot (without
     * one, as for an application on the core classes, there is no twin to
     * keep alive and nothing is wrong). */
    void registerApiObject() { callTwinSlot(s_QxCommonCallbacks.m_QxRegisterApiObject, "m_QxRegisterApiObject"); }
    /* The same through the unregister slot. The application's list may hold
     * the twin's last reference: the twin is held through the lock slot over
     * the unregistration and let go through the unlock slot after the
     * lifetime lock, so that its destructor (the application's code) never
     * runs under that lock. When the caller itself holds the lifetime lock,
     * the twin is let go when the caller's DeferredTwinRelease scope ends. */
    void unregisterApiObject() {
        void* held = callTwinSlot(s_QxCommonCallbacks.m_QxUnregisterApiObject, "m_QxUnregisterApiObject", true);
        if (held != nullptr) letGoTwin(held);
    }

    /* Gives back the reference a twin was held by over its unregistration:
     * at once when this thread does not hold the lifetime lock; otherwise
     * the twin waits in this thread's list for the end of the outermost
     * DeferredTwinRelease scope (or the next let-go outside the lock). */
    static void letGoTwin(void* held);

    // The public twin's handle, null while there is none. The flat interface
    // sets and clears it; the object's own members never write it.
    void* getApiObject() const { return m_apiObject; }
    void setApiObject(void* twin) { m_apiObject = twin; }

protected:
    /* Made outside the set of live objects (apiobjectlisting.h), for objects
     * made by the thousand for one call whose handle mostly never leaves the
     * core: the owner enters it with ApiObjectListing::enlist before its
     * handle is first handed out; one never entered goes without looking
     * for itself in the set. */
    struct Unlisted {};
    explicit ApiObject(Unlisted) : m_apiObject(nullptr), m_listed(false) {}

private:
    friend void ApiObjectListing::enlist(ApiObject* object);
    // Enters this object into the set of live objects, and takes it out.
    __attribute__((visibility("hidden"))) void enlist();
    __attribute__((visibility("hidden"))) void delist();

    /* Calls the slot with the twin under the lifetime lock. With hold, a twin
     * is first given a reference through the lock slot (when both the lock
     * and the unlock slot are set); the held twin is answered, for the caller
     * to let go after the lock. */
    void* callTwinSlot(QxObjectFunction const& slot, const char* slotName, bool hold = false) {
        const QxObjectFunction function = QxCommonCallback(slot);
        if (function == nullptr) {
            if (QxTwinLayerAdvised())
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "ApiObject",
                              "Invalid callback handle for " << slotName << "!");
            return nullptr;
        }
        void* held = nullptr;
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (m_apiObject != nullptr) {
            const QxObjectFunction lock = QxCommonCallback(s_QxCommonCallbacks.m_QxLockObject);
            if (hold && lock != nullptr && QxCommonCallback(s_QxCommonCallbacks.m_QxUnlockObject) != nullptr) {
                held = m_apiObject;
                lock(held);
            }
            function(m_apiObject);
        } else if (QxCommonCallback(s_QxCommonCallbacks.m_QxCreateApiObject) == nullptr) {
            function(this);
        }
        return held;
    }

    void* m_apiObject;
    /* In the set of live objects: from construction on, or (made Unlisted)
     * from its entry on; written before the handle leaves, read by the
     * destructor after the last reference went. */
    bool m_listed;
};

/* Declared by a function before it takes the lifetime lock for work that
 * may unregister twins (removing nodes, closing endpoints, stopping): the
 * twins it unregisters under the lock are let go when the scope ends, after
 * the lock, so that their destructors (the application's code) run outside
 * it. A scope that ends while the thread still holds the lock (a caller up
 * the stack took it) leaves them to that caller's scope. */
class OSTRIK_EXPORT DeferredTwinRelease {
public:
    DeferredTwinRelease() = default;
    ~DeferredTwinRelease();

private:
    DeferredTwinRelease(const DeferredTwinRelease&) = delete;
    DeferredTwinRelease& operator=(const DeferredTwinRelease&) = delete;
};

#endif
