/* The application's blocking connect and disconnect: each queues one action
 * on the session's connect machine with an EventWithStatus as its waiter and
 * waits for it without holding any lock of the session, so that the
 * machine's steps run on the threads that deliver the answers meanwhile. */
#include <string>

#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

namespace {

// Waits in slices until the event is signalled: the action always ends.
void WaitWithoutLimit(EventWithStatus& event) {
    while (!event.waitFor(60000)) {
    }
}

}  // namespace

void QxClientSession::onDisconnectAsyncComplete(Refcounted*, void*, unsigned int, AsyncAgentResponse*) {}

tagEnumStatusCode QxClientSession::connect_API(bool deep, bool reconnect) {
    std::string url, policy, userPolicy;
    ByteStringStruct certificate;
    unsigned int timeout;
    /* A session without a certificate of its own takes the application's
     * first, as the connect itself would: the check below is then of the
     * certificate the channel will use, not of the empty one of a fresh
     * session, which no secured policy can pass. */
    bool ownCertificate;
    {
        SyncLock guard(m_lock);
        ownCertificate = m_clientCertificate.getLength() > 0;
    }
    if (!ownCertificate) copyApplicationCredentials(false);
    {
        SyncLock guard(m_lock);
        SESSION_LOG(Info, "Connecting session (" << static_cast<const void*>(this) << ") reconnect: "
                                                 << (reconnect ? "true" : "false"));
        url = m_url;
        policy = m_securityPolicy;
        userPolicy = m_userSecurityPolicy;
        timeout = m_networkTimeout;
        const tagEnumStatusCode copied = certificate.set(m_clientCertificate);
        if (QxStatusIsBad(copied)) return copied;
    }
    // Before anything is queued or sent: a certificate that cannot serve the policies is refused here.
    tagEnumStatusCode status = FoundationStack::checkSecurityConfiguration(url, certificate, policy, false);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Session security policy " << policy
                                                      << " is not supported by application instance certificate");
        return status;
    }
    status = FoundationStack::checkSecurityConfiguration(url, certificate, userPolicy, false);
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "User identity token security policy "
                               << userPolicy << " is not supported by application instance certificate");
        return status;
    }
    EventWithStatus done;
    const bool queue = getActualState() != SessionStateConnected;
    if (queue) {
        status = connectAsync(this, &QxClientSession::onConnectAsyncComplete, nullptr, &done, 0, !reconnect);
        if (QxStatusIsBad(status)) return status;
    }
    if (queue) {
        bool late = false;
        if (!done.waitFor(timeout)) {
            SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this)
                                          << ") connect did not complete within timeout");
            /* The connect ends with its time, whatever it waits for: a channel
             * still opening is told it timed out; a service answer (which may
             * be allowed far longer than the connect) is ended by giving up
             * the channel it would come on. */
            if (!done.waitFor(0)) postDisconnectEvent(QxStatus(OpcUa_BadTimeout));
            WaitWithoutLimit(done);
            late = true;
        }
        status = done.getStatus();
        if (late && QxStatusIsBad(status)) status = QxStatus(OpcUa_BadTimeout);
        if (QxStatusIsBad(status)) {
            if (!reconnect) postOnErrorEvent(status);
            return status;
        }
    } else {
        status = QxStatus(OpcUa_Good);
    }
    if (deep && !(reconnect && getActualState() != SessionStateConnected)) {
        SESSION_LOG(Debug, "Client connecting subscriptions (deep = true)!");
        connectAllSubscriptions(true, reconnect);
    }
    return status;
}

tagEnumStatusCode QxClientSession::disconnect_API() {
    if (getTargetState() == SessionStateDisconnected) return QxStatus(OpcUa_BadInvalidState);
    EventWithStatus done;
    tagEnumStatusCode status =
        disconnectAsync(this, &QxClientSession::onDisconnectAsyncComplete, nullptr, &done, 0, true);
    if (QxStatusIsBad(status)) return status;
    if (!done.waitFor(cDisconnectWaitMs)) {
        SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this)
                                      << ") disconnect did not complete within timeout");
        WaitWithoutLimit(done);
    }
    status = done.getStatus();
    // The server closing the channel under a CloseSession has disconnected the session all the same.
    if (static_cast<unsigned int>(status) == OpcUa_BadDisconnect) status = QxStatus(OpcUa_Good);
    const size_t open = getOpenRequestCount();
    if (open != 0) {
        SESSION_LOG(Warning, "Open requests after disconnecting session: " << open);
        // Every service, Write included, hears of the end through its completion, on this thread.
        completeOpenRequests(QxStatus(OpcUa_BadDisconnect));
    }
    return status;
}
