/* The stack's context of one pending server call, as the session's list of
 * open requests holds it: the service, the stack's endpoint and call
 * handles, the request handle and the session. Exactly one of the answer
 * paths uses the call handle up (a fault, a cancel, a detach, or the
 * destructor's silent release); afterwards nothing is sent through it. */
#ifndef SERVERENDPOINTCONTEXT_H_
#define SERVERENDPOINTCONTEXT_H_

#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class QxServerSession;

class OSTRIK_EXPORT ServerEndpointContext {
public:
    // Every field empty or 0, not linked.
    ServerEndpointContext();
    ServerEndpointContext(unsigned int serviceType, QxServerSession* session, void* endpointHandle, void* stackContext,
                          unsigned int requestHandle);
    /* Unlinks itself from its session's open-request list when linked, then
     * hands a still attached call back to the stack with Good. */
    virtual ~ServerEndpointContext();
    ServerEndpointContext(const ServerEndpointContext&) = delete;
    ServerEndpointContext& operator=(const ServerEndpointContext&) = delete;

    /* Under the session's lock: when the call is still attached, records the
     * status and answers the call with a ServiceFault of it. */
    void endResponseWithFault(tagEnumStatusCode status);
    // The same, through the stack's cancel of the pending call.
    void cancelSendResponse(tagEnumStatusCode status);
    /* Under the session's lock: takes the call handle out and answers it
     * (null without a session); nothing is sent through this object after. */
    void* detachStackContext();
    // Under the session's lock: whether the call handle is still attached.
    bool isStackContextAttached();

    unsigned int getServiceType() const { return m_serviceType; }
    void* getEndpointHandle() const { return m_endpointHandle; }
    unsigned int getRequestHandle() const { return m_requestHandle; }
    KwCmnPointer<QxServerSession> getSessionOfContext() const { return m_session; }
    tagEnumStatusCode getFaultStatus() const { return m_faultStatus; }
    bool isLinked() const { return m_linked; }

protected:
    KwCmnPointer<QxServerSession> m_session;

private:
    friend class QxServerSession;

    ServerEndpointContext* m_pPrevious;
    ServerEndpointContext* m_pNext;
    unsigned int m_serviceType;
    void* m_endpointHandle;
    void* m_stackContext;
    unsigned int m_requestHandle;
    bool m_linked;
    tagEnumStatusCode m_faultStatus;
};

#endif
