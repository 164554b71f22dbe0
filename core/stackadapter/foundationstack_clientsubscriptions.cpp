/* The client's subscription services: CreateSubscription (with the
 * SetPublishingMode probe that keeps a subscription the server still holds
 * after a reconnection), ModifySubscription, SetPublishingMode and
 * DeleteSubscriptions, blocking, on client subscription objects.
 *
 * No lock of the session or the subscription is held while a call waits
 * for the server: the settings are read before, the answer is written after,
 * each under the subscription's own lock (foundationstack.h). */
#include <vector>

#include "clientservicecall.h"
#include "core/client/qxclientsubscription.h"

using namespace ClientServiceCall;

namespace {

// An id array of the stack's allocator, one per subscription, freed with the holder.
struct IdArray {
    // At least one element is requested: three ids take 12 bytes, and none still takes 4. A null
    // pointer therefore means that memory ran out and never that the list was empty. The elements
    // are not initialised, so each must be written before the array is sent.
    explicit IdArray(size_t count)
        : data(static_cast<OpcUa_UInt32*>(
              OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>((count > 0 ? count : 1) * sizeof(OpcUa_UInt32))))) {}
    // The memory comes from OpcUa_Memory_Alloc and has to go back through the stack's own free
    // function, not through delete or free.
    ~IdArray() { OpcUa_Memory_Free(data); }
    // A copy would hold the same pointer, and the second destructor would free the array again.
    IdArray(const IdArray&) = delete;
    IdArray& operator=(const IdArray&) = delete;
    OpcUa_UInt32* data;
};

}  // namespace

// ---------------------------------------------------------------- CreateSubscription

tagEnumStatusCode FoundationStack::clientConnectSubscription(QxClientSession* session,
                                                             QxClientSubscription* subscription, bool reconnect,
                                                             bool* reused) {
    // The flag is written on every path below, so it has to be given. A missing session is tested
    // separately, after the flag has been set to false, and is logged.
    if (reused == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    CLIENT_SERVICE_LOG(Info, "Connecting subscription (reconnect = " << (reconnect ? 1 : 0) << ")");
    *reused = false;
    if (session == nullptr) {
        CLIENT_SERVICE_LOG(Error, "NULL session provided as parameter: " << StatusName(QxStatus(OpcUa_BadInvalidArgument)));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // The session stays referenced until this method returns, because both the probe and the
    // create call wait for the server without a lock, and others may let go of the session
    // meanwhile.
    KwCmnPointer<QxClientSession> held(session);
    tagEnumStatusCode result = Good();
    // The id from an earlier creation, where 0 stands for none. It is read before anything is
    // sent, since setCreated replaces it.
    const unsigned int knownId = subscription->getId_API();
    // The subscription must already belong to this session. This method connects it on the server
    // but does not move it from one session to another.
    if (subscription->getSession() != session) {
        CLIENT_SERVICE_LOG(Error, "Subscription seems to be added to another session.");
        result = QxStatus(OpcUa_BadInvalidArgument);
    } else if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected. Cannot connect subscription.");
        result = QxStatus(OpcUa_BadInvalidState);
    } else {
        if (subscription->isConnected_API()) CLIENT_SERVICE_LOG(Error, "Subscription is already connected.");
        bool create = true;
        // The probe needs an id the server may still know, so a first connection goes straight to
        // creation. It sends the publishing setting the subscription already has, so a surviving
        // subscription ends up in the wanted mode.
        if (reconnect && knownId != 0) {
            CLIENT_SERVICE_LOG(Info, "Try to re-use subscription Id " << knownId);
            std::vector<tagEnumStatusCode> results;
            const tagEnumStatusCode probe = clientSetPublishingMode(
                session, std::vector<QxClientSubscription*>{subscription}, subscription->getPublishingEnabled_API(),
                results);
            // Both parts are needed. clientSetPublishingMode fills results with Good before it
            // sends, so results[0] can read Good although the call failed, and only the probe's
            // status shows that. When the call worked, results[0] tells whether the server still
            // knows this id.
            if (!QxStatusIsBad(probe) && (results.empty() || !Failure(results[0]))) {
                CLIENT_SERVICE_LOG(Info, "Subscription Id " << knownId << " still usable");
                *reused = true;
                // The create step is skipped and setCreated is not called, so the object keeps its
                // id and its revised values. The result stays Good, and *reused tells the caller
                // that the server's subscription is the old one.
                create = false;
            } else {
                CLIENT_SERVICE_LOG(Info, "Subscription Id " << knownId << " no longer usable - create new subscription");
            }
        }
        if (create) {
            // The values are read once into locals, so the log shows what is sent even if another
            // thread changes the settings in the meantime.
            const double interval = subscription->getPublishingInterval_API();
            const unsigned int lifeTime = subscription->getLifeTimeCount_API();
            const unsigned int keepAlive = subscription->getMaxKeepAliveCount_API();
            char formatted[32];
            // Five significant digits, for the log only: 1000 is shown as 1000 and 123456 as
            // 1.2346e+05. The request carries the full double.
            snprintf(formatted, sizeof(formatted), "%0.5g", interval);
            CLIENT_SERVICE_LOG(Info, "Publish interval = " << formatted);
            CLIENT_SERVICE_LOG(Info, "Life time count = " << lifeTime);
            CLIENT_SERVICE_LOG(Info, "Keep alive count = " << keepAlive);
            RequestHeader header;
            result = initHeader(header.h, session, ServiceType_CreateSubscription);
            if (QxStatusIsBad(result)) {
                CLIENT_SERVICE_LOG(Error, "Failed to get the authentication token for: " << StatusName(result));
            } else {
                // The channel is taken only after the header is ready, so a failed header never
                // holds it. A null handle means that there is no channel to send on.
                HeldChannel channel(*this, session, true);
                if (channel.handle() == nullptr) {
                    result = QxStatus(OpcUa_BadInvalidState);
                } else {
                    ResponseHeader response;
                    // The server's answer lands in locals first, and the subscription is touched
                    // only after both the call and the service result are exactly Good.
                    OpcUa_UInt32 id = 0, revisedLifeTime = 0, revisedKeepAlive = 0;
                    OpcUa_Double revisedInterval = 0;
                    const tagEnumStatusCode call = QxStatus(s_clientStackApi.createSubscription(
                        channel.handle(), &header.h, interval, lifeTime, keepAlive,
                        subscription->getMaxNotificationsPerPublish_API(),
                        subscription->getPublishingEnabled_API() ? OpcUa_True : OpcUa_False,
                        subscription->getPriority_API(), &response.h, &id, &revisedInterval, &revisedLifeTime,
                        &revisedKeepAlive));
                    // The channel is given back before the session is told of the outcome, and
                    // both happen before the status is tested, so a failed call goes through them
                    // too. The other services below keep this order.
                    channel.release();
                    clientDoneServerRequest(session, call);
                    if (Failure(call))
                        CLIENT_SERVICE_LOG(Error, "OpcUa_ClientApi_CreateSubscription failed : " << StatusName(call));
                    // The test is for exactly Good, not merely for not Bad. An Uncertain status is
                    // returned as it is, and the subscription is not marked as created.
                    if (static_cast<unsigned int>(call) != OpcUa_Good) {
                        result = call;
                    } else if (response.h.ServiceResult != OpcUa_Good) {
                        result = QxStatus(response.h.ServiceResult);
                    } else {
                        // The id and the revised values go in together, so that no reader finds
                        // the new id beside the old timing. The server may have changed each
                        // requested number, and the revised ones are those that hold from now on.
                        subscription->setCreated(id, revisedInterval, revisedLifeTime, revisedKeepAlive);
                        snprintf(formatted, sizeof(formatted), "%0.5g", revisedInterval);
                        CLIENT_SERVICE_LOG(Info, "Revised Publish interval = " << formatted);
                        CLIENT_SERVICE_LOG(Info, "Revised Life time count = " << revisedLifeTime);
                        CLIENT_SERVICE_LOG(Info, "Revised Keep alive count = " << revisedKeepAlive);
                        result = Good();
                    }
                }
            }
        }
    }
    // Every path that got past the argument checks ends here, including a reuse, so each attempt
    // has one closing log line.
    CLIENT_SERVICE_LOG(Info, "Connect subscription result: " << StatusName(result));
    return result;
}

// ---------------------------------------------------------------- ModifySubscription

tagEnumStatusCode FoundationStack::clientModifySubscription(QxClientSession* session,
                                                            QxClientSubscription* subscription) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The missing channel is tested first and returned without a log line. The two state tests
    // that follow are logged.
    if (session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
    if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected. Unable to modify subscription.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Only a subscription created on the server has an id to modify. One that is not connected
    // needs clientConnectSubscription, which sends the same settings.
    if (!subscription->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Subscription is not connected. Unable to modify subscription.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_ModifySubscription);
    if (QxStatusIsBad(status)) return status;
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ResponseHeader response;
    OpcUa_Double revisedInterval = 0;
    OpcUa_UInt32 revisedLifeTime = 0, revisedKeepAlive = 0;
    // The new settings are read from the subscription object, so a caller stores them there before
    // calling. The publishing mode is not part of this request and is changed through
    // clientSetPublishingMode.
    status = QxStatus(s_clientStackApi.modifySubscription(
        channel.handle(), &header.h, subscription->getId_API(), subscription->getPublishingInterval_API(),
        subscription->getLifeTimeCount_API(), subscription->getMaxKeepAliveCount_API(),
        subscription->getMaxNotificationsPerPublish_API(), subscription->getPriority_API(), &response.h,
        &revisedInterval, &revisedLifeTime, &revisedKeepAlive));
    channel.release();
    clientDoneServerRequest(session, status);
    if (static_cast<unsigned int>(status) != OpcUa_Good) return status;
    status = QxStatus(response.h.ServiceResult);
    // Only the revised values are stored, as the id stays the same. After any other result the
    // object keeps its earlier revised values, although its requested settings may already be the
    // new ones.
    if (static_cast<unsigned int>(status) == OpcUa_Good)
        subscription->setRevisedCounts(revisedInterval, revisedLifeTime, revisedKeepAlive);
    return status;
}

// ---------------------------------------------------------------- SetPublishingMode

tagEnumStatusCode FoundationStack::clientSetPublishingMode(QxClientSession* session,
                                                           const std::vector<QxClientSubscription*>& subscriptions,
                                                           bool publishingEnabled,
                                                           std::vector<tagEnumStatusCode>& results) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    results.clear();
    if (session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
    if (!session->isConnected_API()) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected. Unable to set publishing mode.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // One null entry refuses the whole list before anything is allocated or sent, so the loop over
    // the ids below can use each pointer without a test.
    for (QxClientSubscription* subscription : subscriptions)
        if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The stack takes the number as a signed 32-bit value, so 2147483647 is the largest list that
    // survives the cast below.
    if (subscriptions.size() > static_cast<size_t>(INT32_MAX)) return QxStatus(OpcUa_BadInvalidArgument);
    IdArray ids(subscriptions.size());
    // The list has its full length and holds Good from here on, before the server has said
    // anything. After a failed call these entries mean nothing, so a caller must look at the
    // returned status first.
    results.assign(subscriptions.size(), Good());
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_SetPublishingMode);
    if (QxStatusIsBad(status)) return status;
    if (ids.data == nullptr) {
        CLIENT_SERVICE_LOG(Error, "Unable to alloc subscription IDs array. Unable to set publishing mode.");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    for (size_t i = 0; i < subscriptions.size(); ++i) {
        // The ids keep the order of the list, which is what ties code i of the answer to
        // subscription i.
        ids.data[i] = subscriptions[i]->getId_API();
        CLIENT_SERVICE_LOG(Debug, (publishingEnabled ? "SetPublishingMode ON, id = " : "SetPublishingMode OFF, id = ")
                                      << ids.data[i]);
    }
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ResponseHeader response;
    Received<OpcUa_StatusCode> codes(NoClear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    status = QxStatus(s_clientStackApi.setPublishingMode(
        channel.handle(), &header.h, publishingEnabled ? OpcUa_True : OpcUa_False,
        static_cast<OpcUa_Int32>(subscriptions.size()), ids.data, &response.h, &codes.count, &codes.data, &infos.count,
        &infos.data));
    channel.release();
    clientDoneServerRequest(session, status);
    // Two levels are tested for exactly Good: the call itself and then the server's service
    // result. The codes per subscription are read only when both have passed.
    if (static_cast<unsigned int>(status) != OpcUa_Good) return status;
    if (response.h.ServiceResult != OpcUa_Good) return QxStatus(response.h.ServiceResult);
    // A wrong number of codes makes the whole answer unusable, because nothing tells which
    // subscription a code belongs to. Three ids answered by two codes are refused, and results
    // keeps its initial entries.
    if (codes.count != static_cast<OpcUa_Int32>(subscriptions.size())) {
        CLIENT_SERVICE_LOG(Error, "Invalid number of results. Actual = " << codes.count << ", expected = "
                                                                         << subscriptions.size());
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // With an empty list a null array is a valid answer, so null is refused only when codes were
    // announced.
    if (codes.data == nullptr && codes.count > 0) {
        CLIENT_SERVICE_LOG(Error, "NULL pointer for the results array.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // A Bad code for one subscription does not fail the call. The method still returns Good, and
    // the caller has to go through results, as the reconnection probe does with its single entry.
    for (size_t i = 0; i < subscriptions.size(); ++i) results[i] = QxStatus(codes.data[i]);
    return Good();
}

// ---------------------------------------------------------------- DeleteSubscriptions

tagEnumStatusCode FoundationStack::clientDeleteSubscription(QxClientSession* session, int count,
                                                            const unsigned int* subscriptionIds,
                                                            OpcUa_ResponseHeader& responseHeader, int& resultCount,
                                                            OpcUa_StatusCode*& results, int& diagnosticInfoCount,
                                                            OpcUa_DiagnosticInfo*& diagnosticInfos) {
    if (session == nullptr || count < 0 || (count > 0 && subscriptionIds == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    // The outputs are reset before the first step that can fail on the session's side, so a caller
    // that wraps them in holders finds nothing to free after an early return.
    resultCount = 0;
    results = nullptr;
    diagnosticInfoCount = 0;
    diagnosticInfos = nullptr;
    // The session's state is not asked: this runs while the session disconnects.
    RequestHeader header;
    tagEnumStatusCode status = initHeader(header.h, session, ServiceType_DeleteSubscriptions);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to set authentication token in the request header: " << StatusName(status));
        return status;
    }
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    OpcUa_Int32 stackResultCount = 0, stackInfoCount = 0;
    // The two arrays are allocated by the stack and pass to the caller, who has to release them.
    // clientDisconnectSubscriptions does so by passing in the members of its Received holders.
    status = QxStatus(s_clientStackApi.deleteSubscriptions(channel.handle(), &header.h, count, subscriptionIds,
                                                           &responseHeader, &stackResultCount, &results,
                                                           &stackInfoCount, &diagnosticInfos));
    // The counts are copied whatever the status is, so they agree with the array pointers that the
    // stack wrote directly into the caller's variables.
    resultCount = stackResultCount;
    diagnosticInfoCount = stackInfoCount;
    channel.release();
    clientDoneServerRequest(session, status);
    // This is the status of the call alone. The server's service result remains in responseHeader,
    // and the caller must test it as well.
    return status;
}

// Deletes the subscriptions on the server through clientDeleteSubscription and checks the answer.
// It only reads the ids of the subscription objects and changes nothing in them, so noting that
// they are gone is left to the caller.
tagEnumStatusCode FoundationStack::clientDisconnectSubscriptions(QxClientSession* session, unsigned long count,
                                                                 QxClientSubscription** subscriptions,
                                                                 std::vector<tagEnumStatusCode>& results) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Nothing to delete is a success, even with a null array or a disconnected session, and the
    // server is not contacted.
    if (count == 0) {
        results.clear();
        return Good();
    }
    if (subscriptions == nullptr || count > static_cast<unsigned long>(INT32_MAX))
        return QxStatus(OpcUa_BadInvalidArgument);
    results.clear();
    // Only the fully disconnected state is refused. A session that is still on its way down gets
    // through, which is needed because deleting subscriptions is part of disconnecting.
    if (session->getActualState() == QxClientSession::SessionStateDisconnected) {
        CLIENT_SERVICE_LOG(Error, "Session is not connected. Cannot disconnect subscriptions.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    IdArray ids(count);
    if (ids.data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned long i = 0; i < count; ++i) {
        // A null entry ends the method before anything is sent, even if earlier ids were already
        // copied. The holder frees the array.
        if (subscriptions[i] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        ids.data[i] = subscriptions[i]->getId_API();
    }
    ResponseHeader response;
    Received<OpcUa_StatusCode> codes(NoClear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // The members of the holders are passed by reference, so whatever the stack allocates is
    // released on each return below, also when the answer is refused.
    tagEnumStatusCode status = clientDeleteSubscription(session, static_cast<int>(count), ids.data, response.h,
                                                        codes.count, codes.data, infos.count, infos.data);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to delete subscriptions. Service result: " << StatusName(status));
        return status;
    }
    status = QxStatus(response.h.ServiceResult);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, "Failed to delete subscriptions. Service result: " << StatusName(status));
        return status;
    }
    // Diagnostic infos are optional, but if there are some there must be one per code. With three
    // codes, 0 or 3 infos are accepted and 2 are refused.
    if (infos.count != 0 && infos.count != codes.count) {
        CLIENT_SERVICE_LOG(Error, "Number of results, does not match the number of diagnostic infos. Number of results = "
                                      << codes.count << " Number of diagnostic infos = " << infos.count);
        return QxStatus(OpcUa_Bad);
    }
    // Each subscription needs its own code. Since count is above 0 here, a null array is wrong in
    // any case.
    if (codes.count != static_cast<OpcUa_Int32>(count) || codes.data == nullptr) {
        CLIENT_SERVICE_LOG(Error, "Invalid number of results for DeleteSubscriptions. Actual = "
                                      << codes.count << ", expected = " << count);
        return QxStatus(OpcUa_Bad);
    }
    // This is the only place that adds to results, so after any failure past the clearing above
    // the list is empty. A full list holds one code per subscription, in the order given, and some
    // may be Bad although the returned status is not.
    for (unsigned long i = 0; i < count; ++i) results.push_back(QxStatus(codes.data[i]));
    return status;
}
