/* Test support: the application side of the server's service transactions
 * until the object interface brings its default request handling.
 *
 * install() fills slots 1 to 8 (endpoint: every user and session accepted,
 * deletions completed at once, the rest only listened to), 21, 22 and 26 of
 * the server callback table. Read
 * reads each known node's attribute (getAttribute_API) and stamps it
 * (updateTimeStamps_API); Write stores each value that passed the adapter's
 * check in its node (the node's answer is the item's result) and keeps it;
 * Call answers the chosen output arguments. With deferred set, the
 * handlers only keep the transaction, and the test completes its requests on
 * the threads it picks. Responses go to a recording sink of the adapter. */
#ifndef TESTS_UTILS_TEST_SERVICE_APPLICATION_H_
#define TESTS_UTILS_TEST_SERVICE_APPLICATION_H_

#include <mutex>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/nodeidstruct.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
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
        table.m_QxSReadTransactionHandleRequests = &handleRead;
        table.m_QxSWriteTransactionHandleRequests = &handleWrite;
        table.m_QxSMethodCallTransactionHandleRequests = &handleCall;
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
        std::lock_guard<std::mutex> guard(mutex());
        state().records.clear();
        state().kept.clear();
        state().written.clear();
        state().deferred = false;
        state().callOutputs.clear();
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
    static void onDeleteSession(void*, void* request) {
        static_cast<QxServerDeleteSessionRequest*>(request)->complete_API();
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
        bool deferred = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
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
        unsigned int count = 0;
        Request** requests = nullptr;
        transaction->getRequests_API(&count, &requests);
        for (unsigned int i = 0; i < count; ++i) {
            handle(requests[i]);
            requests[i]->complete_API();
            requests[i]->release();
        }
        QxFreeMemory(requests);
    }
    static unsigned int handleRead(void* handle) {
        QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerReadRequest>(transaction, [transaction](QxServerReadRequest* request) {
            if (QxStatusIsBad(request->getDataValueHandle_API()->m_statusCode)) return;
            QxServerBaseNode* node = request->getNode_API();
            if (node == nullptr) return;
            DataValueStruct value;
            const unsigned int attribute = request->getValueIdHandle_API()->m_attributeId;
            node->getAttribute_API(static_cast<tagEnumAttributeId>(attribute), &value);
            transaction->updateTimeStamps_API(&value, attribute);
            request->setDataValue_API(&value);
            node->release();
        });
        return 0;
    }
    static unsigned int handleWrite(void* handle) {
        QxServerWriteTransaction* transaction = static_cast<QxServerWriteTransaction*>(handle);
        if (keep(transaction)) return 0;
        each<QxServerWriteRequest>(transaction, [](QxServerWriteRequest* request) {
            if (QxStatusIsBad(request->getStatusCode_API())) return;
            WriteValueStruct* value = request->getWriteValueHandle_API();
            // A known node takes the value; its answer is the item's result.
            QxServerBaseNode* node = request->getNode_API();
            if (node != nullptr) {
                request->setStatusCode_API(node->setAttribute_API(static_cast<tagEnumAttributeId>(value->m_attributeId),
                                                                  &value->m_value, false));
                node->release();
            }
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
};

#endif
