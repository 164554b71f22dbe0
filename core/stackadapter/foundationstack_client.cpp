/* The stack adapter's client side: the frame every client service goes
 * through, and the channel and session services.
 *
 * A service takes the session's shared secure channel (one more call in
 * flight) for the length of the stack call, fills the request header, and -
 * when asynchronous - registers an open request with the session before the
 * begin call. The stack's receive thread only queues the answer as a work
 * item on the session's work-item thread, where the completion turns it into
 * a response record for the requester's callback. Whoever takes an open
 * request out of the session's set completes it: the answer's work item, or
 * the session itself when it disconnects; the other one finds it gone.
 *
 * No lock of the session is held during a stack call; the application's lock
 * only while its certificate, key and description are copied. */
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "clientservicecall.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "nalto_workitem.h"
#include "opcua_channel.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "qx_scheduler.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "requestdescr.h"
#include "securechannel.h"

using NaltoUtil::SyncLock;

using ClientServiceCall::HeldChannel;

namespace {

const char* const cSource = "FoundationClient";

// Error records of the client side, under one source name. The text is a stream expression, so a
// caller can chain values into it with <<, as the StatusName uses below do.
#define CLIENT_LOG(text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text)

// Gives the symbolic name of a status for a log line. A code without a name yields an empty text
// rather than a null pointer, because streaming a null char pointer is undefined behaviour.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// True for the severity Good alone. The two top bits of a status hold its severity: 00 is Good, 01
// Uncertain, 10 Bad. So 0x40000000 is refused here, although the tests for Bad elsewhere in these
// functions, which look at the top bit, let it through.
bool IsGood(unsigned int status) { return (status & 0xC0000000u) == 0; }

// Frees an array that the stack or LocaleArray allocated: first what each record owns, by its own
// clear function, then the block itself. A null array or a count of zero or less clears no record.
// Pointer and count are both reset through their references, so a second call finds an empty array
// and cannot clear a record twice.
template <typename Record>
void FreeRecords(OpcUa_Int32& count, Record*& records, void (*clear)(Record*)) {
    for (OpcUa_Int32 i = 0; records != nullptr && i < count; ++i) clear(&records[i]);
    OpcUa_Memory_Free(records);
    records = nullptr;
    count = 0;
}

}  // namespace

// The stack functions in use. The services call the stack through this table and not directly, so
// replacing an entry redirects that service. It starts as a copy of the default table, and
// changing it leaves the defaults as they were.
FoundationStack::ClientStackApi FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();

// Builds the table on first use, as a function-local static. That makes it ready for the
// initialisation of s_clientStackApi above, whatever the order in which static objects are set up.
const FoundationStack::ClientStackApi& FoundationStack::defaultClientStackApi() {
    // The entries are matched to the members of ClientStackApi by position alone. A new function
    // goes to the same place here as its member has in the type; two functions of the same
    // signature that change places would still compile and then call the wrong service.
    static const ClientStackApi api = {
        &OpcUa_Channel_Connect,          &OpcUa_Channel_BeginConnect,         &OpcUa_Channel_Disconnect,
        &OpcUa_Channel_BeginDisconnect,  &OpcUa_Channel_GetUsedServerCertificate,
        &OpcUa_ClientApi_BeginRead,      &OpcUa_ClientApi_BeginCreateSession, &OpcUa_ClientApi_BeginActivateSession,
        &OpcUa_ClientApi_ActivateSession, &OpcUa_ClientApi_BeginCloseSession, &OpcUa_ClientApi_BeginGetEndpoints,
        &OpcUa_ClientApi_GetEndpoints,   &OpcUa_ClientApi_FindServers,        &OpcUa_ClientApi_BeginRegisterServer,
        &OpcUa_ClientApi_Read,           &OpcUa_ClientApi_Write,              &OpcUa_ClientApi_BeginWrite,
        &OpcUa_ClientApi_Call,           &OpcUa_ClientApi_BeginCall,          &OpcUa_ClientApi_Cancel,
        &OpcUa_ClientApi_RegisterNodes,  &OpcUa_ClientApi_UnregisterNodes,    &OpcUa_ClientApi_Browse,
        &OpcUa_ClientApi_BeginBrowse,    &OpcUa_ClientApi_BrowseNext,         &OpcUa_ClientApi_BeginBrowseNext,
        &OpcUa_ClientApi_TranslateBrowsePathsToNodeIds, &OpcUa_ClientApi_QueryFirst, &OpcUa_ClientApi_BeginQueryFirst,
        &OpcUa_ClientApi_QueryNext,      &OpcUa_ClientApi_BeginQueryNext,     &OpcUa_ClientApi_HistoryRead,
        &OpcUa_ClientApi_BeginHistoryRead,
        &OpcUa_ClientApi_CreateSubscription, &OpcUa_ClientApi_ModifySubscription, &OpcUa_ClientApi_SetPublishingMode,
        &OpcUa_ClientApi_DeleteSubscriptions, &OpcUa_ClientApi_BeginPublish, &OpcUa_ClientApi_BeginRepublish,
        &OpcUa_ClientApi_CreateMonitoredItems, &OpcUa_ClientApi_ModifyMonitoredItems,
        &OpcUa_ClientApi_DeleteMonitoredItems, &OpcUa_ClientApi_SetMonitoringMode, &OpcUa_ClientApi_SetTriggering,
    };
    return api;
}

// Text for a request type, used in the names of the response work items. The array is indexed by
// the enum's value, so its order has to follow the enum: value 8 gives "(Read)".
const char* ClientAsyncRequestTypeName(tagEnumClientAsyncRequestType type) {
    static const char* const names[] = {
        "(OpenSecureChannel)", "(CloseSecureChannel)", "(RegisterServer)", "(FindServers)", "(GetEndpoints)",
        "(CreateSession)",     "(ActivateSession)",    "(CloseSession)",   "(Read)",        "(HistoryReadRaw)",
        "(HistoryReadProcessed)", "(HistoryReadEvent)", "(Write)",       "(Call)",        "(Browse)",
        "(BrowseNext)",        "(QueryFirst)",         "(QueryNext)",      "(?Invalid?)"};
    // The unsigned cast turns a negative value into a very large one, so the single comparison
    // below covers both ends. With 19 names, 18 is the last index that gives a text; 19 or a
    // former -1 gives an empty one.
    const unsigned int index = static_cast<unsigned int>(type);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "";
}

// ---------------------------------------------------------------- channels

OpcUa_Channel FoundationStack::occupyClientChannel(QxClientSession* session, KwCmnPointer<SecureChannel>& channel) {
    // The output is cleared first and set again only together with a usable handle. A caller
    // therefore sees either both a channel and a handle, or neither, and a null handle means that
    // there is nothing to give back.
    channel = nullptr;
    if (session == nullptr) return nullptr;
    channel = session->getSecureChannel();
    if (channel.isNull()) return nullptr;
    // Counts one more call in flight on the shared channel. Each handle got here has to go back
    // through releaseClientChannel. When the channel gives no handle, the reference is dropped
    // too, so that a later release does not give back a call that was never counted.
    OpcUa_Channel handle = channel->occupyChannel();
    if (handle == nullptr) channel = nullptr;
    return handle;
}

// The counterpart of occupyClientChannel. Handle and reference are both cleared, so a second
// release of the same pair finds no channel and does nothing; the count of calls in flight is not
// lowered twice.
void FoundationStack::releaseClientChannel(KwCmnPointer<SecureChannel>& channel, OpcUa_Channel& handle) {
    if (!channel.isNull()) channel->releaseChannel(&handle);
    handle = nullptr;
    channel = nullptr;
}

// Blocking open: finds or makes a channel that fits the session's own security mode and policy,
// then connects it. The session must not have a channel yet; a second open without a close in
// between ends in BadInvalidState.
tagEnumStatusCode FoundationStack::clientOpenSecureChannel(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (!session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The sharing is switched off before getSecureChannel is called, so that the choice of the
    // channel is made with the new setting.
    session->setChannelSharing(false);
    // A reference of its own keeps the session alive through the open, which can wait for the
    // network for a long time, even if another holder lets go of it meanwhile.
    KwCmnPointer<QxClientSession> held(session);
    KwCmnPointer<SecureChannel> channel;
    tagEnumStatusCode status;
    {
        SyncLock guard(m_secureChannelSync);
        status = getSecureChannel(channel, held, session->getMessageSecurityMode_API(), session->getSecurityPolicy_API());
    }
    // The open waits for the connection with no lock held, and cleans up after itself when it fails.
    if (!QxStatusIsBad(status)) return channel->open(held);
    // A failed getSecureChannel may still have handed out a channel. The session is taken off it,
    // and it is deleted if no other session uses it; otherwise the session would count as having a
    // channel, and its next open would be refused with BadInvalidState.
    if (!channel.isNull()) {
        channel->removeSession(held, false);
        channel->deleteChannelIfUnused();
    }
    return status;
}

// Opens the channel without waiting for the connection. Mode and policy come from the caller here,
// not from the session's settings as in the blocking open. The work is split in two: attaching
// under the registry lock, connecting after it.
tagEnumStatusCode FoundationStack::clientOpenSecureChannelAsync(QxClientSession* session,
                                                                tagEnumMessageSecurityMode mode,
                                                                std::string securityPolicyUri) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> held(session);
    KwCmnPointer<SecureChannel> channel;
    OpcUa_Channel connecting = nullptr;
    {
        /* Finding or making the channel and attaching the session are one
         * step under the registry lock; a channel that has to connect comes
         * out of it Connecting, its handle held for the connect. */
        SyncLock guard(m_secureChannelSync);
        // Tested under the lock, in one step with the attaching below, so that two opens of the
        // same session running at once cannot both find it without a channel.
        if (!session->getSecureChannel().isNull()) return QxStatus(OpcUa_BadInvalidState);
        const tagEnumStatusCode status = getSecureChannel(channel, held, mode, securityPolicyUri);
        if (!QxStatusIsBad(status)) {
            // attachAsync sets the handle only when this call has to do the connecting. With no
            // handle the matter is settled already, well or badly, and its status is the answer.
            // With a handle the function leaves the lock and goes on to connectAsync, which takes
            // the handle over.
            const tagEnumStatusCode attached = channel->attachAsync(held, &connecting);
            if (connecting == nullptr) return attached;
        } else {
            if (!channel.isNull()) {
                channel->removeSession(held, false);
                channel->deleteChannelIfUnused();
            }
            return status;
        }
    }
    /* The slow part without it: the server certificate's validation against
     * the store and the stack's connect, which resolves the server's host
     * name. Every other session's calls, opens and closes go on meanwhile. */
    return channel->connectAsync(held, connecting);
}

// Blocking close. The local references keep session and channel alive while the session is being
// detached from the channel, which may drop the session's own reference to it.
tagEnumStatusCode FoundationStack::clientCloseSecureChannel(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> held(session);
    KwCmnPointer<SecureChannel> channel = session->getSecureChannel();
    if (channel.isNull()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = channel->close(held);
    // A close that fails must not leave the session tied to the channel: it is detached by hand,
    // and the channel goes when nobody else uses it. The failure is still returned, but the
    // session can be opened anew.
    if (QxStatusIsBad(status)) {
        channel->removeSession(held, false);
        channel->deleteChannelIfUnused();
    }
    return status;
}

// As the blocking close, but the close is only started here. The clean-up below therefore covers a
// close that could not be started; how a started one ends is not known when this returns.
tagEnumStatusCode FoundationStack::clientCloseSecureChannelAsync(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> held(session);
    KwCmnPointer<SecureChannel> channel = session->getSecureChannel();
    if (channel.isNull()) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = channel->closeAsync(held);
    if (QxStatusIsBad(status)) {
        channel->removeSession(held, false);
        channel->deleteChannelIfUnused();
    }
    return status;
}

// ---------------------------------------------------------------- blocking discovery

tagEnumStatusCode FoundationStack::clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                      OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                      OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                                      OpcUa_Int32* endpointCount,
                                                      OpcUa_EndpointDescription** endpoints) {
    // The arguments are checked before the header is built or the channel taken, so these exits
    // have nothing to give back. Both arrays must be given even when their counts are 0, which is
    // stricter than clientGetEndpointsAsync, where a null array with a count of 0 passes.
    if (session == nullptr) {
        CLIENT_LOG("NULL in session");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (localeIds == nullptr) {
        CLIENT_LOG("NULL in locale Id's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (profileUris == nullptr) {
        CLIENT_LOG("NULL in locale profile URI's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (endpointCount == nullptr || endpoints == nullptr) {
        CLIENT_LOG("NULL in endpoint descriptions");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    *endpointCount = 0;
    *endpoints = nullptr;
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    tagEnumStatusCode status = initHeader(request, session, ServiceType_GetEndpoints);
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) {
        OpcUa_RequestHeader_Clear(&request);
        return QxStatus(OpcUa_BadInvalidState);
    }
    if (QxStatusIsBad(status)) return status;
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* records = nullptr;
    // The URL, locales and profiles stay the caller's. The response header and the endpoint array
    // are filled by the stack and belong to this function until it either frees them or hands the
    // array on.
    OpcUa_StatusCode result =
        s_clientStackApi.getEndpoints(channel.handle(), &request, endpointUrl, localeCount, localeIds, profileUriCount,
                                      profileUris, &response, &count, &records);
    // There are two levels of failure. A bad result means that the stack call itself failed, and
    // the response says nothing. Only otherwise is the server's own verdict taken from the
    // response header, where a refused request shows up as a bad ServiceResult.
    if (OpcUa_IsBad(result)) {
        // A server whose certificate the channel refused is kept for the administrator to judge.
        OpcUa_ByteString certificate;
        OpcUa_ByteString_Initialize(&certificate);
        OpcUa_StatusCode validation = OpcUa_Good;
        // The certificate is stored only when both hold: the channel could name the certificate
        // used, and its validation failed. A call that failed for another reason, such as a
        // timeout on a channel with a valid certificate, stores nothing.
        if (OpcUa_IsGood(s_clientStackApi.getUsedServerCertificate(channel.handle(), &certificate, &validation)) &&
            OpcUa_IsBad(validation))
            storeRejectedCertificate(&certificate);
        OpcUa_ByteString_Clear(&certificate);
    } else {
        result = response.ServiceResult;
    }
    // Given back only now, since the look-up of the server certificate above still needs the
    // handle.
    channel.release();
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);
    // A failed answer leaves nothing behind; a null array or a negative count is no endpoint.
    if (OpcUa_IsBad(result) || records == nullptr || count <= 0) {
        FreeRecords(count, records, OpcUa_EndpointDescription_Clear);
        return QxStatus(result);
    }
    *endpointCount = count;
    *endpoints = records;
    // The array passes to the caller, who has to clear each description and free the block with
    // the stack's memory function, as FreeRecords does.
    return QxStatus(result);
}

tagEnumStatusCode FoundationStack::clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                     OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                     OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                                     OpcUa_Int32* serverCount, OpcUa_ApplicationDescription** servers) {
    // The outputs are checked and emptied before the session is looked at, so each failure after
    // this point leaves the caller a count of 0 and a null array.
    if (serverCount == nullptr || servers == nullptr) {
        CLIENT_LOG("NULL in server descriptions");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    *serverCount = 0;
    *servers = nullptr;
    if (session == nullptr) {
        CLIENT_LOG("NULL in session");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);

    // The header is filled by hand and carries just the timeout: FindServers is a discovery
    // service, which OPC UA lets a client call without a session, so no authentication token is
    // needed.
    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    request.TimeoutHint = session->getTimeout(ServiceType_FindServers);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0;
    OpcUa_ApplicationDescription* records = nullptr;
    OpcUa_StatusCode status = s_clientStackApi.findServers(channel.handle(), &request, endpointUrl, localeCount,
                                                           localeIds, serverUriCount, serverUris, &response, &count,
                                                           &records);
    // The answer is already in the local variables, so the shared channel is given back before
    // they are examined. After this the handle must not be used.
    channel.release();
    // The server's verdict counts only if the stack call was Good. Unlike in clientGetEndpoints,
    // an Uncertain status is a failure at both levels here, and its records are discarded.
    if (!OpcUa_IsBad(status) && !OpcUa_IsUncertain(status)) status = response.ServiceResult;
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);
    if (OpcUa_IsBad(status) || OpcUa_IsUncertain(status) || records == nullptr || count <= 0) {
        FreeRecords(count, records, OpcUa_ApplicationDescription_Clear);
        // A failure is returned as it is. A Good status, with whatever extra bits it carries,
        // becomes plain OpcUa_Good, so an answer without servers is a success with a count of 0.
        return QxStatus(OpcUa_IsBad(status) || OpcUa_IsUncertain(status) ? status : OpcUa_Good);
    }
    *serverCount = count;
    *servers = records;
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- the completion road

tagEnumStatusCode FoundationStack::clientDoneServerRequest(QxClientSession* session, tagEnumStatusCode status) {
    // Notes the time of the last request that went out. Only a Good status moves it: neither an
    // Uncertain nor a Bad one counts as traffic. The return value is Good whatever was passed in,
    // so callers keep the status of the begin call as their result.
    if (session != nullptr && IsGood(static_cast<unsigned int>(status)))
        session->setLastServerRequestTick(NaltoUtil::Timer::currentTickCount());
    return QxStatus(OpcUa_Good);
}

/* One answer of an asynchronous client request on its way to the session's
 * work-item thread. It owns the decoded response and the request record;
 * both go with it, also when it never runs. */
class FoundationStackClientResponseWorkItem : public NaltoUtil::WorkItem {
public:
    // Takes over the response and the request record; from here on the destructor frees them. The
    // record must not be null, since its type is read for the item's name. The response may be
    // null, as when the stack reports a failure without an answer.
    FoundationStackClientResponseWorkItem(OpcUa_Void* response, OpcUa_EncodeableType* type, RequestDescr* request,
                                          OpcUa_StatusCode status)
        : m_response(response), m_type(type), m_request(request), m_status(status) {
        setName(std::string("FoundationStackClientResponse") + ClientAsyncRequestTypeName(request->m_requestType));
    }
    // Runs after execute or instead of it. After execute the request is no longer registered and
    // the second unregistering finds nothing. For an item that never ran, it takes the request out
    // of the session's set before the record is deleted, so that the session keeps no pointer to
    // freed memory. The requester's callback is not called from here.
    ~FoundationStackClientResponseWorkItem() override {
        if (m_response != nullptr && m_type != nullptr) OpcUa_EncodeableObject_Delete(m_type, &m_response);
        if (m_request != nullptr) {
            if (!m_request->m_session.isNull()) m_request->m_session->unregisterOpenRequest(m_request);
            delete m_request;
        }
    }
    // Not copyable: two items with the same pointers would free the response and the request
    // record twice.
    FoundationStackClientResponseWorkItem(const FoundationStackClientResponseWorkItem&) = delete;
    FoundationStackClientResponseWorkItem& operator=(const FoundationStackClientResponseWorkItem&) = delete;

    // Claims the request, then passes the answer to the completion of its service. The completions
    // read the response but do not free it; it stays the item's until the destructor. The record
    // is read even if the session has completed the request already, so it has to stay alive until
    // the item goes.
    void execute() override {
        // No longer open: the session completed the request itself; its answer goes nowhere.
        if (m_request->m_session.isNull() || QxStatusIsBad(m_request->m_session->unregisterOpenRequest(m_request)))
            return;
        // This is the status of the transport, as the stack reported it. The server's own result
        // is inside the response, and each completion looks for it there.
        const unsigned int status = static_cast<unsigned int>(m_status);
        // The switch works on the plain number so that the adapter's own constant for
        // RegisterServer can stand beside the ServiceType values.
        switch (static_cast<unsigned int>(m_request->m_serviceType)) {
            case FoundationStack::cServiceTypeRegisterServer:
                FoundationStack::onRegisterServerComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_GetEndpoints:
                FoundationStack::clientGetEndpointsComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_CreateSession:
                FoundationStack::clientCreateSessionComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_ActivateSession:
                FoundationStack::clientActivateSessionComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_CloseSession:
                FoundationStack::clientCloseSessionComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_Read:
                FoundationStack::clientAsyncReadComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_HistoryRead:
                FoundationStack::clientAsyncHistoryReadComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_Write:
                FoundationStack::clientAsyncWriteComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_Call:
                FoundationStack::clientAsyncCallMethodsComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_Browse:
                FoundationStack::clientAsyncBrowseComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_BrowseNext:
                FoundationStack::clientAsyncBrowseNextComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_QueryFirst:
                FoundationStack::clientAsyncQueryFirstComplete(m_response, m_type, m_request, status);
                break;
            case ServiceType_QueryNext:
                FoundationStack::clientAsyncQueryNextComplete(m_response, m_type, m_request, status);
                break;
            // By now the request is already out of the session's set, so for a service type
            // without a case nobody is told and the requester waits in vain. A new asynchronous
            // service that uses this callback needs a case above.
            default:
                break;
        }
    }

private:
    OpcUa_Void* m_response;
    OpcUa_EncodeableType* m_type;
    RequestDescr* m_request;
    OpcUa_StatusCode m_status;
};

OpcUa_StatusCode FoundationStack::onClientResponseComplete(OpcUa_Channel, OpcUa_Void* response,
                                                           OpcUa_EncodeableType* type, OpcUa_Void* data,
                                                           OpcUa_StatusCode status) {
    // The stack hands back the pointer given to the begin call. From this moment the record is
    // this function's to pass on or delete; the sender gave it up when the begin call succeeded.
    RequestDescr* request = static_cast<RequestDescr*>(data);
    if (request == nullptr) {
        // Nobody to tell; the response is the adapter's to free.
        if (response != nullptr && type != nullptr) OpcUa_EncodeableObject_Delete(type, &response);
        return OpcUa_Good;
    }
    // Once made, the item owns both response and record. Up to the null test below they are still
    // owned here, which is why the branch without an item frees each of them by hand.
    FoundationStackClientResponseWorkItem* item =
        new (std::nothrow) FoundationStackClientResponseWorkItem(response, type, request, status);
    if (item == nullptr) {
        /* Without memory for the item the answer is lost, but not the
         * request: whoever still has it open hears BadOutOfMemory at once. */
        if (response != nullptr && type != nullptr) OpcUa_EncodeableObject_Delete(type, &response);
        // The same claim as in execute: the callback is called only if the request was still open.
        // When the session completed it first, the requester has had its answer and must not get a
        // second one.
        if (!request->m_session.isNull() && !QxStatusIsBad(request->m_session->unregisterOpenRequest(request)) &&
            request->m_callback != nullptr) {
            // The record lives on this thread's stack and is gone after the callback returns, so a
            // callback may not keep the pointer.
            AsyncAgentResponse lost(request->m_serviceType, QxStatus(OpcUa_BadOutOfMemory));
            request->m_callback(request->m_userObject, request->m_userData, request->m_contextNumber, &lost);
        }
        delete request;
        return OpcUa_Good;
    }
    // Session and callback kind are read from the request before the item is queued. As soon as
    // the queue has the item, the other thread may run and delete it, and the request with it. The
    // own reference also keeps the session alive until addWorkItem has returned.
    KwCmnPointer<QxClientSession> session = request->m_session;
    // The connect machine's answers go to a blocking call that runs its steps on the work-item thread, if one does.
    const bool step = QxClientSession::isStepCallback(request->m_callback);
    // A good status means that the queue owns the item now, and neither item nor request may be
    // touched again. A bad one leaves it here.
    if (session.isNull() || QxStatusIsBad(step ? session->addStepWorkItem(item) : session->addWorkItem(item))) {
        /* No thread takes it (the session has no processor, or it refused):
         * completed here rather than dropped, so that whoever waits for the
         * answer - a connect, a registration - is not left waiting. */
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                      "Answer of a client request completed on the receiving thread: no work-item thread takes it");
        // Runs the same claim and completion as on the work-item thread, so a request the session
        // has already completed stays silent here too. The callback then runs on the stack's
        // receive thread. Without a session execute returns at once, and the delete merely frees
        // the answer.
        item->execute();
        delete item;
    }
    return OpcUa_Good;
}

// ---------------------------------------------------------------- Read

ReadAsyncAgentResponse::ReadAsyncAgentResponse(tagEnumStatusCode status, unsigned int count, DataValueStruct* values,
                                               DiagnosticInfoStruct* diagnosticInfos, void* requestData)
    : AsyncAgentResponse(ServiceType_Read, status),
      m_count(count),
      m_values(values),
      m_diagnosticInfos(diagnosticInfos),
      m_requestData(requestData) {}

// The values were built one by one in raw memory by the Read completion, so each is destroyed by
// hand before the block is freed. The diagnostic records are zero-filled and never constructed
// there, hence no destructor for them. Both arrays go with this object, so a callback has to copy
// what it wants to keep.
ReadAsyncAgentResponse::~ReadAsyncAgentResponse() {
    for (unsigned int i = 0; m_values != nullptr && i < m_count; ++i) m_values[i].~DataValueStruct();
    QxFreeMemory(m_values);
    QxFreeMemory(m_diagnosticInfos);
}

tagEnumStatusCode FoundationStack::clientAsyncRead(QxClientSession* session, double maxAge,
                                                   tagEnumTimestampsToReturn timestampsToReturn, int count,
                                                   const ReadValueIdStruct* nodesToRead, Refcounted* caller,
                                                   unsigned int requestHandle, void* requestData,
                                                   AsyncAgentCallback callback, void* userData,
                                                   unsigned int timeoutHint) {
    // A caller and a callback are required: the answer comes only through the callback, on another
    // thread and possibly after this function has returned.
    if (caller == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // A count the stack cannot carry, or values without their array, is refused before anything is taken.
    if (count < 0 || (count > 0 && nodesToRead == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    // The connection is checked first, so a session that is not connected is refused without
    // occupying a channel.
    if (!session->isConnected_API()) {
        CLIENT_LOG("Session is not connected.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.RequestHandle = requestHandle;
    tagEnumStatusCode status = initHeader(header, session, ServiceType_Read);
    if (QxStatusIsBad(status)) return status;
    // Set after initHeader, so that the caller's hint is what goes out, whatever timeout the
    // header was filled with for the session.
    header.TimeoutHint = timeoutHint;

    // Room for at least one record, so that a null pointer can only mean a lack of memory. A read
    // of 0 nodes allocates one record, leaves it zeroed and sends a count of 0.
    OpcUa_ReadValueId* nodes = static_cast<OpcUa_ReadValueId*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count > 0 ? count : 1) * sizeof(OpcUa_ReadValueId)));
    if (nodes == nullptr) {
        CLIENT_LOG("Could not allocate memory for the read values.");
        OpcUa_RequestHeader_Clear(&header);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    memset(nodes, 0, static_cast<size_t>(count > 0 ? count : 1) * sizeof(OpcUa_ReadValueId));
    // All records are initialised before the first is filled. The filling stops at the first
    // failure, yet the clean-up at the end clears all of them: with 3 nodes and a failure at the
    // second, the third is empty but valid to clear.
    for (int i = 0; i < count; ++i) OpcUa_ReadValueId_Initialize(&nodes[i]);
    for (int i = 0; i < count && !QxStatusIsBad(status); ++i) status = nodesToRead[i].get(nodes[i]);
    RequestDescr* request = nullptr;
    if (!QxStatusIsBad(status)) {
        // The constructor registers the request with the session, and m_registered tells whether
        // that worked. An unregistered request is not sent, because its answer would be taken for
        // one already completed and dropped by execute.
        request = new (std::nothrow) RequestDescr(ServiceType_Read, ClientAsyncRequestType_Read, session, caller,
                                                   requestData);
        if (request == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else if (!request->m_registered) {
            delete request;
            request = nullptr;
            status = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    if (request != nullptr) {
        // All fields are set before the begin call. The answer may arrive on the receive thread
        // before that call returns, and it needs the callback and its data at once.
        request->m_contextNumber = requestHandle;
        request->m_callback = callback;
        request->m_userData = userData;
        // Kept for the completion, which passes the record to CheckAnswerCount when it examines
        // the number of results.
        request->m_itemsAsked = static_cast<unsigned int>(count);
        status = QxStatus(s_clientStackApi.beginRead(channel.handle(), &header, maxAge,
                                                     static_cast<OpcUa_TimestampsToReturn>(timestampsToReturn), count,
                                                     nodes, &FoundationStack::onClientResponseComplete, request));
        // Here the ownership splits. After a good begin call the record belongs to the answer and
        // may be deleted at any moment, so the other branch uses only the session. After a bad one
        // it is still owned here and has to leave the session's set before it is deleted.
        if (QxStatusIsBad(status)) {
            // Not sent: no answer will come for it.
            session->unregisterOpenRequest(request);
            delete request;
        } else {
            clientDoneServerRequest(session, status);
        }
    }
    // Common clean-up for success and failure: the records, the array and the header are needed
    // only until the begin call has returned.
    for (int i = 0; i < count; ++i) OpcUa_ReadValueId_Clear(&nodes[i]);
    OpcUa_Memory_Free(nodes);
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// Turns the stack's answer into a ReadAsyncAgentResponse and calls the requester back. The result
// is settled in steps: the transport's status, then the type of the answer, then the server's
// ServiceResult, then what goes wrong while the values are copied. Each later finding replaces the
// earlier one.
tagEnumStatusCode FoundationStack::clientAsyncReadComplete(void* response, OpcUa_EncodeableType* type,
                                                           RequestDescr* request, unsigned int status) {
    tagEnumStatusCode result = QxStatus(status);
    unsigned int count = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* diagnosticInfos = nullptr;
    // Only the top bit is tested, so Good and Uncertain both go on to the response: 0x40000000
    // passes, 0x80000000 does not. After a bad transport status the response is not read, and the
    // callback gets the status with a count of 0.
    if ((status & 0x80000000u) == 0) {
        if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        if (response == nullptr || type == nullptr) {
            // The encodeable type is what tells which structure the pointer refers to, so the
            // response is not cast before its TypeId matches. A server may answer any request with
            // a ServiceFault, which holds just a header with the reason. Any other type is refused
            // as BadInvalidArgument.
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (type->TypeId == OpcUa_ServiceFault_EncodeableType.TypeId) {
            result = QxStatus(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
        } else if (type->TypeId == OpcUa_ReadResponse_EncodeableType.TypeId) {
            const OpcUa_ReadResponse* read = static_cast<OpcUa_ReadResponse*>(response);
            result = QxStatus(read->ResponseHeader.ServiceResult);
            // Values that cannot be matched to the nodes asked are none.
            const tagEnumStatusCode counted =
                ClientServiceCall::CheckAnswerCount(*request, read->NoOfResults, read->Results,
                                                    read->ResponseHeader.ServiceResult, "Error while processing Read: ");
            if (QxStatusIsBad(counted)) {
                result = counted;
            } else if (read->NoOfResults > 0 && read->Results != nullptr) {
                // This is raw memory, not yet objects. The elements are constructed in the loop
                // below, and count is set only once the memory is there, so the destructor of the
                // answer never runs over more elements than were built.
                values = static_cast<DataValueStruct*>(
                    QxAllocateMemoryInitialized(static_cast<size_t>(read->NoOfResults) * sizeof(DataValueStruct)));
                if (values == nullptr) {
                    result = QxStatus(OpcUa_BadOutOfMemory);
                } else {
                    count = static_cast<unsigned int>(read->NoOfResults);
                    ClientServiceCall::ItemStatuses noted("Read");
                    bool allTaken = true;
                    for (unsigned int i = 0; i < count; ++i) {
                        new (&values[i]) DataValueStruct();
                        /* A value the client cannot hold is that item's status,
                         * as in the blocking Read: Good with no value would say
                         * the server sent nothing. */
                        const OpcUa_DataValue& source = read->Results[i];
                        const tagEnumStatusCode taken = ClientServiceCall::ItemOrItsStatus(
                            values[i], [&source](DataValueStruct& r) { return r.set(source, 0); }, &noted, i);
                        // The loop goes on after a failure, since every one of the count elements
                        // has to be constructed before the answer's destructor runs over them. If
                        // several fail, the status of the last one is the overall result, and the
                        // values taken so far are still delivered.
                        if (QxStatusIsBad(taken)) {
                            result = taken;
                            allTaken = false;
                        }
                    }
                    // The item statuses are logged only if every value was taken; otherwise the
                    // overall result already carries the failure.
                    if (allTaken) noted.log(count);
                }
            }
            if (values != nullptr && read->NoOfDiagnosticInfos > 0 && read->DiagnosticInfos != nullptr) {
                /* Zero-filled, sized for at least every value: the receiver has no count of its own for them
                 * and indexes them by value. */
                const size_t infos = read->NoOfDiagnosticInfos > read->NoOfResults
                                         ? static_cast<size_t>(read->NoOfDiagnosticInfos)
                                         : static_cast<size_t>(count);
                diagnosticInfos = static_cast<DiagnosticInfoStruct*>(
                    QxAllocateMemoryInitialized(infos * sizeof(DiagnosticInfoStruct)));
                if (diagnosticInfos == nullptr) result = QxStatus(OpcUa_BadOutOfMemory);
            }
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    // The local object takes over both arrays and frees them at the end of this function, after
    // the callback. It is made for failures as well, with a count of 0 and null arrays, so the
    // requester hears of each outcome in the same form.
    ReadAsyncAgentResponse answer(result, count, values, diagnosticInfos,
                                  request != nullptr ? request->m_requestData : nullptr);
    if (request != nullptr && request->m_callback != nullptr)
        request->m_callback(request->m_userObject, request->m_userData, request->m_contextNumber, &answer);
    return result;
}

// ---------------------------------------------------------------- the session services

namespace {

// Completions handing the stack's response on (GetEndpoints, CreateSession, ActivateSession).
template <typename Response, typename Record>
tagEnumStatusCode CompleteWithResponse(void* response, OpcUa_EncodeableType* type, RequestDescr* request,
                                       unsigned int status, const OpcUa_EncodeableType& expected) {
    // Without the request there is no callback to tell and no context to give it, so nothing is
    // examined.
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    // Stays null unless an answer of the expected type came. A receiver therefore has to test it:
    // after a transport failure, a ServiceFault or a foreign type it gets a status alone.
    Response* content = nullptr;
    if ((status & 0x80000000u) == 0) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (type->TypeId == OpcUa_ServiceFault_EncodeableType.TypeId) {
            result = QxStatus(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
        } else if (type->TypeId == expected.TypeId) {
            // The response is handed on even when its ServiceResult is bad, so a pointer that is
            // not null is no sign of success; the status decides. The pointer still belongs to the
            // work item and is valid only until the callback returns.
            content = static_cast<Response*>(response);
            result = QxStatus(content->ResponseHeader.ServiceResult);
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    if (request->m_callback != nullptr) {
        Record answer(result, content);
        request->m_callback(request->m_userObject, request->m_userData, request->m_contextNumber, &answer);
    }
    return result;
}

// The session's preferred locales as a stack array; the count is set only on success.
tagEnumStatusCode LocaleArray(QxClientSession* session, OpcUa_Int32& count, OpcUa_String*& locales) {
    // A copy of the list, so that its size cannot change between the allocation, the loop and the
    // count set at the end.
    const std::vector<std::string> preferred = session->getPreferredLocales();
    count = 0;
    // As with the read nodes, one element is allocated for an empty list, so that null means only
    // a lack of memory. The result is then a valid array with a count of 0.
    locales = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(
        static_cast<OpcUa_UInt32>((preferred.empty() ? 1 : preferred.size()) * sizeof(OpcUa_String))));
    if (locales == nullptr) {
        CLIENT_LOG("Failed to init locale IDs array");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    memset(locales, 0, (preferred.empty() ? 1 : preferred.size()) * sizeof(OpcUa_String));
    for (size_t i = 0; i < preferred.size(); ++i) {
        OpcUa_String_Initialize(&locales[i]);
        const OpcUa_StatusCode status = OpcUa_String_AttachCopy(&locales[i], preferred[i].c_str());
        if (OpcUa_IsBad(status)) {
            // The strings copied so far are cleared here because count is still 0: a later
            // FreeLocales, which goes by the count, would not reach them. The pointer is reset so
            // that the block is not freed twice.
            for (size_t j = 0; j < i; ++j) OpcUa_String_Clear(&locales[j]);
            OpcUa_Memory_Free(locales);
            locales = nullptr;
            return QxStatus(status);
        }
    }
    count = static_cast<OpcUa_Int32>(preferred.size());
    return QxStatus(OpcUa_Good);
}

void FreeLocales(OpcUa_Int32& count, OpcUa_String*& locales) { FreeRecords(count, locales, OpcUa_String_Clear); }

/* Everything an ActivateSession request carries, built before the channel is
 * taken; the destructor clears what was built. */
struct ActivateRequest {
    OpcUa_Int32 localeCount = 0;
    OpcUa_String* locales = nullptr;
    OpcUa_SignatureData clientSignature;
    OpcUa_SignatureData userTokenSignature;
    OpcUa_ExtensionObject identity;
    OpcUa_SignedSoftwareCertificate* certificates = nullptr;

    // The structures are initialised at once, so the destructor can clear them wherever build
    // stopped, also if it was never called.
    ActivateRequest() {
        OpcUa_SignatureData_Initialize(&clientSignature);
        OpcUa_SignatureData_Initialize(&userTokenSignature);
        OpcUa_ExtensionObject_Initialize(&identity);
    }
    ~ActivateRequest() {
        FreeLocales(localeCount, locales);
        OpcUa_SignatureData_Clear(&clientSignature);
        OpcUa_SignatureData_Clear(&userTokenSignature);
        OpcUa_ExtensionObject_Clear(&identity);
        OpcUa_Memory_Free(certificates);
    }
    // Not copyable, for each copy would free the same arrays and clear the same structures again.
    ActivateRequest(const ActivateRequest&) = delete;
    ActivateRequest& operator=(const ActivateRequest&) = delete;

    // Fills the members in the order in which they depend on each other: locales, the
    // application's signature, the user token and its signature, then the identity. On a failure
    // it returns at once and leaves the finished parts to the destructor. Call it once per object;
    // a second call would overwrite the locale array without freeing it.
    tagEnumStatusCode build(QxClientSession* session) {
        tagEnumStatusCode status = LocaleArray(session, localeCount, locales);
        if (QxStatusIsBad(status)) return status;
        const std::string policy = session->getSecurityPolicy_API();
        ByteStringStruct serverCertificate;
        ByteStringStruct serverNonce;
        // Both signatures below are made over the server's certificate and its latest nonce. The
        // nonce changes with each activation, so it is fetched anew for each request; a signature
        // over an old one would not be accepted by the server.
        status = session->getServerCertificate(serverCertificate);
        if (!QxStatusIsBad(status)) status = session->getServerNonce(serverNonce);
        if (QxStatusIsBad(status)) return status;
        {
            // The block keeps the copy of the private key to the shortest possible span. The key
            // is cleared on each way out of it, before the status of the signature is even looked
            // at.
            KwCmnPointer<QxApplication> application = QxApplication::m_instance;
            OpcUa_Key key;
            OpcUa_Key_Initialize(&key);
            status = application.isNull() ? QxStatus(OpcUa_BadInvalidState) : application->copyPrivateKey(key);
            // Without security nothing is signed, and a client need not have a key.
            if (QxStatusIsBad(status) && policy == OpcUa_SecurityPolicy_None) status = QxStatus(OpcUa_Good);
            if (QxStatusIsBad(status)) {
                CLIENT_LOG("Failed to get private key: " << StatusName(status));
                OpcUa_Key_Clear(&key);
                return status;
            }
            status = FoundationStack::generateSignature(policy, key, serverCertificate, serverNonce, clientSignature);
            OpcUa_Key_Clear(&key);
            if (QxStatusIsBad(status)) {
                CLIENT_LOG("Failed to generate the application info signature: " << StatusName(status));
                return status;
            }
        }
        UserIdentityTokenStruct token;
        status = session->getUserIdentityToken(token);
        if (QxStatusIsBad(status)) return status;
        std::string userPolicy = session->getUserSecurityPolicy_API();
        // The user token may have a policy of its own. If the session names none, the policy of
        // the channel holds, as OPC UA lays down for a token policy without one.
        if (userPolicy.empty()) userPolicy = policy;
        /* Only a certificate token proves its holder by a signature. A user
         * name or issued token is not signed: a signature by the
         * application's key over the password would let whoever records a
         * None or Sign channel test guesses of the password offline. */
        if (token.getType() == UserIdentityTokenStruct::Certificate) {
            X509IdentityTokenStruct certificate;
            status = token.getX509IdentityToken(certificate);
            // The certificate alone proves nothing about its holder. Without the private key no
            // proof can be made, so the activation fails here instead of dereferencing a null key.
            if (!QxStatusIsBad(status) && certificate.getPrivateKey() == nullptr)
                status = QxStatus(OpcUa_BadInvalidArgument);
            if (!QxStatusIsBad(status))
                status = FoundationStack::generateSignature(userPolicy, *certificate.getPrivateKey(), serverCertificate,
                                                            serverNonce, userTokenSignature);
            if (QxStatusIsBad(status)) {
                CLIENT_LOG("generateSignature of X509 certificate failed: " << StatusName(status));
                return status;
            }
        }
        // The token is encrypted into a second object under the user policy, and only that one is
        // turned into the identity sent. The plain token stays in this function.
        UserIdentityTokenStruct encrypted;
        status = FoundationStack::encryptUserIdentityToken(KwCmnPointer<QxClientSession>(session), token, userPolicy,
                                                           encrypted);
        if (QxStatusIsBad(status)) {
            CLIENT_LOG("Encryption of user identity failed: " << StatusName(status));
            return status;
        }
        /* A session without a user is anonymous: an anonymous token with the
         * PolicyId of the server's anonymous policy, which a server checks;
         * so is an anonymous token the application left without one. */
        AnonymousIdentityTokenStruct given;
        // A session without a token, or with an anonymous token whose PolicyId is null or empty,
        // gets a new anonymous token below. An anonymous token with a PolicyId is kept as the
        // application set it, and a user name, certificate or issued token is never replaced. If
        // the anonymous token cannot be read, it is left alone too.
        const bool unnamedAnonymous =
            !encrypted.hasToken() ||
            (encrypted.getType() == UserIdentityTokenStruct::Anonymous &&
             !QxStatusIsBad(encrypted.getAnonymousIdentityToken(given)) &&
             (given.m_policyId == nullptr || given.m_policyId[0] == '\0'));
        if (unnamedAnonymous) {
            AnonymousIdentityTokenStruct anonymous;
            status = anonymous.setPolicyId(session->getAnonymousPolicyId());
            if (!QxStatusIsBad(status)) status = encrypted.setAnonymousIdentityToken(anonymous);
        }
        if (!QxStatusIsBad(status)) status = encrypted.getOpcUaExtensionObject(identity);
        if (QxStatusIsBad(status)) {
            CLIENT_LOG("getOpcUaExtensionObject failed: " << StatusName(status));
            return status;
        }
        // A single byte, no record: both activations pass a count of 0 for the certificates, so
        // nothing is read from here. It just gives the stack call a pointer that is not null.
        certificates = static_cast<OpcUa_SignedSoftwareCertificate*>(OpcUa_Memory_Alloc(1));
        return QxStatus(certificates != nullptr ? OpcUa_Good : OpcUa_BadOutOfMemory);
    }
};

}  // namespace

tagEnumStatusCode FoundationStack::clientGetEndpointsAsync(QxClientSession* session, const OpcUa_String& endpointUrl,
                                                           int localeIdCount, const OpcUa_String* localeIds,
                                                           int profileUriCount, const OpcUa_String* profileUris,
                                                           Refcounted* caller, unsigned int requestHandle,
                                                           AsyncAgentCallback callback) {
    if (session == nullptr) {
        CLIENT_LOG("NULL in session");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // A null array is allowed as long as its count is 0. A negative count is refused even with an
    // array, since the stack would get it as the length.
    if (localeIdCount < 0 || (localeIdCount != 0 && localeIds == nullptr)) {
        CLIENT_LOG("NULL in locale Id's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (profileUriCount < 0 || (profileUriCount != 0 && profileUris == nullptr)) {
        CLIENT_LOG("NULL in profile URI's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    // The header's status is kept until the channel is known. If both fail, the missing channel is
    // reported, as BadInvalidState.
    const tagEnumStatusCode headerStatus = initHeader(header, session, ServiceType_GetEndpoints);
    HeldChannel channel(*this, session, true);
    tagEnumStatusCode status = channel.handle() == nullptr ? QxStatus(OpcUa_BadInvalidState) : headerStatus;
    if (!QxStatusIsBad(status)) {
        RequestDescr* request = new (std::nothrow)
            RequestDescr(ServiceType_GetEndpoints, ClientAsyncRequestType_GetEndpoints, session, caller, nullptr);
        if (request == nullptr || !request->m_registered) {
            // Deleting a null pointer does nothing, so one branch serves both cases: no memory,
            // and a request that the session did not take. The status below tells them apart.
            delete request;
            status = QxStatus(request == nullptr ? OpcUa_BadOutOfMemory : OpcUa_BadInvalidArgument);
        } else {
            // Filled before the begin call for the same reason as in clientAsyncRead. A null
            // callback is not refused in this function; the completion tests for it and then tells
            // nobody.
            request->m_contextNumber = requestHandle;
            request->m_callback = callback;
            status = QxStatus(s_clientStackApi.beginGetEndpoints(channel.handle(), &header, &endpointUrl,
                                                                 localeIdCount, localeIds, profileUriCount,
                                                                 profileUris, &FoundationStack::onClientResponseComplete,
                                                                 request));
            if (QxStatusIsBad(status)) {
                session->unregisterOpenRequest(request);
                delete request;
            }
        }
    }
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// Collects the client's certificate and description, a new nonce and the names for the session,
// then sends CreateSession. Each step runs only while the status is not bad, so the first failure
// skips the rest and falls through to the common clean-up.
tagEnumStatusCode FoundationStack::clientCreateSessionAsync(QxClientSession* session, Refcounted* caller,
                                                            unsigned int requestHandle, AsyncAgentCallback callback) {
    if (caller == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Security policy: " << session->getSecurityPolicy_API());
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSource,
                  "Security mode: " << static_cast<unsigned int>(session->getMessageSecurityMode_API()));

    // Everything is initialised before the first step that can fail, because the clean-up at the
    // end clears all of it on each path.
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    OpcUa_ApplicationDescription description;
    OpcUa_ApplicationDescription_Initialize(&description);
    OpcUa_ByteString certificate;
    OpcUa_ByteString_Initialize(&certificate);
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    OpcUa_String serverUri, endpointUrl, sessionName;
    OpcUa_String_Initialize(&serverUri);
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_Initialize(&sessionName);

    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        // The values are first copied from the application into objects of this function and then
        // converted to stack structures, so the stack call later works with no data of the
        // application.
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        if (application.isNull()) status = QxStatus(OpcUa_BadInvalidState);
        ByteStringStruct own;
        ApplicationDescriptionStruct own_description;
        if (!QxStatusIsBad(status)) status = application->getInstanceCertificate(own);
        if (!QxStatusIsBad(status)) status = own.get(certificate);
        if (!QxStatusIsBad(status)) status = application->getDescription(own_description);
        if (!QxStatusIsBad(status)) status = own_description.get(description, session->getPreferredLocales());
    }
    if (!QxStatusIsBad(status)) {
        // The nonce is the session's before anything is sent, also when the sending fails.
        status = generateNonce(nonce);
        // In OPC UA the server signs the client's nonce in its answer, so the session needs
        // exactly the nonce that is sent in order to check that signature. It is stored first
        // because the answer may be handled on another thread before the begin call returns.
        ByteStringStruct stored;
        if (!QxStatusIsBad(status)) status = stored.set(nonce);
        if (!QxStatusIsBad(status)) status = session->setClientNonce(stored);
    }
    if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_String_AttachCopy(&endpointUrl, session->getUrl_API().c_str()));
    if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_String_AttachCopy(&sessionName, session->getName().c_str()));
    if (!QxStatusIsBad(status))
        status = QxStatus(OpcUa_String_AttachCopy(&serverUri, session->getServerUri().c_str()));
    if (!QxStatusIsBad(status)) {
        // No authentication token yet: the server gives it in its answer.
        header.RequestHandle = requestHandle;
        // The fields are set one by one here, where the other session services use initHeader.
        // RequestHandle was set just before; the timestamp and the session's timeout for this
        // service complete the header.
        header.Timestamp = OpcUa_DateTime_UtcNow();
        header.TimeoutHint = session->getTimeout(ServiceType_CreateSession);
        RequestDescr* request = new (std::nothrow)
            RequestDescr(ServiceType_CreateSession, ClientAsyncRequestType_CreateSession, session, caller, nullptr);
        if (request == nullptr || !request->m_registered) {
            delete request;
            status = QxStatus(request == nullptr ? OpcUa_BadOutOfMemory : OpcUa_BadInvalidArgument);
        } else {
            request->m_contextNumber = requestHandle;
            request->m_callback = callback;
            // Besides the names and the nonce, this call tells the server the session timeout
            // asked for and the largest response the client accepts. The server may revise the
            // timeout, so the value in its answer counts.
            status = QxStatus(s_clientStackApi.beginCreateSession(
                channel.handle(), &header, &description, &serverUri, &endpointUrl, &sessionName, &nonce, &certificate,
                session->getSessionTimeout_API(), session->getMaxResponseMessageSize(),
                &FoundationStack::onClientResponseComplete, request));
            if (QxStatusIsBad(status)) {
                session->unregisterOpenRequest(request);
                delete request;
            } else {
                clientDoneServerRequest(session, status);
            }
        }
    }
    // The begin call has returned, so the structures are cleared on success too. The session has
    // its own copy of the nonce.
    OpcUa_String_Clear(&serverUri);
    OpcUa_String_Clear(&endpointUrl);
    OpcUa_String_Clear(&sessionName);
    OpcUa_ByteString_Clear(&nonce);
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_ApplicationDescription_Clear(&description);
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// Sends ActivateSession and returns. The response goes to the callback as it came; neither this
// function nor the completion stores the new server nonce in the session, so whoever receives the
// response has to do it before the next activation.
tagEnumStatusCode FoundationStack::clientActivateSessionAsync(QxClientSession* session, Refcounted* caller,
                                                              unsigned int requestHandle, AsyncAgentCallback callback) {
    if (caller == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // The channel is held already, so for a session without one no key is copied and nothing is
    // signed or encrypted.
    ActivateRequest built;
    tagEnumStatusCode status = built.build(session);
    if (QxStatusIsBad(status)) return status;
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    status = initHeader(header, session, ServiceType_ActivateSession);
    if (QxStatusIsBad(status)) return status;
    header.RequestHandle = requestHandle;
    RequestDescr* request = new (std::nothrow)
        RequestDescr(ServiceType_ActivateSession, ClientAsyncRequestType_ActivateSession, session, caller, nullptr);
    if (request == nullptr || !request->m_registered) {
        delete request;
        status = QxStatus(request == nullptr ? OpcUa_BadOutOfMemory : OpcUa_BadInvalidArgument);
    } else {
        request->m_contextNumber = requestHandle;
        request->m_callback = callback;
        // The request points into the local object built, whose destructor runs when this function
        // returns. A count of 0 goes with the certificates, so that array is not read.
        status = QxStatus(s_clientStackApi.beginActivateSession(
            channel.handle(), &header, &built.clientSignature, 0, built.certificates, built.localeCount, built.locales,
            &built.identity, &built.userTokenSignature, &FoundationStack::onClientResponseComplete, request));
        if (QxStatusIsBad(status)) {
            session->unregisterOpenRequest(request);
            delete request;
        } else {
            clientDoneServerRequest(session, status);
        }
    }
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// The blocking form, with the same request but its own handling of the answer: it stores the new
// server nonce itself. The request is built before the channel is taken, so signing and encrypting
// do not hold the shared channel.
tagEnumStatusCode FoundationStack::clientActivateSession(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ActivateRequest built;
    tagEnumStatusCode status = built.build(session);
    if (QxStatusIsBad(status)) return status;
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    status = initHeader(header, session, ServiceType_ActivateSession);
    if (QxStatusIsBad(status)) return status;
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) {
        OpcUa_RequestHeader_Clear(&header);
        return QxStatus(OpcUa_BadInvalidState);
    }
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_ByteString serverNonce;
    OpcUa_ByteString_Initialize(&serverNonce);
    OpcUa_Int32 resultCount = 0, diagnosticCount = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    status = QxStatus(s_clientStackApi.activateSession(channel.handle(), &header, &built.clientSignature, 0,
                                                       built.certificates, built.localeCount, built.locales,
                                                       &built.identity, &built.userTokenSignature, &response,
                                                       &serverNonce, &resultCount, &results, &diagnosticCount,
                                                       &diagnostics));
    // Given back as soon as the stack call ends; what follows works on local copies alone.
    channel.release();
    if (!QxStatusIsBad(status)) {
        // The stack call was not bad, so the server's verdict decides now. Only a bad one is a
        // failure; an Uncertain result still has its nonce taken over.
        if (OpcUa_IsBad(response.ServiceResult)) {
            status = QxStatus(response.ServiceResult);
            CLIENT_LOG("Bad response received for activate session: " << StatusName(status));
        } else {
            // The nonce from this answer replaces the old one, for build signs the next activation
            // with it. If it cannot be stored, the function reports a failure although the server
            // has activated the session.
            ByteStringStruct nonce;
            status = nonce.set(serverNonce);
            if (!QxStatusIsBad(status)) status = session->setServerNonce(nonce);
            if (QxStatusIsBad(status)) CLIENT_LOG("Failed to copy server nonce: " << StatusName(status));
        }
    }
    // The results are plain status codes that own nothing, so freeing the block is enough.
    // Diagnostic records hold strings and inner records, so each has to be cleared first.
    OpcUa_Memory_Free(results);
    FreeRecords(diagnosticCount, diagnostics, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// Ends the session on the server and prepares the client for it. The order matters: timers off,
// subscriptions marked and unlisted, then the request. These first steps are not undone if the
// request cannot be made or sent.
tagEnumStatusCode FoundationStack::clientCloseSessionAsync(QxClientSession* session, bool deleteSubscriptions,
                                                           Refcounted* caller, unsigned int requestHandle,
                                                           AsyncAgentCallback callback) {
    if (caller == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    HeldChannel channel(*this, session, true);
    if (channel.handle() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    /* The session's keep-alive and Publish timers stop first (the
     * connection monitoring stays); then the subscriptions are gone with the
     * session whatever the answer: each is marked disconnected and unlisted
     * before the request leaves. */
    {
        // The reference to the scheduler is held just for this block. If there is none, no timer
        // can be running and there is nothing to remove.
        Scheduler::Ref scheduler = Scheduler::acquire();
        if (scheduler != nullptr) {
            scheduler->removeAction(&session->pingAction());
            scheduler->removeAction(&session->publishRequestAction());
        }
    }
    for (const KwCmnPointer<QxClientSubscription>& subscription : session->getConnectedSubscriptions()) {
        // The subscription hears of the lost connection before the session forgets it. The flag
        // deleteSubscriptions plays no part here; it only tells the server whether to delete its
        // side.
        subscription->changeConnectionState(false);
        session->removeConnectedSubscription(subscription.get());
    }
    // The request is registered before the header is filled, so a failing header and a failing
    // begin call share the clean-up below, which takes it out of the session's set and deletes it.
    RequestDescr* request = new (std::nothrow)
        RequestDescr(ServiceType_CloseSession, ClientAsyncRequestType_CloseSession, session, caller, nullptr);
    if (request == nullptr || !request->m_registered) {
        delete request;
        return QxStatus(request == nullptr ? OpcUa_BadOutOfMemory : OpcUa_BadInvalidArgument);
    }
    // Set before sending, as the answer may come before the begin call returns.
    request->m_contextNumber = requestHandle;
    request->m_callback = callback;
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    tagEnumStatusCode status = initHeader(header, session, ServiceType_CloseSession);
    if (!QxStatusIsBad(status)) {
        header.RequestHandle = requestHandle;
        status = QxStatus(s_clientStackApi.beginCloseSession(channel.handle(), &header,
                                                             deleteSubscriptions ? OpcUa_True : OpcUa_False,
                                                             &FoundationStack::onClientResponseComplete, request));
    }
    if (QxStatusIsBad(status)) {
        session->unregisterOpenRequest(request);
        delete request;
    } else {
        clientDoneServerRequest(session, status);
    }
    OpcUa_RequestHeader_Clear(&header);
    return status;
}

// The expected type passed here has to belong to the response type in the template argument, since
// the cast in CompleteWithResponse relies on that match. The same holds for the two completions
// below.
tagEnumStatusCode FoundationStack::clientGetEndpointsComplete(void* response, OpcUa_EncodeableType* type,
                                                              RequestDescr* request, unsigned int status) {
    return CompleteWithResponse<OpcUa_GetEndpointsResponse, GetEndpointsAsyncAgentResponse>(
        response, type, request, status, OpcUa_GetEndpointsResponse_EncodeableType);
}

tagEnumStatusCode FoundationStack::clientCreateSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                               RequestDescr* request, unsigned int status) {
    return CompleteWithResponse<OpcUa_CreateSessionResponse, CreateSessionAsyncAgentResponse>(
        response, type, request, status, OpcUa_CreateSessionResponse_EncodeableType);
}

tagEnumStatusCode FoundationStack::clientActivateSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                                 RequestDescr* request, unsigned int status) {
    return CompleteWithResponse<OpcUa_ActivateSessionResponse, ActivateSessionAsyncAgentResponse>(
        response, type, request, status, OpcUa_ActivateSessionResponse_EncodeableType);
}

// Unlike the other session completions it hands on no response: a CloseSession answer has nothing
// but its header, so the requester gets the final status alone.
tagEnumStatusCode FoundationStack::clientCloseSessionComplete(void* response, OpcUa_EncodeableType* type,
                                                              RequestDescr* request, unsigned int status) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    // A bad transport status is reported as it is. With a Good or Uncertain one an answer must be
    // there, and a missing one counts as BadInvalidArgument.
    if ((status & 0x80000000u) == 0) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (type->TypeId == OpcUa_ServiceFault_EncodeableType.TypeId ||
                   type->TypeId == OpcUa_CloseSessionResponse_EncodeableType.TypeId) {
            // Both records begin with their response header.
            result = QxStatus(static_cast<OpcUa_ResponseHeader*>(response)->ServiceResult);
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    // The callback is told of failures too, so that a requester waiting for the end of the session
    // does not wait for ever. The answer is a local object, valid only during the call.
    if (request->m_callback != nullptr) {
        AsyncAgentResponse answer(request->m_serviceType, result);
        request->m_callback(request->m_userObject, request->m_userData, request->m_contextNumber, &answer);
    }
    return result;
}
