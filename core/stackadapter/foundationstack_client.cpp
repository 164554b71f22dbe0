/* The stack adapter's client side: the secure channel of a client session
 * and the synchronous discovery calls on it.
 *
 * For now every session gets a channel of its own (no sharing) and the
 * calls run on the caller's thread over the stack's client channel. The
 * channel table is guarded by m_clientChannelSync, which is held only while
 * an entry is looked up, added or taken out, never during traffic: calls of
 * several sessions run in parallel. */
#include <string.h>

#include <new>

#include "core/client/qxclientsession.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_channel.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

using NaltoUtil::SyncLock;

namespace {

// The secure channel's requested token lifetime.
const OpcUa_Int32 cRequestedLifetime = 3600000;

OpcUa_StatusCode IgnoreChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) {
    return OpcUa_Good;
}

// A stack view of a core byte string (no copy): -1 and null when empty.
OpcUa_ByteString Over(ByteStringStruct& bytes) {
    OpcUa_ByteString view;
    view.Length = bytes.getData() != nullptr ? static_cast<OpcUa_Int32>(bytes.getLength()) : -1;
    view.Data = bytes.getData();
    return view;
}

void LogNull(const char* what) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationStack", what);
}

template <typename Record>
void FreeRecords(OpcUa_Int32& count, Record*& records, void (*clear)(Record*)) {
    for (OpcUa_Int32 i = 0; records != nullptr && i < count; ++i) clear(&records[i]);
    OpcUa_Memory_Free(records);
    records = nullptr;
    count = 0;
}

}  // namespace

/* One session's channel with what it borrows: the stack channel refers to
 * the certificates, the key and the policy while it is connected, so they
 * live here as long as it does. */
struct FoundationStack::ClientChannel {
    OpcUa_Channel handle = nullptr;
    ByteStringStruct clientCertificate;
    ByteStringStruct clientPrivateKey;
    ByteStringStruct serverCertificate;
    OpcUa_ByteString clientCertificateView{-1, nullptr};
    OpcUa_ByteString clientPrivateKeyView{-1, nullptr};
    OpcUa_ByteString serverCertificateView{-1, nullptr};
    OpcUa_String policy;
    // The configuration the channel's PKI provider points at; released after the channel.
    std::shared_ptr<ValidationStore> pkiStore;

    ClientChannel() { OpcUa_String_Initialize(&policy); }
    ~ClientChannel() {
        if (handle != nullptr) OpcUa_Channel_Delete(&handle);
        pkiStore.reset();
        OpcUa_String_Clear(&policy);
        if (clientPrivateKey.getData() != nullptr) memset(clientPrivateKey.getData(), 0, clientPrivateKey.getLength());
    }
    ClientChannel(const ClientChannel&) = delete;
    ClientChannel& operator=(const ClientChannel&) = delete;
};

FoundationStack::ClientChannel* FoundationStack::takeClientChannel(const QxClientSession* session) {
    SyncLock guard(m_clientChannelSync);
    const auto entry = m_clientChannels.find(session);
    if (entry == m_clientChannels.end()) return nullptr;
    ClientChannel* channel = entry->second;
    m_clientChannels.erase(entry);
    return channel;
}

FoundationStack::ClientChannel* FoundationStack::findClientChannel(const QxClientSession* session) {
    SyncLock guard(m_clientChannelSync);
    const auto entry = m_clientChannels.find(session);
    return entry != m_clientChannels.end() ? entry->second : nullptr;
}

OpcUa_Channel FoundationStack::getConnectedChannel(QxClientSession* session) {
    ClientChannel* channel = findClientChannel(session);
    return channel != nullptr ? channel->handle : nullptr;
}

size_t FoundationStack::getClientChannelCount() {
    SyncLock guard(m_clientChannelSync);
    return m_clientChannels.size();
}

tagEnumStatusCode FoundationStack::clientOpenSecureChannel(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    session->setChannelSharing(false);
    ClientChannel* channel = new (std::nothrow) ClientChannel();
    if (channel == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    {
        // The entry is made first, so that a second open of the same session is refused at once.
        SyncLock guard(m_clientChannelSync);
        if (m_clientChannels.count(session) != 0) {
            delete channel;
            return QxStatus(OpcUa_BadInvalidState);
        }
        m_clientChannels[session] = channel;
    }
    const std::string url = session->getUrl();
    const std::string policy = session->getSecurityPolicy();
    const unsigned int mode = static_cast<unsigned int>(session->getMessageSecurityMode_API());
    unsigned int networkTimeout = session->getNetworkTimeout_API();
    if (networkTimeout == 0) networkTimeout = 60000;
    OpcUa_StatusCode status = OpcUa_Good;
    if (QxStatusIsBad(session->getClientCertificate(channel->clientCertificate)) ||
        QxStatusIsBad(session->getClientPrivateKey(channel->clientPrivateKey)) ||
        QxStatusIsBad(session->getServerCertificate(channel->serverCertificate)))
        status = OpcUa_BadOutOfMemory;
    if (OpcUa_IsGood(status)) status = OpcUa_String_AttachCopy(&channel->policy, policy.c_str());
    if (OpcUa_IsGood(status)) status = OpcUa_Channel_Create(&channel->handle, OpcUa_Channel_SerializerType_Binary);
    // Without a configured store the channel takes the server certificate the session expects.
    OpcUa_Void* pki = nullptr;
    if (OpcUa_IsGood(status)) {
        channel->clientCertificateView = Over(channel->clientCertificate);
        channel->clientPrivateKeyView = Over(channel->clientPrivateKey);
        channel->serverCertificateView = Over(channel->serverCertificate);
        status = clientPkiStore(channel->pkiStore, pki);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Channel_Connect(channel->handle, url.c_str(), IgnoreChannelEvent, nullptr,
                                       &channel->clientCertificateView, &channel->clientPrivateKeyView,
                                       &channel->serverCertificateView, pki, &channel->policy, cRequestedLifetime,
                                       mode, networkTimeout);
    }
    // The caller decides whether a failed open is worth a log record.
    if (OpcUa_IsBad(status)) delete takeClientChannel(session);
    return QxStatus(status);
}

tagEnumStatusCode FoundationStack::clientCloseSecureChannel(QxClientSession* session) {
    if (session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ClientChannel* channel = takeClientChannel(session);
    if (channel == nullptr) return QxStatus(OpcUa_BadInvalidState);
    const OpcUa_StatusCode status = OpcUa_Channel_Disconnect(channel->handle);
    delete channel;
    return QxStatus(status);
}

tagEnumStatusCode FoundationStack::clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                      OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                      OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                                      OpcUa_Int32* endpointCount,
                                                      OpcUa_EndpointDescription** endpoints) {
    if (session == nullptr) {
        LogNull("NULL in session");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (localeIds == nullptr) {
        LogNull("NULL in locale Id's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (profileUris == nullptr) {
        LogNull("NULL in locale profile URI's");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (endpointCount == nullptr || endpoints == nullptr) {
        LogNull("NULL in endpoint descriptions");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    *endpointCount = 0;
    *endpoints = nullptr;
    ClientChannel* channel = findClientChannel(session);
    if (channel == nullptr) return QxStatus(OpcUa_BadInvalidState);

    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    request.Timestamp = OpcUa_DateTime_UtcNow();
    request.TimeoutHint = session->getTimeout(ServiceType_GetEndpoints);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* records = nullptr;
    OpcUa_StatusCode status =
        OpcUa_ClientApi_GetEndpoints(channel->handle, &request, endpointUrl, localeCount, localeIds, profileUriCount,
                                     profileUris, &response, &count, &records);
    if (OpcUa_IsGood(status)) status = response.ServiceResult;
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);
    // A failed answer leaves nothing behind; a null array or a negative count is no endpoint.
    if (OpcUa_IsBad(status) || records == nullptr || count <= 0) {
        FreeRecords(count, records, OpcUa_EndpointDescription_Clear);
        return QxStatus(status);
    }
    *endpointCount = count;
    *endpoints = records;
    return QxStatus(status);
}

tagEnumStatusCode FoundationStack::clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                                     OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                                     OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                                     OpcUa_Int32* serverCount, OpcUa_ApplicationDescription** servers) {
    if (serverCount == nullptr || servers == nullptr) {
        LogNull("NULL in server descriptions");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    *serverCount = 0;
    *servers = nullptr;
    if (session == nullptr) {
        LogNull("NULL in session");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    ClientChannel* channel = findClientChannel(session);
    if (channel == nullptr) return QxStatus(OpcUa_BadInvalidState);

    OpcUa_RequestHeader request;
    OpcUa_RequestHeader_Initialize(&request);
    request.TimeoutHint = session->getTimeout(ServiceType_FindServers);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0;
    OpcUa_ApplicationDescription* records = nullptr;
    OpcUa_StatusCode status = OpcUa_ClientApi_FindServers(channel->handle, &request, endpointUrl, localeCount,
                                                          localeIds, serverUriCount, serverUris, &response, &count,
                                                          &records);
    if (!OpcUa_IsBad(status) && !OpcUa_IsUncertain(status)) status = response.ServiceResult;
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&request);
    if (OpcUa_IsBad(status) || OpcUa_IsUncertain(status) || records == nullptr || count <= 0) {
        FreeRecords(count, records, OpcUa_ApplicationDescription_Clear);
        return QxStatus(OpcUa_IsBad(status) || OpcUa_IsUncertain(status) ? status : OpcUa_Good);
    }
    *serverCount = count;
    *servers = records;
    return QxStatus(OpcUa_Good);
}
