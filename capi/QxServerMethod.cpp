/*
 * One Call request is handed to a server method node here, with a trace record before the call and
 * an error record after a status that is not good.
 */
#include "capi/QxServerMethod.h"

#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"

unsigned int QxSMethodExecuteRequest(void* method, void* transaction, void* request, unsigned int* status) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Api, "QxServerMethod",
                  "QxServerMethod::executeRequest(...) ");
    if (status == nullptr) return OpcUa_BadInvalidArgument;
    if (method == nullptr || request == nullptr) {
        *status = 0x80020000u;
    } else {
        *status = static_cast<unsigned int>(static_cast<QxServerMethod*>(method)->executeRequest_API(
            static_cast<QxServerMethodCallTransaction*>(transaction), static_cast<QxServerMethodCallRequest*>(request)));
    }
    // The top two bits hold the severity, and both are zero for a good code. 0x80020000 &
    // 0xC0000000 gives 0x80000000, so it is logged; an uncertain code such as 0x40000000 is logged
    // too.
    if ((*status & 0xC0000000u) != 0)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "QxServerMethod",
                      "Error result from API call QxServerMethod::executeRequest(...) "
                          << QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(*status)));
    return 0;
}
