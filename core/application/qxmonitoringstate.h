/* The application's monitoring demand: for every node attribute that
 * data-change monitored items watch, whether any of them samples and how fast
 * the fastest one does. The application keeps the table (under its
 * monitoring lock) and reports each change of an entry to the application's
 * code through the monitoring-change slot of the common callback table.
 *
 * The table is keyed by the node's identity and keeps no node alive: a node
 * that releases its data-change items reports itself, which removes its
 * entries. */
#ifndef QXMONITORINGSTATE_H_
#define QXMONITORINGSTATE_H_

#include <map>
#include <set>
#include <vector>

#include "ostrik_export.h"
#include "refcounted.h"

class MonitoringChangeStruct;
class QxServerBaseNode;
enum tagEnumAttributeId : unsigned int;
enum tagEnumMonitoringState : unsigned int;

// Monitoring states (tagEnumMonitoringState).
constexpr unsigned int cMonitoringStateNotMonitored = 0;
constexpr unsigned int cMonitoringStateDisabled = 1;
constexpr unsigned int cMonitoringStateActive = 2;
// The fastest sampling interval of an attribute whose items give none.
constexpr unsigned int cNoSamplingInterval = 0xFFFFFFFFu;

// The state of one watched attribute of a node. NotMonitored is never stored.
struct MonitoringStateEntry {
    tagEnumAttributeId m_attributeId;
    // Whole milliseconds; cNoSamplingInterval when no enabled item gives one.
    unsigned int m_fastestSamplingInterval;
    tagEnumMonitoringState m_monitoringState;
};

// At most one entry per node and attribute; a node's entries in insertion order.
typedef std::multimap<const QxServerBaseNode*, MonitoringStateEntry> MonitoringStateTable;

// The nodes of one report, in the set's own order.
typedef std::set<KwCmnPointer<QxServerBaseNode>> QxServerNodeSet;

// The names of an attribute id and a monitoring state, for log texts.
OSTRIK_EXPORT const char* QxMonitoringAttributeName(unsigned int attributeId);
OSTRIK_EXPORT const char* QxMonitoringStateName(unsigned int state);

#endif
