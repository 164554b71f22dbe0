/* The small synchronous services of the server: Cancel, RegisterNodes,
 * UnregisterNodes, and RegisterServer as other servers send it to this one.
 * Each runs whole on the stack's receive thread and fills the response the
 * stack sends; a bad return makes the stack answer with a ServiceFault. */
#include <string>
#include <vector>

#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/nodeidstruct.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_thread.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "servicebegin.h"

namespace {

using ServiceBegin::TextOf;

// The request's NodeIds as core records; BadOutOfMemory when one cannot be copied.
tagEnumStatusCode CopyNodeIds(OpcUa_Int32 count, const OpcUa_NodeId* source, std::vector<NodeIdStruct>& target) {
    target.resize(static_cast<size_t>(count));
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        const tagEnumStatusCode status = target[static_cast<size_t>(i)].set(source[i]);
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

// Frees the array that QxServerSession::registerNodes hands out.
void FreeRegistered(NodeIdStruct* registered, unsigned int count) {
    if (registered == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) registered[i].clear();
    QxFreeMemory(registered);
}

/* The session's answer copied into the response's RegisteredNodeIds (stack
 * memory, owned by the response); BadOutOfMemory leaves none. */
tagEnumStatusCode FillRegistered(const NodeIdStruct* registered, OpcUa_Int32 count, OpcUa_Int32* outCount,
                                 OpcUa_NodeId** outIds) {
    // The size travels to the stack allocator as 32 bits.
    if (static_cast<size_t>(count) > 0x7FFFFFFFu / sizeof(OpcUa_NodeId)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_NodeId* ids =
        static_cast<OpcUa_NodeId*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count) * sizeof(OpcUa_NodeId)));
    if (ids == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_NodeId_Initialize(&ids[i]);
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        const tagEnumStatusCode status = registered[i].get(ids[i]);
        if (QxStatusIsBad(status)) {
            for (OpcUa_Int32 j = 0; j < count; ++j) OpcUa_NodeId_Clear(&ids[j]);
            OpcUa_Memory_Free(ids);
            return status;
        }
    }
    *outIds = ids;
    *outCount = count;
    return QxStatus(OpcUa_Good);
}

/* The frame the two registration services share: admission, an empty list
 * refused whatever admission said, the operations limit and the ids copied
 * to core records, then work on the session and the ids; the response header
 * and the begin timing line last. */
template <class Work>
OpcUa_StatusCode NodeListCall(tagEnumServiceType service, OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                              const OpcUa_RequestHeader* requestHeader, OpcUa_Int32 count, const OpcUa_NodeId* nodes,
                              OpcUa_ResponseHeader* responseHeader, Work work) {
    const unsigned int beginTick = NaltoUtil::Timer::currentTickCount();
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode status = FoundationStack::admitRequest(service, endpoint, requestHeader, beginTick,
                                                             serverEndpoint, context, session, true);
    ServiceBegin::InService serving(session.get());
    if (count < 1) status = QxStatus(OpcUa_BadNothingToDo);
    if (!QxStatusIsBad(status)) status = FoundationStack::checkOperationCount(count);
    std::vector<NodeIdStruct> nodeIds;
    if (!QxStatusIsBad(status)) status = CopyNodeIds(count, nodes, nodeIds);
    if (!QxStatusIsBad(status)) status = work(session.get(), nodeIds);
    status = FoundationStack::serverServiceDone(service, session.get(), status, requestHeader, responseHeader,
                                                beginTick);
    FoundationStack::logBeginTiming(service, beginTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverCancel(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                               const OpcUa_RequestHeader* pRequestHeader, OpcUa_UInt32 aRequestHandle,
                                               OpcUa_ResponseHeader* pResponseHeader, OpcUa_UInt32* pCancelCount) {
    if (pResponseHeader == nullptr || pCancelCount == nullptr || pRequestHeader == nullptr || hContext == nullptr ||
        pEndpoint == nullptr)
        return OpcUa_BadInvalidArgument;
    const unsigned int beginTick = NaltoUtil::Timer::currentTickCount();
    *pCancelCount = 0;
    KwCmnPointer<QxServerEndpoint> serverEndpoint;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode status =
        admitRequest(ServiceType_Cancel, pEndpoint, pRequestHeader, beginTick, serverEndpoint, hContext, session, true);
    if (!QxStatusIsBad(status)) {
        unsigned int count = 0;
        // Each matching call gets its fault here; the application's later completion finds nothing to send.
        status = session->cancelRequests(aRequestHandle, count);
        *pCancelCount = count;
    }
    status = serverServiceDone(ServiceType_Cancel, session.get(), status, pRequestHeader, pResponseHeader, beginTick);
    // The application hears of every Cancel that reached one of its sessions, whatever the outcome.
    if (!session.isNull())
        session->onTransactionCancelled(status, aRequestHandle, TextOf(&pRequestHeader->AuditEntryId));
    logBeginTiming(ServiceType_Cancel, beginTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

OpcUa_StatusCode FoundationStack::serverRegisterNodes(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                      const OpcUa_RequestHeader* pRequestHeader,
                                                      OpcUa_Int32 nNoOfNodesToRegister,
                                                      const OpcUa_NodeId* pNodesToRegister,
                                                      OpcUa_ResponseHeader* pResponseHeader,
                                                      OpcUa_Int32* pNoOfRegisteredNodeIds,
                                                      OpcUa_NodeId** pRegisteredNodeIds) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pNoOfRegisteredNodeIds == nullptr || pRegisteredNodeIds == nullptr ||
        (pNodesToRegister == nullptr && nNoOfNodesToRegister > 0))
        return OpcUa_BadInvalidArgument;
    *pNoOfRegisteredNodeIds = 0;
    *pRegisteredNodeIds = nullptr;
    return NodeListCall(
        ServiceType_RegisterNodes, pEndpoint, hContext, pRequestHeader, nNoOfNodesToRegister, pNodesToRegister,
        pResponseHeader, [&](QxServerSession* session, std::vector<NodeIdStruct>& nodeIds) {
            const unsigned int count = static_cast<unsigned int>(nNoOfNodesToRegister);
            NodeIdStruct* registered = nullptr;
            tagEnumStatusCode status = session->registerNodes(count, nodeIds.data(), registered);
            // Only a clean answer carries the ids; an uncertain one goes out as a response without them.
            if (!ServiceBegin::IsBadOrUncertain(status) && registered != nullptr)
                status = FillRegistered(registered, nNoOfNodesToRegister, pNoOfRegisteredNodeIds, pRegisteredNodeIds);
            FreeRegistered(registered, count);
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverUnregisterNodes(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                        const OpcUa_RequestHeader* pRequestHeader,
                                                        OpcUa_Int32 nNoOfNodesToUnregister,
                                                        const OpcUa_NodeId* pNodesToUnregister,
                                                        OpcUa_ResponseHeader* pResponseHeader) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        (pNodesToUnregister == nullptr && nNoOfNodesToUnregister > 0))
        return OpcUa_BadInvalidArgument;
    return NodeListCall(ServiceType_UnregisterNodes, pEndpoint, hContext, pRequestHeader, nNoOfNodesToUnregister,
                        pNodesToUnregister, pResponseHeader,
                        [&](QxServerSession* session, std::vector<NodeIdStruct>& nodeIds) {
                            return session->unregisterNodes(static_cast<unsigned int>(nNoOfNodesToUnregister),
                                                            nodeIds.data());
                        });
}

OpcUa_StatusCode FoundationStack::serverRegisterServer(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                       const OpcUa_RequestHeader* pRequestHeader,
                                                       const OpcUa_RegisteredServer* pServer,
                                                       OpcUa_ResponseHeader* pResponseHeader) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pServer == nullptr ||
        pResponseHeader == nullptr)
        return OpcUa_BadInvalidArgument;
    if (OpcUa_String_IsNull(&pServer->ServerUri) || OpcUa_String_StrLen(&pServer->ServerUri) == 0)
        return OpcUa_BadServerUriInvalid;
    // This server keeps no registrations: a named server is simply acknowledged.
    pResponseHeader->ServiceResult = OpcUa_Good;
    pResponseHeader->RequestHandle = pRequestHeader->RequestHandle;
    pResponseHeader->Timestamp = OpcUa_DateTime_UtcNow();
    return OpcUa_Good;
}
