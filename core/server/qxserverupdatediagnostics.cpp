#include "qxserverupdatediagnostics.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxserverupdatediagnosticsslices.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "nalto_log.h"
#include "nalto_synchandover.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;
using NodeList = QxServerDiagnostics::NodeList;
using Notices = std::vector<KwCmnPointer<QxServerVariable>>;

namespace {

const char* const cWorkItemSource = "QxServerUpdateDiagnosticsWorkItem";
const char* const cActionSource = "QxServerUpdateDiagnosticsAction";

#define WORKITEM_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cWorkItemSource, __VA_ARGS__)

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : " -- null char* string -- ";
}

const char* SymbolicName(unsigned int number) {
    const char* name = QxGetEnumNumericNodeIdString(static_cast<tagEnumNumericNodeId>(number));
    return name != nullptr ? name : " -- null char* string -- ";
}

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

const unsigned int cHasComponent = 47;
const unsigned int cHasTypeDefinition = 40;

// ---------------------------------------------------------------- values built outside the locks

// A value and the name of the component it goes to (null for the record itself).
struct FieldValue {
    const char* name;
    ValueStruct value;
};
using FieldValues = std::vector<FieldValue>;

void Add(FieldValues& fields, const char* name) { fields.push_back(FieldValue{name, ValueStruct()}); }

void UInt32Field(FieldValues& f, const char* name, unsigned int v) {
    Add(f, name);
    f.back().value.setUInt32(v);
}
void StringField(FieldValues& f, const char* name, const char* v) {
    Add(f, name);
    f.back().value.setString(v);
}
void CounterField(FieldValues& f, const char* name, const ServiceCounterDataTypeStruct& v) {
    Add(f, name);
    f.back().value.setServiceCounterDataType(v);
}
void StringArrayField(FieldValues& f, const char* name, unsigned int count, char** texts) {
    Add(f, name);
    f.back().value.setStringArray(texts, static_cast<int>(count));
}

// The record first (name null), then each field in the record's order.
void SessionFields(const SessionDiagnosticsDataTypeStruct& r, FieldValues& f) {
    f.reserve(44);
    Add(f, nullptr);
    f.back().value.setSessionDiagnosticsDataType(r);
    Add(f, "SessionId");
    f.back().value.setNodeId(r.m_sessionId);
    StringField(f, "SessionName", r.m_sessionName);
    Add(f, "ClientDescription");
    f.back().value.setApplicationDescription(r.m_clientDescription);
    StringField(f, "ServerUri", r.m_serverUri);
    StringField(f, "EndpointUrl", r.m_endpointUrl);
    StringArrayField(f, "LocaleIds", r.m_noOfLocaleIds, r.m_localeIds);
    Add(f, "ActualSessionTimeout");
    f.back().value.setDouble(r.m_actualSessionTimeout);
    UInt32Field(f, "MaxResponseMessageSize", r.m_maxResponseMessageSize);
    Add(f, "ClientConnectionTime");
    f.back().value.setDateTime(r.m_clientConnectionTime);
    Add(f, "ClientLastContactTime");
    f.back().value.setDateTime(r.m_clientLastContactTime);
    UInt32Field(f, "CurrentSubscriptionsCount", r.m_currentSubscriptionsCount);
    UInt32Field(f, "CurrentMonitoredItemsCount", r.m_currentMonitoredItemsCount);
    UInt32Field(f, "CurrentPublishRequestsInQueue", r.m_currentPublishRequestsInQueue);
    CounterField(f, "TotalRequestCount", r.m_totalRequestCount);
    UInt32Field(f, "UnauthorizedRequestCount", r.m_unauthorizedRequestCount);
#define OSTRIK_COUNTER_FIELD(member, field) CounterField(f, #field, r.member);
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_COUNTER_FIELD)
#undef OSTRIK_COUNTER_FIELD
}

void SecurityFields(const SessionSecurityDiagnosticsDataTypeStruct& r, FieldValues& f) {
    f.reserve(10);
    Add(f, nullptr);
    f.back().value.setSessionSecurityDiagnosticsDataType(r);
    Add(f, "SessionId");
    f.back().value.setNodeId(r.m_sessionId);
    StringField(f, "ClientUserIdOfSession", r.m_clientUserIdOfSession);
    StringArrayField(f, "ClientUserIdHistory", r.m_noOfClientUserIdHistory, r.m_clientUserIdHistory);
    StringField(f, "AuthenticationMechanism", r.m_authenticationMechanism);
    StringField(f, "Encoding", r.m_encoding);
    StringField(f, "TransportProtocol", r.m_transportProtocol);
    Add(f, "SecurityMode");
    f.back().value.setInt32(r.m_securityMode);
    StringField(f, "SecurityPolicyUri", r.m_securityPolicyUri);
    Add(f, "ClientCertificate");
    f.back().value.setByteString(r.m_clientCertificate);
}

void SubscriptionFields(const SubscriptionDiagnosticsDataTypeStruct& r, FieldValues& f) {
    f.reserve(33);
    Add(f, nullptr);
    f.back().value.setSubscriptionDiagnosticsDataType(r);
    Add(f, "SessionId");
    f.back().value.setNodeId(r.m_sessionId);
    UInt32Field(f, "SubscriptionId", r.m_subscriptionId);
    Add(f, "PublishingInterval");
    f.back().value.setDouble(r.m_publishingInterval);
    Add(f, "Priority");
    f.back().value.setUInt8(r.m_priority);
    UInt32Field(f, "MaxKeepAliveCount", r.m_maxKeepAliveCount);
    UInt32Field(f, "MaxLifetimeCount", r.m_maxLifetimeCount);
    UInt32Field(f, "MaxNotificationsPerPublish", r.m_maxNotificationsPerPublish);
    Add(f, "PublishingEnabled");
    f.back().value.setBoolean(r.m_publishingEnabled != 0);
#define OSTRIK_COUNT_FIELD(member, field) UInt32Field(f, #field, r.member);
    OSTRIK_SUBSCRIPTION_COUNTERS(OSTRIK_COUNT_FIELD)
#undef OSTRIK_COUNT_FIELD
}

/* What a run copied from the records for one session. The component values
 * of its two records are built by the write of each (still with no lock
 * held) and released after it: a run holds one session's field values at a
 * time, not every session's (its peak of heap stays in the process). */
struct SessionValues {
    NodeIdStruct sessionId;
    std::string name;
    ValueStruct subscriptions;  // the session's SubscriptionDiagnosticsArray
};

// ---------------------------------------------------------------- the address space (lifetime lock held)

// Counted for QxServerUpdateDiagnosticsSliceCount.
std::atomic<unsigned long long> g_slices{0};

/* How long a run waits, at the end of a slice, for a thread blocked on the
 * lifetime lock or the records lock to take it: long enough for a loaded
 * machine to schedule the waiter, short enough that a waiter which never runs
 * delays a run only a little per slice. */
const unsigned int cHandOverWaitMicroseconds = 50000;
/* After a waiter took the lock, how long it stays free of the run once no
 * other waiter takes it, when the endpoints serve their connections from one
 * loop each: such a loop answers its clients' Reads one after another, and
 * without the window would get one Read in per slice while every other
 * client of the loop waits (a backlog of them is answered within it, each
 * taking the lock in turn). With a thread per connection every waiting
 * client is a waiter of its own, and the hand-over stays as it was. */
const unsigned int cHandOverQuietMicroseconds = 500;

unsigned int HandOverQuietMicroseconds() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return !application.isNull() && !application->getListenerClientThreads_API() ? cHandOverQuietMicroseconds : 0;
}

/* The locks the writes and the making of nodes are done under, for one slice
 * (recursive: a nested hold costs a count and is no slice of its own). When
 * the outermost hold ends, a thread blocked on either lock gets it before the
 * run goes on: a Read, a Browse or a session's set-up waits at most one slice
 * of a run, not the run. */
class Held {
public:
    Held()
        : m_outermost(s_LifeTimeSemaphore == nullptr || !s_LifeTimeSemaphore->isOwnedByCurrentThread()) {
        if (s_LifeTimeSemaphore != nullptr) s_LifeTimeSemaphore->lock();
        if (s_structAccessSync != nullptr) s_structAccessSync->lock();
        if (m_outermost) ++g_slices;
    }
    ~Held() {
        if (s_structAccessSync != nullptr) s_structAccessSync->unlock();
        if (s_LifeTimeSemaphore != nullptr) s_LifeTimeSemaphore->unlock();
        if (!m_outermost) return;
        const unsigned int quiet = HandOverQuietMicroseconds();
        if (s_LifeTimeSemaphore != nullptr)
            NaltoUtil::letWaitersIn(*s_LifeTimeSemaphore, cHandOverWaitMicroseconds, quiet);
        if (s_structAccessSync != nullptr) NaltoUtil::letWaitersIn(*s_structAccessSync, cHandOverWaitMicroseconds, quiet);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    const bool m_outermost;
};

QxServerVariable* AsVariable(const KwCmnPointer<QxServerBaseNode>& node) {
    if (node.isNull() || node->getNodeClass_API() != QxServerVariable::cNodeClass) return nullptr;
    return dynamic_cast<QxServerVariable*>(node.get());
}

KwCmnPointer<QxServerBaseNode> Find(QxServerAddressSpaceRoot& root, const NodeIdStruct& id) {
    return root.getNodeInternal(&id);
}

// The variables the node reaches over forward HasComponent references, by BrowseName.
std::map<std::string, QxServerVariable*> Components(QxServerBaseNode& node) {
    std::map<std::string, QxServerVariable*> found;
    for (const auto& entry : node.getReferences()) {
        const NodeReference* reference = entry.second.get();
        if (reference == nullptr || reference->m_sourceNode != &node || reference->m_referenceType.isNull()) continue;
        if (reference->m_referenceType->getNodeId() != Ns0(cHasComponent)) continue;
        QxServerBaseNode* target = reference->m_targetNode;
        if (target == nullptr || target->getNodeClass_API() != QxServerVariable::cNodeClass) continue;
        const char* name = target->getBrowseNameHandle_API()->getName();
        if (name != nullptr) found.emplace(name, static_cast<QxServerVariable*>(target));
    }
    return found;
}

void Link(QxServerBaseNode* source, QxServerBaseNode* target) {
    if (source == nullptr || target == nullptr) return;
    const NodeIdStruct type = Ns0(cHasComponent);
    source->addReference(target, &type, true);
}

tagEnumStatusCode Take(QxServerVariable& variable, ValueStruct& v, DataValueStruct& value, Notices& notices);

/* The record to the variable, then each field to the component of its name;
 * what is missing is skipped. Each variable takes its field's value (built
 * for this write alone) and the field is left with the replaced one. */
void WriteRecord(QxServerVariable& variable, FieldValues& fields, DataValueStruct& value, const char* what,
                 Notices& notices) {
    tagEnumStatusCode status = Take(variable, fields.front().value, value, notices);
    if (QxStatusIsBad(status)) WORKITEM_LOG(Error, "Skipped updating " << what);
    const std::map<std::string, QxServerVariable*> components = Components(variable);
    for (size_t i = 1; i < fields.size(); ++i) {
        auto found = components.find(fields[i].name);
        if (found == components.end()) continue;
        status = Take(*found->second, fields[i].value, value, notices);
        if (QxStatusIsBad(status)) WORKITEM_LOG(Error, "Skipped updating " << what << "." << fields[i].name);
    }
}

/* A session's or subscription's record to its variable (ids: the record's key
 * to the variable's NodeId) and its fields to the components: the values are
 * built with no lock held, written in one slice and released after it. */
template <class Ids, class Record>
void WriteOwnRecord(QxServerAddressSpaceRoot& root, const Ids& ids, const typename Ids::key_type& key,
                    const Record& record, void (*build)(const Record&, FieldValues&), DataValueStruct& value,
                    const char* what, Notices& notices) {
    FieldValues fields;
    build(record, fields);
    const Held held;
    auto id = ids.find(key);
    if (id == ids.end()) return;
    QxServerVariable* variable = AsVariable(Find(root, id->second));
    if (variable != nullptr) WriteRecord(*variable, fields, value, what, notices);
}

/* The runs write under the lifetime lock: conditions fed by a diagnostics
 * variable are told later, with no lock held (they call the application).
 * The variable takes v's content with value's status and timestamps instead
 * of a copy (every value is built for its one write); v is left with the
 * replaced content, to be released once the locks are let go. */
tagEnumStatusCode Take(QxServerVariable& variable, ValueStruct& v, DataValueStruct& value, Notices& notices) {
    value.m_value.swap(v);
    bool conditionsWait = false;
    const tagEnumStatusCode status = variable.takeDataValueLeavingConditions(value, conditionsWait);
    value.m_value.swap(v);
    if (conditionsWait) notices.push_back(KwCmnPointer<QxServerVariable>(&variable));
    return status;
}

void StartGroup(DataValueStruct& value) {
    value.m_statusCode = QxStatus(OpcUa_Good);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
}

/* A standard array or summary node: a missing node answers BadInternalError.
 * The variable takes v's content (a server-wide array of every session's
 * record is built with no lock held and goes in with a swap, not a copy made
 * under the locks); v is left with the replaced content, which the caller
 * releases after the slice. */
void WriteStandard(QxServerAddressSpaceRoot& root, unsigned int number, ValueStruct& v, DataValueStruct& value,
                   Notices& notices) {
    const Held held;
    QxServerVariable* variable = AsVariable(Find(root, Ns0(number)));
    if (variable == nullptr) {
        if (number == 2290)
            WORKITEM_LOG(Error, "Skipped updating " << SymbolicName(number));
        else
            WORKITEM_LOG(Error, "Skipped updating " << SymbolicName(number) << ": "
                                                    << StatusName(QxStatus(OpcUa_BadInternalError)));
        return;
    }
    const tagEnumStatusCode status = Take(*variable, v, value, notices);
    if (!QxStatusIsBad(status)) return;
    if (number == 2290)
        WORKITEM_LOG(Error, "Skipped updating SubscriptionDiagnosticsDataTypeArray ("
                                << variable->getNodeId().toString() << ")");
    else
        WORKITEM_LOG(Error, "Skipped updating " << SymbolicName(number) << ": " << StatusName(status));
}

bool NewGuidId(QxServerAddressSpaceRoot& root, NodeIdStruct& id) {
    KwCmnPointer<QxServerNodeIdManager> manager = root.getNodeIdManager();
    const unsigned short ns = QxServerNodeIdManager::getOstrikNamespaceIndex();
    if (manager.isNull() || ns == 0xFFFF) return false;
    return !QxStatusIsBad(manager->generateNodeId(id, static_cast<tagEnumIdentifierType>(NodeIdStruct::IdentifierGuid), ns));
}

/* A diagnostics variable of the type: new GUID NodeId, the names given,
 * AccessLevel 1, the DataType; init_API inserts it with its components. */
KwCmnPointer<QxServerVariable> MakeVariable(QxServerAddressSpaceRoot& root, const QualifiedNameStruct& browseName,
                                            bool sharedName, const std::string& displayName, unsigned int type,
                                            unsigned int dataType, const NodeIdStruct* securityOf = nullptr) {
    // A session's security record knows its session, whose own user may read it.
    KwCmnPointer<QxServerDiagnosticsRecordVariable> variable(
        securityOf != nullptr ? new (std::nothrow) QxServerSessionSecurityVariable(securityOf->getNumeric())
                              : new (std::nothrow) QxServerDiagnosticsRecordVariable());
    NodeIdStruct id;
    if (variable.isNull() || !NewGuidId(root, id)) return KwCmnPointer<QxServerVariable>();
    if (QxStatusIsBad(variable->setNodeId(id, false))) return KwCmnPointer<QxServerVariable>();
    /* The node is new and no one else's yet. A name that every session's node
     * carries is the process's kept copy; a subscription's (its number) is its own. */
    if (sharedName)
        variable->getBrowseNameHandle_API()->setShared(browseName);
    else
        variable->setBrowseName_API(&browseName);
    LocalizedTextStruct display(displayName);
    variable->setDisplayName_API(&display);
    variable->setAccessLevel_API(1);
    const NodeIdStruct dataTypeId = Ns0(dataType);
    variable->setDataType_API(&dataTypeId, false);
    if (QxStatusIsBad(variable->initDeferringMembers(Ns0(type)))) {
        // A node that entered the index but not its type link goes again.
        if (!Find(root, id).isNull()) variable->remove_API(true);
        return KwCmnPointer<QxServerVariable>();
    }
    return KwCmnPointer<QxServerVariable>(variable.get());
}

unsigned int SessionNumber(const NodeIdStruct& sessionId) {
    return sessionId.getIdentifierType() == NodeIdStruct::IdentifierNumeric ? sessionId.m_identifier.numeric : 0;
}

std::string WithNumber(const char* format, unsigned int number) {
    char text[96];
    std::snprintf(text, sizeof(text), format, number);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- a record variable's members

tagEnumStatusCode QxServerDiagnosticsRecordVariable::initDeferringMembers(const NodeIdStruct& typeId) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return QxStatus(OpcUa_BadInternalError);
    const Held held;
    tagEnumStatusCode status = root->addNode(this);
    if (QxStatusIsBad(status)) return status;
    NodeIdStruct type(typeId);
    status = addReference(&type, static_cast<tagEnumReferenceTypeId>(cHasTypeDefinition), false);
    if (QxStatusIsBad(status)) return status;
    initDefault();
    m_membersDeferred.store(true, std::memory_order_release);
    return QxStatus(OpcUa_Good);
}

void QxServerDiagnosticsRecordVariable::buildDeferredMembers() const {
    if (!m_membersDeferred.load(std::memory_order_acquire)) return;
    QxServerDiagnosticsRecordVariable& self = const_cast<QxServerDiagnosticsRecordVariable&>(*this);
    // The locks a refresh makes nodes under (no hand-over: a walk's caller often holds the lifetime lock).
    SyncLock lifetime(s_LifeTimeSemaphore);
    SyncLock structs(s_structAccessSync);
    // Once: the members' own walks while they are built (the type's paths) find the mark clear.
    if (!m_membersDeferred.exchange(false, std::memory_order_acq_rel)) return;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return;
    // A variable that left the address space (its session closed) builds nothing.
    if (root->getNodeInternalNoLock(&getNodeId()).get() != this) return;
    const NodeIdStruct* typeAddress = getTypeAddress();
    if (typeAddress == nullptr) return;
    const NodeIdStruct typeId(*typeAddress);
    QxServerBaseNode::SharedNamesScope sharedNames;
    NodeList created;
    self.constructMembersFromType(&typeId, NodeList(), created);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (const KwCmnPointer<QxServerBaseNode>& member : created) {
        status = member.isNull() ? QxStatus(OpcUa_BadInternalError) : root->addNode(member.get());
        if (QxStatusIsBad(status)) break;
    }
    if (QxStatusIsBad(status)) {
        WORKITEM_LOG(Error, "Could not build the components of " << getNodeId().toString() << ": "
                                                                 << StatusName(status));
        for (const KwCmnPointer<QxServerBaseNode>& member : created)
            if (!member.isNull()) member->remove_API(false);
        return;
    }
    /* The components show the record the variable holds, with its status and
     * timestamps, as the refresh that wrote it would have written them. A
     * variable that holds no record yet (made, not yet written) leaves them
     * their defaults, which the next refresh replaces. */
    DataValueStruct record;
    if (!QxStatusIsBad(getValue(&record)) && record.m_value.getArrayType() == ValueStruct::ArrayTypeScalar) {
        const void* fields = record.m_value.getScalarRecord();
        FieldValues values;
        switch (record.m_value.getDataType()) {
        case ValueStruct::DataTypeSessionDiagnosticsDataType:
            if (fields != nullptr) SessionFields(*static_cast<const SessionDiagnosticsDataTypeStruct*>(fields), values);
            break;
        case ValueStruct::DataTypeSessionSecurityDiagnosticsDataType:
            if (fields != nullptr)
                SecurityFields(*static_cast<const SessionSecurityDiagnosticsDataTypeStruct*>(fields), values);
            break;
        case ValueStruct::DataTypeSubscriptionDiagnosticsDataType:
            if (fields != nullptr)
                SubscriptionFields(*static_cast<const SubscriptionDiagnosticsDataTypeStruct*>(fields), values);
            break;
        default:
            break;
        }
        if (!values.empty()) {
            DataValueStruct stamp;
            stamp.m_statusCode = record.m_statusCode;
            stamp.m_sourceTimestamp = record.m_sourceTimestamp;
            stamp.m_serverTimestamp = record.m_serverTimestamp;
            // Nodes this new feed no condition: nothing to tell after the locks.
            Notices notices;
            const std::map<std::string, QxServerVariable*> components = Components(self);
            for (size_t i = 1; i < values.size(); ++i) {
                auto found = components.find(values[i].name);
                if (found != components.end()) Take(*found->second, values[i].value, stamp, notices);
            }
        }
    }
    // Monitored items that wait for a NodeId built here take its node.
    for (const KwCmnPointer<QxServerBaseNode>& member : created) root->attachDanglingMonitoredItems(member.get(), true);
    root->scheduleInitialValues();
}

// ---------------------------------------------------------------- work item

unsigned long long QxServerUpdateDiagnosticsSliceCount() { return g_slices.load(); }

QxServerUpdateDiagnosticsWorkItem::QxServerUpdateDiagnosticsWorkItem(KwCmnPointer<QxServerDiagnostics> diagnostics)
    : m_diagnostics(diagnostics) {
    setName("ServerUpdateDiagnostics");
}

void QxServerUpdateDiagnosticsWorkItem::execute() {
    NodeList nodes, trees;
    executeSynchronously(nodes, trees);
    m_diagnostics->removeOutdatedDiagnosticNodes(nodes, trees);
}

void QxServerUpdateDiagnosticsWorkItem::executeSynchronously(NodeList& nodes, NodeList& trees) {
    if (m_diagnostics.isNull()) return;
    QxServerDiagnostics& d = *m_diagnostics;
    SyncLock run(d.m_updateSync);
    // The sessions' and subscriptions' nodes carry the same names in every session: one kept copy each.
    QxServerBaseNode::SharedNamesScope sharedNames;

    // 1. The copies, under the object's lock alone.
    ServerDiagnosticsSummaryDataTypeStruct summary;
    std::vector<SessionValues> sessions;
    std::vector<SessionDiagnosticsDataTypeStruct> sessionRecords;
    std::vector<SessionSecurityDiagnosticsDataTypeStruct> securityRecords;
    std::vector<SubscriptionDiagnosticsDataTypeStruct> allSubscriptions;
    QxServerDiagnostics::SessionSet added, removed;
    QxServerDiagnostics::SubscriptionSet addedSubscriptions, removedSubscriptions;
    try {
        SyncLock guard(d.m_sync);
        // A periodic work item still queued when updating stopped finds nothing to do.
        if (!d.m_finalRun && (!d.m_enabled || !d.m_serverStarted)) return;
        summary = d.m_summary;
        sessions.reserve(d.m_sessions.size());
        sessionRecords.reserve(d.m_sessions.size());
        securityRecords.reserve(d.m_sessions.size());
        allSubscriptions.reserve(d.m_currentSubscriptions.size());
        for (const auto& entry : d.m_sessions) {
            sessionRecords.push_back(entry.second.diagnostics);
            QxServerDiagnostics::addRequestCounts(entry.second, sessionRecords.back());
            securityRecords.push_back(entry.second.security);
        }
        // Subscriptions: sessions in NodeId order (also those without records), each in order of creation.
        for (const auto& list : d.m_subscriptionLists)
            for (const SubscriptionDiagnosticsDataTypeStruct& record : list.second) {
                allSubscriptions.push_back(record);
                d.addPublishCountsLocked(allSubscriptions.back());
            }
        if (d.m_finalRun) {
            d.m_addedSessions.clear();
            d.m_addedSubscriptions.clear();
        }
        added.swap(d.m_addedSessions);
        removed.swap(d.m_removedSessions);
        addedSubscriptions.swap(d.m_addedSubscriptions);
        removedSubscriptions.swap(d.m_removedSubscriptions);
    } catch (...) {
        WORKITEM_LOG(Error, "No memory to update the diagnostics nodes");
        return;
    }
    ++d.m_runCount;

    // 2. The values, with no lock held.
    ValueStruct summaryValue, sessionArray, securityArray, subscriptionArray;
    summaryValue.setServerDiagnosticsSummaryDataType(summary);
    sessionArray.setSessionDiagnosticsDataTypeArray(sessionRecords.data(), static_cast<int>(sessionRecords.size()));
    securityArray.setSessionSecurityDiagnosticsDataTypeArray(securityRecords.data(),
                                                             static_cast<int>(securityRecords.size()));
    subscriptionArray.setSubscriptionDiagnosticsDataTypeArray(allSubscriptions.data(),
                                                              static_cast<int>(allSubscriptions.size()));
    std::map<unsigned int, size_t> subscriptionIndex;
    for (size_t i = 0; i < allSubscriptions.size(); ++i)
        subscriptionIndex.emplace(allSubscriptions[i].m_subscriptionId, i);
    sessions.resize(sessionRecords.size());
    {
        size_t next = 0;
        for (size_t i = 0; i < sessionRecords.size(); ++i) {
            SessionValues& s = sessions[i];
            s.sessionId.set(sessionRecords[i].m_sessionId);
            s.name = sessionRecords[i].m_sessionName != nullptr ? sessionRecords[i].m_sessionName : "";
            // This session's run of the subscription list (both are in session NodeId order).
            std::vector<SubscriptionDiagnosticsDataTypeStruct> own;
            while (next < allSubscriptions.size()) {
                NodeIdStruct_less less;
                if (less(allSubscriptions[next].m_sessionId, s.sessionId)) {
                    ++next;
                    continue;
                }
                if (less(s.sessionId, allSubscriptions[next].m_sessionId)) break;
                own.push_back(allSubscriptions[next++]);
            }
            s.subscriptions.setSubscriptionDiagnosticsDataTypeArray(own.data(), static_cast<int>(own.size()));
        }
    }
    std::map<NodeIdStruct, size_t, NodeIdStruct_less> sessionIndex;
    for (size_t i = 0; i < sessions.size(); ++i) sessionIndex.emplace(sessions[i].sessionId, i);

    // 3. The address space, under the lifetime lock and the records lock.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return;
    /* The locks are taken for one session's or subscription's nodes, or one
     * standard node's write, at a time: other threads get the lifetime lock
     * between them, however many sessions there are. Runs never overlap (the
     * update lock), and only runs make, write and collect these nodes. */
    const unsigned short ns = QxServerNodeIdManager::getOstrikNamespaceIndex();

    // New sessions: their two variables and their object, linked.
    for (const NodeIdStruct& sessionId : added) {
        const Held held;
        auto index = sessionIndex.find(sessionId);
        if (index == sessionIndex.end()) continue;  // closed while the values were built: the next run removes nothing
        const SessionValues& s = sessions[index->second];
        const unsigned int number = SessionNumber(sessionId);
        KwCmnPointer<QxServerVariable> diagnostics =
            MakeVariable(*root, QualifiedNameStruct("SessionDiagnostics", 0), true,
                         WithNumber("SessionDiagnostics (Session %u)", number), 2197, 865);
        if (!diagnostics.isNull()) d.m_sessionVariableIds[sessionId].set(diagnostics->getNodeId());
        KwCmnPointer<QxServerVariable> security =
            MakeVariable(*root, QualifiedNameStruct("SessionSecurityDiagnostics", 0), true,
                         WithNumber("SessionSecurityDiagnostics (Session %u)", number), 2244, 868, &sessionId);
        if (!security.isNull()) d.m_securityVariableIds[sessionId].set(security->getNodeId());

        KwCmnPointer<QxServerObject> object(new (std::nothrow) QxServerObject());
        KwCmnPointer<QxServerVariable> array(new (std::nothrow) QxServerVariable());
        KwCmnPointer<QxServerBaseNode> declaration = Find(*root, Ns0(2032));
        NodeIdStruct arrayId;
        bool made = !object.isNull() && !array.isNull() && !declaration.isNull() && NewGuidId(*root, arrayId) &&
                    !QxStatusIsBad(object->setNodeId(sessionId, false)) && !QxStatusIsBad(array->setNodeId(arrayId, false));
        if (made) {
            QualifiedNameStruct browseName(s.name.c_str(), ns);
            LocalizedTextStruct display(WithNumber("Session %u", number));
            made = !QxStatusIsBad(object->setBrowseName_API(&browseName)) &&
                   !QxStatusIsBad(object->setDisplayName_API(&display)) && !QxStatusIsBad(object->setTypeId(2029)) &&
                   !QxStatusIsBad(array->initializeAttributeValues(declaration.get()));
        }
        if (made) {
            Link(object.get(), array.get());
            QxServerNodeMap visited;
            const tagEnumStatusCode inserted = root->addBranchNoSync(object.get(), visited);
            made = !QxStatusIsBad(inserted);
            if (made) {
                for (const auto& node : visited) root->attachDanglingMonitoredItems(node.first, true);
                root->scheduleInitialValues();
            }
        }
        if (!made) object = nullptr;
        if (!diagnostics.isNull()) {
            Link(Find(*root, Ns0(3707)).get(), diagnostics.get());
            Link(object.get(), diagnostics.get());
        }
        if (!security.isNull()) {
            Link(Find(*root, Ns0(3708)).get(), security.get());
            Link(object.get(), security.get());
        }
        Link(Find(*root, Ns0(3706)).get(), object.get());
    }
    // New subscriptions: their variable, from the server's array and from their session's.
    for (const QxServerDiagnostics::SubscriptionKey& key : addedSubscriptions) {
        const Held held;
        auto index = subscriptionIndex.find(key.second);
        if (index == subscriptionIndex.end()) continue;
        KwCmnPointer<QxServerVariable> variable =
            MakeVariable(*root, QualifiedNameStruct(WithNumber("%u", key.second).c_str(), ns), false,
                         WithNumber("%u", key.second), 2172, 874);
        if (variable.isNull()) continue;
        d.m_subscriptionVariableIds[key.second].set(variable->getNodeId());
        Link(Find(*root, Ns0(2290)).get(), variable.get());
        KwCmnPointer<QxServerBaseNode> object = Find(*root, key.first);
        if (object.isNull()) continue;
        KwCmnPointer<QxServerBaseNode> array = object->getVariable("SubscriptionDiagnosticsArray");
        Link(array.get(), variable.get());
    }

    DataValueStruct value;
    Notices notices;
    // The summary and its counters.
    StartGroup(value);
    {
        const Held summaryHeld;
        WriteStandard(*root, 2275, summaryValue, value, notices);
        const struct {
            unsigned int number;
            unsigned int count;
        } counters[] = {{2276, summary.m_serverViewCount},
                        {2277, summary.m_currentSessionCount},
                        {2278, summary.m_cumulatedSessionCount},
                        {2279, summary.m_securityRejectedSessionCount},
                        {3705, summary.m_rejectedSessionCount},
                        {2281, summary.m_sessionTimeoutCount},
                        {2282, summary.m_sessionAbortCount},
                        {2284, summary.m_publishingIntervalCount},
                        {2285, summary.m_currentSubscriptionCount},
                        {2286, summary.m_cumulatedSubscriptionCount},
                        {2287, summary.m_securityRejectedRequestsCount},
                        {2288, summary.m_rejectedRequestsCount}};
        ValueStruct count;
        for (const auto& counter : counters) {
            count.setUInt32(counter.count);
            WriteStandard(*root, counter.number, count, value, notices);
        }
    }

    // The sessions: the two arrays, each session's variables and its SubscriptionDiagnosticsArray.
    StartGroup(value);
    WriteStandard(*root, 3707, sessionArray, value, notices);
    sessionArray.clear();  // the replaced array, released now rather than held through the run
    for (size_t i = 0; i < sessions.size(); ++i)
        WriteOwnRecord(*root, d.m_sessionVariableIds, sessions[i].sessionId, sessionRecords[i], SessionFields, value,
                       "SessionDiagnostics", notices);
    WriteStandard(*root, 3708, securityArray, value, notices);
    securityArray.clear();
    for (size_t i = 0; i < sessions.size(); ++i)
        WriteOwnRecord(*root, d.m_securityVariableIds, sessions[i].sessionId, securityRecords[i], SecurityFields,
                       value, "SessionSecurityDiagnostics", notices);
    for (SessionValues& s : sessions) {
        const Held held;
        KwCmnPointer<QxServerBaseNode> object = Find(*root, s.sessionId);
        if (object.isNull() || object->getNodeClass_API() != QxServerObject::cNodeClass) continue;
        KwCmnPointer<QxServerBaseNode> array = object->getVariable("SubscriptionDiagnosticsArray");
        QxServerVariable* variable = AsVariable(array);
        if (variable == nullptr) continue;
        if (QxStatusIsBad(Take(*variable, s.subscriptions, value, notices)))
            WORKITEM_LOG(Error, "Skipped updating SubscriptionDiagnosticsDataTypeArray ("
                                    << variable->getNodeId().toString() << ")");
    }

    // The subscriptions: the server's array and each subscription's variable.
    StartGroup(value);
    WriteStandard(*root, 2290, subscriptionArray, value, notices);
    for (const SubscriptionDiagnosticsDataTypeStruct& record : allSubscriptions)
        WriteOwnRecord(*root, d.m_subscriptionVariableIds, record.m_subscriptionId, record, SubscriptionFields, value,
                       "SubscriptionDiagnostics", notices);

    // Gone sessions and subscriptions: their nodes, removed by the caller once the locks are released.
    // The collection only looks up; it too goes one session or subscription at a time.
    for (const NodeIdStruct& sessionId : removed) {
        const Held held;
        const struct {
            std::map<NodeIdStruct, NodeIdStruct, NodeIdStruct_less>& ids;
            const char* missing;
        } variables[] = {{d.m_sessionVariableIds, "SessionDiagnosticsVariable is no longer present"},
                         {d.m_securityVariableIds, "SessionSecurityDiagnosticsVariable is no longer present"}};
        for (const auto& kind : variables) {
            auto id = kind.ids.find(sessionId);
            if (id == kind.ids.end()) {
                WORKITEM_LOG(Error, "Variable has been already removed");
                continue;
            }
            KwCmnPointer<QxServerBaseNode> variable = Find(*root, id->second);
            if (variable.isNull()) {
                WORKITEM_LOG(Error, kind.missing);
                continue;
            }
            trees.push_back(variable);
            kind.ids.erase(id);
        }
        KwCmnPointer<QxServerBaseNode> object = root->getNodeInternalNoLock(&sessionId);
        if (object.isNull()) {
            WORKITEM_LOG(Error, "SessionDiagnosticsObject is no longer present");
            continue;
        }
        QualifiedNameStruct arrayName("SubscriptionDiagnosticsArray", 0);
        const QualifiedNameStruct* path[] = {&arrayName};
        KwCmnPointer<QxServerBaseNode> array(object->simpleTranslateBrowsePath(path, 1));
        if (array.isNull())
            WORKITEM_LOG(Error, "SubscriptionDiagnosticsArray of SessionDiagnosticsObject is no longer present");
        else
            nodes.push_back(array);
        nodes.push_back(object);
    }
    for (const QxServerDiagnostics::SubscriptionKey& key : removedSubscriptions) {
        const Held held;
        auto id = d.m_subscriptionVariableIds.find(key.second);
        if (id == d.m_subscriptionVariableIds.end()) {
            WORKITEM_LOG(Error, "Variable has been already removed");
            continue;
        }
        KwCmnPointer<QxServerBaseNode> variable = Find(*root, id->second);
        if (variable.isNull()) {
            WORKITEM_LOG(Error, "SubscriptionDiagnosticsVariable is no longer present");
            continue;
        }
        trees.push_back(variable);
        d.m_subscriptionVariableIds.erase(id);
    }
    // Told by removeOutdatedDiagnosticNodes, which the caller calls with no lock held.
    d.m_conditionNotices.insert(d.m_conditionNotices.end(), notices.begin(), notices.end());
    d.m_lastRunTick.store(NaltoUtil::Timer::currentTickCount());
    d.m_hasRun.store(true);
}

// ---------------------------------------------------------------- action

QxServerUpdateDiagnosticsAction::QxServerUpdateDiagnosticsAction(KwCmnPointer<QxServerDiagnostics> diagnostics)
    : NaltoUtil::ScheduledAction(true, 0), m_diagnostics(diagnostics) {}

void QxServerUpdateDiagnosticsAction::execute() {
    QxServerUpdateDiagnosticsWorkItem* work = new (std::nothrow) QxServerUpdateDiagnosticsWorkItem(m_diagnostics);
    if (work == nullptr) return;
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire(false);
    const tagEnumStatusCode status =
        processor == nullptr ? QxStatus(OpcUa_BadInvalidState) : processor->addWorkItem(work);
    if (!QxStatusIsBad(status)) return;
    delete work;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cActionSource,
                  "Failed to queue the diagnostics update work item: " << StatusName(status));
}
