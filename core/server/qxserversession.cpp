#include "qxserversession.h"

#include "core/server/qxserverendpoint.h"
#include "qx_statics.h"
#include "serverendpointcontext.h"

QxServerSession::QxServerSession()
    : m_firstAsyncRequest(nullptr),
      m_lastAsyncRequest(nullptr),
      m_asyncRequestCount(0),
      m_sessionId(0),
      m_userGroupIndex(0),
      m_activated(false) {}

QxServerSession::~QxServerSession() {}

void QxServerSession::onStartAsyncRequestProcessing(ServerEndpointContext* context) {
    if (context == nullptr) return;
    NaltoUtil::SyncLock guard(m_openRequestLock);
    if (context->m_linked) return;
    context->m_previous = nullptr;
    context->m_next = m_firstAsyncRequest;
    if (m_firstAsyncRequest != nullptr) m_firstAsyncRequest->m_previous = context;
    m_firstAsyncRequest = context;
    if (m_lastAsyncRequest == nullptr) m_lastAsyncRequest = context;
    ++m_asyncRequestCount;
    context->m_linked = true;
}

void QxServerSession::onEndAsyncRequestProcessing(ServerEndpointContext* context) {
    if (context == nullptr) return;
    NaltoUtil::SyncLock guard(m_openRequestLock);
    if (!context->m_linked) return;
    if (context->m_previous != nullptr) context->m_previous->m_next = context->m_next;
    else m_firstAsyncRequest = context->m_next;
    if (context->m_next != nullptr) context->m_next->m_previous = context->m_previous;
    else m_lastAsyncRequest = context->m_previous;
    context->m_previous = nullptr;
    context->m_next = nullptr;
    context->m_linked = false;
    --m_asyncRequestCount;
}

unsigned int QxServerSession::getAsyncRequestCount() {
    NaltoUtil::SyncLock guard(m_openRequestLock);
    return m_asyncRequestCount;
}

KwCmnPointer<QxServerEndpoint> QxServerSession::getEndpoint() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_endpoint;
}

void QxServerSession::setEndpoint(QxServerEndpoint* endpoint) {
    KwCmnPointer<QxServerEndpoint> previous;  // released after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    previous = m_endpoint;
    m_endpoint = endpoint;
}
