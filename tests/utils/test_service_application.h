/* Test support: the application side of the server's service transactions
 * until the object interface brings its default request handling.
 *
 * install() fills slots 1 to 8 (endpoint: every user and session accepted,
 * 16 (every first value sampled from the node's current value),
 * subscriptions created and modified as asked, slots 13 and 14,
 * deletions completed at once, the rest only listened to), 15 and 19 (the
 * deletion of a subscription and of its items: completed at once, or kept
 * with deferDeletions; slots 3, 15 and 19 note their calls), 17, 18, 21, 22,
 * 26, 27 to 29 and 30 to 34 (the condition slots, which note each call
 * with its arguments and thread) of the server callback table. Create and modify of monitored items
 * revise each item when asked to, complete every request inside the
 * callback and answer the chosen status. Read
 * reads each known node's attribute (getAttribute_API) and stamps it
 * (updateTimeStamps_API); Write stores each value that passed the adapter's
 * check in its node (the node's answer is the item's result) and keeps it;
 * Call answers the chosen output arguments. Browse follows the node's
 * references in the requested direction (all reference types and classes),
 * stops at the effective maximum and files a point whose context is the next
 * position; BrowseNext continues from it and deletes it at the end;
 * TranslateBrowsePathsToNodeIds answers the targets of translateBrowsePath
 * (BadNoMatch when there are none).
 * With deferred set, the
 * handlers only keep the transaction, and the test completes its requests on
 * the threads it picks. Responses go to a recording sink of the adapter.
 * Read answers BadNotReadable for the nodes made unreadable and, when told,
 * completes its requests on a thread of its own (the handler waits for it). */
#ifndef TESTS_UTILS_TEST_SERVICE_APPLICATION_H_
#define TESTS_UTILS_TEST_SERVICE_APPLICATION_H_

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "examples/core_server/standin_requests.h"
#include "opcua_statuscodes.h"

class TestServiceApplication {
public:
    static void install() {
        QxServerCallbackFunctions table = {};
        table.m_QxSEndpointAuthenticate = &authenticate;
        table.m_QxSEndpointOnCreateSession = slot<QxServerEndpoint::OnCreateSessionFunction>(&onCreateSession);
        table.m_QxSEndpointOnDeleteSession = slot<QxServerEndpoint::HandleDeleteSessionFunction>(&onDeleteSession);
        table.m_QxSEndpointOnInvalidCertificate =
            slot<QxServerEndpoint::OnInvalidCertificateFunction>(&onInvalidCertificate);
        table.m_QxSEndpointOnSecureChannelOpened =
            slot<QxServerEndpoint::OnSecureChannelOpenedFunction>(&onSecureChannelOpened);
        table.m_QxSEndpointOnSessionCreated = slot<QxServerEndpoint::OnSessionCreatedFunction>(&onSessionCreated);
        table.m_QxSEndpointOnUrlMismatch = slot<QxServerEndpoint::OnUrlMismatchFunction>(&onUrlMismatch);
        table.m_QxSEndpointOnSessionActivated =
            slot<QxServerEndpoint::OnSessionActivatedFunction>(&onSessionActivated);
        table.m_QxSSubscriptionHandleCreateMonitoredItems =
            slot<QxServerMonitoredItemsTransaction::HandleFunction>(&handleMonitoredItems);
        table.m_QxSSubscriptionHandleModifyMonitoredItems =
            slot<QxServerMonitoredItemsTransaction::HandleFunction>(&handleMonitoredItems);
        table.m_QxSSubscriptionOnProvideInitialValues = [](void*, unsigned int, QxServerMonitoredItem**,
                                                           tagEnumInitialValueProvider*) -> unsigned int {
            return OpcUa_Good;
        };
        table.m_QxSReadTransactionHandleRequests = &handleRead;
        table.m_QxSWriteTransactionHandleRequests = &handleWrite;
        table.m_QxSMethodCallTransactionHandleRequests = &handleCall;
        table.m_QxSBrowseTransactionHandleRequests = &handleBrowse;
        table.m_QxSBrowseNextTransactionHandleRequests = &handleBrowseNext;
        table.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &handleTranslate;
        table.m_QxSSubscriptionHandleDelete =
            slot<QxServerDeleteSubscriptionsTransaction::HandleDeleteFunction>(&onDeleteSubscription);
        table.m_QxSSubscriptionHandleDeleteMonitoredItems =
            slot<QxServerDeleteMonitoredItemsTransaction::HandleDeleteMonitoredItemsFunction>(&onDeleteMonitoredItems);
        table.m_QxSSubscriptionOnCreate =
            slot<QxServerSubscription::ParameterCallbackFunction>(&onCreateSubscription);
        table.m_QxSSubscriptionOnModify = slot<QxServerSubscription::ParameterCallbackFunction>(&onSubscription);
        table.m_QxSConditionOnEnable = [](void* condition) { conditionCall(30, condition, nullptr, nullptr); };
        table.m_QxSConditionOnDisable = [](void* condition) { conditionCall(31, condition, nullptr, nullptr); };
        table.m_QxSConditionOnVariableChanged = &conditionCall32;
        table.m_QxSAcknowledgeableConditionOnAcknowledge = [](void* condition) {
            conditionCall(33, condition, nullptr, nullptr);
        };
        table.m_QxSAcknowledgeableConditionOnConfirm = [](void* condition) {
            conditionCall(34, condition, nullptr, nullptr);
        };
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(&record);
        reset();
    }
    static void uninstall() {
        QxServerCallbackFunctions table = {};
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(nullptr);
        reset();
    }
    static void reset() {
        // A kept transaction that goes may still answer its call, which records under the lock.
        std::vector<KwCmnPointer<QxServerDataTransaction>> released;
        {
            std::lock_guard<std::mutex> guard(mutex());
            released.swap(state().kept);
        }
        released.clear();
        std::lock_guard<std::mutex> guard(mutex());
        state().records.clear();
        state().written.clear();
        state().deferred = false;
        state().callOutputs.clear();
        state().revise = false;
        state().monitoredItemsResult = OpcUa_Good;
        state().unreadable.clear();
        state().readOnOtherThread = false;
        state().readerThreadStart = nullptr;
        state().readCalls = 0;
        state().deferDeletions = false;
        state().deletionCalls.clear();
        state().keptRequests.clear();
        state().conditionCalls.clear();
        state().onCreateHook = nullptr;
        subscriptionAnswer() = OpcUa_Good;
    }
    // What slots 13 and 14 (a subscription's OnCreate and OnModify) answer; Good after reset.
    static void setSubscriptionAnswer(unsigned int status) { subscriptionAnswer() = status; }
    /* Run by slot 13 (a subscription's OnCreate) on the creating thread,
     * before its answer and with no lock of this class held: a test holds a
     * creation there, between the bounds' check and the registration. None
     * after reset. */
    static void setSubscriptionCreateHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(mutex());
        state().onCreateHook = std::move(hook);
    }
    // Slots 3, 15 and 19 keep their requests instead of completing them.
    static void setDeferDeletions(bool defer) {
        std::lock_guard<std::mutex> guard(mutex());
        state().deferDeletions = defer;
    }
    // The deletion slots called, in order: 3, 15 or 19 (19 once per call, whatever its request count).
    static std::vector<int> deletionCalls() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().deletionCalls;
    }
    // Takes the requests the deletion slots kept, oldest first.
    static std::vector<KwCmnPointer<QxServerDataRequest>> takeKeptRequests() {
        std::lock_guard<std::mutex> guard(mutex());
        std::vector<KwCmnPointer<QxServerDataRequest>> taken;
        taken.swap(state().keptRequests);
        return taken;
    }
    static void setUnreadable(const std::vector<NodeIdStruct>& nodes) {
        std::lock_guard<std::mutex> guard(mutex());
        state().unreadable = std::set<NodeIdStruct, NodeIdStruct_less>(nodes.begin(), nodes.end());
    }
    static void setReadOnOtherThread(bool other) { state().readOnOtherThread = other; }
    /* Reads on a thread of their own that runs start first: the completion,
     * and the answer's encoding and send, follow on that thread. */
    static void readOnThreadStartingWith(std::function<void()> start) {
        state().readOnOtherThread = true;
        state().readerThreadStart = std::move(start);
    }
    static unsigned int readCalls() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().readCalls;
    }

    /* One call of the condition slots 30 to 34: the slot, its arguments (the
     * variable and its written value for 32 only) and the calling thread. */
    struct ConditionCall {
        int slot;
        void* condition;
        void* variable;
        ValueStruct value;
        std::thread::id thread;
    };
    static std::vector<ConditionCall> conditionCalls() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().conditionCalls;
    }

    static void setDeferred(bool deferred) { state().deferred = deferred; }
    /* A new session registered with the endpoint under a fresh number, its
     * authentication token written into token (which the caller clears);
     * null when the endpoint refuses it. */
    static KwCmnPointer<QxServerSession> registerSession(QxServerEndpoint* endpoint, OpcUa_NodeId& token) {
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        const unsigned int number = endpoint->getNextFreeSessionId();
        session->setSessionNumber(number);
        NodeIdStruct stored;
        if (QxStatusIsBad(QxServerEndpoint::sessionIdToAuthToken(number, token)) ||
            QxStatusIsBad(stored.set(token)))
            return nullptr;
        session->setAuthenticationToken(stored);
        if (QxStatusIsBad(endpoint->addSession(session.get()))) return nullptr;
        return session;
    }
    static void setCallOutputs(const std::vector<ValueStruct>& outputs) { state().callOutputs = outputs; }
    // Create and modify: each item's sampling interval and queue size become these before it completes.
    static void setMonitoredItemsRevision(double samplingInterval, unsigned int queueSize) {
        state().revise = true;
        state().revisedSamplingInterval = samplingInterval;
        state().revisedQueueSize = queueSize;
    }
    // What the create and modify callbacks answer.
    static void setMonitoredItemsResult(unsigned int status) { state().monitoredItemsResult = status; }
    static std::vector<ServerResponseRecord> records() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().records;
    }
    static std::vector<WriteValueStruct> written() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().written;
    }
    // Transactions that deferred handlers kept, in arrival order.
    static std::vector<KwCmnPointer<QxServerDataTransaction>> kept() {
        std::lock_guard<std::mutex> guard(mutex());
        return state().kept;
    }

private:
    template <class Function>
    static QxServerSlotFunction slot(Function function) {
        return reinterpret_cast<QxServerSlotFunction>(function);
    }
    static unsigned int authenticate(void*, UserIdentityTokenStruct*, SignatureDataStruct*, void*,
                                     ApplicationDescriptionStruct*, unsigned int* userGroupIndex) {
        if (userGroupIndex != nullptr) *userGroupIndex = 0;
        return OpcUa_Good;
    }
    static unsigned int onCreateSession(void*, void*) { return OpcUa_Good; }
    static std::atomic<unsigned int>& subscriptionAnswer() {
        static std::atomic<unsigned int> answer{OpcUa_Good};
        return answer;
    }
    static unsigned int onSubscription(void*) { return subscriptionAnswer().load(); }
    static unsigned int onCreateSubscription(void* subscription) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mutex());
            hook = state().onCreateHook;
        }
        if (hook) hook();
        return onSubscription(subscription);
    }
    static void onDeleteSession(void*, void* request) { deletion(3, static_cast<QxServerDataRequest*>(request)); }
    static void onDeleteSubscription(void*, void* request) {
        deletion(15, static_cast<QxServerDataRequest*>(request));
    }
    static unsigned int onDeleteMonitoredItems(void*, unsigned int count, void** requests) {
        {
            std::lock_guard<std::mutex> guard(mutex());
            state().deletionCalls.push_back(19);
        }
        for (unsigned int i = 0; i < count; ++i) {
            QxServerDataRequest* request = static_cast<QxServerDataRequest*>(requests[i]);
            deletion(0, request);
            request->release();
        }
        return OpcUa_Good;
    }
    // Notes the slot (0: none), then completes the request or keeps it.
    static void deletion(int slotNumber, QxServerDataRequest* request) {
        {
            std::lock_guard<std::mutex> guard(mutex());
            if (slotNumber != 0) state().deletionCalls.push_back(slotNumber);
            if (state().deferDeletions) {
                state().keptRequests.push_back(request);
                return;
            }
        }
        request->complete_API();
    }
    static unsigned int onInvalidCertificate(void*, unsigned int, const ByteStringStruct*, const char*, unsigned int) {
        return OpcUa_Good;
    }
    static void onSecureChannelOpened(void*, unsigned int, const char*, const ByteStringStruct*, const char*,
                                      unsigned int, const char*, unsigned int, double) {}
    static void onSessionCreated(void*, unsigned int, const char*, const char*, const ByteStringStruct*, const char*,
                                 void*) {}
    static void onUrlMismatch(void*, unsigned int, const char*, const char*, const ByteStringStruct*, const char*,
                              void*, const char*) {}
    static void onSessionActivated(void*, unsigned int, const NodeIdStruct*, const char*, unsigned int,
                                   SignedSoftwareCertificateStruct*, UserIdentityTokenStruct*) {}
    struct State {
        std::vector<ServerResponseRecord> records;
        std::vector<KwCmnPointer<QxServerDataTransaction>> kept;
        std::vector<WriteValueStruct> written;
        std::vector<ValueStruct> callOutputs;
        std::set<NodeIdStruct, NodeIdStruct_less> unreadable;
        bool deferred = false;
        bool revise = false;
        double revisedSamplingInterval = 0;
        unsigned int revisedQueueSize = 0;
        unsigned int monitoredItemsResult = OpcUa_Good;
        bool readOnOtherThread = false;
        // Runs on that thread before it reads (set with the reads on another thread).
        std::function<void()> readerThreadStart;
        unsigned int readCalls = 0;

        bool deferDeletions = false;
        std::vector<int> deletionCalls;
        std::vector<KwCmnPointer<QxServerDataRequest>> keptRequests;
        std::vector<ConditionCall> conditionCalls;
        std::function<void()> onCreateHook;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void conditionCall(int slot, void* condition, void* variable, void* dataValue) {
        ConditionCall call{slot, condition, variable, ValueStruct(), std::this_thread::get_id()};
        if (dataValue != nullptr) call.value.set(static_cast<DataValueStruct*>(dataValue)->m_value, false);
        std::lock_guard<std::mutex> guard(mutex());
        state().conditionCalls.push_back(call);
    }
    static void conditionCall32(void* condition, void* variable, void* dataValue) {
        conditionCall(32, condition, variable, dataValue);
    }
    static void record(const ServerResponseRecord& response) {
        std::lock_guard<std::mutex> guard(mutex());
        state().records.push_back(response);
    }
    static bool keep(QxServerDataTransaction* transaction) {
        if (!state().deferred) return false;
        std::lock_guard<std::mutex> guard(mutex());
        state().kept.push_back(transaction);
        return true;
    }
    template <class Request, class Transaction, class Handle>
    static void each(Transaction* transaction, Handle handle) {
        StandIn::eachRequest<Request>(transaction, handle);
    }
    static unsigned int handleMonitoredItems(void*, unsigned int count, void** requests) {
        if (count == 0) return state().monitoredItemsResult;
        KwCmnPointer<QxServerDataTransaction> transaction =
            static_cast<QxServerMonitoredItemRequest*>(requests[0])->getParentTransaction();
        const bool kept = keep(transaction.get());
        for (unsigned int i = 0; i < count; ++i) {
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
            if (!kept) {
                KwCmnPointer<QxServerMonitoredItem> item = request->getMonitoredItem();
                if (state().revise && !item.isNull()) {
                    item->setSamplingInterval_API(state().revisedSamplingInterval);
                    item->setQueueSize_API(state().revisedQueueSize);
                }
                request->complete_API();
            }
            request->release();
        }
        return state().monitoredItemsResult;
    }
    static bool isUnreadable(const NodeIdStruct& id) {
        std::lock_guard<std::mutex> guard(mutex());
        return state().unreadable.count(id) != 0;
    }
    static unsigned int handleRead(void* handle) {
        QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
        {
            std::lock_guard<std::mutex> guard(mutex());
            ++state().readCalls;
        }
        if (keep(transaction)) return 0;
        if (state().readOnOtherThread) {
            std::function<void()> start = state().readerThreadStart;
            std::thread reader([transaction, start] {
                if (start) start();
                readAll(transaction);
            });
            reader.join();
        } else {
            readAll(transaction);
        }
        return 0;
    }
    // Served in place, as the example serves a Read.
    static void readAll(QxServerReadTransaction* transaction) {
        transaction->serveInPlace([transaction](QxServerReadRequest& request) {
            DataValueStruct& value = request.dataValue();
            if (QxStatusIsBad(value.m_statusCode)) return;
            if (isUnreadable(request.valueId().m_nodeId)) {
                value.clear();
                value.m_statusCode = QxStatus(OpcUa_BadNotReadable);
                return;
            }
            StandIn::readInPlace(transaction, request);
        });
    }
    static unsigned int handleWrite(void* handle) {
        QxServerWriteTransaction* transaction = static_cast<QxServerWriteTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerWriteRequest>(transaction, [](QxServerWriteRequest* request) {
            if (QxStatusIsBad(request->getStatusCode_API())) return;
            StandIn::write(request);
            WriteValueStruct* value = request->getWriteValueHandle_API();
            std::lock_guard<std::mutex> guard(mutex());
            state().written.push_back(*value);
        });
        return 0;
    }
    static unsigned int handleCall(void* handle) {
        QxServerMethodCallTransaction* transaction = static_cast<QxServerMethodCallTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerMethodCallRequest>(transaction, [](QxServerMethodCallRequest* request) {
            const std::vector<ValueStruct>& outputs = state().callOutputs;
            request->setOutputArguments_API(static_cast<unsigned int>(outputs.size()),
                                            outputs.empty() ? nullptr : outputs.data());
        });
        return 0;
    }
    static unsigned int handleBrowse(void* handle) {
        QxServerBrowseTransaction* transaction = static_cast<QxServerBrowseTransaction*>(handle);
        if (keep(transaction)) return 0;
        const unsigned int max = transaction->getRequestedMaxReferencesPerNode_API();
        each<QxServerBrowseRequest>(transaction, [max](QxServerBrowseRequest* request) { StandIn::browse(request, max); });
        return 0;
    }
    static unsigned int handleBrowseNext(void* handle) {
        QxServerBrowseNextTransaction* transaction = static_cast<QxServerBrowseNextTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerBrowseNextRequest>(transaction, &StandIn::browseNext);
        return 0;
    }
    static unsigned int handleTranslate(void* handle) {
        QxServerTranslateBrowsePathsToNodeIdsTransaction* transaction =
            static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerTranslateBrowsePathsToNodeIdsRequest>(transaction, &StandIn::translate);
        return 0;
    }
};

#endif
