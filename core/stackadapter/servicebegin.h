/* The begin frame that the transaction-served services of the server share:
 * the argument and request type checks, the admission of the request, the
 * fault for a refused call and the begin-phase timing line; and the taking
 * back of a call whose transaction did not start. Only the adapter's own
 * source files include it. */
#ifndef SERVICEBEGIN_H_
#define SERVICEBEGIN_H_

#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"

namespace ServiceBegin {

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

// The line a handler writes once the request is its own: level and text (none: no line).
struct Announcement {
    unsigned int level;
    const char* text;
};
const Announcement cSilent = {0, nullptr};

/* Null arguments (BadInvalidArgument) and a request of another type
 * (BadInternalError) go back to the stack unanswered. Then the line
 * announce, the admission for service, and build, which answers the
 * call through its transaction or returns the status of a fault; held is the
 * stack context while the handler still owns it. A bad status with the
 * context held is answered with a ServiceFault. The begin-phase timing line
 * closes every admitted or refused call. */
template <class Build>
OpcUa_StatusCode Run(tagEnumServiceType service, const OpcUa_EncodeableType& expected, Announcement announce,
                     OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                     OpcUa_EncodeableType* requestType, Build build) {
    if (endpoint == nullptr || context == nullptr || request == nullptr || *request == nullptr ||
        requestType == nullptr)
        return OpcUa_BadInvalidArgument;
    if (requestType->TypeId != expected.TypeId) return OpcUa_BadInternalError;
    if (announce.text != nullptr)
        NALTO_LOG_SRC(announce.level, NaltoUtil::TraceGroup::Core, "FoundationServer", announce.text);
    // Every request record begins with its header.
    const OpcUa_RequestHeader* header = static_cast<const OpcUa_RequestHeader*>(*request);
    unsigned int startTick = 0;
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    void* held = context;
    tagEnumStatusCode status = FoundationStack::prepareRequestProcessing(service, endpoint, header, startTick,
                                                                         serverEndpoint, context, session, true);
    if (!QxStatusIsBad(status)) status = build(serverEndpoint, session, held);
    if (held != nullptr && (static_cast<unsigned int>(status) & 0xC0000000u) != 0)
        status = FoundationStack::serverEndResponseWithFault(service, session.get(), endpoint, held,
                                                             header->RequestHandle, status);
    FoundationStack::logBeginTiming(service, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

}  // namespace ServiceBegin

#endif
