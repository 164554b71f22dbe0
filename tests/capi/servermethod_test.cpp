/* The flat entry of a method node's own request handling. */
#include <gtest/gtest.h>

#include <string>

#include "capi/QxServerNodeClassApi.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "../utils/log_capture.h"

namespace servermethod_test {

namespace {

// Calls a method node's flat execute function with good and with missing handles and checks the
// return value, the written status, the requests' states and the trace records. The helper counts
// captured records of one level with an exact text whose source begins with CApi, so records from
// elsewhere do not disturb the numbers. One transaction carries two requests: the first is
// executed and completed, the second stays started through the calls with a missing argument.
int count(LogCapture& log, unsigned int level, const std::string& text) {
    int n = 0;
    for (const CapturedRecord& record : log.records())
        n += record.level == level && record.message == text && record.source.rfind("CApi", 0) == 0;
    return n;
}

TEST(ServerMethodExecuteRequest, HandsTheRequestToTheNodeAndWritesItsStatus) {
    const LibraryMarkedRunning running;  // objects built by hand, not through QxInit
    LogCapture log;
    // Switched on before the call, so that the entry record, counted below at Info level, reaches
    // the capture.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    KwCmnPointer<QxServerMethodCallTransaction> transaction(
        new QxServerMethodCallTransaction(nullptr, nullptr, nullptr, 1, nullptr, 0, 0));
    CallMethodRequestStruct call;
    KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(transaction.get(), call));
    KwCmnPointer<QxServerMethodCallRequest> other(new QxServerMethodCallRequest(transaction.get(), call));
    transaction->addRequest(request.get());
    transaction->addRequest(other.get());
    KwCmnPointer<QxServerMethod> method(new QxServerMethod());

    unsigned int status = 0;
    // The return value is 0 because the call itself was made; the node's refusal comes through
    // status.
    EXPECT_EQ(QxSMethodExecuteRequest(static_cast<ApiObject*>(method.get()), static_cast<ApiObject*>(transaction.get()),
                                      static_cast<ApiObject*>(request.get()), &status),
              0u);
    // A method the library does not serve refuses the call and completes the request.
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNotImplemented));
    EXPECT_EQ(static_cast<unsigned int>(request->getStatusCode_API()), static_cast<unsigned int>(OpcUa_BadNotImplemented));
    EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
    EXPECT_EQ(count(log, NaltoUtil::TraceLevel::Info, "Method::executeRequest(...) "), 1);
    EXPECT_EQ(count(log, NaltoUtil::TraceLevel::Error,
                    "Error result from API call Method::executeRequest(...) BadNotImplemented"),
              1);

    // Missing handles are answered, never dereferenced, and complete nothing.
    EXPECT_EQ(QxSMethodExecuteRequest(nullptr, transaction.get(), other.get(), &status), 0u);
    EXPECT_EQ(status, 0x80020000u);
    EXPECT_EQ(QxSMethodExecuteRequest(method.get(), transaction.get(), nullptr, &status), 0u);
    EXPECT_EQ(status, 0x80020000u);
    EXPECT_EQ(other->getRequestState_API(), RequestState_Started);
    // Without a status pointer there is nowhere to write the code, so it becomes the return value
    // instead of the 0 seen above.
    EXPECT_EQ(QxSMethodExecuteRequest(method.get(), transaction.get(), other.get(), nullptr), 0x80020000u);
    EXPECT_EQ(other->getRequestState_API(), RequestState_Started);
    // The second request is still started here, so the transaction is completed by hand before the
    // pointers let go.
    transaction->complete_API(QxStatus(OpcUa_BadShutdown));
}

}  // namespace

}  // namespace servermethod_test
