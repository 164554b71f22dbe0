/* The Call slot: executes Demo.Add (two Doubles in, their sum out) with its
 * argument checks and hands a condition's Acknowledge and Confirm and the alarm's
 * shelving methods to the alarm's application (condition_slots.cpp); any other method goes to its node, so that the methods the
 * library answers itself (the Server object's GetMonitoredItems) work, and a
 * method node without an answer of its own says BadNotImplemented. */
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "qx_memory.h"
#include "examples/core_server/core_server.h"

namespace CoreServer {

namespace {

void add(QxServerMethodCallRequest* request) {
    ValueStruct** inputs = request->getInputArgumentsHandle_API();
    unsigned int count = 0;
    while (inputs != nullptr && inputs[count] != nullptr) ++count;
    if (count < 2) {
        request->setStatusCode_API(QxStatus(OpcUa_BadArgumentsMissing));
        return;
    }
    if (count > 2) {
        request->setStatusCode_API(QxStatus(OpcUa_BadTooManyArguments));
        return;
    }
    tagEnumStatusCode results[2];
    bool mismatch = false;
    for (unsigned int i = 0; i < 2; ++i) {
        const bool isDouble = inputs[i]->getDataType() == 11 && inputs[i]->getArrayType() == 0;
        results[i] = QxStatus(isDouble ? OpcUa_Good : OpcUa_BadTypeMismatch);
        mismatch = mismatch || !isDouble;
    }
    if (mismatch) {
        request->setInputReturns_API(2, results);
        request->setStatusCode_API(QxStatus(OpcUa_BadInvalidArgument));
        return;
    }
    ValueStruct sum;
    sum.setDouble(inputs[0]->getDouble() + inputs[1]->getDouble());
    request->setOutputArguments_API(1, &sum);
}

unsigned int handleCall(void* handle) {
    QxServerMethodCallTransaction* transaction = static_cast<QxServerMethodCallTransaction*>(handle);
    NodeIdStruct addId;
    addId.setString_API(settings().demoNamespace, "Demo.Add");
    unsigned int count = 0;
    QxServerMethodCallRequest** requests = nullptr;
    transaction->getRequests_API(&count, &requests);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    for (unsigned int i = 0; i < count; ++i) {
        QxServerMethodCallRequest* request = requests[i];
        KwCmnPointer<QxServerBaseNode> node;
        if (!QxStatusIsBad(request->getStatusCode_API()) && !(*request->getMethodIdHandle_API() == addId) &&
            !root.isNull())
            node = root->getNodeInternal(request->getMethodIdHandle_API());
        if (!node.isNull() && (node->isOfType(ApiClassType_ServerAcknowledgeableConditionAcknowledge) ||
                               node->isOfType(ApiClassType_ServerAcknowledgeableConditionConfirm))) {
            // The condition's Acknowledge or Confirm: the application's to carry out (the library's checks passed).
            answerDemoAlarm(request, node->isOfType(ApiClassType_ServerAcknowledgeableConditionConfirm)
                                         ? AlarmAnswer::Confirm
                                         : AlarmAnswer::Acknowledge);
            request->complete_API();
        } else if (!node.isNull() && (node->isOfType(ApiClassType_ServerShelvedStateMachineTimedShelve) ||
                                      node->isOfType(ApiClassType_ServerShelvedStateMachineOneShotShelve) ||
                                      node->isOfType(ApiClassType_ServerShelvedStateMachineUnshelve))) {
            // The alarm's shelving: its machine in the library carries it out.
            shelveDemoAlarm(request, node.get());
            request->complete_API();
        } else if (!node.isNull() && node->isOfType(ApiClassType_ServerMethod)) {
            // The node's own answer completes the request.
            static_cast<QxServerMethod*>(node.get())->executeRequest_API(transaction, request);
        } else {
            if (QxStatusIsBad(request->getStatusCode_API())) {
                // Refused by the library's checks: the status stands.
            } else if (*request->getMethodIdHandle_API() == addId) {
                add(request);
            } else {
                request->setStatusCode_API(QxStatus(OpcUa_BadMethodInvalid));
            }
            request->complete_API();
        }
        request->release();
    }
    QxFreeMemory(requests);
    return 0;
}

void installCallSlots(QxServerCallbackFunctions& table) { table.m_QxSMethodCallTransactionHandleRequests = &handleCall; }

}  // namespace

}  // namespace CoreServer

using CoreServer::installCallSlots;
CORE_SERVER_SLOTS(installCallSlots);
