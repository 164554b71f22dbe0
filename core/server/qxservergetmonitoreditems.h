/* The Server object's GetMonitoredItems method (i=11492), which the library
 * answers itself: given the id of a subscription of the calling session, the
 * server handles (item ids) and client handles of its items in ascending id
 * order. The subscription of another session is refused with
 * BadUserAccessDenied, so a session never learns another one's handles. */
#ifndef QXSERVERGETMONITOREDITEMS_H_
#define QXSERVERGETMONITOREDITEMS_H_

#include "core/server/qxservermethod.h"

class OSTRIK_EXPORT QxServerGetMonitoredItems : public QxServerMethod {
public:
    static constexpr unsigned int cNodeNumber = 11492;

    QxServerGetMonitoredItems();
    explicit QxServerGetMonitoredItems(void* twin);
    ~QxServerGetMonitoredItems() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerGetMonitoredItems; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerGetMonitoredItems || QxServerMethod::isOfType(type);
    }
    unsigned int getNodeClass_API() const override { return cNodeClass; }
    /* Gives the node the NodeId (i=11492 when null) and puts it into the
     * address space; the status of that. */
    tagEnumStatusCode init_API(NodeIdStruct* nodeId) override;
    /* Runs one call and completes the request with its status, which it
     * also answers: BadInvalidArgument unless there is exactly one scalar
     * UInt32 argument; BadInternalError without a session;
     * BadSubscriptionIdInvalid, BadUserAccessDenied, BadOutOfMemory; else
     * the two UInt32 arrays as output arguments. */
    tagEnumStatusCode executeRequest_API(QxServerMethodCallTransaction* transaction,
                                         QxServerMethodCallRequest* request) override;
};

#endif
