#include <new>

#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/basenode.h"
#include "api/server/datatransaction.h"
#include "api/server/diagnostics.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerTransactionApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

DataTransaction::DataTransaction(void* handle) { attachCore(handle); }
DataTransaction::~DataTransaction() {}
tagEnumStatusCode DataTransaction::handleRequests() {
    // Nothing serves these requests yet: each is answered as not implemented.
    complete(static_cast<tagEnumStatusCode>(OpcUa_BadNotImplemented));
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}
tagEnumStatusCode DataTransaction::complete(tagEnumStatusCode status) {
    unsigned int result = 0;
    const unsigned int call = QxSDataTransactionComplete(getCoreHandle(), status, &result);
    return static_cast<tagEnumStatusCode>(call != 0 ? call : result);
}

DataRequest::DataRequest(void* handle) { attachCore(handle); }
DataRequest::~DataRequest() {}
tagEnumStatusCode DataRequest::complete() {
    unsigned int result = 0;
    const unsigned int call = QxSDataRequestComplete(getCoreHandle(), &result);
    return static_cast<tagEnumStatusCode>(call != 0 ? call : result);
}

ContinuationPoint::ContinuationPoint(void* handle) { attachCore(handle); }
ContinuationPoint::~ContinuationPoint() {}

Diagnostics::Diagnostics(void* handle) { attachCore(handle); }
Diagnostics::~Diagnostics() {}

}  // namespace Server
}  // namespace Velquin
