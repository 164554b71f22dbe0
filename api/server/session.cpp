/*
 * Answers questions about one server session by passing the handle's core object to flat C calls
 * and turning the results into C++ values. Texts and arrays that come back from those calls belong
 * to the caller, so the getters take them over or free them before returning. Most getters hide a
 * failed call behind an empty or zero result, while setTimeout and getPreferredLocales hand its
 * status on. The on... methods are default reactions to session events: they free a browse
 * iterator, accept node registrations and report a cancelled request to the audit.
 */
#include "api/server/session.h"

#include <strings.h>

#include "api/server/auditevent.h"
#include "api/server/transactions.h"
#include "api/stringtransfer.h"
#include "api/value.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerSessionApi.h"
#include "core/types/nodeidstruct.h"
#include "qx_memory.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

const unsigned int cBrowseKind = 0;

tagEnumStatusCode statusApiServerSession(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }

// A text the flat getter handed out, taken over; empty when it failed.
template <class Getter>
std::string textApiServerSession(void* session, Getter get) {
    char* value = nullptr;
    // Any code other than 0 counts as failure, an uncertain status included, and value is then
    // left untouched.
    if (get(session, &value) != 0) return std::string();
    return getStringFromAllocatedMemory(value);
}

}  // namespace

// The handle passes itself to the core as the twin of the new session. If construction yields
// null, the handle stays without a core object.
Session::Session() {
    void* core = QxSSession_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
Session::Session(bool) {}
Session::Session(void* handle) {
    if (handle != nullptr) attachCore(handle);
}
Session::~Session() {}

void Session::initMembers() {}

NodeId Session::getId() const {
    NodeId id;
    // The core writes straight into id's own record, so a failure returns a fresh NodeId rather
    // than one that may be half written.
    if (QxSSessionGetId(getCoreHandle(), static_cast<NodeIdStruct*>(id.getInternHandle())) != 0) return NodeId();
    return id;
}

std::string Session::getName() const { return textApiServerSession(getCoreHandle(), &QxSSessionGetName); }
std::string Session::getUserClientId() const { return textApiServerSession(getCoreHandle(), &QxSSessionUserClientId); }
std::string Session::getClientPeerInfo() const { return textApiServerSession(getCoreHandle(), &QxSSessionGetClientPeerInfo); }
std::string Session::getSecurityPolicy() const { return textApiServerSession(getCoreHandle(), &QxSSessionGetSecurityPolicy); }

std::string Session::getClientIpAddress() const {
    const std::string peer = getClientPeerInfo();
    const std::string::size_type mark = peer.find_first_of(":/");
    const std::string::size_type last = peer.rfind(':');
    if (mark == std::string::npos || last == std::string::npos) return std::string();
    const std::string::size_type start = mark + 3;
    if (start >= last) return std::string();
    std::string address = peer.substr(start, last - start);
    /* A dual-stack listener reports an IPv4 client as an IPv4-mapped IPv6
     * address ("::ffff:127.0.0.1"): the client's address is the dotted part. */
    const std::string mapped = "::ffff:";
    if (address.size() > mapped.size() && strncasecmp(address.c_str(), mapped.c_str(), mapped.size()) == 0 &&
        address.find(':', mapped.size()) == std::string::npos && address.find('.', mapped.size()) != std::string::npos)
        address.erase(0, mapped.size());
    return address;
}

tagEnumMessageSecurityMode Session::getMessageSecurityMode() const {
    unsigned int mode = 0;
    // Drops whatever a failed call may have written; callers cannot tell a failure from a real 0.
    if (QxSSessionGetMessageSecurityMode(getCoreHandle(), &mode) != 0) mode = 0;
    return static_cast<tagEnumMessageSecurityMode>(mode);
}

unsigned int Session::getUserGroupIndex() const {
    unsigned int index = 0;
    if (QxSSessionGetUserGroupIndex(getCoreHandle(), &index) != 0) index = 0;
    return index;
}

double Session::getTimeout() const {
    double timeout = 0.0;
    if (QxSSessionGetTimeout(getCoreHandle(), &timeout) != 0) timeout = 0.0;
    return timeout;
}

tagEnumStatusCode Session::setTimeout(double timeout) {
    return statusApiServerSession(QxSSessionSetTimeout(getCoreHandle(), timeout));
}

tagEnumStatusCode Session::getPreferredLocales(std::vector<std::string>* locales) const {
    if (locales == nullptr) return statusApiServerSession(OpcUa_BadInvalidArgument);
    locales->clear();
    unsigned int count = 0;
    char** array = nullptr;
    const unsigned int call = QxSSessionGetPreferredLocales(getCoreHandle(), &count, &array);
    // Runs after a failed call too, so that strings already handed out are freed; the list then
    // stays empty, since it was cleared above.
    for (unsigned int i = 0; array != nullptr && i < count; ++i) {
        if (call == 0) locales->push_back(getStringFromAllocatedMemory(array[i]));
        else if (array[i] != nullptr) QxFreeMemory(array[i]);
    }
    if (array != nullptr) QxFreeMemory(array);
    return statusApiServerSession(call);
}

std::vector<ObjectPointer<Subscription>> Session::getSubscriptions() {
    std::vector<ObjectPointer<Subscription>> result;
    unsigned int count = 0;
    void** array = nullptr;
    const unsigned int call = QxSSessionGetSubscriptions(getCoreHandle(), &count, &array);
    for (unsigned int i = 0; array != nullptr && i < count; ++i) {
        if (array[i] == nullptr) continue;
        // Needed even when the call failed, because this gives back the core reference held by the
        // array entry.
        Base* twin = static_cast<Base*>(QxGetApiHandle(array[i], true));
        Subscription* subscription = dynamic_cast<Subscription*>(twin);
        if (call == 0 && subscription != nullptr) result.push_back(ObjectPointer<Subscription>(subscription));
        // Gives back the reference from the look-up; the ObjectPointer in result holds its own.
        if (twin != nullptr) twin->release();
    }
    if (array != nullptr) QxFreeMemory(array);
    return result;
}

std::vector<ObjectPointer<const Subscription>> Session::getSubscriptions() const {
    std::vector<ObjectPointer<Subscription>> subscriptions = const_cast<Session*>(this)->getSubscriptions();
    return std::vector<ObjectPointer<const Subscription>>(subscriptions.begin(), subscriptions.end());
}

void Session::onDeleteContinuationPoint(tagEnumContinuationPointType type, ObjectPointer<ContinuationPoint> point) {
    // Other kinds of continuation point hold no reference iterator to let go here.
    if (static_cast<unsigned int>(type) != cBrowseKind) return;
    BrowseContinuationPoint* browse = dynamic_cast<BrowseContinuationPoint*>(point.get());
    if (browse != nullptr) browse->releaseReferenceIterator();
}

tagEnumStatusCode Session::onRegisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Session::onUnregisterNodes(const std::vector<NodeId>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

// The parameter hides the helper function of the same name, so that helper cannot be called in
// this body. The event's status flag is true only when the top two bits are clear: 0x80020000 and
// an uncertain 0x40000000 both give false.
void Session::onTransactionCancelled(tagEnumStatusCode statusApiServerSession, unsigned int requestHandle,
                                     std::string clientAuditEntryId) {
    if (!Audit::enabled()) return;
    char* user = nullptr;
    std::string clientUserId;
    if (QxSSessionUserClientId(getCoreHandle(), &user) == 0) clientUserId = getStringFromAllocatedMemory(user);
    ObjectPointer<AuditCancelEvent> event = AuditCancelEvent::create();
    if (event.get() != nullptr) {
        NodeId id;
        if (QxSSessionGetId(getCoreHandle(), static_cast<NodeIdStruct*>(id.getInternHandle())) == 0)
            (void)event->setSessionId(&id);
        (void)event->setClientUserId(clientUserId);
        (void)event->setStatus((static_cast<unsigned int>(statusApiServerSession) & 0xC0000000u) == 0);
        (void)event->setRequestHandle(requestHandle);
        (void)event->setClientAuditEntryId(clientAuditEntryId);
    }
    Audit::report(event.get());
}

}  // namespace Server
}  // namespace Velquin
