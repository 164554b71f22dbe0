/* The service table, the ServiceFault and the body every begin function
 * shares. */
#include "opcua_servicetable.h"

#include <algorithm>

#include "opcua_datetime.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_standardstatus.h"
#include "opcua_statuscodes.h"

// Existing rows keep their place ahead of new ones with the same id, so adding a second row for a
// request type doesn't replace the first. Count and Entries change only once nothing can fail any
// more.
OpcUa_StatusCode OpcUa_ServiceTable_AddTypes(OpcUa_ServiceTable* pTable, const OpcUa_ServiceType* const* ppTypes)
{
    if (pTable == OpcUa_Null || ppTypes == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 uAdded = 0;
    while (ppTypes[uAdded] != OpcUa_Null)
    {
        uAdded++;
    }
    if (uAdded == 0)
    {
        return OpcUa_Good;
    }
    /* the table holds at most a few hundred rows; refuse counts whose byte
     * size would not fit the allocator's 32-bit size */
    const OpcUa_UInt64 uCount = (OpcUa_UInt64)pTable->Count + uAdded;
    // The sum is taken in 64 bits so that it can't wrap before this test. With rows of 32 bytes,
    // as on a 64-bit platform, 67108863 rows pass and 67108864 (0x80000000 bytes) are refused.
    if (uCount * sizeof(OpcUa_ServiceType) > 0x7FFFFFFFu)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_ServiceType* pEntries = (OpcUa_ServiceType*)OpcUa_Memory_ReAlloc(
        pTable->Entries, (OpcUa_UInt32)(uCount * sizeof(OpcUa_ServiceType)));
    if (pEntries == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Count is still the old number here and marks where the new rows begin, so it must not be
    // raised before this loop ends.
    for (OpcUa_UInt32 i = 0; i < uAdded; i++)
    {
        pEntries[pTable->Count + i] = *ppTypes[i];
    }
    // Stability decides between duplicates: ids 5, 9 with 7, 5 added become 5 (old), 5 (new), 7,
    // 9, and a lookup of 5 finds the old row.
    std::stable_sort(pEntries, pEntries + uCount, [](const OpcUa_ServiceType& a, const OpcUa_ServiceType& b) {
        return a.RequestTypeId < b.RequestTypeId;
    });
    pTable->Entries = pEntries;
    pTable->Count = (OpcUa_UInt32)uCount;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_ServiceTable_Clear(OpcUa_ServiceTable* pTable)
{
    if (pTable == OpcUa_Null)
    {
        return;
    }
    // Only the row array belongs to the table; the encodeable types and functions its rows point
    // to are left alone.
    OpcUa_Memory_Free(pTable->Entries);
    pTable->Entries = OpcUa_Null;
    pTable->Count = 0;
}

// A binary search, so it relies on the order AddTypes leaves behind. The caller gets a copy
// because a later AddTypes may move the array.
OpcUa_StatusCode OpcUa_ServiceTable_FindService(OpcUa_ServiceTable* pTable, OpcUa_UInt32 uRequestTypeId,
                                                OpcUa_ServiceType* pServiceType)
{
    if (pTable == OpcUa_Null || pServiceType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pServiceType = OpcUa_ServiceType{};
    if (pTable->Entries == OpcUa_Null || pTable->Count == 0)
    {
        return OpcUa_BadServiceUnsupported;
    }
    const OpcUa_ServiceType* pEnd = pTable->Entries + pTable->Count;
    const OpcUa_ServiceType* pFound = std::lower_bound(
        (const OpcUa_ServiceType*)pTable->Entries, pEnd, uRequestTypeId,
        [](const OpcUa_ServiceType& row, OpcUa_UInt32 id) { return row.RequestTypeId < id; });
    // The search stops at the first id not below the wanted one. With ids 5, 7, 9, a search for 8
    // stops at 9 and fails the comparison; a search for 10 gives pEnd, which must be tested first
    // as it can't be read.
    if (pFound == pEnd || pFound->RequestTypeId != uRequestTypeId)
    {
        return OpcUa_BadServiceUnsupported;
    }
    *pServiceType = *pFound;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ServerApi_CreateFault(const OpcUa_RequestHeader* pRequestHeader, OpcUa_StatusCode uStatus,
                                             OpcUa_DiagnosticInfo* pServiceDiagnostics,
                                             OpcUa_Int32* pNoOfStringTable, OpcUa_String** ppStringTable,
                                             OpcUa_Void** ppFault, OpcUa_EncodeableType** ppFaultType)
{
    if (pRequestHeader == OpcUa_Null || ppFault == OpcUa_Null || ppFaultType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppFault = OpcUa_Null;
    *ppFaultType = OpcUa_Null;
    OpcUa_ServiceFault* pFault = OpcUa_Null;
    // Nothing has been moved yet, so if this fails the diagnostics and the string table still
    // belong to the caller.
    OpcUa_StatusCode uResult = OpcUa_EncodeableObject_Create(&OpcUa_ServiceFault_EncodeableType, (OpcUa_Void**)&pFault);
    if (OpcUa_IsBad(uResult))
    {
        return uResult;
    }
    pFault->ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    pFault->ResponseHeader.RequestHandle = pRequestHeader->RequestHandle;
    pFault->ResponseHeader.ServiceResult = OpcUa_StatusCode_ToStandard(uStatus);
    if (pServiceDiagnostics != OpcUa_Null)
    {
        /* a move: the fault owns what the source pointed to */
        pFault->ResponseHeader.ServiceDiagnostics = *pServiceDiagnostics;
        // Without this reset both records would point to the same data, and clearing the response
        // and later the fault would free it twice.
        OpcUa_DiagnosticInfo_Initialize(pServiceDiagnostics);
    }
    // A count of zero or less moves nothing, and the array pointer then stays with its source.
    if (pNoOfStringTable != OpcUa_Null && ppStringTable != OpcUa_Null && *pNoOfStringTable > 0)
    {
        pFault->ResponseHeader.NoOfStringTable = *pNoOfStringTable;
        pFault->ResponseHeader.StringTable = *ppStringTable;
        *pNoOfStringTable = 0;
        *ppStringTable = OpcUa_Null;
    }
    *ppFault = pFault;
    *ppFaultType = &OpcUa_ServiceFault_EncodeableType;
    return OpcUa_Good;
}

namespace {

/* Aborts the request at the endpoint. A closed endpoint refuses that and
 * leaves the context here, so it is cancelled instead of being leaked. */
OpcUa_Void AbortRequest(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext, OpcUa_StatusCode uStatus)
{
    // uStatus must be bad: a good one would ask the endpoint to encode the null response. The
    // result is ignored because the handle tells the outcome: null once the request has ended.
    OpcUa_Endpoint_EndSendResponse(pEndpoint, phContext, uStatus, OpcUa_Null, OpcUa_Null);
    if (*phContext != OpcUa_Null)
    {
        OpcUa_Endpoint_CancelSendResponse(pEndpoint, uStatus, OpcUa_Null, phContext);
    }
}

}  // namespace

// The handle is passed by value, so the caller's copy isn't nulled when the request ends here.
// After an argument error the context is untouched and still the caller's. The request record is
// only lent to the service; *ppRequest is never nulled.
OpcUa_StatusCode OpcUa_Server_BeginService(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, OpcUa_Void** ppRequest,
                                           OpcUa_EncodeableType* pRequestType, OpcUa_UInt32 uRequestTypeId,
                                           OpcUa_Server_PfnInvokeRow* pfnInvokeRow)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || ppRequest == OpcUa_Null || *ppRequest == OpcUa_Null ||
        pRequestType == OpcUa_Null || pRequestType->TypeId != uRequestTypeId || pfnInvokeRow == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* every request record begins with its header */
    OpcUa_RequestHeader* pRequestHeader = (OpcUa_RequestHeader*)*ppRequest;
    OpcUa_Void* pResponse = OpcUa_Null;
    OpcUa_EncodeableType* pResponseType = OpcUa_Null;
    OpcUa_PfnInvokeService* pfnInvoke = OpcUa_Null;

    OpcUa_StatusCode uStatus = OpcUa_Endpoint_BeginSendResponse(pEndpoint, hContext, &pResponse, &pResponseType);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Endpoint_GetServiceFunction(pEndpoint, hContext, &pfnInvoke);
        if (OpcUa_IsGood(uStatus) && pfnInvoke == OpcUa_Null)
        {
            uStatus = OpcUa_BadNotImplemented;
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        /* nothing was begun that a fault could answer: abort the request */
        OpcUa_Endpoint_DeleteResponse(pEndpoint, pResponseType, &pResponse);
        AbortRequest(pEndpoint, &hContext, uStatus);
        return uStatus;
    }

    // The service fills pResponse in place and is finished when this returns. An uncertain result
    // isn't bad, so the response is then sent as filled and no fault is built.
    OpcUa_StatusCode uServiceResult = pfnInvokeRow(pfnInvoke, pEndpoint, hContext, *ppRequest, pResponse);
    if (OpcUa_IsBad(uServiceResult))
    {
        /* every response record begins with its header */
        OpcUa_ResponseHeader* pResponseHeader = (OpcUa_ResponseHeader*)pResponse;
        OpcUa_Void* pFault = OpcUa_Null;
        OpcUa_EncodeableType* pFaultType = OpcUa_Null;
        // This must come before the response is deleted, since the fault takes its diagnostics and
        // strings from there. From here uStatus tells whether the fault was made; the service's
        // own failure travels inside it.
        uStatus = OpcUa_ServerApi_CreateFault(pRequestHeader, uServiceResult, &pResponseHeader->ServiceDiagnostics,
                                              &pResponseHeader->NoOfStringTable, &pResponseHeader->StringTable,
                                              &pFault, &pFaultType);
        OpcUa_Endpoint_DeleteResponse(pEndpoint, pResponseType, &pResponse);
        if (OpcUa_IsBad(uStatus))
        {
            AbortRequest(pEndpoint, &hContext, uStatus);
            return uStatus;
        }
        // The fault takes the response's place together with its type, so the send and the delete
        // below serve both cases.
        pResponse = pFault;
        pResponseType = pFaultType;
    }

    // Good even for a fault: a bad status would abort the request without a body, and the client
    // would never see the fault.
    uStatus = OpcUa_Endpoint_EndSendResponse(pEndpoint, &hContext, OpcUa_Good, pResponse, pResponseType);
    /* a failed send has usually ended the context already (the endpoint
     * cancels what it could not send); only what is left is aborted */
    if (OpcUa_IsBad(uStatus) && hContext != OpcUa_Null)
    {
        AbortRequest(pEndpoint, &hContext, uStatus);
    }
    OpcUa_Endpoint_DeleteResponse(pEndpoint, pResponseType, &pResponse);
    // A service failure answered by a fault counts as Good here; only a failed send is reported.
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_Good;
}
