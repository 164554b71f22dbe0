/* The core's work-item processors: a NaltoUtil::Processor that answers status
 * codes, logs refusals and frees its worker's per-thread state when the
 * worker ends. ServerWorkItemProcessor is the server's general processor,
 * thread "Qx:Global Worker Thread", also the work-item thread of plain client
 * sessions. */
#ifndef QX_WORKITEMPROCESSOR_H_
#define QX_WORKITEMPROCESSOR_H_

#include <string>

#include "nalto_threadsingleton.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

class OSTRIK_EXPORT WorkItemProcessor {
public:
    WorkItemProcessor();
    virtual ~WorkItemProcessor();
    WorkItemProcessor(const WorkItemProcessor&) = delete;
    WorkItemProcessor& operator=(const WorkItemProcessor&) = delete;

    // Good, or BadInternalError when the worker cannot be made or started.
    tagEnumStatusCode start();
    // Good, or BadInternalError when there is no worker.
    tagEnumStatusCode stop();
    // Good when the worker was joined, otherwise BadTimeout.
    tagEnumStatusCode wait(unsigned int milliseconds);
    bool isRunning();
    // Whether the calling thread is the worker (see NaltoUtil::Processor::isWorkerThread).
    bool isWorkerThread() const { return m_processor.isWorkerThread(); }
    /* Good: the processor owns the item. BadInvalidState when the processor
     * does not run, BadInternalError when the item is null or the queue is
     * full; the caller keeps a refused item. */
    tagEnumStatusCode addWorkItem(NaltoUtil::WorkItem* item);
    void setMaxQueuedWorkItems(unsigned int maximum) { m_processor.setMaxQueuedItems(maximum); }
    unsigned int getMaxQueuedWorkItems() const { return m_processor.getMaxQueuedItems(); }
    unsigned long long getNumWorkItems() { return m_processor.getStore().size(); }
    void setThreadName(const std::string& name) { m_processor.setThreadName(name); }
    bool changePriority(bool raise) { return m_processor.changePriority(raise); }

    NaltoUtil::Processor& processor() { return m_processor; }

private:
    NaltoUtil::Processor m_processor;
};

class OSTRIK_EXPORT ServerWorkItemProcessor : public WorkItemProcessor {
public:
    using Ref = NaltoUtil::ThreadSingleton<ServerWorkItemProcessor>::Ref;

    /* For the application's life cycle (and tests): the singleton, made on
     * first use; null when memory is exhausted or while it is destroyed. */
    static ServerWorkItemProcessor* instance();
    /* For every other user: the processor held until the Ref goes, or an
     * empty Ref (logged unless told not to) when there is none; none is made here. */
    static Ref acquire(bool logAbsence = true);
    // The life cycle's acquire: makes the processor first when there is none.
    static Ref acquireOrCreate();
    // Whether the processor exists, asked without holding or making it.
    static bool exists();
    /* Stops the worker, lets it run the queued items and joins it, waits for
     * the users that hold it, then deletes the singleton. Items may ask for
     * the processor until then. */
    static void destroy();

private:
    ServerWorkItemProcessor() = default;
    static NaltoUtil::ThreadSingleton<ServerWorkItemProcessor> s_instance;
};

#endif
