/* The public server session. The core reaches its twin when a continuation
 * point leaves the session, when the client registers or unregisters nodes
 * and when it cancels requests; the operations run on the thread of that
 * core operation, with no lock of the library held. */
#ifndef VELQUIN_SERVER_SESSION_H_
#define VELQUIN_SERVER_SESSION_H_

#include <string>
#include <vector>

#include "datatransaction.h"
#include "../values/nodeid.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT Session : public Base {
public:
    // The twin of the core object handle.
    explicit Session(void* handle);
    ~Session() override;

    /* A continuation point of kind Browse or HistoryRead (raw, processed,
     * event) left the session: released by the client, dropped for room or
     * with the session. Never for Query points. Default: nothing. */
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
