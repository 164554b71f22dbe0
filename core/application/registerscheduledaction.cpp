/*
 * Paces the registration on one thread and performs it on another. Each run of the action sets its
 * next due tick before it tries to queue, so a refused item costs one period and not the schedule.
 * The action keeps a plain pointer to the application, while each item takes a counted one for its
 * wait in the queue.
 */
#include "core/application/registerscheduledaction.h"

#include <new>

#include "core/application/qxapplication.h"
#include "nalto_log.h"
#include "qx_enumerations.h"
#include "qx_workitemprocessor.h"

namespace {
const char* const cSourceRegisterScheduledAction = "QxApplication";
}

RegisterScheduledAction::RegisterScheduledAction(QxApplication* owner)
    : NaltoUtil::ScheduledAction(true, 0),
      m_retryPending(false),
      m_refresh(cDefaultRefresh),
      m_lastRetryDelay(cFirstRetryDelay),
      m_owner(owner) {}

RegisterScheduledAction::~RegisterScheduledAction() {}

void RegisterScheduledAction::execute() {
    // The field is public, so it is checked on each run; storing the corrected value keeps the
    // record from repeating every period.
    if (m_refresh < QxApplication::cMinRegistrationRefresh) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Fatal, NaltoUtil::TraceGroup::Core, cSourceRegisterScheduledAction,
                      "Invalid registration refresh: " << m_refresh
                                                       << ". Correcting to:" << QxApplication::cMinRegistrationRefresh);
        m_refresh = QxApplication::cMinRegistrationRefresh;
    }
    // One reading serves both ticks, so the time spent queueing below does not lengthen the
    // period.
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    setStartTick(now);
    setDueTick(now + QxApplication::registrationPeriod(m_refresh));

    // Logged below: a worker that is gone (uninitialised) refuses like one that does not run.
    ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquire(false);
    RegisterWorkItem* item = new (std::nothrow) RegisterWorkItem(m_owner);
    // The worker is tested first: without one the status is BadInvalidState even if the allocation
    // failed too.
    const tagEnumStatusCode queued = worker == nullptr ? QxStatus(OpcUa_BadInvalidState)
                                     : item == nullptr ? QxStatus(OpcUa_BadOutOfMemory)
                                                       : worker->addWorkItem(item);
    if (QxStatusIsBad(queued)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceRegisterScheduledAction,
                      "Failed to add register workitem to worker thread: " << QxGetEnumStatusCodeString(queued));
        // After a failed allocation the item is null and this does nothing.
        delete item;
    }
}

RegisterWorkItem::RegisterWorkItem(QxApplication* owner) : m_owner(owner) { setName("Register"); }

RegisterWorkItem::~RegisterWorkItem() {}

void RegisterWorkItem::execute() {
    if (!m_owner.isNull()) m_owner->performRegisterServer();
}
