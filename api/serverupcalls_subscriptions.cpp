/* The server up-calls of subscriptions, monitored items, conditions,
 * variables and event filter targets (slots 13 to 20, 30 to 35, 38, 39).
 *
 * As every server up-call: the twin of each core object is taken with one
 * reference and released before the call returns (the first object's
 * last), no lock is held while the application's operation runs, and no
 * exception of it leaves the up-call. A request that could not reach the
 * application, or whose handling threw, is completed here when it is still
 * open, so that no client call waits for ever: with BadInternalError
 * (0x80020000) when a twin is missing, BadUnexpectedError (0x80010000)
 * after an exception. The monitored item slots (17 to 19) instead answer
 * such a failure, as the application's own Bad answer, to the core, which
 * fails the call and completes what is still open. */
#include <exception>
#include "core/types/qualifiednamestruct.h"
#include <vector>

#include "api/server/condition.h"
#include "api/server/eventfilterevaluator.h"
#include "api/server/subscription.h"
#include "api/server/variable.h"
#include "api/serverupcalls.h"
#include "api/upcallframe.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerRequestStatusApi.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/QxValueApi.h"
#include "capi/QxValueTypesApi.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"

using namespace Velquin;
using namespace Velquin::Server;

namespace {

// Serves both as the answer to the core and as the result set on a request that is completed
// because of a missing twin.
const unsigned int cNoTwin = OpcUa_BadInternalError;      // 0x80020000
const unsigned int cThrown = OpcUa_BadUnexpectedError;    // 0x80010000
// Compared with the state that QxSDataRequestGetRequestState reports, so it has to match the
// core's numbering.
const unsigned int cRequestCompletedServerUpcallsSubscriptions = 3;                  // the request state Completed
// Written for each item when the application's answer has the wrong number of entries.
const tagEnumInitialValueProvider cCurrentAttributeValue = static_cast<tagEnumInitialValueProvider>(0);

using HeldTwin = UpcallFrame::TwinReference;

void logThrownServerUpcallsSubscriptions(const char* upcall, const char* what) {
    UpcallFrame::logThrown(upcall, what, UpcallFrame::cAnsweredUnexpected);
}

// found is the twin before the class check: null means that there is none, non-null that there is
// one of another class. The record says which of the two it was.
void logNoTwinServerUpcallsSubscriptions(const char* upcall, const char* object, const Base* found) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  upcall << ": the core " << object << " has no public twin of the expected class"
                         << (found == nullptr ? " (none was made)" : "")
                         << "; the call is answered with BadInternalError.");
}

// The twin's operation with its status passed back.
template <class Object, class Operation>
unsigned int statusCallServerUpcallsSubscriptions(const char* upcall, const char* objectName, void* core, Operation operation) {
    // Object is named by the caller, Operation is deduced from the lambda. The twin is held for
    // the whole try block, so the operation's result is computed before the reference is dropped;
    // on a throw the reference is dropped before the catch block logs.
    try {
        HeldTwin twin(core);
        Object* object = twin.as<Object>();
        if (object == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, objectName, twin.get());
            return cNoTwin;
        }
        // The operation's status type is narrowed to the plain number the C interface uses; a Bad
        // status is passed on without a log record.
        return static_cast<unsigned int>(operation(*object));
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
    return cThrown;
}

// The twin's operation, nothing passed back.
template <class Object, class Operation>
void noticeCall(const char* upcall, const char* objectName, void* core, Operation operation) {
    // Same path as the status variant, but the slot has no result: a missing twin or an exception
    // shows up in the log alone, and the core goes on as after a successful call.
    try {
        HeldTwin twin(core);
        Object* object = twin.as<Object>();
        if (object == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, objectName, twin.get());
            return;
        }
        operation(*object);
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
}

// Each request class has its own core function for setting the status; this common type lets
// completeOpen serve all of them.
typedef unsigned int (*SetStatusFunction)(void* request, uint32_t status);

// Completes a core request that is still open, with status as its result.
void completeOpen(void* request, SetStatusFunction setStatus, unsigned int status) {
    if (request == nullptr) return;
    unsigned int state = 0;
    // Skips a request only when the query succeeds and reports Completed. With result 0 and state
    // 3 the request keeps the status it has; with result 0 and state 1, or with a failed query, it
    // is completed below.
    if (QxSDataRequestGetRequestState(request, &state) == 0 && state == cRequestCompletedServerUpcallsSubscriptions) return;
    // The status is set before the completion, so the request already carries its result when it
    // completes.
    setStatus(request, status);
    // Needed as an output argument only; its value is not looked at.
    unsigned int completed = 0;
    QxSDataRequestComplete(request, &completed);
}

// Twins of core objects in array order (a null object or one without a twin stays null), each held.
template <class T>
struct TwinList {
    TwinList(unsigned int count, void* const* objects) {
        // Without an array the count is ignored, so both vectors stay empty even when count is 5.
        if (objects == nullptr) count = 0;
        // Reserving first means that the push_back calls in the loop do not have to reallocate.
        held.reserve(count);
        pointers.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            void* core = objects[i];
            Base* twin = core != nullptr ? static_cast<Base*>(QxGetApiHandle(core, false)) : nullptr;
            // The class check needs the Base pointer from the line above: a void pointer can't be
            // used with dynamic_cast. A twin of another class becomes null here.
            T* typed = dynamic_cast<T*>(twin);
            // Null is stored too, so both vectors keep the positions of the array. For the objects
            // A, null and B, where B has a twin of another class, pointers becomes A's twin, null,
            // null.
            held.push_back(ObjectPointer<T>(typed));
            // Drops the reference that came with QxGetApiHandle, also for a twin of the wrong
            // class. It comes after the push_back, so that held already refers to the twin when
            // this reference goes.
            if (twin != nullptr) twin->release();
            pointers.push_back(typed);
        }
    }
    // Keeps the twins alive as long as the list exists; pointers has no references of its own and
    // is valid for just as long.
    std::vector<ObjectPointer<T>> held;
    std::vector<T*> pointers;
};

/* The request vector of slots 17 to 19: one element per request that has a
 * twin of the expected class, holding the only reference taken here. A
 * request without one is completed with BadInternalError and left out. The
 * core reference that came with each request is dropped once it is handled. */
template <class Request>
std::vector<ObjectPointer<Request>> requestVector(const char* upcall, unsigned int count, void** requests,
                                                  SetStatusFunction setStatus, bool refresh) {
    std::vector<ObjectPointer<Request>> vector;
    // No array means no references to drop, so the empty vector is the whole result.
    if (requests == nullptr) return vector;
    vector.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        void* core = requests[i];
        // Null entries are left out, as are requests without a twin, so the vector can be shorter
        // than count and its indexes need not match the array. From r0, null and r2, where r2 has
        // no twin, only r0 gets in; r2 is completed, and the core references of r0 and r2 are
        // dropped.
        if (core == nullptr) continue;
        HeldTwin twin(core);
        Request* request = twin.as<Request>();
        if (request == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, "request", twin.get());
            // Has to happen before QxBRelease below, while the reference that came with the
            // request still protects it.
            completeOpen(core, setStatus, cNoTwin);
        } else {
            // With refresh set, the item's members are initialised again before the application
            // sees the request. Creation passes false, modify and delete pass true. A request may
            // have no item, hence the null check.
            if (refresh) {
                ObjectPointer<MonitoredItem> item = request->getMonitoredItem();
                if (item.get() != nullptr) item->initMembers();
            }
            // This element keeps the request twin alive after the local HeldTwin ends with the
            // iteration.
            vector.push_back(ObjectPointer<Request>(request));
        }
        // Runs for a request with a twin and for one without, once per non-null entry.
        QxBRelease(core);
    }
    return vector;
}

// Drops the core reference of each request without handing it to anybody.
void releaseRequests(unsigned int count, void** requests) {
    for (unsigned int i = 0; requests != nullptr && i < count; ++i) QxBRelease(requests[i]);
}

/* The handler's status goes back to the core, which fails the call with a
 * bad one and completes what is still open (a refused modify restores the
 * items, a refused delete still removes them); a missing subscription twin
 * or an exception is such a failure. */
template <class Request, class Operation>
unsigned int itemRequests(const char* upcall, void* subscription, unsigned int count, void** requests,
                          SetStatusFunction setStatus, bool refresh, Operation operation) {
    // Records who drops the core references of the requests: false means this function, true means
    // requestVector.
    bool handedOver = false;
    try {
        HeldTwin twin(subscription);
        Subscription* object = twin.as<Subscription>();
        if (object == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, "subscription", twin.get());
            // requestVector is not reached on this path, so the references are dropped here. The
            // requests are not completed; the returned status leaves that to the core.
            releaseRequests(count, requests);
            return cNoTwin;
        }
        // Set before the call, because requestVector drops references while it runs. If the
        // operation throws later, they are already gone, and dropping them again would take
        // references that this call does not own.
        handedOver = true;
        // Declared after the subscription's twin, so the request twins are released first and the
        // subscription is still held while they go.
        std::vector<ObjectPointer<Request>> vector = requestVector<Request>(upcall, count, requests, setStatus, refresh);
        return static_cast<unsigned int>(operation(*object, vector));
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
    // Covers an exception thrown before the handover, for instance while the subscription's twin
    // is being looked up.
    if (!handedOver) releaseRequests(count, requests);
    return cThrown;
}

}  // namespace

// Subscription is given explicitly since the helper has no parameter from which it could be
// deduced.
unsigned int _QxSServerSubscriptionOnCreate(void* subscription) {
    return statusCallServerUpcallsSubscriptions<Subscription>("_QxSServerSubscriptionOnCreate", "subscription", subscription,
                                    [](Subscription& s) { return s.onCreate(); });
}

unsigned int _QxSServerSubscriptionOnModify(void* subscription) {
    return statusCallServerUpcallsSubscriptions<Subscription>("_QxSServerSubscriptionOnModify", "subscription", subscription,
                                    [](Subscription& s) { return s.onModify(); });
}

// Does not use the common status helper, because two twins are needed and the request must be
// completed when the application could not be asked or threw.
unsigned int _QxSServerSubscriptionHandleDelete(void* subscription, void* request) {
    const char* upcall = "_QxSServerSubscriptionHandleDelete";
    // Stays at this value; it is used after the try block, where only the catch paths arrive.
    unsigned int status = cThrown;
    try {
        HeldTwin twin(subscription);
        Subscription* object = twin.as<Subscription>();
        // Taken before either twin is checked, so one test covers both. When both are missing, the
        // log names the subscription.
        HeldTwin requestTwin(request);
        DeleteSubscriptionRequest* publicRequest = requestTwin.as<DeleteSubscriptionRequest>();
        if (object == nullptr || publicRequest == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, object == nullptr ? "subscription" : "request",
                      object == nullptr ? twin.get() : requestTwin.get());
            completeOpen(request, &QxSDeleteSubscriptionRequestSetStatusCode, cNoTwin);
            return cNoTwin;
        }
        // From here the application is in charge of the request: whatever status it returns, Bad
        // included, goes back to the core without completeOpen being called.
        return static_cast<unsigned int>(object->handleDelete(ObjectPointer<DeleteSubscriptionRequest>(publicRequest)));
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
    // The application may have completed the request before it threw; completeOpen then leaves
    // that result alone.
    completeOpen(request, &QxSDeleteSubscriptionRequestSetStatusCode, status);
    return status;
}

unsigned int _QxSServerSubscriptionOnProvideInitialValues(void* subscription, unsigned int count,
                                                          QxServerMonitoredItem** items,
                                                          tagEnumInitialValueProvider* providers) {
    const char* upcall = "_QxSServerSubscriptionOnProvideInitialValues";
    // Null arrays are accepted when count is 0: the application is then asked with an empty list
    // and has to answer with an empty one.
    if (count != 0 && (items == nullptr || providers == nullptr)) return OpcUa_Bad;
    try {
        HeldTwin twin(subscription);
        Subscription* object = twin.as<Subscription>();
        if (object == nullptr) {
            logNoTwinServerUpcallsSubscriptions(upcall, "subscription", twin.get());
            return cNoTwin;
        }
        // Items without a twin stay in the list as null, so that position i of the answer still
        // belongs to items[i]. The application has to expect null entries.
        TwinList<MonitoredItem> twins(count, reinterpret_cast<void* const*>(items));
        // The answer is complete before anything is written to providers, so an exception leaves
        // that array untouched.
        const std::vector<tagEnumInitialValueProvider> answer = object->onProvideInitialValues(twins.pointers);
        // The sizes must be equal, as providers has room for count entries. With 3 items, an
        // answer of 2 or of 4 entries is not used at all; the three providers get the current
        // value and the core gets Good.
        if (answer.size() != count) {
            /* A bad answer would end the core's whole pass and leave the
             * items of the subscriptions not asked yet without a first
             * value: these items take their current value instead. */
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                          "MonitoredItems are not provided with initial values: "
                              << answer.size() << " answers for " << count << " items; the current values are taken.");
            for (unsigned int i = 0; i < count; ++i) providers[i] = cCurrentAttributeValue;
            return OpcUa_Good;
        }
        for (size_t i = 0; i < answer.size(); ++i) providers[i] = answer[i];
        return OpcUa_Good;
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
    // Only an exception leads here. Unlike an answer of the wrong size, it is reported to the core
    // as a failure.
    return cThrown;
}

// The items are not initialised again here (refresh is false), in contrast to the modify and
// delete slots below.
unsigned int _QxSSubscriptionHandleCreateMonitoredItems(void* subscription, unsigned int count, void** requests) {
    return itemRequests<CreateMonitoredItemRequest>(
        "_QxSSubscriptionHandleCreateMonitoredItems", subscription, count, requests,
        &QxSCreateMonitoredItemRequestSetStatusCode, false,
        [](Subscription& s, const std::vector<ObjectPointer<CreateMonitoredItemRequest>>& v) {
            return s.handleCreateMonitoredItems(v);
        });
}

// refresh is true, so each request's item is initialised again before the handler can read it.
unsigned int _QxSSubscriptionHandleModifyMontoredItems(void* subscription, unsigned int count, void** requests) {
    return itemRequests<ModifyMonitoredItemRequest>(
        "_QxSSubscriptionHandleModifyMontoredItems", subscription, count, requests,
        &QxSModifyMonitoredItemRequestSetStatusCode, true,
        [](Subscription& s, const std::vector<ObjectPointer<ModifyMonitoredItemRequest>>& v) {
            return s.handleModifyMonitoredItems(v);
        });
}

// As for modify, the item is initialised again first; the two slots differ in request class,
// status function and handler.
unsigned int _QxSSubscriptionHandleDeleteMontoredItems(void* subscription, unsigned int count, void** requests) {
    return itemRequests<DeleteMonitoredItemRequest>(
        "_QxSSubscriptionHandleDeleteMontoredItems", subscription, count, requests,
        &QxSDeleteMonitoredItemRequestSetStatusCode, true,
        [](Subscription& s, const std::vector<ObjectPointer<DeleteMonitoredItemRequest>>& v) {
            return s.handleDeleteMonitoredItems(v);
        });
}

void _QxSMonitoredItemOnSetTriggering(void* item, unsigned int addedCount, void** added, unsigned int removedCount,
                                      void** removed) {
    const char* upcall = "_QxSMonitoredItemOnSetTriggering";
    try {
        // The linked items' twins first; they outlive the triggering item's, the removed ones going first.
        TwinList<MonitoredItem> addedTwins(addedCount, added);
        TwinList<MonitoredItem> removedTwins(removedCount, removed);
        // The lambda may capture the lists by reference because noticeCall runs it before
        // returning. Exceptions of the application are caught and logged inside noticeCall; the
        // outer try block is there for the building of the two lists.
        noticeCall<MonitoredItem>(upcall, "monitored item", item, [&](MonitoredItem& m) {
            m.onSetTriggering(addedTwins.pointers, removedTwins.pointers);
        });
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions(upcall, e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions(upcall, nullptr);
    }
}

// The lambda captures nothing, as the twin is the only input. The same goes for onDisable,
// onAcknowledge and onConfirm.
void _QxSserverConditionOnEnable(void* condition) {
    noticeCall<Condition>("_QxSserverConditionOnEnable", "condition", condition, [](Condition& c) { c.onEnable(); });
}

void _QxSserverConditionOnDisable(void* condition) {
    noticeCall<Condition>("_QxSserverConditionOnDisable", "condition", condition, [](Condition& c) { c.onDisable(); });
}

void _QxSConditionOnVariableChanged(void* condition, void* variable, void* dataValue) {
    noticeCall<Condition>("_QxSConditionOnVariableChanged", "condition", condition, [&](Condition& c) {
        // Taken inside the lambda, so the try block of noticeCall also covers this lookup, and the
        // variable's twin is released before the condition's.
        HeldTwin variableTwin(variable);
        InnerDataValue view;
        view.initInner(static_cast<DataValueStruct*>(dataValue));
        // A variable without a twin of the expected class is passed as null and not logged, so the
        // condition must check both arguments. The view is local: its address must not be kept
        // after the call.
        c.onVariableChanged(variableTwin.as<Variable>(), dataValue != nullptr ? &view : nullptr);
    });
}

// Asks for the derived class: a condition whose twin is not an AcknowledgeableCondition is logged
// and not called. The confirm slot does the same.
void _QxSAcknowledgeableConditionOnAcknowledge(void* condition) {
    noticeCall<AcknowledgeableCondition>("_QxSAcknowledgeableConditionOnAcknowledge", "condition", condition,
                                         [](AcknowledgeableCondition& c) { c.onAcknowledge(); });
}

void _QxSAcknowledgeableConditionOnConfirm(void* condition) {
    noticeCall<AcknowledgeableCondition>("_QxSAcknowledgeableConditionOnConfirm", "condition", condition,
                                         [](AcknowledgeableCondition& c) { c.onConfirm(); });
}

void _QxSVariableOnDataValueChanged(void* variable, void* dataValue) {
    noticeCall<Variable>("_QxSVariableOnDataValueChanged", "variable", variable, [&](Variable& v) {
        InnerDataValue view;
        view.initInner(static_cast<DataValueStruct*>(dataValue));
        // Passes null instead of the view when the core gives no data value, so the application
        // can tell a missing value from an empty one.
        v.onDataValueChanged(dataValue != nullptr ? &view : nullptr);
    });
}

unsigned int _QxSIContentFilterTargetGetTypeDefinitionId(void* target, NodeIdStruct* typeId) {
    // target is the application's own object and not a core object, so no twin is looked up and no
    // reference is taken. The cast from void is right only if the pointer was an
    // IEventFilterTarget pointer when it was turned into void.
    if (target == nullptr || typeId == nullptr) return OpcUa_BadInvalidArgument;
    try {
        // The application fills this local object and not the core's record, which is why a failed
        // or throwing call leaves typeId as it was.
        NodeId found;
        const unsigned int status =
            static_cast<unsigned int>(static_cast<IEventFilterTarget*>(target)->getTypeDefinitionId(found));
        // The top two bits hold the severity, and both are zero only for Good. 0x80020000 gives
        // 0x80000000 and 0x40000000 (Uncertain) gives 0x40000000, so both are returned here;
        // 0x00000000 goes on to the copy.
        if ((status & 0xC0000000u) != 0) return status;
        // Copies while found still exists. The status of the copy replaces the application's Good
        // one, so a copy that fails is reported.
        return QxNodeIdSet(typeId, static_cast<const NodeIdStruct*>(found.getInternHandle()));
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions("_QxSIContentFilterTargetGetTypeDefinitionId", e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions("_QxSIContentFilterTargetGetTypeDefinitionId", nullptr);
    }
    return cThrown;
}

unsigned int _QxSIContentFilterTargetGetAttributeValue(void* target, const QualifiedNameStruct* names,
                                                       unsigned int count, unsigned int attributeId,
                                                       ValueStruct* value) {
    // An empty path is valid: with count 0, names may be null and the application gets an empty
    // vector.
    if (target == nullptr || value == nullptr || (names == nullptr && count != 0)) return OpcUa_BadInvalidArgument;
    try {
        std::vector<QualifiedName> path;
        path.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            // names is one block of structs, not an array of pointers as in the request slots.
            // Each element is wrapped in a view, from which the path's own QualifiedName is built
            // in the same order.
            InnerQualifiedName element;
            element.initInner(const_cast<QualifiedNameStruct*>(&names[i]));
            path.push_back(QualifiedName(element));
        }
        Value found;
        const unsigned int status = static_cast<unsigned int>(static_cast<IEventFilterTarget*>(target)->getAttributeValue(
            path, static_cast<tagEnumAttributeId>(attributeId), found));
        // Same severity test as for the type definition: an Uncertain answer also returns here,
        // and its value is not copied.
        if ((status & 0xC0000000u) != 0) return status;
        return QxValueSet(value, static_cast<const ValueStruct*>(found.getInternHandle()));
    } catch (const std::exception& e) {
        logThrownServerUpcallsSubscriptions("_QxSIContentFilterTargetGetAttributeValue", e.what());
    } catch (...) {
        logThrownServerUpcallsSubscriptions("_QxSIContentFilterTargetGetAttributeValue", nullptr);
    }
    return cThrown;
}

// Writes its own slots and leaves the others as they are, so the caller has to clear the table
// before this call and register it afterwards.
void adviseSubscriptionUpcalls(QxServerCallbackFunctions& table) {
    table.m_QxSSubscriptionOnCreate = reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionOnCreate);
    table.m_QxSSubscriptionOnModify = reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionOnModify);
    table.m_QxSSubscriptionHandleDelete = reinterpret_cast<QxServerSlotFunction>(&_QxSServerSubscriptionHandleDelete);
    // Assigned without a cast, so the compiler checks this signature against the slot; the slots
    // filled through reinterpret_cast have no such check.
    table.m_QxSSubscriptionOnProvideInitialValues = &_QxSServerSubscriptionOnProvideInitialValues;
    table.m_QxSSubscriptionHandleCreateMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleCreateMonitoredItems);
    table.m_QxSSubscriptionHandleModifyMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleModifyMontoredItems);
    table.m_QxSSubscriptionHandleDeleteMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(&_QxSSubscriptionHandleDeleteMontoredItems);
    table.m_QxSMonitoredItemOnSetTriggering = &_QxSMonitoredItemOnSetTriggering;
    table.m_QxSConditionOnEnable = &_QxSserverConditionOnEnable;
    table.m_QxSConditionOnDisable = &_QxSserverConditionOnDisable;
    table.m_QxSConditionOnVariableChanged = &_QxSConditionOnVariableChanged;
    table.m_QxSAcknowledgeableConditionOnAcknowledge = &_QxSAcknowledgeableConditionOnAcknowledge;
    table.m_QxSAcknowledgeableConditionOnConfirm = &_QxSAcknowledgeableConditionOnConfirm;
    table.m_QxSVariableOnDataValueChanged = &_QxSVariableOnDataValueChanged;
    table.m_QxSIContentFilterTargetGetTypeDefinitionId = &_QxSIContentFilterTargetGetTypeDefinitionId;
    table.m_QxSIContentFilterTargetGetAttributeValue = &_QxSIContentFilterTargetGetAttributeValue;
}
