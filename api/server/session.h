/* The public server session. The core reaches its twin when a continuation
 * point leaves the session, when the client registers or unregisters nodes
 * and when it cancels requests; the operations run on the thread of that
 * core operation, with no lock of the library held. The accessors ask the
 * core each time (the handle keeps nothing of its own); a plain value stays
 * at its default (empty, 0, a null NodeId) when the core cannot answer. */
#ifndef VELQUIN_SERVER_SESSION_H_
#define VELQUIN_SERVER_SESSION_H_

#include <string>
#include <vector>

#include "datatransaction.h"
#include "subscription.h"
#include "../values/nodeid.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT Session : public Base {
public:
    // A new core session, this object its twin.
    Session();
    // Members only, no core session.
    explicit Session(bool);
    // The twin of the core object handle.
    explicit Session(void* handle);
    ~Session() override;

    // Nothing to bind.
    void initMembers();

    // The SessionId of CreateSession.
    NodeId getId() const;
    // The session name the client gave.
    std::string getName() const;
    // The user name of a user name identity token; empty for every other token.
    std::string getUserClientId() const;
    // The client connection's peer address text ("opc.tcp://" address ":" port for UA TCP).
    std::string getClientPeerInfo() const;
    /* The address part of the peer info: between the "//" after the scheme
     * and the last ':'; empty when the text has no such part. An IPv4
     * client that a dual-stack listener reports as an IPv4-mapped address
     * ("::ffff:127.0.0.1") gives its dotted address. */
    std::string getClientIpAddress() const;
    std::string getSecurityPolicy() const;
    tagEnumMessageSecurityMode getMessageSecurityMode() const;
    // The index the endpoint's onAuthenticateUser set at the last activation.
    unsigned int getUserGroupIndex() const;
    // The revised session timeout in milliseconds.
    double getTimeout() const;
    /* Revises the session timeout: only while the endpoint's onCreateSession
     * runs for this session, else BadInvalidState and nothing changes. The
     * value is rounded up to whole milliseconds and bounded to 0 ..
     * 2147418112. */
    tagEnumStatusCode setTimeout(double timeout);
    // The locale ids of the last ActivateSession in the client's order (emptied first); the core's status.
    tagEnumStatusCode getPreferredLocales(std::vector<std::string>* locales) const;
    // The session's subscriptions in ascending id; empty when the core cannot answer.
    std::vector<ObjectPointer<Subscription>> getSubscriptions();
    std::vector<ObjectPointer<const Subscription>> getSubscriptions() const;

    /* A continuation point of kind Browse or HistoryRead (raw, processed,
     * event) left the session: released by the client, dropped for room or
     * with the session. Never for Query points. Default: a Browse point lets
     * go of the reference iterator it keeps (BrowseContinuationPoint); the
     * context is the application's and is never read as a pointer. The
     * library releases that iterator after this operation in any case. */
    virtual void onDeleteContinuationPoint(tagEnumContinuationPointType type,
                                           ObjectPointer<ContinuationPoint> continuationPoint);
    /* RegisterNodes and UnregisterNodes with their node ids in the client's
     * order, never empty; the status answers the service. Defaults: Good. */
    virtual tagEnumStatusCode onRegisterNodes(const std::vector<NodeId>& nodeIds);
    virtual tagEnumStatusCode onUnregisterNodes(const std::vector<NodeId>& nodeIds);
    /* A Cancel with status ended the open requests of requestHandle; the
     * audit entry id is the Cancel request's. Reports an audit event when
     * those are enabled; does nothing more. */
    virtual void onTransactionCancelled(tagEnumStatusCode status, unsigned int requestHandle,
                                        std::string clientAuditEntryId);
};

}  // namespace Server
}  // namespace Velquin

#endif
