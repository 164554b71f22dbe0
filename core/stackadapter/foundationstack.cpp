#include "foundationstack.h"

#include <mutex>
#include <new>

#include <string.h>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "opcua_p_openssl.h"
#include "opcua_utilities.h"
#include "qx_enumerations.h"

KwCmnPointer<FoundationStack> FoundationStack::m_instance;

namespace {
// Threads may end at the same time; each must find the same singleton.
std::mutex g_foundationStackInstanceMutex;
}  // namespace

FoundationStack::FoundationStack() { memset(&m_pkiConfig, 0, sizeof(m_pkiConfig)); }

FoundationStack::~FoundationStack() {
    // A session that never closed its channel: the channel goes with the adapter.
    while (!m_clientChannels.empty()) clientCloseSecureChannel(const_cast<QxClientSession*>(m_clientChannels.begin()->first));
}

KwCmnPointer<FoundationStack> FoundationStack::instance() {
    std::lock_guard<std::mutex> guard(g_foundationStackInstanceMutex);
    if (m_instance.isNull()) m_instance = new (std::nothrow) FoundationStack();
    return m_instance;
}

void FoundationStack::cleanupThreadState() {
    /* The platform layer's function is called directly, not through the
     * stack's call table, so the thread's state is freed whether or not the
     * stack is initialised: a thread ending while the stack is down does not
     * keep its error queue. */
    OpcUa_P_OpenSSL_Thread_Cleanup();
}

void QxCleanupThreadInternal() {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->cleanupThreadState();
}

namespace {

// A zero-terminated copy in stack memory; null when it cannot be allocated.
char* StackCopy(const std::string& text) {
    if (text.size() >= 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size() + 1)));
    if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FreeStackCopy(char* copy, bool secret) {
    if (copy == nullptr) return;
    if (secret) {
        volatile char* p = copy;
        while (*p != '\0') *p++ = 0;
    }
    OpcUa_Memory_Free(copy);
}

}  // namespace

tagEnumStatusCode FoundationStack::loadPrivateKey(OpcUa_Key& key, const std::string& fileName,
                                                  const std::string& password) {
    NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "FoundationStack::loadPrivateKey");
    OpcUa_PKIProvider provider;
    memset(&provider, 0, sizeof(provider));
    const OpcUa_StatusCode created = OpcUa_PKIProvider_Create(&m_pkiConfig, &provider);
    if (OpcUa_IsBad(created)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Failed to create PKI provider");
        OpcUa_PKIProvider_Delete(&provider);
        return QxStatus(created);
    }
    char* path = StackCopy(fileName);
    char* secret = StackCopy(password);
    tagEnumStatusCode status = QxStatus(OpcUa_BadOutOfMemory);
    if (path != nullptr && secret != nullptr) {
        status = provider.LoadPrivateKeyFromFile == nullptr
                     ? QxStatus(OpcUa_BadNotSupported)
                     : QxStatus(provider.LoadPrivateKeyFromFile(path, OpcUa_Crypto_Encoding_PEM, secret, &key.Key));
        if (static_cast<unsigned int>(status) != OpcUa_Good) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Failed to load private key: '" << fileName << "'" << ", error: "
                                                      << QxGetEnumStatusCodeString(status));
        } else {
            key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        }
    }
    FreeStackCopy(path, false);
    FreeStackCopy(secret, true);
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}

// ------------------------------------------------------------ server registration

namespace {

// What travels with a sent RegisterServer to its completion.
struct RegisterServerRequest {
    KwCmnPointer<QxClientSession> session;
    Refcounted* requester;
    unsigned int kind;
    AsyncAgentCallback callback;
};

const char* const cRegistrationSource = "FoundationStack";

tagEnumStatusCode CopyText(OpcUa_String& target, const char* text) {
    return UaHelper::SetUtf8OpcUa_String(&target, text);
}

// The outcome of a RegisterServer answer, with its log line when it is bad.
tagEnumStatusCode RegistrationOutcome(OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_StatusCode status) {
    if (OpcUa_IsBad(status)) {
        if (status == OpcUa_BadTimeout) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                          "Timeout occurred when registering server.");
        } else {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                          "Error when when registering server: " << QxGetEnumStatusCodeString(QxStatus(status)));
        }
        return QxStatus(status);
    }
    if (response == nullptr || type == nullptr ||
        (type->TypeId != OpcUa_RegisterServerResponse_EncodeableType.TypeId &&
         type->TypeId != OpcUa_ServiceFault_EncodeableType.TypeId))
        return QxStatus(OpcUa_BadInvalidArgument);
    // Both records begin with their response header.
    const OpcUa_StatusCode result = static_cast<OpcUa_ResponseHeader*>(response)->ServiceResult;
    if (OpcUa_IsBad(result))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRegistrationSource,
                      "Error reported in registration response: " << QxGetEnumStatusCodeString(QxStatus(result)));
    return QxStatus(result);
}

OpcUa_StatusCode OnRegisterServerComplete(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type,
                                          OpcUa_Void* data, OpcUa_StatusCode status) {
    RegisterServerRequest* request = static_cast<RegisterServerRequest*>(data);
    const tagEnumStatusCode outcome = RegistrationOutcome(response, type, status);
    if (response != nullptr && type != nullptr) OpcUa_EncodeableObject_Delete(type, &response);
    if (request != nullptr) {
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer),
                                  outcome);
        request->callback(request->requester, nullptr, request->kind, &answer);
        delete request;
    }
    return OpcUa_Good;
}

}  // namespace

OpcUa_Channel FoundationStack::getConnectedChannel(QxClientSession*) { return nullptr; }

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
            OpcUa_LocalizedText_Initialize(server.ServerNames);
            server.NoOfServerNames = 1;
            status = description.m_applicationName.get(*server.ServerNames, locales);
        }
    }
    server.ServerType = static_cast<OpcUa_ApplicationType>(description.m_applicationType);
    if (!QxStatusIsBad(status)) {
        status = UaHelper::OpcUa_Array_String_Copy(server.DiscoveryUrls, description.m_discoveryUrls,
                                                   description.m_noOfDiscoveryUrls);
        if (!QxStatusIsBad(status)) server.NoOfDiscoveryUrls = static_cast<OpcUa_Int32>(description.m_noOfDiscoveryUrls);
    }
    server.IsOnline = isOnline ? OpcUa_True : OpcUa_False;
    if (QxStatusIsBad(status)) OpcUa_RegisteredServer_Clear(&server);
    return status;
}

tagEnumStatusCode FoundationStack::registerServerAsync(QxClientSession* session, bool isOnline,
                                                       Refcounted* requester, unsigned int kind,
                                                       AsyncAgentCallback callback) {
    if (requester == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    OpcUa_Channel channel = getConnectedChannel(session);
    if (channel == nullptr) return QxStatus(OpcUa_BadInvalidState);

    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    OpcUa_RegisteredServer server;
    OpcUa_RegisteredServer_Initialize(&server);
    tagEnumStatusCode status = fillRegisteredServer(server, isOnline);
    if (!QxStatusIsBad(status)) {
        header.RequestHandle = kind;
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        header.TimeoutHint = application->getServiceTimeout_API(TimeoutGroup_Session);
        header.Timestamp = OpcUa_DateTime_UtcNow();
        RegisterServerRequest* request = new (std::nothrow) RegisterServerRequest{session, requester, kind, callback};
        if (request == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            status = QxStatus(
                OpcUa_ClientApi_BeginRegisterServer(channel, &header, &server, &OnRegisterServerComplete, request));
            // Not sent: the completion never comes.
            if (QxStatusIsBad(status)) delete request;
        }
    }
    OpcUa_RequestHeader_Clear(&header);
    OpcUa_RegisteredServer_Clear(&server);
    return status;
}
