/* Our stack client's anonymous session on a channel that is already
 * connected: CreateSession, then ActivateSession with the anonymous token
 * under the policy id the server offers for it. Shared by the interop tests
 * and the benchmarks that talk to the example server. */
#ifndef TESTS_UTILS_STACK_CLIENT_SESSION_H_
#define TESTS_UTILS_STACK_CLIENT_SESSION_H_

#include <string>
#include <vector>

#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_string.h"

namespace StackClientSession {

// Request headers of the opening calls: handle 1 and 2, the token lent (never cleared here).
inline OpcUa_RequestHeader OpeningHeader(const OpcUa_NodeId& token, OpcUa_UInt32 handle) {
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.AuthenticationToken = token;
    header.RequestHandle = handle;
    header.TimeoutHint = 15000;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    return header;
}

/* ActivateSession of the session whose token is given, with the anonymous
 * token of policyId, on the channel (the one it was created on, or another
 * to move it there). Answers what failed, empty when it is activated. */
inline std::string ActivateAnonymous(OpcUa_Channel channel, const OpcUa_NodeId& token, const std::string& policyId) {
    OpcUa_ExtensionObject identity;
    OpcUa_ExtensionObject_Initialize(&identity);
    void* body = nullptr;
    OpcUa_StatusCode status =
        OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType, &identity, &body);
    if (OpcUa_IsGood(status))
        status = OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(body)->PolicyId, policyId.c_str());
    OpcUa_SignatureData signature, tokenSignature;
    OpcUa_SignatureData_Initialize(&signature);
    OpcUa_SignatureData_Initialize(&tokenSignature);
    OpcUa_ActivateSessionResponse activated;
    OpcUa_ActivateSessionResponse_Initialize(&activated);
    OpcUa_RequestHeader header = OpeningHeader(token, 2);
    if (OpcUa_IsGood(status))
        status = OpcUa_ClientApi_ActivateSession(channel, &header, &signature, 0, nullptr, 0, nullptr, &identity,
                                                 &tokenSignature, &activated.ResponseHeader, &activated.ServerNonce,
                                                 &activated.NoOfResults, &activated.Results,
                                                 &activated.NoOfDiagnosticInfos, &activated.DiagnosticInfos);
    OpcUa_ExtensionObject_Clear(&identity);
    const OpcUa_StatusCode result = activated.ResponseHeader.ServiceResult;
    OpcUa_ActivateSessionResponse_Clear(&activated);
    if (!OpcUa_IsGood(status) || !OpcUa_IsGood(result))
        return "ActivateSession failed: " + std::to_string(status) + " / " + std::to_string(result);
    return std::string();
}

/* Opens the session for the client of applicationUri under the session name
 * on the channel connected to url, asking for the session timeout (ms) and
 * for responses of at most maxResponseMessageSize bytes (0: no bound).
 * token receives the session's authentication token (the caller clears it
 * while the stack is up); it is initialised first, so it can be cleared
 * whatever the outcome. policyId, when given, receives the anonymous
 * token's policy id (for an activation on another channel). Answers what
 * failed, empty when the session is activated. */
inline std::string OpenAnonymous(OpcUa_Channel channel, const std::string& url, const char* applicationUri,
                                 const char* sessionName, OpcUa_NodeId& token, double sessionTimeout = 60000,
                                 std::string* policyId = nullptr, OpcUa_UInt32 maxResponseMessageSize = 0) {
    OpcUa_NodeId_Initialize(&token);
    OpcUa_RequestHeader header = OpeningHeader(token, 1);
    OpcUa_ApplicationDescription client;
    OpcUa_ApplicationDescription_Initialize(&client);
    OpcUa_String_AttachReadOnly(&client.ApplicationUri, applicationUri);
    client.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String endpointUrl, name, serverUri;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_Initialize(&name);
    OpcUa_String_Initialize(&serverUri);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_String_AttachReadOnly(&name, sessionName);
    std::vector<OpcUa_Byte> nonceBytes(32, 0x5A);
    OpcUa_ByteString nonce{32, nonceBytes.data()};
    OpcUa_ByteString noCertificate{-1, nullptr};
    OpcUa_CreateSessionResponse created;
    OpcUa_CreateSessionResponse_Initialize(&created);
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        channel, &header, &client, &serverUri, &endpointUrl, &name, &nonce, &noCertificate, sessionTimeout,
        maxResponseMessageSize,
        &created.ResponseHeader, &created.SessionId, &created.AuthenticationToken, &created.RevisedSessionTimeout,
        &created.ServerNonce, &created.ServerCertificate, &created.NoOfServerEndpoints, &created.ServerEndpoints,
        &created.NoOfServerSoftwareCertificates, &created.ServerSoftwareCertificates, &created.ServerSignature,
        &created.MaxRequestMessageSize);
    if (OpcUa_IsGood(status)) status = created.ResponseHeader.ServiceResult;
    // The token changes hands: the response no longer owns it.
    token = created.AuthenticationToken;
    OpcUa_NodeId_Initialize(&created.AuthenticationToken);
    std::string policy;
    for (OpcUa_Int32 e = 0; policy.empty() && e < created.NoOfServerEndpoints; ++e) {
        const OpcUa_EndpointDescription& endpoint = created.ServerEndpoints[e];
        for (OpcUa_Int32 t = 0; t < endpoint.NoOfUserIdentityTokens; ++t)
            if (endpoint.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous) {
                const char* raw = OpcUa_String_GetRawString(&endpoint.UserIdentityTokens[t].PolicyId);
                policy = raw != nullptr ? raw : "";
                break;
            }
    }
    OpcUa_CreateSessionResponse_Clear(&created);
    if (!OpcUa_IsGood(status)) return "CreateSession failed: " + std::to_string(status);
    if (policy.empty()) return "the server offers no anonymous token";
    if (policyId != nullptr) *policyId = policy;
    return ActivateAnonymous(channel, token, policy);
}

}  // namespace StackClientSession

#endif
