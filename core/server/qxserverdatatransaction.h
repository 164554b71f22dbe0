/* The base of every service transaction and of its requests.
 *
 * A service call becomes one transaction holding one request per item of the
 * call. The transaction is handed to the application, which completes each
 * request on any thread; the completion that completes the last request ends
 * the transaction on that thread, which hands it to the stack adapter for the
 * response. A request's state, the completed count and the end flags are
 * atomics, so that counting a completion takes no lock: the one completion
 * whose count reaches the number of requests ends the transaction. The
 * request lists, the diagnostic counters and the string table pointer are
 * guarded by one process-wide recursive lock, m_TransactionSync (a Read
 * transaction guards its request list with a lock of its own); while that
 * lock does not exist the same operations run unlocked.
 *
 * Time-outs are not watched by any thread: isCancelled compares the time
 * since the transaction was built with the call's timeout hint whenever it is
 * asked. */
#ifndef QXSERVERDATATRANSACTION_H_
#define QXSERVERDATATRANSACTION_H_

#include <atomic>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxstringtable.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_memory.h"
#include "qx_enumerations.h"
#include "qx_types.h"
#include "qxserversession.h"
#include "serverendpointcontext.h"

// A request's state only moves forward.
enum tagEnumRequestState : unsigned int {
    RequestState_Started = 1,
    RequestState_Pending = 2,
    RequestState_Completed = 3
};

/* Index of a transaction's diagnostic counters: how many requests (for the
 * service diagnostics: whether the one record) currently hold a non-empty
 * diagnostic info. The response carries diagnostic infos of a kind only when
 * its counter is above 0. */
enum QxDiagnosticInfoType : unsigned int {
    QxDiagnosticInfoType_Service = 0,
    QxDiagnosticInfoType_Read = 1,
    QxDiagnosticInfoType_Write = 2,
    QxDiagnosticInfoType_Call = 3,
    QxDiagnosticInfoType_CallInputArguments = 4,
    QxDiagnosticInfoType_HistoryRead = 5,
    QxDiagnosticInfoType_Browse = 6,
    QxDiagnosticInfoType_BrowseNext = 7,
    QxDiagnosticInfoType_TranslateBrowsePaths = 8,
    QxDiagnosticInfoType_Last = 12
};

class OSTRIK_EXPORT QxServerDataTransaction : public ApiObject, public ServerEndpointContext {
public:
    static constexpr unsigned int cDiagnosticCounterCount = 13;

    /* A client's call: takes a reference to the session and its user group
     * index, copies the audit entry id (null: empty), creates the string
     * table and takes the start tick. Does not link itself into the session's
     * open-request list (the adapter does, through the session). */
    QxServerDataTransaction(tagEnumServiceType serviceType, QxServerSession* session, void* endpointHandle,
                            void* stackContext, unsigned int requestHandle, const char* auditEntryId,
                            unsigned int returnDiagnostics, unsigned int timeoutHint);
    // For a public object of the application: no session, no stack context.
    explicit QxServerDataTransaction(void* twin);
    ~QxServerDataTransaction() override;

    virtual QxServerSession* getSession_API();
    virtual unsigned int getUserGroupIndex_API() const { return m_userGroupIndex; }
    virtual const char* getAuditEntryId_API() const { return m_auditEntryId.c_str(); }
    virtual unsigned int getDiagnosticsToReturn_API() const { return m_returnDiagnostics; }
    virtual unsigned int getTimeoutHint() const { return m_timeoutHint; }
    virtual DiagnosticInfoStruct* getServiceDiagnosticsHandle_API() { return &m_serviceDiagnostics; }
    virtual DiagnosticInfoStruct* getServiceDiagnostics() { return &m_serviceDiagnostics; }
    virtual tagEnumStatusCode setServiceDiagnostics_API(const DiagnosticInfoStruct* info);
    virtual QxStringTable* getStringTable_API();
    virtual tagEnumStatusCode setStringTable_API(QxStringTable* table);
    virtual bool isCancelled_API() { return isCancelled(); }
    /* Gives every request not yet completed the status and ends the
     * transaction; Good and nothing else on a completed transaction. */
    virtual tagEnumStatusCode complete_API(tagEnumStatusCode status) = 0;
    // Hands the transaction to the application through the service's callback slot.
    virtual tagEnumStatusCode start() = 0;
    // One request was completed by the application; the last one ends the transaction.
    virtual void onRequestCompleted() = 0;
    virtual void onDiagnosticInformationAdded(unsigned int type);
    virtual void onDiagnosticInformationRemoved(unsigned int type);
    virtual bool hasDiagnosticInformation();
    virtual bool hasDiagnosticInformation(unsigned int type);

    KwCmnPointer<QxServerSession> getSession() const { return m_session; }
    /* The same without a reference of its own: the link is set when the
     * transaction is made and let go only by its destruction, so a holder of
     * the transaction may borrow it for as long as it holds it. */
    QxServerSession* sessionOfCall() const { return m_session.get(); }
    // The table the application filled; null when it never asked for one.
    KwCmnPointer<QxStringTable> getStringTable() const;
    bool isCompleted();
    /* Whether the call no longer gets a response: no session (for a client's
     * call), the stack context gone, or the timeout hint run out, which
     * cancels the pending response with BadTimeout. */
    bool isCancelled();
    // The same with the tick (Timer::currentTickCount64) read now by the caller, for the timeout hint.
    bool isCancelled(unsigned long long now);
    bool isStackAnswer() const { return m_stackAnswer; }
    void setStackAnswer(bool stackAnswer) { m_stackAnswer = stackAnswer; }
    unsigned long long getCompletedCount();
    int getDiagnosticCounter(unsigned int type);
    /* The heap the results of the call's items may hold together until the
     * answer takes them (0: no bound); set before start. It also takes the
     * budgets that the answers of all sessions and of this call's session
     * share (QxApplication::setMaxAnswerBytesPerServer_API, PerSession, or
     * their defaults while no application exists). */
    void boundHeldBytes(unsigned long long bytes);
    /* Counts the heap of an item's result just completed (on its completing
     * thread, before the completion is counted) against that bound and the
     * shared budgets. True when the item is past one of them: the caller
     * gives the result up at once and the call is answered with the fault
     * of heldRefusal, so that nothing the answer could not send stays held
     * meanwhile; every later item with heap is past it too. The first writes
     * one Error record: refusal (the call's own bound, BadResponseTooLarge)
     * or, for a shared budget (BadResourceUnavailable), service and the
     * budget's setting, then the bound in bytes. No lock. */
    bool chargeHeldBytes(unsigned long long bytes, const char* service, const char* refusal);
    // The heap of the results counted so far (0 without a bound of the call's own).
    unsigned long long heldBytes() const { return m_heldBytes.load(std::memory_order_acquire); }
    // Some item's result passed a bound: the answer is the fault.
    bool heldPastBound() const { return m_heldPastBound.load(std::memory_order_acquire); }
    // The fault of a call past a bound: BadResponseTooLarge or BadResourceUnavailable.
    tagEnumStatusCode heldRefusal() const;
    /* Gives back what the call charged to the shared budgets: when its
     * answer was sent or refused, and at the latest when it is destroyed.
     * Once (what comes after gives back only what was charged since). */
    void releaseAnswerBytes();
    // The bytes the answers of all sessions hold at once (the shared budget's count).
    static unsigned long long answerBytesHeld() { return s_answerBytes.load(std::memory_order_acquire); }
    /* The part of the server's budget kept for small answers: an eighth of
     * it, at most 256 times the small answers' bound (0: none). */
    static unsigned long long smallAnswersReserve(unsigned long long perServer, unsigned long long smallAnswerBytes);

    // Created by QxInit, destroyed by QxExit.
    static NaltoUtil::Sync* m_TransactionSync;

protected:
    /* The counting step shared by every service: completed more requests
     * completed (one, or a batch served at once); true when this call must
     * end the transaction (the count reached the number of requests). */
    bool countCompletion(size_t requestCount, size_t completed = 1);
    /* Marks the end of the transaction once; false when it was ended before,
     * so that a racing complete_API(status) and the last completion never
     * send two responses. */
    bool beginEnd();

    /* Hands out the list with one reference per request; all or nothing.
     * BadInvalidArgument for a null count or array pointer (nothing written);
     * an empty list (a transaction that has ended) is count 0, a null array
     * and Good, without asking the allocator for a block of 0 bytes;
     * BadOutOfMemory writes count 0 and a null array. */
    template <class Request>
    tagEnumStatusCode handOutRequests(const std::vector<KwCmnPointer<Request>>& list, unsigned int* count,
                                      Request*** array) {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        return handOutRequestsNoLock(list, count, array);
    }
    // The same for a caller that holds the lock guarding the list.
    template <class Request, class Allocator>
    static tagEnumStatusCode handOutRequestsNoLock(const std::vector<KwCmnPointer<Request>, Allocator>& list,
                                                   unsigned int* count, Request*** array) {
        if (count == nullptr || array == nullptr) return QxStatus(0x80AB0000u);
        *count = 0;
        *array = nullptr;
        if (list.empty()) return QxStatus(0);
        Request** out = static_cast<Request**>(QxAllocateMemory(list.size() * sizeof(Request*)));
        if (out == nullptr) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerDataTransaction",
                          "No memory for the request array of " << list.size() << " requests");
            return QxStatus(0x80030000u);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            out[i] = list[i].get();
            out[i]->addRef();
        }
        *count = static_cast<unsigned int>(list.size());
        *array = out;
        return QxStatus(0);
    }
    // The rest of complete_API(status): completes every open request with status.
    template <class Request>
    bool completeOpenRequests(std::vector<KwCmnPointer<Request>>& list, tagEnumStatusCode status) {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        if (m_completed) return false;
        for (KwCmnPointer<Request>& request : list)
            if (request->getRequestStateNoLock() != RequestState_Completed) request->complete(status);
        return true;
    }
    template <class Request>
    void releaseRequests(std::vector<KwCmnPointer<Request>>& list) {
        std::vector<KwCmnPointer<Request>> released;
        {
            NaltoUtil::SyncLock guard(m_TransactionSync);
            released.swap(list);
        }
    }

    std::atomic<unsigned long long> m_completedCount;
    std::atomic<bool> m_completed;
    std::atomic<bool> m_ended;
    std::string m_auditEntryId;
    unsigned int m_returnDiagnostics;
    KwCmnPointer<QxStringTable> m_stringTable;
    unsigned int m_userGroupIndex;
    DiagnosticInfoStruct m_serviceDiagnostics;
    int m_diagnosticCounters[cDiagnosticCounterCount];
    unsigned long long m_startTick;
    unsigned int m_timeoutHint;
    bool m_stackAnswer;

private:
    // isCancelled with the tick read now, or none (read here when the hint needs it).
    bool cancelledAt(const unsigned long long* now);
    unsigned long long m_heldBytesBound = 0;
    // The heap of the results completed so far, what was given up included.
    std::atomic<unsigned long long> m_heldBytes{0};
    std::atomic<bool> m_heldPastBound{false};
    // The shared budgets (0: none, boundHeldBytes not called) and the session charged.
    unsigned long long m_answerBytesPerServer = 0;
    unsigned long long m_answerBytesPerSession = 0;
    unsigned long long m_answerBytesPerPeer = 0;
    unsigned long long m_smallAnswerBytes = 0;
    KwCmnPointer<QxServerSession> m_chargedSession;
    // The session's peer account (the session holds it while m_chargedSession holds the session).
    struct _OpcUa_PeerQueue* m_chargedPeer = nullptr;
    // What this call charged to its peer's account (large answers only) and has not given back.
    std::atomic<unsigned long long> m_peerBytes{0};
    /* The bytes waiting to be sent on the session's channel, looked up once,
     * when the call's answer first grows past the small ones. */
    std::atomic<bool> m_channelLooked{false};
    std::atomic<unsigned long long> m_channelQueued{0};
    unsigned long long channelQueued();
    // What this call charged to the shared budgets and has not given back.
    std::atomic<unsigned long long> m_answerBytes{0};
    std::atomic<unsigned long long> m_releasedBytes{0};
    std::atomic<unsigned int> m_heldRefusal{0};
    // This call holds the budget's reserve (s_reserveOwner is this).
    std::atomic<bool> m_ownsReserve{false};
    static std::atomic<unsigned long long> s_answerBytes;
    /* The call that may use the top of the server's budget, a session's share
     * of it: the first that found the rest taken, until its answer is sent or
     * refused. Others are refused below it, so that a burst of large calls,
     * each holding part of the budget, cannot refuse one another to the last:
     * one of them is always answered. */
    static std::atomic<const QxServerDataTransaction*> s_reserveOwner;
};

class OSTRIK_EXPORT QxServerDataRequest : public ApiObject {
public:
    QxServerDataRequest();
    explicit QxServerDataRequest(void* twin);
    ~QxServerDataRequest() override;

protected:
    // Outside the set of live objects until entered (ApiObject's Unlisted constructor).
    explicit QxServerDataRequest(Unlisted unlisted);

public:

    virtual tagEnumRequestState getRequestState_API();
    /* Forward only: a state not above the current one is BadInvalidState, one
     * above Completed BadInvalidArgument; Completed completes the request as
     * complete_API does. */
    virtual tagEnumStatusCode setRequestState_API(tagEnumRequestState state);
    virtual unsigned int getUserGroupIndex_API() const { return m_userGroupIndex; }
    virtual tagEnumStatusCode complete_API() = 0;
    // True without a parent; otherwise the parent's answer.
    virtual bool isCancelled_API();
    virtual KwCmnPointer<QxServerDataTransaction> getParentTransaction() = 0;

    void setUserGroupIndex(unsigned int index) { m_userGroupIndex = index; }
    // The state as it is (an atomic: no lock is needed to read it).
    tagEnumRequestState getRequestStateNoLock() const { return m_state.load(std::memory_order_acquire); }

protected:
    /* Marks the request Completed; BadNothingToDo when it was completed
     * before or has no parent; otherwise counts it on the parent. */
    tagEnumStatusCode completePlain();
    /* Moves the state to Completed unless it is there already; true for the
     * one caller that moved it. The release publishes what the completer
     * wrote into the request to whoever sees the state Completed; sequentially
     * consistent, as a Browse request's handshake with its handler's write
     * of the result needs (QxServerBrowseBaseRequest::takeResult). */
    bool markCompleted() {
        return m_state.exchange(RequestState_Completed, std::memory_order_seq_cst) != RequestState_Completed;
    }
    /* Replaces a diagnostic info record and keeps the parent's counter of
     * type in step with whether it is empty. */
    tagEnumStatusCode setDiagnosticInfo(DiagnosticInfoStruct& record, const DiagnosticInfoStruct* info,
                                        unsigned int type);

    std::atomic<tagEnumRequestState> m_state;
    unsigned int m_userGroupIndex;
};

#endif
