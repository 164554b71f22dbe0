/* The deletion of a server session (CloseSession, expiry, endpoint close).
 * What exists of it so far: building it takes the session out of use (marks
 * it as scheduled for removal), and starting it is recorded. The deletion
 * of the subscriptions, the application's say and the close itself arrive
 * with the deletion chain. */
#ifndef QXSERVERDELETESESSIONTRANSACTION_H_
#define QXSERVERDELETESESSIONTRANSACTION_H_

#include <atomic>

#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class QxServerSession;

class OSTRIK_EXPORT QxServerDeleteSessionTransaction : public Refcounted {
public:
    // Marks the session as scheduled for removal. The event, when given, is signalled at completion.
    QxServerDeleteSessionTransaction(QxServerSession* session, bool deleteSubscriptions,
                                     NaltoUtil::Event* completionEvent);
    ~QxServerDeleteSessionTransaction() override;

    // Records the start; Good.
    virtual tagEnumStatusCode start();

    KwCmnPointer<QxServerSession> getSession() const { return m_session; }
    bool getDeleteSubscriptions() const { return m_deleteSubscriptions; }

    // How many deletions were started in the process.
    static unsigned long long getStartedCount() { return s_startedCount.load(); }

private:
    KwCmnPointer<QxServerSession> m_session;
    bool m_deleteSubscriptions;
    NaltoUtil::Event* m_completionEvent;
    static std::atomic<unsigned long long> s_startedCount;
};

#endif
