#include "core/server/serverendpointcontext.h"

#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

ServerEndpointContext::ServerEndpointContext()
    : m_pPrevious(nullptr),
      m_pNext(nullptr),
      m_serviceType(0),
      m_endpointHandle(nullptr),
      m_stackContext(nullptr),
      m_requestHandle(0),
      m_linked(false),
      m_faultStatus(QxStatus(OpcUa_Good)) {}

ServerEndpointContext::ServerEndpointContext(unsigned int serviceType, QxServerSession* session, void* endpointHandle,
                                             void* stackContext, unsigned int requestHandle)
    : ServerEndpointContext() {
    m_serviceType = serviceType;
    m_session = session;
    m_endpointHandle = endpointHandle;
    m_stackContext = stackContext;
    m_requestHandle = requestHandle;
}

ServerEndpointContext::~ServerEndpointContext() {
    if (!m_session.isNull()) m_session->onEndAsyncRequestProcessing(this);
    void* context = nullptr;
    {
        SyncLock guard(m_session.isNull() ? nullptr : &m_session->getSessionLock());
        context = m_stackContext;
        m_stackContext = nullptr;
    }
    if (context != nullptr) {
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (!stack.isNull())
            stack->serverCancelSendResponse(m_serviceType, m_session.get(), m_endpointHandle, context,
                                            QxStatus(OpcUa_Good));
    }
    m_session = nullptr;
}

void ServerEndpointContext::endResponseWithFault(tagEnumStatusCode status) {
    if (m_session.isNull()) return;
    SyncLock guard(m_session->getSessionLock());
    if (m_stackContext == nullptr) return;
    m_faultStatus = status;
    void* context = m_stackContext;
    m_stackContext = nullptr;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull())
        stack->serverEndResponseWithFault(m_serviceType, m_session.get(), m_endpointHandle, context, m_requestHandle,
                                          status);
}

void ServerEndpointContext::cancelSendResponse(tagEnumStatusCode status) {
    if (m_session.isNull()) return;
    SyncLock guard(m_session->getSessionLock());
    if (m_stackContext == nullptr) return;
    m_faultStatus = status;
    void* context = m_stackContext;
    m_stackContext = nullptr;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (!stack.isNull()) stack->serverCancelSendResponse(m_serviceType, m_session.get(), m_endpointHandle, context, status);
}

void* ServerEndpointContext::detachStackContext() {
    if (m_session.isNull()) return nullptr;
    SyncLock guard(m_session->getSessionLock());
    void* context = m_stackContext;
    m_stackContext = nullptr;
    return context;
}

bool ServerEndpointContext::isStackContextAttached() {
    SyncLock guard(m_session.isNull() ? nullptr : &m_session->getSessionLock());
    return m_stackContext != nullptr;
}
