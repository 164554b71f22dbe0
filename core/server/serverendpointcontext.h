/* The stack's side of one pending service call: the service, the endpoint,
 * the stack's handle of the call (the stack context) and the request handle,
 * with the session that the call belongs to. The stack context leaves this
 * object exactly once: sent with the response, faulted, cancelled, detached,
 * or handed back by the destructor. Whoever answers, faults, cancels or
 * detaches the call first claims the context: an atomic exchange with null
 * (takeStackContext, Claim), so exactly one thread owns it, and a thread
 * that finds null knows the call is answered or being answered. The paths
 * that fault, cancel or detach still do so under the session's lock; the
 * answer of a Read or a Write claims without it (the application may ask
 * isCancelled_API on another thread meanwhile: it reads the context, null
 * once claimed). The links belong to the session's open-request list and
 * are changed under that list's lock; a Publish call's links belong to the
 * session's list of Publish calls instead, changed under the session lock.
 *
 * A context enters that list only when something besides the thread that
 * made it may have to find it (a Cancel or a close): the services that
 * answer most calls before their begin handler returns list a call only
 * when it is still open then (ServiceBegin::ListIfOpen), so the common call
 * takes the list's lock neither to enter nor to leave it. */
#ifndef SERVERENDPOINTCONTEXT_H_
#define SERVERENDPOINTCONTEXT_H_

#include <atomic>

#include "core/application/qxservicetypes.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "qxserversession.h"
#include "refcounted.h"

class OSTRIK_EXPORT ServerEndpointContext {
public:
    // Every field empty or 0, not linked.
    ServerEndpointContext();
    ServerEndpointContext(tagEnumServiceType serviceType, QxServerSession* session, void* endpointHandle,
                          void* stackContext, unsigned int requestHandle);
    /* Leaves the session's open-request list, then hands a still-attached
     * stack context back to the stack with Good (no failure counted), then
     * releases the session. */
    virtual ~ServerEndpointContext();
    ServerEndpointContext(const ServerEndpointContext&) = delete;
    ServerEndpointContext& operator=(const ServerEndpointContext&) = delete;

    /* Owns the stack context while it lives: taken out by an atomic exchange
     * (null when another thread has it or it left); what is still held when
     * the claim goes (a response that could not begin leaves it) is put
     * back, for the destructor to hand back. The holder passes call() to the
     * stack's functions, which null it once the call has left. */
    class Claim {
    public:
        // Claims only when wanted (an empty claim otherwise, which puts nothing back).
        explicit Claim(ServerEndpointContext& context, bool wanted = true)
            : m_context(context), m_call(wanted ? context.takeStackContext() : nullptr) {}
        /* A claim whose session is stamped with *answerTick, which the
         * claimer read for its answer (null: the claim reads the clock). */
        Claim(ServerEndpointContext& context, const unsigned int* answerTick)
            : m_context(context),
              m_call(answerTick != nullptr ? context.takeStackContext(*answerTick) : context.takeStackContext()) {}
        ~Claim() {
            if (m_call != nullptr) m_context.putBackStackContext(m_call);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        void*& call() { return m_call; }
        explicit operator bool() const { return m_call != nullptr; }

    private:
        ServerEndpointContext& m_context;
        void* m_call;
    };

    /* Answers the call with a ServiceFault of status when the stack context
     * is still attached (recording status as the fault status); nothing
     * without a session. True when this call took the context. */
    bool endResponseWithFault(tagEnumStatusCode status);
    // The same through the stack's cancel of the pending response.
    void cancelSendResponse(tagEnumStatusCode status);
    // Takes the stack context out (null without a session); nothing is sent through this object afterwards.
    void* detachStackContext();
    // Under the session's lock: whether the stack context is still attached.
    bool isStackContextAttached();
    /* The context taken out, null when it left or another thread claimed it;
     * no lock. A call taken out is no longer in service for its session. */
    void* takeStackContext() {
        void* call = m_stackContext.exchange(nullptr, std::memory_order_acq_rel);
        if (call != nullptr && m_keepsSessionAlive) m_session->endService();
        return call;
    }
    // The same, the session stamped with tick (read by the caller for this answer) rather than a reading of its own.
    void* takeStackContext(unsigned int tick) {
        void* call = m_stackContext.exchange(nullptr, std::memory_order_acq_rel);
        if (call != nullptr && m_keepsSessionAlive) m_session->endService(tick);
        return call;
    }
    // Whether the context is attached and not claimed; no lock (a claim may follow at once).
    bool hasStackContext() const { return m_stackContext.load(std::memory_order_acquire) != nullptr; }

    tagEnumServiceType getServiceType() const { return m_serviceType; }
    void* getEndpointHandle() const { return m_endpointHandle; }
    unsigned int getRequestHandle() const { return m_requestHandle; }
    KwCmnPointer<QxServerSession> getSessionOfContext() const { return m_session; }
    tagEnumStatusCode getFaultStatus() const { return m_faultStatus; }
    bool isLinked() const { return m_linked || isListedUnderSessionLock(); }
    /* Whether the context ever entered the open-request list. Set under the
     * list's lock by a thread that holds the context (a reference or its
     * owner) and never cleared, so the destructor, which runs after every
     * holder let go, reads it without that lock. */
    bool wasListed() const { return m_listed.load(std::memory_order_acquire); }
    /* Whether the context is in the session's list of Publish calls: set
     * and cleared under the session lock, cleared after the walker that
     * unlinks it read the last of it. A holder that reads it clear after
     * unlinking it itself, or after the context came to it through the
     * session lock, leaves without that lock. */
    bool isListedUnderSessionLock() const { return m_listedUnderSessionLock.load(std::memory_order_acquire); }

protected:
    /* Sets what the constructor with arguments sets, for a derived class
     * that is made without them first: called once, before any other use. */
    void attach(tagEnumServiceType serviceType, QxServerSession* session, void* endpointHandle, void* stackContext,
                unsigned int requestHandle);

private:
    void putBackStackContext(void* call) {
        if (m_keepsSessionAlive) m_session->beginService();
        m_stackContext.store(call, std::memory_order_release);
    }
    /* Whether the call counts among its session's requests in service while
     * its stack context is held: every call with a session but a Publish,
     * which waits for notifications rather than being served. */
    bool m_keepsSessionAlive = false;

public:
    ServerEndpointContext* m_previous;
    ServerEndpointContext* m_next;
    tagEnumServiceType m_serviceType;
    void* m_endpointHandle;
    std::atomic<void*> m_stackContext;  // see Claim
    unsigned int m_requestHandle;
    KwCmnPointer<QxServerSession> m_session;
    bool m_linked;
    std::atomic<bool> m_listed{false};  // see wasListed
    std::atomic<bool> m_listedUnderSessionLock{false};  // see isListedUnderSessionLock
    unsigned long long m_listingOrder = 0;  // the session's order of listing, for the walkers' merge
    tagEnumStatusCode m_faultStatus;
};

#endif
