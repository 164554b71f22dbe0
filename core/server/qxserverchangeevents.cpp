/*
 * Fills in and reports the notifications by which a server announces model changes, semantic
 * changes and condition refreshes. A change event starts from a typed constructor, then its set
 * method checks the source, writes the source fields through a shared helper and stores the change
 * records as the Changes property. Two work items drive this from their execute methods, and the
 * model change one first passes the affected nodes to an application callback. The refresh events
 * take a shorter path, as their constructors fill every field they carry, including an EventId.
 * Node names, node lookups and event numbers are read under s_LifeTimeSemaphore, held only for the
 * read itself.
 */
#include "core/server/qxserverchangeevents.h"

#include <new>

#include "capi/QxCallbackTables.h"
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/eventregistry.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

// The result is streamed into the log text, and streaming a null char pointer is undefined, so an
// unnamed status becomes an empty string.
const char* StatusText(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}


// The Server object itself or any View may be the source of a change event.
bool IsChangeEventSource(const QxServerBaseNode* source) {
    // A View qualifies in whatever namespace it lives; the identifier is compared only for an
    // Object.
    if (source->getNodeClass_API() == QxNodeClass::View) return true;
    const NodeIdStruct& id = source->getNodeId();
    // The identifier type is tested before the numeric member is read, so an Object with a string
    // or GUID identifier is turned down without its bits being compared as a number.
    return source->getNodeClass_API() == QxNodeClass::Object && id.m_namespaceIndex == 0 &&
           id.m_identifierType == NodeIdStruct::IdentifierNumeric && id.m_identifier.numeric == QxIds::ServerObject;
}

// The fields every change event takes from its source; Message and Severity as a single change has them.
tagEnumStatusCode SetSourceFields(QxServerBaseEventNotification& event, const QxServerBaseNode* source) {
    // Each setter runs only while the status is not bad, so the first failure skips the remaining
    // ones and is what the caller gets back. Fields written before that failure stay in the event.
    tagEnumStatusCode status = event.setSourceNode(source->getNodeId());
    if (!QxStatusIsBad(status)) {
        // The name is copied into a local string so that the lock can be dropped before
        // setSourceName runs. A null text leaves the copy empty, and the source name is then set
        // to an empty string.
        std::string name;
        {
            // A rename replaces the text under this lock.
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            const char* text = source->getBrowseName().getName();
            if (text != nullptr) name = text;
        }
        status = event.setSourceName(name);
    }
    // One reading of the clock serves both fields, so Time and ReceiveTime are equal.
    const DateTimeStruct now = DateTimeStruct::utcNow();
    if (!QxStatusIsBad(status)) status = event.setTime(now);
    if (!QxStatusIsBad(status)) status = event.setReceiveTime(now);
    if (!QxStatusIsBad(status)) status = event.setMessage(LocalizedTextStruct());
    if (!QxStatusIsBad(status)) status = event.setSeverity(1);
    return status;
}

// A numeric NodeId in namespace 0, the standard OPC UA namespace: Numeric0(2133) yields
// ns=0;i=2133.
NodeIdStruct Numeric0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

}  // namespace

void QxLogWorkItemDuration(const char* source, unsigned int number, uint32_t startTick) {
    // The subtraction is unsigned, so it stays right when the 32-bit tick counter wraps between
    // the two readings: a start of 0xFFFFFFF0 and a current tick of 0x10 give 0x20, that is 32 ms.
    const uint32_t elapsed = NaltoUtil::Timer::currentTickCount() - startTick;
    const unsigned int level = elapsed > 499 ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info;
    NALTO_LOG_SRC(level, NaltoUtil::TraceGroup::Core, source,
                  "WorkItem " << number << " took " << elapsed << "ms");
}

// ---------------------------------------------------------------- model change event

QxServerModelChangeEvent::QxServerModelChangeEvent() {
    const NodeIdStruct type = Numeric0(2133);
    init_API(&type);
}

// The checks run in a fixed order: a null source is BadInvalidArgument even with an empty map,
// while an empty map is BadNothingToDo even when the source is of the wrong kind. Changes is
// stored last, so a failure on the way leaves the event without the new Changes but possibly with
// new source fields.
tagEnumStatusCode QxServerModelChangeEvent::setModelChangeInformation(const QxServerBaseNode* source,
                                                                      const QxModelChangeMap& changes) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (changes.empty()) return QxStatus(OpcUa_BadNothingToDo);
    if (!IsChangeEventSource(source)) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = SetSourceFields(*this, source);
    if (QxStatusIsBad(status)) return status;
    // Sized up front so that the loop can fill the records by index and the array setter gets one
    // contiguous block.
    std::vector<ModelChangeStructureDataTypeStruct> records(changes.size());
    size_t i = 0;
    for (const auto& entry : changes) {
        // The affected node comes from the entry's value, not from the map key; the work item uses
        // the key for its node lookup.
        status = records[i].m_affected.set(entry.second.m_affected);
        if (!QxStatusIsBad(status)) status = records[i].m_affectedType.set(entry.second.m_affectedType);
        if (QxStatusIsBad(status)) return status;
        records[i].m_verb = entry.second.m_verb;
        ++i;
    }
    ValueStruct value;
    status = value.setModelChangeStructureDataTypeArray(records.data(), static_cast<int>(records.size()));
    if (QxStatusIsBad(status)) return status;
    QualifiedNameStruct name("Changes", 0);
    return setProperty_API(&name, &value);
}

// ---------------------------------------------------------------- semantic change event

QxServerSemanticChangeEvent::QxServerSemanticChangeEvent() {
    const NodeIdStruct type = Numeric0(2738);
    init_API(&type);
}


// Follows the same order of checks as the model change. A null node in the list is found only
// inside the loop, after the source fields have been written.
tagEnumStatusCode QxServerSemanticChangeEvent::setSemanticChangeInformation(
    const QxServerBaseNode* source, const std::vector<KwCmnPointer<QxServerBaseNode>>& nodes) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (nodes.empty()) return QxStatus(OpcUa_BadNothingToDo);
    if (!IsChangeEventSource(source)) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = SetSourceFields(*this, source);
    if (QxStatusIsBad(status)) return status;
    std::vector<SemanticChangeStructureDataTypeStruct> records(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].isNull()) return QxStatus(OpcUa_BadInvalidArgument);
        status = records[i].m_affected.set(nodes[i]->getNodeId());
        const unsigned int nodeClass = nodes[i]->getNodeClass_API();
        // In OPC UA only Objects and Variables have a type definition. For other node classes, or
        // when no type address is found, m_affectedType keeps its default value and the record is
        // still sent.
        if (!QxStatusIsBad(status) && (nodeClass == QxNodeClass::Object || nodeClass == QxNodeClass::Variable)) {
            // The type definition as it is now, not as it was when the change happened.
            const NodeIdStruct* type = nodes[i]->getTypeAddress();
            if (type != nullptr) status = records[i].m_affectedType.set(*type);
        }
        if (QxStatusIsBad(status)) return status;
    }
    ValueStruct value;
    status = value.setSemanticChangeStructureDataTypeArray(records.data(), static_cast<int>(records.size()));
    if (QxStatusIsBad(status)) return status;
    QualifiedNameStruct name("Changes", 0);
    return setProperty_API(&name, &value);
}

// ---------------------------------------------------------------- refresh notifications

namespace {

// Shared by the three refresh constructors, which differ only in type number and message text. No
// source node or source name is set here.
void BuildRefreshEvent(QxServerBaseEventNotification& event, unsigned int type, const char* message) {
    const NodeIdStruct eventType = Numeric0(type);
    event.init_API(&eventType);
    const DateTimeStruct now = DateTimeStruct::utcNow();
    event.setTime(now);
    event.setReceiveTime(now);
    event.setMessage(LocalizedTextStruct(std::string(message), std::string()));
    event.setSeverity(1);
    // Declared outside the block so that the number outlives the lock, which covers just the draw.
    unsigned int number;
    {
        // Drawn as a condition's report draws it, so that the two never hand out one number twice in a row.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        number = EventRegistry::instance()->getNextFreeEventId();
    }
    // The number is laid out low byte first whatever the byte order of the host: 0x01020304
    // becomes the bytes 04 03 02 01.
    const unsigned char bytes[4] = {static_cast<unsigned char>(number & 0xFF),
                                    static_cast<unsigned char>((number >> 8) & 0xFF),
                                    static_cast<unsigned char>((number >> 16) & 0xFF),
                                    static_cast<unsigned char>((number >> 24) & 0xFF)};
    event.setEventId(ByteStringStruct(4, bytes));
}

}  // namespace

QxServerRefreshStartEvent::QxServerRefreshStartEvent() { BuildRefreshEvent(*this, 2787, "Refresh start"); }

QxServerRefreshEndEvent::QxServerRefreshEndEvent() { BuildRefreshEvent(*this, 2788, "Refresh end"); }

QxServerRefreshRequiredEvent::QxServerRefreshRequiredEvent() { BuildRefreshEvent(*this, 2789, "Refresh required"); }

// ---------------------------------------------------------------- model change work item

QxServerReportModelChangeEventWorkItem::QxServerReportModelChangeEventWorkItem(KwCmnPointer<QxServerBaseNode> server,
                                                                               const QxModelChangeMap& changes,
                                                                               const LocalizedTextStruct* message,
                                                                               unsigned short severity)
    : m_server(server), m_changes(changes), m_severity(severity) {
    // m_changes is a copy of the caller's map, so the caller may alter or drop its own once the
    // item is constructed, even though execute runs later.
    setName("ReportModelChangeEvent");
    // Without a message, m_message keeps its default value, and execute puts that into the event.
    if (message != nullptr) m_message.set(*message, false);
}

QxServerReportModelChangeEventWorkItem::~QxServerReportModelChangeEventWorkItem() {}

// Works in two stages: the application callback gets the changed nodes, then the event is built
// and reported. A missing callback or a failed array allocation ends the work before the event,
// with an error in the log.
void QxServerReportModelChangeEventWorkItem::execute() {
    static const char* const cSource = "QxServerReportModelChangeEventWorkItem";
    const uint32_t start = NaltoUtil::Timer::currentTickCount();
    // A null server does not stop the callback below; it only keeps the event from being built.
    tagEnumStatusCode status = m_server.isNull() ? QxStatus(OpcUa_BadInvalidArgument) : QxStatus(OpcUa_Good);
    const QxSAddressSpaceRootOnIncrementNodeVersionFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    bool report = true;
    if (callback == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Invalid callback handle for m_QxSAddressSpaceRootOnIncrementNodeVersion!");
        status = QxStatus(OpcUa_BadInternalError);
        report = false;
    } else {
        // The extra slot keeps the requested size above zero when the map is empty. It is not
        // included in the count given to the callback.
        void** nodes = static_cast<void**>(QxAllocateMemoryInitialized(sizeof(void*) * (m_changes.size() + 1)));
        if (nodes == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
            report = false;
        } else {
            // These pointers keep the nodes referenced while the callback works with the raw
            // addresses, since the lock that covered the lookup is gone by then. Without them a
            // node deleted meanwhile could leave a dangling entry.
            std::vector<KwCmnPointer<QxServerBaseNode>> held;
            held.reserve(m_changes.size());
            {
                // getNodeInternalNoLock leaves the locking to its caller, so the whole loop runs
                // under one hold of the lock.
                NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
                size_t i = 0;
                for (const auto& entry : m_changes) {
                    KwCmnPointer<QxServerBaseNode> node =
                        root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getNodeInternalNoLock(&entry.first);
                    // The slot is filled even when the pointer is null, so the array keeps one
                    // position per map entry. With no root, all those entries are null.
                    nodes[i++] = node.get();
                    held.push_back(node);
                }
            }
            // Called after the lock is released, so application code does not run while holding
            // it. The array is freed straight afterwards and is valid only during the call.
            callback(root.get(), static_cast<unsigned int>(m_changes.size()), nodes);
            QxFreeMemory(nodes);
        }
    }
    if (report && !QxStatusIsBad(status)) {
        // With nothrow, a failed allocation yields a null pointer, which becomes a status to log
        // instead of an exception on the worker thread.
        KwCmnPointer<QxServerModelChangeEvent> event(new (std::nothrow) QxServerModelChangeEvent());
        if (event.isNull()) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            status = event->setModelChangeInformation(m_server.get(), m_changes);
            // Message and severity must follow setModelChangeInformation, which writes an empty
            // message and severity 1 and would overwrite the item's own values.
            if (!QxStatusIsBad(status)) status = event->setMessage(m_message);
            if (!QxStatusIsBad(status)) status = event->setSeverity(m_severity);
            if (!QxStatusIsBad(status)) status = event->report_API(m_server.get());
        }
    }
    if (QxStatusIsBad(status))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not report ModelChange event: " << StatusText(status));
    // Reached on success and failure alike, so each run leaves a timing record.
    QxLogWorkItemDuration(cSource, cNumber, start);
}

// ---------------------------------------------------------------- semantic change work item

QxServerReportSemanticChangeEventWorkItem::QxServerReportSemanticChangeEventWorkItem(
    KwCmnPointer<QxServerBaseNode> server, KwCmnPointer<QxServerBaseNode> node)
    : m_server(server), m_nodes(1, node) {
    // The list holds exactly one entry, even for a null node. Such an item therefore fails with
    // BadInvalidArgument in setSemanticChangeInformation, not with BadNothingToDo.
    setName("ReportSemanticChangeEvent");
}

QxServerReportSemanticChangeEventWorkItem::~QxServerReportSemanticChangeEventWorkItem() {}

void QxServerReportSemanticChangeEventWorkItem::execute() {
    static const char* const cSource = "QxServerReportSemanticChangeEventWorkItem";
    const uint32_t start = NaltoUtil::Timer::currentTickCount();
    // The status starts out bad, so a null server goes straight to the error log below.
    tagEnumStatusCode status = QxStatus(OpcUa_BadInvalidArgument);
    if (!m_server.isNull()) {
        KwCmnPointer<QxServerSemanticChangeEvent> event(new (std::nothrow) QxServerSemanticChangeEvent());
        if (event.isNull()) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            status = event->setSemanticChangeInformation(m_server.get(), m_nodes);
            // Nothing is set between the two calls, so a semantic change goes out with the empty
            // message and severity 1 from SetSourceFields.
            if (!QxStatusIsBad(status)) status = event->report_API(m_server.get());
        }
    }
    if (QxStatusIsBad(status))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Could not report SemanticChange event: " << StatusText(status));
    QxLogWorkItemDuration(cSource, cNumber, start);
}
