/* The process-wide locks that QxInit creates next to the statics, for a
 * fixture that brings the library up without QxInit. Without them the code
 * under test takes null locks and its races only pass by timing. Held for the
 * fixture's life: created before Statics::init and destroyed after
 * Statics::uninit, as QxInit and QxExit do. A lock that is already there
 * (another fixture's or QxInit's) is left to its owner. */
#ifndef TESTS_UTILS_PROCESS_LOCKS_H_
#define TESTS_UTILS_PROCESS_LOCKS_H_

#include "core/server/qxserverdatatransaction.h"
#include "nalto_sync.h"

class ProcessLocks {
public:
    ProcessLocks() {
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownsTransactionSync = true;
        }
    }
    ~ProcessLocks() {
        if (!m_ownsTransactionSync) return;
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
    }
    ProcessLocks(const ProcessLocks&) = delete;
    ProcessLocks& operator=(const ProcessLocks&) = delete;

private:
    bool m_ownsTransactionSync = false;
};

#endif
