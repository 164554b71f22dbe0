/* Test support: an endpoint entered among the application's open endpoints
 * without opening a stack endpoint of its own, for tests that open (or fake)
 * the stack side themselves. */
#ifndef TESTS_UTILS_STACKLESS_ENDPOINT_H_
#define TESTS_UTILS_STACKLESS_ENDPOINT_H_

#include <string>

#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "examples/free_port.h"

class StacklessEndpoint : public QxServerEndpoint {
public:
    using QxServerEndpoint::openWithoutStack;
    using QxServerEndpoint::setOpenState;
    using QxServerEndpoint::setIdCounters;
};

/* Opens the endpoint without a stack endpoint of its own and a stack endpoint
 * for it, on a loopback port the kernel picks (another one should a program
 * take it before the stack listens): the endpoint's URL, given back in *url,
 * is "opc.tcp://127.0.0.1:<port>" and path; *handle is the open stack
 * endpoint. Answers the last attempt's status; a failed attempt leaves
 * nothing open. */
template <class Endpoint>
tagEnumStatusCode OpenThroughStackOnFreePort(Endpoint& endpoint, const std::string& path, std::string* url,
                                             OpcUa_Endpoint** handle, OpcUa_ByteString* certificate, OpcUa_Key* key,
                                             unsigned int count, OpcUa_Endpoint_SecurityPolicyConfiguration* policies) {
    tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
    FreePorts::StartOnFreePort([&](unsigned port) {
        *url = "opc.tcp://127.0.0.1:" + std::to_string(port) + path;
        status = endpoint.setUrl_API(url->c_str());
        if (!QxStatusIsBad(status)) status = FoundationStack::stackCreateEndpoint(handle);
        if (QxStatusIsBad(status)) return false;
        endpoint.setEndpointHandle(*handle);
        status = endpoint.openWithoutStack();
        if (!QxStatusIsBad(status)) {
            status = FoundationStack::stackOpenEndpoint(*handle, url->c_str(), false, certificate, key, count, policies);
            if (!QxStatusIsBad(status)) return true;
            FoundationStack::stackCloseEndpoint(*handle);
            endpoint.close();
        }
        FoundationStack::stackDeleteEndpoint(handle);
        return false;
    });
    return status;
}

#endif
