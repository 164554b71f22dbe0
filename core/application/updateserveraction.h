/* The periodic action of a server application: every second the object
 * pools are trimmed on the scheduler thread, and one work item on the global
 * worker writes the current UTC time into the Server object's
 * ServerStatus.CurrentTime variable (i=2258) and the ServerStatus structure
 * (i=2256) again from its variables. At most one such item waits or
 * runs at any time; a cycle that finds one still pending only trims. */
#ifndef UPDATESERVERACTION_H_
#define UPDATESERVERACTION_H_

#include <atomic>

#include "core/application/memoryreleaseaction.h"
#include "core/server/qxserverbasenode.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class OSTRIK_EXPORT UpdateServerAction : public MemoryReleaseAction {
public:
    static constexpr unsigned int CurrentTimeNodeId = 2258;

    // Periodic every second; keeps the CurrentTime node when it exists already.
    UpdateServerAction();
    ~UpdateServerAction() override;

    /* Trims the pools, then queues an "UpdateServer" work item unless one is
     * pending. A refused item is deleted and logged; the next cycle retries. */
    void execute() override;

    // The CurrentTime node (i=2258) of the address space, null when it has none.
    static KwCmnPointer<QxServerBaseNode> findCurrentTimeNode();

protected:
    // Hands the item to the global worker; Good means the worker owns it.
    virtual tagEnumStatusCode pushWorkItem(NaltoUtil::WorkItem* item);

private:
    KwCmnPointer<QxServerBaseNode> m_node;
};

class OSTRIK_EXPORT UpdateServerWorkItem : public NaltoUtil::WorkItem {
public:
    // Named "UpdateServer"; marks an update as pending.
    explicit UpdateServerWorkItem(const KwCmnPointer<QxServerBaseNode>& node);
    // Clears the pending mark.
    ~UpdateServerWorkItem() override;

    /* Writes the current UTC time (status Good, both time stamps equal to the
     * value) into the node, looking the node up first when it has none; no
     * node, or one that is no Variable: no write. Then ServerStatus is
     * written again from its variables (QxRefreshServerStatus). The writes'
     * statuses are not looked at. */
    void execute() override;

    // True from the creation of an item until its destruction.
    static std::atomic<bool> m_isExecuting;

private:
    KwCmnPointer<QxServerBaseNode> m_node;
};

#endif
