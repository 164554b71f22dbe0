/* The root's reporting of model and semantic changes, and the queue of
 * monitored items that wait for their node. */
#include <algorithm>
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverchangeevents.h"
#include "core/server/qxserverobject.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

const char* const cRootSource = "QxServerAddressSpaceRoot";

const char* StatusText(tagEnumStatusCode status) {
    // Streaming a null char pointer into the log is undefined behaviour, so a status without a
    // name becomes an empty string.
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// Whether a client monitors events at the Server object (which must be an Object).
bool HasEventItems(const KwCmnPointer<QxServerBaseNode>& server) {
    // dynamic_cast yields null for a null node as well as for one of another class, so both count
    // as having no event items.
    const QxServerObject* object = dynamic_cast<const QxServerObject*>(server.get());
    return object != nullptr && object->hasEventMonitoredItems();
}

}  // namespace

// False when there is no application object. The local pointer keeps a reference, so the object
// tested for null is the one that is asked.
bool QxServerAddressSpaceRoot::isApplicationStarted() const {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return !application.isNull() && application->isStartedNoLock();
}

// A bad status, including the one for no available processor, means the item was not taken over.
// It then still belongs to the caller, and both asynchronous report methods rely on this when they
// delete it.
tagEnumStatusCode QxServerAddressSpaceRoot::queueChangeWorkItem(NaltoUtil::WorkItem* item) {
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire();
    if (processor == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return processor->addWorkItem(item);
}

// ---------------------------------------------------------------- model changes

void QxServerAddressSpaceRoot::modelChanged(KwCmnPointer<QxServerBaseNode> node, unsigned char verb) {
    // Held to the end, so m_collectingModelChanges cannot flip between the test below and the
    // recording or reporting of the change.
    NaltoUtil::SyncLock guard(m_modelChangeSync);
    // Changes made while the application is not started are dropped without a log entry, even if a
    // collection is open.
    if (!isApplicationStarted()) return;
    if (node.isNull()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                      "Tried to add a NULL node to the set of changed nodes");
        return;
    }
    ModelChangeStructureDataTypeStruct change;
    if (QxStatusIsBad(change.set(node, verb)))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                      "Error while setting ModelChange data");
    if (m_collectingModelChanges) {
        // The three vectors run in parallel: entry i of each describes the same change, so they
        // must grow and be emptied together. The affected type is stored now, so
        // endModelChange_API need not work it out later.
        m_modelChangeNodes.push_back(node);
        m_modelChangeAffectedTypes.push_back(change.m_affectedType);
        m_modelChangeVerbs.push_back(verb);
        return;
    }
    // Outside a collection the change becomes an event of its own, with no message and severity 1.
    QxModelChangeMap changes;
    changes[node->getNodeId()] = change;
    reportModelChangeEventsAsync(changes, nullptr, 1);
}

// Discards whatever an earlier collection still holds, so a second begin without an end loses the
// changes gathered so far. Collections do not nest: a single end closes them.
void QxServerAddressSpaceRoot::beginModelChange_API() {
    std::vector<KwCmnPointer<QxServerBaseNode>> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(m_modelChangeSync);
    dropped.swap(m_modelChangeNodes);
    m_modelChangeAffectedTypes.clear();
    m_modelChangeVerbs.clear();
    m_collectingModelChanges = true;
}

// Folds the collected changes into one entry per NodeId and queues them as a single event. The
// collection is emptied and closed even if nobody monitors events or queueing fails, so such
// changes are not retried.
void QxServerAddressSpaceRoot::endModelChange_API(const LocalizedTextStruct* message, unsigned short severity) {
    // Declared before both locks and thus destroyed after them: the node references swapped in
    // below are released once neither lock is held.
    std::vector<KwCmnPointer<QxServerBaseNode>> dropped;
    // The lifetime lock comes first and the model change lock second. Code that needs both must
    // keep this order, or two threads can deadlock.
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    NaltoUtil::SyncLock guard(m_modelChangeSync);
    QxModelChangeMap changes;
    for (size_t i = 0; i < m_modelChangeNodes.size(); ++i) {
        const NodeIdStruct& id = m_modelChangeNodes[i]->getNodeId();
        const auto found = changes.find(id);
        if (found != changes.end()) {
            // Verbs are bit flags, so repeated changes of a node add up: 1 followed by 4 gives 5.
            // The affected type stays the one from the node's first record.
            found->second.m_verb = static_cast<unsigned char>(found->second.m_verb | m_modelChangeVerbs[i]);
            continue;
        }
        ModelChangeStructureDataTypeStruct& change = changes[id];
        change.m_affected.set(id);
        change.m_affectedType.set(m_modelChangeAffectedTypes[i]);
        change.m_verb = m_modelChangeVerbs[i];
    }
    reportModelChangeEventsAsync(changes, message, severity);
    dropped.swap(m_modelChangeNodes);
    m_modelChangeAffectedTypes.clear();
    m_modelChangeVerbs.clear();
    m_collectingModelChanges = false;
}

// Takes no lock itself, though it looks up the Server object with a NoLock call. The map is handed
// to a work item, so the event is raised later by the processor and not inside the caller's locks.
// An empty map, a missing Server object or no event items end it quietly.
void QxServerAddressSpaceRoot::reportModelChangeEventsAsync(const QxModelChangeMap& changes,
                                                            const LocalizedTextStruct* message,
                                                            unsigned short severity) {
    if (changes.empty()) return;
    const NodeIdStruct serverId = [] {
        NodeIdStruct id;
        id.setNumeric_API(0, QxIds::ServerObject);
        return id;
    }();
    KwCmnPointer<QxServerBaseNode> server = getNodeInternalNoLock(&serverId);
    if (server.isNull() || !HasEventItems(server)) return;
    QxServerReportModelChangeEventWorkItem* item =
        new (std::nothrow) QxServerReportModelChangeEventWorkItem(server, changes, message, severity);
    if (item == nullptr) return;
    const tagEnumStatusCode status = queueChangeWorkItem(item);
    // Once queued, the item belongs to the processor and must not be touched here. After a failed
    // push it is still ours and has to be deleted.
    if (QxStatusIsBad(status)) {
        delete item;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                      "Failed to push ReportModelChangeEventWorkItem: " << StatusText(status));
    }
}

// ---------------------------------------------------------------- semantic changes

void QxServerAddressSpaceRoot::semanticChanged(KwCmnPointer<QxServerBaseNode> node) {
    // Guards the collecting flag together with the set. Semantic changes have their own lock and
    // flag, so a model change collection and a semantic one can be open independently.
    NaltoUtil::SyncLock guard(m_semanticsChangeSync);
    if (node.isNull()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                      "Tried to add a NULL node as node with semantic changes");
        return;
    }
    // While collecting, the set keeps one entry per node as ordered by QxServerBaseNodePtr_less,
    // so a node changed repeatedly is listed once. Otherwise an event for this node alone is
    // queued.
    if (m_collectingSemanticChanges)
        m_semanticChangeNodes.insert(node);
    else
        reportSemanticChangeEventAsync(node);
}

void QxServerAddressSpaceRoot::beginSemanticsChange_API() {
    std::set<KwCmnPointer<QxServerBaseNode>, QxServerBaseNodePtr_less> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(m_semanticsChangeSync);
    dropped.swap(m_semanticChangeNodes);
    m_collectingSemanticChanges = true;
}

// Unlike endModelChange_API, this raises the event directly on the calling thread instead of
// queueing a work item.
void QxServerAddressSpaceRoot::endSemanticsChange_API(const LocalizedTextStruct* message, unsigned short severity) {
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    {
        // The copies in nodes keep their references, so clearing the set here cannot release the
        // last one under the lock. The scope ends before s_LifeTimeSemaphore is taken, so this
        // method does not hold both locks at once.
        NaltoUtil::SyncLock guard(m_semanticsChangeSync);
        nodes.assign(m_semanticChangeNodes.begin(), m_semanticChangeNodes.end());
        m_semanticChangeNodes.clear();
        m_collectingSemanticChanges = false;
    }
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    reportSemanticChangeEvents(nodes, message, severity);
}

// Counterpart of reportModelChangeEventsAsync for a single node, with the same rule: the item is
// deleted here only if the processor refused it.
void QxServerAddressSpaceRoot::reportSemanticChangeEventAsync(KwCmnPointer<QxServerBaseNode> node) {
    NodeIdStruct serverId;
    serverId.setNumeric_API(0, QxIds::ServerObject);
    KwCmnPointer<QxServerBaseNode> server = getNodeInternalNoLock(&serverId);
    if (server.isNull() || !HasEventItems(server)) return;
    QxServerReportSemanticChangeEventWorkItem* item =
        new (std::nothrow) QxServerReportSemanticChangeEventWorkItem(server, node);
    if (item == nullptr) return;
    const tagEnumStatusCode status = queueChangeWorkItem(item);
    if (QxStatusIsBad(status)) {
        delete item;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                      "Failed to push ReportSemanticChangeEventWorkItem: " << StatusText(status));
    }
}

void QxServerAddressSpaceRoot::reportSemanticChangeEvents(const std::vector<KwCmnPointer<QxServerBaseNode>>& nodes,
                                                          const LocalizedTextStruct* message,
                                                          unsigned short severity) {
    NodeIdStruct serverId;
    serverId.setNumeric_API(0, QxIds::ServerObject);
    KwCmnPointer<QxServerBaseNode> server = getNodeInternalNoLock(&serverId);
    if (server.isNull() || !HasEventItems(server)) return;
    KwCmnPointer<QxServerSemanticChangeEvent> event(new (std::nothrow) QxServerSemanticChangeEvent());
    // Preset so that a failed allocation skips the block below and reaches the log with a fitting
    // status.
    tagEnumStatusCode status = QxStatus(OpcUa_BadOutOfMemory);
    if (!event.isNull()) {
        status = event->setSemanticChangeInformation(server.get(), nodes);
        // Each step runs only if the one before did not fail, so the log shows the first error. A
        // null message leaves the event's message as it is.
        if (!QxStatusIsBad(status) && message != nullptr) status = event->setMessage(*message);
        if (!QxStatusIsBad(status)) status = event->setSeverity(severity);
        if (!QxStatusIsBad(status)) {
            event->report_API(server.get());
            return;
        }
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRootSource,
                  "Could not report aggregated SemanticChange event: " << StatusText(status));
}
