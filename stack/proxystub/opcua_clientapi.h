/* The typed client calls of the 37 services: OpcUa_ClientApi_<Service>
 * calls a service synchronously on a connected channel and hands the
 * response's fields back through out-parameters; OpcUa_ClientApi_Begin<Service>
 * sends the request and returns; the answer then reaches the callback, which
 * owns the decoded response.
 *
 * Arguments: the channel, the request header, the request's fields after its
 * header in record order (numbers and enumerations by value; strings, byte
 * strings, extension objects and structures by pointer; an array as its
 * count and a pointer to its first element, which may be null when the count
 * is 0 or less), then either the response header and one out-parameter per
 * response field (an array as a pointer to its count and a pointer to the
 * element pointer) or the callback and its data.
 *
 * Whatever the caller passes is only borrowed. On success the caller owns
 * every array, string and nested record it receives (free them with the
 * stack's clear functions). A ServiceFault answer succeeds too: only the
 * response header is written, and its ServiceResult holds the fault. An
 * answer of another type is BadUnknownResponse. A missing argument is
 * BadInvalidArgument, and nothing is sent. */
#ifndef OPCUA_CLIENTAPI_H_
#define OPCUA_CLIENTAPI_H_

#include "opcua_platformdefs.h"
#include "opcua_channel.h"
#include "opcua_types.h"

/* Declares each service as a pair, one function that waits for the answer and one that reports it
   through a callback. The two signatures of a pair match up to the last request field, so a change
   to a request record has to be made in both. Response fields show up as parameters of the waiting
   form alone; a callback reads them from the decoded record. Typical use runs from discovery
   through CreateSession and ActivateSession to the data, subscription and node services, and ends
   with CloseSession. The extern "C" block keeps the exported names the same for C and C++ callers. */
OPCUA_BEGIN_EXTERN_C

/* "FindServers": response type id 423. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_FindServers(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_String* a_pEndpointUrl,
    OpcUa_Int32 a_nNoOfLocaleIds, const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfServerUris,
    const OpcUa_String* a_pServerUris, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfServers,
    OpcUa_ApplicationDescription** a_pServers);
/* Two string arrays follow each other here, each led by its own count, so a count must stay next
   to the pointer it measures. With two locales and no server filter the tail reads 2, pLocales, 0,
   null. An empty a_pServerUris array means no filtering by server, not an empty answer. Discovery
   needs no session, so this can run on a channel before CreateSession. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginFindServers(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_String* a_pEndpointUrl,
    OpcUa_Int32 a_nNoOfLocaleIds, const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfServerUris,
    const OpcUa_String* a_pServerUris, OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "FindServersOnNetwork": response type id 12191. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_FindServersOnNetwork(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_StartingRecordId,
    OpcUa_UInt32 a_MaxRecordsToReturn, OpcUa_Int32 a_nNoOfServerCapabilityFilter,
    const OpcUa_String* a_pServerCapabilityFilter, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_DateTime* a_pLastCounterResetTime, OpcUa_Int32* a_pNoOfServers, OpcUa_ServerOnNetwork** a_pServers);
/* The answer can come in portions: a_StartingRecordId is the lowest record id wanted and
   a_MaxRecordsToReturn caps the portion, with 0 for no cap. After a portion whose highest record
   id is 40, the next call starts at 41. A callback should compare LastCounterResetTime with the
   value from the previous portion, because ids kept from before a reset no longer fit the new
   numbering. Both numbers are OpcUa_UInt32, so swapping them compiles silently. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginFindServersOnNetwork(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_StartingRecordId,
    OpcUa_UInt32 a_MaxRecordsToReturn, OpcUa_Int32 a_nNoOfServerCapabilityFilter,
    const OpcUa_String* a_pServerCapabilityFilter, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "GetEndpoints": response type id 429. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_GetEndpoints(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_String* a_pEndpointUrl,
    OpcUa_Int32 a_nNoOfLocaleIds, const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfProfileUris,
    const OpcUa_String* a_pProfileUris, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfEndpoints,
    OpcUa_EndpointDescription** a_pEndpoints);
/* The parameter list has the same types in the same order as BeginFindServers, but the second
   array holds transport profile URIs here, not server URIs. The compiler cannot notice one being
   called for the other; the difference shows only in the request sent and the response type
   received. Clients usually call this before CreateSession to choose an endpoint, its security
   policy and its user token types. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginGetEndpoints(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_String* a_pEndpointUrl,
    OpcUa_Int32 a_nNoOfLocaleIds, const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfProfileUris,
    const OpcUa_String* a_pProfileUris, OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "RegisterServer": response type id 438. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_RegisterServer(OpcUa_Channel a_hChannel,
                                                             const OpcUa_RequestHeader* a_pRequestHeader,
                                                             const OpcUa_RegisteredServer* a_pServer,
                                                             OpcUa_ResponseHeader* a_pResponseHeader);
/* The server record is a single structure passed by pointer, not an array, so no count goes with
   it. The response has no fields after its header, which leaves the callback with the header's
   ServiceResult as the whole outcome. A registration is not permanent: a server repeats the call
   at intervals and reports itself offline through a flag in the same record. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginRegisterServer(OpcUa_Channel a_hChannel,
                                                                  const OpcUa_RequestHeader* a_pRequestHeader,
                                                                  const OpcUa_RegisteredServer* a_pServer,
                                                                  OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                  OpcUa_Void* a_pCallbackData);

/* "RegisterServer2": response type id 12194. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_RegisterServer2(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_RegisteredServer* a_pServer,
    OpcUa_Int32 a_nNoOfDiscoveryConfiguration, const OpcUa_ExtensionObject* a_pDiscoveryConfiguration,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfConfigurationResults,
    OpcUa_StatusCode** a_pConfigurationResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Extends the RegisterServer request with an array of extension objects, each carrying one
   discovery configuration. ConfigurationResults lines up with that array by index: with three
   configurations, result 1 belongs to the second. The registration's own outcome is in the
   response header, so a good header can come with a bad entry for one configuration. A discovery
   server that does not know this service can still be reached through BeginRegisterServer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginRegisterServer2(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_RegisteredServer* a_pServer,
    OpcUa_Int32 a_nNoOfDiscoveryConfiguration, const OpcUa_ExtensionObject* a_pDiscoveryConfiguration,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "CreateSession": response type id 462. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_CreateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ApplicationDescription* a_pClientDescription, const OpcUa_String* a_pServerUri,
    const OpcUa_String* a_pEndpointUrl, const OpcUa_String* a_pSessionName, const OpcUa_ByteString* a_pClientNonce,
    const OpcUa_ByteString* a_pClientCertificate, OpcUa_Double a_RequestedSessionTimeout,
    OpcUa_UInt32 a_MaxResponseMessageSize, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_NodeId* a_pSessionId,
    OpcUa_NodeId* a_pAuthenticationToken, OpcUa_Double* a_pRevisedSessionTimeout, OpcUa_ByteString* a_pServerNonce,
    OpcUa_ByteString* a_pServerCertificate, OpcUa_Int32* a_pNoOfServerEndpoints,
    OpcUa_EndpointDescription** a_pServerEndpoints, OpcUa_Int32* a_pNoOfServerSoftwareCertificates,
    OpcUa_SignedSoftwareCertificate** a_pServerSoftwareCertificates, OpcUa_SignatureData* a_pServerSignature,
    OpcUa_UInt32* a_pMaxRequestMessageSize);
/* The three strings in a row are the server URI, the endpoint URL and the session name; they share
   one type, as do the nonce and the certificate after them, so a wrong order compiles. The timeout
   is in milliseconds, so one minute is 60000.0, and the server may revise it. The callback has to
   keep the authentication token for the headers of later requests, and the server nonce and
   certificate for the signature in ActivateSession. The session cannot be used for other work
   until it has been activated. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCreateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ApplicationDescription* a_pClientDescription, const OpcUa_String* a_pServerUri,
    const OpcUa_String* a_pEndpointUrl, const OpcUa_String* a_pSessionName, const OpcUa_ByteString* a_pClientNonce,
    const OpcUa_ByteString* a_pClientCertificate, OpcUa_Double a_RequestedSessionTimeout,
    OpcUa_UInt32 a_MaxResponseMessageSize, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "ActivateSession": response type id 468. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_ActivateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_SignatureData* a_pClientSignature, OpcUa_Int32 a_nNoOfClientSoftwareCertificates,
    const OpcUa_SignedSoftwareCertificate* a_pClientSoftwareCertificates, OpcUa_Int32 a_nNoOfLocaleIds,
    const OpcUa_String* a_pLocaleIds, const OpcUa_ExtensionObject* a_pUserIdentityToken,
    const OpcUa_SignatureData* a_pUserTokenSignature, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_ByteString* a_pServerNonce, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Has to follow a successful CreateSession, with that call's authentication token in the request
   header. a_pClientSignature proves possession of the client's key over the server's certificate
   and latest nonce, while a_pUserTokenSignature belongs to the user token; both have the same
   type, so their order matters. The response brings a fresh server nonce, which replaces the
   stored one: a second activation, such as one after a reconnect or for another user, signs the
   new nonce and not the one from CreateSession. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginActivateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_SignatureData* a_pClientSignature, OpcUa_Int32 a_nNoOfClientSoftwareCertificates,
    const OpcUa_SignedSoftwareCertificate* a_pClientSoftwareCertificates, OpcUa_Int32 a_nNoOfLocaleIds,
    const OpcUa_String* a_pLocaleIds, const OpcUa_ExtensionObject* a_pUserIdentityToken,
    const OpcUa_SignatureData* a_pUserTokenSignature, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "CloseSession": response type id 474. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_CloseSession(OpcUa_Channel a_hChannel,
                                                           const OpcUa_RequestHeader* a_pRequestHeader,
                                                           OpcUa_Boolean a_DeleteSubscriptions,
                                                           OpcUa_ResponseHeader* a_pResponseHeader);
/* The flag decides what happens to the session's subscriptions. True deletes them with the
   session; false leaves them on the server until their lifetime runs out, so that another session
   can take them over with TransferSubscriptions. The response is a bare header. Closing the
   session does not close the channel, which stays a separate matter for the caller. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCloseSession(OpcUa_Channel a_hChannel,
                                                                const OpcUa_RequestHeader* a_pRequestHeader,
                                                                OpcUa_Boolean a_DeleteSubscriptions,
                                                                OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                OpcUa_Void* a_pCallbackData);

/* "Cancel": response type id 480. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Cancel(OpcUa_Channel a_hChannel,
                                                     const OpcUa_RequestHeader* a_pRequestHeader,
                                                     OpcUa_UInt32 a_RequestHandle,
                                                     OpcUa_ResponseHeader* a_pResponseHeader,
                                                     OpcUa_UInt32* a_pCancelCount);
/* a_RequestHandle is the handle the client wrote into the request header of the call to be
   cancelled, not the handle in a_pRequestHeader, which names this Cancel call itself. All
   outstanding requests of the session with that handle are meant, so CancelCount can be above 1
   when a handle was used more than once, and 0 when the answers were already on their way. A
   cancelled request still gets its own answer, so its callback must stay valid. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCancel(OpcUa_Channel a_hChannel,
                                                          const OpcUa_RequestHeader* a_pRequestHeader,
                                                          OpcUa_UInt32 a_RequestHandle,
                                                          OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                          OpcUa_Void* a_pCallbackData);

/* "AddNodes": response type id 489. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_AddNodes(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfNodesToAdd,
    const OpcUa_AddNodesItem* a_pNodesToAdd, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_AddNodesResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Results come back in request order, one per item, each with its own status and the node id the
   server assigned. Adding two nodes can give Good for the first and an error for the second under
   a good response header, so the callback has to look at both levels. An item names its parent,
   and the server creates the node together with the reference from that parent. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginAddNodes(OpcUa_Channel a_hChannel,
                                                            const OpcUa_RequestHeader* a_pRequestHeader,
                                                            OpcUa_Int32 a_nNoOfNodesToAdd,
                                                            const OpcUa_AddNodesItem* a_pNodesToAdd,
                                                            OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                            OpcUa_Void* a_pCallbackData);

/* "AddReferences": response type id 495. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_AddReferences(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfReferencesToAdd,
    const OpcUa_AddReferencesItem* a_pReferencesToAdd, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Here a result is a plain status code, since a reference has no id of its own to return, whereas
   AddNodes returns a record per item. Entry i of Results answers entry i of a_pReferencesToAdd.
   DiagnosticInfos is filled only when the request header asks for diagnostics, so its count may be
   0 while Results has entries; index it by its own count. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginAddReferences(OpcUa_Channel a_hChannel,
                                                                 const OpcUa_RequestHeader* a_pRequestHeader,
                                                                 OpcUa_Int32 a_nNoOfReferencesToAdd,
                                                                 const OpcUa_AddReferencesItem* a_pReferencesToAdd,
                                                                 OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                 OpcUa_Void* a_pCallbackData);

/* "DeleteNodes": response type id 501. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_DeleteNodes(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfNodesToDelete,
    const OpcUa_DeleteNodesItem* a_pNodesToDelete, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Each item carries a node id and a flag that says whether references pointing at the node from
   elsewhere go as well. The statuses are per item, so a refused node does not undo the deletion of
   the others. For three items where the second does not exist, the callback sees three entries
   with the error at index 1. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteNodes(OpcUa_Channel a_hChannel,
                                                               const OpcUa_RequestHeader* a_pRequestHeader,
                                                               OpcUa_Int32 a_nNoOfNodesToDelete,
                                                               const OpcUa_DeleteNodesItem* a_pNodesToDelete,
                                                               OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                               OpcUa_Void* a_pCallbackData);

/* "DeleteReferences": response type id 507. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_DeleteReferences(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfReferencesToDelete,
    const OpcUa_DeleteReferencesItem* a_pReferencesToDelete, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Has the same shape as BeginAddReferences but takes its own item type, which identifies an
   existing reference by source, type, direction and target and tells whether the opposite
   direction is removed too. The item types differ, so the compiler rejects an array meant for the
   other service. Outcomes are again one status code per item. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteReferences(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfReferencesToDelete,
    const OpcUa_DeleteReferencesItem* a_pReferencesToDelete, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "Browse": response type id 528. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Browse(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_ViewDescription* a_pView,
    OpcUa_UInt32 a_RequestedMaxReferencesPerNode, OpcUa_Int32 a_nNoOfNodesToBrowse,
    const OpcUa_BrowseDescription* a_pNodesToBrowse, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_BrowseResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* a_RequestedMaxReferencesPerNode limits each node on its own, not the whole answer, and 0 sets no
   limit. With a limit of 100 and a node that has 250 references, the first result holds at most
   100 and a continuation point, and BrowseNext fetches the rest. The view is a structure passed by
   pointer even when no view is wanted; a null node id inside it then selects the whole address
   space, while a null pointer counts as a missing argument. */
OPCUA_EXPORT OpcUa_StatusCode
OpcUa_ClientApi_BeginBrowse(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                            const OpcUa_ViewDescription* a_pView, OpcUa_UInt32 a_RequestedMaxReferencesPerNode,
                            OpcUa_Int32 a_nNoOfNodesToBrowse, const OpcUa_BrowseDescription* a_pNodesToBrowse,
                            OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "BrowseNext": response type id 534. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BrowseNext(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Boolean a_ReleaseContinuationPoints,
    OpcUa_Int32 a_nNoOfContinuationPoints, const OpcUa_ByteString* a_pContinuationPoints,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults, OpcUa_BrowseResult** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* The continuation points are the byte strings taken from earlier Browse or BrowseNext results,
   passed back unchanged. With the flag false, each one yields the next batch and perhaps a new
   point; with true, the server frees them and returns no references. A client that stops early
   should make the releasing call, because a server keeps a limited number of points per session.
   In the 250-reference case above, two calls with false finish the node at 100 per batch. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginBrowseNext(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Boolean a_ReleaseContinuationPoints,
    OpcUa_Int32 a_nNoOfContinuationPoints, const OpcUa_ByteString* a_pContinuationPoints,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "TranslateBrowsePathsToNodeIds": response type id 555. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_TranslateBrowsePathsToNodeIds(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfBrowsePaths,
    const OpcUa_BrowsePath* a_pBrowsePaths, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_BrowsePathResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* One path can match several nodes, so each BrowsePathResult holds its own status and an array of
   targets. A target may also carry the index of the first path element that was not followed,
   which happens when the path leads into another server. The callback should therefore not take
   the first target as a complete match without looking at that index. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginTranslateBrowsePathsToNodeIds(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfBrowsePaths,
    const OpcUa_BrowsePath* a_pBrowsePaths, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "RegisterNodes": response type id 561. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_RegisterNodes(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfNodesToRegister,
    const OpcUa_NodeId* a_pNodesToRegister, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfRegisteredNodeIds, OpcUa_NodeId** a_pRegisteredNodeIds);
/* RegisteredNodeIds has one entry per requested node in the same order, and the response has no
   per-node status or diagnostics, so a failure shows in the header. The server may return shorter
   aliases or simply the ids it was given. The returned ids hold for the session that registered
   them and must not be stored beyond it; they are what UnregisterNodes expects later. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginRegisterNodes(OpcUa_Channel a_hChannel,
                                                                 const OpcUa_RequestHeader* a_pRequestHeader,
                                                                 OpcUa_Int32 a_nNoOfNodesToRegister,
                                                                 const OpcUa_NodeId* a_pNodesToRegister,
                                                                 OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                 OpcUa_Void* a_pCallbackData);

/* "UnregisterNodes": response type id 567. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_UnregisterNodes(OpcUa_Channel a_hChannel,
                                                              const OpcUa_RequestHeader* a_pRequestHeader,
                                                              OpcUa_Int32 a_nNoOfNodesToUnregister,
                                                              const OpcUa_NodeId* a_pNodesToUnregister,
                                                              OpcUa_ResponseHeader* a_pResponseHeader);
/* Pass the ids that RegisterNodes returned, not the ones originally given to it, since the server
   may have replaced them. The answer is only a header, and the ids that the server does not know
   are not reported one by one. The array is borrowed like every other input, so the caller still
   frees its own copy of the ids. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginUnregisterNodes(OpcUa_Channel a_hChannel,
                                                                   const OpcUa_RequestHeader* a_pRequestHeader,
                                                                   OpcUa_Int32 a_nNoOfNodesToUnregister,
                                                                   const OpcUa_NodeId* a_pNodesToUnregister,
                                                                   OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                   OpcUa_Void* a_pCallbackData);

/* "QueryFirst": response type id 616. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_QueryFirst(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_ViewDescription* a_pView,
    OpcUa_Int32 a_nNoOfNodeTypes, const OpcUa_NodeTypeDescription* a_pNodeTypes, const OpcUa_ContentFilter* a_pFilter,
    OpcUa_UInt32 a_MaxDataSetsToReturn, OpcUa_UInt32 a_MaxReferencesToReturn, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfQueryDataSets, OpcUa_QueryDataSet** a_pQueryDataSets, OpcUa_ByteString* a_pContinuationPoint,
    OpcUa_Int32* a_pNoOfParsingResults, OpcUa_ParsingResult** a_pParsingResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos, OpcUa_ContentFilterResult* a_pFilterResult);
/* Two record-count limits of the same type stand side by side, data sets first and references
   second; 0 leaves either one open. The view and the filter are single structures and cannot be
   left out, while the node types are an array with a count. Three parts of the answer can report
   errors in the query: the response header, ParsingResults for the node types and FilterResult for
   the filter. A non-empty ContinuationPoint means that more data sets wait for QueryNext. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginQueryFirst(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_ViewDescription* a_pView,
    OpcUa_Int32 a_nNoOfNodeTypes, const OpcUa_NodeTypeDescription* a_pNodeTypes, const OpcUa_ContentFilter* a_pFilter,
    OpcUa_UInt32 a_MaxDataSetsToReturn, OpcUa_UInt32 a_MaxReferencesToReturn,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "QueryNext": response type id 622. */
OPCUA_EXPORT OpcUa_StatusCode
OpcUa_ClientApi_QueryNext(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                          OpcUa_Boolean a_ReleaseContinuationPoint, const OpcUa_ByteString* a_pContinuationPoint,
                          OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfQueryDataSets,
                          OpcUa_QueryDataSet** a_pQueryDataSets, OpcUa_ByteString* a_pRevisedContinuationPoint);
/* Takes one continuation point as a single byte string, unlike BrowseNext, which takes an array of
   them. The point comes from QueryFirst, or from RevisedContinuationPoint of the previous
   QueryNext, so the callback has to replace the stored point after every batch. An empty revised
   point ends the sequence. With the flag true the server drops the point and returns no data sets. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginQueryNext(OpcUa_Channel a_hChannel,
                                                             const OpcUa_RequestHeader* a_pRequestHeader,
                                                             OpcUa_Boolean a_ReleaseContinuationPoint,
                                                             const OpcUa_ByteString* a_pContinuationPoint,
                                                             OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                             OpcUa_Void* a_pCallbackData);

/* "Read": response type id 632. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Read(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Double a_MaxAge,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfNodesToRead,
    const OpcUa_ReadValueId* a_pNodesToRead, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_DataValue** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* a_MaxAge is in milliseconds: 500.0 accepts a cached value up to half a second old, and 0 asks
   the server to fetch a new one from the source. Each ReadValueId names a node and an attribute,
   so reading two attributes of one node takes two entries. The DataValues come in request order,
   each with its own status, and a value should be used only after that status has been checked. */
OPCUA_EXPORT OpcUa_StatusCode
OpcUa_ClientApi_BeginRead(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Double a_MaxAge,
                          OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfNodesToRead,
                          const OpcUa_ReadValueId* a_pNodesToRead, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                          OpcUa_Void* a_pCallbackData);

/* "HistoryRead": response type id 665. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_HistoryRead(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ExtensionObject* a_pHistoryReadDetails, OpcUa_TimestampsToReturn a_TimestampsToReturn,
    OpcUa_Boolean a_ReleaseContinuationPoints, OpcUa_Int32 a_nNoOfNodesToRead,
    const OpcUa_HistoryReadValueId* a_pNodesToRead, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_HistoryReadResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* The extension object selects the kind of history read, such as raw or processed, and applies to
   all nodes in the array. Continuation points travel inside the HistoryReadValueId entries, not as
   an argument of their own, so the next batch repeats the request with the points from the last
   results filled in. a_ReleaseContinuationPoints set to true frees those points and returns no
   data. The returned history is itself an extension object in each result. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginHistoryRead(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ExtensionObject* a_pHistoryReadDetails, OpcUa_TimestampsToReturn a_TimestampsToReturn,
    OpcUa_Boolean a_ReleaseContinuationPoints, OpcUa_Int32 a_nNoOfNodesToRead,
    const OpcUa_HistoryReadValueId* a_pNodesToRead, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "Write": response type id 674. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Write(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfNodesToWrite,
    const OpcUa_WriteValue* a_pNodesToWrite, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Each WriteValue holds the node, the attribute and the DataValue to write. The service is not a
   transaction: with entries A, B and C, a type mismatch on B still lets A and C be written, and
   the callback sees the error at index 1. Because the array is only borrowed, the values in it
   remain the caller's to clear, including any strings or arrays in the variants. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginWrite(OpcUa_Channel a_hChannel,
                                                         const OpcUa_RequestHeader* a_pRequestHeader,
                                                         OpcUa_Int32 a_nNoOfNodesToWrite,
                                                         const OpcUa_WriteValue* a_pNodesToWrite,
                                                         OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                         OpcUa_Void* a_pCallbackData);

/* "HistoryUpdate": response type id 701. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_HistoryUpdate(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfHistoryUpdateDetails,
    const OpcUa_ExtensionObject* a_pHistoryUpdateDetails, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_HistoryUpdateResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* There is no node argument: each extension object contains a whole update, with its node and the
   kind of change, so one request can mix inserts and deletes. Results are nested two deep, one
   HistoryUpdateResult per object with a status of its own and an array of statuses for the single
   operations in it. An object with 10 values can so answer with 1 result that holds 10 operation
   statuses. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginHistoryUpdate(OpcUa_Channel a_hChannel,
                                                                 const OpcUa_RequestHeader* a_pRequestHeader,
                                                                 OpcUa_Int32 a_nNoOfHistoryUpdateDetails,
                                                                 const OpcUa_ExtensionObject* a_pHistoryUpdateDetails,
                                                                 OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                 OpcUa_Void* a_pCallbackData);

/* "Call": response type id 713. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Call(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfMethodsToCall,
    const OpcUa_CallMethodRequest* a_pMethodsToCall, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_CallMethodResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Each entry names an object, a method and its input arguments, which lie inside the entry and
   need no parameters here. A result has the method's status, one status per input argument and the
   output arguments. A method that fails on the server therefore shows up in its own result while
   the response header stays good, so checking the header alone is not enough. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCall(OpcUa_Channel a_hChannel,
                                                        const OpcUa_RequestHeader* a_pRequestHeader,
                                                        OpcUa_Int32 a_nNoOfMethodsToCall,
                                                        const OpcUa_CallMethodRequest* a_pMethodsToCall,
                                                        OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                        OpcUa_Void* a_pCallbackData);

/* "CreateMonitoredItems": response type id 752. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_CreateMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToCreate,
    const OpcUa_MonitoredItemCreateRequest* a_pItemsToCreate, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_MonitoredItemCreateResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* The subscription has to exist already, as its id comes from CreateSubscription. Each result
   carries the id the server gave the item, which Modify, SetMonitoringMode, SetTriggering and
   Delete take later, and the revised sampling interval and queue size. Notifications name an item
   by the client handle from the request instead, so a client needs both numbers. An item whose
   status is bad was not created and has no id worth keeping. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCreateMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToCreate,
    const OpcUa_MonitoredItemCreateRequest* a_pItemsToCreate, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "ModifyMonitoredItems": response type id 764. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_ModifyMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToModify,
    const OpcUa_MonitoredItemModifyRequest* a_pItemsToModify, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_MonitoredItemModifyResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Entries name existing items by the server's id, and all of them must belong to a_SubscriptionId.
   The request replaces the monitoring parameters as a set, including the client handle, so an
   entry that is meant to change only the sampling interval still has to carry the other values.
   The results hold revised values again, and the callback should take them over in place of those
   requested. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginModifyMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToModify,
    const OpcUa_MonitoredItemModifyRequest* a_pItemsToModify, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData);

/* "SetMonitoringMode": response type id 770. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_SetMonitoringMode(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_MonitoringMode a_MonitoringMode, OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* One mode applies to all listed items, so switching two items to different modes takes two calls.
   a_MonitoringMode is an enumeration passed by value: disabled stops sampling, sampling fills the
   queue without reporting, and reporting also sends notifications. The array holds plain
   OpcUa_UInt32 ids, with one status code per id in the answer. Items that a triggering link is to
   report are normally kept in the sampling mode. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginSetMonitoringMode(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_MonitoringMode a_MonitoringMode, OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "SetTriggering": response type id 776. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_SetTriggering(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_UInt32 a_TriggeringItemId, OpcUa_Int32 a_nNoOfLinksToAdd, const OpcUa_UInt32* a_pLinksToAdd,
    OpcUa_Int32 a_nNoOfLinksToRemove, const OpcUa_UInt32* a_pLinksToRemove, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfAddResults, OpcUa_StatusCode** a_pAddResults, OpcUa_Int32* a_pNoOfAddDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pAddDiagnosticInfos, OpcUa_Int32* a_pNoOfRemoveResults,
    OpcUa_StatusCode** a_pRemoveResults, OpcUa_Int32* a_pNoOfRemoveDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pRemoveDiagnosticInfos);
/* Links are added to and removed from one triggering item in one request, with two arrays of item
   ids that have the same type; swapping the pairs would reverse the meaning without a compiler
   message. To add items 7 and 8 and remove none, the tail is 2, pAdd, 0, null. The response keeps
   the two lists apart as well: AddResults matches the first array and RemoveResults the second,
   each with its own diagnostics. Items and triggering item share one subscription. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginSetTriggering(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_UInt32 a_TriggeringItemId, OpcUa_Int32 a_nNoOfLinksToAdd, const OpcUa_UInt32* a_pLinksToAdd,
    OpcUa_Int32 a_nNoOfLinksToRemove, const OpcUa_UInt32* a_pLinksToRemove,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "DeleteMonitoredItems": response type id 782. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_DeleteMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* The ids are those assigned by CreateMonitoredItems, and each gets a status, so an id that was
   already deleted gives an error in its own place only. Notifications that were queued before the
   deletion may still reach a Publish callback afterwards, which should therefore cope with a
   client handle it no longer knows. Deleting a whole subscription removes its items too and makes
   this call unnecessary. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "CreateSubscription": response type id 788. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_CreateSubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Double a_RequestedPublishingInterval,
    OpcUa_UInt32 a_RequestedLifetimeCount, OpcUa_UInt32 a_RequestedMaxKeepAliveCount,
    OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Boolean a_PublishingEnabled, OpcUa_Byte a_Priority,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_UInt32* a_pSubscriptionId,
    OpcUa_Double* a_pRevisedPublishingInterval, OpcUa_UInt32* a_pRevisedLifetimeCount,
    OpcUa_UInt32* a_pRevisedMaxKeepAliveCount);
/* The interval is in milliseconds, and both counts are multiples of it: at 1000.0 with a
   keep-alive count of 10, an idle subscription reports about every 10 seconds. The lifetime count
   has to be at least three times the keep-alive count, so 30 or more here. The server may revise
   all three, and the callback should time its supervision by the revised numbers.
   a_MaxNotificationsPerPublish of 0 sets no limit. Nothing is delivered until Publish requests are
   sent. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginCreateSubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Double a_RequestedPublishingInterval,
    OpcUa_UInt32 a_RequestedLifetimeCount, OpcUa_UInt32 a_RequestedMaxKeepAliveCount,
    OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Boolean a_PublishingEnabled, OpcUa_Byte a_Priority,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "ModifySubscription": response type id 794. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_ModifySubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_Double a_RequestedPublishingInterval, OpcUa_UInt32 a_RequestedLifetimeCount,
    OpcUa_UInt32 a_RequestedMaxKeepAliveCount, OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Byte a_Priority,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Double* a_pRevisedPublishingInterval,
    OpcUa_UInt32* a_pRevisedLifetimeCount, OpcUa_UInt32* a_pRevisedMaxKeepAliveCount);
/* Takes the settings of CreateSubscription except a_PublishingEnabled, which SetPublishingMode
   changes; a_SubscriptionId now comes first. All values are sent each time, so repeat the current
   ones for settings that should stay. The three OpcUa_UInt32 numbers after the interval are
   lifetime, keep-alive and notification limit, in that order. The server revises the interval and
   the first two counts again, while the notification limit and priority have no revised field. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginModifySubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_Double a_RequestedPublishingInterval, OpcUa_UInt32 a_RequestedLifetimeCount,
    OpcUa_UInt32 a_RequestedMaxKeepAliveCount, OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Byte a_Priority,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "SetPublishingMode": response type id 800. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_SetPublishingMode(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Boolean a_PublishingEnabled,
    OpcUa_Int32 a_nNoOfSubscriptionIds, const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Works on a list of subscriptions with one flag for all of them and returns one status per id.
   Switching publishing off stops data notifications but not sampling or keep-alive messages, so
   the subscription lives on and still needs Publish requests. The flag stands before the array
   here, whereas TransferSubscriptions puts its flag after it, following the field order of each
   request record. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginSetPublishingMode(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Boolean a_PublishingEnabled,
    OpcUa_Int32 a_nNoOfSubscriptionIds, const OpcUa_UInt32* a_pSubscriptionIds,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "Publish": response type id 827. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Publish(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    OpcUa_Int32 a_nNoOfSubscriptionAcknowledgements,
    const OpcUa_SubscriptionAcknowledgement* a_pSubscriptionAcknowledgements, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_UInt32* a_pSubscriptionId, OpcUa_Int32* a_pNoOfAvailableSequenceNumbers,
    OpcUa_UInt32** a_pAvailableSequenceNumbers, OpcUa_Boolean* a_pMoreNotifications,
    OpcUa_NotificationMessage* a_pNotificationMessage, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* The server may hold this request until a subscription has something to report, which makes the
   callback form the natural one: the waiting form would block its thread as long. Clients keep
   several requests outstanding and send a new one from each answer. No subscription is named in
   the request; SubscriptionId in the answer tells whose message arrived. Acknowledgements concern
   messages received earlier, so with none to confirm the pair is 0 and null. Results answers those
   acknowledgements, not the notifications. */
OPCUA_EXPORT OpcUa_StatusCode
OpcUa_ClientApi_BeginPublish(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                             OpcUa_Int32 a_nNoOfSubscriptionAcknowledgements,
                             const OpcUa_SubscriptionAcknowledgement* a_pSubscriptionAcknowledgements,
                             OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "Republish": response type id 833. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_Republish(OpcUa_Channel a_hChannel,
                                                        const OpcUa_RequestHeader* a_pRequestHeader,
                                                        OpcUa_UInt32 a_SubscriptionId,
                                                        OpcUa_UInt32 a_RetransmitSequenceNumber,
                                                        OpcUa_ResponseHeader* a_pResponseHeader,
                                                        OpcUa_NotificationMessage* a_pNotificationMessage);
/* Fetches one message again after a gap: when sequence numbers 5 and 7 have arrived, ask for 6.
   This works only while the server still keeps the message, which ends when it is acknowledged or
   pushed out of the retransmission queue; otherwise the answer reports that it is not available.
   The two numbers have the same type, subscription first. The message has the same form as in
   Publish and can go through the same handling. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginRepublish(OpcUa_Channel a_hChannel,
                                                             const OpcUa_RequestHeader* a_pRequestHeader,
                                                             OpcUa_UInt32 a_SubscriptionId,
                                                             OpcUa_UInt32 a_RetransmitSequenceNumber,
                                                             OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                             OpcUa_Void* a_pCallbackData);

/* "TransferSubscriptions": response type id 842. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_TransferSubscriptions(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfSubscriptionIds,
    const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_Boolean a_SendInitialValues, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_TransferResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Moves subscriptions to the session whose token is in the request header, which is why it is
   called on the new session and not on the old one. Each TransferResult has a status and the
   sequence numbers still available for Republish, so missed messages can be fetched. With
   a_SendInitialValues true, the first Publish answers carry the current values of the data items;
   with false, only values that changed since the last notification are sent. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginTransferSubscriptions(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfSubscriptionIds,
    const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_Boolean a_SendInitialValues,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData);

/* "DeleteSubscriptions": response type id 848. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_DeleteSubscriptions(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfSubscriptionIds,
    const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos);
/* Deletes the subscriptions together with their monitored items, with one status code per id in
   request order. Publish requests that are still outstanding do not belong to a single
   subscription, so they are not ended by deleting one; once the session has none left, the server
   answers them with an error, and their callbacks still run. A client that resends from its
   Publish callback should stop at that answer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteSubscriptions(OpcUa_Channel a_hChannel,
                                                                       const OpcUa_RequestHeader* a_pRequestHeader,
                                                                       OpcUa_Int32 a_nNoOfSubscriptionIds,
                                                                       const OpcUa_UInt32* a_pSubscriptionIds,
                                                                       OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                       OpcUa_Void* a_pCallbackData);

/* Closes the linkage block opened before the first declaration. New service declarations belong
   above it, or a C++ caller would look for a mangled name that a C build of the stack does not
   export. */
OPCUA_END_EXTERN_C

#endif
