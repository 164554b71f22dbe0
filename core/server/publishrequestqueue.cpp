#include "core/server/publishrequestqueue.h"

#include "core/server/qxserversession.h"

#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cSource = "QxServerSession";
}

ServerPublishRequest::ServerPublishRequest(QxServerSession* session, void* endpointHandle, void* stackContext,
                                           unsigned int requestHandle, unsigned long long deadlineTick)
    : ServerEndpointContext(ServiceType_Publish, session, endpointHandle, stackContext, requestHandle),
      m_deadlineTick(deadlineTick) {}

ServerPublishRequest::~ServerPublishRequest() {}

PublishRequestQueue::PublishRequestQueue(unsigned int capacity) : m_capacity(capacity) {}

PublishRequestQueue::~PublishRequestQueue() {
    std::deque<ServerPublishRequest*> left;
    {
        SyncLock guard(m_sync);
        left.swap(m_requests);
    }
    for (ServerPublishRequest* request : left) {
        request->endResponseWithFault(QxStatus(OpcUa_BadNoSubscription));
        delete request;
    }
}

tagEnumStatusCode PublishRequestQueue::enqueue(ServerPublishRequest* request) {
    if (request == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Enqueued NULL value in the Publish Request queue");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    std::deque<ServerPublishRequest*> pushedOut;
    {
        SyncLock guard(m_sync);
        while (!m_requests.empty() && m_requests.size() >= m_capacity) {
            pushedOut.push_back(m_requests.front());
            m_requests.pop_front();
        }
        m_requests.push_back(request);
    }
    for (ServerPublishRequest* old : pushedOut) {
        old->endResponseWithFault(QxStatus(OpcUa_BadTooManyPublishRequests));
        delete old;
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode PublishRequestQueue::dequeue(ServerPublishRequest*& request) {
    request = nullptr;
    {
        SyncLock guard(m_sync);
        if (m_requests.empty()) return QxStatus(OpcUa_BadNotFound);
        request = m_requests.front();
        m_requests.pop_front();
    }
    if (request->getDeadlineTick() != 0 && NaltoUtil::Timer::currentTickCount64() > request->getDeadlineTick()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                      "Discarded timed out Publish Request from Publish Request queue");
        return QxStatus(OpcUa_BadTimeout);
    }
    if (!request->isStackContextAttached()) return QxStatus(OpcUa_BadRequestCancelledByClient);
    return QxStatus(OpcUa_Good);
}

size_t PublishRequestQueue::size() {
    SyncLock guard(m_sync);
    return m_requests.size();
}
