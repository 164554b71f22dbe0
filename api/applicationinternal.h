/* What Velquin::Application::initialize calls to register the up-call
 * tables, replaceable by the library's tests to see the order of the
 * registrations; not exported to applications. */
#ifndef VELQUIN_APPLICATIONINTERNAL_H_
#define VELQUIN_APPLICATIONINTERNAL_H_

namespace Velquin {
namespace ApplicationInternal {

struct AdviseFunctions {
    unsigned int (*server)();
    unsigned int (*client)();
};

// globals_server_advise and globals_client_advise unless a test put others in.
AdviseFunctions& advise();

}  // namespace ApplicationInternal
}  // namespace Velquin

#endif
