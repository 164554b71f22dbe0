/* The outcome of an asynchronous call of the stack adapter as its requester
 * receives it: the service type of the call and its status. Services with
 * results derive from it. */
#ifndef ASYNCAGENTRESPONSE_H_
#define ASYNCAGENTRESPONSE_H_

#include "core/application/qxservicetypes.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class OSTRIK_EXPORT AsyncAgentResponse {
public:
    AsyncAgentResponse(tagEnumServiceType serviceType, tagEnumStatusCode status)
        : m_serviceType(serviceType), m_status(status) {}
    virtual ~AsyncAgentResponse() {}

    tagEnumServiceType m_serviceType;
    tagEnumStatusCode m_status;
};

/* The requester's callback: its own object, a second user pointer, the
 * context number it gave and the outcome (valid for the call only). */
typedef void (*AsyncAgentCallback)(Refcounted* requester, void* data, unsigned int kind,
                                   AsyncAgentResponse* response);

#endif
