/* Registration of this server with a discovery server: the RegisterServer
 * request built from the application's own description and sent on the
 * client session's secure channel, and the outcome of its answer, which
 * comes back by the client side's completion road. */
#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_workitem.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"
#include "qx_workitemprocessor.h"
#include "requestdescr.h"
#include "securechannel.h"

namespace {

const char* const cRegistrationSource = "FoundationStack";

tagEnumStatusCode CopyText(OpcUa_String& target, const char* text) {
    return UaHelper::SetUtf8OpcUa_String(&target, text);
}

}  // namespace

// Reduces the completion to one outcome, from the transport status, the check of the response type
// or the server's own result, and hands it both to the requester's callback and to the caller. It
// does not delete descr.
tagEnumStatusCode FoundationStack::onRegisterServerComplete(void* response, OpcUa_EncodeableType* type,
                                                            RequestDescr* descr, unsigned int completion) {
    if (descr == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const OpcUa_StatusCode status = static_cast<OpcUa_StatusCode>(completion);
    tagEnumStatusCode outcome;
    if (OpcUa_IsBad(status)) {
        // The stack delivers a response only with a good status.
        if (status == OpcUa_BadTimeout) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                          "Timeout occurred when registering server.");
        } else {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                          "Error when when registering server: " << QxGetEnumStatusCodeString(QxStatus(status)));
        }
        outcome = QxStatus(status);
    } else if (response == nullptr || type == nullptr ||
               (type->TypeId != OpcUa_RegisterServerResponse_EncodeableType.TypeId &&
                type->TypeId != OpcUa_ServiceFault_EncodeableType.TypeId)) {
        // The type check has to come before the cast in the next branch, which reads the record as
        // a response header.
        outcome = QxStatus(OpcUa_BadInvalidArgument);
    } else {
        // Both records begin with their response header.
        const OpcUa_StatusCode result = static_cast<OpcUa_ResponseHeader*>(response)->ServiceResult;
        // A service fault lands here as well as a registration response, so an error from the
        // server is reported the same way in both cases.
        if (OpcUa_IsBad(result))
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                          "Error reported in registration response: "
                              << QxGetEnumStatusCodeString(QxStatus(result)));
        outcome = QxStatus(result);
    }
    if (descr->m_callback != nullptr) {
        // The answer lives on this stack frame, so the callback must copy whatever it wants to
        // keep after it returns.
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(cServiceTypeRegisterServer), outcome);
        descr->m_callback(descr->m_userObject, descr->m_userData, descr->m_contextNumber, &answer);
    }
    return outcome;
}

// Expects an initialised record. Each step runs only while status is still good, so the first
// failure is the one returned, and the record is then cleared so that no half-filled description
// remains.
tagEnumStatusCode FoundationStack::fillRegisteredServer(OpcUa_RegisteredServer& server, bool isOnline) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return QxStatus(OpcUa_BadInvalidState);
    ApplicationDescriptionStruct description;
    tagEnumStatusCode status = application->getDescription(description);
    const std::vector<std::string> locales = application->getPreferredLocales();
    if (!QxStatusIsBad(status)) status = CopyText(server.ServerUri, description.m_applicationUri);
    if (!QxStatusIsBad(status)) status = CopyText(server.ProductUri, description.m_productUri);
    if (!QxStatusIsBad(status)) {
        server.ServerNames = static_cast<OpcUa_LocalizedText*>(OpcUa_Memory_Alloc(sizeof(OpcUa_LocalizedText)));
        if (server.ServerNames == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // The element is initialised and counted before its text is fetched. If get fails, the
            // clear at the end then finds one valid element and frees the array with it.
            OpcUa_LocalizedText_Initialize(server.ServerNames);
            server.NoOfServerNames = 1;
            status = description.m_applicationName.get(*server.ServerNames, locales);
        }
    }
    server.ServerType = static_cast<OpcUa_ApplicationType>(description.m_applicationType);
    if (!QxStatusIsBad(status)) {
        status = UaHelper::OpcUa_Array_String_Copy(server.DiscoveryUrls, description.m_discoveryUrls,
                                                   description.m_noOfDiscoveryUrls);
        // The count is set only once the copy has succeeded, so the clear below does not walk an
        // array that was not made.
        if (!QxStatusIsBad(status)) server.NoOfDiscoveryUrls = static_cast<OpcUa_Int32>(description.m_noOfDiscoveryUrls);
    }
    server.IsOnline = isOnline ? OpcUa_True : OpcUa_False;
    if (QxStatusIsBad(status)) OpcUa_RegisteredServer_Clear(&server);
    return status;
}

// A good return means only that the request was sent; the outcome of the registration reaches the
// requester later through the callback. A bad return means that no request is left open and the
// descriptor is gone.
tagEnumStatusCode FoundationStack::registerServerAsync(QxClientSession* session, bool isOnline,
                                                       Refcounted* requester, unsigned int kind,
                                                       AsyncAgentCallback callback) {
    if (requester == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<SecureChannel> held;
    // Once the channel is occupied there is no early return: every later failure travels in status
    // down to releaseClientChannel, which must match this call.
    OpcUa_Channel channel = occupyClientChannel(session, held);
    if (channel == nullptr) return QxStatus(OpcUa_BadInvalidState);

    OpcUa_RequestHeader header;
    // Header and server record are both initialised before anything can fail, so the clears at the
    // end are valid on every path.
    OpcUa_RequestHeader_Initialize(&header);
    OpcUa_RegisteredServer server;
    OpcUa_RegisteredServer_Initialize(&server);
    const tagEnumServiceType service = static_cast<tagEnumServiceType>(cServiceTypeRegisterServer);
    tagEnumStatusCode status = fillRegisteredServer(server, isOnline);
    if (!QxStatusIsBad(status)) {
        // The same number goes into the request descriptor as well, which ties the request on the
        // wire to the requester's own context number.
        header.RequestHandle = kind;
        header.TimeoutHint = session->getTimeout(service);
        header.Timestamp = OpcUa_DateTime_UtcNow();
        RequestDescr* descr = new (std::nothrow)
            RequestDescr(service, ClientAsyncRequestType_RegisterServer, session, requester, callback, kind);
        if (descr == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // Registered before sending, because the completion may run before beginRegisterServer
            // returns and the request must be known to the session by then.
            status = session->registerOpenRequest(descr);
            if (!QxStatusIsBad(status))
                status = QxStatus(s_clientStackApi.beginRegisterServer(channel, &header, &server,
                                                                      &FoundationStack::onClientResponseComplete,
                                                                      descr));
            // Not sent: no answer will come for it.
            if (QxStatusIsBad(status)) {
                // The session has to forget the descriptor before it is deleted, or it would keep
                // a dangling pointer. After a successful send descr is not touched here again,
                // since the completion may already be using it.
                session->unregisterOpenRequest(descr);
                delete descr;
            }
        }
    }
    releaseClientChannel(held, channel);
    OpcUa_RequestHeader_Clear(&header);
    // Also runs after fillRegisteredServer has cleared the record on failure; clearing it twice
    // does no harm, as the first clear resets its fields.
    OpcUa_RegisteredServer_Clear(&server);
    return status;
}
