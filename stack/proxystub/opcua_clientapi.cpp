/* The typed client calls; each builds its request on its own stack and
 * hands it to the channel. */
#include "opcua_clientapi.h"

#include "opcua_memory.h"
#include "opcua_statuscodes.h"

namespace
{

// The TypeId of a decoded service fault. The number means a fault only when the type's
// NamespaceUri is null as well: a type numbered 395 in another namespace is not taken for a fault
// and ends as an unknown response.
constexpr OpcUa_UInt32 kServiceFaultTypeId = 395;

// Shapes the status that the calls below return. A bad code passes with its 32 bits unchanged; a
// good or uncertain code loses its low 16 bits, so only the part that names the condition is left.
// Callers can therefore compare a success with OpcUa_Good even when the channel set information
// bits.
OpcUa_StatusCode MaskedClientApi(OpcUa_StatusCode uStatus)
{
    // Worked values: 0x00000400 becomes 0x00000000, which equals OpcUa_Good; 0x40000003 becomes
    // 0x40000000 and stays uncertain; 0x80000003 is bad and is returned as 0x80000003.
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000u);
}

/* Decides what the channel's answer is. True: a response of the expected
 * type, whose fields the caller copies before freeing its block. False: the
 * call ends with *puResult (a failure, a fault whose header was copied, or an
 * answer of another type), and the response is gone. */
bool TakeResponse(OpcUa_StatusCode uStatus, OpcUa_Void** ppResponse, OpcUa_EncodeableType* pResponseType,
                  OpcUa_EncodeableType* pExpectedType, OpcUa_ResponseHeader* pResponseHeader,
                  OpcUa_StatusCode* puResult)
{
    // The failure test comes first because the type may be null on this path, and nothing here
    // reads it. The response header is not written either, so after a bad return the caller must
    // not treat its header as something the server sent.
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(*ppResponse);
        *ppResponse = OpcUa_Null;
        *puResult = uStatus;
        return false;
    }
    // A status that is not bad does not prove that there is an answer. The code below reads
    // pResponseType and the callers cast the response, so both pointers have to exist before going
    // on; either one missing ends the call as an unknown response.
    if (*ppResponse == OpcUa_Null || pResponseType == OpcUa_Null)
    {
        /* success without an answer: nothing to hand back */
        OpcUa_Memory_Free(*ppResponse);
        *ppResponse = OpcUa_Null;
        *puResult = OpcUa_BadUnknownResponse;
        return false;
    }
    // A null namespace stands for the standard OPC UA namespace. Type ids are unique only within
    // one namespace, so both id comparisons below need this flag; without it a foreign type with a
    // matching number would be cast to the wrong structure.
    const bool bStandard = pResponseType->NamespaceUri == OpcUa_Null;
    // The one path that returns true. It leaves the block allocated and *puResult untouched: the
    // caller still has to move the fields out, then frees the block and works out its return value
    // from its own copy of the channel status. Comparing ids rather than descriptor addresses is
    // enough, as the namespace is known to match.
    if (bStandard && pResponseType->TypeId == pExpectedType->TypeId)
    {
        return true;
    }
    // A fault is a well-formed answer that carries a response header and no service results. It
    // does not turn the return value bad: *puResult is the masked channel status, so a caller can
    // see OpcUa_Good here and learns of the server's refusal only from the ServiceResult in the
    // header it gets back.
    if (bStandard && pResponseType->TypeId == kServiceFaultTypeId)
    {
        *pResponseHeader = static_cast<OpcUa_ServiceFault*>(*ppResponse)->ResponseHeader;
        // Only the outer block is released. The structure assignment above copied the header's
        // pointers, so its strings and diagnostics now belong to the caller; running the type's
        // Clear here would free them under the caller's feet.
        OpcUa_Memory_Free(*ppResponse);
        *ppResponse = OpcUa_Null;
        *puResult = MaskedClientApi(uStatus);
        return false;
    }
    // Nothing was moved out of an answer of an unexpected type, so its members must be released
    // too, unlike on the fault path. A type that has no Clear function gets only its block freed.
    if (pResponseType->Clear != OpcUa_Null)
    {
        // Clear comes before the free because it has to walk the members inside the block. It
        // releases what the structure points to, not the structure itself, so both steps are
        // needed.
        pResponseType->Clear(*ppResponse);
    }
    OpcUa_Memory_Free(*ppResponse);
    *ppResponse = OpcUa_Null;
    *puResult = OpcUa_BadUnknownResponse;
    return false;
}

} // namespace

// Asks for the servers known at an endpoint and blocks until the channel has the answer. There are
// three outcomes: on a bad return no output is written; on a service fault only *a_pResponseHeader
// is written and the return is not bad; on success the header, the count and the array are
// written. A caller should therefore initialise its outputs and check the header's ServiceResult
// before it uses the servers.
OpcUa_StatusCode OpcUa_ClientApi_FindServers(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                             const OpcUa_String* a_pEndpointUrl, OpcUa_Int32 a_nNoOfLocaleIds,
                                             const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfServerUris,
                                             const OpcUa_String* a_pServerUris, OpcUa_ResponseHeader* a_pResponseHeader,
                                             OpcUa_Int32* a_pNoOfServers, OpcUa_ApplicationDescription** a_pServers)
{
    // The request borrows: its strings and arrays point into the caller's arguments. No exit of
    // this function clears it, and none may, as OpcUa_FindServersRequest_Clear would free memory
    // that belongs to the caller.
    OpcUa_FindServersRequest request;
    OpcUa_FindServersRequest_Initialize(&request);
    // An array pointer is required only when its count is positive. With a count of 3 a null
    // pointer is refused; with 0 or -1 it passes and the count goes into the request as given.
    // Outputs are checked here too, before anything is sent, so that a bad argument cannot cost a
    // round trip whose answer has nowhere to go.
    if (a_pRequestHeader == OpcUa_Null || a_pEndpointUrl == OpcUa_Null ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) ||
        (a_nNoOfServerUris > 0 && a_pServerUris == OpcUa_Null) || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfServers == OpcUa_Null || a_pServers == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // A shallow copy: strings and extension data inside the header stay shared with the caller.
    // The TimeoutHint copied with it is what limits the wait in the channel, and 0 means no limit.
    request.RequestHeader = *a_pRequestHeader;
    request.EndpointUrl = *a_pEndpointUrl;
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    // The cast is needed because the generated structure has a non-const pointer, shared with the
    // response side of the stack's types. Nothing in this function writes through it.
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    request.NoOfServerUris = a_nNoOfServerUris;
    request.ServerUris = const_cast<OpcUa_String*>(a_pServerUris);
    // Both start as null so that TakeResponse can tell a missing answer from a real one even if
    // the channel leaves them alone.
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    // The name is passed to the channel beside the request; the descriptor is what tells it how to
    // encode the structure. The channel allocates the response and hands it over, so from here on
    // this function must free it on each path.
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "FindServers", &request, &OpcUa_FindServersRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // When this is false, TakeResponse has already disposed of the response and filled uResult, so
    // the function may return at once without cleaning up.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_FindServersResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The cast is valid only because TakeResponse compared the type id and namespace. The
    // assignments that follow move ownership: the array pointer and the header's pointers are
    // copied, not the data behind them. Former contents of the outputs are overwritten without
    // being cleared, so the caller must not pass in structures that still own memory.
    auto* response = static_cast<OpcUa_FindServersResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfServers = response->NoOfServers;
    *a_pServers = response->Servers;
    // Frees the shell of the response only. The servers and the header's members live on in the
    // caller's variables, and the caller later clears each description and frees the array.
    OpcUa_Memory_Free(pResponse);
    // The channel's own status, not the server's verdict; that is in the header's ServiceResult.
    return MaskedClientApi(uStatus);
}

// The asynchronous twin of FindServers. It returns once the request is sent, and the answer goes
// straight to a_pfnCallback without passing through TakeResponse. The callback must therefore look
// at the response type itself, expecting either a FindServersResponse or a service fault, and it
// owns the response it is given.
OpcUa_StatusCode OpcUa_ClientApi_BeginFindServers(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                  const OpcUa_String* a_pEndpointUrl, OpcUa_Int32 a_nNoOfLocaleIds,
                                                  const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfServerUris,
                                                  const OpcUa_String* a_pServerUris,
                                                  OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                  OpcUa_Void* a_pCallbackData)
{
    // A request on the stack is enough although the answer comes later: the channel encodes and
    // sends it before the call below returns, so neither this structure nor the arrays it borrows
    // have to outlive the function.
    OpcUa_FindServersRequest request;
    OpcUa_FindServersRequest_Initialize(&request);
    // There are no outputs to check, so only the request side is tested. When this refuses the
    // arguments, the callback was never handed to the channel and will not run.
    if (a_pRequestHeader == OpcUa_Null || a_pEndpointUrl == OpcUa_Null ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) || (a_nNoOfServerUris > 0 && a_pServerUris == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.EndpointUrl = *a_pEndpointUrl;
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    request.NoOfServerUris = a_nNoOfServerUris;
    request.ServerUris = const_cast<OpcUa_String*>(a_pServerUris);
    // The mask applies to the result of sending only. The status that the callback receives later
    // comes directly from the channel and is not filtered here.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "FindServers", &request, &OpcUa_FindServersRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Fetches a page of the discovery server's list of servers seen on the network. The records have
// ascending ids, so a caller pages by passing the id after the last one it received.
// *a_pLastCounterResetTime belongs to that scheme: when it changes between calls, the ids were
// restarted and the caller must begin again.
OpcUa_StatusCode OpcUa_ClientApi_FindServersOnNetwork(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_StartingRecordId,
    OpcUa_UInt32 a_MaxRecordsToReturn, OpcUa_Int32 a_nNoOfServerCapabilityFilter,
    const OpcUa_String* a_pServerCapabilityFilter, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_DateTime* a_pLastCounterResetTime, OpcUa_Int32* a_pNoOfServers, OpcUa_ServerOnNetwork** a_pServers)
{
    OpcUa_FindServersOnNetworkRequest request;
    OpcUa_FindServersOnNetworkRequest_Initialize(&request);
    // The filter is the sole optional argument on the input side: a null pointer passes when its
    // count is not positive. The reset time is checked like the other outputs because it is
    // written without a further test on success.
    if (a_pRequestHeader == OpcUa_Null ||
        (a_nNoOfServerCapabilityFilter > 0 && a_pServerCapabilityFilter == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pLastCounterResetTime == OpcUa_Null || a_pNoOfServers == OpcUa_Null ||
        a_pServers == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // Both numbers are passed on unchecked. By the standard, 0 as the maximum means that the
    // client sets no limit of its own, so it does not ask for an empty answer.
    request.StartingRecordId = a_StartingRecordId;
    request.MaxRecordsToReturn = a_MaxRecordsToReturn;
    request.NoOfServerCapabilityFilter = a_nNoOfServerCapabilityFilter;
    request.ServerCapabilityFilter = const_cast<OpcUa_String*>(a_pServerCapabilityFilter);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "FindServersOnNetwork", &request,
                                    &OpcUa_FindServersOnNetworkRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_FindServersOnNetworkResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The reset time and the count are plain values; the header and the server array carry
    // pointers that change owner with these assignments.
    auto* response = static_cast<OpcUa_FindServersOnNetworkResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pLastCounterResetTime = response->LastCounterResetTime;
    *a_pNoOfServers = response->NoOfServers;
    *a_pServers = response->Servers;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts FindServersOnNetwork without waiting. The reset time and the records arrive together in
// the response structure given to the callback, so paging state has to be kept by the caller, for
// example behind a_pCallbackData, until the callback decides whether to ask for the next page.
OpcUa_StatusCode
OpcUa_ClientApi_BeginFindServersOnNetwork(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                          OpcUa_UInt32 a_StartingRecordId, OpcUa_UInt32 a_MaxRecordsToReturn,
                                          OpcUa_Int32 a_nNoOfServerCapabilityFilter,
                                          const OpcUa_String* a_pServerCapabilityFilter,
                                          OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_FindServersOnNetworkRequest request;
    OpcUa_FindServersOnNetworkRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null ||
        (a_nNoOfServerCapabilityFilter > 0 && a_pServerCapabilityFilter == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The header is copied by value, so the caller may change or reuse its own header, such as for
    // a new request handle, as soon as this function returns.
    request.RequestHeader = *a_pRequestHeader;
    request.StartingRecordId = a_StartingRecordId;
    request.MaxRecordsToReturn = a_MaxRecordsToReturn;
    request.NoOfServerCapabilityFilter = a_nNoOfServerCapabilityFilter;
    request.ServerCapabilityFilter = const_cast<OpcUa_String*>(a_pServerCapabilityFilter);
    // An argument error and a failure to send both come back through the return value, the first
    // before the channel is involved. Only the answer itself takes the way over the callback.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "FindServersOnNetwork", &request,
                                                   &OpcUa_FindServersOnNetworkRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Asks a server for its endpoint descriptions. A client normally does this before it has a
// session, as the descriptions hold the security policies, modes and certificates it needs to
// choose a connection. The call ends like FindServers: header and endpoints on success, the header
// alone on a fault, nothing on a bad return.
OpcUa_StatusCode OpcUa_ClientApi_GetEndpoints(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                              const OpcUa_String* a_pEndpointUrl, OpcUa_Int32 a_nNoOfLocaleIds,
                                              const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfProfileUris,
                                              const OpcUa_String* a_pProfileUris,
                                              OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfEndpoints,
                                              OpcUa_EndpointDescription** a_pEndpoints)
{
    OpcUa_GetEndpointsRequest request;
    OpcUa_GetEndpointsRequest_Initialize(&request);
    // Locale ids and profile uris are independent lists, each with its own count test, so one may
    // be left out while the other is given. A null endpoint URL pointer is refused, whereas the
    // content of the string is not looked at.
    if (a_pRequestHeader == OpcUa_Null || a_pEndpointUrl == OpcUa_Null ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) ||
        (a_nNoOfProfileUris > 0 && a_pProfileUris == OpcUa_Null) || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfEndpoints == OpcUa_Null || a_pEndpoints == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.EndpointUrl = *a_pEndpointUrl;
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    // The profile filter limits the answer to endpoints whose transport profile is listed; with a
    // count of 0 the server returns its endpoints unfiltered.
    request.NoOfProfileUris = a_nNoOfProfileUris;
    request.ProfileUris = const_cast<OpcUa_String*>(a_pProfileUris);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "GetEndpoints", &request, &OpcUa_GetEndpointsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_GetEndpointsResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // Each endpoint description owns nested strings, a certificate and user token policies. They
    // come along with the one array pointer, so the caller must clear the elements before it frees
    // the array.
    auto* response = static_cast<OpcUa_GetEndpointsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfEndpoints = response->NoOfEndpoints;
    *a_pEndpoints = response->Endpoints;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends GetEndpoints and leaves the answer to the callback. Since no output parameter exists, the
// callback takes the endpoint array out of the response structure itself; if it keeps the array,
// it must not run the response's Clear on it afterwards.
OpcUa_StatusCode OpcUa_ClientApi_BeginGetEndpoints(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_String* a_pEndpointUrl,
    OpcUa_Int32 a_nNoOfLocaleIds, const OpcUa_String* a_pLocaleIds, OpcUa_Int32 a_nNoOfProfileUris,
    const OpcUa_String* a_pProfileUris, OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_GetEndpointsRequest request;
    OpcUa_GetEndpointsRequest_Initialize(&request);
    // The same tests on the inputs as in the blocking call, so a request that one of the two
    // accepts is accepted by the other as well, provided the blocking call's outputs are given.
    if (a_pRequestHeader == OpcUa_Null || a_pEndpointUrl == OpcUa_Null ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) ||
        (a_nNoOfProfileUris > 0 && a_pProfileUris == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.EndpointUrl = *a_pEndpointUrl;
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    request.NoOfProfileUris = a_nNoOfProfileUris;
    request.ProfileUris = const_cast<OpcUa_String*>(a_pProfileUris);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "GetEndpoints", &request,
                                                   &OpcUa_GetEndpointsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Registers one server with a discovery server. The answer carries no data beyond its header, so a
// caller learns whether the registration was accepted only from the return value and the header's
// ServiceResult together.
OpcUa_StatusCode OpcUa_ClientApi_RegisterServer(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                const OpcUa_RegisteredServer* a_pServer,
                                                OpcUa_ResponseHeader* a_pResponseHeader)
{
    OpcUa_RegisterServerRequest request;
    OpcUa_RegisterServerRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pServer == OpcUa_Null || a_pResponseHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // Copies the structure but not the lists of names and discovery URLs inside it. They must stay
    // unchanged until the call returns, which is also when the request's use of them ends.
    request.Server = *a_pServer;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "RegisterServer", &request, &OpcUa_RegisterServerRequest_EncodeableType,
                                    &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // The header pointer serves both ways: TakeResponse fills it from a fault, and the code below
    // fills it from a regular answer. It is never filled twice in one call.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_RegisterServerResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Even with nothing but the header to hand over, the assignment is needed, since the header
    // may own a string table and diagnostics that would be lost with the block.
    auto* response = static_cast<OpcUa_RegisterServerResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts a registration in the background. A registration has to be repeated from time to time to
// stay listed, and this form lets a server do so without blocking a thread for a discovery server
// that is slow to answer.
OpcUa_StatusCode OpcUa_ClientApi_BeginRegisterServer(OpcUa_Channel a_hChannel,
                                                     const OpcUa_RequestHeader* a_pRequestHeader,
                                                     const OpcUa_RegisteredServer* a_pServer,
                                                     OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                     OpcUa_Void* a_pCallbackData)
{
    OpcUa_RegisterServerRequest request;
    OpcUa_RegisterServerRequest_Initialize(&request);
    // The callback pointer is not part of this test; it goes to the channel as the caller gave it.
    if (a_pRequestHeader == OpcUa_Null || a_pServer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.Server = *a_pServer;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "RegisterServer", &request,
                                                   &OpcUa_RegisterServerRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// The registration with extra discovery settings. Each configuration element is an extension
// object, and the answer reports on each one by position. An accepted registration can thus still
// contain configuration results that are bad, and the caller has to look at them one by one.
OpcUa_StatusCode
OpcUa_ClientApi_RegisterServer2(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                const OpcUa_RegisteredServer* a_pServer, OpcUa_Int32 a_nNoOfDiscoveryConfiguration,
                                const OpcUa_ExtensionObject* a_pDiscoveryConfiguration,
                                OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfConfigurationResults,
                                OpcUa_StatusCode** a_pConfigurationResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_RegisterServer2Request request;
    OpcUa_RegisterServer2Request_Initialize(&request);
    // The list of configurations may be absent when its count is not positive, but the two result
    // lists must be accepted even then, because the copy below writes the four count and pointer
    // outputs unconditionally.
    if (a_pRequestHeader == OpcUa_Null || a_pServer == OpcUa_Null ||
        (a_nNoOfDiscoveryConfiguration > 0 && a_pDiscoveryConfiguration == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfConfigurationResults == OpcUa_Null ||
        a_pConfigurationResults == OpcUa_Null || a_pNoOfDiagnosticInfos == OpcUa_Null ||
        a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.Server = *a_pServer;
    request.NoOfDiscoveryConfiguration = a_nNoOfDiscoveryConfiguration;
    // The extension objects are borrowed together with the bodies they point to. The channel
    // encodes those bodies while sending, so they must hold valid decoded or encoded content
    // during the call.
    request.DiscoveryConfiguration = const_cast<OpcUa_ExtensionObject*>(a_pDiscoveryConfiguration);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "RegisterServer2", &request,
                                    &OpcUa_RegisterServer2Request_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_RegisterServer2Response_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Two arrays change hands. The configuration results are plain status codes, so freeing the
    // array is enough for them; the diagnostic infos contain nested data and have to be cleared
    // element by element first.
    auto* response = static_cast<OpcUa_RegisterServer2Response*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfConfigurationResults = response->NoOfConfigurationResults;
    *a_pConfigurationResults = response->ConfigurationResults;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins the extended registration. The lists of results per configuration are found in the
// RegisterServer2Response that the callback receives, in the order of the configurations sent, so
// the caller has to remember that order until then.
OpcUa_StatusCode
OpcUa_ClientApi_BeginRegisterServer2(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                     const OpcUa_RegisteredServer* a_pServer, OpcUa_Int32 a_nNoOfDiscoveryConfiguration,
                                     const OpcUa_ExtensionObject* a_pDiscoveryConfiguration,
                                     OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_RegisterServer2Request request;
    OpcUa_RegisterServer2Request_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pServer == OpcUa_Null ||
        (a_nNoOfDiscoveryConfiguration > 0 && a_pDiscoveryConfiguration == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Header and server description are shallow copies held in this stack frame; they stay valid
    // for as long as the channel needs them, as it finishes sending before it returns.
    request.RequestHeader = *a_pRequestHeader;
    request.Server = *a_pServer;
    request.NoOfDiscoveryConfiguration = a_nNoOfDiscoveryConfiguration;
    request.DiscoveryConfiguration = const_cast<OpcUa_ExtensionObject*>(a_pDiscoveryConfiguration);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "RegisterServer2", &request,
                                                   &OpcUa_RegisterServer2Request_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Opens a session on the server. Of the many outputs, the authentication token is the one later
// calls depend on: the caller must put it into the request header of the calls that belong to this
// session. The session is not usable yet after this call; ActivateSession has to follow, and it
// signs the server nonce returned here.
OpcUa_StatusCode OpcUa_ClientApi_CreateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ApplicationDescription* a_pClientDescription, const OpcUa_String* a_pServerUri,
    const OpcUa_String* a_pEndpointUrl, const OpcUa_String* a_pSessionName, const OpcUa_ByteString* a_pClientNonce,
    const OpcUa_ByteString* a_pClientCertificate, OpcUa_Double a_RequestedSessionTimeout,
    OpcUa_UInt32 a_MaxResponseMessageSize, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_NodeId* a_pSessionId,
    OpcUa_NodeId* a_pAuthenticationToken, OpcUa_Double* a_pRevisedSessionTimeout, OpcUa_ByteString* a_pServerNonce,
    OpcUa_ByteString* a_pServerCertificate, OpcUa_Int32* a_pNoOfServerEndpoints,
    OpcUa_EndpointDescription** a_pServerEndpoints, OpcUa_Int32* a_pNoOfServerSoftwareCertificates,
    OpcUa_SignedSoftwareCertificate** a_pServerSoftwareCertificates, OpcUa_SignatureData* a_pServerSignature,
    OpcUa_UInt32* a_pMaxRequestMessageSize)
{
    OpcUa_CreateSessionRequest request;
    OpcUa_CreateSessionRequest_Initialize(&request);
    // The inputs are required as pointers even where the value may be empty: to leave out the
    // server uri or the certificate, a caller passes an empty structure rather than a null
    // pointer. Each output is required as well, as the copy after the answer has no tests of its
    // own.
    if (a_pRequestHeader == OpcUa_Null || a_pClientDescription == OpcUa_Null || a_pServerUri == OpcUa_Null ||
        a_pEndpointUrl == OpcUa_Null || a_pSessionName == OpcUa_Null || a_pClientNonce == OpcUa_Null ||
        a_pClientCertificate == OpcUa_Null || a_pResponseHeader == OpcUa_Null || a_pSessionId == OpcUa_Null ||
        a_pAuthenticationToken == OpcUa_Null || a_pRevisedSessionTimeout == OpcUa_Null ||
        a_pServerNonce == OpcUa_Null || a_pServerCertificate == OpcUa_Null || a_pNoOfServerEndpoints == OpcUa_Null ||
        a_pServerEndpoints == OpcUa_Null || a_pNoOfServerSoftwareCertificates == OpcUa_Null ||
        a_pServerSoftwareCertificates == OpcUa_Null || a_pServerSignature == OpcUa_Null ||
        a_pMaxRequestMessageSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // Strings and byte strings from here on are copied as structures, so a string's buffer or a
    // byte string's data is shared with the caller and must not change while the call waits.
    request.ClientDescription = *a_pClientDescription;
    request.ServerUri = *a_pServerUri;
    request.EndpointUrl = *a_pEndpointUrl;
    request.SessionName = *a_pSessionName;
    // The server signs the client certificate followed by this nonce, and that signature comes
    // back in *a_pServerSignature. The caller therefore has to keep the nonce after the call in
    // order to verify it; no check is made in this function.
    request.ClientNonce = *a_pClientNonce;
    request.ClientCertificate = *a_pClientCertificate;
    // In milliseconds, and only a wish: the value the server granted comes back in
    // *a_pRevisedSessionTimeout, and keep-alive intervals must be based on that one.
    request.RequestedSessionTimeout = a_RequestedSessionTimeout;
    // The largest response the client is willing to take, 0 for no limit. It goes one way here;
    // the matching limit for requests comes from the server in *a_pMaxRequestMessageSize.
    request.MaxResponseMessageSize = a_MaxResponseMessageSize;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "CreateSession", &request, &OpcUa_CreateSessionRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // If the server refuses the session with a fault, only the header is filled. Session id and
    // token then keep whatever the caller had in them, so they must not be used until the header's
    // ServiceResult has been checked.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CreateSessionResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The assignments move twelve fields into the caller's variables. Node ids, byte strings, the
    // signature, the header and both arrays own memory; the timeout, the size limit and the two
    // counts are plain values. A field left out here would leak if it owned memory, because the
    // free below does not look inside the response.
    auto* response = static_cast<OpcUa_CreateSessionResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pSessionId = response->SessionId;
    *a_pAuthenticationToken = response->AuthenticationToken;
    *a_pRevisedSessionTimeout = response->RevisedSessionTimeout;
    *a_pServerNonce = response->ServerNonce;
    *a_pServerCertificate = response->ServerCertificate;
    *a_pNoOfServerEndpoints = response->NoOfServerEndpoints;
    *a_pServerEndpoints = response->ServerEndpoints;
    *a_pNoOfServerSoftwareCertificates = response->NoOfServerSoftwareCertificates;
    *a_pServerSoftwareCertificates = response->ServerSoftwareCertificates;
    *a_pServerSignature = response->ServerSignature;
    *a_pMaxRequestMessageSize = response->MaxRequestMessageSize;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends CreateSession and returns. The session id, token and server nonce exist only inside the
// response handed to the callback, so the callback has to move them out before it clears that
// response; ActivateSession cannot be started before that has happened.
OpcUa_StatusCode OpcUa_ClientApi_BeginCreateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_ApplicationDescription* a_pClientDescription, const OpcUa_String* a_pServerUri,
    const OpcUa_String* a_pEndpointUrl, const OpcUa_String* a_pSessionName, const OpcUa_ByteString* a_pClientNonce,
    const OpcUa_ByteString* a_pClientCertificate, OpcUa_Double a_RequestedSessionTimeout,
    OpcUa_UInt32 a_MaxResponseMessageSize, OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_CreateSessionRequest request;
    OpcUa_CreateSessionRequest_Initialize(&request);
    // Seven pointers make up the required input. The two plain numbers, timeout and response size,
    // are not tested and reach the server as given.
    if (a_pRequestHeader == OpcUa_Null || a_pClientDescription == OpcUa_Null || a_pServerUri == OpcUa_Null ||
        a_pEndpointUrl == OpcUa_Null || a_pSessionName == OpcUa_Null || a_pClientNonce == OpcUa_Null ||
        a_pClientCertificate == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.ClientDescription = *a_pClientDescription;
    request.ServerUri = *a_pServerUri;
    request.EndpointUrl = *a_pEndpointUrl;
    request.SessionName = *a_pSessionName;
    request.ClientNonce = *a_pClientNonce;
    request.ClientCertificate = *a_pClientCertificate;
    request.RequestedSessionTimeout = a_RequestedSessionTimeout;
    request.MaxResponseMessageSize = a_MaxResponseMessageSize;
    // The client nonce is needed again when the callback verifies the server's signature. The
    // channel has finished with it when this returns, but the caller has not, so it should be kept
    // reachable through a_pCallbackData or similar.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "CreateSession", &request,
                                                   &OpcUa_CreateSessionRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Ties a user identity to a session made by CreateSession. The session is named by the
// authentication token in the request header, not by a parameter. The server nonce returned here
// replaces the one from CreateSession: the next activation of the same session must sign the new
// one, so the caller should store it in place of the old value.
OpcUa_StatusCode OpcUa_ClientApi_ActivateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_SignatureData* a_pClientSignature, OpcUa_Int32 a_nNoOfClientSoftwareCertificates,
    const OpcUa_SignedSoftwareCertificate* a_pClientSoftwareCertificates, OpcUa_Int32 a_nNoOfLocaleIds,
    const OpcUa_String* a_pLocaleIds, const OpcUa_ExtensionObject* a_pUserIdentityToken,
    const OpcUa_SignatureData* a_pUserTokenSignature, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_ByteString* a_pServerNonce, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_ActivateSessionRequest request;
    OpcUa_ActivateSessionRequest_Initialize(&request);
    // The token and its signature are always required as pointers. An anonymous user or a token
    // without a signature is expressed through the contents of the structures, not by passing
    // null.
    if (a_pRequestHeader == OpcUa_Null || a_pClientSignature == OpcUa_Null ||
        (a_nNoOfClientSoftwareCertificates > 0 && a_pClientSoftwareCertificates == OpcUa_Null) ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) || a_pUserIdentityToken == OpcUa_Null ||
        a_pUserTokenSignature == OpcUa_Null || a_pResponseHeader == OpcUa_Null || a_pServerNonce == OpcUa_Null ||
        a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null || a_pNoOfDiagnosticInfos == OpcUa_Null ||
        a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.ClientSignature = *a_pClientSignature;
    // Software certificates and locale ids are counted lists of their own; each is borrowed from
    // the caller and neither is freed by this function.
    request.NoOfClientSoftwareCertificates = a_nNoOfClientSoftwareCertificates;
    request.ClientSoftwareCertificates = const_cast<OpcUa_SignedSoftwareCertificate*>(a_pClientSoftwareCertificates);
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    // A shallow copy of an extension object: the decoded token body stays the caller's. Passwords
    // or certificates in it are therefore not duplicated by this assignment, and the caller
    // remains the one who has to wipe or release them.
    request.UserIdentityToken = *a_pUserIdentityToken;
    request.UserTokenSignature = *a_pUserTokenSignature;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "ActivateSession", &request,
                                    &OpcUa_ActivateSessionRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_ActivateSessionResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The results belong to the software certificates sent, not to the user token. Whether the
    // activation itself was accepted is told by the header, so an empty result array is no sign of
    // failure.
    auto* response = static_cast<OpcUa_ActivateSessionResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pServerNonce = response->ServerNonce;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts the activation without waiting. The new server nonce is part of the response the callback
// receives, and a second activation must not be signed before the callback has taken it, or it
// would be based on a nonce that is already used up.
OpcUa_StatusCode OpcUa_ClientApi_BeginActivateSession(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
    const OpcUa_SignatureData* a_pClientSignature, OpcUa_Int32 a_nNoOfClientSoftwareCertificates,
    const OpcUa_SignedSoftwareCertificate* a_pClientSoftwareCertificates, OpcUa_Int32 a_nNoOfLocaleIds,
    const OpcUa_String* a_pLocaleIds, const OpcUa_ExtensionObject* a_pUserIdentityToken,
    const OpcUa_SignatureData* a_pUserTokenSignature, OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
    OpcUa_Void* a_pCallbackData)
{
    OpcUa_ActivateSessionRequest request;
    OpcUa_ActivateSessionRequest_Initialize(&request);
    // The two counted lists may be absent; the client signature, the identity token and the token
    // signature may not. Compare the blocking form, which additionally insists on its six outputs.
    if (a_pRequestHeader == OpcUa_Null || a_pClientSignature == OpcUa_Null ||
        (a_nNoOfClientSoftwareCertificates > 0 && a_pClientSoftwareCertificates == OpcUa_Null) ||
        (a_nNoOfLocaleIds > 0 && a_pLocaleIds == OpcUa_Null) || a_pUserIdentityToken == OpcUa_Null ||
        a_pUserTokenSignature == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.ClientSignature = *a_pClientSignature;
    request.NoOfClientSoftwareCertificates = a_nNoOfClientSoftwareCertificates;
    request.ClientSoftwareCertificates = const_cast<OpcUa_SignedSoftwareCertificate*>(a_pClientSoftwareCertificates);
    request.NoOfLocaleIds = a_nNoOfLocaleIds;
    request.LocaleIds = const_cast<OpcUa_String*>(a_pLocaleIds);
    // The identity token's body is borrowed only until this function returns, because encoding
    // happens before that. The caller may release it then, without waiting for the callback.
    request.UserIdentityToken = *a_pUserIdentityToken;
    request.UserTokenSignature = *a_pUserTokenSignature;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "ActivateSession", &request,
                                                   &OpcUa_ActivateSessionRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Ends the session whose token is in the request header. With a_DeleteSubscriptions false,
// subscriptions of the session stay on the server until their lifetime runs out, so that another
// session can take them over with TransferSubscriptions. The channel itself stays connected and
// has to be disconnected separately.
OpcUa_StatusCode OpcUa_ClientApi_CloseSession(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                              OpcUa_Boolean a_DeleteSubscriptions,
                                              OpcUa_ResponseHeader* a_pResponseHeader)
{
    OpcUa_CloseSessionRequest request;
    OpcUa_CloseSessionRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.DeleteSubscriptions = a_DeleteSubscriptions;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "CloseSession", &request, &OpcUa_CloseSessionRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // A fault here, for example because the session has already expired, returns a status that is
    // not bad. Shutdown code that wants to tell the two apart has to read the header.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CloseSessionResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // Nothing but the header comes back; it still may own diagnostics that the caller has to
    // clear.
    auto* response = static_cast<OpcUa_CloseSessionResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins closing the session. The answer still has to come over the same channel, so disconnecting
// it right after this returns can replace the server's answer with an error status at the
// callback.
OpcUa_StatusCode OpcUa_ClientApi_BeginCloseSession(OpcUa_Channel a_hChannel,
                                                   const OpcUa_RequestHeader* a_pRequestHeader,
                                                   OpcUa_Boolean a_DeleteSubscriptions,
                                                   OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                   OpcUa_Void* a_pCallbackData)
{
    OpcUa_CloseSessionRequest request;
    OpcUa_CloseSessionRequest_Initialize(&request);
    // The flag cannot be invalid and there is no list, so the header is the one thing to test. A
    // missing callback is not noticed here.
    if (a_pRequestHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.DeleteSubscriptions = a_DeleteSubscriptions;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "CloseSession", &request,
                                                   &OpcUa_CloseSessionRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Asks the server to cancel requests that are still outstanding. *a_pCancelCount says how many it
// found. Cancelled requests are still answered, normally with a fault of their own, so the calls
// that wait for them end through their usual path and not through this one.
OpcUa_StatusCode OpcUa_ClientApi_Cancel(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                        OpcUa_UInt32 a_RequestHandle, OpcUa_ResponseHeader* a_pResponseHeader,
                                        OpcUa_UInt32* a_pCancelCount)
{
    OpcUa_CancelRequest request;
    OpcUa_CancelRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null || a_pCancelCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // This is the handle that the client put into the header of the earlier request. It is not the
    // handle in *a_pRequestHeader, which identifies the cancel request itself; mixing them up
    // would ask the server to cancel the wrong call.
    request.RequestHandle = a_RequestHandle;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Cancel", &request, &OpcUa_CancelRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CancelResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The count is a plain value and may be 0 when the request was answered before the cancel
    // arrived. That is a success, not an error.
    auto* response = static_cast<OpcUa_CancelResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pCancelCount = response->CancelCount;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends a cancel without waiting for the count. The callback given here reports on the cancel
// request only; the request being cancelled still reports through the callback or blocking call it
// was started with.
OpcUa_StatusCode OpcUa_ClientApi_BeginCancel(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                             OpcUa_UInt32 a_RequestHandle,
                                             OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                             OpcUa_Void* a_pCallbackData)
{
    OpcUa_CancelRequest request;
    OpcUa_CancelRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The authentication token has to come with this header, since a server looks for the handle
    // among the requests of that session.
    request.RequestHeader = *a_pRequestHeader;
    request.RequestHandle = a_RequestHandle;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "Cancel", &request, &OpcUa_CancelRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Adds nodes to the server's address space. The server treats each item by itself: the results
// array has one entry per item in the order sent, each with a status and, on success, the id of
// the new node. The return value and the header can both be good while individual items failed.
OpcUa_StatusCode OpcUa_ClientApi_AddNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                          OpcUa_Int32 a_nNoOfNodesToAdd, const OpcUa_AddNodesItem* a_pNodesToAdd,
                                          OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                          OpcUa_AddNodesResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                          OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_AddNodesRequest request;
    OpcUa_AddNodesRequest_Initialize(&request);
    // The item array is required when there are items. A count of 0 gets through to the server,
    // which decides what to answer to an empty list; this layer does not refuse it.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToAdd > 0 && a_pNodesToAdd == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToAdd = a_nNoOfNodesToAdd;
    // The items contain nested node ids, names and attribute objects that remain the caller's.
    // Freeing or changing them from another thread while this call blocks would corrupt the
    // encoding.
    request.NodesToAdd = const_cast<OpcUa_AddNodesItem*>(a_pNodesToAdd);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "AddNodes", &request, &OpcUa_AddNodesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_AddNodesResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The added node ids live inside the result elements, so each element needs clearing before
    // the array is freed. The diagnostic array is often empty, with a count of 0, as it depends on
    // what the request header asked for.
    auto* response = static_cast<OpcUa_AddNodesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends the items and returns; the ids of the new nodes follow in an AddNodesResponse. Since
// results are matched to items by position only, the caller should keep its list, or at least the
// order, until the callback has run.
OpcUa_StatusCode OpcUa_ClientApi_BeginAddNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                               OpcUa_Int32 a_nNoOfNodesToAdd, const OpcUa_AddNodesItem* a_pNodesToAdd,
                                               OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                               OpcUa_Void* a_pCallbackData)
{
    OpcUa_AddNodesRequest request;
    OpcUa_AddNodesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToAdd > 0 && a_pNodesToAdd == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToAdd = a_nNoOfNodesToAdd;
    request.NodesToAdd = const_cast<OpcUa_AddNodesItem*>(a_pNodesToAdd);
    // The descriptor must be the one for the structure passed beside it: both go through untyped
    // or general pointers, so the compiler would not notice a mismatch, and the request would be
    // encoded with the wrong layout.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "AddNodes", &request, &OpcUa_AddNodesRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Adds references between existing nodes. Unlike AddNodes, a result is nothing more than a status
// code, as a reference has no id of its own. One bad entry does not undo the others, so a caller
// that wants all or nothing has to remove the added ones itself.
OpcUa_StatusCode OpcUa_ClientApi_AddReferences(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                               OpcUa_Int32 a_nNoOfReferencesToAdd,
                                               const OpcUa_AddReferencesItem* a_pReferencesToAdd,
                                               OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                               OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                               OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_AddReferencesRequest request;
    OpcUa_AddReferencesRequest_Initialize(&request);
    // A count and its pointer are judged together, whereas the four result outputs are judged one
    // by one: a caller that has no interest in the diagnostics must still give room for their
    // count and pointer.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfReferencesToAdd > 0 && a_pReferencesToAdd == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfReferencesToAdd = a_nNoOfReferencesToAdd;
    request.ReferencesToAdd = const_cast<OpcUa_AddReferencesItem*>(a_pReferencesToAdd);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "AddReferences", &request, &OpcUa_AddReferencesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_AddReferencesResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The result array holds plain codes, so the caller frees it without clearing elements; the
    // diagnostics need both steps.
    auto* response = static_cast<OpcUa_AddReferencesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// The asynchronous AddReferences. It delivers the per-reference status codes in the response to
// the callback, and the descriptor that comes with it tells whether that is an
// AddReferencesResponse or a fault, which has no result array to read.
OpcUa_StatusCode OpcUa_ClientApi_BeginAddReferences(OpcUa_Channel a_hChannel,
                                                    const OpcUa_RequestHeader* a_pRequestHeader,
                                                    OpcUa_Int32 a_nNoOfReferencesToAdd,
                                                    const OpcUa_AddReferencesItem* a_pReferencesToAdd,
                                                    OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                    OpcUa_Void* a_pCallbackData)
{
    OpcUa_AddReferencesRequest request;
    OpcUa_AddReferencesRequest_Initialize(&request);
    // The check looks at the pointer to the array and not into the items, so empty node ids in an
    // item are left for the server to reject.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfReferencesToAdd > 0 && a_pReferencesToAdd == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfReferencesToAdd = a_nNoOfReferencesToAdd;
    request.ReferencesToAdd = const_cast<OpcUa_AddReferencesItem*>(a_pReferencesToAdd);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "AddReferences", &request,
                                                   &OpcUa_AddReferencesRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Deletes nodes, with one status code per node in the order sent. Whether references pointing to a
// deleted node are removed as well is chosen per item, by a flag in the item and not by a
// parameter of this call.
OpcUa_StatusCode OpcUa_ClientApi_DeleteNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                             OpcUa_Int32 a_nNoOfNodesToDelete,
                                             const OpcUa_DeleteNodesItem* a_pNodesToDelete,
                                             OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                             OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                             OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_DeleteNodesRequest request;
    OpcUa_DeleteNodesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToDelete > 0 && a_pNodesToDelete == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToDelete = a_nNoOfNodesToDelete;
    // Deleting nodes on the server does not touch these items: they are input only and remain
    // valid and owned by the caller afterwards.
    request.NodesToDelete = const_cast<OpcUa_DeleteNodesItem*>(a_pNodesToDelete);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "DeleteNodes", &request, &OpcUa_DeleteNodesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // When this returns false because of a fault, none of the nodes has a result entry, and the
    // caller's result pointer is unchanged. Code that loops over the results must not use a stale
    // count from an earlier call.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_DeleteNodesResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    auto* response = static_cast<OpcUa_DeleteNodesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts the deletion. Once the request is on its way, a later failure to receive the answer does
// not tell whether the nodes were deleted; a callback that gets a bad status should read the
// address space again before repeating the request.
OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                  OpcUa_Int32 a_nNoOfNodesToDelete,
                                                  const OpcUa_DeleteNodesItem* a_pNodesToDelete,
                                                  OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                  OpcUa_Void* a_pCallbackData)
{
    OpcUa_DeleteNodesRequest request;
    OpcUa_DeleteNodesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToDelete > 0 && a_pNodesToDelete == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToDelete = a_nNoOfNodesToDelete;
    request.NodesToDelete = const_cast<OpcUa_DeleteNodesItem*>(a_pNodesToDelete);
    // A good return means sent, not deleted. The outcome for each node is known only when the
    // callback runs.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "DeleteNodes", &request, &OpcUa_DeleteNodesRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Removes references and reports one status code for each. An item names source, type and target
// of a reference and says whether the opposite direction goes as well, so the count of results
// equals the count of items even where an item removes two references.
OpcUa_StatusCode OpcUa_ClientApi_DeleteReferences(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                  OpcUa_Int32 a_nNoOfReferencesToDelete,
                                                  const OpcUa_DeleteReferencesItem* a_pReferencesToDelete,
                                                  OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                                  OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                                  OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_DeleteReferencesRequest request;
    OpcUa_DeleteReferencesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfReferencesToDelete > 0 && a_pReferencesToDelete == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfReferencesToDelete = a_nNoOfReferencesToDelete;
    // Casting away const gives the request a pointer to the caller's own array; no element is
    // duplicated, whatever the count.
    request.ReferencesToDelete = const_cast<OpcUa_DeleteReferencesItem*>(a_pReferencesToDelete);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "DeleteReferences", &request,
                                    &OpcUa_DeleteReferencesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_DeleteReferencesResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // From here on the type is certain, so the fields are read without further tests. Results and
    // diagnostics pass to the caller as two separate allocations, each with a count of its own;
    // the diagnostic count need not match the result count.
    auto* response = static_cast<OpcUa_DeleteReferencesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins removing references. As with the other asynchronous calls that change the address space,
// the callback has to check three levels in turn: the status it is given, the ServiceResult in the
// header, and the code for each reference.
OpcUa_StatusCode OpcUa_ClientApi_BeginDeleteReferences(OpcUa_Channel a_hChannel,
                                                       const OpcUa_RequestHeader* a_pRequestHeader,
                                                       OpcUa_Int32 a_nNoOfReferencesToDelete,
                                                       const OpcUa_DeleteReferencesItem* a_pReferencesToDelete,
                                                       OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                       OpcUa_Void* a_pCallbackData)
{
    OpcUa_DeleteReferencesRequest request;
    OpcUa_DeleteReferencesRequest_Initialize(&request);
    // Refused arguments are reported on the caller's own thread, at once. Code that waits for the
    // callback must test the return value first, or it would wait for a call that was never made.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfReferencesToDelete > 0 && a_pReferencesToDelete == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfReferencesToDelete = a_nNoOfReferencesToDelete;
    request.ReferencesToDelete = const_cast<OpcUa_DeleteReferencesItem*>(a_pReferencesToDelete);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "DeleteReferences", &request,
                                                   &OpcUa_DeleteReferencesRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Finds the references of the given nodes. For each node there is a result with its own status, a
// reference list and a continuation point; a continuation point that is not empty means that the
// list was cut off and BrowseNext must fetch the rest or release it. Servers keep only a limited
// number of them per session.
OpcUa_StatusCode OpcUa_ClientApi_Browse(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                        const OpcUa_ViewDescription* a_pView,
                                        OpcUa_UInt32 a_RequestedMaxReferencesPerNode, OpcUa_Int32 a_nNoOfNodesToBrowse,
                                        const OpcUa_BrowseDescription* a_pNodesToBrowse,
                                        OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                        OpcUa_BrowseResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                        OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_BrowseRequest request;
    OpcUa_BrowseRequest_Initialize(&request);
    // The view is required as a pointer. To browse the whole address space a caller passes an
    // initialised view description with a null view id, not a null pointer.
    if (a_pRequestHeader == OpcUa_Null || a_pView == OpcUa_Null ||
        (a_nNoOfNodesToBrowse > 0 && a_pNodesToBrowse == OpcUa_Null) || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null || a_pNoOfDiagnosticInfos == OpcUa_Null ||
        a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.View = *a_pView;
    // The most references to return per node in this one answer; 0 means that the client sets no
    // limit. The server may stay below the number asked for, so a short list alone does not prove
    // that it is complete.
    request.RequestedMaxReferencesPerNode = a_RequestedMaxReferencesPerNode;
    request.NoOfNodesToBrowse = a_nNoOfNodesToBrowse;
    request.NodesToBrowse = const_cast<OpcUa_BrowseDescription*>(a_pNodesToBrowse);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Browse", &request, &OpcUa_BrowseRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_BrowseResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The continuation points are byte strings inside the result elements. Clearing the results
    // frees them on the client only; on the server they remain until BrowseNext releases them or
    // the session ends.
    auto* response = static_cast<OpcUa_BrowseResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts a browse and returns. The callback gets the complete BrowseResponse; to continue a
// truncated list it has to pass the continuation points to BrowseNext while they still exist,
// before clearing the response, or copy them first.
OpcUa_StatusCode
OpcUa_ClientApi_BeginBrowse(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                            const OpcUa_ViewDescription* a_pView, OpcUa_UInt32 a_RequestedMaxReferencesPerNode,
                            OpcUa_Int32 a_nNoOfNodesToBrowse, const OpcUa_BrowseDescription* a_pNodesToBrowse,
                            OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_BrowseRequest request;
    OpcUa_BrowseRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pView == OpcUa_Null ||
        (a_nNoOfNodesToBrowse > 0 && a_pNodesToBrowse == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // The view's node id is shared with the caller by this structure copy and is read while the
    // request is encoded, which is over when the function returns.
    request.View = *a_pView;
    request.RequestedMaxReferencesPerNode = a_RequestedMaxReferencesPerNode;
    request.NoOfNodesToBrowse = a_nNoOfNodesToBrowse;
    request.NodesToBrowse = const_cast<OpcUa_BrowseDescription*>(a_pNodesToBrowse);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "Browse", &request, &OpcUa_BrowseRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Continues or abandons earlier browses. Each continuation point gets one result in the same
// order. A further continuation point in a result replaces the one used for it, so the caller
// loops with the new ones until they are empty.
OpcUa_StatusCode OpcUa_ClientApi_BrowseNext(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                            OpcUa_Boolean a_ReleaseContinuationPoints,
                                            OpcUa_Int32 a_nNoOfContinuationPoints,
                                            const OpcUa_ByteString* a_pContinuationPoints,
                                            OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                            OpcUa_BrowseResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                            OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_BrowseNextRequest request;
    OpcUa_BrowseNextRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfContinuationPoints > 0 && a_pContinuationPoints == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // True makes the server free the points and return no references, which is how a client gives
    // up a browse early. False fetches the next portion. The flag holds for the whole list, so
    // points to continue and points to release need separate calls.
    request.ReleaseContinuationPoints = a_ReleaseContinuationPoints;
    request.NoOfContinuationPoints = a_nNoOfContinuationPoints;
    // A caller can pass byte strings it took out of earlier results without copying them, as long
    // as those results are not cleared before this returns.
    request.ContinuationPoints = const_cast<OpcUa_ByteString*>(a_pContinuationPoints);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "BrowseNext", &request, &OpcUa_BrowseNextRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    // An expired or unknown continuation point shows up as a bad status in its own result element.
    // It does not make this test fail, which is concerned with the answer as a whole.
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_BrowseNextResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    auto* response = static_cast<OpcUa_BrowseNextResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends BrowseNext in the background. Because a continuation point is replaced with each answer,
// the same point must not be used in a second request while this one is still under way.
OpcUa_StatusCode OpcUa_ClientApi_BeginBrowseNext(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                 OpcUa_Boolean a_ReleaseContinuationPoints,
                                                 OpcUa_Int32 a_nNoOfContinuationPoints,
                                                 const OpcUa_ByteString* a_pContinuationPoints,
                                                 OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                 OpcUa_Void* a_pCallbackData)
{
    OpcUa_BrowseNextRequest request;
    OpcUa_BrowseNextRequest_Initialize(&request);
    // A count of 0 with a null list passes, and so does a release request without points; both are
    // left to the server.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfContinuationPoints > 0 && a_pContinuationPoints == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.ReleaseContinuationPoints = a_ReleaseContinuationPoints;
    request.NoOfContinuationPoints = a_nNoOfContinuationPoints;
    request.ContinuationPoints = const_cast<OpcUa_ByteString*>(a_pContinuationPoints);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "BrowseNext", &request, &OpcUa_BrowseNextRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Resolves browse paths into node ids. One path can lead to several nodes, so each result holds a
// list of targets besides its status. A target that leaves the server has a remaining path index
// that is not the maximum value; a caller that takes the first target should check this.
OpcUa_StatusCode OpcUa_ClientApi_TranslateBrowsePathsToNodeIds(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfBrowsePaths,
    const OpcUa_BrowsePath* a_pBrowsePaths, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_BrowsePathResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_TranslateBrowsePathsToNodeIdsRequest request;
    OpcUa_TranslateBrowsePathsToNodeIdsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfBrowsePaths > 0 && a_pBrowsePaths == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfBrowsePaths = a_nNoOfBrowsePaths;
    // Each path holds a starting node and an array of path elements. Only the pointer to the
    // outermost array is stored in the request, and the nested ones are reached through it during
    // encoding.
    request.BrowsePaths = const_cast<OpcUa_BrowsePath*>(a_pBrowsePaths);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    // The descriptor carries the long type name, but the flow is that of the other blocking calls:
    // the channel allocates the response and this function is answerable for it from now on.
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "TranslateBrowsePathsToNodeIds", &request,
        &OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Targets are nested in the results, which makes a three-level structure: the caller clears
    // each result, which releases its targets, and only then frees the array.
    auto* response = static_cast<OpcUa_TranslateBrowsePathsToNodeIdsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts the translation and returns. Results come by position, one for each path, so the context
// behind a_pCallbackData should say which path stands at which index.
OpcUa_StatusCode OpcUa_ClientApi_BeginTranslateBrowsePathsToNodeIds(OpcUa_Channel a_hChannel,
                                                                    const OpcUa_RequestHeader* a_pRequestHeader,
                                                                    OpcUa_Int32 a_nNoOfBrowsePaths,
                                                                    const OpcUa_BrowsePath* a_pBrowsePaths,
                                                                    OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                                    OpcUa_Void* a_pCallbackData)
{
    OpcUa_TranslateBrowsePathsToNodeIdsRequest request;
    OpcUa_TranslateBrowsePathsToNodeIdsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfBrowsePaths > 0 && a_pBrowsePaths == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Each request has its own handle in this header. Giving distinct handles to translations that
    // run side by side lets the callback tell the answers apart and allows Cancel to name a single
    // one.
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfBrowsePaths = a_nNoOfBrowsePaths;
    request.BrowsePaths = const_cast<OpcUa_BrowsePath*>(a_pBrowsePaths);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "TranslateBrowsePathsToNodeIds", &request,
                                                   &OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Prepares nodes for repeated access. The ids in the answer stand at the same positions as the ids
// sent and may be shorter forms that hold for this session only. They must not be stored beyond
// it, and UnregisterNodes should give them back.
OpcUa_StatusCode OpcUa_ClientApi_RegisterNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                               OpcUa_Int32 a_nNoOfNodesToRegister,
                                               const OpcUa_NodeId* a_pNodesToRegister,
                                               OpcUa_ResponseHeader* a_pResponseHeader,
                                               OpcUa_Int32* a_pNoOfRegisteredNodeIds,
                                               OpcUa_NodeId** a_pRegisteredNodeIds)
{
    OpcUa_RegisterNodesRequest request;
    OpcUa_RegisterNodesRequest_Initialize(&request);
    // No per-item results or diagnostics exist for this service, so just the header, the count and
    // the id array are needed as outputs. A problem with any of the nodes appears as a fault for
    // the whole call.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToRegister > 0 && a_pNodesToRegister == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfRegisteredNodeIds == OpcUa_Null || a_pRegisteredNodeIds == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToRegister = a_nNoOfNodesToRegister;
    request.NodesToRegister = const_cast<OpcUa_NodeId*>(a_pNodesToRegister);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "RegisterNodes", &request, &OpcUa_RegisterNodesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_RegisterNodesResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The ids returned are fresh allocations, separate from a_pNodesToRegister even where the
    // server answered with equal values. The caller owns both arrays and releases each on its own.
    auto* response = static_cast<OpcUa_RegisterNodesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfRegisteredNodeIds = response->NoOfRegisteredNodeIds;
    *a_pRegisteredNodeIds = response->RegisteredNodeIds;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Registers nodes without blocking. Until the callback has delivered the aliases, the original
// node ids remain valid and can be used in reads and writes that are already being prepared.
OpcUa_StatusCode
OpcUa_ClientApi_BeginRegisterNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                   OpcUa_Int32 a_nNoOfNodesToRegister, const OpcUa_NodeId* a_pNodesToRegister,
                                   OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_RegisterNodesRequest request;
    OpcUa_RegisterNodesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToRegister > 0 && a_pNodesToRegister == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The session is determined by the authentication token in this header, and the registered ids
    // belong to that session.
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToRegister = a_nNoOfNodesToRegister;
    request.NodesToRegister = const_cast<OpcUa_NodeId*>(a_pNodesToRegister);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "RegisterNodes", &request,
                                                   &OpcUa_RegisterNodesRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Gives back ids obtained from RegisterNodes. The list should hold the ids the server returned,
// not the original ones. There is no result per node: the header is the entire answer.
OpcUa_StatusCode OpcUa_ClientApi_UnregisterNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                 OpcUa_Int32 a_nNoOfNodesToUnregister,
                                                 const OpcUa_NodeId* a_pNodesToUnregister,
                                                 OpcUa_ResponseHeader* a_pResponseHeader)
{
    OpcUa_UnregisterNodesRequest request;
    OpcUa_UnregisterNodesRequest_Initialize(&request);
    // The array of ids may be left out when there are none, but the header output may not, as it
    // is the only way for the server's verdict to get back.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToUnregister > 0 && a_pNodesToUnregister == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToUnregister = a_nNoOfNodesToUnregister;
    // Unregistering does not change or free these ids. After success the caller still has to clear
    // them locally, since the server's release concerns its own bookkeeping.
    request.NodesToUnregister = const_cast<OpcUa_NodeId*>(a_pNodesToUnregister);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "UnregisterNodes", &request,
                                    &OpcUa_UnregisterNodesRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_UnregisterNodesResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The response is read for its header alone; the free after it releases a block that has no
    // other members to save.
    auto* response = static_cast<OpcUa_UnregisterNodesResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends the release of registered ids and returns at once. The ids may be cleared locally right
// after this returns good, as the encoded request no longer refers to them; there is no need to
// wait for the callback.
OpcUa_StatusCode
OpcUa_ClientApi_BeginUnregisterNodes(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                     OpcUa_Int32 a_nNoOfNodesToUnregister, const OpcUa_NodeId* a_pNodesToUnregister,
                                     OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_UnregisterNodesRequest request;
    OpcUa_UnregisterNodesRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToUnregister > 0 && a_pNodesToUnregister == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToUnregister = a_nNoOfNodesToUnregister;
    request.NodesToUnregister = const_cast<OpcUa_NodeId*>(a_pNodesToUnregister);
    // With no results to deliver, the callback's job is to check the status and the header and to
    // clear the response it was given.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "UnregisterNodes", &request,
                                                   &OpcUa_UnregisterNodesRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Starts a query over node types with a filter. Data sets come back in portions: a continuation
// point that is not empty has to be passed to QueryNext to get more or to let go of the rest.
// Parsing results and the filter result explain which part of the query the server did not accept,
// so they matter most when few or no data sets arrive.
OpcUa_StatusCode OpcUa_ClientApi_QueryFirst(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, const OpcUa_ViewDescription* a_pView,
    OpcUa_Int32 a_nNoOfNodeTypes, const OpcUa_NodeTypeDescription* a_pNodeTypes, const OpcUa_ContentFilter* a_pFilter,
    OpcUa_UInt32 a_MaxDataSetsToReturn, OpcUa_UInt32 a_MaxReferencesToReturn, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfQueryDataSets, OpcUa_QueryDataSet** a_pQueryDataSets, OpcUa_ByteString* a_pContinuationPoint,
    OpcUa_Int32* a_pNoOfParsingResults, OpcUa_ParsingResult** a_pParsingResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos, OpcUa_ContentFilterResult* a_pFilterResult)
{
    OpcUa_QueryFirstRequest request;
    OpcUa_QueryFirstRequest_Initialize(&request);
    // View, filter, and the structures for the continuation point and filter result are always
    // needed; only the node type list may be null, when its count is not positive. An empty filter
    // is given as an initialised structure without elements.
    if (a_pRequestHeader == OpcUa_Null || a_pView == OpcUa_Null ||
        (a_nNoOfNodeTypes > 0 && a_pNodeTypes == OpcUa_Null) || a_pFilter == OpcUa_Null ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfQueryDataSets == OpcUa_Null || a_pQueryDataSets == OpcUa_Null ||
        a_pContinuationPoint == OpcUa_Null || a_pNoOfParsingResults == OpcUa_Null || a_pParsingResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null || a_pFilterResult == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.View = *a_pView;
    request.NoOfNodeTypes = a_nNoOfNodeTypes;
    request.NodeTypes = const_cast<OpcUa_NodeTypeDescription*>(a_pNodeTypes);
    // The filter's element array is shared with the caller, including the operands, which are
    // extension objects. Nothing of it is copied however large the filter is.
    request.Filter = *a_pFilter;
    // Two separate limits, one for data sets and one for references within each. A value of 0
    // leaves the limit to the server.
    request.MaxDataSetsToReturn = a_MaxDataSetsToReturn;
    request.MaxReferencesToReturn = a_MaxReferencesToReturn;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "QueryFirst", &request, &OpcUa_QueryFirstRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_QueryFirstResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // Nine fields are moved out. Apart from the three counts they carry pointers, the continuation
    // point and the filter result directly inside their structures, so the caller has to clear
    // those two as well as the three arrays.
    auto* response = static_cast<OpcUa_QueryFirstResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfQueryDataSets = response->NoOfQueryDataSets;
    *a_pQueryDataSets = response->QueryDataSets;
    *a_pContinuationPoint = response->ContinuationPoint;
    *a_pNoOfParsingResults = response->NoOfParsingResults;
    *a_pParsingResults = response->ParsingResults;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    *a_pFilterResult = response->FilterResult;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins a query. The callback finds data sets, parsing results and the filter result in one
// QueryFirstResponse; if it wants more data it has to copy or take over the continuation point
// before clearing that response.
OpcUa_StatusCode
OpcUa_ClientApi_BeginQueryFirst(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                const OpcUa_ViewDescription* a_pView, OpcUa_Int32 a_nNoOfNodeTypes,
                                const OpcUa_NodeTypeDescription* a_pNodeTypes, const OpcUa_ContentFilter* a_pFilter,
                                OpcUa_UInt32 a_MaxDataSetsToReturn, OpcUa_UInt32 a_MaxReferencesToReturn,
                                OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_QueryFirstRequest request;
    OpcUa_QueryFirstRequest_Initialize(&request);
    // The filter has to be given even for a query without conditions, because it is copied by
    // value a few lines below and a null pointer would be dereferenced there.
    if (a_pRequestHeader == OpcUa_Null || a_pView == OpcUa_Null ||
        (a_nNoOfNodeTypes > 0 && a_pNodeTypes == OpcUa_Null) || a_pFilter == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.View = *a_pView;
    request.NoOfNodeTypes = a_nNoOfNodeTypes;
    request.NodeTypes = const_cast<OpcUa_NodeTypeDescription*>(a_pNodeTypes);
    request.Filter = *a_pFilter;
    request.MaxDataSetsToReturn = a_MaxDataSetsToReturn;
    request.MaxReferencesToReturn = a_MaxReferencesToReturn;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "QueryFirst", &request, &OpcUa_QueryFirstRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Continues a query started by QueryFirst. There is a single continuation point here and not a
// list. The one in the answer replaces it, and an empty one means that the query is finished; the
// caller loops until then or ends early by setting the release flag.
OpcUa_StatusCode OpcUa_ClientApi_QueryNext(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                           OpcUa_Boolean a_ReleaseContinuationPoint,
                                           const OpcUa_ByteString* a_pContinuationPoint,
                                           OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfQueryDataSets,
                                           OpcUa_QueryDataSet** a_pQueryDataSets,
                                           OpcUa_ByteString* a_pRevisedContinuationPoint)
{
    OpcUa_QueryNextRequest request;
    OpcUa_QueryNextRequest_Initialize(&request);
    // Input and output point are separate parameters, and both must be given, even when the
    // request only releases the query and no new point is expected.
    if (a_pRequestHeader == OpcUa_Null || a_pContinuationPoint == OpcUa_Null || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfQueryDataSets == OpcUa_Null || a_pQueryDataSets == OpcUa_Null ||
        a_pRevisedContinuationPoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.ReleaseContinuationPoint = a_ReleaseContinuationPoint;
    // Shares the byte string's data with the caller. The server's answer is written to
    // *a_pRevisedContinuationPoint afterwards, so if a caller passes the same variable for both,
    // the old data has to be remembered and freed by the caller.
    request.ContinuationPoint = *a_pContinuationPoint;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "QueryNext", &request, &OpcUa_QueryNextRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_QueryNextResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // A release request is answered with an empty list, so the count may be 0 on success. The
    // assignments are the same in both cases and leave the outputs consistent with each other.
    auto* response = static_cast<OpcUa_QueryNextResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfQueryDataSets = response->NoOfQueryDataSets;
    *a_pQueryDataSets = response->QueryDataSets;
    *a_pRevisedContinuationPoint = response->RevisedContinuationPoint;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends the next step of a query. Steps of one query depend on each other, because each answer
// carries the point for the next, so they can only be chained from the callback and not sent side
// by side.
OpcUa_StatusCode OpcUa_ClientApi_BeginQueryNext(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                OpcUa_Boolean a_ReleaseContinuationPoint,
                                                const OpcUa_ByteString* a_pContinuationPoint,
                                                OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                OpcUa_Void* a_pCallbackData)
{
    OpcUa_QueryNextRequest request;
    OpcUa_QueryNextRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pContinuationPoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // With the flag set, the server drops the stored query and the callback gets an answer without
    // data; it must not expect a further point then.
    request.ReleaseContinuationPoint = a_ReleaseContinuationPoint;
    request.ContinuationPoint = *a_pContinuationPoint;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "QueryNext", &request, &OpcUa_QueryNextRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Reads attributes of nodes. The values come back in the order of a_pNodesToRead, one data value
// for each, and each carries a status of its own: a node id that does not exist gives a bad data
// value, while the return value and header stay good.
OpcUa_StatusCode OpcUa_ClientApi_Read(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                      OpcUa_Double a_MaxAge, OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                      OpcUa_Int32 a_nNoOfNodesToRead, const OpcUa_ReadValueId* a_pNodesToRead,
                                      OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                      OpcUa_DataValue** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                      OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToRead > 0 && a_pNodesToRead == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // In milliseconds, and concerned with cached values: 0 asks the server for a fresh value from
    // the source, and a larger number allows one up to that age. It is not a timeout; that comes
    // from the header's TimeoutHint.
    request.MaxAge = a_MaxAge;
    // Chooses whether source time, server time, both or neither is filled in. A timestamp that was
    // not asked for is absent from the data values, which a caller should not mistake for a very
    // old value.
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfNodesToRead = a_nNoOfNodesToRead;
    request.NodesToRead = const_cast<OpcUa_ReadValueId*>(a_pNodesToRead);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    // Blocks this thread until the response is decoded, including the whole array of values. Large
    // reads thus take memory for encoded and decoded data during this call.
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Read", &request, &OpcUa_ReadRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_ReadResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The data values own their variants, which may hold arrays or strings. The caller clears each
    // value before freeing the array; freeing the array alone would leak the contents.
    auto* response = static_cast<OpcUa_ReadResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Reads without waiting. Several reads can be under way on one channel, and their answers need not
// come back in the order sent, so the callback has to recognise its read by a_pCallbackData or by
// the request handle in the header.
OpcUa_StatusCode OpcUa_ClientApi_BeginRead(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                           OpcUa_Double a_MaxAge, OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                           OpcUa_Int32 a_nNoOfNodesToRead, const OpcUa_ReadValueId* a_pNodesToRead,
                                           OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    // The maximum age and the timestamp choice are not examined, so a value outside the range that
    // the standard allows is sent and refused by the server instead.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToRead > 0 && a_pNodesToRead == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.MaxAge = a_MaxAge;
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfNodesToRead = a_nNoOfNodesToRead;
    // The read list is borrowed for the time of encoding. A caller that polls the same nodes can
    // keep one list and pass it again and again, even while earlier reads are unanswered.
    request.NodesToRead = const_cast<OpcUa_ReadValueId*>(a_pNodesToRead);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "Read", &request, &OpcUa_ReadRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Reads history. What kind of history is read (raw values, processed values, events and so on) is
// decided by the type of the structure inside a_pHistoryReadDetails and applies to each node in
// the list. The history data in a result is an extension object as well, whose type follows from
// the kind asked for.
OpcUa_StatusCode OpcUa_ClientApi_HistoryRead(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                             const OpcUa_ExtensionObject* a_pHistoryReadDetails,
                                             OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                             OpcUa_Boolean a_ReleaseContinuationPoints, OpcUa_Int32 a_nNoOfNodesToRead,
                                             const OpcUa_HistoryReadValueId* a_pNodesToRead,
                                             OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                             OpcUa_HistoryReadResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                             OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_HistoryReadRequest request;
    OpcUa_HistoryReadRequest_Initialize(&request);
    // The details are needed even for a request that only releases continuation points. The nodes
    // may be null when the count is not positive.
    if (a_pRequestHeader == OpcUa_Null || a_pHistoryReadDetails == OpcUa_Null ||
        (a_nNoOfNodesToRead > 0 && a_pNodesToRead == OpcUa_Null) || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null || a_pNoOfDiagnosticInfos == OpcUa_Null ||
        a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // Copies the extension object's shell. The details structure behind it stays the caller's, and
    // the descriptor stored with it is what allows the encoder to write it.
    request.HistoryReadDetails = *a_pHistoryReadDetails;
    request.TimestampsToReturn = a_TimestampsToReturn;
    // With true the server frees the continuation points named in the node list and returns no
    // data. With false, a node with an empty point starts a new read and one with a point from an
    // earlier result goes on from there.
    request.ReleaseContinuationPoints = a_ReleaseContinuationPoints;
    request.NoOfNodesToRead = a_nNoOfNodesToRead;
    request.NodesToRead = const_cast<OpcUa_HistoryReadValueId*>(a_pNodesToRead);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "HistoryRead", &request, &OpcUa_HistoryReadRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_HistoryReadResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // Each result owns a continuation point and a history data object. To read on, the caller has
    // to place the point into the matching element of its node list before clearing the result, or
    // the rest of the history cannot be fetched.
    auto* response = static_cast<OpcUa_HistoryReadResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts a history read in the background. For long ranges the callback typically starts the next
// read itself; it can do so with the points from the response it holds, because the channel has
// encoded them by the time this function returns.
OpcUa_StatusCode OpcUa_ClientApi_BeginHistoryRead(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                  const OpcUa_ExtensionObject* a_pHistoryReadDetails,
                                                  OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                                  OpcUa_Boolean a_ReleaseContinuationPoints,
                                                  OpcUa_Int32 a_nNoOfNodesToRead,
                                                  const OpcUa_HistoryReadValueId* a_pNodesToRead,
                                                  OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                  OpcUa_Void* a_pCallbackData)
{
    OpcUa_HistoryReadRequest request;
    OpcUa_HistoryReadRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || a_pHistoryReadDetails == OpcUa_Null ||
        (a_nNoOfNodesToRead > 0 && a_pNodesToRead == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.HistoryReadDetails = *a_pHistoryReadDetails;
    // The choice applies to the returned history values, whose source time is normally what orders
    // them; the standard does not allow a history read that asks for no timestamps.
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.ReleaseContinuationPoints = a_ReleaseContinuationPoints;
    request.NoOfNodesToRead = a_nNoOfNodesToRead;
    request.NodesToRead = const_cast<OpcUa_HistoryReadValueId*>(a_pNodesToRead);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "HistoryRead", &request, &OpcUa_HistoryReadRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Writes attribute values. The result is one status code per element, in order. Elements are
// independent, so part of a write can succeed; a good return with a good header still requires a
// look at each code.
OpcUa_StatusCode OpcUa_ClientApi_Write(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                       OpcUa_Int32 a_nNoOfNodesToWrite, const OpcUa_WriteValue* a_pNodesToWrite,
                                       OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                       OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                       OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_WriteRequest request;
    OpcUa_WriteRequest_Initialize(&request);
    // The test covers the array pointer only. Whether a value has the right type for its node is
    // known to the server, which answers with a bad code for that element.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToWrite > 0 && a_pNodesToWrite == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToWrite = a_nNoOfNodesToWrite;
    // Values are not copied: variants and their arrays are read from the caller's memory during
    // encoding. Another thread that updates them during this call could cause a mixed value to be
    // sent.
    request.NodesToWrite = const_cast<OpcUa_WriteValue*>(a_pNodesToWrite);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Write", &request, &OpcUa_WriteRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_WriteResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The codes are flat and go with one free of the array. Some servers answer with a good code
    // other than plain Good when the write is completed later, so a caller should test for bad and
    // not for equality with OpcUa_Good.
    auto* response = static_cast<OpcUa_WriteResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends a write and returns. The values may be changed as soon as this comes back, since they are
// already encoded; the status codes for them arrive in a WriteResponse at the callback.
OpcUa_StatusCode OpcUa_ClientApi_BeginWrite(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                            OpcUa_Int32 a_nNoOfNodesToWrite, const OpcUa_WriteValue* a_pNodesToWrite,
                                            OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                            OpcUa_Void* a_pCallbackData)
{
    OpcUa_WriteRequest request;
    OpcUa_WriteRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfNodesToWrite > 0 && a_pNodesToWrite == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The header's TimeoutHint limits how long the channel waits for the answer. Running out of
    // time does not undo the write, as the server may have carried it out already.
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfNodesToWrite = a_nNoOfNodesToWrite;
    request.NodesToWrite = const_cast<OpcUa_WriteValue*>(a_pNodesToWrite);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "Write", &request, &OpcUa_WriteRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Changes stored history. Each element of a_pHistoryUpdateDetails is an extension object with its
// own node and kind of change, so one call can mix insertions and deletions. A result has a status
// for the element as a whole and a nested list of codes for the single values in it; both have to
// be checked.
OpcUa_StatusCode OpcUa_ClientApi_HistoryUpdate(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                               OpcUa_Int32 a_nNoOfHistoryUpdateDetails,
                                               const OpcUa_ExtensionObject* a_pHistoryUpdateDetails,
                                               OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                               OpcUa_HistoryUpdateResult** a_pResults,
                                               OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                               OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_HistoryUpdateRequest request;
    OpcUa_HistoryUpdateRequest_Initialize(&request);
    // Here the details are a counted list, so null is accepted when the count is not positive.
    // HistoryRead is different: it takes exactly one details object and insists on it.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfHistoryUpdateDetails > 0 && a_pHistoryUpdateDetails == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfHistoryUpdateDetails = a_nNoOfHistoryUpdateDetails;
    request.HistoryUpdateDetails = const_cast<OpcUa_ExtensionObject*>(a_pHistoryUpdateDetails);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "HistoryUpdate", &request, &OpcUa_HistoryUpdateRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_HistoryUpdateResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Diagnostics come at two levels: those returned here belong to the elements, while those for
    // single values are nested in the results and are released when a result is cleared.
    auto* response = static_cast<OpcUa_HistoryUpdateResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins a history update. Large updates can take the server long to carry out, and with this form
// the caller's thread is free meanwhile; the TimeoutHint in the header must still be generous
// enough for the server's work.
OpcUa_StatusCode OpcUa_ClientApi_BeginHistoryUpdate(OpcUa_Channel a_hChannel,
                                                    const OpcUa_RequestHeader* a_pRequestHeader,
                                                    OpcUa_Int32 a_nNoOfHistoryUpdateDetails,
                                                    const OpcUa_ExtensionObject* a_pHistoryUpdateDetails,
                                                    OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                    OpcUa_Void* a_pCallbackData)
{
    OpcUa_HistoryUpdateRequest request;
    OpcUa_HistoryUpdateRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfHistoryUpdateDetails > 0 && a_pHistoryUpdateDetails == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfHistoryUpdateDetails = a_nNoOfHistoryUpdateDetails;
    // The list and the update structures in it are read only until this returns, and the caller
    // may then build the next batch in the same memory.
    request.HistoryUpdateDetails = const_cast<OpcUa_ExtensionObject*>(a_pHistoryUpdateDetails);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "HistoryUpdate", &request,
                                                   &OpcUa_HistoryUpdateRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Calls methods on the server, several in one request if wanted. Each result holds a status, a
// status for each input argument and the output arguments. The service can succeed while a method
// failed, so the result's own status has to be read before its output arguments.
OpcUa_StatusCode OpcUa_ClientApi_Call(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                      OpcUa_Int32 a_nNoOfMethodsToCall, const OpcUa_CallMethodRequest* a_pMethodsToCall,
                                      OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
                                      OpcUa_CallMethodResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                      OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_CallRequest request;
    OpcUa_CallRequest_Initialize(&request);
    // The number of input arguments of a method is not compared with its declaration here; the
    // server reports a missing or surplus argument in the result for that method.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMethodsToCall > 0 && a_pMethodsToCall == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfMethodsToCall = a_nNoOfMethodsToCall;
    // Input arguments are variants within the elements and remain the caller's after the call.
    // Output arguments are new allocations and are not written back into this array.
    request.MethodsToCall = const_cast<OpcUa_CallMethodRequest*>(a_pMethodsToCall);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Call", &request, &OpcUa_CallRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CallResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // Taking over the results takes over the output variants nested in them. The caller clears
    // each result once it has read or copied the values.
    auto* response = static_cast<OpcUa_CallResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts method calls without waiting, which suits methods that run for long. The methods of one
// request share one answer, so a slow one delays the results of the others; calls that should
// report separately need separate requests.
OpcUa_StatusCode OpcUa_ClientApi_BeginCall(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                           OpcUa_Int32 a_nNoOfMethodsToCall,
                                           const OpcUa_CallMethodRequest* a_pMethodsToCall,
                                           OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_CallRequest request;
    OpcUa_CallRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMethodsToCall > 0 && a_pMethodsToCall == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfMethodsToCall = a_nNoOfMethodsToCall;
    request.MethodsToCall = const_cast<OpcUa_CallMethodRequest*>(a_pMethodsToCall);
    // No order is promised between this request and others that are under way on the channel. A
    // method that depends on the effect of another should be started from the callback of the
    // first.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "Call", &request, &OpcUa_CallRequest_EncodeableType,
                                                   a_pfnCallback, a_pCallbackData));
}

// Adds monitored items to a subscription. The id the server gives to an item is inside its result,
// and the later calls to modify, delete or change the mode refer to that id, so the caller has to
// store it for each item whose own status is good.
OpcUa_StatusCode OpcUa_ClientApi_CreateMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToCreate,
    const OpcUa_MonitoredItemCreateRequest* a_pItemsToCreate, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_MonitoredItemCreateResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_CreateMonitoredItemsRequest request;
    OpcUa_CreateMonitoredItemsRequest_Initialize(&request);
    // An empty list passes this test. The subscription id is a plain number that only the server
    // can check; an unknown one leads to a fault for the whole call.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfItemsToCreate > 0 && a_pItemsToCreate == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    // This choice holds for the notifications that these items will send later and not just for
    // the answer to this call.
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfItemsToCreate = a_nNoOfItemsToCreate;
    request.ItemsToCreate = const_cast<OpcUa_MonitoredItemCreateRequest*>(a_pItemsToCreate);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "CreateMonitoredItems", &request,
                                    &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The results also say what sampling interval and queue size the server settled on, which may
    // differ from those asked for, and may hold a filter result. The latter is an extension
    // object, so the elements have to be cleared one by one.
    auto* response = static_cast<OpcUa_CreateMonitoredItemsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Creates monitored items in the background. A notification for a new item can arrive through
// Publish before this callback has run, so the client handle put into each create request, and not
// the server's item id, is the reliable way to recognise it.
OpcUa_StatusCode
OpcUa_ClientApi_BeginCreateMonitoredItems(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                          OpcUa_UInt32 a_SubscriptionId, OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                          OpcUa_Int32 a_nNoOfItemsToCreate,
                                          const OpcUa_MonitoredItemCreateRequest* a_pItemsToCreate,
                                          OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_CreateMonitoredItemsRequest request;
    OpcUa_CreateMonitoredItemsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfItemsToCreate > 0 && a_pItemsToCreate == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfItemsToCreate = a_nNoOfItemsToCreate;
    // The create requests contain filters as extension objects. They are borrowed for encoding and
    // may be released after this function returns, while the client handles in them should be
    // remembered.
    request.ItemsToCreate = const_cast<OpcUa_MonitoredItemCreateRequest*>(a_pItemsToCreate);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "CreateMonitoredItems", &request,
                                                   &OpcUa_CreateMonitoredItemsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Changes parameters of existing items: sampling interval, queue size, filter and client handle.
// The monitoring mode is not among them and has a call of its own. Results stand in the order sent
// and do not repeat the item id, so the position is the only link between a result and its item.
OpcUa_StatusCode OpcUa_ClientApi_ModifyMonitoredItems(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_TimestampsToReturn a_TimestampsToReturn, OpcUa_Int32 a_nNoOfItemsToModify,
    const OpcUa_MonitoredItemModifyRequest* a_pItemsToModify, OpcUa_ResponseHeader* a_pResponseHeader,
    OpcUa_Int32* a_pNoOfResults, OpcUa_MonitoredItemModifyResult** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
    OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_ModifyMonitoredItemsRequest request;
    OpcUa_ModifyMonitoredItemsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfItemsToModify > 0 && a_pItemsToModify == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfItemsToModify = a_nNoOfItemsToModify;
    // Each element names an item by the id the server returned on creation, and carries the
    // complete new parameter set. A parameter the caller wants to keep has to be filled in again
    // with its present value.
    request.ItemsToModify = const_cast<OpcUa_MonitoredItemModifyRequest*>(a_pItemsToModify);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "ModifyMonitoredItems", &request,
                                    &OpcUa_ModifyMonitoredItemsRequest_EncodeableType, &pResponse, &pResponseType);
    // The start value is only a placeholder: it is read solely when TakeResponse returns false,
    // and on those paths it has been replaced.
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_ModifyMonitoredItemsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // As on creation, the values the server revised are in the results. They hold from now on in
    // place of the former ones, so a caller that keeps them has to update its record.
    auto* response = static_cast<OpcUa_ModifyMonitoredItemsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends the new parameters and returns. Notifications sampled under the old settings may still
// arrive for a while, even after the callback reported success, because they were queued before
// the change.
OpcUa_StatusCode
OpcUa_ClientApi_BeginModifyMonitoredItems(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                          OpcUa_UInt32 a_SubscriptionId, OpcUa_TimestampsToReturn a_TimestampsToReturn,
                                          OpcUa_Int32 a_nNoOfItemsToModify,
                                          const OpcUa_MonitoredItemModifyRequest* a_pItemsToModify,
                                          OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_ModifyMonitoredItemsRequest request;
    OpcUa_ModifyMonitoredItemsRequest_Initialize(&request);
    // Both tests concern pointers alone. An unknown item id in the list comes back as a bad status
    // in the result for that item and leaves the others unaffected.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfItemsToModify > 0 && a_pItemsToModify == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.TimestampsToReturn = a_TimestampsToReturn;
    request.NoOfItemsToModify = a_nNoOfItemsToModify;
    request.ItemsToModify = const_cast<OpcUa_MonitoredItemModifyRequest*>(a_pItemsToModify);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "ModifyMonitoredItems", &request,
                                                   &OpcUa_ModifyMonitoredItemsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Switches items between disabled, sampling and reporting. One mode applies to the entire list, so
// items that need different modes are split over several calls. The answer has one status code per
// item id, in order.
OpcUa_StatusCode OpcUa_ClientApi_SetMonitoringMode(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_MonitoringMode a_MonitoringMode, OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
    OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
    OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_SetMonitoringModeRequest request;
    OpcUa_SetMonitoringModeRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMonitoredItemIds > 0 && a_pMonitoredItemIds == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.MonitoringMode = a_MonitoringMode;
    request.NoOfMonitoredItemIds = a_nNoOfMonitoredItemIds;
    // The ids are plain numbers, so here, unlike with the nested structures of other requests, the
    // borrowed array is the whole of the shared data.
    request.MonitoredItemIds = const_cast<OpcUa_UInt32*>(a_pMonitoredItemIds);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "SetMonitoringMode", &request,
                                    &OpcUa_SetMonitoringModeRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_SetMonitoringModeResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Neither a new id nor a revised value comes back, just codes and optional diagnostics. The
    // mode of an item with a bad code is unchanged.
    auto* response = static_cast<OpcUa_SetMonitoringModeResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Changes the mode without waiting. Two such requests for the same items, sent one directly after
// the other, may be handled by the server in either order; where the final mode matters, the
// second is better started from the first one's callback.
OpcUa_StatusCode
OpcUa_ClientApi_BeginSetMonitoringMode(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                       OpcUa_UInt32 a_SubscriptionId, OpcUa_MonitoringMode a_MonitoringMode,
                                       OpcUa_Int32 a_nNoOfMonitoredItemIds, const OpcUa_UInt32* a_pMonitoredItemIds,
                                       OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_SetMonitoringModeRequest request;
    OpcUa_SetMonitoringModeRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMonitoredItemIds > 0 && a_pMonitoredItemIds == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    // The enumeration value is passed without a range test, and a value the server does not know
    // results in a fault.
    request.MonitoringMode = a_MonitoringMode;
    request.NoOfMonitoredItemIds = a_nNoOfMonitoredItemIds;
    request.MonitoredItemIds = const_cast<OpcUa_UInt32*>(a_pMonitoredItemIds);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "SetMonitoringMode", &request,
                                                   &OpcUa_SetMonitoringModeRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Links items to a triggering item, so that sampled values are reported when that item fires, and
// removes such links in the same call. The additions and removals have separate results and
// separate diagnostics, each list in the order of its own input. That makes four counted arrays in
// the answer instead of the usual two.
OpcUa_StatusCode OpcUa_ClientApi_SetTriggering(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                               OpcUa_UInt32 a_SubscriptionId, OpcUa_UInt32 a_TriggeringItemId,
                                               OpcUa_Int32 a_nNoOfLinksToAdd, const OpcUa_UInt32* a_pLinksToAdd,
                                               OpcUa_Int32 a_nNoOfLinksToRemove, const OpcUa_UInt32* a_pLinksToRemove,
                                               OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfAddResults,
                                               OpcUa_StatusCode** a_pAddResults, OpcUa_Int32* a_pNoOfAddDiagnosticInfos,
                                               OpcUa_DiagnosticInfo** a_pAddDiagnosticInfos,
                                               OpcUa_Int32* a_pNoOfRemoveResults, OpcUa_StatusCode** a_pRemoveResults,
                                               OpcUa_Int32* a_pNoOfRemoveDiagnosticInfos,
                                               OpcUa_DiagnosticInfo** a_pRemoveDiagnosticInfos)
{
    OpcUa_SetTriggeringRequest request;
    OpcUa_SetTriggeringRequest_Initialize(&request);
    // The two link lists are tested independently: adding 2 links and removing none passes with a
    // null a_pLinksToRemove. The eight outputs for results are required in any case, even for a
    // list that was not sent.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfLinksToAdd > 0 && a_pLinksToAdd == OpcUa_Null) ||
        (a_nNoOfLinksToRemove > 0 && a_pLinksToRemove == OpcUa_Null) || a_pResponseHeader == OpcUa_Null ||
        a_pNoOfAddResults == OpcUa_Null || a_pAddResults == OpcUa_Null || a_pNoOfAddDiagnosticInfos == OpcUa_Null ||
        a_pAddDiagnosticInfos == OpcUa_Null || a_pNoOfRemoveResults == OpcUa_Null || a_pRemoveResults == OpcUa_Null ||
        a_pNoOfRemoveDiagnosticInfos == OpcUa_Null || a_pRemoveDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    // The item that triggers. The ids in both lists below are the linked items and have to belong
    // to the same subscription as this one.
    request.TriggeringItemId = a_TriggeringItemId;
    request.NoOfLinksToAdd = a_nNoOfLinksToAdd;
    request.LinksToAdd = const_cast<OpcUa_UInt32*>(a_pLinksToAdd);
    request.NoOfLinksToRemove = a_nNoOfLinksToRemove;
    // By the standard the removals are carried out before the additions, although they come second
    // in the request. An id in both lists is thus linked at the end.
    request.LinksToRemove = const_cast<OpcUa_UInt32*>(a_pLinksToRemove);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "SetTriggering", &request, &OpcUa_SetTriggeringRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_SetTriggeringResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The field names of this response tell the additions from the removals, and the counts pair
    // with their arrays accordingly. Swapping a pair would not be noticed by the compiler, as both
    // are of the same type, so the assignments have to be kept in matching order.
    auto* response = static_cast<OpcUa_SetTriggeringResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfAddResults = response->NoOfAddResults;
    *a_pAddResults = response->AddResults;
    *a_pNoOfAddDiagnosticInfos = response->NoOfAddDiagnosticInfos;
    *a_pAddDiagnosticInfos = response->AddDiagnosticInfos;
    *a_pNoOfRemoveResults = response->NoOfRemoveResults;
    *a_pRemoveResults = response->RemoveResults;
    *a_pNoOfRemoveDiagnosticInfos = response->NoOfRemoveDiagnosticInfos;
    *a_pRemoveDiagnosticInfos = response->RemoveDiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins changing the links of a triggering item. The callback finds both groups of results in the
// SetTriggeringResponse; a group whose input list was empty normally has a count of 0.
OpcUa_StatusCode
OpcUa_ClientApi_BeginSetTriggering(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                   OpcUa_UInt32 a_SubscriptionId, OpcUa_UInt32 a_TriggeringItemId,
                                   OpcUa_Int32 a_nNoOfLinksToAdd, const OpcUa_UInt32* a_pLinksToAdd,
                                   OpcUa_Int32 a_nNoOfLinksToRemove, const OpcUa_UInt32* a_pLinksToRemove,
                                   OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_SetTriggeringRequest request;
    OpcUa_SetTriggeringRequest_Initialize(&request);
    // A positive count with a null pointer in either list refuses the whole request, so that no
    // half of it is sent.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfLinksToAdd > 0 && a_pLinksToAdd == OpcUa_Null) ||
        (a_nNoOfLinksToRemove > 0 && a_pLinksToRemove == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.TriggeringItemId = a_TriggeringItemId;
    request.NoOfLinksToAdd = a_nNoOfLinksToAdd;
    request.LinksToAdd = const_cast<OpcUa_UInt32*>(a_pLinksToAdd);
    request.NoOfLinksToRemove = a_nNoOfLinksToRemove;
    request.LinksToRemove = const_cast<OpcUa_UInt32*>(a_pLinksToRemove);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "SetTriggering", &request,
                                                   &OpcUa_SetTriggeringRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Removes items from a subscription, which itself stays alive even with no items left. One status
// code per id comes back. Values already queued may still be delivered, so the caller should be
// ready for notifications with client handles it no longer knows.
OpcUa_StatusCode
OpcUa_ClientApi_DeleteMonitoredItems(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                     OpcUa_UInt32 a_SubscriptionId, OpcUa_Int32 a_nNoOfMonitoredItemIds,
                                     const OpcUa_UInt32* a_pMonitoredItemIds, OpcUa_ResponseHeader* a_pResponseHeader,
                                     OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
                                     OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_DeleteMonitoredItemsRequest request;
    OpcUa_DeleteMonitoredItemsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMonitoredItemIds > 0 && a_pMonitoredItemIds == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The request handle in this header names this delete request only; it has nothing to do with
    // the client handles of the items.
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.NoOfMonitoredItemIds = a_nNoOfMonitoredItemIds;
    request.MonitoredItemIds = const_cast<OpcUa_UInt32*>(a_pMonitoredItemIds);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "DeleteMonitoredItems", &request,
                                    &OpcUa_DeleteMonitoredItemsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_DeleteMonitoredItemsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // After success the ids with a good code are void on the server. The caller should drop them
    // from its records by position and keep those whose code is bad.
    auto* response = static_cast<OpcUa_DeleteMonitoredItemsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Deletes items without blocking. The objects that a notification handler finds by client handle
// must stay alive until the callback has run at least, since data for them can still be on its
// way.
OpcUa_StatusCode
OpcUa_ClientApi_BeginDeleteMonitoredItems(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                          OpcUa_UInt32 a_SubscriptionId, OpcUa_Int32 a_nNoOfMonitoredItemIds,
                                          const OpcUa_UInt32* a_pMonitoredItemIds,
                                          OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_DeleteMonitoredItemsRequest request;
    OpcUa_DeleteMonitoredItemsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfMonitoredItemIds > 0 && a_pMonitoredItemIds == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.NoOfMonitoredItemIds = a_nNoOfMonitoredItemIds;
    // The borrowed id array is free for reuse when this function returns; the caller needs a copy
    // of the order only if it wants to match the codes in the answer.
    request.MonitoredItemIds = const_cast<OpcUa_UInt32*>(a_pMonitoredItemIds);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "DeleteMonitoredItems", &request,
                                                   &OpcUa_DeleteMonitoredItemsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Creates a subscription with requested timing. The interval and the two counts are wishes, and
// the server's revised values come back in the matching outputs. Those have to be used for
// watching over the connection: silence for longer than the keep-alive count times the publishing
// interval means that something is wrong.
OpcUa_StatusCode
OpcUa_ClientApi_CreateSubscription(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                   OpcUa_Double a_RequestedPublishingInterval, OpcUa_UInt32 a_RequestedLifetimeCount,
                                   OpcUa_UInt32 a_RequestedMaxKeepAliveCount, OpcUa_UInt32 a_MaxNotificationsPerPublish,
                                   OpcUa_Boolean a_PublishingEnabled, OpcUa_Byte a_Priority,
                                   OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_UInt32* a_pSubscriptionId,
                                   OpcUa_Double* a_pRevisedPublishingInterval, OpcUa_UInt32* a_pRevisedLifetimeCount,
                                   OpcUa_UInt32* a_pRevisedMaxKeepAliveCount)
{
    OpcUa_CreateSubscriptionRequest request;
    OpcUa_CreateSubscriptionRequest_Initialize(&request);
    // The output list has no array, so there are just pointers to single values to test. The
    // publishing parameters themselves are not compared with each other here.
    if (a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null || a_pSubscriptionId == OpcUa_Null ||
        a_pRevisedPublishingInterval == OpcUa_Null || a_pRevisedLifetimeCount == OpcUa_Null ||
        a_pRevisedMaxKeepAliveCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // Milliseconds. The two counts after it are multiples of it: an interval of 500 with a
    // keep-alive count of 10 gives a keep-alive message after 5000 milliseconds without data, and
    // a lifetime count of 30 ends the subscription after 15000 milliseconds without a publish
    // request.
    request.RequestedPublishingInterval = a_RequestedPublishingInterval;
    request.RequestedLifetimeCount = a_RequestedLifetimeCount;
    request.RequestedMaxKeepAliveCount = a_RequestedMaxKeepAliveCount;
    // A value of 0 means no limit for the number of notifications in one publish answer. With
    // another value the rest follows in further answers, announced by the flag for more
    // notifications.
    request.MaxNotificationsPerPublish = a_MaxNotificationsPerPublish;
    request.PublishingEnabled = a_PublishingEnabled;
    // Matters only between subscriptions of the same session that are ready at the same time: the
    // higher number is served first.
    request.Priority = a_Priority;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "CreateSubscription", &request,
                                    &OpcUa_CreateSubscriptionRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_CreateSubscriptionResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // Header aside, the fields are plain values, so nothing else here needs clearing later. The
    // subscription id is the key for the item calls and has to be kept.
    auto* response = static_cast<OpcUa_CreateSubscriptionResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pSubscriptionId = response->SubscriptionId;
    *a_pRevisedPublishingInterval = response->RevisedPublishingInterval;
    *a_pRevisedLifetimeCount = response->RevisedLifetimeCount;
    *a_pRevisedMaxKeepAliveCount = response->RevisedMaxKeepAliveCount;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Begins creating a subscription. Items cannot be added before the callback has delivered the
// subscription id, whereas publish requests do not name a subscription and need not be tied to
// this id.
OpcUa_StatusCode OpcUa_ClientApi_BeginCreateSubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Double a_RequestedPublishingInterval,
    OpcUa_UInt32 a_RequestedLifetimeCount, OpcUa_UInt32 a_RequestedMaxKeepAliveCount,
    OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Boolean a_PublishingEnabled, OpcUa_Byte a_Priority,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_CreateSubscriptionRequest request;
    OpcUa_CreateSubscriptionRequest_Initialize(&request);
    // With no list and no outputs, the header is the only pointer that this function dereferences,
    // and so the only one it tests.
    if (a_pRequestHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.RequestedPublishingInterval = a_RequestedPublishingInterval;
    request.RequestedLifetimeCount = a_RequestedLifetimeCount;
    request.RequestedMaxKeepAliveCount = a_RequestedMaxKeepAliveCount;
    request.MaxNotificationsPerPublish = a_MaxNotificationsPerPublish;
    // False creates the subscription in a silent state: items are sampled but no data is published
    // until SetPublishingMode turns it on. Keep-alive messages are sent nevertheless.
    request.PublishingEnabled = a_PublishingEnabled;
    request.Priority = a_Priority;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "CreateSubscription", &request,
                                                   &OpcUa_CreateSubscriptionRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Changes the timing and priority of an existing subscription. The full set of parameters is sent
// each time, so values that should stay the same have to be passed again. Whether publishing is
// enabled is not part of it; SetPublishingMode is there for that.
OpcUa_StatusCode
OpcUa_ClientApi_ModifySubscription(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                   OpcUa_UInt32 a_SubscriptionId, OpcUa_Double a_RequestedPublishingInterval,
                                   OpcUa_UInt32 a_RequestedLifetimeCount, OpcUa_UInt32 a_RequestedMaxKeepAliveCount,
                                   OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Byte a_Priority,
                                   OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Double* a_pRevisedPublishingInterval,
                                   OpcUa_UInt32* a_pRevisedLifetimeCount, OpcUa_UInt32* a_pRevisedMaxKeepAliveCount)
{
    OpcUa_ModifySubscriptionRequest request;
    OpcUa_ModifySubscriptionRequest_Initialize(&request);
    // The id of the subscription is not an output here, in contrast to CreateSubscription, so only
    // three revised values and the header have to be given.
    if (a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null ||
        a_pRevisedPublishingInterval == OpcUa_Null || a_pRevisedLifetimeCount == OpcUa_Null ||
        a_pRevisedMaxKeepAliveCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    // An id that the server does not know, perhaps because the lifetime ran out, leads to a fault.
    // The outputs then keep their former content and the caller must not take them for revised
    // values.
    request.SubscriptionId = a_SubscriptionId;
    request.RequestedPublishingInterval = a_RequestedPublishingInterval;
    request.RequestedLifetimeCount = a_RequestedLifetimeCount;
    request.RequestedMaxKeepAliveCount = a_RequestedMaxKeepAliveCount;
    request.MaxNotificationsPerPublish = a_MaxNotificationsPerPublish;
    request.Priority = a_Priority;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "ModifySubscription", &request,
                                    &OpcUa_ModifySubscriptionRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_ModifySubscriptionResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The revised values replace those from creation. A watchdog built on the old interval has to
    // be reset with these, or it may raise an alarm too early.
    auto* response = static_cast<OpcUa_ModifySubscriptionResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pRevisedPublishingInterval = response->RevisedPublishingInterval;
    *a_pRevisedLifetimeCount = response->RevisedLifetimeCount;
    *a_pRevisedMaxKeepAliveCount = response->RevisedMaxKeepAliveCount;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Sends new subscription parameters and returns. Until the callback reports the revised values,
// the caller cannot know which timing is in force and should judge the connection by the longer of
// the old and the requested one.
OpcUa_StatusCode OpcUa_ClientApi_BeginModifySubscription(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_UInt32 a_SubscriptionId,
    OpcUa_Double a_RequestedPublishingInterval, OpcUa_UInt32 a_RequestedLifetimeCount,
    OpcUa_UInt32 a_RequestedMaxKeepAliveCount, OpcUa_UInt32 a_MaxNotificationsPerPublish, OpcUa_Byte a_Priority,
    OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_ModifySubscriptionRequest request;
    OpcUa_ModifySubscriptionRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.RequestedPublishingInterval = a_RequestedPublishingInterval;
    request.RequestedLifetimeCount = a_RequestedLifetimeCount;
    request.RequestedMaxKeepAliveCount = a_RequestedMaxKeepAliveCount;
    request.MaxNotificationsPerPublish = a_MaxNotificationsPerPublish;
    request.Priority = a_Priority;
    // The return value covers the sending; a refusal by the server reaches the callback as a
    // service fault in place of a ModifySubscriptionResponse.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "ModifySubscription", &request,
                                                   &OpcUa_ModifySubscriptionRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Turns data publishing on or off for several subscriptions at once and returns one status code
// for each id. Turning it off does not delete the subscription or stop sampling, and the client
// still has to send publish requests to keep it alive.
OpcUa_StatusCode
OpcUa_ClientApi_SetPublishingMode(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                  OpcUa_Boolean a_PublishingEnabled, OpcUa_Int32 a_nNoOfSubscriptionIds,
                                  const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_ResponseHeader* a_pResponseHeader,
                                  OpcUa_Int32* a_pNoOfResults, OpcUa_StatusCode** a_pResults,
                                  OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_SetPublishingModeRequest request;
    OpcUa_SetPublishingModeRequest_Initialize(&request);
    // One flag serves the entire list. The test requires a list only for a positive count, so an
    // empty one reaches the server.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.PublishingEnabled = a_PublishingEnabled;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "SetPublishingMode", &request,
                                    &OpcUa_SetPublishingModeRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_SetPublishingModeResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // A bad code at a position means that this subscription kept its former mode, while its
    // neighbours in the list may have changed.
    auto* response = static_cast<OpcUa_SetPublishingModeResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Switches publishing in the background. Data notifications that were already on their way when
// the request was sent can arrive before or after the callback, so a handler should not take the
// callback as a sharp boundary.
OpcUa_StatusCode
OpcUa_ClientApi_BeginSetPublishingMode(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                       OpcUa_Boolean a_PublishingEnabled, OpcUa_Int32 a_nNoOfSubscriptionIds,
                                       const OpcUa_UInt32* a_pSubscriptionIds,
                                       OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_SetPublishingModeRequest request;
    OpcUa_SetPublishingModeRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The subscriptions have to belong to the session whose token is in this header; the codes in
    // the answer report those that do not.
    request.RequestHeader = *a_pRequestHeader;
    request.PublishingEnabled = a_PublishingEnabled;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "SetPublishingMode", &request,
                                                   &OpcUa_SetPublishingModeRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Acknowledges received notifications and waits for the next one. The server holds the request
// until a subscription of the session has something to send or a keep-alive is due, so this call
// can block for long by design, and the TimeoutHint must be larger than the keep-alive time. The
// answer may come from any subscription of the session; *a_pSubscriptionId tells which.
OpcUa_StatusCode OpcUa_ClientApi_Publish(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                         OpcUa_Int32 a_nNoOfSubscriptionAcknowledgements,
                                         const OpcUa_SubscriptionAcknowledgement* a_pSubscriptionAcknowledgements,
                                         OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_UInt32* a_pSubscriptionId,
                                         OpcUa_Int32* a_pNoOfAvailableSequenceNumbers,
                                         OpcUa_UInt32** a_pAvailableSequenceNumbers,
                                         OpcUa_Boolean* a_pMoreNotifications,
                                         OpcUa_NotificationMessage* a_pNotificationMessage, OpcUa_Int32* a_pNoOfResults,
                                         OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos,
                                         OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_PublishRequest request;
    OpcUa_PublishRequest_Initialize(&request);
    // The first publish has nothing to acknowledge, and a count of 0 with a null list is accepted
    // for it. The twelve outputs are needed regardless, because data and acknowledgement results
    // come in the same answer.
    if (a_pRequestHeader == OpcUa_Null ||
        (a_nNoOfSubscriptionAcknowledgements > 0 && a_pSubscriptionAcknowledgements == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pSubscriptionId == OpcUa_Null ||
        a_pNoOfAvailableSequenceNumbers == OpcUa_Null || a_pAvailableSequenceNumbers == OpcUa_Null ||
        a_pMoreNotifications == OpcUa_Null || a_pNotificationMessage == OpcUa_Null || a_pNoOfResults == OpcUa_Null ||
        a_pResults == OpcUa_Null || a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionAcknowledgements = a_nNoOfSubscriptionAcknowledgements;
    // Each acknowledgement pairs a subscription id with a sequence number and lets the server
    // forget that message. They can concern several subscriptions, not just the one that answers.
    request.SubscriptionAcknowledgements =
        const_cast<OpcUa_SubscriptionAcknowledgement*>(a_pSubscriptionAcknowledgements);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Publish", &request, &OpcUa_PublishRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_PublishResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The results refer to the acknowledgements sent with this request and not to the
    // notification. The available sequence numbers list what the server still holds for
    // retransmission, which is what Republish can ask for. A true flag for more notifications
    // means that the message was cut short and another publish should follow at once. The
    // notification message owns its data and has to be cleared.
    auto* response = static_cast<OpcUa_PublishResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pSubscriptionId = response->SubscriptionId;
    *a_pNoOfAvailableSequenceNumbers = response->NoOfAvailableSequenceNumbers;
    *a_pAvailableSequenceNumbers = response->AvailableSequenceNumbers;
    *a_pMoreNotifications = response->MoreNotifications;
    *a_pNotificationMessage = response->NotificationMessage;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// The usual way to receive data: several publish requests are kept waiting at the server, and each
// callback handles one answer and sends a new request. If none is left, the server has nothing to
// answer with, and the subscription ends when its lifetime count is reached.
OpcUa_StatusCode OpcUa_ClientApi_BeginPublish(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                              OpcUa_Int32 a_nNoOfSubscriptionAcknowledgements,
                                              const OpcUa_SubscriptionAcknowledgement* a_pSubscriptionAcknowledgements,
                                              OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                              OpcUa_Void* a_pCallbackData)
{
    OpcUa_PublishRequest request;
    OpcUa_PublishRequest_Initialize(&request);
    // Nothing to acknowledge is a normal case here, so a null list with a count of 0 passes.
    if (a_pRequestHeader == OpcUa_Null ||
        (a_nNoOfSubscriptionAcknowledgements > 0 && a_pSubscriptionAcknowledgements == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionAcknowledgements = a_nNoOfSubscriptionAcknowledgements;
    // The acknowledgements are encoded before this returns, so the caller can empty its list then.
    // If the callback later gets a bad status, it is unknown whether they arrived, and
    // acknowledging them again does no harm beyond a bad result code.
    request.SubscriptionAcknowledgements =
        const_cast<OpcUa_SubscriptionAcknowledgement*>(a_pSubscriptionAcknowledgements);
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "Publish", &request, &OpcUa_PublishRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Asks again for a notification message that was lost. A gap in the sequence numbers received from
// Publish shows which one is missing. Only messages that are still in the server's retransmission
// queue can be had; for others the server answers with a fault, and the gap is final.
OpcUa_StatusCode OpcUa_ClientApi_Republish(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                           OpcUa_UInt32 a_SubscriptionId, OpcUa_UInt32 a_RetransmitSequenceNumber,
                                           OpcUa_ResponseHeader* a_pResponseHeader,
                                           OpcUa_NotificationMessage* a_pNotificationMessage)
{
    OpcUa_RepublishRequest request;
    OpcUa_RepublishRequest_Initialize(&request);
    // Subscription id and sequence number are plain values and are not judged here. The message
    // output is required, since it is filled by value and not through an allocated pointer.
    if (a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null || a_pNotificationMessage == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    // The number of the missing message itself and not of the last one received: after 7 and 9
    // have arrived, this is 8.
    request.RetransmitSequenceNumber = a_RetransmitSequenceNumber;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus = OpcUa_Channel_InvokeService(
        a_hChannel, "Republish", &request, &OpcUa_RepublishRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_RepublishResponse_EncodeableType, a_pResponseHeader,
                      &uResult))
    {
        return uResult;
    }
    // The message is copied as a structure, and its notification data array goes with it. It is
    // not acknowledged by having been fetched; that is still up to the next Publish.
    auto* response = static_cast<OpcUa_RepublishResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNotificationMessage = response->NotificationMessage;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Requests a lost message without waiting. While it is under way, newer messages continue to
// arrive from Publish, so a client that needs them in order has to hold those back until this
// callback has run.
OpcUa_StatusCode OpcUa_ClientApi_BeginRepublish(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                                OpcUa_UInt32 a_SubscriptionId, OpcUa_UInt32 a_RetransmitSequenceNumber,
                                                OpcUa_Channel_PfnRequestComplete* a_pfnCallback,
                                                OpcUa_Void* a_pCallbackData)
{
    OpcUa_RepublishRequest request;
    OpcUa_RepublishRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.SubscriptionId = a_SubscriptionId;
    request.RetransmitSequenceNumber = a_RetransmitSequenceNumber;
    // If several messages are missing, each needs a request of its own, as the request has room
    // for one number.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(
        a_hChannel, "Republish", &request, &OpcUa_RepublishRequest_EncodeableType, a_pfnCallback, a_pCallbackData));
}

// Moves subscriptions to the session named in the request header, typically after a lost
// connection when a new session takes over from the old one. Each result has a status and the
// sequence numbers still available for that subscription, from which the caller sees what it can
// fetch with Republish.
OpcUa_StatusCode
OpcUa_ClientApi_TransferSubscriptions(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                      OpcUa_Int32 a_nNoOfSubscriptionIds, const OpcUa_UInt32* a_pSubscriptionIds,
                                      OpcUa_Boolean a_SendInitialValues, OpcUa_ResponseHeader* a_pResponseHeader,
                                      OpcUa_Int32* a_pNoOfResults, OpcUa_TransferResult** a_pResults,
                                      OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_TransferSubscriptionsRequest request;
    OpcUa_TransferSubscriptionsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    // True makes the server send the current value of the data items in the first notification
    // after the transfer. False sends only changes, which suits a client that still knows the last
    // values.
    request.SendInitialValues = a_SendInitialValues;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "TransferSubscriptions", &request,
                                    &OpcUa_TransferSubscriptionsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_TransferSubscriptionsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The sequence numbers are arrays inside the results, so these results, unlike the bare codes
    // of DeleteSubscriptions, have to be cleared one by one before the array is freed.
    auto* response = static_cast<OpcUa_TransferSubscriptionsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Starts the transfer and returns. Publish requests of the new session may deliver data for a
// transferred subscription before this callback has run, so the handler should know the ids
// already when the request is sent.
OpcUa_StatusCode
OpcUa_ClientApi_BeginTransferSubscriptions(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                           OpcUa_Int32 a_nNoOfSubscriptionIds, const OpcUa_UInt32* a_pSubscriptionIds,
                                           OpcUa_Boolean a_SendInitialValues,
                                           OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_TransferSubscriptionsRequest request;
    OpcUa_TransferSubscriptionsRequest_Initialize(&request);
    // Just the list of ids depends on a count; the flag for initial values has no invalid setting.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    request.SendInitialValues = a_SendInitialValues;
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "TransferSubscriptions", &request,
                                                   &OpcUa_TransferSubscriptionsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}

// Ends subscriptions together with their monitored items, and reports one status code per id.
// Publish requests still waiting at the server may be answered with an error when the last
// subscription of the session is gone, so the code that handles them must expect that during an
// orderly shutdown.
OpcUa_StatusCode OpcUa_ClientApi_DeleteSubscriptions(
    OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader, OpcUa_Int32 a_nNoOfSubscriptionIds,
    const OpcUa_UInt32* a_pSubscriptionIds, OpcUa_ResponseHeader* a_pResponseHeader, OpcUa_Int32* a_pNoOfResults,
    OpcUa_StatusCode** a_pResults, OpcUa_Int32* a_pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** a_pDiagnosticInfos)
{
    OpcUa_DeleteSubscriptionsRequest request;
    OpcUa_DeleteSubscriptionsRequest_Initialize(&request);
    // An empty list is let through with a null pointer. It does not stand for the session's entire
    // set of subscriptions: each one to be deleted has to be named.
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null) ||
        a_pResponseHeader == OpcUa_Null || a_pNoOfResults == OpcUa_Null || a_pResults == OpcUa_Null ||
        a_pNoOfDiagnosticInfos == OpcUa_Null || a_pDiagnosticInfos == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Channel_InvokeService(a_hChannel, "DeleteSubscriptions", &request,
                                    &OpcUa_DeleteSubscriptionsRequest_EncodeableType, &pResponse, &pResponseType);
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (!TakeResponse(uStatus, &pResponse, pResponseType, &OpcUa_DeleteSubscriptionsResponse_EncodeableType,
                      a_pResponseHeader, &uResult))
    {
        return uResult;
    }
    // The codes tell, by position, which ids are gone. One that the server no longer knew has a
    // bad code, which for a caller that is cleaning up amounts to the same result.
    auto* response = static_cast<OpcUa_DeleteSubscriptionsResponse*>(pResponse);
    *a_pResponseHeader = response->ResponseHeader;
    *a_pNoOfResults = response->NoOfResults;
    *a_pResults = response->Results;
    *a_pNoOfDiagnosticInfos = response->NoOfDiagnosticInfos;
    *a_pDiagnosticInfos = response->DiagnosticInfos;
    OpcUa_Memory_Free(pResponse);
    return MaskedClientApi(uStatus);
}

// Deletes subscriptions without blocking. The callback gets the codes in a
// DeleteSubscriptionsResponse, or a service fault, and has to release whichever it receives.
// Closing the session with its delete flag set reaches the same end with one request less when the
// session is no longer needed.
OpcUa_StatusCode
OpcUa_ClientApi_BeginDeleteSubscriptions(OpcUa_Channel a_hChannel, const OpcUa_RequestHeader* a_pRequestHeader,
                                         OpcUa_Int32 a_nNoOfSubscriptionIds, const OpcUa_UInt32* a_pSubscriptionIds,
                                         OpcUa_Channel_PfnRequestComplete* a_pfnCallback, OpcUa_Void* a_pCallbackData)
{
    OpcUa_DeleteSubscriptionsRequest request;
    OpcUa_DeleteSubscriptionsRequest_Initialize(&request);
    if (a_pRequestHeader == OpcUa_Null || (a_nNoOfSubscriptionIds > 0 && a_pSubscriptionIds == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    request.RequestHeader = *a_pRequestHeader;
    request.NoOfSubscriptionIds = a_nNoOfSubscriptionIds;
    request.SubscriptionIds = const_cast<OpcUa_UInt32*>(a_pSubscriptionIds);
    // Data structures for the items of these subscriptions should be kept until the callback has
    // confirmed the deletion, since notifications sent before it can still come in.
    return MaskedClientApi(OpcUa_Channel_BeginInvokeService(a_hChannel, "DeleteSubscriptions", &request,
                                                   &OpcUa_DeleteSubscriptionsRequest_EncodeableType, a_pfnCallback,
                                                   a_pCallbackData));
}
