/* A small server on the stack's endpoint alone: the discovery services
 * GetEndpoints and FindServers answered from the endpoint's own offer, every
 * other service left to the stack's default (BadNotImplemented as a
 * ServiceFault). Used by examples/stack_server.cpp and by the tests. */
#ifndef OSTRIK_EXAMPLES_STACK_SERVER_SERVICES_H_
#define OSTRIK_EXAMPLES_STACK_SERVER_SERVICES_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "examples/free_port.h"
#include "opcua_endpoint.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_pki.h"
#include "opcua_statuscodes.h"

namespace StackServer {

// Policies are matched as whole strings, so these must stay exactly as the standard spells them.
// The same constants feed the advertised offers and the policy list given to the stack.
const char* const kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const kPolicyBasic128Rsa15 = "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15";
const char* const kPolicyBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
const char* const kPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const char* const kTransportUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
const char* const kTransportHttps = "http://opcfoundation.org/UA-Profile/Transport/https-uabinary";
// This URI goes both into the certificate's subject alternative name and into the application
// description. OPC UA clients may compare the two, so after a change here an existing own.der has
// to be made again.
const char* const kApplicationUri = "urn:ostrik:stack_server";
const char* const kProductUri = "urn:ostrik:stack";
const char* const kApplicationName = "OstrikUA stack server";

/* One offered policy and mode (OPC UA numbering: 1 None, 2 Sign,
 * 3 SignAndEncrypt). */
struct Offer {
    std::string policy;
    OpcUa_Int32 mode;
};

/* None, then the three policies each with Sign and SignAndEncrypt. */
inline std::vector<Offer> AllOffers()
{
    // Gives 1 + 3 * 2 = 7 offers, which become seven endpoint descriptions for one URL.
    std::vector<Offer> offers = {{kPolicyNone, 1}};
    for (const char* policy : {kPolicyBasic128Rsa15, kPolicyBasic256, kPolicyBasic256Sha256}) {
        offers.push_back({policy, 2});
        offers.push_back({policy, 3});
    }
    return offers;
}

// Makes text a single word for the shell. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

/* A self-signed application certificate for the server in DIR/own.der, with
 * its key as the stack takes it (PKCS#1 DER) in DIR/own_key.der and as PEM
 * in DIR/own_key.pem, made with the openssl command. */
/* hostNames: more DNS names for the subject alternative names (letters,
 * digits, '.' and '-' only; others are left out). */
inline bool MakeOwnCertificate(const std::string& dir, const std::string& applicationUri = kApplicationUri,
                               const std::string& commonName = "OstrikUA stack server",
                               const std::vector<std::string>& hostNames = {})
{
    std::string dnsNames;
    for (const std::string& name : hostNames) {
        // The names land inside a quoted shell argument and a comma separated list, where a quote
        // or comma would change the meaning. So "plc-1.local" adds ",DNS:plc-1.local", while "a,b"
        // and the empty name are dropped without failing the call.
        bool fit = !name.empty();
        for (char c : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char above 127 can have.
            fit = fit && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
        }
        if (fit) {
            dnsNames += ",DNS:" + name;
        }
    }
    const std::string pem = Quoted(dir + "/own.pem"), keyPem = Quoted(dir + "/own_key.pem");
    // Three commands joined by &&, so each runs only if the one before succeeded. The first makes
    // the key and the self-signed certificate as PEM, with -nodes leaving the key without a
    // passphrase. The second converts the certificate to DER. The third writes the key as DER,
    // where -traditional selects PKCS#1 instead of PKCS#8.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -keyout " + keyPem + " -out " + pem +
        " -subj '/CN=" + commonName + "/O=OstrikUA'"
        " -addext 'subjectAltName=URI:" + applicationUri + ",IP:127.0.0.1,DNS:localhost" + dnsNames + "'"
        " -addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign'"
        " -addext 'extendedKeyUsage=serverAuth,clientAuth' 2>/dev/null"
        " && openssl x509 -in " + pem + " -outform DER -out " + Quoted(dir + "/own.der") +
        " && openssl rsa -in " + keyPem + " -traditional -outform DER -out " + Quoted(dir + "/own_key.der") +
        " 2>/dev/null";
    // Zero means that the whole chain succeeded. A missing openssl command makes the shell return
    // a nonzero status, so that also ends as false.
    return std::system(command.c_str()) == 0;
}

/* A PKI that trusts every client certificate (for trying peers): the
 * platform's OpenSSL provider with store and validation replaced. */
inline OpcUa_P_PKI_StoreConfig AcceptAllPki()
{
    // Static because the returned configuration holds only this object's address, so the table
    // must outlive every endpoint using it. The lambda runs once, on the first call. The inner
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    static OpcUa_PKIProvider s_acceptAll = [] {
        OpcUa_PKIProvider p;
        std::memset(&p, 0, sizeof(p));
        p.OpenCertificateStore = [](OpcUa_PKIProvider*, OpcUa_Void** store) -> OpcUa_StatusCode {
            // There is no real store, but the caller still receives a non-null handle to pass on
            // to the other two functions.
            static int s_store = 0;
            *store = &s_store;
            return OpcUa_Good;
        };
        p.ValidateCertificate = [](OpcUa_PKIProvider*, OpcUa_ByteString*, OpcUa_Void*,
                                   OpcUa_Int32* code) -> OpcUa_StatusCode {
            // The verdict has two channels, this detail code and the return value, and both have
            // to report success.
            if (code != OpcUa_Null) {
                *code = 0;
            }
            return OpcUa_Good;
        };
        p.CloseCertificateStore = [](OpcUa_PKIProvider*, OpcUa_Void** store) -> OpcUa_StatusCode {
            // Nothing was allocated on opening, so closing only clears the caller's handle.
            if (store != OpcUa_Null) {
                *store = OpcUa_Null;
            }
            return OpcUa_Good;
        };
        return p;
    }();
    OpcUa_P_PKI_StoreConfig config;
    std::memset(&config, 0, sizeof(config));
    config.PkiType = OpcUa_P_PKI_Type_Override;
    config.Override = &s_acceptAll;
    return config;
}

// Gives the target its own copy, so an answer can be cleared without touching the server's table.
// The target must already be initialized, and text ends at its first zero byte.
inline OpcUa_StatusCode CopyText(OpcUa_String* target, const std::string& text)
{
    return OpcUa_String_AttachCopy(target, text.c_str());
}

inline OpcUa_StatusCode CopyBytes(OpcUa_ByteString* target, const std::vector<OpcUa_Byte>& bytes)
{
    target->Length = (OpcUa_Int32)bytes.size();
    target->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)bytes.size());
    if (target->Data == OpcUa_Null) {
        // A length of -1 is how OPC UA marks a null byte string. Without the reset, later cleanup
        // or encoding would see a length with no data behind it.
        target->Length = -1;
        return OpcUa_BadOutOfMemory;
    }
    // An empty vector may return a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(target->Data, bytes.data(), bytes.size());
    }
    return OpcUa_Good;
}

/* What the discovery services answer: the endpoint URLs with their offers,
 * the server certificate and the application. */
struct Server {
    // One listening URL with the policies offered on it and the transport profile that tells
    // clients how to talk to it.
    struct Listening {
        std::string url;
        std::vector<Offer> offers;
        std::string transport;
    };
    // The stack's threads read this while requests are answered and no lock protects it, so it may
    // change only while no endpoint is listening.
    std::vector<Listening> endpoints;
    // The DER certificate sent in each endpoint description. The caller must set it before
    // opening, to the same bytes it passes to the stack.
    std::vector<OpcUa_Byte> certificate;

    // Fills one description with copies of the fixed names and of every listening URL. It is used
    // for FindServers and again for each row of GetEndpoints. On failure the structure stays
    // partly filled but initialized, so it can still be cleared.
    OpcUa_StatusCode fillApplication(OpcUa_ApplicationDescription* application) const
    {
        OpcUa_ApplicationDescription_Initialize(application);
        OpcUa_StatusCode status = CopyText(&application->ApplicationUri, kApplicationUri);
        // Good is 0 and a bad code has its top bit set, so combining with |= keeps any failure
        // while the later copies still run. The mix of several codes may not be a real code, which
        // is why the end of the method turns any bad result into BadOutOfMemory.
        status |= CopyText(&application->ProductUri, kProductUri);
        status |= CopyText(&application->ApplicationName.Locale, "en");
        status |= CopyText(&application->ApplicationName.Text, kApplicationName);
        application->ApplicationType = OpcUa_ApplicationType_Server;
        application->DiscoveryUrls = (OpcUa_String*)OpcUa_Memory_Alloc(
            (OpcUa_UInt32)(endpoints.size() * sizeof(OpcUa_String)));
        if (application->DiscoveryUrls == OpcUa_Null) {
            return OpcUa_BadOutOfMemory;
        }
        // The count is set only once the array exists, so a failed allocation leaves the count at
        // its initial value.
        application->NoOfDiscoveryUrls = (OpcUa_Int32)endpoints.size();
        for (size_t i = 0; i < endpoints.size(); i++) {
            OpcUa_String_Initialize(&application->DiscoveryUrls[i]);
            status |= CopyText(&application->DiscoveryUrls[i], endpoints[i].url);
        }
        return OpcUa_IsBad(status) ? OpcUa_BadOutOfMemory : OpcUa_Good;
    }

    // Writes one description for each pair of URL and offer. With AllOffers on opc.tcp and the
    // single https offer that makes 7 + 1 = 8.
    OpcUa_StatusCode fillEndpoints(OpcUa_Int32* count, OpcUa_EndpointDescription** descriptions) const
    {
        size_t total = 0;
        for (const Listening& l : endpoints) {
            total += l.offers.size();
        }
        OpcUa_EndpointDescription* all =
            (OpcUa_EndpointDescription*)OpcUa_Memory_Alloc((OpcUa_UInt32)(total * sizeof(OpcUa_EndpointDescription)));
        if (all == OpcUa_Null) {
            return OpcUa_BadOutOfMemory;
        }
        *descriptions = all;
        *count = (OpcUa_Int32)total;
        // All rows are initialized before any is filled. The outputs are already set, so an early
        // return further down must not leave rows with random pointers for whoever clears the
        // answer.
        for (size_t i = 0; i < total; i++) {
            OpcUa_EndpointDescription_Initialize(&all[i]);
        }
        OpcUa_StatusCode status = OpcUa_Good;
        size_t n = 0;
        for (const Listening& l : endpoints) {
            for (const Offer& offer : l.offers) {
                // The index runs on across both loops. It stays below total because total was
                // summed over the same offers.
                OpcUa_EndpointDescription* d = &all[n++];
                status |= CopyText(&d->EndpointUrl, l.url);
                status |= fillApplication(&d->Server);
                status |= CopyBytes(&d->ServerCertificate, certificate);
                d->SecurityMode = (OpcUa_MessageSecurityMode)offer.mode;
                status |= CopyText(&d->SecurityPolicyUri, offer.policy);
                d->UserIdentityTokens = (OpcUa_UserTokenPolicy*)OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy));
                if (d->UserIdentityTokens == OpcUa_Null) {
                    return OpcUa_BadOutOfMemory;
                }
                // Initialized before the count becomes 1, so the token array is never announced
                // with undefined content.
                OpcUa_UserTokenPolicy_Initialize(d->UserIdentityTokens);
                d->NoOfUserIdentityTokens = 1;
                status |= CopyText(&d->UserIdentityTokens->PolicyId, "anonymous");
                d->UserIdentityTokens->TokenType = OpcUa_UserTokenType_Anonymous;
                status |= CopyText(&d->TransportProfileUri, l.transport);
                // Ranks the offers for clients that choose the highest level: None gets 0, Sign 2
                // * 10 = 20 and SignAndEncrypt 3 * 10 = 30. The policy does not affect the rank.
                d->SecurityLevel = (OpcUa_Byte)(offer.mode == 1 ? 0 : offer.mode * 10);
            }
        }
        return OpcUa_IsBad(status) ? OpcUa_BadOutOfMemory : OpcUa_Good;
    }
};

// The callback data is the Server pointer that OpenTcpAndHttps passes when opening. If the lookup
// yields nothing, data stays null, and both services answer that with BadInvalidArgument.
inline const Server* ServerOf(OpcUa_Endpoint* endpoint)
{
    OpcUa_Void* data = OpcUa_Null;
    OpcUa_Endpoint_GetCallbackData(endpoint, &data);
    return static_cast<const Server*>(data);
}

// The unnamed parameters are the client's URL, locale and profile filters. They are ignored, so
// every client gets the full list. The table is only read, through a const pointer, which lets
// several requests run at once.
inline OpcUa_StatusCode GetEndpoints(OpcUa_Endpoint* endpoint, OpcUa_Handle, const OpcUa_RequestHeader* request,
                                     const OpcUa_String*, OpcUa_Int32, const OpcUa_String*, OpcUa_Int32,
                                     const OpcUa_String*, OpcUa_ResponseHeader* header, OpcUa_Int32* count,
                                     OpcUa_EndpointDescription** descriptions)
{
    const Server* server = ServerOf(endpoint);
    if (server == OpcUa_Null || request == OpcUa_Null || header == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    header->Timestamp = OpcUa_DateTime_UtcNow();
    // Echoing the handle lets the client match the answer to its request.
    header->RequestHandle = request->RequestHandle;
    header->ServiceResult = OpcUa_Good;
    return server->fillEndpoints(count, descriptions);
}

// Answers with exactly one application, this server itself, whatever filters the client sent. Its
// discovery URLs include both endpoints.
inline OpcUa_StatusCode FindServers(OpcUa_Endpoint* endpoint, OpcUa_Handle, const OpcUa_RequestHeader* request,
                                    const OpcUa_String*, OpcUa_Int32, const OpcUa_String*, OpcUa_Int32,
                                    const OpcUa_String*, OpcUa_ResponseHeader* header, OpcUa_Int32* count,
                                    OpcUa_ApplicationDescription** servers)
{
    const Server* server = ServerOf(endpoint);
    if (server == OpcUa_Null || request == OpcUa_Null || header == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    header->Timestamp = OpcUa_DateTime_UtcNow();
    header->RequestHandle = request->RequestHandle;
    header->ServiceResult = OpcUa_Good;
    *servers = (OpcUa_ApplicationDescription*)OpcUa_Memory_Alloc(sizeof(OpcUa_ApplicationDescription));
    // The count is written after this check, so a failed allocation never reports an entry that is
    // not there.
    if (*servers == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    *count = 1;
    return server->fillApplication(*servers);
}

/* Installs the two discovery services on an endpoint of the stack's rows. */
inline OpcUa_StatusCode InstallDiscovery(OpcUa_Endpoint* endpoint)
{
    // The number selects the service row whose handler is replaced: 426 goes with GetEndpoints and
    // 420 with FindServers. The cast through a void pointer switches off type checking, so the
    // compiler will not notice if a handler's parameter list stops matching what the stack calls.
    OpcUa_StatusCode status = OpcUa_Endpoint_UpdateServiceFunctions(
        endpoint, 426, OpcUa_Null, (OpcUa_PfnInvokeService*)(OpcUa_Void*)GetEndpoints);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 420, OpcUa_Null,
                                                       (OpcUa_PfnInvokeService*)(OpcUa_Void*)FindServers);
    }
    return status;
}

/* Makes an endpoint that answers the discovery services and opens it on
 * url; one that does not open is deleted again. */
inline OpcUa_StatusCode OpenEndpoint(OpcUa_Endpoint** endpoint, const std::string& url,
                                     OpcUa_Endpoint_PfnEndpointCallback* callback, OpcUa_Void* data,
                                     OpcUa_ByteString* certificate, OpcUa_Key* key, OpcUa_Void* pki,
                                     OpcUa_UInt32 count, OpcUa_Endpoint_SecurityPolicyConfiguration* policies)
{
    OpcUa_StatusCode status = OpcUa_Endpoint_Create(endpoint, 1, OpcUa_Null);
    if (OpcUa_IsGood(status)) {
        // The handlers go in before the endpoint opens, so no client can reach it while the
        // discovery services still have their default answer.
        status = InstallDiscovery(*endpoint);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Endpoint_Open(*endpoint, url.c_str(), OpcUa_False, callback, data, certificate, key, pki,
                                     count, policies);
    }
    // The pointer is still null if creation itself failed. The results of closing and deleting are
    // ignored so that status keeps the original cause.
    if (OpcUa_IsBad(status) && *endpoint != OpcUa_Null) {
        OpcUa_Endpoint_Close(*endpoint);
        OpcUa_Endpoint_Delete(endpoint);
    }
    return status;
}

/* The server's two endpoints under 127.0.0.1: UA TCP with the offers (the
 * stack's policies: count, policies) on tcpPort, and HTTPS with
 * Basic256Sha256 SignAndEncrypt; tcpPort 0 and the HTTPS port are ports the
 * kernel picks. Both URLs are in server's table before either endpoint
 * listens (the discovery services read it on the stack's threads); a pair
 * one of whose ports a program took before it listened is closed and tried
 * again on other ports. Answers the last attempt's status; on failure no
 * endpoint is left. */
inline OpcUa_StatusCode OpenTcpAndHttps(Server& server, const std::vector<Offer>& offers, unsigned tcpPort,
                                        OpcUa_Endpoint** tcp, OpcUa_Endpoint** https,
                                        OpcUa_Endpoint_PfnEndpointCallback* tcpCallback,
                                        OpcUa_Endpoint_PfnEndpointCallback* httpsCallback,
                                        OpcUa_ByteString* certificate, OpcUa_Key* key, OpcUa_Void* pki,
                                        OpcUa_UInt32 count, OpcUa_Endpoint_SecurityPolicyConfiguration* policies)
{
    // This value is returned only if the function below is never run, for example when no free
    // ports were found.
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    FreePorts::StartOnFreePorts<2>([&](const std::array<unsigned, 2>& free) {
        // A port fixed by the caller is used again on each attempt, and only the https port
        // changes. With tcpPort at 0 both come from the free pair.
        const std::string tcpUrl = "opc.tcp://127.0.0.1:" + std::to_string(tcpPort != 0 ? tcpPort : free[0]);
        const std::string httpsUrl = "https://127.0.0.1:" + std::to_string(free[1]);
        // Replacing the table is allowed here because nothing is listening: a failed earlier
        // attempt has already closed its endpoints. The order of the two rows is relied on by
        // main.
        server.endpoints = {{tcpUrl, offers, kTransportUaTcp}, {httpsUrl, {{kPolicyBasic256Sha256, 3}}, kTransportHttps}};
        status = OpenEndpoint(tcp, tcpUrl, tcpCallback, &server, certificate, key, pki, count, policies);
        if (OpcUa_IsGood(status)) {
            // The https endpoint gets no policy list, just a count of 0. What clients are told
            // about it comes from the table row above.
            status = OpenEndpoint(https, httpsUrl, httpsCallback, &server, certificate, key, pki, 0, OpcUa_Null);
            // Both endpoints open or neither does. Closing tcp frees its port and stops its reads
            // of the table before the next attempt rewrites it.
            if (OpcUa_IsBad(status)) {
                OpcUa_Endpoint_Close(*tcp);
                OpcUa_Endpoint_Delete(tcp);
            }
        }
        // False asks for another attempt with other ports. Any bad status leads there, not just a
        // port that is taken, and status keeps the result of the latest attempt for the caller.
        return OpcUa_IsGood(status);
    });
    return status;
}

}  // namespace StackServer

#endif
