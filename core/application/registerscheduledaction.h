/* The pacing of a server's registration with a discovery server: a periodic
 * action on the global scheduler that queues one RegisterWorkItem on the
 * worker thread per refresh period, and the work item that performs the
 * registration there. A failed registration moves the action's ticks to
 * retry sooner; its next run restores the refresh as the period. */
#ifndef REGISTERSCHEDULEDACTION_H_
#define REGISTERSCHEDULEDACTION_H_

#include "nalto_timerthread.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "refcounted.h"

class QxApplication;

class OSTRIK_EXPORT RegisterScheduledAction : public NaltoUtil::ScheduledAction {
public:
    static constexpr unsigned int cDefaultRefresh = 600000;
    static constexpr unsigned int cFirstRetryDelay = 1000;

    // Periodic, both ticks the current tick; its work items register the owner.
    explicit RegisterScheduledAction(QxApplication* owner);
    ~RegisterScheduledAction() override;

    /* On the scheduler thread: raises a refresh below the minimum (logged
     * Fatal), makes the next run one refresh after now and queues a
     * RegisterWorkItem on the worker thread. */
    void execute() override;

    bool m_retryPending;
    unsigned int m_refresh;
    unsigned int m_lastRetryDelay;

private:
    QxApplication* m_owner;
};

class OSTRIK_EXPORT RegisterWorkItem : public NaltoUtil::WorkItem {
public:
    // Holds a reference on the application until it ran.
    explicit RegisterWorkItem(QxApplication* owner);
    ~RegisterWorkItem() override;
    // The application's performRegisterServer.
    void execute() override;

private:
    KwCmnPointer<QxApplication> m_owner;
};

#endif
