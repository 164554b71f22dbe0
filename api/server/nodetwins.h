/* What the server handles share when the core hands out core objects: the
 * twin of one core object, of a list of them, and the status of a flat
 * operation that writes its status into its last parameter. */
#ifndef VELQUIN_SERVER_NODETWINS_H_
#define VELQUIN_SERVER_NODETWINS_H_

#include <new>
#include <string>
#include <vector>

#include "api/server/basenode.h"
#include "api/values/datavalue.h"
#include "api/values/numericrange.h"
#include "api/velquinbase.h"
#include "core/types/nodeidstruct.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBaseNodeApi.h"
#include "core/application/ApiObject.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervaluerange.h"
#include "core/types/datavaluestruct.h"
#include "core/types/numericrangestruct.h"
#include "qx_memory.h"
#include "qx_types.h"

class NodeIdStruct;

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

// The record behind a value class view; null for a null view.
template <class Record, class View>
const Record* recordOf(const View* view) {
    return view == nullptr ? nullptr : static_cast<const Record*>(view->getInternHandle());
}

// A numeric NodeId of namespace 0.
inline NodeIdStruct numeric(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// The status of an out-status flat call: the one it returned, else the one it wrote.
inline tagEnumStatusCode outcome(unsigned int returned, unsigned int written) {
    return static_cast<tagEnumStatusCode>(returned != 0 ? returned : written);
}

// The status of an out-status flat operation on a core object that takes no further argument.
inline tagEnumStatusCode run(unsigned int (*operation)(void*, unsigned int*), void* core) {
    unsigned int written = 0x80020000u;  // BadInternalError: the flat call wrote nothing
    const unsigned int returned = operation(core, &written);  // before written is read
    return outcome(returned, written);
}

// A new handle of class T with its own core node, in an ObjectPointer; null when memory is exhausted.
template <class T>
ObjectPointer<T> made() {
    return ObjectPointer<T>(new (std::nothrow) T());
}

/* Binds a view to the core's record when it is another than the one bound.
 * The records a node keeps are its members and stay where they are, so a
 * view is written once; other threads read it (the default Read reads the
 * value's view under the lifetime lock while the application sets values),
 * and writing the same pointers again on every set raced their reads. */
template <class Record, class View>
void rebind(View& view, Record* record) {
    if (view.getInternHandle() != static_cast<void*>(record)) view.initInner(record);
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
    rebind(view, handle(core));
    return status;
}

/* ArrayDimensions of a variable or variable type: the lengths handed to the
 * core's setter in a buffer of the installed allocator (an empty list
 * passes none). BadOutOfMemory when the buffer cannot be had. */
inline tagEnumStatusCode setDimensions(void* core, const std::vector<unsigned int>& dimensions,
                                       unsigned int (*set)(void*, unsigned int, const unsigned int*)) {
    unsigned int* lengths = nullptr;
    if (!dimensions.empty()) {
        lengths = static_cast<unsigned int*>(QxAllocateMemory(sizeof(unsigned int) * dimensions.size()));
        if (lengths == nullptr) return static_cast<tagEnumStatusCode>(0x80030000u);
        for (size_t i = 0; i < dimensions.size(); ++i) lengths[i] = dimensions[i];
    }
    const tagEnumStatusCode status =
        static_cast<tagEnumStatusCode>(set(core, static_cast<unsigned int>(dimensions.size()), lengths));
    QxFreeMemory(lengths);
    return status;
}

// The lengths the core's getter hands out (empty when it has none or fails); its buffer is freed.
inline std::vector<unsigned int> getDimensions(void* core, unsigned int (*get)(void*, unsigned int*, unsigned int**)) {
    unsigned int count = 0;
    unsigned int* lengths = nullptr;
    std::vector<unsigned int> dimensions;
    if (get(core, &count, &lengths) == 0 && lengths != nullptr) dimensions.assign(lengths, lengths + count);
    QxFreeMemory(lengths);
    return dimensions;
}

// The record of a range view; an empty range for none.
inline const NumericRangeStruct& rangeOf(const INumericRange* range) {
    static const NumericRangeStruct none;
    const NumericRangeStruct* record =
        range != nullptr ? static_cast<const NumericRangeStruct*>(range->getInternHandle()) : nullptr;
    return record != nullptr ? *record : none;
}

/* written's value put into the node's current attribute at the range, the
 * merged value left in written: the core's answers to every ranged write
 * (a range that does not parse, one on another attribute than Value, past
 * the end, a written length unlike the range's, another element type).
 * written is unchanged on a refusal. */
inline tagEnumStatusCode mergeRange(const BaseNode& node, tagEnumAttributeId attributeId,
                                    const NumericRangeStruct& range, IDataValue& written) {
    DataValue current;
    tagEnumStatusCode status = node.getAttribute(attributeId, &current);
    if (QxStatusIsBad(status)) return status;
    if (QxStatusIsBad(current.getStatusCode())) return current.getStatusCode();
    DataValueStruct* merged = static_cast<DataValueStruct*>(written.getInternHandle());
    const DataValueStruct* read = static_cast<const DataValueStruct*>(current.getInternHandle());
    if (merged == nullptr || read == nullptr) return static_cast<tagEnumStatusCode>(0x80020000u);
    return QxServerValueRange::mergeWrite(static_cast<unsigned int>(attributeId), range, read->m_value,
                                          merged->m_value, merged->m_value);
}

// The core's lifetime lock for the length of a scope.
class LifetimeLock {
public:
    LifetimeLock() { QxLockLifetimeSemaphore(); }
    ~LifetimeLock() { QxUnlockLifetimeSemaphore(); }
    LifetimeLock(const LifetimeLock&) = delete;
    LifetimeLock& operator=(const LifetimeLock&) = delete;
};

/* The lifetime lock across a change of node data that must not be split
 * (read, check or merge, then store or create): no other change of the
 * node comes in between. What the change hands to the application waits
 * until the lock is let go: the conditions that a stored value tells, and
 * twins unregistered meanwhile. Nothing that may make a twin (a Creator)
 * runs under it: look-ups under it use the core's objects. */
class NodeChangeLock {
public:
    NodeChangeLock() = default;
    NodeChangeLock(const NodeChangeLock&) = delete;
    NodeChangeLock& operator=(const NodeChangeLock&) = delete;

private:
    // Destroyed in reverse order: the lock first, then the notices, then the twins.
    DeferredTwinRelease m_twins;
    QxServerVariable::DeferredConditionNotices m_notices;
    LifetimeLock m_lock;
};

/* A ranged write: written merged into the node's current attribute (as
 * mergeRange) and stored with the WriteMask check, in one hold of the
 * lifetime lock, so that a write of another thread cannot come between the
 * read and the store and be undone by it. */
inline tagEnumStatusCode writeRange(BaseNode& node, tagEnumAttributeId attributeId, const NumericRangeStruct& range,
                                    IDataValue& written) {
    NodeChangeLock lock;
    const tagEnumStatusCode status = mergeRange(node, attributeId, range, written);
    if (QxStatusIsBad(status)) return status;
    return node.setAttribute(attributeId, &written);
}

// Whether the core node has a child Variable of that browse name (no twin is made).
inline bool hasChildVariable(void* node, const char* name) {
    void* child = nullptr;
    if (node == nullptr || QxSBaseNodeGetVariable(node, name, &child) != 0 || child == nullptr) return false;
    QxBRelease(child);
    return true;
}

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

/* The handle pattern of a node class whose core object construct makes:
 * Class() makes it with the handle as its twin and binds the views,
 * Class(void*) wraps one the core made, Class(bool) builds the handle alone,
 * Class::create() answers a new Class. Used inside namespace Velquin::Server. */
#define VELQUIN_NODE_HANDLE(Class, Base, construct)        \
    Class::Class() : Base(true) {                          \
        adoptCore(construct(this, false));                 \
        initMembers();                                     \
    }                                                      \
    Class::Class(void* handle) : Base(handle) {}           \
    Class::Class(bool) : Base(true) {}                     \
    Class::~Class() {}                                     \
    ObjectPointer<Class> Class::create() { return NodeTwins::made<Class>(); }

#endif
