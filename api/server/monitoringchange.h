/* A change of the monitoring of one node attribute, as the core reports it
 * to the application (Velquin::Application::handleMonitoringChange): the
 * attribute, the fastest sampling interval its items ask for, and the
 * monitoring state before and after (tagEnumMonitoringState: 0 not
 * monitored, 1 disabled, 2 active). */
#ifndef VELQUIN_SERVER_MONITORINGCHANGE_H_
#define VELQUIN_SERVER_MONITORINGCHANGE_H_

#include "../common.h"
#include <ostrikua/types.h>

class MonitoringChangeStruct;

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT IMonitoringChange {
public:
    virtual ~IMonitoringChange();
    virtual double getMinimumSamplingInterval() const = 0;
    virtual unsigned int getAttributeId() const = 0;
    virtual unsigned int getPreviousState() const = 0;
    virtual unsigned int getCurrentState() const = 0;
    // The record this object owns or views.
    virtual void* getInternHandle() const = 0;
};

// An owning copy.
class OSTRIK_EXPORT MonitoringChange : public IMonitoringChange {
public:
    MonitoringChange();
    explicit MonitoringChange(const IMonitoringChange* other);
    MonitoringChange(const IMonitoringChange& other);  // NOLINT: a copy of any form
    MonitoringChange(const MonitoringChange& other);
    ~MonitoringChange() override;
    MonitoringChange& operator=(const MonitoringChange& other);

    double getMinimumSamplingInterval() const override;
    unsigned int getAttributeId() const override;
    unsigned int getPreviousState() const override;
    unsigned int getCurrentState() const override;
    void* getInternHandle() const override;

private:
    MonitoringChangeStruct* record() const { return m_record.get(); }
    Record<MonitoringChangeStruct, sizeof(QxMonitoringChange), alignof(QxMonitoringChange)> m_record;
};

// A view on a record owned elsewhere; an unbound view reads zeros.
class OSTRIK_EXPORT InnerMonitoringChange : public IMonitoringChange {
public:
    InnerMonitoringChange();
    ~InnerMonitoringChange() override;
    // Views record (never owned); may be called again to move the view.
    void initInner(MonitoringChangeStruct* record);

    double getMinimumSamplingInterval() const override;
    unsigned int getAttributeId() const override;
    unsigned int getPreviousState() const override;
    unsigned int getCurrentState() const override;
    void* getInternHandle() const override;

private:
    InnerMonitoringChange(const InnerMonitoringChange&) = delete;
    InnerMonitoringChange& operator=(const InnerMonitoringChange&) = delete;
    MonitoringChangeStruct* m_record;
};

}  // namespace Server
}  // namespace Velquin

#endif
