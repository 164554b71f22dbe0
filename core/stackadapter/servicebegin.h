/* The begin frame of the services that become transactions (Read, Write,
 * Browse, BrowseNext, TranslateBrowsePathsToNodeIds, ModifyMonitoredItems):
 * argument checks, the request's own check before admission, admission, the
 * fault of a call that did not start, and the begin timing line; and the
 * frame of the services answered before their handler returns. Internal to
 * the adapter. */
#ifndef CORE_STACKADAPTER_SERVICEBEGIN_H_
#define CORE_STACKADAPTER_SERVICEBEGIN_H_

#include <string>

#include "core/application/qxapplication.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_thread.h"
#include "opcua_endpoint.h"
#include "qx_enumerations.h"

namespace ServiceBegin {

/* The bound on what one call may hold of its items' results for its answer
 * (QxApplication's set...Bytes_API settings: MaxReadValueBytes,
 * MaxBrowseResultBytes, MaxHistoryReadResultBytes, MaxCallResultBytes), or
 * its default while no application exists; set on the call's transaction
 * before it starts. */
inline unsigned long long HeldBytesBound(unsigned long long (QxApplication::*setting)(), unsigned long long fallback) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? fallback : (application.get()->*setting)();
}

inline std::string TextOf(const OpcUa_String* text) {
    std::string out;
    UaHelper::OpcUa_StringToTString(out, text);
    return out;
}

// The diagnostics nodes brought up to date before a call that names one of them is handled.
inline void RefreshDiagnostics() {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    if (!diagnostics.isNull()) diagnostics->updateNodes();
}

inline bool IsBadOrUncertain(tagEnumStatusCode status) {
    return (static_cast<unsigned int>(status) & 0xC0000000u) != 0;
}

/* An item that passed its checks, whose IndexRange text did not parse: the
 * parse status (BadIndexRangeInvalid) becomes the item's, with a record naming
 * the check. Such a range selects nothing, so no request handling may take it
 * for the whole value; it is refused here for every interface. Otherwise the
 * status stays. */
inline tagEnumStatusCode CheckRange(tagEnumStatusCode status, const NumericRangeStruct& range,
                                    const NodeIdStruct& nodeId, unsigned int attributeId) {
    const tagEnumStatusCode parsed = range.getParseStatus();
    if (QxStatusIsBad(status) || !QxStatusIsBad(parsed)) return status;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, "FoundationServer",
                  "Index range does not parse: " << nodeId.toString() << ":" << attributeId
                                                 << ". Err: " << QxGetEnumStatusCodeString(parsed));
    return parsed;
}

/* The end of a begin handler whose transaction did not start: the context is
 * taken back and the requests let go; a context nobody answered yet gets the
 * fault (held stays set for it). An uncertain start would otherwise leave the
 * client waiting until it gives up, so it is answered as an internal error.
 * A call the transaction answered before its start failed is left as it is:
 * the handler's result is then Good. */
template <class Transaction>
tagEnumStatusCode TakeBack(Transaction& transaction, void*& held, tagEnumStatusCode status) {
    if (transaction.isNull()) return status;
    held = transaction->detachStackContext();
    transaction->clear();
    // The transaction answered the call already: there is nothing left to refuse.
    if (held == nullptr) return QxStatus(OpcUa_Good);
    if ((static_cast<unsigned int>(status) & 0x80000000u) == 0) status = QxStatus(OpcUa_BadInternalError);
    return status;
}

/* After a transaction's start returned Good: lists its call among the
 * session's open requests (for a Cancel or a close to find) unless it has
 * ended already. Most calls are answered within start (the application
 * completes them in its callback, on this thread), and such a call never
 * takes the list's lock. One still open is listed here; if the application
 * completes it on another thread meanwhile, it is listed answered, as a
 * call answered while listed is: the walks skip a call whose stack context
 * is gone. Until it is listed a Cancel handled on another thread does not
 * find it (one handled after the response is sent does not either), and a
 * close does not abort it: its end finds the session no longer activated
 * and hands the call back to the stack, as for a call begun after the
 * close. The caller holds its reference to the transaction throughout. */
template <class Transaction>
void ListIfOpen(QxServerSession* session, Transaction& transaction) {
    if (session != nullptr && !transaction.isNull() && !transaction->isCompleted())
        session->onStartAsyncRequestProcessing(transaction.get());
}

/* A call answered on the stack's thread before its handler returns counts
 * as in service for its session for as long as the handler runs (an
 * application callback may take a while); its end stamps the session's
 * activity. */
class InService {
public:
    explicit InService(QxServerSession* session) : m_session(session) {
        if (m_session != nullptr) m_session->beginService();
    }
    ~InService() {
        if (m_session != nullptr) m_session->endService();
    }
    InService(const InService&) = delete;
    InService& operator=(const InService&) = delete;

private:
    QxServerSession* m_session;
};

/* early answers the request's own check that comes before admission (an
 * empty item list): a bad status is sent as a fault without admission. build
 * runs for an admitted request with its session and the held context, which
 * it sets to null once a transaction holds it. Translating browse paths is
 * too frequent a call to time. */
template <class Early, class Build>
OpcUa_StatusCode Begin(tagEnumServiceType service, const OpcUa_EncodeableType& expected, OpcUa_Endpoint* endpoint,
                       OpcUa_Handle context, OpcUa_Void** request, OpcUa_EncodeableType* requestType, Early early,
                       Build build) {
    if (endpoint == nullptr || context == nullptr || request == nullptr || *request == nullptr ||
        requestType == nullptr)
        return OpcUa_BadInvalidArgument;
    if (requestType->TypeId != expected.TypeId) return OpcUa_BadInternalError;
    // Every request record begins with its header.
    const OpcUa_RequestHeader* header = static_cast<const OpcUa_RequestHeader*>(*request);
    /* One reading for the admission's stamp, the begin line's start and the
     * start of a TimeoutHint of the transaction build makes (requestTick64). */
    const uint64_t admittedTick = NaltoUtil::Timer::currentTickCount64();
    const unsigned int startTick = static_cast<unsigned int>(admittedTick);
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    void* held = context;
    tagEnumStatusCode status = early();
    if (!QxStatusIsBad(status))
        status = FoundationStack::admitRequest(service, endpoint, header, startTick, serverEndpoint, context, session,
                                               true);
    if (!QxStatusIsBad(status)) {
        FoundationStack::RequestSessionScope requestOf(session.get(), admittedTick);
        status = build(session, held);
    }
    if (held != nullptr && IsBadOrUncertain(status))
        status = FoundationStack::serverEndResponseWithFault(service, session.get(), endpoint, held,
                                                             header->RequestHandle, status);
    if (service != ServiceType_TranslateBrowsePathsToNodeIds)
        FoundationStack::logBeginTiming(service, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

/* The frame of a service answered before its handler returns: admission,
 * the work (handed the admission's status, which it answers when it does
 * nothing), the response header and the begin timing line. */
template <class Work>
OpcUa_StatusCode AnswerAtOnce(tagEnumServiceType service, OpcUa_Endpoint* endpointHandle, OpcUa_Handle context,
                              const OpcUa_RequestHeader* requestHeader, OpcUa_ResponseHeader* responseHeader,
                              Work work) {
    unsigned int startTick = 0;
    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode status = FoundationStack::prepareRequestProcessing(
        service, endpointHandle, requestHeader, startTick, endpoint, context, session, true);
    InService serving(session.get());
    {
        FoundationStack::RequestSessionScope requestOf(session.get());
        status = work(status, endpoint.get(), session.get());
    }
    status = FoundationStack::serverServiceDone(service, session.get(), status, requestHeader, responseHeader,
                                                startTick);
    FoundationStack::logBeginTiming(service, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

}  // namespace ServiceBegin

#endif
