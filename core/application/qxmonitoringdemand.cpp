/*
 * Keeps, for each node and attribute, a count of the monitored items that watch it and the
 * sampling intervals they ask for, and tells the application when the resulting state or fastest
 * interval changes. Items file themselves into their node's demand table and take themselves out
 * again. A report, run directly or through a work item, compares that table with
 * m_monitoringStates, the record of what was last found, and updates the record. The differences
 * go to the application's callback after the locks are released. Where both locks are needed,
 * s_LifeTimeSemaphore is taken before m_monitoringLock.
 */
#include <map>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "nalto_workitem.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSourceMonitoringDemand = "QxApplication";

/* The item's contribution to the fastest interval: whole milliseconds, or
 * cNoSamplingInterval when it gives none. -1 (no interval) gives none; so do
 * any other negative interval and NaN, which have no whole-millisecond value,
 * and intervals at or beyond cNoSamplingInterval, which cannot be told from it. */
// Intervals without items a node's demand keeps (it drops those beyond).
constexpr size_t cKeptEmptyIntervals = 4;

unsigned int wholeMilliseconds(double interval) {
    // The comparisons are negated so that NaN, which fails both of them, returns here and never
    // reaches the cast, which would be undefined for it. The cast drops the fraction: 250.9 gives
    // 250, and 0.4 gives 0.
    if (!(interval >= 0) || !(interval < static_cast<double>(cNoSamplingInterval))) return cNoSamplingInterval;
    return static_cast<unsigned int>(interval);
}

// One node's report, run on the server's worker thread with no lock of the caller held.
class MonitoringReportWorkItem : public NaltoUtil::WorkItem {
public:
    MonitoringReportWorkItem(QxApplication* application, QxServerBaseNode* node)
        : m_application(application), m_node(node) {
        setName("MonitoringReport");
    }
    // Wraps the single node in a set, so that a queued report takes the same path as a direct call
    // for many nodes.
    void execute() override {
        QxServerNodeSet nodes;
        nodes.insert(m_node);
        m_application->reportSubscriptionChanges(nodes);
    }

private:
    KwCmnPointer<QxApplication> m_application;
    KwCmnPointer<QxServerBaseNode> m_node;
};

}  // namespace

// Files the item in its node's demand (add) or takes it out again. m_demandKind, m_demandAttribute
// and m_demandInterval record how it was filed, and removal goes by them and not by the item's
// present mode or interval, which may have changed since. Filing twice or removing twice changes
// nothing, because m_demandKind is checked first.
void QxServerMonitoredItem::countMonitoringDemand(bool add) {
    if (m_listNode == nullptr) return;
    if (!add) {
        if (m_demandKind == cDemandNotFiled) return;
        QxServerBaseNode::MonitoringDemandTable* table = m_listNode->monitoringDemandForUpdate();
        // The default iterator is a placeholder for a missing table; the test for null below runs
        // first, so it is never compared or dereferenced.
        auto attribute = table == nullptr ? QxServerBaseNode::MonitoringDemandTable::iterator()
                                          : table->find(m_demandAttribute);
        if (table != nullptr && attribute != table->end()) {
            QxServerBaseNode::MonitoringDemand& demand = attribute->second;
            if (m_demandKind == cDemandPublishingInterval) {
                --demand.m_enabledAtPublishingInterval;
            } else if (m_demandKind == cDemandOwnInterval) {
                /* A few emptied intervals stay for the next item (an item is
                 * filed at interval 0 before its revised interval refiles it),
                 * so that filing items allocates nothing. */
                auto interval = demand.m_enabledByInterval.find(m_demandInterval);
                // The decrement is part of the condition and must stay ahead of the size test, so
                // that the count drops even when the interval is kept. The size includes the
                // interval just emptied: with five intervals in the map it is erased, with four it
                // stays with count 0.
                if (interval != demand.m_enabledByInterval.end() && --interval->second == 0 &&
                    demand.m_enabledByInterval.size() > cKeptEmptyIntervals)
                    demand.m_enabledByInterval.erase(interval);
            }
            // The attribute's entry goes with its last item, disabled ones included, and takes any
            // intervals kept at count 0 with it.
            if (--demand.m_items == 0) table->erase(attribute);
        }
        // Reset even when no table or entry was found, so that the item can be filed again.
        m_demandKind = cDemandNotFiled;
        m_listNode->dropEmptyMonitoringDemand();
        return;
    }
    if (m_demandKind != cDemandNotFiled) return;
    QxServerBaseNode::MonitoringDemandTable* table = m_listNode->monitoringDemandForUpdate();
    // The item stays cDemandNotFiled on this path, so a later removal does not lower counts it
    // never raised, and refileMonitoringDemand passes it over.
    if (table == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                      "Out of memory: monitored item not counted in its node's monitoring demand");
        return;
    }
    m_demandAttribute = static_cast<unsigned int>(m_attributeId);
    // Stays at this value for disabled items and for those that follow the publishing interval; a
    // filing under an own interval overwrites it below.
    m_demandInterval = cNoSamplingInterval;
    QxServerBaseNode::MonitoringDemand& demand = (*table)[m_demandAttribute];
    ++demand.m_items;
    // Tested before the interval: a disabled item counts in m_items alone, which keeps the
    // attribute known without asking for a sampling rate.
    if (static_cast<unsigned int>(m_monitoringMode) == cModeDisabled) {
        m_demandKind = cDemandDisabled;
    } else if (m_samplingInterval >= 0) {
        m_demandKind = cDemandOwnInterval;
        // The rounded value is stored because removal looks up this same key: an item asking for
        // 250.7 ms is counted under 250 and must be taken out there.
        m_demandInterval = wholeMilliseconds(m_samplingInterval);
        ++demand.m_enabledByInterval[m_demandInterval];
    } else {
        // NaN and negative intervals follow the publishing interval, as getSamplingInterval does.
        m_demandKind = cDemandPublishingInterval;
        ++demand.m_enabledAtPublishingInterval;
    }
}

// Moves a filed item to the place its present mode, attribute and interval call for. Removal comes
// first because it needs the old filing, which the second call overwrites. An item that is not
// filed stays so; this does not file it for the first time.
void QxServerMonitoredItem::refileMonitoringDemand() {
    SyncLock lifetimeGuard(s_LifeTimeSemaphore);
    if (m_demandKind == cDemandNotFiled) return;
    countMonitoringDemand(false);
    countMonitoringDemand(true);
}

// Queues the report for one node on the server's worker. With no node or no application instance
// it does nothing. If the work item cannot be created or queued, no report is made, and the node's
// recorded states are dropped when it has no data change items left.
void QxApplication::reportSubscriptionChangesLater(QxServerBaseNode* node) {
    KwCmnPointer<QxApplication> application = m_instance;
    if (node == nullptr || application.isNull()) return;
    MonitoringReportWorkItem* work = new (std::nothrow) MonitoringReportWorkItem(application.get(), node);
    ServerWorkItemProcessor::Ref processor;
    if (work != nullptr) processor = ServerWorkItemProcessor::acquire();
    // Once the processor has accepted the work item, this function no longer touches it; in the
    // other cases it is still owned here and is deleted below.
    if (processor != nullptr && !QxStatusIsBad(processor->addWorkItem(work))) return;
    delete work;
    // Unreported, but no entry outlives the items of a node that may be freed.
    SyncLock lifetimeGuard(s_LifeTimeSemaphore);
    // Entries of a node that still has items are kept, so a later report can compare against them.
    if (node->getFirstDataChangeMonitoredItem() != nullptr) return;
    SyncLock monitoringGuard(application->m_monitoringLock);
    // Erasing by key removes the entries for all of the node's attributes at once.
    application->m_monitoringStates.erase(node);
}

// Walks the node's entries, one per watched attribute, and returns end() if none matches. The
// caller holds m_monitoringLock for as long as it uses the iterator.
MonitoringStateTable::iterator QxApplication::findMonitoringState(const QxServerBaseNode* node,
                                                                  tagEnumAttributeId attributeId) {
    const auto range = m_monitoringStates.equal_range(node);
    for (auto entry = range.first; entry != range.second; ++entry)
        if (entry->second.m_attributeId == attributeId) return entry;
    return m_monitoringStates.end();
}

void QxApplication::reportSubscriptionChanges(const QxServerNodeSet& nodes) {
    if (nodes.empty()) return;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand, "ReportSubscriptionChanges:");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                  "    changedMonitoredNodes: " << static_cast<unsigned long>(nodes.size()));
    // The two vectors run in parallel: changedNodes[i] is the node that changes[i] belongs to. A
    // node with two changed attributes therefore appears twice, and the sizes may exceed the
    // reserved number.
    std::vector<void*> changedNodes;
    std::vector<MonitoringChangeStruct> changes;
    changedNodes.reserve(nodes.size());
    changes.reserve(nodes.size());

    for (const KwCmnPointer<QxServerBaseNode>& node : nodes) {
        if (node.isNull()) continue;
        // The lifetime lock keeps the node's item list still while it is read.
        SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        SyncLock monitoringGuard(m_monitoringLock);
        updateMonitoringStates(node.get(), changedNodes, changes);
    }

    if (changes.empty()) return;
    const QxApplicationHandleMonitoringChangeFunction slot =
        QxCommonCallback(s_QxCommonCallbacks.m_QxBApplicationHandleMonitoringChange);
    if (slot == nullptr) {
        /* The table is updated already: these changes are not offered again.
         * The slot only informs: an application that leaves it empty (one on
         * the core classes, a flat one that does not follow the demand) has
         * chosen not to hear, which is no fault; a Debug record says so. */
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                      "Invalid callback handle for m_QxBApplicationHandleMonitoringChange!");
        return;
    }
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                  "    Calling HandleMonitoringChange");
    slot(this, static_cast<unsigned int>(changedNodes.size()), changedNodes.data(),
         static_cast<unsigned int>(changes.size()), changes.data());
}

// Brings the node's entries in m_monitoringStates up to date with its demand and appends one
// change, with its node, for each attribute that differs. The caller holds the lifetime lock and
// m_monitoringLock: the map below keeps pointers into the node's demand table.
void QxApplication::updateMonitoringStates(QxServerBaseNode* node, std::vector<void*>& changedNodes,
                                           std::vector<MonitoringChangeStruct>& changes) {
    /* Every attribute the table holds for the node, and every attribute its
     * items watch, with what those items ask (null: no item watches it). */
    static const QxServerBaseNode::MonitoringDemand* const cNoItems = nullptr;
    std::map<unsigned int, const QxServerBaseNode::MonitoringDemand*> demandByAttribute;
    const auto range = m_monitoringStates.equal_range(node);
    for (auto entry = range.first; entry != range.second; ++entry)
        demandByAttribute.emplace(static_cast<unsigned int>(entry->second.m_attributeId), cNoItems);
    if (const QxServerBaseNode::MonitoringDemandTable* table = node->getMonitoringDemand())
        for (const auto& attribute : *table)
            if (attribute.second.m_items != 0) demandByAttribute[attribute.first] = &attribute.second;

    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                  "    MI's for current node '" << node->getNodeId().toString()
                                                << "': " << node->getDataChangeMonitoredItemCount());

    for (const auto& attribute : demandByAttribute) {
        const tagEnumAttributeId attributeId = static_cast<tagEnumAttributeId>(attribute.first);
        const QxServerBaseNode::MonitoringDemand* demand = attribute.second;
        const unsigned long long itemCount = demand == nullptr ? 0 : demand->m_items;
        MonitoringStateTable::iterator entry = findMonitoringState(node, attributeId);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                      "    MIs for Attribute '" << QxMonitoringAttributeName(attribute.first)
                                                << "': " << static_cast<unsigned long>(itemCount));
        MonitoringChangeStruct change;
        change.m_attributeId = attribute.first;

        if (itemCount == 0) {
            if (entry == m_monitoringStates.end()) continue;
            change.m_minimumSamplingInterval = cNoSamplingInterval;
            // The old state is copied out before the erase, which invalidates the iterator.
            change.m_previousState = static_cast<int>(entry->second.m_monitoringState);
            change.m_currentState = static_cast<int>(cMonitoringStateNotMonitored);
            m_monitoringStates.erase(entry);
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    Remove entry from no longer monitored attribute (last MIs removed) -> update required");
            changes.push_back(change);
            changedNodes.push_back(node);
            continue;
        }

        // A new entry starts with state 0 and no interval, so the comparison further down serves
        // new and existing entries alike, and the change reports 0 as the previous state.
        if (entry == m_monitoringStates.end()) {
            // multimap insertion goes after the node's other entries.
            entry = m_monitoringStates.insert(
                {node, {attributeId, cNoSamplingInterval, static_cast<tagEnumMonitoringState>(0)}});
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    New MI for this attribute");
        } else {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    Existing Item for this attribute");
        }

        unsigned int state = cMonitoringStateDisabled;
        unsigned int interval = cNoSamplingInterval;
        // The first interval with a count above 0 is taken as the fastest, which relies on the
        // container running in ascending order. With counts 0 at 50, 2 at 100 and 1 at 500, the
        // result is 100.
        for (const auto& enabled : demand->m_enabledByInterval) {
            if (enabled.second == 0) continue;  // kept empty
            state = cMonitoringStateActive;
            interval = enabled.first;
            break;
        }
        // The count spares the walk over the node's items when none of them follows the publishing
        // interval.
        if (demand->m_enabledAtPublishingInterval != 0) {
            // Their interval is their subscription's, which changes without them: these are looked at.
            state = cMonitoringStateActive;
            for (QxServerMonitoredItem* item = node->getFirstDataChangeMonitoredItem(); item != nullptr;
                 item = item->getNextDataChangeMonitoredItem()) {
                // Disabled items and those with an interval of their own are passed over by their
                // recorded kind; the latter are already covered by the loop above.
                if (item->m_demandKind != QxServerMonitoredItem::cDemandPublishingInterval ||
                    item->m_demandAttribute != attribute.first)
                    continue;
                // With 500 found above and an item here at 200.5, the interval becomes 200. An
                // item without a usable interval yields cNoSamplingInterval, which never lowers
                // the result, though the state is still active.
                const unsigned int itemInterval = wholeMilliseconds(item->getSamplingInterval());
                if (itemInterval < interval) interval = itemInterval;
            }
        }

        MonitoringStateEntry& stored = entry->second;
        const unsigned int storedState = static_cast<unsigned int>(stored.m_monitoringState);
        const bool intervalChanged = interval != stored.m_fastestSamplingInterval;
        const bool stateChanged = state != storedState;
        if (intervalChanged)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    Changed min. sampling rate from " << stored.m_fastestSamplingInterval << " to "
                                                                 << interval << " -> update required");
        if (stateChanged)
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    Changed monitoring state from " << QxMonitoringStateName(storedState) << " to "
                                                               << QxMonitoringStateName(state)
                                                               << " -> update required");
        else
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceMonitoringDemand,
                          "    Keep monitoring state " << QxMonitoringStateName(state)
                                                       << (intervalChanged ? " -> update required"
                                                                           : " -> no update required "));
        // Either difference is enough for a report: a faster interval at an unchanged active state
        // is passed on too.
        if (!intervalChanged && !stateChanged) continue;

        change.m_minimumSamplingInterval = interval;
        change.m_previousState = static_cast<int>(storedState);
        change.m_currentState = static_cast<int>(state);
        // The record is updated before the callback is called, so a second report with unchanged
        // demand finds no difference and stays silent.
        stored.m_fastestSamplingInterval = interval;
        stored.m_monitoringState = static_cast<tagEnumMonitoringState>(state);
        changes.push_back(change);
        changedNodes.push_back(node);
    }
}
