/* The outcome record that asynchronous client operations hand to their
 * completion callbacks: the service type and the status. Operations with
 * results derive their own records from it. */
#ifndef ASYNCAGENTRESPONSE_H_
#define ASYNCAGENTRESPONSE_H_

#include "core/application/qxservicetypes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class Refcounted;

class OSTRIK_EXPORT AsyncAgentResponse {
public:
    AsyncAgentResponse(tagEnumServiceType type, tagEnumStatusCode result) : serviceType(type), status(result) {}
    virtual ~AsyncAgentResponse() {}

    tagEnumServiceType serviceType;
    tagEnumStatusCode status;
};

/* The completion callback of an asynchronous client operation: the caller
 * that started it, its user data, the number it gave (request handle or
 * kind) and the response, valid for the call only. */
typedef void (*AsyncAgentCallback)(Refcounted* caller, void* userData, unsigned int requestHandle,
                                   AsyncAgentResponse* response);

#endif
