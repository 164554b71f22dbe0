/* The update of the diagnostics nodes: the periodic action on the global
 * scheduler and the work item that brings the standard ServerDiagnostics
 * nodes and the per-session and per-subscription nodes up to date from the
 * records of QxServerDiagnostics.
 *
 * A run (executeSynchronously):
 *  1. under the diagnostics' update lock (one run or switch at a time), and
 *     under the object's own lock only while it copies: the records, the
 *     sessions and subscriptions that came or went since the last run;
 *  2. with no lock held: every value it will write, built from the copies
 *     (records, arrays and each record field for the component variables);
 *  3. under s_LifeTimeSemaphore and s_structAccessSync, a slice at a time and
 *     handed to blocked threads between slices: new nodes made, values written
 *     (three groups, each with one timestamp), the nodes of gone ones collected;
 *  4. the caller removes the collected nodes after it released its locks.
 * A failed write is logged and the run goes on. */
#ifndef QXSERVERUPDATEDIAGNOSTICS_H_
#define QXSERVERUPDATEDIAGNOSTICS_H_

#include "core/server/qxserverdiagnostics.h"
#include "nalto_timerthread.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerUpdateDiagnosticsWorkItem : public NaltoUtil::WorkItem {
public:
    explicit QxServerUpdateDiagnosticsWorkItem(KwCmnPointer<QxServerDiagnostics> diagnostics);
    // On the worker thread: one run, then the removal of the nodes it collected.
    void execute() override;
    // One run on the calling thread; the caller removes the collected nodes with no lock held.
    virtual void executeSynchronously(QxServerDiagnostics::NodeList& nodes, QxServerDiagnostics::NodeList& trees);

private:
    KwCmnPointer<QxServerDiagnostics> m_diagnostics;
};

/* Periodic with the update interval: queues one update work item on the
 * server's work-item processor. A refused work item is logged and dropped;
 * the action stays scheduled. */
class OSTRIK_EXPORT QxServerUpdateDiagnosticsAction : public NaltoUtil::ScheduledAction {
public:
    explicit QxServerUpdateDiagnosticsAction(KwCmnPointer<QxServerDiagnostics> diagnostics);
    void execute() override;

private:
    KwCmnPointer<QxServerDiagnostics> m_diagnostics;
};

#endif
