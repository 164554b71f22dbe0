/* The frame every server service handler shares: the admission of a request
 * (endpoint, session, service group, secure channel, activation), the
 * response header of the synchronous services, the sending of a response
 * and the timing lines of the begin and end phases. */
#include <new>
#include <string>

#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversession.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_endpoint.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"

namespace {

// The unnamed namespace gives this constant internal linkage, so it can stand beside the constant
// of the same name in the monitored items file. Both hold the same text, and the log lines of both
// files carry one source name.
const char* const cSource = "FoundationServer";

// Streaming a null char pointer is undefined, so names that come from look-ups pass through here
// before they reach a log line.
const char* NameOr(const char* name) { return name != nullptr ? name : " -- null char* string -- "; }

// The address of the peer a request came from (PeerRecordGates::addressOf); empty when not known.
std::string PeerAddressOfRequest(void* endpoint, void* requestContext) {
    // Both are needed to ask the stack; without either, the address counts as not known.
    if (endpoint == nullptr || requestContext == nullptr) return std::string();
    OpcUa_String peer;
    // Initialized before the call, so that the OpcUa_String_Clear below is valid also when the
    // stack filled in nothing.
    OpcUa_String_Initialize(&peer);
    std::string text;
    if (OpcUa_IsGood(OpcUa_Endpoint_GetPeerInfo(static_cast<OpcUa_Endpoint*>(endpoint),
                                                static_cast<OpcUa_Handle>(requestContext), &peer))) {
        const char* raw = OpcUa_String_GetRawString(&peer);
        // A std::string must not be assigned from a null pointer. The assignment copies the
        // characters, so text stays valid after the peer string is cleared.
        if (raw != nullptr) text = raw;
    }
    OpcUa_String_Clear(&peer);
    return NaltoUtil::PeerRecordGates::addressOf(text);
}

}  // namespace

// Hands a failed request to the diagnostics, with the session's id when there is a session and by
// service and status alone when there is none. serverServiceDoneAsCommitted calls it for every
// status it writes to a header, so the filter for bad results sits here and not with the caller.
void FoundationStack::countFailedRequest(QxServerSession* session, tagEnumServiceType service,
                                         tagEnumStatusCode status) {
    // Only bad results count; an uncertain one went out as a normal response.
    if ((static_cast<unsigned int>(status) & 0x80000000u) == 0) return;
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    // Without a diagnostics object nothing is counted, and the request itself is not affected.
    if (diagnostics.isNull()) return;
    if (session != nullptr)
        diagnostics->onRequestFailed(session->getSessionId(), service, status);
    else
        diagnostics->onRequestFailed(service, status);
}

namespace {
// Looks up the server's own endpoint object for a stack endpoint handle. A missing application and
// an endpoint that the application does not list as open end the same way: serverEndpoint is null
// and the result is BadConnectionRejected.
tagEnumStatusCode OpenEndpointOf(void* endpoint, KwCmnPointer<QxServerEndpoint>& serverEndpoint) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    serverEndpoint = application.isNull() ? nullptr : application->getOpenEndpoint(endpoint).get();
    if (serverEndpoint.isNull()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, "Failed to get endpoint");
        return QxStatus(OpcUa_BadConnectionRejected);
    }
    return QxStatus(OpcUa_Good);
}
}  // namespace

// The form for requests that need no session: it checks the endpoint alone. startTick is set
// before anything can fail, so the caller can log the time of a refused request too.
tagEnumStatusCode FoundationStack::prepareRequestProcessing(void* endpoint, unsigned int& startTick,
                                                            KwCmnPointer<QxServerEndpoint>& serverEndpoint) {
    startTick = NaltoUtil::Timer::currentTickCount();
    return OpenEndpointOf(endpoint, serverEndpoint);
}

// The form for requests within a session: it reads the clock and leaves every check to
// admitRequest, which takes the tick as an input.
tagEnumStatusCode FoundationStack::prepareRequestProcessing(tagEnumServiceType service, void* endpoint,
                                                            const OpcUa_RequestHeader* header,
                                                            unsigned int& startTick,
                                                            KwCmnPointer<QxServerEndpoint>& serverEndpoint,
                                                            void* requestContext,
                                                            KwCmnPointer<QxServerSession>& session,
                                                            bool mustBeActivated) {
    startTick = NaltoUtil::Timer::currentTickCount();
    return admitRequest(service, endpoint, header, startTick, serverEndpoint, requestContext, session,
                        mustBeActivated);
}

// Runs the checks in a fixed order: endpoint, header, session look-up, service group, secure
// channel, session validity, open requests, activation. The first failure decides the status.
// session may be set although the result is bad, for instance for a session scheduled for removal,
// so callers must go by the status and not by the pointer.
tagEnumStatusCode FoundationStack::admitRequest(tagEnumServiceType service, void* endpoint,
                                                const OpcUa_RequestHeader* header, unsigned int startTick,
                                                KwCmnPointer<QxServerEndpoint>& serverEndpoint, void* requestContext,
                                                KwCmnPointer<QxServerSession>& session, bool mustBeActivated) {
    // Cleared first, so that the early returns below do not leave the caller with a session from
    // before.
    session = nullptr;
    tagEnumStatusCode status = OpenEndpointOf(endpoint, serverEndpoint);
    if (QxStatusIsBad(status)) return status;
    if (header == nullptr) return QxStatus(OpcUa_BadInvalidArgument);

    /* The request's channel keeps where its last request's session stood
     * in the registry: a client's requests find their session there at
     * once, whatever the number of sessions (a hint only, checked by the
     * look-up; see QxServerEndpoint::getSession). */
    OpcUa_UInt32* hint = requestContext == nullptr ? nullptr
                                                   : OpcUa_Endpoint_GetChannelRequestHint(
                                                         static_cast<OpcUa_Endpoint*>(endpoint),
                                                         static_cast<OpcUa_Handle>(requestContext));
    session = serverEndpoint->getSession(header->AuthenticationToken, hint).get();
    // A session scheduled for removal is still found but counts as invalid. Both this flag and the
    // pointer are used below: the pointer for counting activity, the flag for admission.
    bool sessionValid = !session.isNull() && !session->isScheduledForRemoval();
    /* A client names what token it likes: its records are counted with the
     * others of its address. */
    if (!sessionValid && NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core)) {
        // The address is fetched only when the record could be logged at all, which spares the
        // stack call otherwise. It serves both as the key that the gate counts by and as the text
        // of the record.
        const std::string address = PeerAddressOfRequest(endpoint, requestContext);
        NALTO_PEER_RECORD_LOG_AT(NaltoUtil::PeerRecordGates::admit(address, PeerRecordGate::InvalidSession),
                                 "from " + address, PeerRecordGate::InvalidSession, NaltoUtil::TraceLevel::Error,
                                 NaltoUtil::TraceGroup::Core, cSource, __LINE__, "Failed to get session");
    }
    if (!session.isNull()) {
        // Counted also for a session on its way out: the client did reach it.
        session->updateLastActivity(startTick);
        // updateLastActivity has to run before this, because the tick handed to the diagnostics is
        // read back from the session.
        KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
        if (!diagnostics.isNull())
            diagnostics->countRequest(*session, service, session->getLastActivityTick());
    }

    // A switched-off group answers the same whether the token is valid or not.
    const tagEnumServiceGroup group = QxApplication::getServiceGroup(service);
    // A group of 0 means that the service belongs to no group that can be switched off. This test
    // comes before the one on sessionValid; with the two swapped, the answer for a switched-off
    // service would depend on the token.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (static_cast<unsigned int>(group) != 0 && !application.isNull() &&
        !application->isServiceGroupEnabled_API(group))
        return QxStatus(OpcUa_BadServiceUnsupported);

    if (sessionValid && requestContext != nullptr) {
        // The token alone is not enough: the request must also have come over the secure channel
        // that the session is tied to. The check stands before the activation test further down,
        // so a request over a different channel is refused without closing the session.
        OpcUa_UInt32 channelId = 0;
        const OpcUa_StatusCode found = OpcUa_Endpoint_GetMessageSecureChannelId(
            static_cast<OpcUa_Endpoint*>(endpoint), static_cast<OpcUa_Handle>(requestContext), &channelId);
        // A channel that cannot be named cannot be shown to be the session's.
        if (OpcUa_IsBad(found) || channelId != session->getSecureChannelId()) {
            PEER_RECORD_LOG(session.get(), PeerRecordGate::InvalidSession, NaltoUtil::TraceLevel::Error,
                            NaltoUtil::TraceGroup::Core, cSource, "Invalid secure channel");
            return QxStatus(OpcUa_BadSecureChannelIdInvalid);
        }
    }
    // Reported only now, although known since the look-up, so that the service group answer takes
    // precedence.
    if (!sessionValid) return QxStatus(OpcUa_BadSessionIdInvalid);

    /* Requests answered later (an application that completes them later, a
     * ConditionRefresh on the worker) each hold their decoded request and
     * transaction: a client that pipelines them is bounded per session.
     * Publish has its own queue; Cancel and CloseSession free what is held. */
    if (service != ServiceType_Publish && service != ServiceType_Cancel && service != ServiceType_CloseSession &&
        !application.isNull()) {
        // A limit of 0 switches the check off. With a limit of 10, a session with 9 open calls is
        // admitted and one with 10 is refused.
        const unsigned int maxOpen = application->getMaxOpenRequestsPerSession_API();
        if (maxOpen != 0 && session->getOpenCallCount() >= maxOpen) {
            // Only the log line depends on firstOpenRequestsRefusal; the refusal itself is
            // returned each time.
            if (session->firstOpenRequestsRefusal())
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                              "Request refused: the session " << session->getSessionNumberUnlocked() << " has "
                                                              << session->getOpenCallCount()
                                                              << " requests open, at most MaxOpenRequestsPerSession ("
                                                              << maxOpen << "); further refusals are not logged");
            return QxStatus(OpcUa_BadResourceUnavailable);
        }
    }

    // The one check with a lasting effect: a session used before its activation is closed, not
    // just refused. Callers pass mustBeActivated as false for a service that has to work on a
    // session not yet activated.
    if (mustBeActivated && !session->isActivated()) {
        PEER_RECORD_LOG(session.get(), PeerRecordGate::InvalidSession, NaltoUtil::TraceLevel::Error,
                        NaltoUtil::TraceGroup::Core, cSource, "Session has not been activated");
        /* Unless a deletion is under way already (a timeout, an eviction) or
         * another channel activated the session meanwhile: one session is
         * deleted, and counted aborted, once. */
        if (session->closeInternally(true)) {
            KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
            if (!diagnostics.isNull()) diagnostics->onSessionAborted(session->getSessionId());
        }
        return QxStatus(OpcUa_BadSessionNotActivated);
    }
    return QxStatus(OpcUa_Good);
}

namespace {
/* The session of the request the thread is handling and the tick it was
 * admitted at (RequestSessionScope); nested scopes restore the outer one.
 * One record, so that a scope finds this thread's copy once. */
thread_local FoundationStack::RequestSessionScope::State t_request = {nullptr, 0, false};
}  // namespace

// Used when no admission tick is at hand. The tick field keeps its old value, which does no harm
// because requestTick64 ignores it while ticked is false.
FoundationStack::RequestSessionScope::RequestSessionScope(QxServerSession* session) {
    RequestSessionScope::State& current = t_request;
    // The outer record is saved before it is overwritten; the destructor puts it back.
    m_outer = current;
    current.session = session;
    current.ticked = false;
}

// Records the admission tick as well, so that requestTick64 gives the same time throughout the
// request without reading the clock again.
FoundationStack::RequestSessionScope::RequestSessionScope(QxServerSession* session, uint64_t admittedTick) {
    RequestSessionScope::State& current = t_request;
    m_outer = current;
    current = {session, admittedTick, true};
}

// Writes to the record of the thread it runs on. A scope must therefore end on the thread that
// opened it, and nested scopes must end in reverse order, or a wrong session is restored.
FoundationStack::RequestSessionScope::~RequestSessionScope() { t_request = m_outer; }

// Null when the thread is inside no scope, or when the scope was opened with a null session.
QxServerSession* FoundationStack::requestSession() { return t_request.session; }

// Without a recorded tick each call reads the clock anew, so two calls may then give different
// times.
uint64_t FoundationStack::requestTick64() {
    const RequestSessionScope::State& current = t_request;
    return current.ticked ? current.tick : NaltoUtil::Timer::currentTickCount64();
}

// For callers that need only the verdict; the references limit that the other form reads along the
// way is thrown away.
tagEnumStatusCode FoundationStack::checkOperationCount(long long count) {
    unsigned int maxReferencesToReturn = 0;
    return checkOperationCount(count, maxReferencesToReturn);
}

// Reads two settings from one hold of the application pointer. maxReferencesToReturn is filled in
// before the count is judged, so it is set also when the request is refused; it is 0 when there is
// no application.
tagEnumStatusCode FoundationStack::checkOperationCount(long long count, unsigned int& maxReferencesToReturn) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    maxReferencesToReturn = application.isNull() ? 0 : application->getMaxReferencesToReturn_API();
    // Without an application the default limit still applies. A configured limit of 0 means no
    // limit.
    const unsigned int limit = application.isNull() ? QxApplication::cDefaultMaxOperationsPerRequest
                                                    : application->getMaxOperationsPerRequest_API();
    // The limit is widened to long long so that the comparison is signed and loses no values. With
    // a limit of 1000, a count of 1000 passes and 1001 is refused.
    if (limit != 0 && count > static_cast<long long>(limit)) {
        // The record is tied to the session of the current RequestSessionScope, since this method
        // is given no session of its own.
        PEER_RECORD_LOG(t_request.session, PeerRecordGate::TooManyOperations, NaltoUtil::TraceLevel::Warning,
                        NaltoUtil::TraceGroup::Core, cSource,
                        "Too many operations in one request: " << count << " > " << limit);
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    return QxStatus(OpcUa_Good);
}

// Completes a synchronous service whose result may still be turned into a timeout, then leaves the
// header to serverServiceDoneAsCommitted.
tagEnumStatusCode FoundationStack::serverServiceDone(tagEnumServiceType service, QxServerSession* session,
                                                     tagEnumStatusCode status,
                                                     const OpcUa_RequestHeader* requestHeader,
                                                     OpcUa_ResponseHeader* responseHeader, unsigned int startTick) {
    // Checked here as well as in the method called below, because isPastTimeoutHint dereferences
    // the request header first.
    if (requestHeader == nullptr || responseHeader == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The mask covers both severity bits, so only a Good result can become BadTimeout. An
    // Uncertain (0x40000000) or Bad (0x80000000) status keeps its own code, however late it is.
    if ((static_cast<unsigned int>(status) & 0xC0000000u) == 0 && isPastTimeoutHint(*requestHeader, startTick))
        status = QxStatus(OpcUa_BadTimeout);
    return serverServiceDoneAsCommitted(service, session, status, requestHeader, responseHeader);
}

// A hint of 0 means that the client set no limit. The unsigned subtraction stays right when the
// tick counter wraps: from 0xFFFFFFF0 to 0x00000010 is 0x20, or 32 ticks. Time equal to the hint
// is not yet past it.
bool FoundationStack::isPastTimeoutHint(const OpcUa_RequestHeader& requestHeader, unsigned int startTick) {
    return requestHeader.TimeoutHint != 0 &&
           static_cast<uint32_t>(NaltoUtil::Timer::currentTickCount() - startTick) > requestHeader.TimeoutHint;
}

// Writes the status as given, without a look at the timeout hint. It suits a service whose effect
// stands and must not be reported as timed out.
tagEnumStatusCode FoundationStack::serverServiceDoneAsCommitted(tagEnumServiceType service, QxServerSession* session,
                                                                tagEnumStatusCode status,
                                                                const OpcUa_RequestHeader* requestHeader,
                                                                OpcUa_ResponseHeader* responseHeader) {
    if (requestHeader == nullptr || responseHeader == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    responseHeader->ServiceResult = static_cast<OpcUa_StatusCode>(status);
    responseHeader->Timestamp = OpcUa_DateTime_UtcNow();
    // The handle is echoed from the request, which lets the client match the response to its call.
    responseHeader->RequestHandle = requestHeader->RequestHandle;
    // Runs with the final status, so a Good result that serverServiceDone turned into BadTimeout
    // counts as a failure.
    countFailedRequest(session, service, status);
    return status;
}

// The context handle goes to the stack by value, so the caller's handle is unchanged here. It is
// serverEndSendResponse that uses it up.
tagEnumStatusCode FoundationStack::serverBeginSendResponse(void* endpoint, void*& requestContext, void** response,
                                                           OpcUa_EncodeableType** responseType) {
    return QxStatus(OpcUa_Endpoint_BeginSendResponse(static_cast<OpcUa_Endpoint*>(endpoint),
                                                     static_cast<OpcUa_Handle>(requestContext), response,
                                                     responseType));
}

// Ends the send begun with serverBeginSendResponse. The result is that of the send itself; the
// outcome of a cancel after a failure is not reported.
tagEnumStatusCode FoundationStack::serverEndSendResponse(void* endpoint, void*& requestContext, void* response,
                                                         OpcUa_EncodeableType* responseType) {
    // A local copy, because the stack takes the address of the handle and may change it. It is
    // written back at the end on success and failure alike, so the caller does not go on with an
    // outdated handle.
    OpcUa_Handle context = static_cast<OpcUa_Handle>(requestContext);
    OpcUa_Endpoint* stackEndpoint = static_cast<OpcUa_Endpoint*>(endpoint);
    const OpcUa_StatusCode status =
        OpcUa_Endpoint_EndSendResponse(stackEndpoint, &context, OpcUa_Good, response, responseType);
    // A response that did not go out leaves no context behind (the cancel answers BadInvalidArgument when gone).
    if (!OpcUa_IsGood(status) && context != nullptr)
        OpcUa_Endpoint_CancelSendResponse(stackEndpoint, OpcUa_Good, nullptr, &context);
    requestContext = context;
    return QxStatus(status);
}

// The pointer is passed on by address, so a change that the stack makes to it reaches the caller.
void FoundationStack::serverDeleteResponse(void* endpoint, OpcUa_EncodeableType* responseType, void*& response) {
    OpcUa_Endpoint_DeleteResponse(static_cast<OpcUa_Endpoint*>(endpoint), responseType, &response);
}

// For callers with no limit from the client's side: the 0 passed on means none.
tagEnumStatusCode FoundationStack::checkResponseSize(QxServerSession* session, void* endpoint, void* response,
                                                     OpcUa_EncodeableType* responseType) {
    return checkResponseSize(session, endpoint, response, responseType, 0);
}

// Measures the encoded response against the smaller of two limits, where 0 means no limit. A
// session limit of 5000 with a peer limit of 1000 gives 1000; a session limit of 0 with a peer
// limit of 1000 gives 1000 too.
tagEnumStatusCode FoundationStack::checkResponseSize(QxServerSession* session, void* endpoint, void* response,
                                                     OpcUa_EncodeableType* responseType, unsigned int peerLimit) {
    const unsigned int own = session != nullptr ? session->getMaxResponseMessageSize() : 0;
    // Remembers which limit won, so that the log line can name it. When both are equal, the
    // session's is named.
    const bool peers = peerLimit != 0 && (own == 0 || peerLimit < own);
    const unsigned int limit = peers ? peerLimit : own;
    // With no limit set the response is not measured at all, which saves sizing it.
    if (limit == 0 || endpoint == nullptr || response == nullptr || responseType == nullptr)
        return QxStatus(OpcUa_Good);
    OpcUa_UInt32 size = 0;
    const OpcUa_StatusCode measured =
        OpcUa_Endpoint_GetResponseSize(static_cast<OpcUa_Endpoint*>(endpoint), response, responseType, &size);
    // A failed measurement says nothing about the size, so it does not hold the response back.
    if (OpcUa_IsBad(measured)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "Response size not measured, sent unchecked: "
                          << NameOr(QxGetEnumStatusCodeString(QxStatus(measured))));
        return QxStatus(OpcUa_Good);
    }
    // A response of exactly the limit still goes out.
    if (size <= limit) return QxStatus(OpcUa_Good);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                  (peers ? "Response larger than the client's MaxMessageSize: "
                         : "Response larger than the session's MaxResponseMessageSize: ")
                      << size << " > " << limit);
    return QxStatus(OpcUa_BadResponseTooLarge);
}

// Both levels are asked because a timing line is written as Info or as Warning depending on the
// time taken, which is not known yet at this point.
bool FoundationStack::timingLogged() {
    return NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core) ||
           NALTO_LOG_ENABLED(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core);
}

namespace {
// Writes one timing line for either phase. warningSeparator affects only the punctuation after the
// time in slow lines.
void LogTiming(tagEnumServiceType service, const char* phase, unsigned int fromTick, tagEnumStatusCode status,
               bool warningSeparator) {
    // A line that cannot pass costs no clock reading: this runs twice for every request.
    if (!FoundationStack::timingLogged()) return;
    // Unsigned 32-bit arithmetic, so the difference holds across one wrap of the tick counter.
    const uint32_t took = NaltoUtil::Timer::currentTickCount() - fromTick;
    // 499 ms is still an Info line; 500 ms is the first Warning.
    const bool slow = took > 499;
    NALTO_LOG_SRC(slow ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
                  cSource,
                  "Service " << NameOr(QxGetEnumServiceTypeString(service)) << phase << took
                             << (slow && warningSeparator ? "ms: " : "ms :")
                             << NameOr(QxGetEnumStatusCodeString(status)));
}
}  // namespace

// beginTick is the tick at which the begin phase started; the time taken is worked out from it
// here.
void FoundationStack::logBeginTiming(tagEnumServiceType service, unsigned int beginTick, tagEnumStatusCode status) {
    LogTiming(service, " (begin) took ", beginTick, status, true);
}

// endTick is the tick at which the end phase started, not the one at which it finished:
// serverEndCreateMonitoredItems passes the tick it read on entry.
void FoundationStack::logEndTiming(tagEnumServiceType service, unsigned int endTick, tagEnumStatusCode status) {
    LogTiming(service, " (end) took ", endTick, status, false);
}

// Maps the type id of a decoded request to its service by a linear search through a fixed table. A
// request type without a row gives 0, so a newly supported service needs a row here.
tagEnumServiceType FoundationStack::serviceTypeOfRequest(unsigned int requestTypeId) {
    // A local static, filled on the first call and kept from then on. The type ids are read from
    // the stack's type descriptions, so no numbers are repeated here.
    static const struct {
        unsigned int typeId;
        tagEnumServiceType service;
    } rows[] = {
        {OpcUa_ReadRequest_EncodeableType.TypeId, ServiceType_Read},
        {OpcUa_WriteRequest_EncodeableType.TypeId, ServiceType_Write},
        {OpcUa_CreateSessionRequest_EncodeableType.TypeId, ServiceType_CreateSession},
        {OpcUa_ActivateSessionRequest_EncodeableType.TypeId, ServiceType_ActivateSession},
        {OpcUa_CloseSessionRequest_EncodeableType.TypeId, ServiceType_CloseSession},
        {OpcUa_BrowseRequest_EncodeableType.TypeId, ServiceType_Browse},
        {OpcUa_BrowseNextRequest_EncodeableType.TypeId, ServiceType_BrowseNext},
        {OpcUa_CreateMonitoredItemsRequest_EncodeableType.TypeId, ServiceType_CreateMonitoredItems},
        {OpcUa_ModifyMonitoredItemsRequest_EncodeableType.TypeId, ServiceType_ModifyMonitoredItems},
        {OpcUa_SetMonitoringModeRequest_EncodeableType.TypeId, ServiceType_SetMonitoringMode},
        {OpcUa_SetTriggeringRequest_EncodeableType.TypeId, ServiceType_SetTriggering},
        {OpcUa_DeleteMonitoredItemsRequest_EncodeableType.TypeId, ServiceType_DeleteMonitoredItems},
        {OpcUa_GetEndpointsRequest_EncodeableType.TypeId, ServiceType_GetEndpoints},
        {OpcUa_CreateSubscriptionRequest_EncodeableType.TypeId, ServiceType_CreateSubscription},
        {OpcUa_ModifySubscriptionRequest_EncodeableType.TypeId, ServiceType_ModifySubscription},
        {OpcUa_SetPublishingModeRequest_EncodeableType.TypeId, ServiceType_SetPublishingMode},
        {OpcUa_PublishRequest_EncodeableType.TypeId, ServiceType_Publish},
        {OpcUa_RepublishRequest_EncodeableType.TypeId, ServiceType_Republish},
        {OpcUa_TransferSubscriptionsRequest_EncodeableType.TypeId, ServiceType_TransferSubscriptions},
        {OpcUa_DeleteSubscriptionsRequest_EncodeableType.TypeId, ServiceType_DeleteSubscriptions},
        {OpcUa_FindServersRequest_EncodeableType.TypeId, ServiceType_FindServers},
        {OpcUa_RegisterServerRequest_EncodeableType.TypeId,
         static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer)},
        {OpcUa_HistoryReadRequest_EncodeableType.TypeId, ServiceType_HistoryRead},
        {OpcUa_QueryFirstRequest_EncodeableType.TypeId, ServiceType_QueryFirst},
        {OpcUa_QueryNextRequest_EncodeableType.TypeId, ServiceType_QueryNext},
        {OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType.TypeId, ServiceType_TranslateBrowsePathsToNodeIds},
        {OpcUa_CallRequest_EncodeableType.TypeId, ServiceType_Call},
        {OpcUa_CancelRequest_EncodeableType.TypeId, ServiceType_Cancel},
        {OpcUa_RegisterNodesRequest_EncodeableType.TypeId, ServiceType_RegisterNodes},
        {OpcUa_UnregisterNodesRequest_EncodeableType.TypeId, ServiceType_UnregisterNodes},
        {OpcUa_AddNodesRequest_EncodeableType.TypeId, ServiceType_AddNodes},
        {OpcUa_AddReferencesRequest_EncodeableType.TypeId, ServiceType_AddReferences},
        {OpcUa_DeleteNodesRequest_EncodeableType.TypeId, ServiceType_DeleteNodes},
        {OpcUa_DeleteReferencesRequest_EncodeableType.TypeId, ServiceType_DeleteReferences},
        {OpcUa_HistoryUpdateRequest_EncodeableType.TypeId, ServiceType_HistoryUpdate},
    };
    for (const auto& row : rows)
        if (row.typeId == requestTypeId) return row.service;
    // 0 stands for no match; callers have to test for it before they use the result as a service.
    return static_cast<tagEnumServiceType>(0);
}
