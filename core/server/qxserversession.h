/* A client's session on the server. What exists of it so far is what the
 * service transactions need: the session's lock, which guards the stack
 * context of its open requests, the list of requests in asynchronous
 * processing with its own lock, the session number, the user group of the
 * activated user and the activated flag; and what subscriptions and their
 * monitored items read: the endpoint the session came through. */
#ifndef QXSERVERSESSION_H_
#define QXSERVERSESSION_H_

#include "core/application/ApiObject.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxServerEndpoint;
class ServerEndpointContext;

class OSTRIK_EXPORT QxServerSession : public ApiObject {
public:
    QxServerSession();
    ~QxServerSession() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSession; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerSession; }

    // The session's own recursive lock.
    NaltoUtil::Sync* getLock() { return &m_lock; }

    /* Links a context that is not listed yet at the head of the list of open
     * requests and counts it, under the list's lock; a listed or null context
     * changes nothing. */
    void onStartAsyncRequestProcessing(ServerEndpointContext* context);
    /* Unlinks a listed context (its neighbours, head and tail fixed, the count
     * lowered), under the list's lock; an unlisted one changes nothing. */
    void onEndAsyncRequestProcessing(ServerEndpointContext* context);
    unsigned int getAsyncRequestCount();
    // The head of the list; read it under the list's lock (getOpenRequestLock).
    ServerEndpointContext* getFirstAsyncRequest() const { return m_firstAsyncRequest; }
    NaltoUtil::Sync* getOpenRequestLock() { return &m_openRequestLock; }

    unsigned int getSessionId() const { return m_sessionId; }
    void setSessionId(unsigned int sessionId) { m_sessionId = sessionId; }
    unsigned int getUserGroupIndex_API() const { return m_userGroupIndex; }
    void setUserGroupIndex(unsigned int index) { m_userGroupIndex = index; }
    bool isActivated() const { return m_activated; }
    void setActivated(bool activated) { m_activated = activated; }

    // The endpoint the session came through; null before it has one.
    KwCmnPointer<QxServerEndpoint> getEndpoint();
    void setEndpoint(QxServerEndpoint* endpoint);

private:
    NaltoUtil::Sync m_lock;
    NaltoUtil::Sync m_openRequestLock;
    ServerEndpointContext* m_firstAsyncRequest;
    ServerEndpointContext* m_lastAsyncRequest;
    unsigned int m_asyncRequestCount;
    unsigned int m_sessionId;
    unsigned int m_userGroupIndex;
    bool m_activated;
    KwCmnPointer<QxServerEndpoint> m_endpoint;  // under the lifetime lock
};

#endif
