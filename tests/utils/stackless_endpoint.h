/* Test support: an endpoint entered among the application's open endpoints
 * without opening a stack endpoint of its own, for tests that open (or fake)
 * the stack side themselves. */
#ifndef TESTS_UTILS_STACKLESS_ENDPOINT_H_
#define TESTS_UTILS_STACKLESS_ENDPOINT_H_

#include "core/server/qxserverendpoint.h"

class StacklessEndpoint : public QxServerEndpoint {
public:
    using QxServerEndpoint::openWithoutStack;
    using QxServerEndpoint::setOpenState;
};

#endif
