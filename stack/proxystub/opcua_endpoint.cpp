/* The server endpoint: transport set-up per URL scheme, request decoding
 * and dispatch, response sending and the forwarding of channel events. */
#include "opcua_endpoint.h"

#include <cstddef>
#include <cstring>

#include "nalto_log.h"
#include "nalto_peerrecordgate.h"
#include "opcua_binarydecoder.h"
#include "opcua_binarydecoder_spares.h"
#include "opcua_binaryencoder.h"
#include "opcua_datetime.h"
#include "opcua_endpoint_internal.h"
#include "opcua_httpslistener.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_securelistener.h"
#include "opcua_securestream.h"
#include "opcua_spareslot.h"
#include "opcua_standardstatus.h"
#include "opcua_statuscodes.h"
#include "opcua_tcplistener.h"
#include "opcua_tcpstream.h"
#include "opcua_thread.h"
#include "opcua_types.h"

OpcUa_Endpoint_SecureListenerCalls OpcUa_Endpoint_g_SecureListenerCalls = {
    OpcUa_SecureListener_Create, OpcUa_SecureListener_GetChannelId,
    OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration, OpcUa_SecureListener_GetPeerInfo,
    OpcUa_SecureListener_SetSessionActive, OpcUa_SecureListener_ChannelQueuedBytes,
    OpcUa_SecureListener_ChannelRequestHint};

namespace {

OpcUa_StatusCode GoodOrBad(OpcUa_StatusCode uStatus)
{
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000u);
}

OpcUa_Void StackMessageContext(OpcUa_MessageContext* pContext)
{
    OpcUa_MessageContext_Initialize(pContext);
    pContext->NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    pContext->KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

OpcUa_Boolean HasScheme(const OpcUa_CharA* sUrl, const OpcUa_CharA* sScheme)
{
    return strncasecmp(sUrl, sScheme, std::strlen(sScheme)) == 0 ? OpcUa_True : OpcUa_False;
}

OpcUa_Void DeleteListeners(OpcUa_Endpoint* pEndpoint)
{
    /* the secure listener refers to the transport listener: it goes first */
    OpcUa_Listener_Delete(&pEndpoint->SecureListener);
    OpcUa_Listener_Delete(&pEndpoint->TransportListener);
    OpcUa_Encoder_Delete(&pEndpoint->Encoder);
    OpcUa_Decoder_Delete(&pEndpoint->Decoder);
}

/* The endpoint's block as OpcUa_Endpoint_Create makes it: the public record
 * first, then what only this file touches. */
struct EndpointBlock
{
    OpcUa_Endpoint Public;
    /* One request context kept for the next request, so that a request
     * answered before the next one arrives (as the server answers a Read
     * within its dispatch) does not allocate its context. The slot is the
     * only state shared here and takes no lock: a taker empties it with an
     * atomic exchange and owns what it got alone; a giver fills it only from
     * empty with a compare-exchange, and a context that finds it full is
     * freed. So at most one context is kept per endpoint, each context has
     * one owner at a time, and the release of the giver's store pairs with
     * the taker's acquire. OpcUa_Endpoint_Delete frees the kept one: no
     * request or response may touch the endpoint after it. */
    OpcUa_Endpoint_RequestContext* SpareContext;
    /* Three response records kept for the next responses, each slot by the
     * same rules as the context's: a taker empties a slot with an atomic
     * exchange, a giver (OpcUa_Endpoint_DeleteResponse, after the record was
     * cleared) fills an empty one with a compare-exchange, and a record that
     * finds them all full is freed. A kept record is dead memory that starts
     * with the size of the type it was last made or used for
     * (KeptResponse). Three, because a client's calls often mix responses
     * of a few sizes (a Write's, a Read's and a Publish's): each takes the
     * smallest kept record that fits it and gives the others back, so none
     * frees another's record to allocate its own. OpcUa_Endpoint_Delete
     * frees the kept ones. */
    OpcUa_Void* SpareResponses[3];
    /* One decoded request's record kept for the next request, by the same
     * rules: the request's own thread gives it back once the service's
     * begin returned and the record was cleared (DeleteRequest), and the
     * next request's thread, which may be another connection's, takes it
     * for the decoder (DecodeAndFind). A record the service took over is
     * freed by whoever holds it, as any other: the block is a plain one of
     * the stack's allocator. A kept record also holds (KeptRequest) up to
     * OPCUA_BINARYDECODER_SPARES blocks of at most
     * OPCUA_BINARYDECODER_SPARE_MAX bytes each that the last request's record
     * owned (its token's bytes, its arrays), offered to the next request's:
     * a small request then takes no block of the heap for them. They go
     * with the record wherever it goes. OpcUa_Endpoint_Delete frees the kept
     * one and its spares. */
    OpcUa_Void* SpareRequest;
};
static_assert(offsetof(EndpointBlock, Public) == 0, "the public record starts the endpoint's block");

OpcUa_Endpoint_RequestContext** SpareContextOf(OpcUa_Endpoint* pEndpoint)
{
    return &reinterpret_cast<EndpointBlock*>(pEndpoint)->SpareContext;
}

/* What a kept response record holds while it waits in its slot:
 * the bytes it was allocated with (its type's AllocationSize). */
struct KeptResponse
{
    OpcUa_UInt32 Size;
};

OpcUa_Void** SpareResponsesOf(OpcUa_Endpoint* pEndpoint)
{
    return reinterpret_cast<EndpointBlock*>(pEndpoint)->SpareResponses;
}

const OpcUa_UInt32 uSpareResponses = sizeof(EndpointBlock::SpareResponses) / sizeof(OpcUa_Void*);

/* Keeps a dead record in an empty slot, else frees it. */
OpcUa_Void KeepOrFreeResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Void* pRecord)
{
    OpcUa_Void** pSlots = SpareResponsesOf(pEndpoint);
    for (OpcUa_UInt32 i = 0; i < uSpareResponses; ++i)
    {
        if (OpcUa_SpareSlot_Put(&pSlots[i], pRecord))
        {
            return;
        }
    }
    OpcUa_Memory_Free(pRecord);
}

OpcUa_Void** SpareRequestOf(OpcUa_Endpoint* pEndpoint)
{
    return &reinterpret_cast<EndpointBlock*>(pEndpoint)->SpareRequest;
}

/* Clears a response record of the type and keeps its block in an empty
 * slot of the endpoint's, else frees it; a type too small to note its size in the dead
 * block only frees it. */
OpcUa_Void KeepRecord(OpcUa_Endpoint* pEndpoint, OpcUa_EncodeableType* pType, OpcUa_Void** ppRecord)
{
    if (pType == OpcUa_Null || pType->AllocationSize < sizeof(KeptResponse))
    {
        OpcUa_EncodeableObject_Delete(pType, ppRecord);
        return;
    }
    OpcUa_Void* pRecord = *ppRecord;
    *ppRecord = OpcUa_Null;
    if (pType->Clear != OpcUa_Null)
    {
        pType->Clear(pRecord);
    }
    /* a record of the type was made with at least its AllocationSize bytes */
    const KeptResponse header = {pType->AllocationSize};
    std::memcpy(pRecord, &header, sizeof(header));
    KeepOrFreeResponse(pEndpoint, pRecord);
}

/* What a kept request record holds while it waits in its slot: the bytes
 * it was allocated with, and the spare blocks kept from what it owned (its
 * token's bytes, its arrays) for the next request's. */
struct KeptRequest
{
    OpcUa_UInt32 Size;
    OpcUa_BinaryDecoderSpares Spares;
};

/* Ends the decoded request's record (null or not) and the spare blocks the
 * request was offered: the record's own blocks go among the spares that
 * are left, and the record's block is kept with them for the next request's
 * decoding when the endpoint keeps none yet; else they are all freed. A
 * record the service took over is its own (the spares are freed). */
OpcUa_Void DeleteRequest(OpcUa_Endpoint* pEndpoint, OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppRequest,
                         OpcUa_BinaryDecoderSpares* pSpares)
{
    OpcUa_Void* pRecord = *ppRequest;
    if (pRecord == OpcUa_Null || pRequestType == OpcUa_Null || pRequestType->AllocationSize < sizeof(KeptRequest))
    {
        /* a record too small to note what it keeps is not kept */
        OpcUa_BinaryDecoder_FreeSpares(pSpares);
        if (pRecord != OpcUa_Null)
        {
            OpcUa_EncodeableObject_Delete(pRequestType, ppRequest);
        }
        return;
    }
    *ppRequest = OpcUa_Null;
    OpcUa_BinaryDecoder_ClearMessageKeeping(pRequestType, pRecord, pSpares);
    /* a record of the type was made with at least its AllocationSize bytes */
    KeptRequest kept;
    kept.Size = pRequestType->AllocationSize;
    kept.Spares = *pSpares;
    std::memset(pSpares, 0, sizeof(*pSpares));
    std::memcpy(pRecord, &kept, sizeof(kept));
    if (!OpcUa_SpareSlot_Put(SpareRequestOf(pEndpoint), pRecord))
    {
        OpcUa_BinaryDecoder_FreeSpares(&kept.Spares);
        OpcUa_Memory_Free(pRecord);
    }
}

/* Frees a kept request record and its spare blocks; nothing for null. */
OpcUa_Void FreeKeptRequest(OpcUa_Void* pKept)
{
    if (pKept != OpcUa_Null)
    {
        KeptRequest kept;
        std::memcpy(&kept, pKept, sizeof(kept));
        OpcUa_BinaryDecoder_FreeSpares(&kept.Spares);
        OpcUa_Memory_Free(pKept);
    }
}

/* The smallest kept response record with room for uSize bytes (the caller
 * zeroes and initialises it), else null. The kept records are taken out to
 * be compared (a record is read only by its owner); the ones not used go
 * back, or are freed should other records have filled the slots meanwhile. */
OpcUa_Void* TakeKeptResponse(OpcUa_Endpoint* pEndpoint, OpcUa_UInt32 uSize)
{
    OpcUa_Void** pSlots = SpareResponsesOf(pEndpoint);
    OpcUa_Void* pTaken[uSpareResponses];
    OpcUa_Void* pBest = OpcUa_Null;
    OpcUa_UInt32 uBest = 0;
    for (OpcUa_UInt32 i = 0; i < uSpareResponses; ++i)
    {
        /* a look first: an empty slot is left unwritten */
        pTaken[i] = __atomic_load_n(&pSlots[i], __ATOMIC_RELAXED) != OpcUa_Null ? OpcUa_SpareSlot_Take(&pSlots[i])
                                                                              : OpcUa_Null;
        if (pTaken[i] == OpcUa_Null)
        {
            continue;
        }
        KeptResponse header;
        std::memcpy(&header, pTaken[i], sizeof(header));
        if (header.Size >= uSize && (pBest == OpcUa_Null || header.Size < uBest))
        {
            pBest = pTaken[i];
            uBest = header.Size;
        }
    }
    for (OpcUa_UInt32 i = 0; i < uSpareResponses; ++i)
    {
        if (pTaken[i] != OpcUa_Null && pTaken[i] != pBest)
        {
            KeepOrFreeResponse(pEndpoint, pTaken[i]);
        }
    }
    return pBest;
}

/* A zeroed context: the kept one, else a new one (null when out of memory). */
OpcUa_Endpoint_RequestContext* NewContext(OpcUa_Endpoint* pEndpoint)
{
    OpcUa_Endpoint_RequestContext* pContext = OpcUa_SpareSlot_Take(SpareContextOf(pEndpoint));
    if (pContext == OpcUa_Null)
    {
        pContext = (OpcUa_Endpoint_RequestContext*)OpcUa_Memory_Alloc(sizeof(OpcUa_Endpoint_RequestContext));
        if (pContext == OpcUa_Null)
        {
            return OpcUa_Null;
        }
    }
    std::memset(pContext, 0, sizeof(*pContext));
    return pContext;
}

/* Ends the context's life as a request: its stream goes, and the block is
 * kept for the next request when the endpoint keeps none yet. */
OpcUa_Void FreeContext(OpcUa_Endpoint* pEndpoint, OpcUa_Endpoint_RequestContext** ppContext)
{
    OpcUa_Endpoint_RequestContext* pContext = *ppContext;
    *ppContext = OpcUa_Null;
    OpcUa_Stream_Delete(&pContext->pOutputStream);
    OpcUa_SpareSlot_KeepOrFree(SpareContextOf(pEndpoint), pContext);
}

/* The HTTPS listener's client certificate hook: flag 0 a certificate was
 * presented (with its validation status), 1 the listener closes. There is
 * no secure channel: its id is 0. */
OpcUa_StatusCode HttpsCertificateEvent(OpcUa_Void* pReserved1, OpcUa_UInt32 uFlag, OpcUa_StatusCode uValidationStatus,
                                       OpcUa_ByteString* pCertificate, OpcUa_Void* pReserved2,
                                       OpcUa_Void* pReserved3, OpcUa_Void* pCallbackData)
{
    (OpcUa_Void)pReserved1;
    (OpcUa_Void)pReserved2;
    (OpcUa_Void)pReserved3;
    if (uFlag > 1)
    {
        OpcUa_Endpoint* pEndpoint = (OpcUa_Endpoint*)pCallbackData;
        if (pEndpoint != OpcUa_Null && pEndpoint->pfnEndpointCallback != OpcUa_Null)
        {
            pEndpoint->pfnEndpointCallback(pEndpoint, pEndpoint->pvEndpointCallbackData,
                                           eOpcUa_Endpoint_Event_Invalid, uValidationStatus, 0, OpcUa_Null,
                                           OpcUa_Null, 0);
        }
        return OpcUa_Good;
    }
    return OpcUa_Endpoint_OnSecureChannelEvent(
        0, uFlag == 0 ? eOpcUa_SecureChannel_Event_Opened : eOpcUa_SecureChannel_Event_Closed, uValidationStatus,
        pCertificate, OpcUa_Null, 0, pCallbackData);
}

/* Steps of a received request up to the begin function; on failure the
 * caller undoes what was made. */
OpcUa_StatusCode DecodeAndFind(OpcUa_Endpoint* pEndpoint, OpcUa_InputStream* pStream,
                               OpcUa_Endpoint_RequestContext* pContext, OpcUa_Void** ppRequest,
                               OpcUa_EncodeableType** ppRequestType, OpcUa_BinaryDecoderSpares* pSpares)
{
    OpcUa_StatusCode uStatus = OpcUa_BadInvalidArgument;
    if (pStream != OpcUa_Null && pEndpoint->Decoder != OpcUa_Null && pEndpoint->Decoder->Open != OpcUa_Null)
    {
        OpcUa_MessageContext context;
        StackMessageContext(&context);
        /* A request's texts are many and short (NodeIds, names) and go with
         * it: carved from a few shared blocks rather than allocated each. */
        context.PackTexts = OpcUa_True;
        OpcUa_Handle hDecodeContext = OpcUa_Null;
        uStatus = pEndpoint->Decoder->Open(pEndpoint->Decoder, pStream, &context, &hDecodeContext);
        if (OpcUa_IsGood(uStatus))
        {
            OpcUa_Decoder* pInstance = (OpcUa_Decoder*)hDecodeContext;
            if (pInstance->ReadMessage == OpcUa_BinaryDecoder_ReadMessage)
            {
                /* the kept record of an earlier request serves this one when
                 * its type has room in it; unused, it is freed, so that the
                 * larger record of this request is the one kept next. Its
                 * spare blocks are offered to this request's own blocks
                 * either way; what is left of them goes on with the request
                 * (DeleteRequest). */
                OpcUa_Void* pKept = OpcUa_SpareSlot_Take(SpareRequestOf(pEndpoint));
                KeptRequest header;
                std::memset(&header, 0, sizeof(header));
                if (pKept != OpcUa_Null)
                {
                    std::memcpy(&header, pKept, sizeof(header));
                    *pSpares = header.Spares;
                }
                uStatus = OpcUa_BinaryDecoder_ReadMessageWithSpares(hDecodeContext, ppRequestType, ppRequest, &pKept,
                                                                    header.Size, pSpares);
                OpcUa_Memory_Free(pKept);
            }
            else
            {
                /* a replaced slot is called as it is */
                uStatus = pInstance->ReadMessage(hDecodeContext, ppRequestType, ppRequest);
            }
            OpcUa_Decoder_Close(pEndpoint->Decoder, &hDecodeContext);
        }
        OpcUa_MessageContext_Clear(&context);
        if (OpcUa_IsGood(uStatus) && (*ppRequestType == OpcUa_Null || *ppRequest == OpcUa_Null))
        {
            uStatus = OpcUa_BadDecodingError;
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        if (pEndpoint->pfnEndpointCallback != OpcUa_Null)
        {
            pEndpoint->pfnEndpointCallback(pEndpoint, pEndpoint->pvEndpointCallbackData,
                                           eOpcUa_Endpoint_Event_DecoderError, uStatus, 0, OpcUa_Null, OpcUa_Null,
                                           0);
        }
        return uStatus;
    }

    if (pEndpoint->TransportListener != OpcUa_Null)
    {
        uStatus = OpcUa_Endpoint_g_SecureListenerCalls.GetChannelId(pEndpoint->SecureListener, pStream,
                                                                     &pContext->SecureChannelId);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }

    uStatus = OpcUa_ServiceTable_FindService(&pEndpoint->SupportedServices, (*ppRequestType)->TypeId,
                                             &pContext->ServiceType);
    if (uStatus == OpcUa_BadServiceUnsupported && pEndpoint->pfnEndpointCallback != OpcUa_Null)
    {
        pEndpoint->pfnEndpointCallback(pEndpoint, pEndpoint->pvEndpointCallbackData,
                                       eOpcUa_Endpoint_Event_UnsupportedServiceRequested, OpcUa_BadServiceUnsupported,
                                       pContext->SecureChannelId, OpcUa_Null, OpcUa_Null, 0);
    }
    if (OpcUa_IsGood(uStatus) && pContext->ServiceType.BeginInvoke == OpcUa_Null)
    {
        /* a row without a begin function cannot serve the request */
        uStatus = OpcUa_BadServiceUnsupported;
    }
    return uStatus;
}

/* Whether the message's type id names no type this stack knows: read from
 * the start of the stream (the numeric NodeId forms of namespace 0 only;
 * anything else is no request type either). The position goes back to 0. */
bool UnknownTypeId(OpcUa_InputStream* pStream)
{
    OpcUa_Byte head[7] = {0, 0, 0, 0, 0, 0, 0};
    OpcUa_UInt32 uCount = sizeof(head);
    if (OpcUa_IsBad(OpcUa_Stream_SetPosition(pStream, 0)))
    {
        return false;
    }
    OpcUa_Stream_Read(pStream, head, &uCount);
    OpcUa_Stream_SetPosition(pStream, 0);
    OpcUa_UInt32 uNamespace = 0;
    OpcUa_UInt32 uId = 0;
    switch (uCount >= 2 ? head[0] : 0xFF)
    {
    case 0x00:
        uId = head[1];
        break;
    case 0x01:
        if (uCount < 4)
        {
            return false;
        }
        uNamespace = head[1];
        uId = (OpcUa_UInt32)head[2] | (OpcUa_UInt32)head[3] << 8;
        break;
    case 0x02:
        if (uCount < 7)
        {
            return false;
        }
        uNamespace = (OpcUa_UInt32)head[1] | (OpcUa_UInt32)head[2] << 8;
        uId = (OpcUa_UInt32)head[3] | (OpcUa_UInt32)head[4] << 8 | (OpcUa_UInt32)head[5] << 16 |
              (OpcUa_UInt32)head[6] << 24;
        break;
    default:
        /* too short to tell, or a string, GUID or opaque id */
        return uCount >= 2;
    }
    if (uNamespace != 0)
    {
        return true;
    }
    OpcUa_EncodeableType* pType = OpcUa_Null;
    OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, uId, OpcUa_Null, &pType);
    return pType == OpcUa_Null;
}

/* Answers a request with a ServiceFault of the status, echoing the request
 * handle: a request of a type the endpoint does not serve
 * (BadServiceUnsupported), or one whose header decodes but whose body does
 * not. The channel stays. */
OpcUa_StatusCode AnswerFault(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hConnection, OpcUa_InputStream** ppInputStream,
                             OpcUa_StatusCode uFault, OpcUa_UInt32 uRequestHandle)
{
    OpcUa_OutputStream* pOutput = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        OpcUa_Listener_BeginSendResponse(pEndpoint->SecureListener, hConnection, ppInputStream, &pOutput);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    fault.ResponseHeader.RequestHandle = uRequestHandle;
    fault.ResponseHeader.ServiceResult = OpcUa_StatusCode_ToStandard(uFault);
    OpcUa_MessageContext context;
    StackMessageContext(&context);
    OpcUa_Handle hEncodeContext = OpcUa_Null;
    uStatus = pEndpoint->Encoder->Open(pEndpoint->Encoder, pOutput, &context, &hEncodeContext);
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
        uStatus = pInstance->WriteMessage(hEncodeContext, &fault, &OpcUa_ServiceFault_EncodeableType);
    }
    OpcUa_Encoder_Close(pEndpoint->Encoder, &hEncodeContext);
    OpcUa_MessageContext_Clear(&context);
    OpcUa_ServiceFault_Clear(&fault);
    if (OpcUa_IsGood(uStatus))
    {
        return OpcUa_Listener_EndSendResponse(pEndpoint->SecureListener, OpcUa_Good, &pOutput);
    }
    OpcUa_Listener_AbortSendResponse(pEndpoint->SecureListener, uStatus, OpcUa_Null, &pOutput);
    return uStatus;
}

/* Why the start of a request did not decode, for the record and the ERR:
 * the part that failed (its TypeId, or the field of its RequestHeader) and
 * the decoder's status there. */
struct HeaderFailure
{
    const OpcUa_CharA* Part = OpcUa_Null;
    OpcUa_StatusCode Status = OpcUa_Good;
};

/* Reads the fields of a RequestHeader one by one after the type id, to name
 * the first that does not decode; the stream is at the header's start. */
HeaderFailure FirstFailingHeaderField(OpcUa_Handle hDecodeContext)
{
    HeaderFailure failure;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    OpcUa_DateTime timestamp;
    std::memset(&timestamp, 0, sizeof(timestamp));
    OpcUa_UInt32 uNumber = 0;
    OpcUa_String auditEntryId;
    OpcUa_String_Initialize(&auditEntryId);
    OpcUa_ExtensionObject additional;
    OpcUa_ExtensionObject_Initialize(&additional);
    const auto step = [&failure](const OpcUa_CharA* sName, OpcUa_StatusCode uStatus) {
        if (failure.Part == OpcUa_Null && OpcUa_IsBad(uStatus))
        {
            failure.Part = sName;
            failure.Status = uStatus;
        }
        return failure.Part == OpcUa_Null;
    };
    step("RequestHeader.AuthenticationToken",
         OpcUa_BinaryDecoder_ReadNodeId(hDecodeContext, "AuthenticationToken", &token)) &&
        step("RequestHeader.Timestamp", OpcUa_BinaryDecoder_ReadDateTime(hDecodeContext, "Timestamp", &timestamp)) &&
        step("RequestHeader.RequestHandle",
             OpcUa_BinaryDecoder_ReadUInt32(hDecodeContext, "RequestHandle", &uNumber)) &&
        step("RequestHeader.ReturnDiagnostics",
             OpcUa_BinaryDecoder_ReadUInt32(hDecodeContext, "ReturnDiagnostics", &uNumber)) &&
        step("RequestHeader.AuditEntryId",
             OpcUa_BinaryDecoder_ReadString(hDecodeContext, "AuditEntryId", &auditEntryId)) &&
        step("RequestHeader.TimeoutHint", OpcUa_BinaryDecoder_ReadUInt32(hDecodeContext, "TimeoutHint", &uNumber)) &&
        step("RequestHeader.AdditionalHeader",
             OpcUa_BinaryDecoder_ReadExtensionObject(hDecodeContext, "AdditionalHeader", &additional));
    OpcUa_NodeId_Clear(&token);
    OpcUa_String_Clear(&auditEntryId);
    OpcUa_ExtensionObject_Clear(&additional);
    if (failure.Part == OpcUa_Null)
    {
        /* the fields decode alone, the record as a whole did not */
        failure.Part = "RequestHeader";
        failure.Status = OpcUa_BadDecodingError;
    }
    return failure;
}

/* For a request that did not decode: whether its type id names a request the
 * endpoint serves and its request header decodes after it, read again from
 * the start of the stream. Then the client made a mistake in the body (an
 * argument of a type that may not stand there, a count beyond the limits)
 * and gets a ServiceFault for that request alone; its channel, with its
 * session's other requests, stays. The type and the header's request
 * handle are given back. When the header of a served type does not decode,
 * pFailure names the part that failed (none when the type is not served
 * or the stream could not be read again). */
bool HeaderDecodes(OpcUa_Endpoint* pEndpoint, OpcUa_InputStream* pStream, OpcUa_EncodeableType** ppType,
                   OpcUa_UInt32* puRequestHandle, HeaderFailure* pFailure)
{
    *ppType = OpcUa_Null;
    *puRequestHandle = 0;
    *pFailure = HeaderFailure();
    if (pStream == OpcUa_Null || pEndpoint->Decoder == OpcUa_Null || pEndpoint->Decoder->Open == OpcUa_Null ||
        OpcUa_IsBad(OpcUa_Stream_SetPosition(pStream, 0)))
    {
        return false;
    }
    OpcUa_MessageContext context;
    StackMessageContext(&context);
    OpcUa_Handle hDecodeContext = OpcUa_Null;
    bool bDecodes = false;
    if (OpcUa_IsGood(pEndpoint->Decoder->Open(pEndpoint->Decoder, pStream, &context, &hDecodeContext)) &&
        ((OpcUa_Decoder*)hDecodeContext)->ReadMessage == OpcUa_BinaryDecoder_ReadMessage)
    {
        OpcUa_NodeId typeId;
        OpcUa_NodeId_Initialize(&typeId);
        OpcUa_EncodeableType* pType = OpcUa_Null;
        OpcUa_ServiceType service;
        std::memset(&service, 0, sizeof(service));
        const OpcUa_StatusCode uTypeId = OpcUa_BinaryDecoder_ReadNodeId(hDecodeContext, "TypeId", &typeId);
        if (OpcUa_IsBad(uTypeId))
        {
            pFailure->Part = "TypeId";
            pFailure->Status = uTypeId;
        }
        else if (typeId.NamespaceIndex == 0 && typeId.IdentifierType == OpcUa_IdentifierType_Numeric)
        {
            OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, typeId.Identifier.Numeric, OpcUa_Null,
                                           &pType);
        }
        if (pType != OpcUa_Null &&
            OpcUa_IsGood(OpcUa_ServiceTable_FindService(&pEndpoint->SupportedServices, pType->TypeId, &service)) &&
            service.BeginInvoke != OpcUa_Null)
        {
            *ppType = pType;
            OpcUa_UInt32 uAfterTypeId = 0;
            OpcUa_Stream_GetPosition(pStream, &uAfterTypeId);
            OpcUa_RequestHeader header;
            OpcUa_RequestHeader_Initialize(&header);
            if (OpcUa_IsGood(OpcUa_BinaryDecoder_ReadEncodeable(hDecodeContext, "RequestHeader",
                                                               &OpcUa_RequestHeader_EncodeableType, &header)))
            {
                bDecodes = true;
                *puRequestHandle = header.RequestHandle;
            }
            OpcUa_RequestHeader_Clear(&header);
            if (!bDecodes)
            {
                /* read again, field by field, from the header's start */
                OpcUa_Decoder_Close(pEndpoint->Decoder, &hDecodeContext);
                if (OpcUa_IsGood(OpcUa_Stream_SetPosition(pStream, uAfterTypeId)) &&
                    OpcUa_IsGood(pEndpoint->Decoder->Open(pEndpoint->Decoder, pStream, &context, &hDecodeContext)))
                {
                    *pFailure = FirstFailingHeaderField(hDecodeContext);
                }
                else
                {
                    pFailure->Part = "RequestHeader";
                    pFailure->Status = OpcUa_BadDecodingError;
                }
            }
        }
        OpcUa_NodeId_Clear(&typeId);
    }
    if (hDecodeContext != OpcUa_Null)
    {
        OpcUa_Decoder_Close(pEndpoint->Decoder, &hDecodeContext);
    }
    OpcUa_MessageContext_Clear(&context);
    OpcUa_Stream_SetPosition(pStream, 0);
    return bDecodes;
}

/* Whether a decoder's status only says that the bytes ran out: the
 * message ends inside the value being read. */
bool RanOut(OpcUa_StatusCode uStatus)
{
    return uStatus == OpcUa_BadEndOfStream || uStatus == OpcUa_BadExpectedStreamToBlock ||
           uStatus == OpcUa_BadNotSupported;
}

/* The endpoint whose request the calling thread is dispatching, if any: its
 * service may close or delete that endpoint, which then waits only for the
 * others. */
thread_local const OpcUa_Endpoint* t_dispatching = OpcUa_Null;

/* Counts a request in; false when the endpoint is no longer open (the
 * request is counted out again). The count is raised before the state is
 * read, and a closing thread stores the state before it reads the count
 * (both sequentially consistent): either the request sees the endpoint
 * closed, or the closing thread sees the request and waits for it. */
OpcUa_Boolean CountRequestIn(OpcUa_Endpoint* pEndpoint);
OpcUa_Void CountRequestOut(OpcUa_Endpoint* pEndpoint);

OpcUa_Boolean CountRequestIn(OpcUa_Endpoint* pEndpoint)
{
    __atomic_add_fetch(&pEndpoint->RequestsInside, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&pEndpoint->State, __ATOMIC_SEQ_CST) != OPCUA_ENDPOINT_STATE_OPEN)
    {
        CountRequestOut(pEndpoint);
        return OpcUa_False;
    }
    return OpcUa_True;
}

/* Without a waiter one atomic step, after which the request no longer
 * touches the endpoint (a waiter may free it). With one (the flag is
 * compared with the count in the same step, so a waiter that set it sees
 * every later count-out come this way) the count goes down under the mutex
 * and the waiters are posted: a waiter reads the count under the mutex, so
 * it is either asleep on the semaphore or about to take it, and it frees
 * the endpoint only after this thread has let the mutex go. */
OpcUa_Void CountRequestOut(OpcUa_Endpoint* pEndpoint)
{
    OpcUa_UInt32 uCount = __atomic_load_n(&pEndpoint->RequestsInside, __ATOMIC_RELAXED);
    while ((uCount & OPCUA_ENDPOINT_REQUESTS_WAITED) == 0)
    {
        if (__atomic_compare_exchange_n(&pEndpoint->RequestsInside, &uCount, uCount - 1, OpcUa_True,
                                        __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        {
            return;
        }
    }
    OpcUa_Mutex_Lock(pEndpoint->Mutex);
    __atomic_sub_fetch(&pEndpoint->RequestsInside, 1, __ATOMIC_SEQ_CST);
    if (pEndpoint->RequestsWaiters != 0)
    {
        OpcUa_Semaphore_Post(pEndpoint->RequestsOut, pEndpoint->RequestsWaiters);
    }
    OpcUa_Mutex_Unlock(pEndpoint->Mutex);
}

/* Waits, with the endpoint's mutex held and the state no longer open,
 * until no request is being dispatched but the calling thread's own; the
 * mutex is let go meanwhile. A post left over from an earlier wait only
 * costs one more look at the count. */
void WaitForRequestsInside(OpcUa_Endpoint* pEndpoint)
{
    const OpcUa_UInt32 uOwn = (t_dispatching == pEndpoint) ? 1 : 0;
    ++pEndpoint->RequestsWaiters;
    __atomic_or_fetch(&pEndpoint->RequestsInside, OPCUA_ENDPOINT_REQUESTS_WAITED, __ATOMIC_SEQ_CST);
    while ((__atomic_load_n(&pEndpoint->RequestsInside, __ATOMIC_SEQ_CST) & ~OPCUA_ENDPOINT_REQUESTS_WAITED) > uOwn)
    {
        OpcUa_Mutex_Unlock(pEndpoint->Mutex);
        OpcUa_Semaphore_Wait(pEndpoint->RequestsOut);
        OpcUa_Mutex_Lock(pEndpoint->Mutex);
    }
    if (--pEndpoint->RequestsWaiters == 0)
    {
        __atomic_and_fetch(&pEndpoint->RequestsInside, ~OPCUA_ENDPOINT_REQUESTS_WAITED, __ATOMIC_SEQ_CST);
    }
}

/* The address of the peer a request came from (PeerRecordGates::addressOf),
 * for the gate of the records it causes; empty when it is not known. */
std::string PeerAddressOf(OpcUa_Endpoint* pEndpoint, OpcUa_InputStream* pStream)
{
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    OpcUa_StatusCode uStatus = OpcUa_BadInvalidArgument;
    if (pEndpoint->TransportListener != OpcUa_Null)
    {
        OpcUa_UInt32 uChannelId = 0;
        uStatus = OpcUa_Endpoint_g_SecureListenerCalls.GetChannelId(pEndpoint->SecureListener, pStream, &uChannelId);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = OpcUa_Endpoint_g_SecureListenerCalls.GetPeerInfo(pEndpoint->SecureListener, uChannelId, &peer);
        }
    }
    else if (pEndpoint->SecureListener != OpcUa_Null)
    {
        uStatus = OpcUa_HttpsListener_GetPeerInfo(pEndpoint->SecureListener, pStream, &peer);
    }
    const OpcUa_CharA* sPeer = OpcUa_IsGood(uStatus) ? OpcUa_String_GetRawString(&peer) : OpcUa_Null;
    std::string address = NaltoUtil::PeerRecordGates::addressOf(sPeer != OpcUa_Null ? sPeer : "");
    OpcUa_String_Clear(&peer);
    return address;
}

/* Runs without the endpoint's mutex: the service it calls is the
 * application's, which may wait for its own locks as long as it likes. What
 * it reads of the endpoint is set by Open before the listener delivers a
 * request and kept until Delete, which waits for it. */
OpcUa_StatusCode OnRequest(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hConnection, OpcUa_InputStream** ppInputStream)
{
    OpcUa_Endpoint_RequestContext* pContext = NewContext(pEndpoint);
    if (pContext == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }

    OpcUa_Void* pRequest = OpcUa_Null;
    OpcUa_EncodeableType* pRequestType = OpcUa_Null;
    OpcUa_BinaryDecoderSpares spares;
    std::memset(&spares, 0, sizeof(spares));
    OpcUa_StatusCode uStatus = DecodeAndFind(pEndpoint, *ppInputStream, pContext, &pRequest, &pRequestType, &spares);
    if ((uStatus == OpcUa_BadServiceUnsupported ||
         (OpcUa_IsBad(uStatus) && pRequestType == OpcUa_Null && UnknownTypeId(*ppInputStream))) &&
        pEndpoint->Encoder != OpcUa_Null && pEndpoint->Encoder->Open != OpcUa_Null)
    {
        /* A client may ask for what it likes: its records are counted with
         * the others of its address. */
        NALTO_PEER_ADDRESS_LOG(PeerAddressOf(pEndpoint, *ppInputStream), PeerRecordGate::UnsupportedService,
                               NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                               "Request refused: "
                                   << (pRequestType != OpcUa_Null ? "a " : "its type is not known")
                                   << (pRequestType != OpcUa_Null ? pRequestType->TypeName : "")
                                   << (pRequestType != OpcUa_Null ? " is not served here" : "")
                                   << "; answered with a ServiceFault BadServiceUnsupported");
        DeleteRequest(pEndpoint, pRequestType, &pRequest, &spares);
        FreeContext(pEndpoint, &pContext);
        return GoodOrBad(AnswerFault(pEndpoint, hConnection, ppInputStream, OpcUa_BadServiceUnsupported, 0));
    }
    OpcUa_EncodeableType* pHeaderType = OpcUa_Null;
    OpcUa_UInt32 uRequestHandle = 0;
    HeaderFailure failure;
    const bool bHeaderDecodes = OpcUa_IsBad(uStatus) && pRequest == OpcUa_Null &&
                                pEndpoint->Encoder != OpcUa_Null && pEndpoint->Encoder->Open != OpcUa_Null &&
                                HeaderDecodes(pEndpoint, *ppInputStream, &pHeaderType, &uRequestHandle, &failure);
    if (OpcUa_IsBad(uStatus) && !bHeaderDecodes && failure.Part != OpcUa_Null &&
        uStatus != OpcUa_BadEncodingLimitsExceeded && uStatus != OpcUa_BadOutOfMemory)
    {
        /* A start that does not decode has no request handle to answer: the
         * channel ends with an ERR. Its status says what the client did, not
         * how the decoder found out (a message that ends inside its header
         * reads as the stream running dry). */
        NALTO_PEER_ADDRESS_LOG(PeerAddressOf(pEndpoint, *ppInputStream), PeerRecordGate::UndecodableRequest,
                               NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Request refused: " << (RanOut(failure.Status) ? "the message ends inside its "
                                                                 : "the message does not decode in its ")
                                      << failure.Part
                                      << (pHeaderType != OpcUa_Null ? " (a " : "")
                                      << (pHeaderType != OpcUa_Null ? pHeaderType->TypeName : "")
                                      << (pHeaderType != OpcUa_Null ? ")" : "") << " ("
                                      << OpcUa_TcpStream_Hex(failure.Status)
                                      << "); the channel is closed with BadDecodingError");
        uStatus = OpcUa_BadDecodingError;
    }
    if (bHeaderDecodes)
    {
        /* the limits and memory keep their own status; any other failure is the client's encoding */
        const OpcUa_StatusCode uFault =
            (uStatus == OpcUa_BadEncodingLimitsExceeded || uStatus == OpcUa_BadOutOfMemory) ? uStatus
                                                                                           : OpcUa_BadDecodingError;
        NALTO_PEER_ADDRESS_LOG(PeerAddressOf(pEndpoint, *ppInputStream), PeerRecordGate::UndecodableRequest,
                               NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Request refused: the body of a " << pHeaderType->TypeName << " (request handle " << uRequestHandle
                                                    << ") does not decode (" << OpcUa_TcpStream_Hex(uStatus)
                                                    << "); answered with a ServiceFault "
                                                    << OpcUa_TcpStream_Hex(uFault) << ", the channel stays");
        DeleteRequest(pEndpoint, pRequestType, &pRequest, &spares);
        FreeContext(pEndpoint, &pContext);
        return GoodOrBad(AnswerFault(pEndpoint, hConnection, ppInputStream, uFault, uRequestHandle));
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Listener_BeginSendResponse(pEndpoint->SecureListener, hConnection, ppInputStream,
                                                   &pContext->pOutputStream);
    }
    if (OpcUa_IsBad(uStatus))
    {
        if (pContext->pOutputStream != OpcUa_Null)
        {
            /* a failing abort is the worse news; a good one must not hide
             * the failure of the request */
            OpcUa_StatusCode uAbort =
                OpcUa_Listener_AbortSendResponse(pEndpoint->SecureListener, uStatus, OpcUa_Null,
                                                 &pContext->pOutputStream);
            if (OpcUa_IsBad(uAbort))
            {
                uStatus = uAbort;
            }
        }
        DeleteRequest(pEndpoint, pRequestType, &pRequest, &spares);
        FreeContext(pEndpoint, &pContext);
        return uStatus;
    }

    /* from here on the context belongs to the service */
    uStatus = pContext->ServiceType.BeginInvoke(pEndpoint, pContext, &pRequest, pRequestType);
    DeleteRequest(pEndpoint, pRequestType, &pRequest, &spares);
    return GoodOrBad(uStatus);
}

}  // namespace

OpcUa_StatusCode OpcUa_Endpoint_Create(OpcUa_Endpoint** ppEndpoint, OpcUa_UInt32 uSerializerType,
                                       const OpcUa_ServiceType* const* ppServiceTypes)
{
    if (ppEndpoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppEndpoint = OpcUa_Null;
    OpcUa_ProxyStub_RegisterEndpoint();
    EndpointBlock* pBlock = (EndpointBlock*)OpcUa_Memory_Alloc(sizeof(EndpointBlock));
    if (pBlock == OpcUa_Null)
    {
        OpcUa_ProxyStub_DeRegisterEndpoint();
        return OpcUa_BadOutOfMemory;
    }
    std::memset(pBlock, 0, sizeof(*pBlock));
    OpcUa_Endpoint* pEndpoint = &pBlock->Public;
    __atomic_store_n(&pEndpoint->State, OPCUA_ENDPOINT_STATE_CLOSED, __ATOMIC_RELEASE);
    OpcUa_String_Initialize(&pEndpoint->Url);

    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (uSerializerType == OpcUa_Endpoint_SerializerType_Binary)
    {
        pEndpoint->EncodingType = 0;
    }
    else if (uSerializerType == OpcUa_Endpoint_SerializerType_Xml)
    {
        uStatus = OpcUa_BadNotImplemented;
    }
    else
    {
        uStatus = OpcUa_BadInvalidArgument;
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Mutex_Create(&pEndpoint->Mutex);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Semaphore_Create(&pEndpoint->RequestsOut, 0, 0x7FFFFFFF);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_ServiceTable_AddTypes(&pEndpoint->SupportedServices,
                                              ppServiceTypes != OpcUa_Null ? ppServiceTypes
                                                                           : OpcUa_SupportedServiceTypes);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Endpoint_Delete(&pEndpoint);
        return uStatus;
    }
    *ppEndpoint = pEndpoint;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_Open(OpcUa_Endpoint* pEndpoint, const OpcUa_CharA* sUrl,
                                     OpcUa_Boolean bListenOnAllInterfaces,
                                     OpcUa_Endpoint_PfnEndpointCallback* pfnEndpointCallback,
                                     OpcUa_Void* pvEndpointCallbackData, OpcUa_ByteString* pServerCertificate,
                                     OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
                                     OpcUa_UInt32 uNoOfSecurityPolicies,
                                     OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicies)
{
    if (pEndpoint == OpcUa_Null || sUrl == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pEndpoint->Mutex);
    if (pEndpoint->SecureListener != OpcUa_Null)
    {
        /* a second open would orphan the listeners of the first */
        OpcUa_Mutex_Unlock(pEndpoint->Mutex);
        return OpcUa_BadInvalidState;
    }
    __atomic_store_n(&pEndpoint->State, OPCUA_ENDPOINT_STATE_OPEN, __ATOMIC_RELEASE);
    OpcUa_StatusCode uStatus = OpcUa_String_AttachCopy(&pEndpoint->Url, sUrl);
    if (OpcUa_IsGood(uStatus) && pEndpoint->EncodingType != 0)
    {
        uStatus = OpcUa_BadNotSupported;
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_BinaryEncoder_Create(&pEndpoint->Encoder);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_BinaryDecoder_Create(&pEndpoint->Decoder);
    }
    if (OpcUa_IsGood(uStatus))
    {
        if (HasScheme(sUrl, "opc.tcp:"))
        {
            uStatus = OpcUa_TcpListener_Create(&pEndpoint->TransportListener);
            if (OpcUa_IsGood(uStatus))
            {
                uStatus = OpcUa_Endpoint_g_SecureListenerCalls.Create(
                    pEndpoint->TransportListener, pEndpoint->Decoder, pEndpoint->Encoder,
                    &OpcUa_ProxyStub_g_NamespaceUris, &OpcUa_ProxyStub_g_EncodeableTypes, pServerCertificate,
                    pServerPrivateKey, pPKIConfig, uNoOfSecurityPolicies, pSecurityPolicies,
                    OpcUa_Endpoint_OnSecureChannelEvent, pEndpoint, &pEndpoint->SecureListener);
            }
        }
        else if (HasScheme(sUrl, "https:"))
        {
            uStatus = OpcUa_HttpsListener_Create(pServerCertificate, pServerPrivateKey, pPKIConfig,
                                                 HttpsCertificateEvent, pEndpoint, &pEndpoint->SecureListener);
        }
        else
        {
            uStatus = OpcUa_BadNotSupported;
        }
    }
    if (OpcUa_IsGood(uStatus))
    {
        pEndpoint->pfnEndpointCallback = pfnEndpointCallback;
        pEndpoint->pvEndpointCallbackData = pvEndpointCallbackData;
        uStatus = OpcUa_Listener_Open(pEndpoint->SecureListener, &pEndpoint->Url, bListenOnAllInterfaces,
                                      OpcUa_Endpoint_OnNotify, pEndpoint);
    }
    if (OpcUa_IsBad(uStatus))
    {
        DeleteListeners(pEndpoint);
    }
    OpcUa_Mutex_Unlock(pEndpoint->Mutex);
    return GoodOrBad(uStatus);
}

OpcUa_StatusCode OpcUa_Endpoint_Close(OpcUa_Endpoint* pEndpoint)
{
    if (pEndpoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pEndpoint->Mutex);
    __atomic_store_n(&pEndpoint->State, OPCUA_ENDPOINT_STATE_CLOSED, __ATOMIC_SEQ_CST);
    OpcUa_Mutex_Unlock(pEndpoint->Mutex);
    OpcUa_StatusCode uStatus = OpcUa_Listener_Close(pEndpoint->SecureListener);
    /* waits for the requests that are being dispatched */
    OpcUa_Mutex_Lock(pEndpoint->Mutex);
    WaitForRequestsInside(pEndpoint);
    OpcUa_Mutex_Unlock(pEndpoint->Mutex);
    return GoodOrBad(uStatus);
}

OpcUa_Void OpcUa_Endpoint_FreeKeptRecords(OpcUa_Endpoint* pEndpoint)
{
    if (pEndpoint == OpcUa_Null)
    {
        return;
    }
    OpcUa_Memory_Free(OpcUa_SpareSlot_Take(SpareContextOf(pEndpoint)));
    for (OpcUa_UInt32 i = 0; i < uSpareResponses; ++i)
    {
        OpcUa_Memory_Free(OpcUa_SpareSlot_Take(&SpareResponsesOf(pEndpoint)[i]));
    }
    FreeKeptRequest(OpcUa_SpareSlot_Take(SpareRequestOf(pEndpoint)));
}

OpcUa_Void OpcUa_Endpoint_Delete(OpcUa_Endpoint** ppEndpoint)
{
    if (ppEndpoint == OpcUa_Null || *ppEndpoint == OpcUa_Null)
    {
        return;
    }
    OpcUa_Endpoint* pEndpoint = *ppEndpoint;
    *ppEndpoint = OpcUa_Null;
    if (pEndpoint->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Lock(pEndpoint->Mutex);
        /* a request being dispatched still reads the endpoint */
        __atomic_store_n(&pEndpoint->State, OPCUA_ENDPOINT_STATE_CLOSED, __ATOMIC_SEQ_CST);
        WaitForRequestsInside(pEndpoint);
    }
    DeleteListeners(pEndpoint);
    OpcUa_Endpoint_FreeKeptRecords(pEndpoint);
    OpcUa_String_Clear(&pEndpoint->Url);
    OpcUa_ServiceTable_Clear(&pEndpoint->SupportedServices);
    if (pEndpoint->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pEndpoint->Mutex);
        OpcUa_Mutex_Delete(&pEndpoint->Mutex);
    }
    OpcUa_Semaphore_Delete(&pEndpoint->RequestsOut);
    OpcUa_Memory_Free(pEndpoint);
    OpcUa_ProxyStub_DeRegisterEndpoint();
}

OpcUa_StatusCode OpcUa_Endpoint_BeginSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                  OpcUa_Void** ppResponse, OpcUa_EncodeableType** ppResponseType)
{
    if (ppResponse != OpcUa_Null)
    {
        *ppResponse = OpcUa_Null;
    }
    if (ppResponseType != OpcUa_Null)
    {
        *ppResponseType = OpcUa_Null;
    }
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || ppResponse == OpcUa_Null || ppResponseType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)hContext;
    OpcUa_EncodeableType* pType = pContext->ServiceType.ResponseEncodeableType;
    OpcUa_Void* pKept = pType != OpcUa_Null ? TakeKeptResponse(pEndpoint, pType->AllocationSize) : OpcUa_Null;
    if (pKept != OpcUa_Null)
    {
        /* the same state OpcUa_EncodeableObject_Create leaves */
        std::memset(pKept, 0, pType->AllocationSize);
        if (pType->Initialize != OpcUa_Null)
        {
            pType->Initialize(pKept);
        }
        *ppResponse = pKept;
        *ppResponseType = pType;
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_EncodeableObject_Create(pType, ppResponse);
    if (OpcUa_IsBad(uStatus))
    {
        *ppResponse = OpcUa_Null;
        return uStatus;
    }
    *ppResponseType = pType;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_Endpoint_DeleteResponse(OpcUa_Endpoint* pEndpoint, OpcUa_EncodeableType* pResponseType,
                                         OpcUa_Void** ppResponse)
{
    if (ppResponse == OpcUa_Null || *ppResponse == OpcUa_Null)
    {
        return;
    }
    if (pEndpoint == OpcUa_Null)
    {
        OpcUa_EncodeableObject_Delete(pResponseType, ppResponse);
        return;
    }
    KeepRecord(pEndpoint, pResponseType, ppResponse);
}

OpcUa_StatusCode OpcUa_Endpoint_CancelSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_StatusCode uStatus,
                                                   OpcUa_String* pReason, OpcUa_Handle* phContext)
{
    if (pEndpoint == OpcUa_Null || phContext == OpcUa_Null || *phContext == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)*phContext;
    if (pContext->pOutputStream != OpcUa_Null)
    {
        /* sends an abort chunk only when part of the response has left */
        OpcUa_Listener_AbortSendResponse(pEndpoint->SecureListener, uStatus, pReason, &pContext->pOutputStream);
    }
    FreeContext(pEndpoint, &pContext);
    *phContext = OpcUa_Null;
    return OpcUa_Good;
}

/* The response's type id and fields onto the context's output stream. */
static OpcUa_StatusCode WriteResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Endpoint_RequestContext* pContext,
                                      OpcUa_Void* pResponse, OpcUa_EncodeableType* pResponseType)
{
    /* Every standard response begins with its header: its service result
     * goes out as a standard code. */
    if (pResponseType->NamespaceUri == OpcUa_Null && pResponseType->TypeName != OpcUa_Null)
    {
        const size_t uLength = strlen(pResponseType->TypeName);
        if ((uLength > 8 && strcmp(pResponseType->TypeName + uLength - 8, "Response") == 0) ||
            strcmp(pResponseType->TypeName, "ServiceFault") == 0)
        {
            OpcUa_ResponseHeader* pHeader = static_cast<OpcUa_ResponseHeader*>(pResponse);
            pHeader->ServiceResult = OpcUa_StatusCode_ToStandard(pHeader->ServiceResult);
        }
    }
    OpcUa_MessageContext context;
    StackMessageContext(&context);
    OpcUa_Handle hEncodeContext = OpcUa_Null;
    OpcUa_StatusCode uResult =
        pEndpoint->Encoder->Open(pEndpoint->Encoder, pContext->pOutputStream, &context, &hEncodeContext);
    if (OpcUa_IsGood(uResult))
    {
        OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
        uResult = pInstance->WriteMessage(hEncodeContext, pResponse, pResponseType);
    }
    OpcUa_Encoder_Close(pEndpoint->Encoder, &hEncodeContext);
    OpcUa_MessageContext_Clear(&context);
    return uResult;
}

/* The end of a response whose body was written (uWritten: how that went):
 * sent, or its failure handed to the listener; the context is gone either
 * way, on a failure through a cancel. */
static OpcUa_StatusCode EndWrittenResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext,
                                           OpcUa_Endpoint_RequestContext* pContext, OpcUa_StatusCode uStatusCode,
                                           OpcUa_StatusCode uWritten)
{
    OpcUa_StatusCode uResult = uWritten;
    if (OpcUa_IsGood(uWritten))
    {
        uResult = OpcUa_Listener_EndSendResponse(pEndpoint->SecureListener, uStatusCode, &pContext->pOutputStream);
    }
    else if (!OpcUa_IsEqual(uWritten, OpcUa_BadCommunicationError) &&
             !OpcUa_IsEqual(uWritten, OpcUa_BadNoCommunication) && !OpcUa_IsEqual(uWritten, OpcUa_BadDisconnect))
    {
        /* the listener learns the failure as the response's status */
        uResult = OpcUa_Listener_EndSendResponse(pEndpoint->SecureListener, uWritten, &pContext->pOutputStream);
    }
    if (OpcUa_IsBad(uResult))
    {
        OpcUa_Endpoint_CancelSendResponse(pEndpoint, OpcUa_Good, OpcUa_Null, phContext);
        return uResult;
    }
    FreeContext(pEndpoint, &pContext);
    *phContext = OpcUa_Null;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_EndSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext,
                                                OpcUa_StatusCode uStatusCode, OpcUa_Void* pResponse,
                                                OpcUa_EncodeableType* pResponseType)
{
    if (pEndpoint == OpcUa_Null || phContext == OpcUa_Null || *phContext == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* A response may be sent on any thread while another closes the
     * endpoint. The state is read as an atomic, not under the endpoint's
     * mutex: a sender may hold the server's locks, which the mutex's holders
     * (open, a request's dispatch) reach through the listener's callbacks. */
    if (__atomic_load_n(&pEndpoint->State, __ATOMIC_ACQUIRE) != OPCUA_ENDPOINT_STATE_OPEN)
    {
        return OpcUa_BadInvalidState;
    }
    if (OpcUa_IsBad(uStatusCode))
    {
        OpcUa_Endpoint_CancelSendResponse(pEndpoint, uStatusCode, OpcUa_Null, phContext);
        return OpcUa_Good;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)*phContext;
    if (pContext->pOutputStream == OpcUa_Null)
    {
        OpcUa_Endpoint_CancelSendResponse(pEndpoint, OpcUa_Good, OpcUa_Null, phContext);
        return OpcUa_BadInvalidArgument;
    }

    if (OpcUa_IsUncertain(uStatusCode))
    {
        return EndWrittenResponse(pEndpoint, phContext, pContext, uStatusCode, OpcUa_Good);
    }
    if (pResponse == OpcUa_Null || pResponseType == OpcUa_Null || pEndpoint->Encoder == OpcUa_Null ||
        pEndpoint->Encoder->Open == OpcUa_Null)
    {
        OpcUa_Endpoint_CancelSendResponse(pEndpoint, OpcUa_Good, OpcUa_Null, phContext);
        return OpcUa_BadInvalidArgument;
    }
    return EndWrittenResponse(pEndpoint, phContext, pContext, uStatusCode,
                              WriteResponse(pEndpoint, pContext, pResponse, pResponseType));
}

OpcUa_StatusCode OpcUa_Endpoint_EndSendResponseWithin(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext,
                                                      OpcUa_Void* pResponse, OpcUa_EncodeableType* pResponseType,
                                                      OpcUa_UInt32 uMaxBodySize, OpcUa_UInt32* puBodySize)
{
    if (puBodySize != OpcUa_Null)
    {
        *puBodySize = 0;
    }
    if (uMaxBodySize == 0 || pEndpoint == OpcUa_Null || phContext == OpcUa_Null || *phContext == OpcUa_Null ||
        pResponse == OpcUa_Null || pResponseType == OpcUa_Null || pEndpoint->Encoder == OpcUa_Null ||
        pEndpoint->Encoder->Open == OpcUa_Null)
    {
        /* no bound, or a call the plain end refuses as it does */
        return OpcUa_Endpoint_EndSendResponse(pEndpoint, phContext, OpcUa_Good, pResponse, pResponseType);
    }
    if (__atomic_load_n(&pEndpoint->State, __ATOMIC_ACQUIRE) != OPCUA_ENDPOINT_STATE_OPEN)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)*phContext;
    OpcUa_OutputStream* pStream = pContext->pOutputStream;
    if (pStream == OpcUa_Null || OpcUa_IsBad(OpcUa_SecureStream_HoldFirstChunk(pStream, OpcUa_True)))
    {
        /* an output that cannot hold its first chunk back: the caller measures */
        return OpcUa_BadWouldBlock;
    }
    const OpcUa_StatusCode uWritten = WriteResponse(pEndpoint, pContext, pResponse, pResponseType);
    OpcUa_UInt32 uBody = 0;
    OpcUa_Boolean bNeededMore = OpcUa_False;
    const OpcUa_StatusCode uHeld = OpcUa_SecureStream_GetHeldBody(pStream, &uBody, &bNeededMore);
    OpcUa_SecureStream_HoldFirstChunk(pStream, OpcUa_False);
    if (OpcUa_IsGood(uHeld) && OpcUa_IsGood(uWritten) && uBody <= uMaxBodySize)
    {
        return EndWrittenResponse(pEndpoint, phContext, pContext, OpcUa_Good, uWritten);
    }
    if (OpcUa_IsGood(uHeld) && (OpcUa_IsGood(uWritten) || bNeededMore))
    {
        /* nothing has left: the message starts again for the caller's answer */
        OpcUa_SecureStream_RestartOutput(pStream);
        if (bNeededMore)
        {
            return OpcUa_BadWouldBlock;
        }
        if (puBodySize != OpcUa_Null)
        {
            *puBodySize = uBody;
        }
        return OpcUa_BadResponseTooLarge;
    }
    return EndWrittenResponse(pEndpoint, phContext, pContext, OpcUa_Good, uWritten);
}

OpcUa_StatusCode OpcUa_Endpoint_GetResponseLimit(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                 OpcUa_UInt32* puMaxBodySize)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || puMaxBodySize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puMaxBodySize = 0;
    OpcUa_OutputStream* pStream = ((OpcUa_Endpoint_RequestContext*)hContext)->pOutputStream;
    /* not a secure stream (HTTPS): no bound of the peer's */
    if (pStream == OpcUa_Null || OpcUa_IsBad(OpcUa_SecureStream_GetPeerMaxMessageSize(pStream, puMaxBodySize)))
    {
        *puMaxBodySize = 0;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetResponseSize(OpcUa_Endpoint* pEndpoint, OpcUa_Void* pResponse,
                                                OpcUa_EncodeableType* pResponseType, OpcUa_UInt32* pSize)
{
    if (pEndpoint == OpcUa_Null || pResponse == OpcUa_Null || pResponseType == OpcUa_Null || pSize == OpcUa_Null ||
        pEndpoint->Encoder == OpcUa_Null || pEndpoint->Encoder->Open == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pSize = 0;
    if (pResponseType->NamespaceUri != OpcUa_Null)
    {
        return OpcUa_BadNotSupported;
    }
    /* the encoder wants a stream to open on; measuring never writes to it */
    OpcUa_OutputStream* pStream = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_MemoryStream_CreateWriteable(16, 16, &pStream);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_MessageContext context;
    StackMessageContext(&context);
    OpcUa_Handle hEncodeContext = OpcUa_Null;
    uStatus = pEndpoint->Encoder->Open(pEndpoint->Encoder, pStream, &context, &hEncodeContext);
    OpcUa_Int32 nTypeSize = -1;
    OpcUa_Int32 nBodySize = -1;
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_Encoder* pInstance = (OpcUa_Encoder*)hEncodeContext;
        OpcUa_NodeId typeId;
        OpcUa_NodeId_Initialize(&typeId);
        typeId.Identifier.Numeric = pResponseType->BinaryEncodingTypeId;
        uStatus = pInstance->WriteNodeId(hEncodeContext, "TypeId", &typeId, &nTypeSize);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = pInstance->WriteEncodeable(hEncodeContext, OpcUa_Null, pResponse, pResponseType, &nBodySize);
        }
    }
    OpcUa_Encoder_Close(pEndpoint->Encoder, &hEncodeContext);
    OpcUa_MessageContext_Clear(&context);
    OpcUa_Stream_Delete((OpcUa_Stream**)&pStream);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (nTypeSize < 0 || nBodySize < 0)
    {
        return OpcUa_BadEncodingError;
    }
    *pSize = (OpcUa_UInt32)nTypeSize + (OpcUa_UInt32)nBodySize;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetServiceFunction(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                   OpcUa_PfnInvokeService** ppInvoke)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || ppInvoke == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppInvoke = ((OpcUa_Endpoint_RequestContext*)hContext)->ServiceType.Invoke;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_UpdateServiceFunctions(OpcUa_Endpoint* pEndpoint, OpcUa_UInt32 uRequestTypeId,
                                                       OpcUa_PfnBeginInvokeService* pBeginInvoke,
                                                       OpcUa_PfnInvokeService* pInvoke)
{
    if (pEndpoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (OpcUa_UInt32 i = 0; i < pEndpoint->SupportedServices.Count; i++)
    {
        OpcUa_ServiceType* pRow = &pEndpoint->SupportedServices.Entries[i];
        if (pRow->RequestTypeId == uRequestTypeId)
        {
            if (pBeginInvoke != OpcUa_Null)
            {
                pRow->BeginInvoke = pBeginInvoke;
            }
            if (pInvoke != OpcUa_Null)
            {
                pRow->Invoke = pInvoke;
            }
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

OpcUa_StatusCode OpcUa_Endpoint_GetCallbackData(OpcUa_Endpoint* pEndpoint, OpcUa_Void** ppvCallbackData)
{
    if (pEndpoint == OpcUa_Null || ppvCallbackData == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pEndpoint->Mutex);
    *ppvCallbackData = pEndpoint->pvEndpointCallbackData;
    OpcUa_Mutex_Unlock(pEndpoint->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelId(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                          OpcUa_UInt32* puSecureChannelId)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || puSecureChannelId == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puSecureChannelId = ((OpcUa_Endpoint_RequestContext*)hContext)->SecureChannelId;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || pConfiguration == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)hContext;
    OpcUa_StatusCode uStatus;
    if (pEndpoint->TransportListener != OpcUa_Null)
    {
        uStatus = OpcUa_Endpoint_g_SecureListenerCalls.GetSecureChannelSecurityPolicyConfiguration(
            pEndpoint->SecureListener, pContext->SecureChannelId, pConfiguration);
    }
    else
    {
        uStatus = OpcUa_HttpsListener_GetSecurityPolicyConfiguration(pEndpoint->SecureListener,
                                                                     pContext->pOutputStream, pConfiguration);
    }
    return GoodOrBad(uStatus);
}

OpcUa_StatusCode OpcUa_Endpoint_GetPeerInfo(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                            OpcUa_String* pPeerInfo)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || pPeerInfo == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)hContext;
    OpcUa_StatusCode uStatus;
    if (pEndpoint->TransportListener != OpcUa_Null)
    {
        uStatus = OpcUa_Endpoint_g_SecureListenerCalls.GetPeerInfo(pEndpoint->SecureListener,
                                                                    pContext->SecureChannelId, pPeerInfo);
    }
    else
    {
        uStatus = OpcUa_HttpsListener_GetPeerInfo(pEndpoint->SecureListener, pContext->pOutputStream, pPeerInfo);
    }
    return GoodOrBad(uStatus);
}

OpcUa_StatusCode OpcUa_Endpoint_NoteChannelSession(OpcUa_Endpoint* pEndpoint, OpcUa_UInt32 uSecureChannelId,
                                                  OpcUa_Boolean bActive)
{
    if (pEndpoint == OpcUa_Null || pEndpoint->SecureListener == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pEndpoint->TransportListener == OpcUa_Null)
    {
        /* an HTTPS request has no channel that outlives it */
        return OpcUa_Good;
    }
    return GoodOrBad(
        OpcUa_Endpoint_g_SecureListenerCalls.SetSessionActive(pEndpoint->SecureListener, uSecureChannelId, bActive));
}

OpcUa_UInt32* OpcUa_Endpoint_GetChannelRequestHint(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext)
{
    if (pEndpoint == OpcUa_Null || hContext == OpcUa_Null || pEndpoint->TransportListener == OpcUa_Null ||
        OpcUa_Endpoint_g_SecureListenerCalls.ChannelRequestHint == OpcUa_Null)
    {
        /* an HTTPS request has no channel that outlives it */
        return OpcUa_Null;
    }
    OpcUa_Endpoint_RequestContext* pContext = (OpcUa_Endpoint_RequestContext*)hContext;
    if (pContext->pOutputStream == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    return OpcUa_Endpoint_g_SecureListenerCalls.ChannelRequestHint(pEndpoint->SecureListener, pContext->pOutputStream);
}

OpcUa_StatusCode OpcUa_Endpoint_GetChannelQueuedBytes(OpcUa_Endpoint* pEndpoint, OpcUa_UInt32 uSecureChannelId,
                                                      OpcUa_UInt64* puBytes)
{
    if (pEndpoint == OpcUa_Null || pEndpoint->SecureListener == OpcUa_Null || puBytes == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puBytes = 0;
    if (pEndpoint->TransportListener == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    return GoodOrBad(
        OpcUa_Endpoint_g_SecureListenerCalls.ChannelQueuedBytes(pEndpoint->SecureListener, uSecureChannelId, puBytes));
}

OpcUa_StatusCode OpcUa_Endpoint_OnNotify(OpcUa_Listener* pListener, OpcUa_Void* pCallbackData,
                                         OpcUa_ListenerEvent eEvent, OpcUa_Handle hConnection,
                                         OpcUa_InputStream** ppInputStream, OpcUa_StatusCode uOperationStatus)
{
    (OpcUa_Void)uOperationStatus;
    OpcUa_Endpoint* pEndpoint = (OpcUa_Endpoint*)pCallbackData;
    if (pListener == OpcUa_Null || pEndpoint == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (eEvent != OpcUa_ListenerEvent_Request)
    {
        return OpcUa_Good;
    }
    if (hConnection == OpcUa_Null || ppInputStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Counted in and out without the mutex (unless a closing thread waits),
     * dispatched without it: one slow service must not hold up the requests
     * of every other connection. */
    if (!CountRequestIn(pEndpoint))
    {
        return OpcUa_BadShutdown;
    }
    const OpcUa_Endpoint* pOuter = t_dispatching;
    t_dispatching = pEndpoint;
    OpcUa_StatusCode uStatus = OnRequest(pEndpoint, hConnection, ppInputStream);
    t_dispatching = pOuter;
    CountRequestOut(pEndpoint);
    return uStatus;
}

OpcUa_StatusCode OpcUa_Endpoint_OnSecureChannelEvent(OpcUa_UInt32 uSecureChannelId, eOpcUa_SecureChannel_Event eEvent,
                                                     OpcUa_StatusCode uStatus, OpcUa_ByteString* pbsClientCertificate,
                                                     OpcUa_String* pSecurityPolicyUri, OpcUa_UInt16 uSecurityMode,
                                                     OpcUa_Void* pCallbackData)
{
    OpcUa_Endpoint* pEndpoint = (OpcUa_Endpoint*)pCallbackData;
    if (pEndpoint == OpcUa_Null || pEndpoint->pfnEndpointCallback == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    eOpcUa_Endpoint_Event eEndpointEvent = eOpcUa_Endpoint_Event_Invalid;
    OpcUa_ByteString* pCertificate = OpcUa_Null;
    OpcUa_String* pPolicy = OpcUa_Null;
    OpcUa_UInt16 uMode = 0;
    switch (eEvent)
    {
    case eOpcUa_SecureChannel_Event_Opened:
        eEndpointEvent = eOpcUa_Endpoint_Event_SecureChannelOpened;
        pCertificate = pbsClientCertificate;
        pPolicy = pSecurityPolicyUri;
        uMode = uSecurityMode;
        break;
    case eOpcUa_SecureChannel_Event_Closed:
        eEndpointEvent = eOpcUa_Endpoint_Event_SecureChannelClosed;
        break;
    case eOpcUa_SecureChannel_Event_Renewed:
        eEndpointEvent = eOpcUa_Endpoint_Event_SecureChannelRenewed;
        uMode = uSecurityMode;
        break;
    default:
        break;
    }
    pEndpoint->pfnEndpointCallback(pEndpoint, pEndpoint->pvEndpointCallbackData, eEndpointEvent, uStatus,
                                   uSecureChannelId, pCertificate, pPolicy, uMode);
    return OpcUa_Good;
}
