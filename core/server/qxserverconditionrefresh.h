/* ConditionType's ConditionRefresh method (i=3875, class code 66) and the
 * work item that carries a call out on "Qx:Global Worker Thread".
 *
 * Given the id of a subscription of the calling session, every event item
 * of that subscription receives, in ascending item id order, a RefreshStart
 * notification (SourceNode: the item's monitored node), the current state of
 * every condition whose Retain is true that reaches the item and passes its
 * where clause (in ascending event number, with the EventId of its last
 * report), and a RefreshEnd notification. Items of other subscriptions
 * receive nothing. A check that fails queues nothing anywhere.
 *
 * Locking: the session's lock is held from the subscription check to the
 * RefreshEnd notifications, so two refreshes of one session never
 * interleave. Inside it the lifetime lock is held while the notifications
 * are queued and the conditions' walks reserve turns in the items; it is
 * released while the items evaluate their where clauses (a client's
 * expressions) and queue the conditions in those turns. RefreshEnd is
 * queued in a turn reserved after them. Lock order: session lock, then
 * s_LifeTimeSemaphore (then the address space root's index lock inside each
 * look-up); the endpoint's lock is taken before the session's lock, only to
 * tell another session's subscription from an unknown one. */
#ifndef QXSERVERCONDITIONREFRESH_H_
#define QXSERVERCONDITIONREFRESH_H_

#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "nalto_workitem.h"

class OSTRIK_EXPORT QxServerConditionRefresh : public QxServerMethod {
public:
    // The number in the timing record "WorkItem 52 took {n}ms".
    static constexpr unsigned int cWorkItemNumber = 52;

    QxServerConditionRefresh();
    explicit QxServerConditionRefresh(void* twin);
    ~QxServerConditionRefresh() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerConditionRefresh; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerConditionRefresh || QxServerMethod::isOfType(type);
    }
    // ConditionType's ConditionRefresh declaration (i=3875) when none is given.
    tagEnumStatusCode init_API(NodeIdStruct* declarationId) override;
    /* Queues the refresh on the server's work-item processor; when it will
     * not take it, the refresh runs here. Good: the work answers the request. */
    tagEnumStatusCode executeRequest_API(QxServerMethodCallTransaction* transaction,
                                         QxServerMethodCallRequest* request) override;
};

class OSTRIK_EXPORT QxServerConditionRefreshWI : public NaltoUtil::WorkItem {
public:
    QxServerConditionRefreshWI(QxServerMethodCallTransaction* transaction, QxServerMethodCallRequest* request);
    ~QxServerConditionRefreshWI() override;
    /* Checks the call, refreshes, sets the method's status on the request and
     * completes it: BadInvalidArgument unless there is exactly one scalar
     * UInt32 argument; BadInternalError without a session or Server object;
     * BadSubscriptionIdInvalid, BadUserAccessDenied (another session's),
     * BadRefreshInProgress (an item still holds a refresh); else Good. */
    void execute() override;

private:
    KwCmnPointer<QxServerMethodCallTransaction> m_transaction;
    KwCmnPointer<QxServerMethodCallRequest> m_request;
};

#endif
