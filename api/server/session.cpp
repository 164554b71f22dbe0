#include "api/server/session.h"

#include "api/server/auditevent.h"
#include "api/stringtransfer.h"
#include "api/value.h"
#include "capi/QxServerSessionApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

const unsigned int cAuditCancelEventType = 2078;

}  // namespace

Session::Session(void* handle) { attachCore(handle); }
Session::~Session() {}

void Session::onDeleteContinuationPoint(tagEnumContinuationPointType, ObjectPointer<ContinuationPoint>) {}

tagEnumStatusCode Session::onRegisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Session::onUnregisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

void Session::onTransactionCancelled(tagEnumStatusCode status, unsigned int requestHandle,
                                     std::string clientAuditEntryId) {
    if (!AuditEvent::enabled()) return;
    char* user = nullptr;
    std::string clientUserId;
    if (QxSSessionUserClientId(getCoreHandle(), &user) == 0) clientUserId = getStringFromAllocatedMemory(user);
    AuditEvent event(cAuditCancelEventType, status, "Session/Cancel", clientAuditEntryId, clientUserId);
    event.setSession(this, false);
    Value handle;
    handle.setUInt32(requestHandle);
    event.set("RequestHandle", handle);
    event.report();
}

}  // namespace Server
}  // namespace Velquin
