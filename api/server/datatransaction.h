/* The service transactions and their requests as the object interface has
 * them yet. A transaction's handleRequests is the first operation after the
 * destructor pair; the core calls it, through the server table, on the
 * thread that decoded the service request. It answers the status of
 * starting the transaction: a bad one ends the service call with a service
 * fault carrying it. Otherwise every request must be completed later, on
 * any thread. The library's default completes every request with
 * BadNotImplemented. */
#ifndef VELQUIN_SERVER_DATATRANSACTION_H_
#define VELQUIN_SERVER_DATATRANSACTION_H_

#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT DataTransaction : public Base {
public:
    explicit DataTransaction(void* handle);
    ~DataTransaction() override;
    virtual tagEnumStatusCode handleRequests();
    /* Completes every request not completed yet with status; answers the
     * status of sending the response. */
    tagEnumStatusCode complete(tagEnumStatusCode status);
};

// The base of the requests of service transactions.
class OSTRIK_EXPORT DataRequest : public Base {
public:
    explicit DataRequest(void* handle);
    ~DataRequest() override;
    // Completes the request; the last one of its transaction sends the response.
    tagEnumStatusCode complete();
};

class OSTRIK_EXPORT ContinuationPoint : public Base {
public:
    explicit ContinuationPoint(void* handle);
    ~ContinuationPoint() override;
};

}  // namespace Server
}  // namespace Velquin

#endif
