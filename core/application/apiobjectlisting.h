/* Objects of the core that are made outside the set of live objects.
 *
 * Every ApiObject enters the set of live objects (ApiObject::isLive) when it
 * is made, so that the flat interface can refuse a handle that is not live.
 * Objects that the server makes by the thousand for one call and drops again
 * (a Read's per-item requests) mostly never become a handle: the core's own
 * handling works on them without one. Such an object may be made unlisted
 * and enter the set only when its handle is first handed out (enlist); until
 * then no flat function accepts its address, which no application can have
 * had. Not exported: the core and the flat interface use it. */
#ifndef API_OBJECT_LISTING_H_
#define API_OBJECT_LISTING_H_

#include <cstddef>

class ApiObject;

namespace ApiObjectListing {

/* Within this scope, the next ApiObject that this thread makes stays out of
 * the set of live objects (the maker constructs exactly one object in it). */
class __attribute__((visibility("hidden"))) UnlistedBirth {
public:
    UnlistedBirth();
    ~UnlistedBirth();

private:
    UnlistedBirth(const UnlistedBirth&) = delete;
    UnlistedBirth& operator=(const UnlistedBirth&) = delete;
};

/* Enters an object made unlisted into the set of live objects; its owner
 * calls it once, before the object's handle first leaves the core. */
__attribute__((visibility("hidden"))) void enlist(ApiObject* object);

/* Called right before the destruction of an object that was made unlisted
 * and never entered: its destruction on this thread does not look for it in
 * the set (which would take a shard's lock for an address that is not there). */
__attribute__((visibility("hidden"))) void endUnlisted(const ApiObject* object);

/* The objects in the set now (the lock-free table and every shard), for
 * tests; it reads each shard under its lock. */
__attribute__((visibility("hidden"))) std::size_t liveCount();

}  // namespace ApiObjectListing

#endif
