/* A stack adapter whose client calls answer from the test: it records what
 * each call was given (the session's URL, mode, policy, certificates, key,
 * channel sharing and time-out hint; the request's endpoint URL, locale ids
 * and filter) and answers chosen statuses and records, which it makes in
 * stack memory as the real adapter would. A hook can hold a service call. */
#ifndef TESTS_CORE_APPLICATION_FAKE_CLIENT_STACK_H_
#define TESTS_CORE_APPLICATION_FAKE_CLIENT_STACK_H_

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"

class FakeClientStack : public FoundationStack {
public:
    using Bytes = std::vector<unsigned char>;

    struct Call {
        std::string what;  // "open", "close", "GetEndpoints", "FindServers"
        const QxClientSession* session = nullptr;
        std::string sessionUrl;
        unsigned int mode = 0;
        std::string policy;
        Bytes clientCertificate, clientKey, serverCertificate;
        bool channelSharing = true;
        // The service calls only.
        std::string endpointUrl;
        unsigned int timeoutHint = 0;
        bool localesGiven = false, filterGiven = false;  // non-null arrays
        std::vector<std::string> locales, filter;
    };

    struct Endpoint {
        std::string url, policy, transport;
        int mode;
        size_t certificateLength;
        std::string name, applicationUri, productUri, gatewayUri, discoveryProfileUri;
        std::vector<std::string> tokenPolicies;
    };
    struct Server {
        std::string locale, name;
        int type;
        std::string applicationUri, discoveryProfileUri, productUri, gatewayUri;
    };

    // The answers.
    tagEnumStatusCode openStatus = QxStatus(OpcUa_Good);
    tagEnumStatusCode serviceStatus = QxStatus(OpcUa_Good);
    std::vector<Endpoint> endpoints;
    std::vector<Server> servers;
    // Runs inside each service call, before it answers, with the endpoint URL.
    std::function<void(const std::string&)> duringService;

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.what);
        return out;
    }
    size_t openChannels() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open.size();
    }

    tagEnumStatusCode clientOpenSecureChannel(QxClientSession* session) override {
        session->setChannelSharing(false);
        record(session, "open");
        if (QxStatusIsBad(openStatus)) return openStatus;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open.insert(session);
        return openStatus;
    }
    tagEnumStatusCode clientCloseSecureChannel(QxClientSession* session) override {
        record(session, "close");
        std::lock_guard<std::mutex> guard(m_mutex);
        return QxStatus(m_open.erase(session) == 1 ? OpcUa_Good : OpcUa_BadInvalidState);
    }
    tagEnumStatusCode clientGetEndpoints(QxClientSession* session, const OpcUa_String* endpointUrl,
                                         OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                         OpcUa_Int32 profileUriCount, const OpcUa_String* profileUris,
                                         OpcUa_Int32* count, OpcUa_EndpointDescription** out) override {
        *count = 0;
        *out = nullptr;
        record(session, "GetEndpoints", endpointUrl, localeCount, localeIds, profileUriCount, profileUris,
               session->getTimeout(ServiceType_GetEndpoints));
        if (duringService) duringService(Text(endpointUrl));
        if (QxStatusIsBad(serviceStatus)) return serviceStatus;
        if (endpoints.empty()) return serviceStatus;
        OpcUa_EndpointDescription* records = Allocate<OpcUa_EndpointDescription>(endpoints.size());
        if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_StatusCode status = OpcUa_Good;
        for (size_t i = 0; i < endpoints.size(); ++i) OpcUa_EndpointDescription_Initialize(&records[i]);
        for (size_t i = 0; i < endpoints.size(); ++i) status |= Fill(records[i], endpoints[i]);
        if (OpcUa_IsBad(status)) {
            for (size_t i = 0; i < endpoints.size(); ++i) OpcUa_EndpointDescription_Clear(&records[i]);
            OpcUa_Memory_Free(records);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        *count = static_cast<OpcUa_Int32>(endpoints.size());
        *out = records;
        return serviceStatus;
    }
    tagEnumStatusCode clientFindServers(QxClientSession* session, const OpcUa_String* endpointUrl,
                                        OpcUa_Int32 localeCount, const OpcUa_String* localeIds,
                                        OpcUa_Int32 serverUriCount, const OpcUa_String* serverUris,
                                        OpcUa_Int32* count, OpcUa_ApplicationDescription** out) override {
        *count = 0;
        *out = nullptr;
        record(session, "FindServers", endpointUrl, localeCount, localeIds, serverUriCount, serverUris,
               session->getTimeout(ServiceType_FindServers));
        if (duringService) duringService(Text(endpointUrl));
        if (QxStatusIsBad(serviceStatus)) return serviceStatus;
        if (servers.empty()) return serviceStatus;
        OpcUa_ApplicationDescription* records = Allocate<OpcUa_ApplicationDescription>(servers.size());
        if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        OpcUa_StatusCode status = OpcUa_Good;
        for (size_t i = 0; i < servers.size(); ++i) OpcUa_ApplicationDescription_Initialize(&records[i]);
        for (size_t i = 0; i < servers.size(); ++i) {
            const Server& s = servers[i];
            OpcUa_ApplicationDescription& a = records[i];
            status |= Copy(a.ApplicationName.Locale, s.locale) | Copy(a.ApplicationName.Text, s.name);
            a.ApplicationType = static_cast<OpcUa_ApplicationType>(s.type);
            status |= Copy(a.ApplicationUri, s.applicationUri) | Copy(a.DiscoveryProfileUri, s.discoveryProfileUri);
            status |= Copy(a.ProductUri, s.productUri) | Copy(a.GatewayServerUri, s.gatewayUri);
        }
        if (OpcUa_IsBad(status)) {
            for (size_t i = 0; i < servers.size(); ++i) OpcUa_ApplicationDescription_Clear(&records[i]);
            OpcUa_Memory_Free(records);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        *count = static_cast<OpcUa_Int32>(servers.size());
        *out = records;
        return serviceStatus;
    }

    static std::string Text(const OpcUa_String* text) {
        const char* raw = text != nullptr ? OpcUa_String_GetRawString(text) : nullptr;
        return raw != nullptr ? raw : "";
    }

private:
    template <typename T>
    static T* Allocate(size_t count) {
        return static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(T))));
    }
    static OpcUa_StatusCode Copy(OpcUa_String& target, const std::string& text) {
        return text.empty() ? OpcUa_Good : OpcUa_String_AttachCopy(&target, text.c_str());
    }
    static OpcUa_StatusCode Fill(OpcUa_EndpointDescription& d, const Endpoint& e) {
        OpcUa_StatusCode status = Copy(d.EndpointUrl, e.url) | Copy(d.SecurityPolicyUri, e.policy) |
                                  Copy(d.TransportProfileUri, e.transport);
        d.SecurityMode = static_cast<OpcUa_MessageSecurityMode>(e.mode);
        status |= Copy(d.Server.ApplicationName.Text, e.name) | Copy(d.Server.ApplicationUri, e.applicationUri) |
                  Copy(d.Server.ProductUri, e.productUri) | Copy(d.Server.GatewayServerUri, e.gatewayUri) |
                  Copy(d.Server.DiscoveryProfileUri, e.discoveryProfileUri);
        if (e.certificateLength > 0) {
            d.ServerCertificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(e.certificateLength));
            if (d.ServerCertificate.Data == nullptr) return OpcUa_BadOutOfMemory;
            d.ServerCertificate.Length = static_cast<OpcUa_Int32>(e.certificateLength);
            for (size_t i = 0; i < e.certificateLength; ++i) d.ServerCertificate.Data[i] = static_cast<OpcUa_Byte>(i);
        }
        if (!e.tokenPolicies.empty()) {
            d.UserIdentityTokens = Allocate<OpcUa_UserTokenPolicy>(e.tokenPolicies.size());
            if (d.UserIdentityTokens == nullptr) return OpcUa_BadOutOfMemory;
            d.NoOfUserIdentityTokens = static_cast<OpcUa_Int32>(e.tokenPolicies.size());
            for (size_t i = 0; i < e.tokenPolicies.size(); ++i) {
                OpcUa_UserTokenPolicy_Initialize(&d.UserIdentityTokens[i]);
                status |= Copy(d.UserIdentityTokens[i].PolicyId, e.tokenPolicies[i]);
            }
        }
        return status;
    }
    static Bytes Of(const ByteStringStruct& b) {
        return b.getData() != nullptr ? Bytes(b.getData(), b.getData() + b.getLength()) : Bytes();
    }
    static std::vector<std::string> Texts(OpcUa_Int32 count, const OpcUa_String* strings) {
        std::vector<std::string> out;
        for (OpcUa_Int32 i = 0; strings != nullptr && i < count; ++i) out.push_back(Text(&strings[i]));
        return out;
    }

    void record(QxClientSession* session, const char* what, const OpcUa_String* endpointUrl = nullptr,
                OpcUa_Int32 localeCount = 0, const OpcUa_String* locales = nullptr, OpcUa_Int32 filterCount = 0,
                const OpcUa_String* filter = nullptr, unsigned int timeoutHint = 0) {
        Call call;
        call.what = what;
        call.session = session;
        call.sessionUrl = session->getUrl();
        call.mode = static_cast<unsigned int>(session->getMessageSecurityMode_API());
        call.policy = session->getSecurityPolicy();
        ByteStringStruct bytes;
        session->getClientCertificate(bytes);
        call.clientCertificate = Of(bytes);
        session->getClientPrivateKey(bytes);
        call.clientKey = Of(bytes);
        session->getServerCertificate(bytes);
        call.serverCertificate = Of(bytes);
        call.channelSharing = session->getChannelSharing();
        call.endpointUrl = Text(endpointUrl);
        call.timeoutHint = timeoutHint;
        call.localesGiven = locales != nullptr;
        call.filterGiven = filter != nullptr;
        call.locales = Texts(localeCount, locales);
        call.filter = Texts(filterCount, filter);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(call);
    }

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::set<const QxClientSession*> m_open;
};

#endif
