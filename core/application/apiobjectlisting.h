/* Objects of the core that are made outside the set of live objects.
 *
 * Every ApiObject enters the set of live objects (ApiObject::isLive) when it
 * is made, so that the flat interface can refuse a handle that is not live.
 * Objects that the server makes by the thousand for one call and drops again
 * (a Read's per-item requests) mostly never become a handle: the core's own
 * handling works on them without one. Such an object may be made unlisted
 * and enter the set only when its handle is first handed out (enlist); until
 * then no flat function accepts its address, which no application can have
 * had. Such a class makes its objects through ApiObject's protected
 * Unlisted constructor. Not exported: the core and the flat interface use it. */
#ifndef API_OBJECT_LISTING_H_
#define API_OBJECT_LISTING_H_

#include <cstddef>

class ApiObject;

namespace ApiObjectListing {

/* Enters an object made unlisted into the set of live objects (an object
 * in it already stays as it is); its owner calls it on one thread at a
 * time, before the object's handle first leaves the core. From then on the
 * object leaves the set when it is destroyed. */
__attribute__((visibility("hidden"))) void enlist(ApiObject* object);

/* The objects in the set now (the lock-free table and every shard), for
 * tests; it reads each shard under its lock. */
__attribute__((visibility("hidden"))) std::size_t liveCount();

}  // namespace ApiObjectListing

#endif
