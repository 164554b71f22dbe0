#include "core/server/qxservereventmonitoreditem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/addressspaceenums.h"
#include "core/server/ievent.h"
#include "core/server/iqueryfiltertarget.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxcontentfiltervalidator.h"
#include "core/server/qxeventfieldcache.h"
#include "core/server/qxfilterbounds.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverchangeevents.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserversession.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversubscription.h"
#include "core/types/filterstructs.h"
#include "core/types/numericrangestruct.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "core/types/valueheapbytes.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;
namespace TraceLevel = NaltoUtil::TraceLevel;
namespace TraceGroup = NaltoUtil::TraceGroup;

namespace {

// The records of event items go out under the name of the monitored item's source.
const char* const cSource = "QxServerMonitoredItem";
constexpr unsigned int cAttributeEventNotifier = 12;
// The capacity of a queue in a refresh that has not ended: nothing overflows.
constexpr unsigned int cUnboundedCapacity = 0xFFFFFFFFu;

bool IsBad(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }
bool IsBadOrUncertain(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0xC0000000u) != 0; }
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

unsigned int MaxEventQueueSize() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? QxApplication::cMaxEventMonitoringQueueSize
                                : application->getMaxEventMonitoringQueueSize_API();
}

}  // namespace

QxServerEventMonitoredItem::QxServerEventMonitoredItem(unsigned int subscriptionId)
    : m_eventFilter(new (std::nothrow) EventFilterStruct()),
      m_nextTurn(1),
      m_nextQueuedTurn(1),
      m_subscriptionId(subscriptionId) {
    init();
}

void QxServerEventMonitoredItem::init() {
    m_refreshRequiredPosition = 0;
    m_refreshStartMark = 0;
    m_refreshEndMark = 0;
    m_refreshEndTurn = 0;
    if (m_eventFilter != nullptr) m_eventFilter->clear();
    m_compiledWhere.reset();
    m_whereCharge.release();
}

QxServerEventMonitoredItem::~QxServerEventMonitoredItem() {
    QxServerEventMonitoredItem::clear();
}

unsigned int QxServerEventMonitoredItem::getSubscriptionId() const {
    KwCmnPointer<QxServerSubscription> subscription = getSubscription();
    return subscription.isNull() ? m_subscriptionId : subscription->getSubscriptionId();
}

// ---------------------------------------------------------------- pool

QxServerEventMonitoredItem::EventFieldList* QxServerEventMonitoredItem::takeEntry() {
    EventFieldList* entry = SynchedReusableItemServer<EventFieldList>::take(s_EventFieldListServer);
    if (entry != nullptr) entry->m_pNext = entry->m_pPrevious = nullptr;
    return entry;
}

void QxServerEventMonitoredItem::giveBack(EventFieldList* entry) {
    SynchedReusableItemServer<EventFieldList>::giveBack(s_EventFieldListServer, entry);
}

// ---------------------------------------------------------------- create and node

tagEnumStatusCode QxServerEventMonitoredItem::create(QxServerSubscription* subscription, QxServerBaseNode* node,
                                                     tagEnumTimestampsToReturn timestamps,
                                                     const OpcUa_ReadValueId& itemToMonitor,
                                                     const OpcUa_MonitoringMode& mode,
                                                     const OpcUa_MonitoringParameters& parameters,
                                                     OpcUa_ExtensionObject& filterResult) {
    tagEnumStatusCode status =
        QxServerMonitoredItem::create(subscription, node, timestamps, itemToMonitor, mode, parameters, filterResult);
    if (!IsBadOrUncertain(status)) {
        if (static_cast<unsigned int>(mode) == cModeSampling) {
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Sampling monitoring mode is not supported for event monitored items.");
            status = QxStatus(OpcUa_BadNotSupported);
        } else if (itemToMonitor.AttributeId != cAttributeEventNotifier) {
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Attribute ID must be set to EventNotifier for event monitored items.");
            status = QxStatus(OpcUa_BadFilterNotAllowed);
        } else {
            setQueueSize(parameters.QueueSize);
            return QxStatus(OpcUa_Good);
        }
    }
    clear();
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::attachToNode(QxServerBaseNode* node) {
    SyncLock guard(s_LifeTimeSemaphore);
    if (node == nullptr) {
        if (m_listNode == nullptr) return QxStatus(OpcUa_Good);
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Invalid server node (NULL).");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    const unsigned int nodeClass = node->getNodeClass_API();
    if (nodeClass == QxNodeClass::Object) {
        const QxServerObject* object = dynamic_cast<const QxServerObject*>(node);
        if (object == nullptr || (object->getEventNotifier() & cSubscribeToEvents) == 0) {
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "The nodes to which the MI subscribes must have the 'SubscribeToEvens' flags in the "
                          "EventNotifier attribute set.");
            return QxStatus(OpcUa_BadNodeAttributesInvalid);
        }
    } else if (nodeClass != QxNodeClass::View) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Event monitored items may be used to subscribe only to Object or View nodes.");
        return QxStatus(OpcUa_BadFilterNotAllowed);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    // The old node's reference, or the waiting queue's, may be the only one: the item must outlive the move.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    if (m_listNode == node) {
        if (!root.isNull()) root->forgetDanglingMonitoredItem(this);
        return QxStatus(OpcUa_Good);
    }
    if (m_listNode != nullptr) disconnectFromNode();
    const tagEnumStatusCode status = node->registerEventMonitoredItem(this);
    if (IsBad(status)) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "Monitored item could not be registered with the node: " << StatusName(status));
        return status;
    }
    if (m_nodeIdToMonitor.isNull_API()) m_nodeIdToMonitor.set(node->getNodeId());
    // Attached: the item no longer waits, whichever NodeId it waited under.
    if (!root.isNull()) root->forgetDanglingMonitoredItem(this);
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::disconnectFromNode() {
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_listNode == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // The object's reference may be the last one.
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    return m_listNode->unregisterEventMonitoredItem(this);
}

void QxServerEventMonitoredItem::handleNodeRemoval() {
    SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerMonitoredItem> keep(this);
    if (m_listNode != nullptr && m_nodeIdToMonitor.isNull_API()) m_nodeIdToMonitor.set(m_listNode->getNodeId());
    disconnectFromNode();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull() && !m_nodeIdToMonitor.isNull_API() && !m_waiting)
        root->addDanglingMonitoredItem(m_nodeIdToMonitor, KwCmnPointer<QxServerMonitoredItem>(this));
}

void QxServerEventMonitoredItem::clear() {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::clear();
    emptyQueue();
    // Outcomes still waiting for their turn go too, and so do those of reports still in progress.
    for (auto& finished : m_finishedTurns)
        if (finished.second != nullptr) giveBack(finished.second);
    m_finishedTurns.clear();
    m_nextQueuedTurn = m_nextTurn;
    m_refreshRequiredPosition = m_refreshStartMark = m_refreshEndMark = 0;
    m_refreshEndTurn = 0;
    m_queueCapacity = m_queueSize;
    // A cleared item reports nothing more: its where clause no longer counts against the budgets.
    m_whereCharge.release();
}

tagEnumStatusCode QxServerEventMonitoredItem::dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) {
    return QxStatus(OpcUa_BadInvalidState);
}

// ---------------------------------------------------------------- filter and parameters

tagEnumStatusCode QxServerEventMonitoredItem::setFilter(const OpcUa_ExtensionObject& filter,
                                                        OpcUa_ExtensionObject& filterResult) {
    if (filter.Encoding == OpcUa_ExtensionObjectEncoding_None) {
        NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                      "No event filter has been specified for event monitored item.");
        return QxStatus(OpcUa_BadEventFilterInvalid);
    }
    const tagEnumStatusCode decoded = checkDecodedFilter(filter);
    if (decoded != OpcUa_Good) return decoded;
    if (filter.Body.EncodeableObject.Type->TypeId != cEventFilterTypeId) return QxStatus(OpcUa_BadEncodingError);

    const OpcUa_EventFilter& decodedFilter = *static_cast<const OpcUa_EventFilter*>(filter.Body.EncodeableObject.Object);
    /* Every select clause is a field of every event queued: their count is
     * bounded before anything is copied. */
    {
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        const unsigned int maxSelect = application.isNull() ? QxApplication::cDefaultMaxSelectClausesPerEventFilter
                                                            : application->getMaxSelectClausesPerEventFilter_API();
        if (decodedFilter.SelectClauses != nullptr && decodedFilter.NoOfSelectClauses > 0 &&
            static_cast<unsigned int>(decodedFilter.NoOfSelectClauses) > maxSelect) {
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Event filter refused: " << decodedFilter.NoOfSelectClauses
                                                   << " select clauses, at most " << maxSelect);
            return QxStatus(OpcUa_BadTooManyOperations);
        }
    }
    /* Its operands, paths and encoded size are bounded, and its elements
     * and bytes charged, before anything is copied or walked: a filter
     * beyond a bound or a budget costs nothing more than its decoding and
     * one walk over it. The item's old filter stays charged until the new
     * one replaces it, but does not count against the new one. */
    unsigned long long bytes = 0;
    const tagEnumStatusCode bounded = QxFilterBounds::checkEventFilter(decodedFilter, bytes);
    if (IsBad(bounded)) return bounded;
    QxFilterElementCharge charge;
    {
        KwCmnPointer<QxServerSubscription> subscription = getSubscription();
        KwCmnPointer<QxServerSession> session = subscription.isNull() ? nullptr : subscription->getSession();
        const int elements = decodedFilter.WhereClause.Elements != nullptr ? decodedFilter.WhereClause.NoOfElements : 0;
        SyncLock guard(s_LifeTimeSemaphore);  // m_whereCharge
        const tagEnumStatusCode charged =
            charge.take(session.isNull() ? nullptr : session->getFilterElementBudget(),
                        elements > 0 ? static_cast<unsigned long long>(elements) : 0, bytes, &m_whereCharge);
        if (IsBad(charged)) return charged;
    }
    EventFilterStruct* copy = new (std::nothrow) EventFilterStruct();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    tagEnumStatusCode status = copy->set(decodedFilter);
    if (IsBad(status)) {
        delete copy;
        return status;
    }
    // One result per select clause, all Good: the select clauses are resolved per event.
    EventFilterResultStruct result;
    if (copy->m_noOfSelectClauses > 0) {
        result.m_selectClauseResults = RecordList::Allocate<unsigned int>(copy->m_noOfSelectClauses);
        if (result.m_selectClauseResults == nullptr) {
            delete copy;
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        result.m_noOfSelectClauseResults = copy->m_noOfSelectClauses;
    }
    QxContentFilterValidator validator(QxContentFilterValidator::ContentFilterValidationMode_EventFilter);
    QxContentFilterTreeWalker walker;
    walker.registerVisitor(&validator);
    bool valid = true;
    status = walker.traverse(copy->m_whereClause, result.m_whereClauseResult, valid);
    if (IsBad(status)) {
        delete copy;
        return status;
    }
    if (valid) {
        std::shared_ptr<const QxCompiledContentFilter> compiled;
        if (copy->m_whereClause.m_noOfElements > 0) {
            std::shared_ptr<QxCompiledContentFilter> made(new (std::nothrow) QxCompiledContentFilter());
            if (!made || !made->compile(copy->m_whereClause)) {
                delete copy;
                return QxStatus(OpcUa_BadOutOfMemory);
            }
            compiled = std::move(made);
        }
        std::shared_ptr<EventFilterStruct> previous(copy);
        {
            SyncLock guard(s_LifeTimeSemaphore);
            m_eventFilter.swap(previous);
            m_compiledWhere.swap(compiled);
            std::swap(m_whereCharge, charge);
        }
        // The old filter goes with its compiled form and charge after the lock (or after an evaluation that holds it).
        return status;
    }
    /* A where clause with problems is refused: the item keeps the filter it
     * had (a new item is then refused by create), so it never reports more
     * than the client asked for while the client is told why. */
    delete copy;
    NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource, "Content filter is not valid.");
    status = result.getOpcUaExtensionObject(filterResult);
    return IsBad(status) ? status : QxStatus(OpcUa_BadMonitoredItemFilterInvalid);
}

void QxServerEventMonitoredItem::saveParameters(ModifiableParameters& saved) const {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::saveParameters(saved);
    if (m_eventFilter != nullptr) {
        saved.eventFilter.reset(new (std::nothrow) EventFilterStruct());
        if (saved.eventFilter) saved.eventFilter->set(*m_eventFilter);
        saved.eventFilterBytes = m_whereCharge.bytes();
    }
}

void QxServerEventMonitoredItem::restoreParameters(const ModifiableParameters& saved) {
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem::restoreParameters(saved);
    if (m_eventFilter != nullptr && saved.eventFilter) {
        // A new filter: an evaluation in progress keeps reading the one it holds.
        std::shared_ptr<EventFilterStruct> restored(new (std::nothrow) EventFilterStruct());
        if (!restored || IsBad(restored->set(*saved.eventFilter))) return;
        m_eventFilter = std::move(restored);
        // The filter held a moment ago comes back with its compiled patterns and its charge.
        std::shared_ptr<QxCompiledContentFilter> compiled(new (std::nothrow) QxCompiledContentFilter());
        if (compiled && !compiled->compile(m_eventFilter->m_whereClause)) compiled.reset();
        m_compiledWhere = std::move(compiled);  // without one, evaluations compile per event
        const std::shared_ptr<QxFilterElementBudget> budget = m_whereCharge.budget();
        m_whereCharge.force(budget,
                            m_eventFilter->m_whereClause.m_elements != nullptr
                                ? m_eventFilter->m_whereClause.m_noOfElements
                                : 0,
                            saved.eventFilterBytes);
    }
}

tagEnumStatusCode QxServerEventMonitoredItem::setSamplingInterval(double) { return QxStatus(OpcUa_Good); }

tagEnumStatusCode QxServerEventMonitoredItem::setQueueSize(unsigned int requested) {
    SyncLock guard(s_LifeTimeSemaphore);
    const unsigned int maximum = MaxEventQueueSize();
    m_queueSize = requested == 0 || requested > maximum ? maximum : requested;
    if (refeshInProgress()) return QxStatus(OpcUa_Good);
    m_queueCapacity = m_queueSize;
    bool removed = false;
    while (m_queue.count() > m_queueCapacity) {
        EventFieldList* entry;
        if (m_discardOldest) {
            entry = takeHead();
        } else {
            entry = m_queue.last();
            // The RefreshRequired entry itself may go: a new one follows.
            if (m_refreshRequiredPosition == m_queue.count()) m_refreshRequiredPosition = 0;
            m_queue.remove(entry);
            m_queuedBytes -= entry->m_queuedBytes;
            chargeQueuedNotifications(m_queue.count());
        }
        giveBack(entry);
        removed = true;
    }
    if (removed && m_refreshRequiredPosition == 0) appendRefreshRequired();
    updateAttentionState();
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- reporting

namespace {

// The turn offered to the next reportEvent of one item on this thread.
struct OfferedTurn {
    const QxServerMonitoredItem* item;
    unsigned long long turn;
};
thread_local OfferedTurn t_offeredTurn{nullptr, 0};

}  // namespace

void QxServerEventMonitoredItem::offerEventTurn(const QxServerMonitoredItem* item, unsigned long long turn) {
    t_offeredTurn = OfferedTurn{turn != 0 ? item : nullptr, turn};
}

unsigned long long QxServerEventMonitoredItem::takeEventTurn(const QxServerMonitoredItem* item) {
    if (item == nullptr || t_offeredTurn.item != item) return 0;
    const unsigned long long turn = t_offeredTurn.turn;
    t_offeredTurn = OfferedTurn{nullptr, 0};
    return turn;
}

unsigned long long QxServerEventMonitoredItem::reserveEventTurn() {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_nextTurn++;
}

void QxServerEventMonitoredItem::abandonEventTurn(unsigned long long turn) {
    SyncLock guard(s_LifeTimeSemaphore);
    finishTurn(turn, nullptr);
}

void QxServerEventMonitoredItem::finishTurn(unsigned long long turn, EventFieldList* entry) {
    if (turn < m_nextQueuedTurn || turn >= m_nextTurn) {
        // Its item was cleared since (or the turn was never handed out): nothing of it is queued.
        if (entry != nullptr) giveBack(entry);
        return;
    }
    if (turn != m_nextQueuedTurn) {
        m_finishedTurns[turn] = entry;
        return;
    }
    queueTurnOutcome(turn, entry);
    ++m_nextQueuedTurn;
    while (!m_finishedTurns.empty() && m_finishedTurns.begin()->first == m_nextQueuedTurn) {
        const unsigned long long next = m_finishedTurns.begin()->first;
        EventFieldList* nextEntry = m_finishedTurns.begin()->second;
        m_finishedTurns.erase(m_finishedTurns.begin());
        queueTurnOutcome(next, nextEntry);
        ++m_nextQueuedTurn;
    }
}

void QxServerEventMonitoredItem::queueTurnOutcome(unsigned long long turn, EventFieldList* entry) {
    if (turn == m_refreshEndTurn) {
        m_refreshEndTurn = 0;
        queueRefreshEnd(entry);
    } else if (entry != nullptr) {
        enqueueEventNotification(entry);
    }
}

tagEnumStatusCode QxServerEventMonitoredItem::reportEvent(IEvent* event) {
    unsigned long long turn = takeEventTurn(this);
    if (event == nullptr) {
        if (turn != 0) abandonEventTurn(turn);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    std::shared_ptr<const EventFilterStruct> filter;
    std::shared_ptr<const QxCompiledContentFilter> compiled;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        if (turn == 0) turn = m_nextTurn++;
        if (m_eventFilter != nullptr && m_eventFilter->m_whereClause.m_noOfElements > 0) {
            filter = m_eventFilter;
            compiled = m_compiledWhere;
        }
    }
    bool passes = true;
    if (filter) {
        /* A client's expression: evaluated with the lifetime lock released
         * (when the caller does not hold it), taken only to read an operand. */
        const tagEnumStatusCode status = QxContentFilterEvaluator::evaluateEventFilter(
            filter->m_whereClause, event->getContentFilterTarget(), passes, compiled.get(), s_LifeTimeSemaphore);
        if (status != OpcUa_Good) passes = false;
    }
    SyncLock guard(s_LifeTimeSemaphore);
    EventFieldList* entry = nullptr;
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    // The item may have been deleted or disabled meanwhile: nothing is then queued.
    if (passes && !m_scheduledForRemoval && static_cast<unsigned int>(m_monitoringMode) != cModeDisabled) {
        entry = takeEntry();
        if (entry == nullptr) {
            result = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            result = getEventFieldList(event, entry);
            if (IsBad(result)) {
                giveBack(entry);
                entry = nullptr;
            }
        }
    }
    finishTurn(turn, entry);
    return result;
}

tagEnumStatusCode QxServerEventMonitoredItem::reportEvent_API(IEvent* event, bool filter) {
    SyncLock guard(s_LifeTimeSemaphore);
    return filter ? reportEvent(event) : reportEventWithoutFiltering(event);
}

tagEnumStatusCode QxServerEventMonitoredItem::reportEvent_API(const EventFieldListStruct* fields) {
    SyncLock guard(s_LifeTimeSemaphore);
    return reportEventWithoutFiltering(fields);
}

template <class Source>
tagEnumStatusCode QxServerEventMonitoredItem::fillAndQueue(Source source) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    // A Disabled item would give the entry back at once: no fields are read for it.
    if (m_scheduledForRemoval || static_cast<unsigned int>(m_monitoringMode) == cModeDisabled)
        return QxStatus(OpcUa_Good);
    EventFieldList* entry = takeEntry();
    if (entry == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = getEventFieldList(source, entry);
    if (IsBad(status)) {
        giveBack(entry);
        return status;
    }
    return enqueueEventNotification(entry);
}

tagEnumStatusCode QxServerEventMonitoredItem::reportEventWithoutFiltering(IEvent* event) { return fillAndQueue(event); }

tagEnumStatusCode QxServerEventMonitoredItem::reportEventWithoutFiltering(const EventFieldListStruct* fields) {
    return fillAndQueue(fields);
}

// ---------------------------------------------------------------- select clauses

namespace {

std::atomic<unsigned long long> g_fieldReadings{0};

// One select clause's field of an event: Good with the value, or why there is none.
struct EventField {
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    ValueStruct value;
};

bool SameName(const QualifiedNameStruct& a, const QualifiedNameStruct& b) {
    if (a.getNamespaceIndex() != b.getNamespaceIndex()) return false;
    const char* x = a.getName();
    const char* y = b.getName();
    if (x == nullptr || y == nullptr) return x == y;
    return std::strcmp(x, y) == 0;
}

// The same field asked for: type definition, browse path and attribute (the index range is applied per item).
bool SameField(const SimpleAttributeOperandStruct& a, const SimpleAttributeOperandStruct& b) {
    if (a.m_attributeId != b.m_attributeId || a.m_noOfBrowsePath != b.m_noOfBrowsePath ||
        !(a.m_typeDefinitionId == b.m_typeDefinitionId))
        return false;
    for (unsigned int i = 0; i < a.m_noOfBrowsePath; ++i)
        if (a.m_browsePath == nullptr || b.m_browsePath == nullptr || !SameName(a.m_browsePath[i], b.m_browsePath[i]))
            return false;
    return true;
}

bool SameFields(const EventFilterStruct& a, const EventFilterStruct& b) {
    if (a.m_noOfSelectClauses != b.m_noOfSelectClauses) return false;
    if (&a == &b) return true;
    for (unsigned int i = 0; i < a.m_noOfSelectClauses; ++i)
        if (!SameField(a.m_selectClauses[i], b.m_selectClauses[i])) return false;
    return true;
}

unsigned long long Mix(unsigned long long hash, unsigned long long more) {
    hash ^= more + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash;
}

unsigned long long TextHash(unsigned long long hash, const char* text) {
    if (text == nullptr) return Mix(hash, 1);
    for (const char* c = text; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
    return Mix(hash, 2);
}

// What SameFields compares, hashed.
unsigned long long FieldsHash(const EventFilterStruct& filter) {
    unsigned long long hash = filter.m_noOfSelectClauses;
    for (unsigned int i = 0; i < filter.m_noOfSelectClauses; ++i) {
        const SimpleAttributeOperandStruct& clause = filter.m_selectClauses[i];
        const NodeIdStruct& type = clause.m_typeDefinitionId;
        hash = Mix(hash, (static_cast<unsigned long long>(type.getNamespaceIndex()) << 40) ^
                             (static_cast<unsigned long long>(type.getIdentifierType()) << 32) ^ type.getNumeric());
        if (type.getIdentifierType() != NodeIdStruct::IdentifierNumeric) hash = TextHash(hash, type.toString().c_str());
        hash = Mix(hash, clause.m_attributeId);
        hash = Mix(hash, clause.m_noOfBrowsePath);
        for (unsigned int k = 0; clause.m_browsePath != nullptr && k < clause.m_noOfBrowsePath; ++k) {
            hash = Mix(hash, clause.m_browsePath[k].getNamespaceIndex());
            hash = TextHash(hash, clause.m_browsePath[k].getName());
        }
    }
    return hash;
}

/* Reads the field of every select clause of filter from event (index ranges
 * not applied): a field that cannot be had gets the reason in its status. */
void ReadEventFields(IEvent* event, const EventFilterStruct& filter, std::vector<EventField>& fields) {
    fields.clear();
    fields.resize(filter.m_noOfSelectClauses);
    // The event's type, asked once for all select clauses.
    NodeIdStruct eventType;
    bool typeKnown = false;
    {
        const QualifiedNameStruct name("EventType", 0);
        ValueStruct type;
        if (!IsBad(event->getProperty_API(&name, &type)) && type.getArrayType() == ValueStruct::ArrayTypeScalar &&
            type.getDataType() == ValueStruct::DataTypeNodeId && type.getScalarRecord() != nullptr)
            typeKnown = !IsBad(eventType.set(*static_cast<const NodeIdStruct*>(type.getScalarRecord())));
    }
    const IContentFilterTarget* target = event->getContentFilterTarget();
    for (unsigned int i = 0; i < filter.m_noOfSelectClauses; ++i) {
        const SimpleAttributeOperandStruct& clause = filter.m_selectClauses[i];
        EventField& field = fields[i];
        g_fieldReadings.fetch_add(1, std::memory_order_relaxed);
        if (!typeKnown) {
            field.status = QxStatus(OpcUa_BadInternalError);
            NALTO_LOG_SRC(TraceLevel::Error, TraceGroup::Core, cSource,
                          "Event notification has no underlying event object nor an event type specified.");
            continue;
        }
        if (!QxServerBaseNode::isOfUAType(eventType, &clause.m_typeDefinitionId, true)) {
            field.status = QxStatus(OpcUa_Bad);
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "The event type is not of type or a sub type of the specified filter type");
            continue;
        }
        const tagEnumStatusCode found =
            target == nullptr ? QxStatus(OpcUa_BadNodeIdUnknown)
                              : target->getAttributeValue(clause.m_browsePath, clause.m_noOfBrowsePath,
                                                          static_cast<tagEnumAttributeId>(clause.m_attributeId),
                                                          &field.value);
        if (IsBad(found)) {
            field.status = QxStatus(OpcUa_BadNodeIdUnknown);
            field.value.clear();
            NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, cSource,
                          "The EventFilter : SimpleAttributeOperand browse path points to a non existing node.");
        }
    }
}

}  // namespace

struct QxEventFieldScope::Cache {
    explicit Cache(IEvent* e) : event(e) {}
    struct Reading {
        std::shared_ptr<const EventFilterStruct> filter;  // whose select clauses were read
        std::vector<EventField> fields;
    };
    IEvent* event;
    std::unordered_multimap<unsigned long long, Reading> readings;  // by FieldsHash
    unsigned long long heldBytes = 0;
};

namespace {
thread_local QxEventFieldScope::Cache* t_eventFields = nullptr;
}  // namespace

QxEventFieldScope::QxEventFieldScope(IEvent* event) : m_made(nullptr), m_outer(t_eventFields) {
    if (event == nullptr || (t_eventFields != nullptr && t_eventFields->event == event)) return;
    m_made = new (std::nothrow) Cache(event);
    if (m_made != nullptr) t_eventFields = m_made;
}

QxEventFieldScope::~QxEventFieldScope() {
    if (m_made == nullptr) return;
    t_eventFields = m_outer;
    delete m_made;
}

unsigned long long QxEventFieldScope::fieldReadings() { return g_fieldReadings.load(std::memory_order_relaxed); }

tagEnumStatusCode QxServerEventMonitoredItem::getEventFieldList(IEvent* event, EventFieldList* entry) {
    if (event == nullptr || entry == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    entry->m_clientHandle = m_clientHandle;
    if (m_eventFilter == nullptr || m_eventFilter->m_noOfSelectClauses == 0 ||
        m_eventFilter->m_selectClauses == nullptr)
        return QxStatus(OpcUa_Good);
    const EventFilterStruct& filter = *m_eventFilter;

    /* The fields come from a reading shared with the other items of this
     * delivery that ask for the same ones, else from this item's own. */
    std::vector<EventField> own;
    std::vector<EventField>* fields = nullptr;
    QxEventFieldScope::Cache* cache = t_eventFields != nullptr && t_eventFields->event == event ? t_eventFields : nullptr;
    unsigned long long hash = 0;
    if (cache != nullptr) {
        hash = FieldsHash(filter);
        auto range = cache->readings.equal_range(hash);
        for (auto it = range.first; it != range.second && fields == nullptr; ++it)
            if (SameFields(*it->second.filter, filter)) fields = &it->second.fields;
    }
    const bool shared = fields != nullptr;
    if (fields == nullptr) {
        ReadEventFields(event, filter, own);
        fields = &own;
    }
    for (unsigned int i = 0; i < filter.m_noOfSelectClauses; ++i) {
        EventField& field = (*fields)[i];
        ValueReport* report = entry->addValueReport();
        if (report == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        if (field.status != OpcUa_Good) {
            report->m_status = field.status;
            continue;
        }
        const NumericRangeStruct& range = filter.m_selectClauses[i].m_indexRange;
        if (range.getParseStatus() != OpcUa_Good) {
            report->m_status = range.getParseStatus();
        } else if (range.getCount() > 0) {
            report->m_status = field.value.getSubset(&report->m_value, &range);
        } else if (shared || cache != nullptr) {
            report->m_status = report->m_value.set(field.value, false);  // the reading stays for the next items
        } else {
            report->m_value.swap(field.value);
            report->m_status = QxStatus(OpcUa_Good);
        }
        if (report->m_status != OpcUa_Good) report->m_value.clear();
    }
    // A reading of this item's own is kept for the items after it, within the cache's bound.
    if (!shared && cache != nullptr) {
        unsigned long long bytes = 0;
        for (const EventField& field : own) bytes += sizeof(EventField) + ValueHeapBytes(field.value);
        if (bytes <= QxEventFieldScope::cMaxHeldBytes - std::min(cache->heldBytes, QxEventFieldScope::cMaxHeldBytes)) {
            QxEventFieldScope::Cache::Reading reading;
            reading.filter = m_eventFilter;
            reading.fields.swap(own);
            cache->readings.emplace(hash, std::move(reading));
            cache->heldBytes += bytes;
        }
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerEventMonitoredItem::getEventFieldList(const EventFieldListStruct* fields,
                                                               EventFieldList* entry) {
    if (fields == nullptr || entry == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    entry->m_clientHandle = m_clientHandle;
    if (fields->m_eventFields == nullptr) return QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < fields->m_noOfEventFields; ++i) {
        ValueReport* report = entry->addValueReport();
        if (report == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        report->m_status = report->m_value.set(fields->m_eventFields[i], false);
        if (report->m_status != OpcUa_Good) report->m_value.clear();
    }
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- queue

tagEnumStatusCode QxServerEventMonitoredItem::enqueueEventNotification(EventFieldList* entry) {
    if (entry == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    if (static_cast<unsigned int>(m_monitoringMode) == cModeDisabled) {
        giveBack(entry);
        return QxStatus(OpcUa_Good);
    }
    // A new event triggers the linked items, whether or not the queue had room for it.
    triggerReportedItems();
    entry->m_queuedBytes = entry->measure();
    /* A queue with room whose session or server is at its budget of queued
     * notifications overflows as a full one does (a refresh included). */
    const bool atBudget = !m_queue.empty() && m_queue.count() < m_queueCapacity && !m_queueingRefreshFrame &&
                          !notificationBudgetHasRoom(entry->m_queuedBytes);
    if (m_queue.count() < m_queueCapacity && !atBudget) {
        appendQueued(entry);
        chargeQueuedNotifications(m_queue.count());
        updateAttentionState();
        return QxStatus(OpcUa_Good);
    }
    // Once per item and overflow a record would cost more than the queue saves: counted per client address.
    if (NALTO_LOG_ENABLED(TraceLevel::Warning, TraceGroup::Core)) {
        KwCmnPointer<QxServerSubscription> subscription = getSubscription();
        KwCmnPointer<QxServerSession> session =
            subscription.isNull() ? KwCmnPointer<QxServerSession>() : subscription->getSession();
        PEER_RECORD_LOG(session.get(), PeerRecordGate::QueueOverflow, TraceLevel::Warning, TraceGroup::Core, cSource,
                        "MI  " << m_nodeIdToMonitor.toString() << ": queue overflow, " << m_queue.count()
                               << " events in queue, in refresh: " << (refeshInProgress() ? 1 : 0)
                               << (atBudget ? ", at the budget of queued notifications" : ""));
    }
    if (m_queueCapacity == 0) m_queueCapacity = 1;
    if (m_discardOldest) {
        if (atBudget) {
            giveBack(takeHead());
            /* The RefreshRequired entry that follows takes a place too: at the
             * budget the queue must not grow by it each time it is discarded. */
            if (m_refreshRequiredPosition == 0 && !m_queue.empty()) giveBack(takeHead());
        }
        while (m_queue.count() >= m_queueCapacity) giveBack(takeHead());
        /* A large entry may need the places of more than one: as many go as
         * it takes to fit the budgets in bytes (at the count of entries one
         * place is enough, taken above). */
        while (!m_queueingRefreshFrame && !m_queue.empty() && !notificationBudgetHasRoom(entry->m_queuedBytes, false))
            giveBack(takeHead());
        appendQueued(entry);
    } else if (m_queue.count() < m_queueCapacity && !atBudget) {
        appendQueued(entry);
    } else {
        giveBack(entry);
    }
    if (m_refreshRequiredPosition > 0) {
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource,
                      "   refresh already in queue at pos " << m_refreshRequiredPosition);
    } else if (appendRefreshRequired()) {
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, cSource, "   refresh required enqueued");
    }
    chargeQueuedNotifications(m_queue.count());
    updateAttentionState();
    return QxStatus(OpcUa_Good);
}

bool QxServerEventMonitoredItem::appendRefreshRequired() {
    // A flood overflows at every other event: the event is made once per item, its times set now.
    if (m_refreshRequiredEvent.isNull()) {
        m_refreshRequiredEvent = new (std::nothrow) QxServerRefreshRequiredEvent();
        if (m_refreshRequiredEvent.isNull()) return false;
    } else {
        const DateTimeStruct now = DateTimeStruct::utcNow();
        m_refreshRequiredEvent->setTime(now);
        m_refreshRequiredEvent->setReceiveTime(now);
    }
    EventFieldList* entry = takeEntry();
    if (entry == nullptr) return false;
    if (IsBad(getEventFieldList(m_refreshRequiredEvent.get(), entry))) {
        giveBack(entry);
        return false;
    }
    entry->m_queuedBytes = entry->measure();
    appendQueued(entry);
    m_refreshRequiredPosition = static_cast<unsigned int>(m_queue.count());
    chargeQueuedNotifications(m_queue.count());
    return true;
}

void QxServerEventMonitoredItem::appendQueued(EventFieldList* entry) {
    m_queue.append(entry);
    m_queuedBytes += entry->m_queuedBytes;
}

QxServerEventMonitoredItem::EventFieldList* QxServerEventMonitoredItem::takeHead() {
    EventFieldList* entry = m_queue.popFront();
    if (entry == nullptr) return nullptr;
    m_queuedBytes -= entry->m_queuedBytes;
    chargeQueuedNotifications(m_queue.count());
    if (m_refreshRequiredPosition > 0) --m_refreshRequiredPosition;
    const bool endMarkWasSet = m_refreshEndMark > 0;
    if (m_refreshStartMark > 0) {
        const bool refreshStartTaken = m_refreshStartMark == 1;
        --m_refreshStartMark;
        if (m_refreshEndMark > 0) {
            --m_refreshEndMark;
            if (refreshStartTaken && m_queueCapacity > 0) --m_queueCapacity;
        }
    } else if (m_refreshEndMark > 0) {
        --m_refreshEndMark;
        if (m_queueCapacity > 0) --m_queueCapacity;
    }
    // The RefreshEnd entry left: the refresh is over.
    if (endMarkWasSet && m_refreshEndMark == 0) m_queueCapacity = m_queueSize;
    return entry;
}

tagEnumStatusCode QxServerEventMonitoredItem::dequeueEventNotification(EventFieldList** entry) {
    if (entry == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    EventFieldList* head = takeHead();
    if (head == nullptr) return QxStatus(OpcUa_BadNotFound);
    *entry = head;
    return QxStatus(OpcUa_Good);
}

void QxServerEventMonitoredItem::emptyQueue() {
    SynchedReusableItemServer<EventFieldList>::giveBackChain(s_EventFieldListServer, m_queue.detach());
    m_queuedBytes = 0;
    chargeQueuedNotifications(0);
    /* The positions name entries that are gone: a RefreshRequired entry must
     * be queued anew after the next overflow, and a refresh whose RefreshEnd
     * went with the queue is over (one whose end is still to come is ended
     * by endRefresh). */
    m_refreshRequiredPosition = 0;
    m_refreshStartMark = 0;
    if (m_refreshEndMark > 0) {
        m_refreshEndMark = 0;
        m_queueCapacity = m_queueSize;
    }
}

unsigned long long QxServerEventMonitoredItem::getQueuedEventCount() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_queue.count();
}

unsigned int QxServerEventMonitoredItem::getRefreshRequiredPosition() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_refreshRequiredPosition;
}

unsigned int QxServerEventMonitoredItem::getRefreshStartMark() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_refreshStartMark;
}

unsigned int QxServerEventMonitoredItem::getRefreshEndMark() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_refreshEndMark;
}

bool QxServerEventMonitoredItem::hasEventNotificationsToReport() const {
    SyncLock guard(s_LifeTimeSemaphore);
    return static_cast<unsigned int>(m_monitoringMode) == cModeReporting && !m_queue.empty();
}

bool QxServerEventMonitoredItem::updateAttentionState() {
    SyncLock guard(s_LifeTimeSemaphore);
    storeAttention(!m_queue.empty());
    return m_attention;
}

// ---------------------------------------------------------------- refresh

tagEnumStatusCode QxServerEventMonitoredItem::beginRefresh(IEvent* refreshStart) {
    SyncLock guard(s_LifeTimeSemaphore);
    m_queueCapacity = cUnboundedCapacity;
    // A RefreshRequired entry already queued stays, but no longer stops a new one.
    m_refreshRequiredPosition = 0;
    const unsigned long long before = m_queue.count();
    m_queueingRefreshFrame = true;
    const tagEnumStatusCode status = reportEventWithoutFiltering(refreshStart);
    m_queueingRefreshFrame = false;
    // Only a queued RefreshStart marks a refresh: a mark on another entry would end it when that one leaves.
    m_refreshStartMark = m_queue.count() > before ? static_cast<unsigned int>(m_queue.count()) : 0;
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::fillEntry(IEvent* event, EventFieldList*& entry) {
    entry = nullptr;
    if (event == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (m_scheduledForRemoval || static_cast<unsigned int>(m_monitoringMode) == cModeDisabled)
        return QxStatus(OpcUa_Good);
    entry = takeEntry();
    if (entry == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = getEventFieldList(event, entry);
    if (IsBad(status)) {
        giveBack(entry);
        entry = nullptr;
    }
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::endRefresh(IEvent* refreshEnd) {
    SyncLock guard(s_LifeTimeSemaphore);
    EventFieldList* entry = nullptr;
    const tagEnumStatusCode status = fillEntry(refreshEnd, entry);
    queueRefreshEnd(entry);
    return status;
}

tagEnumStatusCode QxServerEventMonitoredItem::endRefresh(IEvent* refreshEnd, unsigned long long turn) {
    SyncLock guard(s_LifeTimeSemaphore);
    EventFieldList* entry = nullptr;
    const tagEnumStatusCode status = fillEntry(refreshEnd, entry);
    // A turn from before a clear is dropped by finishTurn, and with it the entry.
    if (turn >= m_nextQueuedTurn && turn < m_nextTurn) m_refreshEndTurn = turn;
    finishTurn(turn, entry);
    return status;
}

void QxServerEventMonitoredItem::queueRefreshEnd(EventFieldList* entry) {
    const unsigned long long before = m_queue.count();
    m_queueingRefreshFrame = true;
    if (entry != nullptr) enqueueEventNotification(entry);
    m_queueingRefreshFrame = false;
    const unsigned long long count = m_queue.count();
    if (count > before) {
        m_refreshEndMark = static_cast<unsigned int>(count);
        // The queue size besides every entry from RefreshStart to RefreshEnd (the start mark never exceeds the count).
        const unsigned long long held = count + m_queueSize + 1;
        const unsigned long long capacity = held > m_refreshStartMark ? held - m_refreshStartMark : m_queueSize;
        m_queueCapacity = capacity > cUnboundedCapacity ? cUnboundedCapacity : static_cast<unsigned int>(capacity);
    } else {
        // Nothing of the refresh is held any more: the queue is bounded by its size again.
        m_refreshStartMark = m_refreshEndMark = 0;
        m_queueCapacity = m_queueSize;
    }
}

bool QxServerEventMonitoredItem::refeshInProgress() const {
    SyncLock guard(s_LifeTimeSemaphore);
    // A RefreshEnd waiting for its turn still belongs to a refresh in progress.
    return m_refreshStartMark != 0 || m_refreshEndMark != 0 || m_refreshEndTurn != 0;
}

// ---------------------------------------------------------------- monitoring mode

tagEnumStatusCode QxServerEventMonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    if (static_cast<unsigned int>(mode) > cModeReporting) return QxStatus(OpcUa_BadMonitoringModeInvalid);
    bool wasEnabled;
    bool enabled;
    bool joined;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        wasEnabled = static_cast<unsigned int>(m_monitoringMode) != cModeDisabled;
        enabled = static_cast<unsigned int>(mode) != cModeDisabled;
        // An item not yet in its subscription is counted by the mode it joins with.
        joined = m_listSubscription != nullptr;
        m_monitoringMode = mode;
        updateAttentionState();
        if (wasEnabled && !enabled) emptyQueue();
    }
    if (wasEnabled != enabled && joined) reportEnabledToDiagnostics(enabled);
    return QxStatus(OpcUa_Good);
}
