/*
 * Forwards client session operations, for one server or for a redundant set, to a core session
 * through flat C functions. The constructors obtain or accept the core handle and later calls
 * reach the core through it; without one, status operations answer BadInternalError and getters an
 * empty or no-server value. Inputs are lent to a flat call for its duration, while texts and
 * arrays handed out by the core are copied or taken over and their memory freed here. In the other
 * direction the core's news arrives in the on... callbacks, whose defaults are empty except that a
 * service level change runs preferredServer and may request a switchover.
 */
#include "api/client/session.h"

#include <new>

#include "api/client/recordtransfer.h"
#include "api/client/servicelevelpolicy.h"
#include "api/client/subscription.h"
#include "api/datatypedescription.h"
#include "api/stringtransfer.h"
#include "api/values/datavalue.h"
#include "api/values/stringtable.h"
#include "api/values/userauthenticationtoken.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxClientRedundantSessionApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/QxValueTypesApi.h"
#include "core/application/qxservicetypes.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_memory.h"

namespace Velquin {

// ---------------------------------------------------------------- record transfer

namespace Transfer {

// Copies each value into a record of its own, so that the records stay valid after the caller's
// vector is gone. The caller must test ok() before using get(): after a failed allocation count()
// still tells the requested number although the array is null.
ByteStringCopies::ByteStringCopies(const std::vector<ByteString>& values)
    : m_count(static_cast<unsigned int>(values.size())) {
    // An empty vector is no failure: ok() stays true with a null array and a count of 0.
    if (m_count == 0) return;
    m_array = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(m_count * sizeof(ByteStringStruct)));
    if (m_array == nullptr) {
        m_ok = false;
        return;
    }
    // The loop goes on after a failed copy. The destructor releases all m_count slots, so each of
    // them must hold a constructed record, whether or not its copy succeeded.
    for (unsigned int i = 0; i < m_count; ++i) {
        new (&m_array[i]) ByteStringStruct();
        // One failed copy marks the whole set as not ok, and a later success does not reset the
        // mark.
        if (OpcUa_IsBad(QxByteStringInit(&m_array[i], values[i].getSize(), values[i].getDataPointer()))) m_ok = false;
    }
}

// Releases the contents first and the array second, as the records that point to the contents live
// in the array.
ByteStringCopies::~ByteStringCopies() {
    // Covers both the empty set and the failed allocation. In the second case m_count is not 0, so
    // the count alone could not protect the release below.
    if (m_array == nullptr) return;
    (void)QxBHelperReleaseByteStrings(m_array, m_count);
    QxFreeMemory(m_array);
}

}  // namespace Transfer

namespace Client {

namespace {

// The index that means no server at all. It differs from cPrimary by one bit only, so the two must
// not be mixed up: this one is an answer, the other a request.
const unsigned int cNoServerApiClientSession = 0xFFFFFFFEu;
// Passed as a server index to ask the core for whichever server is primary at that moment, without
// reading the primary index first and risking a change in between.
const unsigned int cPrimary = 0xFFFFFFFFu;

// Reads a usable service level out of a data value. level is written only when the answer is true,
// so callers must not read it after false.
bool UsableLevel(const DataValue& value, unsigned int& level) {
    const DataValueStruct* record = static_cast<const DataValueStruct*>(value.getInternHandle());
    // The mask covers both severity bits: 0x80000000 marks Bad and 0x40000000 Uncertain, so an
    // Uncertain level is refused as well. The lower bits are ignored, so a Good status with extra
    // information bits passes.
    if (record == nullptr || (static_cast<unsigned int>(record->m_statusCode) & 0xC0000000u) != 0) return false;
    // The type must be checked before the elements are read as a byte: an array or a wider number
    // would otherwise be cut to its first byte.
    if (record->m_value.getArrayType() != ValueStruct::ArrayTypeScalar ||
        record->m_value.getDataType() != ValueStruct::DataTypeByte)
        return false;
    const unsigned char* byte = static_cast<const unsigned char*>(record->m_value.getElements());
    if (byte == nullptr) return false;
    level = *byte;
    return true;
}

}  // namespace

// Chooses by strict comparison, so ties never move the choice. With levels 200, 255, 255 and
// primary 0 the answer is 1: 255 beats 200, and the second 255 does not beat the first. With 200,
// 200 and primary 1 the answer stays 1, as the primary is entered before the loop.
unsigned int preferredServer(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex) {
    unsigned int candidate = primaryIndex;
    unsigned int best = 0;
    // Needed beside best because 0 is a valid level: a single usable server with level 0 would not
    // pass level > best, and is chosen only because nothing was found before it.
    bool found = false;
    unsigned int level = 0;
    // The primary keeps its place against an equal level.
    if (primaryIndex < serviceLevels.size() && UsableLevel(serviceLevels[primaryIndex], level)) {
        best = level;
        found = true;
    }
    // Looks at the other servers in index order, which gives the lower index the preference among
    // equals. A primaryIndex outside the list, such as 0xFFFFFFFE, matches no entry, so then all
    // servers compete.
    for (unsigned int i = 0; i < serviceLevels.size(); ++i) {
        if (i == primaryIndex || !UsableLevel(serviceLevels[i], level)) continue;
        if (!found || level > best) {
            candidate = i;
            best = level;
            found = true;
        }
    }
    // candidate starts as the primary, so it means something only once a usable level was found.
    // An empty list therefore answers 0xFFFFFFFE, not the old primary.
    return found ? candidate : cNoServerApiClientSession;
}

// ---------------------------------------------------------------- Session

namespace {

// The shared answer of status operations on an object without a core session. It is given before
// the flat function is reached, so that function does not see a null session handle from them.
const tagEnumStatusCode cNoCoreApiClientSession = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);

// The eight service groups a default hint spreads over, in the order it is set.
const tagEnumTimeoutGroup cHintGroups[] = {TimeoutGroup_View,
                                          TimeoutGroup_Query,
                                          TimeoutGroup_DataAccess,
                                          TimeoutGroup_HistoricalAccess,
                                          TimeoutGroup_Methods,
                                          TimeoutGroup_SubscriptionAndMonitoredItem,
                                          TimeoutGroup_Publish,
                                          TimeoutGroup_Session};

/* The flat getter of a text: its copy taken over; "" when the getter wrote
 * nothing. */
template <class Getter>
std::string TextOf(void* core, Getter getter) {
    // Makes the text getters usable on an object without a core session, so they need no check of
    // their own.
    if (core == nullptr) return std::string();
    // Must start as null: the getter's status is dropped, and this pointer alone tells whether a
    // text was written.
    char* text = nullptr;
    (void)getter(core, &text);
    // The text is memory that the flat getter allocated. This call takes it over, so it must not
    // be freed or used again here.
    return getStringFromAllocatedMemory(text);
}

/* A flat list of texts appended to texts (emptied by the caller) unless the
 * status is bad; every text and the array freed. */
template <class Getter>
tagEnumStatusCode TextsOf(void* core, Getter getter, std::vector<std::string>& texts) {
    // Both start empty so that a getter that fails without writing them leaves nothing to copy or
    // free below.
    unsigned int count = 0;
    char** array = nullptr;
    const unsigned int status = getter(core, &count, &array);
    // Only a bad status withholds the texts; an uncertain one still delivers them, and the caller
    // sees it in the returned status.
    if (!OpcUa_IsBad(status) && array != nullptr) {
        texts.reserve(count);
        // A null entry becomes an empty text instead of being skipped, so positions and count stay
        // those of the core's list. This matters for lists that run parallel to another one, such
        // as the server URLs and certificates.
        for (unsigned int i = 0; i < count; ++i) texts.push_back(array[i] != nullptr ? array[i] : "");
    }
    // Freeing is kept apart from copying because it must also happen after a bad status, when the
    // getter may have handed out an array all the same.
    for (unsigned int i = 0; array != nullptr && i < count; ++i) QxFreeMemory(array[i]);
    QxFreeMemory(array);
    return QxStatus(status);
}

// T must be the exact type the flat getter writes, since its address goes straight to the getter.
// Enum getters therefore read an unsigned int and convert it afterwards.
template <class T, class Getter>
T NumberOf(void* core, Getter getter) {
    // Value-initialised, so the answer is 0 without a core or when the getter writes nothing. A
    // caller cannot tell this from a setting that really is 0.
    T value = T();
    if (core != nullptr) (void)getter(core, &value);
    return value;
}

}  // namespace

// The new object hands itself to the core's construct function and keeps the returned handle. When
// no core session could be made the object still exists but behaves like one built with the bool
// constructor, so creation failure shows up only in later calls.
Session::Session() {
    void* core = QxCSession_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    // Must follow attachCore: the views are bound to records that are found through the core
    // handle.
    initMembers();
}

// Wraps a core session that exists already instead of constructing one. A null handle is accepted
// and leaves an object without core.
Session::Session(void* coreSession) {
    if (coreSession != nullptr) attachCore(coreSession);
    initMembers();
}

// Leaves the core handle and the views unset. The bool only selects this constructor; its value is
// not looked at.
Session::Session(bool) {}

Session::~Session() {}

ObjectPointer<Session> Session::create() { return ObjectPointer<Session>(new Session()); }

// Binds the two member views to the core session's own records, so getSessionId and
// getUserIdentityToken can hand out a pointer without copying. Without a core the views stay
// unbound, and those getters answer null instead of exposing them.
void Session::initMembers() {
    void* core = getCoreHandle();
    if (core == nullptr) return;
    m_sessionId.initInner(QxCSessionGetSessionIdHandle(core));
    m_userIdentityToken.initInner(QxCSessionGetUserIdentityTokenHandle(core));
}

// ---- Settings

std::string Session::getUrl() const { return TextOf(getCoreHandle(), QxCSessionGetUrl); }
tagEnumStatusCode Session::setUrl(const std::string& url) {
    // The pattern of the plain setters: no core gives BadInternalError, otherwise the flat status
    // is passed on unchanged. The text is lent through c_str(), so a value with an embedded zero
    // ends there for the core.
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCSessionSetUrl(getCoreHandle(), url.c_str()));
}
double Session::getSessionTimeout() const { return NumberOf<double>(getCoreHandle(), QxCSessionGetSessionTimeout); }
tagEnumStatusCode Session::setSessionTimeout(double milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCSessionSetSessionTimeout(getCoreHandle(), milliseconds));
}
double Session::getRevisedSessionTimeout() const {
    return NumberOf<double>(getCoreHandle(), QxCSessionGetRevisedSessionTimeout);
}
// Answers the enum value 0 when there is no core session or the getter wrote nothing.
tagEnumMessageSecurityMode Session::getMessageSecurityMode() const {
    return static_cast<tagEnumMessageSecurityMode>(
        NumberOf<unsigned int>(getCoreHandle(), QxCSessionGetMessageSecurityMode));
}
tagEnumStatusCode Session::setMessageSecurityMode(tagEnumMessageSecurityMode mode) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCSessionSetMessageSecurityMode(getCoreHandle(), mode));
}
std::string Session::getSecurityPolicy() const { return TextOf(getCoreHandle(), QxCSessionGetSecurityPolicy); }
tagEnumStatusCode Session::setSecurityPolicy(const std::string& policyUri) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCSessionSetSecurityPolicy(getCoreHandle(), policyUri.c_str()));
}
// Sets mode and policy in one core call, so no moment exists between two calls here in which the
// new mode stands beside the old policy.
tagEnumStatusCode Session::setSecurityConfiguration(tagEnumMessageSecurityMode mode, const std::string& policyUri) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Preset to a bad status: if the flat call returned 0 without writing the operation's status,
    // the caller would see a failure and not Good.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCSessionSetSecurityConfiguration(getCoreHandle(), mode, policyUri.c_str(), &status);
    // Two results are merged. The returned one tells whether the call itself went through and wins
    // when it is not 0; otherwise the operation's status counts. With result 0 and status
    // 0x80020000 the answer is 0x80020000. The connection and subscription calls below follow the
    // same scheme.
    return QxStatus(result != 0 ? result : status);
}
std::string Session::getUserSecurityPolicy() const {
    return TextOf(getCoreHandle(), QxCSessionGetUserSecurityPolicy);
}
tagEnumStatusCode Session::setUserSecurityPolicy(const std::string& policyUri) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCSessionSetUserSecurityPolicy(getCoreHandle(), policyUri.c_str()));
}
std::string Session::getName() const { return TextOf(getCoreHandle(), QxCSessionGetName); }
tagEnumStatusCode Session::setName(const std::string& name) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCSessionSetName(getCoreHandle(), name.c_str()));
}
ByteString Session::getServerCertificate() const {
    // Stays the empty byte string, and is the answer, when there is no core, the status is bad or
    // no bytes came.
    ByteString certificate;
    if (getCoreHandle() == nullptr) return certificate;
    unsigned int length = 0;
    unsigned char* bytes = nullptr;
    const unsigned int status = QxCSessionGetServerCertificate(getCoreHandle(), &length, &bytes);
    if (!OpcUa_IsBad(status) && length != 0 && bytes != nullptr) certificate.init(length, bytes);
    // Runs whatever the status was, because the buffer was handed over to this method by the flat
    // call.
    QxFreeMemory(bytes);
    return certificate;
}
tagEnumStatusCode Session::setServerCertificate(const ByteString& certificate) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Size and data are passed separately because certificate bytes may contain zeros and have no
    // end mark.
    return QxStatus(
        QxCSessionSetServerCertificate(getCoreHandle(), certificate.getSize(), certificate.getDataPointer()));
}
unsigned int Session::getNetworkTimeout() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCSessionGetNetworkTimeout);
}
tagEnumStatusCode Session::setNetworkTimeout(unsigned int milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCSessionSetNetworkTimeout(getCoreHandle(), milliseconds));
}
unsigned int Session::getAutoReconnectInterval() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCSessionGetAutoReconnectInterval);
}
tagEnumStatusCode Session::setAutoReconnectInterval(unsigned int milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCSessionSetAutoReconnectInterval(getCoreHandle(), milliseconds));
}
unsigned int Session::getConnectionMonitoringInterval() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCSessionGetConnectionMonitoringInterval);
}
tagEnumStatusCode Session::setConnectionMonitoringInterval(unsigned int milliseconds) {
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCSessionSetConnectionMonitoringInterval(getCoreHandle(), milliseconds));
}
// Takes the group as an extra argument, which NumberOf cannot pass on, so the null check and the
// zero default are written out here. The group is not checked on this side.
unsigned int Session::getServiceTimeout(tagEnumTimeoutGroup group) const {
    unsigned int timeout = 0;
    if (getCoreHandle() != nullptr) (void)QxCSessionGetServiceTimeout(getCoreHandle(), group, &timeout);
    return timeout;
}
tagEnumStatusCode Session::setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCSessionSetServiceTimeout(getCoreHandle(), group, milliseconds));
}
// Writes the same timeout into each of the eight groups and drops their single statuses. Good
// therefore tells only that there is a core session; read a group back with getServiceTimeout to
// learn what it holds. The hint is not stored, so a later setServiceTimeout simply overrides it
// for one group.
tagEnumStatusCode Session::setDefaultRequestTimeoutHint(unsigned int milliseconds) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    for (tagEnumTimeoutGroup group : cHintGroups) (void)setServiceTimeout(group, milliseconds);
    return QxStatus(OpcUa_Good);
}
// Derived from the groups, not stored: the common value if all eight agree, else 0. After a hint
// of 5000 accepted by all groups the answer is 5000; raising only Publish to 60000 makes it 0. So
// 0 can mean different values, all timeouts 0, or no core session.
unsigned int Session::getDefaultRequestTimeoutHint() const {
    const unsigned int first = getServiceTimeout(cHintGroups[0]);
    for (tagEnumTimeoutGroup group : cHintGroups)
        if (getServiceTimeout(group) != first) return 0;
    return first;
}
tagEnumStatusCode Session::getPreferredLocales(std::vector<std::string>* locales) const {
    // Tested before the core handle, so a null argument answers BadInvalidArgument even on an
    // object without core.
    if (locales == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Emptied before anything else can fail, so an old list is never taken for the answer after a
    // bad status.
    locales->clear();
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    return TextsOf(getCoreHandle(), QxCSessionGetPreferredLocales, *locales);
}
tagEnumStatusCode Session::setPreferredLocales(const std::vector<std::string>& locales) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Holds only pointers into the strings of locales. The list must not change until the flat
    // call returns.
    Transfer::TextArray array(locales);
    // An empty list passes this test and reaches the core as count 0 with a null array; only a
    // failed allocation for a non-empty list stops here.
    if (!array.ok()) return QxStatus(OpcUa_BadOutOfMemory);
    return QxStatus(QxCSessionSetPreferredLocales(getCoreHandle(), array.count(), array.get()));
}

// ---- Identity

tagEnumStatusCode Session::setUserIdentity(const IUserAuthenticationToken* token) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // A null token is not refused here but forwarded as a null record, unlike in
    // setUserIdentityToken. What it means is left to the core.
    const UserAuthenticationTokenStruct* record =
        token != nullptr ? static_cast<const UserAuthenticationTokenStruct*>(token->getInternHandle()) : nullptr;
    return QxStatus(QxCSessionSetUserAuthenticationInfo(getCoreHandle(), record));
}
tagEnumStatusCode Session::setUserIdentity(const IUserAuthenticationToken& token) { return setUserIdentity(&token); }
tagEnumStatusCode Session::setUserIdentityToken(const IUserIdentityToken* token) {
    // Needed before the handle of the token is read below, which would dereference the null
    // pointer.
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    const unsigned int status = QxCSessionSetUserIdentityToken(
        getCoreHandle(), static_cast<const UserIdentityTokenStruct*>(token->getInternHandle()));
    // Binds the view again to the record the core names after the call, whatever the status. If
    // the set operation replaced the record, the old binding would point to the former one.
    m_userIdentityToken.initInner(QxCSessionGetUserIdentityTokenHandle(getCoreHandle()));
    return QxStatus(status);
}
// The pointer leads to a member of this session, so it must not be used after the session is gone.
// It is a view on the core's record, not a snapshot.
const IUserIdentityToken* Session::getUserIdentityToken() const {
    return getCoreHandle() != nullptr ? &m_userIdentityToken : nullptr;
}
const INodeId* Session::getSessionId() const { return getCoreHandle() != nullptr ? &m_sessionId : nullptr; }
tagEnumStatusCode Session::impersonateDifferentUser(const IUserIdentityToken* token,
                                                    const std::string& userSecurityPolicy,
                                                    const std::vector<std::string>& locales) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Built before the call so that a lack of memory is reported without having asked the core for
    // a change of user.
    Transfer::TextArray array(locales);
    if (!array.ok()) return QxStatus(OpcUa_BadOutOfMemory);
    return QxStatus(QxCSessionImpersonateDifferentUser(
        getCoreHandle(), static_cast<const UserIdentityTokenStruct*>(token->getInternHandle()),
        userSecurityPolicy.c_str(), array.count(), array.get()));
}
// Changes the user while keeping the locales now set: they are read from the core session and
// passed back to the long form.
tagEnumStatusCode Session::impersonateDifferentUser(const IUserIdentityToken* token,
                                                    const std::string& userSecurityPolicy) {
    // Checked here too, so that a null token answers BadInvalidArgument even when reading the
    // locales would fail first.
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> locales;
    const tagEnumStatusCode status = getPreferredLocales(&locales);
    // Stops with the old user still in place, instead of changing the user with an empty locale
    // list. An object without core leaves here with BadInternalError.
    if (OpcUa_IsBad(status)) return status;
    return impersonateDifferentUser(token, userSecurityPolicy, locales);
}

// ---- Connection

tagEnumStatusCode Session::connect(bool deep) {
    // deep goes to the core as it is. The answer combines call result and operation status as in
    // setSecurityConfiguration, and is that of this one request; use isConnected for the present
    // state.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCSessionConnect(getCoreHandle(), deep, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode Session::disconnect() {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCSessionDisconnect(getCoreHandle(), &status);
    return QxStatus(result != 0 ? result : status);
}
// Answers false both for a session that is not connected and for a query that failed, as the
// status is dropped.
bool Session::isConnected() const {
    bool connected = false;
    if (getCoreHandle() != nullptr) (void)QxCSessionIsConnected(getCoreHandle(), &connected);
    return connected;
}

// ---- Subscriptions

tagEnumStatusCode Session::addSubscription(ObjectPointer<Subscription> subscription) {
    // An empty pointer goes to the core as a null handle, so the core's answer is the one the
    // caller gets. The session object keeps no list itself: getSubscriptions asks the core each
    // time.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCSessionAddSubscription(
        getCoreHandle(), subscription.get() != nullptr ? subscription->getCoreHandle() : nullptr, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode Session::removeSubscription(ObjectPointer<Subscription> subscription) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCSessionRemoveSubscription(
        getCoreHandle(), subscription.get() != nullptr ? subscription->getCoreHandle() : nullptr, &status);
    return QxStatus(result != 0 ? result : status);
}
// Builds a new list at each call, in the core's order. An entry is null when its core object has
// no twin of this class, so callers must test the elements; an empty list may also mean a failed
// query.
std::vector<ObjectPointer<Subscription>> Session::getSubscriptions() {
    return Transfer::twinsOf<Subscription>(getCoreHandle(), QxCSessionGetSubscriptions);
}
std::vector<ObjectPointer<const Subscription>> Session::getSubscriptions() const {
    return Transfer::twinsOf<const Subscription>(getCoreHandle(), QxCSessionGetSubscriptions);
}

// ---- What the session read from the server

tagEnumStatusCode Session::getNamespaceTable(ObjectPointer<const StringTable>* table) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Starts null so that a status without a table is recognised below.
    void* coreTable = nullptr;
    const unsigned int status = QxCSessionGetNamespaceTable(getCoreHandle(), &coreTable);
    // Only a Good status, with neither severity bit set, delivers the table. In all other cases
    // *table keeps what the caller had in it, so the returned status must be checked.
    if ((status & 0xC0000000u) == 0 && coreTable != nullptr) {
        // The look-up is done even when table is null, because it is what drops the core reference
        // that came with coreTable. Moving it into the condition below would leave that reference
        // held.
        ObjectPointer<const StringTable> found = Transfer::twinOf<const StringTable>(coreTable);
        if (table != nullptr) *table = found;
    }
    return QxStatus(status);
}
tagEnumStatusCode Session::updateNamespaceTable() {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCSessionUpdateNamespaceTable(getCoreHandle()));
}
// Has no status to return, so an empty pointer stands for each kind of failure: no core session, a
// status that is not Good, no description, or a description without a matching twin.
ObjectPointer<const DataTypeDescription> Session::getDataTypeDescription(const INodeId& dataTypeId) const {
    ObjectPointer<const DataTypeDescription> answer;
    if (getCoreHandle() == nullptr) return answer;
    void* description = nullptr;
    const unsigned int status = QxCSessionGetDataTypeDescription(
        getCoreHandle(), static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), &description);
    // twinOf also gives back the core reference obtained with the description.
    if ((status & 0xC0000000u) == 0 && description != nullptr)
        answer = Transfer::twinOf<const DataTypeDescription>(description);
    return answer;
}
tagEnumStatusCode Session::getDataTypeNodeIds(std::vector<NodeId>& ids) const {
    ids.clear();
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // The flat call writes a 64-bit count, so the variable must have that width; the transfer
    // helpers below take an unsigned int.
    unsigned long long count = 0;
    NodeIdStruct* records = nullptr;
    const unsigned int status = QxCSessionGetDataTypeNodeIds(getCoreHandle(), &count, &records);
    // The count of a 64-bit flat call; more ids than an unsigned int holds cannot be in memory.
    const unsigned int n = count > 0xFFFFFFFFull ? 0u : static_cast<unsigned int>(count);
    // Both branches free the array. On Good the ids take over the contents of the records before
    // the emptied array goes; otherwise the contents are released with it and ids stays empty.
    if ((status & 0xC0000000u) == 0)
        Transfer::takeArray(ids, n, records);
    else
        Transfer::dropArray(n, records);
    return QxStatus(status);
}

// The default callbacks do nothing, so without a handler of its own an application loses the
// results without notice. The vectors of read, write, history and method call results are passed
// non-const, so a handler may move their contents out; the query and browse results are const.
void Session::onError(tagEnumStatusCode) {}
void Session::onStatusChange(bool) {}
void Session::onReadComplete(void*, tagEnumStatusCode, std::vector<DataValue>&) {}
void Session::onWriteComplete(void*, tagEnumStatusCode, std::vector<tagEnumStatusCode>&) {}
void Session::onHistoryReadRawComplete(void*, tagEnumStatusCode, std::vector<HistoryReadDataResult>&) {}
void Session::onHistoryReadProcessedComplete(void*, tagEnumStatusCode, std::vector<HistoryReadDataResult>&) {}
void Session::onHistoryReadEventComplete(void*, tagEnumStatusCode, std::vector<HistoryReadEventResult>&) {}
void Session::onQueryFirstComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&, const ByteString&,
                                   const std::vector<ParsingResult>&, const ContentFilterResult&) {}
void Session::onQueryNextComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&, const ByteString&) {}
void Session::onBrowseComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&) {}
void Session::onBrowseNextComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&) {}
void Session::onCallMethodsComplete(void*, tagEnumStatusCode, std::vector<CallMethodResult>&) {}

// ---------------------------------------------------------------- RedundantSession

RedundantSession::RedundantSession() {
    // As in Session, a failed construction leaves an object without core. No views are bound
    // afterwards, because this class has none: its structured getters answer copies.
    void* core = QxCRedundantSession_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}

// Adopts a core session made elsewhere; null is accepted and gives an object without core.
RedundantSession::RedundantSession(void* coreSession) {
    if (coreSession != nullptr) attachCore(coreSession);
}

RedundantSession::RedundantSession(bool) {}

RedundantSession::~RedundantSession() {}

ObjectPointer<RedundantSession> RedundantSession::create() {
    return ObjectPointer<RedundantSession>(new RedundantSession());
}

// ---- Server set

tagEnumStatusCode RedundantSession::setServerInformation(const std::vector<std::string>& urls,
                                                         const std::vector<ByteString>& certificates) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // The lists run in parallel: urls[i] and certificates[i] describe server i. A server without a
    // certificate still needs an entry, for instance an empty byte string; three URLs with two
    // certificates are refused before the core is asked.
    if (urls.size() != certificates.size()) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int n = static_cast<unsigned int>(urls.size());
    Transfer::TextArray texts(urls);
    // Holds pointers to the records inside the caller's certificates, not copies, so nothing but
    // the vector's own memory is released at the end.
    std::vector<const ByteStringStruct*> records;
    records.reserve(n);
    for (const ByteString& certificate : certificates)
        records.push_back(static_cast<const ByteStringStruct*>(certificate.getInternHandle()));
    if (!texts.ok()) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int status = OpcUa_BadInternalError;
    // The count is passed once for each list. For an empty set a null array is passed explicitly,
    // since data() of an empty vector with no elements need not be null.
    const unsigned int result = QxCRedundantSessionSetServerInformation(
        getCoreHandle(), n, texts.get(), n, n != 0 ? records.data() : nullptr, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::getUrls(std::vector<std::string>& urls) const {
    // Emptied first, so that urls is also empty after a failure. The order of the answer is that
    // of the core's server list.
    urls.clear();
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    return TextsOf(getCoreHandle(), QxCRedundantSessionGetUrls, urls);
}
tagEnumStatusCode RedundantSession::getServerCertificates(std::vector<ByteString>& certificates) const {
    certificates.clear();
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int count = 0;
    ByteStringStruct* array = nullptr;
    const unsigned int status = QxCRedundantSessionGetServerCertificates(getCoreHandle(), &count, &array);
    // Stricter than getUrls, which also accepts an uncertain status: here certificates are
    // delivered only on Good. Either way the array and its contents are cleaned up.
    if ((status & 0xC0000000u) == 0)
        Transfer::takeArray(certificates, count, array);
    else
        Transfer::dropArray(count, array);
    return QxStatus(status);
}

// ---- Settings

std::string RedundantSession::getName() const { return TextOf(getCoreHandle(), QxCRedundantSessionGetName); }
tagEnumStatusCode RedundantSession::setName(const std::string& name) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession : QxStatus(QxCRedundantSessionSetName(getCoreHandle(), name.c_str()));
}
double RedundantSession::getSessionTimeout() const {
    return NumberOf<double>(getCoreHandle(), QxCRedundantSessionGetSessionTimeout);
}
tagEnumStatusCode RedundantSession::setSessionTimeout(double milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCRedundantSessionSetSessionTimeout(getCoreHandle(), milliseconds));
}
tagEnumMessageSecurityMode RedundantSession::getMessageSecurityMode() const {
    return static_cast<tagEnumMessageSecurityMode>(
        NumberOf<unsigned int>(getCoreHandle(), QxCRedundantSessionGetMessageSecurityMode));
}
std::string RedundantSession::getSecurityPolicy() const {
    return TextOf(getCoreHandle(), QxCRedundantSessionGetSecurityPolicy);
}
tagEnumStatusCode RedundantSession::setSecurityConfiguration(tagEnumMessageSecurityMode mode,
                                                             const std::string& policyUri) {
    // Unlike the Session counterpart, this flat call reports everything in its return value, so
    // there is no second status to merge.
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCRedundantSessionSetSecurityConfiguration(getCoreHandle(), mode, policyUri.c_str()));
}
std::string RedundantSession::getUserSecurityPolicy() const {
    return TextOf(getCoreHandle(), QxCRedundantSessionGetUserSecurityPolicy);
}
tagEnumStatusCode RedundantSession::setUserSecurityPolicy(const std::string& policyUri) {
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCRedundantSessionSetUserSecurityPolicy(getCoreHandle(), policyUri.c_str()));
}
// Answers an independent token instead of a pointer to a view: later changes to the core's record
// do not show in it, and it may outlive the session.
UserIdentityToken RedundantSession::getUserIdentityToken() const {
    UserIdentityToken token;
    if (getCoreHandle() == nullptr) return token;
    // A temporary view that only serves to read the core's record; the assignment below carries
    // its contents into the answer.
    InnerUserIdentityToken view;
    view.initInner(QxCRedundantSessionGetUserIdentityTokenHandle(getCoreHandle()));
    // Without a record the default token is returned; assigning from an unbound view is avoided.
    if (view.getInternHandle() != nullptr) token = view;
    return token;
}
tagEnumStatusCode RedundantSession::setUserIdentityToken(const IUserIdentityToken* token) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // Needs no rebinding afterwards as in Session, because this class holds no view on the token.
    return QxStatus(QxCRedundantSessionSetUserIdentityToken(
        getCoreHandle(), static_cast<const UserIdentityTokenStruct*>(token->getInternHandle())));
}
tagEnumStatusCode RedundantSession::impersonateDifferentUser(const IUserIdentityToken* token,
                                                             const std::string& userSecurityPolicy,
                                                             const std::vector<std::string>& locales) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    Transfer::TextArray array(locales);
    if (!array.ok()) return QxStatus(OpcUa_BadOutOfMemory);
    // In contrast to Session::impersonateDifferentUser this flat call has a separate operation
    // status, so the preset and the merge are needed here.
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionImpersonateDifferentUser(
        getCoreHandle(), static_cast<const UserIdentityTokenStruct*>(token->getInternHandle()),
        userSecurityPolicy.c_str(), array.count(), array.get(), &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::impersonateDifferentUser(const IUserIdentityToken* token,
                                                             const std::string& userSecurityPolicy) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<std::string> locales;
    // Keeps the locales now set, as in the Session form. A bad status ends the request before the
    // core is asked to change the user.
    const tagEnumStatusCode status = getPreferredLocales(locales);
    if (OpcUa_IsBad(status)) return status;
    return impersonateDifferentUser(token, userSecurityPolicy, locales);
}
unsigned int RedundantSession::getNetworkTimeout() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCRedundantSessionGetNetworkTimeout);
}
tagEnumStatusCode RedundantSession::setNetworkTimeout(unsigned int milliseconds) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCRedundantSessionSetNetworkTimeout(getCoreHandle(), milliseconds));
}
unsigned int RedundantSession::getConnectionMonitoringInterval() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCRedundantSessionGetConnectionMonitoringInterval);
}
tagEnumStatusCode RedundantSession::setConnectionMonitoringInterval(unsigned int milliseconds) {
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCRedundantSessionSetConnectionMonitoringInterval(getCoreHandle(), milliseconds));
}
unsigned int RedundantSession::getAutoReconnectInterval() const {
    return NumberOf<unsigned int>(getCoreHandle(), QxCRedundantSessionGetAutoReconnectInterval);
}
tagEnumStatusCode RedundantSession::setAutoReconnectInterval(unsigned int milliseconds) {
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCRedundantSessionSetAutoReconnectInterval(getCoreHandle(), milliseconds));
}
tagEnumStatusCode RedundantSession::getPreferredLocales(std::vector<std::string>& locales) const {
    locales.clear();
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    return TextsOf(getCoreHandle(), QxCRedundantSessionGetPreferredLocales, locales);
}
tagEnumStatusCode RedundantSession::setPreferredLocales(const std::vector<std::string>& locales) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    Transfer::TextArray array(locales);
    if (!array.ok()) return QxStatus(OpcUa_BadOutOfMemory);
    return QxStatus(QxCRedundantSessionSetPreferredLocales(getCoreHandle(), array.count(), array.get()));
}
unsigned int RedundantSession::getServiceTimeout(tagEnumTimeoutGroup group) const {
    // Remains 0 without a core session or when the flat getter writes nothing.
    unsigned int timeout = 0;
    if (getCoreHandle() != nullptr) (void)QxCRedundantSessionGetServiceTimeout(getCoreHandle(), group, &timeout);
    return timeout;
}
tagEnumStatusCode RedundantSession::setServiceTimeout(tagEnumTimeoutGroup group, unsigned int milliseconds) {
    return getCoreHandle() == nullptr
               ? cNoCoreApiClientSession
               : QxStatus(QxCRedundantSessionSetServiceTimeout(getCoreHandle(), group, milliseconds));
}
tagEnumRedundancySupport RedundantSession::getRedundancyMode() const {
    return static_cast<tagEnumRedundancySupport>(
        NumberOf<unsigned int>(getCoreHandle(), QxCRedundantSessionGetRedundancyMode));
}
tagEnumStatusCode RedundantSession::setRedundancyMode(tagEnumRedundancySupport mode) {
    return getCoreHandle() == nullptr ? cNoCoreApiClientSession
                                      : QxStatus(QxCRedundantSessionSetRedundancyMode(getCoreHandle(), mode));
}
// Does not use NumberOf, whose fallback 0 would name the first server. Callers must compare the
// answer with 0xFFFFFFFE before using it as an index into a list of servers.
unsigned int RedundantSession::getPrimaryServerIndex() const {
    // Without a core session there is no primary either.
    unsigned int index = cNoServerApiClientSession;
    if (getCoreHandle() != nullptr) (void)QxCRedundantSessionGetPrimaryIndex(getCoreHandle(), &index);
    return index;
}

// ---- Connection and what each member session holds

tagEnumStatusCode RedundantSession::connect(bool connectSubscriptions) {
    // Works on the redundant set as a whole. The state of one server is asked afterwards through
    // isConnected with its index.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionConnect(getCoreHandle(), connectSubscriptions, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::disconnect() {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionDisconnect(getCoreHandle(), &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::isConnected(bool& connected, unsigned int serverIndex) const {
    // Set to false before the core check, so connected is defined on each path, also when the
    // query fails.
    connected = false;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    bool flag = false;
    const unsigned int status = QxCRedundantSessionIsConnected(getCoreHandle(), &flag, serverIndex);
    // The flag counts only together with a Good status, so a value written by a failing query does
    // not reach the caller.
    connected = (status & 0xC0000000u) == 0 && flag;
    return QxStatus(status);
}
// The short form for the primary. The status is dropped, so false may also mean that there is no
// primary or that the query failed.
bool RedundantSession::isConnected() {
    bool connected = false;
    (void)isConnected(connected, cPrimary);
    return connected;
}
tagEnumStatusCode RedundantSession::getSessionId(NodeId& sessionId, unsigned int serverIndex) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    // A copy first: the caller's id stays as it was when the flat call fails.
    NodeId copy;
    const unsigned int status = QxCRedundantSessionGetSessionId(
        getCoreHandle(), static_cast<NodeIdStruct*>(copy.getInternHandle()), serverIndex);
    // Without Good the caller's id is untouched. This differs from isConnected and
    // getRevisedSessionTimeout, which reset their out-argument first.
    if ((status & 0xC0000000u) == 0) sessionId = copy;
    return QxStatus(status);
}
// A default NodeId is the answer when the primary's id cannot be read.
NodeId RedundantSession::getSessionId() {
    NodeId sessionId;
    (void)getSessionId(sessionId, cPrimary);
    return sessionId;
}
tagEnumStatusCode RedundantSession::getRevisedSessionTimeout(double& milliseconds, unsigned int serverIndex) const {
    // Reset first, so that a value from an earlier call for another server is not read again after
    // a failure.
    milliseconds = 0.0;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    double value = 0.0;
    const unsigned int status = QxCRedundantSessionGetRevisedSessionTimeout(getCoreHandle(), &value, serverIndex);
    if ((status & 0xC0000000u) == 0) milliseconds = value;
    return QxStatus(status);
}
double RedundantSession::getRevisedSessionTimeout() const {
    double milliseconds = 0.0;
    (void)getRevisedSessionTimeout(milliseconds, cPrimary);
    return milliseconds;
}
tagEnumStatusCode RedundantSession::getNamespaceTable(ObjectPointer<const StringTable>& table,
                                                      unsigned int serverIndex) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    void* coreTable = nullptr;
    const unsigned int status = QxCRedundantSessionGetNamespaceTable(getCoreHandle(), &coreTable, serverIndex);
    // table changes only on Good with a table present; it then becomes null if the core table has
    // no matching twin. A good status alone does not promise a usable pointer.
    if ((status & 0xC0000000u) == 0 && coreTable != nullptr) table = Transfer::twinOf<const StringTable>(coreTable);
    return QxStatus(status);
}
// Starts from an empty pointer, so failure for the primary shows as null, the status being
// dropped.
ObjectPointer<const StringTable> RedundantSession::getNamespaceTable() const {
    ObjectPointer<const StringTable> table;
    (void)getNamespaceTable(table, cPrimary);
    return table;
}
tagEnumStatusCode RedundantSession::updateNamespaceTable(unsigned int serverIndex) {
    // Refreshes the table of the one server named by serverIndex. A later getNamespaceTable with
    // the same index reads the result.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionUpdateNamespaceTable(getCoreHandle(), serverIndex, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::getDataTypeDescription(const INodeId& dataTypeId,
                                                           ObjectPointer<const DataTypeDescription>& description,
                                                           unsigned int serverIndex) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    void* coreDescription = nullptr;
    const unsigned int status = QxCRedundantSessionGetDataTypeDescription(
        getCoreHandle(), static_cast<const NodeIdStruct*>(dataTypeId.getInternHandle()), &coreDescription,
        serverIndex);
    // As with the namespace table, description keeps its former object on failure, so a caller
    // that reuses one variable for several types must look at the status.
    if ((status & 0xC0000000u) == 0 && coreDescription != nullptr)
        description = Transfer::twinOf<const DataTypeDescription>(coreDescription);
    return QxStatus(status);
}
// The form for the primary server, with an empty pointer for failure of whatever kind.
ObjectPointer<const DataTypeDescription> RedundantSession::getDataTypeDescription(const INodeId& dataTypeId) const {
    ObjectPointer<const DataTypeDescription> description;
    (void)getDataTypeDescription(dataTypeId, description, cPrimary);
    return description;
}

// ---- Subscriptions

tagEnumStatusCode RedundantSession::addSubscription(ObjectPointer<RedundantSubscription> subscription) {
    // The subscription must be of the redundant kind; an empty pointer is passed on as a null
    // handle.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionAddSubscription(
        getCoreHandle(), subscription.get() != nullptr ? subscription->getCoreHandle() : nullptr, &status);
    return QxStatus(result != 0 ? result : status);
}
tagEnumStatusCode RedundantSession::removeSubscription(ObjectPointer<RedundantSubscription> subscription) {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionRemoveSubscription(
        getCoreHandle(), subscription.get() != nullptr ? subscription->getCoreHandle() : nullptr, &status);
    return QxStatus(result != 0 ? result : status);
}
// Same rules as Session::getSubscriptions: a fresh list, empty on failure, with possible null
// entries.
std::vector<ObjectPointer<RedundantSubscription>> RedundantSession::getSubscriptions() {
    return Transfer::twinsOf<RedundantSubscription>(getCoreHandle(), QxCRedundantSessionGetSubscriptions);
}
std::vector<ObjectPointer<const RedundantSubscription>> RedundantSession::getSubscriptions() const {
    return Transfer::twinsOf<const RedundantSubscription>(getCoreHandle(), QxCRedundantSessionGetSubscriptions);
}

// ---- Switchover

tagEnumStatusCode RedundantSession::switchoverAsync(void* context, unsigned int serverIndex) {
    // The status answers the request only. The switchover itself runs later, so after Good
    // getPrimaryServerIndex may still name the old server. context is passed through untouched,
    // and must stay valid for as long as the application means to use it.
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSession;
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int result = QxCRedundantSessionSwitchover(getCoreHandle(), context, serverIndex, &status);
    return QxStatus(result != 0 ? result : status);
}

// Empty by default: the outcome of a switchover, including one requested by onServiceLevelChanged,
// goes unnoticed unless it is handled.
void RedundantSession::onSwitchoverComplete(void*, tagEnumStatusCode, const std::vector<bool>&, unsigned int) {}
void RedundantSession::onError(tagEnumStatusCode, unsigned int) {}
void RedundantSession::onStatusChange(bool, unsigned int) {}

// With levels 100, 200 and primary 0 it requests a switchover to 1; with 200, 200 it requests
// nothing, which keeps equal servers from swapping back and forth. If no level is usable the
// candidate is 0xFFFFFFFE, and that index is requested unless it already is the primary. The
// request carries a null context. A replacement of this method takes over the whole decision.
void RedundantSession::onServiceLevelChanged(const std::vector<DataValue>& serviceLevels, unsigned int primaryIndex) {
    const unsigned int candidate = preferredServer(serviceLevels, primaryIndex);
    // The switchover runs later on the session's own thread; its refusal needs no answer here.
    if (candidate != primaryIndex) (void)switchoverAsync(nullptr, candidate);
}

// These mirror the empty Session callbacks with the server index as last argument. All result
// vectors are const here, so a handler that wants to keep results must copy them.
void RedundantSession::onReadComplete(void*, tagEnumStatusCode, const std::vector<DataValue>&, unsigned int) {}
void RedundantSession::onWriteComplete(void*, tagEnumStatusCode, const std::vector<tagEnumStatusCode>&, unsigned int) {}
void RedundantSession::onHistoryReadRawComplete(void*, tagEnumStatusCode, const std::vector<HistoryReadDataResult>&,
                                                unsigned int) {}
void RedundantSession::onHistoryReadProcessedComplete(void*, tagEnumStatusCode,
                                                      const std::vector<HistoryReadDataResult>&, unsigned int) {}
void RedundantSession::onHistoryReadEventComplete(void*, tagEnumStatusCode, const std::vector<HistoryReadEventResult>&,
                                                  unsigned int) {}
void RedundantSession::onQueryFirstComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&,
                                            const ByteString&, const std::vector<ParsingResult>&,
                                            const ContentFilterResult&, unsigned int) {}
void RedundantSession::onQueryNextComplete(void*, tagEnumStatusCode, const std::vector<QueryDataSet>&,
                                           const ByteString&, unsigned int) {}
void RedundantSession::onBrowseComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&, unsigned int) {}
void RedundantSession::onBrowseNextComplete(void*, tagEnumStatusCode, const std::vector<BrowseResult>&, unsigned int) {}
void RedundantSession::onCallMethodsComplete(void*, tagEnumStatusCode, const std::vector<CallMethodResult>&,
                                             unsigned int) {}

}  // namespace Client
}  // namespace Velquin
