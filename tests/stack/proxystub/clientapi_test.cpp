/*
 * Drives the client side of the service calls over a real channel object whose connection is a
 * fake, so no server is needed. A table holds one row per service with a synchronous and an
 * asynchronous call; the fixture connects the channel and loads the fake with a canned answer, and
 * a call then sends a request, which the fake decodes for its type id, records and answers at
 * once. Tests must load an answer before they make a call that gets as far as sending. The table
 * tests cover the whole family for sending and response handling, while the later tests go into
 * arguments, faults, ownership and statuses, mostly through Read.
 */
#include <gtest/gtest.h>

#include "fake_connection.h"
#include "opcua_binarydecoder.h"
#include "opcua_clientapi.h"
#include "stack/core/stack_test_support.h"

namespace clientapi_test {

using namespace ChannelTest;

namespace {

/* An empty record to pass for a scalar argument. */
template <typename T> T* Blank()
{
    // There is one object per type T, not one per call, so two arguments of the same type point at
    // the same record. That is fine as long as the callee only reads them; a callee that wrote
    // through one would change the blank for later rows too.
    static T value{};
    return &value;
}

/* Somewhere for an out-parameter to go. */
template <typename T> T* Out()
{
    // As with Blank, the object is shared by all uses with the same T, and it has static storage
    // so that the pointer stays valid after the return.
    static T value{};
    // Puts the value back to zero while the arguments are evaluated, which is before the service
    // call runs, so nothing from an earlier row shows through. The assignment frees nothing, so it
    // suits answers that own no memory, such as the empty messages used with the table.
    value = T{};
    return &value;
}

/* One row per service, in the family's order, with the response type id of
 * the service table; the two lambdas call the synchronous and the
 * asynchronous form with empty arguments. */
struct Service
{
    // Labels failures, since all rows run through the same loop and the same source lines.
    const char* name;
    // Written as a plain number, so that the TypeId in the generated type description is checked
    // against a second source and not against itself.
    OpcUa_UInt32 responseTypeId;
    // Compared with the type decoded from the bytes that were sent, which shows that the call
    // built the right request.
    OpcUa_EncodeableType* requestType;
    // Used to build the matching answer; a response of another type must be refused by the call.
    OpcUa_EncodeableType* responseType;
    // A plain function pointer, so the lambdas in the table can't capture anything. Whatever they
    // need beyond the parameters must come from namespace scope or from Blank and Out.
    OpcUa_StatusCode (*call)(OpcUa_Channel, OpcUa_ResponseHeader*);
    // Takes the callback and its data pointer in place of the response header, because the results
    // reach the callback as one message.
    OpcUa_StatusCode (*begin)(OpcUa_Channel, OpcUa_Channel_PfnRequestComplete*, OpcUa_Void*);
};

// Stands at namespace scope because the captureless lambdas below have to reach it. All rows send
// this same zeroed header, so a test that changed it would affect the rows that follow.
OpcUa_RequestHeader requestHeader{};

// A new service needs a row here and a new count in the ClientApiTable test, which expects exactly
// 37. Both lambdas of a row have to pass the same request arguments, as the fake's record of both
// calls is compared with the one requestType.
const Service kServices[] = {
    {"FindServers", 423, &OpcUa_FindServersRequest_EncodeableType, &OpcUa_FindServersResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // A 0 followed by nullptr is an array argument: its element count and then its pointer.
         // Here two such arrays are passed, both empty, which the calls accept.
         return OpcUa_ClientApi_FindServers(channel, &requestHeader, Blank<OpcUa_String>(), 0, nullptr, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_ApplicationDescription*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         // The asynchronous form takes the same request arguments in the same order and then the
         // callback and its data, with no out-parameters.
         return OpcUa_ClientApi_BeginFindServers(channel, &requestHeader, Blank<OpcUa_String>(), 0, nullptr, 0, nullptr, callback, data);
     }},
    {"FindServersOnNetwork", 12191, &OpcUa_FindServersOnNetworkRequest_EncodeableType, &OpcUa_FindServersOnNetworkResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // Numbers are passed by value, and OpcUa_UInt32() is simply 0; Blank is needed just for
         // records that are passed by address.
         return OpcUa_ClientApi_FindServersOnNetwork(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), 0, nullptr, responseHeader, Out<OpcUa_DateTime>(), Out<OpcUa_Int32>(), Out<OpcUa_ServerOnNetwork*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginFindServersOnNetwork(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), 0, nullptr, callback, data);
     }},
    {"GetEndpoints", 429, &OpcUa_GetEndpointsRequest_EncodeableType, &OpcUa_GetEndpointsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_GetEndpoints(channel, &requestHeader, Blank<OpcUa_String>(), 0, nullptr, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_EndpointDescription*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginGetEndpoints(channel, &requestHeader, Blank<OpcUa_String>(), 0, nullptr, 0, nullptr, callback, data);
     }},
    {"RegisterServer", 438, &OpcUa_RegisterServerRequest_EncodeableType, &OpcUa_RegisterServerResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // This service returns nothing beyond the response header, so there is no Out argument.
         return OpcUa_ClientApi_RegisterServer(channel, &requestHeader, Blank<OpcUa_RegisteredServer>(), responseHeader);
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginRegisterServer(channel, &requestHeader, Blank<OpcUa_RegisteredServer>(), callback, data);
     }},
    {"RegisterServer2", 12194, &OpcUa_RegisterServer2Request_EncodeableType, &OpcUa_RegisterServer2Response_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The two counts are both Out<OpcUa_Int32>() and therefore the same variable; the one
         // written last remains. The table tests don't look at these values, so the sharing does
         // no harm here.
         return OpcUa_ClientApi_RegisterServer2(channel, &requestHeader, Blank<OpcUa_RegisteredServer>(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginRegisterServer2(channel, &requestHeader, Blank<OpcUa_RegisteredServer>(), 0, nullptr, callback, data);
     }},
    {"CreateSession", 462, &OpcUa_CreateSessionRequest_EncodeableType, &OpcUa_CreateSessionResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The three strings are one Blank object, and so are the two byte strings; on the way
         // out, the two node ids share one object, as do the two byte strings and the two counts.
         // With a filled answer the second value would overwrite the first and lose its memory, so
         // this row must be used with empty answers.
         return OpcUa_ClientApi_CreateSession(channel, &requestHeader, Blank<OpcUa_ApplicationDescription>(), Blank<OpcUa_String>(), Blank<OpcUa_String>(), Blank<OpcUa_String>(), Blank<OpcUa_ByteString>(), Blank<OpcUa_ByteString>(), OpcUa_Double(), OpcUa_UInt32(), responseHeader, Out<OpcUa_NodeId>(), Out<OpcUa_NodeId>(), Out<OpcUa_Double>(), Out<OpcUa_ByteString>(), Out<OpcUa_ByteString>(), Out<OpcUa_Int32>(), Out<OpcUa_EndpointDescription*>(), Out<OpcUa_Int32>(), Out<OpcUa_SignedSoftwareCertificate*>(), Out<OpcUa_SignatureData>(), Out<OpcUa_UInt32>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCreateSession(channel, &requestHeader, Blank<OpcUa_ApplicationDescription>(), Blank<OpcUa_String>(), Blank<OpcUa_String>(), Blank<OpcUa_String>(), Blank<OpcUa_ByteString>(), Blank<OpcUa_ByteString>(), OpcUa_Double(), OpcUa_UInt32(), callback, data);
     }},
    {"ActivateSession", 468, &OpcUa_ActivateSessionRequest_EncodeableType, &OpcUa_ActivateSessionResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_ActivateSession(channel, &requestHeader, Blank<OpcUa_SignatureData>(), 0, nullptr, 0, nullptr, Blank<OpcUa_ExtensionObject>(), Blank<OpcUa_SignatureData>(), responseHeader, Out<OpcUa_ByteString>(), Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginActivateSession(channel, &requestHeader, Blank<OpcUa_SignatureData>(), 0, nullptr, 0, nullptr, Blank<OpcUa_ExtensionObject>(), Blank<OpcUa_SignatureData>(), callback, data);
     }},
    {"CloseSession", 474, &OpcUa_CloseSessionRequest_EncodeableType, &OpcUa_CloseSessionResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_CloseSession(channel, &requestHeader, OpcUa_Boolean(), responseHeader);
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCloseSession(channel, &requestHeader, OpcUa_Boolean(), callback, data);
     }},
    {"Cancel", 480, &OpcUa_CancelRequest_EncodeableType, &OpcUa_CancelResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_Cancel(channel, &requestHeader, OpcUa_UInt32(), responseHeader, Out<OpcUa_UInt32>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCancel(channel, &requestHeader, OpcUa_UInt32(), callback, data);
     }},
    {"AddNodes", 489, &OpcUa_AddNodesRequest_EncodeableType, &OpcUa_AddNodesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_AddNodes(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_AddNodesResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginAddNodes(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"AddReferences", 495, &OpcUa_AddReferencesRequest_EncodeableType, &OpcUa_AddReferencesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_AddReferences(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginAddReferences(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"DeleteNodes", 501, &OpcUa_DeleteNodesRequest_EncodeableType, &OpcUa_DeleteNodesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_DeleteNodes(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginDeleteNodes(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"DeleteReferences", 507, &OpcUa_DeleteReferencesRequest_EncodeableType, &OpcUa_DeleteReferencesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_DeleteReferences(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginDeleteReferences(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"Browse", 528, &OpcUa_BrowseRequest_EncodeableType, &OpcUa_BrowseResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_Browse(channel, &requestHeader, Blank<OpcUa_ViewDescription>(), OpcUa_UInt32(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_BrowseResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginBrowse(channel, &requestHeader, Blank<OpcUa_ViewDescription>(), OpcUa_UInt32(), 0, nullptr, callback, data);
     }},
    {"BrowseNext", 534, &OpcUa_BrowseNextRequest_EncodeableType, &OpcUa_BrowseNextResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The Boolean is value-initialised and so is false; it comes before the array here, as in
         // the request form below.
         return OpcUa_ClientApi_BrowseNext(channel, &requestHeader, OpcUa_Boolean(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_BrowseResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginBrowseNext(channel, &requestHeader, OpcUa_Boolean(), 0, nullptr, callback, data);
     }},
    {"TranslateBrowsePathsToNodeIds", 555, &OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType, &OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_TranslateBrowsePathsToNodeIds(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_BrowsePathResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginTranslateBrowsePathsToNodeIds(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"RegisterNodes", 561, &OpcUa_RegisterNodesRequest_EncodeableType, &OpcUa_RegisterNodesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_RegisterNodes(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_NodeId*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginRegisterNodes(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"UnregisterNodes", 567, &OpcUa_UnregisterNodesRequest_EncodeableType, &OpcUa_UnregisterNodesResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_UnregisterNodes(channel, &requestHeader, 0, nullptr, responseHeader);
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginUnregisterNodes(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"QueryFirst", 616, &OpcUa_QueryFirstRequest_EncodeableType, &OpcUa_QueryFirstResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // Three counts share one variable here, one for each returned array. The last
         // out-parameter is a whole record and not a pointer to an array, so Out gets the record
         // type itself.
         return OpcUa_ClientApi_QueryFirst(channel, &requestHeader, Blank<OpcUa_ViewDescription>(), 0, nullptr, Blank<OpcUa_ContentFilter>(), OpcUa_UInt32(), OpcUa_UInt32(), responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_QueryDataSet*>(), Out<OpcUa_ByteString>(), Out<OpcUa_Int32>(), Out<OpcUa_ParsingResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>(), Out<OpcUa_ContentFilterResult>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginQueryFirst(channel, &requestHeader, Blank<OpcUa_ViewDescription>(), 0, nullptr, Blank<OpcUa_ContentFilter>(), OpcUa_UInt32(), OpcUa_UInt32(), callback, data);
     }},
    {"QueryNext", 622, &OpcUa_QueryNextRequest_EncodeableType, &OpcUa_QueryNextResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_QueryNext(channel, &requestHeader, OpcUa_Boolean(), Blank<OpcUa_ByteString>(), responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_QueryDataSet*>(), Out<OpcUa_ByteString>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginQueryNext(channel, &requestHeader, OpcUa_Boolean(), Blank<OpcUa_ByteString>(), callback, data);
     }},
    {"Read", 632, &OpcUa_ReadRequest_EncodeableType, &OpcUa_ReadResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // OpcUa_TimestampsToReturn() is the enumeration's zero value. The tests that call Read
         // directly pass OpcUa_TimestampsToReturn_Both instead.
         return OpcUa_ClientApi_Read(channel, &requestHeader, OpcUa_Double(), OpcUa_TimestampsToReturn(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_DataValue*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginRead(channel, &requestHeader, OpcUa_Double(), OpcUa_TimestampsToReturn(), 0, nullptr, callback, data);
     }},
    {"HistoryRead", 665, &OpcUa_HistoryReadRequest_EncodeableType, &OpcUa_HistoryReadResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_HistoryRead(channel, &requestHeader, Blank<OpcUa_ExtensionObject>(), OpcUa_TimestampsToReturn(), OpcUa_Boolean(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_HistoryReadResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginHistoryRead(channel, &requestHeader, Blank<OpcUa_ExtensionObject>(), OpcUa_TimestampsToReturn(), OpcUa_Boolean(), 0, nullptr, callback, data);
     }},
    {"Write", 674, &OpcUa_WriteRequest_EncodeableType, &OpcUa_WriteResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_Write(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginWrite(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"HistoryUpdate", 701, &OpcUa_HistoryUpdateRequest_EncodeableType, &OpcUa_HistoryUpdateResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_HistoryUpdate(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_HistoryUpdateResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginHistoryUpdate(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"Call", 713, &OpcUa_CallRequest_EncodeableType, &OpcUa_CallResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_Call(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_CallMethodResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCall(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"CreateMonitoredItems", 752, &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_CreateMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), OpcUa_TimestampsToReturn(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_MonitoredItemCreateResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCreateMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), OpcUa_TimestampsToReturn(), 0, nullptr, callback, data);
     }},
    {"ModifyMonitoredItems", 764, &OpcUa_ModifyMonitoredItemsRequest_EncodeableType, &OpcUa_ModifyMonitoredItemsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_ModifyMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), OpcUa_TimestampsToReturn(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_MonitoredItemModifyResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginModifyMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), OpcUa_TimestampsToReturn(), 0, nullptr, callback, data);
     }},
    {"SetMonitoringMode", 770, &OpcUa_SetMonitoringModeRequest_EncodeableType, &OpcUa_SetMonitoringModeResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_SetMonitoringMode(channel, &requestHeader, OpcUa_UInt32(), OpcUa_MonitoringMode(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginSetMonitoringMode(channel, &requestHeader, OpcUa_UInt32(), OpcUa_MonitoringMode(), 0, nullptr, callback, data);
     }},
    {"SetTriggering", 776, &OpcUa_SetTriggeringRequest_EncodeableType, &OpcUa_SetTriggeringResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // Two empty arrays go in and four arrays come back, two of status codes and two of
         // diagnostics. The four counts are one variable, and each pair of equal array pointers is
         // one pointer.
         return OpcUa_ClientApi_SetTriggering(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), 0, nullptr, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>(), Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginSetTriggering(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), 0, nullptr, 0, nullptr, callback, data);
     }},
    {"DeleteMonitoredItems", 782, &OpcUa_DeleteMonitoredItemsRequest_EncodeableType, &OpcUa_DeleteMonitoredItemsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_DeleteMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginDeleteMonitoredItems(channel, &requestHeader, OpcUa_UInt32(), 0, nullptr, callback, data);
     }},
    {"CreateSubscription", 788, &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The floating-point argument comes first here but second in ModifySubscription. Since
         // the numeric types convert into one another silently and all values are 0, a swapped
         // order would compile and pass, so check the order against the declaration when changing
         // these rows.
         return OpcUa_ClientApi_CreateSubscription(channel, &requestHeader, OpcUa_Double(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_Boolean(), OpcUa_Byte(), responseHeader, Out<OpcUa_UInt32>(), Out<OpcUa_Double>(), Out<OpcUa_UInt32>(), Out<OpcUa_UInt32>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginCreateSubscription(channel, &requestHeader, OpcUa_Double(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_Boolean(), OpcUa_Byte(), callback, data);
     }},
    {"ModifySubscription", 794, &OpcUa_ModifySubscriptionRequest_EncodeableType, &OpcUa_ModifySubscriptionResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_ModifySubscription(channel, &requestHeader, OpcUa_UInt32(), OpcUa_Double(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_Byte(), responseHeader, Out<OpcUa_Double>(), Out<OpcUa_UInt32>(), Out<OpcUa_UInt32>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginModifySubscription(channel, &requestHeader, OpcUa_UInt32(), OpcUa_Double(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_UInt32(), OpcUa_Byte(), callback, data);
     }},
    {"SetPublishingMode", 800, &OpcUa_SetPublishingModeRequest_EncodeableType, &OpcUa_SetPublishingModeResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_SetPublishingMode(channel, &requestHeader, OpcUa_Boolean(), 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginSetPublishingMode(channel, &requestHeader, OpcUa_Boolean(), 0, nullptr, callback, data);
     }},
    {"Publish", 827, &OpcUa_PublishRequest_EncodeableType, &OpcUa_PublishResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The out-parameters mix scalars, counted arrays and a whole notification message. The
         // type given to Out tells them apart: OpcUa_UInt32 for the single number, OpcUa_UInt32*
         // for the array.
         return OpcUa_ClientApi_Publish(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_UInt32>(), Out<OpcUa_Int32>(), Out<OpcUa_UInt32*>(), Out<OpcUa_Boolean>(), Out<OpcUa_NotificationMessage>(), Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginPublish(channel, &requestHeader, 0, nullptr, callback, data);
     }},
    {"Republish", 833, &OpcUa_RepublishRequest_EncodeableType, &OpcUa_RepublishResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_Republish(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), responseHeader, Out<OpcUa_NotificationMessage>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginRepublish(channel, &requestHeader, OpcUa_UInt32(), OpcUa_UInt32(), callback, data);
     }},
    {"TransferSubscriptions", 842, &OpcUa_TransferSubscriptionsRequest_EncodeableType, &OpcUa_TransferSubscriptionsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         // The Boolean follows the array in this call, unlike SetPublishingMode, where it comes
         // before it.
         return OpcUa_ClientApi_TransferSubscriptions(channel, &requestHeader, 0, nullptr, OpcUa_Boolean(), responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_TransferResult*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginTransferSubscriptions(channel, &requestHeader, 0, nullptr, OpcUa_Boolean(), callback, data);
     }},
    {"DeleteSubscriptions", 848, &OpcUa_DeleteSubscriptionsRequest_EncodeableType, &OpcUa_DeleteSubscriptionsResponse_EncodeableType,
     [](OpcUa_Channel channel, OpcUa_ResponseHeader* responseHeader) {
         return OpcUa_ClientApi_DeleteSubscriptions(channel, &requestHeader, 0, nullptr, responseHeader, Out<OpcUa_Int32>(), Out<OpcUa_StatusCode*>(), Out<OpcUa_Int32>(), Out<OpcUa_DiagnosticInfo*>());
     },
     [](OpcUa_Channel channel, OpcUa_Channel_PfnRequestComplete* callback, OpcUa_Void* data) {
         return OpcUa_ClientApi_BeginDeleteSubscriptions(channel, &requestHeader, 0, nullptr, callback, data);
     }},
};

/* The type of the message the channel sent. */
OpcUa_UInt32 SentTypeId(const Bytes& body)
{
    // The pointers start as null and are filled by the create calls below; the function then
    // decodes the whole body as a message and keeps no more than its type id.
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* stream = nullptr;
    // EXPECT is used because the ASSERT macros return without a value and so can't stand in a
    // function that returns one.
    EXPECT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
    // The cast is there because the stream takes a pointer to non-const bytes while the recorded
    // body is const. The stream is opened for reading and deleted before the return, so it does
    // not outlive the body.
    OpcUa_MemoryStream_CreateReadable(const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size()),
                                      &stream);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    // The context borrows the global tables of the proxy stub. ReadMessage is called with a null
    // type, so the concrete type has to be found from the id in the message and the known types.
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* message = nullptr;
    // Stays 0 if the body can't be opened or decoded. No failure is reported at this point; the 0
    // goes into sentTypes and shows up when a test compares it with the expected request type.
    OpcUa_UInt32 id = 0;
    if (decoder->Open(decoder, stream, &context, &handle) == OpcUa_Good)
    {
        if (decoder->ReadMessage(handle, &type, &message) == OpcUa_Good)
        {
            // Only the number is kept, so nothing in the result depends on the decoded message,
            // which is deleted next.
            id = type->TypeId;
            // The decoder allocated the message, and the type description is needed to release the
            // fields inside it as well as the message itself.
            OpcUa_EncodeableObject_Delete(type, &message);
        }
        // Placed inside the branch of a successful Open, because a handle exists only there; a
        // failed ReadMessage still passes through here.
        OpcUa_Decoder_Close(decoder, &handle);
    }
    // There is no early return above, so the context, the stream and the decoder are released
    // whether or not decoding worked. The decoder goes last, after its handle has been closed.
    OpcUa_MessageContext_Clear(&context);
    OpcUa_Stream_Delete(&stream);
    OpcUa_Decoder_Delete(&decoder);
    return id;
}

/* An empty message of the type whose header carries the handle and result. */
Bytes EmptyResponse(OpcUa_EncodeableType* type, OpcUa_UInt32 handle, OpcUa_StatusCode result)
{
    OpcUa_Void* message = nullptr;
    // As in SentTypeId, a function that returns a value can use EXPECT but not ASSERT.
    EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &message), OpcUa_Good);
    // Relies on the response header being the first member of the message, which holds for the
    // response types and for the service fault. A request type must not be passed here, as its
    // first member is a request header.
    auto* header = static_cast<OpcUa_ResponseHeader*>(message);
    header->RequestHandle = handle;
    header->ServiceResult = result;
    // The encoded bytes are a separate result, so the message can be deleted right after this and
    // the bytes handed to AnswerWith.
    Bytes bytes = Encode(message, type);
    OpcUa_EncodeableObject_Delete(type, &message);
    return bytes;
}

// Gives each test its own channel, connected through a fake connection that the test can program.
// The usual order in a test is AnswerWith, then the service call, then a look at the
// out-parameters and at sentTypes.
class ClientApiFixture : public StackTest::Fixture
{
protected:
    // A fatal failure in here makes the framework skip the test body, so the tests can take a
    // connected channel for granted. TearDown still runs in that case.
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        // Makes the factory hand out the fixture's own fake, so that the responder set by
        // AnswerWith is the one the channel's requests reach.
        factory.connection = &fake;
        // Has to come before Connect, since connecting is what makes the channel ask for a
        // connection.
        OpcUa_Channel_SetConnectionFactory(channel, FakeFactory::Create, &factory);
        // A length of -1 with no data is the null byte string of the OPC UA encoding, as distinct
        // from one of length 0. It serves for all three byte string arguments of Connect.
        OpcUa_ByteString empty{-1, nullptr};
        // Runs before any AnswerWith, so connecting leaves no entry in sentTypes and the tests can
        // count from zero.
        ASSERT_EQ(OpcUa_Channel_Connect(channel, "opc.tcp://127.0.0.1:4840", Ignore, nullptr, &empty, &empty, &empty,
                                        nullptr, &policy, 600000, 1, 5000),
                  OpcUa_Good);
    }
    // Runs before the members are destroyed, so the channel is gone before the fake and the
    // factory it refers to. It deletes whatever the channel member holds at the end, including one
    // that a test has put in place of the first.
    void TearDown() override { OpcUa_Channel_Delete(&channel); }

    /* Answers every request with these bytes and status, remembering what
     * was sent. */
    void AnswerWith(Bytes bytes, OpcUa_StatusCode status = OpcUa_Good)
    {
        // Kept in a member because the responder passes its address to the fake; the parameter
        // itself ends with this function. A later call replaces both the bytes and the status.
        answer = std::move(bytes);
        // The status is copied into the lambda, while the bytes are read through this when a
        // request arrives. Setting a new responder does not clear sentTypes, so tests that count
        // requests clear the list themselves or add up across calls.
        fake.responder = [this, status](FakeConnection& self, const Sent& sent) {
            // Recorded before the answer goes out, so the entry is already there when the caller's
            // callback runs or the synchronous call returns. It is recorded for bad statuses too.
            sentTypes.push_back(SentTypeId(sent.body));
            // Answering from within the responder completes the request while it is being sent.
            // This is why the tests need no threads or waiting, even for the asynchronous form.
            FakeConnection::Answer(sent, &self.generic, status, &answer);
        };
    }

    // The connection callback handed to Connect. It is static so that it fits a plain function
    // pointer, and it accepts every event, as these tests look at results of service calls and not
    // at connection events.
    static OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
    {
        return OpcUa_Good;
    }

    OpcUa_Channel channel = nullptr;
    // The responder lives in this object, and it captures the fixture, so both must last as long
    // as the channel can send.
    FakeConnection fake;
    FakeFactory factory;
    OpcUa_String policy{};
    // Holds the bytes of the current answer; one setting serves any number of requests until
    // AnswerWith is called again.
    Bytes answer;
    // Type ids of the requests in the order they were sent, with 0 for one that could not be
    // decoded. An empty list is how the tests show that a call was refused before sending.
    std::vector<OpcUa_UInt32> sentTypes;
};

} // namespace

TEST(ClientApiTable, ThirtySevenServicesWithTheirResponseTypes)
{
    // Dividing the size of the array by the size of one row gives the number of rows, so a service
    // dropped from the table fails here instead of going untested.
    ASSERT_EQ(sizeof(kServices) / sizeof(kServices[0]), 37u);
    for (const Service& s : kServices)
    {
        // Two independent sources are compared: the number typed in the table and the id in the
        // type description. For the Read row both must be 632.
        EXPECT_EQ(s.responseType->TypeId, s.responseTypeId) << s.name;
    }
    // Three ids are checked once more without going through the table, so these checks hold
    // whatever happens to the rows.
    EXPECT_EQ(OpcUa_ReadResponse_EncodeableType.TypeId, 632u);
    EXPECT_EQ(OpcUa_GetEndpointsResponse_EncodeableType.TypeId, 429u);
    EXPECT_EQ(OpcUa_FindServersResponse_EncodeableType.TypeId, 423u);
}

// Each row makes three synchronous calls, with its own response, a fault and a foreign response,
// and then one asynchronous call. With 37 rows that is 148 requests on one channel, so the test
// also shows that a fault or a refused response leaves the channel usable for the next call.
TEST_F(ClientApiFixture, EveryServiceSendsItsRequestAndTakesItsResponseOrAFault)
{
    for (const Service& s : kServices)
    {
        // Adds the service name to any failure in this pass of the loop.
        SCOPED_TRACE(s.name);
        // The count of 3 further down refers to this row alone, so the entries of the row before
        // have to go.
        sentTypes.clear();
        OpcUa_ResponseHeader header{};
        // The request header carries no such handle, so finding 4242 in the caller's header shows
        // that it was taken from the answer.
        AnswerWith(EmptyResponse(s.responseType, 4242, OpcUa_Good));
        EXPECT_EQ(s.call(channel, &header), OpcUa_Good);
        EXPECT_EQ(header.RequestHandle, 4242u);

        // Without this reset the values of the first call could hide a call that writes nothing.
        header = OpcUa_ResponseHeader{};
        AnswerWith(EmptyResponse(&OpcUa_ServiceFault_EncodeableType, 17, OpcUa_BadTooManyOperations));
        // A service fault is still a completed exchange, so the call returns Good. The failure is
        // found in ServiceResult, which callers have to check in addition to the return value.
        EXPECT_EQ(s.call(channel, &header), OpcUa_Good);
        EXPECT_EQ(header.ServiceResult, OpcUa_BadTooManyOperations);
        EXPECT_EQ(header.RequestHandle, 17u);

        /* a response of another service is cleared and freed */
        OpcUa_EncodeableType* other = s.responseType == &OpcUa_ReadResponse_EncodeableType
                                          ? &OpcUa_WriteResponse_EncodeableType
                                          : &OpcUa_ReadResponse_EncodeableType;
        // The foreign type is the Read response for every row but Read itself, which gets the
        // Write response, so it differs from the expected type in all rows. The header is zeroed
        // again so that the check for an untouched one means something.
        header = OpcUa_ResponseHeader{};
        AnswerWith(EmptyResponse(other, 5, OpcUa_Good));
        EXPECT_EQ(s.call(channel, &header), OpcUa_BadUnknownResponse);
        // The answer carried handle 5, so a 0 here shows that the header of a refused response is
        // not passed on.
        EXPECT_EQ(header.RequestHandle, 0u);

        // One entry for each of the three calls above. It is an ASSERT because the next line
        // indexes the list, which would be invalid if nothing had been sent.
        ASSERT_EQ(sentTypes.size(), 3u);
        EXPECT_EQ(sentTypes[0], s.requestType->TypeId);

        /* the asynchronous form: Good once sent; the callback gets the answer */
        struct Seen
        {
            // Counts the calls, so that a callback run twice fails as surely as one not run at
            // all.
            int calls = 0;
            // Holds the id and not the type pointer or the message, as the message is deleted
            // inside the callback.
            OpcUa_UInt32 typeId = 0;
        } seen;
        // The lambda captures nothing, so that it converts to the callback's function pointer
        // type; it reaches the local record through the data argument instead.
        auto callback = [](OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                           OpcUa_StatusCode) {
            auto* r = static_cast<Seen*>(data);
            r->calls++;
            // The type can be null when there is no response to describe, and 0 then makes the
            // comparison below fail without reading through a null pointer.
            r->typeId = type != nullptr ? type->TypeId : 0;
            // The response belongs to the callback once it is called, so it is released here. The
            // synchronous calls differ: they hand the parts of the response to the caller's
            // out-parameters.
            OpcUa_EncodeableObject_Delete(type, &response);
            return OpcUa_Good;
        };
        AnswerWith(EmptyResponse(s.responseType, 1, OpcUa_Good));
        EXPECT_EQ(s.begin(channel, callback, &seen), OpcUa_Good);
        // Checked without waiting, because the fake answers during the send. The same fact keeps
        // the local record valid for the callback; with an answer that came later it could be out
        // of scope by then.
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.typeId, s.responseTypeId);
        // The list was not cleared after the three synchronous calls, so this is the fourth entry
        // and belongs to the asynchronous one.
        EXPECT_EQ(sentTypes.back(), s.requestType->TypeId);
    }
}

// Follows real results from an encoded answer into the caller's variables, and shows which memory
// the caller has to release afterwards.
TEST_F(ClientApiFixture, ReadHandsTheResultsToTheCaller)
{
    OpcUa_ReadResponse response;
    OpcUa_ReadResponse_Initialize(&response);
    OpcUa_DataValue values[2];
    OpcUa_DataValue_Initialize(&values[0]);
    OpcUa_DataValue_Initialize(&values[1]);
    // Only the second value is marked, so the check on results[1] also shows that the order of the
    // elements is kept.
    values[1].StatusCode = OpcUa_BadNodeIdUnknown;
    response.NoOfResults = 2;
    // The response borrows this local array. It must not be cleared as a whole, since clearing
    // would try to free memory that lies on the stack.
    response.Results = values;
    // Encoding happens here and now, so the answer does not depend on the local response or its
    // array any longer.
    AnswerWith(Encode(&response, &OpcUa_ReadResponse_EncodeableType));

    // The two empty ids merely match the count of 2 in the call; the fake sends its prepared
    // answer without looking at them.
    OpcUa_ReadValueId nodes[2] = {};
    OpcUa_ResponseHeader header{};
    OpcUa_Int32 noOfResults = 0;
    OpcUa_DataValue* results = nullptr;
    // A starting value that the answer does not contain, so the 0 expected later must have been
    // written by the call.
    OpcUa_Int32 noOfDiagnostics = -5;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    OpcUa_RequestHeader hdr{};
    // The other tests leave this hint at 0; here the call has to work with one that is set.
    hdr.TimeoutHint = 2500;
    // Fatal on failure, because results would still be null and the lines below read through it.
    ASSERT_EQ(OpcUa_ClientApi_Read(channel, &hdr, 0.0, OpcUa_TimestampsToReturn_Both, 2, nodes, &header,
                                   &noOfResults, &results, &noOfDiagnostics, &diagnostics),
              OpcUa_Good);
    // Has to hold before results[1] is read; with fewer elements that access would be out of
    // range.
    ASSERT_EQ(noOfResults, 2);
    EXPECT_EQ(results[1].StatusCode, OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(noOfDiagnostics, 0);
    // The loop variable is an index, 0 and then 1, and not one of the data values.
    for (auto& value : {0, 1})
    {
        // Each element may own memory of its own, so the elements are cleared before the array
        // that holds them is freed.
        OpcUa_DataValue_Clear(&results[value]);
    }
    OpcUa_Memory_Free(results);
    // The diagnostics array is the caller's to free just like the results, even though its count
    // is 0.
    OpcUa_Memory_Free(diagnostics);
}

// Runs Read with one argument wrong at a time and checks that a refused call sends nothing and
// writes nothing. Two cases that look wrong but are valid make sure that the check isn't too
// strict.
TEST_F(ClientApiFixture, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    // The answer carries handle 1 and is used by the two valid cases alone. The refused ones must
    // not get as far as the fake.
    AnswerWith(EmptyResponse(&OpcUa_ReadResponse_EncodeableType, 1, OpcUa_Good));
    OpcUa_RequestHeader hdr{};
    OpcUa_ResponseHeader header{};
    // The answer has no results, so a successful call has no reason to leave 99 here, and a
    // refused one has to.
    OpcUa_Int32 n = 99;
    OpcUa_DataValue* results = nullptr;
    OpcUa_Int32 nd = 99;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    // Each case gets the full set of good arguments and replaces the one under test inside its
    // lambda, so the loop below can treat all cases alike.
    struct Case
    {
        const char* what;
        OpcUa_StatusCode expected;
        OpcUa_StatusCode (*call)(OpcUa_Channel, OpcUa_RequestHeader*, OpcUa_ResponseHeader*, OpcUa_Int32*,
                                 OpcUa_DataValue**, OpcUa_Int32*, OpcUa_DiagnosticInfo**);
    } cases[] = {
        {"count 1, null array", OpcUa_BadInvalidArgument,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader* rs, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             // A count above 0 promises elements, so the missing array has to be refused before
             // anything tries to encode it.
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, 1, nullptr, rs, n, r, nd, d);
         }},
        {"null request header", OpcUa_BadInvalidArgument,
         [](OpcUa_Channel c, OpcUa_RequestHeader*, OpcUa_ResponseHeader* rs, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             return OpcUa_ClientApi_Read(c, nullptr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, rs, n, r, nd, d);
         }},
        {"null response header", OpcUa_BadInvalidArgument,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader*, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, nullptr, n, r, nd, d);
         }},
        {"null DiagnosticInfos out", OpcUa_BadInvalidArgument,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader* rs, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo**) {
             // The missing pointer is the last of the out-parameters, which shows that the check
             // covers the whole list and not just its beginning.
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, rs, n, r, nd, nullptr);
         }},
        {"null count out", OpcUa_BadInvalidArgument,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader* rs, OpcUa_Int32*, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, rs, nullptr, r, nd, d);
         }},
        {"count 0, null array", OpcUa_Good,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader* rs, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             // No elements are promised, so the null pointer is never followed and the call goes
             // through as an empty read.
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, rs, n, r, nd, d);
         }},
        {"count -1, null array", OpcUa_Good,
         [](OpcUa_Channel c, OpcUa_RequestHeader* rq, OpcUa_ResponseHeader* rs, OpcUa_Int32* n, OpcUa_DataValue** r,
            OpcUa_Int32* nd, OpcUa_DiagnosticInfo** d) {
             // In the OPC UA encoding a length of -1 is a null array, so this count is valid where
             // one might expect a refusal.
             return OpcUa_ClientApi_Read(c, rq, 0, OpcUa_TimestampsToReturn_Both, -1, nullptr, rs, n, r, nd, d);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sentTypes.clear();
        // The valid cases may change the counts, so the markers are set again for each case, and
        // the outcome does not depend on the order of the table.
        n = 99;
        nd = 99;
        // Different from the 1 in the answer, so both outcomes can be told apart: it becomes 1
        // when the call succeeds and stays 3 when it is refused.
        header.RequestHandle = 3;
        EXPECT_EQ(c.call(channel, &hdr, &header, &n, &results, &nd, &diagnostics), c.expected);
        if (c.expected == OpcUa_Good)
        {
            // One request and no more, so an accepted call is not sent twice.
            EXPECT_EQ(sentTypes.size(), 1u);
            EXPECT_EQ(header.RequestHandle, 1u);
        }
        else
        {
            // The responder records each request it gets, so an empty list means that the refusal
            // came before sending.
            EXPECT_TRUE(sentTypes.empty());
            EXPECT_EQ(header.RequestHandle, 3u);
            EXPECT_EQ(n, 99);
            EXPECT_EQ(nd, 99);
        }
    }
    EXPECT_TRUE(fake.pending.empty());
    /* the asynchronous form checks its request arguments alike */
    auto callback = [](OpcUa_Channel, OpcUa_Void*, OpcUa_EncodeableType*, OpcUa_Void*, OpcUa_StatusCode) {
        // Releases no response, unlike the callback in the table test, because both calls that use
        // it are refused before there could be one.
        return OpcUa_Good;
    };
    // The last case was a valid one and left its entry in the list, which would spoil the check
    // for an empty list below.
    sentTypes.clear();
    EXPECT_EQ(OpcUa_ClientApi_BeginRead(channel, &hdr, 0, OpcUa_TimestampsToReturn_Both, 1, nullptr, callback,
                                        nullptr),
              OpcUa_BadInvalidArgument);
    // The null here is a single string passed by address and not an array, and there is no count
    // that could make it acceptable. An absent string has to be passed as an empty record, as
    // Blank does.
    EXPECT_EQ(OpcUa_ClientApi_BeginGetEndpoints(channel, &hdr, nullptr, 0, nullptr, 0, nullptr, callback, nullptr),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(sentTypes.empty());
    /* a null channel is the channel's to refuse */
    EXPECT_EQ(OpcUa_ClientApi_Read(nullptr, &hdr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, &header, &n,
                                   &results, &nd, &diagnostics),
              OpcUa_BadInvalidArgument);
}

// After a fault the response header is the only thing written. A caller therefore can't tell from
// the out-parameters that something went wrong and must not use or free them without looking at
// ServiceResult.
TEST_F(ClientApiFixture, AFaultLeavesTheOtherOutParametersAlone)
{
    AnswerWith(EmptyResponse(&OpcUa_ServiceFault_EncodeableType, 8, OpcUa_BadSessionIdInvalid));
    OpcUa_RequestHeader hdr{};
    OpcUa_ResponseHeader header{};
    OpcUa_Int32 n = 99;
    // Only its address matters. A pointer that still leads here was neither replaced nor set to
    // null, which starting from null could not show.
    OpcUa_DataValue sentinel{};
    OpcUa_DataValue* results = &sentinel;
    // Differs from the 99 in n, so a mix-up of the two counts would be noticed as well.
    OpcUa_Int32 nd = 98;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    EXPECT_EQ(OpcUa_ClientApi_Read(channel, &hdr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, &header, &n, &results,
                                   &nd, &diagnostics),
              OpcUa_Good);
    EXPECT_EQ(header.ServiceResult, OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(n, 99);
    EXPECT_EQ(results, &sentinel);
    EXPECT_EQ(nd, 98);

    /* CloseSession answered by a fault or by its response: alike for the caller */
    for (OpcUa_EncodeableType* type : {&OpcUa_ServiceFault_EncodeableType, &OpcUa_CloseSessionResponse_EncodeableType})
    {
        // Both rounds expect handle 12, so without the reset the second could pass on the values
        // of the first.
        header = OpcUa_ResponseHeader{};
        // The bad result is set in the header of the normal response as well as in that of the
        // fault, since a service may report failure either way.
        AnswerWith(EmptyResponse(type, 12, OpcUa_BadSessionClosed));
        // Good in both rounds: the exchange worked, and the closed session is reported through the
        // header.
        EXPECT_EQ(OpcUa_ClientApi_CloseSession(channel, &hdr, OpcUa_True, &header), OpcUa_Good);
        EXPECT_EQ(header.ServiceResult, OpcUa_BadSessionClosed);
        EXPECT_EQ(header.RequestHandle, 12u);
    }
}

// Looks at the status of the transport itself, as opposed to the ServiceResult inside an answer:
// uncertain, bad, and a channel that was never connected.
TEST_F(ClientApiFixture, ChannelStatusesPassThrough)
{
    OpcUa_RequestHeader hdr{};
    OpcUa_ResponseHeader header{};
    OpcUa_Int32 n = 99;
    OpcUa_DataValue* results = nullptr;
    OpcUa_Int32 nd = 99;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;

    /* an uncertain status counts as success, with its low bits cleared */
    AnswerWith(EmptyResponse(&OpcUa_ReadResponse_EncodeableType, 6, OpcUa_Good), 0x40921234u);
    // The top two bits of 0x40921234 are 01, which marks an uncertain status. The upper half
    // 0x4092 is kept and the lower half 0x1234 is cleared, which gives 0x40920000.
    EXPECT_EQ(OpcUa_ClientApi_Read(channel, &hdr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, &header, &n, &results,
                                   &nd, &diagnostics),
              0x40920000u);
    // Shows that the response was taken over in spite of the uncertain status; for a bad one this
    // would stay 0.
    EXPECT_EQ(header.RequestHandle, 6u);

    /* a bad one is answered unchanged, nothing written */
    header = OpcUa_ResponseHeader{};
    // The uncertain call above counted as a success and may have written the count, so the marker
    // is needed again.
    n = 99;
    // The bytes are a perfectly good Read response, so the bad status alone must decide that they
    // are not used.
    AnswerWith(EmptyResponse(&OpcUa_ReadResponse_EncodeableType, 6, OpcUa_Good), OpcUa_BadTimeout);
    EXPECT_EQ(OpcUa_ClientApi_Read(channel, &hdr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, &header, &n, &results,
                                   &nd, &diagnostics),
              OpcUa_BadTimeout);
    EXPECT_EQ(header.RequestHandle, 0u);
    EXPECT_EQ(n, 99);

    // The fresh channel goes into the same member, so that TearDown releases it. It gets no
    // connection factory and is not connected.
    OpcUa_Channel_Delete(&channel);
    ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    // The arguments are all valid here, so the call passes its own checks and the status comes
    // from the channel's state. This differs from the null channel above, which is answered with
    // OpcUa_BadInvalidArgument.
    EXPECT_EQ(OpcUa_ClientApi_Read(channel, &hdr, 0, OpcUa_TimestampsToReturn_Both, 0, nullptr, &header, &n, &results,
                                   &nd, &diagnostics),
              OpcUa_BadServerNotConnected);
}

}  // namespace clientapi_test
