/* Test support: a server endpoint served through a stack endpoint that the
 * test opens itself (a fake listener, a loopback port) or through none. Its
 * open registers it with the application under its current handle and
 * leaves the stack alone. */
#ifndef TESTS_UTILS_ENDPOINT_WITHOUT_STACK_H_
#define TESTS_UTILS_ENDPOINT_WITHOUT_STACK_H_

#include "core/server/qxserverendpoint.h"

class EndpointWithoutStack : public QxServerEndpoint {
public:
    using QxServerEndpoint::openWithoutStack;
    // Opens the endpoint (given as its base) without a stack endpoint of its own.
    static tagEnumStatusCode open(QxServerEndpoint& endpoint) {
        return static_cast<EndpointWithoutStack&>(endpoint).openWithoutStack();
    }
};

#endif
