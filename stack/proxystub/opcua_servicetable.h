/* The server's service table: one row per request type the endpoint
 * dispatches, kept sorted by request type id, and the pieces every begin
 * function shares (the fault built in place of a failed response). */
#ifndef OPCUA_SERVICETABLE_H_
#define OPCUA_SERVICETABLE_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_encodeableobject.h"
#include "opcua_types.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Endpoint OpcUa_Endpoint;

/* Called by the endpoint with a decoded request; may take the request over
 * by nulling *ppRequest. */
typedef OpcUa_StatusCode (OpcUa_PfnBeginInvokeService)(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                       OpcUa_Void** ppRequest, OpcUa_EncodeableType* pRequestType);
/* A service function of any signature; each row's begin function calls it
 * through its own OpcUa_ServerApi_Pfn<Service> type. */
typedef OpcUa_Void (OpcUa_PfnInvokeService)(OpcUa_Void);

typedef struct _OpcUa_ServiceType
{
    OpcUa_UInt32 RequestTypeId;
    OpcUa_EncodeableType* ResponseEncodeableType;
    OpcUa_PfnBeginInvokeService* BeginInvoke;
    OpcUa_PfnInvokeService* Invoke;
} OpcUa_ServiceType;

typedef struct _OpcUa_ServiceTable
{
    OpcUa_UInt32 Count;
    OpcUa_ServiceType* Entries; /* copies, sorted by RequestTypeId */
} OpcUa_ServiceTable;

/* Appends copies of the rows of a null-terminated list and sorts the table
 * again. An empty list changes nothing. BadOutOfMemory leaves the table as it
 * was. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ServiceTable_AddTypes(OpcUa_ServiceTable* pTable,
                                                          const OpcUa_ServiceType* const* ppTypes);
OPCUA_EXPORT OpcUa_Void OpcUa_ServiceTable_Clear(OpcUa_ServiceTable* pTable);
/* A copy of the row of the request type id, else BadServiceUnsupported (the
 * out record then zeroed). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ServiceTable_FindService(OpcUa_ServiceTable* pTable, OpcUa_UInt32 uRequestTypeId,
                                                             OpcUa_ServiceType* pServiceType);

/* A ServiceFault answering the request: the current time, the request's
 * RequestHandle and the status. The diagnostics and the string table, when
 * given, are moved into it and their sources left empty. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ServerApi_CreateFault(const OpcUa_RequestHeader* pRequestHeader,
                                                          OpcUa_StatusCode uStatus,
                                                          OpcUa_DiagnosticInfo* pServiceDiagnostics,
                                                          OpcUa_Int32* pNoOfStringTable, OpcUa_String** ppStringTable,
                                                          OpcUa_Void** ppFault, OpcUa_EncodeableType** ppFaultType);

/* Calls the registered service function of one row with the request's and
 * the response's fields. */
typedef OpcUa_StatusCode (OpcUa_Server_PfnInvokeRow)(OpcUa_PfnInvokeService* pfnInvoke, OpcUa_Endpoint* pEndpoint,
                                                     OpcUa_Handle hContext, OpcUa_Void* pRequest,
                                                     OpcUa_Void* pResponse);
/* What every begin function does: check the request's type, begin the
 * response, call the service function, send the response or a fault in its
 * place, and abort the request at the endpoint when that fails. */
OpcUa_StatusCode OpcUa_Server_BeginService(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, OpcUa_Void** ppRequest,
                                           OpcUa_EncodeableType* pRequestType, OpcUa_UInt32 uRequestTypeId,
                                           OpcUa_Server_PfnInvokeRow* pfnInvokeRow);

OPCUA_END_EXTERN_C

#endif
