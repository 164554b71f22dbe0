#include "qx_workitemprocessor.h"

#include <mutex>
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
    return QxStatus(m_processor.wait(milliseconds) ? OpcUa_Good : OpcUa_BadTimeout);
}

bool WorkItemProcessor::isRunning() { return m_processor.isRunning(); }

tagEnumStatusCode WorkItemProcessor::addWorkItem(WorkItem* item) {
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

ServerWorkItemProcessor* ServerWorkItemProcessor::m_pInstance = nullptr;

namespace {
// Work is queued from many threads: the first callers must not make two of it.
std::mutex g_serverProcessorInstanceMutex;
// Serialises destroy calls, so that one thread at a time joins the thread.
std::mutex g_serverProcessorDestroyMutex;
}  // namespace

ServerWorkItemProcessor* ServerWorkItemProcessor::instance() {
    std::lock_guard<std::mutex> guard(g_serverProcessorInstanceMutex);
    if (m_pInstance == nullptr) m_pInstance = new (std::nothrow) ServerWorkItemProcessor();
    return m_pInstance;
}

void ServerWorkItemProcessor::destroy() {
    std::lock_guard<std::mutex> serialised(g_serverProcessorDestroyMutex);
    ServerWorkItemProcessor* processor;
    {
        std::lock_guard<std::mutex> guard(g_serverProcessorInstanceMutex);
        processor = m_pInstance;
    }
    if (processor == nullptr) return;
    /* The worker drains and is joined while the singleton is still in place
     * and its lock is free: an item that asks for the processor meanwhile
     * gets it instead of waiting for this call for ever. */
    if (processor->isRunning()) {
        processor->stop();
        processor->wait(NaltoUtil::Event::Infinite);
    }
    {
        std::lock_guard<std::mutex> guard(g_serverProcessorInstanceMutex);
        m_pInstance = nullptr;
    }
    delete processor;
}
