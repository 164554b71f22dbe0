/* One-line text forms of the application description, the build information
 * and the diagnostics and status records. Labels and separators are fixed;
 * the texts are for reading and are never parsed back. Every formatted piece
 * goes through a small buffer: "%.128s" keeps a text's first 128 characters,
 * so no field, however long, overflows it. */
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "applicationdescriptionstruct.h"
#include "diagnosticsdatatypestructs.h"
#include "qx_enumerations.h"
#include "recordtexts.h"

// Formats into a fixed buffer on the stack and adds the result to out, leaving what out already
// holds in place. The format and the arguments must agree in number and type, because the variable
// argument list carries no types to check. A piece longer than the buffer is cut, so text of
// unbounded length is either limited in the format or joined to out directly by the callers.
void RecordText::append(std::string& out, const char* format, ...) {
    char piece[320];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    // vsnprintf answers the length the whole text would have had, not what it stored. A result of
    // 400 therefore appends 319 characters, the buffer less its terminator; appending 400 would
    // read past the end. A result of 0 or a negative one, which reports a formatting error,
    // appends nothing.
    if (written > 0) out.append(piece, static_cast<size_t>(written) < sizeof(piece) ? static_cast<size_t>(written)
                                                                                     : sizeof(piece) - 1);
}

namespace {

// An absent text prints as the platform's formatted printing renders a null text.
const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Turns a null name into a real text, since its callers pass the result to "%s" or add it to a
// std::string, and neither accepts a null pointer.
const char* Name(const char* name) { return name != nullptr ? name : "Unknown"; }

}  // namespace

std::string ApplicationDescriptionStruct::toString() const {
    std::string out;
    RecordText::append(out, "ApplicationUri: %.128s, ", Text(m_applicationUri));
    RecordText::append(out, "ProductUri: %.128s, ", Text(m_productUri));
    // The temporary std::string lives until the end of the full statement, so the pointer from
    // c_str() stays valid while append formats it.
    RecordText::append(out, "ApplicationName: %.128s, ", m_applicationName.toString().c_str());
    RecordText::append(out, "ApplicationType: %.128s, ",
                       Name(QxGetEnumApplicationTypeString(static_cast<tagEnumApplicationType>(m_applicationType))));
    RecordText::append(out, "GatewayServerUri: %.128s, ", Text(m_gatewayServerUri));
    RecordText::append(out, "DiscoveryProfileUri: %.128s, ", Text(m_discoveryProfileUri));
    out += "DiscoveryUrls: (";
    // The separator follows every address, the last one included: the texts a and b give
    // "DiscoveryUrls: (a /b /)". The null check is part of the loop condition, so a count without
    // an array prints empty parentheses.
    for (unsigned int i = 0; i < m_noOfDiscoveryUrls && m_discoveryUrls != nullptr; ++i)
        RecordText::append(out, "%.128s /", Text(m_discoveryUrls[i]));
    out += ")";
    return out;
}

std::string BuildInfoStruct::toString() const {
    // The texts are appended whole; an absent one adds nothing.
    auto whole = [](const char* text) { return std::string(text != nullptr ? text : ""); };
    // The chain is evaluated from left to right. whole() makes the left side a std::string before
    // two literals such as ", " and "Manufacturer Name: " follow each other; two bare literals
    // cannot be added.
    return "Product Uri: " + whole(m_productUri) + ", " + "Manufacturer Name: " + whole(m_manufacturerName) + ", " +
           "Product Name: " + whole(m_productName) + ", " + "Software Version: " + whole(m_softwareVersion) + ", " +
           "Build Number: " + whole(m_buildNumber) + ", " + "Build Date: " + m_buildDate.toString();
}

std::string ServerStatusDataTypeStruct::toString() const {
    // The build information is joined as a std::string and not through RecordText::append, because
    // its texts are uncut and could exceed the 320-byte piece.
    std::string out = "Start Time: " + m_startTime.toString() + ", " + "Current Time: " + m_currentTime.toString() +
                      ", " + "State: " + Name(QxGetEnumServerStateString(static_cast<tagEnumServerState>(m_state))) +
                      ", " + "Build Info: " + m_buildInfo.toString() + ", ";
    RecordText::append(out, "Seconds Till Shutdown: %u, ", m_secondsTillShutdown);
    // The shutdown reason ends the text without a separator and, being joined directly, is not cut
    // to 128 characters as the fields formatted with "%.128s" are.
    out += "Shutdown Reason: " + m_shutdownReason.toString();
    return out;
}

std::string ServerDiagnosticsSummaryDataTypeStruct::toString() const {
    std::string out;
    // The counters are formatted one by one, so a piece holds just one label and one number and
    // stays far below the buffer's size, however long the whole text grows.
    RecordText::append(out, "ServerViewCount: %u, ", m_serverViewCount);
    RecordText::append(out, "CurrentSessionCount: %u, ", m_currentSessionCount);
    RecordText::append(out, "CumulatedSessionCount: %u, ", m_cumulatedSessionCount);
    RecordText::append(out, "SecurityRejectedSessionCount: %u, ", m_securityRejectedSessionCount);
    RecordText::append(out, "RejectedSessionCount: %u, ", m_rejectedSessionCount);
    RecordText::append(out, "SessionTimeoutCount: %u, ", m_sessionTimeoutCount);
    RecordText::append(out, "SessionAbortCount: %u, ", m_sessionAbortCount);
    RecordText::append(out, "PublishingIntervalCount: %u, ", m_publishingIntervalCount);
    RecordText::append(out, "CurrentSubscriptionCount: %u, ", m_currentSubscriptionCount);
    RecordText::append(out, "CumulatedSubscriptionCount: %u, ", m_cumulatedSubscriptionCount);
    RecordText::append(out, "SecurityRejectedRequestsCount: %u, ", m_securityRejectedRequestsCount);
    // The last counter has no ", " after it. A counter added behind it has to take over this
    // ending, and this one then needs the separator.
    RecordText::append(out, "RejectedRequestsCount: %u", m_rejectedRequestsCount);
    return out;
}

// A total of 12 with 1 error gives "TotalCount: 12, ErrorCount: 1". The text has no brackets of
// its own; the session diagnostics put them around it.
std::string ServiceCounterDataTypeStruct::toString() const {
    std::string out;
    RecordText::append(out, "TotalCount: %u, ", m_totalCount);
    RecordText::append(out, "ErrorCount: %u", m_errorCount);
    return out;
}

std::string SessionDiagnosticsDataTypeStruct::toString() const {
    // Nested records stand in parentheses, as their own texts contain the same ", " that separates
    // the fields here.
    std::string out = "SessionId: (" + m_sessionId.toString() + "), ";
    RecordText::append(out, "SessionName: %.128s, ", Text(m_sessionName));
    // The client description is added directly: with several fields of up to 128 characters each
    // it can be longer than one piece.
    out += "ClientDescription: (" + m_clientDescription.toString() + "), ";
    RecordText::append(out, "ServerUri: %.128s, ", Text(m_serverUri));
    RecordText::append(out, "EndpointUrl: %.128s, ", Text(m_endpointUrl));
    out += "LocaleIds: (";
    for (unsigned int i = 0; i < m_noOfLocaleIds && m_localeIds != nullptr; ++i) {
        // An absent locale prints as "Null", not as the "(null)" of the other texts. The locales
        // en and null give "LocaleIds: (en / Null / ), ".
        if (m_localeIds[i] != nullptr) RecordText::append(out, "%.128s", m_localeIds[i]);
        else out += "Null";
        out += " / ";
    }
    out += "), ";
    // "%g" keeps six significant digits and changes to an exponent for large values: 600000 prints
    // as 600000, but 1200000 as 1.2e+06.
    RecordText::append(out, "ActualSessionTimeout: %g, ", m_actualSessionTimeout);
    out += "ClientConnectionTime: (" + m_clientConnectionTime.toString() + "), ";
    out += "ClientLastContactTime: (" + m_clientLastContactTime.toString() + "), ";
    RecordText::append(out, "CurrentSubscriptionsCount: %u, ", m_currentSubscriptionsCount);
    RecordText::append(out, "CurrentMonitoredItemsCount: %u, ", m_currentMonitoredItemsCount);
    RecordText::append(out, "CurrentPublishRequestsInQueue: %u, ", m_currentPublishRequestsInQueue);
    out += "TotalRequestCount: (" + m_totalRequestCount.toString() + "), ";
    RecordText::append(out, "UnauthorizedRequestCount: %u, ", m_unauthorizedRequestCount);
    // The rows point to this object's own counters, so nothing is copied and the pointers hold for
    // the whole call. The order of the rows is the order in the text. A label brings its opening
    // parenthesis with it, and the loop below supplies the closing one.
    const struct {
        const char* label;
        const ServiceCounterDataTypeStruct* counter;
    } counters[] = {
        {"ReadCount: (", &m_readCount},
        {"HistoryReadCount: (", &m_historyReadCount},
        {"WriteCount: (", &m_writeCount},
        {"HistoryUpdateCount: (", &m_historyUpdateCount},
        {"CallCount: (", &m_callCount},
        {"CreateMonitoredItemsCount: (", &m_createMonitoredItemsCount},
        {"ModifyMonitoredItemsCount: (", &m_modifyMonitoredItemsCount},
        {"SetMonitoringModeCount: (", &m_setMonitoringModeCount},
        {"SetTriggeringCount: (", &m_setTriggeringCount},
        {"DeleteMonitoredItemsCount: (", &m_deleteMonitoredItemsCount},
        {"CreateSubscriptionCount: (", &m_createSubscriptionCount},
        {"ModifySubscriptionCount: (", &m_modifySubscriptionCount},
        {"SetPublishingModeCount: (", &m_setPublishingModeCount},
        {"PublishCount: (", &m_publishCount},
        {"RepublishCount: (", &m_republishCount},
        {"TransferSubscriptionsCount: (", &m_transferSubscriptionsCount},
        {"DeleteSubscriptionCount: (", &m_deleteSubscriptionsCount},
        {"AddNodesCount: (", &m_addNodesCount},
        {"AddReferencesCount: (", &m_addReferencesCount},
        {"DeleteNodesCount: (", &m_deleteNodesCount},
        {"DeleteReferencesCount: (", &m_deleteReferencesCount},
        {"BrowseCount: (", &m_browseCount},
        {"BrowseNextCount: (", &m_browseNextCount},
        {"TranslateBrowsePathsToNodeIdsCount: (", &m_translateBrowsePathsToNodeIdsCount},
        {"QueryFirstCount: (", &m_queryFirstCount},
        {"QueryNextCount: (", &m_queryNextCount},
        {"RegisterNodesCount: (", &m_registerNodesCount},
        {"UnregisterNodesCount: (", &m_unregisterNodesCount},
    };
    // The number of rows comes from the table itself, so a row added or removed needs no change to
    // the loop.
    const size_t count = sizeof(counters) / sizeof(counters[0]);
    // The row's position picks the ending: "), " between counters and ")" after the last. A first
    // row with 5 reads and no error gives "ReadCount: (TotalCount: 5, ErrorCount: 0), ".
    for (size_t i = 0; i < count; ++i)
        out += std::string(counters[i].label) + counters[i].counter->toString() + (i + 1 < count ? "), " : ")");
    return out;
}

std::string SessionSecurityDiagnosticsDataTypeStruct::toString() const {
    std::string out = "SessionId: (" + m_sessionId.toString() + "), ";
    RecordText::append(out, "ClientUserIdOfSession: %.128s, ", Text(m_clientUserIdOfSession));
    // The users a and b give "ClientUserIdHistory: a / b / AuthenticationMechanism: "; with no
    // history the two labels follow each other directly.
    out += "ClientUserIdHistory: ";
    // No closing separator: the next label follows the last " / " directly.
    for (unsigned int i = 0; i < m_noOfClientUserIdHistory && m_clientUserIdHistory != nullptr; ++i)
        RecordText::append(out, "%.128s / ", Text(m_clientUserIdHistory[i]));
    RecordText::append(out, "AuthenticationMechanism: %.128s, ", Text(m_authenticationMechanism));
    RecordText::append(out, "Encoding: %.128s, ", Text(m_encoding));
    RecordText::append(out, "TransportProtocol: %.128s, ", Text(m_transportProtocol));
    // The stored mode is cast to the enumeration for the name lookup, and Name stands in when the
    // lookup answers null.
    RecordText::append(
        out, "MessageSecurityMode: %.128s, ",
        Name(QxGetEnumMessageSecurityModeString(static_cast<tagEnumMessageSecurityMode>(m_securityMode))));
    RecordText::append(out, "SecurityPolicyUri: %.128s, ", Text(m_securityPolicyUri));
    // The certificate's text is joined directly, so its length is not bound by the piece buffer.
    out += "ClientCertificate: (" + m_clientCertificate.toString() + ")";
    return out;
}

std::string SubscriptionDiagnosticsDataTypeStruct::toString() const {
    std::string out = "SessionId: (" + m_sessionId.toString() + "), ";
    RecordText::append(out, "SubscriptionId: %u, ", m_subscriptionId);
    // "%g" drops trailing zeros, so an interval of 500.0 prints as 500 and one of 2500.5 as
    // 2500.5.
    RecordText::append(out, "PublishingInterval: %g, ", m_publishingInterval);
    // "%hu" expects an unsigned short, and the cast makes the argument fit the format whatever
    // integer type the field has.
    RecordText::append(out, "Priority: %hu, ", static_cast<unsigned short>(m_priority));
    RecordText::append(out, "MaxKeepAliveCount: %u, ", m_maxKeepAliveCount);
    RecordText::append(out, "MaxLifeTimeCount: %u, ", m_maxLifetimeCount);
    RecordText::append(out, "MaxNotificationsPerPublish: %u, ", m_maxNotificationsPerPublish);
    // A nonzero value of whatever size prints as True. The limit of 5 is the length of "False", so
    // neither word is cut.
    RecordText::append(out, "PublishingEnabled: %.5s, ", m_publishingEnabled != 0 ? "True" : "False");
    // This table copies plain numbers instead of pointing to records, and its labels are bare: the
    // format in the loop adds the colon and the separator.
    const struct {
        const char* label;
        unsigned int value;
    } counters[] = {
        {"ModifyCount", m_modifyCount},
        {"EnableCount", m_enableCount},
        {"DisableCount", m_disableCount},
        {"RepublishRequestCount", m_republishRequestCount},
        {"RepublishMessageRequestCount", m_republishMessageRequestCount},
        {"RepublishMessageCount", m_republishMessageCount},
        {"TransferRequestCount", m_transferRequestCount},
        {"TransferredToAltClientCount", m_transferredToAltClientCount},
        {"TransferredToSameClientCount", m_transferredToSameClientCount},
        {"PublishRequestCount", m_publishRequestCount},
        {"DataChangeNotificationsCount", m_dataChangeNotificationsCount},
        {"EventNotificationsCount", m_eventNotificationsCount},
        {"NotificationsCount", m_notificationsCount},
        {"LatePublishRequestCount", m_latePublishRequestCount},
        {"CurrentKeepAliveCount", m_currentKeepAliveCount},
        {"CurrentLifetimeCount", m_currentLifetimeCount},
        {"UnacknowledgedMessageCount", m_unacknowledgedMessageCount},
        {"DiscardedMessageCount", m_discardedMessageCount},
        {"MonitoredItemCount", m_monitoredItemCount},
        {"DisabledMonitoredItemCount", m_disabledMonitoredItemCount},
        {"MonitoringQueueOverflowCount", m_monitoringQueueOverflowCount},
        {"NextSequenceNumber", m_nextSequenceNumber},
        {"EventQueueOverflowCount", m_eventQueueOverFlowCount},
    };
    const size_t count = sizeof(counters) / sizeof(counters[0]);
    // The last row takes the format without ", ". The labels need no length limit, being fixed and
    // short: the longest has 28 letters, which with ": ", ten digits and ", " makes 42 characters.
    for (size_t i = 0; i < count; ++i)
        RecordText::append(out, i + 1 < count ? "%s: %u, " : "%s: %u", counters[i].label, counters[i].value);
    return out;
}
