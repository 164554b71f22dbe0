// OstrikUA example: the stack's client channel and typed service calls.
//
//   stack_client --url URL --policy None|Basic128Rsa15|Basic256|Basic256Sha256
//                --mode None|Sign|SignAndEncrypt --pki DIR [--accept-all]
//
// (--help lists the options with what they do; statuses are printed by name
// and code.)
//
// The program looks the server's endpoints up over an unsecured channel,
// takes the server certificate of the endpoint with the chosen policy and
// mode, checks it against the trust list DIR/trusted (unless --accept-all;
// a refused certificate is stored in DIR/rejected), connects a channel with
// that policy and mode, calls GetEndpoints and FindServers and prints one
// line per endpoint (URL, policy URI, mode) and per server. It exits with 0
// only when every call succeeded.
//
// The client's certificate and key are DIR/own/cert.der and DIR/own/key.der;
// when they are missing, a self-signed pair (RSA 2048, SHA-256) is made.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "example_cli.h"
#include "example_identity.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"

namespace {

using example_identity::Bytes;
using example_identity::ReadFile;
using example_identity::WriteFile;

// The short name given with --policy is appended to this to form the full policy URI, so the
// options must be spelled exactly as the URI ends: "Basic256" becomes
// "...SecurityPolicy#Basic256". Endpoints are matched on that whole text.
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// The defaults describe an unsecured channel. url and pki have no default, and main refuses to run
// while either is empty.
struct Options
{
    std::string url;
    std::string policy = "None";
    std::string mode = "None";
    std::string pki;
    bool acceptAll = false;
};

const char* const kUsage =
    "stack_client --url URL --policy None|Basic128Rsa15|Basic256|Basic256Sha256\n"
    "                    --mode None|Sign|SignAndEncrypt --pki DIR [--accept-all]";
const char* const kWhat =
    "A client of the protocol stack alone: looks up the server's endpoints, connects a channel with the\n"
    "chosen policy and mode, calls GetEndpoints and FindServers and prints one line per endpoint and server.";
const example_cli::Option kOptions[] = {
    {"--url URL", "the server's endpoint, opc.tcp://host:port (needed)"},
    {"--policy P", "security policy: None (default), Basic128Rsa15, Basic256 or Basic256Sha256"},
    {"--mode M", "None (default; with policy None only), Sign or SignAndEncrypt"},
    {"--pki DIR", "own certificate DIR/own/cert.der and key DIR/own/key.der (made when missing), trusted "
                  "servers in DIR/trusted, a refused one stored in DIR/rejected (needed)"},
    {"--accept-all", "trust every server certificate"},
    {"--help, -h", "print this and exit"},
};

int Usage()
{
    example_cli::PrintHelp(stderr, kUsage, kWhat, kOptions);
    return 2;
}

using example_cli::ModeNumber;

// Takes the numbers of the OPC UA MessageSecurityMode. The value comes from the server's answer,
// so a number outside 1 to 3 has to print as something too.
const char* ModeName(OpcUa_UInt32 mode)
{
    switch (mode)
    {
    case 1:
        return "None";
    case 2:
        return "Sign";
    case 3:
        return "SignAndEncrypt";
    default:
        return "Invalid";
    }
}

// Copies by the stored length, so the result stays valid after the stack's string is cleared;
// GetEndpoints depends on that. A null string becomes an empty one.
std::string Text(const OpcUa_String& s)
{
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? std::string(raw, OpcUa_String_StrSize(&s)) : std::string();
}

// Gives the stack a view of the vector without copying. The vector keeps ownership: it must
// outlive the view and must not be resized meanwhile, and the view must not be cleared with the
// stack's functions. An empty vector gives length 0 and a null pointer.
OpcUa_ByteString Over(Bytes& bytes)
{
    OpcUa_ByteString b;
    b.Length = static_cast<OpcUa_Int32>(bytes.size());
    b.Data = bytes.empty() ? nullptr : bytes.data();
    return b;
}

// Callback of both connects in main. It only reports a disconnect that carries a bad status; other
// events pass silently, and the result is Good in each case. Failures of connects and calls are
// handled where they are made.
OpcUa_StatusCode IgnoreState(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus)
{
    if (eEvent == eOpcUa_Channel_Event_Disconnected && OpcUa_IsBad(uStatus))
    {
        fprintf(stderr, "channel lost: %s\n", example_cli::StatusText(uStatus).c_str());
    }
    return OpcUa_Good;
}

// Holds its own copies, so it outlives the list the stack returned. The mode stays a number so
// that main can compare it directly with the one asked for.
struct Endpoint
{
    std::string url;
    std::string policy;
    OpcUa_UInt32 mode;
    Bytes certificate;
};

/* GetEndpoints; false when the call or the service failed. */
bool GetEndpoints(OpcUa_Channel channel, const std::string& url, std::vector<Endpoint>* endpoints)
{
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.TimeoutHint = 10000;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    OpcUa_String endpointUrl;
    OpcUa_String_Initialize(&endpointUrl);
    // The stack string borrows url's characters instead of copying them, so url must stay
    // unchanged during the call and there is nothing to free afterwards.
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* list = nullptr;
    const OpcUa_StatusCode status = OpcUa_ClientApi_GetEndpoints(channel, &header, &endpointUrl, 0, nullptr, 0, nullptr,
                                                                 &responseHeader, &count, &list);
    // A call can fail in two places: on the way (status) or in the server, which answers with a
    // bad ServiceResult. Either one makes the output unusable, so both are tested and both are
    // printed.
    if (OpcUa_IsBad(status) || OpcUa_IsBad(responseHeader.ServiceResult))
    {
        fprintf(stderr, "GetEndpoints failed: %s (service result %s)\n", example_cli::StatusText(status).c_str(),
                example_cli::StatusText(responseHeader.ServiceResult).c_str());
        OpcUa_ResponseHeader_Clear(&responseHeader);
        return false;
    }
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        Endpoint e;
        e.url = Text(list[i].EndpointUrl);
        e.policy = Text(list[i].SecurityPolicyUri);
        e.mode = static_cast<OpcUa_UInt32>(list[i].SecurityMode);
        // A null ByteString has length -1, which would make an invalid range for assign. Such an
        // endpoint keeps an empty certificate.
        if (list[i].ServerCertificate.Length > 0)
        {
            e.certificate.assign(list[i].ServerCertificate.Data,
                                 list[i].ServerCertificate.Data + list[i].ServerCertificate.Length);
        }
        // Appends without emptying the vector first; a caller that looks up twice has to clear it
        // in between.
        endpoints->push_back(e);
        // Frees what the element owns, which is why the fields were copied first. The array itself
        // is a separate allocation, freed after the loop.
        OpcUa_EndpointDescription_Clear(&list[i]);
    }
    OpcUa_Memory_Free(list);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    return true;
}

/* FindServers, printing one line per server; false on failure. */
bool FindServers(OpcUa_Channel channel, const std::string& url)
{
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.TimeoutHint = 10000;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    OpcUa_String endpointUrl;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 count = 0;
    OpcUa_ApplicationDescription* servers = nullptr;
    const OpcUa_StatusCode status = OpcUa_ClientApi_FindServers(channel, &header, &endpointUrl, 0, nullptr, 0, nullptr,
                                                                &responseHeader, &count, &servers);
    // Only Bad severity counts as failure; an Uncertain status passes, as in GetEndpoints.
    const bool ok = OpcUa_IsNotBad(status) && OpcUa_IsNotBad(responseHeader.ServiceResult);
    if (!ok)
    {
        fprintf(stderr, "FindServers failed: %s (service result %s)\n", example_cli::StatusText(status).c_str(),
                example_cli::StatusText(responseHeader.ServiceResult).c_str());
    }
    // Runs after a failure as well, so that entries which did arrive are released. With count
    // still 0 it does nothing.
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        printf("server %s \"%s\"\n", Text(servers[i].ApplicationUri).c_str(),
               Text(servers[i].ApplicationName.Text).c_str());
        OpcUa_ApplicationDescription_Clear(&servers[i]);
    }
    OpcUa_Memory_Free(servers);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in Usage: "--pki" as the final argument exits with 2.
        const bool hasValue = i + 1 < argc;
        if (example_cli::IsHelp(arg))
        {
            example_cli::PrintHelp(stdout, kUsage, kWhat, kOptions);
            return 0;
        }
        else if (arg == "--url" && hasValue)
        {
            options.url = argv[++i];
        }
        else if (arg == "--policy" && hasValue)
        {
            options.policy = argv[++i];
        }
        else if (arg == "--mode" && hasValue)
        {
            options.mode = argv[++i];
        }
        else if (arg == "--pki" && hasValue)
        {
            options.pki = argv[++i];
        }
        else if (arg == "--accept-all")
        {
            options.acceptAll = true;
        }
        else
        {
            return Usage();
        }
    }
    const OpcUa_UInt32 mode = ModeNumber(options.mode);
    const bool knownPolicy = options.policy == "None" || options.policy == "Basic128Rsa15" ||
                             options.policy == "Basic256" || options.policy == "Basic256Sha256";
    // The last condition ties policy and mode together: both None or neither. "None" with Sign
    // compares true with false and is refused, and so is "Basic256" with mode None (false against
    // true).
    if (options.url.empty() || options.pki.empty() || mode == 0 || !knownPolicy ||
        ((options.policy == "None") != (mode == 1)))
    {
        return Usage();
    }

    // The empty entry comes first because it makes DIR itself, the parent of the others. Results
    // are ignored, since a folder that already exists is the normal case. Folders above DIR are
    // not made. Mode 0700 keeps the private key's folder to its owner.
    for (const char* sub : {"", "/own", "/trusted", "/issuers", "/crl", "/rejected"})
    {
        mkdir((options.pki + sub).c_str(), 0700);
    }
    Bytes certificate, key;
    const std::string certFile = options.pki + "/own/cert.der";
    const std::string keyFile = options.pki + "/own/key.der";
    // Certificate and key belong together, so when either cannot be read both are made anew, and
    // the one that was there is overwritten.
    if (!ReadFile(certFile, &certificate) || !ReadFile(keyFile, &key))
    {
        if (!example_identity::MakeIdentity("stack_client", example_identity::ApplicationUri("stack_client"), &certificate, &key) || !WriteFile(certFile, certificate) || !WriteFile(keyFile, key))
        {
            fprintf(stderr, "cannot make the client certificate in %s/own\n", options.pki.c_str());
            return 1;
        }
        // Reached only for a pair made just now; a key that was already present keeps its
        // permissions.
        chmod(keyFile.c_str(), 0600);
    }

    OpcUa_Port_CallTable* table = nullptr;
    OpcUa_ProxyStubConfiguration config;
    memset(&config, 0, sizeof(config));
    config.TraceLevel = 0xFFFFFFFFu;
    // Here and below, -1 leaves a limit to the stack's own default. The thread pool timeout is
    // unsigned, so 0xFFFFFFFF plays the same part there.
    config.iSerializer_MaxAlloc = -1;
    config.iSerializer_MaxStringLength = -1;
    config.iSerializer_MaxByteStringLength = -1;
    config.iSerializer_MaxArrayLength = -1;
    config.iSerializer_MaxMessageSize = -1;
    config.iSerializer_MaxRecursionDepth = -1;
    config.iSecureListener_ThreadPool_MinThreads = -1;
    config.iSecureListener_ThreadPool_MaxThreads = -1;
    config.iSecureListener_ThreadPool_MaxJobs = -1;
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    // The order matters: the platform layer fills in the table that the proxy stub is then given.
    // If the first call fails, the second is not made.
    if (OpcUa_IsBad(OpcUa_P_Initialize(&table)) || OpcUa_IsBad(OpcUa_ProxyStub_Initialize(table, &config)))
    {
        fprintf(stderr, "cannot initialise the stack\n");
        return 1;
    }

    // These three are not const because the store configuration takes plain character pointers
    // into them. They must not be changed or go away while trustList is in use.
    std::string trusted = options.pki + "/trusted";
    std::string issuers = options.pki + "/issuers";
    std::string crl = options.pki + "/crl";
    OpcUa_P_PKI_StoreConfig pki;
    memset(&pki, 0, sizeof(pki));
    // This configuration goes to the channel and makes the stack check no certificate itself. The
    // check is a separate step further down, made with trustList before the secured connect.
    pki.PkiType = OpcUa_P_PKI_Type_None;
    OpcUa_P_PKI_StoreConfig trustList;
    memset(&trustList, 0, sizeof(trustList));
    trustList.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    trustList.CertificateTrustListLocation = &trusted[0];
    trustList.IssuerCertificateListLocation = &issuers[0];
    trustList.CertificateRevocationListLocation = &crl[0];
    // Certificates in the issuers folder are loaded to complete chains, and a missing revocation
    // list alone does not refuse a certificate, so the crl folder may stay empty.
    trustList.Flags = OpcUa_P_PKI_Flag_LoadIssuerList | OpcUa_P_PKI_Flag_SuppressCrlNotFoundError;

    int result = 1;
    OpcUa_Channel channel = nullptr;
    OpcUa_ByteString clientCertificate = Over(certificate);
    OpcUa_ByteString clientKey = Over(key);
    OpcUa_ByteString noCertificate;
    // Length -1 is the null ByteString, as opposed to an empty one: the first connect uses policy
    // None and has no server certificate to name.
    noCertificate.Length = -1;
    noCertificate.Data = nullptr;
    OpcUa_String noneUri;
    OpcUa_String_Initialize(&noneUri);
    // Needs a name of its own, because noneUri only points at the characters; a temporary would be
    // gone before the connect.
    const std::string noneText = kPolicyPrefix + "None";
    OpcUa_String_AttachReadOnly(&noneUri, noneText.c_str());
    std::vector<Endpoint> endpoints;
    Bytes serverCertificate;
    OpcUa_StatusCode status = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    if (OpcUa_IsGood(status))
    {
        /* the endpoints, looked up without security */
        status = OpcUa_Channel_Connect(channel, options.url.c_str(), IgnoreState, nullptr, &clientCertificate,
                                       &clientKey, &noCertificate, &pki, &noneUri, 600000, 1, 10000);
        if (OpcUa_IsBad(status))
        {
            fprintf(stderr, "cannot connect to %s: %s\n", options.url.c_str(), example_cli::StatusText(status).c_str());
        }
    }
    bool ok = OpcUa_IsGood(status) && GetEndpoints(channel, options.url, &endpoints);
    // With mode None the lookup channel is already the one asked for, so it stays open and its
    // endpoints are printed. Otherwise the same channel object is disconnected and connected again
    // with security.
    if (ok && mode != 1)
    {
        OpcUa_Channel_Disconnect(channel);
        const std::string wanted = kPolicyPrefix + options.policy;
        // The loop does not stop at a match, so with several matching endpoints the last one
        // supplies the certificate.
        for (const Endpoint& e : endpoints)
        {
            if (e.policy == wanted && e.mode == mode)
            {
                serverCertificate = e.certificate;
            }
        }
        // Empty covers two cases: no endpoint matched, or the match carried no certificate. A
        // secured channel cannot be opened in either.
        if (serverCertificate.empty())
        {
            fprintf(stderr, "the server offers no endpoint with %s and %s\n", options.policy.c_str(),
                    options.mode.c_str());
            ok = false;
        }
        if (ok && !options.acceptAll)
        {
            OpcUa_PKIProvider provider;
            memset(&provider, 0, sizeof(provider));
            OpcUa_Void* store = nullptr;
            OpcUa_Int32 code = 0;
            OpcUa_ByteString candidate = Over(serverCertificate);
            OpcUa_StatusCode verdict = OpcUa_P_PKIFactory_CreatePKIProvider(&trustList, &provider);
            // Each step runs only if the one before was good, so verdict ends up holding the first
            // failure, which is the one reported. The store is closed right after the validation,
            // whatever its outcome.
            if (OpcUa_IsGood(verdict))
            {
                verdict = OpcUa_PKIProvider_OpenCertificateStore(&provider, &store);
            }
            if (OpcUa_IsGood(verdict))
            {
                verdict = OpcUa_PKIProvider_ValidateCertificate(&provider, &candidate, store, &code);
                OpcUa_PKIProvider_CloseCertificateStore(&provider, &store);
            }
            OpcUa_P_PKIFactory_DeletePKIProvider(&provider);
            if (OpcUa_IsBad(verdict))
            {
                // The name is fixed, so a later refusal replaces the certificate stored by an
                // earlier one.
                const std::string rejected = options.pki + "/rejected/server.der";
                WriteFile(rejected, serverCertificate);
                fprintf(stderr,
                        "the server certificate is not trusted (%s); it was stored as %s: move it to %s to "
                        "trust it, or use --accept-all\n",
                        example_cli::StatusText(verdict).c_str(), rejected.c_str(), trusted.c_str());
                ok = false;
            }
        }
        if (ok)
        {
            OpcUa_String policyUri;
            OpcUa_String_Initialize(&policyUri);
            OpcUa_String_AttachReadOnly(&policyUri, wanted.c_str());
            OpcUa_ByteString server = Over(serverCertificate);
            // The numbers are a requested channel lifetime of 600000 ms and a network timeout of
            // 10000 ms, with the security mode between them.
            status = OpcUa_Channel_Connect(channel, options.url.c_str(), IgnoreState, nullptr, &clientCertificate,
                                           &clientKey, &server, &pki, &policyUri, 600000, mode, 10000);
            if (OpcUa_IsBad(status))
            {
                fprintf(stderr, "cannot open a secure channel with %s and %s: %s\n", options.policy.c_str(),
                        options.mode.c_str(), example_cli::StatusText(status).c_str());
                ok = false;
            }
            // Drops the unsecured lookup's results, since GetEndpoints appends: four endpoints
            // would otherwise print as eight lines. What is printed was received over the secured
            // channel.
            endpoints.clear();
            ok = ok && GetEndpoints(channel, options.url, &endpoints);
        }
    }
    if (ok)
    {
        for (const Endpoint& e : endpoints)
        {
            printf("endpoint %s %s %s\n", e.url.c_str(), e.policy.c_str(), ModeName(e.mode));
        }
        // Overwrites ok, so a failing FindServers gives exit code 1 even though the endpoints were
        // printed.
        ok = FindServers(channel, options.url);
    }
    // Failures after the stack's start arrive here too instead of returning early, so the channel
    // is released before the stack is shut down. It is null only if it could not be created.
    if (channel != nullptr)
    {
        OpcUa_Channel_Disconnect(channel);
        OpcUa_Channel_Delete(&channel);
    }
    result = ok ? 0 : 1;
    // Shut down in the reverse order of the start: the proxy stub uses the platform layer's table,
    // so that layer goes last.
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&table);
    return result;
}
