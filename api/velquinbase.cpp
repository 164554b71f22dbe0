#include "api/velquinbase.h"

#include <vector>

#include "api/registeredobjects.h"
#include "capi/QxApiObjectRegistry.h"

namespace Velquin {

namespace {
// The newest listed object; the links of the listed objects hold the rest.
Base* g_head = nullptr;
}  // namespace

Base::Base() : m_next(nullptr), m_previous(nullptr), m_refCount(0), m_coreHandle(nullptr) {}

// The twin link's core reference goes back in release, not here.
Base::~Base() {}

int64_t Base::addRef() const { return m_refCount.fetch_add(1) + 1; }

int64_t Base::release() const {
    void* handle = m_coreHandle;
    // Held from before the decrement until the core object is unlinked: a
    // lookup either adds its reference before the count reaches 0 or finds
    // no twin at all.
    QxEnterUsage(handle);
    const int64_t count = m_refCount.fetch_sub(1) - 1;
    if (count != 0) {
        QxLeaveUsage(handle);
        return count;
    }
    m_coreHandle = nullptr;
    QxBAddRef(handle);  // the core object outlives its unlinking
    QxUnregisterApiObject(handle);
    QxLeaveUsage(handle);
    QxBRelease(handle);
    delete this;
    return 0;
}

void Base::attachCore(void* coreHandle) {
    m_coreHandle = coreHandle;
    QxRegisterApiObject(coreHandle, this);
}

Base* RegisteredObjects::head() { return g_head; }

void RegisteredObjects::add(Base* object) {
    if (object == nullptr) return;
    if (object->m_next != nullptr || object->m_previous != nullptr || object == g_head) return;
    object->addRef();
    object->m_next = g_head;
    if (g_head != nullptr) g_head->m_previous = object;
    g_head = object;
}

void RegisteredObjects::remove(Base* object) {
    if (object == nullptr) return;
    if (object->m_next == nullptr && object->m_previous == nullptr && object != g_head) return;
    if (object->m_previous != nullptr) object->m_previous->m_next = object->m_next;
    if (object->m_next != nullptr) object->m_next->m_previous = object->m_previous;
    if (object == g_head) g_head = object->m_next;
    object->m_next = nullptr;
    object->m_previous = nullptr;
    object->release();
}

/* The core calls this while it ends, without the lifetime lock: the list is
 * taken off under that lock, and the objects are released after it, so that
 * no application destructor runs under a process-wide lock. */
void RegisteredObjects::removeAll() {
    std::vector<Base*> taken;
    QxLockLifetimeSemaphore();
    for (Base* object = g_head; object != nullptr;) {
        Base* next = object->m_next;
        object->m_next = nullptr;
        object->m_previous = nullptr;
        taken.push_back(object);
        object = next;
    }
    g_head = nullptr;
    QxUnlockLifetimeSemaphore();
    for (Base* object : taken) object->release();  // newest first
}

}  // namespace Velquin

void _QxLockObject(void* object) {
    if (object != nullptr) static_cast<Velquin::Base*>(object)->addRef();
}

void _QxUnlockObject(void* object) {
    if (object != nullptr) static_cast<Velquin::Base*>(object)->release();
}

void _QxRegisterApiObject(void* object) { Velquin::RegisteredObjects::add(static_cast<Velquin::Base*>(object)); }

void _QxUnregisterApiObject(void* object) {
    Velquin::RegisteredObjects::remove(static_cast<Velquin::Base*>(object));
}

void _QxUnregisterAll(void) { Velquin::RegisteredObjects::removeAll(); }
