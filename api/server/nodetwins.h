/* What the server handles share when the core hands out core objects: the
 * twin of one core object, of a list of them, and the status of a flat
 * operation that writes its status into its last parameter. */
#ifndef VELQUIN_SERVER_NODETWINS_H_
#define VELQUIN_SERVER_NODETWINS_H_

#include <string>
#include <vector>

#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"
#include "qx_memory.h"
#include "qx_types.h"

struct NodeIdStruct;

namespace Velquin {
namespace Server {
namespace NodeTwins {

/* The twin of a core object the core handed out with one core reference,
 * which goes back here; null for a null object, no twin, or a twin of
 * another class. */
template <class T>
ObjectPointer<T> adopt(void* core) {
    if (core == nullptr) return ObjectPointer<T>();
    Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
    ObjectPointer<T> held(dynamic_cast<T*>(twin));
    if (twin != nullptr) twin->release();
    return held;
}

/* The twins of an array of core objects (one core reference each) from the
 * installed allocator, in order; the array is freed. With keep false only
 * the references go back and nothing is handed out. */
template <class T>
std::vector<ObjectPointer<T>> adoptAll(void** cores, unsigned long long count, bool keep) {
    std::vector<ObjectPointer<T>> twins;
    if (cores == nullptr) return twins;
    for (unsigned long long i = 0; i < count; ++i) {
        if (!keep) {
            QxBRelease(cores[i]);
            continue;
        }
        ObjectPointer<T> twin = adopt<T>(cores[i]);
        if (twin.get() != nullptr) twins.push_back(twin);
    }
    QxFreeMemory(cores);
    return twins;
}

// The status of an out-status flat call: the one it returned, else the one it wrote.
inline tagEnumStatusCode outcome(unsigned int returned, unsigned int written) {
    return static_cast<tagEnumStatusCode>(returned != 0 ? returned : written);
}

/* Sets one attribute record from value and binds its view again, whatever
 * the status: the core may have replaced the record. A null value:
 * BadInvalidArgument, the view unchanged. */
template <class Record, class In, class View>
tagEnumStatusCode setViewed(void* core, const In* value, unsigned int (*set)(void*, const Record*),
                            Record* (*handle)(void*), View& view) {
    if (value == nullptr) return static_cast<tagEnumStatusCode>(0x80AB0000u);
    const tagEnumStatusCode status =
        static_cast<tagEnumStatusCode>(set(core, static_cast<const Record*>(value->getInternHandle())));
    view.initInner(handle(core));
    return status;
}

// The core's lifetime lock for the length of a scope.
class LifetimeLock {
public:
    LifetimeLock() { QxLockLifetimeSemaphore(); }
    ~LifetimeLock() { QxUnlockLifetimeSemaphore(); }
    LifetimeLock(const LifetimeLock&) = delete;
    LifetimeLock& operator=(const LifetimeLock&) = delete;
};

/* Makes a String property of the core node parent: a new Variable with the
 * NodeId id, browse name name in namespace 0 and the same display name with
 * an empty locale, readable only (AccessLevel 1), of the PropertyType,
 * holding value with the source time stamp now, linked by HasProperty; when
 * typed, also DataType String and ValueRank -1. On success *made is the
 * core variable with one core reference for the caller; on a failure it is
 * null and nothing of the property stays in the address space. */
tagEnumStatusCode addStringProperty(void* parent, const NodeIdStruct& id, const char* name, const std::string& value,
                                    bool typed, void** made);
// A String value with the source time stamp now into a core variable; the status of the set.
tagEnumStatusCode setStringValue(void* variable, const std::string& value);
// The scalar String value of a core variable into out; another value: BadInvalidArgument, out unchanged.
tagEnumStatusCode stringValueOf(void* variable, std::string& out);

}  // namespace NodeTwins
}  // namespace Server
}  // namespace Velquin

#endif
