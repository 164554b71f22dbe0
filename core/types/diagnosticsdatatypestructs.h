/* The OPC UA diagnostics and status structures of a server, its sessions and
 * its subscriptions: ServiceCounterDataType, ServerDiagnosticsSummaryDataType,
 * ServerStatusDataType, SessionDiagnosticsDataType,
 * SessionSecurityDiagnosticsDataType and SubscriptionDiagnosticsDataType. */
#ifndef DIAGNOSTICSDATATYPESTRUCTS_H_
#define DIAGNOSTICSDATATYPESTRUCTS_H_

#include <string>
#include <vector>

#include "applicationdescriptionstruct.h"
#include "bytestringstruct.h"
#include "datetimestruct.h"
#include "localizedtextstruct.h"
#include "nodeidstruct.h"
#include "opcua_types.h"

// Builds a record's comparison operators on its compare(const T*) const, so equality and order
// cannot disagree. When compare answers -1, != and < hold while == and > do not. The operators
// pass the address of a reference, so a null pointer never reaches compare this way. Expand it in
// the public part of the class, with that same class as T. There is no <= or >=, so callers need
// !(a > b) for the former.
#define OSTRIK_RECORD_ORDER_OPERATORS(T)                                   \
    bool operator==(const T& other) const { return compare(&other) == 0; } \
    bool operator!=(const T& other) const { return compare(&other) != 0; } \
    bool operator<(const T& other) const { return compare(&other) < 0; }   \
    bool operator>(const T& other) const { return compare(&other) > 0; }

// A total and an error count for one kind of request; SessionDiagnosticsDataTypeStruct holds one
// for each service it tracks. It contains two plain numbers, so the implicit copy and destructor
// are enough and none are declared, unlike the session records that hold raw pointers.
class OSTRIK_EXPORT ServiceCounterDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 873;

    ServiceCounterDataTypeStruct() : m_totalCount(0), m_errorCount(0) {}
    // Takes both numbers as given. An error count above the total, such as (2, 5), is stored
    // unchanged, so keeping the pair consistent is up to the caller.
    ServiceCounterDataTypeStruct(unsigned int totalCount, unsigned int errorCount)
        : m_totalCount(totalCount), m_errorCount(errorCount) {}

    void clear() { m_totalCount = m_errorCount = 0; }
    tagEnumStatusCode set(const ServiceCounterDataTypeStruct& other);
    // Copies outwards by calling set on the target with the roles swapped, so the returned status
    // is that of set. The other records here use the same form, which means a change to a record's
    // set also changes its get.
    tagEnumStatusCode get(ServiceCounterDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_ServiceCounterDataType& source);
    tagEnumStatusCode get(OpcUa_ServiceCounterDataType& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const ServiceCounterDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(ServiceCounterDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    unsigned int m_totalCount;
    unsigned int m_errorCount;
};

// The twelve counters in the standard's order: (member, stack field).
#define OSTRIK_SERVER_SUMMARY_COUNTERS(X)                             \
    X(m_serverViewCount, ServerViewCount)                             \
    X(m_currentSessionCount, CurrentSessionCount)                     \
    X(m_cumulatedSessionCount, CumulatedSessionCount)                 \
    X(m_securityRejectedSessionCount, SecurityRejectedSessionCount)   \
    X(m_rejectedSessionCount, RejectedSessionCount)                   \
    X(m_sessionTimeoutCount, SessionTimeoutCount)                     \
    X(m_sessionAbortCount, SessionAbortCount)                         \
    X(m_currentSubscriptionCount, CurrentSubscriptionCount)           \
    X(m_cumulatedSubscriptionCount, CumulatedSubscriptionCount)       \
    X(m_publishingIntervalCount, PublishingIntervalCount)             \
    X(m_securityRejectedRequestsCount, SecurityRejectedRequestsCount) \
    X(m_rejectedRequestsCount, RejectedRequestsCount)

// Turns one (member, field) entry of a counter list into a member that starts at 0.
// X(m_rejectedRequestsCount, RejectedRequestsCount) becomes unsigned int m_rejectedRequestsCount =
// 0; and the stack field name is dropped, being carried for code that must name both sides. The
// semicolon belongs to the macro, so the list entries need no separator.
#define OSTRIK_DECLARE_COUNTER(member, field) unsigned int member = 0;

// Server-wide totals, with the members generated from the counter list. Adding or moving a list
// entry therefore changes the class layout and whatever else is expanded from that list. The
// macro's initialisers zero a new record without a constructor, and since it holds only numbers
// the implicit copy is sufficient.
class OSTRIK_EXPORT ServerDiagnosticsSummaryDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 861;

    void clear();
    tagEnumStatusCode set(const ServerDiagnosticsSummaryDataTypeStruct& other);
    tagEnumStatusCode get(ServerDiagnosticsSummaryDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_ServerDiagnosticsSummaryDataType& source);
    tagEnumStatusCode get(OpcUa_ServerDiagnosticsSummaryDataType& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const ServerDiagnosticsSummaryDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(ServerDiagnosticsSummaryDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    // Expands to twelve public members in list order. Searching for a declaration of one of them
    // finds only its entry in the list.
    OSTRIK_SERVER_SUMMARY_COUNTERS(OSTRIK_DECLARE_COUNTER)
};

// The server's times, state, build data and shutdown notice in one record. Copying, assignment and
// destruction are written by hand, so a new field has to be considered in clear, set, compare and
// the stack conversions; the compiler will not point out one that was left out.
class OSTRIK_EXPORT ServerStatusDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 864;

    // Names only the two numbers, because built-in types would otherwise start with indeterminate
    // values. The times, build info and shutdown reason run their own default constructors.
    ServerStatusDataTypeStruct() : m_state(0), m_secondsTillShutdown(0) {}
    ServerStatusDataTypeStruct(const ServerStatusDataTypeStruct& other);
    // clear runs before the members' own destructors, so it has to leave each member in a state
    // that can still be destroyed.
    ~ServerStatusDataTypeStruct() { clear(); }
    ServerStatusDataTypeStruct& operator=(const ServerStatusDataTypeStruct& other);

    void clear();
    tagEnumStatusCode set(const ServerStatusDataTypeStruct& other);
    tagEnumStatusCode get(ServerStatusDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_ServerStatusDataType& source);
    // The stack's LocalizedText carries a single locale and text, so preferredLocales is needed to
    // choose what goes out for m_shutdownReason. The times and numbers do not depend on it.
    tagEnumStatusCode get(OpcUa_ServerStatusDataType& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;
    int compare(const ServerStatusDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(ServerStatusDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    DateTimeStruct m_startTime;
    DateTimeStruct m_currentTime;
    // Held as a plain int. The starting value 0 is Running in the OPC UA ServerState enumeration,
    // so a new record does not read as unknown, which is 7.
    int m_state;  // tagEnumServerState
    BuildInfoStruct m_buildInfo;
    // In OPC UA this has a meaning only once the state is Shutdown; at other times a reader should
    // ignore the number.
    unsigned int m_secondsTillShutdown;
    LocalizedTextStruct m_shutdownReason;
};

// The 28 service counters of a session in the standard's order.
#define OSTRIK_SESSION_SERVICE_COUNTERS(X)                                      \
    X(m_readCount, ReadCount)                                                   \
    X(m_historyReadCount, HistoryReadCount)                                     \
    X(m_writeCount, WriteCount)                                                 \
    X(m_historyUpdateCount, HistoryUpdateCount)                                 \
    X(m_callCount, CallCount)                                                   \
    X(m_createMonitoredItemsCount, CreateMonitoredItemsCount)                   \
    X(m_modifyMonitoredItemsCount, ModifyMonitoredItemsCount)                   \
    X(m_setMonitoringModeCount, SetMonitoringModeCount)                         \
    X(m_setTriggeringCount, SetTriggeringCount)                                 \
    X(m_deleteMonitoredItemsCount, DeleteMonitoredItemsCount)                   \
    X(m_createSubscriptionCount, CreateSubscriptionCount)                       \
    X(m_modifySubscriptionCount, ModifySubscriptionCount)                       \
    X(m_setPublishingModeCount, SetPublishingModeCount)                         \
    X(m_publishCount, PublishCount)                                             \
    X(m_republishCount, RepublishCount)                                         \
    X(m_transferSubscriptionsCount, TransferSubscriptionsCount)                 \
    X(m_deleteSubscriptionsCount, DeleteSubscriptionsCount)                     \
    X(m_addNodesCount, AddNodesCount)                                           \
    X(m_addReferencesCount, AddReferencesCount)                                 \
    X(m_deleteNodesCount, DeleteNodesCount)                                     \
    X(m_deleteReferencesCount, DeleteReferencesCount)                           \
    X(m_browseCount, BrowseCount)                                               \
    X(m_browseNextCount, BrowseNextCount)                                       \
    X(m_translateBrowsePathsToNodeIdsCount, TranslateBrowsePathsToNodeIdsCount) \
    X(m_queryFirstCount, QueryFirstCount)                                       \
    X(m_queryNextCount, QueryNextCount)                                         \
    X(m_registerNodesCount, RegisterNodesCount)                                 \
    X(m_unregisterNodesCount, UnregisterNodesCount)

// Counterpart of OSTRIK_DECLARE_COUNTER for lists whose entries are pairs of counts.
// X(m_readCount, ReadCount) becomes ServiceCounterDataTypeStruct m_readCount; with no initialiser,
// since that type's default constructor already sets both counts to 0.
#define OSTRIK_DECLARE_SERVICE_COUNTER(member, field) ServiceCounterDataTypeStruct member;

// Describes one session: who the client is, its limits and contact times, and how often it used
// each service. Strings and the locale list are raw pointers, so the record depends on its own
// clear, copy constructor and assignment to manage them.
class OSTRIK_EXPORT SessionDiagnosticsDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 867;

    // Empty because the in-class initialisers do the work. They matter for the pointers: the
    // destructor calls clear, and a pointer declared without = nullptr would hand it an
    // indeterminate address.
    SessionDiagnosticsDataTypeStruct() {}
    // Declared because the implicit copy would duplicate only the pointer values. Two records
    // would then refer to the same strings, and both destructors would run clear on them.
    SessionDiagnosticsDataTypeStruct(const SessionDiagnosticsDataTypeStruct& other);
    ~SessionDiagnosticsDataTypeStruct() { clear(); }
    SessionDiagnosticsDataTypeStruct& operator=(const SessionDiagnosticsDataTypeStruct& other);

    void clear();
    tagEnumStatusCode set(const SessionDiagnosticsDataTypeStruct& other);
    tagEnumStatusCode get(SessionDiagnosticsDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_SessionDiagnosticsDataType& source);
    // Needs the preferred locales because the client's application description contains a
    // localized application name, of which the stack structure can take one text.
    tagEnumStatusCode get(OpcUa_SessionDiagnosticsDataType& target,
                          const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;
    int compare(const SessionDiagnosticsDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(SessionDiagnosticsDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    NodeIdStruct m_sessionId;
    char* m_sessionName = nullptr;
    ApplicationDescriptionStruct m_clientDescription;
    char* m_serverUri = nullptr;
    char* m_endpointUrl = nullptr;
    // Number of strings in m_localeIds. Count and array have to change together; a new record
    // starts with 0 and a null array.
    unsigned int m_noOfLocaleIds = 0;
    char** m_localeIds = nullptr;
    // A Duration in OPC UA terms, so it counts milliseconds: 60000 means one minute.
    double m_actualSessionTimeout = 0;
    unsigned int m_maxResponseMessageSize = 0;
    DateTimeStruct m_clientConnectionTime;
    DateTimeStruct m_clientLastContactTime;
    unsigned int m_currentSubscriptionsCount = 0;
    unsigned int m_currentMonitoredItemsCount = 0;
    unsigned int m_currentPublishRequestsInQueue = 0;
    // Has both a total and an error count, while the unauthorized requests after it are a single
    // plain number.
    ServiceCounterDataTypeStruct m_totalRequestCount;
    unsigned int m_unauthorizedRequestCount = 0;
    // Expands to 28 pairs, so 56 numbers, in list order. Code that handles them one by one can
    // expand the same list instead of repeating the names.
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_DECLARE_SERVICE_COUNTER)
};

// The security side of a session: the user identities, how they were authenticated and how the
// channel is protected. m_sessionId ties it to the matching SessionDiagnosticsDataTypeStruct. No
// field is a localized text, so the conversions to the stack take no preferred locales. As in the
// session record, raw strings make the handwritten copy operations necessary.
class OSTRIK_EXPORT SessionSecurityDiagnosticsDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 870;

    SessionSecurityDiagnosticsDataTypeStruct() {}
    SessionSecurityDiagnosticsDataTypeStruct(const SessionSecurityDiagnosticsDataTypeStruct& other);
    ~SessionSecurityDiagnosticsDataTypeStruct() { clear(); }
    SessionSecurityDiagnosticsDataTypeStruct& operator=(const SessionSecurityDiagnosticsDataTypeStruct& other);

    void clear();
    tagEnumStatusCode set(const SessionSecurityDiagnosticsDataTypeStruct& other);
    tagEnumStatusCode get(SessionSecurityDiagnosticsDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_SessionSecurityDiagnosticsDataType& source);
    tagEnumStatusCode get(OpcUa_SessionSecurityDiagnosticsDataType& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const SessionSecurityDiagnosticsDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(SessionSecurityDiagnosticsDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    NodeIdStruct m_sessionId;
    char* m_clientUserIdOfSession = nullptr;
    // Number of strings in m_clientUserIdHistory, to be kept in step with that array; the array
    // has no end marker that the code here promises.
    unsigned int m_noOfClientUserIdHistory = 0;
    char** m_clientUserIdHistory = nullptr;
    char* m_authenticationMechanism = nullptr;
    char* m_encoding = nullptr;
    char* m_transportProtocol = nullptr;
    // The starting value 0 is Invalid in the OPC UA MessageSecurityMode enumeration. It is
    // distinct from None, which is 1, so an unfilled record does not claim an unsecured channel.
    int m_securityMode = 0;  // tagEnumMessageSecurityMode
    char* m_securityPolicyUri = nullptr;
    ByteStringStruct m_clientCertificate;
};

// The 23 counters that follow PublishingEnabled, in the standard's order.
#define OSTRIK_SUBSCRIPTION_COUNTERS(X)                             \
    X(m_modifyCount, ModifyCount)                                   \
    X(m_enableCount, EnableCount)                                   \
    X(m_disableCount, DisableCount)                                 \
    X(m_republishRequestCount, RepublishRequestCount)               \
    X(m_republishMessageRequestCount, RepublishMessageRequestCount) \
    X(m_republishMessageCount, RepublishMessageCount)               \
    X(m_transferRequestCount, TransferRequestCount)                 \
    X(m_transferredToAltClientCount, TransferredToAltClientCount)   \
    X(m_transferredToSameClientCount, TransferredToSameClientCount) \
    X(m_publishRequestCount, PublishRequestCount)                   \
    X(m_dataChangeNotificationsCount, DataChangeNotificationsCount) \
    X(m_eventNotificationsCount, EventNotificationsCount)           \
    X(m_notificationsCount, NotificationsCount)                     \
    X(m_latePublishRequestCount, LatePublishRequestCount)           \
    X(m_currentKeepAliveCount, CurrentKeepAliveCount)               \
    X(m_currentLifetimeCount, CurrentLifetimeCount)                 \
    X(m_unacknowledgedMessageCount, UnacknowledgedMessageCount)     \
    X(m_discardedMessageCount, DiscardedMessageCount)               \
    X(m_monitoredItemCount, MonitoredItemCount)                     \
    X(m_disabledMonitoredItemCount, DisabledMonitoredItemCount)     \
    X(m_monitoringQueueOverflowCount, MonitoringQueueOverflowCount) \
    X(m_nextSequenceNumber, NextSequenceNumber)                     \
    X(m_eventQueueOverFlowCount, EventQueueOverFlowCount)

// Settings and running counters of one subscription. Apart from the session's node id the fields
// are numbers, so neither conversion to the stack needs locales. The counter list reuses
// OSTRIK_DECLARE_COUNTER, hence changing that macro affects this record and the server summary
// alike.
class OSTRIK_EXPORT SubscriptionDiagnosticsDataTypeStruct {
public:
    static constexpr unsigned int EncodingId = 876;

    SubscriptionDiagnosticsDataTypeStruct() {}
    SubscriptionDiagnosticsDataTypeStruct(const SubscriptionDiagnosticsDataTypeStruct& other);
    ~SubscriptionDiagnosticsDataTypeStruct() { clear(); }
    SubscriptionDiagnosticsDataTypeStruct& operator=(const SubscriptionDiagnosticsDataTypeStruct& other);

    void clear();
    tagEnumStatusCode set(const SubscriptionDiagnosticsDataTypeStruct& other);
    tagEnumStatusCode get(SubscriptionDiagnosticsDataTypeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_SubscriptionDiagnosticsDataType& source);
    tagEnumStatusCode get(OpcUa_SubscriptionDiagnosticsDataType& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // The standard's order: SessionId, SubscriptionId, Priority, PublishingInterval, then as held.
    int compare(const SubscriptionDiagnosticsDataTypeStruct* other) const;
    OSTRIK_RECORD_ORDER_OPERATORS(SubscriptionDiagnosticsDataTypeStruct)
    // One line of labelled fields for traces.
    std::string toString() const;

    NodeIdStruct m_sessionId;
    unsigned int m_subscriptionId = 0;
    // A Duration in milliseconds, so 500 means two publishing cycles per second. It is declared
    // ahead of m_priority although the comparison order puts Priority first, so the member order
    // must not be taken for the sort order.
    double m_publishingInterval = 0;
    // One byte, matching the OPC UA Byte type with its range of 0 to 255.
    unsigned char m_priority = 0;
    unsigned int m_maxKeepAliveCount = 0;
    unsigned int m_maxLifetimeCount = 0;
    unsigned int m_maxNotificationsPerPublish = 0;
    // A Boolean kept in one byte, with 0 for false. It stands outside the counter list because its
    // type differs from that of the entries.
    unsigned char m_publishingEnabled = 0;
    // Not every entry is a tally: m_nextSequenceNumber is the number of the next notification
    // message. It shares the list because it has the same type and place in the order.
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_DECLARE_COUNTER)
};

#endif
