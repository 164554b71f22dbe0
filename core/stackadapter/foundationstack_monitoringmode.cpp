/* The services that change monitored items a client already has:
 * ModifyMonitoredItems (new parameters and filters, handed to the
 * application through a transaction), SetMonitoringMode (disable, sample or
 * report, with a first value for an item switched on) and SetTriggering
 * (links from a triggering item to the items it makes report).
 *
 * Every item is looked up in a subscription of the calling session only: a
 * client never reaches the items of another session. */
#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxmonitoringstate.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "serverresponserecord.h"
#include "servicebegin.h"

namespace {

const char* const cSource = "FoundationServer";

// Smart pointers keep the listed items referenced after the locks are released. In a modify call
// the list runs parallel to the request: position i belongs to the i-th requested item, and an id
// without a live item leaves a null entry. The triggering lists hold just the items that were
// found.
typedef std::vector<KwCmnPointer<QxServerMonitoredItem>> ItemList;


// The item of the id in the subscription, unless it is on its way out.
KwCmnPointer<QxServerMonitoredItem> LiveItem(QxServerSubscription* subscription, unsigned int id) {
    // An unknown id and an item scheduled for removal both come back as null, so callers answer
    // both with BadMonitoredItemIdInvalid. Each caller holds s_LifeTimeSemaphore from this lookup
    // until it has finished changing the item.
    KwCmnPointer<QxServerMonitoredItem> item = subscription->getMonitoredItem(id);
    if (!item.isNull() && item->isScheduledForRemoval()) return KwCmnPointer<QxServerMonitoredItem>();
    return item;
}

/* Closes the revision window of every item of the call and writes each
 * item's revised values into its result (an unknown id keeps its refusal);
 * the nodes of the items join changed. Under m_TransactionSync and the
 * lifetime lock. */
void CloseRevisions(QxServerModifyMonitoredItemsTransaction* transaction, QxServerNodeSet& changed) {
    const ItemList& items = transaction->getMonitoredItems();
    // The index ties three things together: the item, its result and its place in the request.
    // That works because BeginModify calls createRequest for unknown ids too, so a null entry
    // keeps the later positions aligned.
    for (unsigned int i = 0; i < items.size(); ++i) {
        OpcUa_MonitoredItemModifyResult* result = transaction->getResultAt(i);
        if (items[i].isNull()) {
            if (result != nullptr) result->StatusCode = OpcUa_BadMonitoredItemIdInvalid;
            continue;
        }
        // The node is noted even when there is no result slot to fill, because the application is
        // told of the change independently of the response.
        if (items[i]->getNode() != nullptr) changed.insert(KwCmnPointer<QxServerBaseNode>(items[i]->getNode()));
        // The window is closed before the values are read, so the client is given numbers that the
        // application can no longer revise. The StatusCode of a live item is left alone here; its
        // result was handed to modify() in BeginModify.
        items[i]->enableRevisionOfParameters(false);
        if (result == nullptr) continue;
        result->RevisedSamplingInterval = items[i]->getSamplingInterval();
        result->RevisedQueueSize = items[i]->getQueueSize_API();
    }
}

/* Sends the response with the results moved into it; the caller holds the
 * session's lock. */
tagEnumStatusCode SendModifyResponse(QxServerModifyMonitoredItemsTransaction* transaction, QxServerSession* session) {
    return SendEncodedResponse(transaction, session, transaction->getDiagnosticsToReturn_API() != 0,
                               [transaction](void* record) {
                                   OpcUa_ModifyMonitoredItemsResponse* response =
                                       static_cast<OpcUa_ModifyMonitoredItemsResponse*>(record);
                                   OpcUa_ModifyMonitoredItemsResponse& own = transaction->getResponse();
                                   // The array is moved, not copied. The transaction's own pointer
                                   // and count are cleared right after, since otherwise two
                                   // responses would claim the same allocation and both could
                                   // release it.
                                   response->Results = own.Results;
                                   response->NoOfResults = own.NoOfResults;
                                   own.Results = nullptr;
                                   own.NoOfResults = 0;
                                   return QxStatus(OpcUa_Good);
                               });
}

/* The answer of a call that can still be answered: recorded when a test
 * installed a sink, else sent. */
tagEnumStatusCode AnswerModify(QxServerModifyMonitoredItemsTransaction* transaction, QxServerSession* session) {
    // With a sink installed nothing goes through SendEncodedResponse; the results are copied into
    // a record and stay with the transaction. Without one, SendModifyResponse moves them out, so
    // the transaction's results must not be read after that.
    if (!ServerResponseSinkInstalled()) return SendModifyResponse(transaction, session);
    ServerResponseRecord record = TakeServerResponse(*transaction);
    const OpcUa_ModifyMonitoredItemsResponse& response = transaction->getResponse();
    record.monitoredItemResults.reserve(static_cast<size_t>(response.NoOfResults));
    for (OpcUa_Int32 i = 0; i < response.NoOfResults; ++i) {
        const OpcUa_MonitoredItemModifyResult& result = response.Results[i];
        record.monitoredItemResults.push_back({static_cast<tagEnumStatusCode>(result.StatusCode), 0,
                                               result.RevisedSamplingInterval, result.RevisedQueueSize});
    }
    record.status = QxStatus(OpcUa_Good);
    DeliverServerResponse(record);
    return QxStatus(OpcUa_Good);
}

// Both callers run this after their locks are released, because it enters the application. Keep it
// that way: application code running under the session or lifetime lock could block other services
// or wait for a lock in the opposite order.
void ReportChanges(const QxServerNodeSet& changed) {
    if (changed.empty()) return;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (!application.isNull()) application->reportSubscriptionChanges(changed);
}

/* The part of the ModifyMonitoredItems begin that may fail before the call
 * is the transaction's; held is the stack context while the handler still
 * has to answer it. */
tagEnumStatusCode BeginModify(const OpcUa_ModifyMonitoredItemsRequest& modify, OpcUa_Endpoint* endpoint,
                              QxServerSession* session, void*& held) {
    // The cast lets one comparison refuse both ends of the range: 0 to 3 pass, 4 is refused, and
    // -1 becomes 4294967295 and is refused as well. Unlike in HistoryRead, the value 3 (neither
    // timestamp) is accepted here.
    if (static_cast<unsigned int>(modify.TimestampsToReturn) > 3) return QxStatus(OpcUa_BadTimestampsToReturnInvalid);
    if (modify.NoOfItemsToModify < 1 || modify.ItemsToModify == nullptr) return QxStatus(OpcUa_BadNothingToDo);
    // The count is checked before anything is sized by it: the vector of saved parameters, the
    // results and the transaction's reservation all follow from it.
    tagEnumStatusCode status = FoundationStack::checkOperationCount(modify.NoOfItemsToModify);
    if (QxStatusIsBad(status)) return status;
    const unsigned int count = static_cast<unsigned int>(modify.NoOfItemsToModify);
    const OpcUa_RequestHeader& header = modify.RequestHeader;
    const std::string auditEntryId = ServiceBegin::TextOf(&header.AuditEntryId);
    KwCmnPointer<QxServerEndpoint> serverEndpoint = session->getEndpoint();

    KwCmnPointer<QxServerModifyMonitoredItemsTransaction> transaction;
    // What each item was before its modify: put back when the client is told that the call failed.
    std::vector<QxServerMonitoredItem::ModifiableParameters> before(count);
    {
        // Locks are taken in the order endpoint, session, m_TransactionSync, lifetime. The end
        // handler takes the last three in the same order, and SetMonitoringMode and SetTriggering
        // take endpoint, session, lifetime. A new path that reverses any pair risks a deadlock.
        NaltoUtil::SyncLock endpointGuard(serverEndpoint.isNull() ? nullptr : &serverEndpoint->getEndpointLock());
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        transaction = new (std::nothrow) QxServerModifyMonitoredItemsTransaction(
            session, endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
            header.TimeoutHint);
        // held still carries the context on this return, so the begin handler can answer the call
        // itself.
        if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
        // The transaction owns the context from here on. A later failure has to get it back,
        // through TakeBack or detachStackContext, before the handler can send the fault.
        held = nullptr;
        KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(modify.SubscriptionId);
        if (subscription.isNull()) {
            PEER_RECORD_LOG(session, PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Warning,
                          NaltoUtil::TraceGroup::Core, cSource, "Unable to find subscription. Subscription id = " << modify.SubscriptionId);
            status = QxStatus(OpcUa_BadSubscriptionIdInvalid);
        } else {
            transaction->setSubscription(subscription.get());
            status = transaction->prepareResults(count);
        }
        // Nothing has been changed on any item yet, so taking the call back is enough and no
        // parameters need restoring. Covers both an unknown subscription and results that could
        // not be prepared.
        if (QxStatusIsBad(status)) return ServiceBegin::TakeBack(transaction, held, status);
        session->onStartAsyncRequestProcessing(transaction.get());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        NaltoUtil::SyncLock lifetimeAgain(s_LifeTimeSemaphore);
        transaction->reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            const OpcUa_MonitoredItemModifyRequest& one = modify.ItemsToModify[i];
            KwCmnPointer<QxServerMonitoredItem> item = LiveItem(subscription.get(), one.MonitoredItemId);
            // A request is created for a null item as well, which keeps the transaction's items,
            // the result slots and the before vector on the same index.
            KwCmnPointer<QxServerModifyMonitoredItemRequest> request = transaction->createRequest(item);
            if (item.isNull()) {
                request->setStatusCode(QxStatus(OpcUa_BadMonitoredItemIdInvalid));
                continue;
            }
            // Saving has to come before modify(), which overwrites the values. For an unknown id,
            // before[i] stays as constructed and is never read, because the failure path skips
            // null items.
            item->saveParameters(before[i]);
            item->modify(modify.TimestampsToReturn, &one, transaction->getResultAt(i));
            // From now until the call ends, the application may revise what was just set. The
            // window is closed by CloseRevisions in the end handler or, if start fails, by the
            // loop further down; any new exit after this point has to close it too.
            item->enableRevisionOfParameters(true);
        }
        // Reached whatever the item ids were: a call that names a valid subscription but no live
        // item still resets the counter.
        subscription->resetLifetimeCounter();
    }

    // All locks of the block above are released by now. Starting enters the application, which may
    // complete the call, and so run the end handler with its own locking, before start returns.
    status = transaction->start();
    if (!QxStatusIsBad(status)) return QxStatus(OpcUa_Good);
    // The list is copied under the transaction lock so that the items can be worked on after that
    // lock is released and stay referenced when the transaction is cleared.
    ItemList items;
    {
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        items = transaction->getMonitoredItems();
    }
    // The outcome of the detach decides the rest. A non-null context means that nobody has
    // answered yet and the handler will send the failure; null means that the end handler has
    // already used it.
    held = transaction->detachStackContext();
    {
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        for (unsigned int i = 0; i < items.size(); ++i) {
            if (items[i].isNull()) continue;
            items[i]->enableRevisionOfParameters(false);
            // Only a client that is told of the failure gets its items back as they were.
            if (held != nullptr) items[i]->restoreParameters(before[i]);
        }
    }
    transaction->clear();
    // The application completed the call before it refused it: the response went out already.
    if (held == nullptr) return QxStatus(OpcUa_Good);
    // held is set here, so the bad status becomes the client's answer. The Good returned just
    // above for a null context prevents a second answer to the same call.
    return status;
}

// count status codes from the stack's allocator, or null.
OpcUa_StatusCode* NewStatusArray(OpcUa_Int32 count) {
    // The product is computed in 64 bits, so it cannot wrap before the comparison. With four-byte
    // status codes 536870911 entries (2147483644 bytes) pass and 536870912 (2147483648 bytes) are
    // refused. Null is also the result for a count of zero, so a caller that allows zero must
    // check the count before it treats null as a failed allocation.
    if (count < 1 || static_cast<unsigned long long>(count) * sizeof(OpcUa_StatusCode) > 0x7FFFFFFFu) return nullptr;
    OpcUa_StatusCode* array = static_cast<OpcUa_StatusCode*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(static_cast<size_t>(count) * sizeof(OpcUa_StatusCode))));
    // Each slot starts as Good because the allocator does not promise cleared memory, and an array
    // could otherwise carry random codes for entries a loop never reached.
    if (array != nullptr)
        for (OpcUa_Int32 i = 0; i < count; ++i) array[i] = OpcUa_Good;
    return array;
}

/* A data item just switched on needs a first value: from a sibling on the
 * same node and attribute that has one, else from the root's queue of items
 * waiting for one. Under the lifetime lock. */
void AskForFirstValue(QxServerDataChangeMonitoredItem* item) {
    QxServerBaseNode* node = item->getNode();
    if (node != nullptr) {
        // A sibling qualifies when it is another data-change item on the same attribute, is not
        // disabled and already has its initial value. An item on the node's Value does not help
        // one on its DisplayName, and a sibling still waiting for its own first value is passed
        // over.
        for (QxServerMonitoredItem* other = node->getFirstDataChangeMonitoredItem(); other != nullptr;
             other = other->getNextDataChangeMonitoredItem()) {
            if (other == item || !other->isDataChangedItem() ||
                other->getAttributeId_API() != item->getAttributeId_API() ||
                static_cast<unsigned int>(other->getMonitoringMode_API()) == QxServerMonitoredItem::cModeDisabled ||
                !static_cast<QxServerDataChangeMonitoredItem*>(other)->hasInitialValueSampled())
                continue;
            // The first qualifying sibling settles it: the item samples at once and does not join
            // the root's queue, so the source need not be asked again for it.
            item->sampleInitialValue();
            return;
        }
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return;
    // This lock is taken while the lifetime lock is held, so code that holds
    // m_typeDependencyMapSync must not go on to wait for the lifetime lock.
    NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
    // The item is merely queued here, also when it has no node. SetMonitoringMode has the queue
    // worked off with provideInitialValuesForPendingItems once its locks are released.
    root->addItemToAskForInitialValue(KwCmnPointer<QxServerDataChangeMonitoredItem>(item));
}

}  // namespace

// ------------------------------------------------------------------ ModifyMonitoredItems

OpcUa_StatusCode FoundationStack::serverBeginModifyMonitoredItems(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                                  OpcUa_Void** request,
                                                                  OpcUa_EncodeableType* requestType) {
    // This is just a cast, made before the request's type has been compared with the expected one.
    // Nothing is read through the pointer until the last callback runs, so do not dereference it
    // in this function's own body.
    const OpcUa_ModifyMonitoredItemsRequest* modify =
        request != nullptr ? static_cast<const OpcUa_ModifyMonitoredItemsRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_ModifyMonitoredItems, OpcUa_ModifyMonitoredItemsRequest_EncodeableType, endpoint, context, request,
        requestType,
        [] {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                          "Modifying monitored items");
            return QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) {
            return BeginModify(*modify, endpoint, session.get(), held);
        });
}

// Ends the call whether or not an answer can be sent. It closes the revision windows first, then
// picks the status: BadInternalError without a session, BadSessionClosed for a session that is
// inactive or being removed, the fault status of a cancelled call, else the outcome of
// AnswerModify. No response is sent from here in the first three cases.
tagEnumStatusCode FoundationStack::serverEndModifyMonitoredItems(QxServerModifyMonitoredItemsTransaction* transaction) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    QxServerNodeSet changed;
    tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
    // Without a session there is nobody to answer, but the items may still exist, so their windows
    // are closed under the same two inner locks as in the normal case.
    if (session.isNull()) {
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        CloseRevisions(transaction, changed);
    } else {
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        // Whatever becomes of the response, no item stays open to revision.
        CloseRevisions(transaction, changed);
        if (!session->isActivated() || session->isScheduledForRemoval()) {
            status = QxStatus(OpcUa_BadSessionClosed);
        } else if (transaction->isCancelled()) {
            const tagEnumStatusCode cancelled = transaction->getFaultStatus();
            // The transaction's own reason is kept when it is bad: a cancel recorded as BadTimeout
            // is returned as BadTimeout. If it recorded nothing bad, BadSessionClosed stands in,
            // so a cancelled call never ends as Good.
            status = QxStatusIsBad(cancelled) ? cancelled : QxStatus(OpcUa_BadSessionClosed);
        } else {
            // Still under the session lock, which SendModifyResponse requires of its caller, so
            // the session cannot be closed between the check above and the sending.
            status = AnswerModify(transaction, session.get());
        }
    }
    // The application hears how its nodes are monitored now, whether or not the client heard back.
    ReportChanges(changed);
    logEndTiming(ServiceType_ModifyMonitoredItems, startTick, status);
    return status;
}

// ------------------------------------------------------------------ SetMonitoringMode

OpcUa_StatusCode FoundationStack::serverSetMonitoringMode(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_UInt32 aSubscriptionId, OpcUa_MonitoringMode aMonitoringMode, OpcUa_Int32 nNoOfMonitoredItemIds,
    const OpcUa_UInt32* pMonitoredItemIds, OpcUa_ResponseHeader* pResponseHeader, OpcUa_Int32* pNoOfResults,
    OpcUa_StatusCode** pResults, OpcUa_Int32* pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    // The id array may be null when the count is zero or negative. Such a call passes this test
    // and is answered with BadNothingToDo in the callback, instead of failing as a bad argument.
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pNoOfResults == nullptr || pResults == nullptr || pNoOfDiagnosticInfos == nullptr ||
        pDiagnosticInfos == nullptr || (nNoOfMonitoredItemIds > 0 && pMonitoredItemIds == nullptr))
        return OpcUa_BadInvalidArgument;
    *pNoOfResults = 0;
    *pResults = nullptr;
    *pNoOfDiagnosticInfos = 0;
    *pDiagnosticInfos = nullptr;
    // The callback receives the status reached so far and must pass a bad one on unchanged. The
    // endpoint and session are used only after that status has been found not bad.
    const OpcUa_StatusCode answer = ServiceBegin::AnswerAtOnce(
        ServiceType_SetMonitoringMode, pEndpoint, hContext, pRequestHeader, pResponseHeader,
        [&](tagEnumStatusCode status, QxServerEndpoint* serverEndpoint, QxServerSession* session) {
            if (!QxStatusIsBad(status) && nNoOfMonitoredItemIds < 1) status = QxStatus(OpcUa_BadNothingToDo);
            if (!QxStatusIsBad(status)) status = checkOperationCount(nNoOfMonitoredItemIds);
            if (QxStatusIsBad(status)) return status;

            const unsigned int mode = static_cast<unsigned int>(aMonitoringMode);
            QxServerNodeSet changed;
            {
                NaltoUtil::SyncLock endpointGuard(serverEndpoint->getEndpointLock());
                NaltoUtil::SyncLock sessionGuard(session->getLock());
                KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(aSubscriptionId);
                if (subscription.isNull()) {
                    PEER_RECORD_LOG(session, PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Error,
                                  NaltoUtil::TraceGroup::Core, cSource, "Unable to find subscription. Subscription id = " << aSubscriptionId);
                    status = QxStatus(OpcUa_BadSubscriptionIdInvalid);
                } else {
                    NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                    // One status per requested id, in request order. If the allocation fails, the
                    // null array also keeps the loop below from running, so no item changes its
                    // mode without a result to report it.
                    OpcUa_StatusCode* results = NewStatusArray(nNoOfMonitoredItemIds);
                    if (results == nullptr) {
                        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                                      "Failed to allocate memory");
                        status = QxStatus(OpcUa_BadOutOfMemory);
                    } else {
                        *pResults = results;
                        *pNoOfResults = nNoOfMonitoredItemIds;
                    }
                    for (OpcUa_Int32 i = 0; results != nullptr && i < nNoOfMonitoredItemIds; ++i) {
                        KwCmnPointer<QxServerMonitoredItem> item = LiveItem(subscription.get(), pMonitoredItemIds[i]);
                        if (item.isNull()) {
                            results[i] = OpcUa_BadMonitoredItemIdInvalid;
                            continue;
                        }
                        // The old mode has to be read before setMonitoringMode, since the
                        // comparison below needs both sides of the switch.
                        const unsigned int previous = static_cast<unsigned int>(item->getMonitoringMode_API());
                        const tagEnumStatusCode set = item->setMonitoringMode(static_cast<tagEnumMonitoringMode>(mode));
                        results[i] = static_cast<OpcUa_StatusCode>(set);
                        // A refused mode changes nothing to follow up, and an event item has no
                        // current value to fetch. Neither stops the loop: the remaining ids are
                        // still handled and each gets its own status.
                        if (QxStatusIsBad(set) || !item->isDataChangedItem()) continue;
                        // Only a switch across the disabled mode matters here. Disabled to
                        // sampling asks for a first value and reports the node, reporting to
                        // disabled just reports the node, and sampling to reporting does neither,
                        // because the item was already being sampled.
                        const bool wasEnabled = previous != QxServerMonitoredItem::cModeDisabled;
                        const bool enabled = mode != QxServerMonitoredItem::cModeDisabled;
                        if (!wasEnabled && enabled)
                            AskForFirstValue(static_cast<QxServerDataChangeMonitoredItem*>(item.get()));
                        /* Switching off changes the node's monitoring as much as
                         * switching on: the application may stop watching the source. */
                        if (wasEnabled != enabled && item->getNode() != nullptr)
                            changed.insert(KwCmnPointer<QxServerBaseNode>(item->getNode()));
                    }
                }
            }
            // Runs after the endpoint, session and lifetime locks are released, since both steps
            // can lead into application code. The pending items come first, then the report on the
            // changed nodes, which the set names once each however many of their items were
            // switched.
            if (!QxStatusIsBad(status)) {
                KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
                if (!root.isNull()) root->provideInitialValuesForPendingItems();
                ReportChanges(changed);
            }
            return status;
        });
    // The array is handed to the output as soon as it exists, so a bad answer that arises later
    // would leave it there. Freeing it and resetting pointer and count keeps a failed call from
    // returning results.
    if (OpcUa_IsBad(answer) && *pResults != nullptr) {
        OpcUa_Memory_Free(*pResults);
        *pResults = nullptr;
        *pNoOfResults = 0;
    }
    return answer;
}

// ------------------------------------------------------------------ SetTriggering

OpcUa_StatusCode FoundationStack::serverSetTriggering(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_UInt32 aSubscriptionId, OpcUa_UInt32 aTriggeringItemId, OpcUa_Int32 nNoOfLinksToAdd,
    const OpcUa_UInt32* pLinksToAdd, OpcUa_Int32 nNoOfLinksToRemove, const OpcUa_UInt32* pLinksToRemove,
    OpcUa_ResponseHeader* pResponseHeader, OpcUa_Int32* pNoOfAddResults, OpcUa_StatusCode** pAddResults,
    OpcUa_Int32* pNoOfAddDiagnosticInfos, OpcUa_DiagnosticInfo** pAddDiagnosticInfos, OpcUa_Int32* pNoOfRemoveResults,
    OpcUa_StatusCode** pRemoveResults, OpcUa_Int32* pNoOfRemoveDiagnosticInfos,
    OpcUa_DiagnosticInfo** pRemoveDiagnosticInfos) {
    // The service has two lists, and each array may be null as long as its own count is not
    // positive. A call with links to add and none to remove is therefore valid with a null removal
    // array.
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pNoOfAddResults == nullptr || pAddResults == nullptr || pNoOfAddDiagnosticInfos == nullptr ||
        pAddDiagnosticInfos == nullptr || pNoOfRemoveResults == nullptr || pRemoveResults == nullptr ||
        pNoOfRemoveDiagnosticInfos == nullptr || pRemoveDiagnosticInfos == nullptr ||
        (nNoOfLinksToAdd > 0 && pLinksToAdd == nullptr) || (nNoOfLinksToRemove > 0 && pLinksToRemove == nullptr))
        return OpcUa_BadInvalidArgument;
    *pNoOfAddResults = *pNoOfAddDiagnosticInfos = *pNoOfRemoveResults = *pNoOfRemoveDiagnosticInfos = 0;
    *pAddResults = *pRemoveResults = nullptr;
    *pAddDiagnosticInfos = *pRemoveDiagnosticInfos = nullptr;
    // A negative count from the wire names no links.
    const OpcUa_Int32 toAdd = nNoOfLinksToAdd > 0 ? nNoOfLinksToAdd : 0;
    const OpcUa_Int32 toRemove = nNoOfLinksToRemove > 0 ? nNoOfLinksToRemove : 0;
    // The arrays stay in locals until the answer is known. The outputs set to empty above remain
    // so on failure, and just one place at the end decides between freeing and handing over.
    OpcUa_StatusCode* addResults = nullptr;
    OpcUa_StatusCode* removeResults = nullptr;
    const OpcUa_StatusCode answer = ServiceBegin::AnswerAtOnce(
        ServiceType_SetTriggering, pEndpoint, hContext, pRequestHeader, pResponseHeader,
        [&](tagEnumStatusCode status, QxServerEndpoint* serverEndpoint, QxServerSession* session) {
            if (!QxStatusIsBad(status) && toAdd == 0 && toRemove == 0) status = QxStatus(OpcUa_BadNothingToDo);
            // Both lists count against the same limit. One operand is widened first because the
            // sum of two large 32-bit counts, such as 2147483647 and 1, would overflow.
            if (!QxStatusIsBad(status)) status = checkOperationCount(static_cast<long long>(toAdd) + toRemove);
            if (QxStatusIsBad(status)) return status;

            // These outlive the locked block on purpose: the references keep the items alive for
            // the callback made after the locks are released. A null trigger also serves as the
            // sign that no link was touched.
            KwCmnPointer<QxServerMonitoredItem> trigger;
            ItemList added;
            ItemList removed;
            // The links the subscription's bound refused, and the first of them.
            OpcUa_Int32 overLimit = 0;
            OpcUa_Int32 firstOverLimit = 0;
            {
                NaltoUtil::SyncLock endpointGuard(serverEndpoint->getEndpointLock());
                NaltoUtil::SyncLock sessionGuard(session->getLock());
                // Only the caller's own subscriptions: another session's items are not this client's to link.
                KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(aSubscriptionId);
                if (subscription.isNull()) {
                    PEER_RECORD_LOG(session, PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Error,
                                  NaltoUtil::TraceGroup::Core, cSource, "Unable to find subscription for id: " << aSubscriptionId);
                    status = QxStatus(OpcUa_BadSubscriptionIdInvalid);
                } else {
                    addResults = NewStatusArray(toAdd);
                    removeResults = NewStatusArray(toRemove);
                    // NewStatusArray returns null for an empty list too, so a null array means
                    // lack of memory only if its count is positive.
                    if ((toAdd > 0 && addResults == nullptr) || (toRemove > 0 && removeResults == nullptr)) {
                        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                                      "Failed to allocate memory");
                        status = QxStatus(OpcUa_BadOutOfMemory);
                    }
                }
                if (!QxStatusIsBad(status)) {
                    NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                    trigger = LiveItem(subscription.get(), aTriggeringItemId);
                    if (trigger.isNull()) {
                        PEER_RECORD_LOG(session, PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Error,
                                        NaltoUtil::TraceGroup::Core, cSource,
                                        "Unable to find triggering item, with id: " << aTriggeringItemId);
                        // An unknown triggering item fails the whole call, not single links. Both
                        // loops below test the trigger and are skipped, and the result arrays
                        // already allocated are freed at the end.
                        status = QxStatus(OpcUa_BadMonitoredItemIdInvalid);
                    }
                    // Removals first: one id in both lists ends linked.
                    for (OpcUa_Int32 i = 0; !trigger.isNull() && i < toRemove; ++i) {
                        KwCmnPointer<QxServerMonitoredItem> linked = LiveItem(subscription.get(), pLinksToRemove[i]);
                        if (linked.isNull()) {
                            removeResults[i] = OpcUa_BadMonitoredItemIdInvalid;
                            continue;
                        }
                        removeResults[i] = static_cast<OpcUa_StatusCode>(trigger->removeReportedItem(linked.get()));
                        removed.push_back(linked);
                    }
                    for (OpcUa_Int32 i = 0; !trigger.isNull() && i < toAdd; ++i) {
                        KwCmnPointer<QxServerMonitoredItem> linked = LiveItem(subscription.get(), pLinksToAdd[i]);
                        // Any item of the subscription may be linked, a data-change or an event item.
                        if (linked.isNull()) {
                            addResults[i] = OpcUa_BadMonitoredItemIdInvalid;
                            continue;
                        }
                        // A link id that is not live, or that the trigger refuses, gets its own
                        // status and the loop goes on, so one call can succeed in part.
                        addResults[i] = static_cast<OpcUa_StatusCode>(trigger->addReportedItem(linked.get()));
                        // A link not made is not the application's to hear of.
                        if (OpcUa_IsBad(addResults[i])) {
                            // The old value of the counter picks out the first refusal. If links
                            // 2, 3 and 4 of five are refused, overLimit ends at 3 and
                            // firstOverLimit at 2, and the log says 3 of 5 from index 2. Other bad
                            // codes are not counted.
                            if (addResults[i] == OpcUa_BadTooManyMonitoredItems && overLimit++ == 0)
                                firstOverLimit = i;
                            continue;
                        }
                        added.push_back(linked);
                    }
                }
            }
            // One record covers the whole call, written after the locks are released, so a client
            // that asks for many links too many does not cause a record for each. The call's
            // status is unaffected; the refusals are in the add results.
            if (overLimit > 0) {
                KwCmnPointer<QxApplication> application = QxApplication::m_instance;
                PEER_RECORD_LOG(session, PeerRecordGate::TriggeringRefused, NaltoUtil::TraceLevel::Warning,
                                NaltoUtil::TraceGroup::Core, cSource,
                              "Too many triggering links in subscription "
                                  << aSubscriptionId << ": " << overLimit << " of " << toAdd
                                  << " links of item " << aTriggeringItemId << " refused from index "
                                  << firstOverLimit << ", the subscription's MaxTriggeringLinksPerSubscription of "
                                  << (application.isNull() ? QxApplication::cDefaultMaxTriggeringLinksPerSubscription
                                                           : application->getMaxTriggeringLinksPerSubscription_API())
                                  << " is reached, or the server's MaxTriggeringLinks of "
                                  << (application.isNull() ? QxApplication::cDefaultMaxTriggeringLinks
                                                           : application->getMaxTriggeringLinks_API()));
            }
            // The callback gets plain pointers, valid because added and removed still hold
            // references while it runs. It is made without the locks, is skipped when both lists
            // are empty, and receives null with a count of zero for a list that is empty.
            if (!trigger.isNull() && (!added.empty() || !removed.empty())) {
                std::vector<QxServerMonitoredItem*> addedList;
                std::vector<QxServerMonitoredItem*> removedList;
                for (const KwCmnPointer<QxServerMonitoredItem>& item : added) addedList.push_back(item.get());
                for (const KwCmnPointer<QxServerMonitoredItem>& item : removed) removedList.push_back(item.get());
                trigger->onSetTriggering_Callback(
                    static_cast<unsigned int>(addedList.size()), addedList.empty() ? nullptr : addedList.data(),
                    static_cast<unsigned int>(removedList.size()), removedList.empty() ? nullptr : removedList.data());
            }
            return status;
        });
    // On success the arrays pass to the caller through the outputs, with counts that match their
    // lengths; an empty list gives null and zero. On failure they are still owned here and have to
    // be freed.
    if (OpcUa_IsBad(answer)) {
        if (addResults != nullptr) OpcUa_Memory_Free(addResults);
        if (removeResults != nullptr) OpcUa_Memory_Free(removeResults);
        return answer;
    }
    *pAddResults = addResults;
    *pNoOfAddResults = toAdd;
    *pRemoveResults = removeResults;
    *pNoOfRemoveResults = toRemove;
    return answer;
}
