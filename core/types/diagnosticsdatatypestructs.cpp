/*
 * Copies, converts and orders six kinds of OPC UA diagnostics records. Each can be filled from its
 * own kind or from the matching stack structure, written back to that structure, wrapped into an
 * extension object and compared member by member. Records of plain counters are overwritten in
 * place, while those with nested objects, strings or lists call clear() first and then carry a
 * status through the steps that can fail. Long runs of similar counters are handled by list
 * macros, which take one of the small per-member macros below and apply it to their entries.
 * Wrapping goes through UaHelper::WrapEncodeable, which gets the record's own get() as the
 * function that fills the stack structure.
 */
#include "diagnosticsdatatypestructs.h"

#include "nalto_stringstream.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "textlist.h"
#include "uahelper.h"

namespace {

// There is no null check here: an absent text is passed on as it is, so StringUtils::compare alone
// decides where null sorts against a real text.
int CompareTextDiagnosticsDataTypeStructs(const char* a, const char* b) { return NaltoUtil::StringUtils::compare(a, b); }
// Orders by the number getValue() yields. The clear() methods set that number to 0, so a cleared
// time takes part in the order as 0 and needs no special case.
int CompareDateDiagnosticsDataTypeStructs(const DateTimeStruct& a, const DateTimeStruct& b) {
    return StructCompare::Value(a.getValue(), b.getValue());
}

}  // namespace

// The per-member macros share one parameter pair so that any of them can be handed to a list
// macro, even where one parameter goes unused. Each carries its own semicolon, because the list
// invocations below are written without one. They also use names from the calling method: here
// "other" has to be a reference to a record of the same kind.
#define OSTRIK_COPY_FIELD(member, field) member = other.member;
// Needs a stack structure called "source" in the calling method. Member and stack field are named
// separately because the two sides spell them differently, as in m_totalCount and TotalCount.
#define OSTRIK_FROM_STACK_FIELD(member, field) member = source.field;
// Needs a stack structure called "target", which the calling method has already cleared.
#define OSTRIK_TO_STACK_FIELD(member, field) target.field = member;
#define OSTRIK_ZERO_FIELD(member, field) member = 0;
// Here "other" is a pointer, unlike in the copy macros, and "result" must exist before the list is
// expanded. Once a member differs, result is no longer 0 and the remaining expansions do nothing,
// so the order of the list is also the sort order.
#define OSTRIK_COMPARE_FIELD(member, field) \
    if (result == 0) result = StructCompare::Value(member, other->member);
#define OSTRIK_CLEAR_RECORD(member, field) member.clear();
// The status of set() is dropped here and in the two macros below. That suits only members whose
// conversion cannot fail, such as ServiceCounterDataTypeStruct, whose set() and get() return Good
// on every path. A member that allocates needs an explicit status check instead.
#define OSTRIK_COPY_RECORD(member, field) member.set(other.member);
#define OSTRIK_FROM_STACK_RECORD(member, field) member.set(source.field);
#define OSTRIK_TO_STACK_RECORD(member, field) member.get(target.field);
// Passes the address because the records' compare() takes a pointer. As with the field macro, the
// first difference wins.
#define OSTRIK_COMPARE_RECORD(member, field) \
    if (result == 0) result = member.compare(&other->member);

// ---------------------------------------------------------------- ServiceCounter

tagEnumStatusCode ServiceCounterDataTypeStruct::set(const ServiceCounterDataTypeStruct& other) {
    // Two plain assignments cannot fail and do no harm when a record is copied onto itself, so
    // neither a clear() nor a self check is needed.
    m_totalCount = other.m_totalCount;
    m_errorCount = other.m_errorCount;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ServiceCounterDataTypeStruct::set(const OpcUa_ServiceCounterDataType& source) {
    m_totalCount = source.TotalCount;
    m_errorCount = source.ErrorCount;
    return QxStatus(OpcUa_Good);
}

// The target must already be an initialized stack structure, since it is cleared before it is
// written. As a nested member of a larger target this clears it a second time, which changes
// nothing.
tagEnumStatusCode ServiceCounterDataTypeStruct::get(OpcUa_ServiceCounterDataType& target) const {
    OpcUa_ServiceCounterDataType_Clear(&target);
    target.TotalCount = m_totalCount;
    target.ErrorCount = m_errorCount;
    return QxStatus(OpcUa_Good);
}

// The encodeable type and the cast in the lambda must name the same stack structure, because the
// void pointer carries no type of its own. The lambda returns the status of get(), so a failed
// conversion is reported to WrapEncodeable.
tagEnumStatusCode ServiceCounterDataTypeStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ServiceCounterDataType_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_ServiceCounterDataType*>(r)); });
}

// A null argument sorts before any record, hence the 1. The error count matters only when the
// totals tie: with 10 total and 2 errors against 10 total and 5 errors, the first step gives 0 and
// the errors decide; with totals 10 and 11 the errors are not looked at.
int ServiceCounterDataTypeStruct::compare(const ServiceCounterDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_totalCount, other->m_totalCount);
    if (result == 0) result = StructCompare::Value(m_errorCount, other->m_errorCount);
    return result;
}

// ---------------------------------------------------------------- ServerDiagnosticsSummary

void ServerDiagnosticsSummaryDataTypeStruct::clear(){OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_ZERO_FIELD)}

tagEnumStatusCode ServerDiagnosticsSummaryDataTypeStruct::set(const ServerDiagnosticsSummaryDataTypeStruct& other) {
    // Becomes one assignment per list entry. The same list drives clear(), both set() methods,
    // get() and compare(), so a counter added to it is covered by all of them, and its position
    // there fixes its rank in the comparison.
    OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_COPY_FIELD)
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ServerDiagnosticsSummaryDataTypeStruct::set(const OpcUa_ServerDiagnosticsSummaryDataType& source) {
    OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_FROM_STACK_FIELD)
    return QxStatus(OpcUa_Good);
}

// Clearing first leaves the target in a defined state before the listed counters are written. No
// step after it can fail, so there is no error path.
tagEnumStatusCode ServerDiagnosticsSummaryDataTypeStruct::get(OpcUa_ServerDiagnosticsSummaryDataType& target) const {
    OpcUa_ServerDiagnosticsSummaryDataType_Clear(&target);
    OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_TO_STACK_FIELD)
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ServerDiagnosticsSummaryDataTypeStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(
        target, EncodingId, OpcUa_ServerDiagnosticsSummaryDataType_EncodeableType,
        [&](void* r) { return get(*static_cast<OpcUa_ServerDiagnosticsSummaryDataType*>(r)); });
}

int ServerDiagnosticsSummaryDataTypeStruct::compare(const ServerDiagnosticsSummaryDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    // The start value 0 is what lets the first expansion run, since each one tests result before
    // comparing. It is also the answer when all listed counters are equal.
    int result = 0;
    OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_COMPARE_FIELD)
    return result;
}

// ---------------------------------------------------------------- ServerStatus

ServerStatusDataTypeStruct::ServerStatusDataTypeStruct(const ServerStatusDataTypeStruct& other)
    : ServerStatusDataTypeStruct() {
    set(other);
}

// The status of set() is not returned here. After a failed copy the record is empty, so a caller
// that must tell failure from an empty source should call set() directly.
ServerStatusDataTypeStruct& ServerStatusDataTypeStruct::operator=(const ServerStatusDataTypeStruct& other) {
    set(other);
    return *this;
}

// Both set() methods begin with this, so the members must already be valid objects when it runs.
// That is why the copy constructor delegates to the default constructor before it calls set().
void ServerStatusDataTypeStruct::clear() {
    m_startTime.setValue(0);
    m_currentTime.setValue(0);
    m_state = 0;
    m_buildInfo.clear();
    m_secondsTillShutdown = 0;
    m_shutdownReason.clear();
}

tagEnumStatusCode ServerStatusDataTypeStruct::set(const ServerStatusDataTypeStruct& other) {
    // Without this test a self copy would lose its data: clear() would empty the source before the
    // first member is read from it.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    m_startTime.setValue(other.m_startTime.getValue());
    m_currentTime.setValue(other.m_currentTime.getValue());
    m_state = other.m_state;
    tagEnumStatusCode status = m_buildInfo.set(other.m_buildInfo);
    // The shutdown reason is copied only if the build info succeeded, so its status cannot
    // overwrite an earlier error.
    if (!QxStatusIsBad(status)) {
        m_secondsTillShutdown = other.m_secondsTillShutdown;
        status = m_shutdownReason.set(other.m_shutdownReason, false);
    }
    // Makes the copy all or nothing. If the build info fails, for instance, both times and the
    // state are already filled in, and this resets them so that no half-copied record remains.
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Follows the same steps as the copy from another record. No self check is needed because the
// source is of a different type.
tagEnumStatusCode ServerStatusDataTypeStruct::set(const OpcUa_ServerStatusDataType& source) {
    clear();
    m_startTime.set(source.StartTime);
    m_currentTime.set(source.CurrentTime);
    m_state = static_cast<int>(source.State);
    tagEnumStatusCode status = m_buildInfo.set(source.BuildInfo);
    if (!QxStatusIsBad(status)) {
        m_secondsTillShutdown = source.SecondsTillShutdown;
        status = m_shutdownReason.set(source.ShutdownReason, 0);
    }
    if (QxStatusIsBad(status)) clear();
    return status;
}

// The locale list only concerns the shutdown reason, which receives it unchanged. The target has
// to be initialized beforehand, as it is cleared before anything is written.
tagEnumStatusCode ServerStatusDataTypeStruct::get(OpcUa_ServerStatusDataType& target,
                                                  const std::vector<std::string>& preferredLocales) const {
    OpcUa_ServerStatusDataType_Clear(&target);
    m_startTime.get(target.StartTime);
    m_currentTime.get(target.CurrentTime);
    target.State = static_cast<OpcUa_ServerState>(m_state);
    tagEnumStatusCode status = m_buildInfo.get(target.BuildInfo);
    if (!QxStatusIsBad(status)) {
        target.SecondsTillShutdown = m_secondsTillShutdown;
        status = m_shutdownReason.get(target.ShutdownReason, preferredLocales);
    }
    // Releases what the build info or shutdown reason may already have put into the target, so the
    // caller gets either a complete structure or an empty one.
    if (QxStatusIsBad(status)) OpcUa_ServerStatusDataType_Clear(&target);
    return status;
}

tagEnumStatusCode ServerStatusDataTypeStruct::getOpcUaExtensionObject(
    OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const {
    // The lambda captures the locale list by reference, so it may be used only while this call is
    // running.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_ServerStatusDataType_EncodeableType, [&](void* r) {
        return get(*static_cast<OpcUa_ServerStatusDataType*>(r), preferredLocales);
    });
}

// The times come first, so two snapshots taken at different moments already differ at the current
// time, even when state, build info and shutdown data are identical. Use other means to ask
// whether only the state has changed.
int ServerStatusDataTypeStruct::compare(const ServerStatusDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareDateDiagnosticsDataTypeStructs(m_startTime, other->m_startTime);
    if (result == 0) result = CompareDateDiagnosticsDataTypeStructs(m_currentTime, other->m_currentTime);
    if (result == 0) result = StructCompare::Value(m_state, other->m_state);
    if (result == 0) result = m_buildInfo.compare(&other->m_buildInfo);
    if (result == 0) result = StructCompare::Value(m_secondsTillShutdown, other->m_secondsTillShutdown);
    if (result == 0) result = m_shutdownReason.compare(&other->m_shutdownReason);
    return result;
}

// ---------------------------------------------------------------- SessionDiagnostics

SessionDiagnosticsDataTypeStruct::SessionDiagnosticsDataTypeStruct(const SessionDiagnosticsDataTypeStruct& other)
    : SessionDiagnosticsDataTypeStruct() {
    set(other);
}

// The result of the copy is not passed on. If it fails, set() has emptied this record and the
// previous content is gone as well.
SessionDiagnosticsDataTypeStruct& SessionDiagnosticsDataTypeStruct::operator=(
    const SessionDiagnosticsDataTypeStruct& other) {
    set(other);
    return *this;
}

// Strings and the locale list are owned by the record and must go through their release helpers;
// overwriting the pointers would leak them. Count and pointer of the list are released together
// because they describe one array.
void SessionDiagnosticsDataTypeStruct::clear() {
    m_sessionId.clear();
    StructHelpers::ReleaseString(m_sessionName);
    m_clientDescription.clear();
    StructHelpers::ReleaseString(m_serverUri);
    StructHelpers::ReleaseString(m_endpointUrl);
    TextList::Release(m_noOfLocaleIds, m_localeIds);
    m_actualSessionTimeout = 0;
    m_maxResponseMessageSize = 0;
    m_clientConnectionTime.setValue(0);
    m_clientLastContactTime.setValue(0);
    m_currentSubscriptionsCount = 0;
    m_currentMonitoredItemsCount = 0;
    m_currentPublishRequestsInQueue = 0;
    m_totalRequestCount.clear();
    m_unauthorizedRequestCount = 0;
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_CLEAR_RECORD)
}

// Everything that can fail is copied first, each step only if the ones before it succeeded. The
// plain values follow after a single check, so an error returns before any of them is touched.
tagEnumStatusCode SessionDiagnosticsDataTypeStruct::set(const SessionDiagnosticsDataTypeStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_sessionId.set(other.m_sessionId);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_sessionName, other.m_sessionName);
    if (!QxStatusIsBad(status)) status = m_clientDescription.set(other.m_clientDescription);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_serverUri, other.m_serverUri);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_endpointUrl, other.m_endpointUrl);
    // An absent list is not copied at all, so this record keeps the state that clear() gave its
    // count and pointer.
    if (!QxStatusIsBad(status) && other.m_localeIds != nullptr)
        status = TextList::Copy(m_noOfLocaleIds, m_localeIds, other.m_noOfLocaleIds, other.m_localeIds);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    // From here on no status is examined: these are plain values, times and service counters.
    m_actualSessionTimeout = other.m_actualSessionTimeout;
    m_maxResponseMessageSize = other.m_maxResponseMessageSize;
    m_clientConnectionTime.setValue(other.m_clientConnectionTime.getValue());
    m_clientLastContactTime.setValue(other.m_clientLastContactTime.getValue());
    m_currentSubscriptionsCount = other.m_currentSubscriptionsCount;
    m_currentMonitoredItemsCount = other.m_currentMonitoredItemsCount;
    m_currentPublishRequestsInQueue = other.m_currentPublishRequestsInQueue;
    m_totalRequestCount.set(other.m_totalRequestCount);
    m_unauthorizedRequestCount = other.m_unauthorizedRequestCount;
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_COPY_RECORD)
    return status;
}

// The session id, client description and locale list decide whether the conversion succeeds. The
// three texts are converted even after the session id has failed, which does no harm because the
// clear() at the check below releases them again.
tagEnumStatusCode SessionDiagnosticsDataTypeStruct::set(const OpcUa_SessionDiagnosticsDataType& source) {
    clear();
    tagEnumStatusCode status = m_sessionId.set(source.SessionId);
    // Names and URLs that cannot be converted stay absent.
    UaHelper::OpcUa_StringToQxString(m_sessionName, &source.SessionName);
    if (!QxStatusIsBad(status)) status = m_clientDescription.set(source.ClientDescription);
    UaHelper::OpcUa_StringToQxString(m_serverUri, &source.ServerUri);
    UaHelper::OpcUa_StringToQxString(m_endpointUrl, &source.EndpointUrl);
    if (!QxStatusIsBad(status))
        status = TextList::FromStack(m_noOfLocaleIds, m_localeIds, source.NoOfLocaleIds, source.LocaleIds);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_actualSessionTimeout = source.ActualSessionTimeout;
    m_maxResponseMessageSize = source.MaxResponseMessageSize;
    m_clientConnectionTime.set(source.ClientConnectionTime);
    m_clientLastContactTime.set(source.ClientLastContactTime);
    m_currentSubscriptionsCount = source.CurrentSubscriptionsCount;
    m_currentMonitoredItemsCount = source.CurrentMonitoredItemsCount;
    m_currentPublishRequestsInQueue = source.CurrentPublishRequestsInQueue;
    m_totalRequestCount.set(source.TotalRequestCount);
    m_unauthorizedRequestCount = source.UnauthorizedRequestCount;
    // After the counters the method returns a fixed Good, not the collected status, so a status
    // that is neither good nor bad is not passed to the caller.
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_FROM_STACK_RECORD)
    return QxStatus(OpcUa_Good);
}

// Stricter than the conversion from the stack: a text that cannot be written ends the conversion
// and empties the target, whereas on the way in such a text is merely left out.
tagEnumStatusCode SessionDiagnosticsDataTypeStruct::get(OpcUa_SessionDiagnosticsDataType& target,
                                                        const std::vector<std::string>& preferredLocales) const {
    OpcUa_SessionDiagnosticsDataType_Clear(&target);
    tagEnumStatusCode status = m_sessionId.get(target.SessionId);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.SessionName, m_sessionName);
    if (!QxStatusIsBad(status)) status = m_clientDescription.get(target.ClientDescription, preferredLocales);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.ServerUri, m_serverUri);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.EndpointUrl, m_endpointUrl);
    if (!QxStatusIsBad(status))
        status = TextList::ToStack(target.NoOfLocaleIds, target.LocaleIds, m_noOfLocaleIds, m_localeIds);
    // Earlier steps may have allocated strings in the target, so they are released before the
    // error is returned.
    if (QxStatusIsBad(status)) {
        OpcUa_SessionDiagnosticsDataType_Clear(&target);
        return status;
    }
    target.ActualSessionTimeout = m_actualSessionTimeout;
    target.MaxResponseMessageSize = m_maxResponseMessageSize;
    m_clientConnectionTime.get(target.ClientConnectionTime);
    m_clientLastContactTime.get(target.ClientLastContactTime);
    target.CurrentSubscriptionsCount = m_currentSubscriptionsCount;
    target.CurrentMonitoredItemsCount = m_currentMonitoredItemsCount;
    target.CurrentPublishRequestsInQueue = m_currentPublishRequestsInQueue;
    m_totalRequestCount.get(target.TotalRequestCount);
    target.UnauthorizedRequestCount = m_unauthorizedRequestCount;
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_TO_STACK_RECORD)
    return status;
}

tagEnumStatusCode SessionDiagnosticsDataTypeStruct::getOpcUaExtensionObject(
    OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_SessionDiagnosticsDataType_EncodeableType, [&](void* r) {
        return get(*static_cast<OpcUa_SessionDiagnosticsDataType*>(r), preferredLocales);
    });
}

// Identity comes first and the statistics last. Two records of different sessions are ordered by
// session id alone, and their counters matter only when session, client, URLs, locales, timeout
// and the other values all tie.
int SessionDiagnosticsDataTypeStruct::compare(const SessionDiagnosticsDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_sessionId.compare(&other->m_sessionId);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_sessionName, other->m_sessionName);
    if (result == 0) result = m_clientDescription.compare(&other->m_clientDescription);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_serverUri, other->m_serverUri);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_endpointUrl, other->m_endpointUrl);
    // Both counts go along with the arrays, since a bare array pointer does not tell how many
    // texts it holds.
    if (result == 0)
        result = TextList::Compare(m_noOfLocaleIds, m_localeIds, other->m_noOfLocaleIds, other->m_localeIds);
    if (result == 0) result = StructCompare::Double(m_actualSessionTimeout, other->m_actualSessionTimeout);
    if (result == 0) result = StructCompare::Value(m_maxResponseMessageSize, other->m_maxResponseMessageSize);
    if (result == 0) result = CompareDateDiagnosticsDataTypeStructs(m_clientConnectionTime, other->m_clientConnectionTime);
    if (result == 0) result = CompareDateDiagnosticsDataTypeStructs(m_clientLastContactTime, other->m_clientLastContactTime);
    if (result == 0) result = StructCompare::Value(m_currentSubscriptionsCount, other->m_currentSubscriptionsCount);
    if (result == 0) result = StructCompare::Value(m_currentMonitoredItemsCount, other->m_currentMonitoredItemsCount);
    if (result == 0)
        result = StructCompare::Value(m_currentPublishRequestsInQueue, other->m_currentPublishRequestsInQueue);
    if (result == 0) result = m_totalRequestCount.compare(&other->m_totalRequestCount);
    if (result == 0) result = StructCompare::Value(m_unauthorizedRequestCount, other->m_unauthorizedRequestCount);
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_COMPARE_RECORD)
    return result;
}

// ---------------------------------------------------------------- SessionSecurityDiagnostics

SessionSecurityDiagnosticsDataTypeStruct::SessionSecurityDiagnosticsDataTypeStruct(
    const SessionSecurityDiagnosticsDataTypeStruct& other)
    : SessionSecurityDiagnosticsDataTypeStruct() {
    set(other);
}

// A failure inside set() is visible only as an emptied record, because the status is dropped here.
SessionSecurityDiagnosticsDataTypeStruct& SessionSecurityDiagnosticsDataTypeStruct::operator=(
    const SessionSecurityDiagnosticsDataTypeStruct& other) {
    set(other);
    return *this;
}

// Besides the user id history, five texts are owned here and released one by one. A new text
// member has to be added here too, or each set() would leak the previous value.
void SessionSecurityDiagnosticsDataTypeStruct::clear() {
    m_sessionId.clear();
    StructHelpers::ReleaseString(m_clientUserIdOfSession);
    TextList::Release(m_noOfClientUserIdHistory, m_clientUserIdHistory);
    StructHelpers::ReleaseString(m_authenticationMechanism);
    StructHelpers::ReleaseString(m_encoding);
    StructHelpers::ReleaseString(m_transportProtocol);
    m_securityMode = 0;
    StructHelpers::ReleaseString(m_securityPolicyUri);
    m_clientCertificate.clear();
}

// One status runs through all steps, and a bad one makes every later copy that can fail skip
// itself. The first error is therefore the one returned.
tagEnumStatusCode SessionSecurityDiagnosticsDataTypeStruct::set(const SessionSecurityDiagnosticsDataTypeStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_sessionId.set(other.m_sessionId);
    if (!QxStatusIsBad(status))
        status = StructHelpers::CopyString(m_clientUserIdOfSession, other.m_clientUserIdOfSession);
    // Without a history in the source, count and pointer stay as clear() left them.
    if (!QxStatusIsBad(status) && other.m_clientUserIdHistory != nullptr)
        status = TextList::Copy(m_noOfClientUserIdHistory, m_clientUserIdHistory, other.m_noOfClientUserIdHistory,
                                other.m_clientUserIdHistory);
    if (!QxStatusIsBad(status))
        status = StructHelpers::CopyString(m_authenticationMechanism, other.m_authenticationMechanism);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_encoding, other.m_encoding);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_transportProtocol, other.m_transportProtocol);
    // Needs no status check: if an earlier step failed, the clear() at the end sets the mode back
    // to 0.
    m_securityMode = other.m_securityMode;
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_securityPolicyUri, other.m_securityPolicyUri);
    if (!QxStatusIsBad(status)) status = m_clientCertificate.set(other.m_clientCertificate);
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Here every text counts: one that cannot be converted empties the whole record. This differs from
// the session diagnostics, where names and URLs may be missing without an error.
tagEnumStatusCode SessionSecurityDiagnosticsDataTypeStruct::set(
    const OpcUa_SessionSecurityDiagnosticsDataType& source) {
    clear();
    tagEnumStatusCode status = m_sessionId.set(source.SessionId);
    if (!QxStatusIsBad(status))
        status = UaHelper::OpcUa_StringToQxString(m_clientUserIdOfSession, &source.ClientUserIdOfSession);
    if (!QxStatusIsBad(status))
        status = TextList::FromStack(m_noOfClientUserIdHistory, m_clientUserIdHistory, source.NoOfClientUserIdHistory,
                                     source.ClientUserIdHistory);
    if (!QxStatusIsBad(status))
        status = UaHelper::OpcUa_StringToQxString(m_authenticationMechanism, &source.AuthenticationMechanism);
    if (!QxStatusIsBad(status)) status = UaHelper::OpcUa_StringToQxString(m_encoding, &source.Encoding);
    if (!QxStatusIsBad(status))
        status = UaHelper::OpcUa_StringToQxString(m_transportProtocol, &source.TransportProtocol);
    m_securityMode = static_cast<int>(source.SecurityMode);
    if (!QxStatusIsBad(status))
        status = UaHelper::OpcUa_StringToQxString(m_securityPolicyUri, &source.SecurityPolicyUri);
    if (!QxStatusIsBad(status)) status = m_clientCertificate.set(source.ClientCertificate);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode SessionSecurityDiagnosticsDataTypeStruct::get(
    OpcUa_SessionSecurityDiagnosticsDataType& target) const {
    OpcUa_SessionSecurityDiagnosticsDataType_Clear(&target);
    tagEnumStatusCode status = m_sessionId.get(target.SessionId);
    // The five scalar texts do not stop the conversion.
    UaHelper::SetUtf8OpcUa_String(&target.ClientUserIdOfSession, m_clientUserIdOfSession);
    // Only the session id, the history and the certificate feed the status. If the session id
    // fails, the history and certificate are skipped, the texts are still written, and the final
    // clear releases them.
    if (!QxStatusIsBad(status))
        status = TextList::ToStack(target.NoOfClientUserIdHistory, target.ClientUserIdHistory,
                                   m_noOfClientUserIdHistory, m_clientUserIdHistory);
    UaHelper::SetUtf8OpcUa_String(&target.AuthenticationMechanism, m_authenticationMechanism);
    UaHelper::SetUtf8OpcUa_String(&target.Encoding, m_encoding);
    UaHelper::SetUtf8OpcUa_String(&target.TransportProtocol, m_transportProtocol);
    target.SecurityMode = static_cast<OpcUa_MessageSecurityMode>(m_securityMode);
    UaHelper::SetUtf8OpcUa_String(&target.SecurityPolicyUri, m_securityPolicyUri);
    if (!QxStatusIsBad(status)) status = m_clientCertificate.get(target.ClientCertificate);
    if (QxStatusIsBad(status)) OpcUa_SessionSecurityDiagnosticsDataType_Clear(&target);
    return status;
}

tagEnumStatusCode SessionSecurityDiagnosticsDataTypeStruct::getOpcUaExtensionObject(
    OpcUa_ExtensionObject& target) const {
    // WrapEncodeable supplies the memory that the lambda fills, and the cast is valid only because
    // the encodeable type names the same structure.
    return UaHelper::WrapEncodeable(
        target, EncodingId, OpcUa_SessionSecurityDiagnosticsDataType_EncodeableType,
        [&](void* r) { return get(*static_cast<OpcUa_SessionSecurityDiagnosticsDataType*>(r)); });
}

// User id and history rank ahead of the security settings, so records of one session that differ
// in both are ordered by the user.
int SessionSecurityDiagnosticsDataTypeStruct::compare(const SessionSecurityDiagnosticsDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_sessionId.compare(&other->m_sessionId);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_clientUserIdOfSession, other->m_clientUserIdOfSession);
    if (result == 0)
        result = TextList::Compare(m_noOfClientUserIdHistory, m_clientUserIdHistory, other->m_noOfClientUserIdHistory,
                                   other->m_clientUserIdHistory);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_authenticationMechanism, other->m_authenticationMechanism);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_encoding, other->m_encoding);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_transportProtocol, other->m_transportProtocol);
    if (result == 0) result = StructCompare::Value(m_securityMode, other->m_securityMode);
    if (result == 0) result = CompareTextDiagnosticsDataTypeStructs(m_securityPolicyUri, other->m_securityPolicyUri);
    // The certificate's compare() takes the object itself, not its address as the session id's
    // does.
    if (result == 0) result = m_clientCertificate.compare(other->m_clientCertificate);
    return result;
}

// ---------------------------------------------------------------- SubscriptionDiagnostics

SubscriptionDiagnosticsDataTypeStruct::SubscriptionDiagnosticsDataTypeStruct(
    const SubscriptionDiagnosticsDataTypeStruct& other)
    : SubscriptionDiagnosticsDataTypeStruct() {
    set(other);
}

// The status of the copy is lost here. When the session id cannot be copied, the other members are
// left at zero, not at their previous values.
SubscriptionDiagnosticsDataTypeStruct& SubscriptionDiagnosticsDataTypeStruct::operator=(
    const SubscriptionDiagnosticsDataTypeStruct& other) {
    set(other);
    return *this;
}

// The session id is the one member that needs its own clear(); the others are plain numbers, with
// the counters supplied by the list.
void SubscriptionDiagnosticsDataTypeStruct::clear() {
    m_sessionId.clear();
    m_subscriptionId = 0;
    m_publishingInterval = 0;
    m_priority = 0;
    m_maxKeepAliveCount = 0;
    m_maxLifetimeCount = 0;
    m_maxNotificationsPerPublish = 0;
    m_publishingEnabled = 0;
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_ZERO_FIELD)
}

tagEnumStatusCode SubscriptionDiagnosticsDataTypeStruct::set(const SubscriptionDiagnosticsDataTypeStruct& other) {
    // The clear() below would otherwise wipe the session id and settings of a record assigned to
    // itself.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    const tagEnumStatusCode status = m_sessionId.set(other.m_sessionId);
    // The session id is the only step that can fail, so it goes first. On this return the numbers
    // are still the zeros from clear(), and there is nothing else to undo.
    if (QxStatusIsBad(status)) return status;
    m_subscriptionId = other.m_subscriptionId;
    m_publishingInterval = other.m_publishingInterval;
    m_priority = other.m_priority;
    m_maxKeepAliveCount = other.m_maxKeepAliveCount;
    m_maxLifetimeCount = other.m_maxLifetimeCount;
    m_maxNotificationsPerPublish = other.m_maxNotificationsPerPublish;
    m_publishingEnabled = other.m_publishingEnabled;
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_COPY_FIELD)
    return status;
}

tagEnumStatusCode SubscriptionDiagnosticsDataTypeStruct::set(const OpcUa_SubscriptionDiagnosticsDataType& source) {
    clear();
    const tagEnumStatusCode status = m_sessionId.set(source.SessionId);
    if (QxStatusIsBad(status)) return status;
    m_subscriptionId = source.SubscriptionId;
    m_publishingInterval = source.PublishingInterval;
    m_priority = source.Priority;
    m_maxKeepAliveCount = source.MaxKeepAliveCount;
    m_maxLifetimeCount = source.MaxLifetimeCount;
    m_maxNotificationsPerPublish = source.MaxNotificationsPerPublish;
    // Any nonzero stack value becomes 1, so sources holding 1 and 255 give equal records although
    // compare() looks at the number. The copy from another record and get() pass the stored value
    // on unchanged.
    m_publishingEnabled = source.PublishingEnabled ? 1 : 0;
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_FROM_STACK_FIELD)
    return status;
}

tagEnumStatusCode SubscriptionDiagnosticsDataTypeStruct::get(OpcUa_SubscriptionDiagnosticsDataType& target) const {
    OpcUa_SubscriptionDiagnosticsDataType_Clear(&target);
    const tagEnumStatusCode status = m_sessionId.get(target.SessionId);
    // A failed session id may have left something in the target, so it is cleared once more before
    // the error is returned.
    if (QxStatusIsBad(status)) {
        OpcUa_SubscriptionDiagnosticsDataType_Clear(&target);
        return status;
    }
    target.SubscriptionId = m_subscriptionId;
    target.PublishingInterval = m_publishingInterval;
    target.Priority = m_priority;
    target.MaxKeepAliveCount = m_maxKeepAliveCount;
    target.MaxLifetimeCount = m_maxLifetimeCount;
    target.MaxNotificationsPerPublish = m_maxNotificationsPerPublish;
    target.PublishingEnabled = m_publishingEnabled;
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_TO_STACK_FIELD)
    return status;
}

tagEnumStatusCode SubscriptionDiagnosticsDataTypeStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(
        target, EncodingId, OpcUa_SubscriptionDiagnosticsDataType_EncodeableType,
        [&](void* r) { return get(*static_cast<OpcUa_SubscriptionDiagnosticsDataType*>(r)); });
}

// Ranks by session, then subscription, so records of one session sort together. The counters
// decide only between records whose settings are all equal.
int SubscriptionDiagnosticsDataTypeStruct::compare(const SubscriptionDiagnosticsDataTypeStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_sessionId.compare(&other->m_sessionId);
    if (result == 0) result = StructCompare::Value(m_subscriptionId, other->m_subscriptionId);
    // The priority is tested before the publishing interval, unlike the order in which set()
    // copies them. With priority 1 and interval 500 against priority 2 and interval 100, the
    // priorities settle the result and the intervals are not read.
    if (result == 0) result = StructCompare::Value(m_priority, other->m_priority);
    if (result == 0) result = StructCompare::Double(m_publishingInterval, other->m_publishingInterval);
    if (result == 0) result = StructCompare::Value(m_maxKeepAliveCount, other->m_maxKeepAliveCount);
    if (result == 0) result = StructCompare::Value(m_maxLifetimeCount, other->m_maxLifetimeCount);
    if (result == 0) result = StructCompare::Value(m_maxNotificationsPerPublish, other->m_maxNotificationsPerPublish);
    if (result == 0) result = StructCompare::Value(m_publishingEnabled, other->m_publishingEnabled);
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_COMPARE_FIELD)
    return result;
}
