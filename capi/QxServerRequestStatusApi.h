/* Flat functions that write the result status of the modify and delete
 * requests of monitored items and of the subscription deletion request:
 * completing such a request later answers the client with it. Each answers
 * BadInternalError for a null request and BadInvalidState for a request
 * made for a public object, which has no result. */
#ifndef QX_SERVER_REQUEST_STATUS_API_H_
#define QX_SERVER_REQUEST_STATUS_API_H_

#include <stdint.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT unsigned int QxSModifyMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode);
OSTRIK_EXPORT unsigned int QxSDeleteMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode);
OSTRIK_EXPORT unsigned int QxSDeleteSubscriptionRequestSetStatusCode(void* request, uint32_t statusCode);

OSTRIK_END_EXTERN_C

#endif
