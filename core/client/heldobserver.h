#ifndef OSTRIK_CORE_CLIENT_HELDOBSERVER_H
#define OSTRIK_CORE_CLIENT_HELDOBSERVER_H

#include "core/client/iclientsessioncallback.h"
#include "nalto_sync.h"

namespace ClientSessionInternal {

/* A session's observer with a reference taken under the session's observer
 * lock and released after the call, so that no lock of the session is held
 * while the application runs. */
class HeldObserver {
public:
    HeldObserver(NaltoUtil::Sync& lock, IClientSessionCallback* const& observer) {
        NaltoUtil::SyncLock guard(lock);
        m_observer = observer;
        if (m_observer != nullptr) m_observer->addRefInterface();
    }
    ~HeldObserver() {
        if (m_observer != nullptr) m_observer->releaseInterface();
    }
    HeldObserver(const HeldObserver&) = delete;
    HeldObserver& operator=(const HeldObserver&) = delete;
    IClientSessionCallback* get() const { return m_observer; }

private:
    IClientSessionCallback* m_observer;
};

}  // namespace ClientSessionInternal

#endif
