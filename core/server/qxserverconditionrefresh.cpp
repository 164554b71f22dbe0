/*
 * Answers a ConditionRefresh call by reporting retained conditions again to the event items of one
 * subscription, between a RefreshStart and a RefreshEnd event. executeRequest_API wraps the call
 * in a work item, which runs on the processor or, if refused there, on the calling thread;
 * execute() checks the argument, finds the session, calls Refresh and completes the request.
 * Refresh first takes the items and reserves event turns under the session's lock and the lifetime
 * lock, then runs the where clauses without them, then ends the refresh under the lifetime lock.
 * Turns keep the notifications in order, so a reserved turn has to be either filled or abandoned.
 */
#include "core/server/qxserverconditionrefresh.h"

#include <new>
#include <vector>

#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "core/server/ievent.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverchangeevents.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservereventdelivery.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/datavaluestruct.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

const char* const cSource = "QxServerConditionRefreshWI";
const unsigned int cConditionRefreshDeclaration = 3875;

tagEnumStatusCode Status(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text);
}

// The condition's scalar Retain; false (and logged) when it cannot be read.
bool IsRetained(QxServerBaseNode& condition) {
    DataValueStruct retain;
    if (QxStatusIsBad(condition.getVariableValue(std::string("Retain"), retain))) {
        LogError("Failed to get the 'Retain' property of a condition.");
        return false;
    }
    if (retain.m_value.getArrayType() != ValueStruct::ArrayTypeScalar ||
        retain.m_value.getDataType() != ValueStruct::DataTypeBoolean) {
        LogError("Invalid value for the 'Retain' property of the condition.");
        return false;
    }
    return retain.m_value.getBoolean();
}

// The condition's scalar SourceNode; false (and logged) when it cannot be read.
bool SourceOf(QxServerBaseNode& condition, NodeIdStruct& source) {
    DataValueStruct value;
    if (QxStatusIsBad(condition.getVariableValue(std::string("SourceNode"), value))) {
        LogError("Failed to get the 'SourceNode' property of the condition.");
        return false;
    }
    // A wrong shape, a wrong type and a missing record all end as null here, so the one test below
    // covers them.
    const NodeIdStruct* id = value.m_value.getArrayType() == ValueStruct::ArrayTypeScalar &&
                                     value.m_value.getDataType() == ValueStruct::DataTypeNodeId
                                 ? static_cast<const NodeIdStruct*>(value.m_value.getScalarRecord())
                                 : nullptr;
    if (id == nullptr) {
        LogError("Invalid value for the 'SourceNode' property of the condition.");
        return false;
    }
    return !QxStatusIsBad(source.set(*id));
}

/* Why the session has no subscription of that id: another session's, or
 * nobody's. The endpoint's lock comes before the session's. */
tagEnumStatusCode Refusal(QxServerSession& session, unsigned int subscriptionId) {
    // Must be called without the session's lock held, since the endpoint's is taken first. If
    // another session owns subscription 7 the answer is BadUserAccessDenied; if the endpoint knows
    // no 7 it is BadSubscriptionIdInvalid. Without an endpoint the two cannot be told apart, and
    // the id counts as invalid.
    KwCmnPointer<QxServerEndpoint> endpoint = session.getEndpoint();
    if (endpoint.isNull()) return Status(OpcUa_BadSubscriptionIdInvalid);
    NaltoUtil::SyncLock endpointGuard(endpoint->getEndpointLock());
    NaltoUtil::SyncLock sessionGuard(session.getLock());
    return endpoint->getSubscription(subscriptionId).isNull() ? Status(OpcUa_BadSubscriptionIdInvalid)
                                                              : Status(OpcUa_BadUserAccessDenied);
}

tagEnumStatusCode Refresh(QxServerSession& session, unsigned int subscriptionId) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // A first look before the session's lock is taken, so that Refusal can take the locks in its
    // own order. The subscription may vanish after it, which is why the lookup is repeated under
    // the lock.
    if (session.getSubscription(subscriptionId).isNull()) {
        LogError("Invalid subscription id: " + std::to_string(subscriptionId));
        return Refusal(session, subscriptionId);
    }
    // Lives on this stack frame, so each setContext(&context) below is paired with
    // setContext(nullptr). A condition outlasts the call and would otherwise keep a pointer to a
    // dead object.
    RefreshEventContext context(subscriptionId);
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    // Runs parallel to items: endTurns[i] is the turn reserved on items[i].
    std::vector<unsigned long long> endTurns;
    std::vector<KwCmnPointer<QxServerBaseEvent>> conditions;
    std::vector<QxEventDelivery> deliveries;
    {
        /* The session's lock only while the items are taken and their turns
         * reserved: the where clauses below run without it, as a report's
         * do, so that the session's own requests (which take the endpoint's
         * lock before the session's) do not wait for a client's filters. A
         * second refresh meanwhile finds the items refreshing and is
         * refused. Lock order: the session's, then the lifetime lock. */
        NaltoUtil::SyncLock sessionGuard(session.getLock());
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        KwCmnPointer<QxServerSubscription> subscription = session.getSubscription(subscriptionId);
        // Reached when the subscription went away between the two lookups. Refusal is not used
        // here: it would take the endpoint's lock after the session's, against the lock order.
        if (subscription.isNull()) {
            LogError("Invalid subscription id: " + std::to_string(subscriptionId));
            return Status(OpcUa_BadSubscriptionIdInvalid);
        }
        NodeIdStruct serverId;
        serverId.setNumeric_API(0, QxIds::ServerObject);
        KwCmnPointer<QxServerBaseNode> server = root.isNull() ? nullptr : root->getNodeInternalNoLock(&serverId);
        // A missing root ends here as well, so the code below may use root without testing it
        // again.
        if (server.isNull()) {
            LogError("Unable to get server object!");
            return Status(OpcUa_BadInternalError);
        }
        for (const KwCmnPointer<QxServerMonitoredItem>& item : subscription->getMonitoredItems()) {
            if (item.isNull() || !item->isEventItem()) continue;
            QxServerEventMonitoredItem* eventItem = dynamic_cast<QxServerEventMonitoredItem*>(item.get());
            if (eventItem == nullptr) continue;
            // This test runs for the items before any beginRefresh, so one busy item refuses the
            // whole call and leaves no other item started without an end.
            if (eventItem->refeshInProgress()) return Status(OpcUa_BadRefreshInProgress);
            items.emplace_back(eventItem);
        }
        /* Without event items there is nobody to tell: no RefreshStart, no
         * condition, no RefreshEnd, and no walk of every retained condition
         * under the lifetime lock. */
        if (items.empty()) return Status(OpcUa_Good);

        KwCmnPointer<QxServerRefreshStartEvent> start(new (std::nothrow) QxServerRefreshStartEvent());
        // Nothing has been started or reserved yet, so a plain return is enough here, unlike for
        // the end event further down.
        if (start.isNull()) return Status(OpcUa_BadOutOfMemory);
        start->setContext(&context);
        for (const KwCmnPointer<QxServerEventMonitoredItem>& item : items) {
            start->setSourceNode(*item->getNodeIdHandle_API());
            // A failure is only logged: the item stays in items, and its end turn and endRefresh
            // still follow.
            if (QxStatusIsBad(item->beginRefresh(start.get())))
                LogError("Unable to report the 'RefreshStart' event within ConditionRefresh call!");
            start->clearNotifiedMap();
        }
        start->setContext(nullptr);

        /* Each retained condition's walk reserves its turns now, under the
         * lock that reports take too; the items take it after the lock is
         * released. */
        EventRegistry* registry = EventRegistry::existingInstance();
        // Without a registry there are no conditions to walk, but the items still get their
        // RefreshStart and RefreshEnd.
        if (registry != nullptr) {
            for (const auto& entry : registry->getEventMap()) {
                QxServerBaseEvent* condition = entry.second.get();
                if (condition == nullptr || !condition->isOfType(ApiClassType_ServerCondition)) continue;
                // A condition with an unreadable Retain or SourceNode is left out by itself; the
                // refresh goes on with the others.
                if (!IsRetained(*condition)) continue;
                NodeIdStruct sourceId;
                if (!SourceOf(*condition, sourceId)) continue;
                KwCmnPointer<QxServerBaseNode> source = root->getNodeInternalNoLock(&sourceId);
                // A source that is not in the address space is replaced by the Server object, so
                // the condition is still reported.
                if (source.isNull()) source = server;
                QxEventDelivery delivery{condition, {}};
                // Set for the collecting walk alone and taken off under the same lifetime lock.
                // Reports take that lock too, so an ordinary report of this condition does not run
                // with the refresh's context.
                condition->setContext(&context);
                QxCollectEventDelivery(condition, source.get(), server.get(), delivery);
                condition->setContext(nullptr);
                if (delivery.items.empty()) continue;
                // Keeps a counted reference until Refresh returns. The delivery was made from a
                // bare pointer and runs after the lock is released, when the registry may already
                // have let go of the condition.
                conditions.emplace_back(condition);
                deliveries.push_back(std::move(delivery));
            }
        }
        // Reserved after the conditions' turns, so RefreshEnd comes behind them, and still under
        // the lock, so a report made by another thread in the meantime gets a later turn. With two
        // retained conditions collected for an item, its order is first condition, second
        // condition, RefreshEnd.
        for (const KwCmnPointer<QxServerEventMonitoredItem>& item : items) endTurns.push_back(item->reserveEventTurn());
    }

    // The where clauses run here, outside the lifetime lock; the outcomes are queued in the reserved turns.
    for (QxEventDelivery& delivery : deliveries) QxDeliverCollectedEvent(delivery);

    NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
    // By now the items have been started and their turns reserved, so a failed allocation cannot
    // simply return; the loop has to go through the items either way.
    KwCmnPointer<QxServerRefreshEndEvent> end(new (std::nothrow) QxServerRefreshEndEvent());
    for (size_t i = 0; i < items.size(); ++i) {
        if (end.isNull()) {
            // Without the notification the turns still end, so that later outcomes are not held back.
            items[i]->abandonEventTurn(endTurns[i]);
            continue;
        }
        end->setContext(&context);
        end->setSourceNode(*items[i]->getNodeIdHandle_API());
        if (QxStatusIsBad(items[i]->endRefresh(end.get(), endTurns[i])))
            LogError("Unable to report the 'RefreshEnd' event within ConditionRefresh call!");
        end->clearNotifiedMap();
        end->setContext(nullptr);
    }
    // Once the items have been started the call answers Good; trouble with reporting to a single
    // item shows only in the log.
    return Status(OpcUa_Good);
}

}  // namespace

// ---------------------------------------------------------------- the method node

QxServerConditionRefresh::QxServerConditionRefresh() {}

QxServerConditionRefresh::QxServerConditionRefresh(void* twin) : QxServerMethod(twin) {}

QxServerConditionRefresh::~QxServerConditionRefresh() {}

tagEnumStatusCode QxServerConditionRefresh::init_API(NodeIdStruct* declarationId) {
    NodeIdStruct declaration;
    if (declarationId == nullptr) declaration.setNumeric_API(0, cConditionRefreshDeclaration);
    return QxServerMethod::init_API(declarationId != nullptr ? declarationId : &declaration);
}

tagEnumStatusCode QxServerConditionRefresh::executeRequest_API(QxServerMethodCallTransaction* transaction,
                                                               QxServerMethodCallRequest* request) {
    // Without a request there is nothing to complete, so the status goes back directly. From here
    // on the return value is Good and the real outcome travels in the request.
    if (request == nullptr) return Status(OpcUa_BadInvalidArgument);
    QxServerConditionRefreshWI* work = new (std::nothrow) QxServerConditionRefreshWI(transaction, request);
    if (work == nullptr) {
        request->setStatusCode_API(Status(OpcUa_BadOutOfMemory));
        // No work item exists to complete the request, so it is done here; otherwise the call
        // would stay unanswered.
        request->complete_API();
        return Status(OpcUa_Good);
    }
    {
        ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire(false);
        // Once the item is accepted it belongs to the processor and may already be running or
        // gone, so work is not touched again. On refusal it stays with this function, hence the
        // delete below. The braces let go of the processor before the refresh runs on this thread.
        if (processor != nullptr && !QxStatusIsBad(processor->addWorkItem(work))) return Status(OpcUa_Good);
    }
    // Refused (no processor, or its queue is full): the refresh runs on this thread.
    work->execute();
    delete work;
    return Status(OpcUa_Good);
}

// ---------------------------------------------------------------- the work item

QxServerConditionRefreshWI::QxServerConditionRefreshWI(QxServerMethodCallTransaction* transaction,
                                                       QxServerMethodCallRequest* request)
    : m_transaction(transaction), m_request(request) {
    setName("ServerConditionRefresh");
}

QxServerConditionRefreshWI::~QxServerConditionRefreshWI() {}

void QxServerConditionRefreshWI::execute() {
    const uint32_t startTick = NaltoUtil::Timer::currentTickCount();
    QxServerMethodCallRequest* request = m_request.get();
    if (request == nullptr) return;
    tagEnumStatusCode status = Status(OpcUa_Good);
    ValueStruct** inputs = request->getInputArgumentsHandle_API();
    // With a wrong count there is no single argument to blame, so only the call's status is set.
    // One argument of the wrong type, say a String, also gets BadInvalidArgument as its own
    // result.
    if (request->getInputArgumentCount() != 1 || inputs == nullptr || inputs[0] == nullptr) {
        status = Status(OpcUa_BadInvalidArgument);
    } else if (inputs[0]->getArrayType() != ValueStruct::ArrayTypeScalar ||
               inputs[0]->getDataType() != ValueStruct::DataTypeUInt32) {
        status = Status(OpcUa_BadInvalidArgument);
        request->setInputReturns_API(1, &status);
    } else {
        const tagEnumStatusCode argumentOk = Status(OpcUa_Good);
        request->setInputReturns_API(1, &argumentOk);
        const unsigned int subscriptionId = inputs[0]->getUInt32();
        // The transaction handed to the constructor may be null; the request's parent then leads
        // to the session.
        KwCmnPointer<QxServerDataTransaction> parent =
            !m_transaction.isNull() ? KwCmnPointer<QxServerDataTransaction>(m_transaction.get())
                                    : request->getParentTransaction();
        KwCmnPointer<QxServerSession> session = parent.isNull() ? KwCmnPointer<QxServerSession>() : parent->getSession();
        if (session.isNull()) {
            LogError("Unable to get session.");
            status = Status(OpcUa_BadInternalError);
        } else {
            status = Refresh(*session, subscriptionId);
        }
    }
    // The good and bad outcomes above meet here, so the request is completed once per run. The
    // status is set first, so that the completed request carries it.
    request->setStatusCode_API(status);
    request->complete_API();
    QxLogWorkItemDuration(cSource, QxServerConditionRefresh::cWorkItemNumber, startTick);
}
