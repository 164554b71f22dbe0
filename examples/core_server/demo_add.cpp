/* The Call slot: executes Demo.Add (two Doubles in, their sum out) with its
 * argument checks; any other method that reaches the application is not
 * implemented here. */
#include "core/server/qxservermethodcalltransaction.h"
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
    NodeIdStruct addId;
    addId.setString_API(settings().demoNamespace, "Demo.Add");
    StandIn::eachRequest<QxServerMethodCallRequest>(
        static_cast<QxServerMethodCallTransaction*>(handle), [&addId](QxServerMethodCallRequest* request) {
            if (QxStatusIsBad(request->getStatusCode_API())) return;
            if (*request->getMethodIdHandle_API() == addId)
                add(request);
            else
                request->setStatusCode_API(QxStatus(OpcUa_BadNotImplemented));
        });
    return 0;
}

void installCallSlots(QxServerCallbackFunctions& table) { table.m_QxSMethodCallTransactionHandleRequests = &handleCall; }

}  // namespace

}  // namespace CoreServer

using CoreServer::installCallSlots;
CORE_SERVER_SLOTS(installCallSlots);
