/*
 * Turns the yes-or-no answers of a NaltoUtil::Processor into status codes, and keeps one shared
 * processor in a thread singleton. A worker has to be started before addWorkItem() accepts
 * anything. Users of the shared processor hold it through a Ref while they queue; destroy() ends
 * and joins a running worker inside the singleton's own teardown.
 */
#include "qx_workitemprocessor.h"

#include <new>

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"

using namespace NaltoUtil;

// The worker frees its per-thread state when it ends; the handler is in place
// before the thread starts, so no end can miss it.
WorkItemProcessor::WorkItemProcessor() { m_processor.setCleanupHandler(QxCleanupThreadInternal); }

WorkItemProcessor::~WorkItemProcessor() {}

tagEnumStatusCode WorkItemProcessor::start() {
    return QxStatus(m_processor.start() ? OpcUa_Good : OpcUa_BadInternalError);
}

tagEnumStatusCode WorkItemProcessor::stop() {
    return QxStatus(m_processor.stop() ? OpcUa_Good : OpcUa_BadInternalError);
}

tagEnumStatusCode WorkItemProcessor::wait(unsigned int milliseconds) {
    // Every false becomes BadTimeout, so this code alone does not prove that the time ran out.
    return QxStatus(m_processor.wait(milliseconds) ? OpcUa_Good : OpcUa_BadTimeout);
}

bool WorkItemProcessor::isRunning() { return m_processor.isRunning(); }

tagEnumStatusCode WorkItemProcessor::addWorkItem(WorkItem* item) {
    // Asked first so that a processor not yet started answers BadInvalidState; a refusal by
    // addItem() below answers BadInternalError.
    if (!m_processor.isRunning()) {
        NALTO_LOG_AT(TraceLevel::Fatal, TraceGroup::Core, "WorkItemProcessor", 64,
                     "Workitem processor is not running - forgot to call Application::start()?.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    if (!m_processor.addItem(item)) {
        NALTO_LOG_AT(TraceLevel::Fatal, TraceGroup::Core, "WorkItemProcessor", 58,
                     "Failed to add workitem to processor.");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- ServerWorkItemProcessor

// Work is queued from many threads.
NaltoUtil::ThreadSingleton<ServerWorkItemProcessor> ServerWorkItemProcessor::s_instance;

ServerWorkItemProcessor* ServerWorkItemProcessor::instance() {
    // The constructor is private, so the singleton needs this lambda, written inside a member, to
    // make the object.
    return s_instance.get(true, [] { return new (std::nothrow) ServerWorkItemProcessor(); });
}

ServerWorkItemProcessor::Ref ServerWorkItemProcessor::acquire(bool logAbsence) {
    Ref processor = s_instance.acquire();
    if (!processor && logAbsence)
        NALTO_LOG_AT(TraceLevel::Error, TraceGroup::Core, "WorkItemProcessor", __LINE__,
                     "There is no workitem processor (the application is not started or already uninitialized).");
    return processor;
}

ServerWorkItemProcessor::Ref ServerWorkItemProcessor::acquireOrCreate() {
    // The plain pointer is dropped because it holds nothing; if creation failed, the Ref taken
    // next is empty, without a log entry.
    instance();
    return acquire(false);
}

bool ServerWorkItemProcessor::exists() {
    return s_instance.exists();
}

void ServerWorkItemProcessor::destroy() {
    // The worker runs the queued items and is joined; they may still ask for it.
    s_instance.destroy([](ServerWorkItemProcessor* processor) {
        if (!processor->isRunning()) return;
        // The stop has to precede the endless wait, which would otherwise block on a worker never
        // told to end.
        processor->stop();
        processor->wait(NaltoUtil::Event::Infinite);
    });
}
