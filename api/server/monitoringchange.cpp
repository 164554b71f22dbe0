/*
 * Carries a monitoring change in two forms: an owning copy that reads the fields of its own
 * record, and a view that asks the core's getter functions about a record held elsewhere. Both
 * give out their record through getInternHandle, and that is how the copy can be built from either
 * form.
 */
#include "api/server/monitoringchange.h"

#include "api/recordstorage.h"
#include "capi/QxRecords.h"
#include "capi/QxServerSessionApi.h"

namespace Velquin {

// Instantiated here in Velquin, before Server opens. The size and alignment come from
// QxMonitoringChange because the header only declares MonitoringChangeStruct.
template class Record<MonitoringChangeStruct, sizeof(QxMonitoringChange), alignof(QxMonitoringChange)>;
namespace Server {

IMonitoringChange::~IMonitoringChange() {}

MonitoringChange::MonitoringChange() {}
MonitoringChange::MonitoringChange(const IMonitoringChange* other) {
    // A null other leaves the record as its own constructor made it.
    if (other != nullptr)
        QxMonitoringChangeSet(record(), static_cast<const MonitoringChangeStruct*>(other->getInternHandle()));
}
MonitoringChange::MonitoringChange(const IMonitoringChange& other) : MonitoringChange(&other) {}
// The constructor taking the interface does not count as a copy constructor, so without this one
// the compiler would supply a memberwise copy.
MonitoringChange::MonitoringChange(const MonitoringChange& other)
    : MonitoringChange(static_cast<const IMonitoringChange*>(&other)) {}
MonitoringChange::~MonitoringChange() {}
MonitoringChange& MonitoringChange::operator=(const MonitoringChange& other) {
    // Self-assignment is skipped, so the core never gets one record as both source and target.
    if (&other != this) QxMonitoringChangeSet(record(), other.record());
    return *this;
}
double MonitoringChange::getMinimumSamplingInterval() const { return record()->m_minimumSamplingInterval; }
unsigned int MonitoringChange::getAttributeId() const { return record()->m_attributeId; }
unsigned int MonitoringChange::getPreviousState() const { return static_cast<unsigned int>(record()->m_previousState); }
unsigned int MonitoringChange::getCurrentState() const { return static_cast<unsigned int>(record()->m_currentState); }
void* MonitoringChange::getInternHandle() const { return const_cast<MonitoringChangeStruct*>(record()); }

InnerMonitoringChange::InnerMonitoringChange() : m_record(nullptr) {}
InnerMonitoringChange::~InnerMonitoringChange() {}
// Only the pointer is kept, so the record must outlive every read through this view.
void InnerMonitoringChange::initInner(MonitoringChangeStruct* record) { m_record = record; }
double InnerMonitoringChange::getMinimumSamplingInterval() const {
    double value = 0;
    // The call's status is dropped; value starts at 0, so a getter that writes nothing answers 0.
    QxSMonitoringChangeGetMinimumSamplingInterval(m_record, &value);
    return value;
}
unsigned int InnerMonitoringChange::getAttributeId() const {
    unsigned int value = 0;
    QxSMonitoringChangeGetAttributeId(m_record, &value);
    return value;
}
unsigned int InnerMonitoringChange::getPreviousState() const {
    unsigned int value = 0;
    QxSMonitoringChangeGetPreviousState(m_record, &value);
    return value;
}
unsigned int InnerMonitoringChange::getCurrentState() const {
    unsigned int value = 0;
    QxSMonitoringChangeGetCurrentState(m_record, &value);
    return value;
}
void* InnerMonitoringChange::getInternHandle() const { return m_record; }

}  // namespace Server
}  // namespace Velquin
