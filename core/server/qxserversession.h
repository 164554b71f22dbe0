/* A client's session on a server endpoint. What exists of it so far is what
 * subscriptions and their monitored items read: the session id, the index of
 * the session user's group (the key of the access groups' user columns) and
 * the endpoint the session came through. */
#ifndef QXSERVERSESSION_H_
#define QXSERVERSESSION_H_

#include "core/application/ApiObject.h"
#include "core/types/nodeidstruct.h"

class QxServerEndpoint;

class OSTRIK_EXPORT QxServerSession : public ApiObject {
public:
    QxServerSession();
    ~QxServerSession() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerSession; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerSession; }

    // A numeric NodeId in the library's namespace; its identifier is the session number.
    const NodeIdStruct& getSessionId() const { return m_sessionId; }
    tagEnumStatusCode setSessionId(const NodeIdStruct& id) { return m_sessionId.set(id); }

    /* The user's group index; 0xFFFFFFFF stands for a user without group.
     * A change makes the subscriptions' items check their rights anew. */
    unsigned int getUserGroupIndex_API() const { return m_userGroupIndex; }
    void setUserGroupIndex(unsigned int index) { m_userGroupIndex = index; }

    KwCmnPointer<QxServerEndpoint> getEndpoint() const;
    void setEndpoint(QxServerEndpoint* endpoint);

private:
    NodeIdStruct m_sessionId;
    unsigned int m_userGroupIndex;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
};

#endif
