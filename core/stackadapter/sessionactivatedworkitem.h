/* The work that follows an activation which changed the session's user: on
 * "Qx:Global Worker Thread" the session's data-change monitored items forget
 * what they sampled and checked under the old user's rights, so that the
 * next sample is taken under the new user's. */
#ifndef SESSIONACTIVATEDWORKITEM_H_
#define SESSIONACTIVATEDWORKITEM_H_

#include "core/server/qxserversession.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"

class NodeIdStruct;

class OSTRIK_EXPORT SessionActivatedWorkItem : public NaltoUtil::WorkItem {
public:
    // Named "SessionActivated"; holds the session until it is destroyed.
    explicit SessionActivatedWorkItem(QxServerSession* session);
    ~SessionActivatedWorkItem() override;

    /* Under the session's lock and then the lifetime lock: every data-change
     * item of every subscription of the session re-evaluates its user's rights. */
    void execute() override;

private:
    KwCmnPointer<QxServerSession> m_session;
};

/* Whether a node is one of the server's diagnostics nodes (the ServerDiagnostics
 * object, its summary, counters and arrays) or a node of the library's own
 * namespace, so that a request naming it needs the diagnostics brought up to date. */
OSTRIK_EXPORT bool isDiagnosticRelevantNode(const NodeIdStruct& nodeId);
// The same for a call that has read the library's namespace index once (own: 0 or 0xFFFF when there is none).
bool isDiagnosticRelevantNode(const NodeIdStruct& nodeId, unsigned short own);

#endif
