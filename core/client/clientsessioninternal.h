#ifndef OSTRIK_CORE_CLIENT_CLIENTSESSIONINTERNAL_H
#define OSTRIK_CORE_CLIENT_CLIENTSESSIONINTERNAL_H

#include "core/client/iclientsessioncallback.h"
#include "nalto_log.h"
#include "nalto_sync.h"

// What the client session's files share and nothing outside them uses.

// A record of the client session, in group Core.
#define SESSION_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientSession", text)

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
