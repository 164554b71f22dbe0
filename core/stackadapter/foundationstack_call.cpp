/* The Call service of the server. Each method call of a request becomes a
 * request of one transaction, checked against the address space and the
 * session user's rights before the application sees it: the object must
 * exist and be an Object or ObjectType, the method must exist, be a Method,
 * belong to the object and be executable by the user. A call that fails a
 * check travels to the application with its status already set, so that
 * the results keep the order of the calls. The standard condition methods
 * called on a condition are redirected to the condition's own method. The
 * input arguments are left to whoever executes the method. */
#include <new>
#include <string>

#include "core/application/qxapplication.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/nodeidstruct.h"
#include "foundationstack.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "servicebegin.h"

namespace {

const char* const cSource = "FoundationServer";

enum : unsigned int {
    cObjectClass = 1,
    cMethodClass = 4,
    cObjectTypeClass = 8,
    cHasComponent = 47,
};

/* A refusal of the client's call (an unknown object or method, a method
 * that is not the object's or not the user's to run): the client's doing,
 * answered in the call's result, so an Info record and no fault of the
 * server's. Its session's peer record limits keep a client that calls what
 * it may not from rolling the log over. */
#define CALL_REFUSED(text)                                                                              \
    PEER_RECORD_LOG(session, PeerRecordGate::CallRefused, NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, \
                    cSource, text)

/* The standard condition methods that a condition answers with a method of
 * its own: the method id (namespace 0), the class the object must be of, and
 * the browse name of the object's own method. */
struct Redirection {
    unsigned int methodId;
    tagEnumApiClassType objectClass;
    const char* ownMethod;
};
const Redirection cRedirections[] = {
    {9027, ApiClassType_ServerCondition, "Enable"},
    {9028, ApiClassType_ServerCondition, "Disable"},
    {9029, ApiClassType_ServerCondition, "AddComment"},
    {9111, ApiClassType_ServerAcknowledgeableCondition, "Acknowledge"},
    {9113, ApiClassType_ServerAcknowledgeableCondition, "Confirm"},
};

const Redirection* RedirectionOf(const NodeIdStruct& methodId) {
    if (methodId.m_namespaceIndex != 0 || methodId.m_identifierType != NodeIdStruct::IdentifierNumeric) return nullptr;
    for (const Redirection& r : cRedirections)
        if (methodId.getNumeric() == r.methodId) return &r;
    return nullptr;
}

/* A condition's method reached from a method of its type: the method's
 * parent by an inverse HasComponent reference whose browse name is the
 * condition's is a condition whose trunk is the object. */
bool BelongsToConditionTrunk(QxServerBaseNode* object, QxServerMethod* method) {
    if (!object->isOfType(ApiClassType_ServerCondition)) return false;
    NodeIdStruct hasComponent;
    hasComponent.setNumeric_API(0, cHasComponent);
    KwCmnPointer<QxServerBaseNode> parent;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        parent = method->findNode(QxBrowseDirection::Inverse, &hasComponent, false, object->getBrowseName());
    }
    if (parent.isNull() || !parent->isOfType(ApiClassType_ServerCondition)) return false;
    QxServerCondition* trunk = nullptr;
    if (QxStatusIsBad(static_cast<QxServerCondition*>(parent.get())->getTrunk_API(&trunk)) || trunk == nullptr)
        return false;
    const bool same = trunk->getNodeId() == object->getNodeId();
    trunk->release();
    return same;
}

/* The checks of one method call, in their order; a failure is logged and
 * set as the request's status. A redirected call gets the NodeId of the
 * method it now calls. */
void CheckCall(QxServerMethodCallRequest* request, QxServerAddressSpaceRoot* root, QxServerSession* session) {
    const NodeIdStruct& objectId = *request->getObjectIdHandle_API();
    const NodeIdStruct& methodId = *request->getMethodIdHandle_API();
    KwCmnPointer<QxServerBaseNode> object = root->getNodeInternal(&objectId);
    if (object.isNull()) {
        CALL_REFUSED("Unable to find object with id: " << NaltoUtil::boundedEscapedText(objectId.toString(),
                                                                                      NaltoUtil::cLoggedPeerText));
        request->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        return;
    }
    KwCmnPointer<QxServerBaseNode> methodNode = root->getNodeInternal(&methodId);
    const unsigned int objectClass = object->getNodeClass_API();
    if (objectClass != cObjectClass && objectClass != cObjectTypeClass) {
        CALL_REFUSED("The objectId '" << NaltoUtil::boundedEscapedText(objectId.toString(), NaltoUtil::cLoggedPeerText)
                                    << "' of the method '"
                                    << NaltoUtil::boundedEscapedText(methodId.toString(), NaltoUtil::cLoggedPeerText)
                                    << "' is not an Object.");
        request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
        return;
    }
    if (methodNode.isNull()) {
        CALL_REFUSED("Unable to find an AddressSpace node with id: " << NaltoUtil::boundedEscapedText(
                       methodId.toString(), NaltoUtil::cLoggedPeerText));
        request->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        return;
    }
    if (methodNode->getNodeClass_API() != cMethodClass) {
        CALL_REFUSED(
            "The node with id: " << NaltoUtil::boundedEscapedText(methodId.toString(), NaltoUtil::cLoggedPeerText)
                                 << " is not a Method.");
        request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
        return;
    }
    KwCmnPointer<QxServerMethod> method(static_cast<QxServerMethod*>(methodNode.get()));
    const Redirection* redirection = RedirectionOf(methodId);
    if (redirection != nullptr && object->isOfType(redirection->objectClass)) {
        KwCmnPointer<QxServerBaseNode> own = object->getMethod(redirection->ownMethod);
        method = own.isNull() ? nullptr : static_cast<QxServerMethod*>(own.get());
    }

    NodeIdStruct hasComponent;
    hasComponent.setNumeric_API(0, cHasComponent);
    // The method of a condition branch called on its trunk passes too; its rights are checked all the same.
    const bool member =
        !method.isNull() && (object->hasReference(&method->getNodeId(), &hasComponent, true) ||
                             BelongsToConditionTrunk(object.get(), method.get()));
    if (!member) {
        CALL_REFUSED("Method with id " << NaltoUtil::boundedEscapedText(methodId.toString(), NaltoUtil::cLoggedPeerText)
                                     << " does not belong to object with id "
                                     << NaltoUtil::boundedEscapedText(objectId.toString(), NaltoUtil::cLoggedPeerText));
        request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
        return;
    }
    if (!method->getExecutable_API() || !method->getUserExecutable_API(request->getUserGroupIndex_API())) {
        CALL_REFUSED("User does not have execution permissions on the Method: " << NaltoUtil::boundedEscapedText(
                       methodId.toString(), NaltoUtil::cLoggedPeerText));
        request->setStatusCode_API(QxStatus(OpcUa_BadUserAccessDenied));
        return;
    }
    if (method.get() != methodNode.get()) request->getMethodIdHandle_API()->set(method->getNodeId());
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverBeginMethodCall(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                        OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_CallRequest* call = request != nullptr ? static_cast<const OpcUa_CallRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_Call, OpcUa_CallRequest_EncodeableType, endpoint, context, request, requestType,
        [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = call->RequestHeader;
            if (call->NoOfMethodsToCall < 1 || call->MethodsToCall == nullptr) return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(call->NoOfMethodsToCall);
            if (QxStatusIsBad(status)) return status;
            KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
            if (root.isNull()) return QxStatus(OpcUa_BadOutOfMemory);

            const std::string auditEntryId = ServiceBegin::TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerMethodCallTransaction> transaction(new (std::nothrow) QxServerMethodCallTransaction(
                session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            // What the call may hold of its methods' results (QxApplication::setMaxCallResultBytes_API).
            transaction->boundHeldBytes(ServiceBegin::HeldBytesBound(&QxApplication::getMaxCallResultBytes_API,
                                                                     QxApplication::cDefaultMaxCallResultBytes));
            session->onStartAsyncRequestProcessing(transaction.get());
            transaction->reserve(static_cast<size_t>(call->NoOfMethodsToCall));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            for (OpcUa_Int32 i = 0; i < call->NoOfMethodsToCall; ++i) {
                KwCmnPointer<QxServerMethodCallRequest> one(
                    new (std::nothrow) QxServerMethodCallRequest(transaction.get(), call->MethodsToCall[i]));
                if (one.isNull()) return ServiceBegin::TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                // Arguments that could not be copied for lack of memory fail the whole call.
                if (static_cast<unsigned int>(one->getStatusCode_API()) == OpcUa_BadOutOfMemory)
                    return ServiceBegin::TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                one->setUserGroupIndex(userGroup);
                // A call whose ids could not be copied keeps that failure.
                if (!QxStatusIsBad(one->getStatusCode_API())) CheckCall(one.get(), root.get(), session.get());
                transaction->addRequest(one.get());
            }
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return ServiceBegin::TakeBack(transaction, held, status);
            return status;
        });
}
