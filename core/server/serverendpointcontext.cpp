#include "serverendpointcontext.h"

#include "core/stackadapter/foundationstack.h"
#include "opcua_statuscodes.h"
#include "qxserversession.h"

ServerEndpointContext::ServerEndpointContext()
    : m_previous(nullptr),
      m_next(nullptr),
      m_serviceType(static_cast<tagEnumServiceType>(0)),
      m_endpointHandle(nullptr),
      m_stackContext(nullptr),
      m_requestHandle(0),
      m_linked(false),
      m_faultStatus(QxStatus(0)) {}

ServerEndpointContext::ServerEndpointContext(tagEnumServiceType serviceType, QxServerSession* session,
                                             void* endpointHandle, void* stackContext, unsigned int requestHandle)
    : ServerEndpointContext() {
    attach(serviceType, session, endpointHandle, stackContext, requestHandle);
}

void ServerEndpointContext::attach(tagEnumServiceType serviceType, QxServerSession* session, void* endpointHandle,
                                   void* stackContext, unsigned int requestHandle) {
    m_serviceType = serviceType;
    m_session = session;
    m_endpointHandle = endpointHandle;
    m_requestHandle = requestHandle;
    m_keepsSessionAlive = session != nullptr && stackContext != nullptr && serviceType != ServiceType_Publish;
    if (m_keepsSessionAlive) session->beginService();
    m_stackContext.store(stackContext, std::memory_order_release);
}

ServerEndpointContext::~ServerEndpointContext() {
    /* A context that never entered the session's open-request list cannot be
     * found by a Cancel's or a close's walk (they reach contexts only through
     * the list, under its lock), so it leaves without that lock. The flag was
     * set, if ever, by a thread that held this context, before it let go
     * (the count's atomic release orders it before this destructor). A
     * listed one is unlinked under the lock, so that no walker is still
     * looking at it when it goes. */
    if (!m_session.isNull() && wasListed()) m_session->onEndAsyncRequestProcessing(this);
    /* A Publish call is unlinked under the session lock by whoever answered
     * it (or aborted it) there; one still listed (a request dropped before
     * its answer ran, or answered by a test's sender) leaves under that lock
     * now. A clear mark was cleared under the session lock after the last
     * walker's read, and the request reached this thread through that lock
     * or was unlinked by it. */
    if (!m_session.isNull() && isListedUnderSessionLock()) {
        NaltoUtil::SyncLock guard(m_session->getLock());
        m_session->unlistPublishCall(this);
    }
    /* Unlinked from the session's open requests (whose walkers touch a
     * context only under that list's lock), nobody else reaches this one:
     * a call answered already leaves nothing to cancel, and no lock. */
    if (m_stackContext.load(std::memory_order_acquire) != nullptr) {
        NaltoUtil::SyncLock guard(m_session.isNull() ? nullptr : m_session->getLock());
        void* call = takeStackContext();
        if (call != nullptr)
            FoundationStack::serverCancelSendResponse(m_serviceType, m_session.get(), m_endpointHandle, call,
                                                      QxStatus(OpcUa_Good));
    }
    m_session = nullptr;
}

bool ServerEndpointContext::endResponseWithFault(tagEnumStatusCode status) {
    if (m_session.isNull()) return false;
    NaltoUtil::SyncLock guard(m_session->getLock());
    Claim claim(*this);
    if (!claim) return false;
    m_faultStatus = status;
    FoundationStack::serverEndResponseWithFault(m_serviceType, m_session.get(), m_endpointHandle, claim.call(),
                                                m_requestHandle, status);
    return true;
}

void ServerEndpointContext::cancelSendResponse(tagEnumStatusCode status) {
    if (m_session.isNull()) return;
    NaltoUtil::SyncLock guard(m_session->getLock());
    Claim claim(*this);
    if (!claim) return;
    m_faultStatus = status;
    FoundationStack::serverCancelSendResponse(m_serviceType, m_session.get(), m_endpointHandle, claim.call(), status);
}

void* ServerEndpointContext::detachStackContext() {
    if (m_session.isNull()) return nullptr;
    NaltoUtil::SyncLock guard(m_session->getLock());
    return takeStackContext();
}

bool ServerEndpointContext::isStackContextAttached() {
    NaltoUtil::SyncLock guard(m_session.isNull() ? nullptr : m_session->getLock());
    return hasStackContext();
}
